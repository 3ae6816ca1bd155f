/*
 * Starts the drivers or services named in the registry and carries client calls to their entry
 * points. Start loads a module, names the device and runs Init; Open then adds a file, and the
 * later calls find it by handle and process id and enter the driver inside a CallScope.
 * Deactivate, Shutdown and ProcessEnded take entries out of the tables first and run driver code
 * afterwards. The lock guards those tables and is not held while an entry point runs, since
 * drivers may call back into the manager.
 */
#include "platform/devices/src/manager_core.h"

#include <algorithm>
#include <cstdio>

#include "platform/devices/src/registry_access.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"

namespace platform::devices {

using InitFn = DWORD_PTR (*)(LPCWSTR, LPCVOID);
using ServiceInitFn = DWORD_PTR (*)(DWORD_PTR);
using DeinitFn = BOOL (*)(DWORD_PTR);
using OpenFn = DWORD_PTR (*)(DWORD_PTR, DWORD, DWORD);
using CloseFn = BOOL (*)(DWORD_PTR);
using ReadFn = DWORD (*)(DWORD_PTR, LPVOID, DWORD);
using WriteFn = DWORD (*)(DWORD_PTR, LPCVOID, DWORD);
using SeekFn = DWORD (*)(DWORD_PTR, LONG, DWORD);
using IoControlFn = BOOL (*)(DWORD_PTR, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD);
using PowerFn = void (*)(DWORD_PTR);

// A null pointer means that the module does not export that entry point. Init stays untyped
// because drivers and services take different arguments; Start casts it.
struct DriverEntries {
  FARPROC init = nullptr;
  DeinitFn deinit = nullptr;
  OpenFn open = nullptr;
  CloseFn close = nullptr;
  ReadFn read = nullptr;
  WriteFn write = nullptr;
  SeekFn seek = nullptr;
  IoControlFn io_control = nullptr;
  PowerFn power_up = nullptr;
  PowerFn power_down = nullptr;
};

// Shared by the devices that use the same library, which is unloaded when the last of them is
// gone.
struct Module {
  HMODULE handle = nullptr;
  ~Module() {
    if (handle != nullptr) FreeLibrary(handle);
  }
};

// Holds its module because the entry points are addresses inside it and are valid only while the
// library is loaded.
struct Device {
  DeviceInfo info;
  uint64_t id = 0;
  std::shared_ptr<Module> module;
  DriverEntries entries;
};

// Keeps its device, and through it the module, alive, so a call in progress does not lose the
// driver's code when the device is deactivated. The context is the value the driver's Open
// returned.
struct OpenFile {
  DWORD pid = 0;
  uint64_t id = 0;
  std::shared_ptr<Device> device;
  DWORD_PTR context = 0;
};

namespace {

constexpr DWORD kFlagNoLoad = 0x4;
// The value with which a driver's Read or Write reports failure instead of a byte count.
constexpr DWORD kReadFailed = 0xFFFFFFFFu;

// Changes ASCII letters only, so comparisons of names do not depend on a locale.
std::u16string Lower(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

bool ValidPrefix(const std::u16string& prefix) {
  // "COM" and "LED2" pass; "LP" is too short and "A_B" has a character that is not allowed.
  if (prefix.size() < 3) return false;
  return std::all_of(prefix.begin(), prefix.end(), [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
  });
}

// A driver's entry point: PREFIX_Name, or Name for a driver without a prefix.
template <typename Fn>
Fn Entry(HMODULE module, const std::u16string& prefix, const char* name) {
  std::string symbol = prefix.empty() ? std::string(name) : ToUtf8(prefix) + "_" + name;
  return reinterpret_cast<Fn>(GetProcAddress(module, symbol.c_str()));
}

CallResult Failure(DWORD error) { return CallResult{FALSE, error, 0, 0}; }

// Runs a driver entry point with the calling thread's last error cleared before and read after.
template <typename F>
CallResult RunDriver(DWORD pid, std::vector<CallerRange> ranges, F&& call) {
  CallScope scope(pid, std::move(ranges));
  SetLastError(ERROR_SUCCESS);
  CallResult result = call();
  // Whatever the driver left as last error replaces the error in the result, so the zeros that the
  // callers' lambdas put there are placeholders. A successful call may therefore carry a non-zero
  // error.
  result.error = GetLastError();
  return result;
}

// The manager's own call on behalf of a client (the process-end notice): trusted.
template <typename F>
CallResult RunDriverAsManager(DWORD pid, std::vector<CallerRange> ranges, F&& call) {
  CallScope scope(pid, std::move(ranges), true);
  SetLastError(ERROR_SUCCESS);
  CallResult result = call();
  result.error = GetLastError();
  return result;
}

}  // namespace

ManagerCore::ManagerCore(ManagerKind kind) : kind_(kind) {}

ManagerCore::~ManagerCore() { Shutdown(); }

// Returns the module already loaded under this name, or loads it. The cache holds weak references,
// so it does not keep an unused library loaded. Null means that the library could not be loaded.
std::shared_ptr<Module> ManagerCore::LoadModule(const std::u16string& dll) {
  // Two keys that spell the same library in different case share one module.
  std::u16string key = Lower(dll);
  {
    std::lock_guard guard(lock_);
    if (auto existing = modules_[key].lock()) return existing;
  }
  auto module = std::make_shared<Module>();
  module->handle = LoadLibrary(dll.c_str());
  if (module->handle == nullptr) return nullptr;
  std::lock_guard guard(lock_);
  // Loading happens without the lock, so another thread may have stored the same library
  // meanwhile. Its module is used, and the extra one is freed on return, after the guard has
  // released the lock.
  if (auto existing = modules_[key].lock()) return existing;
  modules_[key] = module;
  return module;
}

size_t ManagerCore::LoadAll() {
  const std::u16string root = kind_ == ManagerKind::kDrivers ? u"Drivers\\BuiltIn" : u"Services";
  // Active keys left from an earlier run would otherwise stand beside those written now, whose
  // numbering starts afresh in a new manager.
  if (kind_ == ManagerKind::kDrivers) reg::DeleteKey(u"Drivers\\Active");
  struct Candidate {
    DWORD order;
    std::u16string key;
  };
  std::vector<Candidate> candidates;
  for (const std::u16string& name : reg::SubKeys(root)) {
    std::u16string key = root + u"\\" + name;
    // A key without a Dll value is not a driver and is skipped without an error.
    if (!reg::String(key, u"Dll")) continue;
    candidates.push_back({reg::Dword(key, u"Order").value_or(0), key});
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    // Lower orders start first, a missing Order counts as 0, and ties go by key name without
    // regard to case: Z with order 0, then a and B with order 5.
    return a.order != b.order ? a.order < b.order : Lower(a.key) < Lower(b.key);
  });
  size_t started = 0;
  for (const Candidate& candidate : candidates) {
    // Flags are read just before each load: a driver's Init may rewrite the flags of drivers
    // that load after it.
    if (Start(candidate.key, nullptr, true).ok) ++started;
  }
  return started;
}

// Brings up one device from its registry key. The result's value is the device id on success.
// LoadAll passes true for honour_flags, so a key marked not to load is skipped there, while
// Activate starts it all the same.
CallResult ManagerCore::Start(const std::u16string& key, LPVOID param, bool honour_flags) {
  if (!reg::KeyExists(key)) return Failure(ERROR_FILE_NOT_FOUND);
  DWORD flags = reg::Dword(key, u"Flags").value_or(0);
  if (honour_flags && (flags & kFlagNoLoad) != 0) return Failure(ERROR_NOT_READY);
  auto dll = reg::String(key, u"Dll");
  // A driver without a prefix (the notification LED) has entry points without one and no device
  // file: it is reached through its module, not by a name.
  auto prefix = reg::String(key, u"Prefix").value_or(u"");
  if (!dll || (!prefix.empty() && !ValidPrefix(prefix))) {
    DebugPrintf("devices: %s: no Dll or bad Prefix", ToUtf8(key).c_str());
    return Failure(ERROR_INVALID_PARAMETER);
  }
  auto module = LoadModule(*dll);
  if (!module) {
    DebugPrintf("devices: %s: cannot load %s", ToUtf8(key).c_str(), ToUtf8(*dll).c_str());
    return Failure(ERROR_FILE_NOT_FOUND);
  }
  auto device = std::make_shared<Device>();
  device->module = module;
  DriverEntries& e = device->entries;
  e.init = Entry<FARPROC>(module->handle, prefix, "Init");
  // Init is the one entry point a module must have; without the others the matching calls are
  // refused or left out.
  if (e.init == nullptr) return Failure(ERROR_PROC_NOT_FOUND);
  e.deinit = Entry<DeinitFn>(module->handle, prefix, "Deinit");
  e.open = Entry<OpenFn>(module->handle, prefix, "Open");
  e.close = Entry<CloseFn>(module->handle, prefix, "Close");
  e.read = Entry<ReadFn>(module->handle, prefix, "Read");
  e.write = Entry<WriteFn>(module->handle, prefix, "Write");
  e.seek = Entry<SeekFn>(module->handle, prefix, "Seek");
  e.io_control = Entry<IoControlFn>(module->handle, prefix, "IOControl");
  e.power_up = Entry<PowerFn>(module->handle, prefix, "PowerUp");
  e.power_down = Entry<PowerFn>(module->handle, prefix, "PowerDown");

  DeviceInfo& info = device->info;
  info.key = key;
  info.module = *dll;
  info.order = reg::Dword(key, u"Order").value_or(0);
  auto index = reg::Dword(key, u"Index");
  {
    std::lock_guard guard(lock_);
    DWORD n = index.value_or(1);
    auto taken = [&](DWORD i) {
      // The number becomes a single character, which is why the code below tests n > 9 before it
      // asks whether the name is taken.
      std::u16string name = prefix + static_cast<char16_t>(u'0' + i) + u":";
      return std::any_of(devices_.begin(), devices_.end(), [&](const auto& d) {
        return Lower(d->info.name) == Lower(name);
      });
    };
    if (!prefix.empty()) {
      // Without an Index the first free number from 1 is used: if COM1: and COM2: exist, the
      // device becomes COM3:. With an Index only that number is tried, and 0 can be had only that
      // way. When 1 to 9 are all taken, n ends at 10 and the start fails.
      if (!index)
        while (n <= 9 && taken(n)) ++n;
      if (n > 9 || taken(n)) return Failure(ERROR_ALREADY_EXISTS);
      info.name = prefix + static_cast<char16_t>(u'0' + n) + u":";
    }
    // Devices and open files draw their ids from the same counter, so within one core an id never
    // stands for both.
    device->id = next_id_++;
    char active[32];
    std::snprintf(active, sizeof active, "Drivers\\Active\\%02u", next_active_++);
    info.active_key = ToUtf16(active);
  }
  // Written before Init runs, because Init is given the path of this key and may read it.
  if (kind_ == ManagerKind::kDrivers) reg::WriteActiveKey(info.active_key, key, info.name);

  // Init runs without the manager's lock: it may activate further devices.
  DWORD_PTR context = 0;
  if (kind_ == ManagerKind::kDrivers) {
    context = reinterpret_cast<InitFn>(e.init)(info.active_key.c_str(), param);
  } else {
    DWORD_PTR data = reg::Dword(key, u"Context").value_or(0);
    // A service gets a single number: the caller's parameter when there is one, otherwise the
    // Context value from its key.
    context = reinterpret_cast<ServiceInitFn>(e.init)(param ? reinterpret_cast<DWORD_PTR>(param)
                                                            : data);
  }
  // The device has not been added to the list yet, so removing its active key is the only clean-up
  // needed; the module goes with the last reference.
  if (context == 0) {
    if (kind_ == ManagerKind::kDrivers) reg::DeleteKey(info.active_key);
    DebugPrintf("devices: %s: Init answered 0, no device", ToUtf8(info.name.empty() ? key : info.name).c_str());
    return Failure(ERROR_NOT_READY);
  }
  info.context = context;
  std::lock_guard guard(lock_);
  // Only now can the device be found by name, so nobody opens it before Init has finished. A
  // device activated from within this Init was added earlier and stands before this one.
  devices_.push_back(device);
  return CallResult{TRUE, ERROR_SUCCESS, 0, device->id};
}

CallResult ManagerCore::Activate(const std::u16string& key, LPVOID param) {
  return Start(key, param, false);
}

// Expects that the caller has already taken the device out of devices_.
void ManagerCore::Stop(const std::shared_ptr<Device>& device) {
  std::vector<std::shared_ptr<OpenFile>> files;
  {
    std::lock_guard guard(lock_);
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second->device == device) {
        files.push_back(it->second);
        it = files_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Open files are closed before Deinit, because their contexts were created under the device
  // context that Deinit ends.
  for (const auto& file : files) CloseFile(file);
  if (device->entries.deinit) device->entries.deinit(device->info.context);
  if (kind_ == ManagerKind::kDrivers) reg::DeleteKey(device->info.active_key);
}

CallResult ManagerCore::Deactivate(uint64_t device_id) {
  std::shared_ptr<Device> device;
  {
    std::lock_guard guard(lock_);
    auto it = std::find_if(devices_.begin(), devices_.end(),
                           [&](const auto& d) { return d->id == device_id; });
    if (it == devices_.end()) return Failure(ERROR_INVALID_HANDLE);
    device = *it;
    // Found and removed under one lock, so of two simultaneous calls only one reaches Deinit.
    devices_.erase(it);
  }
  Stop(device);
  return CallResult{TRUE, ERROR_SUCCESS, 0, 0};
}

// Stops devices from the back of the list: A, B, C end as C, B, A. The list is looked at again in
// each round because a Deinit may itself deactivate other devices. A second call finds it empty
// and returns.
void ManagerCore::Shutdown() {
  for (;;) {
    std::shared_ptr<Device> device;
    {
      std::lock_guard guard(lock_);
      if (devices_.empty()) return;
      device = devices_.back();
      devices_.pop_back();
    }
    Stop(device);
  }
}

void ManagerCore::Power(bool up) {
  std::vector<std::shared_ptr<Device>> devices;
  {
    std::lock_guard guard(lock_);
    // A copy keeps the devices alive and lets the entry points run without the lock.
    devices = devices_;
  }
  // Power goes down in the reverse of the order in which it comes up, so later devices are told
  // before the ones they may rest on.
  if (!up) std::reverse(devices.begin(), devices.end());
  for (const auto& device : devices) {
    PowerFn fn = up ? device->entries.power_up : device->entries.power_down;
    if (fn) fn(device->info.context);
  }
}

// Takes all files of the process out of the table at once, so a late Close for one of them finds
// nothing and the driver is not closed twice.
void ManagerCore::ProcessEnded(DWORD pid) {
  std::vector<std::shared_ptr<OpenFile>> files;
  {
    std::lock_guard guard(lock_);
    for (auto it = files_.begin(); it != files_.end();) {
      if (it->second->pid == pid) {
        files.push_back(it->second);
        it = files_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& file : files) {
    DEVICE_PSL_NOTIFY notice{sizeof(DEVICE_PSL_NOTIFY), DLL_PROCESS_EXITING, pid, 0};
    if (auto fn = file->device->entries.io_control) {
      DWORD actual = 0;
      auto* in = reinterpret_cast<PBYTE>(&notice);
      // The notice lies in the manager's own memory, so its address is given as the range
      // belonging to this call.
      RunDriverAsManager(pid, {{reinterpret_cast<uintptr_t>(in), sizeof notice}}, [&] {
        return CallResult{fn(file->context, IOCTL_PSL_NOTIFY, in, sizeof notice, nullptr, 0,
                             &actual), 0, 0, 0};
      });
    }
    // The driver hears of the process's end before the file is closed, while its context is still
    // valid.
    CloseFile(file);
  }
}

std::vector<DeviceInfo> ManagerCore::Devices() const {
  std::lock_guard guard(lock_);
  std::vector<DeviceInfo> out;
  for (const auto& device : devices_) out.push_back(device->info);
  return out;
}

bool ManagerCore::Serves(std::u16string_view name) const {
  std::u16string wanted = Lower(name);
  std::lock_guard guard(lock_);
  // A device without a prefix has an empty name; the test for an empty request keeps it from being
  // matched.
  return !wanted.empty() && std::any_of(devices_.begin(), devices_.end(),
                                        [&](const auto& d) { return Lower(d->info.name) == wanted; });
}

// Runs the driver's Open and gives the file an id, which comes back as the result's value. A
// driver without an Open entry point cannot be opened.
CallResult ManagerCore::Open(DWORD pid, std::u16string_view name, DWORD access, DWORD share) {
  std::shared_ptr<Device> device;
  {
    std::u16string wanted = Lower(name);
    std::lock_guard guard(lock_);
    for (const auto& d : devices_)
      if (!wanted.empty() && Lower(d->info.name) == wanted) device = d;
  }
  if (!device) return Failure(ERROR_FILE_NOT_FOUND);
  auto file = std::make_shared<OpenFile>();
  file->pid = pid;
  file->device = device;
  CallResult result;
  if (device->entries.open) {
    result = RunDriver(pid, {}, [&] {
      file->context = device->entries.open(device->info.context, access, share);
      return CallResult{file->context != 0, 0, 0, 0};
    });
    if (!result.ok) {
      // A driver may return 0 without setting an error. A general failure is put in, so the caller
      // does not see a failed open with a success code.
      if (result.error == ERROR_SUCCESS) result.error = ERROR_GEN_FAILURE;
      return result;
    }
  } else {
    return Failure(ERROR_NOT_SUPPORTED);
  }
  // The file enters the table only after the driver has accepted it, so a failed open leaves
  // nothing to undo.
  std::lock_guard guard(lock_);
  file->id = next_id_++;
  files_[file->id] = file;
  result.value = file->id;
  return result;
}

// A handle that belongs to another process gives null, just like one that does not exist.
std::shared_ptr<OpenFile> ManagerCore::Find(DWORD pid, uint64_t handle) {
  std::lock_guard guard(lock_);
  auto it = files_.find(handle);
  if (it == files_.end() || it->second->pid != pid) return nullptr;
  return it->second;
}

void ManagerCore::CloseFile(const std::shared_ptr<OpenFile>& file) {
  if (auto fn = file->device->entries.close) {
    // Runs in the name of the process that opened the file, whoever triggers the close; the
    // driver's answer is not used.
    RunDriver(file->pid, {}, [&] { return CallResult{fn(file->context), 0, 0, 0}; });
  }
}

CallResult ManagerCore::Close(DWORD pid, uint64_t handle) {
  std::shared_ptr<OpenFile> file;
  {
    std::lock_guard guard(lock_);
    auto it = files_.find(handle);
    if (it == files_.end() || it->second->pid != pid) return Failure(ERROR_INVALID_HANDLE);
    file = it->second;
    // Removed before the driver is called, so a second Close with the same handle fails instead of
    // reaching the driver again.
    files_.erase(it);
  }
  CloseFile(file);
  return CallResult{TRUE, ERROR_SUCCESS, 0, 0};
}

CallResult ManagerCore::Read(DWORD pid, uint64_t handle, void* buffer, DWORD length) {
  auto file = Find(pid, handle);
  if (!file) return Failure(ERROR_INVALID_HANDLE);
  auto fn = file->device->entries.read;
  if (!fn) return Failure(ERROR_NOT_SUPPORTED);
  return RunDriver(pid, {{reinterpret_cast<uintptr_t>(buffer), length}}, [&] {
    DWORD n = fn(file->context, buffer, length);
    if (n == kReadFailed) return CallResult{FALSE, 0, 0, 0};
    // The count is limited to the buffer: a driver that answers 120 for a length of 100 is
    // reported as 100.
    return CallResult{TRUE, 0, std::min(n, length), 0};
  });
}

CallResult ManagerCore::Write(DWORD pid, uint64_t handle, const void* buffer, DWORD length) {
  auto file = Find(pid, handle);
  if (!file) return Failure(ERROR_INVALID_HANDLE);
  auto fn = file->device->entries.write;
  if (!fn) return Failure(ERROR_NOT_SUPPORTED);
  return RunDriver(pid, {{reinterpret_cast<uintptr_t>(buffer), length}}, [&] {
    DWORD n = fn(file->context, buffer, length);
    if (n == kReadFailed) return CallResult{FALSE, 0, 0, 0};
    return CallResult{TRUE, 0, std::min(n, length), 0};
  });
}

CallResult ManagerCore::Seek(DWORD pid, uint64_t handle, LONG amount, DWORD method) {
  auto file = Find(pid, handle);
  if (!file) return Failure(ERROR_INVALID_HANDLE);
  auto fn = file->device->entries.seek;
  if (!fn) return Failure(ERROR_NOT_SUPPORTED);
  return RunDriver(pid, {}, [&] {
    DWORD position = fn(file->context, amount, method);
    // The new position travels in the value field, not in the byte count.
    return CallResult{position != INVALID_SET_FILE_POINTER, 0, 0, position};
  });
}

CallResult ManagerCore::IoControl(DWORD pid, uint64_t handle, DWORD code, void* in,
                                  DWORD in_length, void* out, DWORD out_length,
                                  std::vector<CallerRange> ranges) {
  auto file = Find(pid, handle);
  if (!file) return Failure(ERROR_INVALID_HANDLE);
  auto fn = file->device->entries.io_control;
  if (!fn) return Failure(ERROR_NOT_SUPPORTED);
  // The ranges for pointers inside the record come from the caller of this method; the two main
  // buffers are added here, and a null one adds nothing.
  if (in != nullptr) ranges.push_back({reinterpret_cast<uintptr_t>(in), in_length});
  if (out != nullptr) ranges.push_back({reinterpret_cast<uintptr_t>(out), out_length});
  return RunDriver(pid, std::move(ranges), [&] {
    DWORD actual = 0;
    BOOL ok = fn(file->context, code, static_cast<PBYTE>(in), in_length, static_cast<PBYTE>(out),
                 out_length, &actual);
    // Any non-zero answer becomes TRUE, and the count is limited to the output length, so a call
    // without output space reports 0 bytes.
    return CallResult{ok ? TRUE : FALSE, 0, std::min(actual, out_length), 0};
  });
}

}  // namespace platform::devices
