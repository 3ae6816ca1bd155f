/*
 * Holds the state of a phone shell (menu bars, dialogs, input panel, cursor, tray icons,
 * notification bubbles, vibrator switches and launches) and answers the API calls that read or
 * change it. The state sits in one process-wide Shell behind a single mutex. Readers get copies,
 * and messages, pop-ups and window calls are made with the lock released, because their handlers
 * may call back in here. Screen size, orientation and platform type live in the registry instead
 * and are read again on each use. The functions in platform::ui play the user's part, pressing
 * keys and tapping icons, and return what programs have recorded.
 */
#include "platform/shell/shell.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include "platform/kernel/debug.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/resources/resources.h"

namespace platform::ui {
namespace {

constexpr char16_t kMenuBarClass[] = u"menu_worker";
constexpr char16_t kDisplayKey[] = u"Software\\Phone\\Display";
// Height of the soft-key bar at the bottom of the screen, in pixels at 96 dpi.
constexpr int kMenuBarHeight = 26;
// The toolbar messages a menu bar answers (TB_SETSTATE, TB_GETSTATE, TBSTATE_ENABLED).
constexpr UINT kMenuBarSetState = WM_USER + 17;
constexpr UINT kMenuBarGetState = WM_USER + 18;
constexpr LRESULT kMenuBarEnabled = 0x04;

// The mutex guards every other field. It is not recursive, so code holding it must not call
// another function here that locks it, such as PressSoftKey or SipShowIM.
struct Shell {
  std::mutex mutex;
  std::map<HWND, MenuBarRecord> bars;  // by bar window
  // By dialog window. SHInitDialog, SHDoneButton and SHFullScreen each create the entry if it is
  // not there yet.
  std::map<HWND, DialogShellState> dialogs;
  bool sipUp = false;
  HCURSOR cursor = nullptr;
  std::vector<TrayIcon> tray;
  std::vector<Notification> notifications;
  std::vector<Launch> launches;
  std::vector<VibratorSwitch> vibrator;
};

// A function-local static is built on first use and its construction is thread-safe, so no
// start-up order matters.
Shell& TheShell() {
  static Shell shell;
  return shell;
}

// Set while TapAndHold delivers its press, which may be handled on the window's own thread.
std::atomic<bool> holding{false};

// Sets the last error and yields the failure value in one expression; T lets the same helper serve
// BOOL, HCURSOR and HBITMAP results.
template <typename T>
T FailWith(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// The bar: the caption colour, the left key's text in the left half, the right key's in the right
// half, a greyed key in the grey text colour.
void PaintSoftKeys(HWND hwnd, const std::vector<SoftKey>& keys) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  // A system colour brush belongs to the system, so it is not deleted, unlike the pen below.
  FillRect(dc, &client, GetSysColorBrush(COLOR_ACTIVECAPTION));
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_CAPTIONTEXT));
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, client.right / 2, 4, nullptr);
  LineTo(dc, client.right / 2, client.bottom - 4);
  // The pen must be out of the device context before it can be deleted, so the old one goes back
  // first.
  SelectObject(dc, old);
  DeleteObject(pen);
  SetBkMode(dc, TRANSPARENT);
  // A bar has two halves, so keys past the second are kept in the record but not drawn.
  for (std::size_t i = 0; i < keys.size() && i < 2; ++i) {
    RECT half{i == 0 ? 0 : client.right / 2, 0, i == 0 ? client.right / 2 : client.right, client.bottom};
    SetTextColor(dc, GetSysColor(keys[i].enabled ? COLOR_CAPTIONTEXT : COLOR_GRAYTEXT));
    DrawText(dc, keys[i].text.c_str(), static_cast<int>(keys[i].text.size()), &half,
             DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_END_ELLIPSIS);
  }
  EndPaint(hwnd, &ps);
}

