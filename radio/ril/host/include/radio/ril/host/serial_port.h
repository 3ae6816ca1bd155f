// The modem port over a COM port of the device (platform serial ports: CreateFile "COM6:",
// DCB, COMMTIMEOUTS), the port named by the driver's "ComPort" setting. The simulated modem
// serves the port's far end.
#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>

#include "radio/ril/driver/modem_port.h"

namespace ril {

class SerialModemPort : public ModemPort {
 public:
  // Opens `name` ("COM6:"), trying `attempts` times `retry_ms` apart, and sets 8N1 at `baud`;
  // null when the port cannot be opened.
  static std::unique_ptr<SerialModemPort> Open(const std::u16string& name, uint32_t baud, uint32_t attempts,
                                               uint32_t retry_ms);
  ~SerialModemPort() override;
  SerialModemPort(const SerialModemPort&) = delete;
  SerialModemPort& operator=(const SerialModemPort&) = delete;

  bool Write(std::string_view bytes) override;
  bool Read(std::string& out, uint32_t timeout_ms) override;
  void Interrupt() override;
  bool IoControl(uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                 uint32_t& actual) override;
  // Closes the lost port and opens its name again (one attempt).
  bool Reopen() override;

 private:
  SerialModemPort(void* handle, std::u16string name, uint32_t baud)
      : handle_(handle), name_(std::move(name)), baud_(baud) {}
  // Opens `name` once and sets the line up; INVALID_HANDLE_VALUE when it cannot.
  static void* OpenOnce(const std::u16string& name, uint32_t baud);
  // Readers and writers share the handle; Reopen replaces it alone.
  mutable std::shared_mutex handle_mutex_;
  void* handle_;
  const std::u16string name_;
  const uint32_t baud_;
  std::atomic<bool> interrupted_{false};
  // Reads that came back empty long before their time: the far end has gone.
  int early_empty_reads_ = 0;
};

}  // namespace ril
