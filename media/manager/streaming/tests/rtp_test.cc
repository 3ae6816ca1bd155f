// The RTP session stack: header build and strip, padding, the source table with its sequence
// and jitter bookkeeping, RFC 4629 depacketising and the network source's stream binding.
#include "media/manager/streaming/rtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/manager/framework/pool.h"
#include "media/manager/streaming/rtcp.h"
#include "platform/kernel/clock.h"

namespace {

// A packet buffer: record, room, then the bytes.
struct Buffer {
  // The record is laid over the first bytes of this array, so the array needs an alignment that
  // suits the record's fields. The 2048 bytes take the 36 bytes of record room plus the longest
  // packet built here, 1356 bytes.
  alignas(8) uint8_t bytes[2048];
  RtpPacketRecord* record() { return reinterpret_cast<RtpPacketRecord*>(bytes); }
};

// A copy of what the session handed to its packet callback. The tests put the next datagram into
// the same buffer, so a kept record pointer would show the later packet.
struct Delivered {
  std::vector<uint8_t> data;
  uint8_t marker;
  uint16_t sequence;
  uint32_t timestamp;
  uint32_t source_seen;
};

// Runs inside gRtpSession_Receive. The context is the vector that MakeSession stored as
// packet_context, and the payload bytes are copied out before the buffer is used again.
int Collect(void* context, RtpPacketRecord* packet) {
  auto* out = static_cast<std::vector<Delivered>*>(context);
  out->push_back({std::vector<uint8_t>(packet->data, packet->data + packet->length), packet->marker,
                  packet->sequence, packet->timestamp, packet->source_seen});
  return 0;
}

// Without a sink both the callback and its context stay null, which is enough for a session that
// just sends. The check is an EXPECT because ASSERT cannot be used in a function that returns a
// value. The caller destroys the session.
RtpSession* MakeSession(uint8_t profile, uint32_t flags, uint8_t payload_type = 96,
                        std::vector<Delivered>* sink = nullptr) {
  RtpSessionConfig config{};
  config.profile = profile;
  config.flags = flags;
  config.payload_type = payload_type;
  config.clock_rate = 90000;
  config.packet_callback = sink ? Collect : nullptr;
  config.packet_context = sink;
  config.stream_tag = 1;
  RtpSession* session = nullptr;
  EXPECT_EQ(gRtpSession_Create(&config, &session), 0);
  return session;
}

// An RTP datagram placed after the 36 bytes of record room, as the socket agent leaves it.
void PlaceDatagram(Buffer* b, const std::vector<uint8_t>& datagram, uint32_t arrival) {
  // The record lies in this room, so it is cleared before its fields are set. Bytes behind the new
  // datagram keep what an earlier, longer one left there, and r->length is what marks the end.
  std::memset(b->bytes, 0, kRtpRecordRoom);
  std::memcpy(b->bytes + kRtpRecordRoom, datagram.data(), datagram.size());
  RtpPacketRecord* r = b->record();
  r->offset = kRtpRecordRoom;
  r->length = static_cast<uint16_t>(datagram.size());
  r->arrival = arrival;
}

// Builds the 12 header bytes in network order, then the payload. The default first byte 0x80 is
// version 2 with no padding, extension or CSRC. Setting those bits adds no bytes: with 0x82 the
// first 8 payload bytes become the two CSRC words.
std::vector<uint8_t> Rtp(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc, size_t payload,
                         bool marker = false, uint8_t first = 0x80) {
  std::vector<uint8_t> d = {first,
                            static_cast<uint8_t>(pt | (marker ? 0x80 : 0)),
                            static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq),
                            static_cast<uint8_t>(ts >> 24),
                            static_cast<uint8_t>(ts >> 16),
                            static_cast<uint8_t>(ts >> 8),
                            static_cast<uint8_t>(ts),
                            static_cast<uint8_t>(ssrc >> 24),
                            static_cast<uint8_t>(ssrc >> 16),
                            static_cast<uint8_t>(ssrc >> 8),
                            static_cast<uint8_t>(ssrc)};
  for (size_t i = 0; i < payload; ++i) d.push_back(static_cast<uint8_t>(i * 7 + 1));
  return d;
}

