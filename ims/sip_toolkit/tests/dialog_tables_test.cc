// The receive side's rules as tables: header validation and the Via received parameter, the
// dialog and transaction lookups, the validity checks, and the refusals against the profile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ims/sip/message.h"
#include "ims/sip_toolkit/tests/dialog_fixture.h"

namespace sip::testing {
namespace {

// Puts received packets, mostly as rows of wire text, through the checks of the receive side and
// compares result and error code. The first tables validate headers and addresses, the next match
// messages to call objects, overlap records and transactions, and the dialog tests play whole
// exchanges to see which requests are refused in which state. The last group checks requests
// against what the profile allows, supports and accepts. Several rows depend on the state left by
// the row before, and the refusal tests answer each request so that no transaction is left open.
class ReceiveTableTest : public DialogTest {
 protected:
  // Decodes and processes one packet into a fresh call object; the code it ended with.
  struct Processed {
    // Stays at -1, with a null msg, when the text does not decode, so a row that expects a real
    // result fails visibly.
    int result = -1;
    Error code = 0;
    Ref<SipMessage> msg;
  };
  // The checks a received packet goes through after decoding: headers, then for a request the
  // Via received parameter and transport.
  Processed process(const std::string& text, std::uint32_t scheme = 1, const std::string& source = "127.0.0.2") {
    Processed p;
    Ref<SipMessage> m = decode(text);
    if (!m) return p;
    // Stream data arrives with a descriptor, here 7; a datagram has none and passes -1.
    Ref<Uak_st_eventContext> ev = packetContext(scheme, source, scheme == 2 ? 7 : -1);
    Uak_st_messageInfo info;
    Uak_st_error err;
    EXPECT_EQ(uak_fn_uaGetMessageInfo(m.get(), &info, &err), 1);
    p.result = uak_fn_uaValidateMessage(m.get(), info.kind, info.methodNo, &err);
    // Runs after a successful validation and for requests alone, because the Via at the top of a
    // response is this side's own. The parameter is written into the message itself, which is why
    // the message is handed back to the tests.
    if (p.result == kMsgSuccess && info.kind == SipMessageRequest) p.result = uak_fn_uaAddViaRecdParam(m.get(), ev.get(), &err);
    p.code = err.code;
    p.msg = m;
    return p;
  }
  static std::string request(const std::string& sentBy, const std::string& protocol = "UDP",
                             const std::string& from = "sip:bob@127.0.0.2", const std::string& to = "sip:alice@127.0.0.1",
                             const std::string& extra = "", const std::string& method = "OPTIONS") {
    // `method` goes into both the request line and the CSeq, which have to agree. `extra` is
    // placed directly before Content-Length, so a caller must end each header in it with a line
    // end.
    return method + " sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/" + protocol + " " + sentBy +
           ";branch=z9hG4bK-t\r\nFrom: <" + from + ">;tag=f\r\nTo: <" + to +
           ">\r\nCall-ID: table\r\nCSeq: 1 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
  }
};

// Most refused rows change one thing in a request that is otherwise accepted, so the code can be
// traced to that change. Three rules are easy to miss: a request on a stream may not name UDP in
// its Via, a mailto To is refused next to a sip From but accepted next to a tel From, and
// "Contact: *" passes in the response to a REGISTER but not in the one to OPTIONS.
TEST_F(ReceiveTableTest, HeaderValidationTable) {
  // The limit of 100 characters covers the port too: 95 plus the five of ":5060" is just accepted,
  // and 96 plus five is one too many.
  const std::string sentBy100 = std::string(95, 'h') + ":5060";
  const std::string sentBy101 = std::string(96, 'h') + ":5060";
  struct Case {
    std::string text;
    std::uint32_t scheme;
    int result;
    Error code;
  } cases[] = {
      {request("127.0.0.2:5070"), 1, kMsgSuccess, kErrNone},
      {request(sentBy100), 1, kMsgSuccess, kErrNone},
      {request(sentBy101), 1, kMsgFailure, kErrTooLong},
      {request("127.0.0.2:5070", "UDP"), 2, kMsgFailure, kErrViaProtocol},
      {request("127.0.0.2:5070", "TCP"), 2, kMsgSuccess, kErrNone},
      {request("127.0.0.2:5070", "UDP", "sips:bob@127.0.0.2"), 1, kMsgFailure, kErrUnsupportedScheme},
      {request("127.0.0.2:5070", "UDP", "tel:+15551234"), 1, kMsgSuccess, kErrNone},
      {request("127.0.0.2:5070", "UDP", "tel:+15551234", "mailto:alice@example.com"), 1, kMsgSuccess, kErrNone},
      {request("127.0.0.2:5070", "UDP", "sip:bob@127.0.0.2", "mailto:alice@example.com"), 1, kMsgFailure,
       kErrUnsupportedScheme},
      {request("127.0.0.2:5070", "UDP", "sip:bob@127.0.0.2", "sip:alice@127.0.0.1", "Contact: *\r\n"), 1, kMsgFailure,
       kErrWildcardContact},
      {request("127.0.0.2:5070", "UDP", "sip:bob@127.0.0.2", "sip:alice@127.0.0.1", "", "REFER"), 1, kMsgFailure,
       kErrReferWithoutReferTo},
      {request("127.0.0.2:5070", "UDP", "sip:bob@127.0.0.2", "sip:alice@127.0.0.1",
               "Replaces: abc;to-tag=1;from-tag=2\r\n"),
       1, kMsgFailure, kErrReplacesNotInvite},
      {request("127.0.0.2:5070", "UDP", "sip:bob@127.0.0.2", "sip:alice@127.0.0.1",
               "Record-Route: <im:carol@example.com>\r\n"),
       1, kMsgFailure, kErrImRoute},
      {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-r1\r\nVia: SIP/2.0/UDP 127.0.0.9;branch=z9hG4bK-r0\r\n"
       "From: <sip:alice@127.0.0.1>;tag=a\r\nTo: <sip:bob@127.0.0.2>;tag=b\r\nCall-ID: two-vias\r\nCSeq: 1 OPTIONS\r\n"
       "Content-Length: 0\r\n\r\n",
       1, kMsgFailure, kErrTooManyVias},
      {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-r2\r\nFrom: <sip:alice@127.0.0.1>;tag=a\r\n"
       "To: <sip:alice@127.0.0.1>;tag=b\r\nCall-ID: reg-star\r\nCSeq: 1 REGISTER\r\nContact: *\r\nContent-Length: 0\r\n\r\n",
       1, kMsgSuccess, kErrNone},
      {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-r3\r\nFrom: <sip:alice@127.0.0.1>;tag=a\r\n"
       "To: <sip:bob@127.0.0.2>;tag=b\r\nCall-ID: opt-star\r\nCSeq: 1 OPTIONS\r\nContact: *\r\nContent-Length: 0\r\n\r\n",
       1, kMsgFailure, kErrWildcardContact},
      {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-r4\r\nFrom: <sip:alice@127.0.0.1>;tag=a\r\n"
       "To: <sip:bob@127.0.0.2>;tag=b\r\nCall-ID: one-via\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
       1, kMsgSuccess, kErrNone},
  };
  for (const Case& c : cases) {
    Processed p = process(c.text, c.scheme);
    EXPECT_EQ(p.result, c.result) << c.text;
    // The code is compared for failures only; for the accepted rows the result says enough.
    if (c.result == kMsgFailure) {
      EXPECT_EQ(p.code, c.code) << c.text;
    }
  }
}

// The comparison is about the host alone, so a port in the Via makes no difference, and neither do
// the brackets around an IPv6 address. A host name is not the text of the source address, so it
// gets the parameter as well.
TEST_F(ReceiveTableTest, ReceivedParameterOnlyWhereTheViaHostIsNotTheSource) {
  struct Case {
    std::string sentBy, source;
    bool received;
  } cases[] = {
      {"127.0.0.2:5070", "127.0.0.2", false},
      {"127.0.0.2", "127.0.0.2", false},
      {"127.0.0.3:5070", "127.0.0.2", true},
      {"[2001:db8::1]:5062", "2001:db8::1", false},
      {"[2001:db8::1]", "2001:db8::1", false},
      {"[2001:db8::1]:5062", "2001:db8::2", true},
      {"bob.example.com", "127.0.0.2", true},
  };
  for (const Case& c : cases) {
    // The request is the same in every row except for the Via; the source address comes from the
    // packet context and not from the text.
    Processed p = process(request(c.sentBy), 1, c.source);
    ASSERT_EQ(p.result, kMsgSuccess) << c.sentBy << " " << p.code;
    const SipCommonHeader* via = toolkit_detail::firstBody(p.msg.get(), SipHdrTypeVia);
    ASSERT_TRUE(via);
    if (c.received) {
      ASSERT_FALSE(via->params.empty());
      // The parameter has to come ahead of the branch that the Via already had. Its value is the
      // bare source address: a Via of [2001:db8::1]:5062 received from 2001:db8::2 gets
      // 2001:db8::2, without brackets.
      EXPECT_EQ(via->params[0]->name, "received") << "the first parameter";
      EXPECT_EQ(via->params[0]->values[0], c.source);
    } else {
      EXPECT_FALSE(toolkit_detail::hasParam(via->params, "received")) << c.sentBy;
    }
  }
}

// A sent-by value without a port is reported with port 0, which lets the caller tell "none given"
// from a given 5060. Refused are a port above 65535, as in 99999, and a host of 101 characters.
TEST_F(ReceiveTableTest, SentByHostAndPort) {
  struct Case {
    std::string sentBy, host;
    std::uint32_t port;
    bool ok;
  } cases[] = {
      {"[2001:db8::1]:5062", "2001:db8::1", 5062, true}, {"[2001:db8::1]", "2001:db8::1", 0, true},
      {"10.0.0.1:5070", "10.0.0.1", 5070, true},         {"10.0.0.1", "10.0.0.1", 0, true},
      {"10.0.0.1:99999", "", 0, false},                  {std::string(101, 'a'), "", 0, false},
  };
  for (const Case& c : cases) {
    std::string host;
    // Starts at 1 so that the 0 expected for a missing port can only come from the function having
    // written it.
    std::uint32_t port = 1;
    Uak_st_error err;
    EXPECT_EQ(uak_fn_uaSplitSentBy(c.sentBy, &host, &port, &err), c.ok ? 1 : 0) << c.sentBy;
    // After a refusal the host and port are not looked at; nothing here relies on what they hold
    // then.
    if (!c.ok) continue;
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
  }
}

// A response counts as this side's own when its Via names the profile's address and port. A Via
// without a port stands for 5060, so it fits a profile on 5060 and is ignored by one on 5062.
// Address and port both have to agree.
TEST_F(ReceiveTableTest, ResponseViaAddressAgainstTheProfile) {
  Ref<Uak_st_callObject> co = newOutgoing();
  struct Case {
    std::string profileAddress;
    std::uint16_t profilePort;
    std::string sentBy;
    int result;
  } cases[] = {
      {"127.0.0.1", 5060, "127.0.0.1", kCheckAccept},          {"127.0.0.1", 5060, "127.0.0.1:5060", kCheckAccept},
      {"127.0.0.1", 5062, "127.0.0.1", kCheckIgnore},          {"127.0.0.9", 5060, "127.0.0.1:5060", kCheckIgnore},
      {"[2001:db8::5]", 5060, "[2001:db8::5]", kCheckAccept},  {"[2001:db8::5]", 5060, "[2001:db8::6]", kCheckIgnore},
  };
  for (const Case& c : cases) {
    // The rows write into the fixture's own profile, so each row has to set both fields and not
    // rely on what the one before left.
    profile_->transport->address = c.profileAddress;
    profile_->transport->port = c.profilePort;
    Ref<SipMessage> m = decode("SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP " + c.sentBy +
                               ";branch=z9hG4bK-1\r\nFrom: <sip:a@x>;tag=1\r\nTo: <sip:b@y>;tag=2\r\nCall-ID: v\r\n"
                               "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
    Uak_st_error err;
    EXPECT_EQ(uak_fn_uaValidateViaAddr(co.get(), m.get(), &err), c.result) << c.profileAddress << " " << c.sentBy;
    // A response cannot be answered with an error, so a mismatch means that it is ignored, and the
    // code records why.
    if (c.result == kCheckIgnore) {
      EXPECT_EQ(err.code, kErrViaAddress);
    }
    // An IPv6 address stands in the profile with its brackets. The check may compare without them
    // but must leave the stored text as it is, since the profile serves later messages too.
    EXPECT_EQ(profile_->transport->address, c.profileAddress) << "the profile's address stays";
  }
}

// ---- matching ----

class MatchingTest : public DialogTest {
 protected:
  // A call object holding a message decoded into it, its key extracted as on receipt.
  Ref<Uak_st_callObject> holding(const std::string& text) {
    Ref<Uak_st_callObject> co = newCall();
    Ref<SipMessage> m = decode(text);
    EXPECT_TRUE(m);
    // The failed expectation is already recorded. Returning the call object without a message or
    // key avoids using a null message below.
    if (!m) return co;
    (m->kind == SipMessageRequest ? co->uasTransaction : co->uacTransaction)->lastMessage = m;
    Uak_st_error err;
    // The key is extracted once the message sits in the transaction that fits its kind, UAS for a
    // request and UAC for a response. The lookups in these tests work with what this step leaves
    // in the call object.
    EXPECT_EQ(uak_fn_uaExtractKeyInfo(co.get(), m.get(), m->kind, &err), kMsgSuccess);
    return co;
  }
  static std::string invite(const std::string& callId, const std::string& fromTag, const std::string& toTag,
                            const std::string& branch, const std::string& method = "INVITE") {
    // An empty `toTag` leaves the parameter out altogether, as in a request that opens a dialog.
    // The CSeq number is 1 throughout, so messages made here differ just by Call-ID, tags, branch
    // and method.
    return method + " sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2;branch=" + branch +
           "\r\nFrom: <sip:bob@127.0.0.2>;tag=" + fromTag + "\r\nTo: <sip:alice@127.0.0.1>" +
           (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId + "\r\nCSeq: 1 " + method +
           "\r\nContent-Length: 0\r\n\r\n";
  }
};

// The answer has three values: 1 for a match, 0 for none, and 2 where the Call-ID agrees but the
// From tag is another, as with carol. A CANCEL is tied to the request it cancels by the branch, so
// it matches on z9hG4bK-a and not on another branch, although Call-ID and tags are the same.
TEST_F(MatchingTest, CallObjectKeyComparisonTable) {
  Ref<Uak_st_callObject> dialog = holding(invite("c1", "bob", "", "z9hG4bK-a"));
  struct Case {
    std::string text;
    std::int32_t result;
  } cases[] = {
      {invite("c1", "bob", "", "z9hG4bK-a"), 1},
      {invite("c2", "bob", "", "z9hG4bK-a"), 0},
      {invite("c1", "bob", "", "z9hG4bK-a", "CANCEL"), 1},
      {invite("c1", "bob", "", "z9hG4bK-other", "CANCEL"), 0},
      {invite("c1", "carol", "", "z9hG4bK-a"), 2},
  };
  for (const Case& c : cases) {
    // The message gets a call object of its own first, because the comparison takes two keys
    // rather than a key and a text.
    Ref<Uak_st_callObject> msgCall = holding(c.text);
    // Starts outside the three values, so a comparison that wrote nothing would not pass for a
    // result of 0.
    std::int32_t r = -1;
    Uak_st_error err;
    ASSERT_EQ(uak_ivk_uaCompareCallObjectKeys(msgCall.get(), dialog.get(), msgCall->uasTransaction->lastMessage.get(),
                                              &r, &err),
              1);
    EXPECT_EQ(r, c.result) << c.text;
  }
  std::int32_t r = -1;
  Uak_st_error err;
  // The return value says whether a comparison could be made and `r` how it came out. A missing
  // call object is a failure of the call and not a result of 0.
  EXPECT_EQ(uak_ivk_uaCompareCallObjectKeys(nullptr, dialog.get(), nullptr, &r, &err), 0);
  EXPECT_EQ(err.code, kErrInvalidParam);
}

// Which number picks a record depends on the message. A PRACK is matched by the first number of
// its RAck and a reliable provisional response by its RSeq, both against rseq. Another response
// goes by CSeq against localCseq, and another request by CSeq against remoteCseq.
TEST_F(MatchingTest, OverlapRecordsByRackCseqAndRseq) {
  Ref<Uak_st_callObject> co = newCall();
  auto record = [&](std::uint32_t rseq, std::uint32_t local, std::uint32_t remote) {
    Ref<Uak_st_overlapTransInfo> o;
    EXPECT_EQ(uak_ivk_uaInitOverlapTransInfo(&o, &err_), 1);
    o->rseq = rseq;
    o->localCseq = local;
    o->remoteCseq = remote;
    co->overlapTransInfo.push_back(o);
    return o;
  };
  // The two records share local CSeq 7 and differ in the other numbers, so just a lookup by local
  // CSeq can find both.
  Ref<Uak_st_overlapTransInfo> first = record(5, 7, 3), second = record(6, 7, 4);
  // Turns a return of 0 into a null record, so a test can compare the outcome with one value. The
  // code is handed out separately, because the two failing cases differ in it.
  auto find = [&](const std::string& text, std::uint32_t mode, Error* code) {
    Ref<SipMessage> m = decode(text);
    Ref<Uak_st_overlapTransInfo> out;
    Uak_st_error err;
    int ok = uak_ivk_uaRetrieveMatchingOverlapTransInfo(m.get(), co.get(), &out, mode, &err);
    *code = err.code;
    return ok ? out : Ref<Uak_st_overlapTransInfo>();
  };
  const std::string head = "Via: SIP/2.0/UDP 127.0.0.2;branch=z9hG4bK-p\r\nFrom: <sip:b@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCall-ID: m\r\n";
  Error code = 0;
  // The PRACK's own CSeq 9 fits no record; the 5 in the RAck leads to the first.
  EXPECT_EQ(find("PRACK sip:a@h SIP/2.0\r\n" + head + "CSeq: 9 PRACK\r\nRAck: 5 1 INVITE\r\nContent-Length: 0\r\n\r\n", 1, &code), first);
  EXPECT_EQ(find("SIP/2.0 200 OK\r\n" + head + "CSeq: 7 PRACK\r\nContent-Length: 0\r\n\r\n", 1, &code), first)
      << "two records with the CSeq: the one nearer the head";
  // CSeq 4 is compared with the remote numbers, as the peer sent this request, and that is the
  // second record.
  EXPECT_EQ(find("UPDATE sip:a@h SIP/2.0\r\n" + head + "CSeq: 4 UPDATE\r\nContent-Length: 0\r\n\r\n", 1, &code), second);
  EXPECT_FALSE(find("SIP/2.0 180 Ringing\r\n" + head + "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n", 1, &code));
  EXPECT_EQ(code, kErrInvalidParam) << "a 180 that is not reliable";
  // Require: 100rel together with an RSeq is what makes a provisional response reliable, and RSeq
  // 6 then names the second record. The 180 above had neither and was refused as a parameter
  // error.
  EXPECT_EQ(find("SIP/2.0 183 Progress\r\n" + head + "CSeq: 1 INVITE\r\nRequire: 100rel\r\nRSeq: 6\r\nContent-Length: 0\r\n\r\n", 1, &code),
            second);
  // This message is well formed, but no record has rseq 8. The outcome is therefore
  // kErrDoesNotExist and not the parameter error of the plain 180.
  EXPECT_FALSE(find("PRACK sip:a@h SIP/2.0\r\n" + head + "CSeq: 9 PRACK\r\nRAck: 8 1 INVITE\r\nContent-Length: 0\r\n\r\n", 1, &code));
  EXPECT_EQ(code, kErrDoesNotExist);
  Ref<Uak_st_overlapTransInfo> byCseq;
  // The second argument chooses the counter: with 1 the number 4 is compared with remoteCseq, with
  // 0 the number 7 is compared with localCseq. Where both records fit, the first is taken, as in
  // the lookup by message.
  EXPECT_EQ(uak_ivk_uaRetrieveOverlapTransInfoByCseq(4, 1, SipMessageRequest, co.get(), &byCseq, &err_), 1);
  EXPECT_EQ(byCseq, second);
  EXPECT_EQ(uak_ivk_uaRetrieveOverlapTransInfoByCseq(7, 0, SipMessageRequest, co.get(), &byCseq, &err_), 1);
  EXPECT_EQ(byCseq, first);
  EXPECT_EQ(uak_ivk_uaRetrieveOverlapTransInfoByCseq(8, 0, SipMessageRequest, co.get(), &byCseq, &err_), 0);
  EXPECT_EQ(err_.code, kErrDoesNotExist);
}

// Looks up one transaction twice, with messages that differ in the branch alone. Call-ID and tags
// fit both times, so it is the branch that separates a repeat of the INVITE from a new
// transaction.
TEST_F(MatchingTest, TransactionOfAMessageByBranchMethodAndNumber) {
  Ref<Uak_st_callObject> co = holding(invite("c1", "bob", "", "z9hG4bK-a"));
  Ref<Uak_st_transaction> txn;
  Ref<Uak_st_overlapTransInfo> o;
  Uak_st_error err;
  Ref<SipMessage> same = decode(invite("c1", "bob", "", "z9hG4bK-a"));
  EXPECT_EQ(uak_ivk_uaRetrieveMatchingTransaction(co.get(), same.get(), &txn, &o, &err), 1);
  EXPECT_EQ(txn, co->uasTransaction);
  Ref<SipMessage> other = decode(invite("c1", "bob", "", "z9hG4bK-b"));
  // Clears the transaction found by the first lookup, so it cannot be mistaken for a result of the
  // second.
  txn.reset();
  EXPECT_EQ(uak_ivk_uaRetrieveMatchingTransaction(co.get(), other.get(), &txn, &o, &err), 0);
  EXPECT_EQ(err.code, kErrDoesNotExist);
}

// ---- validity against a dialog ----

TEST_F(DialogTest, ValidityChecksOfAnEstablishedDialog) {
  // Sets up a confirmed dialog first: INVITE, 200, and an ACK that has a branch of its own, as an
  // ACK to a 2xx is a separate transaction.
  Received inv = receive(peerRequest("INVITE", 1, "z9hG4bK-i"));
  ASSERT_EQ(dialogs_.size(), 1u);
  Ref<Uak_st_callObject> co = dialogs_[0];
  ASSERT_EQ(sendResponse(co.get(), 200), 1);
  // The tag this side chose stands in the To of its 200. Requests within the dialog must carry it,
  // or they would not be matched.
  std::string tag = tagIn(header(lastSent(), "To"));
  ASSERT_EQ(receive(peerRequest("ACK", 1, "z9hG4bK-ack", tag)).result, kCheckAccept);
  // The order of the rows counts. The INFO with CSeq 5 raises the peer's number to 5, and that is
  // what makes the following 3 too old. The CANCEL repeats the INVITE's branch but comes after the
  // INVITE was finally answered and with another number, and it gets a 405.
  struct Case {
    std::string text;
    int result;
    Error code;
    std::uint32_t status;  // of the response sent, 0 for none
  } cases[] = {
      {peerRequest("INFO", 5, "z9hG4bK-c1", tag), kCheckAccept, kErrNone, 0},
      {peerRequest("INFO", 3, "z9hG4bK-c2", tag), kCheckError, kErrRefusedCseq, 500},
      {peerRequest("CANCEL", 7, "z9hG4bK-i", tag), kCheckError, kErrRefused405Cancel, 405},
  };
  for (const Case& c : cases) {
    // Taken again for each row, so a response is credited to the request that caused it.
    std::size_t sent = Hooks::Get().sent.size();
    Received r = receive(c.text);
    EXPECT_TRUE(r.matched) << c.text;
    EXPECT_EQ(r.result, c.result) << c.text;
    EXPECT_EQ(r.code, c.code) << c.text;
    if (c.status) {
      ASSERT_GT(Hooks::Get().sent.size(), sent) << c.text;
      // Eleven characters cover "SIP/2.0 " and the three digits, and leave the reason phrase out
      // of the comparison.
      EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 " + std::to_string(c.status)) << c.text;
    }
    if (c.result == kCheckAccept) {
      // The accepted INFO has to be answered by the test, as the toolkit answers just the refused
      // ones. Its overlap record is the newest and so the last in the list.
      ASSERT_EQ(sendResponse(co.get(), 200, "INFO", r.call->overlapTransInfo.back().get()), 1) << err_.text;
    }
    if (c.status == 500) {
      EXPECT_NE(lastSent().find("Out of Sequence"), std::string::npos) << "the 500 of an old CSeq";
    }
  }
  EXPECT_NE(lastSent().find("405"), std::string::npos);
  // A PRACK of no reliable response: the transaction layer flags it, the adapter answers 481.
  Received prack = receive(peerRequest("PRACK", 8, "z9hG4bK-c3", tag, "RAck: 9 1 INVITE\r\n"));
  EXPECT_EQ(prack.decode, kMsgStray);
  EXPECT_TRUE(prack.answered);
  EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 481");
}

// Drives the media and call states by hand instead of playing out the offers, and checks which
// refusal each gives. The peer's CSeq rises from 2 to 4 and the branch changes with each request,
// so none is refused for its number or taken for a repeat.
TEST_F(DialogTest, UpdateWithAnOfferWhileOneIsPendingAndReInviteGlare) {
  Received inv = receive(peerRequest("INVITE", 1, "z9hG4bK-i"));
  Ref<Uak_st_callObject> co = dialogs_[0];
  ASSERT_EQ(sendResponse(co.get(), 200), 1);
  std::string tag = tagIn(header(lastSent(), "To"));
  ASSERT_EQ(receive(peerRequest("ACK", 1, "z9hG4bK-ack", tag)).result, kCheckAccept);
  // In this state an UPDATE with an offer gets a 500 with Retry-After, asking the peer to try
  // again later.
  co->mediaInfo->mediaState = 2;
  Received upd = receive(peerRequest("UPDATE", 2, "z9hG4bK-u", tag, "Content-Type: application/sdp\r\n", "peer-call-1", kSdp));
  EXPECT_EQ(upd.result, kCheckRefuse);
  EXPECT_EQ(upd.code, 2083u);
  EXPECT_TRUE(upd.answered);
  EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 500");
  EXPECT_EQ(header(lastSent(), "Retry-After"), "10");
  // The error code stays 2083 in this state, but the response is now 491. Code that reacts to the
  // refusal cannot tell the two cases apart by the error code.
  co->mediaInfo->mediaState = 1;
  Received upd2 = receive(peerRequest("UPDATE", 3, "z9hG4bK-u2", tag, "Content-Type: application/sdp\r\n", "peer-call-1", kSdp));
  EXPECT_EQ(upd2.code, 2083u);
  EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 491");
  // A re-INVITE while this side's re-INVITE is pending.
  co->mediaInfo->mediaState = 3;
  co->callInfo->callState = 5;
  Received glare = receive(peerRequest("INVITE", 4, "z9hG4bK-g", tag));
  EXPECT_EQ(glare.result, kCheckError);
  EXPECT_EQ(glare.code, kErrRefusedState);
  EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 491");
  co->callInfo->callState = 12;
}

TEST_F(DialogTest, ReliableProvisionalResponsesInOrderOnly) {
  // The option tag has to be in the profile before the INVITE is made, since the INVITE's headers
  // are formed from it.
  ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "SUPPORTED", "100rel", 1, &err_), 1);
  Ref<Uak_st_callObject> co = newOutgoing();
  ASSERT_EQ(uak_ivk_uaMakeCall(co.get(), &err_), 1);
  ASSERT_EQ(send(co.get(), co->uacTransaction->lastMessage.get()), 1);
  dialogs_.push_back(co);
  std::string invite = lastSent();
  // Starts the sequence at 7. From here on the next reliable response to this INVITE has to carry
  // 8.
  Received first = receive(peerResponse(invite, 183, "b", "Require: 100rel\r\nRSeq: 7\r\n"));
  EXPECT_EQ(first.result, kCheckAccept) << first.code;
  ASSERT_FALSE(Hooks::Get().callbacks.empty());
  EXPECT_EQ(Hooks::Get().callbacks.back().name, "RPRReceived");
  EXPECT_EQ(co->commonInfo->lastRemoteRseq, 7u) << "the first is taken whatever its RSeq";
  // The number of callbacks before the gap. A response that is passed over must not reach the
  // application, so the count may not move.
  std::size_t callbacks = Hooks::Get().callbacks.size();
  Received skip = receive(peerResponse(invite, 183, "b", "Require: 100rel\r\nRSeq: 9\r\n"));
  EXPECT_EQ(Hooks::Get().callbacks.size(), callbacks) << "RSeq two above the last";
  // The rule itself: only the next RSeq is taken once one was received.
  for (auto [rseq, result] : {std::pair{9u, kCheckRefuse}, {8u, kCheckAccept}}) {
    Ref<SipMessage> m = decode(peerResponse(invite, 183, "b", "Require: 100rel\r\nRSeq: " + std::to_string(rseq) + "\r\n"));
    Uak_st_messageInfo info;
    ASSERT_EQ(uak_fn_uaGetMessageInfo(m.get(), &info, &err_), 1);
    EXPECT_EQ(uak_fn_uaValidateResponseState(co.get(), m.get(), info, &err_), result) << rseq;
    EXPECT_EQ(err_.code, result == kCheckRefuse ? kErrStateChange : kErrNone) << "a refusal is not reported as no error";
  }
  // A final response ends the INVITE whatever the state of the provisional ones, and the ACK
  // closes it.
  EXPECT_EQ(receive(peerResponse(invite, 486, "b")).result, kCheckAccept);
  ASSERT_EQ(sendRequest(co.get(), "ACK"), 1) << err_.text;
}

// SIP limits a CSeq to less than 2 to the power of 31. 2147483647 is the largest accepted value
// and the next one is refused, although both it and 4294967295 still fit into 32 bits and decode
// without trouble.
TEST_F(DialogTest, CseqRangeCheck) {
  for (auto [n, ok] : {std::pair{2147483647u, 1}, {2147483648u, 0}, {4294967295u, 0}}) {
    Ref<SipMessage> m = decode(peerRequest("OPTIONS", n, "z9hG4bK-x"));
    Uak_st_error err;
    EXPECT_EQ(uak_fn_uaValidateCseqValue(m.get(), &err), ok) << n;
    if (!ok) {
      EXPECT_EQ(err.code, kErrCseqTooLarge);
    }
  }
}

// ---- refusals against the profile ----

class RefusalTest : public DialogTest {
 protected:
  // A request decoded into a fresh call object with the profile, as the adapter has it.
  Ref<Uak_st_callObject> incoming(const std::string& text) {
    Ref<Uak_st_callObject> co = newCall();
    // The profile goes into the call object before the packet is decoded, the order in which the
    // tests rely on it.
    EXPECT_EQ(uak_ivk_uaSetInitDataInCallObject(co.get(), profile_, &err_), 1);
    Ref<Uak_st_eventContext> ev = packetContext(1, "127.0.0.2", -1);
    std::string t = text;
    // The length is taken before the closing zero is added, so it counts the message alone. The
    // decoder gets a writable copy, and the caller's text stays as it was.
    std::size_t len = t.size();
    t.push_back('\0');
    std::uint32_t options = 0;
    Uak_st_error err;
    EXPECT_EQ(uak_ivk_uaDecodeMessage(co.get(), t.data(), &options, len, nullptr, ev.get(), &err), kMsgSuccess) << err.text;
    // These call objects do not enter the fixture's dialogs, so this list keeps them alive until
    // the test is torn down.
    temps_.push_back(co);
    return co;
  }
  void extra(const char* name, std::initializer_list<const char*> values) {
    // A failed assertion leaves this helper but not the test that called it, which then goes on
    // with an incomplete profile.
    for (const char* v : values) ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), name, v, 1, &err_), 1);
  }
  // Sends what the refusal left in the slot, so no transaction stays open.
  void answer(Uak_st_callObject* co, const SipMessage* m) {
    Uak_st_error e;
    // The slot held the request before. Finding a response there shows that the refusal really
    // replaced it, and sending the request back by mistake is ruled out.
    ASSERT_TRUE(m && m->kind == SipMessageResponse);
    ASSERT_EQ(uak_ivk_uaSendCallToPeer(co, const_cast<SipMessage*>(m), 0x41, 0, nullptr, &e), 1) << e.text;
  }
  void TearDown() override {
    // The call objects refer to the profile and to open transactions, so they are released before
    // the base class takes its own state down.
    temps_.clear();
    DialogTest::TearDown();
  }
  std::vector<Ref<Uak_st_callObject>> temps_;
};

