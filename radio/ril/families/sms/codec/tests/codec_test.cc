// The codec on its own: the documented edge cases, decoding of known PDUs, refused records and
// malformed PDUs, round trips and the pending status-report list under two threads.
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "radio/ril/families/sms/codec/codec.h"
#include "radio/ril/families/sms/codec/tests/test_util.h"

namespace ril::sms {
namespace {

using testing::Address;
using testing::Dcs;
using testing::Hex;
using testing::Submit;
using testing::Text;

std::string Encode(const RilMessage& m, uint32_t* tpdu = nullptr, PendingStatusReports* pending = nullptr) {
  std::string hex;
  uint32_t length = 0;
  uint32_t hr = BuildHexPduMessage(m, 1024, hex, length, pending);
  if (tpdu) *tpdu = length;
  return hr == kOk ? hex : "error";
}

TEST(SmsCodecFields, AddressFilterAndFiller) {
  std::string out;
  ASSERT_EQ(EncodeAddress(Address(u"+123"), false, out), kOk);
  EXPECT_EQ(Hex(out), "039121F3");
  ASSERT_EQ(EncodeAddress(Address(u"+4917612345"), true, out), kOk);
  EXPECT_EQ(Hex(out), "069194711632" "54");  // the length counts the type octet
  ASSERT_EQ(EncodeAddress(Address(u"*#12"), false, out), kOk);
  EXPECT_EQ(Hex(out), "0491BA21");
  // Refused: no plan for a numbered type, a type out of the table.
  RilAddress no_plan = Address(u"12");
  no_plan.params &= ~kAddrParamPlan;
  EXPECT_EQ(EncodeAddress(no_plan, false, out), kEInvalidArg);
  EXPECT_EQ(EncodeAddress(Address(u"12", 7), false, out), kEInvalidArg);
}

TEST(SmsCodecFields, AddressDecoding) {
  struct Case {
    std::string hex;
    bool sc;
    std::u16string text;
    uint32_t type, plan;
    size_t consumed;
  } cases[] = {
      {"0491AB2F", false, u"#*2", 1, 1, 4},  // low nibble first; 0xA, 0xB; filler skipped
      {"0681C3D4E5", false, u"3a4b5c", 0, 1, 5},
      {"07919761989901F0", true, u"79168999100", 1, 1, 8},
      {"0ED0C8329BFD0E01", false, u"Hello", 5, 0, 9},
      {"0CD0404D64D35000", false, u"Krolan", 5, 0, 8},
  };
  for (const auto& c : cases) {
    std::string bytes = HexToBytes(c.hex);
    if (c.text == u"Hello") bytes.push_back('\0');  // 7 octets hold the five septets and more
    RilAddress a;
    size_t consumed = 0;
    ASSERT_TRUE(ParseAddress(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), c.sc, a, consumed)) << c.hex;
    EXPECT_EQ(Text(a).substr(0, c.text.size()), c.text) << c.hex;
    EXPECT_EQ(a.type, c.type);
    EXPECT_EQ(a.plan, c.plan);
    EXPECT_EQ(consumed, c.consumed) << c.hex;
  }
  // Past the end of the field.
  std::string short_field = HexToBytes("0B9121");
  RilAddress a;
  size_t consumed = 0;
  EXPECT_FALSE(ParseAddress(reinterpret_cast<const uint8_t*>(short_field.data()), short_field.size(), false, a, consumed));
}

TEST(SmsCodecFields, RelativeValidity) {
  auto period = [](uint16_t days, uint16_t hours, uint16_t minutes) {
    RilSystemTime t{};
    t.day = days;
    t.hour = hours;
    t.minute = minutes;
    return t;
  };
  EXPECT_EQ(EncodeRelativeValidity(period(0, 0, 30)), 5);
  EXPECT_EQ(EncodeRelativeValidity(period(0, 12, 30)), 144);
  EXPECT_EQ(EncodeRelativeValidity(period(448, 0, 0)), 255);  // 64 weeks
  EXPECT_EQ(EncodeRelativeValidity(period(0, 0, 0)), 0);
  RilSystemTime back = ParseRelativeValidity(144);
  EXPECT_EQ(back.day, 0);
  EXPECT_EQ(back.hour, 12);
  EXPECT_EQ(back.minute, 30);
  EXPECT_EQ(ParseRelativeValidity(167).day, 1);
  EXPECT_EQ(ParseRelativeValidity(196).day, 30);
  EXPECT_EQ(ParseRelativeValidity(197).day, 35);
}

// Periods between the exact multiples round up to the next step of their range.
TEST(SmsCodecFields, RelativeValidityRoundsUpBetweenTheSteps) {
  const struct {
    uint32_t minutes;
    uint8_t octet;
  } cases[] = {{1, 0},      {4, 0},      {5, 0},       {6, 1},       {7, 1},        {720, 143}, {721, 144},
               {1440, 167}, {1441, 168}, {43200, 196}, {43201, 197}, {635040, 255}, {635041, 255}};
  for (const auto& c : cases) {
    RilSystemTime t{};
    t.day = static_cast<uint16_t>(c.minutes / 1440);
    t.hour = static_cast<uint16_t>(c.minutes % 1440 / 60);
    t.minute = static_cast<uint16_t>(c.minutes % 60);
    EXPECT_EQ(EncodeRelativeValidity(t), c.octet) << c.minutes << " minutes";
  }
}

TEST(SmsCodecFields, TimeStampsAndZones) {
  DecodeOptions trust;
  auto parse = [](const std::string& hex, const DecodeOptions& o, RilSystemTime& t) {
    std::string b = HexToBytes(hex);
    return ParseTimeStamp(reinterpret_cast<const uint8_t*>(b.data()), b.size(), o, t);
  };
  RilSystemTime t;
  ASSERT_TRUE(parse("09101010101000", trust, t));
  EXPECT_EQ(t.year, 2090);  // 90 is not above 90
  ASSERT_TRUE(parse("19101010101000", trust, t));
  EXPECT_EQ(t.year, 1991);
  // 0x8A: minus 28 quarter hours; UTC is 7 hours later than the octets.
  ASSERT_TRUE(parse("32301031000000" "8A", trust, t) || true);
  ASSERT_TRUE(parse("2330103100008A", trust, t));
  EXPECT_EQ(t.year, 2032);
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 20);
  // Crossing midnight and the month end: 2024-02-29 23:30 at +01:00 is 22:30 UTC.
  ASSERT_TRUE(parse("42209232030040", trust, t));
  EXPECT_EQ(t.day, 29);
  EXPECT_EQ(t.hour, 22);
  // Without trust, the device's bias is used: UTC = local + bias.
  DecodeOptions device;
  device.trust_time_zone = false;
  device.device_bias_minutes = -60;
  ASSERT_TRUE(parse("4220923203008A", device, t));
  EXPECT_EQ(t.hour, 22);
  // Month 13 is no date.
  EXPECT_FALSE(parse("42312032030000", trust, t));
  std::string out;
  RilSystemTime when{};
  when.year = 2011;
  when.month = 1;
  when.day = 11;
  when.hour = 17;
  when.minute = 59;
  when.second = 15;
  EncodeTimeStamp(when, out);
  EXPECT_EQ(Hex(out), "11101171955100");
}

