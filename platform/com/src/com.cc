/*
 * Creates COM objects from in-process servers, and supplies the GUID text, task memory, global
 * memory and streams that go with them. CoCreateInstance gets a class factory from
 * CoGetClassObject, which needs an initialised thread, finds the module path in the registry and
 * loads it through a table keyed by path; CoFreeUnusedLibraries drops entries whose servers agree
 * to go. Global memory handles are the addresses of blocks in a second table, and a stream keeps
 * its bytes in one such block, shared with its clones. A stream's mutex is taken before the block
 * table's.
 */
#include "platform/com/com.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace {

// ---- initialisation ----

struct ThreadInit {
  // Successful CoInitializeEx calls of this thread not yet matched by CoUninitialize; 0 means
  // uninitialised.
  int count = 0;
  DWORD model = 0;
};
thread_local ThreadInit t_init;

std::mutex g_process_mutex;
// Counts initialised threads, not calls: nested calls on a thread leave it alone. Guarded by
// g_process_mutex.
int g_process_inits = 0;

// ---- servers ----

struct Server {
  // Each entry owns one LoadLibrary reference, given back when CoFreeUnusedLibraries drops the
  // entry.
  HMODULE module;
  DllGetClassObjectFn get_class_object;
  // Null when the module lacks the export; such a server stays loaded.
  DllCanUnloadNowFn can_unload_now;
};

struct Servers {
  std::mutex mutex;
  std::map<std::u16string, Server> by_path;  // folded module path
};
Servers& AllServers() {
  static Servers servers;
  return servers;
}

// The module named by HKCR\CLSID\{clsid}\InprocServer32; empty when not registered.
std::u16string ServerModule(const CLSID& clsid) {
  const std::u16string key = u"CLSID\\" + platform::com::GuidText(clsid) + u"\\InprocServer32";
  return platform::reg::ReadString(HKEY_CLASSES_ROOT, key, u"", u"", MAX_PATH);
}

// Finds or loads the server at `path` and copies its entry to `out`. The mutex is held from lookup
// to insertion, so two threads asking for one path load it once. Failures are not remembered, so a
// later call tries again.
HRESULT LoadServer(const std::u16string& path, Server* out) {
  auto& servers = AllServers();
  std::lock_guard lock(servers.mutex);
  const std::u16string folded = platform::ToLower(path);
  if (auto it = servers.by_path.find(folded); it != servers.by_path.end()) {
    *out = it->second;
    return S_OK;
  }
  HMODULE module = LoadLibrary(path.c_str());
  if (module == nullptr) return CO_E_DLLNOTFOUND;
  auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  if (get == nullptr) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  *out = Server{module, get, can_unload};
  servers.by_path.emplace(folded, *out);
  return S_OK;
}

