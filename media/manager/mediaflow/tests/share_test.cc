// Shares through the players over loopback: the media manager runs on the main media thread as
// in the module, one call sends a 3GP clip (file source into the RTP streamer) to the other
// call's receive player (network source, decoder sink, Frameforge's far display), which records
// what arrives; the answers that wait for the players, the indications, and the far end.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>

#include "hardware/camera/pattern.h"
#include "media/manager/framework/decoder_sink.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/pal.h"
#include "media/manager/mediaflow/mediaflow.h"
#include "media/manager/mediaflow/src/records.h"
#include "media/manager/mp4/tests/graph_fixture.h"
#include "media/manager/streaming/components.h"
#include "media/manager/streaming/decoder_service.h"
#include "media/manager/streaming/network_source.h"
#include "media/manager/streaming/streamer.h"
#include "media/manager/streaming/tests/parent_window.h"
#include "platform/display/surface.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace mediaflow::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

ovx_api_msg_st Request(uint16_t id, uint16_t call) {
  return ovx_clib_make_api_msg(id, OVX_MODULE_OVX, OVX_MODULE_MM, call, 0xFFFE);
}

ovx_codec_attrib_st H263() {
  ovx_codec_attrib_st c;
  c.bit_mask = OVX_CODEC_NUMBER | OVX_CODEC_PARAMS;
  c.codec_number = 96;
  c.name.text = "H263-2000";
  c.video.bit_mask = 0x03;
  c.video.value_01 = 90000;
  c.video.picture = {144, 176};
  return c;
}

// The peer's SDP of a video stream at 127.0.0.1:port, 15 frames/s, 128 kbit/s.
ovx_sdp_stream_st PeerSdp(uint16_t port) {
  ovx_sdp_stream_st sdp;
  sdp.bit_mask = OVX_SDP_MEDIA_PARAMS;
  sdp.codecs.codecs = {H263()};
  sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
  sdp.rtp.ipv4 = {127, 0, 0, 1};
  sdp.rtp.port = port;
  sdp.video.bit_mask = 0x06;
  sdp.video.value_02 = 15;
  sdp.video.value_04 = 128;
  return sdp;
}

// The modify entry of a video stream that sends to the peer at 127.0.0.1:peer_port.
ovx_modify_stream_entry_st SendEntry(uint16_t peer_port) {
  ovx_modify_stream_entry_st e;
  e.bit_mask = 0x02;
  e.stream_id = 1;
  e.stream_type = OVX_STREAM_TYPE_VIDEO;
  e.sdp = PeerSdp(peer_port);
  return e;
}

// The modify entry of a video stream that receives (media mode 3).
ovx_modify_stream_entry_st ReceiveEntry() {
  ovx_modify_stream_entry_st e;
  e.bit_mask = 0x04;
  e.stream_id = 1;
  e.stream_type = OVX_STREAM_TYPE_VIDEO;
  e.value_04 = 3;
  return e;
}