// Finds the bar's record by its window for each message that needs it. Messages that arrive before
// SHCreateMenuBar stores the record find none and get the failure answer, or paint a bar without
// keys.
LRESULT MenuBarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto& shell = TheShell();
  switch (msg) {
    case SHCMBM_GETMENU: {
      std::lock_guard lock(shell.mutex);
      auto it = shell.bars.find(hwnd);
      return it == shell.bars.end() ? 0 : reinterpret_cast<LRESULT>(it->second.menu);
    }
    case SHCMBM_GETSUBMENU: {
      std::lock_guard lock(shell.mutex);
      auto it = shell.bars.find(hwnd);
      if (it == shell.bars.end()) return 0;
      for (const auto& key : it->second.keys) {
        // lParam carries the command id of the key. A key without a pop-up falls through to the 0
        // answer, the same as an unknown command.
        if (key.command == static_cast<UINT>(lParam) && key.popup != nullptr) return reinterpret_cast<LRESULT>(key.popup);
      }
      return 0;
    }
    case kMenuBarSetState:
    case kMenuBarGetState: {
      // The toolbar's state messages by command (wParam); only the enabled bit (4) has a meaning.
      std::lock_guard lock(shell.mutex);
      auto it = shell.bars.find(hwnd);
      // An unknown bar or command answers FALSE to a set and -1 to a get, because 0 is a valid
      // state there: it means a greyed key.
      if (it == shell.bars.end()) return msg == kMenuBarSetState ? FALSE : -1;
      for (auto& key : it->second.keys) {
        if (key.command != static_cast<UINT>(wParam)) continue;
        if (msg == kMenuBarGetState) return key.enabled ? kMenuBarEnabled : 0;
        key.enabled = (LOWORD(static_cast<std::uintptr_t>(lParam)) & kMenuBarEnabled) != 0;
        return TRUE;
      }
      return msg == kMenuBarSetState ? FALSE : -1;
    }
    case SHCMBM_OVERRIDEKEY: {
      std::lock_guard lock(shell.mutex);
      auto it = shell.bars.find(hwnd);
      if (it == shell.bars.end()) return FALSE;
      auto& overrides = it->second.overrides;
      // The low word says which flags the caller means to set and the high word gives their
      // values. With a mask of 0, or flags that are all clear, nothing is left after the AND and
      // the key's override is simply removed.
      const WORD mask = LOWORD(static_cast<std::uintptr_t>(lParam));
      const WORD flags = HIWORD(static_cast<std::uintptr_t>(lParam)) & mask;
      // Dropping the old entry first keeps at most one override per key, which PressHardwareKey
      // relies on when it stops at the first match.
      overrides.erase(std::remove_if(overrides.begin(), overrides.end(), [&](const auto& o) { return o.first == wParam; }),
                      overrides.end());
      if (flags != 0) overrides.emplace_back(wParam, flags);
      return TRUE;
    }
    case WM_LBUTTONUP: {
      // A tap on the bar presses the soft key of that half.
      RECT client{};
      GetClientRect(hwnd, &client);
      // The cast to SHORT keeps the sign, so a release left of the bar is negative and counts as
      // the left half. On a bar 240 wide, x 119 is the left key and x 120 the right. PressSoftKey
      // locks the mutex itself, so it is not held here.
      const int x = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
      PressSoftKey(hwnd, x < client.right / 2 ? 0 : 1);
      return 0;
    }
    case WM_PAINT: {
      // The keys are copied under the lock and painted after it, so drawing never runs with the
      // mutex held.
      std::vector<SoftKey> keys;
      {
        std::lock_guard lock(shell.mutex);
        auto it = shell.bars.find(hwnd);
        if (it != shell.bars.end()) keys = it->second.keys;
      }
      PaintSoftKeys(hwnd, keys);
      return 0;
    }
    case WM_DESTROY: {
      // The bar owns its menu. The record is erased first, so no lookup can hand out the handle
      // once DestroyMenu runs, and the destroy happens outside the lock.
      HMENU menu = nullptr;
      {
        std::lock_guard lock(shell.mutex);
        auto it = shell.bars.find(hwnd);
        if (it != shell.bars.end()) {
          menu = it->second.menu;
          shell.bars.erase(it);
        }
      }
      if (menu != nullptr) DestroyMenu(menu);
      return 0;
    }
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

// The class is registered once per process, however many bars are created and from whichever
// threads.
void RegisterShellClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASS wc{};
    wc.lpfnWndProc = MenuBarProc;
    wc.lpszClassName = kMenuBarClass;
    RegisterClass(&wc);
  });
}

// Returns a string resource, or an empty string when the id has none.
std::u16string StringOf(HINSTANCE instance, UINT id) {
  const char16_t* text = nullptr;
  // A buffer length of 0 makes LoadString store a pointer to the resource text itself instead of
  // copying it. That text need not end in a zero, so the returned length is what bounds the
  // string.
  const int n = LoadString(instance, id, reinterpret_cast<LPWSTR>(&text), 0);
  return n > 0 && text != nullptr ? std::u16string(text, static_cast<std::size_t>(n)) : std::u16string();
}

// The soft keys of an RCDATA menu-bar record: menu id, count, then seven 16-bit fields a button.
bool KeysFromRecord(HINSTANCE instance, std::span<const std::uint8_t> bytes, MenuBarRecord* bar) {
  // Reads the i-th little-endian 16-bit word. It does no bounds check and depends on the two size
  // checks below.
  auto word = [&](std::size_t i) -> std::uint16_t {
    return static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  };
  if (bytes.size() < 4) return false;
  const std::uint16_t menu_id = word(0);
  const std::uint16_t count = word(1);
  // Four header bytes plus 14 bytes a button: two buttons need 32 bytes. Both failure returns come
  // before LoadMenu, so a refused record leaves nothing in bar that would have to be freed.
  if (bytes.size() < 4 + std::size_t{count} * 14) {
    platform::DebugPrintf("shell: menu bar record of %u buttons cut short", count);
    return false;
  }
  // Both 0 and 0xFFFF mean that the record names no menu.
  if (menu_id != 0 && menu_id != 0xFFFF) bar->menu = LoadMenu(instance, MAKEINTRESOURCE(menu_id));
  for (std::uint16_t b = 0; b < count; ++b) {
    // Word index of the button's first field: button 0 starts at word 2 and button 1 at word 9, so
    // button 1 has its command in word 10, its state in 11, its string id in 13 and its pop-up in
    // 15.
    const std::size_t at = 2 + std::size_t{b} * 7;
    SoftKey key;
    key.command = word(at + 1);
    key.enabled = (word(at + 2) & 0x4) != 0;  // TBSTATE_ENABLED
    const std::uint16_t string_id = word(at + 4);
    key.text = StringOf(instance, string_id);
    const std::uint16_t popup = word(at + 6);
    // The pop-up is given as a position in the bar's menu, with 0xFFFF for none. The handle stays
    // part of that menu and lives only as long as it does.
    if (popup != 0xFFFF && bar->menu != nullptr) key.popup = GetSubMenu(bar->menu, popup);
    bar->keys.push_back(std::move(key));
  }
  return true;
}

