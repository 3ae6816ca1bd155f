// Network activation and deactivation, the engine's own activation, platform events, the retry
// timer and the registration that follows an application's activation.
#include <algorithm>
#include <array>
#include <functional>

#include "ims/call/call.h"
#include "ims/call/src/cc.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/ssa.h"
#include "ims/signalling/tests/cfg_net_fixture.h"

namespace {

using NetworkTest = CfgNetTest;

// Serves activation and deactivation confirmations, which share this payload type. With another
// payload std::get throws, so check the api id first where it is in doubt. The reference points
// into the message passed in and must not outlive it.
const ovx_network_cfm_st& Cfm(const ovx_api_msg_st& m) { return std::get<ovx_network_cfm_st>(m.payload); }

TEST_F(NetworkTest, ActivationFillsTheEntryTheLinesAndOpensTheServers) {
  ASSERT_EQ(Add("one"), 1u);
  // Indexes 0 to 2 below count from the activation, so anything recorded while adding the
  // application is dropped first.
  nm_calls_.clear();
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  ASSERT_GE(nm_calls_.size(), 3u);
  EXPECT_EQ(nm_calls_[0], std::make_pair(OVX_MSG_NM_PDP_ACTIVATE, std::string("internet")));
  EXPECT_EQ(nm_calls_[1], std::make_pair(OVX_MSG_NM_PDP_INFO, std::string("internet")));
  EXPECT_EQ(nm_calls_[2].first, OVX_MSG_NM_DEVICE_PARAMS);
  const ovx_nw_info_st& e = Network();
  EXPECT_EQ(e.in_use, 1);
  EXPECT_EQ(e.state, OVX_NW_ACTIVE);
  EXPECT_EQ(e.context_id, 7u);
  EXPECT_EQ(e.valid, 0x23);
  EXPECT_EQ(e.apps[0].app_id, 1u);
  EXPECT_EQ(Cfg()->network_suspended, 0);
  EXPECT_EQ(Cfg()->self_addr_type, OVX_TRANSPORT_ADDR_IPV4);
  EXPECT_EQ(Cfg()->self_addr[0], 127);
  EXPECT_EQ(Cfg()->self_addr[3], 1);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_MMI), (std::vector<ovx_u16>{OVX_MSG_MMI_SET_SELF_IP}));

  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  // The mask limits the check to the low four bits, all of which must be set; higher bits may hold
  // anything.
  EXPECT_EQ(line->reg_flags & 0x0F, 0x0F);
  EXPECT_EQ(line->proxy.ipv4[3], 2);
  // The script gives the proxy an address but no port, so 5060, the standard SIP port, has to be
  // filled in by the activation.
  EXPECT_EQ(line->proxy.port, 5060);
  // The signalling adapter's copy: the destination of the line's calls.
  const ovx_ssa_glb_data_st* ssa = ovx_ssa_data(&glb_);
  ASSERT_NE(ssa, nullptr);
  ASSERT_GE(ssa->line_calls.size(), 1u);
  EXPECT_TRUE(ssa->line_calls[0].proxy_configured);
  // Just the last byte is written out as a literal; the first three come from the line, so this
  // checks that both modules agree on the address.
  EXPECT_EQ(ssa->line_calls[0].proxy_host, std::to_string(line->proxy.ipv4[0]) + "." + std::to_string(line->proxy.ipv4[1]) +
                                               "." + std::to_string(line->proxy.ipv4[2]) + ".2");
  EXPECT_EQ(ssa->line_calls[0].proxy_port, 5060);
  EXPECT_EQ(line->registrar.host_name.text, "ims.example");
  EXPECT_EQ(line->registrar.port, 5060);
  EXPECT_EQ(line->auth_key, "alice@ims.example");
  ASSERT_EQ(line->users.size(), 3u);
  // The three scripted public ids keep their order. The "sip:" scheme is stripped and gives type
  // 3, "TEL:" is recognised in capitals and gives type 5, and the bare "alice" has no scheme and
  // gets type 0.
  EXPECT_EQ(line->users[0].user.address.text, "alice@ims.example");
  EXPECT_EQ(line->users[0].user.address_type, 3);
  EXPECT_EQ(line->users[1].user.address.text, "+4912345");
  EXPECT_EQ(line->users[1].user.address_type, 5);
  EXPECT_EQ(line->users[2].user.address_type, 0);

  // The start-up completes and the adapter's UDP server is open.
  EXPECT_EQ(glb_.glb_data->init_complete, 1);
  EXPECT_EQ(OpenServerSockets(), 1u);
  // 10 is the value of an unused server slot, so a smaller number is a real index into the slot
  // table.
  EXPECT_LT(Cfg()->per_mode_transport[0], 10);

  const auto answers = Answers(OVX_NETWORK_ACTIVATE_CFM);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.app_id, 1u);
  EXPECT_EQ(answers[0].header.call_id, 0x0042);
  const ovx_network_cfm_st& cfm = Cfm(answers[0]);
  EXPECT_EQ(cfm.result, 1);
  EXPECT_EQ(cfm.bit_mask, 0x06);
  ASSERT_EQ(cfm.records.size(), 2u);
  // The mask adds up to 0x3F. The first record describes the active context in full, while the
  // second carries the device's other access point with its name alone. "internet" is on the
  // device's list as well but is not repeated.
  EXPECT_EQ(cfm.records[0].bit_mask, 0x0F | 0x10 | 0x20);
  EXPECT_EQ(cfm.records[0].context_id, 7u);
  EXPECT_EQ(cfm.records[0].text.text, "internet");
  EXPECT_EQ(cfm.records[0].users.users.size(), 3u);
  ASSERT_EQ(cfm.records[0].addresses.addresses.size(), 1u);
  // The last byte tells the addresses apart: 2 is the scripted proxy, 1 would be the device's own
  // address. The record lists the proxy.
  EXPECT_EQ(cfm.records[0].addresses.addresses[0].ipv4[3], 2);
  EXPECT_EQ(cfm.records[1].bit_mask, 0x08);
  EXPECT_EQ(cfm.records[1].text.text, "ims");
  // The device's access points are the settings query's device strings.
  EXPECT_EQ(Cfg()->device_strings, (std::vector<std::string>{"internet", "ims"}));
  // Clearing the answers leaves the settings response as the one to look at. The query runs after
  // the activation because that is what copied the access points from the network manager.
  app_.clear();
  ovx_api_msg_st query = ovx_clib_make_api_msg(OVX_GET_SYSTEM_SETTINGS_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0x0045, 1);
  std::get<ovx_get_system_settings_req_st>(query.payload).value = 0x10000 | 0x8000;
  (void)Send(query);
  const auto settings = Answers(OVX_GET_SYSTEM_SETTINGS_RESP);
  ASSERT_EQ(settings.size(), 1u);
  const auto& s = std::get<ovx_get_system_settings_resp_st>(settings[0].payload);
  ASSERT_EQ(s.strings.strings.size(), 2u);
  EXPECT_EQ(s.strings.strings[1].text, "ims");
}

