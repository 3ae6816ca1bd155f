// The network time and zone of "+ZYLCTZV: " reports and the system-time worker.
#include <cstdio>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "radio/ril/families/network/network.h"
#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/sim/sim.h"

namespace ril {
namespace {

using namespace network;

const std::string kKeyBuiltIn = "Drivers\\BuiltIn\\RIL";
constexpr uint32_t kSystemTimePeriodMs = 60000;

// The networks whose zones follow the United States' daylight rules (MCC 310-316).
bool UnitedStatesNetwork(std::optional<uint32_t> plmn) {
  if (!plmn) return false;
  uint32_t mcc = *plmn >= 100000 ? *plmn / 1000 : *plmn / 100;
  return mcc >= 310 && mcc <= 316;
}

SYSTEMTIME Rule(WORD month, WORD occurrence) {
  SYSTEMTIME t{};
  t.wMonth = month;
  t.wDayOfWeek = 0;
  t.wDay = occurrence;
  t.wHour = 2;
  return t;
}

}  // namespace

bool NetworkFamily::ApplyNetworkTime(FamilyContext& c, const NetworkTimeReport& report) {
  if (registry::ReadDword(c, registry::kNitzEnable).value_or(0) == 0) return false;
  SYSTEMTIME kept_local{};
  GetLocalTime(&kept_local);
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
    zone.Bias += static_cast<LONG>(60 * daylight);
  }
  LONG current_daylight = current.DaylightDate.wMonth == 0 ? 0 : current.DaylightBias;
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
  std::snprintf(text, sizeof text, "AT@SYSTEMTIME=%u,%u,%u,%u,%u,%u\r", now.wHour, now.wMinute, now.wSecond, now.wYear,
                now.wMonth, now.wDay);
  c.QueueInternal(kNoApiId, text, 0, c.Timeout(CoreTimeout::kCmdNoOp), nullptr);
}

void NetworkFamily::PushNitzSwitch(FamilyContext& c) {
  auto value = c.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "NITZEnable");
  if (!value) {
    last_nitz_sent_ = 0;
    return;
  }
  uint32_t on = *value != 0 ? 1 : 0;
  if (on == last_nitz_sent_.load()) return;
  c.QueueInternal(kNoApiId, on ? "AT+ZYLCTZR=1\r" : "AT+ZYLCTZR=0\r", kOptRadioOff, 10000, nullptr);
  last_nitz_sent_ = on;
}

void NetworkFamily::TimeWorker(FamilyContext* c, HANDLE stop) {
  platform::UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, u"SYSTEM/ShellAPIReady"));
  if (!ready) return;
  const HANDLE start[2] = {stop, ready.get()};
  if (WaitForMultipleObjects(2, start, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
  HKEY key = nullptr;
  HANDLE change = INVALID_HANDLE_VALUE;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", 0, 0, &key) == ERROR_SUCCESS) {
    change = CeFindFirstRegChange(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET);
  }
  if (change == INVALID_HANDLE_VALUE) c->Trace("[RIL]System-time worker: no change notification for the RIL key\r\n");
  PushNitzSwitch(*c);
  while (true) {
    const HANDLE waits[2] = {stop, change};
    DWORD count = change == INVALID_HANDLE_VALUE ? 1 : 2;
    DWORD woke = WaitForMultipleObjects(count, waits, FALSE, kSystemTimePeriodMs);
    if (woke == WAIT_TIMEOUT) {
      PushSystemTime(*c);
    } else if (woke == WAIT_OBJECT_0 + 1) {
      PushNitzSwitch(*c);
      if (!CeFindNextRegChange(change)) break;
    } else {
      break;
    }
  }
  if (change != INVALID_HANDLE_VALUE) CeFindCloseRegChange(change);
  if (key) RegCloseKey(key);
}

}  // namespace ril
