// The registration manager's state machine: the handler table, refresh arithmetic, challenges,
// time-outs, the REGISTER queue, durations, network loss and return, failure types and reports.
#include <gtest/gtest.h>

#include "ims/signalling/src/sic.h"
#include "ims/signalling/tests/regm_fixture.h"

namespace {

using Machine = RegmTest;

// The IMS-mode registration of application 1 up to the first REGISTER.
ovx_rgm_reg_st* Start(RegmTest& t) {
  // EXPECT is used because the ASSERT macros return without a value and so compile only in void
  // functions. A failed registration therefore still reaches the return, and the pointer can be
  // null; callers that go on to use it check it with ASSERT_NE.
  EXPECT_EQ(t.Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  return t.Ctx();
}

// One context serves all rows. The test writes each state straight into it, raises the event, and
// compares state, flags, sent messages and application messages with what they were before.
TEST_F(Machine, UnexpectedEventsChangeNothing) {
  // The "-" entries of the table: trace 174 and no change, for every state.
  struct Row {
    ovx_u8 state;
    // The events expected to do nothing in that state. An event missing from a row has an effect
    // there, so moving a handler in the table means editing the matching row.
    std::vector<ovx_u8> events;
  };
  const std::vector<Row> rows = {
      {OVX_RGM_00_IDLE, {0, 1, 2, 3, 4, 8, 9, 10, 11, 12, 13}},
      {OVX_RGM_01_AWT_REG_RESP, {8, 9, 11, 12}},
      {OVX_RGM_02_UNREGISTERED, {0, 1, 2, 3, 4, 8, 9, 10, 13}},
      {OVX_RGM_03_REGISTERED, {0, 1, 2, 3, 4, 11, 13}},
      {OVX_RGM_04_AWT_AUTH_RESP, {8, 9, 11, 12}},
      {OVX_RGM_05_AWT_DEREG_RESP, {8, 9, 11, 12}},
  };
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_NE(ctx, nullptr);
  for (const Row& row : rows) {
    for (ovx_u8 e : row.events) {
      // The state is set again before every event, so one failing pair does not carry its wrong
      // state into the next pair. The flags are not reset; they are only read again as the new
      // reference.
      ctx->state = row.state;
      const ovx_u32 flags = ctx->flags;
      // Start has already sent a REGISTER, and without clearing here the emptiness checks below
      // would see it.
      regm_sent_.clear();
      app_.clear();
      ovx_rgm_pdb_st pdb = Pdb();
      pdb.ctx = ctx;
      EXPECT_EQ(ovx_rgm_raise_event(&pdb, e), OVX_SUCCESS) << int(row.state) << "/" << int(e);
      EXPECT_EQ(ctx->state, row.state) << int(row.state) << "/" << int(e);
      EXPECT_EQ(ctx->flags, flags);
      EXPECT_TRUE(regm_sent_.empty()) << int(row.state) << "/" << int(e);
      EXPECT_TRUE(app_.empty());
    }
  }
}

// Follows one registration from request to success and checks each place that should have changed:
// the context, the outstanding counter, the confirmation, the line data, the timer and the log.
TEST_F(Machine, RegisterSuccessConfirmsAndStartsTheRefresh) {
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(ctx->state, OVX_RGM_01_AWT_REG_RESP);
  EXPECT_EQ(ctx->duration_ms, 3600000u);  // IMS mode asks for the configured duration
  // Initial credentials before any challenge: realm and digest uri from the registrar.
  EXPECT_EQ(ctx->cred.flags, 0x205);
  EXPECT_EQ(ctx->cred.realm, "ims.example");
  EXPECT_EQ(ctx->cred.digest_uri, "sip:ims.example");
  // The counter goes to 1 when the REGISTER leaves and back to 0 with the answer below. The queue
  // tests depend on it, since it decides whether a second context may send.
  EXPECT_EQ(ovx_rgm_data(&glb_)->register_outstanding, 1);

  // The arguments after the context are the result (1 for success), the failure type (0 here) and
  // the granted time in milliseconds. The registrar grants 1200000 although 3600000 was asked for,
  // so the checks below can tell the two durations apart.
  ASSERT_EQ(Respond(ctx, 1, 0, 1200000), OVX_SUCCESS);
  EXPECT_EQ(ctx->state, OVX_RGM_03_REGISTERED);
  EXPECT_EQ(ovx_rgm_data(&glb_)->register_outstanding, 0);
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(cfm[0]->header.app_id, 1u);
  EXPECT_EQ(cfm[0]->header.call_id, 0xFFFF);
  EXPECT_EQ(Result(cfm[0]), 1);
  const auto& p = std::get<ovx_register_cfm_st>(cfm[0]->payload);
  EXPECT_EQ(p.address.address.text, "sip:alice@ims.example");
  EXPECT_NE(p.bit_mask & 0x2, 0u);  // associated URIs in IMS mode
  // The line took the registered duration; a wake-up goes with the timer.
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  EXPECT_EQ(line->reg_duration_ms, 1200000u);
  ASSERT_EQ(wakeups_.size(), 1u);
  // The grant of 1200000 ms gives a refresh timer of 600000 ms, and the wake-up is expected 40000
  // ms after that, at 640000.
  EXPECT_EQ(wakeups_[0], 640000u);
  EXPECT_NE(Log().find("Register Expire duration Calculated as 600000 ms"), std::string::npos);
}

TEST_F(Machine, RefreshRunsBeforeTheGrantedTimeEnds) {
  // In IMS mode: half up to 1200000 ms, 600000 ms early above. Outside IMS mode the same rule
  // holds (a refresh at the very end of the binding would let it lapse every time).
  struct Case {
    bool ims;
    ovx_u32 granted, run;
  };
  // The rows sit on both sides of the limit: 1200000 is halved to 600000, while 1200001 has 600000
  // taken off and gives 600001. For 3600000 the result is 3600000 - 600000 = 3000000. The two
  // results meet at the limit, so there is no jump.
  for (const Case& c : {Case{true, 1200000, 600000}, Case{true, 1200001, 600001}, Case{true, 3600000, 3000000},
                        Case{false, 1200000, 600000}, Case{false, 3600000, 3000000}}) {
    EXPECT_EQ(ovx_rgm_refresh_run(c.ims, c.granted), c.run);
  }
  ovx_rgm_reg_st* ctx = Start(*this);
  // One millisecond above the limit is chosen on purpose. Halving in whole numbers would give
  // 600000 and the subtraction gives 600001, so the two advances below show which rule the running
  // timer took.
  ASSERT_EQ(Respond(ctx, 1, 0, 1200001), OVX_SUCCESS);
  regm_sent_.clear();
  Advance(600000);
  EXPECT_TRUE(Sent(OVX_MSG_SSA_REGISTER).empty());
  Advance(1);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(ctx->state, OVX_RGM_01_AWT_REG_RESP);
}

TEST_F(Machine, TwoChallengesAreAnsweredAndTheThirdEndsWith81) {
  ovx_rgm_reg_st* ctx = Start(*this);
  Cfg()->non_ims_auth = 1;  // digest with the configured password
  // Each round stores a challenge first and then reports failure type 3, which makes the machine
  // answer it. The nonce differs from round to round, so the check on cred.nonce proves that the
  // second challenge replaced the first.
  Challenge(ctx, "Digest", "MD5", "ims.example", "n1");
  ASSERT_EQ(Respond(ctx, 0, 3), OVX_SUCCESS);
  EXPECT_EQ(ctx->state, OVX_RGM_04_AWT_AUTH_RESP);
  Challenge(ctx, "Digest", "MD5", "ims.example", "n2");
  ASSERT_EQ(Respond(ctx, 0, 3), OVX_SUCCESS);
  EXPECT_EQ(ctx->state, OVX_RGM_04_AWT_AUTH_RESP);
  EXPECT_EQ(ctx->cred.nonce, "n2");
  // Three REGISTERs: the first one and one answer to each of the two challenges. The count must
  // stay at three after the third challenge, which ends the registration instead of being
  // answered.
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 3u);
  Challenge(ctx, "Digest", "MD5", "ims.example", "n3");
  (void)Respond(ctx, 0, 3);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 3u);
  EXPECT_EQ(CtxCount(), 0u);
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Result(cfm[0]), 0);
  EXPECT_EQ(Cause(cfm[0]), 81);
}