class NetworkToCallControl : public CfgNetTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which starts the modules; set afterwards it would miss the
    // start-up.
    real_cc_ = true;
    CfgNetTest::SetUp();
  }
};

TEST_F(NetworkToCallControl, AnOwnAddressInTextFormReachesCallControl) {
  EXPECT_EQ(ovx_cc_self_address_text(&glb_), nullptr);
  // The script is read when the activation asks for it, so changing it after SetUp still works.
  // The whole address is replaced first so that no IPv4 bytes from the fixture remain beside the
  // host name.
  pdp_.address = ovx_transport_addr_st{};
  pdp_.address.type = OVX_TRANSPORT_ADDR_HOST_NAME;
  pdp_.address.host_name.text = "phone.ims.example";
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  ASSERT_NE(ovx_cc_self_address_text(&glb_), nullptr);
  EXPECT_EQ(ovx_cc_self_address_text(&glb_)->text, "phone.ims.example");
}

// Each case takes a valid request, spoils it with its edit function and expects one confirmation
// with result 0 and the given cause. A refusal must come before any packet-data request and must
// leave the network entry unused.
TEST_F(NetworkTest, RefusedActivations) {
  ASSERT_EQ(Add("one"), 1u);
  nm_calls_.clear();
  struct Case {
    const char* what;
    ovx_u32 app;
    // A plain function pointer, so the edits have to be lambdas without captures.
    void (*edit)(ovx_api_msg_st&);
    ovx_u16 cause;
  };
  const Case cases[] = {
      {"access type", 1, [](ovx_api_msg_st& m) { std::get<ovx_network_activate_req_st>(m.payload).value = 2; }, 65},
      {"no APN", 1, [](ovx_api_msg_st& m) { std::get<ovx_network_activate_req_st>(m.payload).name.text.clear(); }, 66},
      {"routing type", 1, [](ovx_api_msg_st& m) {
         auto& r = std::get<ovx_network_activate_req_st>(m.payload);
         // Bit 0x01 marks the routing record as present. Without it the data would not count as
         // supplied, and the kind byte 2 is what leads to cause 120.
         r.bit_mask = 1;
         r.data.data = {2, 0, 0};
       }, 120},
      {"unknown application", 5, [](ovx_api_msg_st&) {}, 88},
      {"version", 1, [](ovx_api_msg_st& m) { m.header.version = 0; }, 67},
      {"APN and access type", 1, [](ovx_api_msg_st& m) {
         auto& r = std::get<ovx_network_activate_req_st>(m.payload);
         // Both the access type and the APN are changed here. The expected 66 is the cause for a
         // missing APN, which fixes which error is reported when the two occur together.
         r.value = 0;
         r.name.text.clear();
       }, 66},
  };
  for (const Case& c : cases) {
    app_.clear();
    ovx_api_msg_st req = ActivateReq(c.app, "internet");
    c.edit(req);
    (void)Send(req);
    ASSERT_EQ(app_.size(), 1u) << c.what;
    EXPECT_EQ(app_[0].header.api_id, OVX_NETWORK_ACTIVATE_CFM) << c.what;
    EXPECT_EQ(Cfm(app_[0]).result, 0) << c.what;
    EXPECT_EQ(Cfm(app_[0]).error_cause, c.cause) << c.what;
  }
  // Refusals still produce device reads because the confirmation lists the device's access points.
  // An activate or info request here would mean that a check ran too late.
  for (const auto& c : nm_calls_) {
    EXPECT_EQ(c.first, OVX_MSG_NM_DEVICE_PARAMS);  // only for the answers' device entries
  }
  EXPECT_EQ(Network().in_use, 0);
}

