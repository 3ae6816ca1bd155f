/*
 * Runs a network layer in which one worker thread selects over the registered UDP and TCP sockets,
 * receives into buffers obtained from each entry's provider and hands the data to the entry's
 * callback. Other threads do not change the socket tables; they send a control message over a
 * loopback socket that wakes the worker, which applies it between receive rounds. Success of such
 * a call therefore means queued, not yet done. The mutex guards the worker's table changes against
 * readers on other threads, and also the reserved ports, which callers change directly.
 */
#include "media/manager/framework/nal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "platform/kernel/kernel.h"

namespace {

// The most recently created layer, for NAL_GetContext; NAL_Destroy clears it only if it still
// names the layer being destroyed.
std::atomic<NAL_Context*> g_layer{nullptr};

// One control message; the worker applies them in order.
struct ControlMessage {
  // Sent and received as raw bytes, so the struct must stay trivially copyable, and its pointers
  // have meaning in this process alone.
  uint32_t code;
  SOCKET socket;
  NAL_UdpEntry udp;
  NAL_TcpEntry tcp;
  NAL_Callback callback;
};

class Lock {
 public:
  explicit Lock(NAL_Context* c) : c_(c) { OSAL_MutexLock(c_->mutex); }
  ~Lock() { OSAL_MutexUnlock(c_->mutex); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  NAL_Context* c_;
};

sockaddr_in Address(uint32_t address, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  return a;
}

bool InSet(const WSAFdSet& set, SOCKET s) {
  for (uint32_t i = 0; i < set.fd_count; ++i) {
    if (set.fd_array[i] == s) return true;
  }
  return false;
}

// Under the mutex.
bool AddToReadSet(NAL_Context* c, SOCKET s) {
  if (InSet(c->read_set, s) || c->read_set.fd_count >= FD_SETSIZE_PLATFORM) return false;
  c->read_set.fd_array[c->read_set.fd_count++] = s;
  return true;
}

// Under the mutex.
bool DropFromReadSet(NAL_Context* c, SOCKET s) {
  WSAFdSet& set = c->read_set;
  for (uint32_t i = 0; i < set.fd_count; ++i) {
    if (set.fd_array[i] == s) {
      set.fd_array[i] = set.fd_array[--set.fd_count];
      return true;
    }
  }
  return false;
}

bool IsSocket(SOCKET s) {
  int type = 0;
  socklen_t len = sizeof type;
  // SO_TYPE can be read from any open socket, so a failure shows the descriptor was closed or is
  // something else.
  return ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) == 0;
}

int FindUdp(NAL_Context* c, SOCKET s) {
  for (int i = 0; i < c->udp_count; ++i) {
    if (c->udp[i].socket == s) return i;
  }
  return -1;
}

int FindTcp(NAL_Context* c, SOCKET s) {
  for (int i = 0; i < c->tcp_count; ++i) {
    if (c->tcp[i].socket == s) return i;
  }
  return -1;
}

// Call without the mutex held: it is taken for the table change and released before the provider
// is told. The entry is copied first because later entries shift down over it. provider->close is
// skipped for a socket already out of the read set, such as one dropped after a refusal.
void RemoveUdpAt(NAL_Context* c, int i, bool close_socket) {
  NAL_UdpEntry entry = c->udp[i];
  bool was_selected = false;
  {
    Lock lock(c);
    was_selected = DropFromReadSet(c, entry.socket);
    for (int k = i; k + 1 < c->udp_count; ++k) c->udp[k] = c->udp[k + 1];
    --c->udp_count;
  }
  if (was_selected && entry.provider && entry.provider->close) {
    entry.provider->close(entry.provider, entry.socket, entry.context);
  }
  if (close_socket) closesocket(entry.socket);
}

void RemoveTcpAt(NAL_Context* c, int i, bool close_socket) {
  NAL_TcpEntry entry = c->tcp[i];
  bool was_selected = false;
  {
    Lock lock(c);
    was_selected = DropFromReadSet(c, entry.socket);
    for (int k = i; k + 1 < c->tcp_count; ++k) c->tcp[k] = c->tcp[k + 1];
    --c->tcp_count;
  }
  if (was_selected && entry.provider && entry.provider->close) {
    entry.provider->close(entry.provider, entry.socket, entry.context);
  }
  if (close_socket) closesocket(entry.socket);
}

// Adds to the running window and, once that is longer than window_length, turns it into a rate in
// bits per millisecond: 1,250,000 bytes in 10,000 ms give 1000. The product is formed in 64 bits,
// since bytes * 8 can pass 32 bits.
void CountArrival(NAL_Context* c, uint32_t bytes, uint32_t now) {
  NAL_Statistics& s = c->statistics;
  if (s.window_start == 0 && s.bytes == 0) s.window_start = now;
  s.bytes += bytes;
  const uint32_t elapsed = now - s.window_start;
  if (elapsed > s.window_length) {
    s.bit_rate = static_cast<uint32_t>(uint64_t{s.bytes} * 8 / elapsed);
    s.window_start = s.last_arrival;
    s.bytes = 0;
  }
  s.last_arrival = now;
}

// Select failed: on WSAENOTSOCK the entries (and bare selected sockets) whose descriptor is no
// longer a socket leave without being closed; on WSANOTINITIALISED the start-up is made again.
void Recover(NAL_Context* c) {
  const int error = WSAGetLastError();
  if (error == WSANOTINITIALISED) {
    WSADATA data{};
    WSAStartup(0x0202, &data);
    return;
  }
  if (error != WSAENOTSOCK) {
    OSAL_Sleep(10);
    return;
  }
  // Backwards, because a removal shifts the later entries down; those have been checked already.
  for (int i = c->tcp_count; i-- > 0;) {
    if (!IsSocket(c->tcp[i].socket)) RemoveTcpAt(c, i, false);
  }
  for (int i = c->udp_count; i-- > 0;) {
    if (!IsSocket(c->udp[i].socket)) RemoveUdpAt(c, i, false);
  }
  Lock lock(c);
  for (uint32_t i = c->read_set.fd_count; i-- > 0;) {
    if (!IsSocket(c->read_set.fd_array[i])) DropFromReadSet(c, c->read_set.fd_array[i]);
  }
}

// False for the stop message.
bool Apply(NAL_Context* c, const ControlMessage& m) {
  switch (m.code) {
    case kNalAddUdp: {
      Lock lock(c);
      if (c->udp_count >= kNalUdpCapacity) break;
      c->udp[c->udp_count++] = m.udp;
      // UDP entries may be registered without being polled, and NAL_Select can add them later. TCP
      // entries are polled from the start.
      if ((m.udp.flags & kNalSelected) == kNalSelected) AddToReadSet(c, m.udp.socket);
      break;
    }
    case kNalRemoveUdp: {
      const int i = FindUdp(c, m.socket);
      if (i < 0) break;
      // The owner hears of the removal once the entry is gone and its provider closed, so that
      // it may free both in the callback.
      void* context = c->udp[i].context;
      RemoveUdpAt(c, i, true);
      if (m.callback) m.callback(m.socket, context, nullptr, 0);
      break;
    }
    case kNalAddTcp: {
      Lock lock(c);
      if (c->tcp_count >= kNalTcpCapacity) break;
      c->tcp[c->tcp_count++] = m.tcp;
      AddToReadSet(c, m.tcp.socket);
      break;
    }
    case kNalRemoveTcp: {
      const int i = FindTcp(c, m.socket);
      if (i >= 0) RemoveTcpAt(c, i, true);
      break;
    }
    case kNalSelect: {
      Lock lock(c);
      AddToReadSet(c, m.socket);
      break;
    }
    case kNalUnselect: {
      Lock lock(c);
      DropFromReadSet(c, m.socket);
      break;
    }
    case kNalStop: {
      Lock lock(c);
      // Once control is invalid, later posts fail instead of being queued with no reader.
      closesocket(c->control);
      c->control = INVALID_SOCKET;
      return false;
    }
    default:
      break;
  }
  return true;
}

// Receives one datagram of UDP entry i into a buffer of its provider.
void ReceiveUdp(NAL_Context* c, int i) {
  NAL_UdpEntry& e = c->udp[i];
  NAL_Provider* provider = e.provider;
  uint8_t* buffer = nullptr;
  uint32_t length = e.max_length;
  if (provider->get(provider, &buffer, &length) != 0 || buffer == nullptr) {
    MFW_TRACE("vGetBuffer failed for UDP socket %d, len = %d\n", e.socket, static_cast<int>(e.max_length));
    provider->refuse(provider, e.socket, e.context);
    // The entry stays but is not polled until NAL_Select puts it back. If refuse itself calls
    // NAL_Select, the message is applied after this drop and is not lost.
    Lock lock(c);
    DropFromReadSet(c, e.socket);
    return;
  }
  const uint32_t now = OSAL_Milliseconds();
  std::memcpy(buffer + 4, &now, sizeof now);
  const uint32_t room = e.max_length - e.head_room;
  sockaddr_in from{};
  socklen_t from_size = sizeof from;
  // MSG_TRUNC makes recvfrom return the datagram's full length: with max_length 1500 and head room
  // 100 the room is 1400, so a 1450-byte datagram returns 1450 and its buffer is given back below
  // instead of being passed on cut.
  const ssize_t n = ::recvfrom(e.socket, buffer + e.head_room, room, MSG_TRUNC,
                               reinterpret_cast<sockaddr*>(&from), &from_size);
  if (e.head_room >= kNalSourceEnd) {
    const uint32_t address = ntohl(from.sin_addr.s_addr);
    const uint16_t port = ntohs(from.sin_port);
    std::memcpy(buffer + kNalSourceAddress, &address, sizeof address);
    std::memcpy(buffer + kNalSourcePort, &port, sizeof port);
  }
  if (n == 0) {
    provider->give_back(provider, buffer);
    // Copied out first: e refers into the table, and RemoveUdpAt shifts another entry into its
    // place.
    const SOCKET s = e.socket;
    void* context = e.context;
    NAL_Callback callback = e.callback;
    RemoveUdpAt(c, i, true);
    if (callback) callback(s, context, nullptr, 0);
    return;
  }
  if (n < 0 || static_cast<size_t>(n) > room) {  // an error, or a datagram larger than the room
    provider->give_back(provider, buffer);
    return;
  }
  CountArrival(c, static_cast<uint32_t>(n), now);
  length = static_cast<uint32_t>(n) + e.head_room;
  provider->commit(provider, buffer, &length);
  if (e.callback) e.callback(e.socket, e.context, buffer, length);
}

void ReceiveTcp(NAL_Context* c, int i) {
  NAL_TcpEntry& e = c->tcp[i];
  // State 1 is a listening socket. The accepted socket goes to the callback with the peer's
  // address as its data and is not entered in the table; the owner registers it with NAL_AddTcp to
  // receive from it.
  if (e.state == 1) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const SOCKET accepted = ::accept(e.socket, reinterpret_cast<sockaddr*>(&peer), &len);
    if (accepted < 0) return;
    e.peer = peer;
    if (e.callback) e.callback(accepted, e.context, reinterpret_cast<uint8_t*>(&e.peer), sizeof e.peer);
    return;
  }
  NAL_Provider* provider = e.provider;
  uint8_t* buffer = nullptr;
  uint32_t length = 1500;
  if (provider->get(provider, &buffer, &length) != 0 || buffer == nullptr) {
    provider->refuse(provider, e.socket, e.context);
    Lock lock(c);
    DropFromReadSet(c, e.socket);
    return;
  }
  const uint32_t now = OSAL_Milliseconds();
  std::memcpy(buffer + 4, &now, sizeof now);
  // Buffers have a fixed 1500 bytes here; what does not fit stays in the stream for the next
  // round.
  const ssize_t n = ::recv(e.socket, buffer + kNalMinHeadRoom, 1500 - kNalMinHeadRoom, 0);
  // Unlike UDP, an error ends the entry just as an orderly close does, and the callback learns of
  // either by a null buffer with length 0.
  if (n <= 0) {
    provider->give_back(provider, buffer);
    const SOCKET s = e.socket;
    void* context = e.context;
    NAL_Callback callback = e.callback;
    RemoveTcpAt(c, i, true);
    if (callback) callback(s, context, nullptr, 0);
    return;
  }
  CountArrival(c, static_cast<uint32_t>(n), now);
  length = static_cast<uint32_t>(n) + kNalMinHeadRoom;
  provider->commit(provider, buffer, &length);
  if (e.callback) e.callback(e.socket, e.context, buffer, length);
}

