/*
 * Winsock calls carried out with POSIX close and poll. A process-wide count of startups gates
 * WinsockSelect, which fails with WSANOTINITIALISED while the count is zero; closesocket does not
 * look at it. Failures return SOCKET_ERROR and leave their code in a per-thread slot, which a
 * later success does not clear.
 */
#include "platform/winsock.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<int> g_users{0};
thread_local int t_last_error = 0;

}  // namespace

int WinsockErrorFromErrno(int error) {
  switch (error) {
    case EBADF:
    case ENOTSOCK:
      return WSAENOTSOCK;
    case EINTR:
      return WSAEINTR;
    case EMSGSIZE:
      return WSAEMSGSIZE;
    default:
      return WSAEINVAL;
  }
}

int WSAStartup(WORD version, WSADATA* data) {
  if (data) *data = {version, 0x0202};
  ++g_users;
  return 0;
}

int WSACleanup() {
  int users = g_users.load();
  // A failed exchange reloads users, so zero is tested again on each try and racing cleanups
  // cannot take the count below zero.
  while (users > 0 && !g_users.compare_exchange_weak(users, users - 1)) {
  }
  if (users <= 0) {
    t_last_error = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  return 0;
}

int WSAGetLastError() { return t_last_error; }

void WSASetLastError(int error) { t_last_error = error; }

int closesocket(SOCKET socket) {
  if (::close(socket) != 0) {
    t_last_error = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  return 0;
}

int WinsockSelect(WSAFdSet* read_set, int timeout_ms) {
  if (g_users.load() <= 0) {
    t_last_error = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  if (read_set == nullptr || read_set->fd_count > FD_SETSIZE_PLATFORM) {
    t_last_error = WSAEINVAL;
    return SOCKET_ERROR;
  }
  pollfd fds[FD_SETSIZE_PLATFORM];
  const uint32_t count = read_set->fd_count;
  for (uint32_t i = 0; i < count; ++i) fds[i] = {read_set->fd_array[i], POLLIN, 0};
  int r = 0;
  // After a signal the wait starts over with the full timeout_ms, so the call can last longer than
  // asked.
  do {
    r = ::poll(fds, count, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    t_last_error = WinsockErrorFromErrno(errno);
    return SOCKET_ERROR;
  }
  // poll reports a descriptor that is not open in revents, not by failing. This pass comes before
  // the set is rewritten, so the error leaves the caller's set as it was.
  for (uint32_t i = 0; i < count; ++i) {
    if (fds[i].revents & POLLNVAL) {
      t_last_error = WSAENOTSOCK;
      return SOCKET_ERROR;
    }
  }
  uint32_t readable = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // Packs the ready sockets to the front in place, in order: of 4, 7, 9 with 7 and 9 ready, the
    // set becomes 7, 9 with a count of 2.
    if (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) read_set->fd_array[readable++] = fds[i].fd;
  }
  read_set->fd_count = readable;
  return static_cast<int>(readable);
}
