// Command queue: priority classes keep arrival order within a class; a full queue blocks until
// a slot frees or the queue is cancelled.
#include "command.h"

#include <gtest/gtest.h>

#include <thread>

namespace ril {
namespace {

CommandPtr Make(const char* text, uint32_t options, uint32_t api = kNoApiId) {
  auto c = std::make_unique<Command>();
  c->text = text;
  c->options = options;
  c->api_id = api;
  return c;
}

// The three commands with an option set arrive third to fifth, yet come out before "a" and "b",
// and in their own order of arrival.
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
  // 0 means the put has not returned, 1 that it succeeded, 2 that it was refused.
  std::atomic<int> state{0};
  std::thread putter([&] {
    auto c = Make("41st", 0);
    state = q.Put(c) == QueueStatus::kOk ? 1 : 2;
  });
  CommandPtr out;
  // The Get may run before or after the putter starts to wait; either way one slot is free and its
  // put succeeds, which brings the size back to kCapacity.
  ASSERT_EQ(q.Get(out, 0), QueueStatus::kOk);
  putter.join();
  EXPECT_EQ(state, 1);
  EXPECT_EQ(q.Size(), CommandQueue::kCapacity);

  std::thread blocked([&] {
    auto c = Make("42nd", 0);
    state = q.Put(c) == QueueStatus::kOk ? 1 : 2;
  });
  // The outcome is the same whether the cancel comes before or during the blocked put. Get then
  // reports the cancel although the queue still holds commands.
  q.Cancel();
  blocked.join();
  EXPECT_EQ(state, 2);
  EXPECT_EQ(q.Get(out, 0), QueueStatus::kCancelled);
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
  // With nothing queued, a cancelled queue answers kCancelled, not kTimeout.
  EXPECT_EQ(q.Get(r, 1000), QueueStatus::kCancelled);
}

}  // namespace
}  // namespace ril
