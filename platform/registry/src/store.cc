/*
 * Keeps a registry tree in one SQLite database: keys, their values, and watches on paths. Callers
 * turn a root and a relative name into a folded path with JoinPath, and the other methods look
 * rows up by that text. No data method opens a transaction itself, so a caller brackets its work
 * with Begin and Commit or Rollback. Edits collect in changes_ along the way; a successful Commit
 * hands them out, and MatchWatches then tells which stored watches they hit. The prepared
 * statements and changes_ are shared, unlocked state of one connection, so calls on a Store must
 * not overlap.
 */
#include "platform/registry/src/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace platform::registry {
namespace {

// How long a writer waits for another process's transaction. Real time on purpose: SQLite
// sleeps in its own busy handler, and a test's manual clock must not stall the store.
constexpr int kBusyTimeoutMs = 10000;

// A key is identified by its folded path, while name keeps the spelling it was created with. Both
// vals.key and keys.parent hold path text rather than row ids, so the same text range selects a
// subtree in either table. The default binary collation matters, since those ranges rely on plain
// byte order. Every statement here may run again on an existing database: present tables and root
// rows are left as they are.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS keys(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL UNIQUE,
  parent TEXT NOT NULL,
  name TEXT NOT NULL,
  written INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, id);
CREATE TABLE IF NOT EXISTS vals(
  id INTEGER PRIMARY KEY,
  key TEXT NOT NULL,
  fold TEXT NOT NULL,
  name TEXT NOT NULL,
  type INTEGER NOT NULL,
  data BLOB NOT NULL,
  UNIQUE(key, fold));
CREATE TABLE IF NOT EXISTS watches(
  id INTEGER PRIMARY KEY,
  path TEXT NOT NULL,
  subtree INTEGER NOT NULL,
  filter INTEGER NOT NULL,
  event TEXT NOT NULL);
INSERT OR IGNORE INTO keys(path, parent, name, written) VALUES
  ('hkcr', '', 'HKEY_CLASSES_ROOT', 0),
  ('hkcu', '', 'HKEY_CURRENT_USER', 0),
  ('hklm', '', 'HKEY_LOCAL_MACHINE', 0);
)sql";

// The mask drops SQLite's extended code and keeps the primary one in the low byte:
// SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xFF is 5, SQLITE_BUSY. DONE and ROW both count as
// success, so a caller that must tell "no row" from "row" has to look at the raw code first.
LONG FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ERROR_BUSY;
    case SQLITE_NOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
      return ERROR_DISK_FULL;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return ERROR_BADDB;
    case SQLITE_CANTOPEN:
      return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_IOERR:
      return ERROR_CANTWRITE;
    case SQLITE_TOOBIG:
      return ERROR_INVALID_PARAMETER;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Owns one prepared statement and is not copyable, because two owners would finalize it twice. A
