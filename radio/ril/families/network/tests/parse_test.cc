// The network family's parsers, builders and the built-in operator table, without the driver.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "radio/ril/families/family/tests/fake_context.h"
#include "radio/ril/families/network/names.h"
#include "radio/ril/families/network/parse.h"

namespace ril::network {
namespace {

TEST(OperatorTable, RowsAndLookups) {
  auto table = OperatorTable();
  ASSERT_EQ(table.size(), 766u);
  // The table keeps codes as plain integers, so leading zeros are lost: 00101 is stored as 101 and
  // is the one row that prints with three digits. The last counter takes any length other than
  // five or six, so 752 + 13 + 1 accounts for the 766 rows.
  size_t five = 0, six = 0, three = 0;
  std::set<std::string> countries;
  for (const OperatorRow& r : table) {
    std::string code = std::to_string(r.plmn);
    (code.size() == 5 ? five : code.size() == 6 ? six : three)++;
    // ParseCurrentOperator cuts a long name at 31 characters too (see the overlong case below).
    EXPECT_LE(std::strlen(r.name), 31u);
    EXPECT_EQ(std::strlen(r.country), 2u);
  }
  EXPECT_EQ(five, 752u);
  EXPECT_EQ(six, 13u);
  EXPECT_EQ(three, 1u);
  struct Case {
    const char* numeric;
    std::optional<uint32_t> row;
  };
  // A six-digit text may fold to a five-digit row, but not the reverse: 310150 has a row, yet
  // 31015 finds nothing. "101" and "00101" meet because both are the number 101.
  const Case cases[] = {
      {"26201", 26201},   {"262001", 26201},  {"262010", 26210},  // MNC 0xy as the two-digit xy
      {"262100", 26210},  // a trailing 0
      {"310150", 310150}, {"31015", std::nullopt}, {"101", 101}, {"00101", 101},
      {"2620100", std::nullopt},  // seven digits: the direct search only
      {"abc", std::nullopt},      {"", std::nullopt},          {"99999", std::nullopt},
  };
  for (const Case& c : cases) {
    auto row = LookupOperatorRow(c.numeric);
    EXPECT_EQ(row ? std::optional<uint32_t>(row->plmn) : std::nullopt, c.row) << c.numeric;
  }
}

TEST(OperatorTable, CompletionOfListedNames) {
  testing::FakeContext context;
  // The fake's strings are keyed by the numeric code, so this override belongs to 26202 alone.
  context.strings["26202"] = "Override Name";
  struct Case {
    const char* numeric;
    const char* modem_long;
    std::string long_name;
    std::string country;
    uint32_t params;
  };
  // The cases fix the order of name sources: an override string, then the built-in table, then the
  // modem's name, and last the code itself. A name from the override or the modem leaves the
  // country empty and its flag clear; falling back to the code sets the country to "--".
  const Case cases[] = {
      {"26202", "Modem Name", "Override Name", "", kNameNumeric | kNameLong},
      {"26201", "Modem Name", LookupOperatorRow("26201")->name, "DE", kNameNumeric | kNameLong | kNameCountry},
      {"99901", "", "99901", "--", kNameNumeric | kNameLong | kNameCountry},
      {"99902", "Modem Name", "Modem Name", "", kNameNumeric | kNameLong},
  };
  for (const Case& c : cases) {
    OperatorNames n;
    n.params = kNameNumeric;
    SetField(n.num_name, c.numeric);
    // The flag is set together with the field, because params tells which fields hold a value. An
    // empty modem name must therefore leave kNameLong clear.
    if (*c.modem_long) {
      SetField(n.long_name, c.modem_long);
      n.params |= kNameLong;
    }
    CompleteListedOperatorNames(context, n);
    EXPECT_EQ(Field(n.long_name), c.long_name) << c.numeric;
    EXPECT_EQ(Field(n.country_code), c.country) << c.numeric;
    EXPECT_EQ(n.params, c.params) << c.numeric;
  }
  // Without a numeric code there is nothing to look up, so the record must come back with no flags
  // added.
  OperatorNames none;
  CompleteListedOperatorNames(context, none);
  EXPECT_EQ(none.params, 0u);
}

TEST(OperatorTable, AllOperatorsSortedForDisplay) {
  auto all = AllOperatorsSorted();
  ASSERT_EQ(all.size(), 766u);
  // Pins the record at 80 bytes: 766 * 80 = 61280.
  EXPECT_EQ(all.size() * sizeof(OperatorNames), 61280u);
  // The test network (no country) comes last, with its code as the modem gives it.
  EXPECT_STREQ(all.back().country_code, "--");
  // The integer key 101 has to be padded back to five digits here.
  EXPECT_STREQ(all.back().num_name, "00101");
  // The bound leaves out the last row on purpose: "--" compares below letters in strcmp, so the
  // test network would break the country order checked here. Names need to be in order just within
  // one country.
  for (size_t i = 1; i + 1 < all.size(); ++i) {
    const OperatorNames& a = all[i - 1];
    const OperatorNames& b = all[i];
    int country = std::strcmp(a.country_code, b.country_code);
    ASSERT_LE(country, 0) << i;
    if (country == 0) {
      EXPECT_LE(std::strcmp(a.long_name, b.long_name), 0) << i;
    }
    EXPECT_EQ(a.params, 0xDu);
    EXPECT_EQ(a.size, 80u);
  }
}

}  // namespace
}  // namespace ril::network

