// Cardslot over the simulated SD controller and the minimal SD bus, on the manual clock: error
// counting and the power cycle after five failures, requests refused while a card is not ready
// or the other slot is being inserted, the power IOCTLs, the card-detect debounce, the
// controller clock switched off around changes to and from 100 kHz, and the R2 word order.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bsp/cardslot/cardslot.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "hardware/board/sd_card.h"
#include "platform/devices/devices.h"
#include "platform/devices/sd_bus.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

namespace sd = platform::sdbus;
using bsp::cardslot::Controller;

// With 512-byte blocks each image is 256 * 512 = 131072 bytes.
constexpr uint32_t kBlocks = 256;

// Fills an image with a pattern that tells blocks and cards apart. Since 7 * 512 is a multiple of
// 256, i * 7 alone would make every block the same; i / 512 shifts each block by its number. Byte
// 0 of block 3 is 3 with seed 0 and 102 with seed 99.
std::string MakeImage(const std::filesystem::path& path, uint8_t seed) {
  std::vector<uint8_t> bytes(kBlocks * board::kSdBlockBytes);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512 + seed);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path.string();
}

// Holds both card images, the manual clock, the bus and the controller. The order of the members
// matters: controller_ is built on bus_, and destruction runs backwards, so the controller goes
// first, then the bus, while the clock and the device folder still exist.
class CardslotTest : public ::testing::Test {
 protected:
  // Slot 1 gets its card in each fixture test, while slot 0 stays empty until the test inserts
  // one. The shell event is created signalled, before a test can call Start.
  void SetUp() override {
    card0_ = MakeImage(device_.Folder() / "card0.img", 0);
    card1_ = MakeImage(device_.Folder() / "card1.img", 99);
    shell_ready_.reset(CreateEvent(nullptr, TRUE, TRUE, bsp::cardslot::kShellReadyEvent));
    board::Write32(board::kSdcSlotMux, 0);
    ASSERT_TRUE(board::InsertSdCard(1, card1_, board::SdCardKind::kRuraZiz));
  }

  // Moves the manual clock on until `done` holds; false after 20 s of real time.
  bool AdvanceUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
      if (done()) return true;
      // Each round moves the clock 50 ms and then gives the driver's threads 2 ms of real time to
      // react, so the 10000 rounds cover 500 s of simulated time.
      clock_.Advance(50);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  }
  // Runs `call` on another thread while the clock moves (a refused request pauses 1000 ms).
  sd::Status Run(const std::function<sd::Status()>& call) {
    // The call may sleep on the manual clock, so it can't run on the thread that advances it: the
    // test would wait for itself.
    auto result = std::async(std::launch::async, call);
    EXPECT_TRUE(AdvanceUntil([&] { return result.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
    // This blocks until the call ends, even when the expectation above has already failed.
    return result.get();
  }
  // Waits for both cards, not just slot 0's, because requests to one slot are refused while the
  // other is being inserted.
  void StartWithCard() {
    ASSERT_TRUE(board::InsertSdCard(0, card0_, board::SdCardKind::kMicroSd));
    ASSERT_EQ(controller_.Start(), sd::kSuccess);
    ASSERT_TRUE(AdvanceUntil([&] { return bus_.Card(0).ready && bus_.Card(1).ready; }));
  }
  // Reads the backing file rather than the bus, so it shows what the card really holds, including
  // blocks written earlier in the test.
  std::vector<uint8_t> Image0Block(uint32_t block) {
    std::ifstream in(card0_, std::ios::binary);
    in.seekg(block * 512);
    std::vector<uint8_t> out(512);
    in.read(reinterpret_cast<char*>(out.data()), 512);
    return out;
  }
  // Sends command 13, which carries the card address in the upper 16 bits of its argument and
  // moves no data. The tests use it as a probe that doesn't depend on the rules for data commands.
  sd::Status Status13(uint32_t slot) {
    sd::Request r;
    r.slot = slot;
    r.command = 13;
    r.argument = bus_.Card(slot).card_address << 16;
    return bus_.Submit(r);
  }

  platform::testing::TestDevice device_;
  platform::ManualClock clock_;
  platform::UniqueHandle shell_ready_;
  std::string card0_, card1_;
  sd::Bus bus_;
  Controller controller_{bus_};
};

TEST_F(CardslotTest, IdentifiesBothSlotsAndReadsBlocks) {
  StartWithCard();
  // The CIDs' manufacturer bytes are the top byte of response word 0: the R2 words come word 3
  // first, so a swapped order would give the low byte of word 3 instead.
  EXPECT_EQ(bus_.Card(0).manufacturer, 0x1Bu);
  EXPECT_EQ(bus_.Card(1).manufacturer, 0x52u);
  sd::BlockClient client(bus_, 0);
  std::vector<uint8_t> two(1024);
  ASSERT_EQ(client.Read(3, 2, two.data()), sd::kSuccess);
  const auto b3 = Image0Block(3), b4 = Image0Block(4);
  EXPECT_TRUE(std::equal(b3.begin(), b3.end(), two.begin()));
  EXPECT_TRUE(std::equal(b4.begin(), b4.end(), two.begin() + 512));

  std::vector<uint8_t> data(512, 0x5A);
  ASSERT_EQ(client.Write(7, 1, data.data()), sd::kSuccess);
  // The written block is looked up in the image file, so a driver that merely returned its own
  // buffer would not pass.
  EXPECT_EQ(Image0Block(7), data);
  sd::BlockClient rura(bus_, 1);
  std::vector<uint8_t> other(512);
  ASSERT_EQ(rura.Read(7, 1, other.data()), sd::kSuccess);
  EXPECT_NE(other, data) << "slot 1 is a card of its own";
  EXPECT_EQ(controller_.ClockRate(), 20000000u) << "the bus gets at most BaseClockFrequency";
}

TEST_F(CardslotTest, FiveFailedReadsPowerCycleTheCardOnTheSixth) {
  StartWithCard();
  sd::BlockClient client(bus_, 0);
  std::vector<uint8_t> block(512);
  // Exactly five single-block reads (command 17) on slot 0 will fail; the sixth finds no fault
  // left, so its refusal comes from the driver's error count.
  board::SetSdFault(0, 17, board::SdFault::kDataCrc, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(client.Read(1, 1, block.data()), sd::kCrcError) << i;
  EXPECT_EQ(controller_.ErrorCount(0), 5u);
  // The refused request pauses on the manual clock, hence Run; the five failing reads above return
  // without it.
  EXPECT_EQ(Run([&] { return client.Read(1, 1, block.data()); }), sd::kUnsuccessful);
  // The first insertion was the one at start, the second follows the power cycle. Only after it is
  // the error count back at 0.
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Card(0).insertions == 2 && bus_.Card(0).ready; }));
  EXPECT_EQ(controller_.ErrorCount(0), 0u);
  ASSERT_EQ(client.Read(1, 1, block.data()), sd::kSuccess);
  EXPECT_EQ(block, Image0Block(1));
}

