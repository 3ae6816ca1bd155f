/*
 * Simulates a storage card whose presence is one registry value, and tells registered windows when
 * it is inserted or removed. SetStorageCard updates that value and then posts an event to each
 * window whose mask asks for it; FindFirstStorageCard reads the same value. The window masks are
 * shared behind a mutex.
 */
#include "platform/shell/storage_card.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace {

struct Registrations {
  std::mutex mutex;
  std::map<HWND, DWORD> masks;
};

Registrations& Registered() {
  static Registrations registrations;
  return registrations;
}

bool CardInserted() {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, platform::shell::kStorageCardKey,
                                  platform::shell::kStorageCardValue, 0) == 1;
}

}  // namespace

BOOL SHChangeNotifyRegister(HWND window, const SHCHANGENOTIFYENTRY* entry) {
  if (window == nullptr || entry == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& r = Registered();
  std::lock_guard lock(r.mutex);
  // A window has one mask; registering it again replaces the old one.
  r.masks[window] = entry->dwEventMask;
  return TRUE;
}

BOOL SHChangeNotifyDeregister(HWND window) {
  auto& r = Registered();
  std::lock_guard lock(r.mutex);
  return r.masks.erase(window) ? TRUE : FALSE;
}

// The receiver of a WM_FILECHANGEINFO message owns the structure in lParam and releases it here.
void SHChangeNotifyFree(FILECHANGENOTIFY* notify) { delete notify; }

BOOL FindFirstStorageCard(LPWSTR name, DWORD chars) {
  if (!CardInserted()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  // Skips the first character of the path.
  constexpr std::u16string_view kName = platform::shell::kStorageCardPath + 1;
  // A length equal to the name's is refused too, as the terminator needs a place.
  if (name == nullptr || chars <= kName.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(kName.begin(), kName.end(), name);
  name[kName.size()] = 0;
  return TRUE;
}

namespace platform::shell {

bool SetStorageCard(bool inserted) {
  if (inserted) {
    const auto host = platform::Device::Current().MapPath(kStorageCardPath);
    std::error_code ec;
    if (!host || (std::filesystem::create_directories(*host, ec), ec)) return false;
  }
  // Written before the events go out, so a window that reacts by looking for the card sees the new
  // state.
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kStorageCardKey, kStorageCardValue, inserted ? 1 : 0);
  const LONG event = inserted ? SHCNE_DRIVEADD : SHCNE_DRIVEREMOVED;
  auto& r = Registered();
  std::lock_guard lock(r.mutex);
  for (const auto& [window, mask] : r.masks) {
    if ((mask & static_cast<DWORD>(event)) == 0) continue;
    auto notify = std::make_unique<FILECHANGENOTIFY>();
    notify->dwRefCount = 1;
    notify->fci = FILECHANGEINFO{sizeof(FILECHANGEINFO), event, 0, 0, 0, 0, 0};
    if (PostMessage(window, WM_FILECHANGEINFO, 0, reinterpret_cast<LPARAM>(notify.get()))) {
      // A posted structure now belongs to the receiver; if the post fails, the unique_ptr frees
      // it.
      notify.release();
    }
  }
  return true;
}

}  // namespace platform::shell
