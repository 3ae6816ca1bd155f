// Basic conventions of the IMS client framework.
//
// Every framework function returns 1 for success and 0 for failure and, on failure, writes a
// 16-bit error code into the caller's error-code slot (the `ecode` argument). The in-memory
// records shared with the API messages (counted strings, transport addresses, the API header)
// are those of the API message codec.
#pragma once

#include <cstdint>

#include "ims/api/codec.h"
#include "ims/api/elements.h"

using ovx_u8 = std::uint8_t;
using ovx_u16 = std::uint16_t;
using ovx_u32 = std::uint32_t;
using ovx_s32 = std::int32_t;
using ovx_return_t = int;

inline constexpr ovx_return_t OVX_SUCCESS = 1;
inline constexpr ovx_return_t OVX_FAILURE = 0;

// Writes `code` into the caller's error-code slot, which may be null.
inline void ovx_set_ecode(ovx_u16* ecode, ovx_u16 code) {
  if (ecode != nullptr) *ecode = code;
}

// Capacity of the text of a counted string.
inline constexpr ovx_u16 OVX_MAX_STR_LEN = ovx_string_st::kCapacity;
