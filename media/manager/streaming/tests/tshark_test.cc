// What the streamer puts on the wire, read back by tshark: the datagrams a peer received are
// written into a capture file (raw IPv4, as the loopback carried them) and tshark decodes the
// RTP and RTCP ports: sequence from 1, 90 kHz timestamps, marker, padding, SR of 28 bytes, APP
// "VSHR" of 20, SDES with the CNAME, and "pierce the nat" of 14 bytes.
#include <cstring>
#include <fstream>
#include <sstream>

#include "media/manager/streaming/streamer.h"
#include "media/manager/streaming/tests/streaming_fixture.h"

namespace {

using streamtest::PeerSocket;

// Addresses and ports are in host byte order; WriteCapture puts them into network order.
struct CapturedDatagram {
  uint32_t from, to;
  uint16_t from_port, to_port;
  std::vector<uint8_t> bytes;
};

// A capture file of link type 101 (raw IP).
void WriteCapture(const std::string& path, const std::vector<CapturedDatagram>& datagrams) {
  std::ofstream out(path, std::ios::binary);
  // The capture headers are written in the machine's own byte order; a reader learns that order
  // from the magic number that comes first.
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  u32(0xA1B2C3D4);
  u16(2), u16(4);
  u32(0), u32(0), u32(65535), u32(101);
  uint32_t second = 1;
  for (const CapturedDatagram& d : datagrams) {
    // 20 bytes of IPv4 header and 8 of UDP header go before the payload.
    std::vector<uint8_t> ip(28 + d.bytes.size());
    const auto total = static_cast<uint16_t>(ip.size());
    // Version 4 with a header of five words, the total length, a time to live of 64 and protocol
    // 17, UDP.
    ip[0] = 0x45, ip[2] = uint8_t(total >> 8), ip[3] = uint8_t(total), ip[8] = 64, ip[9] = 17;
    for (int i = 0; i < 4; ++i) {
      ip[12 + i] = uint8_t(d.from >> (24 - 8 * i));
      ip[16 + i] = uint8_t(d.to >> (24 - 8 * i));
    }
    // The checksum is summed while its own bytes 10 and 11 are still zero; carries are folded back
    // into 16 bits before the complement is stored.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += ip[i] << 8 | ip[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    ip[10] = uint8_t(~sum >> 8), ip[11] = uint8_t(~sum);
    const auto udp = static_cast<uint16_t>(8 + d.bytes.size());
    ip[20] = uint8_t(d.from_port >> 8), ip[21] = uint8_t(d.from_port);
    ip[22] = uint8_t(d.to_port >> 8), ip[23] = uint8_t(d.to_port);
    // Bytes 26 and 27 stay zero, which in UDP over IPv4 means that no checksum was computed.
    ip[24] = uint8_t(udp >> 8), ip[25] = uint8_t(udp);
    std::memcpy(ip.data() + 28, d.bytes.data(), d.bytes.size());
    // Seconds, microseconds, captured length and original length; the rising second keeps the
    // records in the order they were received.
    u32(second++), u32(0), u32(total), u32(total);
    out.write(reinterpret_cast<const char*>(ip.data()), total);
  }
}

// A final newline adds no empty entry, and empty output gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class TsharkTest : public streamtest::StreamingTest {};

TEST_F(TsharkTest, RtpAndRtcpDecodeAsSent) {
  PeerSocket rtp(local_ + 1, 9040), rtcp(local_ + 1, 9041);
  auto* st = reinterpret_cast<RtpStreamer*>(Add(kRtpStreamerId));
  ASSERT_EQ(sRtpStreamer_AddStream(st, nullptr, 0x202), 0);
  RtpStreamerSessionParameter p{96, 128000, 90000, 9040, 0, 8400, rtp.address(), 0x202, local_};
  ASSERT_EQ(Custom(&st->object, kStreamerOpenSession, reinterpret_cast<uintptr_t>(&p)), 0);
  RtpStreamerStream* s = &st->streams[0];
  std::vector<CapturedDatagram> seen;
  // A failed assertion in here leaves only the lambda; the test goes on with fewer datagrams in
  // the capture.
  auto take = [&](PeerSocket& at, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      uint16_t from = 0;
      std::vector<uint8_t> d = at.Receive(&from);
      ASSERT_FALSE(d.empty());
      seen.push_back({local_, at.address(), from, at.port(), d});
    }
  };
  // The 3000-byte frame goes out as payloads of 1344, 1344 and 316. The 101-byte one keeps its
  // size, as a two-byte header replaces its two zero bytes: 12 + 101 = 113, padded by 3 to 116.
  // Its 66 ms become 66 * 90 = 5940 ticks.
  for (auto [length, ms] : {std::pair{3000u, 0u}, std::pair{101u, 66u}}) {
    std::vector<uint8_t> frame(length, 0x5A);
    frame[0] = frame[1] = 0;
    MFW_MediaBuffer b{};
    b.flags = kMfwBufferBase;
    b.timestamp = ms;
    b.length = length;
    b.data = frame.data();
    ASSERT_EQ(sRtpSendData(s, &b), 0);
  }
  // Three packets of the first frame and one of the second.
  take(rtp, 4);
  // Sent and taken before RTCP starts, so the first datagram on each socket after the media is the
  // greeting.
  ASSERT_EQ(Custom(&st->object, kStreamerPierceNat), 0);
  take(rtp, 1);
  take(rtcp, 1);
  ASSERT_EQ(Custom(&st->object, kStreamerStartRtcp, 1, 30, 5), 0);
  const uint32_t me = s->session->ssrc;
  // A receiver report of eight words (length field 7) with one block that names the streamer's
  // SSRC. The streamer holds back its own RTCP until it has heard the peer, so without this the
  // next take would time out.
  rtcp.SendTo(local_, 8401, {0x81, 201, 0, 7, 0, 0, 0x0B, 0xEE, uint8_t(me >> 24), uint8_t(me >> 16),
                             uint8_t(me >> 8), uint8_t(me), 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0});
  take(rtcp, 1);
  Command(kMfwRun);
  // Stopping ends the RTCP thread before its sessions are torn down.
  Command(kMfwStop);
  const std::string capture = Host("share.pcap").string();
  WriteCapture(capture, seen);
  const std::string decode = "tshark -r " + capture + " -d udp.port==9040,rtp -d udp.port==9041,rtcp ";
  // The greeting to the RTP port starts with 'p', 0x70, whose top two bits read as version 1, so
  // the version filter keeps it out of these lines.
  EXPECT_EQ(Lines(streamtest::Output(decode + "-Y rtp.version==2 -T fields -E separator=: -e rtp.seq "
                                     "-e rtp.timestamp -e rtp.marker -e rtp.padding -e rtp.padding.count "
                                     "-e rtp.p_type 2>/dev/null")),
            (std::vector<std::string>{"1:0:0:0::96", "2:0:0:0::96", "3:0:1:0::96", "4:5940:1:1:3:96"}))
      << "sequence from 1, 66 ms at 90 kHz, the marker on each frame's last packet, padding of 3";
  // RTCP lengths count 32-bit words less one: 28 / 4 - 1 = 6 and 20 / 4 - 1 = 4. A CNAME of 10
  // characters would make the SDES 24 bytes, length 5.
  EXPECT_EQ(Lines(streamtest::Output(decode + "-Y rtcp.version==2 -T fields -E separator=: -e rtcp.pt -e rtcp.length "
                                     "-e rtcp.app.name -e rtcp.sdes.text 2>/dev/null")),
            (std::vector<std::string>{"200,204,202:6,4," + std::to_string((std::strlen(s->session->cname) + 14) / 4 - 1) +
                                      ":VSHR:" + s->session->cname}))
      << "SR of 28 bytes, APP of 20, SDES";
  // The UDP length includes its 8-byte header: 8 + 14 = 22.
  EXPECT_EQ(Lines(streamtest::Output(decode + "-Y 'udp.length == 22' -T fields -e udp.dstport 2>/dev/null")),
            (std::vector<std::string>{"9040", "9041"}))
      << "\"pierce the nat\" of 14 bytes to both ports";
}

}  // namespace