// Turns each top-level item of a menu into a soft key, with its submenu as the pop-up. The bar
// takes the menu over even if its items cannot be read, so it is still destroyed with the bar.
void KeysFromMenu(HMENU menu, MenuBarRecord* bar) {
  bar->menu = menu;
  const auto items = MenuItems(menu);
  if (!items) return;
  for (const auto& item : *items) {
    SoftKey key;
    key.text = item.text;
    key.command = item.id;
    key.popup = item.submenu;
    key.enabled = !(item.flags & (MF_GRAYED | MF_DISABLED));
    bar->keys.push_back(std::move(key));
  }
}

// Yields the fallback when the value is missing, is not a REG_DWORD or does not fit four bytes.
DWORD ReadDword(HKEY key, const char16_t* name, DWORD fallback) {
  DWORD value = 0, type = 0, size = sizeof value;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    return fallback;
  }
  return value;
}

void WriteDword(HKEY key, const char16_t* name, DWORD value) {
  RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Tells all top-level windows of a settings change. Call it without the shell mutex, since a
// window that handles the message may ask for the new state at once.
void Broadcast(WPARAM wParam, LPARAM lParam) { SendNotifyMessage(HWND_BROADCAST, WM_SETTINGCHANGE, wParam, lParam); }

}  // namespace

// Starts from the defaults of DisplaySettings and overrides them with each registry value that
// passes its check, so the result is usable even with no key or with bad values in it.
DisplaySettings CurrentDisplay() {
  DisplaySettings d;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kDisplayKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return d;
  // Width and height are accepted or dropped as a pair: one bad value also discards the other, so
  // a size is never half stored and half default.
  const DWORD width = ReadDword(key, u"Width", 240);
  const DWORD height = ReadDword(key, u"Height", 320);
  const DWORD dpi = ReadDword(key, u"Dpi", 96);
  const DWORD angle = ReadDword(key, u"Angle", 0);
  // Values outside what a phone screen can be are ignored, not trusted.
  if (width >= 16 && width <= 4096 && height >= 16 && height <= 4096) {
    d.width = static_cast<int>(width);
    d.height = static_cast<int>(height);
  }
  if (dpi >= 48 && dpi <= 600) d.dpi = static_cast<int>(dpi);
  if (angle == 0 || angle == 90 || angle == 180 || angle == 270) d.angle = static_cast<int>(angle);
  char16_t type[64] = {};
  // One character is held back from the size, so the zeroed buffer still ends the text when the
  // stored value has no terminator. A value too long for the rest makes the query fail and the
  // default stays.
  DWORD value_type = 0, size = sizeof type - sizeof(char16_t);
  if (RegQueryValueEx(key, u"PlatformType", nullptr, &value_type, reinterpret_cast<BYTE*>(type), &size) == ERROR_SUCCESS &&
      value_type == REG_SZ && type[0] != 0) {
    d.platformType = type;
  }
  RegCloseKey(key);
  return d;
}

// Accepts either the bar's parent or the bar itself. The result is a copy, so its menu handles are
// good only while the bar exists.
std::optional<MenuBarRecord> MenuBarOf(HWND parent) {
  auto& shell = TheShell();
  std::lock_guard lock(shell.mutex);
  for (const auto& [bar, record] : shell.bars) {
    if (record.parent == parent || bar == parent) return record;
  }
  return std::nullopt;
}

// Acts as a tap on soft key 0 (left) or 1 (right): a key with a pop-up opens it, another posts its
// command to the parent. A greyed key returns FALSE without setting an error, while an unknown bar
// or index sets one.
BOOL PressSoftKey(HWND bar, int index) {
  // Works on a copy, because tracking a pop-up can run window code that needs the same mutex.
  std::optional<MenuBarRecord> record;
  {
    auto& shell = TheShell();
    std::lock_guard lock(shell.mutex);
    auto it = shell.bars.find(bar);
    if (it != shell.bars.end()) record = it->second;
  }
  if (!record || index < 0 || static_cast<std::size_t>(index) >= record->keys.size()) {
    return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  }
  const SoftKey& key = record->keys[static_cast<std::size_t>(index)];
  if (!key.enabled) return FALSE;
  if (key.popup != nullptr) {
    const DisplaySettings d = CurrentDisplay();
    // The pop-up's bottom edge rests on top of the bar: on a 240 by 320 screen that is y 294, from
    // x 0 for the left key and ending at x 240 for the right.
    return TrackPopupMenu(key.popup, TPM_BOTTOMALIGN | (index == 0 ? TPM_LEFTALIGN : TPM_RIGHTALIGN),
                          index == 0 ? 0 : d.width, d.height - kMenuBarHeight, 0, record->parent, nullptr);
  }
  // lParam holds the bar window, as for a command that comes from a control.
  return PostMessage(record->parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(key.command), 0),
                     reinterpret_cast<LPARAM>(bar));
}