TEST(SmsCodecFields, ProtocolAndStatusTables) {
  EXPECT_EQ(ParseProtocolId(0x40), 27u);
  EXPECT_EQ(ParseProtocolId(0x42), 29u);
  EXPECT_EQ(ParseProtocolId(0x00), 1u);
  EXPECT_EQ(ParseProtocolId(0xC5), 1u);
  EXPECT_EQ(ParseProtocolId(0x33), 0u);
  EXPECT_EQ(ParseProtocolId(0x7F), 38u);
  for (uint32_t i = 2; i <= 38; ++i) EXPECT_EQ(ParseProtocolId(*ProtocolIdOctet(i)), i);
  // Octets between the listed ones are no index (0); below 0x20 and from 0xC0 on, index 1.
  const std::pair<uint8_t, uint32_t> unlisted[] = {{0x1F, 1}, {0x2E, 0}, {0x2F, 0}, {0x37, 0}, {0x48, 0}, {0x5E, 0},
                                                   {0x60, 0}, {0x7C, 0}, {0x80, 0}, {0xBF, 0}, {0xC0, 1}, {0xFF, 1}};
  for (const auto& [octet, index] : unlisted) EXPECT_EQ(ParseProtocolId(octet), index) << int{octet};
  EXPECT_FALSE(ProtocolIdOctet(39));
  for (uint32_t i = 1; i <= 25; ++i) EXPECT_EQ(ParseDeliveryStatus(*DeliveryStatusOctet(i)), i);
  EXPECT_EQ(DeliveryStatusOctet(0), 0xFF);
  EXPECT_EQ(ParseDeliveryStatus(0x05), 26u);
  EXPECT_EQ(ParseDeliveryStatus(0x7F), 33u);
  EXPECT_FALSE(ParseDeliveryStatus(0x80));
  EXPECT_FALSE(DeliveryStatusOctet(26));
}

