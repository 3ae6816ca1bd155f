// The rich text view with the host's fixed DejaVu metrics: line breaks and wrapping, the scroll
// bar that comes with a taller text, scrolling at the end, keys with and without links, taps and
// tap-and-hold on links, link selection by keys, and the view rendered to PNG for a person.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/drawing.h"
#include "messaging/voicemail/framework/tests/engine_fixture.h"
#include "messaging/voicemail/text/rich_text_view.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/testing/testing.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/screen/screen.h"

namespace messaging::voicemail::testing {
namespace {

// Drives a view window by messages and checks the outcome in two places: the view's own state
// (text, lines, pieces, links) and the list of messages its parent has received. A typical test
// makes a view through the fixture, sets a text, sends keys, taps or scroll commands, and then
// reads one or both. The parent's list grows through a whole test, which is why several tests
// clear it before they look at what a single step sent. Style and options are fixed at creation,
// so comparing two modes means making a second view in place of the first.
struct Received {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // Copied out when the message arrives, so a check made later need not follow the pointer in
  // wParam.
  std::string link;  // the display of a link record in wParam
};

// The view's parent: records the view's private messages and passed-on keys.
class ParentWnd : public WndBase {
 public:
  // Records the listed messages and answers them with 0. Everything else goes to the base class
  // and leaves no trace in the list, so an empty list means only that none of these came.
  LRESULT DefaultProcedure(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    if (msg == kRichTextLinkSelected || msg == kRichTextLinkActivated || msg == kRichTextTappedOutside ||
        msg == kRichTextScrolled || msg == 0x101) {
      // The cast is made for every recorded message but followed only for the two link messages.
      // For a key, wParam is a number such as 0x27, and reading it as a record would be undefined.
      const auto* link = reinterpret_cast<const LinkRecord*>(wParam);
      const bool has_link = msg == kRichTextLinkSelected || msg == kRichTextLinkActivated;
      received.push_back({msg, wParam, lParam, has_link && link != nullptr ? platform::ToUtf8(link->display) : ""});
      return 0;
    }
    return WndBase::DefaultProcedure(hwnd, msg, wParam, lParam);
  }
  std::vector<Received> received;
};

// Holds one parent window and at most one view at a time. The helpers work on the current `view_`,
// so it must have been created before they are called.
class RichTextViewTest : public EngineDeviceTest {
 protected:
  // The parent is created with a fatal assertion: if it fails, gtest skips the test body, and no
  // view is made under a null parent.
  void SetUp() override {
    EngineDeviceTest::SetUp();
    Link("Wininet.dll", "Wininet.Dll");
    Link("Pictolib.dll", "Pictolib.dll");
    ASSERT_TRUE(parent_.Create(u"RichTextParent", u"", WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr, nullptr,
                               reinterpret_cast<HBRUSH>(-1)));
  }
  // Destroys the view before the base class tears down its environment. Left to the member's
  // destructor, that would happen only after the base TearDown had run.
  void TearDown() override {
    view_.reset();
    EngineDeviceTest::TearDown();
  }
  // Puts the view at (10, 20) in the parent, an offset the tests add when they check screen
  // coordinates. A second call destroys the earlier view, so a reference from the first call must
  // not be used after it. Creation is checked with EXPECT, so the view is returned even if it
  // failed.
  RichTextView& Make(int width, int height, DWORD style, DWORD options) {
    view_ = std::make_unique<RichTextView>();
    EXPECT_TRUE(view_->CreateView(parent_.hwnd(), RECT{10, 20, 10 + width, 20 + height}, style, options));
    return *view_;
  }
  // Goes through the window message, as a program would. SendMessage returns only when the view
  // has handled it, so lines and pieces can be read straight afterwards.
  void SetText(const char16_t* text) { SendMessage(view_->hwnd(), 0x0C, 0, reinterpret_cast<LPARAM>(text)); }
  // Cuts each line's range out of the view's own text, not the string that was set. The two differ
  // once tabs or icon texts have been replaced, and the ranges are valid only for the former.
  std::vector<std::u16string> LineTexts() const {
    std::vector<std::u16string> out;
    for (const TextLine& line : view_->lines()) out.push_back(view_->text().substr(line.first, line.count));
    return out;
  }
  // Returns how many leading characters of `text` fit into `width` pixels in the view's font. A
  // result equal to the text's length means that all of it fits, which is how the wrapping tests
  // use it. The font is selected for the measurement and the old one put back before the context
  // is released.
  int Fit(const std::u16string& text, int width) const {
    HDC dc = GetDC(view_->hwnd());
    HGDIOBJ old = SelectObject(dc, view_->text_font());
    int fit = 0;
    GetTextExtentExPoint(dc, text.c_str(), static_cast<int>(text.size()), width, &fit, nullptr, nullptr);
    SelectObject(dc, old);
    ReleaseDC(view_->hwnd(), dc);
    return fit;
  }
  // Counts since the list was last cleared, or since the start of the test.
  int CountOf(UINT message) const {
    int n = 0;
    for (const Received& r : parent_.received) n += r.message == message ? 1 : 0;
    return n;
  }
  // Works in the view's client coordinates: a piece from 30 to 90 across has its centre at 60. The
  // first piece with a matching display wins. Without a match the failure is recorded and the test
  // goes on with (0, 0).
  POINT CentreOfLink(const char* display) const {
    for (const TextPiece& piece : view_->pieces()) {
      if (piece.run.link != nullptr && platform::ToUtf8(piece.run.link->display) == display) {
        return POINT{(piece.rect.left + piece.rect.right) / 2, (piece.rect.top + piece.rect.bottom) / 2};
      }
    }
    ADD_FAILURE() << "no piece of " << display;
    return POINT{0, 0};
  }

