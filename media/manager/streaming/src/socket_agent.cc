/*
 * Receives and sends UDP datagrams for sessions that share one agent and one network-layer worker.
 * For a receiving session the worker reserves a ring slot, reads into it, and commits it if the
 * sender is the session's peer; the datagram is then announced by a deferred call or a direct
 * callback, or simply waits to be polled. A full ring pauses the socket, and freeing a slot
 * selects it again. Sessions are opened first and bound later by a single successful
 * configuration. Closing hands the session to the worker, which deletes it once its socket is
 * gone.
 */
#include "media/manager/streaming/socket_agent.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"

// ---- ring ---------------------------------------------------------------------------------------

// Slots are a multiple of 8 bytes long, so that the packet record at the start of each is aligned.
SocketRxRing::SocketRxRing(uint32_t slots, uint32_t slot_size)
    : slot_size_((slot_size + 7) & ~7u),
      area_(static_cast<size_t>(slots) * slot_size_),
      state_(slots, kFree),
      length_(slots, 0),
      order_(slots, 0) {}

// Scans for the lowest-numbered free slot and returns its start, or null when all are in use.
// used_ counts each slot that is not free, whether reserved, committed or taken.
uint8_t* SocketRxRing::Reserve() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < state_.size(); ++i) {
    if (state_[i] != kFree) continue;
    state_[i] = kReserved;
    ++used_;
    return area_.data() + static_cast<size_t>(i) * slot_size_;
  }
  return nullptr;
}

// The slot number comes from the pointer's distance to the start of the area. A slot that is not
// reserved is ignored, so a second commit cannot queue it twice.
void SocketRxRing::Commit(uint8_t* slot, uint32_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto i = static_cast<uint32_t>((slot - area_.data()) / slot_size_);
  if (i >= state_.size() || state_[i] != kReserved) return;
  state_[i] = kCommitted;
  length_[i] = std::min(length, slot_size_);
  // order_ is a circular queue of slot numbers, oldest at head_. With 3 slots, head_ 2 and count_
  // 2, the new entry goes to (2 + 2) % 3 = 1. It cannot overflow, since a slot is queued at most
  // once.
  order_[(head_ + count_) % order_.size()] = i;
  ++count_;
}

// Undoes a Reserve that brought no datagram to keep. Unlike Free it does not call freed_.
void SocketRxRing::GiveBack(uint8_t* slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto i = static_cast<uint32_t>((slot - area_.data()) / slot_size_);
  if (i >= state_.size() || state_[i] != kReserved) return;
  state_[i] = kFree;
  --used_;
}

// Hands out datagrams in commit order, not slot order. The slot still counts as used until Free,
// so the worker cannot overwrite it while the caller reads.
bool SocketRxRing::Take(uint8_t** slot, uint32_t* length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (count_ == 0) return false;
  const uint32_t i = order_[head_];
  head_ = (head_ + 1) % static_cast<uint32_t>(order_.size());
  --count_;
  state_[i] = kTaken;
  *slot = area_.data() + static_cast<size_t>(i) * slot_size_;
  *length = length_[i];
  return true;
}

// Accepts slot starts alone: with slots of 2088 bytes, offset 2088 passes and 2096 does not.
bool SocketRxRing::Owns(const uint8_t* slot) const {
  return slot >= area_.data() && slot < area_.data() + area_.size() &&
         (slot - area_.data()) % slot_size_ == 0;
}

// Returns -1 for a foreign pointer or a slot that was not taken, which also catches freeing the
// same slot twice in a row.
int SocketRxRing::Free(uint8_t* slot) {
  void (*freed)(void*) = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!Owns(slot)) return -1;
    const auto i = static_cast<uint32_t>((slot - area_.data()) / slot_size_);
    if (state_[i] != kTaken) return -1;
    state_[i] = kFree;
    --used_;
    freed = freed_;
  }
  // Called after mutex_ is released, because RingFreed takes pause_lock while ProviderRefuse holds
  // pause_lock and then takes mutex_ in HasFreeSlot. Calling it under the lock could deadlock the
  // two threads.
  if (freed) freed(freed_context_);
  return 0;
}

