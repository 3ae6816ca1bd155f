// Processes (start by CE path, enumerate, terminate, exit codes) and modules.
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/proc_stat.h"
#include "platform/kernel/src/kernel_state.h"
#include "platform/kernel/text.h"

extern char** environ;

using platform::Fail;
using platform::Kernel;
using platform::KernelState;
using platform::kernel::Kind;
using platform::kernel::kNone;

namespace {

// A bare program or library name lies in \Windows.
std::u16string WithWindowsFolder(std::u16string_view name) {
  // "app.exe" becomes "\Windows\app.exe", while a name with either kind of slash, such as
  // "\Tools\app.exe", is passed on unchanged.
  if (name.find(u'\\') == std::u16string_view::npos && name.find(u'/') == std::u16string_view::npos) {
    return u"\\Windows\\" + std::u16string(name);
  }
  return std::u16string(name);
}

// Command line split at spaces; double quotes group and are removed.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::string current;
  bool quoted = false;
  // Tells an empty quoted argument from no argument: `a "b c" ""` gives a, b c and an empty
  // string, while a run of spaces adds nothing. There is no escape for a quote character.
  bool have = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (c == ' ' && !quoted) {
      if (have) args.push_back(current);
      current.clear();
      have = false;
    } else {
      current += c;
      have = true;
    }
  }
  if (have) args.push_back(current);
  return args;
}

// Needs the kernel lock held. On failure the last error is already set, so callers just return.
std::optional<uint32_t> ProcessIndexOf(KernelState& k, HANDLE process) {
  // The current-process pseudo handle has no slot in the handle table, so it is answered from
  // SelfProcess(), which is kNone when this process got no object.
  if (process == GetCurrentProcess()) {
    if (k.SelfProcess() == kNone) return Fail(ERROR_OUTOFMEMORY, std::nullopt);
    return k.SelfProcess();
  }
  auto r = k.Resolve(process, Kind::kProcess);
  if (!r) return std::nullopt;
  return r->index;
}

}  // namespace

