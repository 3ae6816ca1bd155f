// The edit and static controls: typing with a limit, numbers only, case, selection, cut, copy,
// paste and clear through the clipboard, a password that never reaches the clipboard, change
// notifications, the input mode, and pictures of statics.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"

namespace {

// Drives edit, static, button, list, combo and scroll bar controls, and the caret, mostly by
// sending window messages, and checks their text, state and return values. Each test has a new
// parent window whose children are the controls; what they report reaches ParentProc as WM_COMMAND
// and is appended to the fixture's notes_ through this pointer. A window procedure has no access
// to the fixture object, so SetUp points it at the running test's list and TearDown clears it.
std::vector<std::pair<WORD, WORD>>* g_notes = nullptr;

// A control puts its id in the low word of wParam and its notification code in the high word, and
// the pair is stored in that order. The null check drops commands that come while no test is
// listening.
LRESULT ParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND && g_notes != nullptr) g_notes->emplace_back(LOWORD(wParam), HIWORD(wParam));
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ui::RegisterDialogClasses();
    WNDCLASS wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"ControlsTestParent";
    RegisterClass(&wc);
    parent_ = CreateWindow(u"ControlsTestParent", u"", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    g_notes = &notes_;
  }
  void TearDown() override {
    // Cleared before the window goes, so that nothing reported during destruction is added to
    // notes_.
    g_notes = nullptr;
    DestroyWindow(parent_);
  }
  // For a child window the menu argument carries the control id, the same id that comes back in
  // WM_COMMAND. The integer is widened to pointer size before the cast.
  HWND Edit(DWORD style, int id = 10) {
    return CreateWindow(u"EDIT", u"", WS_CHILD | WS_VISIBLE | style, 0, 0, 100, 20, parent_,
                        reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(id)), nullptr, nullptr);
  }
  static std::u16string Text(HWND hwnd) {
    char16_t buffer[256];
    GetWindowText(hwnd, buffer, 256);
    return buffer;
  }
  static std::pair<DWORD, DWORD> Selection(HWND edit) {
    DWORD start = 0, end = 0;
    SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {start, end};
  }

  platform::testing::TestDevice device_;
  HWND parent_ = nullptr;
  std::vector<std::pair<WORD, WORD>> notes_;
};

TEST_F(ControlsTest, TypingHonoursLimitNumberAndCase) {
  HWND edit = Edit(0);
  SendMessage(edit, EM_LIMITTEXT, 5, 0);
  EXPECT_EQ(SendMessage(edit, EM_GETLIMITTEXT, 0, 0), 5);
  platform::ui::TypeText(edit, u"abcdefg");
  EXPECT_EQ(Text(edit), u"abcde");
  // Seven characters meet a limit of five: a to e go in with one EN_CHANGE each, f and g are
  // refused with one EN_MAXTEXT each, hence 5 and 2. Other codes are not counted.
  int max_text = 0, changes = 0;
  for (const auto& [id, code] : notes_) {
    EXPECT_EQ(id, 10);
    max_text += code == EN_MAXTEXT;
    changes += code == EN_CHANGE;
  }
  EXPECT_EQ(max_text, 2);
  EXPECT_EQ(changes, 5);
  // Backspace must work although the text is at its limit. It comes after the counting loop, so
  // its own notification does not disturb the totals.
  SendMessage(edit, WM_CHAR, VK_BACK, 0);
  EXPECT_EQ(Text(edit), u"abcd");

  HWND number = Edit(ES_NUMBER, 11);
  platform::ui::TypeText(number, u"1a2-3");
  EXPECT_EQ(Text(number), u"123");
  HWND upper = Edit(ES_UPPERCASE, 12);
  platform::ui::TypeText(upper, u"sip:a");
  EXPECT_EQ(Text(upper), u"SIP:A");
  HWND readonly = Edit(ES_READONLY, 13);
  platform::ui::TypeText(readonly, u"x");
  EXPECT_EQ(Text(readonly), u"");
  SendMessage(edit, EM_SETINPUTMODE, 0, 2);
  EXPECT_EQ(SendMessage(edit, EM_GETINPUTMODE, 0, 0), 2);
}

