// The RTP streamer (component 5, class 0x301): sends the shared video to the peer. Each input
// (a connected upstream port: the video captor or the file source) is one stream with its own
// RTP session, an RTP IO session (send only) and an RTCP IO session (send and receive) of the
// socket agent. Every frame is cut into RTP packets of at most 1344 payload bytes (RFC 4629 for
// H.263, plain chunks for MPEG-4, or the encoder's packet table); an RTCP thread per stream
// sends SR + APP "VSHR" + SDES each period once the peer has been heard, reads the peer's
// reports and raises the rate-adaptation report (owner event 15, with `EnableRA`) and the RTCP
// time-out (event 16).
//
// Threading: packetising, sending and commands run on the main media thread; each stream's RTCP
// thread shares the stream's session with it under the stream's lock. Owner events raised from
// an RTCP thread travel to the main media thread as deferred calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "media/manager/framework/component.h"
#include "media/manager/framework/rings.h"
#include "media/manager/streaming/rtcp.h"
#include "media/manager/streaming/socket_agent.h"

inline constexpr uint32_t kRtpStreamerId = 5;
inline constexpr uint32_t kRtpMaxPayload = 1344;
inline constexpr uint32_t kRtpPacketBuffer = 1396;
inline constexpr uint32_t kRtpStreamerStreams = 4;
// The encoder's packet-information block lies this far before the frame data.
inline constexpr uint32_t kEncoderPacketInfoDistance = 4840;

// Custom commands.
inline constexpr uint16_t kStreamerOpenSession = 50, kStreamerOutputSwitch = 55,
                          kStreamerStartCopy = 56, kStreamerPacketiseMode = 57,
                          kStreamerStopCopy = 58, kStreamerStartRtcp = 59,
                          kStreamerSenderStats = 60, kStreamerBitRate = 61,
                          kStreamerPierceNat = 62;
// Owner events.
inline constexpr int kStreamerEventEnd = 0, kStreamerEventError = 14, kStreamerEventRate = 15,
                     kStreamerEventRtcpTimeout = 16;

// Command 50's parameter (word 1 of the record points at it; it is copied).
struct RtpStreamerSessionParameter {
  uint32_t payload_type;
  uint32_t bandwidth;
  uint32_t clock_rate;
  uint32_t peer_rtp_port;
  uint16_t unused;
  uint16_t local_port;
  uint32_t peer_address;  // host order
  uint32_t codec;
  uint32_t local_address;  // host order; 0 = any (the reserved socket of the port when there is one)
};

struct RateAdaptationReport {
  uint32_t round_trip;  // ms
  uint32_t bit_rate;    // kbit/s
  uint32_t jitter;      // ms
  uint32_t loss;        // percent
};

struct RtpStreamerStream {
  bool used;
  MFW_MediaBuffer* frame;
  MFW_EventHandle input_slot;
  uint8_t mask;
  MFW_Port* input;
  uint32_t codec;
  RtpStreamerSessionParameter parameter;
  RtpSession* session;
  uint32_t peer_address;
  uint16_t peer_rtp_port, peer_rtcp_port;
  SocketIOSession* rtp_io;
  SocketIOSession* rtcp_io;
  uint8_t packetise_mode;
  uint32_t clock_rate;
  std::unique_ptr<uint8_t[]> packet;  // record, header, payload, padding
  uint32_t enable_ra;
  uint32_t window_start, window_bytes, bit_rate;
  bool window_started;
  uint32_t rtcp_period, timeout_count;
  HANDLE thread, stop_event;
  MFW_ChannelRecord* events;  // owner events from the RTCP thread
  std::mutex lock;            // the session and the figures below, between the two threads
  RateAdaptationReport rate;
  uint32_t delay_sum, delay_count, average_delay;
  bool failed;  // a send failed: no further frames are taken
  struct RtpStreamer* owner;
};

struct RtpStreamer {
  MFW_Object object;  // first
  RtpStreamerStream streams[kRtpStreamerStreams];
  uint16_t stream_count;
  MFW_IOAgent* socket_agent;
  bool output_switch;
};

int sRtpStreamer_Create(MFW_Object** out, MFW_Component* owner);
// The stream of an input port and codec; -1 for another codec or a fifth stream.
int sRtpStreamer_AddStream(RtpStreamer* streamer, MFW_Port* input, uint32_t codec);

// Cuts one frame into packets and sends them (mode 1: the streamer cuts; otherwise the
// encoder's packet table). -1 when a packet cannot be made or sent.
int sRtpSendData(RtpStreamerStream* stream, MFW_MediaBuffer* frame);
// "pierce the nat" to the peer's RTP and RTCP ports.
int sRtpStream_PierceNat(RtpStreamerStream* stream);
