/*
 * Sends encoded frames as RTP, one stream per connected input, and runs an RTCP thread beside
 * each. An input slot firing leads through OnSlots and OnFrame to sRtpSendData, which cuts the
 * frame into packets, and the next frame is requested after that. The RTCP thread polls the RTCP
 * socket, parses what arrives and asks for reports; its events return to the main media thread
 * through a channel. The stream's lock guards the session, counters and rate shared by both
 * threads. A stream must be added, and its session opened, before frames can go out.
 */
#include "media/manager/streaming/streamer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "media/manager/framework/codes.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/osal.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace {

constexpr char kPierce[] = "pierce the nat";
// Counts the text without its terminating zero: 6 + 1 + 3 + 1 + 3.
constexpr uint32_t kPierceLength = 14;
constexpr uint32_t kDefaultRtcpPeriod = 3000;
constexpr uint32_t kSilenceMs = 15000;

// Relies on the object being the first member of RtpStreamer.
RtpStreamer* StreamerOf(MFW_Object* object) { return reinterpret_cast<RtpStreamer*>(object); }

bool KnownCodec(uint32_t codec) {
  return codec == 0x101 || codec == 0x201 || codec == 0x202 || codec == 0x203 || codec == 0x500;
}

RtpPacketRecord* PacketRecord(RtpStreamerStream* s) {
  return reinterpret_cast<RtpPacketRecord*>(s->packet.get());
}

// The caller must hold s->lock. The rate is recomputed when a packet arrives more than a second
// after the window began, so it keeps its last value while nothing is sent.
void CountBits(RtpStreamerStream* s, uint32_t bytes) {
  const uint32_t now = OSAL_Milliseconds();
  if (!s->window_started) {
    s->window_started = true;
    s->window_start = now;
  }
  s->window_bytes += bytes;
  // Unsigned subtraction stays right when the millisecond counter wraps.
  const uint32_t elapsed = now - s->window_start;
  if (elapsed > 1000) {
    // Bits per millisecond, which is kbit/s: 125000 bytes in 1250 ms give 800. The product is
    // widened to 64 bits so that it cannot overflow.
    s->bit_rate = static_cast<uint32_t>(uint64_t{s->window_bytes} * 8 / elapsed);
    s->window_start = now;
    s->window_bytes = 0;
    MFW_TRACE("Sender BitRate %u\n", s->bit_rate);
  }
}

// One packet: `header` bytes of payload header (0, or 2 for H.263 continuations) then `n`
// bytes of the frame.
int SendPacket(RtpStreamerStream* s, const uint8_t* bytes, uint32_t n, const uint8_t* header,
               uint32_t header_length, bool marker, uint32_t timestamp) {
  RtpPacketRecord* r = PacketRecord(s);
  uint8_t* payload = s->packet.get() + kRtpPayloadOffset;
  // The caller keeps header_length + n within kRtpMaxPayload; no size is checked here.
  if (header_length) std::memcpy(payload, header, header_length);
  std::memcpy(payload + header_length, bytes, n);
  r->offset = kRtpRecordRoom;
  r->length = static_cast<uint16_t>(header_length + n);
  r->marker = marker ? 1 : 0;
  r->timestamp = timestamp;
  {
    std::lock_guard<std::mutex> lock(s->lock);  // the RTCP thread reads the counters and rate
    if (gRtpSession_Send(s->session, r, 0) != 0) return -1;
    CountBits(s, r->length + 80u);
  }
  // Done after the lock is released, so the RTCP thread does not wait for the socket. The packet
  // buffer needs no lock, as that thread does not use it.
  return gSocket_SendTo(s->rtp_io, s->peer_address, s->peer_rtp_port, RtpPacketBytes(r), r->length);
}

constexpr uint32_t kH263Codec = 0x202;

