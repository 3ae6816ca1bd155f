// The codec against python3-gammu on one corpus, both directions: gammu encodes submits (every
// alphabet, class, validity and header length) and a 3-part concatenation that we decode field
// by field; we decode gammu's and the standard examples' PDUs and encode them back byte-equal;
// gammu decodes what we encode.
//
// Whitelisted differences: gammu reports times as the octets read (we make them UTC: decoded
// here with the zone not trusted); it writes no TP-MR and an empty service centre as "01 81".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "radio/ril/families/sms/codec/codec.h"
#include "radio/ril/families/sms/codec/tests/test_util.h"

namespace ril::sms {
namespace {

using testing::Hex;

// Runs the oracle over `commands`; one answer line each.
std::vector<std::string> Oracle(const std::vector<std::string>& commands) {
  static int counter = 0;
  auto input = std::filesystem::temp_directory_path() /
               ("ril_sms_gammu_" + std::to_string(getpid()) + "_" + std::to_string(counter++) + ".txt");
  {
    std::ofstream out(input);
    for (const auto& c : commands) out << c << "\n";
  }
  std::string command = std::string(SMS_PYTHON) + " " + SMS_GAMMU_ORACLE + " < " + input.string();
  std::vector<std::string> lines;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[8192];
    std::string line;
    while (fgets(buffer, sizeof buffer, pipe)) {
      line += buffer;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        lines.push_back(line);
        line.clear();
      }
    }
    pclose(pipe);
  }
  std::filesystem::remove(input);
  return lines;
}

std::string Utf8Hex(std::string_view text) { return BytesToHex(text); }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Number(const RilAddress& a) {
  std::u16string text = testing::Text(a);
  std::string ascii(text.begin(), text.end());
  return (a.type == 1 && !ascii.empty() && ascii[0] != '+' ? "+" : "") + ascii;
}

std::string Coding(const RilMsgDcs& dcs) {
  switch (dcs.alphabet) {
    case kAlphabetUcs2: return "Unicode_No_Compression";
    case kAlphabet8Bit: return "8bit";
    default: return "Default_No_Compression";
  }
}

std::string Time(const RilSystemTime& t) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04u-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buffer;
}

// Our record in the oracle's summary form.
std::string Summary(const RilMessage& m) {
  std::ostringstream s;
  auto user_data = [&](const RilMsgDcs& dcs, uint32_t hl, const uint8_t* header, uint32_t ml, const uint8_t* msg,
                       bool has_header) {
    std::string udh;
    if (has_header) udh = Lower(Hex(std::string(1, static_cast<char>(hl)) +
                                    std::string(reinterpret_cast<const char*>(header), hl)));
    int cls = dcs.params & kDcsParamClass ? static_cast<int>(dcs.msg_class) - 1 : -1;
    s << Lower(Utf8Hex(testing::Utf8Text(dcs, msg, ml))) << "|" << udh << "|" << cls << "|" << Coding(dcs);
  };
  std::string smsc = m.params & kMsgParamServiceCentre ? Number(m.service_centre) : "";
  if (m.type == kMsgTypeInDeliver) {
    const auto& d = m.deliver;
    s << "Deliver|" << smsc << "|" << Number(d.orig_address) << "|";
    user_data(d.data_coding, d.header_length, d.header, d.msg_length, d.msg, m.params & kMsgParamHeader);
    s << "|0|0|" << Time(d.sc_receive_time);
  } else if (m.type == kMsgTypeOutSubmit) {
    const auto& d = m.submit;
    s << "Submit|" << smsc << "|" << Number(d.dest_address) << "|";
    user_data(d.data_coding, d.header_length, d.header, d.msg_length, d.msg, m.params & kMsgParamHeader);
    s << "|0|0|-";
  } else if (m.type == kMsgTypeInStatus) {
    const auto& d = m.status;
    s << "Status_Report|" << smsc << "|" << Number(d.recipient_address) << "|" << d.target_msg_reference << "|"
      << int(*DeliveryStatusOctet(d.delivery_status)) << "|" << Time(d.sc_receive_time);
  }
  return s.str();
}

// The status report's fields that both decoders give (gammu makes up a text for it).
std::string StatusFields(const std::string& summary) {
  std::vector<std::string> f;
  std::stringstream in(summary);
  for (std::string item; std::getline(in, item, '|');) f.push_back(item);
  if (f.size() < 10) return summary;
  return f[0] + "|" + f[1] + "|" + f[2] + "|" + f[7] + "|" + f[8] + "|" + f[9];
}

DecodeOptions FieldTimes() {
  DecodeOptions o;
  o.trust_time_zone = false;
  return o;
}

struct Fixture : ::testing::Test {
  // Decodes `pdu` ourselves and compares with gammu's summary; then encodes it back.
  void Check(const std::string& pdu, const std::string& theirs, bool incoming) {
    RilMessage m;
    ASSERT_EQ(ParseHexPduMessage(pdu, incoming, true, m, FieldTimes()), kOk) << pdu;
    if (m.type == kMsgTypeInStatus) {
      EXPECT_EQ(Summary(m), StatusFields(theirs)) << pdu;
    } else {
      EXPECT_EQ(Summary(m), theirs) << pdu;
    }
    if (incoming) return;  // incoming time stamps come back with zone 0
    std::string hex;
    uint32_t tpdu = 0;
    uint32_t hr = BuildHexPduMessage(m, 1024, hex, tpdu);
    // A message-class coding (group F) is not encodable: clients send class through group 0.
    if (m.submit.data_coding.type == kDcsTypeMessageClass) {
      EXPECT_EQ(hr, kEInvalidArg);
      return;
    }
    ASSERT_EQ(hr, kOk) << pdu;
    if (hex == pdu) return;
    // gammu leaves bits in the fill bits and after the last septet: then the PDUs must at least
    // read the same to gammu.
    auto both = Oracle({"decode " + hex, "decode " + pdu});
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0], both[1]) << hex << " " << pdu;
  }
};