// Returns TRUE when the bar has taken the key over and FALSE when the caller should give the key
// its default effect. The parent or the bar itself may be passed.
BOOL PressHardwareKey(HWND parent, WPARAM key) {
  const auto record = MenuBarOf(parent);
  if (!record) return FALSE;
  for (const auto& [k, flags] : record->overrides) {
    if (k != key) continue;
    if (flags & SHMBOF_NOTIFY) {
      // The key goes in the high word of lParam, the low word being the modifiers. Without
      // SHMBOF_NOTIFY the key is swallowed and no window is told.
      SendMessage(record->parent, WM_HOTKEY, 0, MAKELPARAM(0, static_cast<WORD>(key)));
    }
    return TRUE;
  }
  return FALSE;
}

// Empty for a window that no dialog call has touched, which is different from an entry with its
// flags clear.
std::optional<DialogShellState> ShellStateOf(HWND hwnd) {
  auto& shell = TheShell();
  std::lock_guard lock(shell.mutex);
  auto it = shell.dialogs.find(hwnd);
  if (it == shell.dialogs.end()) return std::nullopt;
  return it->second;
}

bool InputPanelUp() {
  auto& shell = TheShell();
  std::lock_guard lock(shell.mutex);
  return shell.sipUp;
}

// Sends a press and a release at pt, in client coordinates. SendMessage returns only after the
// window has handled the press, so a SHRecognizeGesture call made in its handler sees the flag
// still set.
BOOL TapAndHold(HWND hwnd, POINT pt) {
  if (!IsWindow(hwnd)) return FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  const LPARAM where = MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y));
  holding = true;
  SendMessage(hwnd, WM_LBUTTONDOWN, 1, where);
  // Cleared before the release is sent, so gesture queries made while handling the button-up
  // answer 0.
  holding = false;
  SendMessage(hwnd, WM_LBUTTONUP, 0, where);
  return TRUE;
}

HCURSOR CurrentCursor() {
  auto& shell = TheShell();
  std::lock_guard lock(shell.mutex);
  return shell.cursor;
}

std::vector<TrayIcon> TrayIcons() {
  auto& shell = TheShell();
  std::lock_guard lock(shell.mutex);
  return shell.tray;
}

// Plays a tap by posting the icon's callback message twice, with the icon id in wParam and the
// mouse message in lParam. An icon added without NIF_MESSAGE has callback 0 and cannot be tapped.
BOOL TapTrayIcon(HWND hwnd, UINT id) {
  std::optional<TrayIcon> icon;
  {
    auto& shell = TheShell();
    std::lock_guard lock(shell.mutex);
    for (const auto& t : shell.tray) {
      if (t.hwnd == hwnd && t.id == id) icon = t;
    }
  }
  if (!icon || icon->callbackMessage == 0) return FALSE;
  return PostMessage(hwnd, icon->callbackMessage, id, WM_LBUTTONDOWN) &&
         PostMessage(hwnd, icon->callbackMessage, id, WM_LBUTTONUP);
}

std::vector<Notification> Notifications() {
  auto& shell = TheShell();
  std::lock_guard lock(shell.mutex);
  return shell.notifications;
}

// Posts the command of a bubble's link or button to its sink window. The caller names the command:
// the bubble's HTML is not searched for it.
BOOL PressNotificationCommand(const CLSID& clsid, DWORD id, WORD command) {
  HWND sink = nullptr;
  {
    auto& shell = TheShell();
    std::lock_guard lock(shell.mutex);
    for (const auto& n : shell.notifications) {
      if (n.clsid == clsid && n.id == id) sink = n.sink;
    }
  }
  if (sink == nullptr) return FALSE;
  return PostMessage(sink, WM_COMMAND, command, 0);
}

std::vector<VibratorSwitch> VibratorSwitches() {
  auto& shell = TheShell();
  std::lock_guard lock(shell.mutex);
  return shell.vibrator;
}

std::vector<Launch> Launches() {
  auto& shell = TheShell();
  std::lock_guard lock(shell.mutex);
  return shell.launches;
}

}  // namespace platform::ui

namespace ui = platform::ui;

