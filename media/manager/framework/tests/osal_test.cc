// OS layer and media log: priority levels, descriptor sizes, extensions, reallocation, file
// codes, free space, and where log lines go (debug output, the log file, nowhere).
#include "media/manager/framework/osal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "media/manager/framework/codes.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// The levels are applied to the thread running the test, so each accepted change can be read back
// through GetThreadPriority.
TEST(OsalTest, ThreadPriorityLevels) {
  struct Row {
    int level;
    int result;
    int system_priority;
  };
  // Levels 0 to 3 are accepted and map to 0, 2, 3 and 5, so a level is not passed through
  // unchanged. For the refused levels 4 and -1 the third column is filler, because it is compared
  // only when the result is 0.
  const Row rows[] = {{0, 0, 0}, {1, 0, 2}, {2, 0, 3}, {3, 0, 5}, {4, -1, -1}, {-1, -1, -1}};
  HANDLE thread = GetCurrentThread();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    EXPECT_EQ(OSAL_SetThreadPriority(thread, row.level), row.result);
    if (row.result == 0) {
      EXPECT_EQ(GetThreadPriority(thread), row.system_priority);
    }
  }
  EXPECT_EQ(OSAL_SetThreadPriority(nullptr, 1), -1);
  // The last accepted row leaves level 3 in force on the test's own thread, and refused calls do
  // not undo it. This sets level 2 before later tests run on the same thread.
  OSAL_SetThreadPriority(thread, 2);
}

TEST(OsalTest, DecodeSize) {
  struct Row {
    uint32_t word;
    int result;
    uint32_t value;
    uint32_t bytes;
  };
  // The word is read from its top byte down. Each byte gives seven bits, and a set high bit says
  // another byte follows. 0x81 0x02 gives (1 << 7) | 2 = 130 from two bytes, and 0xFFFFFF7F gives
  // 28 one bits from four, the largest size that fits.
  const Row rows[] = {
      {0x81020000, 0, 130, 2},
      {0x05000000, 0, 5, 1},
      {0x80808001, 0, 1, 4},
      {0xFFFFFF7F, 0, 0x0FFFFFFF, 4},
      {0x80808080, -1, 0, 0},  // the fourth byte still says "more"
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.word);
    uint32_t value = 0, bytes = 0;
    ASSERT_EQ(OSAL_DecodeSize(row.word, &value, &bytes), row.result);
    if (row.result == 0) {
      EXPECT_EQ(value, row.value);
      EXPECT_EQ(bytes, row.bytes);
    }
  }
}

// The first byte in memory must become the most significant one whatever the host's own byte
// order, so 0x12, 0x34 gives 0x1234.
TEST(OsalTest, BigEndianReads) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78};
  uint16_t v16 = 0;
  uint32_t v32 = 0;
  ASSERT_EQ(OSAL_ReadBE16(bytes, &v16), 0);
  ASSERT_EQ(OSAL_ReadBE32(bytes, &v32), 0);
  EXPECT_EQ(v16, 0x1234);
  EXPECT_EQ(v32, 0x12345678u);
}

TEST(OsalTest, Extension) {
  char out[40];
  ASSERT_EQ(OSAL_Extension("\\My Documents\\clip.3gp", out), 0);
  EXPECT_STREQ(out, "3gp");
  // The extension starts after the last dot, so "b.mp4" would be wrong here.
  ASSERT_EQ(OSAL_Extension("a.b.mp4", out), 0);
  EXPECT_STREQ(out, "mp4");
  EXPECT_EQ(OSAL_Extension("noextension", out), -1);
  // An extension of 33 characters is one over the limit and 32 is accepted. The 40-byte output
  // array leaves room for those 32 and the terminator.
  const std::string long_ext = "x." + std::string(33, 'e');
  EXPECT_EQ(OSAL_Extension(long_ext.c_str(), out), -1);
  const std::string max_ext = "x." + std::string(32, 'e');
  EXPECT_EQ(OSAL_Extension(max_ext.c_str(), out), 0);
  EXPECT_EQ(OSAL_Extension(nullptr, out), -9);
}

