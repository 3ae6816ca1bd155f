// Media-manager interface: its table and the request transcripts of the edge cases against the
// scripted media manager.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "ims/runtime/cfg.h"
#include "ims/runtime/modules.h"

#include "ims/call/tests/call_fixture.h"

namespace {

// Tests the media-manager interface from the outside: its handler table by name, whole calls run
// through the engine, and messages handed straight to ovx_mmi_process_mesg. In the call tests each
// answer helper feeds in one response, and mm_ then shows which request it set off, so the answers
// have to follow the order of the requests. An outgoing create asks for the codec list, opens the
// channels and then creates the session. The fixtures further down set or clear the current call
// context themselves, because they bypass the module that otherwise does it.
TEST(MmiTableTest, SevenByEleven) {
  const char* expected[OVX_MMI_NUM_STATES][OVX_MMI_NUM_EVENTS] = {};
  // Each cell starts as the default handler, and two columns are then set for all states: a
  // session deleted by the media manager and a forceful clear can arrive at any time.
  for (auto& row : expected) {
    for (auto& cell : row) cell = "default";
    row[OVX_MMI_EV_DMS_IND] = "MM deleted session";
    row[OVX_MMI_EV_FORCEFUL_CLEAR] = "forceful clear";
  }
  // The row index is the state number. State 0 is idle and the others each wait for one response:
  // 1 codec list, 2 create, 3 commit, 4 modify, 5 delete, 6 open channel.
  expected[0][OVX_MMI_EV_CREATE_REQ] = "start create procedure";
  expected[0][OVX_MMI_EV_MODIFY_REQ] = "start modify procedure";
  expected[0][OVX_MMI_EV_DELETE_REQ] = "delete in IDLE";
  expected[1][OVX_MMI_EV_DELETE_REQ] = "delete while waiting for codecs";
  expected[1][OVX_MMI_EV_GCL_RESP] = "process GCL response";
  expected[2][OVX_MMI_EV_DELETE_REQ] = "delete while waiting";
  expected[2][OVX_MMI_EV_CMS_RESP] = "process CMS response";
  expected[3][OVX_MMI_EV_DELETE_REQ] = "delete while waiting for commit";
  expected[3][OVX_MMI_EV_COMMIT_RESP] = "process commit response";
  expected[4][OVX_MMI_EV_DELETE_REQ] = "delete while waiting";
  expected[4][OVX_MMI_EV_MMS_RESP] = "process MMS response";
  expected[5][OVX_MMI_EV_DELETE_REQ] = "delete while deleting";
  expected[5][OVX_MMI_EV_DMS_RESP] = "process DMS response";
  expected[6][OVX_MMI_EV_DELETE_REQ] = "delete while waiting for codecs";
  expected[6][OVX_MMI_EV_OPEN_CHANNEL_RESP] = "process open channel response";
  for (ovx_u8 s = 0; s < OVX_MMI_NUM_STATES; ++s) {
    for (ovx_u8 e = 0; e < OVX_MMI_NUM_EVENTS; ++e) {
      // Wrapped in std::string to compare the text; two char pointers would be compared by
      // address.
      EXPECT_EQ(std::string(ovx_mmi_handler_name(s, e)), expected[s][e]) << int(s) << "/" << int(e);
    }
  }
  // The states end at 6, so 7 is the first one outside the table and must give an empty name.
  EXPECT_STREQ(ovx_mmi_handler_name(7, 0), "");
}

class MmiTest : public CallFixture {};

// An answer that leaves only telephone-event has no real media codec, so the create ends before a
// channel is opened.
TEST_F(MmiTest, TelephoneEventOnlyAnswerEndsTheCreate) {
  ASSERT_EQ(CreateCall({Audio(1, "telephone-event", 101)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  // Release resources, then the failed create released the call: delete with nothing left.
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_REL_RES_REQ}));
  EXPECT_EQ(Count(SsaIds(), OVX_SSA_SEND_INVITE), 0);
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND});
  EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 13);
  // The call waits here for the application, so it is counted as gone only after the answer below.
  EXPECT_EQ(State(), OVX_CC_08_AWT_CALL_TERMINATE_RESP);
  ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(FreeCallContexts(), free_contexts_);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}