DWORD sNalWorkerThread(void* argument) {
  auto* c = static_cast<NAL_Context*>(argument);
  for (;;) {
    // The worker is the read set's only writer, so it reads it without the mutex.
    WSAFdSet set = c->read_set;
    // Select overwrites its argument with the ready sockets, so each try starts from a fresh copy.
    while (WinsockSelect(&set, -1) == SOCKET_ERROR) {
      Recover(c);
      set = c->read_set;
    }
    // Control messages go first, and the round is then abandoned: the tables may have changed, and
    // sockets still ready are reported again by the next select.
    if (InSet(set, c->control)) {
      ControlMessage m{};
      const ssize_t n = ::recv(c->control, &m, sizeof m, 0);
      if (n == static_cast<ssize_t>(sizeof m) && !Apply(c, m)) return 0;
      continue;
    }
    uint32_t remaining = set.fd_count;
    for (int i = 0; i < c->udp_count && remaining > 0; ++i) {
      if (!InSet(set, c->udp[i].socket)) continue;
      --remaining;
      const int before = c->udp_count;
      ReceiveUdp(c, i);
      // A removal moved the next entry into position i, so look there again.
      if (c->udp_count < before) --i;
    }
    for (int i = 0; i < c->tcp_count && remaining > 0; ++i) {
      if (!InSet(set, c->tcp[i].socket)) continue;
      --remaining;
      const int before = c->tcp_count;
      ReceiveTcp(c, i);
      if (c->tcp_count < before) --i;
    }
  }
}

