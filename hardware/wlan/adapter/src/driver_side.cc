/*
 * Creates named events and waits on them through handles indexed by the enum, and separately reads
 * an adapter's registry key into a plain struct. The two halves share no state, so the key can be
 * read with or without a listener. An event has to be created by the constructor before a wait on
 * it can succeed.
 */
#include "hardware/wlan/adapter/driver_side.h"

#include <algorithm>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace wlan_sim {
namespace {

const char16_t* EventName(WlanEvent event) {
  switch (event) {
    case WlanEvent::kSettingChange: return kSettingChangeEvent;
    case WlanEvent::kLeapListChange: return kLeapListChangeEvent;
    case WlanEvent::kStatusChange: return kStatusChangeEvent;
  }
  return kSettingChangeEvent;
}

std::optional<DWORD> QueryDword(HKEY key, const char16_t* name) {
  DWORD type = 0, value = 0, size = sizeof value;
  // The type and size are checked as well as the result, so a string stored under the same name
  // gives nullopt.
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::u16string AdapterKey(const std::u16string& adapter) { return u"Comm\\" + adapter + u"\\Parms"; }

WlanDriverSide::WlanDriverSide(std::vector<WlanEvent> listened) {
  for (WlanEvent e : listened) {
    HANDLE& h = handles_[static_cast<int>(e)];
    // An event listed twice keeps its first handle instead of leaking it.
    if (h == nullptr) h = CreateEvent(nullptr, FALSE, FALSE, EventName(e));
  }
}

WlanDriverSide::~WlanDriverSide() {
  for (HANDLE h : handles_) {
    if (h != nullptr) CloseHandle(h);
  }
}

bool WlanDriverSide::Take(WlanEvent event) { return WaitFor(event, 0); }

bool WlanDriverSide::WaitFor(WlanEvent event, DWORD timeout_ms) {
  HANDLE h = handles_[static_cast<int>(event)];
  // The event is auto-reset, so a successful wait consumes the signal, and several sets before one
  // wait count once.
  return h != nullptr && WaitForSingleObject(h, timeout_ms) == WAIT_OBJECT_0;
}

DriverParms ReadDriverParms(const std::u16string& adapter) {
  DriverParms parms;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, AdapterKey(adapter).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return parms;
  parms.power_mode = QueryDword(key, u"ZYLPowerMode");
  parms.auto_off_enable = QueryDword(key, u"ZYLAutoOffEnable");
  parms.auto_off_interval = QueryDword(key, u"ZYLAutoOffNotifyInterval");
  parms.leap_count = QueryDword(key, kLeapCountValue);
  DWORD type = 0, size = 0;
  // The null buffer asks only for the size and type; the second query fetches the bytes.
  if (RegQueryValueEx(key, kLeapListValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_BINARY) {
    parms.leap_stored.resize(size);
    if (RegQueryValueEx(key, kLeapListValue, nullptr, &type, parms.leap_stored.data(), &size) != ERROR_SUCCESS) {
      parms.leap_stored.clear();
    }
    // The value may have shrunk between the two queries, so the size last reported trims the
    // buffer. After a failure the vector is already empty and stays so.
    parms.leap_stored.resize(std::min<size_t>(size, parms.leap_stored.size()));
  }
  RegCloseKey(key);
  // Only a full ten-record value is decoded. The scramble is undone on a copy, which leaves
  // leap_stored as it was in the registry.
  if (parms.leap_stored.size() == kLeapStoredSize && parms.leap_count) {
    std::vector<uint8_t> plain = parms.leap_stored;
    LeapScramble(plain);
    // A stored count of 12 decodes 10 records; record 2 starts at byte 488.
    const size_t count = std::min<size_t>(*parms.leap_count, kLeapMaxProfiles);
    for (size_t i = 0; i < count; ++i) {
      parms.leap_profiles.push_back(
          DecodeLeapRecord(std::span<const uint8_t, kLeapRecordSize>(plain.data() + i * kLeapRecordSize, kLeapRecordSize)));
    }
  }
  return parms;
}

}  // namespace wlan_sim
