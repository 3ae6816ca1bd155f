// The RTP session stack: one media stream over RTP (RFC 3550).
//
// A session keeps its identity (SSRC, sequence number, timestamp offset, CNAME), writes the
// 12-byte header in front of outgoing payloads, checks and strips incoming headers, keeps the
// table of remote sources with the sequence, loss and jitter bookkeeping, and undoes the codec's
// payload format (RFC 4629 for H.263, nothing for MPEG-4 video). The RTCP half of the same
// record is rtcp.h.
//
// Packets live in caller buffers that start with an RtpPacketRecord; the packet bytes follow at
// `offset` (36 for received datagrams and for the header of outgoing ones, the payload at 48).
//
// Threading: no lock. The users serialise the framework thread (packetising, receiving) and
// their RTCP threads as the streamer and the network source do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/manager/framework/pool.h"

struct RtpSession;
struct RtcpEvent;

// The metadata in front of every packet. It fits the 36 bytes of head room the socket agent
// leaves; on receive the socket layer stamps the arrival time into its second 32-bit word.
struct RtpPacketRecord {
  uint16_t length;  // bytes from `offset` on (payload before packetising, packet after it)
  uint16_t offset;  // of the packet bytes from the record's start
  uint8_t marker;   // low 4 bits marker; bit 4 picture start (H.263 depacketiser)
  uint8_t stream_tag;
  uint16_t sequence;
  uint32_t timestamp;  // clock ticks
  uint32_t arrival;    // ms
  uint32_t source_seen;
  uint8_t* data;  // first payload byte after depacketising
};

inline constexpr uint16_t kRtpRecordRoom = 36;  // head room of a received datagram
inline constexpr uint16_t kRtpHeaderSize = 12;
inline constexpr uint16_t kRtpPayloadOffset = kRtpRecordRoom + kRtpHeaderSize;  // 48
inline constexpr uint32_t kRtpArrivalWord = 4;  // byte offset of the socket layer's stamp
static_assert(sizeof(RtpPacketRecord) <= kRtpRecordRoom);

inline uint8_t* RtpPacketBytes(RtpPacketRecord* record) {
  return reinterpret_cast<uint8_t*>(record) + record->offset;
}

// Profiles.
inline constexpr uint8_t kRtpProfileGeneric = 0;
inline constexpr uint8_t kRtpProfileH263 = 5;
// Configuration flags.
inline constexpr uint32_t kRtpUseTableSize = 0x10, kRtpSenderCounters = 0x20,
                          kRtpReceptionStats = 0x40;
// Result codes.
inline constexpr int kRtpBadProfile = -11000;
inline constexpr int kRtpReordered = -11004;
inline constexpr int kRtpRestarted = -11005;

using RtpPacketCallback = int (*)(void* context, RtpPacketRecord* packet);
using RtpEventCallback = int (*)(void* context, RtcpEvent* event);

struct RtpSessionConfig {
  uint8_t profile;
  uint32_t table_size;
  uint32_t flags;
  uint8_t payload_type;
  uint32_t bandwidth;  // bit/s; not used for timing
  uint32_t clock_rate;
  RtpPacketCallback packet_callback;
  void* packet_context;
  RtpEventCallback event_callback;
  void* event_context;
  uint8_t stream_tag;
};

struct RtpSenderInfo {
  uint32_t timestamp_offset;
  uint16_t sequence;  // the last one sent
  uint32_t octets;
  uint32_t packets;
  uint32_t last_media_time;  // ms
};

struct RtpReportInfo {
  uint32_t round_trip;  // ms
  uint8_t fraction_lost;
  uint32_t cumulative_lost;  // 24 bits
  uint32_t jitter;           // ms
};

struct RtpReceptionStats {
  uint16_t highest;
  uint16_t base;
  uint32_t received;
  uint32_t last_transit;
  uint32_t jitter;  // ms
  uint32_t expected_prior;
  uint32_t received_prior;
  uint32_t last_sr;  // middle 32 bits of the last SR's NTP time
  uint32_t last_sr_arrival;
  uint8_t probation;
  uint32_t cycles;
  uint32_t bad_sequence;
  uint32_t max_dropout;
  uint32_t max_misorder;
};

inline constexpr uint8_t kRtpSourceFree = 0, kRtpSourceActive = 1, kRtpSourceAnnounced = 3;
inline constexpr size_t kRtpCnameCapacity = 256;

struct RtpSource {
  uint8_t state;
  uint32_t ssrc;
  char cname[kRtpCnameCapacity];
  std::unique_ptr<RtpReportInfo> report;
  std::unique_ptr<RtpReceptionStats> stats;
};

// The RTCP block pool: four blocks of 200 bytes, taken LIFO. A taken block's link word holds
// (offset of the block from the pool) x 256 + reference count.
inline constexpr uint32_t kRtcpBlockSize = 200;
inline constexpr uint32_t kRtcpBlockCount = 4;
struct RtcpBlock {
  int32_t link;
  alignas(8) uint8_t bytes[kRtcpBlockSize];
};
struct RtcpPool {
  uint32_t block_size = kRtcpBlockSize;
  uint32_t last_index = kRtcpBlockCount;
  int32_t free_head = 0;
  uint32_t valid = 1;
  std::array<RtcpBlock, kRtcpBlockCount> blocks{};
};
RtcpBlock* gRtcpPool_Alloc(RtcpPool* pool);
int gRtcpPool_Free(RtcpPool* pool, RtcpBlock* block);

