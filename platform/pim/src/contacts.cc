#include "platform/pim/contacts.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/device.h"

namespace platform::pim {
namespace {

constexpr int kBusyTimeoutMs = 10000;

// Text columns in the order of Fields(): names, file-as, the three e-mails, the twelve phones.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS contacts(oid INTEGER PRIMARY KEY AUTOINCREMENT,"
    " first_name TEXT, middle_name TEXT, last_name TEXT, company_name TEXT, file_as TEXT,"
    " email1 TEXT, email2 TEXT, email3 TEXT,"
    " mobile TEXT, business TEXT, home TEXT, business2 TEXT, home2 TEXT, radio TEXT, pager TEXT,"
    " car TEXT, assistant TEXT, home_fax TEXT, business_fax TEXT, company_tel TEXT);";
constexpr const char* kColumns =
    "first_name, middle_name, last_name, company_name, file_as, email1, email2, email3, mobile, business, home,"
    " business2, home2, radio, pager, car, assistant, home_fax, business_fax, company_tel";
constexpr int kFieldCount = 8 + static_cast<int>(kPhoneCount);

std::vector<std::u16string*> Fields(Contact& c) {
  std::vector<std::u16string*> f = {&c.first_name, &c.middle_name, &c.last_name, &c.company_name,
                                    &c.file_as,    &c.email[0],    &c.email[1],  &c.email[2]};
  for (auto& p : c.phones) f.push_back(&p);
  return f;
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const std::string& sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return s != nullptr; }
};

void BindText(sqlite3_stmt* s, int at, const std::u16string& text) {
  sqlite3_bind_text16(s, at, text.data(), static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
}

std::u16string ColumnText(sqlite3_stmt* s, int at) {
  const auto* text = static_cast<const char16_t*>(sqlite3_column_text16(s, at));
  const int bytes = sqlite3_column_bytes16(s, at);
  return text ? std::u16string(text, static_cast<size_t>(bytes) / sizeof(char16_t)) : std::u16string();
}

// A row of "SELECT oid, <columns>".
Contact ReadRow(sqlite3_stmt* s) {
  Contact c;
  c.oid = static_cast<uint32_t>(sqlite3_column_int64(s, 0));
  auto fields = Fields(c);
  for (int i = 0; i < kFieldCount; ++i) *fields[static_cast<size_t>(i)] = ColumnText(s, i + 1);
  return c;
}

}  // namespace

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
  ~Db() { sqlite3_close(handle); }
};

ContactsStore::ContactsStore() = default;
ContactsStore::~ContactsStore() = default;

