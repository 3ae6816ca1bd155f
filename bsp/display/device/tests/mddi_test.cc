// The MDDI host over the simulated link: power-up with the client's capability packet, video
// packets split per row (16 + 1 pixels at 18 bits, the repacked words, the fill flag), batches of
// ten entries, register-access packet bytes, a hibernating link woken by a waiting batch and the
// reverse ring reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "bsp/display/device/mddi.h"
#include "bsp/display/mdp/tables.h"
#include "bsp/display/device/tests/fixture.h"

namespace display {
namespace {

using testing::Eventually;

// Registered during static initialisation, so the device exists before the first test runs; the
// test framework owns and deletes the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new testing::DeviceEnvironment);

// A packet shorter than the header leaves the remaining fields zero instead of reading past its
// end.
VideoPacket HeaderOf(const std::vector<uint8_t>& packet) {
  VideoPacket v{};
  std::memcpy(&v, packet.data(), std::min(packet.size(), sizeof v));
  return v;
}

std::vector<uint8_t> DataOf(const std::vector<uint8_t>& packet, size_t header) {
  return {packet.begin() + static_cast<long>(header), packet.end()};
}

// The type follows a two-byte length, hence index 2; the size check keeps that read inside short
// packets.
std::vector<std::vector<uint8_t>> VideoOnly() {
  std::vector<std::vector<uint8_t>> out;
  for (auto& p : hwdisplay::Packets()) {
    if (p.size() >= 4 && p[2] == kVideoType) out.push_back(p);
  }
  return out;
}

class MddiTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetBoard(2); }
  void TearDown() override {
    // The clock hook captures this fixture and writes to clock_switches_, which is destroyed
    // before host_ in member order. Dropping the host here keeps the vector alive for a switch-off
    // made during its destruction.
    host_.reset();
    hwdisplay::ResetChip();
  }

  // Tests call this themselves rather than SetUp, so they can choose the pixel depth or alter the
  // chip first. The link becomes active on another thread, hence the wait, and the packets of
  // power-up are cleared so that a test sees just its own traffic.
  void Start(uint32_t output_bits = 18) {
    MddiHooks hooks;
    hooks.output_bits = output_bits;
    hooks.clock = [this](uint32_t clock, bool on) {
      if (clock == kClockMddi) clock_switches_.push_back(on);
    };
    host_ = std::make_unique<MddiHost>(std::move(hooks));
    ASSERT_TRUE(host_->PowerUp());
    ASSERT_TRUE(Eventually([&] { return host_->State() == LinkState::kActive; }));
    hwdisplay::ClearPackets();
  }

  // Reads the simulated chip directly, past the host object, so it shows what was really written;
  // the offset is in bytes.
  uint32_t HostRegister(uint32_t offset) {
    auto* regs = static_cast<uint8_t*>(hwdisplay::MapPhysical(hwdisplay::kMddiBase, hwdisplay::kMddiSize));
    return hwdisplay::Read32(regs + offset);
  }

  std::unique_ptr<MddiHost> host_;
  std::vector<bool> clock_switches_;
};

TEST_F(MddiTest, PowerUpReadsTheClientCapability) {
  Start();
  EXPECT_EQ(static_cast<int16_t>(host_->Capability()[31]), hwdisplay::mddi::kCapabilityWord31);
  EXPECT_EQ(HostRegister(hwdisplay::mddi::kTiming), 0u) << "this client needs no timing change";
  EXPECT_EQ(HostRegister(hwdisplay::mddi::kRevRate), 0u) << "the reverse rate is restored";
  EXPECT_EQ(HostRegister(hwdisplay::mddi::kConfig + 4), 15360u);
  // Exactly one entry: the clock went on once and did not toggle during power-up.
  EXPECT_EQ(clock_switches_, std::vector<bool>{true});
  EXPECT_TRUE(bsp::Load(bsp::Globals().TcxoVoteWord) & (1u << kTcxoLinkActive));

  host_->PowerDown();
  EXPECT_EQ(host_->State(), LinkState::kOff);
  EXPECT_EQ(clock_switches_, (std::vector<bool>{true, false}));
  EXPECT_FALSE(bsp::Load(bsp::Globals().TcxoVoteWord) & (1u << kTcxoLinkActive));
}

