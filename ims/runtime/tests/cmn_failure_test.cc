// Failure responses while init complete is pending. Scenarios: every request that gets an
// answer, through a recording dispatcher: response id, in-memory length, addressing (the
// request's call and application ids even with a current call context), payload fields, and
// that the codec encodes it; the dispatcher's result is passed back; no answer without a
// dispatcher or for other requests; the generic filler's offsets and addressing; the list free.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/tests/runtime_fixture.h"

namespace {

struct recorder {
  // Copies, so the checks do not depend on how long the sender keeps its message.
  std::vector<ovx_api_msg_st> seen;
  ovx_return_t answer = OVX_SUCCESS;
  // The block that messages must carry; record() compares it with the one in the message.
  ovx_glb_pdb_st* glb = nullptr;
};
// record() gets nothing but the message, so it finds its recorder here. Set from SetUp to
// TearDown.
recorder* g_rec = nullptr;

// The cast relies on the payload being an ovx_api_msg_st. EXPECT is used because GoogleTest's
// ASSERT macros cannot return from a function with a result.
ovx_return_t record(ovx_internal_msg_st* msg) {
  EXPECT_EQ(msg->glb_pdb, g_rec->glb);
  g_rec->seen.push_back(*static_cast<const ovx_api_msg_st*>(msg->payload));
  return g_rec->answer;
}

// Installs record() as the application dispatcher around a test, so responses land in rec_ instead
// of an application.
class FailureRespTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    rec_.glb = &glb_;
    // Set before the dispatcher is installed, so record() cannot run with a null g_rec.
    g_rec = &rec_;
    ovx_cmn_set_app_dispatcher(record);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp: first no more calls, then no recorder.
    ovx_cmn_set_app_dispatcher(nullptr);
    g_rec = nullptr;
    RuntimeFixture::TearDown();
  }
  // GoogleTest builds a new fixture object per test, so this starts empty with a reply of
  // OVX_SUCCESS.
  recorder rec_;
};

// Order and texts matter: rows look for "User-Agent" as the first name and "timer" as the second
// value.
ovx_header_list_st two_headers() {
  ovx_header_list_st l;
  l.headers = {{{"User-Agent"}, {"phone"}}, {{"Supported"}, {"timer"}}};
  return l;
}

// Call id 0x0012 and application id 77 are the values the main test later expects back in the
// response header.
ovx_api_msg_st request(ovx_u16 id) {
  return ovx_clib_make_api_msg(id, OVX_MODULE_PLTFM, OVX_MODULE_OVX, 0x0012, 77);
}

