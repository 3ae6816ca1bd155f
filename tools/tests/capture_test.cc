// sipdump over captures: the same packets as classic pcap and as pcapng (converted by editcap)
// give the same output; each packet shows source, destination and time; a cut capture and a
// payload that is not SIP are reported.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/tests/run.h"

namespace {

namespace fs = std::filesystem;

// Request and reply share Via branch, From tag, Call-ID and CSeq, so they read as one transaction.
constexpr char kOptions[] =
    "OPTIONS sip:bob@example.com SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77\r\n"
    "From: <sip:alice@example.com>;tag=1\r\n"
    "To: <sip:bob@example.com>\r\n"
    "Call-ID: c1@example.com\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Max-Forwards: 70\r\n"
    "Content-Length: 0\r\n\r\n";
constexpr char kOk[] =
    "SIP/2.0 200 OK\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77\r\n"
    "From: <sip:alice@example.com>;tag=1\r\n"
    "To: <sip:bob@example.com>;tag=2\r\n"
    "Call-ID: c1@example.com\r\n"
    "CSeq: 1 OPTIONS\r\n"
    "Content-Length: 0\r\n\r\n";

// High byte first, the network order of Ethernet, IP and UDP fields: 0x0800 becomes 08 00.
void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v >> 8);
  out += static_cast<char>(v & 0xff);
}
// Low byte first, as the pcap fields here need: 250 becomes fa 00 00 00.
void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// An Ethernet frame with a UDP datagram over IPv4 (or another IP protocol number).
std::string Ipv4Frame(const uint8_t (&src)[4], const uint8_t (&dst)[4], uint16_t sport, uint16_t dport,
                      std::string_view payload, uint8_t protocol = 17) {
  std::string f(12, '\x02');
  Put16(f, 0x0800);
  // Version 4 with a header of 5 words, 20 bytes without options; the lengths below count on that.
  f += '\x45';
  f += '\0';
  // The IPv4 total length includes its own header: a payload of 9 bytes gives 20 + 8 + 9 = 37.
  Put16(f, static_cast<uint16_t>(20 + 8 + payload.size()));
  f.append(4, '\0');
  f += '\x40';
  f += static_cast<char>(protocol);
  // The header checksum stays zero, and the tests expect the packets to be decoded all the same.
  f.append(2, '\0');
  f.append(reinterpret_cast<const char*>(src), 4);
  f.append(reinterpret_cast<const char*>(dst), 4);
  // A UDP header follows whatever `protocol` says, so the frame with protocol 6 is TCP by its IP
  // header alone.
  Put16(f, sport);
  Put16(f, dport);
  Put16(f, static_cast<uint16_t>(8 + payload.size()));
  f.append(2, '\0');
  f += payload;
  return f;
}

std::string Ipv6Frame(std::string_view payload) {
  std::string f(12, '\x02');
  Put16(f, 0x86dd);
  f += '\x60';
  f.append(3, '\0');
  Put16(f, static_cast<uint16_t>(8 + payload.size()));
  f += '\x11';
  f += '\x40';
  std::string src(16, '\0'), dst(16, '\0');
  src[0] = dst[0] = '\x20';
  src[1] = dst[1] = '\x01';
  src[2] = dst[2] = '\x0d';
  src[3] = dst[3] = '\xb8';
  src[15] = '\x01';
  dst[15] = '\x02';
  f += src + dst;
  Put16(f, 5062);
  Put16(f, 5060);
  Put16(f, static_cast<uint16_t>(8 + payload.size()));
  f.append(2, '\0');
  f += payload;
  return f;
}

// A classic pcap (little-endian, microseconds, Ethernet) of the frames, one a second from
// 2025-12-15 12:00:00.000250 UTC; `snap` bytes of each at most.
std::string Pcap(const std::vector<std::string>& frames, size_t snap = 65535) {
  std::string out;
  PutLe32(out, 0xa1b2c3d4);
  // Version 2.4 as two 16-bit numbers. The length 4 is needed: without it the string would end at
  // the first zero byte.
  out += std::string("\x02\x00\x04\x00", 4);
  PutLe32(out, 0);
  PutLe32(out, 0);
  // The file header keeps 65535 even when `snap` is smaller; just the records are cut.
  PutLe32(out, 65535);
  PutLe32(out, 1);
  uint32_t second = 1765800000;
  for (const auto& frame : frames) {
    PutLe32(out, second++);
    PutLe32(out, 250);
    // Captured length first, then the full length. They differ when `snap` cuts the frame, which
    // is how a reader can tell.
    PutLe32(out, static_cast<uint32_t>(std::min(frame.size(), snap)));
    PutLe32(out, static_cast<uint32_t>(frame.size()));
    out += frame.substr(0, snap);
  }
  return out;
}

