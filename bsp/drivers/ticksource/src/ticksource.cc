/*
 * Derives modem-aligned ticks, timestamps and calendar dates from a free-running 32-bit counter.
 * Start first finds the offset between the counter and the modem's tick, then takes a base tick,
 * and last starts the task that renews the base. Each time query adds the ticks since the base
 * tick to the base timestamp, so the pair has to change together; the interrupt lock guards it.
 * SetBases replaces the pair with a given one and shifts the uptime base to match. The exported
 * functions share one instance, which the first call creates and starts.
 */
#include "bsp/ticksource/ticksource.h"

#include <algorithm>
#include <cstring>

#include "hardware/board/areas.h"
#include "hardware/board/slow_clock.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"

namespace bsp::ticksource {
namespace {

// The re-base task also ends on this signal when the library's state goes (host only).
constexpr uint32_t kStopSignal = 0x2;
constexpr uint32_t kSubPeriods = 49152;
// 9830400 Hz chip clock, shift 18: 9830400 * 2^18 / 32768, applied with a shift of 16.
constexpr uint64_t kTickFactor = 9830400ull * (1ull << 18) / kTickHz;
// Shifted right by 16 this is exactly 1200, so tick conversion loses no fraction.
static_assert(kTickFactor == 78643200);

// Days before each month; the last entry is the length of the year.
const uint16_t kLeapMonths[13] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366};
const uint16_t kMonths[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};
// Days before each year of a four-year group that opens with a leap year.
const uint16_t kQuadYears[4] = {0, 366, 731, 1096};
// Weekday of 1 January in 1980 to 1983, with 0 for Monday: 1980 began on a Tuesday.
const uint16_t kJanuaryFirstWeekday[4] = {1, 3, 4, 5};

// Reads until two reads in a row agree, so a value caught while the counter was changing is not
// used.
uint32_t ReadCounter() {
  uint32_t a = board::ReadSlowCounter();
  for (;;) {
    const uint32_t b = board::ReadSlowCounter();
    if (a == b) return a;
    a = b;
  }
}

void SendKernel(const void* record, uint32_t size) {
  KernelIoControl(IOCTL_TIME_SET_BASES, const_cast<void*>(record), size, nullptr, 0, nullptr);
}

void SendBases(uint32_t tick, uint64_t timestamp) {
  // The first word stays 0 in a base record; the record with the tick offset, sent by Align, has 1
  // there.
  uint8_t record[16] = {};
  std::memcpy(record + 4, &tick, 4);
  std::memcpy(record + 8, &timestamp, 8);
  SendKernel(record, sizeof record);
}

using SmsmState = void (*)(uint32_t, uint32_t);
using SmemLog = void (*)(uint32_t, uint32_t, uint32_t, uint32_t);

}  // namespace

namespace {

uint64_t TicksToMs64(uint64_t ticks) {
  const uint64_t f = kTickHz;
  // Whole seconds are split off so that the multiplication by 1000 works on a small remainder.
  // Adding f / 2 rounds to the nearest: 17 ticks give 33384 / 32768 = 1 ms, 16 ticks give 32384 /
  // 32768 = 0.
  if (ticks >= f) return ticks / f * 1000 + ((ticks % f) * 1000 + f / 2) / f;
  return (ticks * 1000 + f / 2) / f;
}

}  // namespace

uint32_t TicksToMs(uint64_t ticks) { return static_cast<uint32_t>(TicksToMs64(ticks)); }

uint32_t ConvertTicks(uint32_t ticks, uint32_t unit) {
  switch (unit) {
    // The result moves in steps of 100 us: 4 ticks become 40, which rounds to 1 and gives 100,
    // while 1 tick gives 0.
    case 1:
      // Tenths of milliseconds times 100, in 64 bits (ten times the ticks overflowed a u32 after
      // 3.6 hours); beyond the u32 range of microseconds (71.6 minutes) the largest value.
      return static_cast<uint32_t>(
          std::min<uint64_t>(TicksToMs64(uint64_t{ticks} * 10) * 100, 0xFFFFFFFFu));
    case 2:
      return TicksToMs(ticks);
    case 3:
      return ticks / kTickHz;
    case 4:
      return ticks / (60 * kTickHz);
    case 5:
      return ticks / (3600 * kTickHz);
    default:
      return ticks;
  }
}

uint64_t TimestampToMs(uint64_t timestamp) {
  // Counts in quarter milliseconds, five to a period. Dividing by 9831 keeps the sub-period part
  // at 4 or less, and the 2 rounds to the nearest: 4 periods give (20 + 2) >> 2 = 5 ms.
  return ((timestamp >> 16) * 5 + (timestamp & 0xFFFF) / 9831 + 2) >> 2;
}

uint32_t TimestampToSecs(uint64_t timestamp) {
  // A second has 800 periods, which is 32 * 25: the shift drops the 16 sub-period bits and divides
  // by 32.
  return static_cast<uint32_t>((timestamp >> 21) / 25);
}