// ---- GUID text ----

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `digits` hex digits from `at`; the caller makes sure they lie inside `text` and number at
// most 8, which fill 32 bits. "7B24" goes 0x7, 0x7B, 0x7B2, 0x7B24. `value` is written only on
// success.
bool ParseHex(std::u16string_view text, size_t at, size_t digits, uint32_t* value) {
  uint32_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[at + i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

// Accepts just the 38-character form: 32 digits, 4 dashes and 2 braces. `guid` is written only
// once the digits have all been read, so a failure leaves the caller's value alone.
bool ParseGuid(LPCWSTR text, GUID* guid) {
  const std::u16string_view s = platform::WideView(text);
  if (s.size() != 38 || s[0] != u'{' || s[37] != u'}' || s[9] != u'-' || s[14] != u'-' ||
      s[19] != u'-' || s[24] != u'-') {
    return false;
  }
  GUID g{};
  uint32_t v = 0;
  if (!ParseHex(s, 1, 8, &v)) return false;
  g.Data1 = v;
  if (!ParseHex(s, 10, 4, &v)) return false;
  g.Data2 = static_cast<WORD>(v);
  if (!ParseHex(s, 15, 4, &v)) return false;
  g.Data3 = static_cast<WORD>(v);
  // Offsets of the two-digit bytes; the step from 22 to 25 skips the dash at 24.
  static constexpr size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (size_t i = 0; i < 8; ++i) {
    if (!ParseHex(s, kByteAt[i], 2, &v)) return false;
    g.Data4[i] = static_cast<BYTE>(v);
  }
  *guid = g;
  return true;
}

HRESULT AllocGuidText(const GUID& guid, LPWSTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  *text = static_cast<LPWSTR>(CoTaskMemAlloc(39 * sizeof(char16_t)));
  if (*text == nullptr) return E_OUTOFMEMORY;
  StringFromGUID2(guid, *text, 39);
  return S_OK;
}

// ---- global memory ----

struct Block {
  // Its address is both the map key and the handle callers hold.
  std::unique_ptr<uint8_t[]> data;
  SIZE_T size;
  UINT locks;
};

struct Blocks {
  std::mutex mutex;
  std::map<const void*, Block> live;
};
Blocks& AllBlocks() {
  static Blocks blocks;
  return blocks;
}

// Runs `use` on the live block of `memory` with the lock held; `failed` with
// ERROR_INVALID_HANDLE when `memory` is no live block of this process.
template <typename T, typename Use>
T WithBlock(HGLOBAL memory, T failed, Use use) {
  auto& blocks = AllBlocks();
  // `use` must not call other Global functions: they take this mutex, which is not recursive. It
  // may erase its entry, hence the map among its arguments.
  std::lock_guard lock(blocks.mutex);
  auto it = blocks.live.find(memory);
  if (it == blocks.live.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return failed;
  }
  return use(blocks.live, it);
}

// Blocks of size 0 still get one byte, so that each has an address of its own.
std::unique_ptr<uint8_t[]> NewBytes(SIZE_T bytes, bool zero) {
  auto data = std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[std::max<SIZE_T>(bytes, 1)]);
  if (data && zero) std::memset(data.get(), 0, std::max<SIZE_T>(bytes, 1));
  return data;
}

// ---- the stream ----

// The block behind a stream and its clones.
struct SharedMemory {
  std::mutex mutex;
  // Changes when Resize moves the block, so it is read under the mutex.
  HGLOBAL memory;
  // The length of the stream, which can be less than the capacity of the block.
  ULONGLONG size;
  bool delete_on_release;
  // Counts the streams sharing this; references to a single stream are counted in its own refs_.
  ULONG users = 1;
};

// A stream with a position of its own over a shared block. The shared mutex guards the block, its
// size and also position_, while refs_ is atomic. An object begins with one reference, which
// belongs to whoever created it.
class HGlobalStream final : public IStream {
 public:
  explicit HGlobalStream(SharedMemory* shared) : shared_(shared) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ISequentialStream || iid == IID_IStream) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) {
      // The guard's scope ends before `shared_` is deleted, since the mutex lives inside it. Once
      // users is 0, no other stream can reach it.
      bool last = false;
      {
        std::lock_guard lock(shared_->mutex);
        last = --shared_->users == 0;
        if (last && shared_->delete_on_release) GlobalFree(shared_->memory);
      }
      if (last) delete shared_;
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  HRESULT Read(void* buffer, ULONG bytes, ULONG* read) override {
    if (buffer == nullptr && bytes > 0) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(shared_->mutex);
    // At or past the end nothing is read, which also keeps the subtraction from wrapping. With
    // size 10 and position 8, a request for 5 gives 2 and still S_OK.
    const ULONGLONG n = position_ >= shared_->size ? 0 : std::min<ULONGLONG>(bytes, shared_->size - position_);
    if (n > 0) std::memcpy(buffer, static_cast<uint8_t*>(shared_->memory) + position_, n);
    position_ += n;
    if (read) *read = static_cast<ULONG>(n);
    return S_OK;
  }

  HRESULT Write(const void* buffer, ULONG bytes, ULONG* written) override {
    if (written) *written = 0;
    if (buffer == nullptr && bytes > 0) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(shared_->mutex);
    const ULONGLONG end = position_ + bytes;
    // Growth comes before the copy, as Resize may replace the block; if it fails, position and
    // contents stay as they were.
    if (end > shared_->size && !Resize(end)) return STG_E_MEDIUMFULL;
    if (bytes > 0) std::memcpy(static_cast<uint8_t*>(shared_->memory) + position_, buffer, bytes);
    position_ = end;
    if (written) *written = bytes;
    return S_OK;
  }

  // Moves only the position; a target past the end is allowed and leaves the size alone. An
  // unknown origin, an overflow or a negative result leaves the position unchanged.
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    std::lock_guard lock(shared_->mutex);
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(shared_->size); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    LONGLONG target = 0;
    if (__builtin_add_overflow(base, move.QuadPart, &target) || target < 0) {
      return STG_E_INVALIDFUNCTION;
    }
    position_ = static_cast<ULONGLONG>(target);
    if (position) position->QuadPart = position_;
    return S_OK;
  }

  HRESULT SetSize(ULARGE_INTEGER size) override {
    std::lock_guard lock(shared_->mutex);
    return Resize(size.QuadPart) ? S_OK : STG_E_MEDIUMFULL;
  }

  // Copies the bytes out under the lock and writes them after releasing it: `target` may be a
  // clone using the same mutex, and its Write would otherwise deadlock. The position moves by what
  // was read, whatever the write then returns.
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER bytes, ULARGE_INTEGER* read,
                 ULARGE_INTEGER* written) override {
    if (target == nullptr) return STG_E_INVALIDPOINTER;
    std::vector<uint8_t> chunk;
    {
      std::lock_guard lock(shared_->mutex);
      const ULONGLONG n =
          position_ >= shared_->size ? 0 : std::min(bytes.QuadPart, shared_->size - position_);
      const auto* from = static_cast<const uint8_t*>(shared_->memory) + position_;
      chunk.assign(from, from + n);
      position_ += n;
    }
    if (read) read->QuadPart = chunk.size();
    ULONG done = 0;
    const HRESULT hr = chunk.empty() ? S_OK
                                     : target->Write(chunk.data(), static_cast<ULONG>(chunk.size()), &done);
    if (written) written->QuadPart = done;
    return hr;
  }

  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (stat == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(shared_->mutex);
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = shared_->size;
    return S_OK;
  }

  // The clone starts at the current position and shares the block; from then on the two positions
  // are independent. The user count is raised only once the allocation has succeeded.
  HRESULT Clone(IStream** stream) override {
    if (stream == nullptr) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(shared_->mutex);
    auto* clone = new (std::nothrow) HGlobalStream(shared_);
    if (clone == nullptr) return E_OUTOFMEMORY;
    clone->position_ = position_;
    ++shared_->users;
    *stream = clone;
    return S_OK;
  }

  HGLOBAL Memory() {
    std::lock_guard lock(shared_->mutex);
    return shared_->memory;
  }

 private:
  ~HGlobalStream() = default;

  // With the shared mutex held. The block grows by doubling so that small writes stay cheap.
  bool Resize(ULONGLONG size) {
    if (size > SIZE_MAX / 2) return false;
    const SIZE_T capacity = GlobalSize(shared_->memory);
    if (size > capacity) {
      // Writes of 1000 bytes to an empty block give capacities 1000, 2000, 4000, 8000: the third
      // needs 3000 and gets twice 2000.
      const SIZE_T grown = std::max<SIZE_T>(static_cast<SIZE_T>(size), capacity * 2);
      HGLOBAL bigger = GlobalReAlloc(shared_->memory, grown, GMEM_MOVEABLE | GMEM_ZEROINIT);
      if (bigger == nullptr) return false;
      shared_->memory = bigger;
    }
    // Shrinking changes only this number; the block keeps its capacity.
    shared_->size = size;
    return true;
  }

  SharedMemory* shared_;
  ULONGLONG position_ = 0;
  LONG refs_ = 1;
};

}  // namespace

