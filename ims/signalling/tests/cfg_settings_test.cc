// The system-wide configuration requests: scale parameters, call parameters, the
// system-settings query and the cause names.
#include "ims/signalling/tests/cfg_fixture.h"

namespace {

// Before the init step: only the scale parameters are taken.
class ScaleParams : public SignallingHarness {
 protected:
  // Calls the configuration module directly with a hand-built internal message: the API header
  // goes in through glb_.current_api_msg and the request record as the payload. Passing nullptr
  // gives a message that has a header but no record.
  ovx_return_t Send(const ovx_set_scale_params_req_st* req) {
    ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_SET_SCALE_PARAMS_REQ_ID, OVX_MODULE_PA, OVX_MODULE_OVX, 0x1234, 3);
    glb_.current_api_msg = &msg.header;
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = &glb_;
    // The message carries a pointer to the caller's record, so that record has to live until
    // ovx_cfg_process_mesg returns. The cast only drops the const of the parameter.
    m.payload = const_cast<ovx_set_scale_params_req_st*>(req);
    const ovx_return_t r = ovx_cfg_process_mesg(&m);
    // msg is local to this function, so the shared pointer must be reset before returning or it
    // would dangle.
    glb_.current_api_msg = nullptr;
    return r;
  }
  // Reads the newest message to the application. app_ must not be empty, and std::get throws if
  // that message is of another type.
  const ovx_configure_cfm_st& Cfm() const { return std::get<ovx_configure_cfm_st>(app_.back().payload); }
};

// A request that passes each check, so a test can spoil one field and know which check answered.
// The six values all differ, which lets the stored fields reveal a mix-up, and 24 calls to log is
// the largest accepted count, since 25 is refused with 58.
ovx_set_scale_params_req_st Good() {
  ovx_set_scale_params_req_st r;
  r.Max_lines = 4;
  r.max_audio_calls = 3;
  r.max_video_calls = 2;
  r.max_service_calls = 5;
  r.max_users_per_line = 1;
  r.num_of_calls_to_log = 24;
  return r;
}

// The combined case fixes the order of the checks: 25 lines together with 0 audio calls gives 106
// for the lines, not 111 for the calls.
TEST_F(ScaleParams, EachCheckHasItsCauseAndTheFirstFailureWins) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*spoil)(ovx_set_scale_params_req_st*);
    ovx_u16 cause;
  };
  const Case cases[] = {
      {"max lines 0", [](ovx_set_scale_params_req_st* r) { r->Max_lines = 0; }, 106},
      {"max lines 25", [](ovx_set_scale_params_req_st* r) { r->Max_lines = 25; }, 106},
      {"audio calls 0", [](ovx_set_scale_params_req_st* r) { r->max_audio_calls = 0; }, 111},
      {"max lines 25 and audio calls 0",
       [](ovx_set_scale_params_req_st* r) {
         r->Max_lines = 25;
         r->max_audio_calls = 0;
       },
       106},
      {"users per line 2", [](ovx_set_scale_params_req_st* r) { r->max_users_per_line = 2; }, 113},
      {"calls to log 25", [](ovx_set_scale_params_req_st* r) { r->num_of_calls_to_log = 25; }, 58},
  };
  // The cases share one fixture without a reset. That works because a refusal leaves the
  // configuration unsized; had one case been accepted, the following ones would be refused as
  // already configured instead of with their own cause.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ovx_set_scale_params_req_st r = Good();
    c.spoil(&r);
    EXPECT_EQ(Send(&r), OVX_FAILURE);
    ASSERT_FALSE(app_.empty());
    EXPECT_EQ(Cfm().api_id, OVX_SET_SCALE_PARAMS_REQ_ID);
    EXPECT_EQ(Cfm().result, 0);
    EXPECT_EQ(Cfm().error_cause, c.cause);
    // Nothing changed: the configuration still waits for its sizes.
    EXPECT_EQ(Cfg()->config_data_init_complete, 0);
    EXPECT_EQ(Cfg()->Max_lines, 0);
  }
  // A request without its record is refused as well, as is one routed from an application,
  // whose payload is the API message itself.
  EXPECT_EQ(Send(nullptr), OVX_FAILURE);
  EXPECT_EQ(Cfm().error_cause, OVX_CAUSE_INVALID_ACTION);
  // Built by hand because Send can only pass a scale record or null, while here the payload has to
  // be the API header itself.
  ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_SET_SCALE_PARAMS_REQ_ID, OVX_MODULE_PA, OVX_MODULE_OVX, 0x1234, 3);
  glb_.current_api_msg = &msg.header;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = &glb_;
  m.payload = &msg.header;
  EXPECT_EQ(ovx_cfg_process_mesg(&m), OVX_FAILURE);
  glb_.current_api_msg = nullptr;
  EXPECT_EQ(Cfm().error_cause, OVX_CAUSE_INVALID_ACTION);
  EXPECT_EQ(Cfg()->config_data_init_complete, 0);
}

