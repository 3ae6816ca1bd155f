// Times in seconds since 1970 (with the CDMA network-time option), the free-storage check and its
// notice, placing a call.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/kernel/types.h"

namespace messaging::voicemail {

// Seconds since 1970-01-01 00:00 UTC of a local time; with setting 105 (EnableCDMATimeStamp) on,
// the time is taken as it stands (no zone shift).
int64_t SecondsOf(const SYSTEMTIME& local);
// The reverse of SecondsOf.
SYSTEMTIME TimeOf(int64_t seconds);
// Adds (direction 0: local to universal) or subtracts (1) the current zone bias.
FILETIME ShiftByZone(FILETIME time, int direction);
// Seconds now from the CDMA library (ordinal 2), or -1 when setting 105 is 0, setting 138
// (CdmaTime) is set or the library cannot be loaded.
int64_t CdmaNow();
// The file time adjusted by the CDMA library's hour offset (see the implementation).
FILETIME CdmaAdjust(FILETIME time, int direction);
int64_t CdmaSeconds(int64_t seconds, int direction);

// 1 when the free kilobytes less the needed kilobytes stay above setting 137 (ReservedSpace, KB).
int EnoughStorage(uint64_t bytes_needed, uint64_t free_bytes);
int EnoughStorage(uint64_t bytes_needed);
// When storage is short, posts 0x508 to the multimedia-message main window
// ("Ppc_WndCls_MainFrme") when it exists; answers whether storage was enough.
int StorageNotice(uint64_t bytes_needed, uint64_t free_bytes);
int StorageNotice(uint64_t bytes_needed);
inline constexpr UINT kStorageShortMessage = 0x508;
inline constexpr char16_t kMainFrameClass[] = u"Ppc_WndCls_MainFrme";

// With `phone_program` starts "\windows\cprog.exe"; otherwise asks the phone library (PHONE.dll,
// ordinal 5, with the phone library's own record, platform/telephony/phone.h) to dial `number`.
// Answers 1.
int PlaceCall(std::u16string_view number, bool phone_program);

}  // namespace messaging::voicemail
