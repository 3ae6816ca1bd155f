/*
 * Decides when GPS assistance data needs refreshing and either schedules the downloader or shows
 * the user a reminder. Load restores the stored remind time, then Tick does the periodic work: its
 * first call handles an expired file, and later calls handle due reminders and files dated ahead
 * of the clock. The remind time is held in remind_ and mirrored to the registry at each change
 * after loading, so it survives a restart. The visible notification is the one numbered next_id_ -
 * 1, which the removal calls in the other methods rely on.
 */
#include "gps/ephemsched/scheduler.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "gps/ephemsched/schedule.h"
#include "gps/ephemsched/src/log.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/shell/named_event_alarm.h"

namespace gps::ephemsched {
namespace {

// Doubles as the default for absent values, so a stored 0xFFFFFFFF also reads as missing.
constexpr DWORD kMissing = 0xFFFFFFFF;
// Converts bytes to UTF-16 units and leaves one for the terminator.
constexpr size_t kFileNameChars = kFileNameBytes / 2 - 1;
// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpoch100ns = 116444736000000000;

DWORD Setting(const char16_t* name) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, name, kMissing);
}

// A missing value is logged and counts as off.
bool On(const char16_t* name, const char* error) {
  const DWORD v = Setting(name);
  if (v == kMissing) {
    EphemLog(error);
    return false;
  }
  return v != 0;
}

bool AutoDownload() { return On(u"auto", "isAutoDownload() error : REG_EE_FILE"); }
bool Reminders() { return On(u"remind", "isRemind() error : REG_EE_FILE"); }

SYSTEMTIME Now() {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  return t;
}

// Seconds between two times (b - a), through their file times.
int64_t Difference100ns(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  FILETIME fa{}, fb{};
  // A time that cannot be converted gives 0, which callers see as no difference. Otherwise the
  // result is in 100-ns units, so one minute is 600000000.
  if (!SystemTimeToFileTime(&a, &fa) || !SystemTimeToFileTime(&b, &fb)) return 0;
  auto value = [](const FILETIME& f) { return static_cast<int64_t>(uint64_t{f.dwHighDateTime} << 32 | f.dwLowDateTime); };
  return value(fb) - value(fa);
}

}  // namespace

Scheduler::Scheduler(HWND sink) : sink_(sink) {}

void Scheduler::Load() {
  const std::u16string text = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, u"RemindTime", u"", 32);
  // Text that does not parse becomes an all-zero time, which RemindDue treats as not set.
  remind_ = ParseRemindTime(text).value_or(SYSTEMTIME{});
  // Called for its log line when the setting is missing; the result is not needed here.
  AutoDownload();
  next_id_ = kFirstNotification;
}

// Reports two separate outcomes: settings stays false when a registry value is missing, while
// readable stays false when the file or its time cannot be had. IsExpired answers differently for
// each.
Scheduler::FileAge Scheduler::ReadFileAge() {
  FileAge age;
  const std::u16string name = platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, u"EEFile", u"", kFileNameChars);
  const DWORD bias = Setting(u"Bias");
  age.expire_minutes = Setting(u"ExpiredTime");
  if (name.empty() || bias == kMissing || age.expire_minutes == kMissing) return age;
  age.settings = true;
  const auto path = platform::Device::Current().MapPath(u"\\Windows\\" + name);
  std::error_code ec;
  if (!path || !std::filesystem::is_regular_file(*path, ec)) return age;
  const auto written = std::filesystem::last_write_time(*path, ec);
  if (ec) return age;
  const auto since_unix = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::file_clock::to_sys(written).time_since_epoch());
  // Microseconds times 10 give 100-ns units: one second after 1970 adds 10000000 to the epoch
  // offset.
  const int64_t utc100 = kUnixEpoch100ns + since_unix.count() * 10 - int64_t{bias} * 600000000;
  FILETIME utc{static_cast<DWORD>(utc100), static_cast<DWORD>(static_cast<uint64_t>(utc100) >> 32)};
  FILETIME local{};
  age.readable = FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &age.time);
  return age;
}

bool Scheduler::IsFutureFile(const FileAge& age, const SYSTEMTIME& now) {
  if (!age.settings || !age.readable) return false;
  const bool future = Difference100ns(now, age.time) > 0;
  if (future) EphemLog("isFutureFile(): is future");
  return future;
}

bool Scheduler::IsExpired(const FileAge& age, const SYSTEMTIME& now) {
  if (!age.settings) return false;
  // Configured but absent or unreadable data counts as expired, so the first tick fetches it.
  if (!age.readable) return true;
  if (IsFutureFile(age, now)) return false;
  // The limit is inclusive: with 60 minutes, a file exactly 36000000000 units old has expired.
  return Difference100ns(age.time, now) >= int64_t{age.expire_minutes} * 600000000;
}

