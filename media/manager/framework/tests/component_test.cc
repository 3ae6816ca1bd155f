// Container: the step sequences of every command from every state with their notification
// order and completion, a child error during a step, busy and bad commands, child-list limits,
// end-of-stream counting, custom commands and the pool, connection order; the media clock's
// running time, stop and start, and its adjustments on the manual clock.
#include "media/manager/framework/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/config.h"
#include "platform/kernel/clock.h"

namespace {

// notes holds what the children received as "name:code", callbacks what the container told its
// client as "event,a,b". Both keep arrival order, which is what the tests compare.
struct Log {
  std::vector<std::string> notes;
  std::vector<std::string> callbacks;
};

// object comes first so that ChildCustom can cast the MFW_Object pointer back to the whole child.
struct FakeChild {
  MFW_Object object;
  std::string name;
  Log* log;
  int ack_error = 0;  // acknowledged once, then 0
  int custom_result = 0;
  std::vector<uint16_t> custom_codes;
};

void ChildMessage(void* context, uint8_t) {
  auto* child = static_cast<FakeChild*>(context);
  MFW_Record* n = MFW_ObjectTakeMessage(&child->object);
  child->log->notes.push_back(child->name + ":" + std::to_string(n->code));
  MFW_PoolRelease(n);
  // The error is cleared before the acknowledgement, so just one step fails. The flush and stop
  // steps that follow a failed pause are then acknowledged with 0.
  const int error = child->ack_error;
  child->ack_error = 0;
  MFW_ComponentAck(child->object.owner, error);
}

int ChildCustom(MFW_Object* self, MFW_Record* record) {
  auto* child = reinterpret_cast<FakeChild*>(self);
  child->custom_codes.push_back(record->code);
  // The record belongs to the child only when it returns 0. On an error it is left alone, and the
  // sender has to return it to the pool.
  if (child->custom_result == 0) MFW_PoolRelease(record);
  return child->custom_result;
}

void GraphCallback(void* context, int event, uintptr_t a, uintptr_t b) {
  // A finished seek to 5000 reads "2,3,5000": event 2, the command code 3, then the position.
  static_cast<Log*>(context)->callbacks.push_back(std::to_string(event) + "," + std::to_string(a) +
                                                  "," + std::to_string(b));
}

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MFW_SchedulerCreate(&s_), 0);
    // The address of a plain int passes as the service table. The fake children open no service,
    // so they never look into it.
    ASSERT_EQ(MFW_ComponentCreate(&c_, nullptr, s_, reinterpret_cast<MFW_ServiceTable*>(&table_), &config_), 0);
    MFW_ComponentSetCallback(c_, GraphCallback, &log_);
    source_ = AddChild("src", kMfwSource);
    sink_ = AddChild("sink", kMfwSink);
  }
  void TearDown() override {
    // The container goes first, while the children it lists still exist. The fixture owns the
    // children and deletes them next, and the scheduler goes last because their tasks were created
    // on it.
    MFW_ComponentDestroy(c_);
    for (auto* child : children_) {
      MFW_TaskDelete(child->object.task);
      delete child;
    }
    MFW_SchedulerDestroy(s_);
  }
  FakeChild* AddChild(const char* name, uint32_t kind) {
    auto* child = new FakeChild{};
    MFW_ObjectInit(&child->object, c_, kind);
    child->name = name;
    child->log = &log_;
    // Set after MFW_ObjectInit, so that the initialisation cannot overwrite the handler.
    child->object.ops.custom_command = ChildCustom;
    MFW_TaskCreateOn(s_, &child->object.task, 4, nullptr, ChildMessage, child);
    EXPECT_EQ(MFW_ComponentAddChild(c_, &child->object), 0);
    children_.push_back(child);
    return child;
  }
  int Command(uint16_t code, uint32_t run = 0, uint32_t position = 0) {
    MFW_Record r{};
    r.code = code;
    r.word[1] = run;
    r.word[2] = position;
    // The result only says whether the command was accepted. Running the pending tasks then
    // carries it through its steps, so on return the notes and the completion are already in the
    // log.
    const int result = MFW_StateCommandToComponent(c_, &r);
    MFW_SchedulerRunPending(s_);
    return result;
  }
  void Reset() {
    log_.notes.clear();
    log_.callbacks.clear();
  }

  // Declared first, so the manual clock exists before SetUp creates the container and is destroyed
  // after everything else in the fixture.
  platform::ManualClock clock_;
  MFW_Scheduler* s_ = nullptr;
  MFW_Component* c_ = nullptr;
  MFW_Config config_{};
  int table_ = 0;
  Log log_;
  FakeChild* source_ = nullptr;
  FakeChild* sink_ = nullptr;
  std::vector<FakeChild*> children_;
};

