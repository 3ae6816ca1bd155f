// The progress bar, the trackbar and the up-down control: ranges, positions that stay in range,
// the previous position as the answer, the parent's scroll messages, the buddy's number, wrap and
// a refused step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"

namespace {

// Sends window messages to real controls and checks both their answers and what their parent
// hears. The fixture makes a new parent window for a test, and the controls are its children. The
// parent's window procedure is a plain function that cannot see the fixture, so two globals link
// them: one points at the vector that collects scroll messages, the other holds the answer to a
// step request. SetUp and TearDown connect and reset these, so nothing carries over between tests.
std::vector<std::pair<UINT, WPARAM>>* g_scrolls = nullptr;
// Read afresh at each UDN_DELTAPOS, so a test can switch between allowing and refusing steps while
// the control lives.
bool g_refuseDelta = false;

// Keeps only the message and wParam, since that holds the scroll code in its low word and the
// position in its high word. Recorded messages still go on to DefWindowProc.
LRESULT BarsParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if ((msg == WM_HSCROLL || msg == WM_VSCROLL) && g_scrolls != nullptr) g_scrolls->emplace_back(msg, wParam);
  if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == UDN_DELTAPOS) return g_refuseDelta ? TRUE : 0;
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class BarsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();
    platform::ui::RegisterDialogClasses();
    WNDCLASS wc{};
    wc.lpfnWndProc = BarsParentProc;
    wc.lpszClassName = u"BarsTestParent";
    RegisterClass(&wc);
    parent_ = CreateWindow(u"BarsTestParent", u"", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr, nullptr, nullptr);
    // Set last, so scroll messages sent while the parent is being created would not be recorded.
    g_scrolls = &scrolls_;
  }
  void TearDown() override {
    g_scrolls = nullptr;
    g_refuseDelta = false;
    // The window must go before its class, because UnregisterClass fails while a window of the
    // class exists, and the next SetUp registers the same name again.
    DestroyWindow(parent_);
    UnregisterClass(u"BarsTestParent", nullptr);
  }
  HWND Make(const char16_t* cls, DWORD style, int width = 100, int height = 20) {
    return CreateWindow(cls, u"", WS_CHILD | WS_VISIBLE | style, 0, 0, width, height, parent_, nullptr, nullptr, nullptr);
  }

  platform::testing::TestDevice device_;
  HWND parent_ = nullptr;
  std::vector<std::pair<UINT, WPARAM>> scrolls_;
};

TEST_F(BarsTest, ProgressStaysInItsRangeAndAnswersThePreviousPosition) {
  HWND bar = Make(PROGRESS_CLASS, 0);
  // The answer is the range before the call, so this also proves that a new bar starts with 0 to
  // 100.
  EXPECT_EQ(SendMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100)), MAKELPARAM(0, 100));
  SendMessage(bar, PBM_SETRANGE32, 10, 50);
  PBRANGE range{};
  // FALSE asks for the upper limit as the return value; the structure receives both limits either
  // way.
  EXPECT_EQ(SendMessage(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 50);
  EXPECT_EQ(range.iLow, 10);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 10) << "the position moves into the new range";
  EXPECT_EQ(SendMessage(bar, PBM_SETPOS, 99, 0), 10);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 50);
  SendMessage(bar, PBM_SETPOS, 20, 0);
  EXPECT_EQ(SendMessage(bar, PBM_DELTAPOS, 5, 0), 20);
  SendMessage(bar, PBM_SETSTEP, 15, 0);
  EXPECT_EQ(SendMessage(bar, PBM_STEPIT, 0, 0), 25);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 40);
  // 40 + 15 = 55 is 5 past the top of 50, and the excess carries over: 10 + 5 = 15, not 10.
  SendMessage(bar, PBM_STEPIT, 0, 0);
  EXPECT_EQ(SendMessage(bar, PBM_GETPOS, 0, 0), 15) << "past the end it starts again at the bottom";
}

