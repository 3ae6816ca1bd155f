// The home Today item: one row of up to 9 icon slots (launchers, the power slot, the rotation
// slot). What is computed without windows lives here; the item itself is \Windows\Hometile.dll.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/types.h"

namespace shell::hometile {

inline constexpr int kMaxSlots = 9;
inline constexpr int kPowerIconFirst = 106;   // level n: resource 106 + n
inline constexpr int kPowerLevels = 9;
inline constexpr int kRotateIconFirst = 120;  // portrait, 270 degrees, 90 degrees
inline constexpr int kRotateIcons = 3;

// round(value x dpi / 96), halves away from zero.
int ScaleForDpi(int value, int dpi);

// The power icon level of a battery percentage; above 100 the current level stays.
int PowerIconLevel(int percent, int current);

// The power slot's look from a battery reading: byte 15 of the extended status, the battery
// flag and the percentage. `changed` when the level or the text differs from before.
struct PowerLook {
  int level = 0;
  int last_percent = -1;
  std::u16string text;
};
bool UpdatePowerLook(PowerLook& look, BYTE byte15, BYTE battery_flag, BYTE percent, bool show_percentage);

// The angle a tap on the rotation slot turns the screen to. `mode` is `RotateMode` (1 already
// read as 5), `allowed` the allowed-directions mask (1: 90 degrees, 4: 270 degrees).
int RotateTarget(int angle, DWORD mode, DWORD allowed);
// Toggle mode: (mode & 3) other than 1.
inline bool FixedMode(DWORD mode) { return (mode & 3) == 1; }
// Orientation code of an angle (1 for 90, 4 for 270, 0 otherwise) and back.
DWORD OrientationOf(int angle);
int AngleOf(DWORD orientation);
// Rotation icon index of an angle: 2 for 90, 1 for 270, 0 otherwise.
int RotateIconIndex(int angle);

}  // namespace shell::hometile
