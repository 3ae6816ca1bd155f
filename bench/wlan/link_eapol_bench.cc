// Frames per second through YBSTK_LINK_ReceiveEapol's operation on both kinds of link: an
// EAP-Request/Identity that the port answers (a session made and a response framed each time).
// The synchronous link runs the frame on the caller's thread; the asynchronous one queues it and
// its loop answers on its own thread, batches of 16 (the queue's size) waited for in turn.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "platform/testing/testing.h"
#include "wlan/supplicant/api/link.h"

namespace {

const uint8_t kIdentityRequest[] = {2, 0, 0, 5, 1, 1, 0, 5, 1};

struct Counter {
  std::atomic<uint64_t> sent{0};
  static void OnRecord(uintptr_t context, YbSuppCallbackRecord* record) {
    if (record->type == 8) reinterpret_cast<Counter*>(context)->sent.fetch_add(1, std::memory_order_release);
  }
};

struct Setup {
  platform::testing::TestDevice device;
  ybrelonSuppContext* context = new ybrelonSuppContext;
  ybrelonSuppIdentity* identity = new ybrelonSuppIdentity(context);
  ybrelonSuppNetworkInfo* info = new ybrelonSuppNetworkInfo;
  Setup() {
    identity->user_name = "bench";
    identity->methods.outer.allowed_eap_types = {4};
    info->ieee8021x_enabled = 1;
  }
  ~Setup() {
    info->Release();
    identity->Release();
    context->Release();
  }
  void Start(ybSuppLinkImp& link, Counter& counter) {
    link.SetCallback(&Counter::OnRecord, reinterpret_cast<uintptr_t>(&counter));
    link.Initialize();
    link.SetIdentity(identity);
    link.SetNetworkInfo(info);
    link.PortUp();
  }
};

void BM_SynchronousLink(benchmark::State& state) {
  Setup setup;
  Counter counter;
  auto* link = new ybSuppLinkSynchronous(false);
  setup.Start(*link, counter);
  for (auto _ : state) link->ReceiveEapol(kIdentityRequest, sizeof kIdentityRequest);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  if (counter.sent.load() < static_cast<uint64_t>(state.iterations())) state.SkipWithError("frames went unanswered");
  link->Terminate();
  link->Release();
}
BENCHMARK(BM_SynchronousLink);

void BM_AsynchronousLink(benchmark::State& state) {
  Setup setup;
  Counter counter;
  auto* link = new ybSuppLinkAsynchronous(false);
  setup.Start(*link, counter);
  std::thread loop([link] { link->Thread(); });
  uint64_t wanted = 0;
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) link->ReceiveEapol(kIdentityRequest, sizeof kIdentityRequest);
    wanted += 16;
    while (counter.sent.load(std::memory_order_acquire) < wanted) std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 16);
  link->Terminate();
  loop.join();
  link->Release();
}
BENCHMARK(BM_AsynchronousLink)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
