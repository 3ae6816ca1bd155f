// Common functions: keyed and generic lists on the client pools, address classes, tokens and
// parameter lookup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ims/runtime/cfg.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/dbm.h"
#include "ims/runtime/port_string.h"
#include "ims/runtime/tests/runtime_fixture.h"

namespace {

// Calls the helpers on small hand-built inputs and compares return codes, output arguments and the
// structures left behind. The fixture initialises the modules first, because the list nodes, the
// configuration record and the line data are reached through the client record glb_. The address
// and parameter tests need no client and are plain TESTs. The list tests store addresses of local
// variables as payloads, so they set the payload pointers to nullptr before the list is freed.
class CmnTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    ovx_u16 ecode = 0;
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a client
    // whose modules did not initialise.
    ASSERT_EQ(ovx_mrm_init_modules(&glb_, &ecode), OVX_SUCCESS);
  }
};

TEST_F(CmnTest, KeyedListFindsByAnEqualKeyElsewhere) {
  ovx_internal_node_st* head = nullptr;
  ovx_u32 k1 = 10, k2 = 20;
  int p1 = 1, p2 = 2;
  ASSERT_EQ(ovx_cmn_add_node_to_internal_list(&glb_, &head, &p1, &k1, nullptr), OVX_SUCCESS);
  ASSERT_EQ(ovx_cmn_add_node_to_internal_list(&glb_, &head, &p2, &k2, nullptr), OVX_SUCCESS);
  // A second variable with the same value: the lookup has to compare the key's contents, since
  // comparing addresses would not match &k2.
  const ovx_u32 probe = 20;
  const ovx_internal_node_st* n = ovx_cmn_find_node(head, &probe);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->payload, &p2);
  EXPECT_NE(n->key, &k2);  // the key was copied
  const ovx_u32 missing = 30;
  EXPECT_EQ(ovx_cmn_find_node(head, &missing), nullptr);
  // Payloads are not pool blocks here: detach them before the free.
  for (ovx_internal_node_st* i = head; i != nullptr; i = i->next) i->payload = nullptr;
  EXPECT_EQ(ovx_cmn_free_internal_list(&glb_, &head, 0), OVX_SUCCESS);
  // The free clears the caller's head through its address, which is what turns the next call into
  // the empty-list case.
  EXPECT_EQ(head, nullptr);
  EXPECT_EQ(ovx_cmn_free_internal_list(&glb_, &head, 0), OVX_FAILURE);  // empty list
}

TEST_F(CmnTest, RequestsAnsweredWhileInitCompleteIsPending) {
  ovx_u8 pending = 0;
  ASSERT_EQ(ovx_cmn_check_init_complete_pending(&glb_, &pending), OVX_SUCCESS);
  // A freshly initialised configuration starts with init complete pending.
  EXPECT_EQ(pending, 1);
  ovx_api_msg_st reg;
  reg.header.api_id = OVX_REGISTER_REQ;
  ovx_register_req_st r;
  reg.payload = r;
  EXPECT_EQ(ovx_cmn_api_needs_failure_resp(&glb_, &reg), 1);  // no expiry: a registration
  // The expiry counts together with bit 0x04: with the bit set, expiry 0 expects no failure
  // response and expiry 3600 expects one. The payload is assigned again after each change so that
  // the message carries the values under test.
  r.bit_mask = 0x04;
  r.expiry = 0;
  reg.payload = r;
  EXPECT_EQ(ovx_cmn_api_needs_failure_resp(&glb_, &reg), 0);  // a deregistration
  r.expiry = 3600;
  reg.payload = r;
  EXPECT_EQ(ovx_cmn_api_needs_failure_resp(&glb_, &reg), 1);
  ovx_api_msg_st sub;
  sub.header.api_id = OVX_SUBSCRIBE_REQ;
  ovx_subscribe_req_st s;
  sub.payload = s;
  // A subscribe request depends on its value as well: left at its default it expects 0, with value
  // 5 it expects 1.
  EXPECT_EQ(ovx_cmn_api_needs_failure_resp(&glb_, &sub), 0);
  s.value = 5;
  sub.payload = s;
  EXPECT_EQ(ovx_cmn_api_needs_failure_resp(&glb_, &sub), 1);
  // For these ids the header alone decides, as no payload is set. The id is streamed into the
  // expectation so that a failure tells which one it was.
  for (ovx_u16 id : {11, 39, 48, 76, 86}) {
    ovx_api_msg_st m;
    m.header.api_id = id;
    EXPECT_EQ(ovx_cmn_api_needs_failure_resp(&glb_, &m), 1) << id;
  }
  ovx_api_msg_st other;
  other.header.api_id = 41;
  EXPECT_EQ(ovx_cmn_api_needs_failure_resp(&glb_, &other), 0);
}

