// The USIM phonebook over a card behind the SIM record request: the index mapping, EF PBR
// parsing (shared, cut and lying records), the IAP links, type-2 e-mail and additional numbers
// with their EXT1 continuation, and clearing.
#include "radio/apps/cardkeeper/usim_phonebook.h"

#include <gtest/gtest.h>

#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/sim_codec.h"
#include "radio/apps/cardkeeper/tests/usim_card.h"

namespace cardkeeper {
namespace {

using testing::Bytes;
using testing::UsimWrite;

// Pads the TLVs with 0xFF, the filler of unused record bytes, up to `length`. The default of 40
// equals the record length SetUp gives file 0, so kPbrSet0, with 24 bytes of TLVs, gets 16 bytes
// of filler.
Bytes Pbr(Bytes tlvs, size_t length = 40) {
  tlvs.resize(length, 0xFF);
  return tlvs;
}

// Set 0: ADN (SFI 1), type-2 e-mail 4F50, first and second ANR; set 1: ADN (SFI 2), the same
// e-mail file, its own first ANR.
const Bytes kPbrSet0 = Pbr({0xA8, 0x05, 0xC0, 0x03, 0x4F, 0x3A, 0x01,
                            0xA9, 0x0F, 0xCA, 0x03, 0x4F, 0x50, 0x05, 0xC4, 0x03, 0x4F, 0x11, 0x06, 0xC4, 0x03, 0x4F, 0x12, 0x07});
// E-mail file 4F50 is the same as in set 0 and so counts as shared, while ANR file 4F21 differs
// from 4F11. There is no second ANR here, which the FieldPresent checks on index 251 rely on.
const Bytes kPbrSet1 = Pbr({0xA8, 0x05, 0xC0, 0x03, 0x4F, 0x3B, 0x02,
                            0xA9, 0x0A, 0xCA, 0x03, 0x4F, 0x50, 0x05, 0xC4, 0x03, 0x4F, 0x21, 0x06});

// Indexes count from 1 and run through sets of 250 records: 500 gives set (500 - 1) / 250 = 1 and
// record (500 - 1) % 250 + 1 = 250. The cases sit on both sides of each limit, and both 0 and 1001
// must be refused.
TEST(UsimIndex, MapsSimIndexesToSetsAndRecords) {
  struct Case {
    uint32_t index;
    bool ok;
    uint32_t set;
    uint32_t record;
  };
  const Case cases[] = {{1, true, 0, 1},      {250, true, 0, 250}, {251, true, 1, 1}, {500, true, 1, 250},
                        {1000, true, 3, 250}, {1001, false, 0, 0}, {0, false, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    uint32_t set = 0, record = 0;
    ASSERT_EQ(MapIndex(c.index, set, record), c.ok);
    if (c.ok) {
      EXPECT_EQ(set, c.set);
      EXPECT_EQ(record, c.record);
    }
  }
  // The same slot lies ten codes further on in each following set: the second ANR is 7 in set 0,
  // as SetUp adds it, and 27 in set 2.
  EXPECT_EQ(SlotFileCode(0, kSlotEmail), 2u);
  EXPECT_EQ(SlotFileCode(2, kSlotAnr2), 27u);
  EXPECT_EQ(SlotFileCode(3, kSlotSecondName), 43u);
  EXPECT_EQ(IapFileCode(0), 1u);
  EXPECT_EQ(IapFileCode(1), 11u);
}

TEST(UsimPbr, ParsesTypeListsEntriesAndSharing) {
  UsimSet set0, set1;
  CUsimPhonebook::ParsePbr(kPbrSet0, set0, nullptr);
  // The order of these lists matters beyond parsing. A kind's position in type2 is the byte of the
  // IAP record that links it, so here e-mail uses byte 0, ANR1 byte 1 and ANR2 byte 2.
  EXPECT_EQ(set0.type1, (std::vector<uint8_t>{kKindAdn}));
  EXPECT_EQ(set0.type2, (std::vector<uint8_t>{kKindEmail, kKindAnr1, kKindAnr2}));
  EXPECT_EQ(set0.adn_sfi, 1);
  EXPECT_EQ(set0.entries[kSlotEmail].tag, kTagType2);
  EXPECT_EQ(set0.entries[kSlotEmail].file_id, (std::array<uint8_t, 2>{0x4F, 0x50}));
  EXPECT_EQ(set0.entries[kSlotAnr2].file_id, (std::array<uint8_t, 2>{0x4F, 0x12}));
  EXPECT_EQ(set0.entries[kSlotSecondName].tag, 0);
  // Passing set 0 lets the parser compare file ids slot by slot. With nullptr, as for set 0 above,
  // there is nothing to share with.
  CUsimPhonebook::ParsePbr(kPbrSet1, set1, &set0);
  EXPECT_TRUE(set1.entries[kSlotEmail].shared);
  EXPECT_FALSE(set1.entries[kSlotAnr1].shared) << "another file id";
  // An entry carries the ADN SFI of its own set, because the records written for it end with that
  // SFI and the ADN record number.
  EXPECT_EQ(set1.entries[kSlotAnr1].adn_sfi, 2);
}

TEST(UsimPbr, ThirdAnrKeepsItsPlaceUnderThePreviousKind) {
  UsimSet set;
  // Length 0x0F covers three ANR entries of 5 bytes each.
  CUsimPhonebook::ParsePbr(Pbr({0xA9, 0x0F, 0xC4, 0x03, 0x4F, 0x11, 0x06, 0xC4, 0x03, 0x4F, 0x12, 0x07, 0xC4, 0x03,
                                0x4F, 0x13, 0x08}),
                           set, nullptr);
  // The third ANR still takes a place in the list, so the IAP byte of anything after it doesn't
  // shift, but the slot keeps the file id of the second, 4F12.
  EXPECT_EQ(set.type2, (std::vector<uint8_t>{kKindAnr1, kKindAnr2, kKindAnr2}));
  EXPECT_EQ(set.entries[kSlotAnr2].file_id, (std::array<uint8_t, 2>{0x4F, 0x12}));
}

// A length that runs past its container is cut to the bytes present, and what was parsed up to
// there still counts. Only the list sizes are compared here; the check after the loop covers the
// file id.
TEST(UsimPbr, BadRecordsGiveEmptyOrPartialSets) {
  struct Case {
    const char* legend;
    Bytes record;
    size_t type1;
    size_t type2;
  };
  const Case cases[] = {
      {"empty", {}, 0, 0},
      {"all 0xFF", Bytes(64, 0xFF), 0, 0},
      {"outer tag alone", {0xA8}, 0, 0},
      {"outer length beyond the record", {0xA8, 0xF0, 0xC0, 0x03, 0x4F, 0x3A}, 1, 0},
      {"inner length beyond the content", {0xA9, 0x04, 0xCA, 0x7F, 0x4F, 0x50}, 0, 1},
      {"inner tag without length", {0xA9, 0x01, 0xCA}, 0, 0},
      {"type 3 lists nothing", {0xAA, 0x05, 0xC2, 0x03, 0x4F, 0x4A, 0x08}, 0, 0},
      {"garbage then a set", {0x00, 0x13, 0xA8, 0x05, 0xC0, 0x03, 0x4F, 0x3A, 0x01}, 1, 0},
      {"more than 13 kinds", [] {
         // 0x3C is 60 bytes, 15 entries of 4 bytes each. The list must stop at 13 without running
         // over.
         Bytes r = {0xA9, 0x3C};
         for (int i = 0; i < 15; ++i) r.insert(r.end(), {0xC5, 0x02, 0x4F, static_cast<uint8_t>(i)});
         return r;
       }(), 0, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    UsimSet set;
    CUsimPhonebook::ParsePbr(c.record, set, nullptr);
    EXPECT_EQ(set.type1.size(), c.type1);
    EXPECT_EQ(set.type2.size(), c.type2);
  }
  UsimSet set;
  // The entry claims 0x7F bytes but only one follows, half a file id. The id must stay FF FF
  // instead of mixing 4F with filler.
  CUsimPhonebook::ParsePbr(Bytes{0xA9, 0x04, 0xCA, 0x7F, 0x4F}, set, nullptr);
  EXPECT_EQ(set.entries[kSlotEmail].file_id, (std::array<uint8_t, 2>{0xFF, 0xFF})) << "a cut file id is none";
}

class UsimPhonebookTest : public ::testing::Test {
 protected:
  // The files must be in place before LoadStructure, which reads their geometry and usage from the
  // card. Tests that replace a file afterwards change only what later reads and writes meet.
  void SetUp() override {
    card_.files[0] = {40, {kPbrSet0, kPbrSet1}};
    // One record for each of the 250 ADN records, with one link byte for each of the three type-2
    // kinds of set 0.
    card_.AddFile(1, 3, 250);   // IAP of set 0
    card_.AddFile(11, 3, 250);  // IAP of set 1
    // The 22 bytes are 20 for the text, then the ADN file's SFI and the ADN record number.
    card_.AddFile(2, 22, 10);   // e-mail, shared by sets 0 and 1
    card_.AddFile(6, 17, 10);
    card_.AddFile(7, 17, 10);
    card_.AddFile(16, 17, 10);
    card_.AddFile(kFileCodeExt1, 13, 10);
    card_.files[2].records[0] = Bytes(22, 0x00);  // record 1 is in use
    card_.LoadStructure({});
    ASSERT_TRUE(card_.available());
    // Each test counts writes from zero, so nothing logged during loading may remain.
    card_.writes.clear();
  }

  // Declared before card_, so it is destroyed after it; the card's destructor still has to join
  // its answering threads.
  platform::testing::TestDevice phone_;
  testing::UsimCard card_;
};

// Record 1 holds zeros instead of 0xFF and so counts as used, which makes 2 the first free record.
// A shared file is counted only in set 0; set 1's entry keeps length 0, so code that needs the
// geometry must go to the earlier set.
TEST_F(UsimPhonebookTest, LoadReadsGeometryAndUsage) {
  const UsimFileEntry& email = card_.set(0).entries[kSlotEmail];
  EXPECT_EQ(email.record_length, 22u);
  EXPECT_EQ(email.record_count, 10u);
  EXPECT_EQ(email.used, 1u);
  EXPECT_EQ(card_.FirstFreeRecord(0, kSlotEmail), 2u);
  EXPECT_EQ(card_.set(1).entries[kSlotEmail].record_length, 0u) << "shared: set 0's entry is used";
  EXPECT_EQ(card_.set(1).entries[kSlotAnr1].record_count, 10u);
  EXPECT_TRUE(card_.FieldPresent(251, kSlotEmail));
  EXPECT_FALSE(card_.FieldPresent(251, kSlotAnr2));
  EXPECT_FALSE(card_.FieldPresent(1001, kSlotEmail));
}

TEST_F(UsimPhonebookTest, NewEmailOfASharedFileGoesThroughSetZero) {
  // Index 251 is record 1 of set 1. kNoRecord says that no e-mail is linked yet, so a free record
  // has to be found.
  ASSERT_TRUE(card_.WriteExtraField(251, kSlotEmail, kNoRecord, u"a{b@x"));
  Bytes expected(22, 0xFF);
  // Five characters take six bytes: `{` needs the escape 0x1B before 0x28. `@` is 0x00 in the GSM
  // alphabet, so a zero byte doesn't end the text; the 0xFF filler does.
  const uint8_t gsm[] = {0x61, 0x1B, 0x28, 0x62, 0x00, 0x78};
  std::copy(std::begin(gsm), std::end(gsm), expected.begin());
  expected[20] = 2;  // set 1's ADN file
  expected[21] = 1;  // ADN record 1 of set 1
  // The data record is written before the IAP link, so the link never names a record that is still
  // unwritten.
  ASSERT_EQ(card_.writes.size(), 2u);
  EXPECT_EQ(card_.writes[0], (UsimWrite{2, 2, expected})) << "set 0's code and its first free record";
  EXPECT_EQ(card_.writes[1], (UsimWrite{11, 1, Bytes{0x02, 0xFF, 0xFF}})) << "set 1's IAP links record 2";
  EXPECT_EQ(card_.set(0).entries[kSlotEmail].used, 2u);
  EXPECT_EQ(card_.FirstFreeRecord(0, kSlotEmail), 3u);

  uint32_t linked = 0;
  std::u16string text;
  ASSERT_TRUE(card_.ReadExtraField(251, kSlotEmail, 20, linked, text));
  EXPECT_EQ(linked, 2u);
  EXPECT_EQ(text, u"a{b@x");
}

TEST_F(UsimPhonebookTest, LongNumberContinuesInAFreeExtensionRecord) {
  // Two little-endian counts, 16 records and 2 bitmap bytes, come before the bitmap. Bits run from
  // the high end and a clear bit is a free record: 0xDF is 11011111, so the third is free.
  Bytes usage = {16, 0, 0, 0, 2, 0, 0, 0, 0xDF, 0xFF};  // 16 records, record 3 free
  card_.usage = usage;
  const std::u16string number = u"1234567890123456789012345";
  ASSERT_TRUE(card_.WriteExtraField(250, kSlotAnr1, kNoRecord, number));
  ASSERT_EQ(card_.writes.size(), 3u);
  // Digits 21 to 25, "12345", go here as swapped nibbles in 3 bytes, with F filling the odd half
  // of the last: 21 43 F5.
  EXPECT_EQ(card_.writes[0], (UsimWrite{kFileCodeExt1, 3, Bytes{2, 3, 0x21, 0x43, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));
  const UsimWrite& anr = card_.writes[1];
  EXPECT_EQ(anr.code, 6u);
  EXPECT_EQ(anr.record, 1u);
  // Length 11 is the 0x81 type byte plus 10 bytes for the first 20 digits. Byte 14 names extension
  // record 3, and the last two bytes name ADN file 1, record 250.
  EXPECT_EQ(anr.bytes, (Bytes{0, 11, 0x81, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43, 0x65, 0x87, 0x09, 0xFF, 3, 1, 250}));
  EXPECT_EQ(card_.writes[2], (UsimWrite{1, 250, Bytes{0xFF, 0x01, 0xFF}}));

  uint32_t linked = 0;
  std::u16string text;
  ASSERT_TRUE(card_.ReadExtraField(250, kSlotAnr1, 20, linked, text));
  EXPECT_EQ(text, number);
  EXPECT_EQ(linked, 1u);

  // Shortened to 12 digits: the extension record is cleared and no longer linked.
  card_.writes.clear();
  // Passing the linked record makes the write reuse ANR record 1. Twelve digits take 6 bytes,
  // which with the type byte gives the length 7 checked below.
  ASSERT_TRUE(card_.WriteExtraField(250, kSlotAnr1, linked, u"123456789012"));
  ASSERT_EQ(card_.writes.size(), 3u);
  EXPECT_EQ(card_.writes[0], (UsimWrite{kFileCodeExt1, 3, Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(card_.writes[1].bytes[14], 0xFF);
  EXPECT_EQ(card_.writes[1].bytes[1], 7);
  ASSERT_TRUE(card_.ReadExtraField(250, kSlotAnr1, 20, linked, text));
  EXPECT_EQ(text, u"123456789012");
}

// This driver does not serve the usage bitmap: numbers stop at 20 digits.
TEST_F(UsimPhonebookTest, WithoutTheUsageBitmapLongNumbersFail) {
  // 21 digits need an extension record, and without the bitmap no free one can be found. The call
  // must fail before anything is written, so no shortened number reaches the card.
  EXPECT_FALSE(card_.WriteExtraField(5, kSlotAnr2, kNoRecord, u"+123456789012345678901"));
  EXPECT_TRUE(card_.writes.empty());
  // The plus sign goes into the type byte and takes no digit place, so these 20 digits still fit
  // in the record itself.
  EXPECT_TRUE(card_.WriteExtraField(5, kSlotAnr2, kNoRecord, u"+12345678901234567890")) << "21 characters with +";
}

TEST_F(UsimPhonebookTest, ClearingAnUnlinkedFieldWritesNothing) {
  ASSERT_TRUE(card_.WriteExtraField(7, kSlotEmail, kNoRecord, u""));
  EXPECT_TRUE(card_.writes.empty());
  uint32_t linked = 0;
  // The old text shows that a failed read empties its output instead of leaving the caller's
  // value.
  std::u16string text = u"old";
  EXPECT_FALSE(card_.ReadExtraField(7, kSlotEmail, 20, linked, text));
  EXPECT_EQ(linked, 0xFFu);
  EXPECT_EQ(text, u"");
}

// Clearing undoes both halves of a write: the data record returns to 0xFF, which marks it free,
// and the IAP byte to 0xFF, which unlinks it. The used count falls back to 1, for the record taken
// in SetUp.
TEST_F(UsimPhonebookTest, ClearingALinkedFieldFreesItsRecord) {
  ASSERT_TRUE(card_.WriteExtraField(3, kSlotEmail, kNoRecord, u"me@x"));
  ASSERT_EQ(card_.set(0).entries[kSlotEmail].used, 2u);
  card_.writes.clear();
  ASSERT_TRUE(card_.WriteExtraField(3, kSlotEmail, 2, u""));
  ASSERT_EQ(card_.writes.size(), 2u);
  EXPECT_EQ(card_.writes[0], (UsimWrite{2, 2, Bytes(22, 0xFF)}));
  EXPECT_EQ(card_.writes[1], (UsimWrite{1, 3, Bytes{0xFF, 0xFF, 0xFF}}));
  EXPECT_EQ(card_.set(0).entries[kSlotEmail].used, 1u);
}

TEST_F(UsimPhonebookTest, LongIapRecordKeepsItsFirstThirteenBytes) {
  // Replaced after loading, so the length of 20 is first met when the write reads this record. The
  // 13 bytes kept match the limit of 13 kinds in a set's list.
  card_.files[1] = {20, std::vector<Bytes>(250, Bytes(20, 0xFF))};
  ASSERT_TRUE(card_.WriteExtraField(9, kSlotAnr1, kNoRecord, u"555"));
  ASSERT_EQ(card_.writes.size(), 2u);
  EXPECT_EQ(card_.writes[1].code, 1u);
  EXPECT_EQ(card_.writes[1].bytes.size(), 13u);
  EXPECT_EQ(card_.writes[1].bytes[1], 1);
  EXPECT_EQ(card_.iap().size(), 13u);
}

TEST_F(UsimPhonebookTest, NoFieldAboveOneThousandOrInAFullFile) {
  // An index above 1000 must be refused before the card is asked, so the request count may not
  // move.
  int before = card_.requests;
  uint32_t linked = 0;
  std::u16string text;
  EXPECT_FALSE(card_.WriteExtraField(1001, kSlotEmail, kNoRecord, u"a@b"));
  EXPECT_FALSE(card_.ReadExtraField(1001, kSlotEmail, 20, linked, text));
  EXPECT_EQ(card_.requests, before);
  // Record 1 is used since SetUp, so marking 2 to 10 makes all ten records used without a write to
  // the card.
  for (uint32_t r = 2; r <= 10; ++r) card_.MarkRecord(0, kSlotEmail, r, true);
  EXPECT_TRUE(card_.FieldFull(1, kSlotEmail));
  EXPECT_TRUE(card_.FieldFull(251, kSlotEmail)) << "shared: set 0's count";
  EXPECT_FALSE(card_.WriteExtraField(1, kSlotEmail, kNoRecord, u"a@b"));
  EXPECT_TRUE(card_.writes.empty());
}

TEST_F(UsimPhonebookTest, BadRecordsFromTheCardGiveEmptyFields) {
  card_.files[1].records[0] = Bytes{0xFF, 0x04, 0xFF};  // links ANR1 record 4
  // Four bytes arrive instead of 17, and the length byte claims 0xFE. The reader must go by the
  // bytes it received.
  card_.files[6].records[3] = Bytes{0x00, 0xFE, 0x81, 0x21};  // cut, lying length
  uint32_t linked = 0;
  std::u16string text;
  EXPECT_FALSE(card_.ReadExtraField(1, kSlotAnr1, 20, linked, text));
  EXPECT_EQ(text, u"");
  // Length 2 is the type byte and one byte of digits, 0x21, read as "12". Byte 14 links extension
  // record 9, still all 0xFF; it adds no digits and doesn't spoil the first part.
  card_.files[6].records[3] = Bytes{0x00, 0x02, 0x81, 0x21, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x09, 0xFF, 0xFF};
  ASSERT_TRUE(card_.ReadExtraField(1, kSlotAnr1, 20, linked, text)) << "extension 9 is empty";
  EXPECT_EQ(text, u"12");
  card_.files[1].records[0] = Bytes{};
  EXPECT_FALSE(card_.ReadExtraField(1, kSlotAnr1, 20, linked, text)) << "empty IAP record";
}

TEST(UsimLoad, UnreadableReferenceFileEndsTheSession) {
  platform::testing::TestDevice phone;
  testing::UsimCard card;
  // The card has no files, so the first read of file 0 fails. Loading must stop there, hence the
  // single request.
  card.LoadStructure({});
  EXPECT_FALSE(card.available());
  EXPECT_FALSE(card.FieldPresent(1, kSlotEmail));
  EXPECT_EQ(card.requests, 1);
}

TEST(UsimLoad, DisabledFieldsAreNeverRead) {
  platform::testing::TestDevice phone;
  testing::UsimCard card;
  card.files[0] = {40, {kPbrSet0}};
  card.AddFile(2, 22, 10);
  card.AddFile(6, 17, 10);
  card.AddFile(7, 17, 10);
  // All three files are on the card and named in the reference record, so a length of 0 can only
  // mean that the disabled field's file was not asked for.
  card.LoadStructure({.email = false, .anr1 = true, .anr2 = false});
  EXPECT_EQ(card.set(0).entries[kSlotEmail].record_length, 0u);
  EXPECT_EQ(card.set(0).entries[kSlotAnr1].record_length, 17u);
  EXPECT_EQ(card.set(0).entries[kSlotAnr2].record_length, 0u);
}

}  // namespace
}  // namespace cardkeeper
