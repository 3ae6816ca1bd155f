// The network manager on scripted platform-wrapper functions, and on the shell's own wrapper
// where it runs without a platform.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ims/call/src/nm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/shell/wrapper.h"
#include "ims/signalling/cfg_network.h"

namespace {

using ims::shell::PltfmActivateResponse;
using ims::shell::PltfmAkaResponse;
using ims::shell::PltfmCountedString;
using ims::shell::PltfmDeviceParams;

// Fills a counted string field of a wrapper record. The whole field is zeroed first, since the
// table tests write the same field repeatedly and a shorter text must not keep the tail of a
// longer one. The length counts the bytes without a terminator, so "ims" gives 3. The text has to
// fit the field, as its size is not checked here.
void set(PltfmCountedString* f, const std::string& text) {
  std::memset(f, 0, sizeof *f);
  std::memcpy(f->text, text.data(), text.size());
  f->length = static_cast<uint16_t>(text.size());
}

// What the scripted wrapper answers and what it was asked.
struct Script {
  // In the status bytes 1 is success and 0 is failure. The tests also use 2, as pending for device
  // parameters and deactivation and as a refusal for activation.
  uint8_t init_status = 1;
  uint8_t device_status = 1;
  PltfmDeviceParams device{};
  uint8_t activate_status = 1;
  PltfmActivateResponse activate{};
  uint8_t deactivate_status = 1;
  uint8_t aka_status = 1;
  PltfmAkaResponse aka{};
  // API ids in the order the wrapper functions were called; tests clear the list to count from a
  // chosen point. last_request keeps the bytes of the latest request only.
  std::vector<uint16_t> asked;
  std::vector<uint8_t> last_request;
  ovx_nm_pltfm_event_cbk_fn callback = nullptr;
};
// The scripted functions are lambdas that capture nothing, so they reach the current test's script
// through this pointer. It is valid only between SetUp and TearDown.
Script* g_script = nullptr;

// Shared body of the scripted functions. It logs the API id from the first two request bytes,
// keeps a copy of the request, and places the record, if there is one, behind the 16-byte header
// of the response. The record is copied whatever the status is, so a failing answer can still
// carry plausible data and NM has to go by the status.
template <typename Record>
int answer(const uint8_t* req, size_t req_size, uint8_t* status, uint8_t* resp, size_t resp_size,
           uint8_t st, const Record* record) {
  uint16_t api = 0;
  std::memcpy(&api, req, 2);
  g_script->asked.push_back(api);
  g_script->last_request.assign(req, req + req_size);
  // A response buffer too small for header and record is left as it is, rather than filled in
  // part.
  if (record != nullptr && resp_size >= 16 + sizeof *record) std::memcpy(resp + 16, record, sizeof *record);
  *status = st;
  // Only status 1 returns 1. A status of 2 therefore returns 0 just as a failure does, and the two
  // can be told apart only through *status.
  return st == 1 ? 1 : 0;
}

// Builds the function table NM is installed with. Each scripted entry looks its answer up in
// g_script at the time of the call, so a test may change the script after NM is installed.
ovx_nm_pltfm_st scripted() {
  ovx_nm_pltfm_st p;
  p.init = [](const uint8_t* q, size_t qs, uint8_t* s, uint8_t* r, size_t rs, ovx_nm_pltfm_event_cbk_fn cb) {
    g_script->callback = cb;
    // The record type is spelled out because it cannot be deduced from a null pointer; int is just
    // a placeholder, as no record is copied.
    return answer<int>(q, qs, s, r, rs, g_script->init_status, nullptr);
  };
  p.get_device_params = [](const uint8_t* q, size_t qs, uint8_t* s, uint8_t* r, size_t rs) {
    return answer(q, qs, s, r, rs, g_script->device_status, &g_script->device);
  };
  p.activate_pdp = [](const uint8_t* q, size_t qs, uint8_t* s, uint8_t* r, size_t rs) {
    return answer(q, qs, s, r, rs, g_script->activate_status, &g_script->activate);
  };
  p.deactivate_pdp = [](const uint8_t* q, size_t qs, uint8_t* s, uint8_t* r, size_t rs) {
    return answer<int>(q, qs, s, r, rs, g_script->deactivate_status, nullptr);
  };
  p.run_aka = [](const uint8_t* q, size_t qs, uint8_t* s, uint8_t* r, size_t rs) {
    return answer(q, qs, s, r, rs, g_script->aka_status, &g_script->aka);
  };
  // The script has no answer for access network information, so this entry is the shell's own
  // function, which also works without a platform.
  p.get_access_nw_info = &ovx_port_pltfm_get_access_nw_info;
  return p;
}

// The platform events that reach the configuration module's entry.
std::vector<std::pair<ovx_u16, std::vector<ovx_u32>>> g_cfg_seen;
// Stands in for the configuration module and keeps the message id with the first two payload
// words. The words are copied out, so the record does not depend on the payload's lifetime.
ovx_return_t cfg_entry(ovx_internal_msg_st* msg) {
  const auto* p = static_cast<const ovx_u32*>(msg->payload);
  g_cfg_seen.push_back({msg->msg_id, {p[0], p[1]}});
  return OVX_SUCCESS;
}

// Drives NM's message handler directly, with the platform side played by script_. SetUp prepares a
// script in which start-up and activation succeed, and each test changes just the answers it is
// about. NM's data does not exist until a test calls make.
class NmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_script = &script_;
    g_cfg_seen.clear();
    // Hooks are shared between tests, so old ones are dropped before the configuration stub and NM
    // are installed; clearing afterwards would remove these two as well.
    ovx_mrm_clear_module_hooks();
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CFG, {nullptr, nullptr, cfg_entry});
    ovx_nm_install_module(scripted());
    glb_.glb_data = &data_;
    // With access type 3 NM uses the identities given below as they stand. Type 2 makes it derive
    // them from the IMSI instead.
    script_.device.access_type = 3;
    set(&script_.device.home_domain, "ims.example.net");
    set(&script_.device.private_id, "alice@ims.example.net");
    script_.device.public_id_count = 2;
    set(&script_.device.public_ids[0], "sip:alice@ims.example.net");
    set(&script_.device.public_ids[1], "tel:+15551234");
    script_.device.access_point_count = 1;
    set(&script_.device.access_points[0], "ims");
    script_.activate.pdp_present = 1;
    set(&script_.activate.pdp_address, "10.20.30.40");
    script_.activate.pcscf_present = 1;
    set(&script_.activate.pcscf_address, "pcscf.example.net");
  }
  // nm_ is still null if the test never called make. The data is released before the hooks and the
  // script go away.
  void TearDown() override {
    if (nm_ != nullptr) ovx_nm_deinit(&glb_, nm_);
    ovx_mrm_clear_module_hooks();
    g_script = nullptr;
  }
  // Creates NM's data and files it under NM's slot in the module table. It overwrites nm_ without
  // releasing what was there, so a test that calls it again must run ovx_nm_deinit first, as the
  // table loops do.
  ovx_nm_glb_data_st* make() {
    void* d = nullptr;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_nm_init(&glb_, &d, &ecode), OVX_SUCCESS);
    nm_ = static_cast<ovx_nm_glb_data_st*>(d);
    data_.module_data[OVX_INT_MODULE_NM] = nm_;
    return nm_;
  }
  // Calls the handler on the spot instead of queueing, so outputs in the payload can be read as
  // soon as this returns. The status word is copied out because the message itself lives only in
  // this call.
  ovx_return_t send(ovx_u16 id, void* payload, ovx_u32* status = nullptr) {
    ovx_internal_msg_st m;
    m.msg_id = id;
    m.glb_pdb = &glb_;
    m.payload = payload;
    const ovx_return_t r = ovx_nm_process_mesg(&m);
    if (status != nullptr) *status = m.status;
    return r;
  }
  // The two counts add up to the size of NM's id table, so the defaults 2 and 3 give five entries.
  ovx_return_t start(ovx_u32 a = 2, ovx_u32 b = 3) {
    ovx_nm_startup_req_st counts{a, b};
    return send(OVX_NM_ALLOC_TABLE_REQ, &counts);
  }
  ovx_return_t activate(const std::string& apn) {
    ovx_nm_pdp_activate_req_st r;
    r.nm_data = nm_;
    r.apn = apn;
    return send(OVX_MSG_NM_PDP_ACTIVATE, &r);
  }
  // Builds a platform event as raw bytes: the API id at 0, the total length of 24 at 12, and the
  // event value in the first byte after the 16-byte header. The buffer is aligned for the header
  // type because the message is handed over as an API message.
  ovx_return_t event(uint8_t value) {
    alignas(ovx_api_header_st) uint8_t msg[24] = {};
    const uint16_t api = OVX_PORT_PLTFM_PLATFORM_EVENT_IND, length = 24;
    std::memcpy(msg, &api, 2);
    std::memcpy(msg + 12, &length, 2);
    msg[16] = value;
    return send(OVX_INT_MSG_API, msg);
  }

  Script script_;
  ovx_glb_data_st data_{};
  ovx_glb_pdb_st glb_;
  ovx_nm_glb_data_st* nm_ = nullptr;
};