BOOL CreateProcess(LPCWSTR application, LPCWSTR command_line, LPSECURITY_ATTRIBUTES,
                   LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCWSTR, LPSTARTUPINFO,
                   LPPROCESS_INFORMATION info) {
  if (application == nullptr || application[0] == 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  if (platform::WideLength(application) > MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, FALSE);
  auto& device = platform::Device::Current();
  const auto path = device.MapPath(WithWindowsFolder(platform::WideView(application)));
  struct stat st{};
  if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(ERROR_FILE_NOT_FOUND, FALSE);
  }
  if (::access(path->c_str(), X_OK) != 0) return Fail(ERROR_BAD_EXE_FORMAT, FALSE);

  const std::string line = platform::ToUtf8(platform::WideView(command_line));
  // argv[0] is the host path of the program. The argv pointers refer into these strings, so `args`
  // must be complete before they are collected and must outlive the spawn.
  std::vector<std::string> args{path->string()};
  for (auto& a : SplitCommandLine(line)) args.push_back(std::move(a));
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    // The inherited values are dropped so that the child finds just one of each, the one appended
    // below. Its GetCommandLineW reads PHONE_CMDLINE, which carries the line as given, with quotes
    // and spacing intact.
    if (entry.starts_with("PHONE_DEVICE=") || entry.starts_with("PHONE_WINDOWS=") ||
        entry.starts_with("PHONE_CMDLINE=")) {
      continue;
    }
    env_strings.emplace_back(entry);
  }
  env_strings.push_back("PHONE_DEVICE=" + device.Folder().string());
  env_strings.push_back("PHONE_WINDOWS=" + device.Windows().string());
  env_strings.push_back("PHONE_CMDLINE=" + line);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);

  auto& k = device.Kernel();
  // Held across the spawn so that the child, which registers itself under the same lock, finds
  // the process object made for it here.
  KernelState::Lock lock(k);
  const uint32_t process = k.AllocateObject(Kind::kProcess, {});
  // Counted in the new process's share rather than the caller's, since the thread belongs to the
  // child.
  const uint32_t thread = process == kNone ? kNone : k.AllocateObject(Kind::kThread, {}, process);
  if (thread == kNone) {
    if (process != kNone) {
      // A new object has refs 0. Release drops one reference, so one is put there first for it to
      // take the count to zero and free the slot.
      k.ObjectAt(process).refs = 1;
      k.Release(process);
    }
    return Fail(ERROR_OUTOFMEMORY, FALSE);
  }
  pid_t pid = 0;
  if (::posix_spawn(&pid, path->c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
    k.ObjectAt(process).refs = 1;
    k.Release(process);
    k.ObjectAt(thread).refs = 1;
    k.Release(thread);
    return Fail(ERROR_BAD_EXE_FORMAT, FALSE);
  }
  auto& p = k.ObjectAt(process);
  // The start time is kept with the pid because the system may give the same pid to a later
  // process; the pair tells them apart.
  if (const auto stat = platform::ReadProcStat(pid)) p.start_time = stat->start_time;
  p.refs = 1;  // running
  p.pid = pid;
  p.parent_pid = ::getpid();
  p.exit_code = STILL_ACTIVE;
  const std::u16string image = platform::ToUtf16(path->filename().string());
  p.name_length = static_cast<uint32_t>(std::min<size_t>(image.size(), MAX_PATH));
  std::copy_n(image.begin(), p.name_length, p.name);
  auto& t = k.ObjectAt(thread);
  t.refs = 1;  // running
  t.pid = pid;
  // On Linux the first thread of a process has the process's pid as its thread id.
  t.tid = pid;
  t.process = process;
  t.priority = CE_THREAD_PRIORITY_NORMAL;
  t.exit_code = STILL_ACTIVE;
  HANDLE process_handle = k.AddHandle(process, 0);
  HANDLE thread_handle = k.AddHandle(thread, 0);
  k.Changed();
  if (info != nullptr) {
    *info = {process_handle, thread_handle, static_cast<DWORD>(pid), static_cast<DWORD>(pid)};
  } else {
    // The caller wants no handles, so they are closed at once. The running references set above
    // keep both objects in the table.
    if (process_handle != nullptr) k.CloseSlot(k.Resolve(process_handle)->slot);
    if (thread_handle != nullptr) k.CloseSlot(k.Resolve(thread_handle)->slot);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD process_id) {
  auto& k = Kernel();
  KernelState::Lock lock(k);
  // Dead processes are cleared first, so that the search does not match an object whose process
  // has already ended.
  k.ReapDead();
  for (uint32_t i = 0; i < platform::kernel::kMaxObjects; ++i) {
    const auto& o = k.ObjectAt(i);
    if (o.kind == Kind::kProcess && !o.exited && o.pid == static_cast<int32_t>(process_id)) {
      HANDLE h = k.AddHandle(i, 0);
      if (h == nullptr) return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
      SetLastError(ERROR_SUCCESS);
      return h;
    }
  }
  return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
}

BOOL DuplicateHandle(HANDLE source_process, HANDLE source, HANDLE target_process, LPHANDLE target,
                     DWORD access, BOOL, DWORD options) {
  if (target == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  const auto from = ProcessIndexOf(k, source_process);
  const auto to = ProcessIndexOf(k, target_process);
  if (!from || !to) return FALSE;
  // AddHandle makes handles for the calling process alone, so a copy can be brought in from
  // another process but not placed into one.
  if (*to != k.SelfProcess()) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  const auto resolved = k.ResolveOf(*from, source);
  if (!resolved) return FALSE;
  // With DUPLICATE_SAME_ACCESS the requested access is ignored and the copy takes the source
  // handle's rights.
  const uint32_t rights = (options & DUPLICATE_SAME_ACCESS) ? resolved->access : access;
  HANDLE copy = k.AddHandle(resolved->index, rights);
  if (copy == nullptr) return Fail(ERROR_OUTOFMEMORY, FALSE);
  // Closed after the copy exists: if the source held the last reference, closing it first would
  // free the object. A failed copy also leaves the source open.
  if ((options & DUPLICATE_CLOSE_SOURCE) != 0) k.CloseSlot(resolved->slot);
  k.Changed();
  *target = copy;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

namespace {
// Kept per thread and starting as FALSE, so one thread's SetKMode does not alter what another gets
// back as its previous mode.
thread_local BOOL t_kernel_mode = FALSE;
}  // namespace

BOOL SetKMode(BOOL kernel_mode) {
  const BOOL previous = t_kernel_mode;
  t_kernel_mode = kernel_mode ? TRUE : FALSE;
  return previous;
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  auto& k = Kernel();
  uint32_t index = kNone;
  {
    KernelState::Lock lock(k);
    auto found = ProcessIndexOf(k, process);
    if (!found) return FALSE;
    index = *found;
    auto& o = k.ObjectAt(index);
    if (o.exited) return Fail(ERROR_ACCESS_DENIED, FALSE);
    // Nothing after the kill runs when a process ends itself, so the exit code is stored before
    // it. The process dies holding the shared lock, which the next locker repairs.
    if (index == k.SelfProcess()) {
      o.exit_code = exit_code;
      o.code_final = 1;
      ::kill(::getpid(), SIGKILL);
    }
    // ESRCH means that the process has already gone, which is the wanted result, so it is not
    // treated as a failure.
    if (::kill(o.pid, SIGKILL) != 0 && errno != ESRCH) return Fail(ERROR_ACCESS_DENIED, FALSE);
    o.exit_code = exit_code;
    o.code_final = 1;
  }
  // Returns once the process is gone and its handles are closed, so that its names are free.
  for (int i = 0; i < 5000; ++i) {
    {
      // The lock is taken afresh for each look, so other processes can use the table during the
      // sleeps. With 5000 looks a millisecond apart, the wait is bounded at a little over five
      // seconds.
      KernelState::Lock lock(k);
      if (!k.CheckAlive(index)) break;
    }
    ::usleep(1000);
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (exit_code == nullptr) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto index = ProcessIndexOf(k, process);
  if (!index) return FALSE;
  return k.ReadExitCode(*index, exit_code);
}

void ExitProcess(UINT exit_code) {
  {
    auto& k = Kernel();
    KernelState::Lock lock(k);
    // A process that started on a full table has no object to hold its exit code. The enclosing
    // block ends before std::exit, which does not unwind this frame and would leave the lock held
    // while exit handlers run.
    if (k.SelfProcess() != kNone) {
      auto& o = k.ObjectAt(k.SelfProcess());
      o.exit_code = exit_code;
      o.code_final = 1;
    }
  }
  std::exit(static_cast<int>(exit_code));
}

LPCWSTR GetCommandLineW() {
  // Converted once and kept for the life of the process, so the returned pointer stays valid.
  // Without the variable the line is empty.
  static const std::u16string line = [] {
    const char* value = std::getenv("PHONE_CMDLINE");
    return platform::ToUtf16(value == nullptr ? "" : value);
  }();
  return line.c_str();
}

// ---- enumeration ----

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) return Fail(ERROR_INVALID_PARAMETER, HANDLE{nullptr});
  auto& k = Kernel();
  KernelState::Lock lock(k);
  k.ReapDead();
  std::vector<PROCESSENTRY32> entries;
  for (uint32_t i = 0; i < platform::kernel::kMaxObjects; ++i) {
    const auto& o = k.ObjectAt(i);
    if (o.kind != Kind::kProcess || o.exited) continue;
    PROCESSENTRY32 e{};
    e.dwSize = sizeof e;
    e.cntUsage = 1;
    e.th32ProcessID = static_cast<DWORD>(o.pid);
    e.th32ParentProcessID = static_cast<DWORD>(o.parent_pid);
    e.pcPriClassBase = CE_THREAD_PRIORITY_NORMAL;
    // Threads are not listed per process, so each live process costs a pass over the whole object
    // table, with the lock held throughout.
    for (uint32_t j = 0; j < platform::kernel::kMaxObjects; ++j) {
      const auto& t = k.ObjectAt(j);
      if (t.kind == Kind::kThread && t.process == i && !t.exited) e.cntThreads++;
    }
    // A stored name may fill all MAX_PATH characters without a terminator. Copying one fewer
    // leaves a zero from the cleared entry at the end.
    std::copy_n(o.name, std::min<uint32_t>(o.name_length, MAX_PATH - 1), e.szExeFile);
    entries.push_back(e);
  }
  const uint32_t index = k.AllocateObject(Kind::kSnapshot, {});
  if (index == kNone) return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
  // The entries stay in this process's memory; the shared table holds just the object that the
  // handle refers to.
  k.SetSnapshot(index, std::move(entries));
  HANDLE h = k.AddHandle(index, 0);
  if (h == nullptr) {
    k.ObjectAt(index).refs = 1;
    k.Release(index);
    return Fail(ERROR_OUTOFMEMORY, HANDLE{nullptr});
  }
  SetLastError(ERROR_SUCCESS);
  return h;
}

namespace {
BOOL SnapshotEntry(HANDLE snapshot, LPPROCESSENTRY32 entry, bool first) {
  // The caller must set dwSize before the call; a smaller value means its structure could not hold
  // a full entry.
  if (entry == nullptr || entry->dwSize < sizeof(PROCESSENTRY32)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  auto& k = Kernel();
  KernelState::Lock lock(k);
  auto r = k.Resolve(snapshot, Kind::kSnapshot);
  if (!r) return FALSE;
  auto* entries = k.Snapshot(r->index);
  if (entries == nullptr) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // Snapshots use the queue field `head` as their read position. With two entries, First returns
  // entry 0 and leaves 1, Next returns entry 1 and leaves 2, and a further Next fails with
  // ERROR_NO_MORE_FILES until First rewinds.
  auto& cursor = r->object->head;
  if (first) cursor = 0;
  if (cursor >= entries->size()) return Fail(ERROR_NO_MORE_FILES, FALSE);
  *entry = (*entries)[cursor++];
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
}  // namespace

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
  return SnapshotEntry(snapshot, entry, true);
}
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
  return SnapshotEntry(snapshot, entry, false);
}
BOOL CloseToolhelp32Snapshot(HANDLE snapshot) { return CloseHandle(snapshot); }

// ---- modules ----

namespace {

// The address of a Module serves as its HMODULE, so it must not move while loaded. `refs` counts
// the LoadLibrary calls not yet matched by FreeLibrary.
struct Module {
  void* library;
  std::u16string ce_path;
  int refs;
};

struct Modules {
  // Guards the map, the reference counts and the program's lazily filled path. It is not
  // recursive, so it must be released before calling a module's DllMain.
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<Module>> by_path;  // host path
  Module program{nullptr, {}, 1};
};

Modules& AllModules() {
  static Modules modules;
  return modules;
}

// Needs the mutex held. The handle is compared with known addresses and not dereferenced, so an
// unloaded or made-up one gives nullptr. A null handle means the program itself.
Module* Find(Modules& m, HMODULE handle) {
  if (handle == nullptr) return &m.program;
  for (auto& [path, module] : m.by_path) {
    if (reinterpret_cast<HMODULE>(module.get()) == handle) return module.get();
  }
  if (reinterpret_cast<Module*>(handle) == &m.program) return &m.program;
  return nullptr;
}

// The symbol that the module's ordinal table names for `ordinal`; null when there is none.
const char* OrdinalSymbol(void* library, WORD ordinal) {
  const auto* table =
      static_cast<const platform::OrdinalExport*>(::dlsym(library, platform::kOrdinalTableSymbol));
  if (table == nullptr) return nullptr;
  // Bounded, so that a table without its end row cannot run on forever.
  for (size_t i = 0; i < 0x10000 && table[i].name != nullptr; ++i) {
    if (table[i].ordinal == ordinal) return table[i].name;
  }
  return nullptr;
}

std::u16string ProgramCePath() {
  char buffer[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  const std::string name =
      n > 0 ? std::filesystem::path(std::string(buffer, static_cast<size_t>(n))).filename().string()
            : "unknown.exe";
  return u"\\Windows\\" + platform::ToUtf16(name);
}

}  // namespace

HMODULE LoadLibrary(LPCWSTR name) {
  if (name == nullptr || name[0] == 0) return Fail(ERROR_INVALID_PARAMETER, HMODULE{nullptr});
  if (platform::WideLength(name) > MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, HMODULE{nullptr});
  auto& device = platform::Device::Current();
  const auto path = device.MapPath(WithWindowsFolder(platform::WideView(name)));
  struct stat st{};
  if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
  }
  auto& m = AllModules();
  std::unique_lock lock(m.mutex);
  // A module that is already loaded gains a reference, and its DllMain is not called again.
  if (auto it = m.by_path.find(path->string()); it != m.by_path.end()) {
    it->second->refs++;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(it->second.get());
  }
  // RTLD_NOW makes unresolved functions fail the load here rather than at their first call;
  // RTLD_LOCAL keeps the module's symbols from resolving those of libraries loaded later.
  void* library = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    platform::DebugPrintf("LoadLibrary: %s", ::dlerror());
    return Fail(ERROR_BAD_EXE_FORMAT, HMODULE{nullptr});
  }
  std::u16string ce_path;
  const auto windows = std::filesystem::weakly_canonical(device.Windows());
  // Files directly in the Windows folder are named from it, wherever it lies on the host. Others
  // are named relative to the file root, so Tools/a.dll below it becomes \Tools\a.dll.
  if (std::filesystem::weakly_canonical(path->parent_path()) == windows) {
    ce_path = u"\\Windows\\" + platform::ToUtf16(path->filename().string());
  } else {
    const auto relative = std::filesystem::relative(*path, device.FileRoot());
    ce_path = u"\\" + platform::ToUtf16(relative.string());
    for (auto& c : ce_path) {
      if (c == u'/') c = u'\\';
    }
  }
  auto module = std::make_unique<Module>(Module{library, std::move(ce_path), 1});
  auto* raw = module.get();
  // Listed before DllMain runs, so that DllMain can already use its own handle, for example with
  // GetModuleFileName.
  m.by_path.emplace(path->string(), std::move(module));
  const auto dll_main = reinterpret_cast<DllMainFn>(::dlsym(library, "DllMain"));
  const auto handle = reinterpret_cast<HMODULE>(raw);
  if (dll_main != nullptr) {
    // DllMain may load libraries or query modules, which takes this same mutex.
    lock.unlock();
    const BOOL attached = dll_main(handle, DLL_PROCESS_ATTACH, nullptr);
    lock.lock();
    if (!attached) {
      m.by_path.erase(path->string());
      ::dlclose(library);
      return Fail(ERROR_DLL_INIT_FAILED, HMODULE{nullptr});
    }
  }
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL DisableThreadLibraryCalls(HMODULE) {
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HMODULE LoadLibraryW(LPCWSTR name) { return LoadLibrary(name); }

BOOL FreeLibrary(HMODULE handle) {
  auto& m = AllModules();
  std::unique_lock lock(m.mutex);
  // The program is not in this map, so neither a null handle nor the program's own can be freed;
  // both give ERROR_INVALID_HANDLE.
  for (auto it = m.by_path.begin(); it != m.by_path.end(); ++it) {
    if (reinterpret_cast<HMODULE>(it->second.get()) != handle) continue;
    if (--it->second->refs == 0) {
      // Saved because the erase destroys the Module. From then on the handle no longer resolves,
      // even within the DllMain detach call, but the library stays mapped until dlclose.
      void* library = it->second->library;
      m.by_path.erase(it);
      if (const auto dll_main = reinterpret_cast<DllMainFn>(::dlsym(library, "DllMain"))) {
        lock.unlock();
        dll_main(handle, DLL_PROCESS_DETACH, nullptr);
      }
      ::dlclose(library);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  return Fail(ERROR_INVALID_HANDLE, FALSE);
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR name) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, FARPROC{nullptr});
  auto& m = AllModules();
  std::lock_guard lock(m.mutex);
  Module* module = handle == nullptr ? nullptr : Find(m, handle);
  // The program entry has no library to search, so its handle is refused here, as is null.
  if (module == nullptr || module == &m.program) return Fail(ERROR_INVALID_HANDLE, FARPROC{nullptr});
  // An ordinal travels in the pointer value itself and must be recognised before anything reads it
  // as text. A value of 7 is looked up in the module's ordinal table, and the name found there
  // goes to dlsym.
  if (platform::IsOrdinalName(name)) {
    const auto ordinal = static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
    if (ordinal == 0) return Fail(ERROR_INVALID_PARAMETER, FARPROC{nullptr});
    name = OrdinalSymbol(module->library, ordinal);
    if (name == nullptr) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
  }
  void* symbol = ::dlsym(module->library, name);
  if (symbol == nullptr) return Fail(ERROR_PROC_NOT_FOUND, FARPROC{nullptr});
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<FARPROC>(symbol);
}

FARPROC GetProcAddressW(HMODULE handle, LPCWSTR name) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, FARPROC{nullptr});
  // Ordinals are passed through unconverted, since they point to no string.
  if (platform::IsOrdinalName(name)) return GetProcAddress(handle, reinterpret_cast<LPCSTR>(name));
  return GetProcAddress(handle, platform::ToUtf8(platform::WideView(name)).c_str());
}

HMODULE GetModuleHandle(LPCWSTR name) {
  auto& m = AllModules();
  std::lock_guard lock(m.mutex);
  // Neither this result nor a match below adds a reference, so the caller must not pair it with
  // FreeLibrary.
  if (name == nullptr) return reinterpret_cast<HMODULE>(&m.program);
  const std::u16string_view wanted = platform::WideView(name);
  for (auto& [path, module] : m.by_path) {
    const std::u16string_view ce = module->ce_path;
    const auto slash = ce.rfind(u'\\');
    const std::u16string_view image = slash == std::u16string_view::npos ? ce : ce.substr(slash + 1);
    // Matches the full CE path or just the file name, ignoring case: \Windows\a.dll is found as
    // "A.DLL" too. If two folders hold the same file name, the first in host path order is
    // returned.
    if (platform::EqualsIgnoreCase(ce, wanted) || platform::EqualsIgnoreCase(image, wanted)) {
      SetLastError(ERROR_SUCCESS);
      return reinterpret_cast<HMODULE>(module.get());
    }
  }
  return Fail(ERROR_MOD_NOT_FOUND, HMODULE{nullptr});
}

DWORD GetModuleFileName(HMODULE handle, LPWSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  auto& m = AllModules();
  std::lock_guard lock(m.mutex);
  Module* module = Find(m, handle);
  if (module == nullptr) return Fail(ERROR_INVALID_HANDLE, DWORD{0});
  if (module == &m.program && module->ce_path.empty()) module->ce_path = ProgramCePath();
  const std::u16string& path = module->ce_path;
  // `size` includes the terminator. A path of 20 characters with size 10 gives 9 characters and a
  // zero, returns 9 and sets ERROR_INSUFFICIENT_BUFFER; size 21 holds it whole.
  const DWORD n = static_cast<DWORD>(std::min<size_t>(path.size(), size - 1));
  std::copy_n(path.begin(), n, buffer);
  buffer[n] = 0;
  SetLastError(n < path.size() ? ERROR_INSUFFICIENT_BUFFER : ERROR_SUCCESS);
  return n;
}
