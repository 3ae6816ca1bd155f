// The line requests: self identities, registrar and registration settings, line parameters and
// the line-settings query.
#include "ims/signalling/servers.h"
#include "ims/signalling/tests/cfg_fixture.h"

namespace {

// As a line id, 255 addresses every line at once instead of one line.
constexpr ovx_u8 kAll = 255;

// In these tests action 0 adds, 1 modifies and 2 deletes, and 3 serves as an unknown action.
class SelfId : public CfgRequestTest {
 protected:
  // Builds and sends one identity request. Bit 0x01 is always set, and bit 0x02 goes with the
  // address only when a user is given, so an empty user makes a request about the other fields
  // alone.
  ovx_return_t Set(ovx_u8 line, ovx_u8 action, const std::string& user, ovx_u8 extra_bits = 0,
                   void (*more)(ovx_set_self_id_req_st*) = nullptr) {
    ovx_set_self_id_req_st r;
    r.line_id = line;
    r.bit_mask = static_cast<ovx_u8>(0x01 | extra_bits);
    r.action = action;
    if (!user.empty()) {
      r.bit_mask |= 0x02;
      r.public_address.address.text = user;
    }
    // Runs last, so it can override anything set above. It is a plain function pointer, which
    // means that a lambda passed here cannot capture variables.
    if (more != nullptr) more(&r);
    return Request(OVX_SET_SELF_ID_REQ, r);
  }
  // The result is empty both for a line without users and for a line that does not exist. Tests
  // that need to tell the two apart ask Line() as well.
  std::vector<std::string> Users(ovx_u8 line) {
    std::vector<std::string> out;
    if (ovx_line_data_st* l = Line(line)) {
      for (const ovx_line_user_st& u : l->users) out.push_back(u.user.address.text);
    }
    return out;
  }
};

TEST_F(SelfId, AddingAnIdentityPutsItOnTheLineOnceTypedAndFlagged) {
  FreeLine(1);
  ASSERT_EQ(Set(1, 0, "sip:bob@ims.example"), OVX_SUCCESS);
  EXPECT_EQ(LastCfm().api_id, OVX_SET_SELF_ID_REQ);
  EXPECT_EQ(LastCfm().result, 1);
  ASSERT_NE(Line(1), nullptr);  // the line is created for it
  EXPECT_EQ(Users(1), std::vector<std::string>{"sip:bob@ims.example"});
  EXPECT_EQ(Line(1)->users[0].user.address_type, 3);  // validated into a sip URI
  EXPECT_NE(Line(1)->reg_flags & OVX_LINE_USER, 0);
  // In milliseconds, which is 600000 seconds.
  EXPECT_EQ(Line(1)->registration_duration, 600000000u);  // a new line's IMS values
  EXPECT_EQ(Line(1)->sip_t1_ms, 2000u);

  // Twice: refused with 210; with the priority bit taken, and the line keeps one copy.
  EXPECT_EQ(Set(1, 0, "sip:bob@ims.example"), OVX_FAILURE);
  EXPECT_EQ(LastCfm().error_cause, 210);
  // Bit 0x04 turns the refusal of a duplicate into a success. The size check that follows shows
  // that nothing was appended.
  EXPECT_EQ(Set(1, 0, "sip:bob@ims.example", 0x04), OVX_SUCCESS);
  EXPECT_EQ(Users(1).size(), 1u);
}

TEST_F(SelfId, RefusalsHaveTheirCausesAndChangeNothing) {
  // max_users is written into the configuration before the request, and cause is the error cause
  // expected in the confirmation.
  struct Case {
    const char* what;
    ovx_u8 line;
    ovx_u8 action;
    std::string user;
    ovx_u8 max_users;
    ovx_u16 cause;
  };
  const Case cases[] = {
      {"line id beyond the lines", 10, 0, "sip:bob@ims.example", 5, 107},
      {"address of no known form", 0, 0, "bob smith", 5, 110},
      {"sip URI with a leading plus", 0, 0, "+bob@ims.example", 5, 110},
      {"a second user on a one-user line", 0, 0, "sip:bob@ims.example", 1, 109},
      {"every line, one of them full", kAll, 0, "sip:bob@ims.example", 1, 109},
      {"deleting an identity the line lacks", 0, 2, "sip:bob@ims.example", 5, 36},
      {"deleting an identity no line has", kAll, 2, "sip:bob@ims.example", 5, 36},
      {"an unknown action", 0, 3, "sip:bob@ims.example", 5, 210},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cfg()->max_users_per_line = c.max_users;
    // Each request also carries a display name under bit 0x08. As self_name has to stay empty
    // afterwards, a refused request must not have applied even the part that was valid by itself.
    EXPECT_EQ(Set(c.line, c.action, c.user, 0x08, [](ovx_set_self_id_req_st* r) { r->display_name.text = "Bob"; }),
              OVX_FAILURE);
    EXPECT_EQ(LastCfm().result, 0);
    EXPECT_EQ(LastCfm().error_cause, c.cause);
    EXPECT_EQ(Users(0), std::vector<std::string>{"sip:alice@ims.example"});
    EXPECT_TRUE(Line(0)->self_name.empty());
    EXPECT_TRUE(Users(1).empty());
  }
}

TEST_F(SelfId, DeletingAnIdentityWhileItsRegistrationIsUnderWayGives74) {
  // The registration is left without a response on purpose. The context then waits in the state
  // checked below, in which the identity cannot be removed.
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ASSERT_EQ(Ctx()->state, OVX_RGM_01_AWT_REG_RESP);
  EXPECT_EQ(Set(0, 2, "sip:alice@ims.example"), OVX_FAILURE);
  EXPECT_EQ(LastCfm().error_cause, 74);
  EXPECT_EQ(Users(0), std::vector<std::string>{"sip:alice@ims.example"});
  EXPECT_EQ(CtxCount(), 1u);
}

TEST_F(SelfId, NameDefaultsAndAuthenticationDataAreSetAndCleared) {
  ASSERT_EQ(Set(1, 0, "", 0x08 | 0x10 | 0x20 | 0x40 | 0x80, [](ovx_set_self_id_req_st* r) {
              r->display_name.text = "Bob";
              r->default_settings = 0;
              r->text_20.text = "bob@ims.example";
              r->text_40.text = "pw";
              r->text_80.text = "ims.example";
            }),
            OVX_SUCCESS);
  ovx_line_data_st* l = Line(1);
  EXPECT_EQ(l->self_name, "Bob");
  EXPECT_EQ(l->self_default_settings & 0x01, 0);
  EXPECT_EQ(l->auth_key, "bob@ims.example");
  EXPECT_EQ(l->auth_password, "pw");
  EXPECT_EQ(l->realm, "ims.example");
  // 0x38 is three flags together, one each for key, password and realm.
  EXPECT_EQ(l->reg_flags & 0x38, 0x38);
  // The adapter's credentials of the line for requests other than REGISTER follow.
  ASSERT_GT(Ssa()->line_auth.size(), 1u);
  EXPECT_EQ(Ssa()->line_auth[1].flags, 0x38);
  EXPECT_EQ(Ssa()->line_auth[1].user, "bob@ims.example");
  EXPECT_EQ(Ssa()->line_auth[1].password, "pw");
  EXPECT_EQ(Ssa()->line_auth[1].realm, "ims.example");
  // An empty password clears its flag; modify changes no text, but the default-settings flag.
  ASSERT_EQ(Set(1, 0, "", 0x40, [](ovx_set_self_id_req_st* r) { r->text_40.text.clear(); }), OVX_SUCCESS);
  EXPECT_EQ(l->reg_flags & OVX_LINE_AUTH_PASSWORD, 0);
  // 0x38 without the password's 0x10 leaves 0x28, so the adapter's copy loses the password while
  // key and realm stay.
  EXPECT_EQ(Ssa()->line_auth[1].flags, 0x28);
  EXPECT_TRUE(Ssa()->line_auth[1].password.empty());
  ASSERT_EQ(Set(1, 1, "", 0x08 | 0x10 | 0x20, [](ovx_set_self_id_req_st* r) {
              r->display_name.text = "Other";
              r->default_settings = 1;
              r->text_20.text = "other";
            }),
            OVX_SUCCESS);
  // The modify request carried "Other" and "other" with their bits set, yet the stored texts are
  // still those of the first request.
  EXPECT_EQ(l->self_name, "Bob");
  EXPECT_EQ(l->auth_key, "bob@ims.example");
  EXPECT_EQ(l->self_default_settings & 0x01, 1);
  // Every line at once.
  ASSERT_EQ(Set(kAll, 0, "", 0x80, [](ovx_set_self_id_req_st* r) { r->text_80.text = "all.example"; }), OVX_SUCCESS);
  EXPECT_EQ(Line(0)->realm, "all.example");
  EXPECT_EQ(Line(5)->realm, "all.example");
}

TEST_F(SelfId, DeletingKeyAndPasswordKeepsALineThatStillHasAUser) {
  ovx_line_data_st* l = Line(0);
  // Action 2 without a user deletes only the fields named by the bits, here key and password.
  ASSERT_EQ(Set(0, 2, "", 0x20 | 0x40), OVX_SUCCESS);
  EXPECT_TRUE(l->auth_key.empty());
  EXPECT_TRUE(l->auth_password.empty());
  EXPECT_EQ(l->reg_flags & (OVX_LINE_AUTH_KEY | OVX_LINE_AUTH_PASSWORD), 0);
  // The same pointer as before shows that the line was kept in place.
  EXPECT_EQ(Line(0), l);
}

TEST_F(SelfId, DeletingTheLastUserOfALineWithoutProxyOrRegistrarFreesIt) {
  ASSERT_EQ(Set(2, 0, "sip:carol@ims.example", 0x20, [](ovx_set_self_id_req_st* r) { r->text_20.text = "k"; }),
            OVX_SUCCESS);
  ASSERT_NE(Line(2), nullptr);
  ASSERT_EQ(Set(2, 2, "sip:carol@ims.example"), OVX_SUCCESS);
  EXPECT_EQ(Line(2), nullptr);  // authentication data alone does not keep it
  // Line 0 has a registrar: it stays without users, its user flag cleared.
  ASSERT_EQ(Set(0, 2, "sip:alice@ims.example"), OVX_SUCCESS);
  ASSERT_NE(Line(0), nullptr);
  EXPECT_TRUE(Users(0).empty());
  EXPECT_EQ(Line(0)->reg_flags & OVX_LINE_USER, 0);
}

TEST_F(SelfId, DeletingARegisteredIdentityDeRegistersItAndTellsItsApplications) {
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  // The successful response moves the context to registered. Deleting the identity before that
  // point would be refused with 74.
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  ASSERT_EQ(ctx->state, OVX_RGM_03_REGISTERED);
  // Both records are emptied so that the counts below cover only what the deletion causes, not the
  // registration before it.
  regm_sent_.clear();
  app_.clear();
  // From every line: the context goes whatever lines it serves.
  ASSERT_EQ(Set(kAll, 2, "sip:alice@ims.example"), OVX_SUCCESS);
  const auto sent = Sent(OVX_MSG_SSA_REGISTER);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].duration_ms, 0u);  // the de-REGISTER
  const auto ind = Answers(OVX_REGISTER_STATUS_IND);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(ind[0]->header.app_id, 1u);
  EXPECT_EQ(Result(ind[0]), 1);
  EXPECT_EQ(Cause(ind[0]), 0);  // a success carries no cause on the wire
  EXPECT_EQ(CtxCount(), 0u);
  EXPECT_TRUE(Users(0).empty());
  EXPECT_EQ(LastCfm().result, 1);
}

