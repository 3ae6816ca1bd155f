// \Windows\Hometile.dll: the home Today item. The Today screen calls ordinal 240 once per refresh
// of its item list; every call rebuilds the slots from the registry. All of it runs on the
// screen's user-interface thread.
#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/today/today.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/resources/resources.h"
#include "platform/ui/screen/screen.h"
#include "shell/hometile/hometile.h"

namespace shell::hometile {
namespace {

// Holds the item's own values; launchers are subkeys named by their slot number, "0", "1" and so
// on (see SlotKey).
constexpr char16_t kSettingsKey[] = u"software\\zyl\\Hometile";
constexpr char16_t kRotationKey[] = u"SYSTEM\\GDI\\ROTATION";
constexpr char16_t kTodayItemsKey[] = u"Software\\Microsoft\\Today\\Items";
constexpr char16_t kSlotClass[] = u"PLUG_ITEM";
constexpr char16_t kPowerProgram[] = u"\\windows\\powerexe.exe";
constexpr int kPathChars = 260;

// One cell of the row. `icon` and `icon_module` are owned by the slot and released by FreeIcons;
// `window` is a child of the item's window and goes with it. The position is relative to the
// item's window.
struct HomeSlot {
  int x = 0;
  int y = 0;
  HICON icon = nullptr;
  HMODULE icon_module = nullptr;
  UINT highlighted = 0;
  HWND window = nullptr;
};

// The process-wide state of the item (one item per Today screen).
struct State {
  HINSTANCE instance = nullptr;
  std::u16string item_class;
  std::array<HomeSlot, kMaxSlots> slots{};
  int slot_count = 0;
  int selected = 0;
  // Slot index of the battery or rotation slot, or -1 when the registry names none below
  // kMaxSlots.
  int power_slot = -1;
  int rotate_slot = -1;
  std::array<HICON, kPowerLevels> power_icons{};
  std::array<HICON, kRotateIcons> rotate_icons{};
  PowerLook power;
  bool show_percentage = false;
  int rotate_icon = 0;
  // Mask of landscape directions: 5 is 1 | 4, both 90 and 270 degrees.
  DWORD allowed = 5;
  DWORD rotate_mode = 0;
  DWORD rotate_interval = 1000;
  DWORD last_rotation = 0;
  // Lets the first tap through; until a rotation has happened `last_rotation` holds no real tick
  // count to measure from.
  bool rotated_once = false;
  bool last_item = false;
  TODAYLISTITEM* item = nullptr;
  HWND window = nullptr;
  int dpi_x = 96;
  int dpi_y = 96;
};

void Unload();

// The state goes with the module: its unload frees what the item holds first.
struct Holder {
  State state;
  // The destructor's body runs before `state` is destroyed, so Unload can still reach it through
  // S().
  ~Holder() { Unload(); }
};

State& S() {
  static Holder holder;
  return holder.state;
}

int IconSize() { return ScaleForDpi(24, S().dpi_y); }
// The 24-unit icon with one unit above and one below; at 192 dpi the icon is 48 pixels and the row
// 52.
int ItemHeight() { return ScaleForDpi(26, S().dpi_y); }

// A missing key or value, another type and a wrong size all give nothing, so callers choose their
// default with value_or.
std::optional<DWORD> ReadDword(HKEY root, const char16_t* path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0, size = sizeof value, type = 0;
  const LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
  return value;
}

// A string value of at most 260 characters; missing, of another type or too long: nothing.
std::optional<std::u16string> ReadString(const std::u16string& path, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  // One character more than the query may fill, which leaves room for the terminator set below.
  char16_t text[kPathChars + 1] = {};
  DWORD size = kPathChars * sizeof(char16_t), type = 0;
  const LONG rc = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  // Registry strings need not be stored with a terminator. `size` is in bytes, so it is halved to
  // get the index, and the limit keeps that index within the array.
  text[std::min<DWORD>(size / sizeof(char16_t), kPathChars)] = 0;
  return std::u16string(text);
}

// Creates the key when it does not exist yet; the result tells whether the value was stored, which
// RotateScreen relies on before it turns the screen.
bool WriteDword(const char16_t* path, const char16_t* name, DWORD value) {
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const bool ok = RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
  RegCloseKey(key);
  return ok;
}

// Registry writes may stay in memory for a while; this forces them to storage. A key that cannot
// be opened is skipped.
void Flush(const char16_t* path) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  RegFlushKey(key);
  RegCloseKey(key);
}

std::u16string SlotKey(int slot) { return std::u16string(kSettingsKey) + u"\\" + platform::ToUtf16(std::to_string(slot)); }

// No other item of the Today screen comes after this one.
bool IsLastTodayItem(DWORD order) {
  HKEY items = nullptr;
  // Without a readable list the item counts as last, which makes OnUserNavigation keep the
  // selection on a down key.
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kTodayItemsKey, 0, KEY_READ, &items) != ERROR_SUCCESS) return true;
  bool last = true;
  for (DWORD i = 0; last; ++i) {
    char16_t name[kTodayItemNameLength + 1] = {};
    DWORD chars = kTodayItemNameLength + 1;
    const LONG rc = RegEnumKeyEx(items, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    const std::u16string path = std::u16string(kTodayItemsKey) + u"\\" + name;
    // An equal order does not count as later, so the item's own entry does not stop it from being
    // last. An entry without `Order` counts as 0.
    if (ReadDword(HKEY_LOCAL_MACHINE, path.c_str(), u"Order").value_or(0) > order) last = false;
  }
  RegCloseKey(items);
  return last;
}

