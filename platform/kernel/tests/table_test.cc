// The shared object table under a process that creates objects without end: the create fails
// with ERROR_OUTOFMEMORY once the process's share is used up, the objects it has stay usable,
// the table keeps room for process starts, and new processes of the device still start and run.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/kernel/debug.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

using platform::UniqueHandle;

constexpr size_t kTable = 4096;

class ObjectTableTest : public ::testing::Test {
 protected:
  UniqueHandle Start(const std::u16string& command_line) {
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcess(u"\\Windows\\kernel_helper.exe", command_line.c_str(), nullptr,
                              nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info))
        << GetLastError();
    CloseHandle(info.hThread);
    return UniqueHandle(info.hProcess);
  }
  DWORD RunToEnd(const std::u16string& command_line) {
    UniqueHandle p = Start(command_line);
    if (!p) return 0xDEAD;
    EXPECT_EQ(WaitForSingleObject(p.get(), 30000), WAIT_OBJECT_0);
    DWORD code = 0xDEAD;
    GetExitCodeProcess(p.get(), &code);
    return code;
  }
  // Creates events until the kernel refuses; keeps them.
  size_t FillOwnShare() {
    for (;;) {
      HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
      if (e == nullptr) break;
      mine_.emplace_back(e);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
    return mine_.size();
  }

  platform::testing::TestDevice device_;
  std::vector<UniqueHandle> mine_;
};

TEST_F(ObjectTableTest, OneProcessTakesOnlyItsShare) {
  const size_t made = FillOwnShare();
  EXPECT_GT(made, kTable / 8);
  EXPECT_LE(made, kTable / 4);
  // Its objects still work; a named create fails the same way, and the caller goes on.
  EXPECT_TRUE(SetEvent(mine_.front().get()));
  EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, u"OneMore"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OUTOFMEMORY));
  // Other processes of the device start and make objects of their own.
  EXPECT_EQ(RunToEnd(u"mutex TableShareMutex"), 0u);
  EXPECT_EQ(RunToEnd(u"exit 7"), 7u);
  // Closing gives the share back.
  mine_.pop_back();
  UniqueHandle again(CreateEvent(nullptr, TRUE, FALSE, nullptr));
  EXPECT_TRUE(again);
}

// Several processes together fill the table down to the room kept for process starts: creates
// fail, a process still starts and runs to its exit code.
TEST_F(ObjectTableTest, FullTableStillStartsProcesses) {
  std::vector<UniqueHandle> fillers;
  for (int i = 0; i < 3; ++i) {
    const std::u16string ready = u"TableFilled" + std::u16string(1, u'0' + i);
    UniqueHandle event(CreateEvent(nullptr, TRUE, FALSE, ready.c_str()));
    fillers.push_back(Start(u"fill-events " + ready));
    HANDLE waits[2] = {event.get(), fillers.back().get()};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0) << "filler " << i;
  }
  const size_t made = FillOwnShare();
  EXPECT_LT(made, kTable / 4) << "the last filler stops at the room kept for processes";
  EXPECT_EQ(RunToEnd(u"exit 7"), 7u);
  EXPECT_EQ(RunToEnd(u"exit 8"), 8u);
  for (auto& filler : fillers) {
    TerminateProcess(filler.get(), 1);
    WaitForSingleObject(filler.get(), 30000);
  }
  // The fillers' objects went with them.
  UniqueHandle named(CreateEvent(nullptr, TRUE, FALSE, u"AfterFillers"));
  EXPECT_TRUE(named);
}

// Four ordinary processes fill the table: a service of the device still makes its objects from
// the room kept for services, and the refusal names who holds the table.
TEST_F(ObjectTableTest, ServicesKeepTheirReserveAndTheFullTableNamesItsHolders) {
  platform::DebugCapture log;
  std::vector<UniqueHandle> fillers;
  for (int i = 0; i < 3; ++i) {
    const std::u16string ready = u"ServiceFilled" + std::u16string(1, u'0' + i);
    UniqueHandle event(CreateEvent(nullptr, TRUE, FALSE, ready.c_str()));
    fillers.push_back(Start(u"fill-events " + ready));
    HANDLE waits[2] = {event.get(), fillers.back().get()};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0) << "filler " << i;
  }
  FillOwnShare();
  EXPECT_EQ(RunToEnd(u"service-events 100"), 0u);
  const auto lines = log.Lines();
  const auto full = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.find("kernel: object table full; held by kernel_helper.exe[") == 0;
  });
  ASSERT_NE(full, lines.end());
  EXPECT_NE(full->find(" 1024"), std::string::npos) << *full;
  // One line for the refusals in a row, not one a refusal.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("object table full") != std::string::npos; }),
            1);
  for (auto& filler : fillers) {
    TerminateProcess(filler.get(), 1);
    WaitForSingleObject(filler.get(), 30000);
  }
}

}  // namespace