TEST_F(NetworkTest, TheDefaultApplicationsRoutingRecordIsReplacedByAnAcceptedRequestOnly) {
  // Kind 1: IPv4 192.168.7.9 port 7000.
  const std::vector<ovx_u8> record = {1, 2, 192, 168, 7, 9, 0x1B, 0x58};
  // Starts from a known state, so a later true can come only from a request in this test.
  Cfg()->has_routing_record = false;
  ovx_api_msg_st refused = ActivateReq(0, "internet");
  auto& r = std::get<ovx_network_activate_req_st>(refused.payload);
  r.bit_mask = 0x01;
  r.data.data = record;
  r.value = 2;  // access type: refused with 65
  (void)Send(refused);
  EXPECT_EQ(Cfm(app_.back()).error_cause, 65);
  EXPECT_TRUE(Cfg()->app_routing_block.empty());
  EXPECT_FALSE(Cfg()->has_routing_record);
  // Another application's record is never taken.
  ASSERT_EQ(Add("one"), 1u);
  // The same record in a request that succeeds, but from application 1. This separates the rule
  // about who may replace the default routing from the rule that the request must be accepted.
  ovx_api_msg_st other = ActivateReq(1, "internet");
  std::get<ovx_network_activate_req_st>(other.payload).bit_mask = 0x01;
  std::get<ovx_network_activate_req_st>(other.payload).data.data = record;
  ASSERT_EQ(Send(other), OVX_SUCCESS);
  EXPECT_FALSE(Cfg()->has_routing_record);

  // Application 1 has already brought this APN up, so application 0 joins an active context. Its
  // record must be taken all the same.
  ovx_api_msg_st accepted = ActivateReq(0, "internet");
  std::get<ovx_network_activate_req_st>(accepted.payload).bit_mask = 0x01;
  std::get<ovx_network_activate_req_st>(accepted.payload).data.data = record;
  (void)Send(accepted);
  // The record is kept twice, as the raw bytes and in decoded form, and both have to change
  // together.
  EXPECT_EQ(Cfg()->app_routing_block, record);
  ASSERT_TRUE(Cfg()->has_routing_record);
  EXPECT_EQ(Cfg()->app_routing.address.ipv4, (std::array<ovx_u8, 4>{192, 168, 7, 9}));
  EXPECT_EQ(Cfg()->app_routing.address.port, 7000);

  // The deactivation of application 0 replaces it as well (port 7001), once its checks passed.
  std::vector<ovx_u8> second = record;
  // The port is the last two bytes, high byte first: 0x1B58 is 6912 + 88 = 7000, and 0x1B59 is
  // 7001. One changed byte is enough to tell the two records apart.
  second.back() = 0x59;
  ovx_api_msg_st bad = DeactivateReq(0, 9);  // unknown context: 86
  std::get<ovx_network_deactivate_req_st>(bad.payload).bit_mask = 0x01;
  std::get<ovx_network_deactivate_req_st>(bad.payload).data.data = second;
  (void)Send(bad);
  EXPECT_EQ(Cfm(app_.back()).error_cause, 86);
  EXPECT_EQ(Cfg()->app_routing.address.port, 7000);
  // 7 is the context id from the script. The answer itself is not checked, as application 1 is
  // still on the context; what counts is that the record was replaced.
  ovx_api_msg_st good = DeactivateReq(0, 7);
  std::get<ovx_network_deactivate_req_st>(good.payload).bit_mask = 0x01;
  std::get<ovx_network_deactivate_req_st>(good.payload).data.data = second;
  (void)Send(good);
  EXPECT_EQ(Cfg()->app_routing.address.port, 7001);
}

TEST_F(NetworkTest, SecondActivationsAndASecondApplication) {
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Add("two"), 2u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  // Serves as the start index for the loop below, which looks just at requests made after the
  // first activation.
  const std::size_t requests = nm_calls_.size();
  app_.clear();
  (void)Send(ActivateReq(1, "internet"));
  (void)Send(ActivateReq(1, "other"));
  (void)Send(ActivateReq(2, "internet"));
  ASSERT_EQ(app_.size(), 3u);
  // Repeating one's own activation succeeds but carries a cause that says so, whereas another APN
  // is refused outright. A reader of these confirmations must look at the result first, since a
  // non-zero cause does not by itself mean failure.
  EXPECT_EQ(Cfm(app_[0]).result, 1);
  EXPECT_EQ(Cfm(app_[0]).error_cause, OVX_CAUSE_NETWORK_ALREADY_ACTIVE);
  EXPECT_EQ(Cfm(app_[1]).result, 0);
  EXPECT_EQ(Cfm(app_[1]).error_cause, OVX_CAUSE_APN_MISMATCH);
  EXPECT_EQ(app_[2].header.app_id, 2u);
  EXPECT_EQ(Cfm(app_[2]).result, 1);
  EXPECT_EQ(Cfm(app_[2]).error_cause, 0);
  // The second application joined without a new packet-data request (only device reads for
  // the answers).
  for (std::size_t i = requests; i < nm_calls_.size(); ++i) {
    EXPECT_EQ(nm_calls_[i].first, OVX_MSG_NM_DEVICE_PARAMS);
  }
  // Applications on a context fill its slots in order: application 1 sits in slot 0 and
  // application 2 in slot 1.
  EXPECT_EQ(Network().apps[1].app_id, 2u);
}

// An activation makes three network manager requests in a row, and each round breaks one of them.
// The later the failure, the more has been set up already, yet the network entry and the
// application's slot must both be free afterwards.
TEST_F(NetworkTest, NetworkManagerFailuresFreeTheEntry) {
  for (ovx_u16 failing : {OVX_MSG_NM_PDP_ACTIVATE, OVX_MSG_NM_PDP_INFO, OVX_MSG_NM_DEVICE_PARAMS}) {
    SCOPED_TRACE(failing);
    // The rounds share one engine. The application is added in the first round and again just in
    // case a failed activation has removed it.
    if (ovx_cfg_fetch_app_conf(&glb_, 1) == nullptr) {
      ASSERT_EQ(Add("one"), 1u);
    }
    // Assignment replaces the previous round's entry, so exactly one request fails per round.
    nm_fail_ = {failing};
    app_.clear();
    (void)Send(ActivateReq(1, "internet"));
    const auto answers = Answers(OVX_NETWORK_ACTIVATE_CFM);
    // In the last round the device reads for the answer fail as well, and the confirmation must
    // still arrive, once.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(Cfm(answers[0]).error_cause, OVX_CAUSE_NETWORK_ACTIVATION_FAILED);
    EXPECT_EQ(Network().in_use, 0);
    EXPECT_EQ(Network().apps[0].in_use, 0);
  }
  // A clean activation after three failures shows that none of them left something behind that
  // blocks the APN.
  nm_fail_.clear();
  app_.clear();
  (void)Send(ActivateReq(1, "internet"));
  EXPECT_EQ(Cfm(Answers(OVX_NETWORK_ACTIVATE_CFM).at(0)).result, 1);
}

