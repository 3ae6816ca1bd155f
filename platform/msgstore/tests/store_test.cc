// The message store in one process: the default "SMS" store, properties of every kind, tables,
// recipients, copy and move, deletion, notifications on the store thread, and bad input.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/msgstore/mapi.h"
#include "platform/testing/testing.h"
#include "platform/testing/eventually.h"

namespace {

using platform::testing::Eventually;

// Owns one COM reference and releases it on destruction. Copying is deleted because two owners
// would release the same reference twice.
template <class T>
struct Ref {
  T* p = nullptr;
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  // Clears the pointer after the release, so a second call does nothing. TearDown counts on this:
  // it resets the fixture's references early, and their destructors call this again later.
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T* operator->() const { return p; }
  // For calls that return a new reference through a pointer. It does not release what is already
  // held, so use it only on an empty Ref.
  T** out() { return &p; }
  explicit operator bool() const { return p != nullptr; }
};

// Logs on to the default store before each test and keeps every folder a test opens until
// TearDown. The helpers pass entry ids around as std::string, used as plain bytes that may contain
// zeros.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, session_.out()), S_OK);
    Ref<IMAPITable> table;
    ASSERT_EQ(session_->GetMsgStoresTable(MAPI_UNICODE, table.out()), S_OK);
    SRowSet* rows = nullptr;
    // Asks for up to ten rows so that a second store would show up and fail the count of one.
    ASSERT_EQ(table->QueryRows(10, 0, &rows), S_OK);
    ASSERT_EQ(rows->cRows, 1u);
    ASSERT_EQ(rows->aRow[0].lpProps[0].ulPropTag, PR_ENTRYID);
    ASSERT_EQ(rows->aRow[0].lpProps[1].ulPropTag, PR_DISPLAY_NAME_W);
    EXPECT_EQ(std::u16string(rows->aRow[0].lpProps[1].Value.lpszW), u"SMS");
    // Refers into the row set, so the rows are freed only after the store is open.
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    ASSERT_EQ(session_->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_BEST_ACCESS,
                                     store_.out()),
              S_OK);
    FreeProws(rows);
  }
  void TearDown() override {
    // Folders, store and session are let go here and not left to the member destructors, which run
    // only after CloseStore and MAPIUninitialize.
    folders_.clear();
    store_.reset();
    session_.reset();
    platform::msgstore::CloseStore();
    MAPIUninitialize();
  }

  // Copies a binary property out before its buffer is freed. A missing property makes GetProps
  // return a warning instead of S_OK, so the result is then an empty string.
  std::string Binary(IMAPIProp* object, ULONG tag) {
    SizedSPropTagArray(1, tags) = {1, {tag}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    std::string out;
    if (object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values) == S_OK) {
      out.assign(reinterpret_cast<const char*>(values[0].Value.bin.lpb), values[0].Value.bin.cb);
    }
    MAPIFreeBuffer(values);
    return out;
  }

  // Reads the folder's entry id from the store property, then opens it. The fixture owns the
  // result, so a test must not release it. Null means that the store does not publish the tag, or
  // that the open failed.
  IMAPIFolder* Folder(ULONG tag) {
    const std::string id = Binary(store_.p, tag);
    IUnknown* object = nullptr;
    ULONG type = 0;
    if (store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())),
                          nullptr, MAPI_MODIFY, &type, &object) != S_OK) {
      return nullptr;
    }
    // OpenEntry succeeds for an empty id, so only the type tells that case from a real folder.
    if (type != MAPI_FOLDER) {  // an empty id opens the store itself
      object->Release();
      return nullptr;
    }
    // The deleter calls Release, since a COM object must not be destroyed with delete.
    folders_.emplace_back(static_cast<IMAPIFolder*>(object), [](IMAPIFolder* f) { f->Release(); });
    return folders_.back().get();
  }

  // Returns the entry ids in table order, which lets tests compare whole lists. It reads one row
  // at a time, each query going on from the last, until a query succeeds with no rows.
  static std::vector<std::string> Contents(IMAPIFolder* folder) {
    std::vector<std::string> ids;
    IMAPITable* table = nullptr;
    if (folder->GetContentsTable(0, &table) != S_OK) return ids;
    SizedSPropTagArray(1, columns) = {1, {PR_ENTRYID}};
    // With the entry id as the only column, lpProps[0] below is the id.
    table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    for (;;) {
      SRowSet* rows = nullptr;
      if (table->QueryRows(1, 0, &rows) != S_OK) break;
      // Noted before FreeProws, after which rows may not be read. The empty row set at the end has
      // to be freed as well.
      const bool done = rows->cRows == 0;
      if (!done) {
        const SBinary& bin = rows->aRow[0].lpProps[0].Value.bin;
        ids.emplace_back(reinterpret_cast<const char*>(bin.lpb), bin.cb);
      }
      FreeProws(rows);
      if (done) break;
    }
    table->Release();
    return ids;
  }

  platform::testing::TestDevice device_;
  Ref<IMAPISession> session_;
  Ref<IMsgStore> store_;
  std::vector<std::unique_ptr<IMAPIFolder, void (*)(IMAPIFolder*)>> folders_;
};

