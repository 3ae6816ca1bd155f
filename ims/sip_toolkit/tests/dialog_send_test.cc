// The send side: destination lookup, stream channels and socket bookkeeping, session-timer
// durations; and the challenges of 401/407 with the requests formed again with credentials.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ims/sip/message.h"
#include "ims/sip_toolkit/auth.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/digest.h"
#include "ims/sip_toolkit/tests/dialog_fixture.h"

namespace sip::testing {
namespace {

// Sends requests and responses through hooked sockets and name lookups, then checks where they go,
// which connection carries them and how a challenge is answered. The lookup tests put a decoded
// request into a call object's UAC transaction, run the lookup and read the destination back from
// that transaction. The stream tests script connects to fail or succeed and follow the descriptors
// that Hooks records. The credential tests send an INVITE, feed in a 401 or 407, acknowledge it,
// collect the challenge parameters and form the request again from two lists paired by index.
// Order matters there: the challenge has to be received before its parameters can be read.
class LookupTest : public DialogTest {
 protected:
  // A request to `uri` formed on a call object of this side.
  Ref<SipMessage> requestTo(Uak_st_callObject* co, const std::string& uri) {
    // A URI that the parser refuses gives a null message. It is still stored and returned, so a
    // test with a doubtful URI has to look at the result before using it.
    Ref<SipMessage> m = decode("OPTIONS " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-l\r\n"
                               "From: <sip:alice@127.0.0.1>;tag=a\r\nTo: <sip:bob@x>\r\nCall-ID: l\r\n"
                               "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    // The tests hand the lookup no record of its own (the second argument is null) and read
    // destInfo from this transaction, so the request is placed here too.
    co->uacTransaction->lastMessage = m;
    return m;
  }
};

// A port in the URI wins, and without one the lookup falls back to 5060, for the sips row as well.
// Brackets belong to the URI and not to the address: "[2001:db8::1]:5071" becomes address
// 2001:db8::1 with port 5071. A tel URI names no host, so its address and port come from the
// hooks.
TEST_F(LookupTest, DestinationsOfRequests) {
  // This is the one host name given an address here; nowhere.invalid gets none, which is what
  // makes its row end in kErrNoDestination.
  Hooks::Get().hostNames["bob.example.com"] = "127.0.0.5";
  Hooks::Get().telAddress = "127.0.0.6";
  Hooks::Get().telPort = 5080;
  struct Case {
    std::string uri;
    bool ok;
    std::string address;
    std::uint16_t port;
    Error code;
  } cases[] = {
      {"sip:bob@127.0.0.2", true, "127.0.0.2", 5060, 0},
      {"sip:bob@127.0.0.2:5070", true, "127.0.0.2", 5070, 0},
      {"sip:bob@[2001:db8::1]:5071", true, "2001:db8::1", 5071, 0},
      {"sip:bob@[2001:db8::1]", true, "2001:db8::1", 5060, 0},
      {"sips:bob@bob.example.com", true, "127.0.0.5", 5060, 0},
      {"sip:bob@nowhere.invalid", false, "", 0, kErrNoDestination},
      {"tel:+15551234", true, "127.0.0.6", 5080, 0},
      {"im:bob@example.com", false, "", 0, kErrNoDestination},
  };
  for (const Case& c : cases) {
    // A new call object for each row keeps the destination found for one URI from being read as
    // the result of the next.
    Ref<Uak_st_callObject> co = newOutgoing();
    Ref<SipMessage> m = requestTo(co.get(), c.uri);
    ASSERT_TRUE(m) << c.uri;
    Uak_st_error err;
    EXPECT_EQ(uak_fn_uaHandleLookup(co.get(), nullptr, m.get(), &err), c.ok ? 1 : 0) << c.uri << " " << err.text;
    if (!c.ok) {
      EXPECT_EQ(err.code, c.code) << c.uri;
      continue;
    }
    EXPECT_EQ(co->uacTransaction->destInfo->address, c.address) << c.uri;
    EXPECT_EQ(co->uacTransaction->destInfo->port, c.port) << c.uri;
  }
}

// Ignores the address it is asked about and reports success. Port 5072 differs from the default
// 5060, so finding it in the destination proves that the resolver's answer was used.
int ImToRelay(std::string* out, const SipAddrSpec*) {
  *out = "sip:relay.example.com:5072";
  return 1;
}
// Succeeds just as ImToRelay does, with the same host and port, but answers with the im scheme.
// The row that uses it can therefore fail on the scheme alone.
int ImToIm(std::string* out, const SipAddrSpec*) {
  *out = "im:relay.example.com:5072";
  return 1;
}

// An im URI names no SIP host, so the lookup depends on the resolver hook turning it into a sip
// address. The relay's name has an address in all four rows, which rules out a failed name lookup
// as the reason for the refusals.
TEST_F(LookupTest, ImTargetsGoWhereTheResolverSends) {
  Hooks::Get().hostNames["relay.example.com"] = "127.0.0.7";
  struct Case {
    const char* legend;
    Uak_fn_imResolver resolver;
    std::string uri;
    bool ok;
  } cases[] = {
      {"resolved to a sip address", &ImToRelay, "im:bob@example.com", true},
      {"resolved to another im address", &ImToIm, "im:bob@example.com", false},
      {"no resolver", nullptr, "im:bob@example.com", false},
      {"unreadable im URI", &ImToRelay, "im:", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    // The resolver reaches the toolkit through the init structure, so the toolkit is initialized
    // again for each row. Otherwise the row with a null resolver would run with the one set by the
    // row before.
    Uak_st_toolkitInit init;
    init.imResolverHook = c.resolver;
    ASSERT_EQ(uak_ivk_uaInitToolkit(&init, &err_), 1);
    Ref<Uak_st_callObject> co = newOutgoing();
    Ref<SipMessage> m = requestTo(co.get(), c.uri);
    // An empty im URI may already be refused by the decoder. That counts as the expected failure,
    // and there is then no message to look up.
    if (!m) {
      EXPECT_FALSE(c.ok);
      continue;
    }
    Uak_st_error err;
    ASSERT_EQ(uak_fn_uaHandleLookup(co.get(), nullptr, m.get(), &err), c.ok ? 1 : 0) << err.text;
    if (!c.ok) {
      // Either code will do: the table settles that the lookup fails, not at which stage it gives
      // up.
      EXPECT_TRUE(err.code == kErrNoDestination || err.code == kErrListInit) << err.code;
      continue;
    }
    EXPECT_EQ(co->uacTransaction->destInfo->address, "127.0.0.7");
    EXPECT_EQ(co->uacTransaction->destInfo->port, 5072);
  }
}

// A connection belongs to the address it was opened to. The lookup runs three times on one call
// object: once to set the destination, once with the same one, which must keep the socket, and
// once with another, which must close it.
TEST_F(LookupTest, ANewDestinationClosesTheOldStream) {
  Ref<Uak_st_callObject> co = newOutgoing();
  Ref<SipMessage> first = requestTo(co.get(), "sip:bob@127.0.0.2;transport=tcp");
  ASSERT_EQ(uak_fn_uaHandleLookup(co.get(), nullptr, first.get(), &err_), 1) << err_.text;
  co->uacTransaction->socketFd = 55;
  co->uacTransaction->socketKind = 2;
  Ref<SipMessage> same = requestTo(co.get(), "sip:bob@127.0.0.2;transport=tcp");
  ASSERT_EQ(uak_fn_uaHandleLookup(co.get(), nullptr, same.get(), &err_), 1);
  EXPECT_TRUE(Hooks::Get().closedSockets.empty());
  Ref<SipMessage> moved = requestTo(co.get(), "sip:bob@127.0.0.3;transport=tcp");
  ASSERT_EQ(uak_fn_uaHandleLookup(co.get(), nullptr, moved.get(), &err_), 1);
  ASSERT_EQ(Hooks::Get().closedSockets.size(), 1u);
  EXPECT_EQ(Hooks::Get().closedSockets[0].first, 55);
  EXPECT_EQ(co->uacTransaction->socketFd, -1);
}

// Feeds one truncated INVITE in twice, as a datagram (scheme 1) and as stream data (scheme 2).
// Both fail to decode and open no dialog, but a datagram has no more bytes to come, so its headers
// are kept and can be answered.
TEST_F(DialogTest, UdpRequestCutShortByItsContentLengthIsKeptForA400) {
  const std::string head = peerRequest("INVITE", 1, "z9hG4bK-cut", "", "Content-Type: application/sdp\r\n");
  // The request says 300 body bytes; the datagram holds 20.
  std::string cut = head;
  // 17 is the length of "Content-Length: 0", so the value changes and the line end after it stays
  // in place.
  cut.replace(cut.find("Content-Length: 0"), 17, "Content-Length: 300");
  cut += "v=0\r\no=- 1 1 IN IP4";
  for (std::uint32_t scheme : {1u, 2u}) {
    SCOPED_TRACE(scheme);
    Received r = receive(cut, scheme);
    EXPECT_EQ(r.decode, kMsgFailure);
    EXPECT_TRUE(dialogs_.empty());
    // With no dialog opened, whatever was kept can only be looked for in the temporary call object
    // that the packet was decoded into.
    const Ref<Uak_st_transaction>& uas = r.temp->uasTransaction;
    if (scheme == 2) {
      // A stream waits for the rest; nothing is kept.
      EXPECT_FALSE(uas->lastMessage);
      continue;
    }
    ASSERT_TRUE(uas->lastMessage);
    // The headers survive without the partial body, which is enough to form a response.
    EXPECT_TRUE(uas->lastMessage->bodies.empty());
    ASSERT_TRUE(uas->lastKey);
    // The adapter's answer: 400, sent through the transaction the request opened.
    ASSERT_EQ(uak_ivk_uaSetInitDataInCallObject(r.temp.get(), profile_, &err_), 1);
    Ref<Uak_st_overlapTransInfo> o;
    ASSERT_EQ(uak_ivk_uaRejectRequest(r.temp.get(), profile_.get(), 400, &o, &err_), 1) << err_.text;
    // The rejection may come back in an overlap record or be left in the UAS transaction. The
    // record is tried first, and one without a message counts as none.
    SipMessage* resp = o && o->lastMessage ? o->lastMessage.get() : uas->lastMessage.get();
    ASSERT_EQ(uak_ivk_uaSendCallToPeer(r.temp.get(), resp, 0x41, 0, nullptr, &err_), 1) << err_.text;
    ASSERT_FALSE(Hooks::Get().sent.empty());
    EXPECT_TRUE(Hooks::Get().sent.back().text.starts_with("SIP/2.0 400 ")) << Hooks::Get().sent.back().text;
    // The same datagram again is a retransmission: the layer repeats the 400 by itself.
    const std::size_t sent = Hooks::Get().sent.size();
    Received again = receive(cut, scheme);
    // kMsgDrop tells the caller that nothing is left to do, although one more message went out
    // without any send from this test.
    EXPECT_EQ(again.decode, kMsgDrop);
    EXPECT_EQ(Hooks::Get().sent.size(), sent + 1);
  }
}

// Takes one INVITE through three sends: a 180 whose connect fails, the same 180 once connects
// succeed, and a 486 that reuses the open connection. The counts of opened and closed sockets show
// which of these happened.
TEST_F(DialogTest, TcpResponsesOpenTheirConnectionOrFailWith2033) {
  // An INVITE over TCP whose connection the adapter no longer has.
  receive(peerRequest("INVITE", 1, "z9hG4bK-t1"));
  ASSERT_EQ(dialogs_.size(), 1u);
  Ref<Uak_st_callObject> co = dialogs_[0];
  Hooks::Get().connectSucceeds = false;
  std::size_t sent = Hooks::Get().sent.size();
  ASSERT_EQ(uak_ivk_uaFormResponse(180, "INVITE", co.get(), nullptr, 0, &err_), 1);
  // The transport of a response follows its Via, so rewriting the Via to TCP is what makes the
  // send need a stream.
  SipCommonHeader* via = co->uasTransaction->lastMessage->slots[SipHdrTypeVia][0].get();
  via->text = "SIP/2.0/TCP";
  EXPECT_EQ(send(co.get(), co->uasTransaction->lastMessage.get()), 0);
  EXPECT_EQ(err_.code, kErrBufferOverflow);
  EXPECT_EQ(Hooks::Get().sent.size(), sent) << "nothing sent";
  EXPECT_EQ(co->callInfo->callState, 2u) << "a failed send leaves the call state";
  Hooks::Get().connectSucceeds = true;
  ASSERT_EQ(send(co.get(), co->uasTransaction->lastMessage.get()), 1) << err_.text;
  // The failed attempt had opened a socket as well and closed it again. So after two attempts two
  // were opened and one closed, and index 1 is the connection in use.
  ASSERT_EQ(Hooks::Get().openedSockets.size(), 2u);
  EXPECT_EQ(Hooks::Get().closedSockets.size(), 1u) << "the socket of the failed connect";
  EXPECT_EQ(co->uasTransaction->socketFd, Hooks::Get().openedSockets[1]);
  EXPECT_EQ(co->uasTransaction->socketKind, 2u);
  EXPECT_EQ(Hooks::Get().sent.back().transport, kSendStream);
  // A connection the adapter still holds is used as it is.
  ASSERT_EQ(uak_ivk_uaFormResponse(486, "INVITE", co.get(), nullptr, 0, &err_), 1);
  // The 486 is a newly formed message with a Via of its own, so it has to be switched to TCP like
  // the 180 before it.
  co->uasTransaction->lastMessage->slots[SipHdrTypeVia][0]->text = "SIP/2.0/TCP";
  ASSERT_EQ(send(co.get(), co->uasTransaction->lastMessage.get()), 1) << err_.text;
  // Still two opened sockets: the 486 went over the connection that the second 180 had opened.
  EXPECT_EQ(Hooks::Get().openedSockets.size(), 2u);
  Uak_st_error e;
  EXPECT_EQ(uak_fn_uaCloseAllTransactionSockets(co.get(), &e), 1);
  EXPECT_EQ(Hooks::Get().closedSockets.back().first, Hooks::Get().openedSockets[1]);
  // The ACK to a 486 belongs to the INVITE's transaction, so it repeats the INVITE's branch and
  // carries the To tag of the response just sent. It ends that transaction.
  receive(peerRequest("ACK", 1, "z9hG4bK-t1", tagIn(header(lastSent(), "To"))));
}

// Descriptor 9 is held twice, by an overlap record and by the UAC transaction, while the UAS
// transaction holds 4. Each call clears a single holder, the overlap record before the UAC
// transaction, so a caller that wants the number gone everywhere must repeat the call until it
// returns 0.
TEST_F(DialogTest, InvalidatingASocketTakesTheFirstHolderOnly) {
  Ref<Uak_st_callObject> co = newOutgoing();
  Ref<Uak_st_overlapTransInfo> o;
  ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&o, &err_), 1);
  co->overlapTransInfo.push_back(o);
  o->socketFd = 9;
  co->uacTransaction->socketFd = 9;
  co->uasTransaction->socketFd = 4;
  EXPECT_EQ(uak_fn_uaInvalidateSocketInCallObject(co.get(), 9, &err_), 1);
  EXPECT_EQ(o->socketFd, -1);
  EXPECT_EQ(co->uacTransaction->socketFd, 9);
  EXPECT_EQ(uak_fn_uaInvalidateSocketInCallObject(co.get(), 9, &err_), 1);
  EXPECT_EQ(co->uacTransaction->socketFd, -1);
  EXPECT_EQ(uak_fn_uaInvalidateSocketInCallObject(co.get(), 77, &err_), 0);
  // An unknown descriptor gives 0 but leaves the error code at kErrNone. The return value alone
  // tells that no holder was found.
  EXPECT_EQ(err_.code, kErrNone);
  EXPECT_EQ(co->uasTransaction->socketFd, 4);
}

// The side that refreshes does so at half the interval: 90 gives 45. The side that waits for the
// peer gets ten seconds less than the interval in these rows: 90 gives 80, 30 gives 20. Without a
// refresher the interval comes back unchanged at 1800.
TEST(SessionTimerDuration, ByRole) {
  struct Case {
    std::uint32_t interval, role, seconds;
    Error code;
  } cases[] = {{90, kRefresherLocal, 45, kErrNone},     {90, kRefresherRemote, 80, kErrNone},
               {30, kRefresherRemote, 20, kErrNone},    {1800, kRefresherRemote, 1790, kErrNone},
               {1800, kRefresherNone, 1800, kErrInvalidRefresher}};
  for (const Case& c : cases) {
    // One variable carries the interval in and the duration out, so each row works on a copy and
    // keeps its own interval for the failure text.
    std::uint32_t v = c.interval;
    Uak_st_error err;
    // The call returns 1 for the row without a refresher too. A caller learns of the invalid role
    // from the error code and not from the result.
    EXPECT_EQ(uak_fn_uaGetSessionTimerDuration(&v, c.role, &err), 1);
    EXPECT_EQ(v, c.seconds) << c.interval << " " << c.role;
    EXPECT_EQ(err.code, c.code);
  }
}

// ---- challenges and credentials ----

class AuthTest : public DialogTest {
 protected:
  // An INVITE sent, answered with a challenge response carrying these headers, and its ACK sent.
  Ref<Uak_st_callObject> challenged(std::uint32_t code, const std::string& challenges) {
    Ref<Uak_st_callObject> co = newOutgoing();
    EXPECT_EQ(uak_ivk_uaMakeCall(co.get(), &err_), 1);
    EXPECT_EQ(send(co.get(), co->uacTransaction->lastMessage.get()), 1) << err_.text;
    // The call joins the known dialogs before the response is fed in, so that the response can be
    // matched to it.
    dialogs_.push_back(co);
    // Keeps the INVITE as it went out, because the peer's response is built from that text.
    invite_ = lastSent();
    Received r = receive(peerResponse(invite_, code, "bob-1", challenges));
    EXPECT_EQ(r.result, kCheckAccept) << r.code;
    // A final response other than 2xx to an INVITE must be acknowledged. Doing it here hands the
    // tests a call whose first INVITE is finished and whose place can be taken by a new one.
    EXPECT_EQ(sendRequest(co.get(), "ACK"), 1) << err_.text;
    return co;
  }
  // The client nonce and the count are constants, so a test can work out the same digest by
  // itself. The cnonce carries its quotes, as it would in the header; the digest arithmetic takes
  // it without them.
  static Ref<Uak_st_uacAuthInfo> answer(const std::string& user, const std::string& password) {
    Ref<Uak_st_uacAuthInfo> a = make<Uak_st_uacAuthInfo>();
    a->username = user;
    a->password = password;
    a->cnonce = "\"0a4f113b\"";
    a->qop = "auth";
    a->nonceCount = "00000001";
    return a;
  }
  std::string invite_;
};

// When a challenge offers both kinds of protection, auth-int is chosen whichever is listed first.
// A missing qop stays empty, a missing algorithm becomes "md5", and a given algorithm keeps its
// spelling. A Basic challenge yields no parameters but kErrBasicChallenge.
TEST_F(AuthTest, ChallengeTable) {
  struct Case {
    std::string header;
    bool ok;
    std::string qop, algorithm;
  } cases[] = {
      {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"\r\n", true, "auth", "md5"},
      {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\"\r\n", true, "auth-int", "md5"},
      {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth-int,auth\"\r\n", true, "auth-int", "md5"},
      {"WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", algorithm=MD5-sess\r\n", true, "", "MD5-sess"},
      {"WWW-Authenticate: Basic realm=\"r\"\r\n", false, "", ""},
  };
  for (const Case& c : cases) {
    // Each row goes through a whole INVITE, challenge and ACK, so no parameters are left over from
    // another challenge.
    Ref<Uak_st_callObject> co = challenged(401, c.header);
    List<Uak_st_authenticationParams> params;
    Uak_st_error err;
    EXPECT_EQ(uak_ivk_uaGetAuthParams(co.get(), nullptr, &params, &err), c.ok ? 1 : 0) << c.header;
    if (!c.ok) {
      EXPECT_EQ(err.code, kErrBasicChallenge);
      continue;
    }
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0]->qop, c.qop) << c.header;
    EXPECT_EQ(params[0]->algorithm, c.algorithm);
    EXPECT_EQ(params[0]->realm, "\"r\"") << "kept as received";
    // The header type travels with the parameters because it later decides between Authorization
    // and Proxy-Authorization.
    EXPECT_EQ(params[0]->headerType, SipHdrTypeWwwAuthenticate);
  }
}

// Answers a 407 that carries two challenges, then follows the call through 200, ACK and BYE. The
// CSeq can be traced from `before`: the new INVITE takes before + 1, its ACK uses no new number,
// and the BYE takes before + 2.
TEST_F(AuthTest, InviteAgainWithBothCredentialsInReverseOrderAndTheRisingCseq) {
  Ref<Uak_st_callObject> co = challenged(
      407, "Proxy-Authenticate: Digest realm=\"proxy\", nonce=\"pn\", qop=\"auth\"\r\n"
           "WWW-Authenticate: Digest realm=\"home\", nonce=\"hn\", opaque=\"op\"\r\n");
  List<Uak_st_authenticationParams> params;
  ASSERT_EQ(uak_ivk_uaGetAuthParams(co.get(), nullptr, &params, &err_), 1);
  ASSERT_EQ(params.size(), 2u);
  // The lists come in the order the toolkit keeps them: WWW-Authenticate, then Proxy-Authenticate.
  EXPECT_EQ(params[0]->headerType, SipHdrTypeWwwAuthenticate);
  EXPECT_EQ(params[1]->headerType, SipHdrTypeProxyAuthenticate);
  List<Uak_st_uacAuthInfo> infos;
  // The answers are paired with the challenges by index: the first is for realm "home", the second
  // for "proxy".
  infos.push_back(answer("alice", "secret"));
  infos.push_back(answer("alice", "secret"));
  // The "home" challenge offered no qop, and qop, nonce count and client nonce belong together.
  // All three are cleared so that its credentials leave them out.
  infos[0]->qop.clear();
  infos[0]->nonceCount.clear();
  infos[0]->cnonce.clear();
  const std::uint32_t before = co->commonInfo->localCseq;
  EXPECT_EQ(uak_ivk_uaFormRequestWithAuthorization(co.get(), nullptr, "INVITE", 0, &params, &infos, &err_), 1) << err_.text;
  SipMessage* req = co->uacTransaction->lastMessage.get();
  ASSERT_TRUE(req);
  EXPECT_EQ(toolkit_detail::firstBody(req, SipHdrTypeCseq)->number, before + 1);
  // The call's counter has to move with the header, or the next request would repeat the number.
  EXPECT_EQ(co->commonInfo->localCseq, before + 1);
  EXPECT_FALSE(toolkit_detail::hasTagParam(toolkit_detail::firstBody(req, SipHdrTypeTo))) << "a new INVITE has no To tag";
  ASSERT_EQ(req->slots[SipHdrTypeAuthorization].size(), 1u);
  ASSERT_EQ(req->slots[SipHdrTypeProxyAuthorization].size(), 1u);
  // Both answers use the same password here, so this does not show which one is kept; the test
  // with two challenges of one kind does.
  EXPECT_EQ(co->commonInfo->authText, "secret");
  ASSERT_EQ(send(co.get(), req), 1) << err_.text;
  std::string t = lastSent();
  std::string proxy = header(t, "Proxy-Authorization"), www = header(t, "Authorization");
  EXPECT_NE(proxy.find("realm=\"proxy\""), std::string::npos) << proxy;
  EXPECT_NE(proxy.find("qop=auth"), std::string::npos);
  EXPECT_NE(proxy.find("nc=00000001"), std::string::npos);
  EXPECT_NE(www.find("opaque=\"op\""), std::string::npos) << www;
  EXPECT_EQ(www.find("qop="), std::string::npos);
  // The digest of the proxy's challenge, from the digest arithmetic.
  DigestHex ha1{}, resp{};
  // Realm, nonce and client nonce enter the arithmetic without quotes. The 6 is the length of
  // "secret", passed along with the password.
  sip_digestCalcHA1("md5", "alice", "proxy", "secret", 6, "pn", "0a4f113b", ha1);
  // This is the Request-URI, and it must stand in the uri parameter exactly as it was hashed,
  // since the server computes the response from that text.
  std::string uri = "sip:bob@127.0.0.2:5070";
  sip_digestCalcResponse(ha1, "pn", "00000001", "0a4f113b", "auth", "INVITE", uri.c_str(), nullptr, resp);
  EXPECT_NE(proxy.find("uri=\"" + uri + "\""), std::string::npos) << proxy;
  EXPECT_NE(proxy.find(std::string("response=\"") + resp + "\""), std::string::npos) << proxy;
  std::string cseq = header(t, "CSeq");
  EXPECT_EQ(cseq, std::to_string(before + 1) + " INVITE");
  // Later requests of the dialog carry the credentials too, with the CSeq rising.
  Received ok200 = receive(peerResponse(t, 200, "bob-2"));
  EXPECT_EQ(ok200.result, kCheckAccept) << ok200.code;
  ASSERT_EQ(sendRequest(co.get(), "ACK"), 1) << err_.text;
  ASSERT_EQ(uak_ivk_uaTerminateCall(co.get(), &err_), 1);
  ASSERT_EQ(send(co.get(), co->uacTransaction->lastMessage.get()), 1);
  EXPECT_NE(header(lastSent(), "Proxy-Authorization").find("realm=\"proxy\""), std::string::npos);
  EXPECT_EQ(header(lastSent(), "CSeq"), std::to_string(before + 2) + " BYE");
  receive(peerResponse(lastSent(), 200, "bob-2"));
}

// A REGISTER formed again with credentials keeps the earlier one's Expires and Contacts (or
// asks "Contact: *" where it had none), and takes its CSeq from the larger of the local and
// overlap counters.
TEST_F(AuthTest, RegisterAgainKeepsExpiresAndContactsAndTakesTheLargerCseq) {
  ASSERT_EQ(uak_ivk_uaSetDefaultRegistrar(profile_.get(), "127.0.0.2", 5070, &err_), 1);
  std::uint32_t registerNo = 0;
  // An overlap record names its method by number, so the number is looked up rather than written
  // out.
  ASSERT_EQ(uak_fn_uaGetMethodFromString("REGISTER", &registerNo, &err_), 1);
  struct Case {
    bool contacts;
    std::uint32_t local, overlap;
  };
  // The rows swap the counters, 10 and 3 against 3 and 10. Both must give CSeq 11, one above the
  // larger, whichever counter held it.
  for (const Case& c : {Case{true, 10, 3}, Case{false, 3, 10}}) {
    Ref<Uak_st_callObject> co = newOutgoing("alice@127.0.0.2");
    Ref<Uak_st_overlapTransInfo> rec;
    ASSERT_EQ(uak_ivk_uaInitOverlapTransInfo(&rec, &err_), 1);
    ASSERT_EQ(uak_ivk_uaMakeRegister(co.get(), "600", &profile_->contacts, rec.get(), &err_), 1) << err_.text;
    Error e = kErrNone;
    // Contacts are taken out before the first REGISTER is sent, so that the earlier request really
    // had none when the second is formed from it.
    if (!c.contacts) ASSERT_TRUE(sip_deleteAllHeaderType(rec->lastMessage.get(), SipHdrTypeContact, &e));
    rec->method = registerNo;
    co->overlapTransInfo.push_back(rec);
    dialogs_.push_back(co);
    ASSERT_EQ(send(co.get(), rec->lastMessage.get()), 1) << err_.text;
    const std::string first = lastSent();
    // The counters are set after the first REGISTER has gone out, so its own number has no part in
    // the result.
    co->commonInfo->localCseq = c.local;
    co->commonInfo->overlapCseq = c.overlap;

    List<Uak_st_authenticationParams> params;
    // The challenge is built by hand instead of being read from a received 401; just the fields
    // that the credentials need are filled in.
    Ref<Uak_st_authenticationParams> digest = make<Uak_st_authenticationParams>();
    digest->scheme = "Digest";
    digest->realm = "\"r\"";
    digest->nonce = "\"n\"";
    digest->headerType = SipHdrTypeWwwAuthenticate;
    params.push_back(digest);
    List<Uak_st_uacAuthInfo> infos;
    infos.push_back(answer("alice", "secret"));
    ASSERT_EQ(uak_ivk_uaFormRequestWithAuthorization(co.get(), rec.get(), "REGISTER", 0, &params, &infos, &err_), 1)
        << err_.text;
    ASSERT_EQ(send(co.get(), rec->lastMessage.get()), 1) << err_.text;
    const std::string again = lastSent();
    EXPECT_EQ(header(again, "Expires"), "600");
    EXPECT_EQ(header(again, "Contact"), c.contacts ? header(first, "Contact") : "*") << c.contacts;
    EXPECT_EQ(header(again, "CSeq"), "11 REGISTER") << c.local << " " << c.overlap;
    // The result is written to the overlap counter even where the local one was larger, so the
    // next request in a record starts from 11.
    EXPECT_EQ(co->commonInfo->overlapCseq, 11u);
    EXPECT_NE(header(again, "Authorization").find("realm=\"r\""), std::string::npos);
  }
}

// The parameters keep the order in which the challenges arrived, while the credentials end up the
// other way round in the request. Code that pairs the two by position has to allow for that.
TEST_F(AuthTest, TwoChallengesOfOneKindAreAnsweredInReverseOrder) {
  Ref<Uak_st_callObject> co = challenged(401, "WWW-Authenticate: Digest realm=\"first\", nonce=\"1\"\r\n"
                                              "WWW-Authenticate: Digest realm=\"second\", nonce=\"2\"\r\n");
  List<Uak_st_authenticationParams> params;
  ASSERT_EQ(uak_ivk_uaGetAuthParams(co.get(), nullptr, &params, &err_), 1);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0]->realm, "\"first\"");
  List<Uak_st_uacAuthInfo> infos;
  // Different passwords make it visible whose text is left in authText afterwards: it is "b", from
  // the second answer.
  infos.push_back(answer("alice", "a"));
  infos.push_back(answer("alice", "b"));
  ASSERT_EQ(uak_ivk_uaFormRequestWithAuthorization(co.get(), nullptr, "INVITE", 0, &params, &infos, &err_), 1);
  const SipHeaderSlot& auth = co->uacTransaction->lastMessage->slots[SipHdrTypeAuthorization];
  ASSERT_EQ(auth.size(), 2u);
  EXPECT_EQ(toolkit_detail::paramValue(auth[0]->params, "realm", true), "\"second\"");
  EXPECT_EQ(toolkit_detail::paramValue(auth[1]->params, "realm", true), "\"first\"");
  EXPECT_EQ(co->commonInfo->authText, "b");
  ASSERT_EQ(send(co.get(), co->uacTransaction->lastMessage.get()), 1) << err_.text;
  // A 603 and its ACK finish the second INVITE, so no transaction stays open when the test ends.
  receive(peerResponse(lastSent(), 603, "bob-3"));
  ASSERT_EQ(sendRequest(co.get(), "ACK"), 1) << err_.text;
}

