// The session lifecycle: channels (local RTP/RTCP port pairs), create with the local SDP answer,
// modify with the peer's SDP, delete, release and close.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "media/manager/framework/nal.h"
#include "media/manager/mediaflow/mediaflow.h"

namespace mediaflow {
namespace {

std::array<uint8_t, 4> SelfBytes(const MediaManagerContext* context) {
  std::array<uint8_t, 4> bytes{};
  // self_address is in network byte order, so copying its bytes gives the four parts in written
  // order on a machine of either byte order.
  std::memcpy(bytes.data(), &context->self_address, 4);
  return bytes;
}

// An RTP/RTCP pair in the configured range on the self address; 0 when none can be had.
uint16_t ReservePair(MediaManagerContext* context) {
  NAL_Context* nal = nullptr;
  if (context->engine == nullptr || NAL_GetContext(&nal) != 0) return 0;
  // The call works on copies: it puts the chosen RTP port into low, and the configured range in
  // the context stays as set. RTCP is the port above, which mm_release_session closes with it. The
  // address is turned to host byte order for this call only.
  uint16_t low = context->port_low;
  uint16_t high = context->port_high;
  if (NAL_ReservePortPair(nal, &low, &high, ntohl(context->self_address)) != 0) return 0;
  return low;
}

// Stream id 0 marks a free slot, so it never matches here; callers get null instead of an unused
// slot.
StreamSlot* SlotById(MediaSession* session, uint8_t id) {
  for (StreamSlot& s : session->streams) {
    if (id != 0 && s.stream_id == id) return &s;
  }
  return nullptr;
}

void NewSessionOrigin(MediaSession* session, const ovx_api_msg_st* response) {
  session->source = response->header.source_id;
  session->destination = response->header.destination_id;
  session->app_id = response->header.app_id;
}

// The codecs of `offered` that the codec table knows, named as the table names them (the table
// entry's length decides the match).
std::vector<ovx_codec_attrib_st> MatchCodecs(const MediaManagerContext* context,
                                             const std::vector<ovx_codec_attrib_st>& offered) {
  std::vector<ovx_codec_attrib_st> out;
  for (const ovx_codec_attrib_st& c : offered) {
    // The order of the offer is kept, and the first matching table entry ends the search, so an
    // offered codec gives at most one result. Unknown codecs drop out, and the list can come back
    // empty.
    for (const ovx_codec_info_st& e : context->codecs) {
      if (!mm_name_matches(e.name.text, c.name.text)) continue;
      ovx_codec_attrib_st copy = c;
      copy.name = e.name;
      if ((c.bit_mask & OVX_CODEC_ATTRIBS) == 0) copy.attribs.lines.clear();
      out.push_back(std::move(copy));
      break;
    }
  }
  return out;
}

// Reuses the slot that mm_open_channel filled for this stream id, with its port, or takes the
// first free one. Null means no slot, a zero id or no port. After a failed reservation the slot
// keeps its id with port 0, so a later request for it tries again.
StreamSlot* SetupStreamSlot(MediaManagerContext* context, MediaSession* session, const ovx_mm_stream_entry_st& e) {
  StreamSlot* slot = SlotById(session, e.stream_id);
  if (slot == nullptr) {
    for (StreamSlot& s : session->streams) {
      if (s.stream_id == 0) {
        slot = &s;
        *slot = StreamSlot{};
        slot->stream_type = e.stream_type;
        slot->stream_id = e.stream_id;
        break;
      }
    }
  }
  if (slot == nullptr || e.stream_id == 0) return nullptr;
  slot->media_mode = e.mode;
  if ((e.bit_mask & 0x0008) != 0) slot->rtp_dscp = e.rtp_dscp;
  if (slot->rtp_port == 0) {
    slot->rtp_port = ReservePair(context);
    if (slot->rtp_port == 0) return nullptr;
  }
  const ovx_sdp_stream_st* sdp = nullptr;
  // The peer's SDP takes precedence when both are given, and only it sets description_given. With
  // neither, the codec list is emptied.
  if ((e.bit_mask & 0x0002) != 0) {
    sdp = &e.remote_sdp;
    slot->description_given = true;
  } else if ((e.bit_mask & 0x0001) != 0) {
    sdp = &e.local_sdp;
  }
  slot->codecs = sdp != nullptr ? MatchCodecs(context, sdp->codecs.codecs) : std::vector<ovx_codec_attrib_st>{};
  return slot;
}

// The peer's side of a stream from its SDP; every value is bounded (ports, sizes, rates, the
// configuration's hexadecimal text).
void BuildStreamDescription(MediaManagerContext* context, MediaSession* session, const ovx_sdp_stream_st& sdp,
                            const StreamSlot& slot) {
  // One description per stream type: a later SDP replaces the earlier one.
  StreamDescription* existing = nullptr;
  for (StreamDescription& e : session->descriptions) {
    if (e.stream_type == slot.stream_type) existing = &e;
  }
  if (existing == nullptr && session->descriptions.size() >= 2) return;
  StreamDescription d;
  d.stream_type = slot.stream_type;
  d.local_address = context->self_address;
  d.local_rtp_port = slot.rtp_port;
  if (sdp.rtp.type == OVX_TRANSPORT_ADDR_IPV4) {
    // Bytes 1, 2, 3, 4 give 0x01020304, the value in host byte order. A peer address of another
    // type leaves the field at its default.
    d.remote_address = (uint32_t{sdp.rtp.ipv4[0]} << 24) | (uint32_t{sdp.rtp.ipv4[1]} << 16) |
                       (uint32_t{sdp.rtp.ipv4[2]} << 8) | sdp.rtp.ipv4[3];
  }
  d.remote_rtp_port = sdp.rtp.port < 65535 ? sdp.rtp.port : 0;
  // The peer's address is taken while the session is being set up; later SDPs keep it.
  MFW_StartStream& start = slot.stream_type == OVX_STREAM_TYPE_AUDIO ? session->start.audio : session->start.video;
  // While the state is exactly kStateCreated, a further SDP may still move the peer's address.
  // Afterwards the one already in the start record is copied back into the new description, so
  // that the two agree.
  if (session->state == kStateCreated || !start.present) {
    start.present = true;
    start.remote_address = d.remote_address;
    start.remote_rtp_port = d.remote_rtp_port;
    start.local_rtp_port = slot.rtp_port;
  } else {
    d.remote_address = start.remote_address;
    d.remote_rtp_port = start.remote_rtp_port;
  }
  // The addresses are already in the start record at this point, but without a codec no
  // description is stored and an earlier one stays.
  if (sdp.codecs.codecs.empty()) return;
  const ovx_codec_attrib_st& codec = sdp.codecs.codecs.front();
  // An RTP payload type has seven bits; the mask drops the eighth, so 224 becomes 96 and 96 stays.
  d.payload_type = codec.codec_number & 0x7F;
  const std::string& name = codec.name.text;
  if (slot.stream_type == OVX_STREAM_TYPE_VIDEO) {
    // Media parameters: 0x02 frame rate, 0x04 bandwidth in kbit/s.
    if ((sdp.bit_mask & OVX_SDP_MEDIA_PARAMS) != 0) {
      // The limit is applied in kbit/s before the multiplication, which keeps the product in
      // range: 3000 becomes 2048 and then 2,048,000 bit/s. Without media parameters both fields
      // keep their defaults.
      d.bit_rate = std::min<uint32_t>(sdp.video.value_04, 2048) * 1000;
      d.frame_rate = std::min<uint8_t>(sdp.video.value_02, 30);
    }
    d.clock_rate = (codec.video.bit_mask & 0x01) != 0 && codec.video.value_01 != 0 ? codec.video.value_01 : 90000;
    const bool sized = (codec.video.bit_mask & 0x02) != 0;
    d.width = sized && codec.video.picture.width != 0 ? std::min<uint16_t>(codec.video.picture.width, 352) : 176;
    d.height = sized && codec.video.picture.height != 0 ? std::min<uint16_t>(codec.video.picture.height, 288) : 144;
  }
  if (name == "AMR") {
    d.codec_id = 0x101;
    d.clock_rate = 8000;
  } else if (mm_name_matches("H263-2000", name)) {
    d.codec_id = 0x202;
  } else if (mm_name_matches("MP4V-ES", name)) {
    d.codec_id = 0x201;
    for (const ovx_string_st& line : codec.attribs.lines) {
      const std::size_t at = line.text.find("config=");
      if (at != std::string::npos) d.config = mm_hex_to_bytes(line.text.substr(at + 7), 100);
    }
  } else if (name == "H264") {
    d.codec_id = 0x203;
  }
  start.codec = d.codec_id;
  start.clock_rate = d.clock_rate != 0 ? d.clock_rate : 90000;
  // existing points into session->descriptions, so nothing may be added to that vector between the
  // search above and this store.
  if (existing != nullptr) {
    *existing = std::move(d);
  } else {
    session->descriptions.push_back(std::move(d));
  }
}

void BuildEncoderSettings(MediaManagerContext* context, MediaSession* session, const ovx_sdp_stream_st& sdp,
                          const StreamSlot& slot) {
  SendSettings& s = session->send;
  if (sdp.codecs.codecs.empty()) return;
  const ovx_codec_attrib_st& codec = sdp.codecs.codecs.front();
  if (slot.stream_type == OVX_STREAM_TYPE_AUDIO) {
    if (codec.name.text == "AMR") {
      s.audio = true;
      s.audio_codec = 0x101;
    }
    return;
  }
  if (mm_name_matches("H263-2000", codec.name.text)) {
    s.video_codec = 0x202;
    s.mpeg4 = 0;
    s.encoder_setting = 5;
  } else if (mm_name_matches("MP4V-ES", codec.name.text)) {
    s.video_codec = 0x201;
    s.mpeg4 = 1;
    s.encoder_setting = 45;
  }
  s.video = true;
  const uint32_t frame_rate = (sdp.bit_mask & OVX_SDP_MEDIA_PARAMS) != 0 ? sdp.video.value_02 : 0;
  s.frame_rate = std::clamp<uint32_t>(frame_rate, 5, 15);
  const bool sized = (codec.video.bit_mask & 0x02) != 0;
  s.width = sized && codec.video.picture.width != 0 ? codec.video.picture.width : 176;
  s.height = sized && codec.video.picture.height != 0 ? codec.video.picture.height : 144;
  const uint32_t bandwidth = (sdp.bit_mask & OVX_SDP_MEDIA_PARAMS) != 0 ? sdp.video.value_04 * 1000u : 0;
  // A bandwidth of 64 kbit/s passes as 64000, 20 is raised to 32000 and 384 is cut to 128000.
  // max_bit_rate keeps the unclamped figure, which is 0 when the SDP gives no media parameters.
  s.target_bit_rate = std::clamp<uint32_t>(bandwidth, 32000, 128000);
  s.max_bit_rate = bandwidth;
  s.display_height = static_cast<uint16_t>(s.height);
  s.display_width = static_cast<uint16_t>(s.width);
  s.display_left = context->preview_display.left;
  s.display_top = context->preview_display.top;
  s.display_window = context->display_window;
}

}  // namespace

int mm_open_channel(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st& request,
                    ovx_api_msg_st* response, bool*) {
  const auto* req = std::get_if<ovx_channel_req_st>(&request.payload);
  auto* resp = std::get_if<ovx_open_media_channel_resp_st>(&response->payload);
  if (req == nullptr || resp == nullptr) return kFail;
  *resp = ovx_open_media_channel_resp_st{};
  if (session == nullptr) {
    session = mm_alloc_session(context, request.header.call_id);
    if (session == nullptr) return kFail;
    NewSessionOrigin(session, response);
  }
  for (const ovx_channel_st& c : req->channels) {
    StreamSlot* slot = nullptr;
    for (StreamSlot& s : session->streams) {
      if (s.stream_id == 0) {
        slot = &s;
        break;
      }
    }
    if (slot == nullptr || c.value2 == 0) return kFail;
    // The port is reserved before the slot is written, so a failure leaves this slot free.
    // Channels handled earlier in the same request keep their slots and ports until
    // mm_release_session returns them.
    const uint16_t port = ReservePair(context);
    if (port == 0) return kFail;
    *slot = StreamSlot{};
    slot->stream_type = c.value1;
    slot->stream_id = c.value2;
    slot->rtp_port = port;
    ovx_open_channel_st answer;
    answer.value1 = c.value1;
    answer.value2 = c.value2;
    answer.local.type = OVX_TRANSPORT_ADDR_IPV4;
    answer.local.ipv4 = SelfBytes(context);
    answer.local.port = port;
    // Each answer goes in at the front, so channels A, B are answered as B, A.
    resp->channels.insert(resp->channels.begin(), answer);
  }
  resp->result = 1;
  return kOk;
}

int mm_create_media_session(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st& request,
                            ovx_api_msg_st* response, bool*) {
  const auto* req = std::get_if<ovx_create_media_session_req_st>(&request.payload);
  auto* resp = std::get_if<ovx_create_media_session_resp_st>(&response->payload);
  if (req == nullptr || resp == nullptr) return kFail;
  *resp = ovx_create_media_session_resp_st{};
  if (session == nullptr) {
    session = mm_alloc_session(context, request.header.call_id);
    if (session == nullptr) return kFail;
    NewSessionOrigin(session, response);
  }
  if ((req->bit_mask & 0x01) != 0) session->line_id = req->line;
  std::vector<ovx_accepted_stream_st> streams;
  for (const ovx_mm_stream_entry_st& e : req->streams) {
    StreamSlot* slot = SetupStreamSlot(context, session, e);
    if (slot == nullptr) return kFail;
    ovx_accepted_stream_st record;
    record.bit_mask = slot->stream_id;  // the answer's first byte is the stream id
    record.stream_type = slot->stream_type;
    if ((e.bit_mask & 0x0002) != 0) {
      const ovx_sdp_stream_st& peer = e.remote_sdp;
      record.sdp.stream_value = peer.stream_value;
      record.sdp.audio = peer.audio;
      record.sdp.video = peer.video;
      record.sdp.bit_mask |= OVX_SDP_MEDIA_PARAMS;
      if (!slot->codecs.empty()) record.sdp.codecs.codecs.push_back(slot->codecs.front());
      BuildEncoderSettings(context, session, peer, *slot);
      BuildStreamDescription(context, session, peer, *slot);
      if ((e.bit_mask & 0x0001) != 0 && !e.local_sdp.attribs.lines.empty()) {
        record.sdp.attribs = e.local_sdp.attribs;
        record.sdp.bit_mask |= OVX_SDP_ATTRIBS;
      }
    } else if ((e.bit_mask & 0x0001) != 0) {
      record.sdp = e.local_sdp;
      record.sdp.codecs.codecs = slot->codecs;
    }
    // Whatever address the SDP carried is overwritten with this phone's own address and the slot's
    // reserved port, for a peer's offer as well as a local one.
    record.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
    record.sdp.rtp.ipv4 = SelfBytes(context);
    record.sdp.rtp.port = slot->rtp_port;
    slot->codecs.clear();
    streams.insert(streams.begin(), std::move(record));
  }
  // An empty path marks live video: mm_modify_media_session starts a send player only when it is
  // empty, and mm_delete_media_session looks at it to choose between release and stop.
  session->clip_path = (req->bit_mask & 0x02) != 0 ? req->file.text : std::string();
  // Copied before the move below empties the list. As records go in at the front, the first one
  // kept is that of the request's last stream, and mm_modify_media_session answers from it.
  session->local_streams = streams;
  resp->streams = std::move(streams);
  resp->result = 1;
  return kOk;
}

int mm_modify_media_session(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st& request,
                            ovx_api_msg_st* response, bool* pending) {
  const auto* req = std::get_if<ovx_modify_media_session_req_st>(&request.payload);
  auto* resp = std::get_if<ovx_modify_media_session_resp_st>(&response->payload);
  if (req == nullptr || resp == nullptr) return kFail;
  *resp = ovx_modify_media_session_resp_st{};
  if (session == nullptr) return kMissing;
  {
    // The camera-init thread's first attempt decides; a camera never started fails at once.
    std::unique_lock<std::mutex> lock(context->camera_lock);
    // The wait happens with session_lock held by mm_process_api_msg, so the thread that raises
    // camera_attempts or clears camera_running must not need that lock first. The predicate is
    // tested before sleeping, so an attempt that has already finished is not waited for.
    context->camera_changed.wait(lock, [context] {
      return context->camera_attempts > 0 || !context->camera_running;
    });
    if (context->camera_state != kCameraReady) {
      resp->error_cause = kCauseFailure;
      return kFail;
    }
  }
  for (const ovx_modify_stream_entry_st& e : req->streams) {
    StreamSlot* slot = SlotById(session, e.stream_id);
    if (slot == nullptr) {
      resp->error_cause = kCauseFailure;
      return kFail;
    }
    ovx_accepted_stream_st record;
    record.bit_mask = e.stream_id;
    record.stream_type = e.stream_type;
    if ((e.bit_mask & 0x02) != 0) {
      BuildStreamDescription(context, session, e.sdp, *slot);
      BuildEncoderSettings(context, session, e.sdp, *slot);
      record.sdp.bit_mask = e.sdp.bit_mask;
      record.sdp.stream_value = e.sdp.stream_value;
      record.sdp.audio = e.sdp.audio;
      record.sdp.video = e.sdp.video;
      if (session->state == kStateCreated) {
        record.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
        record.sdp.rtp.ipv4 = SelfBytes(context);
        record.sdp.rtp.port = slot->rtp_port;
      } else {
        record.sdp.rtp = e.sdp.rtp;
      }
      if (!e.sdp.codecs.codecs.empty()) record.sdp.codecs.codecs.push_back(e.sdp.codecs.codecs.front());
      record.sdp.attribs = e.sdp.attribs;
      resp->streams.insert(resp->streams.begin(), std::move(record));
      // A clip is sent once it is played (the play request); live video starts now.
      if (session->clip_path.empty() && session->send_handle == nullptr) {
        if (mm_create_send_player(context, session) != kOk) {
          resp->error_cause = kCauseFailure;
          return kOk;  // answered at once, result 0
        }
        *pending = true;
      }
    } else if ((e.bit_mask & 0x04) != 0) {
      if (!session->local_streams.empty()) {
        record.sdp = session->local_streams.front().sdp;
        record.bit_mask = e.stream_id;
      }
      resp->streams.insert(resp->streams.begin(), std::move(record));
      if (e.value_04 != 3 && e.value_04 != 4) {
        resp->error_cause = kCauseFailure;
        return kFail;
      }
      if (session->recv_handle == nullptr && mm_create_recv_player(context, session) != kOk) {
        resp->error_cause = kCauseFailure;
        return kFail;
      }
      *pending = true;
    }
  }
  // The result is written even when the answer is to be parked, as mm_process_api_msg keeps it as
  // built. On a failed return the answer goes out at once, whatever pending says.
  resp->result = 1;
  return kOk;
}

int mm_delete_media_session(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st& request,
                            ovx_api_msg_st* response, bool* pending) {
  if (session == nullptr) return kMissing;
  const auto* req = std::get_if<ovx_delete_media_session_req_st>(&request.payload);
  // Noted before the active test, so a repeated delete can still set it; mm_rel_res then leaves
  // the session alone.
  if (req != nullptr && req->value == 1) session->release_after_stop = true;
  if (!session->active) return kInactive;
  // From here UsableSession refuses the session, and a repeated delete gets kInactive while the
  // players wind down.
  session->active = false;
  auto* resp = std::get_if<ovx_media_session_cfm_st>(&response->payload);
  uint16_t cause = 0;
  bool deferred = false;
  // In the paused state a player handle is enough to require a stop, even without the receiving or
  // sending bit.
  const bool paused = (session->state & kStatePaused) != 0;
  if ((session->state & kStateReceiving) != 0 || (paused && session->recv_handle != nullptr)) {
    if (session->recv_handle != nullptr && MFW_PlayerControl(session->recv_handle, kMfwPlayerStop) == 0) {
      deferred = true;
    } else {
      cause = kCauseStop;
    }
  }
  if ((session->state & kStateSending) != 0 || (paused && session->send_handle != nullptr)) {
    // r starts as kFail, so a sending state with no player handle counts as a failed stop and sets
    // kCauseStop. A clip with clip_flags 192 is released instead of being stopped.
    int r = kFail;
    if (session->send_handle != nullptr) {
      if (!session->clip_path.empty() && session->clip_flags == 192) {
        r = MFW_PlayerRelease(session->send_handle);
      } else {
        session->clip_flags = 64;
        r = MFW_PlayerControl(session->send_handle, kMfwShareStop);
      }
    }
    if (r == 0) {
      deferred = true;
    } else {
      cause = kCauseStop;
    }
  }
  // One player that accepted its stop or release is enough to put off the answer, and the session
  // has to stay allocated meanwhile. Releasing it here would destroy the player in mid-stop and
  // leave no place to park the answer.
  if (deferred) {
    if (resp != nullptr) resp->error_cause = cause;
    *pending = true;
    return kOk;
  }
  if (session->send_handle != nullptr || session->recv_handle != nullptr) {
    // Players that never started: they go with the session.
    mm_destroy_players(session);
  }
  // Reached when there is nothing to wait for. The slot is empty after this call, so the answer is
  // written from cause and the response, not from the session.
  mm_release_session(context, session);
  if (resp != nullptr) {
    resp->result = 1;
    resp->error_cause = cause;
  } else {
    mm_set_simple(response, 1, 0);
  }
  return kOk;
}

int mm_rel_res(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st&, ovx_api_msg_st*, bool*) {
  if (session == nullptr) return kMissing;
  // With release_after_stop set by a delete, players may still be stopping, so this request leaves
  // the session in place.
  if (session->release_after_stop) return kOk;
  mm_release_session(context, session);
  return kOk;
}

// The ports stay reserved after this request; they go back when mm_release_session runs. No answer
// is sent, as the table gives this row response id 0.
int mm_close_media_channel(MediaManagerContext*, MediaSession*, const ovx_api_msg_st&, ovx_api_msg_st*, bool*) {
  return kOk;
}

}  // namespace mediaflow
