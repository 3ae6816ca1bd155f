/*
 * Receives RTP media for a media-framework component. A posted tick runs OnTick, which first
 * answers waiting port requests from the jitter buffer, then moves datagrams from each stream's
 * RTP ring through the RTP session into that buffer, and finally reports the ring fill level. Each
 * stream may also have a thread that handles RTCP and keep-alives and shares the RTP session under
 * session_lock. Packets stay in ring memory until their descriptors are released, so flushing must
 * come before rings are changed. Streams are created first, then given a network, and RTCP is
 * started last, because the earlier steps end running RTCP threads.
 */
#include "media/manager/streaming/network_source.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/osal.h"
#include "media/manager/streaming/rtcp.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr char kPierce[] = "pierce the nat";
// Counts the text without its terminating zero, which is therefore not sent.
constexpr uint32_t kPierceLength = 14;
constexpr uint32_t kSilenceMs = 15000;
constexpr uint32_t kKeepAliveBuffer = 56;
constexpr uint32_t kWindowMs = 3000;
// Returned by PortGetBuffer when the request stays open, or when an earlier one is still open. The
// event passed with the request is signalled once a buffer has been stored.
constexpr int kPending = 6;

NetworkSource* SourceOf(MFW_Object* object) { return reinterpret_cast<NetworkSource*>(object); }

bool IsOpen(const NsStreamSlot& s) { return s.binding != nullptr; }

// ---- descriptors -------------------------------------------------------------------------------

// The descriptor pool's release hook: the packet behind the descriptor goes back to its ring.
// While stopped the rings are emptied wholesale instead, and a descriptor from before the last
// emptying leaves its slot alone: the slot may hold a new datagram by then.
int ReleaseDescriptor(void* context, void* block) {
  auto* ns = static_cast<NetworkSource*>(context);
  auto* d = static_cast<RtpDescriptor*>(block);
  // Clearing the packet pointer makes a second release of the same block a no-op.
  if (d->extension.type != 1 || d->extension.packet == nullptr) return 0;
  auto* packet = reinterpret_cast<uint8_t*>(d->extension.packet);
  d->extension.packet = nullptr;
  // StreamCallback stamped the descriptor with the generation current at that time. If it was
  // stamped 4 and StopIO has since moved the source to 5, the ring was reset in between and the
  // address no longer belongs to this descriptor.
  if (ns->object.state == kMfwStopped || d->buffer.reserved != ns->generation) return 0;
  // The descriptor does not record its ring, so each slot's current ring is asked whether it owns
  // the address. This is why code that swaps or clears rings flushes the jitter buffer first: once
  // a ring has left its slot, its packets are not found here.
  for (auto& s : ns->slots) {
    if (s.rtp_ring && s.rtp_ring->Owns(packet)) {
      s.rtp_ring->Free(packet);
      break;
    }
  }
  return 0;
}

// ---- jitter control ----------------------------------------------------------------------------

// Moves the jitter buffer's playout delay to 3 x jitter + 100 ms: up at once, down when the
// difference is 11 ms or more (the media clock goes back by as much).
void ControlDelay(NsStreamSlot* s) {
  NetworkSource* ns = s->source;
  const int32_t target = static_cast<int32_t>(3 * s->jitter + 100);
  const int32_t current = static_cast<int32_t>(s->playout);
  MFW_TRACE("[JB]adjustment %d CurrentPlayOut %d\n", target, current);
  if (target >= current) {
    if (MFW_JitterAdjustDelay(ns->jitter, target - current) == 0) s->playout = static_cast<uint32_t>(target);
  } else if (current - target >= 11) {
    if (MFW_JitterAdjustDelay(ns->jitter, -(current - target)) == 0) {
      int32_t clock = 0;
      MFW_ComponentClockGetTime(ns->object.owner, &clock);
      MFW_ComponentClockSetTime(ns->object.owner, clock - (current - target));
      s->playout = static_cast<uint32_t>(target);
    }
  }
}