TEST_F(StoreTest, TheDefaultStorePublishesItsFolders) {
  // Runs parallel to names below: the same index gives a folder's tag and its expected display
  // name. The subtree folder's name is empty.
  const ULONG tags[] = {PR_CE_IPM_INBOX_ENTRYID, PR_CE_IPM_DRAFTS_ENTRYID, PR_IPM_OUTBOX_ENTRYID,
                        PR_IPM_SENTMAIL_ENTRYID, PR_IPM_WASTEBASKET_ENTRYID, PR_IPM_SUBTREE_ENTRYID};
  const char16_t* names[] = {u"Inbox", u"Drafts", u"Outbox", u"Sent Items", u"Deleted Items", u""};
  for (size_t i = 0; i < std::size(tags); ++i) {
    IMAPIFolder* folder = Folder(tags[i]);
    ASSERT_NE(folder, nullptr) << i;
    SizedSPropTagArray(1, name) = {1, {PR_DISPLAY_NAME_W}};
    ULONG count = 0;
    SPropValue* values = nullptr;
    ASSERT_EQ(folder->GetProps(reinterpret_cast<LPSPropTagArray>(&name), MAPI_UNICODE, &count, &values), S_OK);
    EXPECT_EQ(std::u16string(values[0].Value.lpszW), names[i]);
    MAPIFreeBuffer(values);
    EXPECT_EQ(Binary(folder, PR_ENTRYID).size(), platform::msgstore::kEntryIdBytes);
  }
  // The transport's own folders are not published by a new store.
  EXPECT_EQ(Folder(0x83EA0102), nullptr);
}

