// The UDP socket IO agent over the network layer's worker: poll, message and notify modes, the
// peer check, the ring-full pause, sends and the requests.
#include "media/manager/streaming/socket_agent.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/manager/framework/scheduler.h"

namespace {

// A loopback network of this process's own (127.a.b.0/24), so parallel tests do not meet.
uint32_t Net() {
  // The second byte runs from 20 to 219 and the third from 1 to 250. Process 12345 gives 20 + 145
  // = 165 and 61 + 1 = 62, so 127.165.62.0. Two processes share a network when their ids differ by
  // a multiple of 50000.
  const auto pid = static_cast<uint32_t>(::getpid());
  return 0x7F000000u | ((20 + pid % 200) << 16) | ((pid / 200 % 250 + 1) << 8);
}

// The worker runs on its own thread, so the tests wait for its effects, up to ten seconds. The
// predicate is not called again once it has been true, which matters to callers that take a slot
// with Poll inside it.
template <typename Predicate>
bool WaitFor(Predicate ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Port 0 lets the system choose. The caller owns the socket and closes it.
int Bound(uint32_t address, uint16_t port = 0) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

// The sender's address is the one the socket was bound to, which is how a test plays the peer or a
// stranger. A failed ASSERT here leaves this helper, not the test that called it.
void SendFrom(int s, uint32_t address, uint16_t port, const std::string& text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(address);
  a.sin_port = htons(port);
  ASSERT_EQ(::sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a),
            static_cast<ssize_t>(text.size()));
}

// The mutex is needed because a notification reaches OnCall from the worker's thread while the
// test is reading the count.
struct Calls {
  std::mutex mutex;
  std::vector<std::vector<uintptr_t>> payloads;
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return payloads.size();
  }
};

// Copies the four payload words, so the test can look at them after the callback has returned.
void OnCall(void* context, uintptr_t* payload, MFW_Channel*) {
  auto* calls = static_cast<Calls*>(context);
  std::lock_guard<std::mutex> lock(calls->mutex);
  calls->payloads.emplace_back(payload, payload + 4);
}

class SocketAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    layer_ = NAL_Create();
    ASSERT_NE(layer_, nullptr);
    ASSERT_EQ(MFW_SchedulerCreate(&scheduler_), 0);
    ASSERT_EQ(gSocket_IOAgent_Create(&agent_, scheduler_), 0);
    // Neither socket asks for a port of its own, so what the session can tell them apart by is the
    // address.
    peer_ = Bound(local_ + 1);
    stranger_ = Bound(local_ + 2);
  }
  void TearDown() override {
    ::close(peer_);
    ::close(stranger_);
    EXPECT_EQ(sSocket_IOAgent_Destroy(agent_), 0);
    // Work still queued runs after the agent has gone but before the layer and the scheduler are
    // destroyed.
    MFW_SchedulerRunPending(scheduler_);
    EXPECT_EQ(NAL_Destroy(layer_), 0);  // ends the worker after every removal
    MFW_SchedulerDestroy(scheduler_);
  }

  // Opens a handle, registers a session with 36 bytes of head room and local_ + 1 as its peer,
  // then waits until the worker watches the socket. A session that just sends is not waited for.
  // That test is an equality, so receive combined with send-only does wait.
  SocketIOSession* Open(uint16_t port, uint32_t ring_size, uint8_t flags, Calls* calls) {
    MFW_IOHandle* handle = nullptr;
    MFW_IOBinding binding{OnCall, calls};
    EXPECT_EQ(MFW_IOOpen(agent_, &handle, &binding), 0);
    SocketIOSession* s = SocketSession(handle);
    SocketSetParameter p{ring_size, 0, 36, flags, port, local_, local_ + 1};
    EXPECT_EQ(sSocket_IOAgent_Set(s, OnCall, calls, &p), 0);
    EXPECT_TRUE(WaitFor([&] { return flags == kSocketSendOnly || NAL_IsSelected(layer_, s->socket); }));
    return s;
  }

  // The network's last byte is 0, so the agent is host 1, the peer host 2 and the stranger host 3.
  const uint32_t local_ = Net() | 1;
  NAL_Context* layer_ = nullptr;
  MFW_Scheduler* scheduler_ = nullptr;
  MFW_IOAgent* agent_ = nullptr;
  int peer_ = -1, stranger_ = -1;
};