TEST_F(CmnTest, GenericListOrderAndCount) {
  ovx_list_node_st* head = nullptr;
  int a = 1, b = 2, c = 3;
  // Nodes are appended at the tail, so the walk below meets a, b and c in the order they were
  // added.
  for (int* p : {&a, &b, &c}) ASSERT_EQ(ovx_cmn_add_node_to_list(&glb_, &head, p), OVX_SUCCESS);
  ovx_u8 count = 0;
  ovx_cmn_get_list_count(head, &count);
  EXPECT_EQ(count, 3);
  // A nullptr as the previous payload asks for the first one; otherwise the node holding that
  // payload pointer is searched and its successor's payload returned.
  EXPECT_EQ(ovx_cmn_next_list_node_data(head, nullptr), &a);
  EXPECT_EQ(ovx_cmn_next_list_node_data(head, &a), &b);
  EXPECT_EQ(ovx_cmn_next_list_node_data(head, &c), nullptr);
  for (ovx_list_node_st* i = head; i != nullptr; i = i->next) i->payload = nullptr;
  EXPECT_EQ(ovx_cmn_free_list(&glb_, &head, 0), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_free_list(&glb_, &head, 0), OVX_FAILURE);
}

TEST_F(CmnTest, KeyedListWalk) {
  ovx_internal_node_st* head = nullptr;
  // An empty list, the last payload and a payload that is not on the list all give nullptr, so a
  // caller cannot tell these cases apart from the result.
  EXPECT_EQ(ovx_cmn_next_internal_node_data(head, nullptr), nullptr);
  ovx_u32 keys[] = {1, 2};
  int a = 1, b = 2, stranger = 3;
  ASSERT_EQ(ovx_cmn_add_node_to_internal_list(&glb_, &head, &a, &keys[0], nullptr), OVX_SUCCESS);
  ASSERT_EQ(ovx_cmn_add_node_to_internal_list(&glb_, &head, &b, &keys[1], nullptr), OVX_SUCCESS);
  EXPECT_EQ(ovx_cmn_next_internal_node_data(head, nullptr), &a);
  EXPECT_EQ(ovx_cmn_next_internal_node_data(head, &a), &b);
  EXPECT_EQ(ovx_cmn_next_internal_node_data(head, &b), nullptr);
  EXPECT_EQ(ovx_cmn_next_internal_node_data(head, &stranger), nullptr);
  for (ovx_internal_node_st* i = head; i != nullptr; i = i->next) i->payload = nullptr;
  EXPECT_EQ(ovx_cmn_free_internal_list(&glb_, &head, 0), OVX_SUCCESS);
}

