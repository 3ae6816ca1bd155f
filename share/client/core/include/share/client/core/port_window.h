// The port's window channel: one hidden window on the port thread, on which the whole core runs.
// The IMS engine's API messages arrive as copy-data id 3, the bridge's requests as message 3027
// and the core's one-shot timers as window timers; the core's API messages leave as copy-data
// id 2 to the engine's window.
//
// Threading: the window procedure, the core's handlers, the sends and the timers run on the port
// thread. The bridge posts 3027 from any thread. The process-wide handles (port window, engine
// window, core handle) are written by the port thread and `vs_port_start_core`.
#pragma once

#include <cstdint>
#include <memory>

#include "ims/api/codec.h"
#include "platform/window/window.h"
#include "share/client/core/core_handle.h"
#include "share/client/core/init_params.h"

// Class names of the two windows (8-bit; converted to UTF-16 before each use).
inline constexpr const char* OVX_VS_WND_NAME = "Corvane VS 68E0C62D-A444-41aa-8035-E4AC025CF536";
inline constexpr const char* OVX_IMS_WND_NAME = "Corvane IMS 8C964A6F-E1CD-4575-B73A-2050608B362A";

inline constexpr ULONG_PTR VS_COPYDATA_TO_ENGINE = 2;
inline constexpr ULONG_PTR VS_COPYDATA_FROM_ENGINE = 3;

// Private messages of the port window.
inline constexpr UINT VS_WM_API_MSG = 3024;  // wParam: copied message block, lParam: its length
inline constexpr UINT VS_WM_GUI_MSG = 3027;  // wParam: bridge message block, lParam: core handle

// The engine window is looked up this often, sleeping between tries, before a send gives up.
inline constexpr int VS_ENGINE_LOOKUP_TRIES = 1000;
inline constexpr uint32_t VS_ENGINE_LOOKUP_SLEEP_MS = 100;
inline constexpr UINT_PTR VS_DEFAULT_TIMER_ID = 10;
inline constexpr int VS_PORT_MAX_SOCKETS = 64;

using vs_port_socket_t = int;
inline constexpr vs_port_socket_t VS_PORT_NO_SOCKET = -1;

using vs_timer_handler_fn = void (*)(vs_timer_rec_st* timer);
// (core, encoded message, received length, error): the core decodes within the length.
using vs_api_msg_handler_fn = int (*)(vs_core_handle_st* core, const uint8_t* encoded,
                                      uint32_t length, uint16_t* error);
// (core, bridge message, error).
using vs_gui_msg_handler_fn = int (*)(vs_core_handle_st* core, const void* message,
                                      uint16_t* error);
using vs_core_init_fn = int (*)(const vs_init_params_st* init, vs_core_handle_st** core,
                                uint16_t* error);

struct vs_port_ctx_st {
  uint16_t gui_listening_port = 0;
  uint16_t ims_engine_listening_port = 0;
  uint16_t self_gui_port = 0;
  uint16_t self_ims_engine_port = 0;
  vs_port_socket_t gui_socket = VS_PORT_NO_SOCKET;
  vs_port_socket_t ims_engine_socket = VS_PORT_NO_SOCKET;
  uint32_t socket_count = 0;
  vs_port_socket_t sockets[VS_PORT_MAX_SOCKETS] = {};
  uint8_t gui_on_socket = 0;
  char self_address[32] = {};
  char gui_address[32] = {};
  char ims_engine_address[32] = {};
  void* gui_ctx = nullptr;
  vs_timer_handler_fn timer_handler = nullptr;
  vs_api_msg_handler_fn message_handler = nullptr;
  vs_gui_msg_handler_fn gui_handler = nullptr;
};

// Creates the core's port context (error 2 when no memory) with the core's three handlers and
// the engine-side instance as first GUI context; starts the socket library. Result 1 or 0.
int vs_port_init(vs_core_handle_st* core, vs_timer_handler_fn timer_handler,
                 vs_api_msg_handler_fn message_handler, vs_gui_msg_handler_fn gui_handler,
                 vs_port_ctx_st** ctx, uint16_t* error);
// Releases the port context. Result 1.
int vs_port_deinit(vs_port_ctx_st* ctx, uint16_t* error);
void vs_port_set_gui_ctx(vs_core_handle_st* core, void* bridge);
void* vs_port_get_gui_ctx(const vs_core_handle_st* core);

// Starts the port thread (without waiting for its window), runs `core_init` with the record and
// keeps the core handle for the window procedure. Result that of `core_init`; on failure the
// core handle out is null and the thread keeps its window.
int vs_port_start_core(const vs_init_params_st* init, vs_core_init_fn core_init,
                       vs_core_handle_st** core, uint16_t* error);

// Port thread body and window creation (a window of the class existing already: no second one,
// result 0, and the thread ends).
void vs_winport_msg_loop(HINSTANCE instance);
int vs_winport_create_window(HINSTANCE instance);
LRESULT vs_winport_wnd_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// Encodes and sends one API message to the IMS engine and writes the dump; the message is
// released in every case. Result 1 when the engine's window took it; 0 when encoding failed
// (the codec's error code), or no engine window was found or it went away during the send.
int vs_port_send_api_msg(vs_core_handle_st* core, std::unique_ptr<ovx_api_msg_st> msg,
                         uint16_t* error);
// Sends an encoded buffer as copy-data id 2 and releases it. The engine window is looked up again
// whenever the kept one no longer exists (the engine may have been restarted). Result 1 or 0.
int vs_winport_send_msg(ovx_encoded_msg& buffer, uint32_t length, uint16_t* error);

// One-shot timers on the port window: the id the argument points to, id 10 when that is 0.
int vs_port_start_timer(uint32_t duration_ms, const uint32_t* timer_id, uint16_t* error);
int vs_port_stop_timer(uint32_t timer_id, uint16_t* error);

HWND vs_winport_window();
// Destroys the port window, waits for the port thread to end and forgets the kept handles; for
// the end of the process and for tests that start the port again.
void vs_winport_shutdown();
