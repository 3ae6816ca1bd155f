// Responses that arrive while a media step runs are held and replayed afterwards in the order
// 183, 180, 200; the two start-processing messages of states 12 and 13 with the events held in
// state 13 (the peer's offer, mute and unmute); and the offer owed after an early answer whose
// codecs the media manager narrowed.
#include <gtest/gtest.h>

#include "ims/call/tests/call_fixture.h"

namespace {

class PendingEventsTest : public CallFixture {
 public:
  // An outgoing call whose early media (a 183 with SDP) is with the media manager.
  void EarlyMediaUnderWay() {
    ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_PROVISIONAL_SDP, WithSdp()), OVX_SUCCESS);
    ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
    ASSERT_EQ(MmIds().back(), OVX_CODEC_COMMIT_REQ);
  }
  static ovx_ssa_cc_event_st WithSdp(ovx_u8 new_branch = 0) {
    ovx_ssa_cc_event_st ev;
    ev.flags = OVX_SSA_EV_SDP;
    ev.new_branch = new_branch;
    ev.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
    return ev;
  }
};

TEST_F(PendingEventsTest, Held183And180ReplayIn183FirstOrder) {
  EarlyMediaUnderWay();
  // A forked branch's 180 and then its 183, both with SDP, while the first 183 is applied.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_SDP, WithSdp(1)), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_PROVISIONAL_SDP, WithSdp(1)), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  EXPECT_EQ(Call()->pending & (OVX_CC_PEND_MEDIA_PARAM | OVX_CC_PEND_ALERT_WITH_MEDIA),
            OVX_CC_PEND_MEDIA_PARAM | OVX_CC_PEND_ALERT_WITH_MEDIA);
  EXPECT_TRUE(app_.empty());
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  // The first 183, then the held 183, then the held 180: nothing new for the media manager.
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_MEDIA_CONNECTED_IND, OVX_MEDIA_CONNECTED_IND,
                                            OVX_REMOTE_USER_ALERTED_IND}));
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
  EXPECT_EQ(Call()->pending, 0u);
  EXPECT_NE(Call()->timer_data[OVX_CC_ALERT_TIMER], nullptr);
}

TEST_F(PendingEventsTest, Held200RunsItsMediaStepAfterTheEarlyMedia) {
  EarlyMediaUnderWay();
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INVITE_OK, WithSdp()), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_ACK), 1u);
  EXPECT_NE(Call()->pending & OVX_CC_PEND_CALL_CONNECT, 0u);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_MEDIA_CONNECTED_IND});
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  EXPECT_EQ(Call()->next_state, OVX_CC_06_CONNECTED);
  ASSERT_EQ(MmIds().back(), OVX_CODEC_COMMIT_REQ);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  EXPECT_EQ(AppIds().back(), OVX_CONNECT_IND);
}

TEST_F(PendingEventsTest, RepeatedResponsesOfTheSameBranchAreNotHeld) {
  EarlyMediaUnderWay();
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_PROVISIONAL_SDP, WithSdp()), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
  EXPECT_EQ(Call()->pending, 0u);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND});
  EXPECT_EQ(Call()->next_state, OVX_CC_05_AWT_CONNECT);
}

