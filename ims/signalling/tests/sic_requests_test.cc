// OPTIONS both ways, PUBLISH, MESSAGE both ways and REFER outside calls.
#include <gtest/gtest.h>

#include "ims/engine/mrm.h"
#include "ims/signalling/tests/sic_fixture.h"

namespace {

// Drives single requests through the module and checks what reaches the adapter and the
// application. A test sends an application request, reads the recorded adapter calls, feeds back a
// result that names the context by its srvc pointer, and then reads the last API message by its
// numeric id. For received requests the test allocates and adopts the context itself before
// reporting the message. Nearly every path must end with no context in use; a REFER tied to a call
// is the exception, as its context stays until the final NOTIFY. The last test enters through the
// routing manager instead of sending to the module directly.
constexpr ovx_u16 kRequestsCall = 0x0501;

// Fills in only the application and a valid destination. The event package and the Refer-To stay
// empty, so tests of PUBLISH and REFER have to add their own.
ovx_sic_req_st SicRequest(ovx_u16 call_id = kRequestsCall) {
  ovx_sic_req_st req;
  req.call_id = call_id;
  req.app_id = 5;
  req.destination.address.text = "bob@ims.example";
  req.destination.address_type = 3;
  return req;
}

// Adds the two inputs of a received OPTIONS, the request and the media capabilities, and a lookup
// of the answer sent back. Receive returns a pointer that must not be used if the request was
// refused at once, since the context is then already released.
class SicOptionsTest : public SicTest {
 public:
  // A received OPTIONS as the adapter reports it: a context of the pool, for application 5.
  ovx_sic_ctx_st* Receive(bool wants_sdp) {
    // Starts as the invalid id; the tests read the id in use from the adopted context.
    ovx_u16 call_id = OVX_INVALID_CALL_ID;
    ovx_srvc_ctx_st* srvc = nullptr;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_dbm_alloc_srvc_ctx(&glb_, &call_id, &srvc, &ecode), OVX_SUCCESS);
    ovx_sic_ctx_st* c = ovx_sic_adopt_ctx(&glb_, srvc);
    // Must be set before the message is sent, because the capability request goes out for this
    // application.
    c->app_id = 5;
    ovx_header_st h;
    h.name.text = "Accept";
    h.value.text = "application/sdp";
    c->headers.headers.push_back(h);
    ovx_sic_ctx_msg_st m;
    // This flag decides whether capabilities are asked for, not the Accept header, which is
    // present in both cases.
    m.value = wants_sdp ? 1 : 0;
    m.ctx = srvc;
    Send(OVX_MSG_OPTIONS_RECEIVED, &m);
    return c;
  }
  ovx_return_t MediaCaps(ovx_u16 call_id, ovx_u8 result) {
    ovx_sic_media_caps_resp_st r;
    r.call_id = call_id;
    r.result = result;
    // Two streams that can be told apart by their numbers: stream 1 has the value 1000 and stream
    // 2 has 2000.
    for (ovx_u8 id : {1, 2}) {
      ovx_sic_stream_rec_st s;
      s.stream_id = id;
      s.stream_type = id;
      s.address_text = "10.0.0.5";
      s.value = 1000u * id;
      s.bit_mask = OVX_SIC_STREAM_CODECS;
      ovx_codec_attrib_st codec;
      s.codecs.codecs.push_back(codec);
      r.streams.push_back(s);
    }
    return Send(OVX_MSG_MMI_MEDIA_CAPS_RESP, &r);
  }
  // Searches from the back, so the latest answer wins, and gives null if none was sent. The
  // pointer leads into ssa_, so it must not be used after that list is cleared.
  const SicSsaCall* LastAnswer() const {
    for (auto it = ssa_.rbegin(); it != ssa_.rend(); ++it) {
      if (it->msg_id == OVX_MSG_SSA_SEND_OPTIONS_RESP) return &*it;
    }
    return nullptr;
  }
};

