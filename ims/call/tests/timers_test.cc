// Call timers on the manual clock: setup, alert (with the alert-time variants of the line),
// media and release timers.
#include <gtest/gtest.h>

#include "ims/call/tests/call_fixture.h"
#include "ims/runtime/cfg.h"

namespace {

// Drives one call into a chosen wait state, moves the clock past a configured duration, and checks
// the resulting state, the messages sent to each neighbour and the timer pool. Durations are in
// milliseconds and are written straight into the configuration module's data before the call is
// set up. Sent messages pile up in ssa_, mm_ and app_, so tests clear these lists where a later
// check must see only what the expiry produced. Comparing free timer blocks with an earlier count
// shows that a timer was returned as well as stopped.
class CallTimerTest : public CallFixture {
 public:
  // Returns the module's own data, not a copy, so an assignment through the pointer changes what
  // the engine reads. The lookup check is non-fatal: if it fails, callers get null and dereference
  // it.
  ovx_cfg_data_st* Cfg() {
    void* data = nullptr;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &data, &ecode), OVX_SUCCESS);
    return static_cast<ovx_cfg_data_st*>(data);
  }
  // A failed ASSERT leaves only this helper, not the calling test, so a later state mismatch may
  // really stem from a setup step here.
  void UpToInvite() {
    ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  }
};

TEST_F(CallTimerTest, SetupTimerRunsItsConfiguredTime) {
  Cfg()->setup_timer = 20000;
  UpToInvite();
  // 18 s is short of the 20 s limit; the next 3 s bring the total to 21 s and past it.
  Advance(18000);
  EXPECT_EQ(State(), OVX_CC_02_AWT_SSA_SETUP_RESP);
  Advance(3000);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(Call()->release_cause, 6);
  // Masking tests the timer bit alone, so other trigger bits may be set as well.
  EXPECT_EQ(Call()->trigger & OVX_CC_TRIG_TIMER, OVX_CC_TRIG_TIMER);
}

TEST_F(CallTimerTest, AlertTimeOfAnOrdinaryLineAndOfANameDisplayLine) {
  const struct {
    const char* legend;
    ovx_u16 services;
    ovx_u32 fires_after;
  } rows[] = {
      {"ordinary line: alerting_timer", 0, 140000},
      {"name display line: cnd_alert_timer", OVX_LINE_SRVC_NAME_DISPLAY, 30000},
  };
  // Both rows share one fixture, so each pass must end its call completely and empty the message
  // lists before the next begins.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    ovx_line_data_st* line = nullptr;
    ovx_u8 created = 0;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, 0, &line, &created, &ecode), OVX_SUCCESS);
    line->srvc_subscribed = r.services;
    Cfg()->alerting_timer = 140000;
    Cfg()->cnd_alert_timer = 30000;
    UpToInvite();
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
    ASSERT_EQ(State(), OVX_CC_05_AWT_CONNECT);
    // Brackets the expiry: the ordinary line is checked at 138 s and 141 s, the name display line
    // at 28 s and 31 s. In the second row alerting_timer is still 140 s, so a release by 31 s can
    // only come from cnd_alert_timer.
    Advance(r.fires_after - 2000);
    EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
    Advance(3000);
    EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
    EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_CANCEL);
    // These four answers complete the cancelled call; the count of calls reaches zero and the
    // timer blocks are back before the next row.
    ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
    ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_CANCEL_ANSWER), OVX_SUCCESS);
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_FAILURE), OVX_SUCCESS);  // 487 to the INVITE
    EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
    EXPECT_EQ(FreeTimerBlocks(), free_timers_);
    ssa_.clear();
    mm_.clear();
    app_.clear();
  }
}

TEST_F(CallTimerTest, MediaTimerGuardsTheModifyAfterThe200) {
  Cfg()->modify_media_timer = 10000;
  UpToInvite();
  ovx_ssa_cc_event_st ok;
  ok.flags = OVX_SSA_EV_SDP;
  ok.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INVITE_OK, ok), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  // A non-null slot in timer_data means this timer is held by the call.
  EXPECT_NE(Call()->timer_data[OVX_CC_MEDIA_TIMER], nullptr);
  Advance(11000);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);  // the call was answered
}

