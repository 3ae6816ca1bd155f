// A media graph (graph_harness.h) with the streaming registries, the network layer's worker and
// the socket agent; loopback addresses of this process's own; plain sockets for the peer's side.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "media/manager/framework/nal.h"
#include "media/manager/framework/tests/graph_harness.h"
#include "media/manager/mp4/tests/graph_fixture.h"
#include "media/manager/streaming/components.h"

namespace streamtest {

namespace fs = std::filesystem;

// 127.a.b.0/24 of this process, so that parallel tests do not meet.
inline uint32_t Net() {
  const auto pid = static_cast<uint32_t>(::getpid());
  // The second octet falls in 20 to 219 and the third in 1 to 250: pid 1234 gives 20 + 34 = 54 and
  // 6 + 1 = 7, so 127.54.7.0. Process ids that differ by a multiple of 50000 share a network.
  return 0x7F000000u | ((20 + pid % 200) << 16) | ((pid / 200 % 250 + 1) << 8);
}

inline std::string Dotted(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
         std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

using mp4test::Output;

// A UDP socket of the peer, bound to address:port, with a receive time-out.
class PeerSocket {
 public:
  PeerSocket(uint32_t address, uint16_t port) : address_(address), port_(port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Ten seconds: a datagram that never comes ends as an empty result in Receive instead of a
    // hung test.
    timeval t{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~PeerSocket() { ::close(fd_); }
  // The destructor closes the descriptor, so a copy would close it twice.
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  // One datagram, or empty after the time-out.
  std::vector<uint8_t> Receive(uint16_t* from_port = nullptr) {
    // Larger than a UDP datagram can be, so nothing is cut off.
    std::vector<uint8_t> b(65536);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    // An error, the time-out and a datagram of no bytes all end as an empty vector; after a
    // time-out the port reported is 0.
    b.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (from_port) *from_port = ntohs(from.sin_port);
    return b;
  }
  void SendTo(uint32_t address, uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    ASSERT_EQ(::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
              static_cast<ssize_t>(bytes.size()));
  }
  uint32_t address() const { return address_; }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint32_t address_;
  uint16_t port_;
};

class StreamingTest : public mfwtest::GraphHarness {
 protected:
  void SetUp() override {
    layer_ = NAL_Create();
    ASSERT_NE(layer_, nullptr);
    config_ = MFW_StreamingConfig();
    Build(config_, true);
    MFW_ComponentSetCallback(graph_, OnGraph, this);
  }
  void TearDown() override {
    TearDownGraph([this] { EXPECT_EQ(NAL_Destroy(layer_), 0); });
  }
  // Runs as the graph's callback with the fixture as context; the lock covers the event lists and
  // the rate words against a test that polls Saw.
  static void OnGraph(void* context, int event, uintptr_t a, uintptr_t) {
    auto* t = static_cast<StreamingTest*>(context);
    std::lock_guard<std::mutex> lock(t->events_lock_);
    t->events_.push_back(event);
    t->event_words_.push_back(a);
    // For the rate report the argument is a pointer to four words, copied here so that tests need
    // not touch the pointer after the callback returns.
    if (event == 15 && a != 0) std::memcpy(t->rate_, reinterpret_cast<const void*>(a), sizeof t->rate_);
  }
  // Events are not removed, so once true this stays true for the rest of the test, which suits a
  // polled condition.
  bool Saw(int event) {
    std::lock_guard<std::mutex> lock(events_lock_);
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

  NAL_Context* layer_ = nullptr;
  MFW_Config* config_ = nullptr;
  std::mutex events_lock_;
  std::vector<int> events_;
  std::vector<uintptr_t> event_words_;
  uint32_t rate_[4] = {};
  // Host 1 of the process's network; the tests bind their peers to local_ + 1, host 2.
  const uint32_t local_ = Net() | 1;
};

}  // namespace streamtest
