// The media manager's core: the context with its four media sessions, the dispatch of the API
// requests the IMS engine posts (25 request ids, each with its handler and response id), the
// answers' conventions (result, cause, fix-ups of failed handlers, deferred responses,
// indications), the configuration requests, codec negotiation with the camera start, and the
// session lifecycle (channels, create, modify, delete, release).
//
// Threading: mm_process_api_msg runs on one thread at a time (the MM thread in the module, the
// test's thread in tests). The camera-init thread writes only the camera state under its lock.
// Session records are touched under the context's session lock, so that a player's event thread
// and the MM thread never write one at the same time.
//
// The players (players.h) report on the main media thread, which is the MM thread in the module:
// their events take the session lock like the handlers.
//
// What it does not do: decode or send wire messages itself (the response callback gets the
// in-memory answer).
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "media/manager/mediaflow/players.h"
#include "media/manager/mediaflow/rate_adaptation.h"

struct MFW_Context;

namespace mediaflow {

// Causes of the answers.
inline constexpr uint16_t kCauseFailure = 502;
inline constexpr uint16_t kCauseNoWindow = 504;
inline constexpr uint16_t kCauseSession = 246;
inline constexpr uint16_t kCauseUnknownResponse = 98;
inline constexpr uint16_t kCauseStop = 101;

// Handler results.
inline constexpr int kOk = 0;
inline constexpr int kFail = -1;
inline constexpr int kMissing = -9;
inline constexpr int kInactive = -11;

// Answer ids that the codec's id list does not name (their records are the 6-byte simple one).
inline constexpr uint16_t kPortRangeResp = 1014;
inline constexpr uint16_t kSelfIpResp = 1016;
inline constexpr uint16_t kRemoteDisplayResp = 1020;
inline constexpr uint16_t kPreviewDisplayResp = 1022;
inline constexpr uint16_t kPlayMediaResp = 1036;
inline constexpr uint16_t kMediaRecordResp = 1054;
inline constexpr uint16_t kStopMediaRecordResp = 1062;
inline constexpr uint16_t kPauseMediaResp = 1076;
inline constexpr uint16_t kVideoAttribResp = 1078;

inline constexpr uint16_t kNoCall = 0xFFFF;
inline constexpr uint32_t kOuterCamera = 32;
inline constexpr uint32_t kInnerCamera = 16;

// Session states (bits).
inline constexpr uint8_t kStateCreated = 1;
inline constexpr uint8_t kStateSending = 2;
inline constexpr uint8_t kStateReceiving = 4;
inline constexpr uint8_t kStateClosing = 16;
inline constexpr uint8_t kStatePaused = 32;

// Camera-init state.
inline constexpr uint16_t kCameraNotStarted = 0;
inline constexpr uint16_t kCameraFailed = 1;
inline constexpr uint16_t kCameraReady = 2;

// The 24-byte block a player takes with command 9.
struct DisplaySettings {
  uint32_t window = 0;
  uint32_t width_class = 0;  // 320 when 2 * left + width <= 320, else 640
  uint16_t left = 0;
  uint16_t top = 0;
  uint16_t height = 0;
  uint16_t width = 0;
  uint16_t mode = 0;
  uint16_t reserved = 0;
  uint8_t valid = 0;
  uint8_t tail[3] = {};
};
static_assert(sizeof(DisplaySettings) == 24);

struct StreamSlot {
  uint8_t media_mode = 0;
  uint8_t stream_type = 0;
  uint8_t stream_id = 0;  // 0: free
  uint16_t rtp_port = 0;  // RTCP on rtp_port + 1
  bool description_given = false;
  uint8_t rtp_dscp = 0;
  std::vector<ovx_codec_attrib_st> codecs;  // the matched codecs
};

// What a stream of a share needs of the peer, taken from its SDP (bounded on the way in).
struct StreamDescription {
  uint8_t stream_type = 0;
  uint16_t codec_id = 0;  // 0x101 AMR, 0x201 MPEG-4, 0x202 H.263, 0x203 H.264
  uint8_t payload_type = 0;
  uint32_t remote_address = 0;  // host order
  uint16_t remote_rtp_port = 0;
  uint32_t local_address = 0;   // network order, as the context keeps it
  uint16_t local_rtp_port = 0;
  uint32_t clock_rate = 0;
  uint32_t bit_rate = 0;  // bit/s
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t frame_rate = 0;
  std::vector<uint8_t> config;  // MPEG-4 decoder configuration (at most 100 bytes)
};

// What the send player gets (the encoder's settings); rate adaptation reads and changes the
// target bit rate and frame rate.
struct SendSettings {
  bool video = false;
  bool audio = false;
  uint32_t video_codec = 0;  // 0x201 MPEG-4, 0x202 H.263
  uint32_t mpeg4 = 0;
  uint32_t target_bit_rate = 0;
  uint32_t max_bit_rate = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t frame_rate = 0;
  uint32_t encoder_setting = 0;  // 5 H.263, 45 MPEG-4
  uint32_t audio_codec = 0;      // 0x101 AMR
  uint32_t display_window = 0;
  uint16_t display_left = 0;
  uint16_t display_top = 0;
  uint16_t display_height = 0;
  uint16_t display_width = 0;
};

struct MediaManagerContext;

struct MediaSession {
  MediaManagerContext* owner = nullptr;
  uint16_t call_id = kNoCall;
  uint8_t state = 0;
  bool active = false;
  bool send_player = false;  // a send player exists (send_handle)
  bool recv_player = false;  // a receive player exists (recv_handle)
  MFW_Player* send_handle = nullptr;
  MFW_Player* recv_handle = nullptr;
  bool send_running = false;
  bool recv_running = false;
  bool send_created = false;  // created by this media manager (and not yet closed)
  bool dummy_sent = false;
  MFW_StartParameters start;  // the peer's addresses and the local ports, per stream type
  std::unique_ptr<std::array<uint32_t, 12>> stats;  // statistics being fetched
  uint8_t line_id = 0;
  std::vector<StreamDescription> descriptions;  // at most 2
  SendSettings send;
  std::unique_ptr<ovx_api_msg_st> pending;
  bool pending_error = false;
  std::string clip_path;
  uint16_t clip_flags = 0;
  uint8_t source = 0;       // of indications
  uint8_t destination = 0;  // of indications
  uint32_t app_id = 0;
  bool release_after_stop = false;
  uint16_t indication_cause = 0;
  std::array<StreamSlot, 2> streams;
  std::vector<ovx_accepted_stream_st> local_streams;  // copy of the create answer's streams
};

// The camera as the media manager starts it; tests give their own.
struct CameraOps {
  int (*init)(int outer) = nullptr;  // 0 on success
  int (*deinit)() = nullptr;
  uint32_t retry_ms = 100;  // pause between failed attempts
  uint32_t attempts = 50;   // attempts per start
};
CameraOps DefaultCameraOps();

// Answers go here, one in-memory message each, on the thread that produced them.
using ResponseCallback = void (*)(void* argument, std::unique_ptr<ovx_api_msg_st> message);

struct MediaManagerContext;
using Handler = int (*)(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st& request,
                        ovx_api_msg_st* response, bool* pending);

struct DispatchRow {
  uint16_t request;
  uint16_t response;  // 0: none
  Handler handler;
};

struct MediaManagerContext {
  MFW_Context* engine = nullptr;
  ResponseCallback respond = nullptr;
  void* respond_argument = nullptr;
  std::mutex session_lock;
  std::array<MediaSession, 4> sessions;
  std::vector<ovx_codec_info_st> codecs;  // at most 10
  uint16_t port_low = 0;
  uint16_t port_high = 0;
  uint32_t self_address = 0;  // network order
  DisplaySettings remote_display;
  DisplaySettings preview_display;
  std::array<uint32_t, 4> video_attributes{};
  uint32_t camera_choice = kOuterCamera;
  uint32_t display_window = 0;
  // The parent windows of the far display and the preview (the 32-bit handles of the display
  // requests name windows of another process); null: the displays have no parent.
  void* far_window = nullptr;
  void* preview_window = nullptr;
  // One share at a time: the send player's rate adaptation.
  RateAdaptation rate;
  // Answers and indications made under the session lock, sent once it is let go.
  std::vector<std::unique_ptr<ovx_api_msg_st>> outbox;

