// Port services of the video-share core: address parser, trace writer and texts, string
// utilities, memory blocks and the core accessor the trace reads.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/clock.h"
#include "platform/testing/testing.h"
#include "share/client/core/port_util.h"

namespace {

// One text and what the parser must make of it. The octets count only for type 2, the dotted
// addresses; type 1 means that the text is kept as a host name.
struct AddrCase {
  const char* text;
  uint8_t type;
  std::array<uint8_t, 4> octets;
};

class TransportAddrTest : public ::testing::TestWithParam<AddrCase> {};

TEST_P(TransportAddrTest, ParsesDottedAddressesAndKeepsOtherTextAsHostName) {
  const AddrCase& c = GetParam();
  ovx_transport_addr_st addr;
  // The result is 1 for both kinds, so a caller can tell an address from a host name only by the
  // type.
  ASSERT_EQ(vs_port_str_to_transport_addr(c.text, &addr), 1);
  EXPECT_EQ(addr.type, c.type);
  if (c.type == OVX_TRANSPORT_ADDR_IPV4) {
    EXPECT_EQ(addr.ipv4, c.octets);
    EXPECT_TRUE(addr.host_name.text.empty());
  } else {
    EXPECT_EQ(addr.host_name.text, c.text);
  }
}

// The refused numeric forms cover too few parts, too many parts, an empty part at the start,
// middle or end, and octets just or far above 255, such as 256, 300 and 1000. They are no errors:
// each falls back to host name.
INSTANTIATE_TEST_SUITE_P(
    Texts, TransportAddrTest,
    ::testing::Values(AddrCase{"10.0.0.1", 2, {10, 0, 0, 1}},
                      AddrCase{"255.255.255.255", 2, {255, 255, 255, 255}},
                      AddrCase{"192.168.1.20", 2, {192, 168, 1, 20}},
                      // Short forms are not read as addresses: socket libraries disagree on them.
                      AddrCase{"1.2.3", 1, {}}, AddrCase{"7", 1, {}},
                      AddrCase{"300.1.1.1", 1, {}}, AddrCase{"1.1.1.256", 1, {}},
                      AddrCase{"1.2.3.4.5", 1, {}}, AddrCase{"a.b", 1, {}},
                      AddrCase{"1..2.3", 1, {}}, AddrCase{".1.2.3", 1, {}},
                      AddrCase{"1.2.3.", 1, {}}, AddrCase{"1000.1.1.1", 1, {}},
                      AddrCase{"ims.example.net", 1, {}}));

TEST(TransportAddrRefusals, EmptyNullAndOverlongTextsLeaveTheRecordUntouched) {
  ovx_transport_addr_st addr;
  // Marker values that no successful parse of these texts would leave behind, so any write to the
  // record by a refused call would show.
  addr.type = 9;
  addr.port = 17500;
  EXPECT_EQ(vs_port_str_to_transport_addr("", &addr), 0);
  EXPECT_EQ(vs_port_str_to_transport_addr(nullptr, &addr), 0);
  EXPECT_EQ(vs_port_str_to_transport_addr(std::string(129, 'h').c_str(), &addr), 0);
  EXPECT_EQ(addr.type, 9);
  EXPECT_EQ(addr.port, 17500);
  // The longest host name accepted is 128 characters; 129 was refused above.
  ASSERT_EQ(vs_port_str_to_transport_addr(std::string(128, 'h').c_str(), &addr), 1);
  EXPECT_EQ(addr.host_name.text.size(), 128u);
}

// A core handle whose trace goes to a memory stream.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stream allocates buffer_ itself and may move it as it grows. buffer_ and size_ are
    // reliable only after a flush or close.
    stream_ = open_memstream(&buffer_, &size_);
    ASSERT_NE(stream_, nullptr);
    core_.log_file = stream_;
    core_.show_trace = 1;
  }
  void TearDown() override {
    // Closing comes first, since the stream uses the buffer until then. The memory stays with the
    // caller after that and must be freed.
    std::fclose(stream_);
    std::free(buffer_);
  }
  // The flush brings buffer_ and size_ up to date. The text is all that was written since SetUp,
  // not just the part since the last call.
  std::string Written() {
    std::fflush(stream_);
    return std::string(buffer_, size_);
  }

  char* buffer_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* stream_ = nullptr;
  vs_core_handle_st core_;
};