// Uses the automatic registration because its context outlives the failure: it goes to the
// unregistered state with a retry timer. The failures of an ordinary application's registration,
// tested further down, release the context.
TEST_F(Machine, FourTimeoutsAreResentAtOnceTheFifthEndsWith82AndTheRetryTimer) {
  Cfg()->auto_register = 1;
  ASSERT_EQ(Register(OVX_RGM_AUTO_APP_ID, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->automatic, 1);
  // Failure type 5 is the time-out. Each of the four rounds sends a new REGISTER at once and
  // leaves the state at waiting for the response, so the next round can report a time-out again.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Respond(ctx, 0, 5), OVX_SUCCESS);
    EXPECT_EQ(ctx->state, OVX_RGM_01_AWT_REG_RESP) << i;
  }
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 5u);
  // Every resend first gives up the attempt that timed out, hence four drops for four resends. The
  // total of five REGISTERs above is the first one plus those four.
  EXPECT_EQ(Sent(OVX_MSG_SSA_DROP_REGISTER).size(), 4u);
  (void)Respond(ctx, 0, 5);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 5u);
  EXPECT_EQ(ctx->state, OVX_RGM_02_UNREGISTERED);
  EXPECT_NE(ctx->flags & OVX_RGM_CTX_RETRY_TIMER, 0u);
  EXPECT_TRUE(app_.empty());  // never reported to 0xFFFE
  // The retry time is 30000 ms. Stopping one millisecond short and then adding the last one pins
  // the timer exactly, so a retry that comes early fails as well as one that comes late.
  Advance(29999);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 5u);
  Advance(1);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 6u);
  // The count is back at zero once the retry has gone out, so the new attempt again has its four
  // immediate resends.
  EXPECT_EQ(ctx->timeout_count, 0);
}

TEST_F(Machine, TimeoutsOutsideImsModeEndAtOnceAndRetryAfterTheConfiguredTime) {
  // The mode is changed before the registration, as the duration and the credentials of the first
  // REGISTER already depend on it.
  Cfg()->ims_mode = 0;
  Cfg()->non_ims_auth = 1;
  Cfg()->auto_register = 1;
  ASSERT_EQ(Register(OVX_RGM_AUTO_APP_ID, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  (void)Respond(ctx, 0, 5);
  EXPECT_EQ(ctx->state, OVX_RGM_02_UNREGISTERED);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  // Not at once: the retry waits for the configured retry time.
  Advance(0);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  Advance(30000);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 2u);
}

// In IMS mode only one REGISTER may be outstanding. The second context gets a queue number and
// sends when the answer for the first arrives.
TEST_F(Machine, TwoContextsGoThroughTheQueueOneRegisterAtATime) {
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  ovx_line_user_st bob;
  // Bob has to be among the line's users before he registers; the configured line starts out with
  // alice only.
  bob.user = Sip("sip:bob@ims.example");
  line->users.push_back(bob);
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ASSERT_EQ(Register(2, "sip:bob@ims.example"), OVX_SUCCESS);
  ASSERT_EQ(CtxCount(), 2u);
  ovx_rgm_reg_st* a = Ctx(0);
  ovx_rgm_reg_st* b = Ctx(1);
  // The test does not rely on the order in which contexts are stored. It makes a alice's context
  // by looking at the user, since alice registered first and must be the one that sent.
  if (a->base->user.address.text != "sip:alice@ims.example") std::swap(a, b);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[0].ctx, a);
  EXPECT_EQ(b->queue_number, 1);
  EXPECT_NE(b->flags & OVX_RGM_CTX_QUEUED, 0u);
  // The success for a frees the one REGISTER allowed at a time, and the same call sends b's. No
  // timer has to run in between.
  ASSERT_EQ(Respond(a, 1, 0, 600000), OVX_SUCCESS);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 2u);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[1].ctx, b);
  EXPECT_EQ(b->state, OVX_RGM_01_AWT_REG_RESP);
  ASSERT_EQ(Respond(b, 1, 0, 600000), OVX_SUCCESS);
  // With the queue empty the numbering goes back to zero, so the next context that has to wait
  // gets number 1 again.
  EXPECT_EQ(ovx_rgm_data(&glb_)->last_queue_number, 0);
  EXPECT_EQ(b->queue_number, 0);
  EXPECT_EQ(Answers(OVX_REGISTER_CFM).size(), 2u);
}

TEST_F(Machine, ReleasingTheContextWhoseRegisterIsOutstandingServesTheQueue) {
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  ovx_line_user_st bob;
  bob.user = Sip("sip:bob@ims.example");
  line->users.push_back(bob);
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ASSERT_EQ(Register(2, "sip:bob@ims.example"), OVX_SUCCESS);
  // Taking the context from the sent message makes sure it is the one whose REGISTER is
  // outstanding. Releasing the queued one would not test the handover.
  ovx_rgm_reg_st* a = Sent(OVX_MSG_SSA_REGISTER)[0].ctx;
  ovx_rgm_pdb_st pdb = Pdb();
  // No answer can come for a released context, so the release itself has to hand the turn on.
  // Otherwise bob's context would stay in the queue for good.
  ASSERT_EQ(ovx_rgm_dealloc_ctx(&pdb, a), OVX_SUCCESS);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 2u);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[1].ctx->base->user.address.text, "sip:bob@ims.example");
  // The counter is 1 and not 0 because bob's REGISTER has already taken the place that alice's
  // gave up.
  EXPECT_EQ(ovx_rgm_data(&glb_)->register_outstanding, 1);
}

TEST_F(Machine, EntryDurationsAndTheLongestExpiry) {
  struct Case {
    bool ims;
    int expiry;
    ovx_u32 ms;
  };
  // An expiry of 4294967 s counts as too long and is replaced by the mode's default, 10800000 ms
  // in IMS mode and 3600000 ms outside it. One second less is still accepted and gives 4294966 *
  // 1000 = 4294966000 ms, which fits in 32 bits.
  for (const Case& c : {Case{true, 4294967, 10800000}, Case{false, 4294967, 3600000}, Case{true, 4294966, 4294966000u},
                        Case{true, -1, 10800000}, Case{false, -1, 3600000}, Case{false, 600, 600000}}) {
    Cfg()->ims_mode = c.ims ? 1 : 0;
    ovx_rgm_register_req_st r;
    // In this table -1 stands for a request without an expiry. The value is then left at 0 and
    // has_expiry alone tells it apart from a real expiry of zero, which means de-registration.
    r.has_expiry = c.expiry >= 0;
    r.expiry_s = c.expiry >= 0 ? static_cast<ovx_u32>(c.expiry) : 0;
    ovx_rgm_pdb_st pdb = Pdb();
    EXPECT_EQ(ovx_rgm_entry_duration(&pdb, r), c.ms) << c.expiry;
  }
  EXPECT_NE(Log().find("[REGM] Expiry duration exceded Max duration 4294967"), std::string::npos);
  // In IMS mode the registration still asks for the configured duration.
  Cfg()->ims_mode = 1;
  ASSERT_EQ(Register(1, "sip:alice@ims.example", 4294967), OVX_SUCCESS);
  // Two durations live side by side: the application's entry keeps 10800000 ms, the default that
  // replaced its overlong expiry, while the REGISTER asks for the configured 3600000 ms.
  EXPECT_EQ(Ctx()->apps[0].duration_ms, 10800000u);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[0].duration_ms, 3600000u);
}

