/*
 * Loads item modules named in the registry, stacks their windows below a title row and drives them
 * with messages. Start makes the screen window, reads and sorts the item keys, loads the modules
 * and runs the first Refresh, which queries heights and then calls Layout. The public methods and
 * the window procedure share one State, which the window finds through its user data. Selection
 * changes come either from the caller through Move or from an item through TODAYM_TOOKSELECTION,
 * and both end in Refresh because an item's height may depend on being selected.
 */
#include "platform/today/today.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "platform/kernel/debug.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/screen/screen.h"

namespace platform::today {
namespace {

constexpr char16_t kItemsKey[] = u"Software\\Microsoft\\Today\\Items";
constexpr int kTitleHeight = 24;
constexpr COLORREF kWatermark = RGB(232, 238, 248);
constexpr COLORREF kSelection = RGB(196, 214, 240);

struct Item {
  // Held by pointer so that the address given to the module stays the same when the vector of
  // items grows or an Item is moved.
  std::unique_ptr<TODAYLISTITEM> record;
  HMODULE module = nullptr;
  int top = 0;
};

// A missing value, another type and a wrong size all give nullopt, so callers supply their own
// default with value_or.
std::optional<DWORD> Dword(HKEY key, const char16_t* name) {
  DWORD v = 0, size = sizeof v, type = 0;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&v), &size) != ERROR_SUCCESS || type != REG_DWORD ||
      size != sizeof v)
    return std::nullopt;
  return v;
}

std::u16string String(HKEY key, const char16_t* name) {
  char16_t text[kTodayPathLength] = {};
  // The last character is kept out of the size offered, 520 - 2 = 518 bytes, so a value stored
  // without its terminator still ends in zero.
  DWORD size = sizeof text - sizeof(char16_t), type = 0;
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  text[kTodayPathLength - 1] = 0;
  return text;
}

// Cuts the text to size - 1 characters and terminates it. The size must be at least 1, since size
// - 1 would wrap around at 0.
void CopyText(char16_t* out, std::size_t size, std::u16string_view text) {
  const std::size_t n = std::min(size - 1, text.size());
  std::copy_n(text.begin(), n, out);
  out[n] = 0;
}

// The options dialog the screen opens for an item: radio buttons 1001 and 1002, a text 1003 and
// OK, as a DLGTEMPLATE (the item's procedure fills and reads them).
std::vector<std::uint8_t> OptionsTemplate() {
  std::vector<std::uint8_t> t;
  // Writes the low byte first whatever the host's byte order: 1001 (0x03E9) becomes E9 03.
  auto word = [&](std::uint16_t v) {
    t.push_back(static_cast<std::uint8_t>(v));
    t.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto dword = [&](std::uint32_t v) {
    word(static_cast<std::uint16_t>(v));
    word(static_cast<std::uint16_t>(v >> 16));
  };
  auto text = [&](std::u16string_view s) {
    for (char16_t c : s) word(c);
    word(0);
  };
  // Each control entry of a dialog template must start on a 4-byte boundary. The header with its
  // title takes 22 + 16 = 38 bytes, so two zero bytes bring the first control to offset 40.
  auto align = [&] {
    while (t.size() % 4 != 0) t.push_back(0);
  };
  dword(WS_POPUP | WS_VISIBLE | WS_CAPTION);
  dword(0);
  // The number of controls, which must match the entries of the array below.
  word(4);
  for (std::uint16_t v : {0, 0, 160, 120}) word(v);
  word(0);  // no menu
  word(0);  // the dialog class
  text(u"Options");
  struct Control {
    DWORD style;
    std::uint16_t y, id, cls;
    std::u16string_view title;
  };
  const Control controls[] = {
      {BS_AUTORADIOBUTTON | WS_GROUP, 10, 1001, 0x0080, u"Media player"},
      {BS_AUTORADIOBUTTON, 26, 1002, 0x0080, u"Audio manager"},
      {0, 46, 1003, 0x0082, u"The player the music item drives"},
      {0, 90, IDOK, 0x0080, u"OK"},
  };
  for (const Control& c : controls) {
    align();
    dword(WS_CHILD | WS_VISIBLE | c.style);
    dword(0);
    for (std::uint16_t v : {std::uint16_t{8}, c.y, std::uint16_t{140}, std::uint16_t{12}}) word(v);
    word(c.id);
    // 0xFFFF says that the next word is a predefined class number and not the first character of a
    // class name.
    word(0xFFFF);
    word(c.cls);
    text(c.title);
    word(0);  // no creation data
  }
  return t;
}

}  // namespace

