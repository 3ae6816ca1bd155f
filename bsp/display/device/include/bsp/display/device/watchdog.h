// The call-stack watchdog of the MDP thread: armed by every update request, it waits 10 s
// after the last one and, when the request has still not completed, prints the MDP thread's
// call stack, fetched 20 frames at a time.
//
// Another thread's stack is taken by a signal sent to it: its handler records the return
// addresses, so the thread must not block that signal.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/kernel/types.h"

namespace display {

inline constexpr DWORD kWatchdogMs = 10000;
inline constexpr uint32_t kStackBatch = 20;
inline constexpr uint32_t kStackLimit = 100;

// Up to `count` return addresses of `thread`'s stack from frame `first` on (0 the innermost);
// answers how many were stored, 0 when the thread did not answer within 2 s.
uint32_t ThreadCallStack(pthread_t thread, uint32_t first, uint32_t count, uintptr_t* frames);

class StackWatchdog {
 public:
  // `check` arms the watchdog; `stop` ends Run; `completed` reads the request-completed flag.
  StackWatchdog(HANDLE check, HANDLE stop, std::function<bool()> completed, pthread_t target);
  // FBCallStackDumpThread's body.
  void Run();
  DWORD ThreadId() const { return thread_id_; }
  uint32_t Dumps() const { return dumps_; }

 private:
  void Dump();

  HANDLE check_;
  HANDLE stop_;
  std::function<bool()> completed_;
  pthread_t target_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<uint32_t> dumps_{0};
};

}  // namespace display
