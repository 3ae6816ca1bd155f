// Advertised device interfaces: one registry key per class under HKLM\Drivers\Interfaces, one
// value per device name holding the advertising process's id, so that every process of the
// device sees them and an ended process's advertisements drop out.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace {

constexpr char16_t kInterfacesKey[] = u"Drivers\\Interfaces";
constexpr uintptr_t kSearchHandleBase = 0x444700000000ull;
constexpr uintptr_t kSearchHandleSpan = 0x100000000ull;

// Fixed widths and upper-case digits give a GUID one spelling, so advertiser and searcher arrive
// at the same key: a Data1 of 0x1A becomes "{0000001A-".
std::u16string ClassKey(const GUID& g) {
  char text[64];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(kInterfacesKey) + u"\\" + platform::ToUtf16(text);
}

// Signal 0 sends nothing and only tests whether the process exists. EPERM means that it exists but
// may not be signalled by this user. Id 0 is ruled out first, because kill would take it as the
// caller's own process group.
bool ProcessAlive(DWORD pid) { return pid != 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

// A snapshot of the names found by FindFirstDevice and the index of the next one to return.
// Interfaces advertised later do not appear in it.
struct Search {
  std::vector<std::u16string> names;
  size_t next = 0;
};

struct Searches {
  std::mutex lock;
  std::map<uintptr_t, Search> open;
  uintptr_t next = 1;
};

Searches& OpenSearches() {
  static Searches* state = new Searches;  // lives to the end: handles may close from atexit paths
  return *state;
}

BOOL CloseSearch(HANDLE handle) {
  Searches& s = OpenSearches();
  std::lock_guard guard(s.lock);
  if (s.open.erase(reinterpret_cast<uintptr_t>(handle)) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void Fill(const std::u16string& name, DEVMGR_DEVICE_INFORMATION* info) {
  // The caller's size is saved because the reset on the next line clears the whole structure.
  const DWORD size = info->dwSize;
  *info = DEVMGR_DEVICE_INFORMATION{};
  info->dwSize = size;
  // At most MAX_PATH - 1 characters are copied; the zeros from the reset then act as the
  // terminator, which copy does not write.
  const size_t chars = std::min<size_t>(name.size(), MAX_PATH - 1);
  name.copy(info->szDeviceName, chars);
  // The legacy name is filled only for a name that ends in a colon and leaves room for the
  // terminator; otherwise it stays empty rather than cut short.
  if (name.size() < std::size(info->szLegacyName) && !name.empty() && name.back() == u':')
    name.copy(info->szLegacyName, name.size());
}

}  // namespace

BOOL AdvertiseInterface(const GUID* device_class, LPCWSTR name, BOOL add) {
  if (device_class == nullptr || name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string key = ClassKey(*device_class);
  if (add) {
    const LONG error = platform::reg::WriteDword(HKEY_LOCAL_MACHINE, key, name, GetCurrentProcessId());
    if (error != ERROR_SUCCESS) SetLastError(static_cast<DWORD>(error));
    return error == ERROR_SUCCESS;
  }
  HKEY k = nullptr;
  LONG error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &k);
  if (error == ERROR_SUCCESS) {
    // The value is deleted by name alone, without comparing the process id stored in it.
    error = RegDeleteValue(k, name);
    RegCloseKey(k);
  }
  if (error != ERROR_SUCCESS) SetLastError(ERROR_FILE_NOT_FOUND);
  return error == ERROR_SUCCESS;
}

HANDLE FindFirstDevice(DeviceSearchType type, LPCVOID search_param, DEVMGR_DEVICE_INFORMATION* info) {
  if (type != DeviceSearchByGuid) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return INVALID_HANDLE_VALUE;
  }
  if (search_param == nullptr || info == nullptr || info->dwSize != sizeof *info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  Search search;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, ClassKey(*static_cast<const GUID*>(search_param)).c_str(), 0, KEY_READ,
                   &key) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      WCHAR name[MAX_PATH];
      // The sizes are set anew for each value because RegEnumValue overwrites them with the actual
      // lengths.
      DWORD chars = MAX_PATH, value_type = 0, pid = 0, size = sizeof pid;
      const LONG error = RegEnumValue(key, i, name, &chars, nullptr, &value_type, reinterpret_cast<LPBYTE>(&pid), &size);
      if (error == ERROR_NO_MORE_ITEMS) break;
      // Values of another type or from an ended process are passed over but left in the registry.
      if (error == ERROR_SUCCESS && value_type == REG_DWORD && size == sizeof pid && ProcessAlive(pid))
        search.names.emplace_back(name, chars);
    }
    RegCloseKey(key);
  }
  // A missing class key and a class without live advertisers give the same answer, and no handle
  // is created.
  if (search.names.empty()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return INVALID_HANDLE_VALUE;
  }
  Fill(search.names[0], info);
  // Name 0 has just been returned, so FindNextDevice goes on with name 1.
  search.next = 1;
  static const bool registered = [] {
    platform::RegisterHandleRange(kSearchHandleBase, kSearchHandleSpan, CloseSearch);
    return true;
  }();
  (void)registered;
  Searches& s = OpenSearches();
  std::lock_guard guard(s.lock);
  const uintptr_t value = kSearchHandleBase + s.next++;
  s.open[value] = std::move(search);
  return reinterpret_cast<HANDLE>(value);
}

BOOL FindNextDevice(HANDLE search, DEVMGR_DEVICE_INFORMATION* info) {
  if (info == nullptr || info->dwSize != sizeof *info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Searches& s = OpenSearches();
  std::lock_guard guard(s.lock);
  auto it = s.open.find(reinterpret_cast<uintptr_t>(search));
  if (it == s.open.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Reaching the end leaves the search open; the caller still has to close its handle.
  if (it->second.next >= it->second.names.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  Fill(it->second.names[it->second.next++], info);
  return TRUE;
}
