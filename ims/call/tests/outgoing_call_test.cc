// Outgoing video share end to end over the fakes: setup, connect, release, and the detours
// (authentication retry, redirection, forked and repeated provisional responses, TCP-only line).
#include <gtest/gtest.h>

#include "ims/api/codec.h"
#include "ims/call/tests/call_fixture.h"
#include "ims/runtime/cfg.h"

namespace {

// The create-media-session request as the media manager receives it: through the API codec.
ovx_create_media_session_req_st OverTheWire(const ovx_api_msg_st& msg) {
  // A check on the message object alone would also pass for fields that the codec drops or files
  // under another bit. The round trip shows what is left of the request once it has been encoded
  // and decoded.
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  std::unique_ptr<ovx_api_msg_st> back;
  if (ovx_clib_encode_api_msg(&msg, wire, length, error) != 1 ||
      ovx_clib_decode_api_msg(back, wire.data(), length, error) != 1) {
    // A fatal ASSERT_ macro works only in a function returning void, so the failure is recorded
    // with ADD_FAILURE and a default request is returned in its place.
    ADD_FAILURE() << "the request does not cross the codec: error " << error;
    return {};
  }
  // The payload is copied out because the decoded message dies with this function. std::get throws
  // if decoding produced another kind of request, which fails the test as well.
  return std::get<ovx_create_media_session_req_st>(back->payload);
}

// Gives these tests a suite name of their own; the helpers and recorders come from the fixture.
// The tests feed in one answer or event at a time and then read what the call sent: mm_ to the
// media manager, ssa_ to the SIP adapter, app_ to the application. The recorders keep growing
// until a test clears them or sets the fixture up again.
class OutgoingCallTest : public CallFixture {};

// The plain path through the states. Their numbers are not the order of travel: the call goes 01,
// 02, 03, 05 and then back to 04 while the media session is modified, before it reaches 06.
// Release goes through 07 and 08.
TEST_F(OutgoingCallTest, ShareUpToConnectedAndTerminated) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  // This reference reaches into the recorded message, so it is used up before the next answer
  // makes the call send another one.
  const auto& gcl = std::get<ovx_get_codec_list_req_st>(LastMm().payload);
  ASSERT_EQ(gcl.streams.streams.size(), 1u);
  EXPECT_EQ(gcl.streams.streams[0].codecs.codecs[0].name.text, "H263-2000");
  EXPECT_EQ(LastMm().header.call_id, kCallId);
  EXPECT_EQ(LastMm().header.destination_id, OVX_MODULE_MM);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  // The port handed over here has to come back in the local SDP of the create-media-session
  // request. That request is sent in response to this answer, once the channel's port is known.
  ASSERT_EQ(AnswerOpenChannel(41000), OVX_SUCCESS);
  const auto& cms = std::get<ovx_create_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(cms.streams.size(), 1u);
  EXPECT_EQ(cms.streams[0].local_sdp.rtp.port, 41000);
  EXPECT_EQ(cms.streams[0].mode, 3);
  // Only the local SDP is known yet: it travels under the codec's local bit, not as the remote.
  const ovx_create_media_session_req_st sent = OverTheWire(LastMm());
  ASSERT_EQ(sent.streams.size(), 1u);
  // Masking with 0x03 looks at both SDP bits at once: 0x01 has to be set and 0x02 clear. A mask of
  // 0x01 would still pass if the stream were also marked as having a remote SDP.
  EXPECT_EQ(sent.streams[0].bit_mask & 0x03, 0x01);
  EXPECT_EQ(sent.streams[0].local_sdp.rtp.port, 41000);
  // The INVITE waits for the media session. Until this answer the adapter has been sent nothing,
  // which the exact one-element list below confirms.
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_02_AWT_SSA_SETUP_RESP);
  EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_INVITE});
  // The call's stream holds 4 where the media session request held 3 for the same stream, and the
  // connect indication reports 4 again. The two fields use different values, so one must not be
  // copied into the other.
  EXPECT_EQ(Call()->streams[0].local_sdp->media_mode, 4);

  // A provisional response moves the state but tells the application nothing: after the alert that
  // follows, the application's list holds the alert indication alone.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_PROVISIONAL), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_03_AWT_ALERT_RESP);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND});
  // The alert timer runs while the call waits for the answer. Once connected, no timer may be left
  // in any slot, which the loop over timer_data checks further down.
  EXPECT_NE(Call()->timer_data[OVX_CC_ALERT_TIMER], nullptr);

  ovx_ssa_cc_event_st ok;
  ok.flags = OVX_SSA_EV_SDP;
  // The answer names the offered stream and codec. No port is given here; the 50000 expected in
  // the modify request is what the fixture's Answer() puts into the SDP.
  ok.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_INVITE_OK, ok), OVX_SUCCESS);
  // The ACK goes out at once and does not wait for the media. The application hears of the
  // connection later, after the codec commit and the session modification have both been answered,
  // in that order.
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_ACK);
  EXPECT_EQ(State(), OVX_CC_04_AWT_MMS_RESP);
  EXPECT_EQ(MmIds().back(), OVX_CODEC_COMMIT_REQ);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  EXPECT_EQ(MmIds().back(), OVX_MODIFY_MEDIA_SESSION_REQ);
  const auto& mms = std::get<ovx_modify_media_session_req_st>(LastMm().payload);
  ASSERT_EQ(mms.streams.size(), 1u);
  EXPECT_EQ(mms.streams[0].bit_mask & 0x02, 0x02);  // the peer's SDP
  EXPECT_EQ(mms.streams[0].sdp.rtp.port, 50000);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
  EXPECT_EQ(AppIds().back(), OVX_CONNECT_IND);
  const auto& connect = std::get<ovx_connect_ind_st>(app_.back().payload);
  ASSERT_EQ(connect.streams.streams.size(), 1u);
  EXPECT_EQ(connect.streams.streams[0].setting, 4);
  for (ovx_timer_data_st* t : Call()->timer_data) EXPECT_EQ(t, nullptr);
  // Comparing the whole list also catches an extra, missing or misplaced media request, which the
  // checks on the last message alone would let through.
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ,
                                           OVX_CREATE_MEDIA_SESSION_REQ, OVX_CODEC_COMMIT_REQ,
                                           OVX_MODIFY_MEDIA_SESSION_REQ}));

  // Local release waits for two parties. The BYE and the session's deletion are requested
  // together; the deletion's answer brings the application its response, and the answer to the BYE
  // then frees the call.
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
  EXPECT_EQ(MmIds().back(), OVX_DELETE_MEDIA_SESSION_REQ);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(AppIds().back(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
  EXPECT_EQ(State(), OVX_CC_08_AWT_CALL_TERMINATE_RESP);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE_ANSWER), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  // The fixture's baselines are compared with the free counts now, so a context or timer block
  // that was not handed back to its pool shows up even though the call itself is gone.
  EXPECT_EQ(FreeCallContexts(), free_contexts_);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

// Release from the far end. The BYE is answered at once, yet the application is told only after
// the media session is deleted, and the call then stays until the application has replied.
TEST_F(OutgoingCallTest, PeerByeWhileConnected) {
  ConnectCall({Video(1)});
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE_OK);
  EXPECT_EQ(MmIds().back(), OVX_DELETE_MEDIA_SESSION_REQ);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 3);
  // The application answers the indication: the last side is done.
  ovx_api_msg_st resp = ovx_clib_make_api_msg(OVX_LOCAL_USER_TERMINATE_CALL_RESP, OVX_MODULE_PA,
                                              OVX_MODULE_OVX, kCallId, kAppId);
  // The peer's BYE was already answered and the session is deleted, so this response is the last
  // thing the call was waiting for, and it has to free everything.
  ASSERT_EQ(SendApp(std::move(resp)), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(FreeCallContexts(), free_contexts_);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

TEST_F(OutgoingCallTest, AuthenticationChallengeSendsTheInviteAgain) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ovx_ssa_cc_event_st challenge;
  challenge.cause = 401;
  challenge.auth_answered = 1;
  // The rejected INVITE is acknowledged before the new one is sent. The media session is kept: the
  // state is 02 again, not 01, and no new answers from the media manager are needed.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_FAILURE, challenge), OVX_SUCCESS);
  EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_REJECT_ACK, OVX_SSA_SEND_INVITE}));
  EXPECT_EQ(State(), OVX_CC_02_AWT_SSA_SETUP_RESP);
  // A challenge that was answered must leave no cause behind; the release further down has to
  // report its own cause, 5.
  EXPECT_EQ(Call()->release_cause, 0);
  // A second failure is final.
  ovx_ssa_cc_event_st busy;
  busy.cause = 5;
  // The flag is set here as well, so auth_answered by itself does not earn another INVITE. This
  // failure takes the release path and its cause 5 becomes the reason in the indication.
  busy.auth_answered = 1;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_FAILURE, busy), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 5);
}

