// The phone shell's helpers for programs: menu bars with soft keys, dialog initialisation, the
// input panel, tap-and-hold, the wait cursor, images from files, notification bubbles and tray
// icons (kept as records for the screen and the probe), and the display settings of the device
// (platform type, screen size, dpi, orientation; rotation tells every window).
//
// Display settings are registry values of the device under the key Software\Phone\Display of
// HKEY_LOCAL_MACHINE: "Width" and "Height" (pixels in the current orientation, default 240 x 320), "Dpi"
// (96), "Angle" (0, 90, 180, 270) and "PlatformType" ("PocketPC"); so every process of a device
// sees the same screen.
//
// Threading: any thread; a menu bar belongs to the thread that made it (it is a window).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/unknown.h"
#include "platform/kernel/types.h"
#include "platform/window/window.h"

struct HBITMAP__;
using HBITMAP = HBITMAP__*;

// ---- menu bars ----
// The record has the phone's 36-byte size there (4-byte pointers); on this host the same fields
// are wider, and either size is accepted in cbSize.
struct SHMENUBARINFO {
  DWORD cbSize;
  HWND hwndParent;
  DWORD dwFlags;
  UINT nToolBarId;
  HINSTANCE hInstRes;
  int nBmpId;
  int cBmpImages;
  HWND hwndMB;
  DWORD clrBk;
};
inline constexpr DWORD kShMenuBarInfoPhoneSize = 36;
inline constexpr DWORD SHCMBF_EMPTYBAR = 0x0001;
inline constexpr DWORD SHCMBF_HIDDEN = 0x0002;
inline constexpr DWORD SHCMBF_HIDESIPBUTTON = 0x0004;
inline constexpr DWORD SHCMBF_COLORBK = 0x0008;
inline constexpr DWORD SHCMBF_HMENU = 0x0010;  // nToolBarId is an HMENU's menu resource
inline constexpr UINT SHCMBM_GETSUBMENU = WM_USER + 401;
inline constexpr UINT SHCMBM_GETMENU = WM_USER + 402;
// wParam: the key (VK_ESCAPE 0x1B Back, 0x72 Talk); lParam: MAKELPARAM(mask, flags) of
// SHMBOF_NODEFAULT (the shell does not act on it) and SHMBOF_NOTIFY (the parent gets WM_HOTKEY
// with the key in the high word of lParam).
inline constexpr UINT SHCMBM_OVERRIDEKEY = WM_USER + 403;
inline constexpr WORD SHMBOF_NODEFAULT = 0x0001;
inline constexpr WORD SHMBOF_NOTIFY = 0x0002;
// Creates the bar under `hwndParent` from the RCDATA menu-bar record nToolBarId of hInstRes
// (menu id, button count, then per button: image, command, state, style, string id, 0, pop-up
// index or 0xFFFF), or, without such a record, from MENU nToolBarId (each top-level item one soft
// key). Sets hwndMB.
BOOL SHCreateMenuBar(SHMENUBARINFO* info);

// ---- dialogs, done button, full screen ----
struct SHINITDLGINFO {
  DWORD dwMask;
  HWND hDlg;
  DWORD dwFlags;
};
inline constexpr DWORD SHIDIM_FLAGS = 0x0001;
inline constexpr DWORD SHIDIF_DONEBUTTON = 0x0001;
inline constexpr DWORD SHIDIF_SIZEDLG = 0x0002;
inline constexpr DWORD SHIDIF_SIZEDLGFULLSCREEN = 0x0004;
inline constexpr DWORD SHIDIF_SIPDOWN = 0x0008;
inline constexpr DWORD SHIDIF_FULLSCREENNOMENUBAR = 0x0010;
inline constexpr DWORD SHIDIF_EMPTYMENU = 0x0020;
inline constexpr DWORD SHIDIF_WANTSCROLLBAR = 0x0040;
// Sizes the dialog to the screen (less the menu bar unless FULLSCREENNOMENUBAR) and records its
// flags; SIPDOWN lowers the input panel.
BOOL SHInitDialog(SHINITDLGINFO* info);
inline constexpr DWORD SHDB_SHOW = 0x0001;
inline constexpr DWORD SHDB_HIDE = 0x0002;
BOOL SHDoneButton(HWND hwnd, DWORD state);
inline constexpr DWORD SHFS_SHOWTASKBAR = 0x0001;
inline constexpr DWORD SHFS_HIDETASKBAR = 0x0002;
inline constexpr DWORD SHFS_SHOWSIPBUTTON = 0x0004;
inline constexpr DWORD SHFS_HIDESIPBUTTON = 0x0008;
inline constexpr DWORD SHFS_SHOWSTARTICON = 0x0010;
inline constexpr DWORD SHFS_HIDESTARTICON = 0x0020;
BOOL SHFullScreen(HWND hwnd, DWORD state);

