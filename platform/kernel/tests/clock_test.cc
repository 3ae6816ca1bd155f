// The clock and the device's time: manual clock, tick wrap, conversions, time zone.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace {

// Each test gets its own device, so a time or zone set in one does not reach the next.
class ClockTest : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

// Leaves wDayOfWeek at 0; the rules in the time zone test rely on year 0 being accepted here too.
SYSTEMTIME Time(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME t{};
  t.wYear = y;
  t.wMonth = mo;
  t.wDay = d;
  t.wHour = h;
  t.wMinute = mi;
  t.wSecond = s;
  t.wMilliseconds = ms;
  return t;
}

uint64_t FileTimeValue(const FILETIME& f) { return (uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; }

TEST_F(ClockTest, ManualClockDrivesTicksCounterAndSleep) {
  platform::ManualClock clock;
  const DWORD t0 = GetTickCount();
  LARGE_INTEGER c0, c1, f;
  QueryPerformanceCounter(&c0);
  QueryPerformanceFrequency(&f);
  clock.Advance(1500);
  QueryPerformanceCounter(&c1);
  EXPECT_EQ(GetTickCount() - t0, 1500u);
  // Scaled by the frequency, the counter difference comes out in milliseconds and must agree with
  // the ticks.
  EXPECT_EQ((c1.QuadPart - c0.QuadPart) * 1000 / f.QuadPart, 1500);
  std::atomic<bool> woke{false};
  std::atomic<DWORD> tid{0};
  std::thread sleeper([&] {
    tid = GetCurrentThreadId();
    Sleep(4 * 3600 * 1000);  // a four-hour retry interval
    woke = true;
  });
  while (tid.load() == 0) std::this_thread::yield();
  // The sleeper must have begun its wait before the clock moves. If it started after the first
  // Advance, its deadline would lie later and the last millisecond would not wake it.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid.load()));
  // One millisecond short of the deadline, to show that the sleep doesn't end early.
  clock.Advance(4 * 3600 * 1000 - 1);
  EXPECT_FALSE(woke.load());
  clock.Advance(1);
  sleeper.join();
  EXPECT_TRUE(woke.load());
}

// Threads read the clock while manual clocks come and go: a reading that began on a clock being
// removed ends before the clock's memory goes (ASan reports the read otherwise).
TEST_F(ClockTest, ReadersOfAManualClockBeingRemovedNeverReadItAfterItWent) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      uint64_t sum = 0;
      while (!stop) sum += platform::MonotonicUs() + static_cast<uint64_t>(platform::UtcNow100ns()) +
                           platform::ClockIsManual();
      // Checking the sum gives the readings a use, so they can't be dropped as dead code.
      EXPECT_NE(sum, 0u);
    });
  }
  // Each round installs a clock, moves it and destroys it while the four readers keep reading.
  for (int i = 0; i < 3000; ++i) {
    auto clock = std::make_unique<platform::ManualClock>();
    clock->Advance(1);
  }
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_FALSE(platform::ClockIsManual());
}

TEST_F(ClockTest, TickCountWrapsAt32Bits) {
  platform::ManualClock clock;
  const DWORD start = GetTickCount();
  // Brings the tick count to 2^32 - 10 whatever it started at; the 20 ms that follow carry it over
  // zero to 10.
  clock.Advance(0x100000000ull - start - 10);
  const DWORD before = GetTickCount();
  clock.Advance(20);
  const DWORD after = GetTickCount();
  EXPECT_LT(after, before) << "wrapped";
  EXPECT_EQ(static_cast<int32_t>(after - before), 20) << "signed difference still right";
}

TEST_F(ClockTest, ConditionWaitEndsWhenTheManualClockPassesTheDeadline) {
  platform::ManualClock clock;
  std::mutex mutex;
  std::condition_variable cv;
  std::atomic<int> result{-1};
  // The deadline is absolute and taken before the thread starts, so the test needn't wait until
  // the waiter is blocked: a late start changes nothing.
  const uint64_t deadline = platform::MonotonicUs() + 1000 * 1000;
  std::thread waiter([&] {
    std::unique_lock lock(mutex);
    // The predicate stays false, so the deadline is what ends the wait, and WaitUntil returns
    // false, stored as 0. The initial -1 means still waiting.
    result = platform::WaitUntil(lock, cv, deadline, [] { return false; });
  });
  clock.Advance(999);
  EXPECT_EQ(result.load(), -1);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), 0);
}

