// Property-sheet extensions: the interfaces that a sheet's host (the Phone control-panel applet)
// asks of the in-process servers registered under its PropertySheetHandlers key. The host calls
// Initialize, then AddPages with its add-page callback, then releases the object; the pages it
// was given keep their module loaded through the pages' parent reference count.
#pragma once

#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/ui/propsheet/propsheet.h"

// {000214E8-0000-0000-C000-000000000046}, {000214E9-0000-0000-C000-000000000046}.
inline constexpr IID IID_IShellExtInit = {0x000214E8, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IShellPropSheetExt = {0x000214E9, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Initialize's data object (platform/com): the sheets of this system pass none.
struct ITEMIDLIST;
using LPCITEMIDLIST = const ITEMIDLIST*;

class IShellExtInit : public IUnknown {
 public:
  virtual HRESULT Initialize(LPCITEMIDLIST folder, IDataObject* data, HKEY program_key) = 0;

 protected:
  ~IShellExtInit() = default;
};

class IShellPropSheetExt : public IUnknown {
 public:
  virtual HRESULT AddPages(LPFNADDPROPSHEETPAGE add_page, LPARAM param) = 0;
  virtual HRESULT ReplacePage(UINT page_id, LPFNADDPROPSHEETPAGE replace_with, LPARAM param) = 0;

 protected:
  ~IShellPropSheetExt() = default;
};
