// Cardopen.dll loaded as the Contacts application loads it: registration, the class object and
// its errors, the menu item's text by the user-interface language, the item inserted, the command
// string cut to the buffer, and the chosen item starting \Windows\Cardkeeper.exe.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/pim/context_menu.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "platform/ui/menu/menu.h"

namespace {

// The id and the key paths are written out again here instead of being shared with the library, so
// a change on one side makes these tests fail.
constexpr CLSID kClsid = {0xB20FAFCD, 0xC31D, 0x4B7E, {0xA2, 0xD5, 0x7E, 0xF0, 0xEF, 0x35, 0xDF, 0xB7}};
constexpr char16_t kModule[] = u"\\Windows\\Cardopen.dll";
constexpr char16_t kClsidKey[] = u"CLSID\\{B20FAFCD-C31D-4b7e-A2D5-7EF0EF35DFB7}";
constexpr char16_t kInprocKey[] = u"CLSID\\{B20FAFCD-C31D-4b7e-A2D5-7EF0EF35DFB7}\\InprocServer32";
constexpr char16_t kContactsKey[] =
    u"Software\\Microsoft\\Shell\\Extensions\\ContextMenus\\AppView\\MSContacts\\{B20FAFCD-C31D-4b7e-A2D5-"
    u"7EF0EF35DFB7}";

// The marker "<no key>" tells a missing key from one whose default value is empty.
std::u16string DefaultValue(HKEY root, const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, 0, &key) != ERROR_SUCCESS) return u"<no key>";
  char16_t text[300] = {};
  // One character of the zeroed buffer is held back, so the result is terminated even if the
  // stored value is not.
  DWORD bytes = sizeof text - sizeof(char16_t);
  DWORD type = 0;
  RegQueryValueEx(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(key);
  return text;
}

// With a null name only the key is created, which a test below uses for a language key without a
// text. Type, data and size go through unchecked, so malformed values can be stored too.
void SetValue(HKEY root, const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyEx(root, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
  if (name) RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
}
void SetText(const std::u16string& path, const std::u16string& text) {
  SetValue(HKEY_LOCAL_MACHINE, path, u"ExtMenuName", REG_SZ, text.c_str(),
           static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}
void SetLanguage(DWORD language) {
  SetValue(HKEY_CURRENT_USER, u"MUI", u"CurLang", REG_DWORD, &language, sizeof language);
}

// Reads the whole log again at each call, so it can be polled. A log that doesn't exist yet gives
// an empty string.
std::string MessageBoxLog() {
  std::ifstream in(platform::MessageBoxLogPath());
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Counts its references, as the Contacts application's site would.
class Site final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!(iid == IID_IUnknown)) {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    *object = this;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  // Doesn't delete at zero, because the test keeps the object on its stack and reads the count
  // after the menu object has let go.
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  LONG refs = 1;
};

// Registers the library through the platform's COM layer for each test, so CoCreateInstance finds
// it by its class id as a host would.
class CardopenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    ASSERT_EQ(platform::com::RegisterServerModule(kModule), S_OK);
  }
  void TearDown() override {
    // Unused libraries are let go while COM is still initialized. Tests release their menu objects
    // before this point.
    CoFreeUnusedLibraries();
    CoUninitialize();
  }
  IContextMenu* Create() {
    IContextMenu* menu = nullptr;
    EXPECT_EQ(
        CoCreateInstance(kClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IContextMenu, reinterpret_cast<void**>(&menu)),
        S_OK);
    return menu;
  }
  // The text of the item a new object inserts.
  std::u16string ItemText() {
    // The text is read in the object's constructor, so a new object is needed to pick up registry
    // changes made since the last call.
    IContextMenu* menu = Create();
    if (!menu) return u"<none>";
    HMENU popup = CreatePopupMenu();
    // The range 100 to 110 offers eleven ids, and the return value 1 says that one was used.
    EXPECT_EQ(menu->QueryContextMenu(popup, 5, 100, 110, 0), 1);
    char16_t text[300] = {};
    GetMenuString(popup, 0, text, 300, MF_BYPOSITION);
    DestroyMenu(popup);
    menu->Release();
    return text;
  }
  platform::testing::TestDevice device_;
};

TEST_F(CardopenTest, RegistersItsClassAndTheContactsEntry) {
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, kClsidKey), u"Menu Plugin");
  // Only the file name, the last 12 characters, is compared, as the directory depends on where the
  // module really lies.
  const std::u16string path = DefaultValue(HKEY_CLASSES_ROOT, kInprocKey);
  EXPECT_EQ(path.substr(path.size() - 12), u"Cardopen.dll") << std::string(path.begin(), path.end());
  EXPECT_EQ(DefaultValue(HKEY_LOCAL_MACHINE, kContactsKey), u"SIM FORM AP");
  // Unregistering removes the class keys only, so the Contacts entry must still be readable
  // afterwards.
  ASSERT_EQ(platform::com::UnregisterServerModule(kModule), S_OK);
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, kClsidKey), u"<no key>");
  EXPECT_EQ(DefaultValue(HKEY_LOCAL_MACHINE, kContactsKey), u"SIM FORM AP") << "the Contacts key stays";
}