// Port 0 for both streams clears the active flag on each. With no stream left the create fails and
// the application gets the indication.
TEST_F(MmiTest, AllPortsZeroRejectsEveryStream) {
  ASSERT_EQ(CreateCall({Video(1), Audio(2)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(0), OVX_SUCCESS);
  // No channel counts as open: the release covers the reserved codecs only.
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ, OVX_REL_RES_REQ}));
  EXPECT_EQ(Call()->streams[0].stream_status & OVX_STREAM_ACTIVE, 0);
  EXPECT_EQ(Call()->streams[1].stream_status & OVX_STREAM_ACTIVE, 0);
  ASSERT_EQ(AppIds(), std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND});
  ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// Two streams are asked for and the answer names 3 or 1. Either difference ends the create.
TEST_F(MmiTest, CodecListNamingOneStreamMoreOrLessIsCause2) {
  for (int extra : {+1, -1}) {
    // Both passes run on one engine, so the records are emptied for the front() check to find this
    // pass's first request.
    mm_.clear();
    app_.clear();
    ASSERT_EQ(CreateCall({Video(1), Audio(2)}), OVX_SUCCESS);
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_GET_CODEC_LIST_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
    auto& r = std::get<ovx_get_codec_list_resp_st>(m.payload);
    r.result = 1;
    // Gives 3 on the first pass and 1 on the second.
    const int n = 2 + extra;
    for (int i = 1; i <= n; ++i) {
      ovx_stream_capab_st s = Video(static_cast<ovx_u8>(i));
      r.streams.streams.push_back(s);
    }
    ASSERT_EQ(MmAnswer(std::move(m)), OVX_SUCCESS);
    // Cause 2 releases the call; no further request for the create goes out.
    EXPECT_EQ(MmIds().front(), OVX_GET_CODEC_LIST_REQ);
    EXPECT_EQ(Count(MmIds(), OVX_OPEN_CHANNEL_REQ), 0) << extra;
    ASSERT_FALSE(app_.empty());
    // The application sees 13, not the internal cause 2.
    EXPECT_EQ(std::get<ovx_terminate_call_ind_st>(app_.back().payload).reason, 13);
    // Frees the call id, which the next pass uses again.
    ASSERT_EQ(AnswerTerminateInd(), OVX_SUCCESS);
    EXPECT_EQ(ovx_cc_call_count(&glb_), 0u) << extra;
  }
}

// No call was created, so the response finds no owner. It still counts as handled and sets off
// nothing on either side.
TEST_F(MmiTest, ResponseForUnknownCallIsDropped) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_GET_CODEC_LIST_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  EXPECT_EQ(MmAnswer(std::move(m)), OVX_SUCCESS);
  EXPECT_TRUE(mm_.empty());
  EXPECT_TRUE(app_.empty());
}

// In state 6 a delete response has only the default handler, so it changes neither the state nor
// the requests, and the awaited channel answer can still be processed.
TEST_F(MmiTest, LateResponseInIdleIsIgnored) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  const std::size_t before = mm_.size();
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);  // not awaited in AWT_OPEN_CHANNEL_RESP
  EXPECT_EQ(mm_.size(), before);
  EXPECT_EQ(Call()->mmi.state, OVX_MMI_06_AWT_OPEN_CHANNEL_RESP);
}

// A session whose create is still unanswered cannot be deleted yet. The delete is remembered, sent
// when the create response comes in, and followed by the release of the resources.
TEST_F(MmiTest, CreateResponseWhileCcDeletesSendsTheDelete) {
  ASSERT_EQ(CreateCall({Video(1)}), OVX_SUCCESS);
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(AnswerOpenChannel(), OVX_SUCCESS);
  ASSERT_EQ(Terminate(), OVX_SUCCESS);  // delete with release flag 0: kept waiting
  EXPECT_EQ(State(), OVX_CC_07_AWT_DMS_RESP);
  EXPECT_EQ(MmIds().back(), OVX_CREATE_MEDIA_SESSION_REQ);
  ASSERT_EQ(AnswerCms(), OVX_SUCCESS);
  EXPECT_EQ(MmIds().back(), OVX_DELETE_MEDIA_SESSION_REQ);
  // Value 0 marks the ordinary delete, whose answer is awaited; the forced one further down
  // carries 1.
  EXPECT_EQ(std::get<ovx_delete_media_session_req_st>(LastMm().payload).value, 0);
  ASSERT_EQ(AnswerDms(), OVX_SUCCESS);
  EXPECT_EQ(MmIds().back(), OVX_REL_RES_REQ);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  // The application asked for this release itself, so it gets a response and owes no answer. That
  // is why the call is already gone.
  EXPECT_EQ(AppIds().back(), OVX_REMOTE_USER_TERMINATE_CALL_RESP);
}

