// Network porting layer of the IMS client: SIP servers (UDP and TCP), TCP connections to peers,
// HTTP connections, the application-interface socket and the one place where the engine thread
// waits, ovx_es_wait_for_events.
//
// All state lives in the port context; every call comes from the engine thread except
// ovx_es_wake_engine, which any thread may call to end a wait at once.
//
// Descriptors are kept in 16 bits and 0 means a free table entry: the layer never hands out
// descriptor 0 (a socket that lands on it is moved up) nor one above 0xFFFE.
//
// Messages built here are pool blocks (ovx_nw_msg_st for source 26, ovx_http_nw_msg_st for
// source 27) placed in the head node of the routing manager's pending list. The data of an
// OVX_NW_API_MSG_FROM_PEER is a separate pool block owned by the receiver, except for TCP data
// from peers, which points into the port context's static receive buffer.
#pragma once

#include <cstddef>

#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"

inline constexpr ovx_u16 OVX_NW_API_MSG_FROM_PEER_ID = 114;
inline constexpr ovx_u16 OVX_NW_API_OPEN_CONN_IND = 115;
inline constexpr ovx_u16 OVX_NW_API_CONNECT_SUCCESS = 116;
inline constexpr ovx_u16 OVX_NW_API_CONNECT_FAILURE = 117;
inline constexpr ovx_u16 OVX_NW_API_CLOSE_CONN_IND = 118;

inline constexpr ovx_u16 OVX_NW_API_LENGTH = 88;
inline constexpr ovx_u16 OVX_HTTP_NW_API_LENGTH = 28;

// Error codes of the socket primitives.
inline constexpr ovx_u16 OVX_ERR_UDP_SEND = 13;
inline constexpr ovx_u16 OVX_ERR_TCP_SEND = 14;
inline constexpr ovx_u16 OVX_ERR_SOCKET = 16;
inline constexpr ovx_u16 OVX_ERR_BIND = 17;
inline constexpr ovx_u16 OVX_ERR_SOCKET_SETUP = 18;
inline constexpr ovx_u16 OVX_ERR_UDP_RECV = 19;
inline constexpr ovx_u16 OVX_ERR_CONNECT_IN_PROGRESS = 221;

inline constexpr ovx_u8 OVX_TRANSPORT_UDP = 1;
inline constexpr ovx_u8 OVX_TRANSPORT_TCP = 2;
inline constexpr ovx_u8 OVX_TRANSPORT_SECURE = 4;

inline constexpr std::size_t OVX_NW_RCV_BUFFER_SIZE = 10240;
inline constexpr std::size_t OVX_HTTP_READ_SIZE = 8192;
// The largest HTTP response that reassembly accepts (the largest pool block less its zero).
inline constexpr std::size_t OVX_HTTP_MAX_MESSAGE = 20479;
inline constexpr ovx_u32 OVX_HTTP_SLOT_FREE = 0xFFFF;
inline constexpr ovx_u32 OVX_NEW_SOCKET = 0xFFFF;
inline constexpr ovx_u16 OVX_ADDR_TEXT_LEN = 16;

struct ovx_nw_interface_info_st {
  ovx_u8 transport = 0;
  ovx_u16 data_length = 0;
  ovx_u16 remote_port = 0;
  char remote_addr[OVX_ADDR_TEXT_LEN] = {};
  ovx_u32 fd = 0;
  char* data = nullptr;
  ovx_u16 server_slot = 0;
  ovx_u8 spare = 0;
};

struct ovx_nw_msg_st {
  ovx_api_header_st hdr;
  ovx_nw_interface_info_st info;
};

struct ovx_http_nw_info_st {
  ovx_u16 data_length = 0;
  ovx_u32 fd = 0;
  char* data = nullptr;
};

struct ovx_http_nw_msg_st {
  ovx_api_header_st hdr;
  ovx_http_nw_info_st info;
};

inline constexpr ovx_u8 OVX_SERVER_UDP = 0x01;
inline constexpr ovx_u8 OVX_SERVER_TCP = 0x02;
inline constexpr ovx_u8 OVX_SERVER_KIND_UDP = 0;
inline constexpr ovx_u8 OVX_SERVER_KIND_TCP = 1;

struct ovx_server_req_st {
  ovx_u8 flags = 0;
  ovx_u16 port = 0;
  ovx_u16 udp_slot = 0;
  ovx_u16 tcp_slot = 0;
};

inline constexpr ovx_u8 OVX_TCP_REQ_SECURE = 0x04;
inline constexpr ovx_u8 OVX_TCP_REQ_BIND_BLOCKING = 0x08;

struct ovx_tcp_conn_req_st {
  ovx_u8 flags = 0;
  ovx_u16 remote_port = 0;
  ovx_u16 own_port = 0;
  char own_addr[OVX_ADDR_TEXT_LEN] = {};
  char remote_addr[OVX_ADDR_TEXT_LEN] = {};
  ovx_u32 fd = OVX_NEW_SOCKET;
};

struct ovx_rcv_record_st {
  ovx_u8 kind = 0;
  ovx_u16 data_length = 0;
  ovx_u16 fd = 0;
  ovx_u16 remote_port = 0;
  char remote_addr[OVX_ADDR_TEXT_LEN] = {};
  ovx_port_context_st* ctx = nullptr;
};

