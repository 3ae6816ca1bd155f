// A scripted concurrence-manager library for the engine's tests, installed as Turnrank.dll of a
// test device: it answers HKLM "Software\Tests\Turnrank" "Answer" (0 when missing) and records
// each question ("Calls", "Level", "Class", "Title").
#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace {
constexpr char16_t kKey[] = u"Software\\Tests\\Turnrank";

void SetText(LPCWSTR name, LPCWSTR text) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, reinterpret_cast<LPCWSTR>(kKey), 0, nullptr, 0, 0, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return;
  }
  DWORD size = 0;
  while (text[size / 2]) size += 2;
  RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size + 2);
  RegCloseKey(key);
}
}  // namespace

extern "C" DWORD gTurnrankIsHigherPriorityAPExist(LPCWSTR window_class, LPCWSTR title, DWORD level) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"Calls",
                            platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"Calls", 0) + 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"Level", level);
  SetText(reinterpret_cast<LPCWSTR>(u"Class"), window_class);
  SetText(reinterpret_cast<LPCWSTR>(u"Title"), title);
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"Answer", 0);
}
