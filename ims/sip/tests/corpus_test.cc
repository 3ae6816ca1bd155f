// Real messages (corpus/README.md tells where they come from) and a real dissector.
//
// Every corpus message decodes; written back in its received form it keeps the start line, the
// header lines with their names in the received form and order, and the body byte for byte,
// and reading that text again writes it identically (the values themselves are written in the
// encoder's own spelling: no blank before "<" or after a comma, addresses in angle brackets);
// written with full and with compact names it decodes again to the same headers.
//
// tshark dissects what the encoder writes on the send path (full names and Content-Length)
// without malformed-packet or expert notes and reads the same Call-ID, tags, branch, CSeq and
// Contact as the decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "ims/sip/tests/helpers.h"

namespace sip {
namespace {

using test::decode;
using test::encode;

// The sipp flows by default; wide/ holds larger crafted messages (wide/README.md).
std::vector<std::filesystem::path> corpus(const char* dir = SIP_CORPUS_DIR) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".sip") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

std::string readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The header lines of a text: their names (compared without regard to case) and the body.
struct Shape {
  std::vector<std::string> names;
  std::string body;
};

Shape shapeOf(const std::string& text) {
  Shape s;
  std::size_t end = text.find("\r\n\r\n");
  std::istringstream head(text.substr(0, end));
  std::string line;
  std::getline(head, line);  // start line
  while (std::getline(head, line)) {
    std::string name = line.substr(0, line.find(':'));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    s.names.push_back(name);
  }
  s.body = end == std::string::npos ? std::string() : text.substr(end + 4);
  return s;
}

std::string fieldOf(const SipMessage& m, std::uint32_t type, const char* param) {
  const auto& slot = m.slots[type];
  if (slot.empty()) return {};
  const SipCommonHeader& b = *slot[0];
  if (!param) return b.text;
  for (const auto& p : b.params)
    if (p->name == param && !p->values.empty()) return p->values[0];
  return {};
}

TEST(Corpus, DecodesAndRoundTrips) {
  auto files = corpus();
  ASSERT_GE(files.size(), 10u);
  const std::size_t sippFlows = files.size();
  auto wide = corpus(SIP_WIDE_CORPUS_DIR);
  ASSERT_GE(wide.size(), 9u);
  files.insert(files.end(), wide.begin(), wide.end());
  for (std::size_t n = 0; n < files.size(); ++n) {
    const auto& f = files[n];
    SCOPED_TRACE(f.filename().string());
    std::string text = readFile(f);
    Error err = 0;
    auto msg = decode(text, &err);
    ASSERT_TRUE(msg) << err;
    std::string received = encode(msg.get(), 0, &err);
    Shape want = shapeOf(text), got = shapeOf(received);
    if (n >= sippFlows) {
      // Extension headers with comma lists (Service-Route, P-Associated-URI) come back one value
      // per line: the same headers in the same order.
      for (Shape* s : {&want, &got}) s->names.erase(std::unique(s->names.begin(), s->names.end()), s->names.end());
    }
    EXPECT_EQ(got.names, want.names);
    EXPECT_EQ(got.body, want.body);
    EXPECT_EQ(received.substr(0, received.find("\r\n")), text.substr(0, text.find("\r\n")));
    auto reread = decode(received, &err);
    ASSERT_TRUE(reread) << received;
    EXPECT_EQ(encode(reread.get(), 0, &err), received);
    for (std::uint32_t form : {kEncodeFullNames | kEncodeContentLength, kEncodeCompactNames | kEncodeContentLength}) {
      auto copy = decode(text, &err);
      std::string written = encode(copy.get(), form, &err);
      auto again = decode(written, &err);
      ASSERT_TRUE(again) << written;
      for (std::uint32_t t = 0; t < SipHdrTypeNone; ++t) EXPECT_EQ(again->slots[t].size(), msg->slots[t].size()) << t;
      EXPECT_EQ(again->bodies.size(), msg->bodies.size());
    }
  }
}

// A message cut anywhere (a datagram cut short, a stream read in pieces) decodes or fails with
// one of the decoder's codes; nothing else.
TEST(Corpus, EveryCutDecodesOrFailsCleanly) {
  for (const auto& f : corpus()) {
    SCOPED_TRACE(f.filename().string());
    std::string text = readFile(f);
    for (std::size_t len = 0; len <= text.size(); ++len) {
      Error err = 0;
      auto msg = decode(text.substr(0, len), &err);
      if (msg) {
        EXPECT_EQ(err, kErrNone);
      } else {
        EXPECT_TRUE(err == kErrParser || err == kErrIncomplete || err == kErrInfoIncomplete) << len << " " << err;
      }
    }
  }
}

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v >> 8));
  s.push_back(static_cast<char>(v));
}

