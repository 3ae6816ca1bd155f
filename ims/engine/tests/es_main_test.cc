// The engine thread body from media-manager loading to the main loop and back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include <future>
#include <thread>

#include "ims/engine/es.h"
#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/timer.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

// Checks the engine's start-up and shutdown through a substitute handler for the configuration
// module that only counts the messages it gets. The fixture resets the pool and timer tables, the
// hooks and these counters before each of its tests, because all of them outlive a single test.
// The last test runs ovx_es_main on a second thread while the test thread polls the counters,
// which is why they are atomic. The test of the parameter lines needs no fixture, since it only
// compares returned text.
std::atomic<int> g_cfg_init{0};
std::atomic<int> g_cfg_activate{0};
std::atomic<int> g_cfg_api{0};
std::atomic<int> g_apn_ok{0};

// Reports success for each message, so a count is the only trace left. Ids other than the two
// named ones fall into g_cfg_api, so a value of 1 there also shows that no further message had
// arrived when it was read.
ovx_return_t Cfg(ovx_internal_msg_st* msg) {
  switch (msg->msg_id) {
    case OVX_INT_MSG_CFG_INIT:
      ++g_cfg_init;
      break;
    case OVX_INT_MSG_NETWORK_ACTIVATE: {
      ++g_cfg_activate;
      // The payload is read through this cast, so current_api_msg must point at the start of a
      // whole ovx_api_msg_st, not at a bare header.
      const auto* api = reinterpret_cast<const ovx_api_msg_st*>(msg->glb_pdb->current_api_msg);
      const auto* req = std::get_if<ovx_network_activate_req_st>(&api->payload);
      // get_if yields null when the payload holds another type, so that test has to come first. A
      // wrong name or length leaves g_apn_ok at 0 while g_cfg_activate still rises, which tells a
      // malformed request from a missing one.
      if (req != nullptr && req->name.text == "internet" && api->header.api_length == 164) ++g_apn_ok;
      break;
    }
    default:
      ++g_cfg_api;
  }
  return OVX_SUCCESS;
}

class EsMainTest : public ::testing::Test {
 protected:
  // The hooks are cleared before Cfg is installed, so no handler of an earlier test stays
  // registered beside it.
  void SetUp() override {
    ovx_port_init_pool_tables();
    ovx_port_init_timer_tables();
    ovx_mrm_clear_module_hooks();
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CFG, {nullptr, nullptr, Cfg});
    g_cfg_init = g_cfg_activate = g_cfg_api = g_apn_ok = 0;
  }
  // The hooks and the media manager name are process-wide; without this, a test that names another
  // DLL would pass it on to the next one.
  void TearDown() override {
    ovx_mrm_clear_module_hooks();
    ovx_es_set_media_manager_dll(OVX_MEDIA_MANAGER_DLL);
    ovx_port_init_pool_tables();
  }
  // Being a member, the device exists before SetUp and until after TearDown. Its file root is
  // where the last test finds the client log.
  platform::testing::TestDevice device_;
};

