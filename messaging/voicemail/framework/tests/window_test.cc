// Window and dialog objects: message and command dispatch through the maps (own entries first, then
// the base's, then the default procedure), painting, class registration, the dialog's OK/Cancel
// and close entries, the nesting wait cursor, menu bars, strings and the digit test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/voicemail/framework/window.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/menu/menu.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/resources/resources.h"
#include "platform/window/window.h"

namespace messaging::voicemail {
namespace {

// Drives the window and dialog classes through real window handles and checks who answers each
// message. The test classes chain their maps, LoudPingWnd to PingWnd to WndBase, so a single Send
// shows whether the walk runs from the most derived map to its bases and ends in DefaultProcedure,
// which PingWnd overrides to record the commands that got that far. PressDlg does the same for
// dialogs by posting its own button press, so that the modal Run comes back. Apart from the digit
// test, all tests share the WindowTest fixture and its device.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kOnlyBase = WM_USER + 2;

// A window whose map answers kPing and command 100, and records what reaches its default
// procedure.
class PingWnd : public WndBase {
 public:
  // Dispatch begins at the map returned here, so a derived class with entries of its own has to
  // override this again, as LoudPingWnd does.
  const MessageMap* GetMessageMap() const override { return &kMap; }
  LRESULT DefaultProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    // Only the low word, the command id, is kept: MAKEWPARAM(200, 1) is recorded as 200 and its
    // notification code is dropped.
    if (msg == WM_COMMAND) defaulted.push_back(LOWORD(wParam));
    return WndBase::DefaultProcedure(hwnd, msg, wParam, lParam);
  }
  // The result matters to the sender: returning true is what makes WM_PAINT answer 1 in the first
  // test.
  bool OnPaint(HDC dc, const PAINTSTRUCT&) override {
    painted = dc != nullptr;
    return true;
  }
  // The sum shows that both parameters arrived: 2 and 3 must give 5, while an unhandled message
  // gives 0.
  LRESULT Ping(WPARAM wParam, LPARAM lParam) { return static_cast<LRESULT>(wParam + lParam); }
  LRESULT OnlyBase(WPARAM, LPARAM) { return 77; }
  LRESULT Command100(WPARAM, LPARAM) {
    ++commands;
    return 5;
  }

  std::vector<WORD> defaulted;
  bool painted = false;
  int commands = 0;

  static const MessageMapEntry kEntries[];
  static const MessageMap kMap;
};
// The table carries no count, so the kEnd entry is what stops the walk; new entries go before it.
const MessageMapEntry PingWnd::kEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kMessage, static_cast<int32_t>(kPing), &MapThunk<PingWnd, &PingWnd::Ping>, 0},
    {MapKind::kMessage, static_cast<int32_t>(kOnlyBase), &MapThunk<PingWnd, &PingWnd::OnlyBase>, 0},
    {MapKind::kCommand, 100, &MapThunk<PingWnd, &PingWnd::Command100>, 0},
    {MapKind::kCommand, 101, nullptr, 0},  // an entry without a handler is passed over
    {MapKind::kEnd, 0, nullptr, 0},
};
// The first field links to the base's map, where the search goes on when no entry of this table
// matches.
const MessageMap PingWnd::kMap = {&WndBase::kMessageMap, PingWnd::kEntries};

// A derived class whose own kPing handler comes before the base's.
class LoudPingWnd : public PingWnd {
 public:
  const MessageMap* GetMessageMap() const override { return &kLoudMap; }
  LRESULT LoudPing(WPARAM, LPARAM) { return 1000; }
  static const MessageMapEntry kLoudEntries[];
  static const MessageMap kLoudMap;
};
// Only kPing is overridden; kOnlyBase and command 100 have to be found one map further up.
const MessageMapEntry LoudPingWnd::kLoudEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kMessage, static_cast<int32_t>(kPing), &MapThunk<LoudPingWnd, &LoudPingWnd::LoudPing>, 0},
    {MapKind::kEnd, 0, nullptr, 0},
};
const MessageMap LoudPingWnd::kLoudMap = {&PingWnd::kMap, LoudPingWnd::kLoudEntries};

class WindowTest : public ::testing::Test {
 protected:
  // Built before each test body and destroyed after it, so windows held by locals of the test are
  // closed while the device still exists.
  platform::testing::TestDevice device_;
};

TEST_F(WindowTest, MessagesAndCommandsReachTheirHandlersOrTheDefaultProcedure) {
  PingWnd wnd;
  ASSERT_TRUE(wnd.Create(u"PingWnd", u"ping", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                         reinterpret_cast<HBRUSH>(-1)));
  ASSERT_NE(wnd.hwnd(), nullptr);
  EXPECT_EQ(wnd.Send(kPing, 2, 3), 5);
  EXPECT_EQ(wnd.Send(WM_COMMAND, MAKEWPARAM(100, 0), 0), 5);
  EXPECT_EQ(wnd.commands, 1);
  // Command 101 has an entry but a null handler, so it ends in the default procedure just like
  // 200, which has no entry.
  EXPECT_EQ(wnd.Send(WM_COMMAND, MAKEWPARAM(101, 0), 0), 0);
  EXPECT_EQ(wnd.Send(WM_COMMAND, MAKEWPARAM(200, 1), 0), 0);
  // 100 is missing from the list: a command that was handled does not reach the default procedure
  // as well.
  EXPECT_EQ(wnd.defaulted, (std::vector<WORD>{101, 200}));
  EXPECT_EQ(wnd.Send(WM_PAINT, 0, 0), 1);
  EXPECT_TRUE(wnd.painted);
  EXPECT_EQ(wnd.Send(kWmHelp, 0, 0), 0);  // no help topic: nothing starts
}

