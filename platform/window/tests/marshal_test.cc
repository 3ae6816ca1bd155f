// The copies of pointer-carrying messages: a round trip through request and reply payloads, and
// payloads from another process that are cut or lie, refused before a procedure sees them.
#include "platform/window/src/marshal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/window/tests/peer_messages.h"

namespace {

using namespace platform::window_internal::marshal;
using platform::MessageLayout;
using window_peer::Record;

// Takes a message's data along its whole path: Pack turns the sender's lParam into request bytes,
// Materialize checks them and builds the receiver's copies, and Unpack writes their Reply back
// into the sender's memory. RecordLayout drives the record cases: name has no capacity field (-1),
// while answer takes its capacity from answerChars. The refusal cases bypass Pack and write their
// payloads by hand with PutU32.
MessageLayout RecordLayout() {
  return {MessageLayout::Kind::kRecord, sizeof(Record), true,
          {{offsetof(Record, name), -1}, {offsetof(Record, answer), static_cast<std::int32_t>(offsetof(Record, answerChars))}}};
}

// Appends the value in host byte order, so these payloads suit a reader on the same kind of
// machine.
void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + 4);
}

TEST(MarshalTest, ARecordRoundTripsWithItsTexts) {
  const auto layout = RecordLayout();
  char16_t answer[8] = {};
  Record r{5, 0, u"bob", answer, 8};
  const auto request = Pack(layout, 0, reinterpret_cast<LPARAM>(&r));
  ASSERT_TRUE(request);
  auto copies = Materialize(layout, 0, *request);
  ASSERT_NE(copies, nullptr);
  auto* there = reinterpret_cast<Record*>(copies->lParam());
  EXPECT_NE(there, &r);
  // The receiver needs its own text, because the sender's address means nothing in another
  // process.
  EXPECT_NE(there->name, r.name);
  EXPECT_EQ(std::u16string(there->name), u"bob");
  EXPECT_EQ(there->answerChars, 8);
  there->out = 99;
  std::memcpy(there->answer, u"abcdefgh", 8 * sizeof(char16_t));  // fills all of it, unterminated
  Unpack(layout, 0, reinterpret_cast<LPARAM>(&r), copies->Reply());
  EXPECT_EQ(r.out, 99);
  // The reply must leave the pointer itself alone: the text goes into the buffer the sender
  // supplied.
  EXPECT_EQ(r.answer, answer);
  EXPECT_EQ(std::u16string(answer), u"abcdefg");  // cut to the buffer and terminated
}