TEST_F(PendingEventsTest, StartProcessingMessagesOfStates12And13) {
  ConnectCall({Video(1)});
  // A release waits for the signalling that another module holds.
  Call()->present_state = OVX_CC_12_WAIT_START_PROC_SIG;
  Call()->trigger |= OVX_CC_TRIG_APP;
  Call()->cleared |= OVX_CC_MM_CLEARED;
  ASSERT_EQ(SsaEvent(OVX_CC_START_PROC_SIG), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
  EXPECT_EQ(AppIds().back(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
  EXPECT_EQ(State(), OVX_CC_08_AWT_CALL_TERMINATE_RESP);

  TearDown();
  SetUp();
  ConnectCall({Video(1)});
  // Media comes back with nothing held: the call returns to the state it came from.
  Call()->present_state = OVX_CC_13_WAIT_START_PROC_MEDIA;
  Call()->next_state = OVX_CC_06_CONNECTED;
  const std::size_t requests = mm_.size();
  ASSERT_EQ(SsaEvent(OVX_CC_START_PROC_MEDIA), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  EXPECT_EQ(mm_.size(), requests);
}

TEST_F(PendingEventsTest, PeerOfferWaitsWhileAnotherModuleHoldsTheMedia) {
  ConnectCall({Video(1)});
  mm_.clear();
  ssa_.clear();
  app_.clear();
  Call()->media_ongoing = 15;  // the media is with another module
  ASSERT_EQ(PeerOffer(PeerVideo(50010)), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_13_WAIT_START_PROC_MEDIA);
  EXPECT_EQ(Call()->next_state, OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
  EXPECT_EQ(Call()->pending, OVX_CC_PEND_OFFER_CHANGE);
  EXPECT_TRUE(mm_.empty());
  EXPECT_TRUE(ssa_.empty());
  // A second offer meanwhile is refused as "another in progress" (3).
  ASSERT_EQ(PeerOffer(PeerVideo(50020)), OVX_SUCCESS);
  ASSERT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_OFFER_CHANGE_RESP});
  EXPECT_EQ(ssa_.back().bytes, (std::vector<ovx_u8>{0, 1, 0, 3}));
  EXPECT_EQ(Call()->pending, OVX_CC_PEND_OFFER_CHANGE);

  // The media comes back: the held offer takes its media step, then the application decides.
  ASSERT_EQ(SsaEvent(OVX_CC_START_PROC_MEDIA), OVX_SUCCESS);
  EXPECT_EQ(Call()->pending, 0u);
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  ASSERT_EQ(MmIds(), std::vector<ovx_u16>{OVX_MODIFY_MEDIA_SESSION_REQ});
  const auto& mms = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(mms.streams.size(), 1u);
  EXPECT_EQ(mms.streams[0].sdp.rtp.port, 50010);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INCOMING_CALL_MODIFY_IND});
}

TEST_F(PendingEventsTest, HeldMuteAndUnmuteSetTheMuteByte) {
  ConnectCall({Video(1)});
  const struct {
    ovx_u32 pending;
    ovx_u8 mute;
  } rows[] = {{OVX_CC_PEND_MUTE, 1}, {OVX_CC_PEND_UNMUTE, 0}, {OVX_CC_PEND_MUTE | OVX_CC_PEND_UNMUTE, 1}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pending);
    Call()->mute = r.mute ? 0 : 1;
    Call()->present_state = OVX_CC_13_WAIT_START_PROC_MEDIA;
    Call()->next_state = OVX_CC_06_CONNECTED;
    Call()->pending = r.pending;
    ASSERT_EQ(SsaEvent(OVX_CC_START_PROC_MEDIA), OVX_SUCCESS);
    EXPECT_EQ(Call()->mute, r.mute);
    EXPECT_EQ(Call()->pending, 0u);
    EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  }
}

