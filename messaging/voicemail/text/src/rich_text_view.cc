/*
 * Shows a message text with links and animated icons in a child window. SetText replaces icon
 * codes, detects links and has Wrap cut the text into lines of runs. Layout turns the lines from
 * the scroll position down into pieces with rectangles, which painting, hit testing and link
 * selection all use. Runs and pieces point into links_, and the selection is an index into
 * pieces_, so a change of text, lines or scroll position must be followed by Layout, which drops
 * the old selection. Long text scrolls by bars or, outside scroll bar mode, by a timer.
 */
#include "messaging/voicemail/text/rich_text_view.h"

#include <algorithm>
#include <cstring>

#include "messaging/voicemail/framework/drawing.h"
#include "messaging/voicemail/framework/media_hooks.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/kernel/kernel.h"
#include "platform/shell/shell.h"
#include "platform/ui/dialog/dialog.h"

namespace messaging::voicemail {
namespace {

constexpr int kTextVScrollTimeOut = 88;
constexpr int kTextVScrollDelayTime = 90;
constexpr int kMinArea = 5;
// Limits how much is measured for one wrapped line, which also caps a wrapped line at 512
// characters.
constexpr int kMeasureChars = 512;
constexpr int kScrollBarPixels = 13;  // at 96 dpi: the host's client area keeps the bars' room
constexpr UINT kIconPeriodMs = 100;
constexpr UINT kBreakFormat = DT_NOPREFIX | DT_VCENTER | DT_SINGLELINE;

bool IsBreak(char16_t c) { return c == u'\r' || c == u'\n'; }

// Works on each channel apart and stops at 0, so no channel borrows from its neighbour: 200
// becomes 195, 3 becomes 0.
COLORREF Darker(COLORREF colour) {
  auto channel = [](int value) { return value < 6 ? 0 : value - 5; };
  return RGB(channel(colour & 0xFF), channel((colour >> 8) & 0xFF), channel((colour >> 16) & 0xFF));
}

// The position a scroll code asks for: a line or a page within the range, the track position,
// the top (6) or the bottom (7); other codes keep the position.
int ScrollTarget(const SCROLLINFO& info, WORD code) {
  // Line and page steps stop at the ends: from position 8 with a page of 5 and a maximum of 10, a
  // page down gives 10.
  const int page = static_cast<int>(info.nPage);
  switch (code) {
    case SB_LINEUP: return std::max(info.nMin, info.nPos - 1);
    case SB_LINEDOWN: return std::min(info.nMax, info.nPos + 1);
    case SB_PAGEUP: return std::max(info.nMin, info.nPos - page);
    case SB_PAGEDOWN: return std::min(info.nMax, info.nPos + page);
    case SB_THUMBTRACK: return info.nTrackPos;
    case 6: return info.nMin;
    case 7: return info.nMax;
    default: return info.nPos;
  }
}

void DrawRectangle(HDC dc, const RECT& rect, int style, COLORREF colour) {
  HPEN pen = CreatePen(style, 1, colour);
  HGDIOBJ old = SelectObject(dc, pen);
  DrawFrame(dc, RECT{rect.left, rect.top, rect.right - 1, rect.bottom - 1});
  // The old pen goes back first, since a pen must not be deleted while it is selected.
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

struct RichTextViewMap {
  static const MessageMapEntry kEntries[];
};
#define RTV_ENTRY(message, member) \
  {MapKind::kMessage, message, &MapThunk<RichTextView, &RichTextView::member>, 0}
// The numbers are window messages: 0x05 is WM_SIZE, 0x113 is WM_TIMER, and 0x4CD lies in the range
// that window classes use for their own.
const MessageMapEntry RichTextViewMap::kEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    RTV_ENTRY(0x05, OnSize),
    RTV_ENTRY(0x18, OnShowWindow),
    RTV_ENTRY(0x0C, OnSetText),
    RTV_ENTRY(0x0D, OnGetText),
    RTV_ENTRY(0x30, OnSetFont),
    RTV_ENTRY(0x31, OnGetFont),
    RTV_ENTRY(0x14, OnEraseBackground),
    RTV_ENTRY(0x114, OnHScroll),
    RTV_ENTRY(0x115, OnVScroll),
    RTV_ENTRY(0x215, OnCaptureChanged),
    RTV_ENTRY(0x200, OnMouseMove),
    RTV_ENTRY(0x201, OnLButtonDown),
    RTV_ENTRY(0x202, OnLButtonUp),
    RTV_ENTRY(0x07, OnSetFocus),
    RTV_ENTRY(0x101, OnKeyUp),
    RTV_ENTRY(0x06, OnActivate),
    RTV_ENTRY(0x4CD, OnActivateLink),
    RTV_ENTRY(0x100, OnKeyDown),
    RTV_ENTRY(0x113, OnTimer),
    {MapKind::kEnd, 0, nullptr, 0},
};
#undef RTV_ENTRY
const MessageMap RichTextView::kMap = {&WndBase::kMessageMap, RichTextViewMap::kEntries};
const MessageMap* RichTextView::GetMessageMap() const { return &kMap; }

RichTextView::RichTextView() {
  LOGFONT font{};
  // A negative height asks for characters of 11 pixels, not for a cell of that height.
  font.lfHeight = -11;
  font.lfWeight = 400;
  default_font_ = CreateFontIndirect(&font);
}

RichTextView::~RichTextView() {
  if (timer_ != 0 && hwnd_ != nullptr) KillTimer(hwnd_, kAutoScrollTimer);
  if (dc_ != nullptr) ReleaseDC(hwnd_, dc_);
  // set_font_ is not deleted here: it came with WM_SETFONT and belongs to the sender.
  for (HFONT font : {text_font_, link_font_, default_font_}) {
    if (font != nullptr) DeleteObject(font);
  }
}

bool RichTextView::CreateView(HWND parent, const RECT& rect, DWORD style, DWORD options, TextIconTable* icons) {
  // Set before Create, because messages such as WM_SIZE can arrive while the window is being made
  // and their handlers read these fields.
  options_ = options;
  style_ = style;
  icons_ = icons;
  const ScreenDensity density = Density();
  dpi_x_ = density.x;
  dpi_y_ = density.y;
  if (!Create(u"RichTextViewClass", u"", WS_CHILD | WS_VISIBLE | style, rect.left, rect.top, rect.right - rect.left,
              rect.bottom - rect.top, nullptr, parent, nullptr, nullptr) ||
      hwnd_ == nullptr) {
    return false;
  }
  // Kept until the destructor, so that text can be measured and links highlighted outside of
  // painting.
  dc_ = GetDC(hwnd_);
  RebuildFonts();
  return true;
}

void RichTextView::SetColours(COLORREF background, COLORREF text, COLORREF selected_link) {
  background_ = background;
  text_colour_ = text;
  selected_colour_ = selected_link;
}

// Zero or less goes back to the height of the base font. The lines are not wrapped again here and
// keep their measures until the next Wrap.
void RichTextView::SetPointSize(int points) {
  point_size_ = points;
  use_point_size_ = points > 0;
  RebuildFonts();
}

// Both fonts are copies of one base, the font set by message or else the default, and differ in
// their underline.
void RichTextView::RebuildFonts() {
  LOGFONT base{};
  GetObject(set_font_ != nullptr ? set_font_ : default_font_, sizeof(base), &base);
  // A point is 1/72 inch: 12 points at 96 dpi give 16 pixels.
  if (use_point_size_) base.lfHeight = dpi_y_ * point_size_ / 72;
  LOGFONT plain = base;
  plain.lfUnderline = (style_ & kRichTextUnderlineText) ? 1 : 0;
  LOGFONT link = base;
  link.lfUnderline = (style_ & (kRichTextUnderlineLinks | kRichTextFrameLinks)) ? 1 : 0;
  // Neither font may still be selected in dc_ at this point, which is why the measuring code puts
  // the old font back each time.
  for (HFONT font : {text_font_, link_font_}) {
    if (font != nullptr) DeleteObject(font);
  }
  text_font_ = CreateFontIndirect(&plain);
  link_font_ = CreateFontIndirect(&link);
}

// ---- messages
// ------------------------------------------------------------------------------

LRESULT RichTextView::OnSize(WPARAM, LPARAM) {
  // Showing or hiding a scroll bar inside Wrap changes the client area and sends this message
  // again; the flag keeps that from starting a second wrap.
  if (!wrapping_) Wrap(IsWindowVisible(hwnd_) != FALSE);
  return 0;
}

LRESULT RichTextView::OnShowWindow(WPARAM wParam, LPARAM) {
  if (wParam != 0) Wrap(false);
  return 0;
}

LRESULT RichTextView::OnSetText(WPARAM, LPARAM lParam) {
  SetText(reinterpret_cast<const char16_t*>(lParam));
  return 1;
}

LRESULT RichTextView::OnGetText(WPARAM wParam, LPARAM lParam) {
  auto* buffer = reinterpret_cast<char16_t*>(lParam);
  if (buffer == nullptr || wParam == 0 || text_.empty()) return 0;
  // The buffer size counts the closing null: a size of 5 takes at most 4 characters. The text
  // given out has tabs and icon codes already replaced by blanks.
  const size_t count = std::min(static_cast<size_t>(wParam) - 1, text_.size());
  std::copy_n(text_.data(), count, buffer);
  buffer[count] = 0;
  return static_cast<LRESULT>(count);
}

LRESULT RichTextView::OnSetFont(WPARAM wParam, LPARAM lParam) {
  set_font_ = reinterpret_cast<HFONT>(wParam);
  RebuildFonts();
  Wrap(LOWORD(lParam) != 0);
  return 0;
}

LRESULT RichTextView::OnGetFont(WPARAM, LPARAM) {
  return reinterpret_cast<LRESULT>(set_font_ != nullptr ? set_font_ : default_font_);
}

LRESULT RichTextView::OnCaptureChanged(WPARAM, LPARAM) {
  UnselectLink();
  return 0;
}

LRESULT RichTextView::OnLButtonUp(WPARAM, LPARAM) {
  captured_ = false;
  return 0;
}

LRESULT RichTextView::OnSetFocus(WPARAM wParam, LPARAM lParam) { return DefaultProcedure(hwnd_, 0x07, wParam, lParam); }

LRESULT RichTextView::OnKeyDown(WPARAM wParam, LPARAM) {
  // OnKeyUp acts on Enter only after this, so a key pressed in another window and released here
  // does nothing.
  if (SelectionMode() && wParam == 13) enter_pressed_ = true;
  return 0;
}

LRESULT RichTextView::OnActivateLink(WPARAM wParam, LPARAM) {
  if (wParam == 1 && SelectionMode()) FireSelectedLink();
  return 0;
}

// The auto-scroll tick (how the text advances is this view's choice): once the
// delay has passed, one line per period, back to the top after the last line.
// The icon timer animates the icons.
LRESULT RichTextView::OnTimer(WPARAM wParam, LPARAM) {
  if (wParam == kIconTimer && icons_ != nullptr) {
    TickTextIcons(*icons_, hwnd_);
    return 0;
  }
  if (wParam != kAutoScrollTimer || lines_.empty()) return 0;
  // The unsigned difference stays right when the tick count wraps round.
  if (GetTickCount() - auto_scroll_start_ < static_cast<DWORD>(auto_scroll_delay_)) return 0;
  // With three lines the top line goes 0, 1, 2, 0; on each return to the top the delay starts
  // again.
  auto_scroll_line_ = auto_scroll_line_ + 1 < static_cast<int>(lines_.size()) ? auto_scroll_line_ + 1 : 0;
  if (auto_scroll_line_ == 0) auto_scroll_start_ = GetTickCount();
  Layout();
  Invalidate(nullptr, FALSE);
  return 0;
}

// ---- text, wrapping and layout
// ---------------------------------------------------------------

void RichTextView::SetText(const char16_t* text) {
  std::u16string expanded;
  for (const char16_t* p = text; p != nullptr && *p != 0; ++p) {
    // A tab becomes eight blanks wherever it stands; there are no tab stops.
    if (*p == u'\t') {
      expanded.append(8, u' ');
    } else {
      expanded.push_back(*p);
    }
  }
  // Done before the text is stored and searched for links, so that icon, link and line positions
  // all refer to the text with blanks.
  if ((options_ & kRichTextIcons) && icons_ != nullptr) {
    matches_.clear();
    ResetTextIcons(*icons_);
    RECT rect{};
    if (!FindTextIcons(*icons_, expanded, hwnd_, &rect, matches_, &match_count_)) return;
    LoadTextIcons(*icons_);
    if (!matches_.empty()) SetTimer(hwnd_, kIconTimer, kIconPeriodMs, nullptr);
  }
  text_ = std::move(expanded);
  // Stops the scrolling of the former text; Wrap starts it again if the new one needs it.
  if (timer_ != 0) {
    KillTimer(hwnd_, kAutoScrollTimer);
    timer_ = 0;
  }
  visible_height_ = 0;
  vertical_percent_ = 0;
  auto_scroll_line_ = 0;
  // Selection and pieces point into links_, so they are dropped before DetectLinks refills it. The
  // lines follow in Wrap.
  selected_piece_ = -1;
  selected_link_ = nullptr;
  pieces_.clear();
  DetectLinks(links_, text_, (options_ & kRichTextLinkDetection) != 0);
  needs_auto_scroll_ = false;
  single_line_wider_ = false;
  if (!ScrollBarMode()) {
    RECT client{};
    ClientRect(&client);
    HGDIOBJ old = SelectObject(dc_, text_font_);
    SIZE size{};
    GetTextExtentPoint32(dc_, text_.c_str(), static_cast<int>(text_.size()), &size);
    SelectObject(dc_, old);
    // A view with room for more than one line scrolls by lines. One with room for a single line
    // only notes whether the text is wider than the view, and if it is, Wrap does not start the
    // timer.
    if (client.bottom - client.top > TextHeight(dc_, text_font_)) {
      needs_auto_scroll_ = true;
    } else {
      single_line_wider_ = size.cx > client.right - client.left;
    }
  }
  Wrap(IsWindowVisible(hwnd_) != FALSE);
  if (SelectionMode()) {
    UnselectLink();
    // Selects the first link that is laid out and tells the parent. The pointer sent leads into
    // links_ and holds only until the next SetText.
    for (const LinkRecord& link : links_) {
      const int piece = FirstPieceOf(&link);
      if (piece < 0) continue;
      SelectPiece(piece);
      SendMessage(Parent(), kRichTextLinkSelected, reinterpret_cast<WPARAM>(selected_link_), 0);
      break;
    }
  }
}

// Takes the room of the bars and a margin off the client area. At 96 dpi a client 240 wide with a
// vertical bar gives 2 to 225: 13 for the bar and 2 on each side.
RECT RichTextView::TextArea() const {
  RECT area{};
  ClientRect(&area);
  // Read from the window each time, since Wrap shows and hides the bars as it goes.
  const DWORD style = static_cast<DWORD>(GetWindowLong(hwnd_, GWL_STYLE));
  if (style & kVerticalScrollStyle) area.right -= Scale(kScrollBarPixels, dpi_x_);
  if (style & kHorizontalScrollStyle) area.bottom -= Scale(kScrollBarPixels, dpi_y_);
  const int margin = Scale(2, dpi_x_);
  area.left += margin;
  area.right -= margin;
  return area;
}

void RichTextView::Wrap(bool repaint) {
  if (wrapping_ || hwnd_ == nullptr) return;
  wrapping_ = true;
  const bool add_bars = ScrollBarMode() && (style_ & kRichTextAddScrollBars);
  // Starts without bars to try the largest area first; a bar is added only when the text does not
  // fit.
  if (add_bars) {
    ShowScrollBar(hwnd_, SB_HORZ, FALSE);
    ShowScrollBar(hwnd_, SB_VERT, FALSE);
  }
  RECT area = TextArea();
  WrapOnce(area);
  if (add_bars && content_height_ > area.bottom - area.top) {
    ShowScrollBar(hwnd_, SB_VERT, TRUE);
    area = TextArea();
    // The vertical bar has made the area narrower, so the line cuts are no longer right.
    WrapOnce(area);
  }
  if (ScrollBarMode()) {
    // This bar takes only height, so the lines need not be cut again. Wrapped text never gets one.
    if (add_bars && !(style_ & kRichTextWrap) && widest_ > area.right - area.left) {
      ShowScrollBar(hwnd_, SB_HORZ, TRUE);
      area = TextArea();
    }
    SetScrollBars(area);
  } else if (!single_line_wider_ && content_height_ > area.bottom - area.top) {
    needs_auto_scroll_ = true;
    StartAutoScroll();
  }
  // Comes after the bars are set, because it reads the scroll positions from them.
  Layout();
  wrapping_ = false;
  if (repaint) Invalidate(nullptr, FALSE);
}

void RichTextView::WrapOnce(const RECT& area) {
  lines_.clear();
  content_height_ = 0;
  widest_ = 0;
  const int width = area.right - area.left;
  // In an area of 5 pixels or less either way no lines are made, and so nothing is drawn or
  // scrolled.
  if (text_.empty() || width <= kMinArea || area.bottom - area.top <= kMinArea) return;
  const int text_height = TextHeight(dc_, text_font_);
  const int blanks = icons_ != nullptr ? std::max(icons_->width_in_blanks, 1) : 1;
  // The icon whose blanks hold `position`, or -1.
  auto icon_at = [&](int32_t position) -> int {
    for (size_t i = 0; i < matches_.size(); ++i) {
      if (position >= matches_[i].position && position < matches_[i].position + blanks) return static_cast<int>(i);
    }
    return -1;
  };
  HGDIOBJ old = SelectObject(dc_, text_font_);
  const int32_t n = static_cast<int32_t>(text_.size());
  int32_t start = 0;
  // With <= a break at the very end still gives a line: "a" and a line feed make two lines, the
  // second empty.
  while (start <= n) {
    int32_t end = start;
    while (end < n && !IsBreak(text_[end])) ++end;
    int32_t position = start;
    // The body runs at least once, so an empty paragraph also gets its line.
    do {
      TextLine line;
      line.first = position;
      if (!(style_ & kRichTextWrap) || position == end) {
        line.count = end - position;
      } else {
        int fit = 0;
        const int count = std::min(end - position, kMeasureChars);
        GetTextExtentExPoint(dc_, text_.c_str() + position, count, width, &fit, nullptr, nullptr);
        // At least one character is taken even when none fits, or the loop would not end.
        int32_t cut = position + std::max(fit, 1);
        // A cut inside a word moves back behind the last blank: when 8 characters of "hello world"
        // fit, the cut goes from 8 to 6, giving "hello " and "world".
        if (cut < end && text_[cut] != u' ' && text_[cut - 1] != u' ') {
          int32_t blank = cut - 1;
          while (blank > position && text_[blank] != u' ') --blank;
          if (text_[blank] == u' ') cut = blank + 1;  // else a word longer than the line is cut
        }
        const int icon = cut < end ? icon_at(cut) : -1;
        // An icon's blanks are not split. With an icon at 10, two blanks wide, a cut at 11 moves
        // back to 10; if the line itself starts at 10 it moves on to 12, so that the line is not
        // empty.
        if (icon >= 0 && matches_[static_cast<size_t>(icon)].position != cut) {
          const int32_t icon_start = matches_[static_cast<size_t>(icon)].position;
          cut = icon_start > position ? icon_start : icon_start + blanks;
        }
        line.count = cut - position;
      }
      // The runs come before the height, since an icon can raise it: text of 14 with an icon of 16
      // gives 16.
      CutRuns(line);
      line.height = text_height;
      for (const TextRun& run : line.runs) {
        if (run.is_icon) {
          line.has_icon = true;
          line.height = std::max(line.height, icons_->icon_size);
        }
      }
      SIZE size{};
      GetTextExtentPoint32(dc_, text_.c_str() + line.first, line.count, &size);
      line.width = size.cx;
      content_height_ += line.height;
      widest_ = std::max(widest_, line.width);
      position += line.count;
      lines_.push_back(std::move(line));
    } while (position < end);
    // CR LF is one break; a lone CR or LF is one too.
    if (end >= n) break;
    start = end + ((text_[end] == u'\r' && end + 1 < n && text_[end + 1] == u'\n') ? 2 : 1);
  }
  SelectObject(dc_, old);
}

void RichTextView::CutRuns(TextLine& line) const {
  const int blanks = icons_ != nullptr ? std::max(icons_->width_in_blanks, 1) : 1;
  const int32_t end = line.first + line.count;
  int32_t position = line.first;
  while (position < end) {
    TextRun run;
    run.first = position;
    int32_t run_end = end;
    // An icon's blanks.
    for (size_t i = 0; i < matches_.size(); ++i) {
      const int32_t icon_start = matches_[i].position;
      if (position >= icon_start && position < icon_start + blanks) {
        run.is_icon = 1;
        run.icon = matches_[i].icon;
        run_end = std::min(end, icon_start + blanks);
        break;
      }
      // The next icon limits a text run; the nearest is found by minimum, so the order of the
      // matches does not matter.
      if (icon_start > position) run_end = std::min(run_end, icon_start);
    }
    // Icons come first: blanks of an icon inside a link's range make an icon run without a link.
    if (!run.is_icon) {
      for (const LinkRecord& link : links_) {
        if (position >= link.start && position <= link.end) {
          run.link = &link;
          run_end = std::min(run_end, link.end + 1);
          break;
        }
        // The links are in text order, so the first one further on limits the run and ends the
        // search.
        if (link.start > position) {
          run_end = std::min(run_end, link.start);
          break;
        }
      }
    }
    run.last = run_end - 1;
    line.runs.push_back(run);
    position = run_end;
  }
}

// Sets the bars from the remembered percentages, so that the place in the text is roughly kept
// when wrapping changes the number of lines.
void RichTextView::SetScrollBars(const RECT& area) {
  int longest = 0;
  for (const TextLine& line : lines_) longest = std::max(longest, line.count);
  // Horizontal units are characters, with half as many again on top: a longest line of 40 gives a
  // range of 60, and 50 percent is position 30.
  const int horizontal_range = longest * 3 / 2;
  SCROLLINFO h{sizeof(SCROLLINFO), SIF_RANGE | SIF_POS | SIF_PAGE, 0, horizontal_range, 0, 0, 0};
  h.nPos = horizontal_range * horizontal_percent_ / 100;
  // The page has the same share of the range as the view has of the widest line: range 60, area
  // 200 and widest 400 give 30.
  h.nPage =
      widest_ > 0 ? static_cast<UINT>(static_cast<int64_t>(horizontal_range) * (area.right - area.left) / widest_) : 0;
  SetScrollInfo(hwnd_, SB_HORZ, &h, TRUE);
  // Vertical units are lines, so the scroll position is the index of the first line shown.
  const int vertical_range = static_cast<int>(lines_.size());
  SCROLLINFO v{sizeof(SCROLLINFO), SIF_RANGE | SIF_POS | SIF_PAGE, 0, vertical_range, 0, 0, 0};
  v.nPos = vertical_range * vertical_percent_ / 100;
  v.nPage = content_height_ > 0
                ? static_cast<UINT>(static_cast<int64_t>(vertical_range) * (area.bottom - area.top) / content_height_)
                : 0;
  SetScrollInfo(hwnd_, SB_VERT, &v, TRUE);
}

void RichTextView::StartAutoScroll() {
  // Held within 50 to 1000 ms: a setting of 10 gives 50. The delay below is taken as it is.
  auto_scroll_period_ = std::clamp<int>(static_cast<int>(NumberSetting(kTextVScrollTimeOut)), 50, 1000);
  auto_scroll_start_ = GetTickCount();
  auto_scroll_delay_ = static_cast<int>(NumberSetting(kTextVScrollDelayTime));
  // Setting a timer under the same id replaces the running one, so wrapping again does not add a
  // second.
  timer_ = SetTimer(hwnd_, kAutoScrollTimer, static_cast<UINT>(auto_scroll_period_), nullptr);
}

int RichTextView::VerticalPosition() const {
  return ScrollBarMode() ? GetScrollPos(hwnd_, SB_VERT) : auto_scroll_line_;
}

void RichTextView::Layout() {
  // Must come before pieces_ is cleared, as it redraws the selected link from the old pieces. In
  // selection mode it keeps the link, hence the explicit reset below.
  UnselectLink();
  selected_piece_ = -1;
  selected_link_ = nullptr;
  pieces_.clear();
  const RECT area = TextArea();
  const int horizontal = ScrollBarMode() ? GetScrollPos(hwnd_, SB_HORZ) : 0;
  int y = area.top;
  HGDIOBJ old = SelectObject(dc_, text_font_);
  for (size_t index = static_cast<size_t>(std::max(VerticalPosition(), 0)); index < lines_.size(); ++index) {
    const TextLine& line = lines_[index];
    // With scroll bars only lines that fit entirely are shown; with auto-scroll the last may be
    // cut off at the bottom.
    if (ScrollBarMode() ? y + line.height > area.bottom : y >= area.bottom) break;
    // Horizontal scrolling goes by characters: position 5 drops the first five of each line.
    const int32_t shown_from = line.first + horizontal;
    int x = area.left;
    for (const TextRun& run : line.runs) {
      if (run.last < shown_from) continue;
      if (x > area.right) break;
      TextPiece piece;
      piece.run = run;
      piece.line = static_cast<int32_t>(index);
      // A run that is partly scrolled out keeps its remainder and starts at the left edge.
      piece.first_visible = std::max(run.first, shown_from);
      piece.visible_count = run.last - piece.first_visible + 1;
      int width = 0;
      int top = y;
      int height = line.height;
      if (run.is_icon) {
        width = icons_->icon_size;
        top = y + (line.height - icons_->icon_size) / 2;
        height = icons_->icon_size;
      } else {
        SelectObject(dc_, run.link != nullptr ? link_font_ : text_font_);
        SIZE size{};
        GetTextExtentPoint32(dc_, text_.c_str() + piece.first_visible, piece.visible_count, &size);
        width = size.cx;
      }
      piece.rect = RECT{x, top, x + width, top + height};
      x += width;
      pieces_.push_back(piece);
    }
    y += line.height;
  }
  SelectObject(dc_, old);
  visible_height_ = y - area.top;
  // Chains the pieces of one link, which may be spread over several lines, by index, so that the
  // whole link can be highlighted from any of them. Plain pieces in between do not break the
  // chain.
  int last_of_link = -1;
  for (int i = 0; i < static_cast<int>(pieces_.size()); ++i) {
    if (pieces_[static_cast<size_t>(i)].run.link == nullptr) continue;
    if (last_of_link >= 0 &&
        pieces_[static_cast<size_t>(last_of_link)].run.link == pieces_[static_cast<size_t>(i)].run.link) {
      pieces_[static_cast<size_t>(last_of_link)].next = i;
      pieces_[static_cast<size_t>(i)].previous = last_of_link;
    }
    last_of_link = i;
  }
}

// ---- link selection and drawing
// ------------------------------------------------------------

int RichTextView::FirstPieceOf(const LinkRecord* link) const {
  for (size_t i = 0; i < pieces_.size(); ++i) {
    if (pieces_[i].run.link == link) return static_cast<int>(i);
  }
  return -1;
}

// Only link pieces count. The edges are inclusive, so where two pieces touch the earlier one wins.
int RichTextView::PieceAt(POINT point) const {
  for (size_t i = 0; i < pieces_.size(); ++i) {
    const RECT& r = pieces_[i].rect;
    if (pieces_[i].run.link != nullptr && point.x >= r.left && point.x <= r.right && point.y >= r.top &&
        point.y <= r.bottom) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void RichTextView::DrawLinkPieces(int first, bool selected) {
  if (dc_ == nullptr) return;
  // Goes back to the head of the chain, so any piece of the link may be passed.
  while (first > 0 && pieces_[static_cast<size_t>(first)].previous >= 0)
    first = pieces_[static_cast<size_t>(first)].previous;
  HGDIOBJ old = SelectObject(dc_, selected ? link_font_ : text_font_);
  SetBkColor(dc_, background_);
  SetTextColor(dc_, selected ? selected_colour_ : text_colour_);
  for (int i = first; i >= 0; i = pieces_[static_cast<size_t>(i)].next) {
    TextPiece& piece = pieces_[static_cast<size_t>(i)];
    // The old frame is painted over before the text, while the new one is drawn after it; in the
    // other order the text could cover the frame or be cut by the erasing.
    if (!selected && (style_ & kRichTextFrameLinks)) DrawRectangle(dc_, piece.rect, PS_SOLID, background_);
    RECT rect = piece.rect;
    DrawText(dc_, text_.c_str() + piece.first_visible, piece.visible_count, &rect, kBreakFormat);
    if (selected && (style_ & kRichTextFrameLinks)) DrawRectangle(dc_, piece.rect, PS_DASH, Darker(selected_colour_));
  }
  SelectObject(dc_, old);
}

void RichTextView::SelectPiece(int piece) {
  if (piece < 0) return;
  const LinkRecord* link = pieces_[static_cast<size_t>(piece)].run.link;
  // The index is tested too, because in selection mode UnselectLink keeps the link without its
  // highlight; such a link has to be drawn again.
  if (link == selected_link_ && selected_piece_ >= 0) return;
  if (selected_link_ != nullptr && selected_link_ != link) UnselectLink();
  selected_link_ = link;
  selected_piece_ = piece;
  while (selected_piece_ > 0 && pieces_[static_cast<size_t>(selected_piece_)].previous >= 0) {
    selected_piece_ = pieces_[static_cast<size_t>(selected_piece_)].previous;
  }
  DrawLinkPieces(selected_piece_, true);
}

void RichTextView::UnselectLink() {
  // The index is tested against the present pieces before it is used to redraw.
  if (selected_piece_ >= 0 && static_cast<size_t>(selected_piece_) < pieces_.size())
    DrawLinkPieces(selected_piece_, false);
  selected_piece_ = -1;
  // In selection mode the link is remembered without a highlight, so that arrow keys and
  // FireSelectedLink can go on from it.
  if (!SelectionMode()) selected_link_ = nullptr;
}

LRESULT RichTextView::OnMouseMove(WPARAM, LPARAM lParam) {
  // The coordinates are signed: 0xFFFF is -1, a point just left of or above the view.
  const POINT point{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  RECT client{};
  ClientRect(&client);
  // Outside the view the highlight stays as it is.
  if (point.x < client.left || point.x >= client.right || point.y < client.top || point.y >= client.bottom) return 0;
  const int piece = PieceAt(point);
  if (piece >= 0) {
    SelectPiece(piece);
  } else {
    UnselectLink();
  }
  return 0;
}

POINT RichTextView::ToScreen(POINT point) const {
  RECT window{};
  WindowRect(&window);  // a client area starts at its window's corner here
  return POINT{point.x + window.left, point.y + window.top};
}

LRESULT RichTextView::OnLButtonDown(WPARAM, LPARAM lParam) {
  const POINT point{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  RECT client{};
  ClientRect(&client);
  const bool inside =
      point.x >= client.left && point.x < client.right && point.y >= client.top && point.y < client.bottom;
  const int piece = inside ? PieceAt(point) : -1;
  if (piece < 0) {
    // Posted, not sent, so this handler has returned before the parent acts.
    PostMessage(Parent(), kRichTextTappedOutside, 0, 0);
    return 0;
  }
  const LinkRecord* link = pieces_[static_cast<size_t>(piece)].run.link;
  if (SelectionMode()) {
    SelectPiece(piece);
    SendMessage(Parent(), kRichTextLinkSelected, reinterpret_cast<WPARAM>(selected_link_), 0);
    Invalidate(nullptr, FALSE);
  }
  captured_ = true;
  SHRGINFO gesture{sizeof(SHRGINFO), hwnd_, point, SHRG_RETURNCMD};
  SHRecognizeGesture(&gesture);
  // The parent gets a copy, since it may set a new text while handling the message, and that
  // refills links_. The copy lives only during the call, so the message has to be sent, not
  // posted.
  LinkRecord copy = *link;
  const POINT screen = ToScreen(point);
  SendMessage(Parent(), kRichTextLinkActivated, reinterpret_cast<WPARAM>(&copy),
              MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
  return 0;
}

void RichTextView::FireSelectedLink() {
  if (selected_link_ == nullptr) return;
  // A remembered link may have no highlighted piece; then its first piece in view is used, if
  // there is one.
  const int piece = selected_piece_ >= 0 ? selected_piece_ : FirstPieceOf(selected_link_);
  LPARAM where = 0;
  // The position stays 0 for a link out of view or of a type outside this range.
  if (selected_link_->type >= kLinkFtp && selected_link_->type <= kLinkPhone && piece >= 0) {
    const RECT& rect = pieces_[static_cast<size_t>(piece)].rect;
    POINT screen = ToScreen(POINT{rect.left, rect.bottom});
    if (options_ & kRichTextHosted) {
      screen = ToScreen(screen);
      screen.y -= Scale(20, dpi_y_);
    }
    where = MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y));
  }
  LinkRecord copy = *selected_link_;
  SendMessage(Parent(), kRichTextLinkActivated, reinterpret_cast<WPARAM>(&copy), where);
}

// ---- scrolling and keys
// ----------------------------------------------------------------------

LRESULT RichTextView::OnHScroll(WPARAM wParam, LPARAM) {
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd_, SB_HORZ, &info);
  const int position = ScrollTarget(info, LOWORD(wParam));
  // Kept as a percentage for SetScrollBars: position 30 in a range of 60 is 50. An empty range is
  // left out, as it would divide by zero.
  if (info.nMax - info.nMin != 0) horizontal_percent_ = position * 100 / (info.nMax - info.nMin);
  // Only the position is written back; range and page stay.
  info.fMask = SIF_POS;
  info.nPos = position;
  SetScrollInfo(hwnd_, SB_HORZ, &info, TRUE);
  Layout();
  Invalidate(nullptr, FALSE);
  SendMessage(Parent(), kRichTextScrolled, 2, 0);
  return 0;
}

LRESULT RichTextView::OnVScroll(WPARAM wParam, LPARAM) {
  RECT client{};
  ClientRect(&client);
  const DWORD style = static_cast<DWORD>(GetWindowLong(hwnd_, GWL_STYLE));
  const int bar = (style & kHorizontalScrollStyle) ? Scale(kScrollBarPixels, dpi_y_) : 0;
  // Nothing to scroll when the whole text fits beside the horizontal bar.
  if (client.bottom - client.top >= content_height_ + bar) return 0;
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd_, SB_VERT, &info);
  const WORD code = LOWORD(wParam);
  // A line step at either end does nothing.
  if ((code == SB_LINEUP && info.nPos <= info.nMin) || (code == SB_LINEDOWN && info.nPos >= info.nMax)) return 0;
  const int position = ScrollTarget(info, code);
  if (info.nMax - info.nMin != 0) vertical_percent_ = position * 100 / (info.nMax - info.nMin);
  const int before = info.nPos;
  info.fMask = SIF_POS;
  info.nPos = position;
  const int taken = SetScrollInfo(hwnd_, SB_VERT, &info, TRUE);
  // SetScrollInfo returns the position it really took, which the page limits: in a range of 0 to
  // 20 with a page of 5 the last is 16. If nothing moved there is nothing to lay out, except for
  // the jump to the bottom.
  if (taken == before && position != before && code != 7) return 0;
  if (!ScrollBarMode()) auto_scroll_line_ = taken;
  // Layout clears the selection, so it is saved here and highlighted again if the link is still in
  // view.
  const LinkRecord* selected = selected_link_;
  Layout();
  if (selected != nullptr) {
    selected_link_ = selected;
    const int piece = FirstPieceOf(selected);
    if (piece >= 0) SelectPiece(piece);
  }
  Invalidate(nullptr, FALSE);
  SendMessage(Parent(), kRichTextScrolled, 2, 1);
  return 0;
}

// Sent, not posted: the pieces are already rebuilt when this returns, which MoveSelection relies
// on.
void RichTextView::ScrollLine(bool up) { SendMessage(hwnd_, 0x115, up ? SB_LINEUP : SB_LINEDOWN, 0); }

void RichTextView::BringSelectionIntoSight(bool) {
  // The caller has made sure that a link is selected.
  const LinkRecord* selected = selected_link_;
  const LinkRecord* first_visible = nullptr;
  for (const TextPiece& piece : pieces_) {
    if (piece.run.link != nullptr) {
      first_visible = piece.run.link;
      break;
    }
  }
  if (first_visible == nullptr) return;
  // A link above the view is looked for from the top downwards, one below it from the bottom
  // upwards.
  const bool before = selected->start < first_visible->start;
  SendMessage(hwnd_, 0x115, before ? 6 : 7, 0);
  for (int guard = 0; guard <= static_cast<int>(lines_.size()); ++guard) {
    selected_link_ = selected;
    if (FirstPieceOf(selected) >= 0) break;
    const int position = GetScrollPos(hwnd_, SB_VERT);
    ScrollLine(!before);
    // The end of the range is reached, so further steps would show nothing new.
    if (GetScrollPos(hwnd_, SB_VERT) == position) break;
  }
  selected_link_ = selected;
  const int piece = FirstPieceOf(selected);
  if (piece >= 0) SelectPiece(piece);
}

LRESULT RichTextView::OnKeyUp(WPARAM wParam, LPARAM lParam) {
  const WPARAM key = wParam;
  if (options_ & kRichTextHosted) {
    // A hosted view keeps only the up and down arrows; other keys go to the parent, in selection
    // mode too.
    if (key != 0x26 && key != 0x28) {
      SendMessage(Parent(), 0x101, wParam, lParam);
      return 0;
    }
  }
  if (SelectionMode()) {
    if (key == 13 && selected_link_ != nullptr) {
      if (enter_pressed_) {
        enter_pressed_ = false;
        SendMessage(hwnd_, kRichTextScrolled, 1, 0);
      }
    } else if (key >= 0x25 && key <= 0x28) {
      // A selection that was scrolled away is brought back first, so that the move starts from it.
      if (selected_link_ != nullptr && FirstPieceOf(selected_link_) < 0) {
        bool any_visible = false;
        for (const TextPiece& piece : pieces_) any_visible = any_visible || piece.run.link != nullptr;
        if (any_visible) BringSelectionIntoSight(key == 0x25 || key == 0x26);
      }
      if (selected_link_ != nullptr) MoveSelection(key == 0x25 || key == 0x26);
    }
    return 0;
  }
  if (key == 0x25 || key == 0x27) {
    SendMessage(Parent(), 0x101, wParam, lParam);
  } else if (key == 0x26 || key == 0x28) {
    ScrollLine(key == 0x26);
  } else {
    return DefaultProcedure(hwnd_, 0x101, wParam, lParam);
  }
  return 0;
}

// Moves the selection by one link in text order, scrolling at most one line per step towards the
// target. The target is held as a link, not as a piece, since scrolling rebuilds the pieces.
void RichTextView::MoveSelection(bool backwards) {
  const LinkRecord* current = selected_link_;
  const RECT area = TextArea();
  const LinkRecord* target = nullptr;
  // Compared by address, because two records may have the same content.
  auto it = std::find_if(links_.begin(), links_.end(), [&](const LinkRecord& l) { return &l == current; });
  const int first = FirstPieceOf(current);
  if (backwards) {
    // The start of the link is cut off, so the view scrolls to show it and the selection stays.
    if (first >= 0 && current->start < pieces_[static_cast<size_t>(first)].first_visible) {
      ScrollLine(true);
      target = current;
    } else if (it != links_.begin() && it != links_.end()) {
      target = &*std::prev(it);
    }
  } else {
    int last = first;
    while (last >= 0 && pieces_[static_cast<size_t>(last)].next >= 0) last = pieces_[static_cast<size_t>(last)].next;
    // The link's last piece reaches below the area: show the rest before going on to the next
    // link.
    if (last >= 0 && pieces_[static_cast<size_t>(last)].rect.bottom > area.bottom) {
      ScrollLine(false);
      target = current;
    } else if (it != links_.end() && std::next(it) != links_.end()) {
      target = &*std::next(it);
    }
  }
  // No further link this way, so the key just scrolls a line.
  if (target == nullptr) {
    ScrollLine(backwards);
    Invalidate(nullptr, FALSE);
    return;
  }
  int piece = FirstPieceOf(target);
  if (piece < 0) {
    ScrollLine(backwards);
    // Only the newly revealed line is searched.
    const int32_t revealed = pieces_.empty() ? -1 : (backwards ? pieces_.front().line : pieces_.back().line);
    piece = FirstPieceOf(target);
    if (piece >= 0 && pieces_[static_cast<size_t>(piece)].line != revealed) piece = -1;
  }
  if (piece >= 0) {
    // With both fields cleared, SelectPiece draws the highlight even when the target is the link
    // that was selected before.
    if (target != current) UnselectLink();
    selected_piece_ = -1;
    selected_link_ = nullptr;
    SelectPiece(piece);
    SendMessage(Parent(), kRichTextLinkSelected, reinterpret_cast<WPARAM>(selected_link_), 0);
  }
  Invalidate(nullptr, FALSE);
}

// ---- paint
// -----------------------------------------------------------------------------------

bool RichTextView::OnPaint(HDC dc, const PAINTSTRUCT&) {
  if (dc == nullptr) return false;
  RECT client{};
  ClientRect(&client);
  // The whole client area is filled at each paint, so the Invalidate calls in this view do not ask
  // for erasing.
  HBRUSH brush = CreateSolidBrush(background_);
  FillRect(dc, &client, brush);
  DeleteObject(brush);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, text_colour_);
  HGDIOBJ old = SelectObject(dc, text_font_);
  for (const TextPiece& piece : pieces_) {
    if (piece.run.is_icon) {
      const TextIconSlot* slot =
          icons_ != nullptr && piece.run.icon >= 0 && static_cast<size_t>(piece.run.icon) < icons_->slots.size()
              ? &icons_->slots[static_cast<size_t>(piece.run.icon)]
              : nullptr;
      // An icon without a rendered frame leaves its place blank.
      if (slot == nullptr || slot->bitmap == nullptr) continue;
      BITMAPINFO info{};
      std::memcpy(&info.bmiHeader, slot->bitmap, sizeof(BITMAPINFOHEADER));
      void* bits = nullptr;
      HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
      if (bitmap == nullptr || bits == nullptr) continue;
      // The byte count comes from the frame's own header, whose height is positive as the rows go
      // bottom up.
      std::memcpy(
          bits, static_cast<const uint8_t*>(slot->bitmap) + sizeof(BITMAPINFOHEADER),
          static_cast<size_t>(DibRowBytes(info.bmiHeader.biWidth, 24)) * static_cast<size_t>(info.bmiHeader.biHeight));
      HDC memory = CreateCompatibleDC(dc);
      HGDIOBJ previous = SelectObject(memory, bitmap);
      BitBlt(dc, piece.rect.left, piece.rect.top, piece.rect.right - piece.rect.left,
             piece.rect.bottom - piece.rect.top, memory, 0, 0, SRCCOPY);
      // The bitmap has to leave the memory DC before it can be deleted.
      SelectObject(memory, previous);
      DeleteDC(memory);
      DeleteObject(bitmap);
      continue;
    }
    SelectObject(dc, piece.run.link != nullptr ? link_font_ : text_font_);
    ExtTextOut(dc, piece.rect.left, piece.rect.top, ETO_CLIPPED, &piece.rect, text_.c_str() + piece.first_visible,
               static_cast<UINT>(piece.visible_count), nullptr);
  }
  SelectObject(dc, old);
  if (selected_piece_ >= 0) {
    // DrawLinkPieces draws on dc_, so the paint DC stands in for it here. The measuring DC must be
    // put back, as wrapping and layout use it later.
    HDC measuring = dc_;
    dc_ = dc;
    DrawLinkPieces(selected_piece_, true);
    dc_ = measuring;
  }
  return true;
}

}  // namespace messaging::voicemail