// Builds the key list first, then the window, then stores the record under that window. The keys
// come from an RCDATA record with the given id or, if that is absent or cut short, from a menu
// with the same id.
BOOL SHCreateMenuBar(SHMENUBARINFO* info) {
  // Two structure sizes are accepted, the full one and the shorter phone one.
  if (info == nullptr || (info->cbSize != sizeof(SHMENUBARINFO) && info->cbSize != kShMenuBarInfoPhoneSize) ||
      !IsWindow(info->hwndParent)) {
    return ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  }
  ui::RegisterShellClasses();
  ui::MenuBarRecord record;
  record.parent = info->hwndParent;
  // An empty bar skips the resources altogether and gets neither keys nor a menu.
  if (!(info->dwFlags & SHCMBF_EMPTYBAR)) {
    const auto rcdata = ui::ResourceBytes(info->hInstRes, MAKEINTRESOURCE(static_cast<WORD>(info->nToolBarId)), RT_RCDATA);
    if (rcdata.empty() || !ui::KeysFromRecord(info->hInstRes, rcdata, &record)) {
      HMENU menu = LoadMenu(info->hInstRes, MAKEINTRESOURCE(static_cast<WORD>(info->nToolBarId)));
      if (menu == nullptr) return ui::FailWith(ERROR_RESOURCE_NAME_NOT_FOUND, FALSE);
      record.keys.clear();
      ui::KeysFromMenu(menu, &record);
    }
  }
  const ui::DisplaySettings d = ui::CurrentDisplay();
  HWND bar = CreateWindowEx(0, ui::kMenuBarClass, u"", WS_POPUP | ((info->dwFlags & SHCMBF_HIDDEN) ? 0 : WS_VISIBLE), 0,
                            d.height - ui::kMenuBarHeight, d.width, ui::kMenuBarHeight, nullptr, nullptr, nullptr, nullptr);
  // No window means no WM_DESTROY to release the menu, so it is freed here.
  if (bar == nullptr) {
    if (record.menu != nullptr) DestroyMenu(record.menu);
    return FALSE;
  }
  record.bar = bar;
  {
    auto& shell = ui::TheShell();
    std::lock_guard lock(shell.mutex);
    // From here on the record owns the menu, and the WM_DESTROY case releases it.
    shell.bars[bar] = std::move(record);
  }
  // Set on success only; on every failure the caller's structure is left as it was.
  info->hwndMB = bar;
  return TRUE;
}

// Records the dialog's flags, then sizes it and lowers the input panel as they ask. Calling it
// again replaces the flags and the done button but keeps the full-screen state.
BOOL SHInitDialog(SHINITDLGINFO* info) {
  if (info == nullptr || !(info->dwMask & SHIDIM_FLAGS) || !IsWindow(info->hDlg)) {
    return ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  }
  const DWORD flags = info->dwFlags;
  {
    auto& shell = ui::TheShell();
    std::lock_guard lock(shell.mutex);
    auto& state = shell.dialogs[info->hDlg];
    state.initFlags = flags;
    state.doneButton = (flags & SHIDIF_DONEBUTTON) != 0;
  }
  if (flags & (SHIDIF_SIZEDLG | SHIDIF_SIZEDLGFULLSCREEN | SHIDIF_FULLSCREENNOMENUBAR)) {
    const ui::DisplaySettings d = ui::CurrentDisplay();
    // On a screen 320 high the dialog gets 294 pixels above the menu bar, or all 320 when it is to
    // have no bar.
    const int bottom = (flags & SHIDIF_FULLSCREENNOMENUBAR) ? d.height : d.height - ui::kMenuBarHeight;
    MoveWindow(info->hDlg, 0, 0, d.width, bottom, FALSE);
  }
  // SipShowIM locks the mutex itself, so this has to stay outside the block above.
  if (flags & SHIDIF_SIPDOWN) SipShowIM(SIPF_OFF);
  return TRUE;
}

BOOL SHDoneButton(HWND hwnd, DWORD state) {
  if (!IsWindow(hwnd)) return ui::FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  auto& shell = ui::TheShell();
  std::lock_guard lock(shell.mutex);
  shell.dialogs[hwnd].doneButton = (state & SHDB_SHOW) != 0;
  return TRUE;
}

// Stores the requested state for ShellStateOf; the window is neither moved nor resized.
BOOL SHFullScreen(HWND hwnd, DWORD state) {
  if (!IsWindow(hwnd)) return ui::FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  auto& shell = ui::TheShell();
  std::lock_guard lock(shell.mutex);
  shell.dialogs[hwnd].fullScreen = state;
  return TRUE;
}

// Raises the panel if SIPF_ON is set and lowers it otherwise.
BOOL SipShowIM(DWORD flags) {
  const bool up = (flags & SIPF_ON) != 0;
  {
    auto& shell = ui::TheShell();
    std::lock_guard lock(shell.mutex);
    // Asking for the state the panel already has succeeds without a broadcast, so windows hear of
    // real changes only.
    if (shell.sipUp == up) return TRUE;
    shell.sipUp = up;
  }
  ui::Broadcast(SPI_SETSIPINFO, 0);
  return TRUE;
}