// An outgoing call whose 183 answered two video codecs of which the media manager committed one,
// driven to the owed offer after the 200.
void OwedOfferOut(PendingEventsTest& t) {
  ASSERT_EQ(t.CreateCall({CallFixture::Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(t.AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(t.AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(t.AnswerCms(), OVX_SUCCESS);
  // The 183 answers with two video codecs; the media manager commits only the first.
  ovx_ssa_cc_event_st early = t.WithSdp();
  ovx_codec_attrib_st mp4;
  mp4.bit_mask = 0x01;
  mp4.codec_number = 98;
  mp4.name.text = "MP4V-ES";
  early.sdp[0].sdp.sdp.codecs.codecs.push_back(mp4);
  ASSERT_EQ(t.SsaEvent(OVX_SSA_EV_PROVISIONAL_SDP, std::move(early)), OVX_SUCCESS);
  ASSERT_EQ(t.MmIds().back(), OVX_CODEC_COMMIT_REQ);
  ovx_api_msg_st commit = ovx_clib_make_api_msg(OVX_CODEC_COMMIT_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  auto& cr = std::get<ovx_codec_commit_resp_st>(commit.payload);
  cr.result = 1;
  ovx_committed_stream_st one;
  one.value = 1;
  ovx_committed_codec_st h263;
  h263.bit_mask = 0x01;
  h263.name.text = "H263-2000";
  one.codecs.push_back(h263);
  cr.streams.push_back(one);
  ASSERT_EQ(t.MmAnswer(std::move(commit)), OVX_SUCCESS);
  ASSERT_EQ(t.AnswerMms(), OVX_SUCCESS);
  ASSERT_EQ(t.State(), OVX_CC_03_AWT_ALERT_RESP);
  EXPECT_EQ(t.Call()->codec_change_owed, 1);
  ASSERT_EQ(t.Call()->streams[0].local_sdp->sdp.codecs.codecs.size(), 1u);
  EXPECT_EQ(t.Call()->streams[0].local_sdp->sdp.codecs.codecs[0].name.text, "H263-2000");

  // The 200 connects the call and the owed offer goes out at once.
  t.ssa_.clear();
  t.app_.clear();
  ASSERT_EQ(t.SsaEvent(OVX_SSA_EV_INVITE_OK), OVX_SUCCESS);
  EXPECT_EQ(t.SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_ACK, OVX_SSA_SEND_OFFER_CHANGE}));
  EXPECT_EQ(t.AppIds(), std::vector<ovx_u16>{OVX_CONNECT_IND});
  EXPECT_EQ(t.State(), OVX_CC_14_AWT_CALL_MODIFY_RESP);
}

TEST_F(PendingEventsTest, NarrowedEarlyAnswerOwesANewOfferAfterTheConnect) {
  OwedOfferOut(*this);
  if (HasFatalFailure()) return;
  // The peer's answer: the application hears of the new media as an indication.
  app_.clear();
  ovx_ssa_cc_event_st answer;
  answer.flags2 = 0x02;
  answer.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_UPDATE_ANSWER, std::move(answer)), OVX_SUCCESS);
  for (int step = 0; step < 3 && State() == OVX_CC_04_AWT_MMS_RESP; ++step) {
    ASSERT_EQ(LastMm().header.api_id == OVX_CODEC_COMMIT_REQ ? AnswerCommit() : AnswerMms(), OVX_SUCCESS);
  }
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INCOMING_CALL_MODIFY_IND});
  EXPECT_EQ(Call()->codec_change_owed, 0);
}

TEST_F(PendingEventsTest, RefusedOwedOfferReleasesTheCall) {
  OwedOfferOut(*this);
  if (HasFatalFailure()) return;
  ovx_ssa_cc_event_st refused;
  refused.cause = 52;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_UPDATE_ANSWER, std::move(refused)), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
  EXPECT_EQ(Count(AppIds(), OVX_CALL_MODIFY_RESP), 0u);
  EXPECT_EQ(Call()->codec_change_owed, 0);
}

}  // namespace

namespace {

// Answering an incoming call whose offer named two video codecs of which the media manager
// committed one: the 200 goes out, and after the ACK the owed offer with the committed codec.
TEST_F(PendingEventsTest, AnswerToAnOfferNarrowedByTheCommitOwesANewOffer) {
  AddLineUser();
  ovx_ssa_sdp_node_st offer = Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96);
  ovx_codec_attrib_st mp4;
  mp4.bit_mask = 0x01;
  mp4.codec_number = 98;
  mp4.name.text = "MP4V-ES";
  offer.sdp.sdp.codecs.codecs.push_back(mp4);
  ASSERT_EQ(IncomingInvite({offer}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_CODEC_COMMIT_REQ);
  ovx_api_msg_st commit = ovx_clib_make_api_msg(OVX_CODEC_COMMIT_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  auto& cr = std::get<ovx_codec_commit_resp_st>(commit.payload);
  cr.result = 1;
  ovx_committed_stream_st one;
  one.value = 1;
  ovx_committed_codec_st h263;
  h263.bit_mask = 0x01;
  h263.name.text = "H263-2000";
  one.codecs.push_back(h263);
  cr.streams.push_back(one);
  ASSERT_EQ(MmAnswer(std::move(commit)), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ASSERT_EQ(Alert(), OVX_SUCCESS);
  EXPECT_EQ(Call()->codec_change_owed, 0);
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_11_AWT_SSA_CONNECT_ACK);
  EXPECT_EQ(Call()->codec_change_owed, 1);
  ASSERT_EQ(Call()->streams[0].local_sdp->sdp.codecs.codecs.size(), 1u);
  EXPECT_EQ(Call()->streams[0].local_sdp->sdp.codecs.codecs[0].name.text, "H263-2000");

  ssa_.clear();
  app_.clear();
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_CONNECT_RESP});
  EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_OFFER_CHANGE});
  EXPECT_EQ(State(), OVX_CC_14_AWT_CALL_MODIFY_RESP);
}

}  // namespace

