/*
 * Checks how transactions start and end on a call object. Starting one is a gate: the call state,
 * an INVITE already in progress and a one-shot override decide whether it goes ahead. An INVITE
 * reuses the call's own client record, while REGISTER and MESSAGE get a new record in the
 * overlapTransInfo list, which stays there until its transaction is ended.
 */
#include <gtest/gtest.h>

#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"

namespace sip::testing {
namespace {

using CallTxnTest = ToolkitTest;

TEST_F(CallTxnTest, ASecondInviteIsRefusedUntilTheFirstEnds) {
  Ref<Uak_st_callObject> co = newCall();
  Uak_st_overlapTransInfo* rec = nullptr;
  co->uacTransaction->lastMessage = decode(request("INVITE", 1));
  ASSERT_EQ(uak_ivk_uaStartTransaction(co.get(), &rec, "INVITE", &err_), 1);
  EXPECT_FALSE(co->uacTransaction->lastMessage);  // the reused record starts empty
  EXPECT_EQ(co->callInfo->inviteInProgress, 1u);
  EXPECT_EQ(uak_ivk_uaStartTransaction(co.get(), &rec, "INVITE", &err_), 0);
  EXPECT_EQ(err_.code, kErrNoOverlap);
  EXPECT_EQ(co->callInfo->inviteInProgress, 1u);
  // Ending the transaction clears inviteInProgress; while that stays 1, a further INVITE is
  // refused.
  EXPECT_EQ(uak_ivk_uaEndTransaction(co.get(), nullptr, "INVITE", 0), 1);
  EXPECT_EQ(co->callInfo->inviteInProgress, 0u);
  EXPECT_EQ(uak_ivk_uaStartTransaction(co.get(), &rec, "INVITE", &err_), 1);
}

TEST_F(CallTxnTest, ByeWhenIdleOnlyWithTheOverride) {
  Ref<Uak_st_callObject> co = newCall();
  Uak_st_overlapTransInfo* rec = nullptr;
  EXPECT_EQ(uak_ivk_uaStartTransaction(co.get(), &rec, "BYE", &err_), 0);
  EXPECT_EQ(err_.code, kErrNoOverlap);
  // The override serves a single BYE: starting it clears the flag, so the next BYE in the same
  // state is refused again.
  co->commonInfo->overrideFlag = 1;
  EXPECT_EQ(uak_ivk_uaStartTransaction(co.get(), &rec, "BYE", &err_), 1);
  EXPECT_EQ(co->commonInfo->overrideFlag, 0u);
  EXPECT_EQ(uak_ivk_uaStartTransaction(co.get(), &rec, "BYE", &err_), 0);
  // The override also puts a call waiting on an ACK back to established.
  co->callInfo->callState = 7;
  co->commonInfo->overrideFlag = 1;
  EXPECT_EQ(uak_ivk_uaStartTransaction(co.get(), &rec, "BYE", &err_), 1);
  EXPECT_EQ(co->callInfo->callState, 12u);
  struct Case {
    const char* method;
    std::uint32_t state;
    int allowed;
  } cases[] = {{"CANCEL", 26, 1}, {"CANCEL", 12, 0}, {"BYE", 9, 1}, {"BYE", 3, 0}, {"INVITE", 12, 1}, {"INVITE", 2, 0}};
  for (const Case& c : cases) {
    std::uint32_t m = 0;
    ASSERT_EQ(uak_fn_uaGetMethodFromString(c.method, &m, &err_), 1);
    // The state is passed in and need not be the call's own, which is 12 at this point. Here 1
    // means allowed.
    EXPECT_EQ(uak_fn_uaIsTransactionAllowed(co.get(), m, c.state), c.allowed) << c.method << " " << c.state;
  }
}

TEST_F(CallTxnTest, RegularTransactionsAndTheirPendingRule) {
  Ref<Uak_st_callObject> co = newCall();
  Uak_st_overlapTransInfo* reg = nullptr;
  ASSERT_EQ(uak_ivk_uaStartTransaction(co.get(), &reg, "REGISTER", &err_), 1);
  ASSERT_NE(reg, nullptr);
  EXPECT_EQ(reg->method, kMethodRegisterNo);
  // The one reference belongs to the call's list. The plain pointer owns nothing and must not be
  // used once the record has been removed.
  EXPECT_EQ(reg->refCount, 1);
  // State 19 makes the record pending, which blocks another REGISTER but not the MESSAGE started
  // below: the rule works per method.
  reg->txnState = 19;
  Uak_st_overlapTransInfo* second = nullptr;
  EXPECT_EQ(uak_ivk_uaStartTransaction(co.get(), &second, "REGISTER", &err_), 0);
  EXPECT_EQ(err_.code, kErrRegularPending);
  Uak_st_overlapTransInfo* msg = nullptr;
  ASSERT_EQ(uak_ivk_uaStartRegularTransaction(co.get(), &msg, "MESSAGE", &err_), 1);
  ASSERT_EQ(uak_ivk_uaStartRegularTransaction(co.get(), &second, "MESSAGE", &err_), 1);  // the first is idle
  EXPECT_EQ(co->overlapTransInfo.size(), 3u);
  EXPECT_EQ(uak_ivk_uaEndTransaction(co.get(), msg, "MESSAGE", 0), 1);
  EXPECT_EQ(co->overlapTransInfo.size(), 2u);
  Ref<Uak_st_overlapTransInfo> stranger;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&stranger, &err_), 1);
  // A record that is not in the list is reported with 0, and the two listed ones stay.
  EXPECT_EQ(uak_fn_uaRemoveOverlapTransInfoFromList(co.get(), stranger.get()), 0);
  EXPECT_EQ(co->overlapTransInfo.size(), 2u);
  co->callInfo->callState = 3;
  // State 3 follows a sent INVITE and 14 a sent BYE; a regular transaction can start in neither.
  EXPECT_EQ(uak_ivk_uaStartRegularTransaction(co.get(), &msg, "INFO", &err_), 0);
  co->callInfo->callState = 14;
  EXPECT_EQ(uak_ivk_uaStartRegularTransaction(co.get(), &msg, "INFO", &err_), 0);
  EXPECT_EQ(err_.code, kErrNoOverlap);
}

TEST_F(CallTxnTest, EndingResetsStatesAndSchemesAreSet) {
  Ref<Uak_st_callObject> co = newCall();
  co->callInfo->callState = 6;
  co->mediaInfo->mediaState = 4;
  EXPECT_EQ(uak_ivk_uaEndTransaction(co.get(), nullptr, "BYE", 0), 1);
  EXPECT_EQ(co->callInfo->callState, 12u);
  EXPECT_EQ(co->mediaInfo->mediaState, 3u);
  // An unknown name still returns 1 and stores 0. It comes last so that the 0 has to overwrite the
  // 1 left by UDP.
  for (const auto& [text, scheme] : {std::pair{"tcp", 2u}, std::pair{"UDP", 1u}, std::pair{"sctp", 0u}}) {
    ASSERT_EQ(uak_ivk_uaSetTransportSchemeInTransaction(co->uacTransaction.get(), nullptr, text, &err_), 1);
    EXPECT_EQ(co->uacTransaction->destInfo->scheme, scheme) << text;
  }
}

}  // namespace
}  // namespace sip::testing