class Share : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(device_.device().FileRoot());
    platform::display::testing::Reset();
    window_ = streamtest::MakeParentWindow(u"MediaflowShareParent");
    ASSERT_NE(window_, nullptr);
    ASSERT_EQ(MFW_InitWithConfig(&engine_, MFW_StreamingConfig()), 0);
    CameraOps camera;
    camera.init = [](int) { return 0; };
    camera.deinit = [] { return 0; };
    context_ = mm_create_context(engine_, &Share::Collect, this, camera);
    context_->self_address = inet_addr("127.0.0.1");
    // Port pairs of this process's own: a parallel test process could otherwise take a pair this
    // one has just released and the check that release freed it.
    const auto pid = static_cast<uint32_t>(::getpid());
    context_->port_low = static_cast<uint16_t>(10000 + pid % 1000 * 16);
    context_->port_high = static_cast<uint16_t>(context_->port_low + 15);
    context_->far_window = window_;
    ASSERT_EQ(MFW_OpenMessageChannel(engine_, &channel_, Deliver), 0);
    ASSERT_EQ(MFW_IOSet(channel_, Deliver, this), 0);
    main_ = std::thread([this] { MFW_MainThread(engine_); });
  }
  void TearDown() override {
    MFW_Stop(engine_);
    main_.join();
    mm_destroy_context(std::move(context_));
    MFW_Deinit(engine_);
    DestroyWindow(window_);
  }

  // On the main media thread, as the module's MM thread handles the engine's messages.
  static void Deliver(void* argument, uintptr_t* payload, MFW_Channel*) {
    auto* t = static_cast<Share*>(argument);
    std::unique_ptr<std::vector<uint8_t>> wire(reinterpret_cast<std::vector<uint8_t>*>(payload[0]));
    if (wire) mm_process_api_msg(t->context_.get(), wire->data(), static_cast<uint32_t>(wire->size()));
  }
  static void Collect(void* argument, std::unique_ptr<ovx_api_msg_st> message) {
    auto* t = static_cast<Share*>(argument);
    std::lock_guard<std::mutex> lock(t->lock_);
    t->answers_.push_back(*message);
    t->changed_.notify_all();
  }

  void Post(ovx_api_msg_st request) {
    auto wire = std::make_unique<std::vector<uint8_t>>();
    uint32_t length = 0;
    uint16_t error = 0;
    ASSERT_EQ(ovx_clib_encode_api_msg(&request, *wire, length, error), 1) << request.header.api_id;
    const uintptr_t words[6] = {reinterpret_cast<uintptr_t>(wire.get())};
    ASSERT_EQ(MFW_MessageChannelPost(channel_, words), 0);
    wire.release();
  }
  // The first message `id` for `call` that arrives (within 30 s), re-encoded and decoded as the
  // engine reads it; it is taken out of the list.
  std::optional<ovx_api_msg_st> Await(uint16_t id, uint16_t call, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(lock_);
    std::optional<ovx_api_msg_st> found;
    changed_.wait_until(lock, Clock::now() + bound, [&] {
      for (auto it = answers_.begin(); it != answers_.end(); ++it) {
        if (it->header.api_id == id && it->header.call_id == call) {
          found = *it;
          answers_.erase(it);
          return true;
        }
      }
      return false;
    });
    if (!found) return std::nullopt;
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    EXPECT_EQ(ovx_clib_encode_api_msg(&*found, wire, length, error), 1) << id;
    std::unique_ptr<ovx_api_msg_st> back;
    EXPECT_EQ(ovx_clib_decode_api_msg(back, wire.data(), length, error), 1) << id;
    return back ? std::optional<ovx_api_msg_st>(*back) : std::nullopt;
  }
  bool Has(uint16_t id, uint16_t call) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& a : answers_) {
      if (a.header.api_id == id && a.header.call_id == call) return true;
    }
    return false;
  }
  template <typename Predicate>
  bool WaitUntil(Predicate done, std::chrono::seconds bound = std::chrono::seconds(30)) {
    const auto until = Clock::now() + bound;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Reads a session's fields under the session lock.
  template <typename F>
  auto WithSession(uint16_t call, F f) {
    std::lock_guard<std::mutex> lock(context_->session_lock);
    return f(mm_find_session(context_.get(), call));
  }

  uint16_t OpenChannel(uint16_t call) {
    ovx_api_msg_st q = Request(OVX_OPEN_CHANNEL_REQ, call);
    std::get<ovx_channel_req_st>(q.payload).channels = {{OVX_STREAM_TYPE_VIDEO, 1}};
    Post(q);
    const auto a = Await(OVX_OPEN_MEDIA_CHANNEL_RESP, call);
    EXPECT_TRUE(a.has_value());
    if (!a) return 0;
    const auto& r = std::get<ovx_open_media_channel_resp_st>(a->payload);
    EXPECT_EQ(r.result, 1);
    return r.channels.empty() ? 0 : r.channels[0].local.port;
  }
  void Create(uint16_t call, uint16_t peer_port, const std::string& clip = {}) {
    ovx_mm_stream_entry_st e;
    e.bit_mask = 0x0001 | 0x0002 | 0x0004;
    e.stream_id = 1;
    e.stream_type = OVX_STREAM_TYPE_VIDEO;
    e.mode = 3;
    e.local_sdp.codecs.codecs = {H263()};
    e.remote_sdp = PeerSdp(peer_port);
    ovx_api_msg_st q = Request(OVX_CREATE_MEDIA_SESSION_REQ, call);
    auto& req = std::get<ovx_create_media_session_req_st>(q.payload);
    req.streams = {e};
    if (!clip.empty()) {
      req.bit_mask |= 0x02;
      req.file.text = clip;
    }
    Post(q);
    const auto a = Await(OVX_CREATE_MEDIA_SESSION_RESP, call);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(std::get<ovx_create_media_session_resp_st>(a->payload).result, 1);
  }
  void Modify(uint16_t call, ovx_modify_stream_entry_st e) {
    ovx_api_msg_st q = Request(OVX_MODIFY_MEDIA_SESSION_REQ, call);
    std::get<ovx_modify_media_session_req_st>(q.payload).streams = {std::move(e)};
    Post(q);
  }
  static std::pair<uint8_t, uint16_t> Simple(const ovx_api_msg_st& a) { return {mm_simple_result(a), mm_simple_cause(a)}; }

  uint32_t Decoded(uint16_t call) {
    Kr5mDecoder* service = WithSession(call, [](MediaSession* s) -> Kr5mDecoder* {
      if (s == nullptr || s->recv_handle == nullptr) return nullptr;
      auto* sink = static_cast<MFW_DecoderSink*>(MFW_PlayerInspect(s->recv_handle).video_sink);
      return sink != nullptr && sink->service != nullptr ? static_cast<Kr5mDecoder*>(sink->service->handle) : nullptr;
    });
    if (service == nullptr) return 0;
    std::lock_guard<std::mutex> lock(service->lock);
    return service->decoded;
  }

  // Packets the sender sent and the receiver took, for failure messages.
  std::string Counts() {
    std::lock_guard<std::mutex> lock(context_->session_lock);
    uint32_t sent = 0, received = 0;
    if (MediaSession* s = mm_find_session(context_.get(), kSenderCall); s && s->send_handle) {
      auto* st = static_cast<RtpStreamer*>(MFW_PlayerInspect(s->send_handle).streamer);
      if (st && st->streams[0].session && st->streams[0].session->sender) sent = st->streams[0].session->sender->packets;
    }
    if (MediaSession* s = mm_find_session(context_.get(), kReceiverCall); s && s->recv_handle) {
      auto* ns = static_cast<NetworkSource*>(MFW_PlayerInspect(s->recv_handle).source);
      if (ns) received = ns->slots[0].packets;
    }
    return std::to_string(sent) + " packets sent, " + std::to_string(received) + " received";
  }

  static constexpr uint16_t kSenderCall = 1, kReceiverCall = 2;
  platform::testing::TestDevice device_;
  HWND window_ = nullptr;
  MFW_Context* engine_ = nullptr;
  std::unique_ptr<MediaManagerContext> context_;
  MFW_IOHandle* channel_ = nullptr;
  std::thread main_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ovx_api_msg_st> answers_;
};

