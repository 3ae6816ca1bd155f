// The environment layer and the routing manager: ES queue and engine window, media manager,
// client window, header check, main-loop order and dispatch.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ims/engine/es.h"
#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/engine/tests/pools.h"
#include "ims/engine/tests/sockets.h"
#include "ims/runtime/modules.h"
#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

// What the recording modules received: (module, internal message id, API id).
struct Call {
  ovx_u8 module;
  ovx_u16 msg_id;
  ovx_u16 api_id;
  // Lets a test compare whole lists with EXPECT_EQ, so the order and number of the calls count as
  // well as their content.
  bool operator==(const Call&) const = default;
};
std::mutex g_calls_mutex;  // the main-loop test records from the engine thread
std::vector<Call> g_calls;
// Holds the id of the module whose Record returns failure; 0 lets them all succeed.
ovx_u8 g_failing_module = 0;

// Takes the lock because the main-loop test polls the count while the engine thread is still
// recording.
std::size_t CallCount() {
  std::lock_guard<std::mutex> lock(g_calls_mutex);
  return g_calls.size();
}

// Each instance is the entry function of one module. With the id as a template argument, one body
// serves them all and still knows which module it stands for.
template <ovx_u8 Id>
ovx_return_t Record(ovx_internal_msg_st* msg) {
  const ovx_api_header_st* api = msg->glb_pdb->current_api_msg;
  std::lock_guard<std::mutex> lock(g_calls_mutex);
  // A forced call clear is recorded with API id 0 even while a message is current, and so is a
  // call with no current message. The entry is stored before the result is chosen, so a failing
  // module shows up in the list too.
  g_calls.push_back({Id, msg->msg_id, api != nullptr && msg->msg_id != OVX_INT_MSG_FORCED_CALL_CLEAR ? api->api_id : ovx_u16{0}});
  return Id == g_failing_module ? OVX_FAILURE : OVX_SUCCESS;
}

// Application 7 is configured for module 2 (the application).
const ovx_routing_info_st kAppRouting{1, 0, {}, 0, 0};
// Stands in for the configuration lookup. An id other than 7, such as 0 or 99, returns false and
// leaves conf untouched, which the refused rows of the routing table rely on.
bool LookupApp(ovx_glb_pdb_st*, ovx_u32 app_id, ovx_app_conf_view_st* conf) {
  if (app_id != 7) return false;
  conf->module_id = OVX_MODULE_PA;
  conf->routing = &kAppRouting;
  return true;
}

// A failed encode marks the test as failed but does not stop it, so the caller still gets a buffer
// back.
std::vector<uint8_t> Encode(ovx_u16 api_id, ovx_u8 source, ovx_u8 destination, ovx_u32 app_id = 7) {
  ovx_api_msg_st msg = ovx_clib_make_api_msg(api_id, source, destination, 0xFFFF, app_id);
  ovx_encoded_msg wire;
  uint32_t length = 0;
  uint16_t error = 0;
  EXPECT_EQ(ovx_clib_encode_api_msg(&msg, wire, length, error), 1);
  return wire;
}

// The message comes from new and is handed out as a pointer to its header. The caller has to give
// it to the queue or the pending list, or release it with ovx_es_release_msg.
ovx_api_header_st* Decoded(ovx_u16 api_id, ovx_u8 source, ovx_u8 destination, ovx_u32 app_id = 7) {
  auto* msg = new ovx_api_msg_st(ovx_clib_make_api_msg(api_id, source, destination, 0xFFFF, app_id));
  return &msg->header;
}