// Bytes `begin` to `end` of a frame in packets of at most kRtpMaxPayload, the marker on the last
// one when `last`. H.263 packets carry the payload header of RFC 4629: a range that starts with
// a start code's two zero bytes replaces them with a header with P set, the other packets get
// an empty one.
int SendRange(RtpStreamerStream* s, const uint8_t* frame, uint32_t begin, uint32_t end, bool last,
              uint32_t timestamp) {
  static constexpr uint8_t kPictureStart[2] = {0x04, 0x00};
  static constexpr uint8_t kContinuation[2] = {0x00, 0x00};
  // Were kRtpMaxPayload 1400, a 3000-byte H.263 range starting with two zero bytes would go out as
  // 1398, 1398 and 202 frame bytes, each behind a 2-byte header. The first packet also consumes
  // the two zeros, so `at` moves 0, 1400, 2798, 3000.
  for (uint32_t at = begin; at < end;) {
    const uint8_t* header = nullptr;
    uint32_t skip = 0;
    if (s->codec == kH263Codec) {
      // The length test comes before the two reads, so a one-byte range is not read past its end.
      // Later packets of the range get the empty header even if they happen to begin with zeros.
      const bool start = at == begin && end - at >= 2 && frame[at] == 0 && frame[at + 1] == 0;
      header = start ? kPictureStart : kContinuation;
      skip = start ? 2 : 0;
    }
    const uint32_t header_length = header != nullptr ? 2 : 0;
    const uint32_t n = std::min(end - at - skip, kRtpMaxPayload - header_length);
    // The marker needs both `last` and a packet that reaches the end of the range, so a split
    // range carries it once.
    if (SendPacket(s, frame + at + skip, n, header, header_length, last && at + skip + n == end, timestamp) != 0) {
      return -1;
    }
    at += skip + n;
  }
  return 0;
}

// The encoder's packet-information block, when the buffer carries one in front of its data.
const uint32_t* PacketInfo(const MFW_MediaBuffer* b) {
  // The block sits at a fixed distance before the data, so a smaller offset leaves no room for
  // one.
  if (b->offset < kEncoderPacketInfoDistance) return nullptr;
  return reinterpret_cast<const uint32_t*>(b->data + b->offset - kEncoderPacketInfoDistance);
}

void Notify(RtpStreamerStream* s, int event) {
  MFW_ComponentChildEvent(s->owner->object.owner, event, 0, 0);
}

// Events of an RTCP thread reach the owner on the main media thread.
void OnPostedEvent(void* context, uintptr_t* payload, MFW_Channel*) {
  auto* s = static_cast<RtpStreamerStream*>(context);
  const auto event = static_cast<int>(payload[0]);
  if (event == kStreamerEventRate) {
    // Copied under the lock and reported without it, so the owner's handler cannot block the RTCP
    // thread or deadlock. The report is a local: the pointer is good just for the duration of the
    // event.
    RateAdaptationReport report;
    {
      std::lock_guard<std::mutex> lock(s->lock);
      report = s->rate;
    }
    MFW_ComponentChildEvent(s->owner->object.owner, event, reinterpret_cast<uintptr_t>(&report), 0);
    return;
  }
  Notify(s, event);
}

// The session's events (under the stream's lock: they come from parsing and sending).
int SessionEvent(void* context, RtcpEvent* event) {
  auto* s = static_cast<RtpStreamerStream*>(context);
  if (event->type == kRtcpRr) {
    // Kept for the RTCP thread, which puts it into the application data of its next report.
    s->session->last_round_trip = event->round_trip;
    // A zero round trip leaves the previous rate figures in place and posts nothing.
    if (event->round_trip != 0) {
      // The loss is a fraction of 256: 64 becomes 64 * 100 / 256 = 25 percent.
      s->rate = {event->round_trip, s->bit_rate, event->jitter, event->fraction_lost * 100 / 256};
      // Posted, not called, because s->lock is held here and OnPostedEvent takes it again. The
      // figures are stored even when rate adaptation is off.
      if (s->enable_ra && s->events) MFW_ChannelPost(s->events, kStreamerEventRate);
    }
  } else if (event->type == kRtcpReady) {
    uint32_t length = 0;
    const uint8_t* bytes = gRtcp_CompoundBytes(event, &length);
    if (s->rtcp_io == nullptr) {
      MFW_TRACE("IOSessionRTCP is NULL \n");
    } else if (bytes != nullptr) {
      // This is where reports built by the session leave: the RTCP thread's request comes back
      // here as a kRtcpReady event.
      gSocket_SendTo(s->rtcp_io, s->peer_address, s->peer_rtcp_port, bytes, length);
    }
  }
  return 0;
}