// The indication clears the session on the media side, so the call goes straight to waiting for
// the application and skips the state that awaits a delete response.
TEST_F(MmiTest, DeleteAfterTheMediaManagerDroppedTheSession) {
  ConnectCall({Video(1)});
  // Emptied after the connect, so any request found later would have been caused by the
  // indication.
  mm_.clear();
  ovx_api_msg_st ind = ovx_clib_make_api_msg(OVX_DELETE_MEDIA_SESSION_IND, OVX_MODULE_MM, OVX_MODULE_OVX);
  ASSERT_EQ(MmAnswer(std::move(ind)), OVX_SUCCESS);
  // CC released the call without a delete request: the MMI had nothing left (error 276).
  EXPECT_TRUE(mm_.empty());
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
  EXPECT_EQ(State(), OVX_CC_08_AWT_CALL_TERMINATE_RESP);
  EXPECT_EQ(AppIds().back(), OVX_TERMINATE_CALL_IND);
}

TEST_F(MmiTest, ReleaseNowWhileTheSessionExists) {
  ConnectCall({Video(1)});
  ASSERT_EQ(Terminate(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_DELETE_MEDIA_SESSION_REQ);
  mm_.clear();
  // The release timer runs out: forced delete with the release flag.
  Call()->mmi.state = OVX_MMI_00_IDLE;
  // The terminate above has already sent a delete. Idle state plus this flag makes it look as if
  // the session still stood with no request pending, which is the case under test.
  Call()->mmi.flags |= OVX_MMI_SESSION_CREATED;
  ovx_timer_data_st* t = Call()->timer_data[OVX_CC_RELEASE_TIMER];
  // The timer block must exist, since the message below points at it.
  ASSERT_NE(t, nullptr);
  // The timeout is delivered by hand as a timer message instead of letting the clock run.
  ovx_timer_msg_st tm;
  tm.hdr.api_id = OVX_TIMER_MSG;
  tm.timer_data = t;
  // The message carries no payload of its own; the handler finds the timer message through this
  // pointer.
  glb_.current_api_msg = &tm.hdr;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  ASSERT_EQ(ovx_cm_process_mesg(&m), OVX_SUCCESS);
  // The message is a local of this test, so the engine must not keep the pointer.
  glb_.current_api_msg = nullptr;
  // All three requests go out in one step, with no answer in between, because a forced release
  // waits for nothing.
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_DELETE_MEDIA_SESSION_REQ, OVX_REL_RES_REQ,
                                           OVX_CLOSE_MEDIA_CHANNEL_REQ}));
  EXPECT_EQ(std::get<ovx_delete_media_session_req_st>(mm_[0].payload).value, 1);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
  EXPECT_EQ(FreeTimerBlocks(), free_timers_);
}


namespace {

// Starts a modify directly at the interface, without the call control procedure that would come
// before it.
class MmiModifyTest : public CallFixture {
 public:
  ovx_return_t Modify(std::vector<ovx_mmi_changed_stream_st> changed) {
    ovx_mmi_mms_req_st req;
    // Announces the changed list that is filled in next.
    req.list_bits = 0x02;
    req.changed = std::move(changed);
    ovx_call_ctx_st* ctx = nullptr;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_fetch_call_ctx(&glb_, kCallId, &ctx, &ecode), OVX_SUCCESS);
    // The interface takes its call from here, not from the message, so it has to be set before the
    // entry and cleared after it.
    glb_.current_call_ctx = ctx;
    ovx_internal_msg_st m;
    m.msg_id = OVX_MMI_MMS_REQ;
    m.glb_pdb = &glb_;
    // Points at a local object that ends with this function, so the pointer is good only during
    // the entry.
    m.payload = &req;
    const ovx_return_t r = ovx_mmi_process_mesg(&m);
    glb_.current_call_ctx = nullptr;
    return r;
  }
  ovx_return_t FailMms() {
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_MODIFY_MEDIA_SESSION_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
    // Only the cause is filled in and the result is left alone, which makes this a failure
    // response.
    std::get<ovx_modify_media_session_resp_st>(m.payload).error_cause = 502;
    return MmAnswer(std::move(m));
  }
};