TEST_F(SelfId, AContextServingTwoLinesLosesOnlyTheLineWhoseIdentityGoes) {
  ovx_line_data_st* l1 = ConfigureLine(1, "sip:alice@ims.example");
  ASSERT_NE(l1, nullptr);
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ovx_rgm_reg_st* ctx = Ctx();
  ASSERT_EQ(Respond(ctx, 1, 0, 600000), OVX_SUCCESS);
  // The set of lines is written by hand to put the context into the shared state directly.
  ctx->lines = {0, 1};
  regm_sent_.clear();
  app_.clear();
  ASSERT_EQ(Set(1, 2, "sip:alice@ims.example"), OVX_SUCCESS);
  EXPECT_TRUE(Sent(OVX_MSG_SSA_REGISTER).empty());
  EXPECT_EQ(ctx->lines, std::vector<ovx_u8>{0});
  const auto ind = Answers(OVX_REGISTER_STATUS_IND);
  ASSERT_EQ(ind.size(), 1u);
  EXPECT_EQ(Result(ind[0]), 0);
  EXPECT_EQ(Cause(ind[0]), 59);
  EXPECT_EQ(Users(0), std::vector<std::string>{"sip:alice@ims.example"});
  EXPECT_TRUE(Users(1).empty());
}

TEST_F(SelfId, OutsideImsModeNothingChangesAndNetworkStatesTwoAndThreeRefuse) {
  // Outside IMS mode the request is confirmed as a success but stores nothing, so the confirmation
  // alone does not prove a change.
  Cfg()->ims_mode = 0;
  ASSERT_EQ(Set(1, 0, "sip:bob@ims.example"), OVX_SUCCESS);
  EXPECT_EQ(LastCfm().result, 1);
  EXPECT_TRUE(Users(1).empty());
  Cfg()->ims_mode = 1;
  void* nm = nullptr;
  // Gives access to the network manager's state word, so the test can change the network state
  // without any message. The word is put back to 0 at the end.
  ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_NM, &nm, &ecode_), OVX_SUCCESS);
  for (ovx_u32 state : {2u, 3u}) {
    *static_cast<ovx_u32*>(nm) = state;
    EXPECT_EQ(Set(1, 0, "sip:bob@ims.example"), OVX_FAILURE);
    EXPECT_EQ(LastCfm().error_cause, 210);
    ovx_set_registration_req_st r;
    r.line_id = 1;
    EXPECT_EQ(Request(OVX_SET_REGISTRATION_REQ, r), OVX_FAILURE);
    EXPECT_EQ(LastCfm().error_cause, 210);
  }
  *static_cast<ovx_u32*>(nm) = 0;
  EXPECT_TRUE(Users(1).empty());
}