using Notes = std::vector<std::string>;

// Each row starts from a fresh container, brings it to a state with the setup commands, then
// checks one command. Pause and run steps reach the sink before the source; flush and stop steps
// reach the source first.
TEST_F(ContainerTest, StepSequences) {
  struct Row {
    const char* legend;
    std::vector<uint16_t> setup;  // commands with run parameter 1
    uint16_t code;
    uint32_t run, position;
    Notes notes;
    std::string completion;
    uint32_t state;
  };
  // The two rows that run from paused differ only in the earlier run. With a run at 1 behind it, a
  // new run at 1 needs just the run step. Setup also sends 1 with a lone pause, yet that row takes
  // the long path, so a pause does not set the speed.
  const Row rows[] = {
      {"stopped, run: pause step, then run step", {}, kMfwRun, 1, 0,
       {"sink:2", "src:2", "sink:1", "src:1"}, "2,1,0", kMfwRunning},
      {"running, stop: flush step, then stop step", {kMfwRun}, kMfwStop, 0, 0,
       {"src:6", "sink:6", "src:0", "sink:0"}, "2,0,0", kMfwStopped},
      {"paused, seek 5000: flush step, then pause step", {kMfwPause}, kMfwSeek, 0, 5000,
       {"src:6", "sink:6", "sink:2", "src:2"}, "2,3,5000", kMfwPaused},
      {"running, run with the same run parameter: at once", {kMfwRun}, kMfwRun, 1, 0, {}, "2,1,0",
       kMfwRunning},
      {"running, pause: pause step", {kMfwRun}, kMfwPause, 0, 0, {"sink:2", "src:2"}, "2,2,0", kMfwPaused},
      {"stopped, stop: at once", {}, kMfwStop, 0, 0, {}, "2,0,0", kMfwStopped},
      {"stopped, pause: pause step", {}, kMfwPause, 0, 0, {"sink:2", "src:2"}, "2,2,0", kMfwPaused},
      {"paused after a run, run at the same speed: run step", {kMfwRun, kMfwPause}, kMfwRun, 1, 0,
       {"sink:1", "src:1"}, "2,1,0", kMfwRunning},
      {"paused, run at another speed: from the running row, flush, pause, run", {kMfwPause},
       kMfwRun, 1, 0, {"src:6", "sink:6", "sink:2", "src:2", "sink:1", "src:1"}, "2,1,0",
       kMfwRunning},
      {"running, seek 300: flush, pause, run", {kMfwRun}, kMfwSeek, 0, 300,
       {"src:6", "sink:6", "sink:2", "src:2", "sink:1", "src:1"}, "2,3,300", kMfwRunning},
      {"stopped, code 4: at once", {}, kMfwNoOp, 0, 0, {}, "2,4,0", kMfwStopped},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    TearDown();
    // TearDown has deleted these children but left their pointers in the list. Without the clear,
    // the next TearDown would delete them a second time.
    children_.clear();
    SetUp();
    for (uint16_t code : row.setup) {
      ASSERT_EQ(Command(code, 1), 0);
    }
    // Drops what the setup commands logged, so that the comparison covers the tested command
    // alone.
    Reset();
    ASSERT_EQ(Command(row.code, row.run, row.position), 0);
    EXPECT_EQ(log_.notes, row.notes);
    // However many steps a command takes, the client hears of it once, after the last step.
    EXPECT_EQ(log_.callbacks, (Notes{row.completion}));
    EXPECT_EQ(c_->state, row.state);
    EXPECT_EQ(c_->current, nullptr);
    EXPECT_EQ(c_->clock->running, row.state == kMfwRunning ? 1u : 0u);
    // A step or command that kept a record of its own would bring the count down to 126.
    EXPECT_EQ(MFW_PoolFreeCount(c_->pool), 127) << "only the notification record is out";
  }
}

TEST_F(ContainerTest, SeekSetsTheClockAndRunStartsIt) {
  ASSERT_EQ(Command(kMfwPause), 0);
  // The seek moves the clock while it is stopped, so it reads exactly 5000. The later run starts
  // it, and 250 ms on it reads 5250.
  ASSERT_EQ(Command(kMfwSeek, 0, 5000), 0);
  int32_t t = 0;
  MFW_ComponentClockGetTime(c_, &t);
  EXPECT_EQ(t, 5000);
  ASSERT_EQ(Command(kMfwRun, 1, 5000), 0) << "a run carries its own position";
  clock_.Advance(250);
  MFW_ComponentClockGetTime(c_, &t);
  EXPECT_EQ(t, 5250);
}

