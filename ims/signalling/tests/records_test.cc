// The adapter's records: map sizes, the Call-ID map, the status and cause tables, the transport
// rules and the Allow texts.
#include "ims/engine/init.h"
#include "ims/signalling/tests/harness.h"

namespace {

// Checks the adapter's small tables and records one by one, mostly by running rows of input and
// expected output through a single function. The fixture loads a configuration and readies one
// process context with one call context; tests of functions that need neither use no fixture. The
// Call-ID map test changes the adapter's live map and puts it back before it ends. The line test
// at the end rebuilds the whole harness for each row, since the configuration step it checks runs
// once per setup.
class RecordsTest : public SignallingHarness {
 public:
  void SetUp() override {
    SignallingHarness::SetUp();
    ASSERT_EQ(InitCfg(), OVX_SUCCESS);
    ASSERT_EQ(ovx_ssa_init_process_ctx(&glb_, nullptr, &pdb_), OVX_SUCCESS);
    // This also ties ctx_ to pdb_: the transport test passes only pdb_ to the function and reads
    // the outcome from ctx_.
    ovx_ssa_init_ctx(&pdb_, &ctx_);
  }
  ovx_ssa_pdb_st pdb_;
  ovx_ssa_ctx_st ctx_;
};

TEST(MapSize, FollowsTheScaleMultiplierPlusVideoAndServiceCalls) {
  // The multiplier picks a base and the two call counts are added to it: 4 gives 1000, so with 24
  // and 24 the size is 1048, and 10 gives 2500, so with 2 and 3 it is 2505. The multiplier 5 has
  // no base of its own and gets 100, the same as 2.
  const struct {
    int multiplier;
    ovx_u32 video, service, size;
  } cases[] = {{2, 0, 0, 100}, {3, 0, 0, 500}, {4, 1, 1, 1002}, {4, 24, 24, 1048},
               {6, 0, 0, 1500}, {8, 0, 0, 2000}, {10, 2, 3, 2505}, {5, 0, 0, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(ovx_ssa_map_size_for(c.multiplier, c.video, c.service), c.size) << c.multiplier;
  }
}

TEST_F(RecordsTest, InitSizesTheMapFromTheConfiguration) {
  glb_.scale_factor = 3;  // multiplier 4
  Cfg()->max_video_calls = 24;
  Cfg()->max_service_calls = 24;
  Cfg()->auto_scale = 0;
  void* data = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_ssa_init(&glb_, &data, &ecode), OVX_SUCCESS);
  auto* g = static_cast<ovx_ssa_glb_data_st*>(data);
  // The base of 1000 for multiplier 4 plus 24 video and 24 service calls. The map and the pairs
  // are both given this size.
  EXPECT_EQ(g->map_size, 1048u);
  EXPECT_EQ(g->map.size(), 1048u);
  EXPECT_EQ(g->pairs.size(), 1048u);
  EXPECT_EQ(g->flags & 1, 1);
  // Free nodes carry a marker of their own because 0 is a valid descriptor.
  for (const auto& n : g->nodes) EXPECT_EQ(n.fd, OVX_SSA_NO_FD);
  // This data comes from the test's own init call above, so the test hands it back itself.
  ovx_ssa_deinit(&glb_, data);
  EXPECT_NE(Log().find("[SSA]:configured for scale factor 4"), std::string::npos);
}

TEST(CauseTables, StatusCodesToCausesAndBack) {
  // Several codes share a cause (482, 484, 503 and 505 all give 11), so a code cannot be recovered
  // from its cause. A plain 200 is also accepted and gives 1.
  const std::pair<ovx_u16, ovx_u16> to_cause[] = {
      {482, 11}, {302, 1}, {604, 7}, {300, 7}, {305, 8}, {401, 32}, {407, 32}, {402, 9}, {403, 14},
      {415, 4},  {408, 10}, {486, 12}, {600, 12}, {487, 0}, {488, 13}, {491, 50}, {508, 42}, {503, 11},
      {505, 11}, {506, 1}, {480, 7}, {484, 11}, {485, 7}, {200, 1}};
  for (const auto& [code, cause] : to_cause) {
    // The start value 999 occurs in no row, so the 0 expected for 487 has to be written by the
    // call.
    ovx_u16 c = 999;
    EXPECT_EQ(ovx_ssa_map_resp_code_to_cause(code, &c), OVX_SUCCESS);
    EXPECT_EQ(c, cause) << code;
  }
  // This is not the inverse of the table above: 503 becomes cause 11, and cause 11 becomes 400.
  // Causes 0 and 99 both end at 500.
  const std::pair<ovx_u16, ovx_u16> to_code[] = {{0, 500}, {41, 487}, {53, 487}, {3, 491}, {50, 491}, {5, 486},
                                                 {7, 404}, {11, 400}, {13, 415}, {40, 480}, {42, 508}, {155, 488},
                                                 {56, 488}, {99, 500}};
  for (const auto& [cause, code] : to_code) {
    ovx_u16 c = 0;
    EXPECT_EQ(ovx_ssa_map_cause_to_resp_code(cause, &c), OVX_SUCCESS);
    EXPECT_EQ(c, code) << cause;
  }
  const std::pair<ovx_u16, ovx_u16> sdp[] = {{1, 488}, {3, 491}, {5, 415}, {2, 500}};
  for (const auto& [kind, code] : sdp) {
    ovx_u16 c = 0;
    (void)ovx_ssa_map_sdp_error_to_resp_code(kind, &c);
    EXPECT_EQ(c, code) << kind;
  }
}

TEST(CauseTables, FirstRejectionReasonChoosesTheAnswer) {
  // The reasons are bits and several can be set at once, yet one code comes back: NO_APP with
  // NO_CALLS gives 503, NO_CALLS with FORBIDDEN gives 405.
  EXPECT_EQ(ovx_ssa_rejection_code(OVX_SSA_REJ_NO_APP | OVX_SSA_REJ_NO_CALLS, 0), 503);
  EXPECT_EQ(ovx_ssa_rejection_code(OVX_SSA_REJ_NO_CALLS | OVX_SSA_REJ_FORBIDDEN, 0), 405);
  EXPECT_EQ(ovx_ssa_rejection_code(OVX_SSA_REJ_DISPOSITION | OVX_SSA_REJ_CONTENT_TYPE, 0), 488);
  EXPECT_EQ(ovx_ssa_rejection_code(OVX_SSA_REJ_SIPS | OVX_SSA_REJ_BAD_URI, 0), 416);
  // For EXAMINED the second argument decides: 2096 gives 400 and 2054 gives 500. The calls above
  // pass 0 there.
  EXPECT_EQ(ovx_ssa_rejection_code(OVX_SSA_REJ_EXAMINED, 2096), 400);
  EXPECT_EQ(ovx_ssa_rejection_code(OVX_SSA_REJ_EXAMINED, 2054), 500);
}

TEST_F(RecordsTest, CallIdMapFindsEveryContextInIndexOrderAndRefusesWhenFull) {
  sip::Ref<sip::Uak_st_callObject> a, b;
  sip::Uak_st_error err;
  ASSERT_EQ(sip::uak_ivk_uaInitCall(&a, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaInitCall(&b, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaInitCommonInfo(&a->commonInfo, &err), 1);
  ASSERT_EQ(sip::uak_ivk_uaInitCommonInfo(&b->commonInfo, &err), 1);
  // Both calls get the same Call-ID, so the lookup has to be able to go past its first match.
  a->commonInfo->callId = b->commonInfo->callId = "same@host";
  ovx_ssa_ctx_st first, second;
  ovx_ssa_init_ctx(&pdb_, &first);
  ovx_ssa_init_ctx(&pdb_, &second);
  first.call_object = a.get();
  second.call_object = b.get();
  ASSERT_EQ(ovx_ssa_add_callid_callobj_map(&pdb_, &first), OVX_SUCCESS);
  ASSERT_EQ(ovx_ssa_add_callid_callobj_map(&pdb_, &second), OVX_SUCCESS);
  ovx_ssa_ctx_st* found = nullptr;
  ovx_u32 index = 0;
  ASSERT_EQ(ovx_ssa_find_ctx_by_callid(&pdb_, "same@host", &found, &index), OVX_SUCCESS);
  EXPECT_EQ(found, &first);
  // The index is both the place where the search starts and the slot where it ended. Without the
  // step forward the next call would find the same context again; after the second match the
  // search runs off the end and fails.
  ++index;
  ASSERT_EQ(ovx_ssa_find_ctx_by_callid(&pdb_, "same@host", &found, &index), OVX_SUCCESS);
  EXPECT_EQ(found, &second);
  ++index;
  EXPECT_EQ(ovx_ssa_find_ctx_by_callid(&pdb_, "same@host", &found, &index), OVX_FAILURE);
  // The assignment sets the index back to 0 and passes its address, so the whole map is searched.
  // The failure then shows that Call-IDs are compared with regard to case.
  EXPECT_EQ(ovx_ssa_find_ctx_by_callid(&pdb_, "SAME@host", &found, &(index = 0)), OVX_FAILURE);

  // A full map: the context stays unmapped, is not found, and its removal clears nothing.
  auto& map = Ssa()->map;
  // The real entries are kept aside, because filling the map overwrites the slots of first and
  // second.
  std::vector<ovx_ssa_ctx_st*> saved = map;
  ovx_ssa_ctx_st filler;
  std::fill(map.begin(), map.end(), &filler);
  ovx_ssa_ctx_st late;
  ovx_ssa_init_ctx(&pdb_, &late);
  sip::Ref<sip::Uak_st_callObject> c;
  EXPECT_EQ(ovx_ssa_get_new_call_obj(&pdb_, &c), OVX_FAILURE);
  EXPECT_EQ(ovx_ssa_add_callid_callobj_map(&pdb_, &late), OVX_FAILURE);
  // An index equal to map_size is one past the last slot and marks a context that is not mapped.
  EXPECT_EQ(late.map_index, Ssa()->map_size);
  // Removing such a context must not touch a slot; the count below shows the filler still in all
  // of them.
  ovx_ssa_remove_from_map(Ssa(), &late);
  EXPECT_EQ(std::count(map.begin(), map.end(), &filler), static_cast<long>(map.size()));
  map = saved;
  // Both contexts are locals of this test, so they have to leave the map before the function
  // returns. The first one sat in slot 0, where the search had started.
  ovx_ssa_remove_from_map(Ssa(), &first);
  EXPECT_EQ(map[0], nullptr);
  EXPECT_EQ(first.map_index, Ssa()->map_size);
  ovx_ssa_remove_from_map(Ssa(), &second);
  const std::string log = Log();
  EXPECT_NE(log.find("MAX CALL OBJECT EXCEDDED in ovx_ssa_get_new_call_obj \n"), std::string::npos);
  EXPECT_NE(log.find("MAX CALL OBJECT EXCEDDED in ovx_ssa_add_callid_callobj_map\n"), std::string::npos);
}

TEST_F(RecordsTest, TransportModeDerivation) {
  // When ok is false the call must fail, and mode and revert are not compared.
  struct Case {
    ovx_u8 configured;
    const char* param;
    ovx_u8 strict;
    bool ok;
    ovx_u8 mode, revert;
  };
  Cfg()->self_transport_mode = 1;
  // Reverting is allowed only where no transport was asked for: configured 2 without a parameter
  // gives mode 1 with revert 1, while "tcp" gives mode 1 without it and "udp" gives mode 0. Names
  // are compared with regard to case, so "TCP" does not count as "tcp" and ends at mode 0. With
  // strict set, configured 3 refuses "tcp".
  const Case cases[] = {
      {0, nullptr, 0, true, 0, 0}, {0, "tcp", 0, false, 0, 0}, {0, "tls", 0, false, 0, 0}, {0, "sctp", 0, true, 0, 0},
      {1, nullptr, 0, true, 1, 0}, {1, "tcp", 0, true, 1, 0},  {1, "tls", 0, false, 0, 0}, {1, "udp", 0, false, 0, 0},
      {2, nullptr, 0, true, 1, 1}, {2, "tcp", 0, true, 1, 0},  {2, "tls", 0, false, 0, 0}, {2, "udp", 0, true, 0, 0},
      {2, "TCP", 0, true, 0, 0},   {3, "tcp", 0, true, 1, 0},  {3, "udp", 0, true, 0, 0},  {3, "tcp", 1, false, 0, 0},
      {7, nullptr, 0, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.configured) + " " + (c.param ? c.param : "-") + " " + std::to_string(c.strict));
    // A fresh context for each row keeps the mode and revert of the row before out of the
    // comparison.
    ovx_ssa_init_ctx(&pdb_, &ctx_);
    EXPECT_EQ(ovx_ssa_derive_transport_mode(&pdb_, c.configured, c.param, c.strict) == OVX_SUCCESS, c.ok);
    if (c.ok) {
      EXPECT_EQ(ctx_.transport, c.mode);
      EXPECT_EQ(ctx_.revert_allowed, c.revert);
    }
  }
  // TLS comes out of mode 3 and is refused: no TLS is configured.
  ovx_ssa_init_ctx(&pdb_, &ctx_);
  EXPECT_EQ(ovx_ssa_derive_transport_mode(&pdb_, 3, nullptr, 0), OVX_FAILURE);
  EXPECT_NE(Log().find("TLS data is not configured and derived transport mode is TLS "), std::string::npos);
}

TEST_F(RecordsTest, PendingMethodFlagsAndTheirInverse) {
  const std::pair<const char*, ovx_u32> bits[] = {
      {"INVITE", 0x40}, {"REGISTER", 0x80}, {"SUBSCRIBE", 0x4000}, {"PUBLISH", 0x8000},
      {"MESSAGE", 0x10000}, {"REFER", 0x20000}, {"OPTIONS", 0x40000}};
  for (const auto& [name, bit] : bits) {
    ctx_.flags = 0;
    ASSERT_EQ(ovx_ssa_set_pending_method_flag(&pdb_, name, &ctx_), OVX_SUCCESS);
    EXPECT_EQ(ctx_.flags, bit) << name;
    const char* back = nullptr;
    // INVITE has a flag but no way back to its name; the lookup of 0x40 below fails.
    if (bit != 0x40) {
      ASSERT_EQ(ovx_ssa_get_pending_method_name(ctx_.flags, &back), OVX_SUCCESS);
      EXPECT_STREQ(back, name);
    }
  }
  EXPECT_EQ(ovx_ssa_set_pending_method_flag(&pdb_, "invite", &ctx_), OVX_FAILURE);
  const char* name = nullptr;
  EXPECT_EQ(ovx_ssa_get_pending_method_name(0x40, &name), OVX_FAILURE);
  // With two methods pending, one name is returned: REGISTER comes before SUBSCRIBE.
  EXPECT_EQ(ovx_ssa_get_pending_method_name(0x80 | 0x4000, &name), OVX_SUCCESS);
  EXPECT_STREQ(name, "REGISTER");
}

TEST(AllowTexts, ApplicationsAndRegistration) {
  ovx_app_slot_st calls;
  calls.takes_calls = 1;
  // An application that takes calls starts with the five methods INVITE,ACK,CANCEL,BYE,OPTIONS.
  // Its own follow in order, without repeats, so BYE is dropped and MESSAGE and INFO are added.
  calls.allow = {"MESSAGE", "BYE", "INFO"};
  ovx_app_slot_st other;
  other.takes_calls = 1;
  other.allow = {"NOTIFY", "MESSAGE", "REFER"};
  std::string allow;
  ASSERT_EQ(ovx_ssa_form_allow_from_app(&calls, &allow), OVX_SUCCESS);
  EXPECT_EQ(allow, "INVITE,ACK,CANCEL,BYE,OPTIONS,MESSAGE,INFO");
  ASSERT_EQ(ovx_ssa_form_allow_for_apps({&calls, &other}, &allow), OVX_SUCCESS);
  EXPECT_EQ(allow, "INVITE,ACK,CANCEL,BYE,OPTIONS,MESSAGE,INFO,NOTIFY,REFER");
  ovx_app_slot_st contained;
  // Only NOTIFY is new here. "PTIONS" is left out as well: it is contained in OPTIONS, which the
  // text already holds.
  contained.allow = {"OPTIONS", "PTIONS", "NOTIFY"};
  ASSERT_EQ(ovx_ssa_form_allow_for_apps({&calls, &contained}, &allow), OVX_SUCCESS);
  EXPECT_EQ(allow, "INVITE,ACK,CANCEL,BYE,OPTIONS,MESSAGE,INFO,NOTIFY");
  ovx_app_slot_st none;
  // The string still holds the previous list, so an empty result shows that the call clears it;
  // having no methods counts as success.
  ASSERT_EQ(ovx_ssa_form_allow_from_app(&none, &allow), OVX_SUCCESS);
  EXPECT_TRUE(allow.empty());
  EXPECT_EQ(ovx_ssa_form_allow_for_apps({nullptr}, &allow), OVX_FAILURE);
}

}  // namespace

namespace {

// The init step gives every line a cleared proxy and registrar on the proxy port, the own
// transport as proxy and registration mode, and outside IMS mode the configured password.
using LineInitTest = SignallingHarness;

TEST_F(LineInitTest, InitSetsEveryLinesProxyRegistrarAndTransport) {
  struct Case {
    const char* name;
    ovx_u8 mode;  // mode of operation: 1 IMS
    std::string password;
    ovx_u16 port;
    ovx_u8 auth_flag;
  };
  // The port 5070 is offered in every row but reaches the lines only in IMS mode; outside it their
  // port stays 0. The flag 0x10 goes with a password that was taken over.
  const Case cases[] = {{"IMS mode", 1, "", 5070, 0}, {"outside IMS mode, a password", 0, "secret", 0, 0x10},
                        {"outside IMS mode, none", 0, "", 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from a new harness, so nothing of the previous configuration is left. The
    // pair keeps the framework's own SetUp and TearDown calls balanced.
    TearDown();
    SetUp();
    auto p = ovx_es_default_init_params(false);
    p->params.mode_of_operation = c.mode;
    p->params.def_sip_proxy_port = 5070;
    p->params.transport_mode = 1;
    p->params.flags |= OVX_INIT_PROXY_PORT | OVX_INIT_TRANSPORT;
    // The password has to be in the configuration before InitCfg runs, since that is the step
    // which copies it to the lines.
    Cfg()->auth_password = c.password;
    ASSERT_EQ(InitCfg(&p->params), OVX_SUCCESS);
    // Without a line the loop below would check nothing and the row would pass.
    ASSERT_GT(Cfg()->Max_lines, 0);
    for (ovx_u8 id = 0; id < Cfg()->Max_lines; ++id) {
      ovx_line_data_st* line = nullptr;
      ovx_u16 ecode = 0;
      ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, id, &line, &ecode), OVX_SUCCESS) << int{id};
      EXPECT_EQ(line->proxy.type, 0);
      EXPECT_EQ(line->proxy.port, c.port);
      EXPECT_EQ(line->registrar.type, 0);
      EXPECT_EQ(line->registrar.port, c.port);
      EXPECT_EQ(line->transport_mode, 1);
      EXPECT_EQ(line->registration_mode, 1);
      EXPECT_EQ(line->auth_password, c.mode == 1 ? "" : c.password);
      // Only the bits 0x10, 0x04 and 0x01 are compared; other registration flags may hold any
      // value.
      EXPECT_EQ(line->reg_flags & 0x15, c.auth_flag);
    }
  }
}

}  // namespace
