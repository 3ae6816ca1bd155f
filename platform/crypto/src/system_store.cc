// Persistence of the system stores: one SQLite file per store in the device folder, so that
// every process of the device shares them and a damaged file costs only its own store.
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/crypto/src/objects.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace platform::crypto {
namespace {

// How long a writer waits for another process's transaction. Real time on purpose, as in the
// registry: SQLite sleeps in its own busy handler.
constexpr int kBusyTimeoutMs = 10000;
constexpr size_t kMaxStoreName = 64;

// Run on every open, hence IF NOT EXISTS. AUTOINCREMENT keeps the id of a deleted certificate from
// being reused, so a row number still held by another process cannot come to mean a different
// certificate.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS certs(id INTEGER PRIMARY KEY AUTOINCREMENT, der BLOB NOT NULL);
CREATE TABLE IF NOT EXISTS props(cert INTEGER NOT NULL, id INTEGER NOT NULL, value BLOB NOT NULL,
                                 PRIMARY KEY(cert, id));
CREATE TABLE IF NOT EXISTS crls(id INTEGER PRIMARY KEY AUTOINCREMENT, der BLOB NOT NULL);
)sql";

struct DbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

// Store names become file names: letters, digits, '_', '-', ' ' and inner '.', folded to upper
// case (the platform's store names are case-insensitive).
std::optional<std::string> FileName(const std::u16string& name) {
  // Refusing a leading '.' rules out "." and ".." as well as hidden files; the character check
  // below leaves no path separator through.
  if (name.empty() || name.size() > kMaxStoreName || name.front() == u'.' || name.front() == u' ') {
    return std::nullopt;
  }
  std::string out;
  for (char16_t c : name) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                    (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u' ' || c == u'.';
    if (!ok) return std::nullopt;
    // Only ASCII gets this far, so the narrowing loses nothing. Subtracting 32 turns 'a' (97) into
    // 'A' (65): "My-store" and "MY-STORE" share one file.
    out.push_back(static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c));
  }
  return out;
}

// Owns one connection to one store file. Changes that touch several rows run in a transaction that
// is committed whole or rolled back; the private helpers that write properties and load tables
// rely on the calling method to have opened it.
class SqliteBackend : public StoreBackend {
 public:
  explicit SqliteBackend(Db db) : db_(std::move(db)) {}

  bool Load(std::vector<Row>* rows, std::vector<Bytes>* crls) override {
    rows->clear();
    crls->clear();
    // One transaction around the three queries makes them read the same snapshot, so properties
    // cannot come from a later state than the certificates.
    if (!Exec("BEGIN")) return false;
    const bool ok = LoadRows(rows) && LoadProps(rows) && LoadCrls(crls);
    Exec(ok ? "COMMIT" : "ROLLBACK");
    version_ = DataVersion();
    return ok;
  }

  // SQLite's data_version moves when another connection commits, not on this connection's own
  // writes, so adding a certificate here does not trigger a reload. A second handle on the same
  // store has its own connection and does count.
  bool Changed() override { return DataVersion() != version_; }

  bool Insert(const Bytes& der, const std::map<DWORD, Bytes>& props, int64_t* id) override {
    // IMMEDIATE takes the write lock at the start, so any waiting for another writer happens here
    // and not half-way through the changes.
    if (!Exec("BEGIN IMMEDIATE")) return false;
    Stmt s = Prepare("INSERT INTO certs(der) VALUES(?)");
    bool ok = s && Bind(s.get(), 1, der) && sqlite3_step(s.get()) == SQLITE_DONE;
    if (ok) {
      *id = sqlite3_last_insert_rowid(db_.get());
      ok = WriteProps(*id, props);
    }
    // Exec stands first so that the rollback runs even when `ok` is false; the result is true only
    // if the changes and the commit both succeeded.
    return Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
  }

  bool Remove(int64_t id) override {
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // The schema has no cascading delete, so the properties are removed explicitly. Deleting an id
    // that another process already removed still succeeds.
    bool ok = Run("DELETE FROM props WHERE cert = ?", id) && Run("DELETE FROM certs WHERE id = ?", id);
    return Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
  }

  bool InsertCrl(const Bytes& der) override {
    // A single statement is its own transaction in SQLite, so no BEGIN is needed.
    Stmt s = Prepare("INSERT INTO crls(der) VALUES(?)");
    return s && Bind(s.get(), 1, der) && sqlite3_step(s.get()) == SQLITE_DONE;
  }

  bool SetProperties(int64_t id, const std::map<DWORD, Bytes>& props) override {
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // Replaces the whole set: properties absent from `props` are dropped, and an empty map leaves
    // none.
    bool ok = Run("DELETE FROM props WHERE cert = ?", id) && WriteProps(id, props);
    return Exec(ok ? "COMMIT" : "ROLLBACK") && ok;
  }