TEST_F(ContainerTest, ChildErrorDuringPauseStepTurnsTheRunIntoAStop) {
  sink_->ack_error = -5;
  ASSERT_EQ(Command(kMfwRun, 1), 0);
  // The source still gets its pause notification although the sink fails that step. The run step
  // is then dropped, and flush and stop take its place.
  EXPECT_EQ(log_.notes, (Notes{"sink:2", "src:2", "src:6", "sink:6", "src:0", "sink:0"}));
  // Event 3 replaces the usual completion event 2, and the child's -5 does not appear in its
  // arguments.
  EXPECT_EQ(log_.callbacks, (Notes{"3,0,0"}));
  EXPECT_EQ(c_->state, kMfwStopped);
}

TEST_F(ContainerTest, BusyAndBadCommands) {
  MFW_Record r{};
  r.code = 5;
  EXPECT_EQ(MFW_StateCommandToComponent(c_, &r), -9);
  r.code = kMfwRun;
  r.word[1] = 1;
  // Sent directly and not through Command, which would run the scheduler and finish the run before
  // the second command could find it busy.
  ASSERT_EQ(MFW_StateCommandToComponent(c_, &r), 0);
  EXPECT_EQ(MFW_StateCommandToComponent(c_, &r), -8);
  MFW_SchedulerRunPending(s_);
  EXPECT_EQ(MFW_StateCommandToComponent(c_, &r), 0) << "free again after completion";
  MFW_SchedulerRunPending(s_);
}

TEST_F(ContainerTest, DeliveryFailureLeavesTheCommandCurrent) {
  // Any non-null held message makes the sink look occupied, so the pause notification cannot be
  // delivered to it. The container's own notification record serves for this.
  sink_->object.held = sink_->object.owner->notification;  // a message already held
  // The command is still accepted with 0. The failed delivery shows only in that it never
  // completes, which keeps the container busy for the stop below.
  ASSERT_EQ(Command(kMfwPause), 0);
  EXPECT_NE(c_->current, nullptr);
  EXPECT_TRUE(log_.callbacks.empty());
  EXPECT_EQ(Command(kMfwStop), -8);
  // The sink never took this message, so the pointer is cleared before the fixture tears down.
  sink_->object.held = nullptr;
}

TEST_F(ContainerTest, ChildLists) {
  // Counting starts at 1 because SetUp has already added one sink, so the loop fills the list
  // exactly to its limit.
  for (int i = 1; i < kMfwMaxChildren; ++i) AddChild("s", kMfwSink);
  auto* extra = new FakeChild{};
  MFW_ObjectInit(&extra->object, c_, kMfwSink);
  EXPECT_EQ(MFW_ComponentAddChild(c_, &extra->object), -1) << "a 21st sink";
  MFW_ObjectInit(&extra->object, c_, 3);
  EXPECT_EQ(MFW_ComponentAddChild(c_, &extra->object), -1) << "kind 3";
  MFW_ObjectInit(&extra->object, c_, kMfwFilter);
  EXPECT_EQ(MFW_ComponentAddChild(c_, &extra->object), 0);
  // extra is deleted before the container is, so its entry is taken off the filter list first.
  // Otherwise the container would be left with a dangling pointer.
  c_->filter_count = 0;
  delete extra;
}

// With two sinks the first report stays silent and the second produces the single event 0. Other
// events pass straight through, and a time event sets the clock.
TEST_F(ContainerTest, EndOfStreamIsReportedOnceEverySinkReported) {
  FakeChild* sink2 = AddChild("sink2", kMfwSink);
  (void)sink2;
  ASSERT_EQ(MFW_ComponentPrepare(c_), 0);
  EXPECT_EQ(log_.callbacks, (Notes{"1,0,0"}));
  ASSERT_EQ(Command(kMfwRun, 1), 0);
  Reset();
  MFW_ComponentChildEvent(c_, kMfwEventEndOfStream, 0, 0);
  EXPECT_TRUE(log_.callbacks.empty());
  MFW_ComponentChildEvent(c_, kMfwEventEndOfStream, 0, 0);
  EXPECT_EQ(log_.callbacks, (Notes{"0,0,0"}));
  MFW_ComponentChildEvent(c_, 14, static_cast<uintptr_t>(-1), 0);
  EXPECT_EQ(log_.callbacks.back(), "14," + std::to_string(static_cast<uintptr_t>(-1)) + ",0");
  // The last argument becomes the clock time. The container is running, but the manual clock
  // stands still, so the reading is exactly 777.
  EXPECT_EQ(MFW_ComponentChildEvent(c_, kMfwEventTime, 0, 777), 0);
  int32_t t = 0;
  MFW_ComponentClockGetTime(c_, &t);
  EXPECT_EQ(t, 777);
}

