// The proxy's device layer over the host's device files: CreateFile("RIL1:") reaches Radiolink
// in the device manager (in this process or in devmgr), DeviceIoControl carries each call, and
// the queue's named kernel event wakes the proxy when the driver queued a record.
#include <map>
#include <mutex>
#include <set>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/telephony/ril.h"

namespace platform {
namespace {

class DeviceFileRilIo : public RilDeviceIo {
 public:
  ~DeviceFileRilIo() override {
    for (auto& [device, event] : events_) CloseHandle(event);
  }

  uint64_t Open(const std::u16string& name) override {
    HANDLE h = CreateFile(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    return reinterpret_cast<uintptr_t>(h);
  }

  bool IoControl(uint64_t device, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                 uint32_t* actual) override {
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(Handle(device), code, const_cast<void*>(in), in_size, out, out_size, &returned, nullptr);
    if (actual) *actual = returned;
    if (!ok && GetLastError() == ERROR_BROKEN_PIPE) {
      std::lock_guard lock(mutex_);
      lost_.insert(device);
    }
    return ok != FALSE;
  }

  bool Lost(uint64_t device) override {
    std::lock_guard lock(mutex_);
    return lost_.count(device) != 0;
  }

  bool WaitEvent(uint64_t device, const std::u16string& event_name, uint32_t timeout_ms) override {
    HANDLE event = Event(device, event_name);
    if (!event) {
      Sleep(timeout_ms);
      return false;
    }
    return WaitForSingleObject(event, timeout_ms) == WAIT_OBJECT_0;
  }

  void Close(uint64_t device) override {
    {
      std::lock_guard lock(mutex_);
      if (auto it = events_.find(device); it != events_.end()) {
        CloseHandle(it->second);
        events_.erase(it);
      }
      lost_.erase(device);
    }
    DeviceCloseHandle(Handle(device));
  }

 private:
  static HANDLE Handle(uint64_t device) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(device)); }

  // The queue event of `device`, opened once by the name the driver gave.
  HANDLE Event(uint64_t device, const std::u16string& name) {
    std::lock_guard lock(mutex_);
    if (auto it = events_.find(device); it != events_.end()) return it->second;
    HANDLE event = OpenEvent(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event) events_[device] = event;
    return event;
  }

  std::mutex mutex_;
  std::map<uint64_t, HANDLE> events_;
  std::set<uint64_t> lost_;
};

}  // namespace

std::shared_ptr<RilDeviceIo> MakeDeviceFileRilIo() { return std::make_shared<DeviceFileRilIo>(); }

}  // namespace platform