DWORD RtcpThread(void* argument) {
  auto* s = static_cast<RtpStreamerStream*>(argument);
  // Number of silent periods tolerated before the peer is first heard: 15000 / 3000 = 5. A period
  // above 15000 gives 0, which turns the timeout off for that phase.
  uint32_t allowed = kSilenceMs / s->rtcp_period;
  uint8_t silent = 0;
  uint32_t result = 0;
  char name[] = "VSHR";
  for (;;) {
    // The wait is both the period timer and the stop signal, so a stop does not have to sit out
    // the period.
    OSAL_Wait(s->stop_event, s->rtcp_period, &result);
    if (result == WAIT_OBJECT_0) break;
    // Held for the rest of the turn, through parsing and sending, because SessionEvent relies on
    // it.
    std::lock_guard<std::mutex> lock(s->lock);
    // The thread may be started before a session is opened; it then idles one period at a time.
    if (s->session == nullptr) continue;
    // Once the peer has been heard, the limit given to StartRtcp replaces the initial one.
    if (s->session->rtcp_heard) allowed = s->timeout_count;
    // Averages the frames sent since the last turn: delays of 40, 50 and 60 give 50. With no
    // frames the old average stands, and the division by zero is avoided.
    if (s->delay_count) {
      s->average_delay = s->delay_sum / s->delay_count;
      s->delay_sum = s->delay_count = 0;
    }
    uint8_t* datagram = nullptr;
    uint32_t length = 0;
    uint16_t room = 0;
    // Takes at most one datagram per period; others wait in the ring.
    if (s->rtcp_io && sSocket_Session_Poll(s->rtcp_io, &datagram, &length, &room) == 0) {
      auto* record = reinterpret_cast<RtpPacketRecord*>(datagram);
      uint32_t arrival = 0;
      // Read before the record is written, since the record is laid over the same head room and
      // could overwrite the stamp.
      std::memcpy(&arrival, datagram + kRtpArrivalWord, sizeof arrival);
      record->offset = room;
      // The polled length includes the head room, while the record wants the packet alone.
      record->length = static_cast<uint16_t>(length - room);
      record->arrival = arrival;
      RtcpEvent* event = nullptr;
      gRtcp_Parse(s->session, record, &event);
      gRtcp_FreeEvent(event);
      sSocket_Session_Free(s->rtcp_io, datagram);
      silent = 0;
    } else if (++silent >= allowed && allowed != 0) {
      MFW_ChannelPost(s->events, kStreamerEventRtcpTimeout);
      silent = 0;
    }
    // words, name, app and request live on this stack, so they must not be used after the send
    // below returns.
    uint32_t words[2] = {s->average_delay, s->session->last_round_trip};
    RtcpAppData app{1, name, reinterpret_cast<uint8_t*>(words), sizeof words};
    RtcpEvent request{};
    request.type = kRtcpSr;
    request.app = &app;
    gRtcp_SendIfHeard(s->session, &request);
  }
  return 0;
}

// Must be called without s->lock: the thread takes that lock on each turn, and waiting for it here
// would deadlock. The event is closed after the wait because the thread still uses it until then.
// Without a thread this does nothing.
void EndRtcpThread(RtpStreamerStream* s) {
  if (s->thread == nullptr) return;
  OSAL_SetEvent(s->stop_event);
  OSAL_WaitForever(s->thread);
  OSAL_CloseHandle(s->thread);
  OSAL_CloseHandle(s->stop_event);
  s->thread = s->stop_event = nullptr;
}

void CloseIo(RtpStreamerStream* s) {
  if (s->rtp_io) MFW_IOClose(&s->rtp_io->handle);
  if (s->rtcp_io) MFW_IOClose(&s->rtcp_io->handle);
  // The sessions may live on until the network worker lets go of them, so the pointers are dropped
  // at once. sRtpSendData then refuses frames until a session is opened again.
  s->rtp_io = s->rtcp_io = nullptr;
}

// Asks the input for the next frame; it arrives in `frame` when the input slot fires.
void Request(RtpStreamer* st, RtpStreamerStream* s) {
  // After a failed send no more frames are asked for until StopStream clears the flag.
  if (s->input == nullptr || s->input->ops.get_buffer == nullptr || s->failed) return;
  // Registered before the request, as the input may fill the slot during the call.
  MFW_TaskWaitEvents(st->object.task, s->mask);
  const int rc = s->input->ops.get_buffer(s->input, reinterpret_cast<void**>(&s->frame), s->input_slot);
  if (rc < 0 && rc != mfw::kSecondWaiter) MFW_TRACE("input of codec 0x%x refused a request: %d\n", s->codec, rc);
}

