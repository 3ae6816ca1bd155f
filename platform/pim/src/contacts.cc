/*
 * Keeps contacts, appointments and tasks as rows of one SQLite file and turns them into plain
 * records and back. A Visit overload per record type pairs column names with fields; table
 * creation, SELECT lists, Binder and Reader all walk it in the same order, which keeps parameters
 * and columns aligned. String properties, recipients and pictures live in side tables keyed by
 * object id. Logon must succeed before other calls work, and the calls on contacts without a
 * folder argument also need OpenFolder. Writes that touch several tables run inside InTransaction,
 * so an item and its side rows change together.
 */
#include "platform/pim/contacts.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/kernel/device.h"

namespace platform::pim {
namespace {

// How long a statement waits for another connection's lock before it fails: ten seconds.
constexpr int kBusyTimeoutMs = 10000;
// Object ids of the calendar and the tasks start above these, so an id names one folder.
constexpr int64_t kCalendarOidBase = 0x20000000;
constexpr int64_t kTasksOidBase = 0x30000000;

// Every stored field of a record is visited with its column name; the columns of a table, its
// reads and its writes all come from one visit. Contact columns up to company_tel are those of
// the first version of the store; later ones are added to an older table when it is opened.
template <class F>
void Visit(Contact& c, F&& f) {
  // The names are the stored column names. Renaming one would make EnsureTable add a fresh, empty
  // column and leave the old values behind under the old name.
  f("first_name", c.first_name);
  f("middle_name", c.middle_name);
  f("last_name", c.last_name);
  f("company_name", c.company_name);
  f("file_as", c.file_as);
  f("email1", c.email[0]);
  f("email2", c.email[1]);
  f("email3", c.email[2]);
  // Listed in the order of the Phone enum. The assert below checks the number of names but not
  // their order, so a swap would compile and read stored numbers into the wrong phone.
  static constexpr const char* kPhones[] = {"mobile", "business", "home",     "business2",
                                            "home2",  "radio",    "pager",    "car",
                                            "assistant", "home_fax", "business_fax", "company_tel"};
  static_assert(std::size(kPhones) == kPhoneCount);
  for (size_t i = 0; i < kPhoneCount; ++i) f(kPhones[i], c.phones[i]);
  f("title", c.title);
  f("suffix", c.suffix);
  f("job_title", c.job_title);
  f("department", c.department);
  f("body", c.body);
  f("web_page", c.web_page);
  f("office_location", c.office_location);
  f("assistant_name", c.assistant_name);
  f("spouse", c.spouse);
  f("children", c.children);
  f("categories", c.categories);
  const std::pair<const char*, Address*> addresses[] = {
      {"business", &c.business_address}, {"home", &c.home_address}, {"other", &c.other_address}};
  // Yields names such as business_street, which stay distinct from the phone columns business and
  // home. The built name lives just for the call, so a visitor that keeps it must copy it, as
  // ColumnsOf does.
  for (const auto& [prefix, a] : addresses) {
    const std::string p = prefix;
    f((p + "_street").c_str(), a->street);
    f((p + "_city").c_str(), a->city);
    f((p + "_state").c_str(), a->state);
    f((p + "_postal_code").c_str(), a->postal_code);
    f((p + "_country").c_str(), a->country);
  }
  f("birthday", c.birthday);
  f("anniversary", c.anniversary);
}

// Shared by appointments and tasks, so both tables carry the same rec_ columns. The fields are
// optional, and an absent one is stored as NULL.
template <class F>
void VisitPattern(Recurrence& r, F&& f) {
  f("rec_type", r.type);
  f("rec_interval", r.interval);
  f("rec_day_of_week_mask", r.day_of_week_mask);
  f("rec_instance", r.instance);
  f("rec_day_of_month", r.day_of_month);
  f("rec_month_of_year", r.month_of_year);
  f("rec_occurrences", r.occurrences);
  f("rec_no_end_date", r.no_end_date);
  f("rec_pattern_end_date", r.pattern_end_date);
}

template <class F>
void Visit(Appointment& a, F&& f) {
  f("subject", a.subject);
  f("location", a.location);
  f("categories", a.categories);
  f("body", a.body);
  f("start", a.start);
  // Column names go into the SQL unquoted and END is an SQL keyword, hence end_date.
  f("end_date", a.end);
  f("all_day", a.all_day);
  f("busy_status", a.busy_status);
  f("sensitivity", a.sensitivity);
  f("meeting_status", a.meeting_status);
  f("reminder_set", a.reminder_set);
  f("reminder_minutes", a.reminder_minutes);
  f("recurring", a.recurring);
  // The visitor is handed on as the same object, not a copy, so the column counter in Binder or
  // Reader carries on from the fields above.
  VisitPattern(a.pattern, f);
}

template <class F>
void Visit(Task& t, F&& f) {
  f("subject", t.subject);
  f("categories", t.categories);
  f("body", t.body);
  f("start", t.start);
  f("due", t.due);
  f("date_completed", t.date_completed);
  f("importance", t.importance);
  f("complete", t.complete);
  f("sensitivity", t.sensitivity);
  f("reminder_set", t.reminder_set);
  f("reminder_time", t.reminder_time);
  f("recurring", t.recurring);
  VisitPattern(t.pattern, f);
}

// Left undefined, so using a record type without a table fails to compile.
template <class T>
struct Table;
template <>
struct Table<Contact> {
  static constexpr const char* kName = "contacts";
};
template <>
struct Table<Appointment> {
  static constexpr const char* kName = "appointments";
};
template <>
struct Table<Task> {
  static constexpr const char* kName = "tasks";
};

// The null answer doubles as the folder check in OpenFolder, CountIn and OidAt. The names must
// agree with the Table specializations above.
const char* TableOf(int folder) {
  switch (folder) {
    case kFolderContacts: return "contacts";
    case kFolderCalendar: return "appointments";
    case kFolderTasks: return "tasks";
    default: return nullptr;
  }
}

// These overloads look at the argument's type and ignore its value.
const char* SqlType(const std::u16string&) { return "TEXT"; }
const char* SqlType(const double&) { return "REAL"; }
const char* SqlType(const int32_t&) { return "INTEGER"; }
const char* SqlType(const bool&) { return "INTEGER"; }
template <class V>
const char* SqlType(const std::optional<V>&) {
  // Defers to the overload of the wrapped type, so an optional bool becomes INTEGER like a plain
  // one.
  return SqlType(V{});
}

// (name, SQL type) of every column of T, in visiting order.
template <class T>
std::vector<std::pair<std::string, std::string>> ColumnsOf() {
  // Visits a default record just to collect names and types; its values are not used.
  std::vector<std::pair<std::string, std::string>> columns;
  T record;
  Visit(record, [&](const char* name, auto& value) { columns.emplace_back(name, SqlType(value)); });
  return columns;
}

template <class T>
std::string ColumnList() {
  std::string list;
  for (const auto& [name, type] : ColumnsOf<T>()) list += (list.empty() ? "" : ", ") + name;
  return list;
}

// Owns one prepared statement and finalizes it at the end of its scope. If preparing fails, s
// stays null, ok() answers false and finalizing does nothing. Statements must be gone before the
// connection closes, because sqlite3_close refuses while any remain.
struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return s != nullptr; }
};

