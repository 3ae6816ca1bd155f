// The list view: rows with texts per column, state (selected, focused, state image = check box),
// item data and image; columns; report-view painting with custom and owner draw; the icon,
// small-icon and list views laid out in cells, with positions, arranging and scrolling.
#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/ui/commctrl/commctrl.h"
#include "platform/ui/commctrl/src/common.h"

namespace platform::ui {
namespace {

// Holds the rows, columns and view state of each list view window in one table behind one lock,
// and answers the window's messages from it. Input goes from the window procedure through HitTest
// to Select or ToggleCheck, and from there to SetRowState, which asks and tells the parent.
// Painting works on a copy of the state. Report view computes places from row height and column
// widths, the other views from Layout. The lock is not recursive and parents may send messages
// back while being notified, so notifications go out with the lock released.
struct Column {
  std::u16string text;
  int width = 60;
  int fmt = LVCFMT_LEFT;
};

// The id names the row for as long as it exists, while its index shifts with inserts, deletes and
// sorts. texts has at least one entry from insertion on, even in a list without columns, and
// texts[0] is the item's own text; code that reads it without a check relies on that. An image of
// -1 means none is drawn.
struct Row {
  std::uint64_t id = 0;
  std::vector<std::u16string> texts;
  UINT state = 0;
  LPARAM lParam = 0;
  int image = -1;
  // Where LVM_SETITEMPOSITION put the row in the icon views (view coordinates); rows without one
  // take the first free cell.
  std::optional<POINT> position;
};

// images is indexed by the LVSIL_ values. top is the first row shown in report view, while origin
// does the scrolling in the other views. CLR_INVALID as bk stands for the system's window colour.
// nextId starts at 1 so that no row gets 0, the value mark uses for none.
struct ListView {
  std::vector<Column> columns;
  std::vector<Row> rows;
  DWORD exStyle = 0;
  // The selection mark, by row id (0: none), so it follows its row through sorts and inserts.
  std::uint64_t mark = 0;
  HIMAGELIST images[3] = {};
  int top = 0;
  COLORREF bk = CLR_INVALID;
  std::uint64_t nextId = 1;
  // The icon views: the view coordinates at the client's top-left, the icon view's cell set by
  // LVM_SETICONSPACING (0: the default), and the small-icon and list views' cell width.
  POINT origin{};
  SIZE spacing{0, 0};
  int cellWidth = kListCellWidth;
};

// One table, and so one lock, for the list views of the whole process: long work under it delays
// them all.
ControlStates<ListView>& AllListViews() {
  static ControlStates<ListView> all;
  return all;
}

// f runs with the lock held. It must not call WithListView again, directly or by sending a message
// to a list view of this process, or the thread waits for itself. Results come back by value, so
// nothing outside refers into the record after the lock is released.
template <typename F>
auto WithListView(HWND hwnd, F&& f) {
  return AllListViews().With(hwnd, std::forward<F>(f));
}

bool Report(HWND hwnd) { return (StyleOf(hwnd) & LVS_TYPEMASK) == LVS_REPORT; }

// Zero in the views without a header and with LVS_NOCOLUMNHEADER, so callers can add or subtract
// it without asking which view is on.
int HeaderHeight(HWND hwnd) {
  return Report(hwnd) && !(StyleOf(hwnd) & LVS_NOCOLUMNHEADER) ? kListHeaderHeight : 0;
}

// Grows with the small image list so that icons are not cut by the next row, and does not fall
// below the standard height. Since it looks at the image list, attaching another one changes hit
// testing and scrolling as well as painting.
int RowHeight(const ListView& lv) {
  int cx = 0, cy = 0;
  if (lv.images[LVSIL_SMALL] != nullptr && ImageList_GetIconSize(lv.images[LVSIL_SMALL], &cx, &cy)) {
    return std::max(kListViewRowHeight, cy);
  }
  return kListViewRowHeight;
}

bool ValidRow(const ListView& lv, int index) { return index >= 0 && index < static_cast<int>(lv.rows.size()); }

DWORD View(HWND hwnd) { return StyleOf(hwnd) & LVS_TYPEMASK; }

SIZE IconSizeOf(HIMAGELIST list, SIZE fallback) {
  int cx = 0, cy = 0;
  if (list != nullptr && ImageList_GetIconSize(list, &cx, &cy)) return {cx, cy};
  return fallback;
}

// Each half falls back by itself: a spacing of {100, 0} gives cells 100 wide with the default
// height, which is the icon's height plus room for the label.
SIZE IconSpacing(const ListView& lv) {
  const SIZE icon = IconSizeOf(lv.images[LVSIL_NORMAL], {kLargeIconSize, kLargeIconSize});
  return {lv.spacing.cx > 0 ? lv.spacing.cx : std::max<LONG>(kIconCellMinWidth, icon.cx + 16),
          lv.spacing.cy > 0 ? lv.spacing.cy : icon.cy + kIconCellLabelHeight};
}

// What lays out the icon, small-icon and list views.
struct Geometry {
  // These are the inputs of layout, taken once from the window's style, its client area and the
  // record. Layout, arranging and the arrow keys share them and so agree on where cells are.
  DWORD view = LVS_ICON;
  SIZE client{};
  SIZE cell{};
  SIZE icon{};
  bool checks = false;
  bool alignLeft = false;
  bool autoArrange = false;
};

Geometry GeometryOf(HWND hwnd, const ListView& lv) {
  Geometry g;
  g.view = View(hwnd);
  RECT client{};
  GetClientRect(hwnd, &client);
  // A client rectangle starts at 0, 0, so right and bottom are its width and height.
  g.client = {client.right, client.bottom};
  g.checks = (lv.exStyle & LVS_EX_CHECKBOXES) != 0;
  g.alignLeft = (StyleOf(hwnd) & LVS_ALIGNLEFT) != 0;
  g.autoArrange = (StyleOf(hwnd) & LVS_AUTOARRANGE) != 0;
  if (g.view == LVS_ICON) {
    g.cell = IconSpacing(lv);
    g.icon = IconSizeOf(lv.images[LVSIL_NORMAL], {kLargeIconSize, kLargeIconSize});
  } else {
    // The width is kept at 1 or more because the cell size is a divisor in the layout below.
    g.cell = {std::max(lv.cellWidth, 1), RowHeight(lv)};
    g.icon = IconSizeOf(lv.images[LVSIL_SMALL], {0, 0});
  }
  return g;
}

// Cells across a row (or, aligned left and in the list view, down a column): at least one.
int CellsPerLine(const Geometry& g) {
  const bool down = g.view == LVS_LIST || g.alignLeft;
  // Whole cells only: 240 pixels hold three cells of 75. A window narrower than one cell would
  // give 0, which FlowCell could not divide by, so it counts as one.
  return std::max(1, static_cast<int>(down ? g.client.cy / g.cell.cy : g.client.cx / g.cell.cx));
}

// The top-left of the n-th cell in the order rows fill them.
POINT FlowCell(const Geometry& g, int n, bool alignLeft) {
  const bool down = g.view == LVS_LIST || alignLeft;
  Geometry line = g;
  // Has to be set before the cells are counted, as the direction decides whether the client's
  // height or width is divided.
  line.alignLeft = alignLeft;
  const int per = CellsPerLine(line);
  const int along = n % per, across = n / per;
  if (down) return {across * g.cell.cx, along * g.cell.cy};
  return {along * g.cell.cx, across * g.cell.cy};
}

// The parts of an item whose cell starts at `at` (client coordinates).
struct ItemRects {
  RECT bounds{};
  RECT icon{};
  RECT label{};
  RECT state{};
};

ItemRects RectsAt(const Geometry& g, POINT at) {
  ItemRects r;
  const int x = at.x, y = at.y;
  r.bounds = {x, y, x + g.cell.cx, y + g.cell.cy};
  if (g.view == LVS_ICON) {
    // The icon centred at the top of the cell, the label below it; the check box left of the icon.
    const int ix = x + (g.cell.cx - g.icon.cx) / 2;
    r.icon = {ix, y + 2, ix + g.icon.cx, y + 2 + g.icon.cy};
    // The label takes what is left below the icon, so its height follows from the cell's height.
    r.label = {x, r.icon.bottom + 2, x + g.cell.cx, y + g.cell.cy};
    // The box is 12 pixels wide with 2 pixels between it and the icon, and sits level with the
    // icon's bottom. In a narrow cell it is held at the cell's left edge and may then overlap the
    // icon.
    if (g.checks) r.state = {std::max(x, ix - 14), r.icon.bottom - 12, std::max(x, ix - 14) + 12, r.icon.bottom};
    return r;
  }
  // A row of the cell: check box, small icon, label to the cell's end.
  int left = x;
  if (g.checks) {
    r.state = {x, y, x + kListCheckWidth, y + g.cell.cy};
    left += kListCheckWidth;
  }
  r.icon = {left, y + (g.cell.cy - g.icon.cy) / 2, left + g.icon.cx, y + (g.cell.cy - g.icon.cy) / 2 + g.icon.cy};
  // Without a small image list the icon is 0 wide and the label starts right after the check box,
  // without the 2-pixel gap.
  r.label = {g.icon.cx > 0 ? r.icon.right + 2 : left, y, x + g.cell.cx, y + g.cell.cy};
  return r;
}

// Every item's parts in client coordinates. Rows placed by LVM_SETITEMPOSITION keep their place
// (unless LVS_AUTOARRANGE) and take the cell they sit on; the others fill the free cells in order.
std::vector<ItemRects> Layout(HWND hwnd, const ListView& lv) {
  const Geometry g = GeometryOf(hwnd, lv);
  // The list view and LVS_AUTOARRANGE ignore stored positions but leave them in the rows, so they
  // count again once the style changes back.
  const bool placedAllowed = g.view != LVS_LIST && !g.autoArrange;
  std::set<std::pair<int, int>> used;
  std::vector<std::optional<POINT>> at(lv.rows.size());
  // Placed rows go first, whatever their index, so that the filling pass below already knows which
  // cells are taken.
  if (placedAllowed) {
    for (std::size_t i = 0; i < lv.rows.size(); ++i) {
      const auto& p = lv.rows[i].position;
      if (!p) continue;
      at[i] = p;
      // A cell is reserved only when the row sits exactly on its corner. With cells of 75 by 70, a
      // row at (75, 0) takes cell (1, 0), while one at (80, 3) takes none and an unplaced row may
      // be laid under it.
      if (p->x % g.cell.cx == 0 && p->y % g.cell.cy == 0) used.insert({p->x / g.cell.cx, p->y / g.cell.cy});
    }
  }
  int next = 0;
  std::vector<ItemRects> out;
  out.reserve(lv.rows.size());
  // next runs on from row to row, so the cells are walked once. With three cells a line and row 1
  // placed at (75, 0), row 0 gets cell 0, and row 2 skips the taken cell 1 and gets cell 2.
  for (std::size_t i = 0; i < lv.rows.size(); ++i) {
    if (!at[i]) {
      POINT p{};
      do {
        p = FlowCell(g, next++, g.alignLeft);
      } while (used.count({p.x / g.cell.cx, p.y / g.cell.cy}) != 0);
      at[i] = p;
    }
    // Positions up to here are view coordinates. Subtracting the origin makes them client
    // coordinates, which painting, hit testing and the messages use.
    out.push_back(RectsAt(g, {at[i]->x - lv.origin.x, at[i]->y - lv.origin.y}));
  }
  return out;
}

// An empty rectangle counts as nothing, not as a point. That lets callers start from RECT{}
// without pulling the corner 0, 0 into the result.
RECT Union(const RECT& a, const RECT& b) {
  if (a.right <= a.left || a.bottom <= a.top) return b;
  if (b.right <= b.left || b.bottom <= b.top) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Left and top belong to the rectangle, right and bottom do not, so a point on the border of two
// cells falls into one of them.
bool In(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

// Gives -1 for the mark 0, since no row has that id, and that is also the answer callers of
// LVM_GETSELECTIONMARK get for no mark.
int IndexOfId(const ListView& lv, std::uint64_t id) {
  for (std::size_t i = 0; i < lv.rows.size(); ++i) {
    if (lv.rows[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// Sends one record type for all the list's item and click codes; NMITEMACTIVATE begins with the
// members of NMLISTVIEW, so a parent that reads that one finds them in place. The call returns
// when the parent has answered. Call it without the lock, since the parent may send the list
// messages from its handler. Without a parent the answer is 0, which counts as consent.
LRESULT NotifyList(HWND hwnd, UINT code, int item, int sub, UINT newState, UINT oldState, UINT changed, LPARAM lParam,
                   POINT at = {0, 0}) {
  NMITEMACTIVATE nm{};
  nm.hdr = {hwnd, ControlId(hwnd), code};
  nm.iItem = item;
  nm.iSubItem = sub;
  nm.uNewState = newState;
  nm.uOldState = oldState;
  nm.uChanged = changed;
  nm.ptAction = at;
  nm.lParam = lParam;
  return SendNotify(hwnd, &nm.hdr);
}

// Changes the state bits of one row with LVN_ITEMCHANGING (the parent may refuse with TRUE) and
// LVN_ITEMCHANGED; selecting a row of a single-selection list clears the others, and the focus
// is on one row at most.
bool SetRowState(HWND hwnd, int index, UINT state, UINT mask) {
  struct Before {
    bool ok = false;
    UINT old = 0;
    UINT next = 0;
    LPARAM lParam = 0;
  };
  const Before b = WithListView(hwnd, [&](ListView& lv) {
    Before r;
    if (!ValidRow(lv, index)) return r;
    r.ok = true;
    r.old = lv.rows[static_cast<std::size_t>(index)].state;
    // Bits outside mask keep their value: old 1 (focused) with state 2 (selected) and mask 3 gives
    // 2, and with mask 2 gives 3.
    r.next = (r.old & ~mask) | (state & mask);
    r.lParam = lv.rows[static_cast<std::size_t>(index)].lParam;
    return r;
  });
  if (!b.ok) return false;
  if (b.next == b.old) return true;
  if (NotifyList(hwnd, LVN_ITEMCHANGING, index, 0, b.next, b.old, LVIF_STATE, b.lParam) != 0) return false;
  const bool single = (StyleOf(hwnd) & LVS_SINGLESEL) != 0;
  std::vector<int> others;
  WithListView(hwnd, [&](ListView& lv) {
    // The parent's handler may have deleted rows in the meantime, so the index is checked a second
    // time before it is used.
    if (!ValidRow(lv, index)) return;
    lv.rows[static_cast<std::size_t>(index)].state = b.next;
    for (std::size_t i = 0; i < lv.rows.size(); ++i) {
      if (static_cast<int>(i) == index) continue;
      const UINT s = lv.rows[i].state;
      // Only a bit that this change newly sets pushes it off other rows. Clearing a bit, or
      // setting one that was there, leaves them alone.
      if (((b.next & ~b.old & LVIS_SELECTED) && single && (s & LVIS_SELECTED)) ||
          ((b.next & ~b.old & LVIS_FOCUSED) && (s & LVIS_FOCUSED))) {
        others.push_back(static_cast<int>(i));
      }
    }
  });
  NotifyList(hwnd, LVN_ITEMCHANGED, index, 0, b.next, b.old, LVIF_STATE, b.lParam);
  // Done after the lock is released because each row notifies in turn. The recursion goes one
  // level deep: these calls only clear bits, so they collect no further rows. An index that has
  // gone stale is turned away by the check at the start.
  for (int other : others) {
    UINT clear = 0;
    if ((b.next & ~b.old & LVIS_SELECTED) && single) clear |= LVIS_SELECTED;
    if (b.next & ~b.old & LVIS_FOCUSED) clear |= LVIS_FOCUSED;
    SetRowState(hwnd, other, 0, clear);
  }
  return true;
}

void Select(HWND hwnd, int index) {
  // A tap selects that row alone.
  const int count = WithListView(hwnd, [](ListView& lv) { return static_cast<int>(lv.rows.size()); });
  // Clears the others first, so that the parent does not see two selected rows on the way. Rows
  // that were not selected cause no notification, as SetRowState returns early for them.
  for (int i = 0; i < count; ++i) {
    if (i != index) SetRowState(hwnd, i, 0, LVIS_SELECTED);
  }
  SetRowState(hwnd, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  WithListView(hwnd, [&](ListView& lv) {
    // The mark is stored as an id, so a later sort or insert does not move it to another row.
    if (ValidRow(lv, index)) lv.mark = lv.rows[static_cast<std::size_t>(index)].id;
  });
}

// The check state is the state image number kept in bits 12 to 15: 1 (0x1000) is an empty box and
// 2 (0x2000) a ticked one. 0 means the row has no box yet.
bool Checked(UINT state) { return (state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2); }

void ToggleCheck(HWND hwnd, int index) {
  const UINT state = WithListView(hwnd, [&](ListView& lv) {
    return ValidRow(lv, index) ? lv.rows[static_cast<std::size_t>(index)].state : 0u;
  });
  // Only the state image bits are in the mask, so selection and focus stay as they are. The parent
  // can refuse a tick through LVN_ITEMCHANGING like any other change. A bad index reads as state 0
  // and is then rejected here.
  SetRowState(hwnd, index, INDEXTOSTATEIMAGEMASK(Checked(state) ? 1 : 2), LVIS_STATEIMAGEMASK);
}

// row and column are -1 where nothing was hit. header is set for a point on a column's header, and
// row then stays -1.
struct Hit {
  int row = -1;
  int column = -1;
  UINT flags = LVHT_NOWHERE;
  bool header = false;
};

// Takes client coordinates. In the icon views only the box, the icon and the label count as hits;
// the empty rest of a cell does not. In report view a row is hit along its whole height, also to
// the right of the last column, where column stays -1.
Hit HitTest(HWND hwnd, POINT pt) {
  Hit hit;
  if (!Report(hwnd)) {
    WithListView(hwnd, [&](ListView& lv) {
      const auto items = Layout(hwnd, lv);
      // Later items are drawn over earlier ones.
      for (int i = static_cast<int>(items.size()) - 1; i >= 0; --i) {
        const ItemRects& r = items[static_cast<std::size_t>(i)];
        UINT flags = 0;
        // The order matters where parts overlap: a box pushed onto the icon in a narrow cell still
        // reacts as the box.
        if (In(r.state, pt)) flags = LVHT_ONITEMSTATEICON;
        else if (In(r.icon, pt)) flags = LVHT_ONITEMICON;
        else if (In(r.label, pt)) flags = LVHT_ONITEMLABEL;
        if (flags == 0) continue;
        hit.row = i;
        hit.column = 0;
        hit.flags = flags;
        return;
      }
    });
    return hit;
  }
  const int header = HeaderHeight(hwnd);
  WithListView(hwnd, [&](ListView& lv) {
    int x = 0;
    for (std::size_t c = 0; c < lv.columns.size(); ++c) {
      // Columns lie side by side without overlap, so at most one matches, and a column of width 0
      // cannot be hit.
      if (pt.x >= x && pt.x < x + lv.columns[c].width) hit.column = static_cast<int>(c);
      x += lv.columns[c].width;
    }
    if (lv.columns.empty()) hit.column = 0;
    if (pt.y < header) {
      hit.header = hit.column >= 0;
      return;
    }
    // With a header of 20, rows 18 high and top = 3, y = 60 gives 3 + 40 / 18 = row 5. The header
    // has been handled above, so the difference is not negative.
    const int row = lv.top + (pt.y - header) / RowHeight(lv);
    if (pt.y < 0 || !ValidRow(lv, row)) return;
    hit.row = row;
    if ((lv.exStyle & LVS_EX_CHECKBOXES) && pt.x < kListCheckWidth) hit.flags = LVHT_ONITEMSTATEICON;
    else hit.flags = LVHT_ONITEMLABEL;
  });
  return hit;
}

// Also answers for rows scrolled out of view: with a header of 20, rows 18 high and top = 3, row 1
// starts at 20 - 2 * 18 = -16. The width is that of all columns together, or of the client area
// when there are none.
RECT RowRect(HWND hwnd, const ListView& lv, int index) {
  RECT client{};
  GetClientRect(hwnd, &client);
  const int h = RowHeight(lv);
  const int top = HeaderHeight(hwnd) + (index - lv.top) * h;
  int width = 0;
  for (const auto& c : lv.columns) width += c.width;
  return {0, top, lv.columns.empty() ? client.right : width, top + h};
}

void DrawCheck(HDC dc, int x, int y, bool checked) {
  const RECT box{x, y, x + 12, y + 12};
  FillRect(dc, &box, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  // Rectangle fills its inside with the current brush; the empty brush keeps the white laid down
  // above.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, box.left, box.top, box.right, box.bottom);
  SelectObject(dc, oldBrush);
  if (!checked) return;
  HPEN pen = CreatePen(PS_SOLID, 2, 0);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x + 2, y + 6, nullptr);
  LineTo(dc, x + 5, y + 9);
  LineTo(dc, x + 10, y + 3);
  // The pen has to leave the device context before it is deleted, as a selected pen must not be.
  SelectObject(dc, old);
  DeleteObject(pen);
}

// The icon, small-icon and list views: each item in its cell, with custom draw per item.
void PaintItems(HWND hwnd, HDC dc, const ListView& lv, NMLVCUSTOMDRAW& cd, LRESULT wants, const RECT& client) {
  const auto items = Layout(hwnd, lv);
  const bool large = View(hwnd) == LVS_ICON;
  HIMAGELIST images = lv.images[large ? LVSIL_NORMAL : LVSIL_SMALL];
  const bool showSel = (StyleOf(hwnd) & LVS_SHOWSELALWAYS) || GetFocus() == hwnd;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ItemRects& r = items[i];
    // Items wholly outside the client area are skipped before the parent is asked about them.
    if (r.bounds.right <= 0 || r.bounds.bottom <= 0 || r.bounds.left >= client.right || r.bounds.top >= client.bottom) {
      continue;
    }
    const Row& row = lv.rows[i];
    const bool selected = showSel && (row.state & LVIS_SELECTED);
    COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    COLORREF textBk = selected ? GetSysColor(COLOR_HIGHLIGHT) : CLR_INVALID;
    if (wants & CDRF_NOTIFYITEMDRAW) {
      cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      cd.nmcd.rc = r.bounds;
      cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
      cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0u) | ((row.state & LVIS_FOCUSED) ? CDIS_FOCUS : 0u);
      cd.nmcd.lItemlParam = row.lParam;
      cd.clrText = text;
      cd.clrTextBk = textBk == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : textBk;
      cd.iSubItem = 0;
      if (SendNotify(hwnd, &cd.nmcd.hdr) & CDRF_SKIPDEFAULT) continue;
      text = cd.clrText;
      // If the parent leaves the window colour in place, textBk stays CLR_INVALID and nothing is
      // filled, so the list's own background shows behind the label. A selected item takes
      // whatever colour came back.
      if (selected || cd.clrTextBk != GetSysColor(COLOR_WINDOW)) textBk = cd.clrTextBk;
    }
    if (lv.exStyle & LVS_EX_CHECKBOXES) {
      DrawCheck(dc, r.state.left + (r.state.right - r.state.left - 12) / 2,
                r.state.top + (r.state.bottom - r.state.top - 12) / 2, Checked(row.state));
    }
    if (images != nullptr && row.image >= 0) ImageList_Draw(images, row.image, dc, r.icon.left, r.icon.top, ILD_TRANSPARENT);
    if (textBk != CLR_INVALID) {
      HBRUSH b = CreateSolidBrush(textBk);
      FillRect(dc, &r.label, b);
      DeleteObject(b);
    }
    const std::u16string& t = row.texts.empty() ? u"" : row.texts[0];
    RECT cell{r.label.left + 2, r.label.top, r.label.right - 2, r.label.bottom};
    SetTextColor(dc, text);
    // Labels under large icons may wrap into the room below the icon; beside small icons they keep
    // to one line and end in dots.
    DrawText(dc, t.c_str(), static_cast<int>(t.size()), &cell,
             large ? (DT_CENTER | DT_WORDBREAK | DT_NOPREFIX) : (DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX));
  }
}

void Paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  RECT client{};
  GetClientRect(hwnd, &client);
  // The whole record is copied so that painting can notify the parent without the lock, and so
  // that rows do not shift under the loop if its handler changes the list.
  const ListView lv = WithListView(hwnd, [](ListView& l) { return l; });
  const DWORD style = StyleOf(hwnd);
  const UINT id = static_cast<UINT>(GetWindowLong(hwnd, GWL_ID));
  HBRUSH back = lv.bk == CLR_INVALID ? GetSysColorBrush(COLOR_WINDOW) : CreateSolidBrush(lv.bk);
  FillRect(dc, &client, back);
  // Only the brush made here for a custom colour is deleted; the system's brush is shared and not
  // ours to free.
  if (lv.bk != CLR_INVALID) DeleteObject(back);
  SetBkMode(dc, TRANSPARENT);

  NMLVCUSTOMDRAW cd{};
  cd.nmcd.hdr = {hwnd, id, NM_CUSTOMDRAW};
  cd.nmcd.hdc = dc;
  cd.nmcd.rc = client;
  cd.nmcd.dwDrawStage = CDDS_PREPAINT;
  // The answer is kept for the whole paint: CDRF_NOTIFYITEMDRAW in it asks for one notification
  // per item.
  const LRESULT wants = SendNotify(hwnd, &cd.nmcd.hdr);
  if (!Report(hwnd)) {
    PaintItems(hwnd, dc, lv, cd, wants, client);
    // Each way out after BeginPaint must pass EndPaint, or the area stays invalid and is painted
    // again and again.
    EndPaint(hwnd, &ps);
    return;
  }

  const int header = HeaderHeight(hwnd);
  if (header > 0) {
    int x = 0;
    for (const auto& c : lv.columns) {
      const RECT cell{x, 0, x + c.width, header};
      FillRect(dc, &cell, GetSysColorBrush(COLOR_BTNFACE));
      RECT edge = cell;
      DrawEdge(dc, &edge, EDGE_RAISED, BF_RECT);
      RECT text{x + 4, 0, x + c.width - 4, header};
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      DrawText(dc, c.text.c_str(), static_cast<int>(c.text.size()), &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
      x += c.width;
    }
  }
  const int h = RowHeight(lv);
  const bool fullRow = (lv.exStyle & LVS_EX_FULLROWSELECT) != 0;
  const bool showSel = (style & LVS_SHOWSELALWAYS) || GetFocus() == hwnd;
  for (int i = std::max(lv.top, 0); i < static_cast<int>(lv.rows.size()); ++i) {
    const RECT rowRect = RowRect(hwnd, lv, i);
    // Rows are in order from top to bottom, so the first one below the client area ends the work.
    if (rowRect.top >= client.bottom) break;
    const Row& row = lv.rows[static_cast<std::size_t>(i)];
    const bool selected = showSel && (row.state & LVIS_SELECTED);
    // With owner draw the parent paints the entire row: colours, check box, icon, texts and grid
    // lines below are all left out. The rectangle spans the client's width, not just the columns.
    if ((style & LVS_OWNERDRAWFIXED) && Report(hwnd)) {
      DRAWITEMSTRUCT di{ODT_LISTVIEW, id, static_cast<UINT>(i), ODA_DRAWENTIRE,
                        (selected ? ODS_SELECTED : 0u) | ((row.state & LVIS_FOCUSED) ? ODS_FOCUS : 0u),
                        hwnd, dc, {0, rowRect.top, client.right, rowRect.bottom}, static_cast<ULONG_PTR>(row.lParam)};
      SendMessage(GetParent(hwnd), WM_DRAWITEM, id, reinterpret_cast<LPARAM>(&di));
      continue;
    }
    COLORREF text = GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    COLORREF textBk = selected ? GetSysColor(COLOR_HIGHLIGHT) : CLR_INVALID;
    if (wants & CDRF_NOTIFYITEMDRAW) {
      cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
      cd.nmcd.rc = rowRect;
      cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(i);
      cd.nmcd.uItemState = (selected ? CDIS_SELECTED : 0u) | ((row.state & LVIS_FOCUSED) ? CDIS_FOCUS : 0u);
      cd.nmcd.lItemlParam = row.lParam;
      cd.clrText = text;
      cd.clrTextBk = textBk == CLR_INVALID ? GetSysColor(COLOR_WINDOW) : textBk;
      cd.iSubItem = 0;
      // The parent sees the colours the row would get and may change them in cd before they are
      // read back.
      const LRESULT answer = SendNotify(hwnd, &cd.nmcd.hdr);
      if (answer & CDRF_SKIPDEFAULT) continue;
      text = cd.clrText;
      if (selected || cd.clrTextBk != GetSysColor(COLOR_WINDOW)) textBk = cd.clrTextBk;
    }
    const int firstWidth = lv.columns.empty() ? client.right : lv.columns[0].width;
    if (textBk != CLR_INVALID) {
      HBRUSH b = CreateSolidBrush(textBk);
      // With full-row select the band covers all columns and the check box; otherwise it runs from
      // behind the box to the end of the first column.
      const RECT band{fullRow ? 0 : ((lv.exStyle & LVS_EX_CHECKBOXES) ? kListCheckWidth : 0), rowRect.top,
                      fullRow ? rowRect.right : firstWidth, rowRect.bottom};
      FillRect(dc, &band, b);
      DeleteObject(b);
    }
    // x moves past the check box and the icon and is where column 0's text begins. left, further
    // down, is the edge of the current column and does not depend on them.
    int x = 0;
    if (lv.exStyle & LVS_EX_CHECKBOXES) {
      DrawCheck(dc, 2, rowRect.top + (h - 12) / 2, Checked(row.state));
      x = kListCheckWidth;
    }
    if (lv.images[LVSIL_SMALL] != nullptr && row.image >= 0) {
      int cx = 0, cy = 0;
      ImageList_GetIconSize(lv.images[LVSIL_SMALL], &cx, &cy);
      // The icon is centred in the row's height, which RowHeight has made large enough for it.
      ImageList_Draw(lv.images[LVSIL_SMALL], row.image, dc, x, rowRect.top + (h - cy) / 2, ILD_TRANSPARENT);
      x += cx + 2;
    }
    // A list without columns is painted as if it had one as wide as the client area, so its items
    // still show.
    const std::size_t columns = std::max<std::size_t>(lv.columns.size(), 1);
    int left = 0;
    for (std::size_t c = 0; c < columns; ++c) {
      const int width = lv.columns.empty() ? client.right : lv.columns[c].width;
      const std::u16string t = c < row.texts.size() ? row.texts[c] : u"";
      // Only column 0 starts behind box and icon; its right end still comes from the column's
      // edge. With left = 0, x = 34 and a width of 100 the text gets 36 to 98.
      RECT cell{(c == 0 ? x : left) + 2, rowRect.top, left + width - 2, rowRect.bottom};
      UINT format = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
      if (!lv.columns.empty() && lv.columns[c].fmt == LVCFMT_RIGHT) format |= DT_RIGHT;
      if (!lv.columns.empty() && lv.columns[c].fmt == LVCFMT_CENTER) format |= DT_CENTER;
      // Without full-row select the band ends with column 0, so the other columns keep the plain
      // text colour to stay readable on the normal background.
      SetTextColor(dc, (c == 0 || fullRow) ? text : GetSysColor(COLOR_WINDOWTEXT));
      DrawText(dc, t.c_str(), static_cast<int>(t.size()), &cell, format);
      left += width;
    }
    // Drawn last, so that neither the selection band nor a text covers the lines. Each takes the
    // last pixel inside its row or column, so it does not change any measure.
    if (lv.exStyle & LVS_EX_GRIDLINES) {
      const RECT below{0, rowRect.bottom - 1, rowRect.right, rowRect.bottom};
      FillRect(dc, &below, GetSysColorBrush(COLOR_BTNFACE));
      int edge = 0;
      for (const auto& c : lv.columns) {
        edge += c.width;
        const RECT line{edge - 1, rowRect.top, edge, rowRect.bottom};
        FillRect(dc, &line, GetSysColorBrush(COLOR_BTNFACE));
      }
    }
  }
  EndPaint(hwnd, &ps);
}

// A tap on a header sends LVN_COLUMNCLICK and nothing else. A tap in the list first changes the
// state and then sends NM_CLICK, so the parent's handler finds the new selection. On empty ground
// the selection is kept and NM_CLICK carries row -1.
void Tap(HWND hwnd, POINT pt) {
  const Hit hit = HitTest(hwnd, pt);
  if (hit.header) {
    NotifyList(hwnd, LVN_COLUMNCLICK, -1, hit.column, 0, 0, 0, 0, pt);
    return;
  }
  if (hit.row >= 0) {
    if (hit.flags == LVHT_ONITEMSTATEICON) ToggleCheck(hwnd, hit.row);
    else Select(hwnd, hit.row);
  }
  NotifyList(hwnd, NM_CLICK, hit.row, hit.column, 0, 0, 0, 0, pt);
}

LRESULT ListViewProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE:
      // Makes the record at once, because TapListView and ListViewRows treat a window without one
      // as unknown.
      WithListView(hwnd, [](ListView&) {});
      return 0;
    case WM_NCDESTROY:
      // Handling a list message after this point would make a fresh record that nothing drops, so
      // this belongs at the window's last message.
      AllListViews().Forget(hwnd);
      return DefWindowProc(hwnd, msg, wParam, lParam);
    case WM_PAINT:
      Paint(hwnd);
      return 0;
    case WM_GETDLGCODE:
      return 0x0001 | 0x0004;  // DLGC_WANTARROWS | DLGC_WANTCHARS: the list takes its keys
    case WM_LBUTTONDOWN: {
      // The halves are read as signed numbers, so a point left of or above the client area stays
      // negative instead of turning into one near 65535.
      const POINT pt{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                     static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
      if (GetFocus() != hwnd) SetFocus(hwnd);
      SHRGINFO gesture{sizeof(SHRGINFO), hwnd, pt, SHRG_RETURNCMD};
      // The gesture is settled before the tap is handled, so that a press held for the menu does
      // not tick a check box or send NM_CLICK as well.
      if (SHRecognizeGesture(&gesture) == GN_CONTEXTMENU) {
        // Tap-and-hold: the row is selected and the parent gets GN_CONTEXTMENU for it.
        const Hit hit = HitTest(hwnd, pt);
        if (hit.row >= 0) Select(hwnd, hit.row);
        NMRGINFO rg{hwnd, ControlId(hwnd), GN_CONTEXTMENU, pt,
                    static_cast<DWORD>(hit.row)};
        SendMessage(GetParent(hwnd), WM_NOTIFY, rg.idFrom, reinterpret_cast<LPARAM>(&rg));
        return 0;
      }
      Tap(hwnd, pt);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      const POINT pt{static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                     static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))};
      const Hit hit = HitTest(hwnd, pt);
      NotifyList(hwnd, NM_DBLCLK, hit.row, hit.column, 0, 0, 0, 0, pt);
      // Only a double tap on a row activates an item; on empty ground the parent gets NM_DBLCLK
      // alone.
      if (hit.row >= 0) NotifyList(hwnd, LVN_ITEMACTIVATE, hit.row, hit.column, 0, 0, 0, 0, pt);
      return 0;
    }
    case WM_KEYDOWN: {
      NMLVKEYDOWN kd{{hwnd, ControlId(hwnd), LVN_KEYDOWN}, static_cast<WORD>(wParam), 0};
      // The parent hears of the key first. The focused row is looked up afterwards, so that
      // changes made in its handler are taken into account.
      SendNotify(hwnd, &kd.hdr);
      const auto [focused, count, checks] = WithListView(hwnd, [](ListView& lv) {
        int f = -1;
        for (std::size_t i = 0; i < lv.rows.size(); ++i) {
          if (lv.rows[i].state & LVIS_FOCUSED) f = static_cast<int>(i);
        }
        return std::make_tuple(f, static_cast<int>(lv.rows.size()), (lv.exStyle & LVS_EX_CHECKBOXES) != 0);
      });
      if (wParam == VK_RETURN) {
        NotifyList(hwnd, NM_RETURN, -1, 0, 0, 0, 0, 0);
        if (focused >= 0) NotifyList(hwnd, LVN_ITEMACTIVATE, focused, 0, 0, 0, 0, 0);
      } else if ((wParam == VK_DOWN || wParam == VK_UP) && count > 0 && Report(hwnd)) {
        // Held at both ends: with 5 rows, down on row 4 selects row 4 again. Without a focused row
        // either key starts at row 0.
        const int next = std::clamp(focused + (wParam == VK_DOWN ? 1 : -1), 0, count - 1);
        Select(hwnd, focused < 0 ? 0 : next);
      } else if ((wParam == VK_DOWN || wParam == VK_UP || wParam == VK_LEFT || wParam == VK_RIGHT) && count > 0) {
        // Cells fill lines (rows, or columns in the list view and aligned left): along a line the
        // next item is one away, across lines a line's worth.
        const int per = WithListView(hwnd, [&](ListView& lv) { return CellsPerLine(GeometryOf(hwnd, lv)); });
        const bool down = View(hwnd) == LVS_LIST || (StyleOf(hwnd) & LVS_ALIGNLEFT);
        const bool vertical = wParam == VK_DOWN || wParam == VK_UP;
        // With three items a line in the icon view, down is across lines and steps by 3, right is
        // along the line and steps by 1. In the list view, where lines run downwards, down steps
        // by 1 and right by a whole column.
        const int step = (vertical == down ? 1 : per) * ((wParam == VK_DOWN || wParam == VK_RIGHT) ? 1 : -1);
        const int next = focused + step;
        if (focused < 0) Select(hwnd, 0);
        else if (next >= 0 && next < count) Select(hwnd, next);
        else if (vertical == down) Select(hwnd, std::clamp(next, 0, count - 1));
      } else if (wParam == VK_SPACE && checks && focused >= 0) {
        ToggleCheck(hwnd, focused);
      }
      return 0;
    }
    case LVM_SETBKCOLOR:
      WithListView(hwnd, [&](ListView& lv) { lv.bk = static_cast<COLORREF>(lParam); });
      return TRUE;
    case LVM_GETIMAGELIST:
      // There are three slots. wParam is unsigned, so this turns away negative numbers too.
      if (wParam > 2) return 0;
      return reinterpret_cast<LRESULT>(WithListView(hwnd, [&](ListView& lv) { return lv.images[wParam]; }));
    case LVM_SETIMAGELIST:
      if (wParam > 2) return 0;
      return reinterpret_cast<LRESULT>(WithListView(hwnd, [&](ListView& lv) {
        // Returns the list that was attached before. The control destroys neither that one nor the
        // new one; both stay with the caller.
        return std::exchange(lv.images[wParam], reinterpret_cast<HIMAGELIST>(lParam));
      }));
    case LVM_GETITEMCOUNT:
      return WithListView(hwnd, [](ListView& lv) { return static_cast<LRESULT>(lv.rows.size()); });
    case LVM_INSERTITEM: {
      const auto* item = reinterpret_cast<const LVITEM*>(lParam);
      // An item is inserted as a whole row, so a sub-item is refused; texts for further columns
      // are set afterwards by LVM_SETITEMTEXT.
      if (item == nullptr || item->iItem < 0 || item->iSubItem != 0) return -1;
      const int at = WithListView(hwnd, [&](ListView& lv) {
        Row row;
        row.id = lv.nextId++;
        // One text per column, and one even without columns, which sets up the rule that texts is
        // not empty.
        row.texts.assign(std::max<std::size_t>(lv.columns.size(), 1), u"");
        if ((item->mask & LVIF_TEXT) && item->pszText != nullptr) row.texts[0] = platform::WideView(item->pszText);
        if (item->mask & LVIF_PARAM) row.lParam = item->lParam;
        if (item->mask & LVIF_IMAGE) row.image = item->iImage;
        if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
        // With check boxes on, a row that brings no state image gets the empty box, so that
        // ToggleCheck and painting find a definite state.
        if ((lv.exStyle & LVS_EX_CHECKBOXES) && (row.state & LVIS_STATEIMAGEMASK) == 0) row.state |= INDEXTOSTATEIMAGEMASK(1);
        // An index past the end appends, so callers can pass a very large number to add at the
        // end; the index really used is returned.
        const int index = std::min(item->iItem, static_cast<int>(lv.rows.size()));
        lv.rows.insert(lv.rows.begin() + index, std::move(row));
        return index;
      });
      // Sent after the lock is released and with the row in place, so the parent can fill in
      // further columns from its handler.
      NotifyList(hwnd, LVN_INSERTITEM, at, 0, 0, 0, 0, 0);
      return at;
    }
    case LVM_SETITEM:
    case LVM_SETITEMTEXT: {
      auto* item = reinterpret_cast<LVITEM*>(lParam);
      if (item == nullptr) return FALSE;
      // LVM_SETITEMTEXT names the row in wParam and sets only the text; iItem and mask in its
      // record are not looked at.
      const int index = msg == LVM_SETITEMTEXT ? static_cast<int>(wParam) : item->iItem;
      const UINT mask = msg == LVM_SETITEMTEXT ? LVIF_TEXT : item->mask;
      const bool ok = WithListView(hwnd, [&](ListView& lv) {
        if (!ValidRow(lv, index)) return false;
        Row& row = lv.rows[static_cast<std::size_t>(index)];
        const std::size_t columns = std::max<std::size_t>(lv.columns.size(), 1);
        if (item->iSubItem < 0 || static_cast<std::size_t>(item->iSubItem) >= columns) return false;
        // Data, image and state belong to the row, not to a column, so for a sub-item anything but
        // text is refused before any part is written.
        if (item->iSubItem > 0 && (mask & ~LVIF_TEXT)) return false;
        if (mask & LVIF_TEXT) {
          row.texts.resize(columns);
          row.texts[static_cast<std::size_t>(item->iSubItem)] =
              item->pszText != nullptr ? std::u16string(platform::WideView(item->pszText)) : u"";
        }
        if (mask & LVIF_PARAM) row.lParam = item->lParam;
        if (mask & LVIF_IMAGE) row.image = item->iImage;
        return true;
      });
      // State is set apart from the rest because SetRowState notifies and takes the lock itself. A
      // refusal by the parent does not show in the return value: the other members have been
      // stored by then.
      if (ok && msg == LVM_SETITEM && (mask & LVIF_STATE)) SetRowState(hwnd, index, item->state, item->stateMask);
      return ok ? TRUE : FALSE;
    }
    case LVM_GETITEM:
    case LVM_GETITEMTEXT: {
      auto* item = reinterpret_cast<LVITEM*>(lParam);
      if (item == nullptr) return msg == LVM_GETITEM ? FALSE : 0;
      const int index = msg == LVM_GETITEMTEXT ? static_cast<int>(wParam) : item->iItem;
      const UINT mask = msg == LVM_GETITEMTEXT ? LVIF_TEXT : item->mask;
      // An empty optional means a bad index, which is not the same as copying 0 characters:
      // LVM_GETITEM answers TRUE for a row whose text is empty.
      const std::optional<int> copied = WithListView(hwnd, [&](ListView& lv) -> std::optional<int> {
        if (!ValidRow(lv, index) || item->iSubItem < 0) return std::nullopt;
        const Row& row = lv.rows[static_cast<std::size_t>(index)];
        int n = 0;
        if (mask & LVIF_TEXT) {
          const auto sub = static_cast<std::size_t>(item->iSubItem);
          n = CopyText(sub < row.texts.size() ? row.texts[sub] : u"", item->pszText, item->cchTextMax);
        }
        if (mask & LVIF_PARAM) item->lParam = row.lParam;
        if (mask & LVIF_IMAGE) item->iImage = row.image;
        // Only the bits asked for by stateMask are returned; a mask left at 0 yields 0.
        if (mask & LVIF_STATE) item->state = row.state & item->stateMask;
        return n;
      });
      if (!copied) return msg == LVM_GETITEM ? FALSE : 0;
      return msg == LVM_GETITEM ? TRUE : *copied;
    }
    case LVM_SETITEMSTATE: {
      const auto* item = reinterpret_cast<const LVITEM*>(lParam);
      if (item == nullptr) return FALSE;
      const int index = static_cast<int>(static_cast<std::intptr_t>(wParam));
      // -1 stands for all rows. Each goes through its own notifications, and the answer is TRUE
      // even if the parent refuses some.
      if (index == -1) {
        const int count = WithListView(hwnd, [](ListView& lv) { return static_cast<int>(lv.rows.size()); });
        for (int i = 0; i < count; ++i) SetRowState(hwnd, i, item->state, item->stateMask);
        return TRUE;
      }
      return SetRowState(hwnd, index, item->state, item->stateMask) ? TRUE : FALSE;
    }
    case LVM_GETITEMSTATE:
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const int index = static_cast<int>(wParam);
        return ValidRow(lv, index) ? lv.rows[static_cast<std::size_t>(index)].state & static_cast<UINT>(lParam) : 0;
      });
    case LVM_DELETEITEM: {
      const int index = static_cast<int>(wParam);
      const std::optional<LPARAM> data = WithListView(hwnd, [&](ListView& lv) -> std::optional<LPARAM> {
        if (!ValidRow(lv, index)) return std::nullopt;
        return lv.rows[static_cast<std::size_t>(index)].lParam;
      });
      if (!data) return FALSE;
      // Sent while the row is still there and with its lParam, so the parent can look at it and
      // free what belongs to it. The row is removed only after that, with the index checked anew.
      NotifyList(hwnd, LVN_DELETEITEM, index, 0, 0, 0, 0, *data);
      WithListView(hwnd, [&](ListView& lv) {
        if (!ValidRow(lv, index)) return;
        if (lv.mark == lv.rows[static_cast<std::size_t>(index)].id) lv.mark = 0;
        lv.rows.erase(lv.rows.begin() + index);
        // Keeps top on an existing row: with 5 rows and top = 4, deleting one leaves 4 rows and
        // top = 3. An empty list goes to 0.
        lv.top = std::min(lv.top, std::max(0, static_cast<int>(lv.rows.size()) - 1));
      });
      return TRUE;
    }
    case LVM_DELETEALLITEMS: {
      // Without a TRUE answer to LVN_DELETEALLITEMS every row gets its LVN_DELETEITEM.
      const bool quiet = NotifyList(hwnd, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, 0) != 0;
      if (!quiet) {
        // The lParams are copied out first, since the notifications go out without the lock. The
        // rows are still in place meanwhile, so each index is the one the parent knows.
        const auto data = WithListView(hwnd, [](ListView& lv) {
          std::vector<LPARAM> d;
          for (const auto& r : lv.rows) d.push_back(r.lParam);
          return d;
        });
        for (std::size_t i = 0; i < data.size(); ++i) NotifyList(hwnd, LVN_DELETEITEM, static_cast<int>(i), 0, 0, 0, 0, data[i]);
      }
      // nextId is not reset, so ids of deleted rows do not come back.
      WithListView(hwnd, [](ListView& lv) {
        lv.rows.clear();
        lv.mark = 0;
        lv.top = 0;
      });
      return TRUE;
    }
    case LVM_GETNEXTITEM:
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const UINT flags = static_cast<UINT>(lParam) & (LVNI_SELECTED | LVNI_FOCUSED);
        // The search starts behind wParam, so -1 begins at the first row and passing the last
        // result back in walks through all matches.
        for (int i = static_cast<int>(static_cast<std::intptr_t>(wParam)) + 1; i < static_cast<int>(lv.rows.size()); ++i) {
          // All flags asked for must be set: selected and focused together find a row that is
          // both. With no flag the next row matches.
          if ((lv.rows[static_cast<std::size_t>(i)].state & flags) == flags) return i;
        }
        return -1;
      });
    case LVM_GETSELECTEDCOUNT:
      return WithListView(hwnd, [](ListView& lv) {
        return static_cast<LRESULT>(std::count_if(lv.rows.begin(), lv.rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; }));
      });
    case LVM_GETSELECTIONMARK:
      return WithListView(hwnd, [](ListView& lv) { return static_cast<LRESULT>(IndexOfId(lv, lv.mark)); });
    case LVM_SETSELECTIONMARK:
      return WithListView(hwnd, [&](ListView& lv) {
        const int old = IndexOfId(lv, lv.mark);
        const int index = static_cast<int>(lParam);
        // An index without a row, such as -1, takes the mark away. The old mark is returned as an
        // index, worked out by id before the change.
        lv.mark = ValidRow(lv, index) ? lv.rows[static_cast<std::size_t>(index)].id : 0;
        return static_cast<LRESULT>(old);
      });
    case LVM_SETEXTENDEDLISTVIEWSTYLE:
      return WithListView(hwnd, [&](ListView& lv) {
        // A mask of 0 replaces all bits. Otherwise only the masked ones change: old 0x20 with mask
        // 4 and value 4 gives 0x24.
        const DWORD mask = wParam == 0 ? 0xFFFFFFFFu : static_cast<DWORD>(wParam);
        const DWORD old = lv.exStyle;
        lv.exStyle = (old & ~mask) | (static_cast<DWORD>(lParam) & mask);
        // When check boxes are switched on, rows without a state image get the empty box, as new
        // rows do. This writes the state directly, under the lock, and sends no notification.
        if ((lv.exStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES)) {
          for (auto& r : lv.rows) {
            if ((r.state & LVIS_STATEIMAGEMASK) == 0) r.state |= INDEXTOSTATEIMAGEMASK(1);
          }
        }
        return static_cast<LRESULT>(old);
      });
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
      return WithListView(hwnd, [](ListView& lv) { return static_cast<LRESULT>(lv.exStyle); });
    case LVM_INSERTCOLUMN:
    case LVM_SETCOLUMN: {
      const auto* col = reinterpret_cast<const LVCOLUMN*>(lParam);
      if (col == nullptr) return -1;
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const int wanted = static_cast<int>(wParam);
        if (wanted < 0) return -1;
        if (msg == LVM_SETCOLUMN && wanted >= static_cast<int>(lv.columns.size())) return FALSE;
        // Setting starts from the present column, so members that the mask leaves out keep their
        // values; inserting starts from the defaults.
        Column c = msg == LVM_SETCOLUMN ? lv.columns[static_cast<std::size_t>(wanted)] : Column{};
        if ((col->mask & LVCF_TEXT) && col->pszText != nullptr) c.text = platform::WideView(col->pszText);
        if (col->mask & LVCF_WIDTH) c.width = std::max(col->cx, 0);
        // Keeps just the alignment bits. Painting compares fmt with whole values, so another bit
        // left in would turn right or centre alignment off.
        if (col->mask & LVCF_FMT) c.fmt = col->fmt & 3;
        if (msg == LVM_SETCOLUMN) {
          lv.columns[static_cast<std::size_t>(wanted)] = c;
          return TRUE;
        }
        const int at = std::min(wanted, static_cast<int>(lv.columns.size()));
        const bool first = lv.columns.empty();
        lv.columns.insert(lv.columns.begin() + at, c);
        // Rows keep their texts under their columns; the first column comes with the rows' texts.
        if (!first) {
          for (auto& r : lv.rows) {
            // The columns have already grown, so size() - 1 is the number before. Rows are brought
            // to that length first and then get an empty text in the gap: with two columns, texts
            // {a, b} and a new column at 1 become {a, "", b}.
            r.texts.resize(lv.columns.size() - 1);
            r.texts.insert(r.texts.begin() + std::max(at, 1), u"");
          }
        }
        return at;
      });
    }
    case LVM_GETCOLUMN: {
      auto* col = reinterpret_cast<LVCOLUMN*>(lParam);
      if (col == nullptr) return FALSE;
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        if (wParam >= lv.columns.size()) return FALSE;
        const Column& c = lv.columns[wParam];
        if (col->mask & LVCF_TEXT) CopyText(c.text, col->pszText, col->cchTextMax);
        if (col->mask & LVCF_WIDTH) col->cx = c.width;
        if (col->mask & LVCF_FMT) col->fmt = c.fmt;
        if (col->mask & LVCF_SUBITEM) col->iSubItem = static_cast<int>(wParam);
        return TRUE;
      });
    }
    case LVM_DELETECOLUMN:
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        if (wParam >= lv.columns.size()) return FALSE;
        lv.columns.erase(lv.columns.begin() + static_cast<std::ptrdiff_t>(wParam));
        for (auto& r : lv.rows) {
          // The last text is kept even when its column goes, which holds up the rule that texts[0]
          // exists; a column added later shows it again.
          if (wParam < r.texts.size() && r.texts.size() > 1) r.texts.erase(r.texts.begin() + static_cast<std::ptrdiff_t>(wParam));
        }
        return TRUE;
      });
    case LVM_GETCOLUMNWIDTH:
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        // These two views have no columns to measure, so column 0 stands for the common cell
        // width. The icon view has its own messages for spacing.
        if (View(hwnd) == LVS_LIST || View(hwnd) == LVS_SMALLICON) return wParam == 0 ? lv.cellWidth : 0;
        return wParam < lv.columns.size() ? lv.columns[wParam].width : 0;
      });
    case LVM_SETCOLUMNWIDTH:
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        // In the small-icon and list views column 0 is the width of every cell.
        if (View(hwnd) == LVS_LIST || View(hwnd) == LVS_SMALLICON) {
          const int cx = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
          // A width of 0 or less is refused because layout divides by it.
          if (wParam != 0 || cx <= 0) return FALSE;
          lv.cellWidth = cx;
          return TRUE;
        }
        if (wParam >= lv.columns.size()) return FALSE;
        lv.columns[wParam].width = std::max(static_cast<int>(static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)))), 0);
        return TRUE;
      });
    case LVM_SORTITEMS: {
      const auto compare = reinterpret_cast<PFNLVCOMPARE>(lParam);
      if (compare == nullptr) return FALSE;
      // The callback runs without the list's lock: it may ask the list about its rows.
      std::vector<Row> rows = WithListView(hwnd, [](ListView& lv) { return lv.rows; });
      // A stable sort keeps rows that compare equal in their present order, so sorting by one
      // column and then by another leaves the first order within equal groups. Id, state and
      // position travel with their row, which keeps the selection and the mark on it.
      std::stable_sort(rows.begin(), rows.end(), [&](const Row& a, const Row& b) {
        return compare(a.lParam, b.lParam, static_cast<LPARAM>(wParam)) < 0;
      });
      WithListView(hwnd, [&](ListView& lv) { lv.rows = std::move(rows); });
      return TRUE;
    }
    case LVM_FINDITEM: {
      const auto* find = reinterpret_cast<const LVFINDINFO*>(lParam);
      if (find == nullptr) return -1;
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const std::u16string wanted = find->psz != nullptr ? std::u16string(platform::WideView(find->psz)) : u"";
        for (int i = static_cast<int>(static_cast<std::intptr_t>(wParam)) + 1; i < static_cast<int>(lv.rows.size()); ++i) {
          const Row& r = lv.rows[static_cast<std::size_t>(i)];
          // The two criteria are alternatives: with both flags set, a row that matches either one
          // is found. The search starts behind wParam, as in LVM_GETNEXTITEM.
          if ((find->flags & LVFI_PARAM) && r.lParam == find->lParam) return i;
          if (find->flags & LVFI_STRING) {
            const std::u16string& t = r.texts[0];
            // A partial search compares the beginning of the text, cut to the wanted length: "app"
            // finds "Apple" because "App" equals it without regard to case.
            if ((find->flags & LVFI_PARTIAL) ? platform::EqualsIgnoreCase(t.substr(0, wanted.size()), wanted)
                                              : platform::EqualsIgnoreCase(t, wanted)) {
              return i;
            }
          }
        }
        return -1;
      });
    }
    case LVM_HITTEST: {
      auto* info = reinterpret_cast<LVHITTESTINFO*>(lParam);
      if (info == nullptr) return -1;
      const Hit hit = HitTest(hwnd, info->pt);
      info->iItem = hit.row;
      info->iSubItem = hit.row >= 0 ? hit.column : 0;
      info->flags = hit.row >= 0 ? hit.flags : LVHT_NOWHERE;
      return hit.row;
    }
    case LVM_GETITEMRECT: {
      auto* rect = reinterpret_cast<RECT*>(lParam);
      if (rect == nullptr) return FALSE;
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const int index = static_cast<int>(wParam);
        if (!ValidRow(lv, index)) return FALSE;
        // Must be read before anything is written, since the caller passes the wanted part in the
        // same rectangle that takes the answer.
        const int code = rect->left;
        if (!Report(hwnd)) {
          // All items are laid out to get one, because the cell of an unplaced row depends on the
          // rows before it.
          const ItemRects parts = Layout(hwnd, lv)[static_cast<std::size_t>(index)];
          switch (code) {
            case LVIR_ICON: *rect = parts.icon; break;
            case LVIR_LABEL: *rect = parts.label; break;
            case LVIR_SELECTBOUNDS: *rect = Union(parts.icon, parts.label); break;
            default: *rect = parts.bounds; break;
          }
          return TRUE;
        }
        RECT r = RowRect(hwnd, lv, index);
        const int start = (lv.exStyle & LVS_EX_CHECKBOXES) ? kListCheckWidth : 0;
        if (code == LVIR_LABEL) r.left = start, r.right = lv.columns.empty() ? r.right : lv.columns[0].width;
        else if (code == LVIR_ICON) r.left = start, r.right = start;
        *rect = r;
        return TRUE;
      });
    }
    case LVM_ENSUREVISIBLE:
      WithListView(hwnd, [&](ListView& lv) {
        const int index = static_cast<int>(wParam);
        if (!ValidRow(lv, index)) return;
        RECT client{};
        GetClientRect(hwnd, &client);
        if (!Report(hwnd)) {
          // Scroll the least that brings the whole cell into the client area.
          // A cell larger than the client area shows its top-left.
          const RECT b = Layout(hwnd, lv)[static_cast<std::size_t>(index)].bounds;
          // Returns how far the origin must move. For a client of 200: a cell from 180 to 255
          // gives 55, one from -30 to 45 gives -30, one already in view gives 0. A cell from 10 to
          // 300 would need 100, which pushes its start out, so 10 is used instead.
          const auto shift = [](LONG low, LONG high, LONG size) {
            LONG d = high > size ? high - size : 0;
            if (low - d < 0) d = low;
            return d;
          };
          lv.origin.x = std::max<LONG>(lv.origin.x + shift(b.left, b.right, client.right), 0);
          lv.origin.y = std::max<LONG>(lv.origin.y + shift(b.top, b.bottom, client.bottom), 0);
          return;
        }
        const int perPage = std::max(1, (client.bottom - HeaderHeight(hwnd)) / RowHeight(lv));
        if (index < lv.top) lv.top = index;
        else if (index >= lv.top + perPage) lv.top = index - perPage + 1;
      });
      return TRUE;
    case LVM_GETTOPINDEX:
      return WithListView(hwnd, [](ListView& lv) { return static_cast<LRESULT>(lv.top); });
    case LVM_GETCOUNTPERPAGE: {
      RECT client{};
      GetClientRect(hwnd, &client);
      if (View(hwnd) == LVS_LIST) {
        return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
          const Geometry g = GeometryOf(hwnd, lv);
          // Cells in one column times the whole columns that fit, each counted as at least one.
          return static_cast<LRESULT>(CellsPerLine(g)) * std::max<LONG>(1, g.client.cx / g.cell.cx);
        });
      }
      // The icon and small-icon views have no page; the answer there is the number of items.
      if (!Report(hwnd)) return WithListView(hwnd, [](ListView& lv) { return static_cast<LRESULT>(lv.rows.size()); });
      const int h = WithListView(hwnd, [](ListView& lv) { return RowHeight(lv); });
      return std::max(0, static_cast<int>(client.bottom - HeaderHeight(hwnd)) / h);
    }
    case LVM_SETITEMPOSITION:
    case LVM_SETITEMPOSITION32: {
      POINT p{};
      if (msg == LVM_SETITEMPOSITION) {
        const auto packed = static_cast<std::uintptr_t>(lParam);
        p = {static_cast<SHORT>(LOWORD(packed)), static_cast<SHORT>(HIWORD(packed))};
      } else if (const auto* given = reinterpret_cast<const POINT*>(lParam)) {
        p = *given;
      } else {
        return FALSE;
      }
      const DWORD view = View(hwnd);
      if (view != LVS_ICON && view != LVS_SMALLICON) return FALSE;
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const int index = static_cast<int>(wParam);
        if (!ValidRow(lv, index)) return FALSE;
        // The point is in client coordinates; the row keeps it in view coordinates.
        lv.rows[static_cast<std::size_t>(index)].position = POINT{p.x + lv.origin.x, p.y + lv.origin.y};
        return TRUE;
      });
    }
    case LVM_GETITEMPOSITION: {
      auto* out = reinterpret_cast<POINT*>(lParam);
      if (out == nullptr) return FALSE;
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const int index = static_cast<int>(wParam);
        if (!ValidRow(lv, index)) return FALSE;
        const RECT b = Report(hwnd) ? RowRect(hwnd, lv, index) : Layout(hwnd, lv)[static_cast<std::size_t>(index)].bounds;
        *out = {b.left, b.top};
        return TRUE;
      });
    }
    case LVM_ARRANGE: {
      const DWORD view = View(hwnd);
      const UINT code = static_cast<UINT>(wParam);
      if ((view != LVS_ICON && view != LVS_SMALLICON) ||
          (code != LVA_DEFAULT && code != LVA_ALIGNLEFT && code != LVA_ALIGNTOP && code != LVA_SNAPTOGRID)) {
        return FALSE;
      }
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const Geometry g = GeometryOf(hwnd, lv);
        if (code == LVA_SNAPTOGRID) {
          // Placed rows move to the nearest cell.
          for (auto& r : lv.rows) {
            if (!r.position) continue;
            // Half a cell is added before the division cuts down: with cells of 75, 100 becomes
            // 137 / 75 = 1, so 75, and 120 becomes 157 / 75 = 2, so 150. Points left of or above
            // the view go to 0.
            const auto snap = [](LONG v, LONG cell) { return std::max<LONG>(0, (v + cell / 2) / cell * cell); };
            r.position = POINT{snap(r.position->x, g.cell.cx), snap(r.position->y, g.cell.cy)};
          }
          return TRUE;
        }
        // Every row into the cells in order, along the top or down the left.
        const bool left = code == LVA_ALIGNLEFT || (code == LVA_DEFAULT && g.alignLeft);
        // Writes a position into each row, so the order stays as it is when the window changes its
        // size, until the list is arranged again. Rows inserted later take the first free cells,
        // as these positions lie exactly on cells.
        for (std::size_t i = 0; i < lv.rows.size(); ++i) lv.rows[i].position = FlowCell(g, static_cast<int>(i), left);
        lv.origin = {0, 0};
        return TRUE;
      });
    }
    case LVM_GETVIEWRECT: {
      auto* out = reinterpret_cast<RECT*>(lParam);
      const DWORD view = View(hwnd);
      if (out == nullptr || (view != LVS_ICON && view != LVS_SMALLICON)) return FALSE;
      *out = WithListView(hwnd, [&](ListView& lv) {
        RECT all{};
        for (const auto& r : Layout(hwnd, lv)) all = Union(all, r.bounds);
        return all;
      });
      return TRUE;
    }
    case LVM_GETORIGIN: {
      auto* out = reinterpret_cast<POINT*>(lParam);
      if (out == nullptr) return FALSE;
      if (Report(hwnd) || View(hwnd) == LVS_LIST) {
        *out = {0, 0};
        return FALSE;
      }
      *out = WithListView(hwnd, [](ListView& lv) { return lv.origin; });
      return TRUE;
    }
    case LVM_SCROLL: {
      const int dx = static_cast<int>(static_cast<std::intptr_t>(wParam)), dy = static_cast<int>(lParam);
      WithListView(hwnd, [&](ListView& lv) {
        if (Report(hwnd)) {
          // Report view scrolls by whole rows.
          const int rows = dy / RowHeight(lv);
          lv.top = std::clamp(lv.top + rows, 0, std::max(0, static_cast<int>(lv.rows.size()) - 1));
          return;
        }
        // No further than the view's items reach.
        RECT all{};
        for (const auto& r : Layout(hwnd, lv)) all = Union(all, r.bounds);
        RECT client{};
        GetClientRect(hwnd, &client);
        // The rectangles are client coordinates, so the origin is added to get the extent of the
        // view. With a right edge of 500, an origin of 100 and a client 240 wide, the origin may
        // go up to 360.
        const LONG maxX = std::max<LONG>(0, all.right + lv.origin.x - client.right);
        const LONG maxY = std::max<LONG>(0, all.bottom + lv.origin.y - client.bottom);
        lv.origin.x = std::clamp<LONG>(lv.origin.x + dx, 0, maxX);
        lv.origin.y = std::clamp<LONG>(lv.origin.y + dy, 0, maxY);
      });
      return TRUE;
    }
    case LVM_GETITEMSPACING:
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        const SIZE cell = wParam != 0 ? SIZE{lv.cellWidth, RowHeight(lv)} : IconSpacing(lv);
        return MAKELPARAM(static_cast<WORD>(cell.cx), static_cast<WORD>(cell.cy));
      });
    case LVM_SETICONSPACING:
      return WithListView(hwnd, [&](ListView& lv) -> LRESULT {
        // The spacing in force, defaults included, is taken before the change, as the caller gets
        // it back.
        const SIZE old = IconSpacing(lv);
        // -1 (or 0) in either half gives that half its default back.
        const int cx = static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam)));
        const int cy = static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)));
        lv.spacing = {cx > 0 ? cx : 0, cy > 0 ? cy : 0};
        return MAKELPARAM(static_cast<WORD>(old.cx), static_cast<WORD>(old.cy));
      });
    default:
      return DefWindowProc(hwnd, msg, wParam, lParam);
  }
}

}  // namespace