TEST_F(MddiTest, AnotherClientGetsTheSlowerTiming) {
  // Must precede Start, because the capability is read during power-up.
  hwdisplay::SetCapabilityWord31(7);
  Start();
  EXPECT_EQ(host_->Capability()[31], 7u);
  EXPECT_EQ(HostRegister(hwdisplay::mddi::kTiming), 50u);
}

TEST_F(MddiTest, SeventeenPixelsAt18BitsGoAsPacketsOf16And1) {
  Start(18);
  std::vector<uint16_t> row(17);
  // The products are cut to 16 bits: from i = 14 on they wrap, 0x1234 * 15 = 0x1110C becoming
  // 0x110C.
  for (uint16_t i = 0; i < 17; ++i) row[i] = static_cast<uint16_t>(0x1234 * (i + 1));
  ASSERT_TRUE(host_->QueueImage(row.data(), 16, 3, false, 17, 0, 0, 1, 17, 5, 10));

  const auto packets = VideoOnly();
  ASSERT_EQ(packets.size(), 2u);
  const VideoPacket a = HeaderOf(packets[0]), b = HeaderOf(packets[1]);
  EXPECT_EQ(a.pixel_count, 16);
  EXPECT_EQ(b.pixel_count, 1);
  // Both packets describe the whole window, with inclusive edges: left 10 and 17 pixels give right
  // 10 + 17 - 1 = 26. Only the start column tells the pieces apart, 10 and 10 + 16 = 26.
  for (const VideoPacket& v : {a, b}) {
    EXPECT_EQ(v.type, kVideoType);
    EXPECT_EQ(v.format, kFormat666);
    EXPECT_EQ(v.attributes, 0xC3);
    EXPECT_EQ(v.left, 10);
    EXPECT_EQ(v.right, 26);
    EXPECT_EQ(v.top, 5);
    EXPECT_EQ(v.bottom, 5);
    EXPECT_EQ(v.y_start, 5);
  }
  EXPECT_EQ(a.x_start, 10);
  EXPECT_EQ(b.x_start, 26);
  // The length is 24 plus the pixel data: 16 * 18 bits are 36 bytes, and a single pixel's 18 bits
  // round up to 3.
  EXPECT_EQ(a.length, 24 + 36);
  EXPECT_EQ(b.length, 24 + 3);

  // The data are the display processor's repacked words.
  uint16_t words[18];
  mdp::Repack18(row.data(), 16, false, words);
  std::vector<uint8_t> expected(36);
  std::memcpy(expected.data(), words, 36);
  EXPECT_EQ(DataOf(packets[0], sizeof(VideoPacket)), expected);
  // The lone pixel is padded with zeros to a group of 8, which repacks to 9 whole words; only the
  // first 3 bytes belong to the packet.
  uint16_t last[8] = {row[16]};
  mdp::Repack18(last, 8, false, words);
  std::vector<uint8_t> tail(3);
  std::memcpy(tail.data(), words, 3);
  EXPECT_EQ(DataOf(packets[1], sizeof(VideoPacket)), tail);

  // The panel shows each pixel at 6 bits a colour.
  const hwdisplay::Frame image = hwdisplay::PanelImage();
  for (uint32_t i = 0; i < 17; ++i) {
    const uint16_t v = row[i];
    const uint8_t* px = &image.rgb[(size_t{5} * 240 + 10 + i) * 3];
    // Red has 5 bits in the source and gets its top bit repeated as the sixth. For i = 7, v is
    // 0x91A0: red 18 becomes 18 * 2 + 1 = 37, while green is taken as it is, 13.
    const uint32_t r6 = ((v >> 11) & 0x1F) << 1 | ((v >> 15) & 1), g6 = (v >> 5) & 0x3F;
    EXPECT_EQ(px[0] >> 2, r6) << i;
    EXPECT_EQ(px[1] >> 2, g6) << i;
  }
}

