/*
 * Turns a stored voicemail into the strings and icon of one list row and paints that row in an
 * owner-drawn list view. TextsOfRow and RowIcon read the message, and DrawRow takes their results
 * as plain values, so painting touches no message. DrawRow composes the row in a memory bitmap and
 * copies it to the screen in one step, which avoids flicker. PaintBelowRows covers the space the
 * rows leave free. Both painters fill through FillFromBackground, which keeps the background
 * picture fixed to the window while rows move over it.
 */
#include "messaging/voicemail/program/rows.h"

#include <algorithm>

#include "messaging/voicemail/framework/drawing.h"
#include "messaging/voicemail/framework/resources.h"
#include "messaging/voicemail/framework/utilities.h"
#include "messaging/voicemail/framework/window.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/resources/resources.h"

namespace messaging::voicemail {

namespace {

// An index handed to GetSystemMetrics, not a size in pixels.
constexpr int kHorizontalScrollHeight = 3;  // SM_CYHSCROLL
constexpr uint32_t kRowReadFlag = 1;        // message flags bit 0
constexpr LONG kHighPriority = 130;
constexpr LONG kNormalPriority = 129;

// `format` with its "%d" (or "%u") replaced by `value`.
std::u16string FormatNumber(std::u16string format, long value) {
  // The first placeholder kind that is found is replaced once and ends the search; a format with
  // neither comes back unchanged. For example "%d KB" with 3 gives "3 KB".
  for (const char16_t* placeholder : {u"%d", u"%u"}) {
    if (const size_t at = format.find(placeholder); at != std::u16string::npos) {
      return format.replace(at, 2, platform::ToUtf16(std::to_string(value)));
    }
  }
  return format;
}

int RowHeightOf(HWND list) {
  RECT first{};
  // The message reads the wanted kind of rectangle from `left` before it overwrites the structure,
  // so this must be set before the call.
  first.left = LVIR_BOUNDS;
  // Measures row 0, so an empty list has no row to ask about and gives 0.
  if (SendMessage(list, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first)) == 0) return 0;
  return first.bottom - first.top;
}

// Copies `area` of `background` (or the window colour without one) into `dc` at the same place.
void FillFromBackground(HDC dc, const RECT& area, HBITMAP background) {
  if (background == nullptr) {
    FillRect(dc, &area, GetSysColorBrush(COLOR_WINDOW));
    return;
  }
  HDC source = CreateCompatibleDC(dc);
  HGDIOBJ old = SelectObject(source, background);
  // Source and destination use the same coordinates, so separately painted areas join into one
  // picture without seams.
  BitBlt(dc, area.left, area.top, area.right - area.left, area.bottom - area.top, source, area.left, area.top, SRCCOPY);
  // The caller keeps ownership of `background`; it has to be out of the DC before another DC can
  // select it.
  SelectObject(source, old);
  DeleteDC(source);
}

}  // namespace

// Makes a text fit for single-line drawing: a CR LF pair becomes one space, not two, and a lone LF
// also becomes a space. "a\r\nb" gives "a b"; a lone CR is kept.
std::u16string RowText(std::u16string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      out += u' ';
      ++i;
    } else {
      out += text[i] == u'\n' ? u' ' : text[i];
    }
  }
  return out;
}

RowTexts TextsOfRow(const StoreMessage& message, int64_t time, const SYSTEMTIME& today, HINSTANCE strings) {
  RowTexts texts;
  texts.sender = message.SenderName();
  if (texts.sender.empty()) texts.sender = message.GetString(kPropToDisplay);
  if (texts.sender.empty()) texts.sender = u"[" + LoadStringText(strings, kUnknownSenderText) + u"]";
  texts.subject = RowText(message.Subject());
  // Rounds up to whole kilobytes: 1 and 1024 bytes give 1, 1025 gives 2, and 0 stays 0.
  const long kilobytes = (static_cast<long>(message.Size()) + 1023) / 1024;
  texts.size = FormatNumber(LoadStringText(strings, kSizeFormatText), kilobytes);
  const SYSTEMTIME local = TimeOf(time);
  // All three date fields must match, so the same day of another month or year shows its date and
  // not its time.
  texts.when = local.wYear == today.wYear && local.wMonth == today.wMonth && local.wDay == today.wDay
                   ? TimeString(local.wHour, local.wMinute)
                   : DateString(local.wYear, local.wMonth, local.wDay);
  return texts;
}

UINT RowIcon(const StoreMessage& message, std::u16string_view voicemail_class) {
  // A message of another class gets the same icon as an unread one of normal priority, whatever
  // its flags say.
  if (message.GetString(PR_MESSAGE_CLASS_W) != voicemail_class) return 419;
  const bool read = (message.FlagsWord() & kRowReadFlag) != 0;
  const LONG priority = message.GetLong(kPropPriority);
  if (priority == kHighPriority) return read ? 417 : 420;
  if (priority == kNormalPriority) return read ? 416 : 419;
  // Any priority other than the two above ends here. In each pair the unread icon is the read one
  // plus 3.
  return read ? 415 : 418;
}