// use is a chain: Use, then one Bind per placeholder in SQL order, then Run, or Step with the
// column readers.
class Stmt {
 public:
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(stmt_); }

  int Prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  }
  // Resets the statement for a new use; the bindings that follow start at index 1.
  Stmt& Use() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    next_ = 1;
    return *this;
  }
  Stmt& Bind(std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers bind temporaries such
    // as FoldName(name), which are gone before the statement is stepped.
    sqlite3_bind_text(stmt_, next_++, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int64_t number) {
    sqlite3_bind_int64(stmt_, next_++, number);
    return *this;
  }
  Stmt& BindBlob(const uint8_t* data, size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const uint8_t kEmpty = 0;
    sqlite3_bind_blob64(stmt_, next_++, size ? data : &kEmpty, size, SQLITE_TRANSIENT);
    return *this;
  }
  int Step() { return sqlite3_step(stmt_); }
  // Runs a statement that returns no rows.
  LONG Run() {
    const int rc = Step();
    // The reset ends the statement at once, so it holds nothing open; the result code was saved
    // beforehand.
    sqlite3_reset(stmt_);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
  }
  int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  std::string Text(int column) const {
    const auto* text = sqlite3_column_text(stmt_, column);
    // The byte count is asked for after the text call, so it measures the UTF-8 form, and text
    // with an embedded NUL keeps its full length.
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  std::vector<uint8_t> Blob(int column) const {
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    // SQLite returns a null pointer for a zero-length blob, so stored empty data comes back as an
    // empty vector.
    return data ? std::vector<uint8_t>(data, data + size) : std::vector<uint8_t>();
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int next_ = 1;
};

// Upper bound of the subtree range of `path` (see the header).
std::string SubtreeEnd(const std::string& path) { return path + "]"; }
// Backslash is 0x5C and "]" is 0x5D, the next byte, so the range from path + "\" up to but
// excluding path + "]" holds exactly the descendants. For "hklm\a" it takes in "hklm\a\b" but not
// "hklm\ab", whose "b" sorts after "]". The key itself lies outside and is matched separately in
// the SQL.
std::string SubtreeBegin(const std::string& path) { return path + "\\"; }

// Counts UTF-16 units, not UTF-8 bytes: "é" is two bytes in the database but counts as 1, and a
// character outside the basic plane counts as 2.
DWORD Chars(std::string_view utf8) { return static_cast<DWORD>(ToUtf16(utf8).size()); }

// The store holds every key of the device: its files are its user's alone, whatever the umask.
// SQLite gives the -wal and -shm files the database's mode when it makes them; files left by an
// older build are set right too.
void OwnerOnly(const std::string& file) {
  // Names such as ":memory:" are SQLite's own and have no file to protect.
  if (file.empty() || file[0] == ':') return;
  // Creating the file here, before SQLite opens it, means it never exists with a wider mode. The
  // mode argument applies just to a new file, hence the fchmod for one that was already there.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  // The result is ignored because these files are often absent.
  for (const char* suffix : {"-wal", "-shm"}) ::chmod((file + suffix).c_str(), 0600);
}

}  // namespace

// One Stmt per query, prepared once per connection. Using a query again resets it, so its rows
// must be read out before any call that runs the same query.
struct Store::Statements {
  Stmt begin_read, begin_write, commit, rollback;
  Stmt key_exists, insert_key, touch_key, delete_subtree_keys, delete_subtree_vals,
      list_subtree, enum_key, key_name, max_key_name, key_written;
  Stmt get_value, set_value, delete_value, enum_value, value_stats;
  Stmt add_watch, remove_watch, list_watches;
};

// Stored paths and value names are compared byte by byte, so writes and lookups must both fold
// through here. A change to the folding would leave existing rows unreachable.
std::string FoldName(std::u16string_view name) { return ToUtf8(ToLower(name)); }

// Empty components are skipped, so doubled, leading and trailing backslashes do no harm: base
// "hklm" with "Soft\\X\" gives "hklm\soft\x" and the components "Soft" and "X". An empty path
// yields the base itself. The outputs are written only on success, and components may be null.
LONG JoinPath(std::string_view base, std::u16string_view path, std::string* folded,
              std::vector<std::u16string>* components) {
  std::string result(base);
  std::vector<std::u16string> parts;
  size_t start = 0;
  // The comparison is <= so that an empty path, or the empty piece after a trailing backslash, is
  // still a valid substr; start then becomes size + 1 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    std::u16string_view part = path.substr(start, end - start);
    if (!part.empty()) {
      if (part.size() > kRegMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
      // A NUL inside a counted name would make two names fold to one path.
      if (part.find(u'\0') != std::u16string_view::npos) return ERROR_INVALID_PARAMETER;
      result += '\\';
      result += FoldName(part);
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  *folded = std::move(result);
  if (components) *components = std::move(parts);
  return ERROR_SUCCESS;
}

// "hklm\a\b" gives "hklm\a"; a root such as "hklm" has no backslash and gives the empty string,
// the same parent its row carries.
std::string ParentPath(std::string_view path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

std::unique_ptr<Store> Store::Open(const std::string& file, LONG* error) {
  OwnerOnly(file);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, and it must still be closed.
    sqlite3_close(db);
    *error = FromSqlite(rc);
    return nullptr;
  }
  std::unique_ptr<Store> store(new Store(db));
  // Set before the first statement that can meet a lock, so that processes opening the database
  // together wait for each other.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_extended_result_codes(db, 1);
  // WAL keeps every commit atomic across a crash of the writer; NORMAL syncs at checkpoints,
  // which survives a killed process (the log is in the OS's hands) and leaves power loss to
  // RegFlushKey.
  rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr,
                    nullptr);
  // Taking the write lock first lets one process build the schema while others wait, and makes the
  // tables and root rows appear together.
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    } else {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
  }
  // The statements name the tables, so they can be prepared only once the schema exists. On
  // failure the Store's destructor closes the connection.
  LONG result = rc == SQLITE_OK ? store->Prepare() : FromSqlite(rc);
  if (result != ERROR_SUCCESS) {
    *error = result;
    return nullptr;
  }
  *error = ERROR_SUCCESS;
  return store;
}

Store::Store(sqlite3* db) : db_(db), st_(std::make_unique<Statements>()) {}

Store::~Store() {
  // Statements must be finalized first: sqlite3_close refuses to close a connection that still has
  // any.
  st_.reset();
  sqlite3_close(db_);
}

LONG Store::Prepare() {
  struct Entry {
    Stmt* stmt;
    const char* sql;
  };
  // Three of these carry rules of their own. insert_key leaves an existing key untouched, so the
  // first spelling stays. set_value replaces type and data but keeps name and id, so an
  // overwritten value holds its place in enumeration. The two enum queries use OFFSET in id order,
  // so deleting item 0 turns item 1 into item 0.
  const Entry entries[] = {
      {&st_->begin_read, "BEGIN"},
      {&st_->begin_write, "BEGIN IMMEDIATE"},
      {&st_->commit, "COMMIT"},
      {&st_->rollback, "ROLLBACK"},
      {&st_->key_exists, "SELECT 1 FROM keys WHERE path = ?"},
      {&st_->insert_key,
       "INSERT INTO keys(path, parent, name, written) VALUES(?, ?, ?, ?) "
       "ON CONFLICT(path) DO NOTHING"},
      {&st_->touch_key, "UPDATE keys SET written = ? WHERE path = ?"},
      {&st_->delete_subtree_keys, "DELETE FROM keys WHERE path = ? OR (path >= ? AND path < ?)"},
      {&st_->delete_subtree_vals, "DELETE FROM vals WHERE key = ? OR (key >= ? AND key < ?)"},
      {&st_->list_subtree, "SELECT path FROM keys WHERE path = ? OR (path >= ? AND path < ?)"},
      {&st_->enum_key, "SELECT name, written FROM keys WHERE parent = ? ORDER BY id LIMIT 1 OFFSET ?"},
      {&st_->key_name, "SELECT name FROM keys WHERE path = ?"},
      {&st_->max_key_name, "SELECT name FROM keys WHERE parent = ?"},
      {&st_->key_written, "SELECT written FROM keys WHERE path = ?"},
      {&st_->get_value, "SELECT name, type, data FROM vals WHERE key = ? AND fold = ?"},
      {&st_->set_value,
       "INSERT INTO vals(key, fold, name, type, data) VALUES(?, ?, ?, ?, ?) "
       "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data"},
      {&st_->delete_value, "DELETE FROM vals WHERE key = ? AND fold = ?"},
      {&st_->enum_value,
       "SELECT name, type, data FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?"},
      {&st_->value_stats, "SELECT name, length(data) FROM vals WHERE key = ?"},
      {&st_->add_watch, "INSERT INTO watches(path, subtree, filter, event) VALUES(?, ?, ?, ?)"},
      {&st_->remove_watch, "DELETE FROM watches WHERE id = ?"},
      {&st_->list_watches, "SELECT id, path, subtree, filter, event FROM watches"},
  };
  for (const Entry& entry : entries) {
    const int rc = entry.stmt->Prepare(db_, entry.sql);
    if (rc != SQLITE_OK) return FromSqlite(rc);
  }
  return ERROR_SUCCESS;
}

void Store::ResetAll() {
  // A query left on a row holds its read snapshot past the transaction's end, and a connection
  // on a stale snapshot cannot take the write lock later (SQLITE_BUSY_SNAPSHOT, no waiting).
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr); stmt;
       stmt = sqlite3_next_stmt(db_, stmt)) {
    sqlite3_reset(stmt);
  }
}

