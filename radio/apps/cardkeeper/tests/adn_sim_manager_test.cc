// The SIM manager over EF ADN against what a card may answer: records too short for a number
// part, cut records, free records, status words of an error, indexes outside the file.
#include "radio/apps/cardkeeper/adn_sim_manager.h"

#include <gtest/gtest.h>

#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/sim_codec.h"
#include "radio/apps/cardkeeper/tests/scripted_sim_ril.h"

namespace cardkeeper {
namespace {

using Bytes = std::vector<uint8_t>;

// GET RESPONSE of a linear fixed file of `count` records of `length` bytes.
testing::ScriptedAnswer Geometry(uint8_t length, uint8_t count) {
  // The size is in bytes 2 and 3, high byte first, and the record length in byte 14. Geometry(28,
  // 3) gives 84 bytes, so 0 and 84. Even 255 records of 255 bytes, 65025, fit the two bytes.
  Bytes response(15, 0);
  const unsigned size = length * count;
  response[2] = static_cast<uint8_t>(size >> 8);
  response[3] = static_cast<uint8_t>(size);
  response[14] = length;
  return {1, testing::SimResponse(response)};
}

// The default status words 144 and 0 are 0x90 0x00, a card's success; the tests pass 148 and 2 for
// an error.
testing::ScriptedAnswer Record(Bytes bytes, uint32_t sw1 = 144, uint32_t sw2 = 0) {
  return {1, testing::SimResponse(std::move(bytes), sw1, sw2)};
}

Bytes Adn(std::u16string name, std::u16string number) {
  // 28 bytes leave 14 for the name beside the 14 of the number part.
  Bytes r(28);
  EXPECT_TRUE(EncodeAdnNumber(r, name, number, 14));
  return r;
}

class AdnSimManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(sim_.Open({}, connection_), 0u); }

  platform::testing::TestDevice phone_;
  testing::ScriptedSimRil session_;
  // Built on session_ and therefore declared after it; connection_ comes last, so it is destroyed
  // first.
  AdnSimManager sim_{session_};
  std::unique_ptr<SimConnection> connection_;
};

TEST_F(AdnSimManagerTest, ReadsEntriesAndTellsFreeAndBrokenRecords) {
  SimPhonebookEntry entry;
  // The answers are in the order of the commands: the file's geometry first, then the record.
  session_.answers = {Geometry(28, 3), Record(Adn(u"Ann", u"+4930"))};
  ASSERT_EQ(connection_->ReadPhonebookEntry(kSimPhonebookStorage, 1, entry), 0u);
  EXPECT_EQ(entry.text, u"Ann");
  EXPECT_EQ(entry.number, u"+4930");
  EXPECT_EQ(entry.address_type, 1u);

  struct Case {
    const char* legend;
    testing::ScriptedAnswer record;
    uint32_t error;
  };
  // A full-length record of 0xFF alone is an empty location. The cut one still has a readable name
  // but lacks the number part, and 29 bytes don't match the announced 28; both are failures, not
  // empty entries.
  const Case cases[] = {
      {"free record", Record(Bytes(28, 0xFF)), kSimErrorEmptyLocation},
      {"cut to 5 bytes", Record(Bytes{'A', 'n', 'n', 0xFF, 0xFF}), kSimErrorFailed},
      {"no bytes", Record({}), kSimErrorFailed},
      {"longer than its record", Record(Bytes(29, 0xFF)), kSimErrorFailed},
      {"error status words", Record(Adn(u"Ann", u"1"), 148, 2), kSimErrorFailed},
  };
  for (const Case& c : cases) {
    session_.answers = {Geometry(28, 3), c.record};
    EXPECT_EQ(connection_->ReadPhonebookEntry(kSimPhonebookStorage, 2, entry), c.error) << c.legend;
  }
  // No record is scripted, since the geometry is enough to refuse 4 in a file of 3, and 0 because
  // indexes start at 1.
  session_.answers = {Geometry(28, 3)};
  EXPECT_EQ(connection_->ReadPhonebookEntry(kSimPhonebookStorage, 4, entry), kSimErrorInvalidIndex);
  session_.answers = {Geometry(28, 3)};
  EXPECT_EQ(connection_->ReadPhonebookEntry(kSimPhonebookStorage, 0, entry), kSimErrorInvalidIndex);
}

