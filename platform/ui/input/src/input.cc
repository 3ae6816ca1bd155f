/*
 * Routes simulated keys and taps to windows. keybd_event updates the modifier state, looks for a
 * matching hot key and otherwise falls through to the foreground window's menu bar and then to a
 * target window. TapScreen and WindowFromPoint share Hit, which picks a top-level window of this
 * process and descends to the deepest child under the point. The hot key table and the modifier
 * flags are one process-wide object behind a mutex, which is released before any message is
 * posted.
 */
#include "platform/ui/input/input.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"

namespace platform::ui {
namespace {

// hwnd and id name the registration; modifiers and vk are the key it claims.
struct HotKey {
  HWND hwnd = nullptr;
  int id = 0;
  UINT modifiers = 0;
  UINT vk = 0;
};

struct HotKeys {
  std::mutex mutex;
  std::vector<HotKey> keys;
  bool shift = false;
  bool control = false;
  bool alt = false;
};

HotKeys& TheHotKeys() {
  static HotKeys keys;
  return keys;
}

// The caller holds k.mutex.
UINT CurrentModifiers(HotKeys& k) {
  return (k.alt ? MOD_ALT : 0) | (k.control ? MOD_CONTROL : 0) | (k.shift ? MOD_SHIFT : 0);
}

// The character a key types, 0 for keys that type none.
char16_t CharOf(BYTE vk, bool shift) {
  // Codes of letter and digit keys equal the ASCII capitals and digits, so only lower case needs
  // converting. Shift has no effect on digits.
  if (vk >= 'A' && vk <= 'Z') return shift ? vk : static_cast<char16_t>(vk - 'A' + 'a');
  if (vk >= '0' && vk <= '9') return vk;
  if (vk == VK_SPACE) return u' ';
  if (vk == VK_RETURN) return u'\r';
  if (vk == VK_BACK) return u'\b';
  return 0;
}

// The window's rectangle is taken as relative to origin, and its right and bottom edges are
// outside. With origin x 10, left 5 and right 15, x from 15 to 24 is a hit.
bool Contains(HWND hwnd, POINT pt, POINT origin) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return false;
  return pt.x >= origin.x + r.left && pt.x < origin.x + r.right && pt.y >= origin.y + r.top && pt.y < origin.y + r.bottom;
}

bool Usable(HWND hwnd) {
  const LONG style = GetWindowLong(hwnd, GWL_STYLE);
  return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// The deepest child under the point; `origin` is the screen position of the parent's corner.
HWND Deepest(HWND hwnd, POINT pt, POINT origin, POINT* at) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  const POINT here{origin.x + r.left, origin.y + r.top};
  std::vector<HWND> children;
  for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) children.push_back(c);
  // Later children lie over earlier ones, so the walk goes backwards and the first hit wins.
  // Hidden or disabled children are passed over, and the point falls to what is beneath them.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (Usable(*it) && Contains(*it, pt, here)) return Deepest(*it, pt, here, at);
  }
  *at = here;
  return hwnd;
}

struct Collect {
  DWORD process = 0;
  std::vector<HWND> windows;
};

BOOL CollectTopLevel(HWND hwnd, LPARAM lParam) {
  auto* c = reinterpret_cast<Collect*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process == c->process && Usable(hwnd)) c->windows.push_back(hwnd);
  // TRUE keeps the enumeration going.
  return TRUE;
}

HWND Hit(POINT pt, POINT* corner) {
  Collect c;
  c.process = GetCurrentProcessId();
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&c));
  // Newest first; topmost windows before the others, as the screen shows them.
  std::stable_partition(c.windows.begin(), c.windows.end(),
                        [](HWND w) { return (GetWindowLong(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; });
  // The partition is stable, so both groups keep their enumeration order and the first window
  // containing the point is the uppermost.
  for (HWND w : c.windows) {
    if (Contains(w, pt, {0, 0})) return Deepest(w, pt, {0, 0}, corner);
  }
  return nullptr;
}

}  // namespace