// The first byte is widened to unsigned before the shift, since a promoted int with its top bit
// set would overflow when shifted by 24. The other three fit in an int.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// Sends five packets through one session, so the sequence number and the sender counters carry
// over from row to row.
TEST(RtpSend, HeaderSequenceTimestampPaddingAndMarker) {
  RtpSession* s = MakeSession(kRtpProfileGeneric, kRtpSenderCounters);
  struct Row {
    uint16_t payload;
    bool marker;
    uint32_t timestamp;
    // Twelve header bytes plus the payload, rounded up to a multiple of 4. For 1342: 1354 becomes
    // 1356 with 2 bytes of padding, and the padding bit 0x20 turns 0x80 into 0xA0. For 1: 13
    // becomes 16 with 3 bytes.
    uint16_t wire_length;
    uint8_t byte0;
    uint8_t pad;  // last byte when padded
  } rows[] = {
      {1344, true, 90000, 1356, 0x80, 0},  // 1356 is a multiple of 4
      {1342, false, 90000, 1356, 0xA0, 2},
      {1, true, 93000, 16, 0xA0, 3},
      {3, false, 93000, 16, 0xA0, 1},
      {8, false, 0, 20, 0x80, 0},  // the keep-alive's 20 bytes
  };
  // A new session numbers its first packet 1, and each send takes the next number even when the
  // timestamp stays the same.
  uint16_t expected_sequence = 1;
  uint32_t octets = 0;
  for (const Row& row : rows) {
    Buffer b;
    std::memset(b.bytes, 0xEE, sizeof b.bytes);  // stale bytes that must not reach the wire
    RtpPacketRecord* r = b.record();
    r->offset = kRtpRecordRoom;
    // The length goes in as the payload alone. Send puts the header in front of the payload, pads
    // behind it and leaves the wire length in the same field.
    r->length = row.payload;
    r->timestamp = row.timestamp;
    r->marker = row.marker;
    for (uint32_t i = 0; i < row.payload; ++i) b.bytes[kRtpPayloadOffset + i] = uint8_t(i);
    ASSERT_EQ(gRtpSession_Send(s, r, 0), 0);
    SCOPED_TRACE(row.payload);
    ASSERT_EQ(r->length, row.wire_length);
    const uint8_t* h = RtpPacketBytes(r);
    EXPECT_EQ(h[0], row.byte0);
    EXPECT_EQ(h[1], (row.marker ? 0x80 : 0) | 96);
    EXPECT_EQ(h[2] << 8 | h[3], expected_sequence++);
    EXPECT_EQ(Be32(h + 4), row.timestamp);
    EXPECT_EQ(Be32(h + 8), s->ssrc);
    // The payload must not have moved: for 1344 bytes the last one is index 1343, which as a byte
    // is 63.
    EXPECT_EQ(h[12 + row.payload - 1], uint8_t(row.payload - 1));
    if (row.pad) {
      EXPECT_EQ(h[row.wire_length - 1], row.pad);
      // The last padding byte holds the count, so the loop stops one short of it. With a payload
      // of 1, bytes 13 and 14 must be zero and byte 15 is 3.
      for (uint32_t i = 12 + row.payload; i + 1 < row.wire_length; ++i) EXPECT_EQ(h[i], 0) << i;
    }
    octets += row.payload;
  }
  // Octets count payload without header or padding: 1344 + 1342 + 1 + 3 + 8 = 2698, less than the
  // bytes on the wire.
  EXPECT_EQ(s->sender->packets, 5u);
  EXPECT_EQ(s->sender->octets, octets);
  EXPECT_EQ(s->sender->last_media_time, 0u);
  EXPECT_TRUE(s->flags & kRtpFlagHasSent);
  gRtpSession_Destroy(s);
}

