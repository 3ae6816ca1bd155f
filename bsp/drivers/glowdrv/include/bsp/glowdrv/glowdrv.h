// The backlight and key-light device BKL1: of Glowdrv: the display backlight's level 1..10 for
// battery and for external power (user registry "ControlPanel\Backlight" "Brightness" and
// "ACBrightness"), shown through the chipset's pulse-width modulator while the panel is on, the
// device power states D0 and D4 (D1-D3 answered as D4), a brightness override by percentage, and
// the key lights.
//
// BKL_IOControl sets the last error to its result code and answers TRUE when it is 0:
// ERROR_INVALID_PARAMETER (87) for a missing, short or wrongly sized buffer or a value out of
// range, ERROR_NOT_SUPPORTED (50) for another code.
#pragma once

#include <cstdint>

#include "bsp/bsplib/bsplib.h"
#include "platform/kernel/types.h"

namespace bsp::glowdrv {

inline constexpr DWORD IOCTL_BACKLIGHT_GET_LEVEL = 1;
inline constexpr DWORD IOCTL_BACKLIGHT_GET_MAX_LEVEL = 3;
inline constexpr DWORD IOCTL_BACKLIGHT_SET_BATT_BRIGHT = 7;
inline constexpr DWORD IOCTL_BACKLIGHT_SET_EXT_BRIGHT = 8;
inline constexpr DWORD IOCTL_BACKLIGHT_SET_OVERRIDE = 0x1C20C4;
inline constexpr DWORD IOCTL_BACKLIGHT_SET_PERCENT = 0x1C20C8;
inline constexpr DWORD IOCTL_BACKLIGHT_SET_KEYLIGHT_MODE = 0x1C20CC;
inline constexpr DWORD IOCTL_BACKLIGHT_SET_KEYLIGHT = 0x1C20D0;

inline constexpr uint32_t kMaxLevel = 10;
inline constexpr uint32_t kDefaultLevel = 5;

// The modulator's first-register value of hardware index 0..10 (index 0 shows as index 1).
constexpr uint16_t PwmValue(uint32_t index) { return BacklightPwmValue(index); }

// The display driver's power device, which the backlight holds at D0 while it is on.
inline constexpr char16_t kDisplayPowerDevice[] =
    u"{EB91C7C9-8BF6-4a2d-9AB8-69724EED97D1}\\Screenpath";

}  // namespace bsp::glowdrv
