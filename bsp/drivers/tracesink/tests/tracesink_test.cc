// The debug-log driver over the simulated board's log ring and fault areas, on the manual clock:
// the writer's start rules, the main file set (first free index, the gap after it, rotation, the
// 60 s rule), the stack log written once, a corrupt ring skipped, the IOCTLs and the component
// log set, and the driver-disable table as the device manager sees it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/drivers/tracesink/src/log_driver.h"
#include "bsp/tracesink/tracesink.h"
#include "hardware/board/areas.h"
#include "hardware/board/log_ring.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace bsp::tracesink;

// Needs a current platform::Device, which the fixtures supply through their `device_` member; the
// MapPath result is dereferenced without a check.
fs::path Host(const std::string& ce) {
  return *platform::Device::Current().MapPath(platform::ToUtf16(ce));
}

std::string Main(uint32_t i) { return "\\ZylLog\\DbgToStorageLog" + std::to_string(i) + ".txt"; }

bool Exists(const std::string& ce) { return fs::exists(Host(ce)); }

// Binary mode keeps the \r\n pairs, so a test can compare exact bytes. A missing file reads as an
// empty string, so a result of "" does not show that the file exists.
std::string Read(const std::string& ce) {
  std::ifstream in(Host(ce), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int CountFiles(const std::string& prefix) {
  int n = 0;
  // With the error_code overload a missing \ZylLog gives an empty range instead of an exception,
  // so the count is 0 before the writer has made the directory.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(Host("\\ZylLog"), ec)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

void StoreArea(uint32_t address, uint32_t value) { board::StoreAreaWord(address, value); }

// Runs one LogDriver against the board's simulated memory. A test fills the ring, the fault areas
// and the globals first, then calls Start(), then moves time with Step() or RunUntil(). Simulated
// time moves only through `clock_`, while the writer is a real thread, so each helper pairs clock
// steps with pauses on the real clock.
class TracesinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(TRACESINK_REG, &error), ERROR_SUCCESS) << error.message;
    // The ring lies in board memory and not in the fixture, so it is emptied here; the tests that
    // check exact unread counts need it to start at zero.
    board::ResetLogRing();
    platform::SetApiReady(SH_SHELL, true);
    platform::SetApiReady(SH_WMGR, true);
  }
  void TearDown() override {
    // The driver goes first, while the registry store, the clock and the device it runs on are
    // still there.
    driver_.reset();
    // The sets this process holds belong to this test's device.
    platform::SetApiReady(SH_SHELL, false);
    platform::SetApiReady(SH_WMGR, false);
    platform::reg::CloseStore();
  }

  // The flags are stored before the driver is built, so the writer finds them from its first look.
  // The wait for a thread id lasts at most 1000 pauses of 10 ms, about 10 s. A failed ASSERT here
  // leaves only this helper, not the test that called it.
  void Start(uint32_t flags) {
    bsp::Store(bsp::Globals().DebugSwitches1, flags);
    driver_ = std::make_unique<LogDriver>();
    for (int i = 0; i < 1000 && driver_->WriterThreadId() == 0; ++i) RealPause();
    ASSERT_NE(driver_->WriterThreadId(), 0u);
    Settle();
  }
  // A pause on the real clock (the manual one does not move by itself).
  static void RealPause() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }
  // Waits (on the real clock) until the writer is blocked again or has ended.
  void Settle() {
    // A writer that has ended will not block again, so it is not waited for.
    if (driver_->WriterRunning()) platform::testing::WaitUntilBlocked(driver_->WriterThreadId());
  }
  // Settling after the advance lets the writer act on the new time before the test looks at files
  // or globals.
  void Step(uint32_t ms) {
    clock_.Advance(ms);
    Settle();
  }
  // Waits on the real clock only (for what the writer does without the clock moving).
  static bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 1000 && !done(); ++i) RealPause();
    return done();
  }
  // Copies one reader's unread count straight out of the ring header, where the counts are
  // consecutive 32-bit words. The tests look at readers 0 to 2; the log writer is reader 1.
  static uint32_t Unread(uint32_t reader) {
    uint32_t v;
    std::memcpy(&v, board::MapArea(board::kLogRingAddress, board::kLogRingHeaderBytes) + board::kLogRingUnread + 4 * reader, 4);
    return v;
  }
  // Moves the clock in 1 s steps until `done` holds, at most `limit_ms`.
  bool RunUntil(const std::function<bool()>& done, uint32_t limit_ms) {
    // `done` is checked before each step, so the clock stops as soon as it holds. A limit of 20000
    // allows 20 steps and a limit of 1000 just one. The second loop then gives the writer up to 2
    // s of real time, with the clock standing still, to finish its file work.
    for (uint32_t t = 0; t < limit_ms && !done(); t += 1000) Step(1000);
    for (int i = 0; i < 200 && !done(); ++i) RealPause();
    return done();
  }
  BOOL Ioctl(DWORD code, const void* in, DWORD in_length, void* out = nullptr, DWORD out_length = 0) {
    DWORD returned = 0;
    // Cleared first, so that a GetLastError() after the call reports this request and not an
    // earlier one.
    SetLastError(0);
    return driver_->IoControl(code, static_cast<const BYTE*>(in), in_length, static_cast<BYTE*>(out),
                              out_length, &returned);
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  std::unique_ptr<LogDriver> driver_;
};