TEST_F(Machine, NonImsDurationIsTheApplicationsAndSubSecondFallsBackToTheDefault) {
  Cfg()->ims_mode = 0;
  Cfg()->non_ims_auth = 1;
  // Outside IMS mode the application's own 1800 s reach the REGISTER as 1800000 ms, unlike in IMS
  // mode, where the configured duration is asked for.
  ASSERT_EQ(Register(1, "sip:alice@ims.example", 1800), OVX_SUCCESS);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[0].duration_ms, 1800000u);
  ovx_rgm_reg_st* ctx = Ctx();
  // Written straight into the entry, because requests give their expiry in whole seconds and
  // cannot produce 500 ms. Less than one second would become an expiry of zero in the message, so
  // the default of 3600000 ms is taken.
  ctx->apps[0].duration_ms = 500;
  ovx_rgm_pdb_st pdb = Pdb();
  ASSERT_EQ(ovx_rgm_compute_duration(&pdb, ctx), OVX_SUCCESS);
  EXPECT_EQ(ctx->duration_ms, 3600000u);
  EXPECT_NE(Log().find("Smallest duration 500 ms is not interm of seconds,Default Duration set as 3600000 ms"),
            std::string::npos);
}

TEST_F(Machine, RefusedRegisterRequests) {
  // A de-registration of a context never registered, and a SIP target without '@'.
  struct Case {
    std::string target;
    int expiry;
    ovx_u16 cause;
  };
  for (const Case& c : {Case{"sip:alice@ims.example", 0, 124}, Case{"sip:alice", -1, 124}}) {
    app_.clear();
    regm_sent_.clear();
    // The request fails and is still confirmed: the application gets exactly one negative
    // confirmation with the cause, and nothing goes to the adapter.
    ASSERT_EQ(Register(1, c.target, c.expiry), OVX_FAILURE);
    EXPECT_TRUE(Sent(OVX_MSG_SSA_REGISTER).empty());
    const auto cfm = Answers(OVX_REGISTER_CFM);
    ASSERT_EQ(cfm.size(), 1u) << c.target;
    EXPECT_EQ(Cause(cfm[0]), c.cause);
    EXPECT_EQ(CtxCount(), 0u);  // no context stays behind
  }
}

TEST_F(Machine, RequestsWhileARegisterIsInProgressGet74WithTheirType) {
  ovx_rgm_reg_st* ctx = Start(*this);
  // Pairs of the forced state and the value expected in the confirmation: 1 while the first answer
  // is awaited, 2 while the answer to a challenge is, and 3 during a de-registration.
  for (auto [state, type] : {std::pair<ovx_u8, ovx_u8>{1, 1}, {4, 2}, {5, 3}}) {
    ctx->state = state;
    app_.clear();
    // Application 2 asks for the same user, so the request meets the busy context of application
    // 1. The call returns success although the confirmation is negative, and the context keeps its
    // state.
    ASSERT_EQ(Register(2, "sip:alice@ims.example"), OVX_SUCCESS);
    const auto cfm = Answers(OVX_REGISTER_CFM);
    ASSERT_EQ(cfm.size(), 1u);
    EXPECT_EQ(cfm[0]->header.app_id, 2u);
    EXPECT_EQ(Cause(cfm[0]), 74);
    EXPECT_EQ(std::get<ovx_register_cfm_st>(cfm[0]->payload).value, type);
    EXPECT_EQ(ctx->state, state);
  }
}

TEST_F(Machine, NetworkLossInEveryBusyStateWaitsSilentlyAndReturns) {
  for (ovx_u8 state : {OVX_RGM_01_AWT_REG_RESP, OVX_RGM_03_REGISTERED, OVX_RGM_04_AWT_AUTH_RESP,
                       OVX_RGM_05_AWT_DEREG_RESP}) {
    // The loss keeps the context, so only the first round has to register; the later rounds go on
    // with the same context.
    ovx_rgm_reg_st* ctx = Ctx();
    if (ctx == nullptr) ctx = Start(*this);
    ctx->state = state;
    // A non-zero count makes the reset visible. A count left over from before the loss would use
    // up one of the two challenges allowed after the network returns.
    ctx->challenge_count = 1;
    regm_sent_.clear();
    app_.clear();
    ovx_rgm_pdb_st pdb = Pdb();
    ASSERT_EQ(ovx_rgm_nw_deactivated(&pdb), OVX_SUCCESS);
    EXPECT_EQ(ctx->state, OVX_RGM_02_UNREGISTERED) << int(state);
    EXPECT_NE(ctx->flags & OVX_RGM_CTX_NW_LOST, 0u);
    EXPECT_EQ(ctx->challenge_count, 0);
    EXPECT_EQ(ctx->cred.flags, 0);
    EXPECT_TRUE(Sent(OVX_MSG_SSA_REGISTER).empty());
    // One drop is expected whatever state was forced, because every round begins with a REGISTER
    // outstanding: Start sends the first one, and the return of the network at the end of each
    // round sends the next.
    EXPECT_EQ(Sent(OVX_MSG_SSA_DROP_REGISTER).size(), 1u);
    EXPECT_TRUE(app_.empty());
    EXPECT_EQ(ovx_rgm_data(&glb_)->register_outstanding, 0);
    // The return of the network registers again without any request from the application, which
    // was not told of the loss either.
    ASSERT_EQ(ovx_rgm_nw_activated(&pdb), OVX_SUCCESS);
    ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u) << int(state);
    EXPECT_EQ(ctx->state, OVX_RGM_01_AWT_REG_RESP);
    EXPECT_EQ(ctx->flags & OVX_RGM_CTX_NW_LOST, 0u);
  }
}

TEST_F(Machine, FailureTypesGiveTheirCausesAndReleaseTheContext) {
  struct Case {
    ovx_u8 type;
    ovx_u16 cause;
  };
  // Types 3, 4 and 5 are left out because they do not end the registration at once: they lead to
  // an answer to the challenge, to another duration and to a resend. Type 7 shares cause 81 with
  // the third challenge.
  for (const Case& c : {Case{1, 90}, Case{2, 170}, Case{6, 160}, Case{7, 81}, Case{8, 167}, Case{9, 168},
                        Case{10, 169}, Case{11, 171}}) {
    app_.clear();
    // A new registration is needed for each row, since the failure before it released the context.
    ovx_rgm_reg_st* ctx = Start(*this);
    ASSERT_NE(ctx, nullptr);
    (void)Respond(ctx, 0, c.type);
    const auto cfm = Answers(OVX_REGISTER_CFM);
    ASSERT_EQ(cfm.size(), 1u) << int(c.type);
    EXPECT_EQ(Cause(cfm[0]), c.cause) << int(c.type);
    EXPECT_EQ(CtxCount(), 0u) << int(c.type);
  }
  // An unknown failure type raises 237 and leaves the context as it was.
  ovx_rgm_reg_st* ctx = Start(*this);
  app_.clear();
  // 12 is the first value above the types listed. It must fail without touching the context, which
  // goes on waiting for a usable answer.
  EXPECT_EQ(Respond(ctx, 0, 12), OVX_FAILURE);
  EXPECT_EQ(ctx->state, OVX_RGM_01_AWT_REG_RESP);
  EXPECT_NE(Log().find("[Invalid Network Response Received from SSA !]"), std::string::npos);
}