// The create-call request's header, tag and body lists go with the INVITE and with the INVITE
// sent again after a challenge; the ACK carries none.
TEST_F(OutgoingCallTest, CreateCallListsGoWithEveryInvite) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CREATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  auto& req = std::get<ovx_create_call_req_st>(m.payload);
  req.called_party.address.text = "sip:bob@example.org";
  req.called_party.address_type = 3;
  // Streams alone take 0x40, as in the transport parameter test below; the two high bits are added
  // for this request's header and body lists. The tag list is left out, which is why the INVITEs
  // must carry none.
  req.bit_mask = 0x40 | 0x04000000 | 0x10000000;
  req.streams.streams.push_back(Video(1));
  req.headers.headers.resize(1);
  req.headers.headers[0].name.text = "Subject";
  req.headers.headers[0].value.text = "share";
  req.bodies.bodies.resize(1);
  req.bodies.bodies[0].value = "note";
  ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ovx_ssa_cc_event_st challenge;
  challenge.cause = 401;
  challenge.auth_answered = 1;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_FAILURE, challenge), OVX_SUCCESS);
  ASSERT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_REJECT_ACK, OVX_SSA_SEND_INVITE}));
  // The asserted sequence puts the INVITEs at 0 and 2 and the ACK at 1. Because that check is
  // fatal, all three entries exist when they are indexed here.
  for (std::size_t i : {0u, 2u}) {
    const ovx_cc_app_lists_st& l = ssa_[i].lists;
    // Fatal on purpose of order: the next line dereferences the optional, which is undefined when
    // it is empty.
    ASSERT_TRUE(l.headers.has_value());
    EXPECT_EQ(l.headers->headers[0].value.text, "share");
    ASSERT_TRUE(l.bodies.has_value());
    EXPECT_EQ(l.bodies->bodies[0].value, "note");
    EXPECT_FALSE(l.tags.has_value());
  }
  EXPECT_FALSE(ssa_[1].lists.headers || ssa_[1].lists.tags || ssa_[1].lists.bodies);
}

