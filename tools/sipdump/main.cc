// sipdump FILE...: decodes SIP messages and prints what the decoder made of them.
//
// A file holds one message, or is a classic pcap capture (Ethernet, Linux cooked or raw IP
// link types) whose IPv4 UDP payloads are decoded one by one. For each message it prints the
// start line, the headers in received order with their types and parsed fields, and the body
// parts, or the decoder's error code. With -e full|compact|received it also prints the message
// encoded again with full names, compact names or in its received form.
//
// Exit status: 0 when every message decoded, 1 when one failed, 2 for bad usage or a file that
// cannot be read.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "sip/codec.h"
#include "sip/message.h"

namespace {

using sip::Ref;

std::string addr(const sip::SipAddrSpec* a) {
  char buf[2048];
  sip::TextWriter w(buf, sizeof buf);
  sip::sip_encodeAddrSpec(w, a);
  return w.overflowed() ? std::string("(too long)") : std::string(w.view());
}

std::string paramList(const sip::List<sip::SipParam>& params) {
  char buf[4096];
  sip::TextWriter w(buf, sizeof buf);
  sip::sip_encodeParamList(w, params, ';', false);
  return w.overflowed() ? std::string("(too long)") : std::string(w.view());
}

void printFields(std::ostream& out, std::uint32_t type, const sip::SipCommonHeader& b) {
  if (!b.text.empty()) out << " text=\"" << b.text << '"';
  if (b.addrSpec) out << " addr=<" << addr(b.addrSpec.get()) << '>';
  if (!b.text2.empty()) out << " text2=\"" << b.text2 << '"';
  switch (sip::familyType(type)) {
    case sip::SipHdrTypeContentLength:
    case sip::SipHdrTypeCseq:
    case sip::SipHdrTypeMaxForwards:
    case sip::SipHdrTypeMinExpires:
    case sip::SipHdrTypeMinSE:
    case sip::SipHdrTypeRSeq:
    case sip::SipHdrTypeSessionExpires:
      out << " number=" << b.number;
      break;
    case sip::SipHdrTypeRAck:
      out << " number=" << b.number << " number2=" << b.number2;
      break;
    case sip::SipHdrTypeExpires:
    case sip::SipHdrTypeRetryAfter:
      if (b.number == sip::kFormDelta) out << " seconds=" << b.extra;
      if (b.number == sip::kFormDate) {
        char buf[64];
        sip::TextWriter w(buf, sizeof buf);
        sip::sip_encodeDate(w, b.date.get());
        out << " date=\"" << w.view() << '"';
      }
      break;
    default:
      break;
  }
  if (!b.params.empty()) out << " params=[" << paramList(b.params) << ']';
}

const char* typeName(std::uint32_t type) {
  const char* n = sip::headerInfo(type).fullName;
  return *n ? n : "extension";
}

void printMessage(std::ostream& out, const sip::SipMessage& msg, const std::string& indent);

void printBodies(std::ostream& out, const sip::List<sip::SipMsgBody>& bodies, const std::string& indent) {
  static constexpr const char* kKinds[] = {"sdp", "isup", "multipart", "sipfrag", "other", "none"};
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    const auto& b = bodies[i];
    if (!b) continue;
    out << indent << "body " << i << ": " << kKinds[b->kind < 6 ? b->kind : 5];
    if (b->mimeHeader && b->mimeHeader->contentType) out << " (" << b->mimeHeader->contentType->text << ')';
    out << '\n';
    switch (b->kind) {
      case sip::SipBodySdp: {
        std::vector<char> buf(65536);
        sip::TextWriter w(buf.data(), buf.size());
        sip::sdp_encodeMessage(w, *b->sdp);
        std::string_view text = w.view();
        while (!text.empty()) {
          std::size_t e = text.find("\r\n");
          out << indent << "  " << text.substr(0, e) << '\n';
          text = e == std::string_view::npos ? std::string_view() : text.substr(e + 2);
        }
        break;
      }
      case sip::SipBodyMultipart:
        printBodies(out, b->multipart->parts, indent + "  ");
        break;
      case sip::SipBodySipFrag:
        printMessage(out, *b->fragment, indent + "  ");
        break;
      default:
        out << indent << "  " << (b->raw ? b->raw->buffer.size() : 0) << " bytes\n";
        break;
    }
  }
}

