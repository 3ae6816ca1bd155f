// RTCP: compound bytes, parsing with its events, loss, round trip and the NTP clock.
#include "media/manager/streaming/rtcp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/manager/framework/osal.h"
#include "platform/kernel/clock.h"

namespace {

// Runs RTCP sessions with no socket under them. Make builds a session whose callback is Record,
// and Record files the compounds the session wants sent and the events it parsed in an Events
// object. Place and Parse wrap raw bytes in a packet record and put them through the parser, so a
// compound taken from one session can be fed to another. HearRtp supplies the RTP packets that
// make a source known. Events is held by address, so it has to outlive its session.
struct Events {
  std::vector<int32_t> types;
  std::vector<uint32_t> ssrcs;
  std::vector<std::vector<uint8_t>> sent;
  RtcpEvent last_rr{};
};

// A ready event is an outgoing compound, not something parsed, so it goes into sent and stays out
// of types and ssrcs. The bytes are copied because the block that holds them returns to a pool of
// four and is used again.
int Record(void* context, RtcpEvent* event) {
  auto* e = static_cast<Events*>(context);
  if (event->type == kRtcpReady) {
    uint32_t length = 0;
    const uint8_t* bytes = gRtcp_CompoundBytes(event, &length);
    e->sent.emplace_back(bytes, bytes + length);
    return 0;
  }
  e->types.push_back(event->type);
  e->ssrcs.push_back(event->ssrc);
  if (event->type == kRtcpRr) e->last_rr = *event;
  return 0;
}

// The caller destroys the session. The flags decide whether it keeps sender counters, reception
// statistics or both, and the payload type and clock rate match the packets of HearRtp and the 90
// kHz sums in the tests.
RtpSession* Make(uint32_t flags, Events* events, const char* cname = "user@host") {
  RtpSessionConfig config{};
  config.profile = kRtpProfileGeneric;
  config.flags = flags;
  config.payload_type = 96;
  config.clock_rate = 90000;
  config.event_callback = Record;
  config.event_context = events;
  RtpSession* s = nullptr;
  EXPECT_EQ(gRtpSession_Create(&config, &s), 0);
  // Overwrites the name set at creation, because its length decides the size of the SDES packet
  // and the tests compare exact sizes.
  std::snprintf(s->cname, sizeof s->cname, "%s", cname);
  return s;
}

// The first byte is made unsigned before the shift by 24, since 0x80 or more would reach the sign
// bit of an int; the other three fit.
uint32_t RtcpBe32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Record header and datagram bytes share one block, so the pointer from record() is good only
// while the Datagram lives.
struct Datagram {
  std::vector<uint8_t> block;
  RtpPacketRecord* record() { return reinterpret_cast<RtpPacketRecord*>(block.data()); }
};
// Exactly sized, so that ASan sees a read past the datagram.
Datagram Place(const std::vector<uint8_t>& bytes, uint32_t arrival) {
  Datagram d{std::vector<uint8_t>(kRtpRecordRoom + bytes.size())};
  std::memcpy(d.block.data() + kRtpRecordRoom, bytes.data(), bytes.size());
  // The offset counts from the start of the record, so the datagram begins right behind the header
  // room.
  d.record()->offset = kRtpRecordRoom;
  d.record()->length = static_cast<uint16_t>(bytes.size());
  d.record()->arrival = arrival;
  return d;
}

int Parse(RtpSession* s, const std::vector<uint8_t>& bytes, uint32_t arrival = 0) {
  Datagram d = Place(bytes, arrival);
  RtcpEvent* event = nullptr;
  const int result = gRtcp_Parse(s, d.record(), &event);
  // An event comes back even when the compound is refused with -1, so it is freed on both paths.
  EXPECT_NE(event, nullptr);
  gRtcp_FreeEvent(event);
  return result;
}

// A datagram of an RTP packet to give a session its peer.
void HearRtp(RtpSession* s, uint16_t seq, uint32_t ssrc) {
  // 0x80 is version 2 without padding, extension or contributing sources; 96 is the payload type
  // given in Make. The time stamp stays 0, and four payload bytes follow the SSRC.
  std::vector<uint8_t> p = {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0,
                            uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                            uint8_t(ssrc), 1, 2, 3, 4};
  Datagram d = Place(p, 0);
  ASSERT_EQ(gRtpSession_Receive(s, d.record()), 0);
}

TEST(RtcpBuild, StreamerReportIsSrAppAndSdes) {
  platform::ManualClock clock;
  Events e;
  RtpSession* s = Make(kRtpSenderCounters, &e, "abcdefghijklmn");  // 14 characters
  uint32_t words[2] = {0x01020304, 120};
  char name[] = "VSHR";
  RtcpAppData app{1, name, reinterpret_cast<uint8_t*>(words), 8};
  RtcpEvent request{};
  request.type = kRtcpSr;
  request.app = &app;
  EXPECT_EQ(gRtcp_SendIfHeard(s, &request), 0);
  EXPECT_TRUE(e.sent.empty()) << "nothing before the peer is heard";
  // Set by hand to open the gate without a packet from a peer; until then the send returns 0 and
  // builds nothing that reaches Record.
  s->peer_heard = 1;
  s->sender->packets = 7;
  s->sender->octets = 7000;
  s->sender->last_media_time = 1000;
  request.type = kRtcpSr;
  ASSERT_EQ(gRtcp_SendIfHeard(s, &request), 0);
  ASSERT_EQ(e.sent.size(), 1u);
  const std::vector<uint8_t>& c = e.sent[0];
  // SR: 8 bytes of header and SSRC, 8 of NTP time, 12 of RTP time and counters. APP: 8, a 4-byte
  // name, 8 of data. SDES: 28 for this name. Each length field is the size in 32-bit words less
  // one, so 28 bytes give 6 and 20 give 4.
  ASSERT_EQ(c.size(), 28u + 20 + 28);
  EXPECT_EQ(c[0], 0x80);
  EXPECT_EQ(c[1], 200);
  EXPECT_EQ(Be16(&c[2]), 6);
  EXPECT_EQ(RtcpBe32(&c[4]), s->ssrc);
  // Media time 1000 ms at 90 ticks per millisecond.
  EXPECT_EQ(RtcpBe32(&c[16]), 90000u);
  EXPECT_EQ(RtcpBe32(&c[20]), 7u);
  EXPECT_EQ(RtcpBe32(&c[24]), 7000u);
  const uint8_t* a = &c[28];
  EXPECT_EQ(a[0], 0x81);
  EXPECT_EQ(a[1], 204);
  EXPECT_EQ(Be16(a + 2), 4);
  EXPECT_EQ(RtcpBe32(a + 4), s->ssrc);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(a + 8), 4), "VSHR");
  uint32_t travelled[2];
  std::memcpy(travelled, a + 12, 8);  // the words as the sender holds them
  EXPECT_EQ(travelled[0], words[0]);
  EXPECT_EQ(travelled[1], words[1]);
  const uint8_t* d = &c[48];
  EXPECT_EQ(d[0], 0x81);
  EXPECT_EQ(d[1], 202);
  EXPECT_EQ(Be16(d + 2), 6);
  EXPECT_EQ(d[8], 1);
  EXPECT_EQ(d[9], 14);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 10), 14), "abcdefghijklmn");
  // The name ends at byte 24, already on a word boundary. The item list still needs a terminating
  // zero, so a whole word of zeros is added.
  for (int i = 24; i < 28; ++i) EXPECT_EQ(d[i], 0);
  // Request 204 alone is built and refused; the block goes back to the pool.
  request.type = kRtcpApp;
  EXPECT_EQ(gRtcp_SendIfHeard(s, &request), -1);
  // Six sends are more than the four blocks of the pool, so a send that kept its block would make
  // a later one fail.
  for (int i = 0; i < 6; ++i) {
    request.type = kRtcpBye;
    ASSERT_EQ(gRtcp_SendIfHeard(s, &request), 0) << "blocks are returned";
  }
  EXPECT_EQ(e.sent.back(), (std::vector<uint8_t>{0x81, 0xCB, 0, 1, uint8_t(s->ssrc >> 24),
                                                 uint8_t(s->ssrc >> 16), uint8_t(s->ssrc >> 8),
                                                 uint8_t(s->ssrc)}));
  request.type = 205;
  EXPECT_EQ(gRtcp_SendIfHeard(s, &request), -1);
  gRtpSession_Destroy(s);
}