void BindText(sqlite3_stmt* s, int at, const std::u16string& text) {
  // The length is in bytes, so five UTF-16 units pass 10. SQLITE_TRANSIENT makes SQLite copy the
  // text, which lets callers pass temporaries.
  sqlite3_bind_text16(s, at, text.data(), static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
}

std::u16string ColumnText(sqlite3_stmt* s, int at) {
  // The text is fetched first because that call may convert the value to UTF-16, and the byte
  // count must describe the converted form. A NULL column reads as an empty string.
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(s, at));
  const int bytes = sqlite3_column_bytes16(s, at);
  return text ? std::u16string(text, static_cast<size_t>(bytes) / sizeof(char16_t)) : std::u16string();
}

// Binds visited fields to consecutive parameters. SQLite numbers parameters from 1, so callers
// start `at` there.
struct Binder {
  sqlite3_stmt* s;
  int at;
  void operator()(const char*, const std::u16string& v) { BindText(s, at++, v); }
  void operator()(const char*, double v) { sqlite3_bind_double(s, at++, v); }
  void operator()(const char*, int32_t v) { sqlite3_bind_int(s, at++, v); }
  void operator()(const char*, bool v) { sqlite3_bind_int(s, at++, v ? 1 : 0); }
  template <class V>
  void operator()(const char* name, const std::optional<V>& v) {
    if (v) {
      (*this)(name, *v);
    } else {
      // An absent value still uses up its parameter; without the increment the later fields would
      // shift by one.
      sqlite3_bind_null(s, at++);
    }
  }
};

// The counterpart of Binder over result columns, which SQLite numbers from 0. Callers start at 1
// because column 0 holds the oid.
struct Reader {
  sqlite3_stmt* s;
  int at;
  void operator()(const char*, std::u16string& v) { v = ColumnText(s, at++); }
  // A column added to an older table is NULL in its old rows: the record's default stays.
  void operator()(const char*, double& v) { Take(v, [&] { return sqlite3_column_double(s, at); }); }
  void operator()(const char*, int32_t& v) { Take(v, [&] { return sqlite3_column_int(s, at); }); }
  void operator()(const char*, bool& v) { Take(v, [&] { return sqlite3_column_int(s, at) != 0; }); }
  template <class V>
  void operator()(const char* name, std::optional<V>& v) {
    // NULL here means the value is absent, so the optional is cleared instead of keeping a
    // default. In the other branch the inner call advances the column.
    if (sqlite3_column_type(s, at) == SQLITE_NULL) {
      v.reset();
      ++at;
    } else {
      V value{};
      (*this)(name, value);
      v = value;
    }
  }
  template <class V, class Get>
  void Take(V& v, Get get) {
    // The getter reads the column `at` points to, so the increment has to come after it.
    if (sqlite3_column_type(s, at) != SQLITE_NULL) v = get();
    ++at;
  }
};

