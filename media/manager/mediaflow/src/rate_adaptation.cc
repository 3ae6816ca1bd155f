// Rate adaptation: the state machine over the peer's receiver reports.
#include "media/manager/mediaflow/rate_adaptation.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/registry/registry.h"

namespace mediaflow {
namespace {

// Turns the peer's receiver reports into new bit and frame rates for the encoder. OnReport
// compares each report with the one before it, and the checks count how many reports in a row
// point the same way. When a run is long enough, OnReport enters a state, and Step works out the
// rate from that state and the one before it. The checks share their counters, so their order
// within a report matters. The caller keeps the current rates and passes them by pointer.
constexpr uint32_t kMinRate = 32000;
constexpr uint32_t kMaxRate = 128000;

uint32_t Read(const std::u16string& key, const char16_t* value, uint32_t fallback) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS\\MediaManager\\RateAdaptation\\" + key,
                                  value, fallback);
}

RateThresholds ReadState(const std::u16string& key, RateThresholds d) {
  return {Read(key, u"RoundTripTime", d.round_trip), Read(key, u"PacketLoss", d.loss), Read(key, u"Jitter", d.jitter),
          Read(key, u"StateCount", d.count)};
}

uint32_t FrameRateFor(uint32_t bit_rate) {
  if (bit_rate <= 45000) return 5;
  if (bit_rate <= 64000) return 10;
  return 15;
}

// A report that counted towards a decrease without deciding one: the other checks leave it (they
// would reset the decrease count whenever the loss is low, so that round-trip and jitter rises
// could never lower the rate).
constexpr int kHeld = -1;

// Compares before subtracting, since the unsigned difference would wrap: 40000 less 50000 gives
// 32000, as does 40000 less 10000.
uint32_t Decreased(uint32_t rate, uint32_t by) { return rate > by ? std::max(rate - by, kMinRate) : kMinRate; }

}  // namespace

RateSettings ra_load_settings() {
  RateSettings d;
  RateSettings s;
  // Round trip and jitter both default to off, so without these values only loss drives the rate.
  s.enable_rtt = Read(u"RateParams", u"EnableRTT", 0) != 0;
  s.enable_jitter = Read(u"RateParams", u"EnableJitter", 0) != 0;
  // kbit/s in the registry; bounded so that the product stays a bit rate.
  s.decrement = std::min<uint32_t>(Read(u"BitrateStep", u"BitrateDecrement", d.decrement / 1000), kMaxRate / 1000) * 1000;
  s.increment = std::min<uint32_t>(Read(u"BitrateStep", u"BitrateIncrement", d.increment / 1000), kMaxRate / 1000) * 1000;
  s.md = ReadState(u"Multiplicative Decrease", d.md);
  s.ad = ReadState(u"Additive Decrease", d.ad);
  s.stabilising = ReadState(u"Stabilising State", d.stabilising);
  s.stable = ReadState(u"Stable State", d.stable);
  s.increase = ReadState(u"Additive Increase", d.increase);
  return s;
}

// The previous round trip and jitter need no clearing: the baseline reports overwrite them before
// they are compared.
void RateAdaptation::Reset() {
  state_ = previous_ = kRateBaseline;
  baseline_reports_ = 0;
  decrease_ = increase_ = stabilising_ = stable_ = 0;
  touched_ = false;
}

// Adds one to the given counter and clears the other three, so a count is a run of consecutive
// reports of one kind. The sum is saved first because the clearing hits the given counter too.
void RateAdaptation::Count(uint32_t* counter) {
  const uint32_t kept = *counter + 1;
  decrease_ = increase_ = stabilising_ = stable_ = 0;
  *counter = kept;
  touched_ = true;
}