TEST(RtcpBuild, SdesLengthFollowsTheCname) {
  // Header, SSRC, item type and item length take 10 bytes, then come the name and at least one
  // zero up to the next word. 13 characters end at 23 and give 24; 14 end at 24 and give 28; 2 end
  // at 12 and give 16.
  struct Row {
    const char* cname;
    size_t bytes;
  } rows[] = {{"abcdefghijklmn", 28}, {"abcdefghijklm", 24}, {"abcdefghijk", 24}, {"ab", 16}};
  for (const Row& row : rows) {
    Events e;
    RtpSession* s = Make(0, &e, row.cname);
    RtcpBlock* block = nullptr;
    RtcpEvent request{};
    request.type = kRtcpSdes;
    // Building directly skips the check for a heard peer and leaves the block with the caller, who
    // has to free it to the session's pool.
    ASSERT_EQ(gRtcp_BuildCompound(s, &block, &request), 0);
    EXPECT_EQ(s->last_compound_length, row.bytes) << row.cname;
    const uint8_t* p = block->bytes + kRtcpCompoundOffset;
    EXPECT_EQ(Be16(p + 2), row.bytes / 4 - 1);
    EXPECT_EQ(p[row.bytes - 1], 0);
    gRtcpPool_Free(&s->rtcp_pool, block);
    gRtpSession_Destroy(s);
  }
}

