/*
 * Draws the process's windows and overlays onto the drawing layer's one screen surface and reads
 * pictures back from it. Compose does the drawing: desktop colour, windows from bottom to top,
 * then the overlays, each step painting over the ones before. The functions that answer pixels or
 * a PNG compose first and then read the surface, so they show the state at the time of the call.
 * Compose also answers the rectangles it drew in, which ScreenLayer needs to tell windows from
 * bare desktop.
 */
#include "platform/ui/screen/screen.h"

#include <algorithm>
#include <fstream>

#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/gdi/draw.h"
#include "platform/ui/menu/menu.h"

namespace platform::ui {
namespace {

// Height of a pop-up menu's row and of the input panel.
constexpr int kMenuRowHeight = 18;
constexpr int kPanelHeight = 80;
// The strip at the bottom of the screen that the input panel leaves free.
constexpr int kMenuBarHeight = 26;

// What this process drew over the desktop during one composition.
using Covered = std::vector<RECT>;

// The window's own thread can call the procedure directly; another thread's window gets a send
// with a time limit. If that runs out, the result stays 0, which PaintTree reads as a background
// not erased.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam) {
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) return SendMessage(hwnd, msg, wParam, 0);
  DWORD_PTR result = 0;
  SendMessageTimeout(hwnd, msg, wParam, 0, SMTO_NORMAL, kPaintTimeoutMs, &result);
  return static_cast<LRESULT>(result);
}

// Paints a window and then its children over it, so the order of steps is the order of layers. A
// thread that does not answer costs two waits per window, up to 2 x 2000 ms, and as much again for
// each visible child.
void PaintTree(HWND hwnd) {
  HDC dc = GetDC(hwnd);
  if (dc == nullptr) return;
  if (Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc)) == 0) {
    RECT client{};
    GetClientRect(hwnd, &client);
    FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  }
  // Given back before WM_PAINT, for which the window procedure gets its own DC through BeginPaint.
  ReleaseDC(hwnd, dc);
  Send(hwnd, WM_PAINT, 0);
  for (HWND child = GetWindow(hwnd, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
    // A hidden child is skipped with all its descendants, even those that have the visible style
    // themselves.
    if (GetWindowLong(child, GWL_STYLE) & WS_VISIBLE) PaintTree(child);
  }
}

struct Collect {
  DWORD process = 0;
  std::vector<HWND> windows;
};

// Called by EnumWindows for each top-level window, with the Collect passed through lParam. It must
// answer TRUE even for windows it skips, as FALSE would end the enumeration.
BOOL CollectTopLevel(HWND hwnd, LPARAM lParam) {
  auto* c = reinterpret_cast<Collect*>(lParam);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  if (process == c->process && IsWindowVisible(hwnd)) c->windows.push_back(hwnd);
  return TRUE;
}

// The null brush keeps what is already drawn inside. Rectangle leaves out the right and bottom
// edge, so a frame lies within a FillRect of the same rectangle. The old pen and brush go back
// because the callers go on using the DC.
void Frame(HDC dc, const RECT& r) {
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
}