TEST_F(Fixture, GammuEncodesWeDecode) {
  std::vector<std::string> commands;
  const char* codings[] = {"Default_No_Compression", "8bit", "Unicode_No_Compression"};
  const char* validity[] = {"NA", "Max", "1D", "1W", "6H"};
  // Header lengths 0 (none) to 7, so that the default alphabet runs through every fill-bit count.
  const char* headers[] = {"-", "0100", "020000", "03000000", "0400000000", "050003420301", "06080442420301",
                           "0700000000000000"};
  std::string hello = Utf8Hex("Hello, world: 0123 @!");
  std::string accents = Utf8Hex("G\xC3\xBC" "ten Tag \xE2\x82\xAC");  // ü and the euro sign
  int n = 0;
  for (const char* coding : codings) {
    for (int cls = -1; cls <= 3; ++cls) {
      for (const char* header : headers) {
        std::string text = std::string(coding) == "Unicode_No_Compression" ? accents : hello;
        commands.push_back(std::string("submit +4917612345 ") + coding + " " + std::to_string(cls) + " " +
                           validity[n++ % 5] + " " + text + " " + header);
      }
    }
  }
  auto pdus = Oracle(commands);
  ASSERT_EQ(pdus.size(), commands.size());
  std::vector<std::string> decodes;
  for (const auto& pdu : pdus) {
    ASSERT_EQ(pdu.rfind("error", 0), std::string::npos) << pdu;
    decodes.push_back("decode " + pdu);
  }
  auto theirs = Oracle(decodes);
  ASSERT_EQ(theirs.size(), pdus.size());
  for (size_t i = 0; i < pdus.size(); ++i) Check(pdus[i], theirs[i], false);
}

TEST_F(Fixture, ThreePartConcatenation) {
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "part" + std::to_string(i) + " ";
  for (const char* coding : {"Default_No_Compression", "Unicode_No_Compression"}) {
    std::string text = std::string(coding) == "Default_No_Compression" ? long_text : long_text.substr(0, 180);
    auto line = Oracle({std::string("concat ") + coding + " " + Utf8Hex(text)});
    ASSERT_EQ(line.size(), 1u);
    std::vector<std::string> parts;
    std::stringstream in(line[0]);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    ASSERT_EQ(parts.size(), 3u) << line[0];
    std::vector<std::string> decodes;
    for (const auto& p : parts) decodes.push_back("decode " + p);
    auto theirs = Oracle(decodes);
    ASSERT_EQ(theirs.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < 3; ++i) {
      Check(parts[i], theirs[i], false);
      RilMessage m;
      ASSERT_EQ(ParseHexPduMessage(parts[i], false, true, m), kOk);
      EXPECT_EQ(m.submit.header[0], 0x00);  // concatenation, 8-bit reference
      EXPECT_EQ(m.submit.header[3], 3);
      EXPECT_EQ(m.submit.header[4], i + 1);
      joined += testing::Utf8Text(m.submit.data_coding, m.submit.msg, m.submit.msg_length);
    }
    EXPECT_EQ(joined, text);
  }
}

TEST_F(Fixture, StandardExamplesAndOurEncoder) {
  // Deliver, deliver with a header and UCS2, status report (23.040 examples and field traces).
  const char* incoming[] = {
      "07919761989901F0040B919701119905F80000211062320150610CC8329BFD065DDF72363904",
      "07911326040000F0040B911346610089F6000820401171341040080048006500790021",
      "07911326040000F0440B911346610089F60000204011713410400B0500030A0201906536FB0D",
      "07911326040000F0060D0B911326880736F4111011719551401110117195714000",
      "0791947101670000" "240C91947106002315" "00F1" "32506121745240" "04D4F29C0E",
  };
  std::vector<std::string> decodes;
  for (const char* pdu : incoming) decodes.push_back(std::string("decode ") + pdu);
  // Our own deliver encoding, decoded by gammu.
  RilMessage d{};
  d.type = kMsgTypeInDeliver;
  d.params = kMsgParamType | kMsgParamFlags | kMsgParamOrigAddress | kMsgParamProtocolId | kMsgParamMsgLength |
             kMsgParamMsg | kMsgParamScTime | kMsgParamDataCoding | kMsgParamServiceCentre;
  d.service_centre = testing::Address(u"+491710760000");
  d.deliver.orig_address = testing::Address(u"+4917612345");
  d.deliver.protocol_id = 1;
  d.deliver.data_coding = testing::Dcs(kAlphabetUcs2, 2);
  const uint8_t ucs2[] = {0x00, 'O', 0x00, 'k', 0x20, 0xAC};
  std::copy(std::begin(ucs2), std::end(ucs2), d.deliver.msg);
  d.deliver.msg_length = 3;
  d.deliver.sc_receive_time.year = 2024;
  d.deliver.sc_receive_time.month = 5;
  d.deliver.sc_receive_time.day = 6;
  d.deliver.sc_receive_time.hour = 7;
  std::string ours;
  uint32_t tpdu = 0;
  ASSERT_EQ(BuildHexPduMessage(d, 1024, ours, tpdu), kOk);
  decodes.push_back("decode " + ours);
  auto theirs = Oracle(decodes);
  ASSERT_EQ(theirs.size(), decodes.size());
  for (size_t i = 0; i < std::size(incoming); ++i) Check(incoming[i], theirs[i], true);
  EXPECT_EQ(theirs.back(), Summary(d)) << ours;
}

}  // namespace
}  // namespace ril::sms