// A wait begun on a ManualClock keeps the time it had left when the test removes the clock,
// whose origin has nothing to do with the real clock's: each of the host's wait loops.
TEST_F(ClockTest, WaitsKeepTheirTimeLeftWhenTheManualClockGoes) {
  std::mutex mutex;
  std::condition_variable cv;
  // Never set, so the wait on it can end by its time-out alone.
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  const std::pair<const char*, std::function<void(uint32_t)>> waits[] = {
      {"condition", [&](uint32_t ms) {
         std::unique_lock lock(mutex);
         platform::WaitUntil(lock, cv, platform::DeadlineAfterMs(ms), [] { return false; });
       }},
      {"sleep", [](uint32_t ms) { platform::SleepMs(ms); }},
      {"poll", [](uint32_t ms) { platform::PollFor(nullptr, 0, ms); }},
      {"kernel object", [&](uint32_t ms) { WaitForSingleObject(event, ms); }},
  };
  constexpr uint64_t kDayMs = 24ull * 3600 * 1000;
  for (const auto& entry : waits) {
    SCOPED_TRACE(entry.first);
    const auto& wait = entry.second;
    // Begun on a manual clock 100 days on, ended on the real one 300 ms later, not in 100 days.
    auto clock = std::make_unique<platform::ManualClock>();
    // Puts the manual clock's time far from the real clock's. A deadline carried over unchanged
    // would then be missed by days instead of passing unnoticed.
    clock->Advance(100 * kDayMs);
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      wait(300);
      done = true;
    });
    // Real time for the thread to enter its wait while the manual clock is still installed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    clock.reset();
    // Measured with the standard library's clock, because the platform's own clock is what is
    // being tested.
    const auto start = std::chrono::steady_clock::now();
    while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done) << "the wait still runs 20 s after the manual clock went";
    // The thread has to be joined even after a failure: destroying a joinable std::thread ends the
    // whole process.
    if (!done) {
      platform::ManualClock rescue;  // a clock past the wait's deadline, for the join
      rescue.Advance(200 * kDayMs);
      waiter.join();
    } else {
      waiter.join();
    }
  }
  CloseHandle(event);
}

TEST_F(ClockTest, PollTimeoutFollowsTheHostClock) {
  const uint64_t real_deadline = platform::DeadlineAfterMs(250);
  // The lower bound of 200 leaves up to 50 ms for the test to be held up between the two calls.
  const int real_left = platform::PollTimeoutMs(real_deadline);
  EXPECT_GT(real_left, 200);
  EXPECT_LE(real_left, 250);
  // A time-out of -1 makes poll wait without limit, and 0 makes it return at once.
  EXPECT_EQ(platform::PollTimeoutMs(platform::kNoDeadline), -1);
  EXPECT_EQ(platform::PollTimeoutMs(platform::MonotonicUs() - 1), 0);

  // Under a manual clock a poll blocks one slice at most, whatever is left; the deadline passes
  // only when the clock is advanced.
  platform::ManualClock clock;
  const int slice = static_cast<int>(platform::kManualClockSlice.count());
  const uint64_t deadline = platform::DeadlineAfterMs(4 * 3600 * 1000);
  // The slice caps the block because moving a manual clock doesn't shorten a poll already running
  // in the system; the caller has to look at the clock again.
  EXPECT_EQ(platform::PollTimeoutMs(deadline), slice);
  EXPECT_EQ(platform::PollTimeoutMs(platform::kNoDeadline), slice);
  // Rounded down, one microsecond would give 0, and a loop around poll would spin until the
  // deadline.
  EXPECT_EQ(platform::PollTimeoutMs(platform::MonotonicUs() + 1), 1) << "a part of a millisecond rounds up";
  clock.Advance(4 * 3600 * 1000);
  EXPECT_EQ(platform::PollTimeoutMs(deadline), 0);
}

