// The network source on the manual clock: the jitter estimate and the playout delay going up
// after a jitter burst and down again, the clock slew, the output port's chains and their
// release, the buffering states, the RTCP thread's keep-alive, receiver reports and silence
// events, "pierce the nat", and the refused commands.
#include "media/manager/streaming/network_source.h"

#include <algorithm>
#include <atomic>

#include "media/manager/streaming/tests/streaming_fixture.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace streamtest {
namespace {

// An RTP datagram of payload type 96: one whole H.263 picture (RFC 4629 header with P).
std::vector<uint8_t> Picture(uint16_t sequence, uint32_t timestamp, uint32_t ssrc = 0x1234,
                             size_t body = 40) {
  std::vector<uint8_t> d = {0x80, 0x80 | 96, uint8_t(sequence >> 8), uint8_t(sequence),
                            uint8_t(timestamp >> 24), uint8_t(timestamp >> 16), uint8_t(timestamp >> 8),
                            uint8_t(timestamp), uint8_t(ssrc >> 24), uint8_t(ssrc >> 16),
                            uint8_t(ssrc >> 8), uint8_t(ssrc), 0x04, 0x00, 0x80, 0x02};
  for (size_t i = 0; i < body; ++i) d.push_back(uint8_t(i + sequence));
  return d;
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

class NetworkSourceTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    ns_ = reinterpret_cast<NetworkSource*>(Add(kNetworkSourceId));
    ASSERT_NE(ns_, nullptr);
    description_.codec = kMfwCodecH263;
    description_.transport = 2;
    description_.kind = 2;
    description_.clock_rate = 90000;
    description_.payload_type = 96;
    description_.format.codec = kMfwCodecH263;
    description_.format.frame_rate = 15;
    description_.format.width = 176;
    description_.format.height = 144;
  }
  // Stream 0 over a ring of the test's own (command 68).
  void OpenOnRing(SocketRxRing* ring) {
    ASSERT_EQ(Custom(&ns_->object, kNsCreateStream, 0, reinterpret_cast<uintptr_t>(&description_)), 0);
    ASSERT_EQ(Custom(&ns_->object, kNsSetRings, 0, reinterpret_cast<uintptr_t>(ring), 0), 0);
  }
  // What the socket layer does: the datagram behind 36 bytes of room, the arrival in word 1.
  static void Arrive(SocketRxRing* ring, const std::vector<uint8_t>& datagram, uint32_t arrival) {
    uint8_t* slot = ring->Reserve();
    ASSERT_NE(slot, nullptr);
    std::memset(slot, 0, kRtpRecordRoom);
    std::memcpy(slot + kRtpArrivalWord, &arrival, sizeof arrival);
    std::memcpy(slot + kRtpRecordRoom, datagram.data(), datagram.size());
    ring->Commit(slot, static_cast<uint32_t>(kRtpRecordRoom + datagram.size()));
  }
  void Tick() {
    ASSERT_EQ(Custom(&ns_->object, kNsTick), 0);
    MFW_SchedulerRunPending(s_);
  }
  int32_t ClockTime() {
    int32_t t = 0;
    MFW_ComponentClockGetTime(graph_, &t);
    return t;
  }

  platform::ManualClock clock_;  // installed before the fixture's set-up
  NetworkSource* ns_ = nullptr;
  NsStreamDescription description_{};
};

