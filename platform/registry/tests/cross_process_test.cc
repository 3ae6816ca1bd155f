// The registry across processes of one device, with registry_probe as the other process:
//  - a value written here reaches a value callback there, and a write there sets a key watch here;
//  - a writer killed (SIGKILL) in the middle of its imports leaves a sound store in which every
//    import is whole or absent, and the next writer is not blocked.
// The waits on the other process are generous real-time bounds, not timing assertions.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

// One bound serves the ready events, the key watch and process exits. A wait that succeeds returns
// at once, so the size costs time only when a test fails.
constexpr DWORD kPatienceMs = 30000;

// TearDown runs before device_ is destroyed, so this process closes its store while the device
// that holds the database folder still exists.
class CrossProcess : public ::testing::Test {
 protected:
  void TearDown() override { platform::reg::CloseStore(); }

  // Returns the owned process handle; the thread handle is closed here because no test needs it.
  // The checks are EXPECT since gtest's ASSERT macros cannot return from a non-void function. If
  // the launch fails, the zeroed info gives a null handle, which callers catch with
  // ASSERT_TRUE(probe).
  platform::UniqueHandle Start(const std::u16string& command_line) {
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcess(u"\\Windows\\registry_probe.exe", command_line.c_str(), nullptr,
                              nullptr, FALSE, 0, nullptr, nullptr, nullptr, &info));
    if (info.hThread) CloseHandle(info.hThread);
    return platform::UniqueHandle(info.hProcess);
  }
  // Waits first, because a process that is still running has no exit code of its own to report.
  static DWORD ExitCode(HANDLE process) {
    EXPECT_EQ(WaitForSingleObject(process, kPatienceMs), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
  }

  platform::testing::TestDevice device_;
};

TEST_F(CrossProcess, ValueWrittenHereReachesACallbackThere) {
  // The event must exist before the probe starts: the probe opens it by name and exits with 2 if
  // it is not there.
  platform::UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"probe.ready"));
  platform::UniqueHandle probe =
      Start(u"watch probe.ready Software\\ZYL\\phoneinfo CallStatus1");
  ASSERT_TRUE(probe);
  // The probe sets the event only after its callback is registered, so the write below cannot come
  // too early to be noticed.
  ASSERT_EQ(WaitForSingleObject(ready.get(), kPatienceMs), WAIT_OBJECT_0);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\phoneinfo",
                                      u"CallStatus1", 42),
            ERROR_SUCCESS);
  // The probe exits with the DWORD its callback got. 1000 would mean that no callback came, 2 or 3
  // that its setup failed.
  EXPECT_EQ(ExitCode(probe.get()), 42u);
}

// Counts the rows through a separate SQLite connection, not the registry API. Any failure yields
// -1, which cannot be mistaken for an empty table.
int64_t WatchRows(const std::filesystem::path& folder) {
  sqlite3* db = nullptr;
  int64_t rows = -1;
  sqlite3_stmt* count = nullptr;
  if (sqlite3_open((folder / "registry.db").c_str(), &db) == SQLITE_OK &&
      sqlite3_prepare_v2(db, "SELECT count(*) FROM watches", -1, &count, nullptr) == SQLITE_OK &&
      sqlite3_step(count) == SQLITE_ROW) {
    rows = sqlite3_column_int64(count, 0);
  }
  // The statement goes first, since sqlite3_close refuses a connection with unfinalized
  // statements. Finalizing null does nothing, so the failure paths can share these lines.
  sqlite3_finalize(count);
  sqlite3_close(db);
  return rows;
}

TEST_F(CrossProcess, WatchOfAKilledProcessIsRemovedByTheNextWriter) {
  platform::UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"probe.ready"));
  platform::UniqueHandle probe = Start(u"watch probe.ready Software\\ZYL\\Soundhub Volume");
  ASSERT_TRUE(probe);
  ASSERT_EQ(WaitForSingleObject(ready.get(), kPatienceMs), WAIT_OBJECT_0);
  // Killed while it waits, the probe never reaches RegistryCloseNotification, so its row stays
  // behind: 1 before the write below, 0 after it.
  ASSERT_TRUE(TerminateProcess(probe.get(), 9));
  EXPECT_EQ(ExitCode(probe.get()), 9u);
  EXPECT_EQ(WatchRows(device_.Folder()), 1);
  ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\Soundhub", u"Volume", 3),
            ERROR_SUCCESS);
  EXPECT_EQ(WatchRows(device_.Folder()), 0);
}

TEST_F(CrossProcess, WriteThereSetsAKeyWatchHere) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Shared", 0, nullptr, 0, 0, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The watch is set on Shared before the probe starts and covers the subtree, since the probe
  // writes one level down, in Shared\Deeper.
  HANDLE watch = CeFindFirstRegChange(key, TRUE, REG_NOTIFY_CHANGE_LAST_SET);
  ASSERT_NE(watch, INVALID_HANDLE_VALUE);
  platform::UniqueHandle probe = Start(u"write Shared\\Deeper Status 0x1000");
  ASSERT_TRUE(probe);
  EXPECT_EQ(WaitForSingleObject(watch, kPatienceMs), WAIT_OBJECT_0);
  EXPECT_EQ(ExitCode(probe.get()), 0u);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Shared\\Deeper", u"Status", 0), 0x1000u);
  EXPECT_TRUE(CeFindCloseRegChange(watch));
  RegCloseKey(key);
}

TEST_F(CrossProcess, StoreSurvivesAWriterKilledMidWrite) {
  constexpr int kValues = 300;
  for (DWORD round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    platform::UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"probe.hammer"));
    platform::UniqueHandle probe =
        Start(u"hammer probe.hammer " + platform::ToUtf16(std::to_string(kValues)));
    ASSERT_TRUE(probe);
    // The event is set after the first whole import, so even in round 0 the key and its 300 values
    // exist before the kill.
    ASSERT_EQ(WaitForSingleObject(ready.get(), kPatienceMs), WAIT_OBJECT_0);
    // The delays are 5, 20, 35 and 50 ms, so the kills fall at different points of the probe's
    // loop.
    Sleep(5 + 15 * round);  // let it get into later imports; any moment will do
    ASSERT_TRUE(TerminateProcess(probe.get(), 9));
    // 9 shows that the kill ended the probe; a failed import would have made it exit with 4.
    EXPECT_EQ(ExitCode(probe.get()), 9u);

    // Every value carries the same generation: no import was half applied.
    HKEY key;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Hammer", 0, 0, &key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                              nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, static_cast<DWORD>(kValues));
    DWORD first = 0;
    for (int i = 0; i < kValues; ++i) {
      const std::u16string name = u"v" + platform::ToUtf16(std::to_string(i));
      const DWORD value = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Hammer", name, 0);
      if (i == 0) first = value;
      ASSERT_EQ(value, first) << "value " << i;
    }
    // Generations start at 1, so 0 is not a number that the first imports wrote.
    EXPECT_NE(first, 0u);
    RegCloseKey(key);
    // The killed writer's lock is gone: writing goes on.
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"After", u"Round", round),
              ERROR_SUCCESS);
  }
  // Closed here, ahead of TearDown, so that the check below opens the file without this process's
  // store on it.
  platform::reg::CloseStore();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((device_.Folder() / "registry.db").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* check = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
  // A sound database gives the single row "ok"; otherwise the rows describe the damage, so the
  // first row is enough.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
  sqlite3_finalize(check);
  sqlite3_close(db);
}

}  // namespace
