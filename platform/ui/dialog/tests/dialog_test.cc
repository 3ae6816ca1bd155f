// Dialogs from templates: controls and their rectangles in dialog units, items by id, check boxes
// and radio groups, numbers in items, the dialog manager's keys, a modal dialog over a modal
// dialog, templates that name unknown classes or are damaged, and a quit during a modal loop.
#include "platform/ui/dialog/dialog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/format/format.h"
#include "platform/ui/resources/resources.h"

namespace {

// Builds dialogs from templates and checks their windows, the dialog manager's keys and the modal
// loop. RecordingProc writes what a dialog tells its procedure into the fixture's Log through
// g_log, and the tests compare that with the clicks and keys they made. Modeless dialogs are
// driven directly from the test body. A running modal dialog blocks its caller, so there the end
// has to come from inside the loop or from another thread: a timer, a posted command, a quit or
// the loss of the owner. Those procedures report through g_run and g_shown.
struct Log {
  std::vector<std::pair<WORD, WORD>> commands;  // (id, code)
  LPARAM initParam = 0;
  HWND initFocus = nullptr;
};
Log* g_log = nullptr;

// Uses g_log without a null check, so a dialog with this procedure may get these messages only
// while a fixture is set up. TRUE for WM_INITDIALOG lets the dialog manager put the focus on the
// control named in wParam.
INT_PTR RecordingProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    g_log->initParam = lParam;
    g_log->initFocus = reinterpret_cast<HWND>(wParam);
    return TRUE;
  }
  if (msg == WM_COMMAND) {
    g_log->commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log = &log_; }
  // The dialog goes while g_log is still set, because its procedure can be called during
  // destruction. IsWindow covers a dialog that is already gone.
  void TearDown() override {
    if (dialog_ != nullptr && IsWindow(dialog_)) DestroyWindow(dialog_);
    g_log = nullptr;
  }
  HWND Open() {
    // The dialog is modeless, so the call returns with it open. 77 has to arrive as the lParam of
    // WM_INITDIALOG.
    dialog_ = CreateDialogParam(nullptr, MAKEINTRESOURCE(5902), nullptr, RecordingProc, 77);
    return dialog_;
  }
  BOOL Key(HWND target, WPARAM key, UINT message = WM_KEYDOWN) {
    // Hands the key straight to the dialog manager, without the message queue. The result tells
    // whether the manager took the message as the dialog's own.
    MSG msg{target, message, key, 0, 0, {0, 0}};
    return IsDialogMessage(dialog_, &msg);
  }

  platform::testing::TestDevice device_;
  Log log_;
  HWND dialog_ = nullptr;
};

TEST_F(DialogTest, TemplateBecomesDialogWithControlsInPixels) {
  ASSERT_NE(Open(), nullptr);
  char16_t text[64];
  ASSERT_GT(GetWindowText(dialog_, text, 64), 0);
  EXPECT_EQ(std::u16string(text), u"Video Share");
  GetClassName(dialog_, text, 64);
  EXPECT_EQ(std::u16string(text), u"Dialog");
  EXPECT_FALSE(IsWindowVisible(dialog_));  // no WS_VISIBLE in the template
  EXPECT_EQ(log_.initParam, 77);
  EXPECT_EQ(log_.initFocus, GetDlgItem(dialog_, 5880));
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog_, 5880));  // WM_INITDIALOG returned TRUE

  EXPECT_EQ(GetDlgItemText(dialog_, 1030, text, 64), 15u);
  EXPECT_EQ(std::u16string(text), u"Record Storage:");
  GetClassName(GetDlgItem(dialog_, 5890), text, 64);
  EXPECT_EQ(std::u16string(text), u"EDIT");
  EXPECT_EQ(GetDlgCtrlID(GetDlgItem(dialog_, IDCANCEL)), IDCANCEL);
  EXPECT_EQ(GetDlgItem(dialog_, 4242), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));

  // 8-point font: 6 x 13 base units. Control 5880 is at 4, 6, 150 x 12 dialog units.
  RECT r{};
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
  // height: 4 * 6 / 4 = 6, and 6 * 13 / 8 = 9.75 becomes 10. The size is converted separately from
  // the position: 150 units give 225 pixels, and 12 give 19.5, which becomes 20.
  ASSERT_TRUE(GetWindowRect(GetDlgItem(dialog_, 5880), &r));
  EXPECT_EQ(r.left, 6);
  EXPECT_EQ(r.top, 10);
  EXPECT_EQ(r.right, 6 + 225);
  EXPECT_EQ(r.bottom, 10 + 20);
  // The same rectangle converted edge by edge: the bottom is 18 * 13 / 8 = 29.25, so 29, one pixel
  // less than the control's 10 + 20.
  RECT units{4, 6, 154, 18};
  ASSERT_TRUE(MapDialogRect(dialog_, &units));
  EXPECT_EQ(units.left, 6);
  EXPECT_EQ(units.top, 10);
  EXPECT_EQ(units.right, 231);
  EXPECT_EQ(units.bottom, 29);
  RECT whole{};
  GetWindowRect(dialog_, &whole);
  EXPECT_EQ(whole.right - whole.left, 240);  // 160 units
  EXPECT_EQ(whole.bottom - whole.top, 195);  // 120 units
  EXPECT_FALSE(MapDialogRect(GetDlgItem(dialog_, 5880), &units));  // not a dialog
}

