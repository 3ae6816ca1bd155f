// The I2C device of Boardkit (prefix I2C): byte and word register reads and byte writes of the
// devices on the application processor's I2C bus, a bus lock and a hardware reset.
//
// Input of every data request: the 3-byte `I2cRequest`. Output: u8 (read byte) or u16 (read
// word, a 12-bit value: first byte << 4 | second byte >> 4). Failures return FALSE with the last
// error: ERROR_INVALID_PARAMETER (87) for a missing or short buffer, ERROR_BUSY (170) while the
// bus is locked, ERROR_GEN_FAILURE (31) when the bus transfer failed (NAK or timeout),
// ERROR_NOT_OWNER (288) for an unlock by a client that does not hold the lock,
// ERROR_NOT_SUPPORTED (50) for word writes and unknown codes.
//
// The lock belongs to the open handle that took it: only that handle unlocks it, and closing it
// unlocks (and resets) the bus.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/kernel/types.h"

namespace bsp::i2c {

inline constexpr DWORD IOCTL_I2C_READ_BYTE = 0x80100004;
inline constexpr DWORD IOCTL_I2C_READ_WORD = 0x80100008;
inline constexpr DWORD IOCTL_I2C_WRITE_BYTE = 0x8010000C;
inline constexpr DWORD IOCTL_I2C_WRITE_WORD = 0x80100010;
inline constexpr DWORD IOCTL_I2C_RESET = 0x80100014;
inline constexpr DWORD IOCTL_I2C_HW_RESET = 0x80100018;
inline constexpr DWORD IOCTL_I2C_LOCK = 0x8010001C;
inline constexpr DWORD IOCTL_I2C_UNLOCK = 0x80100020;

struct I2cRequest {
  uint8_t device;    // 8-bit write address
  uint8_t reg;
  uint8_t data;      // write byte only
};
static_assert(sizeof(I2cRequest) == 3);

// Input clock of the controller in kHz and the clock-control word made from it
// (A = clamp(clock / 400 - 3, 3, 255), B = clamp(clock / 600 - 1, 3, 7); 0x72D for 19200).
// Unsigned as on the board: a clock below 1200 kHz wraps to a large quotient and clamps high.
inline constexpr uint32_t kInputClockKhz = 19200;
constexpr uint32_t ClockControlWord(uint32_t clock_khz) {
  return std::clamp<uint32_t>(clock_khz / 400 - 3, 3, 255) |
         (std::clamp<uint32_t>(clock_khz / 600 - 1, 3, 7) << 8);
}

}  // namespace bsp::i2c
