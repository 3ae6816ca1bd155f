// The subscription machine: its table, its timers on the manual clock and the paths of a
// subscription from the first SUBSCRIBE to its end.
#include <gtest/gtest.h>

#include "ims/signalling/tests/sic_fixture.h"

namespace {

// Drives the subscription machine from both sides and checks what comes out. Subscribe and Send
// stand for the application, Result and Notify for the network, and Advance moves the clock so
// that timers expire. What the machine hands to the adapter collects in ssa_, and what it reports
// to the application in app_. SsaIds() and Statuses() show those histories since the last clear,
// so a test that compares a whole vector also proves that nothing extra was sent. Ctx(call) gives
// the live context, or null once it is released.
constexpr ovx_u16 kCall = 0x0101;

// The table as the module builds it: 'x' a handler of its own, '-' the default handler, '.' a
// slot that no event reaches (event columns 0 and 14, state row 5).
TEST_F(SicTest, BothMachinesAreOneTableOf118Slots) {
  const std::string rows[5] = {
      // events 1..13
      "x------------",
      "xxxxxx-x-x--x",
      "xxx--xxxx-x--",
      "xxxxx-xxxx--x",
      "-x---xxxx--x-",
  };
  const auto& t = Data()->table;
  for (std::size_t s = 0; s < 6; ++s) {
    for (std::size_t e = 0; e < 15; ++e) {
      const ovx_sic_handler h = t[s * 15 + e];
      SCOPED_TRACE("subscription state " + std::to_string(s) + " event " + std::to_string(e));
      // Has to be tested first: rows has no entry for state 5, and for event 0 the index e - 1
      // would wrap.
      if (s == 5 || e == 0 || e == 14) {
        EXPECT_EQ(h, nullptr);
      } else if (rows[s][e - 1] == 'x') {
        EXPECT_NE(h, nullptr);
        EXPECT_NE(h, &ovx_sic_ignore_event);
      } else {
        EXPECT_EQ(h, &ovx_sic_ignore_event);
      }
    }
  }
  const std::string opt_rows[4] = {"xx-----", "--x--xx", "---x-xx", "----x--"};
  for (std::size_t s = 0; s < 4; ++s) {
    for (std::size_t e = 0; e < 7; ++e) {
      SCOPED_TRACE("OPTIONS state " + std::to_string(s) + " event " + std::to_string(e));
      // The OPTIONS table follows the 6 * 15 = 90 subscription slots and adds 4 * 7 = 28, which
      // makes 118. State 2, event 3 is slot 90 + 14 + 3 = 107, an 'x'.
      const ovx_sic_handler h = t[90 + s * 7 + e];
      ASSERT_NE(h, nullptr);
      // One comparison covers both marks: '-' must be the default handler and 'x' must be another
      // one. A null slot would pass as 'x', hence the null check before it.
      EXPECT_EQ(h == &ovx_sic_opt_unexpected, opt_rows[s][e] == '-');
    }
  }
}

TEST_F(SicTest, FirstSubscribeSendsAndWaitsForItsAnswer) {
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  ASSERT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_MSG_SSA_SEND_SUBSCRIBE}));
  EXPECT_EQ(ssa_[0].call_id, kCall);
  EXPECT_EQ(ssa_[0].duration, 3600u);
  ovx_sic_ctx_st* c = Ctx(kCall);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
  EXPECT_EQ(c->timer_kind, OVX_TIMER_TYPE_SUBS_RESP);
  EXPECT_EQ(c->identity->address.text, "alice@ims.example");  // the line's default identity
  EXPECT_TRUE(Statuses().empty());
  // No answer within the response time: retried after the configured retry time.
  Advance(OVX_SIC_DEFAULT_SUBS_TIME_MS);
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_RETRYING}));
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_04_AWT_RETRY);
  // Expiry of the retry timer sends the second SUBSCRIBE and puts the context back to waiting for
  // an answer.
  Advance(OVX_SIC_DEFAULT_SUBS_TIME_MS);
  EXPECT_EQ(SsaIds().size(), 2u);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
}

// One granted time and the refresh it must lead to; expires is in seconds, refresh_ms in
// milliseconds.
struct RefreshCase {
  const char* package;
  ovx_u32 expires;
  ovx_u32 refresh_ms;
};

