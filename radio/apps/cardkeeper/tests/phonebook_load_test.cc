// Loading the phonebook list in chunks over the store and a chunk reader that answers as the
// driver does: chunk bounds, the stop at the used count, "+" for international numbers, the range
// read's hidden entries, failed and malformed answers.
#include "radio/apps/cardkeeper/phonebook_load.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/tests/fake_sim_manager.h"

namespace cardkeeper {
namespace {

// What the chunk reader answers for one index. `hidden` is sent in range answers only, and type 1
// marks an international number.
struct SimEntry {
  std::u16string name;
  std::u16string number;
  uint32_t type = 0;
  uint32_t hidden = 0;
};

// Adds one record in the driver's layout. A range record has four more bytes behind it, the hidden
// flag, and different params. The entry starts zeroed, so a text shorter than its array ends with
// a terminator.
void Append(std::vector<uint8_t>& out, uint32_t index, const SimEntry& s, bool range) {
  RilPhonebookEntry e{};
  e.size = sizeof e;
  e.params = range ? 0xF : 0x7;
  e.index = index;
  e.address.type = s.type;
  std::copy(s.number.begin(), s.number.end(), e.address.address);
  std::copy(s.name.begin(), s.name.end(), e.text);
  const auto* p = reinterpret_cast<const uint8_t*>(&e);
  out.insert(out.end(), p, p + sizeof e);
  if (range) {
    const auto* h = reinterpret_cast<const uint8_t*>(&s.hidden);
    out.insert(out.end(), h, h + 4);
  }
}

class PhonebookLoadTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(store_.Open(), 0u); }

  // Answers with the entries from first to last inclusive, in index order, and notes the bounds
  // asked for. A chunk without entries is still a success with an empty answer, as unused indexes
  // are normal.
  ChunkReader Reader(bool range = false) {
    return [this, range](uint32_t first, uint32_t last, std::vector<uint8_t>& answer) {
      reads_.emplace_back(first, last);
      for (auto it = sim_entries_.lower_bound(first); it != sim_entries_.end() && it->first <= last; ++it) {
        Append(answer, it->first, it->second, range);
      }
      return true;
    };
  }

  // Names run against the indexes, so the loader has to sort them: with 1 to 12, index 1 gets "Nl"
  // and index 12 gets "Na". The entries go into both maps, because the used count comes from sim_
  // and the contents from sim_entries_.
  void Fill(uint32_t from, uint32_t to) {
    for (uint32_t i = from; i <= to; ++i) {
      sim_entries_[i] = {u"N" + std::u16string(1, static_cast<char16_t>(u'a' + (to - i) % 26)), u"1", 0};
      sim_.entries[i] = {};
    }
  }

  platform::testing::TestDevice phone_;
  testing::FakeSimManager sim_;
  CSimPhonebookStore store_{sim_};
  // What Reader answers with. A test keeps its indexes in step with sim_.entries, since the loader
  // compares what it has read with the used count.
  std::map<uint32_t, SimEntry> sim_entries_;
  std::vector<std::pair<uint32_t, uint32_t>> reads_;
};

// The capacity is 250, but the load stops once the 12 used entries have been found: ten in the
// first chunk and two in the second.
TEST_F(PhonebookLoadTest, TwelveEntriesAreTwoChunks) {
  Fill(1, 12);
  LoadResult r = LoadEntries(store_, Reader(), false);
  EXPECT_EQ(r.error, 0u);
  EXPECT_EQ(reads_, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}, {11, 20}}));
  ASSERT_EQ(r.rows.size(), 12u);
  EXPECT_TRUE(std::is_sorted(r.rows.begin(), r.rows.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  EXPECT_EQ(store_.FirstFreeIndex(), 13u) << "every index read is marked";
}

// The first chunk finds one of the two used entries, so a second is read, and its end is held to
// the capacity of 15 instead of 20. Type 1 puts the "+" before "123"; type 0 leaves "555" as it
// is.
TEST_F(PhonebookLoadTest, InternationalNumbersAndTheLastChunk) {
  sim_.capacity = 15;
  sim_entries_[14] = {u"Zed", u"123", 1};
  sim_entries_[3] = {u"Amy", u"555", 0};
  sim_.entries[14] = {};
  sim_.entries[3] = {};
  LoadResult r = LoadEntries(store_, Reader(), false);
  EXPECT_EQ(reads_, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 10}, {11, 15}}));
  EXPECT_EQ(r.rows, (std::vector<PhonebookRow>{{3, u"Amy", u"555"}, {14, u"Zed", u"+123"}}));
}