void Scheduler::StoreRemind() {
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettingsKey, u"RemindTime", FormatRemindTime(remind_));
}

bool Scheduler::RunDownloaderIn30s() {
  SYSTEMTIME local{};
  // CeRunAppAtTime expects local time, unlike the UTC that Now() supplies to the reminder logic.
  GetLocalTime(&local);
  const SYSTEMTIME when = AddTime(local, 30, 0, 0, 0);
  const bool ok = CeRunAppAtTime(kDownloader, &when);
  EphemLog(ok ? "checkScheduleTask(): new autodownload task" : "checkScheduleTask(): new autodownload task failed!");
  return ok;
}

void Scheduler::RemoveNotification(DWORD id) {
  char line[64];
  std::snprintf(line, sizeof line, "remove notify-ID = %u", static_cast<unsigned>(id));
  EphemLog(line);
  SHNotificationRemove(&kNotificationClass, id);
}

void Scheduler::ShowReminder() {
  // Takes down the previous reminder first, so they do not pile up.
  RemoveNotification(next_id_ - 1);
  SHNOTIFICATIONDATA data{};
  data.cbStruct = sizeof data;
  data.dwID = next_id_;
  data.npPriority = SHNP_INFORM;
  data.csDuration = 20;
  data.grfFlags = 0x40;  // has a menu
  data.clsid = kNotificationClass;
  data.hwndSink = sink_;
  data.pszTitle = u"GPS assistance data";
  data.pszHTML = u"<html><body>The GPS assistance data is out of date. <a href=\"cmd:40000\">Download now</a></body></html>";
  SHNotificationAdd(&data);
  char line[64];
  std::snprintf(line, sizeof line, "add notify-ID = %u", static_cast<unsigned>(next_id_));
  EphemLog(line);
  ++next_id_;
  // Clearing and storing the time keeps the next tick, or a restart, from showing the same
  // reminder again.
  remind_ = SYSTEMTIME{};
  StoreRemind();
}

void Scheduler::Tick() {
  const SYSTEMTIME now = Now();
  const bool automatic = AutoDownload();
  if (first_tick_) {
    first_tick_ = false;
    // With automatic download off, the first tick does nothing more than clear its flag.
    if (automatic && IsExpired(ReadFileAge(), now)) {
      RunDownloaderIn30s();
      remind_set_ = false;
    }
    return;
  }
  // A due reminder takes precedence, and the file is not examined on that tick.
  if (!automatic && RemindDue(remind_, now)) {
    ShowReminder();
  } else if (IsFutureFile(ReadFileAge(), now)) {
    // remind_set_ limits this to one reminder per spell of future-dated files. The current time is
    // stored here, the next tick finds it due and shows it, and later ticks pass by until the flag
    // is cleared.
    if (Reminders() && !automatic && !remind_set_) {
      remind_ = now;
      StoreRemind();
      remind_set_ = true;
    }
    if (automatic) {
      remind_set_ = false;
      RunDownloaderIn30s();
    }
  } else {
    remind_set_ = false;
  }
}

void Scheduler::SetRemind(uint32_t w_param, uint32_t l_param) {
  // The current time supplies the century: year byte 0x1A in 2026 becomes 2026.
  remind_ = RemindFromMessage(w_param, l_param, Now());
  StoreRemind();
  remind_set_ = false;
}

void Scheduler::ClearRemind() { RemoveNotification(next_id_ - 1); }

// Snooze commands fall out of the switch to the shared code that sets a new remind time; the
// others return early and leave remind_ alone. False means the command is unknown.
bool Scheduler::Command(WORD command) {
  uint32_t minutes = 0, hours = 0, days = 0;
  switch (command) {
    case kSnooze15Minutes: minutes = 15; break;
    case kSnoozeHour: hours = 1; break;
    case kSnoozeDay: days = 1; break;
    case kSnooze5Minutes: minutes = 5; break;
    case kDismiss:
      RemoveNotification(next_id_ - 1);
      return true;
    case kDownloadNow: {
      RemoveNotification(next_id_ - 1);
      PROCESS_INFORMATION process{};
      if (CreateProcess(kDownloader, u"remind", nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &process)) {
        // The downloader runs on independently; only our handles to it are released.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
      }
      return true;
    }
    default:
      return false;
  }
  // AddTime carries across days and months: 15 minutes from 23:50 on 31 January is 00:05 on 1
  // February.
  remind_ = AddTime(Now(), 0, minutes, hours, days);
  StoreRemind();
  RemoveNotification(next_id_ - 1);
  return true;
}

}  // namespace gps::ephemsched