TEST_F(StoreTest, PropertiesOfEveryKindRoundTrip) {
  IMAPIFolder* inbox = Folder(PR_CE_IPM_INBOX_ENTRYID);
  ASSERT_NE(inbox, nullptr);
  Ref<IMessage> message;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, message.out()), S_OK);
  // Starts with a zero byte and ends with 0xFF, so handling the value as a C string or as text
  // would change it.
  BYTE blob[] = {0, 1, 2, 0xFF};
  SPropValue props[6]{};
  props[0].ulPropTag = PR_SUBJECT_W;
  props[0].Value.lpszW = const_cast<LPWSTR>(u"Hello \u00e9");
  props[1].ulPropTag = PR_MESSAGE_FLAGS;
  // A negative value shows that the sign survives storage.
  props[1].Value.l = -2;
  props[2].ulPropTag = 0x8017000B;
  props[2].Value.b = 1;
  props[3].ulPropTag = 0x80130040;
  // The low half has its top bit set, so a sign extension while joining the halves would spoil the
  // high one.
  props[3].Value.ft = {0x89ABCDEF, 0x01D00000};
  props[4].ulPropTag = 0x81000102;
  props[4].Value.bin = {sizeof blob, blob};
  props[5].ulPropTag = 0x80080003;
  props[5].Value.l = 3;
  // No save call follows. The second object below must see these values as soon as SetProps
  // returns.
  ASSERT_EQ(message->SetProps(6, props, nullptr), S_OK);

  // Read back through a second object opened by entry id, with one tag of the wrong type.
  const std::string id = Binary(message.p, PR_ENTRYID);
  // A separate object for the same message, so the values have to come from the store and not from
  // what the first object holds.
  Ref<IUnknown> again;
  ULONG type = 0;
  ASSERT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())),
                              nullptr, MAPI_BEST_ACCESS, &type, again.out()),
            S_OK);
  ASSERT_EQ(type, MAPI_MESSAGE);
  auto* reread = static_cast<IMessage*>(again.p);
  // Six tags that were set, one of them asked for with another type, then the parent's id and a
  // tag that was never set.
  SizedSPropTagArray(8, tags) = {8, {PR_SUBJECT_W, PR_MESSAGE_FLAGS, 0x8017000B, 0x80130040, 0x81000102, 0x8008001F,
                                     PR_PARENT_ENTRYID, 0x80990003}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  // Two of the eight tags fail, which makes the whole call a warning. All eight slots are still
  // filled, in the order of the tags.
  ASSERT_EQ(reread->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values),
            MAPI_W_ERRORS_RETURNED);
  ASSERT_EQ(count, 8u);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Hello \u00e9");
  EXPECT_EQ(values[1].Value.l, -2);
  EXPECT_EQ(values[2].Value.b, 1);
  EXPECT_EQ(values[3].Value.ft.dwLowDateTime, 0x89ABCDEFu);
  EXPECT_EQ(values[3].Value.ft.dwHighDateTime, 0x01D00000u);
  // The explicit length of 4 keeps the leading zero byte in the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(values[4].Value.bin.lpb), values[4].Value.bin.cb),
            std::string("\0\1\2\xFF", 4));
  EXPECT_EQ(values[5].ulPropTag, 0x8008000Au);  // stored as a long: asked as text it is missing
  EXPECT_EQ(values[5].Value.err, MAPI_E_NOT_FOUND);
  // The parent was not set by the test: it is the folder in which the message was created.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(values[6].Value.bin.lpb), values[6].Value.bin.cb),
            Binary(inbox, PR_ENTRYID));
  // A missing property comes back with its id kept and its type replaced by PT_ERROR: 0x80990003
  // becomes 0x8099000A.
  EXPECT_EQ(values[7].ulPropTag, 0x8099000Au);
  MAPIFreeBuffer(values);

  // A type the store does not keep is refused whole.
  SPropValue bad[2]{};
  // A valid change placed ahead of the bad one. The subject read at the end must still be the old
  // one, which shows that nothing from a refused call is written.
  bad[0].ulPropTag = PR_SUBJECT_W;
  bad[0].Value.lpszW = const_cast<LPWSTR>(u"changed");
  bad[1].ulPropTag = 0x80000005;  // PT_DOUBLE
  SPropProblemArray* problems = nullptr;
  EXPECT_EQ(message->SetProps(2, bad, &problems), MAPI_E_BAD_VALUE);
  ASSERT_NE(problems, nullptr);
  // The index is the position in the array passed in, so 1 is the PT_DOUBLE entry.
  EXPECT_EQ(problems->aProblem[0].ulIndex, 1u);
  MAPIFreeBuffer(problems);
  SizedSPropTagArray(1, subject) = {1, {PR_SUBJECT_W}};
  ASSERT_EQ(reread->GetProps(reinterpret_cast<LPSPropTagArray>(&subject), 0, &count, &values), S_OK);
  EXPECT_EQ(std::u16string(values[0].Value.lpszW), u"Hello \u00e9");
  MAPIFreeBuffer(values);
}