TEST_F(PhonebookLoadTest, EmptySimReadsNothing) {
  LoadResult r = LoadEntries(store_, Reader(), false);
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(reads_.empty());
}

// A hidden entry gives no row, yet its index is in use: it is marked in the map, which makes 3 the
// first free index. It also counts as found, so the load ends after one chunk instead of searching
// on.
TEST_F(PhonebookLoadTest, RangeReadLeavesHiddenEntriesOut) {
  sim_entries_[1] = {u"Shown", u"1", 0, 0};
  sim_entries_[2] = {u"Hidden", u"2", 0, 1};
  sim_.entries[1] = {};
  sim_.entries[2] = {};
  LoadResult r = LoadEntries(store_, Reader(true), true);
  EXPECT_EQ(r.rows, (std::vector<PhonebookRow>{{1, u"Shown", u"1"}}));
  EXPECT_EQ(reads_.size(), 1u) << "the hidden entry counts towards the used entries";
  EXPECT_EQ(store_.FirstFreeIndex(), 3u);
}

// The range read is not served by this driver: every chunk fails, the SIM has no error, and the
// list stays empty without a message.
TEST_F(PhonebookLoadTest, FailedChunksWithoutSimErrorGiveNoEntries) {
  Fill(1, 3);
  LoadResult r = LoadEntries(store_, [](uint32_t, uint32_t, std::vector<uint8_t>&) { return false; }, true);
  EXPECT_EQ(r.error, 0u);
  EXPECT_TRUE(r.rows.empty());
  // No entry is ever found, so the used count of 3 cannot end the load early and the whole
  // capacity is tried: 250 indexes in chunks of ten.
  EXPECT_EQ(r.chunks, 25u);
}

// The status call fails before a chunk is asked for, and its error becomes the result of the load.
TEST_F(PhonebookLoadTest, SimErrorsStopTheLoad) {
  Fill(1, 3);
  sim_.status_error = kSimErrorBusy;
  LoadResult r = LoadEntries(store_, Reader(), false);
  EXPECT_EQ(r.error, kSimErrorBusy);
  EXPECT_TRUE(reads_.empty());
}

// A record cut short at the end is dropped, and the complete one before it is kept.
TEST(PhonebookEntries, MalformedAnswersLoseOnlyWhatDoesNotFit) {
  std::vector<uint8_t> answer;
  Append(answer, 4, {u"Ann", u"1", 0}, false);
  Append(answer, 5, {u"Bob", u"2", 1}, false);
  answer.resize(answer.size() - 1);  // the second record cut by one byte
  std::vector<PhonebookRow> rows;
  std::vector<uint32_t> indexes;
  ParsePhonebookEntries(answer, false, rows, indexes);
  EXPECT_EQ(rows, (std::vector<PhonebookRow>{{4, u"Ann", u"1"}}));

  // With both arrays filled to the end, the parser has to stop at the array bound of 256
  // characters and not run on in search of a terminator.
  RilPhonebookEntry full{};
  std::fill(std::begin(full.text), std::end(full.text), u'x');  // no terminator
  std::fill(std::begin(full.address.address), std::end(full.address.address), u'9');
  std::vector<uint8_t> one(reinterpret_cast<uint8_t*>(&full), reinterpret_cast<uint8_t*>(&full) + sizeof full);
  rows.clear();
  ParsePhonebookEntries(one, false, rows, indexes);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name.size(), 256u);
  EXPECT_EQ(rows[0].number.size(), 256u);
  rows.clear();
  ParsePhonebookEntries(std::vector<uint8_t>(1055, 0), true, rows, indexes);
  EXPECT_TRUE(rows.empty());
}

}  // namespace
}  // namespace cardkeeper
