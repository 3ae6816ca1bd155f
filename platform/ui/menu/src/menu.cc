/*
 * Keeps the menus of the process in one table, keyed by handle value and guarded by one lock. The
 * public functions take the lock, look the handle up, find the item by position or command, and
 * read or change it in place. A pop-up is a table entry of its own, and its parent's item holds
 * only its handle, which is looked up again at each use, so a pop-up that is gone is simply not
 * found. Templates are first parsed into a tree of items, then built into the same table.
 */
#include "platform/ui/menu/menu.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/ui/format/format.h"
#include "platform/ui/resources/resources.h"

namespace platform::ui {
namespace {

// A nonzero `submenu` makes this a pop-up item, and `id` then stays 0; otherwise `id` is the
// command.
struct Item {
  UINT id = 0;
  UINT flags = 0;
  std::u16string text;
  std::uintptr_t submenu = 0;
};

struct Menu {
  bool popup = false;
  std::vector<Item> items;
};

struct Menus {
  // Recursive because New locks again while LoadMenuFromBytes already holds the lock for Build; a
  // plain mutex would deadlock there.
  std::recursive_mutex mutex;
  // A std::map keeps its entries in place when others are added or erased, so a Menu pointer stays
  // good until its own entry is erased. Build relies on this.
  std::map<std::uintptr_t, Menu> menus;
  // Only ever grows, by 8 for each menu, so the value of a destroyed menu is not given out again.
  std::uintptr_t next = 0x4D000010;
};

Menus& All() {
  static Menus menus;
  return menus;
}

// The bits an item stores. MF_BYPOSITION is left out because it says how to find an item, not what
// state it is in.
constexpr UINT kStateBits = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR |
                            MF_MENUBREAK | MF_MENUBARBREAK;

template <typename T>
T FailWith(DWORD error, T value) {
  SetLastError(error);
  return value;
}

// The caller must hold the lock for as long as it uses the pointer, since another thread could
// otherwise erase the entry.
Menu* Get(Menus& all, HMENU handle) {
  auto it = all.menus.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == all.menus.end() ? nullptr : &it->second;
}

HMENU New(bool popup) {
  auto& all = All();
  std::lock_guard lock(all.mutex);
  const std::uintptr_t handle = all.next;
  all.next += 8;
  all.menus.emplace(handle, Menu{popup, {}});
  return reinterpret_cast<HMENU>(handle);
}

// The items are moved out and the entry erased before the pop-ups are visited. A menu that leads
// back to itself is then no longer found, and the loop does not depend on the erased entry.
void Destroy(Menus& all, std::uintptr_t handle, int depth = 0) {
  auto it = all.menus.find(handle);
  if (it == all.menus.end() || depth > 32) return;
  const std::vector<Item> items = std::move(it->second.items);
  all.menus.erase(it);
  for (const Item& item : items) {
    if (item.submenu != 0) Destroy(all, item.submenu, depth + 1);
  }
}

// The menu and index of an item by position or (searching pop-ups) by command.
struct Where {
  // Null means no item was found. Otherwise this may be a pop-up below the menu that was searched,
  // so callers must edit this menu and not the one they started from.
  Menu* menu = nullptr;
  std::size_t index = 0;
};

// A position counts only in the given menu. A command is looked for among the menu's own items
// first and then in its pop-ups, depth first, so with duplicate ids the one nearest the top of a
// branch wins. The depth limit ends the search when a pop-up contains itself.
Where Locate(Menus& all, Menu* menu, UINT item, UINT flags, int depth = 0) {
  if (menu == nullptr || depth > 32) return {};
  if (flags & MF_BYPOSITION) {
    if (item >= menu->items.size()) return {};
    return {menu, item};
  }
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    const Item& it = menu->items[i];
    // Separators and pop-up items are passed over, so a search for command 0 does not stop at one
    // of them.
    if (it.submenu == 0 && (it.flags & MF_SEPARATOR) == 0 && it.id == item) return {menu, i};
  }
  for (const Item& it : menu->items) {
    if (it.submenu == 0) continue;
    if (auto found = Locate(all, Get(all, reinterpret_cast<HMENU>(it.submenu)), item, flags, depth + 1); found.menu) {
      return found;
    }
  }
  return {};
}

bool MakeItem(Menus& all, UINT flags, UINT_PTR id, LPCWSTR text, Item* item) {
  item->flags = flags & kStateBits;
  if (flags & MF_POPUP) {
    // The handle must name a live menu. Callers do this before they touch the item list, so a
    // refusal leaves the menu as it was.
    if (Get(all, reinterpret_cast<HMENU>(id)) == nullptr) return false;
    item->submenu = id;
  } else {
    item->id = static_cast<UINT>(id);
  }
  if ((flags & MF_SEPARATOR) == 0) item->text = platform::WideView(text);
  return true;
}

bool Build(Menus& all, Menu* menu, const std::vector<format::MenuItem>& items, int depth) {
  for (const auto& t : items) {
    Item item;
    // MF_POPUP is dropped here and set again only where a pop-up is really created, so the flag
    // and `submenu` agree.
    item.flags = t.flags & kStateBits & ~MF_POPUP;
    item.text = t.text;
    if (t.flags & format::kMfPopup) {
      // This adds an entry to the table while `menu` is in use, which works because map entries do
      // not move. The new pop-up is filled before its item joins the parent.
      const HMENU sub = New(true);
      item.flags |= MF_POPUP;
      item.submenu = reinterpret_cast<std::uintptr_t>(sub);
      if (!Build(all, Get(all, sub), t.children, depth + 1)) return false;
    } else {
      item.id = t.id;
      // A template entry with neither id nor text is taken as a separator.
      if (t.id == 0 && t.text.empty()) item.flags |= MF_SEPARATOR;
    }
    menu->items.push_back(std::move(item));
  }
  return true;
}

}  // namespace

