// Point-to-point queues in one process: sizes, ends, time-outs, allow-broken, waitable read end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

// Runs both ends of a message queue inside one process and checks which calls succeed, which fail
// at once and which wait. Options builds the description of one end; by default it is an
// allow-broken queue with a single 268-byte slot, so one write fills it. The two ends are joined
// either by creating the same name twice or, for unnamed queues, by opening the second end from
// the first one's handle. Most calls use a time-out of 0 so that a state shows as an immediate
// result; the tests that really block use a second thread.
MSGQUEUEOPTIONS Options(BOOL read, DWORD flags = MSGQUEUE_ALLOW_BROKEN, DWORD max_messages = 1,
                        DWORD size = 268) {
  return {sizeof(MSGQUEUEOPTIONS), flags, max_messages, size, read};
}

class QueueTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
  // Exactly the default maximum message size, filled with 0x5A so that it can be told from other
  // records.
  std::vector<BYTE> record_ = std::vector<BYTE>(268, 0x5A);
};

TEST_F(QueueTest, NamedQueueCarriesRecordsInOrder) {
  // Four slots for three records, so the writes below succeed with a time-out of 0 before anything
  // is read.
  auto ro = Options(TRUE, MSGQUEUE_ALLOW_BROKEN, 4);
  auto wo = Options(FALSE, MSGQUEUE_ALLOW_BROKEN, 4);
  UniqueHandle reader(CreateMsgQueue(u"ZYL_IMS_MQ", &ro));
  UniqueHandle writer(CreateMsgQueue(u"ZYL_IMS_MQ", &wo));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(writer);
  // Belongs to the writer's create, the latest queue call. Joining an existing queue succeeds and
  // still reports that the name was there.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  for (BYTE i = 1; i <= 3; ++i) {
    BYTE data[3] = {i, i, i};
    // Record i is i bytes long, and only the second carries the alert flag, so length, content and
    // flag each identify the record.
    ASSERT_TRUE(WriteMsgQueue(writer.get(), data, i, 0, i == 2 ? MSGQUEUE_MSGALERT : 0));
  }
  MSGQUEUEINFO info{};
  info.dwSize = sizeof info;
  ASSERT_TRUE(GetMsgQueueInfo(reader.get(), &info));
  EXPECT_EQ(info.dwCurrentMessages, 3u);
  EXPECT_EQ(info.wNumReaders, 1);
  EXPECT_EQ(info.wNumWriters, 1);
  for (BYTE i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    BYTE data[268] = {};
    // Preset to a value no record has, so a read that leaves the flags alone is noticed.
    DWORD got = 0, flags = 0xFF;
    ASSERT_TRUE(ReadMsgQueue(reader.get(), data, sizeof data, &got, 0, &flags));
    EXPECT_EQ(got, i);
    EXPECT_EQ(data[i - 1], i);
    EXPECT_EQ(flags, i == 2 ? MSGQUEUE_MSGALERT : 0u);
  }
}

TEST_F(QueueTest, SizesAndEndsTable) {
  auto ro = Options(TRUE);
  auto wo = Options(FALSE);
  UniqueHandle reader(CreateMsgQueue(nullptr, &ro));
  // An unnamed queue can only be joined through a handle, so the write end is opened from the read
  // end.
  UniqueHandle writer(OpenMsgQueue(GetCurrentProcess(), reader.get(), &wo));
  ASSERT_TRUE(writer);
  // One byte above the 268-byte maximum.
  std::vector<BYTE> big(269, 1);
  BYTE small[10];
  DWORD got = 0;
  DWORD flags = 0;
  struct Row {
    const char* legend;
    BOOL result;
    DWORD error;
  };
  // Rows run in order: the queue is empty, then gets one record that the short read keeps.
  auto row = [](const char* legend, BOOL result) { return Row{legend, result, GetLastError()}; };
  // A braced list is evaluated from left to right, so building this table is what runs the calls,
  // each on the state the one before it left.
  const Row rows[] = {
      row("record above the maximum size", WriteMsgQueue(writer.get(), big.data(), 269, 0, 0)),
      row("empty record", WriteMsgQueue(writer.get(), big.data(), 0, 0, 0)),
      row("write on the read end", WriteMsgQueue(reader.get(), record_.data(), 268, 0, 0)),
      row("read on the write end", ReadMsgQueue(writer.get(), small, 10, &got, 0, &flags)),
      row("read of an empty queue", ReadMsgQueue(reader.get(), small, 10, &got, 0, &flags)),
      row("write into the free slot", WriteMsgQueue(writer.get(), record_.data(), 268, 0, 0)),
      row("write while full", WriteMsgQueue(writer.get(), record_.data(), 268, 0, 0)),
      row("read into a short buffer", ReadMsgQueue(reader.get(), small, 10, &got, 0, &flags)),
  };
  // Matched to the rows by position. The successful write expects ERROR_SUCCESS although the row
  // before it left ERROR_TIMEOUT, so success has to clear the last error.
  const Row expected[] = {
      {"", FALSE, ERROR_INSUFFICIENT_BUFFER}, {"", FALSE, ERROR_INVALID_PARAMETER},
      {"", FALSE, ERROR_ACCESS_DENIED},       {"", FALSE, ERROR_ACCESS_DENIED},
      {"", FALSE, ERROR_TIMEOUT},             {"", TRUE, ERROR_SUCCESS},
      {"", FALSE, ERROR_TIMEOUT},             {"", FALSE, ERROR_INSUFFICIENT_BUFFER},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].legend);
    EXPECT_EQ(rows[i].result, expected[i].result);
    EXPECT_EQ(rows[i].error, expected[i].error);
  }
  std::vector<BYTE> out(268);
  ASSERT_TRUE(ReadMsgQueue(reader.get(), out.data(), 268, &got, 0, &flags))
      << "the short read kept the record";
  EXPECT_EQ(out, record_);
}