// Stream 1 changes with 0x0008 and stream 2 with 0x0020, yet a single commit covers both, and the
// modify request is held back until it is answered.
TEST_F(MmiModifyTest, CommitComesFirstWhenAStreamTakesThePeersCodecs) {
  ConnectCall({Video(1), Audio(2)});
  mm_.clear();
  ASSERT_EQ(Modify({{0x0008, 1, OVX_STREAM_TYPE_VIDEO}, {0x0020, 2, OVX_STREAM_TYPE_AUDIO}}), OVX_SUCCESS);
  EXPECT_EQ(MmIds(), std::vector<ovx_u16>{OVX_CODEC_COMMIT_REQ});
  EXPECT_EQ(Call()->mmi.state, OVX_MMI_03_AWT_CODEC_COMMIT_RESP);
}

// Uses two different codec names to show where each round takes its codecs from: the peer's new
// MP4V-ES first, the committed H263-2000 after the failure.
TEST_F(MmiModifyTest, FailedModifyRevertsToTheCommittedCodecs) {
  ConnectCall({Video(1)});
  // Stands in for a new offer by the peer. Only the remote SDP is changed, so the committed copy
  // keeps the old name.
  Call()->streams[0].remote_sdp->sdp.codecs.codecs[0].name.text = "MP4V-ES";
  mm_.clear();
  ASSERT_EQ(Modify({{0x0008, 1, OVX_STREAM_TYPE_VIDEO}}), OVX_SUCCESS);
  ASSERT_EQ(MmIds(), std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ});
  EXPECT_EQ(std::get<ovx_get_codec_list_req_st>(LastMm().payload).streams.streams[0].codecs.codecs[0].name.text,
            "MP4V-ES");
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_CODEC_COMMIT_REQ);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_MODIFY_MEDIA_SESSION_REQ);
  // The failure is handled inside the interface, which starts the second round at once, so the
  // entry still returns success.
  ASSERT_EQ(FailMms(), OVX_SUCCESS);
  // The revert: codec list, commit and modify again, now from the last committed SDP.
  EXPECT_TRUE(Call()->mmi.flags & OVX_MMI_REVERT_TO_COMMITTED);
  ASSERT_EQ(MmIds().back(), OVX_GET_CODEC_LIST_REQ);
  EXPECT_EQ(std::get<ovx_get_codec_list_req_st>(LastMm().payload).streams.streams[0].codecs.codecs[0].name.text,
            "H263-2000");
  ASSERT_EQ(AnswerGcl(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_CODEC_COMMIT_REQ);
  ASSERT_EQ(AnswerCommit(), OVX_SUCCESS);
  ASSERT_EQ(MmIds().back(), OVX_MODIFY_MEDIA_SESSION_REQ);
  ASSERT_EQ(AnswerMms(), OVX_SUCCESS);
  // Counted from the clear above: three requests of the failed round and the same three of the
  // revert.
  EXPECT_EQ(MmIds(), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_CODEC_COMMIT_REQ,
                                           OVX_MODIFY_MEDIA_SESSION_REQ, OVX_GET_CODEC_LIST_REQ,
                                           OVX_CODEC_COMMIT_REQ, OVX_MODIFY_MEDIA_SESSION_REQ}));
  EXPECT_EQ(Call()->mmi.state, OVX_MMI_00_IDLE);
  // The stored modify request has to survive the failed round and is dropped only when the revert
  // is finished.
  EXPECT_FALSE(Call()->mmi.req.has_value());
  // A failed modify does not cost the call; it stays connected on the old codecs.
  EXPECT_EQ(State(), OVX_CC_06_CONNECTED);
}

}  // namespace

// The relays outside any call: capabilities between the SIP interface controller and the media
// manager, and the self address from the configuration.
std::vector<ovx_mmi_media_capab_resp_st> g_sic_answers;
// Stands in for the SIP interface controller. It copies the payload, because the pointer belongs
// to the sender, and lets other messages pass with success.
ovx_return_t record_sic(ovx_internal_msg_st* msg) {
  if (msg->msg_id == OVX_MMI_MEDIA_CAPAB_RESP) {
    g_sic_answers.push_back(*static_cast<ovx_mmi_media_capab_resp_st*>(msg->payload));
  }
  return OVX_SUCCESS;
}

