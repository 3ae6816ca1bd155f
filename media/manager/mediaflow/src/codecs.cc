// Codec negotiation: the codec table (1001), the codec list of an offer (1094), the phone's
// media capabilities (1099), the commit of the agreed codecs (1096), and the camera-init thread
// that the codec list starts.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "media/manager/framework/pal.h"
#include "media/manager/mp4/box.h"
#include "media/manager/mp4/query.h"
#include "media/manager/mediaflow/mediaflow.h"

namespace mediaflow {
namespace {

// Stands in for the peer's MPEG-4 decoder configuration when an offer names the codec without any
// attribute lines. A shared clip never uses it, since ProbeClip writes the configuration found in
// the file.
constexpr const char* kDefaultMpeg4Config = "000001B008000001B50900000100000001200086C4002A82C2090A21";
constexpr const char* kH263 = "H263-2000";
constexpr const char* kMpeg4 = "MP4V-ES";
constexpr std::size_t kMaxLineLength = 128;

// Text over 128 characters is cut without an error, so a long attribute still yields a line and
// the answer goes out.
ovx_string_st Line(std::string text) {
  if (text.size() > kMaxLineLength) text.resize(kMaxLineLength);
  return ovx_string_st{std::move(text)};
}

// The two fmtp lines of a codec known by name; none for other names.
void FmtpLines(const std::string& name, const std::string& config, ovx_encoded_attrib_list_st* out) {
  // The codec's name is the side whose length decides, so a shortened name such as "MP4V" also
  // gets these lines, while an empty name gets none. Lines are appended; whatever `out` held
  // before stays.
  if (mm_name_matches(name, kMpeg4)) {
    out->lines.push_back(Line("profile-level-id=1"));
    out->lines.push_back(Line("config=" + config));
  } else if (mm_name_matches(name, kH263)) {
    out->lines.push_back(Line("PROFILE=0"));
    out->lines.push_back(Line("LEVEL=10"));
  }
}

// Returns the first entry whose name begins with the offered name, so table order decides between
// several candidates: an offered "H263" finds an entry "H263-2000". The pointer refers into the
// codec table and is valid only until a codec-info request replaces it.
const ovx_codec_info_st* FindEntry(const MediaManagerContext* context, const std::string& offered) {
  for (const ovx_codec_info_st& e : context->codecs) {
    if (mm_name_matches(offered, e.name.text)) return &e;
  }
  return nullptr;
}

// Fills `out` from an offered codec and/or a table entry.
void FillCodecAttrib(ovx_codec_attrib_st* out, const ovx_codec_attrib_st* offer, const ovx_codec_info_st* entry,
                     uint8_t stream_type, const std::string& config) {
  // With an offer, number, attributes and parameters come from the offer alone, even when a table
  // entry is given too. The entry then contributes only its name.
  if (offer != nullptr) {
    if ((offer->bit_mask & OVX_CODEC_NUMBER) != 0) {
      out->bit_mask |= OVX_CODEC_NUMBER;
      out->codec_number = offer->codec_number;
    }
    out->bit_mask |= OVX_CODEC_ATTRIBS;
    // An offer without attribute lines gets the standard ones for its codec, and only here is
    // `config` used. An offer's own lines are echoed, each cut to the line limit.
    if (offer->attribs.lines.empty()) {
      FmtpLines(offer->name.text, config, &out->attribs);
    } else {
      for (const ovx_string_st& l : offer->attribs.lines) out->attribs.lines.push_back(Line(l.text));
    }
    if (out->name.text.empty()) out->name = offer->name;
  }
  // The table's spelling wins over the offered name, which may be only its beginning.
  if (entry != nullptr) out->name = entry->name;
  if (offer != nullptr) {
    if ((offer->bit_mask & OVX_CODEC_PARAMS) != 0) {
      if (stream_type == OVX_STREAM_TYPE_VIDEO) {
        if ((offer->video.bit_mask & 0x02) != 0) {
          out->video.picture = offer->video.picture;
          out->video.bit_mask |= 0x02;
          out->bit_mask |= OVX_CODEC_PARAMS;
        }
        if ((offer->video.bit_mask & 0x01) != 0) {
          out->video.value_01 = offer->video.value_01;
          out->video.bit_mask |= 0x01;
          out->bit_mask |= OVX_CODEC_PARAMS;
        }
      } else if (stream_type == OVX_STREAM_TYPE_AUDIO) {
        out->audio = offer->audio;
        out->bit_mask |= OVX_CODEC_PARAMS;
      }
    }
  } else if (entry != nullptr && (entry->bit_mask & 0x01) != 0) {
    if (stream_type == OVX_STREAM_TYPE_VIDEO) {
      if ((entry->video.bit_mask & 0x04) != 0) {
        out->video.picture = entry->video.picture;
        out->video.bit_mask |= 0x02;
        out->bit_mask |= OVX_CODEC_PARAMS;
      }
      if ((entry->video.bit_mask & 0x02) != 0 && !entry->video.values_02.empty()) {
        out->video.value_01 = entry->video.values_02.front();
        out->video.bit_mask |= 0x01;
        out->bit_mask |= OVX_CODEC_PARAMS;
      }
    } else if (stream_type == OVX_STREAM_TYPE_AUDIO && (entry->audio.bit_mask & 0x02) != 0) {
      // The entry's value is 32 bits wide and the answer's 16, so larger values are held at 65535
      // instead of wrapping: 70000 would otherwise become 4464.
      out->audio.value_04 = static_cast<uint16_t>(std::min<uint32_t>(entry->audio.value_02, 0xFFFF));
      out->audio.bit_mask |= 0x04;
      out->bit_mask |= OVX_CODEC_PARAMS;
    }
  }
}

// Payload type of a codec the phone offers by name.
uint8_t PayloadType(const std::string& name) {
  // The test runs the other way round from mm_name_matches: the name must begin with the constant,
  // so a longer "H263-2000/90000" still gives 96. Unknown names give 0.
  if (name.rfind(kMpeg4, 0) == 0) return 98;
  if (name.rfind(kH263, 0) == 0) return 96;
  if (name.rfind("AMR", 0) == 0) return 97;
  return 0;
}

// Writes two digits per byte, high half first, so 0x1B becomes "1b".
std::string LowerHex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

// The stream a clip to be shared gives: one video stream of its first video track, which must be
// 176 x 144 H.263 or MPEG-4 visual with a duration.
bool ProbeClip(const ovx_get_codec_list_req_st& req, ovx_get_codec_list_resp_st* resp) {
  // `resp` gains a stream only when every check passes; on false the caller sets the cause.
  const std::string& path = req.file.text;
  if (path.empty() || path.find("://") != std::string::npos) return false;  // files only
  MP4File* file = nullptr;
  if (gMP4Parser_Open(&file, path.c_str()) != 0 || file == nullptr) return false;
  // Closes the file on every way out from here, the early return below included.
  const std::unique_ptr<MP4File, int (*)(MP4File*)> closer(file, gMP4Parser_Close);
  MP4MovieInfo movie;
  MP4TrackCounts counts{};
  if (gMP4Reader_GetMovieInfo(file, &movie) != 0 || gMP4Reader_CountTracks(file, &counts) != 0 ||
      counts.video == 0) {
    return false;
  }
  // Sized for all tracks of the file, so the list of video tracks, a subset, always fits.
  std::vector<uint32_t> ids(counts.all);
  uint32_t count = 0;
  MP4TrackInfo track;
  MP4DecoderConfig config;
  // The calls are chained so that ids[0] is used only after the listing succeeded and found at
  // least one track.
  const bool read = gMP4Reader_ListTracks(file, kMP4TrackVideo, ids.data(), &count) == 0 && count > 0 &&
                    gMP4Reader_GetTrackInfo(file, ids[0], &track) == 0 &&
                    gMP4Reader_GetDecoderConfig(file, ids[0], &config, 1) == 0;
  // The object type tells which half of the configuration holds the picture size. Any other type
  // falls through to the H.263 fields but is refused by the check below.
  const bool mpeg4 = config.object_type == 0x20;
  const bool h263 = config.object_type == 0xC2;
  const uint16_t width = mpeg4 ? config.es.width : config.h263.width;
  const uint16_t height = mpeg4 ? config.es.height : config.h263.height;
  // A clip without duration has no frame rate (and nothing to share).
  const bool usable = read && (mpeg4 || h263) && width == 176 && height == 144 && movie.duration != 0;
  ovx_stream_capab_st stream;
  // A refused clip skips this block instead of returning, so that the Release calls at the end run
  // for it as well.
  if (usable) {
    stream.bit_mask = OVX_CAPAB_CODECS | OVX_CAPAB_MEDIA_PARAMS;
    stream.stream_id = req.streams.streams.empty() ? 1 : req.streams.streams.front().stream_id;
    stream.stream_type = OVX_STREAM_TYPE_VIDEO;
    stream.video.bit_mask = 0x06;
    // Frames per second from the sample count and the movie's duration in time-scale units: 150
    // samples at scale 1000 over 10000 units give 15. The product is taken in 64 bits so it cannot
    // overflow, and the result is capped at 255 to fit its byte. The zero-duration check above
    // protects the division.
    const uint64_t rate = uint64_t{track.sample_count} * movie.time_scale / movie.duration;
    stream.video.value_02 = static_cast<uint8_t>(std::min<uint64_t>(rate, 255));
    stream.video.value_04 = 128;
    ovx_codec_attrib_st codec;
    codec.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS | OVX_CODEC_ATTRIBS;
    codec.codec_number = h263 ? 96 : 98;
    codec.name.text = h263 ? kH263 : kMpeg4;
    FmtpLines(codec.name.text, LowerHex(config.es.decoder_specific), &codec.attribs);
    codec.video.bit_mask = 0x03;
    codec.video.value_01 = 90000;
    // Height comes first in the picture pair.
    codec.video.picture = {height, width};
    stream.codecs.codecs.push_back(std::move(codec));
    if (!req.streams.streams.empty() && !req.streams.streams.front().attribs.lines.empty()) {
      stream.attribs = req.streams.streams.front().attribs;
      stream.bit_mask |= OVX_CAPAB_ATTRIBS;
    }
    resp->streams.streams.push_back(std::move(stream));
  }
  config.Release();
  track.Release();
  movie.Release();
  return usable;
}

// The answer names each refused stream in a list of at most OVX_MAX_STREAM_IDS: a request with
// more streams than that cannot be answered stream by stream, and no call has that many.
bool TooManyStreams(const ovx_stream_capab_list_st& streams) {
  return streams.streams.size() > OVX_MAX_STREAM_IDS;
}

}  // namespace

// True when `b` begins with `a`, case-sensitive; an empty `a` matches nothing. The order of
// arguments matters: "H263" matches "H263-2000", but not the reverse.
bool mm_name_matches(const std::string& a, const std::string& b) {
  return !a.empty() && b.size() >= a.size() && b.compare(0, a.size(), a) == 0;
}

std::vector<uint8_t> mm_hex_to_bytes(const std::string& text, std::size_t capacity) {
  std::vector<uint8_t> out;
  uint8_t current = 0;
  std::size_t digits = 0;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // The first character that is not a hexadecimal digit ends the conversion; the bytes gathered
    // so far are kept.
    if (v < 0) break;
    current = static_cast<uint8_t>((current << 4) | v);
    if (++digits % 2 == 0) {
      if (out.size() == capacity) return out;
      out.push_back(current);
      current = 0;
    }
  }
  // A single digit left over becomes the upper half of a last byte, so "1B5" gives 0x1B, 0x50.
  if (digits % 2 == 1 && out.size() < capacity) out.push_back(static_cast<uint8_t>(current << 4));
  return out;
}