TEST_F(NmTest, StartUpRegistersTheCallbackAndReadsTheIsimIdentitiesOnce) {
  ovx_nm_glb_data_st* nm = make();
  EXPECT_EQ(nm->nw.context_id, OVX_NM_NO_CONTEXT);
  // The configuration module reads the network state as the data's first word.
  EXPECT_EQ(static_cast<void*>(&nm->nw_state), static_cast<void*>(nm));
  EXPECT_EQ(nm->nw_state, 0u);
  ASSERT_EQ(start(), OVX_SUCCESS);
  EXPECT_NE(script_.callback, nullptr);
  // Two plus three entries, each still at the unused value -1.
  EXPECT_EQ(nm->ids, std::vector<ovx_s32>(5, -1));
  // A repeated start-up succeeds without going back to the wrapper: the list below still has one
  // init and one device-parameter request.
  ASSERT_EQ(start(), OVX_SUCCESS);
  EXPECT_EQ(script_.asked, (std::vector<uint16_t>{OVX_PORT_PLTFM_INIT_REQ, OVX_PORT_PLTFM_DEVICE_PARAMS_REQ}));

  ovx_nm_device_params_st out;
  ovx_nm_device_params_req_st r{nm, &out};
  ovx_u32 status = 0;
  ASSERT_EQ(send(OVX_MSG_NM_DEVICE_PARAMS, &r, &status), OVX_SUCCESS);
  EXPECT_EQ(status, OVX_NM_STATUS_ANSWERED);
  EXPECT_EQ(out.home_domain, "ims.example.net");
  EXPECT_EQ(out.public_ids, (std::vector<std::string>{"sip:alice@ims.example.net", "tel:+15551234"}));
  EXPECT_EQ(out.access_points, std::vector<std::string>{"ims"});
  EXPECT_EQ(out.has_private_id, 1);
  EXPECT_EQ(out.private_id, "alice@ims.example.net");
}