TEST_F(CardslotTest, ASuccessBetweenFailuresResetsTheCount) {
  StartWithCard();
  sd::BlockClient client(bus_, 0);
  std::vector<uint8_t> block(512);
  // Four failures stay one short of the limit. With the second batch below there are eight in all,
  // yet the good read between them keeps the count from reaching five.
  board::SetSdFault(0, 17, board::SdFault::kDataTimeout, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client.Read(1, 1, block.data()), sd::kDataTimeout);
  EXPECT_EQ(controller_.ErrorCount(0), 4u);
  ASSERT_EQ(client.Read(2, 1, block.data()), sd::kSuccess);
  EXPECT_EQ(controller_.ErrorCount(0), 0u);
  board::SetSdFault(0, 17, board::SdFault::kDataCrc, 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client.Read(1, 1, block.data()), sd::kCrcError);
  ASSERT_EQ(client.Read(2, 1, block.data()), sd::kSuccess);
  EXPECT_EQ(block, Image0Block(2));
  EXPECT_EQ(bus_.Card(0).insertions, 1u) << "no power cycle";
}

TEST_F(CardslotTest, ReadWhileTheCardIsAt100kHzIsRefused) {
  StartWithCard();
  // 100000 is the clock rate in Hz asked for the slot. The card stays inserted and identified;
  // only its rate makes data requests unacceptable.
  sd::SlotInterface slow{true, 100000, 0};
  ASSERT_EQ(controller_.SlotOption(0, sd::kSetSlotInterface, &slow, sizeof slow), sd::kSuccess);
  const uint64_t commands = board::SdCommandCount(0);
  sd::BlockClient client(bus_, 0);
  // The buffer is preset so that a refused read can be seen to leave it untouched, just as the
  // command counter shows that nothing reached the card.
  std::vector<uint8_t> block(512, 0xEE);
  EXPECT_EQ(Run([&] { return client.Read(1, 1, block.data()); }), sd::kUnsuccessful);
  EXPECT_EQ(board::SdCommandCount(0), commands);
  EXPECT_EQ(block, std::vector<uint8_t>(512, 0xEE));
  EXPECT_EQ(Status13(0), sd::kSuccess) << "a command without data still goes";
}

