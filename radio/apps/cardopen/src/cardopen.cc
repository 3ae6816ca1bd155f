// \Windows\Cardopen.dll: the Contacts application's context-menu extension that opens the SIM
// manager. One class (its factory and the menu object), its registration, and the item's text,
// read from the registry for the user-interface language on every object's construction.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/com/com.h"
#include "platform/kernel/kernel.h"
#include "platform/pim/context_menu.h"
#include "platform/registry/registry.h"
#include "platform/ui/menu/menu.h"

namespace {

// {B20FAFCD-C31D-4b7e-A2D5-7EF0EF35DFB7}
constexpr CLSID kClsidCardopen = {0xB20FAFCD, 0xC31D, 0x4B7E, {0xA2, 0xD5, 0x7E, 0xF0, 0xEF, 0x35, 0xDF, 0xB7}};
constexpr char16_t kClsidKey[] = u"CLSID\\{B20FAFCD-C31D-4b7e-A2D5-7EF0EF35DFB7}";
constexpr char16_t kInprocKey[] = u"CLSID\\{B20FAFCD-C31D-4b7e-A2D5-7EF0EF35DFB7}\\InprocServer32";
constexpr char16_t kContactsKey[] =
    u"Software\\Microsoft\\Shell\\Extensions\\ContextMenus\\AppView\\MSContacts\\"
    u"{B20FAFCD-C31D-4b7e-A2D5-7EF0EF35DFB7}";
constexpr char16_t kTextKey[] = u"Software\\OEM\\Cardopen";
constexpr size_t kMenuTextChars = 260;

// Set when the library is attached and needed by DllRegisterServer, which asks for the path of
// this module and not of the process.
HINSTANCE g_module = nullptr;
// Counts living menu objects and class factories. Constructors raise it and destructors lower it,
// and DllCanUnloadNow agrees to unloading only at zero.
std::atomic<LONG> g_locks{0};
// Process-wide, as the menu's host sees one extension: the item's text and language, and the
// first command id and menu of the last QueryContextMenu.
std::u16string g_menu_text;
// Keeps the last language read when a later read fails. Before any successful read it is 0, which
// gives the key name "0000".
DWORD g_language = 0;
UINT g_first_id = 0;
HMENU g_menu = nullptr;

// A null value name addresses the key's default value. The size is in bytes and includes the
// terminator: "Menu Plugin" has 11 characters and is stored as 24 bytes.
HRESULT SetDefault(HKEY key, std::u16string_view text) {
  const std::u16string value(text);
  return RegSetValueEx(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS
             ? S_OK
             : E_FAIL;
}

// The language key, else the base key; `ExtMenuName` counts when it is a terminated string of
// whole UTF-16 characters. The text stays as it was otherwise.
void ReadMenuText() {
  HKEY mui = nullptr;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, u"MUI", 0, 0, &mui) == ERROR_SUCCESS) {
    DWORD value = 0, type = 0, bytes = sizeof value;
    // Type and size are both checked, so a value of another kind can't end up as a language
    // number.
    if (RegQueryValueEx(mui, u"CurLang", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) == ERROR_SUCCESS &&
        type == REG_DWORD && bytes == sizeof value) {
      g_language = value;
    }
    RegCloseKey(mui);
  }
  char hex[8];
  // Only the low 16 bits count, as four lower-case hex digits: 0x0407 gives "0407". They fit the
  // buffer with the terminator.
  std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(g_language & 0xFFFF));
  const std::u16string language_key = std::u16string(kTextKey) + u"\\" + std::u16string(hex, hex + std::strlen(hex));
  HKEY key = nullptr;
  // The base key is tried only when the language key can't be opened. A language key that exists
  // without a usable text ends the search, and the earlier text stays.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, language_key.c_str(), 0, 0, &key) != ERROR_SUCCESS &&
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTextKey, 0, 0, &key) != ERROR_SUCCESS) {
    return;
  }
  char16_t text[kMenuTextChars + 1] = {};
  DWORD type = 0, bytes = sizeof text;
  const LONG read = RegQueryValueEx(key, u"ExtMenuName", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
  RegCloseKey(key);
  // Refusing zero and odd sizes leaves at least one whole character, so the index `chars - 1`
  // below is valid.
  if (read != ERROR_SUCCESS || type != REG_SZ || bytes % sizeof(char16_t) != 0 || bytes == 0) return;
  const size_t chars = bytes / sizeof(char16_t);
  if (text[chars - 1] != u'\0') return;
  g_menu_text.assign(text, chars - 1);
  // A terminator inside the value ends the text there. Without one, find returns npos and substr
  // keeps the whole string.
  g_menu_text = g_menu_text.substr(0, g_menu_text.find(u'\0'));
}

