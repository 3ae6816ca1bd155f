// The driver's view of the modem port: bytes out, bytes in with a time limit, and an interrupt
// that ends a pending read at shutdown. The serial-port backend (a COM port of the host) and the
// in-process link of the tests implement it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ril {

class ModemPort {
 public:
  virtual ~ModemPort() = default;
  // Writes every byte; false when the port is gone.
  virtual bool Write(std::string_view bytes) = 0;
  // Appends what has arrived within `timeout_ms` to `out`; false when the port is gone.
  virtual bool Read(std::string& out, uint32_t timeout_ms) = 0;
  // Ends a pending Read at once (the driver is stopping).
  virtual void Interrupt() = 0;
};

}  // namespace ril