int Post(NAL_Context* c, const ControlMessage& m) {
  if (c == nullptr || c->control == INVALID_SOCKET) return mfw::kFail;
  return ::send(c->control, &m, sizeof m, 0) == static_cast<ssize_t>(sizeof m) ? 0 : mfw::kFail;
}

}  // namespace

NAL_Context* NAL_Create() {
  WSADATA data{};
  WSAStartup(0x0202, &data);
  auto* c = new (std::nothrow) NAL_Context{};
  if (c == nullptr) {
    WSACleanup();
    return nullptr;
  }
  c->statistics.window_length = 5000;
  c->control = ::socket(AF_INET, SOCK_DGRAM, 0);
  // Port 0 lets the kernel choose; getsockname learns the choice, and connecting the socket to its
  // own address makes each send arrive at its own recv and filters out other senders.
  sockaddr_in a = Address(INADDR_LOOPBACK, 0);
  socklen_t len = sizeof a;
  bool ok = c->control >= 0 && ::bind(c->control, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(c->control, reinterpret_cast<sockaddr*>(&a), &len) == 0 &&
            ::connect(c->control, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (ok) {
    // Set up before the thread starts, because the worker reads the set and may need the mutex at
    // once.
    c->read_set.fd_array[0] = c->control;
    c->read_set.fd_count = 1;
    c->mutex = CreateMutex(nullptr, FALSE, u"NAL_MUTEX");
    ok = c->mutex != nullptr;
  }
  if (ok) {
    c->worker = CreateThread(nullptr, 0, sNalWorkerThread, c, 0, &c->worker_id);
    ok = c->worker != nullptr;
  }
  if (!ok) {
    if (c->control >= 0) closesocket(c->control);
    if (c->mutex) CloseHandle(c->mutex);
    delete c;
    WSACleanup();
    return nullptr;
  }
  g_layer.store(c);
  return c;
}

int NAL_Destroy(NAL_Context* c) {
  if (c == nullptr) return mfw::kBadArg;
  // On the worker thread the wait below would never finish.
  if (GetCurrentThreadId() == c->worker_id) return mfw::kFail;
  ControlMessage stop{};
  stop.code = kNalStop;
  Post(c, stop);
  WaitForSingleObject(c->worker, INFINITE);
  CloseHandle(c->worker);
  CloseHandle(c->mutex);
  // The worker has ended, so the tables are read without the lock. Sockets are closed directly,
  // with no provider close or callback.
  for (int i = 0; i < c->tcp_count; ++i) closesocket(c->tcp[i].socket);
  for (int i = 0; i < c->udp_count; ++i) closesocket(c->udp[i].socket);
  for (int i = 0; i < c->reserved_count; ++i) closesocket(c->reserved[i].socket);
  NAL_Context* expected = c;
  g_layer.compare_exchange_strong(expected, nullptr);
  delete c;
  WSACleanup();
  return 0;
}

int NAL_GetContext(NAL_Context** out) {
  if (out == nullptr) return mfw::kFail;
  *out = g_layer.load();
  return *out ? 0 : mfw::kFail;
}

int NAL_OpenUdpSocket(SOCKET* out, uint16_t port, uint32_t address) {
  if (out == nullptr) return mfw::kBadArg;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) return mfw::kFail;
  int size = 0;
  socklen_t len = sizeof size;
  // Asks for 25 times the default: a reported 212992 is halved to 106496 and becomes 2662400. The
  // kernel may grant less, and a refusal is ignored.
  if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, &len) == 0) {
    size = size / 2 * 25;  // the kernel reports twice the size it was given
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  const sockaddr_in a = Address(address, port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    closesocket(s);
    return mfw::kFail;
  }
  *out = s;
  return 0;
}

