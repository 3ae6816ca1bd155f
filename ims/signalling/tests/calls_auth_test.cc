// Credentials for stored challenges, the AKA resynchronisation token, the HTTP digest operation
// and the session-timer decision.
#include <set>
#include <string>

#include "ims/signalling/tests/calls_fixture.h"
#include "ims/sip_toolkit/hooks.h"

namespace {

using Auth = CallsFixture;

// Realm, nonce and qop keep the quotation marks they have in a header, so the code under test has
// to strip them: the qop "auth,auth-int" comes back as a bare auth-int. An empty qop stands for a
// challenge that offered none.
sip::Ref<sip::Uak_st_authenticationParams> Challenge(const char* scheme, const char* qop) {
  auto c = sip::make<sip::Uak_st_authenticationParams>();
  c->scheme = scheme;
  c->realm = "\"example.com\"";
  c->nonce = "\"abc\"";
  c->qop = qop;
  return c;
}

ovx_ssa_line_auth_st Line() {
  ovx_ssa_line_auth_st l;
  l.flags = OVX_LINE_AUTH_USER | OVX_LINE_AUTH_PASSWORD;
  l.user = "alice";
  l.password = "secret";
  return l;
}

TEST_F(Auth, NonceCountsGrowAcrossResendsAndCnoncesAreFresh) {
  ctx_.challenges.push_back(Challenge("Digest", "\"auth,auth-int\""));
  sip::List<sip::Uak_st_uacAuthInfo> infos;
  ASSERT_EQ(ovx_ssa_make_credentials(&ctx_, Line(), &infos), OVX_SUCCESS);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]->username, "alice");
  EXPECT_EQ(infos[0]->password, "secret");
  // Both values were offered, and auth-int is taken although auth is listed first.
  EXPECT_EQ(infos[0]->qop, "auth-int");
  EXPECT_EQ(infos[0]->nonceCount, "00000001");
  const std::string first = infos[0]->cnonce;
  EXPECT_EQ(first.size(), 32u);
  // The same challenge and the already filled list go in again. The count lives in ctx_, so it
  // moves from 00000001 to 00000002, and entry 0 must hold the new values rather than the first
  // call's.
  ASSERT_EQ(ovx_ssa_make_credentials(&ctx_, Line(), &infos), OVX_SUCCESS);
  EXPECT_EQ(infos[0]->nonceCount, "00000002");
  EXPECT_NE(infos[0]->cnonce, first);
}

TEST_F(Auth, QopChoiceAndChallengesWithoutQop) {
  // The scheme is written in lower case here and capitalised in the next challenge; both must be
  // accepted.
  ctx_.challenges.push_back(Challenge("digest", "\"auth\""));
  ctx_.challenges.push_back(Challenge("Digest", ""));
  sip::List<sip::Uak_st_uacAuthInfo> infos;
  ASSERT_EQ(ovx_ssa_make_credentials(&ctx_, Line(), &infos), OVX_SUCCESS);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0]->qop, "auth");
  EXPECT_EQ(infos[0]->nonceCount, "00000001");
  EXPECT_EQ(infos[1]->qop, "");
  EXPECT_EQ(infos[1]->cnonce, "");
  EXPECT_EQ(infos[1]->nonceCount, "");
  EXPECT_EQ(ctx_.nonce_count, 1u);  // no qop, no count
}

TEST_F(Auth, UnknownSchemeFailsAndKeepsNothing) {
  ctx_.challenges.push_back(Challenge("Digest", "\"auth\""));
  ctx_.challenges.push_back(Challenge("Bearer", ""));
  sip::List<sip::Uak_st_uacAuthInfo> infos;
  // The Digest challenge ahead of the unknown one is usable by itself, yet the whole call fails.
  // Neither its entry nor its nonce count may remain, so the list is empty and the count still 0.
  EXPECT_EQ(ovx_ssa_make_credentials(&ctx_, Line(), &infos), OVX_FAILURE);
  EXPECT_TRUE(infos.empty());
  EXPECT_EQ(ctx_.nonce_count, 0u);
}

sip::Ref<sip::SipMessage> Register() {
  std::string text =
      "REGISTER sip:ims.example.com SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK1\r\n"
      "From: <sip:alice@ims.example.com>;tag=1\r\nTo: <sip:alice@ims.example.com>\r\nCall-ID: r1\r\n"
      "CSeq: 2 REGISTER\r\nAuthorization: Digest username=\"alice\", realm=\"ims.example.com\", "
      "nonce=\"n1\", uri=\"sip:ims.example.com\", response=\"0123\", algorithm=AKAv1-MD5\r\n"
      "Content-Length: 0\r\n\r\n";
  // The terminator is in the buffer but not in the message: the length passed to the decoder is
  // size() - 1.
  text.push_back('\0');
  sip::Ref<sip::SipMessage> msg;
  std::uint32_t options = 0;
  std::string leftover;
  sip::Error err = 0;
  // An empty reference tells the caller that decoding failed.
  if (!sip::sip_decodeMessage(text.data(), &msg, &options, text.size() - 1, &leftover, &err)) return {};
  return msg;
}