TEST_F(NetworkTest, Deactivation) {
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Add("two"), 2u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  ASSERT_EQ(Send(ActivateReq(2, "internet")), OVX_SUCCESS);
  struct Case {
    const char* what;
    ovx_u32 app, context;
    ovx_u8 result;
    ovx_u16 cause;
  };
  // One of two applications leaves: the context stays up; then the unknown context, the
  // application no longer on it, the network manager's refusal (the entry stays), the last one.
  const Case cases[] = {{"one of two", 1, 7, 0, 87}, {"unknown context", 2, 9, 0, 86}, {"not on it", 1, 7, 0, 118}};
  // The cases build on each other. The first is answered with result 0 and cause 87, yet
  // application 1 does leave the context, which is why the same request gets 118 in the third
  // case. Changing the order changes the expected causes.
  for (const Case& c : cases) {
    app_.clear();
    (void)Send(DeactivateReq(c.app, c.context));
    ASSERT_EQ(app_.size(), 1u) << c.what;
    EXPECT_EQ(app_[0].header.api_id, OVX_NETWORK_DEACTIVATE_CFM) << c.what;
    EXPECT_EQ(app_[0].header.call_id, 0x0043) << c.what;
    EXPECT_EQ(Cfm(app_[0]).result, c.result) << c.what;
    EXPECT_EQ(Cfm(app_[0]).error_cause, c.cause) << c.what;
  }
  EXPECT_EQ(Network().state, OVX_NW_ACTIVE);
  // Application 2 is now the last one on the context, so its request reaches the network manager.
  // When that refuses, the entry stays in use so that the same request can be repeated below.
  nm_fail_ = {OVX_MSG_NM_PDP_DEACTIVATE};
  app_.clear();
  (void)Send(DeactivateReq(2, 7));
  EXPECT_EQ(Cfm(app_.at(0)).error_cause, OVX_CAUSE_NETWORK_DEACTIVATION_FAILED);
  EXPECT_EQ(Network().in_use, 1);
  nm_fail_.clear();
  app_.clear();
  // Taken after the refused attempt: the server must still be open, since closing it belongs to a
  // deactivation that succeeds.
  const ovx_u32 open = OpenServerSockets();
  ASSERT_EQ(open, 1u);
  (void)Send(DeactivateReq(2, 7));
  EXPECT_EQ(Cfm(app_.at(0)).result, 1);
  // The script records a context id as decimal text, hence the string "7".
  EXPECT_NE(std::find(nm_calls_.begin(), nm_calls_.end(), std::make_pair(OVX_MSG_NM_PDP_DEACTIVATE, std::string("7"))),
            nm_calls_.end());
  EXPECT_EQ(Network().in_use, 0);
  EXPECT_EQ(OpenServerSockets(), 0u);
}

// Compare with Deactivation, where the last application to leave takes the context down. Here
// auto_activated marks the context as the engine's, so removing the application frees its slot and
// leaves the rest running.
TEST_F(NetworkTest, TheEnginesOwnActivationStaysUpWhenItsLastApplicationGoes) {
  ASSERT_EQ(EngineActivate("internet"), OVX_SUCCESS);
  EXPECT_EQ(Network().auto_activated, 1);
  // No application asked for this activation, so none may receive a confirmation for it.
  EXPECT_TRUE(Answers(OVX_NETWORK_ACTIVATE_CFM).empty());
  EXPECT_EQ(OpenServerSockets(), 1u);
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  EXPECT_EQ(Cfm(Answers(OVX_NETWORK_ACTIVATE_CFM).at(0)).result, 1);
  ASSERT_EQ(Send(RemoveReq(1)), OVX_SUCCESS);
  // Searches the whole record, so a deactivation at any point in the test would be noticed.
  for (const auto& c : nm_calls_) {
    EXPECT_NE(c.first, OVX_MSG_NM_PDP_DEACTIVATE);
  }
  EXPECT_EQ(Network().in_use, 1);
  EXPECT_EQ(Network().state, OVX_NW_ACTIVE);
  EXPECT_EQ(Network().apps[0].in_use, 0);
}

TEST_F(NetworkTest, TheEnginesActivationFailureEndsTheStartUp) {
  nm_fail_ = {OVX_MSG_NM_PDP_ACTIVATE};
  // With no application to confirm to, the failure has to come back as the return value. An
  // application's failed activation is reported in its confirmation instead.
  EXPECT_EQ(EngineActivate("internet"), OVX_FAILURE);
  EXPECT_EQ(OpenServerSockets(), 0u);
}