TEST_F(SicTest, AcceptedSubscribeRefreshesBeforeItsExpiry) {
  // For reg, 3600 s refreshes after 3000 s, which is 600 s before the expiry, while presence
  // refreshes at half, 1800 s. For reg with 1200 s, half and 600 s before the expiry are the same
  // moment.
  const RefreshCase cases[] = {{"reg", 3600, 3000000}, {"presence", 3600, 1800000}, {"reg", 1200, 600000}};
  ovx_u16 call = 0x0200;
  for (const RefreshCase& k : cases) {
    SCOPED_TRACE(std::string(k.package) + " " + std::to_string(k.expires));
    ++call;
    // The checks below count from an empty history, so what the previous case left must go.
    ssa_.clear();
    app_.clear();
    cfg_status_.clear();
    // Asks for 7200 s on purpose: the duration and the refresh must follow the time granted in the
    // answer, not the time requested.
    ASSERT_EQ(Subscribe(call, k.package, 7200), OVX_SUCCESS);
    ASSERT_EQ(Result(call, 1, 200, 1, k.expires), OVX_SUCCESS);
    ovx_sic_ctx_st* c = Ctx(call);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->state, OVX_SIC_02_SUBSCRIBED);
    EXPECT_EQ(c->duration, k.expires);
    if (std::string(k.package) == "reg") {
      ASSERT_EQ(cfg_status_.size(), 1u);  // the reg package reports to the configuration module
      EXPECT_EQ(cfg_status_[0].status, OVX_SIC_STATUS_ACTIVE);
      EXPECT_TRUE(Statuses().empty());
    } else {
      EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_ACTIVE}));
      EXPECT_EQ(LastPayload<ovx_subscription_status_ind_st>(60).response_code, 200u);
    }
    // Stops one millisecond short, so that a refresh that comes too early is caught as well as one
    // that is late.
    Advance(k.refresh_ms - 1);
    EXPECT_EQ(SsaIds().size(), 1u);
    Advance(1);
    ASSERT_EQ(SsaIds().size(), 2u);
    EXPECT_EQ(Ctx(call)->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
    // The clear returns OVX_FAILURE even though it releases the context, as the count of 0 after
    // the loop shows. Without it, this call's response timer would keep running during the next
    // case.
    ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR, nullptr), OVX_FAILURE);
  }
  EXPECT_EQ(CtxInUse(), 0u);
}

// The line's subscription time (its line-parameter request's, in the line data) moves the
// refresh that long before the granted expiry; none, or one not below the granted time, leaves
// it at half.
TEST_F(SicTest, LineSubscriptionTimeMovesTheRefreshBeforeTheExpiry) {
  // Worked for a granted 3600 s: 3600000 - 1000000 = 2600000 ms. With 0, or with 3600000, which is
  // not below the granted time, the refresh stays at 1800000 ms.
  const struct {
    ovx_u32 line_ms;
    ovx_u32 refresh_ms;
  } cases[] = {{1000000, 2600000}, {0, 1800000}, {3600000, 1800000}};
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line_ms);
    // The fetched pointer refers to the live line data, so this write is what the machine reads
    // for the subscription that follows.
    line->subscription_duration_ms = k.line_ms;
    ssa_.clear();
    ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
    ASSERT_EQ(Result(kCall, 1, 200, 1, 3600), OVX_SUCCESS);
    Advance(k.refresh_ms - 1);
    EXPECT_EQ(SsaIds().size(), 1u);
    Advance(1);
    EXPECT_EQ(SsaIds().size(), 2u);
    ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR, nullptr), OVX_FAILURE);
    // Every case uses kCall again, so a context left over would turn the next Subscribe into a
    // request on a running subscription.
    ASSERT_EQ(CtxInUse(), 0u);
  }
}

TEST_F(SicTest, ServiceUnavailableWithRetryAfterRetriesAfterIt) {
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  // The 30 is in seconds and replaces the configured retry time: nothing is sent at 29999 ms, and
  // the new SUBSCRIBE goes out at 30000 ms.
  ASSERT_EQ(Result(kCall, 3, 503, 1, 30), OVX_SUCCESS);
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_RETRYING}));
  EXPECT_EQ(LastPayload<ovx_subscription_status_ind_st>(60).response_code, 503u);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_04_AWT_RETRY);
  EXPECT_EQ(Ctx(kCall)->timer_kind, OVX_TIMER_TYPE_SUBS_RETRY);
  Advance(29999);
  EXPECT_EQ(SsaIds().size(), 1u);
  Advance(1);
  EXPECT_EQ(SsaIds().size(), 2u);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
}