// Drops queued datagrams and reclaims taken slots too, so a caller must be done with any buffer it
// took before this runs. A reserved slot stays counted in used_ and can still be committed
// afterwards.
void SocketRxRing::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (uint32_t i = 0; i < state_.size(); ++i) {
    if (state_[i] == kReserved) continue;  // the worker is reading into it
    if (state_[i] != kFree) --used_;
    state_[i] = kFree;
  }
  head_ = 0;
  count_ = 0;
}

bool SocketRxRing::HasFreeSlot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_ < state_.size();
}

int SocketRxRing::FillPercent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Rounds down: 2 of 3 slots in use gives 66. A ring without slots reports 0 instead of dividing
  // by zero.
  return state_.empty() ? 0 : static_cast<int>(used_ * 100 / state_.size());
}

// ---- sessions -----------------------------------------------------------------------------------

namespace {

// The cast works because the ops table handed to the network layer is the first member of
// SocketProvider; keep it first.
SocketIOSession* FromProvider(NAL_Provider* provider) {
  return reinterpret_cast<SocketProvider*>(provider)->session;
}

void Notify(SocketIOSession* s, uintptr_t a, uintptr_t b, uintptr_t c) {
  uintptr_t payload[8] = {a, b, c, 0, 0, 0, 0, 0};
  if (s->handle.head.callback) s->handle.head.callback(s->handle.head.context, payload, &s->handle.head);
}

// Fails when the session has no ring or no free slot. The offered length is the ring's slot size,
// which may exceed the configured one by the rounding to 8.
int ProviderGet(NAL_Provider* self, uint8_t** buffer, uint32_t* length) {
  SocketIOSession* s = FromProvider(self);
  if (!s->ring) return -1;
  *buffer = s->ring->Reserve();
  if (*buffer == nullptr) return -1;
  *length = s->ring->slot_size();
  return 0;
}

void ProviderRefuse(NAL_Provider* self, SOCKET, void*) {
  SocketIOSession* s = FromProvider(self);
  // Makes the slot check and the setting of the paused flag one step towards RingFreed. Otherwise
  // a slot freed between them would see no flag, and the socket would stay unselected with room in
  // the ring.
  std::lock_guard<std::mutex> lock(s->pause_lock);
  // A slot freed after the failed reserve found the session not paused and selected nothing:
  // the socket comes straight back (the worker takes the select after it has dropped it).
  if (s->ring && s->ring->HasFreeSlot()) {
    NAL_Select(s->agent->layer, s->socket);
    return;
  }
  s->flags |= kSocketFlagPaused;
  // The callback runs with pause_lock held, so it must not free a slot of this session: RingFreed
  // would wait for the same lock.
  if (s->flags & kSocketFlagNotify) Notify(s, kSocketNotification, 4, 0);
}

void ProviderGiveBack(NAL_Provider* self, uint8_t* buffer) {
  SocketIOSession* s = FromProvider(self);
  if (s->ring) s->ring->GiveBack(buffer);
}

// Only the peer's datagrams are kept; the sender's address is in the head room (nal.h).
bool FromPeer(const SocketIOSession* s, const uint8_t* buffer) {
  uint32_t from = 0;
  std::memcpy(&from, buffer + kNalSourceAddress, sizeof from);
  // A zero sender matches nothing, so a session whose peer address is still 0 keeps no datagrams.
  return from != 0 && from == s->peer_address.load();
}

// Returns 0 for a rejected datagram as well; the verdict travels to Received in s->committed. The
// length stored with the slot includes the head room.
int ProviderCommit(NAL_Provider* self, uint8_t* buffer, uint32_t* length) {
  SocketIOSession* s = FromProvider(self);
  s->committed = false;
  if (!s->ring) return 0;
  if (s->closing || !FromPeer(s, buffer)) {
    if (!s->closing) s->foreign++;
    s->ring->GiveBack(buffer);  // the worker reserves the next slot itself: nothing reuses it first
    return 0;
  }
  s->committed = true;
  s->ring->Commit(buffer, *length);
  return 0;
}

// Nothing is released here; the session is deleted in Removed.
void ProviderClose(NAL_Provider*, SOCKET, void*) {}

// Runs on whichever thread frees a slot. The flag limits this to one select per pause: while the
// session is not paused the socket needs no help.
void RingFreed(void* context) {
  auto* s = static_cast<SocketIOSession*>(context);
  std::lock_guard<std::mutex> lock(s->pause_lock);
  if ((s->flags & kSocketFlagPaused) == 0) return;
  s->flags &= static_cast<uint8_t>(~kSocketFlagPaused);
  NAL_Select(s->agent->layer, s->socket);
}

void Unreference(SocketIOAgent* agent);

// The worker thread, for every datagram of a receiving session (null: the socket left).
void Received(SOCKET, void* context, uint8_t* buffer, uint32_t length) {
  auto* s = static_cast<SocketIOSession*>(context);
  // Close sets closing and purges the queue under this same lock, so nothing can be posted for the
  // session after the purge.
  std::lock_guard<std::mutex> lock(s->session_lock);
  if (buffer == nullptr || length == 0) {
    if (!s->closing) {
      MFW_Deferred call{&s->handle.head, {kSocketReadFailed, reinterpret_cast<uintptr_t>(s)}};
      MFW_PostDeferred(s->agent->queue, &call);
    }
    return;
  }
  // The commit's check decides: once committed, the slot is the main media thread's, which may
  // already have drained it and cleared its head room.
  if (s->closing || !s->committed) return;
  s->received++;
  const uint8_t flags = s->flags;
  if ((flags & kSocketFlagMessage) == 0) return;  // stays in the ring for polling
  // This callback runs on the worker with session_lock held, so it must not close the session,
  // which takes that lock. Without the notify bit the datagram goes through the agent's queue
  // instead.
  if (flags & kSocketFlagNotify) {
    Notify(s, kSocketNotification, 1, 0);
    return;
  }
  MFW_Deferred call{&s->handle.head,
                    {kSocketDatagram, reinterpret_cast<uintptr_t>(buffer), length, s->head_room}};
  MFW_PostDeferred(s->agent->queue, &call);
}

// The agent goes with its last reference: its own (dropped by destroy) or a session's (dropped
// once the network layer has let go of the session's socket). Only the thread that drops the
// last one touches the agent afterwards.
void Unreference(SocketIOAgent* agent) {
  // fetch_sub returns the count before the decrement, so 1 means that no reference is left.
  if (agent->references.fetch_sub(1) == 1) delete agent;
}

// The worker, once the socket is gone: the session can go.
void Removed(SOCKET, void* context, uint8_t*, uint32_t) {
  auto* s = static_cast<SocketIOSession*>(context);
  // Read before the session is deleted. The session's reference keeps the agent alive until the
  // next two steps are done.
  SocketIOAgent* agent = s->agent;
  delete s;
  Unreference(agent);
}

// Passes no parameter block, so just the callback and context change and the socket is left alone.
int SetOp(MFW_IOHandle* handle, MFW_ChannelCallback callback, void* context) {
  return sSocket_IOAgent_Set(SocketSession(handle), callback, context, nullptr);
}

int Configure(SocketIOSession* s, const SocketSetParameter* p) {
  const bool message_mode = (s->flags & kSocketFlagMessage) != 0;
  // Anything but exactly kSocketSendOnly receives, including flags of 0 and send-only combined
  // with kSocketReceive.
  const bool receives = (p->flags & kSocketReceive) != 0 || p->flags != kSocketSendOnly;
  uint32_t head_room = p->head_room;
  if (head_room < kNalMinHeadRoom && !message_mode) head_room = kNalMinHeadRoom;
  // Receiving sessions need the sender's address in the head room to check it.
  if (receives) head_room = std::max<uint32_t>(head_room, kNalSourceEnd);
  head_room = std::max<uint32_t>(head_room, kNalMinHeadRoom);  // the arrival stamp
  const uint32_t max = p->max_datagram ? p->max_datagram : 2048;
  // Capped because slot_size and head_room are 16-bit fields. With a head room of 40 and the
  // default maximum, a slot is 40 + 2048 = 2088 bytes.
  const uint32_t slot = std::min<uint32_t>(head_room + max, 0xFFFF);
  s->slot_size = static_cast<uint16_t>(slot);
  s->head_room = static_cast<uint16_t>(head_room);
  s->parameter = *p;
  s->peer_address = p->peer_address;
  if (receives && !s->ring) {
    // ring_size is in bytes: 12288 with slots of 2088 gives 5 whole slots plus 2, so 7. Even a
    // tiny ring_size yields two slots.
    const uint32_t slots = p->ring_size == 0 ? 3 : p->ring_size / slot + 2;
    s->ring.reset(new (std::nothrow) SocketRxRing(slots, slot));
    if (!s->ring) return -1;
    s->ring->set_freed(RingFreed, s);
  }
  // Filled in before the socket is added, since the network layer gets a pointer to these ops and
  // may use them from its worker at once.
  s->provider = {{ProviderGet, ProviderRefuse, ProviderGiveBack, ProviderCommit, ProviderClose}, s};
  const uint16_t mode = receives ? kNalSelected : 1;
  if (NAL_AddUdp(s->agent->layer, p->local_address, p->local_port, s, slot, mode,
                 static_cast<uint16_t>(head_room), &s->socket, &s->provider.ops, Received) != 0) {
    // Dropped so that a later attempt builds a ring for its own slot size; an existing ring would
    // be kept as it is.
    s->ring.reset();
    return -1;
  }
  // Set on success alone. It opens the way for sends and blocks any further configuration.
  s->registered = true;
  return 0;
}

}  // namespace

