// An outgoing share through the whole engine: the application's requests arrive as the video-share
// client sends them (copy-data id 2 to the engine window), the routing manager runs CM, CC and the
// MMI on the engine thread, the scripted media manager (MediaflowScript.dll) answers through the
// engine window, and what CC tells the application is read back by a client window (copy-data
// id 3) and decoded. The SIP side is a recording adapter: the test queues the peer's responses
// and wakes the adapter with a message for it (id 114) through the engine's queue, so that the
// adapter reports them on the engine thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ims/call/call.h"
#include "ims/engine/es.h"
#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/pool.h"
#include "ims/runtime/timer.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

using namespace std::chrono_literals;
constexpr ovx_u16 kCallId = 5;
constexpr ovx_u32 kAppId = 7;

// State shared between the test thread, the engine thread and the client window's thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<ovx_u16> ssa;                 // requests the adapter received
  std::deque<std::pair<ovx_u16, ovx_ssa_cc_event_st>> peer;  // the peer's next responses
  std::vector<ovx_api_msg_st> client;       // what the application received
  std::function<void(ovx_glb_pdb_st*)> on_engine;  // run once on the engine thread at the next wake

  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, pred);
  }
  void Notify() { changed.notify_all(); }
};
Shared* g_shared = nullptr;

ovx_return_t Ssa(ovx_internal_msg_st* msg) {
  const ovx_api_header_st* api = msg->glb_pdb->current_api_msg;
  if (msg->msg_id == OVX_INT_MSG_API && api != nullptr && api->api_id == OVX_NW_API_MSG_FROM_PEER) {
    // The peer's next response, on the engine thread as the real adapter reports it.
    std::pair<ovx_u16, ovx_ssa_cc_event_st> next;
    {
      std::lock_guard<std::mutex> lock(g_shared->mutex);
      if (g_shared->on_engine) {
        g_shared->on_engine(msg->glb_pdb);
        g_shared->on_engine = nullptr;
      }
      if (g_shared->peer.empty()) return OVX_SUCCESS;
      next = std::move(g_shared->peer.front());
      g_shared->peer.pop_front();
    }
    ovx_glb_pdb_st* glb = msg->glb_pdb;
    ovx_call_ctx_st* ctx = nullptr;
    ovx_u16 ecode = 0;
    if (next.first == OVX_SSA_EV_INCOMING_INVITE) {
      // A new INVITE: the adapter makes its call context first.
      ovx_u16 id = kCallId;
      if (ovx_dbm_alloc_call_ctx(glb, &id, &ctx, &ecode) != OVX_SUCCESS) return OVX_SUCCESS;
      ctx->app_id = kAppId;
    } else if (ovx_dbm_fetch_call_ctx(glb, kCallId, &ctx, &ecode) != OVX_SUCCESS) {
      return OVX_SUCCESS;
    }
    ovx_api_header_st* saved = glb->current_api_msg;
    glb->current_api_msg = nullptr;
    glb->current_call_ctx = ctx;
    ovx_internal_msg_st ev;
    ev.msg_id = next.first;
    ev.glb_pdb = glb;
    ev.payload = &next.second;
    (void)ovx_cm_process_mesg(&ev);
    glb->current_api_msg = saved;
    return OVX_SUCCESS;
  }
  {
    std::lock_guard<std::mutex> lock(g_shared->mutex);
    g_shared->ssa.push_back(msg->msg_id);
  }
  g_shared->Notify();
  return OVX_SUCCESS;
}

// Set before the engine starts: line 0 offers TCP only.
std::atomic<bool> g_tcp_only{false};