TEST_F(CardslotTest, Slot1IsRefusedWhileSlot0IsBeingInserted) {
  StartWithCard();
  // The marker is set by hand to hold the driver in the middle of an insertion; -1 means that no
  // slot is being inserted.
  controller_.host().inserting_slot = 0;
  const uint64_t commands = board::SdCommandCount(1);
  EXPECT_EQ(Run([&] { return Status13(1); }), sd::kUnsuccessful);
  EXPECT_EQ(board::SdCommandCount(1), commands);
  EXPECT_EQ(Status13(0), sd::kSuccess);
  controller_.host().inserting_slot = -1;
  EXPECT_EQ(Status13(1), sd::kSuccess);
}

TEST_F(CardslotTest, PowerSetTakesD2AsD4AndRefusesD5) {
  StartWithCard();
  struct Case {
    DWORD asked;
    BOOL ok;
    DWORD state;
  };
  uint32_t resumes = 0;
  // The cases build on each other: the refused 5 must leave the 4 of the case before it, and each
  // 0 is a return from 4 that brings the card up again.
  for (const Case& c : {Case{2, TRUE, 4}, Case{5, FALSE, 4}, Case{0, TRUE, 0}, Case{3, TRUE, 4}, Case{0, TRUE, 0}}) {
    DWORD state = c.asked, out = 0;
    // Clears the code of an earlier round, so the check below sees only what this call set.
    SetLastError(0);
    const BOOL ok = controller_.PowerIoctl(IOCTL_POWER_SET, nullptr, 0, reinterpret_cast<BYTE*>(&state),
                                           sizeof state, &out);
    EXPECT_EQ(ok, c.ok) << c.asked;
    if (!ok) EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    if (ok) EXPECT_EQ(state, c.state) << c.asked;
    EXPECT_EQ(controller_.PowerState(), c.state) << c.asked;
    if (c.state == 4) EXPECT_FALSE(controller_.Enabled());
    if (ok && c.state == 0) {
      // The return to D0 re-inserted the removable card.
      ++resumes;
      // The insertion at start counts as one, so the count is 2 after the first resume and 3 after
      // the second.
      ASSERT_TRUE(AdvanceUntil([&] { return bus_.Card(0).insertions == 1 + resumes && bus_.Card(0).ready; }));
    }
  }
  EXPECT_EQ(resumes, 2u);
  std::vector<uint8_t> block(512);
  EXPECT_EQ(sd::BlockClient(bus_, 0).Read(5, 1, block.data()), sd::kSuccess);
  EXPECT_EQ(block, Image0Block(5));
  DWORD unknown = 0;
  EXPECT_FALSE(controller_.PowerIoctl(0x321010, nullptr, 0, reinterpret_cast<BYTE*>(&unknown), 4, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(CardslotTest, InsertAndRemoveWithinTheDebounceAreHandledOnce) {
  ASSERT_EQ(controller_.Start(), sd::kSuccess);
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Card(1).ready; }));
  EXPECT_EQ(controller_.DetectHandled(0), 0u) << "no card at start, nothing to handle";
  ASSERT_TRUE(board::InsertSdCard(0, card0_, board::SdCardKind::kMicroSd));
  // The card is in for only 500 ms of simulated time and gone before the driver acts on it.
  clock_.Advance(500);
  board::RemoveSdCard(0);
  // The bounce is handled as a single change although the card went in and out; the insertion
  // count at the end shows that it started no identification.
  ASSERT_TRUE(AdvanceUntil([&] { return controller_.DetectHandled(0) == 1; }));
  clock_.Advance(5000);
  ASSERT_TRUE(board::InsertSdCard(0, card0_, board::SdCardKind::kMicroSd));
  ASSERT_TRUE(AdvanceUntil([&] { return controller_.DetectHandled(0) == 2; }));
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Card(0).ready; }));
  EXPECT_EQ(bus_.Card(0).insertions, 1u) << "the bounce inserted nothing";
}

