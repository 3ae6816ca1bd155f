// sipdump FILE...: decodes SIP messages and prints what the decoder made of them.
//
// A file holds one message, or is a capture (pcap or pcapng, read through libpcap; Ethernet,
// Linux cooked v1/v2, raw IP, loopback link types) whose UDP payloads over IPv4 or IPv6 are
// decoded one by one, each labelled with its source, destination and capture time (UTC). For each
// message it prints the start line, the headers in received order with their types and parsed
// fields, and the body parts, or the decoder's error code and its text. With
// -e full|compact|received it also prints the message encoded again with full names, compact
// names or in its received form. A capture cut in the middle of a packet is reported, and so is a
// packet cut short by the capture's snapshot length.
//
// Exit status: 0 when every message decoded, 1 when one failed or a capture was cut, 2 for bad
// usage or a file that cannot be read.
#include <arpa/inet.h>
#include <pcap/pcap.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ims/sip/codec.h"
#include "ims/sip/error.h"
#include "ims/sip/message.h"
#include "tools/cli/cli.h"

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
    std::cout << label << ": error " << err;
    if (*sip::errorText(err) != 0) std::cout << " (" << sip::errorText(err) << ')';
    std::cout << '\n';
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
      std::cout << "encode error " << err;
      if (*sip::errorText(err) != 0) std::cout << " (" << sip::errorText(err) << ')';
      std::cout << '\n';
      return false;
    }
    std::cout << "--- encoded\n" << std::string_view(buf.data(), n) << "---\n";
  }
  return true;
}

// The start of a capture file: classic pcap in either byte order and time precision, or pcapng.
bool IsCapture(const std::string& head) {
  if (head.size() < 4) return false;
  std::uint32_t magic;
  std::memcpy(&magic, head.data(), 4);
  for (std::uint32_t m : {0xa1b2c3d4u, 0xa1b23c4du, 0xd4c3b2a1u, 0x4d3cb2a1u, 0x0a0d0d0au}) {
    if (magic == m) return true;
  }
  return false;
}

struct Udp {
  std::string from, to;
  std::string_view payload;
};

std::string Endpoint(int family, const unsigned char* address, unsigned port) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, address, text, sizeof text);
  return family == AF_INET6 ? "[" + std::string(text) + "]:" + std::to_string(port)
                            : std::string(text) + ":" + std::to_string(port);
}

// True for an IPv4 or IPv6 header (as far as it was captured) that says UDP follows.
bool CarriesUdp(const unsigned char* ip, std::size_t n) {
  if (n >= 10 && (ip[0] >> 4) == 4) return ip[9] == 17;
  if (n >= 7 && (ip[0] >> 4) == 6) return ip[6] == 17;
  return false;
}

// The UDP datagram of an IP packet (no IPv6 extension headers), if it is one and is whole.
std::optional<Udp> UdpOf(const unsigned char* ip, std::size_t n) {
  if (n < 1) return std::nullopt;
  std::size_t udp = 0;
  int family = 0;
  const unsigned char *src = nullptr, *dst = nullptr;
  if ((ip[0] >> 4) == 4) {
    if (n < 20 || ip[9] != 17) return std::nullopt;
    udp = static_cast<std::size_t>(ip[0] & 15) * 4;
    family = AF_INET;
    src = ip + 12;
    dst = ip + 16;
  } else if ((ip[0] >> 4) == 6) {
    if (n < 40 || ip[6] != 17) return std::nullopt;
    udp = 40;
    family = AF_INET6;
    src = ip + 8;
    dst = ip + 24;
  } else {
    return std::nullopt;
  }
  if (udp < 20 || udp + 8 > n) return std::nullopt;
  const std::size_t length = static_cast<std::size_t>(ip[udp + 4] << 8 | ip[udp + 5]);
  if (length < 8 || udp + length > n) return std::nullopt;
  return Udp{Endpoint(family, src, static_cast<unsigned>(ip[udp] << 8 | ip[udp + 1])),
             Endpoint(family, dst, static_cast<unsigned>(ip[udp + 2] << 8 | ip[udp + 3])),
             std::string_view(reinterpret_cast<const char*>(ip + udp + 8), length - 8)};
}

