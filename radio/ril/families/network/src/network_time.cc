// The network time and zone of "+ZYLCTZV: " reports and the system-time worker.
#include <cstdio>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "radio/ril/families/network/network.h"
#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/sim/sim.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

using namespace network;

constexpr uint32_t kSystemTimePeriodMs = 60000;

// The networks whose zones follow the United States' daylight rules (MCC 310-316).
bool UnitedStatesNetwork(std::optional<uint32_t> plmn) {
  // Five-digit codes have a two-digit network part and six-digit codes a three-digit one, so the
  // divisor depends on the size: 310260 / 1000 gives 310, 23415 / 100 gives 234. With no operator
  // known the answer is no, and the zone gets no daylight rules.
  if (!plmn) return false;
  uint32_t mcc = *plmn >= 100000 ? *plmn / 1000 : *plmn / 100;
  return mcc >= 310 && mcc <= 316;
}

// Builds a recurring changeover date, not a calendar date. With wYear left at zero, Windows reads
// wDay as the occurrence of wDayOfWeek in the month, 5 meaning the last one. Rule(3, 2) is thus
// the second Sunday of March at 02:00.
SYSTEMTIME Rule(WORD month, WORD occurrence) {
  SYSTEMTIME t{};
  t.wMonth = month;
  t.wDayOfWeek = 0;
  t.wDay = occurrence;
  t.wHour = 2;
  return t;
}

// The fixed-zone customisation's key, and where the zone it names is installed.
constexpr const char16_t* kKeyCustomize = u"Drivers\\BuiltIn\\RIL\\NITZCUSTOMIZE";
constexpr const char16_t* kKeyClock = u"SOFTWARE\\Microsoft\\Clock";
constexpr const char16_t* kKeyTime = u"Time";

// Closes the key on every way out of a scope; a failed open leaves it null and nothing is closed.
struct RegKey {
  HKEY key = nullptr;
  ~RegKey() {
    if (key) RegCloseKey(key);
  }
};

// The value must fit in `limit` bytes: a longer one fails the query and reads as absent, never as
// a truncated block. The type isn't checked, and the result is cut to the size actually stored.
std::optional<std::string> ReadBinary(HKEY key, const char16_t* name, DWORD limit) {
  std::string data(limit, '\0');
  DWORD type = 0, size = limit;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(size);
  return data;
}

// A value of another type or size counts as absent, so callers need only one fallback.
std::optional<DWORD> ReadDword(HKEY key, const char16_t* name) {
  DWORD value = 0, type = 0, size = 4;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != 4) {
    return std::nullopt;
  }
  return value;
}

bool WriteValue(const char16_t* path, const char16_t* name, DWORD type, const std::string& data) {
  RegKey target;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &target.key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return RegSetValueEx(target.key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

// The universal time of a report less `bias` minutes: the local time of the zone.
std::optional<SYSTEMTIME> LocalTimeOf(const NetworkTimeReport& report, LONG bias) {
  SYSTEMTIME utc{};
  utc.wYear = static_cast<WORD>(report.year);
  utc.wMonth = static_cast<WORD>(report.month);
  utc.wDay = static_cast<WORD>(report.day);
  utc.wHour = static_cast<WORD>(report.hour);
  utc.wMinute = static_cast<WORD>(report.minute);
  utc.wSecond = static_cast<WORD>(report.second);
  FILETIME ft{};
  if (!SystemTimeToFileTime(&utc, &ft)) return std::nullopt;
  uint64_t ticks = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // Ticks are 100 ns units, 10,000,000 to the second. The product is signed and the subtraction
  // wraps modulo 2^64, so a negative bias moves the time forward: -60 adds one hour.
  ticks -= static_cast<uint64_t>(static_cast<int64_t>(bias) * 60 * 10000000);
  ft.dwLowDateTime = static_cast<DWORD>(ticks);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&ft, &local)) return std::nullopt;
  return local;
}

}  // namespace

