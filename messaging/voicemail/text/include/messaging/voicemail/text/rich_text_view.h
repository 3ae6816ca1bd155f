// RichTextView: a child window that shows a message text wrapped into lines,
// with text icons (animated GIFs in place of their codes), underlined links
// that can be selected by key or tap, scroll bars or an auto-scroll timer, and
// private messages to its parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/window.h"
#include "messaging/voicemail/text/links.h"
#include "messaging/voicemail/text/text_icons.h"

namespace messaging::voicemail {

// Option flags (the creator's).
inline constexpr DWORD kRichTextIcons = 0x100;
inline constexpr DWORD kRichTextScrollBars = 0x600;  // both bits: scroll-bar mode
inline constexpr DWORD kRichTextHosted = 0x800;
inline constexpr DWORD kRichTextLinkDetection = 0x1000;
inline constexpr DWORD kRichTextLinkSelection = 0x2000;
// Window style bits.
inline constexpr DWORD kRichTextWrap = 0x1;
inline constexpr DWORD kRichTextAddScrollBars = 0x2;
inline constexpr DWORD kRichTextUnderlineText = 0x4;
inline constexpr DWORD kRichTextUnderlineLinks = 0x8;
inline constexpr DWORD kRichTextFrameLinks = 0x10;
// Messages to the parent, and the view's own.
inline constexpr UINT kRichTextLinkSelected = 0x526;
inline constexpr UINT kRichTextLinkActivated = 0x4E2;
inline constexpr UINT kRichTextTappedOutside = 0x500;
inline constexpr UINT kRichTextScrolled = 0x4CD;  // to the parent (2, bar); to the view (1): fire
inline constexpr UINT_PTR kAutoScrollTimer = 0xFFFF;
inline constexpr UINT_PTR kIconTimer = 0xFFFE;

struct TextRun {
  int32_t first = 0;
  int32_t last = 0;  // inclusive
  int32_t icon = -1;
  int32_t is_icon = 0;
  const LinkRecord* link = nullptr;
};

struct TextLine {
  std::vector<TextRun> runs;
  int32_t first = 0;  // first character
  int32_t count = 0;  // characters
  int32_t height = 0;
  int32_t width = 0;
  bool has_icon = false;
};

struct TextPiece {
  TextRun run;
  RECT rect{};
  int32_t first_visible = 0;
  int32_t visible_count = 0;
  int32_t previous = -1;  // pieces of the same link, in text order (indices of
                          // the view's pieces)
  int32_t next = -1;
  int32_t line = 0;  // the text line it shows
};

class RichTextView : public WndBase {
 public:
  RichTextView();
  ~RichTextView() override;

  // Creates the view as a visible child of `parent` over `rect` with the style
  // bits (and the platform's scroll-bar bits) in `style` and the option flags;
  // `icons` (may be null) stays the creator's. Colours: white background, black
  // text, blue selected links; the default font is the system font at 11
  // pixels.
  bool CreateView(HWND parent, const RECT& rect, DWORD style, DWORD options, TextIconTable* icons = nullptr);
  void SetColours(COLORREF background, COLORREF text, COLORREF selected_link);
  // Fonts made `points` high (vertical pixels per inch x points / 72) from now
  // on.
  void SetPointSize(int points);

  const MessageMap* GetMessageMap() const override;
  bool OnPaint(HDC dc, const PAINTSTRUCT& paint) override;

  // What a test or the paint operation reads.
  const std::u16string& text() const { return text_; }
  const LinkList& links() const { return links_; }
  const std::vector<TextLine>& lines() const { return lines_; }
  const std::vector<TextPiece>& pieces() const { return pieces_; }
  const LinkRecord* selected_link() const { return selected_link_; }
  const std::vector<TextIconMatch>& icon_matches() const { return matches_; }
  bool needs_auto_scroll() const { return needs_auto_scroll_; }
  UINT_PTR auto_scroll_timer() const { return timer_; }
  int content_height() const { return content_height_; }
  int widest_line() const { return widest_; }
  HFONT text_font() const { return text_font_; }
  HFONT link_font() const { return link_font_; }

