// Rate adaptation: report sequences with the states they reach and the encoder updates they give.
#include <gtest/gtest.h>

#include <vector>

#include "media/manager/mediaflow/rate_adaptation.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace mediaflow {
namespace {

// Holds the two rates that OnReport changes in place, and collects the updates it returns.
struct Shared {
  RateAdaptation ra;
  uint32_t bit_rate = 128000;
  uint32_t frame_rate = 15;
  std::vector<EncoderUpdate> updates;

  explicit Shared(RateSettings s = {}) : ra(s) {
    // Uses up the six baseline reports, so the tests count their own reports from the initial
    // state.
    for (int i = 0; i < 6; ++i) Feed(0);  // the baseline
  }
  // The defaults describe a steady link: 128 kbit/s matches the starting bit rate, and constant
  // jitter and round trip show no rise.
  void Feed(uint32_t loss, uint32_t sending_kbps = 128, uint32_t jitter = 10, uint32_t rtt = 100) {
    // The report lists round trip, sending rate, jitter and loss in that order, which differs from
    // the order of Feed's arguments.
    const auto u = ra.OnReport({rtt, sending_kbps, jitter, loss}, &bit_rate, &frame_rate);
    if (u) updates.push_back(*u);
  }
};

TEST(RateAdaptation, SixBaselineReportsThenTheInitialState) {
  RateAdaptation ra;
  uint32_t b = 128000, f = 15;
  for (int i = 0; i < 5; ++i) {
    EXPECT_FALSE(ra.OnReport({100, 128, 10, 50}, &b, &f));
    EXPECT_EQ(ra.state(), kRateBaseline);
  }
  EXPECT_FALSE(ra.OnReport({100, 128, 10, 50}, &b, &f));
  EXPECT_EQ(ra.state(), kRateInitial);
  EXPECT_EQ(b, 128000u) << "baseline reports change nothing, whatever their loss";
}

struct Sequence {
  const char* what;
  uint32_t start;                 // bit rate before
  std::vector<uint32_t> losses;   // one report each
  RateState state;                // reached
  std::vector<uint32_t> rates;    // updates' bit rates
  uint32_t frame_rate;            // after
};

TEST(RateAdaptation, LossDrivenSequencesFromTheInitialState) {
  // Two reports in a row are needed. 35 halves 128000 to 64000, 10 takes off 10 percent for
  // 115200, and 4 gives 122000. Half of 40000 would be 20000, so the floor of 32000 is used.
  const std::vector<Sequence> table = {
      {"multiplicative decrease halves", 128000, {35, 35}, kRateMultiplicativeDecrease, {64000}, 10},
      {"one lossy report is not enough", 128000, {35}, kRateInitial, {}, 15},
      {"additive decrease by the loss", 128000, {10, 10}, kRateAdditiveDecrease, {115200}, 15},
      {"stabilising", 128000, {4, 4}, kRateStabilising, {122000}, 15},
      {"decrease at 32000 sends nothing", 32000, {35, 35}, kRateMultiplicativeDecrease, {}, 15},
      {"an interrupted count starts again", 128000, {35, 3, 35}, kRateInitial, {}, 15},
      {"halving stops at the floor", 40000, {35, 35}, kRateMultiplicativeDecrease, {32000}, 5},
  };
  for (const Sequence& s : table) {
    SCOPED_TRACE(s.what);
    Shared r;
    // Set after the constructor, whose baseline reports leave the bit rate alone, so the row's
    // first report already meets this value.
    r.bit_rate = s.start;
    for (uint32_t loss : s.losses) r.Feed(loss);
    EXPECT_EQ(r.ra.state(), s.state);
    std::vector<uint32_t> rates;
    for (const EncoderUpdate& u : r.updates) rates.push_back(u.bit_rate);
    EXPECT_EQ(rates, s.rates);
    EXPECT_EQ(r.frame_rate, s.frame_rate);
  }
}

TEST(RateAdaptation, IncreaseAfterADecreaseAndTheCeiling) {
  Shared r;
  r.Feed(35);
  r.Feed(35);
  ASSERT_EQ(r.bit_rate, 64000u);
  ASSERT_EQ(r.updates.back().mask, 3) << "bit rate and frame rate 10";
  // The sender reports 64 kbit/s, which matches the halved target. An increase needs the target to
  // be reached.
  for (int i = 0; i < 5; ++i) r.Feed(0, 64);
  EXPECT_EQ(r.updates.size(), 1u) << "six reports are needed";
  r.Feed(0, 64);
  EXPECT_EQ(r.ra.state(), kRateAdditiveIncrease);
  // The first increase after the decrease adds 6000 to 64000, and the frame rate returns from 10
  // to 15.
  EXPECT_EQ(r.bit_rate, 70000u);
  EXPECT_EQ(r.frame_rate, 15u);
  EXPECT_EQ(r.updates.back().mask, 3);
  // Further increases alternate between the increment and the increment + 2000.
  for (int i = 0; i < 6; ++i) r.Feed(0, 128);
  EXPECT_EQ(r.bit_rate, 72000u);
  EXPECT_EQ(r.updates.back().mask, 2) << "frame rate unchanged";
  for (int i = 0; i < 6; ++i) r.Feed(0, 128);
  EXPECT_EQ(r.bit_rate, 76000u);
  // The sender not reaching the target: no increase.
  for (int i = 0; i < 6; ++i) r.Feed(0, 50);
  EXPECT_EQ(r.bit_rate, 76000u);
  // At the ceiling an increase decision goes back to the initial state without an update.
  Shared top;
  top.Feed(4);
  top.Feed(4);  // stabilising: 122000
  // Puts the rate back to the ceiling by hand while the state stays stabilising, so the later
  // increase decision has no room left.
  top.bit_rate = 128000;
  for (int i = 0; i < 30; ++i) top.Feed(0);
  // Counted after the 30 reports, so only the six that follow are checked for sending no update.
  const std::size_t before = top.updates.size();
  EXPECT_EQ(top.ra.state(), kRateStable) << "30 reports at loss 0 from state 5";
  for (int i = 0; i < 6; ++i) top.Feed(0);
  EXPECT_EQ(top.ra.state(), kRateInitial);
  EXPECT_EQ(top.updates.size(), before);
}

TEST(RateAdaptation, StableStateWithoutAnUpdate) {
  Shared r;
  // Losses of 1 and 2 both count towards the stable state, which takes 30 reports: 29 here and the
  // last one below.
  for (int i = 0; i < 29; ++i) r.Feed(1);
  EXPECT_EQ(r.ra.state(), kRateInitial);
  r.Feed(2);
  EXPECT_EQ(r.ra.state(), kRateStable);
  EXPECT_EQ(r.ra.previous(), kRateInitial);
  EXPECT_TRUE(r.updates.empty());
  EXPECT_EQ(r.bit_rate, 128000u);
}

TEST(RateAdaptation, ZeroJitterAndTheJitterAndRoundTripConditions) {
  RateSettings s;
  s.enable_jitter = true;
  s.enable_rtt = true;
  Shared r(s);
  // Jitter from 0: no rise (no division by zero); then 10 -> 40 is a rise of 300 %.
  r.Feed(0, 128, 0);
  r.Feed(0, 128, 10);
  EXPECT_EQ(r.ra.state(), kRateInitial);
  r.Feed(0, 128, 40);
  // The second rise of 300 percent in a row, 40 to 160, completes the pair that halves the rate.
  r.Feed(0, 128, 160);
  EXPECT_EQ(r.ra.state(), kRateMultiplicativeDecrease);
  EXPECT_EQ(r.bit_rate, 64000u);
  // Round trip rising by more than 1000 ms twice.
  Shared t(s);
  t.Feed(0, 128, 10, 100);
  // Each step adds 1100 ms, 100 to 1200 and then to 2300, while jitter stays at 10 and loss at 0.
  t.Feed(0, 128, 10, 1200);
  t.Feed(0, 128, 10, 2300);
  EXPECT_EQ(t.ra.state(), kRateMultiplicativeDecrease);
}

TEST(RateAdaptation, RegistrySettingsAndTheDecrementAfterAnIncrease) {
  platform::testing::TestDevice device;
  const std::u16string key = u"Software\\ZYL\\IMS\\MediaManager\\RateAdaptation\\";
  // The registry value is in thousands: 4 is read as a decrement of 4000.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key + u"BitrateStep", u"BitrateDecrement", 4);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key + u"Additive Increase", u"StateCount", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key + u"Multiplicative Decrease", u"PacketLoss", 50);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key + u"Additive Decrease", u"PacketLoss", 50);
  // The settings are read at this call, so the values have to be written before it.
  const RateSettings s = ra_load_settings();
  EXPECT_EQ(s.decrement, 4000u);
  EXPECT_EQ(s.increment, 2000u);
  EXPECT_EQ(s.increase.count, 1u);
  EXPECT_EQ(s.md.loss, 50u);
  EXPECT_EQ(s.stable.count, 30u) << "defaults where nothing is written";
  Shared r(s);
  r.Feed(40);
  r.Feed(40);  // below the multiplicative threshold now: additive, 128000 * 60 / 100
  EXPECT_EQ(r.ra.state(), kRateAdditiveDecrease);
  EXPECT_EQ(r.bit_rate, 76800u);
  r.Feed(0, 128);  // one report is enough for an increase now
  EXPECT_EQ(r.ra.state(), kRateAdditiveIncrease);
  // The same first step of 6000 as with the default settings: 76800 + 6000, although the decrement
  // is now 4000.
  EXPECT_EQ(r.bit_rate, 82800u);
  r.Feed(4);
  r.Feed(4);  // stabilising after an increase: B - 4000 + 2000
  EXPECT_EQ(r.ra.state(), kRateStabilising);
  // 82800 - 4000 + 2000 is 80800.
  EXPECT_EQ(r.bit_rate, 80800u);
}

}  // namespace
}  // namespace mediaflow
