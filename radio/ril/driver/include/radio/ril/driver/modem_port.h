// The driver's view of the modem port: bytes out, bytes in with a time limit, and an interrupt
// that ends a pending read at shutdown. The serial-port backend (a COM port of the host) and the
// in-process link of the tests implement it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ril {

// Serial control codes the data side uses on the port (the platform's serial IOCTLs).
constexpr uint32_t kSerialSetDtr = 0x1B000C;
constexpr uint32_t kSerialClearDtr = 0x1B0010;
constexpr uint32_t kSerialGetWaitMask = 0x1B0024;  // [out u32]
constexpr uint32_t kSerialSetWaitMask = 0x1B0028;  // [in u32]
constexpr uint32_t kSerialWaitOnMask = 0x1B002C;   // [out u32]
constexpr uint32_t kSerialGetModemStatus = 0x1B0034;  // [out u32]
constexpr uint32_t kSerialSetTimeouts = 0x1B003C;     // [in 20-byte time-outs record]
constexpr uint32_t kSerialGetTimeouts = 0x1B0040;     // [out 20-byte time-outs record]
constexpr uint32_t kSerialGetLineState = 0x1B0050;    // [out 28-byte line-state record]
constexpr uint32_t kSerialSetLineState = 0x1B0054;    // [in 28-byte line-state record]
constexpr uint32_t kModemStatusCarrier = 0x80;        // MS_RLSD_ON
constexpr uint32_t kCommEventRxChar = 0x1;

class ModemPort {
 public:
  virtual ~ModemPort() = default;
  // Writes every byte; false when the port is gone.
  virtual bool Write(std::string_view bytes) = 0;
  // Appends what has arrived within `timeout_ms` to `out`; false when the port is gone.
  virtual bool Read(std::string& out, uint32_t timeout_ms) = 0;
  // Ends a pending Read at once (the driver is stopping).
  virtual void Interrupt() = 0;
  // Opens the port again after it was lost (the modem went away and may be back); false while
  // it cannot. A port that cannot be opened again keeps this answer.
  virtual bool Reopen() { return false; }
  // A serial control code on the port (modem status, event mask, DTR...), with `actual` the bytes
  // written to `out`; false when the port does not have it.
  virtual bool IoControl(uint32_t /*code*/, const void* /*in*/, uint32_t /*in_size*/, void* /*out*/,
                         uint32_t /*out_size*/, uint32_t& /*actual*/) {
    return false;
  }
};

}  // namespace ril
