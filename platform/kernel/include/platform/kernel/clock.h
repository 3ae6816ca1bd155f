// The one host clock. Tick count, performance counter, system time, Sleep and every wait of the
// host layer read it. It is the real clock unless a test installs a ManualClock, which stands
// still until the test advances it; advancing wakes every wait whose deadline has passed.
//
// The clock is per process: a ManualClock in a test process does not move time in processes the
// test spawns.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

struct pollfd;

namespace platform {

// A wait deadline on the monotonic clock, in microseconds; kNoDeadline waits forever.
inline constexpr uint64_t kNoDeadline = UINT64_MAX;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time in microseconds from an arbitrary origin.
  virtual uint64_t MonotonicUs() const = 0;
  // Host wall time in 100-ns units since 1601-01-01 UTC (FILETIME units). The device's system
  // time adds its own offset to this; nothing sets the host's clock.
  virtual int64_t UtcNow100ns() const = 0;
  // True for a clock that moves only when told to.
  virtual bool IsManual() const = 0;
};

// What the clock in use (the installed ManualClock, or the real clock) says. Each reads the
// clock under a guard that a ManualClock's removal waits for, so a clock is never read after it
// was destroyed.
uint64_t MonotonicUs();
int64_t UtcNow100ns();
bool ClockIsManual();
uint64_t MonotonicMs();
// Milliseconds since the clock's origin, truncated to 32 bits: it wraps after 49.7 days.
// Compare tick values by signed difference, never by magnitude.
uint32_t TickCount();

// Deadline for a time-out in milliseconds from now; INFINITE (0xFFFFFFFF) gives kNoDeadline.
uint64_t DeadlineAfterMs(uint32_t timeout_ms);

// A clock for tests. Constructing it installs it for the whole process; destroying it puts the
// real clock back. One at a time.
class ManualClock : public Clock {
 public:
  // 2026-01-01 00:00:00 UTC, in FILETIME units.
  static constexpr int64_t kDefaultStart100ns = 134116992000000000;

  explicit ManualClock(int64_t utc_start_100ns = kDefaultStart100ns);
  ~ManualClock() override;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void Advance(uint64_t ms) { AdvanceUs(ms * 1000); }
  void AdvanceUs(uint64_t us);

  uint64_t MonotonicUs() const override;
  int64_t UtcNow100ns() const override;
  bool IsManual() const override { return true; }

 private:
  std::atomic<uint64_t> now_us_;
  int64_t utc_start_100ns_;
};

// "Clock changed" notification: the callback runs on the thread that advances a ManualClock
// (or installs/removes one), after the change. It must not block or advance the clock.
class ClockSubscription {
 public:
  explicit ClockSubscription(std::function<void()> on_change);
  ~ClockSubscription();
  ClockSubscription(const ClockSubscription&) = delete;
  ClockSubscription& operator=(const ClockSubscription&) = delete;

 private:
  uint64_t id_;
};

// A wait's deadline that keeps the time it had left when the clock changes under it. A ManualClock
// counts from an origin of its own, so a deadline taken on the real clock means nothing on the
// manual one and the other way round: a wait that began before a test installed or removed its
// ManualClock would otherwise end at once or far too late.
class WaitDeadline {
 public:
  explicit WaitDeadline(uint64_t deadline_us);
  // The time on the clock in use, with the deadline carried over to it if it has changed since
  // the last call.
  uint64_t Now();
  uint64_t us() const { return deadline_us_; }

 private:
  uint64_t deadline_us_;
  uint64_t generation_;
  uint64_t last_now_us_;
};

// Real time that a wait under a manual clock sleeps before it looks at the clock again.
inline constexpr std::chrono::milliseconds kManualClockSlice{5};

// Waits on `cv` until `ready()` holds or the monotonic clock reaches `deadline_us`; returns
// ready(). Under a ManualClock it re-checks the clock every kManualClockSlice of real time, so
// an Advance() past the deadline ends the wait. `lock` must hold the mutex `cv` waits with.
template <typename Predicate>
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
               uint64_t deadline, Predicate ready) {
  WaitDeadline until(deadline);
  while (!ready()) {
    const uint64_t now = until.Now();
    const uint64_t deadline_us = until.us();
    if (now >= deadline_us) return false;
    const bool manual = ClockIsManual();
    if (manual || deadline_us == kNoDeadline) {
      cv.wait_for(lock, deadline_us == kNoDeadline && !manual
                            ? std::chrono::milliseconds(1000)
                            : kManualClockSlice);
    } else {
      // At most a second at a time, so that a ManualClock installed meanwhile is seen.
      cv.wait_for(lock, std::chrono::microseconds(std::min<uint64_t>(deadline_us - now, 1000000)));
    }
  }
  return true;
}

// Sleeps on the host clock. SleepMs(0) yields.
void SleepMs(uint32_t ms);

// The real time, in the milliseconds poll() takes, that one poll may block on the way to
// `deadline_us`: the time left rounded up (0 once it has passed, -1 for kNoDeadline), and under a
// ManualClock at most kManualClockSlice. A caller polls again while nothing is ready and
// MonotonicUs() is before the deadline.
int PollTimeoutMs(uint64_t deadline_us);

// poll() for at most `timeout_ms` on the host clock (INFINITE, 0xFFFFFFFF: no limit): under a
// ManualClock in slices, so that the wait ends once the clock has passed its deadline. Returns
// what the last poll() returned.
int PollFor(pollfd* fds, std::size_t count, uint32_t timeout_ms);

}  // namespace platform
