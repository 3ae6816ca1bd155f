// The number and septet forms against libosmocore on one shared table: the BCD digits of our
// records decode with gsm48_decode_bcd_number2 to the same digits, and the unpacked septets of
// our GSM alpha encoder are byte-equal to gsm_septet_encode's (whose packed form gsm_7bit_decode_n
// reads back as the text). libosmocore works on ASCII, so the texts are ASCII of the basic alphabet.
extern "C" {
#include <osmocom/gsm/gsm48_ie.h>
#include <osmocom/gsm/gsm_utils.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radio/apps/cardkeeper/sim_codec.h"

namespace cardkeeper {
namespace {

const char* const kNumbers[] = {"1", "12", "123", "+123", "*31#1", "#31#0123456789", "12345678901234567890",
                                "+4915112345678", "0"};

std::u16string Widen(const char* s) { return std::u16string(s, s + std::strlen(s)); }

TEST(SimCodecOsmocore, BcdDigitsAsLibosmocoreReadsThem) {
  for (const char* number : kNumbers) {
    SCOPED_TRACE(number);
    std::vector<uint8_t> record(28, 0xFF);
    std::u16string name = u"x", text = Widen(number);
    ASSERT_TRUE(EncodeAdnNumber(record, name, text, 14));
    char osmo[64] = {};
    // The LV at the number part: its length counts the type byte, which h_len skips.
    ASSERT_EQ(gsm48_decode_bcd_number2(osmo, sizeof osmo, &record[14], 1 + record[14], 1), 0);
    std::string digits = number[0] == '+' ? number + 1 : number;
    EXPECT_EQ(osmo, digits);
    std::u16string ours;
    ASSERT_TRUE(DecodeAdnNumber(record, ours, kMaxDigits));
    EXPECT_EQ(ours, Widen(number));
  }
}

const char* const kTexts[] = {"", "A", "hello", "john.doe@example.com", "The quick brown fox 0123456789",
                              "@$_!\"#%&'()*+,-./:;<=>?"};

TEST(SimCodecOsmocore, UnpackedSeptetsByteEqual) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    size_t n = std::strlen(text);
    std::vector<uint8_t> osmo(n + 8, 0xFF);
    int septets = gsm_septet_encode(osmo.data(), text);
    ASSERT_EQ(static_cast<size_t>(septets), n);
    std::vector<uint8_t> ours(n + 1, 0x00);
    std::u16string wide = Widen(text);
    ASSERT_TRUE(EncodeAlpha(wide, ours, kAlpha8Bit, AlphaSet::kGsm));
    EXPECT_EQ(std::vector<uint8_t>(ours.begin(), ours.begin() + static_cast<long>(n)),
              std::vector<uint8_t>(osmo.begin(), osmo.begin() + static_cast<long>(n)));
    EXPECT_EQ(ours[n], 0xFF);

    uint8_t packed[256] = {};
    int octets = 0;
    gsm_7bit_encode_n(packed, sizeof packed, text, &octets);
    char decoded[256] = {};
    gsm_7bit_decode_n(decoded, sizeof decoded, packed, static_cast<uint8_t>(n));
    std::u16string back;
    ASSERT_TRUE(DecodeAlphaGsm(ours, back));
    EXPECT_EQ(back, Widen(decoded));
  }
}

}  // namespace
}  // namespace cardkeeper
