/*
 * Drives the call state manager, the priority manager and the message queue handler against a test
 * device, and checks what each reports or writes back. The call tests write registry values and
 * pump until the manager shows the result; its callback fills a list that the test compares at the
 * end. The priority tests read back the value that a claim or release leaves in the registry. The
 * queue tests hold one end of a queue while the handler works the other. Lists filled by callbacks
 * are guarded by a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "share/client/engine/engine.h"
#include "share/client/engine/src/ipc.h"
#include "share/client/engine/src/managers.h"
#include "share/client/engine/src/services.h"
#include "share/client/engine/tests/test_util.h"

namespace share::engine {
namespace {

using namespace share::engine::testing;

class Managers : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the registry store is closed while device_
  // still exists.
  void TearDown() override { platform::reg::CloseStore(); }
  platform::testing::TestDevice device_;
};

struct Reports {
  std::mutex mutex;
  std::vector<uint32_t> states;
  // Takes the mutex itself. A thread that already holds it must not call this, as std::mutex is
  // not recursive.
  size_t size() {
    std::lock_guard lock(mutex);
    return states.size();
  }
};
void Report(void* context, uint32_t state) {
  auto* reports = static_cast<Reports*>(context);
  std::lock_guard lock(reports->mutex);
  reports->states.push_back(state);
}

// Each write is waited for through the manager's own view of it, so that the callbacks see the
// writes in order.
class CallState : public Managers {
 protected:
  void SetUp() override { manager_.SetCallback(&reports_, &Report); }
  // Writes the status and waits until the manager shows the state and has reported `reports`
  // states in all.
  void Status(DWORD status, uint32_t expect_state, size_t reports) {
    // `reports` is a running total, not an increase: a status that must stay silent is given the
    // same total as the step before it. Since the total is compared for equality, one report too
    // many makes the wait fail as well.
    WriteDword(kPhoneInfoKey, u"CallStatus1", status);
    ASSERT_TRUE(PumpUntil([&] { return manager_.state() == expect_state && reports_.size() == reports; }))
        << status;
  }
  void Count(DWORD count) {
    // Taken before the write, so that the report caused by the write counts as the new one.
    const size_t before = reports_.size();
    WriteDword(kPhoneInfoKey, u"TotalCallCount", count);
    // A change of the count reports only from the multiparty state.
    if (manager_.state() == CALL_STATE_MULTIPARTY && count == 1) {
      ASSERT_TRUE(PumpUntil([&] { return reports_.size() == before + 1; }));
    } else {
      // No report is expected here, so the wait is on the stored value itself. The default of 99
      // differs from the counts the tests write, so a missing value cannot pass for a written one.
      ASSERT_TRUE(PumpUntil([&] {
        return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kPhoneInfoKey, u"TotalCallCount", 99) == count;
      }));
    }
  }
  CallStateMgr manager_;
  Reports reports_;
};

// Status 5 has three meanings, chosen by the state before it: after incoming it gives
// CALL_STATE_IN_CALL, after idle CALL_STATE_OUT_CALL, and after on hold CALL_STATE_ONGOING.
TEST_F(CallState, AnsweredAndDialledCallsAreReportedAsTheirKind) {
  EXPECT_EQ(manager_.state(), CALL_STATE_IDLE);
  Status(4, CALL_STATE_INCOMING, 0);  // not reported
  Status(5, CALL_STATE_IN_CALL, 1);
  Status(1, CALL_STATE_IDLE, 2);
  Status(5, CALL_STATE_OUT_CALL, 3);
  Status(7, CALL_STATE_ONHOLD, 4);
  Status(5, CALL_STATE_ONGOING, 5);
  WriteDword(kPhoneInfoKey, u"CallStatus1", 9);  // not a status the manager knows
  // The total goes from 5 to 6 for this status alone, so a report for the unknown 9 would show as
  // a surplus.
  Status(1, CALL_STATE_IDLE, 6);
  std::lock_guard lock(reports_.mutex);
  EXPECT_EQ(reports_.states, (std::vector<uint32_t>{CALL_STATE_IN_CALL, CALL_STATE_IDLE, CALL_STATE_OUT_CALL,
                                                    CALL_STATE_ONHOLD, CALL_STATE_ONGOING, CALL_STATE_IDLE}));
}

// Status 4 during a call moves to multiparty without a report, so the total stays at 1. The
// following 5 keeps that state but reports it, and the count falling to 1 reports the call as
// ongoing: three reports in all.
TEST_F(CallState, ASecondCallMakesAConferenceAndItsEndResumesTheCall) {
  Status(5, CALL_STATE_OUT_CALL, 1);
  Status(4, CALL_STATE_MULTIPARTY, 1);
  Count(2);
  Status(5, CALL_STATE_MULTIPARTY, 2);
  Count(1);
  std::lock_guard lock(reports_.mutex);
  EXPECT_EQ(reports_.states,
            (std::vector<uint32_t>{CALL_STATE_OUT_CALL, CALL_STATE_MULTIPARTY, CALL_STATE_ONGOING}));
}

TEST_F(CallState, CallsOfAnotherTypeAreIgnored) {
  // Changes of different values may be delivered in one round with the values of that moment,
  // so each write is waited for before the next.
  WriteDword(kPhoneInfoKey, u"CallType1", 2);
  ASSERT_TRUE(PumpUntil([&] { return manager_.call_type() == 2; }));
  WriteDword(kPhoneInfoKey, u"CallStatus1", 5);
  ASSERT_TRUE(PumpUntil([&] { return manager_.call_status() == 5; }));
  EXPECT_EQ(manager_.state(), CALL_STATE_IDLE);
  WriteDword(kPhoneInfoKey, u"CallType1", 0);
  ASSERT_TRUE(PumpUntil([&] { return manager_.call_type() == 0; }));
  WriteDword(kPhoneInfoKey, u"CallStatus1", 1);
  // Exactly one report shows that status 5, read while the type was 2, left none behind. It also
  // shows that idle is reported although the state was idle already.
  ASSERT_TRUE(PumpUntil([&] { return reports_.size() == 1; }));
  std::lock_guard lock(reports_.mutex);
  EXPECT_EQ(reports_.states, std::vector<uint32_t>{CALL_STATE_IDLE});
}

TEST_F(Managers, APriorityReleaseWritesItsValueEvenWithoutAClaim) {
  // An unrelated value is enough to create the key. Without the key both claim and release fail,
  // as the next test shows.
  WriteDword(kTurnrankKey, u"Other", 1);
  ConcurrencyManager manager(nullptr);
  EXPECT_EQ(manager.ReleasePriority(), kOk);
  EXPECT_EQ(ReadDword(kTurnrankKey, u"RuzorEzidi_WorkWnd"), 5u);
  EXPECT_EQ(manager.IsHigherPriorityApExists(1), 0);  // no Turnrank.dll on this device
  EXPECT_EQ(manager.SetPriority(), kOk);
  EXPECT_EQ(ReadDword(kTurnrankKey, u"RuzorEzidi_WorkWnd"), 1u);
  // The handle is fetched before the release so that the test can check afterwards that this very
  // window is gone.
  HWND window = manager.work_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(manager.ReleasePriority(), kOk);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindow(window); }));
}

TEST_F(Managers, WithoutTheConcurrenceKeyNoClaimIsMade) {
  ConcurrencyManager manager(nullptr);
  EXPECT_EQ(manager.SetPriority(), kFail);
  EXPECT_EQ(manager.work_window(), nullptr);
  EXPECT_EQ(manager.ReleasePriority(), kFail);
}

// ---- queues ----

struct Received {
  std::mutex mutex;
  std::vector<std::pair<uint32_t, uint32_t>> records;
  size_t size() {
    std::lock_guard lock(mutex);
    return records.size();
  }
};
void OnRecord(void* context, uint32_t id, uint32_t param, const char*) {
  auto* received = static_cast<Received*>(context);
  std::lock_guard lock(received->mutex);
  received->records.emplace_back(id, param);
}

// One message per queue is what makes a second write wait until the first is read; the tests below
// depend on it. MSGQUEUE_ALLOW_BROKEN lets one end be used while the other is not open yet.
MSGQUEUEOPTIONS Options(bool read, DWORD size) {
  MSGQUEUEOPTIONS options{};
  options.dwSize = sizeof options;
  options.dwFlags = MSGQUEUE_ALLOW_BROKEN;
  options.dwMaxMessages = 1;
  options.cbMaxMessage = size;
  options.bReadAccess = read ? TRUE : FALSE;
  return options;
}

TEST_F(Managers, OnlyWholeRecordsReachTheCallbackAndLongerOnesDoNotStallTheReader) {
  // The other side made the queue first, with larger records.
  MSGQUEUEOPTIONS write_options = Options(false, 600);
  HANDLE writer = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kVxbrQueue), &write_options);
  ASSERT_NE(writer, nullptr);
  Received received;
  IPCHandler handler;
  handler.SetCallback(&received, &OnRecord);
  uint8_t bytes[600] = {};
  // A first byte of 7 keeps the two unfit records distinct from the good one, whose id is 3.
  bytes[0] = 7;
  ASSERT_TRUE(WriteMsgQueue(writer, bytes, 100, 10000, 0));
  ASSERT_TRUE(WriteMsgQueue(writer, bytes, 500, 10000, 0));
  QueueRecord record{3, 9, {}};
  // With room for one message, this write can succeed only after the handler has taken the 500
  // byte record off the queue, which proves that the reader did not stall on it.
  ASSERT_TRUE(WriteMsgQueue(writer, &record, sizeof record, 10000, 0));
  ASSERT_TRUE(PumpUntil([&] { return received.size() == 1; }));
  {
    // Locked only for this block. Close waits for the reader to end, and a reader held up in
    // OnRecord on this mutex could not end.
    std::lock_guard lock(received.mutex);
    EXPECT_EQ(received.records[0], (std::pair<uint32_t, uint32_t>{3, 9}));
  }
  handler.Close();
  CloseMsgQueue(writer);
}

TEST_F(Managers, AWriteReachesTheEnginesQueueAndAWaitingReaderClosesPromptly) {
  MSGQUEUEOPTIONS read_options = Options(true, sizeof(QueueRecord));
  HANDLE reader = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kImsQueue), &read_options);
  ASSERT_EQ(IPCHandler::Write(MQ_APN_SELECT, 0), kOk);
  QueueRecord record{};
  DWORD bytes = 0, flags = 0;
  ASSERT_TRUE(ReadMsgQueue(reader, &record, sizeof record, &bytes, 10000, &flags));
  EXPECT_EQ(bytes, sizeof record);
  EXPECT_EQ(record.id, MQ_APN_SELECT);
  EXPECT_EQ(record.param, 0u);
  CloseMsgQueue(reader);
  IPCHandler handler;
  handler.Close();  // wakes the reader through its stop event; returns once it has ended
}

TEST_F(Managers, ASecondWriteWaitsUntilTheFirstWasTaken) {
  MSGQUEUEOPTIONS read_options = Options(true, sizeof(QueueRecord));
  HANDLE reader = CreateMsgQueue(reinterpret_cast<LPCWSTR>(kImsQueue), &read_options);
  ASSERT_EQ(IPCHandler::Write(MQ_BACKLIGHT, 1), kOk);
  std::atomic<bool> second{false};
  std::thread writer([&] {
    IPCHandler::Write(MQ_BACKLIGHT, 0);
    // Set only after Write has returned, so the flag tells whether the second write is finished.
    second = true;
  });
  QueueRecord record{};
  DWORD bytes = 0, flags = 0;
  // The queue holds one record: the second write cannot have finished before the first is read.
  EXPECT_FALSE(second.load());
  ASSERT_TRUE(ReadMsgQueue(reader, &record, sizeof record, &bytes, 10000, &flags));
  EXPECT_EQ(record.param, 1u);
  ASSERT_TRUE(ReadMsgQueue(reader, &record, sizeof record, &bytes, 10000, &flags));
  EXPECT_EQ(record.param, 0u);
  // The read can return before the thread has stored its flag, so the flag is checked only after
  // the join.
  writer.join();
  EXPECT_TRUE(second.load());
  CloseMsgQueue(reader);
}

}  // namespace
}  // namespace share::engine
