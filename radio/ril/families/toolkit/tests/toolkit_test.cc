// The toolkit transport family on a test context: each row's command line and API id, the
// terminal response built from the record, the event-download envelope, the envelope answer's
// parse and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radio/ril/core/charset.h"
#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/toolkit/toolkit.h"

namespace ril {
namespace {

constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;
constexpr uint32_t kENotImpl = 0x80004001;

// Packs the words in the machine's own byte order, as a caller's memory would hold them, then
// appends the raw tail. Words({5}, "ignored") is thus 4 + 7 = 11 bytes.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, std::string_view tail = {}) {
  std::vector<uint8_t> r(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(r.data() + 4 * i++, &w, 4);
  r.insert(r.end(), tail.begin(), tail.end());
  return r;
}

class ToolkitFamilyTest : public ::testing::Test {
 protected:
  // Runs the handler of the first row with this index. Empty input goes in as a null pointer with
  // size 0, which is how the tests reach the no-record cases. A missing index is recorded as a
  // failure, because the 0 returned then is also a valid handler result.
  uint32_t Call(uint32_t index, const std::vector<uint8_t>& in) {
    for (const DispatchRow& row : family.Rows()) {
      if (row.index == index) {
        return row.handle(family, context, nullptr, in.empty() ? nullptr : in.data(), static_cast<uint32_t>(in.size()));
      }
    }
    ADD_FAILURE() << "no row " << index;
    return 0;
  }
  ToolkitFamily family;
  testing::FakeContext context;
};

TEST_F(ToolkitFamilyTest, TerminalResponsesAsTheModemGetsThem) {
  // The first word is the record's size, 8 * 4 = 32, and the second marks which fields count. In
  // the third case 0x10 marks only the result, so 0x12 survives while number 9 and the other
  // fields go out as zeros.
  struct Case {
    std::vector<uint8_t> in;
    const char* line;
  } cases[] = {
      // Tag 0x81, number 1, DISPLAY TEXT (0x21) qualifier 0x80, result 0.
      {Words({32, 0x1F, 1, 0x81, 0x21, 0x80, 0x00, 0}), "AT+GTKR=810301218002028281030100\r"},
      // With additional information: 13 octets.
      {Words({32, 0x3F, 1, 0x81, 0x21, 0x80, 0x20, 0x02}), "AT+GTKR=81030121800202828103022002\r"},
      // Fields not marked: tag 0x01, zeros.
      {Words({32, 0x10, 9, 0x81, 0x21, 0x80, 0x12, 0}), "AT+GTKR=010300000002028281030112\r"},
      // Further objects pass unchanged (an item identifier).
      {Words({32, 0x1F, 2, 0x81, 0x24, 0x00, 0x00, 0}, std::string_view("\x90\x01\x03", 3)),
       "AT+GTKR=810302240002028281030100900103\r"},
      // No record: every field unmarked.
      {{}, "AT+GTKR=010300000002028281030100\r"},
  };
  for (const Case& c : cases) {
    // Each case starts with an empty queue, so a count of one belongs to this call.
    context.queued.clear();
    EXPECT_GT(Call(99, c.in), 0u);
    ASSERT_EQ(context.queued.size(), 1u);
    EXPECT_EQ(context.queued[0].text, c.line);
    EXPECT_EQ(context.queued[0].api_id, toolkit::kApiResponse);
    EXPECT_EQ(context.queued[0].options, 0u);
  }
}

TEST_F(ToolkitFamilyTest, EnvelopesSessionEndAndEventDownload) {
  EXPECT_GT(Call(97, {0xD3, 0x07, 0x82, 0x02, 0x01, 0x81, 0x90, 0x01, 0x02}), 0u);
  EXPECT_GT(Call(100, Words({2})), 0u);
  // Event 5 becomes the envelope's last octet. Its length octet 07 counts 02 02 82 81 19 01 05,
  // and the text after the first word leaves no trace.
  EXPECT_GT(Call(163, Words({5}, "ignored")), 0u);
  ASSERT_EQ(context.queued.size(), 3u);
  EXPECT_EQ(context.queued[0].text, "AT+GTKE=D30782020181900102\r");
  EXPECT_EQ(context.queued[0].api_id, toolkit::kApiEnvelope);
  EXPECT_EQ(context.queued[1].text, "AT+GTKT=1\r");
  EXPECT_EQ(context.queued[1].api_id, toolkit::kApiTerminate);
  EXPECT_EQ(context.queued[2].text, "AT%SATE=D60702028281190105\r");
  EXPECT_EQ(context.queued[2].api_id, toolkit::kApiEventDownload);

  std::string blob;
  EXPECT_EQ(context.queued[0].parse("\r\n+GTKE: 9000AB\r\n", blob), 0u);
  // The explicit length keeps the zero octet, which would otherwise end the string literal.
  EXPECT_EQ(blob, std::string("\x90\x00\xAB", 3));
}

TEST_F(ToolkitFamilyTest, RefusalsQueueNothing) {
  EXPECT_EQ(Call(95, {}), kENotImpl);
  EXPECT_EQ(Call(96, {}), kEFail);
  // Non-empty input to row 96 succeeds, yet the queue check below shows that it sends nothing.
  EXPECT_EQ(Call(96, {1, 2, 3}), 0u);
  EXPECT_EQ(Call(97, {}), kEInvalidArg);
  for (uint32_t cause : {0u, 4u, 0xFFFFFFFFu}) EXPECT_EQ(Call(100, Words({cause})), kEInvalidArg) << cause;
  EXPECT_TRUE(context.queued.empty());
  // The record is valid here, so the error comes from the context's refusal.
  context.refuse = true;
  EXPECT_EQ(Call(99, Words({32, 0x1F, 1, 0x81, 0x21, 0x80, 0, 0})), kEFail);
}

TEST(ToolkitParseTest, EnvelopeAnswers) {
  // An odd last digit is dropped: "9f1" gives one byte, and "0" succeeds with none. Text that is
  // not hex, another prefix or an empty answer fails.
  struct Case {
    const char* text;
    uint32_t result;
    std::string bytes;
  } cases[] = {
      {"+GTKE: 0\r\n", 0, ""},
      {"+GTKE: 9000\r\n", 0, std::string("\x90\x00", 2)},
      {"+GTKE: 9f1\r\n", 0, std::string("\x9f", 1)},
      {"+GTKE: ZZ\r\n", kEFail, ""},
      {"+GTKX: 90\r\n", kEFail, ""},
      {"", kEFail, ""},
  };
  for (const Case& c : cases) {
    // The old content proves that the parser replaces the blob, even when it fails.
    std::string blob = "x";
    EXPECT_EQ(toolkit::ParseEnvelopeAnswer(c.text, blob), c.result) << c.text;
    EXPECT_EQ(blob, c.bytes) << c.text;
  }
}

}  // namespace
}  // namespace ril
