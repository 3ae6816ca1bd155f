// \Windows\ossvcs.dll, the platform's OS-services library, as far as callers reach it by
// ordinal (GetProcAddress(module, MAKEINTRESOURCEA(n))):
//   144  the API entry check at the start of a driver entry point:
//        int (LPCSTR driver_tag, LPCSTR entry_name, DWORD kind); 0 lets the call in, a negative
//        answer refuses it (null or empty texts: -1). Every call is let in (the host has no API
//        that is not yet up when a driver is called) unless HKLM "Software\OEM\OSSVCS"
//        "RefuseEntry" is 1, a switch for tests of the drivers' refusal path.
//    68  the shell state call: BOOL (DWORD state_id, DWORD reserved, DWORD value, DWORD mask)
//        sets the bits of `mask` in the device's state word `state_id` to those of `value`
//        (0x60013, bit 0x1000: a data call of the phone-as-modem program is up). The words are
//        kept device-wide in HKLM "Software\OEM\OSSVCS\State", one DWORD per id named by its
//        eight hex digits ("00060013"); FALSE for a mask of 0.
//   269  the radio state query: BOOL (DWORD* state); TRUE with the phone radio's state (1 on,
//        0 off), FALSE for a null pointer.
//   343  RegistryCloseNotification (platform/registry/registry.h)
//   346  RegistryNotifyCallback (platform/registry/registry.h)
// By name: the wireless devices (GetWirelessDevices, ChangeRadioState, FreeDeviceList). The list
// holds one device, the phone radio (type 2). A change request answers at once; the radio's
// state follows it after HKLM "Software\OEM\OSSVCS" "PhoneRadioDelay" ms (default 1000), when
// the library also sends the RIL driver ("RIL1:") its equipment state: 1 (full) for on, 4 for off.
// The radio's state is the device's, in HKLM "Software\OEM\OSSVCS" "PhoneRadioState" (1 until a
// change is applied), so every process's list and query read the same one.
// By name, the event sounds: PlayEventSound (event, flags) plays the sound registered under HKCU
// "ControlPanel\Sounds\<event>": "Sound" the file (a CE path to an 8 kHz mono 16-bit WAV file),
// "Script" how it plays (`p` the file, `w<n>` n seconds of silence, "" the file once; five
// minutes at most),
// "Category" what StopEventSounds (category) names. The sound plays on the audio device, on a
// thread of the library, one at a time: a new one ends the one before. PlayEventSound answers S_OK
// when the sound starts, E_INVALIDARG for no event name, kSoundNotFound when nothing is registered
// or the file is missing, kSoundBadFile for a file that is not such a WAV file; the flags are
// taken and not used. StopEventSounds stops the sound of that category (null or "": any sound)
// and returns when the device has let it go; always S_OK.
// The typedefs are the callers' view.
#pragma once

#include <string>

#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace platform::ossvcs {

inline constexpr WORD kSetStateOrdinal = 68;
inline constexpr WORD kApiEntryCheckOrdinal = 144;
inline constexpr WORD kRadioStateOrdinal = 269;
inline constexpr WORD kRegistryCloseNotificationOrdinal = 343;
inline constexpr WORD kRegistryNotifyCallbackOrdinal = 346;

inline constexpr char16_t kStateKey[] = u"Software\\OEM\\OSSVCS\\State";
inline constexpr DWORD kStateDataCall = 0x60013;  // bit 0x1000: a tethered data call is up

// The registry value that holds state word `id` ("00060013").
inline std::u16string StateValueName(DWORD id) {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  std::u16string name(8, u'0');
  for (int i = 7; i >= 0; --i, id >>= 4) name[static_cast<size_t>(i)] = kHex[id & 0xF];
  return name;
}

inline constexpr char16_t kSoundsKey[] = u"ControlPanel\\Sounds";
inline constexpr HRESULT kSoundNotFound = static_cast<HRESULT>(0x80070002u);  // ERROR_FILE_NOT_FOUND
inline constexpr HRESULT kSoundBadFile = static_cast<HRESULT>(0x8007000Du);   // ERROR_INVALID_DATA
using PlayEventSoundFn = HRESULT (*)(LPCWSTR event, DWORD flags);
using StopEventSoundsFn = HRESULT (*)(LPCWSTR category);

using SetStateFn = BOOL (*)(DWORD state_id, DWORD reserved, DWORD value, DWORD mask);
using RadioStateFn = BOOL (*)(DWORD* state);
using ApiEntryCheckFn = int (*)(LPCSTR driver_tag, LPCSTR entry_name, DWORD kind);
using RegistryNotifyCallbackFn = HRESULT (*)(HKEY, LPCWSTR, LPCWSTR, REGISTRYNOTIFYCALLBACK, DWORD,
                                             const NOTIFICATIONCONDITION*, HREGNOTIFY*);
using RegistryCloseNotificationFn = HRESULT (*)(HREGNOTIFY);

// One wireless device of the list (RDD): the list is chained by `next` and freed whole.
struct WirelessDevice {
  WirelessDevice* next;
  const char16_t* id;
  const char16_t* display_name;
  DWORD type;           // 2 the phone
  DWORD state;          // 1 on, 0 off
  DWORD desired_state;  // what the last request asked for
};
inline constexpr DWORD kDeviceTypePhone = 2;
inline constexpr DWORD kSaveAfterChange = 2;

// 0 with the list in `*list`, 1 without one.
using GetWirelessDevicesFn = DWORD (*)(WirelessDevice** list, DWORD flags);
// 0 when the change was taken (the state follows later).
using ChangeRadioStateFn = DWORD (*)(WirelessDevice* device, DWORD on, DWORD save_action);
using FreeDeviceListFn = void (*)(WirelessDevice* list);

}  // namespace platform::ossvcs
