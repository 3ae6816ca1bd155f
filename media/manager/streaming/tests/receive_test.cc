// The receiving half through Frameforge: the decoder service's reassembly of RTP fragments
// (H.263 by sequence, MPEG-4 by time stamp, oversize frames dropped), key frames, recording
// from the first key frame, and ffmpeg sending a clip over RTP into the network source, the
// decoder sink and the service: pictures on the far display and a recording ffprobe reads.
#include "media/manager/streaming/decoder_service.h"

#include <fstream>
#include <sstream>

#include "media/manager/framework/decoder_sink.h"
#include "media/manager/streaming/network_source.h"
#include "media/manager/streaming/tests/streaming_fixture.h"
#include "platform/display/surface.h"
#include "platform/kernel/kernel.h"
#include "media/manager/streaming/tests/parent_window.h"

namespace streamtest {
namespace {

std::vector<uint8_t> ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Coded frames of a raw H.263 or MPEG-4 stream, cut at picture (00 00 8x) or VOP (00 00 01 B6)
// start codes; for MPEG-4 what comes before the first VOP is the configuration.
std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& s, bool mpeg4,
                                         std::vector<uint8_t>* config = nullptr) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 4 <= s.size(); ++i) {
    const bool start = mpeg4 ? s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6
                             : s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80;
    if (start) starts.push_back(i);
  }
  if (config && !starts.empty()) config->assign(s.begin(), s.begin() + static_cast<long>(starts[0]));
  std::vector<std::vector<uint8_t>> frames;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
    frames.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
  }
  return frames;
}

// A raw clip of QCIF test pictures made by ffmpeg: one key frame every `gop`.
std::vector<uint8_t> RawClip(const fs::path& dir, bool mpeg4, int frames, int gop) {
  const fs::path out = dir / (mpeg4 ? "raw.m4v" : "raw.h263");
  const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -frames:v " +
                          std::to_string(frames) + " -c:v " + (mpeg4 ? "mpeg4" : "h263") + " -g " +
                          std::to_string(gop) + " -bf 0 -b:v 96k " + out.string();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return ReadAll(out);
}

// A media buffer of the kind the network source delivers (0x100F: chained, with a sequence).
struct Fragment {
  MFW_MediaBuffer buffer{};
  std::vector<uint8_t> bytes;
  Fragment(std::vector<uint8_t> b, uint32_t time, uint16_t sequence, uint16_t flags)
      : bytes(std::move(b)) {
    buffer.flags = kRtpDescriptorKind;
    buffer.timestamp = time;
    buffer.length = static_cast<uint32_t>(bytes.size());
    buffer.data = bytes.data();
    buffer.order = sequence;
    buffer.second = flags;
  }
};

// The decoder service with the sink's side played by the test: messages are recorded.
class DecoderServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(device_.device().FileRoot());
    slot_.callback = OnEvent;
    slot_.callback_context = this;
    d_ = kr5m_dec_create(&slot_);
    ASSERT_NE(d_, nullptr);
    window_ = MakeParentWindow(u"ReceiveTestParent");
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (d_) kr5m_dec_destroy(d_);
    DestroyWindow(window_);
  }
  static void OnEvent(const MFW_ServiceEvent* e) {
    auto* t = static_cast<DecoderServiceTest*>(e->context);
    t->messages_.push_back(e->events);
    if (e->events == kKr5mBufferDone) t->done_.push_back(static_cast<MFW_MediaBuffer*>(e->buffer));
  }
  void Configure(uint32_t codec, uint32_t fragmented, const std::vector<uint8_t>& config = {}) {
    config_ = config;
    info_.codec = codec;
    info_.fragmented = fragmented;
    info_.window = window_;
    info_.configuration = config_.empty() ? nullptr : config_.data();
    info_.configuration_size = static_cast<uint32_t>(config_.size());
    MFW_DecoderStart start{nullptr, &info_};
    ASSERT_EQ(kr5m_dec_command(d_, 1, reinterpret_cast<uintptr_t>(&start)), 0);
    MFW_DecoderParameters p{{15, 176, 144, 0}, {codec, info_.configuration_size, 0, 0}};
    ASSERT_EQ(kr5m_dec_command(d_, 6, reinterpret_cast<uintptr_t>(&p)), 0);
    EXPECT_EQ(messages_, (std::vector<uint32_t>{kKr5mReady, kKr5mConfigured}));
    ASSERT_EQ(d_->reassembly.size(), kKr5mMinReassembly) << "above 176 x 144 / 3";
  }
  // Links the fragments into one chain and hands it in.
  int Feed(std::vector<Fragment>& chain) {
    for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i].buffer.link = &chain[i + 1].buffer;
    return kr5m_dec_command(d_, 2, reinterpret_cast<uintptr_t>(&chain[0].buffer));
  }

  platform::testing::TestDevice device_;
  MFW_ServiceSlot slot_{};
  Kr5mDecoder* d_ = nullptr;
  HWND window_ = nullptr;
  MFW_StreamInfo info_{};
  std::vector<uint8_t> config_;
  std::vector<uint32_t> messages_;
  std::vector<MFW_MediaBuffer*> done_;
};

