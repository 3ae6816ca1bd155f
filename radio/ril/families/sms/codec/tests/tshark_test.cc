// tshark's gsm_sms dissector reads the messages our encoder writes: each submit TPDU goes into an
// RP-DATA from the mobile, each deliver and status report into an RP-DATA from the network, of a
// capture made with text2pcap, and the fields tshark finds are compared with the record's.
// Its gsm_cbs dissector reads the cell-broadcast pages our decoder reads, field by field.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// tshark's fields of a capture holding one cell-broadcast page.
std::string DissectPage(const std::string& page, const std::string& fields) {
  char folder[] = "/tmp/cbs-tshark-XXXXXX";
  if (!mkdtemp(folder)) return {};
  std::filesystem::path dir = folder;
  {
    std::ofstream out(dir / "page.txt");
    out << "0000";
    for (unsigned char c : page) {
      static constexpr char kDigits[] = "0123456789abcdef";
      out << ' ' << kDigits[c >> 4] << kDigits[c & 0xF];
    }
    out << "\n";
  }
  std::string found = platform::testing::RunCommand(
      "text2pcap -q -l 147 " + (dir / "page.txt").string() + " " + (dir / "page.pcap").string() +
      " && tshark -r " + (dir / "page.pcap").string() +
      " -o 'uat:user_dlts:\"User 0 (DLT=147)\",\"gsm_cbs\",\"0\",\"\",\"0\",\"\"'"
      " -T fields " + fields + " 2>/dev/null");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return found;
}

void AppendUtf8(std::string& out, char16_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | c >> 6));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | c >> 12));
    out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The page's text as the record holds it, in UTF-8 without the padding (7-bit CR fill, 8-bit and
// UCS2 zero fill), as tshark shows it.
std::string PageText(const sms::RilMessage& m) {
  const auto& b = m.broadcast;
  std::string_view msg(reinterpret_cast<const char*>(b.msg), b.msg_length);
  std::string out;
  switch (b.data_coding.alphabet) {
    case sms::kAlphabetDefault:
      for (char c : UnpackSeptets(msg, msg.size() * 8 / 7)) AppendUtf8(out, GsmToUnicode(static_cast<uint8_t>(c)));
      while (!out.empty() && out.back() == '\r') out.pop_back();
      break;
    case sms::kAlphabet8Bit: out = std::string(msg.substr(0, msg.find('\0'))); break;
    case sms::kAlphabetUcs2:
      for (size_t i = 0; i + 1 < msg.size(); i += 2) {
        char16_t c = static_cast<char16_t>(static_cast<uint8_t>(msg[i]) << 8 | static_cast<uint8_t>(msg[i + 1]));
        if (!c) break;
        AppendUtf8(out, c);
      }
      break;
    default: break;
  }
  return out;
}

// 88-octet pages of each data-coding group the network sends, with scope, code, update number,
// identifier and page of n: tshark and our record agree on each.
TEST(SmsTsharkTest, BroadcastPagesDecodeAlike) {
  struct Row {
    const char* name;
    const char* page;
    const char* prefix;  // what tshark shows ahead of the text our record holds
  };
  const std::string fill7 = "8d46a3d168341a";  // CR septets
  auto seven = [&](const char* head) {
    std::string page = head;
    while (page.size() < 176) page += fill7;
    return page.substr(0, 176);
  };
  const std::string zeros(176, '0');
  auto padded = [&](const char* head) { return std::string(head) + zeros.substr(std::string(head).size()); };
  const std::string pages[] = {
      seven("432100320111c8329bfd6e341a"),
      seven("0012110a0f234567431a4ebb41f477fb2d97bfef"),
      seven("c00100001013e472031a3e97416f7719f43683e86879b9dc68341a"),
      padded("800511114411010203646174610000"),
      padded("400200324811041f0440043804320435044200"),
      padded("40020032111165370048006900210000"),
      seven("00320032f1114376783e07bddde546a3d1"),
  };
  const Row rows[] = {
      {"7-bit English, PLMN-wide", pages[0].c_str(), ""},
      {"7-bit, language unspecified, page 2 of 3, cell-wide", pages[1].c_str(), ""},
      {"7-bit with its language indication, page 1 of 3, cell-wide normal", pages[2].c_str(), "de\r"},
      {"8-bit, general coding", pages[3].c_str(), ""},
      {"UCS2, general coding", pages[4].c_str(), ""},
      // tshark reads the two language octets of UCS2 with a language indication as one more
      // UCS2 character; the record starts after them.
      {"UCS2 with its language indication", pages[5].c_str(), "\xe6\x94\xb7"},
      {"7-bit, class 1", pages[6].c_str(), ""},
  };
  // Our scope values by the page's scope bits.
  constexpr uint32_t kScopes[4] = {1, 3, 4, 2};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sms::RilMessage m;
    ASSERT_EQ(sms::ParseCellBroadcastPdu(row.page, m), 0u);
    std::string upper = row.page;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string found = DissectPage(HexToBytes(upper),
                                    "-e gsm_cbs.geographic_scope -e gsm_cbs.message_code -e gsm_cbs.update_number "
                                    "-e gsm_cbs.message-identifier -e gsm_cbs.current_page -e gsm_cbs.total_pages "
                                    "-e gsm_cbs.page_content");
    SCOPED_TRACE(found);
    std::vector<std::string> fields;
    std::string line = found.substr(0, found.find('\n'));
    for (size_t start = 0;;) {
      size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    ASSERT_EQ(fields.size(), 7u);
    int scope = std::stoi(fields[0]);
    ASSERT_TRUE(scope >= 0 && scope < 4);
    EXPECT_EQ(kScopes[scope], m.broadcast.geo_scope);
    EXPECT_EQ(std::to_string(m.broadcast.msg_code), fields[1]);
    EXPECT_EQ(std::to_string(m.broadcast.update_number), fields[2]);
    EXPECT_EQ(std::to_string(m.broadcast.id), fields[3]);
    EXPECT_EQ(std::to_string(m.broadcast.page_number), fields[4]);
    EXPECT_EQ(std::to_string(m.broadcast.total_pages), fields[5]);
    // tshark writes a CR inside the text as the two characters "\r".
    std::string text;
    for (char c : row.prefix + PageText(m)) text += c == '\r' ? std::string("\\r") : std::string(1, c);
    EXPECT_EQ(text, fields[6]);
    EXPECT_FALSE(PageText(m).empty());
  }
}

}  // namespace
}  // namespace ril