TEST_F(QueueTest, AllowBrokenWriteWithoutReaderIsDropped) {
  auto wo = Options(FALSE);
  UniqueHandle writer(CreateMsgQueue(u"ZYL_VXBR_MQ", &wo));
  EXPECT_FALSE(WriteMsgQueue(writer.get(), record_.data(), 268, INFINITE, 0))
      << "returns at once although the time-out is infinite";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
  auto ro = Options(TRUE);
  // Opened after the dropped write. The read then times out and does not report a missing partner,
  // because the writer is still open.
  UniqueHandle reader(CreateMsgQueue(u"ZYL_VXBR_MQ", &ro));
  DWORD got = 0, flags = 0;
  std::vector<BYTE> out(268);
  EXPECT_FALSE(ReadMsgQueue(reader.get(), out.data(), 268, &got, 0, &flags)) << "nothing was kept";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
}

TEST_F(QueueTest, WithoutAllowBrokenRecordsWaitForTheReader) {
  // Flags of 0 leave out allow-broken, so a write without a reader is stored as long as one of the
  // two slots is free.
  auto wo = Options(FALSE, 0, 2);
  UniqueHandle writer(CreateMsgQueue(u"Early", &wo));
  ASSERT_TRUE(WriteMsgQueue(writer.get(), record_.data(), 268, 0, 0));
  auto ro = Options(TRUE, 0, 2);
  UniqueHandle reader(CreateMsgQueue(u"Early", &ro));
  std::vector<BYTE> out(268);
  DWORD got = 0, flags = 0;
  EXPECT_TRUE(ReadMsgQueue(reader.get(), out.data(), 268, &got, 0, &flags));
  // The queue is empty by now, and closing the only write end means that nothing more can arrive,
  // so even an infinite read has to return.
  writer.reset();
  EXPECT_FALSE(ReadMsgQueue(reader.get(), out.data(), 268, &got, INFINITE, &flags))
      << "no writer left: fails at once";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_NOT_CONNECTED));
}

TEST_F(QueueTest, FullQueueWriteWaitsForTheReader) {
  auto ro = Options(TRUE);
  auto wo = Options(FALSE);
  UniqueHandle reader(CreateMsgQueue(u"Q", &ro));
  UniqueHandle writer(CreateMsgQueue(u"Q", &wo));
  // Fills the only slot, so the thread's write cannot finish before the first read below.
  ASSERT_TRUE(WriteMsgQueue(writer.get(), record_.data(), 268, 0, 0));
  std::atomic<bool> second_written{false};
  std::thread w([&] {
    std::vector<BYTE> r(268, 2);
    second_written = WriteMsgQueue(writer.get(), r.data(), 268, INFINITE, 0) != FALSE;
  });
  std::vector<BYTE> out(268);
  DWORD got = 0, flags = 0;
  // Holds whether or not the thread has started yet, since the slot stays full until the read on
  // the next line.
  EXPECT_FALSE(second_written.load());
  ASSERT_TRUE(ReadMsgQueue(reader.get(), out.data(), 268, &got, INFINITE, &flags));
  EXPECT_EQ(out[0], 0x5A);
  // Waits without a limit because the thread may not have written its record yet.
  ASSERT_TRUE(ReadMsgQueue(reader.get(), out.data(), 268, &got, INFINITE, &flags));
  EXPECT_EQ(out[0], 2);
  // The flag is stored after WriteMsgQueue returns, which can be later than the read that receives
  // the record, so it is checked only after the join.
  w.join();
  EXPECT_TRUE(second_written.load());
}

