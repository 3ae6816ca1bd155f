// The network source (component 3, `NetworkSource`): receives the peer's video. Each of its two
// streams takes RTP datagrams from the receive ring of a UDP IO session of the socket agent,
// runs them through an RTP session, keeps an interarrival-jitter estimate that sets the jitter
// buffer's playout delay (up and down), slews the player's media clock so that packets stay
// ahead of playout, and puts every depacketised packet into the jitter buffer, from which the
// stream's output port hands chains of packets (one arrival slot each) to the decoder sink. An
// RTCP thread per stream reads the peer's RTCP, sends RR + SDES, keeps the NAT binding open with
// a 20-byte RTP packet every 30 s and reports RTCP silence (owner event 16). The fill of the
// receive rings gives a buffering state (owner event 5).
//
// Threading: commands, ticks, draining, the jitter buffer and output requests run on the main
// media thread. Each stream's RTCP thread shares the stream's RTP session with it under the
// stream's session lock; its events reach the owner through a deferred call.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "media/manager/framework/component.h"
#include "media/manager/framework/jitter.h"
#include "media/manager/framework/rings.h"
#include "media/manager/framework/stream_info.h"
#include "media/manager/streaming/rtp.h"
#include "media/manager/streaming/socket_agent.h"

inline constexpr uint32_t kNetworkSourceId = 3;
inline constexpr uint32_t kNsStreams = 2;
inline constexpr uint32_t kNsDescriptors = 1000;
// The jitter buffer: grouping window, age limit, start delay, maximum delay (ms).
inline constexpr uint32_t kNsSlotMs = 20, kNsMaxAgeMs = 1000, kNsStartDelayMs = 100,
                          kNsMaxDelayMs = 5000;
inline constexpr uint32_t kNsKeepAliveMs = 30000;

// Custom commands.
inline constexpr uint16_t kNsStartRtcp = 59, kNsCreateStream = 64, kNsDeleteStream = 65,
                          kNsSetNetwork = 66, kNsClearNetwork = 67, kNsSetRings = 68,
                          kNsFlagStream = 69, kNsReportStart = 70, kNsReportCopy = 71,
                          kNsFillLevels = 72, kNsTick = 73, kNsJitter = 74,
                          kNsJitterCounters = 75, kNsReceiveRate = 76, kNsLoss = 77,
                          kNsPierceNat = 78;
// Owner events.
inline constexpr int kNsEventBuffering = 5, kNsEventRtcpTimeout = 16;

// The stream's media description (command 64 points at it; it is copied). `format` is what
// the output port offers downstream (frame rate, size, the MPEG-4 configuration).
struct NsStreamDescription {
  uint32_t codec;
  uint16_t transport;  // 2 = RTP
  uint16_t kind;
  uint32_t peer_rtp_address;  // host order
  uint16_t peer_rtp_port;
  uint32_t peer_rtcp_address;
  uint16_t peer_rtcp_port;
  uint32_t clock_rate;
  uint8_t payload_type;
  MFW_StreamInfo format;
};

struct NetworkSource;

struct NsPort {
  MFW_Port port;  // first: the framework's port record
  NetworkSource* source;
  uint32_t index;
};

struct NsStreamSlot {
  NetworkSource* source = nullptr;
  uint16_t index = 0;
  NsPort* port = nullptr;
  NsStreamDescription description{};
  SocketIOSession* rtp_io = nullptr;
  SocketRxRing* rtp_ring = nullptr;
  SocketIOSession* rtcp_io = nullptr;
  SocketRxRing* rtcp_ring = nullptr;
  uint16_t head_room = kRtpRecordRoom;
  uint32_t flags = 0;  // bit 0 set by command 69
  uint32_t peer_address = 0;
  uint16_t peer_rtp_port = 0;
  void* thread = nullptr;
  void* stop_event = nullptr;
  uint32_t rtcp_period = 0;
  uint32_t timeout_count = 0;

  // RTP transport state.
  RtpStreamBinding* binding = nullptr;
  std::mutex session_lock;  // the binding's session against the RTCP thread
  void** pending_out = nullptr;
  MFW_EventHandle pending_wait = nullptr;
  bool pending = false;
  uint32_t playout = 20;  // ms
  uint32_t jitter = 10;   // ms
  uint32_t last_media = 0;
  uint32_t last_arrival = 0;    // of the datagram being received
  uint32_t jitter_arrival = 0;  // of the previous packet, for the estimate
  bool primed = false;
  uint32_t window_bytes = 0, total_bytes = 0, window_start = 0, bit_rate = 0, packets = 0;
  bool window_started = false;
  uint32_t rtcp_start = 0;                  // ms; the periods count from here
  std::atomic<uint32_t> rtcp_rounds{0};     // periods the RTCP thread has finished
  std::atomic<uint32_t> keep_alive_sent{0};
};

struct NetworkSource {
  MFW_Object object;  // first
  uint16_t stream_count = 0;
  MFW_JitterBuffer* jitter = nullptr;
  MFW_Pool* descriptors = nullptr;
  NsStreamSlot slots[kNsStreams];
  uint16_t buffering = 0;
  uint8_t report[32] = {};
  uint32_t report_start = 0, report_interval = 0, report_threshold = 0;
  std::mutex lock;  // the tick-posted flag
  bool tick_posted = false;
  MFW_ChannelRecord* tick = nullptr;
  MFW_ChannelRecord* events = nullptr;  // owner events from the RTCP threads
  uint32_t average_fill = 0, maximum_fill = 0;
  uint32_t generation = 0;  // rings emptied so often; stamped into each descriptor
};

// The constructor of the component registry.
int sNetworkSource_Create(MFW_Object** out, MFW_Component* owner);
// Command 73 without a record: posts one tick unless one is posted (any thread).
int sNetworkSource_Tick(NetworkSource* source);
// The buffering state machine: the next state for (state, average, maximum) fill in percent.
uint16_t sNetworkSource_BufferingState(uint16_t state, uint32_t average, uint32_t maximum);
// One jitter estimate step (arrival and media time in ms).
void sNsRtp_UpdateJitter(NsStreamSlot* slot, uint32_t media_time, uint32_t arrival);
