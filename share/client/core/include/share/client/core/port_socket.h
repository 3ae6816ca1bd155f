// The port's channel sockets, opened by the core's initialisation. Nothing sends or receives on
// them: all traffic goes through the window channel. Runs on the port thread.
#pragma once

#include <cstdint>

#include "ims/api/elements.h"
#include "share/client/core/core_handle.h"
#include "share/client/core/init_params.h"
#include "share/client/core/port_window.h"

inline constexpr uint16_t VS_PORT_ERR_NO_SOCKET = 22;
inline constexpr uint16_t VS_PORT_ERR_SOCKET_OPTION = 26;
inline constexpr uint16_t VS_PORT_ERR_BIND = 27;

// Opens one socket: TCP (non-blocking, listening) with `stream` 1, else UDP; bound to `address`
// read as a dotted IPv4 address when `bind_to_text` is 1 (empty: any address), else to any
// address. Result 1 with the socket in `out`, else 0 and an error code.
int vs_port_open_channel(const vs_core_handle_st* core, vs_port_ctx_st* ctx, uint16_t port,
                         uint8_t stream, uint8_t bind_to_text, const char* address,
                         vs_port_socket_t* out, uint16_t* error);
// The IMS-engine channel and, when the record asks for it, the GUI channel.
int vs_port_open_channels(const vs_core_handle_st* core, vs_port_ctx_st* ctx,
                          const vs_init_params_st* init, uint16_t* error);
void vs_port_close_socket(const vs_core_handle_st* core, vs_port_ctx_st* ctx,
                          vs_port_socket_t socket);
void vs_port_close_channels(const vs_core_handle_st* core, vs_port_ctx_st* ctx);
// The self address text of the context with the self IMS-engine port.
int vs_port_get_self_address(const vs_port_ctx_st* ctx, ovx_transport_addr_st* addr);
