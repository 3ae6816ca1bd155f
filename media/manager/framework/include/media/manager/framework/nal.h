// The network abstraction layer: the media manager's sockets and their one worker thread.
//
// The layer reserves RTP/RTCP port pairs, opens UDP sockets and runs one worker thread that
// waits in a select over every registered socket (at most 64, the loopback control socket
// first) and hands each datagram, or chunk of a TCP stream, to the owner's callback in a buffer
// taken from the owner's buffer provider, with head room in front of the payload and the arrival
// time (ms) in the buffer's second 32-bit word (and the sender's address after it, below).
//
// Threading: the worker alone reads the sockets; the tables and the read set are edited by the
// worker under "NAL_MUTEX". Other threads change them only through control messages on the
// loopback control socket, which the worker applies in order. Callbacks and provider operations
// run on the worker thread; owners post from there to the main media thread. The control socket
// is connected to itself, so only the process's own sends reach it.
//
// What it does not do: send on behalf of the owner (NAL_SendTo is a plain sendto), or retry.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "platform/kernel/types.h"
#include "platform/winsock.h"

struct NAL_Context;
struct NAL_Provider;

// (socket, context, buffer, length): a datagram; (socket, context, null, 0): the socket left the
// table (zero-length datagram or removal). For a listening TCP entry: (accepted socket, context,
// peer address, its size).
using NAL_Callback = void (*)(SOCKET socket, void* context, uint8_t* buffer, uint32_t length);

// The owner's buffers. Every operation runs on the worker thread.
struct NAL_Provider {
  // A buffer of at least *length bytes; 0 on success.
  int (*get)(NAL_Provider* self, uint8_t** buffer, uint32_t* length);
  // No buffer could be had: the socket has left the read set until NAL_Select.
  void (*refuse)(NAL_Provider* self, SOCKET socket, void* context);
  // An unused buffer back.
  void (*give_back)(NAL_Provider* self, uint8_t* buffer);
  // The buffer holds *length bytes (head room included).
  int (*commit)(NAL_Provider* self, uint8_t* buffer, uint32_t* length);
  // The socket left the table.
  void (*close)(NAL_Provider* self, SOCKET socket, void* context);
};

inline constexpr uint16_t kNalSelected = 0x11;  // flags bits 0 and 4: select the socket
inline constexpr uint32_t kNalMinHeadRoom = 8;  // the arrival stamp lives in the head room
// With at least 16 bytes of head room the sender's IPv4 address (host order) follows the stamp
// at byte 8 and its port at byte 12, so that owners can refuse datagrams of other hosts.
inline constexpr uint32_t kNalSourceAddress = 8, kNalSourcePort = 12, kNalSourceEnd = 16;

struct NAL_UdpEntry {
  SOCKET socket;
  uint32_t kind;  // 2
  uint16_t flags;
  void* context;
  NAL_Provider* provider;
  NAL_Context* layer;
  uint32_t max_length;
  uint16_t head_room;
  NAL_Callback callback;
};

struct NAL_TcpEntry {
  SOCKET socket;
  uint32_t state;  // 0 connected, 1 listening
  uint16_t flags;
  void* context;
  NAL_Provider* provider;
  NAL_Callback callback;
  sockaddr_in peer;
};

struct NAL_Reserved {
  SOCKET socket;
  uint16_t port;
};

struct NAL_Statistics {
  uint32_t bytes;
  uint32_t window_start;
  uint32_t last_arrival;
  uint32_t bit_rate;  // kbit/s
  uint32_t window_length;
};

inline constexpr int kNalTcpCapacity = 16;
inline constexpr int kNalUdpCapacity = 24;
inline constexpr int kNalReservedCapacity = 24;

struct NAL_Context {
  HANDLE worker;
  DWORD worker_id;
  HANDLE mutex;  // "NAL_MUTEX"
  SOCKET control;
  WSAFdSet read_set;
  NAL_TcpEntry tcp[kNalTcpCapacity];
  NAL_UdpEntry udp[kNalUdpCapacity];
  NAL_Reserved reserved[kNalReservedCapacity];
  int tcp_count, udp_count, reserved_count;
  NAL_Statistics statistics;
};

// Control codes.
inline constexpr uint32_t kNalAddUdp = 0xFFE1, kNalRemoveUdp = 0xFFE2, kNalAddTcp = 0xFFF1,
                          kNalRemoveTcp = 0xFFF3, kNalSelect = 0xFFD0, kNalUnselect = 0xFFC0,
                          kNalStop = 0xDEAD;

// The process's layer (the platform layer's first initialisation makes it), or null.
NAL_Context* NAL_Create();
// -1 on the worker thread itself.
int NAL_Destroy(NAL_Context* context);
// 0 with the layer of the process, -1 when there is none.
int NAL_GetContext(NAL_Context** out);

// A datagram socket bound to `address:port` (host order) with a receive buffer 25 times the
// default; -1 when the bind fails.
int NAL_OpenUdpSocket(SOCKET* out, uint16_t port, uint32_t address);
// Both 0: from 7000 without a limit; an odd low port is raised by one. Binds p and p + 1,
// stepping by 2; -1 when p + 1 would pass the high limit or the reserved table is full.
int NAL_ReservePortPair(NAL_Context* context, uint16_t* low, uint16_t* high, uint32_t address);
SOCKET NAL_FindReserved(NAL_Context* context, uint16_t port);  // -1 when none
SOCKET NAL_TakeReserved(NAL_Context* context, uint16_t port);
int NAL_CloseReserved(NAL_Context* context, uint16_t port);

// Adds a UDP entry for `address:port` (the reserved socket of that port, or a new one) and
// selects it when `flags` has bits 0 and 4. -1 when the table is full, the head room is below
// 8 or not below the maximum length, or the socket cannot be had.
int NAL_AddUdp(NAL_Context* context, uint32_t address, uint16_t port, void* owner_context,
               uint32_t max_length, uint16_t flags, uint16_t head_room, SOCKET* out,
               NAL_Provider* provider, NAL_Callback callback);
// The worker removes the entry, closes it, then calls `callback` (socket, context, null, 0).
int NAL_RemoveUdp(NAL_Context* context, SOCKET socket, NAL_Callback callback);
int NAL_AddTcp(NAL_Context* context, SOCKET socket, uint32_t state, void* owner_context,
               NAL_Provider* provider, NAL_Callback callback);
int NAL_RemoveTcp(NAL_Context* context, SOCKET socket);
// Selects a socket again (after a refused buffer); -1 when it is not a socket.
int NAL_Select(NAL_Context* context, SOCKET socket);
int NAL_Unselect(NAL_Context* context, SOCKET socket);

int NAL_SendTo(SOCKET socket, uint32_t address, uint16_t port, const void* data, uint32_t length);
// Text starting with a letter is looked up by name (first IPv4 address), anything else read as a
// dotted address; host order; -1 when it fails.
int NAL_ResolveHost(const char* text, uint32_t* address);
int NAL_Now(uint32_t* out);
int NAL_MaxDatagram(uint32_t* out);  // stores 2048 and returns -1
int NAL_IsSocketError();             // 1 unless the last error is WSAENOTSOCK

// For tests and traces: the read set's size and whether a socket is in it.
int NAL_ReadSetCount(NAL_Context* context);
int NAL_UdpEntryCount(NAL_Context* context);
bool NAL_IsSelected(NAL_Context* context, SOCKET socket);