TEST_F(StoreTest, RecipientsAreAddedRemovedAndReplaced) {
  IMAPIFolder* drafts = Folder(PR_CE_IPM_DRAFTS_ENTRYID);
  ASSERT_NE(drafts, nullptr);
  Ref<IMessage> message;
  ASSERT_EQ(drafts->CreateMessage(nullptr, 0, message.out()), S_OK);
  // Builds an address list of two properties per recipient, type and address. The list only points
  // into rows and addresses, which stay alive until ModifyRecipients returns. Both have their
  // final size before any pointer is taken, so none is left dangling by a reallocation.
  auto add = [&](std::vector<std::u16string> addresses, ULONG flags) {
    std::vector<std::vector<SPropValue>> rows(addresses.size(), std::vector<SPropValue>(2));
    // ADRLIST ends in an array of variable length, so its size in bytes comes from the macro and
    // not from sizeof.
    std::vector<char> list_bytes(CbNewADRLIST(static_cast<ULONG>(addresses.size())));
    auto* list = reinterpret_cast<ADRLIST*>(list_bytes.data());
    list->cEntries = static_cast<ULONG>(addresses.size());
    for (size_t i = 0; i < addresses.size(); ++i) {
      rows[i][0].ulPropTag = PR_RECIPIENT_TYPE;
      rows[i][0].Value.l = 1;
      rows[i][1].ulPropTag = PR_EMAIL_ADDRESS_W;
      rows[i][1].Value.lpszW = addresses[i].data();
      list->aEntries[i] = {0, 2, rows[i].data()};
    }
    return message->ModifyRecipients(flags, list);
  };
  // Reads the recipients through a new table with its default columns, in which 0 is the row id, 3
  // the address and 4 the display name.
  auto read = [&]() {
    std::vector<std::u16string> addresses;
    Ref<IMAPITable> table;
    EXPECT_EQ(message->GetRecipientTable(0, table.out()), S_OK);
    SRowSet* rows = nullptr;
    EXPECT_EQ(table->QueryRows(100, 0, &rows), S_OK);
    for (ULONG i = 0; i < rows->cRows; ++i) {
      EXPECT_EQ(rows->aRow[i].lpProps[0].ulPropTag, PR_ROWID);
      // The tests give no display name, so its column holds an error value instead of being left
      // out, and later columns keep their places.
      EXPECT_EQ(rows->aRow[i].lpProps[4].ulPropTag, CHANGE_PROP_TYPE(PR_DISPLAY_NAME_W, PT_ERROR));
      addresses.push_back(rows->aRow[i].lpProps[3].Value.lpszW);
    }
    FreeProws(rows);
    return addresses;
  };
  ASSERT_EQ(add({u"a", u"b"}, MODRECIP_ADD), S_OK);
  ASSERT_EQ(add({u"c"}, MODRECIP_ADD), S_OK);
  EXPECT_EQ(read(), (std::vector<std::u16string>{u"a", u"b", u"c"}));
  SPropValue row_id{PR_ROWID, 0, {}};
  // Row id 2 belongs to "b", the second recipient added.
  row_id.Value.l = 2;
  // The row id alone is enough to remove a recipient.
  ADRLIST remove{1, {{0, 1, &row_id}}};
  ASSERT_EQ(message->ModifyRecipients(MODRECIP_REMOVE, &remove), S_OK);
  EXPECT_EQ(read(), (std::vector<std::u16string>{u"a", u"c"}));
  // Without a MODRECIP flag the list replaces all recipients: "a" and "c" go and "z" is left.
  ASSERT_EQ(add({u"z"}, 0), S_OK);
  EXPECT_EQ(read(), (std::vector<std::u16string>{u"z"}));
  EXPECT_EQ(message->ModifyRecipients(MODRECIP_ADD, nullptr), MAPI_E_INVALID_PARAMETER);
}