// A write transaction takes the lock here, so waiting for another writer happens before any work
// is done rather than halfway through. Changes left from earlier work are dropped.
LONG Store::Begin(bool write) {
  changes_.clear();
  ResetAll();
  return (write ? st_->begin_write : st_->begin_read).Use().Run();
}

// The transaction is over whichever way this returns, since a failed commit is rolled back. The
// changes are handed out only after success, so nobody is told of edits that did not last; passing
// null discards them.
LONG Store::Commit(std::vector<Change>* changes) {
  ResetAll();
  const LONG result = st_->commit.Use().Run();
  if (result != ERROR_SUCCESS) {
    Rollback();
    return result;
  }
  if (changes) *changes = std::move(changes_);
  changes_.clear();
  return ERROR_SUCCESS;
}

void Store::Rollback() {
  ResetAll();
  // SQLite rolls back by itself after some errors, such as a full disk, and a second ROLLBACK
  // would then fail. Autocommit being on shows that no transaction is open, which also makes this
  // call harmless outside one.
  if (!sqlite3_get_autocommit(db_)) (void)st_->rollback.Use().Run();
  changes_.clear();
}

// Keeps one entry per path and merges the kinds, so a key that had both a value set and a subkey
// added appears once with both bits.
void Store::Note(std::string path, DWORD kind) {
  for (Change& change : changes_) {
    if (change.path == path) {
      change.kind |= kind;
      return;
    }
  }
  changes_.push_back({std::move(path), kind});
}