HRESULT ContactsStore::Logon() {
  if (db_) return S_OK;
  const auto folder = Device::Current().Folder() / "pim";
  if (!MakeOwnerOnlyFolder(folder)) return E_FAIL;
  auto db = std::make_unique<Db>();
  const auto path = folder / "contacts.db";
  if (sqlite3_open_v2(path.c_str(), &db->handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    return E_FAIL;
  }
  sqlite3_busy_timeout(db->handle, kBusyTimeoutMs);
  // WAL keeps a commit whole when its writer dies half-way.
  if (sqlite3_exec(db->handle, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(db->handle, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return E_FAIL;
  }
  db_ = std::move(db);
  return S_OK;
}

void ContactsStore::Logoff() {
  folder_open_ = false;
  db_.reset();
}

HRESULT ContactsStore::OpenFolder(int folder) {
  if (!db_) return E_FAIL;
  if (folder != kFolderContacts) return E_INVALIDARG;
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
  Stmt s(db_->handle, std::string("SELECT oid, ") + kColumns + " FROM contacts ORDER BY oid LIMIT 1 OFFSET ?");
  if (!s.ok()) return E_FAIL;
  sqlite3_bind_int(s.s, 1, position - 1);
  const int rc = sqlite3_step(s.s);
  if (rc == SQLITE_DONE) return E_INVALIDARG;
  if (rc != SQLITE_ROW) return E_FAIL;
  *contact = ReadRow(s.s);
  return S_OK;
}

HRESULT ContactsStore::ItemFromOid(uint32_t oid, Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  Stmt s(db_->handle, std::string("SELECT oid, ") + kColumns + " FROM contacts WHERE oid = ?");
  if (!s.ok()) return E_FAIL;
  sqlite3_bind_int64(s.s, 1, oid);
  const int rc = sqlite3_step(s.s);
  if (rc == SQLITE_DONE) return E_INVALIDARG;
  if (rc != SQLITE_ROW) return E_FAIL;
  *contact = ReadRow(s.s);
  return S_OK;
}

HRESULT ContactsStore::Find(std::u16string_view text, uint32_t flags, Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  if (flags != kMatchFileAs) return E_INVALIDARG;
  // Contacts without a file-as name have an empty one: an empty text would match any of them.
  if (text.empty()) return S_FALSE;
  Stmt s(db_->handle, std::string("SELECT oid, ") + kColumns + " FROM contacts WHERE file_as = ? ORDER BY oid LIMIT 1");
  if (!s.ok()) return E_FAIL;
  BindText(s.s, 1, std::u16string(text));
  const int rc = sqlite3_step(s.s);
  if (rc == SQLITE_DONE) return S_FALSE;
  if (rc != SQLITE_ROW) return E_FAIL;
  *contact = ReadRow(s.s);
  return S_OK;
}

HRESULT ContactsStore::FindByNumber(std::u16string_view number, Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  const std::u16string key = NumberKey(number);
  if (key.empty()) return S_FALSE;
  Stmt s(db_->handle, std::string("SELECT oid, ") + kColumns + " FROM contacts ORDER BY oid");
  if (!s.ok()) return E_FAIL;
  int rc;
  while ((rc = sqlite3_step(s.s)) == SQLITE_ROW) {
    Contact c = ReadRow(s.s);
    for (const auto& phone : c.phones) {
      if (NumberKey(phone) == key) {
        *contact = std::move(c);
        return S_OK;
      }
    }
  }
  return rc == SQLITE_DONE ? S_FALSE : E_FAIL;
}

HRESULT ContactsStore::Add(Contact* contact) {
  if (!folder_open_ || contact == nullptr) return E_FAIL;
  std::string sql = std::string("INSERT INTO contacts(") + kColumns + ") VALUES(?";
  for (int i = 1; i < kFieldCount; ++i) sql += ", ?";
  Stmt s(db_->handle, sql + ")");
  if (!s.ok()) return E_FAIL;
  auto fields = Fields(*contact);
  for (int i = 0; i < kFieldCount; ++i) BindText(s.s, i + 1, *fields[static_cast<size_t>(i)]);
  if (sqlite3_step(s.s) != SQLITE_DONE) return E_FAIL;
  contact->oid = static_cast<uint32_t>(sqlite3_last_insert_rowid(db_->handle));
  return S_OK;
}

HRESULT ContactsStore::Save(const Contact& contact) {
  if (!folder_open_) return E_FAIL;
  std::string sql = "UPDATE contacts SET ";
  std::string columns = kColumns;
  size_t start = 0;
  for (int i = 0; i < kFieldCount; ++i) {
    size_t end = columns.find(',', start);
    std::string name = columns.substr(start, end == std::string::npos ? std::string::npos : end - start);
    name.erase(0, name.find_first_not_of(' '));
    sql += (i ? ", " : "") + name + " = ?";
    start = end + 1;
  }
  Stmt s(db_->handle, sql + " WHERE oid = ?");
  if (!s.ok()) return E_FAIL;
  Contact copy = contact;
  auto fields = Fields(copy);
  for (int i = 0; i < kFieldCount; ++i) BindText(s.s, i + 1, *fields[static_cast<size_t>(i)]);
  sqlite3_bind_int64(s.s, kFieldCount + 1, contact.oid);
  if (sqlite3_step(s.s) != SQLITE_DONE) return E_FAIL;
  return sqlite3_changes(db_->handle) == 1 ? S_OK : E_INVALIDARG;
}

HRESULT ContactsStore::Delete(uint32_t oid) {
  if (!folder_open_) return E_FAIL;
  Stmt s(db_->handle, "DELETE FROM contacts WHERE oid = ?");
  if (!s.ok()) return E_FAIL;
  sqlite3_bind_int64(s.s, 1, oid);
  if (sqlite3_step(s.s) != SQLITE_DONE) return E_FAIL;
  return sqlite3_changes(db_->handle) == 1 ? S_OK : E_INVALIDARG;
}

HRESULT ContactsStore::GetProps(uint32_t oid, uint32_t property, void* buffer, size_t* size) {
  if (size == nullptr) return E_INVALIDARG;
  if (property != kPropCompanyTelephone) return E_INVALIDARG;
  Contact c;
  const HRESULT hr = ItemFromOid(oid, &c);
  if (hr != S_OK) return hr;
  const std::u16string& value = c.phone(Phone::kCompany);
  const size_t need = (value.size() + 1) * sizeof(char16_t);
  const size_t have = buffer == nullptr ? 0 : *size;
  *size = need;
  if (have == 0) return S_OK;
  if (have < need) return E_OUTOFMEMORY;
  std::memcpy(buffer, value.c_str(), need);
  return S_OK;
}

}  // namespace platform::pim