TEST_F(TraceTest, WriterHandlesItsConversions) {
  vs_port_print(&core_, "%s=%d%%", "rate", 42);
  // 255 gives ff or FF and 7 is padded to 07. An unknown conversion such as %q loses its percent
  // sign and leaves the letter.
  vs_port_print(&core_, "|%x|%X|%c|%02x|%lu|%ld|%q", 255u, 255u, 'k', 7u, 5ul, 6ul);
  EXPECT_EQ(Written(), "rate=42%|ff|FF|k|07|5|6|q");
}

TEST_F(TraceTest, NothingIsWrittenWhileTheSwitchIsOff) {
  core_.show_trace = 0;
  vs_port_print(&core_, "x");
  // The event-name and time writers have to obey the switch too, not only the plain print.
  vs_port_print_event_name(&core_, 3);
  vs_port_print_time(&core_);
  EXPECT_EQ(Written(), "");
}

TEST_F(TraceTest, EventNamesAndTimeStamp) {
  platform::testing::TestDevice device;
  platform::ManualClock clock;
  vs_port_print_event_name(&core_, 1);
  vs_port_print_event_name(&core_, 48);
  // Events run from 1 to 48. The ids on either side, 0 and 49, write nothing, not even the space
  // that precedes a name.
  vs_port_print_event_name(&core_, 0);
  vs_port_print_event_name(&core_, 49);
  EXPECT_EQ(Written(), " VS_EVENT_PEER_VIDEO_SHARE_CAPABILITY VS_EVENT_STORAGECARD_REMOVED");
  vs_port_local_time_st t;
  // The manual clock stands still, so the time read here and the one printed next are the same.
  // Building the expected text from the record keeps the test independent of the time zone.
  ASSERT_EQ(vs_port_get_local_time(&t), 1);
  vs_port_print_time(&core_);
  const std::string stamp = std::to_string(t.day) + "-" + std::to_string(t.month) + "-" +
                            std::to_string(t.year) + "::" + std::to_string(t.hour) + ":" +
                            std::to_string(t.minute) + ":" + std::to_string(t.second);
  EXPECT_NE(Written().find(stamp), std::string::npos);
}

TEST(TraceWithoutStream, WriterReportsTheMissingStream) {
  // log_file is left at its default and only the switch is turned on, so the writer gets as far as
  // the stream and has to report on stderr that there is none.
  vs_core_handle_st core;
  core.show_trace = 1;
  testing::internal::CaptureStderr();
  vs_port_print(&core, "x");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nFATAL: NULL File pointer\n");
}

TEST(TraceTexts, TraceIdsEventsAndApiNames) {
  EXPECT_EQ(vs_port_trace_string(1), "[CORE] : CORE init start");
  EXPECT_EQ(vs_port_trace_string(57), "[CFG] :  APP ADD CFM --->>>");
  EXPECT_EQ(vs_port_trace_string(71), "[CFG] : Network DeActivate Request");
  // Ids 26 and 45 are inside the table but have an empty text, unlike 0 and 72, which lie outside
  // the range 1 to 71 and get the fallback text.
  EXPECT_EQ(vs_port_trace_string(26), "");
  EXPECT_EQ(vs_port_trace_string(45), "");
  EXPECT_EQ(vs_port_trace_string(0), "No string for trace id");
  EXPECT_EQ(vs_port_trace_string(72), "No string for trace id");
  EXPECT_STREQ(vs_port_event_name(27), "VS_EVENT_REGISTER");
  EXPECT_STREQ(vs_port_event_name(37), "VS_EVENT_DEREGISTER");
  EXPECT_STREQ(vs_port_api_name(1002), "OVX_CFG_CODEC_INFO_RESP");
  EXPECT_STREQ(vs_port_api_name(96), "OVX_OPTIONS_CFM");
  // An unknown API id gives a null pointer, not a text, so callers must check before printing it.
  EXPECT_EQ(vs_port_api_name(5), nullptr);
}

