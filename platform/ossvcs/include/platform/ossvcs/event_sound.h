// The event-sound object: an in-process COM server (\Windows\eventsound.dll) that plays one sound
// file and signals an event when it has ended. Here it plays nothing: every call is recorded, in
// order, under HKLM "Software\OEM\EventSound" as "Call<n>" (REG_SZ) with their number as "Count",
// and a sound "ends" as soon as it is played. The record of each method is named below.
// Threading: the object may be called from any thread; the record is device-wide.
#pragma once

#include "platform/com/com.h"
#include "platform/kernel/types.h"

namespace platform::ossvcs {

// {245F94CF-DD9C-46F9-B4C8-D2B14A877893}
inline constexpr CLSID kEventSoundClass = {0x245F94CF, 0xDD9C, 0x46F9,
                                           {0xB4, 0xC8, 0xD2, 0xB1, 0x4A, 0x87, 0x78, 0x93}};
// {66FE27E3-BC32-493D-85C0-CBCC72C2AD1C}
inline constexpr IID kEventSoundInterface = {0x66FE27E3, 0xBC32, 0x493D,
                                             {0x85, 0xC0, 0xCB, 0xCC, 0x72, 0xC2, 0xAD, 0x1C}};
inline constexpr char16_t kEventSoundModule[] = u"\\Windows\\eventsound.dll";
inline constexpr char16_t kEventSoundRecordKey[] = u"Software\\OEM\\EventSound";

class IEventSound : public IUnknown {
 public:
  // "SetSoundFile <path>": the file to play; HRESULT of ERROR_FILE_NOT_FOUND when it does not
  // exist, E_INVALIDARG for a null or empty path.
  virtual HRESULT SetSoundFile(LPCWSTR path) = 0;
  // "Play <flags>": plays the file set (E_FAIL when none) and sets `done` (when not null) once it
  // has ended.
  virtual HRESULT Play(HANDLE done, DWORD flags) = 0;
  // "Stop <how>": ends the sound playing.
  virtual HRESULT Stop(DWORD how) = 0;
  // "Close": forgets the file set.
  virtual HRESULT Close() = 0;
  // "GetVolume": the volume in `*volume` (E_POINTER for null).
  virtual HRESULT GetVolume(DWORD* volume) = 0;
  // "SetVolume <volume>": 0 to 0xFFFF.
  virtual HRESULT SetVolume(DWORD volume) = 0;

 protected:
  ~IEventSound() = default;
};

}  // namespace platform::ossvcs
