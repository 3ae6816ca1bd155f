// Blocking RIL calls and toolkit responses: the 20-second limit on the manual clock, overlapping
// calls of two instances each getting its own result, an error after an OK, results that come
// before their wait, and the responses CStkFunc builds.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/hex.h"
#include "platform/testing/testing.h"
#include "radio/services/stk/ril_func.h"

namespace stk {
namespace {

using platform::testing::BytesOfHex;

class StkRilFunc : public ::testing::Test {
 protected:
  platform::testing::TestDevice device_;
};

TEST_F(StkRilFunc, NoResultWithinTwentySecondsIsATimeOut) {
  platform::ManualClock clock;
  CRilFunc func(false);
  std::atomic<DWORD> thread{0};
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    thread = GetCurrentThreadId();
    result = func.Wait(5, kRilCallSeconds);
  });
  while (thread == 0) std::this_thread::yield();
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  clock.Advance(19999);
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(thread));
  EXPECT_EQ(result.load(), -1);
  clock.Advance(1);
  waiter.join();
  EXPECT_EQ(result.load(), FALSE);
}

TEST_F(StkRilFunc, OverlappingCallsEachGetTheirOwnResult) {
  CRilFunc a(false), b(false);
  std::atomic<DWORD> ta{0}, tb{0};
  int ra = -1, rb = -1;
  std::thread wa([&] {
    ta = GetCurrentThreadId();
    ra = a.Wait(11, 20);
  });
  std::thread wb([&] {
    tb = GetCurrentThreadId();
    rb = b.Wait(12, 20);
  });
  while (ta == 0 || tb == 0) std::this_thread::yield();
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(ta));
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(tb));
  uint32_t va = 0xA, vb = 0xB;
  b.OnResult(kRilResultOk, 12, &vb, 4);
  a.OnResult(3, 11, &va, 4);
  wa.join();
  wb.join();
  EXPECT_EQ(ra, TRUE);
  EXPECT_EQ(rb, TRUE);
  EXPECT_EQ(a.ResultCode(), 3u);  // the error is a's own, not b's OK
  EXPECT_EQ(b.ResultCode(), kRilResultOk);
  EXPECT_EQ(b.ResultData(), BytesOfHex("0B000000"));
}

TEST_F(StkRilFunc, ResultsBeforeTheirWaitAndErrorsAfterAnOk) {
  CRilFunc func(false);
  func.OnResult(kRilResultOk, 1, "ok", 2);
  EXPECT_TRUE(func.Wait(1, 0));
  EXPECT_EQ(func.ResultCode(), kRilResultOk);
  // An error result for the next call reads as an error, not as the earlier OK.
  func.OnResult(3, 2, nullptr, 0);
  EXPECT_TRUE(func.Wait(2, 0));
  EXPECT_EQ(func.ResultCode(), 3u);
  EXPECT_TRUE(func.ResultData().empty());
  // Another call's result wakes nobody and is kept for its own wait.
  func.OnResult(kRilResultOk, 9, nullptr, 0);
  EXPECT_FALSE(func.Wait(4, 0));
  EXPECT_TRUE(func.Wait(9, 0));
}

TEST_F(StkRilFunc, CallsWithoutAConnectionFailInTheProxy) {
  CRilFunc func(false);
  uint8_t response[16];
  EXPECT_GE(func.Hangup(), 0x80000000u);
  EXPECT_NE(func.Hangup(), kRilFuncTimeout);
  EXPECT_FALSE(func.GetFileResponse(0x4F20, response));
  EXPECT_FALSE(func.RegisterAutomatic());
}

TEST_F(StkRilFunc, ResponsesAndTheirIconRule) {
  auto bytes = BytesOfHex("8103022400");
  CTlvCmdDetail select;
  ASSERT_EQ(select.Parse(bytes), kTlvOk);
  CStkFunc func(false);
  func.icons = {0, 1};
  EXPECT_GE(func.RespondItem(&select, kResultOk, 1), 0x80000000u);  // no connection
  EXPECT_EQ(func.LastSent(), BytesOfHex("810302240002028281030104900101"));
  func.icons = {1, 1};
  func.RespondOk(&select);
  EXPECT_EQ(func.LastSent(), BytesOfHex("810302240002028281030100"));
  func.RespondWithInfo(&select, 0x20, 0x04);
  EXPECT_EQ(func.LastSent(), BytesOfHex("81030224000202828103022004"));
  func.RespondHelp(&select);
  EXPECT_EQ(func.LastSent(), BytesOfHex("810302240002028281030113"));

  auto key_bytes = BytesOfHex("8103032204");
  CTlvCmdDetail key;
  ASSERT_EQ(key.Parse(key_bytes), kTlvOk);
  func.RespondKey(&key, u"Y");
  EXPECT_EQ(func.LastSent(), BytesOfHex("8103032204020282810301008D020401"));
  // No command details: sent without record and details.
  CTlvCmdDetail absent;
  func.RespondOk(&absent);
  EXPECT_TRUE(func.LastSent().empty());
  func.SendEnvelope(MenuSelection(5, true));
  EXPECT_EQ(func.LastSent(), BytesOfHex("D309820201819001051500"));
}

}  // namespace
}  // namespace stk