int mm_cfg_codec_info(MediaManagerContext* context, MediaSession* session, const ovx_api_msg_st& request,
                      ovx_api_msg_st* response, bool*) {
  const auto* req = std::get_if<ovx_cfg_codec_info_req_st>(&request.payload);
  if (req == nullptr) return kFail;
  // Without a session the request replaces the whole table, and an empty list leaves it empty.
  // Entries beyond the table's limit are dropped and the answer still reports success.
  if (session == nullptr) {
    const std::size_t n = std::min(req->entries.size(), OVX_MAX_CODEC_INFOS);
    context->codecs.assign(req->entries.begin(), req->entries.begin() + static_cast<std::ptrdiff_t>(n));
    mm_set_simple(response, 1, 0);
    return kOk;
  }
  // A change during a share goes to the send player's encoder.
  if (!session->send_player) {
    mm_set_simple(response, 0, kCauseFailure);
    return kFail;
  }
  mm_set_simple(response, 1, 0);
  return kOk;
}

int mm_get_codec_list(MediaManagerContext* context, MediaSession*, const ovx_api_msg_st& request,
                      ovx_api_msg_st* response, bool*) {
  const auto* req = std::get_if<ovx_get_codec_list_req_st>(&request.payload);
  auto* resp = std::get_if<ovx_get_codec_list_resp_st>(&response->payload);
  if (req == nullptr || resp == nullptr) return kFail;
  *resp = ovx_get_codec_list_resp_st{};
  // Checked before any work, because each stream can add one id to the refused list.
  if (TooManyStreams(req->streams)) {
    resp->error_cause = kCauseFailure;
    return kFail;
  }
  // This branch returns before the camera start further down, so sharing a clip does not start the
  // camera.
  if ((req->bit_mask & 0x02) != 0) {
    // Sharing a clip: its codec comes from the file.
    if (!ProbeClip(*req, resp)) {
      resp->error_cause = kCauseFailure;
      return kFail;
    }
    resp->result = 1;
    return kOk;
  }
  for (const ovx_stream_capab_st& s : req->streams.streams) {
    // The answer's stream is created at the first codec that matches, so a stream with no match
    // leaves no empty entry behind.
    ovx_stream_capab_st* answered = nullptr;
    for (const ovx_codec_attrib_st& offered : s.codecs.codecs) {
      const ovx_codec_info_st* entry = FindEntry(context, offered.name.text);
      if (entry == nullptr) continue;
      if (answered == nullptr) {
        // The copy keeps the offer's id, type and other capabilities. Codecs and attributes are
        // cleared, and the attribute bit with them, because they are filled in again below.
        ovx_stream_capab_st copy = s;
        copy.codecs.codecs.clear();
        copy.attribs.lines.clear();
        copy.bit_mask = static_cast<uint8_t>((copy.bit_mask & ~OVX_CAPAB_ATTRIBS) | OVX_CAPAB_CODECS);
        resp->streams.streams.push_back(std::move(copy));
        // The pointer stays good for this stream's codecs: the vector grows again only for the
        // next stream, which starts with its own null pointer.
        answered = &resp->streams.streams.back();
      }
      ovx_codec_attrib_st codec;
      FillCodecAttrib(&codec, &offered, entry, s.stream_type, kDefaultMpeg4Config);
      answered->codecs.codecs.push_back(std::move(codec));
    }
    if (answered != nullptr && !s.attribs.lines.empty()) {
      for (const ovx_string_st& l : s.attribs.lines) answered->attribs.lines.push_back(Line(l.text));
      answered->bit_mask |= OVX_CAPAB_ATTRIBS;
    }
    // Only a stream that offered codecs and had none accepted is named as refused. One that
    // offered none appears in neither list.
    if (answered == nullptr && !s.codecs.codecs.empty()) {
      resp->stream_ids.bytes.push_back(s.stream_id);
      resp->bit_mask |= 0x01;
    }
  }
  // Runs even when every stream was refused, and the result is still 1. The camera opens on its
  // own thread, so the answer does not wait for its attempts.
  mm_start_camera(context);
  resp->result = 1;
  return kOk;
}

