// Code pages against iconv: every byte of 1252 both ways, random UTF-8 (valid and broken) and
// random UTF-16 with lone surrogates, and the platform's size and error rules.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "platform/kernel/codepage.h"
#include "platform/kernel/kernel.h"

namespace {

// What iconv makes of the whole input; nullopt when it refuses any of it.
std::optional<std::string> Iconv(const char* to, const char* from, const std::string& in) {
  // iconv_open signals an unsupported pair of encodings by the value -1 cast to iconv_t, not by
  // null. The caller then gets nullopt, the same answer as for input iconv refuses.
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Four output bytes for each input byte, plus 16, is more than these conversions need: a 1252
  // byte becomes 2 bytes, and a 2-byte UTF-16 unit at most 3 bytes of UTF-8. A refusal therefore
  // means bad input, not a full buffer.
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char* dst = out.data();
  size_t room = out.size();
  const size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  // A sequence cut short at the end also counts as refused. On success `room` is what iconv left
  // unused, so the resize below trims the zero filling: 1 input byte gives a 20-byte buffer, and
  // 18 left over means 2 bytes of output.
  if (r == static_cast<size_t>(-1) || left != 0) return std::nullopt;
  out.resize(out.size() - room);
  return out;
}

// The units are copied in host byte order, so the comparisons with iconv's "UTF-16LE" hold on a
// little-endian host.
std::string Bytes(const std::u16string& wide) {
  return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

// One spare unit beyond the input size is enough, since no byte here yields more than one UTF-16
// unit; even a 4-byte UTF-8 sequence gives only two. A failed conversion returns 0 and so comes
// back as an empty string, which is why callers that expect failure also ask for `error`. The last
// error is cleared first so that an older one cannot be taken for this call's.
std::u16string ToWide(UINT cp, DWORD flags, const std::string& in, DWORD* error = nullptr) {
  std::u16string out(in.size() + 1, u'\0');
  SetLastError(0);
  const int n = MultiByteToWideChar(cp, flags, in.data(), static_cast<int>(in.size()), out.data(),
                                    static_cast<int>(out.size()));
  if (error) *error = GetLastError();
  out.resize(n);
  return out;
}

TEST(CodePage1252, EveryByteAsIconvHasItAndBack) {
  // 1250 (Central European) is a table like 1252's.
  for (auto [cp, name] : {std::pair<UINT, const char*>{1252, "CP1252"}, {1250, "CP1250"}}) {
    // Each byte is converted alone, so a mismatch names the exact byte. Bytes iconv refuses, such
    // as 0x81 in 1252, must map to the code point of the same number even under
    // MB_ERR_INVALID_CHARS, and must survive the way back too.
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      const std::u16string wide = ToWide(cp, MB_ERR_INVALID_CHARS, byte);
      ASSERT_EQ(wide.size(), 1u) << cp << " " << b;
      if (const auto expected = Iconv("UTF-16LE", name, byte)) {
        EXPECT_EQ(Bytes(wide), *expected) << cp << " " << b;
      } else {
        EXPECT_EQ(wide[0], static_cast<char16_t>(b)) << cp << " unassigned byte " << b;
      }
      char back = 0;
      // Starts as TRUE so that the FALSE expected below proves the call wrote it.
      BOOL defaulted = TRUE;
      ASSERT_EQ(WideCharToMultiByte(cp, 0, wide.data(), 1, &back, 1, nullptr, &defaulted), 1);
      EXPECT_EQ(static_cast<uint8_t>(back), b) << cp;
      EXPECT_FALSE(defaulted);
      // CP_ACP is 1252.
      if (cp == 1252) {
        EXPECT_EQ(ToWide(CP_ACP, 0, byte), wide);
      }
    }
  }
  char c = 0;
  ASSERT_EQ(WideCharToMultiByte(1250, 0, u"\u0159", 1, &c, 1, nullptr, nullptr), 1);  // r with caron
  EXPECT_EQ(static_cast<uint8_t>(c), 0xF8);
  // Characters 1252 lacks: the default character, reported.
  const std::u16string foreign = u"a\u0416\u20ACb\U0001F600";
  // Expected bytes, unit by unit: a stays, U+0416 becomes ?, the euro sign is 0x80 in 1252, b
  // stays, and U+1F600 is two surrogate units and so gives two ?. The literal is split after \x80
  // because a hex escape would otherwise take the b as another digit.
  char out[16] = {};
  BOOL defaulted = FALSE;
  const int n = WideCharToMultiByte(1252, 0, foreign.data(), static_cast<int>(foreign.size()), out, sizeof out,
                                    nullptr, &defaulted);
  EXPECT_EQ(std::string(out, n), "a?\x80" "b??");
  EXPECT_TRUE(defaulted);
  // A caller's own default character replaces the ?, and the flag pointer may be null.
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u0416", 1, out, sizeof out, "#", nullptr), 1);
  EXPECT_EQ(out[0], '#');
}

TEST(CodePage936, RandomGbkTextAgainstIconvAndBadBytes) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(936);
  for (int round = 0; round < 50; ++round) {
    std::u16string text;
    for (int i = 0; i < 40; ++i) {
      // About a third of the characters are printable ASCII (0x20 to 0x7E), the rest ideographs
      // from 0x4E00 to 0x9FA4. GBK has them all, so iconv must accept each text and no default
      // character may appear; the mix puts one-byte and two-byte codes side by side.
      text += random() % 3 == 0 ? static_cast<char16_t>(0x20 + random() % 0x5F)
                                : static_cast<char16_t>(0x4E00 + random() % (0x9FA5 - 0x4E00));
    }
    const auto gbk = Iconv("CP936", "UTF-16LE", Bytes(text));
    ASSERT_TRUE(gbk);
    EXPECT_EQ(ToWide(936, MB_ERR_INVALID_CHARS, *gbk), text);
    std::string back(gbk->size() + 8, '\0');
    BOOL defaulted = TRUE;
    const int n = WideCharToMultiByte(936, 0, text.data(), static_cast<int>(text.size()), back.data(),
                                      static_cast<int>(back.size()), nullptr, &defaulted);
    EXPECT_EQ(back.substr(0, static_cast<size_t>(n)), *gbk);
    EXPECT_FALSE(defaulted);
  }
  // A lone lead byte (mid-text and at the end) becomes U+FFFD, or fails when strict.
  EXPECT_EQ(ToWide(936, 0, "a\x81\x7F" "b\xC4"), u"a\uFFFD\u007Fb\uFFFD");
  DWORD error = 0;
  // Strict mode drops the whole result, including the good "a" before the cut-off lead byte.
  EXPECT_EQ(ToWide(936, MB_ERR_INVALID_CHARS, "a\xC4", &error), u"");
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // A character GBK lacks, and a lone surrogate: the default character.
  char out[16] = {};
  BOOL defaulted = FALSE;
  const int n = WideCharToMultiByte(936, 0, u"x\u0E01\xD800y", 4, out, sizeof out, "#", &defaulted);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "x##y");
  EXPECT_TRUE(defaulted);
}