// False has two meanings, told apart by *error: ERROR_SUCCESS means the key is absent, anything
// else means the query failed.
bool Store::KeyExists(const std::string& path, LONG* error) {
  Stmt& q = st_->key_exists.Use().Bind(path);
  const int rc = q.Step();
  *error = FromSqlite(rc);
  return rc == SQLITE_ROW;
}

// Succeeds even when no row has this path, so it does not prove that the key exists.
LONG Store::TouchKey(const std::string& path) {
  return st_->touch_key.Use().Bind(UtcNow100ns()).Bind(path).Run();
}

// Creates each missing level in turn. *created ends up describing the last component: with "a"
// present, "a\b" makes it true, while repeating the call makes it false. A new key is noted as a
// change of its parent, not of itself. An error partway leaves earlier levels inserted until the
// caller rolls back.
LONG Store::CreateKey(const std::string& base, const std::vector<std::u16string>& components,
                      bool* created) {
  std::string path = base;
  *created = false;
  for (const std::u16string& component : components) {
    std::string parent = path;
    path += '\\';
    path += FoldName(component);
    LONG result = st_->insert_key.Use()
                      .Bind(path)
                      .Bind(parent)
                      .Bind(ToUtf8(component))
                      .Bind(UtcNow100ns())
                      .Run();
    if (result != ERROR_SUCCESS) return result;
    *created = sqlite3_changes(db_) > 0;
    if (*created) {
      Note(parent, REG_NOTIFY_CHANGE_NAME);
      if ((result = TouchKey(parent)) != ERROR_SUCCESS) return result;
    }
  }
  return ERROR_SUCCESS;
}