TEST_F(StoreTest, MoveCopyAndDeleteKeepMessagesApartThatDifferOnlyInTheirSerial) {
  IMAPIFolder* inbox = Folder(PR_CE_IPM_INBOX_ENTRYID);
  IMAPIFolder* deleted = Folder(PR_IPM_WASTEBASKET_ENTRYID);
  ASSERT_TRUE(inbox && deleted);
  Ref<IMessage> first, second;
  // Set again before the second creation, so both messages carry the same stamp and their ids can
  // differ only in the serial.
  platform::msgstore::SetNextMessageStamp(0x1234);
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, first.out()), S_OK);
  platform::msgstore::SetNextMessageStamp(0x1234);
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, second.out()), S_OK);
  std::string a = Binary(first.p, PR_ENTRYID), b = Binary(second.p, PR_ENTRYID);
  ASSERT_EQ(a.size(), 20u);
  // The first 16 of the 20 bytes are equal, stamp included, which leaves the last four to tell the
  // messages apart. Code that compared less than the whole id would mix the two up below.
  EXPECT_EQ(a.substr(0, 16), b.substr(0, 16));
  EXPECT_NE(a, b);
  EXPECT_EQ(Contents(inbox), (std::vector<std::string>{a, b}));

  // Points at the bytes of b without copying them. The same list is used again for the repeated
  // move and for the deletion.
  SBinary move_bin{static_cast<ULONG>(b.size()), reinterpret_cast<LPBYTE>(b.data())};
  ENTRYLIST move{1, &move_bin};
  ASSERT_EQ(inbox->CopyMessages(&move, nullptr, deleted, 0, nullptr, MESSAGE_MOVE), S_OK);
  EXPECT_EQ(Contents(inbox), (std::vector<std::string>{a}));
  EXPECT_EQ(Contents(deleted), (std::vector<std::string>{b}));
  // The object opened before the move follows its message and reports the new parent. The message
  // also keeps its entry id, as the folder listing above shows.
  EXPECT_EQ(Binary(second.p, PR_PARENT_ENTRYID), Binary(deleted, PR_ENTRYID));
  // Moving it again from the Inbox finds nothing there.
  EXPECT_EQ(inbox->CopyMessages(&move, nullptr, deleted, 0, nullptr, MESSAGE_MOVE), MAPI_W_PARTIAL_COMPLETION);

  SBinary copy_bin{static_cast<ULONG>(a.size()), reinterpret_cast<LPBYTE>(a.data())};
  ENTRYLIST copy{1, &copy_bin};
  // Flags of 0 mean copy, so the original stays in the Inbox and Deleted Items now holds two
  // messages, b and the copy.
  ASSERT_EQ(inbox->CopyMessages(&copy, nullptr, deleted, 0, nullptr, 0), S_OK);
  EXPECT_EQ(Contents(inbox), (std::vector<std::string>{a}));
  ASSERT_EQ(Contents(deleted).size(), 2u);

  // The list still names b. Only b may go: the copy stays in this folder and the original in the
  // Inbox.
  ASSERT_EQ(deleted->DeleteMessages(&move, 0, nullptr, 0), S_OK);
  EXPECT_EQ(Contents(deleted).size(), 1u);
  EXPECT_EQ(Contents(inbox), (std::vector<std::string>{a}));
  SizedSPropTagArray(1, tags) = {1, {PR_SUBJECT_W}};
  ULONG count = 0;
  SPropValue* values = nullptr;
  // An object still open on the deleted message gets its own error, while opening by the old id
  // below finds nothing.
  EXPECT_EQ(second->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &count, &values), MAPI_E_OBJECT_DELETED);
  IUnknown* gone = nullptr;
  EXPECT_EQ(store_->OpenEntry(static_cast<ULONG>(b.size()), reinterpret_cast<LPENTRYID>(b.data()), nullptr, 0,
                              nullptr, &gone),
            MAPI_E_NOT_FOUND);
}

TEST_F(StoreTest, BadEntryIdsAreRefused) {
  IUnknown* object = nullptr;
  const std::string inbox = Binary(store_.p, PR_CE_IPM_INBOX_ENTRYID);
  std::string stamped = inbox;
  // Changing the stamp leaves an id of the right form that names no object. That must answer "not
  // found", whereas the malformed ids below are refused as invalid.
  stamped[12] ^= 1;  // the stamp
  // Too short, one byte short, one byte long, and the right length with the first four bytes
  // replaced.
  const std::string cases[] = {std::string("\0\0\0", 3), inbox.substr(0, 19), inbox + "x", "XXXX" + inbox.substr(4)};
  for (const std::string& id : cases) {
    EXPECT_EQ(store_->OpenEntry(static_cast<ULONG>(id.size()), reinterpret_cast<LPENTRYID>(const_cast<char*>(id.data())),
                                nullptr, 0, nullptr, &object),
              MAPI_E_INVALID_ENTRYID);
  }
  EXPECT_EQ(store_->OpenEntry(static_cast<ULONG>(stamped.size()), reinterpret_cast<LPENTRYID>(stamped.data()),
                              nullptr, 0, nullptr, &object),
            MAPI_E_NOT_FOUND);
  // None of the refused calls may have written to the output pointer.
  EXPECT_EQ(object, nullptr);
}

