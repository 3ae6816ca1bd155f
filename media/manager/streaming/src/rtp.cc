/*
 * Builds and receives RTP packets, tracks the sources they come from, and binds a session to a
 * media stream. Sending writes the header in front of a payload already in the buffer. Receiving
 * runs from gRtpStream_Receive through gRtpSession_Receive, which checks the header and updates
 * the source's counters, to the profile's depacketiser and then StreamDeliver, which wraps the
 * packet in a descriptor. The buffer then stays out until gRtpStream_ReleasePacket gives it back,
 * which needs the session alive, so releases come before gRtpStream_Close. The block pool used for
 * RTCP compounds is also here.
 */
#include "media/manager/streaming/rtp.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "media/manager/framework/osal.h"
#include "media/manager/streaming/src/bytes.h"
#include "media/manager/streaming/rtcp.h"
#include "platform/registry/registry.h"

namespace {

// Packets in sequence needed before a source's counters start.
constexpr uint32_t kProbation = 2;
// Forward steps below this count as loss, and backward steps below kMaxMisorder as reordering;
// anything between is treated as a jump.
constexpr uint32_t kMaxDropout = 128;
constexpr uint32_t kMaxMisorder = 128;
constexpr uint32_t kSeqMod = 65536;
// Lies above the 16-bit range, so no sequence number can equal it.
constexpr uint32_t kNoBadSequence = 0x10001;

using rtpbytes::Get16;
using rtpbytes::Get32;
using rtpbytes::Put16;
using rtpbytes::Put32;

void InitStatsFrom(RtpReceptionStats* s, uint16_t sequence) {
  s->highest = sequence;
  // Followed by gRtp_UpdateSeq with the same number. Starting at 100, that call leaves probation
  // at 1; packet 101 then ends it, and counting begins with base 101 and received 1.
  s->base = static_cast<uint16_t>(sequence - 1);
  s->bad_sequence = kNoBadSequence;
  s->received = 0;
  s->cycles = 0;
  s->expected_prior = 0;
  s->received_prior = 0;
  s->jitter = 0;
  s->last_transit = 0;
  s->probation = kProbation;
}

// The header is written in place; the payload is already at offset 48.
int Packetise(RtpSession* session, RtpPacketRecord* packet) {
  RtpSenderInfo* sender = session->sender.get();
  // On entry length is the payload alone; on return it covers header, payload and padding.
  const uint32_t payload = packet->length;
  uint16_t sequence = 0;
  uint32_t offset = 0;
  if (sender != nullptr) {
    // Counts payload bytes without header or padding, as the SR's octet count is defined.
    sender->octets += payload;
    sender->sequence = static_cast<uint16_t>(sender->sequence + 1);
    sender->packets += 1;
    // Kept in milliseconds for WriteReport: timestamp 1600 at 8 units per ms is 200.
    sender->last_media_time = static_cast<uint32_t>(packet->timestamp / session->clock_per_ms);
    sequence = sender->sequence;
    offset = sender->timestamp_offset;
  }
  uint8_t* header = RtpPacketBytes(packet);
  header[0] = 0x80;
  // The marker's low four bits carry the RTP marker; the upper ones are used for the H.263 picture
  // start on receipt.
  header[1] = static_cast<uint8_t>(session->PayloadType() | ((packet->marker & 0x0F) ? 0x80 : 0));
  Put16(header + 2, sequence);
  Put32(header + 4, offset + packet->timestamp);
  Put32(header + 8, session->ssrc);
  uint32_t length = payload + kRtpHeaderSize;
  // Fills up to a 32-bit boundary, so the buffer needs up to 3 spare bytes after the payload. A
  // length of 173 gets two zeros and the count 3, making 176.
  if (length % 4 != 0) {
    const uint32_t padding = 4 - length % 4;
    // Padding bytes are zeroed: whatever the buffer held before must not reach the wire.
    std::memset(header + length, 0, padding - 1);
    length += padding;
    header[0] |= 0x20;
    header[length - 1] = static_cast<uint8_t>(padding);
  }
  packet->length = static_cast<uint16_t>(length);
  session->flags |= kRtpFlagHasSent;
  return 0;
}

int DepacketiseGeneric(RtpSession* session, RtpPacketRecord* packet) {
  // gRtpSession_Receive has already moved the offset past the header, so this points at the
  // payload.
  packet->data = RtpPacketBytes(packet);
  packet->stream_tag = session->stream_tag;
  return session->packet_callback ? session->packet_callback(session->packet_context, packet) : 0;
}

// RFC 4629 payload header: P, V, PLEN, PEBIT.
int DepacketiseH263(RtpSession* session, RtpPacketRecord* packet) {
  const uint32_t length = packet->length;
  if (length < 3) return -1;
  uint8_t* bytes = RtpPacketBytes(packet);
  const bool p = (bytes[0] & 0x04) != 0;
  const bool v = (bytes[0] & 0x02) != 0;
  // PLEN has six bits, the top one in the first byte and five in the second: 0x01 0x10 gives 32 +
  // 2 = 34.
  const uint32_t plen = (bytes[0] & 0x01) * 32u + (bytes[1] >> 3);
  // Two fixed bytes, one more when V is set, then the extra picture header.
  const uint32_t skip = 2 + (v ? 1 : 0) + plen;
  if (skip > length) return -1;
  uint8_t* data = bytes + skip;
  uint32_t remaining = length - skip;
  // P means the sender left out the two zero bytes of a start code. They are restored in place,
  // which always fits because skip is at least 2.
  if (p) {
    data -= 2;  // within the payload header just consumed
    data[0] = 0;
    data[1] = 0;
    remaining += 2;
  }
  packet->data = data;
  packet->length = static_cast<uint16_t>(remaining);
  // Passes the picture start to StreamDeliver in the high nibble, beside the RTP marker.
  packet->marker = static_cast<uint8_t>((packet->marker & 0x0F) | (p ? 0x10 : 0));
  packet->stream_tag = session->stream_tag;
  return session->packet_callback ? session->packet_callback(session->packet_context, packet) : 0;
}

}  // namespace

