// Property sheets: pages made from dialog templates (with their callback, title and the parent's
// reference count), and sheets run modally (or maximised) with their callback, the page
// notifications of apply, reset, help, activation and cancel, and an end result.
//
// A sheet is a "Dialog" window holding a tab control (id 12320), the OK, Cancel and Apply buttons
// (IDOK, IDCANCEL, 12321) and the pages, each a child dialog made when first shown. Notifications
// reach a page's dialog procedure as WM_NOTIFY with a PSHNOTIFY whose hwndFrom is the sheet; a
// page answers through DWLP_MSGRESULT.
//
// Threading: the sheet runs on the caller's thread; PropertySheet returns when the sheet ends.
#pragma once

#include "platform/kernel/types.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/window/window.h"

struct PROPSHEETPAGE;
using LPFNPSPCALLBACK = UINT (*)(HWND, UINT, PROPSHEETPAGE*);
// The phone's record is 40 bytes (4-byte pointers); dwSize may be that or this host's size.
struct PROPSHEETPAGE {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  LPCWSTR pszTemplate;
  HICON hIcon;
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACK pfnCallback;
  UINT* pcRefParent;
};
inline constexpr DWORD kPropSheetPagePhoneSize = 40;
struct PROPSHEETPAGE_HANDLE;
using HPROPSHEETPAGE = PROPSHEETPAGE_HANDLE*;
using LPFNADDPROPSHEETPAGE = BOOL (*)(HPROPSHEETPAGE, LPARAM);

inline constexpr DWORD PSP_DEFAULT = 0x0000;
inline constexpr DWORD PSP_DLGINDIRECT = 0x0001;
inline constexpr DWORD PSP_USETITLE = 0x0008;
inline constexpr DWORD PSP_HASHELP = 0x0020;
inline constexpr DWORD PSP_USEREFPARENT = 0x0040;
inline constexpr DWORD PSP_USECALLBACK = 0x0080;
inline constexpr UINT PSPCB_RELEASE = 1;
inline constexpr UINT PSPCB_CREATE = 2;

using PFNPROPSHEETCALLBACK = int (*)(HWND, UINT, LPARAM);
struct PROPSHEETHEADER {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  HICON hIcon;
  LPCWSTR pszCaption;
  UINT nPages;
  UINT nStartPage;
  // PSH_PROPSHEETPAGE: an array of page records; otherwise of page handles.
  const PROPSHEETPAGE* ppsp;
  HPROPSHEETPAGE* phpage;
  PFNPROPSHEETCALLBACK pfnCallback;
};
inline constexpr DWORD PSH_PROPSHEETPAGE = 0x0008;
inline constexpr DWORD PSH_NOAPPLYNOW = 0x0080;
inline constexpr DWORD PSH_USECALLBACK = 0x0100;
inline constexpr DWORD PSH_MAXIMIZE = 0x2000;
inline constexpr UINT PSCB_INITIALIZED = 1;
inline constexpr UINT PSCB_PRECREATE = 2;
inline constexpr UINT PSCB_GETVERSION = 5;
// lParam: a buffer of MAX_PATH units the callback fills with the sheet's title.
inline constexpr UINT PSCB_GETTITLE = 6;

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};
inline constexpr UINT PSN_SETACTIVE = static_cast<UINT>(-200);
inline constexpr UINT PSN_KILLACTIVE = static_cast<UINT>(-201);
inline constexpr UINT PSN_APPLY = static_cast<UINT>(-202);
inline constexpr UINT PSN_RESET = static_cast<UINT>(-203);
inline constexpr UINT PSN_HELP = static_cast<UINT>(-205);
inline constexpr UINT PSN_QUERYCANCEL = static_cast<UINT>(-209);
inline constexpr LRESULT PSNRET_NOERROR = 0;
inline constexpr LRESULT PSNRET_INVALID = 1;
inline constexpr LRESULT PSNRET_INVALID_NOCHANGEPAGE = 2;

inline constexpr UINT PSM_SETCURSEL = WM_USER + 101;
inline constexpr UINT PSM_CHANGED = WM_USER + 104;
inline constexpr UINT PSM_RESTARTWINDOWS = WM_USER + 105;
inline constexpr UINT PSM_REBOOTSYSTEM = WM_USER + 106;
inline constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
inline constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
inline constexpr WPARAM PSBTN_OK = 3;
inline constexpr WPARAM PSBTN_APPLYNOW = 4;
inline constexpr WPARAM PSBTN_CANCEL = 5;
inline constexpr WPARAM PSBTN_HELP = 6;
inline constexpr int ID_PSRESTARTWINDOWS = 2;
inline constexpr int ID_PSREBOOTSYSTEM = 3;
inline constexpr int kSheetTabControlId = 12320;
inline constexpr int kSheetApplyButtonId = 12321;

// Copies the record; with PSP_USECALLBACK asks the callback (PSPCB_CREATE; 0 refuses the page)
// and with PSP_USEREFPARENT counts the page in *pcRefParent until it is destroyed.
HPROPSHEETPAGE CreatePropertySheetPage(const PROPSHEETPAGE* page);
// Only for a page not handed to a sheet (a sheet destroys its pages when it ends).
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Runs the sheet: 1 after OK (or ID_PSRESTARTWINDOWS / ID_PSREBOOTSYSTEM when a page asked for
// it), 0 after Cancel, -1 when the sheet could not be made.
INT_PTR PropertySheet(const PROPSHEETHEADER* header);

namespace platform::ui {

// Pages alive in this process, for reference checks.
std::size_t PropertySheetPageCount();
// The sheet of this process now running, if any, and its current page index.
HWND CurrentSheet();
int CurrentSheetPage(HWND sheet);
// The title a page of the running sheet shows.
std::u16string SheetPageTitle(HWND sheet, int index);
int SheetPageCount(HWND sheet);

}  // namespace platform::ui
