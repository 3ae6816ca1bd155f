// The modem port over a COM port of the device (platform serial ports: CreateFile "COM6:",
// DCB, COMMTIMEOUTS), the port named by the driver's "ComPort" setting. The simulated modem
// serves the port's far end.
//
// A lost port (the far end hung up: the simulated modem ended) is opened again by its name, at
// most once per retry interval, on the next read or write; until then reads and writes fail. A
// modem that comes back on the same COM name is therefore reached again without restarting the
// driver; its start-up announcement tells the driver to set the modem up again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "radio/ril/driver/modem_port.h"

namespace ril {

class SerialModemPort : public ModemPort {
 public:
  // Opens `name` ("COM6:"), trying `attempts` times `retry_ms` apart, and sets 8N1 at `baud`;
  // null when the port cannot be opened. `retry_ms` is also the interval of the reopen attempts.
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

  // Whether the port is lost and not yet opened again.
  bool Lost() const { return lost_; }

 private:
  SerialModemPort(void* handle, std::u16string name, uint32_t baud, uint32_t retry_ms);
  // Opens the port by its name once more, when the last try is a retry interval old. True when
  // the port is usable.
  bool Reopen();
  void MarkLost();

  const std::u16string name_;
  const uint32_t baud_;
  const uint32_t retry_ms_;
  // Reads, writes and controls hold it shared; a reopen swaps the handle under it exclusively.
  mutable std::shared_mutex handle_mutex_;
  void* handle_;
  std::atomic<bool> lost_{false};
  std::atomic<uint64_t> last_reopen_ms_{0};
  std::atomic<bool> interrupted_{false};
  // Reads that came back empty long before their time: the far end has gone.
  int early_empty_reads_ = 0;
};

}  // namespace ril
