// An in-process serial line: two ends, bytes written at one end are read at the other. A test
// connects the driver to the simulated modem through it; the modemsim program uses a pty instead.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace modem {

class Link {
 public:
  enum class End { kDte = 0, kModem = 1 };

  // Writes towards the other end; false once the line is dropped.
  bool Write(End from, std::string_view bytes);
  // Appends what has arrived for `at` within the time; false once the line is dropped.
  bool Read(End at, std::string& out, uint32_t timeout_ms);
  // Ends a pending Read at that end (it returns true with nothing).
  void Interrupt(End at);
  // The modem vanished: every later Write and Read fails.
  void Drop();
  bool Dropped() const;
  // The modem's carrier-detect line, as the DTE end sees it.
  void SetCarrier(bool on);
  bool Carrier() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string inbox_[2];
  uint64_t interrupts_[2] = {0, 0};
  bool dropped_ = false;
  bool carrier_ = false;
};

}  // namespace modem