TEST_F(Machine, MinExpiresIsAskedForAndAShort423WithoutItTakesTheDefault) {
  ovx_rgm_reg_st* ctx = Start(*this);
  // The flag tells that the answer carried a minimum expiry. It is set by hand here, before the
  // response that relies on it.
  ctx->flags |= OVX_RGM_CTX_MIN_EXPIRES;
  // For failure type 4 the last argument is in seconds, not milliseconds: 1800 comes out as 1800 *
  // 1000 = 1800000 ms in the next REGISTER.
  ASSERT_EQ(Respond(ctx, 0, 4, 1800), OVX_SUCCESS);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 2u);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[1].duration_ms, 1800000u);
  EXPECT_EQ(ctx->flags & OVX_RGM_CTX_MIN_EXPIRES, 0u);
  // The same value again, but the first answer used up the flag. Without it the 1800 is ignored
  // and the REGISTER asks for the default of 3600000 ms.
  ASSERT_EQ(Respond(ctx, 0, 4, 1800), OVX_SUCCESS);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[2].duration_ms, 3600000u);
}

TEST_F(Machine, ConfirmationFirstThenStatusIndicationsAndTheWarning) {
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  // Half of the granted 600000 ms. The refresh has to be under way for the failure below to count
  // as the answer to a REGISTER.
  Advance(300000);  // refresh
  // A header is passed on only to an application that asks for it, so both sides are prepared: the
  // wish in the configuration, and the warning text with its flag in the context.
  Cfg()->apps[0].wanted_headers = {"Warning"};
  ctx->warning = "399 ims.example \"Too busy\"";
  ctx->flags |= OVX_RGM_CTX_WARNING;
  (void)Respond(ctx, 0, 2);
  // Still only the confirmation of the first success. An application gets one confirmation per
  // registration, and what happens later reaches it as a status indication.
  ASSERT_EQ(Answers(OVX_REGISTER_CFM).size(), 1u);
  const auto ind = Answers(OVX_REGISTER_STATUS_IND);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(Cause(ind[0]), 170);
  const auto& p = std::get<ovx_register_status_ind_st>(ind[0]->payload);
  ASSERT_EQ(p.headers.headers.size(), 1u);
  EXPECT_EQ(p.headers.headers[0].name.text, "Warning");
  EXPECT_EQ(p.headers.headers[0].value.text, "399 ims.example \"Too busy\"");
  EXPECT_EQ(p.address.address.text, "sip:alice@ims.example");
}

TEST_F(Machine, FailuresWhileTheNetworkIsSuspendedCarry272) {
  ovx_rgm_reg_st* ctx = Start(*this);
  // Suspended only after the REGISTER has gone out. Failure type 2 normally gives cause 170; the
  // suspended network replaces it with 272.
  Cfg()->network_suspended = 1;
  (void)Respond(ctx, 0, 2);
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Cause(cfm[0]), 272);
}

TEST_F(Machine, AnAdapterThatRefusesTheRegisterGives238) {
  // Set before the registration, so that the very first REGISTER is refused. Start cannot be used
  // here, because it expects the registration to succeed.
  ssa_result_ = OVX_FAILURE;
  EXPECT_EQ(Register(1, "sip:alice@ims.example"), OVX_FAILURE);
  const auto ind = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(Cause(ind[0]), 238);
  EXPECT_NE(Log().find("[Unable To Send Registration Request: SSA Returned FAILURE!]"), std::string::npos);
}

// Traces of the registration and errors 238 and 239 carry its data: line ids, the user and the
// registrar (by name, or an IPv4 address in dotted form); other traces none.
TEST_F(Machine, RegistrationTracesAndErrorsCarryTheLineTheUserAndTheRegistrar) {
  // Returns the log from the first match after the given offset to its end, or an empty string
  // when there is none. The offset keeps the searches away from entries that earlier steps have
  // written.
  auto data_after = [&](std::size_t from, const std::string& what) {
    const std::string log = Log().substr(from);
    const std::size_t at = log.find(what);
    return at == std::string::npos ? std::string() : log.substr(at);
  };
  ovx_rgm_reg_st* ctx = Start(*this);
  std::size_t mark = Log().size();
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);  // trace 355
  std::string data = data_after(mark, "REGM DATA:");
  ASSERT_FALSE(data.empty()) << Log().substr(mark);
  EXPECT_NE(data.find(">>Line ID = 0\n"), std::string::npos) << data;
  EXPECT_NE(data.find(">>sip:alice@ims.example\n"), std::string::npos) << data;
  EXPECT_NE(data.find(">>ims.example\n"), std::string::npos) << data;

  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  // Switches the registrar from a name to an address so that the dotted form shows up in the
  // traces. The line is read when the refresh runs, so the existing context sees the change.
  line->registrar.type = OVX_TRANSPORT_ADDR_IPV4;
  line->registrar.ipv4 = {10, 0, 2, 15};
  mark = Log().size();
  // Must be set before the time moves on, because the refresh sends its REGISTER inside Advance.
  ssa_result_ = OVX_FAILURE;
  Advance(300000);  // the refresh: trace 176, then the adapter refuses the REGISTER (error 238)
  data = data_after(mark, "REGM DATA:");
  EXPECT_NE(data.find(">>10.0.2.15\n"), std::string::npos) << Log().substr(mark);
  const std::string error = data_after(mark, "[Unable To Send Registration Request: SSA Returned FAILURE!]");
  ASSERT_FALSE(error.empty()) << Log().substr(mark);
  EXPECT_NE(error.find(">>sip:alice@ims.example\n"), std::string::npos) << error;
  EXPECT_NE(error.find(">>10.0.2.15\n"), std::string::npos) << error;

  // A trace outside the list (174, an unexpected event) carries nothing.
  ssa_result_ = OVX_SUCCESS;
  ovx_rgm_pdb_st pdb = Pdb();
  // Start registers again and expects success, so the adapter has to be accepting messages by now.
  // The state is then forced to idle, where a success response is an unexpected event.
  pdb.ctx = Start(*this);
  ASSERT_NE(pdb.ctx, nullptr);
  pdb.ctx->state = OVX_RGM_00_IDLE;
  mark = Log().size();
  ASSERT_EQ(ovx_rgm_raise_event(&pdb, OVX_RGM_SUCCESS_RESP), OVX_SUCCESS);
  EXPECT_EQ(Log().substr(mark).find("REGM DATA:"), std::string::npos) << Log().substr(mark);
}

TEST_F(Machine, DeregistrationOfTheLastApplicationSendsDeRegisterAndReleasesOnTheAnswer) {
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  app_.clear();
  // An expiry of 0 turns the request into a de-registration. Application 1 is the only one on the
  // context, so this also ends the registration with the registrar.
  ASSERT_EQ(Register(1, "sip:alice@ims.example", 0), OVX_SUCCESS);
  const auto cfm = Answers(OVX_REGISTER_CFM);
  // The application is confirmed at once, before the registrar has answered. The context itself
  // stays until that answer arrives.
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Result(cfm[0]), 1);
  EXPECT_EQ(std::get<ovx_register_cfm_st>(cfm[0]->payload).value, 4);  // de-registration done
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 2u);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[1].duration_ms, 0u);
  EXPECT_EQ(ctx->state, OVX_RGM_05_AWT_DEREG_RESP);
  // The answer to the de-REGISTER releases the context, so ctx must not be used after this line.
  ASSERT_EQ(Respond(ctx, 1, 0, 0), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 0u);
  EXPECT_NE(Log().find("[REGM]: Registration Context Deallocated"), std::string::npos);
}

