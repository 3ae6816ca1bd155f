/*
 * Follows a Replaces header from its making, through its escaped form inside a Refer-To URI, back
 * to a parsed header, and checks the header lists, stored bodies and name records used beside it.
 * Forming takes the Call-ID and tags either from arguments or from the call's dialog. Reading back
 * unescapes the URI header, parses it and removes it from the URI. Records are reference counted,
 * so several tests compare pointers or counts to show who shares an object.
 */
#include <gtest/gtest.h>

#include "ims/sip/message.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/replaces.h"
#include "ims/sip_toolkit/tests/form_fixture.h"

namespace sip::testing {
namespace {

using ReplacesTest = FormTest;

// Parses one header line for use as test input. EXPECT is used because ASSERT cannot appear in a
// function that returns a value; callers get the header even after a failed parse.
SipHeader parsedHeader(std::uint32_t type, const std::string& line) {
  SipHeader h;
  Error e = 0;
  EXPECT_EQ(sip_parseHeaderFromString(line, type, &h, &e), 1) << line;
  return h;
}

TEST_F(ReplacesTest, EscapedInTheReferToAndReadBack) {
  SipHeader rep;
  // The arguments after the Call-ID are the to-tag and then the from-tag, yet the encoded form
  // below puts from-tag first.
  ASSERT_EQ(uak_ivk_uaFormAndInsertReplaces(nullptr, "abc", "1", "2", &rep, &err_), 1);
  std::string url;
  ASSERT_EQ(uak_ivk_uaFormURLStringFromReplacesHeader(&rep, &url, &err_), 1);
  // The value starts with an escaped space, and ";" and "=" become %3b and %3d. Left bare, the
  // semicolons would be read as parameters of the URI rather than as part of the Replaces value.
  EXPECT_EQ(url, "%20abc%3bfrom-tag%3d2%3bto-tag%3d1");

  SipHeader referTo = parsedHeader(SipHdrTypeReferTo,
                                   "Refer-To: <sip:carol@example.com?Replaces=abc%3bto-tag%3d1%3bfrom-tag%3d2>");
  Ref<SipCommonHeader> back;
  ASSERT_EQ(uak_ivk_uaGetReplacesHeaderFromReferTo(referTo.body.get(), &back, &err_), 1) << err_.text;
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "abc");
  EXPECT_EQ(toolkit_detail::paramValue(back->params, "to-tag", false), "1");
  EXPECT_EQ(toolkit_detail::paramValue(back->params, "from-tag", false), "2");
  // Reading changes its input: the URI header is taken out, so a second read of the same Refer-To
  // would not find the Replaces again.
  EXPECT_TRUE(referTo.body->addrSpec->url->headers.empty());