// The window keeps a raw pointer to this object, so it must stay at one address and outlive the
// window; TodayScreen holds it by unique_ptr for that.
struct TodayScreen::State {
  HWND window = nullptr;
  std::vector<Item> items;
  // An index into items, or -1 when nothing is selected.
  int selected = -1;
  COLORREF text = RGB(0, 0, 0);

  static LRESULT Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Layout();
  bool Refresh();
  // Moves the selection; the item that gets it hears the key that moved it (0: none).
  void Move(int index, WPARAM key);
  int IndexOf(HWND hwnd) const {
    for (std::size_t i = 0; i < items.size(); ++i)
      if (items[i].record->hwndCustom == hwnd) return static_cast<int>(i);
    return -1;
  }
};

TodayScreen::TodayScreen() : state_(std::make_unique<State>()) {}

TodayScreen::~TodayScreen() {
  // Windows go before modules: an item's window procedure is code in its module, and destroying
  // the window still sends it messages. IsWindow skips a window that the item has already
  // destroyed itself.
  for (auto& item : state_->items)
    if (item.record->hwndCustom != nullptr && IsWindow(item.record->hwndCustom)) DestroyWindow(item.record->hwndCustom);
  if (state_->window != nullptr) DestroyWindow(state_->window);
  for (auto& item : state_->items)
    if (item.module != nullptr) FreeLibrary(item.module);
}

LRESULT TodayScreen::State::Proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the State pointer that Start passed to CreateWindow. Messages that arrive
  // before it find no pointer and get the default handling.
  if (message == WM_NCCREATE) {
    SetWindowLongPtr(hwnd, GWLP_USERDATA,
                     reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCT*>(lparam)->lpCreateParams));
  }
  auto* self = reinterpret_cast<State*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProc(hwnd, message, wparam, lparam);
  return self->Handle(message, wparam, lparam);
}

LRESULT TodayScreen::State::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case TODAYM_GETCOLOR:
      if (wparam == TODAYCOLOR_TEXT || wparam == TODAYCOLOR_HIGHLIGHTEDTEXT) return text;
      if (wparam == TODAYCOLOR_HIGHLIGHT) return kSelection;
      return 0;
    case TODAYM_DRAWWATERMARK: {
      auto* info = reinterpret_cast<TODAYDRAWWATERMARKINFO*>(lparam);
      if (info == nullptr || info->hdc == nullptr) return 0;
      const int index = IndexOf(info->hwnd);
      // The index >= 0 test matters when nothing is selected: an unknown window gives -1, which
      // would otherwise equal selected and be painted as the selection.
      HBRUSH brush = CreateSolidBrush(index >= 0 && index == selected ? kSelection : kWatermark);
      FillRect(info->hdc, &info->rc, brush);
      DeleteObject(brush);
      return 1;
    }
    case TODAYM_TOOKSELECTION: {
      const int index = IndexOf(reinterpret_cast<HWND>(wparam));
      // A window that is no item, or the item already selected, changes nothing and gets 0, so a
      // repeated request does not send the messages again.
      if (index < 0 || index == selected) return 0;
      if (selected >= 0) SendMessage(items[static_cast<std::size_t>(selected)].record->hwndCustom, WM_TODAYCUSTOM_LOSTSELECTION, 0, 0);
      // Set before the item is told, so that an item which asks for its watermark while handling
      // the message already gets the selection colour.
      selected = index;
      SendMessage(items[static_cast<std::size_t>(index)].record->hwndCustom, WM_TODAYCUSTOM_RECEIVEDSELECTION, 0, 0);
      Refresh();
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps{};
      HDC dc = BeginPaint(window, &ps);
      RECT client{};
      GetClientRect(window, &client);
      HBRUSH brush = CreateSolidBrush(kWatermark);
      FillRect(dc, &client, brush);
      DeleteObject(brush);
      RECT title{4, 0, client.right, kTitleHeight};
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, text);
      DrawText(dc, u"Today", -1, &title, DT_SINGLELINE | DT_VCENTER | DT_LEFT);
      EndPaint(window, &ps);
      return 0;
    }
    default: break;
  }
  return DefWindowProc(window, message, wparam, lparam);
}

// Stacks the items from the title down, without gaps. With heights of 20 and 41, the tops are 24
// and 44 and a third item would start at 85.
void TodayScreen::State::Layout() {
  int top = kTitleHeight;
  RECT client{};
  GetClientRect(window, &client);
  for (auto& item : items) {
    item.top = top;
    // The height is written by the module, so it is limited to 400, and while still unsigned:
    // 0xFFFFFFFF becomes 400, where a cast first would give -1.
    const int height = static_cast<int>(std::min<DWORD>(item.record->cyp, 400));
    if (item.record->hwndCustom != nullptr) MoveWindow(item.record->hwndCustom, 0, top, client.right, height, TRUE);
    top += height;
  }
}

