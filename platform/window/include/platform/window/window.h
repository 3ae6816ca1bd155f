// Windows and messages of the host: window classes, windows, per-thread message queues, post and
// send (also between the processes of one device), copy-data, timers, registered messages, window
// lookup across processes, the foreground window and message boxes.
//
// Threading contract:
// - A window belongs to the thread that created it; its window procedure runs only on that thread,
//   from DispatchMessage, from a send made to it (served while that thread is in GetMessage,
//   PeekMessage, WaitMessage or itself blocked in a send), or directly for a send from the same
//   thread.
// - A thread blocked in SendMessage serves sends made to it (re-entrant sends, nested modal loops)
//   but not posted messages or timers; those wait for its next GetMessage/PeekMessage.
// - Posted messages are kept in order for as long as the thread does not read its queue.
// - No lock of this layer is held while a window procedure or timer procedure runs.
//
// Not done here: painting, input, dialogs, controls and menus (a later layer builds on the class
// and window records below: cbWndExtra bytes, GWL_ID, the style words and the subclassing slot).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

struct HWND__;
using HWND = HWND__*;
struct HMENU__;
using HMENU = HMENU__*;
struct HICON__;
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__;
using HBRUSH = HBRUSH__*;

using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);

struct POINT {
  LONG x;
  LONG y;
};

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

struct WNDCLASS {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  const char16_t* lpszMenuName;
  const char16_t* lpszClassName;
};

// lParam of WM_CREATE and WM_NCCREATE.
struct CREATESTRUCT {
  void* lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  const char16_t* lpszName;
  const char16_t* lpszClass;
  DWORD dwExStyle;
};

// lParam of WM_COPYDATA. The receiver gets its own copy of lpData, valid only until its window
// procedure returns.
struct COPYDATASTRUCT {
  ULONG_PTR dwData;
  DWORD cbData;
  void* lpData;
};

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_WININICHANGE = WM_SETTINGCHANGE;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_COPYDATA = 0x004A;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_HOTKEY = 0x0312;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;
// First number handed out by RegisterWindowMessage.
inline constexpr UINT WM_REGISTERED_FIRST = 0xC000;

// WM_ACTIVATE wParam.
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// SetWindowPos flags and insert-after values.
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline const HWND HWND_TOP = nullptr;
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(1);
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(-1);
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(-2);
// PostMessage and SendNotifyMessage to every top-level window of the device.
inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(0xFFFF);

// Window slots for Get/SetWindowLong(Ptr). Offsets from 0 address the class's cbWndExtra bytes.
inline constexpr int GWL_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWL_USERDATA = -21;
inline constexpr int GWLP_WNDPROC = GWL_WNDPROC;
inline constexpr int GWLP_ID = GWL_ID;
inline constexpr int GWLP_USERDATA = GWL_USERDATA;

// PeekMessage flags.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// SendMessageTimeout flags (the host treats them alike: the time-out alone decides).
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;

// Timers: shortest interval; shorter ones are raised to it.
inline constexpr UINT USER_TIMER_MINIMUM = 10;

// MessageBox types and answers.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// Last-error codes of this layer, beside the kernel's (ERROR_INVALID_WINDOW_HANDLE, ERROR_TIMEOUT).
#ifndef ERROR_MESSAGE_SYNC_ONLY
#define ERROR_MESSAGE_SYNC_ONLY 1159L
#endif
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_CANNOT_FIND_WND_CLASS
#define ERROR_CANNOT_FIND_WND_CLASS 1407L
#endif
#ifndef ERROR_WINDOW_OF_OTHER_THREAD
#define ERROR_WINDOW_OF_OTHER_THREAD 1408L
#endif
#ifndef ERROR_CLASS_ALREADY_EXISTS
#define ERROR_CLASS_ALREADY_EXISTS 1410L
#endif
#ifndef ERROR_CLASS_DOES_NOT_EXIST
#define ERROR_CLASS_DOES_NOT_EXIST 1411L
#endif
#ifndef ERROR_CLASS_HAS_WINDOWS
#define ERROR_CLASS_HAS_WINDOWS 1412L
#endif
#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413L
#endif
#ifndef ERROR_INVALID_THREAD_ID
#define ERROR_INVALID_THREAD_ID 1444L
#endif