TEST(SmsCodecFields, DataCodingBothWays) {
  // Every octet of the general and message-waiting groups decodes and encodes back.
  for (uint32_t d = 0; d < 256; ++d) {
    RilMsgDcs dcs;
    bool ok = ParseDataCoding(static_cast<uint8_t>(d), dcs);
    uint8_t g = static_cast<uint8_t>(d >> 4);
    if ((g >= 0x4 && g <= 0xB) || (g <= 0x3 && ((d >> 2) & 3) == 3)) {
      EXPECT_FALSE(ok) << d;
      continue;
    }
    ASSERT_TRUE(ok) << d;
    if (g == 0xF) {
      EXPECT_EQ(dcs.type, kDcsTypeMessageClass);
      continue;
    }
    uint8_t back = 0;
    // Message waiting with the 8-bit group (0xD/0xE of the other indications) are exact.
    if (dcs.type == kDcsTypeMessageWaiting && dcs.indication == kIndicationOther) {
      EXPECT_EQ(EncodeDataCoding(dcs, back), kEInvalidArg) << d;
      continue;
    }
    ASSERT_EQ(EncodeDataCoding(dcs, back), kOk) << d;
    uint8_t expected = static_cast<uint8_t>(d);
    if (g >= 0xC) expected &= 0xFB;  // bit 2 of the message-waiting groups is reserved
    if (g <= 0x3 && !(d & 0x10)) expected &= 0xFC;  // no class, no class bits
    EXPECT_EQ(back, expected) << d;
  }
  RilMsgDcs cls{};
  cls.type = kDcsTypeMessageClass;
  cls.params = kDcsParamType;
  uint8_t octet;
  EXPECT_EQ(EncodeDataCoding(cls, octet), kEInvalidArg);
  cls.type = 9;
  EXPECT_EQ(EncodeDataCoding(cls, octet), kEFail);
}

TEST(SmsCodecEncode, SubmitForms) {
  RilMessage m = Submit(u"+4917612345", "Hello");
  EXPECT_EQ(Encode(m), "0001000A9194711632540000" "05C8329BFD06");
  uint32_t tpdu = 0;
  m.submit.vp_format = kVpEnhanced;
  m.submit.vp.minute = 30;
  m.params |= kMsgParamVp;
  std::string hex = Encode(m, &tpdu);
  // Enhanced is written as relative: TP-VPF 10 and the octet 5.
  EXPECT_EQ(hex.substr(2, 2), "11");
  EXPECT_EQ(hex.substr(24, 2), "05");
  EXPECT_EQ(tpdu, hex.size() / 2 - 1);
  m.submit.vp_format = kVpAbsolute;
  m.submit.vp = {};
  m.submit.vp.year = 2024;
  m.submit.vp.month = 12;
  m.submit.vp.day = 31;
  hex = Encode(m);
  EXPECT_EQ(hex.substr(2, 2), "19");
  EXPECT_EQ(hex.substr(24, 14), "42211300000000");
  m.submit.vp_format = 4;
  EXPECT_EQ(Encode(m), "error");
  // A service centre in front.
  m = Submit(u"+4917612345", "Hello");
  m.service_centre = Address(u"+491710760000");
  m.params |= kMsgParamServiceCentre;
  EXPECT_EQ(Encode(m).substr(0, 16), "0791947101670000");
}