// The size check lets a larger structure through and refuses a smaller one, which could not hold
// the fields written here.
BOOL SipGetInfo(SIPINFO* info) {
  if (info == nullptr || info->cbSize < sizeof(SIPINFO)) return ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  const ui::DisplaySettings d = ui::CurrentDisplay();
  // The panel takes the 80 pixels above the menu bar when it is up.
  constexpr int kPanelHeight = 80;
  const bool up = ui::InputPanelUp();
  info->fdwFlags = up ? SIPF_ON : SIPF_OFF;
  // On a 240 by 320 screen the panel spans y 214 to 294. The rectangle is filled in even when the
  // panel is down; the visible desktop then ends at 294 instead of 214.
  info->rcSipRect = RECT{0, d.height - ui::kMenuBarHeight - kPanelHeight, d.width, d.height - ui::kMenuBarHeight};
  info->rcVisibleDesktop = RECT{0, 0, d.width, up ? info->rcSipRect.top : d.height - ui::kMenuBarHeight};
  info->dwImDataSize = 0;
  return TRUE;
}

// States other than up, down and forced down succeed and leave the panel alone.
BOOL SHSipPreference(HWND hwnd, SIPSTATE state) {
  if (!IsWindow(hwnd)) return ui::FailWith(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  if (state == SIP_UP) return SipShowIM(SIPF_ON);
  if (state == SIP_DOWN || state == SIP_FORCEDOWN) return SipShowIM(SIPF_OFF);
  return TRUE;
}

// Answers GN_CONTEXTMENU only while TapAndHold is delivering its press, and 0 at any other time.
// It does not wait or time the press.
DWORD SHRecognizeGesture(SHRGINFO* info) {
  if (info == nullptr || info->cbSize < sizeof(SHRGINFO) || !ui::holding) return 0;
  if (info->dwFlags & SHRG_NOTIFYPARENT) {
    HWND parent = GetParent(info->hwndClient);
    if (parent != nullptr) {
      // The structure can live on the stack because SendMessage does not return until the parent
      // is done with it. The parent's answer does not alter the result.
      NMRGINFO note{info->hwndClient, static_cast<UINT_PTR>(GetWindowLong(info->hwndClient, GWL_ID)), GN_CONTEXTMENU,
                    info->ptDown, 0};
      SendMessage(parent, WM_NOTIFY, note.idFrom, reinterpret_cast<LPARAM>(&note));
    }
  }
  return GN_CONTEXTMENU;
}

// Accepts the arrow and wait ids only; the comparison is of id values, not of text. The instance
// is ignored.
HCURSOR LoadCursor(HINSTANCE, LPCWSTR name) {
  if (name != IDC_ARROW && name != IDC_WAIT) return ui::FailWith(ERROR_RESOURCE_NAME_NOT_FOUND, HCURSOR{nullptr});
  // The system cursors are their own ids.
  return reinterpret_cast<HCURSOR>(const_cast<char16_t*>(name));
}

// Returns the cursor it replaces, so a caller can put it back after showing the wait cursor.
HCURSOR SetCursor(HCURSOR cursor) {
  auto& shell = ui::TheShell();
  std::lock_guard lock(shell.mutex);
  return std::exchange(shell.cursor, cursor);
}

HCURSOR GetCursor() { return ui::CurrentCursor(); }

// Maps the device path to a host file and picks the decoder by the first bytes, not by the
// extension. A missing file sets ERROR_FILE_NOT_FOUND, while an oversized, unknown or undecodable
// one sets ERROR_INVALID_DATA.
HBITMAP SHLoadImageFile(LPCWSTR path) {
  if (path == nullptr) return ui::FailWith(ERROR_INVALID_PARAMETER, HBITMAP{nullptr});
  const auto host = platform::Device::Current().MapPath(platform::WideView(path));
  std::error_code ec;
  if (!host || !std::filesystem::is_regular_file(*host, ec)) return ui::FailWith(ERROR_FILE_NOT_FOUND, HBITMAP{nullptr});
  // The limit of 64 MiB is checked before the file is read into memory. If the size cannot be
  // read, file_size returns the largest possible value, so that case is refused here too.
  if (std::filesystem::file_size(*host, ec) > (64u << 20)) return ui::FailWith(ERROR_INVALID_DATA, HBITMAP{nullptr});
  std::ifstream in(*host, std::ios::binary);
  const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
  if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') return ui::LoadBitmapFile(platform::WideView(path));
  // Two bytes only choose the decoder; DecodePng judges the rest and reports its reason in why.
  if (bytes.size() >= 8 && bytes[0] == 0x89 && bytes[1] == 'P') {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::vector<bool> transparent;
    std::string why;
    if (!ui::gdi::DecodePng(bytes, &width, &height, &pixels, &transparent, &why)) {
      platform::DebugPrintf("shell: %s: %s", platform::ToUtf8(platform::WideView(path)).c_str(), why.c_str());
      return ui::FailWith(ERROR_INVALID_DATA, HBITMAP{nullptr});
    }
    return ui::gdi::CreateBitmapFromPixels(width, height, 32, std::move(pixels));
  }
  return ui::FailWith(ERROR_INVALID_DATA, HBITMAP{nullptr});
}

// An icon is identified by its window and id together. The lock is held throughout, which keeps
// the iterator found here valid for the change or erase below.
BOOL Shell_NotifyIcon(DWORD message, NOTIFYICONDATA* data) {
  if (data == nullptr) return FALSE;
  auto& shell = ui::TheShell();
  std::lock_guard lock(shell.mutex);
  auto it = std::find_if(shell.tray.begin(), shell.tray.end(),
                         [&](const ui::TrayIcon& t) { return t.hwnd == data->hWnd && t.id == data->uID; });
  // Copies only the fields whose flag is set, so a modify leaves the others alone.
  auto apply = [&](ui::TrayIcon& t) {
    if (data->uFlags & NIF_MESSAGE) t.callbackMessage = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON) t.icon = data->hIcon;
    // The tip ends at its first zero or after 64 characters, so a full buffer without a terminator
    // is read no further.
    if (data->uFlags & NIF_TIP) t.tip.assign(data->szTip, std::find(data->szTip, data->szTip + 64, u'\0'));
  };
  switch (message) {
    case NIM_ADD: {
      if (it != shell.tray.end()) return FALSE;
      ui::TrayIcon t{data->hWnd, data->uID, 0, nullptr, {}};
      apply(t);
      shell.tray.push_back(std::move(t));
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == shell.tray.end()) return FALSE;
      apply(*it);
      return TRUE;
    case NIM_DELETE:
      if (it == shell.tray.end()) return FALSE;
      shell.tray.erase(it);
      return TRUE;
    default:
      return FALSE;
  }
}