namespace ril::network {
namespace {

// Reads the 32-bit word at index i of a record's bytes. It copies with memcpy because the string
// data need not be aligned for a uint32_t; the caller must keep 4 * i + 4 within the blob.
uint32_t Word(const std::string& blob, size_t i) {
  uint32_t v = 0;
  std::memcpy(&v, blob.data() + 4 * i, 4);
  return v;
}

TEST(NetworkParse, CurrentOperator) {
  struct Case {
    const char* text;
    uint32_t hr;
    uint32_t params;
    const char* long_name;
    const char* numeric;
    std::optional<uint32_t> act;
  };
  // The second number picks the field: 0 fills the long name, 2 the numeric code, and 3 is
  // refused. When the technology is left out, the flags fall back to GSM but act stays empty, so a
  // caller can tell that default from a reported 0.
  const Case cases[] = {
      {"+COPS: 0\r\n", kErrNoOperator, 0, "", "", std::nullopt},
      {"\r\n+COPS: 0,2,\"12345\",2\r\n", kSOk, kNameNumeric | kActUtran, "", "12345", 2},
      {"+COPS: 0,2,\"00101\",0\r\n", kSOk, kNameNumeric | kActGsm, "", "00101", 0},  // leading zeros kept
      {"+COPS: 0,2,26201\r\n", kSOk, kNameNumeric | kActGsm, "", "26201", std::nullopt},
      {"+COPS: 1,0,\"Long Name\",1\r\n", kSOk, kNameLong | kActGsmCompact, "Long Name", "", 1},
      {"+COPS: 0,0,\"An operator name far longer than the field\"\r\n", kSOk, kNameLong | kActGsm,
       "An operator name far longer tha", "", std::nullopt},
      {"+COPS: 0,2,\"2620101\",0\r\n", kEFail, 0, "", "", std::nullopt},  // seven digits
      {"+COPS: 0,3,\"x\"\r\n", kEFail, 0, "", "", std::nullopt},
      {"+COPS: 0,0,\"open\r\n", kEFail, 0, "", "", std::nullopt},
      {"+COPS: 0,2,\"26201\",7", kEFail, 0, "", "", std::nullopt},  // no line end
      {"+CREG: 0,1\r\n", kEFail, 0, "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    CurrentOperator op;
    ASSERT_EQ(ParseCurrentOperator(c.text, op), c.hr) << c.text;
    // The remaining columns of a failing case are placeholders, so nothing more is compared.
    if (c.hr != kSOk) continue;
    EXPECT_EQ(op.names.params, c.params) << c.text;
    EXPECT_STREQ(op.names.long_name, c.long_name) << c.text;
    EXPECT_STREQ(op.names.num_name, c.numeric) << c.text;
    EXPECT_EQ(op.act, c.act) << c.text;
  }
}

TEST(NetworkParse, OperatorListDeduplicatesAndCompletes) {
  testing::FakeContext context;
  auto complete = [&](OperatorNames& n) { CompleteListedOperatorNames(context, n); };
  // Home appears twice, with technologies 0 and 2, and must merge into one entry; the five
  // operators thus give four. The empty item and the two ranges at the end are not operators and
  // add nothing.
  const std::string answer =
      "\r\n+COPS: (2,\"Home\",\"H\",\"26201\",0),(1,\"Other\",\"O\",\"26202\",0),(2,\"Home\",\"H\",\"26201\",2),"
      "(3,\"Barred\",\"B\",\"26203\",2),(9,\"\",\"\",\"99901\"),,(0-4),(0-2)\r\n";
  for (bool show_rat : {false, true}) {
    std::vector<OperatorInfo> list;
    ASSERT_EQ(ParseOperatorList(answer, show_rat, complete, list), kSOk);
    ASSERT_EQ(list.size(), 4u);
    // The completion callback replaces the modem's "Home" by the table's name. The suffix for the
    // merged technologies comes after that name and appears just when show_rat is set.
    std::string home = std::string(LookupOperatorRow("26201")->name) + (show_rat ? " (2G/3G)" : "");
    EXPECT_EQ(Field(list[0].names.long_name), home);
    EXPECT_EQ(list[0].status, 2u);
    EXPECT_EQ(list[0].params, 0x6u);
    EXPECT_EQ(list[2].status, 3u);  // forbidden
    EXPECT_EQ(list[3].status, 0u);  // a status outside the table
    // This entry has no name and its code has no row, so completion falls back to the code and
    // "--".
    EXPECT_STREQ(list[3].names.long_name, "99901");
    EXPECT_STREQ(list[3].names.country_code, "--");
  }
  // 100 entries of one shape, broken entries and overlong names: bounded, nothing read past.
  std::string many = "+COPS: ";
  // The codes run from 30000 to 30119 without a repeat, so merging removes none of them and the
  // 100 below is the parser's cap.
  for (int i = 0; i < 120; ++i) many += "(1,\"N" + std::to_string(i) + "\",\"S\",\"" + std::to_string(30000 + i) + "\"),";
  many += "(1,\"" + std::string(200, 'x') + "\",\"S\",\"29999\"),(1,\"open\",,(0-4)\r\n";
  std::vector<OperatorInfo> list;
  // The completion callback is optional; a null one leaves the names as parsed. Going over the cap
  // still counts as success.
  ASSERT_EQ(ParseOperatorList(many, false, nullptr, list), kSOk);
  EXPECT_EQ(list.size(), 100u);
  // In turn: a technology that is not a number, a missing line end, and a prefix without its plus
  // sign.
  const char* bad[] = {"+COPS: (1,\"A\",\"B\",\"26201\",x)\r\n", "+COPS: (1,\"A\",\"B\",\"26201\")", "COPS: ()\r\n"};
  for (const char* text : bad) EXPECT_EQ(ParseOperatorList(text, false, nullptr, list), kEFail) << text;
}

TEST(NetworkParse, PreferredOperatorsSubscriberNumbersAndRegistration) {
  std::vector<OperatorInfo> pref;
  // The numbers after the name are one flag for each technology: 1,0,1 sets two, so no single one
  // is reported, while 0,0,1 gives UTRAN. The third line has no flags and gets no technology,
  // unlike ParseCurrentOperator, which falls back to GSM.
  ASSERT_EQ(ParsePreferredOperators("+CPOL: 1,2,\"26201\",1,0,1\r\n+CPOL: 2,2,\"00101\",0,0,1\r\n+CPOL: 3,0,\"Name\"\r\n",
                                    nullptr, pref),
            kSOk);
  ASSERT_EQ(pref.size(), 3u);
  EXPECT_EQ(pref[0].names.params, kNameNumeric);  // GSM and UTRAN: no single technology
  EXPECT_STREQ(pref[1].names.num_name, "00101");
  EXPECT_EQ(pref[1].names.params, kNameNumeric | kActUtran);
  EXPECT_EQ(pref[2].names.params, kNameLong);
  // One bad line fails the whole answer, although the second line is valid, and the list filled by
  // the call before must be emptied.
  EXPECT_EQ(ParsePreferredOperators("+CPOL: 1,5,\"x\"\r\n+CPOL: 2,0,\"y\"\r\n", nullptr, pref), kEFail);
  EXPECT_TRUE(pref.empty());

  std::vector<SubscriberNumber> numbers;
  // Four lines give two entries: the one with an empty number is dropped, and so is the last,
  // whose final value 2 is out of range.
  ASSERT_EQ(ParseSubscriberNumbers("+CNUM: \"\",\"+4915550100\",145\r\n+CNUM: ,\"\",129\r\n"
                                   "+CNUM: \"\",\"123\",129,4,0,1\r\n+CNUM: \"\",\"9\",129,4,0,2\r\n",
                                   numbers),
            kSOk);
  ASSERT_EQ(numbers.size(), 2u);
  EXPECT_EQ(numbers[0].number, "+4915550100");
  EXPECT_EQ(numbers[0].info.params, 0x23u);
  // The id counts the kept entries from 0: "123" stands on the third line but gets 1.
  EXPECT_EQ(numbers[1].info.address_id, 1u);
  EXPECT_EQ(numbers[1].info.speed, 8u);  // 27.007 speed 4 is the RIL's index 8
  // Service and itc are both one above the modem's numbers: 0 becomes 1 here and 1 becomes 2
  // below.
  EXPECT_EQ(numbers[1].info.service, 1u);
  EXPECT_EQ(numbers[1].info.itc, 2u);
  EXPECT_EQ(ParseSubscriberNumbers("+CNUM: \"\",\"1\",129", numbers), kEFail);

  struct Reg {
    const char* text;
    uint32_t hr, status;
    std::optional<uint32_t> lac, cell;
  };
  // The second number is the status, mapped to the RIL's own: 1 becomes 2, 3 becomes 4, 5 stays 5,
  // and the unlisted 7 becomes 0. Area and cell are hexadecimal and must be quoted; they stay
  // empty when the modem leaves them out.
  const Reg regs[] = {
      {"+CREG: 0,1\r\n", kSOk, 2, std::nullopt, std::nullopt},
      {"+CREG: 2,5,\"1A2B\",\"00C0FFEE\"\r\n", kSOk, 5, 0x1A2B, 0xC0FFEE},
      {"+CREG: 0,3\r\n", kSOk, 4, std::nullopt, std::nullopt},
      {"+CREG: 0,7\r\n", kSOk, 0, std::nullopt, std::nullopt},
      {"+CREG: 2,1,\"12345\",\"1\"\r\n", kEFail, 0, std::nullopt, std::nullopt},  // LAC above 16 bits
      {"+CREG: 2,1,1A2B,\"1\"\r\n", kEFail, 0, std::nullopt, std::nullopt},
      {"+CREG: 1\r\n", kEFail, 0, std::nullopt, std::nullopt},
  };
  for (const Reg& r : regs) {
    Registration reg;
    ASSERT_EQ(ParseRegistration(r.text, reg), r.hr) << r.text;
    if (r.hr != kSOk) continue;
    EXPECT_EQ(reg.status, r.status) << r.text;
    EXPECT_EQ(reg.lac, r.lac) << r.text;
    EXPECT_EQ(reg.cell, r.cell) << r.text;
  }
}

TEST(NetworkParse, SignalCostAndCellTower) {
  struct Sig {
    const char* text;
    uint32_t hr;
    int32_t strength;
    uint32_t ber;
  };
  // Strength is in dBm. The low readings follow -113 + 2n, so 2 gives -109; from 3 on the listed
  // values fit -99 + 2n, so 3 gives -93 and 24 gives -51, and 31 would give -37 but is held at
  // -51. The error rate is in hundredths of a percent: class 0 is 0.14 %, hence 14. A reading of
  // 99 means unknown, while 100 is an error.
  const Sig sigs[] = {
      {"+CSQ: 99,99\r\n", kSOk, -1, 0xFFFFFFFF}, {"+CSQ: 2,0\r\n", kSOk, -109, 14},
      {"+CSQ: 3,7\r\n", kSOk, -93, 1810},        {"+CSQ: 24,1\r\n", kSOk, -51, 28},
      {"+CSQ: 31,8\r\n", kSOk, -51, 0xFFFFFFFF},  // never above the record's maximum
      {"+CSQ: 0,0\r\n", kSOk, -113, 14},          {"+CSQ: 100,0\r\n", kEFail, 0, 0},
      {"+CSQ: 5\r\n", kEFail, 0, 0},              {"+CSQ: 5,0", kEFail, 0, 0},
  };
  for (const Sig& s : sigs) {
    RilSignalQuality q;
    ASSERT_EQ(ParseSignalQuality(s.text, q), s.hr) << s.text;
    if (s.hr != kSOk) continue;
    EXPECT_EQ(q.signal_strength, s.strength) << s.text;
    EXPECT_EQ(q.bit_error_rate, s.ber) << s.text;
    EXPECT_EQ(q.params, 0x3Fu);
    EXPECT_EQ(q.min_signal_strength, -113);
    EXPECT_EQ(q.max_signal_strength, -51);
    EXPECT_EQ(q.low_signal_strength, -110);
    EXPECT_EQ(q.high_signal_strength, -60);
  }

  CostInfo cost;
  // The three meters are quoted hexadecimal, so 0001F4 is 500. The price becomes a fixed-point
  // number with 16 fraction bits: 1.25 * 65536 = 81920, which is 0x14000.
  ASSERT_EQ(ParseCostInfo("+CAOC: \"00001A\"\r\n+CACM: \"000100\"\r\n+CAMM: \"0001F4\"\r\n+CPUC: \"EUR\",\"1.25\"\r\n", cost),
            kSOk);
  EXPECT_EQ(cost.params, 0x1Fu);
  EXPECT_EQ(cost.ccm, 0x1Au);
  EXPECT_EQ(cost.acm, 0x100u);
  EXPECT_EQ(cost.max_acm, 500u);
  EXPECT_EQ(cost.cost_per_unit, 0x00014000u);
  EXPECT_EQ(std::u16string(cost.currency), u"EUR");
  EXPECT_EQ(ParseCostInfo("+CAOC: \"1A\"\r\n+CAMM: \"1\"\r\n", cost), kEFail);

  CostInfo set;
  // The flags choose what is sent: 0x4 the maximum, 0x8 the price and 0x10 its currency.
  set.params = 0x4 | 0x8 | 0x10;
  set.max_acm = 500;
  set.cost_per_unit = 0x00014000;
  std::u16string eur = u"EUR";
  // Copies three characters without a terminator, so the rest of the field must already be zero.
  std::copy(eur.begin(), eur.end(), set.currency);
  std::string text;
  // The parts are joined by semicolons into one command line. The maximum goes out in decimal,
  // although the answer above is read as hexadecimal, and the price gets four decimals.
  ASSERT_EQ(BuildSetCostInfo(set, std::nullopt, text), kSOk);
  EXPECT_EQ(text, "AT+CAMM=500;+CPUC=\"EUR\",\"1.2500\"\r");
  // Flag 0x2 adds the reset of the accumulated meter, which goes first. The password is repeated
  // in all three parts.
  set.params |= 0x2;
  ASSERT_EQ(BuildSetCostInfo(set, std::string_view("1234"), text), kSOk);
  EXPECT_EQ(text, "AT+CACM=\"1234\";+CAMM=500,\"1234\";+CPUC=\"EUR\",\"1.2500\",\"1234\"\r");
  // A quote in the currency or a password that is not digits would end its field early.
  set.currency[1] = u'"';
  EXPECT_EQ(BuildSetCostInfo(set, std::nullopt, text), kEInvalidArg);
  // Restores a valid currency, so that the password is the one thing wrong in the next call.
  set.currency[1] = u'U';
  EXPECT_EQ(BuildSetCostInfo(set, std::string_view("1\";+CFUN=0"), text), kEInvalidArg);
  CostInfo nothing;
  nothing.params = 0x8;  // a price without its currency sets nothing
  EXPECT_EQ(BuildSetCostInfo(nothing, std::nullopt, text), kEInvalidArg);

  // The number of digits decides the split: five digits leave two for the MNC (12303 gives 123 and
  // 3), six leave three (123456 gives 123 and 456).
  CellTowerInfo tower = CellTowerOf(12303, 0x1A2B, 7);
  EXPECT_EQ(tower.mcc, 123u);
  EXPECT_EQ(tower.mnc, 3u);
  EXPECT_EQ(tower.params, 0xFu);
  tower = CellTowerOf(123456, 1, 2);
  EXPECT_EQ(tower.mcc, 123u);
  EXPECT_EQ(tower.mnc, 456u);
  EXPECT_EQ(Word(AsBlob(tower), 0), 140u);
}

TEST(NetworkParse, QuotedHexAndUssdConversions) {
  uint32_t v = 0;
  const char* end = nullptr;
  const char* text = "\"1A2B\",";
  // On success end points just past the closing quote, so the caller can go on at the comma.
  ASSERT_TRUE(ParseQuotedHexUInt(text, false, v, end));
  EXPECT_EQ(v, 0x1A2Bu);
  EXPECT_EQ(*end, ',');
  // The flag says whether leading zeros are accepted: the same text fails with false and passes
  // with true.
  EXPECT_FALSE(ParseQuotedHexUInt("\"0A\"", false, v, end));
  EXPECT_TRUE(ParseQuotedHexUInt("\"0A\"", true, v, end));
  EXPECT_FALSE(ParseQuotedHexUInt("\"1G\"", true, v, end));
  // Nine hexadecimal digits do not fit in 32 bits.
  EXPECT_FALSE(ParseQuotedHexUInt("\"123456789\"", true, v, end));

  // Four digits make one UTF-16 unit; an incomplete group yields no character and no error.
  EXPECT_EQ(DecodeUcs2HexText("00410042"), u"AB");
  EXPECT_EQ(DecodeUcs2HexText("0"), u"");
  // The text holds three 1B octets but counts as two markers, and with a first argument of 0 it
  // counts none.
  EXPECT_EQ(CountUssdBlockMarkers(1, "1B3C1B1B41"), 2u);
  EXPECT_EQ(CountUssdBlockMarkers(0, "1B3C1B1B41"), 0u);
  std::u16string out;
  // Two digits make one GSM character, and 1B switches to the extension table for the next one,
  // where 65 is the euro sign.
  ASSERT_TRUE(DecodeGsmHexToUnicode("1B65", out));
  EXPECT_EQ(out, u"\u20AC");
  // Code 00 is the at sign in the GSM alphabet and must not end the text.
  ASSERT_TRUE(DecodeGsmHexToUnicode("00", out));
  EXPECT_EQ(out, u"@");
  // Extension code 0A becomes a line feed, 3C a bracket, and the unassigned 01 a space.
  ASSERT_TRUE(DecodeGsmHexToUnicode("1B0A1B3C1B01", out));
  EXPECT_EQ(out, u"\n[ ");
  ASSERT_TRUE(DecodeGsmHexToUnicode("", out));
  EXPECT_EQ(out, u"");
  EXPECT_FALSE(DecodeGsmHexToUnicode("4", out));
  // Two characters exceed the limit of 1; the call fails instead of cutting the text.
  EXPECT_FALSE(DecodeGsmHexToUnicode("4142", out, 1));
}

TEST(NetworkParse, NetworkTimeAndNames) {
  // The zone counts quarter hours, so +32 is eight hours ahead, and the two-digit year is taken as
  // 20xx. The daylight field may be missing, as in the next text.
  auto t = ParseNetworkTime("\"08/07/15,06:43:39+32,1\"");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 2008u);
  EXPECT_EQ(t->month, 7u);
  EXPECT_EQ(t->second, 39u);
  EXPECT_EQ(t->zone_quarters, 32);
  EXPECT_EQ(t->daylight, 1u);
  t = ParseNetworkTime("\"24/01/31,23:59:59-20\"");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->zone_quarters, -20);
  EXPECT_FALSE(t->daylight);
  // Dates are checked against the calendar, including leap years: 29 February fails for 2023 and
  // passes for 2024 below. The zone and the opening quote are required.
  const char* impossible[] = {"\"24/02/30,00:00:00+0\"", "\"23/02/29,00:00:00+0\"", "\"24/13/01,00:00:00+0\"",
                              "\"24/01/01,24:00:00+0\"", "\"24/01/01,00:60:00+0\"", "\"24/01/01,00:00:00+60\"",
                              "\"24/01/01,00:00:00+4,5\"", "\"24/01/01,00:00:00\"", "24/01/01,00:00:00+4",
                              "\"24/00/01,00:00:00+4\""};
  for (const char* text : impossible) EXPECT_FALSE(ParseNetworkTime(text)) << text;
  EXPECT_TRUE(ParseNetworkTime("\"24/02/29,12:00:00+4\""));