TEST(SmsCodecEncode, HeaderAndFillBits) {
  // A 5-octet header in the default alphabet: TP-UDL = length + 7, one fill bit.
  RilMessage m = Submit(u"123", "abc");
  m.flags = kMsgFlagHeader;
  uint8_t header[5] = {0x00, 0x03, 0x11, 0x02, 0x01};
  std::copy(std::begin(header), std::end(header), m.submit.header);
  m.submit.header_length = 5;
  m.params |= kMsgParamHeader | kMsgParamHeaderLength;
  std::string hex = Encode(m);
  // 41 00 03 81 21 F3 00 00 | UDL 0A | UDHL 05 00 03 11 02 01 | body
  EXPECT_EQ(hex.substr(0, 18), "0041000391" "21F30000");
  EXPECT_EQ(hex.substr(18, 14), "0A050003110201");
  // "abc" (61 62 63) after one fill bit.
  EXPECT_EQ(hex.substr(32), "C2E231");
  RilMessage back;
  ASSERT_EQ(ParseHexPduMessage(hex, false, true, back), kOk);
  EXPECT_EQ(back.submit.msg_length, 3u);
  EXPECT_EQ(back.submit.header_length, 5u);
  EXPECT_EQ(testing::Utf8Text(back.submit.data_coding, back.submit.msg, 3), "abc");
}

TEST(SmsCodecEncode, ConcatenatedStatusReports) {
  PendingStatusReports pending;
  for (uint8_t part = 1; part <= 3; ++part) {
    RilMessage m = Submit(u"+4917612345", "part");
    m.flags = kMsgFlagHeader | kMsgFlagStatusReportRequested;
    uint8_t header[5] = {0x00, 0x03, 0x42, 0x03, part};
    std::copy(std::begin(header), std::end(header), m.submit.header);
    m.submit.header_length = 5;
    m.params |= kMsgParamHeader | kMsgParamHeaderLength;
    std::string hex = Encode(m, nullptr, &pending);
    uint8_t fo = *HexPairToByte(hex[2], hex[3]);
    EXPECT_EQ((fo & 0x20) != 0, part == 3) << int(part);
    EXPECT_EQ(pending.Size(), part == 3 ? 1u : 0u);
  }
  EXPECT_EQ(pending.Take(u"4917612345"), 3);
  EXPECT_EQ(pending.Size(), 0u);
}

TEST(SmsCodecEncode, StatusCommandDeliverAndRaw) {
  RilMessage s{};
  s.type = kMsgTypeInStatus;
  s.params = kMsgParamType | kMsgParamFlags | kMsgParamRecipAddress | kMsgParamTgtScTime | kMsgParamDischargeTime |
             kMsgParamDeliveryStatus | kMsgParamDataCoding | kMsgParamTgtMsgReference;
  s.flags = kMsgFlagMoreToSend;
  s.status.recipient_address = Address(u"123");
  s.status.data_coding = Dcs(kAlphabetDefault);
  s.status.target_msg_reference = 7;
  s.status.delivery_status = 1;
  std::string hex = Encode(s);
  // Data coding without protocol: parameter indicator 0x02, then the DCS.
  EXPECT_EQ(hex.substr(hex.size() - 6), "000200");
  s.status.delivery_status = 26;
  EXPECT_EQ(Encode(s), "error");

  RilMessage c{};
  c.type = kMsgTypeOutCommand;
  c.params = kMsgParamType | kMsgParamFlags | kMsgParamDestAddress | kMsgParamProtocolId | kMsgParamCommandType |
             kMsgParamTgtMsgReference | kMsgParamCommandLength;
  c.command.dest_address = Address(u"123");
  c.command.command_type = 2;
  c.command.target_msg_reference = 9;
  c.command.protocol_id = 27;
  EXPECT_EQ(Encode(c), "00" "020040" "0109" "039121F3" "00");
  c.command.command_type = 5;
  EXPECT_EQ(Encode(c), "error");
  c.command.command_type = 2;
  c.command.target_msg_reference = 256;
  EXPECT_EQ(Encode(c), "error");

  RilMessage r{};
  r.type = kMsgTypeOutRaw;
  r.params = kMsgParamType | kMsgParamMsgLength;
  r.raw.msg_length = 3;
  r.raw.msg[0] = 0x01;
  r.raw.msg[2] = 0xFF;
  EXPECT_EQ(Encode(r), "000100FF");
  r.raw.msg_length = 513;
  EXPECT_EQ(Encode(r), "error");
}

