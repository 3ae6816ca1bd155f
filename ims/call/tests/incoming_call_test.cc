// Incoming video share over the fakes: the peer's INVITE up to connected, its refusals, the
// application's decline, the peer's CANCEL, an INVITE without SDP, reliable provisional
// responses, INFO both ways and the incoming call's timers.
#include <gtest/gtest.h>

#include "ims/call/src/cc.h"
#include "ims/call/tests/call_fixture.h"

namespace {

// Plays an incoming call against the fixture's recorded sides: the SIP adapter (ssa_), the media
// manager (mm_) and the application (app_). Each test sends one event or answer at a time and then
// checks the call's state and what was recorded. ReachAlerting brings a call to the point where
// the application has been told of it, and ExpectCleared checks the end. A test with several
// independent cases calls TearDown and SetUp between them, so settings made before SetUp would be
// lost.
class IncomingCallTest : public CallFixture {
 protected:
  // The call is gone and every pool is back to its count before the call.
  void ExpectCleared() {
    EXPECT_EQ(Call(), nullptr);
    EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
    // Compared with the counts in free_contexts_ and free_timers_, so a context or timer block the
    // call still holds makes the check fail even when the call can no longer be found.
    EXPECT_EQ(FreeCallContexts(), free_contexts_);
    EXPECT_EQ(FreeTimerBlocks(), free_timers_);
  }
  // Answers each media manager request in the order in which call control sends them, because the
  // next request goes out only after the answer to the one before. An empty offer stands for an
  // INVITE without SDP. A failed ASSERT returns from this helper only, so the calling test goes
  // on.
  void ReachAlerting(std::vector<ovx_ssa_sdp_node_st> offer) {
    AddLineUser();
    // Read before the move below, after which the vector's content can't be relied on.
    const bool with_sdp = !offer.empty();
    ASSERT_EQ(IncomingInvite(std::move(offer)), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    // Without SDP there are no peer codecs to confirm yet, so the codec list is followed directly
    // by the open channel request.
    if (with_sdp) {
      ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
    }
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
    ASSERT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
  }
  // Searches from the newest record back, so a request sent twice gives its last occurrence. The
  // result refers into ssa_ and must be used before that list changes.
  const RecordedSsa& LastSsa(ovx_u16 id) {
    for (auto it = ssa_.rbegin(); it != ssa_.rend(); ++it) {
      if (it->msg_id == id) return *it;
    }
    // Static, so that the returned reference stays valid when nothing matches. ADD_FAILURE marks
    // the test as failed but lets it run on with this blank record.
    static const RecordedSsa none;
    ADD_FAILURE() << "no SSA request " << id;
    return none;
  }
  // The adapter gets a cause as two bytes, high byte first: 20 becomes {0, 20}, and 300 would
  // become {1, 44}.
  static std::vector<ovx_u8> Cause(ovx_u16 c) {
    return {static_cast<ovx_u8>(c >> 8), static_cast<ovx_u8>(c)};
  }
  // Stream 1 as video with payload number 96. The peer's RTP port in it is 50000, which later
  // checks look for; tests of a changed port overwrite it.
  ovx_ssa_sdp_node_st H263Offer() { return Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96); }
};

// The whole good path in one go. Each side is checked at the step where it must first hear
// something, and also where it must not hear anything yet.
TEST_F(IncomingCallTest, ShareFromInviteToConnectedAndPeerBye) {
  AddLineUser();
  ASSERT_EQ(IncomingInvite({H263Offer()}), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_TRYING});
  // The codec list asks for the peer's codecs; the commit confirms them before any channel opens.
  const auto& gcl = std::get<ovx_get_codec_list_req_st>(LastMm().payload);
  ASSERT_EQ(gcl.streams.streams.size(), 1u);
  EXPECT_EQ(gcl.streams.streams[0].codecs.codecs[0].name.text, "H263-2000");
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  // 42000 is the port of our side: the create request must carry it as the local port, next to the
  // peer's 50000 as the remote one.
  ASSERT_EQ(AnswerOpenChannel(42000), OVX_SUCCESS);
  const auto& cms = std::get<ovx_create_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(cms.streams.size(), 1u);
  EXPECT_EQ(cms.streams[0].remote_sdp.rtp.port, 50000);
  EXPECT_EQ(cms.streams[0].local_sdp.rtp.port, 42000);
  EXPECT_EQ(cms.streams[0].mode, 2);  // derive(sendonly, the peer's sendrecv) until the answer
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);

  EXPECT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
  // The application first hears of the call here, once the media session exists. A call that fails
  // earlier never reaches it.
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INCOMING_CALL_IND});
  const auto& ind = std::get<ovx_incoming_call_ind_st>(app_.back().payload);
  EXPECT_EQ(ind.bit_mask & 0x09u, 0x09u);
  EXPECT_EQ(ind.call_attribute, 0x02);
  EXPECT_EQ(ind.calling_party.address.text, "sip:bob@example.org");
  ASSERT_EQ(ind.streams.streams.size(), 1u);
  EXPECT_EQ(ind.streams.streams[0].stream_type, OVX_STREAM_TYPE_VIDEO);
  // Already committed before the answer, because the INVITE brought SDP and the codec commit was
  // answered.
  EXPECT_EQ(Call()->media_committed, 1);

  ASSERT_EQ(Alert(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
  // The single byte tells whether the 180 is sent reliably. It is 0 here, so no PRACK is awaited
  // and the call goes straight on to wait for the user's answer.
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_RINGING).bytes, std::vector<ovx_u8>{0});
  EXPECT_NE(Call()->timer_data[OVX_CC_ALERT_TIMER], nullptr);

  // The answer turns the stream sendrecv before the 200 goes out.
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  const auto& mms = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(mms.streams.size(), 1u);
  // Bit 0x04 marks value_04 as present, and 4 is the sendrecv mode that replaces the 2 of the
  // create request.
  EXPECT_EQ(mms.streams[0].bit_mask & 0x04, 0x04);
  EXPECT_EQ(mms.streams[0].value_04, 4);
  // The 200 must wait for the media manager's answer, or the peer could be told of a call whose
  // media is not ready.
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_OK), 0u);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_11_AWT_SSA_CONNECT_ACK);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_OK).bytes, std::vector<ovx_u8>{0});

  // Only the ACK makes the call connected, and only then does the application get the response to
  // its connect request.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_INCOMING_CALL_IND, OVX_CONNECT_RESP}));
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_CODEC_COMMIT_REQ, OVX_OPEN_CHANNEL_REQ,
                                           OVX_CREATE_MEDIA_SESSION_REQ, OVX_MODIFY_MEDIA_SESSION_REQ}));
  // Neither the alert timer seen above nor a timer of the ACK wait may live on in a connected
  // call, where its expiry would act on a finished step.
  for (ovx_timer_data_st* t : Call()->timer_data) EXPECT_EQ(t, nullptr);
  EXPECT_NE(Call()->call_status & OVX_CALL_ANSWERED, 0u);

  // The BYE is answered at once, while the application's indication is looked for after the delete
  // session has been answered. Reason 3 stands for the peer's BYE; a CANCEL gives 4.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_BYE_OK), 1u);
  EXPECT_EQ(MmIds().back(), OVX_DELETE_MEDIA_SESSION_REQ);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 3);
  ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
  ExpectCleared();
}