// Fixture that replaces eight modules by recorders and gives the routing manager a pending list
// whose head is a member of the test. A test brings in messages through the queue, a window or a
// socket, then looks at the pending ids or at g_calls. What a test takes from the pools has to be
// back by the end of TearDown.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pools_.ok());
    for (ovx_u32& slot : pools_.ctx()->http_conns) slot = OVX_HTTP_SLOT_FREE;
    g_calls.clear();
    g_failing_module = 0;
    ovx_mrm_clear_module_hooks();
    // Only the third hook is filled, the entry function that receives messages.
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, Record<OVX_INT_MODULE_CM>});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CFG, {nullptr, nullptr, Record<OVX_INT_MODULE_CFG>});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_SM, {nullptr, nullptr, Record<OVX_INT_MODULE_SM>});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_SSA, {nullptr, nullptr, Record<OVX_INT_MODULE_SSA>});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_MMI, {nullptr, nullptr, Record<OVX_INT_MODULE_MMI>});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_SIC, {nullptr, nullptr, Record<OVX_INT_MODULE_SIC>});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_NM, {nullptr, nullptr, Record<OVX_INT_MODULE_NM>});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_MPH, {nullptr, nullptr, Record<OVX_INT_MODULE_MPH>});
    ovx_mrm_set_cfg_hooks({LookupApp, nullptr});
    // The routing manager works on the fixture's own head node, so tests can place a message in
    // head_ or read the result from it.
    pools_.glb()->pending_list = &head_;
  }
  // The window thread stops first, so that it cannot queue anything after the flush. The pool
  // count comes last, when the queue, the pending list and the sockets have given back what they
  // held.
  void TearDown() override {
    ovx_es_stop_wnd_thread();
    ovx_es_flush_queue();
    ReleasePending();
    ovx_es_close_all_sockets(pools_.ctx());
    ovx_mrm_clear_module_hooks();
    ovx_mrm_set_cfg_hooks({});
    // The media manager test changes this name, which is not part of the fixture and would carry
    // over into the next test.
    ovx_es_set_media_manager_dll(OVX_MEDIA_MANAGER_DLL);
    EXPECT_EQ(pools_.in_use(), 0u);
  }
  // Stops at the first node without a message, so an empty head gives an empty list.
  std::vector<ovx_u16> PendingIds() const {
    std::vector<ovx_u16> ids;
    for (const ovx_msg_node_st* n = &head_; n != nullptr && n->msg != nullptr; n = n->next) ids.push_back(n->msg->api_id);
    return ids;
  }
  // The head is a member and only its message is released; the nodes behind it are allocated, so
  // they are freed as well. Resetting head_ at the end drops the pointer to the freed nodes and
  // lets the function be called again.
  void ReleasePending() {
    ovx_es_release_msg(head_.msg);
    for (ovx_msg_node_st* n = head_.next; n != nullptr;) {
      // Read before the free, since n is gone afterwards.
      ovx_msg_node_st* next = n->next;
      ovx_es_release_msg(n->msg);
      ovx_u16 e = 0;
      (void)ovx_port_memfree(nullptr, n, 0, &e);
      n = next;
    }
    head_ = {};
  }
  ovx_return_t NextMsg(ovx_u32 timeout_ms = 1000) {
    ovx_u16 ecode = 0;
    return ovx_mrm_get_next_msg(pools_.glb(), &head_, timeout_ms, &ecode);
  }

  // Members are built in this order and destroyed in reverse, so the device is there before the
  // pools and outlives them.
  platform::testing::TestDevice device_;
  TestPools pools_;
  ovx_msg_node_st head_;
};