uint64_t AdvanceTimestamp(uint64_t base, uint32_t elapsed) {
  // The product stays below 2^59 for the largest elapsed value. With 49000 sub-periods in the
  // base, one tick makes 50200, which is one period and 1048 left over.
  const uint64_t s = (base & 0xFFFF) + ((uint64_t{elapsed} * kTickFactor) >> 16);
  return (((base >> 16) + s / kSubPeriods) << 16) | (s % kSubPeriods);
}

void JulFromSecs(uint32_t seconds, Calendar* out) {
  // Five days are added so that the count starts on 1 January 1980 instead of 6 January.
  uint64_t s = uint64_t{seconds} + 432000;
  out->second = static_cast<uint16_t>(s % 60);
  s /= 60;
  out->minute = static_cast<uint16_t>(s % 60);
  s /= 60;
  out->hour = static_cast<uint16_t>(s % 24);
  const uint64_t days = s / 24;
  const uint64_t quad = days / 1461;
  uint32_t day_in_quad = static_cast<uint32_t>(days % 1461);
  uint32_t year_in_quad = 0;
  while (year_in_quad < 3 && day_in_quad >= kQuadYears[year_in_quad + 1]) ++year_in_quad;
  out->year = static_cast<uint16_t>(1980 + 4 * quad + year_in_quad);
  const uint32_t day_of_year = day_in_quad - kQuadYears[year_in_quad];
  // A group of 1461 days is 208 weeks and 5 days, so each one moves the weekday by 5. Second 0 is
  // day 5 of 1980: (1 + 0 + 5) % 7 = 6, a Sunday.
  out->day_of_week =
      static_cast<uint16_t>((kJanuaryFirstWeekday[year_in_quad] + 5 * quad + day_of_year) % 7);
  const uint16_t* months = year_in_quad == 0 ? kLeapMonths : kMonths;
  uint32_t month = 0;
  while (month < 11 && day_of_year >= months[month + 1]) ++month;
  out->month = static_cast<uint16_t>(month + 1);
  out->day = static_cast<uint16_t>(day_of_year - months[month] + 1);
}

uint32_t JulToSecs(const Calendar& c) {
  // Keeps the table index in range when the month is 0 or above 12.
  const uint32_t month = std::clamp<uint32_t>(c.month, 1, 12);
  const uint16_t* months = c.year % 4 == 0 ? kLeapMonths : kMonths;
  const uint64_t days = uint64_t{static_cast<uint32_t>(c.year - 1980) / 4} * 1461 +
                        kQuadYears[c.year % 4] + months[month - 1] + c.day;
  // 518400 is six days: the five between 1 and 6 January, and one because c.day counts from 1. For
  // 6 January 1980, 6 * 86400 - 518400 = 0.
  return static_cast<uint32_t>(days * 86400 + uint64_t{c.hour} * 3600 + uint64_t{c.minute} * 60 +
                               c.second - 518400);
}

// ---- TimeShim ---------------------------------------------------------------------------------

TimeShim::~TimeShim() {
  if (!started_) return;
  // The task uses timer_ and task_, so it has to end before the members are destroyed.
  rex_set_sigs(&task_, kStopSignal);
  rex_join_task(&task_);
}

void TimeShim::Start() {
  if (started_) return;
  rebase_period_ms_ = TicksToMs(kRebaseTicks);
  Align();
  {
    rex::IntLock lock;
    bases_valid_ = false;
    // Needs the offset from Align. base_timestamp_ is still 0, so time counts from the epoch until
    // SetBases is called.
    base_tick_ = TickSafe();
  }
  started_ = true;
  uptime_base_ms_ = TimestampToMs(Timestamp());
  uptime_base_secs_ = static_cast<uint32_t>(uptime_base_ms_ / 1000);
  rex_def_task(&task_, 2048, kRebasePriority, false, [this] { RebaseTask(); });
}

void TimeShim::Align() {
  // Without the library or one of its exports the pointer is null and that step is skipped; the
  // wait for the sync word runs all the same.
  HMODULE smem = LoadLibrary(u"SMEM.DLL");
  auto clr = smem ? reinterpret_cast<SmsmState>(GetProcAddress(smem, "smsm_clr_state")) : nullptr;
  auto set = smem ? reinterpret_cast<SmsmState>(GetProcAddress(smem, "smsm_set_state")) : nullptr;
  auto log = smem ? reinterpret_cast<SmemLog>(GetProcAddress(smem, "smem_log_event")) : nullptr;
  {
    rex::IntLock lock;
    flags_ |= 1;
  }
  if (log) log(0x40001, 0, 0, 0);
  uint32_t sync = 0;
  uint32_t counter = 0;
  {
    rex::IntLock lock;
    if (set) set(0, 1024);
    const uint32_t start = board::ReadSlowCounter();
    counter = start;
    for (;;) {
      sync = board::LoadAreaWord(board::kModemSyncWordAddress);
      counter = board::ReadSlowCounter();
      // The unsigned difference holds across a counter wrap. The limit of 200000 ticks is about
      // 6.1 seconds.
      if (sync != 0 || counter - start >= kSyncWaitTicks) break;
      platform::SleepMs(0);
    }
  }
  if (log) log(0x40002, 0, 0, 0);
  if (clr) clr(1, 1024);
  if (set) set(0, 2048);
  if (smem) FreeLibrary(smem);
  // Wraps modulo 2^32, so adding it to the counter gives the modem's tick even when sync is the
  // smaller. After a timeout sync is 0 and ticks start near 0.
  tick_offset_ = sync - counter;
  const uint32_t record[2] = {1, tick_offset_};
  SendKernel(record, sizeof record);
}

