// The toolkit's default-alphabet codings against libosmocore's: packed octets byte-equal and
// libosmocore's octets decoded back to the text. The documented differences are whitelisted:
// our packer fills seven spare bits with CR where libosmocore's SMS packer leaves 0 (both read
// back without the filler here), and the escape 0x1B reads as a space.
extern "C" {
#include <osmocom/gsm/gsm_utils.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radio/services/stk/text.h"

namespace stk {
namespace {

// ASCII texts of the basic alphabet (libosmocore works on ASCII), '@' included.
const char* const kTexts[] = {
    "", "A", "Hello", "ABCDEFG", "ABCDEFGH", "ABCDEFGHIJKLMNO", "@", "@@@@@@@@", "H@llo w@rld", "*100#",
    "The quick brown fox jumps over the lazy dog 0123456789", "line\rbreak\n", "$_!\"#%&'()*+,-./:;<=>?",
};

std::u16string Widen(const char* s) { return std::u16string(s, s + std::strlen(s)); }

TEST(StkTextOsmocore, PackedOctetsMatchLibosmocore) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    uint8_t ussd[256] = {};
    int ussd_octets = 0;
    gsm_7bit_encode_n_ussd(ussd, sizeof ussd, text, &ussd_octets);
    std::string ours = UnicodeToGsmPacked(Widen(text));
    std::string expected(reinterpret_cast<char*>(ussd), static_cast<size_t>(ussd_octets));
    size_t n = std::strlen(text);
    if (n % 8 == 0 && n > 0 && text[n - 1] == '\r') expected.push_back('\r');
    EXPECT_EQ(ours, expected);
  }
}

TEST(StkTextOsmocore, LibosmocoreOctetsDecodeToTheText) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    size_t n = std::strlen(text);
    // The SMS packer (0 in spare bits) and the USSD packer (CR) both read back as the text,
    // except that a text of 8k characters ending in '@' cannot be told from 8k-1 and filler.
    for (bool ussd : {false, true}) {
      uint8_t octets[256] = {};
      int count = 0;
      if (ussd) gsm_7bit_encode_n_ussd(octets, sizeof octets, text, &count);
      else gsm_7bit_encode_n(octets, sizeof octets, text, &count);
      std::u16string decoded = GsmPackedToUnicode(std::span<const uint8_t>(octets, static_cast<size_t>(count)));
      if (n % 8 == 0 && n > 0 && (text[n - 1] == '@' || text[n - 1] == '\r')) {
        EXPECT_EQ(decoded, Widen(text).substr(0, n - 1));
      } else {
        EXPECT_EQ(decoded, Widen(text));
      }
    }
  }
}

TEST(StkTextOsmocore, OurOctetsDecodeWithLibosmocore) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    std::string ours = UnicodeToGsmPacked(Widen(text));
    size_t n = std::strlen(text);
    char out[512] = {};
    gsm_7bit_decode_n(out, sizeof out, reinterpret_cast<const uint8_t*>(ours.data()), static_cast<uint8_t>(n));
    EXPECT_STREQ(out, text);
  }
}

TEST(StkTextOsmocore, UnpackedCodesAreLibosmocoresSeptets) {
  for (const char* text : kTexts) {
    SCOPED_TRACE(text);
    uint8_t septets[256] = {};
    int count = gsm_septet_encode(septets, text);
    std::string ours = UnicodeToGsm(Widen(text));
    ASSERT_EQ(ours.size(), static_cast<size_t>(count));
    EXPECT_EQ(0, std::memcmp(ours.data(), septets, ours.size()));
    std::vector<uint8_t> bytes(ours.begin(), ours.end());
    EXPECT_EQ(GsmToUnicode(bytes), Widen(text));
  }
}

}  // namespace
}  // namespace stk
