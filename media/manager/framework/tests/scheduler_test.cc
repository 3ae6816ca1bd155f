// Scheduler: coalesced message bits, the 32-task limit and id reuse, events that are not waited
// for and waits consumed by delivery, the order of messages, deferred calls and priorities, the
// full deferred ring, purged channels, and a loop on its own thread stopped from another.
#include "media/manager/framework/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/manager/framework/codes.h"
#include "platform/kernel/kernel.h"

namespace {

// Each test gets a fresh scheduler, creates tasks or channels whose callbacks append short strings
// to a shared trace, posts work, and then compares the trace with the order it expects. In all but
// the last test MFW_SchedulerRunPending does the delivering on the test's own thread, so the order
// is exact and needs no locking. The last test instead gives the same scheduler to a thread
// running MFW_MainThread and checks atomics rather than the trace.
class SchedulerTest : public ::testing::Test {
 public:
  // Public because a lambda inside a TEST_F body reaches it through a SchedulerTest pointer, which
  // protected access from the derived test class would not allow.
  std::vector<std::string> trace_;

 protected:
  void SetUp() override { ASSERT_EQ(MFW_SchedulerCreate(&s_), 0); }
  void TearDown() override { MFW_SchedulerDestroy(s_); }

  // Passed by address as a task's context, so a probe must outlive the deliveries to its task.
  struct Probe {
    SchedulerTest* test;
    std::string name;
  };

  // The uint8_t is promoted to int, so the bits are printed as a decimal sum: 1 and 2 delivered
  // together give "a:m3".
  static void OnMessage(void* context, uint8_t bits) {
    auto* probe = static_cast<Probe*>(context);
    probe->test->trace_.push_back(probe->name + ":m" + std::to_string(bits));
  }
  static void OnEvent(void* context, uint8_t events) {
    auto* probe = static_cast<Probe*>(context);
    probe->test->trace_.push_back(probe->name + ":e" + std::to_string(events));
  }
  static void OnDeferred(void* context, uintptr_t* payload, MFW_Channel*) {
    auto* test = static_cast<SchedulerTest*>(context);
    test->trace_.push_back("d" + std::to_string(payload[0]));
  }

  // EXPECT is used since ASSERT needs a function returning void; after a failed creation the test
  // carries on with whatever pointer is returned.
  MFW_Task* NewTask(Probe* probe, uint8_t priority = 4) {
    MFW_Task* task = nullptr;
    EXPECT_EQ(MFW_TaskCreate(&task, priority, OnEvent, OnMessage, probe), 0);
    return task;
  }

