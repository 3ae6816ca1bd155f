/*
 * Draws the playback progress bar with its two time labels and wraps the toolbar that carries it.
 * A new position goes through SetPosition, which stores it, updates the window text and asks for a
 * repaint; OnPaint then composes frame, labels and filled part in a memory bitmap and copies it
 * over in one step. The toolbar owns the bars added to it and must have its size before one is
 * added, because a bar takes the toolbar's height.
 */
#include "messaging/voicemail/program/controls.h"

#include <algorithm>
#include <cstdio>

#include "messaging/voicemail/framework/drawing.h"
#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/resources.h"

namespace messaging::voicemail {

namespace {

constexpr int kLabelWidth = 35;  // 96-dpi units
constexpr int kFontKind = 2;
constexpr UINT kWmEraseBackground = 0x0014;  // WM_ERASEBKGND

// Minutes wrap at 100 so that the text keeps its five characters: 125 seconds give "02:05", 6000
// give "00:00".
std::u16string MinutesSeconds(int seconds) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d", (seconds / 60) % 100, seconds % 60);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Rounds to the nearest second, except that anything from 1 to 999 ms counts as one second, so a
// very short message does not show a length of zero. 1499 gives 1 and 1500 gives 2.
int RoundedSeconds(int ms) {
  if (ms >= 1 && ms <= 999) return 1;
  return (ms + 500) / 1000;
}

// The toolbar's procedure under this program's subclass: the focus goes on to the parent.
WNDPROC toolbar_procedure = nullptr;

// The original procedure still gets every message, WM_SETFOCUS included, after the focus has been
// passed on.
LRESULT ToolbarProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SETFOCUS) SetFocus(GetParent(hwnd));
  return CallWindowProc(toolbar_procedure, hwnd, msg, wParam, lParam);
}

}  // namespace

// Elapsed time is cut to whole seconds while playing and rounded only at the end, so that both
// labels finish equal. With a total of 2600 ms, position 2599 gives 00:02 and 00:03, and position
// 2600 gives 00:03 twice. A negative total counts as zero, and the position is held between zero
// and the total.
std::pair<std::u16string, std::u16string> ProgressLabels(int position, int total) {
  total = std::max(total, 0);
  position = std::clamp(position, 0, total);
  const int total_seconds = RoundedSeconds(total);
  const int elapsed = position == total ? RoundedSeconds(position) : position / 1000;
  return {MinutesSeconds(elapsed), MinutesSeconds(total_seconds)};
}

// ---- ProgressBarCtl -----------------------------------------------------------------------------

const MessageMapEntry ProgressBarCtl::kEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kMessage, static_cast<int32_t>(kWmEraseBackground),
     &MapThunk<ProgressBarCtl, &ProgressBarCtl::OnEraseBackground>, 0},
    {MapKind::kEnd, 0, nullptr, 0},
};
const MessageMap ProgressBarCtl::kMap = {&WndBase::kMessageMap, ProgressBarCtl::kEntries};

ProgressBarCtl::ProgressBarCtl()
    : horizontal_margin_(Scale(5, Density().x)),
      vertical_margin_(Scale(8, Density().y)),
      background_(GetSysColor(COLOR_BTNFACE)),
      flags_(kLabelsStacked) {}

// The margins are used as given, in device pixels, so the caller scales them; the default
// constructor scales its own.
ProgressBarCtl::ProgressBarCtl(int horizontal_margin, int vertical_margin, COLORREF background, int position,
                               int flags)
    : position_(position),
      horizontal_margin_(horizontal_margin),
      vertical_margin_(vertical_margin),
      background_(background),
      flags_(flags) {}

// The layout needs the client area, so it waits until the window exists. The window text repeats
// the two labels, as SetPosition does later.
bool ProgressBarCtl::CreateHook() {
  LayOut();
  const auto labels = ProgressLabels(position_, total_);
  SetWindowText(hwnd_, (labels.first + u" " + labels.second).c_str());
  return true;
}

// Splits the client area into the bar and its label areas. With labels around, a width of 200, a
// margin of 2 and a label width of 35, the bar runs from 37 to 163, the first label from 2 to 36
// and the second from 165 to 198.
void ProgressBarCtl::LayOut() {
  RECT c{};
  ClientRect(&c);
  const int h = horizontal_margin_, v = vertical_margin_;
  const int g = Scale(kLabelWidth, Density().x);
  const int height = c.bottom - c.top;
  if (flags_ == kLabelsAround) {
    bar_ = {c.left + h + g, c.top + v, c.right - g - h, c.bottom - v};
    first_label_ = {c.left + h, 0, bar_.left - 1, height};
    second_label_ = {bar_.right + h, 0, c.right - h, height};
    return;
  }
  // Here both labels stand to the right, so only that side gives up a label's width: with a width
  // of 200 and a margin of 5, the bar runs from 5 to 160 and the labels from 165 to 195.
  bar_ = {c.left + h, c.top + v, c.right - g - h, c.bottom - v};
  const RECT labels{bar_.right + h, 0, c.right - h, height};
  if (flags_ == kLabelRight) {
    first_label_ = labels;
    second_label_ = labels;
  } else {
    first_label_ = {labels.left, 0, labels.right, height / 2};
    second_label_ = {labels.left, height / 2, labels.right, height};
  }
}