constexpr uint16_t kSender = 1, kReceiver = 2;

// Call 1 plays a clip to call 2's receive player: every frame is decoded onto the far display
// and recorded, the recording holds the clip's frames; the play and modify answers wait for the
// players, the clip's end is indicated, and the deletes answer once the players have stopped.
TEST_F(Share, ClipFromTheSendPlayerIsDecodedAndRecordedByTheReceivePlayer) {
  const fs::path clip = device_.device().FileRoot() / "clip.3gp";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 1 -c:v h263 -g 5 -bf 0 "
                         "-b:v 128k " + clip.string()).c_str()), 0);
  Post(Request(OVX_GET_CODEC_LIST_REQ, kReceiver));  // starts the camera, as call control does
  ASSERT_TRUE(Await(OVX_GET_CODEC_LIST_RESP, kReceiver).has_value());
  const uint16_t receiver_port = OpenChannel(kReceiver);
  const uint16_t sender_port = OpenChannel(kSender);
  ASSERT_NE(receiver_port, 0);
  ASSERT_NE(sender_port, 0);
  Create(kReceiver, sender_port);
  Create(kSender, receiver_port, "\\clip.3gp");

  // The receiver's modify (media mode 3) answers once its player runs.
  Modify(kReceiver, ReceiveEntry());
  auto modified = Await(OVX_MODIFY_MEDIA_SESSION_RESP, kReceiver);
  ASSERT_TRUE(modified.has_value());
  EXPECT_EQ(std::get<ovx_modify_media_session_resp_st>(modified->payload).result, 1);
  EXPECT_EQ(WithSession(kReceiver, [](MediaSession* s) { return s->state; }), kStateReceiving);
  // Record what arrives (the receive player's property 25: the decoder sink's recording).
  const char name[] = "\\received.3gp";
  WithSession(kReceiver, [&](MediaSession* s) { return MFW_PlayerCommand(s->recv_handle, 25, name, sizeof name); });

  // The sender's modify with the peer's SDP answers at once: a clip starts when it is played.
  Modify(kSender, SendEntry(receiver_port));
  modified = Await(OVX_MODIFY_MEDIA_SESSION_RESP, kSender);
  ASSERT_TRUE(modified.has_value());
  EXPECT_EQ(std::get<ovx_modify_media_session_resp_st>(modified->payload).result, 1);
  EXPECT_FALSE(WithSession(kSender, [](MediaSession* s) { return s->send_player; }));

  Post(Request(OVX_PLAY_MEDIA_REQ, kSender));
  const auto played = Await(kPlayMediaResp, kSender);
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(Simple(*played), (std::pair<uint8_t, uint16_t>{1, 0}));
  ASSERT_TRUE(WaitUntil([&] { return Decoded(kReceiver) >= 15; }))
      << Decoded(kReceiver) << " frames decoded of " << Counts();
  // The clip's end: OVX_STOP_MEDIA_PLAY_IND with the clip's path.
  const auto stopped = Await(OVX_STOP_MEDIA_PLAY_IND, kSender);
  ASSERT_TRUE(stopped.has_value());
  StopMediaPlayIndication ind{};
  ASSERT_TRUE(ReadRecord(std::get<ovx_raw_payload_st>(stopped->payload).bytes, &ind));
  EXPECT_EQ(std::string(ind.file.text, ind.file.length), "\\clip.3gp");
  EXPECT_EQ(WithSession(kSender, [](MediaSession* s) { return s->state; }), kStateSending);
  // The far display drew the pictures into its area.
  const auto& screen = platform::display::DeviceScreen();
  EXPECT_TRUE(WaitUntil([&] { return screen.Pixel(88, 72) != 0; }, std::chrono::seconds(5)));

  WithSession(kReceiver, [&](MediaSession* s) { return MFW_PlayerCommand(s->recv_handle, 26, nullptr, 0); });
  // Deletes wait for the players' stops; release-after-stop (byte 1) frees the session then.
  for (const uint16_t call : {kReceiver, kSender}) {
    ovx_api_msg_st del = Request(OVX_DELETE_MEDIA_SESSION_REQ, call);
    std::get<ovx_delete_media_session_req_st>(del.payload).value = 1;
    Post(del);
    const auto deleted = Await(OVX_DELETE_MEDIA_SESSION_RESP, call);
    ASSERT_TRUE(deleted.has_value()) << call;
    EXPECT_EQ(std::get<ovx_media_session_cfm_st>(deleted->payload).result, 1) << call;
    EXPECT_TRUE(WaitUntil([&] { return WithSession(call, [](MediaSession* s) { return s == nullptr; }); })) << call;
  }

  // The recording holds the clip's frames, sample for sample.
  const auto received = mp4test::ProbePackets(device_.device().FileRoot() / "received.3gp");
  const auto sent = mp4test::ProbePackets(clip);
  ASSERT_EQ(sent.size(), 15u);
  ASSERT_EQ(received.size(), sent.size()) << "frames recorded = frames sent";
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(received[i].size, sent[i].size) << i;
    EXPECT_EQ(received[i].key, sent[i].key) << i;
  }
}

