/*
 * Turns socket activity into engine messages and gives the engine its open, connect, send and
 * close calls. ovx_es_wait_for_events polls read_set, pending_set and a wake-up eventfd, then
 * handles at most one ready socket per call and places its message in the caller's node. A
 * connection has a table entry in the context and, while it is watched, a member in one of the two
 * sets, so code that opens or closes one has to update both. Socket descriptors travel as 16-bit
 * values with 0 meaning none, which is why new and accepted sockets pass through usable_fd.
 */
#include "ims/engine/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "ims/engine/http.h"
#include "ims/runtime/log.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/socket_owner.h"

namespace {

// Reassembly of one HTTP connection's response; one per HTTP slot so that the fragments of two
// connections never meet.
struct http_reassembly {
  // Bytes received so far that do not yet form a complete response. Emptied when the response is
  // handed over, when its copy cannot be allocated and when the slot is freed.
  std::string text;
  ovx_u32 fragments = 0;
};
// Shares its index with ctx->http_conns. An entry must be cleared whenever its slot changes hands,
// or the next connection would begin with the old one's bytes.
http_reassembly g_http[OVX_MAX_HTTP_CONNS];

// Moves a descriptor off 0 (0 marks a free table entry) and refuses one that 16 bits cannot hold.
int usable_fd(int fd) {
  if (fd == 0) {
    // The minimum of 1 makes the kernel pick a number other than 0. Both numbers refer to the same
    // socket, so closing 0 afterwards does not end the connection.
    const int moved = fcntl(0, F_DUPFD_CLOEXEC, 1);
    ::close(0);
    // Keep descriptor 0 taken so that no later socket lands on it.
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // The open normally lands on 0, the lowest free number. A higher result means that 0 was taken
    // in between, so this extra descriptor is not needed.
    if (null_fd > 0) ::close(null_fd);
    fd = moved;
  }
  // A failed call's -1 passes through unchanged, so callers can wrap socket() or accept4()
  // directly and test once. The highest number accepted is 65534; 65535 is closed and reported as
  // -1.
  if (fd > 0xFFFE) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads the present flags first, because F_SETFL replaces the whole set and would otherwise drop
// the others.
bool set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Accepts dotted IPv4 text and no host names. On failure the family and port are already filled
// in, so out must not be used unless the result is true.
bool make_addr(const char* text, ovx_u16 port, sockaddr_in* out) {
  std::memset(out, 0, sizeof(*out));
  out->sin_family = AF_INET;
  out->sin_port = htons(port);
  if (text == nullptr) return false;
  return inet_pton(AF_INET, text, &out->sin_addr) == 1;
}

// Either output may be null. When out is given it needs room for OVX_ADDR_TEXT_LEN bytes; the port
// is returned in host byte order.
void addr_text(const sockaddr_in& addr, char* out, ovx_u16* port) {
  if (out != nullptr) {
    if (inet_ntop(AF_INET, &addr.sin_addr, out, OVX_ADDR_TEXT_LEN) == nullptr) out[0] = '\0';
  }
  if (port != nullptr) *port = ntohs(addr.sin_port);
}

// The eventfd is created by the first call and shared by the whole process from then on. If
// creation failed, -1 is kept, so callers test the value before using it.
int wake_fd() {
  static const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd;
}

// Builds a T inside a pool block and fills the header fields that the network messages have in
// common. Returns null when the pool has no block.
template <typename T>
T* new_msg(ovx_port_context_st* ctx, ovx_u16 api_id, ovx_u8 source, ovx_u16 api_length) {
  void* block = ovx_port_memget(ctx, sizeof(T), OVX_POOL_TYPE_GENERAL, nullptr);
  if (block == nullptr) return nullptr;
  // Value initialisation gives the fields not set below a defined start. free_block takes a void
  // pointer and runs no destructor, so T must not hold members that need one.
  T* msg = new (block) T{};
  msg->hdr.api_id = api_id;
  msg->hdr.version = 1;
  msg->hdr.source_id = source;
  msg->hdr.destination_id = OVX_MODULE_OVX;
  msg->hdr.call_id = 0xFFFF;
  msg->hdr.api_length = api_length;
  return msg;
}

// Drops the error code, since its callers have no other way to continue.
void free_block(ovx_port_context_st* ctx, void* block) {
  ovx_u16 ecode = 0;
  (void)ovx_port_memfree(ctx, block, OVX_POOL_TYPE_GENERAL, &ecode);
}

ovx_nw_msg_st* new_sip_msg(ovx_port_context_st* ctx, ovx_u16 api_id) {
  return new_msg<ovx_nw_msg_st>(ctx, api_id, OVX_MODULE_SIP_NW, OVX_NW_API_LENGTH);
}

// Ready state of the descriptors of one wait.
struct ready_set {
  std::vector<pollfd> fds;
  // Linear search; the pointer refers into fds and is valid only until the vector changes. Null
  // means the descriptor was not part of this wait.
  const pollfd* find(ovx_u32 fd) const {
    for (const pollfd& p : fds) {
      if (static_cast<ovx_u32>(p.fd) == fd) return &p;
    }
    return nullptr;
  }
  // Poll reports POLLHUP and POLLERR even when they were not asked for. The test on events keeps a
  // pending connect, polled for POLLOUT alone, from being taken as readable.
  bool readable(ovx_u32 fd) const {
    const pollfd* p = find(fd);
    return p != nullptr && (p->events & POLLIN) != 0 && (p->revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  // A hang-up or error also counts, because it ends a pending connect just as success does; the
  // caller then finds out which of the two happened.
  bool writable(ovx_u32 fd) const {
    const pollfd* p = find(fd);
    return p != nullptr && (p->events & POLLOUT) != 0 && (p->revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
  }
  // Narrower than writable: what is true here is true there as well. It lets the wait pick out
  // connects that have failed before it looks at the rest.
  bool failed(ovx_u32 fd) const {
    const pollfd* p = find(fd);
    return p != nullptr && (p->events & POLLOUT) != 0 && (p->revents & POLLERR) != 0;
  }
};

// A descriptor found in two sets gets one entry with both events joined, for example POLLIN |
// POLLOUT, so find meets all its results in one place.
void add_poll(std::vector<pollfd>& fds, int fd, short events) {
  for (pollfd& p : fds) {
    if (p.fd == fd) {
      p.events = static_cast<short>(p.events | events);
      return;
    }
  }
  fds.push_back({fd, events, 0});
}

// Two values mean free: the explicit marker, and the 0 of an entry that was merely zeroed.
bool http_slot_free(ovx_u32 value) { return value == OVX_HTTP_SLOT_FREE || value == 0; }

// Serves two searches. A real descriptor finds its own slot; a free value finds the first free
// slot, whichever of the two free values is stored there. With entries {7, 0}, searching for
// OVX_HTTP_SLOT_FREE gives 1. The result is -1 when nothing matches.
int http_slot_of(const ovx_port_context_st* ctx, ovx_u32 fd) {
  for (int i = 0; i < OVX_MAX_HTTP_CONNS; ++i) {
    if (http_slot_free(fd) ? http_slot_free(ctx->http_conns[i]) : ctx->http_conns[i] == fd) return i;
  }
  return -1;
}

// Clears the table entry and the gathered text together. It neither closes the descriptor nor
// takes it out of the sets; callers do that.
void free_http_slot(ovx_port_context_st* ctx, int slot) {
  ctx->http_conns[slot] = OVX_HTTP_SLOT_FREE;
  g_http[slot] = http_reassembly{};
}

// Enters a connected socket and starts watching it for input. On false the table is full and
// nothing has changed, so the descriptor is still the caller's to close.
bool add_tcp_conn(ovx_port_context_st* ctx, ovx_u16 fd, ovx_u16 secure) {
  for (ovx_tcp_conn_st& c : ctx->tcp_conns) {
    if (c.fd == 0) {
      c = {fd, secure};
      ++ctx->tcp_conn_count;
      ovx_port_fd_add(&ctx->read_set, fd);
      return true;
    }
  }
  return false;
}

// One receive buffer serves all SIP TCP connections and is allocated on first need. After a failed
// allocation the pointer stays null, and the next call tries again.
bool ensure_tcp_buffer(ovx_port_context_st* ctx) {
  if (ctx->tcp_rcv_buffer == nullptr) {
    ctx->tcp_rcv_buffer = static_cast<std::byte*>(
        ovx_port_memget(ctx, OVX_NW_RCV_BUFFER_SIZE, OVX_POOL_TYPE_GENERAL, nullptr));
  }
  return ctx->tcp_rcv_buffer != nullptr;
}

// Overwrites the node instead of appending to a list, so a wait can deliver one message only. From
// here on the reader of the node owns the message.
void place(ovx_msg_node_st* head, ovx_api_header_st* msg) {
  head->msg = msg;
  head->next = nullptr;
}

// Wraps one UDP datagram in a message with its own copy of the bytes. The copy is needed because
// data points into the buffer that the wait frees when it returns.
ovx_return_t sipal_process_incoming_msg(ovx_port_context_st* ctx, const ovx_rcv_record_st& rec,
                                        const char* data, ovx_msg_node_st* head) {
  ovx_port_print_log("Entering function ovx_sipal_process_incoming_msg\n");
  ovx_return_t ret = OVX_FAILURE;
  ovx_nw_msg_st* msg = new_sip_msg(ctx, OVX_NW_API_MSG_FROM_PEER_ID);
  // One byte more than the datagram for the closing zero: 300 bytes of data take a block of 301.
  auto* copy = static_cast<char*>(
      ovx_port_memget(ctx, static_cast<std::size_t>(rec.data_length) + 1, OVX_POOL_TYPE_GENERAL, nullptr));
  if (msg != nullptr && copy != nullptr) {
    std::memcpy(copy, data, rec.data_length);
    copy[rec.data_length] = '\0';
    msg->info.transport = OVX_TRANSPORT_UDP;
    msg->info.data_length = rec.data_length;
    msg->info.remote_port = rec.remote_port;
    std::memcpy(msg->info.remote_addr, rec.remote_addr, OVX_ADDR_TEXT_LEN);
    msg->info.fd = rec.fd;
    msg->info.data = copy;
    place(head, &msg->hdr);
    ret = OVX_SUCCESS;
  } else {
    // One of the two allocations may have succeeded, so both pointers are given back, null or not.
    free_block(ctx, msg);
    free_block(ctx, copy);
  }
  ovx_port_print_log("Exiting function ovx_sipal_process_incoming_msgwith ret_val %d\n", ret);
  return ret;
}

bool is_loopback(const sockaddr_in& from) {
  return (ntohl(from.sin_addr.s_addr) >> 24) == 127;
}

// Case 2: one datagram on the application-interface socket, decoded into an API message.
ovx_return_t app_message(ovx_port_context_st* ctx, char* buffer, ovx_msg_node_st* head) {
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  // Reading comes before the sender checks so that a refused datagram leaves the queue. Left
  // there, it would make the next wait return at once.
  const ssize_t n = recvfrom(ctx->app_fd, buffer, OVX_NW_RCV_BUFFER_SIZE, 0,
                             reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) {
    ovx_port_print_log("Problem in reading data from Application interface\n");
    return OVX_FAILURE;
  }
  if (len < sizeof(from) || from.sin_family != AF_INET || !is_loopback(from)) {
    ovx_port_print_log("[ES]: API message from a host other than this one dropped\n");
    return OVX_FAILURE;
  }
  // Every process of the host reaches the loopback address: only the device's own user (the
  // engine's) may drive the engine. The sending socket's owner is looked up by its address.
  const uid_t user = geteuid();
  const std::vector<uid_t> owners = platform::UdpSocketOwners(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
  if (!platform::AllOwnedBy(owners, user)) {
    // Logs the 1st, 101st, 201st refusal and so on, so a persistent sender cannot flood the log.
    // The counter is raised within the test, so the number printed below already includes this
    // refusal.
    if (ctx->app_senders_refused++ % 100 == 0) {
      ovx_port_print_log("[ES]: API message from port %u of user %ld refused: only user %u may send (%u refused)\n",
                         static_cast<unsigned>(ntohs(from.sin_port)),
                         owners.empty() ? -1L : static_cast<long>(owners.front()), static_cast<unsigned>(user),
                         static_cast<unsigned>(ctx->app_senders_refused));
    }
    return OVX_FAILURE;
  }
  ovx_port_print_log("[ES_TRACE]:MSG received successfuly from App: %d bytes", static_cast<int>(n));
  std::unique_ptr<ovx_api_msg_st> msg;
  uint16_t error = 0;
  // This decoder reports success as 1, not as an ovx_return_t value.
  if (ovx_clib_decode_api_msg(msg, reinterpret_cast<const uint8_t*>(buffer),
                              static_cast<uint32_t>(n), error) != 1) {
    ovx_port_print_log("OVX clib:Message decoding failure for OVX\n");
    return OVX_FAILURE;
  }
  // Ownership leaves the unique_ptr as a bare header pointer. ovx_es_release_msg later rebuilds
  // the unique_ptr from that pointer.
  place(head, &msg.release()->header);
  return OVX_SUCCESS;
}

// Tables and sets are cleaned before the close, because once closed the number can be given to a
// new socket. The descriptor is removed from both sets since it may be in either; removing an
// absent one does nothing.
void close_http(ovx_port_context_st* ctx, int slot, ovx_u32 fd) {
  ovx_port_fd_remove(&ctx->read_set, fd);
  ovx_port_fd_remove(&ctx->pending_set, fd);
  free_http_slot(ctx, slot);
  ovx_port_print_log("[ES]:ClosingSocketDescriptor...\n");
  ovx_port_close_fd(static_cast<ovx_u16>(fd));
}

// Case 3: an event on an HTTP connection.
ovx_return_t http_event(ovx_port_context_st* ctx, int slot, bool writable, ovx_msg_node_st* head) {
  // Kept in a local because the slot may be freed below while the message still has to name the
  // descriptor.
  const ovx_u32 fd = ctx->http_conns[slot];
  ovx_port_print_log("[ES]: Event Received Indication on TLS conn\n");
  // Allocated before the socket is touched: if it fails, the event is not consumed and the next
  // wait reports it again. The id of 0 is replaced on each path that places the message.
  ovx_http_nw_msg_st* msg =
      new_msg<ovx_http_nw_msg_st>(ctx, 0, OVX_MODULE_HTTP_NW, OVX_HTTP_NW_API_LENGTH);
  if (msg == nullptr) return OVX_FAILURE;
  msg->info.fd = fd;
  // The connect attempt has ended. The descriptor leaves pending_set in both outcomes and joins
  // read_set only if a peer is really there.
  if (writable) {
    ovx_port_fd_remove(&ctx->pending_set, fd);
    if (ovx_port_is_connected(static_cast<ovx_u16>(fd)) == OVX_SUCCESS) {
      msg->hdr.api_id = OVX_NW_API_CONNECT_SUCCESS;
      ovx_port_print_log("[ES]:ConnectSuccessInd\n");
      ovx_port_fd_add(&ctx->read_set, fd);
    } else {
      msg->hdr.api_id = OVX_NW_API_CONNECT_FAILURE;
      ovx_port_print_log("[ES]:ConnectFailureInd\n");
      // The descriptor is closed here, so in the failure message its number serves only to
      // identify the connection.
      free_http_slot(ctx, slot);
      ovx_port_close_fd(static_cast<ovx_u16>(fd));
    }
    place(head, &msg->hdr);
    return OVX_SUCCESS;
  }
  auto* read_buffer = static_cast<char*>(
      ovx_port_memget(ctx, OVX_HTTP_READ_SIZE, OVX_POOL_TYPE_GENERAL, nullptr));
  if (read_buffer == nullptr) {
    ovx_port_print_log("[ES]: Memory Allocation failure for MPH Buffering\n");
    free_block(ctx, msg);
    return OVX_FAILURE;
  }
  const ssize_t n = recv(static_cast<int>(fd), read_buffer, OVX_HTTP_READ_SIZE, 0);
  // Saved at once, because the calls that follow may change errno.
  const int err = errno;
  if (n <= 0) {
    free_block(ctx, read_buffer);
    // The socket was reported ready but had nothing to read. The connection and the text gathered
    // so far stay as they are.
    if (n < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
      free_block(ctx, msg);
      return OVX_FAILURE;
    }
    ovx_return_t ret = OVX_SUCCESS;
    if (n == 0) {
      ovx_port_print_log("Connection from Remote closed\n");
      msg->hdr.api_id = OVX_NW_API_CLOSE_CONN_IND;
    } else if (err == ECONNRESET) {
      ovx_port_print_log("[ES]:ConnectionAbortedByPeer\n");
      msg->hdr.api_id = OVX_NW_API_CLOSE_CONN_IND;
    } else {
      ovx_port_print_log("[ES]:UnknownConnectionError!!\n");
      // Errors other than a reset end the connection without a message; the caller sees
      // OVX_FAILURE alone.
      free_block(ctx, msg);
      msg = nullptr;
      ret = OVX_FAILURE;
    }
    close_http(ctx, slot, fd);
    if (msg != nullptr) place(head, &msg->hdr);
    return ret;
  }
  http_reassembly& state = g_http[slot];
  // Checked before appending, so the stored text never grows past the limit.
  if (state.text.size() + static_cast<std::size_t>(n) > OVX_HTTP_MAX_MESSAGE) {
    // A response larger than any block the handler could receive: refuse it and end the
    // connection, so that the handler learns of it instead of waiting.
    ovx_port_print_log("[ES]: HTTP message exceeds %d bytes, connection closed\n",
                       static_cast<int>(OVX_HTTP_MAX_MESSAGE));
    free_block(ctx, read_buffer);
    // The message allocated at the start is reused for the close notice, so reporting it needs no
    // further memory.
    close_http(ctx, slot, fd);
    msg->hdr.api_id = OVX_NW_API_CLOSE_CONN_IND;
    place(head, &msg->hdr);
    return OVX_SUCCESS;
  }
  state.text.append(read_buffer, static_cast<std::size_t>(n));
  free_block(ctx, read_buffer);
  ovx_port_print_log("[ES_TRACE]:MSG received successfuly from App: %d bytes",
                     static_cast<int>(state.text.size()));
  // Bytes after a zero byte would be invisible to the text functions; such a response is cut
  // there and never completes, so the size limit ends it.
  ovx_u16 ecode = 0;
  // With 10 bytes stored and a zero at index 4, strlen gives 4 and the text counts as incomplete.
  // The completeness check runs over the whole text after each receive, not just over the new
  // fragment.
  if (std::strlen(state.text.c_str()) != state.text.size() ||
      ovx_port_check_http_msg(ctx, state.text.c_str(), &ecode) != OVX_SUCCESS) {
    ovx_port_print_log("[ES]: Invalid/Incomplete HTTP message\n");
    ++state.fragments;
    free_block(ctx, msg);
    // Success without a message: the text waits in the slot for the next receive, and the caller
    // finds its node untouched.
    return OVX_SUCCESS;
  }
  auto* copy = static_cast<char*>(
      ovx_port_memget(ctx, state.text.size() + 1, OVX_POOL_TYPE_GENERAL, nullptr));
  // The gathered text is dropped but the connection stays open, so later bytes begin a new
  // message.
  if (copy == nullptr) {
    ovx_port_print_log("[ES]: Complete HTTP message BUT memory Allocation failed\n");
    state = http_reassembly{};
    free_block(ctx, msg);
    return OVX_SUCCESS;
  }
  // The extra byte copies the string's closing zero, so readers may treat the data as text.
  std::memcpy(copy, state.text.c_str(), state.text.size() + 1);
  msg->hdr.api_id = OVX_NW_API_MSG_FROM_PEER_ID;
  msg->info.data = copy;
  // The cast to 16 bits keeps the length intact only while OVX_HTTP_MAX_MESSAGE is at most 65535.
  msg->info.data_length = static_cast<ovx_u16>(state.text.size());
  ovx_port_print_log("[ES]: Complete HTTP message...calling mph_process_msg()\n");
  // The handler now has its own copy of all the text, so the next response on this connection
  // starts from empty.
  state = http_reassembly{};
  place(head, &msg->hdr);
  return OVX_SUCCESS;
}

// Case 1, TCP server: accept a connection, or refuse it when the table is full.
ovx_return_t accept_conn(ovx_port_context_st* ctx, ovx_u16 server_fd, ovx_msg_node_st* head) {
  ovx_port_print_log("IncomingTCPConnection\n");
  // Pending connects count too, since each may still need an entry in tcp_conns. Counting only
  // finished ones could leave a completed connect without a place.
  if (ctx->tcp_conn_count + ctx->pending_conn_count >= OVX_MAX_TCP_CONNS) {
    // Leaving the connection in the backlog would keep the server readable and the loop
    // spinning on it; it is accepted and closed at once instead.
    ovx_port_print_log("NumOfConnections Maxed!!\n");
    ovx_u16 fd = 0;
    if (ovx_port_accept(server_fd, &fd, nullptr, nullptr) == OVX_SUCCESS) ovx_port_close_fd(fd);
    return OVX_FAILURE;
  }
  // Allocated before the accept, so that without memory the connection stays in the backlog and
  // can be taken by a later wait.
  ovx_nw_msg_st* msg = new_sip_msg(ctx, OVX_NW_API_OPEN_CONN_IND);
  if (msg == nullptr) return OVX_FAILURE;
  ovx_u16 fd = 0;
  if (ovx_port_accept(server_fd, &fd, msg->info.remote_addr, &msg->info.remote_port) != OVX_SUCCESS) {
    ovx_port_print_log("ES:Problem in accepting connection\n");
    free_block(ctx, msg);
    return OVX_FAILURE;
  }
  // The receive buffer must exist before the connection is watched, because the wait peeks into
  // it. If either step fails, nothing refers to the new socket yet and it can simply be closed.
  if (!ensure_tcp_buffer(ctx) || !add_tcp_conn(ctx, fd, 0)) {
    ovx_port_close_fd(fd);
    free_block(ctx, msg);
    return OVX_FAILURE;
  }
  msg->info.transport = OVX_TRANSPORT_TCP;
  msg->info.fd = fd;
  place(head, &msg->hdr);
  return OVX_SUCCESS;
}

// The set is updated first because it needs the value that the next line clears. The descriptor
// stays open: it either becomes a connection or is closed by someone else.
void remove_pending(ovx_port_context_st* ctx, int index) {
  ovx_port_fd_remove(&ctx->pending_set, ctx->pending_conns[index]);
  ctx->pending_conns[index] = 0;
  if (ctx->pending_conn_count > 0) --ctx->pending_conn_count;
}

// Opens a listening socket on the given address and records it in the first free slot. The slot
// number returned is what ovx_es_close_nw_servers takes to close it.
ovx_return_t open_server(ovx_port_context_st* ctx, ovx_u8 kind, ovx_u16 port, const char* address,
                         ovx_u16* out_slot, ovx_u16* ecode) {
  int slot = -1;
  for (int i = 0; i < OVX_MAX_SERVER_SLOTS && slot < 0; ++i) {
    if (ctx->server_slots[i].fd == 0) slot = i;
  }
  // Tested before the socket is opened, so a full table leaves nothing to undo; ecode is not set
  // in this case.
  if (slot < 0) return OVX_FAILURE;
  ovx_u16 fd = 0;
  if (ovx_port_open_server(port, kind, 1, address, &fd, ecode) != OVX_SUCCESS) return OVX_FAILURE;
  ctx->server_slots[slot] = {fd, kind};
  ++ctx->server_slot_count;
  ovx_port_fd_add(&ctx->read_set, fd);
  *out_slot = static_cast<ovx_u16>(slot);
  return OVX_SUCCESS;
}

}  // namespace

// Keeps the set free of duplicates. A full set ignores the new descriptor without telling the
// caller.
void ovx_port_fd_add(ovx_fd_set_st* set, ovx_u32 fd) {
  if (ovx_port_fd_contains(set, fd) || set->count >= OVX_FD_SET_SIZE) return;
  set->fds[set->count++] = fd;
}

// Moves the later entries down so that the used part has no gap and keeps its order: taking 7 from
// {4, 7, 9} leaves {4, 9, 0} with a count of 2.
void ovx_port_fd_remove(ovx_fd_set_st* set, ovx_u32 fd) {
  for (ovx_u32 i = 0; i < set->count; ++i) {
    if (set->fds[i] == fd) {
      for (ovx_u32 k = i + 1; k < set->count; ++k) set->fds[k - 1] = set->fds[k];
      set->fds[--set->count] = 0;
      return;
    }
  }
}

bool ovx_port_fd_contains(const ovx_fd_set_st* set, ovx_u32 fd) {
  for (ovx_u32 i = 0; i < set->count; ++i) {
    if (set->fds[i] == fd) return true;
  }
  return false;
}

// Works like select on top of poll: any set may be null, and on return each set holds only its
// ready descriptors. If polling itself fails, the sets are left as they were.
ovx_return_t ovx_port_select(ovx_fd_set_st* read, ovx_fd_set_st* write, ovx_fd_set_st* except,
                             ovx_u32 timeout_ms) {
  std::vector<pollfd> fds;
  if (read != nullptr) for (ovx_u32 i = 0; i < read->count; ++i) add_poll(fds, static_cast<int>(read->fds[i]), POLLIN);
  if (write != nullptr) for (ovx_u32 i = 0; i < write->count; ++i) add_poll(fds, static_cast<int>(write->fds[i]), POLLOUT);
  if (except != nullptr) for (ovx_u32 i = 0; i < except->count; ++i) add_poll(fds, static_cast<int>(except->fds[i]), POLLPRI);
  const int n = platform::PollFor(fds.data(), fds.size(), timeout_ms);
  if (n < 0) {
    ovx_port_print_log("Last Error is %d\n", errno);
    ovx_port_print_log("Failure in Select %d\n", n);
    return OVX_FAILURE;
  }
  // The results for one descriptor are joined in a single entry, so each set filters them by its
  // own mask. If 5 is in both read and write and only POLLOUT came, it stays in write and leaves
  // read.
  const auto keep = [&fds](ovx_fd_set_st* set, short mask) {
    if (set == nullptr) return;
    ovx_fd_set_st out;
    for (ovx_u32 i = 0; i < set->count; ++i) {
      for (const pollfd& p : fds) {
        if (static_cast<ovx_u32>(p.fd) == set->fds[i] && (p.revents & mask) != 0) ovx_port_fd_add(&out, set->fds[i]);
      }
    }
    *set = out;
  };
  keep(read, POLLIN | POLLHUP | POLLERR);
  keep(write, POLLOUT | POLLHUP | POLLERR);
  keep(except, POLLPRI | POLLERR);
  // A timeout is reported as OVX_FAILURE too, but by then the sets have been emptied.
  return n > 0 ? OVX_SUCCESS : OVX_FAILURE;
}

// Gives a non-blocking, close-on-exec socket whose number fits 16 bits and is not 0. out_fd is
// written on success only, and the caller then owns the socket.
ovx_return_t ovx_port_open_socket(ovx_u8 tcp, ovx_u16* out_fd, ovx_u16* ecode) {
  int fd = usable_fd(socket(AF_INET, (tcp != 0 ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
  if (fd < 0) {
    ovx_set_ecode(ecode, OVX_ERR_SOCKET);
    return OVX_FAILURE;
  }
  const int one = 1;
  // SO_REUSEADDR has to be set before bind. It lets a server take its port again while old
  // connections on it are still in TIME_WAIT.
  if (!set_nonblocking(fd) || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one)) != 0) {
    ::close(fd);
    ovx_set_ecode(ecode, OVX_ERR_SOCKET_SETUP);
    return OVX_FAILURE;
  }
  *out_fd = static_cast<ovx_u16>(fd);
  return OVX_SUCCESS;
}

// A bind_to_address of 1 listens on the given address alone; other values listen on all
// interfaces. When a later step fails the socket is closed again, so a failure leaves nothing
// open.
ovx_return_t ovx_port_open_server(ovx_u16 port, ovx_u8 kind, ovx_u8 bind_to_address,
                                  const char* address, ovx_u16* out_fd, ovx_u16* ecode) {
  sockaddr_in addr{};
  if (bind_to_address == 1) {
    if (!make_addr(address, port, &addr)) {
      ovx_set_ecode(ecode, OVX_ERR_BIND);
      return OVX_FAILURE;
    }
  } else {
    make_addr("0.0.0.0", port, &addr);
  }
  ovx_u16 fd = 0;
  if (ovx_port_open_socket(kind == OVX_SERVER_KIND_TCP ? 1 : 0, &fd, ecode) != OVX_SUCCESS) return OVX_FAILURE;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    ovx_set_ecode(ecode, OVX_ERR_BIND);
    return OVX_FAILURE;
  }
  if (kind == OVX_SERVER_KIND_TCP && listen(fd, 10) != 0) {
    ::close(fd);
    ovx_set_ecode(ecode, OVX_ERR_SOCKET_SETUP);
    return OVX_FAILURE;
  }
  *out_fd = fd;
  return OVX_SUCCESS;
}

// The whole datagram goes out in one call or the send fails. The sockets opened here are
// non-blocking, so a full send buffer is a failure and not a wait.
ovx_return_t ovx_port_udp_send(ovx_u16 fd, const void* data, std::size_t length, ovx_u16 port,
                               const char* address, ovx_u16* ecode) {
  sockaddr_in to{};
  ovx_port_print_log("UDP_SEND:Destination IP\t\t%s\n", address);
  ovx_port_print_log("Destination Port\t\t%d\n", port);
  ovx_port_print_log("Buffer Length\t\t\t%d\n", static_cast<int>(length));
  if (data == nullptr || !make_addr(address, port, &to) ||
      sendto(fd, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) !=
          static_cast<ssize_t>(length)) {
    ovx_set_ecode(ecode, OVX_ERR_UDP_SEND);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Repeats until all bytes are taken, since a stream socket may accept only part: of 5000 bytes the
// first send may take 3000, and the next asks for 2000 from offset 3000. After a failure some
// bytes may already have gone out.
ovx_return_t ovx_port_tcp_send(ovx_u16 fd, const void* data, std::size_t length, ovx_u16* ecode) {
  const auto* p = static_cast<const char*>(data);
  std::size_t sent = 0;
  while (p != nullptr && sent < length) {
    // MSG_NOSIGNAL turns a closed peer into an error result; without it the process would get
    // SIGPIPE, which ends it by default.
    const ssize_t n = send(fd, p + sent, length - sent, MSG_NOSIGNAL);
    // A full send buffer is given up to 1000 ms to drain, counted anew for each wait. If no room
    // appears, n is still -1 and the next test ends the loop.
    if (n < 0 && errno == EAGAIN) {
      pollfd w{fd, POLLOUT, 0};
      if (platform::PollFor(&w, 1, 1000) > 0) continue;
    }
    if (n < 1) break;
    sent += static_cast<std::size_t>(n);
  }
  if (p == nullptr || sent < length) {
    ovx_port_print_log("\n-----------DATA SENT ON TCP FAILED-----------\n");
    ovx_set_ecode(ecode, OVX_ERR_TCP_SEND);
    return OVX_FAILURE;
  }
  ovx_port_print_log("\n-----------DATA SENT ON TCP SUCCESS-----------\n");
  return OVX_SUCCESS;
}

// Reads from record->fd and fills in the sender and length. One byte of the buffer is kept for the
// closing zero. OVX_SUCCESS does not promise data: callers must look at data_length.
ovx_return_t ovx_port_udp_recv(ovx_rcv_record_st* record, char* buffer, std::size_t size,
                               ovx_u16* ecode) {
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  if (size < 1) return OVX_FAILURE;
  // MSG_TRUNC: the datagram's own length, so that one cut to fit the buffer is not taken whole.
  const ssize_t n = recvfrom(record->fd, buffer, size - 1, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
  if (n < 0) {
    ovx_set_ecode(ecode, OVX_ERR_UDP_RECV);
    return OVX_FAILURE;
  }
  addr_text(from, record->remote_addr, &record->remote_port);
  // With a buffer of 2048 bytes, 2047 pass and a datagram of 2048 is dropped. It has already left
  // the queue, so it is reported as success with length 0, just like an empty one.
  if (static_cast<std::size_t>(n) > size - 1) {
    ovx_port_print_log("[SIP LIMIT]: datagram of %ld bytes from %s:%u exceeds the limit of %lu bytes, dropped\n",
                       static_cast<long>(n), record->remote_addr, static_cast<unsigned>(record->remote_port),
                       static_cast<unsigned long>(size - 1));
    buffer[0] = '\0';
    record->data_length = 0;
    return OVX_SUCCESS;
  }
  buffer[n] = '\0';
  record->data_length = static_cast<ovx_u16>(n);
  ovx_port_print_log("UDP_RECV:Destination IP\t%s\n", record->remote_addr);
  ovx_port_print_log("Destination Port\t\t%d\n", record->remote_port);
  ovx_port_print_log("Buffer Length\t\t\t%d\n", static_cast<int>(n));
  return OVX_SUCCESS;
}

// Copies waiting bytes without removing them, so an incomplete message can be seen again later
// from its start. A length of 0 with OVX_SUCCESS means that the peer has closed its side.
ovx_return_t ovx_port_tcp_peek(ovx_rcv_record_st* record, char* buffer, std::size_t size, ovx_u16*) {
  if (size < 1) return OVX_FAILURE;
  const ssize_t n = recv(record->fd, buffer, size - 1, MSG_PEEK);
  if (n < 0) return OVX_FAILURE;
  buffer[n] = '\0';
  // The length is stored in 16 bits, so size must not exceed 65536.
  record->data_length = static_cast<ovx_u16>(n);
  ovx_port_print_log("---TCP MSG RECVD OF LNGTH: %d-FD:%u---\n", static_cast<int>(n), record->fd);
  return OVX_SUCCESS;
}

// Removes from the stream bytes that a peek has already shown. The size asked for must be in the
// socket already, because a shorter read counts as failure and is not continued.
ovx_return_t ovx_port_read_from_tcp_conn(ovx_u16 fd, char* buffer, std::size_t size) {
  ovx_port_print_log("[PORT]:ReadFromTCPConn FD:%u\n", fd);
  if (recv(fd, buffer, size, 0) != static_cast<ssize_t>(size)) return OVX_FAILURE;
  // What is left has not been handed over since: the connection is readable on it again.
  const int lowat = 1;
  (void)setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof(lowat));
  return OVX_SUCCESS;
}

// Passes on the result of recvfrom unchanged: -1 on error, 0 at the end of a stream. It does not
// reset the low-water mark.
long ovx_port_read_bytes(ovx_u16 fd, char* buffer, std::size_t size) {
  return static_cast<long>(recvfrom(fd, buffer, size, 0, nullptr, nullptr));
}

ovx_return_t ovx_port_accept(ovx_u16 fd, ovx_u16* out_fd, char* out_addr, ovx_u16* out_port) {
  sockaddr_in from{};
  socklen_t len = sizeof(from);
  // On Linux an accepted socket does not inherit the non-blocking flag of its server, so it is
  // asked for here.
  const int s = usable_fd(accept4(fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (s < 0) return OVX_FAILURE;
  *out_fd = static_cast<ovx_u16>(s);
  addr_text(from, out_addr, out_port);
  ovx_port_print_log("[PORT]:IncomingConnAccepted FD:%u", *out_fd);
  return OVX_SUCCESS;
}

// 0 is refused because in the tables it means that there is no socket; descriptor 0 itself must
// stay open.
ovx_return_t ovx_port_close_fd(ovx_u16 fd) {
  ovx_port_print_log("[Port]:Entered CloseReqForFD:%u\n", fd);
  return fd != 0 && ::close(fd) == 0 ? OVX_SUCCESS : OVX_FAILURE;
}

// A socket has a peer address only once it is connected, so this tells a finished connect from a
// failed one after poll has reported the descriptor.
ovx_return_t ovx_port_is_connected(ovx_u16 fd) {
  sockaddr_in peer{};
  socklen_t len = sizeof(peer);
  return getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 ? OVX_SUCCESS : OVX_FAILURE;
}

ovx_return_t ovx_port_bind_self(ovx_u16 fd, const char* address, ovx_u16 port, ovx_u16* ecode) {
  sockaddr_in addr{};
  if (!make_addr(address, port, &addr) ||
      bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    ovx_port_print_log("Failure in BIND for self addr if IPsec is enabled\n");
    ovx_set_ecode(ecode, OVX_ERR_BIND);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

namespace {

// Common path of both connect calls. An own_port of 0 skips the bind and leaves the local address
// to the system. The descriptor is not closed on any failure; it remains the caller's.
ovx_return_t connect_common(ovx_u16 fd, ovx_u16 remote_port, const char* remote_addr,
                            ovx_u16 own_port, const char* own_addr, bool blocking, ovx_u16* ecode) {
  if (own_port != 0 && ovx_port_bind_self(fd, own_addr, own_port, ecode) != OVX_SUCCESS) {
    ovx_port_print_log("[PORT]: Failed to bind to self protected port\n");
    return OVX_FAILURE;
  }
  sockaddr_in to{};
  const char* fail = blocking ? "Failure in blocking connect call\n" : "Failure in nonblocking connect call\n";
  if (!make_addr(remote_addr, remote_port, &to)) {
    ovx_port_print_log(fail);
    ovx_port_print_log("ReturningFailure!!\n");
    return OVX_FAILURE;
  }
  int flags = 0;
  // The sockets opened here are non-blocking, so the flag is taken off for the connect and put
  // back afterwards, whatever the result. Without restoring it, later reads and sends could hold
  // up the engine.
  if (blocking) {
    flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  // Saved before the fcntl and log calls, which may overwrite it.
  const int err = errno;
  if (blocking) fcntl(fd, F_SETFL, flags);
  if (rc == 0) return OVX_SUCCESS;
  ovx_port_print_log(fail);
  // A connect under way is returned as OVX_FAILURE with its own code. Other connect errors set no
  // code, so the caller should start with ecode at 0 to tell them apart.
  if (!blocking && err == EINPROGRESS) {
    ovx_port_print_log("NonBlockingConnectResponseAwaited\n");
    ovx_set_ecode(ecode, OVX_ERR_CONNECT_IN_PROGRESS);
    return OVX_FAILURE;
  }
  ovx_port_print_log("ReturningFailure!!\n");
  return OVX_FAILURE;
}

}  // namespace

ovx_return_t ovx_port_connect_nb(ovx_u16 fd, ovx_u16 remote_port, const char* remote_addr,
                                 ovx_u16 own_port, const char* own_addr, ovx_u16* ecode) {
  return connect_common(fd, remote_port, remote_addr, own_port, own_addr, false, ecode);
}

ovx_return_t ovx_port_connect_blocking(ovx_u16 fd, ovx_u16 remote_port, const char* remote_addr,
                                       ovx_u16 own_port, const char* own_addr, ovx_u16* ecode) {
  return connect_common(fd, remote_port, remote_addr, own_port, own_addr, true, ecode);
}

// Opens a TCP server, a UDP server or both on one port, as the flags ask. The result is
// OVX_FAILURE if either fails, but a server that did open keeps its slot.
ovx_return_t ovx_es_open_nw_port(ovx_port_context_st* ctx, ovx_server_req_st* request,
                                 const char* address, ovx_u16* ecode) {
  ovx_port_print_log("Entering function ovx_es_open_nw_port\n");
  ovx_return_t ret = OVX_FAILURE;
  if (ctx != nullptr && request != nullptr && address != nullptr) {
    ret = OVX_SUCCESS;
    if ((request->flags & OVX_SERVER_TCP) != 0) {
      // Remembers whether the shared buffer was there before, so that a failed open frees only a
      // buffer allocated by this call and not one that connections already use.
      const bool had_buffer = ctx->tcp_rcv_buffer != nullptr;
      if (!ensure_tcp_buffer(ctx)) {
        ovx_port_print_log("Failure in MemAlloc for static TCP BUFFER\n");
        ret = OVX_FAILURE;
      } else if (open_server(ctx, OVX_SERVER_KIND_TCP, request->port, address, &request->tcp_slot, ecode) == OVX_SUCCESS) {
        ovx_port_print_log("[ES_TRACE]:Successfully opened TCP server for SIP msgs:%d", request->port);
      } else {
        ovx_port_print_log("[ES]:Failure in TCP open server\n");
        if (!had_buffer) {
          free_block(ctx, ctx->tcp_rcv_buffer);
          ctx->tcp_rcv_buffer = nullptr;
        }
        ret = OVX_FAILURE;
      }
    }
    if ((request->flags & OVX_SERVER_UDP) != 0) {
      if (open_server(ctx, OVX_SERVER_KIND_UDP, request->port, address, &request->udp_slot, ecode) == OVX_SUCCESS) {
        ovx_port_print_log("[ES_TRACE]:Successfully opened UDP server for SIP msgs:%d", request->port);
      } else {
        ovx_port_print_log("[ES]:Failure in UDP open server\n");
        ret = OVX_FAILURE;
      }
    }
  }
  ovx_port_print_log("Exiting function ovx_es_open_nw_port                 with ret_val %d", ret);
  return ret;
}

// Can be repeated without harm: a free slot or a number out of range counts as already closed.
ovx_return_t ovx_es_close_nw_servers(ovx_port_context_st* ctx, ovx_u16 slot) {
  if (ctx == nullptr || slot >= OVX_MAX_SERVER_SLOTS || ctx->server_slots[slot].fd == 0) return OVX_SUCCESS;
  ovx_server_slot_st& s = ctx->server_slots[slot];
  ovx_port_close_fd(s.fd);
  ovx_port_fd_remove(&ctx->read_set, s.fd);
  if (ctx->server_slot_count > 0) --ctx->server_slot_count;
  if (s.kind == OVX_SERVER_KIND_TCP && ctx->tcp_rcv_buffer != nullptr) {
    free_block(ctx, ctx->tcp_rcv_buffer);
    ctx->tcp_rcv_buffer = nullptr;
  }
  // Cleared last because s refers to the table entry itself, and the steps above still read its
  // descriptor and kind.
  s = {};
  return OVX_SUCCESS;
}

// Has three outcomes. On success the connection is in the table; on OVX_FAILURE with
// OVX_ERR_CONNECT_IN_PROGRESS it is pending, and a later wait reports how it ended. On other
// failures no table holds it, though request->fd may name an open socket.
ovx_return_t ovx_es_open_tcp_conn(ovx_port_context_st* ctx, ovx_tcp_conn_req_st* request,
                                  ovx_u16* ecode) {
  ovx_port_print_log("Entering function ovx_es_open_tcp_conn\n");
  if (ctx == nullptr || request == nullptr) return OVX_FAILURE;
  if (ctx->tcp_conn_count + ctx->pending_conn_count >= OVX_MAX_TCP_CONNS) {
    ovx_port_print_log("NumOfConnections Maxed!!\n");
    return OVX_FAILURE;
  }
  if (!ensure_tcp_buffer(ctx)) return OVX_FAILURE;
  // Two values ask for a new socket; any other is taken as one the caller opened beforehand. The
  // new number is written back so that the caller can later close the connection by it.
  if (request->fd == OVX_NEW_SOCKET || request->fd == 0) {
    ovx_u16 fd = 0;
    if (ovx_port_open_socket(1, &fd, ecode) != OVX_SUCCESS) {
      ovx_port_print_log(" Failure in opening TCP conn socket\n");
      return OVX_FAILURE;
    }
    request->fd = fd;
  }
  const auto fd = static_cast<ovx_u16>(request->fd);
  ovx_return_t ret = OVX_FAILURE;
  // Only the blocking connect uses the caller's own address and port; the other one passes 0 and
  // so skips the bind.
  if ((request->flags & OVX_TCP_REQ_BIND_BLOCKING) != 0) {
    ret = ovx_port_connect_blocking(fd, request->remote_port, request->remote_addr,
                                    request->own_port, request->own_addr, ecode);
  } else {
    // Held in a local so that the test for a connect in progress does not depend on the ecode
    // pointer passed in.
    ovx_u16 code = 0;
    ret = ovx_port_connect_nb(fd, request->remote_port, request->remote_addr, 0, nullptr, &code);
    if (ret != OVX_SUCCESS && code == OVX_ERR_CONNECT_IN_PROGRESS) {
      // A free entry is expected, as the limit check at the top counted the pending connects as
      // well.
      for (ovx_u16& p : ctx->pending_conns) {
        if (p == 0) {
          p = fd;
          break;
        }
      }
      ovx_port_fd_add(&ctx->pending_set, fd);
      ++ctx->pending_conn_count;
      ovx_port_print_log("ConnRespAwaited, Moved to pending\n");
      ovx_set_ecode(ecode, OVX_ERR_CONNECT_IN_PROGRESS);
      ovx_port_print_log("Exiting function ovx_es_open_tcp_conn\n");
      return OVX_FAILURE;
    }
    if (ret != OVX_SUCCESS) {
      ovx_port_print_log(" Failure in non blocking connect call\n");
      ovx_set_ecode(ecode, code);
    }
  }
  if (ret == OVX_SUCCESS) {
    add_tcp_conn(ctx, fd, (request->flags & OVX_TCP_REQ_SECURE) != 0 ? 1 : 0);
  }
  ovx_port_print_log("Exiting function ovx_es_open_tcp_conn\n");
  return ret;
}

// Closes a connection in whatever state it is in: connected, pending, or already out of both
// tables, as after a failed connect. The tables are cleaned before the close so that no entry
// names a number that may be reused.
ovx_return_t ovx_es_close_tcp_conn(ovx_port_context_st* ctx, const ovx_tcp_conn_req_st* request,
                                   ovx_u16*) {
  ovx_port_print_log("[ES]:Entering function ovx_es_close_tcp_conn\n");
  if (ctx == nullptr || request == nullptr || request->fd == 0 || request->fd > 0xFFFE) return OVX_SUCCESS;
  const auto fd = static_cast<ovx_u16>(request->fd);
  bool found = false;
  for (ovx_tcp_conn_st& c : ctx->tcp_conns) {
    if (c.fd == fd) {
      c = {};
      ovx_port_fd_remove(&ctx->read_set, fd);
      if (ctx->tcp_conn_count > 0) --ctx->tcp_conn_count;
      ovx_port_print_log("[ES]:Success!!Fd:%d removed from Read DB\n", fd);
      found = true;
      break;
    }
  }
  for (int i = 0; !found && i < OVX_MAX_TCP_CONNS; ++i) {
    if (ctx->pending_conns[i] == fd) {
      remove_pending(ctx, i);
      ovx_port_print_log("[ES]:Success!!Fd:%d removed from Pending DB\n", fd);
      found = true;
    }
  }
  if (!found) ovx_port_print_log("[ES]:FD to be closed already removed frm ES DB\n");
  ovx_port_close_fd(fd);
  ovx_port_print_log("[ES]:Exiting function ovx_es_close_tcp_conn\n");
  return OVX_SUCCESS;
}

// Opens a connection that occupies an HTTP slot, so its responses are gathered by http_event. As
// with the SIP connections, it may be finished at once or stay pending.
ovx_return_t ovx_port_create_secure_conn(ovx_port_context_st* ctx, ovx_u32* out_fd,
                                         const char* remote_addr, ovx_u16 remote_port,
                                         ovx_u16* ecode) {
  const int slot = http_slot_of(ctx, OVX_HTTP_SLOT_FREE);
  if (slot < 0) {
    ovx_port_print_log("[PORT]: MAX CONN Reached!!!\n");
    ovx_port_print_log("[PORT]: Exitting function <ovx_port_open_TcpSocket> with FAILURE\n");
    return OVX_FAILURE;
  }
  ovx_u16 fd = 0;
  if (ovx_port_open_socket(1, &fd, ecode) != OVX_SUCCESS) {
    ovx_port_print_log(" Failure in opening TCP conn socket\n");
    return OVX_FAILURE;
  }
  ovx_u16 code = 0;
  if (ovx_port_connect_nb(fd, remote_port, remote_addr, 0, nullptr, &code) == OVX_SUCCESS) {
    // Clears leftover text before the slot is taken, so that the new connection's response starts
    // from empty.
    free_http_slot(ctx, slot);
    ctx->http_conns[slot] = fd;
    ovx_port_fd_add(&ctx->read_set, fd);
    *out_fd = fd;
    ovx_port_print_log("[PORT]: Exiting function <ovx_port_create_secure_conn> with SUCCESS\n");
    return OVX_SUCCESS;
  }
  // out_fd is filled in although the result is OVX_FAILURE. The caller has to check the code
  // before it treats the connection as lost.
  if (code == OVX_ERR_CONNECT_IN_PROGRESS) {
    free_http_slot(ctx, slot);
    ctx->http_conns[slot] = fd;
    ovx_port_fd_add(&ctx->pending_set, fd);
    *out_fd = fd;
    ovx_set_ecode(ecode, code);
    return OVX_FAILURE;
  }
  ovx_port_print_log(" Failure in connecting to the server\n");
  ovx_port_close_fd(fd);
  ovx_set_ecode(ecode, code);
  return OVX_FAILURE;
}

// Free values are turned away first: http_slot_of would match them to an unused slot, and
// close_http would then act on a descriptor that is none.
ovx_return_t ovx_port_close_secure_conn(ovx_port_context_st* ctx, ovx_u32 fd) {
  const int slot = http_slot_free(fd) ? -1 : http_slot_of(ctx, fd);
  if (slot >= 0) close_http(ctx, slot, fd);
  return OVX_SUCCESS;
}

ovx_return_t ovx_port_send_http(ovx_port_context_st*, ovx_u32 fd, const void* data,
                                std::size_t length, ovx_u16* ecode) {
  // The range is tested before the number is narrowed: 65540 cut to 16 bits would become 4 and the
  // data would go to another socket.
  if (fd == 0 || fd > 0xFFFE || ovx_port_tcp_send(static_cast<ovx_u16>(fd), data, length, ecode) != OVX_SUCCESS) {
    ovx_port_print_log("\n-----------HTTP SEND FAILED-----------------\n");
    return OVX_FAILURE;
  }
  ovx_port_print_log("\n-----------HTTP SEND SUCCESS-----------------\n");
  return OVX_SUCCESS;
}

// Bound to the loopback address, so other hosts cannot reach it. With port 0 the system chooses
// one, which ovx_es_app_socket_port then tells.
ovx_return_t ovx_es_open_app_socket(ovx_port_context_st* ctx, ovx_u16 port, ovx_u16* ecode) {
  ovx_u16 fd = 0;
  if (ovx_port_open_server(port, OVX_SERVER_KIND_UDP, 1, "127.0.0.1", &fd, ecode) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  ovx_port_fd_add(&ctx->read_set, fd);
  ctx->app_fd = fd;
  return OVX_SUCCESS;
}

// Returns 0 when the socket is not open or its address cannot be read.
ovx_u16 ovx_es_app_socket_port(const ovx_port_context_st* ctx) {
  sockaddr_in addr{};
  socklen_t len = sizeof(addr);
  if (ctx->app_fd == 0 || getsockname(ctx->app_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

// Closes the sockets table by table and resets counters and sets at the end, so removing each
// connection from the sets one at a time is not needed. Clearing the HTTP slots also drops their
// gathered text.
void ovx_es_close_all_sockets(ovx_port_context_st* ctx) {
  for (ovx_u16 i = 0; i < OVX_MAX_SERVER_SLOTS; ++i) ovx_es_close_nw_servers(ctx, i);
  for (ovx_tcp_conn_st& c : ctx->tcp_conns) {
    if (c.fd != 0) ovx_port_close_fd(c.fd);
    c = {};
  }
  for (ovx_u16& p : ctx->pending_conns) {
    if (p != 0) ovx_port_close_fd(p);
    p = 0;
  }
  for (int i = 0; i < OVX_MAX_HTTP_CONNS; ++i) {
    if (!http_slot_free(ctx->http_conns[i])) {
      ovx_port_close_fd(static_cast<ovx_u16>(ctx->http_conns[i]));
    }
    free_http_slot(ctx, i);
  }
  if (ctx->app_fd != 0) ovx_port_close_fd(ctx->app_fd);
  ctx->app_fd = 0;
  ctx->tcp_conn_count = 0;
  ctx->pending_conn_count = 0;
  ctx->read_set = {};
  ctx->pending_set = {};
  // Closing a TCP server above may have freed the buffer already and set the pointer to null,
  // hence the test.
  if (ctx->tcp_rcv_buffer != nullptr) free_block(ctx, ctx->tcp_rcv_buffer);
  ctx->tcp_rcv_buffer = nullptr;
}

// Makes a running wait return, or the next one if none is running. Several calls before that wait
// add up in the eventfd counter and cause a single wake-up.
void ovx_es_wake_engine() {
  const std::uint64_t one = 1;
  if (wake_fd() >= 0) (void)!::write(wake_fd(), &one, sizeof(one));
}

// Releases a message from either source: pool blocks built by new_msg, and decoded application
// messages that live outside the pool. Only msg itself is passed on; info.data is a separate
// pointer.
void ovx_es_release_msg(ovx_api_header_st* msg) {
  if (msg == nullptr) return;
  if (ovx_port_block_size_of(msg) != 0) {
    ovx_u16 ecode = 0;
    (void)ovx_port_pool_release_any(msg, &ecode);
    return;
  }
  // Not a pool block: a decoded message, whose header is its first member.
  std::unique_ptr<ovx_api_msg_st> owned(reinterpret_cast<ovx_api_msg_st*>(msg));
  ovx_clib_free_api_msg(owned);
}

// Handles one event per call; other ready sockets are reported again by the next. OVX_SUCCESS may
// come without a message, as with an incomplete HTTP response, and the node is then left
// untouched, so the caller should clear it beforehand. OVX_FAILURE also covers a timeout and a
// plain wake-up.
ovx_return_t ovx_es_wait_for_events(ovx_port_context_st* ctx, ovx_u32 timeout_ms,
                                    ovx_msg_node_st* head, ovx_u16*) {
  if (ctx == nullptr || head == nullptr) return OVX_FAILURE;
  auto* buffer = static_cast<char*>(ovx_port_memget(ctx, OVX_NW_RCV_BUFFER_SIZE, OVX_POOL_TYPE_GENERAL, nullptr));
  if (buffer == nullptr) return OVX_FAILURE;
  // Frees the buffer on each of the many returns below. Nothing placed in a message may therefore
  // point into it.
  struct buffer_guard {
    ovx_port_context_st* ctx;
    char* block;
    ~buffer_guard() { free_block(ctx, block); }
  } guard{ctx, buffer};

  ready_set ready;
  for (ovx_u32 i = 0; i < ctx->read_set.count; ++i) add_poll(ready.fds, static_cast<int>(ctx->read_set.fds[i]), POLLIN);
  for (ovx_u32 i = 0; i < ctx->pending_set.count; ++i) add_poll(ready.fds, static_cast<int>(ctx->pending_set.fds[i]), POLLOUT);
  const int wake = wake_fd();
  // Added last, so that it can be found as fds.back() after the poll; nothing may be added behind
  // it.
  if (wake >= 0) ready.fds.push_back({wake, POLLIN, 0});
  const int n = platform::PollFor(ready.fds.data(), ready.fds.size(), timeout_ms);
  if (n < 0) {
    ovx_port_print_log("Last Error is %d\n", errno);
    ovx_port_print_log("Failure in Select %d\n", n);
    return OVX_FAILURE;
  }
  // Nothing happened for the whole timeout, and this idle moment is used to return free heap.
  if (n == 0) {
    ovx_port_give_back_free_heap(ctx);
    return OVX_FAILURE;
  }
  if (wake >= 0 && (ready.fds.back().revents & POLLIN) != 0) {
    // Reading sets the counter back to 0. Without it the eventfd would stay readable and every
    // later wait would end at once.
    std::uint64_t count = 0;
    (void)!::read(wake, &count, sizeof(count));
    // n counts ready descriptors. If it is 1, the wake-up was the only event; with 2 or more, a
    // socket is ready as well and is handled below.
    if (n == 1) return OVX_FAILURE;
  }

  // The order of the sections is the order of priority: servers, application socket, HTTP, pending
  // connects, then SIP TCP data.
  for (const ovx_server_slot_st& s : ctx->server_slots) {
    if (s.fd == 0 || !ready.readable(s.fd)) continue;
    if (s.kind == OVX_SERVER_KIND_TCP) return accept_conn(ctx, s.fd, head);
    ovx_rcv_record_st rec;
    rec.kind = OVX_TRANSPORT_UDP;
    rec.fd = s.fd;
    rec.ctx = ctx;
    if (ovx_port_udp_recv(&rec, buffer, OVX_NW_RCV_BUFFER_SIZE, nullptr) != OVX_SUCCESS) {
      ovx_port_print_log("ES:Problem in reading data on UDP\n");
      return OVX_FAILURE;
    }
    if (rec.data_length == 0) return OVX_SUCCESS;  // dropped (over the limit) or empty
    if (sipal_process_incoming_msg(ctx, rec, buffer, head) != OVX_SUCCESS) {
      ovx_port_print_log("ES: Sip AL returned failure\n");
      return OVX_FAILURE;
    }
    return OVX_SUCCESS;
  }

  if (ctx->app_fd != 0 && ready.readable(ctx->app_fd)) return app_message(ctx, buffer, head);

  for (int i = 0; i < OVX_MAX_HTTP_CONNS; ++i) {
    const ovx_u32 fd = ctx->http_conns[i];
    if (http_slot_free(fd)) continue;
    // Membership in pending_set decides how the event is read: a connect outcome there, incoming
    // data for a member of read_set.
    const bool writable = ovx_port_fd_contains(&ctx->pending_set, fd) && ready.writable(fd);
    if (writable || (ovx_port_fd_contains(&ctx->read_set, fd) && ready.readable(fd))) {
      return http_event(ctx, i, writable, head);
    }
  }

  // The first pass looks for failed connects in the whole table, the second for finished ones. If
  // entry 0 is connected and entry 3 has POLLERR, entry 3 is reported now and entry 0 by the next
  // wait.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < OVX_MAX_TCP_CONNS; ++i) {
      const ovx_u16 fd = ctx->pending_conns[i];
      if (fd == 0 || !(pass == 0 ? ready.failed(fd) : ready.writable(fd))) continue;
      // Starts as a failure notice and is changed below if the connect worked. It is allocated
      // before the entry is removed, so that without memory the entry stays pending and is
      // reported later.
      ovx_nw_msg_st* msg = new_sip_msg(ctx, OVX_NW_API_CONNECT_FAILURE);
      if (msg == nullptr) return OVX_FAILURE;
      msg->info.fd = fd;
      remove_pending(ctx, i);
      // A failed descriptor is not closed here, unlike in http_event. ovx_es_close_tcp_conn still
      // closes it, although no table holds it any more.
      if (pass == 1 && ovx_port_is_connected(fd) == OVX_SUCCESS) {
        msg->hdr.api_id = OVX_NW_API_CONNECT_SUCCESS;
        ovx_port_print_log("[ES]:ConnectSuccessInd\n");
        add_tcp_conn(ctx, fd, 0);
      } else {
        ovx_port_print_log("[ES]:ConnectFailureInd\n");
      }
      place(head, &msg->hdr);
      return OVX_SUCCESS;
    }
  }

  for (const ovx_tcp_conn_st& c : ctx->tcp_conns) {
    if (c.fd == 0 || !ready.readable(c.fd)) continue;
    ovx_rcv_record_st rec;
    rec.kind = OVX_TRANSPORT_TCP;
    rec.fd = c.fd;
    rec.ctx = ctx;
    // Peeks into the shared buffer and not the local one, because the message will point straight
    // at these bytes after this function has returned.
    if (ctx->tcp_rcv_buffer == nullptr ||
        ovx_port_tcp_peek(&rec, reinterpret_cast<char*>(ctx->tcp_rcv_buffer), OVX_NW_RCV_BUFFER_SIZE, nullptr) != OVX_SUCCESS) {
      return OVX_FAILURE;
    }
    // Bytes handed over and left in the socket raise its low-water mark past them, so that an
    // incomplete message does not make the connection readable again until more bytes come.
    // Woken with no more than those, the peer has closed (or failed) with them unread.
    int lowat = 1;
    socklen_t lowat_len = sizeof(lowat);
    (void)getsockopt(c.fd, SOL_SOCKET, SO_RCVLOWAT, &lowat, &lowat_len);
    // After 100 bytes were handed over the mark is 101. If the socket fires with 100 bytes, none
    // has been added, so the length becomes 0 and the close is reported; with 101 there is new
    // data to deliver.
    if (rec.data_length > 0 && lowat > 1 && rec.data_length < lowat) rec.data_length = 0;
    ovx_nw_msg_st* msg = new_sip_msg(ctx, rec.data_length > 0 ? OVX_NW_API_MSG_FROM_PEER_ID : OVX_NW_API_CLOSE_CONN_IND);
    if (msg == nullptr) return OVX_FAILURE;
    msg->info.fd = c.fd;
    if (rec.data_length > 0) {
      // One more than what is delivered now. ovx_port_read_from_tcp_conn puts the mark back to 1
      // once the bytes have been taken.
      const int mark = rec.data_length + 1;
      (void)setsockopt(c.fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof(mark));
      msg->info.transport = OVX_TRANSPORT_TCP;
      msg->info.data_length = rec.data_length;
      // Not a copy, unlike the UDP data: the receiver must not free it and has to use it before
      // the next wait, whose peek may overwrite it.
      msg->info.data = reinterpret_cast<char*>(ctx->tcp_rcv_buffer);
    } else {
      // The peer has closed: the descriptor stays in the tables until the SIP side closes it,
      // but leaves the read set so that the closed socket does not fire every wait.
      ovx_port_fd_remove(&ctx->read_set, c.fd);
    }
    place(head, &msg->hdr);
    return OVX_SUCCESS;
  }
  // Reached when a ready descriptor matched none of the tables; the node stays untouched.
  return OVX_SUCCESS;
}
