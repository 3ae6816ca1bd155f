/*
 * Works out sizes, battery looks and rotation steps from plain numbers, without any window or
 * registry access. A battery reading goes through UpdatePowerLook, which picks an icon level,
 * formats the percentage and reports a visible change. The caller owns the PowerLook and passes
 * the same one each time, since changes are judged against it.
 */
#include <cstdio>

#include "platform/kernel/text.h"
#include "shell/hometile/hometile.h"

namespace shell::hometile {

// The product is 64-bit so it cannot overflow. 26 at 120 dpi is 3120, plus 48 is 3168, giving 33
// for 32.5.
int ScaleForDpi(int value, int dpi) {
  const long long n = static_cast<long long>(value) * dpi;
  const long long r = (n >= 0 ? n + 48 : n - 48) / 96;
  return static_cast<int>(r);
}

int PowerIconLevel(int percent, int current) {
  if (percent < 6) return 1;
  if (percent <= 10) return 2;
  if (percent <= 25) return 3;
  if (percent <= 50) return 4;
  if (percent <= 75) return 5;
  if (percent <= 100) return 6;
  return current;
}

namespace {
std::u16string Percent(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d%%", value);
  return platform::ToUtf16(text);
}
}  // namespace

bool UpdatePowerLook(PowerLook& look, BYTE byte15, BYTE battery_flag, BYTE percent, bool show_percentage) {
  const int before = look.level;
  // This byte outranks the battery flag, and both outrank the percentage.
  if (byte15 == 1)
    look.level = 7;
  else if (battery_flag == 8)
    look.level = 0;
  else
    look.level = PowerIconLevel(percent, look.level);
  bool changed = look.level != before;
  if (show_percentage) {
    if (percent <= 100) {
      if (percent != look.last_percent) {
        look.last_percent = percent;
        look.text = Percent(percent);
        changed = true;
      }
    } else {
      look.text = Percent(0);
    }
  }
  return changed;
}

// In toggle mode with both directions allowed, taps go 0, 90, 270, 0; in mode 9 they alternate
// between 0 and 270.
int RotateTarget(int angle, DWORD mode, DWORD allowed) {
  const bool toggle = !FixedMode(mode);
  if (angle == 0) {
    if (toggle) return (allowed & 1) != 0 ? 90 : 270;
    return mode == 9 ? 270 : 90;
  }
  if (angle == 90) return toggle && (allowed & 4) != 0 ? 270 : 0;
  return 0;
}

DWORD OrientationOf(int angle) { return angle == 90 ? 1 : angle == 270 ? 4 : 0; }
int AngleOf(DWORD orientation) { return orientation == 4 ? 270 : orientation == 1 ? 90 : 0; }
int RotateIconIndex(int angle) { return angle == 90 ? 2 : angle == 270 ? 1 : 0; }

}  // namespace shell::hometile
