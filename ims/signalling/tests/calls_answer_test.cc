// Call control's answers to a received INVITE (100, 180, 183, 200, failures, 487, the 200 to a
// BYE) and its requests inside a dialog (PRACK, INFO, UPDATE, re-INVITE), decoded as they leave.
#include <optional>
#include <string>

#include "ims/runtime/modules.h"
#include "ims/signalling/src/call_cbk.h"
#include "ims/signalling/tests/calls_out_fixture.h"
#include "ims/sip_toolkit/call_object.h"

namespace {

// The peer only sends video, so the tests' own answer has to be recvonly; Incoming sets the local
// SDP to match.
const char* kOffer =
    "v=0\r\no=bob 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
    "m=video 5000 RTP/AVP 96\r\na=rtpmap:96 H263-2000/90000\r\na=sendonly\r\n";

// Turns the outgoing-call fixture round: the peer's INVITE creates the call, and the inherited
// Send and record_ then work on that call. Call control is replaced by a double that only notes
// messages, so each answer leaves when a test sends it and not before.
class Answer : public CallsOut {
 public:
  void SetUp() override {
    // The base fixture is set up first and the hook is installed afterwards, so that this test's
    // double is the one that receives call control's messages.
    CallsOut::SetUp();
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, &Answer::TakeCall});
  }
  // Call control's double taking the incoming call (the map holds the call object's reference).
  static ovx_return_t TakeCall(ovx_internal_msg_st* msg) {
    g_fixture->modules_.push_back({OVX_INT_MODULE_CM, msg->msg_id});
    return OVX_SUCCESS;
  }
  // The peer's INVITE taken as a new call; the call of the fixture becomes that call.
  static std::string InviteText(const std::string& extra = "", const std::string& call_id = "in-1@10.0.0.9") {
    std::string text = Request("INVITE", "sip:alice@10.0.0.2",
                               "Contact: <sip:bob@10.0.0.9:5070>\r\n" + extra + "Content-Type: application/sdp\r\n",
                               "UDP", "", call_id, kOffer);
    // The start of the Call-ID goes into the branch, "branch=z9hG4bK-in-1-" for the default id.
    // Different calls thus get different transactions, while the same id delivered twice has the
    // same branch and counts as a retransmission. The 15 is the length of the text being replaced.
    text.replace(text.find("branch=z9hG4bK-"), 15, "branch=z9hG4bK-" + call_id.substr(0, call_id.find('@')) + "-");
    return text;
  }
  // Delivers the INVITE, finds its context in the map and points the fixture at the new call.
  // Exactly one message to call control is expected, so modules_ must be empty on entry. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void Incoming(const std::string& extra = "", const std::string& call_id = "in-1@10.0.0.9") {
    ASSERT_EQ(Deliver(InviteText(extra, call_id)), OVX_SUCCESS);
    ASSERT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{OVX_SSA_EV_INCOMING_INVITE}) << (sent_.empty() ? Log() : sent_[0].text);
    ovx_ssa_ctx_st* in = nullptr;
    // The context is recognised by its Call-ID and by belonging to another call than the fixture's
    // current one, so a second Incoming finds the newer call and not the one before.
    for (ovx_ssa_ctx_st* c : Ssa()->map) {
      if (c != nullptr && c->call_ctx != nullptr && c->call_ctx != call_ && c->call_object != nullptr &&
          c->call_object->commonInfo && c->call_object->commonInfo->callId == call_id) {
        in = c;
      }
    }
    ASSERT_NE(in, nullptr);
    call_ = in->call_ctx;
    // Call control takes the call on the line of its called user.
    if (call_->line_id == OVX_INVALID_LINE) call_->line_id = 0;
    // The call id, the record and the engine's current call must all name the new call, or the
    // next Send would still act on the previous one.
    call_id_ = call_->call_id;
    record_.call_id = call_id_;
    record_.streams[0].local_sdp->media_mode = OVX_MEDIA_MODE_RECVONLY;
    glb_.current_call_ctx = call_;
    // Both records are emptied so that a test sees only what follows the INVITE.
    modules_.clear();
    sent_.clear();
  }
  static std::string StatusLine(const std::string& t) { return t.substr(0, t.find("\r\n")); }
};

// Runs one call from the 100 to the BYE. The tag first seen in the 180 must return unchanged in
// the 200, since provisional and final responses belong to one dialog, and the peer's ACK and BYE
// then use it.
TEST_F(Answer, ProvisionalAndFinalResponsesCarryTagUserAgentAndTheAnswer) {
  Incoming();
  ASSERT_EQ(Send(OVX_SSA_SEND_TRYING), OVX_SUCCESS) << Log();
  EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 100 Trying");
  EXPECT_EQ(Header(LastText(), "User-Agent"), "PhoneUA/2.1");
  EXPECT_EQ(sent_.back().host, "10.0.0.9");
  EXPECT_EQ(sent_.back().port, 5070);

  // The payload byte 0 asks for an ordinary 180: it has no Require header and no SDP. The reliable
  // form with byte 1 is tested further down.
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING, {0}), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 180 Ringing");
  const std::string tag = Header(t, "To");
  EXPECT_NE(tag.find(";tag=OVX_"), std::string::npos) << t;
  EXPECT_EQ(Header(t, "Content-Type"), "");
  EXPECT_EQ(Header(t, "Require"), "") << "unreliable";

  ASSERT_EQ(Send(OVX_SSA_SEND_PROGRESS_SDP, {0}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 183 Session Progress");
  EXPECT_EQ(Header(t, "Content-Type"), "application/sdp");
  EXPECT_NE(t.find("\r\nm=video 6000 RTP/AVP 96\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\na=recvonly\r\n"), std::string::npos);

  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_OK, {0}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(t, "To"), tag) << "one dialog";
  EXPECT_EQ(Header(t, "Contact"), "<sip:alice@10.0.0.2:5062>");
  EXPECT_NE(t.find("\r\nm=video 6000 RTP/AVP 96\r\n"), std::string::npos) << t;
  EXPECT_EQ(Header(t, "CSeq"), "1 INVITE");

  // The peer's ACK and BYE; the 200 to the BYE ends the call object.
  const std::string to_tag = tag.substr(tag.find(";tag=") + 5);
  ASSERT_EQ(Deliver(Request("ACK", "sip:alice@10.0.0.2:5062", "", "UDP", to_tag, "in-1@10.0.0.9")), OVX_SUCCESS);
  std::string bye = Request("BYE", "sip:alice@10.0.0.2:5062", "", "UDP", to_tag, "in-1@10.0.0.9");
  // The fixture's requests are written with CSeq 1. A BYE is a new request in the dialog and needs
  // a higher number than the INVITE, so it is raised to 2; the ACK before it rightly keeps the
  // INVITE's number.
  bye.replace(bye.find("CSeq: 1 BYE"), 11, "CSeq: 2 BYE");
  ASSERT_EQ(Deliver(bye), OVX_SUCCESS);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), (std::vector<ovx_u16>{OVX_SSA_EV_ACK, OVX_SSA_EV_BYE})) << Log();
  ASSERT_EQ(Send(OVX_SSA_SEND_BYE_OK), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(t, "CSeq"), "2 BYE");
  // Answering the BYE ends the call, so its context can no longer be found.
  EXPECT_EQ(CallCtx(), nullptr);
}

