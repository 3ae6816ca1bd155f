// \Windows\Callprefs.dll: the property-sheet extension that adds its pages to the Phone settings
// sheet. An in-process COM server (one class, one factory), its registration, the load-time
// switch, the page table with its registry switches, and the strings the pages load.
#include <array>
#include <atomic>
#include <map>
#include <string>

#include "platform/com/com.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/propsheet/shellext.h"
#include "platform/ui/resources/resources.h"
#include "radio/apps/callprefs/als.h"
#include "radio/apps/callprefs/pages.h"
#include "radio/apps/callprefs/resource.h"
#include "radio/ril/families/registry/values.h"

namespace {

// {2C51FDE9-39A0-4df7-8C59-9A41EE060497}
constexpr CLSID kClsidCallprefs = {0x2C51FDE9, 0x39A0, 0x4DF7, {0x8C, 0x59, 0x9A, 0x41, 0xEE, 0x06, 0x04, 0x97}};
// This text, kInprocKey and kHandlerKey all spell out the value of kClsidCallprefs. The four have
// to change together, or registration would name a class that DllGetClassObject refuses.
constexpr char16_t kClsidKey[] = u"CLSID\\{2C51FDE9-39A0-4df7-8C59-9A41EE060497}";
constexpr char16_t kInprocKey[] = u"CLSID\\{2C51FDE9-39A0-4df7-8C59-9A41EE060497}\\InprocServer32";
constexpr char16_t kHandlerKey[] =
    u"Software\\Microsoft\\Shell\\Extensions\\Controls Folder\\Phone\\shellex\\PropertySheetHandlers\\"
    u"{2C51FDE9-39A0-4df7-8C59-9A41EE060497}";
constexpr char16_t kSettingsKey[] = u"\\SOFTWARE\\OEM\\Callprefs";
constexpr char16_t kLogKey[] = u"SOFTWARE\\OEM\\_Log_";
// Each flag tells the sheet to read one more field: the title, the callback and the parent count.
// AddOwnPages therefore has to fill pszTitle, pfnCallback and pcRefParent for every page.
constexpr DWORD kPageFlags = PSP_USETITLE | PSP_USECALLBACK | PSP_USEREFPARENT;

// DllMain sets this at process attach. String loading, page templates and the module path in
// DllRegisterServer all take it from here.
HINSTANCE g_hinstDLL = nullptr;
// Live factories and objects, and the pages made from this module (their parent count).
UINT g_module_locks = 0;

// The counter is a plain UINT because AddOwnPages hands its address to the property sheet as
// pcRefParent. The atomic_ref makes this module's own changes to that same counter atomic.
void Lock() { std::atomic_ref<UINT>(g_module_locks).fetch_add(1); }
void Unlock() { std::atomic_ref<UINT>(g_module_locks).fetch_sub(1); }

// Adds one to a counter under kLogKey, so "StartCount" counts in Callprefs_StartCount. The key is
// opened but not created here: where it does not exist, nothing is counted and the caller is not
// told.
void CountRun(const char16_t* which) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kLogKey, 0, 0, &key) != ERROR_SUCCESS) return;
  const std::u16string name = std::u16string(u"Callprefs_") + which;
  DWORD value = 0;
  DWORD type = 0;
  DWORD bytes = sizeof value;
  // A value that is missing, is not a DWORD or has the wrong size counts as 0, so the count
  // restarts and 1 is stored.
  if (RegQueryValueEx(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof value) {
    value = 0;
  }
  ++value;
  RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  RegFlushKey(key);
  RegCloseKey(key);
}

// ---- strings ----

struct StringRange {
  // Both ends of a range belong to it. The chars member has a meaning in kStringSizes alone;
  // kStringIds leaves it at 0.
  UINT first;
  UINT last;
  int chars;
};
// Buffer sizes in characters, by id; every id not listed has 260.
constexpr std::array kStringSizes = {
    StringRange{101, 106, 50}, StringRange{109, 109, 80}, StringRange{110, 110, 60}, StringRange{111, 140, 50},
    StringRange{141, 142, 100}, StringRange{145, 145, 50}, StringRange{146, 146, 100}, StringRange{147, 147, 50},
    StringRange{150, 150, 50}, StringRange{1269, 1269, 50},
};
// The ids that LoadLanguageString puts into the table. An id in a gap, such as 107 or 143, is not
// loaded and PageText gives an empty text for it, so a new page string needs its id covered here.
constexpr std::array kStringIds = {
    StringRange{101, 106, 0},   StringRange{109, 142, 0},   StringRange{145, 147, 0},   StringRange{150, 154, 0},
    StringRange{167, 188, 0},   StringRange{302, 325, 0},   StringRange{330, 330, 0},   StringRange{400, 400, 0},
    StringRange{402, 402, 0},   StringRange{412, 430, 0},   StringRange{1260, 1263, 0}, StringRange{1269, 1269, 0},
    StringRange{1400, 1421, 0}, StringRange{1502, 1502, 0},
};