// Free blocks form a list by index through link, ending at -1. A taken block holds its byte
// distance from the pool in the upper bits of link and a use count of 1 in the low byte: distance
// 40 gives 10241. There is no locking here, so calls on one pool must not overlap.
RtcpBlock* gRtcpPool_Alloc(RtcpPool* pool) {
  if (pool == nullptr || pool->valid != 1 || pool->free_head < 0 ||
      static_cast<uint32_t>(pool->free_head) >= pool->last_index) {
    return nullptr;
  }
  const int32_t index = pool->free_head;
  RtcpBlock* block = &pool->blocks[static_cast<size_t>(index)];
  pool->free_head = block->link;
  const auto distance = static_cast<int32_t>(reinterpret_cast<uint8_t*>(block) -
                                             reinterpret_cast<uint8_t*>(pool));
  block->link = distance * 256 + 1;
  return block;
}

// Undoes gRtcpPool_Alloc and refuses pointers outside the pool.
int gRtcpPool_Free(RtcpPool* pool, RtcpBlock* block) {
  if (pool == nullptr || block < pool->blocks.data() ||
      block >= pool->blocks.data() + kRtcpBlockCount) {
    return -1;
  }
  const auto distance = static_cast<int32_t>(reinterpret_cast<uint8_t*>(block) -
                                             reinterpret_cast<uint8_t*>(pool));
  if ((block->link >> 8) != distance || (block->link & 0xFF) == 0) return -1;  // not taken
  // Lowers the use count; the block goes back on the list when it reaches zero.
  block->link -= 1;
  if ((block->link & 0xFF) != 0) return 0;
  const auto index = static_cast<int32_t>(block - pool->blocks.data());
  // Put at the head, so the block freed last is the next one handed out.
  block->link = pool->free_head;
  pool->free_head = index;
  return 0;
}