// SUBSCRIBE is not among the allowed methods and is refused with a 405. OPTIONS is not among the
// three added here either, yet it is accepted.
TEST_F(RefusalTest, MethodsAgainstTheProfilesAllow) {
  extra("ALLOW", {"INVITE", "ACK", "BYE"});
  Ref<Uak_st_callObject> sub = incoming(peerRequest("SUBSCRIBE", 1, "z9hG4bK-s", "", "Event: presence\r\n"));
  // The request's overlap record, as a new request of its method gets one.
  Ref<Uak_st_overlapTransInfo> rec;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&rec, &err_), 1);
  rec->method = kMethodSubscribeNo;
  // The record shares the message with the UAS transaction, so both refer to the same request
  // until the refusal puts a response into the record.
  rec->lastMessage = sub->uasTransaction->lastMessage;
  sub->overlapTransInfo.push_back(rec);
  // Bundles what the check needs: the call object, the transaction, the overlap record, the
  // transaction class and the profile. With a record given, the response is left in the record and
  // not in the transaction.
  Uak_st_validationInfo v{sub.get(), sub->uasTransaction.get(), rec.get(), kTxnClassOtherUas, profile_.get()};
  Uak_st_error err;
  EXPECT_EQ(uak_ivk_uaIsSupportedMethodFromMsg(&v, nullptr, &err), kCheckRefuse) << err.text;
  EXPECT_EQ(err.code, kErrUnknownMethod);
  ASSERT_TRUE(rec->lastMessage);
  EXPECT_EQ(rec->lastMessage->startLine->number, 405u);
  answer(sub.get(), rec->lastMessage.get());
  // A 405 has to tell the peer which methods are allowed, so the header is looked for in the text
  // as sent.
  EXPECT_NE(lastSent().find("Allow: "), std::string::npos) << lastSent();
  Ref<Uak_st_callObject> opt = incoming(peerRequest("OPTIONS", 1, "z9hG4bK-o", "", "", "opt-call"));
  Uak_st_validationInfo v2{opt.get(), opt->uasTransaction.get(), nullptr, kTxnClassCallUas, profile_.get()};
  EXPECT_EQ(uak_ivk_uaIsSupportedMethodFromMsg(&v2, nullptr, &err), kCheckAccept);
  Ref<Uak_st_overlapTransInfo> none;
  // Here the function serves to form a plain 200, because the accepted request still needs a final
  // response. For OPTIONS it comes back in the record passed in.
  ASSERT_EQ(uak_ivk_uaRejectRequest(opt.get(), profile_.get(), 200, &none, &err), 1);
  answer(opt.get(), none->lastMessage.get());
}

