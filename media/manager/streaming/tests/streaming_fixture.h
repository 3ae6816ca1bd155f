// A media graph with the streaming registries on a scheduler the test runs by hand, in a fresh
// device, with the network layer's worker and the socket agent; loopback addresses of this
// process's own; plain sockets for the peer's side.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "media/manager/framework/component.h"
#include "media/manager/framework/framework.h"
#include "media/manager/framework/nal.h"
#include "media/manager/mp4/tests/graph_fixture.h"
#include "media/manager/streaming/components.h"
#include "platform/testing/testing.h"

namespace streamtest {

namespace fs = std::filesystem;

// 127.a.b.0/24 of this process, so that parallel tests do not meet.
inline uint32_t Net() {
  const auto pid = static_cast<uint32_t>(::getpid());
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
    timeval t{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
    int size = 4 << 20;
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }
  ~PeerSocket() { ::close(fd_); }
  PeerSocket(const PeerSocket&) = delete;
  PeerSocket& operator=(const PeerSocket&) = delete;

  // One datagram, or empty after the time-out.
  std::vector<uint8_t> Receive(uint16_t* from_port = nullptr) {
    std::vector<uint8_t> b(65536);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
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

class StreamingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(device_.device().FileRoot());
    layer_ = NAL_Create();
    ASSERT_NE(layer_, nullptr);
    ASSERT_EQ(MFW_SchedulerCreate(&s_), 0);
    config_ = MFW_StreamingConfig();
    ASSERT_EQ(MFW_ServiceTableCreate(&table_, config_), 0);
    ASSERT_EQ(MFW_IOAgentManagerCreate(&agents_, s_, config_), 0);
    ASSERT_EQ(MFW_ComponentCreate(&graph_, agents_, s_, table_, config_), 0);
    MFW_ComponentSetCallback(graph_, OnGraph, this);
  }
  void TearDown() override {
    if (graph_) MFW_ComponentDestroy(graph_);
    MFW_SchedulerRunPending(s_);
    MFW_IOAgentManagerDestroy(agents_);
    MFW_SchedulerRunPending(s_);
    EXPECT_EQ(NAL_Destroy(layer_), 0);
    MFW_ServiceTableDestroy(table_);
    MFW_SchedulerDestroy(s_);
  }
  static void OnGraph(void* context, int event, uintptr_t a, uintptr_t) {
    auto* t = static_cast<StreamingTest*>(context);
    t->events_.push_back(event);
    if (event == 15 && a != 0) std::memcpy(t->rate_, reinterpret_cast<const void*>(a), sizeof t->rate_);
  }
  MFW_Object* Add(uint32_t id) {
    MFW_Object* object = nullptr;
    EXPECT_EQ(MFW_ComponentCreateById(&object, id, graph_), 0);
    EXPECT_EQ(MFW_ComponentAddChild(graph_, object), 0);
    return object;
  }
  template <typename Predicate>
  bool Pump(Predicate done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    for (;;) {
      MFW_SchedulerRunPending(s_);
      if (done()) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Command(uint16_t code, uintptr_t run = 1, uintptr_t position = 0) {
    MFW_Record r{};
    r.code = code;
    r.word[1] = run;
    r.word[2] = position;
    ASSERT_EQ(MFW_StateCommandToComponent(graph_, &r), 0);
    ASSERT_TRUE(Pump([&] { return graph_->current == nullptr; }));
  }
  int Custom(MFW_Object* object, uint16_t code, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0) {
    MFW_Record r{};
    r.code = code;
    r.word[1] = a;
    r.word[2] = b;
    r.word[3] = c;
    return MFW_CustomCommandToComponent(object, &r);
  }
  bool Saw(int event) const { return std::find(events_.begin(), events_.end(), event) != events_.end(); }
  fs::path Host(const std::string& name) { return device_.device().FileRoot() / name; }

  platform::testing::TestDevice device_;
  NAL_Context* layer_ = nullptr;
  MFW_Scheduler* s_ = nullptr;
  MFW_Config* config_ = nullptr;
  MFW_ServiceTable* table_ = nullptr;
  MFW_IOAgentManager* agents_ = nullptr;
  MFW_Component* graph_ = nullptr;
  std::vector<int> events_;
  uint32_t rate_[4] = {};
  const uint32_t local_ = Net() | 1;
};

}  // namespace streamtest