void ProgressBarCtl::SetFlags(int flags) {
  flags_ = flags;
  if (flags == kLabelRight || flags == kLabelsStacked) LayOut();
}

// While disabled, SetPosition refuses new values and OnPaint draws only the background and the
// frame.
void ProgressBarCtl::SetDisabled(bool disabled) {
  disabled_ = disabled;
  if (hwnd_ != nullptr) InvalidateRect(hwnd_, nullptr, FALSE);
}

// Returns false when the values are refused: the pair -1, -1, or a disabled bar. Unchanged values
// succeed without a repaint. Values are stored as given; ProgressLabels and Fill limit them when
// they are used.
bool ProgressBarCtl::SetPosition(int position, int total) {
  if ((position == -1 && total == -1) || disabled_) return false;
  if (position == position_ && total == total_) return true;
  if (position < position_) clear_before_fill_ = true;
  position_ = position;
  total_ = total;
  // Before the window exists the values are only stored, and CreateHook makes the text from them.
  if (hwnd_ != nullptr) {
    const auto labels = ProgressLabels(position_, total_);
    SetWindowText(hwnd_, (labels.first + u" " + labels.second).c_str());
    // No erase is needed, since OnPaint covers the whole client area.
    InvalidateRect(hwnd_, nullptr, FALSE);
  }
  return true;
}