TEST_F(SelfId, TheFirstIdentityCompletesTheGlobalDataWhenTheMediaManagerIsReady) {
  // The loop runs past the ten configured lines. That does no harm, because FreeLine ignores the
  // result for an id without data.
  for (ovx_u8 i = 0; i < 24; ++i) FreeLine(i);
  // Puts the global data back to incomplete, since the check under test is what has to set this
  // flag again.
  glb_.glb_data->init_complete = 0;
  mmi_ready_ = 0;
  // Servers closed: the first identity opens them, the second finds them open.
  Cfg()->per_mode_transport[0] = Cfg()->per_mode_transport[1] = OVX_SSA_NO_SERVER;
  // The servers are opened for real in this test, so the engine's own address is set to loopback
  // first.
  Cfg()->self_port = 0;
  Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  const ovx_u8 loopback[4] = {127, 0, 0, 1};
  std::copy(loopback, loopback + 4, Cfg()->self_addr);
  ASSERT_EQ(Set(3, 0, "sip:dave@ims.example"), OVX_SUCCESS);
  // The identity was accepted, but with the media manager not ready the flag has to stay 0.
  EXPECT_EQ(glb_.glb_data->init_complete, 0);
  // The slots are remembered so that the second identity can be shown to leave them as they are.
  const ovx_u16 udp = Cfg()->per_mode_transport[0], tcp = Cfg()->per_mode_transport[1];
  // OVX_SSA_NO_SERVER marks a closed transport, and a value below it is the slot of an open
  // server.
  EXPECT_LT(udp, OVX_SSA_NO_SERVER);
  EXPECT_LT(tcp, OVX_SSA_NO_SERVER);
  // The start-up completion runs whether or not the media manager is ready.
  EXPECT_NE(Log().find("Entering function ovx_es_init_completed"), std::string::npos);
  mmi_ready_ = 1;
  ASSERT_EQ(Set(3, 0, "sip:erin@ims.example"), OVX_SUCCESS);
  EXPECT_EQ(glb_.glb_data->init_complete, 1);
  EXPECT_EQ(Cfg()->per_mode_transport[0], udp);
  EXPECT_EQ(Cfg()->per_mode_transport[1], tcp);
  ovx_u32 sockets = 0;
  // A slot with a non-zero descriptor is in use. One UDP and one TCP server make two, and opening
  // them a second time would raise the count.
  for (const ovx_server_slot_st& s : glb_.glb_data->port_ctx->server_slots) sockets += s.fd != 0 ? 1 : 0;
  EXPECT_EQ(sockets, 2u) << "the second check must not open the servers again";
}

