// The maker's call hooks as libraries in the device's \Windows folder, named by the registry:
// the call-type classifier (`CalltypeDLL` and `CalltypeFunction` under
// `Comm\Cellular\RIL\RemoteCalltype`) and, with `EnableFeynoCallFirewall`, the call firewall
// (`RejectDll` under `Software\ZYL\RIL\RILConfig`, function `RejectIncomingCall`).
//
// A registry value names a bare file name only; a path, a drive or ".." is refused with a trace
// line and the hook stays off, so that registry data cannot make the driver run code from
// anywhere but \Windows. Both functions take the caller's number as NUL-terminated UTF-16 and
// answer a 32-bit value.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"
#include "radio/ril/core/call_screening.h"
#include "radio/ril/driver/settings.h"

namespace ril {

inline const std::string kKeyRemoteCalltype = "Comm\\Cellular\\RIL\\RemoteCalltype";
inline const std::string kKeyRilConfig = "Software\\ZYL\\RIL\\RILConfig";

// One function of a loaded library; the library stays loaded while the hook lives.
class CallerHook {
 public:
  using Function = uint32_t (*)(const char16_t* number);

  // Loads \Windows\<library> and looks up `function`; null with the reason in `why` when the
  // name is refused, the library is missing or lacks the function.
  static std::shared_ptr<CallerHook> Load(std::string_view library, const std::string& function, std::string& why);
  ~CallerHook();
  CallerHook(const CallerHook&) = delete;
  CallerHook& operator=(const CallerHook&) = delete;

  uint32_t operator()(std::u16string_view number) const;

 private:
  CallerHook(HMODULE module, Function function) : module_(module), function_(function) {}
  HMODULE module_;
  Function function_;
};

// Reads the registry and loads the hooks that are configured; every refusal or failure goes to
// `trace` and leaves that hook empty.
CallHooks LoadCallHooks(SettingsStore& settings, const std::function<void(const std::string&)>& trace);

}  // namespace ril
