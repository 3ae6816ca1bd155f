/*
 * Keeps a device's message store in SQLite tables of objects, properties, recipients, changes and
 * watchers, and delivers the changes to sinks. Current hands out the process's shared connection,
 * whose file Open has checked or filled. A caller passes Write a body that uses the row helpers
 * and Log; Write commits it, then Signal sets the events named in the watchers table. In a process
 * that advises, RunNotifier wakes on its event, reads the rows after seen_ and calls the sinks
 * that match. The row helpers open no transaction of their own, and Write takes no lock, so the
 * caller must serialise use of the connection.
 */
#include "platform/msgstore/src/database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace platform::msgstore {
namespace {

// How long a writer waits for another process's transaction (real time: SQLite's busy handler
// sleeps by itself, and a test's manual clock must not stall the store).
constexpr int kBusyTimeoutMs = 10000;
// Change-log rows kept behind the newest; a watcher further behind misses the oldest.
constexpr int64_t kChangesKept = 10000;
// Bytes 4 to 7 of an entry id. Changing them makes ParseEntryId refuse the ids already handed out,
// including those stored as the store's folder properties.
constexpr char kMagic[4] = {'P', 'M', 'S', '1'};

// Run on each open; IF NOT EXISTS leaves an existing file's tables alone. AUTOINCREMENT keeps the
// numbers of deleted objects and trimmed changes from being used again, so an old entry id cannot
// come to mean a new object and seq only grows. The key of props leaves out the type, so a
// property id has one value per object, whereas recipients are keyed by the full tag.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS objects(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind INTEGER NOT NULL,
  store INTEGER NOT NULL,
  parent INTEGER NOT NULL,
  stamp INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS objects_by_parent ON objects(parent, kind, id);
CREATE TABLE IF NOT EXISTS props(
  object INTEGER NOT NULL,
  id INTEGER NOT NULL,
  type INTEGER NOT NULL,
  value,
  PRIMARY KEY(object, id)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS recipients(
  message INTEGER NOT NULL,
  row INTEGER NOT NULL,
  tag INTEGER NOT NULL,
  value,
  PRIMARY KEY(message, row, tag)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS changes(
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  store INTEGER NOT NULL,
  event INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  entry BLOB NOT NULL,
  parent BLOB NOT NULL,
  old_parent BLOB NOT NULL,
  tags BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS watchers(
  id INTEGER PRIMARY KEY,
  event TEXT NOT NULL);
)sql";

// Open turns extended result codes on, so the primary code is taken from the low byte:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY.
HRESULT FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return S_OK;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return MAPI_E_BUSY;
    case SQLITE_NOMEM:
      return MAPI_E_NOT_ENOUGH_MEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return MAPI_E_CORRUPT_STORE;
    default:
      return MAPI_E_CALL_FAILED;
  }
}

// Low byte first, whatever the host's byte order: 0x12345678 is appended as 78 56 34 12.
void PutWord(std::string* out, uint32_t word) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<char>((word >> (8 * i)) & 0xFF));
}

