// List operations and generic reference routines over the model's lists.
//
// Covered: positions and error codes of every list operation (record lists and text lists),
// that the list drops exactly the references it held, the kind checks of the reference
// routines, and the counts they leave. Not covered: lists without element release (there are
// none in this model).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ims/sip/list.h"

namespace sip {
namespace {

// Builds one-letter attributes whose order and reference counts show what the list operations did.
// The first tests drive insert, delete, set and get by position on record lists and text lists.
// The later ones raise, release, get and set references through routines that take a kind number
// and refuse one that doesn't fit the object. Counts are compared with the references the test
// itself holds, so a lost or extra reference shows up as a wrong number.
Ref<SdpAttr> attr(const char* name) {
  auto a = make<SdpAttr>();
  a->name = name;
  return a;
}

// Joins the names in list order, with "-" standing for a null element, so one string comparison
// checks both content and position.
std::string names(const List<SdpAttr>& l) {
  std::string out;
  for (const auto& a : l) out += a ? a->name : std::string("-");
  return out;
}

// Each row builds a fresh list from the letters of start, applies one operation and compares
// result, error code and remaining order. Insert accepts an index equal to the count, while delete
// and set need an existing element: with "ab", insert at 2 gives "abx", but with "abc", delete at
// 3 is refused and the list stays as it was.
TEST(ListOps, InsertDeleteAndSetByPosition) {
  struct Row {
    const char* legend;
    const char* start;  // one attribute per letter
    enum { Insert, Delete, Set } op;
    std::uint32_t index;
    int ok;
    Error err;
    const char* after;
  } rows[] = {
      {"insert into empty at 0 appends", "", Row::Insert, 0, 1, kErrNone, "x"},
      {"insert into empty at 1", "", Row::Insert, 1, 0, kErrInvalidIndex, ""},
      {"insert at 0 prepends", "ab", Row::Insert, 0, 1, kErrNone, "xab"},
      {"insert in the middle", "ab", Row::Insert, 1, 1, kErrNone, "axb"},
      {"insert at count appends", "ab", Row::Insert, 2, 1, kErrNone, "abx"},
      {"insert past count", "ab", Row::Insert, 3, 0, kErrInvalidIndex, "ab"},
      {"delete the head", "abc", Row::Delete, 0, 1, kErrNone, "bc"},
      {"delete the tail", "abc", Row::Delete, 2, 1, kErrNone, "ab"},
      {"delete past the end", "abc", Row::Delete, 3, 0, kErrInvalidIndex, "abc"},
      {"delete from empty", "", Row::Delete, 0, 0, kErrInvalidIndex, ""},
      {"set in the middle", "abc", Row::Set, 1, 1, kErrNone, "axc"},
      {"set past the end", "abc", Row::Set, 3, 0, kErrInvalidIndex, "abc"},
      {"set in empty", "", Row::Set, 0, 0, kErrInvalidIndex, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    List<SdpAttr> l;
    Error err = 0;
    for (const char* c = r.start; *c; ++c) ASSERT_TRUE(sip_listAppend(&l, attr(std::string(1, *c).c_str()), &err));
    std::vector<Ref<SdpAttr>> before(l.begin(), l.end());  // holds every old element once more
    int ok = 0;
    switch (r.op) {
      case Row::Insert: ok = sip_listInsertAt(&l, r.index, attr("x"), &err); break;
      case Row::Delete: ok = sip_listDeleteAt(&l, r.index, &err); break;
      case Row::Set: ok = sip_listSetAt(&l, r.index, attr("x"), &err); break;
    }
    EXPECT_EQ(ok, r.ok);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(names(l), r.after);
    // An element still in the list has the list's reference and ours; a dropped one only ours.
    for (const auto& old : before) {
      bool kept = std::find(l.begin(), l.end(), old) != l.end();
      // Deleting index 0 of "abc" leaves a with a count of 1, held by before alone, while b and c
      // stay at 2.
      EXPECT_EQ(old->refCount, kept ? 2 : 1) << old->name;
    }
  }
}

TEST(ListOps, AppendAfterDeletingTheTail) {
  List<SdpAttr> l;
  Error err = 0;
  for (const char* n : {"a", "b", "c"}) ASSERT_TRUE(sip_listAppend(&l, attr(n), &err));
  // Removing the last element must leave the list able to append: d has to follow b, giving "abd"
  // and a size of 3.
  ASSERT_TRUE(sip_listDeleteAt(&l, 2, &err));
  ASSERT_TRUE(sip_listAppend(&l, attr("d"), &err));
  EXPECT_EQ(names(l), "abd");
  std::uint32_t n = 0;
  ASSERT_TRUE(sip_listSizeOf(&l, &n, &err));
  EXPECT_EQ(n, 3u);
  ASSERT_TRUE(sip_listDeleteAll(&l, &err));
  ASSERT_TRUE(sip_listSizeOf(&l, &n, &err));
  EXPECT_EQ(n, 0u);
}

TEST(ListOps, GetAtAndMissingLists) {
  List<SdpAttr> l;
  Error err = 0;
  SdpAttr* got = nullptr;
  // An empty list answers kErrDoesNotExist even for index 0; once it has an element, an index past
  // the end gives kErrInvalidIndex instead.
  EXPECT_FALSE(sip_listGetAt(&l, 0, &got, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  auto a = attr("a");
  ASSERT_TRUE(sip_listAppend(&l, a, &err));
  ASSERT_TRUE(sip_listGetAt(&l, 0, &got, &err));
  EXPECT_EQ(got, a.get());
  EXPECT_EQ(a->refCount, 2);  // no reference handed out
  EXPECT_FALSE(sip_listGetAt(&l, 1, &got, &err));
  EXPECT_EQ(err, kErrInvalidIndex);

  List<SdpAttr>* none = nullptr;
  // Starts at 7 to show that the size routine writes 0 to the output even when it fails on a null
  // list.
  std::uint32_t n = 7;
  EXPECT_FALSE(sip_listSizeOf(none, &n, &err));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(err, kErrDoesNotExist);
  EXPECT_FALSE(sip_listAppend(none, attr("x"), &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  EXPECT_FALSE(sip_listInit(none, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  // This count routine reports a null list as kErrInvalidParam, where the sip_list routines above
  // report kErrDoesNotExist.
  EXPECT_FALSE(sip_getListCount(none, &n, &err));
  EXPECT_EQ(err, kErrInvalidParam);
  // Without an error slot the append is refused and the list keeps its single element.
  EXPECT_FALSE(sip_listAppend(&l, attr("x"), nullptr));
  EXPECT_EQ(l.size(), 1u);

  // Initialising a list that is in use empties it and drops its references, so a falls back to the
  // test's own.
  ASSERT_TRUE(sip_listInit(&l, &err));
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(a->refCount, 1);  // the list's reference went with it
}

TEST(ListOps, TextLists) {
  std::vector<std::string> l;
  Error err = 0;
  ASSERT_TRUE(sip_listAppend(&l, std::string("b"), &err));
  ASSERT_TRUE(sip_listInsertAt(&l, 0, std::string("a"), &err));
  // Index 2 equals the current count, so this insert appends.
  ASSERT_TRUE(sip_insertListElementAtIndex(&l, "c", 2, SipObjectText, &err));
  EXPECT_EQ(l, (std::vector<std::string>{"a", "b", "c"}));
  std::string_view v;
  ASSERT_TRUE(sip_listGetAt(&l, 1, &v, &err));
  EXPECT_EQ(v, "b");
  // An empty text still occupies position 1, but fetching it by kind reports kErrDoesNotExist; "c"
  // therefore stays at index 2.
  ASSERT_TRUE(sip_listSetAt(&l, 1, std::string(), &err));
  EXPECT_FALSE(sip_getListElementAtIndex(&l, &v, 1, SipObjectText, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  ASSERT_TRUE(sip_getListElementAtIndex(&l, &v, 2, SipObjectText, &err));
  EXPECT_EQ(v, "c");
  // The index is valid here; the refusal comes from a record kind being used on a text list.
  EXPECT_FALSE(sip_getListElementAtIndex(&l, &v, 2, SipObjectSdpAttr, &err));
  EXPECT_EQ(err, kErrInvalidType);
}

// Every row raises and releases the same body with the same kind, so the count must return to 1
// whether the pair was accepted, ignored or refused. A row that left the count changed would also
// upset the rows after it.
TEST(RefObjects, RaiseAndReleaseByKind) {
  auto body = make<SipMsgBody>();
  auto msg = make<SipMessage>();
  auto sdp = make<SdpMessage>();
  Error err = 0;
  struct Row {
    const char* legend;
    std::uint32_t kind;
    int ok;
    Error err;
    std::uint16_t countAfterRaise;
  } rows[] = {
      {"own kind counts", SipObjectSipMsgBody, 1, kErrNone, 2},
      {"not counted does nothing", SipObjectNotCounted, 1, kErrNone, 1},
      {"another record's kind", SipObjectSdpMessage, 0, kErrInvalidType, 1},
      {"text kind", SipObjectText, 0, kErrInvalidType, 1},
      {"past the last kind", 11, 0, kErrInvalidType, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    EXPECT_EQ(sip_raiseRefObject(body.get(), r.kind, &err), r.ok);
    EXPECT_EQ(err, r.err);
    EXPECT_EQ(body->refCount, r.countAfterRaise);
    EXPECT_EQ(sip_releaseRefObject(body.get(), r.kind, &err), r.ok);
    EXPECT_EQ(body->refCount, 1);
  }
  ASSERT_TRUE(sip_raiseRefObject(msg.get(), SipObjectSipMessage, &err));
  ASSERT_TRUE(sip_raiseRefObject(sdp.get(), SipObjectSdpMessage, &err));
  EXPECT_EQ(msg->refCount, 2);
  EXPECT_EQ(sdp->refCount, 2);
  ASSERT_TRUE(sip_releaseRefObject(msg.get(), SipObjectSipMessage, &err));
  ASSERT_TRUE(sip_releaseRefObject(sdp.get(), SipObjectSdpMessage, &err));
  EXPECT_EQ(msg->refCount, 1);
  // Raising or releasing a null record is accepted as long as the kind matches the pointer's type.
  EXPECT_TRUE(sip_raiseRefObject(static_cast<SdpMedia*>(nullptr), SipObjectSdpMedia, &err));
  EXPECT_TRUE(sip_releaseRefObject(static_cast<SdpMedia*>(nullptr), SipObjectSdpMedia, &err));

  // The last release through the routine frees the record (the leak check sees the rest).
  Ref<SdpAttr> a = attr("b");
  SdpAttr* held = a.get();
  // The raise brings the count to 2 and the reset takes it to 1, so held stays valid until the
  // release below and must not be used after it.
  ASSERT_TRUE(sip_raiseRefObject(held, SipObjectSdpAttr, &err));
  a.reset();
  EXPECT_EQ(held->refCount, 1);
  EXPECT_TRUE(sip_releaseRefObject(held, SipObjectSdpAttr, &err));

  std::string text = "t";
  // Text has no count; releasing it clears the string.
  EXPECT_TRUE(sip_releaseRefObject(&text, SipObjectText, &err));
  EXPECT_TRUE(text.empty());
}

TEST(RefObjects, GetAndSetSlots) {
  Error err = 0;
  auto conn = make<SdpConnection>();
  Ref<SdpConnection> out;
  EXPECT_FALSE(sip_getRefObject(conn.get(), static_cast<Ref<SdpConnection>*>(nullptr), SipObjectSdpConnection, &err));
  EXPECT_EQ(err, kErrInvalidParam);
  EXPECT_FALSE(sip_getRefObject(static_cast<SdpConnection*>(nullptr), &out, SipObjectSdpConnection, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  // The object and slot are both good, but the kind names another record type, so nothing is
  // handed out and the count stays put for the check of 2 below.
  EXPECT_FALSE(sip_getRefObject(conn.get(), &out, SipObjectSdpOrigin, &err));
  EXPECT_EQ(err, kErrInvalidType);
  ASSERT_TRUE(sip_getRefObject(conn.get(), &out, SipObjectSdpConnection, &err));
  EXPECT_EQ(out, conn);
  EXPECT_EQ(conn->refCount, 2);
  out.reset();

  auto media = make<SdpMedia>();
  auto other = make<SdpMedia>();
  // The slot begins as a second owner of other, so replacing its content must bring other from 2
  // back to 1.
  Ref<SdpMedia> slot = other;
  ASSERT_TRUE(sip_setRefObject(media.get(), &slot, SipObjectSdpMedia, &err));
  EXPECT_EQ(slot, media);
  EXPECT_EQ(media->refCount, 2);
  EXPECT_EQ(other->refCount, 1);  // the slot's old reference is dropped
  // A refused set leaves the slot holding media.
  EXPECT_FALSE(sip_setRefObject(other.get(), &slot, SipObjectSdpTime, &err));
  EXPECT_EQ(slot, media);
  // Setting null with the right kind is how a slot is cleared, and it gives up the slot's
  // reference to media.
  ASSERT_TRUE(sip_setRefObject(static_cast<SdpMedia*>(nullptr), &slot, SipObjectSdpMedia, &err));
  EXPECT_FALSE(slot);
  EXPECT_EQ(media->refCount, 1);
  EXPECT_FALSE(sip_setRefObject(media.get(), static_cast<Ref<SdpMedia>*>(nullptr), SipObjectSdpMedia, &err));
  EXPECT_EQ(err, kErrInvalidParam);

  std::string text;
  std::string_view view;
  // An empty string counts as not present, so the get fails until a text has been set.
  EXPECT_FALSE(sip_getRefObject(&text, &view, SipObjectText, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  ASSERT_TRUE(sip_setRefObject("v=0", &text, SipObjectText, &err));
  ASSERT_TRUE(sip_getRefObject(&text, &view, SipObjectText, &err));
  EXPECT_EQ(view, "v=0");
}

TEST(RefObjects, ListElementsAreCounted) {
  Error err = 0;
  List<SipMsgBody> bodies;
  auto b = make<SipMsgBody>();
  ASSERT_TRUE(sip_insertListElementAtIndex(&bodies, b.get(), 0, SipObjectSipMsgBody, &err));
  EXPECT_EQ(b->refCount, 2);
  // The list has one element, so 1 is the highest index an insert accepts and 3 is out of range.
  EXPECT_FALSE(sip_insertListElementAtIndex(&bodies, b.get(), 3, SipObjectSipMsgBody, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  EXPECT_EQ(b->refCount, 2);  // a refused insert leaves the count
  EXPECT_FALSE(sip_insertListElementAtIndex(&bodies, b.get(), 1, SipObjectSipRawBody, &err));
  EXPECT_EQ(err, kErrInvalidType);
  // A null element is allowed and takes up position 1, which the lookups below depend on.
  ASSERT_TRUE(sip_insertListElementAtIndex(&bodies, static_cast<SipMsgBody*>(nullptr), 1, SipObjectSipMsgBody, &err));

  Ref<SipMsgBody> out;
  ASSERT_TRUE(sip_getListElementAtIndex(&bodies, &out, 0, SipObjectSipMsgBody, &err));
  EXPECT_EQ(out, b);
  // The three references are b, the list's element and out.
  EXPECT_EQ(b->refCount, 3);
  EXPECT_FALSE(sip_getListElementAtIndex(&bodies, &out, 1, SipObjectSipMsgBody, &err));
  EXPECT_EQ(err, kErrDoesNotExist);  // empty element
  EXPECT_FALSE(sip_getListElementAtIndex(&bodies, &out, 2, SipObjectSipMsgBody, &err));
  EXPECT_EQ(err, kErrInvalidIndex);
  List<SipMsgBody> empty;
  EXPECT_FALSE(sip_getListElementAtIndex(&empty, &out, 0, SipObjectSipMsgBody, &err));
  EXPECT_EQ(err, kErrDoesNotExist);
  // Once the list and out have both let go, only b's own reference may remain.
  bodies.clear();
  out.reset();
  EXPECT_EQ(b->refCount, 1);
}

}  // namespace
}  // namespace sip