  bool Exec(const char* sql) {
    return sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

 private:
  Stmt Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql, -1, &s, nullptr) != SQLITE_OK) return nullptr;
    return Stmt(s);
  }
  // SQLite binds a null pointer as NULL, which the NOT NULL columns refuse, and an empty vector
  // may have null data. Pointing at kEmpty with length 0 stores an empty blob instead.
  // SQLITE_TRANSIENT makes SQLite copy the bytes.
  static bool Bind(sqlite3_stmt* s, int index, const Bytes& value) {
    static const BYTE kEmpty = 0;
    return sqlite3_bind_blob(s, index, value.empty() ? &kEmpty : value.data(),
                             static_cast<int>(value.size()), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool Run(const char* sql, int64_t id) {
    Stmt s = Prepare(sql);
    return s && sqlite3_bind_int64(s.get(), 1, id) == SQLITE_OK &&
           sqlite3_step(s.get()) == SQLITE_DONE;
  }
  bool WriteProps(int64_t id, const std::map<DWORD, Bytes>& props) {
    for (const auto& [prop, value] : props) {
      Stmt s = Prepare("INSERT INTO props(cert, id, value) VALUES(?, ?, ?)");
      if (!s || sqlite3_bind_int64(s.get(), 1, id) != SQLITE_OK ||
          sqlite3_bind_int64(s.get(), 2, prop) != SQLITE_OK || !Bind(s.get(), 3, value) ||
          sqlite3_step(s.get()) != SQLITE_DONE) {
        return false;
      }
    }
    return true;
  }
  // SQLite returns a null pointer for an empty blob, which becomes empty Bytes. The copy is needed
  // because the column memory lasts only until the next step.
  static Bytes Blob(sqlite3_stmt* s, int column) {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(s, column));
    const int n = sqlite3_column_bytes(s, column);
    return p == nullptr || n <= 0 ? Bytes{} : Bytes(p, p + n);
  }
  bool LoadRows(std::vector<Row>* rows) {
    Stmt s = Prepare("SELECT id, der FROM certs ORDER BY id");
    if (!s) return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      rows->push_back(Row{sqlite3_column_int64(s.get(), 0), Blob(s.get(), 1), {}});
    }
    // Leaving the loop with anything but SQLITE_DONE means that the read broke off, so a partial
    // list is reported as a failure.
    return rc == SQLITE_DONE;
  }
  bool LoadProps(std::vector<Row>* rows) {
    std::map<int64_t, Row*> by_id;
    // These pointers stay valid because `rows` does not grow while the properties are read.
    for (auto& row : *rows) by_id[row.id] = &row;
    Stmt s = Prepare("SELECT cert, id, value FROM props");
    if (!s) return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
      auto it = by_id.find(sqlite3_column_int64(s.get(), 0));
      const int64_t prop = sqlite3_column_int64(s.get(), 1);
      // Skips properties without a loaded certificate and ids outside the DWORD range, which the
      // cast would otherwise fold onto another id: 4294967297 would become 1.
      if (it == by_id.end() || prop <= 0 || prop > 0xFFFFFFFF) continue;
      it->second->props[static_cast<DWORD>(prop)] = Blob(s.get(), 2);
    }
    return rc == SQLITE_DONE;
  }
  bool LoadCrls(std::vector<Bytes>* crls) {
    Stmt s = Prepare("SELECT der FROM crls ORDER BY id");
    if (!s) return false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) crls->push_back(Blob(s.get(), 0));
    return rc == SQLITE_DONE;
  }
  // Gives -1 on failure, which differs from a version read successfully by Load, so Changed then
  // reports a change.
  int64_t DataVersion() {
    Stmt s = Prepare("PRAGMA data_version");
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return -1;
    return sqlite3_column_int64(s.get(), 0);
  }

  Db db_;
  int64_t version_ = -1;
};

}  // namespace

std::unique_ptr<StoreBackend> OpenSystemBackend(DWORD location, const std::u16string& name,
                                                bool create, DWORD* error) {
  const char* folder_name = location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? "LocalMachine"
                            : location == CERT_SYSTEM_STORE_CURRENT_USER ? "CurrentUser"
                                                                         : nullptr;
  const auto file = FileName(name);
  if (folder_name == nullptr || !file) {
    *error = static_cast<DWORD>(E_INVALIDARG);
    return nullptr;
  }
  const auto folder = platform::Device::Current().Folder() / "crypto" / folder_name;
  std::error_code ec;
  // The error code is not examined here; if the folder is missing, the steps below fail on the
  // file itself.
  std::filesystem::create_directories(folder, ec);
  ::chmod(folder.parent_path().c_str(), 0700);
  const auto path = folder / (*file + ".db");
  if (!create && !std::filesystem::exists(path, ec)) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                         SQLITE_OPEN_FULLMUTEX, nullptr);
  // sqlite3_open_v2 usually returns a handle even when it fails, so it is wrapped before rc is
  // checked and gets closed either way.
  Db db(raw);
  if (rc != SQLITE_OK) {
    *error = CRYPT_E_FILE_ERROR;
    return nullptr;
  }
  // Set before the first statements, so that switching the journal mode and creating the tables
  // also wait for other processes.
  sqlite3_busy_timeout(db.get(), kBusyTimeoutMs);
  auto backend = std::make_unique<SqliteBackend>(std::move(db));
  // WAL keeps a commit whole when its writer dies half-way.
  if (!backend->Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") ||
      !backend->Exec(kSchema)) {
    *error = CRYPT_E_FILE_ERROR;
    return nullptr;
  }
  return backend;
}

}  // namespace platform::crypto