int gSocket_IOAgent_Create(MFW_IOAgent** out, MFW_Scheduler* queue) {
  if (out == nullptr) return mfw::kBadArg;
  *out = nullptr;
  NAL_Context* layer = nullptr;
  if (NAL_GetContext(&layer) != 0 || layer == nullptr) return -1;
  auto* agent = new (std::nothrow) SocketIOAgent{};
  if (agent == nullptr) return -1;
  // base must stay the first member: Open and Destroy cast the base pointer back to the agent.
  agent->base = {sSocket_IOAgent_Open, SetOp, sSocket_IOAgent_RequestIO, sSocket_IOAgent_Close,
                 sSocket_IOAgent_Destroy, kSocketAgentId, 0, queue, {}};
  agent->queue = queue;
  agent->layer = layer;
  // The creator's own reference, given up by Destroy; each open session adds one.
  agent->references = 1;
  *out = &agent->base;
  return 0;
}

int sSocket_IOAgent_Open(MFW_IOAgent* base, MFW_IOHandle** out, const MFW_IOBinding* binding) {
  if (base == nullptr || out == nullptr) return mfw::kBadArg;
  auto* agent = reinterpret_cast<SocketIOAgent*>(base);
  auto* s = new (std::nothrow) SocketIOSession{};
  if (s == nullptr) return -1;
  s->handle.head.owner = base;
  if (binding) {
    s->handle.head.callback = binding->callback;
    s->handle.head.context = binding->context;
  }
  s->agent = agent;
  // No socket exists until Set or a reconfigure request supplies parameters. Closing before that
  // is allowed and deletes the session directly.
  s->socket = INVALID_SOCKET;
  s->transport = 2;
  s->direct_close = 1;
  // Starts in message mode, where arrivals are posted. A caller that wants to poll clears the bit
  // with kSocketMessages.
  s->flags = kSocketFlagMessage;
  agent->references++;
  *out = &s->handle;
  return 0;
}

