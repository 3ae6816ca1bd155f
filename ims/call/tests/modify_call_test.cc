// Modification of a connected share over the fakes: the peer's re-INVITE or UPDATE (media step,
// the application's decision, the answer to the peer) and the application's own modification
// (media step, our offer, the peer's answer), with their refusals and timers.
#include <gtest/gtest.h>

#include "ims/call/tests/call_fixture.h"

namespace {

// Each test starts from a connected call with one video stream, id 1.
class ModifyCallTest : public CallFixture {
 protected:
  void SetUp() override {
    CallFixture::SetUp();
    ConnectCall({Video(1)});
    // The exact comparisons of MmIds, SsaIds and AppIds need empty records; otherwise the messages
    // that set up the call would be counted in.
    mm_.clear();
    ssa_.clear();
    app_.clear();
  }
  // Result 1 accepts the peer's offer and 0 refuses it with `cause`. The default cause 0 stands
  // for a refusal that gives no reason.
  ovx_return_t Confirm(ovx_u8 result, ovx_u16 cause = 0) {
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CALL_MODIFY_CFM, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
    auto& c = std::get<ovx_call_modify_cfm_st>(m.payload);
    c.result = result;
    c.error_cause = cause;
    return SendApp(std::move(m));
  }
  ovx_return_t PeerAnswer(ovx_u16 cause, std::vector<ovx_ssa_sdp_node_st> sdp = {}) {
    ovx_ssa_cc_event_st ev;
    ev.cause = cause;
    // Bit 0x02 is set exactly when an SDP goes along. The test has to come before the move, which
    // leaves `sdp` empty.
    if (!sdp.empty()) ev.flags2 = 0x02;
    ev.sdp = std::move(sdp);
    return SsaEvent(OVX_SSA_EV_UPDATE_ANSWER, std::move(ev));
  }
  // Needs at least one recorded message, since back() on an empty container is undefined.
  const RecordedSsa& Last() const { return ssa_.back(); }
  // The newest application message must be the modify response, or std::get throws. Tests
  // therefore assert AppIds().back() first where other messages could have followed.
  const ovx_call_modify_resp_st& ModifyResp() const {
    return std::get<ovx_call_modify_resp_st>(app_.back().payload);
  }
};

TEST_F(ModifyCallTest, PeerMovesItsPortAndTheApplicationAccepts) {
  ASSERT_EQ(PeerOffer(PeerVideo(50010)), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  // A changed port alone costs one media request; a changed codec takes three, as the next test
  // shows.
  ASSERT_EQ(MmIds(), std::vector<ovx_u16>{OVX_MODIFY_MEDIA_SESSION_REQ});
  const auto& mms = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(mms.streams.size(), 1u);
  EXPECT_EQ(mms.streams[0].bit_mask & 0x02, 0x02);  // the peer's SDP
  EXPECT_EQ(mms.streams[0].sdp.rtp.port, 50010);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INCOMING_CALL_MODIFY_IND});
  // The setup timer limits how long the application may take to decide;
  // UnansweredModificationsTimeOut lets it run out.
  EXPECT_NE(Call()->timer_data[OVX_CC_SETUP_TIMER], nullptr);
  // The peer hears nothing until the application has decided, although the media manager has
  // already agreed.
  EXPECT_TRUE(ssa_.empty());

  ASSERT_EQ(Confirm(1), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  ASSERT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_OFFER_CHANGE_RESP});
  // An acceptance starts with 1; the refusals in the tests below start with 0 and carry their code
  // in the last byte.
  EXPECT_EQ(Last().bytes, (std::vector<ovx_u8>{1, 2, 0, 0}));
  EXPECT_EQ(Call()->timer_data[OVX_CC_SETUP_TIMER], nullptr);
  EXPECT_EQ(Call()->signalling_ongoing, 0);
  // The applied SDP holds the peer's new port after the acceptance; after a refusal it has to hold
  // the old one.
  EXPECT_EQ(Call()->streams[0].applied_sdp->sdp.rtp.port, 50010);
}

