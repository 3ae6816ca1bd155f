// Port string, time and address routines.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <tuple>

#include "ims/runtime/port_context.h"
#include "ims/runtime/port_string.h"
#include "ims/runtime/tests/manual_clock.h"

namespace {

// Exact return values are checked, not just signs. strcmp gives the difference of the first
// differing bytes taken as unsigned, so "\xff" against "a" is 255 - 97 = 158. strcasecmp keeps
// that difference modulo 256, so it is never negative here. strprefixcmp takes the prefix first:
// with the longer text in front, the result is its first byte past the other's end, 't'.
TEST(PortString, ComparisonsTable) {
  const struct {
    const char* fn;
    const char* a;
    const char* b;
    int expected;
  } rows[] = {
      {"strcmp", "abc", "abc", 0},
      {"strcmp", "abc", "abd", 'c' - 'd'},
      {"strcmp", "ab", "abc", -'c'},
      {"strcmp", "\xff", "a", 0xff - 'a'},
      {"strcasecmp", "abc", "ABD", 255},  // C - D modulo 256
      {"strcasecmp", "Hello", "hELLO", 0},
      {"strcasecmp", "b", "A", 1},
      {"strprefixcmp", "Con", "Content-Length", 0},
      {"strprefixcmp", "Content-Length", "Con", 't'},
      {"strprefixcmp", "abc", "abc", 0},
      {"strprefixcmp", "abd", "abc", 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.fn) + " " + r.a + " / " + r.b);
    int got = 0;
    // The name in fn must match one of these three exactly. Otherwise got stays 0, and a row
    // expecting 0 passes without calling anything.
    if (std::strcmp(r.fn, "strcmp") == 0) got = ovx_port_strcmp(r.a, r.b);
    if (std::strcmp(r.fn, "strcasecmp") == 0) got = ovx_port_strcasecmp(r.a, r.b);
    if (std::strcmp(r.fn, "strprefixcmp") == 0) got = ovx_port_strprefixcmp(r.a, r.b);
    EXPECT_EQ(got, r.expected);
  }
  // The limit of 3 stops before the differing fourth character, and a limit of 0 compares nothing
  // and counts as equal.
  EXPECT_EQ(ovx_port_strncmp("abcX", "abcY", 3), 0);
  EXPECT_NE(ovx_port_strncmp("abcX", "abcY", 4), 0);
  EXPECT_EQ(ovx_port_strncmp("a", "b", 0), 0);
}

TEST(PortString, CopyAppendAndSearch) {
  char buf[32] = {};
  char* end = ovx_port_strcpy(buf, "abc");
  // The copy returns the position after the terminator, not the start as in the C library: three
  // characters plus the null give buf + 4. Appending "de" makes five plus the null, buf + 6.
  EXPECT_EQ(end, buf + 4);
  end = ovx_port_strcat(buf, "de");
  EXPECT_EQ(end, buf + 6);
  EXPECT_STREQ(buf, "abcde");
  EXPECT_EQ(ovx_port_strchr(buf, 'c'), buf + 2);
  // Unlike the standard strchr, searching for the terminator finds nothing.
  EXPECT_EQ(ovx_port_strchr(buf, '\0'), nullptr);
  EXPECT_EQ(ovx_port_strlen(buf), 5u);
  unsigned char bytes[4] = {1, 2, 3, 4};
  // Source and destination overlap with the source one byte ahead, so 1 2 3 4 must become 2 3 4 4.
  ovx_port_memcpy(bytes, bytes + 1, 3);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(bytes[2], 4);
  ovx_port_memset(bytes, 7, 2);
  EXPECT_EQ(bytes[1], 7);
}

