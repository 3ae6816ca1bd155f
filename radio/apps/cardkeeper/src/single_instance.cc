/*
 * Keeps the application to one running instance by means of a named mutex. When the name already
 * exists, ClaimInstance brings the running window forward and returns false; it looks by window
 * class first and then for the handle that RecordTopWindow left in the registry. The caller has to
 * keep the mutex it receives for as long as the instance runs.
 */
#include "radio/apps/cardkeeper/single_instance.h"

#include <cstdint>

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace cardkeeper {
namespace {

HWND RecordedTopWindow() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kOemStateKey, 0, 0, &key) != ERROR_SUCCESS) return nullptr;
  DWORD type = 0, value = 0, bytes = sizeof value;
  LONG r = RegQueryValueEx(key, kTopWindowValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &bytes);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_DWORD || value == 0) return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(value));
}

}  // namespace

bool ClaimInstance(platform::UniqueHandle& mutex, const char16_t* title) {
  platform::UniqueHandle claimed(CreateMutex(nullptr, TRUE, kInstanceMutexName));
  if (!claimed) return false;
  // CreateMutex returns a valid handle for an existing name too, so only the last error tells the
  // two cases apart.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    HWND running = FindWindow(kWindowClass, nullptr);
    if (!running) running = RecordedTopWindow();
    // The platform's "with its owned windows" bit (handle | 1) is not a handle of this window
    // system: the window itself comes forward.
    if (running) SetForegroundWindow(running);
    return false;
  }
  if (HWND same = FindWindow(kWindowClass, title)) {
    SetForegroundWindow(same);
    // The mutex was created as owned, so ownership is given up before the handle closes.
    ReleaseMutex(claimed.get());
    return false;
  }
  mutex = std::move(claimed);
  return true;
}

bool RecordTopWindow(HWND hwnd) {
  auto raw = reinterpret_cast<uintptr_t>(hwnd);
  // The registry value holds 32 bits; a larger handle is refused, since cutting it would name a
  // different window.
  if (raw > UINT32_MAX) return false;
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kOemStateKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  DWORD value = static_cast<DWORD>(raw);
  LONG r = RegSetValueEx(key, kTopWindowValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegFlushKey(key);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

}  // namespace cardkeeper