TEST_F(SicTest, UnsubscribeWhileTheSubscribeIsPending) {
  // Accepted: the unsubscribe follows at once.
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  // Duration 0 on a running subscription means unsubscribe. With the first answer still
  // outstanding it is only noted in pending, and nothing is sent yet.
  ASSERT_EQ(Subscribe(kCall, "presence", 0), OVX_SUCCESS);
  EXPECT_EQ(Ctx(kCall)->pending, 1);
  EXPECT_EQ(SsaIds().size(), 1u);
  ASSERT_EQ(Result(kCall, 1, 200, 1, 3600), OVX_SUCCESS);
  ASSERT_EQ(SsaIds().size(), 2u);
  EXPECT_EQ(ssa_[1].duration, 0u);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_03_AWT_UNSUBSCRIBE_RESP);
  // The application has already asked for the end, so the acceptance is not reported as active.
  EXPECT_TRUE(Statuses().empty());
  // Rejected instead: ended.
  constexpr ovx_u16 kOther = 0x0102;
  ASSERT_EQ(Subscribe(kOther, "presence", 3600), OVX_SUCCESS);
  ASSERT_EQ(Subscribe(kOther, "presence", 0), OVX_SUCCESS);
  ASSERT_EQ(Result(kOther, 2, 403), OVX_SUCCESS);
  // With the unsubscribe pending, the 403 counts as the end. No further SUBSCRIBE is sent; the
  // call object is deleted and the context released.
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_ENDED}));
  EXPECT_EQ(Ctx(kOther), nullptr);
  EXPECT_EQ(SsaIds().back(), OVX_MSG_SSA_DELETE_CALL_OBJ);
}

TEST_F(SicTest, ActiveNotifyBeforeTheAcceptanceStartsTheRefreshThatTheAcceptanceKeeps) {
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  // The NOTIFY gives its remaining time in milliseconds, while the context keeps seconds: 600000
  // becomes a duration of 600. The state does not change, because the SUBSCRIBE still needs its
  // own answer.
  ASSERT_EQ(Notify(kCall, 1, 0, 1, 600000), OVX_SUCCESS);
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_NOTIFIED}));
  const auto& ind = LastPayload<ovx_notify_ind_st>(61);
  EXPECT_EQ(ind.text.text, "presence");
  EXPECT_EQ(ind.value2, 1);  // active
  EXPECT_EQ(ind.value_1000, 600000u);
  EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_MSG_SSA_SEND_SUBSCRIBE, OVX_MSG_SSA_SEND_NOTIFY_RESP}));
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
  EXPECT_EQ(Ctx(kCall)->duration, 600u);
  ASSERT_EQ(Result(kCall, 1, 200, 1, 3600), OVX_SUCCESS);
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_NOTIFIED, OVX_SIC_STATUS_ACTIVE}));
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_02_SUBSCRIBED);
  // The NOTIFY's refresh (300 s) runs, not the one of the 3600 s answer.
  Advance(300000);
  // Half of the 600 s from the NOTIFY. Had the answer restarted the timer, the refresh would come
  // only at 1800 s. The three sends are SUBSCRIBE, the NOTIFY response and this SUBSCRIBE.
  EXPECT_EQ(SsaIds().back(), OVX_MSG_SSA_SEND_SUBSCRIBE);
  EXPECT_EQ(SsaIds().size(), 3u);
}

TEST_F(SicTest, DeactivatedWhileSubscribedSubscribesAgainWithTheFirstHeaders) {
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  ASSERT_EQ(Result(kCall, 1, 200, 1, 3600), OVX_SUCCESS);
  ASSERT_TRUE(Ctx(kCall)->headers.headers.empty());  // went out with status 0
  ASSERT_EQ(Notify(kCall, 0, OVX_SIC_CLASS_RESUBSCRIBE), OVX_SUCCESS);
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_ACTIVE, OVX_SIC_STATUS_RETRYING}));
  const auto ids = SsaIds();
  ASSERT_EQ(ids.back(), OVX_MSG_SSA_SEND_SUBSCRIBE);
  ASSERT_EQ(ssa_.back().headers.headers.size(), 1u);
  // The context's own header list was empty above, so the first request's headers must be kept
  // apart from it for a new start.
  EXPECT_EQ(ssa_.back().headers.headers[0].name.text, "X-First");
  EXPECT_EQ(LastPayload<ovx_notify_ind_st>(61).value3, OVX_SIC_CLASS_RESUBSCRIBE);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_01_AWT_SUBSCRIBE_RESP);
}

