/*
 * Detects the first access to a memory window after it has been closed with PROT_NONE. OnFault
 * opens the window and wakes g_raiser, which raises the frame buffer interrupt; the window then
 * stays open until this or another process closes it again. CloseRawWindow protects this process's
 * view and has g_raiser set the other watchers' events, on which their g_closer threads do the
 * same. A process watches one window at a time, between WatchRawWindow and UnwatchRawWindow.
 */
#include "hardware/display/raw_window.h"

#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "hardware/board/interrupts.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace hwdisplay {
namespace {

// The processes that watch a window, for CloseRawWindow in any of them: one named mapping per
// device, changed under the device's interrupt lock. Each watcher closes its window when its
// event "DisplaySim.RawClose.<pid>" is set.
struct Watchers {
  static constexpr uint32_t kMax = 32;
  int32_t pids[kMax];
};

std::atomic<uintptr_t> g_begin{0};
std::atomic<size_t> g_size{0};
std::atomic<uint64_t> g_faults{0};
struct sigaction g_previous {};
sem_t g_raise;
std::atomic<bool> g_stop{false};
std::atomic<uint32_t> g_pending_raises{0};
std::atomic<bool> g_close_others{false};
std::mutex g_mutex;  // Watch / Unwatch
std::thread g_raiser, g_closer;
HANDLE g_watchers_mapping = nullptr;
Watchers* g_watchers = nullptr;
HANDLE g_close_event = nullptr, g_stop_event = nullptr;

std::u16string CloseEventName(int32_t pid) { return platform::ToUtf16("DisplaySim.RawClose." + std::to_string(pid)); }

// Signal 0 only probes. A process that exists but may not be signalled fails with EPERM, so ESRCH
// alone counts as gone.
bool Gone(int32_t pid) { return pid <= 0 || (::kill(pid, 0) == -1 && errno == ESRCH); }

void OnFault(int signal_number, siginfo_t* info, void*) {
  const int saved = errno;
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  const uintptr_t begin = g_begin.load();
  if (begin != 0 && at >= begin && at < begin + g_size.load()) {
    // The whole window opens, and the faulting instruction runs again on return. Raising the
    // interrupt is left to g_raiser, which sem_post can wake from a signal handler.
    mprotect(reinterpret_cast<void*>(begin), g_size.load(), PROT_READ | PROT_WRITE);
    g_faults.fetch_add(1);
    g_pending_raises.fetch_add(1);
    sem_post(&g_raise);
  } else {
    // Not ours: the fault repeats under the handler that was there before.
    sigaction(signal_number, &g_previous, nullptr);
  }
  errno = saved;
}

// The other watchers' events, set from the helper thread (CloseRawWindow may run under the
// interrupt lock, where no named object is looked up).
void CloseOthers() {
  std::vector<int32_t> others;
  {
    platform::InterruptGuard irq;
    for (int32_t pid : g_watchers->pids)
      if (pid != 0 && pid != ::getpid()) others.push_back(pid);
  }
  for (int32_t pid : others) {
    if (HANDLE event = OpenEvent(EVENT_ALL_ACCESS, FALSE, CloseEventName(pid).c_str())) {
      SetEvent(event);
      CloseHandle(event);
    }
  }
}

bool Register() {
  const int32_t self = ::getpid();
  platform::InterruptGuard irq;
  for (int32_t& pid : g_watchers->pids)
    if (pid == self) return true;
  for (int32_t& pid : g_watchers->pids) {
    // A process that was killed never ran Unregister, so its slot is taken over here.
    if (pid == 0 || Gone(pid)) {
      pid = self;
      return true;
    }
  }
  return false;
}

void Unregister() {
  platform::InterruptGuard irq;
  for (int32_t& pid : g_watchers->pids)
    if (pid == ::getpid()) pid = 0;
}

}  // namespace

bool WatchRawWindow(void* begin, size_t size) {
  std::lock_guard lock(g_mutex);
  if (g_begin.load() != 0 || begin == nullptr || size == 0) return false;
  if (g_watchers == nullptr) {
    g_watchers_mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Watchers),
                                           u"DisplaySim.RawWindows");
    g_watchers = g_watchers_mapping ? static_cast<Watchers*>(MapViewOfFile(g_watchers_mapping, FILE_MAP_ALL_ACCESS,
                                                                           0, 0, sizeof(Watchers)))
                                    : nullptr;
    if (g_watchers == nullptr) return false;
  }
  // The close event resets itself when g_closer wakes; the stop event stays set once signalled.
  g_close_event = CreateEvent(nullptr, FALSE, FALSE, CloseEventName(::getpid()).c_str());
  g_stop_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (g_close_event == nullptr || g_stop_event == nullptr || !Register()) {
    for (HANDLE* h : {&g_close_event, &g_stop_event})
      if (*h) CloseHandle(std::exchange(*h, nullptr));
    return false;
  }
  // Semaphore and flags are ready before the handler that uses them is installed.
  sem_init(&g_raise, 0, 0);
  g_stop = false;
  g_pending_raises = 0;
  g_close_others = false;
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &g_previous) != 0) {
    Unregister();
    for (HANDLE* h : {&g_close_event, &g_stop_event}) CloseHandle(std::exchange(*h, nullptr));
    sem_destroy(&g_raise);
    return false;
  }
  // The size goes first, since a nonzero g_begin makes OnFault use the range. Both precede
  // PROT_NONE; a fault before g_raiser runs is kept in the semaphore's count.
  g_size = size;
  g_begin = reinterpret_cast<uintptr_t>(begin);
  mprotect(begin, size, PROT_NONE);
  g_raiser = std::thread([] {
    for (;;) {
      while (sem_wait(&g_raise) == -1 && errno == EINTR) {
      }
      if (g_stop) return;
      if (g_close_others.exchange(false)) CloseOthers();
      // One interrupt per fault: if two faults arrive before the thread wakes, the first round
      // raises both and the second finds 0.
      for (uint32_t n = g_pending_raises.exchange(0); n > 0; --n) SetInterruptEvent(kFrameBufferSysIntr);
    }
  });
  g_closer = std::thread([] {
    const HANDLE events[2] = {g_close_event, g_stop_event};
    // Any result other than the close event, such as a stop, ends the loop.
    while (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
      if (const uintptr_t begin = g_begin.load()) mprotect(reinterpret_cast<void*>(begin), g_size.load(), PROT_NONE);
    }
  });
  return true;
}

void CloseRawWindow() {
  const uintptr_t begin = g_begin.load();
  if (begin == 0) return;
  mprotect(reinterpret_cast<void*>(begin), g_size.load(), PROT_NONE);
  g_close_others = true;
  sem_post(&g_raise);
}

void UnwatchRawWindow() {
  std::lock_guard lock(g_mutex);
  if (g_begin.load() == 0) return;
  Unregister();
  // With g_begin at 0, later faults and close events find no window to act on. Both threads must
  // have ended before the semaphore and events they wait on are destroyed; the watcher mapping
  // stays for the next watch.
  g_begin = 0;
  sigaction(SIGSEGV, &g_previous, nullptr);
  g_stop = true;
  sem_post(&g_raise);
  g_raiser.join();
  SetEvent(g_stop_event);
  g_closer.join();
  sem_destroy(&g_raise);
  for (HANDLE* h : {&g_close_event, &g_stop_event}) CloseHandle(std::exchange(*h, nullptr));
}

uint64_t RawWindowFaults() { return g_faults.load(); }

}  // namespace hwdisplay