TEST(InitParamLines, DefaultsAndTheOtherBranches) {
  auto defaults = ovx_es_default_init_params(false);
  // The whole list is compared, so order and repetition count: the two retry timer lines are
  // expected twice, and only the first entry starts with a newline.
  const std::vector<std::string> expected_defaults = {
      "\nINFO: AUTO_ACTIVATE: 1 \n",
      "INFO: AUTO_REGISTER: 0 \n",
      "INFO: AUTO_SCALE: 0 \n",
      "INFO: MODE_OF_OPERATION: 1 \n",
      "INFO: ACCESS_NET_TYPE: GPRS \n",
      "INFO: NET_ACT_RETRY_TIMER_DURATION: 2000 \n",
      "INFO: NET_ACT_RETRY_TIMER_ATTEMPTS: 2 \n",
      "INFO: C_NONCE required: YES \n",
      "INFO: SIP_COMPACT_HDR: NO \n",
      "INFO: NW_TRACE_ENABLED: NO \n",
      "INFO: APN: internet \n",
      "INFO: NET_ACT_RETRY_TIMER_DURATION: 2000 \n",
      "INFO: NET_ACT_RETRY_TIMER_ATTEMPTS: 2 \n",
      "INFO: SIGCOMP-REQUIRED: NO \n",
      "INFO: IMS Authentication used \n",
      "INFO: OVX_DEF_SIP_SERVER_PORT: 5060 \n",
      "INFO: OVX_DEF_SIP_PROXY_PORT: 5060 \n",
      "INFO: TRANSPORT_MODE: 0 \n",
      "INFO: IPSEC_ENABLED: NO \n",
      "INFO: TXN_THRESHOLD: 5 \n",
      "INFO: START_PORT_VAL: 18200 \n",
      "INFO: OVX_SYS_RESOURCE_LIMIT: 4 \n",
  };
  EXPECT_EQ(ovx_es_init_param_lines(defaults->params), expected_defaults);

  // Every switch the other way; no port or resource block.
  ovx_init_param_st p = defaults->params;
  // Assigning instead of OR-ing also drops OVX_INIT_FLAG_ACCESS_NET_TYPE, so the access line
  // changes although access_net_type keeps its value.
  p.flags = OVX_INIT_FLAG_COMPACT_HDR | OVX_INIT_FLAG_NON_IMS_AUTH | OVX_INIT_FLAG_SIGCOMP | OVX_INIT_FLAG_IPSEC |
            OVX_INIT_FLAG_NW_TRACE;
  p.auto_activate = 0;
  p.auto_register = 1;
  p.auto_scale = 1;
  p.c_nonce_length = 0;
  // The length alone decides: the APN name is not touched here, yet the line must read NONE.
  p.apn_length = 0;
  // Larger than 2147483647, so printing it as a signed 32-bit number would give -294967296 and
  // fail the comparison.
  p.net_act_retry_duration = 4000000000u;
  p.transport_mode = 2;
  // Without the two blocks the last three lines disappear, leaving 19 entries instead of 22.
  p.port_block = nullptr;
  p.resource_block = nullptr;
  const std::vector<std::string> expected_others = {
      "\nINFO: AUTO_ACTIVATE: 0 \n",
      "INFO: AUTO_REGISTER: 1 \n",
      "INFO: AUTO_SCALE: 1 \n",
      "INFO: MODE_OF_OPERATION: 1 \n",
      "INFO: ACCESS_NET_TYPE: Invalid access_net_type \n",
      "INFO: NET_ACT_RETRY_TIMER_DURATION: 4000000000 \n",
      "INFO: NET_ACT_RETRY_TIMER_ATTEMPTS: 2 \n",
      "INFO: C_NONCE required: NO \n",
      "INFO: SIP_COMPACT_HDR: YES \n",
      "INFO: NW_TRACE_ENABLED: YES \n",
      "INFO: APN: NONE \n",
      "INFO: NET_ACT_RETRY_TIMER_DURATION: 4000000000 \n",
      "INFO: NET_ACT_RETRY_TIMER_ATTEMPTS: 2 \n",
      "INFO: SIGCOMP-REQUIRED: YES \n",
      "INFO: NON-IMS Authentication used \n",
      "INFO: OVX_DEF_SIP_SERVER_PORT: 5060 \n",
      "INFO: OVX_DEF_SIP_PROXY_PORT: 5060 \n",
      "INFO: TRANSPORT_MODE: 2 \n",
      "INFO: IPSEC_ENABLED: YES \n",
  };
  EXPECT_EQ(ovx_es_init_param_lines(p), expected_others);

  // GPRS needs both the access-type bit and access type 1.
  p.flags = OVX_INIT_FLAG_ACCESS_NET_TYPE;
  p.access_net_type = 2;
  // Index 4 is the access type line. The bit is set this time, so only the type 2 can cause the
  // invalid text.
  EXPECT_EQ(ovx_es_init_param_lines(p)[4], "INFO: ACCESS_NET_TYPE: Invalid access_net_type \n");
}

