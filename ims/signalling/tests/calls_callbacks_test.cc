// Response callbacks of a call, driven with decoded responses in the call object's client
// transaction: the event each prepares for call control and what it marks in the call.
#include <cstring>
#include <string>

#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/src/calls.h"
#include "ims/signalling/tests/harness.h"
#include "ims/signalling/tests/sip_text.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"

namespace {

// Builds a whole INVITE response text. `extra` goes in straight after CSeq, so each header in it
// must end in its own CRLF. Content-Type is written only when there is a body, while
// Content-Length is computed and written even for an empty one. The CSeq method is fixed to
// INVITE; a test that needs another method replaces it in the finished text.
std::string Response(int code, const std::string& reason, const std::string& extra = "",
                     const std::string& body = "") {
  std::string t = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
  t += "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK-1\r\n";
  t += "From: <sip:alice@10.0.0.2>;tag=a1\r\nTo: <sip:bob@10.0.0.9>;tag=b1\r\nCall-ID: c1@10.0.0.2\r\n";
  t += "CSeq: 1 INVITE\r\n" + extra;
  if (!body.empty()) t += "Content-Type: application/sdp\r\n";
  t += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return t;
}

// The mapping's return value is dropped, so a code for which it writes nothing reads as cause 0.
ovx_u16 mappedOf(ovx_u16 code) {
  ovx_u16 cause = 0;
  ovx_ssa_map_resp_code_to_cause(code, &cause);
  return cause;
}

// One receive-only video stream with a numeric address. The text ends in CRLF, so a test can
// append a further m-line to get a second stream.
const char* kAnswer =
    "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
    "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=recvonly\r\n";

// Wires up by hand what a callback needs: the call object leads to ctx_ through appData->data,
// ctx_ leads to call_, and pdb_ and msg_ take the prepared event. A test puts a message into a
// transaction, calls the callback directly and then reads pdb_.cc_event, msg_, ctx_ and call_.
class CallCallbacks : public SignallingHarness {
 public:
  void SetUp() override {
    SignallingHarness::SetUp();
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, &msg_, &pdb_), OVX_SUCCESS);
    pdb_.msg = &msg_;
    msg_.glb_pdb = &glb_;
    ovx_ssa_init_ctx(&pdb_, &ctx_);
    ctx_.call_ctx = &call_;
    // Marks the streams the call has connected. An SDP that brings audio besides the video is
    // refused under this mask, which AcknowledgementsAndTheBye relies on.
    ctx_.stream_mask = 0x02;
    glb_.current_call_ctx = &call_;
    call_.line_id = 0;
    co_ = sip::make<sip::Uak_st_callObject>();
    co_->callInfo = sip::make<sip::Uak_st_callInfo>();
    co_->callInfo->callState = 3;
    co_->appData = sip::make<sip::Uak_st_appData>();
    co_->appData->data = &ctx_;
    co_->uacTransaction = sip::make<sip::Uak_st_transaction>();
    Ssa()->line_auth.resize(1);
  }
  // ctx_ is a fixture member and not the call object's to keep, so the link is cut before the
  // reference is dropped. Nothing that runs on the release can then reach the context, and the
  // harness shuts down last.
  void TearDown() override {
    co_->appData->data = nullptr;
    co_.reset();
    SignallingHarness::TearDown();
  }
  // Makes `text` the last message of the client transaction, as if it had just arrived. A failed
  // ASSERT in here leaves only this helper, not the test that called it.
  void Receive(const std::string& text) {
    co_->uacTransaction->lastMessage = Decode(text);
    ASSERT_TRUE(co_->uacTransaction->lastMessage);
    // The challenges as the toolkit's receive path keeps them with the transaction.
    co_->uacTransaction->processedHeaders.clear();
    for (std::uint32_t type : {sip::SipHdrTypeWwwAuthenticate, sip::SipHdrTypeProxyAuthenticate}) {
      const auto& slot = co_->uacTransaction->lastMessage->slots[type];
      // A response without this kind of challenge gets no list at all, not an empty one.
      if (slot.empty()) continue;
      auto list = sip::make<sip::Uak_st_headerList>();
      list->type = type;
      for (std::size_t i = 0; i < slot.size(); ++i) list->headers.push_back(sip::SipHeader{type, slot[i]});
      co_->uacTransaction->processedHeaders.push_back(list);
    }
    // Clears the last event so that Delivered() speaks for this response alone. The flags in ctx_
    // and call_ stay as they are, so a test can feed several responses to one call and see what
    // the earlier ones left behind.
    pdb_.flags = 0;
    msg_.msg_id = 0;
  }
  // The event the callback prepared, delivered to the call-control double (0: none).
  ovx_u16 Delivered() {
    if (!(pdb_.flags & OVX_SSA_PDB_DELIVER)) return 0;
    // Messages from earlier deliveries are dropped first, so the count of one below covers this
    // event only. The count looks at call control's module, so events bound for another module
    // cannot be checked through this helper.
    modules_.clear();
    EXPECT_EQ(ovx_ssa_deliver_event(&pdb_), OVX_SUCCESS);
    EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM).size(), 1u);
    return msg_.msg_id;
  }
  // User and password are filled in whatever `flags` says; the flag bits tell the adapter which of
  // them count. A line without a password is therefore made by leaving out OVX_LINE_AUTH_PASSWORD,
  // not by clearing the text.
  void Credentials(ovx_u8 flags, const std::string& realm = "") {
    auto& l = Ssa()->line_auth[0];
    l.flags = flags;
    l.user = "alice";
    l.password = "secret";
    l.realm = realm;
  }

  ovx_internal_msg_st msg_;
  ovx_ssa_pdb_st pdb_;
  ovx_ssa_ctx_st ctx_;
  ovx_call_ctx_st call_;
  sip::Ref<sip::Uak_st_callObject> co_;
  sip::Uak_st_error err_;
};

