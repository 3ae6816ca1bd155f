// Out-of-call requests converted for the SIP interface controller, and the application delivery.
//
// Tested: every converted id with its presence bits set and clear, an id that stays an API
// message, a converted id whose payload is not that id's; delivery to a configured
// application, to the default application, and the drops without routing information.
// Not tested here: what the controller does with the record (its own module).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ims/engine/es.h"
#include "ims/engine/mrm.h"
#include "ims/engine/net.h"
#include "ims/engine/sic.h"
#include "ims/engine/tests/pools.h"
#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/modules.h"
#include "platform/testing/testing.h"
#include "platform/window/window.h"

namespace {

// Sends API messages through the engine's pending list and its application delivery, with
// recording functions in place of the modules that would receive them. Toward the modules, a test
// builds a message, the fixture dispatches it, and the hooks leave the ids and the converted
// record in the variables below. Toward the application, the delivery code's output arrives at a
// client window whose procedure decodes it into a list. These variables outlive a test, so the
// fixture's setup resets those the hooks write, the window helper clears the list, and the table
// loops clear again whatever they compare.
ovx_u16 g_sic_msg_id = 0;
// Empty means that no converted record arrived, which a default-built record could not tell apart
// from one with nothing filled in.
std::optional<ovx_sic_req_st> g_sic_req;
ovx_u16 g_sic_api_id = 0;

// Module ids in the order of their calls. An empty list is a result too: the message was dropped
// or answered before it reached a recorded module.
std::vector<ovx_u8> g_modules_called;

// A hook gets only the message and no module id, so the id is a template argument and each
// instantiation records its own.
template <ovx_u8 Id>
ovx_return_t RecordModule(ovx_internal_msg_st*) {
  g_modules_called.push_back(Id);
  return OVX_SUCCESS;
}

ovx_return_t RecordSic(ovx_internal_msg_st* msg) {
  g_modules_called.push_back(OVX_INT_MODULE_SIC);
  g_sic_msg_id = msg->msg_id;
  // The message id decides the payload's type: OVX_INT_MSG_API comes with an API header, and any
  // other id is read as a converted record. The record is copied so that a test can still inspect
  // it after the dispatch has returned.
  if (msg->msg_id == OVX_INT_MSG_API) {
    g_sic_api_id = static_cast<const ovx_api_header_st*>(msg->payload)->api_id;
  } else {
    g_sic_req = *static_cast<const ovx_sic_req_st*>(msg->payload);
  }
  return OVX_SUCCESS;
}

// At file scope because the lookup and DefaultApp hand out its address instead of a copy.
const ovx_routing_info_st kRouting{1, 0, {}, 0, 0};
const ovx_routing_info_st* g_default_app = nullptr;

// Application 7 is configured for module 2; application 8 is in use without routing.
bool LookupAppOrUnrouted(ovx_glb_pdb_st*, ovx_u32 app_id, ovx_app_conf_view_st* conf) {
  // Any other id counts as unknown; the delivery table uses 99 for that. The routing pointer is
  // set on both successful paths, so application 8 is found but has a null route.
  if (app_id != 7 && app_id != 8) return false;
  conf->module_id = OVX_MODULE_PA;
  conf->routing = app_id == 7 ? &kRouting : nullptr;
  return true;
}
// Null stands for an engine without a default application; a delivery row switches this through
// the variable.
const ovx_routing_info_st* DefaultApp(ovx_glb_pdb_st*) { return g_default_app; }

ovx_address_st Addr(const char* text) {
  ovx_address_st a;
  a.address.text = text;
  a.address_type = 3;
  return a;
}

// The fields of a record in one line, so that a table row can state all of them.
std::string Describe(const ovx_sic_req_st& r) {
  // snprintf cuts the line at 511 characters, so texts used in the rows must stay short enough for
  // the counts at the end to fit.
  char line[512];
  std::snprintf(line, sizeof(line),
                "call=%u app=%u mask=%x dest=%s ev=%s dur=%u line=%u pid=%s refer=%s sub=%u rc=%u ec=%u "
                "res=%u streams=%zu del=%zu hdrs=%zu tags=%zu bodies=%zu",
                r.call_id, r.app_id, r.bit_mask, r.destination.address.text.c_str(), r.event_package.text.c_str(),
                r.duration, r.line, r.preferred_identity.address.text.c_str(), r.refer_to.address.text.c_str(),
                r.subscription_required, r.response_code, r.error_cause, r.result, r.streams.streams.size(),
                r.deleted_streams.streams.size(), r.headers.headers.size(), r.tags.tags.size(),
                r.bodies.bodies.size());
  return line;
}

// Puts one entry in each of the three lists, so a list that was taken over shows as 1 in the
// described record and one left out as 0. It is a template because the request types are unrelated
// but name these members alike.
template <typename P>
void Lists(P& p) {
  p.headers.headers.push_back({{"Accept"}, {"application/sdp"}});
  p.tags.tags.push_back({1, {"Event"}, {"x"}});
  p.bodies.bodies.push_back({{"text/plain"}, {}, "hello"});
}

// Wires a fresh engine context for each test: hooks first cleared, then set for the three recorded
// modules, and module data pointing at members of the fixture. A test can therefore change dbm_ or
// cfg_ directly and the engine code sees it on the next message.
class SicAdmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running without pools, though TearDown still
    // runs.
    ASSERT_TRUE(pools_.ok());
    ovx_mrm_clear_module_hooks();
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_SIC, {nullptr, nullptr, RecordSic});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CFG, {nullptr, nullptr, RecordModule<OVX_INT_MODULE_CFG>});
    ovx_mrm_set_module_hooks(OVX_INT_MODULE_CM, {nullptr, nullptr, RecordModule<OVX_INT_MODULE_CM>});
    ovx_mrm_set_cfg_hooks({LookupAppOrUnrouted, DefaultApp});
    ovx_cmn_set_app_dispatcher(ovx_adm_process_mesg);
    pools_.glb()->glb_data->module_data[OVX_INT_MODULE_DBM] = &dbm_;
    pools_.glb()->glb_data->module_data[OVX_INT_MODULE_CFG] = &cfg_;
    g_modules_called.clear();
    pools_.glb()->pending_list = &head_;
    g_sic_msg_id = 0;
    g_sic_api_id = 0;
    g_sic_req.reset();
    g_default_app = nullptr;
  }
  void TearDown() override {
    ovx_mrm_clear_module_hooks();
    ovx_mrm_set_cfg_hooks({});
    ovx_cmn_set_app_dispatcher(nullptr);
    // Leak check for each test: whatever path a message took, dropped or delivered, the blocks
    // taken from the general pools must be back by now.
    EXPECT_EQ(pools_.in_use(), 0u);
  }
  // Routes one decoded message through the pending list.
  void Dispatch(std::unique_ptr<ovx_api_msg_st> msg) {
    // The list node takes the message over through release(), so nothing here frees it afterwards.
    // The node keeps the address of the header only, and the dispatch must leave it null, which
    // shows that the entry was consumed.
    head_.msg = &msg.release()->header;
    ovx_mrm_dispatch_pending(pools_.glb());
    EXPECT_EQ(head_.msg, nullptr);
  }

  // Members are built in this order and destroyed in reverse, so the device exists before the
  // pools are set up and outlasts them.
  platform::testing::TestDevice device_;
  TestPools pools_;
  ovx_msg_node_st head_;
  ovx_dbm_data_st dbm_;
  ovx_cfg_data_st cfg_;
};