TEST_F(SicOptionsTest, OutgoingOptionsAndItsResults) {
  struct Case {
    const char* name;
    ovx_u32 code;
    bool network;
    ovx_u8 result;
    ovx_u16 cause;
    bool deleted;
  };
  // Code 0 stands for no answer at all. The cause then depends on the network: 282 while it is up,
  // and 272 with the adapter's call object deleted while it is down.
  const Case cases[] = {
      {"no answer", 0, true, 0, 282, false},
      {"no answer, network down", 0, false, 0, 272, true},
      {"200", 200, true, 1, 0, false},
      {"404", 404, true, 0, 90, false},
  };
  ovx_u16 call = 0x0600;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ++call;
    // The id list is compared as a whole in each round, so calls of the round before must be gone.
    ssa_.clear();
    network_active_ = k.network;
    ovx_sic_req_st req = SicRequest(call);
    ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_MSG_SSA_SEND_OPTIONS}));
    ASSERT_EQ(Ctx(call)->state, OVX_SIC_OPT_03_AWT_OPTIONS_RESP);
    // Gives the context a remote stream in every case, so that the failures prove it is held back
    // and only the 200 passes it on.
    Ctx(call)->remote_streams.push_back(ovx_sic_stream_rec_st{});
    ovx_sic_result_st r;
    r.response_code = k.code;
    r.ctx = Ctx(call)->srvc;
    ASSERT_EQ(Send(k.code == 0 ? OVX_MSG_OPTIONS_TIMEOUT : OVX_MSG_OPTIONS_RESULT, &r), OVX_SUCCESS);
    const auto& resp = LastPayload<ovx_options_resp_st>(64);
    EXPECT_EQ(resp.value, k.result);
    EXPECT_EQ(resp.value_02, k.cause);
    // Bit 0x2 has to be set exactly when there is a cause, so the 200 must come without it.
    EXPECT_EQ((resp.bit_mask & 0x2) != 0, k.cause != 0);
    EXPECT_EQ(resp.streams.streams.size(), k.result == 1 ? 1u : 0u);
    // Without a deletion the last entry is still the OPTIONS request itself.
    EXPECT_EQ(SsaIds().back() == OVX_MSG_SSA_DELETE_CALL_OBJ, k.deleted);
    EXPECT_EQ(Ctx(call), nullptr);
  }
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicOptionsTest, OptionsRequestRefusals) {
  // Empty destination: cause 70 and the two log lines.
  ovx_sic_req_st req = SicRequest();
  req.destination = ovx_address_st{};
  Send(OVX_MSG_PA_OPTIONS_REQ, &req);
  EXPECT_EQ(LastPayload<ovx_options_resp_st>(64).value_02, 70);
  EXPECT_NE(Log().find("[SIC]: Dest Addr not present in OPTIONS request."), std::string::npos);
  EXPECT_NE(Log().find("[SIS]: Returning Failure."), std::string::npos);
  EXPECT_TRUE(ssa_.empty());
  // A second one while the first is in progress: 281, the first goes on.
  req = SicRequest();
  ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_REQ, &req), OVX_SUCCESS);
  Send(OVX_MSG_PA_OPTIONS_REQ, &req);
  EXPECT_EQ(LastPayload<ovx_options_resp_st>(64).value_02, 281);
  EXPECT_EQ(Ctx(kRequestsCall)->state, OVX_SIC_OPT_03_AWT_OPTIONS_RESP);
  EXPECT_EQ(SsaIds().size(), 1u);
  // The adapter's refusal passes its cause.
  ssa_refuse_[OVX_MSG_SSA_SEND_OPTIONS] = 117;
  // Uses another call id, because the first request still holds its own and would give 281 before
  // the adapter is reached.
  req = SicRequest(0x0502);
  Send(OVX_MSG_PA_OPTIONS_REQ, &req);
  EXPECT_EQ(LastPayload<ovx_options_resp_st>(64).value_02, 117);
  EXPECT_EQ(Ctx(0x0502), nullptr);
  // The one context left belongs to the first request, which is still waiting for its response.
  EXPECT_EQ(CtxInUse(), 1u);
}