TEST_F(TracesinkTest, NoFileUntilStartWhenAllFlagsAreZero) {
  Start(0);
  // Five steps of 10 s end at 50 s, inside the 60 s window. The later RunUntil adds at most 20 s,
  // which is enough to cross it.
  for (int i = 0; i < 5; ++i) Step(10000);
  EXPECT_FALSE(Exists(Main(0)));
  EXPECT_EQ(bsp::Load(bsp::Globals().LoggingActive), 0u);
  // The event is reached by name only: CreateEvent returns the existing object when the name is
  // already in use, so setting this handle wakes whoever waits on the same event.
  platform::UniqueHandle start(CreateEvent(nullptr, FALSE, FALSE, kStartEvent));
  SetEvent(start.get());
  EXPECT_TRUE(Eventually([] { return Exists(Main(0)); })) << "START_TRACESINK starts the log";
  // Without bit 0x1 or 0x2 the set goes 60 s after the writer started.
  EXPECT_TRUE(RunUntil([this] { return !driver_->WriterRunning(); }, 20000));
  EXPECT_FALSE(Exists(Main(0)));
}

TEST_F(TracesinkTest, RingGoesIntoTheFirstFreeFileAndTheNextOneGoes) {
  fs::create_directories(Host("\\ZylLog"));
  // Indices 0, 1 and 3 are taken, so 2 is the first free one and 3 is the file after it, which has
  // to go to form the gap.
  for (uint32_t i : {0u, 1u, 3u}) std::ofstream(Host(Main(i))) << "earlier boot";
  board::WriteLogRing("kernel: first line\r\n");
  Start(kFlagLoggingOn | kFlagKeepLogging);
  ASSERT_TRUE(Eventually([] { return Exists(Main(2)); }));
  EXPECT_EQ(bsp::Load(bsp::Globals().LoggingActive), 1u);
  EXPECT_FALSE(Exists(Main(3))) << "the gap marks the newest file";
  EXPECT_EQ(Read(Main(0)), "earlier boot");
  board::WriteLogRing("kernel: second line\r\n");
  // The second line is written after file 2 exists, so this also shows that a running log is
  // appended to and not started again.
  ASSERT_TRUE(RunUntil([] { return Read(Main(2)).find("second") != std::string::npos; }, 40000));
  EXPECT_EQ(Read(Main(2)), "kernel: first line\r\nkernel: second line\r\n");
  const uint8_t* ring = board::MapArea(board::kLogRingAddress, board::kLogRingHeaderBytes);
  uint32_t unread[3];
  std::memcpy(unread, ring + board::kLogRingUnread, sizeof unread);
  EXPECT_EQ(unread[1], 0u) << "reader 1 has read everything";
  // The first line has 20 bytes and the second 21, with \r\n counted, which makes 41. Reader 1
  // taking its data must not lower the counts of the others.
  EXPECT_EQ(unread[0], 41u) << "the other readers keep theirs";
}