// A null callback keeps the current one, but the context is replaced either way. Both take effect
// even when the configuration after them is refused.
int sSocket_IOAgent_Set(SocketIOSession* s, MFW_ChannelCallback callback, void* context,
                        const SocketSetParameter* parameter) {
  if (s == nullptr) return -1;
  if (callback) s->handle.head.callback = callback;
  s->handle.head.context = context;
  if (parameter == nullptr) return 0;
  if (s->registered) return -1;
  return Configure(s, parameter);
}

int gSocket_SendTo(SocketIOSession* s, uint32_t address, uint16_t port, const uint8_t* bytes,
                   uint32_t length) {
  if (s == nullptr || !s->registered || bytes == nullptr) return -1;
  const int sent = NAL_SendTo(s->socket, address, port, bytes, length);
  // Runs whether or not the send succeeded, but not when the checks above refuse the call.
  if (s->release) s->release(bytes);
  return sent > 0 ? 0 : -1;
}

// Switches and the peer address come in `argument`; structures and pointers come in `data`.
int sSocket_IOAgent_RequestIO(MFW_IOHandle* handle, uint32_t code, uintptr_t argument,
                              uintptr_t data) {
  SocketIOSession* s = SocketSession(handle);
  if (s == nullptr) return -1;
  auto set_bit = [s](uint8_t bit, uintptr_t on) {
    if (on) {
      s->flags |= bit;
    } else {
      s->flags &= static_cast<uint8_t>(~bit);
    }
    return 0;
  };
  switch (code) {
    case kSocketResolve: {
      auto* r = reinterpret_cast<SocketResolveRequest*>(data);
      return r ? NAL_ResolveHost(r->host, r->address) : -1;
    }
    case 513: case 514: case 518: case 519: return 0;
    case kSocketNotify: return set_bit(kSocketFlagNotify, argument);
    case kSocketMessages: return set_bit(kSocketFlagMessage, argument);
    case kSocketFlag2: return set_bit(kSocketFlagBit2, argument);
    case kSocketReleaseFunction:
      s->release = reinterpret_cast<void (*)(const uint8_t*)>(data);
      return 0;
    case kSocketMaxDatagram:
      if (data) *reinterpret_cast<uint32_t*>(data) = 2048;
      return -1;
    case kSocketReceiveBuffer: {
      const auto* w = reinterpret_cast<const uintptr_t*>(data);
      // The first two words must be 0; the third points to the option value and the fourth is its
      // size.
      if (w == nullptr || w[0] != 0 || w[1] != 0 || !s->registered || w[2] == 0) return -1;
      return ::setsockopt(s->socket, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const void*>(w[2]),
                          static_cast<socklen_t>(w[3])) == 0 ? 0 : -1;
    }
    case kSocketPeer:
      s->peer_address = static_cast<uint32_t>(argument);
      return 0;
    case kSocketSend: {
      const auto* r = reinterpret_cast<const SocketSendRequest*>(data);
      if (r == nullptr || r->buffer == nullptr || r->end < r->start) return -1;
      // end is exclusive: start 12 and end 172 send 160 bytes.
      return gSocket_SendTo(s, r->address, r->port, r->buffer + r->start, r->end - r->start);
    }
    case kSocketReconfigure: {
      // Re-binding a registered socket is not built: only a first configuration goes this way.
      if (s->ring) s->ring->Reset();
      const auto* p = reinterpret_cast<const SocketSetParameter*>(data);
      if (p == nullptr || s->registered) return -1;
      return Configure(s, p);
    }
    case kSocketEmpty:
      if (s->ring) s->ring->Reset();
      return 0;
    default: return -1;
  }
}