TEST_F(SicOptionsTest, ReceivedOptionsAskingForSdpIsAnsweredWithTheStreamsNotDeleted) {
  ovx_sic_ctx_st* c = Receive(true);
  const ovx_u16 call = c->call_id;
  // The application hears nothing yet: the capabilities are asked for first, and indication 66
  // follows only after their answer.
  ASSERT_EQ(mmi_reqs_.size(), 1u);
  EXPECT_EQ(mmi_[0].msg_id, OVX_MSG_MMI_MEDIA_CAPS_REQ);
  EXPECT_EQ(mmi_reqs_[0].call_id, call);
  EXPECT_EQ(mmi_reqs_[0].app_id, 5u);
  ASSERT_EQ(mmi_reqs_[0].streams.size(), 1u);
  EXPECT_EQ(c->state, OVX_SIC_OPT_01_AWT_MEDIA_CAPS);
  ASSERT_EQ(MediaCaps(call, 1), OVX_SUCCESS);
  const auto& ind = LastPayload<ovx_inc_options_ind_st>(66);
  EXPECT_EQ(ind.bit_mask & 0x1, 0x1u);
  EXPECT_EQ(ind.streams.streams.size(), 2u);
  // This bit goes with the headers; the one header is the Accept line that Receive put into the
  // context.
  EXPECT_EQ(ind.bit_mask & 0x4000000, 0x4000000u);
  ASSERT_EQ(ind.headers.headers.size(), 1u);
  EXPECT_EQ(c->state, OVX_SIC_OPT_02_AWT_APP_CFM);
  ovx_sic_req_st cfm;
  cfm.call_id = call;
  cfm.result = 1;
  // The application turns down stream 1 of type 1, so of the two streams offered only stream 2,
  // with its value 2000, remains in the answer.
  cfm.deleted_streams.streams.push_back({1, 1});
  ASSERT_EQ(Send(OVX_MSG_PA_OPTIONS_CFM, &cfm), OVX_SUCCESS);
  const SicSsaCall* a = LastAnswer();
  ASSERT_NE(a, nullptr);
  // The mask is compared as a whole, so a refusal cause sent along with the streams would fail
  // here.
  EXPECT_EQ(a->answer.bit_mask, OVX_SIC_ANS_STREAMS);
  ASSERT_EQ(a->answer.streams.size(), 1u);
  EXPECT_EQ(a->answer.streams[0].stream_id, 2);
  EXPECT_EQ(a->answer.streams[0].value, 2000u);
  EXPECT_EQ(Ctx(call), nullptr);
  // A confirmation for a call id without a context is ignored.
  EXPECT_EQ(Send(OVX_MSG_PA_OPTIONS_CFM, &cfm), OVX_SUCCESS);
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicOptionsTest, ReceivedOptionsWithoutConfirmationIsRefusedWhenItsTimerRunsOut) {
  ovx_sic_ctx_st* c = Receive(false);
  EXPECT_EQ(c->state, OVX_SIC_OPT_02_AWT_APP_CFM);
  EXPECT_TRUE(mmi_.empty());
  EXPECT_EQ(LastPayload<ovx_inc_options_ind_st>(66).bit_mask & 0x1, 0u);
  // Stops one millisecond before the limit, so the next step of 1 shows that the timer fires
  // exactly at the limit and not earlier.
  Advance(OVX_SIC_DEFAULT_OPTIONS_TIME_MS - 1);
  EXPECT_EQ(LastAnswer(), nullptr);
  Advance(1);
  const SicSsaCall* a = LastAnswer();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->answer.bit_mask, OVX_SIC_ANS_CAUSE);
  EXPECT_EQ(a->answer.error_cause, 204u);  // the adapter answers 500
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicOptionsTest, RefusedWhenTheApplicationHasNoConfigurationOrItsTimerCannotStart) {
  // With no configuration for the application the request is answered inside Receive, which is why
  // the returned pointer is not kept.
  app_configured_ = false;
  Receive(true);
  ASSERT_NE(LastAnswer(), nullptr);
  EXPECT_EQ(LastAnswer()->answer.error_cause, 204u);
  EXPECT_EQ(CtxInUse(), 0u);
  // A media capability failure refuses too.
  app_configured_ = true;
  // Removes the first refusal, so that the answer found below can only come from the second
  // request.
  ssa_.clear();
  ovx_sic_ctx_st* c = Receive(true);
  MediaCaps(c->call_id, 0);
  ASSERT_NE(LastAnswer(), nullptr);
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicOptionsTest, CancelWhileTheCapabilitiesArePendingOnlyReleases) {
  ovx_sic_ctx_st* c = Receive(true);
  const ovx_u16 call = c->call_id;
  ovx_sic_ctx_msg_st cancel;
  cancel.ctx = c->srvc;
  ASSERT_EQ(Send(OVX_MSG_OPTIONS_CANCELLED, &cancel), OVX_SUCCESS);
  // The capability answer is still outstanding and will look for this context, so the cancel only
  // marks the end; the release comes with that answer.
  EXPECT_NE(Ctx(call), nullptr);
  // Taken before the capabilities arrive, so that an indication for a request already cancelled
  // would show as a larger count.
  const std::size_t apps = app_.size();
  ASSERT_EQ(MediaCaps(call, 1), OVX_SUCCESS);
  EXPECT_EQ(app_.size(), apps);  // no indication
  EXPECT_EQ(LastAnswer(), nullptr);  // the adapter has answered 487
  EXPECT_EQ(CtxInUse(), 0u);
  Advance(OVX_SIC_DEFAULT_OPTIONS_TIME_MS);  // the stopped timer gives nothing
  EXPECT_EQ(LastAnswer(), nullptr);
}