// Releases the icons of the slots, the battery and the rotation, and clears every handle, so a
// second call does nothing. Both a rebuild and Unload use it, after the windows that draw these
// icons are destroyed.
void FreeIcons() {
  State& s = S();
  for (HomeSlot& slot : s.slots) {
    // The icon goes before the module it was loaded from.
    if (slot.icon != nullptr) DestroyIcon(slot.icon);
    if (slot.icon_module != nullptr) platform::ui::FreeResourceModule(slot.icon_module);
    slot.icon = nullptr;
    slot.icon_module = nullptr;
  }
  for (HICON& icon : s.power_icons) {
    if (icon != nullptr) DestroyIcon(icon);
    icon = nullptr;
  }
  for (HICON& icon : s.rotate_icons) {
    if (icon != nullptr) DestroyIcon(icon);
    icon = nullptr;
  }
}

void SetSlotHighlight(int slot, int flag) {
  State& s = S();
  if (slot < 0 || slot >= s.slot_count) return;
  HomeSlot& h = s.slots[static_cast<std::size_t>(slot)];
  // -1 keeps the stored flag and just repaints, which the battery refresh uses to show a new level
  // without touching the selection.
  if (flag != -1) h.highlighted = static_cast<UINT>(flag);
  if (h.window == nullptr) return;
  // The flag is also the slot window's user data, where the screen's tests read it.
  SetWindowLongPtr(h.window, GWLP_USERDATA, static_cast<LONG_PTR>(h.highlighted));
  // The background is erased too, so that the watermark replaces a highlight that has been
  // removed. UpdateWindow then paints at once instead of waiting for the message queue.
  InvalidateRect(h.window, nullptr, TRUE);
  UpdateWindow(h.window);
}

bool Highlighted(int slot) {
  State& s = S();
  return slot >= 0 && slot < s.slot_count && s.slots[static_cast<std::size_t>(slot)].highlighted != 0;
}

// True only when the reading succeeded and changed what is shown, so the caller can repaint just
// then.
bool RefreshPowerStatus() {
  State& s = S();
  SYSTEM_POWER_STATUS_EX2 status{};
  // The last argument asks for a fresh reading from the battery driver instead of the cached one.
  if (GetSystemPowerStatusEx2(&status, sizeof status, TRUE) == 0) return false;
  // Read by its offset, not by a field name; a value of 1 selects level 7 in UpdatePowerLook.
  const BYTE byte15 = reinterpret_cast<const BYTE*>(&status)[15];
  return UpdatePowerLook(s.power, byte15, status.BatteryFlag, status.BatteryLifePercent, s.show_percentage);
}