TEST_F(TracesinkTest, FilesGoAfter60sWithoutTheKeepBits) {
  Start(kFlagLoggingOn);
  ASSERT_TRUE(Eventually([] { return Exists(Main(0)); }));
  // This stops at 50 s, so the files must still be there; the RunUntil below then passes 60 s.
  for (int i = 0; i < 5; ++i) Step(10000);
  EXPECT_TRUE(Exists(Main(0))) << "not before 60 s";
  EXPECT_TRUE(RunUntil([this] { return !driver_->WriterRunning(); }, 20000));
  // The whole index range is checked, since the set is to be removed and not just the file in use.
  for (uint32_t i = 0; i < kMainFiles; ++i) EXPECT_FALSE(Exists(Main(i))) << i;
}

TEST_F(TracesinkTest, KeepBitLogsOnAfter60s) {
  Start(kFlagLoggingOn | kFlagKeepLogging);
  // Nine steps make 90 s, well past the point where a writer without the keep bit would have
  // ended.
  for (int i = 0; i < 9; ++i) Step(10000);
  EXPECT_TRUE(driver_->WriterRunning());
  // Written after the 60 s mark, so it falls under the slower flush. The 320 s limit below covers
  // one full 300 s interval with 20 s to spare.
  board::WriteLogRing("still here\r\n");
  // Flushed every 300 s from now on.
  EXPECT_TRUE(RunUntil([] { return Read(Main(0)) == "still here\r\n"; }, 320000));
}

TEST_F(TracesinkTest, StackLogIsWrittenOnce) {
  // The words are in the order in which the log prints them: thread, process, owner process, stack
  // base and start address. Each has its own value, so a swapped pair would show in the expected
  // text.
  const uint32_t thread[5] = {0x1234ABCD, 0x42, 0x43, 0x2000, 0x8000};
  for (uint32_t i = 0; i < 5; ++i) StoreArea(board::kFaultThreadAddress + 4 * i, thread[i]);
  for (uint32_t i = 0; i < 3; ++i) StoreArea(board::kFaultStackAddress + 4 * i, 0xC0DE0000 + i);
  auto& g = bsp::Globals();
  // The capture tick and count are in place before Start(), as if the fault came before the driver
  // was loaded.
  bsp::Store(g.StackCaptureTick, GetTickCount());
  bsp::Store(g.StackCaptureCount, 3u);
  Start(kFlagLoggingOn | kFlagKeepLogging);
  Step(10000);
  EXPECT_EQ(CountFiles("ZYLStackLog"), 0) << "not before 30 s";
  ASSERT_TRUE(RunUntil([] { return CountFiles("ZYLStackLog") == 1; }, 40000));
  // Waited for separately from the file, since a file that exists may still be being written; the
  // text is compared only after the count has changed.
  EXPECT_TRUE(RunUntil([&] { return bsp::Load(g.StackCaptureCount) == 0xFFFFFFFFu; }, 1000));
  std::string log;
  // The test knows only the start of the file name, so it searches the directory for it.
  for (const auto& e : fs::directory_iterator(Host("\\ZylLog"))) {
    if (e.path().filename().string().rfind("ZYLStackLog_", 0) == 0) {
      log = Read("\\ZylLog\\" + e.path().filename().string());
    }
  }
  EXPECT_EQ(log,
            "=== ThreadInfo 1234ABCD ===\r\nProc = 42\r\nOwner Proc = 43\r\nStack Base= 2000\r\n"
            "StartAddr = 8000\r\n\r\n\r\n[00000]  C0DE0000\r\n[00001]  C0DE0001\r\n[00002]  C0DE0002\r\n");
  // Another 60 s of running time, in which a second file would appear if the marker were taken for
  // a new capture.
  for (int i = 0; i < 6; ++i) Step(10000);
  EXPECT_EQ(CountFiles("ZYLStackLog"), 1) << "a count of 0xFFFFFFFF is not written again";
}