// Each row fills one request, dispatches it and compares the whole described record, so a field
// copied by mistake fails the row just as a missing one does. Call 5 and application 7 are the
// same in all rows.
TEST_F(SicAdmTest, RequestsReachTheControllerAsItsRecord) {
  struct Case {
    const char* name;
    ovx_u16 api_id;
    // Runs on the payload that the id was given by ovx_clib_make_api_msg. std::get throws if that
    // payload is of another type, so a wrong pairing of id and type cannot pass unnoticed.
    std::function<void(ovx_api_payload&)> fill;
    ovx_u16 msg_id;
    const char* record;
  };
  const Case cases[] = {
      {"subscribe, every optional field", 44,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_subscribe_req_st>(v);
         // The three bits add up to 0x02000003, which the record is expected to carry on as
         // mask=2000003. The other request types in this table leave the record's mask at 0.
         p.bit_mask = 0x01 | 0x02 | 0x02000000;
         p.line = 2;
         p.destination = Addr("sip:dst");
         p.text.text = "presence";
         p.value = 3600;
         p.extra_address = Addr("sip:me");
         Lists(p);
       },
       OVX_MSG_PA_SUBSCRIBE_REQ,
       "call=5 app=7 mask=2000003 dest=sip:dst ev=presence dur=3600 line=2 pid=sip:me refer= sub=0 rc=0 ec=0 "
       "res=0 streams=0 del=0 hdrs=1 tags=1 bodies=1"},
      // Fields the bits mark absent are not taken even when the record holds them.
      {"subscribe, bits clear", 44,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_subscribe_req_st>(v);
         p.destination = Addr("sip:dst");
         p.text.text = "presence";
         p.extra_address = Addr("sip:me");
       },
       OVX_MSG_PA_SUBSCRIBE_REQ,
       "call=5 app=7 mask=0 dest= ev= dur=0 line=0 pid= refer= sub=0 rc=0 ec=0 res=0 streams=0 del=0 hdrs=0 "
       "tags=0 bodies=0"},
      {"publish", 45,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_publish_req_st>(v);
         // Only the bit for the preferred identity is set, yet destination, event and duration are
         // expected as well: for this id they do not depend on 0x01 and 0x02 as optional fields
         // would.
         p.bit_mask = 0x02000000;
         p.line = 1;
         p.destination = Addr("sip:pres");
         p.text.text = "presence";
         p.value = 60;
         p.extra_address = Addr("sip:me");
         Lists(p);
       },
       OVX_MSG_PA_PUBLISH_REQ,
       "call=5 app=7 mask=0 dest=sip:pres ev=presence dur=60 line=1 pid=sip:me refer= sub=0 rc=0 ec=0 res=0 "
       "streams=0 del=0 hdrs=1 tags=1 bodies=1"},
      {"message without preferred identity", 46,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_message_req_st>(v);
         p.line = 3;
         p.destination = Addr("sip:bob");
         // Filled while 0x02000000 is clear, so pid must stay empty although the destination is
         // taken without any bit.
         p.extra_address = Addr("sip:ignored");
         Lists(p);
       },
       OVX_MSG_PA_MESSAGE_REQ,
       "call=5 app=7 mask=0 dest=sip:bob ev= dur=0 line=3 pid= refer= sub=0 rc=0 ec=0 res=0 streams=0 del=0 "
       "hdrs=1 tags=1 bodies=1"},
      {"options", 47,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_options_req_st>(v);
         p.bit_mask = 0x02000000;
         // Taken because 0x02000000 is set, the same bit that admits the extra address in the
         // subscribe, publish and refer rows.
         p.destination = Addr("sip:bob");
         p.extra_address = Addr("sip:me");
       },
       OVX_MSG_PA_OPTIONS_REQ,
       "call=5 app=7 mask=0 dest=sip:bob ev= dur=0 line=0 pid=sip:me refer= sub=0 rc=0 ec=0 res=0 streams=0 "
       "del=0 hdrs=0 tags=0 bodies=0"},
      {"refer, every optional field", 48,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_refer_req_st>(v);
         p.bit_mask = 0x01 | 0x02 | 0x02000000;
         p.line = 1;
         // Becomes the record's destination, while refer_to keeps its own field and value_02
         // arrives as the subscription_required flag, shown as sub=1.
         p.address_01 = Addr("sip:target");
         p.refer_to = Addr("sip:carol");
         p.value_02 = 1;
         p.extra_address = Addr("sip:me");
         Lists(p);
       },
       OVX_MSG_PA_REFER_REQ,
       "call=5 app=7 mask=0 dest=sip:target ev= dur=0 line=1 pid=sip:me refer=sip:carol sub=1 rc=0 ec=0 res=0 "
       "streams=0 del=0 hdrs=1 tags=1 bodies=1"},
      {"refer, bits clear", 48,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_refer_req_st>(v);
         p.address_01 = Addr("sip:target");
         // The only address expected here: refer_to is taken with no bit set, whereas the target
         // address and value_02 are left behind.
         p.refer_to = Addr("sip:carol");
         p.value_02 = 1;
       },
       OVX_MSG_PA_REFER_REQ,
       "call=5 app=7 mask=0 dest= ev= dur=0 line=0 pid= refer=sip:carol sub=0 rc=0 ec=0 res=0 streams=0 del=0 "
       "hdrs=0 tags=0 bodies=0"},
      {"notify confirmation", 95,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_notify_cfm_st>(v);
         // The two bits admit the two numbers below, and the names shift on the way: error_cause
         // 200 becomes the response code (rc=200) and value 17 the error cause (ec=17).
         p.bit_mask = 0x10000 | 0x20000;
         p.result = 1;
         p.error_cause = 200;
         p.value = 17;
       },
       OVX_MSG_PA_NOTIFY_CFM,
       "call=5 app=7 mask=0 dest= ev= dur=0 line=0 pid= refer= sub=0 rc=200 ec=17 res=1 streams=0 del=0 hdrs=0 "
       "tags=0 bodies=0"},
      {"notify confirmation, bits clear", 95,
       [](ovx_api_payload& v) {
         // The same numbers without their bits: both must come out as 0.
         auto& p = std::get<ovx_notify_cfm_st>(v);
         p.error_cause = 200;
         p.value = 17;
       },
       OVX_MSG_PA_NOTIFY_CFM,
       "call=5 app=7 mask=0 dest= ev= dur=0 line=0 pid= refer= sub=0 rc=0 ec=0 res=0 streams=0 del=0 hdrs=0 "
       "tags=0 bodies=0"},
      {"options confirmation with streams", 96,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_options_cfm_st>(v);
         p.bit_mask = 0x01 | 0x02;
         p.result = 1;
         p.streams.streams.resize(2);
         // Arrives as the record's deleted streams, so two streams and one id are described as
         // streams=2 del=1.
         p.stream_ids.streams = {{1, 1}};
         Lists(p);
       },
       OVX_MSG_PA_OPTIONS_CFM,
       "call=5 app=7 mask=0 dest= ev= dur=0 line=0 pid= refer= sub=0 rc=0 ec=0 res=1 streams=2 del=1 hdrs=1 "
       "tags=1 bodies=1"},
      {"options confirmation, bits clear", 96,
       [](ovx_api_payload& v) {
         // Both lists are filled but their bits are clear, so the counts must be 0.
         auto& p = std::get<ovx_options_cfm_st>(v);
         p.streams.streams.resize(2);
         p.stream_ids.streams = {{1, 1}};
       },
       OVX_MSG_PA_OPTIONS_CFM,
       "call=5 app=7 mask=0 dest= ev= dur=0 line=0 pid= refer= sub=0 rc=0 ec=0 res=0 streams=0 del=0 hdrs=0 "
       "tags=0 bodies=0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset, a row whose message got lost would be compared with the record of the row
    // before it.
    g_sic_req.reset();
    auto msg = std::make_unique<ovx_api_msg_st>(ovx_clib_make_api_msg(c.api_id, OVX_MODULE_PA, OVX_MODULE_OVX, 5, 7));
    c.fill(msg->payload);
    Dispatch(std::move(msg));
    EXPECT_EQ(g_sic_msg_id, c.msg_id);
    ASSERT_TRUE(g_sic_req.has_value());
    EXPECT_EQ(Describe(*g_sic_req), c.record);
  }
}

