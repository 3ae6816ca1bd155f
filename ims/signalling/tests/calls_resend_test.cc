// A challenged INVITE sent again with credentials in the same call object, and the failures of
// the re-send, which release the call object once and its context with it.
#include <algorithm>
#include <string>

#include "ims/signalling/tests/calls_out_fixture.h"
#include "ims/sip_toolkit/call_object.h"

namespace {

class Resend : public CallsOut {
 public:
  void SetUp() override {
    CallsOut::SetUp();
    auto& l = Ssa()->line_auth[0];
    // Without OVX_LINE_AUTH_REALM the credentials are used for the tests' realm ims.example
    // although no realm is set here. The OtherRealm case below adds that flag and is turned down.
    l.flags = OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD;
    l.user = "alice";
    l.password = "secret";
  }
  // INVITE, the peer's challenge, call control's ACK of it.
  std::string Challenged(const std::string& challenge) {
    // The helpers use EXPECT because the fatal ASSERT macros of gtest need a function returning
    // void. A failed step here is therefore reported, but the test that called the helper goes on.
    EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    const std::string invite = LastText();
    EXPECT_EQ(Deliver(ResponseTo(invite, 401, "Unauthorized", "WWW-Authenticate: " + challenge + "\r\n")),
              OVX_SUCCESS);
    // The whole list is compared, so call control must have heard exactly one event by now: the
    // challenge reaches it as an ordinary failure.
    EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{OVX_SSA_EV_FAILURE});
    EXPECT_EQ(Send(OVX_SSA_SEND_REJECT_ACK), OVX_SUCCESS) << Log();
    return invite;
  }
  // The BYE of a connected call answered with a 401 carrying the challenge; the BYE's text.
  std::string ChallengedBye(const std::string& challenge) {
    EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    EXPECT_EQ(Deliver(ResponseTo(LastText(), 200, "OK", "", kPeerAnswer)), OVX_SUCCESS);
    EXPECT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS) << Log();
    // The test marks the call as connected itself, between the ACK and the BYE.
    call_->flags |= OVX_CALL_CTX_CONNECTED;
    EXPECT_EQ(Send(OVX_SSA_SEND_BYE), OVX_SUCCESS) << Log();
    // Copied before the 401 is delivered: when the line can answer the challenge, that delivery
    // already sends the next BYE and LastText() changes.
    const std::string bye = LastText();
    EXPECT_EQ(Deliver(ResponseTo(bye, 401, "Unauthorized", "WWW-Authenticate: " + challenge + "\r\n")), OVX_SUCCESS);
    return bye;
  }
  // Gives the value of one parameter of a header with its quotes kept, so realm comes back as
  // "ims.example" in quotes. An absent parameter gives an empty string.
  static std::string Param(const std::string& header, const std::string& name) {
    std::size_t at = header.find(name + "=");
    // A hit counts only at the start of the header or after a space or a comma. Looking for nonce,
    // the search also meets the tail of cnonce, sees the c in front and moves on by one character.
    while (at != std::string::npos && at > 0 && header[at - 1] != ' ' && header[at - 1] != ',') {
      at = header.find(name + "=", at + 1);
    }
    if (at == std::string::npos) return {};
    at += name.size() + 1;
    // The value runs to the next comma or the end of the header, and a comma inside quotes ends it
    // too, so this suits only values without one.
    const std::size_t end = header.find(',', at);
    return header.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
};

