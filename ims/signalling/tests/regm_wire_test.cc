// The registration over the incoming road: REGM's REGISTER goes out through the adapter, and
// the registrar's answers from the network reach REGM through the toolkit's completion callback
// and the registration reader, ending the toolkit's transactions.
#include <gtest/gtest.h>

#include <algorithm>

#include "ims/signalling/tests/regm_fixture.h"
#include "ims/signalling/tests/wire_answer.h"

namespace {

class RegmWire : public RegmTest {
 protected:
  void SetUp() override {
    RegmTest::SetUp();
    // REGM's requests reach the real adapter (module 8) and the recording double of module 23.
    ovx_rgm_set_module_sender(nullptr);
    Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
    const ovx_u8 self[] = {10, 0, 0, 5};
    std::copy(self, self + 4, Cfg()->self_addr);
    Cfg()->self_port = 5060;
    Cfg()->non_ims_auth = 1;  // digest with the configured password
    ovx_line_data_st* line = nullptr;
    ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
    line->registrar = ovx_transport_addr_st{};
    line->registrar.type = OVX_TRANSPORT_ADDR_IPV4;
    line->registrar.ipv4 = {10, 0, 0, 1};
    line->registrar.port = 5060;
  }

  std::vector<std::string> Registers() const {
    std::vector<std::string> out;
    for (const RecordedSend& s : sent_) {
      if (s.text.starts_with("REGISTER ")) out.push_back(s.text);
    }
    return out;
  }

  ovx_return_t Wire(const std::string& request, int code, const std::string& extra) {
    return Deliver(AnswerTo(request, code, extra), false, 0, "10.0.0.1", 5060);
  }
};

TEST_F(RegmWire, ChallengeThenSuccessFromTheRegistrar) {
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(Registers().size(), 1u);
  EXPECT_EQ(sent_.back().host, "10.0.0.1");
  // Unanswered, the transaction sends the REGISTER again after the line's T1 (2 s in IMS mode).
  Advance(2100);
  ASSERT_GE(Registers().size(), 2u);
  const std::string first = Registers().front();

  ASSERT_EQ(Wire(first, 401, "WWW-Authenticate: Digest realm=\"ims.example\",nonce=\"n1\",algorithm=MD5\r\n"),
            OVX_SUCCESS);
  EXPECT_EQ(ctx->state, OVX_RGM_04_AWT_AUTH_RESP);
  const std::string resent = Registers().back();
  EXPECT_NE(resent.find("nonce=\"n1\""), std::string::npos) << resent;
  EXPECT_NE(HeaderValue(resent, "CSeq"), HeaderValue(first, "CSeq"));
  EXPECT_EQ(HeaderValue(resent, "Call-ID"), HeaderValue(first, "Call-ID"));

  const std::string contact = HeaderValue(resent, "Contact");
  ASSERT_FALSE(contact.empty()) << resent;
  ASSERT_EQ(Wire(resent, 200,
                 "Contact: " + contact + ";expires=600\r\nP-Associated-URI: <sip:alice@ims.example>\r\n"),
            OVX_SUCCESS);
  EXPECT_EQ(ctx->state, OVX_RGM_03_REGISTERED);
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Result(cfm[0]), 1);
  ovx_line_data_st* line = nullptr;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode_), OVX_SUCCESS);
  EXPECT_EQ(line->reg_duration_ms, 600000u);
  // The answered transactions send nothing more before the refresh.
  const std::size_t before = Registers().size();
  Advance(40000);
  EXPECT_EQ(Registers().size(), before);
}

TEST_F(RegmWire, RefusalsReachTheApplication) {
  struct Case {
    int code;
    const char* extra;
  } cases[] = {{403, ""}, {404, "Warning: 399 ims.example \"no such user\"\r\n"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.code);
    app_.clear();
    sent_.clear();
    ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
    ASSERT_FALSE(Registers().empty());
    ASSERT_EQ(Wire(Registers().front(), k.code, k.extra), OVX_SUCCESS);
    const auto cfm = Answers(OVX_REGISTER_CFM);
    ASSERT_EQ(cfm.size(), 1u);
    EXPECT_EQ(Result(cfm[0]), 0);
    EXPECT_EQ(CtxCount(), 0u);
  }
}

// The application's extra headers go on its REGISTER in its order, its Contact tag on the
// Contact; a tag of a header the REGISTER lacks adds nothing. Refreshes carry them again.
TEST_F(RegmWire, TheApplicationsHeadersAndTagsGoOnItsRegister) {
  ovx_rgm_register_req_st r;
  r.app_id = 1;
  r.has_target = true;
  r.target = Sip("sip:alice@ims.example");
  r.headers = {{ovx_string_st{"User-Agent"}, ovx_string_st{"ZYL_IMS_UE"}},
               {ovx_string_st{"X-Second"}, ovx_string_st{"two"}}};
  r.tags.tags = {{4, ovx_string_st{"Require"}, ovx_string_st{"Pref"}},
                 {4, ovx_string_st{"Contact"}, ovx_string_st{"+g.3gpp.cs-voice"}}};
  ovx_rgm_pdb_st pdb = Pdb();
  ASSERT_EQ(ovx_rgm_register_request(&pdb, r), OVX_SUCCESS);
  ASSERT_EQ(Registers().size(), 1u);
  const std::string first = Registers().front();
  EXPECT_EQ(HeaderValue(first, "User-Agent"), "ZYL_IMS_UE") << first;
  EXPECT_EQ(HeaderValue(first, "X-Second"), "two") << first;
  EXPECT_LT(first.find("\r\nUser-Agent:"), first.find("\r\nX-Second:")) << first;
  EXPECT_NE(HeaderValue(first, "Contact").find(">;+g.3gpp.cs-voice"), std::string::npos) << first;
  EXPECT_EQ(first.find("\r\nRequire:"), std::string::npos) << first;
  ASSERT_EQ(Wire(first, 401, "WWW-Authenticate: Digest realm=\"ims.example\",nonce=\"n1\",algorithm=MD5\r\n"),
            OVX_SUCCESS);
  const std::string resent = Registers().back();
  ASSERT_NE(resent, first);
  EXPECT_EQ(HeaderValue(resent, "User-Agent"), "ZYL_IMS_UE") << resent;
  EXPECT_NE(HeaderValue(resent, "Contact").find(";+g.3gpp.cs-voice"), std::string::npos) << resent;
}

}  // namespace
