// Stand-in media manager for the engine tests and the booted device, loaded as the engine loads its
// media manager. Its own thread takes the messages the engine posts and answers each request id N
// with the response id N + 1 (same call and application ids), sent to the engine window as
// WM_OVX_MM_MSG. A capability request is answered with the device's media: per stream asked (all
// when none), video H263-2000/90000 on payload type 96 and audio AMR/8000 on 97, at the self
// address the engine last gave (OVX_CFG_SET_SELF_IP_REQ). A share's codec list request keeps the
// offered codecs the device has, its channels open on ports of that address, its media session
// takes the streams as offered; releases and deletions succeed.
//
// The window functions are the host process's own (the test program exports them), so that the
// stub and the engine share one window system.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "ims/engine/es.h"
#include "ims/engine/media_manager.h"
#include "platform/window/window.h"

namespace {

ovx_accepted_stream_st Capability(std::uint8_t type, const std::array<std::uint8_t, 4>& self) {
  ovx_accepted_stream_st s;
  s.stream_type = type;
  s.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
  s.sdp.rtp.ipv4 = self;
  s.sdp.stream_value = 2;  // RTP/AVP
  ovx_codec_attrib_st codec;
  codec.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
  if (type == OVX_STREAM_TYPE_VIDEO) {
    codec.codec_number = 96;
    codec.name.text = "H263-2000";
    codec.video.bit_mask = 0x01;  // clock rate
    codec.video.value_01 = 90000;
  } else {
    codec.codec_number = 97;
    codec.name.text = "AMR";
    codec.audio.bit_mask = 0x04;  // sampling rate
    codec.audio.value_04 = 8000;
  }
  s.sdp.codecs.codecs.push_back(codec);
  return s;
}

struct Stub {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::vector<std::uint8_t>> inbox;
  bool stop = false;
  std::thread thread;
  std::array<std::uint8_t, 4> self{};

