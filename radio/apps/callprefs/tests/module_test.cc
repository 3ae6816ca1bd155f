// Callprefs.dll loaded into this process as the Phone sheet's host loads it: its registration,
// its class object and errors, the page table with its registry switches (read from the sheet the
// pages make), the second extension library, the load-time switch and its run counters, and the
// module lock count that pages share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/propsheet/propsheet.h"
#include "platform/ui/propsheet/shellext.h"

namespace {

// Loads the extension module through COM or LoadLibrary and checks what a host of the Phone sheet
// would see of it. The fixture registers the module before each test; SheetTitles then plays the
// host, collecting pages through Pages::Add and running a real sheet whose callback notes the
// titles and cancels it. Much of the checking concerns lifetime: objects, class factories and
// pages each keep the module loaded, so the tests release them in a set order and ask
// DllCanUnloadNow or LoadedServers in between. Behaviour is switched through registry values
// written before the pages are requested.
constexpr CLSID kClsid = {0x2C51FDE9, 0x39A0, 0x4DF7, {0x8C, 0x59, 0x9A, 0x41, 0xEE, 0x06, 0x04, 0x97}};
constexpr char16_t kModule[] = u"\\Windows\\Callprefs.dll";
// The registry's text form of kClsid, used again in the two keys below; all of them have to change
// together.
constexpr char16_t kClsidKey[] = u"CLSID\\{2C51FDE9-39A0-4df7-8C59-9A41EE060497}";
constexpr char16_t kInprocKey[] = u"CLSID\\{2C51FDE9-39A0-4df7-8C59-9A41EE060497}\\InprocServer32";
constexpr char16_t kHandlerKey[] =
    u"Software\\Microsoft\\Shell\\Extensions\\Controls Folder\\Phone\\shellex\\PropertySheetHandlers\\"
    u"{2C51FDE9-39A0-4df7-8C59-9A41EE060497}";
constexpr char16_t kSettings[] = u"SOFTWARE\\OEM\\Callprefs";
constexpr char16_t kLog[] = u"SOFTWARE\\OEM\\_Log_";

// Creates an empty key. For the log key and the test key it is the presence of the key that
// matters, so no value is written.
void MakeKey(const char16_t* path) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
}

