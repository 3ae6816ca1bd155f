// The running engine with the network manager's double: the engine's own network activation at
// start-up opens the SIP server, and an application (API messages over the application-interface
// socket, answers through the application window) adds itself, activates the network and asks
// for a registration, whose REGISTER goes to kamailio on 127.0.0.1 and comes back challenged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "ims/engine/es.h"
#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/cfg_network.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/tests/engine_runner.h"
#include "ims/signalling/tests/kamailio_registrar.h"
#include "platform/testing/testing.h"
#include "platform/kernel/kernel.h"
#include "platform/window/window.h"

namespace {

// The application's window on a thread of its own: the decoded messages it received.
std::mutex g_mutex;
std::condition_variable g_arrived;
std::vector<ovx_api_msg_st> g_received;
LRESULT ClientProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    std::unique_ptr<ovx_api_msg_st> msg;
    uint16_t error = 0;
    if (cds->dwData == OVX_COPYDATA_TO_APP &&
        ovx_clib_decode_api_msg(msg, static_cast<const uint8_t*>(cds->lpData), cds->cbData, error) == 1) {
      std::lock_guard lock(g_mutex);
      g_received.push_back(*msg);
      g_arrived.notify_all();
    }
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// The network manager's double: one packet-data context on 127.0.0.1, the registrar's host as
// home domain, one public identity.
ovx_u32 g_nm_state = 0;
ovx_return_t nm_init(ovx_glb_pdb_st*, void** data, ovx_u16*) {
  *data = &g_nm_state;
  return OVX_SUCCESS;
}
void nm_deinit(ovx_glb_pdb_st*, void*) {}
ovx_return_t nm_entry(ovx_internal_msg_st* msg) {
  if (msg->msg_id == OVX_MSG_NM_PDP_INFO) {
    ovx_nm_pdp_info_st& out = *static_cast<ovx_nm_pdp_info_req_st*>(msg->payload)->out;
    out.context_id = 5;
    out.address.type = OVX_TRANSPORT_ADDR_IPV4;
    out.address.ipv4 = {127, 0, 0, 1};
    out.proxy_count = 1;
    out.proxy = out.address;
  } else if (msg->msg_id == OVX_MSG_NM_DEVICE_PARAMS) {
    ovx_nm_device_params_st& out = *static_cast<ovx_nm_device_params_req_st*>(msg->payload)->out;
    out.home_domain = "127.0.0.1";
    out.public_ids = {"sip:alice@127.0.0.1"};
    out.has_private_id = 1;
    out.private_id = "alice";
  }
  return OVX_SUCCESS;
}

class EngineRegistrationTest : public ::testing::Test {
 public:
  void SetUp() override {
    {
      std::lock_guard lock(g_mutex);
      g_received.clear();
    }
    if (own_window_) OpenClientWindow();
    const std::string error = kamailio_.Start(KAMAILIO_DIR, device_.Folder(), 60);
    ASSERT_TRUE(error.empty()) << error;
    ovx_signalling_install_modules();
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_NM, {nm_init, nm_deinit, nm_entry});
    const std::string started = engine_.Start(
        device_.Folder(), [this](ovx_es_init_params& p) { p.params.def_sip_proxy_port = kamailio_.port(); });
    ASSERT_TRUE(started.empty()) << started;
    engine_port_ = engine_.app_port();
    ASSERT_NE(engine_port_, 0);
  }

