// The fax family on a test context: every code's command, queue option and time-out, the
// parameter lists, the refusals (short records, a class outside 0-3, local identifiers that would
// break the command line), the capability text records and the report parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radio/ril/core/command.h"
#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/fax/fax.h"

namespace ril {
namespace {

// Spelled out again because the family's own constants sit in an unnamed namespace of its source
// file.
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;

// Lays the words out back to back in the machine's byte order, which is also how the family reads
// them.
std::vector<uint8_t> Record(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) std::memcpy(out.data() + 4 * i++, &w, 4);
  return out;
}

// Code 72's 524-byte record with `id` (UTF-16) at offset 4.
std::vector<uint8_t> LocalIdRecord(const std::u16string& id) {
  // The zero fill doubles as the terminator of an identifier shorter than 260 characters. 524 is
  // the code's 4 bytes plus 260 * 2.
  std::vector<uint8_t> out(524, 0);
  uint32_t code = 72;
  std::memcpy(out.data(), &code, 4);
  // The cap keeps a longer identifier from being copied past the end of the record.
  std::memcpy(out.data() + 4, id.data(), std::min<size_t>(id.size(), 260) * 2);
  return out;
}

// Bytes beyond the last whole word are ignored, and an empty blob gives no words. For a text
// record only the first word, its size, is meaningful.
std::vector<uint32_t> Words(const std::string& blob) {
  std::vector<uint32_t> out(blob.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), blob.data(), out.size() * 4);
  return out;
}

// Calls the family directly on a fake context. Each test gets a fresh pair, but commands pile up
// in context.queued within a test, so the loops clear it before each row.
class FaxFamilyTest : public ::testing::Test {
 protected:
  // Takes the code from the record's first word, so the code argument and the record cannot
  // disagree. The null handle will do because the family only passes it on to the context.
  uint32_t Serve(const std::vector<uint8_t>& record) {
    uint32_t code = 0;
    if (record.size() >= 4) std::memcpy(&code, record.data(), 4);
    EXPECT_TRUE(family.ServesDevSpecificCode(code));
    return family.ServeDevSpecific(context, nullptr, code, record.data(), static_cast<uint32_t>(record.size()));
  }
  FaxFamily family;
  testing::FakeContext context;
};