// Forms credentials straight from a decoded request, without a call object, for three schemes in
// turn. The same `cred` pointer is passed each time, so every call must replace what the one
// before left in it.
TEST_F(AuthTest, DigestUriFromASipsRequestUriAndBasicAndOtherSchemes) {
  Ref<SipMessage> req = decode("MESSAGE sips:bob@example.com:5061;transport=tls SIP/2.0\r\nVia: SIP/2.0/TCP h;branch=z9hG4bK-d\r\n"
                               "From: <sip:a@h>;tag=1\r\nTo: <sips:bob@example.com>\r\nCall-ID: d\r\nCSeq: 1 MESSAGE\r\n"
                               "Content-Length: 0\r\n\r\n");
  Uak_st_authenticationParams digest;
  digest.scheme = "Digest";
  digest.realm = "\"r\"";
  digest.nonce = "\"n\"";
  digest.algorithm = "md5";
  Ref<Uak_st_uacAuthInfo> info = answer("alice", "pw");
  Ref<SipCredential> cred;
  ASSERT_EQ(uak_fn_uaFormAuthorizationCredential(req.get(), "MESSAGE", &cred, &digest, info.get(), &err_), 1);
  ASSERT_TRUE(cred && cred->authScheme);
  std::vector<std::string> names;
  std::string uri;
  for (const Ref<SipParam>& p : cred->authScheme->params) {
    names.push_back(p->name);
    if (p->name == "uri") uri = p->values[0];
  }
  // The digest URI is cut down from the Request-URI: sips becomes sip, the port stays, and the
  // transport parameter is dropped.
  EXPECT_EQ(uri, "\"sip:bob@example.com:5061\"");
  // ElementsAre checks the order as well as the names, so moving a parameter in the credentials
  // breaks this line.
  EXPECT_THAT(names, ::testing::ElementsAre("username", "realm", "nonce", "uri", "response", "algorithm", "cnonce", "qop", "nc"));
  Uak_st_authenticationParams basic;
  basic.scheme = "Basic";
  ASSERT_EQ(uak_fn_uaFormAuthorizationCredential(req.get(), "MESSAGE", &cred, &basic, info.get(), &err_), 1);
  ASSERT_TRUE(cred);
  EXPECT_EQ(cred->kind, SipCredentialBasic);
  // The Basic scheme uses just the user name and password, so no realm or nonce had to be set
  // above.
  EXPECT_EQ(cred->cookie, "YWxpY2U6cHc=");
  Uak_st_authenticationParams other;
  other.scheme = "Negotiate";
  // A scheme that cannot be answered is not an error: the call returns 1 and leaves a null
  // credential. Callers have to test the pointer too.
  ASSERT_EQ(uak_fn_uaFormAuthorizationCredential(req.get(), "MESSAGE", &cred, &other, info.get(), &err_), 1);
  EXPECT_FALSE(cred);
}