// The configuration's not-ready flag is set at start-up; call control refuses a create request
// while it is (error 227), and the network coming up clears it for good.
class ReadyFlagToCallControl : public NetworkToCallControl {
 protected:
  // Sends a create request with one video stream straight to the call module and keeps its error
  // code in ecode_. The request is a local object reached through glb_.current_api_msg, so that
  // pointer is cleared before returning.
  ovx_return_t CreateCall(ovx_u16 call_id) {
    ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_CREATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, call_id, 1);
    auto& req = std::get<ovx_create_call_req_st>(m.payload);
    req.called_party.address.text = "sip:bob@ims.example";
    req.called_party.address_type = 3;
    ovx_stream_capab_st video;
    video.bit_mask = 0x01;
    video.stream_id = 1;
    video.stream_type = OVX_STREAM_TYPE_VIDEO;
    ovx_codec_attrib_st h263;
    h263.bit_mask = 0x01;
    h263.codec_number = 96;
    h263.name.text = "H263-2000";
    video.codecs.codecs.push_back(h263);
    req.bit_mask = 0x40;
    req.streams.streams.push_back(video);
    glb_.current_api_msg = &m.header;
    // No current call, so the request is handled as a new one and not as part of the call before
    // it.
    glb_.current_call_ctx = nullptr;
    ovx_internal_msg_st in;
    in.msg_id = OVX_INT_MSG_API;
    in.glb_pdb = &glb_;
    const ovx_return_t r = ovx_cm_process_mesg(&in);
    glb_.current_api_msg = nullptr;
    ecode_ = in.ecode;
    return r;
  }
  ovx_u16 ecode_ = 0;
  ovx_u8 CallState(ovx_u16 call_id) {
    const ovx_cc_call_st* call = ovx_cc_find_call(&glb_, call_id);
    // 0xFF stands for "no such call" and so differs from a call that exists and is idle.
    return call != nullptr ? call->present_state : 0xFF;
  }
  // Asks through the common check that other modules use, not by reading the configuration's flag,
  // so it covers the way from the one to the other.
  ovx_u8 Ready() {
    ovx_u8 ready = 0;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_cmn_check_engine_ready(&glb_, &ready, &ecode), OVX_SUCCESS);
    return ready;
  }
};

TEST_F(ReadyFlagToCallControl, ACallIsRefusedUntilTheNetworkComesUp) {
  EXPECT_EQ(Cfg()->not_ready, 1) << "set at start-up";
  ASSERT_EQ(Add("one"), 1u);
  // Index 0 is a valid slot number where 10 would mean none, so this makes a server appear open
  // without creating a socket.
  Cfg()->per_mode_transport[0] = 0;  // a UDP server open, so that the readiness check refuses
  EXPECT_EQ(CreateCall(0x0101), OVX_FAILURE) << "error 227: the engine is not ready";
  EXPECT_EQ(ecode_, 227);
  // Idle rather than 0xFF: the refused call's record can still be found, but it has not advanced.
  EXPECT_EQ(CallState(0x0101), OVX_CC_00_IDLE);
  EXPECT_EQ(Ready(), 0);

  ASSERT_EQ(Event(1), OVX_SUCCESS);
  EXPECT_EQ(Ready(), 1);
  (void)CreateCall(0x0102);
  // The call may still fail for other reasons after this point, so just the absence of 227 is
  // checked and the return value is ignored.
  EXPECT_NE(ecode_, 227) << "past the readiness check";
  // Never set again: a later suspension and loss leave the engine ready.
  (void)Event(6);
  (void)Event(0);
  EXPECT_EQ(Ready(), 1);
}

