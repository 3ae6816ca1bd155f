/*
 * Paints the basic dialog controls with GDI calls, working only from the ControlLook snapshot
 * passed in, so nothing here changes a control's state. PaintControl is the single entry: it opens
 * the paint cycle, selects the control's font, and hands the client rectangle to one painter
 * chosen by kind. The painters lay a background first and draw borders, marks and text over it, so
 * the order of calls inside them decides what stays visible. They read client.right and
 * client.bottom as width and height, which holds because a client rectangle starts at 0,0.
 */
#include "platform/ui/dialog/src/paint.h"

#include <algorithm>

#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/draw.h"

namespace platform::ui {
namespace {

HBRUSH SysBrush(int index) { return GetSysColorBrush(index); }

// The null brush makes Rectangle draw only the outline, leaving what is already inside the box.
// The old objects go back into the DC before DeleteObject, since a pen must not be deleted while
// it is selected.
void Frame(HDC dc, const RECT& r, COLORREF color) {
  HPEN pen = CreatePen(PS_SOLID, 1, color);
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

// LineTo leaves out the end point, so a one-pixel line from x 3 to x 10 covers 3 to 9; callers
// choose their end coordinates with that in mind.
void Line(HDC dc, int x0, int y0, int x1, int y1, COLORREF color, int width) {
  HPEN pen = CreatePen(PS_SOLID, width, color);
  HGDIOBJ old = SelectObject(dc, pen);
  MoveToEx(dc, x0, y0, nullptr);
  LineTo(dc, x1, y1);
  SelectObject(dc, old);
  DeleteObject(pen);
}

// Takes the rectangle by value because DrawText wants a writable one. Transparent mode keeps the
// fill behind the glyphs, such as a selection band, visible.
void Text(HDC dc, const std::u16string& text, RECT r, UINT format, COLORREF color) {
  SetTextColor(dc, color);
  SetBkMode(dc, TRANSPARENT);
  DrawText(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

void PaintButton(HDC dc, const RECT& client, const ControlLook& look) {
  // The button kinds are values within the masked bits, not separate flags, so they are compared
  // for equality.
  const DWORD type = look.style & BS_TYPEMASK;
  const COLORREF textColor = GetSysColor(look.enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
  if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE ||
      type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON) {
    FillRect(dc, &client, SysBrush(COLOR_WINDOW));
    // Centres the box vertically: a client height of 20 gives top 4, and the box fills rows 4 to
    // 15.
    const int top = (client.bottom - kCheckBoxSide) / 2;
    const RECT box{0, top, kCheckBoxSide, top + kCheckBoxSide};
    const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    if (radio) {
      // A ring, and a dot when chosen.
      for (int y = 0; y < kCheckBoxSide; ++y) {
        for (int x = 0; x < kCheckBoxSide; ++x) {
          // The 12 by 12 grid has its centre at 5.5, between pixels. Distances stay squared to
          // avoid a root: pixel (0, 5) gives 30.5, inside 20.25 to 36, so it is ring; (5, 5) gives
          // 0.5, so it is dot; the corner (0, 0) gives 60.5 and keeps the background.
          const double dx = x - 5.5, dy = y - 5.5, d = dx * dx + dy * dy;
          if (d >= 4.5 * 4.5 && d <= 6.0 * 6.0) SetPixel(dc, x, top + y, 0);
          else if (look.check == BST_CHECKED && d <= 2.5 * 2.5) SetPixel(dc, x, top + y, 0);
        }
      }
    } else {
      FillRect(dc, &box, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
      Frame(dc, box, 0);
      if (look.check == BST_CHECKED) {
        // A tick from (2, 6) down to (5, 9) and up to (10, 3).
        Line(dc, 2, top + 6, 5, top + 9, 0, 2);
        Line(dc, 5, top + 9, 10, top + 3, 0, 2);
      } else if (look.check == BST_INDETERMINATE) {
        // The third state is a grey square inset by 3 on each side, 6 pixels wide.
        const RECT inner{3, top + 3, kCheckBoxSide - 3, top + kCheckBoxSide - 3};
        FillRect(dc, &inner, SysBrush(COLOR_GRAYTEXT));
      }
    }
    Text(dc, look.text, {kCheckBoxSide + 4, 0, client.right, client.bottom}, DT_SINGLELINE | DT_VCENTER, textColor);
    return;
  }
  if (type == BS_GROUPBOX) {
    FillRect(dc, &client, SysBrush(COLOR_WINDOW));
    // The top edge sits at y 7, about halfway down the 15-pixel caption strip, so the caption
    // appears set into the frame.
    Frame(dc, {0, 7, client.right, client.bottom}, GetSysColor(COLOR_BTNSHADOW));
    SIZE size{};
    GetTextExtentPoint32(dc, look.text.c_str(), static_cast<int>(look.text.size()), &size);
    const RECT label{6, 0, 6 + size.cx + 4, 15};
    // Erases the edge behind the caption, so it must come after the frame and before the text. A
    // caption 40 wide clears x 6 to 50 and is drawn from 8, leaving 2 pixels on either side.
    // Without the test, an empty caption would still cut a 4-pixel gap.
    if (!look.text.empty()) FillRect(dc, &label, SysBrush(COLOR_WINDOW));
    Text(dc, look.text, {8, 0, client.right, 15}, DT_SINGLELINE, textColor);
    return;
  }
  // Push buttons (owner-drawn ones look the same until their owner draws).
  const bool down = look.pushed;
  FillRect(dc, &client, SysBrush(down ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
  Frame(dc, client, GetSysColor(COLOR_WINDOWFRAME));
  // A second frame one pixel further in makes the default button's border look twice as thick.
  if (type == BS_DEFPUSHBUTTON) Frame(dc, {1, 1, client.right - 1, client.bottom - 1}, GetSysColor(COLOR_WINDOWFRAME));
  Text(dc, look.text, client, DT_SINGLELINE | DT_VCENTER | DT_CENTER,
       down ? GetSysColor(COLOR_HIGHLIGHTTEXT) : textColor);
  if (look.focused) {
    const RECT focus{3, 3, client.right - 3, client.bottom - 3};
    // DrawFocusRect works by XOR, so a second call on the same pixels would remove it; the fill
    // above gives it a fresh background on every paint.
    DrawFocusRect(dc, &focus);
  }
}

void PaintStatic(HDC dc, const RECT& client, const ControlLook& look) {
  FillRect(dc, &client, SysBrush(COLOR_WINDOW));
  const DWORD type = look.style & SS_TYPEMASK;
  // An icon or bitmap style without its handle falls through to the text path below.
  if (type == SS_ICON && look.icon != nullptr) {
    DrawIcon(dc, 0, 0, static_cast<HICON>(look.icon));
    return;
  }
  if (type == SS_BITMAP && look.image != nullptr) {
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, reinterpret_cast<HGDIOBJ>(look.image));
    // SelectObject returns null if the handle cannot be selected; then only the background shows,
    // and the memory DC is still released.
    if (old != nullptr) {
      BITMAP bm{};
      GetObject(reinterpret_cast<HGDIOBJ>(look.image), sizeof bm, &bm);
      BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
    }
    DeleteDC(memory);
    return;
  }
  UINT format = DT_WORDBREAK | DT_NOPREFIX;
  if (type == SS_CENTER) format |= DT_CENTER;
  else if (type == SS_RIGHT) format |= DT_RIGHT;
  Text(dc, look.text, client, format, GetSysColor(look.enabled ? COLOR_STATICTEXT : COLOR_GRAYTEXT));
}

void PaintEdit(HDC dc, const RECT& client, const ControlLook& look) {
  FillRect(dc, &client, SysBrush(look.enabled && !(look.style & ES_READONLY) ? COLOR_WINDOW : COLOR_BTNFACE));
  if (look.style & WS_BORDER) Frame(dc, client, GetSysColor(COLOR_WINDOWFRAME));
  // One mask character per UTF-16 unit keeps the length equal to the real text, so the selection
  // offsets still fit.
  std::u16string shown = look.passwordChar ? std::u16string(look.text.size(), look.passwordChar) : look.text;
  const RECT inner{2, 1, client.right - 2, client.bottom - 1};
  const UINT format = (look.style & ES_MULTILINE) ? DT_WORDBREAK | DT_NOPREFIX : DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
  const COLORREF color = GetSysColor(look.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
  // Clamping to the text length keeps substr below in range when the selection is older than a
  // shortened text.
  const std::size_t start = std::min(look.selStart, shown.size()), end = std::min(look.selEnd, shown.size());
  if (!look.focused || start >= end || (look.style & ES_MULTILINE)) {
    Text(dc, shown, inner, format, color);
    return;
  }
  // A single line with its selection highlighted.
  RECT r = inner;
  // Measures a piece, fills its band if selected, draws it, then moves r.left past it. The calls
  // must therefore run left to right: "hello" with selection 1 to 3 is drawn as "h", "el", "lo".
  const auto part = [&](std::size_t from, std::size_t to, bool selected) {
    const std::u16string piece = shown.substr(from, to - from);
    SIZE size{};
    GetTextExtentPoint32(dc, piece.c_str(), static_cast<int>(piece.size()), &size);
    if (selected) {
      const RECT band{r.left, inner.top, r.left + size.cx, inner.bottom};
      FillRect(dc, &band, SysBrush(COLOR_HIGHLIGHT));
    }
    Text(dc, piece, r, format, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : color);
    r.left += size.cx;
  };
  part(0, start, false);
  part(start, end, true);
  part(end, shown.size(), false);
}

void PaintList(HDC dc, const RECT& client, const ControlLook& look) {
  FillRect(dc, &client, SysBrush(COLOR_WINDOW));
  Frame(dc, client, GetSysColor(COLOR_WINDOWFRAME));
  if (look.kind == ControlKind::kComboBox) {
    // The closed combo box: its text and the drop-down button.
    const int button = std::min<int>(client.bottom, 16);
    const RECT arrow{client.right - button, 0, client.right, client.bottom};
    FillRect(dc, &arrow, SysBrush(COLOR_BTNFACE));
    Frame(dc, arrow, GetSysColor(COLOR_WINDOWFRAME));
    const int cx = client.right - button / 2, cy = client.bottom / 2;
    // Four shrinking rows form a downward triangle: 7, 5, 3 and 1 pixels wide, given that each
    // line's end point is not drawn.
    for (int i = 0; i < 4; ++i) Line(dc, cx - 3 + i, cy - 2 + i, cx + 4 - i, cy - 2 + i, 0, 1);
    Text(dc, look.text, {3, 0, client.right - button - 2, client.bottom}, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
         GetSysColor(COLOR_WINDOWTEXT));
    return;
  }
  int y = 1;
  // A negative top counts as 0, and a top past the last row draws none. The loop tests where a row
  // starts, so a partly visible last row is drawn too: height 40 gives rows at 1, 17 and 33. A
  // selected value of -1 matches no row.
  for (std::size_t i = static_cast<std::size_t>(std::max(look.top, 0)); i < look.rows.size() && y < client.bottom; ++i) {
    const bool selected = static_cast<int>(i) == look.selected;
    const RECT row{1, y, client.right - 1, y + kListRowHeight};
    if (selected) FillRect(dc, &row, SysBrush(COLOR_HIGHLIGHT));
    Text(dc, look.rows[i], {3, y, client.right - 2, y + kListRowHeight}, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
         GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    y += kListRowHeight;
  }
}

}  // namespace

void PaintControl(HWND hwnd, const ControlLook& look) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return;
  // Selected before any painter runs, because text measuring and drawing both use the DC's current
  // font.
  if (look.font != nullptr) SelectObject(dc, reinterpret_cast<HGDIOBJ>(look.font));
  RECT client{};
  GetClientRect(hwnd, &client);
  switch (look.kind) {
    case ControlKind::kButton: PaintButton(dc, client, look); break;
    case ControlKind::kStatic: PaintStatic(dc, client, look); break;
    case ControlKind::kEdit: PaintEdit(dc, client, look); break;
    case ControlKind::kListBox:
    case ControlKind::kComboBox: PaintList(dc, client, look); break;
  }
  // Must pair with each successful BeginPaint, so painters return here instead of ending the paint
  // themselves.
  EndPaint(hwnd, &ps);
}

}  // namespace platform::ui