TEST_F(NetworkSourceTest, JitterEstimateSetsTheDelayUpAndDownAgain) {
  SocketRxRing ring(256, 2048);
  OpenOnRing(&ring);
  NsStreamSlot& s = ns_->slots[0];
  MFW_ComponentClockSetTime(graph_, -30);
  const uint32_t start = GetTickCount();
  Arrive(&ring, Picture(1000, 0), start);
  Tick();
  // The first packet: jitter 10, delay 100 -> target 130, and the clock, 30 ms behind the
  // packet, slews by -20 over 26 ms.
  EXPECT_EQ(s.jitter, 10u);
  EXPECT_EQ(s.playout, 130u);
  EXPECT_EQ(ns_->jitter->playout_delay, 130u);
  EXPECT_EQ(graph_->clock->adjustment.load(), -20);
  EXPECT_EQ(graph_->clock->adjustment_duration.load(), 26u);
  // A burst: pictures 40 ms apart arrive alternately on time and 300 ms late.
  uint16_t sequence = 1001;
  uint32_t at = 0;
  for (int i = 1; i <= 20; ++i, ++sequence) {
    at = static_cast<uint32_t>(40 * i + (i % 2 ? 300 : 0));
    Arrive(&ring, Picture(sequence, static_cast<uint32_t>(i) * 3600), start + at);
    Tick();
  }
  const uint32_t peak = s.playout;
  EXPECT_GT(s.jitter, 150u);
  EXPECT_EQ(peak, 3 * s.jitter + 100) << "every increase is taken at once";
  EXPECT_EQ(ns_->jitter->playout_delay, peak);
  const int32_t clock_before = ClockTime();
  // Then steady pictures: the jitter decays to 15 (integer steps stop there), the delay follows
  // down to 145 in steps of at least 11 ms, and the media clock goes back by every step taken.
  for (int i = 21; i <= 120; ++i, ++sequence) {
    Arrive(&ring, Picture(sequence, static_cast<uint32_t>(i) * 3600), start + 40 * i);
    ASSERT_EQ(ring.FillPercent() < 100, true);
    Tick();
  }
  EXPECT_EQ(s.jitter, 15u);
  EXPECT_LE(s.playout, 145u + 10);
  EXPECT_GE(s.playout, 145u);
  EXPECT_EQ(ns_->jitter->playout_delay, s.playout);
  EXPECT_EQ(ClockTime(), clock_before - static_cast<int32_t>(peak - s.playout));
  uint32_t jitter = 0, media = 0;
  ASSERT_EQ(Custom(&ns_->object, kNsJitter, reinterpret_cast<uintptr_t>(&jitter), reinterpret_cast<uintptr_t>(&media)), 0);
  EXPECT_EQ(jitter, 15u);
  EXPECT_EQ(media, 120u * 40) << "the last picture's media time";
  uint32_t rate = 0, bytes = 0, packets = 0;
  ASSERT_EQ(Custom(&ns_->object, kNsReceiveRate, reinterpret_cast<uintptr_t>(&rate),
                   reinterpret_cast<uintptr_t>(&bytes), reinterpret_cast<uintptr_t>(&packets)), 0);
  EXPECT_EQ(packets, 121u);
  EXPECT_EQ(bytes, 121u * (kRtpRecordRoom + 56));
}

TEST_F(NetworkSourceTest, JitterStepsAndBufferingStatesFollowTheirTables) {
  struct Step {
    uint32_t media, arrival, jitter_after;
  };
  NsStreamSlot s;
  sNsRtp_UpdateJitter(&s, 0, 5000);
  EXPECT_EQ(s.jitter, 10u);
  EXPECT_EQ(s.playout, 100u);
  for (const Step& step : {Step{40, 5040, 10},         // on time: (0 - 10) / 16 rounds to 0
                           Step{80, 5180, 15},         // 100 late: 10 + 90 / 16
                           Step{120, 5180, 16},        // 40 early
                           Step{160, 9000, 21},        // beyond 1000: counted as 100
                           Step{200, 9040, 20}}) {
    sNsRtp_UpdateJitter(&s, step.media, step.arrival);
    EXPECT_EQ(s.jitter, step.jitter_after) << step.media;
  }
  struct Row {
    uint16_t from;
    uint32_t average, maximum;
    uint16_t to;
  };
  for (const Row& r : {Row{0, 14, 99, 0}, Row{0, 15, 15, 1}, Row{1, 0, 0, 0}, Row{1, 10, 20, 1},
                       Row{1, 45, 45, 2}, Row{1, 20, 55, 2}, Row{2, 50, 90, 3}, Row{2, 15, 80, 1},
                       Row{2, 16, 80, 2}, Row{3, 50, 100, 4}, Row{3, 20, 45, 2}, Row{3, 50, 46, 3},
                       Row{4, 80, 90, 3}, Row{4, 80, 91, 4}}) {
    EXPECT_EQ(sNetworkSource_BufferingState(r.from, r.average, r.maximum), r.to)
        << r.from << " " << r.average << " " << r.maximum;
  }
}

