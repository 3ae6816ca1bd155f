// The platform's socket start-up, error codes and select, over POSIX sockets.
//
// Sockets are POSIX descriptors (SOCKET is int); socket, bind, sendto, recvfrom, getsockopt and
// the rest are the POSIX calls. What this layer adds is what callers of the platform rely on:
// the per-process start-up count (WSAStartup/WSACleanup), the platform's error numbers
// (WSAGetLastError after a failed call of this layer), and WinsockSelect, a select over a read
// set of at most 64 sockets with the platform's semantics: on return the set holds only the
// readable sockets; a closed descriptor in the set fails the call with WSAENOTSOCK (10038), and
// a call without a start-up fails with WSANOTINITIALISED (10093).
//
// Threading: every function may be called from any thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "platform/kernel/types.h"

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;
inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSANOTINITIALISED = 10093;
inline constexpr int FD_SETSIZE_PLATFORM = 64;

struct WSADATA {
  WORD version;
  WORD high_version;
};

struct WSAFdSet {
  uint32_t fd_count;
  SOCKET fd_array[FD_SETSIZE_PLATFORM];
};

int WSAStartup(WORD version, WSADATA* data);  // 0; counts the users of the process
int WSACleanup();                              // SOCKET_ERROR without a start-up
int WSAGetLastError();
void WSASetLastError(int error);
int closesocket(SOCKET socket);
// The number of readable sockets (the set is cut down to them), or SOCKET_ERROR. A time-out in
// ms; -1 waits without a limit.
int WinsockSelect(WSAFdSet* read_set, int timeout_ms);
// The platform error number for a POSIX errno value.
int WinsockErrorFromErrno(int error);