// Rows give an API id, a source and an application, then the expected outcome and module. Id 6
// shows the application rule: source 2 with application 7 passes, application 99 is unknown to
// LookupApp, and source 3 is not the module configured for 7. Ids 1, 11 and 21 pass even with
// application 99.
TEST_F(EngineTest, HeaderCheckRoutingTable) {
  struct Case {
    ovx_u16 api_id;
    ovx_u8 source;
    ovx_u32 app_id;
    bool valid;
    ovx_u8 destination;
  };
  const Case cases[] = {
      {0, 2, 7, false, 0},        {100, 2, 7, false, 0},     {112, 2, 7, false, 0},
      {11, 2, 99, true, OVX_INT_MODULE_MPH},  {21, 2, 99, true, OVX_INT_MODULE_MPH},
      {1, 2, 99, true, OVX_INT_MODULE_CFG},   {6, 2, 7, true, OVX_INT_MODULE_CFG},
      {6, 2, 99, false, 0},       {6, 3, 7, false, 0},
      {6, 2, 0, false, 0},        {6, OVX_MODULE_DEFAULT_APP, 0, true, OVX_INT_MODULE_CFG},
      {46, 2, 7, true, OVX_INT_MODULE_SIC},   {39, 2, 7, true, OVX_INT_MODULE_CM},
      {99, 2, 7, true, OVX_INT_MODULE_CM},    {105, 2, 7, true, OVX_INT_MODULE_SM},
      {113, 6, 0, true, OVX_INT_MODULE_MRM},  {114, 26, 0, true, OVX_INT_MODULE_SSA},
      {118, 26, 0, true, OVX_INT_MODULE_SSA}, {2141, 10, 0, true, OVX_INT_MODULE_NM},
      {2142, 10, 0, false, 0},    {1001, 9, 0xFFFE, true, OVX_INT_MODULE_MMI},
      {1003, 2, 99, false, 0},    {1090, 1, 0, true, OVX_INT_MODULE_MMI},
      {1002, 5, 0, true, OVX_INT_MODULE_MMI}, {116, OVX_MODULE_HTTP_NW, 0, true, OVX_INT_MODULE_MPH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "api " << c.api_id << " source " << int(c.source) << " app " << c.app_id);
    ovx_api_header_st hdr;
    hdr.api_id = c.api_id;
    hdr.source_id = c.source;
    // The same in all rows, so the expected module cannot have come from it.
    hdr.destination_id = 9;
    hdr.app_id = c.app_id;
    ovx_u8 destination = 0;
    EXPECT_EQ(ovx_mrm_check_header(pools_.glb(), &hdr, &destination), c.valid ? OVX_SUCCESS : OVX_FAILURE);
    // The output is compared only for accepted headers; the table does not define it for refused
    // ones.
    if (c.valid) {
      EXPECT_EQ(destination, c.destination);
    }
    // For these two the check also rewrites the header. 1001 goes in with source 9 and destination
    // 9 and comes out as PA to MM; 1002 goes in with source 5 and comes out as MM to PA.
    if (c.valid && (c.api_id == 1001 || c.api_id == 1002)) {
      EXPECT_EQ(hdr.source_id, c.api_id == 1001 ? OVX_MODULE_PA : OVX_MODULE_MM);
      EXPECT_EQ(hdr.destination_id, c.api_id == 1001 ? OVX_MODULE_MM : OVX_MODULE_PA);
    }
  }
  // A module without an entry function is never chosen.
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_SM, {});
  ovx_api_header_st hdr;
  hdr.api_id = 105;
  hdr.source_id = 2;
  hdr.app_id = 7;
  ovx_u8 destination = 0;
  EXPECT_EQ(ovx_mrm_check_header(pools_.glb(), &hdr, &destination), OVX_FAILURE);
}

// The sources become ready in the reverse of the expected order: the datagram is sent first, then
// message 6 is queued, then the clock runs out the timer. The turns still give timer, message,
// datagram, so the test shows a fixed priority and not the order of arrival.
TEST_F(EngineTest, TimersThenQueuedMessagesThenTheNetwork) {
  platform::ManualClock clock;
  // The timer tables are not part of the fixture, so they are reset here and again at the end of
  // the test.
  ovx_port_init_timer_tables();
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_port_timer_lists(pools_.ctx(), ovx_mrm_timer_expiry_cbk, 1, 8, &ecode), OVX_SUCCESS);
  ovx_timer_data_st timer;
  timer.owner_module = OVX_INT_MODULE_CM;
  ovx_u32 timer_id = 0;
  ASSERT_EQ(ovx_port_start_timer(pools_.ctx(), &timer, 1000, &timer_id, &ecode), OVX_SUCCESS);

  ovx_server_req_st req;
  req.flags = OVX_SERVER_UDP;
  ASSERT_EQ(ovx_es_open_nw_port(pools_.ctx(), &req, "127.0.0.1", &ecode), OVX_SUCCESS);
  test::Socket peer(SOCK_DGRAM);
  peer.SendTo("OPTIONS", test::LocalPort(pools_.ctx()->server_slots[req.udp_slot].fd));
  ASSERT_EQ(ovx_es_queue_msg(Decoded(6, 2, 6)), OVX_SUCCESS);
  // Reaches the timer's 1000 ms at once, without a real wait.
  clock.Advance(1000);

  std::vector<std::vector<ovx_u16>> turns;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(NextMsg(), OVX_SUCCESS);
    turns.push_back(PendingIds());
    // The datagram's text is a separate allocation. It is freed here, while the message that holds
    // the pointer still exists; ReleasePending then frees the message.
    if (head_.msg != nullptr && head_.msg->api_id == OVX_NW_API_MSG_FROM_PEER) {
      ovx_u16 e = 0;
      EXPECT_EQ(ovx_port_memfree(nullptr, reinterpret_cast<ovx_nw_msg_st*>(head_.msg)->info.data, 0, &e), OVX_SUCCESS);
    }
    ReleasePending();
  }
  EXPECT_EQ(turns, (std::vector<std::vector<ovx_u16>>{{OVX_TIMER_MSG}, {6}, {OVX_NW_API_MSG_FROM_PEER}}));
  EXPECT_EQ(ovx_es_deinit_timer_list(pools_.ctx(), &ecode), OVX_SUCCESS);
  ovx_port_init_timer_tables();
}