// True if the key opens. Any failure to open counts as absent, and the handle is closed again so
// that the check leaves nothing open.
bool KeyExists(HKEY root, const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, 0, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The sheet callback has no parameter for caller data, so the list to fill is passed through this
// pointer. It is set just around the PropertySheet call, and SheetCallback uses it without a null
// check.
std::vector<std::u16string>* g_titles = nullptr;
// Reads the titles once the sheet reports that it is initialized, then ends it as if Cancel had
// been pressed. The press is posted rather than sent, so it is handled by the sheet's message loop
// after this callback has returned.
int SheetCallback(HWND sheet, UINT message, LPARAM) {
  if (message == PSCB_INITIALIZED) {
    for (int i = 0; i < platform::ui::SheetPageCount(sheet); ++i) {
      g_titles->push_back(platform::ui::SheetPageTitle(sheet, i));
    }
    PostMessage(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  }
  return 0;
}

// Collects the pages an extension offers. Add is a plain callback, so the object's address travels
// in the LPARAM. The handles are not destroyed here: they go either to a sheet or to
// DestroyPropertySheetPage.
struct Pages {
  std::vector<HPROPSHEETPAGE> handles;
  static BOOL Add(HPROPSHEETPAGE page, LPARAM self) {
    reinterpret_cast<Pages*>(self)->handles.push_back(page);
    return TRUE;
  }
};

class CallprefsModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(kModule), S_OK);
  }
  void TearDown() override {
    // Unused servers are unloaded while COM is still initialized on this thread; CoUninitialize
    // has to come last.
    CoFreeUnusedLibraries();
    CoUninitialize();
  }

  // Returns the extension with one reference owned by the caller, or null on failure. It checks
  // with EXPECT because ASSERT cannot be used in a function that returns a value.
  IShellPropSheetExt* Create() {
    IShellPropSheetExt* ext = nullptr;
    EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt,
                               reinterpret_cast<void**>(&ext)),
              S_OK);
    return ext;
  }

  // What the Phone sheet's host does: Initialize, AddPages, release; then the sheet runs with the
  // pages and the titles it shows are read once it is up.
  std::vector<std::u16string> SheetTitles() {
    IShellPropSheetExt* ext = Create();
    if (ext == nullptr) return {};
    IShellExtInit* init = nullptr;
    EXPECT_EQ(ext->QueryInterface(IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
    EXPECT_EQ(init->Initialize(nullptr, nullptr, nullptr), S_OK);
    init->Release();
    Pages pages;
    EXPECT_EQ(ext->AddPages(Pages::Add, reinterpret_cast<LPARAM>(&pages)), S_OK);
    // Zero shows that the pages hold no reference to the extension object; they must go on working
    // in the sheet after it is gone.
    EXPECT_EQ(ext->Release(), 0u);
    std::vector<std::u16string> titles;
    // With no page there is no sheet to run, and the empty list is the answer; the "nothing at
    // all" case ends here.
    if (pages.handles.empty()) return titles;
    g_titles = &titles;
    PROPSHEETHEADER header{};
    header.dwSize = sizeof header;
    // Without this flag the sheet would ignore pfnCallback, and nothing would press Cancel.
    // PSH_PROPSHEETPAGE is left out, so the pages are taken as handles from phpage.
    header.dwFlags = PSH_USECALLBACK;
    header.pszCaption = u"Phone";
    header.nPages = static_cast<UINT>(pages.handles.size());
    header.phpage = pages.handles.data();
    header.pfnCallback = SheetCallback;
    // Blocks until the callback's Cancel is handled; 0 is the result for a cancelled sheet. The
    // titles are complete by then.
    EXPECT_EQ(PropertySheet(&header), 0);
    g_titles = nullptr;
    return titles;
  }

  // As a member it exists before SetUp registers the module and outlives TearDown.
  platform::testing::TestDevice device_;
};

TEST_F(CallprefsModuleTest, RegistersItsClassAndTheHandlerKeyAndUnregistersTheClassOnly) {
  EXPECT_EQ(platform::reg::ReadString(HKEY_CLASSES_ROOT, kClsidKey, u"", u""), u"Sheet Extensions");
  EXPECT_EQ(platform::reg::ReadString(HKEY_CLASSES_ROOT, kInprocKey, u"", u""), kModule);
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kHandlerKey));

  // Removes the class key with its InprocServer32 subkey. The handler key under the Phone sheet is
  // expected to survive.
  EXPECT_EQ(platform::com::UnregisterServerModule(kModule), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kInprocKey));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClsidKey));
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kHandlerKey));
}

TEST_F(CallprefsModuleTest, ClassObjectAndObjectAnswerTheirInterfacesAndRefuseTheRest) {
  // A load of its own, apart from COM, keeps the module's code in memory, so that the two function
  // pointers stay valid even when DllCanUnloadNow answers S_OK.
  HMODULE module = LoadLibrary(u"Callprefs.dll");
  ASSERT_NE(module, nullptr);
  auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_NE(get, nullptr);
  ASSERT_NE(can_unload, nullptr);

  EXPECT_EQ(get(kClsid, IID_IClassFactory, nullptr), E_INVALIDARG);
  // A value other than null, so the check after the failed call proves that the module cleared the
  // pointer.
  void* object = reinterpret_cast<void*>(1);
  // An interface id stands in as a class id the module does not serve.
  EXPECT_EQ(get(IID_IStream, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(get(kClsid, IID_IStream, &object), E_NOINTERFACE);
  // The refused requests have left no count behind.
  EXPECT_EQ(can_unload(), S_OK);

  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // The factory alone, before it has made any object, keeps the module locked.
  EXPECT_EQ(can_unload(), S_FALSE);
  // Any outer object other than null means aggregation, which is refused; the factory itself
  // serves as one here.
  EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_INVALIDARG);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, &object), E_NOINTERFACE);
  // No LockServer(FALSE) follows, yet the last can_unload expects S_OK, so this call must not add
  // to the module's lock count.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);

  IShellExtInit* init = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init)), S_OK);
  // The object made by the factory keeps no reference to it, but takes over the lock on the
  // module: can_unload still says no.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(can_unload(), S_FALSE);
  IShellPropSheetExt* sheet_ext = nullptr;
  ASSERT_EQ(init->QueryInterface(IID_IShellPropSheetExt, reinterpret_cast<void**>(&sheet_ext)), S_OK);
  IUnknown* unknown = nullptr;
  ASSERT_EQ(sheet_ext->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Asking either interface for IUnknown must give the same pointer, as COM tells objects apart by
  // it; here that is also the address of the IShellExtInit interface.
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(init));
  EXPECT_EQ(sheet_ext->QueryInterface(IID_IStream, &object), E_NOINTERFACE);
  EXPECT_EQ(sheet_ext->ReplacePage(0, nullptr, 0), S_OK);
  // One count for both interfaces.
  EXPECT_EQ(unknown->Release(), 2u);
  // The count was 3 after the two successful queries, and the refused IStream query added nothing;
  // the releases therefore give 2, 1 and 0.
  EXPECT_EQ(sheet_ext->Release(), 1u);
  EXPECT_EQ(init->Release(), 0u);
  EXPECT_EQ(can_unload(), S_OK);
  // Comes last, as `can_unload` points into the module.
  FreeLibrary(module);
}