// ---- initialisation ----

HRESULT CoInitializeEx(LPVOID, DWORD coinit) {
  const DWORD model = coinit & COINIT_APARTMENTTHREADED;
  if (t_init.count > 0) {
    // A refused call is not counted and so needs no matching CoUninitialize.
    if (t_init.model != model) return RPC_E_CHANGED_MODE;
    ++t_init.count;
    return S_FALSE;
  }
  t_init = {1, model};
  std::lock_guard lock(g_process_mutex);
  ++g_process_inits;
  return S_OK;
}

void CoUninitialize() {
  // An unmatched call stops at the first test, so the count cannot go negative. Only the outermost
  // call of a thread goes on to the process count.
  if (t_init.count == 0 || --t_init.count > 0) return;
  bool last = false;
  {
    std::lock_guard lock(g_process_mutex);
    last = --g_process_inits == 0;
  }
  if (last) CoFreeUnusedLibraries();
}

// ---- objects ----

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  // Checked before the class, so an uninitialised thread gets this error even for an unknown
  // class.
  if (t_init.count == 0) return CO_E_NOTINITIALIZED;
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  const std::u16string module = ServerModule(clsid);
  if (module.empty()) return REGDB_E_CLASSNOTREG;
  Server server{};
  const HRESULT loaded = LoadServer(module, &server);
  if (FAILED(loaded)) return loaded;
  const HRESULT hr = server.get_class_object(clsid, iid, object);
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

// Goes through a temporary class factory, released whether or not it made the object. A non-null
// `object` is cleared up front and again if CreateInstance fails, so errors leave it null.
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid,
                         void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(outer, iid, object);
  factory->Release();
  if (FAILED(hr)) *object = nullptr;
  return hr;
}