LONG Store::DeleteKey(const std::string& path) {
  LONG result = ERROR_SUCCESS;
  if (!KeyExists(path, &result)) return result == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : result;
  // The paths are gathered before anything is deleted, because afterwards no row would be left to
  // name them in changes_, and the table should not be modified while this query is walking it.
  Stmt& list = st_->list_subtree.Use().Bind(path).Bind(SubtreeBegin(path)).Bind(SubtreeEnd(path));
  int rc;
  std::vector<std::string> gone;
  while ((rc = list.Step()) == SQLITE_ROW) gone.push_back(list.Text(0));
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  for (Stmt* stmt : {&st_->delete_subtree_vals, &st_->delete_subtree_keys}) {
    result = stmt->Use().Bind(path).Bind(SubtreeBegin(path)).Bind(SubtreeEnd(path)).Run();
    if (result != ERROR_SUCCESS) return result;
  }
  // Each removed key is noted, so a watch set on a deep descendant fires as well as one on the
  // parent.
  for (std::string& key : gone) Note(std::move(key), REG_NOTIFY_CHANGE_NAME);
  const std::string parent = ParentPath(path);
  Note(parent, REG_NOTIFY_CHANGE_NAME);
  return TouchKey(parent);
}

LONG Store::EnumKey(const std::string& path, DWORD index, std::u16string* name,
                    int64_t* written_100ns) {
  // The statement is left standing on its row after a hit; the next Use or ResetAll releases it. A
  // path without subkeys, or with no row at all, gives ERROR_NO_MORE_ITEMS at index 0.
  Stmt& q = st_->enum_key.Use().Bind(path).Bind(static_cast<int64_t>(index));
  const int rc = q.Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *name = ToUtf16(q.Text(0));
  *written_100ns = q.Int(1);
  return ERROR_SUCCESS;
}

// Runs three queries, which describe the same moment only inside one transaction. Despite its
// name, max_key_name returns every subkey name, and the count and maximum are worked out here in
// UTF-16 units. On an error, info may be partly filled.
LONG Store::QueryInfo(const std::string& path, KeyInfo* info) {
  *info = KeyInfo{};
  int rc;
  Stmt& keys = st_->max_key_name.Use().Bind(path);
  while ((rc = keys.Step()) == SQLITE_ROW) {
    ++info->subkeys;
    info->max_subkey_chars = std::max(info->max_subkey_chars, Chars(keys.Text(0)));
  }
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  Stmt& vals = st_->value_stats.Use().Bind(path);
  while ((rc = vals.Step()) == SQLITE_ROW) {
    ++info->values;
    info->max_value_name_chars = std::max(info->max_value_name_chars, Chars(vals.Text(0)));
    info->max_value_bytes = std::max(info->max_value_bytes, static_cast<DWORD>(vals.Int(1)));
  }
  if (rc != SQLITE_DONE) return FromSqlite(rc);
  // A missing key passes the first two queries with no rows, so this last one is what detects it
  // and gives ERROR_KEY_DELETED.
  Stmt& written = st_->key_written.Use().Bind(path);
  rc = written.Step();
  if (rc == SQLITE_ROW) info->written_100ns = written.Int(0);
  return rc == SQLITE_ROW ? ERROR_SUCCESS : rc == SQLITE_DONE ? ERROR_KEY_DELETED : FromSqlite(rc);
}

LONG Store::KeyName(const std::string& path, std::u16string* name) {
  Stmt& q = st_->key_name.Use().Bind(path);
  const int rc = q.Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  *name = ToUtf16(q.Text(0));
  return ERROR_SUCCESS;
}

LONG Store::GetValue(const std::string& path, std::u16string_view name, Value* value) {
  Stmt& q = st_->get_value.Use().Bind(path).Bind(FoldName(name));
  const int rc = q.Step();
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  // This is the stored spelling, which can differ in case from the name asked for.
  value->name = ToUtf16(q.Text(0));
  value->type = static_cast<DWORD>(q.Int(1));
  value->data = q.Blob(2);
  return ERROR_SUCCESS;
}

