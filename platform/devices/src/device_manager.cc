/*
 * Wraps one shared ManagerCore, which does the device work, and turns its results into a return
 * value plus the thread's last error. The same core can serve this process, through
 * InstallInProcess, and other processes, through the SocketServer that Serve starts and Stop ends.
 */
#include "platform/devices/device_manager.h"

#include "platform/devices/src/manager_core.h"
#include "platform/devices/src/server.h"
#include "platform/kernel/kernel.h"

namespace platform::devices {

DeviceManager::DeviceManager(ManagerKind kind) : core_(std::make_shared<ManagerCore>(kind)) {}

DeviceManager::~DeviceManager() {
  // Both ways in, the socket and the in-process route, are taken away before the devices are shut
  // down.
  Stop();
  InstallLocalManager(nullptr);
  Shutdown();
}

size_t DeviceManager::LoadAll() { return core_->LoadAll(); }
void DeviceManager::Shutdown() { core_->Shutdown(); }

HANDLE DeviceManager::Activate(const std::u16string& key, LPVOID param) {
  CallResult r = core_->Activate(key, param);
  SetLastError(r.error);
  return r.ok ? reinterpret_cast<HANDLE>(static_cast<uintptr_t>(r.value)) : nullptr;
}

BOOL DeviceManager::Deactivate(HANDLE device) {
  CallResult r = core_->Deactivate(reinterpret_cast<uintptr_t>(device));
  SetLastError(r.error);
  return r.ok;
}

void DeviceManager::PowerDown() { core_->Power(false); }
void DeviceManager::PowerUp() { core_->Power(true); }
void DeviceManager::ProcessEnded(DWORD process_id) { core_->ProcessEnded(process_id); }
std::vector<DeviceInfo> DeviceManager::Devices() const { return core_->Devices(); }
void DeviceManager::InstallInProcess() { InstallLocalManager(core_); }

bool DeviceManager::Serve(const std::filesystem::path& socket_path) {
  // A second call replaces the running server.
  Stop();
  server_ = std::make_unique<SocketServer>(core_);
  if (server_->Start(socket_path)) return true;
  server_.reset();
  return false;
}

void DeviceManager::Stop() {
  if (server_) server_->Stop();
  server_.reset();
}

}  // namespace platform::devices
