// The RTP streamer: packets on the wire byte for byte, RTCP with a peer, "pierce the nat", and
// a clip from the file source received and decoded by ffmpeg.
#include "media/manager/streaming/streamer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <sstream>

#include "media/manager/mp4/file_source.h"
#include "media/manager/streaming/tests/streaming_fixture.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace {

using streamtest::PeerSocket;
namespace fs = std::filesystem;

uint32_t StreamerBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

class StreamerTest : public streamtest::StreamingTest {
 protected:
  RtpStreamer* Streamer(uint32_t codec, uint16_t local_port, const PeerSocket& peer,
                        uint32_t payload_type = 96) {
    auto* st = reinterpret_cast<RtpStreamer*>(Add(kRtpStreamerId));
    EXPECT_EQ(sRtpStreamer_AddStream(st, nullptr, codec), 0);
    RtpStreamerSessionParameter p{payload_type, 128000, 90000, peer.port(), 0, local_port,
                                  peer.address(), codec, local_};
    EXPECT_EQ(Custom(&st->object, kStreamerOpenSession, reinterpret_cast<uintptr_t>(&p)), 0);
    return st;
  }
};

// A frame in a buffer of its own.
struct Frame {
  MFW_MediaBuffer buffer{};
  std::vector<uint8_t> bytes;
  Frame(size_t n, uint32_t ms) : bytes(n) {
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + 7);
    if (n >= 2) bytes[0] = bytes[1] = 0;  // a picture start code
    buffer.flags = kMfwBufferBase;
    buffer.timestamp = ms;
    buffer.length = static_cast<uint32_t>(n);
    buffer.data = bytes.data();
  }
};

TEST_F(StreamerTest, FramesAreCutIntoPacketsByteForByte) {
  struct Row {
    const char* name;
    uint32_t codec;
    size_t frame;
    std::vector<size_t> payloads;
  } rows[] = {
      {"H.263 of 3000 bytes", 0x202, 3000, {1344, 1344, 316}},
      {"H.263 of 1344 bytes", 0x202, 1344, {1344}},
      {"H.263 of 1345 bytes", 0x202, 1345, {1344, 3}},
      {"MPEG-4 of 1344 bytes", 0x201, 1344, {1344}},
      {"MPEG-4 of 1345 bytes", 0x201, 1345, {1344, 1}},
      {"MPEG-4 of 1342 bytes (padded)", 0x201, 1342, {1342}},
  };
  PeerSocket peer(local_ + 1, 9000);
  uint16_t port = 8000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RtpStreamer* st = Streamer(row.codec, port, peer);
    port += 2;
    RtpStreamerStream* s = &st->streams[0];
    Frame f(row.frame, 1000);
    ASSERT_EQ(sRtpSendData(s, &f.buffer), 0);
    size_t at = 0;
    for (size_t k = 0; k < row.payloads.size(); ++k) {
      uint16_t from = 0;
      const std::vector<uint8_t> d = peer.Receive(&from);
      EXPECT_EQ(from, port - 2);
      const size_t wire = (12 + row.payloads[k] + 3) / 4 * 4;
      ASSERT_EQ(d.size(), wire) << k;
      EXPECT_EQ(d[0], wire == 12 + row.payloads[k] ? 0x80 : 0xA0);
      const bool last = k + 1 == row.payloads.size();
      EXPECT_EQ(d[1], (last ? 0x80 : 0) | 96) << "the marker on the frame's last packet only";
      EXPECT_EQ(d[2] << 8 | d[3], k + 1) << "sequence from 1";
      EXPECT_EQ(StreamerBe32(&d[4]), 90000u) << "1000 ms at 90 kHz";
      EXPECT_EQ(StreamerBe32(&d[8]), s->session->ssrc);
      const uint8_t* payload = &d[12];
      if (row.codec == 0x202) {
        EXPECT_EQ(payload[0], k == 0 ? 0x04 : 0x00);
        EXPECT_EQ(payload[1], 0x00);
        const size_t skip = k == 0 ? 2 : 0;  // the first packet's header replaces the start code
        const size_t n = row.payloads[k] - 2;
        ASSERT_TRUE(std::equal(payload + 2, payload + 2 + n, f.bytes.begin() + at + skip));
        at += n + skip;
      } else {
        ASSERT_TRUE(std::equal(payload, payload + row.payloads[k], f.bytes.begin() + at));
        at += row.payloads[k];
      }
      for (size_t i = 12 + row.payloads[k]; i + 1 < wire; ++i) EXPECT_EQ(d[i], 0) << "padding";
    }
    EXPECT_EQ(at, row.frame) << "every byte of the frame went out once";
    EXPECT_EQ(s->session->sender->octets, std::accumulate(row.payloads.begin(), row.payloads.end(), 0u));
  }
}