// The size includes the closing NUL that LoadString writes, so id 120, in the range 111 to 140
// with 50, holds at most 49 characters. Id 107 is in no range and gets 260.
int BufferChars(UINT id) {
  for (const auto& range : kStringSizes) {
    if (id >= range.first && id <= range.last) return range.chars;
  }
  return 260;
}

std::map<UINT, std::u16string>& Strings() {
  static std::map<UINT, std::u16string> strings;
  return strings;
}

// LoadString returns the length without the NUL, and the buffer is cut to it: 12 characters read
// into a buffer of 50 leave a string of 12. A missing id gives 0 and so an empty string.
std::u16string Load(UINT id) {
  std::u16string buffer(static_cast<size_t>(BufferChars(id)), u'\0');
  const int n = LoadString(g_hinstDLL, id, buffer.data(), static_cast<int>(buffer.size()));
  buffer.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return buffer;
}

// Fills the table again on each AddPages call. IDS_FIRST is loaded first as a test: if it comes
// back empty, the rest is not tried and the table keeps what it had.
void LoadLanguageString() {
  if (g_hinstDLL == nullptr) {
    OutputDebugString(
        u"[msg]Callprefs.dll: g_hinstDLL==NULL, Can't call LoadString() function to load UI string!! ");
    return;
  }
  OutputDebugString(u"[msg]Callprefs.dll: LoadLanguageString() begin");
  auto& strings = Strings();
  std::u16string first = Load(IDS_FIRST);
  if (first.empty()) {
    OutputDebugString(u"[msg]Callprefs.dll: call LoadString() API fail!! ");
    return;
  }
  strings[IDS_FIRST] = std::move(first);
  for (const auto& range : kStringIds) {
    for (UINT id = range.first; id <= range.last; ++id) {
      // IDS_FIRST was stored above from the test load, so it is not loaded a second time.
      if (id != IDS_FIRST) strings[id] = Load(id);
    }
  }
  OutputDebugString(u"[msg]Callprefs.dll: LoadLanguageString() end");
}

}  // namespace

// Looks up with find, so asking for an unknown id adds no entry. The result is not null, which
// lets callers test for an empty text with *PageText(id). The pointer belongs to the table and can
// go stale when LoadLanguageString stores that id again.
const char16_t* callprefs::PageText(UINT id) {
  const auto& strings = Strings();
  const auto it = strings.find(id);
  return it == strings.end() ? u"" : it->second.c_str();
}

HINSTANCE callprefs::ModuleInstance() { return g_hinstDLL; }

namespace {

// ---- pages ----

bool Setting(const char16_t* name) { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, name, 0) == 1; }

// The driver's own record of the SIM's line-2 service.
bool ShowAlsPage() {
  const auto& als = ril::registry::kAlsService;
  // Both values must be exactly 1. The driver's value is read only when the page switch is on, and
  // als.default_value stands in when it is missing.
  return Setting(u"ShowALSPage") &&
         platform::reg::ReadDword(HKEY_LOCAL_MACHINE, platform::ToUtf16(als.key), platform::ToUtf16(als.name),
                                  als.default_value) == 1;
}

// One page: its dialog template, its title id, its dialog procedure and the test that decides
// whether it appears. The test is a plain function pointer, so the lambdas in kPages cannot
// capture anything.
struct PageRow {
  WORD dialog;
  UINT title;
  DLGPROC procedure;
  bool (*shown)();
};

// The pages are offered to the sheet in this order. The Show switches need the value 1, so a
// missing value or a 2 hides the page. The More page works the other way round: it appears unless
// HideMorePage holds something other than 0.
const std::array kPages = {
    PageRow{IDD_PIN_PAGE, IDS_PIN, callprefs::PinPageProc, [] { return Setting(u"ShowPINPage"); }},
    PageRow{IDD_PIN2_PAGE, IDS_PIN2, callprefs::Pin2PageProc, [] { return Setting(u"ShowPIN2Page"); }},
    PageRow{IDD_TTY_PAGE, IDS_TTY, callprefs::TtyPageProc, [] { return Setting(u"ShowTtyPage"); }},
    PageRow{IDD_NITZ_PAGE, IDS_TIME_ZONES, callprefs::NitzPageProc, [] { return Setting(u"ShowNitzPage"); }},
    PageRow{IDD_VOICEMAIL_PAGE, IDS_VOICE_MAIL, callprefs::VoiceMailPageProc,
            [] { return Setting(u"ShowVoiceMailPage"); }},
    PageRow{IDD_ALS_PAGE, IDS_ALS, callprefs::AlsPageProc, ShowAlsPage},
    PageRow{IDD_MORE_PAGE, IDS_MORE, callprefs::MorePageProc,
            [] { return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"HideMorePage", 0) == 0; }},
};