class CContextMenu final : public IContextMenu, public IObjectWithSite {
 public:
  // The text is read anew for each object but kept for the whole process, so a new object also
  // changes what existing ones insert and compare.
  CContextMenu() {
    ReadMenuText();
    ++g_locks;
  }

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // IUnknown is answered through the IContextMenu base, so each request for it yields the same
    // pointer, as COM's identity rule demands.
    if (iid == IID_IUnknown || iid == IID_IContextMenu) {
      *object = static_cast<IContextMenu*>(this);
    } else if (iid == IID_IObjectWithSite) {
      *object = static_cast<IObjectWithSite*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    // The count is kept in a local because the member is gone after `delete this`.
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  // The position asked for by the host is ignored and the item goes to the top. The first id is
  // remembered because GetCommandString compares against it.
  HRESULT QueryContextMenu(HMENU menu, UINT, UINT first_id, UINT last_id, UINT) override {
    if (last_id < first_id) return E_INVALIDARG;
    g_first_id = first_id;
    g_menu = menu;
    if (!InsertMenu(menu, 0, MF_BYPOSITION | MF_STRING, first_id, g_menu_text.c_str())) return E_FAIL;
    return 1;  // one identifier used
  }

  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override {
    if (info == nullptr) return E_POINTER;
    if (info->cbSize != kCmInvokeCommandInfoSize) return E_INVALIDARG;
    const auto verb = reinterpret_cast<uintptr_t>(info->lpVerb);
    // The verb is either a small number or a pointer to text. The high half is tested first so
    // that a number is never read as a string. The text must equal the menu text, and other verbs
    // return S_OK without starting anything.
    if ((verb >> 16) != 0 && g_menu_text == info->lpVerb) {
      PROCESS_INFORMATION process{};
      if (CreateProcess(u"Cardkeeper.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &process)) {
        // Closing the handles doesn't end the program; it only gives up this process's hold on it.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
      }
    }
    return S_OK;
  }

  HRESULT GetCommandString(UINT_PTR command, UINT, UINT*, LPWSTR name, UINT chars) override {
    if (command != g_first_id) return E_FAIL;
    // Also keeps `chars - 1` below from wrapping round when the buffer size is zero.
    if (name == nullptr || chars == 0) return S_OK;
    // Leaves room for the terminator: a text of 20 characters in a buffer of 8 gives 7 characters
    // and the zero.
    const size_t n = std::min<size_t>(g_menu_text.size(), chars - 1);
    std::copy_n(g_menu_text.begin(), n, name);
    name[n] = u'\0';
    return S_OK;
  }

  HRESULT SetSite(IUnknown* site) override {
    // The new site is referenced before the old one is released, so setting the same site again
    // can't drop its last reference. A null site only clears the old one.
    if (site) site->AddRef();
    if (site_) site_->Release();
    site_ = site;
    return S_OK;
  }
  HRESULT GetSite(REFIID iid, void** site) override {
    if (site == nullptr) return E_POINTER;
    if (site_ == nullptr) {
      *site = nullptr;
      return E_FAIL;
    }
    // The caller receives its own reference through QueryInterface and must release it.
    return site_->QueryInterface(iid, site);
  }

 private:
  // Private, so the object can only end through Release.
  ~CContextMenu() {
    if (site_) site_->Release();
    --g_locks;
  }
  // Starts at 1, the creator's reference, which CreateInstance gives back after its
  // QueryInterface. The factory below starts at 0 instead.
  std::atomic<LONG> refs_{1};
  IUnknown* site_ = nullptr;
};

class CContextMenuClassFactory final : public IClassFactory {
 public:
  CContextMenuClassFactory() { ++g_locks; }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
  ULONG Release() override {
    const LONG left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_INVALIDARG;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* menu = new (std::nothrow) CContextMenu;
    if (menu == nullptr) return E_OUTOFMEMORY;
    // On success the caller's reference is the one left after Release. If the interface is
    // refused, Release drops the last reference and destroys the object.
    const HRESULT hr = static_cast<IContextMenu*>(menu)->QueryInterface(iid, object);
    static_cast<IContextMenu*>(menu)->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 private:
  ~CContextMenuClassFactory() { --g_locks; }
  std::atomic<LONG> refs_{0};
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = module;
  return TRUE;
}

__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_INVALIDARG;
  *object = nullptr;
  if (!(clsid == kClsidCardopen)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new (std::nothrow) CContextMenuClassFactory;
  if (factory == nullptr) return E_OUTOFMEMORY;
  // The factory's count starts at 0, so this reference keeps it alive during QueryInterface. The
  // Release below then leaves the caller's reference, or destroys the factory if the interface was
  // refused.
  factory->AddRef();
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return g_locks.load() == 0 ? S_OK : S_FALSE; }

// Class key, server path and Contacts entry are written in this order, each only after the one
// before succeeded. The Contacts entry therefore can't name a class whose path was not stored.
__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  WCHAR path[MAX_PATH] = {};
  GetModuleFileName(g_module, path, MAX_PATH);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, kClsidKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return S_OK;
  }
  HRESULT step = SetDefault(key, u"Menu Plugin");
  RegCloseKey(key);
  if (step != S_OK ||
      RegCreateKeyEx(HKEY_CLASSES_ROOT, kInprocKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return S_OK;
  }
  step = SetDefault(key, path);
  RegCloseKey(key);
  if (step != S_OK ||
      RegCreateKeyEx(HKEY_LOCAL_MACHINE, kContactsKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return S_OK;
  }
  SetDefault(key, u"SIM FORM AP");
  RegCloseKey(key);
  return S_OK;
}

__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  // The subkey goes first, and the class key follows only when that worked. The Contacts entry is
  // left in place.
  if (RegDeleteKey(HKEY_CLASSES_ROOT, kInprocKey) == ERROR_SUCCESS) RegDeleteKey(HKEY_CLASSES_ROOT, kClsidKey);
  return S_OK;
}

}  // extern "C"