TEST_F(NmTest, StartUpFailures) {
  struct Case {
    const char* name;
    uint8_t init_status, device_status;
    uint32_t access_type;
    uint8_t mnc_length;
  };
  // Each row breaks one thing. The IMSI is set in all of them but matters only for access type 2,
  // where identity_type is the length of the MNC, and 4 is not accepted.
  for (const Case& c : {Case{"init refused", 0, 1, 3, 2}, Case{"device params failed", 1, 0, 3, 2},
                        Case{"unknown access type", 1, 1, 4, 2}, Case{"bad MNC length", 1, 1, 2, 4}}) {
    SCOPED_TRACE(c.name);
    script_.init_status = c.init_status;
    script_.device_status = c.device_status;
    script_.device.access_type = c.access_type;
    script_.device.identity_type = c.mnc_length;
    set(&script_.device.identity, "310150123456789");
    if (nm_ != nullptr) ovx_nm_deinit(&glb_, nm_);
    ovx_nm_glb_data_st* nm = make();
    EXPECT_EQ(start(), OVX_FAILURE);
    ovx_nm_device_params_st out;
    ovx_nm_device_params_req_st r{nm, &out};
    // After a failed start-up there are no parameters to hand out, so the query has to fail too
    // instead of returning an empty answer as success.
    EXPECT_EQ(send(OVX_MSG_NM_DEVICE_PARAMS, &r), OVX_FAILURE);
  }
}

