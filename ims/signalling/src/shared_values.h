// Values that the call, registration, configuration and SIP-interface halves of the adapter all
// use: one definition each, so that any of their headers can be included together.
#pragma once

#include "ims/runtime/log.h"
#include "ims/runtime/types.h"

// Lines the configuration holds.
inline constexpr ovx_u8 OVX_CFG_MAX_LINES = 24;
// Line flags of `ovx_line_data_st::reg_flags`.
inline constexpr ovx_u8 OVX_LINE_PROXY = 0x01;
inline constexpr ovx_u8 OVX_LINE_USER = 0x02;
inline constexpr ovx_u8 OVX_LINE_REGISTRAR = 0x04;
inline constexpr ovx_u8 OVX_LINE_AUTH_KEY = 0x08;
inline constexpr ovx_u8 OVX_LINE_REALM = 0x20;
inline constexpr ovx_u8 OVX_LINE_REGISTRAR2 = 0x40;
inline constexpr ovx_u8 OVX_LINE_KEEP = 0x80;
// The line's password bit, in the line flags and in a call's authentication needs alike.
inline constexpr ovx_u8 OVX_LINE_AUTH_PASSWORD = 0x10;
// Cause of a request refused while one like it is in progress.
inline constexpr ovx_u16 OVX_CAUSE_IN_PROGRESS = 74;
// The resynchronisation token of an AKA challenge, in the authentication flags.
inline constexpr ovx_u16 OVX_RGM_AUTH_AUTS = 0x100;
// Events to the SIP interface controller for requests outside calls that got no answer.
inline constexpr ovx_u16 OVX_MSG_OPTIONS_TIMEOUT = 2329;
inline constexpr ovx_u16 OVX_MSG_MESSAGE_TIMEOUT = 2334;
inline constexpr ovx_u16 OVX_MSG_REFER_TIMEOUT = 2337;
inline constexpr ovx_u16 OVX_MSG_PUBLISH_TIMEOUT = 2339;
inline constexpr ovx_u16 OVX_MSG_SUBSCRIBE_RESULT = 2341;

// A line of the adapter's trace, as it stands.
inline void trace(const char* text) { ovx_port_print_log("%s", text); }