int mm_media_capabilities(MediaManagerContext* context, MediaSession*, const ovx_api_msg_st& request,
                          ovx_api_msg_st* response, bool*) {
  const auto* req = std::get_if<ovx_media_capabilities_req_st>(&request.payload);
  auto* resp = std::get_if<ovx_media_capabilities_resp_st>(&response->payload);
  if (req == nullptr || resp == nullptr) return kFail;
  *resp = ovx_media_capabilities_resp_st{};
  std::vector<uint8_t> types;
  // Each requested type is answered once, in order of first appearance, however many streams ask
  // for it. A request without streams asks for both video and audio.
  if ((req->bit_mask & 0x01) != 0 && !req->streams.streams.empty()) {
    for (const ovx_stream_capab_st& s : req->streams.streams) {
      if (std::find(types.begin(), types.end(), s.stream_type) == types.end()) types.push_back(s.stream_type);
    }
  } else {
    types = {OVX_STREAM_TYPE_VIDEO, OVX_STREAM_TYPE_AUDIO};
  }
  std::array<uint8_t, 4> self{};
  // The address is already in network order, so a plain byte copy gives its four parts in the
  // right sequence on any machine.
  std::memcpy(self.data(), &context->self_address, 4);
  for (uint8_t type : types) {
    ovx_accepted_stream_st stream;
    stream.stream_type = type;
    stream.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
    stream.sdp.rtp.ipv4 = self;
    stream.sdp.stream_value = 2;  // RTP/AVP
    for (const ovx_codec_info_st& e : context->codecs) {
      if (e.codec_type != type) continue;
      ovx_codec_attrib_st codec;
      codec.bit_mask = OVX_CODEC_NUMBER;
      codec.name = e.name;
      codec.codec_number = PayloadType(e.name.text);
      FillCodecAttrib(&codec, nullptr, &e, type, "");
      // Reverse table order, as the phone has always listed them.
      stream.sdp.codecs.codecs.insert(stream.sdp.codecs.codecs.begin(), std::move(codec));
    }
    // A type without codecs in the table is left out; the request fails only when this leaves no
    // stream at all.
    if (!stream.sdp.codecs.codecs.empty()) resp->streams.push_back(std::move(stream));
  }
  if (resp->streams.empty()) {
    resp->error_cause = kCauseFailure;
    return kFail;
  }
  resp->result = 1;
  return kOk;
}