// CDS_TEST changes nothing on the screen; with the orientation field requested the call fills in
// the current orientation. A failure gives 0, the same as portrait.
int GetScreenAngle() {
  DEVMODE mode{};
  mode.dmSize = sizeof mode;
  mode.dmFields = DM_DISPLAYORIENTATION;
  if (ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_TEST, nullptr) != DISP_CHANGE_SUCCESSFUL) return 0;
  return AngleOf(mode.dmDisplayOrientation);
}

// Brings the icon in line with the angle and, in fixed mode, remembers the landscape side last
// seen: 90 is stored as mode 5, 270 as mode 9. A screen found at 270 while the mode is 5 therefore
// makes the next tap from portrait go to 270. Portrait leaves the mode as it is.
void TrackRotation(int angle) {
  State& s = S();
  s.rotate_icon = RotateIconIndex(angle);
  if (!FixedMode(s.rotate_mode)) return;
  const DWORD mode = angle == 90 ? 5u : angle == 270 ? 9u : s.rotate_mode;
  // This runs on every paint of the rotation slot, so the registry is written and flushed only on
  // a real change.
  if (mode == s.rotate_mode) return;
  s.rotate_mode = mode;
  WriteDword(kSettingsKey, u"RotateMode", mode);
  Flush(kSettingsKey);
}

// Turns the screen one step on from `angle`. The target is worked out first, because TrackRotation
// below may change the mode it depends on.
void RotateScreen(int angle) {
  State& s = S();
  const int target = RotateTarget(angle, s.rotate_mode, s.allowed);
  const DWORD orientation = OrientationOf(target);
  // The angle is recorded before the turn, and without that record the screen is not turned at
  // all.
  if (WriteDword(kRotationKey, u"Angle", static_cast<DWORD>(target))) {
    TrackRotation(GetScreenAngle());
    DEVMODE mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = DM_DISPLAYORIENTATION;
    mode.dmDisplayOrientation = orientation;
    if (ChangeDisplaySettingsEx(nullptr, &mode, nullptr, CDS_RESET, nullptr) != DISP_CHANGE_SUCCESSFUL) {
      // The turn was refused, so the old angle is put back in the registry.
      WriteDword(kRotationKey, u"Angle", static_cast<DWORD>(angle));
      TrackRotation(GetScreenAngle());
    } else if (orientation != 0) {
      // Portrait is not recorded, so the value keeps the last landscape direction, which
      // ReadAllowedDirections uses when landscape is fixed.
      WriteDword(kRotationKey, u"LandscapeMode", orientation);
    }
  }
  Flush(kRotationKey);
}

// Starts what the slot stands for: the power program, a rotation, or the program named in the
// slot's registry key. An index outside the row is ignored.
void LaunchSlot(int slot) {
  State& s = S();
  if (slot < 0 || slot >= s.slot_count) return;
  SHELLEXECUTEINFO info{};
  info.cbSize = sizeof info;
  if (slot == s.power_slot) {
    info.lpFile = kPowerProgram;
    ShellExecuteEx(&info);
    return;
  }
  if (slot == s.rotate_slot) {
    const DWORD now = GetTickCount();
    // Taps within the interval are dropped. The unsigned difference survives the tick counter's
    // wrap: from 0xFFFFFF00 to 0x100 it is 0x200, or 512 ms, still inside the default 1000.
    if (s.rotated_once && now - s.last_rotation <= s.rotate_interval) return;
    RotateScreen(GetScreenAngle());
    // The clock is read again so that the time the turn itself took does not use up the interval.
    s.last_rotation = GetTickCount();
    s.rotated_once = true;
    return;
  }
  const std::u16string key = SlotKey(slot);
  const auto path = ReadString(key, u"LaunchApPath");
  if (!path) return;
  // Kept in a named string because `info` holds only a pointer to its characters, which must last
  // until ShellExecuteEx returns.
  const std::u16string parameters = ReadString(key, u"LaunchApParam").value_or(u"");
  info.lpVerb = u"open";
  info.lpFile = path->c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_SHOW;
  ShellExecuteEx(&info);
}