TEST_F(ControlsTest, SelectionCutCopyPasteClear) {
  HWND edit = Edit(0);
  SetWindowText(edit, u"hello world");
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{0}, DWORD{0}));
  // An end of -1 means the end of the text, 11 units here, so "world" is selected.
  SendMessage(edit, EM_SETSEL, 6, -1);
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{6}, DWORD{11}));
  SendMessage(edit, WM_CUT, 0, 0);
  EXPECT_EQ(Text(edit), u"hello ");
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  SendMessage(edit, EM_SETSEL, 0, 0);
  SendMessage(edit, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(edit), u"worldhello ");
  SendMessage(edit, EM_SETSEL, 10, 5);  // reversed: ordered
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{5}, DWORD{10}));
  // Copy puts units 5 to 10, "hello", on the clipboard. Clear removes the same range but leaves
  // the clipboard alone, so the next paste brings "hello" and not the "world" cut earlier.
  SendMessage(edit, WM_COPY, 0, 0);
  SendMessage(edit, WM_CLEAR, 0, 0);
  EXPECT_EQ(Text(edit), u"world ");
  SendMessage(edit, EM_SETSEL, 99, 99);  // clamped to the text
  SendMessage(edit, WM_PASTE, 0, 0);
  EXPECT_EQ(Text(edit), u"world hello");
  SendMessage(edit, EM_SETSEL, 0, -1);
  // Replaces the whole selected text and leaves an empty selection behind the three inserted
  // units, hence 3 and 3.
  SendMessage(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"new"));
  EXPECT_EQ(Text(edit), u"new");
  EXPECT_EQ(Selection(edit), std::make_pair(DWORD{3}, DWORD{3}));
}

TEST_F(ControlsTest, PasswordTextStaysInItsEdit) {
  HWND secret = Edit(ES_PASSWORD);
  EXPECT_EQ(SendMessage(secret, EM_GETPASSWORDCHAR, 0, 0), u'*');
  platform::ui::TypeText(secret, u"1234");
  EXPECT_EQ(Text(secret), u"1234");  // the text itself; only drawing masks it
  // Emptied first, because text left from earlier would look like a leaked password in the check
  // below.
  ASSERT_TRUE(OpenClipboard(parent_));
  EmptyClipboard();
  CloseClipboard();
  SendMessage(secret, EM_SETSEL, 0, -1);
  SendMessage(secret, WM_COPY, 0, 0);
  // Cut is refused as a whole: it neither copies nor deletes, so the four characters must still be
  // there.
  SendMessage(secret, WM_CUT, 0, 0);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  EXPECT_EQ(Text(secret), u"1234");
}

TEST_F(ControlsTest, ClipboardIsOpenedByOneThreadAtATime) {
  ASSERT_TRUE(OpenClipboard(parent_));
  // Starts as true, so only a refused call on the other thread can satisfy the check. The join
  // before the read is what makes a plain bool enough.
  bool other_opened = true;
  std::thread other([&] { other_opened = OpenClipboard(nullptr) != FALSE; });
  other.join();
  EXPECT_FALSE(other_opened);
  // A refused block stays the caller's.
  HLOCAL block = LocalAlloc(0, 4);
  EXPECT_EQ(SetClipboardData(CF_TEXT, block), nullptr);
  LocalFree(block);
  EXPECT_TRUE(CloseClipboard());
  EXPECT_FALSE(CloseClipboard());
}

TEST_F(ControlsTest, StaticsKeepPicturesAndNotifyClicks) {
  HWND picture = CreateWindow(u"STATIC", u"", WS_CHILD | SS_ICON | SS_NOTIFY, 0, 0, 16, 16, parent_,
                              reinterpret_cast<HMENU>(20), nullptr, nullptr);
  // Any handle value will do, as the test only compares what it gets back. STM_SETICON returns the
  // previous picture, which is 0 here because there was none.
  const auto icon = reinterpret_cast<HANDLE>(0x1000);
  EXPECT_EQ(SendMessage(picture, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0), 0);
  EXPECT_EQ(SendMessage(picture, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(icon));
  platform::ui::ClickControl(picture);
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0], std::make_pair(WORD{20}, STN_CLICKED));
}