// Adds a bubble, replacing one with the same class id and id. The replacement goes to the end of
// the list.
HRESULT SHNotificationAdd(SHNOTIFICATIONDATA* data) {
  if (data == nullptr || data->cbStruct < sizeof(SHNOTIFICATIONDATA)) return E_INVALIDARG;
  ui::Notification n;
  n.clsid = data->clsid;
  n.id = data->dwID;
  n.priority = data->npPriority;
  n.duration = data->csDuration;
  n.flags = data->grfFlags;
  n.sink = data->hwndSink;
  n.html = platform::WideView(data->pszHTML);
  n.title = platform::WideView(data->pszTitle);
  n.lParam = data->lParam;
  auto& shell = ui::TheShell();
  std::lock_guard lock(shell.mutex);
  auto& all = shell.notifications;
  all.erase(std::remove_if(all.begin(), all.end(), [&](const ui::Notification& o) { return o.clsid == n.clsid && o.id == n.id; }),
            all.end());
  all.push_back(std::move(n));
  return S_OK;
}

// Replaces a known bubble through SHNotificationAdd, so data has to be completely filled in,
// cbStruct included. The block ends before that call because it locks the same mutex.
HRESULT SHNotificationUpdate(DWORD, SHNOTIFICATIONDATA* data) {
  if (data == nullptr) return E_INVALIDARG;
  {
    auto& shell = ui::TheShell();
    std::lock_guard lock(shell.mutex);
    const bool known = std::any_of(shell.notifications.begin(), shell.notifications.end(),
                                   [&](const ui::Notification& o) { return o.clsid == data->clsid && o.id == data->dwID; });
    if (!known) return E_INVALIDARG;
  }
  return SHNotificationAdd(data);
}

HRESULT SHNotificationRemove(const CLSID* clsid, DWORD id) {
  if (clsid == nullptr) return E_INVALIDARG;
  auto& shell = ui::TheShell();
  std::lock_guard lock(shell.mutex);
  auto& all = shell.notifications;
  const auto before = all.size();
  all.erase(std::remove_if(all.begin(), all.end(), [&](const ui::Notification& o) { return o.clsid == *clsid && o.id == id; }),
            all.end());
  // The list shrinks only if something matched, so removing an unknown bubble is an error.
  return all.size() < before ? S_OK : E_INVALIDARG;
}

LANGID GetUserDefaultUILanguage() {
  const DWORD language = platform::reg::ReadDword(HKEY_CURRENT_USER, u"MUI", u"CurLang", kDefaultUiLanguage);
  // A LANGID has 16 bits, so 0 and anything above 0xFFFF give the default language instead of a
  // truncated one.
  return language >= 1 && language <= 0xFFFF ? static_cast<LANGID>(language) : kDefaultUiLanguage;
}

// The screen size follows rotation, since it is read from the registry on each call. An index not
// listed here gives 0.
int GetSystemMetrics(int index) {
  const ui::DisplaySettings d = ui::CurrentDisplay();
  if (index == SM_CXSCREEN) return d.width;
  if (index == SM_CYSCREEN) return d.height;
  if (index == SM_CXICON || index == SM_CYICON) return kLargeIconSize;
  if (index == SM_CXSMICON || index == SM_CYSMICON) return kSmallIconSize;
  return 0;
}