// The configuration module's part: it sizes the database manager's pools, configures line 0
// (its line data) and its initialisation completes at once.
ovx_return_t Cfg(ovx_internal_msg_st* msg) {
  void* data = nullptr;
  ovx_u16 ecode = 0;
  if (msg->msg_id == OVX_INT_MSG_CFG_INIT) {
    ovx_dbm_sizing_st sizing;
    sizing.num_lines = 1;
    sizing.max_calls = 2;
    sizing.max_registrations = 1;
    sizing.service_count = 1;
    sizing.max_apps = 1;
    if (ovx_dbm_init(msg->glb_pdb, &sizing, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
    ovx_line_data_st* line = nullptr;
    ovx_u8 created = 0;
    if (ovx_dbm_alloc_line_data(msg->glb_pdb, 0, &line, &created, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
  }
  if (ovx_dbm_get_module_glb_data(msg->glb_pdb, OVX_INT_MODULE_CFG, &data, &ecode) == OVX_SUCCESS && data != nullptr) {
    auto* cfg = static_cast<ovx_cfg_data_st*>(data);
    cfg->init_complete_pending = 0;
    // The adapter's servers are open (UDP slot 0, TCP slot 1) in the engine's transport mode.
    cfg->self_transport_mode = g_tcp_only ? 1 : 0;
    cfg->per_mode_transport[0] = 0;
    cfg->per_mode_transport[1] = 1;
  }
  return OVX_SUCCESS;
}

const ovx_routing_info_st kAppRouting{1, 0, {}, 0, 0};
bool LookupApp(ovx_glb_pdb_st*, ovx_u32 app_id, ovx_app_conf_view_st* conf) {
  if (app_id != kAppId) return false;
  conf->module_id = OVX_MODULE_PA;
  conf->routing = &kAppRouting;
  return true;
}

LRESULT ClientProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != WM_COPYDATA) return DefWindowProc(hwnd, message, wparam, lparam);
  const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
  std::unique_ptr<ovx_api_msg_st> msg;
  uint16_t error = 0;
  if (cds->dwData == OVX_COPYDATA_TO_APP &&
      ovx_clib_decode_api_msg(msg, static_cast<const uint8_t*>(cds->lpData), cds->cbData, error) == 1) {
    {
      std::lock_guard<std::mutex> lock(g_shared->mutex);
      g_shared->client.push_back(*msg);
    }
    g_shared->Notify();
  }
  return 0;
}

ovx_ssa_sdp_node_st VideoAnswer() {
  ovx_ssa_sdp_node_st n;
  n.stream_id = 1;
  n.stream_type = OVX_STREAM_TYPE_VIDEO;
  n.sdp.bit_mask = 0x01;
  n.sdp.media_mode = 4;
  ovx_codec_attrib_st c;
  c.bit_mask = 0x01;
  c.codec_number = 96;
  c.name.text = "H263-2000";
  n.sdp.sdp.codecs.codecs.push_back(c);
  n.sdp.sdp.rtp.type = 2;
  n.sdp.sdp.rtp.ipv4 = {192, 0, 2, 9};
  n.sdp.sdp.rtp.port = 50000;
  n.sdp.sdp.stream_value = OVX_TRANSPORT_RTP_AVP;
  return n;
}

class EngineShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_shared = &shared_;
    ovx_port_init_pool_tables();
    ovx_port_init_timer_tables();
    ovx_mrm_clear_module_hooks();
    ovx_call_install_modules();
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_SSA, {nullptr, nullptr, Ssa});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CFG, {nullptr, nullptr, Cfg});
    ovx_mrm_set_cfg_hooks({LookupApp, nullptr});
    client_thread_ = std::thread([this] { ClientLoop(); });
    ASSERT_TRUE(shared_.WaitFor([this] { return client_ != nullptr; }));
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                             nullptr), 0);
    const DWORD on = 1;
    ASSERT_EQ(RegSetValueEx(key, u"Enable_Log", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&on), sizeof(on)), 0);
    RegCloseKey(key);
    ovx_es_set_media_manager_dll(u"\\Windows\\MediaflowScript.dll");
    engine_ = std::async(std::launch::async, [] { return ovx_es_main(); });
    for (int i = 0; i < 3000 && engine_window_ == nullptr; ++i) {
      engine_window_ = FindWindow(OVX_IMS_WND_NAME, nullptr);
      if (engine_window_ == nullptr) std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(engine_window_, nullptr);
  }
  void TearDown() override {
    ovx_mrm_request_stop();
    if (engine_.valid()) {
      EXPECT_EQ(engine_.wait_for(30s), std::future_status::ready);
      EXPECT_EQ(engine_.get(), OVX_ES_MAIN_STOPPED);
    }
    if (client_ != nullptr) PostMessage(client_, WM_CLOSE, 0, 0);
    if (client_thread_.joinable()) client_thread_.join();
    UnregisterClass(OVX_VS_WND_NAME, nullptr);
    ovx_mrm_set_cfg_hooks({});
    ovx_mrm_clear_module_hooks();
    ovx_es_set_media_manager_dll(OVX_MEDIA_MANAGER_DLL);
    ovx_port_init_timer_tables();
    ovx_port_init_pool_tables();
    g_shared = nullptr;
  }

  void ClientLoop() {
    WNDCLASS wc{};
    wc.lpfnWndProc = ClientProc;
    wc.lpszClassName = OVX_VS_WND_NAME;
    RegisterClass(&wc);
    HWND w = CreateWindow(OVX_VS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      client_ = w;
    }
    shared_.Notify();
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) {
      if (m.message == WM_CLOSE) {
        DestroyWindow(w);
        break;
      }
      DispatchMessage(&m);
    }
  }

  // The application's request as the video-share client sends it.
  void SendFromApp(const ovx_api_msg_st& msg) {
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    ASSERT_EQ(ovx_clib_encode_api_msg(&msg, wire, length, error), 1);
    COPYDATASTRUCT cds{OVX_COPYDATA_FROM_APP, length, wire.data()};
    SendMessage(engine_window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  }
  void PeerSends(ovx_u16 id, ovx_ssa_cc_event_st ev = {}) {
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      shared_.peer.emplace_back(id, std::move(ev));
    }
    // Queued as the platform wrapper queues its events; the routing manager hands ids 114 to
    // 118 to the adapter.
    ovx_api_header_st wake;
    wake.api_id = OVX_NW_API_MSG_FROM_PEER;
    wake.api_length = sizeof(wake);
    ASSERT_EQ(ovx_es_post_platform_msg(&wake), OVX_SUCCESS);
  }
  bool WaitSsa(std::size_t count) {
    return shared_.WaitFor([&] { return shared_.ssa.size() >= count; });
  }
  bool WaitClient(ovx_u16 api_id) {
    return shared_.WaitFor([&] {
      for (const ovx_api_msg_st& m : shared_.client) {
        if (m.header.api_id == api_id) return true;
      }
      return false;
    });
  }
  // The media manager records on its own thread: the first `count` requests once they came.
  std::vector<ovx_u16> WaitMm(std::size_t count) {
    std::vector<ovx_u16> ids = MmRequests();
    for (int i = 0; i < 6000 && ids.size() < count; ++i) {
      std::this_thread::sleep_for(5ms);
      ids = MmRequests();
    }
    return ids;
  }
  std::vector<ovx_u16> MmRequests() {
    HMODULE mm = LoadLibraryW(u"\\Windows\\MediaflowScript.dll");
    auto fn = reinterpret_cast<int (*)(std::uint16_t*, int)>(GetProcAddressW(mm, u"mediaflow_script_requests"));
    std::vector<ovx_u16> ids(64);
    const int n = fn != nullptr ? fn(ids.data(), 64) : 0;
    ids.resize(static_cast<std::size_t>(std::min(n, 64)));
    return ids;
  }
  // The API ids the application received; a terminate indication also names its cause.
  std::vector<ovx_u16> ClientIds() {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    std::vector<ovx_u16> ids;
    for (const ovx_api_msg_st& m : shared_.client) {
      ids.push_back(m.header.api_id);
      if (const auto* t = std::get_if<ovx_terminate_call_ind_st>(&m.payload)) ids.push_back(t->reason);
    }
    return ids;
  }
  std::vector<ovx_u16> SsaIds() {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    return shared_.ssa;
  }

  // The application's create-call request for a video share to bob.
  static ovx_api_msg_st Create() {
    ovx_api_msg_st create = ovx_clib_make_api_msg(OVX_CREATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId);
    auto& req = std::get<ovx_create_call_req_st>(create.payload);
    req.called_party.address.text = "sip:bob@example.org";
    req.called_party.address_type = 3;
    req.bit_mask |= 0x40;
    ovx_stream_capab_st video;
    video.bit_mask = 0x01;
    video.stream_id = 1;
    video.stream_type = OVX_STREAM_TYPE_VIDEO;
    video.codecs.codecs.push_back(VideoAnswer().sdp.sdp.codecs.codecs[0]);
    req.streams.streams.push_back(video);
    return create;
  }

  platform::testing::TestDevice device_;
  Shared shared_;
 public:
  std::filesystem::path LogPath() { return device_.device().FileRoot() / "ovx_logs.txt"; }
 protected:
  std::thread client_thread_;
  HWND client_ = nullptr;
  HWND engine_window_ = nullptr;
  std::future<int> engine_;
};