TEST_F(NetworkSourceTest, OutputPortHandsOutSlotChainsAfterThePlayoutDelay) {
  SocketRxRing ring(10, 2048);
  OpenOnRing(&ring);
  Command(kMfwRun);  // packets go back to the ring one by one only while not stopped
  MFW_Port* port = nullptr;
  ASSERT_EQ(MFW_ObjectGetPort(&ns_->object, 0, &port), 0);
  MFW_StreamInfo info{};
  ASSERT_EQ(port->ops.get_stream_info(port, &info, kMfwCodecH263), 0);
  EXPECT_EQ(info.width, 176);
  EXPECT_EQ(info.frame_rate, 15);
  MFW_Port* none = nullptr;
  EXPECT_EQ(MFW_ObjectGetPort(&ns_->object, 1, &none), -1);
  // Buffering: two datagrams of ten slots (20 %) leave the empty state, six (60 %) are normal.
  const uint32_t start = GetTickCount();
  Arrive(&ring, Picture(7, 0), start);
  Arrive(&ring, Picture(8, 0), start + 5);  // the same picture's second packet, same slot
  Tick();
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), kNsEventBuffering);
  EXPECT_EQ(event_words_.back(), 0x1u);
  for (uint16_t q = 9; q < 13; ++q) Arrive(&ring, Picture(q, (q - 8) * 9000u), start + 100u * (q - 8) + 5);
  Tick();
  EXPECT_EQ(event_words_.back(), 0x10002u);
  uint32_t average = 0, maximum = 0, state = 0;
  ASSERT_EQ(Custom(&ns_->object, kNsFillLevels, reinterpret_cast<uintptr_t>(&average),
                   reinterpret_cast<uintptr_t>(&maximum), reinterpret_cast<uintptr_t>(&state)), 0);
  EXPECT_EQ(average, 60u);
  EXPECT_EQ(maximum, 60u);
  EXPECT_EQ(state, 2u);

  // A request waits until the oldest slot is older than the delay (130 ms).
  struct Waiter {
    std::atomic<int> woken{0};
  } waiter;
  MFW_Task* task = nullptr;
  ASSERT_EQ(MFW_TaskCreateOn(s_, &task, 1, [](void* c, uint8_t) { static_cast<Waiter*>(c)->woken++; },
                             nullptr, &waiter), 0);
  MFW_EventHandle event = nullptr;
  MFW_TaskGetEvent(task, 1, &event);
  MFW_TaskWaitEvents(task, 1);
  void* out = nullptr;
  EXPECT_EQ(port->ops.get_buffer(port, &out, event), 6);
  EXPECT_EQ(port->ops.get_buffer(port, &out, event), 6) << "one request at a time";
  clock_.Advance(130);
  Tick();
  EXPECT_EQ(out, nullptr) << "130 ms is not older than the delay";
  clock_.Advance(1);
  Tick();
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(Pump([&] { return waiter.woken.load() == 1; }));
  // The chain of the first slot: sequence 7 then 8, the marker on both (whole pictures).
  auto* first = static_cast<MFW_MediaBuffer*>(out);
  ASSERT_NE(first->link, nullptr);
  EXPECT_EQ(first->order, 7u);
  EXPECT_EQ(first->link->order, 8u);
  EXPECT_EQ(first->link->link, nullptr);
  EXPECT_EQ(first->flags, kRtpDescriptorKind);
  EXPECT_EQ(first->length, 44u) << "the picture header's two zero bytes (P) and 42 more";
  EXPECT_EQ(first->data[0], 0);
  EXPECT_EQ(first->data[2], 0x80);
  // Releasing the descriptors gives their ring slots back.
  MFW_MediaBuffer* second = first->link;
  MFW_PoolRelease(first);
  MFW_PoolRelease(second);
  EXPECT_EQ(ring.FillPercent(), 40);
  // A stop empties the rings; a descriptor from before it comes back later without touching
  // the slot, which may hold a new datagram by then.
  out = nullptr;
  clock_.Advance(200);
  EXPECT_EQ(port->ops.get_buffer(port, &out, event), 0);
  ASSERT_NE(out, nullptr);
  auto* held = static_cast<MFW_MediaBuffer*>(out);
  Command(kMfwStop);
  Command(kMfwRun);
  Arrive(&ring, Picture(13, 5 * 9000u), GetTickCount());
  Tick();
  EXPECT_EQ(ring.FillPercent(), 10);
  MFW_PoolRelease(held);
  EXPECT_EQ(ring.FillPercent(), 10) << "the new datagram's slot stays taken";
  Command(kMfwStop);
  MFW_TaskDelete(task);
}