TEST_F(TracesinkTest, ExceptionLogTakesTheMainFileSoFar) {
  board::WriteLogRing("before the fault\r\n");
  auto& g = bsp::Globals();
  bsp::Store(g.ExceptionTick, GetTickCount());
  // This flag is the request and the acknowledgement in one: the test sets it to 1 and the writer
  // puts it back to 0.
  bsp::Store(g.ExceptionCaptured, 1u);
  Start(kFlagLoggingOn | kFlagKeepLogging);
  ASSERT_TRUE(RunUntil([] { return CountFiles("ZYLExcptnLog") == 1; }, 40000));
  EXPECT_TRUE(RunUntil([&] { return bsp::Load(g.ExceptionCaptured) == 0; }, 1000));
  // The loop compares nothing if no name matches; the count of 1 asserted above is what makes the
  // comparison certain to run.
  for (const auto& e : fs::directory_iterator(Host("\\ZylLog"))) {
    if (e.path().filename().string().rfind("ZYLExcptnLog_", 0) == 0) {
      EXPECT_EQ(Read("\\ZylLog\\" + e.path().filename().string()), "before the fault\r\n");
    }
  }
}

TEST_F(TracesinkTest, StorageCardConfigurationFileSetsTheDebugWords) {
  fs::create_directories(Host("\\Storage Card"));
  // The order of the words in the file is: flags, DebugSwitches2, DebugZoneMask, DebugLevelMask.
  // The checks below tie 0x100, 0x77 and 0x88 to their globals. The flags word carries
  // kFlagLoggingOn, which the flags given to Start() leave out.
  const uint32_t words[4] = {kFlagStorageCard | kFlagLoggingOn | kFlagKeepLogging, 0x100, 0x77, 0x88};
  std::ofstream(Host("\\Storage Card\\___DbgToStorageLogCFG___.dat"), std::ios::binary)
      .write(reinterpret_cast<const char*>(words), sizeof words);
  // Starts capturing before the driver does, because the line looked for below is printed while
  // the configuration file is read.
  platform::DebugCapture capture;
  Start(kFlagStorageCard | kFlagKeepLogging);
  ASSERT_TRUE(Eventually([] { return Exists("\\Storage Card\\ZylLog\\DbgToStorageLog0.txt"); }))
      << "bit 0x8 logs onto the storage card";
  auto& g = bsp::Globals();
  EXPECT_TRUE(RunUntil([&] { return bsp::Load(g.DebugZoneMask) == 0x77u; }, 20000));
  EXPECT_EQ(bsp::Load(g.DebugLevelMask), 0x88u);
  EXPECT_EQ(bsp::Load(g.DebugSwitches2), 0x100u);
  EXPECT_EQ(bsp::Load(g.LoggingActive), 1u);
  EXPECT_TRUE(capture.Contains("SDCFG:dwDriverFlag = 77"));
}

TEST_F(TracesinkTest, StackCountBeyondTheCaptureAreaStopsAtItsEnd) {
  auto& g = bsp::Globals();
  bsp::Store(g.StackCaptureTick, GetTickCount());
  // At 4 bytes a word this count stands for almost 8 GB, more than a 32-bit size can hold. The
  // test asks that the log is still finished and marked as written; it does not check its length.
  bsp::Store(g.StackCaptureCount, 0x7FFFFFFFu);
  Start(kFlagLoggingOn | kFlagKeepLogging);
  ASSERT_TRUE(RunUntil([] { return CountFiles("ZYLStackLog") == 1; }, 40000));
  EXPECT_TRUE(RunUntil([&] { return bsp::Load(g.StackCaptureCount) == 0xFFFFFFFFu; }, 1000));
}

