// The list view's icon, small-icon and list views: cells by view, hit testing on icons and
// labels, positions set by the program, arranging and snapping, scrolling, keys that move by cells,
// and the pixels each view draws.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/screen/screen.h"

namespace {

std::vector<std::pair<UINT, int>>* g_viewNotes = nullptr;

LRESULT ViewsParentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NOTIFY && g_viewNotes != nullptr) {
    const auto* nm = reinterpret_cast<const NMLISTVIEW*>(lParam);
    if (nm->hdr.code == NM_CLICK || nm->hdr.code == LVN_ITEMCHANGED) g_viewNotes->push_back({nm->hdr.code, nm->iItem});
    return 0;
  }
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

class ListViewViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCommonControls();
    WNDCLASS wc{};
    wc.lpfnWndProc = ViewsParentProc;
    wc.lpszClassName = u"ListViewViewsParent";
    RegisterClass(&wc);
    parent_ = CreateWindow(u"ListViewViewsParent", u"", WS_POPUP | WS_VISIBLE, 0, 0, 240, 294, nullptr, nullptr, nullptr,
                           nullptr);
    g_viewNotes = &notes_;
  }
  void TearDown() override {
    g_viewNotes = nullptr;
    DestroyWindow(parent_);
    UnregisterClass(u"ListViewViewsParent", nullptr);
    for (HIMAGELIST l : lists_) ImageList_Destroy(l);
  }
  // A 200 x 150 list at (10, 10) with `count` items "Item 0" ...
  HWND Make(DWORD style, int count) {
    HWND list = CreateWindow(WC_LISTVIEW, u"", WS_CHILD | WS_VISIBLE | style, 10, 10, 200, 150, parent_,
                             reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(1000)), nullptr, nullptr);
    for (int i = 0; i < count; ++i) {
      const std::u16string name = u"Item " + std::u16string(1, static_cast<char16_t>(u'0' + i));
      LVITEM item{};
      item.mask = LVIF_TEXT | LVIF_IMAGE;
      item.iItem = i;
      item.iImage = 0;
      item.pszText = const_cast<LPWSTR>(name.c_str());
      EXPECT_EQ(SendMessage(list, LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(&item)), i);
    }
    return list;
  }
  POINT Position(HWND list, int item) {
    POINT p{-1, -1};
    EXPECT_TRUE(SendMessage(list, LVM_GETITEMPOSITION, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&p)));
    return p;
  }
  RECT Part(HWND list, int item, int code) {
    RECT r{code, 0, 0, 0};
    EXPECT_TRUE(SendMessage(list, LVM_GETITEMRECT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&r)));
    return r;
  }
  LVHITTESTINFO Hit(HWND list, POINT pt) {
    LVHITTESTINFO info{};
    info.pt = pt;
    SendMessage(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info));
    return info;
  }
  int Focused(HWND list) {
    return static_cast<int>(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
  }
  // An image list of one square image of `color`.
  HIMAGELIST Images(int size, std::uint32_t rgb) {
    HIMAGELIST l = ImageList_Create(size, size, ILC_COLOR32, 1, 1);
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(size) * size, rgb);
    HBITMAP bitmap = CreateBitmap(size, size, 1, 32, pixels.data());
    EXPECT_EQ(ImageList_Add(l, bitmap, nullptr), 0);
    DeleteObject(bitmap);
    lists_.push_back(l);
    return l;
  }

  platform::testing::TestDevice device_;
  HWND parent_ = nullptr;
  std::vector<std::pair<UINT, int>> notes_;
  std::vector<HIMAGELIST> lists_;
};

struct CellCase {
  const char* name;
  DWORD view;
  int item;
  POINT position;  // the cell's top-left in the client area
  SIZE cell;
};