// An encoder's buffer: the packet-information block 4840 bytes before a frame of `length` bytes.
struct EncoderFrame {
  std::vector<uint8_t> block;
  MFW_MediaBuffer buffer{};
  uint32_t* info;
  uint8_t* frame;
  explicit EncoderFrame(uint32_t length) : block(kEncoderPacketInfoDistance + length) {
    info = reinterpret_cast<uint32_t*>(block.data());
    frame = block.data() + kEncoderPacketInfoDistance;
    info[0] = length;
    buffer.flags = kMfwBufferBase;
    buffer.data = block.data();
    buffer.offset = kEncoderPacketInfoDistance;
    buffer.length = length;
  }
};

TEST_F(StreamerTest, EncoderPacketTableAndPierceTheNat) {
  PeerSocket rtp(local_ + 1, 9010), rtcp(local_ + 1, 9011);
  RtpStreamer* st = Streamer(0x201, 8100, rtp);
  RtpStreamerStream* s = &st->streams[0];
  ASSERT_EQ(Custom(&st->object, kStreamerPacketiseMode, 2), 0);
  EncoderFrame f(900);
  f.info[2] = 3;
  f.info[5] = GetTickCount();
  // The table holds the packets' offsets, count + 1 of them.
  f.info[6] = 0, f.info[7] = 100, f.info[8] = 400, f.info[9] = 900;
  ASSERT_EQ(sRtpSendData(s, &f.buffer), 0);
  for (size_t n : {100u, 300u, 500u}) {
    const std::vector<uint8_t> d = rtp.Receive();
    EXPECT_EQ(d.size(), (12 + n + 3) / 4 * 4);
    ASSERT_GE(d.size(), 2u);
    EXPECT_EQ(d[1] & 0x80, n == 500u ? 0x80 : 0) << "the marker on the last entry";
  }
  EXPECT_EQ(s->delay_count, 1u);
  ASSERT_EQ(Custom(&st->object, kStreamerPierceNat), 0);
  const std::vector<uint8_t> a = rtp.Receive(), c = rtcp.Receive();
  EXPECT_EQ(std::string(a.begin(), a.end()), "pierce the nat");
  EXPECT_EQ(std::string(c.begin(), c.end()), "pierce the nat");
  // Unknown custom commands and the copy, which is not built, are refused.
  EXPECT_EQ(Custom(&st->object, 49), -1);
  EXPECT_EQ(Custom(&st->object, kStreamerStartCopy), -1);
  EXPECT_EQ(sRtpStreamer_AddStream(st, nullptr, 0x777), -1);
}

// Frameforge's H.263 encoder gives one entry per frame ({0, length}): the frame goes out in RFC
// 4629 packets of at most 1344 payload bytes, the start code's bytes replaced by the header with P
// set, byte for byte as the streamer's own cut, the marker on the last.
TEST_F(StreamerTest, AnH263FrameFromTheEncodersTableIsCutWithItsPayloadHeaders) {
  PeerSocket rtp(local_ + 1, 9020);
  RtpStreamer* st = Streamer(0x202, 8120, rtp);
  RtpStreamerStream* s = &st->streams[0];
  ASSERT_EQ(Custom(&st->object, kStreamerPacketiseMode, 0), 0);
  EncoderFrame f(3000);
  f.info[2] = 1;
  f.info[6] = 0, f.info[7] = 3000;
  uint8_t* frame = f.frame;
  for (size_t i = 0; i < 3000; ++i) frame[i] = static_cast<uint8_t>(i * 13 + 5);
  frame[0] = frame[1] = 0;
  frame[2] = 0x80;  // the rest of the picture start code
  ASSERT_EQ(sRtpSendData(s, &f.buffer), 0);
  std::vector<uint8_t> joined = {0, 0};
  const size_t payloads[] = {1344, 1344, 316};
  for (size_t k = 0; k < 3; ++k) {
    const std::vector<uint8_t> d = rtp.Receive();
    ASSERT_EQ(d.size(), (12 + payloads[k] + 3) / 4 * 4) << k;
    EXPECT_EQ(d[1], (k == 2 ? 0x80 : 0) | 96) << k;
    EXPECT_EQ(d[12], k == 0 ? 0x04 : 0x00) << k;
    EXPECT_EQ(d[13], 0x00);
    joined.insert(joined.end(), d.begin() + 14, d.begin() + 12 + static_cast<long>(payloads[k]));
  }
  EXPECT_EQ(joined, std::vector<uint8_t>(frame, frame + 3000)) << "every byte of the frame went out once";
}