// Owns the buffer and releases it on each path but a failed send, where s->frame keeps it for
// StopStream to release. Frames that arrive while paused are still sent. After the end of the
// stream or an error no new request is made.
void OnFrame(RtpStreamer* st, RtpStreamerStream* s, MFW_MediaBuffer* b) {
  if (b == nullptr) {  // a flush woke the request with nothing
    return;
  }
  if (st->object.state != kMfwRunning && st->object.state != kMfwPaused) {
    MFW_PoolRelease(b);
    return;
  }
  if (b->flags == kMfwBufferEndOfStream) {
    MFW_PoolRelease(b);
    Notify(s, kStreamerEventEnd);
    return;
  }
  if (sRtpSendData(s, b) != 0) {
    s->failed = true;
    s->frame = b;  // kept: the owner stops the streamer
    Notify(s, kStreamerEventError);
    return;
  }
  MFW_PoolRelease(b);
  Request(st, s);
}

}  // namespace

// Returns -1 if the session, sockets or packet buffer are missing, or as soon as a packet fails;
// packets already sent are not taken back.
int sRtpSendData(RtpStreamerStream* s, MFW_MediaBuffer* b) {
  if (s == nullptr || b == nullptr || (b->flags & kMfwBufferBase) == 0 || !s->packet ||
      s->session == nullptr || s->rtp_io == nullptr) {
    return -1;
  }
  const uint8_t* frame = b->data + b->offset;
  const uint32_t length = b->length;
  // Turns milliseconds into clock ticks: at 90000 Hz, 40 ms become 90 * 40 = 3600.
  const uint32_t timestamp = s->clock_rate / 1000 * b->timestamp;
  const uint32_t* info = PacketInfo(b);
  // Mode 1, which AddStream sets, skips the table and splits the frame by size alone. An absent or
  // empty table has the same effect.
  if (s->packetise_mode != 1 && info != nullptr && info[2] != 0) {
    // The encoder's table holds packet offsets, count + 1 of them: packet i is the frame's bytes
    // from entry i to entry i + 1.
    const uint32_t* offsets = info + 6;
    // Limits the count to what the block can hold: 24 bytes come before the table, entries take 4,
    // and one more entry than packets is needed. Were the distance 64, this would be (64 - 24) / 4
    // - 1 = 9 packets.
    const uint32_t count = std::min<uint32_t>(info[2], (kEncoderPacketInfoDistance - 24) / 4 - 1);
    for (uint32_t i = 0; i < count; ++i) {
      // Offsets 0, 700 and 1500 with a frame of 1400 bytes give 0 to 700 and 700 to 1400; the
      // second is cut to the frame and takes the marker.
      const uint32_t begin = offsets[i], end = std::min(offsets[i + 1], length);
      // Skips empty or backward entries, and those that start beyond the frame.
      if (begin >= end) continue;
      if (SendRange(s, frame, begin, end, i + 1 == count || end == length, timestamp) != 0) return -1;
      if (end == length) break;
    }
  } else {
    if (s->codec == kH263Codec && length < 2) return -1;
    if (SendRange(s, frame, 0, length, true, timestamp) != 0) return -1;
  }
  if (info != nullptr) {
    std::lock_guard<std::mutex> lock(s->lock);
    // info[5] is a tick count set upstream, so the difference is the frame's age once its packets
    // are out. The RTCP thread averages and clears these sums.
    s->delay_sum += GetTickCount() - info[5];
    s->delay_count += 1;
  }
  return 0;
}

// Sends a short text from both local ports so that a NAT on the way opens a mapping for each. It
// is not RTP and does not touch the session's counters. If the RTP port fails, the RTCP port is
// not tried.
int sRtpStream_PierceNat(RtpStreamerStream* s) {
  if (s == nullptr || s->rtp_io == nullptr || s->rtcp_io == nullptr) return -1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(kPierce);
  if (gSocket_SendTo(s->rtp_io, s->peer_address, s->peer_rtp_port, bytes, kPierceLength) != 0) {
    return -1;
  }
  return gSocket_SendTo(s->rtcp_io, s->peer_address, s->peer_rtcp_port, bytes, kPierceLength);
}

