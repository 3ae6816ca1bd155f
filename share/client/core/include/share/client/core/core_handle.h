// The video-share core's handle and the part of its context that the port layer reaches.
//
// The port (window channel, trace, timers) runs on the port thread together with the core and
// reaches the core only through `vs_core_get`. Every member here is owned by the core.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

struct ovx_api_msg_st;
struct vs_port_ctx_st;
struct vs_core_handle_st;

// Which machine a timer belongs to.
inline constexpr uint32_t VS_TIMER_CALL_MACHINE = 2;
inline constexpr uint32_t VS_TIMER_CFG_MACHINE = 3;

// Three words: machine, 0, the core handle.
struct vs_timer_rec_st {
  uint32_t machine = 0;
  uint32_t reserved = 0;
  vs_core_handle_st* core = nullptr;
};

// The rest of the core's context, private to the core.
struct vs_core_state_st;
struct vs_core_state_free {
  void operator()(vs_core_state_st* state) const;
};

struct vs_core_ctx_st {
  vs_port_ctx_st* port_ctx = nullptr;
  void* es_instance = nullptr;
  // The configuration machine's response-timer record; null while no timer runs.
  vs_timer_rec_st* cfg_timer = nullptr;
  std::unique_ptr<vs_core_state_st, vs_core_state_free> state;
};

struct vs_core_handle_st {
  vs_core_ctx_st* ctx = nullptr;
  const void* current_gui_msg = nullptr;
  const ovx_api_msg_st* current_api_msg = nullptr;
  // Null writes the trace-id lines to standard output; `vs_port_print` then writes nothing.
  std::FILE* log_file = nullptr;
  uint8_t show_trace = 0;
};

// Selectors of `vs_core_get`.
inline constexpr int VS_CORE_GET_API_MSG = 0;
inline constexpr int VS_CORE_GET_LOG_FILE = 1;
inline constexpr int VS_CORE_GET_ES_INSTANCE = 2;
inline constexpr int VS_CORE_GET_PORT_CTX = 3;
inline constexpr int VS_CORE_GET_SHOW_TRACE = 4;
inline constexpr int VS_CORE_GET_TIMER_REC = 5;

// Writes the selected value to `out` (selector 4 writes nothing). Result 1 for a known selector
// on a non-null handle (selector 4: only when the trace switch is 1), else 0.
int vs_core_get(const vs_core_handle_st* core, void** out, int selector);