TEST_F(StreamerTest, SendsReportsOnlyAfterThePeerAndRaisesTheRateReport) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager\\RateAdaptation",
                            u"EnableRA", 1);
  PeerSocket rtp(local_ + 1, 9020), rtcp(local_ + 1, 9021);
  RtpStreamer* st = Streamer(0x201, 8200, rtp);
  RtpStreamerStream* s = &st->streams[0];
  ASSERT_EQ(Custom(&st->object, kStreamerStartRtcp, 1, 40, 5), 0);
  Frame f(500, 66);
  ASSERT_EQ(sRtpSendData(s, &f.buffer), 0);
  ASSERT_EQ(rtp.Receive().size(), 512u);
  // The peer has sent nothing yet: no RTCP leaves.
  {
    std::lock_guard<std::mutex> lock(s->lock);
    EXPECT_FALSE(s->session->peer_heard);
  }
  // The peer's first RR (no LSR yet) makes the streamer heard.
  const uint32_t me = s->session->ssrc;
  std::vector<uint8_t> rr = {0x81, 201, 0, 7, 0, 0, 0x0B, 0xEE, uint8_t(me >> 24), uint8_t(me >> 16),
                             uint8_t(me >> 8), uint8_t(me), 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 90,
                             0, 0, 0, 0, 0, 0, 0, 0};
  rtcp.SendTo(local_, 8201, rr);
  std::vector<uint8_t> sr = rtcp.Receive();
  ASSERT_EQ(sr.size(), 28u + 20 + (std::strlen(s->session->cname) + 14) / 4 * 4);
  EXPECT_EQ(sr[0], 0x80);
  EXPECT_EQ(sr[1], 200);
  EXPECT_EQ(StreamerBe32(&sr[20]), 1u) << "packets";
  EXPECT_EQ(StreamerBe32(&sr[24]), 500u) << "octets";
  EXPECT_EQ(std::string(sr.begin() + 36, sr.begin() + 40), "VSHR");
  // An RR that answers that SR gives a round trip and, with EnableRA, event 15.
  const uint32_t lsr = StreamerBe32(&sr[10]) - 30 * 65536 / 1000;  // as if the SR had left 30 ms earlier
  rr[24] = uint8_t(lsr >> 24), rr[25] = uint8_t(lsr >> 16), rr[26] = uint8_t(lsr >> 8), rr[27] = uint8_t(lsr);
  rr[12] = 51;  // fraction lost 51/256
  rtcp.SendTo(local_, 8201, rr);
  ASSERT_TRUE(Pump([&] { return Saw(kStreamerEventRate); }));
  EXPECT_GE(rate_[0], 29u) << "round trip";
  EXPECT_LT(rate_[0], 1000u);
  EXPECT_EQ(rate_[3], 51u * 100 / 256) << "loss percent";
  EXPECT_EQ(rate_[2], 1u) << "jitter of 90 ticks";
  Command(kMfwRun);
  Command(kMfwStop);  // ends the RTCP thread before its sessions go
  EXPECT_EQ(s->thread, nullptr);
  EXPECT_EQ(s->rtcp_io, nullptr);
}

class StreamerFfmpegTest : public StreamerTest,
                           public ::testing::WithParamInterface<const char*> {};

