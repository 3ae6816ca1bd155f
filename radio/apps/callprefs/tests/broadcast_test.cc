// The More page's stored cell-broadcast configuration and its records: the channel list read
// from the item keys (at most 1000), the SIM import of CBMI and CBMIR, the CBMI list written
// back, and the RIL and SMS-library records byte for byte.
#include "radio/apps/callprefs/broadcast.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using callprefs::BroadcastChannel;

constexpr char16_t kKey[] = u"ControlPanel\\CellBroadcast";
constexpr char16_t kCbmi[] = u"ControlPanel\\CellBroadcast\\CBMI";
constexpr char16_t kCbmir[] = u"ControlPanel\\CellBroadcast\\CBMIR";

// Item(3) gives ControlPanel\CellBroadcast\item3, the key of the fourth channel.
std::u16string Item(int d) { return std::u16string(kKey) + u"\\item" + platform::ToUtf16(std::to_string(d)); }
// The fallback 0xDEAD stands for a missing value, which lets a test tell "not written" from a
// stored 0.
DWORD Read(std::u16string_view key, std::u16string_view name, DWORD fallback = 0xDEAD) {
  return platform::reg::ReadDword(HKEY_CURRENT_USER, key, name, fallback);
}
// A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
void Write(std::u16string_view key, std::u16string_view name, DWORD value) {
  ASSERT_EQ(platform::reg::WriteDword(HKEY_CURRENT_USER, key, name, value), ERROR_SUCCESS);
}

class BroadcastTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each gets its own device. The tests count on
  // starting without stored broadcast values.
  platform::testing::TestDevice device_;
};

// Indexes 0 to 15 map to 1 << (index + 1), so 3 gives 0x10. Index 16 gives bits 0 to 16 together,
// and anything above falls back to bit 0 alone.
TEST(BroadcastRecords, LanguageBits) {
  EXPECT_EQ(callprefs::LanguageBit(0), 0x2u);
  EXPECT_EQ(callprefs::LanguageBit(1), 0x4u);
  EXPECT_EQ(callprefs::LanguageBit(3), 0x10u);
  EXPECT_EQ(callprefs::LanguageBit(15), 0x10000u);
  EXPECT_EQ(callprefs::LanguageBit(16), 0x1FFFFu);
  EXPECT_EQ(callprefs::LanguageBit(17), 0x1u);
  EXPECT_EQ(callprefs::LanguageBit(0xFFFFFFFF), 0x1u);
}

TEST(BroadcastRecords, RilRecordsStopAndAcceptEachNumber) {
  // The first word is the record's size in bytes: 6 words make 24 here, 8 words make 32 below.
  EXPECT_EQ(callprefs::RilStopRecord(), (std::vector<uint32_t>{24, 5, 0, 0, 0, 0xFFFF}));
  // Each number is sent as a range of its own, with the same start and end: 50 to 50, then 4352 to
  // 4352.
  EXPECT_EQ(callprefs::RilChannelRecord({50, 4352}, 0x4),
            (std::vector<uint32_t>{32, 7, 0x4, 1, 50, 50, 4352, 4352}));
}

