/*
 * Reads and sets the TTY mode by sending wave messages to the WAV1: driver. Each call opens the
 * device, sends one five-word record through DeviceIoControl and closes the handle again, so no
 * state is kept between calls. The log flag affects only the debug output.
 */
#include "radio/apps/callprefs/tty_mode.h"

#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace callprefs {
namespace {

HANDLE OpenWave() {
  return CreateFile(u"WAV1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, 0, nullptr);
}

}  // namespace

// Returns 0 on any failure, so a caller cannot tell a failed read from a mode of 0.
DWORD GetTtyMode(bool log) {
  HANDLE wave = OpenWave();
  if (wave == INVALID_HANDLE_VALUE) {
    if (log) OutputDebugString(u"Callprefs : Open WAV1:  driver fail !!");
    return 0;
  }
  // The message goes in word 1; the answer comes back through the separate output buffer.
  DWORD record[5] = {0, kWpdmGetTtyMode, 0, 0, 0};
  DWORD mode = 0;
  DWORD returned = 0;
  if (DeviceIoControl(wave, kIoctlWaveMessage, record, sizeof record, &mode, sizeof mode, &returned, nullptr) &&
      returned >= sizeof mode) {
    if (log) {
      platform::DebugPrintf("[msg]Callprefs.dll: Call WPDM_GET_TTY_MODE success, dwMode=%ld", static_cast<long>(mode));
    }
  } else {
    // Drops whatever a failed or short answer may have left in the variable.
    mode = 0;
    if (log) OutputDebugString(u"[msg]Callprefs.dll: Call WPDM_GET_TTY_MODE fail !!");
  }
  CloseHandle(wave);
  return mode;
}

bool SetTtyMode(DWORD mode, bool log) {
  HANDLE wave = OpenWave();
  if (wave == INVALID_HANDLE_VALUE) {
    if (log) OutputDebugString(u"[msg]Callprefs.dll: Open WAV1:  driver fail !!");
    return false;
  }
  // For a set, the mode travels in word 3, and the same record doubles as the output buffer.
  DWORD record[5] = {0, kWpdmSetTtyMode, 0, mode, 0};
  DWORD returned = 0;
  const bool ok = DeviceIoControl(wave, kIoctlWaveMessage, record, sizeof record, record, sizeof record, &returned,
                                  nullptr) != FALSE;
  if (log) {
    platform::DebugPrintf(ok ? "[msg]Callprefs.dll: Call WPDM_SET_TTY_MODE, dwMode=%ld success."
                             : "[msg]Callprefs.dll: Call WPDM_SET_TTY_MODE, dwMode=%ld fail !!",
                          static_cast<long>(mode));
  }
  CloseHandle(wave);
  return ok;
}

}  // namespace callprefs
