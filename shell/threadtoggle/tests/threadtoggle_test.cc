// Threadtoggle in the test's process, its user-interface thread beside the test: the choice shown
// from the registry on either platform, the reboot notice and the value written on OK (changed or
// not), nothing on Cancel, the dialog as the screen shows it, and a second start that brings the
// first forward.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/gdi/gdi.h"
#include "platform/ui/screen/screen.h"
#include "shell/threadtoggle/resource.h"
#include "shell/threadtoggle/threadtoggle.h"
#include "platform/testing/eventually.h"

namespace {

using platform::testing::Eventually;

std::u16string ItemText(HWND control, bool list, int i) {
  char16_t text[64] = {};
  SendMessage(control, list ? LB_GETTEXT : CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
  return text;
}

class ThreadtoggleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ClearMessageBoxesShown();
    platform::SetMessageBoxResponder([](const platform::MessageBoxRecord&) { return IDOK; });
  }
  void TearDown() override {
    if (ui_.joinable()) ui_.join();
    platform::SetMessageBoxResponder(nullptr);
  }
  void Start(const char16_t* platform_type) {
    platform::reg::WriteString(HKEY_LOCAL_MACHINE, u"Software\\Phone\\Display", u"PlatformType", platform_type);
    ui_ = std::thread([] { threadtoggle::Run(GetModuleHandle(nullptr)); });
    // The dialog is the main window's child.
    ASSERT_TRUE(Eventually([&] {
      HWND main = FindWindow(threadtoggle::kClassName, nullptr);
      return main != nullptr && (dialog_ = GetWindow(main, GW_CHILD)) != nullptr;
    }));
    // Initialised: the choice is filled.
    ASSERT_TRUE(Eventually([&] {
      return SendDlgItemMessage(dialog_, IDC_CHOICE_LIST, LB_GETCOUNT, 0, 0) +
                 SendDlgItemMessage(dialog_, IDC_CHOICE_COMBO, CB_GETCOUNT, 0, 0) == 2;
    }));
  }
  void Finish(WPARAM command) {
    PostMessage(dialog_, WM_COMMAND, command, 0);
    ui_.join();
  }

  platform::testing::TestDevice device_;
  std::thread ui_;
  HWND dialog_ = nullptr;
};

TEST_F(ThreadtoggleTest, ChoiceOnEitherPlatformThenNoticeAndValue) {
  struct Row {
    const char16_t* platform;
    int stored;  // -1: missing
    int shown;
    int chosen;
    WPARAM ok;
  } rows[] = {
      {u"PocketPC", -1, 0, 1, IDOK}, {u"PocketPC", 5, 1, 0, IDM_OK},
      {u"Smartphone", 0, 0, 1, IDM_OK}, {u"Smartphone", 1, 1, 1, IDOK},  // unchanged: notice and value all the same
      {u"PocketPC", 7, 1, 1, IDOK},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << platform::ToUtf8(row.platform) << " " << row.stored << " " << row.chosen);
    platform::ClearMessageBoxesShown();
    if (row.stored >= 0) {
      platform::reg::WriteDword(HKEY_LOCAL_MACHINE, threadtoggle::kSettingsKey, threadtoggle::kValue, row.stored);
    }
    Start(row.platform);
    const bool smartphone = std::u16string(row.platform) == u"Smartphone";
    HWND choice = GetDlgItem(dialog_, smartphone ? IDC_CHOICE_LIST : IDC_CHOICE_COMBO);
    EXPECT_TRUE(IsWindowVisible(choice));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog_, smartphone ? IDC_CHOICE_COMBO : IDC_CHOICE_LIST)));
    EXPECT_EQ(IsWindowVisible(GetDlgItem(dialog_, IDC_SEPARATOR)) != 0, !smartphone);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog_, IDC_LABEL)));
    char16_t label[64] = {};
    GetDlgItemText(dialog_, IDC_LABEL, label, 64);
    EXPECT_EQ(std::u16string(label), u"Text Messaging Layout Setting");
    EXPECT_EQ(SendMessage(choice, smartphone ? LB_GETCOUNT : CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(ItemText(choice, smartphone, 0), u"Threaded");
    EXPECT_EQ(ItemText(choice, smartphone, 1), u"Classic");
    EXPECT_EQ(SendMessage(choice, smartphone ? LB_GETCURSEL : CB_GETCURSEL, 0, 0), row.shown);
    HWND main = FindWindow(threadtoggle::kClassName, nullptr);
    ASSERT_NE(main, nullptr);
    char16_t title[32] = {};
    GetWindowText(main, title, 32);
    EXPECT_EQ(std::u16string(title), u"Settings");

    SendMessage(choice, smartphone ? LB_SETCURSEL : CB_SETCURSEL, row.chosen, 0);
    Finish(row.ok);
    const auto boxes = platform::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"You have changed the message layout.  Please reset your device for the changes to take effect.");
    EXPECT_EQ(boxes[0].caption, u"Text Messaging Layout Setting");
    EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, threadtoggle::kSettingsKey, threadtoggle::kValue, 99),
              static_cast<DWORD>(row.chosen));
    EXPECT_EQ(FindWindow(threadtoggle::kClassName, nullptr), nullptr);
  }
}