TEST_F(SelfId, WithoutAnyUserTheGlobalDataStaysIncomplete) {
  for (ovx_u8 i = 0; i < 24; ++i) FreeLine(i);
  glb_.glb_data->init_complete = 0;
  // The check is called directly, with just the two members filled that the test supplies, because
  // any accepted identity request would add the user that has to be missing here.
  ovx_cfg_pdb_st pdb;
  pdb.glb = &glb_;
  pdb.cfg = Cfg();
  ovx_cfg_global_init_check(&pdb);
  EXPECT_EQ(glb_.glb_data->init_complete, 0);
  EXPECT_FALSE(ovx_cfg_check_lines_ready(&pdb));
  // The completion function writes its name to the log on entry, so the missing text shows that it
  // was not reached.
  EXPECT_EQ(Log().find("Entering function ovx_es_init_completed"), std::string::npos);
}

class Registration : public CfgRequestTest {
 protected:
  // Builds and sends one registrar request. The host name reg.example and the port are filled in
  // for every action, delete and modify included, and the optional settings count only with their
  // bits. `more` runs last and can change anything.
  ovx_return_t Set(ovx_u8 line, ovx_u8 action, ovx_u16 port = 5060, ovx_u8 bits = 0,
                   void (*more)(ovx_set_registration_req_st*) = nullptr) {
    ovx_set_registration_req_st r;
    r.line_id = line;
    r.action = action;
    r.registrar.type = OVX_TRANSPORT_ADDR_HOST_NAME;
    r.registrar.host_name.text = "reg.example";
    r.registrar.port = port;
    r.bit_mask = bits;
    if (more != nullptr) more(&r);
    return Request(OVX_SET_REGISTRATION_REQ, r);
  }
};

