// The configuration module: init clamping, answers before and after init, lines.
#include "ims/signalling/tests/harness.h"

namespace {

// One row of the clamp table: a value given to init and the value the configuration must hold
// afterwards. A value in range comes back unchanged; one out of range becomes the default, not the
// nearest limit. So 64 applications stay 64, but 65 become 2.
struct ClampCase {
  const char* name;
  int word;  // index in the scale record; 8 = scale factor
  ovx_u32 value;
  ovx_u32 expected;
};

// Maps a row's index to the field that init fills from it. Indexes 0 to 7 are fields of the
// configuration record; any other index reads the scale factor, which lives in the global block
// instead.
ovx_u32 Read(ovx_cfg_module_data_st* c, ovx_glb_pdb_st* glb, int word) {
  switch (word) {
    case 0: return c->Max_lines;
    case 1: return c->max_apps;
    case 2: return c->max_networks;
    case 3: return c->max_users_per_line;
    case 4: return c->max_video_calls;
    case 5: return c->max_audio_calls;
    case 6: return c->num_of_calls_to_log;
    case 7: return c->max_service_calls;
    default: return glb->scale_factor;
  }
}

class CfgTest : public SignallingHarness {};

TEST_F(CfgTest, InitClampsEveryScaleValueOutsideItsRange) {
  const ClampCase cases[] = {
      {"max lines 0", 0, 0, 24},        {"max lines 30", 0, 30, 24},   {"max lines 3", 0, 3, 3},
      {"applications 0", 1, 0, 2},      {"applications 65", 1, 65, 2}, {"applications 64", 1, 64, 64},
      {"networks 2", 2, 2, 1},          {"users 11", 3, 11, 5},        {"users 10", 3, 10, 10},
      {"video calls 25", 4, 25, 24},    {"audio calls 0", 5, 0, 24},   {"calls to log 0", 6, 0, 24},
      {"service calls 30", 7, 30, 24},  {"scale factor 5", 8, 5, 1},   {"scale factor 4", 8, 4, 4},
  };
  for (const ClampCase& c : cases) {
    SCOPED_TRACE(c.name);
    // gtest runs SetUp once per test, not once per row, so the fixture is rebuilt by hand to give
    // each row a configuration that has not been initialised. The last SetUp is matched by gtest's
    // own TearDown.
    TearDown();
    SetUp();
    auto p = ovx_es_default_init_params(false);
    // A baseline of two lines, set before the row's own value so that the rows for word 0 can
    // overwrite it.
    p->resource_block.words[0] = 2;
    // The scale factor travels in a byte of its own, so index 8 must not be used to index the
    // words.
    if (c.word == 8) p->resource_block.resource_limit = static_cast<ovx_u8>(c.value);
    else p->resource_block.words[c.word] = c.value;
    ASSERT_EQ(InitCfg(&p->params), OVX_SUCCESS);
    EXPECT_EQ(Read(Cfg(), &glb_, c.word), c.expected);
  }
}

TEST_F(CfgTest, InitTakesPortsRetryAndAuthenticationByMode) {
  auto p = ovx_es_default_init_params(false);
  // A retry duration of 0 is replaced by init: 6000 is expected below.
  p->params.net_act_retry_duration = 0;
  p->params.def_sip_proxy_port = 5080;
  p->params.def_sip_server_port = 5090;
  // These flags tell init to take the two ports given above. The second half clears the server
  // flag and gets 5060 as its own port.
  p->params.flags |= OVX_INIT_PROXY_PORT | OVX_INIT_SERVER_PORT;
  ASSERT_EQ(InitCfg(&p->params), OVX_SUCCESS);
  EXPECT_EQ(Cfg()->nw_retry_duration, 6000u);
  EXPECT_EQ(Cfg()->proxy_port, 5080);
  EXPECT_EQ(Cfg()->self_port, 5090);
  EXPECT_EQ(Cfg()->config_data_init_complete, 1);
  EXPECT_EQ(Cfg()->init_complete_pending, 0);
  // Comparing the whole vector checks that the module got this one message and no other.
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_NM), std::vector<ovx_u16>{OVX_MSG_NM_STARTUP});
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_MPH), std::vector<ovx_u16>{OVX_MSG_MPH_INIT_COMPLETE});

  // Outside IMS mode the proxy port stays 0 and the lines take the configured password.
  TearDown();
  SetUp();
  p = ovx_es_default_init_params(false);
  p->params.mode_of_operation = 0;
  p->params.flags &= ~OVX_INIT_SERVER_PORT;
  ASSERT_EQ(InitCfg(&p->params), OVX_SUCCESS);
  EXPECT_EQ(Cfg()->proxy_port, 0);
  EXPECT_EQ(Cfg()->non_ims_auth, 1);
  EXPECT_EQ(Cfg()->self_port, 5060);
  EXPECT_TRUE(ModuleMsgs(OVX_INT_MODULE_MPH).empty());
}

