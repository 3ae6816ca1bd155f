// Rate adaptation of a live share: the peer's receiver reports (round trip, the sending bit rate,
// jitter, loss) drive a state machine of five states (Multiplicative Decrease, Additive Decrease,
// Additive Increase, Stabilising State, Stable State) that steps the encoder's bit rate between
// 32000 and 128000 bit/s and its frame rate with it. Thresholds and dwell counts come from the
// registry (HKLM\Software\ZYL\IMS\MediaManager\RateAdaptation).
//
// Pure logic: the caller feeds reports and sends the updates it gets to the send player
// (command 18). One instance per media manager; not locked (reports come on one thread).
#pragma once

#include <cstdint>
#include <optional>

#include "media/manager/streaming/streamer.h"  // RateAdaptationReport, as the streamer raises it

namespace mediaflow {

// Command 18's record: bit rate in bit/s, frame rate, change mask (1 frame rate, 2 bit rate).
struct EncoderUpdate {
  uint32_t bit_rate = 0;
  uint32_t frame_rate = 0;
  uint8_t mask = 0;
  uint8_t reserved[39] = {};
};
static_assert(sizeof(EncoderUpdate) == 48);

struct RateThresholds {
  uint32_t round_trip = 0, loss = 0, jitter = 0, count = 0;
};

struct RateSettings {
  bool enable_rtt = false;
  bool enable_jitter = false;
  uint32_t decrement = 10000;  // bit/s
  uint32_t increment = 2000;
  RateThresholds md{1000, 30, 25, 2};
  RateThresholds ad{1000, 30, 25, 2};
  RateThresholds stabilising{20, 5, 5, 2};
  RateThresholds stable{5, 2, 3, 30};
  RateThresholds increase{5, 2, 3, 6};
};
// The registry's values over the defaults (BitrateStep values are kbit/s there).
RateSettings ra_load_settings();

enum RateState : uint8_t {
  kRateBaseline = 0,
  kRateInitial = 1,
  kRateMultiplicativeDecrease = 2,
  kRateAdditiveDecrease = 3,
  kRateAdditiveIncrease = 4,
  kRateStabilising = 5,
  kRateStable = 6,
};

class RateAdaptation {
 public:
  explicit RateAdaptation(RateSettings settings = {}) : settings_(settings) {}
  void Load(RateSettings settings) { settings_ = settings; }
  // Back to the baseline (the send player closed).
  void Reset();
  // One report; `bit_rate` and `frame_rate` are the session's current target values, changed
  // in place when an update is due. The update to send, if any.
  std::optional<EncoderUpdate> OnReport(const RateAdaptationReport& report, uint32_t* bit_rate,
                                        uint32_t* frame_rate);
  RateState state() const { return state_; }
  RateState previous() const { return previous_; }

 private:
  int CheckDecrease(int rtt_rise, int jitter_rise, uint32_t loss);
  bool CheckIncrease(uint32_t loss);
  bool CheckStabilising(uint32_t loss);
  bool CountStable(uint32_t loss);
  void Count(uint32_t* counter);
  std::optional<uint32_t> Step(RateState entered, uint32_t bit_rate, const RateAdaptationReport& report);

  RateSettings settings_;
  RateState state_ = kRateBaseline;
  RateState previous_ = kRateBaseline;
  uint32_t baseline_reports_ = 0;
  uint32_t decrease_ = 0, increase_ = 0, stabilising_ = 0, stable_ = 0;
  bool touched_ = false;
  bool toggle_ = false;
  uint32_t previous_rtt_ = 0;
  uint32_t previous_jitter_ = 0;
};

}  // namespace mediaflow