TEST_F(SicTest, PublishAnswers) {
  struct Case {
    const char* name;
    ovx_u32 code;
    const char* etag;
    ovx_u8 result;
    ovx_u32 cause;
  };
  // A 200 is a success only with an entity tag; without one it is reported as a failure with cause
  // 149. The 423 carries no cause, but passes on the duration of 1800 from the result in place of
  // the 3600 asked for.
  const Case cases[] = {
      {"200 with SIP-ETag", 200, "e1", 1, 0},
      {"200 without SIP-ETag", 200, "", 0, 149},
      {"423", 423, "", 0, 0},
      {"time-out", 0, "", 0, 91},
  };
  ovx_u16 call = 0x0700;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ovx_sic_req_st req = SicRequest(++call);
    req.event_package.text = "presence";
    req.duration = 3600;
    ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
    ASSERT_EQ(SsaIds().back(), OVX_MSG_SSA_SEND_PUBLISH);
    ovx_sic_ctx_st* c = Ctx(call);
    ASSERT_NE(c, nullptr);
    // The result message has no field set for the tag, so it is placed in the context, and
    // likewise the time-out cause below. Both must be there before the result is sent.
    c->entity_tag.text = k.etag;
    if (k.code == 0) c->error_cause = OVX_SIC_CAUSE_TIMEOUT;
    ovx_sic_result_st r;
    r.response_code = k.code;
    r.duration = k.code == 423 ? 1800 : 3600;
    r.ctx = c->srvc;
    ASSERT_EQ(Send(k.code == 0 ? OVX_MSG_PUBLISH_TIMEOUT : OVX_MSG_PUBLISH_RESULT, &r), OVX_SUCCESS);
    const auto& resp = LastPayload<ovx_publish_resp_st>(62);
    EXPECT_EQ(resp.result, k.result);
    EXPECT_EQ(resp.error_cause, k.cause);
    EXPECT_EQ(resp.entity_tag.text, k.etag);
    EXPECT_EQ(resp.duration, k.code == 423 ? 1800u : 3600u);
    EXPECT_EQ(Ctx(call), nullptr);
  }
  // Without an event package: 149 before anything is sent.
  const std::size_t sent = ssa_.size();
  ovx_sic_req_st req = SicRequest(0x0710);
  ASSERT_EQ(Send(OVX_MSG_PA_PUBLISH_REQ, &req), OVX_SUCCESS);
  EXPECT_EQ(LastPayload<ovx_publish_resp_st>(62).error_cause, 149u);
  EXPECT_EQ(ssa_.size(), sent);
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicTest, MessageBothWays) {
  ovx_sic_req_st req = SicRequest();
  ASSERT_EQ(Send(OVX_MSG_PA_MESSAGE_REQ, &req), OVX_SUCCESS);
  ovx_sic_result_st r;
  // A 202 counts as success like a 200, and the code itself is passed on to the application.
  r.response_code = 202;
  r.ctx = Ctx(kRequestsCall)->srvc;
  ASSERT_EQ(Send(OVX_MSG_MESSAGE_RESULT, &r), OVX_SUCCESS);
  const auto& resp = LastPayload<ovx_message_resp_st>(63);
  EXPECT_EQ(resp.result, 1);
  EXPECT_EQ(resp.response_code, 202u);
  EXPECT_EQ(resp.bit_mask & 0x1, 0x1u);
  // Received: 200 goes out before the indication reaches the application.
  order_.clear();
  ovx_u16 call_id = OVX_INVALID_CALL_ID;
  ovx_srvc_ctx_st* srvc = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_alloc_srvc_ctx(&glb_, &call_id, &srvc, &ecode), OVX_SUCCESS);
  ovx_sic_ctx_st* c = ovx_sic_adopt_ctx(&glb_, srvc);
  c->app_id = 5;
  // For a received message the context's destination is the other side, and it becomes the sender
  // in the indication.
  c->destination.address.text = "bob@ims.example";
  c->destination.address_type = 3;
  ovx_msg_body_st body;
  body.content_type.text = "text/plain";
  body.value = "hello";
  c->bodies.bodies.push_back(body);
  ovx_sic_ctx_msg_st m;
  m.ctx = srvc;
  ASSERT_EQ(Send(OVX_MSG_MESSAGE_RECEIVED, &m), OVX_SUCCESS);
  EXPECT_EQ(order_, (std::vector<std::string>{"ssa:2347", "app:65"}));
  const ovx_api_msg_st* ind = LastApp(65);
  ASSERT_NE(ind, nullptr);
  // The indication carries the invalid call id, not the one of the context, which is released
  // right afterwards.
  EXPECT_EQ(ind->header.call_id, 0xFFFF);
  const auto& p = std::get<ovx_message_ind_st>(ind->payload);
  EXPECT_EQ(p.sender.address.text, "bob@ims.example");
  EXPECT_EQ(p.bit_mask, 0x1u | 0x10000000u);
  ASSERT_EQ(p.bodies.bodies.size(), 1u);
  EXPECT_EQ(p.bodies.bodies[0].value, "hello");
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicTest, ReferRequestsAndResults) {
  // Empty Refer-To: 284.
  ovx_sic_req_st req = SicRequest();
  // Only the address type is set; the text stays empty, and that is enough for the refusal with
  // 284.
  req.refer_to.address_type = 3;
  // The send succeeds although the request is refused, because the refusal travels in the answer
  // to the application.
  ASSERT_EQ(Send(OVX_MSG_PA_REFER_REQ, &req), OVX_SUCCESS);
  const auto& refused = LastPayload<ovx_refer_resp_st>(67);
  EXPECT_EQ(refused.result, 0);
  EXPECT_EQ(refused.error_cause, 284u);
  EXPECT_EQ(refused.bit_mask & 0x2, 0x2u);
  EXPECT_TRUE(ssa_.empty());
  // Another REFER outstanding in the adapter: 491 at once, nothing kept.
  req.refer_to.address.text = "carol@ims.example";
  // The adapter's cause 277 is translated: the application gets it as response code 491.
  ssa_refuse_[OVX_MSG_SSA_SEND_REFER] = 277;
  ASSERT_EQ(Send(OVX_MSG_PA_REFER_REQ, &req), OVX_SUCCESS);
  EXPECT_EQ(LastPayload<ovx_refer_resp_st>(67).response_code, 491u);
  EXPECT_EQ(CtxInUse(), 0u);
  // The refusal stays in force until it is removed, so the next request would fail as well.
  ssa_refuse_.clear();
  // Accepted: the result goes out and the context with it.
  ASSERT_EQ(Send(OVX_MSG_PA_REFER_REQ, &req), OVX_SUCCESS);
  // The module sets this package itself; the request left it empty.
  EXPECT_EQ(Ctx(kRequestsCall)->event_package.text, "refer");
  ovx_sic_refer_result_st r;
  r.response_code = 202;
  r.ctx = Ctx(kRequestsCall)->srvc;
  ASSERT_EQ(Send(OVX_MSG_REFER_RESULT, &r), OVX_SUCCESS);
  EXPECT_EQ(LastPayload<ovx_refer_resp_st>(67).result, 1);
  // No call stands behind this request, so the context does not wait for any NOTIFY.
  EXPECT_EQ(CtxInUse(), 0u);
}