// A row of "SELECT oid, <columns>".
template <class T>
T ReadRow(sqlite3_stmt* s) {
  T record;
  record.oid = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
  // Fills just the fields of the main table. Properties and recipients need ReadProperties or
  // ReadRecipients afterwards.
  Visit(record, Reader{s, 1});
  return record;
}

// Makes the table of T, or adds the columns an older version of it lacks.
template <class T>
bool EnsureTable(sqlite3* db, int64_t oid_base) {
  // AUTOINCREMENT keeps the id of a deleted row from being given out again, so ordering by oid is
  // the order of adding and an old id cannot come to mean a newer item. It also creates the
  // sqlite_sequence table used below.
  std::string create = std::string("CREATE TABLE IF NOT EXISTS ") + Table<T>::kName +
                       "(oid INTEGER PRIMARY KEY AUTOINCREMENT";
  for (const auto& [name, type] : ColumnsOf<T>()) create += ", " + name + " " + type;
  if (sqlite3_exec(db, (create + ");").c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  std::set<std::string> have;
  {
    // The inner scope finalizes this query before the table is altered. Column 1 of each result
    // row is the column's name.
    Stmt info(db, std::string("PRAGMA table_info(") + Table<T>::kName + ")");
    if (!info.ok()) return false;
    while (sqlite3_step(info.s) == SQLITE_ROW) {
      have.insert(reinterpret_cast<const char*>(sqlite3_column_text(info.s, 1)));
    }
  }
  for (const auto& [name, type] : ColumnsOf<T>()) {
    // In a table just created by the statement above nothing is missing, so this loop changes
    // nothing.
    if (have.count(name) != 0) continue;
    const std::string alter = std::string("ALTER TABLE ") + Table<T>::kName + " ADD COLUMN " + name + " " + type;
    if (sqlite3_exec(db, alter.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  }
  // Contacts pass 0 and keep SQLite's own numbering from 1.
  if (oid_base == 0) return true;
  // Sets the last used id to the base, so the next insert gets base + 1: the first appointment is
  // 0x20000001, the first task 0x30000001. The seed goes in just when the table has no sequence
  // row yet; repeating it at a later Logon would disturb the numbering.
  const std::string seed = std::string("INSERT INTO sqlite_sequence(name, seq) SELECT '") + Table<T>::kName + "', " +
                           std::to_string(oid_base) + " WHERE NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = '" +
                           Table<T>::kName + "')";
  return sqlite3_exec(db, seed.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The oid in properties and pictures is a contact's, in recipients an appointment's. No foreign
// keys tie them together, so the code that removes an item must remove its side rows itself.
constexpr const char* kSideTables =
    "CREATE TABLE IF NOT EXISTS properties(oid INTEGER, propid INTEGER, value TEXT, PRIMARY KEY(oid, propid));"
    "CREATE TABLE IF NOT EXISTS recipients(oid INTEGER, position INTEGER, name TEXT, address TEXT,"
    " PRIMARY KEY(oid, position));"
    "CREATE TABLE IF NOT EXISTS pictures(oid INTEGER PRIMARY KEY, data BLOB);";

// Runs several statements from one text, separated by semicolons, and stops at the first that
// fails.
bool Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// Runs `body` in one transaction: committed when it answers S_OK, rolled back otherwise.
template <class Body>
HRESULT InTransaction(sqlite3* db, Body body) {
  // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
  // not halfway through the body. Transactions do not nest: a body that called InTransaction again
  // would get E_FAIL.
  if (!Exec(db, "BEGIN IMMEDIATE")) return E_FAIL;
  const HRESULT hr = body();
  // The test is for S_OK itself, so even a success code such as S_FALSE undoes the work. A failed
  // COMMIT is rolled back too and reported as E_FAIL, while an error from the body reaches the
  // caller unchanged.
  if (hr == S_OK && Exec(db, "COMMIT")) return S_OK;
  Exec(db, "ROLLBACK");
  return hr == S_OK ? E_FAIL : hr;
}

template <class T>
HRESULT ReadByOid(sqlite3* db, uint32_t oid, T* record) {
  Stmt s(db, "SELECT oid, " + ColumnList<T>() + " FROM " + Table<T>::kName + " WHERE oid = ?");
  if (!s.ok()) return E_FAIL;
  sqlite3_bind_int64(s.s, 1, oid);
  const int rc = sqlite3_step(s.s);
  // The oid is the primary key, so there is one row or none, and none means an unknown id. The
  // record is written just when a row was found.
  if (rc == SQLITE_DONE) return E_INVALIDARG;
  if (rc != SQLITE_ROW) return E_FAIL;
  *record = ReadRow<T>(s.s);
  return S_OK;
}

// The record's own oid is ignored and then overwritten, so adding the same record twice makes two
// items.
template <class T>
HRESULT InsertRow(sqlite3* db, T* record) {
  std::string sql = std::string("INSERT INTO ") + Table<T>::kName + "(" + ColumnList<T>() + ") VALUES(";
  const size_t n = ColumnsOf<T>().size();
  // Builds one placeholder per column: three columns would give "?, ?, ?".
  for (size_t i = 0; i < n; ++i) sql += i ? ", ?" : "?";
  Stmt s(db, sql + ")");
  if (!s.ok()) return E_FAIL;
  // Visit takes a record it may modify, so a copy is visited; UpdateRow does the same for its
  // const record.
  T copy = *record;
  Visit(copy, Binder{s.s, 1});
  if (sqlite3_step(s.s) != SQLITE_DONE) return E_FAIL;
  // The last row id belongs to this connection, so inserts by other processes cannot change it.
  record->oid = static_cast<uint32_t>(sqlite3_last_insert_rowid(db));
  return S_OK;
}

template <class T>
HRESULT UpdateRow(sqlite3* db, const T& record) {
  std::string sql = std::string("UPDATE ") + Table<T>::kName + " SET ";
  bool first = true;
  for (const auto& [name, type] : ColumnsOf<T>()) {
    sql += (first ? "" : ", ") + name + " = ?";
    first = false;
  }
  Stmt s(db, sql + " WHERE oid = ?");
  if (!s.ok()) return E_FAIL;
  T copy = record;
  Binder binder{s.s, 1};
  Visit(copy, binder);
  // The id is the parameter after the last column. A Task has 12 columns of its own and 9 of its
  // pattern, so those take 1 to 21 and the oid is 22.
  sqlite3_bind_int64(s.s, static_cast<int>(ColumnsOf<T>().size()) + 1, record.oid);
  if (sqlite3_step(s.s) != SQLITE_DONE) return E_FAIL;
  // SQLite counts matched rows even when the values stay the same, so saving an unchanged record
  // is S_OK. No match means an unknown id.
  return sqlite3_changes(db) == 1 ? S_OK : E_INVALIDARG;
}

// The side rows of an item (its properties or its recipients) are replaced whole.
HRESULT WriteProperties(sqlite3* db, const Contact& c) {
  // Must run inside the caller's transaction, as Add and Save do: if an insert fails, the rollback
  // brings back the rows deleted here. The contact needs its final oid by now.
  Stmt del(db, "DELETE FROM properties WHERE oid = ?");
  if (!del.ok()) return E_FAIL;
  sqlite3_bind_int64(del.s, 1, c.oid);
  if (sqlite3_step(del.s) != SQLITE_DONE) return E_FAIL;
  for (const auto& [id, value] : c.properties) {
    Stmt s(db, "INSERT INTO properties(oid, propid, value) VALUES(?, ?, ?)");
    if (!s.ok()) return E_FAIL;
    sqlite3_bind_int64(s.s, 1, c.oid);
    sqlite3_bind_int64(s.s, 2, id);
    BindText(s.s, 3, value);
    if (sqlite3_step(s.s) != SQLITE_DONE) return E_FAIL;
  }
  return S_OK;
}

HRESULT ReadProperties(sqlite3* db, Contact* c) {
  Stmt s(db, "SELECT propid, value FROM properties WHERE oid = ?");
  if (!s.ok()) return E_FAIL;
  sqlite3_bind_int64(s.s, 1, c->oid);
  c->properties.clear();
  int rc;
  // The loop ends on the last row or on an error, and the check below tells them apart. After an
  // error the map may be partly filled, so ItemFromOid reads into a local contact.
  while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
    c->properties[static_cast<uint32_t>(sqlite3_column_int64(s.s, 0))] = ColumnText(s.s, 1);
  }
  return rc == SQLITE_DONE ? S_OK : E_FAIL;
}

HRESULT WriteRecipients(sqlite3* db, const Appointment& a) {
  Stmt del(db, "DELETE FROM recipients WHERE oid = ?");
  if (!del.ok()) return E_FAIL;
  sqlite3_bind_int64(del.s, 1, a.oid);
  if (sqlite3_step(del.s) != SQLITE_DONE) return E_FAIL;
  for (size_t i = 0; i < a.recipients.size(); ++i) {
    Stmt s(db, "INSERT INTO recipients(oid, position, name, address) VALUES(?, ?, ?, ?)");
    if (!s.ok()) return E_FAIL;
    sqlite3_bind_int64(s.s, 1, a.oid);
    // The index is stored because rows have no order of their own; ReadRecipients sorts by it to
    // restore the list.
    sqlite3_bind_int64(s.s, 2, static_cast<int64_t>(i));
    BindText(s.s, 3, a.recipients[i].name);
    BindText(s.s, 4, a.recipients[i].address);
    if (sqlite3_step(s.s) != SQLITE_DONE) return E_FAIL;
  }
  return S_OK;
}

HRESULT ReadRecipients(sqlite3* db, Appointment* a) {
  Stmt s(db, "SELECT name, address FROM recipients WHERE oid = ? ORDER BY position");
  if (!s.ok()) return E_FAIL;
  sqlite3_bind_int64(s.s, 1, a->oid);
  a->recipients.clear();
  int rc;
  while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) a->recipients.push_back({ColumnText(s.s, 0), ColumnText(s.s, 1)});
  return rc == SQLITE_DONE ? S_OK : E_FAIL;
}

// Holds the whole picture in memory with one position for reading and writing. Written bytes reach
// the database at Commit, so a stream dropped before that leaves the stored picture as it was. The
// connection is borrowed, so the store must stay logged on while the stream is in use.
class BlobStream final : public PictureStream {
 public:
  BlobStream(sqlite3* db, uint32_t oid, bool write, std::vector<uint8_t> data)
      : db_(db), oid_(oid), write_(write), data_(std::move(data)) {}
  HRESULT Read(void* buffer, uint32_t bytes, uint32_t* read) override {
    if (buffer == nullptr && bytes != 0) return E_INVALIDARG;
    // Cut to what is left: a 10-byte picture read 8 bytes at a time gives 8, then 2, then 0. The 0
    // comes with S_OK and marks the end.
    const size_t n = std::min<size_t>(bytes, data_.size() - position_);
    if (n != 0) std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    if (read != nullptr) *read = static_cast<uint32_t>(n);
    return S_OK;
  }
  HRESULT Write(const void* data, uint32_t bytes, uint32_t* written) override {
    if (!write_) return kStreamAccessDenied;
    if (data == nullptr && bytes != 0) return E_INVALIDARG;
    const auto* p = static_cast<const uint8_t*>(data);
    // Grows the buffer just when the write passes its end: writes of 4 and 6 bytes make 10.
    if (position_ + bytes > data_.size()) data_.resize(position_ + bytes);
    if (bytes != 0) std::memcpy(data_.data() + position_, p, bytes);
    position_ += bytes;
    if (written != nullptr) *written = bytes;
    return S_OK;
  }
  HRESULT Commit() override {
    if (!write_) return S_OK;
    // Stores everything written so far, so a later Commit replaces the earlier one with the longer
    // content.
    Stmt s(db_, "INSERT OR REPLACE INTO pictures(oid, data) VALUES(?, ?)");
    if (!s.ok()) return E_FAIL;
    sqlite3_bind_int64(s.s, 1, oid_);
    sqlite3_bind_blob(s.s, 2, data_.data(), static_cast<int>(data_.size()), SQLITE_TRANSIENT);
    return sqlite3_step(s.s) == SQLITE_DONE ? S_OK : E_FAIL;
  }

 private:
  sqlite3* db_;
  uint32_t oid_;
  bool write_;
  std::vector<uint8_t> data_;
  size_t position_ = 0;
};

}  // namespace

// Keeps ASCII digits and a plus that comes before the first digit: "+1 (425) 555-0100" becomes
// "+14255550100". The same number without its country code gives a different key, so the two do
// not match. A lone plus counts as no number.
std::u16string NumberKey(std::u16string_view number) {
  std::u16string key;
  for (char16_t c : number) {
    if (c >= u'0' && c <= u'9') key += c;
    if (c == u'+' && key.empty()) key += c;
  }
  return key == u"+" ? std::u16string() : key;
}

struct ContactsStore::Db {
  sqlite3* handle = nullptr;
  // SQLite can hand back a handle even when opening fails, so this also cleans up after the early
  // returns in Logon. Closing a null handle does nothing.
  ~Db() { sqlite3_close(handle); }
};

ContactsStore::ContactsStore() = default;
// Defined here, where Db is complete, because the unique_ptr needs the full type to delete it.
ContactsStore::~ContactsStore() = default;

HRESULT ContactsStore::Logon() {
  // Logging on again keeps the open connection and the folder state.
  if (db_) return S_OK;
  const auto folder = Device::Current().Folder() / "pim";
  if (!MakeOwnerOnlyFolder(folder)) return E_FAIL;
  auto db = std::make_unique<Db>();
  const auto path = folder / "contacts.db";
  // NOMUTEX drops SQLite's own locking of the connection, which relies on a store being used by
  // one thread at a time.
  if (sqlite3_open_v2(path.c_str(), &db->handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    return E_FAIL;
  }
  sqlite3_busy_timeout(db->handle, kBusyTimeoutMs);
  // WAL keeps a commit whole when its writer dies half-way.
  if (!Exec(db->handle, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) return E_FAIL;
  // Doing the schema work under the write lock makes processes that log on together take turns, so
  // the second finds the tables and columns the first one made.
  const HRESULT hr = InTransaction(db->handle, [&]() -> HRESULT {
    const bool made = EnsureTable<Contact>(db->handle, 0) &&
                      EnsureTable<Appointment>(db->handle, kCalendarOidBase) &&
                      EnsureTable<Task>(db->handle, kTasksOidBase) && Exec(db->handle, kSideTables);
    return made ? S_OK : E_FAIL;
  });
  if (hr != S_OK) return E_FAIL;
  // The connection is published last, so a non-null db_ means the tables are ready.
  db_ = std::move(db);
  return S_OK;
}

void ContactsStore::Logoff() {
  // The contact calls test just this flag before using db_, so it must not stay true without a
  // connection.
  folder_open_ = false;
  db_.reset();
}

HRESULT ContactsStore::OpenFolder(int folder) {
  if (!db_) return E_FAIL;
  if (TableOf(folder) == nullptr) return E_INVALIDARG;
  // Which folder was opened is not remembered: any of the three enables the contact calls.
  folder_open_ = true;
  return S_OK;
}

HRESULT ContactsStore::Count(int* count) {
  if (!folder_open_ || count == nullptr) return E_FAIL;
  Stmt s(db_->handle, "SELECT COUNT(*) FROM contacts");
  if (!s.ok() || sqlite3_step(s.s) != SQLITE_ROW) return E_FAIL;
  *count = sqlite3_column_int(s.s, 0);
  return S_OK;
}

HRESULT ContactsStore::Item(int position, Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  if (position < 1) return E_INVALIDARG;
  uint32_t oid = 0;
  // Positions are worked out at the time of the call and move up after a delete: with oids 1, 2
  // and 3, deleting 2 makes position 2 mean oid 3.
  const HRESULT hr = OidAt(kFolderContacts, position, &oid);
  return hr == S_OK ? ItemFromOid(oid, contact) : hr;
}

HRESULT ContactsStore::ItemFromOid(uint32_t oid, Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  // Read into a local first, so the caller's contact stays unchanged when either read fails.
  Contact c;
  const HRESULT hr = ReadByOid(db_->handle, oid, &c);
  if (hr != S_OK) return hr;
  if (ReadProperties(db_->handle, &c) != S_OK) return E_FAIL;
  *contact = std::move(c);
  return S_OK;
}

HRESULT ContactsStore::Find(std::u16string_view text, uint32_t flags, Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  if (flags != kMatchFileAs) return E_INVALIDARG;
  // Contacts without a file-as name have an empty one: an empty text would match any of them.
  if (text.empty()) return S_FALSE;
  // The whole name must be equal, including case. Among equal names the lowest oid, the one added
  // first, wins.
  Stmt s(db_->handle, "SELECT oid FROM contacts WHERE file_as = ? ORDER BY oid LIMIT 1");
  if (!s.ok()) return E_FAIL;
  BindText(s.s, 1, std::u16string(text));
  const int rc = sqlite3_step(s.s);
  if (rc == SQLITE_DONE) return S_FALSE;
  if (rc != SQLITE_ROW) return E_FAIL;
  return ItemFromOid(static_cast<uint32_t>(sqlite3_column_int64(s.s, 0)), contact);
}

HRESULT ContactsStore::FindByNumber(std::u16string_view number, Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  const std::u16string key = NumberKey(number);
  if (key.empty()) return S_FALSE;
  // Keys are not stored, so this reads contacts in order of adding until a number matches, which
  // takes longer as the folder grows.
  Stmt s(db_->handle, "SELECT oid, " + ColumnList<Contact>() + " FROM contacts ORDER BY oid");
  if (!s.ok()) return E_FAIL;
  int rc;
  while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
    const Contact c = ReadRow<Contact>(s.s);
    for (const auto& phone : c.phones) {
      // An empty phone has an empty key and cannot equal the non-empty one sought. The row read
      // here lacks the string properties, so the match is loaded again in full.
      if (NumberKey(phone) == key) return ItemFromOid(c.oid, contact);
    }
  }
  return rc == SQLITE_DONE ? S_FALSE : E_FAIL;
}

HRESULT ContactsStore::Add(Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  // The new id goes to the copy, which WriteProperties needs inside the transaction. The caller's
  // contact gets it after the commit, so a failed Add leaves that contact unchanged.
  Contact copy = *contact;
  const HRESULT hr = InTransaction(db_->handle, [&]() -> HRESULT {
    const HRESULT added = InsertRow(db_->handle, &copy);
    return added == S_OK ? WriteProperties(db_->handle, copy) : added;
  });
  if (hr == S_OK) contact->oid = copy.oid;
  return hr;
}

HRESULT ContactsStore::Save(const Contact& contact) {
  if (!folder_open_) return E_FAIL;
  return InTransaction(db_->handle, [&]() -> HRESULT {
    // The row is updated first, so an unknown id ends the call before property rows are written
    // for it.
    const HRESULT saved = UpdateRow(db_->handle, contact);
    return saved == S_OK ? WriteProperties(db_->handle, contact) : saved;
  });
}

HRESULT ContactsStore::Delete(uint32_t oid) {
  if (!folder_open_) return E_FAIL;
  return InTransaction(db_->handle, [&]() -> HRESULT {
    Stmt s(db_->handle, "DELETE FROM contacts WHERE oid = ?");
    if (!s.ok()) return E_FAIL;
    sqlite3_bind_int64(s.s, 1, oid);
    if (sqlite3_step(s.s) != SQLITE_DONE) return E_FAIL;
    // Ids of appointments and tasks end here too, since just the contacts table was searched.
    if (sqlite3_changes(db_->handle) != 1) return E_INVALIDARG;
    const std::string id = std::to_string(oid);
    return Exec(db_->handle, "DELETE FROM properties WHERE oid = " + id + "; DELETE FROM pictures WHERE oid = " + id)
               ? S_OK
               : E_FAIL;
  });
}

HRESULT ContactsStore::GetProps(uint32_t oid, uint32_t property, void* buffer, size_t* size) {
  if (size == nullptr) return E_INVALIDARG;
  if (property != kPropCompanyTelephone) return E_INVALIDARG;
  Contact c;
  const HRESULT hr = ItemFromOid(oid, &c);
  if (hr != S_OK) return hr;
  const std::u16string& value = c.phone(Phone::kCompany);
  const size_t need = (value.size() + 1) * sizeof(char16_t);
  // The buffer size must be read before the next line overwrites it with the size needed. For
  // "555" that is (3 + 1) * 2 = 8 bytes, and for an empty number 2. After E_OUTOFMEMORY the caller
  // can retry with the value left in `*size`.
  const size_t have = buffer == nullptr ? 0 : *size;
  *size = need;
  if (have == 0) return S_OK;
  if (have < need) return E_OUTOFMEMORY;
  std::memcpy(buffer, value.c_str(), need);
  return S_OK;
}

PropValue GetProperty(const Contact& contact, uint32_t propid) {
  PropValue value;
  value.propid = propid;
  // The company telephone counts as present even when empty: flags stay 0 and the text is an empty
  // string.
  if (propid == kPropCompanyTelephone) {
    value.text = contact.phone(Phone::kCompany);
    return value;
  }
  const auto it = contact.properties.find(propid);
  if ((propid & 0xFFFF) != kPropTypeString || it == contact.properties.end()) {
    value.flags = kPropNotFound;
    return value;
  }
  value.text = it->second;
  return value;
}

// Changes the record in memory; Add or Save stores it. An empty text still makes an entry, so
// GetProperty then answers an empty string and not kPropNotFound.
bool SetProperty(Contact& contact, uint32_t propid, std::u16string_view text) {
  if ((propid & 0xFFFF) != kPropTypeString) return false;
  if (propid == kPropCompanyTelephone) {
    contact.phone(Phone::kCompany) = std::u16string(text);
  } else {
    contact.properties[propid] = std::u16string(text);
  }
  return true;
}

HRESULT ContactsStore::CountIn(int folder, int* count) {
  if (!db_ || count == nullptr) return E_FAIL;
  const char* table = TableOf(folder);
  if (table == nullptr) return E_INVALIDARG;
  // A table name cannot be a bound parameter, so it is joined into the SQL; it comes from the
  // fixed names in TableOf.
  Stmt s(db_->handle, std::string("SELECT COUNT(*) FROM ") + table);
  if (!s.ok() || sqlite3_step(s.s) != SQLITE_ROW) return E_FAIL;
  *count = sqlite3_column_int(s.s, 0);
  return S_OK;
}

HRESULT ContactsStore::OidAt(int folder, int position, uint32_t* oid) {
  if (!db_ || oid == nullptr) return E_FAIL;
  const char* table = TableOf(folder);
  if (table == nullptr || position < 1) return E_INVALIDARG;
  Stmt s(db_->handle, std::string("SELECT oid FROM ") + table + " ORDER BY oid LIMIT 1 OFFSET ?");
  if (!s.ok()) return E_FAIL;
  // Position 3 skips two rows. A position past the end yields no row and ends as E_INVALIDARG
  // below.
  sqlite3_bind_int(s.s, 1, position - 1);
  const int rc = sqlite3_step(s.s);
  if (rc == SQLITE_DONE) return E_INVALIDARG;
  if (rc != SQLITE_ROW) return E_FAIL;
  *oid = static_cast<uint32_t>(sqlite3_column_int64(s.s, 0));
  return S_OK;
}

HRESULT ContactsStore::FolderOfOid(uint32_t oid, int* folder) {
  if (!db_ || folder == nullptr) return E_FAIL;
  // Asks the tables themselves and does not judge by the id's range, so an id whose item was
  // deleted is reported as unknown.
  for (const int f : {kFolderContacts, kFolderCalendar, kFolderTasks}) {
    Stmt s(db_->handle, std::string("SELECT 1 FROM ") + TableOf(f) + " WHERE oid = ?");
    if (!s.ok()) return E_FAIL;
    sqlite3_bind_int64(s.s, 1, oid);
    const int rc = sqlite3_step(s.s);
    if (rc == SQLITE_ROW) {
      *folder = f;
      return S_OK;
    }
    if (rc != SQLITE_DONE) return E_FAIL;
  }
  return E_INVALIDARG;
}

HRESULT ContactsStore::AppointmentFromOid(uint32_t oid, Appointment* appointment) {
  if (!db_ || appointment == nullptr) return E_FAIL;
  Appointment a;
  const HRESULT hr = ReadByOid(db_->handle, oid, &a);
  if (hr != S_OK) return hr;
  // As with contacts, the caller's appointment is replaced after both reads succeed.
  if (ReadRecipients(db_->handle, &a) != S_OK) return E_FAIL;
  *appointment = std::move(a);
  return S_OK;
}

HRESULT ContactsStore::TaskFromOid(uint32_t oid, Task* task) {
  if (!db_ || task == nullptr) return E_FAIL;
  // Tasks have no side rows, so one read is enough, and ReadByOid leaves the caller's task alone
  // on failure.
  return ReadByOid(db_->handle, oid, task);
}

HRESULT ContactsStore::AddAppointment(Appointment* appointment) {
  if (!db_ || appointment == nullptr) return E_FAIL;
  Appointment copy = *appointment;
  const HRESULT hr = InTransaction(db_->handle, [&]() -> HRESULT {
    const HRESULT added = InsertRow(db_->handle, &copy);
    return added == S_OK ? WriteRecipients(db_->handle, copy) : added;
  });
  // The id is handed out after the row and its recipients are committed together.
  if (hr == S_OK) appointment->oid = copy.oid;
  return hr;
}

HRESULT ContactsStore::AddTask(Task* task) {
  if (!db_ || task == nullptr) return E_FAIL;
  // A single INSERT is atomic by itself, so no explicit transaction is needed; the same goes for
  // the UPDATE in SaveTask.
  return InsertRow(db_->handle, task);
}

HRESULT ContactsStore::SaveAppointment(const Appointment& appointment) {
  if (!db_) return E_FAIL;
  return InTransaction(db_->handle, [&]() -> HRESULT {
    const HRESULT saved = UpdateRow(db_->handle, appointment);
    // The stored list becomes exactly the one passed, so saving an appointment with an empty list
    // removes its recipients.
    return saved == S_OK ? WriteRecipients(db_->handle, appointment) : saved;
  });
}

HRESULT ContactsStore::SaveTask(const Task& task) {
  if (!db_) return E_FAIL;
  return UpdateRow(db_->handle, task);
}

HRESULT ContactsStore::OpenPicture(uint32_t oid, bool write, std::unique_ptr<PictureStream>* stream) {
  if (!db_ || stream == nullptr) return E_FAIL;
  {
    // Checked first so that an unknown contact gives E_INVALIDARG, while a known one without a
    // picture gives kStreamNotFound when reading.
    Stmt s(db_->handle, "SELECT 1 FROM contacts WHERE oid = ?");
    if (!s.ok()) return E_FAIL;
    sqlite3_bind_int64(s.s, 1, oid);
    if (sqlite3_step(s.s) != SQLITE_ROW) return E_INVALIDARG;
  }
  std::vector<uint8_t> data;
  // A stream for writing skips the old picture and so starts empty.
  if (!write) {
    Stmt s(db_->handle, "SELECT data FROM pictures WHERE oid = ?");
    if (!s.ok()) return E_FAIL;
    sqlite3_bind_int64(s.s, 1, oid);
    const int rc = sqlite3_step(s.s);
    if (rc == SQLITE_DONE) return kStreamNotFound;
    if (rc != SQLITE_ROW) return E_FAIL;
    // The bytes belong to the statement and are gone once it is finalized, so they are copied. An
    // empty blob comes back as a null pointer with length 0, which gives an empty vector.
    const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(s.s, 0));
    data.assign(bytes, bytes + sqlite3_column_bytes(s.s, 0));
  }
  *stream = std::make_unique<BlobStream>(db_->handle, oid, write, std::move(data));
  return S_OK;
}

}  // namespace platform::pim