TEST_F(DecoderServiceTest, H263FragmentsJoinBySequenceAndAGapEndsTheHeldPart) {
  const std::vector<uint8_t> raw = RawClip(device_.device().FileRoot(), false, 3, 15);
  const auto frames = Frames(raw, false);
  ASSERT_EQ(frames.size(), 3u);
  Configure(kMfwCodecH263, 1);
  const auto& f = frames[0];
  const size_t third = f.size() / 3;
  auto part = [&](size_t from, size_t to) { return std::vector<uint8_t>(f.begin() + long(from), f.begin() + long(to)); };
  // One picture in three packets: one decode of the whole picture.
  std::vector<Fragment> chain;
  chain.emplace_back(part(0, third), 0, 10, 2);
  chain.emplace_back(part(third, 2 * third), 0, 11, 0);
  chain.emplace_back(part(2 * third, f.size()), 0, 12, 1);
  ASSERT_EQ(Feed(chain), 0);
  EXPECT_EQ(d_->decoded, 1u);
  EXPECT_EQ(d_->fill, 0u);
  ASSERT_EQ(done_.size(), 3u) << "every buffer of the chain goes back";
  EXPECT_EQ(done_[0], &chain[0].buffer);
  EXPECT_EQ(done_[2], &chain[2].buffer);
  // Packet 21 is lost: the held part is decoded without it at 22; 23 has nothing to join.
  std::vector<Fragment> gap;
  gap.emplace_back(part(0, third), 66, 20, 2);
  gap.emplace_back(part(2 * third, f.size()), 66, 22, 0);
  gap.emplace_back(frames[1], 66, 23, 1);
  ASSERT_EQ(Feed(gap), 0);
  EXPECT_EQ(d_->decoded, 2u);
  EXPECT_EQ(d_->dropped, 1u);
  EXPECT_EQ(done_.size(), 6u);
  // A picture start with the marker is decoded alone; a start without one waits for the next.
  std::vector<Fragment> whole;
  whole.emplace_back(frames[1], 133, 30, 3);
  whole.emplace_back(part(0, third), 200, 31, 2);
  ASSERT_EQ(Feed(whole), 0);
  EXPECT_EQ(d_->decoded, 3u);
  EXPECT_EQ(d_->fill, third);
  EXPECT_EQ(d_->frame_time, 200u);
  // A picture larger than the buffer: its start pushes the held one out and is dropped, the
  // rest of it has nothing to join.
  std::vector<Fragment> big;
  big.emplace_back(std::vector<uint8_t>(17000, 0x11), 266, 40, 2);
  big.emplace_back(std::vector<uint8_t>(100, 0x22), 266, 41, 1);
  ASSERT_EQ(Feed(big), 0);
  EXPECT_EQ(d_->decoded, 4u);
  EXPECT_EQ(d_->dropped, 2u);
  EXPECT_EQ(d_->fill, 0u);
}

