/*
 * Connects native windows and dialogs to C++ objects. The object pointer sits in the window's user
 * data, put there at WM_CREATE or WM_INITDIALOG; the two shared procedures fetch it for each
 * message and search the object's message maps, from the derived class to its base, before falling
 * back to DefaultProcedure. WM_COMMAND goes through a second search by command id. DlgBase
 * replaces the fallback and adds the modal run and the closing of a dialog. Helpers for the wait
 * cursor, menu bars and resource strings follow, two of which keep state for the whole process.
 */
#include "messaging/voicemail/framework/window.h"

#include <vector>

#include "messaging/voicemail/framework/global.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/resources/resources.h"

namespace messaging::voicemail {
namespace {

constexpr UINT kMenuBarSetState = WM_USER + 17;  // TB_SETSTATE
constexpr WORD kButtonEnabled = 4;
constexpr WORD kButtonIndeterminate = 16;

WndBase* ObjectOf(HWND hwnd) { return reinterpret_cast<WndBase*>(GetWindowLongPtr(hwnd, GWL_USERDATA)); }

// Links both ways: the object learns its window, and the window its object. A null object leaves
// the window unattached, and its messages then get default handling.
void Attach(HWND hwnd, WndBase* object) {
  if (object == nullptr) return;
  object->set_hwnd(hwnd);
  SetWindowLongPtr(hwnd, GWL_USERDATA, reinterpret_cast<LONG_PTR>(object));
}

// DefaultProcedure is virtual in effect: a window ends in DefWindowProc, a dialog in FALSE. The
// entry's adjustment is passed on to the handler thunk with the object.
LRESULT Dispatch(WndBase* object, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  const MessageMapEntry* entry = FindMapEntry(object->GetMessageMap(), MapKind::kMessage, static_cast<int32_t>(msg));
  if (entry != nullptr) return entry->handler(object, wParam, lParam, entry->adjustment);
  return object->DefaultProcedure(hwnd, msg, wParam, lParam);
}

// The cursor replaced by the outermost EnterWaitCursor is kept here until the matching leave.
// There is no locking, so use it from one thread.
struct WaitCursorState {
  int depth = 0;
  HCURSOR previous = nullptr;
};
WaitCursorState& TheWaitCursor() {
  static WaitCursorState state;
  return state;
}

HWND popup_bar = nullptr;  // the bar whose pop-up MenuBarPopup answered last

}  // namespace

// Starts at entries + 1 because slot 0 is the head marker, and stops at kEnd, without which the
// loop would run past the array. The first match wins, so a derived map overrides its base. An
// entry with a null handler is passed over and the search goes on.
const MessageMapEntry* FindMapEntry(const MessageMap* map, MapKind kind, int32_t id) {
  for (; map != nullptr; map = map->base) {
    for (const MessageMapEntry* entry = map->entries + 1; entry->kind != MapKind::kEnd; ++entry) {
      if (entry->kind == kind && entry->id == id && entry->handler != nullptr) return entry;
    }
  }
  return nullptr;
}

LRESULT SharedWindowProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCT*>(lParam);
    if (create != nullptr) Attach(hwnd, static_cast<WndBase*>(create->lpCreateParams));
  }
  WndBase* object = ObjectOf(hwnd);
  // Windows sends some messages, WM_NCCREATE among them, before WM_CREATE has attached the object.
  if (object == nullptr) return DefWindowProc(hwnd, msg, wParam, lParam);
  return Dispatch(object, hwnd, msg, wParam, lParam);
}

INT_PTR SharedDialogProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // lParam points to the record built in DlgBase::Run, whose first element is the object. This
  // works only for dialogs started with such a record.
  if (msg == WM_INITDIALOG && lParam != 0) Attach(hwnd, reinterpret_cast<WndBase* const*>(lParam)[0]);
  WndBase* object = ObjectOf(hwnd);
  if (object == nullptr) return FALSE;
  return Dispatch(object, hwnd, msg, wParam, lParam);
}

// ---- WndBase ---------------------------------------------------------------------------------

namespace {
const MessageMapEntry kRootEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_PAINT), &MapThunk<WndBase, &WndBase::HandlePaint>, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_COMMAND), &MapThunk<WndBase, &WndBase::HandleCommand>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kWmHelp), &MapThunk<WndBase, &WndBase::OnHelp>, 0},
    {MapKind::kEnd, 0, nullptr, 0},
};
}  // namespace