TEST_F(ListViewViewsTest, EachViewPutsItemsInItsCells) {
  // 200 x 150: the icon view's 75 x 66 cells give two a row; the small-icon view's 100 x 16 cells
  // two a row; the list view's 100 x 16 cells nine a column.
  const CellCase cases[] = {
      {"icon, first", LVS_ICON, 0, {0, 0}, {75, 66}},
      {"icon, second row", LVS_ICON, 3, {75, 66}, {75, 66}},
      {"icon aligned left", LVS_ICON | LVS_ALIGNLEFT, 3, {75, 66}, {75, 66}},
      {"icon aligned left, down first", LVS_ICON | LVS_ALIGNLEFT, 1, {0, 66}, {75, 66}},
      {"small icon", LVS_SMALLICON, 3, {100, 16}, {100, 16}},
      {"list, down the column", LVS_LIST, 3, {0, 48}, {100, 16}},
      {"list, second column", LVS_LIST, 10, {100, 16}, {100, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HWND list = Make(c.view, 12);
    EXPECT_EQ(Position(list, c.item).x, c.position.x);
    EXPECT_EQ(Position(list, c.item).y, c.position.y);
    const RECT bounds = Part(list, c.item, LVIR_BOUNDS);
    EXPECT_EQ(bounds.right - bounds.left, c.cell.cx);
    EXPECT_EQ(bounds.bottom - bounds.top, c.cell.cy);
    // The label's middle hits the item; so does the icon's.
    const LVHITTESTINFO onLabel = Hit(list, Centre(Part(list, c.item, LVIR_LABEL)));
    EXPECT_EQ(onLabel.iItem, c.item);
    EXPECT_EQ(onLabel.flags, LVHT_ONITEMLABEL);
    if ((c.view & LVS_TYPEMASK) == LVS_ICON) {
      const RECT icon = Part(list, c.item, LVIR_ICON);
      EXPECT_EQ(icon.right - icon.left, 32);
      EXPECT_EQ(icon.left, c.position.x + (75 - 32) / 2);
      EXPECT_EQ(icon.top, c.position.y + 2);
      EXPECT_EQ(Hit(list, Centre(icon)).flags, LVHT_ONITEMICON);
      // Beside the icon, above the label: no item.
      EXPECT_EQ(Hit(list, {c.position.x + 3, c.position.y + 10}).iItem, -1);
    }
    DestroyWindow(list);
  }
  HWND list = Make(LVS_ICON, 1);
  EXPECT_EQ(Hit(list, {150, 100}).flags, LVHT_NOWHERE);
  POINT p{};
  EXPECT_FALSE(SendMessage(list, LVM_GETITEMPOSITION, 1, reinterpret_cast<LPARAM>(&p)));
  RECT r{LVIR_BOUNDS, 0, 0, 0};
  EXPECT_FALSE(SendMessage(list, LVM_GETITEMRECT, 5, reinterpret_cast<LPARAM>(&r)));
}

TEST_F(ListViewViewsTest, PlacedItemsStayAndArrangeOrSnapToGridPutsThemBack) {
  HWND list = Make(LVS_ICON, 4);
  // Item 0 onto the third cell of the first row; the others fill the free cells in order.
  ASSERT_TRUE(SendMessage(list, LVM_SETITEMPOSITION, 0, MAKELPARAM(75, 66)));
  EXPECT_EQ(Position(list, 0).x, 75);
  EXPECT_EQ(Position(list, 1).x, 0);
  EXPECT_EQ(Position(list, 2).x, 75);
  EXPECT_EQ(Position(list, 2).y, 0);
  EXPECT_EQ(Position(list, 3).x, 0);
  EXPECT_EQ(Position(list, 3).y, 66);
  // Off the grid it stays where it is put, and is hit there.
  POINT odd{20, 140};
  ASSERT_TRUE(SendMessage(list, LVM_SETITEMPOSITION32, 1, reinterpret_cast<LPARAM>(&odd)));
  EXPECT_EQ(Position(list, 1).x, 20);
  EXPECT_EQ(Hit(list, Centre(Part(list, 1, LVIR_ICON))).iItem, 1);
  RECT view{};
  ASSERT_TRUE(SendMessage(list, LVM_GETVIEWRECT, 0, reinterpret_cast<LPARAM>(&view)));
  EXPECT_EQ(view.bottom, 140 + 66);
  EXPECT_EQ(view.right, 150);
  // Snapping moves it to the nearest cell: (20, 140) is nearest (0, 132).
  ASSERT_TRUE(SendMessage(list, LVM_ARRANGE, LVA_SNAPTOGRID, 0));
  EXPECT_EQ(Position(list, 1).x, 0);
  EXPECT_EQ(Position(list, 1).y, 132);
  // Arranging puts every item in order again, along the top or down the left.
  ASSERT_TRUE(SendMessage(list, LVM_ARRANGE, LVA_DEFAULT, 0));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(Position(list, i).x, (i % 2) * 75);
    EXPECT_EQ(Position(list, i).y, (i / 2) * 66);
  }
  ASSERT_TRUE(SendMessage(list, LVM_ARRANGE, LVA_ALIGNLEFT, 0));
  EXPECT_EQ(Position(list, 1).x, 0);
  EXPECT_EQ(Position(list, 1).y, 66);
  EXPECT_EQ(Position(list, 2).x, 75);
  EXPECT_FALSE(SendMessage(list, LVM_ARRANGE, 3, 0));
  DestroyWindow(list);

  // Auto-arranged lists ignore placed positions; the list and report views take none.
  HWND automatic = Make(LVS_ICON | LVS_AUTOARRANGE, 3);
  SendMessage(automatic, LVM_SETITEMPOSITION, 0, MAKELPARAM(100, 100));
  EXPECT_EQ(Position(automatic, 0).x, 0);
  EXPECT_EQ(Position(automatic, 0).y, 0);
  HWND plain = Make(LVS_LIST, 3);
  EXPECT_FALSE(SendMessage(plain, LVM_SETITEMPOSITION, 0, MAKELPARAM(50, 50)));
  EXPECT_FALSE(SendMessage(plain, LVM_ARRANGE, LVA_DEFAULT, 0));
  EXPECT_FALSE(SendMessage(plain, LVM_GETVIEWRECT, 0, reinterpret_cast<LPARAM>(&view)));
}

TEST_F(ListViewViewsTest, SpacingAndCellWidthChangeTheCells) {
  HWND list = Make(LVS_ICON, 4);
  EXPECT_EQ(SendMessage(list, LVM_GETITEMSPACING, FALSE, 0), MAKELPARAM(75, 66));
  EXPECT_EQ(SendMessage(list, LVM_SETICONSPACING, 0, MAKELPARAM(50, 70)), MAKELPARAM(75, 66));
  EXPECT_EQ(Position(list, 3).x, 150);  // four 50-pixel cells a row
  EXPECT_EQ(Position(list, 3).y, 0);
  SendMessage(list, LVM_SETICONSPACING, 0, static_cast<LPARAM>(-1));
  EXPECT_EQ(SendMessage(list, LVM_GETITEMSPACING, FALSE, 0), MAKELPARAM(75, 66));
  // A bigger large-icon list makes bigger cells.
  SendMessage(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(Images(64, 0xFF0000)));
  EXPECT_EQ(SendMessage(list, LVM_GETITEMSPACING, FALSE, 0), MAKELPARAM(80, 98));
  DestroyWindow(list);

  HWND small = Make(LVS_LIST, 12);
  EXPECT_EQ(SendMessage(small, LVM_GETCOLUMNWIDTH, 0, 0), 100);
  ASSERT_TRUE(SendMessage(small, LVM_SETCOLUMNWIDTH, 0, 60));
  EXPECT_EQ(Position(small, 10).x, 60);
  EXPECT_FALSE(SendMessage(small, LVM_SETCOLUMNWIDTH, 1, 60));
  EXPECT_EQ(SendMessage(small, LVM_GETCOUNTPERPAGE, 0, 0), 9 * 3);
  // A small image list sets the row height.
  SendMessage(small, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(Images(20, 0xFF0000)));
  EXPECT_EQ(Position(small, 1).y, 20);
  EXPECT_EQ(Part(small, 1, LVIR_ICON).left, 0);
  EXPECT_EQ(Part(small, 1, LVIR_LABEL).left, 22);
}

TEST_F(ListViewViewsTest, ScrollingMovesTheOriginWithinTheItems) {
  HWND list = Make(LVS_ICON, 9);  // five rows of 66: 330 pixels in a 150-pixel client
  POINT origin{-1, -1};
  ASSERT_TRUE(SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&origin)));
  EXPECT_EQ(origin.y, 0);
  ASSERT_TRUE(SendMessage(list, LVM_ENSUREVISIBLE, 8, FALSE));
  SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&origin));
  EXPECT_EQ(origin.y, 330 - 150);
  EXPECT_EQ(Position(list, 8).y, 4 * 66 - 180);
  EXPECT_EQ(Hit(list, Centre(Part(list, 8, LVIR_ICON))).iItem, 8);
  ASSERT_TRUE(SendMessage(list, LVM_ENSUREVISIBLE, 0, FALSE));
  SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&origin));
  EXPECT_EQ(origin.y, 0);
  // LVM_SCROLL stops at the items' end.
  SendMessage(list, LVM_SCROLL, 0, 1000);
  SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&origin));
  EXPECT_EQ(origin.y, 180);
  SendMessage(list, LVM_SCROLL, 0, -50);
  SendMessage(list, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&origin));
  EXPECT_EQ(origin.y, 130);
  HWND plain = Make(LVS_LIST, 3);
  EXPECT_FALSE(SendMessage(plain, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&origin)));
}