TEST_F(Machine, ClearingAllRegistrationsDeRegistersTheRegisteredAndReports83) {
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  // Goes through the configuration module's entry and not through ovx_rgm_nw_deactivated. That
  // function waits silently for the network's return, while this path tells the application and
  // de-registers.
  ovx_internal_msg_st m;
  m.msg_id = OVX_MSG_NW_LOST;
  m.glb_pdb = &glb_;
  ASSERT_EQ(ovx_cfg_process_mesg(&m), OVX_SUCCESS);
  const auto ind = Answers(OVX_REGISTER_STATUS_IND);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(Cause(ind[0]), 83);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).back().duration_ms, 0u);
  EXPECT_EQ(ctx->state, OVX_RGM_05_AWT_DEREG_RESP);
  // The de-REGISTER is still unanswered, yet the counter is 0: here it does not take up the one
  // place that makes other contexts wait.
  EXPECT_EQ(ovx_rgm_data(&glb_)->register_outstanding, 0);
}

TEST_F(Machine, ContactEventsFromTheRegistrationEventPackage) {
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  ovx_rgm_reg_st* found = nullptr;
  ovx_rgm_pdb_st pdb = Pdb();
  // The address of record in the event package is what leads to a context, so the lookup has to
  // find the one registered for alice.
  ASSERT_EQ(ovx_rgm_find_ctx_by_aor(&pdb, Sip("sip:alice@ims.example"), &found), OVX_SUCCESS);
  ASSERT_EQ(found, ctx);
  // Shortened: the refresh timer restarts for the new duration.
  ovx_rgm_contact_event_st shortened;
  shortened.kind = OVX_RGM_REGINFO_SHORTENED;
  shortened.app_id = 1;
  shortened.event = 4;
  // Half of 100000 is 50000, so the refresh is due after 50000 ms. The timer from the original
  // grant of 600000 would run for 300000 ms and send nothing in the advance below.
  shortened.duration_ms = 100000;
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, shortened), OVX_SUCCESS);
  regm_sent_.clear();
  Advance(50000);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  // The refresh has to be answered first. A contact event counts only while the context is
  // registered, and until this response it is waiting.
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  // Expired: the application is told with cause 133 and its entry goes.
  ovx_rgm_contact_event_st expired;
  expired.kind = OVX_RGM_REGINFO_CONTACT_TERMINATED;
  expired.app_id = 1;
  expired.event = 5;
  app_.clear();
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, expired), OVX_SUCCESS);
  const auto ind = Answers(OVX_REGISTER_STATUS_IND);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(Cause(ind[0]), 133);
  EXPECT_EQ(ctx->apps[0].in_use, 0);
  // A terminated registration: 83 to every application, the context released.
  ovx_rgm_contact_event_st gone;
  // Only the kind is set. With no application named, the event concerns the whole registration and
  // not a single entry.
  gone.kind = OVX_RGM_REGINFO_CONTACT_TERMINATED;
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, gone), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 0u);
  // Any other kind is refused.
  ovx_rgm_contact_event_st bad;
  bad.kind = OVX_RGM_REGISTER_REQ;
  EXPECT_EQ(ovx_rgm_contact_event(&pdb, ctx, bad), OVX_FAILURE);
}

// Builds the event for one terminated contact. The tests use event 5 for expired, 6 for
// deactivated and 7 for probation; the waiting time matters only for probation and is otherwise
// left at 0.
ovx_rgm_contact_event_st Terminated(ovx_u32 app_id, ovx_u8 event, ovx_u32 wait_ms = 0) {
  ovx_rgm_contact_event_st e;
  e.kind = OVX_RGM_REGINFO_CONTACT_TERMINATED;
  e.app_id = app_id;
  e.event = event;
  e.wait_ms = wait_ms;
  return e;
}

// A contact on probation waits its retry-after on the probation timer, which a later document
// starts again; at its end the entry counts again and the context re-registers.
TEST_F(Machine, ProbationWaitsItsRetryAfterThenReRegisters) {
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  ovx_rgm_pdb_st pdb = Pdb();
  // The event only records the probation in the context and the entry. The timer starts when
  // ovx_rgm_apply_reginfo_result runs at the end of the document, so the two calls belong together
  // in this order.
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, Terminated(1, 7, 30000)), OVX_SUCCESS);
  regm_sent_.clear();
  ASSERT_EQ(ovx_rgm_apply_reginfo_result(&pdb, ctx), OVX_SUCCESS);
  EXPECT_NE(ctx->probation_timer_id, 0u);
  EXPECT_EQ(ctx->state, OVX_RGM_03_REGISTERED) << "only the automatic registration stops waiting unregistered";
  EXPECT_NE(ctx->apps[0].status & OVX_RGM_APP_REMOVED, 0);
  Advance(20000);
  ASSERT_EQ(ovx_rgm_apply_reginfo_result(&pdb, ctx), OVX_SUCCESS);  // the wait starts again
  // By now 20000 + 29999 = 49999 ms have passed since the first start. A timer that had not been
  // started again would have fired at 30000.
  Advance(29999);
  EXPECT_TRUE(Sent(OVX_MSG_SSA_REGISTER).empty());
  EXPECT_NE(ctx->flags & OVX_RGM_CTX_PROBATION, 0u);
  Advance(1);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(ctx->state, OVX_RGM_01_AWT_REG_RESP);
  EXPECT_EQ(ctx->flags & (OVX_RGM_CTX_PROBATION | OVX_RGM_CTX_REEVALUATE), 0u);
  EXPECT_EQ(ctx->probation_timer_id, 0u);
  // The entry counts again but has to be confirmed anew, since the REGISTER just sent has no
  // answer yet.
  EXPECT_EQ(ctx->apps[0].status & (OVX_RGM_APP_REMOVED | OVX_RGM_APP_CONFIRMED), 0);
  // A probation wait that ends while a REGISTER is under way only marks the context.
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, Terminated(1, 7, 5000)), OVX_SUCCESS);  // not registered: nothing
  EXPECT_EQ(ctx->flags & OVX_RGM_CTX_PROBATION, 0u);
  // Set by hand because the event above was ignored, as the context is waiting for an answer. This
  // gives the timer something to end while a REGISTER is under way.
  ctx->flags |= OVX_RGM_CTX_PROBATION;
  ASSERT_EQ(ovx_rgm_apply_reginfo_result(&pdb, ctx), OVX_SUCCESS);
  Advance(30000);
  // Still the one REGISTER from the end of the first wait. A second one must not overlap it, so
  // the context is only marked to be looked at again later.
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_NE(ctx->flags & OVX_RGM_CTX_REEVALUATE, 0u);
}