TEST_F(CmnTest, EngineReadyFollowsTheConfigurationsNotReadyFlag) {
  ovx_u16 ecode = 0;
  // Starts at 7, a value that is neither answer, so that the 0 expected next must have been
  // written by the call.
  ovx_u8 ready = 7;
  EXPECT_EQ(ovx_cmn_check_engine_ready(nullptr, &ready, &ecode), OVX_FAILURE);
  // Even when it fails for want of a client, the check writes 0 to the output, so a caller that
  // ignores the return code still sees "not ready".
  EXPECT_EQ(ready, 0);
  EXPECT_EQ(ecode, OVX_ERR_NO_MODULE_DATA);
  void* data = nullptr;
  ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &data, &ecode), OVX_SUCCESS);
  // This is the live record and not a copy: setting not_ready through it below changes the answer
  // of the next check.
  auto* cfg = static_cast<ovx_cfg_data_st*>(data);
  ASSERT_EQ(ovx_cmn_check_engine_ready(&glb_, &ready, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ready, 1);
  cfg->not_ready = 1;
  ready = 7;
  ASSERT_EQ(ovx_cmn_check_engine_ready(&glb_, &ready, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ready, 0);
}

// The check refuses a TCP-only transport and one whose server is not open (slot 10).
TEST_F(CmnTest, TransportCheckByModeAndServerSlots) {
  ovx_u16 ecode = 0;
  ovx_dbm_sizing_st sizing;
  sizing.num_lines = 2;
  sizing.max_calls = 1;
  sizing.max_registrations = 1;
  sizing.service_count = 1;
  sizing.max_apps = 1;
  ASSERT_EQ(ovx_dbm_init(&glb_, &sizing, &ecode), OVX_SUCCESS);
  void* data = nullptr;
  ASSERT_EQ(ovx_dbm_get_module_glb_data(&glb_, OVX_INT_MODULE_CFG, &data, &ecode), OVX_SUCCESS);
  auto* cfg = static_cast<ovx_cfg_data_st*>(data);
  EXPECT_EQ(ovx_cmn_check_transport_is_tcp(&glb_, 0), OVX_FAILURE);  // defaults: mode 2, all 10

  // Mode 0 looks at the first value and mode 3 at the third; mode 2 is refused when the first two
  // are both 10. Mode 1 expects 0 and mode 4 expects 1 whatever the values are. For example, mode
  // 2 with {10, 5, 10} expects 1 because the second value is not 10.
  const struct {
    const char* legend;
    ovx_u8 mode;
    ovx_u16 values[3];
    ovx_return_t result;
  } rows[] = {
      {"mode 0 first value 10", 0, {10, 5, 5}, 0},
      {"mode 0 first value other", 0, {5, 10, 10}, 1},
      {"mode 1 (TCP only) with its server", 1, {10, 5, 10}, 0},
      {"mode 1 (TCP only) with every server", 1, {5, 5, 5}, 0},
      {"mode 2 both 10", 2, {10, 10, 5}, 0},
      {"mode 2 only the first 10", 2, {10, 5, 10}, 1},
      {"mode 3 third value 10", 3, {5, 5, 10}, 0},
      {"mode 3 third value other", 3, {10, 10, 5}, 1},
      {"unknown mode", 4, {10, 10, 10}, 1},
  };
  ovx_line_data_st* line = nullptr;
  ovx_u8 created = 0;
  ASSERT_EQ(ovx_dbm_alloc_line_data(&glb_, 1, &line, &created, &ecode), OVX_SUCCESS);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.legend);
    // The client's own settings.
    cfg->per_line_transport = 0;
    cfg->self_transport_mode = r.mode;
    std::copy(std::begin(r.values), std::end(r.values), cfg->per_mode_transport);
    // The line is given mode 0 with 10 in its slots, which would be refused. A row expecting 1
    // therefore fails if the line's settings are used while per_line_transport is 0.
    line->transport_mode = 0;
    std::fill(std::begin(line->server_slots), std::end(line->server_slots), 10);
    EXPECT_EQ(ovx_cmn_check_transport_is_tcp(&glb_, 1), r.result);
    // The line's settings, with the client's saying the opposite.
    cfg->per_line_transport = 2;
    cfg->self_transport_mode = 0;
    // The client's mode is 0 here, so its first value decides: 5 would give 1 in a row that
    // expects 0, and 10 would give 0 in a row that expects 1. A pass shows that the line's
    // settings were used.
    std::fill(std::begin(cfg->per_mode_transport), std::end(cfg->per_mode_transport),
              r.result == 0 ? 5 : 10);
    line->transport_mode = r.mode;
    std::copy(std::begin(r.values), std::end(r.values), line->server_slots);
    EXPECT_EQ(ovx_cmn_check_transport_is_tcp(&glb_, 1), r.result);
  }
  EXPECT_EQ(ovx_cmn_check_transport_is_tcp(&glb_, 0), OVX_FAILURE);  // line 0 has no data
  EXPECT_EQ(ovx_cmn_check_transport_is_tcp(nullptr, 0), OVX_FAILURE);
  (void)ovx_dbm_dealloc_line_data(&glb_, 1, &ecode);
}

TEST(CmnAddress, ValidateClasses) {
  const struct {
    const char* text;
    // With 0 the class is worked out from the text; another value is checked against the text and
    // kept. So "user@ims" becomes 3 when 0 is declared, passes as 6 when 6 is declared, and is
    // refused when 4 is declared.
    ovx_u8 declared;
    ovx_return_t rc;
    // In the refused rows the type stays as it was declared, so a failure does not alter the
    // address.
    ovx_u8 type_after;
  } rows[] = {
      {"+12AB", 0, 1, 4},       {"12-34", 0, 1, 5},     {"+1@ims", 0, 0, 0},
      {"user@ims", 0, 1, 3},    {"user@ims", 6, 1, 6},  {"user@ims", 4, 0, 4},
      {"12AB", 5, 1, 5},        {"12AB", 3, 0, 3},      {"xyz", 0, 0, 0},
      {"", 0, 0, 0},            {"+", 0, 1, 4},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.text) + " declared " + std::to_string(r.declared));
    ovx_address_st a;
    a.address.text = r.text;
    a.address_type = r.declared;
    EXPECT_EQ(ovx_cmn_validate_address(nullptr, &a), r.rc);
    EXPECT_EQ(a.address_type, r.type_after);
  }
}