// With no media committed, the redirection keeps the session already created. The 3xx is
// acknowledged, the INVITE goes to the new target, and the state stays at 02 without another codec
// list request.
TEST_F(OutgoingCallTest, RedirectBeforeAnyResponseSendsTheInviteToTheNewTarget) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ovx_ssa_cc_event_st moved;
  moved.diversion_usable = 1;
  moved.called_party.address.text = "carol@example.org";
  moved.called_party.address_type = 3;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_REDIRECT, moved), OVX_SUCCESS);
  EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_REDIRECT_ACK, OVX_SSA_SEND_INVITE}));
  EXPECT_EQ(State(), OVX_CC_02_AWT_SSA_SETUP_RESP);
  // The redirect target replaces the remote party in the call itself, not just in the message, so
  // a later resend or comparison sees carol and not bob.
  EXPECT_EQ(Call()->remote.address.text, "carol@example.org");
  // Unusable diversion data ends the call with cause 11.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_REDIRECT), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 11);
}

TEST_F(OutgoingCallTest, RedirectTargetMustBeNewForeignAndOfATransportTaken) {
  // The called party is sip:bob@example.org; line 0 serves alice@example.org; the configured
  // transport is UDP.
  const struct {
    const char* target;
    ovx_u8 cause;  // 0: the INVITE goes to the target
  } cases[] = {
      {"carol@example.org", 0},
      {"carol@example.org;transport=udp", 0},
      {"bob@example.org", 11},        // the remote party itself
      {"SIP:bob@example.org", 11},    // the same, with a scheme
      {"alice@example.org", 11},      // one of our users
      {"", 11},                       // no Contact
      {"carol@example.org;transport=tcp", 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Each row needs a fresh engine and empty recorders. Tearing down first and then setting up
    // keeps the calls paired with the SetUp that the framework ran before the test and the
    // TearDown it runs after.
    TearDown();
    SetUp();
    void* cfg = nullptr;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &cfg, &ecode), OVX_SUCCESS);
    // The module data comes back as an untyped pointer; the cast has to match the module id asked
    // for. Mode 0 is UDP, which makes the ";transport=udp" row pass and the ";transport=tcp" row
    // fail.
    static_cast<ovx_cfg_data_st*>(cfg)->self_transport_mode = 0;
    ovx_address_st alice;
    alice.address.text = "alice@example.org";
    alice.address_type = 3;
    // The user has to be added in every round, after SetUp, because the reset engine knows nothing
    // of the previous row. Without alice on the line, her row would look like any foreign target.
    ASSERT_EQ(ovx_dbm_add_user_to_line(&glb_, 0, &alice, &ecode), OVX_SUCCESS);
    ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
    ovx_ssa_cc_event_st moved;
    moved.diversion_usable = 1;
    moved.called_party.address.text = c.target;
    moved.called_party.address_type = 3;
    // The event succeeds for refused targets too. The refusal shows in the call's release and its
    // reason, not in the return value.
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_REDIRECT, moved), OVX_SUCCESS);
    if (c.cause == 0) {
      EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_REDIRECT_ACK, OVX_SSA_SEND_INVITE}));
      EXPECT_EQ(Call()->remote.address.text, c.target);
      continue;
    }
    // A refused target must not overwrite the remote party: the call is still the one to bob while
    // it is being released.
    EXPECT_EQ(Call()->remote.address.text, "sip:bob@example.org");
    EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
    ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
    ASSERT_FALSE(app_.empty());
    EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, c.cause);
  }
}

