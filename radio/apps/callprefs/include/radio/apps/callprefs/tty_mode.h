// The TTY mode of the audio driver WAV1: (a teletype device on the headset jack), read and set
// through its wave message request 0x001D000C with the 20-byte record {device 0, message, user 0,
// parameter 1, parameter 2 0}: 136 reads the mode (a 32-bit answer), 135 sets it (1 on, 0 off).
// The Phone settings page logs each exchange to the debug output; the TTY program does not.
#pragma once

#include "platform/kernel/types.h"

namespace callprefs {

inline constexpr DWORD kIoctlWaveMessage = 0x001D000C;
inline constexpr DWORD kWpdmSetTtyMode = 135;
inline constexpr DWORD kWpdmGetTtyMode = 136;

// The current mode, 0 when the device cannot be opened or the request fails.
DWORD GetTtyMode(bool log);
// True only when the driver took the mode.
bool SetTtyMode(DWORD mode, bool log);

}  // namespace callprefs
