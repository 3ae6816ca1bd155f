// The open pop-up menu of the process and its modal loop; accelerator tables applied to keys.
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/resources/resources.h"

namespace platform::ui {
namespace {

// The state of the one pop-up menu that can be open, guarded by `mutex`. `menu` is set from
// opening until the loop has ended, while `done` says that a result is already in `chosen`, where
// 0 means cancelled.
struct Open {
  std::mutex mutex;
  std::optional<OpenMenu> menu;
  DWORD thread = 0;
  bool done = false;
  UINT chosen = 0;
  std::uint64_t next = 1;
  MenuResponder responder;
};

Open& TheMenu() {
  static Open open;
  return open;
}

// A greyed or disabled pop-up hides everything below it, even commands that are enabled
// themselves.
bool HasEnabledCommand(HMENU menu, UINT command, int depth = 0) {
  const auto items = MenuItems(menu);
  if (!items || depth > 32) return false;
  for (const auto& item : *items) {
    if (item.submenu != nullptr) {
      if (!(item.flags & (MF_GRAYED | MF_DISABLED)) && HasEnabledCommand(item.submenu, command, depth + 1)) return true;
    } else if (!(item.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED)) && item.id == command) {
      return true;
    }
  }
  return false;
}

// Records the result for the loop in TrackPopupMenu, with 0 for cancel, which needs no matching
// item. The first result wins: once `done` is set, later calls return FALSE.
BOOL Finish(UINT command) {
  auto& open = TheMenu();
  DWORD thread = 0;
  {
    std::lock_guard lock(open.mutex);
    if (!open.menu || open.done) return FALSE;
    if (command != 0 && !HasEnabledCommand(open.menu->menu, command)) return FALSE;
    open.done = true;
    open.chosen = command;
    thread = open.thread;
  }
  // The loop may be asleep in GetMessage on another thread. This empty message wakes it so that it
  // sees `done`.
  PostThreadMessage(thread, WM_NULL, 0, 0);
  return TRUE;
}

}  // namespace

std::optional<OpenMenu> CurrentOpenMenu() {
  auto& open = TheMenu();
  std::lock_guard lock(open.mutex);
  return open.menu;
}

// 0 is refused here because Finish would take it as a cancel.
BOOL ChooseMenuItem(UINT command) { return command == 0 ? FALSE : Finish(command); }
BOOL CancelMenu() { return Finish(0); }

void SetMenuResponder(MenuResponder responder) {
  auto& open = TheMenu();
  std::lock_guard lock(open.mutex);
  open.responder = std::move(responder);
}

}  // namespace platform::ui

namespace ui = platform::ui;

BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int, HWND owner, const RECT*) {
  if (!ui::MenuItems(menu)) {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
  }
  if (!IsWindow(owner)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  auto& open = ui::TheMenu();
  ui::MenuResponder responder;
  ui::OpenMenu record;
  {
    std::lock_guard lock(open.mutex);
    // One menu at a time for the whole process, so a nested call from a message handler is refused
    // as well.
    if (open.menu) {
      SetLastError(ERROR_POPUP_ALREADY_ACTIVE);
      return FALSE;
    }
    record = ui::OpenMenu{open.next++, menu, owner, POINT{x, y}};
    open.menu = record;
    open.thread = GetCurrentThreadId();
    open.done = false;
    open.chosen = 0;
    // Copied under the lock but called after it is released. The responder's answer goes through
    // ChooseMenuItem, which takes this same non-recursive mutex.
    responder = open.responder;
  }
  // The menu is already recorded as open, so the owner can update its items here, or even choose
  // or cancel, before the loop starts.
  if (!(flags & TPM_NONOTIFY)) SendMessage(owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(menu), 0);
  if (responder) {
    // An answer of 0, or one that names no enabled command, leaves the menu open.
    if (const UINT answer = responder(record)) ui::ChooseMenuItem(answer);
  }
  bool quit = false;
  int quit_code = 0;
  for (;;) {
    {
      std::lock_guard lock(open.mutex);
      // Checked before waiting, so a choice made by the responder or during WM_INITMENUPOPUP ends
      // the loop without another message.
      if (open.done) break;
    }
    MSG msg;
    const BOOL got = GetMessage(&msg, nullptr, 0, 0);
    if (got == 0) {
      // GetMessage has taken the quit message off the queue. The code is kept and posted again
      // after the loop, so that the caller's own message loop also ends.
      quit = true;
      quit_code = static_cast<int>(msg.wParam);
      ui::CancelMenu();
      continue;
    }
    if (got < 0) {
      ui::CancelMenu();
      continue;
    }
    TranslateMessage(&msg);
    DispatchMessage(&msg);
  }
  UINT chosen = 0;
  {
    std::lock_guard lock(open.mutex);
    chosen = open.chosen;
    // Cleared before the command is posted, so the owner's handler can open another menu.
    open.menu.reset();
  }
  if (quit) PostQuitMessage(quit_code);
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  if (chosen == 0) return FALSE;
  PostMessage(owner, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(chosen), 0), 0);
  return TRUE;
}

BOOL TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner, const void*) {
  return TrackPopupMenu(menu, flags, x, y, 0, owner, nullptr);
}

int TranslateAccelerator(HWND hwnd, HACCEL table, MSG* msg) {
  if (msg == nullptr || hwnd == nullptr) return 0;
  constexpr int kControl = 0x11;
  constexpr int kMenu = 0x12;
  if ((msg->message == WM_KEYDOWN || msg->message == WM_KEYUP || msg->message == WM_SYSKEYDOWN) &&
      (msg->wParam == VK_SHIFT || msg->wParam == kControl || msg->wParam == kMenu)) {
    // Records Shift, Ctrl and Alt as they go down or up, for the GetKeyState calls below.
    // Returning 0 leaves the message to its normal handling.
    platform::ui::SetKeyState(static_cast<int>(msg->wParam), msg->message != WM_KEYUP);
    return 0;
  }
  const bool key = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  const bool character = msg->message == WM_CHAR || msg->message == WM_SYSCHAR;
  if (!key && !character) return 0;
  // The call without a buffer only returns the number of entries, which sizes the vector for the
  // second call.
  const int count = CopyAcceleratorTable(table, nullptr, 0);
  if (count <= 0) return 0;
  std::vector<ACCEL> entries(static_cast<std::size_t>(count));
  CopyAcceleratorTable(table, entries.data(), count);
  const bool shift = GetKeyState(static_cast<int>(VK_SHIFT)) & 0x8000;
  const bool control = GetKeyState(kControl) & 0x8000;
  // The system key messages count as Alt held, whatever the recorded key state says.
  const bool alt = (GetKeyState(kMenu) & 0x8000) || msg->message == WM_SYSKEYDOWN || msg->message == WM_SYSCHAR;
  for (const ACCEL& a : entries) {
    const bool virtual_key = a.fVirt & FVIRTKEY;
    if (virtual_key != key || a.key != msg->wParam) continue;
    // The match is exact: an entry for Ctrl+S does not fire while Shift is also down. Character
    // entries skip this test.
    if (virtual_key && (((a.fVirt & FSHIFT) != 0) != shift || ((a.fVirt & FCONTROL) != 0) != control)) continue;
    if (((a.fVirt & FALT) != 0) != alt) continue;
    SendMessage(hwnd, WM_COMMAND, MAKEWPARAM(a.cmd, 1), 0);
    return 1;
  }
  return 0;
}
