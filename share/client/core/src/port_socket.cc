/*
 * Opens, records and closes the IPv4 sockets that link the core to the IMS engine and, if the init
 * parameters ask for it, to the GUI. vs_port_open_channels drives the work: each socket is made
 * and bound by OpenOne, then its handle is stored in the context and added to the context's socket
 * list. The context is the shared state, and closing clears its handles so that a later close
 * skips them. vs_port_get_self_address reads what a successful open stored, so it has to come
 * after it.
 */
#include "share/client/core/port_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/window/window.h"
#include "platform/winsock.h"
#include "share/client/core/port_util.h"

namespace {

// Callers may pass a null error pointer when they need only the return value.
void SetError(uint16_t* error, uint16_t code) {
  if (error != nullptr) *error = code;
}

// Returns 1 with the handle in *out, or 0 with *out untouched. Each failure after the socket
// exists closes it first, so a failed call leaves no descriptor behind.
int OpenOne(uint16_t port, uint8_t stream, uint8_t bind_to_text, const char* address,
            vs_port_socket_t* out, uint16_t* error) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  // Binding to one address needs both the flag and a non-empty text. Otherwise INADDR_ANY stays in
  // place and the socket listens on all local interfaces.
  if (bind_to_text == 1 && address != nullptr && address[0] != '\0' &&
      inet_aton(address, &sa.sin_addr) == 0) {
    // Not an address: refused as the bind would be, instead of binding to the broadcast address.
    SetError(error, VS_PORT_ERR_BIND);
    MessageBox(nullptr, u"VS :Bind Failed", u"ERROR", MB_OK);
    return 0;
  }
  const int s = socket(AF_INET, stream == 1 ? SOCK_STREAM : SOCK_DGRAM,
                       stream == 1 ? IPPROTO_TCP : IPPROTO_UDP);
  if (s < 0) {
    SetError(error, VS_PORT_ERR_NO_SOCKET);
    return 0;
  }
  // Only TCP sockets are switched to non-blocking; a UDP socket keeps the blocking mode it was
  // created with. The existing flags are read first so that setting O_NONBLOCK doesn't clear the
  // others.
  if (stream == 1) {
    const int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
      closesocket(s);
      SetError(error, VS_PORT_ERR_SOCKET_OPTION);
      return 0;
    }
  }
  if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    closesocket(s);
    SetError(error, VS_PORT_ERR_BIND);
    MessageBox(nullptr, u"VS :Bind Failed", u"ERROR", MB_OK);
    return 0;
  }
  const int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    closesocket(s);
    SetError(error, VS_PORT_ERR_SOCKET_OPTION);
    return 0;
  }
  if (stream == 1) listen(s, 10);
  *out = s;
  return 1;
}

// Keeps each handle at most once, which lets RemoveFromList stop at its first match. A full list
// stays as it is.
void AddToList(vs_port_ctx_st* ctx, vs_port_socket_t s) {
  for (uint32_t i = 0; i < ctx->socket_count; ++i) {
    if (ctx->sockets[i] == s) return;
  }
  if (ctx->socket_count < VS_PORT_MAX_SOCKETS) ctx->sockets[ctx->socket_count++] = s;
}

void RemoveFromList(vs_port_ctx_st* ctx, vs_port_socket_t s) {
  for (uint32_t i = 0; i < ctx->socket_count; ++i) {
    if (ctx->sockets[i] != s) continue;
    // The last entry fills the gap, so order is not kept: removing 5 from 5, 7, 9 leaves 9, 7.
    ctx->sockets[i] = ctx->sockets[--ctx->socket_count];
    return;
  }
}

// Taking the array by reference fixes its size at 32, so sizeof gives the buffer size and not that
// of a pointer. Longer text is cut to 31 characters.
void CopyText(char (&to)[32], const char* from) { vs_port_strncpy(to, from, sizeof(to)); }

}  // namespace

// Opens a single channel and leaves the context alone: storing the handle and listing it is the
// caller's job.
int vs_port_open_channel(const vs_core_handle_st* core, vs_port_ctx_st*, uint16_t port,
                         uint8_t stream, uint8_t bind_to_text, const char* address,
                         vs_port_socket_t* out, uint16_t* error) {
  if (out == nullptr) return 0;
  vs_port_print(core, "[PORT]: Entering function <vs_port_open_channel>\n");
  const int result = OpenOne(port, stream, bind_to_text, address, out, error);
  vs_port_print(core, "[PORT]: Exitting function <vs_port_open_channel> with SUCCESS\n");
  return result;
}

