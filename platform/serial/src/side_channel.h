// The side channel between a COM port's phone side and its far end: a Unix SOCK_SEQPACKET
// connection carrying 8-byte messages. The far end listens; each phone-side open connects.
#pragma once

#include <cstdint>

namespace platform::serial::side {

struct Message {
  uint32_t type;
  uint32_t value;
};
static_assert(sizeof(Message) == 8);

// Far end -> phone side.
inline constexpr uint32_t kModemStatus = 1;  // value: MS_* bits, the lines' state now
inline constexpr uint32_t kBreak = 2;        // a break was received
inline constexpr uint32_t kErrors = 3;       // value: CE_* bits
// Phone side -> far end.
inline constexpr uint32_t kOutputLines = 4;  // value: kDtr | kRts
inline constexpr uint32_t kBreakState = 5;   // value: 1 while the phone sends a break

inline constexpr uint32_t kDtr = 0x1;
inline constexpr uint32_t kRts = 0x2;

}  // namespace platform::serial::side