// A refused creation must leave the session pointer null, which is checked after each profile. The
// zero clock rate is tried with a profile that MakeSession opens successfully, so the rate alone
// causes that refusal.
TEST(RtpSession, CreationRefusals) {
  RtpSessionConfig config{};
  config.clock_rate = 90000;
  RtpSession* s = nullptr;
  for (uint8_t profile : {1, 2, 6, 7}) {
    config.profile = profile;
    EXPECT_EQ(gRtpSession_Create(&config, &s), kRtpBadProfile);
    EXPECT_EQ(s, nullptr);
  }
  config.profile = kRtpProfileGeneric;
  config.clock_rate = 0;
  EXPECT_EQ(gRtpSession_Create(&config, &s), -1);
  // Mapping a codec to a profile is separate from being able to create a session for it: 0x101
  // maps to 1 and 0x203 to 7, both refused by the loop above. A codec with no mapping gives -1.
  EXPECT_EQ(gRtp_CodecProfile(0x201), 0);
  EXPECT_EQ(gRtp_CodecProfile(0x202), 5);
  EXPECT_EQ(gRtp_CodecProfile(0x101), 1);
  EXPECT_EQ(gRtp_CodecProfile(0x102), 6);
  EXPECT_EQ(gRtp_CodecProfile(0x103), 6);
  EXPECT_EQ(gRtp_CodecProfile(0x104), 2);
  EXPECT_EQ(gRtp_CodecProfile(0x203), 7);
  EXPECT_EQ(gRtp_CodecProfile(0x500), -1);
}

