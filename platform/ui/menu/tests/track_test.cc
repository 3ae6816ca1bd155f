// Pop-up menus opened over a window and answered by a responder, by another thread, or
// cancelled; accelerator tables applied to keys and characters.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/resources/resources.h"

namespace {

// OwnerProc is a plain function with no access to the fixture, so it reaches the running test's
// seen_ through this pointer. Null means that nothing is recorded.
std::vector<std::pair<UINT, WPARAM>>* g_seen = nullptr;

LRESULT OwnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if ((msg == WM_COMMAND || msg == WM_INITMENUPOPUP) && g_seen != nullptr) g_seen->emplace_back(msg, wParam);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class TrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASS wc{};
    wc.lpfnWndProc = OwnerProc;
    wc.lpszClassName = u"TrackTestOwner";
    RegisterClass(&wc);
    owner_ = CreateWindow(u"TrackTestOwner", u"", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    menu_ = LoadMenu(nullptr, MAKEINTRESOURCE(5920));
    // Set last, so messages that arrive while the window is being created are not counted in
    // seen_.
    g_seen = &seen_;
  }
  void TearDown() override {
    // A responder may hold references to locals of the test body, which are gone by now, so it is
    // removed before anything else is torn down.
    platform::ui::SetMenuResponder(nullptr);
    g_seen = nullptr;
    DestroyMenu(menu_);
    DestroyWindow(owner_);
  }
  // Dispatches what is queued without blocking and returns how many messages that was.
  int Pump() {
    int n = 0;
    MSG msg;
    while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessage(&msg);
      ++n;
    }
    return n;
  }

  platform::testing::TestDevice device_;
  HWND owner_ = nullptr;
  HMENU menu_ = nullptr;
  std::vector<std::pair<UINT, WPARAM>> seen_;
};

TEST_F(TrackTest, ResponderChoosesACommandOfAPopup) {
  std::optional<platform::ui::OpenMenu> seen_open;
  // Called while TrackPopupMenu is still running, so capturing the local by reference is sound.
  platform::ui::SetMenuResponder([&](const platform::ui::OpenMenu& open) {
    seen_open = open;
    return 3u;  // in the pop-up "Menu"
  });
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 10, 20, 0, owner_, nullptr), 3);
  ASSERT_TRUE(seen_open);
  EXPECT_EQ(seen_open->menu, menu_);
  EXPECT_EQ(seen_open->at.y, 20);
  EXPECT_FALSE(platform::ui::CurrentOpenMenu());
  ASSERT_EQ(seen_.size(), 1u);
  // With TPM_RETURNCMD the command comes back only as the return value, so the owner has seen
  // nothing but the menu's opening.
  EXPECT_EQ(seen_[0].first, WM_INITMENUPOPUP);

  // Without TPM_RETURNCMD the owner gets WM_COMMAND.
  platform::ui::SetMenuResponder([](const platform::ui::OpenMenu&) { return 2201u; });
  // TPM_NONOTIFY keeps WM_INITMENUPOPUP from the owner, so seen_ grows from 1 to 2 entries by the
  // command alone.
  EXPECT_TRUE(TrackPopupMenu(menu_, TPM_NONOTIFY, 0, 0, 0, owner_, nullptr));
  Pump();
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1], std::make_pair(WM_COMMAND, WPARAM{2201}));
}

TEST_F(TrackTest, AnotherThreadChoosesOrCancels) {
  // Gives up after 10000 yields, so the helper thread cannot spin forever when no menu opens.
  auto wait_open = [] {
    for (int i = 0; i < 10000 && !platform::ui::CurrentOpenMenu(); ++i) std::this_thread::yield();
  };
  std::thread chooser([&] {
    wait_open();
    // A refused choice leaves the menu open, which is why the third call can still succeed.
    EXPECT_FALSE(platform::ui::ChooseMenuItem(4));   // greyed
    EXPECT_FALSE(platform::ui::ChooseMenuItem(99));  // not in the menu
    EXPECT_TRUE(platform::ui::ChooseMenuItem(2201));
  });
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 0, 0, 0, owner_, nullptr), 2201);
  chooser.join();

  std::thread canceller([&] {
    wait_open();
    EXPECT_TRUE(platform::ui::CancelMenu());
  });
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 0, 0, 0, owner_, nullptr), 0);
  canceller.join();
  EXPECT_FALSE(platform::ui::ChooseMenuItem(2201));  // nothing open
  EXPECT_FALSE(TrackPopupMenu(reinterpret_cast<HMENU>(0x55), 0, 0, 0, 0, owner_, nullptr));
  EXPECT_FALSE(TrackPopupMenu(menu_, 0, 0, 0, 0, reinterpret_cast<HWND>(0x55), nullptr));
}

TEST_F(TrackTest, QuitCancelsTheMenuAndIsPassedOn) {
  platform::ui::SetMenuResponder([](const platform::ui::OpenMenu&) {
    PostQuitMessage(4);
    return 0u;
  });
  // The menu ends with 0, but the WM_QUIT it met must still reach the outer loop with its exit
  // code 4.
  EXPECT_EQ(TrackPopupMenu(menu_, TPM_RETURNCMD, 0, 0, 0, owner_, nullptr), 0);
  MSG msg;
  // GetMessage returns 0 at WM_QUIT, leaving that message in msg for the checks below. Up to four
  // other messages may come first; a fifth fails the test.
  int before_quit = 0;
  while (GetMessage(&msg, nullptr, 0, 0) > 0) ASSERT_LT(++before_quit, 5);  // the menu's own wake-up
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 4u);
}

TEST_F(TrackTest, AcceleratorsTranslateKeysWithTheirModifiers) {
  HACCEL table = LoadAccelerators(nullptr, MAKEINTRESOURCE(100));
  ASSERT_NE(table, nullptr);
  // The message goes straight to TranslateAccelerator without a queue. Whether Ctrl counts as held
  // follows from the earlier 0x11 key-down and key-up passed through this same lambda.
  auto key = [&](UINT message, WPARAM k) {
    MSG msg{owner_, message, k, 0, 0, {0, 0}};
    return TranslateAccelerator(owner_, table, &msg);
  };
  EXPECT_EQ(key(WM_KEYDOWN, 'Q'), 0);  // needs Ctrl
  key(WM_KEYDOWN, 0x11);
  EXPECT_EQ(key(WM_KEYDOWN, 'Q'), 1);
  EXPECT_EQ(key(WM_KEYDOWN, 0x72), 0);  // Ctrl is down and the entry has none
  key(WM_KEYUP, 0x11);
  EXPECT_EQ(key(WM_KEYDOWN, 0x72), 1);
  // Character entries are case-sensitive: 'a' matches and 'A' does not.
  EXPECT_EQ(key(WM_CHAR, 'a'), 1);
  EXPECT_EQ(key(WM_CHAR, 'A'), 0);
  EXPECT_EQ(key(WM_KEYUP, 'Q'), 0);
  std::vector<WPARAM> commands;
  for (const auto& [msg, wParam] : seen_) commands.push_back(wParam);
  // The high word 1 marks a command that came from an accelerator. Three translated keys give
  // three entries, in order, and no Pump is needed before they are seen.
  EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(2201, 1), MAKEWPARAM(2202, 1), MAKEWPARAM(2203, 1)}));
  DestroyAcceleratorTable(table);
  MSG msg{owner_, WM_KEYDOWN, 0x72, 0, 0, {0, 0}};
  EXPECT_EQ(TranslateAccelerator(owner_, table, &msg), 0);  // a stale table
}

}  // namespace