bool TodayScreen::Start() {
  State& s = *state_;
  WNDCLASS wc{};
  wc.lpfnWndProc = State::Proc;
  wc.lpszClassName = kTodayScreenClass;
  // The result is not checked, because a second screen in the same process finds the class already
  // registered; CreateWindow below decides.
  RegisterClass(&wc);
  s.window = CreateWindow(kTodayScreenClass, u"Today", WS_POPUP | WS_VISIBLE, 0, 0, GetSystemMetrics(SM_CXSCREEN),
                          GetSystemMetrics(SM_CYSCREEN), nullptr, nullptr, nullptr, state_.get());
  if (s.window == nullptr) return false;
  SetForegroundWindow(s.window);

  HKEY items = nullptr;
  // Names are collected first and loaded later, because the screen order comes from the Order
  // values and not from the order of enumeration.
  std::vector<std::pair<DWORD, std::u16string>> order;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kItemsKey, 0, KEY_READ, &items) == ERROR_SUCCESS) {
    for (DWORD i = 0;; ++i) {
      char16_t name[kTodayItemNameLength + 1] = {};
      DWORD chars = kTodayItemNameLength;
      if (RegEnumKeyEx(items, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY item = nullptr;
      if (RegOpenKeyEx(items, name, 0, KEY_READ, &item) != ERROR_SUCCESS) continue;
      // An item without an Enabled value counts as enabled, and one without an Order value sorts
      // as 0.
      if (Dword(item, u"Enabled").value_or(1) != 0) order.emplace_back(Dword(item, u"Order").value_or(0), name);
      RegCloseKey(item);
    }
  }
  // Items with the same Order keep their enumeration order: A with 2, B with 1 and C with 2 become
  // B, A, C.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [position, name] : order) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(items, name.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
    Item item;
    // make_unique zeroes the record, so an item that never writes its height takes up no room.
    item.record = std::make_unique<TODAYLISTITEM>();
    TODAYLISTITEM& r = *item.record;
    CopyText(r.szName, kTodayItemNameLength, name);
    CopyText(r.szDLLPath, kTodayPathLength, String(key, u"DLL"));
    r.tlit = 4;
    r.dwOrder = position;
    r.fEnabled = TRUE;
    r.fOptions = Dword(key, u"Options").value_or(0) != 0;
    RegCloseKey(key);
    item.module = LoadLibrary(r.szDLLPath);
    auto init = item.module != nullptr
                    ? reinterpret_cast<InitializeCustomItemFn>(GetProcAddress(item.module, MAKEINTRESOURCEA(240)))
                    : nullptr;
    // The item is dropped before it reaches the list, so its module has to be released here; the
    // destructor frees only those of listed items.
    if (init == nullptr) {
      platform::DebugPrintf("Today: item %s: no module or no ordinal 240", platform::ToUtf8(name).c_str());
      if (item.module != nullptr) FreeLibrary(item.module);
      continue;
    }
    r.hinstDLL = reinterpret_cast<HINSTANCE>(item.module);
    r.hwndCustom = init(&r, s.window);
    // An item without a window stays in the list and keeps its index; Layout, Refresh and Tap skip
    // its null window.
    if (r.hwndCustom == nullptr) platform::DebugPrintf("Today: item %s made no window", platform::ToUtf8(name).c_str());
    s.items.push_back(std::move(item));
  }
  if (items != nullptr) RegCloseKey(items);
  Refresh();
  return true;
}

HWND TodayScreen::window() const { return state_->window; }

// The pointers refer to records owned by the screen and must not be used after it is destroyed.
std::vector<TODAYLISTITEM*> TodayScreen::Items() const {
  std::vector<TODAYLISTITEM*> out;
  for (const auto& item : state_->items) out.push_back(item.record.get());
  return out;
}

int TodayScreen::selected() const { return state_->selected; }
DWORD TodayScreen::text_color() const { return state_->text; }
// Only stores the colour: nothing is repainted here, and it shows with the next WM_PAINT or
// TODAYM_GETCOLOR.
void TodayScreen::set_text_color(DWORD color) { state_->text = color; }

bool TodayScreen::Refresh() { return state_->Refresh(); }

bool TodayScreen::State::Refresh() {
  bool changed = false;
  for (auto& item : items) {
    if (item.record->hwndCustom == nullptr) continue;
    // The loop goes on after the first change, since this message is also where an item writes its
    // height, which Layout then reads.
    if (SendMessage(item.record->hwndCustom, WM_TODAYCUSTOM_QUERYREFRESHCACHE, reinterpret_cast<WPARAM>(item.record.get()), 0) != 0)
      changed = true;
  }
  Layout();
  return changed;
}