TEST_F(Registration, AddStoresTheRegistrarAndItsSettings) {
  FreeLine(1);
  // The third argument is port 0, which asks for the default. The bits announce the mode, the
  // duration, address_04 and value_08, in that order.
  ASSERT_EQ(Set(1, 0, 0, 0x01 | 0x02 | 0x04 | 0x08, [](ovx_set_registration_req_st* r) {
              r->registration_mode = 1;
              r->registration_duration = 7200000;
              r->value_08 = 30;
              r->address_04.type = OVX_TRANSPORT_ADDR_IPV4;
              r->address_04.ipv4 = {10, 0, 0, 2};
              r->address_04.port = 5070;
            }),
            OVX_SUCCESS);
  EXPECT_EQ(LastCfm().result, 1);
  ovx_line_data_st* l = Line(1);
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->registrar.host_name.text, "reg.example");
  EXPECT_EQ(l->registrar.port, Cfg()->proxy_port);  // port 0 takes the default
  EXPECT_EQ(l->reg_flags & (OVX_LINE_REGISTRAR | OVX_LINE_REGISTRAR2), OVX_LINE_REGISTRAR | OVX_LINE_REGISTRAR2);
  EXPECT_EQ(l->registration_mode, 1);
  EXPECT_EQ(l->registration_duration, 7200000u);
  // value_08 is given in seconds and stored in milliseconds, so 30 becomes 30000.
  EXPECT_EQ(l->refresh_time_ms, 30000u);
  EXPECT_EQ(l->registrar2.port, 5070);
  // Every line at once.
  ASSERT_EQ(Set(kAll, 0, 5080), OVX_SUCCESS);
  EXPECT_EQ(Line(7)->registrar.port, 5080);
  EXPECT_NE(Line(7)->reg_flags & OVX_LINE_REGISTRAR, 0);
}

TEST_F(Registration, RefusalsHaveTheirCausesAndChangeNothing) {
  struct Case {
    const char* what;
    ovx_u8 line;
    ovx_u8 action;
    ovx_u16 port;
    ovx_u8 per_line;
    ovx_u8 line_mode;  // the line's transport
    ovx_u8 bits;
    ovx_u8 mode;
    bool free_line1;
    ovx_u16 cause;
  };
  const Case cases[] = {
      {"line id = Max_lines", 10, 0, 5060, 0, 2, 0, 0, false, 107},
      {"unknown action", 1, 3, 5060, 0, 2, 0, 0, false, 210},
      {"per line: a system port", 1, 0, 80, 2, 2, 0, 0, false, 104},
      {"per line: UDP registration on a TCP line", 1, 0, 5060, 2, 1, 0x01, 0, false, 131},
      {"per line: registrar already there wins over the port", 0, 0, 80, 2, 2, 0, 0, false, 210},
      {"delete on a line that does not exist", 1, 2, 5060, 0, 2, 0, 0, true, 59},
      {"delete on a line without registrar", 1, 2, 5060, 0, 2, 0, 0, false, 210},
      {"modify on a line that does not exist", 1, 1, 5060, 0, 2, 0, 0, true, 59},
      {"refresh time beyond the milliseconds", 1, 1, 5060, 0, 2, 0x08, 0, false, 61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    app_.clear();
    Cfg()->per_line_transport = c.per_line;
    // This has to come before FreeLine, because Line(1) is a null pointer once the line is gone.
    Line(1)->transport_mode = c.line_mode;
    if (c.free_line1) FreeLine(1);
    const ovx_u8 mode = c.mode;
    // The lambda below cannot capture, so the mode reaches it through a static variable.
    static ovx_u8 s_mode;
    s_mode = mode;
    EXPECT_EQ(Set(c.line, c.action, c.port, c.bits,
                  [](ovx_set_registration_req_st* r) {
                    r->registration_mode = s_mode;
                    // The smallest number of seconds that no longer fits 32 bits as milliseconds:
                    // 4294968 * 1000 = 4294968000, above 4294967295. It counts only in the row
                    // that sets bit 0x08.
                    r->value_08 = 4294968;
                  }),
              OVX_FAILURE);
    EXPECT_EQ(LastCfm().result, 0);
    EXPECT_EQ(LastCfm().error_cause, c.cause);
    EXPECT_EQ(Line(0)->registrar.host_name.text, "ims.example");
    if (Line(1) != nullptr) {
      EXPECT_EQ(Line(1)->reg_flags & OVX_LINE_REGISTRAR, 0);
      EXPECT_EQ(Line(1)->refresh_time_ms, 0u);
    }
  }
}

TEST_F(Registration, DeleteEndsTheRegistrationsAndClearsTheRegistrar) {
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  // Awaiting the response: 74.
  EXPECT_EQ(Set(0, 2), OVX_FAILURE);
  EXPECT_EQ(LastCfm().error_cause, 74);
  ASSERT_EQ(Respond(Ctx(), 1, 0, 600000), OVX_SUCCESS);
  Ctx()->lines = {0};  // a context of this line alone is de-registered
  regm_sent_.clear();
  ASSERT_EQ(Set(0, 2), OVX_SUCCESS);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  // A REGISTER with duration 0 is the de-registration.
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[0].duration_ms, 0u);
  EXPECT_EQ(CtxCount(), 0u);
  ovx_line_data_st* l = Line(0);
  ASSERT_NE(l, nullptr);  // alice keeps the line
  EXPECT_EQ(l->registrar.type, 0);
  EXPECT_EQ(l->reg_flags & OVX_LINE_REGISTRAR, 0);
  // Deleting the registrar also leaves the registration mode at 2.
  EXPECT_EQ(l->registration_mode, 2);
  // A line left with neither users nor registrar goes.
  ASSERT_EQ(Set(3, 0), OVX_SUCCESS);
  // The user flag is cleared by hand, so that the delete below finds a line with no user and takes
  // away its registrar, the last thing that kept it.
  Line(3)->reg_flags &= static_cast<ovx_u8>(~OVX_LINE_USER);
  ASSERT_EQ(Set(3, 2), OVX_SUCCESS);
  EXPECT_EQ(Line(3), nullptr);
}