// One row: which condition for accepting the INVITE is broken, and the cause the peer must then
// get.
struct RefusalCase {
  const char* name;
  bool app_known;
  bool line_user;
  bool fax_only;
  ovx_u8 cause;
};

TEST_F(IncomingCallTest, RefusedInvitesAreRejectedWithTheirCauseAndFreed) {
  const RefusalCase cases[] = {
      {"unknown application", false, true, false, 20},
      {"no line serves the called identity", true, false, false, 7},
      {"no usable stream in the offer", true, true, true, 6},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp for the first row and runs TearDown after the last, so
    // this pair keeps the calls balanced. The row's settings have to follow it.
    TearDown();
    SetUp();
    app_known_ = c.app_known;
    if (c.line_user) AddLineUser();
    ovx_ssa_sdp_node_st offer = H263Offer();
    // Only the type is changed and the H263 codec stays in the offer, so it is the stream type
    // that makes the stream unusable.
    if (c.fax_only) offer.stream_type = OVX_STREAM_TYPE_FAX;
    ASSERT_EQ(IncomingInvite({offer}), OVX_SUCCESS);
    EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_INVITE_REJECT});
    EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(c.cause));
    // A refusal at this stage concerns the peer alone: no indication for the application, no
    // request to the media manager, and the context is given back without any further answer.
    EXPECT_TRUE(app_.empty());
    EXPECT_TRUE(mm_.empty());
    ExpectCleared();
  }
}

TEST_F(IncomingCallTest, LineServicesDecideOnTheCall) {
  // Forwarding and waiting belong to service modules this engine does not have: the INVITE is
  // refused (cause 20) instead of waiting for them, and nothing is left behind.
  const struct {
    const char* name;
    ovx_u16 services;
    bool line_busy;
    bool accepted;
  } cases[] = {
      {"idle line", 0, false, true},
      {"unconditional forwarding", 0x40, false, false},
      {"busy line without waiting", 0, true, false},
      {"busy line with waiting", 0x200, true, false},
      {"busy line with busy forwarding", 0x80, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    AddLineUser();
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
    // Subscribed and active are set together, so the row's service is both bought and switched on.
    line->srvc_subscribed = line->srvc_active = c.services;
    // Counted with no call present. A busy row counts again below, because its connected call
    // keeps a context of its own.
    std::size_t before = FreeCallContexts();
    // The first call stays connected on the line. The id then changes to 9, so that Call() and the
    // next INVITE mean the second call, and the records are emptied so that only the second call's
    // messages are compared.
    if (c.line_busy) {
      ConnectIncoming();
      before = FreeCallContexts();
      call_id_ = 9;
      ssa_.clear();
      app_.clear();
    }
    ASSERT_EQ(IncomingInvite({H263Offer()}), OVX_SUCCESS);
    if (c.accepted) {
      EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
      // The accepted call is left as it is; the next row's TearDown removes it.
      continue;
    }
    EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_INVITE_REJECT});
    EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(20));
    EXPECT_TRUE(app_.empty());
    EXPECT_EQ(Call(), nullptr);
    EXPECT_EQ(FreeCallContexts(), before);
    // The refused call must not stay in the line's list: a busy line still holds just its first
    // call, an idle one holds none.
    EXPECT_EQ(line->calls.size(), c.line_busy ? 1u : 0u);
  }
}

TEST_F(IncomingCallTest, CauseThirtySevenHandsTheCallToAnotherLine) {
  AddLineUser(0);
  AddLineUser(1);
  ReachAlerting({H263Offer()});
  ASSERT_EQ(Call()->line_id, 0);
  app_.clear();
  auto decline = [&](ovx_u8 reason) {
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_TERMINATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
    std::get<ovx_terminate_call_req_st>(m.payload).reason = reason;
    return SendApp(std::move(m));
  };
  ASSERT_EQ(decline(37), OVX_SUCCESS);
  // The call moves to line 1 and is offered again; nothing goes to the peer.
  EXPECT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
  EXPECT_EQ(Call()->line_id, 1);
  EXPECT_EQ(Call()->release_cause, 0);
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_INCOMING_CALL_IND});
  EXPECT_EQ(std::get<ovx_incoming_call_ind_st>(app_.back().payload).line, 1);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_REJECT), 0u);
  ovx_line_data_st* l0 = nullptr;
  ovx_line_data_st* l1 = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &l0, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 1, &l1, &ecode), OVX_SUCCESS);
  // The move takes the call out of the old line's list and puts it into the new one's, so it is
  // never counted on two lines.
  EXPECT_TRUE(l0->calls.empty());
  EXPECT_EQ(l1->calls.size(), 1u);

  // An ordinary decline from the new line ends the call there.
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(15));
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  ExpectCleared();
  EXPECT_TRUE(l1->calls.empty());

  // With no other line of the called identity the call is declined with cause 20.
  TearDown();
  SetUp();
  ReachAlerting({H263Offer()});
  // The peer never sees the 37: with nowhere to go, the call is released and 20 is sent in its
  // place.
  ASSERT_EQ(decline(37), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(20));
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  ExpectCleared();
}

// A cause such as 40 is passed to the peer as given, unlike 37, which asks for another line.
TEST_F(IncomingCallTest, DeclineCarriesTheApplicationsCause) {
  ReachAlerting({H263Offer()});
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_TERMINATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  std::get<ovx_terminate_call_req_st>(m.payload).reason = 40;
  ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(40));
}

// The connect request may name offered streams the user does not want, as pairs of id and type.
// Both parts must match a stream of the call: {2, audio} takes stream 2 out, while {2, video}
// matches nothing and is ignored.
TEST_F(IncomingCallTest, RejectedStreamPairsMustNameTheStreamsType) {
  const struct {
    const char* legend;
    ovx_u8 type;
    bool deleted;
  } rows[] = {
      {"pair names the audio stream", OVX_STREAM_TYPE_AUDIO, true},
      {"pair names stream 2 as video", OVX_STREAM_TYPE_VIDEO, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    TearDown();
    SetUp();
    ReachAlerting({H263Offer(), Answer(2, OVX_STREAM_TYPE_AUDIO, "AMR", 97)});
    ASSERT_EQ(Alert(), OVX_SUCCESS);
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CONNECT_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
    auto& r = std::get<ovx_connect_req_st>(m.payload);
    // Bit 0x01 marks the list of pairs as present.
    r.bit_mask |= 0x01;
    r.stream_ids.streams.push_back({2, row.type});
    ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
    ASSERT_EQ(Call()->streams.size(), 2u);
    EXPECT_EQ(Call()->streams[0].media_modify & 0x0800, 0);
    // Bit 0x0800 of media_modify marks a stream for deletion. Stream 1 must never get it here,
    // since neither row names it.
    EXPECT_EQ(Call()->streams[1].media_modify & 0x0800, row.deleted ? 0x0800 : 0);
    // In both rows the answer goes through a media change first, so the 200 is still held back.
    EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
    EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_OK), 0u);
  }
}

