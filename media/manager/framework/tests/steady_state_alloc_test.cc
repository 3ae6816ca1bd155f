// A running graph allocates nothing per frame. A container runs a source whose output port is
// an inter-component queue filled from a pool, and a sink task that pulls each frame with its
// wait event, passes it through the jitter buffer, stamps the media clock and gives it back;
// another thread posts a deferred call per frame. After a warm-up, a thousand frames must make
// no call of operator new nor of the C allocator (every object of this binary is linked with
// malloc, calloc and realloc wrapped).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "media/manager/framework/component.h"
#include "media/manager/framework/config.h"
#include "media/manager/framework/jitter.h"
#include "media/manager/framework/pool.h"
#include "media/manager/framework/queue.h"
#include "media/manager/framework/scheduler.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
void Count() {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
void* __wrap_malloc(size_t size) {
  Count();
  return __real_malloc(size);
}
void* __wrap_calloc(size_t count, size_t size) {
  Count();
  return __real_calloc(count, size);
}
void* __wrap_realloc(void* block, size_t size) {
  Count();
  return __real_realloc(block, size);
}
}

void* operator new(size_t size) {
  Count();
  if (void* p = __real_malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  Count();
  return __real_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete[](void* p, size_t) noexcept { ::operator delete(p); }

namespace {

struct Graph {
  MFW_Scheduler* scheduler = nullptr;
  MFW_Component* container = nullptr;
  MFW_Pool* pool = nullptr;
  MFW_Queue* queue = nullptr;
  MFW_JitterBuffer* jitter = nullptr;
  MFW_Task* sink = nullptr;
  MFW_EventHandle sink_event = nullptr;
  void* arrived = nullptr;
  uint32_t frame = 0;
  long consumed = 0;
};

void SinkEvent(void* context, uint8_t) {
  auto* g = static_cast<Graph*>(context);
  auto* b = static_cast<MFW_MediaBuffer*>(g->arrived);
  g->arrived = nullptr;
  b->flags = kMfwBufferPacket;
  b->order = g->frame;
  MFW_JitterInsert(g->jitter, 0, b, g->frame * 40);
  MFW_MediaBuffer* out = nullptr;
  while (MFW_JitterPop(g->jitter, 0, &out, g->frame * 40 + 200) == 0) {
    for (MFW_MediaBuffer* p = out; p;) {
      MFW_MediaBuffer* next = p->link;
      MFW_PoolRelease(p);
      p = next;
    }
  }
  int32_t media_time = 0;
  MFW_ComponentClockGetTime(g->container, &media_time);
  ++g->consumed;
  MFW_TaskWaitEvents(g->sink, 1);
  MFW_QueueGet(g->queue, &g->arrived, g->sink_event);
}

void Produce(Graph& g) {
  void* block = nullptr;
  if (MFW_PoolAlloc(g.pool, &block, nullptr) != 0) return;
  ++g.frame;
  MFW_QueuePut(g.queue, &block, nullptr);
}

TEST(SteadyStateTest, RunningGraphAllocatesNothingPerFrame) {
  Graph g;
  static MFW_Config config{};
  static int table = 0;
  ASSERT_EQ(MFW_SchedulerCreate(&g.scheduler), 0);
  ASSERT_EQ(MFW_ComponentCreate(&g.container, nullptr, g.scheduler, reinterpret_cast<MFW_ServiceTable*>(&table), &config), 0);
  ASSERT_EQ(MFW_PoolCreate(&g.pool, 32, sizeof(MFW_MediaBuffer) + 1400, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(MFW_PoolFormat(g.pool), 0);
  ASSERT_EQ(MFW_QueueCreate(&g.queue, 16, sizeof(void*), nullptr), 0);
  ASSERT_EQ(MFW_JitterCreate(&g.jitter, 1, 20, 1000, 100, 1000), 0);
  ASSERT_EQ(MFW_TaskCreateOn(g.scheduler, &g.sink, 2, SinkEvent, nullptr, &g), 0);
  MFW_TaskGetEvent(g.sink, 1, &g.sink_event);
  MFW_TaskWaitEvents(g.sink, 1);
  MFW_Record run{};
  run.code = kMfwRun;
  run.word[1] = 1;
  ASSERT_EQ(MFW_StateCommandToComponent(g.container, &run), 0);
  MFW_SchedulerRunPending(g.scheduler);
  ASSERT_EQ(g.container->state, kMfwRunning);
  ASSERT_EQ(MFW_QueueGet(g.queue, &g.arrived, g.sink_event), 4);

  static std::atomic<long> deferred;
  MFW_Channel channel{nullptr, [](void*, uintptr_t*, MFW_Channel*) { ++deferred; }, nullptr};
  auto run_frames = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      Produce(g);
      std::thread([&] {
        MFW_Deferred call{&channel, {1}};
        MFW_PostDeferred(g.scheduler, &call);
      }).join();
      MFW_SchedulerRunPending(g.scheduler);
    }
  };
  run_frames(100);
  g_counting = true;
  int* volatile object = new int(1);
  delete object;
  void* volatile probe = std::calloc(1, 8);
  g_counting = false;
  std::free(probe);
  ASSERT_EQ(g_allocations.load(), 2) << "the counters see operator new and the C allocator";
  g_allocations = 0;
  // The poster thread is made before counting starts; only the framework's work is counted.
  std::atomic<int> to_post{0};
  std::atomic<bool> done{false};
  std::thread poster([&] {
    MFW_Deferred call{&channel, {1}};
    while (!done) {
      if (to_post > 0 && MFW_PostDeferred(g.scheduler, &call) == 0) --to_post;
      std::this_thread::yield();
    }
  });
  const long consumed_before = g.consumed;
  const long deferred_before = deferred;
  g_counting = true;
  for (int i = 0; i < 1000; ++i) {
    Produce(g);
    ++to_post;
    while (to_post > 0) std::this_thread::yield();
    MFW_SchedulerRunPending(g.scheduler);
  }
  g_counting = false;
  done = true;
  poster.join();
  MFW_SchedulerRunPending(g.scheduler);
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(g.consumed - consumed_before, 1000);
  EXPECT_GE(deferred - deferred_before, 1000);

  MFW_JitterDestroy(g.jitter);
  if (g.arrived) MFW_PoolRelease(g.arrived);
  MFW_QueueDelete(g.queue);
  MFW_TaskDelete(g.sink);
  MFW_ComponentDestroy(g.container);
  MFW_PoolDestroy(g.pool);
  MFW_SchedulerDestroy(g.scheduler);
}

}  // namespace