TEST_F(SocketAgentTest, PollModeKeepsThePeersDatagramsInOrderAndDropsOthers) {
  Calls calls;
  SocketIOSession* s = Open(7100, 12288, kSocketReceive | kSocketSendOnly, &calls);
  // A zero turns the posted messages off, so datagrams stay in the ring until Poll takes them.
  ASSERT_EQ(MFW_IORequest(&s->handle, kSocketMessages, 0, 0), 0);
  SendFrom(stranger_, local_, 7100, "forged");
  for (const char* text : {"one", "two", "three"}) SendFrom(peer_, local_, 7100, text);
  // Both counters are awaited: the forged datagram must have been seen and refused before the
  // ring's contents are checked.
  ASSERT_TRUE(WaitFor([&] { return s->received.load() == 3 && s->foreign.load() == 1; }));
  for (const std::string text : {"one", "two", "three"}) {
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    uint16_t head_room = 0;
    ASSERT_EQ(sSocket_Session_Poll(s, &buffer, &length, &head_room), 0);
    EXPECT_EQ(head_room, 36);
    // The length includes the head room, so "one" gives 39 and "three" gives 41.
    EXPECT_EQ(length, 36 + text.size());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 36, text.size()), text);
    // The sender's address lies in the head room in host byte order, directly comparable with
    // local_ + 1.
    uint32_t from = 0;
    std::memcpy(&from, buffer + kNalSourceAddress, 4);
    EXPECT_EQ(from, local_ + 1);
    EXPECT_EQ(sSocket_Session_Free(s, buffer), 0);
    EXPECT_EQ(sSocket_Session_Free(s, buffer), -1) << "freed twice";
  }
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  // An empty ring gives -1 without waiting. The head room argument may be null.
  EXPECT_EQ(sSocket_Session_Poll(s, &buffer, &length, nullptr), -1);
  EXPECT_EQ(calls.Count(), 0u) << "poll mode raises nothing";
  EXPECT_EQ(MFW_IOClose(&s->handle), 0);
}

TEST_F(SocketAgentTest, MessageAndNotifyModesReachTheCallback) {
  Calls calls;
  SocketIOSession* s = Open(7102, 12288, kSocketReceive, &calls);
  SendFrom(peer_, local_, 7102, "posted");
  ASSERT_TRUE(WaitFor([&] { return s->received.load() == 1; }));
  EXPECT_EQ(calls.Count(), 0u) << "the message waits for the main media thread";
  // In this mode the callback runs here, on the thread that drains the scheduler, and not on the
  // worker.
  MFW_SchedulerRunPending(scheduler_);
  ASSERT_EQ(calls.Count(), 1u);
  const std::vector<uintptr_t> m = calls.payloads[0];
  EXPECT_EQ(m[0], kSocketDatagram);
  // The words are the message code, the slot, the length with head room (36 + 6 = 42) and the head
  // room.
  EXPECT_EQ(m[2], 36u + 6);
  EXPECT_EQ(m[3], 36u);
  auto* slot = reinterpret_cast<uint8_t*>(m[1]);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(slot) + 36, 6), "posted");
  EXPECT_EQ(sSocket_Session_Free(s, slot), -1) << "a posted slot is not taken: it stays in the ring";
  ASSERT_EQ(MFW_IORequest(&s->handle, kSocketNotify, 1, 0), 0);
  SendFrom(peer_, local_, 7102, "told");
  // No scheduler run is needed this time, because a notification is raised directly.
  ASSERT_TRUE(WaitFor([&] { return calls.Count() == 2; }));
  // A notification carries no slot or length. It says that data is there, and the datagram itself
  // has to be fetched from the ring.
  EXPECT_EQ(calls.payloads[1], (std::vector<uintptr_t>{kSocketNotification, 1, 0, 0}));
  // A peer set later (the network source learns it from the SDP).
  ASSERT_EQ(MFW_IORequest(&s->handle, kSocketPeer, local_ + 2, 0), 0);
  SendFrom(peer_, local_, 7102, "old peer");
  SendFrom(stranger_, local_, 7102, "new peer");
  // The old peer is now the foreign one. The count reaches 3 through the new peer's datagram
  // alone.
  ASSERT_TRUE(WaitFor([&] { return calls.Count() == 3 && s->foreign.load() == 1; }));
  EXPECT_EQ(MFW_IOClose(&s->handle), 0);
}