// The pages carry no parameter object: a release has nothing to free.
UINT PageCallback(HWND, UINT, PROPSHEETPAGE*) { return 1; }

using ExtAddPagesFn = BOOL (*)(LPFNADDPROPSHEETPAGE add_page, LPARAM param);

// Runs the switches of kPages at every call, so a changed registry value counts the next time the
// sheet asks for its pages. A page that fails is left out and the loop goes on with the next.
void AddOwnPages(LPFNADDPROPSHEETPAGE add_page, LPARAM param) {
  auto& strings = Strings();
  for (const auto& row : kPages) {
    if (!row.shown()) continue;
    PROPSHEETPAGE page{};
    page.dwSize = kPropSheetPagePhoneSize;
    page.dwFlags = kPageFlags;
    page.hInstance = g_hinstDLL;
    page.pszTemplate = MAKEINTRESOURCE(row.dialog);
    // The subscript creates an empty entry for a title that was not loaded, so pszTitle is not
    // null. The text lives in the static table.
    page.pszTitle = strings[row.title].c_str();
    page.pfnDlgProc = row.procedure;
    page.lParam = 0;
    page.pfnCallback = PageCallback;
    // The sheet raises this count when it makes the page and lowers it when the page goes.
    // DllCanUnloadNow thus keeps the module loaded for open pages even after the extension object
    // is released.
    page.pcRefParent = &g_module_locks;
    HPROPSHEETPAGE handle = CreatePropertySheetPage(&page);
    if (handle == nullptr) continue;
    // A page that add_page accepts belongs to the sheet. One that it refuses still belongs to this
    // code and has to be destroyed here.
    if (!add_page(handle, param)) DestroyPropertySheetPage(handle);
  }
}

// ---- the extension object ----

class CCallprefsExt final : public IShellExtInit, public IShellPropSheetExt {
 public:
  // Holds the module for the object's lifetime and loads the further DLL that CallprefsExt-DLL
  // names. With no name, or when the load fails, extension_ stays null and AddPages offers the
  // module's own pages only.
  CCallprefsExt() {
    Lock();
    const std::u16string library =
        platform::reg::ReadString(HKEY_LOCAL_MACHINE, kSettingsKey, u"CallprefsExt-DLL", u"", 259);
    if (!library.empty()) extension_ = LoadLibrary(library.c_str());
  }
  CCallprefsExt(const CCallprefsExt&) = delete;
  CCallprefsExt& operator=(const CCallprefsExt&) = delete;

  // The object has two interface bases, each with its own pointer. COM compares objects by their
  // IUnknown pointer, so IID_IUnknown has to give the same base each time, here IShellExtInit.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IShellExtInit) {
      *object = static_cast<IShellExtInit*>(this);
    } else if (iid == IID_IShellPropSheetExt) {
      *object = static_cast<IShellPropSheetExt*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  // The remaining count is kept in a local because the members are gone after delete. The count
  // starts at 0, and the first successful QueryInterface brings it to 1.
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  // Keeps a reference to the data object until the next call or the destructor gives it up. A null
  // data object is accepted.
  HRESULT Initialize(LPCITEMIDLIST, IDataObject* data, HKEY) override {
    if (data_ != nullptr) data_->Release();
    data_ = data;
    if (data_ != nullptr) data_->AddRef();
    return S_OK;
  }

  HRESULT AddPages(LPFNADDPROPSHEETPAGE add_page, LPARAM param) override {
    // The strings come first because AddOwnPages takes the titles from the table, and the pages
    // read it through PageText once they are shown.
    LoadLanguageString();
    if (add_page != nullptr) {
      AddOwnPages(add_page, param);
      if (extension_ != nullptr) {
        // The pages of the further DLL follow the module's own. A DLL without this export is
        // simply passed over, and the hook's result is not looked at.
        if (auto hook = reinterpret_cast<ExtAddPagesFn>(GetProcAddress(extension_, "CallprefsExtAddPages"))) {
          hook(add_page, param);
        }
      }
    }
    return S_OK;
  }
  HRESULT ReplacePage(UINT, LPFNADDPROPSHEETPAGE, LPARAM) override { return S_OK; }

 private:
  // Private, so the object ends through Release and cannot live on the stack. Unlock comes last,
  // which keeps the module counted as in use while the library and the data object are given up.
  ~CCallprefsExt() {
    if (extension_ != nullptr) FreeLibrary(extension_);
    if (data_ != nullptr) data_->Release();
    Unlock();
  }

  std::atomic<ULONG> refs_{0};
  HMODULE extension_ = nullptr;
  IDataObject* data_ = nullptr;
};