// Each row gets its own session, so a source admitted by one packet cannot influence how the next
// is judged. Accepted rows state how much payload is left once CSRC words, extension and padding
// are stripped.
TEST(RtpReceive, MalformedAndForeignPacketsAreRejectedWithoutReadingPastThem) {
  struct Row {
    const char* name;
    std::vector<uint8_t> datagram;
    int result;
    uint16_t payload;  // delivered length when accepted
  };
  // Takes the datagram by value and changes the copy, so one base packet serves several rows and
  // calls can be nested to change two bytes.
  auto with = [](std::vector<uint8_t> d, size_t at, uint8_t v) {
    d[at] = v;
    return d;
  };
  // The low four bits of the first byte are the CSRC count. Two words take 8 of the 40 payload
  // bytes and leave 32.
  std::vector<uint8_t> csrc2 = Rtp(96, 1, 0, 7, 40, false, 0x82);
  std::vector<uint8_t> ext = Rtp(96, 1, 0, 7, 40, false, 0x90);
  // Bytes 14 and 15 are the extension's length in words, not counting its own 4-byte header. One
  // word makes 8 bytes in all, so 40 becomes 32.
  ext[12] = 0xBE, ext[13] = 0xDE, ext[14] = 0, ext[15] = 1;
  std::vector<uint8_t> both = Rtp(96, 1, 0, 7, 40, false, 0x92);
  // The extension follows the CSRC list, so its header starts at 12 + 8 = 20. CSRC words,
  // extension header and one extension word take 16 bytes, leaving 24.
  both[20] = 0, both[21] = 0, both[22] = 0, both[23] = 1;
  std::vector<uint8_t> padded = Rtp(96, 1, 0, 7, 8, false, 0xA0);
  padded.back() = 4;
  // In the refused rows a count points beyond the data: index 19 is the last byte of a 20-byte
  // packet and claims 200 bytes of padding, 0x8F claims 15 CSRC words or 60 bytes where 20 follow,
  // and an extension length of 0xFFFF claims 65535 words.
  const Row rows[] = {
      {"plain", Rtp(96, 1, 0, 7, 40), 0, 40},
      {"version 1", Rtp(96, 1, 0, 7, 40, false, 0x40), -1, 0},
      {"payload type 97", Rtp(97, 1, 0, 7, 40), -1, 0},
      {"CSRC count 2", csrc2, 0, 32},
      {"extension of one word", ext, 0, 32},
      {"CSRC with extension", both, 0, 24},
      {"padding of 4", padded, 0, 4},
      {"padding past the length", with(Rtp(96, 1, 0, 7, 8, false, 0xA0), 19, 200), -1, 0},
      {"CSRC past the packet", Rtp(96, 1, 0, 7, 20, false, 0x8F), -1, 0},
      {"extension past the packet", with(with(ext, 14, 0xFF), 15, 0xFF), -1, 0},
      {"extension header past the packet", Rtp(96, 1, 0, 7, 0, false, 0x90), -1, 0},
      {"shorter than a header", std::vector<uint8_t>{0x80, 96, 0, 1}, -1, 0},
      {"empty", std::vector<uint8_t>{}, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Delivered> out;
    RtpSession* s = MakeSession(kRtpProfileGeneric, kRtpSenderCounters | kRtpReceptionStats, 96, &out);
    // The datagram sits at the end of an exactly sized heap block, so ASan sees any over-read.
    std::vector<uint8_t> block(kRtpRecordRoom + row.datagram.size());
    // An empty vector may return a null data pointer, and passing that to memcpy is undefined even
    // for zero bytes.
    if (!row.datagram.empty()) std::memcpy(block.data() + kRtpRecordRoom, row.datagram.data(), row.datagram.size());
    auto* r = reinterpret_cast<RtpPacketRecord*>(block.data());
    r->offset = kRtpRecordRoom;
    r->length = static_cast<uint16_t>(row.datagram.size());
    EXPECT_EQ(gRtpSession_Receive(s, r), row.result);
    if (row.result == 0) {
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(out[0].data.size(), row.payload);
      EXPECT_TRUE(s->peer_heard);
    } else {
      EXPECT_TRUE(out.empty());
      // A rejected packet must not claim the source entry, or a malformed first packet would keep
      // out the real sender.
      EXPECT_EQ(s->sources[0].state, kRtpSourceFree);
    }
    gRtpSession_Destroy(s);
  }
}

// The second SSRC is refused while the first holds the table, and the first goes on being accepted
// afterwards. Sequence 11 from the refused source does not use up the number for the admitted one.
TEST(RtpReceive, OneSourceTableAdmitsOnlyTheFirstSsrc) {
  std::vector<Delivered> out;
  RtpSession* s = MakeSession(kRtpProfileGeneric, kRtpSenderCounters | kRtpReceptionStats, 96, &out);
  Buffer b;
  PlaceDatagram(&b, Rtp(96, 10, 0, 0x1111, 4), 0);
  EXPECT_EQ(gRtpSession_Receive(s, b.record()), 0);
  PlaceDatagram(&b, Rtp(96, 11, 0, 0x2222, 4), 0);
  EXPECT_EQ(gRtpSession_Receive(s, b.record()), -1);
  PlaceDatagram(&b, Rtp(96, 11, 0, 0x1111, 4), 0);
  EXPECT_EQ(gRtpSession_Receive(s, b.record()), 0);
  ASSERT_EQ(out.size(), 2u);
  // Zero marks the packet that created the source entry, 1 a packet from a source already in the
  // table.
  EXPECT_EQ(out[0].source_seen, 0u);
  EXPECT_EQ(out[1].source_seen, 1u);
  gRtpSession_Destroy(s);
}

TEST(RtpSequence, ProbationWrapDuplicatesAndRestart) {
  RtpReceptionStats st{};
  st.probation = 2;
  st.max_dropout = 128;
  st.max_misorder = 128;
  // A new source as the session initialises it from its first packet.
  st.highest = 100;
  // A sequence number has 16 bits, so 0x10001 can match none and means that no jump is waiting to
  // be confirmed.
  st.base = 99;
  st.bad_sequence = 0x10001;
  // With a probation of 2 the first packet gives -1 and leaves one to go. 101 follows on, ends
  // probation and starts the count there: base 101 and received 1, so 100 is not counted.
  EXPECT_EQ(gRtp_UpdateSeq(&st, 100), -1);
  EXPECT_EQ(st.probation, 1);
  EXPECT_EQ(gRtp_UpdateSeq(&st, 101), 0);
  EXPECT_EQ(st.probation, 0);
  EXPECT_EQ(st.base, 101);
  EXPECT_EQ(st.received, 1u);
  // The steps share one record, so their order matters. 90 is 12 behind 102, within the misorder
  // limit of 128, and leaves highest alone. 302 is 200 ahead, over the dropout limit of 128, and
  // changes none of the checked fields until 303 confirms it.
  struct Step {
    uint16_t sequence;
    int result;
    uint32_t cycles;
    uint16_t highest;
    uint32_t received;
  } steps[] = {
      {102, 0, 0, 102, 2},
      {102, 0, 0, 102, 3},              // a duplicate counts as in order
      {90, kRtpReordered, 0, 102, 4},   // reordered
      {302, -1, 0, 102, 4},             // a jump of 200 is ignored once
      {303, kRtpRestarted, 0, 303, 1},  // ... and taken as a restart when it continues
      {304, 0, 0, 304, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sequence);
    EXPECT_EQ(gRtp_UpdateSeq(&st, step.sequence), step.result);
    EXPECT_EQ(st.cycles, step.cycles);
    EXPECT_EQ(st.highest, step.highest);
    EXPECT_EQ(st.received, step.received);
  }
  // The restart moved the base to the packet that confirmed the jump, and the in-order 304 left it
  // there.
  EXPECT_EQ(st.base, 303);
  // Placed just below the wrap to avoid feeding thousands of packets. 65535 is in order, 0 is one
  // step further and adds 65536 to cycles, and 1 must not add it again.
  st.highest = 65534;
  EXPECT_EQ(gRtp_UpdateSeq(&st, 65535), 0);
  EXPECT_EQ(gRtp_UpdateSeq(&st, 0), 0);
  EXPECT_EQ(st.cycles, 65536u);
  EXPECT_EQ(gRtp_UpdateSeq(&st, 1), 0);
  EXPECT_EQ(st.cycles, 65536u);
}

// Sends ten packets paced by their timestamps, then one that is late, all on one source, because
// jitter is judged from one packet to the next.
TEST(RtpJitter, OnTimeStaysZeroAndOneLatePacketRaisesItToOne) {
  std::vector<Delivered> out;
  RtpSession* s = MakeSession(kRtpProfileGeneric, kRtpSenderCounters | kRtpReceptionStats, 96, &out);
  Buffer b;
  for (uint32_t i = 0; i < 10; ++i) {
    PlaceDatagram(&b, Rtp(96, uint16_t(i), i * 6000, 5, 4), 0);
    // 6000 ticks are 66.67 ms at 90 kHz; arrivals follow exactly the timestamps.
    b.record()->arrival = 1000 + static_cast<uint32_t>(i * 6000 / 90.0);
    ASSERT_EQ(gRtpSession_Receive(s, b.record()), 0);
  }
  // Arrivals are cut to whole milliseconds, so the steps are 66 or 67 (1066, 1133, 1200). That
  // rounding must not show up as jitter.
  EXPECT_EQ(s->sources[0].stats->jitter, 0u);
  // 60000 ticks are 666 whole milliseconds, so this packet comes 16 ms late. Jitter moves by a
  // sixteenth of the deviation, which gives 16 / 16 = 1.
  PlaceDatagram(&b, Rtp(96, 10, 60000, 5, 4), 1000 + 666 + 16);
  ASSERT_EQ(gRtpSession_Receive(s, b.record()), 0);
  EXPECT_EQ(s->sources[0].stats->jitter, 1u);
  gRtpSession_Destroy(s);
}

TEST(RtpH263, PayloadHeaderIsUndone) {
  struct Row {
    const char* name;
    std::vector<uint8_t> header;
    int result;
    // Starts from the 1000 data bytes. P set puts back two zero bytes: 1002. A VRC byte or extra
    // picture header is dropped. PLEN 33 is split over both bytes, 32 from the low bit of 0x01 and
    // 1 from 0x08 >> 3, and as the row supplies none of those bytes, 33 of the 1000 are dropped.
    size_t length;
    bool picture_start;
  } rows[] = {
      {"P set", {0x04, 0x00}, 0, 1002, true},
      {"P clear", {0x00, 0x00}, 0, 1000, false},
      {"VRC byte", {0x02, 0x00, 0x55}, 0, 1000, false},
      {"PLEN 3 and P", {0x04, 0x18, 1, 2, 3}, 0, 1002, true},
      {"PLEN 33", std::vector<uint8_t>{0x01, 0x08}, 0, 1000 - 33, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Delivered> out;
    RtpSession* s = MakeSession(kRtpProfileH263, kRtpReceptionStats, 96, &out);
    std::vector<uint8_t> d = Rtp(96, 1, 0, 9, 0, true);
    d.insert(d.end(), row.header.begin(), row.header.end());
    // The data starts at 0x10, not zero, so the first byte behind the two restored zeros can be
    // told apart from them. The highest value is 0x10 + 199 = 215 and fits a byte.
    for (int i = 0; i < 1000; ++i) d.push_back(uint8_t(0x10 + i % 200));
    Buffer b;
    PlaceDatagram(&b, d, 0);
    ASSERT_EQ(gRtpSession_Receive(s, b.record()), row.result);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].data.size(), row.length);
    if (row.picture_start) {
      EXPECT_EQ(out[0].data[0], 0);
      EXPECT_EQ(out[0].data[1], 0);
      // In the PLEN 3 row this also shows that the bytes 1, 2, 3 are gone from between the zeros
      // and the data.
      EXPECT_EQ(out[0].data[2], 0x10);
    } else {
      EXPECT_EQ(out[0].data.back(), uint8_t(0x10 + 999 % 200));
    }
    // The RTP marker is set in each row and gives bit 1. A picture start adds 0x10, so the value
    // is 0x11 or 0x01.
    EXPECT_EQ(out[0].marker, (row.picture_start ? 0x10 : 0) | 1);
    gRtpSession_Destroy(s);
  }
  // Too short for its own header fields.
  for (std::vector<uint8_t> header : {std::vector<uint8_t>{0x04, 0x00}, {0x02, 0x00},
                                      {0x00, 0x28, 1, 2}}) {
    // The first header sets P but has no data behind it, the second announces a VRC byte that is
    // absent, and the third has PLEN 5 (0x28 >> 3) with two bytes left.
    std::vector<Delivered> out;
    RtpSession* s = MakeSession(kRtpProfileH263, kRtpReceptionStats, 96, &out);
    std::vector<uint8_t> d = Rtp(96, 1, 0, 9, 0);
    d.insert(d.end(), header.begin(), header.end());
    std::vector<uint8_t> block(kRtpRecordRoom + d.size());
    std::memcpy(block.data() + kRtpRecordRoom, d.data(), d.size());
    auto* r = reinterpret_cast<RtpPacketRecord*>(block.data());
    r->offset = kRtpRecordRoom;
    r->length = static_cast<uint16_t>(d.size());
    EXPECT_EQ(gRtpSession_Receive(s, r), -1);
    EXPECT_TRUE(out.empty());
    gRtpSession_Destroy(s);
  }
}

