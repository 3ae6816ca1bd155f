/*
 * Converts between calendar time, FILETIME ticks and seconds since 1970, checks free storage and
 * places phone calls. The time functions share one switch, kEnableCdmaTimeStamp: while it is 0,
 * seconds are universal time and the system zone is applied; otherwise the clock reading is kept
 * and the CDMA library supplies the time and hour offset.
 */
#include "messaging/voicemail/framework/utilities.h"

#include <string>

#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/kernel/kernel.h"
#include "platform/telephony/phone.h"

namespace messaging::voicemail {
namespace {

constexpr int64_t k1970 = 116444736000000000;  // 1970-01-01 in FILETIME units
constexpr int64_t kPerSecond = 10000000;
constexpr int64_t kPerMinute = 600000000;
constexpr int64_t kPerHour = 60 * kPerMinute;

// FILETIME counts 100 ns steps in two 32-bit halves; the high half is widened before the shift so
// no bits are lost.
int64_t Ticks(FILETIME t) { return static_cast<int64_t>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime); }
FILETIME FromTicks(int64_t ticks) {
  const auto v = static_cast<uint64_t>(ticks);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

using CdmaTimeFn = BOOL (*)(SYSTEMTIME* time);

// Looks the function up by ordinal 2, not by name: GetProcAddress takes a small integer in place
// of the string pointer.
CdmaTimeFn CdmaTimeFunction(HMODULE cdma) {
  return reinterpret_cast<CdmaTimeFn>(GetProcAddress(cdma, reinterpret_cast<LPCSTR>(uintptr_t{2})));
}

}  // namespace

// An invalid date gives 0, the same as 1970 itself. Fractions of a second are dropped.
int64_t SecondsOf(const SYSTEMTIME& local) {
  FILETIME file{};
  if (!SystemTimeToFileTime(&local, &file)) return 0;
  if (NumberSetting(kEnableCdmaTimeStamp) == 0) {
    FILETIME universal{};
    if (LocalFileTimeToFileTime(&file, &universal)) file = universal;
  }
  return (Ticks(file) - k1970) / kPerSecond;
}

SYSTEMTIME TimeOf(int64_t seconds) {
  FILETIME file = FromTicks(seconds * kPerSecond + k1970);
  if (NumberSetting(kEnableCdmaTimeStamp) == 0) {
    FILETIME local{};
    if (FileTimeToLocalFileTime(&file, &local)) file = local;
  }
  SYSTEMTIME time{};
  FileTimeToSystemTime(&file, &time);
  return time;
}

// The bias is in minutes, with universal = local + bias. Direction 0 adds it: a bias of 300 moves
// the time five hours later. If the zone query fails, the time comes back unchanged.
FILETIME ShiftByZone(FILETIME time, int direction) {
  TIME_ZONE_INFORMATION zone{};
  const DWORD answer = GetTimeZoneInformation(&zone);
  int64_t bias = 0;
  if (answer == 1) {
    bias = zone.Bias + zone.StandardBias;  // TIME_ZONE_ID_STANDARD
  } else if (answer == 2) {
    bias = zone.Bias + zone.DaylightBias;  // TIME_ZONE_ID_DAYLIGHT
  } else if (answer == 0) {
    bias = zone.Bias;  // TIME_ZONE_ID_UNKNOWN
  }
  const int64_t shift = bias * kPerMinute;
  return FromTicks(direction == 0 ? Ticks(time) + shift : Ticks(time) - shift);
}

// Returns -1 when the CDMA clock does not apply.
int64_t CdmaNow() {
  if (NumberSetting(kEnableCdmaTimeStamp) == 0 || NumberSetting(kCdmaTime) != 0) return -1;
  HMODULE cdma = VKD_Global::GetCdmaDll();
  if (cdma == nullptr) return -1;
  SYSTEMTIME time{};
  CdmaTimeFn fn = CdmaTimeFunction(cdma);
  if (fn != nullptr && fn(&time)) {
    // This word carries an hour offset here; left in, a value such as 65531 would make the
    // conversion to FILETIME fail.
    time.wMilliseconds = 0;
  } else {
    GetLocalTime(&time);
  }
  return SecondsOf(time);
}

// The sign is opposite to ShiftByZone, because the offset is local minus universal.
FILETIME CdmaAdjust(FILETIME time, int direction) {
  if (NumberSetting(kEnableCdmaTimeStamp) == 0) return time;
  HMODULE cdma = VKD_Global::GetCdmaDll();
  if (cdma == nullptr) return time;
  if (NumberSetting(kCdmaTime) != 0) return ShiftByZone(time, direction);
  CdmaTimeFn fn = CdmaTimeFunction(cdma);
  if (fn == nullptr) return FromTicks(-1);
  SYSTEMTIME record{};
  if (!fn(&record)) return ShiftByZone(time, direction);
  // The record's last word is an hour offset: below 21 as it stands, from 21 on a negative value.
  const int w = record.wMilliseconds;
  // For example, 65531 becomes -5, and direction 0 then adds five hours.
  const int64_t hours = w < 21 ? w : w - 65536;
  return FromTicks(direction == 0 ? Ticks(time) - hours * kPerHour : Ticks(time) + hours * kPerHour);
}

int64_t CdmaSeconds(int64_t seconds, int direction) {
  const FILETIME adjusted = CdmaAdjust(FromTicks(seconds * kPerSecond + k1970), direction);
  return (Ticks(adjusted) - k1970) / kPerSecond;
}

int EnoughStorage(uint64_t bytes_needed, uint64_t free_bytes) {
  // Signed, so a shortage goes negative instead of wrapping. With 3072 KB free, 2048 KB needed and
  // a reserve of 1024, the remaining 1024 is not above the reserve and the answer is 0.
  const int64_t left = static_cast<int64_t>(free_bytes / 1024) - static_cast<int64_t>(bytes_needed / 1024);
  return left > static_cast<int64_t>(NumberSetting(kReservedSpace)) ? 1 : 0;
}
int EnoughStorage(uint64_t bytes_needed) { return EnoughStorage(bytes_needed, FreeStorageBytes()); }

int StorageNotice(uint64_t bytes_needed, uint64_t free_bytes) {
  const int enough = EnoughStorage(bytes_needed, free_bytes);
  if (enough == 0) {
    HWND main = FindWindow(kMainFrameClass, nullptr);
    // Posted, so the caller does not wait for the window.
    if (main != nullptr) PostMessage(main, kStorageShortMessage, 0, 0);
  }
  return enough;
}
int StorageNotice(uint64_t bytes_needed) { return StorageNotice(bytes_needed, FreeStorageBytes()); }

// The result is 1 on each path and does not tell whether a call was placed. The number is ignored
// when the phone program is started.
int PlaceCall(std::u16string_view number, bool phone_program) {
  if (phone_program) {
    PROCESS_INFORMATION process{};
    if (CreateProcess(u"\\windows\\cprog.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                      &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
    return 1;
  }
  HMODULE phone = LoadLibrary(u"PHONE.dll");
  if (phone == nullptr) return 1;
  using MakeCall = HRESULT (*)(const PHONEMAKECALLINFO*);
  auto make_call = reinterpret_cast<MakeCall>(GetProcAddress(phone, reinterpret_cast<LPCSTR>(uintptr_t{5})));
  if (make_call != nullptr) {
    // A string_view need not end in a null, so the number is copied.
    const std::u16string destination(number);
    PHONEMAKECALLINFO info{};
    info.cbSize = sizeof(info);
    info.dwFlags = PMCF_DEFAULT;
    info.pszDestAddress = destination.c_str();
    make_call(&info);
  }
  FreeLibrary(phone);
  return 1;
}

}  // namespace messaging::voicemail