// Returns 1 for a multiplicative decrease, 2 for an additive one, 0 for neither, or kHeld. Both
// kinds share decrease_, and the current report's kind picks the count to reach: with counts of 2
// and 3, an additive report followed by a multiplicative one returns 1.
int RateAdaptation::CheckDecrease(int rtt_rise, int jitter_rise, uint32_t loss) {
  const RateSettings& s = settings_;
  const bool md = (s.enable_rtt && rtt_rise > static_cast<int>(s.md.round_trip)) || loss > s.md.loss ||
                  (s.enable_jitter && jitter_rise > static_cast<int>(s.md.jitter));
  const bool ad = !md && ((s.enable_rtt && rtt_rise > static_cast<int>(s.ad.round_trip)) ||
                          (loss > s.stabilising.loss && loss <= s.ad.loss) ||
                          (s.enable_jitter && jitter_rise > static_cast<int>(s.stabilising.jitter) &&
                           jitter_rise <= static_cast<int>(s.ad.jitter)));
  if (!md && !ad) return 0;
  Count(&decrease_);
  // A dwell count of 0 acts as 1: the first report decides.
  if (decrease_ < std::max<uint32_t>(md ? s.md.count : s.ad.count, 1)) return kHeld;
  decrease_ = 0;
  return md ? 1 : 2;
}

bool RateAdaptation::CheckIncrease(uint32_t loss) {
  if (loss > settings_.increase.loss) return false;
  Count(&increase_);
  if (increase_ < std::max<uint32_t>(settings_.increase.count, 1)) return false;
  increase_ = 0;
  return true;
}

bool RateAdaptation::CheckStabilising(uint32_t loss) {
  // The band starts just above the increase limit, so a report that CheckIncrease counted without
  // deciding leaves here before Count could wipe that run.
  if (loss <= settings_.increase.loss || loss > settings_.stabilising.loss) return false;
  Count(&stabilising_);
  if (stabilising_ < std::max<uint32_t>(settings_.stabilising.count, 1)) return false;
  stabilising_ = 0;
  return true;
}

// Changes the state itself and leaves OnReport's entered empty, so settling alone changes no rate.
bool RateAdaptation::CountStable(uint32_t loss) {
  if (loss > settings_.stable.loss) return false;
  Count(&stable_);
  if (stable_ < std::max<uint32_t>(settings_.stable.count, 1)) return false;
  stable_ = 0;
  previous_ = state_;
  state_ = kRateStable;
  return true;
}

std::optional<uint32_t> RateAdaptation::Step(RateState entered, uint32_t b, const RateAdaptationReport& report) {
  switch (entered) {
    case kRateAdditiveIncrease: {
      // At the ceiling the machine returns to kRateInitial, where OnReport does not call
      // CheckIncrease, so no rise is tried until another state has been entered.
      if (b >= kMaxRate) {
        state_ = kRateInitial;
        return std::nullopt;
      }
      // The report's rate is in kbit/s. At 64000 a report of 63 blocks the rise and 64 allows it.
      if (uint64_t{report.bit_rate} * 1000 < b) return std::nullopt;
      uint32_t next = 0;
      if (previous_ == kRateMultiplicativeDecrease || previous_ == kRateAdditiveDecrease) {
        next = b + 6000;
      } else if (previous_ == kRateAdditiveIncrease) {
        // Repeated rises alternate between the increment and the increment plus 2000. Reset leaves
        // toggle_ as it is.
        toggle_ = !toggle_;
        next = b + settings_.increment + (toggle_ ? 0 : 2000);
      } else if (previous_ == kRateStable) {
        next = b + 2000;
      } else {
        return std::nullopt;
      }
      return std::min(next, kMaxRate);
    }
    case kRateMultiplicativeDecrease:
    case kRateAdditiveDecrease:
      if (b <= kMinRate) return std::nullopt;
      // A decrease straight after a rise takes off one decrement, whichever kind it is, and the
      // machine carries on as stabilising.
      if (previous_ == kRateAdditiveIncrease) {
        state_ = kRateStabilising;
        return Decreased(b, settings_.decrement);
      }
      if (entered == kRateMultiplicativeDecrease) return std::max(b / 2, kMinRate);
      // Loss acts as a percentage: 100000 at a loss of 8 becomes 92000. The cap at 100 keeps the
      // unsigned subtraction from wrapping.
      if (report.loss > settings_.stabilising.loss) {
        return std::max(static_cast<uint32_t>(uint64_t{b} * (100 - std::min(report.loss, 100u)) / 100), kMinRate);
      }
      return Decreased(b, 10000);
    case kRateStabilising:
      if (b <= kMinRate) return std::nullopt;
      if (previous_ == kRateAdditiveIncrease) {
        // From 100000 with a decrement of 8000, the cut to 92000 gets 2000 back and ends at 94000.
        const uint32_t back = settings_.decrement > 2000 ? 2000 : 0;
        return std::max(Decreased(b, settings_.decrement) + back, kMinRate);
      }
      return Decreased(b, 6000);
    default:
      return std::nullopt;
  }
}