const MessageMap WndBase::kMessageMap = {nullptr, kRootEntries};

// The user data is cleared first, so that the messages caused by WM_CLOSE no longer reach an
// object whose derived part is already gone.
WndBase::~WndBase() {
  if (hwnd_ != nullptr && IsWindow(hwnd_)) {
    if (ObjectOf(hwnd_) == this) SetWindowLongPtr(hwnd_, GWL_USERDATA, 0);
    SendMessage(hwnd_, WM_CLOSE, 0, 0);
  }
}

BOOL WndBase::Post(UINT msg, WPARAM wParam, LPARAM lParam) {
  return hwnd_ == nullptr ? FALSE : PostMessage(hwnd_, msg, wParam, lParam);
}
LRESULT WndBase::Send(UINT msg, WPARAM wParam, LPARAM lParam) {
  return hwnd_ == nullptr ? 0 : SendMessage(hwnd_, msg, wParam, lParam);
}
void WndBase::Reposition(const RECT&) {}

// BeginPaint and EndPaint must bracket the drawing: they validate the dirty region, and without
// that WM_PAINT would keep coming. Derived classes override OnPaint and need not call either.
LRESULT WndBase::HandlePaint(WPARAM, LPARAM) {
  if (hwnd_ == nullptr) return 0;
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(hwnd_, &paint);
  OnPaint(dc, paint);
  EndPaint(hwnd_, &paint);
  return 1;
}

// The low word of wParam is the control or menu id; the high word, a notification code, is not
// part of the search, so a handler that cares must examine it itself.
LRESULT WndBase::HandleCommand(WPARAM wParam, LPARAM lParam) {
  const MessageMapEntry* entry = FindMapEntry(GetMessageMap(), MapKind::kCommand, LOWORD(wParam));
  if (entry != nullptr) return entry->handler(this, wParam, lParam, entry->adjustment);
  return DefaultProcedure(hwnd_, WM_COMMAND, wParam, lParam);
}

LRESULT WndBase::DefaultProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

std::u16string WndBase::HelpTopic() {
  VKD_Global* global = VKD_Global::GetGlobal();
  return global == nullptr ? std::u16string() : global->strings[2];
}

// An empty topic starts nothing. The process handles are closed at once, which does not end the
// help program but frees the references to it.
LRESULT WndBase::OnHelp(WPARAM, LPARAM) {
  const std::u16string topic = HelpTopic();
  if (!topic.empty()) {
    PROCESS_INFORMATION process{};
    if (CreateProcess(u"peghelp.exe", topic.c_str(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &process)) {
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
    }
  }
  return 0;
}

// A live window of this class proves that the class is registered, so it is reused. Otherwise a
// leftover registration is removed first, as RegisterClass fails for a name already taken.
bool WndBase::RegisterWindowClass(const WNDCLASS& window_class) {
  if (FindWindow(window_class.lpszClassName, nullptr) != nullptr) return true;
  UnregisterClass(window_class.lpszClassName, window_class.hInstance);
  return RegisterClass(&window_class) != 0;
}

bool WndBase::CreateHook() { return true; }
bool WndBase::OnPaint(HDC, const PAINTSTRUCT&) { return true; }
const MessageMap* WndBase::GetMessageMap() const { return &kMessageMap; }

// Passes this as the creation parameter, so the object is attached, and its handlers run, before
// CreateWindowEx returns. If CreateHook answers false, Create does too, although the window exists
// by then.
bool WndBase::Create(const char16_t* class_name, const char16_t* title, DWORD style, int x, int y, int width,
                     int height, HINSTANCE instance, HWND parent, HMENU menu, HBRUSH background) {
  WNDCLASS window_class{};
  window_class.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
  window_class.lpfnWndProc = &SharedWindowProcedure;
  window_class.hInstance = instance;
  // A background of -1 stands for the stock white brush; null is passed on as no background brush.
  window_class.hbrBackground = background == reinterpret_cast<HBRUSH>(-1)
                                   ? reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH))
                                   : background;
  window_class.lpszClassName = class_name;
  RegisterWindowClass(window_class);
  HWND hwnd = CreateWindowEx(0, class_name, title, style, x, y, width, height, parent, menu, instance, this);
  if (hwnd == nullptr) return false;
  hwnd_ = hwnd;
  return CreateHook();
}