// The rectangle is a copy because DrawText may change it. The text colour and background mode stay
// set in the DC, so each label sets its own.
void Label(HDC dc, const std::u16string& text, RECT r, UINT format, COLORREF color) {
  SetTextColor(dc, color);
  SetBkMode(dc, TRANSPARENT);
  DrawText(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

void PaintInputPanel(HDC dc, int width, int height, Covered& covered) {
  // On a 240 x 320 screen the panel runs from 320 - 26 - 80 = 214 to 294.
  const RECT panel{0, height - kMenuBarHeight - kPanelHeight, width, height - kMenuBarHeight};
  covered.push_back(panel);
  FillRect(dc, &panel, GetSysColorBrush(COLOR_BTNFACE));
  // Four rows of ten keys.
  const int keyW = width / 10, keyH = kPanelHeight / 4;
  for (int row = 0; row < 4; ++row) {
    for (int col = 0; col < 10; ++col) {
      // At width 240 a key cell is 24 x 20. The first frame covers x 1 to 23 and the next starts
      // at 25, which leaves one pixel between keys.
      Frame(dc, {col * keyW + 1, panel.top + row * keyH + 1, (col + 1) * keyW, panel.top + (row + 1) * keyH});
    }
  }
}

void PaintBubbles(HDC dc, int width, Covered& covered) {
  int top = 0;
  for (const auto& n : Notifications()) {
    // Bubbles stack down from the top, 40 high with 4 between them: the first from 4 to 44, the
    // second from 48 to 88.
    const RECT box{4, top + 4, width - 4, top + 4 + 40};
    covered.push_back(box);
    FillRect(dc, &box, GetSysColorBrush(COLOR_INFOBK));
    Frame(dc, box);
    // Without a title the html is drawn as plain text, tags included.
    Label(dc, n.title.empty() ? n.html : n.title, {box.left + 4, box.top + 2, box.right - 4, box.bottom - 2},
          DT_WORDBREAK | DT_NOPREFIX | DT_END_ELLIPSIS, GetSysColor(COLOR_INFOTEXT));
    top += 44;
  }
}

void PaintMenu(HDC dc, int width, int height, Covered& covered) {
  const auto open = CurrentOpenMenu();
  if (!open) return;
  const auto items = MenuItems(open->menu);
  if (!items || items->empty()) return;
  int textWidth = 0;
  for (const auto& item : *items) {
    SIZE size{};
    GetTextExtentPoint32(dc, item.text.c_str(), static_cast<int>(item.text.size()), &size);
    textWidth = std::max<int>(textWidth, size.cx);
  }
  // The 32 beyond the widest text hold the frame, 16 on the left for the check mark and 12 on the
  // right for the submenu arrow. Two items give a height of 18 * 2 + 2 = 38.
  const int w = textWidth + 32, h = kMenuRowHeight * static_cast<int>(items->size()) + 2;
  // Moves the menu left until it fits. The inner max keeps the upper bound from falling below 0,
  // which clamp does not allow, when the menu is wider than the screen.
  int x = std::clamp<int>(open->at.x, 0, std::max(0, width - w));
  int y = open->at.y;
  // A menu that would pass the bottom opens upwards: at y = 310 with height 38 it moves to 272 and
  // ends at 310.
  if (y + h > height) y = std::max(0, y - h);
  const RECT box{x, y, x + w, y + h};
  covered.push_back(box);
  FillRect(dc, &box, GetSysColorBrush(COLOR_MENU));
  Frame(dc, box);
  int rowTop = y + 1;
  for (const auto& item : *items) {
    const RECT row{x + 1, rowTop, x + w - 1, rowTop + kMenuRowHeight};
    if (item.flags & MF_SEPARATOR) {
      const RECT line{row.left + 2, rowTop + kMenuRowHeight / 2, row.right - 2, rowTop + kMenuRowHeight / 2 + 1};
      FillRect(dc, &line, GetSysColorBrush(COLOR_BTNSHADOW));
    } else {
      const COLORREF color = GetSysColor((item.flags & MF_GRAYED) ? COLOR_GRAYTEXT : COLOR_MENUTEXT);
      if (item.flags & MF_CHECKED) {
        const RECT mark{row.left + 5, rowTop + 6, row.left + 11, rowTop + 12};
        FillRect(dc, &mark, GetSysColorBrush(COLOR_MENUTEXT));
      }
      Label(dc, item.text, {row.left + 16, row.top, row.right - 12, row.bottom}, DT_SINGLELINE | DT_VCENTER, color);
      if (item.flags & MF_POPUP) Label(dc, u">", {row.right - 12, row.top, row.right, row.bottom}, DT_SINGLELINE | DT_VCENTER, color);
    }
    rowTop += kMenuRowHeight;
  }
}

// Button captions from left to right. MB_OK and types not listed get the single OK.
std::vector<std::u16string> ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {u"OK", u"Cancel"};
    case MB_ABORTRETRYIGNORE: return {u"Abort", u"Retry", u"Ignore"};
    case MB_YESNOCANCEL: return {u"Yes", u"No", u"Cancel"};
    case MB_YESNO: return {u"Yes", u"No"};
    case MB_RETRYCANCEL: return {u"Retry", u"Cancel"};
    default: return {u"OK"};
  }
}