// Every depacketised packet: slew the clock behind it, update the jitter and the delay, insert.
int StreamCallback(void* context, MFW_MediaBuffer* descriptor) {
  auto* s = static_cast<NsStreamSlot*>(context);
  NetworkSource* ns = s->source;
  int32_t clock = 0;
  MFW_ComponentClockGetTime(ns->object.owner, &clock);
  const int32_t lead = static_cast<int32_t>(descriptor->timestamp) - clock;
  // Keeps the media clock at least 50 behind the newest packet. A lead of 20 asks for a change of
  // -30 with 40 as the third argument; a packet already late by 10 gives -60 and 80.
  if (lead < 50) {
    MFW_ComponentClockAdjust(ns->object.owner, lead - 50, static_cast<uint32_t>((50 - lead) * 4 / 3));
  }
  // The stamp has to be in place before the insert: if the insert is refused, the release below
  // runs ReleaseDescriptor, which compares it to decide whether the packet goes back to its ring.
  descriptor->reserved = ns->generation;
  sNsRtp_UpdateJitter(s, descriptor->timestamp, s->last_arrival);
  MFW_TRACE("<jitter_trace> %d\n", static_cast<int>(s->jitter));
  ControlDelay(s);
  if (MFW_JitterInsert(ns->jitter, s->index, descriptor, s->last_arrival) != 0) {
    MFW_PoolRelease(descriptor);
    return -1;
  }
  return 0;
}

// RTCP goes to the address and port in the stream description, whereas keep-alives and NAT
// piercing use the peer set by SetNetwork. Without an RTCP socket, as after kNsSetRings, it fails
// with -1.
int SendRtcp(void* context, const uint8_t* bytes, uint32_t length) {
  auto* s = static_cast<NsStreamSlot*>(context);
  if (s->rtcp_io == nullptr) return -1;
  return gSocket_SendTo(s->rtcp_io, s->description.peer_rtcp_address, s->description.peer_rtcp_port,
                        bytes, length);
}

// ---- RTCP thread -------------------------------------------------------------------------------

void EndRtcpThread(NsStreamSlot* s) {
  if (s->thread == nullptr) return;
  OSAL_SetEvent(s->stop_event);
  OSAL_WaitForever(s->thread);
  OSAL_CloseHandle(s->thread);
  OSAL_CloseHandle(s->stop_event);
  s->thread = s->stop_event = nullptr;
}

// The keep-alive: an RTP packet of 8 zero bytes (20 on the wire) to the peer's RTP port.
void SendKeepAlive(NsStreamSlot* s, uint8_t* buffer) {
  // The same buffer serves each keep-alive, so it is cleared and its record rebuilt before the
  // session adds a header again.
  std::memset(buffer, 0, kKeepAliveBuffer);
  auto* r = reinterpret_cast<RtpPacketRecord*>(buffer);
  r->offset = kRtpRecordRoom;
  r->length = 8;
  r->timestamp = 0;
  r->marker = 0;
  if (gRtpSession_Send(s->binding->session, r, 0) != 0 || s->rtp_io == nullptr) return;
  if (gSocket_SendTo(s->rtp_io, s->peer_address, s->peer_rtp_port, RtpPacketBytes(r), r->length) == 0) {
    ++s->keep_alive_sent;
  }
}

// Runs one round per period until the stop event is set: take at most one RTCP datagram or count a
// silent period, send a receiver report if the peer has been heard, and send a keep-alive when
// due. session_lock is held for the whole round, because Drain uses the same session from the
// tick.
DWORD RtcpThread(void* argument) {
  auto* s = static_cast<NsStreamSlot*>(argument);
  // Until the peer's RTCP is first heard, the limit is 15 seconds of silence in whole periods: a
  // period of 5000 gives 3. Afterwards the caller's timeout_count applies. A limit of 0, from
  // either source, turns the timeout off.
  uint32_t allowed = kSilenceMs / s->rtcp_period;
  uint8_t silent = 0;
  uint8_t keep_alive[kKeepAliveBuffer + 8];
  // Starting at the full interval makes the first round send a keep-alive at once.
  uint32_t since_keep_alive = kNsKeepAliveMs;
  uint32_t result = 0;
  // Periods counted from the start, so that a late wake-up does not shift the ones after it.
  uint32_t next = s->rtcp_start + s->rtcp_period;
  for (;;) {
    // The signed difference stays right when the millisecond counter wraps. A negative value means
    // the round is overdue, so the wait becomes 0 and missed rounds are caught up back to back.
    const auto left = static_cast<int32_t>(next - OSAL_Milliseconds());
    OSAL_Wait(s->stop_event, left > 0 ? static_cast<uint32_t>(left) : 0, &result);
    if (result == WAIT_OBJECT_0) break;
    next += s->rtcp_period;
    std::lock_guard<std::mutex> lock(s->session_lock);
    if (s->binding == nullptr) continue;
    if (s->binding->session->rtcp_heard) allowed = s->timeout_count;
    if (s->rtcp_ring) {
      uint8_t* datagram = nullptr;
      uint32_t length = 0;
      if (s->rtcp_ring->Take(&datagram, &length)) {
        // The head room is the space kept in front of the received bytes. It comes from the socket
        // session, or is the default record room when rings were supplied without sockets.
        const uint16_t room = s->rtcp_io ? s->rtcp_io->head_room : kRtpRecordRoom;
        RtcpSummary summary{};
        gRtcp_ReceiveCompound(s->binding, reinterpret_cast<RtpPacketRecord*>(datagram), length, room, &summary);
        s->rtcp_ring->Free(datagram);
        silent = 0;
      } else if (++silent >= allowed && allowed != 0) {
        // Posted to a channel rather than reported from this thread; OnPostedEvent passes it to
        // the owner. The count restarts, so continued silence is reported again after another full
        // limit.
        MFW_ChannelPost(s->source->events, kNsEventRtcpTimeout);
        silent = 0;
      }
    }
    RtcpEvent request{};
    request.type = kRtcpRr;
    gRtcp_SendIfHeard(s->binding->session, &request);
    since_keep_alive += s->rtcp_period;
    if (since_keep_alive >= kNsKeepAliveMs) {
      SendKeepAlive(s, keep_alive);
      since_keep_alive = 0;
    }
    s->rtcp_rounds.fetch_add(1);
  }
  return 0;
}