// Looks for an even port p with p + 1 free too, from *low (7000 when 0) up to *high (65535 when
// 0). With 7001 and 7005 it tries 7002/7003, then 7004/7005, then fails. Both sockets stay bound
// in the reserved table, which holds the ports until they are taken or closed.
int NAL_ReservePortPair(NAL_Context* c, uint16_t* low, uint16_t* high, uint32_t address) {
  if (c == nullptr || low == nullptr || high == nullptr) return mfw::kBadArg;
  uint32_t p = *low;
  const uint32_t limit = *low == 0 && *high == 0 ? 65535 : (*high == 0 ? 65535 : *high);
  if (p == 0) p = 7000;
  if (p % 2) ++p;
  for (; p + 1 <= limit; p += 2) {
    SOCKET a = INVALID_SOCKET, b = INVALID_SOCKET;
    if (NAL_OpenUdpSocket(&a, static_cast<uint16_t>(p), address) != 0) continue;
    if (NAL_OpenUdpSocket(&b, static_cast<uint16_t>(p + 1), address) != 0) {
      closesocket(a);
      continue;
    }
    Lock lock(c);
    if (c->reserved_count + 2 > kNalReservedCapacity) {
      closesocket(a);
      closesocket(b);
      return mfw::kFail;
    }
    c->reserved[c->reserved_count++] = {a, static_cast<uint16_t>(p)};
    c->reserved[c->reserved_count++] = {b, static_cast<uint16_t>(p + 1)};
    *low = static_cast<uint16_t>(p);
    *high = static_cast<uint16_t>(p + 1);
    return 0;
  }
  return mfw::kFail;
}

