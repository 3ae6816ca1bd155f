// The phonebook, SIM-command and ATR requests of the equipment family on a test context: each
// row's command, API id, options and notification, the refusals, and the answer parsers with
// their bad input (lines longer than an entry, lengths that lie, ATRs too short or too long).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/telephony/ril_records.h"
#include "radio/ril/core/command.h"
#include "radio/ril/families/equipment/equipment.h"
#include "radio/ril/families/family/address.h"
#include "radio/ril/families/family/tests/fake_context.h"

namespace ril {
namespace {

// Runs the equipment family's request handlers against a fake context and checks what they queue,
// then feeds answer text straight to the parsers. Call finds a handler by its row index, and the
// context keeps the queued command for inspection. The table tests empty that queue before each
// case, so what it holds afterwards belongs to the case at hand. The parser tests need neither
// family nor context: a parse returns 0 and fills a blob with fixed-size records, or returns this
// failure code and leaves the blob empty.
constexpr uint32_t kPhonebookEFail = 0x80004005;
// Refusals of a readable record with unusable fields carry this code; an unterminated text or an
// empty SIM command gets the general failure above instead.
constexpr uint32_t kEInvalidArg = 0x80070057;

class PhonebookRowsTest : public ::testing::Test {
 protected:
  // Looks the row up by index as a client's request would be dispatched and passes the raw bytes
  // on unchecked, so size must match what in points to. The result is a request id when the
  // command was queued and an error code when it was refused.
  uint32_t Call(uint32_t index, const void* in = nullptr, uint32_t size = 0) {
    for (const DispatchRow& row : family.Rows()) {
      if (row.index == index) return row.handle(family, context, nullptr, static_cast<const uint8_t*>(in), size);
    }
    // A missing row fails the test here, and the 0 that follows only ends the call.
    ADD_FAILURE() << "no row " << index;
    return 0;
  }
  EquipmentFamily family;
  testing::FakeContext context;
};

// Builds a record whose params flags say which fields count; a null text leaves the text flag
// clear, which is how a case asks for a write without a name. The copies add no terminator and
// check no length, so the strings must be shorter than the record's arrays.
RilPhonebookEntry Entry(uint32_t index, std::u16string_view number, uint32_t type, const char16_t* text) {
  RilPhonebookEntry e;
  e.params = equipment::kEntryIndex | equipment::kEntryAddress | (text ? equipment::kEntryText : 0);
  e.index = index;
  e.address.params = kAddressType | kAddressPlan | kAddressText;
  e.address.type = type;
  e.address.plan = 1;  // ISDN
  std::copy(number.begin(), number.end(), e.address.address);
  if (text) std::copy(text, text + std::char_traits<char16_t>::length(text), e.text);
  return e;
}

TEST_F(PhonebookRowsTest, EachRowQueuesItsCommand) {
  RilPhonebookInfo sm;
  sm.params = equipment::kPhonebookStorage;
  sm.storage = 5;
  const uint32_t range[2] = {1, 250};
  const uint32_t index = 7;
  // The expected command shows two conversions: 145 is 0x91, the type-of-address octet with its
  // top bit set, international type and plan 1, and "Ann" becomes the hex of its characters, 41 6E
  // 6E.
  const RilPhonebookEntry international = Entry(3, u"491711234567", kAddrInternational, u"Ann");
  // The first-free index leaves the place before the comma empty in the command, while the
  // notification still carries it as 0xFFFFFFFF. An unknown number type with plan 1 gives 0x81,
  // hence 129.
  const RilPhonebookEntry first_free = Entry(equipment::kFirstFreeIndex, u"5550100", kAddrUnknown, nullptr);
  // A PIN check: five header bytes, then the PIN padded with FF to eight. The 13 bytes become 26
  // hex digits, and AT+CSIM states that digit count, not the byte count.
  const uint8_t apdu[] = {0xA0, 0x20, 0x00, 0x01, 0x08, '1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* legend;
    uint32_t index;
    const void* in;
    uint32_t size;
    const char* text;
    uint32_t api;
    uint32_t options;
    // Present for the rows that change something (select, write, delete): the code and the one
    // word of data expected with the queued command. Reads expect none.
    std::optional<std::pair<uint32_t, uint32_t>> notification;
    // Whether a parser must be attached: requests that return data need one, while writes, deletes
    // and selections are answered by their result alone.
    bool parses;
  } cases[] = {
      {"phonebook options", 86, nullptr, 0, "AT+CPBS?\r", 75, 0, std::nullopt, true},
      {"select SM", 87, &sm, sizeof sm, "AT+CPBS=\"SM\"\r", 76, 0, std::pair{0x00100003u, 5u}, false},
      {"read a range", 88, range, sizeof range, "AT+CPBR=1,250\r", 77, 0, std::nullopt, true},
      {"write an international entry", 89, &international, sizeof international, "AT+CPBW=3,\"491711234567\",145,\"416E6E\"\r",
       78, 0, std::pair{0x00100001u, 3u}, false},
      {"write to the first free place without text", 89, &first_free, sizeof first_free, "AT+CPBW=,\"5550100\",129\r", 78, 0,
       std::pair{0x00100001u, 0xFFFFFFFFu}, false},
      {"delete", 90, &index, 4, "AT+CPBW=7\r", 79, 0, std::pair{0x00100002u, 7u}, false},
      {"SIM command, secret", 92, apdu, sizeof apdu, "AT+CSIM=26,\"A02000010831323334FFFFFFFF\"\r", 80, kOptSecret,
       std::nullopt, true},
      {"answer to reset", 162, nullptr, 0, "AT@ATR\r", 133, 0x21000, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    context.queued.clear();
    EXPECT_EQ(Call(c.index, c.in, c.size), context.next_id - 1);
    // Stops the test on a wrong count, because front() on an empty queue is undefined.
    ASSERT_EQ(context.queued.size(), 1u);
    const testing::Queued& q = context.queued.front();
    EXPECT_EQ(q.text, c.text);
    EXPECT_EQ(q.api_id, c.api);
    EXPECT_EQ(q.options, c.options);
    EXPECT_EQ(static_cast<bool>(q.parse), c.parses);
    // Must be an assertion that ends the test: the block below dereferences the queued
    // notification whenever the case expects one.
    ASSERT_EQ(q.notification.has_value(), c.notification.has_value());
    if (c.notification) {
      EXPECT_EQ(q.notification->code, c.notification->first);
      EXPECT_EQ(q.notification->data, DwordBlob(c.notification->second));
    }
  }
}

TEST_F(PhonebookRowsTest, RefusalsQueueNothing) {
  // The storage value is a valid one, but its params flag is left clear, so the refusal shows that
  // the handler goes by the flag and not by the value.
  RilPhonebookInfo unmarked;
  unmarked.storage = 5;
  RilPhonebookInfo unknown;
  unknown.params = equipment::kPhonebookStorage;
  unknown.storage = 9;
  RilPhonebookEntry no_index = Entry(1, u"123", kAddrUnknown, u"x");
  // Clearing one flag on an otherwise complete entry isolates the check: index and address are
  // both required, while text may be left out.
  no_index.params &= ~equipment::kEntryIndex;
  RilPhonebookEntry no_address = Entry(1, u"123", kAddrUnknown, u"x");
  no_address.params &= ~equipment::kEntryAddress;
  RilPhonebookEntry bad_type = Entry(1, u"123", 9, u"x");
  RilPhonebookEntry unended = Entry(1, u"123", kAddrUnknown, u"x");
  // Fills the array to its last element so that no terminator remains; the handler has to find
  // that out without reading past the record.
  std::fill(std::begin(unended.text), std::end(unended.text), u'a');
  struct Case {
    const char* legend;
    uint32_t index;
    const void* in;
    uint32_t size;
    uint32_t result;
  } cases[] = {
      {"storage not marked", 87, &unmarked, sizeof unmarked, kEInvalidArg},
      {"storage unknown", 87, &unknown, sizeof unknown, kEInvalidArg},
      {"entry without index", 89, &no_index, sizeof no_index, kEInvalidArg},
      {"entry without address", 89, &no_address, sizeof no_address, kEInvalidArg},
      {"address type out of range", 89, &bad_type, sizeof bad_type, kEInvalidArg},
      {"text without its terminator", 89, &unended, sizeof unended, kPhonebookEFail},
      {"empty SIM command", 92, nullptr, 0, kPhonebookEFail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    context.queued.clear();
    EXPECT_EQ(Call(c.index, c.in, c.size), c.result);
    // An error code alone would not do: a command queued before the check would still reach the
    // modem.
    EXPECT_TRUE(context.queued.empty());
  }
}

// The expected records list size, params, storage, used and total. Storage names map to numbers
// (SM 5, FD 2, ON 4), and an unknown name such as XX gives 0 yet keeps its counts. A line with the
// name alone sets only params bit 0; one count without the other is an error. A total of 255 is
// reported as 254.
TEST(PhonebookParse, Options) {
  struct Case {
    const char* answer;
    uint32_t result;
    RilPhonebookInfo expected;
  } cases[] = {
      {"\r\n+CPBS: \"SM\",5,250\r\n", 0, {20, 0x7, 5, 5, 250}},
      {"+CPBS: \"FD\",0,255\r\n", 0, {20, 0x7, 2, 0, 254}},
      {"+CPBS: \"ON\"\r\n", 0, {20, 0x1, 4, 0, 0}},
      {"+CPBS: \"XX\",1,10\r\n", 0, {20, 0x7, 0, 1, 10}},
      {"+CPBS: \"SM\",5\r\n", kPhonebookEFail, {}},
      {"+CPBS: SM,5,250\r\n", kPhonebookEFail, {}},
      {"+CPBS: \"SM,5,250\r\n", kPhonebookEFail, {}},
      {"+CPBR: \"SM\",5,250\r\n", kPhonebookEFail, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::string blob;
    ASSERT_EQ(equipment::ParsePhonebookOptions(c.answer, blob), c.result);
    if (c.result) {
      EXPECT_TRUE(blob.empty());
      continue;
    }
    ASSERT_EQ(blob.size(), 20u);
    auto info = FromBlob<RilPhonebookInfo>(blob);
    EXPECT_EQ(info.params, c.expected.params);
    EXPECT_EQ(info.storage, c.expected.storage);
    EXPECT_EQ(info.used, c.expected.used);
    EXPECT_EQ(info.total, c.expected.total);
  }
}

// Records lie back to back at 1052 bytes each, so the third starts at 2104. The parser drops the
// leading plus, since type 145 already says international. In the third number W and w both become
// p and D becomes a question mark. Its text starts with 80, the mark of UCS2, so 004F and 0110 are
// read as two 16-bit characters.
TEST(PhonebookParse, Entries) {
  std::string blob;
  ASSERT_EQ(equipment::ParsePhonebookEntries("\r\n+CPBR: 1,\"+491711234567\",145,\"416C696365\"\r\n"
                                             "+CPBR: 12,\"*100#\",129,\"\"\r\n"
                                             "+CPBR: 13,\"12W3w4D\",129,\"80004F0110\"\r\n",
                                             blob),
            0u);
  ASSERT_EQ(blob.size(), 3 * sizeof(RilPhonebookEntry));
  auto first = FromBlob<RilPhonebookEntry>(std::string_view(blob).substr(0, 1052));
  EXPECT_EQ(first.size, 1052u);
  EXPECT_EQ(first.params, 0x7u);
  EXPECT_EQ(first.index, 1u);
  EXPECT_EQ(first.address.type, kAddrInternational);
  EXPECT_EQ(std::u16string(first.address.address), u"491711234567");
  EXPECT_EQ(std::u16string(first.text), u"Alice");
  auto second = FromBlob<RilPhonebookEntry>(std::string_view(blob).substr(1052, 1052));
  EXPECT_EQ(second.index, 12u);
  EXPECT_EQ(std::u16string(second.address.address), u"*100#");
  EXPECT_EQ(std::u16string(second.text), u"");
  auto third = FromBlob<RilPhonebookEntry>(std::string_view(blob).substr(2104, 1052));
  EXPECT_EQ(std::u16string(third.address.address), u"12p3p4?");
  EXPECT_EQ(std::u16string(third.text), u"O\u0110");
  // No entries: an empty array.
  EXPECT_EQ(equipment::ParsePhonebookEntries("\r\nOK\r\n", blob), 0u);
  EXPECT_TRUE(blob.empty());

  // Both lines are well formed and fail only by length: 300 digits of number, and 600 hex digits
  // that would decode to 300 characters of text.
  const std::string long_number = "+CPBR: 1,\"" + std::string(300, '1') + "\",129,\"41\"\r\n";
  const std::string long_text = "+CPBR: 1,\"1\",129,\"" + std::string(600, '4') + "\"\r\n";
  const std::string bad_lines[] = {
      "+CPBR: 1,\"123\",129\r\n",            // no text
      "+CPBR: 1,\"123\",256,\"41\"\r\n",     // type past a byte
      "+CPBR: x,\"123\",129,\"41\"\r\n",     // no index
      "+CPBR: 1,\"123\",129,\"4\"\r\n",      // half a byte of text
      "+CPBR: 1,\"123\",129,\"41\",9\r\n",   // more than an entry
      "+CPBR: 1,\"123,129,\"41\"\r\n",       // unclosed number
      long_number,
      long_text,
  };
  for (const std::string& line : bad_lines) {
    SCOPED_TRACE(line);
    // A good line goes first, so an error in the second must also discard the entry already
    // parsed; callers never see part of a list.
    EXPECT_EQ(equipment::ParsePhonebookEntries("+CPBR: 2,\"1\",129,\"41\"\r\n" + line, blob), kPhonebookEFail);
    EXPECT_TRUE(blob.empty());
  }
}

// The length before the comma counts hex characters, so "9000" has length 4, and the text is
// handed on as UTF-16 without being decoded to bytes. A length of 0 is valid only when nothing
// follows the comma.
TEST(PhonebookParse, SimCommandAnswer) {
  std::string blob;
  ASSERT_EQ(equipment::ParseSimCommandAnswer("\r\n+CSIM: 4,\"9000\"\r\n", blob), 0u);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(blob.data()), blob.size() / 2), u"9000");
  ASSERT_EQ(equipment::ParseSimCommandAnswer("+CSIM: 0,\r\n", blob), 0u);
  EXPECT_TRUE(blob.empty());
  // The stated length must equal the quoted one exactly. The case with 4294967295, the largest
  // 32-bit value, catches a bounds check whose sum would wrap round.
  const char* bad[] = {
      "+CSIM: 6,\"9000\"\r\n",     // the length says more than the quotes hold
      "+CSIM: 2,\"9000\"\r\n",     // and less
      "+CSIM: 4,9000\r\n",         // no quotes
      "+CSIM: 4,\"9000\r\n",       // unclosed
      "+CSIM: 0,\"\"\r\n",         // something after a length of 0
      "+CSIM: 4\r\n",              // no comma
      "+CSIM: 4294967295,\"90\"\r\n",
      "+CRSM: 4,\"9000\"\r\n",
  };
  for (const char* answer : bad) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(equipment::ParseSimCommandAnswer(answer, blob), kPhonebookEFail);
    EXPECT_TRUE(blob.empty());
  }
  // Length and quotes agree here, so it is the size of the answer, 258 characters, that gets it
  // refused.
  const std::string long_answer = "+CSIM: 258,\"" + std::string(258, '9') + "\"\r\n";
  EXPECT_EQ(equipment::ParseSimCommandAnswer(long_answer, blob), kPhonebookEFail);
}

TEST(PhonebookParse, AnswerToReset) {
  std::string blob;
  // The 42 hex digits make 21 bytes, from 3B at index 0 to 4C at index 20. The line has no phase
  // field, so the parser has to supply that value.
  ASSERT_EQ(equipment::ParseAtr("\r\n@ATR: 3B9F96801FC78031E073FE211B630580008390004C\r\n", blob), 0u);
  ASSERT_EQ(blob.size(), 52u);
  auto atr = FromBlob<RilAtrInfo>(blob);
  EXPECT_EQ(atr.size, 52u);
  EXPECT_EQ(atr.params, 0x6u);
  EXPECT_EQ(atr.phase, 26u);
  EXPECT_EQ(atr.atr_size, 21u);
  EXPECT_EQ(atr.atr[0], 0x3B);
  EXPECT_EQ(atr.atr[20], 0x4C);
  // 66 digits are 33 bytes, the longest answer to reset that ISO 7816-3 allows: the initial
  // character and 32 more.
  ASSERT_EQ(equipment::ParseAtr("@ATR: " + std::string(66, 'F') + "\r\n", blob), 0u);
  EXPECT_EQ(FromBlob<RilAtrInfo>(blob).atr_size, 33u);
  // The shortest accepted answer, one byte, which also shows that lower-case hex digits are read.
  ASSERT_EQ(equipment::ParseAtr("@ATR: 3b\r\n", blob), 0u);
  EXPECT_EQ(FromBlob<RilAtrInfo>(blob).atr_size, 1u);
  // Odd digit counts (3 and 67 digits), 35 bytes, a character that is not hex, an empty answer and
  // a wrong prefix are each refused.
  const std::string bad[] = {"@ATR: 3\r\n", "@ATR: " + std::string(67, 'F') + "\r\n", "@ATR: " + std::string(70, 'F') + "\r\n",
                             "@ATR: 3G\r\n", "@ATR: \r\n", "+ATR: 3B\r\n"};
  for (const std::string& answer : bad) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(equipment::ParseAtr(answer, blob), kPhonebookEFail);
    EXPECT_TRUE(blob.empty());
  }
}

}  // namespace
}  // namespace ril