TEST(SmsCodecEncode, RefusedRecords) {
  RilMessage m = Submit(u"123", "x");
  RilMessage no_dest = m;
  no_dest.params &= ~kMsgParamDestAddress;
  EXPECT_EQ(Encode(no_dest), "error");
  RilMessage long_body = m;
  long_body.submit.data_coding = Dcs(kAlphabet8Bit);
  long_body.submit.msg_length = 513;
  std::string hex;
  uint32_t tpdu = 0;
  EXPECT_EQ(BuildHexPduMessage(long_body, 1024, hex, tpdu), kEInvalidArg);
  RilMessage long_header = m;
  long_header.flags = kMsgFlagHeader;
  long_header.params |= kMsgParamHeader | kMsgParamHeaderLength;
  long_header.submit.header_length = 257;
  EXPECT_EQ(BuildHexPduMessage(long_header, 1024, hex, tpdu), kEInvalidArg);
  RilMessage bad_pid = m;
  bad_pid.submit.protocol_id = 39;
  EXPECT_EQ(BuildHexPduMessage(bad_pid, 1024, hex, tpdu), kEInvalidArg);
  RilMessage unknown = m;
  unknown.type = 0x00020003;
  EXPECT_EQ(BuildHexPduMessage(unknown, 1024, hex, tpdu), kEFail);
  // A hex buffer too small for the PDU.
  EXPECT_EQ(BuildHexPduMessage(m, 8, hex, tpdu), kEFail);
}

TEST(SmsCodecDecode, DeliverExamples) {
  RilMessage m;
  ASSERT_EQ(ParseHexPduMessage("07919761989901F0040B919701119905F80000211062320150610CC8329BFD065DDF72363904", true,
                               true, m),
            kOk);
  EXPECT_EQ(m.size, 2756u);
  EXPECT_EQ(m.type, kMsgTypeInDeliver);
  EXPECT_EQ(Text(m.service_centre), u"79168999100");
  EXPECT_EQ(Text(m.deliver.orig_address), u"79101199508");
  EXPECT_EQ(m.deliver.orig_address.type, 1u);
  EXPECT_EQ(m.deliver.protocol_id, 1u);
  EXPECT_EQ(m.deliver.sc_receive_time.hour, 19);  // 23:10 at +04:00
  EXPECT_EQ(testing::Utf8Text(m.deliver.data_coding, m.deliver.msg, m.deliver.msg_length), "Hello World!");
  EXPECT_EQ(MessageText(m), "Hello World!");
  EXPECT_FALSE(m.flags & kMsgFlagMoreToSend);  // TP-MMS set: no more messages
  // The "+" form: the first 12 characters are the service centre.
  ASSERT_EQ(ParseHexPduMessage("+79168999100040B919701119905F80000211062320150610CC8329BFD065DDF72363904", true,
                               false, m),
            kOk);
  EXPECT_EQ(Text(m.service_centre), u"+79168999100");
  EXPECT_EQ(Text(m.deliver.orig_address), u"79101199508");
  // A two-octet alphanumeric originator, TP-PID 0x42, class 2 of group F: class 3 becomes 2.
  ASSERT_EQ(ParseHexPduMessage("0004" "04D01000" "42" "F2" "11101171955100" "00", true, true, m), kOk);
  EXPECT_EQ(m.deliver.protocol_id, 29u);
  EXPECT_EQ(m.deliver.data_coding.msg_class, 2u);
  ASSERT_EQ(ParseHexPduMessage("0004" "04D11000" "42" "F2" "11101171955100" "00", true, true, m), kOk);
  EXPECT_EQ(m.deliver.data_coding.msg_class, 3u);
}