// Asks the servers, with the table locked, whether they can go; those without the export or with
// another answer than S_OK stay. The loop goes on from what erase returns, since the erased
// iterator is no longer valid.
void CoFreeUnusedLibraries() {
  auto& servers = AllServers();
  std::lock_guard lock(servers.mutex);
  for (auto it = servers.by_path.begin(); it != servers.by_path.end();) {
    const Server& s = it->second;
    if (s.can_unload_now != nullptr && s.can_unload_now() == S_OK) {
      FreeLibrary(s.module);
      it = servers.by_path.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- task allocator ----

LPVOID CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(std::max<SIZE_T>(bytes, 1)); }
// A size of 0 becomes 1, so the call does not turn into a free; a null `memory` makes it a plain
// allocation.
LPVOID CoTaskMemRealloc(LPVOID memory, SIZE_T bytes) {
  return std::realloc(memory, std::max<SIZE_T>(bytes, 1));
}
void CoTaskMemFree(LPVOID memory) { std::free(memory); }

// ---- GUID text ----

int StringFromGUID2(REFGUID guid, LPWSTR buffer, int size) {
  // Room for 38 characters and the terminator. The result counts the terminator, so success
  // returns 39.
  if (buffer == nullptr || size < 39) return 0;
  const std::u16string text = platform::com::GuidText(guid);
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return static_cast<int>(text.size() + 1);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPWSTR* text) { return AllocGuidText(clsid, text); }
HRESULT StringFromIID(REFIID iid, LPWSTR* text) { return AllocGuidText(iid, text); }

HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid) {
  if (clsid == nullptr) return E_INVALIDARG;
  return ParseGuid(text, clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCWSTR text, IID* iid) {
  if (iid == nullptr) return E_INVALIDARG;
  return ParseGuid(text, iid) ? S_OK : E_INVALIDARG;
}

BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b ? TRUE : FALSE; }

// ---- global memory ----

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  // Of the flags, only GMEM_ZEROINIT has an effect; fixed and moveable blocks are handled alike.
  auto data = NewBytes(bytes, flags & GMEM_ZEROINIT);
  if (!data) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto& blocks = AllBlocks();
  std::lock_guard lock(blocks.mutex);
  HGLOBAL handle = data.get();
  blocks.live.emplace(handle, Block{std::move(data), bytes, 0});
  return handle;
}

// Puts the contents in a new block, so the old handle dies on success; when memory runs out the
// old block stays as it was. Growing from 16 to 32 copies 16 bytes and leaves the rest zero with
// GMEM_ZEROINIT, uninitialised without. The lock count carries over.
HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  return WithBlock(memory, HGLOBAL{nullptr}, [&](auto& live, auto it) -> HGLOBAL {
    auto data = NewBytes(bytes, flags & GMEM_ZEROINIT);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    std::memcpy(data.get(), it->second.data.get(), std::min(bytes, it->second.size));
    const UINT locks = it->second.locks;
    live.erase(it);
    HGLOBAL handle = data.get();
    live.emplace(handle, Block{std::move(data), bytes, locks});
    return handle;
  });
}

// The handle is already the address, so locking only counts; neither GlobalReAlloc nor GlobalFree
// refuses a locked block.
LPVOID GlobalLock(HGLOBAL memory) {
  return WithBlock(memory, LPVOID{nullptr}, [](auto&, auto it) -> LPVOID {
    ++it->second.locks;
    return it->second.data.get();
  });
}

// FALSE has two meanings, told apart by the last error: ERROR_SUCCESS when the block is now
// unlocked, ERROR_INVALID_HANDLE when it is no block.
BOOL GlobalUnlock(HGLOBAL memory) {
  return WithBlock(memory, FALSE, [](auto&, auto it) -> BOOL {
    if (it->second.locks > 0) --it->second.locks;
    if (it->second.locks > 0) return TRUE;
    SetLastError(ERROR_SUCCESS);
    return FALSE;
  });
}