TEST_F(CardslotTest, ACardThatNeverLeavesIdentificationIsReinitialisedABoundedNumberOfTimes) {
  // The RuraZIZ answers 0 but never 1: each identification fails the insertion check.
  board::SetSdFault(1, 1, board::SdFault::kTimeout, 1000000);
  ASSERT_TRUE(board::InsertSdCard(0, card0_, board::SdCardKind::kMicroSd));
  ASSERT_EQ(controller_.Start(), sd::kSuccess);
  // Slot 0 must come up even though slot 1 keeps failing; the first insertion plus the four
  // repeats below make the five expected for slot 1.
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Card(0).ready; }));
  // Two re-initialisations from the check, then the card-detect thread's two retries, 10 s apart.
  ASSERT_TRUE(AdvanceUntil([&] { return bus_.Card(1).insertions == 5; }));
  // A minute more on the clock brings no other insertion.
  int steps = 0;
  // The predicate ends the loop after 1200 advances of 50 ms, which is 60 s, or sooner if another
  // insertion shows up. The result is ignored because the next line tells the two apart.
  AdvanceUntil([&] { return ++steps > 1200 || bus_.Card(1).insertions > 5; });
  EXPECT_EQ(bus_.Card(1).insertions, 5u);
  EXPECT_FALSE(bus_.Card(1).ready);
  std::vector<uint8_t> block(512);
  EXPECT_EQ(sd::BlockClient(bus_, 0).Read(1, 1, block.data()), sd::kSuccess) << "slot 0 still works";
}

TEST_F(CardslotTest, TheControllerClockIsOffAroundChangesToAndFrom100kHz) {
  StartWithCard();
  const uint32_t rca = bus_.Card(0).card_address;
  struct Step {
    uint32_t rate;
    bool gated;
  };
  // The card runs at 20 MHz after the start, so the steps go down to 100 kHz, back up, between two
  // higher rates, and down again. Only the step from 20 to 12 MHz has 100 kHz at neither end, so
  // it alone expects no gating.
  for (const Step& step : {Step{100000, true}, Step{20000000, true}, Step{12000000, false}, Step{100000, true}}) {
    sd::SlotInterface face{true, step.rate, rca};
    ASSERT_EQ(controller_.SlotOption(0, sd::kSetSlotInterface, &face, sizeof face), sd::kSuccess);
    // The log is cleared after the option is set and before the command goes out: the clock
    // registers are written with the next request, not by SlotOption.
    board::ClearWriteLog();
    ASSERT_EQ(Status13(0), sd::kSuccess) << step.rate;
    EXPECT_EQ(controller_.ClockRate(), step.rate);
    const auto log = board::WriteLog();
    // Starting at the log's size marks "not found", which the assertion below catches. If the
    // register was written more than once, the last write counts.
    size_t md = log.size();
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].address == board::kClockBase + 0xA8) md = i;
    }
    ASSERT_LT(md, log.size()) << step.rate;
    EXPECT_EQ(log[md].value, bsp::cardslot::ClockPairFor(step.rate).md);
    // Clock 5's enable bit is 0x100 of the controller's word 0.
    bool off_before = false, on_after = false;
    for (size_t i = 0; i < md; ++i) {
      // Each write to this word replaces the result, so what counts is the state of the bit just
      // before the rate changes. After the change one write with the bit set is enough.
      if (log[i].address == board::kClockBase) off_before = !(log[i].value & 0x100);
    }
    for (size_t i = md; i < log.size(); ++i) {
      if (log[i].address == board::kClockBase && (log[i].value & 0x100)) on_after = true;
    }
    EXPECT_EQ(off_before, step.gated) << step.rate;
    EXPECT_EQ(on_after, step.gated) << step.rate;
  }
}

TEST_F(CardslotTest, CancelCompletesTheRequestAndLeavesTheLockBalanced) {
  StartWithCard();
  sd::Request cancelled;
  // A critical section belongs to a thread. Cancelling on a thread that then ends would leave the
  // section held for good if one enter lacked its leave, and the request from another thread below
  // would hang.
  std::thread([&] { controller_.CancelRequest(cancelled); }).join();
  EXPECT_EQ(cancelled.status, sd::kCancelled);
  controller_.CancelRequest(cancelled);
  // Both another thread and this one still get the critical section.
  sd::Status other = 0;
  std::thread([&] { other = Status13(0); }).join();
  EXPECT_EQ(other, sd::kSuccess);
  EXPECT_EQ(Status13(0), sd::kSuccess);
}