BOOL WndBase::Show(int command) { return hwnd_ == nullptr ? FALSE : ShowWindow(hwnd_, command); }
BOOL WndBase::Update() { return hwnd_ == nullptr ? FALSE : UpdateWindow(hwnd_); }
BOOL WndBase::Invalidate(const RECT* rect, BOOL erase) {
  return hwnd_ == nullptr ? FALSE : InvalidateRect(hwnd_, rect, erase);
}
HWND WndBase::Parent() const { return hwnd_ == nullptr ? nullptr : GetParent(hwnd_); }
BOOL WndBase::ClientRect(RECT* rect) const { return hwnd_ == nullptr ? FALSE : GetClientRect(hwnd_, rect); }
BOOL WndBase::WindowRect(RECT* rect) const { return hwnd_ == nullptr ? FALSE : GetWindowRect(hwnd_, rect); }

// ---- DlgBase ---------------------------------------------------------------------------------

struct DlgBaseMap {
  // Commands 1 and 2 are the standard IDOK and IDCANCEL ids.
  static constexpr MessageMapEntry kEntries[] = {
      {MapKind::kHead, 0, nullptr, 0},
      {MapKind::kCommand, 1, &MapThunk<DlgBase, &DlgBase::OkEntry>, 0},
      {MapKind::kCommand, 2, &MapThunk<DlgBase, &DlgBase::CancelEntry>, 0},
      {MapKind::kMessage, static_cast<int32_t>(kWmCtlColorBtn), &MapThunk<DlgBase, &DlgBase::ColourEntry>, 0},
      {MapKind::kMessage, static_cast<int32_t>(WM_SETTINGCHANGE), &MapThunk<DlgBase, &DlgBase::SettingEntry>, 0},
      {MapKind::kMessage, static_cast<int32_t>(kWmCloseDialog), &MapThunk<DlgBase, &DlgBase::CloseEntry>, 0},
      {MapKind::kEnd, 0, nullptr, 0},
  };
};

// Chaining to the base map keeps painting, commands and help working in dialogs; the command
// entries above are reached through WndBase::HandleCommand.
const MessageMap DlgBase::kMessageMap = {&WndBase::kMessageMap, DlgBaseMap::kEntries};

// Measured once, at construction, so a later screen rotation does not change it. A square screen
// counts as not portrait.
DlgBase::DlgBase()
    : portrait_(GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN)) {}

DlgBase::~DlgBase() {
  if (brush_ != nullptr) DeleteObject(brush_);
}

