/*
 * Builds the optional call-screening functions from registry settings. LoadCallHooks reads library
 * and function names, CallerHook::Load resolves them to an address, and the resulting hook is
 * wrapped as a callable that takes the number. A hook that is not configured stays empty, and so
 * does one that is refused, which also leaves a trace line saying why. Each callable shares
 * ownership of its library.
 */
#include "radio/ril/driver/call_hooks.h"

#include "platform/kernel/kernel.h"

namespace ril {
namespace {

constexpr size_t kMaxFunctionName = 128;

// A registry value as it may appear on a trace line: unprintable bytes become '?'.
std::string Printable(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
  }
  return text;
}

}  // namespace

std::shared_ptr<CallerHook> CallerHook::Load(std::string_view library, const std::string& function,
                                             std::string& why) {
  if (!IsBareLibraryName(library)) {
    why = "not a file name in \\Windows";
    return nullptr;
  }
  // A name longer than 128 bytes is refused with the same reason as an empty one.
  if (function.empty() || function.size() > kMaxFunctionName) {
    why = "no function name";
    return nullptr;
  }
  std::u16string path = u"\\Windows\\" + std::u16string(library.begin(), library.end());
  HMODULE module = LoadLibrary(path.c_str());
  if (!module) {
    why = "cannot be loaded";
    return nullptr;
  }
  FARPROC address = GetProcAddress(module, function.c_str());
  if (!address) {
    // No CallerHook owns the module yet, so this path must release it itself.
    FreeLibrary(module);
    why = "has no function " + Printable(function);
    return nullptr;
  }
  return std::shared_ptr<CallerHook>(new CallerHook(module, reinterpret_cast<Function>(address)));
}

CallerHook::~CallerHook() { FreeLibrary(module_); }

uint32_t CallerHook::operator()(std::u16string_view number) const {
  // A string view need not end in a null, which the library's function relies on; the copy adds
  // it.
  std::u16string text(number);
  return function_(text.c_str());
}

CallHooks LoadCallHooks(SettingsStore& settings, const std::function<void(const std::string&)>& trace) {
  CallHooks hooks;
  auto load = [&](const char* what, const std::optional<std::string>& library, const std::string& function) {
    std::string why;
    std::shared_ptr<CallerHook> hook = CallerHook::Load(library.value_or(""), function, why);
    if (!hook) {
      trace(std::string("[RIL] ") + what + " library \"" + Printable(library.value_or("")) + "\" refused: " + why + "\r\n");
      return std::function<uint32_t(std::u16string_view)>{};
    }
    // Capturing the shared pointer by value keeps the library loaded as long as a copy of this
    // callable exists.
    return std::function<uint32_t(std::u16string_view)>([hook](std::u16string_view number) { return (*hook)(number); });
  };
  std::optional<std::string> calltype_dll = settings.GetString(Root::kLocalMachine, kKeyRemoteCalltype, "CalltypeDLL");
  std::optional<std::string> calltype_function =
      settings.GetString(Root::kLocalMachine, kKeyRemoteCalltype, "CalltypeFunction");
  // One value alone is enough to try, so a half-made configuration gets traced: a valid
  // CalltypeDLL without CalltypeFunction ends in "no function name".
  if (calltype_dll || calltype_function) {
    hooks.classify = load("Call-type", calltype_dll, calltype_function.value_or(""));
  }
  if (settings.GetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableFeynoCallFirewall").value_or(0) != 0) {
    hooks.reject = load("Call firewall", settings.GetString(Root::kLocalMachine, kKeyRilConfig, "RejectDll"),
                        "RejectIncomingCall");
  }
  return hooks;
}

}  // namespace ril