// Returns -1 for an unknown codec. A known number must still pass gRtpSession_Create, which
// accepts just the generic and H.263 profiles.
int gRtp_CodecProfile(uint32_t codec) {
  switch (codec) {
    case 0x201: return kRtpProfileGeneric;
    case 0x202: return kRtpProfileH263;
    case 0x101: return 1;
    case 0x102:
    case 0x103: return 6;
    case 0x104: return 2;
    case 0x203: return 7;
    default: return -1;
  }
}

uint32_t gRtp_Random32() {
  std::srand(OSAL_Milliseconds());
  (void)std::rand();
  return static_cast<uint32_t>(std::rand());
}

void gRtp_ReadCname(char* out, size_t capacity) {
  const std::u16string value = platform::reg::ReadString(
      HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager\\RTP", u"CNAME", u"mediaflow@phone",
      kRtpCnameMax);
  size_t n = 0;
  for (char16_t c : value) {
    // Keeps one byte for the terminator, so capacity must be at least 1. Skipped characters do not
    // use up room.
    if (n + 1 >= capacity) break;
    if (c < 0x20 || c > 0x7E) continue;  // SDES text goes on the wire: printable ASCII only
    out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
}

// On success the caller owns the session and ends it with gRtpSession_Destroy. On an early return
// the unique_ptr frees whatever was built so far, and *out stays null.
int gRtpSession_Create(const RtpSessionConfig* config, RtpSession** out) {
  if (config == nullptr || out == nullptr) return -1;
  *out = nullptr;
  if (config->profile != kRtpProfileGeneric && config->profile != kRtpProfileH263) {
    return kRtpBadProfile;
  }
  // The rate becomes a divisor when timestamps are turned into milliseconds.
  if (config->clock_rate == 0) return -1;
  std::unique_ptr<RtpSession> s(new (std::nothrow) RtpSession{});
  if (!s) return -1;
  s->profile = config->profile;
  s->stream_tag = config->stream_tag;
  s->event_callback = config->event_callback;
  s->event_context = config->event_context;
  s->packet_callback = config->packet_callback;
  s->packet_context = config->packet_context;
  // The low bits hold the RTP version, 2, which incoming packets are compared with under
  // kRtpFlagVersionMask.
  s->flags = 2;
  if (config->flags & kRtpSenderCounters) s->flags |= kRtpFlagSenderCounters;
  if (config->flags & kRtpReceptionStats) s->flags |= kRtpFlagReceptionStats;
  s->ssrc = gRtp_Random32();
  const uint32_t table = (config->flags & kRtpUseTableSize) ? config->table_size : 1;
  // The table size shares a 32-bit word with the payload type in its low byte: size 1 and type 96
  // give 0x160.
  if (table == 0 || table > 0xFFFF) return -1;
  s->payload_type_and_size = (table << 8) | config->payload_type;
  gRtp_ReadCname(s->cname, sizeof s->cname);
  if (config->flags & kRtpSenderCounters) {
    s->sender.reset(new (std::nothrow) RtpSenderInfo{});
    if (!s->sender) return -1;
  }
  s->sources.reset(new (std::nothrow) RtpSource[table]{});
  if (!s->sources) return -1;
  for (uint32_t i = 0; i < table; ++i) {
    RtpSource& source = s->sources[i];
    // Marks an empty slot, as ParseBye does when a source leaves.
    source.ssrc = 0xFFFFFFFF;
    if (config->flags & kRtpSenderCounters) {
      source.report.reset(new (std::nothrow) RtpReportInfo{});
      if (!source.report) return -1;
    }
    if (config->flags & kRtpReceptionStats) {
      source.stats.reset(new (std::nothrow) RtpReceptionStats{});
      if (!source.stats) return -1;
      source.stats->probation = kProbation;
      source.stats->max_dropout = kMaxDropout;
      source.stats->max_misorder = kMaxMisorder;
    }
  }
  s->ops.packetise = Packetise;
  s->ops.depacketise = s->profile == kRtpProfileH263 ? DepacketiseH263 : DepacketiseGeneric;
  // A double, so rates that are not whole thousands keep their fraction: 90000 gives 90 and 11025
  // gives 11.025.
  s->clock_per_ms = config->clock_rate * 0.001;
  // Chains the blocks as 0, 1, 2 and so on, with -1 after the last, the form gRtcpPool_Alloc
  // expects.
  for (uint32_t i = 0; i < kRtcpBlockCount; ++i) {
    s->rtcp_pool.blocks[i].link = i + 1 < kRtcpBlockCount ? static_cast<int32_t>(i + 1) : -1;
  }
  s->initialised = 1;
  *out = s.release();
  return 0;
}

void gRtpSession_Destroy(RtpSession* session) { delete session; }

// Builds the packet in its own buffer; transmitting it is left to the caller.
int gRtpSession_Send(RtpSession* session, RtpPacketRecord* packet, uint32_t) {
  if (session == nullptr || packet == nullptr || session->ops.packetise == nullptr) return -1;
  return session->ops.packetise(session, packet);
}

RtpSource* gRtp_FindSource(RtpSession* session, uint32_t ssrc) {
  for (uint32_t i = 0; i < session->TableSize(); ++i) {
    RtpSource& source = session->sources[i];
    // The state is tested as well, because a peer could really use 0xFFFFFFFF, the value found in
    // empty slots.
    if (source.state != kRtpSourceFree && source.ssrc == ssrc) return &source;
  }
  return nullptr;
}

// Does not reserve the slot: the caller must set its state and SSRC before the next search. Null
// means the table is full.
RtpSource* gRtp_FreeSource(RtpSession* session) {
  for (uint32_t i = 0; i < session->TableSize(); ++i) {
    if (session->sources[i].state == kRtpSourceFree) return &session->sources[i];
  }
  return nullptr;
}

// Updates the loss counters for one packet. Returns 0 when it is in order, kRtpReordered when
// late, kRtpRestarted when the sender has begun a new sequence, and -1 while the source is on
// probation or after a first jump.
int gRtp_UpdateSeq(RtpReceptionStats* s, uint16_t sequence) {
  if (s->probation != 0) {
    if (sequence == static_cast<uint16_t>(s->highest + 1)) {
      s->probation -= 1;
      if (s->probation == 0) {
        s->base = sequence;
        s->highest = sequence;
        s->received = 1;
        s->expected_prior = 0;
        s->received_prior = 0;
        s->bad_sequence = kNoBadSequence;
        return 0;
      }
    } else {
      // This packet is the first of a new run, so one fewer is still needed.
      s->probation = kProbation - 1;
    }
    s->highest = sequence;
    return -1;
  }
  // The distance forward modulo 65536: from 65534 to 1 is 3. A packet five behind gives 65531.
  const uint32_t delta = (static_cast<uint32_t>(sequence) - s->highest) % kSeqMod;
  // Includes a delta of 0, so a duplicate counts as received.
  if (delta < s->max_dropout) {
    // A smaller number at a short forward distance means the sequence wrapped.
    if (sequence < s->highest) s->cycles += kSeqMod;
    s->highest = sequence;
    s->received += 1;
    return 0;
  }
  // With a misorder limit of 128 this means above 65408, fewer than 128 behind. The late packet
  // counts as received, but highest stays.
  if (delta > kSeqMod - s->max_misorder) {
    s->received += 1;
    return kRtpReordered;
  }
  // One stray packet must not reset the counters. After 100, a packet 5000 just records 5001 as
  // the next expected; if 5001 follows, the sender is taken to have restarted.
  if (sequence != s->bad_sequence) {
    s->bad_sequence = (static_cast<uint32_t>(sequence) + 1) % kSeqMod;
    return -1;
  }
  s->base = sequence;
  s->highest = sequence;
  s->received = 1;
  s->expected_prior = 0;
  s->received_prior = 0;
  s->cycles = 0;
  s->bad_sequence = kNoBadSequence;
  return kRtpRestarted;
}

// Checks the header, finds or adds the source, updates its counters, then narrows the record to
// the payload for the depacketiser. A refused header leaves the session unchanged.
int gRtpSession_Receive(RtpSession* session, RtpPacketRecord* packet) {
  if (session == nullptr || packet == nullptr) return -1;
  uint32_t length = packet->length;
  if (length < kRtpHeaderSize) return -1;
  const uint8_t* bytes = RtpPacketBytes(packet);
  if ((bytes[0] >> 6) != (session->flags & kRtpFlagVersionMask)) return -1;
  if ((bytes[1] & 0x7F) != session->PayloadType()) return -1;
  uint32_t padding = 0;
  if (bytes[0] & 0x20) {
    // The last byte gives the padding length, itself included.
    padding = bytes[length - 1];
    if (length < padding + kRtpHeaderSize) return -1;
  }
  // Four bytes per contributing source follow the fixed header.
  uint32_t header = kRtpHeaderSize + 4u * (bytes[0] & 0x0F);
  if (header + padding > length) return -1;
  if (bytes[0] & 0x10) {
    // The extension's own four bytes must be present before its word count is read. Two
    // contributing sources and a one-word extension add 8 + 8 bytes.
    if (header + 4 + padding > length) return -1;
    const uint32_t words = Get16(bytes + header + 2);
    header += 4 + 4 * words;
    if (header + padding > length) return -1;
  }
  // From here gRtcp_Send may send, since a valid packet shows that the peer is there.
  session->peer_heard = 1;
  const uint32_t ssrc = Get32(bytes + 8);
  const uint16_t sequence = static_cast<uint16_t>(bytes[2] << 8 | bytes[3]);
  const uint32_t timestamp = Get32(bytes + 4);
  RtpSource* source = gRtp_FindSource(session, ssrc);
  packet->source_seen = 1;
  if (source == nullptr) {
    source = gRtp_FreeSource(session);
    // A full table refuses new sources. With one slot, a second SSRC gets in after a BYE has freed
    // the first.
    if (source == nullptr) return -1;
    source->state = kRtpSourceActive;
    source->ssrc = ssrc;
    source->cname[0] = '\0';
    if (source->stats) InitStatsFrom(source->stats.get(), sequence);
    packet->source_seen = 0;
  } else if (source->state == kRtpSourceAnnounced) {
    source->state = kRtpSourceActive;
    if (source->stats) InitStatsFrom(source->stats.get(), sequence);
  }
  packet->sequence = sequence;
  packet->timestamp = timestamp;
  // The result of gRtp_UpdateSeq matters to the counters alone: packets on probation or after a
  // jump are still delivered.
  if (RtpReceptionStats* stats = source->stats.get()) {
    (void)gRtp_UpdateSeq(stats, sequence);
    // Both terms are in milliseconds. The clocks share no origin, so just the change from one
    // packet to the next means something.
    const uint32_t transit =
        packet->arrival - static_cast<uint32_t>(timestamp / session->clock_per_ms);
    // The first packet has no earlier transit to compare with, so it merely sets last_transit.
    if (!session->jitter_primed) {
      session->jitter_primed = 1;
    } else {
      const int32_t diff = static_cast<int32_t>(transit - stats->last_transit);
      const double d = diff < 0 ? -static_cast<double>(diff) : static_cast<double>(diff);
      // Moves one sixteenth of the way towards the new difference: jitter 16 and difference 48
      // give 18.
      const double jitter = stats->jitter + (d - stats->jitter) * 0.0625;
      stats->jitter = static_cast<uint32_t>(jitter);
    }
    stats->last_transit = transit;
  }
  packet->marker = static_cast<uint8_t>(bytes[1] >> 7);
  length -= padding;
  // From here the record covers the payload alone, without header or padding.
  packet->offset = static_cast<uint16_t>(packet->offset + header);
  packet->length = static_cast<uint16_t>(length - header);
  packet->stream_tag = session->stream_tag;
  return session->ops.depacketise(session, packet);
}

// ---- stream binding ---------------------------------------------------------------------------

namespace {

int StreamDeliver(void* context, RtpPacketRecord* packet) {
  auto* binding = static_cast<RtpStreamBinding*>(context);
  // The record lies at the start of the receive buffer, so its address is also what free_packet
  // takes.
  uint8_t* buffer = reinterpret_cast<uint8_t*>(packet);
  // Set when the stream opens and by gRtpStream_Rebase: this packet becomes time zero.
  if (binding->flags & 1) {
    binding->flags &= static_cast<uint16_t>(~1u);
    binding->time_base = packet->timestamp;
  }
  void* block = nullptr;
  if (binding->descriptors == nullptr ||
      MFW_PoolAlloc(binding->descriptors, &block, nullptr) != 0 || block == nullptr) {
    // With no descriptor nobody downstream will learn of the packet, so its buffer goes back here.
    if (binding->free_packet) binding->free_packet(buffer);
    return -1;
  }
  auto* d = static_cast<RtpDescriptor*>(block);
  std::memset(d, 0, sizeof *d);
  MFW_MediaBuffer& m = d->buffer;
  m.flags = kRtpDescriptorKind;
  // Stays right when the timestamp wraps. At 90 ticks per ms a difference of 3600 gives 40 ms.
  const uint32_t difference = packet->timestamp - binding->time_base;  // modulo 2^32
  m.timestamp = binding->ticks_per_ms ? difference / binding->ticks_per_ms : 0;
  m.offset = 0;
  m.length = packet->length;
  m.data = packet->data;
  uint16_t flags = 0;
  if (packet->marker & 0x0F) flags |= 1;
  if (packet->marker & 0x10) flags |= 2;
  // For this kind the value replaces the marker bits above: 7 when both 0x60 bits of the first
  // payload byte are set, otherwise 3. The length test keeps an empty payload from being read.
  if (binding->kind == 3) flags = (packet->length > 0 && (packet->data[0] & 0x60) == 0x60) ? 7 : 3;
  m.second = flags;
  m.order = packet->sequence;
  // Carries what gRtpStream_ReleasePacket needs to return the buffer once the receiver is done
  // with it; it checks for type 1.
  d->extension = {1, 12, packet, binding->session};
  m.extension = &d->extension;
  if (binding->deliver(binding->context, &m) != 0) return -1;
  return 0;
}

}  // namespace

// Creates a binding and its session, with the binding as context for both session callbacks. It
// must therefore stay at one address until gRtpStream_Close. On failure both are freed and *out is
// null.
int gRtpStream_Open(RtpStreamBinding** out, const RtpStreamDescription* description,
                    MFW_Pool* descriptors, RtpDeliverFunction deliver,
                    RtpRtcpSendFunction send_rtcp, void* context, RtpPacketFree free_packet) {
  if (out == nullptr || description == nullptr || deliver == nullptr) return -1;
  *out = nullptr;
  if (description->transport != 2) return -1;
  std::unique_ptr<RtpStreamBinding> b(new (std::nothrow) RtpStreamBinding{});
  if (!b) return -1;
  b->codec = description->codec;
  b->transport = description->transport;
  b->kind = description->kind;
  b->descriptors = descriptors;
  b->deliver = deliver;
  b->send_rtcp = send_rtcp;
  b->context = context;
  b->free_packet = free_packet;
  // Whole ticks: 90000 gives 90. A rate below 1000 gives 0, and StreamDeliver then stamps packets
  // with 0 instead of dividing.
  b->ticks_per_ms = description->clock_rate / 1000;
  b->flags = 1;
  const int profile = gRtp_CodecProfile(description->codec);
  if (profile < 0) return -1;
  RtpSessionConfig config{};
  config.profile = static_cast<uint8_t>(profile);
  config.flags = kRtpSenderCounters | kRtpReceptionStats;
  config.table_size = 1;
  config.payload_type = description->payload_type;
  config.clock_rate = description->clock_rate;
  config.stream_tag = 1;
  config.packet_callback = StreamDeliver;
  config.packet_context = b.get();
  config.event_callback = gRtpStream_Event;
  config.event_context = b.get();
  if (gRtpSession_Create(&config, &b->session) != 0) return -1;
  *out = b.release();
  return 0;
}

int gRtpStream_Receive(RtpStreamBinding* binding, RtpPacketRecord* packet, uint32_t length,
                       uint32_t offset) {
  // Both length and offset count from the start of the buffer, and the datagram must begin beyond
  // the room kept for the record.
  if (binding == nullptr || packet == nullptr || offset < kRtpRecordRoom || length < offset ||
      length - offset > 0xFFFF) {
    return -1;
  }
  uint32_t arrival = 0;
  // Taken out before the memset, which clears the record at the head of the same buffer.
  std::memcpy(&arrival, reinterpret_cast<uint8_t*>(packet) + kRtpArrivalWord, sizeof arrival);
  std::memset(packet, 0, sizeof *packet);
  packet->length = static_cast<uint16_t>(length - offset);
  packet->offset = static_cast<uint16_t>(offset);
  packet->arrival = arrival;
  return gRtpSession_Receive(binding->session, packet);
}

int gRtpStream_Rebase(RtpStreamBinding* binding) {
  if (binding == nullptr) return -1;
  binding->flags |= 1;
  return 0;
}

// Returns the packet's buffer but not the descriptor. It reaches the binding through the session,
// so both must still exist.
int gRtpStream_ReleasePacket(MFW_MediaBuffer* descriptor) {
  if (descriptor == nullptr || descriptor->extension == nullptr) return -1;
  auto* extension = static_cast<RtpDescriptorExtension*>(descriptor->extension);
  if (extension->type != 1 || extension->session == nullptr || extension->packet == nullptr) {
    return -1;
  }
  auto* binding = static_cast<RtpStreamBinding*>(extension->session->packet_context);
  uint8_t* buffer = reinterpret_cast<uint8_t*>(extension->packet);
  // Cleared first, so a second release of the same descriptor returns -1 and does not free the
  // buffer twice.
  extension->packet = nullptr;
  return binding && binding->free_packet ? binding->free_packet(buffer) : 0;
}

int gRtpStream_Close(RtpStreamBinding* binding) {
  if (binding == nullptr) return -1;
  gRtpSession_Destroy(binding->session);
  delete binding;
  return 0;
}

// The session's event callback. It keeps the first 8 bytes of an APP packet's data and hands
// finished compounds to send_rtcp, which must be done with the bytes when it returns because
// gRtcp_Send then frees the block. Other events are ignored.
int gRtpStream_Event(void* context, RtcpEvent* event) {
  auto* binding = static_cast<RtpStreamBinding*>(context);
  if (binding == nullptr || event == nullptr) return 0;
  if (event->type == kRtcpApp && event->app != nullptr && event->app->data != nullptr &&
      event->app->data_length >= 8) {
    std::memcpy(binding->session->peer_app, event->app->data, 8);
  } else if (event->type == kRtcpReady && binding->send_rtcp != nullptr) {
    uint32_t length = 0;
    const uint8_t* bytes = gRtcp_CompoundBytes(event, &length);
    if (bytes != nullptr) binding->send_rtcp(binding->context, bytes, length);
  }
  return 0;
}
