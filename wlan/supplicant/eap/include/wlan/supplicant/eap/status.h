// Status codes of the EAP layer: the top byte names the component, bits 12-23 the class, bits
// 0-11 a detail. Success is the class 0x1000 alone.
#pragma once

#include <cstdint>

namespace eap {

inline constexpr uint32_t kClassMask = 0xFFF000;
inline constexpr bool IsSuccess(uint32_t code) { return (code & kClassMask) == 0x1000; }

// Components (already shifted into the top byte).
inline constexpr uint32_t kComponentTtls = 0x01000000;
inline constexpr uint32_t kComponentTls = 0x02000000;
inline constexpr uint32_t kComponentSequencer = 0x07000000;
inline constexpr uint32_t kComponentMd5 = 0x08000000;
inline constexpr uint32_t kComponentGtc = 0x09000000;
inline constexpr uint32_t kComponentMsChapV2 = 0x0A000000;
inline constexpr uint32_t kComponentPeap = 0x0B000000;
inline constexpr uint32_t kComponentLeap = 0x0C000000;
inline constexpr uint32_t kComponentFast = 0x0F000000;

// Reasons (classes).
inline constexpr uint32_t kSuccess = 0x1000;
inline constexpr uint32_t kNotCompleted = 0x4000;
inline constexpr uint32_t kMalformed = 0x5000;
inline constexpr uint32_t kNoCredentials = 0x6000;
inline constexpr uint32_t kInternal = 0x7000;
inline constexpr uint32_t kUnexpected = 0x8000;
inline constexpr uint32_t kServerNotAuthenticated = 0x9000;
inline constexpr uint32_t kRejected = 0xA000;
inline constexpr uint32_t kPasswordChangeRefused = 0xF000;
inline constexpr uint32_t kRestrictedHours = 0x10000;
inline constexpr uint32_t kAccountDisabled = 0x11000;
inline constexpr uint32_t kPasswordExpired = 0x17000;
inline constexpr uint32_t kNoDialInPermission = 0x12000;

// The sequencer's own codes.
inline constexpr uint32_t kSeqNoMethod = 0x7004000;
inline constexpr uint32_t kSeqUnparsable = 0x7005000;
inline constexpr uint32_t kSeqNoRoom = 0x7007000;
inline constexpr uint32_t kSeqUnexpected = 0x7008000;
inline constexpr uint32_t kSeqNakExhausted = 0x700D000;

// EAP codes and types.
inline constexpr uint8_t kRequest = 1, kResponse = 2, kSuccessCode = 3, kFailure = 4;
inline constexpr uint8_t kTypeIdentity = 1, kTypeNotification = 2, kTypeNak = 3, kTypeMd5 = 4, kTypeGtc = 6,
                         kTypeTls = 13, kTypeLeap = 17, kTypeSim = 18, kTypeTtls = 21, kTypeAka = 23,
                         kTypePeap = 25, kTypeMsChapV2 = 26, kTypeFast = 43;

}  // namespace eap