TEST_F(EngineTest, CopyDataMessagesReachTheEngineInOrderInOneTurnAndWakeItsWait) {
  ASSERT_EQ(ovx_es_start_wnd_thread(), OVX_SUCCESS);
  // Looks the window up by class name, the way another process would, and checks that it is the
  // one the engine reports.
  HWND engine = FindWindow(OVX_IMS_WND_NAME, nullptr);
  ASSERT_EQ(engine, ovx_es_engine_window());

  // The engine waits with a time-out far above the routing manager's 1000 ms: only the wake
  // that the queueing gives can end this wait.
  auto waiting = std::async(std::launch::async, [this] {
    const auto start = std::chrono::steady_clock::now();
    ovx_msg_node_st none;
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_es_wait_for_events(pools_.ctx(), 60000, &none, &ecode), OVX_FAILURE);
    EXPECT_EQ(none.msg, nullptr);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  });
  // Gives the other thread time to enter its wait. Messages queued before that would not test the
  // wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // SendMessage returns only after the window procedure has handled the message, so the local
  // buffer may go after each pass and the order of sending is the order of queueing.
  for (ovx_u16 id : {6, 8, 44}) {
    std::vector<uint8_t> wire = Encode(id, OVX_MODULE_PA, OVX_MODULE_OVX);
    COPYDATASTRUCT cds{OVX_COPYDATA_FROM_APP, static_cast<DWORD>(wire.size()), wire.data()};
    SendMessage(engine, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
  }
  // Carries another dwData than the application messages do, so it must not show up among the
  // pending ids.
  COPYDATASTRUCT ignored{5, 3, const_cast<char*>("abc")};
  SendMessage(engine, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&ignored));
  // 30 s is half of the 60 s time-out, so a lost wake fails here and cannot pass late. Even then
  // the future's destructor waits for the thread, because it comes from std::async.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  RecordProperty("wake_latency_ms", std::to_string(waiting.get()));
  // The wait ended without a message; the next turn takes all three in one splice.
  ASSERT_EQ(NextMsg(), OVX_SUCCESS);
  EXPECT_EQ(PendingIds(), (std::vector<ovx_u16>{6, 8, 44}));
}

// The test itself plays the engine that is already running, by opening a window of the engine's
// class. The start has to fail and leave no engine window behind.
TEST_F(EngineTest, ASecondEngineWindowIsRefused) {
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = OVX_IMS_WND_NAME;
  RegisterClass(&wc);
  HWND first = CreateWindow(OVX_IMS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ovx_es_start_wnd_thread(), OVX_FAILURE);
  EXPECT_EQ(ovx_es_engine_window(), nullptr);
  // The window and its class are removed again, since a leftover one would make later tests that
  // start the window thread fail.
  DestroyWindow(first);
  UnregisterClass(OVX_IMS_WND_NAME, nullptr);
}