// The casts come before the shifts because a plain uint8_t is promoted to int, where a top byte of
// 0x80 or more shifted by 24 would reach the sign bit.
uint32_t GetWord(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

// A prepared statement, finalised on scope exit; values are bound, never spliced into the text.
class Stmt {
 public:
  // A failed prepare is kept in rc_ and comes back from Step, so callers can chain their binds and
  // check once at the end.
  Stmt(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Stmt() { sqlite3_finalize(stmt_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // Binds the next placeholder, counting from 1, so the order of the chained calls must be the
  // order of the question marks in the SQL.
  Stmt& Int(int64_t value) {
    sqlite3_bind_int64(stmt_, next_++, value);
    return *this;
  }
  Stmt& Blob(const std::string& bytes) {
    // A null pointer would bind SQL NULL, which the NOT NULL columns of changes refuse; a real
    // address with length 0 binds an empty blob.
    static const char kEmpty = 0;
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so a temporary such as the result of
    // EntryIdOf may be gone before Step runs.
    sqlite3_bind_blob64(stmt_, next_++, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Text(const std::string& text) {
    sqlite3_bind_text(stmt_, next_++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return rc_ != SQLITE_OK ? rc_ : sqlite3_step(stmt_); }
  // For statements whose rows do not matter: a row and the normal end both count as success.
  HRESULT Run() {
    const int rc = Step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? S_OK : FromSqlite(rc);
  }
  int64_t ColumnInt(int column) const { return sqlite3_column_int64(stmt_, column); }
  // Copies the bytes, because SQLite's pointer is good only until the next step. A NULL and an
  // empty blob both give an empty string.
  std::string ColumnBytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
  }
  bool ColumnIsBlob(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_BLOB; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_OK;
  int next_ = 1;
};

// The name goes into the watchers table and may outlive its process. A process id can be used
// again, so the random part keeps a new event from answering to a row left by a dead process.
std::u16string UniqueEventName() {
  static std::atomic<uint32_t> counter{0};
  uint32_t nonce = 0;
  CeGenRandom(sizeof nonce, reinterpret_cast<PBYTE>(&nonce));
  return ToUtf16("msgstore.notify." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++) +
                 "." + std::to_string(nonce));
}

// The process holds a strong reference to the current device's database and weak ones to those it
// has opened, so CloseAll can also stop a database of an earlier device that is still in use,
// without this list keeping it alive.
struct Process {
  std::mutex mutex;
  std::shared_ptr<Database> current;
  std::filesystem::path folder;
  std::vector<std::weak_ptr<Database>> opened;
};
// Never destroyed: the store thread must be stopped (at exit, CloseAll) while the kernel's
// per-process state is still there, so nothing here may wait for static destruction.
Process& TheProcess() {
  static Process& process = *new Process;
  return process;
}

// Decides whether a value lives in Value::number and an integer column or in Value::bytes and a
// blob. ReadValue and BindValue both follow it, so moving a type to the other group would misread
// rows already stored.
bool IsNumberType(ULONG type) {
  return type == PT_I2 || type == PT_LONG || type == PT_BOOLEAN || type == PT_I8 || type == PT_SYSTIME ||
         type == PT_ERROR;
}

// Builds the tag again from its stored halves: id 0x0037 with type 0x001F gives 0x0037001F.
Value ReadValue(const Stmt& stmt, ULONG id, ULONG type, int column) {
  Value value;
  value.tag = PROP_TAG(type, id);
  if (IsNumberType(type)) {
    value.number = stmt.ColumnInt(column);
  } else {
    value.bytes = stmt.ColumnBytes(column);
  }
  return value;
}

// Fills the statement's next placeholder, so the columns before the value must already be bound.
void BindValue(Stmt* stmt, const Value& value) {
  if (IsNumberType(PROP_TYPE(value.tag))) {
    stmt->Int(value.number);
  } else {
    stmt->Blob(value.bytes);
  }
}

// Keeps the property id and changes the type: 0x0037001F becomes 0x0037000A, with the error code
// as its value.
Value Missing(ULONG tag) {
  Value value;
  value.tag = CHANGE_PROP_TYPE(tag, PT_ERROR);
  value.number = MAPI_E_NOT_FOUND;
  return value;
}

// Two bytes per unit, low byte first, with no terminator: "SMS" becomes the six bytes 53 00 4D 00
// 53 00.
std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

}  // namespace

// For store 1 and object 3, bytes 8 to 11 are 01 00 00 00, bytes 12 to 15 hold the stamp and bytes
// 16 to 19 are 03 00 00 00. The store and object numbers are cut to 32 bits.
std::string EntryIdOf(const Object& object) {
  std::string id(4, '\0');
  id.append(kMagic, sizeof kMagic);
  PutWord(&id, static_cast<uint32_t>(object.store));
  PutWord(&id, object.stamp);
  PutWord(&id, static_cast<uint32_t>(object.id));
  return id;
}

// Checks the form alone, without looking in the database: the object may not exist, and its kind
// and parent are not filled in. On false the output is untouched.
bool ParseEntryId(const void* bytes, size_t size, Object* object) {
  if (bytes == nullptr || size != kEntryIdBytes) return false;
  const auto* in = static_cast<const uint8_t*>(bytes);
  if (GetWord(in) != 0 || std::memcmp(in + 4, kMagic, sizeof kMagic) != 0) return false;
  object->store = GetWord(in + 8);
  object->stamp = GetWord(in + 12);
  object->id = GetWord(in + 16);
  return true;
}

// The process lock is held through the open, so two threads cannot both open the file. When the
// device folder has changed, only this reference to the old database is dropped; it lives on while
// its notifier thread or another holder keeps it.
std::shared_ptr<Database> Database::Current(HRESULT* result) {
  Process& process = TheProcess();
  std::lock_guard lock(process.mutex);
  const std::filesystem::path& folder = Device::Current().Folder();
  if (process.current && process.folder == folder) {
    *result = S_OK;
    return process.current;
  }
  process.current.reset();
  const std::filesystem::path file = folder / "msgstore.db";
  {
    // The store is the device owner's alone, as the registry is.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // A failure here is not reported: sqlite3_open_v2 tries the same file next and its code
    // becomes the result.
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  // NOMUTEX means SQLite does not serialise calls on this connection, so threads sharing it must
  // take turns; the notifier code does so with mutex_.
  const int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 nullptr);
  if (rc != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, and it must still be closed; closing
    // null does nothing.
    sqlite3_close(db);
    *result = FromSqlite(rc);
    return nullptr;
  }
  // The object owns the handle from here, so a failure in Open closes it through the destructor.
  std::shared_ptr<Database> database(new Database(folder, db));
  *result = database->Open();
  if (FAILED(*result)) return nullptr;
  // Published only once Open has succeeded; after a failure current stays empty and the next call
  // tries again.
  process.current = database;
  process.folder = folder;
  process.opened.push_back(database);
  return database;
}

// Works in two steps: it collects strong references under the process lock, then stops the threads
// without it. StopNotifier joins a thread that may be inside a sink, and a sink that called
// Current would wait for that lock for good.
void Database::CloseAll() {
  std::vector<std::shared_ptr<Database>> open;
  {
    Process& process = TheProcess();
    std::lock_guard lock(process.mutex);
    process.current.reset();
    for (auto& weak : process.opened) {
      if (auto database = weak.lock()) open.push_back(std::move(database));
    }
    process.opened.clear();
  }
  for (auto& database : open) database->StopNotifier();
}

Database::Database(std::filesystem::path folder, sqlite3* db) : folder_(std::move(folder)), db_(db) {}

// A running notifier thread holds a shared reference, so destruction cannot begin until that
// reference goes.
Database::~Database() {
  StopNotifier();
  sqlite3_close_v2(db_);
}

HRESULT Database::Exec(const char* sql) { return FromSqlite(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }

HRESULT Database::Open() {
  sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db_, 1);
  // WAL keeps every commit atomic across a killed writer.
  HRESULT hr = Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
  // Takes the write lock before looking for a store. If two processes open a new file together,
  // the second waits here, then finds the first one's store row and makes no second store.
  if (SUCCEEDED(hr)) hr = Exec("BEGIN IMMEDIATE");
  if (FAILED(hr)) return hr;
  hr = Exec(kSchema);
  if (SUCCEEDED(hr)) {
    Stmt any(db_, "SELECT 1 FROM objects WHERE kind = ? LIMIT 1");
    any.Int(MAPI_STORE);
    const int rc = any.Step();
    // No row means a new file. The default store is made in the same transaction as the tables, so
    // a failure leaves neither behind.
    if (rc == SQLITE_DONE) {
      hr = CreateDefaultStore();
    } else if (rc != SQLITE_ROW) {
      hr = FromSqlite(rc);
    }
  }
  if (SUCCEEDED(hr)) hr = Exec("COMMIT");
  // Also reached when COMMIT itself fails, for instance because the database is busy, so the
  // connection is not left inside a transaction.
  if (FAILED(hr)) Exec("ROLLBACK");
  return hr;
}

// Must run inside Open's transaction. In a new file the store gets id 1, the root folder 2 and the
// five special folders 3 to 7, all with stamp 0. The root's parent is the store, and the store's
// parent is 0, where Stores looks for it.
HRESULT Database::CreateDefaultStore() {
  Object store, root;
  HRESULT hr = NewObject(MAPI_STORE, 0, 0, 0, &store);
  if (SUCCEEDED(hr)) hr = NewObject(MAPI_FOLDER, store.id, store.id, 0, &root);
  if (FAILED(hr)) return hr;
  std::vector<Value> store_props = {{PR_DISPLAY_NAME_W, 0, Utf16Bytes(u"SMS")},
                                    {PR_IPM_SUBTREE_ENTRYID, 0, EntryIdOf(root)}};
  hr = WriteProps(root, {{PR_DISPLAY_NAME_W, 0, Utf16Bytes(u"")}});
  struct Special {
    const char16_t* name;
    ULONG tag;
  };
  const Special folders[] = {{u"Inbox", PR_CE_IPM_INBOX_ENTRYID},
                             {u"Drafts", PR_CE_IPM_DRAFTS_ENTRYID},
                             {u"Outbox", PR_IPM_OUTBOX_ENTRYID},
                             {u"Sent Items", PR_IPM_SENTMAIL_ENTRYID},
                             {u"Deleted Items", PR_IPM_WASTEBASKET_ENTRYID}};
  // After a failure the remaining passes write nothing. The entry ids exist only once the folders
  // do, so they are gathered here and written to the store last.
  for (const Special& special : folders) {
    Object folder;
    if (SUCCEEDED(hr)) hr = NewObject(MAPI_FOLDER, store.id, root.id, 0, &folder);
    if (SUCCEEDED(hr)) hr = WriteProps(folder, {{PR_DISPLAY_NAME_W, 0, Utf16Bytes(special.name)}});
    store_props.push_back({special.tag, 0, EntryIdOf(folder)});
  }
  if (SUCCEEDED(hr)) hr = WriteProps(store, store_props);
  return hr;
}

// Separates a missing row (MAPI_E_NOT_FOUND) from a database error; the output is written only
// when the row is found.
HRESULT Database::Find(int64_t id, Object* object) {
  Stmt find(db_, "SELECT kind, store, parent, stamp FROM objects WHERE id = ?");
  find.Int(id);
  const int rc = find.Step();
  if (rc == SQLITE_DONE) return MAPI_E_NOT_FOUND;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  object->id = id;
  object->kind = static_cast<ULONG>(find.ColumnInt(0));
  object->store = find.ColumnInt(1);
  object->parent = find.ColumnInt(2);
  object->stamp = static_cast<uint32_t>(find.ColumnInt(3));
  return S_OK;
}

// Bytes of the wrong form give MAPI_E_INVALID_ENTRYID; a well-formed id whose object has been
// deleted gives MAPI_E_NOT_FOUND.
HRESULT Database::FindByEntryId(const void* bytes, size_t size, Object* object) {
  Object wanted;
  if (!ParseEntryId(bytes, size, &wanted)) return MAPI_E_INVALID_ENTRYID;
  Object found;
  const HRESULT hr = Find(wanted.id, &found);
  if (FAILED(hr)) return hr;
  // The store and stamp must agree too, so an id cannot name an object it was not made for.
  if (found.store != wanted.store || found.stamp != wanted.stamp) return MAPI_E_NOT_FOUND;
  *object = found;
  return S_OK;
}

// Reads in pages by id: with children 3, 4 and 5 and a limit of 2, `after` 0 appends 3 and 4, and
// `after` 4 appends 5. Because the last id is the cursor, rows deleted between calls do not shift
// the next page.
HRESULT Database::Children(int64_t parent, ULONG kind, int64_t after, int limit, std::vector<Object>* objects) {
  Stmt list(db_, "SELECT id, store, stamp FROM objects WHERE parent = ? AND kind = ? AND id > ? ORDER BY id LIMIT ?");
  list.Int(parent).Int(kind).Int(after).Int(limit);
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    objects->push_back({list.ColumnInt(0), kind, list.ColumnInt(1), parent, static_cast<uint32_t>(list.ColumnInt(2))});
  }
  return FromSqlite(rc);
}

HRESULT Database::Stores(int64_t after, int limit, std::vector<Object>* objects) {
  return Children(0, MAPI_STORE, after, limit, objects);
}

// With tags given, a successful call appends one value per tag in the same order, a PT_ERROR value
// standing for a missing one, so callers can match by index. Entry id, object type and parent id
// are worked out from the object and take precedence over a stored row.
HRESULT Database::ReadProps(const Object& object, const std::vector<ULONG>& tags, std::vector<Value>* values) {
  auto computed = [&](ULONG tag, Value* value) {
    value->tag = tag;
    switch (tag) {
      case PR_ENTRYID:
        value->bytes = EntryIdOf(object);
        return true;
      case PR_OBJECT_TYPE:
        value->number = object.kind;
        return true;
      case PR_PARENT_ENTRYID: {
        // A store's parent is 0, which is no object, so the tag falls through to the props lookup.
        if (object.kind == MAPI_STORE) return false;
        Object parent;
        if (FAILED(Find(object.parent, &parent))) return false;
        value->bytes = EntryIdOf(parent);
        return true;
      }
      default:
        return false;
    }
  };
  // An empty list means the entry id, the object type and then the stored rows in order of
  // property id; the parent's entry id comes only when asked for by tag.
  if (tags.empty()) {
    for (ULONG tag : {PR_ENTRYID, PR_OBJECT_TYPE}) {
      Value value;
      computed(tag, &value);
      values->push_back(std::move(value));
    }
    Stmt all(db_, "SELECT id, type, value FROM props WHERE object = ? ORDER BY id");
    all.Int(object.id);
    int rc;
    while ((rc = all.Step()) == SQLITE_ROW) {
      values->push_back(
          ReadValue(all, static_cast<ULONG>(all.ColumnInt(0)), static_cast<ULONG>(all.ColumnInt(1)), 2));
    }
    return FromSqlite(rc);
  }
  for (ULONG tag : tags) {
    Value value;
    if (computed(tag, &value)) {
      values->push_back(std::move(value));
      continue;
    }
    Stmt get(db_, "SELECT type, value FROM props WHERE object = ? AND id = ?");
    get.Int(object.id).Int(PROP_ID(tag));
    const int rc = get.Step();
    if (rc == SQLITE_ROW) {
      const auto type = static_cast<ULONG>(get.ColumnInt(0));
      // PT_UNSPECIFIED accepts whatever type is stored: asking for 0x00370000 when a PT_UNICODE
      // value is there returns tag 0x0037001F. Any other mismatch counts as missing; nothing is
      // converted.
      if (PROP_TYPE(tag) == PT_UNSPECIFIED || PROP_TYPE(tag) == type) {
        values->push_back(ReadValue(get, PROP_ID(tag), type, 1));
      } else {
        values->push_back(Missing(tag));
      }
    } else if (rc == SQLITE_DONE) {
      values->push_back(Missing(tag));
    } else {
      return FromSqlite(rc);
    }
  }
  return S_OK;
}

// The inner query limits recipients, not table rows, so a page cannot end halfway through one.
// With three tags on each of rows 1, 2 and 3 and a limit of 2, six table rows are read and two
// recipients returned.
HRESULT Database::RecipientRows(int64_t message, int64_t after, int limit, std::vector<std::vector<Value>>* rows) {
  Stmt list(db_,
            "SELECT row, tag, value FROM recipients WHERE message = ? AND row IN "
            "(SELECT DISTINCT row FROM recipients WHERE message = ? AND row > ? ORDER BY row LIMIT ?) "
            "ORDER BY row, tag");
  list.Int(message).Int(message).Int(after).Int(limit);
  // Below the row numbers AddRecipients gives, which start at 1, so the first table row starts a
  // recipient.
  int64_t current = -1;
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    const int64_t row = list.ColumnInt(0);
    if (row != current) {
      rows->emplace_back();
      // PR_ROWID is not stored as a value; it comes from the key, and RemoveRecipients takes the
      // same number.
      rows->back().push_back({PR_ROWID, row, {}});
      current = row;
    }
    const auto tag = static_cast<ULONG>(list.ColumnInt(1));
    rows->back().push_back(ReadValue(list, PROP_ID(tag), PROP_TYPE(tag), 2));
  }
  return FromSqlite(rc);
}

// The body must not call Write or begin a transaction, since SQLite refuses a BEGIN inside
// another. Any failed result from it undoes what it wrote.
HRESULT Database::Write(const std::function<HRESULT()>& body) {
  HRESULT hr = Exec("BEGIN IMMEDIATE");
  if (FAILED(hr)) return hr;
  logged_ = false;
  hr = body();
  if (SUCCEEDED(hr) && logged_) {
    // Trims in the same transaction: with a newest seq of 10500, rows up to 500 go and 501 to
    // 10500 stay.
    Stmt trim(db_, "DELETE FROM changes WHERE seq <= (SELECT max(seq) FROM changes) - ?");
    hr = trim.Int(kChangesKept).Run();
  }
  if (SUCCEEDED(hr)) hr = Exec("COMMIT");
  if (FAILED(hr)) {
    Exec("ROLLBACK");
    return hr;
  }
  // Must follow the commit. A watcher woken earlier would not see the new rows through its own
  // connection, and its wake-up would already be spent.
  if (logged_) Signal();
  return hr;
}

// Call it inside a Write body. It stores whole entry ids, so the record still names an object that
// is then deleted. The parent is looked up through object.parent, so for a move that field must
// already hold the new parent, with the old one passed separately.
void Database::Log(const Object& object, ULONG event, const std::string& old_parent_entry, std::vector<ULONG> tags) {
  std::string parent_entry;
  Object parent;
  if (object.kind != MAPI_STORE && SUCCEEDED(Find(object.parent, &parent))) parent_entry = EntryIdOf(parent);
  std::string tag_bytes;
  for (ULONG tag : tags) PutWord(&tag_bytes, tag);
  Stmt log(db_,
           "INSERT INTO changes(store, event, kind, entry, parent, old_parent, tags) VALUES(?, ?, ?, ?, ?, ?, ?)");
  log.Int(object.kind == MAPI_STORE ? object.id : object.store)
      .Int(event)
      .Int(object.kind)
      .Blob(EntryIdOf(object))
      .Blob(parent_entry)
      .Blob(old_parent_entry)
      .Blob(tag_bytes);
  // Write reads this flag: a transaction that logged nothing neither trims the log nor signals.
  if (SUCCEEDED(log.Run())) logged_ = true;
}

// Writing a property id again replaces both its type and its value. The first failure stops the
// loop, and the values before it are undone only by the caller's rollback.
HRESULT Database::WriteProps(const Object& object, const std::vector<Value>& values) {
  for (const Value& value : values) {
    Stmt put(db_,
             "INSERT INTO props(object, id, type, value) VALUES(?, ?, ?, ?) "
             "ON CONFLICT(object, id) DO UPDATE SET type = excluded.type, value = excluded.value");
    put.Int(object.id).Int(PROP_ID(value.tag)).Int(PROP_TYPE(value.tag));
    BindValue(&put, value);
    const HRESULT hr = put.Run();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// The type half of the tag is ignored, and deleting a property that is not there succeeds.
HRESULT Database::DeleteProps(const Object& object, const std::vector<ULONG>& tags) {
  for (ULONG tag : tags) {
    Stmt del(db_, "DELETE FROM props WHERE object = ? AND id = ?");
    const HRESULT hr = del.Int(object.id).Int(PROP_ID(tag)).Run();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Database::NewObject(ULONG kind, int64_t store, int64_t parent, uint32_t stamp, Object* object) {
  Stmt add(db_, "INSERT INTO objects(kind, store, parent, stamp) VALUES(?, ?, ?, ?)");
  HRESULT hr = add.Int(kind).Int(store).Int(parent).Int(stamp).Run();
  if (FAILED(hr)) return hr;
  // SQLite keeps this number per connection, so it must be read before another insert on the same
  // connection.
  object->id = sqlite3_last_insert_rowid(db_);
  object->kind = kind;
  object->store = kind == MAPI_STORE ? object->id : store;
  object->parent = parent;
  object->stamp = stamp;
  // A store's number is its own id, which is known only after the insert, so the row is corrected
  // afterwards.
  if (kind == MAPI_STORE) {
    Stmt own(db_, "UPDATE objects SET store = ? WHERE id = ?");
    hr = own.Int(object->id).Int(object->id).Run();
  }
  return hr;
}

// The copy stays in the source's store and gets its own id and a fresh random stamp, hence its own
// entry id. Properties and recipients are copied inside SQLite, with recipient row numbers kept;
// children are not copied.
HRESULT Database::CopyObject(const Object& source, int64_t parent, Object* copy) {
  uint32_t stamp = 0;
  CeGenRandom(sizeof stamp, reinterpret_cast<PBYTE>(&stamp));
  HRESULT hr = NewObject(source.kind, source.store, parent, stamp, copy);
  if (SUCCEEDED(hr)) {
    Stmt props(db_, "INSERT INTO props(object, id, type, value) SELECT ?, id, type, value FROM props WHERE object = ?");
    hr = props.Int(copy->id).Int(source.id).Run();
  }
  if (SUCCEEDED(hr)) {
    Stmt recipients(db_,
                    "INSERT INTO recipients(message, row, tag, value) "
                    "SELECT ?, row, tag, value FROM recipients WHERE message = ?");
    hr = recipients.Int(copy->id).Int(source.id).Run();
  }
  return hr;
}

// Id and stamp stay as they are, so entry ids held by callers remain good after a move.
HRESULT Database::MoveObject(const Object& object, int64_t parent) {
  Stmt move(db_, "UPDATE objects SET parent = ? WHERE id = ?");
  return move.Int(parent).Int(object.id).Run();
}

// The schema has no foreign keys, so properties and recipients must be deleted by hand. Children
// are not touched.
HRESULT Database::DeleteObject(const Object& object) {
  Stmt props(db_, "DELETE FROM props WHERE object = ?");
  HRESULT hr = props.Int(object.id).Run();
  if (SUCCEEDED(hr)) hr = ClearRecipients(object.id);
  if (SUCCEEDED(hr)) {
    Stmt del(db_, "DELETE FROM objects WHERE id = ?");
    hr = del.Int(object.id).Run();
  }
  return hr;
}

// Numbers continue after the highest in use: with rows 1, 2 and 5, the next is 6. An empty table
// gives 0, so the first recipient is 1.
HRESULT Database::AddRecipients(int64_t message, const std::vector<std::vector<Value>>& rows) {
  Stmt last(db_, "SELECT coalesce(max(row), 0) FROM recipients WHERE message = ?");
  last.Int(message);
  const int rc = last.Step();
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  int64_t row = last.ColumnInt(0);
  for (const auto& values : rows) {
    ++row;
    for (const Value& value : values) {
      // The row number is already the key, and a PT_ERROR value, as a read gives for a missing
      // property, holds nothing to store.
      if (value.tag == PR_ROWID || PROP_TYPE(value.tag) == PT_ERROR) continue;
      Stmt put(db_, "INSERT OR REPLACE INTO recipients(message, row, tag, value) VALUES(?, ?, ?, ?)");
      put.Int(message).Int(row).Int(value.tag);
      BindValue(&put, value);
      const HRESULT hr = put.Run();
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

// The remaining rows keep their numbers, and a number that is not there is passed over without an
// error.
HRESULT Database::RemoveRecipients(int64_t message, const std::vector<int64_t>& rows) {
  for (int64_t row : rows) {
    Stmt del(db_, "DELETE FROM recipients WHERE message = ? AND row = ?");
    const HRESULT hr = del.Int(message).Int(row).Run();
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT Database::ClearRecipients(int64_t message) {
  Stmt del(db_, "DELETE FROM recipients WHERE message = ?");
  return del.Int(message).Run();
}

// An empty log gives 0, below the first seq of 1, so "after 0" means from the start.
HRESULT Database::LastSeq(int64_t* seq) {
  Stmt last(db_, "SELECT coalesce(max(seq), 0) FROM changes");
  const int rc = last.Step();
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *seq = last.ColumnInt(0);
  return S_OK;
}

HRESULT Database::ChangesAfter(int64_t seq, std::vector<Change>* changes) {
  Stmt list(db_,
            "SELECT seq, store, event, kind, entry, parent, old_parent, tags FROM changes WHERE seq > ? ORDER BY seq");
  list.Int(seq);
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    Change change;
    change.seq = list.ColumnInt(0);
    change.store = list.ColumnInt(1);
    change.event = static_cast<ULONG>(list.ColumnInt(2));
    change.kind = static_cast<ULONG>(list.ColumnInt(3));
    change.entry = list.ColumnBytes(4);
    change.parent = list.ColumnBytes(5);
    change.old_parent = list.ColumnBytes(6);
    const std::string tags = list.ColumnBytes(7);
    // Reverses Log's packing: 12 bytes give three tags, and a tail shorter than 4 bytes is left
    // out.
    for (size_t at = 0; at + 4 <= tags.size(); at += 4) {
      change.tags.push_back(GetWord(reinterpret_cast<const uint8_t*>(tags.data() + at)));
    }
    changes->push_back(std::move(change));
  }
  return FromSqlite(rc);
}

void Database::Signal() {
  std::vector<std::pair<int64_t, std::string>> watchers;
  {
    // The list is read to its end and the statement closed before the loop below, which may delete
    // from the same table.
    Stmt list(db_, "SELECT id, event FROM watchers");
    while (list.Step() == SQLITE_ROW) watchers.emplace_back(list.ColumnInt(0), list.ColumnBytes(1));
  }
  for (const auto& [id, name] : watchers) {
    // Only a name that no longer exists leads to the row being deleted; a failure of another kind
    // leaves the watcher registered.
    HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, ToUtf16(name).c_str());
    if (event != nullptr) {
      SetEvent(event);
      CloseHandle(event);
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      // A process that ended without closing its watch.
      Stmt drop(db_, "DELETE FROM watchers WHERE id = ?");
      (void)drop.Int(id).Run();
    }
  }
}

// Advise calls this with connections_mutex_ held, so two threads cannot start two notifiers. It
// then takes mutex_, so code holding mutex_ must not wait for connections_mutex_.
bool Database::StartNotifier() {
  if (event_.valid()) return true;
  event_name_ = UniqueEventName();
  // An auto-reset event: several signals before the thread wakes merge into one, which loses
  // nothing because the thread reads every row after seen_.
  event_.reset(CreateEvent(nullptr, FALSE, FALSE, event_name_.c_str()));
  if (!event_.valid()) return false;
  {
    std::lock_guard lock(mutex_);
    Stmt add(db_, "INSERT INTO watchers(event) VALUES(?)");
    // seen_ starts at the newest row, so changes logged before the watch began are not replayed.
    if (FAILED(add.Text(ToUtf8(event_name_)).Run()) || FAILED(LastSeq(&seen_))) {
      event_.reset();
      return false;
    }
    watcher_ = sqlite3_last_insert_rowid(db_);
  }
  // Cleared before the thread starts, because an earlier StopNotifier may have left it set.
  stop_ = false;
  // The thread keeps the store open until it is stopped (CloseAll, at the latest at exit).
  thread_ = std::thread([self = shared_from_this()] { self->RunNotifier(); });
  // Registered after the kernel state the thread uses, so it runs before that state goes.
  static const bool at_exit = std::atexit([] { Database::CloseAll(); }) == 0;
  (void)at_exit;
  return true;
}

// Does nothing when no notifier is running, so it may be called again. Clearing the connections
// makes a round in progress find its remaining sinks no longer live.
void Database::StopNotifier() {
  std::vector<IMAPIAdviseSink*> sinks;
  {
    std::lock_guard lock(connections_mutex_);
    if (!event_.valid()) return;
    // The flag is set before the event, so the thread sees it when it wakes.
    stop_ = true;
    SetEvent(event_.get());
    for (auto& [id, connection] : connections_) sinks.push_back(connection.sink);
    connections_.clear();
  }
  // Joined without connections_mutex_, which the thread needs to finish its round.
  if (thread_.joinable()) {
    // A sink may bring about this call on the notifier thread itself, and a thread cannot join
    // itself.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
  {
    std::lock_guard lock(mutex_);
    Stmt drop(db_, "DELETE FROM watchers WHERE id = ?");
    (void)drop.Int(watcher_).Run();
  }
  event_.reset();
  // Released with no lock held, since a last Release may run the sink's own code.
  for (IMAPIAdviseSink* sink : sinks) sink->Release();
}

HRESULT Database::Advise(Connection connection, ULONG* id) {
  {
    std::lock_guard lock(connections_mutex_);
    if (!StartNotifier()) return MAPI_E_CALL_FAILED;
  }
  {
    std::lock_guard lock(mutex_);
    // If the log ends at 40, this sink's first change is 41, even when the notifier has yet to
    // read rows 36 to 40 for older connections.
    const HRESULT hr = LastSeq(&connection.from_seq);
    if (FAILED(hr)) return hr;
  }
  std::lock_guard lock(connections_mutex_);
  // The connection's own reference, given back by Unadvise or StopNotifier.
  connection.sink->AddRef();
  *id = next_connection_++;
  connections_.emplace(*id, std::move(connection));
  return S_OK;
}

HRESULT Database::Unadvise(ULONG id) {
  IMAPIAdviseSink* sink = nullptr;
  {
    std::lock_guard lock(connections_mutex_);
    const auto it = connections_.find(id);
    if (it == connections_.end()) return MAPI_E_NOT_FOUND;
    // The map's reference passes to this pointer and is released at the end. Erasing first makes
    // RunNotifier's live check fail for this id.
    sink = it->second.sink;
    connections_.erase(it);
  }
  // Wait out a round of notifications that may be calling this sink, unless it is this one.
  if (thread_.get_id() != std::this_thread::get_id()) {
    // Taken only to wait, as RunNotifier holds it for a whole round. A sink that unadvises from
    // inside OnNotify is already on the thread holding it and would block itself.
    std::lock_guard wait(callback_mutex_);
  }
  sink->Release();
  return S_OK;
}

void Database::RunNotifier() {
  while (!stop_) {
    // Wakes for new changes or for a stop, which StopNotifier signals through the same event.
    if (WaitForSingleObject(event_.get(), INFINITE) != WAIT_OBJECT_0 || stop_) return;
    std::vector<Change> changes;
    {
      std::lock_guard lock(mutex_);
      // A failed read leaves seen_ alone, so the same rows are read again after the next signal.
      if (FAILED(ChangesAfter(seen_, &changes))) continue;
    }
    if (changes.empty()) continue;
    // Moved on before the sinks are called, so a change is not delivered twice.
    seen_ = changes.back().seq;
    std::lock_guard round(callback_mutex_);
    for (Change& change : changes) {
      std::vector<std::pair<IMAPIAdviseSink*, ULONG>> sinks;
      {
        std::lock_guard lock(connections_mutex_);
        for (auto& [id, connection] : connections_) {
          if (connection.store != change.store || (connection.mask & change.event) == 0 ||
              change.seq <= connection.from_seq) {
            continue;
          }
          // An empty entry watches the whole store. Otherwise the object, its parent or its old
          // parent must match, so the watcher of a folder also hears of a message moved out of it.
          if (!connection.entry.empty() && connection.entry != change.entry && connection.entry != change.parent &&
              connection.entry != change.old_parent) {
            continue;
          }
          // Keeps the sink alive after the lock is dropped, when Unadvise may give back the
          // connection's reference.
          connection.sink->AddRef();
          sinks.emplace_back(connection.sink, id);
        }
      }
      // Laid out as an SPropTagArray, the count and then the tags: two tags make three words
      // starting with 2, and no tags make the single word 0.
      std::vector<ULONG> tag_array(1 + change.tags.size());
      tag_array[0] = static_cast<ULONG>(change.tags.size());
      std::copy(change.tags.begin(), change.tags.end(), tag_array.begin() + 1);
      auto id_of = [](std::string& bytes) {
        return bytes.empty() ? nullptr : reinterpret_cast<LPENTRYID>(bytes.data());
      };
      // Its pointers lead into `change` and `tag_array`, so a sink must copy what it wants to keep
      // beyond OnNotify.
      NOTIFICATION notification{};
      notification.ulEventType = change.event;
      OBJECT_NOTIFICATION& obj = notification.info.obj;
      obj.ulObjType = change.kind;
      obj.cbEntryID = static_cast<ULONG>(change.entry.size());
      obj.lpEntryID = id_of(change.entry);
      obj.cbParentID = static_cast<ULONG>(change.parent.size());
      obj.lpParentID = id_of(change.parent);
      // For other events the old ids stay null with size 0, from the zeroed structure.
      if (change.event == fnevObjectMoved || change.event == fnevObjectCopied) {
        obj.cbOldID = obj.cbEntryID;
        obj.lpOldID = obj.lpEntryID;
        obj.cbOldParentID = static_cast<ULONG>(change.old_parent.size());
        obj.lpOldParentID = id_of(change.old_parent);
      }
      obj.lpPropTagArray = reinterpret_cast<LPSPropTagArray>(tag_array.data());
      // Checked again before each call, because an earlier sink may have unadvised this one. The
      // lock is dropped before OnNotify, so a sink may itself call Unadvise; the Release balances
      // the AddRef whether or not the sink was called.
      for (auto& [sink, id] : sinks) {
        bool live;
        {
          std::lock_guard lock(connections_mutex_);
          live = connections_.count(id) > 0;
        }
        if (live && !stop_) sink->OnNotify(1, &notification);
        sink->Release();
      }
    }
  }
}

}  // namespace platform::msgstore