// An even port p of 127.0.0.1 whose p and p + 1 are free now (for a far end that binds both).
uint16_t FreePortPair() {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int probe = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&a), &size);
    ::close(probe);
    const uint16_t p = static_cast<uint16_t>(ntohs(a.sin_port) & ~1u);
    bool free = p > 1024;
    std::vector<int> held;
    for (uint16_t port : {p, static_cast<uint16_t>(p + 1)}) {
      const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
      a.sin_port = htons(port);
      free = free && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      held.push_back(fd);
    }
    for (int fd : held) ::close(fd);
    if (free) return p;
  }
  return 0;
}

// Starts ffmpeg as the far end of a share to 127.0.0.1:far_port (H.263 on 96), writing
// `frames` pictures with `output` (format options and file); returns its pid file once it
// listens, empty if it did not.
std::string ReceiveWithFfmpeg(const fs::path& dir, uint16_t far_port, size_t frames, const std::string& output) {
  const std::string sdp = (dir / "share.sdp").string();
  std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=share\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     << "m=video " << far_port << " RTP/AVP 96\r\n"
                     << "a=rtpmap:96 H263-2000/90000\r\na=fmtp:96 profile=0;level=10\r\n";
  const std::string pid = (dir / "ffmpeg.pid").string();
  const std::string log = (dir / "ffmpeg.log").string();
  if (std::system(("timeout 30 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -buffer_size 8388608 -i " + sdp +
                   " -frames:v " + std::to_string(frames) + " " + output + " 2>" + log + " & echo $! > " + pid)
                      .c_str()) != 0) {
    return {};
  }
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, ":%04X", far_port);
  for (int i = 0; i < 3000; ++i) {
    if (mp4test::Output("cat /proc/net/udp").find(port_hex) != std::string::npos) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

bool FfmpegEnded(const std::string& pid) {
  return mp4test::Output("kill -0 $(cat " + pid + ") 2>&1").find("No such") != std::string::npos;
}

// Both ports of a released pair can be bound again.
void ExpectPortPairFree(uint16_t port) {
  for (uint16_t p : {port, static_cast<uint16_t>(port + 1)}) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(p);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << p;
    ::close(fd);
  }
}