SOCKET NAL_FindReserved(NAL_Context* c, uint16_t port) {
  if (c == nullptr) return INVALID_SOCKET;
  Lock lock(c);
  for (int i = 0; i < c->reserved_count; ++i) {
    if (c->reserved[i].port == port) return c->reserved[i].socket;
  }
  return INVALID_SOCKET;
}

// The socket leaves the table and belongs to the caller, unlike with NAL_FindReserved, where the
// table keeps it.
SOCKET NAL_TakeReserved(NAL_Context* c, uint16_t port) {
  if (c == nullptr) return INVALID_SOCKET;
  Lock lock(c);
  for (int i = 0; i < c->reserved_count; ++i) {
    if (c->reserved[i].port == port) {
      const SOCKET s = c->reserved[i].socket;
      c->reserved[i] = c->reserved[--c->reserved_count];
      return s;
    }
  }
  return INVALID_SOCKET;
}

int NAL_CloseReserved(NAL_Context* c, uint16_t port) {
  const SOCKET s = NAL_TakeReserved(c, port);
  if (s == INVALID_SOCKET) return mfw::kFail;
  closesocket(s);
  return 0;
}

int NAL_AddUdp(NAL_Context* c, uint32_t address, uint16_t port, void* owner_context,
               uint32_t max_length, uint16_t flags, uint16_t head_room, SOCKET* out,
               NAL_Provider* provider, NAL_Callback callback) {
  if (c == nullptr || out == nullptr || provider == nullptr) return mfw::kFail;
  if (head_room < kNalMinHeadRoom || head_room >= max_length) return mfw::kFail;
  {
    Lock lock(c);
    if (c->udp_count >= kNalUdpCapacity) return mfw::kFail;
  }
  // A reserved port is already bound by this layer, so its socket is reused; address then plays no
  // part.
  SOCKET s = NAL_TakeReserved(c, port);
  if (s == INVALID_SOCKET && NAL_OpenUdpSocket(&s, port, address) != 0) return mfw::kFail;
  ControlMessage m{};
  m.code = kNalAddUdp;
  m.socket = s;
  m.udp = {s, 2, flags, owner_context, provider, c, max_length, head_room, callback};
  if (Post(c, m) != 0) {
    closesocket(s);
    return mfw::kFail;
  }
  *out = s;
  return 0;
}