// The 3xx's Diversion entries (which the adapter writes into the call context) go with the
// INVITE to the new target: the INVITE's byte 0x02 and the call's diversion data (the entries,
// the counter and the target), for that INVITE only. Diverting addresses that leave no hop, name
// the target or one of our users make the redirection unusable (cause 11).
TEST_F(OutgoingCallTest, RedirectionsDiversionEntriesGoWithTheInviteToTheNewTarget) {
  using Entry = ovx_call_ctx_st::received_diversion_st;
  const struct {
    const char* name;
    // Each entry is address, kind and display name. Kind 3 goes with the SIP addresses here and 5
    // with the plain number.
    std::vector<Entry> entries;
    // The counter matters when there are entries: one entry with 0 is refused, two entries with 3
    // pass. With no entries a counter of 0 does no harm, as the first row shows.
    ovx_u8 counter;
    ovx_u8 cause;  // 0: the INVITE goes to the target
  } cases[] = {
      {"none", {}, 0, 0},
      {"two entries", {{"bob@example.org", 3, "\"Bob\""}, {"+4912345", 5, ""}}, 3, 0},
      {"no hop left", {{"bob@example.org", 3, ""}}, 0, 11},
      {"the target diverted", {{"carol@example.org:5070", 3, ""}}, 2, 11},
      {"one of our users diverted", {{"alice@example.org", 3, ""}}, 2, 11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ovx_address_st alice;
    alice.address.text = "alice@example.org";
    alice.address_type = 3;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_add_user_to_line(&glb_, 0, &alice, &ecode), OVX_SUCCESS);
    ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
    ASSERT_EQ(ssa_.size(), 1u);
    // The first INVITE sets the baseline: byte 0 and no diversion data. The INVITE after the
    // redirection is then told apart by 0x02.
    EXPECT_EQ(ssa_[0].bytes, std::vector<ovx_u8>{0});
    EXPECT_FALSE(ssa_[0].diversion.has_value());
    // The test plays the adapter's part here. The entries have to be in the context before the
    // redirect event, because the event's handling takes them out, in the refused rows too.
    Call()->ctx->rcvd_diversion = c.entries;
    Call()->ctx->rcvd_diversion_counter = c.counter;
    ovx_ssa_cc_event_st moved;
    moved.diversion_usable = 1;
    moved.called_party.address.text = "carol@example.org:5070;transport=udp";
    moved.called_party.address_type = 3;
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_REDIRECT, moved), OVX_SUCCESS);
    EXPECT_TRUE(Call()->ctx->rcvd_diversion.empty());
    if (c.cause != 0) {
      // The 3xx is acknowledged even when the redirection is unusable; what must be missing is the
      // second INVITE.
      EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_REDIRECT_ACK}));
      EXPECT_EQ(Call()->remote.address.text, "sip:bob@example.org");
      ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
      ASSERT_FALSE(app_.empty());
      EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, c.cause);
      continue;
    }
    ASSERT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_REDIRECT_ACK, OVX_SSA_SEND_INVITE}));
    const RecordedSsa& invite = ssa_.back();
    // This holds for the row without entries as well: the diversion data then consists of the new
    // target alone, and its presence is still announced.
    EXPECT_EQ(invite.bytes, std::vector<ovx_u8>{0x02});
    ASSERT_TRUE(invite.diversion.has_value());
    const ovx_cc_diversion_st& d = *invite.diversion;
    EXPECT_EQ(d.contact.address, "carol@example.org:5070;transport=udp");
    EXPECT_EQ(d.contact.kind, 3);
    ASSERT_EQ(d.entries.size(), c.entries.size());
    // For an empty list the counter's value is left open, so it is compared only when there are
    // entries it applies to.
    if (!c.entries.empty()) {
      EXPECT_EQ(d.counter, c.counter);
    }
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(d.entries[i].address, c.entries[i].address);
      EXPECT_EQ(d.entries[i].kind, c.entries[i].kind);
      // An empty name in the context becomes an absent name in the message. value_or("") compares
      // the text either way, and the next line makes sure that it is really absent: "\"Bob\"" is
      // present, "" is not.
      EXPECT_EQ(d.entries[i].display_name.value_or(""), c.entries[i].display_name);
      EXPECT_EQ(d.entries[i].display_name.has_value(), !c.entries[i].display_name.empty());
    }
    EXPECT_FALSE(Call()->ssa_diversion.has_value()) << "the data is for that INVITE only";
    // A failure response with the adapter's credentials resends the INVITE without the data.
    ovx_ssa_cc_event_st challenged;
    challenged.cause = 401;
    challenged.auth_answered = 1;
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_FAILURE, challenged), OVX_SUCCESS);
    ASSERT_EQ(SsaIds().back(), OVX_SSA_SEND_INVITE);
    // Back to the baseline of the first INVITE. The resend goes to carol too, but the redirection
    // has already been reported to her.
    EXPECT_EQ(ssa_.back().bytes, std::vector<ovx_u8>{0});
    EXPECT_FALSE(ssa_.back().diversion.has_value());
  }
}

// After committed early media the redirection deletes the session first; the diversion data
// waits for the INVITE that follows the new session.
TEST_F(OutgoingCallTest, RedirectionAfterEarlyMediaKeepsTheDiversionForTheNextInvite) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ovx_ssa_cc_event_st early;
  early.flags = OVX_SSA_EV_SDP;
  early.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
  // An alert with SDP starts the same commit and modify steps as a final answer, so two media
  // answers are needed before the early media is in place.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_SDP, early), OVX_SUCCESS);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  Call()->ctx->rcvd_diversion = {{"bob@example.org", 3, ""}};
  // One entry with a counter of 1 still has a hop left; with 0 the redirection would be refused
  // with cause 11.
  Call()->ctx->rcvd_diversion_counter = 1;
  ovx_ssa_cc_event_st moved;
  moved.diversion_usable = 1;
  moved.called_party.address.text = "carol@example.org";
  moved.called_party.address_type = 3;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_REDIRECT, moved), OVX_SUCCESS);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  // Between the deletion and the new INVITE the call holds the data itself. The context's copy is
  // used up by the redirect event, so losing it here would send the INVITE without the diversion.
  ASSERT_TRUE(Call()->ssa_diversion.has_value());
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ASSERT_EQ(SsaIds().back(), OVX_SSA_SEND_INVITE);
  EXPECT_EQ(ssa_.back().bytes, std::vector<ovx_u8>{0x02});
  ASSERT_TRUE(ssa_.back().diversion.has_value());
  ASSERT_EQ(ssa_.back().diversion->entries.size(), 1u);
  EXPECT_EQ(ssa_.back().diversion->entries[0].address, "bob@example.org");
  // The INVITE takes the data with it, so that a later resend does not repeat it.
  EXPECT_FALSE(Call()->ssa_diversion.has_value());
}