TEST(PortVersion, RecordAndText) {
  vs_port_version_st v;
  vs_port_get_version(&v);
  EXPECT_EQ(v.major, 1u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.build, 19u);
  EXPECT_EQ(v.reserved, 1u);
  EXPECT_EQ(v.text, "vs_port.lib 1.0.19 for WM5");
}

TEST(PortStrings, CopyNeverWritesPastTheGivenSize) {
  char buffer[8];
  std::memset(buffer, 'Z', sizeof buffer);
  // The size counts the terminator: 3 leaves room for "ab" and the NUL, and the fourth byte stays
  // as it was. Unlike the standard strncpy, the copy is terminated even when it is cut short.
  vs_port_strncpy(buffer, "abcdef", 3);
  EXPECT_STREQ(buffer, "ab");
  EXPECT_EQ(buffer[3], 'Z');
  vs_port_strncpy(buffer, "xy", 8);
  EXPECT_STREQ(buffer, "xy");
  std::memset(buffer, 'Z', sizeof buffer);
  // With size 0 there is no room for a terminator either, so nothing is written.
  vs_port_strncpy(buffer, "abc", 0);
  EXPECT_EQ(buffer[0], 'Z');
}

TEST(PortStrings, ComparisonLengthSearchNumbersAndSpace) {
  EXPECT_EQ(vs_port_strcmp("abc", "abc"), 0);
  EXPECT_LT(vs_port_strcmp("abc", "abd"), 0);
  EXPECT_GT(vs_port_strcmp("abc", "ab"), 0);
  // As a signed char, 0x80 is -128 and sorts before 'a'. The standard strcmp compares unsigned
  // values and would order these the other way round.
  EXPECT_LT(vs_port_strcmp("\x80", "a"), 0);  // signed characters
  EXPECT_EQ(vs_port_strlen("hello"), 5u);
  const char* text = "a@b";
  EXPECT_EQ(vs_port_strchr(text, '@'), text + 1);
  // The standard strchr would return the position of the terminator here; this one finds nothing.
  EXPECT_EQ(vs_port_strchr(text, '\0'), nullptr);
  EXPECT_EQ(vs_port_strchr(text, 'z'), nullptr);
  EXPECT_EQ(vs_port_atoi("123"), 123);
  // Conversion is all or nothing: a trailing letter, a sign or a value too large for int gives 0
  // rather than a partial number. A caller therefore can't tell bad input from a real "0".
  EXPECT_EQ(vs_port_atoi("12a"), 0);
  EXPECT_EQ(vs_port_atoi(""), 0);
  EXPECT_EQ(vs_port_atoi("-5"), 0);
  EXPECT_EQ(vs_port_atoi("99999999999"), 0);
  EXPECT_EQ(vs_port_isspace(' '), 1);
  EXPECT_EQ(vs_port_isspace('\t'), 1);
  EXPECT_EQ(vs_port_isspace('x'), 0);
}