TEST_F(MddiTest, TheFillFlagSendsOnlyWhite) {
  for (uint32_t bits : {16u, 18u}) {
    SCOPED_TRACE(bits);
    testing::ResetBoard(2);
    Start(bits);
    ASSERT_TRUE(host_->QueueImage(nullptr, 16, 3, true, 40, 0, 0, 2, 40, 0, 0));
    const auto packets = VideoOnly();
    // Both depths need three packets for each of the two rows: 18 + 18 + 4 pixels at 16 bits, 16 +
    // 16 + 8 at 18 bits.
    ASSERT_EQ(packets.size(), bits == 16 ? 6u : 6u);
    for (const auto& p : packets) {
      const auto data = DataOf(p, sizeof(VideoPacket));
      EXPECT_EQ(data.size(), PacketBytes(HeaderOf(p).pixel_count, bits));
      for (uint8_t byte : data) ASSERT_EQ(byte, 0xFF);
    }
    const hwdisplay::Frame image = hwdisplay::PanelImage();
    // The last pixel of the second row, at the window's far corner; the next check takes column 40
    // of the first row, just outside.
    EXPECT_EQ(image.rgb[(240 + 39) * 3], 0xFF);
    EXPECT_EQ(image.rgb[40 * 3], 0) << "nothing right of the window";
    host_.reset();
  }
}

TEST_F(MddiTest, ABatchHoldsTenEntries) {
  struct Row {
    // Batches are the packets divided by ten, rounded up: 15 and 14 need two, 10 fills one
    // exactly. The last case sends 25 one-packet rows in 3 batches, so a batch may span rows.
    uint32_t bits, width, rows, packets, batches;
  } rows[] = {
      {18, 240, 1, 15, 2},  // 16 pixels a packet
      {16, 240, 1, 14, 2},  // 18 a packet
      {18, 160, 1, 10, 1},
      {18, 16, 25, 25, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.width);
    testing::ResetBoard(2);
    Start(r.bits);
    std::vector<uint16_t> picture(size_t{r.width} * r.rows, 0x07E0);
    // The counter runs on from power-up, so only the difference belongs to this image.
    const uint32_t batches = host_->Batches();
    ASSERT_TRUE(host_->QueueImage(picture.data(), 16, 3, false, r.width, 0, 0, r.rows, r.width, 0, 0));
    EXPECT_EQ(VideoOnly().size(), r.packets);
    EXPECT_EQ(host_->Batches() - batches, r.batches);
    EXPECT_EQ(host_->FreeEntries(), 30u) << "every entry comes back";
    host_.reset();
  }
}

// The first call pairs a 24-bit source with an 18-bit link. The second passes no picture without
// the fill flag, the flag being what makes a null pointer acceptable. Neither may leave a packet
// behind.
TEST_F(MddiTest, RefusedPairingsAndEmptyWindows) {
  Start(18);
  uint8_t rgb[12] = {};
  EXPECT_FALSE(host_->QueueImage(rgb, 24, 3, false, 4, 0, 0, 1, 4, 0, 0));
  EXPECT_FALSE(host_->QueueImage(nullptr, 16, 3, false, 4, 0, 0, 1, 4, 0, 0));
  EXPECT_TRUE(VideoOnly().empty());
}