TEST_F(EngineTest, MediaManagerAnswersThroughTheEngineWindow) {
  // A library that cannot be loaded gives a failure, and a later attempt with another name still
  // works.
  ovx_es_set_media_manager_dll(u"\\Windows\\Missing.dll");
  EXPECT_EQ(ovx_es_load_media_manager(), OVX_FAILURE);
  ovx_es_set_media_manager_dll(u"\\Windows\\MediaflowStub.dll");
  ASSERT_EQ(ovx_es_load_media_manager(), OVX_SUCCESS);
  ASSERT_EQ(ovx_es_start_wnd_thread(), OVX_SUCCESS);

  ovx_api_header_st* request = Decoded(1001, OVX_MODULE_OVX, OVX_MODULE_MM, 0xFFFE);
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_send(pools_.ctx(), request, &ecode), OVX_SUCCESS);
  // ovx_send does not take over the message, so the sender releases it.
  ovx_es_release_msg(request);
  // The answer arrives through the window thread at its own time. A turn may succeed without a
  // message, hence up to ten turns.
  for (int i = 0; i < 10 && head_.msg == nullptr; ++i) ASSERT_EQ(NextMsg(), OVX_SUCCESS);
  ASSERT_NE(head_.msg, nullptr);
  EXPECT_EQ(head_.msg->api_id, 1002);
  EXPECT_EQ(head_.msg->app_id, 0xFFFEu);
  ovx_u8 destination = 0;
  // A wrong source is planted so that the next check proves the header is rewritten and not just
  // passed through.
  head_.msg->source_id = 9;
  EXPECT_EQ(ovx_mrm_check_header(pools_.glb(), head_.msg, &destination), OVX_SUCCESS);
  EXPECT_EQ(head_.msg->source_id, OVX_MODULE_MM);
  EXPECT_EQ(head_.msg->destination_id, OVX_MODULE_PA);
  // Closing the engine window shuts the media manager down.
  ovx_es_stop_wnd_thread();
  // The temporary vector lives until the end of the full expression, so the pointer is valid
  // during the call.
  EXPECT_EQ(ovx_es_post_msg_to_mm(Encode(1003, 6, 1).data(), 16), OVX_FAILURE);
}

// Covers three destinations in turn: the application over its local datagram port, a SIP peer over
// a UDP server slot, and an id with no transport of its own.
TEST_F(EngineTest, SendByDestination) {
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_es_init(pools_.ctx(), 0, &ecode), OVX_SUCCESS);
  test::Socket app(SOCK_DGRAM);
  // Points the engine at the test's own socket, which then receives what is meant for the
  // application.
  pools_.ctx()->app_port = app.Port();
  ovx_api_header_st* to_app = Decoded(8, OVX_MODULE_OVX, OVX_MODULE_PA);
  EXPECT_EQ(ovx_send(pools_.ctx(), to_app, &ecode), OVX_SUCCESS);
  ovx_es_release_msg(to_app);
  char buf[64];
  EXPECT_GE(recv(app.fd(), buf, sizeof(buf), 0), 16);

  ovx_server_req_st req;
  req.flags = OVX_SERVER_UDP;
  ASSERT_EQ(ovx_es_open_nw_port(pools_.ctx(), &req, "127.0.0.1", &ecode), OVX_SUCCESS);
  test::Socket peer(SOCK_DGRAM);
  // Lives on the stack together with its text, so it is sent from there and must not be released
  // like a decoded message.
  ovx_nw_msg_st sip;
  sip.hdr.destination_id = OVX_MODULE_SIP_NW;
  sip.info.transport = OVX_TRANSPORT_UDP;
  sip.info.server_slot = req.udp_slot;
  sip.info.remote_port = peer.Port();
  std::snprintf(sip.info.remote_addr, sizeof(sip.info.remote_addr), "127.0.0.1");
  char text[] = "OPTIONS sip:x SIP/2.0\r\n\r\n";
  sip.info.data = text;
  // Leaves out the terminating zero: the array has 26 bytes and 25 are sent, which is what the
  // peer has to receive.
  sip.info.data_length = static_cast<ovx_u16>(sizeof(text) - 1);
  EXPECT_EQ(ovx_send(pools_.ctx(), &sip.hdr, &ecode), OVX_SUCCESS);
  EXPECT_EQ(recv(peer.fd(), buf, sizeof(buf), 0), static_cast<ssize_t>(sizeof(text) - 1));
  sip.info.server_slot = 9;  // no server in that slot
  EXPECT_EQ(ovx_send(pools_.ctx(), &sip.hdr, &ecode), OVX_FAILURE);

  ovx_api_header_st other;
  other.destination_id = 5;
  // A destination that is neither of the two above still reports success.
  EXPECT_EQ(ovx_send(pools_.ctx(), &other, &ecode), OVX_SUCCESS);
}