// The caller owns the returned font and must delete it once no DC has it selected.
HFONT CreateRowFont(HDC dc) {
  LOGFONT font{};
  GetObject(GetStockObject(SYSTEM_FONT), sizeof font, &font);
  // Ten points in device pixels; multiplying first keeps the precision, so 96 dpi gives 960 / 72 =
  // 13.
  font.lfHeight = GetDeviceCaps(dc, LOGPIXELSY) * 10 / 72;
  return CreateFontIndirect(&font);
}

void DrawRow(const DRAWITEMSTRUCT& item, const RowTexts& texts, UINT icon, const RowLook& look) {
  HWND list = item.hwndItem;
  RECT client{};
  GetClientRect(list, &client);
  const ScreenDensity dpi = Density();
  RECT row = item.rcItem;
  const bool last = static_cast<int>(item.itemID) + 1 >= look.rows;
  // The last row also repaints everything down to the window's bottom, so no old pixels stay below
  // it. The larger bottom wins when that row is itself cut off by the window.
  const RECT area{0, row.top, client.right, last ? std::max(client.bottom, row.bottom) : row.bottom};

  HDC screen = item.hDC;
  HDC dc = CreateCompatibleDC(screen);
  // The bitmap uses client coordinates from the origin, so the drawing below needs no offset for
  // the row's position.
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, std::max(client.bottom, area.bottom));
  HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
  FillFromBackground(dc, area, look.background);

  SetBkMode(dc, TRANSPARENT);
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  if (selected) FillRect(dc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  HGDIOBJ old_font = look.font != nullptr ? SelectObject(dc, look.font) : nullptr;

  const int width = row.right - row.left;
  const int icon_width = Scale(30, dpi.x);
  const int right_width = static_cast<int>(width * 0.5);
  int right = row.right;
  const int row_height = row.bottom - row.top;
  // Rows taller in total than the window mean a vertical scroll bar. With rows of 27 pixels in a
  // window of 240, eight rows (216) fit and nine (243) do not.
  if (client.bottom - client.top < look.rows * row_height) right -= GetSystemMetrics(kHorizontalScrollHeight);
  const int middle_left = row.left + icon_width;
  const int right_left = row.right - right_width;

  if (look.images != nullptr) {
    HICON image = LoadIcon(look.images, MAKEINTRESOURCE(icon));
    if (image != nullptr) {
      DrawIcon(dc, row.left + Scale(3, dpi.x), row.top + Scale(3, dpi.x), image);
      DestroyIcon(image);
    }
  }
  RECT sender{middle_left, row.top, right_left, row.top + row_height / 2};
  DrawText(dc, texts.sender.c_str(), static_cast<int>(texts.sender.size()), &sender, DT_LEFT | DT_NOPREFIX | DT_SINGLELINE);
  RECT subject{middle_left, row.top + row_height / 2, right - Scale(8, dpi.x), row.bottom - Scale(2, dpi.y)};
  DrawText(dc, texts.subject.c_str(), static_cast<int>(texts.subject.size()), &subject,
           DT_LEFT | DT_BOTTOM | DT_SINGLELINE | DT_NOPREFIX);
  RECT when{right_left, row.top, right, row.top + row_height / 2};
  DrawText(dc, texts.when.c_str(), static_cast<int>(texts.when.size()), &when, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  // Shares the upper right half with the date: the date is aligned left in it, the size right.
  RECT size{right_left, row.top, right - Scale(4, dpi.x), row.top + row_height / 2};
  DrawText(dc, texts.size.c_str(), static_cast<int>(texts.size.size()), &size, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
  DrawLine(dc, row.left, row.bottom - 1, row.right, row.bottom - 1);

  BitBlt(screen, area.left, area.top, area.right - area.left, area.bottom - area.top, dc, area.left, area.top, SRCCOPY);
  // The font belongs to the caller and the bitmap to this function; both must leave the DC before
  // the bitmap and the DC are deleted.
  if (old_font != nullptr) SelectObject(dc, old_font);
  SelectObject(dc, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

void PaintBelowRows(HWND list, HBITMAP background) {
  const int rows = static_cast<int>(SendMessage(list, LVM_GETITEMCOUNT, 0, 0));
  RECT client{};
  GetClientRect(list, &client);
  RECT area = client;
  if (rows > 0) {
    const int per_page = static_cast<int>(SendMessage(list, LVM_GETCOUNTPERPAGE, 0, 0));
    const int top = static_cast<int>(SendMessage(list, LVM_GETTOPINDEX, 0, 0));
    // More rows from the top one onwards than a page holds means the window is full. With 10 rows
    // and 8 per page, top 0 returns here, because 8 < 10.
    if (per_page < rows - top) return;
    area.top = rows * RowHeightOf(list);
    if (area.top >= area.bottom) return;
  }
  HDC dc = GetDC(list);
  FillFromBackground(dc, area, background);
  ReleaseDC(list, dc);
}

}  // namespace messaging::voicemail
