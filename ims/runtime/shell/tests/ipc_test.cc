/*
 * Tests the two message queues between the service and its client: records the client writes for
 * IPCHandler's reader, and records IPCHandler::Send writes for the client. The test plays the
 * client by opening the opposite end of a queue. Received gathers what the reader passes to its
 * callback and lets the test wait for it. Since the reader works on its own thread, the tests wait
 * with time limits for its effects.
 */
#include "ims/runtime/shell/ipc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "ims/runtime/shell/log.h"
#include "platform/kernel/debug.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace ims::shell {
namespace {

class IpcTest : public ::testing::Test {
 protected:
  void SetUp() override { SetLogEnabled(1); }
  void TearDown() override {
    SetLogEnabled(0);
    platform::reg::CloseStore();
  }
  // The client's end of a queue.
  HANDLE ClientEnd(const char16_t* name, bool read) {
    MSGQUEUEOPTIONS options = QueueOptions(read);
    return CreateMsgQueue(reinterpret_cast<LPCWSTR>(name), &options);
  }
  // A read of any other size counts as a failure, so the caller never looks at a partly filled
  // record.
  static bool ReadRecord(HANDLE queue, ovx_vxbr_mq_msg_st* record, DWORD timeout = INFINITE) {
    DWORD bytes = 0, flags = 0;
    return ReadMsgQueue(queue, record, sizeof *record, &bytes, timeout, &flags) &&
           bytes == sizeof *record;
  }
  platform::testing::TestDevice device_;
  platform::DebugCapture capture_;
};

// The reader calls Callback on its own thread, so the lock guards records. Declare this before the
// IPCHandler that uses it: locals are destroyed in reverse order, so the reader is gone before the
// object its callback points to.
struct Received {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<std::pair<uint32_t, uint32_t>> records;
  static int Callback(void* owner, uint32_t id, uint32_t param) {
    auto* self = static_cast<Received*>(owner);
    std::lock_guard guard(self->lock);
    self->records.emplace_back(id, param);
    self->cv.notify_all();
    return 1;
  }
  bool WaitFor(size_t n) {
    std::unique_lock guard(lock);
    // The condition is checked under the lock, so records that came before the call count too.
    // After 20 seconds it returns false.
    return cv.wait_for(guard, std::chrono::seconds(20), [&] { return records.size() >= n; });
  }
};

// Separates two reasons for losing a record: the first two arrive before a callback is set, the
// third has the wrong size. Only the last one may reach the callback.
TEST_F(IpcTest, ShortRecordsAreSkippedAndEarlyRecordsDropped) {
  Received received;
  IPCHandler reader;
  HANDLE client = ClientEnd(kImsQueueName, false);
  ASSERT_NE(client, nullptr);
  ovx_vxbr_mq_msg_st early{MQ_APN_SWITCH, 1, {}};
  ASSERT_TRUE(WriteMsgQueue(client, &early, sizeof early, INFINITE, 0));
  ovx_vxbr_mq_msg_st marker{MQ_BACKLIGHT_HOLD, 0, {}};
  ASSERT_TRUE(WriteMsgQueue(client, &marker, sizeof marker, INFINITE, 0));
  // The marker is taken before the callback is set: wait for the queue to be empty.
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  // Waits up to about 10 seconds. Setting the callback while a record is still queued would
  // deliver that record and spoil the count.
  for (int i = 0; i < 2000; ++i) {
    ASSERT_TRUE(GetMsgQueueInfo(client, &info));
    if (info.dwCurrentMessages == 0) break;
    Sleep(5);
  }
  reader.SetCallback(&received, &Received::Callback);
  // A record of 100 bytes from another writer is read and ignored.
  uint8_t short_record[100] = {4, 0, 0, 0, 1};
  // It begins with a plausible id and parameter, so only its length of 100 bytes marks it as no
  // record.
  ASSERT_TRUE(WriteMsgQueue(client, short_record, sizeof short_record, INFINITE, 0));
  ovx_vxbr_mq_msg_st record{MQ_REFRESH_PDP, 9, {}};
  ASSERT_TRUE(WriteMsgQueue(client, &record, sizeof record, INFINITE, 0));
  ASSERT_TRUE(received.WaitFor(1));
  std::lock_guard guard(received.lock);
  // Records are handled in order, so once the last one is here the short one has already been
  // passed over.
  ASSERT_EQ(received.records.size(), 1u);
  EXPECT_EQ(received.records[0], std::make_pair(MQ_REFRESH_PDP, 9u));
  EXPECT_TRUE(capture_.Contains("[Sigcore] IPC - No callback specified, no action taken"));
  EXPECT_TRUE(capture_.Contains("[Sigcore] IPC - Message received in queue..."));
  CloseMsgQueue(client);
}

TEST_F(IpcTest, LongTextArrivesCutTo259Characters) {
  HANDLE client = ClientEnd(kVxbrQueueName, true);
  const std::string text(300, 't');
  ASSERT_EQ(IPCHandler::Send(MQ_NW_STATUS_CHANGED, 2, text.c_str()), S_OK);
  ovx_vxbr_mq_msg_st record{};
  ASSERT_TRUE(ReadRecord(client, &record));
  EXPECT_EQ(record.id, MQ_NW_STATUS_CHANGED);
  EXPECT_EQ(record.param, 2u);
  // Of 300 characters, 259 arrive, followed by the terminator that building a string from
  // record.text relies on.
  EXPECT_EQ(std::string(record.text), std::string(259, 't'));
  CloseMsgQueue(client);
}

TEST_F(IpcTest, WriteWaitsForTheOneSlot) {
  HANDLE client = ClientEnd(kVxbrQueueName, true);
  ASSERT_EQ(IPCHandler::Send(MQ_SERVICE_READY, 0, nullptr), S_OK);
  // Sent from another thread because the call blocks; on this thread it would wait for a read that
  // never comes.
  auto second = std::async(std::launch::async, [] { return IPCHandler::Send(MQ_NW_STATUS_CHANGED, 1, nullptr); });
  // The second record waits while the first one fills the queue.
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  ovx_vxbr_mq_msg_st record{};
  ASSERT_TRUE(ReadRecord(client, &record));
  EXPECT_EQ(record.id, MQ_SERVICE_READY);
  EXPECT_EQ(second.get(), S_OK);
  ASSERT_TRUE(ReadRecord(client, &record));
  EXPECT_EQ(record.id, MQ_NW_STATUS_CHANGED);
  EXPECT_EQ(record.param, 1u);
  CloseMsgQueue(client);
}

TEST_F(IpcTest, SendWithoutReaderReportsFailure) {
  // No client end is open here, and the call has to return an error instead of waiting for a
  // reader.
  EXPECT_EQ(IPCHandler::Send(MQ_SERVICE_READY, 0, nullptr), E_FAIL);
}

TEST_F(IpcTest, StoppingTheReaderEndsItsThread) {
  auto stopped = std::async(std::launch::async, [] {
    // The reader is destroyed as the lambda returns, before the future becomes ready, so a ready
    // future means its destructor has finished. Running it on another thread lets the test put a
    // limit of 20 seconds on that.
    IPCHandler reader;
    return true;
  });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_TRUE(stopped.get());
}

}  // namespace
}  // namespace ims::shell
