// The power IOCTLs that every stream driver of the board answers itself: capabilities D0 and D4
// only; a request for D1..D3 is answered as D4.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace bsp {

// CEDEVICE_POWER_STATE values.
inline constexpr DWORD kD0 = 0;
inline constexpr DWORD kD4 = 4;

// POWER_CAPABILITIES as the power IOCTLs carry it.
struct PowerCapabilities {
  uint8_t DeviceDx;  // bit n: Dn supported
  uint8_t WakeFromDx;
  uint8_t InrushDx;
  uint8_t reserved;
  uint32_t Power[5];
  uint32_t Latency[5];
  uint32_t Flags;
};
static_assert(sizeof(PowerCapabilities) == 48);

// True when `code` is one of the power IOCTLs; then *result holds the answer (FALSE with
// ERROR_INVALID_PARAMETER or ERROR_INSUFFICIENT_BUFFER for a missing or short buffer) and
// *power_state the state set or kept.
bool AnswerPowerIoctl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                      DWORD* actual_out, DWORD* power_state, BOOL* result);

}  // namespace bsp