std::vector<std::string> FrameCrcs(const std::string& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line.substr(line.rfind(',') + 1));  // the picture's checksum
  }
  return out;
}

// ffmpeg as the far end of a clip share: it reads the share's SDP, receives the send player's
// RTP and decodes every frame to the clip's own pictures.
TEST_F(Share, FfmpegReceivesTheClipShareFrameForFrame) {
  const fs::path dir = device_.device().FileRoot();
  const std::string clip = (dir / "clip.3gp").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 1 -c:v h263 -g 5 -bf 0 "
                         "-b:v 128k " + clip).c_str()), 0);
  const uint16_t far_port = FreePortPair();
  ASSERT_NE(far_port, 0);
  const std::string received = (dir / "received.crc").string();
  const std::string pid = ReceiveWithFfmpeg(dir, far_port, 15, "-f framecrc " + received);
  ASSERT_FALSE(pid.empty()) << "ffmpeg listens";

  const uint16_t port = OpenChannel(kSender);
  ASSERT_NE(port, 0);
  Create(kSender, far_port, "\\clip.3gp");
  Modify(kSender, SendEntry(far_port));
  ASSERT_TRUE(Await(OVX_MODIFY_MEDIA_SESSION_RESP, kSender).has_value());
  Post(Request(OVX_PLAY_MEDIA_REQ, kSender));
  const auto played = Await(kPlayMediaResp, kSender);
  ASSERT_TRUE(played.has_value());
  EXPECT_EQ(Simple(*played), (std::pair<uint8_t, uint16_t>{1, 0}));
  ASSERT_TRUE(Await(OVX_STOP_MEDIA_PLAY_IND, kSender).has_value()) << Counts();
  ASSERT_TRUE(WaitUntil([&] { return FfmpegEnded(pid); })) << "ffmpeg ends after 15 frames";
  const std::string expected = (dir / "expected.crc").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + clip + " -f framecrc " + expected).c_str()), 0);
  const std::vector<std::string> want = FrameCrcs(expected);
  ASSERT_EQ(want.size(), 15u);
  EXPECT_EQ(FrameCrcs(received), want) << mp4test::Output("cat " + (dir / "ffmpeg.log").string());

  ovx_api_msg_st del = Request(OVX_DELETE_MEDIA_SESSION_REQ, kSender);
  Post(del);
  const auto deleted = Await(OVX_DELETE_MEDIA_SESSION_RESP, kSender);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(std::get<ovx_media_session_cfm_st>(deleted->payload).result, 1);
  Post(Request(OVX_REL_RES_REQ, kSender));
  EXPECT_TRUE(WaitUntil([&] { return WithSession(kSender, [](MediaSession* s) { return s == nullptr; }); }));
  // Release closed the share's ports: both can be bound again.
  ExpectPortPairFree(port);
}