TEST_F(Resend, ChallengedInviteGoesOutAgainWithCredentialsInTheSameDialog) {
  const std::string invite = Challenged("Digest realm=\"ims.example\",nonce=\"n0nce\",qop=\"auth\",algorithm=MD5");
  EXPECT_NE(call_->flags & OVX_CALL_CTX_AUTH_RETRY, 0u);
  ASSERT_NE(CallCtx(), nullptr) << "the call object is kept for the re-send";
  // The count is taken after the ACK of the refusal, so the difference of one is the new INVITE
  // alone.
  const std::size_t before = sent_.size();
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), before + 1);
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "INVITE sip:bob@10.0.0.9:5070 SIP/2.0");
  // The ACK of a refused INVITE reuses that INVITE's number, so the sequence goes from 1 straight
  // to 2.
  EXPECT_EQ(Header(t, "CSeq"), "2 INVITE");
  EXPECT_EQ(Header(t, "Call-ID"), Header(invite, "Call-ID"));
  EXPECT_EQ(Header(t, "From"), Header(invite, "From"));
  EXPECT_EQ(Header(t, "To"), Header(invite, "To")) << "no tag of the refusing answer";
  const std::string auth = Header(t, "Authorization");
  ASSERT_EQ(auth.rfind("Digest ", 0), 0u) << t;
  EXPECT_EQ(Param(auth, "username"), "\"alice\"");
  EXPECT_EQ(Param(auth, "realm"), "\"ims.example\"");
  EXPECT_EQ(Param(auth, "nonce"), "\"n0nce\"");
  // The count is eight hex digits and belongs to the nonce: this is the first request that uses
  // n0nce, hence 1.
  EXPECT_EQ(Param(auth, "nc"), "00000001");
  // The challenge quotes qop, but in the credentials it stands without quotes.
  EXPECT_EQ(Param(auth, "qop"), "auth");
  EXPECT_EQ(Param(auth, "cnonce").size(), 34u) << "32 hex digits, quoted";
  EXPECT_EQ(Param(auth, "response").size(), 34u);
  // The offer goes again from the dialog's kept bodies.
  EXPECT_NE(t.find("\r\nm=video 6000 RTP/AVP 96\r\n"), std::string::npos) << t;
  EXPECT_TRUE(CallCtx()->challenges.empty());

  // A second challenge of the same call is not answered again: the call fails.
  modules_.clear();
  ASSERT_EQ(Deliver(ResponseTo(t, 401, "Unauthorized", "WWW-Authenticate: Digest realm=\"ims.example\",nonce=\"x\"\r\n")),
            OVX_SUCCESS);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{OVX_SSA_EV_FAILURE});
  // The mark set by the first 401 must be gone now, or call control would take this failure for
  // one more chance to send again.
  EXPECT_EQ(call_->flags & OVX_CALL_CTX_AUTH_RETRY, 0u);
  // This ACK ends the call and the context goes with it, whereas the same message after the first
  // challenge left the context in place for the re-send.
  ASSERT_EQ(Send(OVX_SSA_SEND_REJECT_ACK), OVX_SUCCESS);
  EXPECT_EQ(CallCtx(), nullptr);
}

TEST_F(Resend, ReSentInviteCarriesTheApplicationsBodiesAndHeadersAgain) {
  // Call control gives the INVITE's lists with the first request and again with the re-send.
  ovx_cc_app_lists_st lists;
  lists.headers = ovx_header_list_st{};
  ovx_header_st h;
  h.name.text = "X-Share";
  h.value.text = "invite";
  lists.headers->headers.push_back(h);
  lists.bodies = ovx_msg_body_list_st{};
  ovx_msg_body_st b;
  b.content_type.text = "application/vnd.share+xml";
  b.value = "<share kind=\"live\"/>";
  lists.bodies->bodies.push_back(b);
  // The boundary belongs to the type of the whole list, not to a single body, and the message is
  // framed with exactly this string.
  lists.bodies->content_type.text = "multipart/mixed;boundary=share-1";
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}, lists), OVX_SUCCESS) << Log();
  const std::string invite = LastText();
  // Proves that the first request was already multipart, so the checks after the challenge compare
  // like with like.
  ASSERT_EQ(Header(invite, "Content-Type"), "multipart/mixed;boundary=share-1") << invite;
  ASSERT_EQ(Deliver(ResponseTo(invite, 401, "Unauthorized",
                               "WWW-Authenticate: Digest realm=\"ims.example\",nonce=\"n0nce\"\r\n")),
            OVX_SUCCESS);
  ASSERT_EQ(Send(OVX_SSA_SEND_REJECT_ACK), OVX_SUCCESS) << Log();
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}, lists), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(Header(t, "CSeq"), "2 INVITE");
  EXPECT_FALSE(Header(t, "Authorization").empty()) << t;
  EXPECT_EQ(Header(t, "X-Share"), "invite") << t;
  // One and not two: headers left over from the first request would show up here next to those
  // given with the second.
  EXPECT_EQ(Count(t, "X-Share"), 1);
  EXPECT_EQ(Header(t, "Content-Type"), "multipart/mixed;boundary=share-1") << t;
  EXPECT_NE(t.find("\r\nm=video 6000 RTP/AVP 96\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("<share kind=\"live\"/>"), std::string::npos) << t;
  EXPECT_NE(t.find("--share-1\r\n"), std::string::npos) << t;
  // Nothing of the lists is left for the call's next message.
  EXPECT_TRUE(record_.ssa_api_headers.headers.empty());
  EXPECT_TRUE(record_.ssa_api_bodies.bodies.empty());
  // The last request's headers stay on record, and after two sends that is still the single
  // X-Share entry.
  EXPECT_EQ(record_.ssa_last_headers.headers.size(), 1u);
}

