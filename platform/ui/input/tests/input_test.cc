// Keys to the focus of the foreground window (characters typed into an edit, Shift), hot keys
// taken before the focus, and taps hit-tested to the deepest window under them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/input/input.h"

namespace {

// TopProc is a plain function and cannot reach the fixture, so it records through this pointer. It
// is set last in SetUp and cleared first in TearDown, so messages sent while the windows are
// created or destroyed are not recorded.
std::vector<std::pair<UINT, WPARAM>>* g_seen = nullptr;

LRESULT TopProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Only commands with id 42, the button's, are kept. The edit has no id, so its own WM_COMMAND
  // notifications stay out and the tests can compare the whole list exactly.
  const bool fromButton = msg == WM_COMMAND && LOWORD(wParam) == 42;
  if ((msg == WM_HOTKEY || fromButton) && g_seen != nullptr) g_seen->emplace_back(msg, wParam);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::RegisterDialogClasses();
    WNDCLASS wc{};
    wc.lpfnWndProc = TopProc;
    wc.lpszClassName = u"InputTestTop";
    RegisterClass(&wc);
    top_ = CreateWindow(u"InputTestTop", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 294, nullptr, nullptr, nullptr, nullptr);
    edit_ = CreateWindow(u"EDIT", u"", WS_CHILD | WS_VISIBLE, 10, 10, 100, 20, top_, nullptr, nullptr, nullptr);
    button_ = CreateWindow(u"BUTTON", u"Go", WS_CHILD | WS_VISIBLE, 10, 40, 60, 20, top_,
                           reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(42)), nullptr, nullptr);
    // Keys go to the focus of the foreground window, so both must be set before a test presses a
    // key.
    SetForegroundWindow(top_);
    SetFocus(edit_);
    g_seen = &seen_;
  }
  void TearDown() override {
    g_seen = nullptr;
    // Destroying the parent also destroys the edit and the button. The class comes after, since it
    // cannot be unregistered while a window of it exists.
    DestroyWindow(top_);
    UnregisterClass(u"InputTestTop", nullptr);
  }
  // There is no TranslateMessage here, so typed characters must reach the edit without help from
  // this loop.
  static void Pump() {
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  }
  std::u16string EditText() {
    char16_t text[64] = {};
    GetWindowText(edit_, text, 64);
    return text;
  }

  platform::testing::TestDevice device_;
  HWND top_ = nullptr;
  HWND edit_ = nullptr;
  HWND button_ = nullptr;
  std::vector<std::pair<UINT, WPARAM>> seen_;
};

TEST_F(InputTest, KeysTypeIntoTheFocusWithShift) {
  // Letter keys are named by their capital, so 'A' without Shift types "a", and 'B' pressed while
  // Shift is held types "B".
  platform::ui::PressKey('A');
  keybd_event(static_cast<BYTE>(VK_SHIFT), 0, 0, 0);
  platform::ui::PressKey('B');
  keybd_event(static_cast<BYTE>(VK_SHIFT), 0, KEYEVENTF_KEYUP, 0);
  platform::ui::PressKey('7');
  Pump();
  EXPECT_EQ(EditText(), u"aB7");
}

TEST_F(InputTest, HotKeysGoToTheirWindowFirst) {
  ASSERT_TRUE(RegisterHotKey(top_, 7, 0, 0x70));
  // The window and id differ, but the key and modifiers are the same, and that pair can have one
  // holder.
  EXPECT_FALSE(RegisterHotKey(button_, 8, 0, 0x70)) << "the key is held";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HOTKEY_ALREADY_REGISTERED));
  ASSERT_TRUE(RegisterHotKey(top_, 9, MOD_SHIFT, 'C'));
  platform::ui::PressKey(0x70);
  keybd_event(static_cast<BYTE>(VK_SHIFT), 0, 0, 0);
  platform::ui::PressKey('C');
  keybd_event(static_cast<BYTE>(VK_SHIFT), 0, KEYEVENTF_KEYUP, 0);
  // Shift is up again, so this press does not match hot key 9 and goes on to the edit.
  platform::ui::PressKey('C');
  Pump();
  EXPECT_EQ(seen_, (std::vector<std::pair<UINT, WPARAM>>{{WM_HOTKEY, 7}, {WM_HOTKEY, 9}}));
  EXPECT_EQ(EditText(), u"c") << "the plain key still types";
  EXPECT_TRUE(UnregisterHotKey(top_, 7));
  EXPECT_FALSE(UnregisterHotKey(top_, 7));
  EXPECT_FALSE(RegisterHotKey(reinterpret_cast<HWND>(0x4444), 1, 0, 0x71));
}

TEST_F(InputTest, TapsReachTheDeepestWindowUnderThem) {
  // The button spans x 10 to 69 and y 40 to 59, so this point is inside it. The top window starts
  // at 0,0 and is 294 high, which puts y 310 below it.
  EXPECT_EQ(WindowFromPoint({15, 45}), button_);
  EXPECT_EQ(WindowFromPoint({200, 200}), top_);
  EXPECT_EQ(WindowFromPoint({5, 310}), nullptr);
  ASSERT_TRUE(platform::ui::TapScreen({15, 45}));
  // Nothing is pumped between the tap and this check, so the click must have reached the parent by
  // the time TapScreen returns.
  EXPECT_EQ(seen_, (std::vector<std::pair<UINT, WPARAM>>{{WM_COMMAND, MAKEWPARAM(42, BN_CLICKED)}}));
  EXPECT_FALSE(platform::ui::TapScreen({5, 310}));
  EnableWindow(button_, FALSE);
  EXPECT_EQ(WindowFromPoint({15, 45}), top_) << "a disabled window takes no taps";
}

}  // namespace