// Opens the engine channel first and the GUI channel second, both as UDP sockets bound to self_ip.
// It returns 1 only if every requested channel is open.
int vs_port_open_channels(const vs_core_handle_st* core, vs_port_ctx_st* ctx,
                          const vs_init_params_st* init, uint16_t* error) {
  if (ctx == nullptr || init == nullptr) return 0;
  char self_ip[33] = {};
  vs_port_strncpy(self_ip, init->self_ip, sizeof(self_ip));
  if (vs_port_open_channel(core, ctx, init->self_ims_engine_msg_receiving_port, 0, 1, self_ip,
                           &ctx->ims_engine_socket, error) != 1) {
    vs_port_print(core, "[PORT] Error While opening channel for OVX");
    return 0;
  }
  AddToList(ctx, ctx->ims_engine_socket);
  ctx->ims_engine_listening_port = init->ims_engine_listening_port;
  ctx->self_ims_engine_port = init->self_ims_engine_msg_receiving_port;
  char text[33] = {};
  vs_port_strncpy(text, init->ims_engine_ip, sizeof(init->ims_engine_ip));
  CopyText(ctx->ims_engine_address, text);
  if (init->is_gui_on_socket == 1) {
    ctx->gui_on_socket = 1;
    if (vs_port_open_channel(core, ctx, init->self_gui_msg_receiving_port, 0, 1, self_ip,
                             &ctx->gui_socket, error) != 1) {
      vs_port_print(core, "[PORT] Error While opening channel for GUI");
      // A failed GUI channel undoes the engine channel too. Resetting the handle and the flag
      // keeps vs_port_close_channels from closing the same descriptor again, which by then might
      // belong to something else.
      vs_port_close_socket(core, ctx, ctx->ims_engine_socket);
      ctx->ims_engine_socket = VS_PORT_NO_SOCKET;
      ctx->gui_on_socket = 0;
      return 0;
    }
    AddToList(ctx, ctx->gui_socket);
    ctx->gui_listening_port = init->gui_listening_port;
    ctx->self_gui_port = init->self_gui_msg_receiving_port;
    vs_port_strncpy(text, init->gui_ip, sizeof(init->gui_ip));
    CopyText(ctx->gui_address, text);
  }
  CopyText(ctx->self_address, self_ip);
  return 1;
}

// Removes the handle from the list by value but doesn't reset the context field that held it, so
// callers set that field to VS_PORT_NO_SOCKET themselves.
void vs_port_close_socket(const vs_core_handle_st* core, vs_port_ctx_st* ctx,
                          vs_port_socket_t socket) {
  vs_port_print(core, "[PORT]: Entering function <vs_port_close_socket>\n");
  if (socket != VS_PORT_NO_SOCKET) closesocket(socket);
  if (ctx != nullptr) RemoveFromList(ctx, socket);
  vs_port_print(core, "[PORT]: Closing FD %d", socket);
  vs_port_print(core, "[PORT]: Exitting function <vs_port_close_socket>\n");
}

// Can be called repeatedly: the GUI flag and the engine handle are cleared after closing, so a
// second call finds nothing to close.
void vs_port_close_channels(const vs_core_handle_st* core, vs_port_ctx_st* ctx) {
  if (ctx == nullptr) return;
  if (ctx->gui_on_socket == 1) {
    vs_port_close_socket(core, ctx, ctx->gui_socket);
    ctx->gui_socket = VS_PORT_NO_SOCKET;
    ctx->gui_on_socket = 0;
  }
  if (ctx->ims_engine_socket != VS_PORT_NO_SOCKET) {
    vs_port_close_socket(core, ctx, ctx->ims_engine_socket);
    ctx->ims_engine_socket = VS_PORT_NO_SOCKET;
  }
}

int vs_port_get_self_address(const vs_port_ctx_st* ctx, ovx_transport_addr_st* addr) {
  if (ctx == nullptr || addr == nullptr) return 0;
  const int result = vs_port_str_to_transport_addr(ctx->self_address, addr);
  // The port is written even when the stored address is empty and the result is 0, so callers must
  // check the return value before using addr.
  addr->port = ctx->self_ims_engine_port;
  return result;
}