SIZE_T GlobalSize(HGLOBAL memory) {
  return WithBlock(memory, SIZE_T{0}, [](auto&, auto it) { return it->second.size; });
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  auto& blocks = AllBlocks();
  std::lock_guard lock(blocks.mutex);
  if (blocks.live.erase(memory) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  return nullptr;
}

// ---- streams ----

HRESULT CreateStreamOnHGlobal(HGLOBAL memory, BOOL delete_on_release, IStream** stream) {
  if (stream == nullptr) return E_INVALIDARG;
  *stream = nullptr;
  SIZE_T size = 0;
  if (memory == nullptr) {
    memory = GlobalAlloc(GMEM_MOVEABLE, 0);
    if (memory == nullptr) return E_OUTOFMEMORY;
  } else {
    // A valid block may have size 0, so the size alone cannot show a bad handle; the error is
    // cleared first so that an old one is not taken for this call's.
    SetLastError(ERROR_SUCCESS);
    size = GlobalSize(memory);
    if (size == 0 && GetLastError() == ERROR_INVALID_HANDLE) return E_INVALIDARG;
  }
  auto* shared = new (std::nothrow) SharedMemory{{}, memory, size, delete_on_release != FALSE};
  auto* created = shared ? new (std::nothrow) HGlobalStream(shared) : nullptr;
  if (created == nullptr) {
    delete shared;
    return E_OUTOFMEMORY;
  }
  *stream = created;
  return S_OK;
}

// The handle stays the stream's and goes stale when a later write or SetSize makes the block grow.
HRESULT GetHGlobalFromStream(IStream* stream, HGLOBAL* memory) {
  if (stream == nullptr || memory == nullptr) return E_INVALIDARG;
  // Only our own streams have a block: the identity is checked through the vtable's owner.
  auto* own = dynamic_cast<HGlobalStream*>(stream);
  if (own == nullptr) return E_INVALIDARG;
  *memory = own->Memory();
  return S_OK;
}

HRESULT CoCreateGuid(GUID* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  uint8_t bytes[16];
  FILE* source = std::fopen("/dev/urandom", "rb");
  if (source == nullptr) return E_FAIL;
  const size_t got = std::fread(bytes, 1, sizeof bytes, source);
  std::fclose(source);
  if (got != sizeof bytes) return E_FAIL;
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  // Packed big-endian, so byte 6 leads Data3 and its 4 shows as the first digit of the third text
  // group. The casts keep a byte of 0x80 or more from shifting into an int's sign bit.
  guid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  guid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(guid->Data4, bytes + 8, 8);
  return S_OK;
}

// When pUnkForRelease is set, its Release stands in for freeing the handle. The medium is emptied
// at the end, so a second call frees nothing more.
void ReleaseStgMedium(STGMEDIUM* medium) {
  if (medium == nullptr) return;
  if (medium->pUnkForRelease != nullptr) {
    medium->pUnkForRelease->Release();
  } else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal != nullptr) {
    GlobalFree(medium->hGlobal);
  }
  *medium = STGMEDIUM{TYMED_NULL, nullptr, nullptr};
}

namespace platform::com {

std::u16string GuidText(const GUID& guid) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return ToUtf16(text);
}

HRESULT RegisterInprocServer(const CLSID& clsid, std::u16string_view name,
                             std::u16string_view module, std::u16string_view threading_model) {
  const std::u16string key = u"CLSID\\" + GuidText(clsid);
  if (reg::WriteString(HKEY_CLASSES_ROOT, key, u"", name) != ERROR_SUCCESS) return SELFREG_E_CLASS;
  const std::u16string server = key + u"\\InprocServer32";
  if (reg::WriteString(HKEY_CLASSES_ROOT, server, u"", module) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  if (!threading_model.empty() &&
      reg::WriteString(HKEY_CLASSES_ROOT, server, u"ThreadingModel", threading_model) != ERROR_SUCCESS) {
    return SELFREG_E_CLASS;
  }
  return S_OK;
}

// A class that was not registered counts as success, so the call can be repeated.
HRESULT UnregisterInprocServer(const CLSID& clsid) {
  const std::u16string key = u"CLSID\\" + GuidText(clsid);
  const LONG result = RegDeleteKey(HKEY_CLASSES_ROOT, key.c_str());
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
}

namespace {

// Loads the module just for this call, outside the server table, so LoadedServers does not change.
// The export runs before FreeLibrary, while its code is still loaded.
HRESULT CallServerExport(std::u16string_view module, const char* name) {
  const std::u16string path(module);
  HMODULE library = LoadLibrary(path.c_str());
  if (library == nullptr) return CO_E_DLLNOTFOUND;
  auto call = reinterpret_cast<DllRegisterServerFn>(GetProcAddress(library, name));
  const HRESULT hr = call == nullptr ? CO_E_ERRORINDLL : call();
  FreeLibrary(library);
  return hr;
}

}  // namespace

HRESULT RegisterServerModule(std::u16string_view module) {
  return CallServerExport(module, "DllRegisterServer");
}

HRESULT UnregisterServerModule(std::u16string_view module) {
  return CallServerExport(module, "DllUnregisterServer");
}

size_t LoadedServers() {
  auto& servers = AllServers();
  std::lock_guard lock(servers.mutex);
  return servers.by_path.size();
}

}  // namespace platform::com
