// The modem port over a host serial device (a tty or the pty of the modemsim program): raw
// mode, 8N1 at the configured rate, reads that return what has arrived within the time.
#pragma once

#include <memory>
#include <string>

#include "radio/ril/driver/modem_port.h"

namespace ril {

class TtyPort : public ModemPort {
 public:
  // Opens `path`, trying `attempts` times `retry_ms` apart; null when it cannot be opened.
  static std::unique_ptr<TtyPort> Open(const std::string& path, uint32_t baud, uint32_t attempts, uint32_t retry_ms);
  ~TtyPort() override;

  bool Write(std::string_view bytes) override;
  bool Read(std::string& out, uint32_t timeout_ms) override;
  void Interrupt() override;

 private:
  TtyPort(int fd, int wake_read, int wake_write) : fd_(fd), wake_read_(wake_read), wake_write_(wake_write) {}
  int fd_;
  int wake_read_;
  int wake_write_;
};

}  // namespace ril