void RefreshRotationIcon() { TrackRotation(GetScreenAngle()); }

// With landscape not fixed both directions are open. When it is fixed, only the recorded direction
// remains; if none is recorded the mask is 0 and RotateTarget goes from portrait to 270 in toggle
// mode.
void ReadAllowedDirections() {
  State& s = S();
  const DWORD fixed = ReadDword(HKEY_LOCAL_MACHINE, kRotationKey, u"LandscapeFixed").value_or(0);
  s.allowed = fixed == 0 ? 5u : ReadDword(HKEY_LOCAL_MACHINE, kRotationKey, u"LandscapeMode").value_or(0);
}

// The item's window is stored after CreateWindow returns, so messages handled during its creation
// get null here and callers must allow for that.
HWND TodayScreen() { return S().window != nullptr ? GetParent(S().window) : nullptr; }

// The Today screen draws its watermark into the window.
void DrawWatermark(HWND hwnd, HDC dc) {
  TODAYDRAWWATERMARKINFO info{};
  info.hdc = dc;
  GetClientRect(hwnd, &info.rc);
  info.hwnd = hwnd;
  HWND screen = TodayScreen();
  if (screen != nullptr) SendMessage(screen, TODAYM_DRAWWATERMARK, 0, reinterpret_cast<LPARAM>(&info));
}

COLORREF TodayColor(WPARAM which) {
  HWND screen = TodayScreen();
  return screen != nullptr ? static_cast<COLORREF>(SendMessage(screen, TODAYM_GETCOLOR, which, 0)) : 0;
}

void DrawPowerPercentage(HDC dc, const RECT& rect, bool highlighted) {
  State& s = S();
  LOGFONT font{};
  GetObject(GetStockObject(SYSTEM_FONT), sizeof font, &font);
  font.lfWeight = FW_NORMAL;
  // Seven points in pixels, rounded: 9 at 96 dpi (9.33) and 19 at 192 dpi (18.67).
  font.lfHeight = static_cast<LONG>(std::floor(s.dpi_y * 7.0 / 72.0 + 0.5));
  HFONT made = CreateFontIndirect(&font);
  HGDIOBJ old = SelectObject(dc, made);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, TodayColor(highlighted ? TODAYCOLOR_HIGHLIGHTEDTEXT : TODAYCOLOR_TEXT));
  RECT r = rect;
  DrawText(dc, s.power.text.c_str(), -1, &r, DT_CENTER | DT_TOP | DT_SINGLELINE);
  // The made font has to leave the device context before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(made);
}

// The window id is the slot plus one, so an id of 0 cannot pass for slot 0. The id is believed
// only if that slot holds this very window; otherwise the slots are searched. -1 means no slot, as
// while CreateWindow is still running and the handle is not yet stored.
int SlotFromWindow(HWND hwnd) {
  State& s = S();
  const int id = static_cast<int>(GetWindowLongPtr(hwnd, GWLP_ID)) - 1;
  if (id >= 0 && id < s.slot_count && s.slots[static_cast<std::size_t>(id)].window == hwnd) return id;
  for (int i = 0; i < s.slot_count; ++i)
    if (s.slots[static_cast<std::size_t>(i)].window == hwnd) return i;
  return -1;
}