// ---- input panel ----
inline constexpr DWORD SIPF_OFF = 0x0;
inline constexpr DWORD SIPF_ON = 0x1;
inline constexpr UINT SPI_SETSIPINFO = 224;
inline constexpr UINT SPI_GETSIPINFO = 225;
struct SIPINFO {
  DWORD cbSize;
  DWORD fdwFlags;
  RECT rcVisibleDesktop;
  RECT rcSipRect;
  DWORD dwImDataSize;
  void* pvImData;
};
// Raising or lowering the panel tells every top-level window (WM_SETTINGCHANGE, SPI_SETSIPINFO).
BOOL SipShowIM(DWORD flags);
BOOL SipGetInfo(SIPINFO* info);
enum SIPSTATE { SIP_UP = 0, SIP_DOWN, SIP_FORCEDOWN, SIP_UNCHANGED, SIP_INPUTDIALOG };
BOOL SHSipPreference(HWND hwnd, SIPSTATE state);

// ---- tap-and-hold ----
struct SHRGINFO {
  DWORD cbSize;
  HWND hwndClient;
  POINT ptDown;
  DWORD dwFlags;
};
inline constexpr DWORD SHRG_RETURNCMD = 0x0001;
inline constexpr DWORD SHRG_NOTIFYPARENT = 0x0002;
inline constexpr DWORD SHRG_LONGDELAY = 0x0008;
inline constexpr DWORD GN_CONTEXTMENU = 1000;
struct NMRGINFO {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
  POINT ptAction;
  DWORD dwItemSpec;
};
// GN_CONTEXTMENU when the tap now being handled is held (platform::ui::TapAndHold), else 0.
// With SHRG_NOTIFYPARENT the parent of hwndClient gets WM_NOTIFY with NMRGINFO instead.
DWORD SHRecognizeGesture(SHRGINFO* info);

// ---- cursor ----
inline const LPCWSTR IDC_ARROW = reinterpret_cast<LPCWSTR>(32512);
inline const LPCWSTR IDC_WAIT = reinterpret_cast<LPCWSTR>(32514);
HCURSOR LoadCursor(HINSTANCE instance, LPCWSTR name);
HCURSOR SetCursor(HCURSOR cursor);
HCURSOR GetCursor();

// ---- images ----
// A bitmap from a .bmp or .png file on the device (CE path); null (ERROR_INVALID_DATA) for other
// or damaged files, ERROR_FILE_NOT_FOUND for none.
HBITMAP SHLoadImageFile(LPCWSTR path);

// ---- tray icons ----
struct NOTIFYICONDATA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[64];
};
inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;
inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;
// Adding an existing (window, id) or modifying or deleting a missing one fails.
BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data);

// ---- notification bubbles ----
enum SHNP { SHNP_INFORM = 0x1B1, SHNP_ICONIC };
inline constexpr DWORD SHNF_STRAIGHTTOTRAY = 0x1;
inline constexpr DWORD SHNF_CRITICAL = 0x2;
inline constexpr DWORD SHNF_FORCEMESSAGE = 0x8;
inline constexpr DWORD SHNF_DISPLAYON = 0x10;
inline constexpr DWORD SHNF_SILENT = 0x20;
inline constexpr DWORD SHNF_TITLETIME = 0x80;
struct SHNOTIFICATIONDATA {
  DWORD cbStruct;
  DWORD dwID;
  SHNP npPriority;
  DWORD csDuration;
  HICON hicon;
  DWORD grfFlags;
  CLSID clsid;
  HWND hwndSink;
  LPCWSTR pszHTML;
  LPCWSTR pszTitle;
  LPARAM lParam;
};
// The bubble is kept (a copy of its texts) until removed; adding (clsid, id) again replaces it.
HRESULT SHNotificationAdd(SHNOTIFICATIONDATA* data);
HRESULT SHNotificationUpdate(DWORD mask, SHNOTIFICATIONDATA* data);
HRESULT SHNotificationRemove(const CLSID* clsid, DWORD id);

// ---- display settings ----
inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
// The screen's size as the display settings have it; the icon sizes ExtractIconEx gives (32, 16).
int GetSystemMetrics(int index);

