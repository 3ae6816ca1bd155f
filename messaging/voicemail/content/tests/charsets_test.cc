// The text decoders and encoders against glibc's iconv program, the charset choice and the
// conversion of part files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "messaging/voicemail/content/charsets.h"
#include "platform/testing/testing.h"

namespace messaging::voicemail {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps CR, LF and zero bytes as they are. A file that cannot be opened reads as an
// empty string.
std::string ReadHost(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteHost(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Writes the low byte first whatever the host's byte order, so U+20AC becomes AC 20 and can be
// compared with iconv's UTF-16LE output.
std::string Le(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

class CharsetsTest : public ::testing::Test {
 protected:
  // The part files are written straight into this folder, so it has to exist before a test body
  // runs.
  void SetUp() override { fs::create_directories(device_.device().FileRoot()); }
  // iconv's conversion of `bytes` from `from` to `to`.
  std::string Iconv(std::string_view bytes, const std::string& from, const std::string& to) {
    // Input and output pass through files because the bytes may hold quotes, zeros or line ends
    // that a command line would not carry. Each call overwrites both files.
    const fs::path in = device_.Folder() / "iconv.in";
    const fs::path out = device_.Folder() / "iconv.out";
    WriteHost(in, bytes);
    // Starting at -1 makes the check fail if the command never reports a status. EXPECT is used
    // because gtest's ASSERT macros cannot stand in a function that returns a value.
    int status = -1;
    platform::testing::RunCommand("iconv -f " + from + " -t " + to + " '" + in.string() + "' > '" + out.string() + "'",
                                  &status);
    EXPECT_EQ(status, 0) << from << " to " << to;
    return ReadHost(out);
  }
  platform::testing::TestDevice device_;
};

// The counter is an int because a byte-sized one would wrap after 0xFF and never end the loop.
std::string AllBytes(int first, int last, std::string_view skip = {}) {
  std::string out;
  for (int b = first; b <= last; ++b) {
    if (skip.find(static_cast<char>(b)) == std::string_view::npos) out.push_back(static_cast<char>(b));
  }
  return out;
}

// The skipped bytes have no character assigned in CP1250 or CP1252, so iconv would refuse the
// whole input. The GBK, GB2312 and UTF-16BE inputs are themselves made by iconv from UTF-8.
TEST_F(CharsetsTest, DecodersAgreeWithIconv) {
  const std::string chinese_utf8 = "\xE4\xB8\xAD\xE6\x96\x87\xE7\xBC\x96\xE7\xA0\x81 GB \xE9\xBE\x98";
  struct Case {
    int state;
    std::string bytes;
    const char* iconv_name;
  } cases[] = {
      {kDecodeLatin1, AllBytes(0x01, 0xFF), "ISO-8859-1"},
      {kDecodeCp1250, AllBytes(0x20, 0xFF, "\x81\x83\x88\x90\x98"), "CP1250"},
      {kDecodeSystemStrict, AllBytes(0x20, 0xFF, "\x81\x8D\x8F\x90\x9D"), "CP1252"},
      {kDecodeGbk, Iconv(chinese_utf8, "UTF-8", "GBK"), "GBK"},
      {kDecodeGb2312, Iconv("\xE4\xB8\xAD\xE6\x96\x87 abc", "UTF-8", "GB2312"), "GB2312"},
      {kDecodeUtf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "UTF-8"},
      {kDecodeUtf16Be, Iconv("Zo\xC3\xAB \xF0\x9D\x84\x9E", "UTF-8", "UTF-16BE"), "UTF-16BE"},
  };
  for (const auto& c : cases) {
    // DecodeText takes the state by pointer and may change it, so each case hands over a copy.
    int state = c.state;
    std::u16string text;
    ASSERT_EQ(DecodeText(c.bytes, &state, &text), 1) << c.iconv_name;
    EXPECT_EQ(Le(text), Iconv(c.bytes, c.iconv_name, "UTF-16LE")) << c.iconv_name;
  }
}

TEST_F(CharsetsTest, Utf8RefusesWhatIsNotUtf8AndGivesSurrogatePairs) {
  // Non-BMP: U+1F600 as D83D DE00, as iconv gives it.
  EXPECT_EQ(Le(DecodeUtf8("\xF0\x9F\x98\x80")), Iconv("\xF0\x9F\x98\x80", "UTF-8", "UTF-16LE"));
  // Refused sequences vanish without a replacement character, while the text around them stays. E0
  // 80 BC would come out as 3C, "<", if its length were not checked. Literals are split before "b"
  // because a hex escape would otherwise take that letter in as another digit.
  struct Case {
    const char* bytes;
    std::u16string text;
  } cases[] = {
      {"a\xC0\xBC" "b", u"ab"},                 // overlong "<"
      {"a\xE0\x80\xBC" "b", u"ab"},             // three-byte overlong "<"
      {"\xF0\x80\x80\xBC", u""},                // four-byte overlong
      {"\xF8\x88\x80\x80\x80" "x", u"x"},       // five bytes
      {"\xFC\x84\x80\x80\x80\x80" "x", u"x"},   // six bytes
      {"\xED\xA0\x80!", u"!"},                  // a surrogate
      {"\xF4\x90\x80\x80!", u"!"},              // above U+10FFFF
      {"\x80\xBFok", u"ok"},                    // stray continuations
      {"cut\xE2\x82", u"cut"},                  // cut short
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeUtf8(c.bytes), c.text) << c.bytes;
  // iconv refuses the overlong "<" too.
  int status = 0;
  WriteHost(device_.Folder() / "overlong", "\xC0\xBC");
  platform::testing::RunCommand("iconv -f UTF-8 -t UTF-16LE '" + (device_.Folder() / "overlong").string() + "' 2>/dev/null",
                                &status);
  // The status began at 0, so only a failing exit code lets this pass.
  EXPECT_NE(status, 0);
}

// The mark picks the decoder and is left out of the text. EF BB alone is no full UTF-8 mark, so
// those two bytes are decoded as ordinary characters. Explicit lengths keep the zero bytes inside
// the strings.
TEST_F(CharsetsTest, DetectionByByteOrderMark) {
  struct Case {
    std::string bytes;
    int state;
    std::u16string text;
  } cases[] = {
      {std::string("\xFF\xFE" "A\0", 4), kDecodeUtf16Le, u"A"},
      {std::string("\xFE\xFF\0" "B", 4), kDecodeUtf16Be, u"B"},
      {"\xEF\xBB\xBF\xC3\xA9", kDecodeUtf8, u"\u00E9"},
      {"\xEF\xBB", kDecodeSystemStrict, u"\u00EF\u00BB"},
      {"\xE9t\xE9", kDecodeSystemStrict, u"\u00E9t\u00E9"},
  };
  for (const auto& c : cases) {
    // The state is an output here too: the call has to replace this starting value with the
    // decoder it chose.
    int state = 77;
    std::u16string text;
    EXPECT_EQ(DecodeText(c.bytes, &state, &text), 1);
    EXPECT_EQ(state, c.state);
    EXPECT_EQ(text, c.text);
  }
  int fails = kDecodeFails;
  std::u16string text;
  EXPECT_EQ(DecodeText("x", &fails, &text), 0);
}

// A known name decides by itself; with an unknown or empty one the leading bytes do. FF FE and FE
// FF both give kCharsetUcs2, so the number does not tell the byte order.
TEST(CharsetChoiceTest, NamesAndMarks) {
  struct Case {
    const char* charset;
    std::string first;
    int number;
  } cases[] = {
      {"ISO-10646-UCS-2", "", kCharsetUcs2}, {"utf_8", "", kCharsetUtf8},     {"UTF-8", "ab", kCharsetUtf8},
      {"iso-8859-1", "", kCharsetLatin1},    {"iso-8859-2", "", kCharsetLatin2}, {"GB2312", "", kCharsetGb2312},
      {"gbk", "", kCharsetGbk},              {"us-ascii", "abc", kCharsetNoMark},
      {"x-unknown", "\xFF\xFE" "a", kCharsetUcs2},
      {"x-unknown", "\xFE\xFF" "a", kCharsetUcs2},
      {"", "\xEF\xBB\xBF", kCharsetUtf8},  // a UTF-8 mark is UTF-8, not UTF-16
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseCharset(c.charset, c.first), c.number) << c.charset;
}

// Conversion rewrites the file in place, with FF FE in front. A lone LF grows to CR LF and an
// existing CR LF is not doubled, but input already marked FF FE is left alone, lone LF included.
// Big-endian input has its bytes swapped, and an empty file ends up as just the mark.
TEST_F(CharsetsTest, PartFilesBecomeUtf16LeWithCrLf) {
  struct Case {
    std::string bytes;
    int charset;
    std::string file;
  } cases[] = {
      {"\xE9", kCharsetLatin1, std::string("\xFF\xFE\xE9\x00", 4)},
      {std::string("\xFF\xFE" "a\0\n\0", 6), kCharsetUcs2, std::string("\xFF\xFE" "a\0\n\0", 6)},  // left
      {std::string("\xFE\xFF\0" "a", 4), kCharsetUcs2, std::string("\xFF\xFE" "a\0", 4)},
      {"a\nb\r\nc", kCharsetUtf8, "\xFF\xFE" + Le(u"a\r\nb\r\nc")},
      {"\xC3\xA9\xF0\x9F\x98\x80", kCharsetUtf8, "\xFF\xFE" + Le(u"\u00E9\U0001F600")},
      {"\xEF\xBB\xBFok", kCharsetUtf8, "\xFF\xFE" + Le(u"ok")},
      {"\x80", kCharsetNoMark, "\xFF\xFE" + Le(u"\u20AC")},
      {"", kCharsetLatin1, "\xFF\xFE"},
  };
  const fs::path host = device_.device().FileRoot() / "part.txt";
  for (const auto& c : cases) {
    WriteHost(host, c.bytes);
    // The device path names the same file as host, which is written afresh for each case because
    // the previous conversion replaced it.
    EXPECT_EQ(ConvertTextPart(u"\\part.txt", c.charset), 1);
    EXPECT_EQ(ReadHost(host), c.file) << c.charset;
  }
  EXPECT_EQ(ConvertTextPart(u"\\missing.txt", kCharsetLatin1), 0);
  // A failed conversion must not leave an empty file behind.
  EXPECT_FALSE(fs::exists(device_.device().FileRoot() / "missing.txt"));
}

TEST_F(CharsetsTest, Latin2AgreesWithIconv) {
  // Starting at 0x20 keeps LF out, which the conversion would expand to CR LF while iconv would
  // not.
  const std::string bytes = AllBytes(0x20, 0xFF);
  const fs::path host = device_.device().FileRoot() / "latin2.txt";
  WriteHost(host, bytes);
  ASSERT_EQ(ConvertTextPart(u"\\latin2.txt", kCharsetLatin2), 1);
  EXPECT_EQ(ReadHost(host), "\xFF\xFE" + Iconv(bytes, "ISO-8859-2", "UTF-16LE"));
}

TEST_F(CharsetsTest, Utf8EncoderAgainstIconvAndItsBounds) {
  const std::u16string text = u"A\u00E9\u20AC\U0001F600z";
  char buffer[64];
  const int n = Utf16ToUtf8(text, buffer, sizeof buffer);
  // Stops the test on a negative result, which would turn into a huge length in the cast below.
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), Iconv(Le(text), "UTF-16LE", "UTF-8"));
  EXPECT_EQ(buffer[n], '\0');
  EXPECT_EQ(Utf16ToUtf8(u"", buffer, sizeof buffer), -1);
  // The capacity check is stricter than the result needs: "abc" takes four bytes with its
  // terminator, yet 9 is refused and 10 accepted, which fits three bytes for each unit plus the
  // terminator.
  EXPECT_EQ(Utf16ToUtf8(u"abc", buffer, 9), -1);
  EXPECT_EQ(Utf16ToUtf8(u"abc", buffer, 10), 3);
  // A lone surrogate is encoded as U+FFFD rather than dropped.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
}

// All calls share one output string, so the empty result for 4 also shows that the earlier "hi"
// was cleared. That call still returns 1, whereas empty input returns 0.
TEST(TransportStringTest, ByCharsetNumber) {
  std::u16string out;
  EXPECT_EQ(DecodeTransportString(106, "\xC3\xA9", &out), 1);
  EXPECT_EQ(out, u"\u00E9");
  EXPECT_EQ(DecodeTransportString(3, "\x80" "a", &out), 1);
  EXPECT_EQ(out, u"\u20ACa");
  EXPECT_EQ(DecodeTransportString(1000, std::string("h\0i\0", 4), &out), 1);
  EXPECT_EQ(out, u"hi");
  EXPECT_EQ(DecodeTransportString(4, "abc", &out), 1);
  EXPECT_EQ(out, u"");
  EXPECT_EQ(DecodeTransportString(106, "", &out), 0);
}

// Capacity counts the terminating zero: two characters need room for three units, and with two the
// result is 0, the same as for empty input. Unlike DecodeUtf8, this decoder rejects the whole
// string with -1 on a bad or cut sequence, and on a four-byte one as well.
TEST(BoundedUtf8Test, CapacityAndRefusals) {
  char16_t out[8];
  EXPECT_EQ(BoundedUtf8Decode("A\xC3\xA9", out, 3), 2);
  EXPECT_EQ(out[0], u'A');
  EXPECT_EQ(out[1], 0xE9);
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(BoundedUtf8Decode("A\xC3\xA9", out, 2), 0);
  struct Case {
    const char* bytes;
    int result;
  } cases[] = {{"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98\x80", -1}, {"\x80", -1}, {"a\xC3", -1},
               {"\xE2\x82", -1},    {"\xC0\xBC", -1},         {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(BoundedUtf8Decode(c.bytes, out, 8), c.result) << c.bytes;
}

}  // namespace
}  // namespace messaging::voicemail
