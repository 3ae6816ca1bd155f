// Value-change notification as a posted window message, for callers that watch values from a
// window thread. A separate target (platform_registry_window) so that the registry itself does
// not depend on the window system.
#pragma once

#include "platform/registry/registry.h"
#include "platform/window/window.h"

// Posts `message` to `window` each time the value changes (as RegistryNotifyCallback decides):
// wParam the value's first 4 bytes as a DWORD (0 when it is shorter or deleted), lParam
// `user_data`. The post is made from the registry notification thread; a window that is gone
// just drops it. RegistryCloseNotification ends the watch. Conditions are not supported (null
// only, E_NOTIMPL otherwise).
HRESULT RegistryNotifyWindow(HKEY key, LPCWSTR subkey, LPCWSTR value_name, HWND window,
                             UINT message, DWORD user_data, const NOTIFICATIONCONDITION* condition,
                             HREGNOTIFY* notify);
