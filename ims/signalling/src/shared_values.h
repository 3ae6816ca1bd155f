// Values that the call, registration, configuration and SIP-interface halves of the adapter all
// use: one definition each, so that any of their headers can be included together.
#pragma once

#include "ims/runtime/types.h"

// The line's password bit, in the line flags and in a call's authentication needs alike.
inline constexpr ovx_u8 OVX_LINE_AUTH_PASSWORD = 0x10;
// The resynchronisation token of an AKA challenge, in the authentication flags.
inline constexpr ovx_u16 OVX_RGM_AUTH_AUTS = 0x100;
// Events to the SIP interface controller for requests outside calls that got no answer.
inline constexpr ovx_u16 OVX_MSG_OPTIONS_TIMEOUT = 2329;
inline constexpr ovx_u16 OVX_MSG_MESSAGE_TIMEOUT = 2334;
inline constexpr ovx_u16 OVX_MSG_REFER_TIMEOUT = 2337;
inline constexpr ovx_u16 OVX_MSG_PUBLISH_TIMEOUT = 2339;
inline constexpr ovx_u16 OVX_MSG_SUBSCRIBE_RESULT = 2341;
