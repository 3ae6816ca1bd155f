// UTF-8 to UTF-16: a table of named sequences in both modes, destination limits, and a
// differential run against python3's strict codec over generated text (without the encoded
// surrogates, the 5- and 6-byte forms and the code points above U+10FFFF, which this decoder
// takes on purpose and python refuses).
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/testing/hex.h"
#include "wlan/supplicant/kgl/utf8.h"

namespace {

// Decodes UTF-8 through several entry points and checks flags, text and byte counts. Counted and
// Terminated wrap kglUtf8ToWide for its two length modes and gather one call's outputs here, so
// the sequence table, the room tests and the run against python3 share the same checks. Values
// above U+10FFFF are replaced and decoding goes on, while an illegal sequence or a lack of room
// stops it with the converted part kept. The later tests step single code points, write them as
// UTF-16 and convert whole C strings.
struct Result {
  uint32_t flags;
  std::u16string text;
  // Units stored, including the terminator when the input is terminated.
  uint32_t written;
  // Bytes used; after a stop this is the offset of the sequence that was not converted.
  uint32_t consumed;
};

Result Counted(const std::vector<uint8_t>& in, uint32_t room = 64) {
  // One unit beyond the room is allotted and filled with a marker, so a write just past the limit
  // shows up in the check below.
  std::vector<char16_t> out(room + 1, u'#');
  Result r{};
  r.flags = kglUtf8ToWide(out.data(), room, &r.written, in.data(), static_cast<int32_t>(in.size()), &r.consumed);
  r.text.assign(out.data(), r.written);
  EXPECT_EQ(out[room], u'#') << "wrote past the destination";
  return r;
}

Result Terminated(std::vector<uint8_t> in, uint32_t room = 64) {
  // The copy gets its own NUL, because the length -1 below makes the decoder run until it meets
  // one.
  in.push_back(0);
  std::vector<char16_t> out(room + 1, u'#');
  Result r{};
  r.flags = kglUtf8ToWide(out.data(), room, &r.written, in.data(), -1, &r.consumed);
  r.text.assign(out.data(), r.written);
  EXPECT_EQ(out[room], u'#') << "wrote past the destination";
  return r;
}

TEST(KglUtf8, SequenceTable) {
  struct Row {
    const char* legend;
    std::vector<uint8_t> in;
    uint32_t flags;
    std::u16string text;
    uint32_t consumed;
  };
  const Row rows[] = {
      // valid
      {"ascii", {'a', 'b'}, 0, u"ab", 2},
      {"two bytes", {0xC3, 0xA9}, 0, u"\u00E9", 2},
      {"three bytes", {0xE2, 0x82, 0xAC}, 0, u"\u20AC", 3},
      {"four bytes to a pair", {0xF0, 0x9F, 0x98, 0x80}, 0, u"\xD83D\xDE00", 4},
      {"U+10FFFF", {0xF4, 0x8F, 0xBF, 0xBF}, 0, u"\xDBFF\xDFFF", 4},
      {"encoded surrogate taken as is", {0xED, 0xA0, 0x80}, 0, u"\xD800", 3},
      // above U+10FFFF: replaced, conversion goes on
      {"U+110000", {0xF4, 0x90, 0x80, 0x80, 'x'}, kglUtf8Replaced, u"\uFFFDx", 5},
      {"five bytes", {0xF8, 0x88, 0x80, 0x80, 0x80}, kglUtf8Replaced, u"\uFFFD", 5},
      {"six bytes", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, kglUtf8Replaced, u"\uFFFD", 6},
      // illegal: stops at the sequence
      {"overlong NUL", {'a', 0xC0, 0x80}, kglUtf8Illegal, u"a", 1},
      {"overlong three", {0xE0, 0x80, 0xAF}, kglUtf8Illegal, u"", 0},
      {"overlong four", {0xF0, 0x8F, 0xBF, 0xBF}, kglUtf8Illegal, u"", 0},
      {"overlong five", {0xF8, 0x87, 0xBF, 0xBF, 0xBF}, kglUtf8Illegal, u"", 0},
      {"overlong six", {0xFC, 0x83, 0xBF, 0xBF, 0xBF, 0xBF}, kglUtf8Illegal, u"", 0},
      {"lone continuation", {0x80}, kglUtf8Illegal, u"", 0},
      {"FE", {'z', 0xFE}, kglUtf8Illegal, u"z", 1},
      {"FF", {0xFF}, kglUtf8Illegal, u"", 0},
      {"bad continuation", {0xC3, 0x41}, kglUtf8Illegal, u"", 0},
      {"cut at the end", {'q', 0xE2, 0x82}, kglUtf8Illegal, u"q", 1},
      {"cut four", {0xF0, 0x9F, 0x98}, kglUtf8Illegal, u"", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.legend);
    Result c = Counted(row.in);
    EXPECT_EQ(c.flags, row.flags);
    EXPECT_EQ(c.text, row.text);
    EXPECT_EQ(c.consumed, row.consumed);
    // Terminated mode: the same text plus the terminator; a cut sequence meets the NUL.
    Result t = Terminated(row.in);
    EXPECT_EQ(t.flags, row.flags);
    // The terminator is written even when decoding stopped at an illegal sequence. The byte count
    // is not compared, since in this mode it can include the NUL.
    EXPECT_EQ(t.text, row.text + u'\0');
  }
}

TEST(KglUtf8, TerminatedModeRoom) {
  // Room for one: only the terminator, and "full" when a character was pending.
  Result one = Terminated({'a', 'b'}, 1);
  EXPECT_EQ(one.flags, kglUtf8DestinationFull);
  EXPECT_EQ(one.text, std::u16string(1, u'\0'));
  EXPECT_EQ(one.consumed, 0u);
  Result nothing_pending = Terminated({}, 1);
  EXPECT_EQ(nothing_pending.flags, 0u);
  EXPECT_EQ(nothing_pending.written, 1u);
  // No room at all: nothing written.
  Result none = Terminated({'a'}, 0);
  EXPECT_EQ(none.flags, kglUtf8DestinationFull);
  EXPECT_EQ(none.written, 0u);
  // A pair needs two characters besides the terminator.
  Result pair = Terminated({'a', 0xF0, 0x9F, 0x98, 0x80}, 3);
  EXPECT_EQ(pair.flags, kglUtf8DestinationFull);
  EXPECT_EQ(pair.text, std::u16string(u"a\0", 2));
  // After the first letter two of the three units are left and one is reserved for the terminator,
  // so the pair is left unconsumed instead of being split.
  EXPECT_EQ(pair.consumed, 1u);
  // Conversion stops at the NUL; the bytes after it are not read.
  Result stop = Terminated({'a', 0, 0xFF});
  EXPECT_EQ(stop.flags, 0u);
  EXPECT_EQ(stop.text, std::u16string(u"a\0", 2));
  EXPECT_EQ(stop.consumed, 2u);
}

TEST(KglUtf8, CountedModeRoom) {
  Result full = Counted({'a', 'b', 'c'}, 2);
  EXPECT_EQ(full.flags, kglUtf8DestinationFull);
  EXPECT_EQ(full.text, u"ab");
  EXPECT_EQ(full.consumed, 2u);
  Result half_pair = Counted({'a', 0xF0, 0x9F, 0x98, 0x80}, 2);
  EXPECT_EQ(half_pair.flags, kglUtf8DestinationFull);
  EXPECT_EQ(half_pair.text, u"a");
  EXPECT_EQ(half_pair.consumed, 1u);
  Result empty = Counted({}, 0);
  EXPECT_EQ(empty.flags, 0u);
  EXPECT_EQ(empty.written, 0u);
  // A nonzero start shows that the call stores the 0. The null destination and null consumed
  // pointer are accepted for empty input.
  uint32_t written = 7;
  EXPECT_EQ(kglUtf8ToWide(nullptr, 0, &written, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(written, 0u);
}

// Each line: input hex, python's UTF-16-LE of what decodes strictly before the first error (or
// of everything), and the offset of that error or -1.
constexpr const char* kGenerator = R"PY(
import random, re
random.seed(20261215)
pieces = [b"a", b"\x00", b"\x7f", "é".encode(), "€".encode(), "\U0001F600".encode(), "\U0010FFFF".encode(),
          "\u0800".encode(), "\uFFFF".encode(), b"\x80", b"\xbf", b"\xc0", b"\xc1\xbf", b"\xc2", b"\xe0\x80",
          b"\xe1", b"\xef\xbf", b"\xf0", b"\xf0\x8f", b"\xf4\x8f", b"\xfe", b"\xff"]
skip = re.compile(rb"\xed[\xa0-\xbf]|\xf4[\x90-\xbf]|[\xf5-\xfd]")
n = 0
while n < 3000:
    raw = b"".join(random.choice(pieces) for _ in range(random.randint(0, 8)))
    if random.random() < 0.3:
        raw = bytes(random.randrange(256) for _ in range(random.randint(0, 6)))
    if skip.search(raw):
        continue
    try:
        text, err = raw.decode("utf-8"), -1
    except UnicodeDecodeError as e:
        text, err = raw[:e.start].decode("utf-8"), e.start
    print(raw.hex() or "-", text.encode("utf-16-le").hex() or "-", err)
    n += 1
)PY";

TEST(KglUtf8, AgreesWithPythonOnGeneratedText) {
  // The shell receives the script in single quotes, so kGenerator must not contain one.
  const std::string command = std::string("python3 -c '") + kGenerator + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0) output.append(chunk, n);
  std::istringstream lines(output);
  std::string in_hex, out_hex;
  int error;
  int cases = 0;
  // Extraction skips white space and cannot read an empty field, so the script prints - for empty
  // input or text.
  while (lines >> in_hex >> out_hex >> error) {
    SCOPED_TRACE(in_hex);
    const auto in = in_hex == "-" ? std::vector<uint8_t>{} : platform::testing::BytesOfHex(in_hex);
    const auto utf16le = out_hex == "-" ? std::vector<uint8_t>{} : platform::testing::BytesOfHex(out_hex);
    std::u16string expected;
    // Two bytes make one unit, low byte first: AC 20 gives 0x20AC.
    for (size_t i = 0; i + 1 < utf16le.size(); i += 2) expected.push_back(static_cast<char16_t>(utf16le[i] | utf16le[i + 1] << 8));
    // 64 units are enough: the script joins at most eight pieces of one code point or less, so at
    // most 16 units.
    Result r = Counted(in, 64);
    EXPECT_EQ(r.text, expected);
    EXPECT_EQ(r.flags, error < 0 ? 0u : kglUtf8Illegal);
    EXPECT_EQ(r.consumed, error < 0 ? in.size() : static_cast<uint32_t>(error));
    ++cases;
  }
  // Without this count the test would pass when python3 is missing or prints nothing, as the loop
  // would never run.
  EXPECT_EQ(cases, 3000);
}

}  // namespace

