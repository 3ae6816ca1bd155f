// The proactive command base and the menu record: parse results of broken frames, the record
// byte for byte with its size formula, the null item, next actions and the default item.
#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/hex.h"
#include "radio/services/proactord/menu.h"

namespace proactord {
namespace {

using platform::testing::BytesOfHex;

// SET UP MENU, help available: title "Menu", items 1 "Abc" and 2 "Def", next actions 0x13 0x24.
constexpr char kMenu[] = "D02381030125808202818285044D656E758F04014162638F0402446566180213241E020001";

TEST(ProactiveCommandTest, FramesAndTheirResults) {
  struct Case {
    const char* hex;
    std::optional<uint8_t> result;
    uint8_t type;
  } cases[] = {
      {kMenu, std::nullopt, kTypeSetUpMenu},
      {"D0818103012180820281028D03044869", kResultDataNotUnderstood, 0},  // 0x81 form: 129 bytes
      {"D00E8103012180820281028D03044869", std::nullopt, kTypeDisplayText},
      {"D00F8103012180820281028D03044869", kResultDataNotUnderstood, 0},  // length past the data
      {"D0058103012180", kResultValuesMissing, kTypeDisplayText},          // no device identities
      {"D003820281", kResultDataNotUnderstood, 0},                         // no command details
      {"D1038103", kResultDataNotUnderstood, 0},
      {"", kResultDataNotUnderstood, 0},
      {"D0FF", kResultDataNotUnderstood, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    ProactiveCommand command;
    auto bytes = BytesOfHex(c.hex);
    EXPECT_EQ(command.Parse(bytes), c.result);
    EXPECT_EQ(command.Type(), c.type);
  }
  // The 0x81 form with its length.
  std::vector<uint8_t> long_text = BytesOfHex("D081858103012180820281028D7A04");
  long_text.resize(long_text.size() + 121, 'a');
  long_text.insert(long_text.end(), {0x84, 0x02, 0x01, 0x01});
  long_text[2] = static_cast<uint8_t>(long_text.size() - 3);
  ProactiveCommand command;
  EXPECT_EQ(command.Parse(long_text), std::nullopt);
  EXPECT_EQ(command.Items().size(), long_text.size() - 3 - 9);
}

TEST(MenuTest, RecordByteForByte) {
  ProactiveCommand command;
  auto bytes = BytesOfHex(kMenu);
  ASSERT_EQ(command.Parse(bytes), std::nullopt);
  CStkMenu menu;
  ASSERT_EQ(menu.Build(command), std::nullopt);
  EXPECT_EQ(menu.Title(), u"Menu");
  ASSERT_EQ(menu.Items().size(), 2u);
  // 2 x 5 + 6, twice 2 x 4 + 4, 8.
  EXPECT_EQ(menu.RecordSize(), 16u + 24u + 8u);
  std::vector<uint8_t> record(menu.RecordSize());
  ASSERT_TRUE(menu.WriteRecord(record));
  EXPECT_EQ(record, BytesOfHex("0201"
                               "050000004D0065006E0075000000"
                               "040000004100620063000000"
                               "040000004400650066000000"
                               "01000000"
                               "00000000"));
  std::vector<uint8_t> short_buffer(menu.RecordSize() - 1);
  EXPECT_FALSE(menu.WriteRecord(short_buffer));
  EXPECT_EQ(menu.ItemId(1), 2u);
  EXPECT_EQ(menu.ItemId(2), std::nullopt);
  EXPECT_EQ(menu.NextAction(0), 0x13u);
  EXPECT_EQ(menu.NextAction(1), 0x24u);
  EXPECT_EQ(menu.NextAction(5), std::nullopt);
}

TEST(MenuTest, SelectItemWithDefaultAndTheNullItem) {
  ProactiveCommand select;
  auto bytes = BytesOfHex("D0118103012400820281828F03016869900102");
  ASSERT_EQ(select.Parse(bytes), std::nullopt);
  CStkMenu menu;
  ASSERT_EQ(menu.Build(select), std::nullopt);
  // Title length 1 (no title), one item, the default item: 2 + 6 + 2 x 3 + 4 + 8 + 1.
  EXPECT_EQ(menu.RecordSize(), 27u);
  std::vector<uint8_t> record(27);
  ASSERT_TRUE(menu.WriteRecord(record));
  EXPECT_EQ(record[1], 2u);  // SELECT ITEM without help
  EXPECT_EQ(record.back(), 2u);
  EXPECT_EQ(menu.NextAction(0), std::nullopt);

  ProactiveCommand removal;
  auto removal_bytes = BytesOfHex("D00D81030125008202818285008F00");
  ASSERT_EQ(removal.Parse(removal_bytes), std::nullopt);
  ASSERT_EQ(menu.Build(removal), std::nullopt);
  EXPECT_TRUE(menu.Removed());
  EXPECT_TRUE(menu.Items().empty());
}

TEST(MenuTest, BrokenItemsAndMissingValues) {
  struct Case {
    const char* hex;
    uint8_t result;
  } cases[] = {
      {"D00C8103012500820281828F0501", kResultDataNotUnderstood},  // an item past the command
      {"D00B81030125008202818285024142", kResultValuesMissing},    // no items
      {"D00F8103012500820281828F0401414243", kResultValuesMissing},  // a menu without title
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto bytes = BytesOfHex(c.hex);
    bytes[1] = static_cast<uint8_t>(bytes.size() - 2);
    ProactiveCommand command;
    ASSERT_EQ(command.Parse(bytes), std::nullopt);
    CStkMenu menu;
    EXPECT_EQ(menu.Build(command), c.result);
  }
  // At most 100 items are kept.
  std::vector<uint8_t> many = BytesOfHex("D08100810301250082028182850141");
  for (int i = 0; i < 120; ++i) many.insert(many.end(), {0x8F, 0x02, static_cast<uint8_t>(i + 1), 'x'});
  many[2] = 0;  // too long for one length byte: the parse refuses it, nothing is read past it
  ProactiveCommand command;
  EXPECT_EQ(command.Parse(many), kResultDataNotUnderstood);
}

}  // namespace
}  // namespace proactord