LRESULT SlotWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& s = S();
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCT*>(lparam);
      // The creation parameter is the slot number itself cast to a pointer, not an address.
      const auto slot = reinterpret_cast<std::intptr_t>(create->lpCreateParams);
      SetWindowLongPtr(hwnd, GWLP_ID, static_cast<LONG_PTR>(slot + 1));
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(hwnd, &ps);
      const int slot = SlotFromWindow(hwnd);
      if (slot >= 0) {
        const HomeSlot& h = s.slots[static_cast<std::size_t>(slot)];
        RECT client{};
        GetClientRect(hwnd, &client);
        // Without a highlight nothing is filled, and the watermark drawn by WM_ERASEBKGND shows
        // through.
        if (h.highlighted != 0) {
          HBRUSH brush = CreateSolidBrush(TodayColor(TODAYCOLOR_HIGHLIGHT));
          FillRect(dc, &client, brush);
          DeleteObject(brush);
        }
        if (slot == s.power_slot) {
          // The clamp keeps the array index valid whatever the level is.
          HICON icon = s.power_icons[static_cast<std::size_t>(std::clamp(s.power.level, 0, kPowerLevels - 1))];
          if (s.show_percentage) DrawPowerPercentage(dc, client, h.highlighted != 0);
          // With the percentage shown the icon moves down 5 pixels to leave room for the text at
          // the top.
          if (icon != nullptr) DrawIcon(dc, 0, s.show_percentage ? 5 : 0, icon);
        } else if (slot == s.rotate_slot) {
          // The angle is read at every paint, so the icon also follows turns made outside this
          // item.
          RefreshRotationIcon();
          HICON icon = s.rotate_icons[static_cast<std::size_t>(s.rotate_icon)];
          if (icon != nullptr) DrawIcon(dc, 0, 0, icon);
        } else if (h.icon != nullptr) {
          DrawIcon(dc, 0, 0, h.icon);
        }
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      DrawWatermark(hwnd, reinterpret_cast<HDC>(wparam));
      // Nonzero tells the system that the background is done, so the class brush is not used.
      return 1;
    case WM_LBUTTONDOWN: {
      const int slot = SlotFromWindow(hwnd);
      if (slot < 0) return 0;
      HWND screen = TodayScreen();
      // A tap selects the item without the navigation keys, so the Today screen is told that this
      // item now has the selection.
      if (screen != nullptr) SendMessage(screen, TODAYM_TOOKSELECTION, reinterpret_cast<WPARAM>(s.window), 0);
      SetSlotHighlight(s.selected, 0);
      s.selected = slot;
      SetSlotHighlight(slot, 1);
      return 0;
    }
    case WM_LBUTTONUP: {
      const int slot = SlotFromWindow(hwnd);
      // Pressing slot 2 and releasing on slot 3 launches neither, because the press made 2 the
      // selected slot.
      if (slot >= 0 && slot == s.selected) LaunchSlot(slot);
      return 0;
    }
    default: break;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// The result tells the Today screen whether the key was used here: 1 keeps the selection in this
// item, 0 lets it move to the neighbouring item.
LRESULT OnUserNavigation(WPARAM key) {
  State& s = S();
  // Nothing follows below, so the key is swallowed before the highlight is cleared and the
  // selected slot stays lit.
  if (key == VK_DOWN && s.last_item) return 1;
  SetSlotHighlight(s.selected, 0);
  if (s.slot_count == 0) return key == VK_UP || key == VK_DOWN ? 0 : 1;
  if (key == VK_LEFT) {
    // Left and right wrap around: with 4 slots, left from 0 goes to 3 and right from 3 goes to 0.
    s.selected = s.selected > 0 ? s.selected - 1 : s.slot_count - 1;
    SetSlotHighlight(s.selected, 1);
    return 1;
  }
  if (key == VK_RIGHT) {
    s.selected = s.selected + 1 < s.slot_count ? s.selected + 1 : 0;
    SetSlotHighlight(s.selected, 1);
    return 1;
  }
  if (key == VK_UP || key == VK_DOWN) return 0;
  return 1;
}

LRESULT HomeItemWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  State& s = S();
  switch (message) {
    case WM_CREATE:
      // InitializeCustomItem settles the slot numbers before it creates this window, so they can
      // be used here already.
      if (s.rotate_slot >= 0) {
        RefreshRotationIcon();
        ReadAllowedDirections();
      }
      return 0;
    case WM_DESTROY:
      s.item = nullptr;
      // Cleared only for the current window, so the destruction of another one cannot drop a live
      // handle.
      if (s.window == hwnd) s.window = nullptr;
      return 0;
    case WM_ERASEBKGND:
      DrawWatermark(hwnd, reinterpret_cast<HDC>(wparam));
      return 1;
    case WM_SETTINGCHANGE:
      if (s.rotate_slot >= 0) RefreshRotationIcon();
      return 0;
    case WM_LBUTTONUP:
      if (Highlighted(s.selected)) SetSlotHighlight(s.selected, 0);
      return 0;
    // The Today screen polls with this message and lays out and redraws the item on TRUE. A height
    // of 0 means that it has not been set yet, so the first poll answers TRUE and later ones do so
    // when the battery's look changes.
    case WM_TODAYCUSTOM_QUERYREFRESHCACHE: {
      auto* item = reinterpret_cast<TODAYLISTITEM*>(wparam);
      bool changed = false;
      if (item != nullptr && item->cyp == 0) {
        item->cyp = static_cast<DWORD>(ItemHeight());
        changed = true;
      }
      if (s.power_slot >= 0 && RefreshPowerStatus()) {
        SetSlotHighlight(s.power_slot, -1);
        changed = true;
      }
      return changed ? TRUE : FALSE;
    }
    case WM_TODAYCUSTOM_RECEIVEDSELECTION:
      // Highlights when the selection arrives by key; a tap sets its own highlight in SlotWndProc.
      if (wparam == VK_UP || wparam == VK_DOWN) SetSlotHighlight(s.selected, 1);
      return 1;
    case WM_TODAYCUSTOM_LOSTSELECTION:
      SetSlotHighlight(s.selected, 0);
      return 0;
    case WM_TODAYCUSTOM_USERNAVIGATION: return OnUserNavigation(wparam);
    case WM_TODAYCUSTOM_ACTION:
      if (wparam == VK_RETURN && Highlighted(s.selected)) LaunchSlot(s.selected);
      return 0;
    default: break;
  }
  return DefWindowProc(hwnd, message, wparam, lparam);
}

