// Threadtoggle: switches the message inbox between the threaded and the classic layout of text
// messages (HKLM "\Software\Microsoft\Inbox\Settings\OEM" DWORD "ThreadtoggleDisabled": non-zero
// classic). One instance a device; a second start brings the first forward.
#pragma once

#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace threadtoggle {

inline constexpr char16_t kSettingsKey[] = u"\\Software\\Microsoft\\Inbox\\Settings\\OEM";
inline constexpr char16_t kValue[] = u"ThreadtoggleDisabled";
inline constexpr char16_t kMutexName[] = u"Threadtoggle_{50D3C213-0347-4a98-932D-E3490C952B94}";
inline constexpr char16_t kClassName[] = u"Threadtoggle";

// The program's start: `instance` holds its resources. Returns the exit code (0).
int Run(HINSTANCE instance);

}  // namespace threadtoggle