// Restarts the thread if one is already running. A period of 0 is refused because RtcpThread
// divides by it. The fields are filled in before the thread is created, as it reads them
// immediately.
int StartRtcp(NsStreamSlot* s, uint32_t period, uint32_t timeouts) {
  if (!IsOpen(*s) || period == 0) return -1;
  EndRtcpThread(s);
  s->rtcp_period = period;
  s->timeout_count = timeouts;
  s->rtcp_start = OSAL_Milliseconds();
  s->rtcp_rounds = 0;
  if (OSAL_CreateEvent(&s->stop_event) != 0 || s->stop_event == nullptr) return -1;
  OSAL_CreateThread(&s->thread, RtcpThread, nullptr, 0, s);
  if (s->thread == nullptr) {
    OSAL_CloseHandle(s->stop_event);
    s->stop_event = nullptr;
    return -1;
  }
  OSAL_SetThreadPriority(s->thread, 1);
  return 0;
}

// ---- transport ---------------------------------------------------------------------------------

void TransportReset(NetworkSource* ns) {
  if (ns->jitter) MFW_JitterFlush(ns->jitter, kMfwJitterAllStreams);
  for (auto& s : ns->slots) {
    if (!IsOpen(s)) continue;
    EndRtcpThread(&s);
    std::lock_guard<std::mutex> lock(s.session_lock);
    gRtpStream_Rebase(s.binding);
  }
}

// Hands the oldest slot's chain to a pending request once it is older than the playout delay.
int DeliverOutput(NsStreamSlot* s) {
  if (!s->pending) return 0;
  MFW_MediaBuffer* first = nullptr;
  if (MFW_JitterPop(s->source->jitter, s->index, &first, OSAL_Milliseconds()) != 0) return kPending;
  *s->pending_out = first;
  s->pending = false;
  s->pending_out = nullptr;
  MFW_EventSignalStatus(s->pending_wait, 0);
  return 0;
}

// Keeps running totals and a bit rate over windows just longer than 3 seconds. Bytes times 8 over
// milliseconds gives kilobits per second: 375000 bytes in 3001 ms yield 999. The 64-bit product
// avoids overflow, and bit_rate keeps its old value until the next window closes.
void CountDatagram(NsStreamSlot* s, uint32_t length, uint32_t now) {
  s->total_bytes += length;
  s->packets += 1;
  if (!s->window_started) {
    s->window_started = true;
    s->window_start = now;
    s->window_bytes = 0;
  }
  s->window_bytes += length;
  const uint32_t elapsed = now - s->window_start;
  if (elapsed > kWindowMs) {
    s->bit_rate = static_cast<uint32_t>(uint64_t{s->window_bytes} * 8 / elapsed);
    s->window_start = now;
    s->window_bytes = 0;
  }
}