TEST(DialogUnitsTest, BaseUnitsFollowThePointSize) {
  struct Row {
    int points;
    LONG x, y;
  };
  // A point size of 0 gives the units of 8 points. Those are also the general base units checked
  // below, packed with x in the low word and y in the high word.
  for (const Row& row : {Row{8, 6, 13}, Row{9, 6, 14}, Row{10, 7, 15}, Row{12, 8, 18}, Row{0, 6, 13}}) {
    SCOPED_TRACE(row.points);
    const POINT base = platform::ui::BaseUnitsForPoints(row.points);
    EXPECT_EQ(base.x, row.x);
    EXPECT_EQ(base.y, row.y);
  }
  EXPECT_EQ(GetDialogBaseUnits(), MAKELPARAM(6, 13));
}

TEST_F(DialogTest, CheckBoxesRadioGroupsAndClicks) {
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5880), BST_UNCHECKED);
  ASSERT_TRUE(platform::ui::ClickControl(GetDlgItem(dialog_, 5880)));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5880), BST_CHECKED);
  ASSERT_EQ(log_.commands.size(), 1u);
  EXPECT_EQ(log_.commands[0], std::make_pair(WORD{5880}, BN_CLICKED));
  // The box toggles itself on each click, so this second one clears it again.
  SendDlgItemMessage(dialog_, 5880, BM_CLICK, 0, 0);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5880), BST_UNCHECKED);

  // Radio buttons of one group: a click checks one and clears the other; 5881 begins a new group.
  CheckDlgButton(dialog_, 5881, BST_CHECKED);
  platform::ui::ClickControl(GetDlgItem(dialog_, 5885));
  platform::ui::ClickControl(GetDlgItem(dialog_, 5886));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5885), BST_UNCHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5886), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5881), BST_CHECKED);
  // Checks the last id given and clears the others in the range 5885 to 5886.
  ASSERT_TRUE(CheckRadioButton(dialog_, 5885, 5886, 5885));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5885), BST_CHECKED);
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5886), BST_UNCHECKED);

  // A disabled control takes no click.
  EnableWindow(GetDlgItem(dialog_, 5886), FALSE);
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog_, 5886)));
  EXPECT_FALSE(platform::ui::ClickControl(GetDlgItem(dialog_, 5886)));
  EXPECT_EQ(IsDlgButtonChecked(dialog_, 5886), BST_UNCHECKED);
  EXPECT_FALSE(platform::ui::ClickControl(reinterpret_cast<HWND>(0x1234)));
}

TEST_F(DialogTest, NumbersInItems) {
  ASSERT_NE(Open(), nullptr);
  struct Row {
    const char16_t* text;
    BOOL isSigned;
    BOOL translated;
    UINT value;
  };
  // A failed conversion gives 0 and FALSE. Blanks around the number are accepted, a letter after
  // it spoils the whole text, and a minus sign needs isSigned. At the limits, 4294967295 is the
  // largest unsigned value and one more fails; signed, 2147483648 is one too many, while
  // -2147483648 still fits and comes back as 0x80000000.
  const Row rows[] = {
      {u"42", FALSE, TRUE, 42},          {u" 42 ", FALSE, TRUE, 42},
      {u"-5", TRUE, TRUE, static_cast<UINT>(-5)}, {u"-5", FALSE, FALSE, 0},
      {u"4x", FALSE, FALSE, 0},          {u"", FALSE, FALSE, 0},
      {u"4294967295", FALSE, TRUE, 4294967295u}, {u"4294967296", FALSE, FALSE, 0},
      {u"2147483648", TRUE, FALSE, 0},   {u"-2147483648", TRUE, TRUE, 0x80000000u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.text));
    SetDlgItemText(dialog_, 1030, row.text);
    // Neither TRUE nor FALSE, so the check below fails if the call leaves it unwritten.
    BOOL translated = -1;
    EXPECT_EQ(GetDlgItemInt(dialog_, 1030, &translated, row.isSigned), row.value);
    EXPECT_EQ(translated, row.translated);
  }
  SetDlgItemInt(dialog_, 1030, static_cast<UINT>(-12), TRUE);
  char16_t text[16];
  GetDlgItemText(dialog_, 1030, text, 16);
  EXPECT_EQ(std::u16string(text), u"-12");
}