TEST_F(SicTest, AnsweredUnsubscribeEndsAtOnceAndTheEndTimerReleases) {
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  ASSERT_EQ(Result(kCall, 1, 200, 1, 3600), OVX_SUCCESS);
  ASSERT_EQ(Subscribe(kCall, "presence", 0), OVX_SUCCESS);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_03_AWT_UNSUBSCRIBE_RESP);
  ASSERT_EQ(Result(kCall, 1, 200, 1, 0), OVX_SUCCESS);
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_ACTIVE, OVX_SIC_STATUS_ENDED}));
  ASSERT_NE(Ctx(kCall), nullptr);
  // The answer reports the end but keeps the context for another 128000 ms, so the call id stays
  // occupied until then.
  Advance(127999);
  EXPECT_NE(Ctx(kCall), nullptr);
  Advance(1);
  // Expiry of the end timer reports ended a second time before the release, so the application has
  // to accept the status twice.
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_ACTIVE, OVX_SIC_STATUS_ENDED, OVX_SIC_STATUS_ENDED}));
  EXPECT_EQ(Ctx(kCall), nullptr);
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicTest, NotifyTerminationClassesWhileSubscribed) {
  // One terminating NOTIFY and its outcome. The state is compared only when kept is true, since
  // otherwise there is no context left to read.
  struct Case {
    ovx_u8 term_class;
    ovx_u8 value_present;
    ovx_u32 value;
    int status;
    bool kept;
    ovx_u8 state;
  };
  const Case cases[] = {
      {OVX_SIC_CLASS_FINAL, 0, 0, OVX_SIC_STATUS_FAILED, false, 0},
      {OVX_SIC_CLASS_RESUBSCRIBE, 0, 0, OVX_SIC_STATUS_RETRYING, true, OVX_SIC_01_AWT_SUBSCRIBE_RESP},
      {OVX_SIC_CLASS_RETRY_AFTER, 1, 30, OVX_SIC_STATUS_RETRYING, true, OVX_SIC_04_AWT_RETRY},
  };
  ovx_u16 call = 0x0300;
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.term_class));
    ++call;
    app_.clear();
    ASSERT_EQ(Subscribe(call, "presence", 3600), OVX_SUCCESS);
    ASSERT_EQ(Result(call, 1, 200, 1, 3600), OVX_SUCCESS);
    ASSERT_EQ(Notify(call, 0, k.term_class, k.value_present, k.value), OVX_SUCCESS);
    // Only the last status counts here: the acceptance has already put an active one in front of
    // it.
    EXPECT_EQ(Statuses().back(), k.status);
    EXPECT_EQ(Ctx(call) != nullptr, k.kept);
    if (k.kept) {
      EXPECT_EQ(Ctx(call)->state, k.state);
    }
  }
  // The retry-after one subscribes again 30 s later.
  const std::size_t before = SsaIds().size();
  // Counted relative to before, because ssa_ holds the sends of all three cases. The call that
  // subscribed again is still waiting for its answer and must add nothing in these 30 s.
  Advance(30000);
  EXPECT_EQ(SsaIds().size(), before + 1);
}

TEST_F(SicTest, OneShotSubscriptionEndsWithItsFinalNotify) {
  // With no context on this call id, duration 0 is not an unsubscribe but a single fetch, marked
  // by the one-shot flag.
  ASSERT_EQ(Subscribe(kCall, "presence", 0), OVX_SUCCESS);
  EXPECT_NE(Ctx(kCall)->flags & OVX_SIC_FLAG_ONE_SHOT, 0);
  ASSERT_EQ(Result(kCall, 1, 200, 1, 0), OVX_SUCCESS);
  EXPECT_TRUE(Statuses().empty());
  EXPECT_EQ(Ctx(kCall)->timer_kind, OVX_TIMER_TYPE_SUBS_END);
  // On a lasting subscription this class leads to a new SUBSCRIBE; a one-shot one ends instead.
  ASSERT_EQ(Notify(kCall, 0, OVX_SIC_CLASS_RESUBSCRIBE), OVX_SUCCESS);
  EXPECT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_ENDED}));
  EXPECT_EQ(Ctx(kCall), nullptr);
}