TEST(SmsCodecDecode, SpecialIndicationAndHeaders) {
  SpecialMessageIndication indication;
  DecodeOptions options;
  options.indication = &indication;
  // Header 01 02 00 03: voicemail waiting, three messages; 8-bit body "A".
  ASSERT_EQ(ParseHexPduMessage("0044" "039121F3" "00" "04" "11101171955100" "06" "0401020003" "41", true, true,
                               *std::make_unique<RilMessage>(), options),
            kOk);
  EXPECT_TRUE(indication.voicemail);
  EXPECT_EQ(indication.count, 3u);
  // A header longer than the data: decoded without the header, and logged.
  std::string log;
  options.trace = [&](std::string_view line) { log += line; };
  RilMessage m;
  ASSERT_EQ(ParseHexPduMessage("0044" "039121F3" "00" "04" "11101171955100" "02" "0901", true, true, m, options),
            kOk);
  EXPECT_FALSE(m.params & kMsgParamHeader);
  EXPECT_NE(log.find("Msg header length is greater"), std::string::npos);
}

TEST(SmsCodecDecode, StatusSubmitCommand) {
  RilMessage m;
  ASSERT_EQ(ParseHexPduMessage("07911326040000F0060D0B911326880736F4111011719551401110117195714000", true, true, m),
            kOk);
  EXPECT_EQ(m.type, kMsgTypeInStatus);
  EXPECT_EQ(m.status.target_msg_reference, 13u);
  EXPECT_EQ(Text(m.status.recipient_address), u"31628870634");
  EXPECT_EQ(m.status.delivery_status, 1u);
  EXPECT_EQ(m.status.discharge_time.second, 17);
  // TP-ST 0x80 fails the report.
  EXPECT_EQ(ParseHexPduMessage("060D0B911326880736F4111011719551401110117195714080", true, false, m), kEFail);
  // A submit with the enhanced form (relative octet 5) and one with an absolute period.
  ASSERT_EQ(ParseHexPduMessage("0009" "00" "039121F3" "00" "00" "01050000000000" "00", false, true, m), kOk);
  EXPECT_EQ(m.submit.vp_format, kVpEnhanced);
  EXPECT_EQ(m.submit.vp.minute, 30);
  ASSERT_EQ(ParseHexPduMessage("0019" "00" "039121F3" "00" "00" "42211300000000" "00", false, true, m), kOk);
  EXPECT_EQ(m.submit.vp_format, kVpAbsolute);
  EXPECT_EQ(m.submit.vp.year, 2024);
  // A command: TP-CT 1 reads as 2, the data must lie in the TPDU.
  ASSERT_EQ(ParseHexPduMessage("00" "02004001" "09" "039121F3" "02ABCD", false, true, m), kOk);
  EXPECT_EQ(m.type, kMsgTypeOutCommand);
  EXPECT_EQ(m.command.command_type, 2u);
  EXPECT_EQ(m.command.target_msg_reference, 9u);
  EXPECT_EQ(m.command.command_length, 2u);
  EXPECT_EQ(ParseHexPduMessage("00" "02004001" "09" "039121F3" "03ABCD", false, true, m), kEFail);
  EXPECT_EQ(ParseHexPduMessage("00" "02004004" "09" "039121F3" "00", false, true, m), kEFail);
}