TEST_F(NmTest, PendingDeviceParametersClearTheInitCompleteFlag) {
  make();
  data_.init_complete = 1;
  // Status 2 means the parameters are not there yet. Start-up then reports failure and also takes
  // the global flag back from 1 to 0.
  script_.device_status = 2;
  EXPECT_EQ(start(), OVX_FAILURE);
  EXPECT_EQ(data_.init_complete, 0);
}

TEST_F(NmTest, IdentitiesDerivedFromTheImsiWithoutIsimIdentities) {
  ovx_nm_glb_data_st* nm = make();
  script_.device.access_type = 2;
  // For access type 2 this field holds the MNC length. With 3, the IMSI 310150123456789 splits
  // into MCC 310 and MNC 150, which gives the domain expected below.
  script_.device.identity_type = 3;
  set(&script_.device.identity, "310150123456789");
  ASSERT_EQ(start(), OVX_SUCCESS);
  ovx_nm_device_params_st out;
  ovx_nm_device_params_req_st r{nm, &out};
  ASSERT_EQ(send(OVX_MSG_NM_DEVICE_PARAMS, &r), OVX_SUCCESS);
  EXPECT_EQ(out.home_domain, "ims.mnc150.mcc310.3gppnetwork.org");
  EXPECT_EQ(out.private_id, "310150123456789@ims.mnc150.mcc310.3gppnetwork.org");
  EXPECT_EQ(out.public_ids, std::vector<std::string>{"sip:310150123456789@ims.mnc150.mcc310.3gppnetwork.org"});
}

TEST(NmDerive, HomeDomainByMncLength) {
  struct Case {
    const char* imsi;
    ovx_u8 mnc_length;
    bool ok;
    const char* domain;
  };
  // The MNC is always written with three digits in the domain: length 3 takes "150" as it is,
  // while length 2 takes "15" and pads it to "015". A length of 1 is refused, and so are "31015",
  // which is one digit short of a three-digit MCC plus a three-digit MNC, and an IMSI with a
  // letter among those digits.
  for (const Case& c : {Case{"310150123456789", 3, true, "ims.mnc150.mcc310.3gppnetwork.org"},
                        Case{"310150123456789", 2, true, "ims.mnc015.mcc310.3gppnetwork.org"},
                        Case{"310150123456789", 1, false, ""}, Case{"31015", 3, false, ""},
                        Case{"31015a123456789", 3, false, ""}}) {
    SCOPED_TRACE(c.imsi);
    ovx_nm_device_st d;
    ASSERT_EQ(ovx_nm_derive_home_domain(c.imsi, c.mnc_length, &d), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(d.home_domain, c.domain);
    EXPECT_EQ(d.private_id, std::string(c.imsi) + "@" + c.domain);
    EXPECT_EQ(d.private_id_type, 2);
  }
}

TEST_F(NmTest, ActivationFillsTheContextAndASecondOneAsksNothing) {
  ovx_nm_glb_data_st* nm = make();
  ASSERT_EQ(start(), OVX_SUCCESS);
  // Drops the two start-up requests, so that the list shows only what activation asks for.
  script_.asked.clear();
  ASSERT_EQ(activate("ims"), OVX_SUCCESS);
  ASSERT_EQ(script_.asked, std::vector<uint16_t>{OVX_PORT_PLTFM_ACTIVATE_PDP_REQ});
  // Context id 1, kind 2, then the APN counted.
  uint32_t context_id = 0, kind = 0;
  uint16_t apn_length = 0;
  // Past the 16-byte header, the context id is at 20, the kind at 24, the APN length at 28 and its
  // text at 30.
  std::memcpy(&context_id, script_.last_request.data() + 20, 4);
  std::memcpy(&kind, script_.last_request.data() + 24, 4);
  std::memcpy(&apn_length, script_.last_request.data() + 28, 2);
  EXPECT_EQ(context_id, 1u);
  EXPECT_EQ(kind, 2u);
  EXPECT_EQ(apn_length, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(script_.last_request.data() + 30), 3), "ims");

  // NM holds a single context. While it is in use another activation fails inside NM, which the
  // unchanged request count shows.
  EXPECT_EQ(activate("ims"), OVX_FAILURE);
  EXPECT_EQ(script_.asked.size(), 1u);

  ovx_nm_pdp_info_st info;
  ovx_nm_pdp_info_req_st q{nm, "ims", &info};
  ASSERT_EQ(send(OVX_MSG_NM_PDP_INFO, &q), OVX_SUCCESS);
  EXPECT_EQ(info.context_id, 1);
  EXPECT_EQ(info.address.type, OVX_TRANSPORT_ADDR_IPV4);
  EXPECT_EQ(info.address.ipv4, (std::array<uint8_t, 4>{10, 20, 30, 40}));
  EXPECT_EQ(info.proxy_count, 1);
  EXPECT_EQ(info.proxy.type, OVX_TRANSPORT_ADDR_HOST_NAME);
  EXPECT_EQ(info.proxy.host_name.text, "pcscf.example.net");
  // The query is matched by APN, so a name other than the active one fails even though a context
  // is up.
  q.apn = "internet";
  EXPECT_EQ(send(OVX_MSG_NM_PDP_INFO, &q), OVX_FAILURE);
}