TEST_F(ModifyCallTest, PeerChangesTheCodecThroughCodecListAndCommit) {
  // A new codec has to be listed and committed before the session is modified. Each answer brings
  // out the next request, so the three answers must come in this order.
  ASSERT_EQ(PeerOffer(PeerVideo(50000, "MP4V-ES")), OVX_SUCCESS);
  ASSERT_EQ(MmIds(), std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ});
  EXPECT_EQ(std::get<ovx_get_codec_list_req_st>(LastMm().payload).streams.streams[0].codecs.codecs[0].name.text,
            "MP4V-ES");
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_CODEC_COMMIT_REQ);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_MODIFY_MEDIA_SESSION_REQ);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INCOMING_CALL_MODIFY_IND});
}

TEST_F(ModifyCallTest, ApplicationRefusalReachesThePeer) {
  // Cause 51 passes through to the peer unchanged, while 137 and a missing cause both become 52.
  struct Case {
    ovx_u16 app_cause;
    ovx_u8 peer_cause;
  } cases[] = {{137, 52}, {51, 51}, {0, 52}};
  // Read once for all rows: each refusal has to bring the call back to this port, or the next row
  // would start from a different call.
  const ovx_u16 before = Call()->streams[0].applied_sdp->sdp.rtp.port;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.app_cause);
    ssa_.clear();
    mm_.clear();
    ASSERT_EQ(PeerOffer(PeerVideo(50010)), OVX_SUCCESS);
    ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
    ASSERT_EQ(Confirm(0, c.app_cause), OVX_SUCCESS);
    // The media manager applied the new port: it goes back to the old one before the refusal.
    EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
    EXPECT_TRUE(ssa_.empty());
    // The first request applied port 50010 and the second takes it back.
    ASSERT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_MODIFY_MEDIA_SESSION_REQ, OVX_MODIFY_MEDIA_SESSION_REQ}));
    const auto& revert = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
    ASSERT_EQ(revert.streams.size(), 1u);
    EXPECT_EQ(revert.streams[0].bit_mask & 0x02, 0x02);
    EXPECT_EQ(revert.streams[0].sdp.rtp.port, before);
    // Only this second answer lets the refusal out to the peer and returns the call to connected.
    ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
    EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
    ASSERT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_OFFER_CHANGE_RESP});
    // For the first row, application cause 137, the bytes are {0, 1, 0, 52}.
    EXPECT_EQ(Last().bytes, (std::vector<ovx_u8>{0, 1, 0, c.peer_cause}));
    EXPECT_EQ(Call()->streams[0].applied_sdp->sdp.rtp.port, before);
    EXPECT_EQ(Call()->signalling_ongoing, 0);
  }
}