TEST_F(TracesinkTest, CorruptRingIsSkippedUntilItChecksOut) {
  uint8_t* ring = board::MapArea(board::kLogRingAddress, board::kLogRingHeaderBytes);
  board::WriteLogRing("lost\r\n");
  const uint32_t bad = 0xFFFFFFF0;
  // Offset 4 in the unread table is reader 1's count, so the ring looks damaged to the log writer
  // itself.
  std::memcpy(ring + board::kLogRingUnread + 4, &bad, 4);
  Start(kFlagLoggingOn | kFlagKeepLogging);
  for (int i = 0; i < 4; ++i) Step(10000);
  EXPECT_TRUE(driver_->WriterRunning());
  // An empty string here means that no ring bytes were logged in 40 s, whether or not the file was
  // made.
  EXPECT_EQ(Read(Main(0)), "");
  EXPECT_EQ(Unread(1), bad) << "a ring that does not check out is left alone";
  // The reset repairs the header, and the same writer has to pick up the new text without a
  // restart.
  board::ResetLogRing();
  board::WriteLogRing("good again\r\n");
  EXPECT_TRUE(RunUntil([] { return Read(Main(0)) == "good again\r\n"; }, 20000));
}

TEST_F(TracesinkTest, RotationKeepsEveryFileWithinItsLimit) {
  Start(kFlagLoggingOn | kFlagKeepLogging | kFlagRotate);
  // Four chunks of 921600 bytes make 3686400 in all, which has to spill from file 0 into file 1
  // but not into file 2.
  const std::string chunk(900 * 1024, 'x');
  for (int i = 0; i < 4; ++i) {
    board::WriteLogRing(chunk);
    // Each chunk must be read before the next is written, so that unread data does not pile up in
    // the ring.
    ASSERT_TRUE(RunUntil([] { return Unread(1) == 0; }, 20000)) << i;
  }
  // An unread count of 0 only shows that the ring was read, so this waits until both files
  // together hold every byte.
  ASSERT_TRUE(RunUntil([&] {
    std::error_code ec;
    uint64_t total = 0;
    for (uint32_t f = 0; f < 2; ++f) total += Exists(Main(f)) ? fs::file_size(Host(Main(f)), ec) : 0;
    return total == uint64_t{4 * 900 * 1024};
  }, 40000));
  // File 0 takes whole pieces only and so stops at the last multiple of kPieceBytes within the
  // limit; a limit of 10 with pieces of 4 would end at 8.
  EXPECT_EQ(fs::file_size(Host(Main(0))), kRotateBytes - kRotateBytes % kPieceBytes);
  EXPECT_TRUE(Exists(Main(1)));
  EXPECT_FALSE(Exists(Main(2)));
}

TEST_F(TracesinkTest, DebugConfigTakesExactly1024Bytes) {
  Start(0);
  auto& g = bsp::Globals();
  uint32_t words[256] = {};
  // Word 7 is passed over. The different values show which word goes to which global.
  words[3] = 0x11, words[4] = 0x22, words[5] = 0x33, words[6] = 0x44, words[8] = 0x55;
  EXPECT_FALSE(Ioctl(kIoctlDebugConfig, words, 1023));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(bsp::Load(g.DebugZoneMask), 0u) << "1023 bytes change nothing";
  // The right length without a buffer is refused as well, so both conditions count.
  EXPECT_FALSE(Ioctl(kIoctlDebugConfig, nullptr, 1024));
  ASSERT_TRUE(Ioctl(kIoctlDebugConfig, words, 1024));
  EXPECT_EQ(bsp::Load(g.DebugZoneMask), 0x11u);
  EXPECT_EQ(bsp::Load(g.DebugLevelMask), 0x22u);
  EXPECT_EQ(bsp::Load(g.DebugSwitches1), 0x33u);
  EXPECT_EQ(bsp::Load(g.DebugSwitches), 0x44u);
  EXPECT_EQ(bsp::Load(g.DebugSwitches2), 0x55u);
}