// One run of the sheet: the switches written under the settings key, the line-2 service value of
// the RIL driver, and the titles expected in the order of the tabs.
struct PageTableCase {
  const char* name;
  std::vector<std::pair<const char16_t*, DWORD>> settings;
  DWORD als_service;
  std::vector<std::u16string> titles;
};

TEST_F(CallprefsModuleTest, PageTableFollowsItsSwitches) {
  // More is the one page shown without a switch and is turned off by HideMorePage; the others need
  // their value to be exactly 1. ALS needs both its own switch and the service value, as the
  // second and third cases show.
  const std::vector<PageTableCase> cases = {
      {"no switches: More alone", {}, 0, {u"More"}},
      {"every page",
       {{u"ShowPINPage", 1}, {u"ShowPIN2Page", 1}, {u"ShowTtyPage", 1}, {u"ShowNitzPage", 1},
        {u"ShowVoiceMailPage", 1}, {u"ShowALSPage", 1}},
       1,
       {u"PIN", u"PIN2", u"TTY", u"Time Zones", u"Voice Mail", u"ALS", u"More"}},
      {"ALS page without the line-2 service", {{u"ShowALSPage", 1}}, 0, {u"More"}},
      {"switches other than 1 are off", {{u"ShowPINPage", 2}, {u"ShowTtyPage", 0}}, 1, {u"More"}},
      {"More hidden", {{u"ShowPIN2Page", 1}, {u"ShowNitzPage", 1}, {u"HideMorePage", 1}}, 0, {u"PIN2", u"Time Zones"}},
      {"nothing at all", {{u"HideMorePage", 1}}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the switches of the case before, which would otherwise add their pages to this one.
    RegDeleteKey(HKEY_LOCAL_MACHINE, kSettings);
    for (const auto& [name, value] : c.settings) platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, name, value);
    platform::reg::WriteDword(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\RIL", u"ALSService", c.als_service);
    EXPECT_EQ(SheetTitles(), c.titles);
    CoFreeUnusedLibraries();
    // No server left means that the closed sheet destroyed its pages and that each one gave back
    // its lock on the module.
    EXPECT_EQ(platform::com::LoadedServers(), 0u);
  }
}

TEST_F(CallprefsModuleTest, SwitchOfAnotherTypeCountsAsMissing) {
  // Both are the string "1" instead of a DWORD. Read as missing, the first leaves PIN off and the
  // second leaves More on, so a single title shows both defaults.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettings, u"ShowPINPage", u"1");
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettings, u"HideMorePage", u"1");
  EXPECT_EQ(SheetTitles(), std::vector<std::u16string>{u"More"});
}

TEST_F(CallprefsModuleTest, PagesKeepTheModuleLockedUntilTheyAreDestroyed) {
  IShellPropSheetExt* ext = Create();
  ASSERT_NE(ext, nullptr);
  Pages pages;
  ASSERT_EQ(ext->AddPages(Pages::Add, reinterpret_cast<LPARAM>(&pages)), S_OK);
  ASSERT_EQ(pages.handles.size(), 1u);
  EXPECT_EQ(ext->Release(), 0u);
  // GetModuleHandle takes no reference, so the module is held here by COM and the page's lock, not
  // by the test.
  HMODULE module = GetModuleHandle(u"Callprefs.dll");
  ASSERT_NE(module, nullptr);
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  EXPECT_EQ(can_unload(), S_FALSE);
  // COM asks the module before unloading it. The extension is already released, so the page alone
  // makes the answer no and keeps the server loaded.
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::com::LoadedServers(), 1u);
  EXPECT_TRUE(DestroyPropertySheetPage(pages.handles[0]));
  EXPECT_EQ(can_unload(), S_OK);
}