TEST(RtcpBuild, ReceiverReportCarriesOneBlockAboutTheSource) {
  platform::ManualClock clock;
  Events e;
  RtpSession* s = Make(kRtpSenderCounters | kRtpReceptionStats, &e, "abcdefghijklm");
  // Number 14 is left out, the one loss that the report has to show.
  for (uint16_t seq : {10, 11, 12, 13, 15, 16, 17, 18, 19, 20}) HearRtp(s, seq, 0xCAFE);
  RtcpEvent request{};
  request.type = kRtcpRr;
  ASSERT_EQ(gRtcp_SendIfHeard(s, &request), 0);
  ASSERT_EQ(e.sent.size(), 1u);
  const std::vector<uint8_t>& c = e.sent[0];
  ASSERT_EQ(c.size(), 32u + 24);
  EXPECT_EQ(c[0], 0x81);
  EXPECT_EQ(c[1], 201);
  EXPECT_EQ(Be16(&c[2]), 7);
  EXPECT_EQ(RtcpBe32(&c[8]), 0xCAFEu);
  // Probation ended at 11: 10 expected since (11..20), 9 received, fraction 256/10 = 25.
  EXPECT_EQ(c[12], 25);
  // The word shares its top byte with the fraction lost; the cumulative count is the low 24 bits.
  EXPECT_EQ(RtcpBe32(&c[12]) & 0xFFFFFF, 1u);
  EXPECT_EQ(RtcpBe32(&c[16]), 20u);
  EXPECT_EQ(RtcpBe32(&c[24]), 0u) << "no SR yet: LSR 0";
  EXPECT_EQ(RtcpBe32(&c[28]), 0u);
  uint32_t cumulative = 0, fraction = 0;
  gRtpSession_GetLoss(s, &cumulative, &fraction);
  EXPECT_EQ(cumulative, 1u);
  // The session reports the fraction in percent, rounded down: 2500 / 256 gives 9.
  EXPECT_EQ(fraction, 25u * 100 / 256);
  // A second report over no new packets: fraction 0, cumulative unchanged.
  request.type = kRtcpRr;  // the send turned the record into event 400
  ASSERT_EQ(gRtcp_SendIfHeard(s, &request), 0);
  // The fraction covers only the time since the previous report, while the cumulative count runs
  // on.
  EXPECT_EQ(e.sent[1][12], 0);
  EXPECT_EQ(RtcpBe32(&e.sent[1][12]) & 0xFFFFFF, 1u);
  gRtpSession_Destroy(s);
}