TEST_F(ControlsTest, ThreeStateAndPlainButtons) {
  HWND three = CreateWindow(u"BUTTON", u"x", WS_CHILD | BS_AUTO3STATE, 0, 0, 10, 10, parent_,
                            reinterpret_cast<HMENU>(30), nullptr, nullptr);
  // The automatic style advances the state on each click. From unchecked, three clicks go once
  // around and end where they began.
  const WPARAM cycle[] = {BST_CHECKED, BST_INDETERMINATE, BST_UNCHECKED};
  for (WPARAM expected : cycle) {
    SendMessage(three, BM_CLICK, 0, 0);
    EXPECT_EQ(static_cast<WPARAM>(SendMessage(three, BM_GETCHECK, 0, 0)), expected);
  }
  HWND plain = CreateWindow(u"BUTTON", u"x", WS_CHILD | BS_CHECKBOX, 0, 0, 10, 10, parent_,
                            reinterpret_cast<HMENU>(31), nullptr, nullptr);
  SendMessage(plain, BM_CLICK, 0, 0);  // not automatic: the owner decides
  EXPECT_EQ(SendMessage(plain, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_UNCHECKED));
  // A two-state box has no indeterminate state, so the request is kept as checked.
  SendMessage(plain, BM_SETCHECK, BST_INDETERMINATE, 0);
  EXPECT_EQ(SendMessage(plain, BM_GETCHECK, 0, 0), static_cast<LRESULT>(BST_CHECKED));
  // Three clicks on the first button and one on the second make four; BM_SETCHECK adds no note.
  EXPECT_EQ(notes_.size(), 4u);
}

TEST_F(ControlsTest, ListAndComboBoxesKeepRowsDataAndSelection) {
  HWND combo = CreateWindow(u"COMBOBOX", u"", WS_CHILD | CBS_DROPDOWNLIST, 0, 0, 100, 60, parent_,
                            reinterpret_cast<HMENU>(40), nullptr, nullptr);
  EXPECT_EQ(SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"MPEG4")), 0);
  EXPECT_EQ(SendMessage(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"H.263")), 1);
  SendMessage(combo, CB_SETITEMDATA, 1, 263);
  EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 1, 0), 263);
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 1, 0), 1);
  EXPECT_EQ(Text(combo), u"H.263");
  EXPECT_EQ(SendMessage(combo, CB_SETCURSEL, 5, 0), CB_ERR);  // out of range: no selection
  EXPECT_EQ(SendMessage(combo, CB_GETCURSEL, 0, 0), CB_ERR);
  EXPECT_EQ(SendMessage(combo, CB_GETITEMDATA, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessage(combo, CB_GETLBTEXTLEN, 0, 0), 5);
  // A start of -1 searches from the first row. The exact form needs the whole text and the other
  // one a prefix, and both ignore case: "h.263" finds row 1 and "mp" finds "MPEG4" in row 0.
  EXPECT_EQ(SendMessage(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"h.263")), 1);
  EXPECT_EQ(SendMessage(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"mp")), 0);
  EXPECT_EQ(SendMessage(combo, CB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"x")), CB_ERR);
  // Selects as a user would, with a CBN_SELCHANGE to the parent. The rows are 0 and 1, so 2 is
  // refused.
  ASSERT_TRUE(platform::ui::SelectListItem(combo, 0));
  EXPECT_FALSE(platform::ui::SelectListItem(combo, 2));
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_.back(), std::make_pair(WORD{40}, CBN_SELCHANGE));

  HWND list = CreateWindow(u"LISTBOX", u"", WS_CHILD | LBS_SORT | LBS_NOTIFY, 0, 0, 100, 60, parent_,
                           reinterpret_cast<HMENU>(41), nullptr, nullptr);
  // LBS_SORT places each row as it is added, so the indexes below follow the alphabet and not the
  // order of the calls.
  for (const char16_t* text : {u"pear", u"Apple", u"fig"}) SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  char16_t row[16];
  const char16_t* expected[] = {u"Apple", u"fig", u"pear"};
  for (int i = 0; i < 3; ++i) {
    SendMessage(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(row));
    EXPECT_EQ(std::u16string(row), expected[i]);
  }
  // Row 2 is "pear". Deleting row 0 returns the number of rows left, 2, and "pear" moves up to
  // index 1.
  SendMessage(list, LB_SETCURSEL, 2, 0);
  EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 0, 0), 2);
  EXPECT_EQ(SendMessage(list, LB_GETCURSEL, 0, 0), 1);  // the selection follows its row
  EXPECT_EQ(SendMessage(list, LB_DELETESTRING, 7, 0), LB_ERR);
  EXPECT_EQ(SendMessage(list, LB_INSERTSTRING, 9, reinterpret_cast<LPARAM>(u"x")), LB_ERR);
  SendMessage(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(SendMessage(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(row)), LB_ERR);
}