TEST_F(BarsTest, TrackbarMovesByLinesAndPagesAndTellsTheParent) {
  HWND track = Make(TRACKBAR_CLASS, TBS_HORZ);
  SendMessage(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
  SendMessage(track, TBM_SETPOS, TRUE, 4);
  SendMessage(track, TBM_SETPAGESIZE, 0, 3);
  SendMessage(track, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(SendMessage(track, TBM_GETPOS, 0, 0), 5);
  // One key press sends two messages: the move with its new position, then the end of tracking.
  ASSERT_EQ(scrolls_.size(), 2u);
  EXPECT_EQ(scrolls_[0], std::make_pair(WM_HSCROLL, MAKEWPARAM(TB_LINEDOWN, 5)));
  EXPECT_EQ(LOWORD(scrolls_[1].second), TB_ENDTRACK);
  SendMessage(track, WM_KEYDOWN, 0x22 /* VK_NEXT */, 0);
  SendMessage(track, WM_KEYDOWN, 0x22, 0);
  // Pages of 3 from 5 give 8, then 11, which is cut to 10.
  EXPECT_EQ(SendMessage(track, TBM_GETPOS, 0, 0), 10) << "held at the end of the range";
  ASSERT_TRUE(platform::ui::StepControl(track, -2));
  EXPECT_EQ(SendMessage(track, TBM_GETPOS, 0, 0), 8);
  SendMessage(track, TBM_SETPOS, TRUE, 99);
  EXPECT_EQ(SendMessage(track, TBM_GETPOS, 0, 0), 10);
  // A tap at the far left puts the thumb at the bottom of the range.
  SendMessage(track, WM_LBUTTONDOWN, 1, MAKELPARAM(0, 10));
  EXPECT_EQ(SendMessage(track, TBM_GETPOS, 0, 0), 0);
}

TEST_F(BarsTest, TrackbarTicksAreMarkedOnlyWithinTheRange) {
  HWND track = Make(TRACKBAR_CLASS, TBS_HORZ);
  SendMessage(track, TBM_SETRANGE, TRUE, MAKELPARAM(0, 10));
  EXPECT_EQ(SendMessage(track, TBM_GETNUMTICS, 0, 0), 2) << "the two ends";
  EXPECT_EQ(SendMessage(track, TBM_SETTIC, 0, 7), TRUE);
  EXPECT_EQ(SendMessage(track, TBM_SETTIC, 0, 3), TRUE);
  // Setting 3 again succeeds but adds no tick: two ends plus 3 and 7 make the 4 counted below.
  EXPECT_EQ(SendMessage(track, TBM_SETTIC, 0, 3), TRUE);
  EXPECT_EQ(SendMessage(track, TBM_SETTIC, 0, 11), FALSE);
  EXPECT_EQ(SendMessage(track, TBM_SETTIC, 0, -1), FALSE);
  EXPECT_EQ(SendMessage(track, TBM_GETNUMTICS, 0, 0), 4);
  // Ticks are indexed in ascending order, not in the order they were set, and the two ends have no
  // index here.
  EXPECT_EQ(SendMessage(track, TBM_GETTIC, 0, 0), 3);
  EXPECT_EQ(SendMessage(track, TBM_GETTIC, 1, 0), 7);
  EXPECT_EQ(SendMessage(track, TBM_GETTIC, 2, 0), -1);
  SendMessage(track, TBM_CLEARTICS, TRUE, 0);
  EXPECT_EQ(SendMessage(track, TBM_GETNUMTICS, 0, 0), 2);
  EXPECT_EQ(SendMessage(Make(TRACKBAR_CLASS, TBS_NOTICKS), TBM_GETNUMTICS, 0, 0), 0);
}

TEST_F(BarsTest, UpDownWritesItsBuddyWrapsAndCanBeRefused) {
  HWND edit = Make(u"EDIT", 0);
  HWND spin = Make(UPDOWN_CLASS, UDS_SETBUDDYINT | UDS_WRAP, 16, 20);
  // The buddy has to be known before the position is set, or the "2" read below would have nowhere
  // to appear.
  SendMessage(spin, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  SendMessage(spin, UDM_SETRANGE32, 0, 3);
  SendMessage(spin, UDM_SETPOS32, 0, 2);
  char16_t text[16];
  GetWindowText(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"2");
  ASSERT_TRUE(platform::ui::StepControl(spin, 1));
  GetWindowText(edit, text, 16);
  EXPECT_EQ(std::u16string(text), u"3");
  ASSERT_FALSE(scrolls_.empty());
  EXPECT_EQ(scrolls_.back(), std::make_pair(WM_VSCROLL, MAKEWPARAM(SB_THUMBPOSITION, 3)));
  platform::ui::StepControl(spin, 1);
  EXPECT_EQ(SendMessage(spin, UDM_GETPOS32, 0, 0), 0) << "wraps to the bottom";
  g_refuseDelta = true;
  platform::ui::StepControl(spin, 1);
  // An allowed step would have given 1.
  EXPECT_EQ(SendMessage(spin, UDM_GETPOS32, 0, 0), 0);
  g_refuseDelta = false;
  // A tap on the lower half counts down (and wraps).
  SendMessage(spin, WM_LBUTTONDOWN, 1, MAKELPARAM(8, 15));
  // The control is 20 pixels high, so y = 15 is in its lower half; 0 - 1 falls below the range and
  // becomes 3.
  EXPECT_EQ(SendMessage(spin, UDM_GETPOS32, 0, 0), 3);
  EXPECT_FALSE(platform::ui::StepControl(edit, 1));
}

}  // namespace
