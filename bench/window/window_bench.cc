// Round-trip time of a send and posted messages per second, to a window of another thread and of
// another process of the same device.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/testing/testing.h"
#include "platform/window/tests/peer_messages.h"
#include "platform/window/window.h"

// Measures message passing to a window that a different thread or a different process serves. Each
// benchmark first creates a TestDevice, then a target whose constructor returns once the window is
// found or the wait for it is over, and then sends or posts to that window's handle in the timed
// loop. Send benchmarks wait for the reply in each iteration, while post benchmarks time only the
// queuing and drain the queue after the loop. The target is declared after the device, so it is
// torn down first.
extern char** environ;

namespace {

using namespace window_peer;

constexpr UINT kCount = WM_USER + 1;

LRESULT CountingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The reply depends on the request: a send with wParam 1 returns 2.
  if (msg == kCount) return static_cast<LRESULT>(wParam + 1);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// A window served by a thread of this process.
class ThreadTarget {
 public:
  ThreadTarget() {
    // The window has to be created on the thread that will pump its messages, because a window
    // belongs to its creating thread. The constructor spins until that thread publishes the
    // handle, so callers can use hwnd() at once.
    thread_ = std::thread([this] {
      WNDCLASS wc{};
      wc.lpfnWndProc = CountingProc;
      wc.lpszClassName = u"WindowBenchTarget";
      RegisterClass(&wc);
      hwnd_ = CreateWindow(wc.lpszClassName, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      // GetMessage returns 0 for WM_QUIT and -1 on an error, and the test for more than 0 ends the
      // loop on both.
      MSG msg{};
      while (GetMessage(&msg, nullptr, 0, 0) > 0) DispatchMessage(&msg);
      // Only the owning thread may destroy the window, and the class can be unregistered only once
      // no window uses it. This frees the class name for the next ThreadTarget, as the library may
      // call a benchmark function several times.
      DestroyWindow(hwnd_);
      UnregisterClass(wc.lpszClassName, nullptr);
    });
    while (hwnd_.load() == nullptr) std::this_thread::yield();
  }
  ~ThreadTarget() {
    // WM_QUIT goes to the thread's queue and ends its loop. The window still exists at this point,
    // so its thread id can be looked up; the join then waits for the cleanup.
    PostThreadMessage(GetWindowThreadProcessId(hwnd_, nullptr), WM_QUIT, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_; }

 private:
  // Written by the serving thread and polled by the constructor, hence atomic.
  std::atomic<HWND> hwnd_{nullptr};
  std::thread thread_;
};

// The peer program in a second process of the bench's device.
class ProcessTarget {
 public:
  // Starts the peer with a copy of this environment in which PHONE_DEVICE is replaced, so that it
  // names the given folder even if the variable was already set.
  explicit ProcessTarget(const std::filesystem::path& device) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "PHONE_DEVICE=", 13) != 0) env.emplace_back(*e);
    }
    env.push_back("PHONE_DEVICE=" + device.string());
    // The pointers are collected only after the last push_back, since growing env could move the
    // strings and leave them dangling. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = WINDOW_PEER;
    std::string title = "bench peer";
    char* argv[] = {program.data(), title.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return;
    // Polls for the peer's window up to 1000 times with 5 ms pauses, about five seconds. If it
    // never appears, hwnd_ stays null and the benchmarks skip themselves.
    for (int i = 0; i < 1000 && hwnd_ == nullptr; ++i) {
      hwnd_ = FindWindow(kPeerClass, nullptr);
      if (hwnd_ == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~ProcessTarget() {
    // The check matters because kill with a pid of -1 would signal every process the caller is
    // allowed to signal. The waitpid afterwards reaps the child so that no zombie remains.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  HWND hwnd() const { return hwnd_; }

 private:
  pid_t pid_ = -1;
  HWND hwnd_ = nullptr;
};

void BM_SendToAnotherThread(benchmark::State& state) {
  platform::testing::TestDevice device;
  ThreadTarget target;
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(target.hwnd(), kCount, 1, 0));
}
BENCHMARK(BM_SendToAnotherThread);

void BM_SendToAnotherProcess(benchmark::State& state) {
  platform::testing::TestDevice device;
  ProcessTarget target(device.Folder());
  if (target.hwnd() == nullptr) {
    state.SkipWithError("peer did not start");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(target.hwnd(), kEcho, 1, 2));
}
BENCHMARK(BM_SendToAnotherProcess);

void BM_CopyDataToAnotherProcess(benchmark::State& state) {
  platform::testing::TestDevice device;
  ProcessTarget target(device.Folder());
  if (target.hwnd() == nullptr) {
    state.SkipWithError("peer did not start");
    return;
  }
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5A);
  // The structure points into data, which therefore has to outlive the sends. The byte count comes
  // from the benchmark argument, 268 or 65536.
  COPYDATASTRUCT cds{2, static_cast<DWORD>(data.size()), data.data()};
  for (auto _ : state) benchmark::DoNotOptimize(SendMessage(target.hwnd(), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CopyDataToAnotherProcess)->Arg(268)->Arg(64 << 10);

void BM_PostToAnotherThread(benchmark::State& state) {
  platform::testing::TestDevice device;
  ThreadTarget target;
  for (auto _ : state) PostMessage(target.hwnd(), kCount, 0, 0);
  // The queue is drained before the next run: a send waits behind every post before it.
  SendMessage(target.hwnd(), kCount, 0, 0);
  // Draining happens after the timed loop, so the rate counts posts queued, not messages handled.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PostToAnotherThread);

void BM_PostToAnotherProcess(benchmark::State& state) {
  platform::testing::TestDevice device;
  ProcessTarget target(device.Folder());
  if (target.hwnd() == nullptr) {
    state.SkipWithError("peer did not start");
    return;
  }
  for (auto _ : state) PostMessage(target.hwnd(), kEcho, 0, 0);
  // Returns once the peer has answered, so its backlog does not spill over into what runs next.
  SendMessage(target.hwnd(), kEcho, 0, 0);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_PostToAnotherProcess);

}  // namespace

BENCHMARK_MAIN();