TEST_F(IncomingCallTest, LineZeroApplicationSkipsTheLineChecks) {
  app_conf_.line0 = 1;
  ASSERT_EQ(IncomingInvite({H263Offer()}, "sip:nobody@example.org"), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  EXPECT_EQ(Call()->line_id, 0);
}

// A line holds at most the cap's calls: a new call beyond them finds it busy (486) and is freed.
// An application without line checks puts every call on line 0, which the cap bounds as well.
TEST_F(IncomingCallTest, NewCallsBeyondTheCallsPerLineCapFindTheLineBusy) {
  ovx_cc_data(&glb_)->max_calls_per_line = 2;
  app_conf_.line0 = 1;
  for (ovx_u16 i = 0; i < 2; ++i) {
    call_id_ = static_cast<ovx_u16>(kCallId + i);
    ASSERT_EQ(IncomingInvite({H263Offer()}, "sip:nobody@example.org"), OVX_SUCCESS);
    EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  }
  // Taken with both calls in place, so the check at the end shows that the third call gave its
  // context back and the first two kept theirs.
  const std::size_t free_contexts = FreeCallContexts();
  ssa_.clear();
  mm_.clear();
  call_id_ = kCallId + 2;
  ASSERT_EQ(IncomingInvite({H263Offer()}, "sip:nobody@example.org"), OVX_SUCCESS);
  EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_INVITE_REJECT});
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(5));
  EXPECT_TRUE(mm_.empty()) << "no media for it";
  EXPECT_TRUE(app_.empty());
  EXPECT_EQ(Call(), nullptr);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 2u);
  EXPECT_EQ(FreeCallContexts(), free_contexts);
}

// The profile allows audio only, so the offered video stream is dropped. With no stream left the
// result is cause 6, the same as for an offer with no usable type.
TEST_F(IncomingCallTest, ProfileWithoutTheOfferedTypeLeavesNoStream) {
  app_conf_.has_profile = true;
  app_conf_.profile.push_back(Audio(1));
  AddLineUser();
  ASSERT_EQ(IncomingInvite({H263Offer()}), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(6));
  ExpectCleared();
}

// The INVITE has had no final response yet, so a decline after the 180 is still a rejection and
// must not be a BYE.
TEST_F(IncomingCallTest, ApplicationDeclinesWhileAlerted) {
  ReachAlerting({H263Offer()});
  ASSERT_EQ(Alert(), OVX_SUCCESS);
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(15));
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_BYE), 0u);
  EXPECT_EQ(MmIds().back(), OVX_DELETE_MEDIA_SESSION_REQ);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  // The application ended the call itself, so it gets a response to its request instead of a
  // terminate indication.
  EXPECT_EQ(AppIds().back(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
  ExpectCleared();
}

TEST_F(IncomingCallTest, PeerCancelBeforeAndAfterTheApplicationKnowsTheCall) {
  // Before the media session exists the application never hears of the call.
  AddLineUser();
  ASSERT_EQ(IncomingInvite({H263Offer()}), OVX_SUCCESS);
  // The CANCEL arrives while the codec list request is still open, so the call stays until that
  // answer comes in. The INVITE gets its own closing message here, and a rejection on top would
  // answer it twice.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_CANCEL), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_REQUEST_TERMINATED), 1u);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_REJECT), 0u);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);  // the late answer ends the create procedure
  // Both endings are accepted: a delete request that needs its answer, or none at all. Either way
  // the call must then be gone.
  if (!mm_.empty() && MmIds().back() == OVX_DELETE_MEDIA_SESSION_REQ) {
    ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  }
  EXPECT_TRUE(app_.empty());
  ExpectCleared();

  TearDown();
  SetUp();
  ReachAlerting({H263Offer()});
  ASSERT_EQ(Alert(), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_CANCEL), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_REQUEST_TERMINATED), 1u);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  // Reason 4 tells the application of a CANCEL, as against 3 for a BYE.
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 4);
  ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
  ExpectCleared();
}

// The modify request is still open when the CANCEL comes. Unlike a CANCEL during alerting, the
// call is cleared without waiting for the media manager's or the application's answer.
TEST_F(IncomingCallTest, CancelWhileTheAnswersMediaStepRunsEndsEverySideAtOnce) {
  ReachAlerting({H263Offer()});
  ASSERT_EQ(Alert(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_CANCEL), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_REQUEST_TERMINATED), 1u);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_OK), 0u);
  EXPECT_EQ(Count(MmIds(), OVX_DELETE_MEDIA_SESSION_REQ), 1u);  // released at once, with the channels
  ASSERT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 4);
  ExpectCleared();
  // The media manager's late answers find no call.
  EXPECT_EQ(AnswerDms(), OVX_SUCCESS);
  ExpectCleared();
}

// With no offer from the peer we make one of our own, a single audio stream. The usual order turns
// round: the 200 carries our offer, and codec commit and modify follow only when the ACK brings
// the answer.
TEST_F(IncomingCallTest, InviteWithoutSdpOffersInThe200AndTakesTheAnswerFromTheAck) {
  ReachAlerting({});
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ,
                                           OVX_CREATE_MEDIA_SESSION_REQ}));
  EXPECT_EQ(Call()->streams.size(), 1u);
  EXPECT_EQ(Call()->streams[0].stream_type, OVX_STREAM_TYPE_AUDIO);
  ASSERT_EQ(Alert(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  // There is no peer SDP to apply yet, so the answer skips the media step and the 200 goes out at
  // once.
  EXPECT_EQ(State(), OVX_CC_11_AWT_SSA_CONNECT_ACK);
  // The byte is 0 because the SDP exchange is still open. It is 1 when a PRACK has already settled
  // it before the 200.
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_OK).bytes, std::vector<ovx_u8>{0});

  ovx_ssa_cc_event_st ack;
  ack.flags = OVX_SSA_EV_SDP;
  ack.sdp.push_back(Answer(1, OVX_STREAM_TYPE_AUDIO, "AMR", 97));
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK, std::move(ack)), OVX_SUCCESS);
  // The ACK alone does not connect this call: the peer's codecs and port must reach the media
  // manager first.
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_MODIFY_MEDIA_SESSION_REQ);
  EXPECT_EQ(std::get<ovx_modify_media_session_req_st>(LastMm().payload).streams[0].sdp.rtp.port, 50000);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  // The application hears that media is up before it gets the response to its connect request.
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_INCOMING_CALL_IND, OVX_MEDIA_CONNECTED_IND, OVX_CONNECT_RESP}));
}

// The 200 offered SDP and the ACK must answer it. Since the 200 has already gone out, the call can
// no longer be rejected and is ended with a BYE.
TEST_F(IncomingCallTest, AckWithoutTheAnswerReleasesWithCause13) {
  ReachAlerting({});
  ASSERT_EQ(Alert(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_BYE), 1u);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 13);
  ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
  // We sent the BYE this time, so the call is checked as cleared only after the peer has answered
  // it too.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE_ANSWER), OVX_SUCCESS);
  ExpectCleared();
}