// The automatic registration put on probation with no application left in use waits
// unregistered without its refresh; at the wait's end it is automatic again and registers.
TEST_F(Machine, AutomaticRegistrationOnProbationWaitsUnregisteredAndComesBack) {
  Cfg()->auto_register = 1;
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  // Marks the context of application 1 as automatic as well, so that it holds both an ordinary
  // application and the automatic registration. Each gets its own probation event below.
  ctx->automatic = 1;
  ovx_rgm_pdb_st pdb = Pdb();
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, Terminated(1, 7, 10000)), OVX_SUCCESS);
  // The second wait is longer than the first, so the context takes 20000 ms. Ending at 10000 would
  // register the automatic part before its own time.
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, Terminated(OVX_RGM_AUTO_APP_ID, 7, 20000)), OVX_SUCCESS);
  regm_sent_.clear();
  ASSERT_EQ(ovx_rgm_apply_reginfo_result(&pdb, ctx), OVX_SUCCESS);
  EXPECT_EQ(ctx->state, OVX_RGM_02_UNREGISTERED);
  EXPECT_EQ(ctx->timer_id, 0u) << "the refresh is stopped";
  EXPECT_EQ(ctx->automatic, 0);
  EXPECT_EQ(ctx->probation_ms, 20000u) << "the longer of the two waits";
  ASSERT_EQ(ovx_rgm_release_idle_ctxs(&pdb), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 1u) << "a context on probation is not idle";
  Advance(19999);
  EXPECT_TRUE(Sent(OVX_MSG_SSA_REGISTER).empty());
  Advance(1);
  // The automatic mark was taken away for the length of the wait and comes back with the REGISTER,
  // without any new request.
  EXPECT_EQ(ctx->automatic, 1);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(ctx->state, OVX_RGM_01_AWT_REG_RESP);
}

// A deactivated contact re-registers the context once; a context left without an application
// entry goes with the document.
TEST_F(Machine, DeactivationReRegistersOnceAndIdleContextsGo) {
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  ovx_rgm_pdb_st pdb = Pdb();
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, Terminated(1, 6)), OVX_SUCCESS);
  // Without the confirmed mark the entry is treated as not yet registered, which is what the new
  // REGISTER is to put right.
  EXPECT_EQ(ctx->apps[0].status & OVX_RGM_APP_CONFIRMED, 0);
  regm_sent_.clear();
  ASSERT_EQ(ovx_rgm_apply_reginfo_result(&pdb, ctx), OVX_SUCCESS);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  // Clearing the flag is what limits this to one REGISTER. Were it left set, every later document
  // would register the contact again.
  EXPECT_EQ(ctx->flags & OVX_RGM_CTX_DEACTIVATED, 0u);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  regm_sent_.clear();
  ASSERT_EQ(ovx_rgm_apply_reginfo_result(&pdb, ctx), OVX_SUCCESS);
  EXPECT_TRUE(Sent(OVX_MSG_SSA_REGISTER).empty()) << "a later document does not register again";

  // The application's entry is still in use, so the context does not count as idle. The same call
  // releases it below, once the entry has expired.
  ASSERT_EQ(ovx_rgm_release_idle_ctxs(&pdb), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 1u);
  ASSERT_EQ(ovx_rgm_contact_event(&pdb, ctx, Terminated(1, 5)), OVX_SUCCESS);
  ASSERT_EQ(CtxCount(), 1u) << "the expired entry goes, the context stays until the document ends";
  ASSERT_EQ(ovx_rgm_release_idle_ctxs(&pdb), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 0u);
}

}  // namespace

namespace {

// OVX_REGISTER_REQ through the configuration module's entry: the checks before REGM, each
// refusal confirmed to the application with its cause and nothing sent.
class RegisterRequest : public RegmTest {
 protected:
  // The SIP servers of the configured transport (both) are open.
  void SetUp() override {
    // Has to come first, because the lines below change the configuration that the base class sets
    // up.
    RegmTest::SetUp();
    Cfg()->self_transport_mode = 2;
    Cfg()->per_mode_transport[0] = 0;
    Cfg()->per_mode_transport[1] = 1;
  }
  // Sends one request the way an application would. The defaults are valid values, so a caller
  // names only the field it wants to spoil. An empty user gives a request without an address.
  ovx_return_t Send(ovx_u32 app_id, ovx_u8 line, const std::string& user, ovx_u8 version = 1,
                    ovx_u16 call_id = 0xFFFF, ovx_u8 destination = OVX_MODULE_OVX) {
    ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_REGISTER_REQ, OVX_MODULE_PA, destination, call_id, app_id);
    msg.header.version = version;
    // Points into the message itself, so the assignments below fill the payload that is sent. It
    // relies on ovx_clib_make_api_msg having chosen the register request as the payload for this
    // message id.
    auto* req = std::get_if<ovx_register_req_st>(&msg.payload);
    req->line = line;
    if (!user.empty()) {
      // This bit tells that the address is present. With the bit clear, the request is meant for
      // the users of the line.
      req->bit_mask |= 0x01;
      req->address = Sip(user);
    }
    // The internal message carries only an id and the global data; the request itself is reached
    // through this pointer.
    glb_.current_api_msg = &msg.header;
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = &glb_;
    const ovx_return_t r = ovx_cfg_process_mesg(&m);
    // The message is a local variable, so the pointer has to be cleared before the function
    // returns and the message is gone.
    glb_.current_api_msg = nullptr;
    return r;
  }
};

TEST_F(RegisterRequest, ChecksAndTheirCauses) {
  struct Case {
    const char* what;
    ovx_u32 app;
    ovx_u8 line;
    std::string user;
    ovx_u8 version;
    ovx_u16 call_id;
    ovx_u8 destination;
    ovx_u8 line_flags;
    ovx_u16 cause;
  };
  // The flags of a fully configured line. The registrar row leaves out 0x04 and the key row leaves
  // out 0x08, and each is refused with its own cause.
  const ovx_u8 all = 0x02 | 0x04 | 0x08 | 0x10;
  // Each row has one thing wrong and is otherwise valid, so the cause can come from one check
  // only. A new check placed before these may change the cause of an existing row.
  const Case cases[] = {
      {"version", 1, 0, "sip:alice@ims.example", 2, 0xFFFF, OVX_MODULE_OVX, all, 67},
      {"call id", 1, 0, "sip:alice@ims.example", 1, 0x1234, OVX_MODULE_OVX, all, 68},
      {"destination", 1, 0, "sip:alice@ims.example", 1, 0xFFFF, 7, all, 70},
      {"line", 1, 24, "sip:alice@ims.example", 1, 0xFFFF, OVX_MODULE_OVX, all, 107},
      {"application", 9, 0, "sip:alice@ims.example", 1, 0xFFFF, OVX_MODULE_OVX, all, 88},
      {"registrar", 1, 0, "sip:alice@ims.example", 1, 0xFFFF, OVX_MODULE_OVX, 0x02 | 0x08, 78},
      {"key", 1, 0, "sip:alice@ims.example", 1, 0xFFFF, OVX_MODULE_OVX, 0x02 | 0x04, 76},
      {"user", 1, 0, "sip:mallory@ims.example", 1, 0xFFFF, OVX_MODULE_OVX, all, 75},
  };
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  // A named user that is not on the line is refused when the line has no room for it.
  Cfg()->max_users_per_line = 1;
  for (const Case& c : cases) {
    // Set again for every row, so that flags taken away for one row do not reach the next.
    line->reg_flags = c.line_flags;
    app_.clear();
    EXPECT_EQ(Send(c.app, c.line, c.user, c.version, c.call_id, c.destination), OVX_FAILURE) << c.what;
    const auto cfm = Answers(OVX_REGISTER_CFM);
    ASSERT_EQ(cfm.size(), 1u) << c.what;
    EXPECT_EQ(Cause(cfm[0]), c.cause) << c.what;
    EXPECT_TRUE(regm_sent_.empty()) << c.what;
    EXPECT_EQ(CtxCount(), 0u);
  }
  // The network not active: 123, given as 272 while the network is suspended.
  line->reg_flags = all;
  // The same lost network is tried twice, first with the suspension set and then without. Only the
  // cause given to the application changes, from 272 to 123.
  Cfg()->network_suspended = 1;
  Cfg()->networks.front().state = OVX_NW_LOST;
  app_.clear();
  EXPECT_EQ(Send(1, 0, "sip:alice@ims.example"), OVX_FAILURE);
  ASSERT_EQ(Answers(OVX_REGISTER_CFM).size(), 1u);
  EXPECT_EQ(std::get<ovx_register_cfm_st>(Answers(OVX_REGISTER_CFM)[0]->payload).error_cause, 272);
  Cfg()->network_suspended = 0;
  app_.clear();
  EXPECT_EQ(Send(1, 0, "sip:alice@ims.example"), OVX_FAILURE);
  ASSERT_EQ(Answers(OVX_REGISTER_CFM).size(), 1u);
  EXPECT_EQ(Cause(Answers(OVX_REGISTER_CFM)[0]), 123);
  EXPECT_TRUE(regm_sent_.empty());
  Cfg()->networks.front().state = OVX_NW_ACTIVE;
}