// The callback runs on the worker once the entry is gone, and not at all for an unknown socket.
// Provider and context must stay valid until then.
int NAL_RemoveUdp(NAL_Context* c, SOCKET socket, NAL_Callback callback) {
  ControlMessage m{};
  m.code = kNalRemoveUdp;
  m.socket = socket;
  m.callback = callback;
  return Post(c, m);
}

int NAL_AddTcp(NAL_Context* c, SOCKET socket, uint32_t state, void* owner_context,
               NAL_Provider* provider, NAL_Callback callback) {
  // A data socket needs a provider for its buffers; a listening one (state 1) asks for none.
  if (state > 1 || (state == 0 && provider == nullptr)) return mfw::kFail;
  ControlMessage m{};
  m.code = kNalAddTcp;
  m.socket = socket;
  m.tcp = {socket, state, kNalSelected, owner_context, provider, callback, {}};
  return Post(c, m);
}

int NAL_RemoveTcp(NAL_Context* c, SOCKET socket) {
  ControlMessage m{};
  m.code = kNalRemoveTcp;
  m.socket = socket;
  return Post(c, m);
}

int NAL_Select(NAL_Context* c, SOCKET socket) {
  // A descriptor that is no socket would make select fail until Recover removes it.
  if (!IsSocket(socket)) return mfw::kFail;
  ControlMessage m{};
  m.code = kNalSelect;
  m.socket = socket;
  return Post(c, m);
}

int NAL_Unselect(NAL_Context* c, SOCKET socket) {
  ControlMessage m{};
  m.code = kNalUnselect;
  m.socket = socket;
  return Post(c, m);
}

// Sends straight from the calling thread, past the worker. Address and port are in host byte
// order; returns the bytes sent.
int NAL_SendTo(SOCKET socket, uint32_t address, uint16_t port, const void* data, uint32_t length) {
  if (data == nullptr && length > 0) return mfw::kFail;
  const sockaddr_in a = Address(address, port);
  const ssize_t n = ::sendto(socket, data, length, 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  return n < 0 ? mfw::kFail : static_cast<int>(n);
}

int NAL_ResolveHost(const char* text, uint32_t* address) {
  if (text == nullptr || address == nullptr) return mfw::kFail;
  if (std::isalpha(static_cast<unsigned char>(text[0]))) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (::getaddrinfo(text, nullptr, &hints, &result) != 0 || result == nullptr) return mfw::kFail;
    *address = ntohl(reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(result);
    return 0;
  }
  in_addr a{};
  if (::inet_pton(AF_INET, text, &a) != 1) return mfw::kFail;
  *address = ntohl(a.s_addr);
  return 0;
}

int NAL_Now(uint32_t* out) {
  if (out == nullptr) return mfw::kFail;
  *out = OSAL_Milliseconds();
  return 0;
}

int NAL_MaxDatagram(uint32_t* out) {
  if (out) *out = 2048;
  return mfw::kFail;
}

int NAL_IsSocketError() { return WSAGetLastError() == WSAENOTSOCK ? 0 : 1; }

int NAL_ReadSetCount(NAL_Context* c) {
  Lock lock(c);
  // Counts the control socket too, so a fresh layer gives 1.
  return static_cast<int>(c->read_set.fd_count);
}

bool NAL_IsSelected(NAL_Context* c, SOCKET socket) {
  Lock lock(c);
  return InSet(c->read_set, socket);
}

// Lags behind NAL_AddUdp and NAL_RemoveUdp until the worker has applied their messages.
int NAL_UdpEntryCount(NAL_Context* c) {
  Lock lock(c);
  return c->udp_count;
}