// Classic pcap, Ethernet + IPv4 + UDP 5060 -> 5060, one frame per payload.
std::string pcapOf(const std::vector<std::string>& payloads) {
  std::string out;
  auto le32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  le32(0xa1b2c3d4);
  le32(0x00040002);
  le32(0);
  le32(0);
  le32(65535);
  le32(1);
  std::uint32_t t = 0;
  for (const auto& p : payloads) {
    std::string f(12, '\0');
    f[0] = 2;
    f[6] = 2;
    f[11] = 1;
    put16(f, 0x0800);
    std::string ip;
    ip += '\x45';
    ip += '\0';
    put16(ip, static_cast<std::uint16_t>(20 + 8 + p.size()));
    put16(ip, 1);
    put16(ip, 0);
    ip += '\x40';
    ip += '\x11';
    put16(ip, 0);
    ip += std::string("\x7f\0\0\x01\x7f\0\0\x01", 8);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2)
      sum += static_cast<std::uint32_t>(static_cast<unsigned char>(ip[i]) << 8 | static_cast<unsigned char>(ip[i + 1]));
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    std::uint16_t cks = static_cast<std::uint16_t>(~sum);
    ip[10] = static_cast<char>(cks >> 8);
    ip[11] = static_cast<char>(cks);
    f += ip;
    put16(f, 5060);
    put16(f, 5060);
    put16(f, static_cast<std::uint16_t>(8 + p.size()));
    put16(f, 0);  // no UDP checksum
    f += p;
    le32(++t);
    le32(0);
    le32(static_cast<std::uint32_t>(f.size()));
    le32(static_cast<std::uint32_t>(f.size()));
    out += f;
  }
  return out;
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(Tshark, DissectsWhatTheEncoderWrites) {
  if (run("command -v tshark").empty()) GTEST_SKIP() << "tshark is not installed";
  std::vector<std::string> payloads;
  std::vector<Ref<SipMessage>> msgs;
  for (const auto& f : corpus()) {
    Error err = 0;
    auto msg = decode(readFile(f), &err);
    ASSERT_TRUE(msg);
    payloads.push_back(encode(msg.get(), kEncodeFullNames | kEncodeContentLength, &err, kMaxMessageText));
    msgs.push_back(msg);
  }
  auto dir = std::filesystem::temp_directory_path() / ("sip_tshark_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto pcap = dir / "encoded.pcap";
  std::ofstream(pcap, std::ios::binary) << pcapOf(payloads);
  std::string out = run("tshark -n -r " + pcap.string() +
                        " -T fields -E separator='|' -E occurrence=f -e sip.Call-ID -e sip.from.tag -e sip.to.tag"
                        " -e sip.Via.branch -e sip.CSeq.seq -e sip.CSeq.method -e sip.contact.uri"
                        " -e _ws.malformed -e _ws.expert 2>/dev/null");
  std::filesystem::remove_all(dir);
  std::istringstream lines(out);
  std::string line;
  std::size_t i = 0;
  for (; std::getline(lines, line) && i < msgs.size(); ++i) {
    SCOPED_TRACE(line);
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, '|');) f.push_back(x);
    f.resize(9);
    const SipMessage& m = *msgs[i];
    EXPECT_EQ(f[0], fieldOf(m, SipHdrTypeCallId, nullptr));
    EXPECT_EQ(f[1], fieldOf(m, SipHdrTypeFrom, "tag"));
    EXPECT_EQ(f[2], fieldOf(m, SipHdrTypeTo, "tag"));
    EXPECT_EQ(f[3], fieldOf(m, SipHdrTypeVia, "branch"));
    EXPECT_EQ(f[4], std::to_string(m.slots[SipHdrTypeCseq][0]->number));
    EXPECT_EQ(f[5], fieldOf(m, SipHdrTypeCseq, nullptr));
    if (!m.slots[SipHdrTypeContact].empty()) {
      char buf[512];
      TextWriter w(buf, sizeof buf);
      sip_encodeAddrSpec(w, m.slots[SipHdrTypeContact][0]->addrSpec.get());
      EXPECT_EQ(f[6], w.view());
    }
    EXPECT_EQ(f[7], "");
    EXPECT_EQ(f[8], "");
  }
  EXPECT_EQ(i, msgs.size()) << out;
}

}  // namespace
}  // namespace sip