TEST(OsalTest, ReallocKeepsContentsAndZeroesTheRest) {
  auto* block = static_cast<uint8_t*>(OSAL_Alloc(0, 4));
  std::memcpy(block, "abcd", 4);
  // The caller passes the old size as well as the new one. Growing from 4 to 8 must keep bytes 0
  // to 3 and clear bytes 4 to 7.
  auto* grown = static_cast<uint8_t*>(OSAL_Realloc(0, block, 4, 8));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcd\0\0\0\0", 8), 0);
  // The block now has two bytes, so no more than two may be compared. The earlier pointers are not
  // used or freed again once they have been handed to OSAL_Realloc; just the last result is freed.
  auto* shrunk = static_cast<uint8_t*>(OSAL_Realloc(0, grown, 8, 2));
  EXPECT_EQ(std::memcmp(shrunk, "ab", 2), 0);
  OSAL_Free(shrunk);
  OSAL_FreeIfAny(nullptr);
}

TEST(OsalTest, WaitsAndEvents) {
  HANDLE event = nullptr;
  ASSERT_EQ(OSAL_CreateEvent(&event), 0);
  uint32_t result = 0;
  // A timeout of 0 polls without blocking, and a new event starts unsignalled.
  OSAL_Wait(event, 0, &result);
  EXPECT_EQ(result, WAIT_TIMEOUT);
  OSAL_SetEvent(event);
  OSAL_Wait(event, 0, &result);
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // The successful wait above consumed the signal, so one OSAL_SetEvent satisfies one wait.
  OSAL_Wait(event, 0, &result);
  EXPECT_EQ(result, WAIT_TIMEOUT) << "auto-reset";
  EXPECT_EQ(OSAL_WaitChecked(nullptr), -1);
  OSAL_CloseHandle(event);

  HANDLE mutex = nullptr;
  ASSERT_EQ(OSAL_MutexCreate(&mutex), 0);
  EXPECT_EQ(OSAL_MutexLock(mutex), 0);
  EXPECT_EQ(OSAL_MutexUnlock(mutex), 0);
  EXPECT_EQ(OSAL_MutexUnlock(mutex), -1) << "not owned";
  EXPECT_EQ(OSAL_MutexClose(mutex), 0);
  EXPECT_EQ(OSAL_MutexLock(nullptr), -1);
}

// The test framework builds a new fixture for each test, so each one gets its own device object.
// Device paths such as \clip.bin appear below the "fs" directory of its folder.
class OsalFileTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(OsalFileTest, ReadWriteSeekAndCodes) {
  OSAL_File* file = OSAL_FileOpen("\\clip.bin", "w+b");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(std::filesystem::exists(device_.Folder() / "fs" / "clip.bin"));
  EXPECT_EQ(OSAL_FileWrite(file, "hello", 5), 5);
  // A length of zero is refused with the same code as a null buffer; it does not count as a
  // successful write of nothing.
  EXPECT_EQ(OSAL_FileWrite(file, "x", 0), -9);
  EXPECT_EQ(OSAL_FileWrite(file, nullptr, 1), -9);
  EXPECT_EQ(OSAL_FileFlush(file), 0);
  EXPECT_EQ(OSAL_FileSeek(file, 1, 0), 0);
  // Origins 0, 1 and 2 are the standard start, current and end; 3 is outside that range.
  EXPECT_EQ(OSAL_FileSeek(file, 0, 3), -1);
  char buffer[8] = {};
  // Five bytes were written and the position is 1, so a request for 8 returns the 4 that remain.
  // The zeroed buffer supplies the terminator for the string comparison.
  EXPECT_EQ(OSAL_FileRead(file, buffer, 8), 4);
  EXPECT_STREQ(buffer, "ello");
  EXPECT_EQ(OSAL_FileRead(file, nullptr, 1), -9);
  EXPECT_EQ(OSAL_FileClose(file), 0);
  EXPECT_EQ(OSAL_FileClose(nullptr), -9);

  OSAL_File* read_only = OSAL_FileOpen("\\clip.bin", "rb");
  ASSERT_NE(read_only, nullptr);
  EXPECT_EQ(OSAL_FileWrite(read_only, "x", 1), -10) << "a stream error";
  OSAL_FileClose(read_only);

  EXPECT_EQ(OSAL_FileOpen("\\..\\escape", "w"), nullptr) << "paths stay in the device";
  EXPECT_EQ(OSAL_FileOpen("COM1:", "w"), nullptr);
}

