// Scripted media manager: its own thread takes the messages the engine posts, records each API
// id and answers the media-session requests from a table (codec list, open channel, create,
// commit, modify, delete; release and close are only recorded), through the engine window as
// WM_OVX_MM_MSG. `mediaflow_script_requests` hands the recorded ids to the test program.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ims/api/codec.h"
#include "ims/engine/es.h"
#include "ims/engine/media_manager.h"
#include "platform/window/window.h"

namespace {

// The host is fixed, so addresses built here differ only by port.
ovx_transport_addr_st local_address(std::uint16_t port) {
  ovx_transport_addr_st a;
  a.type = 2;
  a.ipv4 = {10, 0, 0, 1};
  a.port = port;
  return a;
}

ovx_codec_attrib_st default_codec(std::uint8_t type) {
  ovx_codec_attrib_st c;
  c.bit_mask = 0x01;
  // Type 2 gets payload number 96 with H263-2000; any other type falls to 97 and AMR. Both numbers
  // lie in RTP's dynamic range.
  c.codec_number = type == 2 ? 96 : 97;
  c.name.text = type == 2 ? "H263-2000" : "AMR";
  return c;
}

// The answer to one request; false when the request gets none.
bool answer(const ovx_api_msg_st& req, ovx_api_msg_st* out) {
  // A response carries the request's id plus one. The std::get calls below throw unless
  // ovx_clib_make_api_msg gave the message the payload that belongs to that id.
  const std::uint16_t id = req.header.api_id;
  *out = ovx_clib_make_api_msg(static_cast<std::uint16_t>(id + 1), OVX_MODULE_MM, OVX_MODULE_PA,
                               req.header.call_id, req.header.app_id);
  if (const auto* r = std::get_if<ovx_get_codec_list_req_st>(&req.payload)) {
    auto& a = std::get<ovx_get_codec_list_resp_st>(out->payload);
    a.result = 1;
    for (const ovx_stream_capab_st& s : r->streams.streams) {
      ovx_stream_capab_st c;
      c.bit_mask = 0x01;
      c.stream_id = s.stream_id;
      c.stream_type = s.stream_type;
      c.codecs = s.codecs;
      // A stream offered without codecs gets one default; otherwise the offered list is echoed
      // unchanged.
      if (c.codecs.codecs.empty()) c.codecs.codecs.push_back(default_codec(s.stream_type));
      a.streams.streams.push_back(std::move(c));
    }
    return true;
  }
  // Chosen by id, so another request that carries ovx_channel_req_st gets no channel answer.
  if (id == OVX_OPEN_CHANNEL_REQ) {
    const auto& r = std::get<ovx_channel_req_st>(req.payload);
    auto& a = std::get<ovx_open_media_channel_resp_st>(out->payload);
    a.result = 1;
    std::uint16_t port = 40000;
    for (const ovx_channel_st& c : r.channels) {
      a.channels.push_back({c.value1, c.value2, local_address(port)});
      // Three channels get 40000, 40002 and 40004, and the next request starts again at 40000. RTP
      // by convention leaves the odd port for RTCP.
      port = static_cast<std::uint16_t>(port + 2);
    }
    return true;
  }
  if (const auto* r = std::get_if<ovx_create_media_session_req_st>(&req.payload)) {
    auto& a = std::get<ovx_create_media_session_resp_st>(out->payload);
    a.result = 1;
    for (const ovx_mm_stream_entry_st& e : r->streams) {
      ovx_accepted_stream_st s;
      // In the accepted stream bit_mask carries the stream id, here and in the modify answer.
      s.bit_mask = e.stream_id;
      s.stream_type = e.stream_type;
      s.sdp = e.local_sdp;
      s.sdp.stream_value = 2;
      // A port already present in the request's SDP is kept. Streams without one all get 40000, so
      // they share an address.
      if (s.sdp.rtp.port == 0) s.sdp.rtp = local_address(40000);
      a.streams.push_back(std::move(s));
    }
    return true;
  }
  if (const auto* r = std::get_if<ovx_codec_commit_req_st>(&req.payload)) {
    auto& a = std::get<ovx_codec_commit_resp_st>(out->payload);
    a.result = 1;
    for (const ovx_stream_capab_st& s : r->streams.streams) {
      ovx_committed_stream_st c;
      c.value = s.stream_id;
      for (const ovx_codec_attrib_st& k : s.codecs.codecs) {
        ovx_committed_codec_st x;
        x.bit_mask = 0x01;
        x.name.text = k.name.text;
        c.codecs.push_back(std::move(x));
      }
      a.streams.push_back(std::move(c));
    }
    return true;
  }
  if (const auto* r = std::get_if<ovx_modify_media_session_req_st>(&req.payload)) {
    auto& a = std::get<ovx_modify_media_session_resp_st>(out->payload);
    a.result = 1;
    for (const ovx_modify_stream_entry_st& e : r->streams) {
      ovx_accepted_stream_st s;
      s.bit_mask = e.stream_id;
      s.stream_type = e.stream_type;
      s.sdp = e.sdp;
      // Unlike the create answer, this replaces the address whatever the request held.
      s.sdp.rtp = local_address(40000);
      a.streams.push_back(std::move(s));
    }
    return true;
  }
  if (id == OVX_DELETE_MEDIA_SESSION_REQ) {
    std::get<ovx_media_session_cfm_st>(out->payload).result = 1;
    return true;
  }
  return false;
}

// The mutex guards inbox, requests and stop, which the posting thread, the script's own thread and
// the test program share. The object lives from ovx_media_manager_init to script_deinit.
struct Script {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::vector<std::uint8_t>> inbox;
  std::vector<std::uint16_t> requests;
  bool stop = false;
  std::thread thread;