TEST_F(WindowTest, TheWalkTakesTheDerivedEntryFirstThenTheBase) {
  LoudPingWnd wnd;
  ASSERT_TRUE(wnd.Create(u"LoudPingWnd", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  // Both maps hold kPing. The base handler would give 2 + 3 = 5, so 1000 proves that the derived
  // entry won.
  EXPECT_EQ(wnd.Send(kPing, 2, 3), 1000);
  EXPECT_EQ(wnd.Send(kOnlyBase, 0, 0), 77);
  EXPECT_EQ(wnd.Send(WM_COMMAND, 100, 0), 5);
  // Without a window the object answers nothing.
  PingWnd unborn;
  // Create was never called, so there is no handle to send to; the handler would have answered 2.
  EXPECT_EQ(unborn.Send(kPing, 1, 1), 0);
  EXPECT_FALSE(unborn.Post(kPing, 1, 1));
  EXPECT_EQ(unborn.HandlePaint(0, 0), 0);
}

TEST_F(WindowTest, AClassRegisteredWhileItsWindowExistsKeepsTheFirstRegistration) {
  PingWnd first;
  ASSERT_TRUE(first.Create(u"SharedClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  WNDCLASS other{};
  other.lpfnWndProc = &DefWindowProc;
  other.lpszClassName = u"SharedClass";
  // Success is reported although the class keeps its first procedure, because a window of the
  // class is still alive.
  EXPECT_TRUE(first.RegisterWindowClass(other));
  PingWnd second;
  ASSERT_TRUE(second.Create(u"SharedClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(second.Send(kPing, 4, 4), 8);  // still the shared procedure
  // With no window of the class left, registering again replaces the class.
  HWND gone = first.hwnd();
  DestroyWindow(first.hwnd());
  DestroyWindow(second.hwnd());
  // The windows were destroyed by hand, so the handles are cleared before the objects go: an
  // object closes the window it holds when it is destroyed.
  first.set_hwnd(nullptr);
  second.set_hwnd(nullptr);
  EXPECT_FALSE(IsWindow(gone));
  EXPECT_TRUE(first.RegisterWindowClass(other));
  HWND plain = CreateWindowEx(0, u"SharedClass", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(plain, nullptr);
  // The class now runs DefWindowProc, which answers 0 to a message in the WM_USER range.
  EXPECT_EQ(SendMessage(plain, kPing, 4, 4), 0);
  DestroyWindow(plain);
}

TEST_F(WindowTest, DestroyingTheObjectClosesItsWindow) {
  HWND hwnd = nullptr;
  {
    // The inner scope ends the object before the last check, and the handle is copied out because
    // it is examined after that.
    PingWnd wnd;
    ASSERT_TRUE(wnd.Create(u"ClosingWnd", u"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr));
    hwnd = wnd.hwnd();
    EXPECT_TRUE(IsWindow(hwnd));
  }
  EXPECT_FALSE(IsWindow(hwnd));
}

// A dialog that presses one button as soon as it starts.
class PressDlg : public DlgBase {
 public:
  explicit PressDlg(int button) : button_(button) {}
  const MessageMap* GetMessageMap() const override { return &kMap; }
  LRESULT OnInit(WPARAM, LPARAM) {
    // Posted rather than sent: the press waits in the queue until initialisation is over and the
    // dialog's own loop fetches it.
    PostMessage(hwnd_, WM_COMMAND, static_cast<WPARAM>(button_), 0);
    return TRUE;
  }
  static const MessageMapEntry kEntries[];
  static const MessageMap kMap;

 private:
  int button_;
};
const MessageMapEntry PressDlg::kEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kMessage, static_cast<int32_t>(WM_INITDIALOG), &MapThunk<PressDlg, &PressDlg::OnInit>, 0},
    {MapKind::kEnd, 0, nullptr, 0},
};
const MessageMap PressDlg::kMap = {&DlgBase::kMessageMap, PressDlg::kEntries};

TEST_F(WindowTest, DialogsEndWithOneForOkAndTwoForCancel) {
  for (int button : {1, 2}) {
    PressDlg dialog(button);
    // PressDlg maps only WM_INITDIALOG, so the button command is answered by DlgBase's entries,
    // which end the dialog with the button's number.
    EXPECT_EQ(dialog.Run(GetModuleHandle(nullptr), 200, nullptr), button);
    EXPECT_NE(dialog.brush(), nullptr);
  }
  EXPECT_EQ(DlgBase().portrait(), true);  // 240 x 320
}

TEST_F(WindowTest, APushedButtonGetsWhiteTextAndTheDialogBrush) {
  PressDlg dialog(1);
  HWND button = CreateWindowEx(0, u"BUTTON", u"b", BS_PUSHBUTTON, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  HDC dc = GetDC(nullptr);
  // An unusual colour, so that an untouched device context can be told from one set to white or to
  // a default.
  SetTextColor(dc, RGB(1, 2, 3));
  dialog.OnButtonColour(dc, button);
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  // BM_SETSTATE gives the button its pushed look without a click, so no command is sent.
  SendMessage(button, BM_SETSTATE, TRUE, 0);
  dialog.OnButtonColour(dc, button);
  EXPECT_EQ(GetTextColor(dc), RGB(255, 255, 255));
  ReleaseDC(nullptr, dc);
  DestroyWindow(button);
}

TEST_F(WindowTest, NestedWaitCursorsRestoreOnlyAtTheOutermostLeave) {
  HCURSOR arrow = LoadCursor(nullptr, IDC_ARROW);
  HCURSOR wait = LoadCursor(nullptr, IDC_WAIT);
  ASSERT_NE(arrow, wait);
  SetCursor(arrow);
  EnterWaitCursor();
  EXPECT_EQ(GetCursor(), wait);
  {
    // The guard enters on construction and leaves at the end of the block, taking the depth from 1
    // to 2 and back.
    WaitCursor inner;
    EXPECT_EQ(WaitCursorDepth(), 2);
    EXPECT_EQ(GetCursor(), wait);
  }
  // The outer EnterWaitCursor is still open at depth 1, so the arrow must not return yet.
  EXPECT_EQ(GetCursor(), wait);
  LeaveWaitCursor();
  EXPECT_EQ(GetCursor(), arrow);
  LeaveWaitCursor();  // one leave too many changes nothing
  EXPECT_EQ(WaitCursorDepth(), 0);
  EXPECT_EQ(GetCursor(), arrow);
}

TEST_F(WindowTest, MenuBarsButtonsAndThePopupOfTheSecondButton) {
  PingWnd wnd;
  ASSERT_TRUE(wnd.Create(u"BarWnd", u"", 0, 0, 0, 240, 294, nullptr, nullptr, nullptr, nullptr));
  HWND bar = CreateMenuBar(wnd.hwnd(), 1488, kMenuBarFromResource, GetModuleHandle(nullptr));
  ASSERT_NE(bar, nullptr);
  SetMenuBarButton(bar, 2001, false);
  auto record = platform::ui::MenuBarOf(wnd.hwnd());
  ASSERT_TRUE(record);
  ASSERT_EQ(record->keys.size(), 2u);
  EXPECT_FALSE(record->keys[0].enabled);
  SetMenuBarButton(bar, 2001, true);
  // The record is looked up again, so the check does not depend on whether the earlier one follows
  // later changes.
  EXPECT_TRUE(platform::ui::MenuBarOf(wnd.hwnd())->keys[0].enabled);

  PingWnd other;
  ASSERT_TRUE(other.Create(u"BarWnd", u"", 0, 0, 0, 240, 294, nullptr, nullptr, nullptr, nullptr));
  HMENU popup = MenuBarPopup(other.hwnd(), 1488, GetModuleHandle(nullptr));
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(GetMenuItemCount(popup), 2);
  // A second request for the same window must again give a usable menu with the same two items,
  // not a doubled one.
  HMENU again = MenuBarPopup(other.hwnd(), 1488, GetModuleHandle(nullptr));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(GetMenuItemCount(again), 2);
}

TEST_F(WindowTest, StringsOfAnyLengthAndTheMissingStringBox) {
  HINSTANCE self = GetModuleHandle(nullptr);
  EXPECT_EQ(LoadStringText(self, 10), u"Ready");
  EXPECT_EQ(LoadStringText(self, 9999), u"");
  // Cleared first so that the boxes counted below can only come from TextFromId.
  platform::ClearMessageBoxesShown();
  EXPECT_EQ(TextFromId(self, 10), u"Ready");
  EXPECT_TRUE(platform::MessageBoxesShown().empty());
  EXPECT_EQ(TextFromId(self, 9999), u"");
  const auto boxes = platform::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, u"Error Load string");
  EXPECT_EQ(boxes[0].caption, u"Error");
}

TEST(DigitTest, TheDigitClass) {
  // Digits outside ASCII count too: Arabic-Indic three, fullwidth five and superscript two.
  for (char16_t c : {u'0', u'9', char16_t{0x0663}, char16_t{0xFF15}, char16_t{0x00B2}}) EXPECT_TRUE(IsDigit(c)) << int{c};
  // "/" and ":" are the neighbours of "0" and "9" and catch a range that is off by one; the
  // fraction one quarter and the Roman numeral one are numeric but not digits.
  for (char16_t c : {u'a', u'/', u':', u' ', char16_t{0x00BC}, char16_t{0x2160}}) EXPECT_FALSE(IsDigit(c)) << int{c};
}

}  // namespace
}  // namespace messaging::voicemail