TEST_F(Registration, ANewDurationReRegistersTheStandingRegistrations) {
  ASSERT_EQ(Register(1, "sip:alice@ims.example"), OVX_SUCCESS);
  ASSERT_EQ(Respond(Ctx(), 1, 0, 600000), OVX_SUCCESS);
  regm_sent_.clear();
  // Action 1 with bit 0x02 changes the duration alone. The standing registration is renewed at
  // once with the new value, without waiting for its next refresh.
  ASSERT_EQ(Set(0, 1, 5060, 0x02, [](ovx_set_registration_req_st* r) { r->registration_duration = 1800000; }),
            OVX_SUCCESS);
  ASSERT_EQ(Sent(OVX_MSG_SSA_REGISTER).size(), 1u);
  EXPECT_EQ(Sent(OVX_MSG_SSA_REGISTER)[0].duration_ms, 1800000u);
  EXPECT_EQ(Line(0)->registration_duration, 1800000u);
  EXPECT_EQ(Line(0)->registrar.host_name.text, "ims.example");  // modify keeps the registrar
  // The same duration again sends nothing.
  ASSERT_EQ(Respond(Ctx(), 1, 0, 1800000), OVX_SUCCESS);
  regm_sent_.clear();
  ASSERT_EQ(Set(0, 1, 5060, 0x02, [](ovx_set_registration_req_st* r) { r->registration_duration = 1800000; }),
            OVX_SUCCESS);
  EXPECT_TRUE(Sent(OVX_MSG_SSA_REGISTER).empty());
}

// Sends the same full record in every test and lets the bits decide what counts, so a value
// without its bit shows that absent fields are ignored.
class LineParams : public CfgRequestTest {
 protected:
  ovx_return_t Set(ovx_u8 line, ovx_u16 bits, std::array<ovx_u32, 5> values) {
    ovx_set_line_param_req_st r;
    r.value = line;
    r.bit_mask = bits;
    r.values = values;
    r.value_0020 = 26;
    r.value_0040 = 34;
    ovx_codec_attrib_st amr;
    amr.codec_number = 97;
    amr.name.text = "AMR";
    r.audio_codecs.codecs = {amr};
    ovx_codec_attrib_st h263;
    h263.codec_number = 34;
    h263.name.text = "H263";
    // The same codec appears twice on purpose: the list is stored as sent, and the test below
    // expects both entries.
    r.video_codecs.codecs = {h263, h263};
    return Request(OVX_SET_LINE_PARAM_REQ, r);
  }
};

