// \Windows\ossvcs.dll: the exports that callers take by ordinal (platform/ossvcs/ossvcs.h). The
// registry watches are the host's own; the module takes them from the process that loads it.
#include "platform/ossvcs/ossvcs.h"

#include "platform/kernel/exports.h"

extern "C" {

__attribute__((visibility("default"))) int OsSvcsApiEntryCheck(LPCSTR driver_tag, LPCSTR entry_name, DWORD) {
  if (driver_tag == nullptr || entry_name == nullptr || driver_tag[0] == 0 || entry_name[0] == 0) return -1;
  return 0;
}

__attribute__((visibility("default"))) HRESULT OsSvcsRegistryNotifyCallback(
    HKEY key, LPCWSTR subkey, LPCWSTR value_name, REGISTRYNOTIFYCALLBACK callback, DWORD user_data,
    const NOTIFICATIONCONDITION* condition, HREGNOTIFY* notify) {
  return RegistryNotifyCallback(key, subkey, value_name, callback, user_data, condition, notify);
}

__attribute__((visibility("default"))) HRESULT OsSvcsRegistryCloseNotification(HREGNOTIFY notify) {
  return RegistryCloseNotification(notify);
}

}  // extern "C"

PHONE_EXPORT_ORDINALS({platform::ossvcs::kApiEntryCheckOrdinal, "OsSvcsApiEntryCheck"},
                      {platform::ossvcs::kRegistryCloseNotificationOrdinal, "OsSvcsRegistryCloseNotification"},
                      {platform::ossvcs::kRegistryNotifyCallbackOrdinal, "OsSvcsRegistryNotifyCallback"})
