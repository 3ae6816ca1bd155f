/*
 * Checks the messages formed from a call object, mostly by encoding them and searching the text.
 * Requests go through formRequest and are read from the UAC transaction; responses need
 * receiveInvite first and are read from the UAS transaction, or from the overlap record when sent
 * reliably. Profile, call object and err_ are shared by the steps of a test, so each step builds
 * on the state the previous one left, and a second SetUp starts afresh. Other tests cover where a
 * message is sent, how routes and im addresses are handled, and small helpers that need no call.
 */
#include <gtest/gtest.h>


#include "ims/sip/message.h"
#include "ims/sip/codec.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/receive.h"
#include "ims/sip_toolkit/tests/form_fixture.h"

namespace sip::testing {
namespace {

TEST_F(FormTest, InviteCarriesTheIdentityAndTransportHeaders) {
  Ref<SipMessage> inv = formRequest("INVITE");
  ASSERT_TRUE(inv);
  std::string t = text(inv.get());
  EXPECT_TRUE(t.starts_with("INVITE sip:bob@192.0.2.2 SIP/2.0\r\n")) << t;
  // The branch and the tag are generated, so only their form is checked. RFC 3261 requires z9hG4bK
  // at the start of a branch.
  EXPECT_TRUE(hasIdLine(t, "\r\nVia: SIP/2.0/UDP 192.0.2.1:5062;branch=", "z9hG4bK")) << t;
  EXPECT_TRUE(hasIdLine(t, "\r\nFrom: \"Alice\"<sip:alice@example.com>;tag=", "OVX_")) << t;
  // The line break right after the closing bracket shows that there is no tag: the peer has not
  // answered yet, so none is known.
  EXPECT_NE(t.find("\r\nTo: <sip:bob@192.0.2.2>\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nMax-Forwards: 70\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nCSeq: 1 INVITE\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nCall-ID: " + co_->commonInfo->callId + "\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nContact: <sip:alice@192.0.2.1:5062>\r\n"), std::string::npos) << t;
  EXPECT_EQ(co_->commonInfo->key->callDirection, 1u);
  // rfind with position 0 looks at the start only, so a result of 0 means the text begins with the
  // prefix.
  EXPECT_EQ(co_->commonInfo->key->localViaBranch.rfind("z9hG4bK", 0), 0u);
  EXPECT_EQ(co_->commonInfo->lastRequestMethod, "INVITE");
  // No answer has arrived, so the remote target can only come from the To address.
  ASSERT_TRUE(co_->commonInfo->remoteTarget);
  EXPECT_EQ(co_->commonInfo->remoteTarget->url->user, "bob");
  // The tag lives on in the dialog's From.
  EXPECT_TRUE(idForm(paramOf(co_->commonInfo->from, "tag"), "OVX_"));
}

// A CANCEL is matched to its INVITE by the branch, and RFC 3261 has it repeat the INVITE's
// Request-URI, To and CSeq number. The INVITE went out without a To tag, so the tag learnt from
// the 180 must stay out of the CANCEL.
TEST_F(FormTest, CancelAfterATaggedRingingKeepsBranchAndDropsTheToTag) {
  Ref<SipMessage> inv = formRequest("INVITE");
  sendAndReceive(inv, "SIP/2.0 180 Ringing", "b-tag");
  EXPECT_EQ(co_->callInfo->callState, 26u);
  Ref<SipMessage> cancel = formRequest("CANCEL");
  ASSERT_TRUE(cancel);
  EXPECT_EQ(topBranch(cancel.get()), topBranch(inv.get()));
  EXPECT_EQ(cancel->startLine->addrSpec->url->user, "bob");
  std::string t = text(cancel.get());
  EXPECT_NE(t.find("\r\nTo: <sip:bob@192.0.2.2>\r\n"), std::string::npos) << t;
  // Only the method changes; the number stays that of the INVITE.
  EXPECT_NE(t.find("\r\nCSeq: 1 CANCEL\r\n"), std::string::npos) << t;
  EXPECT_EQ(t.find("Contact:"), std::string::npos) << t;
  // The dialog keeps the tag it learnt.
  EXPECT_EQ(paramOf(co_->commonInfo->to, "tag"), "b-tag");
}

// The ACK of an error answer belongs to the INVITE transaction and keeps its branch. The ACK of a
// 2xx is a transaction of its own and needs a new one. Both keep the CSeq number of the INVITE,
// here 1.
TEST_F(FormTest, AckOfAnErrorReusesItsBranchAndTagAndAckOf200GetsANewBranch) {
  Ref<SipMessage> inv = formRequest("INVITE");
  Ref<SipMessage> busy = sendAndReceive(inv, "SIP/2.0 486 Busy Here", "busy-tag");
  Ref<SipMessage> ack = formRequest("ACK");
  ASSERT_TRUE(ack);
  // sendAndReceive copied this branch from the INVITE, so the ACK matches the INVITE as well.
  EXPECT_EQ(topBranch(ack.get()), topBranch(busy.get()));
  std::string t = text(ack.get());
  // The To tag comes from the answer being acknowledged, since the INVITE had none.
  EXPECT_NE(t.find(";tag=busy-tag\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nCSeq: 1 ACK\r\n"), std::string::npos) << t;

  FormTest::SetUp();  // a fresh call
  Ref<SipMessage> inv2 = formRequest("INVITE");
  sendAndReceive(inv2, "SIP/2.0 200 OK", "ok-tag", "Contact: <sip:bob@192.0.2.2:5070>\r\n");
  EXPECT_EQ(co_->callInfo->callState, 8u);
  Ref<SipMessage> ack2 = formRequest("ACK");
  ASSERT_TRUE(ack2);
  EXPECT_NE(topBranch(ack2.get()), topBranch(inv2.get()));
  EXPECT_NE(text(ack2.get()).find("\r\nCSeq: 1 ACK\r\n"), std::string::npos);
}

// For the side that was called, the local address is the To of the INVITE and the remote one its
// From. A request from this side has to swap them: alice with the tag made for the 200 goes in
// From, carol with carol-tag goes in To.
TEST_F(FormTest, RequestOfTheAnsweringSideReversesFromAndTo) {
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  ASSERT_EQ(uak_ivk_uaFormResponse(200, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  std::string ok = text(co_->uasTransaction->lastMessage.get());
  EXPECT_TRUE(hasIdLine(ok, "\r\nTo: <sip:alice@example.com>;tag=", "OVX_")) << ok;
  // State and number are set by hand so that a BYE can be formed without playing out the ACK. The
  // number is used as it stands: 7 gives CSeq 7, not 8, and it is unrelated to carol's 3.
  co_->callInfo->callState = 12;
  co_->commonInfo->localCseq = 7;
  Ref<SipMessage> bye = formRequest("BYE");
  ASSERT_TRUE(bye);
  std::string t = text(bye.get());
  EXPECT_TRUE(hasIdLine(t, "\r\nFrom: <sip:alice@example.com>;tag=", "OVX_")) << t;
  EXPECT_NE(t.find("\r\nTo: <sip:carol@192.0.2.7>;tag=carol-tag\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nCSeq: 7 BYE\r\n"), std::string::npos) << t;
  // The port 5080 shows that the Request-URI is taken from the Contact, because carol's From
  // address has no port.
  EXPECT_TRUE(t.starts_with("BYE sip:carol@192.0.2.7:5080 SIP/2.0")) << t;
}

TEST_F(FormTest, ReliableProvisionalResponses) {
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  // The fifth argument asks for a reliable response. Only provisional codes can be sent that way,
  // so a 200 is refused.
  EXPECT_EQ(uak_ivk_uaFormResponse(200, "INVITE", co_.get(), nullptr, 1, &err_), 0);
  EXPECT_EQ(err_.code, kErrResponseForming);
  ASSERT_EQ(uak_ivk_uaFormResponse(183, "INVITE", co_.get(), nullptr, 1, &err_), 1) << err_.text;
  // A reliable response is kept in a record of its own, and its text is read from there. The size
  // of 1 also shows that the refused 200 left no record behind.
  ASSERT_EQ(co_->overlapTransInfo.size(), 1u);
  const Uak_st_overlapTransInfo& rec = *co_->overlapTransInfo[0];
  // The number in the record and the RSeq header must agree, because the peer's PRACK refers to
  // that number.
  EXPECT_EQ(rec.rseq, 2u);
  std::string t = text(rec.lastMessage.get());
  EXPECT_TRUE(t.starts_with("SIP/2.0 183 Session Progress\r\n")) << t;
  EXPECT_NE(t.find("\r\nRSeq: 2\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nRequire: 100rel\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nVia: SIP/2.0/UDP 192.0.2.7:5080;branch=z9hG4bKcarol\r\n"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nCSeq: 3 INVITE\r\n"), std::string::npos) << t;
  // This profile has no Allow values, so the full built-in list appears in its fixed order.
  EXPECT_EQ(allowOrder(t), "INVITE,BYE,CANCEL,ACK,INFO,PRACK,COMET,OPTIONS,SUBSCRIBE,NOTIFY,MESSAGE,REFER,REGISTER,UPDATE");
  EXPECT_EQ(uak_fn_uaIsMessageRPR(rec.lastMessage.get(), nullptr), 0);
  // The answering side's tag is made once and kept.
  std::string tag(paramOf(co_->commonInfo->to, "tag"));
  EXPECT_TRUE(idForm(tag, "OVX_")) << tag;
  ASSERT_EQ(uak_ivk_uaFormResponse(486, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  std::string busy = text(co_->uasTransaction->lastMessage.get());
  EXPECT_NE(busy.find(";tag=" + tag + "\r\n"), std::string::npos) << busy;
  EXPECT_EQ(busy.find("Retry-After"), std::string::npos) << busy;  // no invitation to retry at once
}

// Contact is needed by some messages and not by others. Without one in the profile a 486 can be
// formed, but a 200 to an INVITE cannot, since the peer would not know where to send later
// requests.
TEST_F(FormTest, ContactRules) {
  profile_->contacts.clear();
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  EXPECT_EQ(uak_ivk_uaFormResponse(486, "INVITE", co_.get(), nullptr, 0, &err_), 1);
  EXPECT_EQ(uak_ivk_uaFormResponse(200, "INVITE", co_.get(), nullptr, 0, &err_), 0);
  EXPECT_EQ(err_.code, kErrResponseForming);
  FormTest::SetUp();
  profile_->contacts.clear();
  // A tel contact is not enough for an INVITE, while a MESSAGE can be formed with the same
  // profile.
  ASSERT_EQ(uak_ivk_uaAddDefaultContact(profile_.get(), nullptr, "+15550100", 0, "tel", &err_), 1);
  EXPECT_EQ(uak_ivk_uaFormRequest("INVITE", co_.get(), nullptr, &err_), 0);
  EXPECT_EQ(err_.code, kErrCallObjectMember);
  // The refused request left nothing in the transaction that could be sent by mistake.
  EXPECT_FALSE(co_->uacTransaction->lastMessage);
  EXPECT_EQ(uak_ivk_uaFormRequest("MESSAGE", co_.get(), nullptr, &err_), 1);
}

TEST_F(FormTest, StatusCodeSpecificHeaders) {
  // The 1 is the merge mark: values given in separate calls end up in one list, as the two
  // Supported values below show.
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Allow", "REGISTER", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Allow", "MESSAGE", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Supported", "100rel", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Supported", "timer", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Accept", "application/sdp,text/plain", 0, &err_), 1);
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  ASSERT_EQ(uak_ivk_uaFormResponse(200, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  std::string ok = text(co_->uasTransaction->lastMessage.get());
  // The profile's two methods come first, in the order they were added, followed by the five the
  // response adds itself.
  EXPECT_EQ(allowOrder(ok), "REGISTER,MESSAGE,INVITE,ACK,OPTIONS,CANCEL,BYE");
  EXPECT_NE(ok.find("\r\nSupported: 100rel,timer\r\n"), std::string::npos) << ok;
  ASSERT_EQ(uak_ivk_uaFormResponse(415, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  std::string t415 = text(co_->uasTransaction->lastMessage.get());
  // The profile names application/sdp first, but the response lists text/plain first. The
  // positions are compared so that this order is pinned too.
  std::size_t plain = t415.find("text/plain"), sdp = t415.find("application/sdp");
  ASSERT_NE(plain, std::string::npos) << t415;
  ASSERT_NE(sdp, std::string::npos) << t415;
  EXPECT_LT(plain, sdp) << t415;
  // A Retry-After the application put into the processed headers is what the response carries.
  Ref<Uak_st_headerList> ra;
  ASSERT_EQ(uak_ivk_uaInitHeaderList(&ra, SipHdrTypeRetryAfterDelta, nullptr, &err_), 1);
  SipHeader h;
  Error e = 0;
  ASSERT_EQ(sip_parseHeaderFromString("Retry-After: 120", SipHdrTypeRetryAfterDelta, &h, &e), 1);
  // The header takes the path an application would use: parsed, put in a list of its type, and the
  // list added to the UAS transaction, where the next response picks it up.
  ra->headers.push_back(h);
  co_->uasTransaction->processedHeaders.push_back(ra);
  ASSERT_EQ(uak_ivk_uaFormResponse(486, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  EXPECT_NE(text(co_->uasTransaction->lastMessage.get()).find("\r\nRetry-After: 120\r\n"), std::string::npos);
  // A processed list of the Contact family makes forming fail.
  Ref<Uak_st_headerList> contacts;
  ASSERT_EQ(uak_ivk_uaInitHeaderList(&contacts, SipHdrTypeContact, nullptr, &err_), 1);
  contacts->headers.push_back(profile_->contacts[0]);
  co_->uasTransaction->processedHeaders.push_back(contacts);
  EXPECT_EQ(uak_ivk_uaFormResponse(486, "INVITE", co_.get(), nullptr, 0, &err_), 0);
}

// The helper works on a message that is already formed and changes it in place, so the text is
// encoded again after each call.
TEST_F(FormTest, SupportedOfTheProfileAddedToAProvisionalResponse) {
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Supported", "100rel", 1, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "Supported", "timer", 1, &err_), 1);
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  ASSERT_EQ(uak_ivk_uaFormResponse(180, "INVITE", co_.get(), nullptr, 0, &err_), 1) << err_.text;
  SipMessage* m = co_->uasTransaction->lastMessage.get();
  EXPECT_EQ(text(m).find("\r\nSupported:"), std::string::npos) << "a 180 carries none by itself";
  ASSERT_EQ(uak_fn_uaAddSupportedHdrToSipMsg(profile_.get(), m, &err_), 1) << err_.text;
  const std::string t = text(m);
  EXPECT_NE(t.find("\r\nSupported: 100rel,timer\r\n"), std::string::npos) << t;
  // The first and the last match are at the same position, so both values share a single header.
  EXPECT_EQ(t.find("\r\nSupported:"), t.rfind("\r\nSupported:")) << "one line";
  // A Supported default header without the merge mark is not one the function adds.
  Ref<Uak_st_initData> other;
  ASSERT_EQ(uak_ivk_uaInitInitData(&other, &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(other.get(), "Supported", "path", 0, &err_), 1);
  // Having nothing to add counts as success. The return value therefore does not tell whether the
  // message changed, and the text has to be checked.
  ASSERT_EQ(uak_fn_uaAddSupportedHdrToSipMsg(other.get(), m, &err_), 1) << err_.text;
  EXPECT_EQ(text(m).find("path"), std::string::npos);
  ASSERT_EQ(uak_fn_uaAddSupportedHdrToSipMsg(nullptr, m, &err_), 1) << "no profile: nothing to add";
  // A missing message is an error, unlike a missing profile.
  EXPECT_EQ(uak_fn_uaAddSupportedHdrToSipMsg(profile_.get(), nullptr, &err_), 0);
}

// A redirect tells the caller where else to try, so the contacts come from the list passed in and
// not from the profile. Their order is kept, because dave has to come before erin.
TEST_F(FormTest, RedirectResponseCarriesOnlyTheGivenContacts) {
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  std::vector<SipHeader> contacts(3);
  Error e = 0;
  ASSERT_EQ(sip_parseHeaderFromString("Contact: <sip:dave@192.0.2.9:5070>", SipHdrTypeContactAddress, &contacts[0], &e), 1);
  ASSERT_EQ(sip_parseHeaderFromString("Contact: <tel:+15550111>", SipHdrTypeContactAddress, &contacts[1], &e), 1);
  ASSERT_EQ(sip_parseHeaderFromString("Contact: <sip:erin@192.0.2.10>", SipHdrTypeContactAddress, &contacts[2], &e), 1);
  ASSERT_EQ(uak_ivk_uaFormRedirectResponse(302, "INVITE", &contacts, co_.get(), &err_), 1) << err_.text;
  std::string t = text(co_->uasTransaction->lastMessage.get());
  EXPECT_EQ(t.rfind("SIP/2.0 302 Moved Temporarily\r\n", 0), 0u) << t;
  std::size_t dave = t.find("sip:dave@192.0.2.9:5070"), erin = t.find("sip:erin@192.0.2.10");
  ASSERT_NE(dave, std::string::npos) << t;
  ASSERT_NE(erin, std::string::npos) << t;
  EXPECT_LT(dave, erin);
  // The profile's own Contact and, without the all-kinds flag, the tel contact are left out.
  EXPECT_EQ(t.find("alice@192.0.2.1"), std::string::npos) << t;
  EXPECT_EQ(t.find("tel:+15550111"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nCSeq: 3 INVITE\r\n"), std::string::npos) << t;
  // The flag is on the call object and takes effect at the next forming: the same list, refused
  // its tel entry before, now yields it.
  co_->callInfo->contactAllKinds = 1;
  ASSERT_EQ(uak_ivk_uaFormRedirectResponse(302, "INVITE", &contacts, co_.get(), &err_), 1) << err_.text;
  EXPECT_NE(text(co_->uasTransaction->lastMessage.get()).find("tel:+15550111"), std::string::npos);
}

// The checks go from missing arguments to a missing transaction and then to the Contact rule.
TEST_F(FormTest, RedirectResponseRefusals) {
  std::vector<SipHeader> none;
  EXPECT_EQ(uak_ivk_uaFormRedirectResponse(302, "INVITE", nullptr, co_.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  EXPECT_EQ(uak_ivk_uaFormRedirectResponse(302, "INVITE", &none, nullptr, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  // This case gives the same code as the missing arguments above, so only the text tells them
  // apart.
  co_->uasTransaction.reset();
  EXPECT_EQ(uak_ivk_uaFormRedirectResponse(302, "INVITE", &none, co_.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  EXPECT_NE(std::string(err_.text).find("UAS transaction is not initialized."), std::string::npos) << err_.text;
  // The transaction was dropped above, and receiveInvite needs one to store the INVITE in.
  FormTest::SetUp();
  receiveInvite("INVITE sip:alice@192.0.2.1:5062 SIP/2.0\r\n");
  // An empty list leaves a 3xx to an INVITE without Contact; one to a SUBSCRIBE must carry one.
  ASSERT_EQ(uak_ivk_uaFormRedirectResponse(302, "INVITE", &none, co_.get(), &err_), 1) << err_.text;
  EXPECT_EQ(text(co_->uasTransaction->lastMessage.get()).find("Contact"), std::string::npos);
  // The transaction still belongs to an INVITE, so it is the method argument that decides whether
  // a Contact is required.
  EXPECT_EQ(uak_ivk_uaFormRedirectResponse(302, "SUBSCRIBE", &none, co_.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrResponseForming);
  EXPECT_NE(std::string(err_.text).find("Unable to set the contact headers"), std::string::npos) << err_.text;
}

// Ignores the address it is asked about and succeeds with a sip address, which a request can be
// sent to.
int ResolveToProxy(std::string* out, const SipAddrSpec*) {
  *out = "sip:proxy.example.com:5070";
  return 1;
}
// Also reports success, but its answer is again an im address, so the caller must look at the
// result and not just at the return value.
int ResolveToIm(std::string* out, const SipAddrSpec*) {
  *out = "im:proxy.example.com:5070";
  return 1;
}

// An im address names no SIP destination and has to be resolved first. As the Request-URI it may
// stay unresolved, but in a Route header it makes forming fail.
TEST_F(FormTest, ImUrisInRoutesAndTheRequestUriGoThroughTheResolver) {
  // A strict im next hop is the Request-URI: without a resolver (as on the phone) it stays.
  ASSERT_EQ(uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), nullptr, "relay.example.com", 0, nullptr, "im", &err_), 1);
  ASSERT_EQ(uak_ivk_uaFormRequest("OPTIONS", co_.get(), nullptr, &err_), 1) << err_.text;
  EXPECT_EQ(text(co_->uacTransaction->lastMessage.get()).rfind("OPTIONS im:relay.example.com SIP/2.0\r\n", 0), 0u);
  Ref<SipAddrSpec> out;
  // Called directly, the missing resolver is an error, although the forming above accepted the
  // same address.
  EXPECT_EQ(uak_fn_uaResolveImUrl(&out, profile_->preloadedRoutes[0].body->addrSpec.get(), &err_), 0);
  EXPECT_EQ(err_.code, kErrCallback);
  Uak_st_toolkitInit init;
  init.imResolverHook = &ResolveToProxy;
  ASSERT_EQ(uak_ivk_uaInitToolkit(&init, &err_), 1);
  ASSERT_EQ(uak_ivk_uaFormRequest("OPTIONS", co_.get(), nullptr, &err_), 1) << err_.text;
  EXPECT_EQ(text(co_->uacTransaction->lastMessage.get()).rfind("OPTIONS sip:proxy.example.com:5070 SIP/2.0\r\n", 0), 0u);

  // An im URI among the Route headers: replaced by the resolved address, or forming fails.
  profile_->preloadedRoutes.clear();
  // With a loose route first, the im address is no longer the next hop and stays among the Route
  // headers, which is the case to be tested now.
  ASSERT_EQ(uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), nullptr, "edge.example.com", 5060, "lr", "sip", &err_), 1);
  ASSERT_EQ(uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), nullptr, "relay.example.com", 0, nullptr, "im", &err_), 1);
  // Drops headers kept on the call, so that the earlier strict route cannot take part in the next
  // request.
  co_->persistentHeaders.clear();
  ASSERT_EQ(uak_ivk_uaFormRequest("OPTIONS", co_.get(), nullptr, &err_), 1) << err_.text;
  std::string t = text(co_->uacTransaction->lastMessage.get());
  EXPECT_EQ(t.find("im:"), std::string::npos) << t;
  EXPECT_NE(t.find("Route: <sip:edge.example.com:5060;lr>,<sip:proxy.example.com:5070>"), std::string::npos) << t;
  // The two ways to fail: no resolver at all, and one whose answer is still an im address. The
  // cast gives both list elements the same type, without which the loop would not compile.
  for (Uak_fn_imResolver hook : {static_cast<Uak_fn_imResolver>(nullptr), &ResolveToIm}) {
    init.imResolverHook = hook;
    ASSERT_EQ(uak_ivk_uaInitToolkit(&init, &err_), 1);
    EXPECT_EQ(uak_ivk_uaFormRequest("OPTIONS", co_.get(), nullptr, &err_), 0);
    EXPECT_EQ(err_.code, kErrImRoute);
  }
}

// The kind decides which member is released: 1 drops the address and leaves the transport, while
// the default kind drops the transport and leaves the address. The other member is left as it was.
TEST(DestinationDetails, ReleasedByTheirKind) {
  Uak_st_destDetails request;
  request.kind = 1;
  request.addrSpec = make<SipAddrSpec>();
  request.transport = make<Uak_st_transportInfo>();
  Ref<SipAddrSpec> held = request.addrSpec;
  EXPECT_EQ(uak_fn_uaFreeContactTransportElem(&request), 1);
  EXPECT_FALSE(request.addrSpec);
  EXPECT_TRUE(request.transport);
  // A count of 1 shows that exactly one reference was given up, the one in the structure.
  EXPECT_EQ(held->refCount, 1u);  // the caller's own reference survives
  Uak_st_destDetails response;
  response.transport = make<Uak_st_transportInfo>();
  response.addrSpec = held;
  EXPECT_EQ(uak_fn_uaFreeContactTransportElem(&response), 1);
  EXPECT_FALSE(response.transport);
  EXPECT_TRUE(response.addrSpec);
  EXPECT_EQ(uak_fn_uaFreeContactTransportElem(nullptr), 1);
}

// A code without an entry gives a fixed text and not null, so the result can be printed without a
// check. 412 has no entry and is treated like 499.
TEST(ReasonPhrases, TableAndTheUnknownCode) {
  EXPECT_STREQ(uak_fn_uaGetReasonPhrase(499), "Unknown Reponse code");
  EXPECT_STREQ(uak_fn_uaGetReasonPhrase(412), "Unknown Reponse code");
  EXPECT_STREQ(uak_fn_uaGetReasonPhrase(413), "Request Entity Too Long");
  EXPECT_STREQ(uak_fn_uaGetReasonPhrase(481), "Call Leg/Transaction Does Not Exist");
  EXPECT_STREQ(uak_fn_uaGetReasonPhrase(504), "Server Time-out");
  EXPECT_STREQ(uak_fn_uaGetReasonPhrase(183), "Session Progress");
}

TEST(TransactionClass, ByKindMethodAndDirection) {
  struct Case {
    // Kind 0 is a request and 1 a response; received is 0 for sent and 1 for received. A BYE
    // response that was received answers our own request, so it is UAC; one that we send is UAS.
    // Kind 7 is neither: it makes a MESSAGE invalid, while a sent INVITE is still classed as UAC.
    std::uint32_t kind, method, received, cls;
  } cases[] = {
      {0, kMethodInviteNo, 0, kTxnClassCallUac}, {0, kMethodInviteNo, 1, kTxnClassCallUas},
      {1, kMethodByeNo, 1, kTxnClassCallUac},    {1, kMethodByeNo, 0, kTxnClassCallUas},
      {0, kMethodPrackNo, 0, kTxnClassOverlap},  {0, kMethodMessageNo, 0, kTxnClassOtherUac},
      {1, kMethodMessageNo, 0, kTxnClassOtherUas}, {7, kMethodMessageNo, 0, kTxnClassInvalid},
      {7, kMethodInviteNo, 0, kTxnClassCallUac},
  };
  for (const Case& c : cases)
    EXPECT_EQ(uak_fn_uaGetTransactionClass(nullptr, c.kind, c.method, c.received), c.cls)
        << c.kind << " " << c.method << " " << c.received;
  // Starts at a value no check below expects, so an output left unwritten would show.
  std::uint32_t m = 99;
  Uak_st_error err;
  ASSERT_EQ(uak_fn_uaGetMethodFromString("invite", &m, &err), 1);
  // SIP method names are case-sensitive, so the lower-case form is accepted as some other method
  // and not as INVITE.
  EXPECT_EQ(m, kMethodOtherNo);
  ASSERT_EQ(uak_fn_uaGetMethodFromString("REFER", &m, &err), 1);
  EXPECT_EQ(m, kMethodReferNo);
  EXPECT_EQ(uak_fn_uaGetMethodFromString(nullptr, &m, &err), 0);
}

// The lr parameter marks a loose route: the Request-URI stays the remote target and the route goes
// in a Route header. Without it the route is strict and the two change places, so the route
// becomes the Request-URI and bob moves to the Route header.
TEST_F(FormTest, LooseAndStrictRoutes) {
  ASSERT_EQ(uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), nullptr, "pcscf.example.com", 5060, "lr", "sip", &err_), 1);
  Ref<SipMessage> inv = formRequest("INVITE");
  ASSERT_TRUE(inv);
  std::string t = text(inv.get());
  EXPECT_TRUE(t.starts_with("INVITE sip:bob@192.0.2.2 SIP/2.0")) << t;
  EXPECT_NE(t.find("\r\nRoute: <sip:pcscf.example.com:5060;lr>\r\n"), std::string::npos) << t;
  // One entry only: with a loose route the remote target is not repeated as a Route.
  EXPECT_EQ(inv->slots[SipHdrTypeRoute].size(), 1u);
  Uak_st_destDetails d;
  ASSERT_EQ(uak_ivk_uaGetDestinationDetails(co_.get(), nullptr, inv.get(), &d, &err_), 1);
  EXPECT_EQ(d.kind, 1u);
  // The request is sent to the route's host, although its Request-URI names bob.
  EXPECT_EQ(d.addrSpec->url->host, "pcscf.example.com");
  // The CANCEL goes where the INVITE went.
  Ref<SipMessage> cancel = formRequest("CANCEL");
  ASSERT_EQ(uak_ivk_uaGetDestinationDetails(co_.get(), nullptr, cancel.get(), &d, &err_), 1);
  EXPECT_EQ(d.addrSpec->url->host, "pcscf.example.com");

  FormTest::SetUp();
  ASSERT_EQ(uak_ivk_uaAddDefaultPreLoadedRoute(profile_.get(), nullptr, "strict.example.com", 5060, nullptr, "sip", &err_), 1);
  Ref<SipMessage> inv2 = formRequest("INVITE");
  std::string t2 = text(inv2.get());
  EXPECT_TRUE(t2.starts_with("INVITE sip:strict.example.com:5060 SIP/2.0")) << t2;
  EXPECT_NE(t2.find("\r\nRoute: <sip:bob@192.0.2.2>\r\n"), std::string::npos) << t2;
  EXPECT_EQ(inv2->slots[SipHdrTypeRoute].size(), 1u);

  // Only the remote target in the route set: no Route header.
  FormTest::SetUp();
  EXPECT_EQ(text(formRequest("INVITE").get()).find("Route:"), std::string::npos);
}

TEST_F(FormTest, ResponseDestinationsFromTheTopVia) {
  struct Case {
    const char* via;
    bool ok;
    std::string address;
    std::uint16_t port;
    std::uint32_t scheme;
  } cases[] = {
      {"SIP/2.0/TCP [2001:db8::5]:5070;branch=z9hG4bKx;received=2001:db8::9", true, "2001:db8::9", 5070, 2},
      {"SIP/2.0/UDP [2001:db8::5]:5070;branch=z9hG4bKx", true, "2001:db8::5", 5070, 1},
      {"SIP/2.0/UDP 192.0.2.7;branch=z9hG4bKx", true, "192.0.2.7", 5060, 1},
      {"SIP/2.0/udp 192.0.2.7:5090;branch=z9hG4bKx;received=198.51.100.1;maddr=239.1.1.1", true, "239.1.1.1", 5090, 1},
      {"SIP/2.0/tcp 192.0.2.7:5090;branch=z9hG4bKx", true, "192.0.2.7", 5090, 2},
      {"SIP/2.0/UDP 192.0.2.7:99999;branch=z9hG4bKx", false, "", 0, 0},
  };
  for (const Case& c : cases) {
    Ref<SipMessage> r = decode("SIP/2.0 200 OK\r\nVia: " + std::string(c.via) +
                               "\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\nCall-ID: 1\r\nCSeq: 1 INVITE\r\n"
                               "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(r) << c.via;
    // Declared inside the loop so that no row can pass on values left by the one before.
    Uak_st_destDetails d;
    EXPECT_EQ(uak_ivk_uaGetDestinationDetails(co_.get(), nullptr, r.get(), &d, &err_), c.ok ? 1 : 0) << c.via;
    if (!c.ok) {
      EXPECT_EQ(err_.code, kErrNoDestination);
      continue;
    }
    EXPECT_EQ(d.kind, 0u);
    EXPECT_EQ(d.transport->address, c.address) << c.via;
    EXPECT_EQ(d.transport->port, c.port) << c.via;
    EXPECT_EQ(d.transport->scheme, c.scheme) << c.via;
    // The lookup also stores the destination in the UAS transaction, so it changes the call object
    // as well as filling d.
    EXPECT_EQ(co_->uasTransaction->destInfo->scheme, c.scheme) << c.via;
  }
  // A maddr longer than a host name can be is refused.
  Ref<SipMessage> r = decode("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.7;maddr=" + std::string(300, 'm') +
                             "\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>\r\nCall-ID: 1\r\nCSeq: 1 INVITE\r\n"
                             "Content-Length: 0\r\n\r\n");
  Uak_st_destDetails d;
  EXPECT_EQ(uak_ivk_uaGetDestinationDetails(co_.get(), nullptr, r.get(), &d, &err_), 0);
  EXPECT_EQ(err_.code, kErrNoDestination);
}

// The parameters of the next hop's address outrank the profile: transport=TcP, in any case of
// letters, turns the usual UDP Via into TCP, and maddr replaces the host as the place to send to.
TEST_F(FormTest, NextHopTransportParameterSetsViaAndScheme) {
  SipHeader to;
  Error e = 0;
  ASSERT_EQ(sip_parseHeaderFromString("To: <sip:bob@192.0.2.2;transport=TcP;method=INVITE;maddr=192.0.2.99>",
                                      SipHdrTypeTo, &to, &e), 1);
  // Replaced directly, because the address with its parameters is to be the next hop.
  co_->commonInfo->to = to;
  ASSERT_EQ(uak_ivk_uaFormRequest("MESSAGE", co_.get(), nullptr, &err_), 1) << err_.text;
  Ref<SipMessage> msg = co_->uacTransaction->lastMessage;
  ASSERT_TRUE(msg);
  Uak_st_destDetails d;
  ASSERT_EQ(uak_ivk_uaGetDestinationDetails(co_.get(), nullptr, msg.get(), &d, &err_), 1);
  EXPECT_EQ(d.addrSpec->url->host, "192.0.2.99");
  // The method parameter has no meaning in a destination and must be gone.
  for (const Ref<SipParam>& p : d.addrSpec->url->params) EXPECT_NE(p->name, "method");
  EXPECT_EQ(co_->uacTransaction->destInfo->scheme, 2u);
  EXPECT_EQ(msg->slots[SipHdrTypeVia][0]->text, "SIP/2.0/TCP");
}

// Each reserved character becomes a percent sign with two lower-case hex digits, for example @
// becomes %40. The percent sign is escaped too, otherwise the text could not be restored exactly.
TEST(UrlEscapes, RoundTrip) {
  std::string raw = "abc@x.com;from-tag=1?to-tag=2 %<>";
  std::string esc = uak_fn_uaEscapeForUrl(raw);
  EXPECT_EQ(esc, "abc%40x.com%3bfrom-tag%3d1%3fto-tag%3d2%20%25%3c%3e");
  uak_fn_uaUnescapeInPlace(&esc);
  EXPECT_EQ(esc, raw);
  // The escape is cut off after one digit, so it is left as it is and nothing is read beyond the
  // end.
  std::string tail = "ab%4";
  uak_fn_uaUnescapeInPlace(&tail);
  EXPECT_EQ(tail, "ab%4");
}

}  // namespace
}  // namespace sip::testing