void ProgressBarCtl::DrawLabels(HDC dc) {
  ResourceLoader* loader = VKD_Global::GetGlobal()->resources.get();
  // Without a loader or a font, the labels are drawn in the font the device context already has.
  HFONT font = loader != nullptr ? loader->CreateFontOfKind(kFontKind, false, 12, false) : nullptr;
  HGDIOBJ old_font = font != nullptr ? SelectObject(dc, font) : nullptr;
  SetBkColor(dc, background_);
  const auto [elapsed, total] = ProgressLabels(position_, total_);
  RECT first = first_label_, second = second_label_;
  if (flags_ == kLabelsAround) {
    DrawText(dc, elapsed.c_str(), -1, &first, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    DrawText(dc, total.c_str(), -1, &second, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
  } else if (flags_ == kLabelRight) {
    DrawText(dc, elapsed.c_str(), -1, &first, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    DrawText(dc, total.c_str(), -1, &second, DT_RIGHT | DT_SINGLELINE);
  } else {
    DrawText(dc, elapsed.c_str(), -1, &first, DT_RIGHT | DT_SINGLELINE);
    DrawText(dc, total.c_str(), -1, &second, DT_RIGHT | DT_SINGLELINE);
  }
  if (font != nullptr) {
    // A font must not be deleted while it is selected, so the old one goes back first.
    SelectObject(dc, old_font);
    DeleteObject(font);
  }
}

void ProgressBarCtl::Fill(HDC dc) {
  const RECT interior{bar_.left + 1, bar_.top + 1, bar_.right, bar_.bottom};
  HBRUSH white = reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  // This branch also keeps a total of zero away from the division below.
  if (total_ == 0 || position_ == 0) {
    FillRect(dc, &interior, white);
  } else {
    if (clear_before_fill_) FillRect(dc, &interior, white);
    const int position = std::min(position_, total_);
    // The product is taken in 64 bits because pixels times milliseconds can exceed an int. A bar
    // from 37 to 163 has 125 inner pixels, so 2500 of 10000 ms fills 31 of them.
    const int width = static_cast<int>(static_cast<int64_t>(bar_.right - bar_.left - 1) * position / total_);
    const RECT done{bar_.left + 1, bar_.top + 1, bar_.left + 1 + width, bar_.bottom};
    HBRUSH highlight = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
    FillRect(dc, &done, highlight);
    DeleteObject(highlight);
  }
  clear_before_fill_ = false;
}

bool ProgressBarCtl::OnPaint(HDC dc, const PAINTSTRUCT&) {
  RECT client{};
  ClientRect(&client);
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
  HGDIOBJ old_bitmap = SelectObject(memory, bitmap);
  HBRUSH background = CreateSolidBrush(background_);
  FillRect(memory, &client, background);
  DeleteObject(background);
  // The frame lies one pixel outside the bar, so filling the bar cannot paint over it.
  const RECT outer{bar_.left - 1, bar_.top - 1, bar_.right + 1, bar_.bottom + 1};
  if (!disabled_) FillRect(memory, &outer, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(disabled_ ? COLOR_INACTIVEBORDER : COLOR_ACTIVEBORDER));
  HGDIOBJ old_pen = SelectObject(memory, pen);
  // The frame's four sides leave each corner pixel out.
  DrawLine(memory, outer.left + 1, outer.top, outer.right, outer.top);
  DrawLine(memory, outer.right, outer.top + 1, outer.right, outer.bottom);
  DrawLine(memory, outer.right - 1, outer.bottom, outer.left, outer.bottom);
  DrawLine(memory, outer.left, outer.bottom - 1, outer.left, outer.top);
  SelectObject(memory, old_pen);
  DeleteObject(pen);
  if (!disabled_) {
    DrawLabels(memory);
    Fill(memory);
  }
  BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
  // The bitmap is taken out of the memory context before it is deleted.
  SelectObject(memory, old_bitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return true;
}

// ---- ToolbarCtl ---------------------------------------------------------------------------------

ToolbarCtl::~ToolbarCtl() {
  // The bars are children of the toolbar window, so they go before it. The window may already have
  // gone with its parent, hence the IsWindow test.
  children_.clear();
  last_ = nullptr;
  if (hwnd_ != nullptr && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  hwnd_ = nullptr;
}

bool ToolbarCtl::Create(HWND parent, DWORD style, int id, int, HINSTANCE module, UINT, const TBBUTTON* buttons,
                        int count, int button_width, int button_height, int, int) {
  if (parent == nullptr) return false;
  InitCommonControls();
  // The toolbar starts with no size; its owner moves it into place afterwards.
  hwnd_ = CreateWindowEx(0, TOOLBARCLASSNAME, u"", style, 0, 0, 0, 0, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
  if (hwnd_ == nullptr) return false;
  module_ = module;
  // The control must know the size of the button structure before any button is added.
  SendMessage(hwnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessage(hwnd_, TB_SETBUTTONSIZE, 0, MAKELPARAM(button_width, button_height));
  SendMessage(hwnd_, TB_ADDBUTTONS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buttons));
  toolbar_procedure = reinterpret_cast<WNDPROC>(
      SetWindowLongPtr(hwnd_, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ToolbarProcedure)));
  return true;
}

bool ToolbarCtl::SetTooltips(int count, const char16_t* const* texts) {
  if (hwnd_ == nullptr || count == 0 || texts == nullptr) return false;
  SendMessage(hwnd_, TB_SETTOOLTIPS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(texts));
  return true;
}

bool ToolbarCtl::EnableButton(int command, bool on) {
  return hwnd_ != nullptr &&
         SendMessage(hwnd_, TB_ENABLEBUTTON, static_cast<WPARAM>(command), MAKELPARAM(on ? 1 : 0, 0)) != 0;
}

// The mask decides which of the new command and image take effect. A button is found by its
// current command, so after a change of command it answers only to the new one. Returns false when
// the control refuses, for instance because no button has that command.
bool ToolbarCtl::SetButton(int command, DWORD mask, int new_command, int image) {
  if (hwnd_ == nullptr) return false;
  TBBUTTONINFO info{};
  info.cbSize = sizeof(info);
  info.dwMask = mask;
  info.idCommand = new_command;
  info.iImage = image;
  return SendMessage(hwnd_, TB_SETBUTTONINFO, static_cast<WPARAM>(command), reinterpret_cast<LPARAM>(&info)) != 0;
}

int ToolbarCtl::Height() const {
  if (hwnd_ == nullptr) return 0;
  RECT client{};
  GetClientRect(hwnd_, &client);
  return client.bottom - client.top;
}

// The returned pointer is borrowed: the toolbar owns the bar, and the pointer ends with the
// toolbar. Null when there is no toolbar window or the bar's window cannot be created.
ProgressBarCtl* ToolbarCtl::AddProgressBar(int x, int width, int kind) {
  if (hwnd_ == nullptr) return nullptr;
  const ScreenDensity dpi = Density();
  std::unique_ptr<ProgressBarCtl> bar =
      kind == kLabelsAround ? std::make_unique<ProgressBarCtl>(Scale(2, dpi.x), Scale(13, dpi.y),
                                                               GetSysColor(COLOR_BTNFACE), 0, kLabelsAround)
                            : std::make_unique<ProgressBarCtl>();
  if (!bar->Create(kProgressBarClass, u"", WS_CHILD | WS_VISIBLE, x, 0, width, Height(), module_, hwnd_, nullptr,
                   nullptr)) {
    return nullptr;
  }
  last_ = bar.get();
  children_.push_back(std::move(bar));
  return last_;
}

}  // namespace messaging::voicemail