TEST(RtcpRoundTrip, BackToBackSessionsMeasure120Ms) {
  platform::ManualClock clock;
  // The NTP clock belongs to no session, so it is started again under this test's manual clock.
  gRtp_NtpReset();
  Events se, re;
  RtpSession* streamer = Make(kRtpSenderCounters, &se);
  RtpSession* receiver = Make(kRtpSenderCounters | kRtpReceptionStats, &re);
  streamer->peer_heard = 1;
  // Two packets in sequence end the probation of the source, so the SR that follows comes from a
  // known source and raises no new-source event.
  HearRtp(receiver, 1, streamer->ssrc);
  HearRtp(receiver, 2, streamer->ssrc);
  RtcpEvent request{};
  request.type = kRtcpSr;
  ASSERT_EQ(gRtcp_SendIfHeard(streamer, &request), 0);
  ASSERT_EQ(se.sent.size(), 1u);
  clock.Advance(60);  // one way
  ASSERT_EQ(Parse(receiver, se.sent[0], OSAL_Milliseconds()), 0);
  // The request carried no application data, yet the SR compound still has its APP packet.
  EXPECT_EQ(re.types, (std::vector<int32_t>{kRtcpSr, kRtcpApp, kRtcpSdes}));
  clock.Advance(40);  // held at the receiver
  request = {};
  request.type = kRtcpRr;
  ASSERT_EQ(gRtcp_SendIfHeard(receiver, &request), 0);
  ASSERT_EQ(re.sent.size(), 1u);
  // The delay is in units of 1/65536 second: 40 ms gives 2621.
  EXPECT_EQ(RtcpBe32(&re.sent[0][28]), 40u * 65536 / 1000) << "DLSR";
  clock.Advance(60);
  ASSERT_EQ(Parse(streamer, re.sent[0], OSAL_Milliseconds()), 0);
  // The streamer has had no RTP from the receiver, so this report is also what announces it, ahead
  // of the report event itself.
  ASSERT_EQ(se.types, (std::vector<int32_t>{kRtcpNewSourceRr, kRtcpRr, kRtcpSdes}));
  // 160 ms have passed since the SR left, less the 40 ms held at the receiver. The tolerance
  // covers rounding to 1/65536 second.
  EXPECT_NEAR(se.last_rr.round_trip, 120.0, 1.0);
  uint32_t f, j, cum, rtt, packets, media, octets;
  ASSERT_EQ(gRtpSession_GetSenderStats(streamer, &f, &j, &cum, &rtt, &packets, &media, &octets), 0);
  EXPECT_NEAR(rtt, 120.0, 1.0);
  EXPECT_EQ(cum, 0u);
  gRtpSession_Destroy(streamer);
  gRtpSession_Destroy(receiver);
}