// Records what the store reports, for a test to look at later. OnNotify runs on the store's thread
// while the test polls Events(), so both take the mutex. The sink lives on the test's stack and
// never deletes itself: the count exists only to be checked.
class Sink final : public IMAPIAdviseSink {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  ULONG OnNotify(ULONG n, LPNOTIFICATION notifications) override {
    std::lock_guard lock(mutex);
    for (ULONG i = 0; i < n; ++i) {
      const OBJECT_NOTIFICATION& obj = notifications[i].info.obj;
      // Copies the ids into strings, so the record does not depend on the notification's memory
      // after the call. The old parent may be null and is then kept as an empty string.
      Event event{notifications[i].ulEventType, obj.ulObjType,
                  std::string(reinterpret_cast<char*>(obj.lpParentID), obj.cbParentID),
                  obj.lpOldParentID ? std::string(reinterpret_cast<char*>(obj.lpOldParentID), obj.cbOldParentID) : "",
                  {}, std::this_thread::get_id()};
      for (ULONG t = 0; t < obj.lpPropTagArray->cValues; ++t) event.tags.push_back(obj.lpPropTagArray->aulPropTag[t]);
      events.push_back(event);
    }
    return 0;
  }
  struct Event {
    ULONG type, kind;
    std::string parent, old_parent;
    std::vector<ULONG> tags;
    std::thread::id thread;
  };
  // Returns a copy, so the caller can read it without the lock while more events arrive.
  std::vector<Event> Events() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Starts at one for the test's own hold on the sink.
  std::atomic<ULONG> count{1};
  std::mutex mutex;
  std::vector<Event> events;
};

TEST_F(StoreTest, ChangesReachASinkOnTheStoreThread) {
  Sink sink;
  ULONG connection = 0;
  ASSERT_EQ(store_->Advise(0, nullptr, fnevObjectCreated | fnevObjectModified | fnevObjectMoved | fnevObjectDeleted,
                           &sink, &connection),
            S_OK);
  // Advise has taken one reference, from 1 to 2.
  EXPECT_EQ(sink.count.load(), 2u);
  IMAPIFolder* inbox = Folder(PR_CE_IPM_INBOX_ENTRYID);
  IMAPIFolder* deleted = Folder(PR_IPM_WASTEBASKET_ENTRYID);
  Ref<IMessage> message;
  ASSERT_EQ(inbox->CreateMessage(nullptr, 0, message.out()), S_OK);
  SPropValue flags{PR_MESSAGE_FLAGS, 0, {}};
  flags.Value.l = 1;
  ASSERT_EQ(message->SetProps(1, &flags, nullptr), S_OK);
  std::string id = Binary(message.p, PR_ENTRYID);
  SBinary bin{static_cast<ULONG>(id.size()), reinterpret_cast<LPBYTE>(id.data())};
  ENTRYLIST list{1, &bin};
  ASSERT_EQ(inbox->CopyMessages(&list, nullptr, deleted, 0, nullptr, MESSAGE_MOVE), S_OK);
  ASSERT_EQ(deleted->DeleteMessages(&list, 0, nullptr, 0), S_OK);
  // Waits for four or more and then requires exactly four, so a surplus event already delivered
  // fails at once and does not run into the time limit.
  ASSERT_TRUE(Eventually([&] { return sink.Events().size() >= 4; }));
  const auto events = sink.Events();
  ASSERT_EQ(events.size(), 4u);
  const std::string inbox_id = Binary(inbox, PR_ENTRYID), deleted_id = Binary(deleted, PR_ENTRYID);
  EXPECT_EQ(events[0].type, fnevObjectCreated);
  EXPECT_EQ(events[0].kind, MAPI_MESSAGE);
  EXPECT_EQ(events[0].parent, inbox_id);
  EXPECT_EQ(events[1].type, fnevObjectModified);
  // The event lists only the property that SetProps changed.
  EXPECT_EQ(events[1].tags, (std::vector<ULONG>{PR_MESSAGE_FLAGS}));
  EXPECT_EQ(events[2].type, fnevObjectMoved);
  // For a move the parent is the destination, and the old parent is the folder the message left.
  EXPECT_EQ(events[2].parent, deleted_id);
  EXPECT_EQ(events[2].old_parent, inbox_id);
  EXPECT_EQ(events[3].type, fnevObjectDeleted);
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  ASSERT_EQ(store_->Unadvise(connection), S_OK);
  // Unadvise gives the reference back, from 2 to 1. The connection number is then no longer known,
  // so using it again is refused.
  EXPECT_EQ(sink.count.load(), 1u);
  EXPECT_EQ(store_->Unadvise(connection), MAPI_E_NOT_FOUND);
}

