/*
 * Turns registry value changes into posted window messages, through a callback that holds the
 * window, message and user data by value because it runs after this call has returned.
 */
#include "platform/registry_window/registry_window.h"

#include <cstring>

HRESULT RegistryNotifyWindow(HKEY key, LPCWSTR subkey, LPCWSTR value_name, HWND window,
                             UINT message, DWORD user_data, const NOTIFICATIONCONDITION* condition,
                             HREGNOTIFY* notify) {
  if (condition != nullptr) return E_NOTIMPL;
  if (window == nullptr) return E_INVALIDARG;
  return platform::reg::NotifyValue(
      key, subkey, value_name,
      [window, message, user_data](HREGNOTIFY, const BYTE* data, UINT size) {
        DWORD value = 0;
        // memcpy because `data` is a byte pointer and promises no DWORD alignment.
        if (size >= sizeof value) std::memcpy(&value, data, sizeof value);
        PostMessage(window, message, value, static_cast<LPARAM>(user_data));
      },
      notify);
}