TEST_F(EngineShareTest, OutgoingShareWithAnAuthenticationRetryUpToConnectedAndTerminated) {
  const ovx_api_msg_st create = Create();
  SendFromApp(create);

  // Codec list, open channel and create session go to the media manager before the INVITE.
  ASSERT_TRUE(WaitSsa(1)) << "media manager saw " << ::testing::PrintToString(MmRequests()) << ", the client "
                          << ::testing::PrintToString(ClientIds());
  EXPECT_EQ(SsaIds(), std::vector<ovx_u16>{OVX_SSA_SEND_INVITE});
  EXPECT_EQ(MmRequests(), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ,
                                                OVX_CREATE_MEDIA_SESSION_REQ}));

  // A 401 the adapter answered: the INVITE goes once more.
  ovx_ssa_cc_event_st challenge;
  challenge.cause = 41;
  challenge.auth_answered = 1;
  PeerSends(OVX_SSA_EV_FAILURE, challenge);
  ASSERT_TRUE(WaitSsa(3));
  EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_REJECT_ACK, OVX_SSA_SEND_INVITE}));

  PeerSends(OVX_SSA_EV_ALERT);
  ASSERT_TRUE(WaitClient(OVX_REMOTE_USER_ALERTED_IND));
  ovx_ssa_cc_event_st ok;
  ok.flags = OVX_SSA_EV_SDP;
  ok.sdp.push_back(VideoAnswer());
  PeerSends(OVX_SSA_EV_INVITE_OK, ok);
  ASSERT_TRUE(WaitClient(OVX_CONNECT_IND));
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_ACK);
  EXPECT_EQ(WaitMm(5), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ,
                                                OVX_CREATE_MEDIA_SESSION_REQ, OVX_CODEC_COMMIT_REQ,
                                                OVX_MODIFY_MEDIA_SESSION_REQ}));
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const auto& ind = std::get<ovx_connect_ind_st>(shared_.client.back().payload);
    ASSERT_EQ(ind.streams.streams.size(), 1u);
    EXPECT_EQ(ind.streams.streams[0].stream_type, OVX_STREAM_TYPE_VIDEO);
    EXPECT_EQ(shared_.client.back().header.call_id, kCallId);
  }

  // The application ends the share: BYE and delete session; the delete's answer brings the
  // terminate response, the answer to the BYE the final clear.
  SendFromApp(ovx_clib_make_api_msg(OVX_TERMINATE_CALL_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId));
  ASSERT_TRUE(WaitClient(OVX_REMOTE_USER_TERMINATE_CALL_RESP));
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE);
  // The delete, then the release of the reserved codecs.
  EXPECT_EQ(WaitMm(7), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ,
                                             OVX_CREATE_MEDIA_SESSION_REQ, OVX_CODEC_COMMIT_REQ,
                                             OVX_MODIFY_MEDIA_SESSION_REQ, OVX_DELETE_MEDIA_SESSION_REQ,
                                             OVX_REL_RES_REQ}));
  PeerSends(OVX_SSA_EV_BYE_ANSWER);
  // The call id is free again: a new share with it is taken up (no cause-48 refusal).
  const std::size_t sent = SsaIds().size();
  SendFromApp(create);
  ASSERT_TRUE(WaitSsa(sent + 1));
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_INVITE);
  EXPECT_EQ(ClientIds(), (std::vector<ovx_u16>{OVX_REMOTE_USER_ALERTED_IND, OVX_CONNECT_IND,
                                               OVX_REMOTE_USER_TERMINATE_CALL_RESP}));
}