// A body list of another multipart type goes out framed in its own boundary as well.
TEST_F(Resend, RelatedBodiesGoOutAsPartsOfTheirType) {
  ovx_cc_app_lists_st lists;
  lists.bodies = ovx_msg_body_list_st{};
  ovx_msg_body_st b;
  b.content_type.text = "application/vnd.share+xml";
  b.value = "<share kind=\"live\"/>";
  lists.bodies->bodies.push_back(b);
  lists.bodies->content_type.text = "multipart/related;boundary=share-2";
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}, lists), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(Header(t, "Content-Type"), "multipart/related;boundary=share-2") << t;
  // Each part is searched together with its delimiter and type, so a body that merely appears
  // somewhere in the text does not pass. The SDP is framed as a part like the application's body.
  const std::size_t sdp = t.find("--share-2\r\nContent-Type: application/sdp\r\n");
  const std::size_t app = t.find("--share-2\r\nContent-Type: application/vnd.share+xml\r\n\r\n<share kind=\"live\"/>");
  EXPECT_NE(sdp, std::string::npos) << t;
  EXPECT_NE(app, std::string::npos) << t;
  // The closing delimiter differs from the others by its two trailing hyphens.
  EXPECT_NE(t.find("\r\n--share-2--\r\n"), std::string::npos) << t;
}

TEST_F(Resend, ChallengeOfAnotherSchemeSendsNothingAndKeepsTheCallObjectForTheRelease) {
  Challenged("Digest realm=\"ims.example\",nonce=\"n0nce\"");
  ovx_ssa_ctx_st* ctx = CallCtx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_FALSE(ctx->challenges.empty());
  // The scheme is changed in the kept challenge after the 401 was handled, so it is the re-send
  // that meets a scheme it has no answer for.
  ctx->challenges.front()->scheme = "Bearer";
  const std::size_t before = sent_.size();
  EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_FAILURE);
  EXPECT_EQ(ecode_, OVX_SSA_ERR_DEFAULT);
  EXPECT_EQ(sent_.size(), before);
  // Nothing was started, so the same context is still there, only without its challenges. The
  // forced clear below is what releases it.
  ASSERT_EQ(CallCtx(), ctx);
  EXPECT_TRUE(ctx->challenges.empty());
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(CallCtx(), nullptr);
}

TEST_F(Resend, FailedStartOfTheReSentInviteReleasesTheCallObjectOnceWithItsContext) {
  // Read before the call exists, so the count at the end must return to this value: one higher
  // would mean a call object left behind.
  const std::size_t live = sip::uak_fn_uaLiveCallObjects();
  Challenged("Digest realm=\"ims.example\",nonce=\"n0nce\"");
  ovx_ssa_ctx_st* ctx = CallCtx();
  ASSERT_NE(ctx, nullptr);
  // An INVITE transaction still marked in progress refuses the new one.
  ctx->call_object->callInfo->inviteInProgress = 1;
  const std::size_t before = sent_.size();
  EXPECT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_FAILURE);
  EXPECT_EQ(sent_.size(), before);
  // From here on ctx points to a context that is gone and must not be read.
  EXPECT_EQ(CallCtx(), nullptr) << "the context went with its call object";
  // Clearing the call afterwards finds nothing to release a second time.
  EXPECT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  // Time moves on before the count is taken, so that timers still running for the call cannot hide
  // or delay its release.
  Advance(32000);
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), live);
}