TEST_F(QueueTest, ReadEndIsWaitableBesideAStopEvent) {
  auto ro = Options(TRUE);
  auto wo = Options(FALSE);
  UniqueHandle reader(CreateMsgQueue(nullptr, &ro));
  UniqueHandle writer(OpenMsgQueue(GetCurrentProcess(), reader.get(), &wo));
  UniqueHandle stop(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  // The position in this array decides the result: WAIT_OBJECT_0 stands for the read end and
  // WAIT_OBJECT_0 + 1 for the stop event.
  HANDLE set[] = {reader.get(), stop.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_TIMEOUT);
  // A write end is signalled while a slot is free, a read end while a record is waiting, so with
  // one slot exactly one of them is signalled at a time.
  EXPECT_EQ(WaitForSingleObject(writer.get(), 0), WAIT_OBJECT_0) << "write end: room";
  ASSERT_TRUE(WriteMsgQueue(writer.get(), record_.data(), 268, 0, 0));
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0) << "waiting reads nothing";
  EXPECT_EQ(WaitForSingleObject(writer.get(), 0), WAIT_TIMEOUT) << "write end: full";
  SetEvent(stop.get());
  std::vector<BYTE> out(268);
  DWORD got = 0, flags = 0;
  // Empties the queue so that the read end is no longer signalled; otherwise the wait below would
  // report index 0 and hide the stop event.
  ReadMsgQueue(reader.get(), out.data(), 268, &got, 0, &flags);
  EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), WAIT_OBJECT_0 + 1);
}

TEST_F(QueueTest, ReadTimeOutFollowsTheManualClock) {
  // In place before the read starts, so that its 500 ms are measured on this clock and pass only
  // through Advance.
  platform::ManualClock clock;
  auto ro = Options(TRUE);
  UniqueHandle reader(CreateMsgQueue(u"Slow", &ro));
  std::atomic<int> result{-1};
  // Stays 0 until the thread has stored its id, which the test needs to ask whether that thread is
  // blocked.
  std::atomic<DWORD> tid{0};
  std::thread t([&] {
    tid = GetCurrentThreadId();
    std::vector<BYTE> out(268);
    DWORD got = 0, flags = 0;
    result = ReadMsgQueue(reader.get(), out.data(), 268, &got, 500, &flags) ? 1 : 0;
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The read must already be waiting when the clock moves; time advanced earlier would not count
  // towards its 500 ms.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid.load()));
  clock.Advance(499);
  // At 499 of 500 ms the read is still waiting and -1 is untouched; the last millisecond ends it
  // with a failure, stored as 0.
  EXPECT_EQ(result.load(), -1);
  clock.Advance(1);
  t.join();
  EXPECT_EQ(result.load(), 0);
}

TEST_F(QueueTest, BadOptionsAreRefused) {
  struct Row {
    const char* legend;
    MSGQUEUEOPTIONS options;
  };
  // The first row's size field differs from the structure's real size. In the last row the slot
  // count times the message size does not fit in 32 bits, where it would wrap round to 1, so it
  // has to be refused and not computed into a tiny queue.
  const Row rows[] = {
      {"wrong dwSize", {24, 0, 1, 268, TRUE}},
      {"zero message size", {sizeof(MSGQUEUEOPTIONS), 0, 1, 0, TRUE}},
      {"too large", {sizeof(MSGQUEUEOPTIONS), 0, 0xFFFFFFFF, 0xFFFFFFFF, TRUE}},
  };
  // A copy of each row, because the table is const and the create call gets a pointer to options
  // that are not.
  for (auto row : rows) {
    SCOPED_TRACE(row.legend);
    EXPECT_EQ(CreateMsgQueue(u"Bad", &row.options), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  EXPECT_EQ(CreateMsgQueue(u"Bad", nullptr), nullptr);
  auto ro = Options(TRUE);
  UniqueHandle q(CreateMsgQueue(u"Bad", &ro));
  // The refused creates used the same name. Had one of them left it behind, this create would
  // report ERROR_ALREADY_EXISTS.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "no failed create left a name";
}

}  // namespace