TEST_F(StoreTest, AWriterWaitsForAnotherConnectionsLock) {
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((device_.Folder() / "msgstore.db").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without waiting for a first write. A plain
  // BEGIN would hold nothing here and the test would prove nothing.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([other] {
    // SetProps below runs on the main thread in the meantime and has to wait out these 300 ms, not
    // fail because the database is busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  });
  SPropValue name{PR_DISPLAY_NAME_W, 0, {}};
  name.Value.lpszW = const_cast<LPWSTR>(u"SMS");
  EXPECT_EQ(store_->SetProps(1, &name, nullptr), S_OK);
  // The thread still uses this connection for its COMMIT, so it must end before the connection is
  // closed.
  release.join();
  sqlite3_close(other);
}

// Uses no fixture, because StoreTest would log on before the file could be put in place.
TEST(StoreFile, ACutOrForeignFileFailsTheLogon) {
  platform::testing::TestDevice device;
  {
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the logon reads it.
    std::ofstream(device.Folder() / "msgstore.db") << "this is not a database, it is a text file of some length";
  }
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  IMAPISession* session = nullptr;
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), MAPI_E_CORRUPT_STORE);
  EXPECT_EQ(session, nullptr);
  MAPIUninitialize();
  // Once MAPI is uninitialized the logon fails for that reason, before the state of the file
  // matters.
  EXPECT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, &session), MAPI_E_NOT_INITIALIZED);
  platform::msgstore::CloseStore();
}

// Logs on and reads every message of the Inbox with its subject: the first failure, else S_OK.
HRESULT ReadInbox(ULONG* messages) {
  *messages = 0;
  // Held in a Ref, like the other objects here, so that every early return releases what was
  // opened so far.
  Ref<IMAPISession> session;
  HRESULT hr = MAPILogonEx(0, nullptr, nullptr, 0, session.out());
  if (FAILED(hr)) return hr;
  Ref<IMAPITable> stores;
  SRowSet* rows = nullptr;
  if (FAILED(hr = session->GetMsgStoresTable(0, stores.out())) || FAILED(hr = stores->QueryRows(1, 0, &rows))) return hr;
  Ref<IMsgStore> store;
  const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
  hr = session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, store.out());
  FreeProws(rows);
  if (FAILED(hr)) return hr;
  SizedSPropTagArray(1, inbox_tag) = {1, {PR_CE_IPM_INBOX_ENTRYID}};
  ULONG count = 0;
  SPropValue* inbox_id = nullptr;
  // Compared with S_OK and not tested with FAILED, because a missing property is only a warning.
  // The return below turns that warning into MAPI_E_NOT_FOUND, so a caller cannot take it for
  // success.
  if ((hr = store->GetProps(reinterpret_cast<LPSPropTagArray>(&inbox_tag), 0, &count, &inbox_id)) != S_OK) {
    MAPIFreeBuffer(inbox_id);
    return FAILED(hr) ? hr : MAPI_E_NOT_FOUND;
  }
  Ref<IUnknown> inbox;
  hr = store->OpenEntry(inbox_id->Value.bin.cb, reinterpret_cast<LPENTRYID>(inbox_id->Value.bin.lpb), nullptr, 0,
                        nullptr, inbox.out());
  MAPIFreeBuffer(inbox_id);
  if (FAILED(hr)) return hr;
  Ref<IMAPITable> contents;
  if (FAILED(hr = static_cast<IMAPIFolder*>(inbox.p)->GetContentsTable(0, contents.out()))) return hr;
  // Reads on in batches of ten until one comes back empty. For 60 messages that is six full
  // batches and a seventh with none. After a failure *messages holds the number read up to then.
  for (;;) {
    if (FAILED(hr = contents->QueryRows(10, 0, &rows))) return hr;
    const ULONG got = rows->cRows;
    *messages += got;
    FreeProws(rows);
    if (got == 0) return S_OK;
  }
}