HICON LoadIconAt(HINSTANCE module, int id, int size) {
  return static_cast<HICON>(LoadImage(module, MAKEINTRESOURCE(static_cast<WORD>(id)), IMAGE_ICON, size, size, 0));
}

// Without `iconIndex` the file's first icon is extracted; with it, the value is a resource id in
// the file named by `ResPath`. A slot whose icon cannot be found keeps a null icon and is drawn
// without one.
void LoadLauncherIcon(int slot) {
  State& s = S();
  HomeSlot& h = s.slots[static_cast<std::size_t>(slot)];
  const std::u16string key = SlotKey(slot);
  const auto file = ReadString(key, u"ResPath");
  if (!file) return;
  const int size = IconSize(), small = ScaleForDpi(16, s.dpi_y);
  const auto index = ReadDword(HKEY_LOCAL_MACHINE, key.c_str(), u"iconIndex");
  if (!index) {
    // At 96 dpi the sizes are 16 and 24, so the file's large icon is taken.
    if (small < size)
      ExtractIconEx(file->c_str(), 0, &h.icon, nullptr, 1);
    else
      ExtractIconEx(file->c_str(), 0, nullptr, &h.icon, 1);
    return;
  }
  // Opened as data, so none of the file's code runs. The handle stays in the slot until FreeIcons.
  if (h.icon_module == nullptr) h.icon_module = LoadLibraryEx(file->c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  // Resource ids have 16 bits; a larger value would be cut by the WORD cast, turning 0x10001 into
  // 1.
  if (h.icon_module == nullptr || *index > 0xFFFF) return;
  h.icon = LoadIconAt(reinterpret_cast<HINSTANCE>(h.icon_module), static_cast<int>(*index), size);
  if (h.icon == nullptr) h.icon = LoadIconAt(reinterpret_cast<HINSTANCE>(h.icon_module), static_cast<int>(*index), small);
}

// Gives the number of launchers, as each has a subkey of its own; the names are not looked at. A
// key that cannot be read counts as no launchers.
DWORD CountSubkeys() {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD subkeys = 0;
  if (RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) !=
      ERROR_SUCCESS)
    subkeys = 0;
  RegCloseKey(key);
  return subkeys;
}