TEST_F(SicTest, RefusalsAndFailuresReportAndFreeTheContext) {
  // Another event package on a call id in use: refused, the running one is untouched.
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  EXPECT_EQ(Subscribe(kCall, "dialog", 3600), OVX_FAILURE);
  ASSERT_EQ(Statuses(), (std::vector<int>{OVX_SIC_STATUS_FAILED}));
  // The refusal carries call id 0 and not kCall, so it cannot be taken for a status of the running
  // subscription.
  EXPECT_EQ(app_.back().header.call_id, 0);
  EXPECT_EQ(Ctx(kCall)->event_package.text, "presence");
  // The adapter refuses to send: its cause in status 3.
  ssa_refuse_[OVX_MSG_SSA_SEND_SUBSCRIBE] = 277;
  constexpr ovx_u16 kSecond = 0x0111;
  EXPECT_EQ(Subscribe(kSecond, "presence", 3600), OVX_FAILURE);
  EXPECT_EQ(LastPayload<ovx_subscription_status_ind_st>(60).status, OVX_SIC_STATUS_FAILED);
  EXPECT_EQ(LastPayload<ovx_subscription_status_ind_st>(60).error_cause, 277u);
  EXPECT_EQ(Ctx(kSecond), nullptr);
  ssa_refuse_.clear();
  // No network server for the line: cause 285.
  server_open_ = false;
  EXPECT_EQ(Subscribe(0x0112, "presence", 3600), OVX_FAILURE);
  EXPECT_EQ(LastPayload<ovx_subscription_status_ind_st>(60).error_cause, 285u);
  // Restored so that the next failure comes from the missing identity and not from the server.
  server_open_ = true;
  // No identity for the line: cause 84.
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  line->users.clear();
  // Unlike the refusals above, this one returns OVX_SUCCESS, and only the status tells of the
  // failure.
  EXPECT_EQ(Subscribe(0x0113, "presence", 3600), OVX_SUCCESS);
  EXPECT_EQ(LastPayload<ovx_subscription_status_ind_st>(60).error_cause, 84u);
  // Just the presence subscription on kCall is left; each failed attempt gave its context back.
  EXPECT_EQ(CtxInUse(), 1u);
}

TEST_F(SicTest, StatusWithoutResponseWhileTheNetworkIsDownCarriesCause272) {
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  // Goes down after the SUBSCRIBE was sent, so the cause has to come from the network state when
  // the timeout is reported.
  network_active_ = false;
  Advance(OVX_SIC_DEFAULT_SUBS_TIME_MS);
  const auto& s = LastPayload<ovx_subscription_status_ind_st>(60);
  EXPECT_EQ(s.status, OVX_SIC_STATUS_RETRYING);
  EXPECT_EQ(s.bit_mask & 0x2, 0x2u);
  EXPECT_EQ(s.error_cause, 272u);
}

TEST_F(SicTest, ReferNotifyIsAnsweredAndIndicatedInEveryState) {
  ovx_sic_req_st req;
  req.call_id = kCall;
  req.app_id = 5;
  req.destination.address.text = "bob@ims.example";
  req.destination.address_type = 3;
  req.refer_to.address.text = "carol@ims.example";
  req.refer_to.address_type = 3;
  ASSERT_EQ(Send(OVX_MSG_PA_REFER_REQ, &req), OVX_SUCCESS);
  ASSERT_NE(Ctx(kCall), nullptr);
  ASSERT_EQ(Notify(kCall, 1, 0), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_MSG_SSA_SEND_NOTIFY_RESP);
  EXPECT_EQ(LastPayload<ovx_notify_ind_st>(61).text.text, "refer");
  // An active presence NOTIFY adds a notified status; this one gives the indication alone.
  EXPECT_TRUE(Statuses().empty());
}