// Counts as a module user from construction to destruction, like the objects it makes, and follows
// the same rule of a count that starts at 0 and is first raised by QueryInterface.
class CCallprefsClassFactory final : public IClassFactory {
 public:
  CCallprefsClassFactory() { Lock(); }
  CCallprefsClassFactory(const CCallprefsClassFactory&) = delete;
  CCallprefsClassFactory& operator=(const CCallprefsClassFactory&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1) + 1; }
  ULONG Release() override {
    const ULONG left = refs_.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    // Aggregation is refused: CCallprefsExt has no way to pass its IUnknown calls to an outer
    // object.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    auto* ext = new (std::nothrow) CCallprefsExt;
    if (ext == nullptr) return E_OUTOFMEMORY;
    const HRESULT hr = ext->QueryInterface(iid, object);
    if (hr != S_OK) {
      // Nothing holds the object: take and drop a reference so that it is freed.
      ext->AddRef();
      ext->Release();
    }
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~CCallprefsClassFactory() { Unlock(); }
  std::atomic<ULONG> refs_{0};
};

}  // namespace

extern "C" {

// Sets up the module at process attach and clears up at detach. Returning FALSE at attach makes
// the load of the DLL fail.
__attribute__((visibility("default"))) BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // No thread notices are handled below, so the system is asked not to send them.
    DisableThreadLibraryCalls(module);
    CountRun(u"StartCount");
    g_hinstDLL = module;
    HKEY test = nullptr;
    // The mere presence of this key makes the module refuse to load; nothing inside it is read.
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"ControlPanel\\Test", 0, 0, &test) == ERROR_SUCCESS) {
      RegCloseKey(test);
      CountRun(u"EndCount");
      return FALSE;
    }
  } else if (reason == DLL_PROCESS_DETACH) {
    // AlsEnd leaves the ring tone preview in place when its page goes, so it is released here with
    // the module.
    callprefs::ringtone_preview::Release();
    CountRun(u"EndCount");
  }
  return TRUE;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  // Counted before the checks, so requests for another class or with a null result pointer are
  // included.
  CountRun(u"RunningCount");
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (!(clsid == kClsidCallprefs)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) CCallprefsClassFactory;
  if (factory == nullptr) return E_OUTOFMEMORY;
  const HRESULT hr = factory->QueryInterface(iid, object);
  if (hr != S_OK) {
    // A refused interface leaves the new factory's count at 0. Going up to 1 and back to 0 makes
    // Release delete it.
    factory->AddRef();
    factory->Release();
  }
  return hr;
}

// Unloading is allowed once the factories, the extension objects and the sheet's pages have all
// brought the shared count back to 0.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return std::atomic_ref<UINT>(g_module_locks).load() == 0 ? S_OK : S_FALSE;
}

// Writes the class key, the path of the DLL and the handler key, in that order. The first failure
// ends the work, what was written before it stays, and the result is S_OK on every path.
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  WCHAR path[MAX_PATH] = {};
  GetModuleFileName(g_hinstDLL, path, MAX_PATH);
  HKEY clsid = nullptr;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, kClsidKey, 0, nullptr, 0, 0, nullptr, &clsid, nullptr) != ERROR_SUCCESS) {
    return S_OK;
  }
  constexpr std::u16string_view kName = u"Sheet Extensions";
  // The byte count includes the NUL that follows the literal: 16 characters plus 1, at 2 bytes
  // each, make 34.
  const LONG named = RegSetValueEx(clsid, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(kName.data()),
                                   static_cast<DWORD>((kName.size() + 1) * sizeof(char16_t)));
  RegCloseKey(clsid);
  if (named != ERROR_SUCCESS) return S_OK;
  HKEY inproc = nullptr;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, kInprocKey, 0, nullptr, 0, 0, nullptr, &inproc, nullptr) != ERROR_SUCCESS) {
    return S_OK;
  }
  const DWORD bytes = static_cast<DWORD>((platform::WideLength(path) + 1) * sizeof(char16_t));
  const LONG pathed = RegSetValueEx(inproc, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), bytes);
  RegCloseKey(inproc);
  if (pathed != ERROR_SUCCESS) return S_OK;
  HKEY handler = nullptr;
  // The handler key gets no value: its name already carries the class id.
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kHandlerKey, 0, nullptr, 0, 0, nullptr, &handler, nullptr) == ERROR_SUCCESS) {
    RegCloseKey(handler);
  }
  return S_OK;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  // The subkey goes first, and the class key is deleted only when that worked.
  if (RegDeleteKey(HKEY_CLASSES_ROOT, kInprocKey) == ERROR_SUCCESS) RegDeleteKey(HKEY_CLASSES_ROOT, kClsidKey);
  return S_OK;
}

}  // extern "C"