TEST_F(ContainerTest, CustomCommandsOwnTheirRecord) {
  MFW_Record r{};
  r.code = 87;
  EXPECT_EQ(MFW_CustomCommandToComponent(&sink_->object, &r), 0);
  sink_->custom_result = -3;
  EXPECT_EQ(MFW_CustomCommandToComponent(&sink_->object, &r), -3);
  EXPECT_EQ(sink_->custom_codes, (std::vector<uint16_t>{87, 87}));
  // The child released the first record. The second came back although the child refused it with
  // -3, so the sender released that one.
  EXPECT_EQ(MFW_PoolFreeCount(c_->pool), 127) << "both records came back";

  // Takes every free record, so that the next custom command finds none to send.
  std::vector<MFW_Record*> taken;
  MFW_Record* record = nullptr;
  while (MFW_ComponentAllocRecord(c_, &record) == 0) taken.push_back(record);
  EXPECT_EQ(MFW_CustomCommandToComponent(&sink_->object, &r), -1) << "empty pool";
  for (auto* t : taken) MFW_PoolRelease(t);
}

TEST_F(ContainerTest, CreateByIdAndArguments) {
  // The factory returns 45 to show that its result is passed on unchanged. The row with id 0 ends
  // the table, which is why id 9 is reported as not found.
  static const MFW_ComponentRow rows[] = {
      {45, 0, [](MFW_Object** out, MFW_Component*) { *out = nullptr; return 45; }},
      {0, 0, nullptr},
  };
  // The container was created with the address of config_, so changing it here is enough for the
  // lookup to see the new rows.
  config_ = {2, 0, 0, rows, nullptr, nullptr};
  MFW_Object* object = nullptr;
  EXPECT_EQ(MFW_ComponentCreateById(&object, 45, c_), 45);
  EXPECT_EQ(MFW_ComponentCreateById(&object, 9, c_), -1);
  EXPECT_EQ(MFW_ComponentCreateById(nullptr, 45, c_), -9);
  MFW_Component* other = nullptr;
  EXPECT_EQ(MFW_ComponentCreate(&other, nullptr, nullptr, nullptr, &config_), -9);
  EXPECT_EQ(MFW_ComponentSetCallback(c_, nullptr, nullptr), -9);
}

struct ConnectLog {
  std::vector<std::string> calls;
  int connect_result = 0;
};
// The handlers below are plain function pointers and cannot capture the local log, so they reach
// it through this pointer.
ConnectLog* g_connect = nullptr;

TEST_F(ContainerTest, ConnectCallsInOrderAndPassesLow16) {
  ConnectLog log;
  g_connect = &log;
  MFW_Port port{};
  MFW_PortInit(&port, &source_->object, 0x202);
  port.ops.set_allocator = [](MFW_Port*, MFW_Pool*, const MFW_Requirement* r) {
    g_connect->calls.push_back("alloc " + std::to_string(r->count) + std::to_string(r->size) +
                               std::to_string(r->alignment));
    return 0;
  };
  sink_->object.ops.connect = [](MFW_Object*, MFW_Port*, uint32_t format) {
    g_connect->calls.push_back("connect " + std::to_string(format));
    return g_connect->connect_result;
  };
  EXPECT_EQ(MFW_ComponentConnect(&sink_->object, &port), 0);
  // 0x202 is 514 in decimal. "101" is three numbers run together: count 1, size 0, alignment 1.
  // The sink is connected before the port gets its allocator.
  EXPECT_EQ(log.calls, (Notes{"connect 514", "alloc 101"}));
  // Only the low 16 bits count, read as a signed number: 0x7FFFFFFE gives 0xFFFE, which is -2.
  log.connect_result = static_cast<int>(0x7FFF0000 | 0xFFFE);
  EXPECT_EQ(MFW_ComponentConnect(&sink_->object, &port), -2);
  EXPECT_EQ(port.ops.destroy(&port), -1);
}

class MediaClockTest : public ::testing::Test {
 protected:
  int32_t Now() {
    int32_t t = 0;
    EXPECT_EQ(MFW_ClockGetTime(&clock_, &t), 0);
    return t;
  }
  platform::ManualClock manual_;
  MFW_Clock clock_;
};