int mm_codec_commit(MediaManagerContext* context, MediaSession*, const ovx_api_msg_st& request,
                    ovx_api_msg_st* response, bool*) {
  const auto* req = std::get_if<ovx_codec_commit_req_st>(&request.payload);
  auto* resp = std::get_if<ovx_codec_commit_resp_st>(&response->payload);
  if (req == nullptr || resp == nullptr) return kFail;
  *resp = ovx_codec_commit_resp_st{};
  if (TooManyStreams(req->streams)) {
    resp->error_cause = kCauseFailure;
    return kFail;
  }
  std::string chosen;
  for (const ovx_stream_capab_st& s : req->streams.streams) {
    const auto& codecs = s.codecs.codecs;
    if (codecs.empty()) continue;
    if (codecs.size() == 1) {
      chosen = codecs.front().name.text;
    } else {
      // Among several codecs the first one named exactly as H.263 or MPEG-4 is taken, in the order
      // of the request.
      for (const ovx_codec_attrib_st& c : codecs) {
        if (c.name.text == kH263 || c.name.text == kMpeg4) {
          chosen = c.name.text;
          break;
        }
      }
    }
    const ovx_codec_info_st* match = nullptr;
    for (const ovx_codec_info_st& e : context->codecs) {
      // Here the table's name decides the length, the reverse of FindEntry: an entry "AMR" accepts
      // a committed "AMR/8000".
      if (mm_name_matches(e.name.text, chosen)) {
        match = &e;
        break;
      }
    }
    if (match == nullptr) {
      resp->stream_ids.bytes.push_back(s.stream_id);
      continue;
    }
    ovx_committed_stream_st accepted;
    accepted.value = s.stream_id;
    ovx_committed_codec_st item;
    item.bit_mask = 0x01;
    // The answer carries the table's name, not the one in the request.
    item.name = match->name;
    accepted.codecs.push_back(std::move(item));
    resp->streams.push_back(std::move(accepted));
  }
  // Refused streams are only listed; the commit itself reports result 1 even if none was accepted.
  if (!resp->stream_ids.bytes.empty()) resp->bit_mask |= 0x01;
  resp->result = 1;
  return kOk;
}

