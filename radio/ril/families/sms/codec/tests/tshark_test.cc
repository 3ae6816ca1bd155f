// tshark's gsm_sms dissector reads the submits our encoder writes: each TPDU goes into an RP-DATA
// (mobile to network) of a capture made with text2pcap, and the destination, data coding and text
// tshark finds are compared with the record's.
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

// tshark's fields of the capture holding `tpdu` (bytes): MTI, destination digits, DCS, text.
std::string Dissect(const std::string& tpdu) {
  char folder[] = "/tmp/sms-tshark-XXXXXX";
  if (!mkdtemp(folder)) return {};
  std::filesystem::path dir = folder;
  // RP-DATA mobile to network: type 0, reference 1, no originator, the service centre, RP-UD.
  std::string rp = HexToBytes("0001000791447758100650") + static_cast<char>(tpdu.size()) + tpdu;
  {
    std::ofstream out(dir / "rp.txt");
    out << "0000";
    for (unsigned char c : rp) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out << ' ' << kDigits[c >> 4] << kDigits[c & 0xF];
    }
    out << "\n";
  }
  std::string fields = platform::testing::RunCommand(
      "text2pcap -q -l 147 " + (dir / "rp.txt").string() + " " + (dir / "rp.pcap").string() +
      " && tshark -r " + (dir / "rp.pcap").string() +
      " -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"gsm_a_rp\",\"0\",\"\",\"0\",\"\"'"
      " -T fields -e gsm_sms.tp-mti -e gsm_sms.tp-da -e gsm_sms.tp-dcs -e gsm_sms.sms_text 2>/dev/null");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return fields;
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

}  // namespace
}  // namespace ril
