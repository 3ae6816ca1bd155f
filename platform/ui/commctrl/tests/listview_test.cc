// The list view in report view: rows, columns and item data; texts cut to the caller's buffer;
// sorting by callback with the selection mark following its row; taps on rows, check boxes and
// column headers with their notifications (-101, -2, -3, -4, column click, tap-and-hold 1000);
// a refused change; custom and owner draw; the row height from the small image list; indexes
// out of range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/screen/screen.h"

namespace {

// Exercises a two-column report list by messages, simulated taps and the pixels on the screen. The
// parent's window procedure turns list notifications into Note records, so a test can compare
// their order and contents after an action. Globals carry the recording targets and the parent's
// answers, because the procedure has no access to the fixture. Tests normally call Fill first,
// which inserts three rows and then empties the record, leaving only what the test itself causes.
struct Note {
  UINT code;
  int item;
  int sub;
  UINT newState;
  UINT oldState;
  LPARAM lParam;
};

// While this is null, the parent answers 0 to notifications other than custom draw and records
// nothing.
std::vector<Note>* g_notes = nullptr;
bool g_refuse = false;
// The parent's answer at the prepaint stage. CDRF_NOTIFYITEMDRAW makes the list ask again for each
// item; the default answer ends the exchange there.
LRESULT g_customDraw = CDRF_DODEFAULT;
// Points at a vector local to one test, which sets it back to null before that vector goes out of
// scope.
std::vector<UINT>* g_drawn = nullptr;

LRESULT ListViewParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NOTIFY) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    // Handled before the recording check, so colours work without a record and painting never adds
    // entries to the notes.
    if (header->code == NM_CUSTOMDRAW) {
      auto* cd = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
      if (cd->nmcd.dwDrawStage == CDDS_PREPAINT) return g_customDraw;
      // At the item stage dwItemSpec is the row index, so only row 0 gets red text.
      if (cd->nmcd.dwItemSpec == 0) cd->clrText = RGB(255, 0, 0);
      return CDRF_DODEFAULT;
    }
    if (g_notes == nullptr) return 0;
    // This notification carries an NMRGINFO, not an NMLISTVIEW, so it needs its own cast; the row
    // is in dwItemSpec.
    if (header->code == GN_CONTEXTMENU) {
      const auto* rg = reinterpret_cast<const NMRGINFO*>(lParam);
      g_notes->push_back({header->code, static_cast<int>(rg->dwItemSpec), 0, 0, 0, 0});
      return 0;
    }
    // Its structure has a different layout from NMLISTVIEW, so it is left out before the cast
    // below. Key tests therefore see only what the key led to.
    if (header->code == LVN_KEYDOWN) return 0;
    const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
    g_notes->push_back({header->code, nm->iItem, nm->iSubItem, nm->uNewState, nm->uOldState, nm->lParam});
    // TRUE for LVN_ITEMCHANGING forbids the change. The note is stored first, so refused attempts
    // are recorded too.
    return header->code == LVN_ITEMCHANGING && g_refuse ? TRUE : 0;
  }
  if (msg == WM_DRAWITEM && g_drawn != nullptr) {
    const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    g_drawn->push_back(di->itemID);
    FillRect(di->hDC, &di->rcItem, reinterpret_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    return TRUE;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

// Receives the lParam values of two rows, not their indexes, plus the wParam of LVM_SORTITEMS. The
// larger value counts as smaller, so data 3, 1, 2 comes out as 3, 2, 1.
int ByDataDescending(LPARAM a, LPARAM b, LPARAM sort) {
  EXPECT_EQ(sort, 77);
  return a > b ? -1 : a < b ? 1 : 0;
}

class ListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();
    WNDCLASS wc{};
    wc.lpfnWndProc = ListViewParentProc;
    wc.lpszClassName = u"ListViewTestParent";
    RegisterClass(&wc);
    parent_ = CreateWindow(u"ListViewTestParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 294, nullptr, nullptr, nullptr, nullptr);
    list_ = MakeList(LVS_REPORT);
    // Connected only after the list is built, so its setup leaves no notes.
    g_notes = &notes_;
  }
  void TearDown() override {
    // Disconnected before the window is destroyed, so notifications sent during destruction are
    // not recorded.
    g_notes = nullptr;
    g_refuse = false;
    g_customDraw = CDRF_DODEFAULT;
    DestroyWindow(parent_);
    UnregisterClass(u"ListViewTestParent", nullptr);
  }
  // The pixel tests depend on this geometry: the list sits at (10, 10) in a parent at the screen's
  // origin, is 200 pixels wide, and its columns cover x = 0 to 100 and 100 to 180.
  HWND MakeList(DWORD style) {
    HWND list = CreateWindow(WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | style, 10, 10, 200, 150, parent_,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(1000)), nullptr, nullptr);
    // A mask of 0 means that all the extended styles are set to the given value, not just chosen
    // bits.
    SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    const char16_t* names[] = {u"Name", u"Number"};
    for (int i = 0; i < 2; ++i) {
      LVCOLUMN col{LVCF_TEXT | LVCF_WIDTH, 0, i == 0 ? 100 : 80, const_cast<LPWSTR>(names[i]), 0, 0, 0, 0};
      EXPECT_EQ(SendMessage(list, LVM_INSERTCOLUMN, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&col)), i);
    }
    return list;
  }
  int Insert(HWND list, const std::u16string& name, const std::u16string& number, LPARAM data) {
    LVITEM item{};
    item.mask = LVIF_TEXT | LVIF_PARAM;
    // An index far past the end appends the row, so the real index has to be taken from the answer
    // before the second column can be filled.
    item.iItem = 1000;
    item.pszText = const_cast<LPWSTR>(name.c_str());
    item.lParam = data;
    const int at = static_cast<int>(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)));
    LVITEM sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<LPWSTR>(number.c_str());
    EXPECT_TRUE(SendMessage(list, LVM_SETITEMTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub)));
    return at;
  }
  // Reads from list_ only. The string is built from the length the control reports, not up to the
  // terminator, so a length that is too long brings in a terminator or '#' filler and the
  // comparison fails. With size 3, "Carol" gives two characters and a terminator.
  std::u16string Text(int row, int sub, int size = 64) {
    std::vector<char16_t> buffer(static_cast<std::size_t>(size) + 1, u'#');
    LVITEM item{};
    item.iSubItem = sub;
    item.pszText = buffer.data();
    item.cchTextMax = size;
    const auto n = SendMessage(list_, LVM_GETITEMTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return size == 0 ? u"" : std::u16string(buffer.data(), static_cast<std::size_t>(n));
  }
  std::vector<UINT> Codes() const {
    std::vector<UINT> codes;
    for (const auto& n : notes_) codes.push_back(n.code);
    return codes;
  }
  // The rows are in neither name nor data order, so sorting has to move some of them, and each
  // data value differs from its row index except Bob's and Alice's.
  void Fill() {
    Insert(list_, u"Carol", u"300", 3);
    Insert(list_, u"Alice", u"100", 1);
    Insert(list_, u"Bob", u"200", 2);
    notes_.clear();
  }

  platform::testing::TestDevice device_;
  HWND parent_ = nullptr;
  HWND list_ = nullptr;
  std::vector<Note> notes_;
};

