/*
 * Drives the configuration module's entry points with ready-made requests while a scripted network
 * manager answers its packet-data and device messages. SetUp starts the harness, installs the two
 * doubles and fills the script before InitCfg runs, so even start-up traffic finds them in place.
 * Requests built by the helpers go through Send, and the answers are then read back from app_. The
 * doubles are plain functions, so they reach the running test through one file-level pointer,
 * which ties them to one live fixture at a time.
 */
#include "ims/signalling/tests/cfg_net_fixture.h"

#include "ims/runtime/modules.h"

namespace {

// Set in SetUp and cleared last in TearDown. The doubles dereference it unchecked, so it has to
// cover the harness's own start-up and shutdown.
CfgNetTest* g_t = nullptr;

ovx_return_t nm_script(ovx_internal_msg_st* msg) {
  std::string arg;
  switch (msg->msg_id) {
    case OVX_MSG_NM_PDP_ACTIVATE:
      arg = static_cast<ovx_nm_pdp_activate_req_st*>(msg->payload)->apn;
      break;
    case OVX_MSG_NM_PDP_INFO: {
      auto* r = static_cast<ovx_nm_pdp_info_req_st*>(msg->payload);
      arg = r->apn;
      // A scripted failure leaves the caller's output untouched, as a real failed query could.
      if (g_t->nm_fail_.count(msg->msg_id) == 0) *r->out = g_t->pdp_;
      break;
    }
    case OVX_MSG_NM_DEVICE_PARAMS:
      if (g_t->nm_fail_.count(msg->msg_id) == 0) *static_cast<ovx_nm_device_params_req_st*>(msg->payload)->out = g_t->device_;
      break;
    case OVX_MSG_NM_PDP_DEACTIVATE:
      arg = std::to_string(static_cast<ovx_nm_pdp_deactivate_req_st*>(msg->payload)->context_id);
      break;
    // Other messages succeed and leave no trace in nm_calls_, so tests can index the record by the
    // handled requests alone.
    default:
      return OVX_SUCCESS;
  }
  // Recorded before the result is chosen: refused requests show up in nm_calls_ too.
  g_t->nm_calls_.emplace_back(msg->msg_id, arg);
  return g_t->nm_fail_.count(msg->msg_id) != 0 ? OVX_FAILURE : OVX_SUCCESS;
}

ovx_return_t record_direct(ovx_glb_pdb_st*, const ovx_api_msg_st* msg, const ovx_routing_info_st*) {
  g_t->direct_.push_back(*msg);
  return OVX_SUCCESS;
}

}  // namespace

void CfgNetTest::SetUp() {
  SignallingHarness::SetUp();
  g_t = this;
  nm_entry_ = nm_script;
  ovx_cfg_set_direct_sender(record_direct);
  pdp_.context_id = 7;
  pdp_.address.type = OVX_TRANSPORT_ADDR_IPV4;
  pdp_.address.ipv4 = {127, 0, 0, 1};
  pdp_.proxy_count = 1;
  pdp_.proxy.type = OVX_TRANSPORT_ADDR_IPV4;
  pdp_.proxy.ipv4 = {127, 0, 0, 2};
  device_.home_domain = "ims.example";
  device_.access_points = {"internet", "ims"};
  device_.public_ids = {"sip:alice@ims.example", "TEL:+4912345", "alice"};
  device_.has_private_id = 1;
  device_.private_id = "alice@ims.example";
  auto params = ovx_es_default_init_params(false);
  // Zero keeps the default line count. A derived fixture must therefore set lines_ before calling
  // this SetUp.
  if (lines_ != 0) params->resource_block.words[0] = lines_;
  ASSERT_EQ(InitCfg(&params->params), OVX_SUCCESS);
  Cfg()->self_port = 0;  // servers on a port the system picks
  // Starts out suspended, so a test can see an activation clear the flag.
  Cfg()->network_suspended = 1;
}

void CfgNetTest::TearDown() {
  // Taken out first, while g_t still points at the fixture.
  ovx_cfg_set_direct_sender(nullptr);
  SignallingHarness::TearDown();
  g_t = nullptr;
}

ovx_return_t CfgNetTest::Send(ovx_api_msg_st msg) { return SendCfgMsg(msg); }

