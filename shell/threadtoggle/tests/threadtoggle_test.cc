// Threadtoggle in the test's process, its user-interface thread beside the test: the choice shown
// from the registry on either platform, the reboot notice and the value written on OK (changed or
// not), nothing on Cancel, and a second start that brings the first forward.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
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
