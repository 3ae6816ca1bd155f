// IOCTL codes of the test driver.
#pragma once

#include "platform/kernel/types.h"

namespace testdrv {
inline constexpr DWORD kEcho = 0x00220100;           // out := in; 122 when out is short
inline constexpr DWORD kFail = 0x00220104;           // FALSE with the error in the input DWORD
inline constexpr DWORD kAnswerInInput = 0x00220108;  // writes A0 A1 A2 A3 into the input
inline constexpr DWORD kCaller = 0x0022010C;         // out: the caller's process id
inline constexpr DWORD kCrash = 0x00220110;          // the driver crashes its process
inline constexpr DWORD kMapOutside = 0x00220114;     // TRUE when MapCallerPtr refuses own memory
inline constexpr DWORD kSizedOutput = 0x00220118;  // fills out[4, size) for the size at out[0]
inline constexpr DWORD kRilDevSpecific = 0x030001A4;  // 3026 / 4245: the pointed-to bytes back
inline constexpr DWORD kGpsApiCall = 3000;            // function 4: adds 1 to each state byte
}  // namespace testdrv