const std::string kChallenge = "WWW-Authenticate: Digest realm=\"ims.example.com\", nonce=\"n1\", qop=\"auth\"\r\n";

// Both 401s run against the same call_. The first finds no retry mark, sets it and reports
// auth_answered 1; the second finds the mark, clears it and reports 0, so call control can tell a
// first challenge from a refused retry.
TEST_F(CallCallbacks, ChallengeOnALineWithCredentialsMarksTheRetry) {
  Credentials(OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD);
  Receive(Response(401, "Unauthorized", kChallenge));
  ASSERT_EQ(sip::uak_cbk_uaCallFailed(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_REMOTE_REJECT);
  ovx_u16 mapped = 0;
  ovx_ssa_map_resp_code_to_cause(401, &mapped);
  EXPECT_EQ(pdb_.cc_event.cause, mapped);
  EXPECT_EQ(pdb_.cc_event.auth_answered, 1);
  EXPECT_TRUE(call_.flags & OVX_CALL_CTX_AUTH_RETRY);
  ASSERT_EQ(ctx_.challenges.size(), 1u);
  EXPECT_TRUE(ctx_.flags & OVX_SSA_CTX_FINAL_RECEIVED);
  // A second 401 after the retry clears the mark.
  Receive(Response(401, "Unauthorized", kChallenge));
  ASSERT_EQ(sip::uak_cbk_uaCallFailed(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_REMOTE_REJECT);
  EXPECT_FALSE(call_.flags & OVX_CALL_CTX_AUTH_RETRY);
  EXPECT_EQ(pdb_.cc_event.auth_answered, 0);
}

// The line is bound to home.example.com through OVX_LINE_AUTH_REALM while the challenge names
// ims.example.com. The mismatch is recorded in the call's cause only; the event still carries the
// cause mapped from 407.
TEST_F(CallCallbacks, ChallengeFromAnotherRealmGivesCause159AndNoRetry) {
  Credentials(OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD | OVX_LINE_AUTH_REALM, "home.example.com");
  Receive(Response(407, "Proxy Authentication Required",
                   "Proxy-Authenticate: Digest realm=\"ims.example.com\", nonce=\"n1\"\r\n"));
  ASSERT_EQ(sip::uak_cbk_uaCallFailed(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_REMOTE_REJECT);
  EXPECT_EQ(call_.cause, OVX_CAUSE_REALM_MISMATCH);
  ovx_u16 mapped = 0;
  ovx_ssa_map_resp_code_to_cause(407, &mapped);
  EXPECT_EQ(pdb_.cc_event.cause, mapped);
  EXPECT_FALSE(call_.flags & OVX_CALL_CTX_AUTH_RETRY);
}

// The user flag alone is not enough to answer a challenge. Unlike the realm mismatch, the missing
// credentials replace the cause in the event as well as in the call.
TEST_F(CallCallbacks, ChallengeWithoutCredentialsGivesCause31) {
  Credentials(OVX_LINE_AUTH_USER);
  Receive(Response(401, "Unauthorized", kChallenge));
  ASSERT_EQ(sip::uak_cbk_uaCallFailed(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_REMOTE_REJECT);
  EXPECT_EQ(pdb_.cc_event.cause, OVX_CAUSE_NO_CREDENTIALS);
  EXPECT_EQ(call_.cause, OVX_CAUSE_NO_CREDENTIALS);
}

// An event of 0 in the table means that nothing is delivered. The 422 is such a case: the callback
// still returns 1, so it was handled, but call control hears nothing and there is no cause to
// compare.
TEST_F(CallCallbacks, FailureResponsesAndTheirEvents) {
  struct Case {
    int code;
    ovx_u16 event;
  } cases[] = {{486, OVX_MSG_SSA_REMOTE_REJECT}, {603, OVX_MSG_SSA_REMOTE_REJECT}, {422, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Receive(Response(c.code, "X"));
    ASSERT_EQ(sip::uak_cbk_uaCallFailed(co_.get(), nullptr, nullptr, &err_), 1);
    EXPECT_EQ(Delivered(), c.event);
    if (c.event != 0) {
      ovx_u16 mapped = 0;
      ovx_ssa_map_resp_code_to_cause(static_cast<ovx_u16>(c.code), &mapped);
      EXPECT_EQ(pdb_.cc_event.cause, mapped);
    }
  }
}

TEST_F(CallCallbacks, RedirectTargetText) {
  struct Case {
    const char* contact;
    const char* text;
    // 3 for a sip URI and 5 for a tel URI; the Diversion entries checked further down use the same
    // numbers in their own kind field.
    ovx_u8 kind;
  } cases[] = {
      {"\"Carol\" <sip:carol@10.0.0.7:5070;transport=tcp>", "carol@10.0.0.7:5070;transport=tcp", 3},
      {"<sip:10.0.0.7>", "10.0.0.7", 3},
      {"<tel:+4912345>", "+4912345", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contact);
    Receive(Response(302, "Moved Temporarily", std::string("Contact: ") + c.contact + "\r\n"));
    ASSERT_EQ(sip::uak_cbk_uaCallRedirected(co_.get(), nullptr, nullptr, &err_), 1);
    EXPECT_EQ(Delivered(), OVX_MSG_SSA_REDIRECT);
    EXPECT_EQ(pdb_.cc_event.called_party.address.text, c.text);
    EXPECT_EQ(pdb_.cc_event.called_party.address_type, c.kind);
    EXPECT_EQ(pdb_.cc_event.diversion_usable, 1);
  }
  // The 302's Diversion entries replace the call's, for the redirected INVITE.
  call_.rcvd_diversion.push_back({});
  // The blank entry pushed above must disappear: two Diversion headers give a size of 2, not 3.
  // The counter of 3 comes from Dave's entry, as the tel entry carries none.
  Receive(Response(302, "Moved Temporarily",
                   "Contact: <sip:carol@10.0.0.7>\r\n"
                   "Diversion: \"Dave\" <sip:dave@10.0.0.5>;counter=3\r\n"
                   "Diversion: <tel:+4912345>\r\n"));
  ASSERT_EQ(sip::uak_cbk_uaCallRedirected(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_REDIRECT);
  ASSERT_EQ(call_.rcvd_diversion.size(), 2u);
  EXPECT_EQ(call_.rcvd_diversion_counter, 3);
  EXPECT_EQ(call_.rcvd_diversion[0].address, "dave@10.0.0.5");
  EXPECT_EQ(call_.rcvd_diversion[1].kind, 5);
  // No Diversion header at all still replaces the list, so the two entries of the previous 302 are
  // gone and cannot leak into the next redirected INVITE.
  Receive(Response(302, "Moved Temporarily", "Contact: <sip:carol@10.0.0.7>\r\n"));
  ASSERT_EQ(sip::uak_cbk_uaCallRedirected(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_TRUE(call_.rcvd_diversion.empty());
  // A 301 goes through the same callback but is reported as a rejection, even though it has a
  // usable Contact.
  Receive(Response(301, "Moved Permanently", "Contact: <sip:carol@10.0.0.7>\r\n"));
  ASSERT_EQ(sip::uak_cbk_uaCallRedirected(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_REMOTE_REJECT);
  // A 302 without a Contact has no target to offer, and the callback fails with 0 where the 301
  // above was handled with 1.
  Receive(Response(302, "Moved Temporarily"));
  EXPECT_EQ(sip::uak_cbk_uaCallRedirected(co_.get(), nullptr, nullptr, &err_), 0);
}

// Two things choose the event: the status code and whether SDP came with it. A 180 alone gives an
// alert and a 180 with SDP an alert with media, while a 183 matters only for its SDP. Entry
// through uaRPRReceived, the reliable case, sets prack_asked.
TEST_F(CallCallbacks, ProvisionalResponses) {
  Receive(Response(180, "Ringing"));
  ASSERT_EQ(sip::uak_cbk_uaInProgress(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_ALERT);
  EXPECT_EQ(pdb_.cc_event.prack_asked, 0);
  Receive(Response(180, "Ringing", "", kAnswer));
  ASSERT_EQ(sip::uak_cbk_uaRPRReceived(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_ALERT_WITH_MEDIA);
  EXPECT_EQ(pdb_.cc_event.prack_asked, 1);
  ASSERT_EQ(pdb_.cc_event.sdp.size(), 1u);
  // The mode is reported as the peer wrote it, a=recvonly, and is not turned round to our side's
  // view.
  EXPECT_EQ(pdb_.cc_event.sdp[0].sdp.media_mode, OVX_MEDIA_MODE_RECVONLY);
  Receive(Response(183, "Session Progress", "", kAnswer));
  ASSERT_EQ(sip::uak_cbk_uaInProgress(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_EARLY_MEDIA);
  // A 183 without SDP raises nothing.
  Receive(Response(183, "Session Progress"));
  ASSERT_EQ(sip::uak_cbk_uaInProgress(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), 0);
  // A 181 is not handled here, so the result is 0. That differs from the 183 without SDP above,
  // which is handled (1) but silent.
  Receive(Response(181, "Forwarded"));
  EXPECT_EQ(sip::uak_cbk_uaInProgress(co_.get(), nullptr, nullptr, &err_), 0);
}

// The stream is offered as RTP/SAVP where kAnswer has RTP/AVP. The callback still returns 1, but
// the early-media event is replaced by the generic failure, which carries no payload; cc_event
// must not be read after it.
TEST_F(CallCallbacks, AnswerWithUnusableSdpBecomesTheGenericError) {
  Receive(Response(183, "Session Progress", "",
                   "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\nm=video 5000 RTP/SAVP 34\r\n"));
  ASSERT_EQ(sip::uak_cbk_uaInProgress(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_INVITE_CONN_FAILED);
  EXPECT_EQ(msg_.payload, nullptr);
}

TEST_F(CallCallbacks, ConnectWithAndWithoutSdp) {
  Receive(Response(200, "OK", "", kAnswer));
  ASSERT_EQ(sip::uak_cbk_uaCallAccepted(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_CALL_CONNECT);
  EXPECT_EQ(pdb_.cc_event.flags, OVX_SSA_EV_SDP);
  EXPECT_EQ(pdb_.cc_event.sdp.size(), 1u);
  Receive(Response(200, "OK"));
  ASSERT_EQ(sip::uak_cbk_uaCallAccepted(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_CALL_CONNECT);
  EXPECT_EQ(pdb_.cc_event.flags, 0);
  // A refused answer whose reason is not 415 marks the connect as unusable.
  Receive(Response(200, "OK", "",
                   "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 host.example\r\nt=0 0\r\n"
                   "m=video 5000 RTP/AVP 34\r\n"));
  ASSERT_EQ(sip::uak_cbk_uaCallAccepted(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_CALL_CONNECT);
  // The 200 has already set up the dialog, so call control must still learn of the connect in
  // order to end it. The release flag stands alone, without OVX_SSA_EV_SDP, because the host name
  // in the c= line left no usable answer.
  EXPECT_EQ(pdb_.cc_event.flags, OVX_SSA_EV_RELEASE);
}

TEST_F(CallCallbacks, ByeAndCancelCompletion) {
  Receive(Response(200, "OK"));
  ASSERT_EQ(sip::uak_cbk_uaCallTerminated(co_.get(), nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_TERMINATE_RESP);
  // A 481 means that the peer no longer knows the call, so it is as good as a 200 to the BYE and
  // raises the same event.
  Receive(Response(481, "Call Leg/Transaction Does Not Exist"));
  ASSERT_EQ(sip::uak_cbk_uaByeRejected(co_.get(), nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_TERMINATE_RESP);
  Receive(Response(200, "OK"));
  ASSERT_EQ(sip::uak_cbk_uaCancelCompleted(co_.get(), nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_CANCEL_RESP);
  // The mark works once: it holds back the event of the next completed CANCEL and is cleared by
  // it, so a later CANCEL would be reported again.
  ctx_.flags |= OVX_SSA_CTX_ABORT_CANCEL;
  Receive(Response(200, "OK"));
  ASSERT_EQ(sip::uak_cbk_uaCancelCompleted(co_.get(), nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), 0);
  EXPECT_FALSE(ctx_.flags & OVX_SSA_CTX_ABORT_CANCEL);
}

TEST_F(CallCallbacks, AcknowledgementsAndTheBye) {
  // SetUp gives the call object a client transaction only; an ACK is read from the server
  // transaction.
  co_->uasTransaction = sip::make<sip::Uak_st_transaction>();
  // Does for the server side what Receive() does for responses. It also clears ctx_.rejection,
  // because a refusal left there would silence the failed-call case below.
  auto ack = [&](const std::string& body) {
    co_->uasTransaction->lastMessage = Decode(
        Request("ACK", "sip:alice@10.0.0.2", body.empty() ? "" : "Content-Type: application/sdp\r\n", "UDP", "a1",
                "c1@10.0.0.9", body));
    ASSERT_TRUE(co_->uasTransaction->lastMessage);
    pdb_.flags = 0;
    ctx_.rejection = 0;
  };
  ack(kAnswer);
  ASSERT_EQ(sip::uak_cbk_uaCallAcknowledged(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_CONNECT_ACK);
  EXPECT_EQ(pdb_.cc_event.flags, OVX_SSA_EV_SDP);
  // An unusable SDP in the ACK does not hold the event back: the connect is still reported, with
  // the 0x02 bit in place of the SDP flag.
  ack("v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\nm=video 5000 RTP/SAVP 34\r\n");
  ASSERT_EQ(sip::uak_cbk_uaCallAcknowledged(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_CONNECT_ACK);
  EXPECT_EQ(pdb_.cc_event.flags, 0x02);  // the answer cannot be used
  ack("");
  ASSERT_EQ(sip::uak_cbk_uaReInviteAcknowledged(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_REINVITE_ACK);
  EXPECT_EQ(msg_.payload, nullptr);
  // The appended m-line adds audio to the connected video. Both bits are set here: the SDP is
  // passed on and is also marked as refused, unlike the RTP/SAVP case above, where only 0x02 is
  // set.
  ack(std::string(kAnswer) + "m=audio 5002 RTP/AVP 0\r\n");
  ASSERT_EQ(sip::uak_cbk_uaReInviteAcknowledged(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_REINVITE_ACK);
  EXPECT_EQ(pdb_.cc_event.flags, OVX_SSA_EV_SDP | 0x02);  // audio was not connected: refused
  ack("");
  ASSERT_EQ(sip::uak_cbk_uaFailedCallAcknowledged(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_FAILED_CALL_ACK);
  EXPECT_TRUE(pdb_.flags & 0x80);
  ack("");
  // This must follow ack(), which resets the field. Call control was never told of an INVITE that
  // the adapter refused by itself, so the ACK that ends it is kept back too.
  ctx_.rejection = OVX_SSA_REJ_SDP_UNSUPPORTED;  // the adapter refused the INVITE itself
  ASSERT_EQ(sip::uak_cbk_uaFailedCallAcknowledged(co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), 0);
  ack("");
  ASSERT_EQ(sip::uak_cbk_uaCallTerminateRequest(co_.get(), nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_TERMINATE_REQ);
}

// Covers both ways to have no context: a call object whose data pointer is null and no call object
// at all. Each callback has to return 0 before it touches the call.
TEST_F(CallCallbacks, CallbacksWithoutAContextFail) {
  co_->appData->data = nullptr;
  Receive(Response(486, "Busy Here"));
  EXPECT_EQ(sip::uak_cbk_uaCallFailed(co_.get(), nullptr, nullptr, &err_), 0);
  EXPECT_EQ(sip::uak_cbk_uaCallTerminated(nullptr, nullptr, &err_), 0);
}

}  // namespace

namespace {

// Starts one step earlier than its base: ctx_ belongs to no call and knows no streams, so
// uaNewCallReceived has to create the call context and fill in the rest. Base tests do not use the
// server transaction that is added here.
class NewCall : public CallCallbacks {
 public:
  void SetUp() override {
    CallCallbacks::SetUp();
    ctx_.call_ctx = nullptr;
    ctx_.stream_mask = 0;
    glb_.current_call_ctx = nullptr;
    Ssa()->trusted_proxy = "10.0.0.1";
    co_->uasTransaction = sip::make<sip::Uak_st_transaction>();
  }
  void TearDown() override {
    // The context is the fixture's, not the adapter's to free.
    ovx_ssa_remove_from_map(Ssa(), &ctx_);
    CallCallbacks::TearDown();
  }
  // Feeds an INVITE in and returns the callback's result, 1 when taken and 0 when refused.
  // `from_host` is the address the packet came from, set apart from the headers in the text; by
  // default it equals trusted_proxy, so a test has to name another host to be an outsider.
  ovx_return_t Invite(const std::string& extra, const std::string& body = "", const std::string& from_host = "10.0.0.1") {
    std::string text = Request("INVITE", "sip:alice@10.0.0.2", extra + (body.empty() ? "" : "Content-Type: application/sdp\r\n"),
                               "UDP", "", "c1@10.0.0.9", body);
    co_->uasTransaction->lastMessage = Decode(text);
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. The
    // callback therefore still runs after a failed decode.
    EXPECT_TRUE(co_->uasTransaction->lastMessage);
    pdb_.peer_host = from_host;
    pdb_.flags = 0;
    ctx_.rejection = 0;
    return sip::uak_cbk_uaNewCallReceived(co_.get(), nullptr, nullptr, &err_);
  }
  // Asks glb_ for its first call context. The fixture's own call_ is not found this way, so a hit
  // means that the callback made one and did not give it back.
  bool CallContextLeft() {
    ovx_call_ctx_st* c = nullptr;
    return ovx_dbm_get_nth_call_ctx(&glb_, 1, &c) == OVX_SUCCESS && c != nullptr;
  }
};

const char* kPai = "P-Asserted-Identity: \"Bob Smith\" <sip:bob@ims.example.com>\r\n";

TEST_F(NewCall, AssertedIdentityFromTheProxyNamesTheCaller) {
  ASSERT_EQ(Invite(kPai, kAnswer), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_SETUP_REQ);
  EXPECT_EQ(pdb_.cc_event.calling_party.address.text, "sip:bob@ims.example.com");
  ASSERT_TRUE(pdb_.cc_event.calling_name);
  EXPECT_EQ(pdb_.cc_event.calling_name->text, "Bob Smith");
  EXPECT_EQ(pdb_.cc_event.called_party.address.text, "sip:alice@10.0.0.2");
  EXPECT_EQ(ctx_.local_user, "alice");
  EXPECT_EQ(pdb_.cc_event.flags & OVX_SSA_EV_SDP, OVX_SSA_EV_SDP);
  ASSERT_EQ(pdb_.cc_event.sdp.size(), 1u);
  EXPECT_EQ(pdb_.cc_event.sdp[0].stream_type, OVX_STREAM_TYPE_VIDEO);
  ASSERT_NE(ctx_.call_ctx, nullptr);
  EXPECT_TRUE(ctx_.call_ctx->flags & OVX_CALL_CTX_PEER_100REL);  // no Supported header
  // An index below map_size shows that the context was entered in the map, which is why TearDown
  // has to take it out.
  EXPECT_LT(ctx_.map_index, Ssa()->map_size);
}

// The same INVITE is still accepted, but the sender is not trusted_proxy, so the caller's address
// falls back to the From header.
TEST_F(NewCall, AssertedIdentityFromAnyOtherSenderIsIgnored) {
  ASSERT_EQ(Invite(kPai, kAnswer, "10.0.0.66"), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_SETUP_REQ);
  EXPECT_EQ(pdb_.cc_event.calling_party.address.text, "sip:bob@10.0.0.9");
}

// Read together with the test above: an INVITE without any Supported header counts as able to do
// 100rel, while one that has the header but does not list it, as with "timer" here, counts as
// unable.
TEST_F(NewCall, SupportedHeaderDecidesReliableProvisionals) {
  ASSERT_EQ(Invite("Supported: timer\r\n"), 1);
  EXPECT_FALSE(ctx_.call_ctx->flags & OVX_CALL_CTX_PEER_100REL);
  EXPECT_EQ(ctx_.stream_mask, 0xFF);  // no SDP: streams not known yet
}

// Each refusal has its own bit and status: Require: precondition gives 403, a video port of 0
// gives 415 and a host name in the c= line gives 488. A refused INVITE must undo the call context
// it may have begun and stay unknown to call control.
TEST_F(NewCall, RefusedInvitesLeaveNoCallContext) {
  struct Case {
    const char* name;
    std::string extra, body;
    ovx_u16 rejection;
  } cases[] = {
      {"Require precondition", "Require: precondition\r\n", "", OVX_SSA_REJ_FORBIDDEN},
      {"SDP refused", "",
       "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\nm=video 0 RTP/AVP 34\r\n",
       OVX_SSA_REJ_SDP_UNSUPPORTED},
      {"SDP not acceptable", "",
       "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 bob.example\r\nt=0 0\r\nm=video 5000 RTP/AVP 34\r\n",
       OVX_SSA_REJ_SDP_NOT_ACCEPTABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ctx_ is shared by the cases, and an INVITE without SDP can leave 0xFF in the mask; Invite()
    // resets only the rejection.
    ctx_.stream_mask = 0;
    EXPECT_EQ(Invite(c.extra, c.body), 0);
    // The field holds bits, so the test asks for the expected one and allows others beside it.
    EXPECT_EQ(ctx_.rejection & c.rejection, c.rejection);
    EXPECT_EQ(ovx_ssa_rejection_code(ctx_.rejection, 0),
              c.rejection == OVX_SSA_REJ_FORBIDDEN ? 403 : c.rejection == OVX_SSA_REJ_SDP_UNSUPPORTED ? 415 : 488);
    EXPECT_FALSE(CallContextLeft());
    EXPECT_EQ(Delivered(), 0);
  }
}

}  // namespace

namespace {

using Timeouts = CallCallbacks;

// The method comes from the request kept in the client transaction, and a service context decides
// who is told. REFER shows it: without one the timeout goes to call control as a failed
// connection, with one to OVX_INT_MODULE_SIC as OVX_MSG_REFER_TIMEOUT. REGISTER goes to the
// configuration module without needing one.
TEST_F(Timeouts, EventByMethodAndDestination) {
  ovx_srvc_ctx_st service;
  struct Case {
    const char* method;
    std::uint32_t kind;
    bool service;
    ovx_u8 module;
    ovx_u16 event;
  } cases[] = {
      {"INVITE", OVX_SSA_TIMEOUT_INVITE_CLIENT, false, OVX_INT_MODULE_CM, OVX_MSG_INVITE_CONN_FAILED},
      {"INFO", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, false, OVX_INT_MODULE_CM, OVX_MSG_INVITE_CONN_FAILED},
      {"UPDATE", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, false, OVX_INT_MODULE_CM, OVX_MSG_INVITE_CONN_FAILED},
      {"REGISTER", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, false, OVX_INT_MODULE_CFG, OVX_MSG_REG_RESP},
      {"REFER", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, false, OVX_INT_MODULE_CM, OVX_MSG_INVITE_CONN_FAILED},
      {"REFER", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, true, OVX_INT_MODULE_SIC, OVX_MSG_REFER_TIMEOUT},
      {"OPTIONS", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, true, OVX_INT_MODULE_SIC, OVX_MSG_OPTIONS_TIMEOUT},
      {"MESSAGE", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, true, OVX_INT_MODULE_SIC, OVX_MSG_MESSAGE_TIMEOUT},
      {"PUBLISH", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, true, OVX_INT_MODULE_SIC, OVX_MSG_PUBLISH_TIMEOUT},
      {"SUBSCRIBE", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, true, OVX_INT_MODULE_SIC, OVX_MSG_SUBSCRIBE_RESULT},
      // The application has let go of the request: nothing is raised.
      {"SUBSCRIBE", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, false, 0, 0},
      {"MESSAGE", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, false, 0, 0},
      {"BYE", OVX_SSA_TIMEOUT_NON_INVITE_CLIENT, false, 0, 0},
      {"INVITE", OVX_SSA_TIMEOUT_NO_ANSWER, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " kind " + std::to_string(c.kind));
    co_->uacTransaction->lastMessage = Decode(Request(c.method));
    // Only whether the pointer is set matters in this table; `service` itself is left as
    // constructed.
    ASSERT_TRUE(co_->uacTransaction->lastMessage);
    ctx_.sic_ctx = c.service ? &service : nullptr;
    pdb_.flags = 0;
    pdb_.dest_module = 0;
    msg_.msg_id = 0;
    sip::Uak_st_error err;
    ASSERT_EQ(sip::uak_cbk_uaTransactionTimeout(co_.get(), nullptr, c.kind, &ctx_, &err), 1);
    if (c.module == 0) {
      EXPECT_FALSE(pdb_.flags & OVX_SSA_PDB_DELIVER);
      continue;
    }
    // The prepared event is read directly instead of through Delivered(), which expects its one
    // message at call control and would fail for the other modules.
    EXPECT_EQ(pdb_.dest_module, c.module);
    EXPECT_EQ(msg_.msg_id, c.event);
    // The records themselves: SicAdapterTest.UnansweredRequestsGiveTheRecordTheirModuleReads.
    if (c.module != OVX_INT_MODULE_CM) {
      EXPECT_NE(msg_.payload, nullptr);
    }
  }
}

TEST_F(Timeouts, ServerTimeoutOnlyInAnsweredStatesAndNothingWhileReleasing) {
  co_->uasTransaction = sip::make<sip::Uak_st_transaction>();
  co_->uasTransaction->lastMessage = Decode(Request("INVITE"));
  // 7 and 9 raise the event and 3 does not; 3 is also the state that SetUp gives every call
  // object.
  for (std::uint32_t state : {7u, 9u, 3u}) {
    co_->callInfo->callState = state;
    pdb_.flags = 0;
    ASSERT_EQ(sip::uak_cbk_uaTransactionTimeout(co_.get(), nullptr, OVX_SSA_TIMEOUT_INVITE_SERVER, &ctx_, &err_), 1);
    EXPECT_EQ((pdb_.flags & OVX_SSA_PDB_DELIVER) != 0, state != 3) << state;
  }
  // State 7 has just been shown to raise the event, so silence now can only come from the
  // releasing flag.
  co_->callInfo->callState = 7;
  ctx_.flags |= OVX_SSA_CTX_RELEASING;
  pdb_.flags = 0;
  ASSERT_EQ(sip::uak_cbk_uaTransactionTimeout(co_.get(), nullptr, OVX_SSA_TIMEOUT_INVITE_SERVER, &ctx_, &err_), 1);
  EXPECT_FALSE(pdb_.flags & OVX_SSA_PDB_DELIVER);
}

}  // namespace

namespace {

using ResponseCallbacks = CallCallbacks;

// The fork's context is made with new, unlike ctx_, because it stays in the Call-ID map after the
// test and is then the adapter's to free. The original call object is passed as the second
// argument and supplies the call, the line and the local user.
TEST_F(ResponseCallbacks, ANewForkJoinsTheCallAndReportsItsResponse) {
  // The fork's call object and context, as the toolkit and the road make them for the response.
  ovx_ssa_ctx_st* fork_ctx = new ovx_ssa_ctx_st;
  ovx_ssa_init_ctx(&pdb_, fork_ctx);
  auto fork = sip::make<sip::Uak_st_callObject>();
  fork->appData = sip::make<sip::Uak_st_appData>();
  fork->appData->data = fork_ctx;
  fork->commonInfo = sip::make<sip::Uak_st_commonInfo>();
  fork->commonInfo->callId = "c1@10.0.0.2";
  fork->uacTransaction = sip::make<sip::Uak_st_transaction>();
  fork->uacTransaction->lastMessage = Decode(Response(180, "Ringing"));
  // Set on the original context just before the callback, so that finding 2 and "alice" in the
  // fork's context proves they were copied.
  ctx_.line_id = 2;
  ctx_.local_user = "alice";
  // Taken once the test's own setup is done, so the one extra reference seen later is the map's.
  const std::uint32_t refs = fork->refCount;
  ASSERT_EQ(sip::uak_cbk_uaForkedResponseReceived(fork.get(), co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_ALERT);
  EXPECT_EQ(fork_ctx->call_ctx, &call_);
  EXPECT_EQ(fork_ctx->line_id, 2);
  EXPECT_EQ(fork_ctx->local_user, "alice");
  EXPECT_TRUE(call_.flags & 0x40000);
  // Kept in the Call-ID map with a reference of its own.
  EXPECT_TRUE(fork_ctx->flags & OVX_SSA_CTX_IN_MAP);
  EXPECT_LT(fork_ctx->map_index, Ssa()->map_size);
  EXPECT_EQ(fork->refCount, refs + 1);
  // A 2xx of the fork connects the call.
  fork->uacTransaction->lastMessage = Decode(Response(200, "OK", "", kAnswer));
  pdb_.flags = 0;
  ASSERT_EQ(sip::uak_cbk_uaForkedResponseReceived(fork.get(), co_.get(), nullptr, nullptr, &err_), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_CALL_CONNECT);
  // The second response finds the fork already in the map and must not take another reference, or
  // the call object would never be freed.
  EXPECT_EQ(fork->refCount, refs + 1);
  fork->refCount = refs;  // the map's reference goes with the test's call object
}

// With the setting at its default a PRACK answer is swallowed, though the callback still returns
// 1. Once prack_report is 1, a 200 gives flags 1 and cause 0, and a 500 gives flags 0 and the
// cause mapped from 500.
TEST_F(ResponseCallbacks, PrackAnswerIsReportedOnlyWhenConfigured) {
  auto record = sip::make<sip::Uak_st_overlapTransInfo>();
  record->method = sip::kMethodPrackNo;
  auto answer = [&](int code) {
    std::string t = Response(code, code == 200 ? "OK" : "Server Internal Error");
    // 14 is the length of "CSeq: 1 INVITE", the fixed line that Response() writes.
    t.replace(t.find("CSeq: 1 INVITE"), 14, "CSeq: 2 PRACK");
    record->lastMessage = Decode(t);
    pdb_.flags = 0;
    msg_.msg_id = 0;
    return sip::uak_cbk_uaOverlapTransactionCompleted(co_.get(), record.get(), nullptr, &err_);
  };
  ASSERT_EQ(answer(200), 1);
  EXPECT_EQ(Delivered(), 0);
  Cfg()->prack_report = 1;
  ASSERT_EQ(answer(200), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_PRACK_RESP);
  EXPECT_EQ(pdb_.cc_event.flags, 1);
  EXPECT_EQ(pdb_.cc_event.cause, 0);
  ASSERT_EQ(answer(500), 1);
  EXPECT_EQ(Delivered(), OVX_MSG_SSA_PRACK_RESP);
  EXPECT_EQ(pdb_.cc_event.flags, 0);
  EXPECT_EQ(pdb_.cc_event.cause, mappedOf(500));
  // Another overlap request's answer raises nothing here.
  record->method = sip::kMethodCometNo;
  // The text still says PRACK; only record->method has changed, so it is the record and not the
  // CSeq that decides what is reported.
  ASSERT_EQ(answer(200), 1);
  EXPECT_EQ(Delivered(), 0);
}

// The lookup is called with a null first argument, so its result rests on the configuration alone.
// Modes 0 and 3 give datagram and 1 and 2 stream; a configured port of 0 becomes 5060, while 5080
// is used as it stands.
TEST_F(ResponseCallbacks, TelRequestsGoToTheConfiguredProxy) {
  sip::Uak_st_transportInfo dest;
  sip::Uak_st_error err;
  // No proxy address has been set at this point, so the lookup has nowhere to send to and must
  // fail with an error code instead of returning a blank destination.
  EXPECT_EQ(sip::uak_cbk_uaDoDestinationLookup(nullptr, &dest, &err), 0);
  EXPECT_EQ(err.code, sip::kErrNoDestination);
  Ssa()->trusted_proxy = "10.0.0.1";
  struct Case {
    ovx_u8 mode;
    ovx_u16 port;
    ovx_u16 want_port;
    std::uint32_t scheme;
  } cases[] = {{0, 0, 5060, sip::kSendDatagram}, {1, 5080, 5080, sip::kSendStream},
               {2, 0, 5060, sip::kSendStream}, {3, 0, 5060, sip::kSendDatagram}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Cfg()->self_transport_mode = c.mode;
    Cfg()->proxy_port = c.port;
    sip::Uak_st_transportInfo d;
    ASSERT_EQ(sip::uak_cbk_uaDoDestinationLookup(nullptr, &d, &err), 1);
    EXPECT_EQ(d.address, "10.0.0.1");
    EXPECT_EQ(d.port, c.want_port);
    EXPECT_EQ(d.scheme, c.scheme);
  }
}

}  // namespace
