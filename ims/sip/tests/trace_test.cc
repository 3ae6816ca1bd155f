// The stack trace writer: which calls the switches let through, and the block it writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ims/sip/tests/helpers.h"
#include "ims/sip/trace.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

namespace sip {
namespace {

// Captures the blocks of the stack trace writer in a list instead of printing them, and checks
// when a block is written and what it contains. The list returned here is static, so the print
// hook reaches it without capturing anything. The trace switches are shared by the whole program,
// so the fixture saves them before each test and puts them back afterwards. Tests that make
// several calls clear the list between them.
std::vector<std::string>& written() {
  static std::vector<std::string> blocks;
  return blocks;
}

class StackTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The third field, the weekday, is left at 0; the expected Tue shows that it is worked out
    // from the date.
    SYSTEMTIME t{2026, 12, 0, 15, 6, 1, 2, 0};
    ASSERT_TRUE(SetLocalTime(&t));
    written().clear();
    saved_ = stackTrace();
    stackTrace().print = [](const char* block) { written().emplace_back(block); };
  }
  void TearDown() override { stackTrace() = saved_; }

  // Members are built before SetUp runs, so clock and device exist when the local time is set.
  platform::ManualClock clock_;
  platform::testing::TestDevice device_;
  StackTrace saved_;
};

TEST_F(StackTraceTest, OffUntilALevelIsSet) {
  EXPECT_EQ(stackTrace().level, -1);
  // At level -1 the call returns 0; from level 0 up it returns 1 even if nothing is written.
  EXPECT_EQ(sip_stackTrace(1, kTraceIncoming, "x"), 0);
  EXPECT_TRUE(written().empty());
}

TEST_F(StackTraceTest, SwitchesDecideWhatIsWritten) {
  // The call level must not exceed the trace level, and every type bit must be in the mask. Only
  // level 2 is shown to skip the mask; level 3 applies it again.
  struct Row {
    const char* legend;
    int traceLevel;
    std::uint32_t mask;
    int callLevel;
    std::uint32_t type;
    bool writes;
  } rows[] = {
      {"level 0 writes nothing", 0, 0xff, 0, kTraceIncoming, false},
      {"call level within the trace level", 1, kTraceIncoming, 1, kTraceIncoming, true},
      {"call level above the trace level", 1, kTraceIncoming, 2, kTraceIncoming, false},
      {"type not in the mask", 1, kTraceOutgoing, 1, kTraceIncoming, false},
      {"one of two type bits not in the mask", 1, kTraceIncoming, 1, kTraceIncoming | kTraceError, false},
      {"level 2 ignores the mask", 2, 0, 2, kTraceError, true},
      {"level 3 keeps the mask", 3, 0, 1, kTraceError, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    written().clear();
    stackTrace().level = r.traceLevel;
    stackTrace().mask = r.mask;
    EXPECT_EQ(sip_stackTrace(r.callLevel, r.type, "text"), 1);
    EXPECT_EQ(written().size(), r.writes ? 1u : 0u);
  }
}

TEST_F(StackTraceTest, BlockHasBannerTimeTextAndSeparator) {
  struct Row {
    std::uint32_t type;
    const char* banner;
  } rows[] = {
      {kTraceInit, "SIP STACK SIP_TRACE Type: INIT\t   "},
      {kTraceIncoming, "SIP STACK SIP_TRACE Type: INCOMING "},
      {kTraceOutgoing, "SIP STACK SIP_TRACE Type: OUTGOING "},
      {kTraceError, "SIP STACK SIP_TRACE Type: SIP_ERROR    "},
      {kTraceOutgoing | kTraceIncoming, "SIP STACK SIP_TRACE Type: INCOMING "},
  };
  // Level 2 ignores the mask, so each type gets through without setting one.
  stackTrace().level = 2;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.type);
    written().clear();
    ASSERT_EQ(sip_stackTrace(1, r.type, "hello"), 1);
    ASSERT_EQ(written().size(), 1u);
    // The text follows the time stamp with no blank between, and the writer adds the line end.
    EXPECT_EQ(written()[0], std::string(r.banner) +
                                "Generated at: Tue Dec 15 2026 06:01:02hello\n"
                                "-------------------------------------------------------\n");
  }
}

TEST_F(StackTraceTest, DecoderTracesAContentLengthPastTheEnd) {
  stackTrace().level = 1;
  stackTrace().mask = kTraceIncoming;
  Error err = 0;
  // The header announces 10 bytes but only 4 follow; the message is still accepted, with one trace
  // block as the sign.
  auto msg = test::decode("SIP/2.0 200 OK\r\nContent-Length: 10\r\nContent-Type: text/plain\r\n\r\nabcd", &err, 0x40);
  ASSERT_TRUE(msg) << err;
  ASSERT_EQ(written().size(), 1u);
  EXPECT_NE(written()[0].find("INCOMING Generated at: Tue Dec 15 2026 06:01:02"
                              "Content length is wrong and end of buffer is taken\n"),
            std::string::npos);
}

}  // namespace
}  // namespace sip