namespace {

int OpenSession(RtpStreamer* st, RtpStreamerStream* s, const RtpStreamerSessionParameter& p) {
  s->parameter = p;
  s->clock_rate = p.clock_rate;
  const int profile = gRtp_CodecProfile(s->codec);
  // Without a profile for the codec, or without a socket agent, no session can be made.
  if (profile < 0 || st->socket_agent == nullptr) return -1;
  RtpSessionConfig config{};
  config.profile = static_cast<uint8_t>(profile);
  config.flags = kRtpSenderCounters;
  config.table_size = 1;
  config.payload_type = static_cast<uint8_t>(p.payload_type);
  config.bandwidth = p.bandwidth;
  config.clock_rate = p.clock_rate;
  config.stream_tag = 1;
  config.event_callback = SessionEvent;
  config.event_context = s;
  RtpSession* session = nullptr;
  if (gRtpSession_Create(&config, &session) != 0) return -1;
  MFW_IOHandle* rtp = nullptr;
  MFW_IOHandle* rtcp = nullptr;
  // Send-only, so this socket gets no receive ring.
  const SocketSetParameter rtp_set{0, 0, 0, kSocketSendOnly, p.local_port, p.local_address, p.peer_address};
  // The head room is made large enough for a packet record, which the RTCP thread lays over it.
  // RTCP uses the port after RTP on both sides, such as 5004 and 5005.
  const SocketSetParameter rtcp_set{12288, 0, kRtpRecordRoom, kSocketReceive | kSocketSendOnly,
                                    static_cast<uint16_t>(p.local_port + 1), p.local_address,
                                    p.peer_address};
  // Stops at the first failure, and a handle that was not opened stays null for the cleanup below.
  // The last request turns message mode off, so RTCP datagrams wait in the ring to be polled.
  bool ok = MFW_IOOpen(st->socket_agent, &rtp, nullptr) == 0 &&
            sSocket_IOAgent_Set(SocketSession(rtp), nullptr, nullptr, &rtp_set) == 0 &&
            MFW_IOOpen(st->socket_agent, &rtcp, nullptr) == 0 &&
            sSocket_IOAgent_Set(SocketSession(rtcp), nullptr, nullptr, &rtcp_set) == 0 &&
            MFW_IORequest(rtcp, kSocketMessages, 0, 0) == 0;
  // Taken after the slow opening work, just for the switch: an RTCP thread may already be running
  // and reading these fields.
  std::lock_guard<std::mutex> lock(s->lock);
  s->rtp_io = rtp ? SocketSession(rtp) : nullptr;
  s->rtcp_io = rtcp ? SocketSession(rtcp) : nullptr;
  if (!ok) {
    CloseIo(s);
    gRtpSession_Destroy(session);
    return -1;
  }
  gRtpSession_Destroy(s->session);
  s->session = session;
  s->peer_address = p.peer_address;
  s->peer_rtp_port = static_cast<uint16_t>(p.peer_rtp_port);
  s->peer_rtcp_port = static_cast<uint16_t>(p.peer_rtp_port + 1);
  s->delay_sum = s->delay_count = 0;
  return 0;
}

// Also serves as a restart: the old thread is ended before period and limit change. A period of 0
// means 3000 ms; a limit of 0 disables the timeout once the peer has been heard.
int StartRtcp(RtpStreamer* st, RtpStreamerStream* s, uint32_t period, uint32_t timeouts) {
  EndRtcpThread(s);
  s->rtcp_period = period ? period : kDefaultRtcpPeriod;
  s->timeout_count = timeouts;
  // The channel is kept across restarts and goes in Destroy.
  if (s->events == nullptr &&
      MFW_ChannelCreate(&s->events, OnPostedEvent, s, st->object.owner->scheduler) != 0) {
    return -1;
  }
  // Must exist before the thread, whose first action is to wait on it.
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

// Stop, and flush: the RTCP thread ends before the handles and sessions it uses go.
void StopStream(RtpStreamer* st, RtpStreamerStream* s, bool close_io) {
  EndRtcpThread(s);
  // Either a frame that arrived but was not handled yet, or the one kept after a failed send.
  if (s->frame) MFW_PoolRelease(s->frame);
  s->frame = nullptr;
  s->failed = false;
  // A flush keeps the sockets, so sending can resume with the same session; a stop needs a new
  // kStreamerOpenSession. In both cases RTCP stays off until kStreamerStartRtcp comes again.
  if (close_io) CloseIo(s);
  (void)st;
}

// Stops at the first stream whose call returns nonzero and passes that value on, so a callback
// that should reach all streams has to return 0.
template <typename F>
int EachStream(RtpStreamer* st, F f) {
  int result = 0;
  for (auto& s : st->streams) {
    if (s.used && (result = f(s)) != 0) break;
  }
  return result;
}

// Takes ownership of the record and releases it on each path, unknown codes included.
int Custom(MFW_Object* self, MFW_Record* record) {
  RtpStreamer* st = StreamerOf(self);
  int result = 0;
  const uintptr_t* w = record->word;
  switch (record->code) {
    case kStreamerOpenSession: {
      const auto* p = reinterpret_cast<const RtpStreamerSessionParameter*>(w[1]);
      result = -1;
      if (p == nullptr) break;
      for (auto& s : st->streams) {
        // Opens each stream with this codec, and the last one decides the result. It stays -1 when
        // none matches.
        if (s.used && s.codec == p->codec) result = OpenSession(st, &s, *p);
      }
      break;
    }
    case kStreamerOutputSwitch: st->output_switch = true; break;
    case kStreamerPacketiseMode:
      // The comma makes the lambda return 0; returning the assigned mode would end the loop after
      // the first stream.
      EachStream(st, [&](RtpStreamerStream& s) { return s.packetise_mode = static_cast<uint8_t>(w[1]), 0; });
      break;
    case kStreamerStartRtcp:
      result = EachStream(st, [&](RtpStreamerStream& s) {
        return StartRtcp(st, &s, static_cast<uint32_t>(w[2]), static_cast<uint32_t>(w[3]));
      });
      break;
    case kStreamerSenderStats:
      EachStream(st, [&](RtpStreamerStream& s) {
        std::lock_guard<std::mutex> lock(s.lock);
        gRtpSession_GetSenderStats(
            s.session, reinterpret_cast<uint32_t*>(w[1]), reinterpret_cast<uint32_t*>(w[2]),
            reinterpret_cast<uint32_t*>(w[3]), reinterpret_cast<uint32_t*>(w[4]),
            reinterpret_cast<uint32_t*>(w[5]), reinterpret_cast<uint32_t*>(w[6]),
            reinterpret_cast<uint32_t*>(w[7]));
        return 0;  // the last stream's figures remain
      });
      break;
    case kStreamerBitRate:
      EachStream(st, [&](RtpStreamerStream& s) {
        std::lock_guard<std::mutex> lock(s.lock);
        if (w[1]) *reinterpret_cast<uint32_t*>(w[1]) = s.bit_rate;
        return 0;
      });
      break;
    case kStreamerPierceNat:
      result = EachStream(st, [&](RtpStreamerStream& s) { return sRtpStream_PierceNat(&s); });
      break;
    case kStreamerStartCopy:
    case kStreamerStopCopy:
      result = -1;  // the copy to the writer is not built
      break;
    default: result = -1; break;
  }
  MFW_PoolRelease(record);
  return result;
}

void OnSlots(void* context, uint8_t events) {
  RtpStreamer* st = StreamerOf(static_cast<MFW_Object*>(context));
  for (auto& s : st->streams) {
    if (!s.used || (events & s.mask) == 0) continue;
    MFW_MediaBuffer* b = s.frame;
    // Cleared before OnFrame, which may request the next frame into this same field; clearing it
    // afterwards could lose that frame.
    s.frame = nullptr;
    OnFrame(st, &s, b);
  }
}

void OnCommand(void* context, uint8_t) {
  RtpStreamer* st = StreamerOf(static_cast<MFW_Object*>(context));
  MFW_Record* n = MFW_ObjectTakeMessage(&st->object);
  if (n == nullptr) return;
  const uint32_t before = st->object.state;
  switch (n->code) {
    case kMfwNotifyStop:
      for (auto& s : st->streams) {
        if (s.used) StopStream(st, &s, true);
      }
      MFW_TaskCancel(st->object.task);
      st->object.state = kMfwStopped;
      break;
    case kMfwNotifyRun:
    case kMfwNotifyPause:
      // The container passes through pause on its way from stop to run: the first frames are
      // asked for when the streamer leaves the stopped state, either way.
      st->object.state = n->code == kMfwNotifyRun ? kMfwRunning : kMfwPaused;
      // Going from pause to run asks for nothing, because a request is still outstanding from
      // before and a second one would overlap it.
      if (before == kMfwStopped) {
        for (auto& s : st->streams) {
          if (s.used && s.frame == nullptr) Request(st, &s);
        }
      }
      break;
    case kMfwNotifyFlush:
      // A streamer that is already stopped has nothing to flush, but the command is acknowledged
      // all the same.
      if (before != kMfwStopped) {
        for (auto& s : st->streams) {
          if (s.used) StopStream(st, &s, false);
        }
        MFW_TaskCancel(st->object.task);
      }
      st->object.state = kMfwStopped;
      break;
    default: break;
  }
  MFW_PoolRelease(n);
  // Sent for unknown codes too, so the owner gets an answer to each message taken.
  MFW_ComponentAck(st->object.owner, 0);
}

int Connect(MFW_Object* self, MFW_Port* upstream, uint32_t format) {
  return sRtpStreamer_AddStream(StreamerOf(self), upstream, format) == 0 ? 0 : mfw::kFail;
}
int Prepare(MFW_Object*) { return 0; }
// A sink has no output port to offer.
int GetPort(MFW_Object*, uint32_t, MFW_Port**) { return mfw::kFail; }
int StreamInfo(MFW_Object*, void*, uint32_t) { return 0; }

int Destroy(MFW_Object* self) {
  RtpStreamer* st = StreamerOf(self);
  for (auto& s : st->streams) {
    if (!s.used) continue;
    StopStream(st, &s, true);
    if (s.events) {
      // The thread has ended; events it posted must not reach a stream that is gone.
      MFW_PurgeDeferred(st->object.owner->scheduler, &s.events->head);
      // Comes after the purge, and after StopStream has ended the thread, the one place that posts
      // to this channel.
      MFW_ChannelDestroyLater(s.events);
    }
    gRtpSession_Destroy(s.session);
  }
  // A command that was delivered but not yet handled is released here, as OnCommand will not run
  // for it.
  if (MFW_Record* n = MFW_ObjectTakeMessage(&st->object)) MFW_PoolRelease(n);
  // Deleted before the streamer, because the task's callbacks hold a pointer to it.
  if (st->object.task) MFW_TaskDelete(st->object.task);
  delete st;
  return 0;
}

}  // namespace

int sRtpStreamer_AddStream(RtpStreamer* st, MFW_Port* input, uint32_t codec) {
  if (st == nullptr || !KnownCodec(codec) || st->stream_count >= kRtpStreamerStreams) return -1;
  // stream_count is raised at the very end, so a failed allocation leaves this entry unused for
  // the next attempt.
  RtpStreamerStream& s = st->streams[st->stream_count];
  s.packet.reset(new (std::nothrow) uint8_t[kRtpPacketBuffer + 8]());
  if (!s.packet) return -1;
  s.used = true;
  s.owner = st;
  s.input = input;
  s.codec = codec;
  s.packetise_mode = 1;
  // The first stream gets bit value 2, the second 4, and so on; OnSlots tests these bits to find
  // the stream that fired.
  s.mask = static_cast<uint8_t>(2u << st->stream_count);  // events 1..4, as the Writer uses them
  MFW_TaskGetEvent(st->object.task, s.mask, &s.input_slot);
  // Read once, when the stream is added, with 0 (off) if the value is missing. A later change in
  // the registry does not affect this stream.
  s.enable_ra = platform::reg::ReadDword(
      HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager\\RateAdaptation", u"EnableRA", 0);
  ++st->stream_count;
  return 0;
}

int sRtpStreamer_Create(MFW_Object** out, MFW_Component* owner) {
  if (out == nullptr || owner == nullptr || owner->scheduler == nullptr) return mfw::kBadArg;
  *out = nullptr;
  auto* st = new (std::nothrow) RtpStreamer{};
  if (st == nullptr) return mfw::kNoMemory;
  MFW_Task* task = nullptr;
  // The task gets the object as context, and OnSlots and OnCommand cast it back to the streamer.
  if (MFW_TaskCreateOn(owner->scheduler, &task, 2, OnSlots, OnCommand, &st->object) != 0) {
    delete st;
    return mfw::kFail;
  }
  MFW_ObjectInit(&st->object, owner, kMfwSink);
  st->object.task = task;
  // Without an I/O manager the agent stays null; the streamer is still created, but opening a
  // session fails.
  if (owner->io_manager) MFW_GetIOAgent(owner->io_manager, kSocketAgentId, &st->socket_agent);
  st->object.ops.destroy = Destroy;
  st->object.ops.prepare = Prepare;
  st->object.ops.custom_command = Custom;
  st->object.ops.connect = Connect;
  st->object.ops.get_stream_info = StreamInfo;
  st->object.ops.get_port = GetPort;
  *out = &st->object;
  return 0;
}
