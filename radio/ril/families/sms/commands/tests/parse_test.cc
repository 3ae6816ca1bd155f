// The family's pure parts: command texts from client records, the answers' parsers, the maker's
// message tests and the reject rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "radio/ril/families/sms/commands/parse.h"

namespace ril::sms {
namespace {

// Runs the builders and parsers as plain function calls, with no modem, queue or context behind
// them. Builders turn a client record into one AT line ending in a carriage return. Parsers go the
// other way, from raw answer text to a record or number, and both report the outcome as a result
// code. The maker's checks answer yes or no, or name an action. The tests share no state; two
// helpers pack records and hex into the raw octets that the functions read.
TEST(SmsTexts, ServiceOptions) {
  struct Case {
    uint32_t params, service, read, write, store;
    const char* text;
    uint32_t hr;
    // True exactly where the command has a +CPMS part: the two rows with only a service expect
    // false.
    bool storage;
  } cases[] = {
      {kSvcParamReadLocation, 0, 2, 0, 0, "AT+CPMS=\"SM\",,\r", kOk, true},
      {kSvcParamService, 2, 0, 0, 0, "AT+CSMS=1\r", kOk, false},
      {kSvcParamService, 7, 0, 0, 0, "AT+CSMS=0\r", kOk, false},
      {kSvcParamService | kSvcParamReadLocation | kSvcParamStoreLocation, 1, 1, 0, 3,
       "AT+CSMS=0;+CPMS=\"BM\",,\"SR\"\r", kOk, true},
      {kSvcParamWriteLocation, 0, 0, 4, 0, "", kEInvalidArg, false},
  };
  for (const auto& c : cases) {
    RilMsgServiceInfo info;
    info.params = c.params;
    info.service = c.service;
    info.read_location = c.read;
    info.write_location = c.write;
    info.store_location = c.store;
    std::string text;
    RilMsgStorageInfo storages;
    bool storage = false;
    ASSERT_EQ(BuildSetMsgServiceOptions(info, text, storages, storage), c.hr) << c.text;
    // A refused row ends here, so its empty text is only a label for the failure message and is
    // never compared.
    if (c.hr != kOk) continue;
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(storage, c.storage);
  }
  RilMsgServiceInfo info;
  info.params = kSvcParamReadLocation | kSvcParamStoreLocation;
  info.read_location = 2;
  info.store_location = 3;
  std::string text;
  RilMsgStorageInfo storages;
  bool storage = false;
  ASSERT_EQ(BuildSetMsgServiceOptions(info, text, storages, storage), kOk);
  // The storage record marks its fields as well: 0x1 for the read storage and 0x4 for the store
  // storage give 0x5, and the write storage, not asked for, adds no bit.
  EXPECT_EQ(storages.size, 20u);
  EXPECT_EQ(storages.params, 0x5u);
  EXPECT_EQ(storages.read_storage, 2u);
  EXPECT_EQ(storages.store_storage, 3u);
}

// Packs the variable-length broadcast record: a head of 16 octets, then 8 octets for each range,
// so two ranges give a size of 32. The raw copies work because head and ranges are plain 32-bit
// words that follow each other without gaps.
std::string CbRecord(uint32_t params, uint32_t accept, uint32_t languages, std::vector<RilRange> ranges) {
  RilCbMsgConfigHead head;
  head.size = static_cast<uint32_t>(16 + 8 * ranges.size());
  head.params = params;
  head.accept = accept;
  head.languages = languages;
  std::string out(reinterpret_cast<const char*>(&head), sizeof head);
  for (const auto& r : ranges) out.append(reinterpret_cast<const char*>(&r), sizeof r);
  return out;
}

TEST(SmsTexts, CellBroadcast) {
  struct Case {
    std::string record;
    const char* text;
    uint32_t hr;
  } cases[] = {
      {CbRecord(7, 1, kAllCodings, {{50, 50}, {4370, 4379}}), "AT+CSCB=0,\"50,4370-4379\",\"\";+CSAS\r", kOk},
      {CbRecord(4, 0, 0, {{50, 50}}), "AT+CSCB=1;+CSAS\r", kOk},
      {CbRecord(6, 1, 0x3, {}), "AT+CSCB=0,,\"15,0\";+CSAS\r", kOk},
      {CbRecord(5, 1, 0, {}), "AT+CSCB=0,\"\";+CSAS\r", kOk},
      {CbRecord(3, 1, 0, {{1, 2}}), "", kEInvalidArg},
  };
  // Bit 0x1 marks the ranges, 0x2 the languages and 0x4 the accept flag, which must be marked:
  // params 3 is refused. A list that is not marked is left out, as in "0,,", while a marked but
  // empty one is sent as "". Accept 1 gives mode 0 and accept 0 gives mode 1.
  for (const auto& c : cases) {
    std::string text;
    ASSERT_EQ(BuildSetCellBroadcastMsgConfig(reinterpret_cast<const uint8_t*>(c.record.data()), c.record.size(), text),
              c.hr)
        << c.text;
    if (c.hr == kOk) {
      EXPECT_EQ(text, c.text);
    }
  }
  // A size larger than the input reads only the ranges the input holds.
  std::string record = CbRecord(5, 1, 0, {{7, 7}});
  uint32_t big = 4096;
  // The size is the first word of the record. The buffer still has 24 octets, the head and one
  // range, so a builder that believed 4096 would read past its end.
  std::memcpy(record.data(), &big, 4);
  std::string text;
  ASSERT_EQ(BuildSetCellBroadcastMsgConfig(reinterpret_cast<const uint8_t*>(record.data()), record.size(), text), kOk);
  EXPECT_EQ(text, "AT+CSCB=0,\"7\";+CSAS\r");
}

TEST(SmsTexts, ClassLists) {
  // The full mask is written as an empty list, and the empty list parses back to the full mask
  // below.
  EXPECT_EQ(BuildClassListString(kAllCodings, 260), "");
  // Bit order is not coding order: bit 0 is coding 15, bits 1, 2 and 3 are codings 0, 1 and 2, and
  // bit 16 is coding 32. So 0x100000, bit 20, comes out as 36.
  EXPECT_EQ(BuildClassListString(0x1 | 0x2 | 0x10000 | 0x100000, 260), "15,0,32,36");
  uint32_t mask = 0;
  ASSERT_TRUE(ParseClassListString("", mask));
  EXPECT_EQ(mask, kAllCodings);
  // Coding 20 has no bit in the mask and is passed over without failing the list; 33 sets bit 17,
  // 0x20000.
  ASSERT_TRUE(ParseClassListString("0-2,15,20,33", mask));
  EXPECT_EQ(mask, 0x1u | 0x2 | 0x4 | 0x8 | 0x20000);
  EXPECT_FALSE(ParseClassListString("x", mask));
  RilRange ranges[] = {{1, 1}, {2, 9}, {100000, 200000}};
  EXPECT_EQ(BuildRangeListString(ranges, 3, 260), "1,2-9,100000-200000");
  // The limit cuts between entries, not inside one: "1,2-9" takes 5 characters, and the third
  // range would go past 8, so it is dropped whole.
  EXPECT_EQ(BuildRangeListString(ranges, 3, 8), "1,2-9");
}

TEST(SmsAnswers, ServiceOptionsAndConfig) {
  RilMsgServiceInfo info;
  ASSERT_EQ(ParseGetMsgServiceOptions("\r\n+CSMS: 1,1,0,1\r\n+CPMS: \"SM\",3,30,\"SR\",1,10,\"BM\",0,5\r\n", info),
            kOk);
  // The record counts services from 1, the modem from 0. The three flags after the service become
  // bits 0x10000, 0x20000 and 0x40000, so 1,0,1 gives 0x50000.
  EXPECT_EQ(info.service, 2u);
  EXPECT_EQ(info.msg_classes, 0x50000u);
  EXPECT_EQ(info.read_location, 2u);
  EXPECT_EQ(info.read_used, 3u);
  EXPECT_EQ(info.read_total, 30u);
  EXPECT_EQ(info.write_location, 3u);
  EXPECT_EQ(info.store_location, 1u);
  EXPECT_EQ(info.store_total, 5u);
  // This answer has a flag of 2 and one storage instead of three; the next has no +CPMS line at
  // all. Each is refused as a whole.
  EXPECT_EQ(ParseGetMsgServiceOptions("+CSMS: 0,2,0,0\r\n+CPMS: \"SM\",3,30\r\n", info), kEFail);
  EXPECT_EQ(ParseGetMsgServiceOptions("+CSMS: 0,1,1,1\r\n", info), kEFail);
  RilMsgConfig config;
  ASSERT_EQ(ParseGetMsgConfig("\r\n+CSCA: \"+491710760000\",145\r\n", config), kOk);
  EXPECT_EQ(config.params, 1u);
  EXPECT_EQ(config.service_centre.type, 1u);
  // The leading "+" is not stored with the digits. 145 is 0x91, whose type 1 already says
  // international, so building the command from this record must not add the sign again.
  EXPECT_EQ(config.service_centre.address[0], u'4');
  std::string text;
  ASSERT_EQ(BuildSetMsgConfig(config, text), kOk);
  EXPECT_EQ(text, "AT+CSCA=\"491710760000\",145;+CSAS\r");  // the type carries the "+"
  // The address type is a single octet, so 256 is out of range.
  EXPECT_EQ(ParseGetMsgConfig("+CSCA: \"123\",256\r\n", config), kEFail);
}

TEST(SmsAnswers, CellBroadcastConfig) {
  std::string record;
  ASSERT_EQ(ParseGetCellBroadcastMsgConfig("+CSCB: 0,\"50,4370-4379\",\"0-1\"\r\n", record), kOk);
  ASSERT_EQ(record.size(), 32u);
  RilCbMsgConfigHead head;
  std::memcpy(&head, record.data(), 16);
  EXPECT_EQ(head.size, 32u);
  EXPECT_EQ(head.params, 7u);
  EXPECT_EQ(head.accept, 1u);
  // Codings 0 and 1 sit in bits 1 and 2, which makes 0x6.
  EXPECT_EQ(head.languages, 0x6u);
  RilRange second;
  // The second range starts at 16 + 8 = 24.
  std::memcpy(&second, record.data() + 24, 8);
  EXPECT_EQ(second.minimum, 4370u);
  EXPECT_EQ(second.maximum, 4379u);
  ASSERT_EQ(ParseGetCellBroadcastMsgConfig("+CSCB: 1,\"\"\r\n", record), kOk);
  // The same string held 32 octets before, so the parser replaces its content and does not append.
  EXPECT_EQ(record.size(), 16u);
  std::memcpy(&head, record.data(), 16);
  EXPECT_EQ(head.accept, 0u);
  EXPECT_EQ(ParseGetCellBroadcastMsgConfig("+CSCB: 2,\"\"\r\n", record), kEFail);
  // One unreadable entry refuses the whole list, although the 5 before it is valid.
  EXPECT_EQ(ParseGetCellBroadcastMsgConfig("+CSCB: 0,\"5,x\"\r\n", record), kEFail);
}

TEST(SmsAnswers, ReadWriteSend) {
  RilMessageInfo info;
  // stat 1, empty alpha, length 24, service-centre part of 7 octets: 32 octets are decoded.
  std::string pdu = "07919761989901F0" "040B919701119905F800002110623201506105C8329BFD06";
  ASSERT_EQ(pdu.size(), 64u);
  ASSERT_EQ(ParseReadMsg("\r\n+CMGR: 1,,24\r\n" + pdu + "\r\n", DecodeOptions{}, info), kOk);
  // The record's status is the modem's value plus one: 1 gives 2 here, and 0 and 2 give 1 and 3
  // below.
  EXPECT_EQ(info.status, 2u);
  EXPECT_EQ(info.params, 3u);
  EXPECT_EQ(info.message.type, kMsgTypeInDeliver);
  EXPECT_EQ(MessageText(info.message), "Hello");
  // Octets past the announced PDU are not read.
  ASSERT_EQ(ParseReadMsg("+CMGR: 0,,24\r\n" + pdu + "FFFF\r\n", DecodeOptions{}, info), kOk);
  EXPECT_EQ(info.status, 1u);
  // A stored unsent submit is decoded as outgoing.
  ASSERT_EQ(ParseReadMsg("+CMGR: 2,\"x\",14\r\n000100039121F300000548656C6C6F\r\n", DecodeOptions{}, info), kOk);
  EXPECT_EQ(info.status, 3u);
  EXPECT_EQ(info.message.type, kMsgTypeOutSubmit);
  // Four octets arrive where the line announces 24 plus the service-centre part, so the message is
  // refused and not decoded in part.
  EXPECT_EQ(ParseReadMsg("+CMGR: 1,,24\r\n07919761\r\n", DecodeOptions{}, info), kEFail);
  EXPECT_EQ(ParseReadMsg("+CMGR: 1,,24\r\nZZ\r\n", DecodeOptions{}, info), kEFail);
  uint32_t value = 0;
  ASSERT_EQ(ParseWriteMsg("\r\n+CMGW: 7\r\n", value), kOk);
  EXPECT_EQ(value, 7u);
  ASSERT_EQ(ParseSendMsg("\r\n+CMGC: 12\r\n", value), kOk);
  EXPECT_EQ(value, 12u);
  ASSERT_EQ(ParseSendStoredMsg("\r\n+CMSS: 200\r\n", value), kOk);
  EXPECT_EQ(value, 200u);
  // The answer has to begin with its prefix, apart from line breaks; a prefix found later in the
  // text does not count.
  EXPECT_EQ(ParseSendStoredMsg("x+CMSS: 2\r\n", value), kEFail);
  EXPECT_EQ(ParseSendMsg("\r\nOK\r\n", value), kEFail);
}

// The carrier's e-mail notification: a 100-octet PDU (9-octet service-centre part, a user-data
// header with 16-bit ports, the push header with the e-mail notification's content type and
// application id).
constexpr char kEmailNotificationPdu[] =
    "0891683108200105F0441291945155100021436587000461216101000000450605040B8423F00106060302030AAF89"
    "030D6A0085070373616D706C65406578616D706C652E6F72670001060102030405060708090A0B0C0D0E0F1011121314"
    "1516171819";

// The loop condition drops an odd last digit, so substr always yields a full pair. std::stoi
// throws when it finds no digit, which suits constants but not outside input.
std::string Bytes(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

TEST(SmsMaker, EmailNotificationPush) {
  const std::string pdu = Bytes(kEmailNotificationPdu);
  ASSERT_EQ(pdu.size(), 100u);
  auto body = EmailNotificationPushBody(pdu);
  ASSERT_TRUE(body);
  // The user data starts at octet 31: 9 octets of service centre and 22 of message fields. Its 69
  // octets run to the end of the 100, and the user-data header stays part of the body.
  EXPECT_EQ(*body, pdu.substr(31, 69));
  EXPECT_EQ(body->substr(0, 7), Bytes("0605040B8423F0"));
  // Each fixed octet decides: no header bit, another port element, another content type or id.
  struct Case {
    size_t at;
    unsigned char value;
  } misses[] = {{9, 0x04}, {32, 0x04}, {41, 0x04}, {44, 0x0B}, {45, 0x2F}, {46, 0x8A}};
  // Each round alters one octet in a fresh copy, so a failure points at that octet alone. Offsets
  // count from the start of the PDU, service centre included: 9 is the first octet after it, and
  // 32 lies in the user-data header.
  for (const auto& c : misses) {
    std::string other = pdu;
    other[c.at] = static_cast<char>(c.value);
    EXPECT_FALSE(EmailNotificationPushBody(other)) << c.at;
  }
  // A shorter PDU gives the octets it holds; one that ends before the push header is no push.
  auto short_body = EmailNotificationPushBody(std::string_view(pdu).substr(0, 60));
  ASSERT_TRUE(short_body);
  EXPECT_EQ(*short_body, pdu.substr(31, 29));
  // Octet 46 is one of the fixed octets tried above, and a PDU of 46 octets ends just before it.
  EXPECT_FALSE(EmailNotificationPushBody(std::string_view(pdu).substr(0, 46)));
  EXPECT_FALSE(EmailNotificationPushBody(""));
}

TEST(SmsMaker, LineTwoVoicemailSender) {
  auto address = [](uint32_t params, uint32_t type, std::u16string_view text) {
    RilAddress a;
    a.params = params;
    a.type = type;
    // Writes no terminating zero, so the end of the text rests on what a new RilAddress holds.
    std::copy(text.begin(), text.end(), a.address);
    return a;
  };
  EXPECT_TRUE(IsLineTwoVoicemailSender(address(0x5, 5, u"_\u00A3VM")));
  // The two leading characters are enough; what follows them does not matter, but their order
  // does.
  EXPECT_TRUE(IsLineTwoVoicemailSender(address(0x5, 5, u"_\u00A3")));
  EXPECT_FALSE(IsLineTwoVoicemailSender(address(0x5, 1, u"_\u00A3VM"))) << "not alphanumeric";
  EXPECT_FALSE(IsLineTwoVoicemailSender(address(0x4, 5, u"_\u00A3VM"))) << "no type given";
  EXPECT_FALSE(IsLineTwoVoicemailSender(address(0x5, 5, u"\u00A3_VM")));
  EXPECT_FALSE(IsLineTwoVoicemailSender(address(0x5, 5, u"_")));
}

TEST(SmsMaker, VoicemailCountAndTags) {
  struct Case {
    const char* text;
    bool passes;
  } cases[] = {{"You have 3 new messages", true}, {"12 messages", true}, {"Call 123 now", false},
               {"no digits", false},              {"ends with 12", false}, {"", false}};
  // Numbers of one and two digits pass when more text follows; three digits, or digits at the very
  // end, do not.
  for (const auto& c : cases) EXPECT_EQ(VoicemailCountTest(c.text), c.passes) << c.text;
  EXPECT_TRUE(PushToTalkTagTest("PTTwake up", std::string("PTT"), std::nullopt));
  EXPECT_TRUE(PushToTalkTagTest("XYZ", std::nullopt, std::string("XY")));
  // An empty tag must not match, although every text begins with an empty string.
  EXPECT_FALSE(PushToTalkTagTest("xPTT", std::string("PTT"), std::string("")));
  EXPECT_FALSE(PushToTalkTagTest("PTT", std::nullopt, std::nullopt));
}

TEST(SmsMaker, RejectRule) {
  struct Case {
    uint32_t type, cause;
    bool krv;
    const char* program;
    bool broadcast;
  } cases[] = {
      {0, 3, true, "103", false}, {0, 3, false, nullptr, true},  {0, 6, true, "106", false}, {0, 7, true, nullptr, false},
      {1, 7, true, nullptr, true}, {4, 1, false, "9", false},    {4, 2, true, nullptr, false}, {5, 0x7E, false, "126", false},
      {5, 1, true, nullptr, false}, {9, 0, true, "190", false},  {9, 0, false, nullptr, true}, {2, 1, true, nullptr, true},
      {10, 1, true, nullptr, true},
  };
  for (const auto& c : cases) {
    // A report starts a program, is broadcast, or does neither, and no row does both. With krv
    // set, 0,3 starts the program with 103; without it the same report is broadcast; 0,7 with krv
    // does neither.
    RejectAction a = RejectRule(c.type, c.cause, c.krv);
    // An absent argument and an empty one compare equal here.
    EXPECT_EQ(a.program_argument.value_or(""), c.program ? c.program : "") << c.type << "," << c.cause;
    EXPECT_EQ(a.broadcast, c.broadcast) << c.type << "," << c.cause;
  }
}

TEST(SmsMaker, OwnNumberAndStamp) {
  uint32_t length = 0;
  ASSERT_EQ(ParseOwnNumberLength("+CRSM: 144,0,\"000000226F40040011F0220102011C\"\r\n", length), kOk);
  // The record length is the last octet of the SIM's answer, 0x1C or 28. Status 144,0 means
  // success, and 106,130 that the file was not found.
  EXPECT_EQ(length, 0x1Cu);
  EXPECT_EQ(ParseOwnNumberLength("+CRSM: 106,130,\"\"\r\n", length), kEFail);
  // A 28-octet record: 14 octets of alpha (FF), BCD length 5, TON 0x81, 99999999, fillers.
  std::string record = std::string(28, 'F') + "0581" "99999999" "FFFFFFFFFFFF" "FFFF";
  std::string number;
  ASSERT_EQ(ParseOwnNumber("+CRSM: 144,0,\"" + record + "\"\r\n", number), kOk);
  // BCD length 5 covers the type octet and four octets of digits, hence eight digits; the fillers
  // are left out.
  EXPECT_EQ(number, "99999999");
  EXPECT_EQ(ParseOwnNumber("+CRSM: 144,0,\"0581\"\r\n", number), kEFail);
  EXPECT_EQ(TraceStamp(9, 5, 0), "9:5:0 ");
}

}  // namespace
}  // namespace ril::sms
