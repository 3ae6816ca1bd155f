/*
 * Runs one-shot multimedia timers on a single thread that is started by the first timer. Callers
 * add and remove entries in a map under a mutex, and a condition variable tells the thread about
 * new entries. The thread sleeps until the earliest deadline and calls back without the mutex, so
 * a callback may set or kill timers.
 */
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/mmsystem.h"

namespace {

struct Pending {
  uint64_t deadline_us;
  LPTIMECALLBACK callback;
  DWORD_PTR user;
};

// The process's timer thread, started with the first timer.
class TimerThread {
 public:
  ~TimerThread() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  UINT Add(uint64_t deadline_us, LPTIMECALLBACK callback, DWORD_PTR user) {
    std::lock_guard guard(lock_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    // After the counter wraps, this skips 0, which timeSetEvent returns for failure, and ids that
    // are still pending.
    do {
      ++last_id_;
    } while (last_id_ == 0 || timers_.count(last_id_) != 0);
    timers_[last_id_] = Pending{deadline_us, callback, user};
    changed_.notify_all();
    return last_id_;
  }

  bool Kill(UINT id) {
    std::lock_guard guard(lock_);
    return timers_.erase(id) != 0;
  }

 private:
  void Run() {
    std::unique_lock lock(lock_);
    while (!stopping_) {
      uint64_t next = platform::kNoDeadline;
      for (const auto& [id, t] : timers_) next = std::min(next, t.deadline_us);
      // True means the wait ended early, for a stop or a nearer deadline; false means `next` was
      // reached.
      const bool due = platform::WaitUntil(lock, changed_, next, [&] {
        if (stopping_) return true;
        for (const auto& [id, t] : timers_)
          if (t.deadline_us < next) return true;  // an earlier timer came: look again
        return false;
      });
      if (stopping_) return;
      if (due) continue;
      const uint64_t now = platform::MonotonicUs();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.deadline_us > now) continue;
        const UINT id = it->first;
        const Pending fired = it->second;
        // Erased before the call, so killing a timer that has begun to fire reports
        // MMSYSERR_INVALPARAM.
        timers_.erase(it);
        lock.unlock();
        fired.callback(id, 0, fired.user, 0, 0);
        lock.lock();
        // The map may have changed while unlocked, so the scan starts over instead of advancing
        // the iterator.
        break;
      }
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<UINT, Pending> timers_;
  UINT last_id_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

TimerThread& Timers() {
  static TimerThread timers;
  return timers;
}

}  // namespace

MMRESULT timeSetEvent(UINT delay_ms, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags) {
  if (callback == nullptr || (flags & TIME_PERIODIC) != 0) return 0;
  return Timers().Add(platform::MonotonicUs() + uint64_t{delay_ms} * 1000, callback, user);
}

MMRESULT timeKillEvent(UINT timer_id) {
  return Timers().Kill(timer_id) ? TIMERR_NOERROR : MMSYSERR_INVALPARAM;
}

DWORD timeGetTime() { return platform::TickCount(); }