TEST_F(ThreadtoggleTest, CancelWritesNothing) {
  for (WPARAM cancel : {WPARAM{IDCANCEL}, WPARAM{IDM_CANCEL}}) {
    Start(u"PocketPC");
    SendDlgItemMessage(dialog_, IDC_CHOICE_COMBO, CB_SETCURSEL, 1, 0);
    Finish(cancel);
    EXPECT_TRUE(platform::MessageBoxesShown().empty());
    EXPECT_EQ(platform::reg::ReadDword(HKEY_LOCAL_MACHINE, threadtoggle::kSettingsKey, threadtoggle::kValue, 99), 99u);
  }
}

// The dialog as the screen shows it: on the Pocket PC the label in bold above the separator, on
// the Smartphone the label in the dialog's font without a separator and the list's selected row
// in the highlight colour. Ink is counted inside each control's rectangle of the dialog's PNG.
TEST_F(ThreadtoggleTest, TheDialogOnTheScreen) {
  struct Shot {
    int label = 0, separator = 0, highlighted = 0;
  };
  const auto take = [&](const char16_t* type) {
    Shot shot;
    Start(type);
    RECT label{}, separator{}, list{};
    GetWindowRect(GetDlgItem(dialog_, IDC_LABEL), &label);  // in the dialog's coordinates
    GetWindowRect(GetDlgItem(dialog_, IDC_SEPARATOR), &separator);
    GetWindowRect(GetDlgItem(dialog_, IDC_CHOICE_LIST), &list);
    std::vector<uint8_t> png;
    std::string error;
    const bool ok = platform::ui::WindowPng(dialog_, &png, &error);
    Finish(IDCANCEL);
    EXPECT_TRUE(ok) << error;
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::vector<bool> transparent;
    if (!ok || !platform::ui::gdi::DecodePng(png, &width, &height, &pixels, &transparent, &error)) return shot;
    const auto count = [&](const RECT& r, const std::function<bool(uint32_t)>& wanted) {
      int n = 0;
      for (int y = std::max<int>(0, r.top); y < std::min<int>(height, r.bottom); ++y) {
        for (int x = std::max<int>(0, r.left); x < std::min<int>(width, r.right); ++x) {
          n += wanted(pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]) ? 1 : 0;
        }
      }
      return n;
    };
    const auto dark = [](uint32_t p) { return ((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80; };
    // The screen keeps 5 or 6 bits a channel: the colour comes back within 8 of each channel.
    const COLORREF c = GetSysColor(COLOR_HIGHLIGHT);
    const auto highlight = [c](uint32_t p) {
      const auto near = [](uint32_t a, uint32_t b) { return (a > b ? a - b : b - a) <= 8; };
      return near((p >> 16) & 0xFF, GetRValue(c)) && near((p >> 8) & 0xFF, GetGValue(c)) && near(p & 0xFF, GetBValue(c));
    };
    shot.label = count(label, dark);
    shot.separator = count(separator, dark);
    shot.highlighted = count(list, highlight);
    return shot;
  };
  const Shot pocket = take(u"PocketPC");
  const Shot phone = take(u"Smartphone");
  EXPECT_GT(phone.label, 100);  // "Text Messaging Layout Setting"
  EXPECT_GT(pocket.label, phone.label * 5 / 4);  // bold
  EXPECT_GT(pocket.separator, 100);
  EXPECT_EQ(phone.separator, 0);
  EXPECT_EQ(pocket.highlighted, 0);  // the list is hidden
  EXPECT_GT(phone.highlighted, 500);  // "Threaded", selected
}

TEST_F(ThreadtoggleTest, ASecondStartBringsTheFirstForward) {
  Start(u"PocketPC");
  HWND main = FindWindow(threadtoggle::kClassName, nullptr);
  ASSERT_NE(main, nullptr);
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = u"OtherProgram";
  RegisterClass(&wc);
  HWND other = CreateWindow(u"OtherProgram", u"Other", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  ASSERT_EQ(GetForegroundWindow(), other);
  EXPECT_EQ(threadtoggle::Run(GetModuleHandle(nullptr)), 0);
  EXPECT_EQ(GetForegroundWindow(), main);
  EXPECT_EQ(GetWindow(main, GW_CHILD), dialog_);  // no second dialog
  EXPECT_EQ(GetWindow(dialog_, GW_HWNDNEXT), nullptr);
  DestroyWindow(other);
  Finish(IDCANCEL);
}

}  // namespace