TEST_F(ListViewTest, RowsKeepTextsDataAndCutTextsToTheBuffer) {
  Fill();
  EXPECT_EQ(SendMessage(list_, LVM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(Text(1, 0), u"Alice");
  EXPECT_EQ(Text(1, 1), u"100");
  EXPECT_EQ(Text(0, 0, 3), u"Ca") << "cut to the buffer, terminator included";
  LVITEM item{};
  item.mask = LVIF_PARAM | LVIF_STATE;
  item.iItem = 2;
  item.stateMask = LVIS_STATEIMAGEMASK;
  ASSERT_TRUE(SendMessage(list_, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
  EXPECT_EQ(item.lParam, 2);
  EXPECT_EQ(item.state, INDEXTOSTATEIMAGEMASK(1)) << "check boxes start unchecked";
  LVFINDINFO find{LVFI_PARAM, nullptr, 1, {0, 0}, 0};
  // A start of -1 searches from the first row; Alice holds the data value 1 and is row 1.
  EXPECT_EQ(SendMessage(list_, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)), 1);
  LVFINDINFO byName{LVFI_STRING | LVFI_PARTIAL, u"bo", 0, {0, 0}, 0};
  // A partial match compares the beginning of the text and ignores case, so "bo" finds "Bob".
  EXPECT_EQ(SendMessage(list_, LVM_FINDITEM, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&byName)), 2);

  // Out of range: the message fails, nothing changes.
  item.iItem = 3;
  EXPECT_FALSE(SendMessage(list_, LVM_GETITEM, 0, reinterpret_cast<LPARAM>(&item)));
  LVITEM sub{};
  sub.iSubItem = 2;
  sub.pszText = const_cast<LPWSTR>(u"x");
  EXPECT_FALSE(SendMessage(list_, LVM_SETITEMTEXT, 0, reinterpret_cast<LPARAM>(&sub)));
  EXPECT_FALSE(SendMessage(list_, LVM_DELETEITEM, 9, 0));
  LVITEM bad{};
  bad.iItem = -1;
  EXPECT_EQ(SendMessage(list_, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&bad)), -1);
  EXPECT_EQ(SendMessage(list_, LVM_GETITEMCOUNT, 0, 0), 3);

  ASSERT_TRUE(SendMessage(list_, LVM_DELETEITEM, 0, 0));
  // Exactly one note also shows that the failed calls above notified nobody.
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].code, LVN_DELETEITEM);
  EXPECT_EQ(notes_[0].lParam, 3);
  EXPECT_EQ(Text(0, 0), u"Alice");
}