// The second argument asks for a reliable 180. The user's answer during the PRACK wait is not
// lost: it is noted in pending and carried out when the PRACK arrives.
TEST_F(IncomingCallTest, ReliableRingingHoldsTheAnswerUntilThePrack) {
  ReachAlerting({H263Offer()});
  ASSERT_EQ(Alert(0, 1), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_RINGING).bytes, std::vector<ovx_u8>{1});
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  EXPECT_NE(Call()->pending & OVX_CC_PEND_USER_ANSWER, 0u);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_OK), 0u);

  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_PRACK), OVX_SUCCESS);
  // The first byte, 1, accepts the PRACK. Its response goes out before the held answer continues
  // with the media step and then the 200.
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_ALERT_PRACK_RESP).bytes, (std::vector<ovx_u8>{1, 0, 0, 0}));
  ASSERT_EQ(MmIds().back(), OVX_MODIFY_MEDIA_SESSION_REQ);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_11_AWT_SSA_CONNECT_ACK);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_OK), 1u);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
}

// A decline is held back like an answer, since the PRACK must be answered first. The last two
// records prove that order: the PRACK response, then the rejection.
TEST_F(IncomingCallTest, TerminateDuringThePrackWaitRunsWhenThePrackComes) {
  ReachAlerting({H263Offer()});
  ASSERT_EQ(Alert(0, 1), OVX_SUCCESS);
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_REJECT), 0u);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_PRACK), OVX_SUCCESS);
  const std::vector<ovx_u16> ids = SsaIds();
  ASSERT_GE(ids.size(), 2u);
  EXPECT_EQ(ids[ids.size() - 2], OVX_SSA_SEND_ALERT_PRACK_RESP);
  EXPECT_EQ(ids.back(), OVX_SSA_SEND_INVITE_REJECT);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(15));
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(AppIds().back(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
  ExpectCleared();
}

// Two reliable responses follow each other. The 183 with our SDP waits in state 09, its PRACK
// releases the 180, and that waits in state 10 for a PRACK of its own. Only then can the user's
// answer be awaited.
TEST_F(IncomingCallTest, EarlyMediaWithoutFastStartGoesThroughBothPracks) {
  ReachAlerting({});
  ASSERT_EQ(Alert(1, 1), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_09_AWT_MEDIA_PARAM_PRACK);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_PROGRESS_SDP).bytes, std::vector<ovx_u8>{1});
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_MEDIA_PARAM_PRACK), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_MEDIA_PARAM_PRACK_RESP), 1u);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_RINGING).bytes, std::vector<ovx_u8>{1});
  EXPECT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_PRACK), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
}

TEST_F(IncomingCallTest, PrackCarriesTheAnswerToOurReliableOffer) {
  ReachAlerting({});  // no SDP: our reliable 183 carries the offer
  ASSERT_EQ(Alert(1, 1), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_09_AWT_MEDIA_PARAM_PRACK);
  ovx_ssa_cc_event_st prack;
  prack.flags = OVX_SSA_EV_SDP;
  prack.sdp.push_back(Answer(1, OVX_STREAM_TYPE_AUDIO, "AMR", 97));
  // Emptied so that the last record below is sure to come from the PRACK's answer and not from the
  // call's setup.
  mm_.clear();
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_MEDIA_PARAM_PRACK, std::move(prack)), OVX_SUCCESS);
  // The media manager takes the answer before the PRACK is answered.
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  // Answering the PRACK now would accept SDP that the media manager might still refuse.
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_MEDIA_PARAM_PRACK_RESP), 0u);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_MODIFY_MEDIA_SESSION_REQ);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_MEDIA_PARAM_PRACK_RESP).bytes, (std::vector<ovx_u8>{1, 0, 0, 1}));
  // The 180 was held back too; it follows the PRACK response and is reliable again, hence the
  // second PRACK wait.
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_RINGING).bytes, std::vector<ovx_u8>{1});
  EXPECT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  EXPECT_EQ(Call()->media_committed, 1);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_PRACK), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_05_AWT_CONNECT);
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  // The test takes both courses: a modify step before the 200, or the 200 straight away because
  // the media was already applied.
  if (State() == OVX_CC_04_AWT_MMS_RESP) {
    ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  }
  EXPECT_EQ(State(), OVX_CC_11_AWT_SSA_CONNECT_ACK);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_OK).bytes, std::vector<ovx_u8>{1});  // the answer is done
}

TEST_F(IncomingCallTest, PrackThatWouldChangeCommittedStreamsIsRefused) {
  ReachAlerting({H263Offer()});
  ASSERT_EQ(Alert(1, 1), OVX_SUCCESS);
  // The offer in the INVITE is already committed, so early media needs no separate wait in state
  // 09 as it does without SDP.
  ASSERT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  ovx_ssa_cc_event_st prack;
  prack.flags = OVX_SSA_EV_SDP;
  // Same stream, but another codec than the committed H263-2000, which a PRACK may not bring
  // about.
  prack.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "MP4V-ES", 98));
  mm_.clear();
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_PRACK, std::move(prack)), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_ALERT_PRACK_RESP).bytes, (std::vector<ovx_u8>{0, 0, 1, 2}));
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_ALERT_PRACK_RESP), 1u);
  EXPECT_TRUE(mm_.empty());
  // Only the SDP is refused. The PRACK still confirms the 180, so the wait ends, and the media
  // manager has not been asked for anything.
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
}

TEST_F(IncomingCallTest, UpdateDuringThePrackWait) {
  // Committed media: the new port goes to the media manager, then the UPDATE is accepted.
  ReachAlerting({H263Offer()});
  ASSERT_EQ(Alert(0, 1), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  ovx_ssa_cc_event_st update;
  update.flags = OVX_SSA_EV_SDP;
  update.sdp.push_back(H263Offer());
  // Only the port differs from the committed offer (50020 against 50000), so a modify request is
  // enough and no new codec commit is needed.
  update.sdp[0].sdp.sdp.rtp.port = 50020;
  mm_.clear();
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_OFFER_CHANGE, std::move(update)), OVX_SUCCESS);
  ASSERT_EQ(MmIds(), std::vector<ovx_u16>{OVX_MODIFY_MEDIA_SESSION_REQ});
  EXPECT_EQ(std::get<ovx_modify_media_session_req_st>(LastMm().payload).streams[0].sdp.rtp.port, 50020);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_OFFER_CHANGE_RESP).bytes, (std::vector<ovx_u8>{1, 2, 0, 0}));
  // The UPDATE is a detour: after it the call is back in the state it came from and still waits
  // for the PRACK of its 180.
  EXPECT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  EXPECT_EQ(Call()->streams[0].applied_sdp->sdp.rtp.port, 50020);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_PRACK), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);

  // Nothing committed yet: nothing to change.
  TearDown();
  SetUp();
  ReachAlerting({});
  ASSERT_EQ(Alert(0, 1), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
  ovx_ssa_cc_event_st early;
  early.flags = OVX_SSA_EV_SDP;
  early.sdp.push_back(Answer(1, OVX_STREAM_TYPE_AUDIO, "AMR", 97));
  // This call has only our own unanswered offer, so the UPDATE is refused (first byte 0) and the
  // call goes on waiting unharmed.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_OFFER_CHANGE, std::move(early)), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_OFFER_CHANGE_RESP).bytes, (std::vector<ovx_u8>{0, 1, 0, 2}));
  EXPECT_EQ(State(), OVX_CC_10_AWT_ALERT_PRACK);
}