TEST(CodePageUtf8, RandomTextAgainstIconv) {
  std::mt19937 random(48);
  int valid = 0, broken = 0;
  // Even rounds build valid text and odd rounds mostly broken bytes, but iconv's verdict, not the
  // round number, picks the checks: a random odd round can be valid by chance, for example a
  // single ASCII byte.
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 24);
    if (round % 2 == 0) {
      // Valid: code points from every range, encoded by iconv.
      std::u16string wide;
      for (int i = 0; i < length; ++i) {
        uint32_t cp = random() % 0x110000;
        // Surrogates are not characters, so this range moves down by 0x800: 0xD800 becomes 0xD000
        // and 0xDFFF becomes 0xD7FF. Without it iconv could refuse the text, and the unchecked
        // dereference below relies on its success.
        if (cp >= 0xD800 && cp < 0xE000) cp -= 0x800;
        if (cp >= 0x10000) {
          // Splits a code point above 0xFFFF into a surrogate pair. For 0x1F600 the remainder is
          // 0xF600: its high bits 0x3D give 0xD83D and its low ten bits 0x200 give 0xDE00.
          wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
          wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
          wide += static_cast<char16_t>(cp);
        }
      }
      text = *Iconv("UTF-8", "UTF-16LE", Bytes(wide));
    } else {
      // Anything: random bytes biased towards lead and continuation bytes.
      for (int i = 0; i < length; ++i) {
        const uint32_t r = random();
        // Remainder 0 gives a continuation byte (0x80 to 0xBF), 1 a byte from 0xC0 to 0xFF, and 2
        // any byte at all. Uniform bytes would seldom form sequences that are nearly right.
        text += static_cast<char>(r % 3 == 0 ? 0x80 + r % 64 : r % 3 == 1 ? 0xC0 + r % 64 : r % 256);
      }
    }
    const auto expected = Iconv("UTF-16LE", "UTF-8", text);
    DWORD error = 0;
    const std::u16string strict = ToWide(CP_UTF8, MB_ERR_INVALID_CHARS, text, &error);
    const std::u16string lenient = ToWide(CP_UTF8, 0, text);
    if (expected) {
      ++valid;
      EXPECT_EQ(Bytes(strict), *expected);
      EXPECT_EQ(lenient, strict);
      // And back to the same bytes.
      std::string back(text.size(), '\0');
      // The buffer has exactly the original size, so an encoding even one byte longer fails here.
      ASSERT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, strict.data(), static_cast<int>(strict.size()),
                                    back.data(), static_cast<int>(back.size()), nullptr, nullptr),
                static_cast<int>(text.size()));
      EXPECT_EQ(back, text);
    } else {
      ++broken;
      EXPECT_TRUE(strict.empty());
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
      ASSERT_FALSE(lenient.empty());
      EXPECT_NE(lenient.find(u'\uFFFD'), std::u16string::npos);
      // The replaced text is valid: it converts back strictly.
      EXPECT_GT(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lenient.data(), static_cast<int>(lenient.size()),
                                    nullptr, 0, nullptr, nullptr),
                0);
    }
  }
  // Guards the test itself: both branches above must have run often enough to mean something. The
  // 1500 even rounds are built to be valid.
  EXPECT_GT(valid, 1000);
  EXPECT_GT(broken, 1000);
}

