// Dialogs and the basic controls: dialogs made from DIALOG/DIALOGEX templates (modeless, and
// modal with a nested message loop), the dialog manager's keyboard handling, dialog items by id,
// dialog units, keyboard focus, enabling, and the button, static and edit controls.
//
// The dialog class is "Dialog"; its window keeps the dialog procedure, the message result and a
// user slot at DWLP_DLGPROC, DWLP_MSGRESULT and DWLP_USER, so a dialog procedure answers a
// message whose result matters with SetWindowLongPtr(hDlg, DWLP_MSGRESULT, value) and TRUE.
//
// Dialog units: a template's coordinates are in units of the dialog's font (x in quarters of the
// average character width, y in eighths of the character height). Until the text layer measures
// fonts the base units follow from the font's point size at the device's 96 dpi: height =
// points * 96 / 72 rounded + 2, width = (height * 6 + 6) / 13; 8 points give 6 x 13, as the
// platform's default dialog font does.
//
// Threading: a dialog and its controls belong to the thread that creates them. Focus is per
// thread. A modal dialog blocks its caller in DialogBoxParam, which dispatches the thread's
// messages (other windows, timers, sends from other threads) until EndDialog.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = 8;
inline constexpr int DWLP_USER = 16;
inline constexpr int DLGWINDOWEXTRA = 24;

// Dialog styles.
inline constexpr DWORD DS_ABSALIGN = 0x01;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_NOFAILCREATE = 0x10;
inline constexpr DWORD DS_CONTROL = 0x400;
inline constexpr DWORD DS_CENTER = 0x800;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;

// Messages of dialogs and controls.
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
// The head of every WM_NOTIFY record.
struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr WORD DC_HASDEFID = 0x534B;

inline constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | static_cast<DWORD>(high) << 16);
}
inline constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  return static_cast<LPARAM>(static_cast<DWORD>(low) | static_cast<DWORD>(high) << 16);
}

// Keys the dialog manager and the controls act on.
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_SHIFT = 0x10;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_DELETE = 0x2E;

// Buttons.
inline constexpr DWORD BS_PUSHBUTTON = 0x0;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
inline constexpr DWORD BS_CHECKBOX = 0x2;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x3;
inline constexpr DWORD BS_RADIOBUTTON = 0x4;
inline constexpr DWORD BS_3STATE = 0x5;
inline constexpr DWORD BS_AUTO3STATE = 0x6;
inline constexpr DWORD BS_GROUPBOX = 0x7;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x9;
inline constexpr DWORD BS_OWNERDRAW = 0xB;
inline constexpr DWORD BS_TYPEMASK = 0xF;
inline constexpr DWORD BS_NOTIFY = 0x4000;
inline constexpr UINT BM_GETCHECK = 0x00F0;
inline constexpr UINT BM_SETCHECK = 0x00F1;
inline constexpr UINT BM_GETSTATE = 0x00F2;
inline constexpr UINT BM_SETSTATE = 0x00F3;
inline constexpr UINT BM_SETSTYLE = 0x00F4;
inline constexpr UINT BM_CLICK = 0x00F5;
inline constexpr WPARAM BST_UNCHECKED = 0;
inline constexpr WPARAM BST_CHECKED = 1;
inline constexpr WPARAM BST_INDETERMINATE = 2;
inline constexpr LRESULT BST_PUSHED = 4;
inline constexpr LRESULT BST_FOCUS = 8;
inline constexpr WORD BN_CLICKED = 0;
inline constexpr WORD BN_SETFOCUS = 6;
inline constexpr WORD BN_KILLFOCUS = 7;

// Statics.
inline constexpr DWORD SS_LEFT = 0x0;
inline constexpr DWORD SS_CENTER = 0x1;
inline constexpr DWORD SS_RIGHT = 0x2;
inline constexpr DWORD SS_ICON = 0x3;
inline constexpr DWORD SS_BITMAP = 0xE;
inline constexpr DWORD SS_TYPEMASK = 0x1F;
inline constexpr DWORD SS_NOTIFY = 0x100;
inline constexpr UINT STM_SETICON = 0x0170;
inline constexpr UINT STM_GETICON = 0x0171;
inline constexpr UINT STM_SETIMAGE = 0x0172;
inline constexpr UINT STM_GETIMAGE = 0x0173;
inline constexpr WORD STN_CLICKED = 0;