// Once early media is committed, the session cannot be kept for another peer. The redirection
// deletes it and goes through the whole media setup again, from the codec list to the new session,
// before the INVITE is sent.
TEST_F(OutgoingCallTest, RedirectAfterEarlyMediaStartsOverWithANewSession) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ovx_ssa_cc_event_st early;
  early.flags = OVX_SSA_EV_SDP;
  early.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT_SDP, early), OVX_SUCCESS);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND, OVX_MEDIA_CONNECTED_IND}));
  ovx_ssa_cc_event_st moved;
  moved.diversion_usable = 1;
  moved.called_party.address.text = "carol@example.org";
  moved.called_party.address_type = 3;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_REDIRECT, moved), OVX_SUCCESS);
  // State 07 does not mean that the call is ending. Here the deletion's answer leads back to 01,
  // whereas after a release it leads to the application's indication.
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(MmIds().back(), OVX_DELETE_MEDIA_SESSION_REQ);
  // Cleared so that the exact list below covers just what follows the deletion: first the old
  // resources are released, then the codecs are asked for again.
  mm_.clear();
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_REL_RES_REQ, OVX_GET_CODEC_LIST_REQ}));
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_INVITE);
  EXPECT_EQ(State(), OVX_CC_02_AWT_SSA_SETUP_RESP);
}

TEST_F(OutgoingCallTest, RepeatedAlertIsDroppedAndANewBranchIsIndicated) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
  // The repeat is accepted without error but not passed on; the application's list still has one
  // entry.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT), OVX_SUCCESS);
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND});
  ovx_ssa_cc_event_st forked;
  // An alert from another fork is news to the application even in the same state, so this one is
  // indicated again.
  forked.new_branch = 1;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT, forked), OVX_SUCCESS);
  EXPECT_EQ(AppIds(), (std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND, OVX_REMOTE_USER_ALERTED_IND}));
  // The mark serves the one indication just sent and has to be gone afterwards, so that a plain
  // repeat is not taken for yet another branch.
  EXPECT_EQ(Call()->call_status & OVX_CALL_NEW_BRANCH, 0u);
  EXPECT_EQ(State(), OVX_CC_05_AWT_CONNECT);
}

TEST_F(OutgoingCallTest, ReliableAlertAsksForAPrack) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  ovx_ssa_cc_event_st reliable;
  reliable.prack_asked = 1;
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_ALERT, reliable), OVX_SUCCESS);
  // The PRACK follows the alert because the event asks for one; the plain alerts in the test above
  // send nothing to the adapter.
  EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_ALERT_PRACK}));
}

TEST_F(OutgoingCallTest, TcpOnlyTransportOrNoOpenServerIsRefusedWithCause46) {
  // The engine's transport (or, with servers per line, the line's) and its server slots (UDP,
  // TCP, TLS; 10 not open).
  constexpr ovx_u16 kNo = 10;
  const struct {
    const char* legend;
    // 2 selects the line's own transport and servers; with 0 the engine's are used.
    ovx_u8 per_line;
    // 0 is UDP, 1 TCP, 2 both and 3 TLS. Mode 1 is refused even with its server open, while mode 2
    // passes with the TCP server alone. A TLS server does not help modes 0 and 2, and open UDP and
    // TCP servers do not help mode 3.
    ovx_u8 mode;
    ovx_u16 slots[3];
    bool refused;
  } cases[] = {
      {"UDP with its server open", 0, 0, {0, kNo, kNo}, false},
      {"UDP and TCP with both open", 0, 2, {0, 1, kNo}, false},
      {"UDP and TCP with only the TCP server open", 0, 2, {kNo, 1, kNo}, false},
      {"TLS with its server open", 0, 3, {kNo, kNo, 2}, false},
      {"TCP only, its server open", 0, 1, {kNo, 1, kNo}, true},
      {"TCP only, the UDP server open too", 0, 1, {0, 1, kNo}, true},
      {"UDP with no server open", 0, 0, {kNo, 1, 2}, true},
      {"UDP and TCP with no server open", 0, 2, {kNo, kNo, 2}, true},
      {"TLS with no server open", 0, 3, {0, 1, kNo}, true},
      {"the line's UDP with its server open", 2, 0, {0, kNo, kNo}, false},
      {"the line's TCP only", 2, 1, {0, 1, kNo}, true},
      {"the line's UDP without its server", 2, 0, {kNo, kNo, kNo}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.legend);
    TearDown();
    SetUp();
    void* data = nullptr;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &data, &ecode), OVX_SUCCESS);
    auto* cfg = static_cast<ovx_cfg_data_st*>(data);
    ovx_line_data_st* line = nullptr;
    ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
    cfg->per_line_transport = c.per_line;
    // The other side says the opposite, so the case shows which one is read.
    ovx_u8* mode = c.per_line == 2 ? &line->transport_mode : &cfg->self_transport_mode;
    // The mode and the slots have to be taken from the same side; the decoy pointers below take
    // the other one.
    ovx_u16* slots = c.per_line == 2 ? line->server_slots : cfg->per_mode_transport;
    ovx_u8* other_mode = c.per_line == 2 ? &cfg->self_transport_mode : &line->transport_mode;
    ovx_u16* other_slots = c.per_line == 2 ? cfg->per_mode_transport : line->server_slots;
    *mode = c.mode;
    std::copy(std::begin(c.slots), std::end(c.slots), slots);
    *other_mode = c.refused ? 0 : 1;
    // In a refused row the unused side says UDP with every slot open, which would be accepted. In
    // an accepted row it says TCP only with nothing open, which would be refused. Reading the
    // wrong side therefore flips the result.
    std::fill(other_slots, other_slots + 3, c.refused ? 0 : kNo);

    // Creation reports success even when the transport is refused; the application learns of it
    // through the indication with reason 46.
    ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
    if (!c.refused) {
      EXPECT_TRUE(AppIds().empty());
      EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
      EXPECT_EQ(mm_.size(), 1u);  // the codec list request
      continue;
    }
    EXPECT_TRUE(mm_.empty());
    EXPECT_TRUE(SsaIds().empty());
    ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND});
    EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 46);
    // The refusal comes before any media request or INVITE, so there is no answer to wait for and
    // the call is already gone when the entry returns.
    EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
    EXPECT_EQ(FreeCallContexts(), free_contexts_);
    EXPECT_EQ(FreeTimerBlocks(), free_timers_);
  }
}