// Takes datagrams from the RTP ring while the jitter buffer has room for the stream.
void Drain(NsStreamSlot* s) {
  if (s->rtp_ring == nullptr) return;
  NetworkSource* ns = s->source;
  const uint32_t now = OSAL_Milliseconds();
  // When the jitter buffer is full, datagrams stay in the ring; the rising fill level is what
  // Monitor then sees.
  while (MFW_JitterIsFull(ns->jitter, s->index, now) == 0) {
    uint8_t* datagram = nullptr;
    uint32_t length = 0;
    if (!s->rtp_ring->Take(&datagram, &length)) break;
    CountDatagram(s, length, now);
    uint32_t arrival = 0;
    std::memcpy(&arrival, datagram + kRtpArrivalWord, sizeof arrival);
    // Stored before the receive call because StreamCallback uses it for the jitter estimate and
    // the insert.
    s->last_arrival = arrival;
    int r;
    {
      std::lock_guard<std::mutex> lock(s->session_lock);
      r = gRtpStream_Receive(s->binding, reinterpret_cast<RtpPacketRecord*>(datagram), length, s->head_room);
    }
    if (r != 0) s->rtp_ring->Free(datagram);  // refused; a released descriptor freed it already
  }
}

// Looks only at slots that have an RTP ring. Fills of 20 and 61 give an average of 40, rounded
// down, and a maximum of 61. With no rings both results are 0, and the count check prevents a
// division by zero.
void FillLevels(NetworkSource* ns, uint32_t* average, uint32_t* maximum) {
  uint32_t sum = 0, count = 0, high = 0;
  for (auto& s : ns->slots) {
    if (s.rtp_ring == nullptr) continue;
    const auto fill = static_cast<uint32_t>(s.rtp_ring->FillPercent());
    sum += fill;
    ++count;
    if (fill > high) high = fill;
  }
  *average = sum < 2 || count == 0 ? sum : sum / count;
  *maximum = high;
}

void Monitor(NetworkSource* ns) {
  FillLevels(ns, &ns->average_fill, &ns->maximum_fill);
  const uint16_t next = sNetworkSource_BufferingState(ns->buffering, ns->average_fill, ns->maximum_fill);
  if (next == ns->buffering) return;
  // The old state is in the upper half and the new one in the lower: going from 1 to 2 sends
  // 0x00010002. Nothing is sent while the state stays the same.
  const uint32_t code = uint32_t{ns->buffering} << 16 | next;
  ns->buffering = next;
  MFW_ComponentChildEvent(ns->object.owner, kNsEventBuffering, code, 0);
}

// Requests are served before draining, so chains popped from the jitter buffer make room for new
// datagrams in the same pass. It does not post itself again; further passes need further calls to
// sNetworkSource_Tick.
void OnTick(void* context, uintptr_t*, MFW_Channel*) {
  auto* ns = static_cast<NetworkSource*>(context);
  for (auto& s : ns->slots) {
    if (!IsOpen(s)) continue;
    DeliverOutput(&s);
    Drain(&s);
  }
  Monitor(ns);
  std::lock_guard<std::mutex> lock(ns->lock);
  // Cleared only at the end, so ticks requested during the pass are merged into it instead of
  // queueing.
  ns->tick_posted = false;
}

void OnPostedEvent(void* context, uintptr_t* payload, MFW_Channel*) {
  auto* ns = static_cast<NetworkSource*>(context);
  MFW_ComponentChildEvent(ns->object.owner, static_cast<int>(payload[0]), 0, 0);
}

// Empties the jitter buffer and both rings of every stream.
void StopIO(NetworkSource* ns) {
  if (ns->jitter) MFW_JitterFlush(ns->jitter, kMfwJitterAllStreams);
  ++ns->generation;
  for (auto& s : ns->slots) {
    if (s.rtp_io) MFW_IORequest(&s.rtp_io->handle, kSocketEmpty, 0, 0);
    if (s.rtcp_io) MFW_IORequest(&s.rtcp_io->handle, kSocketEmpty, 0, 0);
    if (s.rtp_ring) s.rtp_ring->Reset();
    if (s.rtcp_ring) s.rtcp_ring->Reset();
  }
}

// ---- output ports ------------------------------------------------------------------------------

int PortGetBuffer(MFW_Port* port, void** out, MFW_EventHandle wait) {
  auto* p = reinterpret_cast<NsPort*>(port);
  NsStreamSlot& s = p->source->slots[p->index];
  if (out == nullptr) return mfw::kBadArg;
  if (s.pending) return kPending;
  s.pending = true;
  s.pending_out = out;
  s.pending_wait = wait;
  return DeliverOutput(&s);
}

int PortStreamInfo(MFW_Port* port, void* info, uint32_t) {
  auto* p = reinterpret_cast<NsPort*>(port);
  if (info == nullptr) return mfw::kBadArg;
  *static_cast<MFW_StreamInfo*>(info) = p->source->slots[p->index].description.format;
  return 0;
}