// Window classes. Classes belong to the registering process; names compare without regard to case.
// RegisterClass fails with ERROR_CLASS_ALREADY_EXISTS for a name the process registered already.
ATOM RegisterClass(const WNDCLASS* wndClass);
BOOL UnregisterClass(const char16_t* className, HINSTANCE instance);
int GetClassName(HWND hwnd, char16_t* buffer, int maxCount);

// Windows. CreateWindowEx sends WM_NCCREATE and WM_CREATE before it returns; a WM_CREATE answer of
// -1 (or WM_NCCREATE FALSE) destroys the window and the call returns null. A window of another
// process may be the target of the message calls and of the queries below, not of changes.
HWND CreateWindowEx(DWORD exStyle, const char16_t* className, const char16_t* windowName,
                    DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu,
                    HINSTANCE instance, void* param);
HWND CreateWindow(const char16_t* className, const char16_t* windowName, DWORD style, int x,
                  int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                  void* param);
// Only the creating thread may destroy a window (else ERROR_ACCESS_DENIED). Children go first;
// posted messages and timers of the window are discarded; sends waiting for it fail.
BOOL DestroyWindow(HWND hwnd);
LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindow(HWND hwnd);
BOOL IsWindowVisible(HWND hwnd);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
HWND GetParent(HWND hwnd);
// Relations among the windows of this process: GW_CHILD gives a window's first child, GW_HWNDNEXT
// and GW_HWNDPREV its siblings, in the order they were created (a dialog's controls in template
// order); null at the end or for a window of another process.
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_CHILD = 5;
HWND GetWindow(HWND hwnd, UINT command);
// Every descendant of `parent`, each child followed by its own descendants, in creation order, until
// the procedure returns FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
// The LONG forms keep 32 bits; a pointer kept in a window slot needs the Ptr forms on this host.
LONG SetWindowLong(HWND hwnd, int index, LONG value);
LONG GetWindowLong(HWND hwnd, int index);
LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtr(HWND hwnd, int index);
BOOL SetWindowText(HWND hwnd, const char16_t* text);
int GetWindowText(HWND hwnd, char16_t* buffer, int maxCount);
int GetWindowTextLength(HWND hwnd);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// Message queue of the calling thread. GetMessage returns 0 for WM_QUIT, -1 on error (a filter
// window that does not exist), else nonzero. Order of service: sends made to the thread, posted
// messages in the order posted, the quit message, timers that are due.
BOOL GetMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax);
BOOL PeekMessage(MSG* msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Waits until the calling thread's queue has something for GetMessage.
BOOL WaitMessage();
// There is no keyboard on this host: nothing to translate; returns FALSE.
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessage(const MSG* msg);
void PostQuitMessage(int exitCode);

// Post: the message waits in the target thread's queue; a block passed in lParam then belongs to
// the receiver. When the post fails (FALSE, ERROR_INVALID_WINDOW_HANDLE) the caller keeps it.
// Across processes wParam and lParam travel as numbers. WM_COPYDATA cannot be posted.
BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Fails with ERROR_INVALID_THREAD_ID for a thread that has no message queue (a thread has one
// from its first call of a window or message function).
BOOL PostThreadMessage(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Send: the caller waits for the answer of the window procedure, serving sends made to its own
// thread meanwhile. Fails with 0 and ERROR_INVALID_WINDOW_HANDLE when the window is gone, or
// goes while the call waits, or its process dies. Across processes WM_COPYDATA and WM_SETTEXT
// carry their data; other messages carry wParam and lParam as numbers.
LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Like SendMessage with a time-out in milliseconds of the host clock: 0 and ERROR_TIMEOUT when
// it passes (the receiver may still handle the message later; its answer is dropped).
LRESULT SendMessageTimeout(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags,
                           UINT timeoutMs, DWORD_PTR* result);
// Send without waiting for the answer (same thread: handled at once).
BOOL SendNotifyMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// TRUE while the calling thread handles a message sent from another thread.
BOOL InSendMessage();

// Timers run from the host clock: under a manual clock, WM_TIMER comes when the clock is advanced.
// A second SetTimer with the same window and id replaces the first. Without a window a new id is
// chosen and returned. A timer's WM_TIMER is made when the queue has nothing else and is not
// repeated for intervals missed meanwhile.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

// One number per name (compared without regard to case) for every process of the device.
UINT RegisterWindowMessage(const char16_t* name);

// Top-level windows of every process of the device, newest first. Either argument may be null.
HWND FindWindow(const char16_t* className, const char16_t* windowName);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// The device's foreground window; setting it sends WM_ACTIVATE (without waiting) to the window
// that loses it and to the one that gets it.
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND hwnd);

// Modal: the calling thread blocks (dispatching its own messages) until the box is answered. The
// answer comes from the responder of the process (platform::SetMessageBoxResponder); without one,
// from the device's answer script (platform::MessageBoxScriptPath), else the box takes its default
// button at once. Every box is recorded (platform::MessageBoxesShown)
// and written to the device's message-box log.
int MessageBox(HWND owner, const char16_t* text, const char16_t* caption, UINT type);

namespace platform {

struct MessageBoxRecord {
  std::uint64_t id = 0;
  HWND owner = nullptr;
  std::u16string text;
  std::u16string caption;
  UINT type = 0;
  DWORD processId = 0;
  DWORD threadId = 0;
  // 0 while the box is open.
  int answer = 0;
};

// Called on the thread that shows the box. Returns the answer, or 0 to leave the box open until
// AnswerMessageBox closes it (from any thread, or from a message handled inside the box's loop).
using MessageBoxResponder = std::function<int(const MessageBoxRecord&)>;
void SetMessageBoxResponder(MessageBoxResponder responder);
// Boxes shown by this process, oldest first, with their answers so far.
std::vector<MessageBoxRecord> MessageBoxesShown();
void ClearMessageBoxesShown();
// FALSE when no open box has this id.
BOOL AnswerMessageBox(std::uint64_t id, int answer);
// The device file where every box shown by any process of the device is logged, one line each:
// process id, caption, text, type and answer separated by tabs (UTF-8).
std::string MessageBoxLogPath();

// The device file that answers the boxes of processes without a responder (a headless device, a
// program started by a test): one rule a line, "caption<TAB>answer" in UTF-8, caption "*" for
// any; the first rule whose caption matches gives the answer (a number, IDOK = 1 ...).
std::string MessageBoxScriptPath();

// Messages that carry a record by pointer (list-view items, tab items, toolbar buttons, texts of
// list boxes...). Within a process the pointer is passed as it is; a send to a window of another
// process copies what the layout of the target's class names across and the receiver's changes
// back, so the receiver reads and writes its own copies. A message of a registered layout that
// arrives from another process without its copy is refused (ERROR_INVALID_PARAMETER) instead of
// reading a pointer into the sender's memory.
struct MessageTextField {
  std::uint32_t pointerOffset = 0;  // offset of the char16_t* in the record
  // Offset of the int buffer size in characters of a text the receiver fills; -1 for a
  // nul-terminated text the receiver reads.
  std::int32_t countOffset = -1;
  // Values up to 0xFFFF are numbers (a string index), not pointers.
  bool maybeIndex = false;
  // The pointer may be LPSTR_TEXTCALLBACK (-1), passed as it is.
  bool maybeCallback = false;
};

struct MessageLayout {
  enum class Kind : std::uint8_t {
    kRecord,       // lParam points at one record of `size` bytes
    kRecordArray,  // lParam points at wParam records of `size` bytes
    kTextIn,       // lParam is a nul-terminated text
    kTextOut,      // lParam is a buffer of wParam characters the receiver fills
    kLocalOnly,    // lParam means something only in the sender's process (a callback): refused
  };
  Kind kind = Kind::kRecord;
  std::uint32_t size = 0;
  bool out = false;  // the receiver's changes to the record come back to the sender
  std::vector<MessageTextField> texts;
};

// Registers the layout of `message` for windows of `className` (case-insensitive; "*" for every
// class without a layout of its own), replacing an earlier one. Both the sending and the receiving
// process need it; the window layer registers WM_GETTEXT for every class.
void RegisterMessageLayout(std::u16string_view className, UINT message, MessageLayout layout);

// Copy-data buffers handed to receivers and not yet released (0 outside a WM_COPYDATA call).
std::size_t CopyDataBuffersInUse();

}  // namespace platform