TEST_F(AdnSimManagerTest, GeometryGivesLimitsAndRefusesRecordsWithoutANumberPart) {
  SimCaps caps;
  session_.answers = {Geometry(32, 10)};
  ASSERT_EQ(connection_->GetCaps(kSimCapsAll, caps), 0u);
  // 32 - 14 bytes of number part. A record of 13 can't hold even that part, so it is refused
  // below.
  EXPECT_EQ(caps.max_text_length, 18u);
  EXPECT_EQ(caps.max_address_length, 20u);
  session_.answers = {Geometry(13, 10)};
  EXPECT_EQ(connection_->GetCaps(kSimCapsAll, caps), kSimErrorFailed);
  // The result 3 in place of 1 stands for a command that failed as a whole, which must come out as
  // a missing SIM.
  session_.answers = {{3, testing::SimResponse({})}};
  EXPECT_EQ(connection_->GetCaps(kSimCapsAll, caps), kSimErrorNoSim);
}

TEST_F(AdnSimManagerTest, StatusCountsTheRecordsInUse) {
  uint32_t used = 0, total = 0;
  // The third record has a number but no name and still counts, so two of three are in use.
  session_.answers = {Geometry(28, 3), Record(Adn(u"Ann", u"1")), Record(Bytes(28, 0xFF)), Record(Adn(u"", u"112"))};
  ASSERT_EQ(connection_->GetPhonebookStatus(kSimPhonebookStorage, used, total), 0u);
  EXPECT_EQ(total, 3u);
  EXPECT_EQ(used, 2u);
  // An error midway fails the call instead of returning the count so far.
  session_.answers = {Geometry(28, 3), Record(Adn(u"Ann", u"1")), Record({}, 148, 2)};
  EXPECT_EQ(connection_->GetPhonebookStatus(kSimPhonebookStorage, used, total), kSimErrorFailed);
}

TEST_F(AdnSimManagerTest, WritesToTheFirstFreeRecordAndNotifies) {
  std::vector<std::pair<uint32_t, uint32_t>> notes;
  std::unique_ptr<SimConnection> listener;
  // A second connection listens while the first one writes. The first of the two 32-bit words in
  // the data is the index.
  ASSERT_EQ(sim_.Open([&](uint32_t code, const void* data, uint32_t size) {
    ASSERT_EQ(size, 8u);
    notes.emplace_back(code, static_cast<const uint32_t*>(data)[0]);
  }, listener), 0u);
  // Geometry, record 1 in use, record 2 free, then the answer to the write itself; hence index 2
  // in the note.
  session_.answers = {Geometry(28, 3), Record(Adn(u"Ann", u"1")), Record(Bytes(28, 0xFF)), Record({})};
  ASSERT_EQ(connection_->WritePhonebookEntry(kSimPhonebookStorage, kSimIndexUnknown, {u"+49", 1, 1, u"Bo"}), 0u);
  EXPECT_EQ(notes, (std::vector<std::pair<uint32_t, uint32_t>>{{kSimNotifyEntryStored, 2}}));
  // Both records are in use, so the search ends in kSimErrorFull and no answer for a write is
  // scripted.
  session_.answers = {Geometry(28, 2), Record(Adn(u"Ann", u"1")), Record(Adn(u"Bo", u"2"))};
  EXPECT_EQ(connection_->WritePhonebookEntry(kSimPhonebookStorage, kSimIndexUnknown, {u"3", 0, 1, u"Cy"}), kSimErrorFull);
  session_.answers = {Geometry(28, 2), Record({}, 148, 2)};
  EXPECT_EQ(connection_->WritePhonebookEntry(kSimPhonebookStorage, 1, {u"3", 0, 1, u"Cy"}), kSimErrorFailed);
  // Deleting a record that is already free is an error, not a silent success.
  session_.answers = {Geometry(28, 2), Record(Bytes(28, 0xFF))};
  EXPECT_EQ(connection_->DeletePhonebookEntry(kSimPhonebookStorage, 1), kSimErrorEmptyLocation);
  EXPECT_EQ(notes.size(), 1u) << "nothing written, nothing notified";
}

}  // namespace
}  // namespace cardkeeper