// Edits.
inline constexpr DWORD ES_MULTILINE = 0x4;
inline constexpr DWORD ES_UPPERCASE = 0x8;
inline constexpr DWORD ES_LOWERCASE = 0x10;
inline constexpr DWORD ES_PASSWORD = 0x20;
inline constexpr DWORD ES_READONLY = 0x800;
inline constexpr DWORD ES_NUMBER = 0x2000;
inline constexpr UINT EM_GETSEL = 0x00B0;
inline constexpr UINT EM_SETSEL = 0x00B1;
inline constexpr UINT EM_REPLACESEL = 0x00C2;
inline constexpr UINT EM_LIMITTEXT = 0x00C5;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x00CC;
inline constexpr UINT EM_SETREADONLY = 0x00CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x00D2;
inline constexpr UINT EM_GETLIMITTEXT = 0x00D5;
// The phone's input-mode message of edits (text, numbers).
inline constexpr UINT EM_SETINPUTMODE = 0x00DE;
inline constexpr UINT EM_GETINPUTMODE = 0x00DD;
inline constexpr WORD EN_SETFOCUS = 0x0100;
inline constexpr WORD EN_KILLFOCUS = 0x0200;
inline constexpr WORD EN_CHANGE = 0x0300;
inline constexpr WORD EN_UPDATE = 0x0400;
inline constexpr WORD EN_MAXTEXT = 0x0501;

// List boxes and combo boxes (their list): strings with item data, a selection, sorting.
inline constexpr DWORD LBS_NOTIFY = 0x1;
inline constexpr DWORD LBS_SORT = 0x2;
inline constexpr DWORD CBS_DROPDOWNLIST = 0x3;
inline constexpr DWORD CBS_SORT = 0x100;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT CB_ERR = -1;
inline constexpr UINT LB_ADDSTRING = 0x0180;
inline constexpr UINT LB_INSERTSTRING = 0x0181;
inline constexpr UINT LB_DELETESTRING = 0x0182;
inline constexpr UINT LB_RESETCONTENT = 0x0184;
inline constexpr UINT LB_SETCURSEL = 0x0186;
inline constexpr UINT LB_GETCURSEL = 0x0188;
inline constexpr UINT LB_GETTEXT = 0x0189;
inline constexpr UINT LB_GETTEXTLEN = 0x018A;
inline constexpr UINT LB_GETCOUNT = 0x018B;
inline constexpr UINT LB_FINDSTRING = 0x018F;
inline constexpr UINT LB_GETITEMDATA = 0x0199;
inline constexpr UINT LB_SETITEMDATA = 0x019A;
inline constexpr UINT LB_FINDSTRINGEXACT = 0x01A2;
inline constexpr WORD LBN_SELCHANGE = 1;
inline constexpr UINT CB_ADDSTRING = 0x0143;
inline constexpr UINT CB_DELETESTRING = 0x0144;
inline constexpr UINT CB_GETCOUNT = 0x0146;
inline constexpr UINT CB_GETCURSEL = 0x0147;
inline constexpr UINT CB_GETLBTEXT = 0x0148;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0149;
inline constexpr UINT CB_INSERTSTRING = 0x014A;
inline constexpr UINT CB_RESETCONTENT = 0x014B;
inline constexpr UINT CB_FINDSTRING = 0x014C;
inline constexpr UINT CB_SETCURSEL = 0x014E;
inline constexpr UINT CB_GETITEMDATA = 0x0150;
inline constexpr UINT CB_SETITEMDATA = 0x0151;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x0158;
inline constexpr WORD CBN_SELCHANGE = 1;

// Clipboard (of the process).
inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_UNICODETEXT = 13;

#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif

// The state of a key as the dialog manager and controls saw it (bit 0x8000: down), from the
// WM_KEYDOWN/WM_KEYUP messages handled by IsDialogMessage and the controls of the process.
SHORT GetKeyState(int virtualKey);