TEST_F(DialogTest, DialogManagerKeys) {
  ASSERT_NE(Open(), nullptr);
  HWND edit = GetDlgItem(dialog_, 5890);
  // Return in the edit is reported as a click on the default button, IDOK, and Escape as a click
  // on IDCANCEL, although neither button has the focus.
  EXPECT_TRUE(Key(edit, VK_RETURN));
  EXPECT_TRUE(Key(edit, VK_ESCAPE));
  ASSERT_EQ(log_.commands.size(), 2u);
  EXPECT_EQ(log_.commands[0], std::make_pair(WORD{IDOK}, BN_CLICKED));
  EXPECT_EQ(log_.commands[1], std::make_pair(WORD{IDCANCEL}, BN_CLICKED));

  // Tab order: the WS_TABSTOP controls in template order, around and back.
  const int order[] = {5885, 5881, 5890, IDOK, IDCANCEL, 5880};
  // The focus starts on 5880, so the first Tab leads to 5885 and the sixth wraps around to 5880.
  for (int id : order) {
    Key(GetFocus(), VK_TAB);
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog_, id)) << id;
  }
  // The dialog manager learns of Shift from this message, and the Tab after it goes backwards,
  // from 5880 around to IDCANCEL.
  Key(GetFocus(), VK_SHIFT);
  Key(GetFocus(), VK_TAB);
  EXPECT_EQ(GetFocus(), GetDlgItem(dialog_, IDCANCEL));
  // Releases the key again, so that the state does not stay behind for later Tabs on this thread.
  Key(GetFocus(), VK_SHIFT, WM_KEYUP);
  EXPECT_EQ(GetKeyState(static_cast<int>(VK_SHIFT)), 0);

  // A message for another window is not the dialog's.
  MSG other{reinterpret_cast<HWND>(0x99), WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessage(dialog_, &other));
  EXPECT_FALSE(IsDialogMessage(GetDlgItem(dialog_, 5880), &other));
}

// ---- modal dialogs ----

struct ModalRun {
  HWND outer = nullptr;
  HWND inner = nullptr;
  // Starts as TRUE, so the final check fails if the timer never came to record the real state.
  BOOL outerEnabledDuringInner = TRUE;
  INT_PTR innerResult = 0;
  int timerFired = 0;
};
ModalRun* g_run = nullptr;

// Ends itself in two steps, both served by the modal loop: the timer posts IDOK, and the command
// calls EndDialog. The 7 given there is what DialogBoxParam returns to OuterProc.
INT_PTR InnerProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    g_run->inner = hwnd;
    // The modal loop serves posted messages and timers: the answer comes through both.
    SetTimer(hwnd, 5, 10, nullptr);
    return TRUE;
  }
  if (msg == WM_TIMER && wParam == 5) {
    KillTimer(hwnd, 5);
    ++g_run->timerFired;
    // Read while the inner dialog is open, since a modal dialog disables its owner only for as
    // long as it runs.
    g_run->outerEnabledDuringInner = IsWindowEnabled(g_run->outer);
    PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == IDOK) {
    EndDialog(hwnd, 7);
    return TRUE;
  }
  return FALSE;
}

// Posts command 101 to itself, so the inner dialog opens from within the outer modal loop and not
// during WM_INITDIALOG. The nested call blocks until the inner dialog ends, and adding 1 to its
// result, 7 to 8, shows that each dialog returns its own value.
INT_PTR OuterProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM) {
  if (msg == WM_INITDIALOG) {
    g_run->outer = hwnd;
    PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(101, BN_CLICKED), 0);
    return TRUE;
  }
  if (msg == WM_COMMAND && LOWORD(wParam) == 101) {
    g_run->innerResult = DialogBoxParam(nullptr, MAKEINTRESOURCE(5902), hwnd, InnerProc, 0);
    EndDialog(hwnd, g_run->innerResult + 1);
    return TRUE;
  }
  return FALSE;
}