TEST_F(ListViewTest, SortByCallbackKeepsTheSelectionMarkOnItsRow) {
  Fill();
  SendMessage(list_, LVM_SETSELECTIONMARK, 0, 1);  // Alice
  ASSERT_TRUE(SendMessage(list_, LVM_SORTITEMS, 77, reinterpret_cast<LPARAM>(ByDataDescending)));
  const auto rows = platform::ui::ListViewRows(list_);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].texts, (std::vector<std::u16string>{u"Carol", u"300"}));
  EXPECT_EQ(rows[1].texts, (std::vector<std::u16string>{u"Bob", u"200"}));
  EXPECT_EQ(rows[2].texts, (std::vector<std::u16string>{u"Alice", u"100"}));
  // By descending data Alice moves from row 1 to row 2, and the mark goes with her.
  EXPECT_EQ(SendMessage(list_, LVM_GETSELECTIONMARK, 0, 0), 2);
}

TEST_F(ListViewTest, TapsSelectCheckAndClickColumns) {
  Fill();
  // The tap lands on the second column and still selects the row, because the list has full-row
  // selection.
  ASSERT_TRUE(platform::ui::TapListView(list_, 1, 1));
  // The parent is asked before the change, told after it, and gets the click last.
  EXPECT_EQ(Codes(), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED, NM_CLICK}));
  EXPECT_EQ(notes_[1].item, 1);
  EXPECT_EQ(notes_[1].newState & (LVIS_SELECTED | LVIS_FOCUSED), LVIS_SELECTED | LVIS_FOCUSED);
  EXPECT_EQ(notes_[2].item, 1);
  EXPECT_EQ(notes_[2].sub, 1);
  EXPECT_EQ(SendMessage(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  EXPECT_EQ(SendMessage(list_, LVM_GETSELECTIONMARK, 0, 0), 1);

  // Another row: the first is deselected.
  notes_.clear();
  platform::ui::TapListView(list_, 2, 0);
  EXPECT_EQ(SendMessage(list_, LVM_GETSELECTEDCOUNT, 0, 0), 1);
  EXPECT_EQ(SendMessage(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);

  // The check box of row 0.
  notes_.clear();
  platform::ui::TapListView(list_, 0, -1);
  // State image 1 is an empty check box and 2 a checked one.
  EXPECT_EQ(SendMessage(list_, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), static_cast<LRESULT>(INDEXTOSTATEIMAGEMASK(2)));
  ASSERT_GE(notes_.size(), 2u);
  EXPECT_EQ(notes_[1].code, LVN_ITEMCHANGED);
  EXPECT_EQ(notes_[1].oldState & LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(1));
  EXPECT_EQ(SendMessage(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2) << "a check leaves the selection";

  // A refused change stays undone.
  g_refuse = true;
  platform::ui::TapListView(list_, 0, -1);
  // A second tap would have cleared the check, so the state is still 2 only because the parent
  // refused.
  EXPECT_EQ(SendMessage(list_, LVM_GETITEMSTATE, 0, LVIS_STATEIMAGEMASK), static_cast<LRESULT>(INDEXTOSTATEIMAGEMASK(2)));
  g_refuse = false;

  notes_.clear();
  // Row -1 stands for the header, and the column clicked arrives in the sub-item field.
  ASSERT_TRUE(platform::ui::TapListView(list_, -1, 1));
  ASSERT_EQ(notes_.size(), 1u);
  EXPECT_EQ(notes_[0].code, LVN_COLUMNCLICK);
  EXPECT_EQ(notes_[0].sub, 1);
  EXPECT_FALSE(platform::ui::TapListView(list_, 7, 0));
  EXPECT_FALSE(platform::ui::TapListView(list_, 0, 5));
}

TEST_F(ListViewTest, KeysDoubleTapsAndTapAndHold) {
  Fill();
  // Gives row 0 the focus, so that the down key has a place to start from and reaches row 1.
  platform::ui::TapListView(list_, 0, 0);
  notes_.clear();
  SendMessage(list_, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(SendMessage(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED), 1);
  notes_.clear();
  SendMessage(list_, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(Codes(), (std::vector<UINT>{NM_RETURN, LVN_ITEMACTIVATE}));
  EXPECT_EQ(notes_[1].item, 1);
  notes_.clear();
  // Row 2 of 16 pixels under an 18-pixel header.
  SendMessage(list_, WM_LBUTTONDBLCLK, 0, MAKELPARAM(120, 18 + 2 * 16 + 8));
  // The point is y = 18 + 32 + 8 = 58, the middle of row 2, which spans 50 to 66; x = 120 is in
  // the second column.
  EXPECT_EQ(Codes(), (std::vector<UINT>{NM_DBLCLK, LVN_ITEMACTIVATE}));
  EXPECT_EQ(notes_[0].item, 2);

  notes_.clear();
  ASSERT_TRUE(platform::ui::TapAndHold(list_, {120, 18 + 2 * 16 + 8}));
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_.back().code, GN_CONTEXTMENU);
  EXPECT_EQ(notes_.back().item, 2);
  EXPECT_EQ(SendMessage(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 2);
  for (const auto& n : notes_) EXPECT_NE(n.code, NM_CLICK) << "a held tap is not a click";
}

TEST_F(ListViewTest, CustomAndOwnerDrawAndTheRowHeightOfTheImageList) {
  Fill();
  // Must be set before the screen is drawn, since the parent gives this answer during painting.
  g_customDraw = CDRF_NOTIFYITEMDRAW;
  int width = 0, height = 0;
  const auto screen = platform::ui::ScreenImage(&width, &height);
  // Row 0 spans y = 10 + 18 .. 10 + 34 on the screen; its text is drawn red, row 1's is not.
  const auto redIn = [&](int top, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y) {
      // The screen image stores rows one after another as 0xRRGGBB, unlike the COLORREF set by the
      // parent, which keeps red in the low byte.
      for (int x = 10; x < 210; ++x) n += screen[static_cast<std::size_t>(y) * width + x] == 0xFF0000u;
    }
    return n;
  };
  EXPECT_GT(redIn(28, 44), 5);
  EXPECT_EQ(redIn(44, 60), 0);

  std::vector<UINT> drawn;
  g_drawn = &drawn;
  HWND owner = MakeList(LVS_REPORT | LVS_OWNERDRAWFIXED);
  Insert(owner, u"One", u"1", 1);
  Insert(owner, u"Two", u"2", 2);
  platform::ui::RenderScreen();
  g_drawn = nullptr;
  // One drawing pass asks once for each row, in order from the top.
  EXPECT_EQ(drawn, (std::vector<UINT>{0, 1}));

  HIMAGELIST images = ImageList_Create(27, 27, ILC_COLOR, 0, 1);
  // The answer is the image list used before, and there was none.
  EXPECT_EQ(SendMessage(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images)), 0);
  // On input the left field names the part of the row wanted; the answer overwrites it.
  RECT r{LVIR_BOUNDS, 0, 0, 0};
  ASSERT_TRUE(SendMessage(list_, LVM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r)));
  // The 27-pixel images replace the 16-pixel row height, so row 1 runs from 45 to 72.
  EXPECT_EQ(r.top, 18 + 27);
  EXPECT_EQ(r.bottom, 18 + 54);
  // Detached before it is destroyed, so that the list view does not keep a handle to an image list
  // that is gone.
  SendMessage(list_, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
  ImageList_Destroy(images);
  EXPECT_EQ(platform::ui::ImageListCount(), 0u);
}

}  // namespace