ovx_api_msg_st CfgNetTest::AddReq(const std::string& name, std::vector<std::string> allow) {
  ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_APP_ADD_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, 0);
  auto& r = std::get<ovx_app_add_req_st>(msg.payload);
  r.app_name.text = name;
  ovx_routing_info_st routing;
  routing.kind = 1;
  routing.address.type = OVX_TRANSPORT_ADDR_IPV4;
  routing.address.ipv4 = {127, 0, 0, 1};
  routing.address.port = 40000;
  r.routing = routing;
  r.routing_info_size = 140;
  for (std::string& a : allow) r.lists[0].strings.push_back({std::move(a)});
  return msg;
}

ovx_api_msg_st CfgNetTest::ActivateReq(ovx_u32 app_id, const std::string& apn) {
  ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_NETWORK_ACTIVATE_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0x0042, app_id);
  auto& r = std::get<ovx_network_activate_req_st>(msg.payload);
  r.value = 1;
  r.name.text = apn;
  return msg;
}

ovx_api_msg_st CfgNetTest::DeactivateReq(ovx_u32 app_id, ovx_u32 context_id) {
  ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_NETWORK_DEACTIVATE_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0x0043, app_id);
  std::get<ovx_network_deactivate_req_st>(msg.payload).context_id = context_id;
  return msg;
}

ovx_api_msg_st CfgNetTest::RemoveReq(ovx_u32 app_id) {
  return ovx_clib_make_api_msg(OVX_APP_REMOVE_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0x0044, app_id);
}

ovx_u32 CfgNetTest::Add(const std::string& name, std::vector<std::string> allow) {
  const std::size_t before = app_.size();
  (void)Send(AddReq(name, std::move(allow)));
  // Exactly one new message, an add confirmation, counts as success. Any other outcome gives 0,
  // which callers compare with the expected id, such as 1 for the first application.
  if (app_.size() != before + 1 || app_.back().header.api_id != OVX_APP_ADD_CFM) return 0;
  const auto& cfm = std::get<ovx_network_cfm_st>(app_.back().payload);
  return cfm.result == 1 ? app_.back().header.app_id : 0;
}

ovx_return_t CfgNetTest::Event(ovx_u32 value) {
  ovx_internal_msg_st m;
  m.msg_id = OVX_MSG_PLATFORM_EVENT;
  m.glb_pdb = &glb_;
  // Points at the by-value parameter, valid just for the duration of this synchronous call.
  m.payload = &value;
  return ovx_cfg_process_mesg(&m);
}

std::vector<ovx_api_msg_st> CfgNetTest::Answers(ovx_u16 api_id) const {
  std::vector<ovx_api_msg_st> out;
  for (const ovx_api_msg_st& m : app_) {
    if (m.header.api_id == api_id) out.push_back(m);
  }
  return out;
}

std::vector<ovx_u32> CfgNetTest::EventsTo(ovx_u32 app_id) const {
  std::vector<ovx_u32> out;
  for (const ovx_api_msg_st& m : app_) {
    if (m.header.api_id == OVX_EVENT_INDICATION && m.header.app_id == app_id) {
      out.push_back(std::get<ovx_event_indication_st>(m.payload).value);
    }
  }
  return out;
}

ovx_u32 CfgNetTest::OpenServerSockets() {
  ovx_u32 n = 0;
  // A zero descriptor marks a slot without a socket.
  for (const ovx_server_slot_st& s : glb_.glb_data->port_ctx->server_slots) n += s.fd != 0 ? 1 : 0;
  return n;
}

void CfgNetTest::DeliverTimer(ovx_internal_msg_st* m, ovx_u8 owner) {
  EXPECT_EQ(owner == OVX_INT_MODULE_CFG ? ovx_cfg_process_mesg(m) : ovx_ssa_process_mesg(m), OVX_SUCCESS);
}

ovx_return_t CfgNetTest::EngineActivate(const std::string& apn) {
  ovx_api_msg_st msg = ActivateReq(OVX_ENGINE_APP_ID, apn);
  // Source 254 and call id 0xFFFF mark the request as the engine's, and the separate internal
  // message id takes it past the application's entry.
  msg.header.source_id = 254;
  msg.header.call_id = 0xFFFF;
  return SendCfgMsg(msg, OVX_INT_MSG_NETWORK_ACTIVATE);
}
