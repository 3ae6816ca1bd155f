// Proactorui's readers of the service's records, its command line and its input filter, with
// bytes as the service writes them (proactord's records) and bytes that lie about their sizes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/hex.h"
#include "radio/apps/proactorui/app.h"
#include "radio/apps/proactorui/records.h"

namespace proactorui {
namespace {

using platform::testing::BytesOfHex;

std::string Word(uint32_t v) {
  char buf[9];
  std::snprintf(buf, sizeof buf, "%02X%02X%02X%02X", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
  return buf;
}

// u32 length in units (terminator included), the text, zero units up to the length.
std::string Text(const std::u16string& text, uint32_t units) {
  std::string hex = Word(units);
  char buf[8];
  for (uint32_t i = 0; i < units; ++i) {
    const char16_t c = i < text.size() ? text[i] : 0;
    std::snprintf(buf, sizeof buf, "%02X%02X", c & 0xFF, c >> 8);
    hex += buf;
  }
  return hex;
}

TEST(RecordsTest, MenuAsTheServiceWritesIt) {
  // "Menu", items "A" and "BC" and a default item 2: 43 bytes.
  const auto bytes = BytesOfHex("0201" + Text(u"Menu", 5) + Text(u"A", 2) + Text(u"B&C", 4) + Word(1) + Word(1) + "02");
  const auto menu = ReadMenuRecord(bytes);
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->attribute, 1u);
  EXPECT_EQ(menu->title, u"Menu");
  EXPECT_EQ(menu->items, (std::vector<std::u16string>{u"A", u"B&C"}));
  EXPECT_TRUE(menu->next_action);
  EXPECT_EQ(menu->default_item, 2u);
  // A text buffer that only grew: the shorter text is zero-filled and read up to its zero.
  const auto grown = ReadMenuRecord(BytesOfHex("0100" + Text(u"T", 9) + Text(u"x", 7) + Word(0) + Word(0)));
  ASSERT_TRUE(grown);
  EXPECT_EQ(grown->title, u"T");
  EXPECT_EQ(grown->items, std::vector<std::u16string>{u"x"});
  EXPECT_FALSE(grown->default_item);
}

TEST(RecordsTest, MenusOfMoreThan29ItemsShowTheFirst29) {
  for (const int count : {0, 29, 30, 100, 255}) {
    SCOPED_TRACE(count);
    std::string hex = std::string(1, "0123456789ABCDEF"[count >> 4]) + "0123456789ABCDEF"[count & 15] + "02" + Text(u"", 1);
    for (int i = 0; i < count; ++i) hex += Text(std::u16string(1, static_cast<char16_t>(u'a' + i % 26)), 2);
    hex += Word(0) + Word(0);
    const auto menu = ReadMenuRecord(BytesOfHex(hex));
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->items.size(), static_cast<size_t>(std::min(count, 29)));
    EXPECT_EQ(menu->dropped, static_cast<size_t>(count > 29 ? count - 29 : 0));
  }
}

TEST(RecordsTest, RecordsThatLieAboutTheirSizesAreRefused) {
  const std::string menu = "0100" + Text(u"M", 2) + Text(u"a", 2) + Word(0) + Word(1) + "01";
  const auto whole = BytesOfHex(menu);
  ASSERT_TRUE(ReadMenuRecord(whole));
  // Every cut of a valid record is refused.
  for (size_t n = 0; n < whole.size(); ++n) {
    EXPECT_FALSE(ReadMenuRecord(std::span(whole.data(), n))) << n;
  }
  // A text length past the record, and the largest length there is.
  EXPECT_FALSE(ReadMenuRecord(BytesOfHex("0100" + Word(50) + "41004200")));
  EXPECT_FALSE(ReadTextRecord(BytesOfHex("FFFFFFFF41004200")));
  EXPECT_FALSE(ReadDisplayTextRecord(BytesOfHex(Text(u"Hi", 3) + Word(1) + Word(3))));
  EXPECT_FALSE(ReadGetInputRecord(BytesOfHex(Text(u"P", 2) + Text(u"", 1) + Word(0) + "0102")));
  EXPECT_FALSE(ReadSetupCallRecord(BytesOfHex("")));
  EXPECT_FALSE(ReadPlayToneRecord(BytesOfHex(Text(u"", 1) + Word(5))));
}

TEST(RecordsTest, TheCommandRecords) {
  const auto display = ReadDisplayTextRecord(BytesOfHex(Text(u"Hi", 3) + Word(1) + Word(60) + Word(0) + Word(0)));
  ASSERT_TRUE(display);
  EXPECT_EQ(display->text, u"Hi");
  EXPECT_EQ(display->user_clear, 1u);
  EXPECT_EQ(display->duration, 60u);
  EXPECT_EQ(display->answer_fixed, 0u);
  const auto input = ReadGetInputRecord(BytesOfHex(Text(u"Name", 5) + Text(u"ab", 3) + Word(4) + "02080102" + Word(0)));
  ASSERT_TRUE(input);
  EXPECT_EQ(input->prompt, u"Name");
  EXPECT_EQ(input->default_text, u"ab");
  EXPECT_EQ(input->hide, 4u);
  EXPECT_EQ(input->minimum, 2u);
  EXPECT_EQ(input->maximum, 8u);
  EXPECT_EQ(input->character_set, 1u);
  EXPECT_EQ(input->help, 2u);
  const auto call = ReadSetupCallRecord(BytesOfHex("01" + Text(u"OK", 3) + Word(0)));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->notice, 1u);
  EXPECT_EQ(call->text, u"OK");
  const auto tone = ReadPlayToneRecord(BytesOfHex(Text(u"<ABORT>", 8) + Word(10) + Word(1) + Word(0)));
  ASSERT_TRUE(tone);
  EXPECT_EQ(tone->text, u"<ABORT>");
  EXPECT_EQ(tone->duration, 10u);
  EXPECT_EQ(tone->abort, 1u);
  EXPECT_EQ(ReadTextRecord(BytesOfHex(Text(u"", 1) + Word(0))), u"");
}

