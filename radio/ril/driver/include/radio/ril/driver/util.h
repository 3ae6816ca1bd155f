// Small facilities of the driver: the start latch of the thread launch, the printable form of
// modem traffic for the event-report channel and traces, and a binary search over sorted tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "radio/ril/driver/event.h"

namespace ril {

// The four bytes of `v` in the host's order, as the event-report channel carries a number.
inline std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Counts threads that have started; Wait ends when `target` of them have. Init with target 0
// fails; a second Init changes nothing.
class StartLatch {
 public:
  bool Init(uint32_t target) {
    std::lock_guard lock(mutex_);
    if (target == 0) return false;
    if (!initialised_) {
      target_ = target;
      initialised_ = true;
    }
    return true;
  }
  void Signal() {
    std::lock_guard lock(mutex_);
    if (initialised_ && ++count_ == target_) done_.Set();
  }
  bool Wait(uint32_t timeout_ms) {
    {
      std::lock_guard lock(mutex_);
      if (!initialised_) return false;
    }
    return done_.Wait(timeout_ms);
  }

 private:
  std::mutex mutex_;
  Event done_{true};
  uint32_t count_ = 0;
  uint32_t target_ = 0;
  bool initialised_ = false;
};

// `cr` becomes "<cr>", `lf` "<lf>", any other byte outside 0x20..0x7E '?' (or "[%02x]" in hex
// mode); the rest is copied.
std::string MakePrintableLogText(std::string_view bytes, bool hex_mode, char cr = '\r', char lf = '\n');

// The keep-awake deadline of the board and who set it last.
struct KeepAwake {
  uint32_t deadline = 0;
  uint32_t requester = 0;
};
// Moves `k` to now + ms (ms capped at 60000) unless its deadline is already later (ticks
// compared by signed difference, so the wrap after 49.7 days does not matter); returns the
// deadline in force. The caller holds the lock over `k`.
uint32_t ExtendKeepAwake(KeepAwake& k, uint32_t requester, uint32_t ms, uint32_t now);

// Binary search over `count` rows sorted ascending by `compare(key, row)` (negative, zero or
// positive); the middle row of an even-sized range is the lower one. Null when no row matches.
template <typename Row, typename Key, typename Compare>
const Row* BinarySearchTable(const Key& key, const Row* rows, size_t count, Compare compare) {
  size_t low = 0, high = count;
  while (low < high) {
    size_t mid = low + (high - low - 1) / 2;
    int c = compare(key, rows[mid]);
    if (c == 0) return &rows[mid];
    if (c < 0) high = mid;
    else low = mid + 1;
  }
  return nullptr;
}

}  // namespace ril
