// An application configuring a line through the running engine: its API messages go to the
// engine's application-interface socket on loopback, the engine's main loop (on its own
// thread) routes them to the configuration module, and the answers come back the way the
// engine delivers to applications, as WM_COPYDATA to the client's window.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "ims/engine/es.h"
#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/modules.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

// The network manager is not part of this build: its data is one word, network state 0.
ovx_return_t nm_init(ovx_glb_pdb_st*, void** data, ovx_u16*) {
  // The word is static because only its address is handed over, so it has to outlive this call.
  static ovx_u32 state = 0;
  *data = &state;
  return OVX_SUCCESS;
}
void nm_deinit(ovx_glb_pdb_st*, void*) {}
// Accepts every message without writing anything back, so a request that carries an output record
// leaves that record as its sender prepared it.
ovx_return_t nm_entry(ovx_internal_msg_st*) { return OVX_SUCCESS; }

// The application's window: the decoded answers it received.
std::vector<ovx_api_msg_st> g_received;
// Runs on the test's own thread, because SetUp creates the window there and Ask dispatches its
// messages. That is why g_received needs no lock. A WM_COPYDATA with another dwData, or one that
// does not decode, is dropped without a trace, and Ask then sees it as a time-out.
LRESULT ClientProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    std::unique_ptr<ovx_api_msg_st> msg;
    uint16_t error = 0;
    if (cds->dwData == OVX_COPYDATA_TO_APP &&
        ovx_clib_decode_api_msg(msg, static_cast<const uint8_t*>(cds->lpData), cds->cbData, error) == 1) {
      g_received.push_back(*msg);
    }
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// SetUp brings up log, socket, window and engine in that order and starts the engine's loop last.
// Ask then exchanges one request and one answer at a time, and TearDown ends the loop before it
// releases what the loop uses.
class CfgEngineTest : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(ovx_port_log_open((device_.Folder() / "ims.log").c_str()), OVX_SUCCESS);
    app_fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0 so that bind picks a free one. getsockname then writes the chosen port back
    // into the same structure, from which it goes into the engine's parameters below.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(app_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(getsockname(app_fd_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    WNDCLASS wc{};
    wc.lpfnWndProc = ClientProc;
    wc.lpszClassName = OVX_VS_WND_NAME;
    RegisterClass(&wc);
    window_ = CreateWindow(OVX_VS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    // The vector is global and would otherwise carry answers over from an earlier test in the same
    // process.
    g_received.clear();
    // The module hooks have to be in place before ovx_init, which brings the modules up. The
    // double for the network manager goes in after the signalling modules.
    ovx_signalling_install_modules();
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_NM, {nm_init, nm_deinit, nm_entry});
    params_ = ovx_es_default_init_params(true);
    params_->resource_block.words[0] = 2;  // two lines
    // The socket structure holds the port in network byte order, while the parameters take it in
    // host order.
    params_->app_interface.address.port = ntohs(a.sin_port);
    ASSERT_EQ(ovx_init(&params_->params, &glb_), OVX_SUCCESS);
    ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb_);
    ASSERT_NE(cfg, nullptr);
    ASSERT_EQ(cfg->config_data_init_complete, 1);
    ASSERT_EQ(cfg->ims_mode, 1);
    // Application 1, reached over the application-interface socket.
    ASSERT_FALSE(cfg->apps.empty());
    // The slot is filled by hand instead of through an add request. This happens before the engine
    // thread exists, so nothing else touches the configuration data at the same time.
    cfg->apps[0].in_use = 1;
    cfg->apps[0].app_id = 1;
    cfg->apps[0].module_id = OVX_MODULE_PA;
    engine_port_ = ovx_es_app_socket_port(glb_->glb_data->port_ctx);
    ASSERT_NE(engine_port_, 0);
    // Started last: from here on the engine's data belongs to this thread, and the test reaches it
    // through messages only, until TearDown has joined the thread.
    engine_ = std::thread([this] { ovx_mrm_process_msg(glb_); });
  }
  void TearDown() override {
    // The loop has to be asked to stop before the join, which would otherwise wait for ever.
    // ovx_deinit may only follow the join, since the loop works on glb_ until it returns.
    ovx_mrm_request_stop();
    if (engine_.joinable()) engine_.join();
    ovx_deinit(glb_);
    ovx_mrm_clear_module_hooks();
    ovx_port_log_close();
    close(app_fd_);
    DestroyWindow(window_);
    UnregisterClass(OVX_VS_WND_NAME, nullptr);
    // Read after ovx_port_log_close, so the file is complete. At most the first 6000 characters go
    // into the failure message.
    if (HasFailure()) {
      std::ifstream in(device_.Folder() / "ims.log");
      std::stringstream log;
      log << in.rdbuf();
      ADD_FAILURE() << "client log:\n" << log.str().substr(0, 6000);
    }
  }

  // Sends the request as application 1 and returns the first answer.
  std::unique_ptr<ovx_api_msg_st> Ask(ovx_api_msg_st msg) {
    // The length in the header comes from the api id, so a test fills in just the payload and need
    // not keep the two in step.
    msg.header.api_length = static_cast<uint16_t>(ovx_clib_get_api_payload_size(msg.header.api_id));
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t code = 0;
    EXPECT_EQ(ovx_clib_encode_api_msg(&msg, wire, length, code), 1);
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_port = htons(engine_port_);
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(sendto(app_fd_, wire.data(), length, 0, reinterpret_cast<sockaddr*>(&engine), sizeof engine),
              static_cast<ssize_t>(length));
    // The engine's send to the window is served while this thread looks at its queue.
    const std::size_t before = g_received.size();
    // Taking the count after the sendto loses no answer: g_received grows only when this thread
    // dispatches messages, which first happens in the loop below. The ten seconds are an upper
    // limit, and the loop ends as soon as one answer is in.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (g_received.size() == before && std::chrono::steady_clock::now() < end) {
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A null result means that no decodable answer came in time. Callers have to check for it, as
    // Cfm does.
    if (g_received.size() == before) return nullptr;
    // Index `before` is the first answer after the request. Any further ones stay in the vector
    // and are counted into `before` by the next Ask.
    return std::make_unique<ovx_api_msg_st>(g_received[before]);
  }
  // Call id 0x77 is the value that Cfm looks for in the answer, and application 1 is the slot that
  // SetUp filled.
  static ovx_api_msg_st Make(ovx_u16 api) { return ovx_clib_make_api_msg(api, OVX_MODULE_PA, OVX_MODULE_OVX, 0x77, 1); }

  platform::testing::TestDevice device_;
  std::unique_ptr<ovx_es_init_params> params_;
  ovx_glb_pdb_st* glb_ = nullptr;
  int app_fd_ = -1;
  HWND window_ = nullptr;
  ovx_u16 engine_port_ = 0;
  std::thread engine_;
};