// The key is not checked here, and vals has no foreign key to keys, so the caller must already
// know that the path exists. Writing identical data still counts as a change and updates the key's
// time.
LONG Store::SetValue(const std::string& path, std::u16string_view name, DWORD type,
                     const uint8_t* data, size_t size) {
  LONG result = st_->set_value.Use()
                    .Bind(path)
                    .Bind(FoldName(name))
                    .Bind(ToUtf8(name))
                    .Bind(static_cast<int64_t>(type))
                    .BindBlob(data, size)
                    .Run();
  if (result != ERROR_SUCCESS) return result;
  Note(path, REG_NOTIFY_CHANGE_LAST_SET);
  return TouchKey(path);
}

LONG Store::DeleteValue(const std::string& path, std::u16string_view name) {
  LONG result = st_->delete_value.Use().Bind(path).Bind(FoldName(name)).Run();
  if (result != ERROR_SUCCESS) return result;
  // Checked before TouchKey runs its own UPDATE, and before Note, so a missing value leaves
  // neither a change nor a new time.
  if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
  Note(path, REG_NOTIFY_CHANGE_LAST_SET);
  return TouchKey(path);
}

LONG Store::EnumValue(const std::string& path, DWORD index, Value* value) {
  Stmt& q = st_->enum_value.Use().Bind(path).Bind(static_cast<int64_t>(index));
  const int rc = q.Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return FromSqlite(rc);
  value->name = ToUtf16(q.Text(0));
  value->type = static_cast<DWORD>(q.Int(1));
  value->data = q.Blob(2);
  return ERROR_SUCCESS;
}

LONG Store::AddWatch(const Watch& watch, int64_t* id) {
  const LONG result = st_->add_watch.Use()
                          .Bind(watch.path)
                          .Bind(int64_t{watch.subtree})
                          .Bind(static_cast<int64_t>(watch.filter))
                          .Bind(ToUtf8(watch.event))
                          .Run();
  // The row id belongs to this connection's latest insert, so it has to be read before another one
  // runs. It is the id that RemoveWatch takes.
  if (result == ERROR_SUCCESS) *id = sqlite3_last_insert_rowid(db_);
  return result;
}

LONG Store::RemoveWatch(int64_t id) { return st_->remove_watch.Use().Bind(id).Run(); }

// Expects the list that Commit handed out. A watch is returned at most once however many changes
// hit it, and after an error matched may hold a partial result.
LONG Store::MatchWatches(const std::vector<Change>& changes, std::vector<Watch>* matched) {
  matched->clear();
  if (changes.empty()) return ERROR_SUCCESS;
  Stmt& q = st_->list_watches.Use();
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) {
    Watch watch{q.Int(0), q.Text(1), q.Int(2) != 0, static_cast<DWORD>(q.Int(3)),
                ToUtf16(q.Text(4))};
    const bool hit = std::any_of(changes.begin(), changes.end(), [&](const Change& change) {
      if ((change.kind & watch.filter) == 0) return false;
      if (change.path == watch.path) return true;
      // The length test guards the index below, and the backslash test stops sibling matches: for
      // a subtree watch on "hklm\a", "hklm\a\b" has a backslash at index 6 and matches, while
      // "hklm\ab" has "b" there and does not.
      return watch.subtree && change.path.size() > watch.path.size() &&
             change.path.compare(0, watch.path.size(), watch.path) == 0 &&
             change.path[watch.path.size()] == '\\';
    });
    if (hit) matched->push_back(std::move(watch));
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : FromSqlite(rc);
}

// Under synchronous=NORMAL a commit may not have reached the disk yet; a full checkpoint syncs the
// log and copies it into the database. It waits for a writer or older readers up to the busy
// timeout, then gives ERROR_BUSY.
LONG Store::Flush() {
  const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_FULL, nullptr, nullptr);
  return rc == SQLITE_OK ? ERROR_SUCCESS : FromSqlite(rc);
}

}  // namespace platform::registry
