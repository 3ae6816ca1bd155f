// RTCP of an RtpSession (RFC 3550): compounds of SR or RR, SDES, APP and BYE built into the
// session's pool of four 200-byte blocks and handed to the session's event callback (event 400);
// received compounds parsed into per-source loss, jitter and last-SR data and the figures the
// peer reports about this session, raised as RtcpEvent records.
//
// Threading: no lock; each session is built and parsed on its user's RTCP thread. The NTP clock
// state is shared by every session and set up once (its set-up writes the same values whichever
// thread does it first).
#pragma once

#include <cstdint>

#include "media/manager/streaming/rtp.h"

struct RtcpAppData {
  uint8_t subtype;
  char* name;     // 4 characters (a parsed APP: 5 bytes, zero-terminated)
  uint8_t* data;  // a parsed APP: data length + 1 bytes, zero-terminated
  uint32_t data_length;
};

// Request and event types.
inline constexpr int32_t kRtcpSrSdes = 199, kRtcpSr = 200, kRtcpRr = 201, kRtcpSdes = 202,
                         kRtcpBye = 203, kRtcpApp = 204, kRtcpReady = 400;
inline constexpr int32_t kRtcpNewSourceSr = -11006, kRtcpOwnSsrc = -11007,
                         kRtcpSourceLeft = -11008, kRtcpNewSourceRr = -11009;

struct RtcpEvent {
  int32_t type;
  uint32_t ssrc;
  RtcpAppData* app;
  uint32_t fraction_lost;
  uint32_t cumulative_lost;
  uint32_t jitter;      // ms
  uint32_t round_trip;  // ms
  void* context;        // type 400: the RtcpBlock holding the compound
};

// Where a compound starts inside its block, and its room.
inline constexpr uint32_t kRtcpCompoundOffset = 20;
inline constexpr uint32_t kRtcpCompoundRoom = kRtcpBlockSize - kRtcpCompoundOffset;
// The bytes and length of a compound of event 400.
const uint8_t* gRtcp_CompoundBytes(const RtcpEvent* ready, uint32_t* length);

// -1 when the pool is empty, for request 204, an unknown type or a compound that does not fit.
int gRtcp_BuildCompound(RtpSession* session, RtcpBlock** out, const RtcpEvent* request);
// Builds and hands the compound to the event callback as event 400 (the request record, its
// type changed), then releases the block. 0 without a callback or before the peer was heard.
int gRtcp_Send(RtpSession* session, RtcpEvent* request);
int gRtcp_SendIfHeard(RtpSession* session, RtcpEvent* request);
// Parses the compound at the record's offset (length bytes, arrival time in the record). The
// event record is always made and handed out (even on -1); free it with gRtcp_FreeEvent.
int gRtcp_Parse(RtpSession* session, RtpPacketRecord* packet, RtcpEvent** out);
void gRtcp_FreeEvent(RtcpEvent* event);

struct RtcpSummary {
  int32_t type;
  uint32_t ssrc;
  uint8_t app_subtype;
  uint32_t app_length;
};
// The network source's receive: sets the record's length and offset from the datagram, parses
// with the binding's session and summarises the last event.
int gRtcp_ReceiveCompound(RtpStreamBinding* binding, RtpPacketRecord* packet, uint32_t length,
                          uint32_t offset, RtcpSummary* summary);

int gRtpSession_GetSenderStats(RtpSession* session, uint32_t* fraction_lost_percent,
                               uint32_t* jitter_ms, uint32_t* cumulative_lost,
                               uint32_t* round_trip_ms, uint32_t* packets,
                               uint32_t* last_media_time, uint32_t* octets);
int gRtpSession_GetLoss(RtpSession* session, uint32_t* cumulative_lost,
                        uint32_t* fraction_lost_percent);

// RFC 3550 A.3: fraction x 2^24 + cumulative lost; stores the new prior counts.
uint32_t gRtcp_LossWord(RtpReceptionStats* stats);
// NTP time now from the host's UTC time and millisecond clock; false when the time cannot be
// converted (the state stays unset and is tried again next time).
bool gRtp_NtpNow(uint32_t* seconds, uint32_t* fraction);
// The middle 32 bits of the NTP time at a millisecond tick.
uint32_t gRtp_NtpMiddleAt(uint32_t tick);
// Forgets the NTP base (tests that change the clock).
void gRtp_NtpReset();