// The INVITE has to list 100rel in Supported, because a response may only demand that extension of
// a peer that knows it. RSeq is the number the peer's PRACK will refer to, so it must be present.
TEST_F(Answer, ReliableRingingAsksForPrackAndMarksTheContext) {
  Incoming("Supported: 100rel\r\n");
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING, {1}), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 180 Ringing");
  EXPECT_EQ(Header(t, "Require"), "100rel") << t;
  EXPECT_FALSE(Header(t, "RSeq").empty());
  ASSERT_NE(CallCtx(), nullptr);
  EXPECT_NE(CallCtx()->flags & OVX_SSA_CTX_RELIABLE_180, 0u);
  // A PRACK answer with no PRACK received is refused.
  EXPECT_EQ(Send(OVX_SSA_SEND_ALERT_PRACK_RESP, {1, 0, 0, 0, 0}), OVX_FAILURE);
  // The refusal also has to reach the caller as an error code, not only as a return value.
  EXPECT_EQ(ecode_, OVX_SSA_ERR_DEFAULT);
}

// An answer delivered in a reliable 180 completes the offer and answer exchange, so the 200 need
// not repeat it. Payload byte 1 on the 200 asks for that form, with no Content-Type and a length
// of 0.
TEST_F(Answer, ReliableRingingWithSdpCarriesTheAnswerAndA200MayGoWithoutIt) {
  Incoming("Supported: 100rel\r\n");
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING_SDP, {1}), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 180 Ringing");
  EXPECT_EQ(Header(t, "Require"), "100rel");
  EXPECT_EQ(Header(t, "Content-Type"), "application/sdp");
  EXPECT_NE(t.find("\r\nm=video 6000 RTP/AVP 96\r\n"), std::string::npos) << t;
  // The answer went reliably: the 200 goes without SDP (payload bit 0).
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_OK, {1}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(t, "Content-Type"), "");
  EXPECT_EQ(Header(t, "Content-Length"), "0");
}

struct CauseCase {
  ovx_u16 cause;  // call control's release cause
  const char* status_line;
};

class AnswerCauses : public Answer, public ::testing::WithParamInterface<CauseCase> {};

TEST_P(AnswerCauses, FailureResponseCodeComesFromTheReleaseCause) {
  Incoming();
  const CauseCase& c = GetParam();
  // The cause travels as two bytes, the high one first: 300 is 0x012C and is sent as 1 and 44,
  // while 5 is sent as 0 and 5.
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_REJECT, {static_cast<ovx_u8>(c.cause >> 8), static_cast<ovx_u8>(c.cause)}),
            OVX_SUCCESS)
      << Log();
  EXPECT_EQ(StatusLine(LastText()), c.status_line);
  EXPECT_EQ(Header(LastText(), "User-Agent"), "PhoneUA/2.1");
}

// The expected codes follow ovx_ssa_map_cause_to_resp_code. Causes 0 and 300 have no case there
// and stand for its starting value, 500.
INSTANTIATE_TEST_SUITE_P(Cases, AnswerCauses,
                         ::testing::Values(CauseCase{5, "SIP/2.0 486 Busy Here"}, CauseCase{7, "SIP/2.0 404 Not Found"},
                                           CauseCase{13, "SIP/2.0 415 Unsupported Media Type"},
                                           CauseCase{41, "SIP/2.0 487 Request Terminated"},
                                           CauseCase{3, "SIP/2.0 491 Request Pending"},
                                           CauseCase{52, "SIP/2.0 488 Not Acceptable Here"},
                                           CauseCase{0, "SIP/2.0 500 Server Internal Error"},
                                           CauseCase{300, "SIP/2.0 500 Server Internal Error"}));

// Each new call's INVITE waits in the map for call control's answer; beyond the cap of those a
// new call is answered 503 with Retry-After before the toolkit, and taken again once one of them
// has had its final answer. Its retransmission and requests of the held calls go on.
TEST_F(Answer, NewCallsBeyondTheUnansweredInviteCapAreAnswered503UntilOneIsAnswered) {
  // A cap of 2 lets two calls fill it, and the unusual Retry-After of 7 shows that the header
  // comes from the limits and is not a fixed value.
  Ssa()->limits.max_pending_invites = 2;
  Ssa()->limits.retry_after_s = 7;
  Incoming("", "in-1@10.0.0.9");
  ovx_call_ctx_st* first = call_;
  // Incoming moves the fixture to the newest call, so the first call and its id are kept here to
  // answer that call later.
  const ovx_u16 first_id = call_id_;
  Incoming("", "in-2@10.0.0.9");
  // Two refusals in a row are needed for the check below that the log line is written at the first
  // one only. Each 503 must carry the Call-ID and CSeq of its own INVITE for the peer to match it.
  for (const char* id : {"in-3@10.0.0.9", "in-4@10.0.0.9"}) {
    SCOPED_TRACE(id);
    sent_.clear();
    modules_.clear();
    ASSERT_EQ(Deliver(InviteText("", id)), OVX_SUCCESS);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 503 Service Unavailable");
    EXPECT_EQ(Header(LastText(), "Retry-After"), "7");
    EXPECT_EQ(Header(LastText(), "Call-ID"), id);
    EXPECT_EQ(Header(LastText(), "CSeq"), "1 INVITE");
    EXPECT_TRUE(modules_.empty()) << "call control never hears of it";
  }
  const std::string full_line = "[SIP LIMIT]: 2 unanswered INVITEs held, new INVITEs answered 503";
  const std::size_t at = Log().find(full_line);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(Log().find(full_line, at + 1), std::string::npos) << "once, at the first refusal";
  // The first call's INVITE again is its retransmission, not a new call.
  sent_.clear();
  ASSERT_EQ(Deliver(InviteText("", "in-1@10.0.0.9")), OVX_SUCCESS);
  // A retransmission may be answered or absorbed, so the number of messages is left open; only a
  // 503 would be wrong here.
  for (const auto& s : sent_) EXPECT_EQ(StatusLine(s.text).find("503"), std::string::npos) << s.text;
  // A provisional answer leaves it unanswered; the final one frees its place.
  call_ = first;
  // From here Send acts on the first call again, which needs the pointer, the fixture's id and the
  // record's id to change together.
  call_id_ = first_id;
  record_.call_id = first_id;
  ASSERT_EQ(Send(OVX_SSA_SEND_TRYING), OVX_SUCCESS) << Log();
  sent_.clear();
  modules_.clear();
  // The first call has only had its 100, so both places are still taken and this INVITE is the
  // third to be refused.
  ASSERT_EQ(Deliver(InviteText("", "in-5@10.0.0.9")), OVX_SUCCESS);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 503 Service Unavailable");
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_REJECT, {0, 5}), OVX_SUCCESS) << Log();
  EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 486 Busy Here");
  // The summary line is not written when the 486 leaves. It appears only after the next INVITE has
  // been delivered, as the end of the test shows.
  EXPECT_EQ(Log().find("INVITEs refused with 503"), std::string::npos) << "not below the cap yet";
  sent_.clear();
  modules_.clear();
  Incoming("", "in-6@10.0.0.9");
  // The 3 counts in-3, in-4 and in-5. The retransmission of in-1 is not among them.
  EXPECT_NE(Log().find("[SIP LIMIT]: 3 INVITEs refused with 503 while 2 unanswered INVITEs were held"),
            std::string::npos);
}