TEST_F(NetworkSourceTest, RefusesBadStreamsCommandsAndDatagrams) {
  SocketRxRing ring(8, 2048);
  NsStreamDescription udp = description_;
  udp.transport = 3;
  EXPECT_EQ(Custom(&ns_->object, kNsCreateStream, 0, reinterpret_cast<uintptr_t>(&udp)), -1);
  EXPECT_EQ(Custom(&ns_->object, kNsCreateStream, 2, reinterpret_cast<uintptr_t>(&description_)), -1);
  EXPECT_EQ(Custom(&ns_->object, kNsCreateStream, 0, 0), -1);
  EXPECT_EQ(Custom(&ns_->object, kNsDeleteStream, 0), -1) << "no stream yet";
  OpenOnRing(&ring);
  EXPECT_EQ(Custom(&ns_->object, kNsCreateStream, 0, reinterpret_cast<uintptr_t>(&description_)), -1)
      << "stream 0 is open";
  EXPECT_EQ(Custom(&ns_->object, kNsStartRtcp, 3, 3000, 5), -1);
  EXPECT_EQ(Custom(&ns_->object, kNsStartRtcp, 2, 3000, 5), -1) << "stream 1 is not open";
  EXPECT_EQ(Custom(&ns_->object, 58), -1);
  EXPECT_EQ(Custom(&ns_->object, 79), -1);
  EXPECT_EQ(Custom(&ns_->object, kNsFlagStream, 0), 0);
  EXPECT_EQ(ns_->slots[0].flags, 1u);
  // Foreign payload type, short, wrong version, a second source: freed, nothing delivered.
  std::vector<uint8_t> other_type = Picture(1, 0);
  other_type[1] = 0x80 | 97;
  std::vector<uint8_t> version = Picture(1, 0);
  version[0] = 0x40;
  const uint32_t now = GetTickCount();
  Arrive(&ring, Picture(1, 0), now);
  Tick();
  for (const auto& bad : {other_type, version, std::vector<uint8_t>(5, 0x80), Picture(2, 3600, 0x999)}) {
    Arrive(&ring, bad, now);
    Tick();
    EXPECT_EQ(ring.FillPercent(), 100 / 8) << "only the first picture's slot is held";
  }
  EXPECT_EQ(Custom(&ns_->object, kNsDeleteStream, 0), 0);
  EXPECT_EQ(ns_->stream_count, 0u);
  EXPECT_EQ(ns_->slots[0].rtp_ring, nullptr);
}

// The RTCP thread over real IO sessions with a peer on loopback.
class NetworkSourceRtcpTest : public NetworkSourceTest {
 protected:
  void OpenSessions(uint16_t local_port, const PeerSocket& peer) {
    MFW_IOAgent* agent = nullptr;
    ASSERT_EQ(MFW_GetIOAgent(agents_, kSocketAgentId, &agent), 0);
    const SocketSetParameter rtp{16384, 0, kRtpRecordRoom, kSocketReceive | kSocketSendOnly,
                                 local_port, local_, peer.address()};
    const SocketSetParameter rtcp{8192, 0, kRtpRecordRoom, kSocketReceive | kSocketSendOnly,
                                  static_cast<uint16_t>(local_port + 1), local_, peer.address()};
    ASSERT_EQ(MFW_IOOpen(agent, &rtp_, nullptr), 0);
    ASSERT_EQ(sSocket_IOAgent_Set(SocketSession(rtp_), nullptr, nullptr, &rtp), 0);
    ASSERT_EQ(MFW_IOOpen(agent, &rtcp_, nullptr), 0);
    ASSERT_EQ(sSocket_IOAgent_Set(SocketSession(rtcp_), nullptr, nullptr, &rtcp), 0);
    description_.peer_rtp_address = description_.peer_rtcp_address = peer.address();
    description_.peer_rtp_port = peer.port();
    description_.peer_rtcp_port = static_cast<uint16_t>(peer.port() + 1);
    ASSERT_EQ(Custom(&ns_->object, kNsCreateStream, 0, reinterpret_cast<uintptr_t>(&description_)), 0);
    ASSERT_EQ(Custom(&ns_->object, kNsSetNetwork, 0, peer.port(), peer.address(),
                     reinterpret_cast<uintptr_t>(SocketSession(rtp_)),
                     reinterpret_cast<uintptr_t>(SocketSession(rtcp_))), 0);
  }
  void TearDown() override {
    if (ns_) Custom(&ns_->object, kNsDeleteStream, 0);  // ends the RTCP thread first
    if (rtp_) MFW_IOClose(rtp_);
    if (rtcp_) MFW_IOClose(rtcp_);
    NetworkSourceTest::TearDown();
  }
  // One RTCP period on the manual clock, finished by the thread.
  void Period(uint32_t ms, uint32_t round) {
    clock_.Advance(ms);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ns_->slots[0].rtcp_rounds.load() < round && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(ns_->slots[0].rtcp_rounds.load(), round);
    MFW_SchedulerRunPending(s_);
  }
  int Timeouts() {
    std::lock_guard<std::mutex> lock(events_lock_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), kNsEventRtcpTimeout));
  }

  MFW_IOHandle* rtp_ = nullptr;
  MFW_IOHandle* rtcp_ = nullptr;
};