  // Camera-init thread: one at a time; its state and attempt count under camera_lock.
  CameraOps camera;
  std::mutex camera_lock;
  std::condition_variable camera_changed;
  std::thread camera_thread;
  uint16_t camera_state = kCameraNotStarted;
  uint32_t camera_attempts = 0;
  bool camera_stop = false;
  bool camera_running = false;
};

// The context with the camera choice read from the registry; `engine` may be null (no ports,
// no players). The codec table starts with the device's own codecs (H263-2000/90000 video,
// AMR/8000 audio) until the first codec-info request replaces it.
std::unique_ptr<MediaManagerContext> mm_create_context(MFW_Context* engine, ResponseCallback respond,
                                                       void* argument, CameraOps camera = DefaultCameraOps());
// Ends the camera-init thread, frees every session (players and ports included) and the context.
// Called once the main media thread has ended (or where it never ran): what the players left to
// it runs on the caller.
void mm_destroy_context(std::unique_ptr<MediaManagerContext> context);

// Decodes one encoded API message and answers it as the dispatch table says. Undecodable
// messages and unknown ids get no answer.
void mm_process_api_msg(MediaManagerContext* context, const uint8_t* buffer, uint32_t length);

// The dispatch table's row of a request id, or null.
const DispatchRow* mm_lookup_handler(uint16_t request);
// Gives a failed handler's answer a nonzero cause, or turns it into OVX_MM_ERROR_IND (cause 98).
void mm_fix_failed_response(ovx_api_msg_st* response);

// Sessions (the caller holds the session lock).
MediaSession* mm_alloc_session(MediaManagerContext* context, uint16_t call_id);
MediaSession* mm_find_session(MediaManagerContext* context, uint16_t call_id);
void mm_release_session(MediaManagerContext* context, MediaSession* session);

// Codec names compared over `length` characters of `a` (the side whose length decides).
bool mm_name_matches(const std::string& a, const std::string& b);
// Hexadecimal text to bytes, two digits per byte; at most `capacity` bytes.
std::vector<uint8_t> mm_hex_to_bytes(const std::string& text, std::size_t capacity);
// "DefaultCamera" under HKLM\Software\ZYL\IMS\MediaManager\DefaultCamera: "INNER" 16, else 32.
uint32_t mm_read_default_camera();
// The camera-init thread's start (a running one is kept) and stop.
void mm_start_camera(MediaManagerContext* context);
void mm_stop_camera(MediaManagerContext* context);

// Raw records of the simple answers: u8 result, u8 0, u16 cause (native order), u16 0.
void mm_set_simple(ovx_api_msg_st* response, uint8_t result, uint16_t cause);
uint8_t mm_simple_result(const ovx_api_msg_st& response);
uint16_t mm_simple_cause(const ovx_api_msg_st& response);

// Handlers (Handler signature).
int mm_cfg_codec_info(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_get_codec_list(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_media_capabilities(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_codec_commit(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_open_channel(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_create_media_session(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_modify_media_session(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_delete_media_session(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_rel_res(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_close_media_channel(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_play_media(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_media_record(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_stop_media_record(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_check_media_file_format(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_send_stats(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_get_stats(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);
int mm_pause_media(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*);

// The players of a session (the caller holds the session lock). 0, or the framework's error.
int mm_create_send_player(MediaManagerContext* context, MediaSession* session);
int mm_create_recv_player(MediaManagerContext* context, MediaSession* session);
// Frees the session's players at once, without their events (release, deinit).
void mm_destroy_players(MediaSession* session);
// Completes the session's held answer (result 1, or 0 with cause 502 after an error).
void mm_complete_pending(MediaManagerContext* context, MediaSession* session);
// An indication of the session's call to the engine.
void mm_indicate(MediaManagerContext* context, const MediaSession& session, uint16_t id, std::vector<uint8_t> bytes);

// The players' event callbacks (the context argument is the session).
void mm_send_player_event(void* session, int event, uintptr_t code, uintptr_t data);
void mm_recv_player_event(void* session, int event, uintptr_t code, uintptr_t data);

}  // namespace mediaflow
