// Board services of the GPS driver: the TCXO clock vote in the shared driver globals, the GPS LED
// through LED1:, and a registry DWORD reader.
#pragma once

#include <cstddef>

#include "platform/registry/registry.h"
#include "platform/kernel/types.h"

namespace gps::fixmux {

inline constexpr size_t kTcxoVoteWordOffset = 0x1B8;
inline constexpr DWORD TCXO_LOCK_ID_GPS = 19;

// Sets or clears bit `id` of the TCXO vote word with interrupts masked; answers whether the bit
// was set before. An id above 31 answers false and changes nothing.
bool TcxoVote(DWORD id, bool on);
DWORD TcxoVoteWord();

#pragma pack(push, 1)
struct LampctlRequest {
  DWORD led_code;
  DWORD status;
  DWORD force_led;
  DWORD force_state;
  DWORD on;
};
#pragma pack(pop)
static_assert(sizeof(LampctlRequest) == 20);
inline constexpr DWORD IOCTL_LAMPCTL_SETLED = 0x80020004;
inline constexpr DWORD IOCTL_LAMPCTL_SETVIBRATOR = 0x8002000C;
inline constexpr DWORD kLedGpsOn = 0x800001;
inline constexpr DWORD kLedGpsOff = 0x800000;

// Opens LED1:, sends the record (the vibrator IOCTL for codes 0x2000000 and 0x2000001, the LED
// IOCTL for the rest), closes it; false when LED1: cannot be opened or the IOCTL fails.
bool SendLampRequest(const LampctlRequest& request);
bool SetGpsLed(bool on);

// False when the key or the 4-byte value is missing.
bool ReadRegistryDword(HKEY root, LPCWSTR path, LPCWSTR value, DWORD* out);

}  // namespace gps::fixmux