TEST_F(ControlsTest, ScrollBarsKeepPositionsInRangeAndScrollChildren) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 20, 95, 0};
  EXPECT_EQ(SetScrollInfo(parent_, SB_VERT, &info, TRUE), 80);  // at most max - page + 1
  EXPECT_EQ(GetScrollPos(parent_, SB_VERT), 80);
  // Returns the position before the call, 80, while the requested -5 is raised to the minimum, 0.
  EXPECT_EQ(SetScrollPos(parent_, SB_VERT, -5, TRUE), 80);
  EXPECT_EQ(GetScrollPos(parent_, SB_VERT), 0);
  SCROLLINFO back{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  ASSERT_TRUE(GetScrollInfo(parent_, SB_VERT, &back));
  EXPECT_EQ(back.nMax, 99);
  EXPECT_EQ(back.nPage, 20u);
  EXPECT_EQ(GetScrollPos(parent_, SB_HORZ), 0);  // the other bar is its own
  ShowScrollBar(parent_, SB_VERT, TRUE);
  EXPECT_TRUE(GetWindowLong(parent_, GWL_STYLE) & WS_VSCROLL);
  ShowScrollBar(parent_, SB_VERT, FALSE);
  EXPECT_FALSE(GetWindowLong(parent_, GWL_STYLE) & WS_VSCROLL);

  HWND child = Edit(0);
  MoveWindow(child, 10, 50, 100, 20, FALSE);
  // SW_SCROLLCHILDREN moves the child along with the content, so its top goes from 50 to 40. The
  // return value is the kind of region uncovered, here a single rectangle. The parent is a
  // frameless popup at 0, 0, so the screen coordinates read below equal its client coordinates.
  EXPECT_EQ(ScrollWindowEx(parent_, 0, -10, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN), 2);
  RECT r{};
  GetWindowRect(child, &r);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(ScrollWindowEx(reinterpret_cast<HWND>(0x42), 0, 1, nullptr, nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(ControlsTest, CaretIsHiddenUntilShownAndBelongsToItsWindow) {
  HWND edit = Edit(0);
  EXPECT_FALSE(SetCaretPos(1, 1));
  ASSERT_TRUE(CreateCaret(edit, nullptr, 1, 12));
  EXPECT_FALSE(platform::ui::CaretOfThread().visible);
  EXPECT_TRUE(ShowCaret(edit));
  EXPECT_FALSE(ShowCaret(parent_));
  EXPECT_TRUE(SetCaretPos(7, 3));
  const auto caret = platform::ui::CaretOfThread();
  EXPECT_TRUE(caret.visible);
  EXPECT_EQ(caret.owner, edit);
  EXPECT_EQ(caret.pos.x, 7);
  EXPECT_EQ(caret.height, 12);
  HideCaret(edit);
  // Two hides followed by one show leave one hide outstanding, so the caret stays invisible.
  HideCaret(edit);
  ShowCaret(edit);
  EXPECT_FALSE(platform::ui::CaretOfThread().visible);  // hides count
  EXPECT_TRUE(DestroyCaret());
  EXPECT_FALSE(DestroyCaret());
}

}  // namespace