  MFW_Scheduler* s_ = nullptr;
  MFW_Channel channel_{nullptr, OnDeferred, this};
};

TEST_F(SchedulerTest, MessageBitsCoalesce) {
  Probe probe{this, "a"};
  MFW_Task* task = NewTask(&probe);
  EXPECT_EQ(MFW_TaskPostMessage(task, 1), 0);
  // The result 1 tells that the task was already queued; the bit is merged into the waiting
  // message, and the run below counts one delivery.
  EXPECT_EQ(MFW_TaskPostMessage(task, 2), 1);
  EXPECT_EQ(MFW_TaskPostMessage(task, 0), -1);
  EXPECT_EQ(MFW_SchedulerRunPending(s_), 1);
  EXPECT_EQ(trace_, (std::vector<std::string>{"a:m3"}));
  EXPECT_EQ(MFW_TaskPostMessage(task, 4), 0) << "queued again once delivered";
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(trace_.back(), "a:m4");
}

TEST_F(SchedulerTest, ThirtyThirdTaskFailsAndDeletedIdComesBackFirst) {
  std::vector<MFW_Task*> tasks;
  for (int i = 0; i < 32; ++i) {
    MFW_Task* task = nullptr;
    ASSERT_EQ(MFW_TaskCreate(&task, 4, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(task->id, i + 1);
    tasks.push_back(task);
  }
  MFW_Task* extra = nullptr;
  EXPECT_EQ(MFW_TaskCreate(&extra, 4, nullptr, nullptr, nullptr), -1);
  // Ids start at 1, so index 9 holds id 10, the one the next creation must hand out.
  ASSERT_EQ(MFW_TaskDelete(tasks[9]), 0);
  ASSERT_EQ(MFW_TaskCreate(&extra, 4, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(extra->id, 10);
  EXPECT_EQ(MFW_TaskCreate(&extra, 4, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(MFW_TaskDelete(nullptr), -9);
  EXPECT_EQ(MFW_TaskCreate(nullptr, 4, nullptr, nullptr, nullptr), -9);
}

TEST_F(SchedulerTest, EventNotWaitedForAndWaitConsumedByDelivery) {
  Probe probe{this, "a"};
  MFW_Task* task = NewTask(&probe);
  MFW_EventHandle event2 = nullptr;
  ASSERT_EQ(MFW_TaskGetEvent(task, 4, &event2), 0);
  MFW_EventHandle bad = nullptr;
  // A handle stands for exactly one bit: 6 is 4 | 2 and 0 has none, so both are refused.
  EXPECT_EQ(MFW_TaskGetEvent(task, 6, &bad), -1);
  EXPECT_EQ(MFW_TaskGetEvent(task, 0, &bad), -1);

  EXPECT_EQ(MFW_EventSignal(event2), -7);
  EXPECT_EQ(MFW_SchedulerRunPending(s_), 0) << "nothing queued";

  // Waits for two bits but only 4 is signalled. Delivery uses up the wait for 4 and leaves the one
  // for 1, which is why event0 can be signalled further down without another wait.
  MFW_TaskWaitEvents(task, 4 | 1);
  EXPECT_EQ(MFW_EventSignal(event2), 0);
  EXPECT_EQ(MFW_EventSignal(event2), 0) << "already signalled: only the bit";
  EXPECT_EQ(MFW_SchedulerRunPending(s_), 1);
  EXPECT_EQ(trace_, (std::vector<std::string>{"a:e4"}));
  EXPECT_EQ(MFW_EventSignal(event2), -7) << "the wait was consumed";

  MFW_EventHandle event0 = nullptr;
  MFW_TaskGetEvent(task, 1, &event0);
  EXPECT_EQ(MFW_EventSignal(event0), 0) << "bit 0 is still waited for";
  MFW_TaskWaitEvents(task, 4);
  EXPECT_EQ(MFW_EventSignalStatus(event2, 1), 0);
  MFW_SchedulerRunPending(s_);
  // Both signals arrive in one call, 1 | 4 = 5, so the later wait for 4 did not drop the pending
  // bit 0.
  EXPECT_EQ(trace_.back(), "a:e5");
  EXPECT_EQ(MFW_EventStatus(event2), 1);
  EXPECT_EQ(MFW_EventSignal(nullptr), -9);
}

TEST_F(SchedulerTest, MessagesThenOneDeferredCallThenEventsByPriority) {
  Probe low{this, "low"}, high{this, "high"}, messenger{this, "msg"};
  MFW_Task* t_low = NewTask(&low, 4);
  MFW_Task* t_high = NewTask(&high, 0);
  MFW_Task* t_msg = NewTask(&messenger, 4);
  MFW_EventHandle e_low = nullptr, e_high = nullptr;
  MFW_TaskGetEvent(t_low, 1, &e_low);
  MFW_TaskGetEvent(t_high, 1, &e_high);
  MFW_TaskWaitEvents(t_low, 1);
  MFW_TaskWaitEvents(t_high, 1);
  // The low task is signalled first, so order of signalling alone would put it ahead; priority 0
  // must still be served before 4.
  ASSERT_EQ(MFW_EventSignal(e_low), 0);
  ASSERT_EQ(MFW_EventSignal(e_high), 0);
  MFW_Deferred call{&channel_, {1}};
  ASSERT_EQ(MFW_PostDeferred(s_, &call), 0);
  // Reusing the record is fine because a post keeps its own copy: the trace shows d1 as well as
  // d2.
  call.payload[0] = 2;
  ASSERT_EQ(MFW_PostDeferred(s_, &call), 0);
  MFW_TaskPostMessage(t_msg, 1);

  // One message, two deferred calls and two events make 5; the message was posted last and is
  // served first.
  EXPECT_EQ(MFW_SchedulerRunPending(s_), 5);
  EXPECT_EQ(trace_, (std::vector<std::string>{"msg:m1", "d1", "d2", "high:e1", "low:e1"}));
}

TEST_F(SchedulerTest, OneDeferredCallBetweenEventTurns) {
  // A handler that posts a message makes the loop serve it before the next deferred call.
  struct Chain {
    SchedulerTest* test;
    MFW_Task* task;
  };
  static Chain chain;
  // Assigned separately because a static is initialised only once, and a repeated run has a new
  // fixture.
  chain = {this, nullptr};
  // Without captures the lambda converts to the plain function pointer a channel takes; its state
  // comes through the context.
  auto on_deferred = [](void* context, uintptr_t* payload, MFW_Channel*) {
    auto* c = static_cast<Chain*>(context);
    c->test->trace_.push_back("d" + std::to_string(payload[0]));
    if (payload[0] == 1) MFW_TaskPostMessage(c->task, 1);
  };
  Probe probe{this, "t"};
  chain.task = NewTask(&probe);
  MFW_Channel channel{nullptr, on_deferred, &chain};
  MFW_Deferred call{&channel, {1}};
  MFW_PostDeferred(s_, &call);
  call.payload[0] = 2;
  MFW_PostDeferred(s_, &call);
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(trace_, (std::vector<std::string>{"d1", "t:m1", "d2"}));
}

TEST_F(SchedulerTest, FullDeferredRingRefusesThePost) {
  MFW_Deferred call{&channel_, {}};
  for (int i = 0; i < 256; ++i) {
    call.payload[0] = static_cast<uintptr_t>(i);
    ASSERT_EQ(MFW_PostDeferred(s_, &call), 0) << i;
  }
  // The refused 999 stays in the record and is what the later successful post delivers as d999.
  call.payload[0] = 999;
  EXPECT_EQ(MFW_PostDeferred(s_, &call), -9);
  EXPECT_EQ(MFW_SchedulerRunPending(s_), 256);
  EXPECT_EQ(trace_.front(), "d0");
  EXPECT_EQ(trace_.back(), "d255");
  EXPECT_EQ(MFW_PostDeferred(s_, &call), 0) << "room again, the indices wrapped";
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(trace_.back(), "d999");
  EXPECT_EQ(MFW_PostDeferred(s_, nullptr), -9);
}

TEST_F(SchedulerTest, PurgedChannelIsSkipped) {
  MFW_Channel other{nullptr, OnDeferred, this};
  MFW_Deferred a{&channel_, {1}}, b{&other, {2}}, c{&channel_, {3}};
  MFW_PostDeferred(s_, &a);
  MFW_PostDeferred(s_, &b);
  MFW_PostDeferred(s_, &c);
  // The entry for the other channel sits between the two purged ones and must survive.
  ASSERT_EQ(MFW_PurgeDeferred(s_, &channel_), 0);
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(trace_, (std::vector<std::string>{"d2"}));
}

TEST_F(SchedulerTest, DeletedTaskLeavesTheQueues) {
  Probe a{this, "a"}, b{this, "b"};
  MFW_Task* ta = NewTask(&a);
  MFW_Task* tb = NewTask(&b);
  MFW_TaskPostMessage(ta, 1);
  MFW_TaskPostMessage(tb, 1);
  MFW_EventHandle ea = nullptr;
  // Queues the task a second way, by event as well as by message, so deletion has to clear both.
  MFW_TaskGetEvent(ta, 2, &ea);
  MFW_TaskWaitEvents(ta, 2);
  MFW_EventSignal(ea);
  MFW_TaskDelete(ta);
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(trace_, (std::vector<std::string>{"b:m1"}));
  EXPECT_EQ(MFW_TaskPostMessage(tb, 1), 0) << "the list is consistent after the unlink";
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(trace_.size(), 2u);
}

TEST_F(SchedulerTest, AttachRefusesForeignRecords) {
  MFW_Task stray{};
  // Ids handed out run from 1 to 32, so 40 lies outside the range.
  stray.id = 40;
  EXPECT_EQ(MFW_TaskAttach(s_, &stray), -1);
  Probe p{this, "p"};
  MFW_Task* task = NewTask(&p);
  EXPECT_EQ(MFW_TaskDetach(s_, task), 0);
  EXPECT_EQ(MFW_TaskPostMessage(task, 1), -9) << "detached";
  EXPECT_EQ(MFW_TaskAttach(s_, task), 0);
  EXPECT_EQ(MFW_TaskPostMessage(task, 1), 0);
}

TEST_F(SchedulerTest, LoopOnItsThreadServesPostersAndStopWaitsForIt) {
  struct Shared {
    std::atomic<int> calls{0};
    std::atomic<bool> in_call{false};
    std::atomic<bool> release{false};
  } shared;
  auto on_deferred = [](void* context, uintptr_t* payload, MFW_Channel*) {
    auto* sh = static_cast<Shared*>(context);
    // Payload 1 holds the loop inside a handler until the test sets release; payload 0 only
    // counts.
    if (payload[0] == 1) {
      sh->in_call = true;
      while (!sh->release) std::this_thread::yield();
    }
    ++sh->calls;
  };
  MFW_Channel channel{nullptr, on_deferred, &shared};
  MFW_Scheduler* scheduler = s_;
  // The thread is given the address of the local pointer, which therefore has to stay in scope
  // until the thread has ended.
  HANDLE thread = CreateThread(nullptr, 0, MFW_MainThread, &scheduler, 0, nullptr);
  ASSERT_NE(thread, nullptr);

  std::vector<std::thread> posters;
  for (int p = 0; p < 4; ++p) {
    posters.emplace_back([&] {
      MFW_Deferred call{&channel, {0}};
      // The four posters make 400 posts against a ring of 256, so -9 can mean a full ring here and
      // the post is retried.
      for (int i = 0; i < 100; ++i) {
        while (MFW_PostDeferred(scheduler, &call) == -9) std::this_thread::yield();
      }
    });
  }
  for (auto& t : posters) t.join();
  while (shared.calls < 400) std::this_thread::yield();

  MFW_Deferred blocking{&channel, {1}};
  ASSERT_EQ(MFW_PostDeferred(scheduler, &blocking), 0);
  while (!shared.in_call) std::this_thread::yield();
  std::atomic<bool> stopped{false};
  // Stop blocks while the handler is held, so it needs a thread of its own.
  std::thread stopper([&] {
    EXPECT_EQ(MFW_SchedulerStop(scheduler), 0);
    stopped = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(stopped) << "Stop waits for the loop to leave";
  // Must come before the join: Stop waits for the handler, and the handler waits for this flag.
  shared.release = true;
  stopper.join();
  EXPECT_EQ(shared.calls, 401);
  // The loop has to be gone before the locals it uses leave scope and TearDown destroys the
  // scheduler.
  EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
  CloseHandle(thread);
}

}  // namespace