TEST_F(NmTest, ActivationFailuresLeaveTheContextEmpty) {
  struct Case {
    const char* name;
    uint8_t status, pdp_present;
    const char* address;
  };
  // The first two rows carry a good address, so only the status can make them fail. The last two
  // succeed by status but lack an address: once the text is empty with the flag set, once the flag
  // is clear although the text is filled in.
  for (const Case& c : {Case{"refused", 2, 1, "10.0.0.1"}, Case{"failed", 0, 1, "10.0.0.1"},
                        Case{"no address", 1, 1, ""}, Case{"address absent", 1, 0, "10.0.0.1"}}) {
    SCOPED_TRACE(c.name);
    if (nm_ != nullptr) ovx_nm_deinit(&glb_, nm_);
    ovx_nm_glb_data_st* nm = make();
    script_.activate_status = c.status;
    script_.activate.pdp_present = c.pdp_present;
    set(&script_.activate.pdp_address, c.address);
    EXPECT_EQ(activate("ims"), OVX_FAILURE);
    EXPECT_EQ(nm->nw.context_id, OVX_NM_NO_CONTEXT);
  }
  ovx_nm_pdp_activate_req_st other;
  other.nm_data = &script_;  // not NM's data
  other.apn = "ims";
  script_.activate_status = 1;
  set(&script_.activate.pdp_address, "10.0.0.1");
  EXPECT_EQ(send(OVX_MSG_NM_PDP_ACTIVATE, &other), OVX_FAILURE);
  EXPECT_EQ(activate(std::string(200, 'a')), OVX_FAILURE);
}

TEST_F(NmTest, DeactivationByStatus) {
  struct Case {
    const char* name;
    uint8_t status;
    ovx_u32 context_id;
    ovx_return_t result;
    ovx_u16 left;
  };
  // Only a completed release of the held context, id 1, empties it. A request for context 7
  // succeeds and leaves 1 in place; a pending release also counts as success but keeps the
  // context; a failed one reports failure and keeps it.
  for (const Case& c : {Case{"released", 1, 1, OVX_SUCCESS, OVX_NM_NO_CONTEXT}, Case{"other context", 1, 7, OVX_SUCCESS, 1},
                        Case{"pending", 2, 1, OVX_SUCCESS, 1}, Case{"failed", 0, 1, OVX_FAILURE, 1}}) {
    SCOPED_TRACE(c.name);
    if (nm_ != nullptr) ovx_nm_deinit(&glb_, nm_);
    ovx_nm_glb_data_st* nm = make();
    // Activation does not depend on the start-up message, which this test never sends.
    ASSERT_EQ(activate("ims"), OVX_SUCCESS);
    script_.deactivate_status = c.status;
    ovx_nm_pdp_deactivate_req_st r;
    r.nm_data = nm;
    r.context_id = c.context_id;
    ovx_u32 status = 0;
    EXPECT_EQ(send(OVX_MSG_NM_PDP_DEACTIVATE, &r, &status), c.result);
    // The message status is the same in all rows, including the failed one, so callers must use
    // the return value to learn the outcome.
    EXPECT_EQ(status, OVX_NM_STATUS_DEACTIVATED);
    EXPECT_EQ(nm->nw.context_id, c.left);
  }
  script_.asked.clear();
  ovx_nm_pdp_deactivate_req_st again;
  again.nm_data = nm_;
  again.context_id = 1;
  // The context is emptied by hand here. Deactivating when nothing is up is a success, and the
  // wrapper is not called.
  nm_->nw.context_id = OVX_NM_NO_CONTEXT;
  EXPECT_EQ(send(OVX_MSG_NM_PDP_DEACTIVATE, &again), OVX_SUCCESS);
  EXPECT_TRUE(script_.asked.empty());
}

