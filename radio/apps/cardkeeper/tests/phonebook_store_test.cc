// The SIM phonebook store over an in-memory SIM manager: the in-use map, the stored and deleted
// notifications turned into the named events, and the SIM manager's results as last error.
#include "radio/apps/cardkeeper/phonebook_store.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "radio/apps/cardkeeper/tests/fake_sim_manager.h"

namespace cardkeeper {
namespace {

class PhonebookStoreTest : public ::testing::Test {
 protected:
  // GetStatus supplies the capacity that ResetMap builds the map for, so the order matters. Tests
  // start with all 250 indexes free.
  void SetUp() override {
    ASSERT_EQ(store_.Open(), 0u);
    ASSERT_EQ(store_.GetStatus(), 0u);
    store_.ResetMap();
  }

  // A timeout of zero looks at the event without waiting.
  static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

  // Goes through the fake, which calls the listeners before it returns, so a test can check the
  // events straight afterwards.
  void Notify(uint32_t code, uint32_t index, uint32_t storage = kSimPhonebookStorage) {
    sim_.Notify(code, index, storage);
  }

  platform::testing::TestDevice device_;
  testing::FakeSimManager sim_;
  CSimPhonebookStore store_{sim_};
};

// With 1 to 3 in use, a notification without an index is taken to mean 4. That index is then
// marked as well, which moves the first free one to 5.
TEST_F(PhonebookStoreTest, StoredWithoutIndexTakesTheFirstFreeOne) {
  for (uint32_t i : {1u, 2u, 3u}) store_.MarkIndex(i, true);
  Notify(kSimNotifyEntryStored, kSimIndexUnknown);
  EXPECT_TRUE(Signalled(store_.stored_event()));
  EXPECT_EQ(store_.last_stored_index(), 4u);
  EXPECT_EQ(store_.FirstFreeIndex(), 5u);
}

// A notification counts when its storage is the phonebook, its index lies from 1 to the capacity
// of 250, and its code is stored or deleted. Each case breaks one of these conditions and must
// raise neither event.
TEST_F(PhonebookStoreTest, NotificationsOutsideThePhonebookAreIgnored) {
  struct Case {
    const char* legend;
    uint32_t code;
    uint32_t index;
    uint32_t storage;
  };
  store_.MarkIndex(7, true);
  const Case cases[] = {
      {"stored in the fixed-dialling storage", kSimNotifyEntryStored, 1, kSimFixedDialingStorage},
      {"deleted in the fixed-dialling storage", kSimNotifyEntryDeleted, 7, kSimFixedDialingStorage},
      {"deleted above the capacity", kSimNotifyEntryDeleted, 251, kSimPhonebookStorage},
      {"stored above the capacity", kSimNotifyEntryStored, 251, kSimPhonebookStorage},
      {"stored at 0", kSimNotifyEntryStored, 0, kSimPhonebookStorage},
      {"other code", 0x106, 1, kSimPhonebookStorage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.legend);
    Notify(c.code, c.index, c.storage);
    EXPECT_FALSE(Signalled(store_.stored_event()));
    EXPECT_FALSE(Signalled(store_.deleted_event()));
  }
  // Index 1 is still free, so the store reported for the fixed-dialling storage did not mark it in
  // the phonebook's map.
  EXPECT_EQ(store_.FirstFreeIndex(), 1u);
  store_.MarkIndex(1, true);
  EXPECT_EQ(store_.FirstFreeIndex(), 2u) << "index 7 stays used";
}

// The data is two 32-bit values, index and storage, so 8 bytes are the least that can be read. The
// handler is called directly because the fake always sends complete data.
TEST_F(PhonebookStoreTest, ShortOrMissingDataIsIgnored) {
  uint32_t data[2] = {1, kSimPhonebookStorage};
  store_.OnSimNotify(kSimNotifyEntryStored, nullptr, 8);
  store_.OnSimNotify(kSimNotifyEntryStored, data, 7);
  EXPECT_FALSE(Signalled(store_.stored_event()));
  store_.OnSimNotify(kSimNotifyEntryStored, data, 8);
  EXPECT_TRUE(Signalled(store_.stored_event()));
}

// An answer of 0 means that no index is free, which is possible because SIM indexes start at 1. It
// covers a capacity of 0, a full map, and a map still built for an earlier capacity.
TEST_F(PhonebookStoreTest, FirstFreeIndexAtTheEdges) {
  sim_.capacity = 0;
  ASSERT_EQ(store_.GetStatus(), 0u);
  store_.ResetMap();
  EXPECT_EQ(store_.FirstFreeIndex(), 0u) << "capacity 0";
  sim_.capacity = 3;
  ASSERT_EQ(store_.GetStatus(), 0u);
  EXPECT_EQ(store_.FirstFreeIndex(), 0u) << "capacity grown, map not yet rebuilt";
  // Index 3 is within the new capacity but beyond the map built for 0, so the mark must do no
  // harm. ResetMap then builds the map for three entries.
  store_.MarkIndex(3, true);
  store_.ResetMap();
  for (uint32_t i : {1u, 2u, 3u}) store_.MarkIndex(i, true);
  EXPECT_EQ(store_.FirstFreeIndex(), 0u) << "all used";
  store_.MarkIndex(2, false);
  EXPECT_EQ(store_.FirstFreeIndex(), 2u);
}

// The program's own writes and deletes come back as notifications, as changes from elsewhere do.
TEST_F(PhonebookStoreTest, WritesAndDeletesComeBackAsNotifications) {
  // A second store on the same SIM stands for another program; it has to learn of the changes
  // through its own connection.
  CSimPhonebookStore other(sim_);
  ASSERT_EQ(other.Open(), 0u);
  ASSERT_EQ(other.GetStatus(), 0u);
  other.ResetMap();
  ASSERT_EQ(store_.WriteEntry(5, u"Ann", u"*31#+441"), 0u);
  EXPECT_TRUE(Signalled(store_.stored_event()));
  EXPECT_EQ(store_.last_stored_index(), 5u);
  EXPECT_EQ(other.last_stored_index(), 5u);
  // The "+" after the "*31#" prefix still makes the number international, and reading it back
  // gives the same text. In "1+2" the "+" follows a digit, and the type stays 0.
  EXPECT_EQ(sim_.entries[5].address_type, 1u);
  EXPECT_EQ(sim_.entries[5].numbering_plan, 1u);
  ASSERT_EQ(store_.WriteEntry(6, u"Bo", u"1+2"), 0u);
  EXPECT_EQ(sim_.entries[6].address_type, 0u);

  std::u16string name, number;
  ASSERT_EQ(store_.ReadEntry(5, name, number), 0u);
  EXPECT_EQ(name, u"Ann");
  EXPECT_EQ(number, u"*31#+441");

  ASSERT_EQ(store_.DeleteEntry(5), 0u);
  EXPECT_TRUE(Signalled(store_.deleted_event()));
  EXPECT_EQ(store_.last_deleted_index(), 5u);
  EXPECT_EQ(other.last_deleted_index(), 5u);
  // Index 1 was never used in this test, so it is the first free one whatever happened to 5 and 6.
  EXPECT_EQ(store_.FirstFreeIndex(), 1u);
  ASSERT_EQ(other.Close(), 0u);
  // Closing the second store removes its listener; the one left belongs to the fixture's store.
  EXPECT_EQ(sim_.Listeners(), 1u);
}

// The flag stops the event alone. The map must follow the SIM in any case, or the next new entry
// could be given an index already in use.
TEST_F(PhonebookStoreTest, ReportFlagsSilenceTheEventsButNotTheMap) {
  store_.set_report_stores(false);
  Notify(kSimNotifyEntryStored, 1);
  EXPECT_FALSE(Signalled(store_.stored_event()));
  EXPECT_EQ(store_.FirstFreeIndex(), 2u);
}

// A failed read leaves the caller's strings as they were. Index 251 is above the capacity of 250
// and is refused as full. A later call that succeeds sets the last error back to 0, so it
// describes the latest call, not the latest failure.
TEST_F(PhonebookStoreTest, ErrorsAreTheLastError) {
  std::u16string name = u"keep", number = u"keep";
  EXPECT_EQ(store_.ReadEntry(9, name, number), kSimErrorEmptyLocation);
  EXPECT_EQ(store_.last_error(), kSimErrorEmptyLocation);
  EXPECT_EQ(name, u"keep");
  EXPECT_EQ(store_.DeleteEntry(9), kSimErrorEmptyLocation);
  EXPECT_EQ(store_.WriteEntry(251, u"x", u"1"), kSimErrorFull);
  ASSERT_EQ(store_.GetCaps(), 0u);
  EXPECT_EQ(store_.max_number_length(), 20u);
  EXPECT_EQ(store_.max_name_length(), 14u);
  EXPECT_EQ(store_.last_error(), 0u);
  ASSERT_EQ(store_.GetSmsStatus(), 0u);
  EXPECT_EQ(store_.sms_capacity(), 30u);
  sim_.status_error = kSimErrorBusy;
  EXPECT_EQ(store_.GetCaps(), kSimErrorBusy);
}

// The check opens a connection of its own and reports the status error, or the open error if it
// does not get that far; with both set, the open error is returned.
TEST_F(PhonebookStoreTest, QuickSimCheck) {
  EXPECT_EQ(CSimPhonebookStore::QuickSimCheck(sim_), 0u);
  sim_.status_error = kSimErrorNoSim;
  EXPECT_EQ(CSimPhonebookStore::QuickSimCheck(sim_), kSimErrorNoSim);
  sim_.open_error = kSimErrorRadioOff;
  EXPECT_EQ(CSimPhonebookStore::QuickSimCheck(sim_), kSimErrorRadioOff);
  // The one listener is the fixture's own store.
  EXPECT_EQ(sim_.Listeners(), 1u) << "the check opens without notifications";
}

// After a failed Open the store has no connection to work with. Later calls must return an error,
// and the write must leave the SIM's entries untouched.
TEST(PhonebookStoreOpen, FailedOpenLeavesCallsFailing) {
  platform::testing::TestDevice device;
  testing::FakeSimManager sim;
  sim.open_error = kSimErrorRadioOff;
  CSimPhonebookStore store(sim);
  EXPECT_EQ(store.Open(), kSimErrorRadioOff);
  EXPECT_NE(store.GetCaps(), 0u);
  EXPECT_NE(store.WriteEntry(1, u"a", u"1"), 0u);
  EXPECT_TRUE(sim.entries.empty());
}

}  // namespace
}  // namespace cardkeeper
