// libosmocore as the peer of the network names and codes: the BCD network codes of EF SPDI and
// EF OPL against osmo_plmn_from_bcd (2- and 3-digit MNCs, leading zeros kept), the numeric
// operator code's MNC against osmo_mnc_from_str, the 7-bit network names of EF PNN (spare bits
// in the last octet) and the USSD default-alphabet conversion against gsm_7bit_decode_n.
// libosmocore decodes to ASCII (no euro sign), so the texts are ASCII, the extension table's
// ASCII characters included.
#include <stddef.h>

extern "C" {
#include <osmocom/gsm/gsm23003.h>
#include <osmocom/gsm/gsm_utils.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "radio/ril/core/charset.h"
#include "radio/ril/families/network/parse.h"
#include "radio/ril/families/sim/eons.h"
#include "radio/ril/families/sim/files.h"

namespace ril {
namespace {

// The pattern osmocore's reading gives: MCC, MNC with its own digit count, "x" for a 2-digit MNC.
std::string OsmoPattern(const uint8_t bcd[3]) {
  osmo_plmn_id plmn{};
  osmo_plmn_from_bcd(bcd, &plmn);
  char text[8];
  std::snprintf(text, sizeof text, plmn.mnc_3_digits ? "%03u%03u" : "%03u%02ux", plmn.mcc, plmn.mnc);
  return text;
}

TEST(NetworkOsmocore, BcdNetworkCodes) {
  const uint8_t codes[][3] = {
      {0x62, 0xF2, 0x20},  // 262 02
      {0x62, 0xF2, 0x10},  // 262 01
      {0x00, 0xF1, 0x10},  // 001 01, leading zeros
      {0x13, 0x00, 0x51},  // 310 150
      {0x13, 0x10, 0x00},  // 310 001: a 3-digit MNC with leading zeros
      {0x32, 0x04, 0x99},  // 234 994
  };
  for (const auto& bcd : codes) {
    std::string expected = OsmoPattern(bcd);
    SCOPED_TRACE(expected);
    std::string triple(reinterpret_cast<const char*>(bcd), 3);
    auto spdi = sim::DecodeSpdi(std::string("\xA3\x05\x80\x03", 4) + triple);
    ASSERT_TRUE(spdi);
    ASSERT_EQ(spdi->size(), 1u);
    EXPECT_EQ(spdi->front(), expected);
    auto opl = sim::DecodeOplRecord(triple + std::string("\x00\x00\xFF\xFE\x01", 5));
    ASSERT_TRUE(opl);
    EXPECT_EQ(opl->pattern, expected);
  }
}

TEST(NetworkOsmocore, OperatorCodeMnc) {
  for (const char* code : {"26201", "00101", "310150", "310001", "23499"}) {
    SCOPED_TRACE(code);
    network::CurrentOperator current;
    std::string answer = std::string("+COPS: 0,2,\"") + code + "\",2\r\n";
    ASSERT_EQ(network::ParseCurrentOperator(answer, current), network::kSOk);
    std::string numeric = current.numeric;
    ASSERT_EQ(numeric, code);  // as reported, leading zeros kept
    uint16_t mnc = 0;
    bool three = false;
    ASSERT_EQ(osmo_mnc_from_str(numeric.substr(3).c_str(), &mnc, &three), 0);
    EXPECT_EQ(three, numeric.size() == 6);
    EXPECT_EQ(std::stoul(numeric.substr(3)), mnc);
  }
}

const char* const kTexts[] = {
    "Test Net", "ABCDEFG", "ABCDEFGH", "Operator 7", "Net{work}[1]~|^\\", "*100#",
};

TEST(NetworkOsmocore, PnnNamesWithSpareBits) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    uint8_t packed[64] = {};
    int octets = 0;
    int septets = gsm_7bit_encode_n(packed, sizeof packed, text, &octets);
    char decoded[64] = {};
    gsm_7bit_decode_n(decoded, sizeof decoded, packed, static_cast<uint8_t>(septets));
    ASSERT_STREQ(decoded, text);
    // Full name object: coding octet 0x80 (GSM 7-bit) with the spare bits of the last octet.
    uint8_t spare = static_cast<uint8_t>((octets * 8 - septets * 7) & 0x7);
    std::string record = {'\x43', static_cast<char>(octets + 1), static_cast<char>(0x80 | spare)};
    record.append(reinterpret_cast<const char*>(packed), static_cast<size_t>(octets));
    record.resize(40, '\xFF');
    sim::NetworkNameRecord name = sim::DecodePnnRecord(record);
    EXPECT_EQ(sim::LongName(name), std::string(decoded));
  }
  // The euro sign, which libosmocore does not decode: the escape and 0x65 of the extension table.
  std::string packed = PackSeptets(std::string("\x1B\x65" "5", 3), 16);
  std::string record = {'\x43', static_cast<char>(packed.size() + 1), static_cast<char>(0x80 | 3)};
  record += packed;
  EXPECT_EQ(sim::LongName(sim::DecodePnnRecord(record)), "\xE2\x82\xAC" "5");
}

TEST(NetworkOsmocore, UssdDefaultAlphabet) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    uint8_t packed[64] = {};
    int octets = 0;
    int septets = gsm_7bit_encode_n(packed, sizeof packed, text, &octets);
    char decoded[64] = {};
    gsm_7bit_decode_n(decoded, sizeof decoded, packed, static_cast<uint8_t>(septets));
    // The modem hands the septets unpacked, one octet each, as hex.
    std::string septet_octets = UnpackSeptets(
        std::string_view(reinterpret_cast<const char*>(packed), static_cast<size_t>(octets)), static_cast<size_t>(septets));
    std::u16string ours;
    ASSERT_TRUE(network::DecodeGsmHexToUnicode(BytesToHex(septet_octets), ours));
    EXPECT_EQ(ours, std::u16string(decoded, decoded + std::strlen(decoded)));
  }
}

}  // namespace
}  // namespace ril