TEST_F(RegisterRequest, AValidRequestRegistersAndOneWithoutUserTakesTheLinesUsers) {
  ASSERT_EQ(Send(1, 0, "sip:alice@ims.example"), OVX_SUCCESS);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_TRUE(Answers(OVX_CONFIGURE_CFM).empty());  // REGM answers, not the configuration
  ovx_rgm_reg_st* ctx = Ctx();
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  EXPECT_EQ(Answers(OVX_REGISTER_CFM).size(), 1u);
  // Without a user: the line's users register (alice's context exists; bob gets one).
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  ovx_line_user_st bob;
  bob.user = Sip("sip:bob@ims.example");
  line->users.push_back(bob);
  regm_sent_.clear();
  // Application 2 names no user, so the request covers both users of the line: alice's existing
  // context is used again and bob gets a new one.
  ASSERT_EQ(Send(2, 0, ""), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 2u);
  // alice's refreshed REGISTER goes out; bob's waits in the queue (one at a time in IMS mode).
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[0].ctx, ctx);
  // Contexts are looked up by position, and bob's may be in either place, so the one that is not
  // alice's is taken.
  ovx_rgm_reg_st* other = Ctx(0) == ctx ? Ctx(1) : Ctx(0);
  EXPECT_EQ(other->base->user.address.text, "sip:bob@ims.example");
  EXPECT_EQ(other->queue_number, 1);
}

}  // namespace

namespace {

TEST_F(Machine, TheAdapterFormsTheRegisterAndSendsItToTheRegistrar) {
  // Takes away the fixture's recorder, so the real adapter builds the message. The result is
  // therefore read from sent_, which holds the text, host and port, and not from regm_sent_.
  ovx_rgm_set_module_sender(nullptr);  // the installed adapter
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  // Clears the whole registrar first, so that no name is left beside the address. The realm then
  // has to come from the address.
  line->registrar = ovx_transport_addr_st{};
  line->registrar.type = OVX_TRANSPORT_ADDR_IPV4;
  line->registrar.ipv4 = {10, 0, 0, 1};
  line->registrar.port = 5070;
  Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  const ovx_u8 own[4] = {10, 0, 0, 5};
  std::copy(own, own + 4, Cfg()->self_addr);
  // The engine's own address and port make up the Contact, while the registrar's address and port
  // 5070 give the destination and the request line.
  Cfg()->self_port = 5060;
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].host, "10.0.0.1");
  EXPECT_EQ(sent_[0].port, 5070);
  const std::string& reg = sent_[0].text;
  // A search limited to position 0 that returns 0 means the text starts with this line. The port
  // appears here but not in the realm or the digest uri.
  EXPECT_EQ(reg.rfind("REGISTER sip:10.0.0.1:5070 SIP/2.0\r\n", 0), 0u) << reg;
  EXPECT_NE(reg.find("\r\nFrom: <sip:alice@ims.example>;tag="), std::string::npos) << reg;
  EXPECT_NE(reg.find("\r\nTo: <sip:alice@ims.example>\r\n"), std::string::npos) << reg;
  EXPECT_NE(reg.find("\r\nContact: <sip:alice@10.0.0.5:5060>\r\n"), std::string::npos) << reg;
  // The configured 3600000 ms are written in seconds: 3600000 / 1000 = 3600.
  EXPECT_NE(reg.find("\r\nExpires: 3600\r\n"), std::string::npos) << reg;
  // IMS AKA before a challenge: the initial Authorization with empty nonce and response.
  EXPECT_NE(reg.find("\r\nAuthorization: Digest username=\"alice@ims.example\",realm=\"10.0.0.1\",nonce=\"\","
                     "uri=\"sip:10.0.0.1\",response=\"\"\r\n"),
            std::string::npos)
      << reg;
  EXPECT_EQ(Ctx()->state, OVX_RGM_01_AWT_REG_RESP);
  // A release drops the call object with the context.
  ovx_rgm_pdb_st pdb = Pdb();
  ASSERT_EQ(ovx_rgm_dealloc_ctx(&pdb, Ctx()), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 0u);
}

TEST_F(Machine, AnAutsGoesOutWholeAndARegisterWithResAnswersTheChallenge) {
  Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  ovx_rgm_reg_st* ctx = Start(*this);
  // Start has already filled in the initial credentials. They are reset so that the message is
  // built only from the values set here.
  ctx->cred = ovx_rgm_auth_data_st{};
  ctx->cred.scheme = "Digest";
  ctx->cred.realm = "ims.example";
  ctx->cred.nonce = "bm9uY2U=";
  ctx->cred.algorithm = "AKAv1-MD5";
  ctx->cred.digest_uri = "sip:ims.example";
  // The length is given because the bytes contain zeros. The constructor without a length would
  // stop at the first byte and leave the string empty.
  ctx->cred.auts = std::string("\x00\x01\x02\x00\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x00", 14);
  ctx->cred.flags = 0x30F;
  std::string text;
  ovx_rgm_pdb_st pdb = Pdb();
  // Only forms the text and sends nothing, so the message can be checked without an answer or a
  // transport.
  ASSERT_EQ(ovx_ssa_form_register(&pdb, ctx, &text), OVX_SUCCESS);
  // The 14 bytes become 20 base64 characters: four groups of three bytes, then two bytes with one
  // padding sign. The zeros at the start, in the middle and at the end are all there, so nothing
  // was cut at a zero byte.
  EXPECT_NE(text.find("auts=\"AAECAAQFBgcICQoLDAA=\""), std::string::npos) << text;
  EXPECT_NE(text.find("response=\"\""), std::string::npos) << text;
}

}  // namespace