TEST_F(ModifyCallTest, RefusalWithoutAMediaStepAnswersAtOnce) {
  // The same SDP again: nothing for the media manager, so nothing to revert.
  const ovx_u16 before = Call()->streams[0].applied_sdp->sdp.rtp.port;
  ASSERT_EQ(PeerOffer(PeerVideo(before)), OVX_SUCCESS);
  // The call goes straight to waiting for the application, without passing through the media
  // manager's state.
  ASSERT_EQ(State(), OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
  ASSERT_EQ(Confirm(0, 51), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  // Covers the whole exchange: neither the offer nor its refusal reached the media manager.
  EXPECT_TRUE(mm_.empty());
  EXPECT_EQ(Last().bytes, (std::vector<ovx_u8>{0, 1, 0, 51}));
}

TEST_F(ModifyCallTest, RevertTheMediaManagerRefusesReleasesTheCall) {
  ASSERT_EQ(PeerOffer(PeerVideo(50010)), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  ASSERT_EQ(Confirm(0, 51), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  ovx_api_msg_st fail = ovx_clib_make_api_msg(OVX_MODIFY_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  // Result 0 turns this into the media manager's refusal, which is why the message is built by
  // hand and not by AnswerMms.
  std::get<ovx_modify_media_session_resp_st>(fail.payload).result = 0;
  ASSERT_EQ(MmAnswer(fail), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_OFFER_CHANGE_RESP), 1u);  // the peer still gets its answer
  // The old media could not be restored, so the call is given up: the offer is answered first,
  // then cause 13 is set and BYE goes out last.
  EXPECT_EQ(Call()->release_cause, 13);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
}

TEST_F(ModifyCallTest, OfferWhileAnotherExchangeRunsIsRefusedWithCode3) {
  // Brings our own offer out to the peer, so that the peer's offer meets an exchange still
  // running.
  ASSERT_EQ(Modify(3), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_14_AWT_CALL_MODIFY_RESP);
  // Taken before the peer's offer, so that the equal size afterwards shows the refusal needed no
  // media step.
  const std::size_t requests = mm_.size();
  ASSERT_EQ(PeerOffer(PeerVideo(50010)), OVX_SUCCESS);
  EXPECT_EQ(Last().msg_id, OVX_SSA_SEND_OFFER_CHANGE_RESP);
  EXPECT_EQ(Last().bytes, (std::vector<ovx_u8>{0, 1, 0, 3}));
  EXPECT_EQ(mm_.size(), requests);
  // The refusal leaves our own exchange as it was, still waiting for the peer's answer.
  EXPECT_EQ(State(), OVX_CC_14_AWT_CALL_MODIFY_RESP);
}

TEST_F(ModifyCallTest, OwnModificationUpToThePeersAnswer) {
  ASSERT_EQ(Modify(3), OVX_SUCCESS);  // recvonly
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  const auto& mms = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(mms.streams.size(), 1u);
  // The direction travels in value_04: 3 for recvonly here, 4 for sendrecv when
  // PeerRefusesOurOffer goes back.
  EXPECT_EQ(mms.streams[0].value_04, 3);
  // Our offer waits for the media manager's agreement, so that nothing is offered that it might
  // refuse.
  EXPECT_TRUE(ssa_.empty());
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_14_AWT_CALL_MODIFY_RESP);
  ASSERT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_OFFER_CHANGE});
  EXPECT_EQ(Last().bytes, (std::vector<ovx_u8>{0, 0, 0}));

  // A second request while ours is out: 145, nothing to the media manager or the peer.
  const std::size_t requests = mm_.size();
  ASSERT_EQ(Modify(4), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_CALL_MODIFY_RESP);
  EXPECT_EQ(ModifyResp().error_cause, 145);
  EXPECT_EQ(mm_.size(), requests);
  EXPECT_EQ(ssa_.size(), 1u);

  ASSERT_EQ(PeerAnswer(0, {PeerVideo(50000, "H263-2000", 2)}), OVX_SUCCESS);
  // The peer's acceptance ends the exchange at once; no further answer from the media manager is
  // needed.
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  ASSERT_EQ(AppIds().back(), OVX_CALL_MODIFY_RESP);
  EXPECT_EQ(ModifyResp().result, 1);
  EXPECT_EQ(ModifyResp().streams.streams.size(), 1u);
  EXPECT_EQ(Call()->signalling_ongoing, 0);
  // A timer left behind would expire later in a call that waits for nothing.
  for (ovx_timer_data_st* t : Call()->timer_data) EXPECT_EQ(t, nullptr);
}

TEST_F(ModifyCallTest, PeerRefusesOurOffer) {
  // Codes 13 and 3 refuse the offer and leave the call connected, with 137 and 90 for the
  // application. Code 7 also gives 90 but releases the call, so its row has to come last: no
  // modification could follow it.
  struct Case {
    ovx_u16 peer_code;
    ovx_u16 app_cause;
    ovx_u8 state;
  } cases[] = {{13, 137, OVX_CC_06_CONNECTED}, {3, 90, OVX_CC_06_CONNECTED}, {7, 90, OVX_CC_07_AWT_DMS_RESP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer_code);
    app_.clear();
    ASSERT_EQ(Modify(3), OVX_SUCCESS);
    ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
    ASSERT_EQ(PeerAnswer(c.peer_code), OVX_SUCCESS);
    // With code 7 the call is released, so there is no old media to go back to and the application
    // is told at once.
    if (c.peer_code != 7) {
      // Our recvonly went to the media manager: sendrecv again before the application hears.
      ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
      EXPECT_TRUE(AppIds().empty());
      const auto& revert = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
      ASSERT_EQ(revert.streams.size(), 1u);
      // The 4 is sendrecv, the direction before Modify(3) asked for recvonly.
      EXPECT_EQ(revert.streams[0].value_04, 4);
      ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
    }
    ASSERT_EQ(AppIds().back(), OVX_CALL_MODIFY_RESP);
    EXPECT_EQ(ModifyResp().result, 0);
    EXPECT_EQ(ModifyResp().error_cause, c.app_cause);
    EXPECT_EQ(State(), c.state);
  }
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
}

TEST_F(ModifyCallTest, DeletingTheLastStreamReleasesTheCall) {
  // Stream 1 is the only one SetUp connected, so removing it leaves the call with no media.
  ASSERT_EQ(Modify(0, {1}), OVX_SUCCESS);
  ASSERT_GE(app_.size(), 1u);
  // The answer is looked up at the front, since the release that follows may add further messages
  // for the application.
  EXPECT_EQ(std::get<ovx_call_modify_resp_st>(app_.front().payload).error_cause, 275);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_BYE), 1u);
}