// Pending privacy and the application's headers are kept on the call record until a response uses
// them up. The 183 sends both and keeps them; the 200 sends both again and clears them.
TEST_F(Answer, PendingPrivacyAndTheApplicationsHeadersGoOnTheAnswersUntilMet) {
  Incoming();
  record_.ssa_privacy_pending = 1;
  ovx_header_st h;
  h.name.text = "X-Share";
  h.value.text = "early";
  record_.ssa_api_headers.headers.push_back(h);
  // A 183 carries Privacy and the headers and leaves both for the next answer.
  ASSERT_EQ(Send(OVX_SSA_SEND_PROGRESS_SDP, {1}), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 183 Session Progress");
  EXPECT_EQ(Header(t, "Privacy"), "id");
  EXPECT_EQ(Header(t, "X-Share"), "early");
  EXPECT_EQ(Header(t, "Supported"), "100rel") << "the profile's Supported";
  // Supported is counted as well as compared, because Header alone would not reveal a second
  // header of the same name.
  EXPECT_EQ(Count(t, "Supported"), 1) << t;
  EXPECT_EQ(record_.ssa_privacy_pending, 1);
  EXPECT_EQ(record_.ssa_api_headers.headers.size(), 1u);
  // The 200 carries them again and ends the request.
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_OK, {0}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(t, "Privacy"), "id");
  EXPECT_EQ(Header(t, "X-Share"), "early");
  EXPECT_EQ(record_.ssa_privacy_pending, 0);
  EXPECT_TRUE(record_.ssa_api_headers.headers.empty());
}

// The alert's and the answer's feature tag each go on their own response: the Contact the
// responses are formed from does not keep them.
TEST_F(Answer, EachResponsesContactTagGoesOnThatResponseAlone) {
  Incoming();
  record_.ssa_api_tags.tags = {{4, ovx_string_st{"Contact"}, ovx_string_st{"+g.3gpp.cs-voice"}}};
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING, {0}), OVX_SUCCESS) << Log();
  const std::string ringing = Header(LastText(), "Contact");
  ASSERT_NE(ringing.find(";+g.3gpp.cs-voice"), std::string::npos) << ringing;
  // The first and the last position being equal proves that the tag occurs once.
  EXPECT_EQ(ringing.find(";+g.3gpp.cs-voice"), ringing.rfind(";+g.3gpp.cs-voice")) << ringing;
  record_.ssa_api_tags.tags = {{4, ovx_string_st{"Contact"}, ovx_string_st{"+g.3gpp.cs-voice"}}};
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_OK, {0}), OVX_SUCCESS) << Log();
  EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 200 OK");
  // Equality with the 180's Contact means one tag here too, not the old one plus the new one.
  EXPECT_EQ(Header(LastText(), "Contact"), ringing);
}

// Unlike the 183 in the test above, a 180 uses up the privacy request: the flag drops to 0 and the
// 200 that follows has no Privacy header.
TEST_F(Answer, RingingMeetsThePrivacyRequest) {
  Incoming();
  record_.ssa_privacy_pending = 1;
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING, {0}), OVX_SUCCESS) << Log();
  EXPECT_EQ(Header(LastText(), "Privacy"), "id");
  EXPECT_EQ(Header(LastText(), "Supported"), "100rel");
  EXPECT_EQ(Count(LastText(), "Supported"), 1);
  EXPECT_EQ(record_.ssa_privacy_pending, 0);
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_OK, {0}), OVX_SUCCESS) << Log();
  EXPECT_EQ(Header(LastText(), "Privacy"), "");
}