// The window classes, registered once the module's handle is known (the loader's lock is held
// while the module's constructors run, so it is not asked for then).
void RegisterClasses(HINSTANCE instance) {
  State& s = S();
  s.instance = instance;
  char16_t name[64] = {};
  // The item's class name is string 1 of the module, with a fixed name to fall back on. A name
  // that is not empty also marks the classes as registered, for InitializeCustomItem and Unload.
  s.item_class = LoadString(s.instance, 1, name, 64) > 0 ? std::u16string(name) : std::u16string(u"Hometile");
  // Registering a name that is still taken fails, so earlier registrations are removed first.
  UnregisterClass(kSlotClass, s.instance);
  UnregisterClass(s.item_class.c_str(), s.instance);
  WNDCLASS slot{};
  slot.lpfnWndProc = SlotWndProc;
  slot.hInstance = s.instance;
  slot.lpszClassName = kSlotClass;
  RegisterClass(&slot);
  WNDCLASS item{};
  item.lpfnWndProc = HomeItemWndProc;
  item.hInstance = s.instance;
  item.hbrBackground = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  item.lpszClassName = s.item_class.c_str();
  RegisterClass(&item);
}

void Unload() {
  State& s = S();
  // No class name means that InitializeCustomItem never got as far as creating anything.
  if (s.item_class.empty()) return;
  // The window goes first: its children draw the icons freed next, and a class cannot be
  // unregistered while a window of it exists.
  if (s.window != nullptr && IsWindow(s.window)) DestroyWindow(s.window);
  s.window = nullptr;
  FreeIcons();
  UnregisterClass(kSlotClass, s.instance);
  UnregisterClass(s.item_class.c_str(), s.instance);
}

}  // namespace