TEST(BroadcastRecords, SmsRecordsCarryAtMostFiftyRanges) {
  EXPECT_EQ(callprefs::SmsStopRecord(), (std::vector<uint32_t>{28, 5, 1, 0, 0, 0, 0xFFFF}));
  std::vector<uint32_t> numbers;
  for (uint32_t n = 1; n <= 120; ++n) numbers.push_back(1000 + n);
  // With this 0 there are 121 numbers, which must split into 50, 50 and 21.
  numbers.push_back(0);
  const auto records = callprefs::SmsChannelRecords(numbers, 0x2);
  ASSERT_EQ(records.size(), 3u);
  const size_t counts[] = {50, 50, 21};
  // Runs on across the records, so a number lost, repeated or reordered at a split shows up.
  size_t at = 0;
  for (size_t r = 0; r < 3; ++r) {
    const auto& record = records[r];
    ASSERT_EQ(record.size(), 5 + 2 * counts[r]);
    // Five leading words take 20 bytes and each range 8: a full record has 420 bytes, the last one
    // 20 + 8 * 21 = 188.
    EXPECT_EQ(record[0], 20 + 8 * counts[r]);
    EXPECT_EQ(record[1], 7u);
    EXPECT_EQ(record[2], counts[r]);
    EXPECT_EQ(record[3], 0x2u);
    EXPECT_EQ(record[4], 1u);
    for (size_t i = 0; i < counts[r]; ++i, ++at) {
      EXPECT_EQ(record[5 + 2 * i], numbers[at]);
      EXPECT_EQ(record[6 + 2 * i], numbers[at]);
    }
  }
  // Number 0 sits in the last range and is carried like the others, not treated as an end mark.
  EXPECT_EQ(records[2][5 + 2 * 20], 0u);
  EXPECT_TRUE(callprefs::SmsChannelRecords({}, 0x2).empty());
}

TEST_F(BroadcastTest, LoadsTheItemsSkippingMissingKeysAndWrongTypes) {
  Write(kKey, u"Enable", 1);
  Write(kKey, u"CH0", 1);
  Write(kKey, u"Language", 3);
  // Four items are announced but only three keys exist. The missing key is skipped without ending
  // the read, while the item whose Number has the wrong type stays in the list with number 0.
  Write(kKey, u"TotalItems", 4);
  Write(Item(0), u"Number", 50);
  Write(Item(0), u"bChecked", 1);
  platform::reg::WriteString(HKEY_CURRENT_USER, Item(0), u"Name", u"A name longer than thirty characters in all");
  // item1 missing; item2 with a Number of the wrong type.
  platform::reg::WriteString(HKEY_CURRENT_USER, Item(2), u"Number", u"7");
  Write(Item(3), u"Number", 4352);
  const auto settings = callprefs::LoadBroadcastSettings();
  EXPECT_TRUE(settings.enable);
  EXPECT_TRUE(settings.ch0);
  EXPECT_EQ(settings.language, 3u);
  ASSERT_EQ(settings.channels.size(), 3u);
  // The name is cut to 29 characters.
  EXPECT_EQ(settings.channels[0].name, u"A name longer than thirty cha");
  EXPECT_EQ(settings.channels[0].number, 50u);
  EXPECT_TRUE(settings.channels[0].checked);
  EXPECT_EQ(settings.channels[1].number, 0u);
  EXPECT_EQ(settings.channels[2].number, 4352u);
  EXPECT_FALSE(settings.channels[2].checked);
  EXPECT_EQ(callprefs::CheckedNumbers(settings.channels), (std::vector<uint32_t>{50}));
}

TEST_F(BroadcastTest, ATotalBeyondTheListReadsAtMostAThousandItems) {
  Write(kKey, u"TotalItems", 0xFFFFFFFF);
  // More items exist than may be loaded, so it is the limit that ends the read and not a missing
  // key.
  for (int d = 0; d < 1002; ++d) Write(Item(d), u"Number", static_cast<DWORD>(d));
  const auto settings = callprefs::LoadBroadcastSettings();
  ASSERT_EQ(settings.channels.size(), callprefs::kMaxChannels);
  EXPECT_EQ(settings.channels.back().number, 999u);
}

