// The engine thread body from media-manager loading to the main loop and back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "ovx/es.h"
#include "ovx/init.h"
#include "ovx/modules.h"
#include "ovx/mrm.h"
#include "ovx/pool.h"
#include "ovx/timer.h"
#include "platform/registry.h"
#include "platform/testing.h"
#include "platform/window.h"

namespace {

// Atomic because the hook counts on the engine's thread while the test's thread reads.
std::atomic<int> g_cfg_init{0};
std::atomic<int> g_cfg_activate{0};
std::atomic<int> g_cfg_api{0};
std::atomic<int> g_apn_ok{0};

// Takes the place of the configuration module's message entry and counts what arrives:
// initialisation, network activation, and in the default branch any other message.
ovx_return_t Cfg(ovx_internal_msg_st* msg) {
  switch (msg->msg_id) {
    case OVX_INT_MSG_CFG_INIT:
      ++g_cfg_init;
      break;
    case OVX_INT_MSG_NETWORK_ACTIVATE: {
      ++g_cfg_activate;
      // The current message is held as a pointer to its header; the cast goes back to the whole
      // message to reach the payload.
      const auto* api = reinterpret_cast<const ovx_api_msg_st*>(msg->glb_pdb->current_api_msg);
      const auto* req = std::get_if<ovx_network_activate_req_st>(&api->payload);
      // get_if gives null when the payload holds another record, so that test must come first. The
      // count rises only if the name and the length 164 both match.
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
  void SetUp() override {
    ovx_port_init_pool_tables();
    ovx_port_init_timer_tables();
    ovx_mrm_clear_module_hooks();
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CFG, {nullptr, nullptr, Cfg});
    // The counters are globals and would otherwise carry over from the previous test.
    g_cfg_init = g_cfg_activate = g_cfg_api = g_apn_ok = 0;
  }
  void TearDown() override {
    ovx_mrm_clear_module_hooks();
    // The DLL name set by a test outlasts it, so the default is put back.
    ovx_es_set_media_manager_dll(OVX_MEDIA_MANAGER_DLL);
    ovx_port_init_pool_tables();
  }
  platform::testing::TestDevice device_;
};

TEST_F(EsMainTest, WithoutTheMediaManagerTheThreadEndsAtOnce) {
  // With no such DLL the thread body returns 0 before the configuration module is initialised and
  // leaves no window behind.
  ovx_es_set_media_manager_dll(u"\\Windows\\Missing.dll");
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
  // std::launch::async forces a thread of its own; a deferred call would not start until get(),
  // and the window would never appear.
  auto engine = std::async(std::launch::async, [] { return ovx_es_main(); });
  HWND window = nullptr;
  // Polls for up to 500 times 10 ms, about 5 seconds. Once the window is found, the start-up
  // counters are expected to be final.
  for (int i = 0; i < 500 && window == nullptr; ++i) {
    window = FindWindow(OVX_IMS_WND_NAME, nullptr);
    if (window == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(g_cfg_init, 1);
  EXPECT_EQ(g_cfg_activate, 1);
  EXPECT_EQ(g_apn_ok, 1);

  // Api id 8 is neither of the two messages Cfg names, so it should land in the default counter.
  ovx_api_msg_st msg = ovx_clib_make_api_msg(8, OVX_MODULE_DEFAULT_APP, OVX_MODULE_OVX, 0xFFFF, 0);
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  ASSERT_EQ(ovx_clib_encode_api_msg(&msg, wire, length, error), 1);
  // The structure just points at the bytes in `wire`, which must stay alive until SendMessage
  // returns.
  COPYDATASTRUCT cds{OVX_COPYDATA_FROM_APP, length, wire.data()};
  SendMessage(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  // The message may reach Cfg after SendMessage has returned, hence the second polling loop.
  for (int i = 0; i < 500 && g_cfg_api == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_cfg_api, 1);

  ovx_mrm_request_stop();
  // The limited wait comes before get(), which would block without a limit if the loop did not
  // stop.
  ASSERT_EQ(engine.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(engine.get(), OVX_ES_MAIN_STOPPED);
  EXPECT_EQ(FindWindow(OVX_IMS_WND_NAME, nullptr), nullptr);
  EXPECT_TRUE(std::filesystem::exists(device_.device().FileRoot() / "ovx_logs.txt"));
}

}  // namespace