TEST_F(OsalFileTest, FreeSpace) {
  EXPECT_EQ(OSAL_FreeSpace(0, "\\My Documents\\a.3gp"), 0);
  // Half of the 64-bit range is about 9.2e18 bytes, more than a real disk offers, so the refusal
  // does not depend on the machine running the test.
  EXPECT_EQ(OSAL_FreeSpace(UINT64_MAX / 2, "\\Storage Card\\a.3gp"), -14);
  EXPECT_EQ(OSAL_FreeSpace(0, nullptr), -1);
}

class MediaLogTest : public ::testing::Test {
 protected:
  // Both registry values must be written before MFW_LogSettings is called, because that call is
  // what makes the logger take them up.
  void SetSwitches(DWORD enable, DWORD to_file) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", u"Enable_log", enable);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager\\Logging",
                         u"LOG_TO_FILE", to_file);
    MFW_LogSettings();
  }
  // TearDown runs before the fixture's members are destroyed, so the log is closed while the
  // device folder still exists.
  void TearDown() override { MFW_LogClose(); }
  // A file that cannot be opened yields an empty string, so a missing log and an empty log look
  // the same to the callers.
  std::string LogFileText() {
    std::ifstream in(device_.Folder() / "fs" / "medialog.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  platform::testing::TestDevice device_;
};

TEST_F(MediaLogTest, AbsentValuesLeaveLoggingOff) {
  MFW_LogSettings();
  EXPECT_FALSE(MFW_LogEnabled());
  platform::DebugCapture capture;
  MFW_TRACE("never %d\n", 1);
  EXPECT_FALSE(capture.Contains("never"));
}

TEST_F(MediaLogTest, TraceLineToDebugOutput) {
  SetSwitches(1, 0);
  platform::DebugCapture capture;
  MFW_TRACE("vGetBuffer failed for UDP socket %d, len = %d\n", 7, 2048);
  ASSERT_EQ(capture.Lines().size(), 1u);
  const std::string line = capture.Lines()[0];
  // TestBody is the name of the method that the TEST_F macro generates, so it is what the trace
  // macro sees as the current function.
  EXPECT_NE(line.find(":MFW:osal_test.cc:TestBody:"), std::string::npos) << line;
  EXPECT_NE(line.find(":0::vGetBuffer failed for UDP socket 7, len = 2048"), std::string::npos);
  EXPECT_EQ(line.find("tests/"), std::string::npos) << "only the file's own name";
  // The tick count ends at the first colon and is padded on the left with spaces. A four-digit
  // count therefore has three spaces before it and puts the colon at index 7.
  const size_t colon = line.find(':');
  ASSERT_NE(colon, std::string::npos);
  EXPECT_GE(colon, 7u) << "the tick count is at least 7 wide: " << line;
  EXPECT_EQ(line.substr(0, colon).find_first_not_of(" 0123456789"), std::string::npos) << line;
}

TEST_F(MediaLogTest, TraceLinesToTheLogFile) {
  SetSwitches(1, 1);
  platform::DebugCapture capture;
  MFW_TRACE("first\n");
  MFW_TRACE("second %s\n", "line");
  EXPECT_FALSE(capture.Contains("first"));
  // The file is read while the log has not been closed, so each line must already have reached it
  // when MFW_TRACE returns.
  const std::string text = LogFileText();
  EXPECT_NE(text.find("::first\n"), std::string::npos) << text;
  EXPECT_NE(text.find("::second line\n"), std::string::npos) << text;
}

TEST_F(MediaLogTest, UnwritableLogFileLosesLinesSilently) {
  // A directory that takes the log file's name makes opening the file fail, without relying on
  // file permissions.
  std::filesystem::create_directories(device_.Folder() / "fs" / "medialog.txt");
  SetSwitches(1, 1);
  platform::DebugCapture capture;
  MFW_TRACE("lost\n");
  // A line that cannot be written to the file does not fall back to debug output.
  EXPECT_FALSE(capture.Contains("lost"));
}

TEST_F(MediaLogTest, EnableLogOffWritesNothingEvenToFile) {
  SetSwitches(0, 1);
  MFW_TRACE("quiet\n");
  // The search also succeeds in finding nothing when no log file was created, so the test allows
  // either outcome.
  EXPECT_EQ(LogFileText().find("quiet"), std::string::npos);
}

}  // namespace