TEST_F(CallTimerTest, ReleaseTimerEndsAReleaseTheMediaManagerNeverAnswers) {
  Cfg()->release_timer = 5000;
  ConnectCall({Video(1)});
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  // Drops the delete request already sent, so the exact comparison below covers only what the
  // expiry sends.
  mm_.clear();
  Advance(6000);
  // The forced delete finds the delete session outstanding: resources and channels go at once.
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_REL_RES_REQ, OVX_CLOSE_MEDIA_CHANNEL_REQ}));
  EXPECT_EQ(AppIds().back(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(FreeCallContexts(), free_contexts_);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

TEST_F(CallTimerTest, ReleaseTimerInTheLastWait) {
  Cfg()->release_timer = 5000;
  ConnectCall({Video(1)});
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_08_AWT_CALL_TERMINATE_RESP);  // the BYE is not answered
  Advance(6000);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_CALL_CLEAR);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

TEST_F(CallTimerTest, InfoTimersAnswerWhatNobodyAnsweredInTime) {
  ConnectCall({Video(1)});
  // Holds the number of free blocks, not of active timers: each running INFO timer lowers the
  // count by one.
  const std::size_t running = FreeTimerBlocks();  // the call itself runs no timer when connected
  ovx_api_msg_st info = ovx_clib_make_api_msg(OVX_INFO_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  std::get<ovx_info_req_st>(info.payload).bodies.bodies.resize(1);

  // Our INFO: the peer's answer stops the timer.
  ASSERT_EQ(SendApp(info), OVX_SUCCESS);
  EXPECT_EQ(FreeTimerBlocks(), running - 1);
  ovx_ssa_cc_event_st ok;
  ok.info_success = 1;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INFO_ANSWER, ok), OVX_SUCCESS);
  EXPECT_EQ(FreeTimerBlocks(), running);
  app_.clear();
  // 61 s is past the 60 s INFO limit, so an empty list proves that the answered request's timer no
  // longer fires.
  Advance(61000);
  EXPECT_TRUE(AppIds().empty());

  // Unanswered: 91 to the application after 60 s, and a new INFO may go.
  ASSERT_EQ(SendApp(info), OVX_SUCCESS);
  Advance(59000);
  EXPECT_TRUE(AppIds().empty());
  Advance(2000);
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INFO_RESP});
  EXPECT_EQ(std::get<ovx_info_resp_st>(app_.back().payload).result, 0);
  EXPECT_EQ(std::get<ovx_info_resp_st>(app_.back().payload).error_cause, 91);
  EXPECT_EQ(FreeTimerBlocks(), running);
  ASSERT_EQ(SendApp(info), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_INFO);
  // Answering this second INFO at once stops its timer, which would otherwise disturb the block
  // count and messages checked below.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INFO_ANSWER, ok), OVX_SUCCESS);

  // The peer's INFO that the application never confirms is answered 486; a late confirm finds
  // nothing to answer.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INFO), OVX_SUCCESS);
  EXPECT_EQ(AppIds().back(), OVX_INFO_IND);
  ssa_.clear();
  Advance(61000);
  ASSERT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_INFO_RESP});
  // The last two bytes carry the status, high byte first: 0x01E6 is 256 + 230 = 486.
  EXPECT_EQ(ssa_.back().bytes, (std::vector<ovx_u8>{0, 0, 0x01, 0xE6}));
  ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_INFO_CFM, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  std::get<ovx_info_cfm_st>(cfm.payload).value = 1;
  ASSERT_EQ(SendApp(cfm), OVX_SUCCESS);
  // ssa_ was not cleared after the timeout, so a count of one means the late confirm was accepted
  // without sending a second response.
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INFO_RESP), 1u);
  EXPECT_EQ(FreeTimerBlocks(), running);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
}

TEST_F(CallTimerTest, InfoTimersGoBackToThePoolWhenTheCallEnds) {
  ConnectCall({Video(1)});
  ovx_api_msg_st info = ovx_clib_make_api_msg(OVX_INFO_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  std::get<ovx_info_req_st>(info.payload).bodies.bodies.resize(1);
  ASSERT_EQ(SendApp(info), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INFO), OVX_SUCCESS);
  // Both INFO directions are unanswered here, so the forced clear has two timers to give back.
  ASSERT_EQ(SsaEvent(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

}  // namespace