// A port belongs to its stream slot and is freed by DestroyPort, so destroying it through its own
// interface is refused.
int PortDestroy(MFW_Port*) { return mfw::kFail; }

void DestroyPort(NsStreamSlot* s) {
  delete s->port;
  s->port = nullptr;
}

// ---- streams -----------------------------------------------------------------------------------

void CloseStream(NsStreamSlot* s) {
  EndRtcpThread(s);
  if (s->source->jitter) MFW_JitterFlush(s->source->jitter, s->index);
  std::lock_guard<std::mutex> lock(s->session_lock);
  gRtpStream_Close(s->binding);
  s->binding = nullptr;
  s->pending = false;
}

void ClearNetwork(NsStreamSlot* s) {
  s->rtp_io = s->rtcp_io = nullptr;
  s->rtp_ring = s->rtcp_ring = nullptr;
  s->head_room = kRtpRecordRoom;
}

// Needs a free slot and a description with transport 2. The first stream creates the jitter buffer
// that later ones share, and it lives until Destroy. The slot is passed as context to both
// callbacks, so its address must not change while the binding is open.
int CreateStream(NetworkSource* ns, uint32_t index, const NsStreamDescription* d) {
  if (index >= kNsStreams || d == nullptr || d->transport != 2) return -1;
  NsStreamSlot& s = ns->slots[index];
  if (IsOpen(s)) return -1;
  if (ns->jitter == nullptr) {
    if (MFW_JitterCreate(&ns->jitter, kNsStreams, kNsSlotMs, kNsMaxAgeMs, kNsStartDelayMs, kNsMaxDelayMs) != 0) {
      return -1;
    }
    MFW_JitterSetWrap(ns->jitter, 65536);  // ordered by RTP sequence number
  }
  s.description = *d;
  s.playout = 20;
  s.jitter = 10;
  s.primed = false;
  const RtpStreamDescription binding{d->codec, d->transport, d->kind, d->clock_rate, d->payload_type};
  {
    std::lock_guard<std::mutex> lock(s.session_lock);
    if (gRtpStream_Open(&s.binding, &binding, ns->descriptors, StreamCallback, SendRtcp, &s, nullptr) != 0) {
      s.binding = nullptr;
      return -1;
    }
  }
  s.port = new (std::nothrow) NsPort{};
  if (s.port == nullptr) {
    CloseStream(&s);
    return -1;
  }
  MFW_PortInit(&s.port->port, &ns->object, d->codec);
  s.port->source = ns;
  s.port->index = index;
  s.port->port.ops.destroy = PortDestroy;
  s.port->port.ops.get_buffer = PortGetBuffer;
  s.port->port.ops.get_stream_info = PortStreamInfo;
  ++ns->stream_count;
  // Resets the other open streams too: their buffered packets are dropped and their RTCP threads
  // end.
  TransportReset(ns);
  return 0;
}

int DeleteStream(NetworkSource* ns, uint32_t index) {
  if (index >= kNsStreams || ns->stream_count == 0) return -1;
  NsStreamSlot& s = ns->slots[index];
  // The port shows that creation was completed, so stream_count is lowered only for streams that
  // were counted.
  if (s.port == nullptr) return -1;
  DestroyPort(&s);
  --ns->stream_count;
  CloseStream(&s);
  s.description = {};
  s.flags &= ~1u;
  ClearNetwork(&s);
  return 0;
}

// The record carries the stream index, peer RTP port, peer address, RTP socket session and RTCP
// socket session in words 1 to 5. The rings are taken from the sessions; a null session leaves its
// ring null.
int SetNetwork(NetworkSource* ns, const MFW_Record* r) {
  const uintptr_t index = r->word[1];
  if (index >= kNsStreams) return -1;
  NsStreamSlot& s = ns->slots[index];
  // The flush inside must also run while the old rings are still in the slot, because
  // ReleaseDescriptor looks for a packet's owner there.
  TransportReset(ns);  // the RTCP threads end before the sessions they use change
  s.peer_rtp_port = static_cast<uint16_t>(r->word[2]);
  s.peer_address = static_cast<uint32_t>(r->word[3]);
  s.rtp_io = reinterpret_cast<SocketIOSession*>(r->word[4]);
  s.rtcp_io = reinterpret_cast<SocketIOSession*>(r->word[5]);
  s.rtp_ring = s.rtcp_ring = nullptr;
  if (s.rtp_io) {
    sSocket_Session_GetRing(s.rtp_io, &s.rtp_ring);
    s.head_room = s.rtp_io->head_room;
  }
  if (s.rtcp_io) sSocket_Session_GetRing(s.rtcp_io, &s.rtcp_ring);
  return 0;
}