// An incoming share from ffmpeg or GStreamer: the offer's SDP names the sender's ports, the
// receive player takes its RTP (RFC 4629) and decodes every frame of the clip onto the far display.
class IncomingShare : public Share, public ::testing::WithParamInterface<const char*> {};

TEST_P(IncomingShare, FarEndSendsTheClipToTheReceivePlayer) {
  const fs::path dir = device_.device().FileRoot();
  const std::string clip = (dir / "clip.3gp").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 1 -c:v h263 -g 5 -bf 0 "
                         "-b:v 128k " + clip).c_str()), 0);
  const uint16_t sender_port = FreePortPair();
  ASSERT_NE(sender_port, 0);
  Post(Request(OVX_GET_CODEC_LIST_REQ, kReceiver));
  ASSERT_TRUE(Await(OVX_GET_CODEC_LIST_RESP, kReceiver).has_value());
  const uint16_t port = OpenChannel(kReceiver);
  ASSERT_NE(port, 0);
  Create(kReceiver, sender_port);
  Modify(kReceiver, ReceiveEntry());
  const auto modified = Await(OVX_MODIFY_MEDIA_SESSION_RESP, kReceiver);
  ASSERT_TRUE(modified.has_value());
  EXPECT_EQ(std::get<ovx_modify_media_session_resp_st>(modified->payload).result, 1);
  const std::string far = GetParam();
  const std::string send =
      far == "ffmpeg"
          ? "timeout 20 ffmpeg -v error -re -i " + clip + " -c copy -f rtp -payload_type 96 'rtp://127.0.0.1:" +
                std::to_string(port) + "?localrtpport=" + std::to_string(sender_port) + "&localrtcpport=" +
                std::to_string(sender_port + 1) + "' >/dev/null 2>" + (dir / "send.log").string()
          : "timeout 20 gst-launch-1.0 -q filesrc location=" + clip +
                " ! qtdemux ! rtph263ppay pt=96 ! udpsink sync=true host=127.0.0.1 port=" +
                std::to_string(port) + " bind-port=" + std::to_string(sender_port) + " >/dev/null 2>" +
                (dir / "send.log").string();
  ASSERT_EQ(std::system(send.c_str()), 0) << mp4test::Output("cat " + (dir / "send.log").string());
  ASSERT_TRUE(WaitUntil([&] { return Decoded(kReceiver) >= 15; })) << Decoded(kReceiver) << " frames decoded of " << Counts();
  Post(Request(OVX_DELETE_MEDIA_SESSION_REQ, kReceiver));
  const auto deleted = Await(OVX_DELETE_MEDIA_SESSION_RESP, kReceiver);
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(std::get<ovx_media_session_cfm_st>(deleted->payload).result, 1);
  EXPECT_FALSE(WithSession(kReceiver, [](MediaSession* s) { return s->recv_player; }));
}

INSTANTIATE_TEST_SUITE_P(FarEnds, IncomingShare, ::testing::Values("ffmpeg", "gstreamer"));

// A release while the receive player runs (no delete first) takes the player down at once and
// frees the session's ports; so does the deinit of a context whose share still runs.
TEST_F(Share, ReleaseWithARunningPlayerFreesItAndItsPorts) {
  Post(Request(OVX_GET_CODEC_LIST_REQ, kReceiver));
  ASSERT_TRUE(Await(OVX_GET_CODEC_LIST_RESP, kReceiver).has_value());
  const uint16_t port = OpenChannel(kReceiver);
  ASSERT_NE(port, 0);
  Create(kReceiver, static_cast<uint16_t>(port + 2));
  const ovx_modify_stream_entry_st receive = ReceiveEntry();
  Modify(kReceiver, receive);
  ASSERT_TRUE(Await(OVX_MODIFY_MEDIA_SESSION_RESP, kReceiver).has_value());
  ASSERT_TRUE(WithSession(kReceiver, [](MediaSession* s) { return s->recv_running; }));
  Post(Request(OVX_REL_RES_REQ, kReceiver));
  ASSERT_TRUE(WaitUntil([&] { return WithSession(kReceiver, [](MediaSession* s) { return s == nullptr; }); }));
  ExpectPortPairFree(port);
  // A second share left running: the fixture's teardown (deinit) ends it.
  ASSERT_NE(OpenChannel(kSender), 0);
  Create(kSender, static_cast<uint16_t>(port + 4));
  Modify(kSender, receive);
  ASSERT_TRUE(Await(OVX_MODIFY_MEDIA_SESSION_RESP, kSender).has_value());
}


