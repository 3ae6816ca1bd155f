// Command queue: priority classes keep arrival order within a class; a full queue blocks until
// a slot frees or the queue is cancelled; the start-up wait for an urgent head ends on the head,
// the stop condition or a cancel, whenever those came.
#include "radio/ril/core/command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace ril {
namespace {

CommandPtr Make(const char* text, uint32_t options, uint32_t api = kNoApiId) {
  auto c = std::make_unique<Command>();
  c->text = text;
  c->options = options;
  c->api_id = api;
  return c;
}

TEST(CommandQueue, PriorityThenArrival) {
  CommandQueue q;
  CommandPtr cmds[] = {Make("a", 0), Make("b", 0), Make("urgent", kOptUrgent), Make("dial", kOptDataCall),
                       Make("bearer", kOptUrgent, 48), Make("c", 0)};
  for (auto& c : cmds) ASSERT_EQ(q.Put(c), QueueStatus::kOk);
  std::vector<std::string> order;
  CommandPtr out;
  while (!q.Empty()) {
    ASSERT_EQ(q.Get(out, 0), QueueStatus::kOk);
    order.push_back(out->text);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"urgent", "dial", "bearer", "a", "b", "c"}));
}

TEST(CommandQueue, FullQueueBlocksUntilGetAndCancelFails) {
  CommandQueue q;
  for (size_t i = 0; i < CommandQueue::kCapacity; ++i) {
    auto c = Make("x", 0);
    ASSERT_EQ(q.Put(c), QueueStatus::kOk);
  }
  std::atomic<int> state{0};
  std::thread putter([&] {
    auto c = Make("41st", 0);
    state = q.Put(c) == QueueStatus::kOk ? 1 : 2;
  });
  CommandPtr out;
  ASSERT_EQ(q.Get(out, 0), QueueStatus::kOk);
  putter.join();
  EXPECT_EQ(state, 1);
  EXPECT_EQ(q.Size(), CommandQueue::kCapacity);

  std::thread blocked([&] {
    auto c = Make("42nd", 0);
    state = q.Put(c) == QueueStatus::kOk ? 1 : 2;
  });
  q.Cancel();
  blocked.join();
  EXPECT_EQ(state, 2);
  EXPECT_EQ(q.Get(out, 0), QueueStatus::kCancelled);
}

// The command thread's start-up: the whole chain may be queued after the thread last looked
// at the queue and before it sleeps. Commands queued before the wait begins must end it.
TEST(CommandQueue, WaitForHeadSeesCommandsQueuedBeforeTheWait) {
  CommandQueue q;
  for (int i = 0; i < 17; ++i) {
    auto c = Make("chain", kOptUrgent);
    ASSERT_EQ(q.Put(c), QueueStatus::kOk);
  }
  auto waited = std::async(std::launch::async, [&] { q.WaitForHead(kOptUrgent, [] { return false; }); });
  const bool ended = waited.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  q.Cancel();  // frees a wait that missed the queued head, so that the failure is reported
  EXPECT_TRUE(ended);
}

// A waiter behind a non-urgent head sleeps through non-urgent arrivals and wakes on what may end
// its wait: an urgent command (it goes to the head), the stop condition with a Wake, a cancel.
TEST(CommandQueue, WaitForHeadEndsOnUrgentHeadStopOrCancel) {
  enum class End { kUrgentPut, kStopAndWake, kCancel };
  for (End end : {End::kUrgentPut, End::kStopAndWake, End::kCancel}) {
    SCOPED_TRACE(static_cast<int>(end));
    CommandQueue q;
    auto first = Make("later", 0);
    ASSERT_EQ(q.Put(first), QueueStatus::kOk);
    std::atomic<bool> stop{false};
    std::atomic<bool> returned{false};
    std::atomic<DWORD> tid{0};
    std::thread waiter([&] {
      tid = GetCurrentThreadId();
      q.WaitForHead(kOptUrgent, [&] { return stop.load(); });
      returned = true;
    });
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid));
    auto plain = Make("also later", 0);
    ASSERT_EQ(q.Put(plain), QueueStatus::kOk);
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid));
    EXPECT_FALSE(returned.load());
    switch (end) {
      case End::kUrgentPut: {
        auto urgent = Make("urgent", kOptUrgent);
        ASSERT_EQ(q.Put(urgent), QueueStatus::kOk);
        break;
      }
      case End::kStopAndWake:
        stop = true;
        q.Wake();
        break;
      case End::kCancel:
        q.Cancel();
        break;
    }
    waiter.join();
    EXPECT_TRUE(returned.load());
  }
}

TEST(ResponseQueue, TimeoutAndCancel) {
  ResponseQueue q;
  Response r;
  EXPECT_EQ(q.Get(r, 0), QueueStatus::kTimeout);
  Response put;
  put.code = kResultOk;
  ASSERT_EQ(q.Put(std::move(put)), QueueStatus::kOk);
  ASSERT_EQ(q.Get(r, 0), QueueStatus::kOk);
  EXPECT_EQ(r.code, kResultOk);
  q.Cancel();
  EXPECT_EQ(q.Get(r, 1000), QueueStatus::kCancelled);
}

// The response wait's time-out is on the host clock: a manual clock that stands still keeps a
// command waiting however long its answer takes in real time, and advancing it ends the wait.
TEST(ResponseQueue, TimeoutRunsOnTheHostClock) {
  platform::ManualClock clock;
  ResponseQueue q;
  std::atomic<int> status{-1};
  std::atomic<DWORD> tid{0};
  auto waiting = [&] {
    while (tid.load() == 0) std::this_thread::yield();
    ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid.exchange(0)));
  };
  std::thread waiter([&] {
    Response r;
    tid = GetCurrentThreadId();
    status = static_cast<int>(q.Get(r, 30000));
  });
  waiting();
  clock.Advance(29999);
  std::this_thread::sleep_for(4 * platform::kManualClockSlice);
  EXPECT_EQ(status.load(), -1);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(status.load(), static_cast<int>(QueueStatus::kTimeout));

  CommandQueue commands;
  std::thread getter([&] {
    CommandPtr out;
    tid = GetCurrentThreadId();
    status = static_cast<int>(commands.Get(out, 1000));
  });
  waiting();
  clock.Advance(1000);
  getter.join();
  EXPECT_EQ(status.load(), static_cast<int>(QueueStatus::kTimeout));
}

}  // namespace
}  // namespace ril
