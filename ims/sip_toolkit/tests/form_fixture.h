// A call object ready for forming: a profile (From, Contact, transport), a To, a Call-ID, and
// helpers that play the peer's part by decoding the answers a peer would send.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/profile.h"
#include "ims/sip_toolkit/src/util.h"
#include "ims/sip_toolkit/tests/ua_fixture.h"

namespace sip::testing {

// A null message gives empty text, so a search in it simply finds nothing. A failed encode is
// reported with its error code but does not stop the test. The buffer starts at kMaxMessageText
// bytes and is cut to the encoded length, so comparisons see no padding.
inline std::string text(SipMessage* m) {
  if (!m) return {};
  std::string buf(kMaxMessageText, '\0');
  std::size_t len = 0;
  Error e = 0;
  EXPECT_EQ(sip_encodeMessage(m, kEncodeContentLength, buf.data(), buf.size(), &len, &e), 1) << e;
  buf.resize(len);
  return buf;
}

// Gives an empty string when the message has no Via. Two messages without one would therefore
// compare equal.
inline std::string topBranch(const SipMessage* m) {
  const SipCommonHeader* v = toolkit_detail::firstBody(m, SipHdrTypeVia);
  return v ? std::string(toolkit_detail::paramValue(v->params, "branch", true)) : std::string();
}

// Returns a view and not a copy, so copy the value before forming another message if it is needed
// afterwards.
inline std::string_view paramOf(const SipHeader& h, std::string_view name) {
  return h.body ? toolkit_detail::paramValue(h.body->params, name, false) : std::string_view();
}

// The methods of the Allow headers of a message text, in order, joined with ",".
inline std::string allowOrder(const std::string& t) {
  std::string out;
  // The leading line break keeps the match to header names at the start of a line. The pattern is
  // 9 characters long, hence at + 9 for the start of the value.
  for (std::size_t at = t.find("\r\nAllow: "); at != std::string::npos; at = t.find("\r\nAllow: ", at + 1)) {
    std::size_t start = at + 9, end = t.find("\r\n", start);
    if (!out.empty()) out += ',';
    out += t.substr(start, end - start);  // one line may hold several, comma-separated
  }
  return out;
}

class FormTest : public ToolkitTest {
 protected:
  // Some tests call this again halfway through to get a fresh profile and call, so everything a
  // test relies on has to be set here and not in a constructor.
  void SetUp() override {
    ToolkitTest::SetUp();
    ASSERT_EQ(uak_ivk_uaInitInitData(&profile_, &err_), 1);
    ASSERT_EQ(uak_ivk_uaSetDefaultFrom(profile_.get(), "Alice", "alice@example.com", 0, "sip", &err_), 1);
    ASSERT_EQ(uak_ivk_uaAddDefaultContact(profile_.get(), nullptr, "alice@192.0.2.1", 5062, "sip", &err_), 1);
    ASSERT_EQ(uak_ivk_uaSetDefaultTransport(profile_.get(), "192.0.2.1", 5062, &err_), 1);
    co_ = newCall();
    ASSERT_EQ(uak_ivk_uaSetInitDataInCallObject(co_.get(), profile_, &err_), 1);
    // The call gets a From body of its own, cloned from the profile's. Forming puts a tag in the
    // call's From, and a shared body would carry that tag into the profile.
    co_->commonInfo->from = SipHeader{SipHdrTypeFrom, make<SipCommonHeader>()};
    Error e = 0;
    ASSERT_EQ(sip_cloneSipCommonHeader(co_->commonInfo->from.body.get(), profile_->from.body.get(), &e), 1);
    ASSERT_EQ(uak_ivk_uaSetTo(co_.get(), nullptr, "bob@192.0.2.2", 0, "sip", &err_), 1);
    co_->commonInfo->callId = uak_fn_uaFormCallIdValue(profile_.get(), nullptr);
  }

