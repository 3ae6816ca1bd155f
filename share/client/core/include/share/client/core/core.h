// The video-share core: its initialisation and termination, its three entries (bridge messages,
// the IMS engine's API messages, timer expiries) and the configuration machine that keeps the
// client's standing with the engine (application added, access network up, user registered).
//
// Threading: every entry runs on the port thread (share/client/core/port_window.h), one message
// at a time; the core keeps no locks.
#pragma once

#include <cstdint>

#include "share/client/core/config.h"
#include "share/client/core/core_handle.h"
#include "share/client/core/init_params.h"

// Version of the core's own library.
inline constexpr const char* VS_CORE_VERSION_FORMAT = "vs_core.lib %d.%d.%d for WM5";

// States of the configuration machine.
enum class vs_cfg_state : uint32_t {
  kNone,
  INIT_COMPLETE,
  APP_ADD_RESP_AWAITED,
  APP_ADD_COMPLETE,
  NW_ACT_RESP_AWAITED,
  INITIALIZED,
  REG_RESP_AWAITED,
  REGISTERED,
  kUnused8,
  DEREG_RESP_AWAITED,
  kCount
};

// Registration states reported to the bridge with VS_EVENT_SELF_REGISTRATION_STATUS.
inline constexpr uint16_t VS_REG_SENT = 1;
inline constexpr uint16_t VS_REG_REGISTERED = 2;
inline constexpr uint16_t VS_REG_LOST = 3;
inline constexpr uint16_t VS_REG_NOT_REGISTERED = 4;
inline constexpr uint16_t VS_REG_NW_REFRESH = 5;
inline constexpr uint16_t VS_REG_DEREGISTERED_BY_USER = 6;
inline constexpr uint16_t VS_REG_DEREG_SENT = 7;

inline constexpr uint32_t VS_CFG_RESPONSE_TIMER_ID = 1;
inline constexpr uint32_t VS_CFG_RESPONSE_TIMER_MS = 100000;

int vs_core_init(const vs_init_params_st* init, vs_core_handle_st** core, uint16_t* error);
int vs_core_deinit(vs_core_handle_st* core, uint16_t* error);
// A bridge message (header and payload, `length` bytes as received). Messages shorter than
// their record are refused.
int vs_core_process_gui_msg(vs_core_handle_st* core, const void* message, uint16_t* error);
// An encoded API message of `length` received bytes; decoded within them.
int vs_core_process_api_msg(vs_core_handle_st* core, const uint8_t* encoded, uint32_t length,
                            uint16_t* error);
void vs_core_timer_expiry(vs_timer_rec_st* timer);

// What the core knows, for the bridge's queries and for tests.
vs_cfg_state vs_core_cfg_state(const vs_core_handle_st* core);
const vs_config_data_st* vs_core_config(const vs_core_handle_st* core);
// The capability cache: operation 1 adds (the oldest of 10 goes), 2 looks up (1 when present).
int vs_core_cache_op(vs_core_handle_st* core, uint8_t operation, const std::string& address,
                     uint8_t type);
inline constexpr std::size_t VS_CACHE_SIZE = 10;