TEST_F(ListViewViewsTest, TapsAndKeysMoveByCells) {
  HWND list = Make(LVS_ICON, 5);
  SendMessage(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_CHECKBOXES);
  ASSERT_TRUE(platform::ui::TapListView(list, 3, 0));
  ASSERT_FALSE(notes_.empty());
  EXPECT_EQ(notes_.back(), (std::pair<UINT, int>{NM_CLICK, 3}));
  EXPECT_EQ(Focused(list), 3);
  EXPECT_EQ(SendMessage(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 3);
  // The check box beside the icon toggles the check, the selection stays.
  ASSERT_TRUE(platform::ui::TapListView(list, 1, -1));
  EXPECT_EQ(SendMessage(list, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), static_cast<LRESULT>(INDEXTOSTATEIMAGEMASK(2)));
  EXPECT_EQ(Focused(list), 3);
  EXPECT_FALSE(platform::ui::TapListView(list, -1, 0)) << "no header outside the report view";
  // Two a row: left and right move by one, up and down by a row.
  SendMessage(list, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(Focused(list), 1);
  SendMessage(list, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(Focused(list), 0);
  SendMessage(list, WM_KEYDOWN, VK_DOWN, 0);
  SendMessage(list, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(Focused(list), 4);
  SendMessage(list, WM_KEYDOWN, VK_DOWN, 0);  // no row below
  EXPECT_EQ(Focused(list), 4);
  // The list view fills columns: down by one, right by a column of nine.
  HWND column = Make(LVS_LIST, 12);
  platform::ui::TapListView(column, 1, 0);
  SendMessage(column, WM_KEYDOWN, VK_RIGHT, 0);
  EXPECT_EQ(Focused(column), 10);
  SendMessage(column, WM_KEYDOWN, VK_UP, 0);
  EXPECT_EQ(Focused(column), 9);
  SendMessage(column, WM_KEYDOWN, VK_LEFT, 0);
  EXPECT_EQ(Focused(column), 0);
}

// Pixels of `rgb` on the screen within a rectangle of the list's client area (the list sits at
// (10, 10) on the screen); the screen's 5-6-5 pixels match the colours they were drawn with.
int CountIn(const std::vector<std::uint32_t>& screen, int width, RECT r, std::uint32_t rgb) {
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    const auto d = [&](int shift, int slack) {
      const int x = static_cast<int>(a >> shift & 0xFF), y = static_cast<int>(b >> shift & 0xFF);
      return x - y < slack && y - x < slack;
    };
    return d(16, 8) && d(8, 4) && d(0, 8);
  };
  int n = 0;
  for (int y = r.top + 10; y < r.bottom + 10; ++y) {
    for (int x = r.left + 10; x < r.right + 10; ++x) n += near(screen[static_cast<std::size_t>(y) * width + x], rgb) ? 1 : 0;
  }
  return n;
}

TEST_F(ListViewViewsTest, EachViewDrawsIconsAndLabelsInTheirCells) {
  HWND list = Make(LVS_ICON | LVS_SHOWSELALWAYS, 3);
  SendMessage(list, LVM_SETIMAGELIST, LVSIL_NORMAL, reinterpret_cast<LPARAM>(Images(32, 0xFF0000)));
  platform::ui::TapListView(list, 2, 0);
  int width = 0, height = 0;
  auto screen = platform::ui::ScreenImage(&width, &height);
  int red = 0;
  for (int i = 0; i < 3; ++i) {
    const RECT icon = Part(list, i, LVIR_ICON);
    EXPECT_EQ(CountIn(screen, width, icon, 0xFF0000), 32 * 32) << i;
    red += CountIn(screen, width, icon, 0xFF0000);
  }
  EXPECT_EQ(CountIn(screen, width, {0, 0, 200, 150}, 0xFF0000), red) << "no red outside the icons";
  // The selected item's label is highlighted and carries text in the highlight text colour.
  const std::uint32_t highlight = GetSysColor(COLOR_HIGHLIGHT);
  const std::uint32_t highlightRgb = (highlight & 0xFF) << 16 | (highlight & 0xFF00) | (highlight >> 16 & 0xFF);
  const RECT label2 = Part(list, 2, LVIR_LABEL);
  const int area = (label2.right - label2.left) * (label2.bottom - label2.top);
  EXPECT_GT(CountIn(screen, width, label2, highlightRgb), area / 2);
  EXPECT_LT(CountIn(screen, width, label2, highlightRgb), area);
  EXPECT_EQ(CountIn(screen, width, Part(list, 0, LVIR_LABEL), highlightRgb), 0);
  // Placed elsewhere, the icon is drawn there.
  SendMessage(list, LVM_SETITEMPOSITION, 0, MAKELPARAM(110, 70));
  screen = platform::ui::ScreenImage(&width, &height);
  EXPECT_EQ(CountIn(screen, width, {110 + 21, 72, 110 + 53, 104}, 0xFF0000), 32 * 32);
  DestroyWindow(list);

  // The small-icon view: 16-pixel icons at the start of each cell, text to their right.
  HWND small = Make(LVS_SMALLICON, 4);
  SendMessage(small, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(Images(16, 0x0000FF)));
  screen = platform::ui::ScreenImage(&width, &height);
  for (int i = 0; i < 4; ++i) {
    const RECT icon = Part(small, i, LVIR_ICON);
    EXPECT_EQ(icon.left, (i % 2) * 100);
    EXPECT_EQ(CountIn(screen, width, icon, 0x0000FF), 16 * 16) << i;
    const RECT label = Part(small, i, LVIR_LABEL);
    EXPECT_GT(CountIn(screen, width, label, 0x000000), 10) << "the label's text, " << i;
  }
  EXPECT_EQ(CountIn(screen, width, {0, 0, 200, 150}, 0x0000FF), 4 * 16 * 16);
}

}  // namespace
