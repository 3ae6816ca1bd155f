// sheethost: plays the Phone control-panel applet. It creates every property-sheet extension
// registered under the Phone sheet's PropertySheetHandlers key through COM, hands each its
// Initialize and AddPages with its own add-page callback, releases it, and runs the sheet with
// the pages gathered. The sheet answers the device's probe.
//
//   sheethost [--register MODULE]... [--caption TEXT]
//
// --register calls the module's DllRegisterServer first (as the device's set-up does). Exit 0
// after OK, 1 after Cancel or when there was no page to show, 2 for a wrong command line.
#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/probe/probe.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/propsheet/shellext.h"
#include "tools/cli/cli.h"

namespace {

constexpr char16_t kHandlers[] =
    u"Software\\Microsoft\\Shell\\Extensions\\Controls Folder\\Phone\\shellex\\PropertySheetHandlers";

std::vector<std::u16string> HandlerClasses() {
  std::vector<std::u16string> classes;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kHandlers, 0, 0, &key) != ERROR_SUCCESS) return classes;
  for (DWORD i = 0;; ++i) {
    WCHAR name[kRegMaxKeyNameChars + 1];
    DWORD chars = kRegMaxKeyNameChars + 1;
    if (RegEnumKeyEx(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    classes.emplace_back(name, chars);
  }
  RegCloseKey(key);
  return classes;
}

BOOL AddPage(HPROPSHEETPAGE page, LPARAM pages) {
  reinterpret_cast<std::vector<HPROPSHEETPAGE>*>(pages)->push_back(page);
  return TRUE;
}

// Asks one handler for its pages; a class that cannot be made or lacks an interface adds none.
void AddPagesOf(const std::u16string& text, std::vector<HPROPSHEETPAGE>* pages) {
  CLSID clsid{};
  if (CLSIDFromString(text.c_str(), &clsid) != S_OK) {
    platform::DebugPrintf("sheethost: %s is not a class", platform::ToUtf8(text).c_str());
    return;
  }
  IShellExtInit* init = nullptr;
  const HRESULT hr =
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellExtInit, reinterpret_cast<void**>(&init));
  if (hr != S_OK || init == nullptr) {
    platform::DebugPrintf("sheethost: %s not created (0x%08X)", platform::ToUtf8(text).c_str(),
                          static_cast<unsigned>(hr));
    return;
  }
  IShellPropSheetExt* sheet_ext = nullptr;
  if (init->Initialize(nullptr, nullptr, nullptr) == S_OK &&
      init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet_ext)) == S_OK) {
    sheet_ext->AddPages(AddPage, reinterpret_cast<LPARAM>(pages));
    sheet_ext->Release();
  }
  init->Release();
}

}  // namespace

int main(int argc, char** argv) {
  tools::cli::App app("sheethost", "The Phone settings sheet with the pages of its registered extensions.");
  auto& cli = app.Parser();
  std::vector<std::string> modules;
  std::string caption = "Phone";
  cli.add_option("--register", modules, "Register this in-process server first (repeatable)");
  cli.add_option("--caption", caption, "The sheet's title (default: Phone)");
  if (auto code = app.Parse(argc, argv)) return *code;

  if (CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED) != S_OK) return app.Fail("COM could not start");
  for (const auto& module : modules) {
    const HRESULT hr = platform::com::RegisterServerModule(platform::ToUtf16(module));
    if (hr != S_OK) {
      CoUninitialize();
      return app.Fail("cannot register " + module);
    }
  }
  std::vector<HPROPSHEETPAGE> pages;
  for (const auto& handler : HandlerClasses()) AddPagesOf(handler, &pages);
  if (pages.empty()) {
    CoUninitialize();
    return app.Fail("no page to show");
  }
  platform::ui::StartProbe();
  const std::u16string title = platform::ToUtf16(caption);
  PROPSHEETHEADER header{};
  header.dwSize = sizeof header;
  header.dwFlags = PSH_MAXIMIZE;
  header.pszCaption = title.c_str();
  header.nPages = static_cast<UINT>(pages.size());
  header.phpage = pages.data();
  const INT_PTR result = PropertySheet(&header);
  platform::ui::StopProbe();
  CoFreeUnusedLibraries();
  CoUninitialize();
  return result >= 1 ? tools::cli::kExitOk : tools::cli::kExitFailed;
}