TEST_F(ModifyCallTest, UnansweredModificationsTimeOut) {
  ASSERT_EQ(PeerOffer(PeerVideo(50010)), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  // One millisecond short of the 60000 ms limit: the application may still decide.
  Advance(59999);
  EXPECT_EQ(State(), OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
  Advance(1);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);  // the media goes back first
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  // Running out of time gives the peer the same bytes as an application refusal with cause 51.
  EXPECT_EQ(Last().bytes, (std::vector<ovx_u8>{0, 1, 0, 51}));

  ASSERT_EQ(Modify(3), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  // Our own offer waits 180000 ms. Its expiry releases the call with cause 91, whereas the
  // unanswered peer offer above left the call connected.
  Advance(180000);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  ASSERT_EQ(AppIds().back(), OVX_CALL_MODIFY_RESP);
  EXPECT_EQ(ModifyResp().error_cause, 91);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
}

TEST_F(ModifyCallTest, ApplicationAlertsAndThePeerCancelsItsOffer) {
  ASSERT_EQ(PeerOffer(PeerVideo(50010)), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  ASSERT_EQ(SendApp(ovx_clib_make_api_msg(OVX_LOCAL_USER_ALERTED_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId)),
            OVX_SUCCESS);
  // The alert moves the call from state 15 to 14 and sends ringing to the peer; the decision on
  // the offer is still open.
  EXPECT_EQ(State(), OVX_CC_14_AWT_CALL_MODIFY_RESP);
  EXPECT_EQ(Last().msg_id, OVX_SSA_SEND_RINGING);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_CANCEL), OVX_SUCCESS);
  EXPECT_EQ(Last().msg_id, OVX_SSA_SEND_REQUEST_TERMINATED);
  // The application has to be told, since it was still being asked to decide on an offer that is
  // now gone.
  EXPECT_EQ(AppIds().back(), OVX_INCOMING_CALL_MODIFY_CANCEL_IND);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);  // the cancelled offer's media goes back
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(Last().msg_id, OVX_SSA_SEND_REQUEST_TERMINATED);  // the 487 was the answer
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  EXPECT_EQ(Call()->signalling_ongoing, 0);
  for (ovx_timer_data_st* t : Call()->timer_data) EXPECT_EQ(t, nullptr);
}