TEST_F(NetworkTest, EachNetworkUpEventAndTheStartUpCompletionMakeTheEngineReady) {
  const struct {
    const char* legend;
    // Takes the fixture as a parameter because the actions do not capture the test object.
    std::function<void(CfgNetTest&)> act;
    ovx_u8 ready;
  } rows[] = {
      {"event 1", [](CfgNetTest& t) { (void)t.Event(1); }, 1},
      {"event 5", [](CfgNetTest& t) { (void)t.Event(5); }, 1},
      {"event 18", [](CfgNetTest& t) { (void)t.Event(18); }, 1},
      {"event 2 (ignored)", [](CfgNetTest& t) { (void)t.Event(2); }, 0},
      {"event 17 (suspended)", [](CfgNetTest& t) { (void)t.Event(17); }, 0},
      {"event 8 (activation failed)", [](CfgNetTest& t) { (void)t.Event(8); }, 0},
      {"an activation completes the start-up",
       [](CfgNetTest& t) {
         // A failing ASSERT inside the lambda leaves just the lambda; the flag check in the loop
         // below still runs for that row.
         ASSERT_EQ(t.Add("one"), 1u);
         ASSERT_EQ(t.Send(t.ActivateReq(1, "internet")), OVX_SUCCESS);
         ASSERT_EQ(t.glb_.glb_data->init_complete, 1);
       },
       1},
      {"message 2328 with a line user",
       [](CfgNetTest& t) {
         ovx_u16 ecode = 0;
         ovx_line_data_st* line = nullptr;
         ASSERT_EQ(ovx_dbm_fetch_line_data(&t.glb_, 0, &line, &ecode), OVX_SUCCESS);
         ovx_address_st user;
         user.address.text = "alice@ims.example";
         user.address_type = 3;
         ASSERT_EQ(ovx_dbm_add_user_to_line(&t.glb_, 0, &user, &ecode), OVX_SUCCESS);
         ovx_internal_msg_st m;
         m.msg_id = OVX_MSG_GLOBAL_INIT_CHECK;
         m.glb_pdb = &t.glb_;
         (void)ovx_cfg_process_mesg(&m);
       },
       1},
      {"message 2328 without a line user",
       [](CfgNetTest& t) {
         ovx_internal_msg_st m;
         m.msg_id = OVX_MSG_GLOBAL_INIT_CHECK;
         m.glb_pdb = &t.glb_;
         (void)ovx_cfg_process_mesg(&m);
       },
       0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    // Once cleared the flag does not come back, so each row needs a freshly started engine. The
    // calls stay paired: the first TearDown ends the framework's SetUp, and the framework's final
    // TearDown ends the last SetUp here.
    TearDown();
    SetUp();
    ASSERT_EQ(Cfg()->not_ready, 1);
    row.act(*this);
    // The table says "ready" while the configuration stores "not ready", hence the inversion.
    EXPECT_EQ(Cfg()->not_ready, row.ready ? 0 : 1);
  }
}

// Servers per line: the activation gives every line the context's address as its own, and the
// servers open and close for the context's line.
TEST_F(NetworkTest, WithServersPerLineTheActivationOpensTheLinesOwnServers) {
  // Has to be set before the activation, because that is when the servers are opened and their
  // slots assigned.
  Cfg()->per_line_transport = 2;
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  EXPECT_EQ(line->self_addr.type, OVX_TRANSPORT_ADDR_IPV4);
  EXPECT_EQ(line->self_addr.ipv4, (std::array<ovx_u8, 4>{127, 0, 0, 1}));
  EXPECT_EQ(line->self_addr.port, Cfg()->self_port);
  EXPECT_EQ(line->servers_open, 1);
  // The slot number is now stored in the line. The configuration's three slots keep the value 10,
  // so nothing is opened twice.
  EXPECT_LT(line->server_slots[0], 10);
  EXPECT_EQ(OpenServerSockets(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Cfg()->per_mode_transport[i], 10) << "the configuration's slots stay unused";

  (void)Event(3);
  EXPECT_EQ(OpenServerSockets(), 0u);
  EXPECT_EQ(line->servers_open, 0);
  // Closing must also reset the slot to 10; a stale index would point at a slot that may later
  // belong to another server.
  EXPECT_EQ(line->server_slots[0], 10);
}

class ServersPerLine : public CfgNetTest {
 protected:
  void SetUp() override {
    // The base SetUp passes the line count to the start-up parameters, so it must be known before
    // that call.
    lines_ = 3;
    CfgNetTest::SetUp();
  }
};

TEST_F(ServersPerLine, LinesOfTheSameAddressPortAndTransportShareOneLinesServers) {
  Cfg()->per_line_transport = 2;
  ovx_line_data_st* l[3] = {};
  for (ovx_u8 id = 0; id < 3; ++id) {
    ovx_u8 created = 0;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, id, &l[id], &created, &ecode), OVX_SUCCESS);
    l[id]->self_addr.type = OVX_TRANSPORT_ADDR_IPV4;
    l[id]->self_addr.ipv4 = {127, 0, 0, 1};
    l[id]->self_addr.port = 0;  // a port the system picks
    l[id]->transport_mode = 0;
  }
  l[2]->transport_mode = 1;  // TCP: servers of its own
  // The open and close functions are called directly, without a request, so the test builds their
  // context itself. The lambdas below share it and change just the line id.
  ovx_cfg_pdb_st pdb;
  pdb.glb = &glb_;
  pdb.cfg = Cfg();
  auto open = [&](ovx_u8 id) {
    pdb.line_id = id;
    return ovx_cfg_open_nw_servers(&pdb, 2);
  };
  auto close = [&](ovx_u8 id) {
    pdb.line_id = id;
    return ovx_cfg_close_nw_servers(&pdb);
  };

  // The line's own transport (UDP), not the mode given, and line 1 shares them at once.
  ASSERT_EQ(open(0), OVX_SUCCESS);
  EXPECT_EQ(OpenServerSockets(), 1u);
  EXPECT_LT(l[0]->server_slots[0], 10);
  EXPECT_EQ(l[0]->server_slots[1], 10);
  EXPECT_EQ(l[1]->servers_open, 1);
  // Sharing means that both lines hold the same slot index, not that a second socket is opened on
  // the same address.
  EXPECT_EQ(l[1]->server_slots[0], l[0]->server_slots[0]);
  EXPECT_EQ(l[2]->servers_open, 0);
  // Line 1 opens nothing more; line 2 (other transport) opens its own.
  ASSERT_EQ(open(1), OVX_SUCCESS);
  EXPECT_EQ(OpenServerSockets(), 1u);
  ASSERT_EQ(open(2), OVX_SUCCESS);
  EXPECT_EQ(OpenServerSockets(), 2u);
  EXPECT_LT(l[2]->server_slots[1], 10);
  EXPECT_EQ(l[2]->server_slots[0], 10);

  // Line 0 lets go: line 1 keeps the servers open.
  const ovx_u16 udp = l[0]->server_slots[0];
  ASSERT_EQ(close(0), OVX_SUCCESS);
  EXPECT_EQ(OpenServerSockets(), 2u);
  EXPECT_EQ(l[0]->servers_open, 0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l[0]->server_slots[i], 10);
  EXPECT_EQ(l[1]->servers_open, 1);
  EXPECT_EQ(l[1]->server_slots[0], udp);
  // The last line of the address closes them (line 0, closed, does not take them over).
  ASSERT_EQ(close(1), OVX_SUCCESS);
  EXPECT_EQ(OpenServerSockets(), 1u);
  EXPECT_EQ(l[1]->servers_open, 0);
  EXPECT_EQ(l[0]->servers_open, 0);
  ASSERT_EQ(close(2), OVX_SUCCESS);
  EXPECT_EQ(OpenServerSockets(), 0u);

  // An unknown line opens and closes nothing.
  EXPECT_EQ(open(20), OVX_FAILURE);
  EXPECT_EQ(close(20), OVX_FAILURE);
  EXPECT_EQ(OpenServerSockets(), 0u);
}