std::optional<std::vector<MenuItemView>> MenuItems(HMENU handle) {
  auto& all = All();
  std::lock_guard lock(all.mutex);
  const Menu* menu = Get(all, handle);
  if (menu == nullptr) return std::nullopt;
  // The result is a copy, so the caller can walk it after the lock is released, even if the menu
  // changes or is destroyed meanwhile.
  std::vector<MenuItemView> out;
  for (const Item& item : menu->items) {
    out.push_back({item.id, item.flags, item.text, reinterpret_cast<HMENU>(item.submenu)});
  }
  return out;
}

HMENU LoadMenuFromBytes(const void* bytes, std::size_t size) {
  std::vector<format::MenuItem> items;
  std::string why;
  // The whole template is parsed before any menu is created, so a damaged one leaves nothing in
  // the table.
  if (bytes == nullptr ||
      !format::ReadMenuTemplate({static_cast<const std::uint8_t*>(bytes), size}, &items, &why)) {
    platform::DebugPrintf("menu: %s", why.c_str());
    return FailWith(ERROR_INVALID_DATA, HMENU{nullptr});
  }
  auto& all = All();
  std::lock_guard lock(all.mutex);
  const HMENU menu = New(false);
  Build(all, Get(all, menu), items, 0);
  return menu;
}

std::size_t MenuCount() {
  auto& all = All();
  std::lock_guard lock(all.mutex);
  return all.menus.size();
}

}  // namespace platform::ui

namespace ui = platform::ui;

HMENU CreateMenu() { return ui::New(false); }
HMENU CreatePopupMenu() { return ui::New(true); }

BOOL DestroyMenu(HMENU menu) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  if (ui::Get(all, menu) == nullptr) return ui::FailWith(ERROR_INVALID_MENU_HANDLE, FALSE);
  ui::Destroy(all, reinterpret_cast<std::uintptr_t>(menu));
  return TRUE;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR id, LPCWSTR text) {
  // InsertMenu limits a position to the item count, so the largest UINT always means the end.
  return InsertMenu(menu, 0xFFFFFFFF, flags | MF_BYPOSITION, id, text);
}

BOOL InsertMenu(HMENU handle, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  ui::Menu* menu = ui::Get(all, handle);
  if (menu == nullptr) return ui::FailWith(ERROR_INVALID_MENU_HANDLE, FALSE);
  ui::Item item;
  if (!ui::MakeItem(all, flags, id, text, &item)) return ui::FailWith(ERROR_INVALID_MENU_HANDLE, FALSE);
  if (flags & MF_BYPOSITION) {
    const std::size_t at = std::min<std::size_t>(position, menu->items.size());
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    return TRUE;
  }
  // The item with this command may sit in a pop-up; the new item then goes into that pop-up, just
  // before it.
  const auto where = ui::Locate(all, menu, position, flags);
  if (where.menu == nullptr) return ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  where.menu->items.insert(where.menu->items.begin() + static_cast<std::ptrdiff_t>(where.index), std::move(item));
  return TRUE;
}

namespace {

BOOL Remove(HMENU handle, UINT position, UINT flags, bool destroy) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  ui::Menu* menu = ui::Get(all, handle);
  if (menu == nullptr) return ui::FailWith(ERROR_INVALID_MENU_HANDLE, FALSE);
  const auto where = ui::Locate(all, menu, position, flags);
  if (where.menu == nullptr) return ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  // Read before the erase, which destroys the item. With `destroy` false the pop-up stays in the
  // table, and the caller has to destroy it or attach it elsewhere.
  const std::uintptr_t sub = where.menu->items[where.index].submenu;
  where.menu->items.erase(where.menu->items.begin() + static_cast<std::ptrdiff_t>(where.index));
  if (destroy && sub != 0) ui::Destroy(all, sub);
  return TRUE;
}

// Changes only the bits in `mask` and returns their old value. With mask MF_CHECKED and flags 0, a
// state of 0x0009 (checked and greyed) returns 0x0008 and becomes 0x0001. MF_BYPOSITION in `flags`
// lies outside the masks used, so it is not stored.
DWORD ChangeState(HMENU handle, UINT item, UINT flags, UINT mask) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  const auto where = ui::Locate(all, ui::Get(all, handle), item, flags);
  if (where.menu == nullptr) return static_cast<DWORD>(-1);
  auto& state = where.menu->items[where.index].flags;
  const DWORD previous = state & mask;
  state = (state & ~mask) | (flags & mask);
  return previous;
}

}  // namespace

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return Remove(menu, position, flags, false); }

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) { return ChangeState(menu, item, flags, MF_CHECKED); }

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  return static_cast<BOOL>(ChangeState(menu, item, flags, MF_GRAYED | MF_DISABLED));
}