  // The answer's payload for the requests this stand-in knows; the others get an empty one.
  void Fill(const std::vector<std::uint8_t>& wire, ovx_api_msg_st* answer) {
    std::unique_ptr<ovx_api_msg_st> in;
    std::uint16_t error = 0;
    if (ovx_clib_decode_api_msg(in, wire.data(), static_cast<std::uint32_t>(wire.size()), error) != 1 || !in) return;
    if (const auto* raw = std::get_if<ovx_raw_payload_st>(&in->payload);
        raw != nullptr && in->header.api_id == OVX_CFG_SET_SELF_IP_REQ && raw->bytes.size() >= 130) {
      // u16 length, 128 bytes of text, u8 address type.
      const std::size_t n = std::min<std::size_t>((raw->bytes[0] << 8) | raw->bytes[1], 128);
      const std::string text(raw->bytes.begin() + 2, raw->bytes.begin() + 2 + static_cast<std::ptrdiff_t>(n));
      in_addr v4{};
      if (inet_pton(AF_INET, text.c_str(), &v4) == 1) std::memcpy(self.data(), &v4, 4);
    }
    if (const auto* list = std::get_if<ovx_get_codec_list_req_st>(&in->payload)) {
      if (auto* codecs = std::get_if<ovx_get_codec_list_resp_st>(&answer->payload)) Codecs(*list, codecs);
      return;
    }
    if (const auto* open = std::get_if<ovx_channel_req_st>(&in->payload);
        open != nullptr && in->header.api_id == OVX_OPEN_CHANNEL_REQ) {
      if (auto* channels = std::get_if<ovx_open_media_channel_resp_st>(&answer->payload)) Channels(*open, channels);
      return;
    }
    if (const auto* session = std::get_if<ovx_create_media_session_req_st>(&in->payload)) {
      if (auto* made = std::get_if<ovx_create_media_session_resp_st>(&answer->payload)) {
        made->result = 1;
        for (const ovx_mm_stream_entry_st& e : session->streams) {
          ovx_accepted_stream_st accepted;
          accepted.bit_mask = e.stream_id;
          accepted.stream_type = e.stream_type;
          accepted.sdp = e.local_sdp;
          accepted.sdp.stream_value = 2;  // RTP/AVP
          made->streams.push_back(std::move(accepted));
        }
      }
      return;
    }
    if (const auto* commit = std::get_if<ovx_codec_commit_req_st>(&in->payload)) {
      if (auto* committed = std::get_if<ovx_codec_commit_resp_st>(&answer->payload)) {
        committed->result = 1;
        for (const ovx_stream_capab_st& st : commit->streams.streams) {
          ovx_committed_stream_st c;
          c.value = st.stream_id;
          for (const ovx_codec_attrib_st& k : st.codecs.codecs) {
            ovx_committed_codec_st x;
            x.bit_mask = 0x01;
            x.name = k.name;
            c.codecs.push_back(std::move(x));
          }
          committed->streams.push_back(std::move(c));
        }
      }
      return;
    }
    if (const auto* modify = std::get_if<ovx_modify_media_session_req_st>(&in->payload)) {
      if (auto* modified = std::get_if<ovx_modify_media_session_resp_st>(&answer->payload)) {
        modified->result = 1;
        for (const ovx_modify_stream_entry_st& e : modify->streams) {
          ovx_accepted_stream_st accepted;
          accepted.bit_mask = e.stream_id;
          accepted.stream_type = e.stream_type;
          accepted.sdp = e.sdp;
          accepted.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;  // the answer names this side's channel
          accepted.sdp.rtp.ipv4 = self;
          accepted.sdp.rtp.port = 40000;
          modified->streams.push_back(std::move(accepted));
        }
      }
      return;
    }
    if (auto* done = std::get_if<ovx_media_session_cfm_st>(&answer->payload)) {
      done->result = 1;  // releases and deletions
      return;
    }
    const auto* req = std::get_if<ovx_media_capabilities_req_st>(&in->payload);
    auto* resp = std::get_if<ovx_media_capabilities_resp_st>(&answer->payload);
    if (req == nullptr || resp == nullptr) return;
    resp->result = 1;
    if ((req->bit_mask & 0x01) == 0 || req->streams.streams.empty()) {
      resp->streams = {Capability(OVX_STREAM_TYPE_VIDEO, self), Capability(OVX_STREAM_TYPE_AUDIO, self)};
      return;
    }
    for (const ovx_stream_capab_st& s : req->streams.streams) {
      if (s.stream_type == OVX_STREAM_TYPE_VIDEO || s.stream_type == OVX_STREAM_TYPE_AUDIO) {
        resp->streams.push_back(Capability(s.stream_type, self));
      }
    }
    if (resp->streams.empty()) {
      resp->result = 0;
      resp->error_cause = 1;
    }
  }

  // A share's offer: each stream asked keeps the codecs the device has (the camera's video
  // codecs, AMR), with their clock rate; a stream without one is named as refused.
  static void Codecs(const ovx_get_codec_list_req_st& req, ovx_get_codec_list_resp_st* resp) {
    resp->result = 1;
    for (const ovx_stream_capab_st& s : req.streams.streams) {
      ovx_stream_capab_st kept = s;
      kept.codecs.codecs.clear();
      for (const ovx_codec_attrib_st& offered : s.codecs.codecs) {
        const bool video = offered.name.text == "H263-2000" || offered.name.text == "MP4V-ES";
        if (!video && offered.name.text.rfind("AMR", 0) != 0) continue;
        ovx_codec_attrib_st codec = offered;
        codec.bit_mask |= OVX_CODEC_PARAMS;
        // H.263 at the level the media manager gives an offer without fmtp lines.
        if (offered.name.text == "H263-2000" && codec.attribs.lines.empty()) {
          codec.bit_mask |= OVX_CODEC_ATTRIBS;
          codec.attribs.lines = {ovx_string_st{"PROFILE=0"}, ovx_string_st{"LEVEL=10"}};
        }
        if (video) {
          codec.video.bit_mask |= 0x01;  // clock rate
          codec.video.value_01 = 90000;
        } else {
          codec.audio.bit_mask |= 0x04;  // sampling rate
          codec.audio.value_04 = 8000;
        }
        kept.codecs.codecs.push_back(std::move(codec));
      }
      if (kept.codecs.codecs.empty()) {
        resp->stream_ids.bytes.push_back(s.stream_id);
        resp->bit_mask |= 0x01;
      } else {
        resp->streams.streams.push_back(std::move(kept));
      }
    }
  }