TEST_F(SicTest, ClearAllReleasesUntilTheFirstFailedDelete) {
  for (ovx_u16 call : {0x0401, 0x0402, 0x0403}) ASSERT_EQ(Subscribe(call, "presence", 3600), OVX_SUCCESS);
  // The second context in pool order cannot have its call object deleted.
  ovx_sic_ctx_st* second = nullptr;
  int n = 0;
  for (ovx_sic_ctx_st& c : Data()->ctx) {
    // A non-null srvc marks a pool entry in use. The pool order need not be the order in which the
    // calls subscribed.
    if (c.srvc != nullptr && ++n == 2) second = &c;
  }
  ASSERT_NE(second, nullptr);
  const ovx_u16 stuck = second->call_id;
  ssa_refuse_[OVX_MSG_SSA_DELETE_CALL_OBJ] = 1;
  int deletes = 0;
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR, nullptr), OVX_FAILURE);
  for (const SicSsaCall& c : ssa_) deletes += c.msg_id == OVX_MSG_SSA_DELETE_CALL_OBJ ? 1 : 0;
  EXPECT_EQ(deletes, 1);  // the first failure stops the loop
  // A refused delete keeps its context, and the loop does not reach the ones after it. The first
  // delete tried is already refused, so all three stay and can be cleared later.
  EXPECT_EQ(CtxInUse(), 3u);
  ssa_refuse_.clear();
  // The return value is the same as in the refused round, so only the context count tells the two
  // apart.
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR, nullptr), OVX_FAILURE);
  EXPECT_EQ(CtxInUse(), 0u);
  EXPECT_EQ(Ctx(stuck), nullptr);
}

TEST_F(SicTest, RefreshExpiryAfterTheMoveToARetryTimerGivesNoEvent) {
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  ASSERT_EQ(Result(kCall, 1, 200, 1, 3600), OVX_SUCCESS);
  ASSERT_EQ(Notify(kCall, 0, OVX_SIC_CLASS_RETRY_AFTER, 1, 60), OVX_SUCCESS);
  ASSERT_EQ(Ctx(kCall)->timer_kind, OVX_TIMER_TYPE_SUBS_RETRY);
  // A refresh expiry that was already on its way.
  ovx_timer_data_st* late = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_get_timer_block(&glb_, &late, &ecode), OVX_SUCCESS);
  // Built by hand as a refresh block for a context whose running timer is now the retry one. Its
  // kind no longer matches timer_kind, and acting on it would send a SUBSCRIBE before the 60 s are
  // over.
  late->timer_kind = OVX_TIMER_TYPE_SUBS_REFRESH;
  late->owner_module = OVX_INT_MODULE_SIC;
  late->timer_ctx = Ctx(kCall);
  late->glb_pdb = &glb_;
  const std::size_t sent = ssa_.size();
  const std::size_t apps = app_.size();
  ovx_timer_msg_st tm;
  tm.hdr.api_id = OVX_TIMER_MSG_ID;
  tm.timer_data = late;
  // An expiry reaches the module through this pointer, not through the payload of Send. The
  // message is a local, so the pointer is reset right after the call.
  glb_.current_api_msg = &tm.hdr;
  EXPECT_EQ(Send(OVX_INT_MSG_API, nullptr), OVX_SUCCESS);
  glb_.current_api_msg = nullptr;
  EXPECT_EQ(ssa_.size(), sent);
  EXPECT_EQ(app_.size(), apps);
  EXPECT_EQ(Ctx(kCall)->state, OVX_SIC_04_AWT_RETRY);
  EXPECT_EQ(Ctx(kCall)->timer_kind, OVX_TIMER_TYPE_SUBS_RETRY);
  // The retry timer itself still runs.
  Advance(60000);
  EXPECT_EQ(ssa_.size(), sent + 1);
}

TEST_F(SicTest, ClearSubscriptionAndStoppedTimersLeaveNothingBehind) {
  ASSERT_EQ(Subscribe(kCall, "presence", 3600), OVX_SUCCESS);
  ovx_sic_clear_subs_st clear;
  clear.event_package.text = "presence";
  clear.call_id = kCall;
  ASSERT_EQ(Send(OVX_MSG_CLEAR_SUBSCRIPTION, &clear), OVX_SUCCESS);
  EXPECT_EQ(Ctx(kCall), nullptr);
  EXPECT_EQ(SsaIds().back(), OVX_MSG_SSA_DELETE_CALL_OBJ);
  // The stopped response timer gives nothing later.
  Advance(OVX_SIC_DEFAULT_SUBS_TIME_MS * 2);
  // Holds for the clear as well as for the timer: a subscription cleared this way ends without any
  // status to the application.
  EXPECT_TRUE(app_.empty());
  EXPECT_EQ(CtxInUse(), 0u);
}

}  // namespace