  auto n = ParseNetworkNames("\"Long Name\",\"Short\",\"26201\"");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->long_name, "Long Name");
  EXPECT_EQ(n->numeric, "26201");
  // All three fields are required; two names without the numeric code are refused.
  EXPECT_FALSE(ParseNetworkNames("\"Long\",\"Short\""));
}

}  // namespace
}  // namespace ril::network

#include "radio/ril/core/charset.h"
#include "radio/ril/families/sim/eons.h"

namespace ril::sim {
namespace {

TEST(SimNameFiles, SpnSpdiCphsAndBroadcastIdentifiers) {
  struct Case {
    const char* legend;
    std::string file;
    bool lf_as_space;
    std::optional<std::string> name;
    uint32_t condition;
  };
  // The first octet is the display condition, the name follows up to FF or 16 octets. A leading 80
  // marks two-octet characters: 004F 00FC is O and u-umlaut, returned as UTF-8. Explicit lengths
  // keep zero octets in the literals, and "\x02" stands apart from "A" because the escape would
  // take the A as another hexadecimal digit.
  const Case cases[] = {
      {"GSM alphabet", std::string("\x01Provider\xFF\xFF", 11), false, "Provider", 1},
      {"line feed as space", std::string("\x02" "A\nB\xFF", 5), true, "A B", 2},
      {"UCS2 0x80 form", HexToBytes("0080004F00FCFFFF"), false, "O\xC3\xBC", 0},
      {"no end: 16 octets", std::string("\x00", 1) + std::string(40, 'x'), false, std::string(16, 'x'), 0},
      {"empty name", std::string("\x01\xFF\xFF", 3), false, std::nullopt, 0},
      {"too short", std::string("\x01", 1), false, std::nullopt, 0},
      {"UCS2 form cut inside a character", HexToBytes("0080004F00"), false, "O", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    auto spn = DecodeSpn(c.file, c.lf_as_space);
    ASSERT_EQ(spn.has_value(), c.name.has_value());
    if (!spn) continue;
    EXPECT_EQ(spn->name, *c.name);
    EXPECT_EQ(spn->condition, c.condition);
  }
  // Three entries: 262 02, an unused one, 001 01 (the MNC's third digit the filler).
  auto spdi = DecodeSpdi(HexToBytes("A30B8009" "62F220" "FFFFFF" "00F110"));
  // Tag A3 wraps tag 80, whose length 9 means three entries of three octets. Digits are stored
  // with the low half first: 62 F2 20 reads 2 6 2, F, 0 2, and the filler F becomes the x of
  // "26202x".
  ASSERT_TRUE(spdi);
  EXPECT_EQ(*spdi, (std::vector<std::string>{"26202x", "00101x"}));
  // A wrong outer tag gives no value at all, whereas the bad contents below give an empty list.
  EXPECT_FALSE(DecodeSpdi(HexToBytes("A1098006")));
  EXPECT_TRUE(DecodeSpdi(HexToBytes("A3098081"))->empty());  // the long length form
  EXPECT_TRUE(DecodeSpdi(HexToBytes("A3058003" "6AF220"))->empty());  // a digit A is no PLMN
  // The x stands for a missing third MNC digit. The number 101 has to be padded to 00101 before it
  // can match.
  EXPECT_TRUE(PlmnInPatterns(26202, *spdi));
  EXPECT_TRUE(PlmnInPatterns(101, *spdi));
  EXPECT_FALSE(PlmnInPatterns(26201, *spdi));
  // Unlike the SPN file, this one starts directly with the name, with no condition octet.
  EXPECT_EQ(DecodeCphsName(std::string("Cphs Op\xFF", 8)), "Cphs Op");
  EXPECT_EQ(DecodeCphsName(std::string(40, 'n')).size(), 31u);
  // Identifiers are two octets, high octet first; 01FF is left out of the result.
  EXPECT_EQ(DecodeCbmi(HexToBytes("0032006401FF")), (std::vector<uint32_t>{0x32, 0x64}));
  EXPECT_EQ(DecodeCbmi(HexToBytes("003200")), (std::vector<uint32_t>{0x32}));  // an odd size
  // A range takes four octets, first and last identifier: 0000 to 000A, then 0032 to 0064. The
  // single octet left over is ignored.
  auto ranges = DecodeCbmir(HexToBytes("0000000A0032006400"));
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[1], std::make_pair(0x32u, 0x64u));
}

}  // namespace
}  // namespace ril::sim