void printMessage(std::ostream& out, const sip::SipMessage& msg, const std::string& indent) {
  const sip::SipStartLine& sl = *msg.startLine;
  if (msg.kind == sip::SipMessageRequest)
    out << indent << "request " << sl.text << ' ' << addr(sl.addrSpec.get()) << ' ' << sl.text2 << '\n';
  else
    out << indent << "response " << sl.text << ' ' << sl.number << ' ' << sl.text2 << '\n';
  std::array<std::uint32_t, sip::kHeaderTypeCount> next{};
  for (const auto& e : msg.headerOrder) {
    for (std::uint32_t i = 0; i < e->count; ++i) {
      sip::SipHeader h;
      sip::Error err = 0;
      if (!sip::sip_getHeaderAtIndex(&msg, e->type, &h, next[e->type]++, &err)) continue;
      out << indent << "  " << (i == 0 ? "" : "+ ") << typeName(h.type) << " (" << h.type
          << (e->compact ? ", compact" : "") << "):";
      printFields(out, h.type, *h.body);
      out << '\n';
    }
  }
  printBodies(out, msg.bodies, indent + "  ");
}

bool dumpOne(std::string text, const std::string& label, int encodeMode) {
  std::uint32_t options = 0;
  Ref<sip::SipMessage> msg;
  sip::Error err = 0;
  std::string leftover;
  std::size_t len = text.size();
  if (!sip::sip_decodeMessage(text.data(), &msg, &options, len, &leftover, &err)) {
    std::cout << label << ": error " << err << '\n';
    return false;
  }
  std::cout << label << ":\n";
  printMessage(std::cout, *msg, "");
  if (!leftover.empty()) std::cout << "  leftover: " << leftover.size() << " bytes\n";
  if (encodeMode >= 0) {
    static constexpr std::uint32_t kModes[] = {sip::kEncodeFullNames | sip::kEncodeContentLength,
                                               sip::kEncodeCompactNames | sip::kEncodeContentLength, 0};
    std::vector<char> buf(65536);
    std::size_t n = 0;
    if (!sip::sip_encodeMessage(msg.get(), kModes[encodeMode], buf.data(), buf.size(), &n, &err)) {
      std::cout << "encode error " << err << '\n';
      return false;
    }
    std::cout << "--- encoded\n" << std::string_view(buf.data(), n) << "---\n";
  }
  return true;
}

std::uint32_t rd32(const unsigned char* p, bool swap) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}

// Returns false when the file is not a pcap; otherwise decodes every UDP payload.
bool dumpPcap(const std::string& data, const std::string& name, int encodeMode, bool* allOk) {
  if (data.size() < 24) return false;
  auto u = reinterpret_cast<const unsigned char*>(data.data());
  std::uint32_t magic = rd32(u, false);
  bool swap;
  if (magic == 0xa1b2c3d4 || magic == 0xa1b23c4d) swap = false;
  else if (magic == 0xd4c3b2a1 || magic == 0x4d3cb2a1) swap = true;
  else return false;
  std::uint32_t link = rd32(u + 20, swap);
  std::size_t p = 24;
  int index = 0;
  while (p + 16 <= data.size()) {
    std::uint32_t caplen = rd32(u + p + 8, swap);
    p += 16;
    if (caplen > data.size() - p) break;
    const unsigned char* f = u + p;
    std::size_t n = caplen;
    p += caplen;
    ++index;
    std::size_t ip = link == 1 ? 14 : link == 113 ? 16 : link == 101 ? 0 : n;
    if (link == 1 && n >= 14 && f[12] == 0x81 && f[13] == 0x00) ip = 18;
    if (ip + 20 > n || (f[ip] >> 4) != 4 || f[ip + 9] != 17) continue;
    std::size_t ihl = static_cast<std::size_t>(f[ip] & 15) * 4;
    std::size_t udp = ip + ihl;
    if (udp + 8 > n) continue;
    std::size_t ulen = static_cast<std::size_t>(f[udp + 4] << 8 | f[udp + 5]);
    if (ulen < 8 || udp + ulen > n) continue;
    std::string payload(reinterpret_cast<const char*>(f + udp + 8), ulen - 8);
    if (!dumpOne(std::move(payload), name + " packet " + std::to_string(index), encodeMode)) *allOk = false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int encodeMode = -1;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-e" && i + 1 < argc) {
      std::string m = argv[++i];
      encodeMode = m == "full" ? 0 : m == "compact" ? 1 : m == "received" ? 2 : -2;
      if (encodeMode == -2) {
        std::cerr << "sipdump: -e takes full, compact or received\n";
        return 2;
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    std::cerr << "usage: sipdump [-e full|compact|received] FILE...\n";
    return 2;
  }
  bool ok = true;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::cerr << "sipdump: cannot read " << f << '\n';
      return 2;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!dumpPcap(data, f, encodeMode, &ok) && !dumpOne(std::move(data), f, encodeMode)) ok = false;
  }
  return ok ? 0 : 1;
}
