// The registry API over the store: key handles, the per-process state, and change signalling.
//
// Signalling. A watch is a row in the store's watch table naming a kernel event. A writer reads
// the rows that its transaction's changes concern before it commits and sets their events after
// it has committed, so a woken watcher always reads the new data. A row whose event no longer
// exists belongs to a process that ended without closing its watch; the writer that finds it
// removes it.
#include "platform/registry/registry.h"

#include <atomic>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/kernel/device.h"
#include "platform/kernel/handle.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/src/import.h"
#include "platform/registry/src/reg_text.h"
#include "platform/registry/src/store.h"

namespace platform::registry {
namespace {

// The root handles are consecutive numbers, so a handle minus this base is the index into
// kRootTokens: HKEY_LOCAL_MACHINE gives 2, "hklm". The order of the tokens must therefore follow
// the HKEY_ macros.
constexpr uintptr_t kRootBase = 0x80000000u;
constexpr const char* kRootTokens[] = {"hkcr", "hkcu", "hklm"};

// Sets the last error on success as well, so a stale code from an earlier call does not remain.
LONG Done(LONG result) {
  SetLastError(static_cast<DWORD>(result));
  return result;
}

BOOL FailBool(LONG error) {
  SetLastError(static_cast<DWORD>(error));
  return FALSE;
}

// A null name is the default value and passes.
bool NameTooLong(LPCWSTR name) {
  return name != nullptr && WideLength(name) > kRegMaxValueNameChars;
}

// The counter separates the names made within one process. It starts at 0 in every process and
// process ids can be reused, so the random part keeps a new event from taking the name in a row
// that an ended process left behind.
std::u16string UniqueEventName(const char* kind) {
  static std::atomic<uint32_t> counter{0};
  uint32_t nonce = 0;
  CeGenRandom(sizeof nonce, reinterpret_cast<PBYTE>(&nonce));
  return ToUtf16("registry." + std::string(kind) + "." + std::to_string(GetCurrentProcessId()) +
                 "." + std::to_string(counter++) + "." + std::to_string(nonce));
}

class State;

// The per-value callbacks of this process: one thread, one auto-reset event shared by every
// callback watch of the process.
class Notifier {
 public:
  explicit Notifier(State& state);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Creates the event and starts the thread on first use; false when that fails.
  bool Start();
  const std::u16string& EventName() const { return event_name_; }

  // One watched value. present and last hold the state seen most recently, against which Deliver
  // compares. watch is the id of the store's row. closed tells a round that has already copied the
  // list that this entry was removed. Once added, these fields are read and written under the
  // notifier's mutex_.
  struct Subscription {
    std::string path;
    std::u16string value;
    platform::reg::ValueCallback deliver;
    int64_t watch = 0;
    bool present = false;
    Value last;
    bool closed = false;
  };
  // Adds a started subscription and has the thread look at every value once more, so that a
  // change between the subscription's first read and now is not lost.
  uintptr_t Add(std::shared_ptr<Subscription> subscription);
  // Removes the subscription; the watch row id it had, or 0 when unknown.
  int64_t Remove(uintptr_t id);

 private:
  void Run();
  void Deliver();

  State& state_;
  UniqueHandle event_;
  std::u16string event_name_;
  // Atomic because the destructor sets it while the thread reads it, without a common lock.
  std::atomic<bool> stop_{false};
  std::mutex mutex_;  // guards subscriptions_ and next_id_
  std::map<uintptr_t, std::shared_ptr<Subscription>> subscriptions_;
  // Starts at 1 so that no subscription gets a null HREGNOTIFY.
  uintptr_t next_id_ = 1;
  std::mutex callback_mutex_;  // held while a round of callbacks runs
  std::thread thread_;
};

// This process's registry: the store of the current device and the handles open on it.
class State {
 public:
  // Callers keep the returned pointer for the whole call, so the state outlives a Close or a
  // change of device on another thread.
  static std::shared_ptr<State> Get(LONG* error);
  static void Close();

  State(std::filesystem::path folder, std::unique_ptr<Store> store)
      : folder_(std::move(folder)), store_(std::move(store)), notifier_(*this) {}

  // Must be held around store(), Resolve, AddKey, RemoveKey, change_watches(), Write and Read. It
  // is not recursive, so code running under it must not call the public registry functions.
  std::mutex& mutex() { return mutex_; }
  Store& store() { return *store_; }
  Notifier& notifier() { return notifier_; }

  // Folded path of an open key or root; ERROR_INVALID_HANDLE for anything else.
  LONG Resolve(HKEY key, std::string* path, bool* root);
  HKEY AddKey(std::string path);
  bool RemoveKey(HKEY key);

  std::map<HANDLE, int64_t>& change_watches() { return change_watches_; }

  // Runs `body` in a write transaction, then sets the events of the watches it concerns.
  template <typename Body>
  LONG Write(Body body);
  // Runs `body` in a read transaction.
  template <typename Body>
  LONG Read(Body body);

 private:
  void Signal(const std::vector<Watch>& watches);