struct RtpProfileOps {
  int (*packetise)(RtpSession* session, RtpPacketRecord* packet);
  int (*depacketise)(RtpSession* session, RtpPacketRecord* packet);
};

inline constexpr uint32_t kRtpFlagVersionMask = 0x3, kRtpFlagSenderCounters = 1u << 3,
                          kRtpFlagReceptionStats = 1u << 4, kRtpFlagHasSent = 1u << 8;
inline constexpr size_t kRtpCnameMax = 63;

struct RtpSession {
  uint32_t flags;
  uint32_t last_compound_length;
  double clock_per_ms;
  uint32_t payload_type_and_size;  // low byte payload type, above it the table size
  uint32_t ssrc;
  char cname[kRtpCnameMax + 1];
  std::unique_ptr<RtpSenderInfo> sender;
  std::unique_ptr<RtpSource[]> sources;
  uint32_t source_cursor;
  RtpProfileOps ops;
  RtpEventCallback event_callback;
  void* event_context;
  RtpPacketCallback packet_callback;
  void* packet_context;
  RtcpPool rtcp_pool;
  uint8_t peer_heard;
  uint8_t rtcp_heard;
  uint8_t jitter_primed;
  uint32_t last_loss_word;
  uint8_t profile;
  uint8_t initialised;
  uint8_t stream_tag;
  uint32_t peer_app[2];
  uint32_t last_round_trip;  // the streamer's: the peer's last RR round trip, sent in the APP

  uint8_t PayloadType() const { return static_cast<uint8_t>(payload_type_and_size & 0xFF); }
  uint32_t TableSize() const { return payload_type_and_size >> 8; }
};

int gRtpSession_Create(const RtpSessionConfig* config, RtpSession** out);
// The caller has put the payload at offset 48, `offset` 36, `length` the payload length, the
// timestamp and the marker. Afterwards `length` bytes from `offset` are the packet.
int gRtpSession_Send(RtpSession* session, RtpPacketRecord* packet, uint32_t unused);
// -1 when rejected (the caller frees the buffer), else the depacketiser's result.
int gRtpSession_Receive(RtpSession* session, RtpPacketRecord* packet);
void gRtpSession_Destroy(RtpSession* session);

// 0 MPEG-4 video, 5 H.263, 1, 2, 6, 7 for codecs whose profile is not built, -1 otherwise.
int gRtp_CodecProfile(uint32_t codec);
uint32_t gRtp_Random32();
// RFC 3550 A.1: 0 in order, -1 probation or a first jump, -11004 duplicate or reordered,
// -11005 restart.
int gRtp_UpdateSeq(RtpReceptionStats* stats, uint16_t sequence);
// The source-table entry of an SSRC, or null.
RtpSource* gRtp_FindSource(RtpSession* session, uint32_t ssrc);
RtpSource* gRtp_FreeSource(RtpSession* session);
// The CNAME every session sends: the registry value `CNAME` under
// HKLM "Software\ZYL\IMS\MediaManager\RTP" when it is set, else "mediaflow@phone".
void gRtp_ReadCname(char* out, size_t capacity);

// ---- stream binding (network source) ---------------------------------------------------------
struct RtpStreamDescription {
  uint32_t codec;
  uint16_t transport;  // 2 = RTP
  uint16_t kind;
  uint32_t clock_rate;
  uint8_t payload_type;
};

// The descriptor a received packet travels in: a media buffer of kind 0x100F whose extension
// points at {type 1, size 12, packet record, session}.
struct RtpDescriptorExtension {
  uint32_t type;
  uint32_t size;
  RtpPacketRecord* packet;
  RtpSession* session;
};
struct RtpDescriptor {
  MFW_MediaBuffer buffer;
  RtpDescriptorExtension extension;
};
inline constexpr uint16_t kRtpDescriptorKind = 0x100F;

using RtpDeliverFunction = int (*)(void* context, MFW_MediaBuffer* descriptor);
using RtpRtcpSendFunction = int (*)(void* context, const uint8_t* bytes, uint32_t length);
// Frees a received packet buffer (its ring slot).
using RtpPacketFree = int (*)(uint8_t* buffer);

struct RtpStreamBinding {
  uint32_t codec;
  uint16_t transport;
  uint16_t kind;
  RtpSession* session;
  MFW_Pool* descriptors;
  RtpDeliverFunction deliver;
  RtpRtcpSendFunction send_rtcp;
  void* context;
  uint32_t time_base;
  uint32_t ticks_per_ms;
  uint16_t flags;  // bit 0: the next packet is the time base
  RtpPacketFree free_packet;
};

int gRtpStream_Open(RtpStreamBinding** out, const RtpStreamDescription* description,
                    MFW_Pool* descriptors, RtpDeliverFunction deliver,
                    RtpRtcpSendFunction send_rtcp, void* context, RtpPacketFree free_packet);
// `length` counts the record room and the datagram; -1 for an offset below 36 or a rejected
// packet (the caller frees the buffer).
int gRtpStream_Receive(RtpStreamBinding* binding, RtpPacketRecord* packet, uint32_t length,
                       uint32_t offset);
int gRtpStream_Rebase(RtpStreamBinding* binding);
// Frees the packet behind a delivered descriptor.
int gRtpStream_ReleasePacket(MFW_MediaBuffer* descriptor);
int gRtpStream_Close(RtpStreamBinding* binding);
int gRtpStream_Event(void* binding, RtcpEvent* event);