// Bytes before the IP header for a link type; nullopt for one this tool does not read.
std::optional<std::size_t> LinkHeader(int link, const unsigned char* f, std::size_t n) {
  switch (link) {
    case DLT_EN10MB:
      if (n >= 18 && f[12] == 0x81 && f[13] == 0x00) return 18;  // one VLAN tag
      return 14;
    case DLT_LINUX_SLL:
      return 16;
    case DLT_LINUX_SLL2:
      return 20;
    case DLT_NULL:
    case DLT_LOOP:
      return 4;
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
      return 0;
    default:
      return std::nullopt;
  }
}

std::string CaptureTime(const timeval& ts) {
  const time_t seconds = ts.tv_sec;
  tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  std::snprintf(text + n, sizeof text - n, ".%06ld UTC", static_cast<long>(ts.tv_usec));
  return text;
}

struct PcapCloser {
  void operator()(pcap_t* p) const { pcap_close(p); }
};

// Decodes every UDP payload of a capture file. False when the capture cannot be read or is cut.
bool DumpCapture(const std::string& name, int encodeMode, bool* allOk) {
  char error[PCAP_ERRBUF_SIZE] = {};
  std::unique_ptr<pcap_t, PcapCloser> capture(
      pcap_open_offline_with_tstamp_precision(name.c_str(), PCAP_TSTAMP_PRECISION_MICRO, error));
  if (!capture) {
    std::cerr << "sipdump: " << name << ": " << error << '\n';
    return false;
  }
  const int link = pcap_datalink(capture.get());
  if (!LinkHeader(link, nullptr, 0)) {
    std::cerr << "sipdump: " << name << ": link type " << pcap_datalink_val_to_name(link)
              << " is not read by this tool\n";
    return false;
  }
  int index = 0;
  for (;;) {
    pcap_pkthdr* header = nullptr;
    const unsigned char* frame = nullptr;
    const int got = pcap_next_ex(capture.get(), &header, &frame);
    if (got == PCAP_ERROR_BREAK) return true;
    if (got != 1) {
      std::cerr << "sipdump: " << name << ": capture cut after packet " << index << ": "
                << pcap_geterr(capture.get()) << '\n';
      return false;
    }
    ++index;
    const std::size_t n = header->caplen;
    const auto ip = LinkHeader(link, frame, n);
    if (!ip || *ip >= n) continue;
    if (header->caplen < header->len && CarriesUdp(frame + *ip, n - *ip)) {
      std::cout << name << " packet " << index << ": only " << header->caplen << " of " << header->len
                << " bytes captured, not decoded\n";
      *allOk = false;
      continue;
    }
    const auto udp = UdpOf(frame + *ip, n - *ip);
    if (!udp) continue;
    const std::string label = name + " packet " + std::to_string(index) + ", " + udp->from + " -> " +
                              udp->to + ", " + CaptureTime(header->ts);
    if (!dumpOne(std::string(udp->payload), label, encodeMode)) *allOk = false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("sipdump", "Decodes SIP messages, or the UDP payloads of pcap and pcapng captures.");
  std::string mode;
  std::vector<std::string> files;
  app.Parser()
      .add_option("-e,--encode", mode, "Also print each message encoded again")
      ->check(CLI::IsMember({"full", "compact", "received"}));
  app.Parser().add_option("files", files, "Message or capture files")->required()->check(CLI::ExistingFile);
  if (auto code = app.Parse(argc, argv)) return *code;
  const int encodeMode = mode.empty() ? -1 : mode == "full" ? 0 : mode == "compact" ? 1 : 2;

  bool ok = true;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    if (!in) {
      std::cerr << "sipdump: cannot read " << f << ": " << std::strerror(errno) << '\n';
      return tools::cli::kExitUsage;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
      std::cerr << "sipdump: cannot read " << f << '\n';
      return tools::cli::kExitUsage;
    }
    if (IsCapture(data)) {
      if (!DumpCapture(f, encodeMode, &ok)) ok = false;
    } else if (!dumpOne(std::move(data), f, encodeMode)) {
      ok = false;
    }
  }
  return ok ? tools::cli::kExitOk : tools::cli::kExitFailed;
}