// Copies two bytes in host order, which avoids a misaligned read. The caller must make sure that
// at + 2 lies within the bytes; std::get throws if the payload is not raw.
ovx_u16 raw_u16(const ovx_api_msg_st& m, std::size_t at) {
  const auto& b = std::get<ovx_raw_payload_st>(m.payload).bytes;
  ovx_u16 v = 0;
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

// One request and the response it must produce. The header checks are common to the rows and sit
// in the test; check covers the payload alone.
struct row {
  const char* name;
  ovx_u16 request_id;
  // Runs on a freshly made request, whose payload must already be the record of request_id, as
  // std::get throws on another alternative.
  std::function<void(ovx_api_msg_st&)> fill_request;
  ovx_u16 response_id;
  // Counts the header too: the raw rows expect 16 bytes fewer in the payload.
  ovx_u16 api_length;
  std::function<void(const ovx_api_msg_st&)> check;
};

std::vector<row> rows() {
  // For rows whose request needs no particular content.
  const auto none = [](ovx_api_msg_st&) {};
  std::vector<row> r;
  // 0x0A0B has two different bytes, so a swapped or truncated copy would show.
  r.push_back({"11: first u16, result, cause", OVX_CFG_11_ADDRESS_REQ,
               [](ovx_api_msg_st& m) { std::get<ovx_cfg_address_st>(m.payload).value1 = 0x0A0B; },
               OVX_CFG_12_VALUES_REQ, 28, [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_cfg_values_st>(m.payload);
                 EXPECT_EQ(p.value1, 0x0A0B);
                 EXPECT_EQ(p.value2, 0);
                 EXPECT_EQ(p.value3, 272u);
               }});
  // The three requests share one expected response. The check captures id by value because it runs
  // after this loop has ended.
  for (ovx_u16 id : {OVX_CFG_17_LONG_REQ, OVX_CFG_18_LONG_REQ, OVX_CFG_19_STRINGS_REQ}) {
    r.push_back({"17-19: second u16, api id, cause", id,
                 [](ovx_api_msg_st& m) {
                   // std::get_if gives null for the other alternatives, so one lambda serves three
                   // payload types and just the matching line takes effect.
                   if (auto* a = std::get_if<ovx_cfg_long17_st>(&m.payload)) a->head.value2 = 901;
                   if (auto* b = std::get_if<ovx_cfg_long18_st>(&m.payload)) b->head.value2 = 901;
                   if (auto* c = std::get_if<ovx_cfg_strings_st>(&m.payload)) c->value2 = 901;
                 },
                 OVX_CFG_20_QUAD_REQ, 28, [id](const ovx_api_msg_st& m) {
                   const auto& p = std::get<ovx_cfg_quad_st>(m.payload);
                   EXPECT_EQ(p.value1, 901);
                   // The response names the request it answers, so this value differs in the three
                   // rows.
                   EXPECT_EQ(p.value2, id);
                   EXPECT_EQ(p.value3, 272);
                 }});
  }
  r.push_back({"36 with address and lists", OVX_REGISTER_REQ,
               [](ovx_api_msg_st& m) {
                 auto& q = std::get<ovx_register_req_st>(m.payload);
                 // In the request the address is announced by bit 0x01, in the confirm by 0x04,
                 // which is why the expected mask below has both bits.
                 q.bit_mask = 0x01 | OVX_MASK_HEADER_LIST | OVX_MASK_BODY_LIST;
                 q.line = 2;
                 q.address = {{"sip:alice@example.net"}, 3};
                 q.headers = two_headers();
                 q.bodies.bodies.resize(1);
                 q.bodies.bodies[0].value = "<xml/>";
               },
               OVX_REGISTER_CFM, 312, [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_register_cfm_st>(m.payload);
                 EXPECT_EQ(p.bit_mask, 0x01u | 0x04u | OVX_MASK_HEADER_LIST | OVX_MASK_BODY_LIST);
                 EXPECT_EQ(p.line, 2);
                 EXPECT_EQ(p.result, 0);
                 EXPECT_EQ(p.error_cause, 272);
                 EXPECT_EQ(p.address.address.text, "sip:alice@example.net");
                 // Stops the check before the index below could run past a short list.
                 ASSERT_EQ(p.headers.headers.size(), 2u);
                 EXPECT_EQ(p.headers.headers[1].value.text, "timer");
                 ASSERT_EQ(p.bodies.bodies.size(), 1u);
                 EXPECT_EQ(p.bodies.bodies[0].value, "<xml/>");
               }});
  // The address is filled in but not flagged, so the row shows that the mask decides what is
  // copied, not the content.
  r.push_back({"36 without address", OVX_REGISTER_REQ,
               [](ovx_api_msg_st& m) {
                 auto& q = std::get<ovx_register_req_st>(m.payload);
                 q.line = 1;
                 q.address = {{"ignored"}, 3};  // its bit is clear
               },
               OVX_REGISTER_CFM, 312, [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_register_cfm_st>(m.payload);
                 EXPECT_EQ(p.bit_mask & 0x04u, 0u);
                 EXPECT_TRUE(p.address.address.text.empty());
                 EXPECT_EQ(p.line, 1);
               }});
  // Answered with an indication that carries a reason, so 272 does not appear in this check.
  r.push_back({"39: terminate with reason 38", OVX_CREATE_CALL_REQ, none, OVX_TERMINATE_CALL_IND,
               152, [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_terminate_call_ind_st>(m.payload);
                 EXPECT_EQ(p.bit_mask, 0u);
                 EXPECT_EQ(p.reason, 38);
               }});
  // The request's value comes back as the duration. No mask bit is set here on the request, yet
  // the response must flag the header list.
  r.push_back({"44: status 3, duration, cause", OVX_SUBSCRIBE_REQ,
               [](ovx_api_msg_st& m) {
                 auto& q = std::get<ovx_subscribe_req_st>(m.payload);
                 q.value = 3600;
                 q.headers = two_headers();
               },
               OVX_SUBSCRIPTION_STATUS_IND, 44, [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_subscription_status_ind_st>(m.payload);
                 EXPECT_EQ(p.bit_mask, 0x02u | OVX_MASK_HEADER_LIST);
                 EXPECT_EQ(p.status, 3);
                 EXPECT_EQ(p.duration, 3600u);
                 EXPECT_EQ(p.error_cause, 272u);
                 EXPECT_EQ(p.headers.headers.size(), 2u);
               }});
  // As for 44, the value 120 returns as the duration and the headers are flagged without a bit
  // being set by the row.
  r.push_back({"45: result, cause, duration", OVX_PUBLISH_REQ,
               [](ovx_api_msg_st& m) {
                 auto& q = std::get<ovx_publish_req_st>(m.payload);
                 q.value = 120;
                 q.headers = two_headers();
               },
               OVX_PUBLISH_RESP, 176, [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_publish_resp_st>(m.payload);
                 EXPECT_EQ(p.bit_mask, 0x02u | OVX_MASK_HEADER_LIST);
                 EXPECT_EQ(p.result, 0);
                 EXPECT_EQ(p.error_cause, 272u);
                 EXPECT_EQ(p.duration, 120u);
                 EXPECT_EQ(p.response_code, 0u);
               }});
  r.push_back({"46: result, cause", OVX_MESSAGE_REQ,
               [](ovx_api_msg_st& m) {
                 std::get<ovx_message_req_st>(m.payload).headers = two_headers();
               },
               OVX_MESSAGE_RESP, 40, [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_message_resp_st>(m.payload);
                 EXPECT_EQ(p.bit_mask, 0x02u | OVX_MASK_HEADER_LIST);
                 EXPECT_EQ(p.error_cause, 272u);
                 EXPECT_EQ(p.headers.headers[0].name.text, "User-Agent");
               }});
  r.push_back({"48: result, cause", OVX_REFER_REQ, none, OVX_REFER_RESP, 40,
               [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_refer_resp_st>(m.payload);
                 // An empty source clones successfully: the list is flagged, empty.
                 EXPECT_EQ(p.bit_mask, 0x02u | OVX_MASK_HEADER_LIST);
                 EXPECT_EQ(p.error_cause, 272u);
                 EXPECT_EQ(p.response_code, 0u);
                 EXPECT_TRUE(p.headers.headers.empty());
               }});
  // Unlike the other responses with a result and a mask, this one must leave the mask at 0
  // although result and cause are filled.
  r.push_back({"76: info response fields", OVX_INFO_REQ, none, OVX_INFO_RESP, 22,
               [](const ovx_api_msg_st& m) {
                 const auto& p = std::get<ovx_info_resp_st>(m.payload);
                 EXPECT_EQ(p.bit_mask, 0u);
                 EXPECT_EQ(p.result, 0);
                 EXPECT_EQ(p.error_cause, 272);
               }});
  // Raw images: result byte and cause behind the first word for 68 to 71, at the start for 74.
  struct raw_case {
    ovx_u16 request, response, length;
    // Offset of the result byte; the cause follows two bytes later. With 4 that is byte 4 and
    // bytes 6 to 7, with 0 it is byte 0 and bytes 2 to 3.
    std::size_t at;
  };
  // The 22-byte response has 22 - 16 = 6 payload bytes, enough for a cause at 2 to 3 but not at 6
  // to 7.
  for (const raw_case c : {raw_case{OVX_CALL_HOLD_REQ, OVX_CALL_HOLD_RESP, 184, 4},
                           raw_case{OVX_CALL_83_RAW, OVX_CALL_70_RAW, 32, 4},
                           raw_case{OVX_CALL_RESUME_REQ, OVX_CALL_RESUME_RESP, 184, 4},
                           raw_case{OVX_CALL_85_RAW, OVX_CALL_74_RAW, 22, 0},
                           raw_case{OVX_CALL_86_RAW, OVX_CALL_71_RAW, 32, 4}}) {
    // c is captured by value, since the row outlives the loop variable.
    r.push_back({"raw image", c.request, none, c.response, c.length, [c](const ovx_api_msg_st& m) {
                   const auto& b = std::get<ovx_raw_payload_st>(m.payload).bytes;
                   // Must hold before the indexing below.
                   ASSERT_EQ(b.size(), c.length - 16u);
                   EXPECT_EQ(b[c.at], 0);
                   EXPECT_EQ(raw_u16(m, c.at + 2), 272);
                   // Everything outside the two cause bytes must be zero, so stray writes and
                   // unset filler are caught. The index is printed on failure.
                   for (std::size_t i = 0; i < b.size(); ++i) {
                     if (i < c.at + 2 || i >= c.at + 4) {
                       EXPECT_EQ(b[i], 0) << i;
                     }
                   }
                 }});
  }
  return r;
}

// Runs the whole table through ovx_cmn_send_failure_resp: build a request, send, then compare the
// single recorded message with the row.
TEST_F(FailureRespTest, EveryAnsweredRequestGetsItsResponse) {
  // A current call context of another application must not redirect the answers.
  ovx_call_ctx_st other_call;
  // Both ids differ from the 0x0012 and 77 of request(), so an answer addressed from this context
  // would fail the header checks.
  other_call.call_id = 0x8001;
  other_call.app_id = 5;
  glb_.current_call_ctx = &other_call;
  for (const row& r : rows()) {
    // Some rows share a name, so the request id is added to tell them apart.
    SCOPED_TRACE(std::string(r.name) + " request " + std::to_string(r.request_id));
    ovx_api_msg_st req = request(r.request_id);
    r.fill_request(req);
    // Without this the count below would include the answers to earlier rows.
    rec_.seen.clear();
    ovx_u16 ecode = 0;
    ASSERT_EQ(ovx_cmn_send_failure_resp(&glb_, &req, &ecode), OVX_SUCCESS);
    ASSERT_EQ(rec_.seen.size(), 1u);
    const ovx_api_msg_st& m = rec_.seen[0];
    EXPECT_EQ(m.header.api_id, r.response_id);
    EXPECT_EQ(m.header.api_length, r.api_length);
    EXPECT_EQ(m.header.version, 1);
    EXPECT_EQ(m.header.source_id, 0);
    EXPECT_EQ(m.header.destination_id, OVX_MODULE_PA);
    EXPECT_EQ(m.header.call_id, 0x0012);
    EXPECT_EQ(m.header.app_id, 77u);
    r.check(m);
    // Encoding comes last and uses the recorded copy. The codec reports success as 1, and its
    // error code is printed if it fails.
    ovx_encoded_msg wire;
    uint32_t length = 0;
    uint16_t error = 0;
    EXPECT_EQ(ovx_clib_encode_api_msg(&m, wire, length, error), 1) << "codec error " << error;
  }
  // other_call is a local, so the shared block must not keep pointing at it.
  glb_.current_call_ctx = nullptr;
}

// First a dispatcher that fails, whose result must come back though the message was delivered;
// then three calls that must fail without delivering anything.
TEST_F(FailureRespTest, ResultIsTheDispatchersAndNothingGoesOutOtherwise) {
  ovx_api_msg_st req = request(OVX_CREATE_CALL_REQ);
  ovx_u16 ecode = 0;
  rec_.answer = OVX_FAILURE;
  EXPECT_EQ(ovx_cmn_send_failure_resp(&glb_, &req, &ecode), OVX_FAILURE);
  EXPECT_EQ(rec_.seen.size(), 1u);

  // Back to success, so the failures below cannot come from the dispatcher's reply.
  rec_.answer = OVX_SUCCESS;
  ovx_api_msg_st not_answered = request(OVX_TERMINATE_CALL_REQ);
  EXPECT_EQ(ovx_cmn_send_failure_resp(&glb_, &not_answered, &ecode), OVX_FAILURE);
  EXPECT_EQ(ovx_cmn_send_failure_resp(&glb_, nullptr, &ecode), OVX_FAILURE);
  ovx_cmn_set_app_dispatcher(nullptr);
  EXPECT_EQ(ovx_cmn_send_failure_resp(&glb_, &req, &ecode), OVX_FAILURE);
  // Still the one message from the first call.
  EXPECT_EQ(rec_.seen.size(), 1u);
}

// Calls ovx_cmn_fill_failure_resp directly. Unlike the send path above, it takes call and
// application ids from the current call context.
TEST_F(FailureRespTest, GenericFillerAddressesFromTheCurrentCallContext) {
  struct addr_case {
    const char* name;
    bool with_call;
    ovx_u16 call_id;
    ovx_u32 app_id;
  };
  // Without a context both ids are 0xFFFF, also for the application id, although that field is 32
  // bits wide.
  for (const addr_case c : {addr_case{"call context", true, 0x8003, 9},
                            addr_case{"none", false, 0xFFFF, 0xFFFF}}) {
    SCOPED_TRACE(c.name);
    ovx_call_ctx_st call;
    call.call_id = 0x8003;
    call.app_id = 9;
    glb_.current_call_ctx = c.with_call ? &call : nullptr;
    ovx_api_msg_st m;  // empty payload: becomes the id's record
    // Result 1 must land in byte 4 and cause 0x0110, which is 272, in bytes 6 to 7.
    ASSERT_EQ(ovx_cmn_fill_failure_resp(&glb_, &m, 2, OVX_CALL_HOLD_RESP, 1, 0x0110),
              OVX_SUCCESS);
    EXPECT_EQ(m.header.api_id, OVX_CALL_HOLD_RESP);
    EXPECT_EQ(m.header.source_id, OVX_MODULE_OVX);
    EXPECT_EQ(m.header.destination_id, 2);
    // The table expects 184 for this same id from ovx_cmn_send_failure_resp, so the length depends
    // on which function built the message.
    EXPECT_EQ(m.header.api_length, 22);
    EXPECT_EQ(m.header.call_id, c.call_id);
    EXPECT_EQ(m.header.app_id, c.app_id);
    const auto& b = std::get<ovx_raw_payload_st>(m.payload).bytes;
    // Eight bytes are needed because the cause is read from bytes 6 and 7.
    ASSERT_GE(b.size(), 8u);
    EXPECT_EQ(b[4], 1);
    EXPECT_EQ(raw_u16(m, 6), 0x0110);
  }
  glb_.current_call_ctx = nullptr;
  // This filler does not take OVX_REGISTER_CFM, nor a null message.
  ovx_api_msg_st wrong;
  EXPECT_EQ(ovx_cmn_fill_failure_resp(&glb_, &wrong, 2, OVX_REGISTER_CFM, 0, 272), OVX_FAILURE);
  EXPECT_EQ(ovx_cmn_fill_failure_resp(&glb_, nullptr, 2, OVX_INFO_RESP, 0, 272), OVX_FAILURE);
}

// Frees the same message twice, first with the header bit unset and then set, so the mask is the
// one difference. Record must be the payload type that id produces, or std::get throws.
template <typename Record>
void free_flagged_headers(ovx_glb_pdb_st* glb, ovx_u16 id) {
  SCOPED_TRACE(id);
  ovx_api_msg_st r = ovx_clib_make_api_msg(id, 6, 2);
  auto& p = std::get<Record>(r.payload);
  p.headers = two_headers();
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_cmn_free_api_lists(glb, &r, &ecode), OVX_SUCCESS);
  EXPECT_EQ(p.headers.headers.size(), 2u);  // not flagged: not the response's
  p.bit_mask = OVX_MASK_HEADER_LIST;
  EXPECT_EQ(ovx_cmn_free_api_lists(glb, &r, &ecode), OVX_SUCCESS);
  EXPECT_TRUE(p.headers.headers.empty());
}

