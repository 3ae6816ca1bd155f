// Binds the RIL proxy to a driver object in the same process: "RIL1:" opens a client handle of
// the driver, IOCTLs reach RilDriver::IoControl, the queue event is the handle's queue. Used by
// tests and by a process that hosts the driver itself.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "platform/telephony/ril.h"
#include "radio/ril/driver/driver.h"

namespace ril {

class InProcessRilDevice : public platform::RilDeviceIo {
 public:
  explicit InProcessRilDevice(RilDriver& driver) : driver_(driver) {}
  uint64_t Open(const std::u16string& name) override;
  bool IoControl(uint64_t device, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                 uint32_t* actual) override;
  bool WaitEvent(uint64_t device, const std::u16string& event_name, uint32_t timeout_ms) override;
  void Close(uint64_t device) override;
  // The device manager's notice that the client process of this open has ended.
  void ProcessEnded(uint64_t device);

 private:
  std::shared_ptr<ClientHandle> Find(uint64_t device);
  RilDriver& driver_;
  std::mutex mutex_;
  std::map<uint64_t, std::shared_ptr<ClientHandle>> opens_;
  uint64_t next_ = 1;
};

}  // namespace ril
