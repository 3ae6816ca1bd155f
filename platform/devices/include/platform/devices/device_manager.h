// The device manager: loads stream drivers (or service DLLs) from the registry, keeps their
// device contexts and serves their device files. `devmgr` and `svchost` run one each and serve
// it on a socket; a unit test runs one inside the test process (InstallInProcess), where the
// client calls of platform/devices/devices.h reach it directly.
//
// Loading. Every subkey of the root (`Drivers\BuiltIn` or `Services`) names one device with the
// values Dll (module name), Prefix (three or more letters), Index (DWORD, default 0), Order
// (DWORD, default 0; lower loads first; equal Order loads in key-name order), Flags (bit 0x4:
// do not load), FriendlyName and IClass (kept, not interpreted). For each, the manager writes an
// active key `Drivers\Active\NN` with "Key" (the device key's path) and "Name" (`PFXn:`), loads
// the module, and calls XXX_Init(active key path, param) for Drivers, or XXX_Init(Context
// value) for Services (as the services host passes the DWORD "Context", default 0). Init
// answering 0 means there is no such device: the active key goes and nothing is kept. One
// module may serve several prefixes; it is loaded once for all of them. Shutdown deinitialises
// the devices in the reverse order of loading.
//
// Calls. Entry points run on the calling thread (in process) or on the connection's thread
// (devmgr); the manager's lock is never held while a driver runs, so a driver may activate
// another device from inside its own entry points.
//
// A client process that ends leaves its handles: ProcessEnded sends each of them the
// process-end notice (IOCTL_PSL_NOTIFY with DEVICE_PSL_NOTIFY) and then closes it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/devices/devices.h"

namespace platform::devices {

class ManagerCore;

struct DeviceInfo {
  std::u16string name;  // `PFXn:`
  std::u16string key;   // device key, `Drivers\BuiltIn\Sample`
  std::u16string active_key;
  std::u16string module;
  DWORD order = 0;
  DWORD_PTR context = 0;
};

enum class ManagerKind { kDrivers, kServices };

class DeviceManager {
 public:
  explicit DeviceManager(ManagerKind kind = ManagerKind::kDrivers);
  ~DeviceManager();  // Shutdown()
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // Loads every device under the root key; returns how many are up.
  size_t LoadAll();
  // Runs XXX_Deinit of every device, last loaded first, and unloads the modules.
  void Shutdown();

  // Run-time activation from a device key (HKLM path). Null with the last error on failure.
  HANDLE Activate(const std::u16string& key, LPVOID param);
  BOOL Deactivate(HANDLE device);

  // Suspend and resume: XXX_PowerDown (last loaded first) or XXX_PowerUp (first loaded first)
  // of every device.
  void PowerDown();
  void PowerUp();

  void ProcessEnded(DWORD process_id);

  std::vector<DeviceInfo> Devices() const;

  // Makes the client calls of this process reach this manager first. One manager at a time;
  // the destructor uninstalls it.
  void InstallInProcess();

  // Serves the device files on a Unix socket until Stop(); returns false when the socket
  // cannot be bound. Runs a thread per client connection.
  bool Serve(const std::filesystem::path& socket_path);
  void Stop();

  ManagerCore& core() { return *core_; }

 private:
  std::shared_ptr<ManagerCore> core_;
  std::unique_ptr<class SocketServer> server_;
};

// The socket that a kind of manager serves in the device folder.
std::filesystem::path ManagerSocketPath(ManagerKind kind);

}  // namespace platform::devices