TEST(CmnAddress, TransportAddressText) {
  ovx_transport_addr_st a;
  ASSERT_EQ(ovx_cmn_str_to_transport_addr("192.168.1.20", &a), OVX_SUCCESS);
  // The starting text shows whether a conversion wrote to the buffer; it is put back before the
  // text-type case because the numeric one overwrites it.
  char text[OVX_MAX_STR_LEN + 1] = "unchanged";
  ASSERT_EQ(ovx_cmn_transport_addr_to_str(&a, text), OVX_SUCCESS);
  EXPECT_STREQ(text, "192.168.1.20");
  EXPECT_EQ(ovx_cmn_str_to_transport_addr(nullptr, &a), OVX_FAILURE);
  a.type = OVX_TRANSPORT_ADDR_TEXT;
  a.host_name.text = "self.ims";
  std::strcpy(text, "unchanged");
  // For an address of text type this conversion leaves the buffer alone, whereas
  // ovx_cmn_nw_addr_to_str writes the host name.
  ovx_cmn_transport_addr_to_str(&a, text);
  EXPECT_STREQ(text, "unchanged");
  ovx_cmn_nw_addr_to_str(&a, text);
  EXPECT_STREQ(text, "self.ims");
}

TEST(CmnParams, TokensAndValues) {
  char work[OVX_MAX_STR_LEN + 1];
  const char* value = "x";
  ASSERT_EQ(ovx_cmn_get_param_value("sip:a@b;transport=tcp;lr", "transport", work, &value),
            OVX_SUCCESS);
  EXPECT_STREQ(value, "tcp");
  // A parameter without "=" counts as found but has no value: the call succeeds and replaces the
  // earlier pointer with nullptr.
  ASSERT_EQ(ovx_cmn_get_param_value("sip:a@b;transport=tcp;lr", "lr", work, &value), OVX_SUCCESS);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(ovx_cmn_get_param_value("a=1 b=2", "c", work, &value), OVX_FAILURE);
  // Not in the text: the headers of that name are tried; one without a value does not count.
  ovx_header_list_st headers;
  // For "transport" in "Via", the empty "transport=" is passed over, "branch=z9" is another
  // parameter, and udp stands before tcp, so udp is the answer.
  headers.headers = {{{"Contact"}, {"expires=60"}},
                     {{"Via"}, {"transport="}},
                     {{"Via"}, {"branch=z9"}},
                     {{"Via"}, {"transport=udp"}},
                     {{"Via"}, {"transport=tcp"}}};
  ASSERT_EQ(ovx_cmn_get_param_value("a=1", "transport", work, &value, "Via", &headers),
            OVX_SUCCESS);
  EXPECT_STREQ(value, "udp");
  // "expires" does occur in the list, but under "Contact", and the search is confined to the
  // header name given.
  EXPECT_EQ(ovx_cmn_get_param_value("a=1", "expires", work, &value, "Via", &headers),
            OVX_FAILURE);
  EXPECT_EQ(ovx_cmn_get_param_value("a=1", "transport", work, &value, "Via", nullptr),
            OVX_FAILURE);
  ASSERT_EQ(ovx_cmn_get_param_value("transport=sctp", "transport", work, &value, "Via", &headers),
            OVX_SUCCESS);
  EXPECT_STREQ(value, "sctp");  // the text first
  // A header value longer than the work buffer is cut.
  headers.headers = {{{"Via"}, {"transport=" + std::string(300, 't')}}};
  ASSERT_EQ(ovx_cmn_get_param_value("a=1", "transport", work, &value, "Via", &headers),
            OVX_SUCCESS);
  // The cut applies to the value and not to the whole header text: counting the ten characters of
  // "transport=" would leave a shorter value.
  EXPECT_EQ(std::strlen(value), OVX_MAX_STR_LEN);
  // A parameter text longer than the work buffer is cut, never written past it.
  const std::string long_params(400, 'p');
  EXPECT_EQ(ovx_cmn_get_param_value(long_params.c_str(), "q", work, &value), OVX_FAILURE);

  // Leading and doubled separators produce no empty tokens, so this text gives exactly a, b and c.
  char text[] = ";;a;b;;c";
  char* cursor = nullptr;
  EXPECT_STREQ(ovx_port_strtok_r(text, ";", &cursor), "a");
  EXPECT_STREQ(ovx_port_strtok_r(nullptr, ";", &cursor), "b");
  EXPECT_STREQ(ovx_port_strtok_r(nullptr, ";", &cursor), "c");
  // Returning the last token sets the cursor to nullptr, and a further call with that cursor
  // returns nullptr.
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(ovx_port_strtok_r(nullptr, ";", &cursor), nullptr);
}

}  // namespace