uint32_t TimeShim::TickSafe() const { return ReadCounter() + tick_offset_; }

uint32_t TimeShim::Tick() const {
  rex::IntLock lock;
  return TickSafe();
}

uint32_t TimeShim::Elapsed(uint32_t start, uint32_t unit) const {
  uint32_t ticks;
  {
    rex::IntLock lock;
    ticks = TickSafe() - start;
  }
  return ConvertTicks(ticks, unit);
}

uint64_t TimeShim::TimestampLocked() const {
  // The unsigned difference is right only while the base is less than 2^32 ticks old, about 36.4
  // hours.
  return AdvanceTimestamp(base_timestamp_, TickSafe() - base_tick_);
}

uint64_t TimeShim::Timestamp() const {
  rex::IntLock lock;
  return TimestampLocked();
}

uint64_t TimeShim::UptimeMs() const { return Ms() - uptime_base_ms_; }

void TimeShim::SetBases(uint32_t tick, uint64_t timestamp) {
  uint64_t old_time;
  {
    rex::IntLock lock;
    // Has to be read before the bases change, since the uptime so far is measured on the old ones.
    old_time = TimestampLocked();
    base_tick_ = tick;
    base_timestamp_ = timestamp;
    bases_valid_ = true;
    ++base_changes_;
  }
  SendBases(tick, timestamp);
  const uint64_t uptime = TimestampToMs(old_time) - uptime_base_ms_;
  // After 1000 ms of uptime, a new time T puts the base at T - 1000, so UptimeMs still returns
  // 1000.
  uptime_base_ms_ = TimestampToMs(timestamp) - uptime;
  uptime_base_secs_ = static_cast<uint32_t>(uptime_base_ms_ / 1000);
}

void TimeShim::RebaseTask() {
  rex_clr_sigs(&task_, 0x8000);
  rex_def_timer(&timer_, &task_, kRebaseSignal);
  for (;;) {
    // Armed anew each round because a timer fires once. The period is 131040000 ms, 32 seconds
    // short of the wrap.
    rex_set_timer(&timer_, rebase_period_ms_);
    const uint32_t sigs = rex_wait(kRebaseSignal | kStopSignal);
    if (sigs & kStopSignal) {
      rex_clr_timer(&timer_);
      return;
    }
    uint32_t tick;
    uint64_t timestamp;
    {
      rex::IntLock lock;
      timestamp = TimestampLocked();
      tick = TickSafe();
      // The new base continues the same time line, so the uptime base needs no change, unlike in
      // SetBases.
      base_timestamp_ = timestamp;
      base_tick_ = tick;
      ++base_changes_;
    }
    SendBases(tick, timestamp);
    // rex_wait leaves the signal set; without this the next wait would return at once.
    rex_clr_sigs(&task_, kRebaseSignal);
  }
}

}  // namespace bsp::ticksource

namespace {

bsp::ticksource::TimeShim& Shim() {
  // The static's initialization runs once even when threads race for the first call. The instance
  // is not deleted, so its destructor does not run at process exit.
  static auto* shim = [] {
    auto* s = new bsp::ticksource::TimeShim();
    s->Start();
    return s;
  }();
  return *shim;
}

}  // namespace

extern "C" {

uint8_t graph_tcb[132] = {};

uint32_t timetick_get_safe(void) { return Shim().TickSafe(); }
uint32_t timetick_get(void) { return Shim().Tick(); }
uint32_t timetick_get_elapsed(uint32_t start, uint32_t unit) { return Shim().Elapsed(start, unit); }

void time_get_ms(uint32_t qword[2]) {
  const uint64_t ms = Shim().Ms();
  // The low word comes first.
  qword[0] = static_cast<uint32_t>(ms);
  qword[1] = static_cast<uint32_t>(ms >> 32);
}

uint32_t time_get_secs(void) { return Shim().Secs(); }

void time_get_uptime_ms(uint32_t qword[2]) {
  const uint64_t ms = Shim().UptimeMs();
  qword[0] = static_cast<uint32_t>(ms);
  qword[1] = static_cast<uint32_t>(ms >> 32);
}

void time_tod_set_apps_bases(uint32_t tick, const uint32_t timestamp[2]) {
  Shim().SetBases(tick, uint64_t{timestamp[0]} | uint64_t{timestamp[1]} << 32);
}

void time_jul_from_secs(uint32_t seconds, bsp::ticksource::Calendar* calendar) {
  if (calendar) bsp::ticksource::JulFromSecs(seconds, calendar);
}

uint32_t time_jul_to_secs(const bsp::ticksource::Calendar* calendar) {
  // A null calendar gives 0, the same value as the epoch itself.
  return calendar ? bsp::ticksource::JulToSecs(*calendar) : 0;
}

}  // extern "C"