// Before the user has answered, a deletion or a hold is accepted without being carried out. Every
// row also changes the port to 50030, so that applying the SDP by mistake would show.
TEST_F(IncomingCallTest, UpdateBeforeTheAnswerThatOnlyDeletesOrHoldsIsAcceptedAsItStands) {
  const struct {
    const char* legend;
    ovx_u8 present;
    ovx_u8 mode;
  } rows[] = {
      {"stream deleted (port 0)", 0, 4},
      {"stream held (sendonly)", 1, 2},
      {"stream held (inactive)", 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    TearDown();
    SetUp();
    ReachAlerting({H263Offer()});
    mm_.clear();
    ovx_ssa_cc_event_st update;
    update.flags = OVX_SSA_EV_SDP;
    update.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96, row.mode));
    update.sdp[0].present = row.present;
    update.sdp[0].sdp.sdp.rtp.port = 50030;
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_OFFER_CHANGE, update), OVX_SUCCESS);
    EXPECT_TRUE(mm_.empty());
    EXPECT_EQ(LastSsa(OVX_SSA_SEND_OFFER_CHANGE_RESP).bytes, (std::vector<ovx_u8>{1, 2, 0, 0}));
    EXPECT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
    // The old port stays in the applied SDP and the stream stays active, even in the row that
    // deletes it.
    EXPECT_NE(Call()->streams[0].applied_sdp->sdp.rtp.port, 50030);
    EXPECT_NE(Call()->streams[0].stream_status & OVX_STREAM_ACTIVE, 0);
  }
}

TEST_F(IncomingCallTest, UpdateBeforeTheAnswer) {
  ReachAlerting({H263Offer()});  // fast start: the offer's codecs are committed
  ovx_ssa_cc_event_st update;
  update.flags = OVX_SSA_EV_SDP;
  update.sdp.push_back(H263Offer());
  update.sdp[0].sdp.sdp.rtp.port = 50030;
  // Unlike a hold or a deletion, a new port is applied before the answer as well: through state 04
  // to the media manager and then back to state 03.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_OFFER_CHANGE, update), OVX_SUCCESS);
  ASSERT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_OFFER_CHANGE_RESP).bytes, (std::vector<ovx_u8>{1, 2, 0, 0}));
  EXPECT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
  EXPECT_EQ(Call()->streams[0].applied_sdp->sdp.rtp.port, 50030);

  // Streams that match nothing of the call: 52 and the call is released.
  ovx_ssa_cc_event_st odd;
  odd.flags = OVX_SSA_EV_SDP;
  // Neither the id 5 nor the audio type fits the call's only stream, video stream 1.
  odd.sdp.push_back(Answer(5, OVX_STREAM_TYPE_AUDIO, "AMR", 97));
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_OFFER_CHANGE, odd), OVX_SUCCESS);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_OFFER_CHANGE_RESP).bytes, (std::vector<ovx_u8>{0, 1, 0, 52}));
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
}

TEST_F(IncomingCallTest, InviteWithReplacesTakesOverTheCallSilently) {
  ConnectIncoming();
  // Free contexts while one call exists. After the takeover the new call must be the only one, so
  // the count has to be the same again.
  const std::size_t contexts_of_one_call = FreeCallContexts();
  mm_.clear();
  app_.clear();
  ssa_.clear();
  // The new call gets id 9 and names the connected one as the call it replaces. Call() and State()
  // mean the new call from here on.
  call_id_ = 9;
  invite_extras_.replaced_call_id = kCallId;
  ASSERT_EQ(IncomingInvite({H263Offer()}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);

  // The 200 goes out at once; nothing goes to the replaced call's peer.
  EXPECT_EQ(State(), OVX_CC_11_AWT_SSA_CONNECT_ACK);
  EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_TRYING, OVX_SSA_SEND_INVITE_OK}));
  for (const RecordedSsa& r : ssa_) EXPECT_EQ(r.call_id, 9);
  // The application sees only the party change of the call it knows.
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_PARTY_REPLACED_IND});
  // The message goes out under the id the application knows, and its value 9 tells it which id the
  // call has from now on.
  EXPECT_EQ(app_[0].header.call_id, kCallId);
  const auto& ind = std::get<ovx_party_replaced_ind_st>(app_[0].payload);
  EXPECT_EQ(ind.value, 9);
  EXPECT_EQ(ind.bit_mask & 0x01, 0x01u);
  EXPECT_EQ(ind.address.address.text, "sip:bob@example.org");
  // The replaced call and its media session are gone.
  EXPECT_EQ(ovx_cc_find_call(&glb_, kCallId), nullptr);
  std::vector<ovx_u16> old_media;
  // The list also holds the new call's media requests, so the delete is counted for the old call
  // id only.
  for (const ovx_api_msg_st& m : mm_) {
    if (m.header.call_id == kCallId) old_media.push_back(m.header.api_id);
  }
  EXPECT_EQ(Count(old_media, OVX_DELETE_MEDIA_SESSION_REQ), 1u);

  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  EXPECT_EQ(AppIds().back(), OVX_CONNECT_RESP);
  EXPECT_EQ(app_.back().header.call_id, 9);
  EXPECT_EQ(FreeCallContexts(), contexts_of_one_call);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 1u);
}

// No call has id 12, so the reference is dropped (0xFFFF means none) and the application is asked
// as usual instead of the 200 going out at once.
TEST_F(IncomingCallTest, ReplacesOfAnUnknownCallIsAnOrdinaryIncomingCall) {
  invite_extras_.replaced_call_id = 12;
  ReachAlerting({H263Offer()});
  EXPECT_EQ(Call()->replaced_call_id, 0xFFFF);
  EXPECT_EQ(AppIds().back(), OVX_INCOMING_CALL_IND);
}