// Timestamp lets the peer measure the round trip to the first answer, so it is echoed in the 100
// and left out of the 180. The Contact is the same in both.
TEST_F(Answer, TryingNamesTheLinesIdentityAndAloneEchoesTheTimestamp) {
  Incoming("Timestamp: 54.2\r\n");
  ASSERT_EQ(Send(OVX_SSA_SEND_TRYING), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(Header(t, "Timestamp"), "54.2") << t;
  EXPECT_EQ(Header(t, "Contact"), "<sip:alice@10.0.0.2:5062>");
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING, {0}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(Header(t, "Timestamp"), "") << t;
  EXPECT_EQ(Header(t, "Contact"), "<sip:alice@10.0.0.2:5062>");
}

// The Contact of the 100 is built from two sources that are checked in turn: first the called
// user's display name, then the address of the line instead of the device's own.
TEST_F(Answer, TryingCarriesTheCalledUsersDisplayNameAndWithServersPerLineTheLinesAddress) {
  Incoming();
  // The INVITE's To display name, as the incoming-call callback keeps it.
  call_->rcvd_local_name = ovx_string_st{"Alice Work"};
  call_->flags |= OVX_CALL_LOCAL_NAME;
  ASSERT_EQ(Send(OVX_SSA_SEND_TRYING), OVX_SUCCESS) << Log();
  EXPECT_EQ(Header(LastText(), "Contact"), "\"Alice Work\"<sip:alice@10.0.0.2:5062>") << LastText();
  // The name itself stays in the call; clearing the flag is enough for it to disappear from the
  // next Contact.
  call_->flags &= ~OVX_CALL_LOCAL_NAME;
  Cfg()->per_line_transport = 2;
  line_->self_addr.type = OVX_TRANSPORT_ADDR_IPV4;
  line_->self_addr.ipv4 = {10, 0, 0, 3};
  line_->self_addr.port = 5070;
  // A second 100 for the same INVITE is accepted, so one call can show both forms.
  ASSERT_EQ(Send(OVX_SSA_SEND_TRYING), OVX_SUCCESS) << Log();
  EXPECT_EQ(Header(LastText(), "Contact"), "<sip:alice@10.0.0.3:5070>") << LastText();
}

TEST_F(Answer, TryingInImsModeNamesTheFirstAssociatedIdentity) {
  Cfg()->ims_mode = 1;
  Incoming();
  ovx_address_st assoc;
  assoc.address.text = "+4915550100";
  assoc.address_type = 5;
  // Without an associated identity the 100 is not sent.
  const std::size_t before = sent_.size();
  EXPECT_EQ(Send(OVX_SSA_SEND_TRYING), OVX_FAILURE);
  EXPECT_EQ(sent_.size(), before);
  // The identity is added to the first list of the line's first user, after which the same request
  // that just failed goes out.
  line_->users.front().assoc[0].push_back(assoc);
  ASSERT_EQ(Send(OVX_SSA_SEND_TRYING), OVX_SUCCESS) << Log();
  EXPECT_EQ(Header(LastText(), "Contact"), "<sip:4915550100@10.0.0.2:5062>") << LastText();
}

// Each row gives the redirect target with its kind and the exact Contact expected in the 302. A
// null contact marks a target that must be refused without anything being sent.
struct RedirectCase {
  const char* name;
  std::string address;
  ovx_u8 kind;
  const char* contact;  // nullptr: refused
};

class Redirect : public Answer, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(Redirect, TargetBecomesTheContactOfThe302WithTheCallsDiversion) {
  const RedirectCase& k = GetParam();
  Incoming();
  ovx_cc_diversion_st d;
  d.counter = 3;
  // The diversion entry is the same in each row; only the contact changes, so the Diversion header
  // expected at the end is constant.
  d.entries.push_back({"alice@ims.example", 3, std::nullopt});
  d.contact = {k.address, k.kind, std::nullopt};
  record_.ssa_diversion = d;
  const std::size_t before = sent_.size();
  if (k.contact == nullptr) {
    EXPECT_EQ(Send(OVX_SSA_SEND_REDIRECT), OVX_FAILURE);
    EXPECT_EQ(sent_.size(), before);
    return;
  }
  ASSERT_EQ(Send(OVX_SSA_SEND_REDIRECT), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 302 Moved Temporarily");
  // The 302 must carry the target alone. A second Contact with the phone's own address would offer
  // the caller the place it is being sent away from.
  EXPECT_EQ(Count(t, "Contact"), 1) << t;
  EXPECT_EQ(Header(t, "Contact"), k.contact);
  EXPECT_EQ(Header(t, "Diversion"), "<sip:alice@ims.example>;counter= 3");
}

// Kind 3 is a full SIP address: it needs an "@" with a host after it and a valid port, so 99999 is
// refused, and a missing port is written as 5060. Kind 4 is only a user part, placed at the
// phone's own address. Kind 5 is a number and becomes a tel URI. Kind 7 is refused.
INSTANTIATE_TEST_SUITE_P(
    Targets, Redirect,
    ::testing::Values(RedirectCase{"SipWithoutPort", "carol@10.0.0.7", 3, "<sip:carol@10.0.0.7:5060>"},
                      RedirectCase{"SipWithPortAndParams", "carol@10.0.0.7:5080;user=phone", 3,
                                   "<sip:carol@10.0.0.7:5080;user=phone>"},
                      RedirectCase{"UserPartAtOwnAddress", "carol", 4, "<sip:carol@10.0.0.2:5060>"},
                      RedirectCase{"Number", "+4915550100", 5, "<tel:+4915550100>"},
                      RedirectCase{"SipWithoutHost", "carol@", 3, nullptr},
                      RedirectCase{"SipWithoutAt", "carol", 3, nullptr},
                      RedirectCase{"BadPort", "carol@10.0.0.7:99999", 3, nullptr},
                      RedirectCase{"UnknownKind", "carol@10.0.0.7", 7, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// record_.ssa_diversion is left unset here. The target is taken from it, so there is nothing to
// build a Contact from and the INVITE stays unanswered.
TEST_F(Answer, RedirectWithoutDiversionDataIsNotSent) {
  Incoming();
  const std::size_t before = sent_.size();
  EXPECT_EQ(Send(OVX_SSA_SEND_REDIRECT), OVX_FAILURE);
  EXPECT_EQ(sent_.size(), before);
}

// The 487 belongs to the INVITE's transaction, hence the CSeq "1 INVITE". No CANCEL is delivered
// first: call control's request alone is enough to send it.
TEST_F(Answer, RequestTerminatedAnswersTheInviteWith487) {
  Incoming();
  ASSERT_EQ(Send(OVX_SSA_SEND_REQUEST_TERMINATED), OVX_SUCCESS) << Log();
  EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 487 Request Terminated");
  EXPECT_EQ(Header(LastText(), "CSeq"), "1 INVITE");
}

// The peer's requests inside the answered call, and call control's answers to them as they leave.
class PeerInCall : public Answer {
 public:
  // Answers the incoming call and delivers the ACK. The tag of our own 200 is kept in tag_,
  // because the peer must put it in the To header of each later request for the dialog to be
  // found. The 5 skips the text ";tag=".
  void Confirmed(const std::string& extra = "") {
    Incoming(extra);
    ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_OK, {0}), OVX_SUCCESS) << Log();
    const std::string to = Header(LastText(), "To");
    tag_ = to.substr(to.find(";tag=") + 5);
    ASSERT_EQ(Deliver(Request("ACK", "sip:alice@10.0.0.2:5062", "", "UDP", tag_, "in-1@10.0.0.9")), OVX_SUCCESS);
    modules_.clear();
    sent_.clear();
  }
  // A request of the peer in the dialog with CSeq `cseq`.
  std::string InCall(const std::string& method, int cseq, const std::string& extra = "", const std::string& body = "") {
    // The Content-Type line is added only along with a body, and that body is taken to be SDP.
    std::string t = Request(method, "sip:alice@10.0.0.2:5062",
                            extra + (body.empty() ? "" : "Content-Type: application/sdp\r\n"), "UDP", tag_,
                            "in-1@10.0.0.9", body);
    // The fixture writes CSeq 1; "CSeq: 1 " is eight characters long and is replaced by the wanted
    // number. Callers start at 2, above the INVITE's own.
    t.replace(t.find("CSeq: 1 "), 8, "CSeq: " + std::to_string(cseq) + " ");
    return t;
  }
  std::string tag_;
};

struct PeerRequestCase {
  const char* name;
  const char* method;
  bool offer;
  ovx_u16 event;         // what call control is told
  ovx_u16 answer;        // call control's answer request
  std::vector<ovx_u8> bytes;
  const char* status_line;
  bool sdp;              // the answer carries our SDP
  bool user_agent;
};

class PeerRequests : public PeerInCall, public ::testing::WithParamInterface<PeerRequestCase> {};

// Checks both halves of a request in the call: it reaches call control as one event with nothing
// sent yet, and call control's answer then leaves as one response in that request's transaction.
TEST_P(PeerRequests, CallControlsAnswerLeavesInTheRequestsTransaction) {
  const PeerRequestCase& k = GetParam();
  Confirmed();
  ASSERT_EQ(Deliver(InCall(k.method, 2, "", k.offer ? kOffer : "")), OVX_SUCCESS);
  ASSERT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{k.event}) << Log();
  ASSERT_TRUE(sent_.empty()) << sent_[0].text;
  ASSERT_EQ(Send(k.answer, k.bytes), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u);
  const std::string t = LastText();
  EXPECT_EQ(StatusLine(t), k.status_line);
  EXPECT_EQ(Header(t, "CSeq"), std::string("2 ") + k.method);
  EXPECT_EQ(Header(t, "To").find(";tag=" + tag_) != std::string::npos, true) << t;
  // Comparing with k.sdp makes one line check that our SDP is present where it is expected and
  // absent where it is not.
  EXPECT_EQ(t.find("\r\nm=video 6000 RTP/AVP 96\r\n") != std::string::npos, k.sdp) << t;
  EXPECT_EQ(Header(t, "User-Agent").empty(), !k.user_agent) << t;
  // The call goes on: nothing of the request is left to answer.
  EXPECT_EQ(Send(k.answer, k.bytes), OVX_FAILURE);
  EXPECT_EQ(sent_.size(), 1u);
}

// For INFO, bytes 2 and 3 hold the status code: 1 and 0xF7 are 256 + 247 = 503. For an offer, byte
// 0 tells acceptance from refusal and the last two bytes hold a release cause: 5 gives 486, and 0
// gives 500 as in the cause table.
INSTANTIATE_TEST_SUITE_P(
    Answers, PeerRequests,
    ::testing::Values(
        PeerRequestCase{"InfoAccepted", "INFO", false, OVX_MSG_SSA_INFO_RECEIVED, OVX_SSA_SEND_INFO_RESP,
                        {0, 0, 0, 200, 0}, "SIP/2.0 200 OK", false, false},
        PeerRequestCase{"InfoRefused", "INFO", false, OVX_MSG_SSA_INFO_RECEIVED, OVX_SSA_SEND_INFO_RESP,
                        {0, 0, 1, 0xF7, 0}, "SIP/2.0 503 Service Unavailable", false, false},
        PeerRequestCase{"UpdateOfferAnswered", "UPDATE", true, OVX_MSG_SSA_OFFER_CHANGE,
                        OVX_SSA_SEND_OFFER_CHANGE_RESP, {1, 0x02, 0, 0}, "SIP/2.0 200 OK", true, true},
        PeerRequestCase{"UpdateOfferRefusedWithTheCause", "UPDATE", true, OVX_MSG_SSA_OFFER_CHANGE,
                        OVX_SSA_SEND_OFFER_CHANGE_RESP, {0, 0x01, 0, 5}, "SIP/2.0 486 Busy Here", false, true},
        PeerRequestCase{"ReInviteOfferAnswered", "INVITE", true, OVX_MSG_SSA_OFFER_CHANGE,
                        OVX_SSA_SEND_OFFER_CHANGE_RESP, {1, 0x02, 0, 0}, "SIP/2.0 200 OK", true, true},
        PeerRequestCase{"ReInviteRefused", "INVITE", true, OVX_MSG_SSA_OFFER_CHANGE,
                        OVX_SSA_SEND_OFFER_CHANGE_RESP, {0, 0, 0, 0}, "SIP/2.0 500 Server Internal Error", false,
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

// All three lists are handed over, but the flags name only two. 0x14 is 16 + 4, which is bits 4
// and 2, so the tag list must not show in the response.
TEST_F(PeerInCall, InfoAnswerCarriesTheListsItsFlagsName) {
  Confirmed();
  ASSERT_EQ(Deliver(InCall("INFO", 2)), OVX_SUCCESS);
  ovx_cc_app_lists_st lists;
  lists.headers = ovx_header_list_st{};
  ovx_header_st h;
  h.name.text = "X-Share";
  h.value.text = "info-answer";
  lists.headers->headers.push_back(h);
  lists.tags = ovx_tag_list_st{};
  ovx_tag_st tag;
  tag.header_name.text = "To";
  tag.type = 4;
  tag.value.text = "share=1";
  lists.tags->tags.push_back(tag);
  lists.bodies = ovx_msg_body_list_st{};
  ovx_msg_body_st b;
  b.content_type.text = "application/vnd.share+xml";
  b.value = "<share state=\"done\"/>";
  lists.bodies->bodies.push_back(b);
  // Headers (bit 2) and body (bit 4), not the tags (bit 3).
  ASSERT_EQ(Send(OVX_SSA_SEND_INFO_RESP, {0, 0, 0, 200, 0x14}, lists), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(t, "X-Share"), "info-answer");
  EXPECT_EQ(Header(t, "To").find("share=1"), std::string::npos) << t;
  EXPECT_EQ(Header(t, "Content-Type"), "application/vnd.share+xml");
  EXPECT_NE(t.find("\r\n\r\n<share state=\"done\"/>"), std::string::npos) << t;
  // What was sent is removed from the record, so it cannot go out again with a later message; the
  // tags were not sent and therefore remain.
  EXPECT_TRUE(record_.ssa_api_headers.headers.empty());
  EXPECT_TRUE(record_.ssa_api_bodies.bodies.empty());
  EXPECT_EQ(record_.ssa_api_tags.tags.size(), 1u) << "the tags stay for the call's next message";
}

TEST_F(PeerInCall, PrackOfOurReliableRingingGetsCallControlsAnswer) {
  Incoming("Supported: 100rel\r\n");
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING, {1}), OVX_SUCCESS) << Log();
  const std::string ringing = LastText();
  const std::string to = Header(ringing, "To");
  // Confirmed is not used here because the INVITE must stay open, so the dialog tag is taken from
  // the 180 instead of the 200.
  tag_ = to.substr(to.find(";tag=") + 5);
  // RAck names the response being acknowledged: the RSeq of our 180, then the CSeq number and
  // method of the INVITE it answered.
  ASSERT_EQ(Deliver(InCall("PRACK", 2, "RAck: " + Header(ringing, "RSeq") + " 1 INVITE\r\n")), OVX_SUCCESS);
  ASSERT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{OVX_MSG_SSA_ALERT_PRACK}) << Log();
  sent_.clear();
  ASSERT_EQ(Send(OVX_SSA_SEND_ALERT_PRACK_RESP, {1, 0, 0, 0, 0}), OVX_SUCCESS) << Log();
  ASSERT_EQ(sent_.size(), 1u);
  const std::string t = LastText();
  EXPECT_EQ(StatusLine(t), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(t, "CSeq"), "2 PRACK");
  EXPECT_EQ(Header(t, "User-Agent"), "PhoneUA/2.1");
  // The INVITE is still to be answered: its 200 follows.
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_OK, {0}), OVX_SUCCESS) << Log();
  EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(LastText(), "CSeq"), "1 INVITE");
}