TEST_F(CardopenTest, ClassObjectAnswersOnlyItsClassAndCountsLiveObjects) {
  // The exports are called directly instead of through CoCreateInstance, so no reference held by
  // COM disturbs the unload checks.
  HMODULE module = LoadLibrary(kModule);
  ASSERT_TRUE(module);
  auto get = reinterpret_cast<DllGetClassObjectFn>(GetProcAddress(module, "DllGetClassObject"));
  auto can_unload = reinterpret_cast<DllCanUnloadNowFn>(GetProcAddress(module, "DllCanUnloadNow"));
  ASSERT_TRUE(get && can_unload);
  EXPECT_EQ(get(kClsid, IID_IClassFactory, nullptr), E_INVALIDARG);
  // Starts non-null to show that a failed call clears the output pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(get(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  // A factory is built before the interface is refused. The S_OK from can_unload that follows
  // shows that it was destroyed again.
  EXPECT_EQ(get(kClsid, IID_IContextMenu, &object), E_NOINTERFACE);
  EXPECT_EQ(can_unload(), S_OK);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(kClsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(can_unload(), S_FALSE);
  // The outer object only has to be non-null here, since aggregation is refused before the pointer
  // is used.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory);
  EXPECT_EQ(factory->CreateInstance(outer, IID_IContextMenu, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, nullptr), E_INVALIDARG);
  IContextMenu* menu = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IContextMenu, reinterpret_cast<void**>(&menu)), S_OK);
  // With the factory gone, the menu object alone must keep the module from unloading.
  factory->Release();
  EXPECT_EQ(can_unload(), S_FALSE) << "the object holds the module";
  IObjectWithSite* with_site = nullptr;
  ASSERT_EQ(menu->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&with_site)), S_OK);
  EXPECT_EQ(menu->QueryInterface(IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(menu->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  // Lives on the stack and must outlast the menu object, which releases it in its destructor.
  Site site;
  IUnknown* got = reinterpret_cast<IUnknown*>(1);
  // With no site set, GetSite must fail and also clear the pointer, which was preset to 1.
  EXPECT_EQ(with_site->GetSite(IID_IUnknown, reinterpret_cast<void**>(&got)), E_FAIL);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(with_site->SetSite(&site), S_OK);
  EXPECT_EQ(site.refs, 2);
  // The site's count goes from 1 to 2 with SetSite and to 3 here. The Release of `got` takes it
  // back to 2, and the end of the menu object to 1.
  ASSERT_EQ(with_site->GetSite(IID_IUnknown, reinterpret_cast<void**>(&got)), S_OK);
  EXPECT_EQ(got, &site);
  got->Release();
  // Both pointers belong to one object with one count, so it is destroyed only at the second
  // Release.
  with_site->Release();
  menu->Release();
  EXPECT_EQ(site.refs, 1) << "the site is released with the object";
  EXPECT_EQ(can_unload(), S_OK);
  // Comes last, because can_unload points into this module.
  FreeLibrary(module);
}

// The steps build on each other: the text lives in the loaded library between objects, so each
// refused value must show the last accepted text. Changing their order changes the expected
// results.
TEST_F(CardopenTest, MenuTextFollowsTheLanguageKeyThenTheBaseKey) {
  EXPECT_EQ(ItemText(), u"") << "no text anywhere: an empty item";
  SetText(u"Software\\OEM\\Cardopen", u"SIM Manager");
  EXPECT_EQ(ItemText(), u"SIM Manager");
  // The language number becomes a key name of four hex digits, so 0x0407 selects the subkey "0407"
  // before the base key.
  SetLanguage(0x0407);
  SetText(u"Software\\OEM\\Cardopen\\0407", u"SIM-Verwaltung");
  EXPECT_EQ(ItemText(), u"SIM-Verwaltung");
  SetLanguage(0x0409);
  // Creates the key without any value. It opens, so the base key's "SIM Manager" is not used and
  // the German text stays.
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\OEM\\Cardopen\\0409", nullptr, 0, nullptr, 0);
  EXPECT_EQ(ItemText(), u"SIM-Verwaltung") << "the 0409 key without a text: the base key is not read";
  const DWORD number = 5;
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\OEM\\Cardopen\\0409", u"ExtMenuName", REG_DWORD, &number, sizeof number);
  EXPECT_EQ(ItemText(), u"SIM-Verwaltung") << "a number is no text";
  // Three characters in 6 bytes: the size is even, so only the check of the last character can
  // refuse it.
  const char16_t open[] = {u'A', u'B', u'C'};
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\OEM\\Cardopen\\0409", u"ExtMenuName", REG_SZ, open, sizeof open);
  EXPECT_EQ(ItemText(), u"SIM-Verwaltung") << "a text without its terminator";
  // 3 bytes are one and a half UTF-16 characters, so the size check refuses the value before its
  // content matters.
  SetValue(HKEY_LOCAL_MACHINE, u"Software\\OEM\\Cardopen\\0409", u"ExtMenuName", REG_SZ, u"odd", 3);
  EXPECT_EQ(ItemText(), u"SIM-Verwaltung") << "half a character";
  SetText(u"Software\\OEM\\Cardopen\\0409", u"SIM Cards");
  EXPECT_EQ(ItemText(), u"SIM Cards");
}

TEST_F(CardopenTest, ItemGoesFirstAndTheCommandStringIsCutToTheBuffer) {
  SetText(u"Software\\OEM\\Cardopen", u"Open the SIM manager");  // 20 characters
  IContextMenu* menu = Create();
  ASSERT_TRUE(menu);
  HMENU popup = CreatePopupMenu();
  // Takes position 0 first, so the later check shows that the new item is put before it.
  AppendMenu(popup, MF_STRING, 7, u"Edit");
  // A last id below the first leaves no id to use. The call must fail before it touches the menu,
  // so the count stays 1.
  EXPECT_EQ(menu->QueryContextMenu(popup, 1, 200, 199, 0), E_INVALIDARG);
  EXPECT_EQ(GetMenuItemCount(popup), 1) << "no item";
  // A range of exactly one id is enough.
  EXPECT_EQ(menu->QueryContextMenu(popup, 1, 200, 200, 0), 1);
  ASSERT_EQ(GetMenuItemCount(popup), 2);
  char16_t text[64] = {};
  GetMenuString(popup, 200, text, 64, MF_BYCOMMAND);
  EXPECT_EQ(std::u16string(text), u"Open the SIM manager");
  GetMenuString(popup, 0, text, 64, MF_BYPOSITION);
  EXPECT_EQ(std::u16string(text), u"Open the SIM manager") << "inserted at position 0, whatever the index";
  char16_t buffer[8];
  // Filled with a visible character so that a missing terminator would show up in the comparison.
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // A buffer of 8 holds 7 characters of the 20 and the terminator, "Open th".
  EXPECT_EQ(menu->GetCommandString(200, GCS_VERB, nullptr, buffer, 8), S_OK);
  EXPECT_EQ(std::u16string(buffer), u"Open th");
  // Only the id given to the item, 200, is answered; the next one is not.
  EXPECT_EQ(menu->GetCommandString(201, GCS_HELPTEXT, nullptr, buffer, 8), E_FAIL);
  DestroyMenu(popup);
  menu->Release();
}

TEST_F(CardopenTest, TheChosenItemStartsTheSimManager) {
  SetText(u"Software\\OEM\\Cardopen", u"SIM Manager");
  IContextMenu* menu = Create();
  ASSERT_TRUE(menu);
  CMINVOKECOMMANDINFO info{};
  // Any size other than the expected one must be refused before the verb is looked at.
  info.cbSize = 40;
  info.lpVerb = u"SIM Manager";
  EXPECT_EQ(menu->InvokeCommand(nullptr), E_POINTER);
  EXPECT_EQ(menu->InvokeCommand(&info), E_INVALIDARG);
  info.cbSize = kCmInvokeCommandInfoSize;
  // A zero verb has an empty high half and so counts as a number, not as text. The call succeeds
  // but starts nothing.
  info.lpVerb = reinterpret_cast<LPCWSTR>(static_cast<uintptr_t>(0));
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  info.lpVerb = u"Other";
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  // Nothing started so far: the program's first box (no SIM on this device) is not logged.
  Sleep(200);
  EXPECT_EQ(MessageBoxLog().find("SIM isn't inserted"), std::string::npos);
  // Equal characters are enough; the verb need not point to the extension's own string.
  info.lpVerb = u"SIM Manager";
  EXPECT_EQ(menu->InvokeCommand(&info), S_OK);
  bool started = false;
  // The program runs as its own process, so the log is polled: up to 1500 waits of 20 ms, about 30
  // seconds, and the loop ends as soon as the box appears.
  for (int i = 0; i < 1500 && !started; ++i) {
    started = MessageBoxLog().find("SIM Manager\tSIM isn't inserted into the phone. \t") != std::string::npos;
    if (!started) Sleep(20);
  }
  EXPECT_TRUE(started) << MessageBoxLog();
  menu->Release();
}

}  // namespace