// With privacy asked for, both address and name become "anonymous", even though the INVITE brought
// "Bob" and a real address. The address type changes from 3 to 2 with it.
TEST_F(IncomingCallTest, CallerIdentityAsTheApplicationSeesIt) {
  const struct {
    const char* name;
    ovx_u8 privacy;
    ovx_u8 asserted;
    bool with_name;
    const char* address;
    ovx_u8 type;
    const char* shown_name;
    ovx_u32 bits;
  } cases[] = {
      {"plain", 0, 0, false, "sip:bob@example.org", 3, "", 0x00},
      {"with name, asserted", 0, 1, true, "sip:bob@example.org", 3, "Bob", 0x14},
      {"privacy", 1, 1, true, "anonymous", 2, "anonymous", 0x14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    invite_extras_.privacy = c.privacy;
    invite_extras_.remote_asserted = c.asserted;
    if (c.with_name) {
      ovx_string_st n;
      n.text = "Bob";
      invite_extras_.calling_name = n;
    }
    ReachAlerting({H263Offer()});
    ASSERT_EQ(AppIds().back(), OVX_INCOMING_CALL_IND);
    const auto& ind = std::get<ovx_incoming_call_ind_st>(app_.back().payload);
    EXPECT_EQ(ind.calling_party.address.text, c.address);
    EXPECT_EQ(ind.calling_party.address_type, c.type);
    EXPECT_EQ(ind.calling_name.text, c.shown_name);
    // Both bits of 0x14 come with the name: set when one is shown, even the anonymous one, and
    // clear when the INVITE had none.
    EXPECT_EQ(ind.bit_mask & 0x14, c.bits);
    // The asserted mark is passed on in every row, also where the identity itself is hidden.
    EXPECT_EQ(ind.flag_04, c.asserted);
  }
}

TEST_F(IncomingCallTest, ReferredByAndCalledPartyIdReachTheIndication) {
  ovx_address_st referrer;
  referrer.address.text = "sip:carol@example.org";
  referrer.address_type = 3;
  ovx_string_st name;
  name.text = "Carol";
  ovx_address_st called;
  called.address.text = "sip:alice-video@example.org";
  called.address_type = 3;
  invite_extras_.referred_by = referrer;
  invite_extras_.referred_by_name = name;
  invite_extras_.p_called_party = called;
  ReachAlerting({H263Offer()});
  ASSERT_EQ(AppIds().back(), OVX_INCOMING_CALL_IND);
  const auto& ind = std::get<ovx_incoming_call_ind_st>(app_.back().payload);
  // The three bits cover the three extra fields checked below. Mind where they land: the referrer
  // is found in called_party and called_name, the called identity of the INVITE in further_party.
  EXPECT_EQ(ind.bit_mask & 0xE0, 0xE0u);
  EXPECT_EQ(ind.further_party.address.text, "sip:alice-video@example.org");
  EXPECT_EQ(ind.called_party.address.text, "sip:carol@example.org");
  EXPECT_EQ(ind.called_name.text, "Carol");
  // The called identity is handed over, not kept.
  EXPECT_FALSE(Call()->p_called_party.has_value());

  // Without them the bits stay clear.
  TearDown();
  SetUp();
  ReachAlerting({H263Offer()});
  EXPECT_EQ(std::get<ovx_incoming_call_ind_st>(app_.back().payload).bit_mask & 0xE0, 0u);
}

// The header, tag and body lists of the application's alert, answer, INFO and INFO confirm go
// with the SIP message each leads to, and with no other.
TEST_F(IncomingCallTest, ApplicationListsGoWithTheirSipMessage) {
  // Each message gets a different header value, so a list sent with the wrong SIP message shows as
  // a wrong text.
  const auto header = [](const char* value) {
    ovx_header_list_st l;
    l.headers.resize(1);
    l.headers[0].name.text = "X-Share";
    l.headers[0].value.text = value;
    return l;
  };
  // An absent or empty list reads as an empty text, so a missing header fails the comparison
  // instead of reading past the list.
  const auto value = [](const RecordedSsa& r) {
    return r.lists.headers && !r.lists.headers->headers.empty() ? r.lists.headers->headers[0].value.text : std::string();
  };
  ReachAlerting({H263Offer()});
  ovx_api_msg_st alert = ovx_clib_make_api_msg(OVX_LOCAL_USER_ALERTED_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  auto& a = std::get<ovx_local_user_alerted_req_st>(alert.payload);
  // 0x04000000 announces headers and 0x10000000 bodies. The tag bit 0x08000000 is left out, and so
  // the 180 must carry no tags.
  a.bit_mask = 0x04000000 | 0x10000000;
  a.headers = header("alert");
  a.bodies.bodies.resize(1);
  a.bodies.bodies[0].value = "ring";
  ASSERT_EQ(SendApp(std::move(alert)), OVX_SUCCESS);
  EXPECT_EQ(value(LastSsa(OVX_SSA_SEND_RINGING)), "alert");
  ASSERT_TRUE(LastSsa(OVX_SSA_SEND_RINGING).lists.bodies.has_value());
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_RINGING).lists.bodies->bodies[0].value, "ring");
  EXPECT_FALSE(LastSsa(OVX_SSA_SEND_RINGING).lists.tags.has_value());

  ovx_api_msg_st answer = ovx_clib_make_api_msg(OVX_CONNECT_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  auto& c = std::get<ovx_connect_req_st>(answer.payload);
  c.bit_mask = 0x04000000 | 0x08000000;
  c.headers = header("answer");
  c.tags.tags.resize(1);
  ASSERT_EQ(SendApp(std::move(answer)), OVX_SUCCESS);
  // The 200 leaves only after this answer, so the lists of the connect request have to be kept
  // with the call during the media step.
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(value(LastSsa(OVX_SSA_SEND_INVITE_OK)), "answer");
  EXPECT_TRUE(LastSsa(OVX_SSA_SEND_INVITE_OK).lists.tags.has_value());
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);

  ovx_api_msg_st info = ovx_clib_make_api_msg(OVX_INFO_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  auto& i = std::get<ovx_info_req_st>(info.payload);
  i.bit_mask = 0x04000000 | 0x10000000;
  i.headers = header("info");
  i.bodies.bodies.resize(1);
  i.bodies.bodies[0].value = "picture_fast_update";
  ASSERT_EQ(SendApp(std::move(info)), OVX_SUCCESS);
  EXPECT_EQ(value(LastSsa(OVX_SSA_SEND_INFO)), "info");

  // The confirm answers a peer's INFO, so one has to arrive first.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INFO), OVX_SUCCESS);
  ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_INFO_CFM, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  auto& f = std::get<ovx_info_cfm_st>(cfm.payload);
  f.value = 1;
  // In the confirm the header list is announced by bit 0x04, not by 0x04000000 as in the requests
  // above.
  f.bit_mask = 0x04;
  f.headers = header("confirm");
  ASSERT_EQ(SendApp(std::move(cfm)), OVX_SUCCESS);
  EXPECT_EQ(value(LastSsa(OVX_SSA_SEND_INFO_RESP)), "confirm");

  // Nothing else carried any list: the 100 and the BYE answer carry none.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE), OVX_SUCCESS);
  for (const RecordedSsa& r : ssa_) {
    if (r.msg_id == OVX_SSA_SEND_TRYING || r.msg_id == OVX_SSA_SEND_BYE_OK) {
      EXPECT_FALSE(r.lists.headers || r.lists.tags || r.lists.bodies) << r.msg_id;
    }
  }
}

// The header and body lists of the peer's INVITE and INFO reach the application in the
// indications they lead to, and only there.
TEST_F(IncomingCallTest, PeerListsReachTheIndicationTheyLeadTo) {
  // Puts the same text into a header and a body, so one word tells which SIP message a list came
  // from.
  const auto lists = [](ovx_ssa_cc_event_st& ev, const char* value) {
    ev.headers.emplace();
    ev.headers->headers.resize(1);
    ev.headers->headers[0].name.text = "X-Share";
    ev.headers->headers[0].value.text = value;
    ev.bodies.emplace();
    ev.bodies->bodies.resize(1);
    ev.bodies->bodies[0].value = value;
  };
  lists(invite_extras_, "invite");
  ReachAlerting({H263Offer()});
  const auto& ind = std::get<ovx_incoming_call_ind_st>(app_.back().payload);
  EXPECT_EQ(ind.bit_mask & (OVX_MASK_HEADER_LIST | OVX_MASK_BODY_LIST), OVX_MASK_HEADER_LIST | OVX_MASK_BODY_LIST);
  ASSERT_EQ(ind.headers.headers.size(), 1u);
  EXPECT_EQ(ind.headers.headers[0].value.text, "invite");
  ASSERT_EQ(ind.bodies.bodies.size(), 1u);
  EXPECT_EQ(ind.bodies.bodies[0].value, "invite");
  // The list is handed over with the indication and not kept, or it could turn up again in a later
  // message of the call.
  EXPECT_FALSE(Call()->peer_headers.has_value());

  ASSERT_EQ(Alert(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);
  const auto& resp = std::get<ovx_connect_resp_st>(app_.back().payload);
  // The connect response follows an ACK without lists, so the header bit must be clear although
  // the INVITE had headers.
  EXPECT_EQ(resp.bit_mask & OVX_MASK_HEADER_LIST, 0u);

  ovx_ssa_cc_event_st info;
  lists(info, "info");
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INFO, info), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_INFO_IND);
  const auto& i = std::get<ovx_info_ind_st>(app_.back().payload);
  EXPECT_EQ(i.bit_mask & (OVX_MASK_HEADER_LIST | OVX_MASK_BODY_LIST), OVX_MASK_HEADER_LIST | OVX_MASK_BODY_LIST);
  ASSERT_EQ(i.bodies.bodies.size(), 1u);
  EXPECT_EQ(i.bodies.bodies[0].value, "info");
}