TEST_F(CfgTest, InitCreatesEveryLineOnlyWhenNoneExists) {
  auto p = ovx_es_default_init_params(false);
  p->resource_block.words[0] = 3;
  ASSERT_EQ(InitCfg(&p->params), OVX_SUCCESS);
  ovx_u16 ecode = 0;
  for (ovx_u8 i = 0; i < 3; ++i) {
    ovx_line_data_st* line = nullptr;
    EXPECT_EQ(ovx_dbm_fetch_line_data(&glb_, i, &line, &ecode), OVX_SUCCESS) << int(i);
  }
  // With line 1 alone left, a scan creates nothing.
  ASSERT_EQ(ovx_dbm_dealloc_line_data(&glb_, 0, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_dbm_dealloc_line_data(&glb_, 2, &ecode), OVX_SUCCESS);
  // The scan is called directly here, so the block that init would have supplied is filled by
  // hand.
  ovx_cfg_pdb_st pdb;
  pdb.glb = &glb_;
  pdb.cfg = Cfg();
  EXPECT_EQ(ovx_cfg_scan_lines(&pdb, 1), OVX_SUCCESS);
  // line_present is the scan's result. The pattern 0, 1, 0 shows that the two deallocated lines
  // were not created again.
  EXPECT_EQ(pdb.line_present[0], 0);
  EXPECT_EQ(pdb.line_present[1], 1);
  EXPECT_EQ(pdb.line_present[2], 0);
}

// std::get throws if the payload holds another type, so an answer of the wrong kind fails the test
// instead of being misread.
const ovx_configure_cfm_st& Cfm(const ovx_api_msg_st& m) { return std::get<ovx_configure_cfm_st>(m.payload); }

TEST_F(CfgTest, RequestsBeforeInitAreRefusedWith143AndScaleAfterInitWith144) {
  EXPECT_EQ(SendCfgApi(OVX_GET_SYSTEM_SETTINGS_REQ, 5), OVX_FAILURE);
  ASSERT_EQ(app_.size(), 1u);
  EXPECT_EQ(app_[0].header.api_id, OVX_CONFIGURE_CFM);
  EXPECT_EQ(app_[0].header.app_id, 5u);
  EXPECT_EQ(app_[0].header.call_id, 0x1234);
  EXPECT_EQ(Cfm(app_[0]).api_id, OVX_GET_SYSTEM_SETTINGS_REQ);
  EXPECT_EQ(Cfm(app_[0]).result, 0);
  EXPECT_EQ(Cfm(app_[0]).error_cause, OVX_CAUSE_INIT_NOT_COMPLETE);
  EXPECT_NE(Log().find("All conditions to perform init complete are not met"), std::string::npos);

  // The scale request is the one request taken before init: it is not refused with 143.
  (void)SendCfgApi(OVX_SET_SCALE_PARAMS_REQ_ID);
  ASSERT_EQ(app_.size(), 2u);
  EXPECT_NE(Cfm(app_[1]).error_cause, OVX_CAUSE_INIT_NOT_COMPLETE);

  // The same scale request changes its answer here: once init has run it is refused as already
  // complete.
  ASSERT_EQ(InitCfg(), OVX_SUCCESS);
  (void)SendCfgApi(OVX_SET_SCALE_PARAMS_REQ_ID);
  ASSERT_EQ(app_.size(), 3u);
  EXPECT_EQ(Cfm(app_[2]).result, 0);
  EXPECT_EQ(Cfm(app_[2]).error_cause, OVX_CAUSE_INIT_ALREADY_COMPLETE);
}

TEST_F(CfgTest, TransportRequestIsRefusedInImsModeAndConfirmedOutsideIt) {
  ASSERT_EQ(InitCfg(), OVX_SUCCESS);
  (void)SendCfgApi(OVX_SET_TRANSPORT_REQ);
  ASSERT_EQ(app_.size(), 1u);
  EXPECT_EQ(Cfm(app_[0]).error_cause, OVX_CAUSE_INVALID_ACTION);
  // Leaves IMS mode by writing to the live configuration, which avoids a second init.
  Cfg()->operating_mode = 0;
  const ovx_u8 mode = Cfg()->self_transport_mode;
  EXPECT_EQ(SendCfgApi(OVX_SET_TRANSPORT_REQ), OVX_SUCCESS);
  ASSERT_EQ(app_.size(), 2u);
  EXPECT_EQ(Cfm(app_[1]).result, 1);
  // The request is confirmed with result 1, yet the stored transport mode must equal the one read
  // before it.
  EXPECT_EQ(Cfg()->self_transport_mode, mode);
}

TEST_F(CfgTest, UnknownApiIsRefusedAndTimerOfKindSevenChangesNothing) {
  ASSERT_EQ(InitCfg(), OVX_SUCCESS);
  (void)SendCfgApi(77);
  ASSERT_EQ(app_.size(), 1u);
  EXPECT_EQ(Cfm(app_[0]).api_id, 77);
  EXPECT_EQ(Cfm(app_[0]).error_cause, OVX_CAUSE_INVALID_ACTION);

  // Drives the timer path by hand. The internal message only says that an API message is waiting;
  // the module finds the timer message through current_api_msg.
  ovx_timer_data_st t;
  t.timer_kind = OVX_CFG_TIMER_NW_RETRY;
  ovx_timer_msg_st tm;
  tm.hdr.api_id = OVX_TIMER_MSG_ID;
  tm.timer_data = &t;
  glb_.current_api_msg = &tm.hdr;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  EXPECT_EQ(ovx_cfg_process_mesg(&m), OVX_SUCCESS);
  // The timer message is a local, so the global pointer to it is cleared before it goes out of
  // scope.
  glb_.current_api_msg = nullptr;
  EXPECT_EQ(app_.size(), 1u);
}

TEST_F(CfgTest, ApplicationLookupFindsOnlySlotsInUse) {
  ASSERT_EQ(InitCfg(), OVX_SUCCESS);
  EXPECT_EQ(ovx_cfg_fetch_app_conf(&glb_, 4), nullptr);
  AddApp(4, true, {"MESSAGE"});
  ASSERT_NE(ovx_cfg_fetch_app_conf(&glb_, 4), nullptr);
  EXPECT_EQ(ovx_cfg_fetch_app_conf(&glb_, 4)->allow, std::vector<std::string>{"MESSAGE"});
  // Clears the flag alone and leaves the slot's contents, so the lookup has to go by in_use and
  // not by a matching id.
  Cfg()->apps[0].in_use = 0;
  EXPECT_EQ(ovx_cfg_fetch_app_conf(&glb_, 4), nullptr);
}

TEST_F(CfgTest, RuntimeChecksReadTheConfiguration) {
  ASSERT_EQ(InitCfg(), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_check_app_conf(&glb_, 9), OVX_FAILURE);
  AddApp(9, false, {});
  EXPECT_EQ(ovx_cmn_check_app_conf(&glb_, 9), OVX_SUCCESS);
  Cfg()->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  const ovx_u8 own[4] = {10, 0, 0, 2};
  std::copy(own, own + 4, Cfg()->self_addr);
  ovx_address_st a;
  a.address.text = "alice@10.0.0.2";
  EXPECT_EQ(ovx_dbm_check_own_domain(&glb_, a), OVX_SUCCESS);
  a.address.text = "alice@10.0.0.3";
  EXPECT_EQ(ovx_dbm_check_own_domain(&glb_, a), OVX_FAILURE);
  a.address.text = "alice@ims.example";
  EXPECT_EQ(ovx_dbm_check_own_domain(&glb_, a), OVX_FAILURE);
  // Beginning with the own address is not enough: the trailing dot makes this a different host
  // text.
  a.address.text = "10.0.0.2.";
  EXPECT_EQ(ovx_dbm_check_own_domain(&glb_, a), OVX_FAILURE);
}

class CfgWithoutNetworkManager : public SignallingHarness {
 public:
  void SetUp() override {
    // Set before the base SetUp, so that the environment is built without the network manager from
    // the start.
    nm_present_ = false;
    SignallingHarness::SetUp();
  }
};

// Without the network manager nothing is processed, and the answer says so instead of
// confirming success.
TEST_F(CfgWithoutNetworkManager, RequestIsAnsweredAsFailure) {
  (void)SendCfgApi(OVX_GET_SYSTEM_SETTINGS_REQ);
  ASSERT_EQ(app_.size(), 1u);
  EXPECT_EQ(Cfm(app_[0]).result, 0);
  EXPECT_EQ(Cfm(app_[0]).error_cause, OVX_CAUSE_INVALID_ACTION);
  (void)SendCfgApi(2128);
  // Request 2128 gets no confirmation at all: the count stays at the one answer from before.
  EXPECT_EQ(app_.size(), 1u);
}

}  // namespace