// Descriptor sets of at most 64 entries; an add to a full set is skipped.
void ovx_port_fd_add(ovx_fd_set_st* set, ovx_u32 fd);
void ovx_port_fd_remove(ovx_fd_set_st* set, ovx_u32 fd);
bool ovx_port_fd_contains(const ovx_fd_set_st* set, ovx_u32 fd);

// Socket primitives: 1 on success, 0 on failure with the error code set.
ovx_return_t ovx_port_select(ovx_fd_set_st* read, ovx_fd_set_st* write, ovx_fd_set_st* except,
                             ovx_u32 timeout_ms);
ovx_return_t ovx_port_open_socket(ovx_u8 tcp, ovx_u16* out_fd, ovx_u16* ecode);
ovx_return_t ovx_port_open_server(ovx_u16 port, ovx_u8 kind, ovx_u8 bind_to_address,
                                  const char* address, ovx_u16* out_fd, ovx_u16* ecode);
ovx_return_t ovx_port_udp_send(ovx_u16 fd, const void* data, std::size_t length, ovx_u16 port,
                               const char* address, ovx_u16* ecode);
ovx_return_t ovx_port_tcp_send(ovx_u16 fd, const void* data, std::size_t length, ovx_u16* ecode);
// Both receive at most size − 1 bytes and terminate them with a zero byte.
ovx_return_t ovx_port_udp_recv(ovx_rcv_record_st* record, char* buffer, std::size_t size,
                               ovx_u16* ecode);
ovx_return_t ovx_port_tcp_peek(ovx_rcv_record_st* record, char* buffer, std::size_t size,
                               ovx_u16* ecode);
ovx_return_t ovx_port_read_from_tcp_conn(ovx_u16 fd, char* buffer, std::size_t size);
long ovx_port_read_bytes(ovx_u16 fd, char* buffer, std::size_t size);
ovx_return_t ovx_port_accept(ovx_u16 fd, ovx_u16* out_fd, char* out_addr, ovx_u16* out_port);
ovx_return_t ovx_port_close_fd(ovx_u16 fd);
ovx_return_t ovx_port_is_connected(ovx_u16 fd);
ovx_return_t ovx_port_bind_self(ovx_u16 fd, const char* address, ovx_u16 port, ovx_u16* ecode);
ovx_return_t ovx_port_connect_nb(ovx_u16 fd, ovx_u16 remote_port, const char* remote_addr,
                                 ovx_u16 own_port, const char* own_addr, ovx_u16* ecode);
ovx_return_t ovx_port_connect_blocking(ovx_u16 fd, ovx_u16 remote_port, const char* remote_addr,
                                       ovx_u16 own_port, const char* own_addr, ovx_u16* ecode);

// ES network operations.
ovx_return_t ovx_es_open_nw_port(ovx_port_context_st* ctx, ovx_server_req_st* request,
                                 const char* address, ovx_u16* ecode);
ovx_return_t ovx_es_close_nw_servers(ovx_port_context_st* ctx, ovx_u16 slot);
ovx_return_t ovx_es_open_tcp_conn(ovx_port_context_st* ctx, ovx_tcp_conn_req_st* request,
                                  ovx_u16* ecode);
ovx_return_t ovx_es_close_tcp_conn(ovx_port_context_st* ctx, const ovx_tcp_conn_req_st* request,
                                   ovx_u16* ecode);
ovx_return_t ovx_port_create_secure_conn(ovx_port_context_st* ctx, ovx_u32* out_fd,
                                         const char* remote_addr, ovx_u16 remote_port,
                                         ovx_u16* ecode);
ovx_return_t ovx_port_close_secure_conn(ovx_port_context_st* ctx, ovx_u32 fd);
ovx_return_t ovx_port_send_http(ovx_port_context_st* ctx, ovx_u32 fd, const void* data,
                                std::size_t length, ovx_u16* ecode);

// The application-interface socket: UDP, bound to the loopback address and `port` (0: one the
// stack chooses); it joins the read set. Datagrams from any other host are dropped and traced.
ovx_return_t ovx_es_open_app_socket(ovx_port_context_st* ctx, ovx_u16 port, ovx_u16* ecode);
// The port the application-interface socket is bound to (0 when it is not open).
ovx_u16 ovx_es_app_socket_port(const ovx_port_context_st* ctx);
// Closes every socket the context holds and drops the reassembly state of its HTTP slots.
void ovx_es_close_all_sockets(ovx_port_context_st* ctx);

// One wait for network events, at most timeout_ms unless a socket or ovx_es_wake_engine ends it
// sooner. 1 with a message placed in `head` (head->msg empty before the call), or 1 without one
// when an event produced nothing; 0 on time-out, a wake, a select error or a refused event.
ovx_return_t ovx_es_wait_for_events(ovx_port_context_st* ctx, ovx_u32 timeout_ms,
                                    ovx_msg_node_st* head, ovx_u16* ecode);
// Ends a wait in progress (or the next one) at once. Any thread.
void ovx_es_wake_engine();

// Releases a message of the pending list: pool blocks go back to their pool, decoded API messages
// (ovx_api_msg_st from the heap) are deleted. The data of a message from the network stays.
void ovx_es_release_msg(ovx_api_header_st* msg);