  SipHeader plain = parsedHeader(SipHdrTypeReferTo, "Refer-To: <sip:carol@example.com>");
  // A Refer-To without Replaces counts as success. The result must be reset, since back still
  // holds the header from the previous read.
  ASSERT_EQ(uak_ivk_uaGetReplacesHeaderFromReferTo(plain.body.get(), &back, &err_), 1);
  EXPECT_FALSE(back);
  // With an explicit Call-ID, both tags must be given too.
  EXPECT_EQ(uak_ivk_uaFormAndInsertReplaces(nullptr, "abc", nullptr, "2", &rep, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
}

TEST_F(ReplacesTest, BadEscapesInAReferToAreRefusedOrTakenWithoutOverrun) {
  // An incomplete escape is kept as literal text, so "%" alone gives the Call-ID "%". An empty or
  // missing value is refused, as are escapes that decode to a line break or a NUL, which could
  // otherwise split or cut the header. An "&" ends the value, so "k9" is read without the header
  // that follows.
  struct Case {
    const char* line;
    int result;
    const char* callId;  // of the Replaces read, when one is
  } cases[] = {
      {"Refer-To: <sip:c@example.com?Replaces=abc%3bto-tag%3d1%3>", 1, "abc"},  // "%3" at the end stays
      {"Refer-To: <sip:c@example.com?Replaces=%>", 1, "%"},
      {"Refer-To: <sip:c@example.com?Replaces=>", 0, nullptr},
      {"Refer-To: <sip:c@example.com?Replaces>", 0, nullptr},
      {"Refer-To: <sip:c@example.com?Replaces=x%0d%0aVia%3a%20y>", 0, nullptr},
      {"Refer-To: <sip:c@example.com?Replaces=a%00b>", 0, nullptr},
      {"Refer-To: <sip:c@example.com?Replaces=k9%3bto-tag%3d1&Accept-Contact=x>", 1, "k9"},
  };
  for (const Case& c : cases) {
    SipHeader h = parsedHeader(SipHdrTypeReferTo, c.line);
    ASSERT_TRUE(h.body) << c.line;
    Ref<SipCommonHeader> back;
    // A new error record for each case keeps a code from an earlier refusal from satisfying the
    // check.
    Uak_st_error err;
    EXPECT_EQ(uak_ivk_uaGetReplacesHeaderFromReferTo(h.body.get(), &back, &err), c.result) << c.line;
    if (c.result == 0) {
      EXPECT_EQ(err.code, kErrListInit) << c.line;
      EXPECT_FALSE(back);
    } else {
      ASSERT_TRUE(back) << c.line;
      EXPECT_EQ(back->text, c.callId) << c.line;
    }
  }
}

TEST_F(ReplacesTest, FromTheDialogKeyAndIntoARefer) {
  ASSERT_EQ(uak_ivk_uaMakeCall(co_.get(), &err_), 1);
  Ref<SipMessage> inv = co_->uacTransaction->lastMessage;
  sendAndReceive(inv, "SIP/2.0 200 OK", "bob-7");
  // The dialog state is completed by hand here. The remote header supplies the to-tag, so it must
  // be the To that already carries "bob-7".
  co_->commonInfo->key->remoteHeader = co_->commonInfo->to;
  co_->callInfo->callState = 12;
  SipHeader rep;
  // With no Call-ID or tags given, they come from the call: the peer's tag becomes to-tag and our
  // own From tag becomes from-tag.
  ASSERT_EQ(uak_ivk_uaFormAndInsertReplaces(co_.get(), nullptr, nullptr, nullptr, &rep, &err_), 1);
  EXPECT_EQ(rep.body->text, co_->commonInfo->callId);
  EXPECT_EQ(toolkit_detail::paramValue(rep.body->params, "to-tag", false), "bob-7");
  EXPECT_EQ(toolkit_detail::paramValue(rep.body->params, "from-tag", false), paramOf(co_->commonInfo->from, "tag"));

  Ref<Uak_st_overlapTransInfo> rec;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&rec, &err_), 1);
  SipHeader referTo = parsedHeader(SipHdrTypeReferTo, "Refer-To: <sip:carol@example.com>");
  // The Refer-To passed in has no URI headers; the Replaces in rep is escaped and embedded in it
  // while the REFER is formed.
  ASSERT_EQ(uak_ivk_uaMakeRefer(co_.get(), rec.get(), &referTo, &rep, 1, nullptr, &err_), 1) << err_.text;
  std::string t = text(rec->lastMessage.get());
  EXPECT_NE(t.find("\r\nRefer-To: <sip:carol@example.com?Replaces=%20"), std::string::npos) << t;
  EXPECT_NE(t.find("\r\nReferred-By: <sip:alice@example.com>\r\n"), std::string::npos) << t;
  // What the peer reads back is the dialog it is to replace.
  Ref<SipMessage> received = decode(t);
  ASSERT_TRUE(received);
  // This pointer is borrowed from the decoded message, so received must outlive its use.
  SipCommonHeader* rt = received->slots[SipHdrTypeReferTo][0].get();
  Ref<SipCommonHeader> back;
  ASSERT_EQ(uak_ivk_uaGetReplacesHeaderFromReferTo(rt, &back, &err_), 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, co_->commonInfo->callId);
  EXPECT_EQ(toolkit_detail::paramValue(back->params, "to-tag", false), "bob-7");
}

TEST_F(ReplacesTest, ListsByTypeAndCorrelationAndPersistentBodies) {
  Ref<Uak_st_headerList> a, b;
  ASSERT_EQ(uak_ivk_uaInitHeaderList(&a, SipHdrTypeRoute, "uat-routeset", &err_), 1);
  ASSERT_EQ(uak_ivk_uaInitHeaderList(&b, SipHdrTypeRoute, "other", &err_), 1);
  List<Uak_st_headerList> lists{a, b}, out;
  ASSERT_EQ(uak_ivk_uaGetHeaderListByType(&lists, SipHdrTypeRoute, &out, &err_), 1);
  EXPECT_EQ(out.size(), 2u);
  // The output list is replaced rather than extended: it held two lists before this call and holds
  // one after it.
  ASSERT_EQ(uak_ivk_uaGetHeaderListByCorrelation(&lists, "other", &out, &err_), 1);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].get(), b.get());
  // The three references are the local b, the entry in lists and the entry in out.
  EXPECT_EQ(b->refCount, 3);
  out.clear();
  ASSERT_EQ(uak_ivk_uaDeleteHeaderListByCorrelation(&lists, "uat-routeset", &err_), 1);
  EXPECT_EQ(lists.size(), 1u);
  EXPECT_EQ(uak_ivk_uaDeleteHeaderListByCorrelation(&lists, nullptr, &err_), 0);

  List<SipMsgBody> bodies{make<SipMsgBody>()}, back;
  List<Uak_st_msgBody> kept;
  ASSERT_EQ(uak_ivk_uaCopyMsgBodyToPersistent(&bodies, &kept, "sdp", &err_), 1);
  // An unknown correlation is no error; it succeeds and yields an empty list.
  ASSERT_EQ(uak_ivk_uaCopyMsgBodyFromPersistent(&kept, &back, "other", &err_), 1);
  EXPECT_TRUE(back.empty());
  ASSERT_EQ(uak_ivk_uaCopyMsgBodyFromPersistent(&kept, &back, "sdp", &err_), 1);
  ASSERT_EQ(back.size(), 1u);
  // The body is shared rather than copied on its way through the persistent list, so a change made
  // through one list shows in the other.
  EXPECT_EQ(back[0].get(), bodies[0].get());
}

