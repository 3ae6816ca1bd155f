#include "platform/kernel/clock.h"

#include <poll.h>

#include <algorithm>
#include <map>
#include <thread>
#include <tuple>
#include <utility>

namespace platform {
namespace {

// FILETIME of the Unix epoch.
constexpr int64_t kUnixEpoch100ns = 116444736000000000;

class RealClock : public Clock {
 public:
  uint64_t MonotonicUs() const override {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  int64_t UtcNow100ns() const override {
    const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return kUnixEpoch100ns + since_unix.count() / 100;
  }
  bool IsManual() const override { return false; }
};

struct ClockRegistry {
  RealClock real;
  std::atomic<const Clock*> current{&real};
  // Odd while a clock is being installed or removed, and one step further at each change.
  std::atomic<uint64_t> generation{0};
  // Readers of the current clock, counted by the parity of `epoch` they came in under: a
  // clock's removal moves the epoch on twice and waits for each parity's readers to leave.
  std::atomic<uint64_t> epoch{0};
  std::atomic<uint32_t> readers[2] = {};
  std::mutex mutex;
  std::map<uint64_t, std::function<void()>> listeners;
  uint64_t next_id = 1;
};

ClockRegistry& Registry() {
  static ClockRegistry registry;
  return registry;
}

void SwitchTo(const Clock* clock) {
  auto& r = Registry();
  r.generation.fetch_add(1, std::memory_order_acq_rel);
  r.current.store(clock);
  r.generation.fetch_add(1, std::memory_order_acq_rel);
}

// Calls `read` with the clock in use, which stays alive until `read` returns.
template <typename Read>
auto WithClock(Read read) {
  auto& r = Registry();
  auto& readers = r.readers[r.epoch.load() & 1];
  readers.fetch_add(1);
  auto value = read(*r.current.load());
  readers.fetch_sub(1);
  return value;
}

// After the switch away from a clock: every reader that may still hold it has left. New readers
// join the other parity's count, so each wait ends.
void WaitForReaders() {
  auto& r = Registry();
  for (int i = 0; i < 2; ++i) {
    const uint64_t old = r.epoch.fetch_add(1);
    while (r.readers[old & 1].load() != 0) std::this_thread::yield();
  }
}

// The clock's generation and its time, read together.
std::pair<uint64_t, uint64_t> ReadClock() {
  auto& r = Registry();
  for (;;) {
    const uint64_t before = r.generation.load(std::memory_order_acquire);
    if (before % 2 != 0) {
      std::this_thread::yield();
      continue;
    }
    const uint64_t now = WithClock([](const Clock& c) { return c.MonotonicUs(); });
    if (r.generation.load(std::memory_order_acquire) == before) return {before, now};
  }
}

void NotifyChange() {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  for (auto& [id, callback] : r.listeners) callback();
}

}  // namespace

uint64_t MonotonicUs() {
  return WithClock([](const Clock& c) { return c.MonotonicUs(); });
}
int64_t UtcNow100ns() {
  return WithClock([](const Clock& c) { return c.UtcNow100ns(); });
}
bool ClockIsManual() {
  return WithClock([](const Clock& c) { return c.IsManual(); });
}
uint64_t MonotonicMs() { return MonotonicUs() / 1000; }
uint32_t TickCount() { return static_cast<uint32_t>(MonotonicMs()); }

uint64_t DeadlineAfterMs(uint32_t timeout_ms) {
  if (timeout_ms == 0xFFFFFFFFu) return kNoDeadline;
  return MonotonicUs() + uint64_t{timeout_ms} * 1000;
}

// Starts one hour after zero so that tick arithmetic in tests is not pinned to the origin.
ManualClock::ManualClock(int64_t utc_start_100ns)
    : now_us_(3600ull * 1000 * 1000), utc_start_100ns_(utc_start_100ns) {
  SwitchTo(this);
  NotifyChange();
}

ManualClock::~ManualClock() {
  SwitchTo(&Registry().real);
  WaitForReaders();
  NotifyChange();
}

WaitDeadline::WaitDeadline(uint64_t deadline_us) : deadline_us_(deadline_us) {
  std::tie(generation_, last_now_us_) = ReadClock();
}

uint64_t WaitDeadline::Now() {
  const auto [generation, now] = ReadClock();
  if (generation != generation_ && deadline_us_ != kNoDeadline) {
    const uint64_t left = deadline_us_ > last_now_us_ ? deadline_us_ - last_now_us_ : 0;
    deadline_us_ = now + left;
  }
  generation_ = generation;
  last_now_us_ = now;
  return now;
}

void ManualClock::AdvanceUs(uint64_t us) {
  now_us_.fetch_add(us, std::memory_order_acq_rel);
  NotifyChange();
}

uint64_t ManualClock::MonotonicUs() const { return now_us_.load(std::memory_order_acquire); }

int64_t ManualClock::UtcNow100ns() const {
  return utc_start_100ns_ +
         static_cast<int64_t>(now_us_.load(std::memory_order_acquire) - 3600ull * 1000 * 1000) *
             10;
}

ClockSubscription::ClockSubscription(std::function<void()> on_change) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  id_ = r.next_id++;
  r.listeners.emplace(id_, std::move(on_change));
}

ClockSubscription::~ClockSubscription() {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  r.listeners.erase(id_);
}

void SleepMs(uint32_t ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  WaitDeadline until(DeadlineAfterMs(ms));
  for (;;) {
    const uint64_t now = until.Now();
    const uint64_t deadline = until.us();
    if (now >= deadline) return;
    if (ClockIsManual()) {
      std::this_thread::sleep_for(kManualClockSlice);
    } else {
      std::this_thread::sleep_for(
          std::chrono::microseconds(std::min<uint64_t>(deadline - now, 1000000)));
    }
  }
}

int PollTimeoutMs(uint64_t deadline_us) {
  const uint64_t now = MonotonicUs();
  if (now >= deadline_us) return 0;
  const bool manual = ClockIsManual();
  if (deadline_us == kNoDeadline && !manual) return -1;
  const uint64_t left_ms = (deadline_us - now + 999) / 1000;
  const uint64_t bound =
      manual ? static_cast<uint64_t>(kManualClockSlice.count()) : uint64_t{INT32_MAX};
  return static_cast<int>(std::min(left_ms, bound));
}

int PollFor(pollfd* fds, std::size_t count, uint32_t timeout_ms) {
  WaitDeadline until(DeadlineAfterMs(timeout_ms));
  for (;;) {
    until.Now();
    const int n = ::poll(fds, static_cast<nfds_t>(count), PollTimeoutMs(until.us()));
    if (n != 0 || until.Now() >= until.us()) return n;
  }
}

}  // namespace platform