TEST_F(DecoderServiceTest, Mpeg4FragmentsJoinByTimeStampAndOversizeFramesAreDropped) {
  std::vector<uint8_t> config;
  const std::vector<uint8_t> raw = RawClip(device_.device().FileRoot(), true, 3, 15);
  const auto frames = Frames(raw, true, &config);
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_FALSE(config.empty());
  Configure(kMfwCodecMpeg4, 1, config);
  const auto& f = frames[0];
  const size_t half = f.size() / 2;
  std::vector<Fragment> chain;
  chain.emplace_back(std::vector<uint8_t>(f.begin(), f.begin() + long(half)), 0, 1, 0);
  chain.emplace_back(std::vector<uint8_t>(f.begin() + long(half), f.end()), 0, 2, 1);
  // A part of the next frame without its marker is forced out by the third frame's new stamp.
  chain.emplace_back(frames[1], 66, 3, 0);
  chain.emplace_back(frames[2], 133, 4, 1);
  ASSERT_EQ(Feed(chain), 0);
  EXPECT_EQ(d_->decoded, 3u);
  EXPECT_EQ(done_.size(), 4u);
  // A peer's frame larger than the buffer: the held part, the fragment that does not fit and
  // the rest of that frame are dropped, nothing is written past the buffer (ASan would report
  // it); the next frame decodes.
  std::vector<Fragment> big;
  big.emplace_back(std::vector<uint8_t>(9000, 0x11), 200, 5, 0);
  big.emplace_back(std::vector<uint8_t>(9000, 0x22), 200, 6, 0);
  big.emplace_back(std::vector<uint8_t>(100, 0x33), 200, 7, 0);
  big.emplace_back(std::vector<uint8_t>(20000, 0x44), 200, 8, 1);
  big.emplace_back(frames[1], 266, 9, 1);
  ASSERT_EQ(Feed(big), 0);
  EXPECT_EQ(d_->decoded, 4u);
  EXPECT_EQ(d_->dropped, 1u);
  EXPECT_EQ(d_->fill, 0u);
  EXPECT_EQ(done_.size(), 9u);
  // Stopped by the end of stream (9): input is refused and still given back.
  MFW_MediaBuffer end{};
  end.flags = kMfwBufferEndOfStream;
  ASSERT_EQ(kr5m_dec_command(d_, 9, reinterpret_cast<uintptr_t>(&end)), 0);
  EXPECT_EQ(messages_.back(), kKr5mFlushed);
  std::vector<Fragment> late;
  late.emplace_back(frames[0], 300, 8, 1);
  EXPECT_EQ(Feed(late), -1);
  EXPECT_EQ(done_.back(), &late[0].buffer);
  uint32_t rate = 7, decoded = 0;
  uintptr_t out[2] = {reinterpret_cast<uintptr_t>(&rate), reinterpret_cast<uintptr_t>(&decoded)};
  ASSERT_EQ(kr5m_dec_command(d_, 14, reinterpret_cast<uintptr_t>(out)), 0);
  EXPECT_EQ(rate, 0u) << "no 5-second window has passed";
  EXPECT_EQ(decoded, 4u);
}

TEST_F(DecoderServiceTest, KeyFramesOfBothCodecs) {
  const fs::path dir = device_.device().FileRoot();
  for (bool mpeg4 : {false, true}) {
    const auto frames = Frames(RawClip(dir, mpeg4, 6, 3), mpeg4);
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(kr5m_IsKeyFrame(mpeg4 ? 1 : 2, frames[i].data(), static_cast<uint32_t>(frames[i].size())), i % 3 == 0)
          << (mpeg4 ? "mpeg4 " : "h263 ") << i;
    }
  }
  // PLUSPTYPE pictures (format 7) with and without the optional part: I, then P.
  const std::vector<uint8_t> plus_i = {0x00, 0x00, 0x80, 0x02, 0x1C, 0x80, 0x00, 0x00, 0x00, 0x00};
  const std::vector<uint8_t> plus_p = {0x00, 0x00, 0x80, 0x02, 0x1C, 0x10, 0x00, 0x00, 0x00, 0x00};
  EXPECT_TRUE(kr5m_IsKeyFrame(2, plus_i.data(), 10));
  EXPECT_FALSE(kr5m_IsKeyFrame(2, plus_p.data(), 10));
  const std::vector<uint8_t> none = {0x00, 0x00, 0x01, 0xB3, 0x11};
  EXPECT_FALSE(kr5m_IsKeyFrame(1, none.data(), 5));
  EXPECT_FALSE(kr5m_IsKeyFrame(2, none.data(), 3));
  EXPECT_FALSE(kr5m_IsKeyFrame(2, nullptr, 0));
}

