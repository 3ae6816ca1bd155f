// Ticksource: the modem's time services on the application processor: the 32768 Hz tick counter
// aligned with the modem's, tick conversions, the 64-bit timestamp (bits 16.. count 1.25 ms
// periods since 1980-01-06, bits 0..15 sub-periods of 1/49152 period; one tick is 1200), seconds
// and milliseconds since that epoch, the uptime, and calendar conversions. A task of the
// executive moves the base forward every 0xFFF00000 ticks (about 36.4 hours), before the tick
// difference wraps; every base and the tick offset go to the kernel through IOCTL 0x01012EF0.
//
// `TimeShim` is the state and its operations; the exports below run on one instance of the
// process, started by the first call (the library's first thread attach).
#pragma once

#include <atomic>
#include <cstdint>

#include "bsp/rex/rex.h"

namespace bsp::ticksource {

inline constexpr uint32_t kTickHz = 32768;
inline constexpr uint32_t IOCTL_TIME_SET_BASES = 0x01012EF0;
inline constexpr uint32_t kRebaseTicks = 0xFFF00000;
inline constexpr uint32_t kRebaseSignal = 0x1000000;
inline constexpr uint32_t kRebasePriority = 178;
inline constexpr uint32_t kSyncWaitTicks = 200000;

struct Calendar {
  uint16_t year, month, day, hour, minute, second, day_of_week;  // 0 = Monday
};
static_assert(sizeof(Calendar) == 14);

// Tick conversions (unit 0 ticks, 1 us, 2 ms, 3 s, 4 min, 5 h; any other: ticks).
uint32_t TicksToMs(uint64_t ticks);
uint32_t ConvertTicks(uint32_t ticks, uint32_t unit);
uint64_t TimestampToMs(uint64_t timestamp);
uint32_t TimestampToSecs(uint64_t timestamp);
// The timestamp `elapsed` ticks after `base`.
uint64_t AdvanceTimestamp(uint64_t base, uint32_t elapsed);
void JulFromSecs(uint32_t seconds, Calendar* out);
uint32_t JulToSecs(const Calendar& calendar);

class TimeShim {
 public:
  TimeShim() = default;
  ~TimeShim();  // ends the re-base task
  TimeShim(const TimeShim&) = delete;
  TimeShim& operator=(const TimeShim&) = delete;

  // Aligns with the modem's tick, takes the first base and starts the re-base task.
  void Start();

  uint32_t TickSafe() const;
  uint32_t Tick() const;
  uint32_t Elapsed(uint32_t start, uint32_t unit) const;
  uint64_t Timestamp() const;
  uint64_t Ms() const { return TimestampToMs(Timestamp()); }
  uint32_t Secs() const { return TimestampToSecs(Timestamp()); }
  uint64_t UptimeMs() const;
  void SetBases(uint32_t tick, uint64_t timestamp);

  uint32_t tick_offset() const { return tick_offset_; }
  uint32_t base_changes() const { return base_changes_; }
  // True once the re-base task has armed its timer.
  bool rebase_armed() { return rex_timer_armed(&timer_); }
  uint32_t rebase_period_ms() const { return rebase_period_ms_; }

 private:
  void Align();
  void RebaseTask();
  uint64_t TimestampLocked() const;

  uint32_t flags_ = 0;
  uint32_t tick_offset_ = 0;
  uint32_t base_tick_ = 0;
  uint64_t base_timestamp_ = 0;
  bool bases_valid_ = false;
  std::atomic<uint32_t> base_changes_{0};
  uint64_t uptime_base_ms_ = 0;
  uint32_t uptime_base_secs_ = 0;
  uint32_t rebase_period_ms_ = 0;
  bool started_ = false;
  rex_tcb_type task_;
  rex_timer_type timer_;
};

}  // namespace bsp::ticksource

extern "C" {
uint32_t timetick_get_safe(void);
uint32_t timetick_get(void);
uint32_t timetick_get_elapsed(uint32_t start, uint32_t unit);
void time_get_ms(uint32_t qword[2]);
uint32_t time_get_secs(void);
void time_get_uptime_ms(uint32_t qword[2]);
void time_tod_set_apps_bases(uint32_t tick, const uint32_t timestamp[2]);
void time_jul_from_secs(uint32_t seconds, bsp::ticksource::Calendar* calendar);
uint32_t time_jul_to_secs(const bsp::ticksource::Calendar* calendar);
// Storage for the display driver's graph task block; this library never touches it.
extern uint8_t graph_tcb[132];
}
