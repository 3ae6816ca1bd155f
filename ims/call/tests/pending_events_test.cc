// Responses that arrive while a media step runs are held and replayed afterwards in the order
// 183, 180, 200; and the two start-processing messages of states 12 and 13.
#include <gtest/gtest.h>

#include "ims/call/tests/call_fixture.h"

namespace {

class PendingEventsTest : public CallFixture {
 protected:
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

}  // namespace