// The callback of a challenged BYE keeps the challenges of the 401 and sends the BYE again with
// credentials in the same dialog; call control hears nothing until that BYE is answered.
TEST_F(Resend, ChallengedByeGoesOutAgainWithCredentials) {
  const std::string bye = ChallengedBye("Digest realm=\"ims.example\",nonce=\"b7e\",qop=\"auth\"");
  ovx_ssa_ctx_st* ctx = CallCtx();
  ASSERT_NE(ctx, nullptr);
  const auto cm = ModuleMsgs(OVX_INT_MODULE_CM);
  // The list may also hold events of the INVITE and its answer, so only the one event in question
  // is counted.
  EXPECT_EQ(std::count(cm.begin(), cm.end(), OVX_SSA_EV_BYE_ANSWER), 0) << "the challenge raises no event";
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "BYE sip:bob@10.0.0.9:5070 SIP/2.0");
  // INVITE is 1 and its ACK shares that number, the refused BYE is 2 and this one 3.
  EXPECT_EQ(Header(t, "CSeq"), "3 BYE");
  EXPECT_EQ(Header(t, "Call-ID"), Header(bye, "Call-ID"));
  EXPECT_EQ(Header(t, "To"), Header(bye, "To"));
  EXPECT_NE(Header(t, "Via"), Header(bye, "Via")) << "a new transaction";
  const std::string auth = Header(t, "Authorization");
  ASSERT_EQ(auth.rfind("Digest ", 0), 0u) << t;
  EXPECT_EQ(Param(auth, "username"), "\"alice\"");
  EXPECT_EQ(Param(auth, "nonce"), "\"b7e\"");
  EXPECT_EQ(Param(auth, "nc"), "00000001");
  // The digest covers the request URI, so this must equal the address in the BYE's first line.
  EXPECT_EQ(Param(auth, "uri"), "\"sip:bob@10.0.0.9:5070\"");
  EXPECT_TRUE(ctx->challenges.empty());
  // The peer's 200 to it ends the call.
  modules_.clear();
  ASSERT_EQ(Deliver(ResponseTo(t, 200, "OK")), OVX_SUCCESS);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{OVX_SSA_EV_BYE_ANSWER});
}

// One reason not to repeat a BYE: the state of the line's credentials and the status code handed
// to the function.
struct ByeRefusal {
  const char* name;
  ovx_u8 line_flags;
  // Counts only when line_flags has OVX_LINE_AUTH_REALM; the other rows leave it empty.
  const char* line_realm;
  std::uint32_t code;
};

class ByeNotResent : public Resend, public ::testing::WithParamInterface<ByeRefusal> {};

// The function is called directly with the row's code, after a real 401 has already run through
// the callback. In the NotAChallenge row the line can answer, so that 401 has sent its BYE before
// the count is taken, and only the 403 is under test.
TEST_P(ByeNotResent, ChallengeTheLineCannotAnswerLeavesTheBye) {
  const ByeRefusal& k = GetParam();
  auto& l = Ssa()->line_auth[0];
  l.flags = k.line_flags;
  l.realm = k.line_realm;
  ChallengedBye("Digest realm=\"ims.example\",nonce=\"b7e\"");
  ovx_ssa_ctx_st* ctx = CallCtx();
  ASSERT_NE(ctx, nullptr);
  ovx_ssa_pdb_st pdb;
  // Outside a message dispatch there is no process context, so one is built here. It and the
  // call's context are linked both ways, and ecode must live as long as pdb points to it.
  ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb), OVX_SUCCESS);
  ovx_u16 ecode = 0;
  pdb.ecode = &ecode;
  pdb.ctx = ctx;
  ctx->pdb = &pdb;
  const std::size_t before = sent_.size();
  EXPECT_FALSE(ovx_ssa_resend_challenged_bye(&pdb, ctx->call_object, k.code));
  EXPECT_EQ(sent_.size(), before);
  EXPECT_TRUE(ctx->challenges.empty());
}

// Each row breaks one condition. SetUp's user and password texts stay in place, so in the first
// two rows the missing flag alone decides; in the third ims.example meets other.example. The names
// become part of the test names, where gtest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByeNotResent,
    ::testing::Values(ByeRefusal{"NoPassword", OVX_LINE_AUTH_USER, "", 401},
                      ByeRefusal{"NoUser", OVX_LINE_AUTH_PASSWORD, "", 401},
                      ByeRefusal{"OtherRealm", OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD | OVX_LINE_AUTH_REALM,
                                 "other.example", 401},
                      ByeRefusal{"NotAChallenge", OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD, "", 403}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