TEST_F(OutgoingCallTest, TransportParameterTheConfigurationRefusesIsCause36) {
  // The configured transport is UDP: ";transport=tcp" is refused, ";transport=udp" goes; with
  // both transports configured ";transport=tcp" goes too.
  const struct {
    ovx_u8 mode;
    const char* address;
    bool refused;
  } cases[] = {
      {0, "sip:bob@example.org;transport=tcp", true},
      {0, "sip:bob@example.org;transport=udp", false},
      {0, "sip:bob@example.org;user=phone", false},
      {2, "sip:bob@example.org;transport=tcp", false},
      {2, "sip:bob@example.org;transport=udp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    TearDown();
    SetUp();
    void* cfg = nullptr;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &cfg, &ecode), OVX_SUCCESS);
    // The mode is the only configuration that differs between rows: 0 refuses ";transport=tcp", 2
    // takes both. A parameter such as ";user=phone" has no say in the matter.
    static_cast<ovx_cfg_data_st*>(cfg)->self_transport_mode = c.mode;
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CREATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
    auto& req = std::get<ovx_create_call_req_st>(m.payload);
    req.called_party.address.text = c.address;
    req.called_party.address_type = 3;
    req.bit_mask = 0x40;
    req.streams.streams.push_back(Video(1));
    if (!c.refused) {
      ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
      EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
      continue;
    }
    // An address refused is a failure of the entry: the routing manager clears the call.
    ASSERT_EQ(SendApp(std::move(m)), OVX_FAILURE);
    // After this failure the call still exists and holds its cause. Nothing has been reported or
    // freed yet, unlike the refusal with cause 46, which returns success and has already cleared
    // up.
    EXPECT_EQ(Call()->release_cause, 36);
    // The test stands in for the routing manager here and delivers the clear itself. It is this
    // step that sends the indication with the stored cause and frees the context.
    ASSERT_EQ(SsaEvent(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
    EXPECT_TRUE(mm_.empty());
    ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND});
    EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 36);
    EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
    EXPECT_EQ(FreeCallContexts(), free_contexts_);
  }
}

TEST_F(OutgoingCallTest, AnOutgoingCallKeepsItsLineBusy) {
  AddLineUser();
  ConnectCall({Video(1)});
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  EXPECT_EQ(line->calls.size(), 1u);
  // An INVITE to the same line while the share runs finds it busy (no call waiting here).
  call_id_ = 9;
  ASSERT_EQ(IncomingInvite({Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96)}), OVX_SUCCESS);
  EXPECT_EQ(ssa_.back().msg_id, OVX_SSA_SEND_INVITE_REJECT);
  EXPECT_EQ(ssa_.back().bytes, (std::vector<ovx_u8>{0, 20}));
  // The helpers act on the call named by call_id_. It has to be set back from 9 before the
  // release, or Terminate and the answers would go to the rejected call and not to the running
  // one.
  call_id_ = kCallId;
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE_ANSWER), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  // The line outlives its calls, so the pointer fetched earlier still serves. An entry left in the
  // list would keep the line busy for later INVITEs.
  EXPECT_TRUE(line->calls.empty());
}