TEST(StoreFile, AStoreCutShortAnswersCorruptWithoutCrashing) {
  platform::testing::TestDevice device;
  ASSERT_EQ(MAPIInitialize(nullptr), S_OK);
  {
    // The block ends the life of all these references before the store is closed and its file cut.
    Ref<IMAPISession> session;
    ASSERT_EQ(MAPILogonEx(0, nullptr, nullptr, 0, session.out()), S_OK);
    Ref<IMAPITable> stores;
    ASSERT_EQ(session->GetMsgStoresTable(0, stores.out()), S_OK);
    SRowSet* rows = nullptr;
    ASSERT_EQ(stores->QueryRows(1, 0, &rows), S_OK);
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    Ref<IMsgStore> store;
    ASSERT_EQ(session->OpenMsgStore(0, id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, 0, store.out()), S_OK);
    FreeProws(rows);
    SizedSPropTagArray(1, inbox_tag) = {1, {PR_CE_IPM_INBOX_ENTRYID}};
    ULONG count = 0;
    SPropValue* inbox_id = nullptr;
    ASSERT_EQ(store->GetProps(reinterpret_cast<LPSPropTagArray>(&inbox_tag), 0, &count, &inbox_id), S_OK);
    Ref<IUnknown> inbox;
    ASSERT_EQ(store->OpenEntry(inbox_id->Value.bin.cb, reinterpret_cast<LPENTRYID>(inbox_id->Value.bin.lpb), nullptr,
                               0, nullptr, inbox.out()),
              S_OK);
    MAPIFreeBuffer(inbox_id);
    // 60 subjects of 2000 characters make 120,000 in all, enough to spread the messages over many
    // database pages, so that half the file cannot hold them.
    const std::u16string text(2000, u'x');
    for (int i = 0; i < 60; ++i) {
      Ref<IMessage> message;
      ASSERT_EQ(static_cast<IMAPIFolder*>(inbox.p)->CreateMessage(nullptr, 0, message.out()), S_OK);
      SPropValue subject{PR_SUBJECT_W, 0, {}};
      subject.Value.lpszW = const_cast<LPWSTR>(text.c_str());
      ASSERT_EQ(message->SetProps(1, &subject, nullptr), S_OK);
    }
  }
  ULONG messages = 0;
  // Shows that the whole store reads well first, so the later failure can only come from the cut.
  ASSERT_EQ(ReadInbox(&messages), S_OK);
  EXPECT_EQ(messages, 60u);
  platform::msgstore::CloseStore();  // the last connection folds the log into the file
  const auto file = device.Folder() / "msgstore.db";
  // With the log gone, the main file holds everything, and the part cut off cannot be read from
  // anywhere else.
  ASSERT_FALSE(std::filesystem::exists(device.Folder() / "msgstore.db-wal"));
  std::filesystem::resize_file(file, std::filesystem::file_size(file) / 2);
  // Either the logon or a later read may be the first to notice the damage. ReadInbox returns the
  // first failure, so both give the same answer here.
  EXPECT_EQ(ReadInbox(&messages), MAPI_E_CORRUPT_STORE);
  platform::msgstore::CloseStore();
  MAPIUninitialize();
}

TEST(Buffers, MoreBlocksGoWithTheirParent) {
  void* parent = nullptr;
  ASSERT_EQ(MAPIAllocateBuffer(16, &parent), S_OK);
  void* child = nullptr;
  // The child belongs to the parent's allocation and is never freed by itself: the single
  // MAPIFreeBuffer(parent) below releases both.
  ASSERT_EQ(MAPIAllocateMore(100, parent, &child), S_OK);
  // Writes to all 100 bytes, so a block smaller than requested would show up under a memory
  // checker.
  std::memset(child, 0xAB, 100);
  void* refused = nullptr;
  // Without a parent there is nothing to tie the block to, so the call is refused.
  EXPECT_EQ(MAPIAllocateMore(8, nullptr, &refused), MAPI_E_INVALID_PARAMETER);
  EXPECT_EQ(MAPIFreeBuffer(parent), 0u);
  // Freeing null succeeds, so cleanup code may call it without a check.
  EXPECT_EQ(MAPIFreeBuffer(nullptr), 0u);
}

}  // namespace