// Checks the envelope of a confirmation and returns its payload. A missing answer or another
// payload type gives an empty record, so the caller's own expectations fail without a null pointer
// being followed.
ovx_configure_cfm_st Cfm(const std::unique_ptr<ovx_api_msg_st>& m) {
  EXPECT_NE(m, nullptr);
  if (m == nullptr) return {};
  EXPECT_EQ(m->header.api_id, OVX_CONFIGURE_CFM);
  EXPECT_EQ(m->header.call_id, 0x77);
  const auto* p = std::get_if<ovx_configure_cfm_st>(&m->payload);
  return p != nullptr ? *p : ovx_configure_cfm_st{};
}

TEST_F(CfgEngineTest, AnApplicationConfiguresALineAndReadsItBack) {
  ovx_api_msg_st id = Make(OVX_SET_SELF_ID_REQ);
  auto& s = std::get<ovx_set_self_id_req_st>(id.payload);
  s.line_id = 0;
  // Each bit announces a field filled in below: 0x02 the public address, 0x08 the display name,
  // 0x20 text_20 and 0x40 text_40. A field whose bit is absent is not taken from the request.
  s.bit_mask = 0x01 | 0x02 | 0x08 | 0x20 | 0x40;
  s.public_address.address.text = "sip:alice@ims.example";
  s.display_name.text = "Alice";
  s.text_20.text = "alice@ims.example";
  s.text_40.text = "secret";
  ovx_configure_cfm_st c = Cfm(Ask(id));
  EXPECT_EQ(c.api_id, OVX_SET_SELF_ID_REQ);
  EXPECT_EQ(c.result, 1);

  ovx_api_msg_st reg = Make(OVX_SET_REGISTRATION_REQ);
  auto& r = std::get<ovx_set_registration_req_st>(reg.payload);
  r.line_id = 0;
  r.registrar.type = OVX_TRANSPORT_ADDR_IPV4;
  r.registrar.ipv4 = {10, 0, 0, 1};
  r.registrar.port = 5070;
  r.bit_mask = 0x02;
  // In milliseconds, so this is one hour. The query further down reads the same number back.
  r.registration_duration = 3600000;
  c = Cfm(Ask(reg));
  EXPECT_EQ(c.api_id, OVX_SET_REGISTRATION_REQ);
  EXPECT_EQ(c.result, 1);

  // A line beyond the two configured ones.
  r.line_id = 2;
  // r still refers to the payload inside reg, and Ask took a copy, so this request differs from
  // the accepted one in its line id alone. With two lines the valid ids are 0 and 1.
  c = Cfm(Ask(reg));
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.error_cause, 107);

  ovx_api_msg_st q = Make(OVX_GET_LINE_SETTINGS_REQ);
  auto& lq = std::get<ovx_get_line_settings_req_st>(q.payload);
  lq.value1 = 0x2DA;  // registrar, identity, name, key, password, duration
  lq.value2 = 0;
  const auto answer = Ask(q);
  ASSERT_NE(answer, nullptr);
  ASSERT_EQ(answer->header.api_id, OVX_GET_LINE_SETTINGS_RESP);
  const auto& ls = std::get<ovx_get_line_settings_resp_st>(answer->payload);
  // The answer repeats the requested bits and adds 0x10000000, which makes 0x100002DA. All six
  // requested fields were therefore delivered, the password included.
  EXPECT_EQ(ls.value1, 0x10000000u | 0x2DA);
  EXPECT_EQ(ls.address2.ipv4, (std::array<uint8_t, 4>{10, 0, 0, 1}));
  EXPECT_EQ(ls.address2.port, 5070);
  EXPECT_EQ(ls.public_address.address.text, "sip:alice@ims.example");
  EXPECT_EQ(ls.text1.text, "Alice");
  EXPECT_EQ(ls.text2.text, "alice@ims.example");
  EXPECT_EQ(ls.text3.text, "secret");  // to a configured application
  EXPECT_EQ(ls.value5, 3600000u);

  ovx_api_msg_st ss = Make(OVX_GET_SYSTEM_SETTINGS_REQ);
  std::get<ovx_get_system_settings_req_st>(ss.payload).value = 0x8 | 0x10;
  const auto settings = Ask(ss);
  ASSERT_NE(settings, nullptr);
  ASSERT_EQ(settings->header.api_id, OVX_GET_SYSTEM_SETTINGS_RESP);
  const auto& sr = std::get<ovx_get_system_settings_resp_st>(settings->payload);
  // The requested bits 0x8 and 0x10 make 0x18, and the answer adds 0x8000000. This marker differs
  // from the 0x10000000 of the line-settings answer.
  EXPECT_EQ(sr.value1, 0x8000018u);
  EXPECT_EQ(sr.value5, 2);
  EXPECT_EQ(sr.values[0], 180000u);
}

}  // namespace