class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tools-capture-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    tmp_ = pattern;
  }
  void TearDown() override { fs::remove_all(tmp_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const auto path = (tmp_ / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // sipdump's output with the file's path taken out, so that two files compare.
  static std::string Without(std::string text, const std::string& path) {
    // The search starts again from the front after each replacement, so `path` must not be empty:
    // an empty one is found for ever.
    for (size_t at = text.find(path); at != std::string::npos; at = text.find(path)) text.replace(at, path.size(), "F");
    return text;
  }

  fs::path tmp_;
};

// The tests count on this order: frame 0 is packet 1, the TCP frame is packet 2 and the SIP frame
// over IPv6 comes last.
const std::vector<std::string> kFrames = {
    Ipv4Frame({10, 0, 0, 1}, {10, 0, 0, 2}, 5060, 5060, kOptions),
    Ipv4Frame({10, 0, 0, 9}, {10, 0, 0, 1}, 40000, 5060, "tcp, skipped", 6),
    Ipv4Frame({10, 0, 0, 2}, {10, 0, 0, 1}, 5060, 5060, kOk),
    Ipv6Frame(kOptions),
};

TEST_F(CaptureTest, PcapAndPcapngGiveTheSameOutput) {
  const auto pcap = Write("sip.pcap", Pcap(kFrames));
  const auto pcapng = (tmp_ / "sip.pcapng").string();
  ASSERT_EQ(std::system(("editcap -F pcapng '" + pcap + "' '" + pcapng + "'").c_str()), 0);
  {
    std::ifstream in(pcapng, std::ios::binary);
    // Holds the block type that opens a pcapng file. Without this check an unconverted file would
    // just be compared with itself.
    char magic[4] = {};
    in.read(magic, 4);
    ASSERT_EQ(std::memcmp(magic, "\x0a\x0d\x0d\x0a", 4), 0) << "editcap wrote pcapng";
  }
  const auto classic = tools_test::Run("sipdump", {pcap});
  const auto next = tools_test::Run("sipdump", {pcapng});
  EXPECT_EQ(classic.exit, 0) << classic.err;
  EXPECT_EQ(next.exit, 0) << next.err;
  EXPECT_TRUE(classic.err.empty()) << classic.err;
  EXPECT_EQ(Without(classic.out, pcap), Without(next.out, pcapng));

  const std::string& out = classic.out;
  EXPECT_NE(out.find(pcap + " packet 1, 10.0.0.1:5060 -> 10.0.0.2:5060, 2025-12-15 12:00:00.000250 UTC:\n"
                            "request OPTIONS sip:bob@example.com SIP/2.0\n"),
            std::string::npos)
      << out;
  // The skipped packet still uses up its number and its second, so the reply is packet 3 at
  // 12:00:02.
  EXPECT_EQ(out.find(" packet 2,"), std::string::npos) << "the TCP packet is not decoded\n" << out;
  EXPECT_NE(out.find(pcap + " packet 3, 10.0.0.2:5060 -> 10.0.0.1:5060, 2025-12-15 12:00:02.000250 UTC:\n"
                            "response SIP/2.0 200 OK\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(pcap + " packet 4, [2001:db8::1]:5062 -> [2001:db8::2]:5060, 2025-12-15 12:00:03.000250 UTC:\n"),
            std::string::npos)
      << out;
}

TEST_F(CaptureTest, ACutCaptureIsReported) {
  const std::string whole = Pcap(kFrames);
  // The last frame has 62 bytes of headers plus its payload, so losing 40 cuts into packet 4
  // alone.
  const auto cut = Write("cut.pcap", whole.substr(0, whole.size() - 40));
  const auto result = tools_test::Run("sipdump", {cut});
  EXPECT_EQ(result.exit, 1);
  EXPECT_NE(result.err.find("sipdump: " + cut + ": capture cut after packet 3: "), std::string::npos) << result.err;
  EXPECT_NE(result.out.find(" packet 3, "), std::string::npos) << "the whole packets are decoded\n" << result.out;
  EXPECT_EQ(result.out.find(" packet 4, "), std::string::npos) << result.out;

  // A header alone, cut short.
  const auto header = Write("header.pcap", whole.substr(0, 10));
  // Ten bytes are less than the 24-byte file header, so there is no packet number to report.
  const auto short_header = tools_test::Run("sipdump", {header});
  EXPECT_EQ(short_header.exit, 1);
  EXPECT_NE(short_header.err.find("sipdump: " + header + ": "), std::string::npos) << short_header.err;
}

TEST_F(CaptureTest, APacketCutBySnapshotLengthIsReported) {
  // The TCP packet, cut as well, is no SIP of ours and stays silent.
  const auto pcap = Write("snap.pcap", Pcap({kFrames[0], kFrames[1]}, 40));
  // 40 bytes hold Ethernet (14), IPv4 (20) and 6 of the 8 UDP header bytes. The protocol byte at
  // offset 23 survives, so the TCP packet can still be told apart.
  const auto result = tools_test::Run("sipdump", {pcap});
  EXPECT_EQ(result.exit, 1);
  EXPECT_NE(result.out.find(pcap + " packet 1: only 40 of " + std::to_string(kFrames[0].size()) +
                            " bytes captured, not decoded\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.out.find("request OPTIONS"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find(" packet 2"), std::string::npos) << result.out;
}

TEST_F(CaptureTest, DecodeErrorsCarryTheirText) {
  const auto pcap = Write("bad.pcap", Pcap({Ipv4Frame({10, 0, 0, 1}, {10, 0, 0, 2}, 5060, 5060, "hello\r\n\r\n")}));
  const auto result = tools_test::Run("sipdump", {pcap});
  EXPECT_EQ(result.exit, 1);
  EXPECT_NE(result.out.find(" packet 1, 10.0.0.1:5060 -> 10.0.0.2:5060, "), std::string::npos) << result.out;
  // Matches the start of the code, so 20 and 200 would both pass.
  EXPECT_NE(result.out.find(": error 20"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find(" (UAK_ERROR - "), std::string::npos) << result.out;

  // The same bytes as a plain message file: the error follows the path directly, without packet
  // number, addresses or time.
  const auto message = Write("bad.sip", "hello\r\n\r\n");
  const auto plain = tools_test::Run("sipdump", {message});
  EXPECT_EQ(plain.exit, 1);
  EXPECT_NE(plain.out.find(message + ": error 20"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find(" (UAK_ERROR - "), std::string::npos) << plain.out;
}

}  // namespace