TEST_F(NmTest, PlatformEventsEmptyTheContextAndReachTheConfigurationModule) {
  ovx_nm_glb_data_st* nm = make();
  ASSERT_EQ(activate("ims"), OVX_SUCCESS);
  // Event 5 leaves the context alone, while 0 and 3 below empty it. All three are passed on to the
  // configuration module, whether or not NM changed anything.
  ASSERT_EQ(event(5), OVX_SUCCESS);
  EXPECT_EQ(nm->nw.context_id, 1);
  ASSERT_EQ(event(0), OVX_SUCCESS);
  EXPECT_EQ(nm->nw.context_id, OVX_NM_NO_CONTEXT);
  EXPECT_TRUE(nm->nw.apn.empty());
  ASSERT_EQ(activate("ims"), OVX_SUCCESS);
  ASSERT_EQ(event(3), OVX_SUCCESS);
  EXPECT_EQ(nm->nw.context_id, OVX_NM_NO_CONTEXT);
  ASSERT_EQ(g_cfg_seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(g_cfg_seen[i].first, OVX_NM_NW_STATUS_IND);
    // The inner vector lists the events in the order sent, and the element at i is the first word
    // expected; the second word is 0 for each.
    EXPECT_EQ(g_cfg_seen[i].second, (std::vector<ovx_u32>{std::vector<ovx_u32>{5, 0, 3}[i], 0}));
  }
}

TEST_F(NmTest, PlatformApiMessagesOtherThanEvents) {
  ovx_nm_glb_data_st* nm = make();
  ASSERT_EQ(start(1, 1), OVX_SUCCESS);
  // The table now reads -1, 42: one unused entry and one known id for the calls below.
  nm->ids[1] = 42;
  // Does not use send, because the error code in the message is needed along with the result. The
  // value is a signed 32-bit word right after the 16-byte header.
  auto api = [&](uint16_t id, int32_t value) {
    alignas(ovx_api_header_st) uint8_t msg[20] = {};
    const uint16_t length = 20;
    std::memcpy(msg, &id, 2);
    std::memcpy(msg + 12, &length, 2);
    std::memcpy(msg + 16, &value, 4);
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = &glb_;
    m.payload = msg;
    const ovx_return_t r = ovx_nm_process_mesg(&m);
    return std::make_pair(r, m.ecode);
  };
  EXPECT_EQ(api(2155, 42).first, OVX_SUCCESS);
  EXPECT_EQ(api(2158, 7).first, OVX_FAILURE);
  // The value -1 fails although the unused entry holds exactly that number, so the marker for an
  // unused entry does not pass as an id.
  EXPECT_EQ(api(2159, -1).first, OVX_FAILURE);
  EXPECT_EQ(api(2162, 0).first, OVX_SUCCESS);
  // An unknown API id is told apart from the failures above by its error code.
  EXPECT_EQ(api(2199, 0), std::make_pair(OVX_FAILURE, OVX_NM_ERR_UNKNOWN_API));
  EXPECT_EQ(send(2999, nullptr), OVX_FAILURE);
}