TEST_F(FaxFamilyTest, EveryCodeSendsItsCommand) {
  struct Row {
    std::vector<uint8_t> record;
    const char* text;
    bool phase;
  };
  // The second word of code 61 is an index, not the class itself: 2 selects "2.0" and 3 selects
  // "8". For code 69, mask 0x8 sets bit 3 alone, so three bare commas come before the last value.
  const Row rows[] = {
      {Record({60}), "AT+FCLASS=?\r", false},
      {Record({61, 0}), "AT+FCLASS=0\r", false},
      {Record({61, 1}), "AT+FCLASS=1\r", false},
      {Record({61, 2}), "AT+FCLASS=2.0\r", false},
      {Record({61, 3}), "AT+FCLASS=8\r", false},
      {Record({62}), "AT+FCC=?\r", false},
      {Record({63, 0x105, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "AT+FCC=1,,3,,,,,,9\r", false},
      {Record({63, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), "AT+FCC=,,,,,,,,\r", false},
      {Record({63, 0x1FF, 1, 5, 0, 2, 0, 0, 0, 0, 0}), "AT+FCC=1,5,0,2,0,0,0,0,0\r", false},
      {Record({64}), "AT+FDR\r", true},
      {Record({65}), "AT+FDT\r", true},
      {Record({66}), "ATH0\r", false},
      {Record({67, 60}), "ATS7=60\r", false},
      {Record({68, 14}), "ATS10=14\r", false},
      {Record({69, 0xF, 1, 1, 0, 1}), "AT+FNR=1,1,0,1\r", false},
      {Record({69, 0x8, 1, 1, 0, 1}), "AT+FNR=,,,1\r", false},
      {Record({70, 1}), "AT+FCR=1\r", false},
      {Record({71, 0}), "AT+FBO=0\r", false},
      {LocalIdRecord(u"+49 30 5550199"), "AT+FLI=\"+49 30 5550199\"\r", false},
      {LocalIdRecord(u""), "AT+FLI=\"\"\r", false},
      {LocalIdRecord(u"Caf\u00E9 \u4E2D"), "AT+FLI=\"Caf\xE9 ?\"\r", false},  // the device's code page 1252
      {Record({73, 0x3, 1, 3, 0, 0, 0, 0, 0, 0, 0}), "AT+FIS=1,3,,,,,,,\r", false},
      {Record({74, 8}), "AT+FTS=8\r", false},
      {Record({75, 7}), "AT+FRS=7\r", false},
      {Record({76, 96}), "AT+FTM=96\r", true},
      {Record({77, 96}), "AT+FRM=96\r", true},
      {Record({78, 3}), "AT+FTH=3\r", true},
      {Record({79, 3}), "AT+FRH=3\r", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    context.queued.clear();
    uint32_t id = Serve(r.record);
    ASSERT_EQ(context.queued.size(), 1u);
    const testing::Queued& q = context.queued.front();
    // The family must return the id the queue gave out, not a plain success value, since the
    // client matches its result by that id.
    EXPECT_EQ(id, context.next_id - 1);
    EXPECT_EQ(q.text, r.text);
    EXPECT_EQ(q.api_id, 93u);
    EXPECT_FALSE(q.notification.has_value());
    EXPECT_EQ(q.options, r.phase ? uint32_t{kOptFaxPhase} : 0u);
    // Plain commands go through the call that takes no time-out, which the fake records as 0.
    EXPECT_EQ(q.timeout, r.phase ? 300000u : 0u);
  }
  // The codes just outside both ends of the range, 59 and 80, must be left alone.
  EXPECT_FALSE(family.ServesDevSpecificCode(59));
  EXPECT_FALSE(family.ServesDevSpecificCode(80));
}

TEST_F(FaxFamilyTest, RefusalsQueueNothing) {
  struct Row {
    const char* legend;
    std::vector<uint8_t> record;
    uint32_t result;
  };
  // Ten words are 40 bytes, one value short of the 44 that code 63 needs.
  std::vector<uint8_t> short_fcc = Record({63, 0x1FF, 1, 2, 3, 4, 5, 6, 7, 8});
  std::vector<uint8_t> short_id = LocalIdRecord(u"1");
  // One byte under the required 524, which pins the length check to the exact size. It is refused
  // as a short record, before the identifier is looked at.
  short_id.resize(523);
  const Row rows[] = {
      {"class without its value", Record({61}), kEFail},
      {"class 4", Record({61, 4}), kEFail},
      {"+FCC a value short", short_fcc, kEFail},
      {"+FNR a value short", Record({69, 0xF, 1, 1, 0}), kEFail},
      {"+FIS a value short", Record({73, 0x1FF}), kEFail},
      {"S7 without seconds", Record({67}), kEFail},
      {"+FTM without modulation", Record({76}), kEFail},
      {"+FRH without modulation", Record({79}), kEFail},
      {"local id record short", short_id, kEFail},
      {"local id with a quote: it would end the string", LocalIdRecord(u"12\";+CFUN=0"), kEInvalidArg},
      {"local id with a carriage return: it would end the line", LocalIdRecord(u"12\rATD1"), kEInvalidArg},
      {"local id past the command buffer", LocalIdRecord(std::u16string(250, u'7')), kEInvalidArg},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    context.queued.clear();
    // A refusal is the direct return value; the empty queue below shows that no part of the
    // command went out.
    EXPECT_EQ(Serve(r.record), r.result);
    EXPECT_TRUE(context.queued.empty());
  }
  // The longest identifier that fits goes whole.
  context.queued.clear();
  // 249 characters plus the 10 of the command around them make 259, the longest line accepted. The
  // 250 in the table above is the first length refused.
  Serve(LocalIdRecord(std::u16string(249, u'7')));
  ASSERT_EQ(context.queued.size(), 1u);
  EXPECT_EQ(context.queued.front().text.size(), 259u);
  // The record is valid this time, so the error can only come from the queue turning the command
  // down.
  context.refuse = true;
  EXPECT_EQ(Serve(Record({60})), kEFail);
}

TEST_F(FaxFamilyTest, CapabilityTextsAreRecords) {
  struct Row {
    uint32_t code;
    const char* answer;
    uint32_t result;
    const char* text;
  };
  // The answers end either in "OK" or in a numeric "0". Neither reaches the record when a text
  // line comes first, because only the first line with content is used.
  const Row rows[] = {
      {60, "\r\n0,1,2.0,8\r\n\r\nOK\r\n", 0, "0,1,2.0,8"},
      {60, "0,1,2.0,8\r\n0\r", 0, "0,1,2.0,8"},
      {60, "\r\nOK\r\n", 0, "OK"},
      {60, "", kEFail, nullptr},
      {62, "\r\n+FCC:(0,1),(0-5),(0-2),(0-2),(0-3),(0,1),(0),(0-7),(0)\r\n\r\nOK\r\n", 0,
       "(0,1),(0-5),(0-2),(0-2),(0-3),(0,1),(0),(0-7),(0)"},
      {62, "+FCC: (0,1),(0-5)\r\n0\r", 0, "(0,1),(0-5)"},
      {62, "\r\n+FCR:1\r\n", kEFail, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.answer);
    context.queued.clear();
    Serve(Record({r.code}));
    ASSERT_EQ(context.queued.size(), 1u);
    // The parser is taken from the queued command and run after Serve has returned, as it would be
    // when the modem answers.
    ASSERT_TRUE(context.queued.front().parse);
    std::string blob;
    EXPECT_EQ(context.queued.front().parse(r.answer, blob), r.result);
    // A null text marks a row that must fail. The blob has to be empty then, and the checks below
    // would have nothing to compare.
    if (!r.text) {
      EXPECT_TRUE(blob.empty());
      continue;
    }
    ASSERT_EQ(blob.size(), 264u);
    EXPECT_EQ(Words(blob)[0], 264u);
    EXPECT_STREQ(blob.data() + 4, r.text);
  }
  // A text past the record is cut and stays terminated.
  std::string blob;
  EXPECT_EQ(fax::ParseClasses(std::string(400, '1') + "\r\n", blob), 0u);
  ASSERT_EQ(blob.size(), 264u);
  // strlen stops at 259 only if the record's last byte, at offset 4 + 259 = 263, is NUL.
  EXPECT_EQ(std::strlen(blob.data() + 4), 259u);
}

TEST(FaxReports, LinesToRecords) {
  struct Row {
    const char* line;
    bool parses;
    uint32_t code;
    std::vector<uint32_t> words;  // the record's words (id records: the size word only)
    const char* id;
  };
  // The refused rows each break one rule: a number too few or too many, a gap between commas, a
  // stray character, a value of eleven digits, a ninth hex digit, a missing quote or an unknown
  // prefix.
  const Row rows[] = {
      {"+FIS:1,5,0,2,0,0,0,0,0", true, 0x80000023, {44, 0x1FF, 1, 5, 0, 2, 0, 0, 0, 0, 0}, nullptr},
      {"\r\n+FCS:0001,3,0,2,1,0,0,7,0\r\n", true, 0x80000024, {44, 0x1FF, 1, 3, 0, 2, 1, 0, 0, 7, 0}, nullptr},
      {"+FCS: 1,3,0,2,1,0,0,7,0", true, 0x80000024, {44, 0x1FF, 1, 3, 0, 2, 1, 0, 0, 7, 0}, nullptr},
      {"+FIS:1,5,0,2,0,0,0,0", false, 0, {}, nullptr},  // eight numbers
      {"+FIS:1,5,0,2,0,0,0,0,0,0", false, 0, {}, nullptr},
      {"+FIS:1,5,,2,0,0,0,0,0", false, 0, {}, nullptr},
      {"+FIS:1,5,0,2,0,0,0,0,x", false, 0, {}, nullptr},
      {"+FIS:1,5,0,2,0,0,0,0,99999999999", false, 0, {}, nullptr},
      {"+FPS:1,1143,0,0,0", true, 0x80000027, {28, 0x1F, 1, 1143, 0, 0, 0}, nullptr},
      {"+FPS:1,1143,0,0", false, 0, {}, nullptr},
      {"+FPS:1,1143,0,0,0,9", false, 0, {}, nullptr},
      {"+FHS:4A", true, 0x80000025, {0x4A}, nullptr},
      {"+FHS:00", true, 0x80000025, {0}, nullptr},
      {"+FHS:", false, 0, {}, nullptr},
      {"+FHS:4G", false, 0, {}, nullptr},
      {"+FHS:123456789", false, 0, {}, nullptr},
      {"+FET:2", true, 0x80000026, {2}, nullptr},
      {"+FET:2,1", false, 0, {}, nullptr},
      {"+FCI:\"+49 30 5550100\"", true, 0x80000022, {264}, "+49 30 5550100"},
      {"+FTI:\"\"", true, 0x80000028, {264}, ""},
      {"+FPI:\"POLL 1\"", true, 0x80000029, {264}, "POLL 1"},
      {"+FCI:+49 30", false, 0, {}, nullptr},
      {"+FCI:\"+49 30", false, 0, {}, nullptr},
      {"+FCO", false, 0, {}, nullptr},
      {"+CREG: 1", false, 0, {}, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    std::optional<fax::Report> report = fax::ParseReport(r.line);
    // Stops the test at the first mismatch, so the report is not read below unless one was
    // expected.
    ASSERT_EQ(report.has_value(), r.parses);
    if (!report) continue;
    EXPECT_EQ(report->code, r.code);
    // The pointer decides how the row is compared: rows with an id check the size word and the
    // text, the others compare the whole record word by word.
    if (r.id) {
      ASSERT_EQ(report->record.size(), 264u);
      EXPECT_EQ(Words(report->record)[0], 264u);
      EXPECT_STREQ(report->record.data() + 4, r.id);
    } else {
      EXPECT_EQ(Words(report->record), r.words);
    }
  }
  // An identifier past the record is cut and stays terminated.
  std::optional<fax::Report> long_id = fax::ParseReport("+FTI:\"" + std::string(300, '9') + "\"");
  ASSERT_TRUE(long_id);
  ASSERT_EQ(long_id->record.size(), 264u);
  EXPECT_EQ(std::strlen(long_id->record.data() + 4), 259u);
}

TEST(FaxReports, TheFamilyGivesTheCoresReportsTheirNotification) {
  FaxFamily family;
  testing::FakeContext context;
  // Builds a response in the state OnUnsolicited accepts: no_broadcast set and no notification
  // code assigned.
  auto handed_on = [](const char* text) {
    Response r;
    r.text = text;
    r.flags = kResponseUnsolicited;
    r.no_broadcast = true;
    return r;
  };
  Response good = handed_on("\r\n+FET:0\r\n");
  family.OnUnsolicited(context, good);
  EXPECT_EQ(good.code, 0x80000026u);
  EXPECT_FALSE(good.no_broadcast);
  EXPECT_EQ(Words(good.data), std::vector<uint32_t>{0});
  // Eight numbers where nine are needed, so the response must come back with its code still 0 and
  // still barred from broadcast.
  Response bad = handed_on("\r\n+FIS:1,5,0,2,0,0,0,0\r\n");
  family.OnUnsolicited(context, bad);
  EXPECT_EQ(bad.code, 0u);
  EXPECT_TRUE(bad.no_broadcast);
  // A result with a notification of its own is not the family's.
  Response other;
  other.text = "\r\n+FPS:1,2,3,4,5\r\n";
  // The line itself would parse as a page status, so what keeps this code in place is the check at
  // the top of OnUnsolicited.
  other.code = 0x1234;
  family.OnUnsolicited(context, other);
  EXPECT_EQ(other.code, 0x1234u);
}

}  // namespace
}  // namespace ril
