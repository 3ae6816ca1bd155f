// \Windows\aygshell.dll as far as callers reach it by ordinal (GetProcAddress(module,
// MAKEINTRESOURCEA(n))):
//   388  the sound-file list: HRESULT (DWORD event, DWORD locations, SoundFileRecord** list,
//        int* count). The sound files of an event are the files ending in .wav, .mid, .wma or .mp3
//        in the event's folders: `\Windows\Rings` (built in, location bit 0x1) and
//        `\My Documents\My Ringtones` (the user's, bit 0x2), that order, each folder by file name
//        (case-blind). Every record is of type 1 (a sound file); its display name is the file
//        name without its extension, its path the CE path; names longer than 259 characters are
//        left out. `*list` is one LocalAlloc block of `*count` records (null and 0 when there is
//        none), freed by the caller with LocalFree. E_POINTER for a null list or count,
//        E_INVALIDARG for an event other than the ring tones of lines 1 and 2 (1, 2), E_OUTOFMEMORY
//        when the block cannot be had.
// The typedefs are the callers' view.
#pragma once

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"

namespace platform::shell {

inline constexpr char16_t kAygshellModule[] = u"aygshell.dll";
inline constexpr WORD kSoundFileListOrdinal = 388;

inline constexpr DWORD kSoundEventRingLine1 = 1;
inline constexpr DWORD kSoundEventRingLine2 = 2;
inline constexpr DWORD kSoundLocationBuiltIn = 0x1;
inline constexpr DWORD kSoundLocationUser = 0x2;
inline constexpr DWORD kSoundLocationAll = 0xFFFFFFFF;
inline constexpr DWORD kSoundTypeFile = 1;

// The platform's 1044-byte record.
struct SoundFileRecord {
  char16_t path[260];
  char16_t display_name[260];
  DWORD type;
};
static_assert(sizeof(SoundFileRecord) == 1044);

using SoundFileListFn = HRESULT (*)(DWORD event, DWORD locations, SoundFileRecord** list, int* count);

}  // namespace platform::shell