  void Run() {
    for (;;) {
      std::vector<std::uint8_t> wire;
      {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return stop || !inbox.empty(); });
        // The wait also ends on stop, but the thread leaves only once the inbox is empty, so
        // messages queued before the stop are still answered.
        if (inbox.empty()) return;
        wire = std::move(inbox.front());
        inbox.pop_front();
      }
      std::unique_ptr<ovx_api_msg_st> req;
      std::uint16_t error = 0;
      // A message that does not decode is dropped before it is recorded, so it is missing from the
      // ids as well.
      if (ovx_clib_decode_api_msg(req, wire.data(), static_cast<std::uint32_t>(wire.size()), error) != 1) continue;
      {
        std::lock_guard<std::mutex> lock(mutex);
        // Recorded before the answer goes out, so a test that has seen the answer also finds the
        // id. Requests that get no answer are recorded too.
        requests.push_back(req->header.api_id);
      }
      ovx_api_msg_st resp;
      if (!answer(*req, &resp)) continue;
      ovx_encoded_msg out;
      std::uint32_t length = 0;
      if (ovx_clib_encode_api_msg(&resp, out, length, error) != 1) continue;
      HWND engine = FindWindow(OVX_IMS_WND_NAME, nullptr);
      // `out` is a local, so the pointer handed over is good only during this call. The mutex is
      // not held here, and posting can go on meanwhile.
      if (engine != nullptr) SendMessage(engine, OVX_WM_OVX_MM_MSG, length, reinterpret_cast<LPARAM>(out.data()));
    }
  }
};

Script* g_script = nullptr;
MediaManagerHandle g_handle;

void script_start(void* context) {
  auto* s = static_cast<Script*>(context);
  s->thread = std::thread([s] { s->Run(); });
}

void script_deinit(void* context) {
  auto* s = static_cast<Script*>(context);
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // Set under the mutex, so it cannot fall between the thread's check of the condition and its
    // sleep, where the notify would be lost.
    s->stop = true;
  }
  s->cv.notify_one();
  // The thread uses the members until it ends, so the join has to come before the delete. It is
  // not joinable if script_start did not run.
  if (s->thread.joinable()) s->thread.join();
  delete s;
  // The next init then builds a new Script. The recorded ids go with the old one, so a test reads
  // them before this point.
  g_script = nullptr;
  g_handle = {};
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ovx_media_manager_init(MediaManagerHandle** handle) {
  if (handle == nullptr) return 0;
  // A repeated init keeps the existing script with its inbox and recorded ids.
  if (g_script == nullptr) g_script = new Script;
  g_handle = {1, script_start, script_deinit, g_script};
  *handle = &g_handle;
  return 1;
}

extern "C" __attribute__((visibility("default"))) int ovx_post_message_mm(void* context, const std::uint8_t* buffer,
                                                                          std::uint32_t length, MediaManagerHandle*) {
  auto* s = static_cast<Script*>(context);
  if (s == nullptr || buffer == nullptr || length == 0) return 0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    // The bytes are copied, so the caller may reuse its buffer on return.
    s->inbox.emplace_back(buffer, buffer + length);
  }
  s->cv.notify_one();
  return 1;
}

// Copies up to `max` recorded request ids into `out`; the number recorded.
extern "C" __attribute__((visibility("default"))) int mediaflow_script_requests(std::uint16_t* out, int max) {
  if (g_script == nullptr) return 0;
  std::lock_guard<std::mutex> lock(g_script->mutex);
  // With five ids recorded and `max` 3, three are copied and 5 is returned, so a caller can tell
  // that its array was too small.
  const int n = static_cast<int>(g_script->requests.size());
  for (int i = 0; i < n && i < max; ++i) out[i] = g_script->requests[static_cast<std::size_t>(i)];
  return n;
}
