// Main media thread: a batch of deferred calls (posted from another thread and drained by the
// loop) and of posted message bits (one task, drained at once). Socket worker: datagrams per
// second from one loopback sender into a provider that recycles one buffer; the same sender
// then feeds `gst-launch-1.0 udpsrc ! fakesink`, and the two rates are reported side by side.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "media/manager/framework/nal.h"
#include "media/manager/framework/scheduler.h"
#include "platform/kernel/kernel.h"

namespace {

// Measures how fast the media framework moves work: calls posted to a scheduler running on its own
// thread, messages posted and drained on the calling thread, and UDP datagrams delivered through a
// buffer provider. The handlers only count, so the rates reflect the framework's own cost. Where a
// second thread is involved, the count is atomic and the benchmark polls it before stopping the
// scheduler or taking the rate.
void BM_DeferredCallsAcrossThreads(benchmark::State& state) {
  MFW_Scheduler* s = nullptr;
  MFW_SchedulerCreate(&s);
  // Static because the callback is a plain function pointer and cannot capture; it is zeroed on
  // entry since the library may call this function several times with growing iteration counts.
  static std::atomic<int64_t> calls;
  calls = 0;
  MFW_Channel channel{nullptr, [](void*, uintptr_t*, MFW_Channel*) { ++calls; }, nullptr};
  HANDLE main = CreateThread(nullptr, 0, MFW_MainThread, &s, 0, nullptr);
  int64_t posted = 0;
  for (auto _ : state) {
    MFW_Deferred call{&channel, {1}};
    for (int i = 0; i < 200; ++i) {
      while (MFW_PostDeferred(s, &call) != 0) std::this_thread::yield();
      // Counted only once the post has returned 0, so the drain below waits for exactly the
      // accepted calls.
      ++posted;
    }
  }
  while (calls < posted) std::this_thread::yield();
  // The order matters: stop the loop, wait for its thread to leave, and only then destroy the
  // scheduler that thread was using.
  MFW_SchedulerStop(s);
  WaitForSingleObject(main, INFINITE);
  CloseHandle(main);
  MFW_SchedulerDestroy(s);
  state.counters["calls/s"] = benchmark::Counter(static_cast<double>(posted), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeferredCallsAcrossThreads)->UseRealTime();

void BM_PostedMessages(benchmark::State& state) {
  MFW_Scheduler* s = nullptr;
  MFW_SchedulerCreate(&s);
  MFW_Task* task = nullptr;
  static int64_t handled;
  handled = 0;
  MFW_TaskCreate(&task, 4, nullptr, [](void*, uint8_t) { ++handled; }, nullptr);
  for (auto _ : state) {
    for (int i = 0; i < 200; ++i) {
      MFW_TaskPostMessage(task, 1);
      // Draining after each post means the same message bit is not still pending when it is posted
      // again.
      MFW_SchedulerRunPending(s);
    }
  }
  state.counters["messages/s"] = benchmark::Counter(static_cast<double>(handled), benchmark::Counter::kIsRate);
  MFW_SchedulerDestroy(s);
}
BENCHMARK(BM_PostedMessages);

struct Recycler {
  // Must stay the first member: Get receives a pointer to ops and casts it back to the whole
  // Recycler.
  NAL_Provider ops;
  std::vector<uint8_t> buffer = std::vector<uint8_t>(2048);
  std::atomic<int64_t> received{0};
};

int Get(NAL_Provider* p, uint8_t** out, uint32_t*) {
  *out = reinterpret_cast<Recycler*>(p)->buffer.data();
  return 0;
}
void Refuse(NAL_Provider*, SOCKET, void*) {}
// Nothing to release, as the one buffer belongs to the Recycler and is handed out again by the
// next Get.
void GiveBack(NAL_Provider*, uint8_t*) {}
int Commit(NAL_Provider*, uint8_t*, uint32_t*) { return 0; }
void Close(NAL_Provider*, SOCKET, void*) {}
// A call with null data carries no datagram and is not counted.
void Received(SOCKET, void* context, uint8_t* data, uint32_t) {
  if (data) ++static_cast<Recycler*>(context)->received;
}

constexpr int kDatagrams = 20000;
constexpr uint32_t kAddress = 0x7F5A0001;  // 127.90.0.1

// Sends `count` 200-byte datagrams in bursts, pausing after each burst so that neither
// receiver is flooded past its socket buffer; returns the seconds it took.
double Send(uint16_t port, int count) {
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(kAddress);
  a.sin_port = htons(port);
  char payload[200] = {};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    ::sendto(s, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Pauses after datagrams 64, 128 and so on: 20000 datagrams make 312 pauses, at least 62.4 ms
    // in all, which caps either measured rate at about 320,000 a second.
    if (i % 64 == 63) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::close(s);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_DatagramsBesideGStreamer(benchmark::State& state) {
  double ours_rate = 0, gst_rate = 0;
  int64_t ours_received = 0;
  for (auto _ : state) {
    NAL_Context* layer = NAL_Create();
    // Only the callbacks are given, in NAL_Provider's order; buffer and received keep their
    // defaults. The object has to outlive the layer, which is destroyed at the end of this part.
    Recycler recycler{{Get, Refuse, GiveBack, Commit, Close}};
    SOCKET socket = INVALID_SOCKET;
    NAL_AddUdp(layer, kAddress, 7800, &recycler, 2048, kNalSelected, 36, &socket, &recycler.ops, Received);
    while (!NAL_IsSelected(layer, socket)) std::this_thread::yield();
    const auto start = std::chrono::steady_clock::now();
    Send(7800, kDatagrams);
    // UDP may drop datagrams, so the count might never reach the total; the deadline, measured
    // from the start of sending, ends the wait and the rate uses what arrived.
    const auto until = start + std::chrono::seconds(5);
    while (recycler.received < kDatagrams && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ours_received = recycler.received;
    ours_rate = static_cast<double>(ours_received) /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    NAL_Destroy(layer);

    const std::string command = "timeout 10 gst-launch-1.0 -q udpsrc address=127.90.0.1 port=7802 num-buffers=" +
                                std::to_string(kDatagrams) + " ! fakesink";
    // system() blocks until gst-launch exits, so it gets its own thread while this one sends.
    std::thread gst([&] { std::system(command.c_str()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // gst-launch binds its socket
    const auto gst_start = std::chrono::steady_clock::now();
    Send(7802, kDatagrams);
    gst.join();
    gst_rate = kDatagrams / std::chrono::duration<double>(std::chrono::steady_clock::now() - gst_start).count();
  }
  state.counters["ours_datagrams/s"] = ours_rate;
  state.counters["ours_received"] = static_cast<double>(ours_received);
  state.counters["gstreamer_datagrams/s"] = gst_rate;
}
BENCHMARK(BM_DatagramsBesideGStreamer)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