namespace {

TEST(KglUtf8ReadCodePoint, StepsAndRefusals) {
  // The valid sequences start at offsets 0, 1 and 3; a lone continuation byte sits at 7 and a
  // three-byte sequence cut after two at 8.
  const std::vector<uint8_t> text = {'a', 0xC3, 0xA9, 0xF0, 0x9F, 0x98, 0x80, 0x80, 0xE2, 0x82};
  size_t position = 0;
  uint32_t cp = 0;
  ASSERT_TRUE(kglUtf8ReadCodePoint(text.data(), text.size(), &position, &cp));
  EXPECT_EQ(cp, 'a');
  ASSERT_TRUE(kglUtf8ReadCodePoint(text.data(), text.size(), &position, &cp));
  EXPECT_EQ(cp, 0xE9u);
  ASSERT_TRUE(kglUtf8ReadCodePoint(text.data(), text.size(), &position, &cp));
  EXPECT_EQ(cp, 0x1F600u);
  EXPECT_EQ(position, 7u);
  EXPECT_FALSE(kglUtf8ReadCodePoint(text.data(), text.size(), &position, &cp));  // lone continuation
  // A refusal leaves the position alone, so a caller has to move past the bad byte itself to go
  // on.
  EXPECT_EQ(position, 7u);
  position = 8;
  EXPECT_FALSE(kglUtf8ReadCodePoint(text.data(), text.size(), &position, &cp));  // cut by the end
  position = text.size();
  // The end of the text is refused too, so false alone does not tell it from bad input.
  EXPECT_FALSE(kglUtf8ReadCodePoint(text.data(), text.size(), &position, &cp));
  const uint8_t bad_continuation[] = {0xC3, 0x28};
  position = 0;
  EXPECT_FALSE(kglUtf8ReadCodePoint(bad_continuation, 2, &position, &cp));
}

TEST(KglUtf16Writer, WritesUnitsAndPairs) {
  kglUtf16Writer writer;
  // 0x1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D and lower ten 0x200 give D83D and
  // DE00. 0x110000 has no UTF-16 form and becomes U+FFFD.
  for (uint32_t cp : {0x41u, 0xE9u, 0x1F600u, 0x110000u}) writer.Write(cp);
  EXPECT_EQ(std::u16string(writer.Data(), writer.Size()), u"A\u00E9\xD83D\xDE00\uFFFD");
}

TEST(KglMultiByteToWide, ConvertsUpToTheFirstIllegalSequence) {
  kglWideBuffer out;
  kglMultiByteToWide("caf\xC3\xA9 \xF0\x9F\x98\x80", out);
  EXPECT_EQ(std::u16string(out.data.get(), out.size), u"caf\u00E9 \xD83D\xDE00");
  EXPECT_EQ(out.data[out.size], u'\0');
  // The buffer is used again; each call starts over, and the tail after the illegal byte is
  // dropped.
  kglMultiByteToWide("ok\x80tail", out);
  EXPECT_EQ(std::u16string(out.data.get(), out.size), u"ok");
  kglMultiByteToWide(nullptr, out);
  EXPECT_EQ(out.size, 0u);
  EXPECT_EQ(out.data[0], u'\0');
}

}  // namespace