// The video-share client's window, recorded by its own procedure.
std::vector<std::string> g_client_received;
// Keeps each message as "dwData:cbData". It answers 0, and the sender still reports success, so
// that success does not rest on the window's answer.
LRESULT ClientProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    g_client_received.push_back(std::to_string(cds->dwData) + ":" + std::to_string(cds->cbData));
    return 0;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// The first send has no window to go to and fails. Each round then opens a new window and destroys
// it, so a handle kept from round 0 would make the send in round 1 fail.
TEST_F(EngineTest, ClientWindowIsFoundAgainAfterItWasRecreated) {
  g_client_received.clear();
  WNDCLASS wc{};
  wc.lpfnWndProc = ClientProc;
  wc.lpszClassName = OVX_VS_WND_NAME;
  RegisterClass(&wc);
  const std::vector<uint8_t> wire = Encode(8, OVX_MODULE_OVX, OVX_MODULE_PA);
  EXPECT_EQ(ovx_es_send_copydata(wire.data(), static_cast<std::uint32_t>(wire.size())), OVX_FAILURE);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    HWND client = CreateWindow(OVX_VS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(ovx_es_send_copydata(wire.data(), static_cast<std::uint32_t>(wire.size())), OVX_SUCCESS);
    DestroyWindow(client);
  }
  // Two equal entries, one from each round, show that both windows got the full length.
  EXPECT_EQ(g_client_received, (std::vector<std::string>(2, "3:" + std::to_string(wire.size()))));
  UnregisterClass(OVX_VS_WND_NAME, nullptr);
}

