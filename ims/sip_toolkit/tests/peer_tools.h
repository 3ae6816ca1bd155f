// What the tests with real peers (sipp, tshark) share: running a command for its output, and
// pcap files of UDP datagrams and TCP segments that tshark reads.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/testing/testing.h"

namespace sip::testing {

using platform::testing::RunCommand;

struct PcapDatagram {
  std::string text;
  std::uint64_t atMs = 0;
};

// One TCP segment of a stream (flags PSH and ACK, the stream's sequence numbers counted from 1).
struct PcapSegment {
  std::string text;
  std::uint16_t sourcePort = 0;
  std::uint16_t destinationPort = 0;
};

// A raw-IPv4 pcap of `packets` from `source` to `destination`: each packet's transport header
// made by `header(index, payload length)`, its protocol number `protocol`, stamped `atMs(index)`.
template <typename Header, typename Stamp>
std::string RawIpv4Pcap(const std::vector<std::string>& payloads, std::uint8_t protocol,
                        std::array<std::uint8_t, 4> source, std::array<std::uint8_t, 4> destination, Header header,
                        Stamp atMs) {
  std::string out;
  auto le32 = [&out](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>(v >> (8 * i));
  };
  le32(0xa1b2c3d4);
  out += std::string("\x02\x00\x04\x00", 4);
  le32(0);
  le32(0);
  le32(65535);
  le32(101);  // raw IP
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    const std::string l4 = header(i, payloads[i].size());
    std::string f;
    auto be16 = [&f](std::uint16_t v) {
      f += static_cast<char>(v >> 8);
      f += static_cast<char>(v);
    };
    f += '\x45';
    f += '\0';
    be16(static_cast<std::uint16_t>(20 + l4.size() + payloads[i].size()));
    be16(0);
    be16(0);
    f += '\x40';
    f += static_cast<char>(protocol);
    be16(0);
    for (std::uint8_t b : source) f += static_cast<char>(b);
    for (std::uint8_t b : destination) f += static_cast<char>(b);
    f += l4;
    f += payloads[i];
    const std::uint64_t ms = atMs(i);
    le32(static_cast<std::uint32_t>(ms / 1000));
    le32(static_cast<std::uint32_t>(ms % 1000 * 1000));
    le32(static_cast<std::uint32_t>(f.size()));
    le32(static_cast<std::uint32_t>(f.size()));
    out += f;
  }
  return out;
}

inline void AppendBe(std::string* out, std::uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) *out += static_cast<char>(v >> (8 * i));
}

// A raw-IPv4 pcap with one UDP datagram (port 5060 to 5060) a message, from `source` to
// `destination`, stamped with each message's time.
inline std::string UdpPcap(const std::vector<PcapDatagram>& datagrams, std::array<std::uint8_t, 4> source,
                           std::array<std::uint8_t, 4> destination) {
  std::vector<std::string> payloads;
  for (const PcapDatagram& d : datagrams) payloads.push_back(d.text);
  return RawIpv4Pcap(
      payloads, 17, source, destination,
      [](std::size_t, std::size_t length) {
        std::string h;
        AppendBe(&h, 5060, 2);
        AppendBe(&h, 5060, 2);
        AppendBe(&h, static_cast<std::uint32_t>(8 + length), 2);
        AppendBe(&h, 0, 2);
        return h;
      },
      [&](std::size_t i) { return datagrams[i].atMs; });
}

// A raw-IPv4 pcap of TCP segments from `source` to `destination`, one a millisecond; the segments
// of one port pair are one stream.
inline std::string TcpPcap(const std::vector<PcapSegment>& segments, std::array<std::uint8_t, 4> source,
                           std::array<std::uint8_t, 4> destination) {
  std::vector<std::string> payloads;
  for (const PcapSegment& s : segments) payloads.push_back(s.text);
  std::vector<std::uint32_t> seq(segments.size(), 1);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (segments[j].sourcePort == segments[i].sourcePort && segments[j].destinationPort == segments[i].destinationPort) {
        seq[i] += static_cast<std::uint32_t>(segments[j].text.size());
      }
    }
  }
  return RawIpv4Pcap(
      payloads, 6, source, destination,
      [&](std::size_t i, std::size_t) {
        std::string h;
        AppendBe(&h, segments[i].sourcePort, 2);
        AppendBe(&h, segments[i].destinationPort, 2);
        AppendBe(&h, seq[i], 4);
        AppendBe(&h, 1, 4);
        AppendBe(&h, 0x5018, 2);  // 20-byte header, PSH ACK
        AppendBe(&h, 65535, 2);
        AppendBe(&h, 0, 4);       // checksum, urgent pointer
        return h;
      },
      [](std::size_t i) { return static_cast<std::uint64_t>(i); });
}

}  // namespace sip::testing
