// The players of a share, built on the media framework's container: the receive player (the
// peer's RTP video through the network source into a decoder sink and the far display) and the
// share session that sends (the video captor or a 3GP clip's file source into the RTP
// streamer). Each is driven only by messages posted to its own channel; the first payload word
// is class (upper half) and code (lower half): 0x10000/0x10005 open, 0x20000 close, 0x3000n
// information, 0x4000n properties (receive) or settings (send), 0x5000n/0x500nn controls.
// Events go to the owner's callback as (context, event, code, data).
//
// The media manager's calls (MFW_CreateSendPlayer ... MFW_PlayerSetParam) build and post those
// messages; they may be called from any thread.
//
// Threading: everything but posting runs on the main media thread. MFW_PlayerDestroyNow is for
// a caller on that thread (or after it has ended): it frees the player without events.
#pragma once

#include <cstdint>
#include <vector>

struct MFW_Context;
struct MFW_Player;

// (context, event, code, data). Events: 0 end of media, 1 opened, 2 state report (code), 3
// ended or failed (code), 4 error, 6 closed, 7 information done (code), 8 property applied;
// components' own events (15 rate report with a RateAdaptationReport*, 16 RTCP silence or
// player error, 17 and 19 recording errors) pass through.
using MFW_PlayerCallback = void (*)(void* context, int event, uintptr_t code, uintptr_t data);

inline constexpr uint32_t kMfwPlayerOpenUrl = 0x10000, kMfwPlayerOpenStreams = 0x10005,
                          kMfwPlayerClose = 0x20000, kMfwPlayerInfo = 0x30000,
                          kMfwPlayerProperty = 0x40000;
// Receive player controls.
inline constexpr uint32_t kMfwPlayerPlay = 0x50001, kMfwPlayerPause = 0x50002, kMfwPlayerSeek = 0x50003,
                          kMfwPlayerStop = 0x50004, kMfwPlayerRecord = 0x50005;
// Share session controls.
inline constexpr uint32_t kMfwShareCamera = 0x50001, kMfwShareStart = 0x50002,
                          kMfwSharePause = 0x50003, kMfwShareStop = 0x50005,
                          kMfwShareRestart = 0x50006, kMfwShareResume = 0x50007,
                          kMfwShareFrameRate = 0x50008, kMfwShareValue = 0x50009,
                          kMfwShareFrameRate16 = 0x50010, kMfwShareZoom = 0x50012,
                          kMfwShareQuality = 0x50013;

// URL classes.
inline constexpr int kMfwUrlFile = 1, kMfwUrlRtsp = 2, kMfwUrlHttp = 3, kMfwUrlSdp = 4,
                     kMfwUrlDvb = 5;
int MFW_UrlClass(const char* url);

// One received stream (what the media manager's stream description gives).
struct MFW_ReceiveStream {
  uint16_t media_type = 2;  // 2 video, 3 audio
  uint32_t codec = 0;       // 0x201 MPEG-4, 0x202 H.263
  uint8_t payload_type = 96;
  uint32_t clock_rate = 90000;
  uint32_t local_address = 0;  // host order
  uint16_t local_rtp_port = 0;  // RTCP on the next port
  uint32_t remote_address = 0;  // host order
  uint16_t remote_rtp_port = 0;
  uint16_t frame_rate = 15;
  uint16_t width = 176;
  uint16_t height = 144;
  std::vector<uint8_t> config;  // MPEG-4 decoder configuration
  void* window = nullptr;       // the far display's parent window
  uint16_t display_left = 0;
  uint16_t display_top = 0;
};

// What the send graph is built from (the media manager's send settings).
struct MFW_ShareConfig {
  bool video = true;
  bool audio = false;
  uint32_t codec = 0x202;  // 0x201 MPEG-4, 0x202 H.263, 0x203
  uint32_t stream_mode = 1;  // 1: the streamer sends; 0: recording only
  uint32_t bit_rate = 128000;
  uint32_t frame_rate = 15;
  uint32_t width = 176;
  uint32_t height = 144;
  uint32_t encoder_setting = 5;
  uint16_t display_left = 0, display_top = 0, display_width = 176, display_height = 144;
  uint32_t display_value = 0;
  void* window = nullptr;  // the preview's parent window
  const char* clip_path = nullptr;  // a clip share when set (device path, copied)
  bool camera_source = true;
  bool settings = true;  // controls 0x50008..0x50013 allowed
};

// Command 50's parameters per stream, given with the start control.
struct MFW_StartStream {
  bool present = false;
  uint32_t codec = 0;
  uint32_t remote_address = 0;  // host order
  uint16_t remote_rtp_port = 0;
  uint16_t local_rtp_port = 0;
  uint32_t clock_rate = 90000;
  uint32_t bandwidth = 128000;
};
struct MFW_StartParameters {
  MFW_StartStream video;
  MFW_StartStream audio;
  uint32_t rtcp_period_ms = 1000;
  uint32_t rtcp_timeouts = 10;
};

// Payload type the streamer gets for a codec: 0x201 98; other 0x2xx 96; 0x101 3; 0x102 14; 97.
uint32_t MFW_SharePayloadType(uint32_t codec);

// The media manager's calls. 0 or a negative code; a failed create leaves nothing behind.
int MFW_CreateSendPlayer(MFW_Context* engine, MFW_Player** out, const MFW_ShareConfig& config,
                         MFW_PlayerCallback callback, void* context);
int MFW_CreateReceivePlayer(MFW_Context* engine, MFW_Player** out, const std::vector<MFW_ReceiveStream>& streams,
                            MFW_PlayerCallback callback, void* context);
// A clip by URL (only 3GP files open a player; other classes -1, RTSP and SDP URLs open nothing).
int MFW_RequestOpenUrl(MFW_Context* engine, MFW_Player** out, const char* url, MFW_PlayerCallback callback,
                       void* context);
// Controls: the send player takes a MFW_StartParameters* with kMfwShareStart (copied).
int MFW_PlayerControl(MFW_Player* player, uint32_t code, uintptr_t argument = 0);
int MFW_PlayerRelease(MFW_Player* player);
// Property or setting `command` (0x40000 | command) with a copy of `size` bytes of `data` as its
// record (the player frees it) and `value` as a second word.
int MFW_PlayerCommand(MFW_Player* player, uint32_t command, const void* data, uint32_t size, uintptr_t value = 0);
// Information request `parameter` (0x30000 | parameter) into the caller's block, which must live
// until event 7 (or 3) comes.
int MFW_PlayerSetParam(MFW_Player* player, uint32_t parameter, void* block);
// On the main media thread or after it ended: frees everything at once, no event.
void MFW_PlayerDestroyNow(MFW_Player* player);

// What tests look at: the player's graph state (receive 0 stopped, 1 running, 2 paused; send
// as the share session's states 0..4) and its components.
struct MFW_PlayerView {
  bool send = false;
  uint32_t state = 0;
  void* source = nullptr;       // NetworkSource*, MFW_FileSource* or VideoCaptor*
  void* video_sink = nullptr;   // MFW_DecoderSink*
  void* streamer = nullptr;     // RtpStreamer*
};
MFW_PlayerView MFW_PlayerInspect(const MFW_Player* player);