TEST_F(EngineShareTest, RedirectionAfterEarlyMediaStartsOverWithANewSession) {
  SendFromApp(Create());
  ASSERT_TRUE(WaitSsa(1));
  ovx_ssa_cc_event_st early;
  early.flags = OVX_SSA_EV_SDP;
  early.sdp.push_back(VideoAnswer());
  PeerSends(OVX_SSA_EV_PROVISIONAL_SDP, early);
  ASSERT_TRUE(WaitClient(OVX_MEDIA_CONNECTED_IND));
  ovx_ssa_cc_event_st moved;
  moved.diversion_usable = 1;
  moved.called_party.address.text = "carol@example.org";
  moved.called_party.address_type = 3;
  PeerSends(OVX_SSA_EV_REDIRECT, moved);
  // The old session goes, a new one is made, and the INVITE goes to the new target.
  ASSERT_TRUE(WaitSsa(3));
  EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_INVITE, OVX_SSA_SEND_REDIRECT_ACK, OVX_SSA_SEND_INVITE}));
  const std::vector<ovx_u16> mm = WaitMm(10);
  const std::vector<ovx_u16> expected = {OVX_GET_CODEC_LIST_REQ, OVX_OPEN_CHANNEL_REQ, OVX_CREATE_MEDIA_SESSION_REQ,
                                         OVX_CODEC_COMMIT_REQ, OVX_MODIFY_MEDIA_SESSION_REQ,
                                         OVX_DELETE_MEDIA_SESSION_REQ, OVX_REL_RES_REQ, OVX_GET_CODEC_LIST_REQ,
                                         OVX_OPEN_CHANNEL_REQ, OVX_CREATE_MEDIA_SESSION_REQ};
  EXPECT_EQ(mm, expected);
  EXPECT_EQ(ClientIds(), std::vector<ovx_u16>{OVX_MEDIA_CONNECTED_IND});
}