TEST_F(ModifyCallTest, RefusedDeletionAddsTheStreamBack) {
  // The class's own SetUp has already connected a call with video alone, so the base fixture is
  // started again for a call that also has audio.
  TearDown();
  CallFixture::SetUp();
  ConnectCall({Video(1), Audio(2)});
  ASSERT_EQ(State(), OVX_CC_06_CONNECTED);
  mm_.clear();
  app_.clear();
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CALL_MODIFY_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  auto& r = std::get<ovx_call_modify_req_st>(m.payload);
  r.stream_ids.streams.push_back({2, OVX_STREAM_TYPE_AUDIO});
  r.bit_mask |= 0x02;
  ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
  // Bounded, so that a call stuck in the media state fails the assertion below and does not loop
  // forever.
  for (int step = 0; step < 4 && State() == OVX_CC_04_AWT_MMS_RESP; ++step) {
    ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  }
  ASSERT_EQ(State(), OVX_CC_14_AWT_CALL_MODIFY_RESP);
  // The removed stream keeps its place in the list and is only marked inactive, which lets a
  // refusal bring it back at the same index.
  ASSERT_EQ(Call()->streams.size(), 2u);
  EXPECT_EQ(Call()->streams[1].stream_status & OVX_STREAM_ACTIVE, 0);

  // The peer refuses: the audio stream is added back through the media manager before the
  // application hears of the refusal.
  mm_.clear();
  ASSERT_EQ(PeerAnswer(3), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  EXPECT_TRUE(AppIds().empty());
  // 0x0400 marks the stream for adding while the media manager works on it, and it is back to 0 at
  // the end. The active bit is set again from the start.
  EXPECT_EQ(Call()->streams[1].media_modify, 0x0400);
  EXPECT_EQ(Call()->streams[1].stream_status & OVX_STREAM_ACTIVE, OVX_STREAM_ACTIVE);
  EXPECT_EQ(Call()->stream_type_mask & 0x01, 0x01);
  ASSERT_FALSE(mm_.empty());
  // Answers whichever request came last, so the test does not fix the order of the steps. Six
  // rounds leave room for the five kinds handled here.
  for (int step = 0; step < 6 && State() == OVX_CC_04_AWT_MMS_RESP; ++step) {
    const ovx_u16 id = LastMm().header.api_id;
    // Stays a failure for an id not handled below, so an unexpected request stops the test with
    // the list of ids so far.
    ovx_return_t res = OVX_FAILURE;
    if (id == OVX_GET_CODEC_LIST_REQ) res = AnswerGcl();
    if (id == OVX_OPEN_CHANNEL_REQ) res = AnswerOpenChannel();
    if (id == OVX_CODEC_COMMIT_REQ) res = AnswerCommit();
    if (id == OVX_MODIFY_MEDIA_SESSION_REQ) res = AnswerMms();
    if (id == OVX_CREATE_MEDIA_SESSION_REQ) res = AnswerCms();
    ASSERT_EQ(res, OVX_SUCCESS) << "media-manager request " << id << " after " << ::testing::PrintToString(MmIds());
  }
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  ASSERT_EQ(AppIds().back(), OVX_CALL_MODIFY_RESP);
  EXPECT_EQ(ModifyResp().result, 0);
  // Peer code 3 gives 90, as in PeerRefusesOurOffer; adding the stream back does not change what
  // the application hears.
  EXPECT_EQ(ModifyResp().error_cause, 90);
  EXPECT_EQ(Call()->streams[1].stream_status & OVX_STREAM_ACTIVE, OVX_STREAM_ACTIVE);
  EXPECT_EQ(Call()->streams[1].media_modify, 0);
}

}  // namespace

namespace {

// The configuration's alert-during-modify byte: where our modification waits, and whether giving
// it up after the peer's 180 cancels the re-INVITE.
TEST_F(ModifyCallTest, AlertDuringModifyByteDecidesTheWaitAndTheCancel) {
  // An absent byte behaves like 1. With 0 the modification waits in state 15, and giving it up
  // there cancels only if the peer has alerted, since SIP allows CANCEL only after a provisional
  // response.
  const struct {
    const char* legend;
    std::optional<ovx_u8> alert;
    bool peer_alerts;
    ovx_u8 waits_in;
    bool cancelled;
  } rows[] = {
      {"byte never given", std::nullopt, true, OVX_CC_14_AWT_CALL_MODIFY_RESP, false},
      {"byte set", 1, true, OVX_CC_14_AWT_CALL_MODIFY_RESP, false},
      {"byte clear, the peer alerted", 0, true, OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP, true},
      {"byte clear, no provisional response", 0, false, OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    // Terminate ends the call of the previous row, so each row needs a new one with empty records.
    TearDown();
    SetUp();
    // The first row skips the setter altogether, which tests the default and not a stored value.
    if (row.alert) ovx_cc_set_alert_during_modify(&glb_, *row.alert);
    ASSERT_EQ(Modify(3), OVX_SUCCESS);
    ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
    EXPECT_EQ(State(), row.waits_in);
    ASSERT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_OFFER_CHANGE});
    if (row.peer_alerts) {
      ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
      // The peer's alert leads to state 14 from either waiting state; only the cancel below still
      // tells the rows apart.
      EXPECT_EQ(State(), OVX_CC_14_AWT_CALL_MODIFY_RESP);
    }
    ASSERT_EQ(Terminate(), OVX_SUCCESS);
    EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_CANCEL), row.cancelled ? 1u : 0u);
    EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_BYE), 1u);
    if (row.cancelled) {
      const std::vector<ovx_u16> ids = SsaIds();
      // The pending offer has to be cancelled before the call itself is ended.
      EXPECT_LT(std::find(ids.begin(), ids.end(), OVX_SSA_SEND_CANCEL), std::find(ids.begin(), ids.end(), OVX_SSA_SEND_BYE));
    }
    EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  }
}

}  // namespace
