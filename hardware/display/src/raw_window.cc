#include "hardware/display/raw_window.h"

#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "hardware/board/interrupts.h"

namespace hwdisplay {
namespace {

std::atomic<uintptr_t> g_begin{0};
std::atomic<size_t> g_size{0};
std::atomic<uint64_t> g_faults{0};
struct sigaction g_previous {};
sem_t g_raise;
std::atomic<bool> g_stop{false};
std::mutex g_mutex;  // Watch / Unwatch
std::thread g_raiser;

void OnFault(int signal_number, siginfo_t* info, void*) {
  const int saved = errno;
  const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
  const uintptr_t begin = g_begin.load();
  if (begin != 0 && at >= begin && at < begin + g_size.load()) {
    mprotect(reinterpret_cast<void*>(begin), g_size.load(), PROT_READ | PROT_WRITE);
    g_faults.fetch_add(1);
    sem_post(&g_raise);
  } else {
    // Not ours: the fault repeats under the handler that was there before.
    sigaction(signal_number, &g_previous, nullptr);
  }
  errno = saved;
}

}  // namespace

bool WatchRawWindow(void* begin, size_t size) {
  std::lock_guard lock(g_mutex);
  if (g_begin.load() != 0 || begin == nullptr || size == 0) return false;
  sem_init(&g_raise, 0, 0);
  g_stop = false;
  struct sigaction action {};
  action.sa_sigaction = &OnFault;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &g_previous) != 0) return false;
  g_size = size;
  g_begin = reinterpret_cast<uintptr_t>(begin);
  mprotect(begin, size, PROT_NONE);
  g_raiser = std::thread([] {
    for (;;) {
      while (sem_wait(&g_raise) == -1 && errno == EINTR) {
      }
      if (g_stop) return;
      SetInterruptEvent(kFrameBufferSysIntr);
    }
  });
  return true;
}

void CloseRawWindow() {
  const uintptr_t begin = g_begin.load();
  if (begin != 0) mprotect(reinterpret_cast<void*>(begin), g_size.load(), PROT_NONE);
}

void UnwatchRawWindow() {
  std::lock_guard lock(g_mutex);
  if (g_begin.load() == 0) return;
  g_begin = 0;
  sigaction(SIGSEGV, &g_previous, nullptr);
  g_stop = true;
  sem_post(&g_raise);
  g_raiser.join();
  sem_destroy(&g_raise);
}

uint64_t RawWindowFaults() { return g_faults.load(); }

}  // namespace hwdisplay
