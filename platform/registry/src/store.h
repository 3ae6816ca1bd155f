// The registry's SQLite store. It knows nothing of handles, processes or events: it keeps keys
// and values, and records which watched paths a transaction changed so that the caller can
// signal their watchers once the transaction has committed.
//
// Paths. A key is identified by its folded path: the root's token ("hkcr", "hkcu", "hklm"),
// then each component case-folded, joined with '\', in UTF-8. The subtree of "p" is every path
// that begins with "p\" - in byte order the range ["p\", "p]"), since ']' follows '\'.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

namespace platform::registry {

struct Value {
  std::u16string name;
  DWORD type = 0;
  std::vector<uint8_t> data;
};

struct KeyInfo {
  DWORD subkeys = 0;
  DWORD max_subkey_chars = 0;
  DWORD values = 0;
  DWORD max_value_name_chars = 0;
  DWORD max_value_bytes = 0;
  int64_t written_100ns = 0;
};

// A watch row as the writers see it: a path, whether it covers the subtree, which kinds of
// change it wants, and the named event to set.
struct Watch {
  int64_t id = 0;
  std::string path;
  bool subtree = false;
  DWORD filter = 0;
  std::u16string event;
};

// One change a transaction made: the folded path of the key it concerns and its kind
// (REG_NOTIFY_CHANGE_NAME or REG_NOTIFY_CHANGE_LAST_SET).
struct Change {
  std::string path;
  DWORD kind = 0;
};

// Splits and folds `path` (backslash-separated, empty components dropped) and appends it to
// `base`. Returns ERROR_INVALID_PARAMETER for a component longer than 255 characters.
LONG JoinPath(std::string_view base, std::u16string_view path, std::string* folded,
              std::vector<std::u16string>* components);
std::string FoldName(std::u16string_view name);
// The path of the key's parent ("" for a root).
std::string ParentPath(std::string_view path);

class Store {
 public:
  // Opens (creating when new) the database at `file`; ":memory:" gives a private store.
  static std::unique_ptr<Store> Open(const std::string& file, LONG* error);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A transaction. Begin(true) takes the write lock at once, so that a read-modify-write in one
  // transaction cannot be overtaken. Commit returns the changes made since Begin.
  [[nodiscard]] LONG Begin(bool write);
  [[nodiscard]] LONG Commit(std::vector<Change>* changes);
  void Rollback();

  // Within a transaction:
  bool KeyExists(const std::string& path, LONG* error);
  // Creates `path` and every missing parent, naming new keys from `components` (the display
  // names of the components below the root path `base`). `created` tells whether the key
  // itself is new.
  LONG CreateKey(const std::string& base, const std::vector<std::u16string>& components,
                 bool* created);
  // Deletes the key and its subtree; ERROR_FILE_NOT_FOUND when it does not exist.
  LONG DeleteKey(const std::string& path);
  LONG EnumKey(const std::string& path, DWORD index, std::u16string* name,
               int64_t* written_100ns);
  LONG QueryInfo(const std::string& path, KeyInfo* info);
  // The key's own name as created (the last component); ERROR_FILE_NOT_FOUND when absent.
  LONG KeyName(const std::string& path, std::u16string* name);

  LONG GetValue(const std::string& path, std::u16string_view name, Value* value);
  LONG SetValue(const std::string& path, std::u16string_view name, DWORD type,
                const uint8_t* data, size_t size);
  LONG DeleteValue(const std::string& path, std::u16string_view name);
  LONG EnumValue(const std::string& path, DWORD index, Value* value);

  // The changes made so far in the current transaction.
  const std::vector<Change>& Pending() const { return changes_; }

  // Watches (each its own transaction).
  LONG AddWatch(const Watch& watch, int64_t* id);
  LONG RemoveWatch(int64_t id);
  // The watches that `changes` concern, read in the current transaction (reading is cheap:
  // the table holds one row per live watch of the device).
  LONG MatchWatches(const std::vector<Change>& changes, std::vector<Watch>* matched);

  // Writes the log into the database file and syncs it.
  LONG Flush();

 private:
  explicit Store(sqlite3* db);
  LONG Prepare();
  void ResetAll();
  LONG TouchKey(const std::string& path);
  void Note(std::string path, DWORD kind);

  sqlite3* db_;
  std::vector<Change> changes_;
  struct Statements;
  std::unique_ptr<Statements> st_;
};

}  // namespace platform::registry