BOOL SystemParametersInfo(UINT action, UINT uiParam, void* param, UINT) {
  if (action == SPI_GETPLATFORMTYPE) {
    const std::u16string type = ui::CurrentDisplay().platformType;
    const std::size_t units = uiParam / sizeof(char16_t);
    // uiParam is in bytes and the text needs one more character for its terminator: "PocketPC" has
    // 8 characters, so it takes at least 18 bytes.
    if (param == nullptr || units <= type.size()) return ui::FailWith(ERROR_INSUFFICIENT_BUFFER, FALSE);
    auto* out = static_cast<char16_t*>(param);
    std::copy(type.begin(), type.end(), out);
    out[type.size()] = 0;
    return TRUE;
  }
  if (action == SPI_GETSIPINFO) return SipGetInfo(static_cast<SIPINFO*>(param));
  return ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
}

// Handles three requests in this order: which orientations exist, what the current one is
// (CDS_TEST), and a real turn. A turn is stored in the registry, where CurrentDisplay finds it.
LONG ChangeDisplaySettingsEx(LPCWSTR, DEVMODE* mode, HWND, DWORD flags, void*) {
  if (mode == nullptr) return DISP_CHANGE_BADPARAM;
  if (mode->dmFields & DM_DISPLAYQUERYORIENTATION) {
    // The answer is the set of supported orientations as bits, not a single one.
    mode->dmDisplayOrientation = DMDO_0 | DMDO_90 | DMDO_180 | DMDO_270;
    return DISP_CHANGE_SUCCESSFUL;
  }
  if (!(mode->dmFields & DM_DISPLAYORIENTATION)) return DISP_CHANGE_BADMODE;
  if (flags & CDS_TEST) {
    const int current = ui::CurrentDisplay().angle;
    mode->dmDisplayOrientation = current == 90 ? DMDO_90 : current == 180 ? DMDO_180 : current == 270 ? DMDO_270 : DMDO_0;
    return DISP_CHANGE_SUCCESSFUL;
  }
  int angle = 0;
  switch (mode->dmDisplayOrientation) {
    case DMDO_0: angle = 0; break;
    case DMDO_90: angle = 90; break;
    case DMDO_180: angle = 180; break;
    case DMDO_270: angle = 270; break;
    default: return DISP_CHANGE_BADMODE;
  }
  // The stored width and height are those of the current angle. From 0 to 90 gives (90 - 0 + 360)
  // / 90 = 5, odd, so 240 by 320 becomes 320 by 240; from 0 to 180 gives 6 and the size stays.
  // Adding 360 keeps the value positive when turning back.
  ui::DisplaySettings d = ui::CurrentDisplay();
  if (angle == d.angle) return DISP_CHANGE_SUCCESSFUL;
  // Width and height swap when the turn is a quarter either way.
  if (((angle - d.angle + 360) / 90) % 2 == 1) std::swap(d.width, d.height);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, ui::kDisplayKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return DISP_CHANGE_BADMODE;
  }
  ui::WriteDword(key, u"Width", static_cast<DWORD>(d.width));
  ui::WriteDword(key, u"Height", static_cast<DWORD>(d.height));
  ui::WriteDword(key, u"Angle", static_cast<DWORD>(angle));
  RegCloseKey(key);
  // Sent after all three values are written and the key is closed, so a window that asks for the
  // screen size in its handler gets the new one.
  ui::Broadcast(SETTINGCHANGE_RESET, 0);
  return DISP_CHANGE_SUCCESSFUL;
}

// Records a switch-on with its tick, repeat flag and timeout. The notes are checked for presence
// but not kept; a count of 0 needs none.
HRESULT Vibrate(DWORD count, const void* notes, BOOL repeat, DWORD timeout_ms) {
  if (count != 0 && notes == nullptr) return E_INVALIDARG;
  auto& shell = ui::TheShell();
  std::lock_guard lock(shell.mutex);
  shell.vibrator.push_back({true, GetTickCount(), repeat, timeout_ms});
  return S_OK;
}

HRESULT VibrateStop() {
  auto& shell = ui::TheShell();
  std::lock_guard lock(shell.mutex);
  shell.vibrator.push_back({false, GetTickCount(), FALSE, 0});
  return S_OK;
}

// Starts no program: the request is logged and added to the list that Launches returns.
BOOL ShellExecuteEx(SHELLEXECUTEINFO* info) {
  if (info == nullptr || info->lpFile == nullptr) return ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  ui::Launch launch{std::u16string(platform::WideView(info->lpVerb)), std::u16string(platform::WideView(info->lpFile)),
                    std::u16string(platform::WideView(info->lpParameters)), info->nShow};
  // Logged before the record is moved into the list, which leaves these strings unspecified.
  platform::DebugPrintf("shell: launch %s %s %s", platform::ToUtf8(launch.verb).c_str(),
                        platform::ToUtf8(launch.file).c_str(), platform::ToUtf8(launch.parameters).c_str());
  {
    auto& shell = ui::TheShell();
    std::lock_guard lock(shell.mutex);
    shell.launches.push_back(std::move(launch));
  }
  // ShellExecute reports success with a value above 32, and 33 is the first of those.
  info->hInstApp = reinterpret_cast<HINSTANCE>(33);
  return TRUE;
}