// Sends a short text from the sockets that will receive media, since outgoing traffic makes a NAT
// open a mapping for replies. RTCP uses the next port up, for example 5005 for RTP on 5004. The
// first failure ends the loop, and an RTP socket without an RTCP socket counts as one.
int PierceNat(NetworkSource* ns) {
  for (auto& s : ns->slots) {
    if (s.rtp_io == nullptr) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(kPierce);
    if (gSocket_SendTo(s.rtp_io, s.peer_address, s.peer_rtp_port, bytes, kPierceLength) != 0) return -1;
    if (s.rtcp_io == nullptr ||
        gSocket_SendTo(s.rtcp_io, s.peer_address, static_cast<uint16_t>(s.peer_rtp_port + 1), bytes, kPierceLength) != 0) {
      return -1;
    }
  }
  return 0;
}

template <typename T>
void Put(uintptr_t destination, T value) {
  if (destination) *reinterpret_cast<T*>(destination) = value;
}

// Handles one command and releases its record on the way out, so the caller must not use the
// record afterwards. Word 1 is a stream index only for commands that address a stream; for queries
// it is a destination pointer, and Put skips null destinations.
int Custom(MFW_Object* self, MFW_Record* r) {
  NetworkSource* ns = SourceOf(self);
  int result = 0;
  const uintptr_t index = r->word[1];
  NsStreamSlot& first = ns->slots[0];
  switch (r->code) {
    case kNsStartRtcp:
      // Streams are numbered from 1 in this command, but from 0 in the others that take an index.
      result = index == 1 || index == 2
                   ? StartRtcp(&ns->slots[index - 1], static_cast<uint32_t>(r->word[2]), static_cast<uint32_t>(r->word[3]))
                   : -1;
      break;
    case kNsCreateStream:
      result = CreateStream(ns, static_cast<uint32_t>(index), reinterpret_cast<const NsStreamDescription*>(r->word[2]));
      break;
    case kNsDeleteStream: result = DeleteStream(ns, static_cast<uint32_t>(index)); break;
    case kNsSetNetwork: result = SetNetwork(ns, r); break;
    case kNsClearNetwork:
    case kNsSetRings:
      if (index >= kNsStreams) {
        result = -1;
        break;
      }
      // The reset comes first so that buffered packets return to the old rings before these leave
      // the slot.
      TransportReset(ns);
      ClearNetwork(&ns->slots[index]);
      if (r->code == kNsSetRings) {
        ns->slots[index].rtp_ring = reinterpret_cast<SocketRxRing*>(r->word[2]);
        ns->slots[index].rtcp_ring = reinterpret_cast<SocketRxRing*>(r->word[3]);
      }
      break;
    case kNsFlagStream:
      if (index >= kNsStreams) result = -1;
      else ns->slots[index].flags |= 1;
      break;
    case kNsReportStart:
      std::memset(ns->report, 0, sizeof ns->report);
      ns->report_start = OSAL_Milliseconds();
      ns->report_interval = static_cast<uint32_t>(r->word[1]);
      ns->report_threshold = static_cast<uint32_t>(r->word[2]);
      break;
    case kNsReportCopy:
      if (r->word[1]) std::memcpy(reinterpret_cast<void*>(r->word[1]), ns->report, sizeof ns->report);
      break;
    case kNsFillLevels: {
      uint32_t average = 0, maximum = 0;
      FillLevels(ns, &average, &maximum);
      Put<uint32_t>(r->word[1], average);
      Put<uint32_t>(r->word[2], maximum);
      Put<uint32_t>(r->word[3], ns->buffering);
      break;
    }
    case kNsTick: result = sNetworkSource_Tick(ns); break;
    case kNsJitter:
      Put<uint32_t>(r->word[1], first.jitter);
      Put<uint32_t>(r->word[2], first.last_media);
      break;
    case kNsJitterCounters: {
      uint32_t late = 0, too_old = 0;
      if (ns->jitter) MFW_JitterStats(ns->jitter, &late, &too_old);
      // The order is the reverse of MFW_JitterStats: the too-old count goes to word 1 and the late
      // count to word 2.
      Put<uint32_t>(r->word[1], too_old);
      Put<uint32_t>(r->word[2], late);
      break;
    }
    case kNsReceiveRate:
      Put<uint32_t>(r->word[1], first.bit_rate);
      Put<uint32_t>(r->word[2], first.total_bytes);
      Put<uint32_t>(r->word[3], first.packets);
      break;
    case kNsLoss: {
      uint32_t cumulative = 0, fraction = 0, app[2] = {};
      if (IsOpen(first)) {
        // The RTCP thread updates the same session, so the figures are read under its lock. A
        // closed stream reports zeros.
        std::lock_guard<std::mutex> lock(first.session_lock);
        gRtpSession_GetLoss(first.binding->session, &cumulative, &fraction);
        std::memcpy(app, first.binding->session->peer_app, sizeof app);
      }
      Put<uint32_t>(r->word[1], cumulative);
      Put<uint32_t>(r->word[2], fraction);
      Put<uint32_t>(r->word[3], app[0]);
      Put<uint32_t>(r->word[4], app[1]);
      break;
    }
    case kNsPierceNat: result = PierceNat(ns); break;
    default: result = -1; break;
  }
  MFW_PoolRelease(r);
  return result;
}