// The application record and the line the incoming share needs.
bool IncomingApp(ovx_glb_pdb_st*, ovx_u32 app_id, ovx_cc_app_conf_st*) { return app_id == kAppId; }

TEST_F(EngineShareTest, IncomingShareAlertedAnsweredAndReleasedByThePeer) {
  {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    shared_.on_engine = [](ovx_glb_pdb_st* glb) {
      ovx_cc_set_app_conf_source(glb, IncomingApp);
      ovx_line_data_st* line = nullptr;
      ovx_u8 created = 0;
      ovx_u16 ecode = 0;
      ovx_address_st self;
      self.address.text = "sip:alice@example.org";
      self.address_type = 3;
      (void)ovx_dbm_alloc_line_data(glb, 0, &line, &created, &ecode);
      (void)ovx_dbm_add_user_to_line(glb, 0, &self, &ecode);
    };
  }
  ovx_ssa_cc_event_st invite;
  invite.flags = OVX_SSA_EV_SDP;
  invite.sdp.push_back(VideoAnswer());
  invite.called_party.address.text = "sip:alice@example.org";
  invite.called_party.address_type = 3;
  invite.calling_party.address.text = "sip:bob@example.org";
  invite.calling_party.address_type = 3;
  PeerSends(OVX_SSA_EV_INCOMING_INVITE, invite);
  ASSERT_TRUE(WaitClient(OVX_INCOMING_CALL_IND)) << ::testing::PrintToString(SsaIds());
  EXPECT_EQ(WaitMm(4), (std::vector<ovx_u16>{OVX_GET_CODEC_LIST_REQ, OVX_CODEC_COMMIT_REQ, OVX_OPEN_CHANNEL_REQ,
                                             OVX_CREATE_MEDIA_SESSION_REQ}));
  SendFromApp(ovx_clib_make_api_msg(OVX_LOCAL_USER_ALERTED_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId));
  ASSERT_TRUE(WaitSsa(2));
  EXPECT_EQ(SsaIds(), (std::vector<ovx_u16>{OVX_SSA_SEND_TRYING, OVX_SSA_SEND_RINGING}));
  SendFromApp(ovx_clib_make_api_msg(OVX_CONNECT_REQ, OVX_MODULE_PA, OVX_MODULE_OVX, kCallId, kAppId));
  ASSERT_TRUE(WaitSsa(3));
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_INVITE_OK);
  PeerSends(OVX_SSA_EV_ACK);
  ASSERT_TRUE(WaitClient(OVX_CONNECT_RESP));
  PeerSends(OVX_SSA_EV_BYE);
  ASSERT_TRUE(WaitClient(OVX_TERMINATE_CALL_IND));
  EXPECT_EQ(SsaIds().back(), OVX_SSA_SEND_BYE_OK);
  EXPECT_EQ(ClientIds(), (std::vector<ovx_u16>{OVX_INCOMING_CALL_IND, OVX_CONNECT_RESP, OVX_TERMINATE_CALL_IND, 3}));
}

class EngineShareTcpTest : public EngineShareTest {
 protected:
  void SetUp() override {
    g_tcp_only = true;
    EngineShareTest::SetUp();
  }
  void TearDown() override {
    EngineShareTest::TearDown();
    g_tcp_only = false;
  }
};

TEST_F(EngineShareTcpTest, TcpOnlyLineRefusesTheShareWithCause46) {
  SendFromApp(Create());
  ASSERT_TRUE(WaitClient(OVX_TERMINATE_CALL_IND));
  EXPECT_EQ(ClientIds(), (std::vector<ovx_u16>{OVX_TERMINATE_CALL_IND, 46}));
  EXPECT_TRUE(SsaIds().empty());
  EXPECT_TRUE(MmRequests().empty());
}

}  // namespace