class MmiRelayTest : public CallFixture {
 protected:
  // The base comes first, so that the hook is installed into an engine already set up. The answer
  // list is global and outlives each fixture, so it is emptied here.
  void SetUp() override {
    CallFixture::SetUp();
    g_sic_answers.clear();
    ovx_module_hooks_st sic;
    sic.entry = record_sic;
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_SIC, sic);
  }
  // These messages belong to no call, so both current pointers are cleared first and nothing left
  // by an earlier step can be taken for their context.
  ovx_return_t ToMmi(ovx_u16 id, void* payload) {
    ovx_internal_msg_st m;
    m.msg_id = id;
    m.glb_pdb = &glb_;
    m.payload = payload;
    glb_.current_api_msg = nullptr;
    glb_.current_call_ctx = nullptr;
    return ovx_mmi_process_mesg(&m);
  }
  ovx_cfg_data_st* Cfg() {
    void* data = nullptr;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &data, &ecode), OVX_SUCCESS);
    return static_cast<ovx_cfg_data_st*>(data);
  }
  // The text and the address type of the last self-address request.
  std::pair<std::string, ovx_u8> SelfIp() {
    EXPECT_EQ(LastMm().header.api_id, OVX_CFG_SET_SELF_IP_REQ);
    EXPECT_EQ(LastMm().header.call_id, 0xFFFF);
    EXPECT_EQ(LastMm().header.app_id, 0xFFFEu);
    const auto* raw = std::get_if<ovx_raw_payload_st>(&LastMm().payload);
    // The size is checked before any byte is read. A wrong payload is reported and gives an empty
    // pair, so the caller's comparison fails as well.
    if (raw == nullptr || raw->bytes.size() != 132) {
      ADD_FAILURE() << "no 132-byte payload";
      return {};
    }
    const std::size_t n = static_cast<std::size_t>(raw->bytes[0] << 8 | raw->bytes[1]);
    return {std::string(raw->bytes.begin() + 2, raw->bytes.begin() + 2 + static_cast<long>(n)), raw->bytes[130]};
  }
};