// Drives the stream binding, which takes descriptors from a pool of two and hands them to Deliver.
// The binding is opened and closed by the test, the pool by the fixture.
struct BindingFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(MFW_PoolCreate(&pool, 2, sizeof(RtpDescriptor), nullptr, nullptr, nullptr), 0);
  }
  void TearDown() override { MFW_PoolDestroy(pool); }

  // Keeps the descriptor pointer itself, so the descriptor is out of the pool until the test calls
  // MFW_PoolRelease.
  static int Deliver(void* context, MFW_MediaBuffer* d) {
    static_cast<BindingFixture*>(context)->delivered.push_back(d);
    return 0;
  }
  // Records the pointer and releases no memory, since the buffers are locals of the test.
  static int Free(uint8_t* buffer) {
    freed.push_back(buffer);
    return 0;
  }
  // Unlike PlaceDatagram this sets no record field except the arrival word. The total length, room
  // included, and the offset go to gRtpStream_Receive as arguments.
  int Receive(Buffer* b, const std::vector<uint8_t>& datagram, uint32_t arrival) {
    std::memset(b->bytes, 0, kRtpRecordRoom);
    std::memcpy(b->bytes + kRtpArrivalWord, &arrival, 4);  // where the socket layer stamps it
    std::memcpy(b->bytes + kRtpRecordRoom, datagram.data(), datagram.size());
    return gRtpStream_Receive(binding, b->record(), kRtpRecordRoom + datagram.size(), kRtpRecordRoom);
  }

  MFW_Pool* pool = nullptr;
  RtpStreamBinding* binding = nullptr;
  std::vector<MFW_MediaBuffer*> delivered;
  // The free callback gets no context, so its record has to be static. It outlives a single test,
  // and a test that reads it clears it first.
  static inline std::vector<uint8_t*> freed;
};