// The user-interface language: the device setting "CurLang" (REG_DWORD) under HKEY_CURRENT_USER
// MUI when it holds a language id (1 to 0xFFFF), else US English 0x0409.
using LANGID = WORD;
inline constexpr LANGID kDefaultUiLanguage = 0x0409;
LANGID GetUserDefaultUILanguage();
inline constexpr UINT SPI_GETPLATFORMTYPE = 257;
// SPI_GETPLATFORMTYPE: the platform type into `param` (a buffer of `uiParam` bytes).
BOOL SystemParametersInfo(UINT action, UINT uiParam, void* param, UINT winIni);
inline constexpr DWORD DM_DISPLAYORIENTATION = 0x00800000;
inline constexpr DWORD DM_DISPLAYQUERYORIENTATION = 0x01000000;
inline constexpr DWORD DMDO_0 = 0;
inline constexpr DWORD DMDO_90 = 1;
inline constexpr DWORD DMDO_180 = 2;
inline constexpr DWORD DMDO_270 = 4;
struct DEVMODE {
  WORD dmSize;
  DWORD dmFields;
  DWORD dmPelsWidth;
  DWORD dmPelsHeight;
  DWORD dmDisplayOrientation;
  DWORD dmDisplayQuery;
};
inline constexpr LONG DISP_CHANGE_SUCCESSFUL = 0;
inline constexpr LONG DISP_CHANGE_BADMODE = -2;
inline constexpr LONG DISP_CHANGE_BADPARAM = -5;
// With DM_DISPLAYORIENTATION turns the screen (90 and 270 swap width and height) and tells every
// top-level window: WM_SETTINGCHANGE with wParam SETTINGCHANGE_RESET (0x3002). With
// DM_DISPLAYQUERYORIENTATION answers the supported angles in dmDisplayOrientation.
inline constexpr WPARAM SETTINGCHANGE_RESET = 0x3002;
// With CDS_TEST and DM_DISPLAYORIENTATION nothing turns: the current orientation comes back in
// dmDisplayOrientation.
inline constexpr DWORD CDS_TEST = 0x00000002;
inline constexpr DWORD CDS_RESET = 0x40000000;
LONG ChangeDisplaySettingsEx(LPCWSTR device, DEVMODE* mode, HWND hwnd, DWORD flags, void* param);

// ---- launches ----
struct SHELLEXECUTEINFO {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
};
// Recorded (platform::ui::Launches) rather than run: the programs it names are outside this
// system. hInstApp is set to 33 (success).
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info);

// The vibrator: Vibrate starts it (`count` notes of a pattern at `notes`, none for a plain
// vibration; `repeat`; `timeout_ms`, INFINITE for no limit), VibrateStop stops it. The device has
// no motor here: each switch is recorded (platform::ui::VibratorSwitches). E_INVALIDARG for a
// pattern count without notes.
HRESULT Vibrate(DWORD count, const void* notes, BOOL repeat, DWORD timeout_ms);
HRESULT VibrateStop();

namespace platform::ui {

struct SoftKey {
  std::u16string text;
  UINT command = 0;
  HMENU popup = nullptr;  // a soft key that opens a menu
  bool enabled = true;
};
struct MenuBarRecord {
  HWND bar = nullptr;
  HWND parent = nullptr;
  HMENU menu = nullptr;  // the menu the pop-ups come from
  std::vector<SoftKey> keys;
  std::vector<std::pair<WPARAM, WORD>> overrides;  // key, flags
};
// The menu bar of a window (its parent's bar), if any.
std::optional<MenuBarRecord> MenuBarOf(HWND parent);
// Presses soft key `index` (0 left, 1 right) of the bar: WM_COMMAND to the parent, or the key's
// pop-up menu opened over the parent (TrackPopupMenu). FALSE for a bad bar or index.
BOOL PressSoftKey(HWND bar, int index);
// A key the bar overrides reaches the parent as WM_HOTKEY (high word of lParam: the key); TRUE
// when the bar took it.
BOOL PressHardwareKey(HWND parent, WPARAM key);

struct DialogShellState {
  DWORD initFlags = 0;
  bool doneButton = false;
  DWORD fullScreen = 0;
};
std::optional<DialogShellState> ShellStateOf(HWND hwnd);

bool InputPanelUp();

// Sends a held tap to `hwnd` at `pt`: WM_LBUTTONDOWN during which SHRecognizeGesture answers
// GN_CONTEXTMENU, then WM_LBUTTONUP.
BOOL TapAndHold(HWND hwnd, POINT pt);

HCURSOR CurrentCursor();

struct TrayIcon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callbackMessage = 0;
  HICON icon = nullptr;
  std::u16string tip;
};
std::vector<TrayIcon> TrayIcons();
// A tap on a tray icon: its callback message (wParam the id, lParam WM_LBUTTONDOWN, then
// WM_LBUTTONUP) posted to its window.
BOOL TapTrayIcon(HWND hwnd, UINT id);

struct Notification {
  CLSID clsid{};
  DWORD id = 0;
  SHNP priority = SHNP_INFORM;
  DWORD duration = 0;
  DWORD flags = 0;
  HWND sink = nullptr;
  std::u16string html;
  std::u16string title;
  LPARAM lParam = 0;
};
std::vector<Notification> Notifications();
// A command of a bubble's HTML ("cmd:N" links and soft keys): WM_COMMAND N to its sink.
BOOL PressNotificationCommand(const CLSID& clsid, DWORD id, WORD command);

struct Launch {
  std::u16string verb;
  std::u16string file;
  std::u16string parameters;
  int show = 0;
};
std::vector<Launch> Launches();

struct VibratorSwitch {
  bool on = false;
  DWORD tick = 0;  // GetTickCount at the switch
  BOOL repeat = FALSE;
  DWORD timeout_ms = 0;
};
std::vector<VibratorSwitch> VibratorSwitches();

struct DisplaySettings {
  int width = 240;
  int height = 320;
  int dpi = 96;
  int angle = 0;
  std::u16string platformType = u"PocketPC";
};
// The device's settings, from its registry (defaults where a value is missing or wrong).
DisplaySettings CurrentDisplay();

}  // namespace platform::ui