TEST_F(DialogTest, ModalDialogOverModalDialog) {
  platform::ManualClock clock;
  ModalRun run;
  g_run = &run;
  // The timer of the inner dialog is due once the clock moves; another thread moves it.
  // Each time the dialog thread blocks, the clock moves on; the timer is killed once it fired.
  const DWORD self = GetCurrentThreadId();
  std::atomic<bool> done{false};
  std::thread mover([&] {
    // Waits for the dialog thread to block before each step. One advance of 20 ms is more than the
    // timer's 10 ms. The flag is tested again after the wait, because the dialogs may have ended
    // meanwhile.
    while (!done && platform::testing::WaitUntilBlocked(self)) {
      if (!done) clock.Advance(20);
      std::this_thread::yield();
    }
  });
  const INT_PTR result = DialogBoxParam(nullptr, MAKEINTRESOURCE(100), nullptr, OuterProc, 0);
  // Set before the join, or the mover would go on looping and the join would not return.
  done = true;
  PostThreadMessage(self, WM_NULL, 0, 0);
  mover.join();
  MSG drain;
  // Takes leftover messages, such as the WM_NULL posted above, off this thread's queue before the
  // next test uses it.
  while (PeekMessage(&drain, nullptr, 0, 0, PM_REMOVE)) {
  }
  // run is a local variable, so the global pointer must not outlive this test.
  g_run = nullptr;
  EXPECT_EQ(run.innerResult, 7);
  EXPECT_EQ(result, 8);
  EXPECT_EQ(run.timerFired, 1);
  EXPECT_FALSE(run.outerEnabledDuringInner);
  EXPECT_FALSE(IsWindow(run.outer));
  EXPECT_FALSE(IsWindow(run.inner));
}

// Written by the dialog's thread and polled by the test's thread, hence atomic.
std::atomic<HWND> g_shown{nullptr};

// The dialog keeps a timer, as a dialog that checks something now and then does.
INT_PTR ShownProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  SetTimer(hwnd, 1, 60000, nullptr);
  g_shown = hwnd;
  return TRUE;
}

// The owner goes while a modal dialog it owns waits for messages on another thread: the dialog
// goes with it (its posted messages and timer too) and that thread's modal loop ends instead of
// waiting for good.
TEST_F(DialogTest, AModalDialogOfAnotherThreadEndsWithItsOwner) {
  HWND owner = Open();
  ASSERT_NE(owner, nullptr);
  // Disabled already, so that the dialog's thread sends this thread nothing before its loop.
  EnableWindow(owner, FALSE);
  g_shown = nullptr;
  std::atomic<DWORD> dialog_thread{0};
  std::promise<INT_PTR> ended;
  auto result = ended.get_future();
  std::thread modal([&] {
    dialog_thread = GetCurrentThreadId();
    ended.set_value(DialogBoxParam(nullptr, MAKEINTRESOURCE(5902), owner, ShownProc, 0));
  });
  // Keeps dispatching this thread's messages while it polls, since another thread that sends to a
  // window of this one waits until they are served. Gives up after 6000 rounds of 10 ms, about a
  // minute, and then returns the condition's last value.
  auto serve_until = [&](const auto& done) {
    for (int i = 0; i < 6000 && !done(); ++i) {
      MSG msg;
      while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
      Sleep(10);
    }
    return done();
  };
  ASSERT_TRUE(serve_until([&] { return g_shown != nullptr; }));
  // The dialog's thread waits in its modal loop for the next message.
  ASSERT_TRUE(platform::testing::WaitUntilBlocked(dialog_thread));
  EXPECT_TRUE(DestroyWindow(owner));
  // The handle died with DestroyWindow, so TearDown is left nothing to destroy.
  dialog_ = nullptr;
  // A wait of zero seconds only asks whether the result is there. Blocking on the future would
  // stop this thread from serving messages.
  const bool returned =
      serve_until([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  if (!returned) PostThreadMessage(dialog_thread, WM_NULL, 0, 0);  // lets the thread end after the failure
  modal.join();
  EXPECT_TRUE(returned);
  EXPECT_NE(result.get(), IDOK) << "a dialog that went without EndDialog was not accepted";
  EXPECT_FALSE(IsWindow(g_shown.load()));
}

// Posts the quit during WM_INITDIALOG, so it is already waiting when the modal loop starts to read
// messages.
INT_PTR QuittingProc(HWND, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_INITDIALOG) {
    PostQuitMessage(3);
    return TRUE;
  }
  return FALSE;
}

TEST_F(DialogTest, QuitEndsTheModalLoopAndIsPassedOn) {
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(5902), nullptr, QuittingProc, 0), IDCANCEL);
  MSG msg;
  // The modal loop has consumed one WM_QUIT and must have posted it again for the outer loop:
  // GetMessage returns 0 and wParam still carries the exit code 3. Reading it here also removes it
  // from the queue.
  ASSERT_EQ(GetMessage(&msg, nullptr, 0, 0), 0);
  EXPECT_EQ(msg.wParam, 3u);
}

