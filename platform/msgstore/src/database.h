// The message store's SQLite file and the process's side of its change signalling. No COM here:
// objects, properties and recipients as rows, entry ids as bytes.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/handle.h"
#include "platform/msgstore/mapi.h"

namespace platform::msgstore {

// One property: `tag` with PT_ERROR as its type when missing (number then MAPI_E_NOT_FOUND).
struct Value {
  ULONG tag = 0;
  int64_t number = 0;
  std::string bytes;  // PT_UNICODE (UTF-16LE, no terminator) and PT_BINARY
};

struct Object {
  int64_t id = 0;
  ULONG kind = 0;  // MAPI_STORE, MAPI_FOLDER, MAPI_MESSAGE
  int64_t store = 0;
  int64_t parent = 0;  // 0 for a store
  uint32_t stamp = 0;
};

// One committed change, as the change log keeps it.
struct Change {
  int64_t seq = 0;
  int64_t store = 0;
  ULONG event = 0;
  ULONG kind = 0;
  std::string entry, parent, old_parent;  // entry ids
  std::vector<ULONG> tags;
};

std::string EntryIdOf(const Object& object);
// Fills store, stamp and id from a well-formed entry id; false otherwise.
bool ParseEntryId(const void* bytes, size_t size, Object* object);

class Database;

// What a sink of a connection sees; called on the store thread.
struct Connection {
  int64_t store = 0;
  std::string entry;  // empty: the whole store
  ULONG mask = 0;
  int64_t from_seq = 0;
  IMAPIAdviseSink* sink = nullptr;  // one reference held
};

class Database : public std::enable_shared_from_this<Database> {
 public:
  // The current device's store, opened (and given its default store) on first use.
  static std::shared_ptr<Database> Current(HRESULT* result);
  static void CloseAll();
  ~Database();

  std::mutex& mutex() { return mutex_; }

  // Reads and writes, each one transaction; the caller holds mutex().
  HRESULT Find(int64_t id, Object* object);
  HRESULT FindByEntryId(const void* bytes, size_t size, Object* object);
  HRESULT Children(int64_t parent, ULONG kind, int64_t after, int limit, std::vector<Object>* objects);
  HRESULT Stores(int64_t after, int limit, std::vector<Object>* objects);
  // `tags` empty: every stored property.
  HRESULT ReadProps(const Object& object, const std::vector<ULONG>& tags, std::vector<Value>* values);
  HRESULT RecipientRows(int64_t message, int64_t after, int limit, std::vector<std::vector<Value>>* rows);

  // A write transaction: `body` runs inside it and logs its changes with Log; after the commit
  // the advising processes are signalled.
  HRESULT Write(const std::function<HRESULT()>& body);
  void Log(const Object& object, ULONG event, const std::string& old_parent_entry, std::vector<ULONG> tags);
  HRESULT WriteProps(const Object& object, const std::vector<Value>& values);
  HRESULT DeleteProps(const Object& object, const std::vector<ULONG>& tags);
  HRESULT NewObject(ULONG kind, int64_t store, int64_t parent, uint32_t stamp, Object* object);
  HRESULT CopyObject(const Object& source, int64_t parent, Object* copy);
  HRESULT MoveObject(const Object& object, int64_t parent);
  HRESULT DeleteObject(const Object& object);
  HRESULT AddRecipients(int64_t message, const std::vector<std::vector<Value>>& rows);
  HRESULT RemoveRecipients(int64_t message, const std::vector<int64_t>& rows);
  HRESULT ClearRecipients(int64_t message);

  // Notifications (take mutex() themselves).
  HRESULT Advise(Connection connection, ULONG* id);
  HRESULT Unadvise(ULONG id);

 private:
  Database(std::filesystem::path folder, sqlite3* db);
  HRESULT Open();
  HRESULT CreateDefaultStore();
  HRESULT Exec(const char* sql);
  HRESULT ChangesAfter(int64_t seq, std::vector<Change>* changes);
  HRESULT LastSeq(int64_t* seq);
  void Signal();
  bool StartNotifier();
  void StopNotifier();
  void RunNotifier();

  std::filesystem::path folder_;
  sqlite3* db_;
  std::mutex mutex_;
  bool logged_ = false;

  // Notifier.
  std::mutex connections_mutex_;
  std::mutex callback_mutex_;
  std::map<ULONG, Connection> connections_;
  ULONG next_connection_ = 1;
  std::u16string event_name_;
  UniqueHandle event_;
  int64_t watcher_ = 0;
  int64_t seen_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace platform::msgstore