// Only a failure of call control leads to forced clears, in the order MMI, CM, SSA; a failure of
// SM ends with its own call. Id 46 reaches SIC under a request id of its own, and id 100 is
// refused by the header check, so no module is called.
TEST_F(EngineTest, DispatchCallsTheModuleAndClearsCallsOnFailure) {
  struct Case {
    ovx_u16 api_id;
    ovx_u8 source;
    ovx_u8 failing;
    std::vector<Call> calls;
  };
  const std::vector<Case> cases = {
      {39, 2, 0, {{OVX_INT_MODULE_CM, OVX_INT_MSG_API, 39}}},
      {46, 2, 0, {{OVX_INT_MODULE_SIC, 2333, 46}}},
      {39, 2, OVX_INT_MODULE_CM,
       {{OVX_INT_MODULE_CM, OVX_INT_MSG_API, 39},
        {OVX_INT_MODULE_MMI, OVX_INT_MSG_FORCED_CALL_CLEAR, 0},
        {OVX_INT_MODULE_CM, OVX_INT_MSG_FORCED_CALL_CLEAR, 0},
        {OVX_INT_MODULE_SSA, OVX_INT_MSG_FORCED_CALL_CLEAR, 0}}},
      {39, OVX_MODULE_OVX, OVX_INT_MODULE_CM, {}},
      {100, 2, 0, {}},
      {105, 2, OVX_INT_MODULE_SM, {{OVX_INT_MODULE_SM, OVX_INT_MSG_API, 105}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "api " << c.api_id << " failing " << int(c.failing));
    g_calls.clear();
    g_failing_module = c.failing;
    ovx_u32 app = c.source == OVX_MODULE_OVX ? 0 : 7;
    ovx_api_header_st* msg = Decoded(c.api_id, c.source, OVX_MODULE_OVX, app);
    // This row's id and its empty call list are placeholders: the id becomes 114 here and the
    // expected call is set below. CM is the failing module, but the message goes to SSA, so no
    // clear follows.
    if (c.source == OVX_MODULE_OVX) {
      // A message the client sent itself: its header passes by the id alone.
      msg->app_id = 0;
      msg->api_id = 114;
    }
    head_.msg = msg;
    ovx_mrm_dispatch_pending(pools_.glb());
    // The head has to be empty after each row, whether the message was handled, refused or failed.
    EXPECT_EQ(head_.msg, nullptr);
    std::vector<Call> expected = c.calls;
    if (c.source == OVX_MODULE_OVX) expected = {{OVX_INT_MODULE_SSA, OVX_INT_MSG_API, 114}};
    EXPECT_EQ(g_calls, expected);
  }
}

TEST_F(EngineTest, MainLoopRoutesQueuedMessagesUntilStopped) {
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_es_init(pools_.ctx(), 0, &ecode), OVX_SUCCESS);
  EXPECT_EQ(pools_.ctx()->http_conns[9], OVX_HTTP_SLOT_FREE);
  // Takes the fixture's head away from the loop while it runs on another thread; it is put back
  // after the join.
  pools_.glb()->pending_list = nullptr;
  // Queued before the loop starts, so that its first turn takes it before any datagram.
  ovx_es_queue_msg(Decoded(39, 2, 6));
  // No ASSERT may stand between here and the join: it would return early and destroy a joinable
  // thread, which ends the whole process.
  std::thread engine([this] { ovx_mrm_process_msg(pools_.glb()); });
  test::Socket app(SOCK_DGRAM);
  const std::vector<uint8_t> wire = Encode(8, 2, 6);
  app.SendTo(std::string(wire.begin(), wire.end()), ovx_es_app_socket_port(pools_.ctx()));
  // Polls for at most 500 times 10 ms, so a lost message ends in a failed comparison and not in a
  // hang.
  for (int i = 0; i < 500 && CallCount() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ovx_mrm_request_stop();
  engine.join();
  pools_.glb()->pending_list = &head_;
  EXPECT_EQ(ovx_es_deinit(pools_.ctx(), &ecode), OVX_SUCCESS);
  // Deinitialising has to close the application socket and empty the read set.
  EXPECT_EQ(pools_.ctx()->app_fd, 0);
  EXPECT_EQ(pools_.ctx()->read_set.count, 0u);
  // Read without the lock, because the engine thread has been joined. The queued 39 has to come
  // before the 8 that arrived by datagram.
  EXPECT_EQ(g_calls, (std::vector<Call>{{OVX_INT_MODULE_CM, OVX_INT_MSG_API, 39}, {OVX_INT_MODULE_CFG, OVX_INT_MSG_API, 8}}));
}

// A timer message goes to the module that owns the timer: call control for its sub-modules, the
// supplementary-service owner (8 to 10) to its own module, the others to themselves; a timer of
// any other owner reaches no module.
TEST_F(EngineTest, TimerMessagesReachTheModuleOfTheirOwner) {
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_SIC, {nullptr, nullptr, Record<OVX_INT_MODULE_SIC>});
  struct Row {
    ovx_u8 owner;
    ovx_u8 module;  // 0: none
  };
  const Row rows[] = {
      {2, OVX_INT_MODULE_CM},   {3, OVX_INT_MODULE_CM},   {12, OVX_INT_MODULE_CM},  {13, OVX_INT_MODULE_CM},
      {15, OVX_INT_MODULE_CM},  {20, OVX_INT_MODULE_CM},  {8, OVX_INT_MODULE_SSA},  {9, OVX_INT_MODULE_SSA},
      {10, OVX_INT_MODULE_SSA}, {5, OVX_INT_MODULE_SM},   {7, OVX_INT_MODULE_CFG},  {11, OVX_INT_MODULE_MMI},
      {23, OVX_INT_MODULE_SIC}, {25, OVX_INT_MODULE_MPH}, {4, 0},                   {14, 0},
      {21, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "owner " << int(r.owner));
    g_calls.clear();
    ovx_timer_data_st data;
    data.owner_module = r.owner;
    ovx_timer_msg_st timer;
    timer.hdr.api_id = OVX_TIMER_MSG;
    timer.timer_data = &data;
    // The recorder takes the API id from here, so it has to be set by hand: this test calls the
    // routing function directly, without the pending list.
    pools_.glb()->current_api_msg = &timer.hdr;
    ovx_internal_msg_st internal;
    internal.msg_id = OVX_INT_MSG_API;
    internal.glb_pdb = pools_.glb();
    internal.payload = &timer.hdr;
    EXPECT_EQ(ovx_mrm_ovx_process_msg(&internal), OVX_SUCCESS);
    // The timer message is local to this pass, so the shared pointer must not keep pointing at it.
    pools_.glb()->current_api_msg = nullptr;
    // An owner without a module is no error: the call above still returns success, and only the
    // empty list shows it.
    if (r.module == 0) {
      EXPECT_TRUE(g_calls.empty());
    } else {
      EXPECT_EQ(g_calls, (std::vector<Call>{{r.module, OVX_INT_MSG_API, OVX_TIMER_MSG}}));
    }
  }
}

}  // namespace