// The result has three states. Empty means no customisation is enabled and the caller goes on with
// the ordinary path; false means the customisation has taken charge but no time was set; true
// means the time was set.
std::optional<bool> NetworkFamily::ApplyCustomZone(FamilyContext& c, const NetworkTimeReport& report,
                                                   const SYSTEMTIME& kept_local) {
  RegKey custom;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kKeyCustomize, 0, 0, &custom.key) != ERROR_SUCCESS) return std::nullopt;
  if (ReadDword(custom.key, u"Enable").value_or(0) == 0) return std::nullopt;
  // The network's bias and daylight bias as the carrier's setting names them: the reported zone,
  // daylight saving taken out of the bias.
  uint32_t daylight = report.daylight.value_or(0);
  // The zone counts quarter hours east of UTC, while a Windows bias counts minutes west, hence the
  // minus sign. With 8 quarters and daylight 1, bias is -120 + 60 = -60 and the daylight bias is
  // -60.
  LONG bias = -15 * report.zone_quarters + static_cast<LONG>(60 * daylight);
  LONG daylight_bias = -60 * static_cast<LONG>(daylight);
  auto if_bias = ReadDword(custom.key, u"IfBias");
  auto if_daylight = ReadDword(custom.key, u"IfDaylightBias");
  // The registry holds these as unsigned DWORDs, so they go through int32_t before comparing:
  // 0xFFFFFE20 is -480, which matches a report of 32 quarters without daylight saving.
  if (!if_bias || !if_daylight || static_cast<LONG>(static_cast<int32_t>(*if_bias)) != bias ||
      static_cast<LONG>(static_cast<int32_t>(*if_daylight)) != daylight_bias) {
    c.Trace("[RIL]Network time: not the customised zone, nothing changed\r\n");
    return false;
  }
  if (auto home_dst = ReadDword(custom.key, u"HomeDST")) {
    WriteValue(kKeyClock, u"HomeDST", REG_DWORD, std::string(reinterpret_cast<const char*>(&*home_dst), 4));
  }
  auto zone = ReadBinary(custom.key, u"TimeZoneInformation", 256);
  auto app_info = ReadBinary(custom.key, u"AppInfo", 64);
  // Both blocks are read before either is written, so a missing one leaves the installed zone and
  // its AppInfo as they were.
  if (!zone || !app_info) return false;
  WriteValue(kKeyTime, u"TimeZoneInformation", REG_NONE, *zone);
  WriteValue(kKeyClock, u"AppInfo", REG_NONE, *app_info);
  auto local = LocalTimeOf(report, bias);
  if (!local || !SetLocalTime(&*local)) {
    SetLocalTime(&kept_local);
    return false;
  }
  c.Trace("[RIL]Network time applied with the customised zone\r\n");
  return true;
}

// Sets the zone first and the clock second, and returns true only when the clock was set. A
// missing enable value counts as off.
bool NetworkFamily::ApplyNetworkTime(FamilyContext& c, const NetworkTimeReport& report) {
  if (registry::ReadDword(c, registry::kNitzEnable).value_or(0) == 0) return false;
  SYSTEMTIME kept_local{};
  // Taken before any change, as the clock value to put back if a later step fails.
  GetLocalTime(&kept_local);
  if (auto custom = ApplyCustomZone(c, report, kept_local)) return *custom;
  TIME_ZONE_INFORMATION current{};
  GetTimeZoneInformation(&current);
  TIME_ZONE_INFORMATION zone{};
  zone.Bias = -15 * report.zone_quarters;
  uint32_t daylight = report.daylight.value_or(0);
  // The report gives the offset in force now, daylight saving included. Only where the rules
  // are known (the United States' networks) do they go with it; elsewhere the zone is the
  // offset as reported, and the network's next report after a change brings the new one.
  if (UnitedStatesNetwork(sim_ ? sim_->Operator().Plmn() : std::nullopt)) {
    bool since_2007 = report.year > 2006;
    zone.StandardDate = since_2007 ? Rule(11, 1) : Rule(10, 5);
    zone.DaylightDate = since_2007 ? Rule(3, 2) : Rule(4, 1);
    zone.DaylightBias = -60;
    // Takes the daylight hour back out, since Windows adds DaylightBias itself while daylight time
    // is in force. For -16 quarters with daylight 1, 240 + 60 gives 300, and 300 - 60 is the
    // reported 240.
    zone.Bias += static_cast<LONG>(60 * daylight);
  }
  // A zero month means the zone has no daylight rule, so its DaylightBias has no effect and is
  // compared as 0.
  LONG current_daylight = current.DaylightDate.wMonth == 0 ? 0 : current.DaylightBias;
  // An unchanged zone isn't set again. The daylight month is enough to tell the rule sets apart: 3
  // from 2007 on, 4 before, 0 without rules.
  if (current.Bias != zone.Bias || current_daylight != zone.DaylightBias ||
      current.DaylightDate.wMonth != zone.DaylightDate.wMonth) {
    if (!SetTimeZoneInformation(&zone)) {
      SetTimeZoneInformation(&current);
      return false;
    }
  }
  SYSTEMTIME utc{};
  utc.wYear = static_cast<WORD>(report.year);
  utc.wMonth = static_cast<WORD>(report.month);
  utc.wDay = static_cast<WORD>(report.day);
  utc.wHour = static_cast<WORD>(report.hour);
  utc.wMinute = static_cast<WORD>(report.minute);
  utc.wSecond = static_cast<WORD>(report.second);
  if (!SetSystemTime(&utc)) {
    SetLocalTime(&kept_local);
    return false;
  }
  char line[96];
  std::snprintf(line, sizeof line, "[RIL]Network time applied: %04u-%02u-%02u %02u:%02u:%02u UTC, bias %ld\r\n",
                report.year, report.month, report.day, report.hour, report.minute, report.second,
                static_cast<long>(zone.Bias));
  c.Trace(line);
  return true;
}