TEST_F(NmTest, AkaByResultCode) {
  ovx_nm_glb_data_st* nm = make();
  set(&script_.aka.res, "RES-1");
  set(&script_.aka.ck, "CK-1");
  set(&script_.aka.ik, "IK-1");
  set(&script_.aka.auts, "AUTS-1");
  struct Case {
    uint16_t code;
    ovx_return_t result;
    const char *res, *auts;
  };
  // The script fills every field each time, so the code alone decides what NM passes on. Code 0
  // gives RES and the keys, 1 gives only AUTS, and 2 and 3 succeed with both texts empty. Code 4
  // fails.
  for (const Case& c : {Case{0, OVX_SUCCESS, "RES-1", ""}, Case{1, OVX_SUCCESS, "", "AUTS-1"},
                        Case{2, OVX_SUCCESS, "", ""}, Case{3, OVX_SUCCESS, "", ""}, Case{4, OVX_FAILURE, "x", "y"}}) {
    SCOPED_TRACE(c.code);
    script_.aka.status = c.code;
    ovx_nm_aka_req_st r;
    r.nm_data = nm;
    r.rand = std::string(16, '\x01');
    r.autn = std::string(16, '\x02');
    // These start values separate a cleared field from an untouched one: codes 2 and 3 must empty
    // both, and code 4 must leave "x" and "y" standing.
    r.res = "x";
    r.auts = "y";
    ovx_u32 status = 0;
    ASSERT_EQ(send(OVX_NM_AKA_REQ, &r, &status), c.result);
    EXPECT_EQ(status, OVX_NM_STATUS_ANSWERED);
    EXPECT_EQ(r.res, c.res);
    EXPECT_EQ(r.auts, c.auts);
    if (c.code == 0) {
      EXPECT_EQ(r.ck + r.ik, "CK-1IK-1");
    }
  }
  // RAND sent counted in the first field.
  uint16_t rand_length = 0;
  std::memcpy(&rand_length, script_.last_request.data() + 16, 2);
  EXPECT_EQ(rand_length, 16);
  script_.aka_status = 0;
  ovx_nm_aka_req_st failed;
  failed.nm_data = nm;
  EXPECT_EQ(send(OVX_NM_AKA_REQ, &failed), OVX_FAILURE);
}

// The shell's wrapper with no platform set: access network information comes back, start-up,
// activation and AKA fail without touching NM's data.
TEST_F(NmTest, ShellWrapperWithoutPlatform) {
  ims::shell::SetWrapperContext({});
  // Takes the place of the scripted functions from SetUp, so script_ plays no part in this test.
  ovx_nm_install_module(ovx_nm_pltfm_st{&ovx_port_plftm_init, &ovx_port_pltfm_get_device_params,
                                        &ovx_port_pltfm_get_access_nw_info, &ovx_port_pltfm_activate_pdp,
                                        &ovx_port_pltfm_deactivate_pdp, &ovx_port_pltfm_run_aka_procedure});
  ovx_nm_glb_data_st* nm = make();
  ovx_nm_access_nw_info_st info;
  ovx_nm_access_nw_info_req_st r{nm, &info};
  ASSERT_EQ(send(OVX_NM_ACCESS_NW_INFO_REQ, &r), OVX_SUCCESS);
  EXPECT_EQ(info.mcc, "248");
  EXPECT_EQ(info.mnc, "323");
  EXPECT_EQ(info.area_code, 11);
  EXPECT_EQ(start(), OVX_FAILURE);
  EXPECT_EQ(activate("ims"), OVX_FAILURE);  // the wrapper gives a blank address
  EXPECT_EQ(nm->nw.context_id, OVX_NM_NO_CONTEXT);
  ovx_nm_aka_req_st aka;
  aka.nm_data = nm;
  aka.rand = "r";
  aka.autn = "a";
  EXPECT_EQ(send(OVX_NM_AKA_REQ, &aka), OVX_FAILURE);
}

TEST(NmDigits, UpToThreeDigits) {
  // Zero gives an empty string, not "0", so a caller must be ready for no digits at all.
  EXPECT_EQ(ovx_nm_int_to_digits(0), "");
  EXPECT_EQ(ovx_nm_int_to_digits(7), "7");
  EXPECT_EQ(ovx_nm_int_to_digits(310), "310");
}

}  // namespace