void PaintMessageBoxes(HDC dc, int width, int height, Covered& covered) {
  for (const auto& box : platform::MessageBoxesShown()) {
    // Records with an answer are no longer open; only those still waiting are drawn.
    if (box.answer != 0) continue;
    const int w = width - 20, left = 10;
    // The width must equal that of the text's rectangle below, from left + 6 to left + w - 6, or
    // the lines would wrap differently from what was measured.
    RECT measure{0, 0, w - 12, 0};
    DrawText(dc, box.text.c_str(), static_cast<int>(box.text.size()), &measure, DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
    // Text runs from top + 26 to top + h - 30, so 56 of the height is not text, which is 20 + 12 +
    // 24.
    const int h = 20 + (measure.bottom - measure.top) + 12 + 24;
    const int top = std::max(0, (height - h) / 2);
    const RECT frame{left, top, left + w, top + h};
    covered.push_back(frame);
    FillRect(dc, &frame, GetSysColorBrush(COLOR_WINDOW));
    const RECT caption{left, top, left + w, top + 20};
    FillRect(dc, &caption, GetSysColorBrush(COLOR_ACTIVECAPTION));
    Frame(dc, frame);
    Label(dc, box.caption, {left + 6, top, left + w - 6, top + 20}, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS,
          GetSysColor(COLOR_CAPTIONTEXT));
    Label(dc, box.text, {left + 6, top + 26, left + w - 6, top + h - 30}, DT_WORDBREAK | DT_NOPREFIX,
          GetSysColor(COLOR_WINDOWTEXT));
    const auto buttons = ButtonsOf(box.type);
    const int bw = 56, gap = 6;
    // Centres the row; the last button has no gap after it, so one gap is added back. With w = 220
    // and two buttons the row is 118 wide and starts at 10 + 51 = 61.
    int x = left + (w - static_cast<int>(buttons.size()) * (bw + gap) + gap) / 2;
    for (const auto& b : buttons) {
      const RECT r{x, top + h - 28, x + bw, top + h - 6};
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      Frame(dc, r);
      Label(dc, b, r, DT_SINGLELINE | DT_VCENTER | DT_CENTER, GetSysColor(COLOR_BTNTEXT));
      x += bw + gap;
    }
  }
}

// Composes the screen (the part's windows and overlays); answers what they cover.
Covered Compose(LayerPart part) {
  const DisplaySettings display = CurrentDisplay();
  // Set before the screen's DC is taken, so that this composition uses the display settings of
  // now.
  gdi::SetScreenGeometry(display.width, display.height, display.dpi);
  HDC screen = GetDC(nullptr);
  const RECT all{0, 0, display.width, display.height};
  FillRect(screen, &all, GetSysColorBrush(COLOR_BACKGROUND));

  Collect c;
  c.process = GetCurrentProcessId();
  EnumWindows(CollectTopLevel, reinterpret_cast<LPARAM>(&c));
  // EnumWindows answers newest first: the oldest is at the bottom. Topmost windows come last.
  std::reverse(c.windows.begin(), c.windows.end());
  const auto topmost = [](HWND w) { return (GetWindowLong(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; };
  // Must be the stable form, to keep the order within both groups. If A, B, C, D run from oldest
  // to newest and B and D are topmost, the result is A, C, B, D.
  std::stable_partition(c.windows.begin(), c.windows.end(), [&](HWND w) { return !topmost(w); });
  Covered covered;
  for (HWND w : c.windows) {
    if ((part == LayerPart::kNormal && topmost(w)) || (part == LayerPart::kTopmost && !topmost(w))) continue;
    RECT r{};
    GetWindowRect(w, &r);
    // Noted whether or not the window's thread then paints, so an unresponsive window still counts
    // as covered.
    covered.push_back(r);
    PaintTree(w);
  }

  // The call order is the stacking order, with message boxes on top. As kNormal leaves the
  // overlays out, the normal and topmost layers together hold them once.
  if (part != LayerPart::kNormal) {
    if (InputPanelUp()) PaintInputPanel(screen, display.width, display.height, covered);
    PaintBubbles(screen, display.width, covered);
    PaintMenu(screen, display.width, display.height, covered);
    PaintMessageBoxes(screen, display.width, display.height, covered);
  }
  ReleaseDC(nullptr, screen);
  return covered;
}

}  // namespace

void RenderScreen() { Compose(LayerPart::kAll); }

std::vector<std::uint32_t> ScreenLayer(int* width, int* height, LayerPart part) {
  const Covered covered = Compose(part);
  int dpi = 0;
  gdi::ScreenGeometry(width, height, &dpi);
  auto pixels = gdi::ScreenPixels();
  std::vector<bool> mask(pixels.size(), false);
  for (const RECT& r : covered) {
    // A window may lie partly off the screen, so its rectangle is cut first; otherwise the index
    // would leave the mask.
    for (int y = std::max<int>(0, r.top); y < std::min<int>(*height, r.bottom); ++y) {
      for (int x = std::max<int>(0, r.left); x < std::min<int>(*width, r.right); ++x) {
        mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(*width) + static_cast<std::size_t>(x)] = true;
      }
    }
  }
  // The mask decides, not the colour: a black window pixel becomes 0xFF000000 and stays apart from
  // the transparent 0.
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = mask[i] ? (pixels[i] | 0xFF000000u) : 0;
  return pixels;
}

std::vector<std::uint32_t> ScreenImage(int* width, int* height) {
  RenderScreen();
  int dpi = 0;
  gdi::ScreenGeometry(width, height, &dpi);
  return gdi::ScreenPixels();
}

bool ScreenPng(std::vector<std::uint8_t>* png, std::string* error) {
  int width = 0, height = 0;
  const auto pixels = ScreenImage(&width, &height);
  return gdi::EncodePng(width, height, pixels, png, error);
}

bool WindowPng(HWND hwnd, std::vector<std::uint8_t>* png, std::string* error) {
  if (!IsWindow(hwnd)) {
    *error = "no such window";
    return false;
  }
  RenderScreen();
  // The window's visible part: its DC's clip box, in its own coordinates, moved to the screen's.
  HDC dc = GetDC(hwnd);
  RECT box{};
  GetClipBox(dc, &box);
  ReleaseDC(hwnd, dc);
  POINT origin{0, 0};
  for (HWND w = hwnd; w != nullptr; w = GetParent(w)) {
    RECT r{};
    GetWindowRect(w, &r);
    origin.x += r.left;
    origin.y += r.top;
  }
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;
  HDC screen = GetDC(nullptr);
  // Read from the composed screen, so whatever lies over the window, such as an open menu, is in
  // the picture too.
  const bool ok = gdi::DcPixels(screen, {origin.x + box.left, origin.y + box.top, origin.x + box.right, origin.y + box.bottom},
                                &width, &height, &pixels);
  ReleaseDC(nullptr, screen);
  if (!ok) {
    *error = "the window is not on the screen";
    return false;
  }
  return gdi::EncodePng(width, height, pixels, png, error);
}

bool WriteScreenshot(const std::string& path, std::string* error) {
  std::vector<std::uint8_t> png;
  // The PNG is made before the file is opened, so a failure here leaves an existing file as it
  // was.
  if (!ScreenPng(&png, error)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Catches a failed open as well, since the stream keeps its failed state through the write.
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace platform::ui