TEST_F(SicAdmTest, OtherIdsAndForeignPayloadsAreNotConverted) {
  // A response id routed to the controller arrives as the API message itself.
  Dispatch(std::make_unique<ovx_api_msg_st>(ovx_clib_make_api_msg(62, OVX_MODULE_PA, OVX_MODULE_OVX, 5, 7)));
  EXPECT_EQ(g_sic_msg_id, OVX_INT_MSG_API);
  EXPECT_EQ(g_sic_api_id, 62);

  // An id whose payload is not its record never reaches the controller.
  g_sic_msg_id = 0;
  auto odd = std::make_unique<ovx_api_msg_st>(ovx_clib_make_api_msg(44, OVX_MODULE_PA, OVX_MODULE_OVX, 5, 7));
  odd->payload = ovx_raw_payload_st{};
  Dispatch(std::move(odd));
  EXPECT_EQ(g_sic_msg_id, 0);
  EXPECT_FALSE(g_sic_req.has_value());
}

// The video-share client's window: the decoded messages it received.
std::vector<ovx_api_msg_st> g_received;
// Collects what the engine sends to the application. The data of WM_COPYDATA is valid only while
// the message is being handled, so it is decoded and copied before returning. Data with another
// tag, or that does not decode, is left out and shows up in a test as a missing message.
LRESULT ClientMessagesProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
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

