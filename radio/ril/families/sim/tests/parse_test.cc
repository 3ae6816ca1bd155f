// The SIM family's pure parsers: lock states, facility answers, SIM answers and record status,
// the USIM phonebook table, the emergency lists and mailbox numbers.
#include "radio/ril/families/sim/parse.h"

#include <gtest/gtest.h>

#include <cstring>

#include "radio/ril/core/charset.h"

namespace ril::sim {
namespace {

std::string Bytes(std::string_view hex) { return HexToBytes(hex); }

TEST(SimParse, LockedStates) {
  // An unrecognised state such as PH-NET PIN or READYX still parses and gives 0. An empty result
  // means the answer itself is malformed: the colon of the prefix or the closing line end is
  // missing.
  struct Case { const char* text; std::optional<uint32_t> state; } cases[] = {
      {"\r\n+CPIN: READY\r\n", 1}, {"+CPIN: SIM PIN\r\n", 2}, {"+CPIN: SIM PUK\r\n", 3},
      {"+CPIN: SIM PIN2\r\n", 7},  {"+CPIN: SIM PUK2\r\n", 8}, {"+CPIN: PH-NET PIN\r\n", 0},
      {"+CPIN: READYX\r\n", 0},    {"+CPIN READY\r\n", std::nullopt}, {"+CPIN: READY", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLockedState(c.text), c.state) << c.text;
  // State 0, the unrecognised one, is reported as 17, while a known state such as 3 passes through
  // unchanged.
  EXPECT_EQ(SimStateValue(0), 17u);
  EXPECT_EQ(SimStateValue(3), 3u);
}

TEST(SimParse, LockingAndBarringStatus) {
  // The modem's 0 and 1 become 1 and 2, so 0 is never a valid result. With false, an answer that
  // carries a class after the status is refused.
  EXPECT_EQ(ParseLockingStatus("+CLCK: 1\r\n", false), 2u);
  EXPECT_EQ(ParseLockingStatus("\r\n+CLCK: 0\r\n", false), 1u);
  EXPECT_EQ(ParseLockingStatus("+CLCK: 2\r\n", false), std::nullopt);
  EXPECT_EQ(ParseLockingStatus("+CLCK: 1,1\r\n", false), std::nullopt);
  // With true, one line per class is accepted, and here one active class beside an inactive one
  // gives 2 for the whole answer.
  EXPECT_EQ(ParseLockingStatus("+CLCK: 1,1\r\n+CLCK: 0,4\r\n", true), 2u);
  EXPECT_EQ(ParseLockingStatus("+CLCK: x\r\n", true), std::nullopt);
}

TEST(SimParse, NamesClassesAndSecrets) {
  EXPECT_STREQ(LockFacilityName(4), "SC");
  EXPECT_EQ(LockFacilityName(2), nullptr);
  EXPECT_STREQ(BarringName(9), "AC");
  EXPECT_EQ(BarringName(10), nullptr);
  EXPECT_EQ(ModemClasses(0x08), 8u);
  // 0x0D is 8 + 4 + 1: the 8 is dropped when other classes are set with it, leaving 5, but is kept
  // when it stands alone as above.
  EXPECT_EQ(ModemClasses(0x0D), 5u);
  EXPECT_TRUE(IsSecretText("1234"));
  // The refused texts are an empty one, one of 17 characters, and ones holding a quote, a carriage
  // return or a semicolon, which have a meaning of their own in an AT command line.
  for (const char* bad : {"", "12\"34", "1234\r", "12;+CFUN=0", "12345678901234567"}) EXPECT_FALSE(IsSecretText(bad));
}

// Taking int lets the lists hold values above 0x7F without a narrowing error, and push_back keeps
// zero bytes that a C string would end at.
std::string Octets(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// Both forms of GET RESPONSE, as the SIM-ready sequence and the family read them.
TEST(SimParse, FileHeaders) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<FileHeader> expected;
  };
  // In the GSM form, octet 3 is the low byte of the file size, octet 13 the structure and octet 14
  // the record length. The linear file is 20 bytes in records of 5, hence 4 records; the
  // transparent one counts as a single piece of 6 bytes.
  std::string gsm_transparent(15, '\0');
  gsm_transparent[3] = 6;
  std::string gsm_linear = gsm_transparent;
  gsm_linear[3] = 20;
  gsm_linear[13] = 1;
  gsm_linear[14] = 5;
  std::string gsm_cyclic = gsm_linear;
  gsm_cyclic[13] = 3;
  // The record count is the file size divided by the record length, so a length of 0 has to be
  // refused before it is used.
  std::string gsm_zero_record = gsm_linear;
  gsm_zero_record[14] = 0;
  // Expected values are structure, count and length; linear and cyclic files both report structure
  // 3. In the FCP form, tag 82 holds the descriptor, where 00 20 is a record length of 32 and 03
  // the count, and tag 80 holds the size of a transparent file, 01 00 being 256.
  const Row rows[] = {
      {"GSM transparent", gsm_transparent, FileHeader{1, 1, 6}},
      {"GSM linear fixed", gsm_linear, FileHeader{3, 4, 5}},
      {"GSM cyclic", gsm_cyclic, FileHeader{3, 4, 5}},
      {"GSM records of length 0", gsm_zero_record, std::nullopt},
      {"GSM too short", gsm_linear.substr(0, 14), std::nullopt},
      {"FCP linear fixed", Octets({0x62, 7, 0x82, 5, 0x42, 0x21, 0, 0x20, 3}), FileHeader{3, 3, 32}},
      {"FCP transparent", Octets({0x62, 7, 0x82, 1, 0x41, 0x80, 2, 0x01, 0x00}), FileHeader{1, 1, 256}},
      {"FCP records of length 0", Octets({0x62, 7, 0x82, 5, 0x42, 0x21, 0, 0, 3}), std::nullopt},
      {"FCP length past the end", Octets({0x62, 9, 0x82, 1, 0x41}), std::nullopt},
      {"FCP inner length past the end", Octets({0x62, 3, 0x82, 5, 0x42}), std::nullopt},
      {"FCP without descriptor", Octets({0x62, 4, 0x80, 2, 0, 6}), std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto got = ParseFileHeader(row.bytes);
    // This must be an ASSERT: the comparisons below dereference the expected header, which is
    // empty in the rows that are to be refused.
    ASSERT_EQ(got.has_value(), row.expected.has_value());
    if (got) {
      EXPECT_EQ(got->structure, row.expected->structure);
      EXPECT_EQ(got->count, row.expected->count);
      EXPECT_EQ(got->length, row.expected->length);
    }
  }
  // The phonebook table takes its geometry from the FCP form the modem gives for +PHSM.
  PhonebookTable table;
  table.TakeGeometry(SimAnswer{0x90, 0, Octets({0x62, 7, 0x82, 5, 0x42, 0x21, 0, 0x20, 3})});
  EXPECT_EQ(table.record_length, 32u);
  EXPECT_EQ(table.record_count, 3u);
}

// The answers the SIM-ready sequence waits on must end with the line end.
TEST(SimParse, SimAnswersWithTheirLineEnd) {
  struct Row {
    const char* text;
    bool ok;
    uint32_t sw1, sw2;
    std::string data;
  };
  // Data may be empty after its comma, and an odd last digit is dropped, so 11F gives the one byte
  // 0x11. A character that is not hex refuses the whole answer, as does a missing second status
  // word.
  const Row rows[] = {
      {"\r\n+CRSM: 144,0,11F2FF\r\n", true, 144, 0, Octets({0x11, 0xF2, 0xFF})},
      {"+CRSM: 148,4\r\n", true, 148, 4, ""},
      {"+CRSM: 144,0,\r\n", true, 144, 0, ""},
      {"+CRSM: 144,0,11F\r\n", true, 144, 0, Octets({0x11})},
      {"+CRSM: 144,0,11G2\r\n", false, 0, 0, ""},
      {"+CRSM: 144,0,11F2", false, 0, 0, ""},
      {"+CRSM: 144\r\n", false, 0, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto a = ParseSimAnswer(row.text, "+CRSM: ", true);
    ASSERT_EQ(a.has_value(), row.ok);
    if (!a) continue;
    EXPECT_EQ(a->sw1, row.sw1);
    EXPECT_EQ(a->sw2, row.sw2);
    EXPECT_EQ(a->data, row.data);
  }
  // All six nibbles of the three bytes are digits here, so the number ends at the slot's end
  // without any filler.
  EXPECT_EQ(DecodeSimEmergencyNumbers(Octets({0x99, 0x99, 0x99}), 1), (std::vector<std::string>{"999999"}));
}

TEST(SimParse, SimAnswerAndRecord) {
  auto a = ParseSimAnswer("\r\n+CRSM: 144,0,0A0b1\r\n", "+CRSM: ");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->data, Bytes("0A0B"));  // the odd character is dropped
  std::string record = SimResponseRecord(*a);
  // The record is a head of 16 bytes followed by the data, here 2 bytes. Its first value is this
  // total size.
  ASSERT_EQ(record.size(), 18u);
  uint32_t head[4];
  // Copying avoids reading 32-bit values through a pointer into the string's character buffer.
  std::memcpy(head, record.data(), 16);
  EXPECT_EQ(head[0], 18u);
  EXPECT_EQ(head[1], 7u);
  EXPECT_EQ(head[2], 144u);
  // Bytes 4 to 7 hold the mask of valid fields. It is 3 without data and 7 with data, so bit 4
  // marks the data.
  EXPECT_EQ(SimResponseRecord(*ParseSimAnswer("+CRSM: 106,130\r\n", "+CRSM: ")).substr(4, 4), std::string("\x03\0\0\0", 4));
  EXPECT_FALSE(ParseSimAnswer("+CRSM: 144\r\n", "+CRSM: "));
  EXPECT_FALSE(ParseSimAnswer("+CRSM: 144,0,0G\r\n", "+CRSM: "));
  EXPECT_FALSE(ParseSimAnswer("+PHSM: 144,0\r\n", "+CRSM: "));
}

TEST(SimParse, RecordStatus) {
  // The linear file has 0xB0 = 176 bytes in records of 32, and the division rounds down to 5; the
  // cyclic one has 40 / 10 = 4. Mask bit 2 stands for the record count, so files without records
  // give 5 instead of 7. Status word 145 counts as success like 144, while 148 and 111 map to
  // error codes of their own.
  struct Case {
    const char* name;
    std::string text;
    uint32_t hr;
    uint32_t type, count, size, params;
  } cases[] = {
      {"linear", "+CRSM: 144,0,000000B06F3A04001100BB01020120\r\n", 0, RecordStatus::kLinear, 5, 32, 7},
      {"cyclic", "+CRSM: 144,0,000000286F3904001100BB0102030A\r\n", 0, RecordStatus::kCyclic, 4, 10, 7},
      {"transparent", "+CRSM: 144,0,0000000A6FAD04001100BB000200\r\n", 0, RecordStatus::kTransparent, 0, 10, 5},
      {"dedicated", "+CRSM: 144,0,00000000" "7F10" "02\r\n", 0, RecordStatus::kDedicated, 0, 0, 5},
      {"master", "+CRSM: 145,3,000000003F0001\r\n", 0, RecordStatus::kMaster, 0, 0, 5},
      {"record length 0", "+CRSM: 144,0,000000B06F3A04001100BB01020100\r\n", kEFail, 0, 0, 0, 0},
      {"short", "+CRSM: 144,0,000000B06F3A\r\n", kEFail, 0, 0, 0, 0},
      {"short EF", "+CRSM: 144,0,000000B06F3A0400\r\n", kEFail, 0, 0, 0, 0},
      {"not found", "+CRSM: 148,4\r\n", 0x81000913, 0, 0, 0, 0},
      {"missing", "+CRSM: 111,0\r\n", 0x8100020C, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordStatus s;
    EXPECT_EQ(ParseRecordStatus(c.text, "+CRSM: ", s), c.hr);
    // The fields are compared only after a successful parse, so the zeros in the failing rows are
    // placeholders.
    if (c.hr) continue;
    EXPECT_EQ(s.size, 20u);
    EXPECT_EQ(s.type, c.type);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.file_size, c.size);
    EXPECT_EQ(s.params, c.params);
  }
}

TEST(SimParse, SimType) {
  EXPECT_EQ(ParseSimType("\r\n+SIMTYPE: 2\r\n"), 2u);
  EXPECT_EQ(ParseSimType("+SIMTYPE: 2x\r\n"), std::nullopt);
  EXPECT_EQ(ParseSimType("+SIMTYPE:\r\n"), std::nullopt);
}

TEST(SimParse, PhonebookTable) {
  PhonebookTable t;
  t.Reset();
  // The file size 0xC8 = 200 divided by the record length 0x64 = 100 gives the 2 records that must
  // be added before the table is complete.
  SimAnswer geometry{144, 0, Bytes("000000C84F3004001100BB01020064")};
  t.TakeGeometry(geometry);
  EXPECT_EQ(t.record_length, 100u);
  EXPECT_EQ(t.record_count, 2u);
  // Record 0: ADN, two ANRs, EMAIL, then padding.
  std::string r0 = Bytes("A814C0034F3A01C4034F1102C4034F1203CA034F5004") + std::string(100 - 22, '\xFF');
  t.AddRecord(r0, 0);
  // Four files come from the record; the fifth entry is the one for 0x4F30, present since Reset.
  ASSERT_EQ(t.count, 5u);
  EXPECT_EQ(t.Lookup(0x4F30), 0);
  EXPECT_EQ(t.Lookup(0x4F3A), 50);
  EXPECT_EQ(t.Lookup(0x4F11), 6);
  // A second ANR file in the same record gets the next value after the first, 7 after 6.
  EXPECT_EQ(t.Lookup(0x4F12), 7);
  EXPECT_EQ(t.Lookup(0x4F50), 2);
  EXPECT_FALSE(t.complete);
  // Record 1: ADN 60, SNE 41; GAS, AAS, EXT1 and CCP1 are skipped.
  std::string r1 = Bytes("A818C0024F3BC3024F13C8024F4CC7024F4DC2024F4ECB024F4F") + std::string(100 - 26, '\xFF');
  t.AddRecord(r1, 1);
  // The same kind of file gets a value 10 higher in the next record: ADN is 50 in record 0 and 60
  // in record 1.
  EXPECT_EQ(t.Lookup(0x4F3B), 60);
  EXPECT_EQ(t.Lookup(0x4F13), 41);
  EXPECT_FALSE(t.Lookup(0x4F4C));
  EXPECT_FALSE(t.Lookup(0x4F4F));
  EXPECT_TRUE(t.complete);
}

TEST(SimParse, PhonebookTableBadRecords) {
  PhonebookTable t;
  t.Reset();
  t.record_length = 20;
  t.record_count = 1;
  // An FF record adds nothing and still completes.
  t.AddRecord(std::string(20, '\xFF'), 0);
  // The one entry is the one Reset leaves.
  EXPECT_EQ(t.count, 1u);
  EXPECT_TRUE(t.complete);
  // A TLV running past the record: nothing read past it, no completion.
  PhonebookTable u;
  u.Reset();
  u.record_length = 8;
  u.record_count = 1;
  // The inner length 0x10 claims 16 bytes, though the whole record has only 8.
  u.AddRecord(Bytes("A806C0104F3A01FF"), 0);
  EXPECT_EQ(u.count, 1u);
  EXPECT_FALSE(u.complete);
  // An unknown outer tag stops at once.
  u.AddRecord(Bytes("B0020000FFFFFFFF"), 0);
  EXPECT_FALSE(u.complete);
  // A full table: the 46th entry is never written.
  PhonebookTable full;
  full.Reset();
  full.record_length = 250;
  full.record_count = 1;
  std::string set;
  // Each file takes 4 bytes, so 50 of them fill the 200 bytes that the outer length announces,
  // more than the table can hold.
  for (int i = 0; i < 50; ++i) set += Bytes("C102") + std::string{'\x4F', static_cast<char>(i)};
  std::string record = "\xA8" + std::string(1, static_cast<char>(200)) + set.substr(0, 200);
  record.resize(250, '\xFF');
  full.AddRecord(record, 0);
  EXPECT_EQ(full.count, PhonebookTable::kCapacity);
  EXPECT_FALSE(full.complete);
  // A zero record length at the status answer: the file counts as empty.
  PhonebookTable zero;
  zero.TakeGeometry(SimAnswer{144, 0, Bytes("000000C84F3004001100BB01020000")});
  EXPECT_EQ(zero.record_count, 0u);
}

TEST(SimParse, EmergencyNumbers) {
  // Each number takes 3 bytes with the low nibble first, and F is filler: 11 F2 FF reads as 1, 1,
  // 2.
  EXPECT_EQ(DecodeSimEmergencyNumbers(Bytes("11F2FF19F1FF"), 1), (std::vector<std::string>{"112", "911"}));
  EXPECT_EQ(DecodeSimEmergencyNumbers(Bytes("FFFFFF214365"), 1), (std::vector<std::string>{"123456"}));
  EXPECT_TRUE(DecodeSimEmergencyNumbers(Bytes("FFFFFF00"), 3).empty());
  // With type 3 only the leading 3 bytes are the number; the 4E 4F behind them is not decoded as
  // digits.
  EXPECT_EQ(DecodeSimEmergencyNumbers(Bytes("19F1FF4E4F"), 3), (std::vector<std::string>{"911"}));
  EXPECT_TRUE(DecodeSimEmergencyNumbers(Bytes("11F2FF"), 2).empty());
  // A slot cut short at the end of the data.
  EXPECT_EQ(DecodeSimEmergencyNumbers(Bytes("11F2FF99"), 1), (std::vector<std::string>{"112", "99"}));

  // The length 9 takes in the literal's own terminator, which supplies the second NUL that closes
  // the list.
  std::string list("112\0911\0", 9);
  EXPECT_EQ(SplitList(list), (std::vector<std::string>{"112", "911"}));
  EXPECT_EQ(JoinList({"112", "911"}), list);
  EXPECT_EQ(JoinList({}), std::string(1, '\0'));
  // Cut at the entry that would pass the limit, still ended by two NULs.
  std::vector<std::string> many(100, "1234");
  // A hundred entries of 4 characters and a NUL need 500 characters, well past the limit.
  std::string cut = JoinList(many);
  EXPECT_LE(cut.size(), kListChars);
  EXPECT_EQ(cut.substr(cut.size() - 2), std::string(2, '\0'));
  // A list without its terminators is read within the buffer.
  EXPECT_EQ(SplitList(std::string(300, '9')).front().size(), kListChars);

  // For a transparent file the length is the whole file, 0x0F = 15. For a record file it is the
  // record length, and 0x1E = 30 bytes in records of 15 give the count of 2.
  auto transparent = ParseEccDescription("+CRSM: 144,0,0000000F6FB704001100BB01020000\r\n");
  ASSERT_TRUE(transparent);
  EXPECT_EQ(transparent->type, 1u);
  EXPECT_EQ(transparent->length, 15u);
  auto records = ParseEccDescription("+CRSM: 144,0,0000001E6FB704001100BB0102010F\r\n");
  ASSERT_TRUE(records);
  EXPECT_EQ(records->type, 3u);
  EXPECT_EQ(records->count, 2u);
  EXPECT_FALSE(ParseEccDescription("+CRSM: 144,0,0000001E6FB704001100BB01020100\r\n"));
  EXPECT_FALSE(ParseEccDescription("+CRSM: 144,0\r\n"));
}

TEST(SimParse, MailboxNumbers) {
  // The record is hex text: the name field comes first and the number takes the last 28
  // characters, that is 14 bytes. Writing must leave the name untouched.
  std::string record = std::string(8, 'F') + std::string(28, '0');
  ASSERT_TRUE(WriteMailboxNumber(record, record.size(), "+49301234567"));
  // The length 07 counts the type byte and six digit bytes. Type 91 stands for the leading plus,
  // where a number without it gets 81, and the 11 digits are stored with swapped nibbles, the odd
  // last one padded with F.
  EXPECT_EQ(record.substr(8), "07919403214365F7FFFFFFFFFFFF");
  EXPECT_EQ(ReadMailboxNumber(record, record.size()), "+49301234567");
  std::string national = std::string(28, '0');
  ASSERT_TRUE(WriteMailboxNumber(national, 28, "0123"));
  EXPECT_EQ(national, "03811032FFFFFFFFFFFFFFFFFFFF");
  EXPECT_EQ(ReadMailboxNumber(national, 28), "0123");
  std::string unchanged = national;
  // The digit field is 10 bytes, so 20 digits are the most it can hold. A letter, or a record
  // shorter than 28 characters, is refused too, and a refused write leaves the record as it was.
  EXPECT_FALSE(WriteMailboxNumber(unchanged, 28, std::string(21, '1')));
  EXPECT_FALSE(WriteMailboxNumber(unchanged, 28, "12a"));
  EXPECT_FALSE(WriteMailboxNumber(unchanged, 20, "123"));
  EXPECT_EQ(unchanged, national);
  EXPECT_FALSE(ReadMailboxNumber("0C81", 4));
  // The length 0C claims 12 bytes, one more than the type byte and the 10 digit bytes can fill.
  EXPECT_FALSE(ReadMailboxNumber("0C811032FFFFFFFFFFFFFFFFFFFF", 28));
}

}  // namespace
}  // namespace ril::sim
