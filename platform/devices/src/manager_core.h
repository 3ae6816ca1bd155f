// The device tables and the driver calls of one device manager, shared by its in-process route
// and its socket server. Every call names the calling process; handle ids are unique in the
// manager and valid only for the process that opened them.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/device_manager.h"
#include "platform/devices/src/call_context.h"

namespace platform::devices {

struct CallResult {
  BOOL ok = FALSE;
  DWORD error = 0;
  DWORD actual = 0;
  uint64_t value = 0;
};

struct DriverEntries;
struct Module;
struct Device;
struct OpenFile;

class ManagerCore {
 public:
  explicit ManagerCore(ManagerKind kind);
  ~ManagerCore();

  size_t LoadAll();
  void Shutdown();
  CallResult Activate(const std::u16string& key, LPVOID param);
  CallResult Deactivate(uint64_t device_id);
  void Power(bool up);
  void ProcessEnded(DWORD pid);
  std::vector<DeviceInfo> Devices() const;
  bool Serves(std::u16string_view name) const;

  CallResult Open(DWORD pid, std::u16string_view name, DWORD access, DWORD share);
  CallResult Close(DWORD pid, uint64_t handle);
  CallResult Read(DWORD pid, uint64_t handle, void* buffer, DWORD length);
  CallResult Write(DWORD pid, uint64_t handle, const void* buffer, DWORD length);
  CallResult Seek(DWORD pid, uint64_t handle, LONG amount, DWORD method);
  // `ranges` are the caller memory besides the two buffers (pointed-to regions).
  CallResult IoControl(DWORD pid, uint64_t handle, DWORD code, void* in, DWORD in_length,
                       void* out, DWORD out_length, std::vector<CallerRange> ranges);

 private:
  std::shared_ptr<Module> LoadModule(const std::u16string& dll);
  CallResult Start(const std::u16string& key, LPVOID param, bool honour_flags);
  std::shared_ptr<OpenFile> Find(DWORD pid, uint64_t handle);
  void CloseFile(const std::shared_ptr<OpenFile>& file);
  void Stop(const std::shared_ptr<Device>& device);

  const ManagerKind kind_;
  mutable std::mutex lock_;
  std::map<std::u16string, std::weak_ptr<Module>> modules_;
  std::vector<std::shared_ptr<Device>> devices_;  // load order
  std::map<uint64_t, std::shared_ptr<OpenFile>> files_;
  uint64_t next_id_ = 1;
  unsigned next_active_ = 0;
};

// Makes the client calls of this process reach `core` first (null: no in-process manager).
void InstallLocalManager(std::shared_ptr<ManagerCore> core);

}  // namespace platform::devices