TEST_F(CallprefsModuleTest, RefusedPagesAreDestroyedAndTheNextStillOffered) {
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowPINPage", 1);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kSettings, u"ShowTtyPage", 1);
  IShellPropSheetExt* ext = Create();
  ASSERT_NE(ext, nullptr);
  const size_t before = platform::ui::PropertySheetPageCount();
  int offered = 0;
  // A lambda without captures, so that it converts to the plain callback pointer; the counter is
  // reached through the LPARAM.
  auto refuse = [](HPROPSHEETPAGE, LPARAM count) -> BOOL {
    ++*reinterpret_cast<int*>(count);
    return FALSE;
  };
  ASSERT_EQ(ext->AddPages(refuse, reinterpret_cast<LPARAM>(&offered)), S_OK);
  // PIN, TTY and More: a refusal does not end the loop over the pages. AddPages still returns
  // S_OK, and the page count back at `before` shows that the refused pages were destroyed.
  EXPECT_EQ(offered, 3);
  EXPECT_EQ(platform::ui::PropertySheetPageCount(), before);
  EXPECT_EQ(ext->Release(), 0u);
}

TEST_F(CallprefsModuleTest, SecondExtensionLibraryIsCalledAfterTheOwnPagesOrSkipped) {
  // A library with the hook gets the caller's parameter.
  platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettings, u"CallprefsExt-DLL", u"callprefs_test_extension.dll");
  Pages pages;
  IShellPropSheetExt* ext = Create();
  ASSERT_NE(ext, nullptr);
  ASSERT_EQ(ext->AddPages(Pages::Add, reinterpret_cast<LPARAM>(&pages)), S_OK);
  // The hook stores its parameter as a DWORD, so the address is cut to the same width here before
  // comparing.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, u"Software\\CallprefsTest", u"HookParam", 0),
            static_cast<DWORD>(reinterpret_cast<LPARAM>(&pages)));
  EXPECT_EQ(ext->Release(), 0u);
  // No sheet takes these pages over, so they are destroyed by hand; otherwise they would keep the
  // module locked.
  for (auto* page : pages.handles) DestroyPropertySheetPage(page);

  // One without it, or none at all, adds the own pages and nothing else.
  for (const char16_t* library : {u"Callprefs.dll", u"NoSuchLibrary.dll"}) {
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, kSettings, u"CallprefsExt-DLL", library);
    EXPECT_EQ(SheetTitles(), std::vector<std::u16string>{u"More"});
  }
}

TEST_F(CallprefsModuleTest, RunCountersAndTheTestSwitchThatRefusesTheLoad) {
  MakeKey(kLog);
  // SetUp's registration loaded and freed the module once.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kLog, u"Callprefs_StartCount", 0), 0u);
  IShellPropSheetExt* ext = Create();
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kLog, u"Callprefs_StartCount", 0), 1u);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kLog, u"Callprefs_RunningCount", 0), 1u);
  EXPECT_EQ(ext->Release(), 0u);
  // The end is counted when the module is really unloaded, not when its last object is released.
  CoFreeUnusedLibraries();
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kLog, u"Callprefs_EndCount", 0), 1u);

  // The empty key is enough to make the module refuse to load. LoadLibrary reports that as a
  // failed initialization, CoCreateInstance as a missing DLL.
  MakeKey(u"ControlPanel\\Test");
  EXPECT_EQ(LoadLibrary(u"Callprefs.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellPropSheetExt, &object),
            CO_E_DLLNOTFOUND);
  // One successful load and two refused ones make 3; a refused load counts as both a start and an
  // end.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kLog, u"Callprefs_StartCount", 0), 3u);
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kLog, u"Callprefs_EndCount", 0), 3u);
  // Still 1 with three starts and three ends, so this value cannot be read as the number of
  // modules loaded at the moment.
  EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kLog, u"Callprefs_RunningCount", 0), 1u);
}

}  // namespace