TEST_F(BroadcastTest, SimImportAddsEachIdentifierCheckedAndNamed) {
  Write(kKey, u"CBMI_Size", 1);
  Write(kKey, u"CBMIR_Size", 1);
  Write(kKey, u"CH0", 1);
  // An outdated count: the import has to replace it with its own total of 5.
  Write(kKey, u"TotalItems", 7);
  Write(kCbmi, u"CBMI0", 50);
  Write(kCbmir, u"CBMIRMin0", 4352);
  Write(kCbmir, u"CBMIRMax0", 4355);
  // A range that repeats a listed identifier checks it again; a reversed one adds nothing.
  Write(kCbmir, u"CBMIRMin1", 50);
  // The range 50 to 50 repeats CBMI0, so it must not produce a second item.
  Write(kCbmir, u"CBMIRMax1", 50);
  Write(kCbmir, u"CBMIRMin2", 9);
  Write(kCbmir, u"CBMIRMax2", 8);
  const auto import = callprefs::ImportSimBroadcastChannels();
  EXPECT_TRUE(import.enable);
  EXPECT_EQ(import.max_selected, 1u);
  EXPECT_EQ(Read(kKey, u"Enable"), 1u);
  // The import clears CH0, which was set to 1 above.
  EXPECT_EQ(Read(kKey, u"CH0"), 0u);
  // One single identifier plus the four in 4352 to 4355, both ends included; the repeated and the
  // reversed range add none.
  EXPECT_EQ(Read(kKey, u"TotalItems"), 5u);
  const char16_t* names[] = {u"50", u"4352", u"4353", u"4354", u"4355"};
  const DWORD numbers[] = {50, 4352, 4353, 4354, 4355};
  for (int d = 0; d < 5; ++d) {
    EXPECT_EQ(Read(Item(d), u"Number"), numbers[d]);
    EXPECT_EQ(Read(Item(d), u"bChecked"), 1u);
    // An imported channel has no name of its own, so its number in decimal serves as the name.
    EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, Item(d), u"Name", u""), names[d]);
  }
}

TEST_F(BroadcastTest, SimImportWithoutRangeSizeStillTakesTheIdentifiers) {
  Write(kKey, u"CBMI_Size", 2);
  Write(kCbmi, u"CBMI0", 50);
  Write(kCbmi, u"CBMI1", 60);
  Write(kCbmi, u"CBMI3", 70);  // after a gap: not read
  // CBMIR_Size is not set in this test, so this range must not add channels: the total stays at
  // the two single identifiers.
  Write(kCbmir, u"CBMIRMin0", 4352);
  Write(kCbmir, u"CBMIRMax0", 4355);
  const auto import = callprefs::ImportSimBroadcastChannels();
  // The selection limit follows CBMI_Size.
  EXPECT_EQ(import.max_selected, 2u);
  EXPECT_EQ(Read(kKey, u"TotalItems"), 2u);
  EXPECT_EQ(Read(Item(1), u"Number"), 60u);
}

TEST_F(BroadcastTest, SimImportOfEmptyListsTurnsBroadcastOff) {
  // Starts switched on, so the 0 read below must have been written by the import.
  Write(kKey, u"Enable", 1);
  const auto import = callprefs::ImportSimBroadcastChannels();
  EXPECT_FALSE(import.enable);
  EXPECT_EQ(import.max_selected, 0u);
  EXPECT_EQ(Read(kKey, u"Enable"), 0u);
  // The count is stored as 0 and not merely left out, which would read as 0xDEAD.
  EXPECT_EQ(Read(kKey, u"TotalItems"), 0u);
}

// A SIM range over every identifier stops at the list's 1000 items instead of writing 65 536.
TEST_F(BroadcastTest, SimImportOfTheWholeRangeStopsAtTheListSize) {
  Write(kKey, u"CBMIR_Size", 2);
  Write(kCbmir, u"CBMIRMin0", 0);
  // The highest 32-bit value as an inclusive end: a 32-bit counter tested only with <= against it
  // would wrap to 0 and never finish.
  Write(kCbmir, u"CBMIRMax0", 0xFFFFFFFF);
  // A further range, met when the list is already full, must not change the total.
  Write(kCbmir, u"CBMIRMin1", 5);
  Write(kCbmir, u"CBMIRMax1", 5);
  callprefs::ImportSimBroadcastChannels();
  EXPECT_EQ(Read(kKey, u"TotalItems"), 1000u);
  EXPECT_EQ(Read(Item(999), u"Number"), 999u);
  // Identifiers 0 to 999 fill items 0 to 999, so the next key must not exist.
  EXPECT_EQ(Read(Item(1000), u"Number"), 0xDEADu);
  const auto settings = callprefs::LoadBroadcastSettings();
  EXPECT_EQ(callprefs::CheckedNumbers(settings.channels).size(), 1000u);
}