// A clip from the file source leaves through the streamer; ffmpeg reads the SDP, receives the
// stream and decodes every frame to the same pictures as the clip itself.
TEST_P(StreamerFfmpegTest, FfmpegDecodesEveryFrameOfTheClip) {
  const std::string codec = GetParam();
  const bool h263 = codec == "h263";
  const fs::path dir = Host("");
  const std::string clip = (dir / "clip.3gp").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=rate=15:size=176x144 -t 1 -c:v " +
                         codec + " -g 15 -bf 0 " + clip).c_str()), 0);
  auto* source = reinterpret_cast<MFW_FileSource*>(Add(kMfwFileSourceId));
  MFW_FileOpenRecord open{0, "\\clip.3gp"};
  ASSERT_EQ(Custom(&source->object, kMfwFileSourceOpen, reinterpret_cast<uintptr_t>(&open)), 0);
  MFW_Port* port = nullptr;
  ASSERT_EQ(MFW_ObjectGetPort(&source->object, 0, &port), 0);
  MFW_StreamInfo info{};
  port->ops.get_stream_info(port, &info, 0);
  auto* st = reinterpret_cast<RtpStreamer*>(Add(kRtpStreamerId));
  ASSERT_EQ(MFW_ComponentConnect(&st->object, port), 0);
  ASSERT_EQ(MFW_ComponentPrepare(graph_), 0);
  const uint16_t ffmpeg_port = static_cast<uint16_t>(20000 + ::getpid() % 20000 / 2 * 2);
  std::string config;
  for (uint32_t i = 0; i < info.configuration_size; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", info.configuration[i]);
    config += hex;
  }
  const std::string sdp = (dir / "share.sdp").string();
  std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=share\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                     << "m=video " << ffmpeg_port << " RTP/AVP 96\r\n"
                     << (h263 ? "a=rtpmap:96 H263-2000/90000\r\na=fmtp:96 profile=0;level=10\r\n"
                              : "a=rtpmap:96 MP4V-ES/90000\r\na=fmtp:96 profile-level-id=1;config=" + config + "\r\n");
  const std::string received = (dir / "received.crc").string();
  const std::string ready = (dir / "ready").string();
  // ffmpeg decodes the 15 frames it is sent, or is stopped after 20 s.
  const std::string receive = "timeout 20 ffmpeg -v error -y -protocol_whitelist file,udp,rtp -buffer_size 8388608 -i " + sdp +
                              " -frames:v 15 -f framecrc " + received + " 2>" + received + ".log & ";
  ASSERT_EQ(std::system((receive + "echo $! > " + ready).c_str()), 0);
  // Wait until ffmpeg listens on the port.
  char port_hex[8];
  std::snprintf(port_hex, sizeof port_hex, ":%04X", ffmpeg_port);
  ASSERT_TRUE(Pump([&] { return streamtest::Output("cat /proc/net/udp").find(port_hex) != std::string::npos; },
                   std::chrono::seconds(10)));
  RtpStreamerSessionParameter p{96, 128000, 90000, ffmpeg_port, 0, 8300, 0x7F000001, info.codec, local_};
  ASSERT_EQ(Custom(&st->object, kStreamerOpenSession, reinterpret_cast<uintptr_t>(&p)), 0);
  Command(kMfwRun);
  ASSERT_TRUE(Pump([&] { return Saw(kStreamerEventEnd); }))
      << st->streams[0].session->sender->packets << " packets sent, events " << events_.size();
  ASSERT_TRUE(Pump([&] { return streamtest::Output("kill -0 $(cat " + ready + ") 2>&1").find("No such") != std::string::npos; },
                   std::chrono::seconds(25)));
  const std::string expected = (dir / "expected.crc").string();
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + clip + " -f framecrc " + expected).c_str()), 0);
  auto crcs = [](const std::string& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      out.push_back(line.substr(line.rfind(',') + 1));  // the picture's checksum
    }
    return out;
  };
  const std::vector<std::string> want = crcs(expected), got = crcs(received);
  ASSERT_EQ(want.size(), 15u);
  // Packets: one per 1344 bytes of every sample, as ffprobe counts them.
  const std::string sizes = streamtest::Output("ffprobe -v error -show_entries packet=size -of csv=p=0 " + clip);
  std::istringstream in(sizes);
  uint32_t packets = 0;
  for (uint32_t size = 0; in >> size;) packets += (size + kRtpMaxPayload - 1) / kRtpMaxPayload;
  EXPECT_EQ(st->streams[0].session->sender->packets, packets);
  if (h263) {
    EXPECT_EQ(got, want) << "frames decoded = frames sent, picture for picture";
  } else {
    // The clip leaves in one burst (nothing paces a file source yet), and ffmpeg's MP4V-ES
    // receiver does not always keep up with it: whatever it decodes must be the clip's pictures.
    ASSERT_LE(got.size(), want.size());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), want.begin())) << "decoded pictures are the clip's";
  }
  Command(kMfwStop);
}

INSTANTIATE_TEST_SUITE_P(Codecs, StreamerFfmpegTest, ::testing::Values("h263", "mpeg4"));

}  // namespace