TEST_F(NetworkSourceRtcpTest, KeepAliveEvery30SecondsAndSilenceEvents) {
  PeerSocket peer_rtp(local_ + 2, 9400), peer_rtcp(local_ + 2, 9401);
  OpenSessions(8400, peer_rtp);
  ASSERT_EQ(Custom(&ns_->object, kNsPierceNat), 0);
  for (PeerSocket* p : {&peer_rtp, &peer_rtcp}) {
    uint16_t from = 0;
    const std::vector<uint8_t> d = p->Receive(&from);
    EXPECT_EQ(std::string(d.begin(), d.end()), "pierce the nat");
    EXPECT_EQ(from, p == &peer_rtp ? 8400 : 8401);
  }
  ASSERT_EQ(Custom(&ns_->object, kNsStartRtcp, 1, 3000, 2), 0);
  // The first keep-alive leaves in the first period: 20 bytes, payload type 96, no marker.
  Period(3000, 1);
  const std::vector<uint8_t> keep = peer_rtp.Receive();
  ASSERT_EQ(keep.size(), 20u);
  EXPECT_EQ(keep[0], 0x80);
  EXPECT_EQ(keep[1], 96);
  EXPECT_EQ(std::vector<uint8_t>(keep.begin() + 12, keep.end()), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(keep[4] | keep[5] | keep[6] | keep[7], 0) << "timestamp 0";
  // Without RTCP from the peer: event 16 after 15 s (5 periods), again after 5 more; the next
  // keep-alive after 10 periods.
  for (uint32_t round = 2; round <= 10; ++round) {
    Period(3000, round);
    EXPECT_EQ(Timeouts(), round >= 10 ? 2 : round >= 5 ? 1 : 0) << round;
  }
  EXPECT_EQ(ns_->slots[0].keep_alive_sent.load(), 1u);
  Period(3000, 11);
  EXPECT_EQ(ns_->slots[0].keep_alive_sent.load(), 2u);
  EXPECT_EQ(peer_rtp.Receive().size(), 20u);
  // The peer's RTP (heard) and an SR: an RR + SDES goes to its RTCP port, and from then on two
  // silent periods raise event 16.
  peer_rtp.SendTo(local_, 8400, Picture(500, 0, 0x5151));
  ASSERT_TRUE(Pump([&] {
    Custom(&ns_->object, kNsTick);
    return ns_->slots[0].packets == 1;
  }));
  const std::vector<uint8_t> sr = {0x80, 200, 0, 6, 0, 0, 0x51, 0x51, 0, 0, 0, 1, 0, 0, 0, 2,
                                   0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 52};
  peer_rtcp.SendTo(local_, 8401, sr);
  ASSERT_TRUE(Pump([&] { return SocketSession(rtcp_)->received.load() == 1; }));
  Period(3000, 12);
  const std::vector<uint8_t> rr = peer_rtcp.Receive();
  ASSERT_GE(rr.size(), 32u + 8);
  EXPECT_EQ(rr[1], 201);
  EXPECT_EQ(rr[0] & 0x1F, 1) << "one report block";
  EXPECT_EQ(Be32(&rr[8]), 0x5151u) << "about the peer's source";
  EXPECT_EQ(rr[32 + 1], 202) << "SDES follows";
  const int before = Timeouts();
  Period(3000, 13);
  peer_rtcp.Receive();
  EXPECT_EQ(Timeouts(), before);
  Period(3000, 14);
  peer_rtcp.Receive();
  EXPECT_EQ(Timeouts(), before + 1) << "the configured count of 2 applies once RTCP was heard";
  Command(kMfwRun);
  Command(kMfwStop);  // resets the transport: the RTCP thread ends
  EXPECT_EQ(ns_->slots[0].thread, nullptr);
}

}  // namespace
}  // namespace streamtest