TEST(MarshalTest, PayloadsThatLieAreRefused) {
  const auto layout = RecordLayout();
  Record zero{};
  std::vector<std::uint8_t> record(reinterpret_cast<const std::uint8_t*>(&zero),
                                   reinterpret_cast<const std::uint8_t*>(&zero) + sizeof zero);
  // The size is written as given while the record's bytes are always complete, so a case can state
  // a false length.
  const auto withRecord = [&](std::uint32_t size) {
    std::vector<std::uint8_t> out;
    PutU32(out, size);
    out.insert(out.end(), record.begin(), record.end());
    return out;
  };
  std::vector<std::uint8_t> good = withRecord(sizeof(Record));
  PutU32(good, 0);  // name: null
  PutU32(good, 0);  // answer: null
  ASSERT_NE(Materialize(layout, 0, good), nullptr);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> payload;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"cut record", std::vector<std::uint8_t>(good.begin(), good.begin() + 10)});
  cases.push_back({"record size lies", withRecord(sizeof(Record) - 8)});
  auto trailing = good;
  trailing.push_back(0);
  cases.push_back({"trailing bytes", trailing});
  auto pointer = withRecord(sizeof(Record));
  const std::uintptr_t bogus = 0x7FFF12345678;
  // Skips the four-byte size to reach name inside the record. The tag written next still says
  // null, so the field holds an address that no text accompanies; taken over as it is, it would
  // hand the procedure a foreign pointer.
  std::memcpy(pointer.data() + 4 + offsetof(Record, name), &bogus, sizeof bogus);
  PutU32(pointer, 0);
  PutU32(pointer, 0);
  cases.push_back({"a bare pointer passed as a number", pointer});
  auto overlong = withRecord(sizeof(Record));
  PutU32(overlong, 1);
  PutU32(overlong, 4);
  PutU32(overlong, 5);  // more characters than its capacity
  for (int i = 0; i < 5; ++i) PutU32(overlong, 0);
  cases.push_back({"count over capacity", overlong});
  auto huge = withRecord(sizeof(Record));
  PutU32(huge, 1);
  PutU32(huge, kMaxTextChars + 1);
  // A count of 0 needs no characters, so the capacity is all that is wrong here.
  PutU32(huge, 0);
  PutU32(huge, 0);
  cases.push_back({"capacity over the limit", huge});
  auto badTag = withRecord(sizeof(Record));
  PutU32(badTag, 2);
  PutU32(badTag, 0);
  cases.push_back({"unknown tag", badTag});
  auto filled = withRecord(sizeof(Record));
  PutU32(filled, 0);
  PutU32(filled, 1);
  PutU32(filled, 0);  // the record's answerChars is 0
  PutU32(filled, 0);
  PutU32(filled, 0);
  cases.push_back({"out capacity not the record's", filled});
  auto cutText = withRecord(sizeof(Record));
  PutU32(cutText, 1);
  PutU32(cutText, 10);
  PutU32(cutText, 10);
  // Ten characters need 20 bytes and only these 4 follow.
  PutU32(cutText, 0);
  cases.push_back({"cut text", cutText});
  for (const auto& c : cases) EXPECT_EQ(Materialize(layout, 0, c.payload), nullptr) << c.what;

  const MessageLayout array{MessageLayout::Kind::kRecordArray, 8, false, {}};
  std::vector<std::uint8_t> many;
  // The size agrees with both wParam and the bytes added, which leaves the record limit as the
  // ground for refusal.
  PutU32(many, (kMaxRecords + 1) * 8);
  many.resize(many.size() + (kMaxRecords + 1) * 8);
  EXPECT_EQ(Materialize(array, kMaxRecords + 1, many), nullptr);
  const MessageLayout textOut{MessageLayout::Kind::kTextOut, 0, true, {}};
  std::vector<std::uint8_t> capacity;
  PutU32(capacity, 10);
  EXPECT_EQ(Materialize(textOut, 9, capacity), nullptr);  // capacity not wParam's
  EXPECT_NE(Materialize(textOut, 10, capacity), nullptr);
  const MessageLayout textIn{MessageLayout::Kind::kTextIn, 0, false, {}};
  std::vector<std::uint8_t> odd;
  // The count is in bytes: 3 is one and a half UTF-16 units.
  PutU32(odd, 3);
  odd.insert(odd.end(), {1, 0, 2});
  EXPECT_EQ(Materialize(textIn, 0, odd), nullptr);
  const MessageLayout local{MessageLayout::Kind::kLocalOnly, 0, false, {}};
  // 1 is no readable address, so Pack has to refuse by kind before it reads anything.
  EXPECT_FALSE(Pack(local, 0, 1));
  EXPECT_EQ(Materialize(local, 0, capacity), nullptr);
}

TEST(MarshalTest, AnUnterminatedTextInIsTerminatedOnArrival) {
  const MessageLayout textIn{MessageLayout::Kind::kTextIn, 0, false, {}};
  std::vector<std::uint8_t> payload;
  // Counts just the two characters, with no zero after them. The u16string below reads up to a
  // zero, so without one added on arrival it would run past the text.
  PutU32(payload, 4);
  payload.insert(payload.end(), {'h', 0, 'i', 0});
  const auto copies = Materialize(textIn, 0, payload);
  ASSERT_NE(copies, nullptr);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(copies->lParam())), u"hi");
}

}  // namespace
