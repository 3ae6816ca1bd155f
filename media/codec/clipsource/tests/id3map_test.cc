// Clip metadata: the index map and the decoding of the libraries' byte strings.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/codec/clipsource/id3map.h"

namespace clipsource {
namespace {

// Checks a map from integer indexes to strings, whose storage grows in blocks, and a decoder that
// turns metadata bytes into optional UTF-16 text. The map tests drive Store and Get and read the
// effect back through Count and Capacity. The decoder test runs a table of byte strings and
// expects nullopt for malformed ones.
TEST(ID3Map, GrowsInStepsOfTen) {
  ID3Map map;
  EXPECT_EQ(map.Count(), 0u);
  EXPECT_EQ(map.Get(0, nullptr), -1);
  ASSERT_TRUE(map.Store(10, u"Title"));
  // Index 10 needs 11 slots, which rounds up to 20; index 20 below needs 21 and gives 30.
  EXPECT_EQ(map.Capacity(), 20u);
  EXPECT_EQ(map.Count(), 1u);
  ASSERT_TRUE(map.Store(3, u"x"));
  EXPECT_EQ(map.Capacity(), 20u);
  ASSERT_TRUE(map.Store(20, u"y"));
  EXPECT_EQ(map.Capacity(), 30u);
  EXPECT_EQ(map.Count(), 3u);
}

TEST(ID3Map, ReplacesAndCopies) {
  ID3Map map;
  ASSERT_TRUE(map.Store(1, u"first"));
  ASSERT_TRUE(map.Store(1, u"second"));
  EXPECT_EQ(map.Count(), 1u);
  // Storing null succeeds but adds no entry, so index 2 still reads as missing.
  EXPECT_TRUE(map.Store(2, nullptr));
  EXPECT_EQ(map.Count(), 1u);
  EXPECT_EQ(map.Get(2, nullptr), -1);
  EXPECT_EQ(map.Get(100, nullptr), -1);
  WCHAR buffer[16];
  // The filler leaves no zero in the buffer, so the string comparison below holds only if Get
  // writes the terminator itself.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(map.Get(1, nullptr), 6);
  EXPECT_EQ(map.Get(1, buffer), 6);
  EXPECT_EQ(std::u16string(buffer), u"second");
}

struct TextCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // With -1 the length is open and decoding runs to the terminator.
  long length;
  std::optional<std::u16string> text;
};

TEST(DecodeContentText, ByteOrderMarksAndUtf8) {
  const TextCase cases[] = {
      {"utf-16 be", {0xFE, 0xFF, 0x00, 'H', 0x00, 'i', 0x00, 0x00, 0x00, 'x'}, 10, u"Hi"},
      {"utf-16 le", {0xFF, 0xFE, 'O', 0x00, 'k', 0x00}, 6, u"Ok"},
      {"utf-16 le unterminated", {0xFF, 0xFE, 'O', 0x00, 'k', 0x00, 0x00, 0x00}, -1, u"Ok"},
      {"odd utf-16", {0xFF, 0xFE, 'O', 0x00, 'k'}, 5, std::nullopt},
      {"mark cut short", {0xFE}, 1, std::nullopt},
      {"utf-8", {'C', 0xC3, 0xA9, 'l', 0x00, 'z'}, 6, u"C\u00e9l"},
      {"utf-8 to the terminator", {'a', 'b', 0x00}, -1, u"ab"},
      {"bad utf-8", {'a', 0xC3, 0x28}, 3, std::nullopt},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeContentText(c.bytes.data(), c.length), c.text);
  }
  EXPECT_EQ(DecodeContentText(nullptr, 3), std::nullopt);
}

}  // namespace
}  // namespace clipsource