// FALSE tells the dialog manager to do its own default processing; a dialog procedure must not
// call DefWindowProc.
LRESULT DlgBase::DefaultProcedure(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
const MessageMap* DlgBase::GetMessageMap() const { return &kMessageMap; }

// EndDialog only marks the dialog as finished; DialogBoxParam in Run then returns this result, 1
// after OK and 2 after Cancel.
void DlgBase::End(INT_PTR result) {
  if (hwnd_ != nullptr) EndDialog(hwnd_, result);
}
LRESULT DlgBase::OnOk(LPARAM) {
  End(1);
  return TRUE;
}
LRESULT DlgBase::OnCancel(LPARAM) {
  End(2);
  return TRUE;
}
LRESULT DlgBase::ColourEntry(WPARAM wParam, LPARAM lParam) {
  return OnButtonColour(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
}
// Returning a brush straight from the dialog procedure is right for the colour messages. The text
// turns white only while the button is pushed.
LRESULT DlgBase::OnButtonColour(HDC dc, HWND control) {
  if (control != nullptr && (SendMessage(control, BM_GETSTATE, 0, 0) & kButtonStatePushed) != 0) {
    SetTextColor(dc, RGB(255, 255, 255));
  }
  return reinterpret_cast<LRESULT>(brush_);
}
LRESULT DlgBase::OnSettingChange(WPARAM) { return 0; }

void DlgBase::Close() {
  if (hwnd_ != nullptr) {
    HWND hwnd = hwnd_;
    // Cleared before the window goes, so that Post, Send and End do nothing when called from
    // handlers during destruction.
    hwnd_ = nullptr;
    DestroyWindow(hwnd);
  }
}

// Blocks until the dialog ends, which is why the record may live on the stack. The brush is made
// on the first run, reused by later ones and freed in the destructor.
INT_PTR DlgBase::Run(HINSTANCE instance, UINT template_id, HWND owner) {
  if (brush_ == nullptr) brush_ = CreateSolidBrush(RGB(255, 255, 255));
  WndBase* record[2] = {this, nullptr};
  return DialogBoxParam(instance, MAKEINTRESOURCE(static_cast<WORD>(template_id)), owner, &SharedDialogProcedure,
                        reinterpret_cast<LPARAM>(record));
}

// ---- helpers ---------------------------------------------------------------------------------

void EnterWaitCursor() {
  WaitCursorState& state = TheWaitCursor();
  // Only the outermost call changes the cursor. After two enters the depth is 2, and the second
  // leave restores the saved cursor.
  if (state.depth++ == 0) state.previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void LeaveWaitCursor() {
  WaitCursorState& state = TheWaitCursor();
  // An unmatched leave is ignored, which keeps the depth from going negative.
  if (state.depth == 0) return;
  if (--state.depth == 0) SetCursor(state.previous);
}

int WaitCursorDepth() { return TheWaitCursor().depth; }

HWND CreateMenuBar(HWND window, UINT resource_id, DWORD flags, HINSTANCE instance) {
  SHMENUBARINFO info{};
  info.cbSize = sizeof(info);
  info.hwndParent = window;
  info.dwFlags = flags;
  info.nToolBarId = resource_id;
  info.hInstRes = instance;
  return SHCreateMenuBar(&info) ? info.hwndMB : nullptr;
}

void SetMenuBarButton(HWND menu_bar, UINT command, bool enabled) {
  // The state goes in the low word of lParam, and the button is picked by command id, not by
  // position.
  SendMessage(menu_bar, kMenuBarSetState, command, MAKELPARAM(enabled ? kButtonEnabled : kButtonIndeterminate, 0));
  UpdateWindow(menu_bar);
}

// Returns the pop-up of the bar's second key. The menu belongs to the bar, so it is valid only
// until the next call, which destroys that bar, even if made for another window. Do not destroy
// the menu separately.
HMENU MenuBarPopup(HWND window, UINT resource_id, HINSTANCE instance) {
  // The pop-up fetched before goes with its bar (which owns it).
  if (popup_bar != nullptr && IsWindow(popup_bar)) DestroyWindow(popup_bar);
  popup_bar = CreateMenuBar(window, resource_id, kMenuBarFromResourceNoSip, instance);
  if (popup_bar == nullptr) return nullptr;
  const auto bar = platform::ui::MenuBarOf(window);
  // A bar with fewer than two keys has no second pop-up, and the result is null.
  if (!bar || bar->bar != popup_bar || bar->keys.size() < 2) return nullptr;
  return bar->keys[1].popup;
}

std::u16string LoadStringText(HINSTANCE module, UINT id) {
  std::vector<char16_t> buffer;
  for (size_t size = 256;; size += 256) {
    buffer.assign(size, u'\0');
    const int length = LoadString(module, id, buffer.data(), static_cast<int>(size));
    if (length <= 0) return {};
    // A text that fills the buffer may have been cut, so it is read again with more room: 255
    // characters at size 256 lead to a try at 512. A text of 254 is known to be complete.
    if (static_cast<size_t>(length) < size - 1) return std::u16string(buffer.data(), static_cast<size_t>(length));
    // Ends the growth at size 65792, returning whatever fitted.
    if (size > 65536) return std::u16string(buffer.data(), static_cast<size_t>(length));
  }
}

// An empty result brings up a blocking message box, but only for ids that fit in 16 bits, the
// range of resource ids. The empty text is returned either way.
std::u16string TextFromId(HINSTANCE module, UINT id) {
  std::u16string text = LoadStringText(module, id);
  if (text.empty() && id <= 0xFFFF) MessageBox(nullptr, u"Error Load string", u"Error", MB_OK);
  return text;
}

// True does not mean that c - u'0' is the digit's value: 0x0665 passes, yet the difference is
// 0x0635. Convert by the start of the matching range instead.
bool IsDigit(char16_t c) {
  // The C1_DIGIT class: decimal digits of the scripts the phone shows, and the superscripts.
  struct Range {
    char16_t first, last;
  };
  static constexpr Range kDigits[] = {{u'0', u'9'},         {0x00B2, 0x00B3},     {0x00B9, 0x00B9},
                                      {0x0660, 0x0669},     {0x06F0, 0x06F9},     {0x0966, 0x096F},
                                      {0x0E50, 0x0E59},     {0xFF10, 0xFF19}};
  for (const Range& r : kDigits) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

}  // namespace messaging::voicemail