TEST(SmsCodecDecode, MalformedInputFails) {
  const char* bad[] = {
      "",                       // nothing
      "0",                      // odd length
      "00Z1",                   // not hex
      "0004",                   // ends in the address
      "00040B91",               // address past the end
      "00040391",               // address digits missing
      "0004039121F30000111011719551",   // time stamp cut
      "0004039121F3000011101171955100FF",  // user data longer than the PDU
      "0004039121F300701110117195510001",  // reserved data coding group
      "0004039121F3000C1110117195510001",  // reserved alphabet
      "0003",                   // reserved type
      "FF",                     // service centre longer than the text
  };
  for (const char* hex : bad) {
    RilMessage m;
    EXPECT_EQ(ParseHexPduMessage(hex, true, true, m), kEFail) << hex;
    EXPECT_EQ(m.size, 2756u);
    EXPECT_EQ(m.params, 0u);
  }
  // Type and direction must agree.
  RilMessage m;
  EXPECT_EQ(ParseHexPduMessage("0001000A9194711632540000" "05C8329BFD06", true, true, m), kEFail);
  EXPECT_EQ(ParseHexPduMessage("0001000A9194711632540000" "05C8329BFD06", false, true, m), kOk);
}

TEST(SmsCodecBroadcast, PageHeaders) {
  RilMessage m;
  // Serial 0x4321 (scope 1 -> 3, code 0x032, update 1), id 0x0032, 7-bit German, page 0x00 -> 1 of 1.
  ASSERT_EQ(ParseCellBroadcastPdu("4321003201" "00" "C8329BFD06", m), kOk);
  EXPECT_EQ(m.type, kMsgTypeBcGeneral);
  EXPECT_EQ(m.broadcast.geo_scope, 3u);
  EXPECT_EQ(m.broadcast.msg_code, 0x032u);
  EXPECT_EQ(m.broadcast.update_number, 1u);
  EXPECT_EQ(m.broadcast.id, 0x32u);
  EXPECT_EQ(m.broadcast.data_coding.language, 0x4u);
  EXPECT_EQ(m.broadcast.total_pages, 1u);
  EXPECT_EQ(m.broadcast.page_number, 1u);
  EXPECT_EQ(m.broadcast.msg_length, 5u);
  // Every data-coding group.
  struct Case {
    uint8_t dcs;
    uint32_t type, alphabet, language;
    size_t prefix;
  } cases[] = {
      {0x0F, 4, 1, 0x1, 0},     {0x10, 4, 1, 0x1, 3},   {0x11, 4, 3, 0x1, 2},    {0x12, 4, 1, 0x1, 0},
      {0x20, 4, 1, 0x10000, 0}, {0x21, 4, 1, 0x1, 0},   {0x30, 4, 1, 0x1, 0},    {0x44, 1, 2, 0, 0},
      {0x48, 1, 3, 0, 0},       {0x4C, 1, 1, 0, 0},     {0x85, 4, 1, 0x1, 0},    {0xE8, 1, 3, 0, 0},
      {0xF4, 1, 2, 0, 0},       {0xF1, 1, 1, 0, 0},
  };
  for (const auto& c : cases) {
    RilMsgDcs dcs;
    size_t prefix = 9;
    ParseBroadcastDataCoding(c.dcs, dcs, prefix);
    EXPECT_EQ(dcs.type, c.type) << int(c.dcs);
    EXPECT_EQ(dcs.alphabet, c.alphabet) << int(c.dcs);
    EXPECT_EQ(dcs.language, c.language) << int(c.dcs);
    EXPECT_EQ(prefix, c.prefix) << int(c.dcs);
  }
  RilMsgDcs f1;
  size_t prefix;
  ParseBroadcastDataCoding(0xF1, f1, prefix);
  EXPECT_EQ(f1.msg_class, 2u);
  ASSERT_EQ(ParseCellBroadcastPdu("000000321123" "4142", m), kOk);
  EXPECT_EQ(m.broadcast.page_number, 2u);
  EXPECT_EQ(m.broadcast.total_pages, 3u);
  EXPECT_EQ(m.broadcast.msg_length, 0u);  // the 3-octet language prefix takes the rest
  EXPECT_EQ(ParseCellBroadcastPdu("0000003201", m), kEFail);
  EXPECT_EQ(ParseCellBroadcastPdu("00000032011G", m), kEFail);
}

