// The call-control parsers and text builders on their own: call lists, line status, current
// line, dial and DTMF texts, and the address converters they use.
#include "radio/ril/families/calls/parse.h"

#include <gtest/gtest.h>

#include "radio/ril/families/family/address.h"

namespace ril::calls {
namespace {

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Shows the translation from modem values to record values: direction 0 becomes 2 and 1 stays 1,
// while status 0 becomes 1 and status 1 becomes 2.
TEST(CallListParse, TwoCallsWithAndWithoutAddress) {
  CallList list;
  ASSERT_EQ(ParseCallList("\r\n+CLCC: 1,0,0,0,0,\"123\",129\r\n+CLCC: 2,1,1,0,0\r\n0\r", list), kOk);
  ASSERT_EQ(list.calls.size(), 2u);
  const RilCallInfo& a = list.calls[0];
  EXPECT_EQ(a.size, 1072u);
  EXPECT_EQ(a.call_id, 1u);
  EXPECT_EQ(a.direction, 2u);  // outgoing
  EXPECT_EQ(a.status, 1u);     // active
  EXPECT_EQ(a.call_type, 1u);  // voice
  EXPECT_EQ(a.params, kCiId | kCiDirection | kCiStatus | kCiType | kCiMultiparty | kCiAddress);
  EXPECT_EQ(Narrow(a.address.address), "123");
  EXPECT_EQ(a.address.size, 528u);
  EXPECT_EQ(a.address.params, kAddressType | kAddressPlan | kAddressText);
  const RilCallInfo& b = list.calls[1];
  EXPECT_EQ(b.call_id, 2u);
  EXPECT_EQ(b.direction, 1u);  // incoming
  EXPECT_EQ(b.status, 2u);     // held
  // An entry without a number still has an initialised address record of 528 bytes. Only the flag
  // tells whether it holds an address.
  EXPECT_EQ(b.params & kCiAddress, 0u);
  EXPECT_EQ(b.address.size, 528u);
  // The first five counters are total, incoming, outgoing, active and held.
  EXPECT_EQ(list.counters, (CallCounters{2, 1, 1, 1, 1, 0, 0, 0}));
  EXPECT_TRUE(list.present[1]);
  EXPECT_TRUE(list.present[2]);
  // The array is indexed by call id, so element 0 belongs to no call in this list.
  EXPECT_FALSE(list.present[0]);
  EXPECT_TRUE(list.in_call);
}

TEST(CallListParse, Table) {
  struct Case {
    const char* legend;
    const char* text;
    uint32_t hr;
    size_t calls;
  };
  // The accepted ranges follow from the rows just outside them: direction 0 to 1, status 0 to 5,
  // mode 0 to 9, multiparty 0 to 1 and address type 0 to 255. An answer without entries is a valid
  // empty list.
  const Case cases[] = {
      {"empty answer", "0\r", kOk, 0},
      {"empty with line break", "\r\nOK\r\n", kOk, 0},
      {"status out of range", "+CLCC: 1,0,6,0,0\r\n0\r", kEFail, 0},
      {"direction out of range", "+CLCC: 1,2,0,0,0\r\n0\r", kEFail, 0},
      {"mode out of range", "+CLCC: 1,0,0,10,0\r\n0\r", kEFail, 0},
      {"multiparty out of range", "+CLCC: 1,0,0,0,2\r\n0\r", kEFail, 0},
      {"missing multiparty", "+CLCC: 1,0,0,0\r\n0\r", kEFail, 0},
      {"missing line end", "+CLCC: 1,0,0,0,0", kEFail, 0},
      {"address type out of range", "+CLCC: 1,0,0,0,0,\"1\",256\r\n0\r", kEFail, 0},
      {"number without type", "+CLCC: 1,0,0,0,0,\"1\"\r\n0\r", kEFail, 0},
      {"empty unquoted number", "+CLCC: 1,0,0,0,0,,129\r\n0\r", kOk, 1},
      {"alpha", "+CLCC: 1,0,0,0,0,\"1\",129,\"414243\"\r\n0\r", kOk, 1},
      {"call id above the cache", "+CLCC: 12,1,4,0,0\r\n0\r", kOk, 1},
      {"modes 5 to 9 are unknown", "+CLCC: 1,0,0,7,0\r\n0\r", kOk, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    CallList list;
    EXPECT_EQ(ParseCallList(c.text, list), c.hr);
    // Checked for failures too: a bad answer must not hand back calls.
    EXPECT_EQ(list.calls.size(), c.calls);
  }
}

TEST(CallListParse, FieldsOfSpecialEntries) {
  CallList list;
  ASSERT_EQ(ParseCallList("+CLCC: 1,0,0,0,0,\"+4930\",145,\"414243\"\r\n+CLCC: 12,1,4,7,1\r\n"
                          "+CLCC: 3,1,0,1,0\r\n+CLCC: 4,1,5,0,0\r\n0\r",
                          list),
            kOk);
  ASSERT_EQ(list.calls.size(), 4u);
  EXPECT_EQ(Narrow(list.calls[0].address.address), "4930");
  EXPECT_EQ(list.calls[0].address.type, kAddrInternational);
  // The alpha field is hex, two digits per character: 41, 42 and 43 are "A", "B" and "C".
  EXPECT_EQ(Narrow(list.calls[0].description), "ABC");
  EXPECT_TRUE(list.calls[0].params & kCiDescription);
  // Mode 7 is accepted but has no call type of its own, so the type is 0.
  EXPECT_EQ(list.calls[1].call_type, 0u);
  EXPECT_EQ(list.calls[1].multiparty, 1u);
  EXPECT_EQ(list.calls[1].status, 5u);
  // Id 12 is returned but has no present flag.
  for (bool p : {list.present[0], list.present[2]}) EXPECT_FALSE(p);
  // A data call counts whatever its status; the waiting voice call does not count.
  EXPECT_EQ(list.counters, (CallCounters{1, 0, 1, 1, 0, 1, 1, 0}));
  EXPECT_TRUE(list.incoming);
  EXPECT_TRUE(list.waiting);
}

TEST(LineStatusParse, Table) {
  // Only the first three values are renumbered: 0 becomes 1, 1 becomes 2 and 2 becomes 0, while 3
  // to 5 pass unchanged.
  const std::pair<const char*, uint32_t> good[] = {
      {"+CPAS: 0\r\n0\r", 1}, {"+CPAS: 1\r\n0\r", 2}, {"+CPAS: 2\r\n0\r", 0},
      {"\r\n+CPAS: 3\r\n0\r", 3}, {"+CPAS: 4\r\n0\r", 4}, {"+CPAS: 5\r\n0\r", 5},
  };
  for (const auto& [text, status] : good) {
    // 99 is no valid status, so a parser that reports success without writing a result fails.
    uint32_t out = 99;
    EXPECT_EQ(ParseLineStatus(text, out), kOk) << text;
    EXPECT_EQ(out, status) << text;
  }
  // In order: a value above 5, no digit, no colon, and no line end after the value.
  for (const char* bad : {"+CPAS: 6\r\n0\r", "+CPAS: \r\n0\r", "+CPAS 1\r\n", "+CPAS: 1"}) {
    uint32_t out = 0;
    EXPECT_EQ(ParseLineStatus(bad, out), kEFail) << bad;
  }
  uint32_t line = 0;
  EXPECT_EQ(ParseAddressId("\r\n+ALS: 2\r\n0\r", line), kOk);
  EXPECT_EQ(line, 2u);
  EXPECT_EQ(ParseAddressId("+ALS: x\r\n", line), kEFail);
}

TEST(DialText, Table) {
  const uint32_t features_clear = 0;
  const uint32_t features_set = 0x2000000;
  struct Case {
    const char* legend;
    const char* address;
    uint32_t type;
    uint32_t options;
    // A null pointer means that the setting is absent, which is not the same as a value of 0: only
    // a present value without bit 0x2000000 lets the "#31#" and "*31#" prefixes be converted.
    const uint32_t* features;
    uint32_t hr;
    const char* text;
    uint32_t queue_options;
  };
  // The suffix follows the digits: "G" first, then "I" or "i", then ";" for types 1 and 4 only. In
  // the last row ";", "F", "U", "N" and "=" are dropped, so "1;+CFUN=0" shrinks to "1+C0" and
  // cannot start a second command.
  const Case cases[] = {
      {"restrict prefix", "#31#0123456789", 1, 0, &features_clear, kOk, "ATD0123456789I;\r", 0x810},
      {"present prefix", "*31#0123456789", 1, 0, &features_clear, kOk, "ATD0123456789i;\r", 0x810},
      {"prefix kept without Features", "#31#0123456789", 1, 0, nullptr, kOk, "ATD#31#0123456789;\r", 0x810},
      {"prefix kept with bit 0x2000000", "#31#0123456789", 1, 0, &features_set, kOk, "ATD#31#0123456789;\r", 0x810},
      {"blanks, brackets and dash dropped", "+49 (30) 1234-5678", 1, 0, nullptr, kOk, "ATD+493012345678;\r", 0x810},
      {"closed group before restrict", "123", 1, 0x5, nullptr, kOk, "ATD123GI;\r", 0x810},
      {"restrict wins over present", "123", 1, 0x3, nullptr, kOk, "ATD123I;\r", 0x810},
      {"data", "123", 2, 0, nullptr, kOk, "ATD123\r", 0x8810},
      {"fax", "123", 3, 0, nullptr, kOk, "ATD123\r", 0x810},
      {"type 4", "123", 4, 0, nullptr, kOk, "ATD123;\r", 0x810},
      {"type 5", "123", 5, 0, nullptr, kOk, "ATD123\r", 0x810},
      {"no dial character", "xyz", 1, 0, nullptr, kEInvalidArg, "", 0},
      {"type 0", "123", 0, 0, nullptr, kEInvalidArg, "", 0},
      {"type 6", "123", 6, 0, nullptr, kEInvalidArg, "", 0},
      {"command separator dropped", "1;+CFUN=0", 1, 0, nullptr, kOk, "ATD1+C0;\r", 0x810},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    DialText dial;
    EXPECT_EQ(BuildDialText(c.address, c.type, c.options, c.features, dial), c.hr);
    if (c.hr != kOk) continue;
    EXPECT_EQ(dial.text, c.text);
    EXPECT_EQ(dial.options, c.queue_options);
  }
  DialText dial;
  // The limit lies between these two lengths: 44 digits add 0x10000 to the queue options, 43 do
  // not.
  ASSERT_EQ(BuildDialText(std::string(44, '1'), 1, 0, nullptr, dial), kOk);
  EXPECT_EQ(dial.options, 0x10810u);
  ASSERT_EQ(BuildDialText(std::string(43, '1'), 1, 0, nullptr, dial), kOk);
  EXPECT_EQ(dial.options, 0x810u);
  ASSERT_EQ(BuildDialText(std::string(300, '1'), 1, 0, nullptr, dial), kOk);
  // Of the 300 digits at most 256, the size of the address field in a dial record, are taken over.
  EXPECT_EQ(dial.copied, 256u);
}

TEST(DtmfText, Forms) {
  EXPECT_EQ(DtmfText("12#"), "AT+VTS=1;+VTS=2;+VTS=#\r");
  EXPECT_EQ(DtmfText("5"), "AT+VTS=5\r");
  // No tones give no command at all, rather than a bare AT prefix; SendDtmf refuses such a
  // request.
  EXPECT_EQ(DtmfText(""), "");
}

TEST(AddressConvert, RoundTripAndRefusals) {
  RilAddress address;
  // 145 is 0x91: the high part marks an international number and the low digit 1 is the plan. The
  // "+" is not stored, as the type already says it, and converting back gives 145 again.
  ASSERT_TRUE(StringToRilAddress("+4930123", 145, address));
  EXPECT_EQ(address.type, kAddrInternational);
  EXPECT_EQ(address.plan, 1u);
  EXPECT_EQ(Narrow(address.address), "4930123");
  std::string text;
  uint32_t toa = 0;
  ASSERT_EQ(RilAddressToString(address, text, toa), 0u);
  EXPECT_EQ(text, "4930123");
  EXPECT_EQ(toa, 145u);
  // A plan outside the table is not marked; "?" dials as "D"; others are dropped.
  ASSERT_TRUE(StringToRilAddress("12?3\"x", 0x82, address));
  EXPECT_FALSE(address.params & kAddressPlan);
  ASSERT_EQ(RilAddressToString(address, text, toa), 0u);
  EXPECT_EQ(text, "12D3");
  // The plan 2 of 0x82 was not marked, so it is missing on the way back and 0x80 remains.
  EXPECT_EQ(toa, 0x80u);
  RilAddress unmarked;
  // A fresh record has no field flags, and the converter refuses it instead of returning an empty
  // text.
  EXPECT_EQ(RilAddressToString(unmarked, text, toa), 0x80070057u);
  unmarked.params = kAddressType | kAddressText;
  // Now the flags are set, but the type has no counterpart to convert to, so this is refused with
  // the same code.
  unmarked.type = 7;
  EXPECT_EQ(RilAddressToString(unmarked, text, toa), 0x80070057u);
}

}  // namespace
}  // namespace ril::calls
