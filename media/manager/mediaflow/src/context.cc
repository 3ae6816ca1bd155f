// The media manager's context, its sessions, the dispatch table with the answers' conventions,
// the configuration requests and the media requests that need a player.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "media/manager/framework/framework.h"
#include "media/manager/framework/nal.h"
#include "media/manager/mediaflow/mediaflow.h"
#include "platform/registry/registry.h"
#include "media/manager/mediaflow/src/records.h"

namespace mediaflow {
namespace {

// The device's own codecs until a codec-info request gives the table: what the phone offers in
// a capability answer before the video-share client has configured anything.
std::vector<ovx_codec_info_st> DeviceCodecs() {
  ovx_codec_info_st video;
  video.bit_mask = 0x01;
  video.codec_type = OVX_STREAM_TYPE_VIDEO;
  video.name.text = "H263-2000";
  video.video.bit_mask = 0x02;  // clock-rate list
  video.video.values_02 = {90000};
  ovx_codec_info_st audio;
  audio.bit_mask = 0x01;
  audio.codec_type = OVX_STREAM_TYPE_AUDIO;
  audio.name.text = "AMR";
  audio.audio.bit_mask = 0x02;  // sampling rate
  audio.audio.value_02 = 8000;
  return {video, audio};
}

std::vector<uint8_t>* Raw(ovx_api_msg_st* message) {
  auto* raw = std::get_if<ovx_raw_payload_st>(&message->payload);
  return raw != nullptr ? &raw->bytes : nullptr;
}
const std::vector<uint8_t>* Raw(const ovx_api_msg_st& message) {
  const auto* raw = std::get_if<ovx_raw_payload_st>(&message.payload);
  return raw != nullptr ? &raw->bytes : nullptr;
}

// mm_delete_media_session clears active while a player may still be stopping, so a session can be
// found by its call id and yet take no more work. The closing bit refuses it in the same way.
bool UsableSession(const MediaSession* session) {
  return session != nullptr && session->active && (session->state & kStateClosing) == 0;
}

int mm_cfg_port_range(MediaManagerContext* context, MediaSession*, const ovx_api_msg_st& request,
                      ovx_api_msg_st* response, bool*) {
  PortRangeRequest range{};
  const auto* raw = Raw(request);
  if (raw == nullptr || !ReadRecord(*raw, &range)) return kFail;
  // A range whose ends are swapped or odd is taken as the network layer takes any: from the low
  // end upward; a high end below the low one would give no pair at all, so it means no limit.
  context->port_low = range.low;
  context->port_high = range.high >= range.low ? range.high : 0;
  mm_set_simple(response, 1, 0);
  return kOk;
}

int mm_cfg_set_self_ip(MediaManagerContext* context, MediaSession*, const ovx_api_msg_st& request,
                       ovx_api_msg_st* response, bool*) {
  // u16 length (most significant first), 128 bytes of text, u8 address type.
  const auto* raw = Raw(request);
  if (raw == nullptr || raw->size() < 131) return kFail;
  if ((*raw)[130] == OVX_TRANSPORT_ADDR_IPV4) {
    // The stated length is cut to the 128 bytes of the text field, so the copy never runs into the
    // type byte at index 130: 0x00 0x0B gives 11, while 0x01 0x00 gives 256 and becomes 128.
    const std::size_t n = std::min<std::size_t>(((*raw)[0] << 8) | (*raw)[1], 128);
    const std::string text(raw->begin() + 2, raw->begin() + 2 + static_cast<std::ptrdiff_t>(n));
    in_addr address{};
    // c_str() ends the text at its first zero byte, so padding inside the stated length does no
    // harm. Text that does not parse leaves the earlier address standing. The address is kept in
    // network byte order, which SelfBytes and ReservePair rely on.
    if (inet_pton(AF_INET, text.c_str(), &address) == 1) context->self_address = address.s_addr;
  }
  mm_set_simple(response, 1, 0);
  return kOk;
}

// 1019 (remote) and 1021 (preview).
int SetDisplay(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st& request,
               ovx_api_msg_st* response, bool preview) {
  DisplayRequest r{};
  const auto* raw = Raw(request);
  if (raw == nullptr || !ReadRecord(*raw, &r)) return kFail;
  // This check must stay ahead of the kModes lookup, which has three entries, and ahead of the
  // reset of the settings, so that a refused mode leaves the earlier area as it was.
  if (r.mode > 2) {
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  DisplaySettings& d = preview ? context->preview_display : context->remote_display;
  d = DisplaySettings{};
  d.window = r.window;
  d.left = r.left;
  d.top = r.top;
  d.height = r.height == 0 ? 144 : r.height;
  d.width = r.width == 0 ? 176 : r.width;
  static constexpr uint16_t kModes[3] = {0, 2, 1};
  d.mode = kModes[r.mode];
  // The left margin is counted on both sides of the picture: left 72 with width 176 makes 320 and
  // the class is 320, while left 73 makes 322 and the class is 640.
  d.width_class = 2u * d.left + d.width <= 320 ? 320 : 640;
  d.valid = 1;
  if (preview && (r.options & 0x04) != 0) context->display_window = r.display_window;
  // Without a window there is nowhere to draw: the settings are kept for a later window, and
  // the answer says it failed (cause 504) instead of result 1 beside the cause.
  if (r.window == 0) {
    mm_set_simple(response, 0, kCauseNoWindow);
    return kFail;
  }
  mm_set_simple(response, 1, 0);
  // The preview is drawn by the sending player and the peer's picture by the receiving one. With
  // no session or no such player yet, storing the settings is enough and the request succeeds.
  MFW_Player* player = session == nullptr ? nullptr : preview ? session->send_handle : session->recv_handle;
  if (player == nullptr) return kOk;
  if (!UsableSession(session)) return kInactive;
  // A running player takes the new area at once (setting 9).
  MFW_PlayerCommand(player, 9, &d, sizeof d, d.mode);
  return kOk;
}

int mm_cfg_set_remote_video_display(MediaManagerContext* c, MediaSession* s, const ovx_api_msg_st& q,
                                    ovx_api_msg_st* r, bool*) {
  return SetDisplay(c, s, q, r, false);
}
int mm_cfg_set_preview_video_display(MediaManagerContext* c, MediaSession* s, const ovx_api_msg_st& q,
                                     ovx_api_msg_st* r, bool*) {
  return SetDisplay(c, s, q, r, true);
}

int mm_cfg_set_video_attrib(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st& request,
                            ovx_api_msg_st* response, bool*) {
  if (session == nullptr) return kMissing;
  if (!UsableSession(session)) return kInactive;
  VideoAttribRequest r{};
  const auto* raw = Raw(request);
  if (raw == nullptr || !ReadRecord(*raw, &r) || !session->send_player) {
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  // One value goes to each attribute whose bit is set among the low four: bits 0x05 write entries
  // 0 and 2 and leave 1 and 3. Higher bits are ignored. The values live in the context, and
  // mm_alloc_session clears them for a new session.
  for (int bit = 0; bit < 4; ++bit) {
    if ((r.bits & (1u << bit)) != 0) context->video_attributes[static_cast<std::size_t>(bit)] = r.value;
  }
  mm_set_simple(response, 1, 0);
  return kOk;
}

// Both display rows have response id 0, so the response pointer is null here and must not be used.
// mm_process_api_msg drops the return value for rows with no answer.
int DisplayOnOff(MediaManagerContext*, MediaSession* session, const ovx_api_msg_st&, ovx_api_msg_st*, bool*) {
  if (session == nullptr) return kMissing;
  return UsableSession(session) ? kOk : kInactive;
}

int mm_connect_media_device(MediaManagerContext* context, MediaSession*, const ovx_api_msg_st& request,
                            ovx_api_msg_st* response, bool*) {
  ConnectDeviceRequest r{};
  const auto* raw = Raw(request);
  ConnectDeviceResponse answer{};
  if (raw == nullptr || !ReadRecord(*raw, &r)) return kFail;
  if ((r.devices & kInnerCamera) != 0) context->camera_choice = kInnerCamera;
  // The outer camera is tested last and so wins when both bits are set; with neither bit the
  // earlier choice stays and the answer still reports result 1.
  if ((r.devices & kOuterCamera) != 0) context->camera_choice = kOuterCamera;
  answer.result = 1;
  *Raw(response) = RecordBytes(answer);
  return kOk;
}

int mm_unknown_request(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*) {
  return kOk;
}

// A row with response id 0 sends no answer and its handler gets a null response; the other
// handlers can count on one being there. mm_lookup_handler takes the first row with a matching id,
// so a second row for the same request would never run.
constexpr DispatchRow kTable[] = {
    {OVX_GET_CODEC_LIST_REQ, OVX_GET_CODEC_LIST_RESP, mm_get_codec_list},
    {OVX_CODEC_COMMIT_REQ, OVX_CODEC_COMMIT_RESP, mm_codec_commit},
    {OVX_REL_RES_REQ, 0, mm_rel_res},
    {OVX_MEDIA_CAPABILITIES_REQ, OVX_MEDIA_CAPABILITIES_RESP, mm_media_capabilities},
    {OVX_OPEN_CHANNEL_REQ, OVX_OPEN_MEDIA_CHANNEL_RESP, mm_open_channel},
    {OVX_CREATE_MEDIA_SESSION_REQ, OVX_CREATE_MEDIA_SESSION_RESP, mm_create_media_session},
    {OVX_MODIFY_MEDIA_SESSION_REQ, OVX_MODIFY_MEDIA_SESSION_RESP, mm_modify_media_session},
    {OVX_DELETE_MEDIA_SESSION_REQ, OVX_DELETE_MEDIA_SESSION_RESP, mm_delete_media_session},
    {OVX_CLOSE_MEDIA_CHANNEL_REQ, 0, mm_close_media_channel},
    {OVX_PLAY_MEDIA_REQ, kPlayMediaResp, mm_play_media},
    {OVX_MEDIA_RECORD_REQ, kMediaRecordResp, mm_media_record},
    {OVX_STOP_MEDIA_RECORD_REQ, kStopMediaRecordResp, mm_stop_media_record},
    {OVX_CHECK_MEDIA_FILE_FORMAT_REQ, OVX_CHECK_MEDIA_FILE_FORMAT_RESP, mm_check_media_file_format},
    {OVX_SEND_STATS_REQ, 0, mm_send_stats},
    {OVX_GET_STATS_REQ, OVX_GET_STATS_RESP, mm_get_stats},
    {OVX_PAUSE_MEDIA_REQ, kPauseMediaResp, mm_pause_media},
    {OVX_CFG_CODEC_INFO_REQ, OVX_CFG_CODEC_INFO_RESP, mm_cfg_codec_info},
    {OVX_CFG_PORT_RANGE_REQ, kPortRangeResp, mm_cfg_port_range},
    {OVX_CFG_SET_SELF_IP_REQ, kSelfIpResp, mm_cfg_set_self_ip},
    {OVX_CFG_SET_REMOTE_VIDEO_DISPLAY_REQ, kRemoteDisplayResp, mm_cfg_set_remote_video_display},
    {OVX_CFG_SET_PREVIEW_VIDEO_DISPLAY_REQ, kPreviewDisplayResp, mm_cfg_set_preview_video_display},
    {OVX_CFG_SET_VIDEO_ATTRIB_REQ, kVideoAttribResp, mm_cfg_set_video_attrib},
    {OVX_CONNECT_MEDIA_DEVICE_REQ, OVX_CONNECT_MEDIA_DEVICE_RESP, mm_connect_media_device},
    {OVX_ENABLE_VIDEO_DISPLAY_REQ, 0, DisplayOnOff},
    {OVX_DISABLE_VIDEO_DISPLAY_REQ, 0, DisplayOnOff},
};
static_assert(std::size(kTable) == 25);

constexpr DispatchRow kUnknown = {0, 0, mm_unknown_request};

// The handler's answer first, then what it raised, once the session lock is let go.
void FlushOutbox(MediaManagerContext* context, std::unique_lock<std::mutex>* lock) {
  // The messages are moved to a local list while the lock is held, so another thread's request
  // cannot add to or send the same list. clear() brings the moved-from vector back to a known
  // empty state.
  std::vector<std::unique_ptr<ovx_api_msg_st>> out = std::move(context->outbox);
  context->outbox.clear();
  // The callback runs unlocked. If it calls back into mm_process_api_msg on this thread, a session
  // mutex still held here would deadlock, since std::mutex is not recursive. The caller's lock is
  // released on return.
  lock->unlock();
  for (auto& m : out) {
    if (context->respond != nullptr) context->respond(context->respond_argument, std::move(m));
  }
}

// Response ids whose answer is the 6-byte simple record.
bool IsSimple(uint16_t id) {
  // An id listed here gets a zeroed 6-byte record before its handler runs, and its failures are
  // patched at fixed byte offsets. Ids with a typed payload must stay out, since mm_set_simple
  // would replace that payload with raw bytes.
  switch (id) {
    case OVX_CFG_CODEC_INFO_RESP: case kPortRangeResp: case kSelfIpResp: case kRemoteDisplayResp:
    case kPreviewDisplayResp: case OVX_GET_STATS_RESP: case kPlayMediaResp: case kMediaRecordResp:
    case kStopMediaRecordResp: case kPauseMediaResp: case kVideoAttribResp:
      return true;
    default:
      return false;
  }
}

template <class T>
void FixResultCause(ovx_api_msg_st* response, uint16_t cause) {
  auto* p = std::get_if<T>(&response->payload);
  if (p != nullptr && p->result == 0 && p->error_cause == 0) p->error_cause = cause;
}

}  // namespace

std::unique_ptr<MediaManagerContext> mm_create_context(MFW_Context* engine, ResponseCallback respond,
                                                       void* argument, CameraOps camera) {
  auto context = std::make_unique<MediaManagerContext>();
  context->engine = engine;
  context->respond = respond;
  context->respond_argument = argument;
  context->camera = camera;
  context->codecs = DeviceCodecs();
  context->camera_choice = mm_read_default_camera();
  return context;
}

void mm_destroy_context(std::unique_ptr<MediaManagerContext> context) {
  if (context == nullptr) return;
  mm_stop_camera(context.get());
  // The guard is a local object, so the mutex is unlocked before the context parameter, which
  // contains it, is destroyed. Sessions are released while the context they use still exists.
  std::lock_guard<std::mutex> lock(context->session_lock);
  for (MediaSession& s : context->sessions) {
    if (s.call_id != kNoCall) mm_release_session(context.get(), &s);
  }
  // What the players' components left to the main media thread (which has ended) runs here.
  if (context->engine != nullptr) MFW_SchedulerRunPending(context->engine->scheduler);
}

const DispatchRow* mm_lookup_handler(uint16_t request) {
  for (const DispatchRow& row : kTable) {
    if (row.request == request) return &row;
  }
  return nullptr;
}

// Byte 0 is the result, byte 1 stays zero and bytes 2 and 3 hold the cause in the machine's own
// byte order. Result 0 with cause 504 (0x01F8) becomes 00 00 F8 01 00 00 on a little-endian
// machine. Whatever the payload held before is replaced.
void mm_set_simple(ovx_api_msg_st* response, uint8_t result, uint16_t cause) {
  // The record keeps the size the codec copies for its id (6 for most, more for some).
  std::vector<uint8_t>* raw = Raw(response);
  const std::size_t size = raw != nullptr ? std::max<std::size_t>(raw->size(), 6) : 6;
  std::vector<uint8_t> bytes(size, 0);
  bytes[0] = result;
  std::memcpy(bytes.data() + 2, &cause, 2);
  response->payload = ovx_raw_payload_st{std::move(bytes)};
}

uint8_t mm_simple_result(const ovx_api_msg_st& response) {
  const auto* raw = Raw(response);
  return raw != nullptr && raw->size() >= 4 ? (*raw)[0] : 0;
}

uint16_t mm_simple_cause(const ovx_api_msg_st& response) {
  const auto* raw = Raw(response);
  uint16_t cause = 0;
  if (raw != nullptr && raw->size() >= 4) std::memcpy(&cause, raw->data() + 2, 2);
  return cause;
}

// Runs when a handler returns something other than kOk. Answers with a rule below are completed
// only when result and cause are both zero, so a cause the handler chose itself, such as
// kCauseNoWindow, survives.
void mm_fix_failed_response(ovx_api_msg_st* response) {
  const uint16_t id = response->header.api_id;
  if (IsSimple(id) || id == OVX_CONNECT_MEDIA_DEVICE_RESP) {
    if (mm_simple_result(*response) == 0 && mm_simple_cause(*response) == 0) {
      auto* raw = Raw(response);
      if (raw == nullptr || raw->size() < 4) {
        mm_set_simple(response, 0, kCauseFailure);
      } else {
        const uint16_t cause = kCauseFailure;
        std::memcpy(raw->data() + 2, &cause, 2);
      }
    }
    return;
  }
  switch (id) {
    case OVX_GET_CODEC_LIST_RESP: FixResultCause<ovx_get_codec_list_resp_st>(response, kCauseFailure); return;
    case OVX_MEDIA_CAPABILITIES_RESP:
      FixResultCause<ovx_media_capabilities_resp_st>(response, kCauseFailure);
      return;
    case OVX_MODIFY_MEDIA_SESSION_RESP:
      FixResultCause<ovx_modify_media_session_resp_st>(response, kCauseFailure);
      return;
    case OVX_CODEC_COMMIT_RESP: FixResultCause<ovx_codec_commit_resp_st>(response, kCauseFailure); return;
    case OVX_DELETE_MEDIA_SESSION_RESP:
      FixResultCause<ovx_media_session_cfm_st>(response, kCauseFailure);
      return;
    case OVX_CREATE_MEDIA_SESSION_RESP:
      FixResultCause<ovx_create_media_session_resp_st>(response, kCauseSession);
      return;
    case OVX_OPEN_MEDIA_CHANNEL_RESP: {
      auto* p = std::get_if<ovx_open_media_channel_resp_st>(&response->payload);
      if (p != nullptr && p->result == 0 && p->error_cause == 0) p->error_cause = static_cast<uint8_t>(kCauseSession);
      return;
    }
    default: {
      // No rule for this answer: the engine hears of the failure as an error indication.
      const ovx_api_header_st header = response->header;
      *response = ovx_clib_make_api_msg(OVX_MM_ERROR_IND, header.source_id, header.destination_id, header.call_id,
                                        header.app_id);
      std::vector<uint8_t> bytes(2);
      std::memcpy(bytes.data(), &kCauseUnknownResponse, 2);
      response->payload = ovx_raw_payload_st{std::move(bytes)};
      return;
    }
  }
}

MediaSession* mm_find_session(MediaManagerContext* context, uint16_t call_id) {
  // kNoCall marks a free slot, so a search for it must be turned away or it would return an unused
  // session.
  if (call_id == kNoCall) return nullptr;
  for (MediaSession& s : context->sessions) {
    if (s.call_id == call_id) return &s;
  }
  return nullptr;
}

MediaSession* mm_alloc_session(MediaManagerContext* context, uint16_t call_id) {
  if (call_id == kNoCall) return nullptr;
  for (MediaSession& s : context->sessions) {
    if (s.call_id != kNoCall) continue;
    s = MediaSession{};
    s.owner = context;
    s.call_id = call_id;
    s.state = kStateCreated;
    s.active = true;
    context->video_attributes = {};
    return &s;
  }
  return nullptr;
}

// Players go first, because they may still use the ports returned next. The reset then drops what
// the session still owns, an answer parked in pending included, and frees the slot. The pointer
// stays valid but refers to an empty slot, so the caller must no longer treat it as the call.
void mm_release_session(MediaManagerContext* context, MediaSession* session) {
  mm_destroy_players(session);
  NAL_Context* nal = nullptr;
  const bool sockets = NAL_GetContext(&nal) == 0;
  // Every stream's pair goes back, not only the first stream's.
  for (StreamSlot& slot : session->streams) {
    if (slot.rtp_port == 0 || !sockets) continue;
    NAL_CloseReserved(nal, slot.rtp_port);
    // RTCP sits one port above RTP: a slot with 5004 gives back 5004 and 5005. Slots with port 0
    // hold no reservation and are skipped.
    NAL_CloseReserved(nal, static_cast<uint16_t>(slot.rtp_port + 1));
    slot.rtp_port = 0;
  }
  *session = MediaSession{};
  mm_stop_camera(context);
  std::lock_guard<std::mutex> lock(context->camera_lock);
  // Only a camera that came up is taken down again.
  if (context->camera_state == kCameraReady && context->camera.deinit != nullptr) context->camera.deinit();
  context->camera_state = kCameraNotStarted;
}

uint32_t mm_read_default_camera() {
  const std::u16string value = platform::reg::ReadString(
      HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager\\DefaultCamera", u"DefaultCamera", u"", 10);
  // Only the exact text INNER, in capitals, selects the inner camera; other text means the outer
  // one.
  return value == u"INNER" ? kInnerCamera : kOuterCamera;
}

void mm_process_api_msg(MediaManagerContext* context, const uint8_t* buffer, uint32_t length) {
  if (context == nullptr || buffer == nullptr) return;
  std::unique_ptr<ovx_api_msg_st> request;
  uint16_t error = 0;
  if (ovx_clib_decode_api_msg(request, buffer, length, error) != 1 || request == nullptr) return;
  const ovx_api_header_st& h = request->header;
  const DispatchRow* row = mm_lookup_handler(h.api_id);
  if (row == nullptr) row = &kUnknown;
  std::unique_ptr<ovx_api_msg_st> response;
  if (row->response != 0) {
    response = std::make_unique<ovx_api_msg_st>(
        ovx_clib_make_api_msg(row->response, h.destination_id, h.source_id, h.call_id, h.app_id));
    response->header.version = h.version;
    if (IsSimple(row->response)) mm_set_simple(response.get(), 0, 0);
  }
  bool pending = false;
  // Handlers run one at a time under this lock, which also guards the session table and the
  // outbox. A handler that waits holds up the other requests, and it must not call
  // mm_process_api_msg itself.
  std::unique_lock<std::mutex> lock(context->session_lock);
  MediaSession* session = mm_find_session(context, h.call_id);
  const int result = row->handler(context, session, *request, response.get(), &pending);
  if (response == nullptr) {
    FlushOutbox(context, &lock);
    return;
  }
  if (result != kOk) {
    mm_fix_failed_response(response.get());
  } else if (pending) {
    // The lookup is repeated because the handler may have allocated or released the session. If it
    // is found, the answer is parked there and not sent from here; if not, there is nowhere to
    // park it and it goes out at once.
    session = mm_find_session(context, h.call_id);
    if (session != nullptr) {
      session->pending = std::move(response);
      FlushOutbox(context, &lock);
      return;
    }
  }
  // The answer goes in front of the messages the handler put in the outbox, so the client gets the
  // reply before the events it caused.
  context->outbox.insert(context->outbox.begin(), std::move(response));
  FlushOutbox(context, &lock);
}

}  // namespace mediaflow
