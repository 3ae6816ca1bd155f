// The component-side names: the ones whose meaning differs from the framework's entry.
#include "media/manager/framework/engine_names.h"

#include <gtest/gtest.h>

namespace {

// Checks the calls whose results or arguments are easy to mix up: the order of the jitter buffer's
// two counters, the refusals for a missing task or target, the clock's return codes and the
// shorter pool call.
TEST(EngineNamesTest, DifferencesOfMeaning) {
  MFW_JitterBuffer* jb = nullptr;
  ASSERT_EQ(MFW_JitterBufferCreate(&jb, 2, 20, 1000, 100, 5000), 0);
  EXPECT_EQ(jb->slots_per_stream, 1000);
  // The two counters get different values, 3 and 1, so outputs in swapped order would fail the
  // checks below.
  jb->late = 3;
  jb->too_old = 1;
  uint32_t first = 0, second = 0;
  ASSERT_EQ(MFW_JitterBufferStats(jb, &first, &second), 0);
  EXPECT_EQ(first, 1u) << "too old first";
  EXPECT_EQ(second, 3u);
  // The delay goes from 100 to 89 ms; a refusal would return -1.
  EXPECT_EQ(MFW_JitterBufferAdjust(jb, -11), 0) << "a decrease of 11 ms is taken";
  MFW_JitterBufferDelete(jb);

  EXPECT_EQ(MFW_TaskPostCommand(nullptr, 1), -9);
  WaitSlot slot = nullptr;
  EXPECT_EQ(MFW_TaskGetSlot(nullptr, 1, &slot), -9);
  uint32_t ms = 0;
  EXPECT_EQ(OSAL_GetTimeMs(nullptr), -1);
  EXPECT_EQ(OSAL_GetTimeMs(&ms), 0);
  MFW_Pool* pool = nullptr;
  ASSERT_EQ(MFW_PoolCreate(&pool, 2, 16, nullptr, nullptr), 0) << "the five-argument form";
  EXPECT_EQ(MFW_PoolTotalCount(pool), 2);
  MFW_PoolDelete(pool);
  const uintptr_t empty_target[10] = {};
  MFW_Scheduler* s = nullptr;
  ASSERT_EQ(MFW_SchedulerCreate(&s), 0);
  EXPECT_EQ(MFW_PostMessage(s, empty_target), -9) << "no target in the second word";
  MFW_SchedulerDestroy(s);
}

}  // namespace