TEST_F(MddiTest, RegisterAccessPacketBytes) {
  Start();
  ASSERT_TRUE(host_->RegisterWrite(0x1D0004, 0x12345678));
  const auto packets = hwdisplay::Packets();
  ASSERT_EQ(packets.size(), 1u);
  // Numbers go low byte first: the address 0x1D0004 fills bytes 8 to 11 and the value the last
  // four.
  const std::vector<uint8_t> expected = {18, 0, 146, 0, 0, 0, 1, 0, 0x04, 0x00, 0x1D, 0x00, 0, 0,
                                         0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(packets[0], expected);
  EXPECT_EQ(hwdisplay::BridgeRegister(0x1D0004), 0x12345678u);
}

TEST_F(MddiTest, AHibernatingLinkWakesForAWaitingBatch) {
  Start();
  hwdisplay::HibernateLink();
  // The state and the clock are both awaited, so the write below starts from a link that is fully
  // asleep.
  ASSERT_TRUE(Eventually([&] { return host_->State() == LinkState::kHibernating && !host_->ClockOn(); }));
  EXPECT_FALSE(bsp::Load(bsp::Globals().TcxoVoteWord) & (1u << kTcxoLinkActive));

  // No wait follows this call: the write has to wake the link and reach the bridge before it
  // returns.
  ASSERT_TRUE(host_->RegisterWrite(0x180004, 224));
  EXPECT_EQ(hwdisplay::BridgeRegister(0x180004), 224u);
  EXPECT_EQ(host_->State(), LinkState::kActive);
  EXPECT_TRUE(host_->ClockOn());
  EXPECT_GE(host_->Counters().by_bit[14], 1u) << "the hibernation interrupt was counted";
}

// The reader is static and works on plain memory, so no host or chip is needed. A packet is a
// two-byte length, low byte first, and that many bytes; both parts are copied out. In the wrapping
// case 94 + 2 + 2 = 98 becomes offset 2 in the 96-byte ring, and the one byte left before the
// write offset is too short for a length, so it stays unread. A bad length counts once and moves
// the read offset to the write offset, discarding what was pending.
TEST(MddiReverseRing, ReadsPacketsAndNeverLeavesTheRing) {
  struct Case {
    const char* name;
    uint32_t read, write;
    std::vector<std::pair<uint32_t, uint8_t>> bytes;  // ring offset, value
    uint32_t capacity;
    std::vector<uint8_t> expected;
    uint32_t read_after;
    uint32_t bad;
  } cases[] = {
      {"one packet", 0, 5, {{0, 3}, {1, 0}, {2, 7}, {3, 8}, {4, 9}}, 96, {3, 0, 7, 8, 9}, 5, 0},
      {"wraps at the end", 94, 3, {{94, 2}, {95, 0}, {0, 0xA}, {1, 0xB}}, 96, {2, 0, 0xA, 0xB}, 2, 0},
      {"two packets", 10, 16, {{10, 1}, {11, 0}, {12, 5}, {13, 1}, {14, 0}, {15, 6}}, 96, {1, 0, 5, 1, 0, 6}, 16, 0},
      {"length past the written data", 0, 4, {{0, 0xFF}, {1, 0xFF}}, 96, {}, 4, 1},
      {"packet larger than the reply slot", 0, 6, {{0, 4}, {1, 0}}, 4, {}, 6, 1},
      {"nothing written", 7, 7, {}, 96, {}, 7, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t ring[kRevRingBytes] = {};
    for (auto [at, v] : c.bytes) ring[at] = v;
    // The filler makes bytes that were counted but not written show up in the comparison.
    std::vector<uint8_t> out(c.capacity, 0xEE);
    uint32_t read = c.read, bad = 0;
    const uint32_t got = MddiHost::ReadReverseRing(ring, &read, c.write, out.data(), c.capacity, &bad);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + got), c.expected);
    EXPECT_EQ(read, c.read_after);
    EXPECT_EQ(bad, c.bad);
  }
}

TEST_F(MddiTest, ReverseDataFromTheClientIsCountedAndBadLengthsDropped) {
  Start();
  // Power-up may already have counted reverse packets, so the checks are relative to this value.
  const uint32_t before = host_->Counters().reverse_packets;
  hwdisplay::InjectReverse({4, 0, 1, 2, 3, 4});
  ASSERT_TRUE(Eventually([&] { return host_->Counters().reverse_packets == before + 1; }));
  // The length reads as 0xFFF0 with one byte behind it. It raises only bad_reverse, which is why
  // the next good packet brings the total to before + 2.
  hwdisplay::InjectReverse({0xF0, 0xFF, 1});
  ASSERT_TRUE(Eventually([&] { return host_->Counters().bad_reverse == 1; }));
  hwdisplay::InjectReverse({1, 0, 9});
  ASSERT_TRUE(Eventually([&] { return host_->Counters().reverse_packets == before + 2; }))
      << "the ring reads on after a bad length";
}

}  // namespace
}  // namespace display
