// The LED manager LED1: of Lampctl: LED requests of several clients (the RIL driver's network and
// status LEDs, the GPS driver's fix LED, the notification LED) shared out over the two LED
// controllers of the board's CPLD, and the vibrator motor through DEX1:.
//
// Every request carries the 20-byte `LampctlRequest` (IOCTL_MFG_SETLED: its first two words as
// {LED number, state}). Failures return FALSE with the last error: ERROR_INVALID_PARAMETER (87)
// for a missing or short record, ERROR_ACCESS_DENIED (5) for an LED request while the
// manufacturing test holds the LEDs, ERROR_NOT_SUPPORTED (50) for an unknown code (among them
// the RIL driver's old 0x00220004) or vibrator code, and the last error of DEX1: when the
// vibrator could not be switched.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace bsp::lampctl {

inline constexpr DWORD IOCTL_LAMPCTL_SETLED = 0x80020004;
inline constexpr DWORD IOCTL_LAMPCTL_FORCE_SETLED = 0x80020008;
inline constexpr DWORD IOCTL_LAMPCTL_SETVIBRATOR = 0x8002000C;
inline constexpr DWORD IOCTL_LAMPCTL_GET_STATUS = 0x80020010;
inline constexpr DWORD IOCTL_MFG_LEDTESTINIT = 0x80020014;
inline constexpr DWORD IOCTL_MFG_LEDTESTDEINIT = 0x80020018;
inline constexpr DWORD IOCTL_MFG_SETLED = 0x8002001C;

#pragma pack(push, 1)
struct LampctlRequest {
  uint32_t led_code;     // class << 16 | behaviour; behaviour 0 switches the class off
  uint32_t status;       // filled by IOCTL_LAMPCTL_GET_STATUS
  uint32_t force_led;    // 0-3 for IOCTL_LAMPCTL_FORCE_SETLED
  uint32_t force_state;  // nonzero: force on
  uint32_t on;           // carried, not used
};
struct MfgLedRequest {
  uint32_t led;    // 0-5: LED0, LED1, LED2, LED3, LED0+LED1, LED2+LED3
  uint32_t state;  // 1 on, 2 on (second variant), other off
};
#pragma pack(pop)
static_assert(sizeof(LampctlRequest) == 20);
static_assert(sizeof(MfgLedRequest) == 8);

inline constexpr uint32_t kVibratorOn = 0x02000001;
inline constexpr uint32_t kVibratorOff = 0x02000000;
// The status word IOCTL_LAMPCTL_GET_STATUS answers.
inline constexpr uint32_t kLampStatus = 4;

// The LED1: client of the notification LED (and of any driver): accepts only the codes the
// manager serves (0x00020000-1, 0x00040000, 0x00040004, 0x00040008, 0x00080000-2,
// 0x00200000-1, 0x00220000-2, 0x00400000-1, 0x00800000-1, the two vibrator codes), opens LED1:,
// sends the vibrator or the LED IOCTL, closes it and answers the IOCTL's result. FALSE without a
// request for another code (ERROR_INVALID_PARAMETER) or when LED1: cannot be opened.
BOOL LampctlSend(uint32_t led_code);
bool IsLampctlClientCode(uint32_t led_code);

}  // namespace bsp::lampctl