TEST_F(CardslotTest, SlotOptions) {
  // The lengths are brought into range in place: 0 comes back as 1 and 4096 as 2048. The
  // controller is not started in this test, so the options work without Start.
  sd::BlockCapability caps{0, 4096};
  EXPECT_EQ(controller_.SlotOption(0, sd::kQueryBlockCapability, &caps, sizeof caps), sd::kSuccess);
  EXPECT_EQ(caps.read_length, 1u);
  EXPECT_EQ(caps.write_length, 2048u);
  sd::SlotInfo info{};
  EXPECT_EQ(controller_.SlotOption(1, sd::kGetSlotInfo, &info, sizeof info), sd::kSuccess);
  EXPECT_EQ(info.capabilities, 0x2Cu);
  EXPECT_EQ(info.voltage_window, 0xC0000u);
  EXPECT_EQ(info.desired_voltage, 0x100000u);
  EXPECT_EQ(info.max_clock_hz, bsp::cardslot::kDefaultBaseClock);
  EXPECT_EQ(info.power_up_delay_ms, 100u);
  uint32_t type = 0;
  EXPECT_EQ(controller_.SlotOption(1, sd::kCardType, &type, 4), sd::kSuccess);
  EXPECT_EQ(type, 2u);
  EXPECT_EQ(controller_.SlotOption(0, sd::kCardType, &type, 4), sd::kSuccess);
  EXPECT_EQ(type, 1u);
  uint32_t state = 3;
  EXPECT_EQ(controller_.SlotOption(0, sd::kSetSlotPowerState, &state, 4), sd::kSuccess);
  // Overwritten so that the 3 below can only come from the controller.
  state = 0;
  EXPECT_EQ(controller_.SlotOption(0, sd::kGetSlotPowerState, &state, 4), sd::kSuccess);
  EXPECT_EQ(state, 3u);
  // An unknown option gives kNotSupported, while a known one with a short buffer, a null buffer or
  // a slot beyond 1 gives kUnsuccessful.
  EXPECT_EQ(controller_.SlotOption(0, 7, nullptr, 0), sd::kNotSupported);
  EXPECT_EQ(controller_.SlotOption(0, sd::kGetSlotInfo, &info, 8), sd::kUnsuccessful) << "short buffer";
  EXPECT_EQ(controller_.SlotOption(0, sd::kCardType, nullptr, 4), sd::kUnsuccessful);
  EXPECT_EQ(controller_.SlotOption(2, sd::kCardType, &type, 4), sd::kUnsuccessful);
}

TEST(CardslotResponseTest, LongResponsesComeWordThreeFirst) {
  // Each byte's value is its position in memory on a little-endian machine, so the packed order
  // can be read off directly. For R2 the words are reversed but the bytes inside each are not:
  // word 3 gives 0C 0D 0E 0F first.
  const uint32_t words[4] = {0x03020100, 0x07060504, 0x0B0A0908, 0x0F0E0D0C};
  uint8_t bytes[17] = {};
  bsp::cardslot::PackResponse(sd::ResponseType::kR2, words, bytes);
  const uint8_t expected[16] = {0x0C, 0x0D, 0x0E, 0x0F, 0x08, 0x09, 0x0A, 0x0B,
                                0x04, 0x05, 0x06, 0x07, 0x00, 0x01, 0x02, 0x03};
  EXPECT_EQ(std::memcmp(bytes, expected, 16), 0);
  uint8_t short_bytes[17] = {};
  bsp::cardslot::PackResponse(sd::ResponseType::kR1, words, short_bytes);
  // A short response uses word 0 only, placed at bytes 1 to 4 with a zero byte on either side.
  const uint8_t expected_short[6] = {0x00, 0x00, 0x01, 0x02, 0x03, 0x00};
  EXPECT_EQ(std::memcmp(short_bytes, expected_short, 6), 0);
  // The manufacturer is the last of the 16 bytes, the top byte of word 0: 0x03.
  EXPECT_EQ(sd::CidManufacturer(bytes), 0x03u);
}

TEST(CardslotResponseTest, ClockTableEdges) {
  struct Case {
    uint32_t rate, md, n;
  };
  // The rates sit on both sides of the table's limits. A limit belongs to the higher entry:
  // 1999999 still gets the pair of 100000, and 2000000 gets the next one; likewise 47999999 and
  // 48000000 differ.
  for (const Case& c : {Case{100000, 0x3FF9B, 0xFF9E0B78}, Case{1999999, 0x3FF9B, 0xFF9E0B78},
                        Case{2000000, 0x1FF3F, 0xFF400B69}, Case{19000000, 0x1FFF5, 0xFFF60B79},
                        Case{23999999, 0x6FF9B, 0xFFA10B69}, Case{47999999, 0x1FFF3, 0xFFF40B69},
                        Case{48000000, 0x1FFF7, 0xFFF80B69}}) {
    EXPECT_EQ(bsp::cardslot::ClockPairFor(c.rate).md, c.md) << c.rate;
    EXPECT_EQ(bsp::cardslot::ClockPairFor(c.rate).n, c.n) << c.rate;
  }
}

}  // namespace
