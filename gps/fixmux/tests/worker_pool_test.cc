/*
 * Runs a WorkerPool against jobs that append their number to a shared list, so the list shows
 * which items ran and in what order. Each job gets its Recorder through its argument; the
 * recorder's lock guards the list, and its event wakes the test when the expected count is
 * reached. Two tests put in a manual clock, so that delays pass only when the test advances it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "gps/fixmux/worker_pool.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace gps::fixmux {
namespace {

struct Recorder {
  std::mutex lock;
  std::vector<int> order;
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // Has to be set before the first Schedule, since RunJob compares the list's size with it.
  size_t expected = 0;
  ~Recorder() { CloseHandle(done); }
};

struct Job {
  Recorder* recorder;
  int value;
};

void RunJob(void* argument) {
  auto* job = static_cast<Job*>(argument);
  std::lock_guard guard(job->recorder->lock);
  job->recorder->order.push_back(job->value);
  // Equality sets the event at the job that completes the list, after its number has been added.
  if (job->recorder->order.size() == job->recorder->expected) SetEvent(job->recorder->done);
}

TEST(WorkerPoolTest, RunsItemsInDueOrderOnTheHostClock) {
  platform::ManualClock clock;
  WorkerPool pool(1);
  Recorder recorder;
  recorder.expected = 3;
  // The values give the expected order, and the items are scheduled in the reverse of it, so
  // running them as they were queued would fail.
  Job late{&recorder, 3}, soon{&recorder, 2}, now{&recorder, 1};
  EXPECT_NE(pool.Schedule(RunJob, &late, 200), 0u);
  EXPECT_NE(pool.Schedule(RunJob, &soon, 100), 0u);
  EXPECT_NE(pool.Schedule(RunJob, &now, 0), 0u);
  // Only the item due now runs before the clock moves.
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard guard(recorder.lock);
      if (!recorder.order.empty()) break;
    }
    platform::SleepMs(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  {
    std::lock_guard guard(recorder.lock);
    EXPECT_EQ(recorder.order, (std::vector<int>{1}));
  }
  // One step from 0 to 250 makes the items at 100 and 200 due together; they still have to run by
  // due time.
  clock.Advance(250);
  ASSERT_EQ(WaitForSingleObject(recorder.done, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(recorder.order, (std::vector<int>{1, 2, 3}));
  EXPECT_LE(pool.ThreadCount(), 2u);
}

TEST(WorkerPoolTest, RefusesWhenStoppedOrForALongDelayAndRunsAgainAfterRestart) {
  WorkerPool pool(1);
  Recorder recorder;
  recorder.expected = 1;
  Job job{&recorder, 7};
  // 0x80000000 ms is the first delay with the top bit set; id 0 means refused.
  EXPECT_EQ(pool.Schedule(RunJob, &job, 0x80000000u), 0u);
  pool.Stop(true);
  EXPECT_FALSE(pool.Running());
  EXPECT_EQ(pool.Schedule(RunJob, &job, 0), 0u);
  EXPECT_EQ(pool.ThreadCount(), 0u);
  pool.SetRunning();
  const uint32_t id = pool.Schedule(RunJob, &job, 0);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(WaitForSingleObject(recorder.done, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(recorder.order, (std::vector<int>{7}));
}

TEST(WorkerPoolTest, StopDropsPendingItems) {
  platform::ManualClock clock;
  Recorder recorder;
  recorder.expected = 1;
  Job job{&recorder, 9};
  {
    WorkerPool pool(1);
    EXPECT_NE(pool.Schedule(RunJob, &job, 1000), 0u);
    pool.Stop(true);
    // Passes the item's due time of 1000 after the stop, so an item that had been kept would run
    // now.
    clock.Advance(2000);
  }
  // The pool is gone by here, so no worker can still be adding to the list.
  EXPECT_TRUE(recorder.order.empty());
}

}  // namespace
}  // namespace gps::fixmux