// Covers an INFO of the application and one of the peer. In each direction a single INFO can be
// open at a time in this test: a second request is refused, and a second confirm is dropped.
TEST_F(IncomingCallTest, InfoBothWays) {
  ConnectIncoming();
  auto info = [&](bool with_body) {
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_INFO_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
    if (with_body) {
      auto& r = std::get<ovx_info_req_st>(m.payload);
      r.bit_mask = 0x10000000;
      r.bodies.bodies.resize(1);
      r.bodies.bodies[0].value = "picture_fast_update";
    }
    return SendApp(std::move(m));
  };
  // An INFO without a body is refused locally with 210 and never reaches the peer.
  ASSERT_EQ(info(false), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_INFO_RESP);
  EXPECT_EQ(std::get<ovx_info_resp_st>(app_.back().payload).error_cause, 210);
  ASSERT_EQ(info(true), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_INFO);
  // The first INFO is still unanswered, so this one gets 286.
  ASSERT_EQ(info(true), OVX_SUCCESS);
  EXPECT_EQ(std::get<ovx_info_resp_st>(app_.back().payload).error_cause, 286);
  ovx_ssa_cc_event_st ok;
  ok.info_success = 1;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INFO_ANSWER, ok), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_INFO_RESP);
  EXPECT_EQ(std::get<ovx_info_resp_st>(app_.back().payload).result, 1);

  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INFO), OVX_SUCCESS);
  EXPECT_EQ(AppIds().back(), OVX_INFO_IND);
  ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_INFO_CFM, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  std::get<ovx_info_cfm_st>(cfm.payload).value = 1;
  ASSERT_EQ(SendApp(cfm), OVX_SUCCESS);
  // The confirm's value 1 becomes a 200 in the last byte of the response to the peer.
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INFO_RESP).bytes, (std::vector<ovx_u8>{0, 0, 0, 200}));
  // A second confirm has no INFO to answer.
  ASSERT_EQ(SendApp(cfm), OVX_SUCCESS);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INFO_RESP), 1u);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
}

// The call must be connected for an INFO. Here the application gets 210 at once, and nothing is
// sent to the peer.
TEST_F(IncomingCallTest, InfoBeforeTheAnswerIsRefused) {
  ReachAlerting({H263Offer()});
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_INFO_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  std::get<ovx_info_req_st>(m.payload).bodies.bodies.resize(1);
  ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
  ASSERT_EQ(AppIds().back(), OVX_INFO_RESP);
  EXPECT_EQ(std::get<ovx_info_resp_st>(app_.back().payload).error_cause, 210);
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INFO), 0u);
}

TEST_F(IncomingCallTest, AlertTimeGivenByTheApplication) {
  ReachAlerting({H263Offer()});
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_LOCAL_USER_ALERTED_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  auto& r = std::get<ovx_local_user_alerted_req_st>(m.payload);
  // Bit 0x02 makes the given alert time count in place of the default one.
  r.bit_mask = 0x02;
  r.value_02 = 5000;
  ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
  // Stops one step short: at 4999 the call still rings, and one more step makes 5000 and ends it.
  Advance(4999);
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
  Advance(1);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(15));
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  // The timer and not the application ended the call, so the application gets an indication, which
  // it has to answer.
  ASSERT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
  ExpectCleared();
}

// The application knows of the call but never confirms the alert, so no alert timer runs yet. The
// setup timer bounds this wait: after 180000 the peer is rejected with cause 15.
TEST_F(IncomingCallTest, SetupTimerWhileTheApplicationDoesNotAlert) {
  ReachAlerting({H263Offer()});
  Advance(180000);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_REJECT).bytes, Cause(15));
}

// Each round drives a new call to one state and clears it by force. No answer from any side
// follows, so everything must be given back within that one event.
TEST_F(IncomingCallTest, ForcefulClearInEveryIncomingStateLeavesNothing) {
  const ovx_u8 stop_at[] = {OVX_CC_01_AWT_CMS_RESP, OVX_CC_03_AWT_ALERT_RESP, OVX_CC_05_AWT_CONNECT,
                            OVX_CC_10_AWT_ALERT_PRACK, OVX_CC_11_AWT_SSA_CONNECT_ACK, OVX_CC_06_CONNECTED};
  for (ovx_u8 target : stop_at) {
    SCOPED_TRACE(static_cast<int>(target));
    TearDown();
    SetUp();
    AddLineUser();
    ASSERT_EQ(IncomingInvite({H263Offer()}), OVX_SUCCESS);
    if (target != OVX_CC_01_AWT_CMS_RESP) {
      ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
      ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
      ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
      ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
    }
    if (target == OVX_CC_05_AWT_CONNECT) {
      ASSERT_EQ(Alert(), OVX_SUCCESS);
    }
    if (target == OVX_CC_10_AWT_ALERT_PRACK) {
      ASSERT_EQ(Alert(0, 1), OVX_SUCCESS);
    }
    if (target == OVX_CC_11_AWT_SSA_CONNECT_ACK || target == OVX_CC_06_CONNECTED) {
      ASSERT_EQ(Alert(), OVX_SUCCESS);
      ASSERT_EQ(AnswerCall(), OVX_SUCCESS);
      ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
    }
    if (target == OVX_CC_06_CONNECTED) {
      ASSERT_EQ(SsaEvent(OVX_SSA_EV_ACK), OVX_SUCCESS);
    }
    ASSERT_EQ(State(), target);
    ASSERT_EQ(SsaEvent(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
    // In states 11 and 06 the 200 has already gone out, so a rejection would be a second final
    // response. In the other four the peer's INVITE is still open and must be closed.
    const bool final_response_owed = target != OVX_CC_11_AWT_SSA_CONNECT_ACK && target != OVX_CC_06_CONNECTED;
    EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_REJECT), final_response_owed ? 1u : 0u);
    // The adapter is told to clear its side in every state, whether or not a rejection was sent.
    EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_CALL_CLEAR), 1u);
    ExpectCleared();
  }
}

}  // namespace