TEST_F(DialogTest, UnknownClassesMissingAndDamagedTemplates) {
  // A control of an unknown class makes the whole dialog fail. The modal call reports that as -1,
  // the modeless one as a null handle.
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(200), nullptr, RecordingProc, 0), -1);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
  dialog_ = CreateDialogParam(nullptr, MAKEINTRESOURCE(201), nullptr, RecordingProc, 0);
  ASSERT_NE(dialog_, nullptr);  // DS_NOFAILCREATE: the other controls are made
  EXPECT_EQ(GetDlgItem(dialog_, 201), nullptr);
  EXPECT_NE(GetDlgItem(dialog_, 202), nullptr);
  EXPECT_EQ(CreateDialogParam(nullptr, MAKEINTRESOURCE(999), nullptr, RecordingProc, 0), nullptr);
  EXPECT_EQ(DialogBoxParam(nullptr, MAKEINTRESOURCE(999), nullptr, RecordingProc, 0), -1);

  const auto bytes = platform::ui::ResourceBytes(nullptr, MAKEINTRESOURCE(5902), RT_DIALOG);
  ASSERT_FALSE(bytes.empty());
  // Drops the last six bytes, so the template ends before its contents do and must be refused as
  // invalid data by both the modeless and the modal call.
  const std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 6);
  EXPECT_EQ(platform::ui::CreateDialogFromTemplate(nullptr, cut, nullptr, RecordingProc, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(platform::ui::DialogBoxFromTemplate(nullptr, cut, nullptr, RecordingProc, 0), -1);
  EXPECT_FALSE(EndDialog(reinterpret_cast<HWND>(0x77), 1));
}

// TRUE only says that the message was handled. The value for the sender goes through the
// DWLP_MSGRESULT slot, so SendMessage returns 1234 and not 1.
INT_PTR ResultProc(HWND hwnd, UINT msg, WPARAM, LPARAM) {
  if (msg == WM_NOTIFY) {
    SetWindowLongPtr(hwnd, DWLP_MSGRESULT, 1234);
    return TRUE;
  }
  return FALSE;
}

TEST_F(DialogTest, MessageResultSlotAndClose) {
  dialog_ = CreateDialogParam(nullptr, MAKEINTRESOURCE(5902), nullptr, ResultProc, 0);
  ASSERT_NE(dialog_, nullptr);
  EXPECT_EQ(SendMessage(dialog_, WM_NOTIFY, 0, 0), 1234);
  SetWindowLongPtr(dialog_, DWLP_USER, 99);
  EXPECT_EQ(GetWindowLongPtr(dialog_, DWLP_USER), 99);
  // The low word is the default button's id, and DC_HASDEFID in the high word says that there is
  // one.
  EXPECT_EQ(SendMessage(dialog_, DM_GETDEFID, 0, 0), MAKELPARAM(IDOK, DC_HASDEFID));
  SendMessage(dialog_, DM_SETDEFID, 5880, 0);
  EXPECT_EQ(LOWORD(static_cast<std::uintptr_t>(SendMessage(dialog_, DM_GETDEFID, 0, 0))), 5880);
}

// Claims WM_DESTROY as handled, so the dialog's own default handling of it is skipped. The
// dialog's record has to go even then.
INT_PTR KeepsDestroyProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_DESTROY ? TRUE : FALSE; }

TEST_F(DialogTest, DialogRecordGoesWithItsWindow) {
  // Kept in a local and not in dialog_, because the test destroys the window itself.
  HWND dialog = CreateDialogParam(nullptr, MAKEINTRESOURCE(5902), nullptr, KeepsDestroyProc, 0);
  ASSERT_NE(dialog, nullptr);
  RECT r{0, 0, 4, 8};
  EXPECT_TRUE(MapDialogRect(dialog, &r));
  ASSERT_TRUE(DestroyWindow(dialog));
  EXPECT_FALSE(MapDialogRect(dialog, &r));
  EXPECT_FALSE(EndDialog(dialog, 1));
  // Addressed to the destroyed dialog itself, so the handles match and only the missing record can
  // make the dialog manager refuse it.
  MSG msg{dialog, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
  EXPECT_FALSE(IsDialogMessage(dialog, &msg));
}

}  // namespace