TEST_F(BindingFixture, DeliversDescriptorsTimedFromTheFirstPacket) {
  freed.clear();
  RtpStreamDescription description{0x202, 2, 2, 90000, 96};
  ASSERT_EQ(gRtpStream_Open(&binding, &description, pool, Deliver, nullptr, this, Free), 0);
  Buffer a, b, c;
  std::vector<uint8_t> first = Rtp(96, 500, 0xFFFFF000u, 3, 0);
  // P is set, so the payload header is replaced by two zeros ahead of 0x80 0x02, which makes the 4
  // bytes checked below.
  first.insert(first.end(), {0x04, 0x00, 0x80, 0x02});
  ASSERT_EQ(Receive(&a, first, 777), 0);
  std::vector<uint8_t> second = Rtp(96, 501, 0xFFFFF000u + 9000, 3, 0, true);  // past the wrap
  second.insert(second.end(), {0x00, 0x00, 0x11});
  ASSERT_EQ(Receive(&b, second, 880), 0);
  ASSERT_EQ(delivered.size(), 2u);
  const MFW_MediaBuffer* d0 = delivered[0];
  EXPECT_EQ(d0->flags, kRtpDescriptorKind);
  EXPECT_EQ(d0->timestamp, 0u);
  EXPECT_EQ(d0->length, 4u);
  EXPECT_EQ(d0->data[0], 0);
  EXPECT_EQ(d0->data[2], 0x80);
  EXPECT_EQ(d0->second, 2);  // picture start, no marker
  EXPECT_EQ(d0->order, 500u);
  const auto* ext = static_cast<const RtpDescriptorExtension*>(d0->extension);
  EXPECT_EQ(ext->type, 1u);
  EXPECT_EQ(ext->size, 12u);
  EXPECT_EQ(ext->packet, a.record());
  EXPECT_EQ(ext->packet->arrival, 777u);
  // Media time is the distance from the first packet in milliseconds. The 32-bit subtraction
  // carries across the wrap: 9000 ticks at 90000 per second are 100.
  EXPECT_EQ(delivered[1]->timestamp, 100u);
  EXPECT_EQ(delivered[1]->second, 1);  // marker
  EXPECT_EQ(delivered[1]->order, 501u);
  // The pool of two is empty: the third packet is dropped and its buffer freed.
  ASSERT_EQ(Receive(&c, second, 900), -1);
  ASSERT_EQ(freed.size(), 1u);
  EXPECT_EQ(freed[0], c.bytes);
  // Packet and descriptor go back separately. This call finds the packet through the descriptor
  // and returns it by way of Free, so it comes before the descriptor is released to the pool.
  EXPECT_EQ(gRtpStream_ReleasePacket(delivered[0]), 0);
  EXPECT_EQ(freed.back(), a.bytes);
  // Rebased: the next packet is time 0 again.
  MFW_PoolRelease(delivered[0]);
  delivered.clear();
  gRtpStream_Rebase(binding);
  std::vector<uint8_t> later = Rtp(96, 502, 123456, 3, 0, true);
  later.insert(later.end(), {0x00, 0x00, 0x22});
  ASSERT_EQ(Receive(&a, later, 950), 0);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]->timestamp, 0u);
  // The second packet's descriptor is still out, so this release is what gives the next receive a
  // descriptor to use.
  MFW_PoolRelease(delivered[0]);
  EXPECT_EQ(Receive(&a, later, 950), 0);
  // An offset of 20 leaves too little room for the record in front of the datagram.
  EXPECT_EQ(gRtpStream_Receive(binding, a.record(), 100, 20), -1) << "offset below 36";
  gRtpStream_Close(binding);
}

TEST_F(BindingFixture, CodecsWithoutABuiltProfileCannotBeOpened) {
  // Each refusal must also leave the binding null, so that a caller can tell it has nothing to
  // close.
  for (uint32_t codec : {0x203u, 0x101u, 0x777u}) {
    RtpStreamDescription description{codec, 2, 2, 90000, 96};
    EXPECT_EQ(gRtpStream_Open(&binding, &description, pool, Deliver, nullptr, this, Free), -1);
    EXPECT_EQ(binding, nullptr);
  }
  // The codec is the one that opens in the test above. The second field is what differs, 3 in
  // place of 2, and that alone makes the open fail.
  RtpStreamDescription udp{0x202, 3, 2, 90000, 96};
  EXPECT_EQ(gRtpStream_Open(&binding, &udp, pool, Deliver, nullptr, this, Free), -1);
}

}  // namespace