TEST_F(AuthTest, PasswordsHoldingZeroBytesCountEveryByte) {
  Ref<SipMessage> req = decode(peerRequest("REGISTER", 1, "z9hG4bK-z"));
  Uak_st_authenticationParams digest;
  digest.scheme = "Digest";
  digest.realm = "r";
  digest.nonce = "n";
  digest.algorithm = "md5";
  auto responseWith = [&](const std::string& password) {
    Ref<Uak_st_uacAuthInfo> info = answer("alice", password);
    Ref<SipCredential> cred;
    EXPECT_EQ(uak_fn_uaFormAuthorizationCredential(req.get(), "REGISTER", &cred, &digest, info.get(), &err_), 1);
    for (const Ref<SipParam>& p : cred->authScheme->params)
      if (p->name == "response") return p->values[0];
    // If the response parameter were missing, every password would give this empty string and the
    // inequality below would fail, so the loss would be noticed.
    return std::string();
  };
  // The explicit length is needed because a string built from the bare literal would stop at the
  // zero byte and hold just "ab".
  std::string full = responseWith(std::string("ab\0cd", 5));
  // Were the password handled as a C string, both digests would be taken over "ab" and come out
  // equal.
  EXPECT_NE(full, responseWith("ab"));
  // The same five bytes give the same response again, so the difference above comes from the
  // password and not from something that changes between calls.
  EXPECT_EQ(full, responseWith(std::string("ab\0cd", 5)));
}

// One challenge is set against no answers. As the lists are paired by index, unequal lengths leave
// a challenge without an answer, and the call is refused before a request is formed.
TEST_F(AuthTest, ListsOfDifferentLengthsAreRefused) {
  Ref<Uak_st_callObject> co = challenged(401, "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n");
  List<Uak_st_authenticationParams> params;
  ASSERT_EQ(uak_ivk_uaGetAuthParams(co.get(), nullptr, &params, &err_), 1);
  List<Uak_st_uacAuthInfo> infos;
  EXPECT_EQ(uak_ivk_uaFormRequestWithAuthorization(co.get(), nullptr, "INVITE", 0, &params, &infos, &err_), 0);
  EXPECT_EQ(err_.code, kErrInvalidParam);
}

}  // namespace
}  // namespace sip::testing
