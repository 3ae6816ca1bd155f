// The schedule check on the manual clock: the first tick's download, reminders as shell
// notifications from id 6000, snoozes, the file's age and the reminder set by message.
#include "gps/ephemsched/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "gps/ephemsched/schedule.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/shell/named_event_alarm.h"
#include "platform/testing/testing.h"

namespace gps::ephemsched {
namespace {

// Reads the fields as UTC, with seconds and milliseconds left at zero. The two 32-bit halves are
// joined into one count of 100 ns units since 1601, the scale that both the manual clock's start
// and WriteFile take.
int64_t FileTimeOf(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  t.wMinute = minute;
  FILETIME f{};
  EXPECT_TRUE(SystemTimeToFileTime(&t, &f));
  return static_cast<int64_t>(uint64_t{f.dwHighDateTime} << 32 | f.dwLowDateTime);
}

// Gives the ids in the order the shell lists them, so tests can compare the whole vector and catch
// a leftover notification as well as a missing one. Only the first field of the class id is
// compared.
std::vector<DWORD> Shown() {
  std::vector<DWORD> ids;
  for (const auto& n : platform::ui::Notifications())
    if (n.clsid.Data1 == kNotificationClass.Data1) ids.push_back(n.id);
  return ids;
}

class SchedulerTest : public ::testing::Test {
 protected:
  explicit SchedulerTest(int64_t start = FileTimeOf(2008, 5, 10, 12, 0)) : clock_(start) {}
  // Notifications and run requests belong to the shell layer, not to the fixture, so they are
  // removed here; a later test in the same process would otherwise count them. Shown() returns its
  // own vector, so removing while looping over it is fine.
  void TearDown() override {
    for (DWORD id : Shown()) SHNotificationRemove(&kNotificationClass, id);
    CeRunAppAtTime(kDownloader, nullptr);
    platform::reg::CloseStore();
  }
  void Set(const char16_t* name, DWORD value) {
    ASSERT_EQ(platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettingsKey, name, value), ERROR_SUCCESS);
  }
  void FileSettings(DWORD expire_minutes = 60) {
    ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"EEFile", u"ee.bin"), ERROR_SUCCESS);
    Set(u"Bias", 0);
    Set(u"ExpiredTime", expire_minutes);
  }
  // \Windows\ee.bin, last written at `utc100` (FILETIME units).
  void WriteFile(int64_t utc100) {
    const auto path = *platform::Device::Current().MapPath(u"\\Windows\\ee.bin");
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement. The write therefore comes
    // before the time is set below and cannot change it again.
    std::ofstream(path) << "ephemeris";
    // 116444736000000000 is the distance from 1601 to 1970 in 100 ns units; dividing by 10 leaves
    // microseconds. 10 May 2008 12:00 UTC becomes 1210420800 s after 1970.
    const auto since_unix = std::chrono::microseconds((utc100 - 116444736000000000) / 10);
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point(since_unix)));
  }
  std::vector<platform::shell::AppRunRequest> Runs() {
    std::vector<platform::shell::AppRunRequest> runs;
    for (auto& r : platform::shell::AppRunRequests())
      if (r.application == kDownloader) runs.push_back(r);
    return runs;
  }
  // The fallback "-" keeps a value that was never written apart from the fourteen zeros of a
  // cleared reminder.
  std::u16string StoredRemind() {
    return platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, u"RemindTime", u"-");
  }

  // Declared first, so the manual time is in place before the devices are built and outlasts them.
  platform::ManualClock clock_;
  platform::testing::TestDevice test_device_;
  // A device with a \Windows of its own: the test writes the ephemeris file there.
  platform::Device device_{test_device_.Folder() / "phone", test_device_.Folder() / "Windows"};
};

TEST_F(SchedulerTest, TheFirstTickWithAutoOnRunsTheDownloaderFor30sLaterWhenTheFileIsMissing) {
  Set(u"auto", 1);
  FileSettings();
  Scheduler scheduler(nullptr);
  scheduler.Load();
  SYSTEMTIME local{};
  GetLocalTime(&local);
  scheduler.Tick();
  const auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  // SYSTEMTIME has no equality operator, so both times are compared as formatted text.
  EXPECT_EQ(FormatRemindTime(runs[0].local_time), FormatRemindTime(AddTime(local, 30, 0, 0, 0)));

  // A fresh file on the first tick: nothing.
  CeRunAppAtTime(kDownloader, nullptr);
  // Written 30 minutes before the clock's 12:00, within the 60 minute limit.
  WriteFile(FileTimeOf(2008, 5, 10, 11, 30));
  // A new object is needed because the first one has already used up its first tick.
  Scheduler fresh(nullptr);
  fresh.Tick();
  EXPECT_TRUE(Runs().empty());
}