// The PRACK is delivered and answered first, so the UPDATE meets only the pending INVITE. The
// refusal must leave that INVITE intact, which the 200 at the end shows.
TEST_F(PeerInCall, UpdateInsideThePendingInviteIsRefusedAndTheInviteStillAnswered) {
  Incoming("Supported: 100rel\r\n");
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING, {1}), OVX_SUCCESS) << Log();
  const std::string ringing = LastText();
  const std::string to = Header(ringing, "To");
  tag_ = to.substr(to.find(";tag=") + 5);
  ASSERT_EQ(Deliver(InCall("PRACK", 2, "RAck: " + Header(ringing, "RSeq") + " 1 INVITE\r\n")), OVX_SUCCESS);
  ASSERT_EQ(Send(OVX_SSA_SEND_ALERT_PRACK_RESP, {1, 0, 0, 0, 0}), OVX_SUCCESS) << Log();
  modules_.clear();
  sent_.clear();
  // Only a PRACK is taken inside the pending INVITE: the peer's UPDATE there is refused.
  ASSERT_EQ(Deliver(InCall("UPDATE", 3, "", kOffer)), OVX_SUCCESS);
  EXPECT_TRUE(ModuleMsgs(OVX_INT_MODULE_CM).empty());
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 500 Server Internal Error");
  EXPECT_EQ(Header(LastText(), "CSeq"), "3 UPDATE");
  // Byte 1 sends the 200 without SDP; the test looks only at its status and CSeq.
  ASSERT_EQ(Send(OVX_SSA_SEND_INVITE_OK, {1}), OVX_SUCCESS) << Log();
  EXPECT_EQ(StatusLine(LastText()), "SIP/2.0 200 OK");
  EXPECT_EQ(Header(LastText(), "CSeq"), "1 INVITE");
}

