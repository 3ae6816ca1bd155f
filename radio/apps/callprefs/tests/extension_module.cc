// A second extension library for the Phone settings tests: it records the call of its hook (the
// parameter it was given) in the registry and adds no page.
#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

struct PROPSHEETPAGE_HANDLE;

extern "C" __attribute__((visibility("default"))) BOOL CallprefsExtAddPages(
    BOOL (*)(PROPSHEETPAGE_HANDLE*, LPARAM), LPARAM param) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Software\\CallprefsTest", u"HookParam", static_cast<DWORD>(param));
  return TRUE;
}