// A live share of the simulated camera with ffmpeg as the far end: the modify starts the captor
// into the streamer, ffmpeg decodes three seconds of the camera's pictures (their frame numbers
// move on), and the delete's stop, which waits for the captor's end-of-stream frame, answers.
TEST_F(Share, LiveCameraShareReachesFfmpegAndTheDeleteEndsIt) {
  for (const char16_t* name : {u"IsMainCamHorizontal", u"MainRotPortrait", u"InnerRotPortrait", u"IsInnerCamHorizontal"}) {
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"SOFTWARE\\ZYL\\Frameforge", name, 0);
  }
  ASSERT_EQ(PAL_LoadCameraLib(), 0);
  void* codec = nullptr;
  ASSERT_EQ(PAL_InitCodecAndCamera(&codec), 0);
  const fs::path dir = device_.device().FileRoot();
  const uint16_t far_port = FreePortPair();
  ASSERT_NE(far_port, 0);
  constexpr size_t kFrames = 45;
  const std::string received = (dir / "received.gray").string();
  const std::string pid =
      ReceiveWithFfmpeg(dir, far_port, kFrames, "-fps_mode passthrough -f rawvideo -pix_fmt gray " + received);
  ASSERT_FALSE(pid.empty()) << "ffmpeg listens";

  Post(Request(OVX_GET_CODEC_LIST_REQ, kSender));
  ASSERT_TRUE(Await(OVX_GET_CODEC_LIST_RESP, kSender).has_value());
  const uint16_t port = OpenChannel(kSender);
  ASSERT_NE(port, 0);
  Create(kSender, far_port);
  Modify(kSender, SendEntry(far_port));
  const auto modified = Await(OVX_MODIFY_MEDIA_SESSION_RESP, kSender);
  ASSERT_TRUE(modified.has_value());
  EXPECT_EQ(std::get<ovx_modify_media_session_resp_st>(modified->payload).result, 1);
  ASSERT_TRUE(WaitUntil([&] { return FfmpegEnded(pid); })) << "ffmpeg ends after " << kFrames << " frames";
  std::ifstream in(received, std::ios::binary);
  const std::vector<uint8_t> luma{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_EQ(luma.size(), kFrames * 176 * 144) << Counts() << "\n" << mp4test::Output("cat " + (dir / "ffmpeg.log").string());
  std::vector<int> numbers;
  for (size_t i = 0; i < kFrames; ++i) {
    numbers.push_back(hardware::camera::ReadFrameNumber(luma.data() + i * 176 * 144, 176, 144, 176));
    EXPECT_GE(numbers.back(), 0) << i;
  }
  const int span = (numbers.back() - numbers.front() + 256) % 256;
  EXPECT_GE(span, static_cast<int>(kFrames) / 2) << "the camera's pictures, first to last";
  EXPECT_LT(span, 128);

  Post(Request(OVX_DELETE_MEDIA_SESSION_REQ, kSender));
  const auto deleted = Await(OVX_DELETE_MEDIA_SESSION_RESP, kSender);
  ASSERT_TRUE(deleted.has_value()) << "the captor's end-of-stream frame stopped the share";
  EXPECT_EQ(std::get<ovx_media_session_cfm_st>(deleted->payload).result, 1);
  Post(Request(OVX_REL_RES_REQ, kSender));
  EXPECT_TRUE(WaitUntil([&] { return WithSession(kSender, [](MediaSession* s) { return s == nullptr; }); }));
  ExpectPortPairFree(port);
  PAL_DeinitCameraAndCodec(codec);
  PAL_ReleaseCameraLib();
}

}  // namespace
}  // namespace mediaflow::test