// Option tags are collected from repeated Require headers and from comma lists alike. Those the
// profile does not support are returned in Unsupported, in the order received: "bar, 100rel, foo"
// gives bar and foo. The tag timer passes although the profile does not list it.
TEST_F(RefusalTest, RequireAgainstSupported) {
  extra("SUPPORTED", {"replaces", "100rel"});
  struct Case {
    std::string require;
    int result;
    std::vector<std::string> unsupported;
  } cases[] = {
      {"Require: timer\r\n", kCheckAccept, {}},
      {"Require: 100rel\r\n", kCheckAccept, {}},
      {"Require: 100rel\r\nRequire: foo\r\n", kCheckRefuse, {"foo"}},
      {"Require: bar, 100rel, foo\r\n", kCheckRefuse, {"bar", "foo"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // The number goes into both branch and Call-ID, so no row is taken for a repeat of the one
    // before.
    Ref<Uak_st_callObject> co = incoming(peerRequest("INVITE", 1, "z9hG4bK-r" + std::to_string(n), "", c.require,
                                                     "req-call-" + std::to_string(n)));
    // Raised right after its use, which is why the ACK at the end of the row is built with n - 1.
    ++n;
    Uak_st_validationInfo v{co.get(), co->uasTransaction.get(), nullptr, kTxnClassCallUas, profile_.get()};
    Uak_st_error err;
    EXPECT_EQ(uak_ivk_uaHandleRequireFromMsg(&v, nullptr, &err), c.result) << c.require;
    SipMessage* m = co->uasTransaction->lastMessage.get();
    if (c.result == kCheckRefuse) {
      EXPECT_EQ(err.code, kErrBadExtension);
      // The 420 takes the place of the INVITE in the transaction, so `m` points at the response
      // although it was read from the slot that held the request.
      ASSERT_EQ(m->kind, SipMessageResponse);
      EXPECT_EQ(m->startLine->number, 420u);
      ASSERT_EQ(m->slots[SipHdrTypeUnsupported].size(), c.unsupported.size());
      for (std::size_t i = 0; i < c.unsupported.size(); ++i)
        EXPECT_EQ(m->slots[SipHdrTypeUnsupported][i]->text, c.unsupported[i]);
    } else {
      Ref<Uak_st_overlapTransInfo> none;
      // For an INVITE the response lands in the UAS transaction and not in `none`. `m` must then
      // be read again, as it still points at the request.
      ASSERT_EQ(uak_ivk_uaRejectRequest(co.get(), profile_.get(), 486, &none, &err), 1);
      m = co->uasTransaction->lastMessage.get();
    }
    answer(co.get(), m);
    // Each INVITE here ended with a response other than 2xx, so the ACK repeats its branch and
    // takes the tag from the response just sent.
    receive(peerRequest("ACK", 1, "z9hG4bK-r" + std::to_string(n - 1), tagIn(header(lastSent(), "To")), "",
                        "req-call-" + std::to_string(n - 1)));
  }
  // Without any Supported entry every option tag but timer is refused.
  profile_->extraHeaders.clear();
  Ref<Uak_st_callObject> co = incoming(peerRequest("INVITE", 1, "z9hG4bK-r9", "", "Require: 100rel\r\n", "req-call-9"));
  Uak_st_validationInfo v{co.get(), co->uasTransaction.get(), nullptr, kTxnClassCallUas, profile_.get()};
  EXPECT_EQ(uak_ivk_uaHandleRequireFromMsg(&v, nullptr, &err_), kCheckRefuse);
  answer(co.get(), co->uasTransaction->lastMessage.get());
}

// Without an Accept entry, SDP and plain text are accepted and pidf+xml is not. Once entries exist
// they decide: with just application/isup, SDP is refused. Types are compared without regard to
// case, as application/SDP shows. A content encoding is refused even on an accepted type.
TEST_F(RefusalTest, BodiesAgainstAccept) {
  struct Case {
    std::vector<const char*> accept;
    std::string headers;
    int result;
  } cases[] = {
      {{}, "Content-Type: application/sdp\r\n", kCheckAccept},
      {{"application/isup"}, "Content-Type: application/sdp\r\n", kCheckRefuse},
      {{"application/isup", "application/SDP"}, "Content-Type: application/sdp\r\n", kCheckAccept},
      {{}, "Content-Type: text/plain\r\n", kCheckAccept},
      {{}, "Content-Type: application/pidf+xml\r\n", kCheckRefuse},
      {{}, "Content-Type: application/sdp\r\nContent-Encoding: gzip\r\n", kCheckRefuse},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Removes the Accept entries of the row before; without this the rows with an empty list would
    // not test the defaults.
    profile_->extraHeaders.clear();
    if (!c.accept.empty()) {
      for (const char* a : c.accept) ASSERT_EQ(uak_ivk_uaAddDefaultHeader(profile_.get(), "ACCEPT", a, 1, &err_), 1);
    }
    // Used as Call-ID and as the end of the branch, which makes every row a new request.
    std::string id = "body-" + std::to_string(n++);
    bool sdp = c.headers.find("application/sdp") != std::string::npos;
    // The body is made to fit the declared type, so that a refusal comes from the type or the
    // encoding and not from unreadable SDP.
    Ref<Uak_st_callObject> co = incoming(peerRequest("MESSAGE", 1, "z9hG4bK-" + id, "", c.headers, id, sdp ? kSdp : "hello"));
    Uak_st_error err;
    EXPECT_EQ(uak_ivk_uaIsSupportedMsgBody(co.get(), profile_.get(), &err), c.result) << c.headers;
    if (c.result == kCheckRefuse) {
      // A refusal leaves its 415 in the UAS transaction, while the 200 for an accepted request
      // comes back in `none`. The two branches therefore send from different places.
      ASSERT_EQ(co->uasTransaction->lastMessage->kind, SipMessageResponse) << c.headers;
      EXPECT_EQ(co->uasTransaction->lastMessage->startLine->number, 415u);
      answer(co.get(), co->uasTransaction->lastMessage.get());
    } else {
      Ref<Uak_st_overlapTransInfo> none;
      ASSERT_EQ(uak_ivk_uaRejectRequest(co.get(), profile_.get(), 200, &none, &err), 1);
      answer(co.get(), none->lastMessage.get());
    }
  }
}

// The Request-URI has to name one of the profile's contacts. An unknown user gives 404 and an
// unsupported scheme 416. A port of 5060 counts the same as none.
TEST_F(RefusalTest, RequestUriAgainstTheLocalIdentities) {
  // This contact stands for a telephone number: the user part holds the number with its
  // phone-context, and user=phone is added below. It is what lets tel:+15550001;phone-context=x be
  // found, while tel:+15559999 has no such contact.
  ASSERT_EQ(uak_ivk_uaAddDefaultContact(profile_.get(), nullptr, "+15550001;phone-context=x@127.0.0.1", 0, "sip", &err_), 1);
  profile_->contacts.back().body->addrSpec->url->params.push_back([] {
    Ref<SipParam> p = make<SipParam>();
    p->name = "user";
    p->values.emplace_back("phone");
    return p;
  }());
  auto withUri = [](const std::string& uri, const std::string& id) {
    std::string t = peerRequest("OPTIONS", 1, "z9hG4bK-" + id, "", "", id);
    // Swaps the URI by keeping the text from the first " SIP/2.0" on. That is the end of the
    // request line; the one in the Via comes later, so the headers stay whole.
    return "OPTIONS " + uri + t.substr(t.find(" SIP/2.0"));
  };
  struct Case {
    std::string uri;
    int result;
    std::uint16_t code;
  } cases[] = {
      {"sip:alice@127.0.0.1", kCheckAccept, 0},
      {"sip:alice@127.0.0.1:5060", kCheckAccept, 0},
      {"sip:nobody@127.0.0.1", kCheckRefuse, 404},
      {"sips:alice@127.0.0.1", kCheckRefuse, 416},
      {"mailto:alice@127.0.0.1", kCheckRefuse, 416},
      {"tel:+15550001;phone-context=x", kCheckAccept, 0},
      {"tel:+15559999", kCheckRefuse, 404},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string id = "uri-" + std::to_string(n++);
    Ref<Uak_st_callObject> co = incoming(withUri(c.uri, id));
    // Reset for every row, since an accepted request is expected to leave it at 0.
    std::uint16_t code = 0;
    Uak_st_error err;
    EXPECT_EQ(uak_ivk_uaValidateUri(co.get(), profile_.get(), &code, &err), c.result) << c.uri << " " << err.text;
    EXPECT_EQ(code, c.code) << c.uri;
    if (c.code == 404) {
      EXPECT_EQ(err.code, kErrBadRequestUri);
    }
    Ref<Uak_st_overlapTransInfo> none;
    // This check reports a status but forms no response, unlike the method, Require and body
    // checks. The caller has to send it, here with the reported code or with 200 for an accepted
    // request.
    ASSERT_EQ(uak_ivk_uaRejectRequest(co.get(), profile_.get(), c.code ? c.code : 200, &none, &err), 1);
    answer(co.get(), none->lastMessage.get());
    if (c.code) {
      EXPECT_EQ(lastSent().substr(0, 11), "SIP/2.0 " + std::to_string(c.code));
    }
  }
  // Another protocol version in a request built here: 505.
  Ref<Uak_st_callObject> co = incoming(withUri("sip:alice@127.0.0.1", "uri-v"));
  co->uasTransaction->lastMessage->startLine->text2 = "SIP/3.0";
  std::uint16_t code = 0;
  EXPECT_EQ(uak_ivk_uaValidateUri(co.get(), profile_.get(), &code, &err_), kCheckRefuse);
  EXPECT_EQ(code, 505);
  // The version is put back before the response is formed, so that the 505 is built from an
  // ordinary request.
  co->uasTransaction->lastMessage->startLine->text2 = "SIP/2.0";
  Ref<Uak_st_overlapTransInfo> none;
  ASSERT_EQ(uak_ivk_uaRejectRequest(co.get(), profile_.get(), 505, &none, &err_), 1);
  answer(co.get(), none->lastMessage.get());
}

// Where a response is to go must be known before the request is accepted. A maddr in the Via comes
// ahead of the host; without one the host itself has to resolve. The second request is reused for
// the length limit on maddr.
TEST_F(RefusalTest, ViaHostMustResolveAndMaddrComesFirst) {
  std::string t = peerRequest("OPTIONS", 1, "z9hG4bK-m1", "", "", "maddr-1");
  t.replace(t.find("127.0.0.2:5070;branch"), 21, "[2001:db8::9]:5070;maddr=127.0.0.2;branch");
  Ref<Uak_st_callObject> co = incoming(t);
  std::uint16_t code = 0;
  Uak_st_error err;
  EXPECT_EQ(uak_ivk_uaValidateUri(co.get(), profile_.get(), &code, &err), kCheckAccept) << err.text;
  Ref<Uak_st_overlapTransInfo> none;
  ASSERT_EQ(uak_ivk_uaRejectRequest(co.get(), profile_.get(), 200, &none, &err), 1);
  answer(co.get(), none->lastMessage.get());
  EXPECT_EQ(Hooks::Get().sent.back().address, "127.0.0.2") << "the response goes to the maddr";
  std::string u = peerRequest("OPTIONS", 1, "z9hG4bK-m2", "", "", "maddr-2");
  u.replace(u.find("127.0.0.2:5070;branch"), 21, "unresolvable.invalid:5070;branch");
  // The name can be resolved while the packet is decoded and no longer when the URI is checked, so
  // the failure comes from the check itself.
  Hooks::Get().hostNames["unresolvable.invalid"] = "127.0.0.2";
  Ref<Uak_st_callObject> co2 = incoming(u);
  Hooks::Get().hostNames.clear();
  // Without an address there is nowhere to send a response to, and so the outcome is kCheckError
  // and not a refusal with a status.
  EXPECT_EQ(uak_ivk_uaValidateUri(co2.get(), profile_.get(), &code, &err), kCheckError);
  EXPECT_EQ(err.code, kErrInvalidParam);
  Hooks::Get().hostNames["unresolvable.invalid"] = "127.0.0.2";
  // A maddr longer than the 100-character host text is refused, not cut or overrun.
  SipCommonHeader* via = co2->uasTransaction->lastMessage->slots[SipHdrTypeVia][0].get();
  const List<SipParam> saved = via->params;
  for (std::size_t n : {100u, 101u}) {
    // Each round starts from the original parameters, or the maddr of the round before would still
    // be in the list.
    via->params = saved;
    Ref<SipParam> maddr = make<SipParam>();
    maddr->name = "maddr";
    // ".invalid.x" has ten characters, so the name comes out exactly n long: 90 plus 10 for the
    // accepted one, 91 plus 10 for the refused one.
    maddr->values.emplace_back(std::string(n - 10, 'm') + ".invalid.x");
    via->params.push_back(maddr);
    // Both names are given an address, so the longer one can fail on its length alone and not
    // because it does not resolve.
    Hooks::Get().hostNames[maddr->values[0]] = "127.0.0.2";
    EXPECT_EQ(uak_ivk_uaValidateUri(co2.get(), profile_.get(), &code, &err), n == 100 ? kCheckAccept : kCheckError) << n;
    if (n == 101) {
      EXPECT_EQ(err.code, kErrTooLong);
    }
  }
  // The original Via is restored before the response is formed, as the overlong maddr would
  // otherwise decide where it is sent.
  via->params = saved;
  Ref<Uak_st_overlapTransInfo> second;
  ASSERT_EQ(uak_ivk_uaRejectRequest(co2.get(), profile_.get(), 400, &second, &err), 1);
  answer(co2.get(), second->lastMessage.get());
}

}  // namespace
}  // namespace sip::testing