// The confirm carries two lists. Flagging just the bodies shows that one bit does not free the
// other list; the four calls at the end repeat the header case for other records.
TEST_F(FailureRespTest, ListsAreFreedOnlyUnderTheirPresenceBits) {
  ovx_api_msg_st m = ovx_clib_make_api_msg(OVX_REGISTER_CFM, 6, 2);
  auto& cfm = std::get<ovx_register_cfm_st>(m.payload);
  cfm.headers = two_headers();
  cfm.bodies.bodies.resize(2);
  cfm.bit_mask = OVX_MASK_BODY_LIST;
  ovx_u16 ecode = 0;
  EXPECT_EQ(ovx_cmn_free_api_lists(&glb_, &m, &ecode), OVX_SUCCESS);
  EXPECT_EQ(cfm.headers.headers.size(), 2u);
  EXPECT_TRUE(cfm.bodies.bodies.empty());

  free_flagged_headers<ovx_subscription_status_ind_st>(&glb_, OVX_SUBSCRIPTION_STATUS_IND);
  free_flagged_headers<ovx_publish_resp_st>(&glb_, OVX_PUBLISH_RESP);
  free_flagged_headers<ovx_message_resp_st>(&glb_, OVX_MESSAGE_RESP);
  free_flagged_headers<ovx_refer_resp_st>(&glb_, OVX_REFER_RESP);
}

}  // namespace