// Takes one state message per call and acknowledges it even when its code is not handled here;
// with no message waiting, nothing is acknowledged.
void OnCommand(void* context, uint8_t) {
  NetworkSource* ns = SourceOf(static_cast<MFW_Object*>(context));
  MFW_Record* n = MFW_ObjectTakeMessage(&ns->object);
  if (n == nullptr) return;
  switch (n->code) {
    case kMfwNotifyStop:
      // Set before StopIO so that descriptors released by the flush leave the rings alone.
      ns->object.state = kMfwStopped;
      StopIO(ns);
      TransportReset(ns);
      break;
    case kMfwNotifyRun:
      // Discards what the sockets and rings collected while stopped. The state changes to running
      // only afterwards, for the same reason as in the stop case.
      if (ns->object.state == kMfwStopped) StopIO(ns);
      ns->object.state = kMfwRunning;
      sNetworkSource_Tick(ns);
      break;
    case kMfwNotifyPause: ns->object.state = kMfwPaused; break;
    case kMfwNotifyFlush: ns->object.state = kMfwFlushing; break;
    default: break;
  }
  MFW_PoolRelease(n);
  MFW_ComponentAck(ns->object.owner, 0);
}

// Also cleans up after a failed sNetworkSource_Create, hence the null checks. Threads end first
// because they post to the events channel; deferred work is purged before the channels go, as it
// refers to them. The descriptor pool outlives the jitter buffer and the streams, which may still
// release descriptors into it.
int Destroy(MFW_Object* self) {
  NetworkSource* ns = SourceOf(self);
  for (auto& s : ns->slots) EndRtcpThread(&s);
  if (ns->events) {
    MFW_PurgeDeferred(ns->object.owner->scheduler, &ns->events->head);
    MFW_ChannelDestroyLater(ns->events);
  }
  if (ns->tick) {
    MFW_PurgeDeferred(ns->object.owner->scheduler, &ns->tick->head);
    MFW_ChannelDestroyLater(ns->tick);
  }
  ns->object.state = kMfwStopped;  // packets go back with the rings, not one by one
  if (ns->jitter) MFW_JitterDestroy(ns->jitter);
  for (auto& s : ns->slots) {
    DestroyPort(&s);
    std::lock_guard<std::mutex> lock(s.session_lock);
    gRtpStream_Close(s.binding);
    s.binding = nullptr;
  }
  if (ns->descriptors) MFW_PoolDestroy(ns->descriptors);
  if (MFW_Record* n = MFW_ObjectTakeMessage(&ns->object)) MFW_PoolRelease(n);
  if (ns->object.task) MFW_TaskDelete(ns->object.task);
  delete ns;
  return 0;
}

int GetPort(MFW_Object* self, uint32_t index, MFW_Port** port) {
  if (port == nullptr) return mfw::kBadArg;
  NetworkSource* ns = SourceOf(self);
  if (index >= kNsStreams || ns->slots[index].port == nullptr) return mfw::kFail;
  *port = &ns->slots[index].port->port;
  return 0;
}

// This is the number of existing streams, not the highest index plus one: if only stream 1 exists
// the count is 1, yet GetPort fails for index 0.
int GetPortCount(MFW_Object* self, uint16_t* count) {
  if (count == nullptr) return mfw::kBadArg;
  *count = SourceOf(self)->stream_count;
  return 0;
}