TEST_F(OutgoingCallTest, ConnectIndicationCarriesTheAssertedIdentityAndTelephoneEvents) {
  // One round with a plain answer and one with both extras, so the absence of the value and the
  // address is checked as well as their presence.
  for (bool events : {false, true}) {
    SCOPED_TRACE(events);
    TearDown();
    SetUp();
    ASSERT_EQ(CreateCall({Audio(1)}), OVX_SUCCESS);
    ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
    ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
    ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
    ovx_ssa_cc_event_st ok;
    ok.flags = OVX_SSA_EV_SDP;
    ok.sdp.push_back(Answer(1, OVX_STREAM_TYPE_AUDIO, "AMR", 97));
    if (events) {
      ovx_codec_attrib_st te;
      te.codec_number = 101;
      te.name.text = "telephone-event";
      // The telephone-event codec is a second entry beside AMR in the same stream's answer; it
      // does not open a stream of its own.
      ok.sdp[0].sdp.sdp.codecs.codecs.push_back(te);
      ovx_address_st asserted;
      asserted.address.text = "sip:+15551234@example.org";
      asserted.address_type = 3;
      ok.asserted_identity = asserted;
    }
    ASSERT_EQ(SsaEvent(OVX_SSA_EV_INVITE_OK, std::move(ok)), OVX_SUCCESS);
    ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
    ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
    ASSERT_EQ(AppIds().back(), OVX_CONNECT_IND);
    const auto& ind = std::get<ovx_connect_ind_st>(app_.back().payload);
    // With the extras the indication has value 1, bit 0x01 and the address; without them the value
    // is 0 and the bit is clear, so the address must not be read.
    EXPECT_EQ(ind.value, events ? 1 : 0);
    EXPECT_EQ(ind.bit_mask & 0x01, events ? 0x01u : 0u);
    if (events) {
      EXPECT_EQ(ind.address.address.text, "sip:+15551234@example.org");
    }
    // The call must not hold on to the identity once the indication has carried it to the
    // application.
    EXPECT_FALSE(Call()->asserted_identity.has_value());
  }
}

TEST_F(OutgoingCallTest, SecondCreateWithALiveCallIdIsCause48) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  // The indication with 48 concerns this second request only. The first call stays in state 01
  // with its single codec list request, so the application must not take the indication as the end
  // of that call.
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND});
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 48);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
  EXPECT_EQ(mm_.size(), 1u);
}

// A repeated stream type fails the whole call before anything is asked of the media manager: the
// request itself succeeds, the indication carries 29, and no call is left.
TEST_F(OutgoingCallTest, TwoStreamsOfOneTypeFailTheSetup) {
  ASSERT_EQ(CreateCall({Video(1), Video(2)}), OVX_SUCCESS);
  EXPECT_TRUE(mm_.empty());
  ASSERT_FALSE(app_.empty());
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 29);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// Here one refused stream does not bring the call down. The fax stream keeps its place in the
// call's list, with status 0 and no local SDP, while the codec list request names just the video
// stream.
TEST_F(OutgoingCallTest, FaxStreamIsRefusedAtCreation) {
  ovx_stream_capab_st fax;
  fax.stream_id = 2;
  fax.stream_type = OVX_STREAM_TYPE_FAX;
  ASSERT_EQ(CreateCall({Video(1), fax}), OVX_SUCCESS);
  ASSERT_EQ(Call()->streams.size(), 2u);
  EXPECT_EQ(Call()->streams[1].stream_status, 0);
  EXPECT_FALSE(Call()->streams[1].local_sdp.has_value());
  const auto& gcl = std::get<ovx_get_codec_list_req_st>(LastMm().payload);
  EXPECT_EQ(gcl.streams.streams.size(), 1u);
}

TEST_F(OutgoingCallTest, WithoutStreamsTheCallGetsOneAudioStream) {
  ASSERT_EQ(CreateCall(), OVX_SUCCESS);
  ASSERT_EQ(Call()->streams.size(), 1u);
  EXPECT_EQ(Call()->streams[0].stream_id, 1);
  EXPECT_EQ(Call()->streams[0].stream_type, OVX_STREAM_TYPE_AUDIO);
}

TEST_F(OutgoingCallTest, SetupTimerExpiryReleasesWithCause6) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  // The block belongs to the call's timer slot and comes from the pool. Expiry empties the slot,
  // so the pointer is not used after the message has been processed.
  ovx_timer_data_st* t = Call()->timer_data[OVX_CC_SETUP_TIMER];
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->owner_module, OVX_INT_MODULE_CC);
  ovx_timer_msg_st tm;
  tm.hdr.api_id = OVX_TIMER_MSG;
  tm.timer_data = t;
  // The expiry is handed over through the engine's current message, which points at the header of
  // a local object. It is reset right after processing so that the engine does not keep a pointer
  // into this function's stack.
  glb_.current_api_msg = &tm.hdr;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  ASSERT_EQ(ovx_cm_process_mesg(&m), OVX_SUCCESS);
  glb_.current_api_msg = nullptr;
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(Call()->timer_data[OVX_CC_SETUP_TIMER], nullptr);
  // Release runs under its own timer, started as the setup timer's slot is emptied.
  EXPECT_NE(Call()->timer_data[OVX_CC_RELEASE_TIMER], nullptr);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 6);
  // The INVITE never got an answer: a CANCEL goes out with the first provisional response.
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_PROVISIONAL), OVX_SUCCESS);
  // SIP does not allow a CANCEL before a provisional response has arrived. The call therefore has
  // to outlive the application's indication, so that this late response still finds it.
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_CANCEL);
}