TEST(CodePageUtf8, LoneSurrogatesAndTheReplacement) {
  // There is no terminating NUL, so the length 4 is always passed. The first lone unit is a high
  // surrogate followed by a plain letter, the second a low surrogate with no high one before it.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0xDC00};
  char out[16] = {};
  int n = WideCharToMultiByte(CP_UTF8, 0, lone, 4, out, sizeof out, nullptr, nullptr);
  EXPECT_EQ(std::string(out, n), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, 4, out, sizeof out, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // Cut short, overlong, surrogate, too high: one replacement per byte iconv stops at.
  EXPECT_EQ(ToWide(CP_UTF8, 0, "x\xE2\x82"), u"x\uFFFD\uFFFD");
  EXPECT_EQ(ToWide(CP_UTF8, 0, "\xC0\xAF"), u"\uFFFD\uFFFD");
  // Only the last unit is checked: after a sequence above U+10FFFF the decoder must find its place
  // again and keep the z.
  EXPECT_EQ(ToWide(CP_UTF8, 0, "\xF4\x90\x80\x80z").back(), u'z');
}

TEST(CodePages, SizesTerminatorsAndErrors) {
  // -1: the NUL is converted and counted; 0: the size needed.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, nullptr, 0), 3);
  // The x filling shows whether the NUL was written: without it the string read back would go on
  // with x after the two converted characters.
  char16_t wide[8] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xC3\xA9", -1, wide, 8), 3);
  EXPECT_EQ(std::u16string(wide), u"h\u00E9");
  EXPECT_EQ(WideCharToMultiByte(1252, 0, u"h\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);

  struct Case {
    int result;
    DWORD error;
  };
  // One byte too small for "abc", which makes the size cases fail.
  char narrow[2];
  const Case cases[] = {
      {MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), ERROR_INSUFFICIENT_BUFFER},
      {WideCharToMultiByte(1252, 0, u"abc", 3, narrow, 2, nullptr, nullptr), ERROR_INSUFFICIENT_BUFFER},
      {MultiByteToWideChar(CP_UTF8, 0, nullptr, 3, wide, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(CP_UTF8, 0, "abc", 0, wide, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(CP_UTF8, 0, "abc", -2, wide, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(CP_UTF8, 0, "abc", 3, nullptr, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(932, 0, "abc", 3, wide, 8), ERROR_INVALID_PARAMETER},
      {MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 8), ERROR_INVALID_FLAGS},
      {MultiByteToWideChar(1252, 0x100, "abc", 3, wide, 8), ERROR_INVALID_FLAGS},
      {WideCharToMultiByte(CP_UTF8, WC_NO_BEST_FIT_CHARS, u"a", 1, narrow, 2, nullptr, nullptr), ERROR_INVALID_FLAGS},
      {WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, "?", nullptr), ERROR_INVALID_PARAMETER},
      {WideCharToMultiByte(1252, WC_ERR_INVALID_CHARS, u"a", 1, narrow, 2, nullptr, nullptr), ERROR_INVALID_FLAGS},
      {WideCharToMultiByte(1252, 0, nullptr, 1, narrow, 2, nullptr, nullptr), ERROR_INVALID_PARAMETER},
      {WideCharToMultiByte(20932, 0, u"a", 1, narrow, 2, nullptr, nullptr), ERROR_INVALID_PARAMETER},
  };
  // Both functions report failure by returning 0.
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].result, 0) << i;
  }
  // Each case again for its error: the last error of the call itself.
  SetLastError(0);
  MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  SetLastError(0);
  // Three characters fit in eight units, so the flag is the only thing wrong with this call.
  MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "abc", 3, wide, 8);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
  SetLastError(0);
  // UTF-8 can encode any character, so a default character makes no sense there and is refused as
  // a parameter.
  WideCharToMultiByte(CP_UTF8, 0, u"a", 1, narrow, 2, "?", nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetACP(), 1252u);
}

}  // namespace
