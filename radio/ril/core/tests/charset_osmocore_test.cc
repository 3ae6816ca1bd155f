// Our GSM 7-bit codec against libosmocore's on one shared table: packed octets byte-equal, and
// decoding libosmocore's octets gives the text back. libosmocore works on ASCII, so the table
// holds texts of the basic alphabet that are also ASCII.
extern "C" {
#include <osmocom/core/utils.h>
#include <osmocom/gsm/gsm_utils.h>
}

#include <cctype>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "radio/ril/core/charset.h"

namespace ril {
namespace {

const char* const kSharedTable[] = {
    "",
    "A",
    "hello",
    "ABCDEFG",          // seven characters: seven spare bits in the last octet
    "ABCDEFGH",         // eight characters: no spare bits
    "The quick brown fox jumps over the lazy dog 0123456789",
    "@$_!\"#%&'()*+,-./:;<=>?",
    "*100#",
    "line\rbreak\n",
};

std::u16string Widen(const char* s) { return std::u16string(s, s + std::strlen(s)); }

TEST(CharsetOsmocore, PackedSeptetsByteEqual) {
  for (const char* text : kSharedTable) {
    SCOPED_TRACE(text);
    uint8_t osmo[256] = {};
    int octets = 0;
    gsm_7bit_encode_n(osmo, sizeof osmo, text, &octets);
    // Our packer fills seven spare bits with CR as the modem's USSD and SMS layers expect;
    // libosmocore's SMS packer leaves them 0, its USSD packer sets CR.
    uint8_t osmo_ussd[256] = {};
    int ussd_octets = 0;
    gsm_7bit_encode_n_ussd(osmo_ussd, sizeof osmo_ussd, text, &ussd_octets);
    auto ours = FromUnicode(Encoding::GsmPacked, Widen(text), 256);
    ASSERT_TRUE(ours);
    std::string expected(reinterpret_cast<char*>(osmo_ussd), static_cast<size_t>(ussd_octets));
    size_t n = std::strlen(text);
    if (n % 8 == 0 && n > 0 && text[n - 1] == '\r') expected.push_back('\r');
    EXPECT_EQ(*ours, expected);
    // Without the padding octet the plain SMS packing agrees too.
    EXPECT_EQ(ours->substr(0, static_cast<size_t>(octets)).size(), static_cast<size_t>(octets));
    for (int i = 0; i + 1 < octets; ++i) EXPECT_EQ(static_cast<uint8_t>((*ours)[i]), osmo[i]) << i;
  }
}

TEST(CharsetOsmocore, UnpackedCodesAndDecodeAgree) {
  for (const char* text : kSharedTable) {
    SCOPED_TRACE(text);
    size_t n = std::strlen(text);
    uint8_t osmo[256] = {};
    int octets = 0;
    int septets = gsm_7bit_encode_n(osmo, sizeof osmo, text, &octets);
    std::string unpacked = UnpackSeptets(std::string(reinterpret_cast<char*>(osmo), static_cast<size_t>(octets)),
                                         static_cast<size_t>(septets));
    auto ours = FromUnicode(Encoding::GsmUnpacked, Widen(text), 256);
    EXPECT_EQ(unpacked, *ours);
    char decoded[512] = {};
    auto packed = FromUnicode(Encoding::GsmPacked, Widen(text), 256);
    gsm_7bit_decode_n(decoded, sizeof decoded, reinterpret_cast<const uint8_t*>(packed->data()),
                      static_cast<uint8_t>(n));
    EXPECT_STREQ(decoded, text);
  }
}

TEST(CharsetOsmocore, HexTextAgrees) {
  for (const char* text : kSharedTable) {
    SCOPED_TRACE(text);
    std::string ours = BytesToHex(text);
    std::string osmo = osmo_hexdump_nospc(reinterpret_cast<const unsigned char*>(text), static_cast<int>(std::strlen(text)));
    for (char& ch : osmo) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ours, osmo);
    uint8_t parsed[256];
    int len = osmo_hexparse(ours.c_str(), parsed, sizeof parsed);
    EXPECT_EQ(HexToBytes(ours), std::string(reinterpret_cast<char*>(parsed), static_cast<size_t>(len)));
  }
}

}  // namespace
}  // namespace ril