TEST_F(ClockTest, PollForEndsWhenTheManualClockPassesItsTimeOutOrAByteArrives) {
  platform::ManualClock clock;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // Starts at -2, a value poll never returns, so an early end is seen whether it is a time-out, an
  // event or an error.
  std::atomic<int> result{-2};
  std::atomic<DWORD> tid{0};
  std::thread poller([&] {
    tid = GetCurrentThreadId();
    pollfd p{fds[0], POLLIN, 0};
    result = platform::PollFor(&p, 1, 3600 * 1000);
  });
  while (tid.load() == 0) std::this_thread::yield();
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tid.load()));
  clock.Advance(3600 * 1000 - 1);
  // Several slices of real time pass here, so the poll gets the chance to wake and must go on
  // waiting by the manual clock.
  std::this_thread::sleep_for(4 * platform::kManualClockSlice);
  EXPECT_EQ(result.load(), -2);
  clock.Advance(1);
  poller.join();
  EXPECT_EQ(result.load(), 0);

  // Second half: without a deadline, a byte in the pipe ends the poll, and the result changes from
  // 0 to 1 ready descriptor.
  std::thread reader([&] {
    pollfd p{fds[0], POLLIN, 0};
    result = platform::PollFor(&p, 1, INFINITE);
  });
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  reader.join();
  EXPECT_EQ(result.load(), 1);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(ClockTest, SystemTimeFileTimeRoundTripTable) {
  struct Row {
    SYSTEMTIME time;
    uint64_t file_time;
    WORD day_of_week;
  };
  // 1970-01-01 is day 134774 since 1601: times 864000000000 that gives 116444736000000000, and
  // (134774 + 1) % 7 = 4, a Thursday.
  const Row rows[] = {
      {Time(1601, 1, 1), 0, 1},
      {Time(1970, 1, 1), 116444736000000000ull, 4},
      {Time(2000, 2, 29, 12, 30, 15, 250), 125963010152500000ull, 2},
      {Time(2026, 1, 1), 134116992000000000ull, 4},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.file_time);
    FILETIME f{};
    ASSERT_TRUE(SystemTimeToFileTime(&row.time, &f));
    EXPECT_EQ(FileTimeValue(f), row.file_time);
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&f, &back));
    EXPECT_EQ(back.wYear, row.time.wYear);
    EXPECT_EQ(back.wMonth, row.time.wMonth);
    EXPECT_EQ(back.wDay, row.time.wDay);
    EXPECT_EQ(back.wHour, row.time.wHour);
    EXPECT_EQ(back.wMilliseconds, row.time.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, row.day_of_week);
  }
  // In turn: 29 February in a common year, month 13, a year before 1601, and hour 24.
  const SYSTEMTIME bad[] = {Time(2023, 2, 29), Time(2024, 13, 1), Time(1600, 12, 31),
                            Time(2024, 1, 1, 24)};
  for (const auto& t : bad) {
    // The sevens are a marker: they must survive the refused call.
    FILETIME f{7, 7};
    EXPECT_FALSE(SystemTimeToFileTime(&t, &f));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(f.dwLowDateTime, 7u) << "output untouched";
  }
}

TEST_F(ClockTest, DeviceSystemTimeIsItsOwnAndMoves) {
  platform::ManualClock clock;
  // A fixed date in the past, so the host's own date can't pass for it; 61 seconds later the
  // device must show 10:01:01.
  const SYSTEMTIME set = Time(2008, 6, 1, 10, 0, 0);
  ASSERT_TRUE(SetSystemTime(&set));
  clock.Advance(61 * 1000);
  SYSTEMTIME now{};
  GetSystemTime(&now);
  EXPECT_EQ(now.wYear, 2008);
  EXPECT_EQ(now.wHour, 10);
  EXPECT_EQ(now.wMinute, 1);
  EXPECT_EQ(now.wSecond, 1);
}

TEST_F(ClockTest, LocalTimeFollowsTheTimeZoneAndDaylightRule) {
  platform::ManualClock clock;
  // Central European: UTC+1, summer UTC+2 from the last Sunday of March 02:00 to the last
  // Sunday of October 03:00.
  TIME_ZONE_INFORMATION tz{};
  tz.Bias = -60;
  tz.DaylightBias = -60;
  // Month 10, week 5 (the last), hour 3. Year 0 makes it a rule that repeats every year.
  tz.StandardDate = Time(0, 10, 5, 3);
  tz.StandardDate.wDayOfWeek = 0;
  tz.DaylightDate = Time(0, 3, 5, 2);
  tz.DaylightDate.wDayOfWeek = 0;
  ASSERT_TRUE(SetTimeZoneInformation(&tz));
  struct Row {
    SYSTEMTIME utc;
    WORD local_hour;
    DWORD zone_id;
  };
  // The rows stand on both sides of each change-over. In March, 00:59 UTC is 01:59 local and a
  // minute later it is 03:00. In October, 02:59 is followed by 02:00, so the hour is 2 in both
  // rows and the zone id alone tells them apart.
  const Row rows[] = {
      {Time(2026, 1, 15, 12), 13, TIME_ZONE_ID_STANDARD},
      {Time(2026, 7, 15, 12), 14, TIME_ZONE_ID_DAYLIGHT},
      {Time(2026, 3, 29, 0, 59), 1, TIME_ZONE_ID_STANDARD},  // 2026-03-29 is the last Sunday
      {Time(2026, 3, 29, 1, 0), 3, TIME_ZONE_ID_DAYLIGHT},
      {Time(2026, 10, 25, 0, 59), 2, TIME_ZONE_ID_DAYLIGHT},
      {Time(2026, 10, 25, 1, 0), 2, TIME_ZONE_ID_STANDARD},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.utc.wMonth << "-" << row.utc.wDay << " " << row.utc.wHour);
    ASSERT_TRUE(SetSystemTime(&row.utc));
    SYSTEMTIME local{};
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, row.local_hour);
    TIME_ZONE_INFORMATION read{};
    EXPECT_EQ(GetTimeZoneInformation(&read), row.zone_id);
    EXPECT_EQ(read.Bias, -60);
  }
  // The way back: noon local time in July is two hours ahead of UTC, so SetLocalTime must arrive
  // at 10:00.
  const SYSTEMTIME local_noon = Time(2026, 7, 15, 12);
  ASSERT_TRUE(SetLocalTime(&local_noon));
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  EXPECT_EQ(utc.wHour, 10);
}

}  // namespace
