/*
 * Maps the numbers clients hold to the driver's shared client handles and forwards calls to the
 * driver. Number 0 means a failed open. The mutex guards the map and is released before a handle
 * is used, so a long wait blocks no other client, and a handle closed meanwhile stays alive for
 * that call.
 */
#include "radio/ril/in_process/in_process_device.h"

namespace ril {

uint64_t InProcessRilDevice::Open(const std::u16string& name) {
  if (name != u"RIL1:") return 0;
  auto handle = driver_.Open();
  if (!handle) return 0;
  std::lock_guard lock(mutex_);
  opens_[next_] = handle;
  return next_++;
}

std::shared_ptr<ClientHandle> InProcessRilDevice::Find(uint64_t device) {
  std::lock_guard lock(mutex_);
  auto it = opens_.find(device);
  return it == opens_.end() ? nullptr : it->second;
}

bool InProcessRilDevice::IoControl(uint64_t device, uint32_t code, const void* in, uint32_t in_size, void* out,
                                   uint32_t out_size, uint32_t* actual) {
  auto handle = Find(device);
  if (!handle) return false;
  IoctlResult r = driver_.IoControl(handle, code, static_cast<const uint8_t*>(in), in_size,
                                    static_cast<uint8_t*>(out), out_size);
  if (actual) *actual = r.actual;
  return r.ok;
}

bool InProcessRilDevice::WaitEvent(uint64_t device, const std::u16string&, uint32_t timeout_ms) {
  auto handle = Find(device);
  return handle && handle->WaitForNotification(timeout_ms);
}

void InProcessRilDevice::Close(uint64_t device) {
  // Erasing under the lock lets just one of two concurrent closes reach the driver.
  std::shared_ptr<ClientHandle> handle;
  {
    std::lock_guard lock(mutex_);
    auto it = opens_.find(device);
    if (it == opens_.end()) return;
    handle = it->second;
    opens_.erase(it);
  }
  driver_.Close(handle);
}

void InProcessRilDevice::ProcessEnded(uint64_t device) {
  auto handle = Find(device);
  if (!handle) return;
  // Sent while the handle is still open, since Close gives it up.
  driver_.IoControl(handle, 0x010303FF, nullptr, 0, nullptr, 0);
  Close(device);
}

}  // namespace ril