TEST_F(DecoderServiceTest, RecordingStartsAtTheFirstKeyFrameAfterTheCommand) {
  const fs::path dir = device_.device().FileRoot();
  const auto frames = Frames(RawClip(dir, false, 20, 6), false);
  ASSERT_EQ(frames.size(), 20u);
  Configure(kMfwCodecH263, 0);
  const char name[] = "\\received.3gp";
  uintptr_t settings[2] = {reinterpret_cast<uintptr_t>(name), sizeof name};
  ASSERT_EQ(kr5m_dec_command(d_, 12, reinterpret_cast<uintptr_t>(settings)), 0);
  // From frame 1 (a P frame) on: frames 1 to 5 are shown but not recorded; 6 to 19 are.
  std::vector<Fragment> kept;
  kept.reserve(frames.size());
  for (size_t i = 1; i < frames.size(); ++i) {
    kept.emplace_back(frames[i], static_cast<uint32_t>(i * 66), static_cast<uint16_t>(i), 0);
    kept.back().buffer.flags = kMfwBufferBase;  // whole frames, one per buffer
    ASSERT_EQ(kr5m_dec_command(d_, 2, reinterpret_cast<uintptr_t>(&kept.back().buffer)), 0);
  }
  EXPECT_EQ(d_->decoded, 19u);
  EXPECT_EQ(d_->samples, 14u);
  ASSERT_EQ(kr5m_dec_command(d_, 13, 0), 0);
  const auto packets = mp4test::ProbePackets(dir / "received.3gp");
  ASSERT_EQ(packets.size(), 14u);
  EXPECT_TRUE(packets[0].key);
  EXPECT_EQ(packets[0].pts_ms, 0);
  EXPECT_EQ(packets[1].pts_ms, 66);
  EXPECT_TRUE(packets[6].key);
  EXPECT_FALSE(packets[7].key);
  EXPECT_EQ(packets[6].size, static_cast<long long>(frames[12].size()));
}

