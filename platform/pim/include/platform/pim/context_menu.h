// The interfaces by which the Contacts application adds the items of a context-menu extension to
// its menus: IContextMenu (QueryContextMenu, InvokeCommand, GetCommandString) and IObjectWithSite,
// and the command record it passes. The application is outside the system; an extension is an
// in-process COM server registered under
// HKEY_LOCAL_MACHINE\Software\Microsoft\Shell\Extensions\ContextMenus\AppView\MSContacts\{clsid}.
#pragma once

#include "platform/com/unknown.h"
#include "platform/window/window.h"

// {000214E4-0000-0000-C000-000000000046}
inline constexpr IID IID_IContextMenu = {0x000214E4, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
// {FC4801A3-2BA9-11CF-A229-00AA003D7352}
inline constexpr IID IID_IObjectWithSite = {
    0xFC4801A3, 0x2BA9, 0x11CF, {0xA2, 0x29, 0x00, 0xAA, 0x00, 0x3D, 0x73, 0x52}};

// The command record. The application's record size is 36 bytes (its 32-bit layout), and cbSize
// carries that constant whatever this host's layout takes. A verb whose high 16 bits are zero is a
// command offset, else a text.
inline constexpr DWORD kCmInvokeCommandInfoSize = 36;
struct CMINVOKECOMMANDINFO {
  DWORD cbSize;
  DWORD fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  DWORD dwHotKey;
  HANDLE hIcon;
};

inline constexpr UINT GCS_VERB = 0x0004;
inline constexpr UINT GCS_HELPTEXT = 0x0005;

class IContextMenu : public IUnknown {
 public:
  virtual HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first_id, UINT last_id, UINT flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
  // `name` is a UTF-16 buffer of `chars` characters.
  virtual HRESULT GetCommandString(UINT_PTR command, UINT type, UINT* reserved, LPWSTR name, UINT chars) = 0;

 protected:
  ~IContextMenu() = default;
};

class IObjectWithSite : public IUnknown {
 public:
  virtual HRESULT SetSite(IUnknown* site) = 0;
  virtual HRESULT GetSite(REFIID iid, void** site) = 0;

 protected:
  ~IObjectWithSite() = default;
};