TEST_F(SicTest, ReferOfACallIsKeptUntilItsFinalNotify) {
  ovx_u16 call_id = 0x0801;
  ovx_call_ctx_st* call = nullptr;
  ovx_u16 ecode = 0;
  // The call context must exist before the REFER is sent. The request uses the same call id, and
  // that is how the two are linked.
  ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &call_id, &call, &ecode), OVX_SUCCESS);
  ovx_sic_req_st req = SicRequest(call_id);
  req.refer_to.address.text = "carol@ims.example";
  req.refer_to.address_type = 3;
  ASSERT_EQ(Send(OVX_MSG_PA_REFER_REQ, &req), OVX_SUCCESS);
  ASSERT_NE(Ctx(call_id), nullptr);
  EXPECT_NE(Ctx(call_id)->flags & OVX_SIC_FLAG_CALL_CTX, 0);
  EXPECT_EQ(Ctx(call_id)->call_ctx, call);
  ovx_sic_refer_result_st r;
  r.response_code = 202;
  r.ctx = Ctx(call_id)->srvc;
  ASSERT_EQ(Send(OVX_MSG_REFER_RESULT, &r), OVX_SUCCESS);
  ASSERT_NE(Ctx(call_id), nullptr);  // kept for the call
  // An active state is only an interim report and must not release the context.
  ASSERT_EQ(Notify(call_id, 1, 0), OVX_SUCCESS);
  EXPECT_NE(Ctx(call_id), nullptr);
  // The class given would ask a subscription to start again, but for the REFER of a call the end
  // of the active state is final and the context goes.
  ASSERT_EQ(Notify(call_id, 0, OVX_SIC_CLASS_RESUBSCRIBE), OVX_SUCCESS);
  EXPECT_EQ(Ctx(call_id), nullptr);
  EXPECT_EQ(CtxInUse(), 0u);
  // The call context belongs to the test and is still allocated here; the count of zero above does
  // not include it.
  ovx_dbm_dealloc_call_ctx(&glb_, call_id, &ecode);
}