TEST_F(MmiRelayTest, CapabilitiesGoToTheMediaManagerAndTheAnswerToTheController) {
  ovx_mmi_media_capab_req_st req;
  req.call_id = 41;
  req.app_id = 5;
  ASSERT_EQ(ToMmi(OVX_MMI_MEDIA_CAPAB_REQ, &req), OVX_SUCCESS);
  ASSERT_EQ(MmIds(), std::vector<ovx_u16>{OVX_MEDIA_CAPABILITIES_REQ});
  // The call id passes through unchanged, but the controller's application id 5 is not forwarded
  // and arrives as 0.
  EXPECT_EQ(LastMm().header.call_id, 41);
  EXPECT_EQ(LastMm().header.app_id, 0u);
  EXPECT_EQ(std::get<ovx_media_capabilities_req_st>(LastMm().payload).bit_mask, 0);
  // The stream list is optional. Without it the mask was 0; with it bit 0x01 is set and the codecs
  // go along.
  req.streams = ovx_stream_capab_list_st{};
  req.streams->streams.push_back(Video(1));
  ASSERT_EQ(ToMmi(OVX_MMI_MEDIA_CAPAB_REQ, &req), OVX_SUCCESS);
  const auto& sent = std::get<ovx_media_capabilities_req_st>(LastMm().payload);
  EXPECT_EQ(sent.bit_mask, 0x01);
  ASSERT_EQ(sent.streams.streams.size(), 1u);
  EXPECT_EQ(sent.streams.streams[0].codecs.codecs.front().name.text, "H263-2000");

  // The responses are made without a call id, so the 41 the controller expects has to come from
  // here.
  call_id_ = 41;
  ovx_api_msg_st ok = ovx_clib_make_api_msg(OVX_MEDIA_CAPABILITIES_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  auto& a = std::get<ovx_media_capabilities_resp_st>(ok.payload);
  a.result = 1;
  for (ovx_u8 type : {ovx_u8{OVX_STREAM_TYPE_VIDEO}, ovx_u8{OVX_STREAM_TYPE_AUDIO}}) {
    ovx_accepted_stream_st s;
    s.stream_type = type;
    s.sdp.codecs.codecs.resize(1);
    s.sdp.codecs.codecs[0].name.text = type == OVX_STREAM_TYPE_VIDEO ? "MP4V-ES" : "AMR";
    a.streams.push_back(s);
  }
  ASSERT_EQ(MmAnswer(ok), OVX_SUCCESS);
  ASSERT_EQ(g_sic_answers.size(), 1u);
  // A reference into the vector, which the next answer may reallocate, so the later checks index
  // the vector again.
  const ovx_mmi_media_capab_resp_st& r = g_sic_answers[0];
  EXPECT_EQ(r.call_id, 41);
  EXPECT_EQ(r.result, 1);
  ASSERT_EQ(r.streams.size(), 2u);
  // The accepted streams carry no id of their own in this answer; the relay numbers them from 1 in
  // their order.
  EXPECT_EQ(r.streams[0].stream_id, 1);
  EXPECT_EQ(r.streams[0].stream_type, OVX_STREAM_TYPE_VIDEO);
  EXPECT_EQ(r.streams[0].sdp.sdp.codecs.codecs[0].name.text, "MP4V-ES");
  EXPECT_EQ(r.streams[1].stream_id, 2);
  EXPECT_EQ(r.streams[1].sdp.sdp.codecs.codecs[0].name.text, "AMR");

  // A refusal carries its cause; a success without streams reaches nobody.
  ovx_api_msg_st refused = ovx_clib_make_api_msg(OVX_MEDIA_CAPABILITIES_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  std::get<ovx_media_capabilities_resp_st>(refused.payload).error_cause = 502;
  ASSERT_EQ(MmAnswer(refused), OVX_SUCCESS);
  ASSERT_EQ(g_sic_answers.size(), 2u);
  EXPECT_EQ(g_sic_answers[1].result, 0);
  EXPECT_EQ(g_sic_answers[1].error_cause, 502);
  EXPECT_TRUE(g_sic_answers[1].streams.empty());
  ovx_api_msg_st empty = ovx_clib_make_api_msg(OVX_MEDIA_CAPABILITIES_RESP, OVX_MODULE_MM, OVX_MODULE_OVX);
  std::get<ovx_media_capabilities_resp_st>(empty.payload).result = 1;
  ASSERT_EQ(MmAnswer(empty), OVX_SUCCESS);
  // Still two, so the empty success was dropped without an answer to the controller.
  EXPECT_EQ(g_sic_answers.size(), 2u);
  EXPECT_EQ(ovx_cc_call_count(&glb_), 0u);
}

// The configured type decides where the text comes from: the four address bytes for IPv4, or a
// host name for type 3, which comes with the message or from the stored setting.
TEST_F(MmiRelayTest, SelfAddressInItsThreeForms) {
  Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  const ovx_u8 ip[4] = {10, 0, 0, 5};
  std::copy(std::begin(ip), std::end(ip), Cfg()->self_addr);
  ASSERT_EQ(ToMmi(OVX_MMI_SELF_IP_UPDATE, nullptr), OVX_SUCCESS);
  EXPECT_EQ(SelfIp(), std::make_pair(std::string("10.0.0.5"), ovx_u8{2}));

  Cfg()->self_addr_type = 3;
  ovx_string_st host;
  host.text = "phone.example.org";
  ASSERT_EQ(ToMmi(OVX_MMI_SELF_IP_UPDATE, &host), OVX_SUCCESS);
  EXPECT_EQ(SelfIp(), std::make_pair(std::string("phone.example.org"), ovx_u8{3}));
  // A text form without its text, and an unknown type, send the empty address.
  ASSERT_EQ(ToMmi(OVX_MMI_SELF_IP_UPDATE, nullptr), OVX_SUCCESS);
  EXPECT_EQ(SelfIp().first, "0.0.0.0");
  // ... unless the configuration module gave the text beforehand.
  ovx_string_st given;
  given.text = "ims.example.net";
  // Stored in the engine, so the same message without a payload now finds a text.
  ovx_cc_set_self_address_text(&glb_, given);
  ASSERT_EQ(ToMmi(OVX_MMI_SELF_IP_UPDATE, nullptr), OVX_SUCCESS);
  EXPECT_EQ(SelfIp(), std::make_pair(std::string("ims.example.net"), ovx_u8{3}));
  // An unknown type wins over both texts: one comes with the message and one is stored, yet the
  // empty address is sent.
  Cfg()->self_addr_type = 7;
  ASSERT_EQ(ToMmi(OVX_MMI_SELF_IP_UPDATE, &host), OVX_SUCCESS);
  EXPECT_EQ(SelfIp().first, "0.0.0.0");
}

}  // namespace