  // A two-frame 16 x 16 icon made by ImageMagick, as \smile.gif.
  std::u16string MakeIcon() {
    int status = 0;
    // The error output is joined to the normal output so that a failing conversion explains itself
    // in the assertion. The file must have exactly two frames, since the animation test counts
    // them.
    const std::string out = platform::testing::RunCommand(
        "convert -size 16x16 xc:yellow -fill black -draw 'rectangle 4,4 6,6' -draw 'rectangle 9,4 11,6' -set delay 20 "
        "\\( -size 16x16 xc:orange \\) -loop 0 '" + (FileRoot() / "smile.gif").string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    // The same file as the view sees it: FileRoot() is the root of the paths the view is given.
    return u"\\smile.gif";
  }
  // Declared before `view_`, so it is destroyed after it, as members go in reverse order.
  ImageLibraryBinding binding_;

  ParentWnd parent_;
  std::unique_ptr<RichTextView> view_;
};

// Pins the width that the wrapping tests build on. If this fails, look at the font before the line
// breaking.
TEST_F(RichTextViewTest, TheHostFontHasItsFixedMetrics) {
  Make(200, 100, kRichTextWrap, 0);
  HDC dc = GetDC(view_->hwnd());
  HGDIOBJ old = SelectObject(dc, view_->text_font());
  SIZE size{};
  GetTextExtentPoint32(dc, u"Hello world", 11, &size);
  SelectObject(dc, old);
  ReleaseDC(view_->hwnd(), dc);
  EXPECT_EQ(size.cx, 63);
}

// Three breaks of three kinds give four lines. If CR LF counted as two breaks, an empty line would
// stand between "ab" and "cd".
TEST_F(RichTextViewTest, BreaksAtCrLfOnceAndAtLoneCrOrLf) {
  Make(200, 200, kRichTextWrap, 0);
  SetText(u"ab\r\ncd\ref\ngh");
  EXPECT_EQ(LineTexts(), (std::vector<std::u16string>{u"ab", u"cd", u"ef", u"gh"}));
  // The second CR LF closes an empty line, and the final LF opens one more, so the result is "a",
  // empty, "b", empty.
  SetText(u"a\r\n\r\nb\n");
  EXPECT_EQ(LineTexts(), (std::vector<std::u16string>{u"a", u"", u"b", u""}));
  // The tab becomes eight blanks in the stored text, which grows from 3 to 10 characters.
  // Positions in text() are therefore not positions in the string that was set.
  SetText(u"x\ty");
  EXPECT_EQ(view_->text(), u"x        y");
  // Each line is one font height.
  EXPECT_EQ(view_->content_height(), TextHeight(GetDC(view_->hwnd()), view_->text_font()));
  // No text: no lines.
  SetText(u"");
  // An empty text has no line at all, unlike the empty line left by a trailing break.
  EXPECT_TRUE(view_->lines().empty());
  EXPECT_EQ(view_->content_height(), 0);
}

TEST_F(RichTextViewTest, WordsMoveToTheNextLineAndALongWordIsCutAtTheFitCount) {
  RichTextView& view = Make(80, 200, kRichTextWrap, 0);
  // The text keeps a margin on both sides. Where Scale leaves 2 as it is, 80 - 4 = 76 pixels
  // remain.
  const int width = 80 - 2 * Scale(2, 96);
  const std::u16string word = u"abcdefghijklmnopqrstuvwxyz";
  SetText(word.c_str());
  const int fit = Fit(word, width);
  // The word must be cut somewhere inside, at 2 to 25 of its 26 letters. Otherwise the comparison
  // below would prove nothing about cutting.
  ASSERT_GT(fit, 1);
  ASSERT_LT(fit, 26);
  ASSERT_GE(view.lines().size(), 2u);
  EXPECT_EQ(view.lines()[0].count, fit);
  SetText(u"one two three four five");
  const std::vector<std::u16string> lines = LineTexts();
  ASSERT_GE(lines.size(), 2u);
  // Stops before the last line, which has no successor to compare with and need not end in a
  // blank.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // Each line ends after a blank, fits, and the next line's first word would not have.
    EXPECT_EQ(lines[i].back(), u' ') << platform::ToUtf8(lines[i]);
    // The trailing blank is measured too, so it also has to lie within the width.
    EXPECT_EQ(Fit(lines[i], width), static_cast<int>(lines[i].size())) << platform::ToUtf8(lines[i]);
    // For "one two " followed by "three four " this measures "one two three". If the next line
    // holds no blank, find returns npos and substr takes the whole line.
    const std::u16string with_next = lines[i] + lines[i + 1].substr(0, lines[i + 1].find(u' '));
    EXPECT_LT(Fit(with_next, width), static_cast<int>(with_next.size())) << platform::ToUtf8(with_next);
  }
  // Without the wrap style a paragraph is one line.
  Make(80, 200, 0, 0);
  SetText(u"one two three four five");
  EXPECT_EQ(view_->lines().size(), 1u);
}

TEST_F(RichTextViewTest, ATallerTextGetsTheScrollBarAndWrapsNarrower) {
  std::u16string text;
  // Forty words with a blank after each, far more than a view 60 pixels high can show.
  for (int i = 0; i < 40; ++i) text += u"word" + platform::ToUtf16(std::to_string(i)) + u" ";
  // The same text in a view without scroll bars, for the line count at the full width.
  Make(120, 60, kRichTextWrap, 0);
  SetText(text.c_str());
  // Kept as a number because the next Make destroys this view.
  const size_t full_width_lines = view_->lines().size();
  RichTextView& view = Make(120, 60, kRichTextWrap | kRichTextAddScrollBars, kRichTextScrollBars);
  SetText(u"short");
  // The bar must be missing for a short text, so that its presence below is the long text's doing.
  EXPECT_EQ(GetWindowLong(view.hwnd(), GWL_STYLE) & kVerticalScrollStyle, 0);
  SetText(text.c_str());
  EXPECT_NE(GetWindowLong(view.hwnd(), GWL_STYLE) & kVerticalScrollStyle, 0);
  // The bar takes width from the text, so the same words need more lines than without it. An equal
  // count would mean the text was not wrapped again once the bar appeared.
  EXPECT_GT(view.lines().size(), full_width_lines);
  // With unscaled values this is 120 - 13 - 4 = 103 pixels, against 116 in the view without a bar.
  const int narrower = 120 - Scale(13, 96) - 2 * Scale(2, 96);
  for (const std::u16string& line : LineTexts()) {
    EXPECT_EQ(Fit(line, narrower), static_cast<int>(line.size())) << platform::ToUtf8(line);
  }
  SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(view.hwnd(), SB_VERT, &info);
  // The scroll range counts lines, not pixels. The page must be smaller than the range, or there
  // would be nothing to scroll.
  EXPECT_EQ(info.nMax, static_cast<int>(view.lines().size()));
  EXPECT_GT(info.nPage, 0u);
  EXPECT_LT(static_cast<int>(info.nPage), info.nMax);
}

TEST_F(RichTextViewTest, LineDownAtTheEndSendsNothing) {
  std::u16string text;
  for (int i = 0; i < 30; ++i) text += u"line " + platform::ToUtf16(std::to_string(i)) + u"\n";
  RichTextView& view = Make(120, 60, kRichTextWrap | kRichTextAddScrollBars, kRichTextScrollBars);
  SetText(text.c_str());
  SendMessage(view.hwnd(), 0x115, SB_LINEDOWN, 0);
  // Fatal, because back() on an empty list would be undefined.
  ASSERT_EQ(CountOf(kRichTextScrolled), 1);
  EXPECT_EQ(parent_.received.back().wParam, 2u);
  EXPECT_EQ(parent_.received.back().lParam, 1);
  EXPECT_EQ(view.pieces().front().line, 1);
  SendMessage(view.hwnd(), 0x115, 7, 0);  // bottom
  const int at_bottom = GetScrollPos(view.hwnd(), SB_VERT);
  // Jumping to the bottom can report a scroll of its own. Clearing the list leaves only what the
  // next command sends.
  parent_.received.clear();
  SendMessage(view.hwnd(), 0x115, SB_LINEDOWN, 0);
  EXPECT_TRUE(parent_.received.empty());
  EXPECT_EQ(GetScrollPos(view.hwnd(), SB_VERT), at_bottom);
  SendMessage(view.hwnd(), 0x115, 6, 0);  // top
  parent_.received.clear();
  SendMessage(view.hwnd(), 0x115, SB_LINEUP, 0);
  EXPECT_TRUE(parent_.received.empty());
}

TEST_F(RichTextViewTest, ArrowsWithoutLinksDoNothingInSelectionModeAndScrollOutsideIt) {
  std::u16string text;
  for (int i = 0; i < 30; ++i) text += u"plain " + platform::ToUtf16(std::to_string(i)) + u"\n";
  RichTextView& view = Make(120, 60, kRichTextWrap | kRichTextAddScrollBars,
                            kRichTextScrollBars | kRichTextLinkSelection | kRichTextLinkDetection);
  SetText(text.c_str());
  // In selection mode the arrows belong to the links. With no link in the text they neither scroll
  // nor reach the parent.
  for (WPARAM key : {0x25, 0x26, 0x27, 0x28}) SendMessage(view.hwnd(), 0x101, key, 0);
  EXPECT_TRUE(parent_.received.empty());
  EXPECT_EQ(GetScrollPos(view.hwnd(), SB_VERT), 0);

  // Replaces the first view, so `view` must not be used from here on.
  RichTextView& plain = Make(120, 60, kRichTextWrap | kRichTextAddScrollBars, kRichTextScrollBars);
  SetText(text.c_str());
  SendMessage(plain.hwnd(), 0x101, 0x28, 0);
  EXPECT_EQ(GetScrollPos(plain.hwnd(), SB_VERT), 1);
  SendMessage(plain.hwnd(), 0x101, 0x26, 0);
  EXPECT_EQ(GetScrollPos(plain.hwnd(), SB_VERT), 0);
  // Drops the notices of the two scroll steps, so that the one entry expected below is the
  // passed-on key.
  parent_.received.clear();
  SendMessage(plain.hwnd(), 0x101, 0x27, 0);
  ASSERT_EQ(parent_.received.size(), 1u);
  EXPECT_EQ(parent_.received[0].message, 0x101u);
  EXPECT_EQ(parent_.received[0].wParam, 0x27u);
}

TEST_F(RichTextViewTest, TapsOnLinksAndOutsideThem) {
  RichTextView& view = Make(200, 100, kRichTextWrap | kRichTextUnderlineLinks, kRichTextLinkDetection);
  SetText(u"Call 5551234 or see www.example.com today");
  // The number and the web address. Both are found in plain text, because link detection is on.
  ASSERT_EQ(view.links().size(), 2u);
  const POINT on_link = CentreOfLink("www.example.com");
  ASSERT_TRUE(platform::ui::TapAndHold(view.hwnd(), on_link));
  ASSERT_EQ(CountOf(kRichTextLinkActivated), 1);
  // Refers into the parent's vector, which may move its elements when another message is added, so
  // it is read before the next one is sent.
  const Received& activated = parent_.received.back();
  EXPECT_EQ(activated.link, "www.example.com");
  // The point in screen coordinates: the view sits at (10, 20) of a parent at the screen's corner.
  EXPECT_EQ(LOWORD(activated.lParam), on_link.x + 10);
  EXPECT_EQ(HIWORD(activated.lParam), on_link.y + 20);
  // Not in selection mode: a tap selects nothing for the parent.
  EXPECT_EQ(CountOf(kRichTextLinkSelected), 0);

  // A point near the lower left corner of the 100 pixel high view, below the short text and so on
  // no link.
  SendMessage(view.hwnd(), 0x201, 1, MAKELPARAM(2, 90));
  MSG msg{};
  while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  // Posted messages are handled before the count, so a notice that depends on one of them is
  // included.
  EXPECT_EQ(CountOf(kRichTextTappedOutside), 1);
  EXPECT_EQ(CountOf(kRichTextLinkActivated), 1);
}

TEST_F(RichTextViewTest, KeysMoveTheSelectionFromLinkToLinkAndEnterFiresIt) {
  RichTextView& view = Make(200, 100, kRichTextWrap | kRichTextFrameLinks,
                            kRichTextLinkDetection | kRichTextLinkSelection);
  SetText(u"mail bob@example.org or call 5551234, web www.example.com");
  ASSERT_EQ(view.links().size(), 3u);
  // Setting the text already selects the first link and tells the parent, before any key.
  ASSERT_EQ(CountOf(kRichTextLinkSelected), 1);
  EXPECT_EQ(parent_.received.back().link, "bob@example.org");
  // 0x27 and 0x28 both go forward and 0x25 goes back, so the selection runs through links 0, 1, 2
  // and 1.
  SendMessage(view.hwnd(), 0x101, 0x27, 0);
  EXPECT_EQ(parent_.received.back().link, "5551234");
  SendMessage(view.hwnd(), 0x101, 0x28, 0);
  EXPECT_EQ(parent_.received.back().link, "www.example.com");
  SendMessage(view.hwnd(), 0x101, 0x25, 0);
  EXPECT_EQ(parent_.received.back().link, "5551234");
  ASSERT_NE(view.selected_link(), nullptr);
  EXPECT_EQ(view.selected_link()->type, kLinkPhone);
  // Enter fires the selected link only after its key-down.
  parent_.received.clear();
  // Without the key-down, the key is not handed to the parent either: the list stays empty.
  SendMessage(view.hwnd(), 0x101, 13, 0);
  EXPECT_TRUE(parent_.received.empty());
  SendMessage(view.hwnd(), 0x100, 13, 0);
  SendMessage(view.hwnd(), 0x101, 13, 0);
  ASSERT_EQ(parent_.received.size(), 1u);
  EXPECT_EQ(parent_.received[0].message, kRichTextLinkActivated);
  EXPECT_EQ(parent_.received[0].link, "5551234");
  // Finds the first piece of the selected link. The pointers are compared, not the texts, so two
  // links with the same display would not be mixed up.
  const TextPiece& piece = view.pieces()[static_cast<size_t>(
      std::find_if(view.pieces().begin(), view.pieces().end(),
                   [&](const TextPiece& p) { return p.run.link == view.selected_link(); }) -
      view.pieces().begin())];
  // A link fired by key has no tapped point, so the view reports the lower left corner of its
  // first piece, moved by the view's (10, 20) into screen coordinates.
  EXPECT_EQ(LOWORD(parent_.received[0].lParam), piece.rect.left + 10);
  EXPECT_EQ(HIWORD(parent_.received[0].lParam), piece.rect.bottom + 20);
}

TEST_F(RichTextViewTest, GetTextCopiesAtMostTheBuffer) {
  Make(200, 100, kRichTextWrap, 0);
  SetText(u"hello");
  // Filled with a letter, so the terminating NUL can come only from the view.
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  // The size counts the NUL but the result does not: 4 places hold "hel" and the NUL, and 3 is
  // returned.
  EXPECT_EQ(SendMessage(view_->hwnd(), 0x0D, 4, reinterpret_cast<LPARAM>(buffer)), 3);
  EXPECT_EQ(std::u16string(buffer), u"hel");
  EXPECT_EQ(SendMessage(view_->hwnd(), 0x0D, 0, reinterpret_cast<LPARAM>(buffer)), 0);
  EXPECT_EQ(SendMessage(view_->hwnd(), 0x31, 0, 0) != 0, true);
}

TEST_F(RichTextViewTest, ATextTallerThanAFixedViewStartsTheAutoScrollTimer) {
  std::u16string text;
  for (int i = 0; i < 20; ++i) text += u"row " + platform::ToUtf16(std::to_string(i)) + u"\n";
  // No scroll bar style here, so a text that is too tall has to move by itself.
  RichTextView& view = Make(120, 40, kRichTextWrap, 0);
  SetText(u"short");
  // A text that fits must not start the timer, which shows that the later one depends on the
  // height.
  EXPECT_EQ(view.auto_scroll_timer(), 0u);
  SetText(text.c_str());
  EXPECT_TRUE(view.needs_auto_scroll());
  EXPECT_NE(view.auto_scroll_timer(), 0u);
  // A view of a few pixels makes no lines.
  RichTextView& tiny = Make(4, 40, kRichTextWrap, 0);
  SetText(u"text");
  EXPECT_TRUE(tiny.lines().empty());
}

TEST_F(RichTextViewTest, IconsTakeTheirBlanksAndAnimate) {
  TextIconTable icons = MakeTextIconTable(binding_, {u":)"}, {MakeIcon()}, 3, 16);
  view_ = std::make_unique<RichTextView>();
  ASSERT_TRUE(view_->CreateView(parent_.hwnd(), RECT{0, 0, 200, 100}, kRichTextWrap, kRichTextIcons, &icons));
  SetText(u"hi :) there");
  // The two characters of ":)" become three blanks, the count given to the table. With the blanks
  // on either side that makes five.
  EXPECT_EQ(view_->text(), u"hi     there");
  ASSERT_EQ(view_->icon_matches().size(), 1u);
  EXPECT_EQ(view_->icon_matches()[0].position, 3);
  const auto icon = std::find_if(view_->pieces().begin(), view_->pieces().end(),
                                 [](const TextPiece& p) { return p.run.is_icon != 0; });
  ASSERT_NE(icon, view_->pieces().end());
  EXPECT_EQ(icon->run.first, 3);
  // `last` is inclusive: 3 to 5 are the three blanks.
  EXPECT_EQ(icon->run.last, 5);
  // The piece is as wide as the icon, whatever three blanks measure in this font.
  EXPECT_EQ(icon->rect.right - icon->rect.left, 16);
  EXPECT_EQ(view_->lines()[0].height, std::max(16, TextHeight(GetDC(view_->hwnd()), view_->text_font())));
  ASSERT_NE(icons.slots[0].image, nullptr);
  EXPECT_EQ(icons.slots[0].next_frame, 1);
  // The counter runs 1, 2, 1: at 2, the number of frames, the next tick shows the first frame
  // again and leaves 1.
  SendMessage(view_->hwnd(), 0x113, kIconTimer, 0);
  EXPECT_EQ(icons.slots[0].next_frame, 2);
  SendMessage(view_->hwnd(), 0x113, kIconTimer, 0);  // two frames: back to the first
  EXPECT_EQ(icons.slots[0].next_frame, 1);
  // The view was given the address of `icons`, a local, so it has to go before the table does.
  view_.reset();
}

TEST_F(RichTextViewTest, TheViewRenderedForAPerson) {
  TextIconTable icons = MakeTextIconTable(binding_, {u":)"}, {MakeIcon()}, 3, 16);
  view_ = std::make_unique<RichTextView>();
  RichTextView& view = *view_;
  ASSERT_TRUE(view.CreateView(parent_.hwnd(), RECT{10, 20, 230, 140},
                              kRichTextWrap | kRichTextFrameLinks | kRichTextAddScrollBars,
                              kRichTextLinkDetection | kRichTextLinkSelection | kRichTextScrollBars | kRichTextIcons,
                              &icons));
  SetText(
      u"Hi :) Call me on +1(234)567-8901 or mail bob@example.org.\r\nThe pictures are at www.example.com/album, "
      u"and the clip is rtsp://media.example/clip.\nSee you soon.");
  UpdateWindow(parent_.hwnd());
  std::vector<uint8_t> png;
  std::string error;
  // On failure `error` carries the reason into the test's output.
  ASSERT_TRUE(platform::ui::WindowPng(view.hwnd(), &png, &error)) << error;
  const std::filesystem::path out = std::filesystem::path(PHONE_TEST_OUTPUT_DIR) / "rich_text_view.png";
  std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // Only guards against an empty picture. How it looks is left to the person who opens the file.
  EXPECT_GT(png.size(), 200u);
  // The phone number, the mail address, the web address and the rtsp address. The icon is not a
  // link.
  EXPECT_EQ(view.links().size(), 4u);
  view_.reset();
}

}  // namespace
}  // namespace messaging::voicemail::testing