BOOL TapScreen(POINT pt) {
  POINT corner{};
  HWND hwnd = Hit(pt, &corner);
  if (hwnd == nullptr) return FALSE;
  // corner is the screen position of the window that was hit: a tap at (50, 70) on a window at
  // (10, 20) arrives as (40, 50).
  const LPARAM where = MAKELPARAM(static_cast<WORD>(pt.x - corner.x), static_cast<WORD>(pt.y - corner.y));
  SendMessage(hwnd, WM_LBUTTONDOWN, 1, where);
  SendMessage(hwnd, WM_LBUTTONUP, 0, where);
  return TRUE;
}

void PressKey(BYTE vk) {
  keybd_event(vk, 0, 0, 0);
  keybd_event(vk, 0, KEYEVENTF_KEYUP, 0);
}

}  // namespace platform::ui

void keybd_event(BYTE vk, BYTE, DWORD flags, ULONG_PTR) {
  using platform::ui::TheHotKeys;
  const bool up = (flags & KEYEVENTF_KEYUP) != 0;
  auto& k = TheHotKeys();
  std::optional<platform::ui::HotKey> hot;
  bool shift = false;
  {
    std::lock_guard lock(k.mutex);
    // The flags change before the lookup, so pressing Shift itself is matched with MOD_SHIFT
    // already set.
    if (vk == VK_SHIFT) k.shift = !up;
    if (vk == 0x11 /* VK_CONTROL */) k.control = !up;
    if (vk == 0x12 /* VK_MENU */) k.alt = !up;
    shift = k.shift;
    // The match is exact: Shift held down keeps a hot key registered without MOD_SHIFT from
    // firing. A release matches only registrations that include MOD_KEYUP; any other release goes
    // on to the window below.
    const UINT mods = platform::ui::CurrentModifiers(k) | (up ? MOD_KEYUP : 0);
    for (const auto& key : k.keys) {
      // RegisterHotKey refuses a key that another registration holds, so at most one entry
      // matches. It is copied so that it can be used after the lock is gone.
      if (key.vk == vk && key.modifiers == mods) hot = key;
    }
  }
  if (hot) {
    PostMessage(hot->hwnd, WM_HOTKEY, static_cast<WPARAM>(hot->id),
                MAKELPARAM(static_cast<WORD>(hot->modifiers), static_cast<WORD>(vk)));
    return;
  }
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr) return;
  if (!up && platform::ui::PressHardwareKey(foreground, vk)) return;
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(foreground, &process);
  HWND target = foreground;
  if (process == GetCurrentProcessId()) {
    // Without a focus window the key stays with the foreground window.
    if (HWND focus = platform::ui::FocusOfThread(thread)) target = focus;
  }
  // The low word is a repeat count of 1; the top two bits on a release say that the key was down
  // and is now going up.
  PostMessage(target, up ? WM_KEYUP : WM_KEYDOWN, vk, up ? static_cast<LPARAM>(0xC0000001) : 1);
  if (!up) {
    // Posted after WM_KEYDOWN to the same queue, so the character is read after its key.
    if (const char16_t c = platform::ui::CharOf(vk, shift)) PostMessage(target, WM_CHAR, c, 1);
  }
}

BOOL RegisterHotKey(HWND hwnd, int id, UINT modifiers, UINT vk) {
  if (!IsWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto& k = platform::ui::TheHotKeys();
  std::lock_guard lock(k.mutex);
  for (const auto& key : k.keys) {
    // The same window and id may claim its own key again.
    if (key.vk == vk && key.modifiers == modifiers && !(key.hwnd == hwnd && key.id == id)) {
      SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
      return FALSE;
    }
  }
  // Registering a known window and id replaces its old key. This comes after the conflict check,
  // so a refused call leaves the old registration in place.
  std::erase_if(k.keys, [&](const platform::ui::HotKey& key) { return key.hwnd == hwnd && key.id == id; });
  k.keys.push_back({hwnd, id, modifiers, vk});
  return TRUE;
}

BOOL UnregisterHotKey(HWND hwnd, int id) {
  auto& k = platform::ui::TheHotKeys();
  std::lock_guard lock(k.mutex);
  // erase_if returns the number removed, so an unknown pair gives FALSE.
  return std::erase_if(k.keys, [&](const platform::ui::HotKey& key) { return key.hwnd == hwnd && key.id == id; }) > 0 ? TRUE
                                                                                                                     : FALSE;
}

HWND WindowFromPoint(POINT pt) {
  POINT corner{};
  return platform::ui::Hit(pt, &corner);
}