int Prepare(MFW_Object*) { return 0; }
int Connect(MFW_Object*, MFW_Port*, uint32_t) { return 0; }

}  // namespace

// Running estimate of how unevenly packets arrive compared with their media times. The first
// packet only sets starting values: delay 100 and jitter 10, from which ControlDelay then computes
// a target of 130.
void sNsRtp_UpdateJitter(NsStreamSlot* s, uint32_t media_time, uint32_t arrival) {
  if (!s->primed) {
    s->playout = 100;
    s->jitter = 10;
    s->primed = true;
  } else {
    // Differences modulo 2^32, so a wrap of either clock gives the small true difference.
    int32_t d = static_cast<int32_t>(arrival - s->jitter_arrival) -
                static_cast<int32_t>(media_time - s->last_media);
    // A jump above 1000 is counted as 100, so one long gap or timestamp break moves the estimate
    // only a little.
    if (std::abs(d) > 1000) d = 100;
    // Moves a sixteenth of the way to the new difference: from 10, a difference of 90 adds 80 / 16
    // = 5 and gives 15. Integer division drops the remainder, so gaps smaller than 16 change
    // nothing.
    s->jitter = static_cast<uint32_t>(static_cast<int32_t>(s->jitter) + (std::abs(d) - static_cast<int32_t>(s->jitter)) / 16);
  }
  s->jitter_arrival = arrival;
  s->last_media = media_time;
}

// Moves at most one level per call, so an average of 60 takes state 0 to 1 and then to 2 on the
// next tick. Levels are entered and left at different fills, which prevents flapping: state 3
// starts at a maximum of 90 but falls back to 2 only at 45 or less.
uint16_t sNetworkSource_BufferingState(uint16_t state, uint32_t average, uint32_t maximum) {
  switch (state) {
    case 0: return average >= 15 ? 1 : 0;
    case 1:
      if (average >= 45 || maximum >= 55) return 2;
      return average == 0 ? 0 : 1;
    case 2:
      if (maximum >= 90) return 3;
      return average <= 15 ? 1 : 2;
    case 3:
      if (maximum == 100) return 4;
      return maximum <= 45 ? 2 : 3;
    case 4: return maximum <= 90 ? 3 : 4;
    default: return state;
  }
}

// Posts at most one tick at a time. While one is queued or running, further calls return 0 without
// posting, so callers may ask as often as they like.
int sNetworkSource_Tick(NetworkSource* ns) {
  if (ns == nullptr || ns->tick == nullptr) return -1;
  {
    std::lock_guard<std::mutex> lock(ns->lock);
    if (ns->tick_posted) return 0;
    ns->tick_posted = true;
  }
  return MFW_ChannelPost(ns->tick, 1);
}

// Sets *out only when everything has been built; after the argument check, failures leave it null.
// Value initialisation zeroes the members, which lets Destroy tell what was created if the pool or
// a channel fails.
int sNetworkSource_Create(MFW_Object** out, MFW_Component* owner) {
  if (out == nullptr || owner == nullptr || owner->scheduler == nullptr) return mfw::kBadArg;
  *out = nullptr;
  auto* ns = new (std::nothrow) NetworkSource{};
  if (ns == nullptr) return mfw::kNoMemory;
  MFW_Task* task = nullptr;
  if (MFW_TaskCreateOn(owner->scheduler, &task, 2, nullptr, OnCommand, &ns->object) != 0) {
    delete ns;
    return mfw::kFail;
  }
  MFW_ObjectInit(&ns->object, owner, kMfwSource);
  ns->object.task = task;
  for (uint16_t i = 0; i < kNsStreams; ++i) {
    ns->slots[i].source = ns;
    ns->slots[i].index = i;
  }
  if (MFW_PoolCreate(&ns->descriptors, kNsDescriptors, sizeof(RtpDescriptor), nullptr, ReleaseDescriptor, ns) != 0 ||
      MFW_ChannelCreate(&ns->tick, OnTick, ns, owner->scheduler) != 0 ||
      MFW_ChannelCreate(&ns->events, OnPostedEvent, ns, owner->scheduler) != 0) {
    Destroy(&ns->object);
    return mfw::kNoMemory;
  }
  ns->object.ops.destroy = Destroy;
  ns->object.ops.prepare = Prepare;
  ns->object.ops.custom_command = Custom;
  ns->object.ops.connect = Connect;
  ns->object.ops.get_port = GetPort;
  ns->object.ops.get_port_count = GetPortCount;
  *out = &ns->object;
  return 0;
}