// The client window for the tests that deliver to the application.
class ClientWindow {
 public:
  // The class has to be registered before a window of it can be created; the destructor goes the
  // other way, because a class cannot be unregistered while a window of it exists.
  ClientWindow() {
    WNDCLASS wc{};
    wc.lpfnWndProc = ClientMessagesProc;
    wc.lpszClassName = OVX_VS_WND_NAME;
    RegisterClass(&wc);
    hwnd_ = CreateWindow(OVX_VS_WND_NAME, u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    g_received.clear();
  }
  ~ClientWindow() {
    DestroyWindow(hwnd_);
    UnregisterClass(OVX_VS_WND_NAME, nullptr);
    g_received.clear();
  }
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;
  bool ok() const { return hwnd_ != nullptr; }

 private:
  HWND hwnd_ = nullptr;
};

// Calls the delivery directly with messages on the stack instead of going through the pending
// list. Applications 7, 8 and 99 meet the three outcomes of the lookup, and application 0 falls
// back on the default one. The last row sets a default application and still expects nothing to be
// sent.
TEST_F(SicAdmTest, DeliveryToTheApplication) {
  ClientWindow client;
  ASSERT_TRUE(client.ok());

  struct Case {
    const char* name;
    ovx_u16 api_id;
    ovx_u32 app_id;
    bool default_app;
    bool sent;
    // Compared only when the message is sent, so the dropped rows just hold 0.
    ovx_u8 destination;
  };
  const Case cases[] = {
      {"configured application", 63, 7, false, true, OVX_MODULE_PA},
      {"application without configuration", 63, 99, false, false, 0},
      {"configuration without routing", 63, 8, false, false, 0},
      {"default application", 63, 0, true, true, OVX_MODULE_DEFAULT_APP},
      {"no default application", 63, 0, false, false, 0},
      {"codec configure answer of the client itself", 1002, 0xFFFE, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_received.clear();
    g_default_app = c.default_app ? &kRouting : nullptr;
    ovx_api_msg_st api = ovx_clib_make_api_msg(c.api_id, 0, 9, 5, c.app_id);
    // Starts at 0 while the received header must say 1, so the delivery has to write the version
    // itself.
    api.header.version = 0;
    ovx_internal_msg_st msg;
    msg.glb_pdb = pools_.glb();
    msg.payload = &api;
    // The stack depth must be the same after the call, on the paths that drop the message as well
    // as on the one that sends it.
    const ovx_u8 depth = pools_.glb()->stack_top;
    // A drop for lack of routing still counts as success; failure is expected only for the missing
    // module data checked after the loop.
    EXPECT_EQ(ovx_adm_process_mesg(&msg), OVX_SUCCESS);
    EXPECT_EQ(pools_.glb()->stack_top, depth);
    ASSERT_EQ(g_received.size(), c.sent ? 1u : 0u);
    if (c.sent) {
      const ovx_api_header_st& got = g_received[0].header;
      EXPECT_EQ(got.api_id, c.api_id);
      EXPECT_EQ(got.source_id, OVX_MODULE_OVX);
      EXPECT_EQ(got.destination_id, c.destination);
      EXPECT_EQ(got.version, 1);
      EXPECT_EQ(got.call_id, 5);
      EXPECT_EQ(got.app_id, c.app_id);
    }
  }

  // Without the database manager's data nothing is sent and the delivery fails.
  g_received.clear();
  // Application 7 is configured, as the first row showed, so the failure can only come from the
  // missing data.
  pools_.glb()->glb_data->module_data[OVX_INT_MODULE_DBM] = nullptr;
  ovx_api_msg_st api = ovx_clib_make_api_msg(63, 0, 9, 5, 7);
  ovx_internal_msg_st msg;
  msg.glb_pdb = pools_.glb();
  msg.payload = &api;
  EXPECT_EQ(ovx_adm_process_mesg(&msg), OVX_FAILURE);
  EXPECT_TRUE(g_received.empty());
}

// With the flag set, a listed request gets its response straight away and no module sees it: 46 is
// answered by 63, 39 by 51 and 36 by 37. The last row repeats 46 with the flag clear and expects
// it at the controller, so the flag alone makes the difference.
TEST_F(SicAdmTest, WhileInitCompleteIsPendingListedRequestsAreAnsweredAtOnce) {
  ClientWindow client;
  ASSERT_TRUE(client.ok());
  struct Case {
    const char* name;
    ovx_u8 pending;
    ovx_u16 api_id;
    std::function<void(ovx_api_payload&)> fill;
    ovx_u16 answer;                 // 0: none
    std::vector<ovx_u8> modules;    // modules the request reached
  };
  const auto none = [](ovx_api_payload&) {};
  const Case cases[] = {
      {"message request", 1, 46, none, 63, {}},
      {"create call", 1, 39, none, 51, {}},
      {"registration", 1, 36, none, 37, {}},
      {"deregistration is routed", 1, 36,
       [](ovx_api_payload& v) {
         auto& p = std::get<ovx_register_req_st>(v);
         // An expiry of 0 together with its presence bit makes the request a deregistration. The
         // row above sends the same id without them and is answered instead of routed.
         p.bit_mask = 0x04;
         p.expiry = 0;
       },
       0, {OVX_INT_MODULE_CFG}},
      {"options request is not on the list", 1, 47, none, 0, {OVX_INT_MODULE_SIC}},
      {"init complete", 0, 46, none, 0, {OVX_INT_MODULE_SIC}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_received.clear();
    g_modules_called.clear();
    cfg_.init_complete_pending = c.pending;
    auto msg = std::make_unique<ovx_api_msg_st>(ovx_clib_make_api_msg(c.api_id, OVX_MODULE_PA, OVX_MODULE_OVX, 5, 7));
    c.fill(msg->payload);
    Dispatch(std::move(msg));
    EXPECT_EQ(g_modules_called, c.modules);
    ASSERT_EQ(g_received.size(), c.answer != 0 ? 1u : 0u);
    if (c.answer == 0) continue;
    const ovx_api_msg_st& got = g_received[0];
    EXPECT_EQ(got.header.api_id, c.answer);
    EXPECT_EQ(got.header.source_id, OVX_MODULE_OVX);
    EXPECT_EQ(got.header.destination_id, OVX_MODULE_PA);
    EXPECT_EQ(got.header.app_id, 7u);
    // Checks the cause only where the answer carries a message response; answers with another
    // payload type are compared by their header alone.
    if (const auto* resp = std::get_if<ovx_message_resp_st>(&got.payload)) {
      EXPECT_EQ(resp->result, 0);
      EXPECT_EQ(resp->error_cause, OVX_ERROR_CAUSE_INIT_COMPLETE_PENDING);
    }
  }
}

// A message for a call goes to its module only when it comes from the call's application; a
// create-call request for a call that exists is dropped. Messages without a call, or for a call
// the database does not know, are routed by their id alone.
TEST_F(SicAdmTest, MessagesOfACallAreRoutedOnlyForTheCallsApplication) {
  // Serves as the storage of the call pool, so that the engine finds call 5 owned by application 7
  // and call 6 owned by application 8.
  ovx_call_ctx_st calls[2];
  calls[0].call_id = 5;
  calls[0].app_id = 7;
  calls[1].call_id = 6;
  calls[1].app_id = 8;
  auto& pool = dbm_.pools[OVX_DBM_CALL_POOL];
  pool.blocks = reinterpret_cast<std::byte*>(calls);
  pool.count = 2;
  pool.block_size = sizeof(ovx_call_ctx_st);
  struct Row {
    const char* name;
    ovx_u16 api_id;
    ovx_u16 call_id;
    ovx_u32 app_id;
    std::vector<ovx_u8> modules;
  };
  // Id 42 for call 5 passes from application 7 and is dropped from application 8. Id 39 for call 5
  // is dropped even from application 7, because the call already exists, but passes for call 9.
  const Row rows[] = {
      {"the call's own application", 42, 5, 7, {OVX_INT_MODULE_CM}},
      {"another application's call", 42, 5, 8, {}},
      {"the other call and its application", 42, 6, 8, {OVX_INT_MODULE_CM}},
      {"a call the database does not know", 42, 9, 8, {OVX_INT_MODULE_CM}},
      {"no call", 42, 0xFFFF, 8, {OVX_INT_MODULE_CM}},
      {"create call for an existing call, own application", 39, 5, 7, {}},
      {"create call for a new call", 39, 9, 7, {OVX_INT_MODULE_CM}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    g_modules_called.clear();
    Dispatch(std::make_unique<ovx_api_msg_st>(
        ovx_clib_make_api_msg(r.api_id, OVX_MODULE_PA, OVX_MODULE_OVX, r.call_id, r.app_id)));
    EXPECT_EQ(g_modules_called, r.modules);
  }
  // The pool points into the local array, while dbm_ lives on into TearDown, so the link is cut
  // before the array goes away.
  pool = {};
}

}  // namespace