TEST_F(ReplacesTest, ToPartyTakenApart) {
  co_->commonInfo->to = parsedHeader(SipHdrTypeTo, "To: \"Al\" <sip:alice@example.com;transport=tcp>;tag=9");
  Ref<Uak_st_nameInfo> n;
  ASSERT_EQ(uak_ivk_uaGetToInfoFromCommonInfo(co_->commonInfo.get(), &n, &err_), 1);
  EXPECT_EQ(n->address, "alice@example.com");
  // The URI names no port, so the default for sip is filled in. The tag comes from the header
  // parameters, while transport is counted among the URI parameters.
  EXPECT_EQ(n->port, 5060);
  EXPECT_EQ(n->scheme, "sip");
  EXPECT_EQ(n->tag, "9");
  EXPECT_EQ(n->urlParams.size(), 1u);
  co_->commonInfo->to = parsedHeader(SipHdrTypeTo, "To: <tel:+15550100>");
  ASSERT_EQ(uak_ivk_uaGetToInfoFromCommonInfo(co_->commonInfo.get(), &n, &err_), 1);
  EXPECT_EQ(n->scheme, "tel");
  EXPECT_EQ(n->address, "+15550100");
  co_->commonInfo->to = parsedHeader(SipHdrTypeTo, "To: <mailto:a@example.com>");
  EXPECT_EQ(uak_ivk_uaGetToInfoFromCommonInfo(co_->commonInfo.get(), &n, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidScheme);
}

TEST_F(ReplacesTest, NameInfoMadeEmptyAndReleasedByReference) {
  Ref<Uak_st_nameInfo> n;
  ASSERT_EQ(uak_ivk_uaInitNameInfo(&n, &err_), 1);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->refCount, 1);
  EXPECT_EQ(n->port, 0);
  EXPECT_TRUE(n->address.empty() && n->tag.empty() && n->scheme.empty() && n->displayName.empty());
  EXPECT_TRUE(n->urlParams.empty() && n->headerParams.empty());

  n->address = "alice@example.com";
  Ref<Uak_st_nameInfo> holder = n;
  // Releasing clears the caller's reference and drops the count from 2 to 1, so the record lives
  // on through holder. A null argument, tried further down, is accepted.
  uak_ivk_uaFreeNameInfo(&n);
  EXPECT_FALSE(n);
  EXPECT_EQ(holder->refCount, 1);
  EXPECT_EQ(holder->address, "alice@example.com") << "another holder keeps the record";
  uak_ivk_uaFreeNameInfo(&holder);
  EXPECT_FALSE(holder);
  uak_ivk_uaFreeNameInfo(nullptr);

  EXPECT_EQ(uak_ivk_uaInitNameInfo(nullptr, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
  // Without an error record the call refuses and leaves n empty, as it was after the release
  // above.
  EXPECT_EQ(uak_ivk_uaInitNameInfo(&n, nullptr), 0);
  EXPECT_FALSE(n);
  co_->commonInfo->to = parsedHeader(SipHdrTypeTo, "To: <sip:alice@example.com>");
  EXPECT_EQ(uak_ivk_uaGetToInfoFromCommonInfo(co_->commonInfo.get(), &n, nullptr), 0)
      << "no name info is made without an error record";
  EXPECT_FALSE(n);
}

}  // namespace
}  // namespace sip::testing