// A forced clear passes through two modules in turn: the media interface sends its closing
// requests first, while the call's data is still there, and the call manager then informs the
// adapter and the application and frees the call.
TEST_F(OutgoingCallTest, ForcefulClearFreesEverything) {
  ConnectCall({Video(1), Audio(2)});
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
  m.glb_pdb = &glb_;
  ovx_call_ctx_st* ctx = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_call_ctx(&glb_, kCallId, &ctx, &ecode), OVX_SUCCESS);
  // Both modules work on the engine's current call context, not on an id in the message, so it has
  // to be set before the first of them runs.
  glb_.current_call_ctx = ctx;
  mm_.clear();
  ASSERT_EQ(ovx_mmi_process_mesg(&m), OVX_SUCCESS);
  // The call has two streams, yet one request of each kind is expected: the requests cover the
  // call as a whole.
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_DELETE_MEDIA_SESSION_REQ, OVX_REL_RES_REQ,
                                           OVX_CLOSE_MEDIA_CHANNEL_REQ}));
  // The message went to the first module through a pointer it may write to, so the id is set again
  // for the second.
  m.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
  ASSERT_EQ(ovx_cm_process_mesg(&m), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_CALL_CLEAR);
  EXPECT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
  EXPECT_EQ(FreeCallContexts(), free_contexts_);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
  // The context has just gone back to the pool; the engine must not go on pointing at it.
  glb_.current_call_ctx = nullptr;
}

TEST_F(OutgoingCallTest, EventsWithoutACallAreAccepted) {
  ASSERT_EQ(SsaEvent(OVX_SSA_EV_BYE), OVX_SUCCESS);
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  // A terminate request for an unknown call is still answered, so the application is not left
  // waiting. The BYE before it brings the application nothing.
  EXPECT_EQ(AppIds(), std::vector<ovx_u16>{OVX_REMOTE_USER_TERMINATE_CALL_RESP});
}

TEST_F(OutgoingCallTest, ModifyBeforeAnswerIsRefusedWith154) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CALL_MODIFY_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
  ASSERT_EQ(SendApp(std::move(m)), OVX_SUCCESS);
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_CALL_MODIFY_RESP});
  // The refusal is a response with its own error cause and does not touch the setup: the call
  // stays in state 01.
  EXPECT_EQ(std::get<ovx_call_modify_resp_st>(app_.back().payload).error_cause, 154);
  EXPECT_EQ(State(), OVX_CC_01_AWT_CMS_RESP);
}

}  // namespace

namespace {

// Every SIP-adapter event in every state of a live call: a cell or the default handler, and a
// call that can still be cleared afterwards.
TEST_F(OutgoingCallTest, EverySsaEventInEveryState) {
  // Together with the 16 states below, these 24 ids make 384 rounds. They all run on one engine
  // without a new SetUp, so every round has to leave it as it found it.
  const ovx_u16 events[] = {2246, 2247, 2248, 2249, 2250, 2251, 2252, 2253, 2254, 2255, 2256, 2257,
                            2258, 2259, 2260, 2261, 2262, 2268, 2269, 2270, 2273, 2311, 2296, 2297};
  // States 16 to 18 hold only the default handler and no handler enters them.
  for (ovx_u8 state = 0; state <= OVX_CC_15_AWT_CALL_MODIFY_ALERT_RESP; ++state) {
    for (ovx_u16 id : events) {
      SCOPED_TRACE(testing::Message() << "state " << int(state) << " event " << id);
      ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
      ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
      // The state is forced onto a call that has just had its codec list answered. Its data
      // therefore need not fit the state, and the handlers have to cope with, say, a connected
      // call that has no media session.
      Call()->present_state = state;
      ovx_ssa_cc_event_st ev;
      // Every event carries an SDP, whether or not its kind would normally have one, so handlers
      // that look for it find it.
      ev.flags = OVX_SSA_EV_SDP;
      ev.sdp.push_back(Answer(1, OVX_STREAM_TYPE_VIDEO, "H263-2000", 96));
      (void)SsaEvent(id, ev);
      // Some events end the call by themselves; the forced clear is for those that leave it alive.
      // The event's own result is ignored, since what counts here is that the call can still be
      // cleared.
      if (Call() != nullptr) {
        ovx_call_ctx_st* ctx = nullptr;
        ovx_u16 ecode = 0;
        ASSERT_EQ(ovx_dbm_fetch_call_ctx(&glb_, kCallId, &ctx, &ecode), OVX_SUCCESS);
        glb_.current_call_ctx = ctx;
        ovx_internal_msg_st clear;
        clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
        clear.glb_pdb = &glb_;
        (void)ovx_mmi_process_mesg(&clear);
        clear.msg_id = OVX_INT_MSG_FORCED_CALL_CLEAR;
        // The id and the context are both set anew, because the media interface may have changed
        // either one. Only the second module's result is asserted, as that is the step that has to
        // free the call.
        glb_.current_call_ctx = ctx;
        ASSERT_EQ(ovx_cm_process_mesg(&clear), OVX_SUCCESS);
        glb_.current_call_ctx = nullptr;
      }
      // These checks are fatal because a leftover call would clash with the same call id in the
      // next round, and a lost block would make every later count wrong.
      ASSERT_EQ(ovx_cc_call_count(&glb_), 0u);
      ASSERT_EQ(FreeCallContexts(), free_contexts_);
      ASSERT_EQ(FreeTimerBlocks(), free_timers_);
      // No fixture reset happens between rounds, so the recorders are emptied by hand; otherwise
      // they would grow over all the rounds.
      mm_.clear();
      ssa_.clear();
      app_.clear();
    }
  }
}

}  // namespace