TEST_F(LineParams, PresentFieldsAreStoredSecondsAsMilliseconds) {
  // 0x07F covers the five values and the two marks, while 0x400 and 0x800 bring in the two codec
  // lists. Only the first value is in seconds, so 30 becomes 30000, and the others are stored
  // unchanged.
  ASSERT_EQ(Set(0, 0x07F | 0x400 | 0x800, {30, 500, 4000, 32000, 33000}), OVX_SUCCESS);
  EXPECT_EQ(LastCfm().result, 1);
  ovx_line_data_st* l = Line(0);
  EXPECT_EQ(l->subscription_duration_ms, 30000u);
  EXPECT_EQ(l->sip_t1_ms, 500u);
  EXPECT_EQ(l->sip_t2_ms, 4000u);
  EXPECT_EQ(l->txn_timeout_ms[0], 32000u);
  EXPECT_EQ(l->txn_timeout_ms[1], 33000u);
  EXPECT_EQ(l->signalling_qos_mark, 26);
  EXPECT_EQ(l->media_qos_mark, 34);
  ASSERT_EQ(l->audio_codecs.codecs.size(), 1u);
  EXPECT_EQ(l->audio_codecs.codecs[0].name.text, "AMR");
  EXPECT_EQ(l->video_codecs.codecs.size(), 2u);
  EXPECT_EQ(Line(1)->sip_t1_ms, 2000u);  // the other lines keep theirs
  // Every existing line; absent fields stay.
  ASSERT_EQ(Set(kAll, 0x002, {0, 900, 0, 0, 0}), OVX_SUCCESS);
  // The request also carried zeros for the other four values. They were neither refused nor
  // stored, because only bit 0x002 was set.
  EXPECT_EQ(Line(0)->sip_t1_ms, 900u);
  EXPECT_EQ(Line(9)->sip_t1_ms, 900u);
  EXPECT_EQ(Line(0)->sip_t2_ms, 4000u);
}

TEST_F(LineParams, RefusalsHaveTheirCausesAndChangeNothing) {
  struct Case {
    const char* what;
    ovx_u8 line;
    ovx_u16 bits;
    std::array<ovx_u32, 5> values;
    ovx_u16 cause;
  };
  // In the row "T1 0" the bits 0x003 also announce a valid subscription of 30 seconds. The checks
  // below expect that duration to stay 0, so all fields have to be checked before the first one is
  // stored. The last row is refused because 4294968 seconds exceed 32 bits as milliseconds.
  const Case cases[] = {
      {"line id beyond the lines", 10, 0x002, {0, 500, 0, 0, 0}, 107},
      {"a line that does not exist", 5, 0x002, {0, 500, 0, 0, 0}, 107},
      {"T1 0", 0, 0x003, {30, 0, 0, 0, 0}, 61},
      {"T2 0", 0, 0x004, {0, 0, 0, 0, 0}, 61},
      {"first time-out 0", 0, 0x009, {0, 0, 0, 0, 0}, 61},
      {"second time-out 0", 0, 0x010, {0, 0, 0, 0, 0}, 61},
      {"subscription beyond the milliseconds", 0, 0x001, {4294968, 0, 0, 0, 0}, 61},
  };
  FreeLine(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Set(c.line, c.bits, c.values), OVX_FAILURE);
    EXPECT_EQ(LastCfm().error_cause, c.cause);
    EXPECT_EQ(Line(0)->subscription_duration_ms, 0u);
    EXPECT_EQ(Line(0)->sip_t1_ms, 2000u);
  }
  // No line at all: 107 for every line too.
  for (ovx_u8 i = 0; i < 24; ++i) FreeLine(i);
  // With every line freed, a request for all lines finds none to change and is refused instead of
  // passing as an empty success.
  EXPECT_EQ(Set(kAll, 0x001, {30, 0, 0, 0, 0}), OVX_FAILURE);
  EXPECT_EQ(LastCfm().error_cause, 107);
}

class LineQuery : public CfgRequestTest {
 protected:
  // Returns the newest answer, or a null pointer if there is none. The pointer leads into the
  // recorded messages, so it has to be fetched again after app_.clear().
  const ovx_get_line_settings_resp_st* Resp() const {
    const auto a = Answers(OVX_GET_LINE_SETTINGS_RESP);
    return a.empty() ? nullptr : &std::get<ovx_get_line_settings_resp_st>(a.back()->payload);
  }
  // The defaults make an acceptable query: application 1 has a slot, and version 1 is the one
  // taken. The refusal tests change one of these at a time.
  ovx_return_t Query(ovx_u32 bits, ovx_u8 line, ovx_u32 app = 1, ovx_u8 version = 1,
                     std::vector<ovx_u8> routing = {}) {
    ovx_get_line_settings_req_st r;
    r.value1 = bits;
    r.value2 = line;
    r.data.data = std::move(routing);
    return Request(OVX_GET_LINE_SETTINGS_REQ, r, app, version);
  }
};