TEST_F(SchedulerTest, WithoutTheFileNameNothingIsScheduled) {
  Set(u"auto", 1);
  Set(u"Bias", 0);
  Set(u"ExpiredTime", 60);
  Scheduler scheduler(nullptr);
  scheduler.Tick();
  EXPECT_TRUE(Runs().empty());
  // Nor for a name beyond its 48 bytes.
  ASSERT_EQ(platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"EEFile", std::u16string(30, u'e')),
            ERROR_SUCCESS);
  // Thirty UTF-16 characters take 60 bytes, more than the 48 allowed.
  Scheduler again(nullptr);
  again.Tick();
  EXPECT_TRUE(Runs().empty());
}

TEST_F(SchedulerTest, FileAgeAgainstTheClock) {
  FileSettings(60);
  const SYSTEMTIME now = [] {
    SYSTEMTIME t{};
    GetSystemTime(&t);
    return t;
  }();
  EXPECT_TRUE(Scheduler::IsExpired(Scheduler::ReadFileAge(), now));  // missing: expired
  // 61 minutes old against a limit of 60; the 11:01 file below is 59 minutes old and still good.
  WriteFile(FileTimeOf(2008, 5, 10, 10, 59));
  EXPECT_TRUE(Scheduler::IsExpired(Scheduler::ReadFileAge(), now));
  WriteFile(FileTimeOf(2008, 5, 10, 11, 1));
  EXPECT_FALSE(Scheduler::IsExpired(Scheduler::ReadFileAge(), now));
  WriteFile(FileTimeOf(2008, 5, 10, 12, 5));
  EXPECT_TRUE(Scheduler::IsFutureFile(Scheduler::ReadFileAge(), now));
  EXPECT_FALSE(Scheduler::IsExpired(Scheduler::ReadFileAge(), now));
  // `Bias` minutes come off the file's time.
  Set(u"Bias", 10);
  // 12:05 less 10 minutes is 11:55, which is before the clock's 12:00.
  EXPECT_FALSE(Scheduler::IsFutureFile(Scheduler::ReadFileAge(), now));
}

TEST_F(SchedulerTest, ADueReminderIsShownThenReplacedByTheNext) {
  Set(u"auto", 0);
  Set(u"remind", 1);
  Scheduler scheduler(nullptr);
  scheduler.Load();
  // 10 May (year byte 8), 11:00:00: due.
  scheduler.SetRemind(0x08050A0B, 0);
  // The bytes 08 05 0A 0B are year 2008, month 5, day 10, hour 11; the zero second argument gives
  // minute and second 00.
  EXPECT_EQ(StoredRemind(), u"20080510110000");
  scheduler.Tick();  // the first tick only looks at the download
  EXPECT_TRUE(Shown().empty());
  scheduler.Tick();
  EXPECT_EQ(Shown(), std::vector<DWORD>{6000});
  // Showing a reminder also clears it, in the registry and in memory, which is why the next tick
  // adds nothing.
  EXPECT_EQ(StoredRemind(), u"00000000000000");
  EXPECT_FALSE(IsSet(scheduler.remind()));
  scheduler.Tick();
  EXPECT_EQ(Shown(), std::vector<DWORD>{6000});  // nothing due any more

  scheduler.SetRemind(0x08050A0B, 0);
  scheduler.Tick();
  // The new notification takes the next id and the old one goes, so 6000 is no longer listed.
  EXPECT_EQ(Shown(), std::vector<DWORD>{6001});
  EXPECT_EQ(scheduler.next_id(), 6002u);
  scheduler.ClearRemind();
  EXPECT_TRUE(Shown().empty());
}