// One long sequence in which every step starts from the state the step before it left, so steps
// cannot be moved or removed on their own. The records are cleared between steps where a check
// needs to see just the new messages.
TEST_F(NetworkTest, PlatformEventsInSequence) {
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  app_.clear();
  modules_.clear();
  nm_calls_.clear();

  // 6 twice: suspended once, one indication.
  ASSERT_EQ(Event(6), OVX_SUCCESS);
  (void)Event(6);
  EXPECT_EQ(Network().state, OVX_NW_SUSPENDED);
  EXPECT_EQ(Cfg()->network_suspended, 1);
  EXPECT_EQ(EventsTo(1), (std::vector<ovx_u32>{OVX_EVENT_NW_SUSPENDED}));
  // 5 after 6: active again, resumed.
  app_.clear();
  (void)Event(5);
  EXPECT_EQ(Network().state, OVX_NW_ACTIVE);
  EXPECT_EQ(Cfg()->network_suspended, 0);
  EXPECT_EQ(EventsTo(1), (std::vector<ovx_u32>{OVX_EVENT_NW_RESUMED}));
  // Resuming from a suspension needs no network manager request, because the context was kept.
  // After a loss, further below, the same event 5 has to request it again.
  EXPECT_TRUE(nm_calls_.empty());

  // 3: lost, calls cleared, servers closed, applications told, the retry timer runs.
  app_.clear();
  ASSERT_EQ(OpenServerSockets(), 1u);
  (void)Event(3);
  EXPECT_EQ(Network().state, OVX_NW_LOST);
  EXPECT_EQ(OpenServerSockets(), 0u);
  EXPECT_EQ(EventsTo(1), (std::vector<ovx_u32>{OVX_EVENT_NW_DEACTIVATED}));
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_SIC), (std::vector<ovx_u16>{OVX_MSG_CLEAR_CALL}));
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_MPH), (std::vector<ovx_u16>{OVX_MSG_HTTP_NW_LOST}));
  // Kept for comparison: a second loss must give a different, non-zero timer id, which proves a
  // restart and not merely a timer still running.
  const ovx_u32 timer = Cfg()->nw_retry_timer_id;
  EXPECT_NE(timer, 0u);
  // The retry record remembers the APN, so that it is known which network was lost.
  EXPECT_EQ(Cfg()->nw_retry_record.apn, "internet");
  // A second 3 only restarts the timer.
  app_.clear();
  (void)Event(3);
  EXPECT_TRUE(app_.empty());
  EXPECT_NE(Cfg()->nw_retry_timer_id, 0u);
  EXPECT_NE(Cfg()->nw_retry_timer_id, timer);

  // 6 after the loss: told again and again, the state stays.
  (void)Event(6);
  (void)Event(6);
  EXPECT_EQ(EventsTo(1), (std::vector<ovx_u32>{OVX_EVENT_NW_SUSPENDED, OVX_EVENT_NW_SUSPENDED}));
  EXPECT_EQ(Network().state, OVX_NW_LOST);
  // A suspension reported on a lost network reaches the application but must not set the flag,
  // otherwise the loss would look like a mere suspension.
  EXPECT_EQ(Cfg()->network_suspended, 0);

  // 5 after the loss: the entry's APN is requested again, lines refreshed, servers open.
  app_.clear();
  (void)Event(5);
  ASSERT_GE(nm_calls_.size(), 3u);
  EXPECT_EQ(nm_calls_[0], std::make_pair(OVX_MSG_NM_PDP_ACTIVATE, std::string("internet")));
  EXPECT_EQ(Network().state, OVX_NW_ACTIVE);
  EXPECT_EQ(Network().in_use, 1);
  EXPECT_EQ(OpenServerSockets(), 1u);
  // Zero means no timer: the successful new activation has to stop the retry.
  EXPECT_EQ(Cfg()->nw_retry_timer_id, 0u);
  EXPECT_EQ(EventsTo(1), (std::vector<ovx_u32>{OVX_EVENT_NW_RESUMED}));
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_dbm_fetch_line_data(&glb_, 0, &line, &ecode), OVX_SUCCESS);
  EXPECT_EQ(line->registration_mode, 0);
  EXPECT_EQ(line->registrar.host_name.text, "ims.example");

  // 9 on the application's network: lost, and its activation answered with 116.
  app_.clear();
  (void)Event(9);
  EXPECT_EQ(Network().state, OVX_NW_LOST);
  const auto answers = Answers(OVX_NETWORK_ACTIVATE_CFM);
  // The application had no request open at this point; the confirmation comes from the event alone
  // and reports that its network has failed.
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].header.app_id, 1u);
  EXPECT_EQ(Cfm(answers[0]).error_cause, OVX_CAUSE_NETWORK_ACTIVATION_FAILED);

  // 20 and values above 18 change nothing.
  app_.clear();
  (void)Event(20);
  (void)Event(2);
  EXPECT_TRUE(app_.empty());
  EXPECT_EQ(Network().state, OVX_NW_LOST);
}

TEST_F(NetworkTest, TheRetryTimersExpiryGivesItsBlockBack) {
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  (void)Event(3);
  ASSERT_NE(Cfg()->nw_retry_block, nullptr);
  // The duration comes from the configuration, so the test follows it if it changes. Expiry
  // releases the timer's block and id but does not bring the network back, hence the lost state
  // below.
  Advance(Cfg()->nw_retry_duration);
  EXPECT_EQ(Cfg()->nw_retry_block, nullptr);
  EXPECT_EQ(Cfg()->nw_retry_timer_id, 0u);
  EXPECT_EQ(Network().state, OVX_NW_LOST);
}

TEST_F(NetworkTest, AnApplicationsRegisterRequestAfterItsActivationSendsRegister) {
  // A numeric home domain becomes the registrar, so the same text can be expected in the request
  // line and as the destination, with no name lookup in between. It must be set before the
  // activation that copies it to the line.
  device_.home_domain = "127.0.0.3";
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  ovx_api_msg_st reg = ovx_clib_make_api_msg(OVX_REGISTER_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, 1);
  auto& r = std::get<ovx_register_req_st>(reg.payload);
  // 0x01 announces the address and 0x04 the expiry; both fields are filled in below.
  r.bit_mask = 0x01 | 0x04;
  r.address.address.text = "alice@ims.example";
  r.address.address_type = 3;
  r.expiry = 600;
  ASSERT_EQ(Send(reg), OVX_SUCCESS);
  ASSERT_FALSE(sent_.empty());
  // rfind with position 0 can match just at the start, so a result of 0 means that the text begins
  // with this prefix.
  EXPECT_EQ(sent_.back().text.rfind("REGISTER sip:127.0.0.3", 0), 0u) << sent_.back().text;
  EXPECT_NE(sent_.back().text.find("alice@ims.example"), std::string::npos);
  EXPECT_EQ(sent_.back().host, "127.0.0.3");
}