BOOL CheckMenuRadioItem(HMENU handle, UINT first, UINT last, UINT check, UINT flags) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  ui::Menu* menu = ui::Get(all, handle);
  if (menu == nullptr) return ui::FailWith(ERROR_INVALID_MENU_HANDLE, FALSE);
  bool found = false;
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    auto& item = menu->items[i];
    // Only the menu's own items are compared, not those in its pop-ups. Items outside first..last
    // and pop-up items keep their state.
    const UINT key = (flags & MF_BYPOSITION) ? static_cast<UINT>(i) : item.id;
    if (key < first || key > last || item.submenu != 0) continue;
    if (key == check) {
      item.flags |= MF_CHECKED;
      found = true;
    } else {
      item.flags &= ~MF_CHECKED;
    }
  }
  return found ? TRUE : ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
}

UINT GetMenuState(HMENU handle, UINT item, UINT flags) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  const auto where = ui::Locate(all, ui::Get(all, handle), item, flags);
  if (where.menu == nullptr) return static_cast<UINT>(-1);
  const auto& it = where.menu->items[where.index];
  if (it.submenu != 0) {
    const ui::Menu* sub = ui::Get(all, reinterpret_cast<HMENU>(it.submenu));
    // For a pop-up the item count goes above the low byte: three items and no other state give
    // 0x10 | 3 << 8 = 0x0310. The mask clears higher flags such as MF_SEPARATOR (0x0800), which
    // would mix with the count.
    return (it.flags & 0xFF) | static_cast<UINT>(sub ? sub->items.size() : 0) << 8;
  }
  return it.flags;
}

int GetMenuItemCount(HMENU handle) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  const ui::Menu* menu = ui::Get(all, handle);
  if (menu == nullptr) return ui::FailWith(ERROR_INVALID_MENU_HANDLE, -1);
  return static_cast<int>(menu->items.size());
}

UINT GetMenuItemID(HMENU handle, int position) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  const ui::Menu* menu = ui::Get(all, handle);
  if (menu == nullptr || position < 0 || static_cast<std::size_t>(position) >= menu->items.size()) {
    return static_cast<UINT>(-1);
  }
  const auto& item = menu->items[static_cast<std::size_t>(position)];
  // A pop-up item has no command, and its stored 0 would look like one, so it is reported as -1.
  return item.submenu != 0 ? static_cast<UINT>(-1) : item.id;
}

HMENU GetSubMenu(HMENU handle, int position) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  const ui::Menu* menu = ui::Get(all, handle);
  if (menu == nullptr || position < 0 || static_cast<std::size_t>(position) >= menu->items.size()) {
    return nullptr;
  }
  return reinterpret_cast<HMENU>(menu->items[static_cast<std::size_t>(position)].submenu);
}

int GetMenuString(HMENU handle, UINT item, LPWSTR buffer, int maxCount, UINT flags) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  const auto where = ui::Locate(all, ui::Get(all, handle), item, flags);
  if (where.menu == nullptr) return 0;
  const std::u16string& text = where.menu->items[where.index].text;
  // Without a usable buffer this is a length query, not counting the terminator.
  if (buffer == nullptr || maxCount <= 0) return static_cast<int>(text.size());
  // One place is kept for the terminator: with maxCount 3, "Menu" is copied as "Me" and 2 is
  // returned.
  const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(maxCount - 1));
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

BOOL ModifyMenu(HMENU handle, UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
  auto& all = ui::All();
  std::lock_guard lock(all.mutex);
  const auto where = ui::Locate(all, ui::Get(all, handle), position, flags);
  if (where.menu == nullptr) return ui::FailWith(ERROR_INVALID_PARAMETER, FALSE);
  ui::Item item;
  // The new item is made before the old pop-up is destroyed, so a bad handle leaves the old item
  // whole.
  if (!ui::MakeItem(all, flags, id, text, &item)) return ui::FailWith(ERROR_INVALID_MENU_HANDLE, FALSE);
  auto& slot = where.menu->items[where.index];
  // Passing the same pop-up again, for example to change only its text, must not destroy it.
  if (slot.submenu != 0 && slot.submenu != item.submenu) ui::Destroy(all, slot.submenu);
  slot = std::move(item);
  return TRUE;
}

HMENU LoadMenu(HINSTANCE instance, LPCWSTR name) {
  const auto bytes = platform::ui::ResourceBytes(instance, name, RT_MENU);
  if (bytes.empty()) return nullptr;
  return platform::ui::LoadMenuFromBytes(bytes.data(), bytes.size());
}

HMENU LoadMenuIndirect(const void* menuTemplate) {
  // Without a size, the template is read up to the end of its items; templates from resources
  // go through LoadMenu, which knows their size.
  return platform::ui::LoadMenuFromBytes(menuTemplate, 1u << 16);
}