// ---- camera ----

CameraOps DefaultCameraOps() {
  CameraOps ops;
  // Lambdas without captures convert to the plain function pointers that CameraOps holds.
  ops.init = [](int outer) { return PAL_InitCamera(outer); };
  ops.deinit = [] { return PAL_DeInitCamera(); };
  return ops;
}

void mm_start_camera(MediaManagerContext* context) {
  std::unique_lock<std::mutex> lock(context->camera_lock);
  if (context->camera_running) return;  // the running attempt serves this request too
  if (context->camera_state == kCameraReady) return;
  // An earlier thread that has finished is still joinable, and assigning a new thread over a
  // joinable one ends the program. It is therefore joined first, with the lock let go during the
  // wait.
  if (context->camera_thread.joinable()) {
    lock.unlock();
    context->camera_thread.join();
    lock.lock();
  }
  if (context->camera.init == nullptr) return;
  // All of this is set under the lock before the thread exists, so a stop left from an earlier
  // mm_stop_camera cannot end the new attempts, and a second request sees the camera as running.
  context->camera_stop = false;
  context->camera_running = true;
  context->camera_attempts = 0;
  context->camera_state = kCameraNotStarted;
  // The choice is read once per start; changing it later does not affect attempts already running.
  const int outer = context->camera_choice == kInnerCamera ? 0 : 1;
  context->camera_thread = std::thread([context, outer] {
    const CameraOps ops = context->camera;
    for (uint32_t attempt = 0; attempt < ops.attempts; ++attempt) {
      // Called without the lock, so that a slow camera does not block others that need the camera
      // state.
      const int r = ops.init(outer);
      std::unique_lock<std::mutex> l(context->camera_lock);
      ++context->camera_attempts;
      context->camera_state = r == 0 ? kCameraReady : kCameraFailed;
      context->camera_changed.notify_all();
      if (r == 0 || context->camera_stop) break;
      // Pauses between attempts but wakes at once on a stop; the predicate ignores spurious
      // wake-ups. With the default 50 attempts and 100 ms, a camera that keeps failing is given up
      // after about 5 seconds plus the time spent in init.
      context->camera_changed.wait_for(l, std::chrono::milliseconds(ops.retry_ms),
                                       [context] { return context->camera_stop; });
      if (context->camera_stop) break;
    }
    // The loop's own lock has gone out of scope on every way here, so taking it again does not
    // deadlock.
    std::lock_guard<std::mutex> l(context->camera_lock);
    context->camera_running = false;
    context->camera_changed.notify_all();
  });
}

// Ends the attempts without closing the camera: a camera that is ready stays so. An init call in
// progress is not interrupted, and the join waits for it to return.
void mm_stop_camera(MediaManagerContext* context) {
  {
    std::lock_guard<std::mutex> lock(context->camera_lock);
    context->camera_stop = true;
    context->camera_changed.notify_all();
  }
  // Joined after the lock is released, since the thread needs that lock to see the stop and to
  // finish. Without a thread this does nothing.
  if (context->camera_thread.joinable()) context->camera_thread.join();
}

}  // namespace mediaflow