TEST_F(NetworkTest, AutoRegisterAfterAnApplicationsActivation) {
  device_.home_domain = "127.0.0.3";
  // Both settings matter: registration is automatic, and the engine does not activate by itself.
  // The second half flips auto_activate alone and expects no REGISTER.
  Cfg()->auto_register = 1;
  Cfg()->auto_activate = 0;
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Send(ActivateReq(1, "internet")), OVX_SUCCESS);
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.front().text.rfind("REGISTER sip:127.0.0.3", 0), 0u) << sent_.front().text;
  // With the engine's own activation configured, an application's activation registers nothing.
  sent_.clear();
  Cfg()->auto_activate = 1;
  ASSERT_EQ(Add("two"), 2u);
  ASSERT_EQ(Send(ActivateReq(2, "internet")), OVX_SUCCESS);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(NetworkTest, ClearingTheCallsAndRequestsOfAnApplication) {
  ASSERT_EQ(Add("one"), 1u);
  ASSERT_EQ(Add("two"), 2u);
  ovx_u16 ecode = 0;
  ovx_u16 mine_id = 0xFFFF, other_id = 0xFFFF;
  ovx_call_ctx_st* mine = nullptr;
  ovx_call_ctx_st* other = nullptr;
  ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &mine_id, &mine, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_dbm_alloc_call_ctx(&glb_, &other_id, &other, &ecode), OVX_SUCCESS);
  // The owner is written into the contexts by hand, since no calls are really set up. This field
  // decides which call the removal of application 1 may clear.
  mine->app_id = 1;
  other->app_id = 2;
  std::vector<ovx_call_ctx_st*> cleared;
  // The hook is a lambda without captures, so it reaches the local vector through this static
  // pointer, which is valid just while the test runs.
  static std::vector<ovx_call_ctx_st*>* g_cleared = nullptr;
  g_cleared = &cleared;
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, [](ovx_internal_msg_st* m) {
                                                 if (m->msg_id == OVX_MSG_CLEAR_CALL) {
                                                   // The message does not name the call; it has to be
                                                   // the current call in the shared data at the moment
                                                   // the message is handled.
                                                   g_cleared->push_back(static_cast<ovx_call_ctx_st*>(m->glb_pdb->current_call_ctx));
                                                 }
                                                 return OVX_SUCCESS;
                                               }});
  modules_.clear();
  ASSERT_EQ(Send(RemoveReq(1)), OVX_SUCCESS);
  EXPECT_EQ(cleared, (std::vector<ovx_call_ctx_st*>{mine}));
  // The user interface module is told separately from call control.
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_MMI), (std::vector<ovx_u16>{OVX_MSG_CLEAR_CALL}));

  // The network's loss (2312) clears every call, tells the HTTP handler and ends with the
  // registrations; a call that call control leaves in use is taken once, not for ever.
  cleared.clear();
  modules_.clear();
  ovx_internal_msg_st lost;
  lost.msg_id = OVX_MSG_NW_LOST;
  lost.glb_pdb = &glb_;
  EXPECT_EQ(ovx_cfg_process_mesg(&lost), OVX_SUCCESS);
  EXPECT_EQ(cleared.size(), 1u);
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_SIC), (std::vector<ovx_u16>{OVX_MSG_CLEAR_CALL}));
  EXPECT_EQ(ModuleMsgs(OVX_INT_MODULE_MPH), (std::vector<ovx_u16>{OVX_MSG_HTTP_NW_LOST}));
  g_cleared = nullptr;
}

TEST_F(NetworkTest, TheEnginesRegistrationRequestAtStartUp) {
  device_.home_domain = "127.0.0.3";
  // Automatic registration is on, so the empty record after the activation shows that the engine's
  // own activation does not trigger it.
  Cfg()->auto_register = 1;
  ASSERT_EQ(EngineActivate("internet"), OVX_SUCCESS);
  EXPECT_TRUE(sent_.empty());  // the engine's own activation registers nothing by itself
  ovx_api_msg_st reg = ovx_clib_make_api_msg(OVX_REGISTER_REQ, 254, OVX_MODULE_OVX, 0xFFFF, OVX_ENGINE_APP_ID);
  // Just the expiry is announced. With no address in the request, the user to register has to come
  // from the line that the activation filled.
  std::get<ovx_register_req_st>(reg.payload).bit_mask = 0x04;
  std::get<ovx_register_req_st>(reg.payload).expiry = 600000;
  // The message goes to the module's entry directly, so the test itself must set the current API
  // message and clear it again afterwards, before the local request goes away.
  glb_.current_api_msg = &reg.header;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_STARTUP_REGISTER;
  m.glb_pdb = &glb_;
  EXPECT_EQ(ovx_cfg_process_mesg(&m), OVX_SUCCESS);
  glb_.current_api_msg = nullptr;
  ASSERT_FALSE(sent_.empty());
  EXPECT_EQ(sent_.back().text.rfind("REGISTER sip:127.0.0.3", 0), 0u) << sent_.back().text;
  // The engine asked for this registration itself, so no confirmation may reach an application.
  EXPECT_TRUE(Answers(OVX_REGISTER_CFM).empty());
}

}  // namespace
