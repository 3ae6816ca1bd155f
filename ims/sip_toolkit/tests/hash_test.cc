/*
 * Tests a reference-counted hash table with string keys and int elements. Fetching takes a count
 * and releasing gives it back, while the table holds one count of its own for each entry. Removing
 * an entry that is still held only marks it, and the last holder or a moving cursor unlinks it.
 * Elements the table itself disposes of pass through a release function, which records them so
 * that tests can tell disposal from handing back to the caller.
 */
#include "ims/sip_toolkit/hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sip {
namespace {

using Table = Uak_st_hashTable<std::string, int>;

std::uint32_t hashText(const std::string& k) { return uak_fn_uaElfHash(k.c_str()); }
// The table expects 0 for equal keys, as with strcmp.
int compareText(const std::string& a, const std::string& b) { return a == b ? 0 : 1; }

// The release function receives only the element, so it reaches the running test's vector through
// this pointer. It must be set for as long as the table can release anything.
std::vector<int>* released = nullptr;
void releaseElement(int& e) { released->push_back(e); }

class HashTable : public ::testing::Test {
 protected:
  void SetUp() override {
    released = &gone_;
    Error err = 0;
    ASSERT_EQ(uak_fn_uaHashInit(&t_, &hashText, &compareText, &releaseElement, nullptr, 500, 100, &err), 1);
    EXPECT_EQ(err, kErrNone);
  }
  void TearDown() override {
    // Freeing releases the elements that are left, so it has to come before the pointer is
    // cleared.
    Error err = 0;
    EXPECT_EQ(uak_fn_uaHashFree(&t_, &err), 1);
    released = nullptr;
  }
  // Walks the bucket chain directly. Unlike a fetch, it takes no count and also finds entries
  // marked for removal, so a test can look without disturbing the counts.
  Uak_st_hashEntry<std::string, int>* entryOf(const std::string& k) {
    for (auto* e = t_.bucketArray[hashText(k) % t_.buckets].get(); e; e = e->next.get())
      if (e->key == k) return e;
    return nullptr;
  }
  Table t_;
  std::vector<int> gone_;
};

TEST(ElfHash, MatchesTheSystemVDefinition) {
  // Reference values of the System V ABI hash.
  EXPECT_EQ(uak_fn_uaElfHash(nullptr), 0u);
  EXPECT_EQ(uak_fn_uaElfHash(""), 0u);
  EXPECT_EQ(uak_fn_uaElfHash("a"), 0x61u);
  EXPECT_EQ(uak_fn_uaElfHash("printf"), 0x077905a6u);
  EXPECT_EQ(uak_fn_uaElfHash("exit"), 0x0006cf04u);
  EXPECT_EQ(uak_fn_uaElfHash("syscall"), 0x0b09985cu);
  // Long texts fold the top nibble back in and stay below 2^28.
  EXPECT_LT(uak_fn_uaElfHash("a84c6a1f-a8d8-4bb6-9b1a-2c44f5e2c3a1@10.0.0.1"), 0x10000000u);
}

TEST_F(HashTable, FetchTwiceInModeOneAddsOneEntryWithCountThree) {
  int e = 7;
  EXPECT_EQ(uak_fn_uaHashFetch(&t_, std::string("k"), &e, kHashFetchOrAdd), 1);
  EXPECT_EQ(t_.entries, 1u);
  // One count for the table and one for the caller.
  EXPECT_EQ(entryOf("k")->refCount, 2);
  int other = 9;
  EXPECT_EQ(uak_fn_uaHashFetch(&t_, std::string("k"), &other, kHashFetchOrAdd), 1);
  // The key exists, so the stored 7 overwrites the caller's 9 and the 9 is not stored.
  EXPECT_EQ(other, 7);
  EXPECT_EQ(t_.entries, 1u);
  EXPECT_EQ(entryOf("k")->refCount, 3);
}

TEST_F(HashTable, FetchOnlyClearsTheElementWhenNothingMatches) {
  int e = 5;
  EXPECT_EQ(uak_fn_uaHashFetch(&t_, std::string("none"), &e, kHashFetchOnly), 0);
  EXPECT_EQ(e, 0);
  EXPECT_EQ(t_.entries, 0u);
}

// With the caller as the only holder, the entry goes at once. Key and element pass to the caller,
// who now owns them, so the release function must not run.
TEST_F(HashTable, ReleaseModeTwoHandsKeyAndElementBackWithoutReleasing) {
  int e = 3;
  ASSERT_EQ(uak_fn_uaHashFetch(&t_, std::string("k"), &e, kHashFetchOrAdd), 1);
  std::string key;
  int elem = 0;
  uak_fn_uaHashRelease(&t_, std::string("k"), kHashReleaseAndRemove, &key, &elem);
  EXPECT_EQ(key, "k");
  EXPECT_EQ(elem, 3);
  EXPECT_EQ(t_.entries, 0u);
  EXPECT_TRUE(gone_.empty());
  // No match clears both outputs.
  key = "x";
  elem = 1;
  uak_fn_uaHashRelease(&t_, std::string("k"), kHashReleaseAndRemove, &key, &elem);
  EXPECT_EQ(key, "");
  EXPECT_EQ(elem, 0);
}

TEST_F(HashTable, ReleaseModeTwoWhileHeldMarksTheEntryAndTheLastHolderUnlinksIt) {
  int e = 4;
  ASSERT_EQ(uak_fn_uaHashFetch(&t_, std::string("k"), &e, kHashFetchOrAdd), 1);
  ASSERT_EQ(uak_fn_uaHashFetch(&t_, std::string("k"), &e, kHashFetchOnly), 1);  // a second holder
  std::string key;
  int elem = 0;
  uak_fn_uaHashRelease(&t_, std::string("k"), kHashReleaseAndRemove, &key, &elem);
  // 0 means the element is not handed out yet, because the second holder may still be using it.
  EXPECT_EQ(elem, 0);
  ASSERT_NE(entryOf("k"), nullptr);
  EXPECT_EQ(entryOf("k")->removalPending, 1u);
  // A pending entry is not found any more.
  int probe = 1;
  EXPECT_EQ(uak_fn_uaHashFetch(&t_, std::string("k"), &probe, kHashFetchOnly), 0);
  // This was the last holder, so a plain release now completes the removal and returns the
  // element.
  uak_fn_uaHashRelease(&t_, std::string("k"), kHashReleaseOnly, &key, &elem);
  EXPECT_EQ(elem, 4);
  EXPECT_EQ(t_.entries, 0u);
}

TEST_F(HashTable, RemoveReleasesAnUnusedEntryThroughTheReleaseFunction) {
  int e = 11;
  ASSERT_EQ(uak_fn_uaHashFetch(&t_, std::string("k"), &e, kHashFetchOrAdd), 1);
  // Takes the count from 2 to 1, leaving only the table's own. Both outputs may be null.
  uak_fn_uaHashRelease(&t_, std::string("k"), kHashReleaseOnly, nullptr, nullptr);  // the caller's
  EXPECT_EQ(uak_fn_uaHashRemove(&t_, std::string("k")), 1);
  EXPECT_EQ(gone_, std::vector<int>{11});
  EXPECT_EQ(t_.entries, 0u);
  EXPECT_EQ(uak_fn_uaHashRemove(&t_, std::string("k")), 0);
}

TEST_F(HashTable, RemovingTheEntryUnderACursorFreesItWhenTheCursorMovesOn) {
  for (int i = 0; i < 3; ++i) {
    int e = i;
    std::string k = "key" + std::to_string(i);
    ASSERT_EQ(uak_fn_uaHashFetch(&t_, k, &e, kHashFetchOrAdd), 1);
    uak_fn_uaHashRelease(&t_, k, kHashReleaseOnly, nullptr, nullptr);
  }
  Uak_st_hashCursor<std::string, int> c;
  // The cursor holds a count on the entry it stands on, which is why the removal below can only
  // mark it.
  uak_fn_uaHashFirst(&t_, &c);
  ASSERT_NE(c.entry, nullptr);
  // Copied, because the entry is destroyed when the cursor moves on.
  std::string first = c.entry->key;
  EXPECT_EQ(uak_fn_uaHashRemove(&t_, first), 1);
  EXPECT_EQ(c.entry->removalPending, 1u);
  // A marked entry is still counted until it is unlinked.
  EXPECT_EQ(t_.entries, 3u);
  EXPECT_TRUE(gone_.empty());
  std::vector<std::string> seen{first};
  uak_fn_uaHashNext(&t_, &c);
  EXPECT_EQ(gone_.size(), 1u);
  EXPECT_EQ(t_.entries, 2u);
  while (c.entry) {
    seen.push_back(c.entry->key);
    uak_fn_uaHashNext(&t_, &c);
  }
  EXPECT_EQ(seen.size(), 3u);
  // The cursor left every count as it found it.
  EXPECT_EQ(entryOf(seen[1])->refCount, 1);
  EXPECT_EQ(entryOf(seen[2])->refCount, 1);
}

TEST_F(HashTable, EmptyTableGivesACursorWithNoEntry) {
  Uak_st_hashCursor<std::string, int> c;
  // A non-null start value, never dereferenced, so the check proves that the cursor was written.
  c.entry = reinterpret_cast<Uak_st_hashEntry<std::string, int>*>(&c);
  uak_fn_uaHashFirst(&t_, &c);
  EXPECT_EQ(c.entry, nullptr);
}

TEST_F(HashTable, CollidingKeysShareABucketAndStayApart) {
  // Keys whose hashes are equal modulo 500 land in one bucket.
  std::vector<std::string> keys;
  std::uint32_t bucket = hashText("seed") % 500;
  // Tries c0, c1 and so on until four keys share the bucket of the seed. The 500 must match the
  // bucket count given in SetUp.
  for (int i = 0; keys.size() < 4; ++i) {
    std::string k = "c" + std::to_string(i);
    if (hashText(k) % 500 == bucket) keys.push_back(k);
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Different elements, 100 to 103, would expose a lookup that stops at the wrong entry of the
    // chain.
    int e = static_cast<int>(i) + 100;
    ASSERT_EQ(uak_fn_uaHashFetch(&t_, keys[i], &e, kHashFetchOrAdd), 1);
  }
  EXPECT_EQ(t_.entries, 4u);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    int e = 0;
    ASSERT_EQ(uak_fn_uaHashFetch(&t_, keys[i], &e, kHashFetchOnly), 1);
    EXPECT_EQ(e, static_cast<int>(i) + 100);
  }
}

TEST_F(HashTable, FreeReleasesWhatIsLeft) {
  int e = 1;
  ASSERT_EQ(uak_fn_uaHashFetch(&t_, std::string("a"), &e, kHashFetchOrAdd), 1);
  e = 2;
  ASSERT_EQ(uak_fn_uaHashFetch(&t_, std::string("b"), &e, kHashFetchOrAdd), 1);
  Error err = 0;
  // Both entries are still held by the caller, yet freeing releases them. TearDown frees the table
  // once more, so a second call must succeed too.
  EXPECT_EQ(uak_fn_uaHashFree(&t_, &err), 1);
  EXPECT_EQ(gone_.size(), 2u);
  EXPECT_EQ(t_.entries, 0u);
}

}  // namespace
}  // namespace sip