  // Forms a request on the call object's UAC side and applies the sent transition.
  Ref<SipMessage> formRequest(const char* method) {
    // A refusal is recorded as a failure and a null reference comes back, so callers check the
    // result before using it. Tests that expect a refusal call uak_ivk_uaFormRequest directly.
    if (!uak_ivk_uaFormRequest(method, co_.get(), nullptr, &err_)) {
      ADD_FAILURE() << method << ": " << err_.code << " " << err_.text;
      return {};
    }
    Ref<SipMessage> m = co_->uacTransaction->lastMessage;
    EXPECT_EQ(uak_fn_uaChangeCallStateRequest(co_.get(), nullptr, m.get(), kStateSent, &err_), 1);
    return m;
  }

  // The peer's answer to a request formed here, decoded and taken into the call object.
  Ref<SipMessage> sendAndReceive(const Ref<SipMessage>& req, const std::string& statusLine, const std::string& toTag,
                                 const std::string& extra = "") {
    // The answer echoes the request's top branch, Call-ID and CSeq and the call's From tag, as a
    // real peer would. The request must carry a CSeq, and extra must consist of whole header
    // lines, each with its line break.
    const SipCommonHeader* cseq = toolkit_detail::firstBody(req.get(), SipHdrTypeCseq);
    std::string t = statusLine + "\r\nVia: SIP/2.0/UDP 192.0.2.1:5062;branch=" + topBranch(req.get()) +
                    "\r\nFrom: <sip:alice@example.com>;tag=" + std::string(paramOf(co_->commonInfo->from, "tag")) +
                    "\r\nTo: <sip:bob@192.0.2.2>;tag=" + toTag + "\r\nCall-ID: " + co_->commonInfo->callId +
                    "\r\nCSeq: " + std::to_string(cseq->number) + " " + cseq->text + "\r\n" + extra +
                    "Content-Length: 0\r\n\r\n";
    Ref<SipMessage> r = decode(t);
    EXPECT_EQ(uak_fn_uaUpdateCallConstants(co_.get(), r.get(), 1, &err_), 1);
    EXPECT_EQ(uak_fn_uaChangeCallStateResponse(co_.get(), nullptr, r.get(), kStateReceived, &err_), 1);
    // The answer replaces the request as the last message, so a caller that still needs the
    // request must hold its own reference.
    co_->uacTransaction->lastMessage = r;
    return r;
  }

  // An INVITE from carol, taken into the call object as the answering side.
  void receiveInvite(const std::string& requestLine) {
    // requestLine must bring its own line break, because the Via follows it directly.
    Ref<SipMessage> inv = decode(requestLine +
                                 "Via: SIP/2.0/UDP 192.0.2.7:5080;branch=z9hG4bKcarol\r\n"
                                 "From: <sip:carol@192.0.2.7>;tag=carol-tag\r\n"
                                 "To: <sip:alice@example.com>\r\n"
                                 "Call-ID: carol-call\r\n"
                                 "CSeq: 3 INVITE\r\n"
                                 "Contact: <sip:carol@192.0.2.7:5080>\r\n"
                                 "Content-Length: 0\r\n\r\n");
    ASSERT_TRUE(inv);
    // 2 marks the answering side; a call that sends the INVITE gets 1.
    co_->commonInfo->key->callDirection = 2;
    ASSERT_EQ(uak_fn_uaUpdateCallConstants(co_.get(), inv.get(), 1, &err_), 1);
    // Has to agree with the CSeq number in the text above.
    co_->commonInfo->remoteCseq = 3;
    // Responses take their Via from this processed list, so without this step they would lack
    // carol's Via.
    for (std::uint32_t type : {SipHdrTypeVia, SipHdrTypeRecordRoute})
      ASSERT_EQ(uak_fn_uaAddHdrListToProcessedHdrsInCallObj(co_->uasTransaction.get(), nullptr, inv.get(), type, &err_), 1);
    ASSERT_EQ(uak_fn_uaChangeCallStateRequest(co_.get(), nullptr, inv.get(), kStateReceived, &err_), 1);
    ASSERT_EQ(uak_fn_uaCreateRoutePathInCallObj(co_.get(), "INVITE", inv.get(), &err_), 1);
    // Forming a response puts the response in this same place, so the INVITE is found here only
    // until then.
    co_->uasTransaction->lastMessage = inv;
  }

  // The call object refers to this same profile, so changes a test makes after SetUp still affect
  // what is formed.
  Ref<Uak_st_initData> profile_;
  Ref<Uak_st_callObject> co_;
};

}  // namespace sip::testing