// Stops the engine while the PRACK still waits for call control's answer, so references are held
// by an open INVITE, by the PRACK and by the reliable 180 all at once.
TEST_F(PeerInCall, ShutdownWithThePeersPrackUnansweredLeavesNoCallObjectBehind) {
  const std::size_t before = sip::uak_fn_uaLiveCallObjects();
  Incoming("Supported: 100rel\r\n");
  ASSERT_EQ(Send(OVX_SSA_SEND_RINGING, {1}), OVX_SUCCESS) << Log();
  const std::string ringing = LastText();
  const std::string to = Header(ringing, "To");
  tag_ = to.substr(to.find(";tag=") + 5);
  ASSERT_EQ(Deliver(InCall("PRACK", 2, "RAck: " + Header(ringing, "RSeq") + " 1 INVITE\r\n")), OVX_SUCCESS);
  // Without this check the test would also pass if no call object had been created at all.
  ASSERT_GT(sip::uak_fn_uaLiveCallObjects(), before);
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_mrm_deinit_modules(&glb_, &ecode), OVX_SUCCESS);
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), before);
}

// Requests of call control inside the dialog of an outgoing call.
class InDialog : public CallsOut {
 public:
  std::string invite_;
  // Sends the INVITE and delivers a 180, which gives an early dialog. `extra` adds header lines to
  // the 180, for example those that make it reliable.
  void Early(const std::string& extra = "") {
    ASSERT_EQ(Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << Log();
    invite_ = LastText();
    ASSERT_EQ(Deliver(ResponseTo(invite_, 180, "Ringing", extra)), OVX_SUCCESS);
  }
  void Connected() {
    Early();
    ASSERT_EQ(Deliver(ResponseTo(invite_, 200, "OK", "", kPeerAnswer)), OVX_SUCCESS);
    ASSERT_EQ(Send(OVX_SSA_SEND_ACK, {0}), OVX_SUCCESS);
    // The flag is set by hand, because the tests drive the signalling side directly. It decides
    // between UPDATE and re-INVITE for a media change.
    call_->flags |= OVX_CALL_CTX_CONNECTED;
    modules_.clear();
  }
};

// RAck "7 1 INVITE" joins the RSeq 7 from the 180 with the INVITE's own CSeq. The PRACK is a
// request of its own and takes the next number, 2, and goes to the peer's Contact with the peer's
// tag in To.
TEST_F(InDialog, PrackAcknowledgesAReliableProvisionalResponse) {
  Early("Require: 100rel\r\nRSeq: 7\r\n");
  ASSERT_EQ(Send(OVX_SSA_SEND_ALERT_PRACK), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "PRACK sip:bob@10.0.0.9:5070 SIP/2.0");
  EXPECT_EQ(Header(t, "RAck"), "7 1 INVITE");
  EXPECT_EQ(Header(t, "CSeq"), "2 PRACK");
  EXPECT_EQ(Header(t, "To"), Header(invite_, "To") + ";tag=bob-1");
  ASSERT_EQ(Deliver(ResponseTo(t, 200, "OK")), OVX_SUCCESS);
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(CallCtx(), nullptr);
}

// The engine shut down in the middle of a call lets go of every call object of its calls.
struct ShutdownCase {
  const char* name;
  // The steps take the test object as a pointer, so each lambda needs no capture and fits a plain
  // function pointer.
  void (*steps)(InDialog* t);
};

class Shutdown : public InDialog, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(Shutdown, MidCallLeavesNoCallObjectBehind) {
  const std::size_t before = sip::uak_fn_uaLiveCallObjects();
  GetParam().steps(this);
  // An ASSERT that fails inside `steps` returns only from that lambda, so the test has to ask for
  // failures itself before it goes on.
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(sip::uak_fn_uaLiveCallObjects(), before);
  // Live call objects are compared with the number at the start rather than with zero, so the test
  // does not depend on objects that existed before it.
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_mrm_deinit_modules(&glb_, &ecode), OVX_SUCCESS);
  EXPECT_EQ(sip::uak_fn_uaLiveCallObjects(), before);
}