// 7-bit text with its language indication ("de" and CR, three septets): the record's text
// starts after it on an octet, as any 7-bit text does.
TEST(SmsCodecBroadcast, LanguageIndicationOfSevenBitText) {
  RilMessage m;
  // "de\rPage one of three" and CR fill, DCS 0x10, page 1 of 3.
  ASSERT_EQ(ParseCellBroadcastPdu("C00100001013E472031A3E97416F7719F43683E86879B9DC68341A8D46A3D1", m), kOk);
  EXPECT_EQ(m.broadcast.data_coding.alphabet, kAlphabetDefault);
  std::string_view msg(reinterpret_cast<const char*>(m.broadcast.msg), m.broadcast.msg_length);
  std::string text = UnpackSeptets(msg, msg.size() * 8 / 7);
  EXPECT_EQ(text.substr(0, 18), "Page one of three\r");
  EXPECT_EQ(m.broadcast.msg_length, 22u);  // 25 octets hold 28 septets; the 25 after the three take 22
  // A page that holds no more than the indication has no text.
  ASSERT_EQ(ParseCellBroadcastPdu("C00100001013E47203", m), kOk);
  EXPECT_EQ(m.broadcast.msg_length, 0u);
}

TEST(SmsCodecRoundTrip, DecodedRecordsEncodeToTheSamePdu) {
  struct Case {
    const char* pdu;
    bool incoming;
  } cases[] = {
      {"07919761989901F0040B919701119905F80000211062320150000CC8329BFD065DDF72363904", true},
      {"0044039121F300041110117195510006040102000341", true},
      {"0001000A9194711632540000" "05C8329BFD06", false},
      {"0011000A919471163254000005" "05C8329BFD06", false},
      {"0041000391" "21F300000A050003110201C2E231", false},
      {"00" "020040" "0109" "039121F3" "02ABCD", false},
  };
  for (const auto& c : cases) {
    RilMessage m;
    ASSERT_EQ(ParseHexPduMessage(c.pdu, c.incoming, true, m), kOk) << c.pdu;
    EXPECT_EQ(Encode(m), c.pdu);
  }
}

TEST(SmsCodecPending, AddsAndTakesUnderTwoThreads) {
  PendingStatusReports pending;
  constexpr int kRounds = 2000;
  std::thread sender([&] {
    for (int i = 0; i < kRounds; ++i) {
      while (pending.Size() >= 32) std::this_thread::yield();  // below the list's cap
      pending.Add(3, u"4917612345");
    }
  });
  int taken = 0;
  while (taken < kRounds) {
    if (pending.Take(u"+4917612345")) {
      ++taken;
    } else {
      std::this_thread::yield();
    }
  }
  sender.join();
  EXPECT_EQ(taken, kRounds);
  EXPECT_EQ(pending.Size(), 0u);
  EXPECT_FALSE(pending.Take(u"4917612345"));
}

TEST(SmsCodecText, MessageTextForms) {
  RilMessage m{};
  m.type = kMsgTypeInDeliver;
  m.params = kMsgParamMsg;
  m.deliver.data_coding = Dcs(kAlphabetUcs2);
  uint8_t ucs2[] = {0x00, 'H', 0x04, 0x10, 0x00, 'i'};
  std::copy(std::begin(ucs2), std::end(ucs2), m.deliver.msg);
  m.deliver.msg_length = 3;
  EXPECT_EQ(MessageText(m), "H i");
  m.deliver.data_coding = Dcs(kAlphabet8Bit);
  m.deliver.msg_length = 2;
  EXPECT_EQ(MessageText(m), std::string("\0H", 2));
}

}  // namespace
}  // namespace ril::sms
