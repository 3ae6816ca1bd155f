// Received RTP through the network layer into the jitter buffer: scapy sends reordered,
// duplicated and late packets in four groups 200 ms apart; the socket worker hands each
// datagram to a provider of pool buffers, a channel post carries it to the main media thread,
// and the jitter buffer (20 ms slots, 300 ms maximum age) gives the chains and counters below.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/manager/framework/jitter.h"
#include "media/manager/framework/nal.h"
#include "media/manager/framework/pool.h"
#include "media/manager/framework/rings.h"
#include "media/manager/framework/scheduler.h"

namespace {

constexpr uint32_t kHeadRoom = 36;
constexpr uint32_t kMaxLength = 2048;

// Buffers for the socket worker: the datagram goes into a pool block's data area. The pool is
// touched on the worker thread only until the block is posted to the main media thread, and on
// the main media thread after; the mutex keeps the two apart.
struct PoolProvider {
  NAL_Provider ops;
  MFW_Pool* pool;
  MFW_ChannelRecord* channel;
  std::mutex* mutex;

  static PoolProvider* Of(NAL_Provider* p) { return reinterpret_cast<PoolProvider*>(p); }
  static MFW_MediaBuffer* Header(uint8_t* data) { return reinterpret_cast<MFW_MediaBuffer*>(data) - 1; }
  static int Get(NAL_Provider* p, uint8_t** out, uint32_t*) {
    std::lock_guard<std::mutex> lock(*Of(p)->mutex);
    void* block = nullptr;
    if (MFW_PoolAlloc(Of(p)->pool, &block, nullptr) != 0) return -1;
    *out = static_cast<MFW_MediaBuffer*>(block)->data;
    return 0;
  }
  static void Refuse(NAL_Provider*, SOCKET, void*) {}
  static void GiveBack(NAL_Provider* p, uint8_t* data) {
    std::lock_guard<std::mutex> lock(*Of(p)->mutex);
    MFW_PoolRelease(Header(data));
  }
  static int Commit(NAL_Provider*, uint8_t* data, uint32_t* length) {
    Header(data)->length = *length;
    return 0;
  }
  static void Close(NAL_Provider*, SOCKET, void*) {}
  static void Received(SOCKET, void* context, uint8_t* data, uint32_t) {
    if (data) MFW_ChannelPost(static_cast<PoolProvider*>(context)->channel, reinterpret_cast<uintptr_t>(Header(data)));
  }
};

struct MainThread {
  MFW_JitterBuffer* jb;
  std::mutex* mutex;
  int inserted = 0;
  uint32_t last_arrival = 0;
};

void OnPacket(void* context, uintptr_t* payload, MFW_Channel*) {
  auto* m = static_cast<MainThread*>(context);
  auto* b = reinterpret_cast<MFW_MediaBuffer*>(payload[0]);
  const uint8_t* rtp = b->data + kHeadRoom;
  uint32_t arrival = 0;
  std::memcpy(&arrival, b->data + 4, 4);
  b->flags = kMfwBufferPacket;
  b->order = static_cast<uint32_t>(rtp[2] << 8 | rtp[3]);
  b->timestamp = arrival;
  m->last_arrival = arrival;
  std::lock_guard<std::mutex> lock(*m->mutex);
  if (MFW_JitterInsert(m->jb, 0, b, arrival) == 0) {
    ++m->inserted;
  } else {
    MFW_PoolRelease(b);
  }
}

uint32_t TestAddress() {
  const uint32_t pid = static_cast<uint32_t>(::getpid());
  return 0x7F000001u | ((20 + pid % 200) << 16) | ((pid / 200 % 250 + 1) << 8);
}

TEST(RtpJitterTest, ScapyPatternComesOutInOrderWithCounters) {
  MFW_Scheduler* s = nullptr;
  ASSERT_EQ(MFW_SchedulerCreate(&s), 0);
  MFW_Pool* pool = nullptr;
  ASSERT_EQ(MFW_PoolCreate(&pool, 32, sizeof(MFW_MediaBuffer) + kMaxLength, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(MFW_PoolFormat(pool), 0);
  MFW_JitterBuffer* jb = nullptr;
  ASSERT_EQ(MFW_JitterCreate(&jb, 1, 20, 300, 100, 5000), 0);
  MFW_JitterSetWrap(jb, 65536);
  std::mutex pool_mutex;
  MainThread main{jb, &pool_mutex};
  MFW_ChannelRecord* channel = nullptr;
  ASSERT_EQ(MFW_ChannelCreate(&channel, OnPacket, &main, s), 0);
  PoolProvider provider{{PoolProvider::Get, PoolProvider::Refuse, PoolProvider::GiveBack, PoolProvider::Commit,
                         PoolProvider::Close},
                        pool, channel, &pool_mutex};

  NAL_Context* layer = NAL_Create();
  ASSERT_NE(layer, nullptr);
  const uint32_t address = TestAddress();
  SOCKET socket = INVALID_SOCKET;
  ASSERT_EQ(NAL_AddUdp(layer, address, 7700, &provider, kMaxLength, kNalSelected, kHeadRoom, &socket,
                       &provider.ops, PoolProvider::Received), 0);
  while (!NAL_IsSelected(layer, socket)) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  in_addr a{htonl(address)};
  const std::string command = std::string("/usr/bin/python3 ") + MFW_TEST_SOURCE_DIR +
                              "/send_rtp_pattern.py " + inet_ntoa(a) + " 7700";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (main.inserted < 12 && std::chrono::steady_clock::now() < until) {
    MFW_SchedulerRunPending(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(main.inserted, 12) << "every datagram reached the jitter buffer";

  std::vector<std::vector<uint32_t>> chains;
  {
    std::lock_guard<std::mutex> lock(pool_mutex);
    MFW_MediaBuffer* first = nullptr;
    while (MFW_JitterPop(jb, 0, &first, main.last_arrival + 1000) == 0) {
      std::vector<uint32_t> chain;
      for (MFW_MediaBuffer* p = first; p;) {
        chain.push_back(p->order);
        MFW_MediaBuffer* next = p->link;
        MFW_PoolRelease(p);
        p = next;
      }
      chains.push_back(chain);
    }
  }
  EXPECT_EQ(chains, (std::vector<std::vector<uint32_t>>{{10, 11, 12, 13, 13}, {14, 15}, {12, 16, 17, 18}, {19}}));
  uint32_t late = 0, too_old = 0;
  MFW_JitterStats(jb, &late, &too_old);
  EXPECT_EQ(late, 5u);
  EXPECT_EQ(too_old, 1u) << "the second 12 came after its neighbourhood aged out";

  EXPECT_EQ(NAL_Destroy(layer), 0);
  MFW_ChannelDestroyLater(channel);
  MFW_SchedulerRunPending(s);
  MFW_JitterDestroy(jb);
  EXPECT_EQ(MFW_PoolFreeCount(pool), 32);
  MFW_PoolDestroy(pool);
  MFW_SchedulerDestroy(s);
}

}  // namespace