TEST_F(Auth, AutsGoesFirstWithAnEmptyResponseAndKeepsItsZeroBytes) {
  sip::Ref<sip::SipMessage> msg = Register();
  ASSERT_TRUE(msg);
  // 14 bytes with a zero byte in the middle.
  const std::vector<ovx_u8> auts{1, 2, 3, 4, 5, 0, 7, 8, 9, 10, 11, 12, 13, 14};
  ASSERT_EQ(ovx_ssa_add_aka_auts(&pdb_, msg.get(), OVX_RGM_AUTH_AUTS, auts), OVX_SUCCESS);
  const sip::SipCommonHeader& h = *msg->slots[sip::SipHdrTypeAuthorization][0];
  ASSERT_FALSE(h.params.empty());
  EXPECT_EQ(h.params[0]->name, "auts");
  // Base64 turns 14 bytes into 20 characters, the last one padding. The zero is the sixth byte,
  // inside the group BAUA (4, 5, 0); a copy that stopped at it would encode only five bytes.
  EXPECT_EQ(h.params[0]->values[0], "\"AQIDBAUABwgJCgsMDQ4=\"");
  // Without this flag the loop would also pass if the response parameter had been removed instead
  // of emptied from "0123".
  bool found = false;
  for (const auto& p : h.params)
    if (p->name == "response") {
      found = true;
      EXPECT_EQ(p->values[0], "\"\"");
    }
  EXPECT_TRUE(found);
}

TEST_F(Auth, AutsRules) {
  sip::Ref<sip::SipMessage> msg = Register();
  const std::vector<ovx_u8> auts(14, 0x55);
  // AUTS and RES together are refused, while RES alone succeeds with nothing to add.
  EXPECT_EQ(ovx_ssa_add_aka_auts(&pdb_, msg.get(), OVX_RGM_AUTH_AUTS | OVX_RGM_AUTH_RES, auts), OVX_FAILURE);
  EXPECT_EQ(ovx_ssa_add_aka_auts(&pdb_, msg.get(), OVX_RGM_AUTH_RES, auts), OVX_SUCCESS);
  cfg_.non_ims_auth = 1;
  EXPECT_EQ(ovx_ssa_add_aka_auts(&pdb_, msg.get(), OVX_RGM_AUTH_AUTS, auts), OVX_SUCCESS);
  // The one message went through all three calls, so username still being first shows that none of
  // them put auts in front, including the successful one with non_ims_auth set.
  EXPECT_EQ(msg->slots[sip::SipHdrTypeAuthorization][0]->params[0]->name, "username");
}

TEST(DigestResponse, Rfc2617Example) {
  // With qop auth the message body does not enter the hash, only the method and URI do, so the
  // inputs set here are enough to give the expected response.
  ovx_http_digest_challenge_st ch{"testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093", "", "auth"};
  ovx_http_digest_creds_st cr;
  cr.user = "Mufasa";
  cr.password = "Circle Of Life";
  cr.cnonce = "0a4f113b";
  cr.nonce_count = "00000001";
  cr.method = "GET";
  cr.uri = "/dir/index.html";
  EXPECT_EQ(ovx_ssa_compute_digest_response(nullptr, &ch, &cr, 0, nullptr), OVX_SUCCESS);
  EXPECT_STREQ(cr.response, "6629fae49393a05397450978507c4ef1");
}

TEST(SessionTimer, DecisionIsSetInEveryState) {
  struct Case {
    std::uint32_t state, act, update;
  } cases[] = {{12, 1, 1}, {9, 0, 0}, {17, 0, 0}, {0, 0, 0}};
  for (const Case& c : cases) {
    sip::Ref<sip::Uak_st_callObject> co = sip::make<sip::Uak_st_callObject>();
    co->callInfo = sip::make<sip::Uak_st_callInfo>();
    co->callInfo->callState = c.state;
    // Both outputs start at 7, a value no row expects, so a state that left either one unwritten
    // would fail. Of the states tried, only 12 gives 1 and 1; the others must write explicit
    // zeros.
    std::uint32_t act = 7, update = 7;
    sip::Uak_st_error err;
    // The return value is 1 for every row, also where both decisions are 0.
    ASSERT_EQ(sip::uak_cbk_uaHandleSTTimeout(co.get(), &act, &update, &err), 1);
    EXPECT_EQ(act, c.act) << c.state;
    EXPECT_EQ(update, c.update) << c.state;
  }
}

}  // namespace