void TodayScreen::Select(int index) { state_->Move(index, 0); }

void TodayScreen::State::Move(int index, WPARAM key) {
  // The size is cast to int because a comparison with the unsigned size would turn -1, the value
  // for no selection, into a huge index.
  if (index >= static_cast<int>(items.size()) || index < -1 || index == selected) return;
  // The old item is told while selected still names it, and the new one only after selected has
  // moved on.
  if (selected >= 0) SendMessage(items[static_cast<std::size_t>(selected)].record->hwndCustom, WM_TODAYCUSTOM_LOSTSELECTION, 0, 0);
  selected = index;
  if (index >= 0) SendMessage(items[static_cast<std::size_t>(index)].record->hwndCustom, WM_TODAYCUSTOM_RECEIVEDSELECTION, key, 0);
  Refresh();
}

void TodayScreen::Navigate(UINT key) {
  State& s = *state_;
  if (s.selected >= 0 &&
      SendMessage(s.items[static_cast<std::size_t>(s.selected)].record->hwndCustom, WM_TODAYCUSTOM_USERNAVIGATION, key, 0) != 0)
    return;
  const int count = static_cast<int>(s.items.size());
  if (count == 0) return;
  // At either end the target equals the current selection and Move returns without a message. With
  // three items, Down at 2 stays at 2; with none selected, Down goes to 0 and Up stays at -1.
  if (key == VK_DOWN) s.Move(s.selected + 1 < count ? s.selected + 1 : s.selected, key);
  if (key == VK_UP) s.Move(s.selected > 0 ? s.selected - 1 : s.selected, key);
}

void TodayScreen::Action() {
  State& s = *state_;
  if (s.selected >= 0) SendMessage(s.items[static_cast<std::size_t>(s.selected)].record->hwndCustom, WM_TODAYCUSTOM_ACTION, VK_RETURN, 0);
}

void TodayScreen::Tap(int x, int y) {
  for (const auto& item : state_->items) {
    HWND hwnd = item.record->hwndCustom;
    RECT r{};
    if (hwnd == nullptr || !GetWindowRect(hwnd, &r)) continue;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) continue;
    // From here on the point is relative to the item: a tap at (10, 29) on an item at (0, 24)
    // becomes (10, 5), and a child at (8, 2) would receive (2, 3).
    x -= r.left;
    y -= r.top;
    // The pen reaches the item's visible child window under it, if there is one (a child's
    // rectangle is in its parent's coordinates).
    for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
      RECT c{};
      if (!IsWindowVisible(child) || !GetWindowRect(child, &c)) continue;
      if (x >= c.left && x < c.right && y >= c.top && y < c.bottom) {
        hwnd = child;
        x -= c.left;
        y -= c.top;
        // The first match wins, and GetWindow lists children from the top of the stacking order,
        // so overlapping children give the uppermost.
        break;
      }
    }
    const LPARAM at = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
    SendMessage(hwnd, WM_LBUTTONDOWN, 0, at);
    SendMessage(hwnd, WM_LBUTTONUP, 0, at);
    // x and y have been changed by now, so the search must not go on to another item.
    return;
  }
}

HWND TodayScreen::OpenOptions() {
  State& s = *state_;
  if (s.selected < 0) return nullptr;
  const Item& item = s.items[static_cast<std::size_t>(s.selected)];
  if (!item.record->fOptions || item.module == nullptr) return nullptr;
  // The procedure is code inside the item's module, which stays loaded until the screen is
  // destroyed.
  auto proc = reinterpret_cast<DLGPROC>(GetProcAddress(item.module, MAKEINTRESOURCEA(241)));
  if (proc == nullptr) return nullptr;
  const std::vector<std::uint8_t> bytes = OptionsTemplate();
  return platform::ui::CreateDialogFromTemplate(nullptr, bytes, s.window, proc, 0);
}

void TodayScreen::Pump() {
  // PeekMessage does not wait, so the loop ends once the queue is empty, including messages posted
  // by the handlers it runs. Key messages are not translated into characters.
  MSG msg;
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
}

bool TodayScreen::SavePng(const std::filesystem::path& file) {
  // Handles pending messages first, so that outstanding paints are in the picture.
  Pump();
  std::vector<std::uint8_t> png;
  std::string error;
  if (!platform::ui::WindowPng(state_->window, &png, &error)) {
    platform::DebugPrintf("Today: %s", error.c_str());
    return false;
  }
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // A file that could not be opened leaves the stream in a failed state, so that case also returns
  // false here.
  return static_cast<bool>(out);
}

}  // namespace platform::today