  // The media channels asked for, each on a port of its own at the self address (nothing is
  // sent or received on them).
  void Channels(const ovx_channel_req_st& req, ovx_open_media_channel_resp_st* resp) const {
    resp->result = 1;
    std::uint16_t port = 40000;
    for (const ovx_channel_st& c : req.channels) {
      ovx_open_channel_st open;
      open.value1 = c.value1;
      open.value2 = c.value2;
      open.local.type = OVX_TRANSPORT_ADDR_IPV4;
      open.local.ipv4 = self;
      open.local.port = port;
      port = static_cast<std::uint16_t>(port + 2);
      resp->channels.push_back(open);
    }
  }

  void Run() {
    for (;;) {
      std::vector<std::uint8_t> wire;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return stop || !inbox.empty(); });
        if (inbox.empty()) return;
        wire = std::move(inbox.front());
        inbox.pop_front();
      }
      ovx_api_header_st hdr;
      std::uint32_t read = 0;
      if (ovx_clib_unpack_api_header(hdr, wire.data(), static_cast<std::uint32_t>(wire.size()), read) != 1) continue;
      ovx_api_msg_st answer = ovx_clib_make_api_msg(static_cast<std::uint16_t>(hdr.api_id + 1), OVX_MODULE_MM,
                                                    OVX_MODULE_PA, hdr.call_id, hdr.app_id);
      Fill(wire, &answer);
      ovx_encoded_msg out;
      std::uint32_t length = 0;
      std::uint16_t error = 0;
      if (ovx_clib_encode_api_msg(&answer, out, length, error) != 1) continue;
      HWND engine = FindWindow(OVX_IMS_WND_NAME, nullptr);
      if (engine != nullptr) {
        SendMessage(engine, OVX_WM_OVX_MM_MSG, length, reinterpret_cast<LPARAM>(out.data()));
      }
    }
  }
};

Stub* g_stub = nullptr;
MediaManagerHandle g_handle;

void stub_start(void* context) {
  auto* stub = static_cast<Stub*>(context);
  stub->thread = std::thread([stub] { stub->Run(); });
}

void stub_deinit(void* context) {
  auto* stub = static_cast<Stub*>(context);
  {
    std::lock_guard<std::mutex> lock(stub->mutex);
    stub->stop = true;
  }
  stub->cv.notify_one();
  if (stub->thread.joinable()) stub->thread.join();
  delete stub;
  g_stub = nullptr;
  g_handle = {};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ovx_media_manager_init(MediaManagerHandle** handle) {
  if (handle == nullptr) return 0;
  if (g_stub == nullptr) g_stub = new Stub;
  g_handle = {1, stub_start, stub_deinit, g_stub};
  *handle = &g_handle;
  return 1;
}

extern "C" __attribute__((visibility("default"))) int ovx_post_message_mm(void* context, const std::uint8_t* buffer,
                                                                          std::uint32_t length, MediaManagerHandle*) {
  auto* stub = static_cast<Stub*>(context);
  if (stub == nullptr || buffer == nullptr || length == 0) return 0;
  {
    std::lock_guard<std::mutex> lock(stub->mutex);
    stub->inbox.emplace_back(buffer, buffer + length);
  }
  stub->cv.notify_one();
  return 1;
}