TEST_F(TracesinkTest, PowerIoctls) {
  Start(0);
  platform::DebugCapture capture;
  uint8_t caps[48];
  // The fill makes untouched bytes visible: byte 47 can be 0 only if the answer covered all 48
  // bytes.
  std::memset(caps, 0xEE, sizeof caps);
  ASSERT_TRUE(Ioctl(IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, 48));
  EXPECT_EQ(caps[0], 0x1F);
  EXPECT_EQ(caps[47], 0);
  EXPECT_FALSE(Ioctl(IOCTL_POWER_CAPABILITIES, nullptr, 0, caps, 47));
  // The requested state travels in the output buffer. Device states run from D0 to D4, so 5 is the
  // first value out of range.
  uint32_t state = 5;
  EXPECT_FALSE(Ioctl(IOCTL_POWER_SET, nullptr, 0, &state, 4));
  EXPECT_TRUE(capture.Contains("DBGLog: Invalid state request D5"));
  platform::UniqueHandle changed(CreateEvent(nullptr, FALSE, FALSE, kPowerStateEvent));
  platform::UniqueHandle flush(CreateEvent(nullptr, FALSE, FALSE, kForceFlushEvent));
  // A timeout of 0 polls without blocking. A successful wait further down also takes the signal,
  // so the later check for D0 starts with the flush event reset.
  EXPECT_EQ(WaitForSingleObject(changed.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "D5 set nothing";
  state = 4;
  ASSERT_TRUE(Ioctl(IOCTL_POWER_SET, nullptr, 0, &state, 4));
  EXPECT_EQ(WaitForSingleObject(changed.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  EXPECT_EQ(GetEventData(changed.get()), 4u);
  EXPECT_EQ(WaitForSingleObject(flush.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
  // Ioctl() calls the driver directly, so the thread that set the state is the test's own.
  EXPECT_EQ(bsp::Load(bsp::Globals().PowerStateSetterThread), static_cast<uint32_t>(GetCurrentThreadId()));
  state = 0;
  ASSERT_TRUE(Ioctl(IOCTL_POWER_SET, nullptr, 0, &state, 4));
  EXPECT_EQ(WaitForSingleObject(flush.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "only D4 flushes";
  EXPECT_TRUE(Ioctl(IOCTL_POWER_QUERY, nullptr, 0));
  EXPECT_FALSE(Ioctl(0x1234, nullptr, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
}

TEST_F(TracesinkTest, ComponentLogSet) {
  Start(0);
  const char first[] = "component one\r\n";
  // The length leaves out the terminating zero, so the two writes join without a gap.
  ASSERT_TRUE(Ioctl(kIoctlComponentWrite, first, sizeof first - 1));
  ASSERT_TRUE(Ioctl(kIoctlComponentWrite, "more", 4));
  EXPECT_EQ(Read("\\Tracesink0.txt"), "component one\r\nmore");
  // Starts at a value that cannot be the answer, so reading 0 proves that the driver wrote it.
  uint32_t index = 9;
  ASSERT_TRUE(Ioctl(kIoctlComponentIndex, nullptr, 0, &index, 4));
  EXPECT_EQ(index, 0u);
  std::ofstream(Host("\\Tracesink2.txt")) << "old";
  ASSERT_TRUE(Ioctl(kIoctlComponentNext, nullptr, 0));
  ASSERT_TRUE(Ioctl(kIoctlComponentWrite, "two", 4));
  EXPECT_EQ(Read("\\Tracesink1.txt"), "two");
  EXPECT_FALSE(Exists("\\Tracesink2.txt")) << "the file after the current one goes";
  ASSERT_TRUE(Ioctl(kIoctlComponentIndex, nullptr, 0, &index, 4));
  EXPECT_EQ(index, 1u);
  EXPECT_FALSE(Ioctl(kIoctlComponentWrite, nullptr, 4));
  // One byte less than the 32-bit index needs.
  EXPECT_FALSE(Ioctl(kIoctlComponentIndex, nullptr, 0, &index, 3));
}

TEST_F(TracesinkTest, SizeSwitchingMovesOnAtOneMegabyte) {
  Start(0);
  ASSERT_TRUE(Ioctl(kIoctlComponentSwitchOn, nullptr, 0));
  // Fills file 0 exactly to the limit. That write stays whole, and the four bytes after it open
  // file 1.
  const std::string big(kComponentSwitchBytes, 'c');
  ASSERT_TRUE(Ioctl(kIoctlComponentWrite, big.data(), static_cast<DWORD>(big.size())));
  ASSERT_TRUE(Ioctl(kIoctlComponentWrite, "next", 4));
  EXPECT_EQ(fs::file_size(Host("\\Tracesink0.txt")), kComponentSwitchBytes);
  EXPECT_EQ(Read("\\Tracesink1.txt"), "next");
}

// The device manager loads Tracesink first; its table decides whether the row's driver loads.
class DisableTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(TRACESINK_REG, &error), ERROR_SUCCESS) << error.message;
    ASSERT_EQ(platform::reg::ImportFile(GLOWDRV_REG, &error), ERROR_SUCCESS) << error.message;
    // The backlight under the key name of the table's row 0x20.
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Glowdrv", 0, nullptr, 0, 0,
                             nullptr, &key, &disposition), ERROR_SUCCESS);
    RegCloseKey(key);
    // Prefix and Index together give the device name BKL1:, which Loads() looks for.
    const std::u16string glow = u"Drivers\\BuiltIn\\Glowdrv";
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, glow, u"Dll", u"Glowdrv.dll");
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, glow, u"Prefix", u"BKL");
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, glow, u"Index", 1);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, glow, u"Order", 0x11);
    // Leaves Glowdrv as the only backlight key; another one could load as BKL1: and hide that the
    // row was disabled.
    RegDeleteKey(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\BKL");
  }
  void TearDown() override { platform::reg::CloseStore(); }

  // Loads everything with a fresh manager and reports whether the backlight came up. Registry
  // changes outlast the manager, so a later call starts from the Flags an earlier one left. LOG1:
  // is expected every time, so a false result cannot come from nothing having loaded.
  bool Loads(uint32_t mask, uint32_t radio) {
    bsp::Store(bsp::Globals().DriverDisableMask, mask);
    bsp::Store(bsp::Globals().DebugSwitches2, radio);
    platform::devices::DeviceManager manager;
    manager.InstallInProcess();
    manager.LoadAll();
    bool backlight = false, log = false;
    for (const auto& d : manager.Devices()) {
      backlight = backlight || d.name == u"BKL1:";
      log = log || d.name == u"LOG1:";
    }
    EXPECT_TRUE(log);
    return backlight;
  }
  static DWORD Flags() {
    // The default 0xFFFF keeps a missing value apart from both 0 and 0x4.
    return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Glowdrv", u"Flags", 0xFFFF);
  }

  platform::testing::TestDevice device_;
};

TEST_F(DisableTableTest, DisabledRowIsNotLoaded) {
  platform::DebugCapture capture;
  EXPECT_FALSE(Loads(0x20, 0));
  EXPECT_EQ(Flags(), 0x4u);
  EXPECT_TRUE(capture.Contains("BKL : DISABLE"));
  EXPECT_TRUE(capture.Contains("-EnableDriversByConfigSetting(20)"));
  EXPECT_TRUE(Loads(0, 0));
  EXPECT_EQ(Flags(), 0u) << "an enabled row clears the bit again";
  // The printed mask is hexadecimal: 0x240 is the 0x40 given here plus 0x200, which comes in with
  // the 0x400 in DebugSwitches2.
  EXPECT_TRUE(Loads(0x40, 0x400)) << "other rows leave it";
  EXPECT_TRUE(capture.Contains("mARM uses SD"));
  EXPECT_TRUE(capture.Contains("-EnableDriversByConfigSetting(240)"));
  EXPECT_FALSE(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\Cardslot", u"Flags", 0) & 0x4)
      << "a row whose key is missing makes no key";
}

}  // namespace
