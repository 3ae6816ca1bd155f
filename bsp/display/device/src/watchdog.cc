/*
 * Waits for a check event and, if the work is not reported complete in time, prints the call stack
 * of the target thread. Run arms a timeout on a check signal, asks the completion callback when it
 * expires and calls Dump, which fetches the stack in batches through ThreadCallStack. That
 * function sends the target a signal whose handler records the target's own frames in a buffer
 * published through g_grab, then posts a semaphore to wake the requester.
 */
#include "bsp/display/device/watchdog.h"

#include <execinfo.h>
#include <semaphore.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace display {
namespace {

constexpr int kMaxFrames = 128;

struct StackGrab {
  void* frames[kMaxFrames];
  int count = 0;
  sem_t done;
};

std::atomic<StackGrab*> g_grab{nullptr};

void OnStackSignal(int) {
  StackGrab* grab = g_grab.load();
  // The pointer is null once a request has ended, so a signal handled after that records nothing.
  if (grab == nullptr) return;
  grab->count = backtrace(grab->frames, kMaxFrames);
  sem_post(&grab->done);
}

int StackSignal() {
  static const int signal_number = [] {
    // backtrace loads its unwinder on the first call: not inside the handler.
    void* warm[1];
    backtrace(warm, 1);
    struct sigaction action {};
    action.sa_handler = &OnStackSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGRTMIN + 5, &action, nullptr);
    return SIGRTMIN + 5;
  }();
  return signal_number;
}

}  // namespace

uint32_t ThreadCallStack(pthread_t thread, uint32_t first, uint32_t count, uintptr_t* frames) {
  // The handler can find its buffer only through g_grab, which holds one request, so callers queue
  // here.
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  const int signal_number = StackSignal();
  StackGrab grab;
  sem_init(&grab.done, 0, 0);
  g_grab = &grab;
  uint32_t stored = 0;
  if (pthread_kill(thread, signal_number) == 0) {
    timespec until{};
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += 2;
    int rc;
    // The deadline is absolute, so a wait interrupted by a signal resumes without gaining extra
    // time.
    while ((rc = sem_timedwait(&grab.done, &until)) == -1 && errno == EINTR) {
    }
    if (rc == 0) {
      // Frame 0 is the handler itself, frame 1 the signal trampoline.
      const int skip = 2;
      // With 10 frames grabbed and first = 4, copying starts at index 6 and stores at most 4
      // entries.
      for (int i = skip + static_cast<int>(first); i < grab.count && stored < count; ++i) {
        frames[stored++] = reinterpret_cast<uintptr_t>(grab.frames[i]);
      }
    }
  }
  g_grab = nullptr;
  sem_destroy(&grab.done);
  return stored;
}

StackWatchdog::StackWatchdog(HANDLE check, HANDLE stop, std::function<bool()> completed, pthread_t target)
    : check_(check), stop_(stop), completed_(std::move(completed)), target_(target) {}

void StackWatchdog::Run() {
  platform::DebugPrintf("Create FBCallStackDumpThread...\r\n");
  thread_id_ = GetCurrentThreadId();
  DWORD timeout = INFINITE;
  const HANDLE handles[2] = {check_, stop_};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (result == WAIT_OBJECT_0 + 1) return;
    if (result == WAIT_OBJECT_0) {
      // Another check signal before the timeout starts the full period again.
      timeout = kWatchdogMs;
    } else if (result == WAIT_TIMEOUT) {
      if (!completed_()) Dump();
      timeout = INFINITE;
    } else {
      platform::DebugPrintf("FBCallStackDumpThread: Got WAIT_FAILED error(Error code=0x%x)!!!\r\n", GetLastError());
      timeout = INFINITE;
    }
  }
}

void StackWatchdog::Dump() {
  platform::DebugPrintf("Dump FB update thread call-stack...\r\n");
  uintptr_t frames[kStackBatch];
  // Each round signals the target anew and skips the frames already printed; a batch that is not
  // full marks the end of the stack.
  for (uint32_t first = 0;; first += kStackBatch) {
    const uint32_t got = ThreadCallStack(target_, first, kStackBatch, frames);
    bool over = false;
    for (uint32_t i = 0; i < got && !over; ++i) {
      over = first + i == kStackLimit;
      if (over) {
        platform::DebugPrintf("Error: Callstack depth is over 100!\r\n");
      } else {
        platform::DebugPrintf("[%u %08llX]\r\n", first + i + 1, static_cast<unsigned long long>(frames[i]));
      }
    }
    if (over || got < kStackBatch) break;
  }
  ++dumps_;
}

}  // namespace display