TEST_F(EsMainTest, TheLargeDurationAndTheExtraByteReachTheConfigurationWhenTheirFlagsAreSet) {
  struct Case {
    ovx_u32 flags;
    ovx_u32 expected_duration;
    ovx_u8 expected_switch;
  };
  const ovx_u32 both = OVX_INIT_FLAG_LARGE_DURATION | OVX_INIT_FLAG_EXTRA_BYTE;
  // The parameters always carry 1234567 and 1; the flags decide whether they count. With neither
  // flag the configuration must hold 600000000 and 0.
  for (const Case& c : {Case{both, 1234567u, 1}, Case{OVX_INIT_FLAG_LARGE_DURATION, 1234567u, 0},
                        Case{OVX_INIT_FLAG_EXTRA_BYTE, 600000000u, 1}, Case{0, 600000000u, 0}}) {
    SCOPED_TRACE(c.flags);
    auto params = ovx_es_default_init_params(false);
    params->params.auto_activate = 0;
    params->params.large_duration = 1234567;
    params->params.extra_byte = 1;
    // Both bits are cleared first, so a default cannot switch on a flag the case leaves out; the
    // remaining default flags stay.
    params->params.flags = (params->params.flags & ~both) | c.flags;
    ovx_glb_pdb_st* glb = nullptr;
    ASSERT_EQ(ovx_init(&params->params, &glb), OVX_SUCCESS);
    void* data = nullptr;
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_CFG, &data, &ecode), OVX_SUCCESS);
    // This points into module data belonging to glb, so the checks have to come before ovx_deinit.
    const auto* cfg = static_cast<ovx_cfg_data_st*>(data);
    EXPECT_EQ(cfg->default_reg_duration, c.expected_duration);
    EXPECT_EQ(cfg->contact_expires_switch, c.expected_switch);
    ovx_deinit(glb);
    // Gives the next case the same fresh tables that SetUp gave the first.
    ovx_port_init_pool_tables();
    ovx_port_init_timer_tables();
  }
}

// The client window of the application: the API ids it received.
std::vector<ovx_u16> g_client_ids;
// The data of WM_COPYDATA is valid only while the message is handled, so it is decoded here and
// just the id is kept. A message that fails to decode adds nothing to the list.
LRESULT ClientIdsProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return DefWindowProc(hwnd, message, wparam, lparam);
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  std::unique_ptr<ovx_api_msg_st> msg;
  uint16_t error = 0;
  if (ovx_clib_decode_api_msg(msg, static_cast<const uint8_t*>(cds->lpData), cds->cbData, error) == 1) {
    g_client_ids.push_back(msg->header.api_id);
  }
  return 0;
}
// The routing hook returns the address of this object, so it has to live longer than the test
// body.
const ovx_routing_info_st kDefaultApp{1, 0, {}, 0, 0};

TEST_F(EsMainTest, AfterInitTheFailureAnswersReachTheApplication) {
  WNDCLASS wc{};
  wc.lpfnWndProc = ClientIdsProc;
  wc.lpszClassName = OVX_VS_WND_NAME;
  RegisterClass(&wc);
  HWND client = CreateWindow(OVX_VS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(client, nullptr);
  ovx_mrm_set_cfg_hooks({nullptr, [](ovx_glb_pdb_st*) { return &kDefaultApp; }});
  // Static, so that the lambda can use it without a capture. A final count of 0 shows that the
  // request was not handed to the SIC module.
  static int sic_calls = 0;
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_SIC, {nullptr, nullptr, [](ovx_internal_msg_st*) {
                             ++sic_calls;
                             return OVX_SUCCESS;
                           }});
  g_client_ids.clear();

  auto params = ovx_es_default_init_params(false);
  params->params.auto_activate = 0;
  ovx_glb_pdb_st* glb = nullptr;
  ASSERT_EQ(ovx_init(&params->params, &glb), OVX_SUCCESS);
  // The configuration starts with init complete pending: a message request of the default
  // application is answered by the client itself.
  ovx_msg_node_st head;
  head.msg = &(new ovx_api_msg_st(ovx_clib_make_api_msg(46, OVX_MODULE_DEFAULT_APP, OVX_MODULE_OVX, 3, 0)))->header;
  glb->pending_list = &head;
  ovx_mrm_dispatch_pending(glb);
  // head lives on the stack, so it is unlinked before ovx_deinit can see it.
  glb->pending_list = nullptr;
  // Request 46 must produce exactly one answer, with id 63.
  EXPECT_EQ(g_client_ids, (std::vector<ovx_u16>{63}));
  EXPECT_EQ(sic_calls, 0);

  ovx_deinit(glb);
  // TearDown clears only the module hooks. The window goes before its class, because a class with
  // an open window cannot be unregistered.
  ovx_mrm_set_cfg_hooks({});
  DestroyWindow(client);
  UnregisterClass(OVX_VS_WND_NAME, nullptr);
}

