// Result codes shared by every function of the media framework. Nested calls pass their callee's
// code on in its lower 16 bits (MFW_Low16).
#pragma once

#include <cstdint>

namespace mfw {

inline constexpr int kOk = 0;
inline constexpr int kFail = -1;
inline constexpr int kNoMemory = -2;
inline constexpr int kFileReadError = -6;
inline constexpr int kNotWaited = -7;    // event signalled that the task does not wait for
inline constexpr int kBusy = -8;         // a state command is already in progress
inline constexpr int kBadArg = -9;       // null argument, bad code, or a full ring
inline constexpr int kFileWriteError = -10;
inline constexpr int kEmpty = -10;
inline constexpr int kPoolEmpty = -11;   // empty pool and no wait event given
inline constexpr int kSecondWaiter = -12;
inline constexpr int kNoSpace = -14;     // not enough free disk space
inline constexpr int kBadService = -201; // service id outside 0xA01..0xA13
inline constexpr int kPending = 4;       // the request was recorded; its event will be signalled

// A nested call's code as the caller passes it on: its lower 16 bits, sign-extended.
inline int Low16(int code) { return static_cast<int16_t>(static_cast<uint16_t>(code)); }

}  // namespace mfw