TEST_F(BroadcastTest, SaveWritesTheCheckedChannelsInListOrder) {
  // Leftovers in both lists, which the save has to clear before it writes its own values.
  Write(kCbmi, u"CBMI5", 1);
  Write(kCbmir, u"CBMIRMin0", 1);
  const std::vector<BroadcastChannel> channels = {{u"a", 70, true}, {u"b", 10, false}, {u"c", 30, true}};
  callprefs::SaveSimBroadcastChannels(channels, true, 3);
  EXPECT_EQ(Read(kCbmi, u"CBMI0"), 70u);
  // Values are numbered by checked channel, not by list position: 30 is third in the list but
  // becomes CBMI1, leaving no gap for the unchecked 10. The import stops at a gap, so this
  // matters.
  EXPECT_EQ(Read(kCbmi, u"CBMI1"), 30u);
  EXPECT_EQ(Read(kCbmi, u"CBMI2"), 0xDEADu);
  EXPECT_EQ(Read(kCbmi, u"CBMI5"), 0xDEADu);
  EXPECT_EQ(Read(kCbmir, u"CBMIRMin0"), 0xDEADu);

  // Broadcast off: the lists are deleted and nothing new is written.
  callprefs::SaveSimBroadcastChannels(channels, false, 3);
  HKEY key = nullptr;
  // The key itself must be gone, not just its values. The open is expected to fail, so there is no
  // handle to close.
  EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, kCbmi, 0, KEY_READ, &key), ERROR_SUCCESS);

  // Without a SIM list size the old values stay.
  Write(kCbmi, u"CBMI5", 1);
  callprefs::SaveSimBroadcastChannels(channels, true, 0);
  EXPECT_EQ(Read(kCbmi, u"CBMI5"), 1u);
  // A size of 0 skips only the deletion: the checked channels are still written, next to the old
  // CBMI5.
  EXPECT_EQ(Read(kCbmi, u"CBMI0"), 70u);
}

TEST_F(BroadcastTest, SavingTheListDeletesTheItemsBeyondItsCount) {
  for (int d = 0; d < 3; ++d) Write(Item(d), u"Number", static_cast<DWORD>(d));
  callprefs::BroadcastSettings settings;
  settings.ch0 = true;
  settings.language = 4;
  settings.channels = {{u"News", 50, true}, {u"Sport", 60, false}};
  // The last argument is the earlier item count. With 3 before and 2 now, item2 is left over and
  // has to be deleted.
  callprefs::SaveBroadcastSettings(settings, false, 3);
  // The second argument was false, so CH0 is not stored although settings.ch0 is true; the save
  // with true below stores it.
  EXPECT_EQ(Read(kKey, u"CH0"), 0xDEADu);
  EXPECT_EQ(Read(kKey, u"Language"), 4u);
  EXPECT_EQ(Read(kKey, u"TotalItems"), 2u);
  EXPECT_EQ(platform::reg::ReadString(HKEY_CURRENT_USER, Item(1), u"Name", u""), u"Sport");
  EXPECT_EQ(Read(Item(1), u"Number"), 60u);
  EXPECT_EQ(Read(Item(1), u"bChecked"), 0u);
  EXPECT_EQ(Read(Item(0), u"bChecked"), 1u);
  HKEY key = nullptr;
  EXPECT_NE(RegOpenKeyEx(HKEY_CURRENT_USER, Item(2).c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  callprefs::SaveBroadcastSettings(settings, true, 2);
  EXPECT_EQ(Read(kKey, u"CH0"), 1u);
  // Loading the saved list again gives the same number of channels.
  EXPECT_EQ(callprefs::LoadBroadcastSettings().channels.size(), 2u);
}

}  // namespace