  // The application's window, served on a thread of its own.
  void OpenClientWindow() {
    std::promise<HWND> created;
    auto ready = created.get_future();
    client_ = std::thread([&created, this] {
      WNDCLASS wc{};
      wc.lpfnWndProc = ClientProc;
      wc.lpszClassName = OVX_VS_WND_NAME;
      RegisterClass(&wc);
      HWND hwnd = CreateWindow(OVX_VS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      client_thread_ = GetCurrentThreadId();
      created.set_value(hwnd);
      MSG m;
      while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
      DestroyWindow(hwnd);
      UnregisterClass(OVX_VS_WND_NAME, nullptr);
    });
    ASSERT_NE(ready.get(), nullptr);
  }
  void TearDown() override {
    engine_.Stop();
    if (client_.joinable()) {
      PostThreadMessage(client_thread_, WM_QUIT, 0, 0);
      client_.join();
    }
    if (HasFailure()) std::cerr << kamailio_.Log() << Log().substr(Log().size() > 30000 ? Log().size() - 30000 : 0);
    kamailio_.Stop();
    if (app_fd_ >= 0) close(app_fd_);
  }

  std::string Log() const { return engine_.Log(); }

  // An application's request to the engine's application-interface socket.
  void Send(ovx_api_msg_st msg) {
    msg.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(msg.header.api_id));
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    ASSERT_EQ(ovx_clib_encode_api_msg(&msg, wire, length, error), 1) << error;
    // The socket stays open: the engine takes a message only from a socket of its own user that
    // still exists when it reads the message.
    if (app_fd_ < 0) app_fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_port = htons(engine_port_);
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(app_fd_, wire.data(), length, 0, reinterpret_cast<sockaddr*>(&engine), sizeof engine),
              static_cast<ssize_t>(length));
  }
  int app_fd_ = -1;  // the application's sending socket, open until TearDown

  // The next answer of the api id that reaches the application's window.
  std::optional<ovx_api_msg_st> Answer(ovx_u16 api_id) {
    std::unique_lock lock(g_mutex);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (auto it = g_received.begin(); it != g_received.end(); ++it) {
        if (it->header.api_id != api_id) continue;
        ovx_api_msg_st m = *it;
        g_received.erase(it);
        return m;
      }
      if (g_arrived.wait_until(lock, end) == std::cv_status::timeout) return std::nullopt;
    }
  }

  // Waits for a peer's traffic to reach the engine's log.
  bool LogShows(const std::string& text, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (Log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  platform::testing::TestDevice device_;
  KamailioRegistrar kamailio_;
  EngineRunner engine_;
  ovx_u16 engine_port_ = 0;
  std::thread client_;
  DWORD client_thread_ = 0;
  bool own_window_ = true;  // false: imsctl's window takes the engine's answers
};

TEST_F(EngineRegistrationTest, ServerOpenAtStartUpAndAnApplicationsRegisterReachesKamailio) {
  // The engine's own activation opened the SIP server: an OPTIONS for no application is
  // refused with 503 by the running engine.
  const std::string answer = OptionsAnswer(engine_.sip_port(), 10000);
  ASSERT_FALSE(answer.empty()) << "no SIP server at start-up";
  EXPECT_EQ(answer.rfind("SIP/2.0 503", 0), 0u) << answer;

  ovx_api_msg_st add = ovx_clib_make_api_msg(OVX_APP_ADD_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, 0);
  auto& a = std::get<ovx_app_add_req_st>(add.payload);
  a.app_name.text = "video-share";
  ovx_routing_info_st routing;
  routing.kind = 1;
  routing.address.type = OVX_TRANSPORT_ADDR_IPV4;
  routing.address.ipv4 = {127, 0, 0, 1};
  routing.address.port = 40000;
  a.routing = routing;
  a.routing_info_size = 140;
  a.lists[0].strings = {{"INVITE"}, {"MESSAGE"}, {"OPTIONS"}};
  Send(add);
  const auto added = Answer(OVX_APP_ADD_CFM);
  ASSERT_TRUE(added.has_value());
  EXPECT_EQ(added->header.app_id, 1u);
  EXPECT_EQ(std::get<ovx_network_cfm_st>(added->payload).result, 1);

  ovx_api_msg_st activate = ovx_clib_make_api_msg(OVX_NETWORK_ACTIVATE_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, 1);
  auto& act = std::get<ovx_network_activate_req_st>(activate.payload);
  act.value = 1;
  act.name.text = "internet";
  Send(activate);
  const auto activated = Answer(OVX_NETWORK_ACTIVATE_CFM);
  ASSERT_TRUE(activated.has_value());
  const auto& cfm = std::get<ovx_network_cfm_st>(activated->payload);
  EXPECT_EQ(cfm.result, 1);
  ASSERT_FALSE(cfm.records.empty());
  EXPECT_EQ(cfm.records[0].context_id, 5u);
  EXPECT_EQ(cfm.records[0].text.text, "internet");

  ovx_api_msg_st reg = ovx_clib_make_api_msg(OVX_REGISTER_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, 0xFFFF, 1);
  auto& r = std::get<ovx_register_req_st>(reg.payload);
  r.bit_mask = 0x04;
  r.expiry = 600;
  Send(reg);
  // The REGISTER left the SIP server for kamailio, which challenged it.
  EXPECT_TRUE(LogShows("REGISTER sip:127.0.0.1:" + std::to_string(kamailio_.port()), 10));
  EXPECT_TRUE(LogShows("SIP/2.0 401 Unauthorized", 10)) << Log().substr(0, 20000);
}

// imsctl as the application in a process of its own on the same device: its window gets the
// engine's answers.
class ImsctlRegistrationTest : public EngineRegistrationTest {
 public:
  ImsctlRegistrationTest() { own_window_ = false; }

  std::string Imsctl(const std::string& args, int wait_ms, int* status) {
    return platform::testing::RunCommand("PHONE_DEVICE=" + device_.Folder().string() + " " + IMSCTL + " " + args +
                                             " --engine-port " + std::to_string(engine_port_) + " --wait " +
                                             std::to_string(wait_ms) + " 2>&1",
                                         status);
  }
};

TEST_F(ImsctlRegistrationTest, AddActivateAndRegister) {
  int status = -1;
  std::string out = Imsctl("add --name video-share --allow INVITE,MESSAGE,OPTIONS", 3000, &status);
  EXPECT_EQ(status, 0) << out;
  ASSERT_NE(out.find("OVX_APP_ADD_CFM api 2 app 1 call 0xffff result 1"), std::string::npos) << out;
  out = Imsctl("activate --app 1 --apn internet", 3000, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("OVX_NETWORK_ACTIVATE_CFM api 7 app 1 call 0xffff result 1 context 5 apn internet address "
                     "127.0.0.1 user alice@127.0.0.1"),
            std::string::npos)
      << out;
  (void)Imsctl("register --app 1 --expiry 600", 200, &status);
  EXPECT_TRUE(LogShows("REGISTER sip:127.0.0.1:" + std::to_string(kamailio_.port()), 10));
  EXPECT_TRUE(LogShows("SIP/2.0 401 Unauthorized", 10));
}

}  // namespace