TEST_F(SocketAgentTest, AFullRingPausesReadingUntilASlotIsFreed) {
  Calls calls;
  SocketIOSession* s = Open(7104, 0, kSocketReceive, &calls);  // three slots
  ASSERT_EQ(MFW_IORequest(&s->handle, kSocketMessages, 0, 0), 0);
  // Two more than the ring holds. The excess stays in the socket's own receive buffer while
  // reading is paused.
  for (int i = 0; i < 5; ++i) SendFrom(peer_, local_, 7104, "datagram " + std::to_string(i));
  ASSERT_TRUE(WaitFor([&] { return (s->flags.load() & kSocketFlagPaused) != 0; }));
  EXPECT_EQ(s->received.load(), 3u);
  EXPECT_EQ(s->ring->FillPercent(), 100);
  // The paused flag is set before the worker has dropped the socket from its set, so this needs a
  // wait of its own.
  EXPECT_TRUE(WaitFor([&] { return !NAL_IsSelected(layer_, s->socket); }));
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(sSocket_Session_Poll(s, &buffer, &length, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 36, length - 36), "datagram 0");
  // Poll takes the oldest datagram, but its slot counts as room once it is freed. One free lets
  // one more datagram in, which brings received to 4.
  ASSERT_EQ(sSocket_Session_Free(s, buffer), 0);
  ASSERT_TRUE(WaitFor([&] { return s->received.load() == 4; })) << "reading resumed";
  for (int i = 1; i < 5; ++i) {
    // The later datagrams arrive as slots come free, so each poll may have to wait for the worker.
    ASSERT_TRUE(WaitFor([&] { return sSocket_Session_Poll(s, &buffer, &length, nullptr) == 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 36, length - 36),
              "datagram " + std::to_string(i));
    ASSERT_EQ(sSocket_Session_Free(s, buffer), 0);
  }
  EXPECT_EQ(s->received.load(), 5u) << "nothing was lost while paused";
  EXPECT_EQ(MFW_IOClose(&s->handle), 0);
}

// The worker's reserve failed on a full ring, then the application freed a slot before the
// worker's refusal came: the freed slot found the session not paused, so the refusal itself must
// bring the socket back, or the session would stay paused with room in its ring.
TEST_F(SocketAgentTest, ARefusalThatFindsAFreedSlotKeepsTheSocketReading) {
  Calls calls;
  SocketIOSession* s = Open(7108, 0, kSocketReceive, &calls);  // three slots, all free
  ASSERT_EQ(MFW_IORequest(&s->handle, kSocketMessages, 0, 0), 0);
  // The worker drops a refused socket from its read set before it takes any select posted to it.
  ASSERT_EQ(NAL_Unselect(layer_, s->socket), 0);
  // The refusal is called from the test in the worker's place. All three slots are free at this
  // moment, so it must select the socket again and not leave the session paused.
  s->provider.ops.refuse(&s->provider.ops, s->socket, s);
  EXPECT_EQ(s->flags.load() & kSocketFlagPaused, 0);
  SendFrom(peer_, local_, 7108, "after the refusal");
  ASSERT_TRUE(WaitFor([&] { return s->received.load() == 1; })) << "the socket came back";
  uint8_t* buffer = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(sSocket_Session_Poll(s, &buffer, &length, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 36, length - 36), "after the refusal");
  ASSERT_EQ(sSocket_Session_Free(s, buffer), 0);
  EXPECT_EQ(MFW_IOClose(&s->handle), 0);
}

// The slot is the main media thread's from the commit on: it may drain the datagram and clear
// the slot's head room (the sender's address among it) before the worker's notification goes out.
// The notification must still come and the datagram still count as the peer's.
TEST_F(SocketAgentTest, ADatagramDrainedBeforeItsNotificationStillNotifies) {
  Calls calls;
  SocketIOSession* s = Open(7110, 12288, kSocketReceive, &calls);
  ASSERT_EQ(MFW_IORequest(&s->handle, kSocketNotify, 1, 0), 0);
  {
    // The worker's notification waits for the session lock, after the commit.
    std::lock_guard<std::mutex> hold(s->session_lock);
    SendFrom(peer_, local_, 7110, "drained early");
    uint8_t* buffer = nullptr;
    uint32_t length = 0;
    // The test thread already holds session_lock, so Poll and Free must manage without it, or this
    // block would never finish.
    ASSERT_TRUE(WaitFor([&] { return sSocket_Session_Poll(s, &buffer, &length, nullptr) == 0; }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 36, length - 36), "drained early");
    // Wipes the sender's address. A peer check made from the slot after this point would count the
    // datagram as foreign.
    std::memset(buffer, 0, 36);
    ASSERT_EQ(sSocket_Session_Free(s, buffer), 0);
  }
  // The lock has been let go, so the waiting worker can now send its notification, although the
  // slot is already free again.
  ASSERT_TRUE(WaitFor([&] { return calls.Count() == 1; }));
  EXPECT_EQ(calls.payloads[0], (std::vector<uintptr_t>{kSocketNotification, 1, 0, 0}));
  EXPECT_EQ(s->received.load(), 1u);
  EXPECT_EQ(s->foreign.load(), 0u);
  EXPECT_EQ(MFW_IOClose(&s->handle), 0);
}

TEST_F(SocketAgentTest, SendsAndRequests) {
  Calls calls;
  SocketIOSession* s = Open(7106, 0, kSocketSendOnly, &calls);
  // Takes the peer's address with a fixed port, since the send request has to name the port it
  // goes to.
  const int receiver = Bound(local_ + 1, 7200);
  uint8_t bytes[64] = {};
  std::memcpy(bytes + 36, "exactly", 7);
  // The length covers the head room as well: 43 bytes with an offset of 36 puts 7 on the wire.
  SocketSendRequest send{7200, local_ + 1, bytes, 36 + 7, 36};
  ASSERT_EQ(MFW_IORequest(&s->handle, kSocketSend, 0, reinterpret_cast<uintptr_t>(&send)), 0);
  char got[64];
  sockaddr_in from{};
  socklen_t size = sizeof from;
  ASSERT_EQ(::recvfrom(receiver, got, sizeof got, 0, reinterpret_cast<sockaddr*>(&from), &size), 7);
  EXPECT_EQ(std::string(got, 7), "exactly");
  // The datagram leaves from the session's own bound port, so a peer can reply to it.
  EXPECT_EQ(ntohs(from.sin_port), 7106);
  ::close(receiver);
  uint32_t max = 0;
  // This request writes its value and still returns -1, so the result alone does not show whether
  // there is an answer.
  EXPECT_EQ(MFW_IORequest(&s->handle, kSocketMaxDatagram, 0, reinterpret_cast<uintptr_t>(&max)), -1);
  EXPECT_EQ(max, 2048u);
  EXPECT_EQ(MFW_IORequest(&s->handle, 600, 0, 0), -1);
  // These four codes are accepted with zero arguments, unlike the unknown code 600.
  for (uint32_t code : {513u, 514u, 518u, 519u}) EXPECT_EQ(MFW_IORequest(&s->handle, code, 0, 0), 0);
  uint32_t address = 0;
  SocketResolveRequest resolve{"127.0.0.1", &address};
  EXPECT_EQ(MFW_IORequest(&s->handle, kSocketResolve, 0, reinterpret_cast<uintptr_t>(&resolve)), 0);
  EXPECT_EQ(address, 0x7F000001u);
  int value = 65536;
  // The third word points to the value and the fourth is its size. With the first word changed to
  // 1 and the rest the same, the request is refused.
  uintptr_t rcvbuf[4] = {0, 0, reinterpret_cast<uintptr_t>(&value), sizeof value};
  EXPECT_EQ(MFW_IORequest(&s->handle, kSocketReceiveBuffer, 0, reinterpret_cast<uintptr_t>(rcvbuf)), 0);
  rcvbuf[0] = 1;
  EXPECT_EQ(MFW_IORequest(&s->handle, kSocketReceiveBuffer, 0, reinterpret_cast<uintptr_t>(rcvbuf)), -1);
  // A session can be registered once. A second Set must fail even though it names the same port
  // and address.
  SocketSetParameter again{0, 0, 36, kSocketReceive, 7106, local_, 0};
  EXPECT_EQ(sSocket_IOAgent_Set(s, OnCall, &calls, &again), -1) << "already registered";
  EXPECT_EQ(MFW_IOClose(&s->handle), 0);
}

}  // namespace