TEST(PortString, ItoaCoversTheWholeSignedRange) {
  const struct {
    ovx_s32 value;
    const char* text;
  } rows[] = {{0, "0"}, {42, "42"}, {-7, "-7"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    // INT_MIN sets the size: "-2147483648" has 11 characters plus the terminator. Its magnitude
    // does not fit a signed 32-bit integer, so a plain negation would overflow.
    char text[12];
    EXPECT_STREQ(ovx_port_itoa(r.value, text), r.text);
  }
}

// Parsing never fails on these inputs: whatever is not exactly four groups of one to three digits,
// each at most 255, is kept as a host name. The return value is therefore success in every row,
// and callers have to look at type. Even the empty text becomes a host name.
TEST(PortAddress, DottedTextBecomesOctetsOtherwiseHostName) {
  const struct {
    const char* text;
    ovx_u8 type;
    std::array<ovx_u8, 4> octets;
  } rows[] = {
      {"10.0.0.1", OVX_TRANSPORT_ADDR_IPV4, {10, 0, 0, 1}},
      {"255.255.255.255", OVX_TRANSPORT_ADDR_IPV4, {255, 255, 255, 255}},
      {"0.0.0.0", OVX_TRANSPORT_ADDR_IPV4, {0, 0, 0, 0}},
      {"10.0.0.1.", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
      {"10.0.1", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
      {"10.0.0.256", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
      {"10.0.0.1.5", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
      {"10..0.1", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
      {"1a.0.0.1", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
      {"10.0.0.0001", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
      {"ims.example.net", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
      {"", OVX_TRANSPORT_ADDR_HOST_NAME, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.text);
    ovx_transport_addr_st a;
    EXPECT_EQ(ovx_port_str_to_ipv4(r.text, &a), OVX_SUCCESS);
    EXPECT_EQ(a.type, r.type);
    if (r.type == OVX_TRANSPORT_ADDR_IPV4) {
      EXPECT_EQ(a.ipv4, r.octets);
    } else {
      EXPECT_EQ(a.host_name.text, r.text);
    }
    // Despite its name this converts no number: it returns 1 for dotted IPv4 text and 0 for the
    // rest, null included.
    EXPECT_EQ(ovx_port_atoi(r.text), r.type == OVX_TRANSPORT_ADDR_IPV4 ? 1 : 0);
  }
  EXPECT_EQ(ovx_port_atoi(nullptr), 0);
  // A host name longer than the string capacity is cut, never written past it.
  const std::string long_name(300, 'h');
  ovx_transport_addr_st a;
  ovx_port_str_to_ipv4(long_name.c_str(), &a);
  EXPECT_EQ(a.host_name.text.size(), OVX_MAX_STR_LEN);
}

TEST(PortAddress, TransportAndIpv4Comparison) {
  ovx_transport_addr_st a, b;
  ovx_port_str_to_ipv4("10.1.2.3", &a);
  ovx_port_str_to_ipv4("10.1.2.3", &b);
  a.port = 5060;
  b.port = 5060;
  // These comparisons return 1 for equal and 0 for different, the reverse of the strcmp
  // convention.
  EXPECT_EQ(ovx_port_compare_transport_addr(&a, &b), 1);
  b.port = 5061;
  EXPECT_EQ(ovx_port_compare_transport_addr(&a, &b), 0);
  EXPECT_EQ(ovx_port_compare_ipv4_addr(&a, &b), 1);  // ports are not compared
  ovx_port_str_to_ipv4("10.1.2.4", &b);
  EXPECT_EQ(ovx_port_compare_ipv4_addr(&a, &b), 0);
  ovx_transport_addr_st h1, h2;
  ovx_port_str_to_ipv4("pcscf", &h1);
  ovx_port_str_to_ipv4("pcscf", &h2);
  EXPECT_EQ(ovx_port_compare_transport_addr(&h1, &h2), 1);
  ovx_port_str_to_ipv4("pcscg", &h2);
  EXPECT_EQ(ovx_port_compare_transport_addr(&h1, &h2), 0);
  EXPECT_EQ(ovx_port_compare_ipv4_addr(&h1, &h2), 1);  // equal types suffice
  h1.type = h2.type = 7;
  EXPECT_EQ(ovx_port_compare_transport_addr(&h1, &h2), 0);
}

// Functions that allocate from the client pools through the published global context.
class PortPoolStringTest : public ::testing::Test {
 protected:
  // Links glb_ to data_ to ctx_ by pointer and publishes glb_, which is how functions without a
  // context argument find the pools. The tables are reset first so that the two general pools get
  // handles 1 and 2, the ones InUse adds up.
  PortPoolStringTest() {
    ovx_port_init_pool_tables();
    ovx_pool_config_st general;
    general.count = 2;
    general.entries[0] = {64, 8, 0};
    general.entries[1] = {512, 4, 0};
    ovx_u16 ecode = 0;
    EXPECT_EQ(ovx_port_create_general_pools(&ctx_, &general, &ecode), OVX_SUCCESS);
    ovx_mrm_init_glb_pdb(&glb_);
    data_.port_ctx = &ctx_;
    glb_.glb_data = &data_;
    ovx_port_set_global_context(&glb_);
  }
  ~PortPoolStringTest() override {
    // The global context points into this fixture, so it is withdrawn before the members are
    // destroyed. Clearing the hooks keeps later tests from reaching the fakes.
    ovx_port_set_global_context(nullptr);
    ovx_port_set_pltfm_hooks({});
    ovx_port_init_pool_tables();
  }

  // Sums the blocks taken from the fixture's two pools; 0 at the end of a test means nothing
  // leaked. Another general pool in the constructor would need a higher bound here.
  ovx_u32 InUse() const {
    ovx_u32 n = 0;
    for (ovx_pool_handle_t h = 1; h <= 2; ++h) n += ovx_port_pool_blocks_in_use(h);
    return n;
  }

  ovx_port_context_st ctx_;
  ovx_glb_data_st data_;
  ovx_glb_pdb_st glb_;
};

TEST_F(PortPoolStringTest, CaseInsensitiveSearchFreesItsCopies) {
  const char* text = "HTTP/1.1 200 OK\ncontent-length: 5\n";
  // The match points into the caller's text, not into a pool copy: "HTTP/1.1 200 OK" is 15
  // characters, so the newline sits at index 15. The copies must be freed on a hit and on a miss
  // alike.
  EXPECT_EQ(ovx_port_strcasestr(text, "\nCONTENT-LENGTH:"), text + 15);
  EXPECT_EQ(ovx_port_strcasestr(text, "chunked"), nullptr);
  EXPECT_EQ(InUse(), 0u);
}

TEST_F(PortPoolStringTest, StrdupAndFreeGlobal) {
  char* copy = ovx_port_strdup("sip:alice@ims");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "sip:alice@ims");
  // The 14 bytes with terminator fit one 64-byte block, which belongs to the caller until
  // ovx_port_free_global.
  EXPECT_EQ(InUse(), 1u);
  ovx_port_free_global(copy);
  EXPECT_EQ(InUse(), 0u);
  EXPECT_EQ(ovx_port_strdup(nullptr), nullptr);
  // Larger than any pool block: no memory.
  EXPECT_EQ(ovx_port_strdup(std::string(600, 'x').c_str()), nullptr);
}

ovx_host_name_msg_st g_last_host_request;

void FakeResolve(ovx_host_name_msg_st* request, ovx_u8* status, ovx_host_name_msg_st* answer) {
  // Copied by value because the request lives in a pool block that is back in its pool by the time
  // the test looks at it.
  g_last_host_request = *request;
  // Any other name leaves status and answer untouched, which the caller must take as a failure.
  if (std::strcmp(request->name, "pcscf.ims") == 0) {
    std::strcpy(answer->name, "10.20.30.40");
    answer->name_len = 11;
    *status = 1;
  }
}

TEST_F(PortPoolStringTest, HostByNameAsksThePlatformAndFreesBothBlocks) {
  // The first hook resolves host names, the second sets wakeups; each test installs just the one
  // it needs.
  ovx_port_set_pltfm_hooks({FakeResolve, nullptr});
  char* address = nullptr;
  ASSERT_EQ(ovx_port_get_host_by_name("pcscf.ims", &address), OVX_SUCCESS);
  EXPECT_STREQ(address, "10.20.30.40");
  EXPECT_EQ(g_last_host_request.hdr.api_id, OVX_PLTFM_GET_HOST_IP_REQ);
  EXPECT_EQ(g_last_host_request.hdr.api_length, OVX_HOST_NAME_MSG_LEN);
  EXPECT_EQ(g_last_host_request.hdr.version, 1);
  EXPECT_EQ(g_last_host_request.name_len, 9);
  // The address text is itself a pool block that the caller has to free; the request and answer
  // blocks are freed inside the call.
  ovx_port_free_global(address);
  EXPECT_EQ(ovx_port_get_host_by_name("unknown", &address), OVX_FAILURE);
  // The pointer still held the freed address from the first lookup, so null here shows that a
  // failed lookup clears the output.
  EXPECT_EQ(address, nullptr);
  EXPECT_EQ(InUse(), 0u);
}

ovx_wakeup_msg_st g_last_wakeup;

void FakeWakeup(ovx_wakeup_msg_st* request, ovx_u8* status, ovx_wakeup_msg_st*) {
  g_last_wakeup = *request;
  *status = 1;
}

TEST_F(PortPoolStringTest, WakeupStartAddsTheDelayToTheMilliseconds) {
  // 12:00:30.900 on 2026-12-15 (the clock is local calendar time).
  ManualClock clock((20802LL * 86400 + 12 * 3600 + 30) * 1000 + 900);
  ovx_port_set_pltfm_hooks({nullptr, FakeWakeup});
  EXPECT_EQ(ovx_port_set_wakeup_time(&glb_, 200, 60), OVX_SUCCESS);
  const ovx_wakeup_msg_st& w = g_last_wakeup;
  EXPECT_EQ(w.hdr.api_id, OVX_PLTFM_SET_WAKEUP_REQ);
  EXPECT_EQ(w.hdr.source_id, OVX_MODULE_OVX);
  EXPECT_EQ(w.hdr.destination_id, OVX_MODULE_PLTFM);
  EXPECT_EQ(w.hdr.call_id, 0xFFFF);
  EXPECT_EQ(w.start.hours, 12);
  EXPECT_EQ(w.start.minutes, 0);
  // 30.900 s plus 200 ms is 31.100 s: the overflow of the milliseconds carries into the seconds.
  // The duration of 60 is passed on unchanged.
  EXPECT_EQ(w.start.seconds, 31);
  EXPECT_EQ(w.start.milliseconds, 100u);
  EXPECT_EQ(w.start.day, 15);
  EXPECT_EQ(w.start.month, 12);
  EXPECT_EQ(w.start.year, 2026u);
  EXPECT_EQ(w.duration, 60u);
  EXPECT_EQ(InUse(), 0u);
}

TEST_F(PortPoolStringTest, WakeupStartCarriesLongDelaysIntoTheDate) {
  ovx_port_set_pltfm_hooks({nullptr, FakeWakeup});
  struct Case {
    std::int64_t now_ms;
    ovx_u32 delay_ms;
    int hours, minutes, seconds, day, month;
    unsigned year;
  };
  constexpr std::int64_t kDec15 = 20802LL * 86400 * 1000;  // 2026-12-15 00:00
  // The second row crosses midnight, 23:59:30 plus 60 s giving 00:00:30 on the 16th. The third
  // starts on December 31 at 23:59:59, so a single second has to carry through day and month into
  // the year.
  const Case cases[] = {
      // A registration refresh of 3000 s: 50 minutes later, not a wrapped seconds byte.
      {kDec15 + (12 * 3600 + 30) * 1000LL, 3000000, 12, 50, 30, 15, 12, 2026},
      {kDec15 + (23 * 3600 + 59 * 60 + 30) * 1000LL, 60000, 0, 0, 30, 16, 12, 2026},
      {kDec15 + (16 * 86400LL + 23 * 3600 + 59 * 60 + 59) * 1000, 1000, 0, 0, 0, 1, 1, 2027},
  };
  for (const Case& c : cases) {
    ManualClock clock(c.now_ms);
    ASSERT_EQ(ovx_port_set_wakeup_time(&glb_, c.delay_ms, 0), OVX_SUCCESS);
    const ovx_local_time_st& s = g_last_wakeup.start;
    // The braces widen the small fields to int without narrowing, so both tuples have the same
    // element types and a failure prints numbers rather than characters.
    EXPECT_EQ(std::tuple(int{s.hours}, int{s.minutes}, int{s.seconds}, int{s.day}, int{s.month}, unsigned{s.year}),
              std::tuple(c.hours, c.minutes, c.seconds, c.day, c.month, c.year))
        << c.delay_ms;
  }
  EXPECT_EQ(InUse(), 0u);
}

TEST(PortRandom, StaysInRangeAndSurvivesAnEmptyRange) {
  ManualClock clock(1'700'000'000'000);
  // The upper bound is exclusive, so the first round with high = 2 can only return 1.
  for (ovx_u16 high = 2; high < 50; ++high) {
    const ovx_u16 r = ovx_port_random(1, high);
    EXPECT_GE(r, 1);
    EXPECT_LT(r, high);
  }
  // An empty range returns the lower bound; taking a remainder by high - low would divide by zero
  // here.
  EXPECT_EQ(ovx_port_random(5, 5), 5);
}

}  // namespace