TEST(PortStrings, JoinSearchCompareAndByteRoutines) {
  char buffer[16] = "ab";
  // The join and the plain copy take no size, so the caller has to provide a large enough buffer.
  vs_port_strcat(buffer, "cd");
  EXPECT_STREQ(buffer, "abcd");
  vs_port_strcpy(buffer, "sip:x@y");
  EXPECT_STREQ(buffer, "sip:x@y");
  // In "sip:x@y" the match starts behind the four characters "sip:".
  EXPECT_EQ(vs_port_strstr(buffer, "x@"), buffer + 4);
  EXPECT_EQ(vs_port_strstr(buffer, "zz"), nullptr);
  EXPECT_EQ(vs_port_strncmp("abcX", "abcY", 3), 0);
  EXPECT_NE(vs_port_strncmp("abcX", "abcY", 4), 0);
  EXPECT_EQ(vs_port_strnicmp("Contact", "CONTACT", 7), 0);
  EXPECT_NE(vs_port_strnicmp("Contact", "Contrat", 7), 0);
  unsigned char bytes[6] = {1, 2, 3, 4, 5, 6};
  vs_port_memset(bytes, 0xAA, 3);
  EXPECT_EQ(bytes[2], 0xAA);
  EXPECT_EQ(bytes[3], 4);
  unsigned char copy[6] = {};
  // Returns a status of 0, not the destination pointer as the standard memcpy does. The sixth byte
  // stays 0 because only five are copied.
  EXPECT_EQ(vs_port_memcpy(copy, bytes, 5), 0);
  EXPECT_EQ(copy[4], 5);
  EXPECT_EQ(copy[5], 0);
}

TEST(PortMemory, BlocksAreZeroFilledAndNullReleasesAreRefused) {
  uint16_t error = 0;
  auto* block = static_cast<unsigned char*>(vs_port_static_memget(64, &error));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(vs_port_static_memfree(block, &error), 1);
  EXPECT_EQ(error, 0);
  // Releasing null is an error here, with its own code, whereas the variant that takes a core
  // accepts null silently.
  EXPECT_EQ(vs_port_static_memfree(nullptr, &error), 0);
  EXPECT_EQ(error, VS_PORT_ERR_NULL_BLOCK);
  vs_core_handle_st core;
  void* b = vs_port_memget(&core, 0, 16);
  ASSERT_NE(b, nullptr);
  vs_port_memfree(&core, 0, b);
  vs_port_memfree(&core, 0, nullptr);
}

TEST(PortTime, CalendarTimeFollowsTheHostClock) {
  platform::ManualClock clock;
  int64_t before = 0;
  ASSERT_EQ(vs_port_get_time(&before), 1);
  // The expected start is fixed, so the test relies on a new manual clock beginning at this
  // moment.
  EXPECT_EQ(before, 1767225600);  // 2026-01-01 00:00:00 UTC
  // The clock advances in milliseconds and calendar time counts seconds, so 90000 becomes 90.
  clock.Advance(90'000);
  int64_t after = 0;
  ASSERT_EQ(vs_port_get_time(&after), 1);
  EXPECT_EQ(after - before, 90);
}

TEST(CoreAccessor, SelectorsReachTheHandleAndContext) {
  vs_core_ctx_st ctx;
  vs_timer_rec_st timer{VS_TIMER_CFG_MACHINE, 0, nullptr};
  // Only the address is used, to show that the accessor hands back the stored pointer itself.
  int instance = 0;
  ctx.es_instance = &instance;
  ctx.cfg_timer = &timer;
  vs_core_handle_st core;
  core.ctx = &ctx;
  core.log_file = stdout;
  void* out = nullptr;
  ASSERT_EQ(vs_core_get(&core, &out, VS_CORE_GET_LOG_FILE), 1);
  EXPECT_EQ(out, stdout);
  ASSERT_EQ(vs_core_get(&core, &out, VS_CORE_GET_ES_INSTANCE), 1);
  EXPECT_EQ(out, &instance);
  ASSERT_EQ(vs_core_get(&core, &out, VS_CORE_GET_TIMER_REC), 1);
  EXPECT_EQ(out, &timer);
  // This selector gives the switch as its return value and needs no out pointer. Here 0 means that
  // tracing is off, not that the call failed.
  EXPECT_EQ(vs_core_get(&core, nullptr, VS_CORE_GET_SHOW_TRACE), 0);
  core.show_trace = 1;
  EXPECT_EQ(vs_core_get(&core, nullptr, VS_CORE_GET_SHOW_TRACE), 1);
  // An unknown selector and a null core are both refused with 0.
  EXPECT_EQ(vs_core_get(&core, &out, 6), 0);
  EXPECT_EQ(vs_core_get(nullptr, &out, VS_CORE_GET_LOG_FILE), 0);
}

}  // namespace