TEST_F(SicTest, RequestsWithoutServerOrIdentityAreAnsweredAndLeaveNoContext) {
  struct Case {
    ovx_u16 msg_id;
    ovx_u16 api_id;
  };
  // Pairs each request with the id of the API message that must answer it.
  const Case cases[] = {{OVX_MSG_PA_MESSAGE_REQ, 63}, {OVX_MSG_PA_REFER_REQ, 67}, {OVX_MSG_PA_PUBLISH_REQ, 62}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.msg_id);
    ovx_sic_req_st req = SicRequest();
    req.event_package.text = "presence";
    req.refer_to.address.text = "carol@ims.example";
    req.refer_to.address_type = 3;
    server_open_ = false;
    ASSERT_EQ(Send(k.msg_id, &req), OVX_SUCCESS);
    ASSERT_NE(LastApp(k.api_id), nullptr);
    EXPECT_EQ(LastApp(k.api_id)->header.app_id, 5u);
    server_open_ = true;
    // A well-formed address that is not one of the user's own, so the identity check, switched on
    // just below, is what refuses it.
    ovx_address_st stranger;
    stranger.address.text = "mallory@elsewhere.example";
    stranger.address_type = 3;
    req.preferred_identity = stranger;
    Data()->identity_check = 1;
    // Removes the answer of the first attempt, so that the count of one belongs to the second.
    app_.clear();
    ASSERT_EQ(Send(k.msg_id, &req), OVX_SUCCESS);
    ASSERT_EQ(app_.size(), 1u);
    // Switched off again, so that the next round meets only the closed server in its first
    // attempt.
    Data()->identity_check = 0;
    EXPECT_EQ(CtxInUse(), 0u);
  }
  // Covers all six attempts: neither refusal may let a request reach the adapter.
  EXPECT_TRUE(ssa_.empty());
}

}  // namespace

namespace {

// The routing manager's conversion of an application's API 44 reaches this module.
TEST_F(SicTest, ApplicationSubscribeThroughTheRoutingManager) {
  ovx_api_msg_st api;
  api.header.api_id = 44;
  api.header.call_id = 0x0901;
  api.header.app_id = 5;
  ovx_subscribe_req_st req;
  // The mask names the fields that are filled in; here text holds the event package and value the
  // duration in seconds.
  req.bit_mask = OVX_SIC_DESTINATION_PRESENT | OVX_SIC_EVENT_PACKAGE_PRESENT;
  req.text.text = "presence";
  req.value = 1800;
  req.destination.address.text = "bob@ims.example";
  req.destination.address_type = 3;
  // The payload takes a copy, so the request has to be complete before this line.
  api.payload = req;
  // Both this pointer and the message payload refer to the header inside api, which must therefore
  // live until the call returns.
  glb_.current_api_msg = &api.header;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  m.payload = &api.header;
  EXPECT_EQ(ovx_mrm_send_to_sic(&m), OVX_SUCCESS);
  // The API message is local to the test while glb_ outlives it, so the pointer must not stay
  // behind.
  glb_.current_api_msg = nullptr;
  ASSERT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_MSG_SSA_SEND_SUBSCRIBE}));
  // The context is found under the call id of the API header, which shows that the conversion
  // carried it over.
  ovx_sic_ctx_st* c = Ctx(0x0901);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->event_package.text, "presence");
  EXPECT_EQ(c->duration, 1800u);
  EXPECT_EQ(c->app_id, 5u);
  EXPECT_EQ(c->destination.address.text, "bob@ims.example");
}

}  // namespace