void NetworkFamily::PushSystemTime(FamilyContext& c) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  char text[64];
  // The command carries local time with the clock before the date: 14:05:09 on 2 March 2010 goes
  // out as 14,5,9,2010,3,2.
  std::snprintf(text, sizeof text, "AT@SYSTEMTIME=%u,%u,%u,%u,%u,%u\r", now.wHour, now.wMinute, now.wSecond, now.wYear,
                now.wMonth, now.wDay);
  c.QueueInternal(kNoApiId, text, 0, c.Timeout(CoreTimeout::kCmdNoOp), nullptr);
}

void NetworkFamily::PushNitzSwitch(FamilyContext& c) {
  auto value = c.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "NITZEnable");
  if (!value) {
    // An absent setting sends nothing and counts as off, so a later 0 stays silent and a later 1
    // is sent.
    last_nitz_sent_ = 0;
    return;
  }
  uint32_t on = *value != 0 ? 1 : 0;
  // The registry notification fires for other values of the key too; this keeps an unchanged
  // switch from being sent again.
  if (on == last_nitz_sent_.load()) return;
  c.QueueInternal(kNoApiId, on ? "AT+ZYLCTZR=1\r" : "AT+ZYLCTZR=0\r", kOptRadioOff, 10000, nullptr);
  last_nitz_sent_ = on;
}

void NetworkFamily::OnSettingsChanged(FamilyContext& c) {
  PushNitzSwitch(c);
  if (auto flags = c.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "RadioFlags")) c.AddDebugFlags(*flags);
  // Only the value 1 turns this on; a missing or different value turns it off.
  c.SetDeactivateInSuspend(registry::ReadDword(c, registry::kEnableDeactivatePdp).value_or(0) == 1);
}

void NetworkFamily::TimeWorker(FamilyContext* c, HANDLE stop) {
  platform::UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"SYSTEM/ShellAPIReady"));
  if (!ready) return;
  const HANDLE start[2] = {stop, ready.get()};
  // Nothing is sent until the shell event is set. The stop handle comes first because the lowest
  // signalled index is returned, so stop wins when both are set.
  if (WaitForMultipleObjects(2, start, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
  HKEY key = nullptr;
  HANDLE change = INVALID_HANDLE_VALUE;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", 0, 0, &key) == ERROR_SUCCESS) {
    // Watches values of this key only, not its subkeys. Registering before the first
    // PushNitzSwitch means a change made in between is still noticed.
    change = CeFindFirstRegChange(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET);
  }
  if (change == INVALID_HANDLE_VALUE) c->Trace("[RIL]System-time worker: no change notification for the RIL key\r\n");
  PushNitzSwitch(*c);
  while (true) {
    const HANDLE waits[2] = {stop, change};
    // Without a notification handle only stop is waited on, since an invalid handle would fail the
    // whole wait; the periodic time push still runs.
    DWORD count = change == INVALID_HANDLE_VALUE ? 1 : 2;
    // The period restarts with each wait, so the first push comes a minute after the loop starts
    // and a settings change delays the next one.
    DWORD woke = WaitForMultipleObjects(count, waits, FALSE, kSystemTimePeriodMs);
    if (woke == WAIT_TIMEOUT) {
      PushSystemTime(*c);
    } else if (woke == WAIT_OBJECT_0 + 1) {
      OnSettingsChanged(*c);
      // Rearms the notification for the next change; if that fails the worker ends, and the time
      // pushes with it.
      if (!CeFindNextRegChange(change)) break;
    } else {
      // Reached on stop and on a failed wait alike, so an error can't turn into a busy loop.
      break;
    }
  }
  if (change != INVALID_HANDLE_VALUE) CeFindCloseRegChange(change);
  if (key) RegCloseKey(key);
}

}  // namespace ril