// ffmpeg -> RTP -> network source -> decoder sink -> service 0xA13 -> Frameforge's far display,
// recorded from the first key frame.
class ReceiveGraphTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    window_ = MakeParentWindow(u"ReceiveGraphParent");
    ASSERT_NE(window_, nullptr);
    platform::display::testing::Reset();
  }
  void TearDown() override {
    StreamingTest::TearDown();
    DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(ReceiveGraphTest, FfmpegClipReachesTheFarDisplayAndTheRecording) {
  const fs::path dir = Host("");
  const std::string clip = (dir / "clip.3gp").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 1 -c:v h263 "
                         "-g 5 -bf 0 -b:v 128k " + clip).c_str()), 0);
  auto* ns = reinterpret_cast<NetworkSource*>(Add(kNetworkSourceId));
  auto* sink = reinterpret_cast<MFW_DecoderSink*>(Add(kMfwDecoderSinkId));
  const uint16_t port = static_cast<uint16_t>(21000 + ::getpid() % 18000 / 2 * 2);
  const uint16_t ffmpeg_port = static_cast<uint16_t>(port + 2);
  const uint32_t ffmpeg_address = 0x7F000001;  // the source address of ffmpeg's datagrams
  NsStreamDescription description{};
  description.codec = kMfwCodecH263;
  description.transport = 2;
  description.kind = 2;
  description.peer_rtp_address = description.peer_rtcp_address = ffmpeg_address;
  description.peer_rtp_port = ffmpeg_port;
  description.peer_rtcp_port = static_cast<uint16_t>(ffmpeg_port + 1);
  description.clock_rate = 90000;
  description.payload_type = 96;
  description.format = {};
  description.format.codec = kMfwCodecH263;
  description.format.frame_rate = 15;
  description.format.width = 176;
  description.format.height = 144;
  description.format.window = window_;
  description.format.display_left = 32;
  description.format.display_top = 10;
  description.format.fragmented = 1;
  ASSERT_EQ(Custom(&ns->object, kNsCreateStream, 0, reinterpret_cast<uintptr_t>(&description)), 0);
  MFW_IOAgent* agent = nullptr;
  ASSERT_EQ(MFW_GetIOAgent(agents_, kSocketAgentId, &agent), 0);
  MFW_IOHandle* rtp = nullptr;
  MFW_IOHandle* rtcp = nullptr;
  const SocketSetParameter rtp_set{262144, 0, kRtpRecordRoom, kSocketReceive | kSocketSendOnly, port, local_,
                                   ffmpeg_address};
  const SocketSetParameter rtcp_set{8192, 0, kRtpRecordRoom, kSocketReceive | kSocketSendOnly,
                                    static_cast<uint16_t>(port + 1), local_, ffmpeg_address};
  ASSERT_EQ(MFW_IOOpen(agent, &rtp, nullptr), 0);
  ASSERT_EQ(sSocket_IOAgent_Set(SocketSession(rtp), nullptr, nullptr, &rtp_set), 0);
  ASSERT_EQ(MFW_IOOpen(agent, &rtcp, nullptr), 0);
  ASSERT_EQ(sSocket_IOAgent_Set(SocketSession(rtcp), nullptr, nullptr, &rtcp_set), 0);
  ASSERT_EQ(Custom(&ns->object, kNsSetNetwork, 0, ffmpeg_port, ffmpeg_address,
                   reinterpret_cast<uintptr_t>(SocketSession(rtp)), reinterpret_cast<uintptr_t>(SocketSession(rtcp))), 0);
  MFW_Port* port0 = nullptr;
  ASSERT_EQ(MFW_ObjectGetPort(&ns->object, 0, &port0), 0);
  ASSERT_EQ(MFW_ComponentConnect(&sink->object, port0), 0);
  ASSERT_EQ(MFW_ComponentPrepare(graph_), 0);
  const char name[] = "\\received.3gp";
  const uint32_t length = sizeof name;
  ASSERT_EQ(Custom(&sink->object, 107, reinterpret_cast<uintptr_t>(name), reinterpret_cast<uintptr_t>(&length)), 0);
  ASSERT_EQ(Custom(&ns->object, kNsStartRtcp, 1, 500, 10), 0);
  Command(kMfwRun);
  const std::string send = "timeout 20 ffmpeg -v error -re -i " + clip + " -c copy -f rtp -payload_type 96 'rtp://" +
                           Dotted(local_) + ":" + std::to_string(port) + "?localrtpport=" +
                           std::to_string(ffmpeg_port) + "&localrtcpport=" + std::to_string(ffmpeg_port + 1) +
                           "' >/dev/null 2>" + (dir / "send.log").string();
  ASSERT_EQ(std::system(send.c_str()), 0) << Output("cat " + (dir / "send.log").string());
  auto* service = static_cast<Kr5mDecoder*>(sink->service->handle);
  auto decoded = [&] {
    std::lock_guard<std::mutex> lock(service->lock);
    return service->decoded;
  };
  ASSERT_TRUE(Pump([&] {
    Custom(&ns->object, kNsTick);
    return decoded() >= 15;
  })) << decoded() << " frames decoded, " << ns->slots[0].packets << " datagrams";
  // The far display has drawn a test picture into its area on the screen.
  const auto& screen = platform::display::DeviceScreen();
  ASSERT_TRUE(Pump([&] { return screen.Pixel(32 + 88, 10 + 72) != 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(screen.Pixel(5, 5), 0) << "outside the far display";
  ASSERT_EQ(Custom(&sink->object, 108), 0);  // stop recording
  Command(kMfwStop);
  const auto packets = mp4test::ProbePackets(dir / "received.3gp");
  ASSERT_EQ(packets.size(), 15u) << "frames recorded = frames sent";
  EXPECT_TRUE(packets[0].key);
  EXPECT_EQ(packets[0].pts_ms, 0);
  EXPECT_NEAR(packets[14].pts_ms, 933, 2);
  const auto sent = mp4test::ProbePackets(clip);
  ASSERT_EQ(sent.size(), 15u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(packets[i].size, sent[i].size) << i;
    EXPECT_EQ(packets[i].key, sent[i].key) << i;
  }
  const std::string duration = Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " +
                                      (dir / "received.3gp").string());
  EXPECT_NEAR(std::stod(duration), 1.0, 0.1);
  Custom(&ns->object, kNsDeleteStream, 0);
  MFW_IOClose(rtp);
  MFW_IOClose(rtcp);
}

}  // namespace
}  // namespace streamtest