namespace {

TEST_F(Machine, RuntimeChecksOfRegistrationAndNetwork) {
  // The application's network: an entry of it active or suspended (of any application for the
  // engine's own 0xFFFE); an application of no entry has none.
  struct NwCase {
    ovx_u8 state;
    bool active;
  };
  ovx_nw_info_st& nw = Cfg()->networks.front();
  // A suspended network still counts as available, just like an active one. A requested or lost
  // one does not, either for application 1 or for the engine's own id.
  for (const NwCase& c : {NwCase{OVX_NW_ACTIVE, true}, NwCase{OVX_NW_SUSPENDED, true},
                          NwCase{OVX_NW_REQUESTED, false}, NwCase{OVX_NW_LOST, false}}) {
    nw.state = c.state;
    const ovx_return_t want = c.active ? OVX_SUCCESS : OVX_FAILURE;
    EXPECT_EQ(ovx_cmn_check_line_registered(&glb_, 1), want) << int(c.state);
    EXPECT_EQ(ovx_cmn_check_line_registered(&glb_, OVX_RGM_AUTO_APP_ID), want) << int(c.state);
    EXPECT_EQ(ovx_cmn_check_line_registered(&glb_, 9), OVX_FAILURE) << int(c.state);
  }
  nw.state = OVX_NW_ACTIVE;
  // The second entry belongs to application 2. The network stays active, so the failure can only
  // come from the missing entry.
  nw.apps[1].in_use = 0;
  EXPECT_EQ(ovx_cmn_check_line_registered(&glb_, 2), OVX_FAILURE) << "its entry in the network is gone";
  nw.apps[1].in_use = 1;
  nw.in_use = 0;
  EXPECT_EQ(ovx_cmn_check_line_registered(&glb_, 1), OVX_FAILURE);
  EXPECT_EQ(ovx_cmn_check_line_registered(&glb_, OVX_RGM_AUTO_APP_ID), OVX_FAILURE);
  nw.in_use = 1;

  // The line's users: the current call's application registered, or every call on the line idle.
  ovx_call_ctx_st call;
  call.app_id = 1;
  // Points to a local variable and is cleared at the end of the test, so the global data does not
  // keep an address that is no longer valid.
  glb_.current_call_ctx = &call;
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  ovx_call_ctx_st busy;
  // A state other than zero makes the call count as not idle, so the check fails while application
  // 1 has no registration.
  busy.state_byte = 3;
  line->calls.push_back(&busy);
  EXPECT_EQ(ovx_dbm_check_line_users_registered(&glb_, 0, &ecode_), OVX_FAILURE);
  busy.marker = 0x2;  // set aside
  EXPECT_EQ(ovx_dbm_check_line_users_registered(&glb_, 0, &ecode_), OVX_SUCCESS);
  busy.marker = 0;
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  // The busy call is still on the line. The check succeeds only because the application is
  // registered now, and it fails again once the context is released below.
  EXPECT_EQ(ovx_dbm_check_line_users_registered(&glb_, 0, &ecode_), OVX_SUCCESS);
  ovx_rgm_pdb_st pdb = Pdb();
  ASSERT_EQ(ovx_rgm_dealloc_ctx(&pdb, ctx), OVX_SUCCESS);
  EXPECT_EQ(ovx_dbm_check_line_users_registered(&glb_, 0, &ecode_), OVX_FAILURE);
  line->calls.clear();
  // A line without data: cause 25 in the call.
  EXPECT_EQ(ovx_dbm_check_line_users_registered(&glb_, 5, &ecode_), OVX_FAILURE);
  EXPECT_EQ(call.cause, 25);
  // The line has no calls left, so a busy call cannot be the reason for this failure; the unknown
  // application is.
  call.app_id = 9;  // an application without configuration
  EXPECT_EQ(ovx_dbm_check_line_users_registered(&glb_, 0, &ecode_), OVX_FAILURE);
  glb_.current_call_ctx = nullptr;
}

}  // namespace

namespace {

// The reg-event subscription: the first success in IMS mode asks module 23 for it (2330 with
// the reg request to line 0's associated URI), later successes do not; the release of the last
// context clears it (2353 naming the reg subscription).
struct SicAsked {
  ovx_u16 msg_id = 0;
  ovx_sic_req_st subscribe;
  ovx_sic_clear_subs_st clear;
};
// Global because the sender is a plain function and has no object to store into. Each test that
// uses it has to clear it first.
std::vector<SicAsked> g_sic_asked;
ovx_return_t record_sic(ovx_u8 module, ovx_internal_msg_st* msg) {
  // Messages to other modules, the REGISTER among them, are accepted but not recorded. The success
  // returned lets the registration go on as if the adapter had taken them.
  if (module != OVX_INT_MODULE_SIC) return OVX_SUCCESS;
  SicAsked a;
  a.msg_id = msg->msg_id;
  // The payload is copied because it belongs to the sender and need not outlive this call. The
  // message id decides which type it is cast to, so the two must match.
  if (msg->msg_id == OVX_MSG_SIC_REG_SUBSCRIBE) a.subscribe = *static_cast<ovx_sic_req_st*>(msg->payload);
  if (msg->msg_id == OVX_MSG_SIC_CLEAR_SUBS) a.clear = *static_cast<ovx_sic_clear_subs_st*>(msg->payload);
  g_sic_asked.push_back(a);
  return OVX_SUCCESS;
}

TEST_F(Machine, FirstSuccessAsksForTheRegSubscriptionAndTheLastReleaseClearsIt) {
  g_sic_asked.clear();
  ovx_rgm_set_module_sender(record_sic);
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  // The subscription is addressed to the associated URI, so the line needs one before the
  // registration succeeds.
  line->users[0].assoc[0].assign(1, Sip("alice@ims.example"));
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_NE(ctx, nullptr);
  // Sending the REGISTER must not ask for anything yet; the subscription depends on its success.
  EXPECT_TRUE(g_sic_asked.empty());
  ASSERT_EQ(Respond(ctx, 1, 0, 1200000), OVX_SUCCESS);
  ASSERT_EQ(g_sic_asked.size(), 1u);
  const ovx_sic_req_st& req = g_sic_asked[0].subscribe;
  EXPECT_EQ(g_sic_asked[0].msg_id, OVX_MSG_SIC_REG_SUBSCRIBE);
  EXPECT_EQ(req.event_package.text, "reg");
  // The duration is in seconds here, unlike the milliseconds of the registration: 10800 s are
  // three hours.
  EXPECT_EQ(req.duration, 10800u);
  EXPECT_EQ(req.call_id, 0x4000);
  EXPECT_EQ(req.app_id, 0xFFFEu);
  EXPECT_EQ(req.destination.address.text, "alice@ims.example");
  EXPECT_EQ(req.preferred_identity.address.text, "alice@ims.example");
  EXPECT_EQ(req.line, 0);

  // A refresh's success asks nothing more.
  Advance(600000);
  ASSERT_EQ(Respond(ctx, 1, 0, 1200000), OVX_SUCCESS);
  EXPECT_EQ(g_sic_asked.size(), 1u);

  // The de-registration releases the last context: the subscription is cleared.
  ASSERT_EQ(Register(1, "sip:alice@ims.example", 0), OVX_SUCCESS);
  ASSERT_EQ(Respond(ctx, 1, 0, 0), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 0u);
  ASSERT_EQ(g_sic_asked.size(), 2u);
  EXPECT_EQ(g_sic_asked[1].msg_id, OVX_MSG_SIC_CLEAR_SUBS);
  EXPECT_EQ(g_sic_asked[1].clear.event_package.text, "reg");
  // The same call id and application id as in the request above. The clearing has to name the
  // subscription that was asked for.
  EXPECT_EQ(g_sic_asked[1].clear.call_id, 0x4000);
  EXPECT_EQ(g_sic_asked[1].clear.app_id, 0xFFFEu);
}

// Outside IMS mode no reg subscription is asked for.
TEST_F(Machine, NoRegSubscriptionOutsideImsMode) {
  g_sic_asked.clear();
  ovx_rgm_set_module_sender(record_sic);
  Cfg()->ims_mode = 0;
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  // The URI is there on purpose: if nothing is asked for, the reason is the mode and not a missing
  // address.
  line->users[0].assoc[0].assign(1, Sip("alice@ims.example"));
  ovx_rgm_reg_st* ctx = Start(*this);
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(Respond(ctx, 1, 0, 1200000), OVX_SUCCESS);
  // Without this check the empty record below would also pass for a registration that had failed.
  ASSERT_EQ(ctx->state, OVX_RGM_03_REGISTERED);
  EXPECT_TRUE(g_sic_asked.empty());
}

}  // namespace