std::optional<EncoderUpdate> RateAdaptation::OnReport(const RateAdaptationReport& report, uint32_t* bit_rate,
                                                      uint32_t* frame_rate) {
  // Five reports are counted and the sixth moves on to kRateInitial, so the seventh is the first
  // to be compared, against the sixth.
  if (state_ == kRateBaseline) {
    previous_rtt_ = report.round_trip;
    previous_jitter_ = report.jitter;
    if (baseline_reports_ < 5) {
      ++baseline_reports_;
    } else {
      state_ = previous_ = kRateInitial;
      baseline_reports_ = 0;
    }
    return std::nullopt;
  }
  // The rise is measured from the last report, not from a fixed base: round trips of 100, 300, 300
  // give rises of 200 and then 0.
  const int rtt_rise = static_cast<int>(report.round_trip) - static_cast<int>(previous_rtt_);
  previous_rtt_ = report.round_trip;
  // A previous jitter of 0 gives no rise (the quotient would be infinite).
  int jitter_rise = 0;
  if (previous_jitter_ != 0) {
    // Truncation comes before scaling, so 10 to 25 gives 100 and 10 to 19 gives 0. The clamp keeps
    // the product within 1e8, which fits an int.
    const double q = (static_cast<double>(report.jitter) - previous_jitter_) / previous_jitter_;
    jitter_rise = static_cast<int>(std::trunc(std::clamp(q, -1e6, 1e6))) * 100;
  }
  previous_jitter_ = report.jitter;
  const uint32_t loss = report.loss;

  const RateState before = state_;
  std::optional<RateState> entered;
  const auto enter = [&](RateState s, RateState previous) {
    previous_ = previous;
    state_ = s;
    entered = s;
  };
  const int d = CheckDecrease(rtt_rise, jitter_rise, loss);
  if (d == kHeld) {
    // This return skips the clearing at the end; a flag left set would let the next uncounted
    // report keep old runs alive.
    touched_ = false;
    return std::nullopt;
  }
  const RateState decreased = d == 1 ? kRateMultiplicativeDecrease : kRateAdditiveDecrease;
  switch (before) {
    case kRateInitial:
      if (d != 0) {
        enter(decreased, before);
      } else if (CheckStabilising(loss)) {
        enter(kRateStabilising, before);
      } else {
        CountStable(loss);
      }
      break;
    case kRateMultiplicativeDecrease:
    case kRateAdditiveDecrease:
    case kRateAdditiveIncrease:
    case kRateStable:
      if (d != 0) {
        enter(decreased, before);
      } else if (CheckIncrease(loss)) {
        enter(kRateAdditiveIncrease, before);
      } else if (before != kRateMultiplicativeDecrease && before != kRateAdditiveDecrease && CheckStabilising(loss)) {
        enter(kRateStabilising, before);
      }
      break;
    case kRateStabilising:
      if (d != 0) enter(decreased, before);
      if (CheckStabilising(loss)) {
        // Passes state_ rather than before: if a decrease was entered just above, it becomes
        // previous_, and Step takes off 6000.
        enter(kRateStabilising, state_);
      } else {
        CountStable(loss);
      }
      break;
    default:
      break;
  }
  // A report that no check counted breaks every run.
  if (!touched_) decrease_ = increase_ = stabilising_ = stable_ = 0;
  touched_ = false;
  if (!entered) return std::nullopt;
  const std::optional<uint32_t> next = Step(*entered, *bit_rate, report);
  if (!next) return std::nullopt;
  EncoderUpdate update;
  *bit_rate = *next;
  update.bit_rate = *next;
  update.mask = 2;
  // The frame rate goes out only when the new bit rate falls in another band: 62000 to 66000 moves
  // it from 10 to 15 and makes the mask 3.
  const uint32_t rate = FrameRateFor(*next);
  if (rate != *frame_rate) {
    *frame_rate = rate;
    update.frame_rate = rate;
    update.mask = 3;
  }
  return update;
}

}  // namespace mediaflow