  static const MessageMap kMap;

 private:
  friend struct RichTextViewMap;
  LRESULT OnSize(WPARAM, LPARAM);
  LRESULT OnShowWindow(WPARAM, LPARAM);
  LRESULT OnSetText(WPARAM, LPARAM);
  LRESULT OnGetText(WPARAM, LPARAM);
  LRESULT OnSetFont(WPARAM, LPARAM);
  LRESULT OnGetFont(WPARAM, LPARAM);
  LRESULT OnEraseBackground(WPARAM, LPARAM) { return 1; }
  LRESULT OnHScroll(WPARAM, LPARAM);
  LRESULT OnVScroll(WPARAM, LPARAM);
  LRESULT OnCaptureChanged(WPARAM, LPARAM);
  LRESULT OnMouseMove(WPARAM, LPARAM);
  LRESULT OnLButtonDown(WPARAM, LPARAM);
  LRESULT OnLButtonUp(WPARAM, LPARAM);
  LRESULT OnSetFocus(WPARAM, LPARAM);
  LRESULT OnKeyUp(WPARAM, LPARAM);
  LRESULT OnActivate(WPARAM, LPARAM) { return 0; }
  LRESULT OnActivateLink(WPARAM, LPARAM);
  LRESULT OnKeyDown(WPARAM, LPARAM);
  LRESULT OnTimer(WPARAM, LPARAM);

  void SetText(const char16_t* text);
  void RebuildFonts();
  void Wrap(bool repaint);
  void WrapOnce(const RECT& area);
  void CutRuns(TextLine& line) const;
  void SetScrollBars(const RECT& area);
  void StartAutoScroll();
  void Layout();
  RECT TextArea() const;
  bool ScrollBarMode() const { return (options_ & kRichTextScrollBars) == kRichTextScrollBars; }
  bool SelectionMode() const { return (options_ & kRichTextLinkSelection) != 0; }
  int PieceAt(POINT point) const;
  void SelectPiece(int piece);
  void UnselectLink();
  void DrawLinkPieces(int first, bool selected);
  int FirstPieceOf(const LinkRecord* link) const;
  void ScrollLine(bool up);
  void MoveSelection(bool backwards);
  void BringSelectionIntoSight(bool up_key);
  void FireSelectedLink();
  POINT ToScreen(POINT point) const;
  int VerticalPosition() const;

  std::u16string text_;
  LinkList links_;
  std::vector<TextLine> lines_;
  std::vector<TextPiece> pieces_;
  TextIconTable* icons_ = nullptr;
  std::vector<TextIconMatch> matches_;
  int32_t match_count_ = 0;
  UINT_PTR timer_ = 0;
  HDC dc_ = nullptr;
  COLORREF background_ = RGB(255, 255, 255);
  COLORREF text_colour_ = RGB(0, 0, 0);
  COLORREF selected_colour_ = RGB(0, 0, 255);
  int widest_ = 0;
  int content_height_ = 0;
  int vertical_percent_ = 0;
  int horizontal_percent_ = 0;
  bool wrapping_ = false;
  HFONT set_font_ = nullptr;
  HFONT default_font_ = nullptr;
  HFONT text_font_ = nullptr;
  HFONT link_font_ = nullptr;
  int point_size_ = 0;
  bool use_point_size_ = false;
  bool needs_auto_scroll_ = false;
  bool single_line_wider_ = false;
  int selected_piece_ = -1;
  const LinkRecord* selected_link_ = nullptr;
  int auto_scroll_period_ = 300;
  DWORD auto_scroll_start_ = 0;
  int auto_scroll_delay_ = 0;
  int auto_scroll_line_ = 0;  // the first line shown outside scroll-bar mode
  int visible_height_ = 0;
  DWORD options_ = 0;
  DWORD style_ = 0;
  bool enter_pressed_ = false;
  bool captured_ = false;
  int dpi_x_ = 96;
  int dpi_y_ = 96;
};

}  // namespace messaging::voicemail