TEST_F(SchedulerTest, AReminderLaterThisYearIsNotDueYet) {
  Set(u"auto", 0);
  Scheduler scheduler(nullptr);
  scheduler.SetRemind(0x080C0100, 0);  // 1 December (year byte 8)
  scheduler.Tick();
  scheduler.Tick();
  EXPECT_TRUE(Shown().empty());
  // 21 days are left in May and 183 follow up to 30 November, so day 205 is 1 December. The
  // product, 17712000000 ms, does not fit 32 bits, hence the 64-bit factor.
  clock_.Advance(uint64_t{205} * 24 * 3600 * 1000);  // 1 December, 12:00
  scheduler.Tick();
  EXPECT_EQ(Shown(), std::vector<DWORD>{6000});
}

TEST_F(SchedulerTest, AFileFromTheFutureSetsAReminderForNow) {
  Set(u"auto", 0);
  Set(u"remind", 1);
  FileSettings();
  WriteFile(FileTimeOf(2008, 5, 11, 0, 0));
  Scheduler scheduler(nullptr);
  scheduler.Tick();
  // The file is 12 hours ahead of the clock. This second tick stores the current time as the
  // reminder but does not show it; that takes one more tick.
  scheduler.Tick();
  EXPECT_EQ(StoredRemind(), u"20080510120000");
  EXPECT_TRUE(Shown().empty());
  scheduler.Tick();  // now due
  EXPECT_EQ(Shown(), std::vector<DWORD>{6000});
  // With `auto` on, the downloader instead.
  Set(u"auto", 1);
  scheduler.Tick();
  EXPECT_EQ(Runs().size(), 1u);
}

class LeapDayTest : public SchedulerTest {
 protected:
  LeapDayTest() : SchedulerTest(FileTimeOf(2028, 2, 28, 9, 30)) {}
};

TEST_F(LeapDayTest, SnoozesMoveTheReminderAndRemoveTheNotification) {
  Set(u"auto", 0);
  Scheduler scheduler(nullptr);
  // 0x1C is 28, counted from 2000, and the high byte of the second argument, 0x1E, is minute 30.
  // The reminder equals the clock's time exactly, and that already counts as due.
  scheduler.SetRemind(0x1C021C09, 0x1E00);  // 28 February 2028, 09:30
  scheduler.Tick();
  scheduler.Tick();
  ASSERT_EQ(Shown(), std::vector<DWORD>{6000});
  const struct {
    WORD command;
    const char16_t* remind;
  } cases[] = {
      {kSnoozeDay, u"20280229093000"},
      {kSnoozeHour, u"20280228103000"},
      {kSnooze15Minutes, u"20280228094500"},
      {kSnooze5Minutes, u"20280228093500"},
  };
  // Each result counts from 09:30 on the 28th, not from the previous snooze: after the day snooze
  // has moved to the 29th, the hour snooze gives 10:30 on the 28th.
  for (const auto& c : cases) {
    ASSERT_TRUE(scheduler.Command(c.command));
    EXPECT_EQ(StoredRemind(), c.remind);
    EXPECT_TRUE(Shown().empty());
  }
  EXPECT_FALSE(scheduler.Command(0x8008));
}

// Requests are keyed by application path, so the second call changes the day from 10 to 11 instead
// of adding an entry. The test runs without the fixture and must remove its own request.
TEST(AppRunTest, ALaterRequestReplacesAndANullTimeRemoves) {
  SYSTEMTIME t{};
  t.wYear = 2008;
  t.wMonth = 5;
  t.wDay = 10;
  EXPECT_TRUE(CeRunAppAtTime(u"\\Windows\\a.exe", &t));
  t.wDay = 11;
  EXPECT_TRUE(CeRunAppAtTime(u"\\Windows\\a.exe", &t));
  size_t found = 0;
  for (const auto& r : platform::shell::AppRunRequests()) {
    if (r.application != u"\\Windows\\a.exe") continue;
    ++found;
    EXPECT_EQ(r.local_time.wDay, 11);
  }
  EXPECT_EQ(found, 1u);
  EXPECT_TRUE(CeRunAppAtTime(u"\\Windows\\a.exe", nullptr));
  for (const auto& r : platform::shell::AppRunRequests()) EXPECT_NE(r.application, u"\\Windows\\a.exe");
  t.wMonth = 13;
  EXPECT_FALSE(CeRunAppAtTime(u"\\Windows\\a.exe", &t));
  EXPECT_FALSE(CeRunAppAtTime(nullptr, &t));
}

}  // namespace
}  // namespace gps::ephemsched
