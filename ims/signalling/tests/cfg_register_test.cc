// OVX_REGISTER_REQ through the configuration module: the SIP servers and line checks before
// the registration manager, a named user added to the line, and a request for every user.
#include "ims/signalling/tests/cfg_fixture.h"

namespace {

class RegisterReq : public CfgRequestTest {
 protected:
  ovx_return_t Send(ovx_u32 app, ovx_u8 line, const std::string& user) {
    ovx_register_req_st r;
    r.line = line;
    if (!user.empty()) {
      r.bit_mask = 0x01;
      r.address = Sip(user);
    }
    return Request(OVX_REGISTER_REQ, r, app, 1, OVX_MODULE_OVX, 0xFFFF);
  }
  const ovx_register_cfm_st& Cfm(std::size_t n) const {
    return std::get<ovx_register_cfm_st>(Answers(OVX_REGISTER_CFM).at(n)->payload);
  }
};

TEST_F(RegisterReq, NoServerOpenForTheTransportGives285) {
  struct Case {
    const char* what;
    ovx_u8 mode;
    ovx_u16 udp, tcp, tls;
    bool refused;
  };
  const Case cases[] = {
      {"both, only UDP open", 2, 0, 10, 10, true},    {"both, only TCP open", 2, 10, 1, 10, true},
      {"both, both open", 2, 0, 1, 10, false},        {"UDP, UDP open", 0, 0, 10, 10, false},
      {"TCP, only UDP open", 1, 0, 10, 10, true},     {"TLS, no TLS server", 3, 0, 1, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    regm_sent_.clear();
    app_.clear();
    Cfg()->self_transport_mode = c.mode;
    Cfg()->per_mode_transport[0] = c.udp;
    Cfg()->per_mode_transport[1] = c.tcp;
    Cfg()->per_mode_transport[2] = c.tls;
    EXPECT_EQ(Send(1, 0, "sip:alice@ims.example"), c.refused ? OVX_FAILURE : OVX_SUCCESS);
    if (c.refused) {
      ASSERT_EQ(Answers(OVX_REGISTER_CFM).size(), 1u);
      EXPECT_EQ(Cfm(0).result, 0);
      EXPECT_EQ(Cfm(0).error_cause, 285);
      EXPECT_EQ(Cfm(0).address.address.text, "sip:alice@ims.example");
      EXPECT_TRUE(regm_sent_.empty());
      EXPECT_EQ(CtxCount(), 0u);
    } else {
      EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
    }
  }
}

TEST_F(RegisterReq, WithPerLineTransportTheLinesOwnServersCount) {
  Cfg()->per_line_transport = 2;
  // The line's servers closed: the transport is not available.
  EXPECT_EQ(Send(1, 0, "sip:alice@ims.example"), OVX_FAILURE);
  EXPECT_EQ(Cfm(0).error_cause, 285);
  // A line without data falls back to the configuration's servers, and is then no line: 107.
  FreeLine(3);
  app_.clear();
  EXPECT_EQ(Send(1, 3, "sip:alice@ims.example"), OVX_FAILURE);
  EXPECT_EQ(Cfm(0).error_cause, 107);
  Line(0)->servers_open = 1;
  app_.clear();
  EXPECT_EQ(Send(1, 0, "sip:alice@ims.example"), OVX_SUCCESS);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
}

TEST_F(RegisterReq, TheEngineHearsNothingOfARefusal) {
  Cfg()->per_mode_transport[0] = 10;
  EXPECT_EQ(Send(OVX_RGM_AUTO_APP_ID, 0, ""), OVX_FAILURE);
  EXPECT_TRUE(app_.empty());
}

TEST_F(RegisterReq, InImsModeANamedUserIsAddedToTheLine) {
  ASSERT_EQ(Send(1, 0, "sip:bob@ims.example"), OVX_SUCCESS);
  ovx_line_data_st* l = Line(0);
  ASSERT_EQ(l->users.size(), 2u);
  EXPECT_EQ(l->users[1].user.address.text, "sip:bob@ims.example");
  EXPECT_EQ(l->users[1].flags, 0x02);
  EXPECT_EQ(l->users[0].flags, 0);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(Ctx()->base->user.address.text, "sip:bob@ims.example");
  // Without a key on the line nothing is added: 76.
  l->reg_flags &= static_cast<ovx_u8>(~0x08);
  app_.clear();
  EXPECT_EQ(Send(1, 0, "sip:carol@ims.example"), OVX_FAILURE);
  EXPECT_EQ(Cfm(0).error_cause, 76);
  EXPECT_EQ(l->users.size(), 2u);
}

TEST_F(RegisterReq, OutsideImsModeAnUnknownUserStillRegisters) {
  Cfg()->ims_mode = 0;
  ASSERT_EQ(Send(1, 0, "sip:bob@ims.example"), OVX_SUCCESS);
  EXPECT_EQ(Line(0)->users.size(), 1u);  // nothing added
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(Ctx()->base->user.address.text, "sip:bob@ims.example");
}

TEST_F(RegisterReq, WithoutAUserEveryUserOfTheLineRegistersAndTheFirstReportsOnce) {
  ovx_line_data_st* l = Line(0);
  for (const char* u : {"sip:bob@ims.example", "sip:carol@ims.example"}) {
    ovx_line_user_st e;
    e.user = Sip(u);
    l->users.push_back(e);
  }
  ASSERT_EQ(Send(1, 0, ""), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 3u);
  // One REGISTER goes out, the others wait in the queue (IMS mode).
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  std::vector<std::string> users;
  for (std::size_t i = 0; i < 3; ++i) users.push_back(Ctx(i)->base->user.address.text);
  std::sort(users.begin(), users.end());
  EXPECT_EQ(users, (std::vector<std::string>{"sip:alice@ims.example", "sip:bob@ims.example", "sip:carol@ims.example"}));
  // The report of request type 5 names the first user and goes out once.
  const auto cfm = Answers(OVX_REGISTER_CFM);
  ASSERT_EQ(cfm.size(), 1u);
  EXPECT_EQ(Cfm(0).result, 1);
  EXPECT_EQ(Cfm(0).value, 5);
  EXPECT_EQ(Cfm(0).address.address.text, "sip:alice@ims.example");
  EXPECT_EQ(ovx_rgm_data(&glb_)->taken_contexts, 1);
  // While it is pending, another such request of an application gives 74.
  app_.clear();
  EXPECT_EQ(Send(2, 0, ""), OVX_FAILURE);
  ASSERT_EQ(Answers(OVX_REGISTER_CFM).size(), 1u);
  EXPECT_EQ(Cfm(0).error_cause, 74);
  EXPECT_EQ(CtxCount(), 3u);
}

TEST_F(RegisterReq, TheEnginesOwnRequestTakesNoContextAside) {
  Cfg()->auto_register = 1;
  ASSERT_EQ(Send(OVX_RGM_AUTO_APP_ID, 0, ""), OVX_SUCCESS);
  EXPECT_EQ(CtxCount(), 1u);
  EXPECT_EQ(ovx_rgm_data(&glb_)->taken_contexts, 0);
  EXPECT_TRUE(app_.empty());
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
}

}  // namespace