TEST(RecordsTest, CommandLine) {
  struct Case {
    std::u16string line;
    std::optional<std::pair<uint32_t, uint32_t>> pending;
  } cases[] = {
      {u"1030+212", std::make_pair(1030u, 212u)},
      {u"1025+48", std::make_pair(1025u, 48u)},
      {u"", std::nullopt},
      {u"1030", std::nullopt},
      {u"+", std::make_pair(0u, 0u)},
      {u"x+y", std::make_pair(0u, 0u)},
      {u" 1030+ 5", std::make_pair(1030u, 5u)},
      {u"99999999999+1", std::make_pair(0u, 1u)},
      {u"1030+212+7", std::make_pair(1030u, 212u)},
  };
  for (const Case& c : cases) {
    const auto pending = ParseCommandLine(c.line);
    ASSERT_EQ(pending.has_value(), c.pending.has_value());
    if (!pending) continue;
    EXPECT_EQ(pending->message, c.pending->first);
    EXPECT_EQ(pending->size, c.pending->second);
  }
}

TEST(RecordsTest, InputCharacterSets) {
  struct Case {
    uint8_t set;
    std::u16string allowed, refused;
  } cases[] = {
      {0, u"0123456789*#+\b", u"aZ ."},
      {1, u"0123456789*#\b", u"+aZ "},
      {2, u"0a+Z .\b", u""},
      {3, u"", u"0a\b"},
  };
  for (const Case& c : cases) {
    for (char16_t ch : c.allowed) EXPECT_TRUE(CharacterAllowed(c.set, ch)) << int(c.set) << " " << int(ch);
    for (char16_t ch : c.refused) EXPECT_FALSE(CharacterAllowed(c.set, ch)) << int(c.set) << " " << int(ch);
  }
}

TEST(RecordsTest, LineFeedsAndCommandNames) {
  EXPECT_EQ(FilterLineFeeds(u"a\r\nb\rc\n"), u"a  b\rc\n");
  EXPECT_EQ(CommandNameString(0x01), 1507u);
  EXPECT_EQ(CommandNameString(0x15), 1517u);
  EXPECT_EQ(CommandNameString(0x81), 1531u);
  EXPECT_EQ(CommandNameString(0x99), 0u);
}

TEST(RecordsTest, ToneTextWraps) {
  // Each character 10 pixels wide.
  const auto measure = [](std::u16string_view t) { return static_cast<int>(t.size()) * 10; };
  EXPECT_EQ(WrapToneText(u"short text here!", 200, measure), u"short text here!");
  const std::u16string text(40, u'x');
  // 20 characters fit: lines of 20, then the rest of 0.
  EXPECT_EQ(WrapToneText(text, 200, measure), std::u16string(20, u'x') + u"\r\n" + std::u16string(20, u'x') + u"\r\n");
  // Lines are at least 16 characters even when fewer fit; a rest of 16 or fewer ends it.
  EXPECT_EQ(WrapToneText(std::u16string(30, u'y'), 50, measure),
            std::u16string(16, u'y') + u"\r\n" + std::u16string(14, u'y') + u"\r\n");
  // At most 10 lines, of at most the first 259 characters.
  const std::u16string wrapped = WrapToneText(std::u16string(400, u'z'), 10, measure);
  EXPECT_EQ(std::count(wrapped.begin(), wrapped.end(), u'\n'), 10);
  EXPECT_EQ(std::count(wrapped.begin(), wrapped.end(), u'z'), 160);
}

}  // namespace
}  // namespace proactorui