TEST_F(MediaClockTest, RunningStoppedAndSet) {
  EXPECT_EQ(MFW_ClockSetRunning(&clock_, 2), -9);
  MFW_ClockSetTime(&clock_, 1000);
  manual_.Advance(500);
  EXPECT_EQ(Now(), 1000) << "stopped";
  MFW_ClockSetRunning(&clock_, 1);
  manual_.Advance(300);
  EXPECT_EQ(Now(), 1300);
  // Starting a running clock must not restart its measurement, or the 300 ms already counted would
  // be lost.
  EXPECT_EQ(MFW_ClockSetRunning(&clock_, 1), 0) << "same value: nothing";
  EXPECT_EQ(Now(), 1300);
  MFW_ClockSetRunning(&clock_, 0);
  manual_.Advance(300);
  EXPECT_EQ(Now(), 1300);
  // The 300 ms spent stopped are not caught up: the clock goes on from 1300 and reads 1400 after
  // 100 ms.
  MFW_ClockSetRunning(&clock_, 1);
  manual_.Advance(100);
  EXPECT_EQ(Now(), 1400);
  MFW_ClockSetTime(&clock_, 0);
  manual_.Advance(10);
  EXPECT_EQ(Now(), 10);
}

TEST_F(MediaClockTest, Adjustments) {
  MFW_ClockSetRunning(&clock_, 1);
  // A negative adjustment may not exceed its duration: -2001 over 2000 ms would make the clock go
  // backwards.
  EXPECT_EQ(MFW_ClockAdjust(&clock_, -2001, 2000), -9);
  ASSERT_EQ(MFW_ClockAdjust(&clock_, 400, 2000), 0);
  manual_.Advance(1000);
  // An adjustment is spread evenly over its duration, so half of the 2000 ms brings half of the
  // 400.
  EXPECT_EQ(Now(), 1000 + 200);
  // An ignored adjustment still returns 0, so the caller cannot tell it from an accepted one by
  // the result.
  ASSERT_EQ(MFW_ClockAdjust(&clock_, 100, 2000), 0);
  EXPECT_EQ(clock_.adjustment, 400) << "ignored: 200 still unapplied";
  manual_.Advance(1000);
  EXPECT_EQ(Now(), 2000 + 400);
  manual_.Advance(1000);
  EXPECT_EQ(Now(), 3000 + 400) << "folded in once the duration passed";
  EXPECT_EQ(clock_.adjustment, 0);

  ASSERT_EQ(MFW_ClockAdjust(&clock_, 400, 2000), 0);
  manual_.Advance(1000);
  // 200 of the 400 are still unapplied and 300 is more, so the new adjustment replaces the old.
  // The missing 200 are added in one jump, taking the clock from 4600 to 4800.
  ASSERT_EQ(MFW_ClockAdjust(&clock_, 300, 1000), 0) << "beyond the unapplied 200";
  EXPECT_EQ(Now(), 4000 + 400 + 400) << "the old one applied at once";
  manual_.Advance(500);
  EXPECT_EQ(Now(), 4500 + 800 + 150);

  ASSERT_EQ(MFW_ClockAdjust(&clock_, 50, 0), 0);
  EXPECT_EQ(clock_.adjustment, 300) << "50 does not go beyond the unapplied 150";
  manual_.Advance(500);
  EXPECT_EQ(Now(), 5000 + 800 + 300);
  // The limit for negative values also holds for a zero duration, so -100 is refused while +50 is
  // accepted.
  ASSERT_EQ(MFW_ClockAdjust(&clock_, -100, 0), -9);
  ASSERT_EQ(MFW_ClockAdjust(&clock_, 50, 0), 0) << "a zero duration applies at once";
  EXPECT_EQ(Now(), 5000 + 800 + 300 + 50);

  MFW_ClockSetRunning(&clock_, 0);
  const int32_t stopped = Now();
  manual_.Advance(1000);
  EXPECT_EQ(Now(), stopped);
}

TEST_F(MediaClockTest, NegativeAdjustment) {
  MFW_ClockSetRunning(&clock_, 1);
  ASSERT_EQ(MFW_ClockAdjust(&clock_, -500, 1000), 0);
  manual_.Advance(500);
  EXPECT_EQ(Now(), 250);
  ASSERT_EQ(MFW_ClockAdjust(&clock_, -100, 1000), 0);
  // For negative values the sizes are compared: 100 is less than the remaining 250, so the first
  // adjustment runs on to its full -500.
  EXPECT_EQ(clock_.adjustment, -500) << "-100 does not go beyond the unapplied -250";
  manual_.Advance(500);
  EXPECT_EQ(Now(), 500);
}

}  // namespace
