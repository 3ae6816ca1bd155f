// Information-element walk (well-formed, left-over bytes, a last element that lies about its
// length), pre-authentication candidates and the byte-string ordering.
#include <gtest/gtest.h>

#include <cstring>

#include "wlan/supplicant/crypto/tests/test_util.h"
#include "wlan/supplicant/crypto/key_utils.h"

namespace supplicant {
namespace {

using test_util::Bytes;
using test_util::Hex;

// Stores each element as hex, header included, so that order and extent can be compared at once.
struct Recorder : InformationElementVisitor {
  std::vector<std::string> seen;
  void Visit(const uint8_t* element, size_t length) override { seen.push_back(Hex(element, length)); }
};

TEST(InformationElements, Walk) {
  struct Row {
    const char* legend;
    const char* buffer;
    std::vector<std::string> visited;
    // The walk returns null when it used up the buffer, otherwise the first byte it could not use.
    // In 0001613005010203 the first element takes 3 bytes; the next claims 5 with 3 left, so it is
    // not visited and the offset is 3.
    int rest;  // offset of the returned pointer, -1 for none
  };
  const Row rows[] = {
      {"empty", "", {}, -1},
      {"one element", "0003616263", {"0003616263"}, -1},
      {"two elements, one empty", "dd00300101", {"dd00", "300101"}, -1},
      {"lone trailing byte", "000161dd", {"000161"}, 3},
      {"last element claims more than remains", "0001613005010203", {"000161"}, 3},
      {"first element claims too much", "00ff61", {}, 0},
      {"single byte", "30", {}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    const auto buffer = Bytes(r.buffer);
    Recorder recorder;
    const uint8_t* rest = WalkInformationElements(recorder, buffer.data(), buffer.size());
    EXPECT_EQ(recorder.seen, r.visited);
    if (r.rest < 0) {
      EXPECT_EQ(rest, nullptr);
    } else {
      EXPECT_EQ(rest, buffer.data() + r.rest);
    }
  }
}

TEST(PreauthCandidates, TakesFlaggedUnusedEntriesInOrder) {
  PreauthCandidateList list;
  auto entry = [](uint8_t last, uint8_t flags, uint8_t used) {
    PreauthCandidateEntry e{{0, 1, 2, 3, 4, last}, flags, used};
    return e;
  };
  // Only bit 0 of the flags counts: 3 qualifies and 2 does not. The third entry has the flag but
  // is already used, which leaves the second and the fourth.
  list.entries = {entry(1, 0, 0), entry(2, 1, 0), entry(3, 1, 1), entry(4, 3, 0), entry(5, 2, 0)};
  uint8_t out[6];
  ASSERT_TRUE(NextPreauthCandidate(list, out));
  EXPECT_EQ(Hex(out, 6), "000102030402");
  // The cursor stops one past the entry returned, so the next call goes on from there.
  EXPECT_EQ(list.cursor, 2u);
  ASSERT_TRUE(NextPreauthCandidate(list, out));
  EXPECT_EQ(Hex(out, 6), "000102030404");
  EXPECT_EQ(list.cursor, 4u);
  std::memset(out, 0xAA, 6);
  // The search runs to the end without a match; the cursor moves to 5, the output keeps its fill,
  // and a further call fails again.
  EXPECT_FALSE(NextPreauthCandidate(list, out));
  EXPECT_EQ(list.cursor, 5u);
  EXPECT_EQ(Hex(out, 6), "aaaaaaaaaaaa");
  EXPECT_FALSE(NextPreauthCandidate(list, out));
}

TEST(ByteStringLess, Ordering) {
  // Covers a prefix, an empty string, a shorter but greater string and a byte above 0x7F.
  const std::vector<uint8_t> empty, ab = {'a', 'b'}, abc = {'a', 'b', 'c'}, b = {'b'}, a_ff = {'a', 0xFF};
  EXPECT_TRUE(ByteStringLess(ab, abc));
  EXPECT_FALSE(ByteStringLess(abc, ab));
  EXPECT_TRUE(ByteStringLess(empty, ab));
  EXPECT_FALSE(ByteStringLess(ab, empty));
  EXPECT_FALSE(ByteStringLess(empty, empty));
  EXPECT_FALSE(ByteStringLess(ab, ab));
  EXPECT_TRUE(ByteStringLess(abc, b));
  EXPECT_TRUE(ByteStringLess(ab, a_ff));  // bytes compare unsigned
  // A strict weak ordering over all pairs: never both ways.
  const std::vector<std::vector<uint8_t>> all = {empty, ab, abc, b, a_ff};
  for (const auto& x : all) {
    // Pairs of a string with itself are included, so this also shows that nothing is less than
    // itself.
    for (const auto& y : all) EXPECT_FALSE(ByteStringLess(x, y) && ByteStringLess(y, x));
  }
}

}  // namespace
}  // namespace supplicant