// Tears down the previous row and builds a new one in a fixed order: settings and slot numbers,
// the item's window, then the slot windows inside it. Returns null for a null or disabled item,
// leaving any existing row alone, and also when the window cannot be created.
HWND InitializeCustomItem(TODAYLISTITEM* item, HWND parent) {
  State& s = S();
  if (item == nullptr || !item->fEnabled) return nullptr;
  if (s.item_class.empty()) RegisterClasses(item->hinstDLL);
  // Destroyed while the old state is still in place, before the icons its slots use are freed.
  if (s.window != nullptr && IsWindow(s.window)) DestroyWindow(s.window);
  FreeIcons();
  s.slots = {};
  s.slot_count = 0;
  s.selected = 0;
  s.power = {};
  s.rotate_icon = 0;
  s.rotated_once = false;
  s.window = nullptr;
  s.last_item = IsLastTodayItem(item->dwOrder);

  HDC screen = GetDC(nullptr);
  s.dpi_x = GetDeviceCaps(screen, LOGPIXELSX);
  s.dpi_y = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // A reading of 0 would scale every size down to 0.
  if (s.dpi_x <= 0) s.dpi_x = 96;
  if (s.dpi_y <= 0) s.dpi_y = 96;
  const int size = IconSize();
  HINSTANCE resources = s.instance;

  s.rotate_interval = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"RotateInterval").value_or(1000);
  // The default, 9, lies outside the row, so a missing value ends up as -1 just like one that is
  // too large.
  const DWORD power = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"PowerIconSlot").value_or(kMaxSlots);
  s.power_slot = power < kMaxSlots ? static_cast<int>(power) : -1;
  s.show_percentage = false;
  if (s.power_slot >= 0) {
    s.show_percentage = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"PowerShowPercentage").value_or(0) != 0;
    for (int i = 0; i < kPowerLevels; ++i) s.power_icons[static_cast<std::size_t>(i)] = LoadIconAt(resources, kPowerIconFirst + i, size);
  }
  const DWORD rotate = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"RotateIconSlot").value_or(kMaxSlots);
  s.rotate_slot = rotate < kMaxSlots ? static_cast<int>(rotate) : -1;
  if (s.rotate_slot >= 0) {
    const DWORD mode = ReadDword(HKEY_LOCAL_MACHINE, kSettingsKey, u"RotateMode").value_or(0);
    // Mode 1 is fixed mode without a side; 5 gives it the 90-degree side, in the form
    // TrackRotation stores.
    s.rotate_mode = mode == 1 ? 5u : mode;
    for (int i = 0; i < kRotateIcons; ++i) s.rotate_icons[static_cast<std::size_t>(i)] = LoadIconAt(resources, kRotateIconFirst + i, size);
  }
  // Five launcher subkeys with both special slots make 7 slots; anything beyond 9 is left out.
  const DWORD count = CountSubkeys() + (s.power_slot >= 0 ? 1 : 0) + (s.rotate_slot >= 0 ? 1 : 0);
  s.slot_count = static_cast<int>(std::min<DWORD>(count, kMaxSlots));

  s.window = CreateWindow(s.item_class.c_str(), nullptr, WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, s.instance, nullptr);
  if (s.window == nullptr) return nullptr;

  for (int i = 0; i < s.slot_count; ++i) {
    HomeSlot& h = s.slots[static_cast<std::size_t>(i)];
    // At 96 dpi the slots start at 2, 28 and 54: a 24-pixel icon and a 2-pixel gap each. The
    // icon's width scales with the vertical dpi because IconSize does.
    h.x = ScaleForDpi(2, s.dpi_x) + i * (ScaleForDpi(24, s.dpi_y) + ScaleForDpi(2, s.dpi_x));
    h.y = ScaleForDpi(1, s.dpi_y);
    // The slot index is also the launcher's subkey name, so a subkey bearing the number of a
    // special slot is not read. The content is made ready before the window that paints it exists.
    if (i == s.power_slot)
      RefreshPowerStatus();
    else if (i == s.rotate_slot)
      RefreshRotationIcon();
    else
      LoadLauncherIcon(i);
    h.window = CreateWindow(kSlotClass, nullptr, WS_CHILD | WS_VISIBLE, h.x, h.y, size, size, s.window, nullptr, s.instance,
                            reinterpret_cast<void*>(static_cast<std::intptr_t>(i)));
    if (h.window != nullptr) ShowWindow(h.window, SW_SHOW);
  }
  s.item = item;
  ShowWindow(s.window, SW_SHOWNOACTIVATE);
  return s.window;
}

// The options dialog has nothing to store: OK closes it with result 1 and all other messages are
// left to the dialog manager.
INT_PTR CustomItemOptionsDlgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  if (message == WM_INITDIALOG) return 0;
  if (message == WM_COMMAND && LOWORD(wparam) == IDOK) {
    EndDialog(dialog, 1);
    return TRUE;
  }
  return FALSE;
}

}  // namespace shell::hometile

// C linkage keeps the plain name that the ordinal table below refers to; the work is done by the
// function of the same name in the namespace.
extern "C" __attribute__((visibility("default"))) HWND InitializeCustomItem(TODAYLISTITEM* item, HWND parent) {
  return shell::hometile::InitializeCustomItem(item, parent);
}

extern "C" __attribute__((visibility("default"))) INT_PTR CustomItemOptionsDlgProc(HWND dialog, UINT message, WPARAM wparam,
                                                                                   LPARAM lparam) {
  return shell::hometile::CustomItemOptionsDlgProc(dialog, message, wparam, lparam);
}

PHONE_EXPORT_ORDINALS({240, "InitializeCustomItem"}, {241, "CustomItemOptionsDlgProc"})