// The rows stop the call at different stages: an INVITE without response, an early dialog, a PRACK
// that has been answered while the INVITE is open, and a connected call whose INFO still waits for
// its response.
INSTANTIATE_TEST_SUITE_P(
    Calls, Shutdown,
    ::testing::Values(
        ShutdownCase{"PendingInvite",
                     [](InDialog* t) { ASSERT_EQ(t->Send(OVX_SSA_SEND_INVITE, {0}), OVX_SUCCESS) << t->Log(); }},
        ShutdownCase{"RingingCall", [](InDialog* t) { t->Early(); }},
        ShutdownCase{"ReliableProvisionalWithItsPrack",
                     [](InDialog* t) {
                       t->Early("Require: 100rel\r\nRSeq: 7\r\n");
                       ASSERT_EQ(t->Send(OVX_SSA_SEND_ALERT_PRACK), OVX_SUCCESS) << t->Log();
                       ASSERT_EQ(t->Deliver(CallsOut::ResponseTo(t->LastText(), 200, "OK")), OVX_SUCCESS);
                     }},
        ShutdownCase{"ConnectedCallWithAnInfoOut",
                     [](InDialog* t) {
                       t->Connected();
                       ASSERT_EQ(t->Send(OVX_SSA_SEND_INFO), OVX_SUCCESS) << t->Log();
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InDialog, MediaChangeBeforeConnectIsAnUpdateAfterConnectAReInvite) {
  Connected();
  // The dialog is fully set up; only the flag is taken back, so the choice of method is shown to
  // depend on the flag and not on the state of the dialog.
  call_->flags &= ~OVX_CALL_CTX_CONNECTED;
  ASSERT_EQ(Send(OVX_SSA_SEND_OFFER_CHANGE, {0, 0, 2}), OVX_SUCCESS) << Log();
  std::string t = LastText();
  EXPECT_EQ(t.substr(0, 7), "UPDATE ") << "not connected: UPDATE whatever was asked";
  EXPECT_EQ(Header(t, "CSeq"), "2 UPDATE");
  EXPECT_EQ(Header(t, "To"), Header(invite_, "To") + ";tag=bob-1");
  EXPECT_EQ(Header(t, "Content-Type"), "application/sdp");
  // Each new offer must raise the version in the SDP's o= line: 788 in this UPDATE and 789 in the
  // re-INVITE below.
  EXPECT_NE(t.find("\r\no=alice 12345 788 IN IP4 10.0.0.2\r\n"), std::string::npos) << "the second SDP: " << t;
  ASSERT_NE(CallCtx(), nullptr);
  EXPECT_NE(CallCtx()->flags & OVX_SSA_CTX_MEDIA_CHANGE, 0u);
  // The UPDATE is answered before the next change, so that no earlier offer is still open when the
  // re-INVITE is sent.
  ASSERT_EQ(Deliver(ResponseTo(t, 200, "OK", "", kPeerAnswer)), OVX_SUCCESS);

  call_->flags |= OVX_CALL_CTX_CONNECTED;
  ASSERT_EQ(Send(OVX_SSA_SEND_OFFER_CHANGE, {0, 0, 2}), OVX_SUCCESS) << Log();
  t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "INVITE sip:bob@10.0.0.9:5070 SIP/2.0");
  EXPECT_EQ(Header(t, "CSeq"), "3 INVITE");
  EXPECT_EQ(Header(t, "To"), Header(invite_, "To") + ";tag=bob-1");
  EXPECT_NE(t.find("\r\no=alice 12345 789 IN IP4 10.0.0.2\r\n"), std::string::npos) << t;
}

// The third payload byte is the method asked for: 1 gets an UPDATE and 2 a re-INVITE, but only
// once the call is connected, as the test above shows.
TEST_F(InDialog, ConnectedCallAskingForUpdateGetsUpdate) {
  Connected();
  ASSERT_EQ(Send(OVX_SSA_SEND_OFFER_CHANGE, {0, 0, 1}), OVX_SUCCESS) << Log();
  EXPECT_EQ(LastText().substr(0, 7), "UPDATE ");
}

// After the 200 to the INFO, the forced clear must be able to remove the context, so the finished
// INFO may not hold it back.
TEST_F(InDialog, InfoGoesInTheConfirmedDialog) {
  Connected();
  ASSERT_EQ(Send(OVX_SSA_SEND_INFO), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "INFO sip:bob@10.0.0.9:5070 SIP/2.0");
  EXPECT_EQ(Header(t, "CSeq"), "2 INFO");
  EXPECT_EQ(Header(t, "User-Agent"), "PhoneUA/2.1");
  ASSERT_EQ(Deliver(ResponseTo(t, 200, "OK")), OVX_SUCCESS);
  ASSERT_EQ(Send(OVX_INT_MSG_FORCED_CALL_CLEAR), OVX_SUCCESS);
  EXPECT_EQ(CallCtx(), nullptr);
}

// Call control's double keeping the lists of the answer to our INFO (2270).
std::optional<ovx_ssa_cc_event_st> g_info_answer;
// The event is copied because the payload belongs to the sender and need not outlive the hook. The
// optional stays empty until a 2270 arrives, which lets a test tell no answer from an empty one.
ovx_return_t KeepInfoAnswer(ovx_internal_msg_st* msg) {
  CallsOut::g_fixture->modules_.push_back({OVX_INT_MODULE_CM, msg->msg_id});
  if (msg->msg_id == 2270 && msg->payload != nullptr) g_info_answer = *static_cast<ovx_ssa_cc_event_st*>(msg->payload);
  return OVX_SUCCESS;
}

TEST_F(InDialog, AnswerToOurInfoBringsThePeersListsToCallControl) {
  // Only headers the application asked for are passed on: X-Share is on its list and arrives,
  // X-Other is not and is dropped.
  ovx_cfg_fetch_app_conf(&glb_, 1)->wanted_headers = {"X-Share"};
  Connected();
  call_->app_id = 1;  // as call control's create-call sets it
  g_info_answer.reset();
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, &KeepInfoAnswer});
  ASSERT_EQ(Send(OVX_SSA_SEND_INFO), OVX_SUCCESS) << Log();
  std::string ok = ResponseTo(LastText(), 200, "OK", "X-Share: seen\r\nX-Other: no\r\nContent-Type: text/plain\r\n");
  // The response is built with a length of 0. The body is appended by hand, so the length must
  // become 4, the size of "pong", or the body would not be read as part of the message.
  ok.replace(ok.find("Content-Length: 0"), 17, "Content-Length: 4");
  ASSERT_EQ(Deliver(ok + "pong"), OVX_SUCCESS);
  ASSERT_EQ(ModuleMsgs(OVX_INT_MODULE_CM), std::vector<ovx_u16>{2270}) << Log();
  ASSERT_TRUE(g_info_answer);
  EXPECT_EQ(g_info_answer->info_success, 1);
  ASSERT_TRUE(g_info_answer->headers);
  ASSERT_EQ(g_info_answer->headers->headers.size(), 1u);
  EXPECT_EQ(g_info_answer->headers->headers[0].name.text, "X-Share");
  EXPECT_EQ(g_info_answer->headers->headers[0].value.text, "seen");
  ASSERT_TRUE(g_info_answer->bodies);
  ASSERT_EQ(g_info_answer->bodies->bodies.size(), 1u);
  EXPECT_EQ(g_info_answer->bodies->bodies[0].value, "pong");
  // The received body is also kept in the call, besides the copy in the event.
  EXPECT_EQ(call_->rcvd_bodies.bodies.size(), 1u);
  // A refusal carries its cause and no lists.
  modules_.clear();
  g_info_answer.reset();
  ASSERT_EQ(Send(OVX_SSA_SEND_INFO), OVX_SUCCESS) << Log();
  ASSERT_EQ(Deliver(ResponseTo(LastText(), 486, "Busy Here", "X-Share: busy\r\n")), OVX_SUCCESS);
  ASSERT_TRUE(g_info_answer);
  EXPECT_EQ(g_info_answer->info_success, 0);
  // The exact cause is left open; what matters is that a refusal does not arrive with cause 0. The
  // X-Share header of the 486 is not passed on although the application wants it.
  EXPECT_NE(g_info_answer->cause, 0);
  EXPECT_FALSE(g_info_answer->headers);
  EXPECT_FALSE(g_info_answer->bodies);
}