  std::filesystem::path folder_;
  std::mutex mutex_;  // guards the store and the tables below
  std::unique_ptr<Store> store_;
  std::map<uintptr_t, std::string> keys_;
  // Only ever grows, so the value of a closed handle is not given out again and keeps failing with
  // ERROR_INVALID_HANDLE. It starts far below the root handles.
  uintptr_t next_key_ = 0x1000;
  std::map<HANDLE, int64_t> change_watches_;
  Notifier notifier_;  // last: its thread uses the members above
};

// The mutex guards only which state is current; the state's contents have their own mutex.
struct Process {
  std::mutex mutex;
  std::shared_ptr<State> state;
};
// Never destroyed: static destructors run in an order that can end the kernel's per-process
// state before ours, so the store is closed from an atexit handler instead (see
// Notifier::Start), which runs while the kernel is still there.
Process& TheProcess() {
  static Process& process = *new Process;
  return process;
}

std::shared_ptr<State> State::Get(LONG* error) {
  Process& process = TheProcess();
  // Declared before the lock so that it is destroyed after the lock is released. Destroying the
  // state may join the notification thread, and a callback on that thread may itself be waiting
  // for this mutex in Get.
  std::shared_ptr<State> old;
  std::unique_lock lock(process.mutex);
  const std::filesystem::path& folder = Device::Current().Folder();
  if (process.state && process.state->folder_ == folder) {
    *error = ERROR_SUCCESS;
    return process.state;
  }
  // Another device is current now: the old store and its handles go.
  old = std::move(process.state);
  // The old state is already gone at this point. If opening fails, no state is current and the
  // next call tries again.
  std::unique_ptr<Store> store = Store::Open((folder / "registry.db").string(), error);
  if (!store) return nullptr;
  process.state = std::make_shared<State>(folder, std::move(store));
  return process.state;
}

// Detaches the state first, so later calls open a new one, and then cleans up what this process
// registered. Rows of value callbacks are not removed here; the next writer whose change concerns
// one finds its event gone and removes it.
void State::Close() {
  std::shared_ptr<State> old;
  {
    std::lock_guard lock(TheProcess().mutex);
    old = std::move(TheProcess().state);
  }
  if (!old) return;
  // Released before old is, so the notification thread can take this mutex and finish its round
  // while the destructor waits for it.
  std::lock_guard lock(old->mutex_);
  for (const auto& [handle, watch] : old->change_watches_) {
    (void)old->store_->RemoveWatch(watch);
    CloseHandle(handle);
  }
  old->change_watches_.clear();
}

// Only translates the handle. Whether the key still exists in the store is left to CheckOpen.
LONG State::Resolve(HKEY key, std::string* path, bool* root) {
  const auto value = reinterpret_cast<uintptr_t>(key);
  if (value >= kRootBase && value < kRootBase + std::size(kRootTokens)) {
    *path = kRootTokens[value - kRootBase];
    *root = true;
    return ERROR_SUCCESS;
  }
  // A null handle ends up here too and is not found, since key handles start at 0x1000.
  const auto it = keys_.find(value);
  if (it == keys_.end()) return ERROR_INVALID_HANDLE;
  *path = it->second;
  *root = false;
  return ERROR_SUCCESS;
}

// Two opens of one key give two independent handles that hold the same path.
HKEY State::AddKey(std::string path) {
  const uintptr_t value = next_key_;
  next_key_ += 4;
  keys_.emplace(value, std::move(path));
  return reinterpret_cast<HKEY>(value);
}

bool State::RemoveKey(HKEY key) { return keys_.erase(reinterpret_cast<uintptr_t>(key)) > 0; }

// The body's changes, the search for matching watches and the commit form one transaction. A
// failure in any of them, the commit included, rolls everything back and wakes nobody. The caller
// holds mutex().
template <typename Body>
LONG State::Write(Body body) {
  LONG result = store_->Begin(true);
  if (result != ERROR_SUCCESS) return result;
  std::vector<Watch> watches;
  result = body(*store_);
  // Has to come before the commit, while the transaction's pending changes can still be matched
  // against the watch rows.
  if (result == ERROR_SUCCESS) result = store_->MatchWatches(store_->Pending(), &watches);
  if (result == ERROR_SUCCESS) result = store_->Commit(nullptr);
  if (result != ERROR_SUCCESS) {
    store_->Rollback();
    return result;
  }
  Signal(watches);
  return ERROR_SUCCESS;
}

// Everything the body reads comes from one snapshot, so several lookups in it agree with each
// other even while another process writes. The body's own code is returned unchanged.
template <typename Body>
LONG State::Read(Body body) {
  LONG result = store_->Begin(false);
  if (result != ERROR_SUCCESS) return result;
  result = body(*store_);
  store_->Rollback();  // nothing to keep: ends the read snapshot
  return result;
}

void State::Signal(const std::vector<Watch>& watches) {
  for (const Watch& watch : watches) {
    // Opened by name because the event usually belongs to another process. If it cannot be opened
    // for a reason other than being absent, the row stays, as its owner may still be alive.
    HANDLE event = OpenEvent(EVENT_MODIFY_STATE, FALSE, watch.event.c_str());
    if (event != nullptr) {
      SetEvent(event);
      CloseHandle(event);
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      (void)store_->RemoveWatch(watch.id);
    }
  }
}

Notifier::Notifier(State& state) : state_(state) {}

Notifier::~Notifier() {
  // The thread exists only after a successful Start, so a process without value callbacks has
  // nothing to stop.
  if (!thread_.joinable()) return;
  // Set before the event is signalled: the thread checks it right after waking and would otherwise
  // start another round.
  stop_ = true;
  // A thread that cannot be woken (its device went away under it, or the store is closed from
  // one of its callbacks) is left to end by itself rather than waited for.
  if (!SetEvent(event_.get()) || thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

// May be called for each new subscription; a valid event means that the thread is already running.
bool Notifier::Start() {
  std::lock_guard lock(mutex_);
  if (event_.valid()) return true;
  event_name_ = UniqueEventName("notify");
  // Auto-reset and initially unset. Several signals before the thread wakes merge into one, which
  // loses nothing because a round compares every subscribed value.
  event_.reset(CreateEvent(nullptr, FALSE, FALSE, event_name_.c_str()));
  // The event stays invalid here, so the next subscription tries again.
  if (!event_.valid()) return false;
  // Started after the event exists, since Run waits on it at once.
  thread_ = std::thread([this] { Run(); });
  // Registered after the kernel state this thread uses, so it runs before that state goes.
  static const bool at_exit = std::atexit([] { State::Close(); }) == 0;
  (void)at_exit;
  return true;
}

// Ids rise and the map is ordered by id, so a round serves subscriptions in the order they were
// added.
uintptr_t Notifier::Add(std::shared_ptr<Subscription> subscription) {
  std::lock_guard lock(mutex_);
  const uintptr_t id = next_id_++;
  subscriptions_.emplace(id, std::move(subscription));
  SetEvent(event_.get());
  return id;
}

// The caller must not hold the state's mutex, except from within a callback that took it itself:
// the wait below lasts until a running round ends, and that round needs the state's mutex to read
// values.
int64_t Notifier::Remove(uintptr_t id) {
  int64_t watch = 0;
  {
    std::lock_guard lock(mutex_);
    const auto it = subscriptions_.find(id);
    if (it == subscriptions_.end()) return 0;
    // Erasing alone is not enough, because a running round works on a copy of the list that may
    // still contain this entry.
    it->second->closed = true;
    watch = it->second->watch;
    subscriptions_.erase(it);
  }
  // Wait out a round of callbacks that may be calling this one, unless it is this very call.
  if (thread_.get_id() != std::this_thread::get_id()) {
    std::lock_guard wait(callback_mutex_);
  }
  return watch;
}

void Notifier::Run() {
  while (!stop_) {
    // A failed wait means that the event can no longer be used, so the thread ends instead of
    // spinning.
    if (WaitForSingleObject(event_.get(), INFINITE) != WAIT_OBJECT_0) return;
    if (stop_) return;
    Deliver();
  }
}

// One round: reads each subscribed value again and calls back where it differs from the state seen
// last. The event does not say what changed, so all are compared. Two quick writes, 1 then 2, may
// thus arrive as a single callback with 2.
void Notifier::Deliver() {
  std::lock_guard round(callback_mutex_);
  std::vector<std::pair<uintptr_t, std::shared_ptr<Subscription>>> subscriptions;
  {
    std::lock_guard lock(mutex_);
    // Copied so that callbacks run without mutex_ and can add or remove subscriptions themselves.
    subscriptions.assign(subscriptions_.begin(), subscriptions_.end());
  }
  for (auto& entry : subscriptions) {
    const uintptr_t id = entry.first;
    const std::shared_ptr<Subscription>& subscription = entry.second;
    Value now;
    LONG result;
    {
      // Held for the read only. It is released before the callback, which may call any registry
      // function.
      std::lock_guard lock(state_.mutex());
      result = state_.Read([&](Store& store) -> LONG {
        return store.GetValue(subscription->path, subscription->value, &now);
      });
    }
    // On any other error the remembered state is left as it is, so a later round can still notice
    // the change.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND) continue;
    const bool present = result == ERROR_SUCCESS;
    {
      std::lock_guard lock(mutex_);
      if (subscription->closed) continue;
      // Writing the same type and bytes again is no change. With 01 00 00 00 as REG_DWORD before
      // and after, nothing is delivered; the same bytes as REG_BINARY are.
      if (present == subscription->present &&
          (!present ||
           (now.type == subscription->last.type && now.data == subscription->last.data))) {
        continue;
      }
      // Recorded before the call, so a callback that changes its own value triggers one more round
      // that compares against the data just delivered.
      subscription->present = present;
      subscription->last = now;
    }
    // Called with neither mutex_ nor the state's mutex held. The data is this round's own copy,
    // which lives until the call returns.
    subscription->deliver(reinterpret_cast<HREGNOTIFY>(id), present ? now.data.data() : nullptr,
                          present ? static_cast<UINT>(now.data.size()) : 0);
  }
}

// Resolves `key` and `subkey` to a folded path, checking that an open key still exists.
LONG Locate(State& state, HKEY key, LPCWSTR subkey, std::string* base, std::string* path,
            std::vector<std::u16string>* components, bool* root) {
  // Works on paths alone and does not look into the store. base is the path of the handle itself
  // and path that of the subkey. The open, create and delete calls pass base to CheckOpen inside
  // their own transaction.
  LONG result = state.Resolve(key, base, root);
  if (result != ERROR_SUCCESS) return result;
  return JoinPath(*base, WideView(subkey), path, components);
}

// A handle was given out only for a key that existed, so a missing key here means it was deleted
// later. KeyExists returns false both for an absent key and for a store error; its result tells
// the two apart.
LONG CheckOpen(Store& store, const std::string& path, bool root) {
  if (root) return ERROR_SUCCESS;
  LONG result;
  if (store.KeyExists(path, &result)) return ERROR_SUCCESS;
  return result == ERROR_SUCCESS ? ERROR_KEY_DELETED : result;
}

// Runs `op(store, path)` in a read or write transaction on the open key `key`, after checking
// that the key still exists.
enum class Access { kRead, kWrite };
// Checking the key and running op share one transaction, so no other process can delete the key
// between them. op runs with the state's mutex held and must use the given store, not the public
// functions, which would lock it again.
template <typename Op>
LONG OnOpenKey(HKEY key, Access access, Op op) {
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return error;
  std::lock_guard lock(state->mutex());
  std::string path;
  bool root;
  error = state->Resolve(key, &path, &root);
  if (error != ERROR_SUCCESS) return error;
  auto checked = [&](Store& store) -> LONG {
    const LONG check = CheckOpen(store, path, root);
    return check != ERROR_SUCCESS ? check : op(store, path);
  };
  return access == Access::kWrite ? state->Write(checked) : state->Read(checked);
}

// Copies a name into a caller's buffer of `*chars` characters (with the NUL).
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD chars) {
  // The size must include the NUL: "Software" needs 9 and reports 8. When it does not fit, the
  // caller's size is left as it was.
  if (*chars < name.size() + 1) return ERROR_MORE_DATA;
  std::memcpy(buffer, name.data(), name.size() * sizeof(char16_t));
  buffer[name.size()] = u'\0';
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Copies value data as RegQueryValueEx does.
LONG CopyData(const Value& value, LPDWORD type, LPBYTE data, LPDWORD data_bytes) {
  // The type is reported even when the data does not fit.
  if (type) *type = value.type;
  const auto size = static_cast<DWORD>(value.data.size());
  if (data == nullptr) {
    if (data_bytes) *data_bytes = size;
    return ERROR_SUCCESS;
  }
  // Callers have already refused a buffer that comes without a size, so the pointer can be read
  // here.
  if (*data_bytes < size) {
    *data_bytes = size;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (size) std::memcpy(data, value.data.data(), size);
  *data_bytes = size;
  return ERROR_SUCCESS;
}

// Splits the 64 bits into two halves: 0x0000000500000007 gives low 7 and high 5. The cast to
// unsigned keeps the shift free of sign bits.
void ToFileTime(int64_t value, LPFILETIME out) {
  if (!out) return;
  out->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(value));
  out->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(value) >> 32);
}

// Parses everything before asking for the state, so text with a syntax error opens no store and
// takes no lock.
LONG Import(std::string_view text, reg::ImportError* error) {
  std::vector<TextOp> ops;
  TextError parse_error;
  if (!ParseRegText(text, &ops, &parse_error)) {
    if (error) *error = {parse_error.line, parse_error.message};
    return ERROR_INVALID_DATA;
  }
  LONG result;
  std::shared_ptr<State> state = State::Get(&result);
  if (!state) return result;
  size_t line = 0;
  std::lock_guard lock(state->mutex());
  // One Write covers the whole list, so the first refused operation undoes all those before it.
  result = state->Write([&](Store& store) -> LONG { return ApplyRegText(store, ops, &line); });
  // line is that of the operation applied last. It stays 0 when the transaction could not begin,
  // and names the last operation when the commit failed.
  if (result != ERROR_SUCCESS && error) *error = {line, "the store refused the change"};
  return result;
}

}  // namespace
}  // namespace platform::registry

using platform::registry::Access;
using platform::registry::CheckOpen;
using platform::registry::Done;
using platform::registry::FailBool;
using platform::registry::Locate;
using platform::registry::NameTooLong;
using platform::registry::OnOpenKey;
using platform::registry::State;
using platform::registry::Store;
using platform::registry::Value;

LONG RegOpenKeyEx(HKEY key, LPCWSTR subkey, DWORD, REGSAM, PHKEY result) {
  if (result == nullptr) return Done(ERROR_INVALID_PARAMETER);
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return Done(error);
  std::lock_guard lock(state->mutex());
  std::string base, path;
  bool root;
  error = Locate(*state, key, subkey, &base, &path, nullptr, &root);
  if (error == ERROR_SUCCESS) {
    error = state->Read([&](Store& store) -> LONG {
      // The handle's own key is checked first, so a deleted base reports ERROR_KEY_DELETED and
      // only a missing subkey ERROR_FILE_NOT_FOUND.
      LONG check = CheckOpen(store, base, root);
      if (check != ERROR_SUCCESS) return check;
      if (store.KeyExists(path, &check)) return ERROR_SUCCESS;
      return check == ERROR_SUCCESS ? ERROR_FILE_NOT_FOUND : check;
    });
  }
  // The handle is made only after the lookup succeeded; on failure the caller's variable is not
  // written.
  if (error == ERROR_SUCCESS) *result = state->AddKey(path);
  return Done(error);
}

LONG RegCreateKeyEx(HKEY key, LPCWSTR subkey, DWORD, LPWSTR, DWORD, REGSAM,
                    LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  if (result == nullptr) return Done(ERROR_INVALID_PARAMETER);
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return Done(error);
  std::lock_guard lock(state->mutex());
  std::string base, path;
  std::vector<std::u16string> components;
  bool root;
  bool created = false;
  error = Locate(*state, key, subkey, &base, &path, &components, &root);
  if (error == ERROR_SUCCESS) {
    // Opening an existing key takes a write transaction as well, because whether it exists is only
    // learned inside it.
    error = state->Write([&](Store& store) -> LONG {
      // A handle whose key was deleted is refused before CreateKey runs.
      const LONG check = CheckOpen(store, base, root);
      return check != ERROR_SUCCESS ? check : store.CreateKey(base, components, &created);
    });
  }
  if (error == ERROR_SUCCESS) {
    *result = state->AddKey(path);
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  }
  return Done(error);
}

LONG RegCloseKey(HKEY key) {
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return Done(error);
  std::lock_guard lock(state->mutex());
  std::string path;
  bool root;
  error = state->Resolve(key, &path, &root);
  // Closing a root succeeds and does nothing. Existence is not checked, so the handle of a deleted
  // key can still be closed.
  if (error == ERROR_SUCCESS && !root) state->RemoveKey(key);
  return Done(error);
}

LONG RegDeleteKey(HKEY key, LPCWSTR subkey) {
  if (subkey == nullptr) return Done(ERROR_INVALID_PARAMETER);
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return Done(error);
  std::lock_guard lock(state->mutex());
  std::string base, path;
  std::vector<std::u16string> components;
  bool root;
  error = Locate(*state, key, subkey, &base, &path, &components, &root);
  // Tested on the components and not on the string, because "\" names no subkey either. The path
  // would then be that of the handle itself, and its whole subtree would be deleted.
  if (error == ERROR_SUCCESS && components.empty()) {
    error = root ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
  }
  if (error == ERROR_SUCCESS) {
    error = state->Write([&](Store& store) -> LONG {
      const LONG check = CheckOpen(store, base, root);
      return check != ERROR_SUCCESS ? check : store.DeleteKey(path);
    });
  }
  return Done(error);
}

LONG RegEnumKeyEx(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD, LPWSTR class_name,
                  LPDWORD class_chars, LPFILETIME last_write) {
  if (name == nullptr || name_chars == nullptr) return Done(ERROR_INVALID_PARAMETER);
  std::u16string found;
  int64_t written = 0;
  LONG error = OnOpenKey(key, Access::kRead, [&](Store& store, const std::string& path) {
    return store.EnumKey(path, index, &found, &written);
  });
  // Copied after the transaction and the lock have ended, from local copies. The class and time
  // outputs are filled in only if the name fitted.
  if (error == ERROR_SUCCESS) error = platform::registry::CopyName(found, name, name_chars);
  if (error == ERROR_SUCCESS) {
    if (class_chars) {
      // Without a size the class buffer is left alone, as its room is unknown.
      if (class_name && *class_chars > 0) class_name[0] = u'\0';
      *class_chars = 0;
    }
    platform::registry::ToFileTime(written, last_write);
  }
  return Done(error);
}

LONG RegQueryInfoKey(HKEY key, LPWSTR class_name, LPDWORD class_chars, LPDWORD, LPDWORD subkeys,
                     LPDWORD max_subkey_chars, LPDWORD max_class_chars, LPDWORD values,
                     LPDWORD max_value_name_chars, LPDWORD max_value_bytes,
                     LPDWORD security_descriptor_bytes, LPFILETIME last_write) {
  platform::registry::KeyInfo info;
  const LONG error = OnOpenKey(key, Access::kRead, [&](Store& store, const std::string& path) {
    return store.QueryInfo(path, &info);
  });
  // Every output is written after this point, so a failed query leaves all of them untouched.
  if (error != ERROR_SUCCESS) return Done(error);
  if (class_chars) {
    if (class_name && *class_chars > 0) class_name[0] = u'\0';
    *class_chars = 0;
  }
  if (subkeys) *subkeys = info.subkeys;
  if (max_subkey_chars) *max_subkey_chars = info.max_subkey_chars;
  if (max_class_chars) *max_class_chars = 0;
  if (values) *values = info.values;
  if (max_value_name_chars) *max_value_name_chars = info.max_value_name_chars;
  if (max_value_bytes) *max_value_bytes = info.max_value_bytes;
  if (security_descriptor_bytes) *security_descriptor_bytes = 0;
  platform::registry::ToFileTime(info.written_100ns, last_write);
  return Done(ERROR_SUCCESS);
}

LONG RegFlushKey(HKEY key) {
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return Done(error);
  std::lock_guard lock(state->mutex());
  std::string path;
  bool root;
  error = state->Resolve(key, &path, &root);
  // Flushes the whole store and not just this key. The handle has to be valid, but its key may
  // have been deleted.
  if (error == ERROR_SUCCESS) error = state->store().Flush();
  return Done(error);
}

LONG RegQueryValueEx(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data,
                     LPDWORD data_bytes) {
  // A buffer without a size is refused, since nothing would bound the copy.
  if ((data != nullptr && data_bytes == nullptr) || NameTooLong(name)) {
    return Done(ERROR_INVALID_PARAMETER);
  }
  Value value;
  LONG error = OnOpenKey(key, Access::kRead, [&](Store& store, const std::string& path) {
    return store.GetValue(path, platform::WideView(name), &value);
  });
  if (error == ERROR_SUCCESS) error = platform::registry::CopyData(value, type, data, data_bytes);
  return Done(error);
}

LONG RegSetValueEx(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD data_bytes) {
  // The fixed-size types are checked before the store is touched. Null data is allowed with size
  // 0, which stores an empty value.
  if ((data == nullptr && data_bytes > 0) || NameTooLong(name) ||
      (type == REG_DWORD && data_bytes != 4) || (type == REG_DWORD_BIG_ENDIAN && data_bytes != 4) ||
      (type == REG_QWORD && data_bytes != 8)) {
    return Done(ERROR_INVALID_PARAMETER);
  }
  return Done(OnOpenKey(key, Access::kWrite, [&](Store& store, const std::string& path) {
    // The store gets the bytes as they are; no terminator is added to strings.
    return store.SetValue(path, platform::WideView(name), type, data, data_bytes);
  }));
}

LONG RegDeleteValue(HKEY key, LPCWSTR name) {
  if (NameTooLong(name)) return Done(ERROR_INVALID_PARAMETER);
  return Done(OnOpenKey(key, Access::kWrite, [&](Store& store, const std::string& path) {
    return store.DeleteValue(path, platform::WideView(name));
  }));
}

LONG RegEnumValue(HKEY key, DWORD index, LPWSTR name, LPDWORD name_chars, LPDWORD, LPDWORD type,
                  LPBYTE data, LPDWORD data_bytes) {
  if (name == nullptr || name_chars == nullptr || (data != nullptr && data_bytes == nullptr)) {
    return Done(ERROR_INVALID_PARAMETER);
  }
  Value value;
  LONG error = OnOpenKey(key, Access::kRead, [&](Store& store, const std::string& path) {
    return store.EnumValue(path, index, &value);
  });
  // On success name_chars holds the length without the NUL, so a caller in a loop must set it back
  // to the buffer size before each call.
  if (error == ERROR_SUCCESS) error = platform::registry::CopyName(value.name, name, name_chars);
  if (error == ERROR_SUCCESS) error = platform::registry::CopyData(value, type, data, data_bytes);
  return Done(error);
}

HANDLE CeFindFirstRegChange(HKEY key, BOOL watch_subtree, DWORD filter) {
  constexpr DWORD kKnown = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                           REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
  // At least one known bit and no unknown one: 0x5 is accepted, 0 and 0x10 are refused.
  if ((filter & kKnown) == 0 || (filter & ~kKnown) != 0) {
    Done(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) {
    Done(error);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard lock(state->mutex());
  platform::registry::Watch watch;
  bool root;
  error = state->Resolve(key, &watch.path, &root);
  if (error == ERROR_SUCCESS) {
    // The key must exist when the watch begins, although the watch later outlives its deletion.
    error = state->Read([&](Store& store) -> LONG { return CheckOpen(store, watch.path, root); });
  }
  if (error != ERROR_SUCCESS) {
    Done(error);
    return INVALID_HANDLE_VALUE;
  }
  watch.subtree = watch_subtree != FALSE;
  watch.filter = filter;
  watch.event = platform::registry::UniqueEventName("watch");
  // Manual-reset, so it stays set until CeFindNextRegChange. It is created before the row is
  // added; a writer that found the row without its event would take the owner for dead and remove
  // it.
  platform::UniqueHandle event(CreateEvent(nullptr, TRUE, FALSE, watch.event.c_str()));
  // The last error is left as CreateEvent set it.
  if (!event.valid()) return INVALID_HANDLE_VALUE;
  int64_t id = 0;
  error = state->store().AddWatch(watch, &id);
  // The UniqueHandle closes the event on this path.
  if (error != ERROR_SUCCESS) {
    Done(error);
    return INVALID_HANDLE_VALUE;
  }
  // The table stores the bare handle next to its row id. From here the event is closed by
  // CeFindCloseRegChange or State::Close, so ownership is released below.
  state->change_watches().emplace(event.get(), id);
  Done(ERROR_SUCCESS);
  return event.release();
}

BOOL CeFindNextRegChange(HANDLE notification) {
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return FailBool(error);
  std::lock_guard lock(state->mutex());
  if (state->change_watches().count(notification) == 0) return FailBool(ERROR_INVALID_HANDLE);
  // The row stays in the store throughout; only the event is cleared. A change committed before
  // this reset is cleared with it, so a caller that must not miss one re-arms first and reads the
  // key afterwards.
  return ResetEvent(notification);
}

BOOL CeFindCloseRegChange(HANDLE notification) {
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return FailBool(error);
  std::lock_guard lock(state->mutex());
  const auto it = state->change_watches().find(notification);
  if (it == state->change_watches().end()) return FailBool(ERROR_INVALID_HANDLE);
  // The row goes before the event is closed. The table entry and the handle go even if the store
  // reports an error, which is then returned.
  error = state->store().RemoveWatch(it->second);
  state->change_watches().erase(it);
  CloseHandle(notification);
  return Done(error) == ERROR_SUCCESS;
}

HRESULT RegistryNotifyCallback(HKEY key, LPCWSTR subkey, LPCWSTR value_name,
                               REGISTRYNOTIFYCALLBACK callback, DWORD user_data,
                               const NOTIFICATIONCONDITION* condition, HREGNOTIFY* notify) {
  if (condition != nullptr) return E_NOTIMPL;
  if (callback == nullptr) return E_INVALIDARG;
  return platform::reg::NotifyValue(
      key, subkey, value_name,
      [callback, user_data](HREGNOTIFY handle, const BYTE* data, UINT size) {
        // The const is cast away only to fit the callback's type. The bytes are the round's own
        // copy, so writing to them reaches neither the store nor the remembered state.
        callback(handle, user_data, const_cast<PBYTE>(data), size);
      },
      notify);
}

HRESULT platform::reg::NotifyValue(HKEY key, LPCWSTR subkey, LPCWSTR value_name,
                                   ValueCallback deliver, HREGNOTIFY* notify) {
  if (!deliver || notify == nullptr || NameTooLong(value_name)) return E_INVALIDARG;
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return E_FAIL;
  auto subscription = std::make_shared<platform::registry::Notifier::Subscription>();
  subscription->value = platform::WideView(value_name);
  subscription->deliver = std::move(deliver);
  // Comes before the row is added, because the row names the thread's event and that event must
  // exist by then.
  if (!state->notifier().Start()) return E_FAIL;
  {
    std::lock_guard lock(state->mutex());
    std::string base;
    bool root;
    if (Locate(*state, key, subkey, &base, &subscription->path, nullptr, &root) !=
        ERROR_SUCCESS) {
      return E_INVALIDARG;
    }
    // The key's own deletion (a name change) deletes the value too, so both kinds are watched.
    const platform::registry::Watch watch{0, subscription->path, false,
                                          REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                          state->notifier().EventName()};
    // The row is added before the first read. In the other order, a change between the two would
    // set no event and go unnoticed until the next one.
    if (state->store().AddWatch(watch, &subscription->watch) != ERROR_SUCCESS) return E_FAIL;
    error = state->Read([&](Store& store) -> LONG {
      const LONG found =
          store.GetValue(subscription->path, subscription->value, &subscription->last);
      // A value that is absent now is a valid starting state; its creation is then the first
      // change. The state read here is only remembered, not delivered.
      subscription->present = found == ERROR_SUCCESS;
      return found == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : found;
    });
    if (error != ERROR_SUCCESS) {
      (void)state->store().RemoveWatch(subscription->watch);
      return E_FAIL;
    }
  }
  *notify = reinterpret_cast<HREGNOTIFY>(state->notifier().Add(subscription));
  return S_OK;
}

HRESULT RegistryCloseNotification(HREGNOTIFY notify) {
  LONG error;
  std::shared_ptr<State> state = State::Get(&error);
  if (!state) return E_FAIL;
  // Called before the state's mutex is taken: it may wait for a running round, and that round
  // needs this mutex for its reads.
  const int64_t watch = state->notifier().Remove(reinterpret_cast<uintptr_t>(notify));
  // 0 means an unknown id, for example a watch that was closed already.
  if (watch == 0) return E_INVALIDARG;
  std::lock_guard lock(state->mutex());
  return state->store().RemoveWatch(watch) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

namespace platform::reg {

DWORD ReadDword(HKEY root, std::u16string_view subkey, std::u16string_view value, DWORD fallback) {
  HKEY key;
  // Copied because a view need not end in a NUL, which the calls below require.
  const std::u16string subkey_text(subkey), value_text(value);
  if (RegOpenKeyEx(root, subkey_text.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return fallback;
  DWORD type = 0, data = 0, size = sizeof data;
  const LONG error = RegQueryValueEx(key, value_text.c_str(), nullptr, &type,
                                     reinterpret_cast<LPBYTE>(&data), &size);
  RegCloseKey(key);
  // A longer value fails with ERROR_MORE_DATA; a shorter one of another type is caught by the type
  // and size tests.
  return error == ERROR_SUCCESS && type == REG_DWORD && size == sizeof data ? data : fallback;
}

std::u16string ReadString(HKEY root, std::u16string_view subkey, std::u16string_view value,
                          std::u16string_view fallback, size_t max_chars) {
  HKEY key;
  const std::u16string subkey_text(subkey), value_text(value);
  if (RegOpenKeyEx(root, subkey_text.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::u16string(fallback);
  }
  DWORD type = 0, size = 0;
  // Asks for the size first and reads in a second call. Another process may write in between: if
  // the value grew, the second call fails and the fallback is returned, and the type is tested
  // again below.
  LONG error = RegQueryValueEx(key, value_text.c_str(), nullptr, &type, nullptr, &size);
  // Rounded up so that an odd size fits: 5 bytes get 3 characters, which is room for 6.
  std::u16string text((size + 1) / 2, u'\0');
  if (error == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    error = RegQueryValueEx(key, value_text.c_str(), nullptr, &type,
                            reinterpret_cast<LPBYTE>(text.data()), &size);
  } else {
    error = ERROR_INVALID_DATATYPE;
  }
  RegCloseKey(key);
  if (error != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::u16string(fallback);
  }
  text.resize(size / 2);  // an odd last byte is no character
  // Without a NUL, find returns npos and the minimum keeps the whole text.
  text.resize(std::min(text.size(), text.find(u'\0')));
  // Too long a text is replaced by the fallback, not cut.
  return text.size() > max_chars ? std::u16string(fallback) : text;
}

LONG WriteDword(HKEY root, std::u16string_view subkey, std::u16string_view value, DWORD data) {
  HKEY key;
  const std::u16string subkey_text(subkey), value_text(value);
  LONG error = RegCreateKeyEx(root, subkey_text.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  // Creating and setting are two transactions, so if this one fails the newly created key remains.
  error = RegSetValueEx(key, value_text.c_str(), 0, REG_DWORD,
                        reinterpret_cast<const BYTE*>(&data), sizeof data);
  RegCloseKey(key);
  // RegCloseKey has set the last error to its own result, so it is set once more to that of the
  // write.
  return Done(error);
}

LONG WriteString(HKEY root, std::u16string_view subkey, std::u16string_view value,
                 std::u16string_view data, DWORD type) {
  HKEY key;
  const std::u16string subkey_text(subkey), value_text(value), data_text(data);
  LONG error = RegCreateKeyEx(root, subkey_text.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr);
  if (error != ERROR_SUCCESS) return error;
  error = RegSetValueEx(key, value_text.c_str(), 0, type,
                        reinterpret_cast<const BYTE*>(data_text.c_str()),
                        static_cast<DWORD>((data_text.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return Done(error);
}

LONG ImportText(std::string_view text, ImportError* error) {
  return Done(registry::Import(text, error));
}

LONG ImportFile(const std::filesystem::path& path, ImportError* error) {
  // Binary mode keeps every byte, which UTF-16 text needs: newline translation could shift its
  // byte pairs.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = {0, "cannot read " + path.string()};
    return Done(ERROR_FILE_NOT_FOUND);
  }
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ImportText(text, error);
}

namespace {

// Compares handle values only, so an opened key gives null even if it stands for a root.
const char* RootName(HKEY root) {
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  if (root == HKEY_CURRENT_USER) return "HKEY_CURRENT_USER";
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  return nullptr;
}

// Escapes the two characters that the reader's QuotedName unescapes. Going byte by byte is enough,
// since no byte of a multi-byte UTF-8 character equals a quote or a backslash.
std::string Quoted(std::u16string_view text) {
  std::string out = "\"";
  for (char c : ToUtf8(text)) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One terminated text without NULs inside, with no character the reader would not give back.
bool PlainString(const std::vector<uint8_t>& data, std::u16string* text) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  text->clear();
  // Stops before the last unit, which has to be the terminator: 41 00 00 00 gives "A", and 00 00
  // alone the empty text. Line breaks are refused because the reader splits at them. Surrogates,
  // even in valid pairs, are refused as well, and such values are written as hex.
  for (size_t i = 0; i + 2 < data.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
    if (c == u'\0' || (c >= 0xD800 && c <= 0xDFFF) || c == u'\n' || c == u'\r') return false;
    text->push_back(c);
  }
  return data[data.size() - 2] == 0 && data[data.size() - 1] == 0;
}

// Writes the key's header line and values and then descends into its subkeys, so parents come
// before children. Each registry call is its own transaction; the export is not one snapshot if
// others write meanwhile.
LONG ExportKey(HKEY key, const std::string& path, std::string* out) {
  *out += "\n[" + path + "]\n";
  // Room for the longest allowed name and its NUL, so a name never fails to fit.
  std::vector<char16_t> name(kRegMaxValueNameChars + 1);
  std::vector<uint8_t> data;
  for (DWORD i = 0;; ++i) {
    DWORD chars = static_cast<DWORD>(name.size()), type = 0, size = 0;
    LONG error = RegEnumValue(key, i, name.data(), &chars, nullptr, &type, nullptr, &size);
    if (error == ERROR_NO_MORE_ITEMS) break;
    if (error != ERROR_SUCCESS) return error;
    data.assign(size, 0);
    // The first call replaced this with the name's length, so the full buffer size is restored.
    chars = static_cast<DWORD>(name.size());
    error = RegEnumValue(key, i, name.data(), &chars, nullptr, &type, data.data(), &size);
    if (error != ERROR_SUCCESS) return error;
    const std::u16string value_name(name.data(), chars);
    *out += value_name.empty() ? std::string("@") : Quoted(value_name);
    *out += '=';
    std::u16string text;
    if (type == REG_SZ && PlainString(data, &text)) {
      *out += Quoted(text);
    } else if (type == REG_DWORD && size == 4) {
      char number[16];
      std::snprintf(number, sizeof number, "dword:%08x",
                    data[0] | data[1] << 8 | data[2] << 16 | static_cast<uint32_t>(data[3]) << 24);
      *out += number;
    } else {
      char head[24];
      // The type is printed in hex, as the reader expects: 11 becomes hex(b). REG_BINARY comes out
      // as hex(3), which reads back as the same type.
      std::snprintf(head, sizeof head, "hex(%x):", type);
      *out += head;
      for (size_t b = 0; b < data.size(); ++b) {
        char byte[4];
        std::snprintf(byte, sizeof byte, b ? ",%02x" : "%02x", data[b]);
        *out += byte;
      }
    }
    *out += '\n';
  }
  // The names are collected before the descent, so the index does not run alongside the export of
  // whole subtrees. A child deleted before its turn makes the open below fail, which ends the
  // export with that error.
  std::vector<std::u16string> children;
  char16_t child[kRegMaxKeyNameChars + 1];
  for (DWORD i = 0;; ++i) {
    DWORD chars = kRegMaxKeyNameChars + 1;
    const LONG error = RegEnumKeyEx(key, i, child, &chars, nullptr, nullptr, nullptr, nullptr);
    if (error == ERROR_NO_MORE_ITEMS) break;
    if (error != ERROR_SUCCESS) return error;
    children.emplace_back(child, chars);
  }
  for (const std::u16string& name_of_child : children) {
    HKEY sub;
    LONG error = RegOpenKeyEx(key, name_of_child.c_str(), 0, KEY_READ, &sub);
    if (error == ERROR_SUCCESS) {
      error = ExportKey(sub, path + "\\" + ToUtf8(name_of_child), out);
      RegCloseKey(sub);
    }
    if (error != ERROR_SUCCESS) return error;
  }
  return ERROR_SUCCESS;
}

// Appends to `path` the names, as created, of the keys along `subkey`.
LONG NamedPath(HKEY root, std::u16string_view subkey, std::string* path) {
  // The caller may have typed the subkey in any letter case. Each prefix is looked up by its
  // folded path and the stored name is appended: "software\oem" gives "\Software\OEM" if the keys
  // were created so. A failed lookup ends the walk with its error.
  LONG error;
  std::shared_ptr<registry::State> state = registry::State::Get(&error);
  if (!state) return error;
  std::lock_guard lock(state->mutex());
  std::string base, folded;
  std::vector<std::u16string> components;
  bool is_root;
  error = state->Resolve(root, &base, &is_root);
  if (error == ERROR_SUCCESS) error = registry::JoinPath(base, subkey, &folded, &components);
  if (error != ERROR_SUCCESS) return error;
  // All names are looked up in one read transaction, so they come from the same state of the tree.
  return state->Read([&](registry::Store& store) -> LONG {
    std::string prefix = base;
    for (const std::u16string& component : components) {
      prefix += '\\' + registry::FoldName(component);
      std::u16string name;
      const LONG found = store.KeyName(prefix, &name);
      if (found != ERROR_SUCCESS) return found;
      *path += "\\" + ToUtf8(name);
    }
    return ERROR_SUCCESS;
  });
}

}  // namespace

LONG ExportText(HKEY root, std::u16string_view subkey, std::string* text) {
  const char* root_name = RootName(root);
  // Only the three roots are accepted, because the text needs a root name to begin its paths with.
  if (root_name == nullptr || text == nullptr) return Done(ERROR_INVALID_PARAMETER);
  std::string path = root_name;
  LONG error = NamedPath(root, subkey, &path);
  if (error != ERROR_SUCCESS) return Done(error);
  HKEY key;
  const std::u16string subkey_text(subkey);
  error = RegOpenKeyEx(root, subkey_text.c_str(), 0, KEY_READ, &key);
  if (error != ERROR_SUCCESS) return error;
  // This version makes the reader take the bytes of hex(2) and hex(7) as they stand; under
  // REGEDIT4 it would widen them as 8-bit text.
  std::string out = "Windows Registry Editor Version 5.00\n";
  error = ExportKey(key, path, &out);
  RegCloseKey(key);
  // The caller's string is replaced only by a complete export.
  if (error == ERROR_SUCCESS) *text = std::move(out);
  // Sets the last error again after RegCloseKey has overwritten it.
  return Done(error);
}

void CloseStore() { State::Close(); }

}  // namespace platform::reg