// Dialogs. The template is a DIALOG or DIALOGEX resource of `instance`.
HWND CreateDialogParam(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
HWND CreateDialog(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc);
INT_PTR DialogBoxParam(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc, LPARAM param);
INT_PTR DialogBox(HINSTANCE instance, LPCWSTR name, HWND parent, DLGPROC proc);
// A modal dialog ends with `result` once its procedure returns; a modeless one is hidden.
BOOL EndDialog(HWND dialog, INT_PTR result);
LRESULT DefDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Keyboard handling of a dialog (Tab and Shift+Tab move the focus among WS_TABSTOP controls,
// Enter presses the default button, Escape IDCANCEL); other messages of the dialog and its
// controls are dispatched. FALSE when the message is not for this dialog.
BOOL IsDialogMessage(HWND dialog, MSG* msg);

HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND control);
LRESULT SendDlgItemMessage(HWND dialog, int id, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemText(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemText(HWND dialog, int id, LPWSTR buffer, int maxCount);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// *translated is FALSE (and 0 returned) when the text is not a number or overflows.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous);
// Dialog units to pixels, by the dialog's font.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The base units of dialogs without a font: width in the low word, height in the high.
LONG GetDialogBaseUnits();

// Focus and enabling.
HWND SetFocus(HWND hwnd);
HWND GetFocus();
namespace platform::ui {
// The focus window of a thread of this process (null when it has none).
HWND FocusOfThread(DWORD threadId);
}  // namespace platform::ui
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);

// The clipboard of the process: text only.
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// `data`: a LocalAlloc block holding NUL-terminated UTF-16 text, which the clipboard then owns.
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
// A format number for `name` (compared without regard to case), the same in every process of the
// device: the number space of RegisterWindowMessage, as on the platform; 0 for a null or empty name.
UINT RegisterClipboardFormat(LPCWSTR name);

// Scroll bars: of a window (SB_HORZ, SB_VERT: kept whether or not the style shows them) or a
// SCROLLBAR control (SB_CTL). Positions are kept within min..max - page + 1.
inline constexpr int SB_HORZ = 0;
inline constexpr int SB_VERT = 1;
inline constexpr int SB_CTL = 2;
inline constexpr UINT SIF_RANGE = 0x1;
inline constexpr UINT SIF_PAGE = 0x2;
inline constexpr UINT SIF_POS = 0x4;
inline constexpr UINT SIF_DISABLENOSCROLL = 0x8;
inline constexpr UINT SIF_TRACKPOS = 0x10;
inline constexpr UINT SIF_ALL = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_TRACKPOS;
inline constexpr WORD SB_LINEUP = 0;
inline constexpr WORD SB_LINEDOWN = 1;
inline constexpr WORD SB_PAGEUP = 2;
inline constexpr WORD SB_PAGEDOWN = 3;
inline constexpr WORD SB_THUMBPOSITION = 4;
inline constexpr WORD SB_THUMBTRACK = 5;
inline constexpr WORD SB_ENDSCROLL = 8;
inline constexpr UINT SW_SCROLLCHILDREN = 0x1;
inline constexpr UINT SW_INVALIDATE = 0x2;
inline constexpr UINT SW_ERASE = 0x4;
struct SCROLLINFO {
  UINT cbSize;
  UINT fMask;
  int nMin;
  int nMax;
  UINT nPage;
  int nPos;
  int nTrackPos;
};
struct HRGN__;
using HRGN = HRGN__*;
struct HBITMAP__;
using HBITMAP = HBITMAP__*;
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw);
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info);
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw);
int GetScrollPos(HWND hwnd, int bar);
BOOL SetScrollRange(HWND hwnd, int bar, int min, int max, BOOL redraw);
BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show);
// With SW_SCROLLCHILDREN the children move by (dx, dy); nothing is drawn here (the screen
// composes windows where they are). Returns SIMPLEREGION (2), or 0 for a bad window.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update_region,
                   RECT* update, UINT flags);

// The caret of the calling thread (one at a time, hidden until shown).
BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
BOOL DestroyCaret();
BOOL ShowCaret(HWND hwnd);
BOOL HideCaret(HWND hwnd);
BOOL SetCaretPos(int x, int y);
BOOL GetCaretPos(POINT* point);

namespace platform::ui {

// Records a key as down or up for GetKeyState (key injection and accelerators use it).
void SetKeyState(int virtualKey, bool down);

struct ScrollState {
  int min = 0;
  int max = 0;
  UINT page = 0;
  int pos = 0;
  bool shown = false;
};
ScrollState ScrollBarState(HWND hwnd, int bar);
struct CaretState {
  HWND owner = nullptr;
  int width = 0;
  int height = 0;
  POINT pos{0, 0};
  bool visible = false;
};
CaretState CaretOfThread();

// Registers "Dialog", "BUTTON", "STATIC", "EDIT", "LISTBOX" and "COMBOBOX" for the process (done by the dialog
// functions themselves; a program that creates controls directly calls it first).
void RegisterDialogClasses();

// A dialog from template bytes of known size (the bytes are checked against it).
HWND CreateDialogFromTemplate(HINSTANCE instance, std::span<const std::uint8_t> bytes, HWND parent,
                              DLGPROC proc, LPARAM param);
INT_PTR DialogBoxFromTemplate(HINSTANCE instance, std::span<const std::uint8_t> bytes, HWND parent,
                              DLGPROC proc, LPARAM param);

// The dialog's base units (x, y) in pixels.
POINT DialogBaseUnits(HWND dialog);
// Base units of a font of `points` at 96 dpi (see the header comment).
POINT BaseUnitsForPoints(int points);

// What a probe reads and does with the controls, in process: the check state, the edit text as
// typed (not masked), and a click as a tap (button down and up) would make it.
int ButtonCheck(HWND button);
BOOL ClickControl(HWND control);
// Selects row `index` of a list box or combo box as a tap would (the SELCHANGE notification
// follows); FALSE for an index out of range.
BOOL SelectListItem(HWND list, int index);
// Types `text` into an edit at its selection, as WM_CHAR per character.
BOOL TypeText(HWND edit, std::u16string_view text);

}  // namespace platform::ui