// The preferred identity is taken from the record's calling identity, which differs from the
// line's own user, so the test can tell which of the two was used. Headers and body come from the
// record as well.
TEST_F(InDialog, InfoCarriesTheApplicationsHeaderAndBodyAndInImsModeThePreferredIdentity) {
  Cfg()->ims_mode = 1;
  ASSERT_TRUE(Registered());
  record_.calling_identity = ovx_address_st{};
  record_.calling_identity->address.text = "alice.work@ims.example";
  record_.calling_identity->address_type = 3;
  Connected();
  ovx_header_st h;
  h.name.text = "X-Share";
  h.value.text = "progress";
  record_.ssa_api_headers.headers.push_back(h);
  ovx_msg_body_st b;
  b.content_type.text = "application/vnd.share+xml";
  b.value = "<share state=\"live\"/>";
  record_.ssa_api_bodies.bodies.push_back(b);
  ASSERT_EQ(Send(OVX_SSA_SEND_INFO), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "INFO sip:bob@10.0.0.9:5070 SIP/2.0");
  EXPECT_EQ(Header(t, "X-Share"), "progress");
  EXPECT_EQ(Header(t, "P-Preferred-Identity"), "<sip:alice.work@ims.example>");
  EXPECT_EQ(Header(t, "Content-Type"), "application/vnd.share+xml");
  EXPECT_NE(t.find("\r\n\r\n<share state=\"live\"/>"), std::string::npos) << t;
  // The body leaves with this INFO and is removed from the record, so it is not repeated in the
  // next message.
  EXPECT_TRUE(record_.ssa_api_bodies.bodies.empty());
}

// Checks how the request's headers merge with the profile's in a re-INVITE: X-Share is simply
// added, while Supported takes the place of the profile's value instead of standing beside it.
TEST_F(InDialog, ReInviteTakesTheRequestsOwnSupportedTheApplicationsHeaderAndTheCallingIdentity) {
  Cfg()->ims_mode = 1;
  ASSERT_TRUE(Registered());
  record_.calling_identity = ovx_address_st{};
  record_.calling_identity->address.text = "alice.work@ims.example";
  record_.calling_identity->address_type = 3;
  Connected();
  ovx_header_st s;
  s.name.text = "Supported";
  s.value.text = "norefersub";
  ovx_header_st x;
  x.name.text = "X-Share";
  x.value.text = "modify";
  record_.ssa_api_headers.headers = {s, x};
  ASSERT_EQ(Send(OVX_SSA_SEND_OFFER_CHANGE, {0, 0, 2}), OVX_SUCCESS) << Log();
  const std::string t = LastText();
  EXPECT_EQ(t.substr(0, t.find("\r\n")), "INVITE sip:bob@10.0.0.9:5070 SIP/2.0");
  EXPECT_EQ(Header(t, "X-Share"), "modify");
  EXPECT_EQ(Header(t, "P-Preferred-Identity"), "<sip:alice.work@ims.example>");
  // The request's Supported replaces the profile's (100rel gone; the toolkit adds its own
  // session-timer option).
  const std::string supported = Header(t, "Supported");
  // The value is searched and not compared as a whole, since the toolkit may add options of its
  // own to the same header.
  EXPECT_NE(supported.find("norefersub"), std::string::npos) << t;
  EXPECT_EQ(supported.find("100rel"), std::string::npos) << t;
  EXPECT_EQ(Count(t, "Supported"), 1) << t;
}

}  // namespace