TEST_F(LineQuery, RequestedFieldsOfTheLine) {
  ovx_line_data_st* l = Line(0);
  l->proxy.type = OVX_TRANSPORT_ADDR_IPV4;
  l->proxy.ipv4 = {10, 0, 0, 7};
  l->proxy.port = 5064;
  l->transport_mode = 1;
  l->self_name = "Alice";
  l->registration_mode = 0;
  l->registration_duration = 3600000;
  l->registrar2.type = OVX_TRANSPORT_ADDR_HOST_NAME;
  l->registrar2.host_name.text = "reg2.example";
  // 0x7FF is eleven bits, one for each field compared below.
  ASSERT_EQ(Query(0x7FF, 0), OVX_SUCCESS);
  // A query is answered with its own response record alone, without a confirmation beside it.
  EXPECT_TRUE(Answers(OVX_CONFIGURE_CFM).empty());
  const auto* r = Resp();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Answers(OVX_GET_LINE_SETTINGS_RESP).back()->header.call_id, 0x1234);
  EXPECT_EQ(r->value1, 0x10000000u | 0x7FF);
  EXPECT_EQ(r->address1.ipv4, (std::array<ovx_u8, 4>{10, 0, 0, 7}));
  EXPECT_EQ(r->address1.port, 5064);
  EXPECT_EQ(r->address2.host_name.text, "ims.example");
  EXPECT_EQ(r->value2, 1);
  EXPECT_EQ(r->public_address.address.text, "sip:alice@ims.example");
  EXPECT_EQ(r->text1.text, "Alice");
  EXPECT_EQ(r->value3, 1);
  EXPECT_EQ(r->text2.text, "alice@ims.example");
  EXPECT_EQ(r->text3.text, "secret");  // to a configured application
  EXPECT_EQ(r->value4, 0);
  EXPECT_EQ(r->value5, 3600000u);
  EXPECT_EQ(r->address3.host_name.text, "reg2.example");

  app_.clear();
  ASSERT_EQ(Query(0x010, 0), OVX_SUCCESS);
  EXPECT_EQ(Resp()->value1, 0x10000010u);
  // The line does have a key, so the empty text shows that a field not asked for stays out of the
  // answer.
  EXPECT_TRUE(Resp()->text2.text.empty());
}

TEST_F(LineQuery, TheDefaultApplicationNeverReadsThePassword) {
  // 0x0C0 asks for the key (0x040) and the password (0x080) as application 0. The query succeeds,
  // but the answer drops the 0x080 bit together with the text, so the application can see that the
  // password was left out.
  ASSERT_EQ(Query(0x0C0, 0, 0), OVX_SUCCESS);
  EXPECT_EQ(Resp()->value1, 0x10000000u | 0x040);
  EXPECT_EQ(Resp()->text2.text, "alice@ims.example");
  EXPECT_TRUE(Resp()->text3.text.empty());
}

TEST_F(LineQuery, RefusedQueriesGetAnEmptyResponse) {
  struct Case {
    const char* what;
    ovx_u32 app;
    ovx_u8 line;
    ovx_u8 version;
  };
  FreeLine(4);
  const Case cases[] = {
      {"application without slot", 9, 0, 1},
      {"version 2", 1, 0, 2},
      {"line id beyond the lines", 1, 24, 1},
      {"a line without data", 1, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    app_.clear();
    EXPECT_EQ(Query(0x7FF, c.line, c.app, c.version), OVX_FAILURE);
    ASSERT_NE(Resp(), nullptr);
    // Even the 0x10000000 marker of a successful answer is missing, so a value of 0 tells a
    // refusal apart from an answer with few fields.
    EXPECT_EQ(Resp()->value1, 0u);
    EXPECT_TRUE(Resp()->text3.text.empty());
    EXPECT_TRUE(Resp()->public_address.address.text.empty());
  }
  // The routing record of application 0 is taken only with an accepted query.
  const std::vector<ovx_u8> record = {1, 2, 10, 9, 8, 7, 0x1F, 0x40};
  EXPECT_EQ(Query(0x8000000, 4, 0, 1, record), OVX_FAILURE);
  EXPECT_TRUE(Cfg()->app_routing_block.empty());
  ASSERT_EQ(Query(0x8000000, 0, 0, 1, record), OVX_SUCCESS);
  EXPECT_EQ(Cfg()->app_routing_block, record);
  // The port is the last two bytes of the record, high byte first: 0x1F * 256 + 0x40 = 7936 + 64 =
  // 8000.
  EXPECT_EQ(Cfg()->app_routing.address.port, 8000);
}

}  // namespace
