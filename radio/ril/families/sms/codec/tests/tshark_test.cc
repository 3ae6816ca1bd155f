// tshark's gsm_sms dissector reads the messages our encoder writes: each submit TPDU goes into an
// RP-DATA from the mobile, each deliver and status report into an RP-DATA from the network, of a
// capture made with text2pcap, and the fields tshark finds are compared with the record's.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/testing.h"
#include "radio/ril/core/charset.h"
#include "radio/ril/families/sms/codec/codec.h"

namespace ril {
namespace {

sms::RilMessage Submit(std::u16string_view to, uint32_t alphabet, std::string_view text) {
  sms::RilMessage m;
  m.type = sms::kMsgTypeOutSubmit;
  m.params = sms::kMsgParamType | sms::kMsgParamFlags | sms::kMsgParamDestAddress | sms::kMsgParamProtocolId |
             sms::kMsgParamDataCoding | sms::kMsgParamVpFormat | sms::kMsgParamMsgLength | sms::kMsgParamMsg;
  m.submit.dest_address.params = 0x7;
  m.submit.dest_address.type = 1;
  m.submit.dest_address.plan = 1;
  std::copy(to.begin(), to.end(), m.submit.dest_address.address);
  m.submit.data_coding.params = sms::kDcsParamType | sms::kDcsParamAlphabet;
  m.submit.data_coding.type = 1;
  m.submit.data_coding.alphabet = alphabet;
  // The record carries 7-bit text packed, with its length in septets.
  std::string data = alphabet == sms::kAlphabetDefault ? PackSeptets(text, 140) : std::string(text);
  m.submit.msg_length = static_cast<uint32_t>(text.size());
  std::copy(data.begin(), data.end(), m.submit.msg);
  return m;
}

// tshark's `fields` of the capture holding `tpdu` (bytes) in an RP-DATA: from the mobile (type 0,
// reference 1, no originator, the service centre) or from the network (type 1, reference 1, the
// service centre as originator, no destination).
std::string Dissect(const std::string& tpdu, bool from_network = false,
                    const std::string& fields = "-e gsm_sms.tp-mti -e gsm_sms.tp-da -e gsm_sms.tp-dcs -e gsm_sms.sms_text") {
  char folder[] = "/tmp/sms-tshark-XXXXXX";
  if (!mkdtemp(folder)) return {};
  std::filesystem::path dir = folder;
  std::string rp = HexToBytes(from_network ? "0101079144775810065000" : "0001000791447758100650") +
                   static_cast<char>(tpdu.size()) + tpdu;
  {
    std::ofstream out(dir / "rp.txt");
    out << "0000";
    for (unsigned char c : rp) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out << ' ' << kDigits[c >> 4] << kDigits[c & 0xF];
    }
    out << "\n";
  }
  std::string found = platform::testing::RunCommand(
      "text2pcap -q -l 147 " + (dir / "rp.txt").string() + " " + (dir / "rp.pcap").string() +
      " && tshark -r " + (dir / "rp.pcap").string() +
      " -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"gsm_a_rp\",\"0\",\"\",\"0\",\"\"'"
      " -T fields " + fields + " 2>/dev/null");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return found;
}

TEST(SmsTsharkTest, SubmitsDecodeAsWritten) {
  struct Row {
    const char* name;
    sms::RilMessage message;
    const char* fields;
  };
  const Row rows[] = {
      {"7-bit text", Submit(u"79101199508", sms::kAlphabetDefault, "Hello World!"),
       "1\t79101199508\t0\tHello World!\n"},
      {"7-bit, eight septets in seven octets", Submit(u"12345", sms::kAlphabetDefault, "Testing!"),
       "1\t12345\t0\tTesting!\n"},
      {"8-bit data", Submit(u"0123456789", sms::kAlphabet8Bit, "Hi"), "1\t0123456789\t4\t\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string hex;
    uint32_t tpdu_length = 0;
    ASSERT_EQ(sms::BuildHexPduMessage(row.message, 400, hex, tpdu_length), 0u);
    ASSERT_GE(hex.size(), tpdu_length * 2u);
    std::string tpdu = HexToBytes(hex.substr(hex.size() - tpdu_length * 2u));
    EXPECT_EQ(Dissect(tpdu), row.fields) << hex;
  }
}

// Delivers and status reports as the network sends them: each PDU is decoded into a record and
// encoded again by us, and tshark reads back the fields the record holds.
TEST(SmsTsharkTest, DeliversAndReportsDecodeAsWritten) {
  struct Row {
    const char* name;
    const char* pdu;  // service centre and TPDU, as +CMT and +CDS give them
    const char* fields;
    const char* expected;
  };
  const Row rows[] = {
      {"7-bit deliver", "07919761989901F0040B919701119905F80000211062320150610CC8329BFD065DDF72363904",
       "-e gsm_sms.tp-mti -e gsm_sms.tp-oa -e gsm_sms.tp-dcs -e gsm_sms.sms_text", "0\t79101199508\t0\tHello World!\n"},
      {"UCS2 deliver", "00040B915121551532F400082110623201500004041F0440",
       "-e gsm_sms.tp-mti -e gsm_sms.tp-oa -e gsm_sms.tp-dcs -e gsm_sms.sms_text", "0\t15125551234\t8\t\u041f\u0440\n"},
      {"status report", "0006D60B911326880736F4111011719551401110117195714000",
       // Both time stamps (17:59 at +01:00) are UTC in the record, so tshark reads hour 16.
       "-e gsm_sms.tp-mti -e gsm_sms.tp-mr -e gsm_sms.tp-ra -e gsm_sms.scts.hour -e gsm_sms.scts.seconds",
       "2\t214\t31628870634\t16,16\t15,17\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sms::RilMessage m;
    ASSERT_EQ(sms::ParseHexPduMessage(row.pdu, true, true, m), 0u);
    std::string hex;
    uint32_t tpdu_length = 0;
    ASSERT_EQ(sms::BuildHexPduMessage(m, 400, hex, tpdu_length), 0u);
    ASSERT_GE(hex.size(), tpdu_length * 2u);
    std::string tpdu_hex = hex.substr(hex.size() - tpdu_length * 2u);
    EXPECT_EQ(Dissect(HexToBytes(tpdu_hex), true, row.fields), row.expected) << hex;
  }
}

}  // namespace
}  // namespace ril