TEST_F(EsMainTest, WithoutTheMediaManagerTheThreadEndsAtOnce) {
  ovx_es_set_media_manager_dll(u"\\Windows\\Missing.dll");
  // Called on the test's own thread, so the call has to return by itself. The zero count below
  // shows that it ended before the configuration was initialised.
  EXPECT_EQ(ovx_es_main(), 0);
  EXPECT_EQ(g_cfg_init, 0);
  EXPECT_EQ(FindWindow(OVX_IMS_WND_NAME, nullptr), nullptr);
}

TEST_F(EsMainTest, StartsTheClientAndRunsTheLoopUntilStopped) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                           nullptr), 0);
  const DWORD on = 1;
  ASSERT_EQ(RegSetValueEx(key, u"Enable_Log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof(on)), 0);
  RegCloseKey(key);
  ovx_es_set_media_manager_dll(u"\\Windows\\MediaflowStub.dll");
  // The async policy forces a real thread; a deferred call would not start before get() and the
  // window would never appear.
  auto engine = std::async(std::launch::async, [] { return ovx_es_main(); });
  HWND window = nullptr;
  // Waits at most 500 times 10 ms, about 5 seconds. The counters are then read without further
  // waiting, so both configuration messages must be handled before the window can be found.
  for (int i = 0; i < 500 && window == nullptr; ++i) {
    window = FindWindow(OVX_IMS_WND_NAME, nullptr);
    if (window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(g_cfg_init, 1);
  EXPECT_EQ(g_cfg_activate, 1);
  EXPECT_EQ(g_apn_ok, 1);

  ovx_api_msg_st msg = ovx_clib_make_api_msg(8, OVX_MODULE_DEFAULT_APP, OVX_MODULE_OVX, 0xFFFF, 0);
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  ASSERT_EQ(ovx_clib_encode_api_msg(&msg, wire, length, error), 1);
  COPYDATASTRUCT cds{OVX_COPYDATA_FROM_APP, length, wire.data()};
  SendMessage(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  // The handler may run only after SendMessage has returned, so the count is polled, again for
  // about 5 seconds.
  for (int i = 0; i < 500 && g_cfg_api == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_cfg_api, 1);

  ovx_mrm_request_stop();
  // get() has no time limit, so the bounded wait comes first.
  ASSERT_EQ(engine.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(engine.get(), OVX_ES_MAIN_STOPPED);
  EXPECT_EQ(FindWindow(OVX_IMS_WND_NAME, nullptr), nullptr);
  // The start parameters are in the client log.
  std::ifstream log(device_.device().FileRoot() / "ovx_logs.txt");
  ASSERT_TRUE(log.good());
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  // The search text spans two lines, so it matches only if they were written one directly after
  // the other.
  EXPECT_NE(text.find("\nINFO: AUTO_ACTIVATE: 1 \nINFO: AUTO_REGISTER: 0 \n"), std::string::npos);
  EXPECT_NE(text.find("INFO: TXN_THRESHOLD: 5 \nINFO: START_PORT_VAL: 18200 \nINFO: OVX_SYS_RESOURCE_LIMIT: 4 \n"),
            std::string::npos);
}

}  // namespace