TEST_F(ScaleParams, AValidRequestSizesTheClientOnceAndASecondIsRefusedWith144) {
  ovx_set_scale_params_req_st r = Good();
  ASSERT_EQ(Send(&r), OVX_SUCCESS) << Log();
  EXPECT_EQ(Cfm().result, 1);
  ovx_cfg_module_data_st* c = Cfg();
  EXPECT_EQ(c->Max_lines, 4);
  EXPECT_EQ(c->num_lines, 4);
  EXPECT_EQ(c->max_audio_calls, 3);
  EXPECT_EQ(c->max_video_calls, 2);
  EXPECT_EQ(c->max_service_calls, 5);
  EXPECT_EQ(c->max_users_per_line, 1);
  EXPECT_EQ(c->num_of_calls_to_log, 24);
  EXPECT_EQ(c->config_data_init_complete, 1);
  // The database is sized by the request: line 3 exists to be made, line 4 does not.
  ovx_line_data_st* line = nullptr;
  ovx_u8 created = 0;
  ovx_u16 ecode = 0;
  // Line ids count from 0, so Max_lines 4 allows 0 to 3.
  EXPECT_EQ(ovx_dbm_alloc_line_data(&glb_, 3, &line, &created, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_dbm_alloc_line_data(&glb_, 4, &line, &created, &ecode), OVX_FAILURE);

  // 6 lines lies between the refused 0 and 25, so the refusal can only come from the finished
  // initialisation, and the 4 still stored shows that the second request changed nothing.
  r.Max_lines = 6;
  EXPECT_EQ(Send(&r), OVX_FAILURE);
  EXPECT_EQ(Cfm().error_cause, OVX_CAUSE_INIT_ALREADY_COMPLETE);
  EXPECT_EQ(c->Max_lines, 4);
}

class CallParams : public CfgRequestTest {};

// The whole request has to be checked before any field is stored, because valid settings travel
// along with the one bad timer.
TEST_F(CallParams, AZeroTimerIsRefusedWith61AndNothingOfTheRequestIsStored) {
  const ovx_u32 before = Cfg()->setup_timer;
  const ovx_u32 flags = Cfg()->security_flags;
  // Each bit selects one timer, in the order of the switch below.
  for (ovx_u16 bit : {0x0004, 0x0008, 0x0010, 0x0020, 0x0040, 0x0080}) {
    SCOPED_TRACE(bit);
    ovx_set_call_param_req_st r;
    // Bit 0x0004 is always set, so in the later rounds a valid setup timer comes with the zero
    // one. For 0x0020 the mask is 0x1027: both settings, setup timer 1000, modify media timer 0
    // and the user agent.
    r.bit_mask = static_cast<ovx_u16>(0x0001 | 0x0002 | 0x0004 | 0x1000 | bit);
    // If it were applied, 8 would turn compact_flag on, as the next test shows, so the zero
    // checked below is a real sign that nothing was stored.
    r.default_call_settings = 8;
    r.further_settings = 4;
    r.setup_timer = 1000;
    r.alerting_timer = r.release_timer = r.modify_media_timer = r.reg_response_timer = r.reg_retry_timer = 1000;
    switch (bit) {
      case 0x0004: r.setup_timer = 0; break;
      case 0x0008: r.alerting_timer = 0; break;
      case 0x0010: r.release_timer = 0; break;
      case 0x0020: r.modify_media_timer = 0; break;
      case 0x0040: r.reg_response_timer = 0; break;
      default: r.reg_retry_timer = 0; break;
    }
    r.text_1000.text = "agent";
    EXPECT_EQ(Request(OVX_SET_CALL_PARAM_REQ, r), OVX_FAILURE);
    EXPECT_EQ(LastCfm().api_id, OVX_SET_CALL_PARAM_REQ);
    EXPECT_EQ(LastCfm().result, 0);
    EXPECT_EQ(LastCfm().error_cause, 61);
    EXPECT_EQ(Cfg()->setup_timer, before);
    EXPECT_EQ(Cfg()->security_flags, flags);
    EXPECT_EQ(Cfg()->compact_flag, 0);
    EXPECT_EQ(Cfg()->qos_mark, 0);
    EXPECT_TRUE(Cfg()->user_agent.empty());
  }
}

TEST_F(CallParams, SettingsTimersQosAndTheFirstUserAgentAreStored) {
  ovx_set_call_param_req_st r;
  // 0x00FC covers the six timer bits from 0x0004 to 0x0080. The timers get different values, 11 to
  // 16, so that two swapped fields would be noticed.
  r.bit_mask = 0x0001 | 0x0002 | 0x00FC | 0x0800 | 0x1000 | 0x2000;
  r.default_call_settings = 8;
  r.further_settings = 1;
  r.setup_timer = 11;
  r.alerting_timer = 12;
  r.release_timer = 13;
  r.modify_media_timer = 14;
  r.reg_response_timer = 15;
  r.reg_retry_timer = 16;
  r.value_0800 = 45000;
  r.value_2000 = 90000;
  r.text_1000.text = "first agent";
  r.config_flag = 1;
  ASSERT_EQ(Request(OVX_SET_CALL_PARAM_REQ, r), OVX_SUCCESS);
  EXPECT_EQ(LastCfm().result, 1);
  ovx_cfg_module_data_st* c = Cfg();
  // The default call settings occupy the low byte of security_flags; the mask leaves the higher
  // bits out of the comparison.
  EXPECT_EQ(c->security_flags & 0xFF, 8u);
  // Derived from bit 3 of the settings: 8 has it and gives 1, while the 1 sent by the second
  // request lacks it and gives 0.
  EXPECT_EQ(c->compact_flag, 1);
  EXPECT_EQ(c->qos_mark, 1);
  EXPECT_EQ(c->setup_timer, 11u);
  EXPECT_EQ(c->alerting_timer, 12u);
  EXPECT_EQ(c->release_timer, 13u);
  EXPECT_EQ(c->modify_media_timer, 14u);
  EXPECT_EQ(c->registration_resp_timer, 15u);
  EXPECT_EQ(c->registration_retry_timer, 16u);
  EXPECT_EQ(c->next_timer, 45000u);  // call control's INFO answer time
  EXPECT_EQ(c->options_timer, 90000u);
  EXPECT_EQ(c->user_agent, "first agent");
  EXPECT_EQ(c->call_param_option, 1);

  // The next: bit 3 cleared, the qos marks OR-ed, a second User-Agent ignored, option 2 clears.
  ovx_set_call_param_req_st n;
  n.bit_mask = 0x0001 | 0x0002 | 0x1000;
  n.default_call_settings = 1;
  n.further_settings = 2;
  n.text_1000.text = "second agent";
  n.config_flag = 2;
  ASSERT_EQ(Request(OVX_SET_CALL_PARAM_REQ, n), OVX_SUCCESS);
  // The settings byte is replaced, not merged: 8 followed by 1 leaves 1, not 9. The qos marks do
  // accumulate, 1 | 2 = 3.
  EXPECT_EQ(c->security_flags & 0xFF, 1u);
  // Bit 0 of the settings is the one that switches SigComp on.
  EXPECT_EQ(ovx_dbm_chk_sigcomp_enabled(&glb_, &ecode_), OVX_SUCCESS);
  EXPECT_EQ(c->compact_flag, 0);
  EXPECT_EQ(c->qos_mark, 3);
  EXPECT_EQ(c->user_agent, "first agent");
  EXPECT_EQ(c->call_param_option, 0);
  EXPECT_EQ(c->setup_timer, 11u);  // absent timers stay
}

class SystemSettings : public CfgRequestTest {
 protected:
  // Gives the newest response, or nullptr if there is none. The pointer leads to the stored
  // message, not into the local vector, so fetch it again after clearing app_ or sending another
  // query.
  const ovx_get_system_settings_resp_st* Resp() const {
    const auto a = Answers(OVX_GET_SYSTEM_SETTINGS_RESP);
    return a.empty() ? nullptr : &std::get<ovx_get_system_settings_resp_st>(a.back()->payload);
  }
  // The defaults describe a query that is accepted, so a test names only what it varies. bits
  // selects the wanted fields and routing is the raw routing record.
  ovx_return_t Query(ovx_u32 bits, ovx_u32 app = 1, ovx_u8 version = 1, ovx_u8 destination = OVX_MODULE_OVX,
                     std::vector<ovx_u8> routing = {}) {
    ovx_get_system_settings_req_st r;
    r.value = bits;
    r.data.data = std::move(routing);
    return Request(OVX_GET_SYSTEM_SETTINGS_REQ, r, app, version, destination);
  }
};

TEST_F(SystemSettings, RequestedFieldsAreFilledAndMarked) {
  ovx_cfg_module_data_st* c = Cfg();
  // 0x05 has bits 0 and 2 set: bit 0 comes back as value10, bit 2 as value2, and the clear bit 1
  // as a zero value4.
  c->security_flags = 0x05;  // SigComp and setting 2
  c->qos_mark = 7;
  c->reserved_setting = 9;
  c->self_addr_type = OVX_TRANSPORT_ADDR_IPV4;
  const ovx_u8 own[4] = {10, 1, 2, 3};
  std::copy(own, own + 4, c->self_addr);
  c->self_port = 5062;
  c->device_strings = {"model", "version"};
  // Asks for bits 0 to 21. Without the two unfilled fields the marks are 0x3F5FFF, and with the
  // valid bit 0x83F5FFF.
  ASSERT_EQ(Query(0x3FFFFF), OVX_SUCCESS);
  // A query is answered by its own response message, not by a configuration confirmation.
  EXPECT_TRUE(Answers(OVX_CONFIGURE_CFM).empty());
  const auto* r = Resp();
  ASSERT_NE(r, nullptr);
  const ovx_api_msg_st* m = Answers(OVX_GET_SYSTEM_SETTINGS_RESP).back();
  EXPECT_EQ(m->header.app_id, 1u);
  EXPECT_EQ(m->header.call_id, 0x1234);
  // Every bit but 0x2000 (no field) and 0x8000 (no associated URIs yet), and the valid bit.
  EXPECT_EQ(r->value1, 0x8000000u | (0x3FFFFFu & ~0x2000u & ~0x8000u));
  EXPECT_EQ(r->value2, 1);  // setting 2
  EXPECT_EQ(r->value3, c->non_ims_auth);
  EXPECT_EQ(r->value4, 0);  // setting 1
  EXPECT_EQ(r->value5, c->Max_lines);
  // The first six follow the order of the timer bits in the call parameter request.
  const std::array<ovx_u32, 8> timers = {c->setup_timer,        c->alerting_timer,          c->release_timer,
                                         c->modify_media_timer, c->registration_resp_timer, c->registration_retry_timer,
                                         300000,                300000};
  EXPECT_EQ(r->values, timers);
  EXPECT_EQ(r->value6, 9);
  EXPECT_EQ(r->address.type, OVX_TRANSPORT_ADDR_IPV4);
  EXPECT_EQ(r->address.ipv4, (std::array<ovx_u8, 4>{10, 1, 2, 3}));
  ASSERT_EQ(r->strings.strings.size(), 2u);
  EXPECT_EQ(r->strings.strings[1].text, "version");
  EXPECT_EQ(r->value8, c->self_transport_mode);
  EXPECT_EQ(r->value9, 5062);
  EXPECT_EQ(r->value10, 1);  // SigComp
  EXPECT_EQ(r->value11, 1);
  EXPECT_EQ(r->value12, 7u);

  // Only what was asked for.
  app_.clear();
  ASSERT_EQ(Query(0x8), OVX_SUCCESS);
  EXPECT_EQ(Resp()->value1, 0x8000008u);
  // qos_mark is still 7 in the configuration, so the 0 shows that a field not asked for is left
  // unfilled.
  EXPECT_EQ(Resp()->value12, 0u);
}

TEST_F(SystemSettings, AssociatedUrisOnlyInImsModeAndOnlyWhenThereAreSome) {
  // Both URIs belong to one user, so the response holds one entry, under the user's own address,
  // with two associated addresses.
  Line(0)->users.front().assoc[0] = {Sip("sip:a2@ims.example"), Sip("tel:+4930")};
  ASSERT_EQ(Query(0x8000), OVX_SUCCESS);
  ASSERT_EQ(Resp()->value1, 0x8008000u);
  ASSERT_EQ(Resp()->users.users.size(), 1u);
  EXPECT_EQ(Resp()->users.users[0].user.address.text, "sip:alice@ims.example");
  EXPECT_EQ(Resp()->users.users[0].associated.addresses.size(), 2u);

  // The line keeps its URIs and only the mode changes, so the missing 0x8000 mark comes from the
  // mode alone.
  Cfg()->ims_mode = 0;
  ASSERT_EQ(Query(0x8000), OVX_SUCCESS);
  EXPECT_EQ(Resp()->value1, 0x8000000u);
  EXPECT_TRUE(Resp()->users.users.empty());
}

TEST_F(SystemSettings, RefusedQueriesGetAnEmptyResponse) {
  struct Case {
    const char* what;
    ovx_u32 app;
    ovx_u8 version;
    ovx_u8 destination;
  };
  const Case cases[] = {
      {"application without slot", 9, 1, OVX_MODULE_OVX},
      {"version 2", 1, 2, OVX_MODULE_OVX},
      {"destination 7", 1, 1, 7},
      {"version and destination", 1, 2, 7},
      {"everything", 9, 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, Resp could return the response of the previous case.
    app_.clear();
    EXPECT_EQ(Query(0x3FFFFF, c.app, c.version, c.destination), OVX_FAILURE);
    ASSERT_NE(Resp(), nullptr);
    // Even the valid bit 0x8000000 is absent, which tells a refusal apart from an accepted query
    // that had nothing to fill in.
    EXPECT_EQ(Resp()->value1, 0u);
    EXPECT_EQ(Resp()->value5, 0);
    EXPECT_EQ(Resp()->values[0], 0u);
    EXPECT_TRUE(Answers(OVX_CONFIGURE_CFM).empty());
  }
  // Application 0 (the default application) needs no slot.
  app_.clear();
  EXPECT_EQ(Query(0x8, 0), OVX_SUCCESS);
  EXPECT_EQ(Resp()->value1, 0x8000008u);
}

TEST_F(SystemSettings, TheDefaultApplicationsRouteIsReplacedOnlyByAnAcceptedQuery) {
  // Kind 1: IPv4 192.168.7.9 port 7000.
  const std::vector<ovx_u8> record = {1, 2, 192, 168, 7, 9, 0x1B, 0x58};
  // Starting without a record means the flag checked further down can only have been set by the
  // accepted query.
  Cfg()->has_routing_record = false;
  EXPECT_EQ(Query(0x8000000 | 0x8, 0, 2, OVX_MODULE_OVX, record), OVX_FAILURE);
  EXPECT_TRUE(Cfg()->app_routing_block.empty());
  EXPECT_FALSE(Cfg()->has_routing_record);
  // Another application's record is never taken.
  EXPECT_EQ(Query(0x8000000 | 0x8, 1, 1, OVX_MODULE_OVX, record), OVX_SUCCESS);
  EXPECT_TRUE(Cfg()->app_routing_block.empty());

  ASSERT_EQ(Query(0x8000000 | 0x8, 0, 1, OVX_MODULE_OVX, record), OVX_SUCCESS);
  EXPECT_EQ(Cfg()->app_routing_block, record);
  ASSERT_TRUE(Cfg()->has_routing_record);
  EXPECT_EQ(Cfg()->app_routing.kind, 1);
  EXPECT_EQ(Cfg()->app_routing.address.ipv4, (std::array<ovx_u8, 4>{192, 168, 7, 9}));
  // The port is the last two bytes, high byte first: 0x1B * 256 + 0x58 = 6912 + 88 = 7000.
  EXPECT_EQ(Cfg()->app_routing.address.port, 7000);

  // An unreadable record is kept as it came, without changing the route; longer ones are cut.
  std::vector<ovx_u8> odd(200, 0x33);
  ASSERT_EQ(Query(0x8000000, 0, 1, OVX_MODULE_OVX, odd), OVX_SUCCESS);
  // The raw bytes and the parsed route are separate state: the block now holds the first 140 of
  // the 200 bytes, while app_routing still describes the earlier record.
  EXPECT_EQ(Cfg()->app_routing_block.size(), 140u);
  EXPECT_EQ(Cfg()->app_routing.address.port, 7000);
}

// A cause without a name, such as 285, yields the same text as 0, so "No Error" alone does not
// mean that a request succeeded.
TEST(CfgCauseNames, NamedCausesAndNoError) {
  const std::pair<ovx_u16, const char*> cases[] = {
      {17, "OVX_ERROR_SOCKET_BIND"},
      {59, "OVX_CAUSE_LINE_NOT_CONFIGURED"},
      {62, "OVX_CAUSE_ACTION_NOT_ALLWD_DURING_REG_ONG"},
      {107, "OVX_CAUSE_INVALID_LINE_ID"},
      {114, "OVX_ERROR_CAUSE_URI_NOT_DEREGISTERED"},
      {144, "OVX_CAUSE_SCALE_PARAMS_ALREADY_CONFIGURED"},
      {210, "OVX_CAUSE_INVALID_ACTION"},
      {0, "No Error"},
      {285, "No Error"},
  };
  for (const auto& [cause, name] : cases) EXPECT_STREQ(ovx_cfg_get_cause_name(cause), name) << cause;
}

}  // namespace