int sSocket_IOAgent_Close(MFW_IOHandle* handle) {
  SocketIOSession* s = SocketSession(handle);
  if (s == nullptr) return -1;
  SocketIOAgent* agent = s->agent;
  {
    // Released before the removal below, because the worker may delete the session, and this mutex
    // with it, as soon as that is accepted.
    std::lock_guard<std::mutex> lock(s->session_lock);
    s->closing = true;
    MFW_PurgeDeferred(agent->queue, &s->handle.head);
  }
  // On success the worker owns the session and calls Removed, so s must not be touched after this
  // line.
  if (s->registered && NAL_RemoveUdp(agent->layer, s->socket, Removed) == 0) return 0;
  if (s->registered) closesocket(s->socket);
  // No worker will call back for this session, so its removal is done here, on the caller's
  // thread.
  Removed(INVALID_SOCKET, s, nullptr, 0);
  return 0;
}

int sSocket_IOAgent_Destroy(MFW_IOAgent* base) {
  if (base == nullptr) return -1;
  auto* agent = reinterpret_cast<SocketIOAgent*>(base);
  Unreference(agent);  // sessions still open keep it until their removal
  return 0;
}

// An empty ring gives -1 just like a bad argument. A taken buffer must go back through
// sSocket_Session_Free, or the ring runs out of slots.
int sSocket_Session_Poll(SocketIOSession* s, uint8_t** buffer, uint32_t* length,
                         uint16_t* head_room) {
  if (s == nullptr || !s->ring || buffer == nullptr || length == nullptr) return -1;
  if (!s->ring->Take(buffer, length)) return -1;
  if (head_room) *head_room = s->head_room;
  return 0;
}

int sSocket_Session_Free(SocketIOSession* s, uint8_t* buffer) {
  if (s == nullptr || !s->ring) return -1;
  return s->ring->Free(buffer);
}

// The ring is lent: the session owns it, and the pointer dies with the session.
int sSocket_Session_GetRing(SocketIOSession* s, SocketRxRing** out) {
  if (s == nullptr || out == nullptr || !s->ring) return -1;
  *out = s->ring.get();
  return 0;
}