namespace {

// Builds the AMR codec for both sides, the application's profile and the peer's offer. An empty
// mode list leaves the list's bit clear, which stands for a codec that names no mode set.
ovx_codec_attrib_st AmrCodec(std::vector<ovx_u8> modes, ovx_u8 chosen, ovx_u8 byte2, ovx_u8 byte3) {
  ovx_codec_attrib_st c;
  c.bit_mask = 0x03;
  c.codec_number = 97;
  c.name.text = "AMR";
  c.audio.bit_mask = 0x02;
  // Has to be read before the list is moved away two lines below, or a given mode set could look
  // absent.
  c.audio.mode.bit_mask = modes.empty() ? 0 : 0x01;
  c.audio.mode.value1 = chosen;
  c.audio.mode.modes = std::move(modes);
  c.audio.mode.value2 = byte2;
  c.audio.mode.value3 = byte3;
  return c;
}

// The last two fields are compared in accepted rows only; refused rows carry zeros there.
struct AmrCase {
  const char* name;
  std::vector<ovx_u8> peer_modes;
  ovx_u8 peer_byte2;
  bool accepted;
  ovx_u8 chosen;   // the peer codec's chosen mode in the codec list request
  ovx_u8 byte2;
};

class AmrModeSetTest : public CallFixture {};

// The application's codec lists the modes {7, 5} with 5 chosen. A peer with {2, 7} gets 7, the
// first configured mode it also lists; a peer without a list gets the chosen 5; {1, 2} shares
// nothing and is refused.
TEST_F(AmrModeSetTest, PeerModeSetAgainstTheApplicationsCodec) {
  const AmrCase cases[] = {
      {"common value: the first configured one the peer also lists", {2, 7}, 2, true, 7, 2},
      {"peer lists no mode set: the configured chosen mode", {}, 2, true, 5, 2},
      {"peer byte 0 becomes 2", {7}, 0, true, 7, 2},
      {"no common value", {1, 2}, 2, false, 0, 0},
      {"first parameter byte differs", {7}, 1, false, 0, 0},
  };
  for (const AmrCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    app_conf_.has_profile = true;
    ovx_stream_capab_st audio = Audio(1);
    // The third value, 2, is the parameter byte the peer's must agree with. A peer's 0 is taken as
    // 2 and passes, while 1 differs and costs the call its stream.
    audio.codecs.codecs = {AmrCodec({7, 5}, 5, 2, 0)};
    app_conf_.profile.push_back(audio);
    AddLineUser();
    ovx_ssa_sdp_node_st offer = Answer(1, OVX_STREAM_TYPE_AUDIO, "AMR", 97);
    offer.sdp.sdp.codecs.codecs = {AmrCodec(c.peer_modes, 0, c.peer_byte2, 0)};
    ASSERT_EQ(IncomingInvite({offer}), OVX_SUCCESS);
    if (!c.accepted) {
      // The only stream is taken out: no codec list goes out and the INVITE is rejected.
      EXPECT_TRUE(mm_.empty());
      EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_REJECT), 1u);
      EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
      continue;
    }
    ASSERT_EQ(MmIds(), std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ});
    const auto& gcl = std::get<ovx_get_codec_list_req_st>(LastMm().payload);
    ASSERT_EQ(gcl.streams.streams.size(), 1u);
    const ovx_audio_mode_param_st& mode = gcl.streams.streams[0].codecs.codecs[0].audio.mode;
    // The outcome is checked in the codec list request, the first message that carries the agreed
    // mode.
    EXPECT_EQ(mode.value1, c.chosen);
    EXPECT_EQ(mode.value2, c.byte2);
  }
}

// The application's privacy value (option bit 0x1000000) of its alert and of its answer is the
// privacy request the adapter reads from the call when it sends the 180, 183 and 200 ("Privacy:
// id" for 1; the fake adapter clears it as the adapter does, after a 180 or the 200). An answer
// held during the PRACK wait keeps its value for the 200 sent later.
TEST_F(IncomingCallTest, PrivacyValueOfTheAlertAndTheAnswerReachesTheAdapter) {
  // A value counts only with its mask bit: the first row sends 1 twice without the bit, and
  // neither response finds a request. With the bit, a 0 in the answer takes back the 1 that a 183
  // left standing.
  const struct {
    const char* name;
    ovx_u32 alert_mask;
    ovx_u8 alert_value;
    ovx_u8 early_media;
    ovx_u8 reliable;
    ovx_u32 answer_mask;
    ovx_u8 answer_value;
    ovx_u8 provisional;  // what the 180 or 183 finds
    ovx_u8 ok;           // what the 200 finds
  } cases[] = {
      {"none", 0, 1, 0, 0, 0, 1, 0, 0},
      {"alert asks, met by the 180", 0x01000000, 1, 0, 0, 0, 0, 1, 0},
      {"alert asks, the 183 leaves it for the 200", 0x01000000, 1, 1, 0, 0, 0, 1, 1},
      {"alert value 0", 0x01000000, 0, 0, 0, 0, 1, 0, 0},
      {"answer asks", 0, 0, 0, 0, 0x01000000, 1, 0, 1},
      {"answer withdraws the 183's", 0x01000000, 1, 1, 0, 0x01000000, 0, 1, 0},
      {"answer held behind the PRACK", 0, 0, 0, 1, 0x01000000, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ReachAlerting({H263Offer()});
    ovx_api_msg_st alert =
        ovx_clib_make_api_msg(OVX_LOCAL_USER_ALERTED_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call_id_, kAppId);
    auto& a = std::get<ovx_local_user_alerted_req_st>(alert.payload);
    a.bit_mask = c.alert_mask;
    a.value_01000000 = c.alert_value;
    a.value1 = c.early_media;
    a.value2 = c.reliable;
    ASSERT_EQ(SendApp(std::move(alert)), OVX_SUCCESS);
    // Early media makes the alert go out as a 183 with SDP, otherwise as a 180. Only the 180 uses
    // the value up, so after a 183 the same 1 is still there for the 200.
    const ovx_u16 provisional = c.early_media ? OVX_SSA_SEND_PROGRESS_SDP : OVX_SSA_SEND_RINGING;
    EXPECT_EQ(LastSsa(provisional).privacy_pending, c.provisional);
    ovx_api_msg_st answer = ovx_clib_make_api_msg(OVX_CONNECT_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call_id_, kAppId);
    auto& r = std::get<ovx_connect_req_st>(answer.payload);
    r.bit_mask = c.answer_mask;
    r.value_01000000 = c.answer_value;
    ASSERT_EQ(SendApp(std::move(answer)), OVX_SUCCESS);
    // The reliable 180 holds the answer back, so its privacy value must outlast the PRACK wait to
    // be found by the 200.
    if (c.reliable) {
      EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE_OK), 0u);
      ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_PRACK), OVX_SUCCESS);
    }
    // A row may pass through the media step before the 200; it is answered here so that all rows
    // meet in the same state.
    if (State() == OVX_CC_04_AWT_MMS_RESP) {
      ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
    }
    ASSERT_EQ(State(), OVX_CC_11_AWT_SSA_CONNECT_ACK);
    EXPECT_EQ(LastSsa(OVX_SSA_SEND_INVITE_OK).privacy_pending, c.ok);
  }
}

}  // namespace
