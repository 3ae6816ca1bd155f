/*
 * Measures, clips and draws text and lines on a caller's device context, and answers small
 * questions about the screen, windows, menus and dialogs. Text takes one path: tabs and line
 * breaks are expanded, the result is cut to the rectangle's width with an ellipsis, and only then
 * is it drawn. Apart from the screen density, which is kept after the first query, nothing is
 * remembered between calls.
 */
#include "messaging/voicemail/framework/drawing.h"

#include <algorithm>
#include <string>

#include "platform/shell/shell.h"
#include "platform/ui/menu/menu.h"

namespace messaging::voicemail {
namespace {

constexpr char16_t kEllipsis[] = u"...";
constexpr char16_t kSample[] = u"Quillux";

}  // namespace

int TextHeight(HDC dc, HFONT font) {
  // The context belongs to the caller, so its earlier font is put back once the sample is
  // measured. DT_CALCRECT only sizes the box and draws nothing.
  HGDIOBJ old = SelectObject(dc, font);
  RECT box{0, 0, 100, 0};
  DrawText(dc, kSample, 7, &box, DT_CALCRECT);
  SelectObject(dc, old);
  return box.bottom - box.top;
}

// A tab becomes eight spaces and a CR LF pair gains "..." in front of it; a lone CR or LF passes
// unchanged. This runs before clipping so that the measured text is the drawn text.
std::u16string ExpandForDisplay(std::u16string_view text) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\t') {
      out.append(8, u' ');
    } else if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
      out += u"...\r\n";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::u16string ClipToWidth(HDC dc, std::u16string_view text, int width) {
  SIZE whole{};
  GetTextExtentPoint32(dc, std::u16string(text).c_str(), static_cast<int>(text.size()), &whole);
  if (whole.cx <= width) return std::u16string(text);
  SIZE dots{};
  GetTextExtentPoint32(dc, kEllipsis, 3, &dots);
  int fit = 0;
  SIZE size{};
  const std::u16string copy(text);
  // The dots' width is reserved first: with width 100 and dots 12 wide, the text may fill 88. The
  // clamp to 0 covers a width smaller than the dots.
  GetTextExtentExPoint(dc, copy.c_str(), static_cast<int>(copy.size()), std::max<int>(width - dots.cx, 0), &fit,
                       nullptr, &size);
  // At least one character stays in front of the dots, even where none fits.
  fit = std::max(fit, 1);
  return copy.substr(0, static_cast<size_t>(fit)) + kEllipsis;
}

int DrawClippedText(HDC dc, RECT* rect, const char16_t* text, int length, UINT format) {
  if (rect == nullptr || text == nullptr) return 0;
  // A negative length means the text is null-terminated and is counted here.
  const std::u16string_view source(text, length < 0 ? std::char_traits<char16_t>::length(text)
                                                    : static_cast<size_t>(length));
  const std::u16string shown = ClipToWidth(dc, ExpandForDisplay(source), rect->right - rect->left);
  return DrawText(dc, shown.c_str(), static_cast<int>(shown.size()), rect, format);
}

BOOL DrawLine(HDC dc, int x1, int y1, int x2, int y2) {
  const POINT points[2] = {{x1, y1}, {x2, y2}};
  return Polyline(dc, points, 2);
}

BOOL DrawFrame(HDC dc, const RECT& r) {
  // Polyline does not close a figure, so the fifth point repeats the first.
  const POINT points[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}, {r.left, r.top}};
  return Polyline(dc, points, 5);
}

ScreenDensity Density() {
  // Queried once per process; without a screen context the structure's own defaults stay for good.
  static const ScreenDensity density = [] {
    ScreenDensity d;
    HDC screen = GetDC(nullptr);
    if (screen != nullptr) {
      d.x = GetDeviceCaps(screen, LOGPIXELSX);
      d.y = GetDeviceCaps(screen, LOGPIXELSY);
      ReleaseDC(nullptr, screen);
    }
    return d;
  }();
  return density;
}

bool Portrait() { return GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN); }

RECT RectInParent(HWND hwnd) {
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  HWND parent = GetParent(hwnd);
  if (parent != nullptr) {
    RECT parent_rect{};
    GetWindowRect(parent, &parent_rect);
    // A client area starts at its window's corner here (windows have no frames).
    const int dx = parent_rect.left, dy = parent_rect.top;
    // Both rectangles are in screen coordinates: a child at (30, 50) in a parent at (10, 20) gives
    // (20, 30). Without a parent the screen coordinates are returned.
    rect = RECT{rect.left - dx, rect.top - dy, rect.right - dx, rect.bottom - dy};
  }
  return rect;
}

void SetScrollStyle(HWND hwnd, DWORD bits, bool set) {
  const auto style = static_cast<DWORD>(GetWindowLong(hwnd, GWL_STYLE));
  SetWindowLong(hwnd, GWL_STYLE, static_cast<LONG>(set ? (style | bits) : (style & ~bits)));
}

std::u16string MenuItemText(HMENU menu, UINT command) {
  char16_t buffer[260] = {};
  const int length = GetMenuString(menu, command, buffer, 260, MF_BYCOMMAND);
  return length <= 0 ? std::u16string() : std::u16string(buffer, static_cast<size_t>(length));
}

BOOL SetMenuItemText(HMENU menu, UINT command, const char16_t* text) {
  // The command is passed twice, to find the item and as its new id, so later lookups by command
  // still work.
  return ModifyMenu(menu, command, MF_BYCOMMAND | MF_STRING, command, text);
}

BOOL InitializeDialog(HWND dialog, DWORD flags) {
  SHINITDLGINFO info{};
  info.dwMask = SHIDIM_FLAGS;
  info.hDlg = dialog;
  info.dwFlags = flags;
  return SHInitDialog(&info);
}

}  // namespace messaging::voicemail
