// The entry dialogs' checks and the USIM fields they offer.
#include "radio/apps/cardkeeper/entry_rules.h"

#include <gtest/gtest.h>

#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/tests/usim_card.h"

namespace cardkeeper {
namespace {

// All cases use a name limit of 12 and a number limit of 20; message 0 means the entry is
// accepted. Twelve allows five Chinese characters, not six, while a long ASCII name passes. A
// leading "+" is not counted, so "+" with 20 digits passes and 21 digits do not. The number with
// "*31#" before its "+" passes with 24 characters in total.
TEST(EntryRules, Validation) {
  struct Case {
    const char* legend;
    std::u16string name;
    std::u16string number;
    uint32_t message;
  };
  const Case cases[] = {
      {"six Chinese characters at name length 12", u"\u738b\u5c0f\u660e\u5f20\u4e09\u674e", u"123", kNameTooLong},
      {"five Chinese characters", u"\u738b\u5c0f\u660e\u5f20\u4e09", u"123", 0},
      {"long ASCII name is the SIM manager's to cut", u"Maximilian Mustermann", u"123", 0},
      {"empty number", u"Ann", u"", kNumberEmpty},
      {"21 characters with +", u"Ann", u"+12345678901234567890", 0},
      {"21 digits", u"Ann", u"123456789012345678901", kNumberTooLong},
      {"international after #", u"Ann", u"*31#+1234567890123456789", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    EXPECT_EQ(ValidateEntry(c.name, c.number, 12, 20), c.message);
  }
}

// The offered length depends on the files of the card: email records of 22 bytes leave 20
// characters. An additional number may have 20 digits, or 40 when a free extension record, here 3,
// is passed in.
TEST(EntryRules, FieldsOfferedByTheUsim) {
  platform::testing::TestDevice phone;
  testing::UsimCard card;
  card.files[0] = {40, {testing::Bytes{0xA8, 0x05, 0xC0, 0x03, 0x4F, 0x3A, 0x01, 0xA9, 0x0A, 0xCA, 0x03, 0x4F, 0x50,
                                       0x05, 0xC4, 0x03, 0x4F, 0x11, 0x06, 0xA8, 0x05, 0xC4, 0x03, 0x4F, 0x12, 0x07}}};
  card.AddFile(2, 22, 2);
  card.AddFile(6, 17, 10);
  card.AddFile(7, 15, 250);
  card.LoadStructure({});
  EXPECT_EQ(NewEntryField(card, 1, kSlotEmail, 0).limit, 20u) << "type 2: record length less its tail";
  EXPECT_EQ(NewEntryField(card, 1, kSlotAnr1, 3).limit, 40u) << "a free extension record";
  EXPECT_EQ(NewEntryField(card, 1, kSlotAnr1, 0).limit, 20u);
  EXPECT_TRUE(NewEntryField(card, 1, kSlotAnr2, 0).available) << "type 1";
  // The first set covers indexes 1 to 250, so 251 falls into the next one.
  EXPECT_FALSE(NewEntryField(card, 251, kSlotEmail, 0).available) << "set 1 has no file";
  EXPECT_FALSE(NewEntryField(card, 0, kSlotEmail, 0).available) << "no free index";
  // The email file has two records, so marking both leaves none for a new entry.
  card.MarkRecord(0, kSlotEmail, 1, true);
  card.MarkRecord(0, kSlotEmail, 2, true);
  EXPECT_FALSE(NewEntryField(card, 1, kSlotEmail, 0).available) << "file full";
}

}  // namespace
}  // namespace cardkeeper