WNDPROC ListViewWindowProc() { return ListViewProc; }

// Hands out a copy taken under the lock, so the caller can keep it while the list goes on
// changing. A window that is not a known list view gives an empty result and, through IfKnown,
// gets no record.
std::vector<ListRowView> ListViewRows(HWND list) {
  return AllListViews().IfKnown(list, std::vector<ListRowView>(), [](const ListView& lv) {
    std::vector<ListRowView> out;
    for (const auto& r : lv.rows) out.push_back({r.texts, r.state, r.lParam, r.image});
    return out;
  });
}

// Plays a tap on a cell through the window's own messages, so it takes the same path as a real one
// and sends the same notifications. A negative row means the header of the column, a negative
// column the row's check box.
BOOL TapListView(HWND list, int row, int column) {
  // Checked first because WithListView would make a record for any window it is given.
  if (!AllListViews().Known(list)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Scrolls before the point is worked out, so that the coordinates below belong to the row's
  // final place. It stands outside the lambda because the message takes the lock itself.
  if (row >= 0) SendMessage(list, LVM_ENSUREVISIBLE, static_cast<WPARAM>(row), FALSE);
  // The point: the middle of the cell, or the row's check box for column -1.
  const auto [x, y, ok] = WithListView(list, [&](ListView& lv) {
    const int columns = static_cast<int>(lv.columns.size());
    // Column 0 is accepted in a list without columns, as such a list still shows the rows' first
    // texts.
    const bool known = column < 0 || column < columns || (columns == 0 && column == 0);
    if (!known || (row >= 0 && !ValidRow(lv, row))) return std::make_tuple(0, 0, false);
    if (!Report(list)) {
      // The icon views have no header; the label's middle, or the check box for column -1.
      if (row < 0) return std::make_tuple(0, 0, false);
      const ItemRects parts = Layout(list, lv)[static_cast<std::size_t>(row)];
      // Without check boxes there is no box to aim at, so column -1 then falls on the label as
      // well.
      const RECT& r = column < 0 && (lv.exStyle & LVS_EX_CHECKBOXES) ? parts.state : parts.label;
      return std::make_tuple(static_cast<int>((r.left + r.right) / 2), static_cast<int>((r.top + r.bottom) / 2), true);
    }
    int px = kListCheckWidth / 2;
    if (column >= 0) {
      int left = 0;
      for (int c = 0; c < column; ++c) left += lv.columns[static_cast<std::size_t>(c)].width;
      const int width = columns == 0 ? 4 * kListCheckWidth : lv.columns[static_cast<std::size_t>(column)].width;
      px = left + width / 2;
      // In a narrow first column the middle could lie on the check box and tick it; the point is
      // moved just past the box so that the row is selected.
      if (column == 0 && (lv.exStyle & LVS_EX_CHECKBOXES)) px = std::max(px, kListCheckWidth + 1);
    }
    // A header tap needs a visible header and a real column; otherwise the call fails with
    // ERROR_INVALID_INDEX.
    if (row < 0) return std::make_tuple(px, HeaderHeight(list) / 2, HeaderHeight(list) > 0 && column >= 0);
    const RECT r = RowRect(list, lv, row);
    return std::make_tuple(px, static_cast<int>((r.top + r.bottom) / 2), true);
  });
  if (!ok) {
    SetLastError(ERROR_INVALID_INDEX);
    return FALSE;
  }
  const LPARAM where = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
  // The press does all the work in ListViewProc. The release has no case there and goes to
  // DefWindowProc; it completes the pair of messages that a real tap consists of.
  SendMessage(list, WM_LBUTTONDOWN, 1, where);
  SendMessage(list, WM_LBUTTONUP, 0, where);
  return TRUE;
}

}  // namespace platform::ui
