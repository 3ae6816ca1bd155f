// What the tests with real peers (sipp, tshark) share: running a command for its output, and a
// pcap file of UDP datagrams that tshark reads.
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

// A raw-IPv4 pcap with one UDP datagram (port 5060 to 5060) a message, from `source` to
// `destination`, stamped with each message's time.
inline std::string UdpPcap(const std::vector<PcapDatagram>& datagrams, std::array<std::uint8_t, 4> source,
                           std::array<std::uint8_t, 4> destination) {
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
  for (const PcapDatagram& d : datagrams) {
    std::string f;
    auto be16 = [&f](std::uint16_t v) {
      f += static_cast<char>(v >> 8);
      f += static_cast<char>(v);
    };
    f += '\x45';
    f += '\0';
    be16(static_cast<std::uint16_t>(28 + d.text.size()));
    be16(0);
    be16(0);
    f += '\x40';
    f += '\x11';
    be16(0);
    for (std::uint8_t b : source) f += static_cast<char>(b);
    for (std::uint8_t b : destination) f += static_cast<char>(b);
    be16(5060);
    be16(5060);
    be16(static_cast<std::uint16_t>(8 + d.text.size()));
    be16(0);
    f += d.text;
    le32(static_cast<std::uint32_t>(d.atMs / 1000));
    le32(static_cast<std::uint32_t>(d.atMs % 1000 * 1000));
    le32(static_cast<std::uint32_t>(f.size()));
    le32(static_cast<std::uint32_t>(f.size()));
    out += f;
  }
  return out;
}

}  // namespace sip::testing