namespace {

// The peer's re-INVITE while the 200's answer is applied (state 4): it waits without an answer,
// a second one is refused with 3, and once the call is connected the held one takes its own media
// step and reaches the application.
TEST_F(PendingEventsTest, PeerOfferDuringTheAnswersMediaStepWaitsForIt) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INVITE_OK, WithSdp()), OVX_SUCCESS);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  const std::size_t requests = mm_.size();
  ssa_.clear();
  app_.clear();

  const auto offer = [](ovx_u16 port) {
    ovx_ssa_cc_event_st ev;
    ev.flags = OVX_SSA_EV_SDP;
    ev.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
    ev.sdp[0].sdp.sdp.rtp.port = port;
    return ev;
  };
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_OFFER_CHANGE, offer(50010)), OVX_SUCCESS);
  EXPECT_TRUE(ssa_.empty());
  EXPECT_EQ(mm_.size(), requests);
  EXPECT_NE(Call()->pending & OVX_CC_PEND_OFFER_CHANGE, 0u);
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_OFFER_CHANGE, offer(50020)), OVX_SUCCESS);
  ASSERT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_OFFER_CHANGE_RESP});
  EXPECT_EQ(ssa_.back().bytes, (std::vector<ovx_u8>{0, 1, 0, 3}));

  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_CONNECT_IND});
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  EXPECT_EQ(Call()->pending & OVX_CC_PEND_OFFER_CHANGE, 0u);
  ASSERT_EQ(MmIds().back(), OVX_MODIFY_MEDIA_SESSION_REQ);
  const auto& mms = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(mms.streams.size(), 1u);
  EXPECT_EQ(mms.streams[0].sdp.rtp.port, 50010);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP);
  EXPECT_EQ(AppIds().back(), OVX_INCOMING_CALL_MODIFY_IND);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_OFFER_CHANGE_RESP), 1u);
}

// An offer held behind a media step that ends in a release (the media manager refuses the
// modify) is refused with 52.
TEST_F(PendingEventsTest, OfferHeldBehindAFailedMediaStepIsRefused) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INVITE_OK, WithSdp()), OVX_SUCCESS);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  ovx_ssa_cc_event_st ev;
  ev.flags = OVX_SSA_EV_SDP;
  ev.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_OFFER_CHANGE, ev), OVX_SUCCESS);
  ssa_.clear();
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_MODIFY_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  std::get<ovx_modify_media_session_resp_st>(m.payload).result = 0;
  ASSERT_EQ(MmAnswer(std::move(m)), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  ASSERT_EQ(Count(SsaIds(), OVX_SSA_SEND_OFFER_CHANGE_RESP), 1u);
  for (const RecordedSsa& r : ssa_) {
    if (r.msg_id == OVX_SSA_SEND_OFFER_CHANGE_RESP) {
      EXPECT_EQ(r.bytes, (std::vector<ovx_u8>{0, 1, 0, 52}));
    }
  }
  EXPECT_TRUE(Call()->held_offer_sdp.empty());
}

}  // namespace