TEST(RtcpRoundTrip, BlockWithoutLsrGivesNoRoundTrip) {
  platform::ManualClock clock;
  Events e;
  RtpSession* s = Make(kRtpSenderCounters, &e);
  const uint32_t me = s->ssrc;
  // A report from SSRC 9 about this session: fraction 64, 5 lost, highest sequence 20, jitter
  // 0x168 = 360, then LSR and delay both 0. Without an LSR there is no send time to subtract, so
  // the round trip has to stay 0.
  std::vector<uint8_t> rr = {0x81, 201, 0, 7, 0, 0, 0, 9, uint8_t(me >> 24), uint8_t(me >> 16),
                             uint8_t(me >> 8), uint8_t(me), 64, 0, 0, 5, 0, 0, 0, 20,
                             0, 0, 0x01, 0x68, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(Parse(s, rr), 0);
  EXPECT_EQ(e.last_rr.round_trip, 0u);
  EXPECT_EQ(e.last_rr.fraction_lost, 64u);
  EXPECT_EQ(e.last_rr.cumulative_lost, 5u);
  EXPECT_EQ(e.last_rr.jitter, 4u);  // 360 ticks at 90 kHz
  gRtpSession_Destroy(s);
}

TEST(RtcpParse, MalformedCompoundsAndTheirEvents) {
  const uint32_t peer = 0x11223344;
  auto ssrc = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> bye_unknown = cat({{0x81, 203, 0, 1}, ssrc(0x999)});
  const std::vector<uint8_t> sr =
      cat({{0x80, 200, 0, 6}, ssrc(peer), std::vector<uint8_t>(20, 0)});
  // The heard column tells how far a compound got. A bad version or lengths that do not add up to
  // the datagram are refused before any packet is handled, so no event comes and the peer stays
  // unheard. Later faults leave the peer heard and keep the events already raised, as with the BYE
  // ahead of type 205.
  struct Row {
    const char* name;
    std::vector<uint8_t> bytes;
    int result;
    std::vector<int32_t> events;
    bool heard;
  } rows[] = {
      {"BYE of an unknown source", bye_unknown, 0, {kRtcpBye}, true},
      {"SR announces, BYE removes", cat({sr, {0x81, 203, 0, 1}, ssrc(peer)}), 0,
       {kRtcpSr, kRtcpNewSourceSr, kRtcpSourceLeft, kRtcpBye}, true},
      {"overshoot by 4", cat({{0x81, 203, 0, 2}, ssrc(0x999)}), -1, {}, false},
      {"short by 4", cat({{0x81, 203, 0, 0}, ssrc(0x999)}), -1, {}, false},
      {"version 1", cat({{0x41, 203, 0, 1}, ssrc(0x999)}), -1, {}, false},
      {"three bytes", {0x81, 203, 0}, -1, {}, false},
      {"unknown type stops the walk", cat({bye_unknown, {0x80, 205, 0, 1}, ssrc(1)}), -1,
       {kRtcpBye}, true},
      {"SR shorter than its fields", cat({{0x80, 200, 0, 1}, ssrc(peer)}), -1, {}, true},
      {"report count past the packet", cat({{0x9F, 200, 0, 6}, ssrc(peer),
                                            std::vector<uint8_t>(20, 0)}),
       0, {kRtcpSr, kRtcpNewSourceSr}, true},
      {"BYE count past the packet", cat({{0x9F, 203, 0, 1}, ssrc(0x999)}), 0, {kRtcpBye}, true},
      {"SDES item past the packet", cat({{0x81, 202, 0, 2}, ssrc(peer), {1, 200, 'a', 'b'}}), 0,
       {kRtcpSdes}, true},
      {"SDES count past the packet", cat({{0x9F, 202, 0, 1}, ssrc(peer)}), 0, {kRtcpSdes}, true},
      {"APP without name or data", cat({{0x83, 204, 0, 1}, ssrc(peer)}), 0, {kRtcpApp}, true},
      {"own SSRC in an SR", {}, 0, {kRtcpSr, kRtcpOwnSsrc, kRtcpNewSourceSr}, true},
  };
  for (Row& row : rows) {
    SCOPED_TRACE(row.name);
    Events e;
    RtpSession* s = Make(kRtpReceptionStats, &e);
    // The session's SSRC exists only after Make, so the row with empty bytes gets its SR here.
    if (row.bytes.empty()) row.bytes = cat({{0x80, 200, 0, 6}, ssrc(s->ssrc), std::vector<uint8_t>(20, 0)});
    EXPECT_EQ(Parse(s, row.bytes), row.result);
    EXPECT_EQ(e.types, row.events);
    EXPECT_EQ(s->peer_heard, row.heard);
    EXPECT_EQ(s->rtcp_heard, row.heard);
    gRtpSession_Destroy(s);
  }
}

TEST(RtcpParse, SdesNamesTheSourceAndAppReachesTheBinding) {
  MFW_Pool* pool = nullptr;
  ASSERT_EQ(MFW_PoolCreate(&pool, 4, sizeof(RtpDescriptor), nullptr, nullptr, nullptr), 0);
  RtpStreamBinding* binding = nullptr;
  RtpStreamDescription description{0x201, 2, 2, 90000, 96};
  // The receiver of a descriptor has to give it back; this one releases it to the pool at once.
  auto deliver = [](void*, MFW_MediaBuffer* d) { return MFW_PoolRelease(d); };
  ASSERT_EQ(gRtpStream_Open(&binding, &description, pool, deliver, nullptr, nullptr, nullptr), 0);
  HearRtp(binding->session, 1, 0x5150);
  std::vector<uint8_t> compound = {0x81, 202, 0, 3, 0, 0, 0x51, 0x50, 1, 5, 'p', 'e', 'e', 'r',
                                   '1', 0,
                                   0x81, 204, 0, 4, 0, 0, 0x51, 0x50, 'V', 'S', 'H', 'R',
                                   9, 0, 0, 0, 120, 0, 0, 0};
  std::vector<uint8_t> block(kRtpRecordRoom + compound.size());
  std::memcpy(block.data() + kRtpRecordRoom, compound.data(), compound.size());
  RtcpSummary summary{};
  ASSERT_EQ(gRtcp_ReceiveCompound(binding, reinterpret_cast<RtpPacketRecord*>(block.data()),
                                  static_cast<uint32_t>(block.size()), kRtpRecordRoom, &summary),
            0);
  EXPECT_STREQ(binding->session->sources[0].cname, "peer1");
  EXPECT_EQ(summary.type, kRtcpApp);
  EXPECT_EQ(summary.ssrc, 0x5150u);
  EXPECT_EQ(summary.app_subtype, 1);
  EXPECT_EQ(summary.app_length, 8u);
  uint32_t expected[2];
  // The SDES takes 16 bytes and the APP header, SSRC and name 12 more, so the data starts at 28.
  // It is compared as raw words, with no change of byte order.
  std::memcpy(expected, compound.data() + 28, 8);
  EXPECT_EQ(binding->session->peer_app[0], expected[0]);
  EXPECT_EQ(binding->session->peer_app[1], expected[1]);
  // Closed before the pool is destroyed, because the binding takes its descriptors from that pool.
  gRtpStream_Close(binding);
  MFW_PoolDestroy(pool);
}

TEST(RtcpNtp, SecondsKeepIncreasingPastSevenMinutes) {
  platform::ManualClock clock;
  gRtp_NtpReset();
  uint32_t s0 = 0, f0 = 0, s1 = 0, f1 = 0;
  ASSERT_TRUE(gRtp_NtpNow(&s0, &f0));
  // 2026-01-01 counted from 1900: 126 years and 31 leap days.
  EXPECT_EQ(s0, (126u * 365 + 31) * 86400u);
  // 430.25 s is just past 2^32 units of 100 ns (about 429.5 s), where a 32-bit count of them would
  // wrap.
  clock.Advance(430000 + 250);
  ASSERT_TRUE(gRtp_NtpNow(&s1, &f1));
  EXPECT_EQ(s1 - s0, 430u);
  EXPECT_NEAR(f1 / 4294967296.0, 0.25, 1e-6);
  // The middle 32 bits of an NTP time: the low half of the seconds above the high half of the
  // fraction, the form in which LSR is carried.
  EXPECT_EQ(gRtp_NtpMiddleAt(OSAL_Milliseconds()), (s1 % 65536) * 65536 + (f1 >> 16));
}

TEST(RtcpPool, FourBlocksTakenLastInFirstOut) {
  RtcpPool pool;
  // Chains the free list by hand: 0, 1, 2, 3, then -1 as its end.
  for (uint32_t i = 0; i < kRtcpBlockCount; ++i) {
    pool.blocks[i].link = i + 1 < kRtcpBlockCount ? int32_t(i + 1) : -1;
  }
  RtcpBlock* taken[4];
  for (auto& t : taken) ASSERT_NE(t = gRtcpPool_Alloc(&pool), nullptr);
  EXPECT_EQ(gRtcpPool_Alloc(&pool), nullptr);
  // While a block is out, its link names no neighbour: the low byte is 1 and the bits above hold
  // the block's byte offset from the pool.
  EXPECT_EQ(taken[1]->link & 0xFF, 1);
  EXPECT_EQ(taken[1]->link >> 8, reinterpret_cast<uint8_t*>(taken[1]) - reinterpret_cast<uint8_t*>(&pool));
  EXPECT_EQ(gRtcpPool_Free(&pool, taken[2]), 0);
  EXPECT_EQ(gRtcpPool_Free(&pool, taken[2]), -1) << "already free";
  EXPECT_EQ(gRtcpPool_Free(&pool, taken[0]), 0);
  // Block 0 was freed last and comes out first, then 2. The refused second free of 2 must not have
  // put it in the list again.
  EXPECT_EQ(gRtcpPool_Alloc(&pool), taken[0]);
  EXPECT_EQ(gRtcpPool_Alloc(&pool), taken[2]);
}

}  // namespace
