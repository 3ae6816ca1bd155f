/*
 * Builds a skin's controls from an XML file, draws them and passes pen and key input to them. The
 * builder turns each element of a known group into a record, and Place either gives it to the
 * control already holding that name or appends a new control. The layout owns the controls; it
 * draws them in the order added and offers pen presses in reverse, so a later control lies on top
 * in both respects. The control that takes a press becomes the current one, and the later release
 * goes to it alone. Text and song controls measure their strings in advance, because scrolling
 * depends on the widths.
 */
#include "shell/tunetile/skin.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/kernel/debug.h"
#include "platform/kernel/text.h"
#include "platform/shell/shell.h"
#include "platform/xmldom/xmldom.h"
#include "shell/tunetile/render.h"

namespace shell::tunetile {
namespace {

// Magenta is the see-through colour for images that come without a mask.
constexpr COLORREF kColourKey = RGB(255, 0, 255);
// Geometry beyond this is cut to it, so that sums of boxes and runs stay far from overflow.
constexpr int kMaxCoordinate = 32767;

// Holds one COM reference and releases it once; it moves but does not copy. out() and vout()
// expose the raw slot without releasing what is in it, so call them only while the pointer is
// empty.
template <typename T>
struct ComPtr {
  T* p = nullptr;
  ComPtr() = default;
  ComPtr(ComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p != nullptr) p->Release();
  }
  T** out() { return &p; }
  void** vout() { return reinterpret_cast<void**>(&p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Owns one BSTR. Passing &s to a call that returns a string needs a default-constructed object,
// otherwise the string already held would leak.
struct Bstr {
  BSTR s = nullptr;
  explicit Bstr(std::u16string_view text) : s(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(s); }
  std::u16string str() const { return s == nullptr ? std::u16string() : std::u16string(s, SysStringLen(s)); }
};

std::string Narrow(std::u16string_view s) { return platform::ToUtf8(s); }

// The attribute's text, or nullopt when the node is no element or lacks it.
std::optional<std::u16string> Attr(IXMLDOMNode* node, std::u16string_view name) {
  if (node == nullptr) return std::nullopt;
  ComPtr<IXMLDOMElement> element;
  if (node->QueryInterface(IID_IXMLDOMElement, element.vout()) != S_OK) return std::nullopt;
  Bstr key(name), value;
  if (element->getAttribute(key.s, &value.s) != S_OK) return std::nullopt;
  return value.str();
}

// Decimal text as a 32-bit signed integer; missing or not a number: 0.
int IntAttr(IXMLDOMNode* node, std::u16string_view name) {
  const auto text = Attr(node, name);
  if (!text) return 0;
  const std::string s = Narrow(*text);
  long long v = 0;
  const char* begin = s.data();
  while (begin < s.data() + s.size() && (*begin == ' ' || *begin == '\t')) ++begin;
  // Reading stops at the first character that is no digit, so "12px" gives 12, while "+5" gives 0
  // because from_chars takes no plus sign. 5000000000 is cut to 2147483647; text too large even
  // for 64 bits counts as an error and gives 0.
  const auto [end, ec] = std::from_chars(begin, s.data() + s.size(), v);
  if (ec != std::errc() || end == begin) return 0;
  return static_cast<int>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

// Positions may be negative but sizes may not: -20 stays -20 as an x and becomes 0 as a width in
// Extent. 40000 becomes 32767 in both.
int Coordinate(IXMLDOMNode* node, std::u16string_view name) {
  return std::clamp(IntAttr(node, name), -kMaxCoordinate, kMaxCoordinate);
}
int Extent(IXMLDOMNode* node, std::u16string_view name) { return std::clamp(IntAttr(node, name), 0, kMaxCoordinate); }

std::u16string StrAttr(IXMLDOMNode* node, std::u16string_view name) { return Attr(node, name).value_or(u""); }

// The child element of this name, or none.
ComPtr<IXMLDOMNode> Child(IXMLDOMNode* node, std::u16string_view name) {
  ComPtr<IXMLDOMNode> found;
  if (node == nullptr) return found;
  Bstr path(name);
  // The name may also be a path such as "text/INFORMATION". Only S_OK counts as found; a node
  // delivered with any other result is released, so callers need to test only the pointer.
  if (node->selectSingleNode(path.s, found.out()) != S_OK && found.p != nullptr) {
    found.p->Release();
    found.p = nullptr;
  }
  return found;
}

// The child elements of a node in document order, each with its name.
template <typename F>
void ForEachElement(IXMLDOMNode* node, F f) {
  ComPtr<IXMLDOMNodeList> list;
  if (node == nullptr || node->get_childNodes(list.out()) != S_OK || !list) return;
  LONG length = 0;
  list->get_length(&length);
  // A child that cannot be read is passed over and the walk goes on. The node given to `f` is
  // released after the call, so `f` must not keep it.
  for (LONG i = 0; i < length; ++i) {
    ComPtr<IXMLDOMNode> child;
    if (list->get_item(i, child.out()) != S_OK || !child) continue;
    DOMNodeType type = NODE_INVALID;
    if (child->get_nodeType(&type) != S_OK || type != NODE_ELEMENT) continue;
    Bstr name;
    if (child->get_nodeName(&name.s) != S_OK || name.s == nullptr) continue;
    f(child.p, name.str());
  }
}

int BitmapWidth(HBITMAP b) {
  BITMAP bm{};
  if (b == nullptr || GetObject(b, sizeof bm, &bm) == 0) return 0;
  return bm.bmWidth;
}

// Right and bottom edges lie outside a box, so boxes that only touch, such as 0 to 10 and 10 to
// 20, do not meet.
bool Meets(const RECT& a, const RECT& b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

// A DC for measuring text: the parent window's when there is one.
class MeasureDc {
 public:
  explicit MeasureDc(CWnd* parent) : hwnd_(parent != nullptr ? parent->hwnd() : nullptr) {
    dc_ = hwnd_ != nullptr ? GetDC(hwnd_) : nullptr;
    if (dc_ == nullptr) {
      dc_ = CreateCompatibleDC(nullptr);
      owned_ = true;
    }
  }
  ~MeasureDc() {
    if (dc_ == nullptr) return;
    // A DC from GetDC must go back through ReleaseDC, while a created one must be deleted; owned_
    // records which it was.
    if (owned_) {
      DeleteDC(dc_);
    } else {
      ReleaseDC(hwnd_, dc_);
    }
  }
  MeasureDc(const MeasureDc&) = delete;
  MeasureDc& operator=(const MeasureDc&) = delete;
  int Width(HFONT font, const std::u16string& text) const {
    if (dc_ == nullptr || text.empty()) return 0;
    HGDIOBJ old = font != nullptr ? SelectObject(dc_, font) : nullptr;
    SIZE size{};
    GetTextExtentPoint32(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    if (old != nullptr) SelectObject(dc_, old);
    // The cap keeps the sums of several widths in the song control far from overflow.
    return std::min(static_cast<int>(size.cx), kMaxCoordinate);
  }

 private:
  HWND hwnd_;
  HDC dc_ = nullptr;
  bool owned_ = false;
};

// Saves the DC's font, colour and background mode and puts them back.
class TextState {
 public:
  TextState(HDC dc, HFONT font, COLORREF color) : dc_(dc) {
    if (font != nullptr) old_font_ = SelectObject(dc, font);
    old_color_ = SetTextColor(dc, color);
    // Keeps the background visible between the letters instead of filling the text's cell.
    old_mode_ = SetBkMode(dc, TRANSPARENT);
  }
  ~TextState() {
    if (old_font_ != nullptr) SelectObject(dc_, old_font_);
    SetTextColor(dc_, old_color_);
    SetBkMode(dc_, old_mode_);
  }
  TextState(const TextState&) = delete;
  TextState& operator=(const TextState&) = delete;

 private:
  HDC dc_;
  HGDIOBJ old_font_ = nullptr;
  COLORREF old_color_;
  int old_mode_;
};

// Draws a bitmap without a mask, magenta as the transparent colour, its top-left w x h pixels.
void DrawKeyed(HDC dc, int x, int y, int w, int h, HBITMAP image) {
  if (image == nullptr || w <= 0 || h <= 0) return;
  HDC src = CreateCompatibleDC(dc);
  if (src == nullptr) return;
  HGDIOBJ old = SelectObject(src, image);
  TransparentBlt(dc, x, y, w, h, src, 0, 0, w, h, kColourKey);
  SelectObject(src, old);
  DeleteDC(src);
}

SIZE SizeOf(HBITMAP b) {
  BITMAP bm{};
  if (b == nullptr || GetObject(b, sizeof bm, &bm) == 0) return {0, 0};
  return {bm.bmWidth, bm.bmHeight < 0 ? -bm.bmHeight : bm.bmHeight};
}

}  // namespace

// ---- base -------------------------------------------------------------------------------------

void CBmpBase::Invalidate() {}

void CBmpBase::InvalidateBox(const RECT& box) {
  // FALSE leaves the background unerased before the repaint. Without a parent window the request
  // is dropped.
  if (parent_ != nullptr && parent_->hwnd() != nullptr) InvalidateRect(parent_->hwnd(), &box, FALSE);
}

// ---- background -------------------------------------------------------------------------------

CBmpBackground::CBmpBackground(CWnd* parent, std::u16string name, BackgroundRecord record)
    : CBmpBase(parent, std::move(name), kBackground), record_(std::move(record)) {
  ResetGeometry();
}

void CBmpBackground::FreeGdi() {
  record_.img.reset();
  record_.mask.reset();
}

void CBmpBackground::Take(BackgroundRecord record) {
  record_ = std::move(record);
  ResetGeometry();
}

// ---- button -----------------------------------------------------------------------------------

CBmpButton::CBmpButton(CWnd* parent, std::u16string name, ButtonRecord record)
    : CBmpBase(parent, std::move(name), kButton), record_(std::move(record)) {
  ResetGeometry();
}

void CBmpButton::FreeGdi() {
  for (Bitmap* b : {&record_.img, &record_.img_mask, &record_.pressed, &record_.pressed_mask, &record_.disabled,
                    &record_.disabled_mask})
    b->reset();
}

void CBmpButton::Take(ButtonRecord record) {
  record_ = std::move(record);
  // A new record also ends a pressed or disabled state, so whoever disabled the button must do so
  // again after a skin change.
  state_ = kNormal;
  ResetGeometry();
}

HBITMAP CBmpButton::CurrentImage(HBITMAP* mask) const {
  const Bitmap* image = &record_.img;
  const Bitmap* its_mask = &record_.img_mask;
  // A state without its own image falls back to the normal one. Image and mask change together: a
  // pressed image lacking a mask yields a null mask, never the normal image's mask.
  if (state_ == kPressed && record_.pressed) {
    image = &record_.pressed;
    its_mask = &record_.pressed_mask;
  } else if (state_ == kDisabled && record_.disabled) {
    image = &record_.disabled;
    its_mask = &record_.disabled_mask;
  }
  if (mask != nullptr) *mask = its_mask->get();
  return image->get();
}

void CBmpButton::Draw(HDC dc, const RECT& paint) {
  if (!Meets(box_, paint) || !record_.img) return;
  HBITMAP mask = nullptr;
  HBITMAP image = CurrentImage(&mask);
  // With a mask the image is drawn at its own size; without one, the box's width and height decide
  // how much is drawn.
  if (mask != nullptr) {
    DrawMasked(dc, box_.left, box_.top, image, mask);
  } else {
    DrawKeyed(dc, box_.left, box_.top, box_.right - box_.left, box_.bottom - box_.top, image);
  }
}

BOOL CBmpButton::KeyPress() {
  if (state_ != kDisabled) {
    state_ = kPressed;
    Invalidate();
  }
  return TRUE;
}

BOOL CBmpButton::PenDown(POINT p) {
  if (p.x < box_.left || p.x >= box_.right || p.y < box_.top || p.y >= box_.bottom) return FALSE;
  // A disabled button still answers TRUE, so it takes the press and the layout does not offer it
  // to controls underneath.
  if (state_ != kDisabled) {
    state_ = kPressed;
    Invalidate();
  }
  return TRUE;
}

BOOL CBmpButton::PenUp(POINT p) {
  if (state_ != kPressed) return FALSE;
  state_ = kNormal;
  Invalidate();
  // Leaving the pressed state and reporting a click are separate: a pen lifted outside the box
  // restores the button but returns FALSE, so sliding off cancels the click.
  return p.x >= box_.left && p.x < box_.right && p.y >= box_.top && p.y < box_.bottom;
}

BOOL CBmpButton::GetRect(RECT* rect) {
  if (rect == nullptr) return FALSE;
  *rect = {record_.x, record_.y, record_.x + record_.w, record_.y + record_.h};
  return TRUE;
}

BOOL CBmpButton::SetRect(const RECT& rect) {
  box_ = rect;
  return TRUE;
}

void CBmpButton::SetFocus(BOOL focus) {
  CBmpBase::SetFocus(focus);
  Invalidate();
}

void CBmpButton::SetState(ButtonState state) {
  // kNormal serves only to enable a disabled button. A pressed one ignores it and stays pressed
  // until PenUp.
  if (state == kNormal && state_ != kDisabled) return;
  state_ = state;
  Invalidate();
}

// ---- text -------------------------------------------------------------------------------------

HFONT CreateSkinFont(const std::u16string& face, int size, int weight, int quality) {
  LOGFONT lf{};
  lf.lfHeight = size;
  lf.lfWeight = weight;
  lf.lfQuality = static_cast<BYTE>(quality == 1 ? 5 : 0);
  lf.lfCharSet = 255;
  // Longer face names are cut to leave room for the terminator, which the zeroed structure already
  // supplies.
  const std::size_t n = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
  std::copy_n(face.begin(), n, lf.lfFaceName);
  return CreateFontIndirect(&lf);
}

CBmpStatic::CBmpStatic(CWnd* parent, std::u16string name, StaticRecord record)
    : CBmpBase(parent, std::move(name), kText), record_(std::move(record)) {
  ResetGeometry();
  font_.reset(CreateSkinFont(record_.fname, record_.fsize, record_.fweight, record_.fquality));
}

void CBmpStatic::Take(StaticRecord record) {
  record_ = std::move(record);
  ResetGeometry();
  font_.reset(CreateSkinFont(record_.fname, record_.fsize, record_.fweight, record_.fquality));
  // The text outlives the old record, so its width must be taken again with the new font.
  Measure();
}

void CBmpStatic::Measure() { text_width_ = MeasureDc(parent()).Width(font_.get(), text_); }

void CBmpStatic::SetText(std::u16string_view text) {
  // Setting the same text again causes neither a measurement nor a repaint.
  if (text == text_) return;
  text_ = text;
  Measure();
  Invalidate();
}

void CBmpStatic::Draw(HDC dc, const RECT& paint) {
  if (!Meets(box_, paint)) return;
  TextState state(dc, font_.get(), record_.clr);
  // 1 centres and 2 aligns right; any other number in the skin falls back to left.
  const UINT align = record_.align == 1 ? DT_CENTER : record_.align == 2 ? DT_RIGHT : DT_LEFT;
  RECT box = box_;
  DrawText(dc, text_.c_str(), static_cast<int>(text_.size()), &box,
           DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
}

BOOL CBmpStatic::GetRect(RECT* rect) {
  if (rect == nullptr) return FALSE;
  *rect = box_;
  return TRUE;
}

BOOL CBmpStatic::SetRect(const RECT& rect) {
  box_ = rect;
  return TRUE;
}

// ---- song information -------------------------------------------------------------------------

CBmpSongInfo::CBmpSongInfo(CWnd* parent, std::u16string name, SongInfoRecord record)
    : CBmpBase(parent, std::move(name), kSongInfo) {
  ChangeInfo(std::move(record));
}

void CBmpSongInfo::FreeGdi() {
  font_.reset();
  for (Bitmap* b : {&record_.artist, &record_.artist_mask, &record_.album, &record_.album_mask, &record_.title,
                    &record_.title_mask})
    b->reset();
}

// Artist, album and title survive a skin change, but scrolling starts over. The icon widths and
// the font must be in place before Measure, which uses both.
void CBmpSongInfo::ChangeInfo(SongInfoRecord record) {
  FreeGdi();
  record_ = std::move(record);
  ResetGeometry();
  offset_ = 0;
  artist_icon_w_ = BitmapWidth(record_.artist.get());
  album_icon_w_ = BitmapWidth(record_.album.get());
  title_icon_w_ = BitmapWidth(record_.title.get());
  font_.reset(CreateSkinFont(record_.fname, record_.fsize, record_.fweight, record_.fquality));
  Measure();
}

void CBmpSongInfo::Measure() {
  const MeasureDc dc(parent());
  artist_w_ = dc.Width(font_.get(), artist_);
  album_w_ = dc.Width(font_.get(), album_);
  title_w_ = dc.Width(font_.get(), title_);
  // These constants must match the steps in DrawRun: 2 after an icon and 12 between parts. With
  // title icon 10, title 100, artist icon 10 and artist 60 the run is 10 + 100 + 60 + 10 + 16 =
  // 196. An album adds 12 + 2 = 14 besides its own widths.
  run_width_ = title_icon_w_ + title_w_ + 2;
  if (!artist_.empty()) run_width_ = title_icon_w_ + title_w_ + artist_w_ + artist_icon_w_ + 16;
  if (!album_.empty()) run_width_ += album_w_ + album_icon_w_ + 14;
}

void CBmpSongInfo::SetInfo(std::u16string_view artist, std::u16string_view album, std::u16string_view title) {
  bool changed = false;
  for (auto [mine, theirs] : {std::pair{&artist_, artist}, std::pair{&album_, album}, std::pair{&title_, title}}) {
    if (*mine != theirs) {
      *mine = theirs;
      changed = true;
    }
  }
  // Unchanged information leaves the scroll position alone, so repeated updates do not make the
  // text jump back.
  if (!changed) return;
  Measure();
  offset_ = 0;
  Invalidate();
}

void CBmpSongInfo::Roll() {
  if (box_width() >= run_width_) return;
  offset_ += 5;
  // One round is the run plus a gap of 50. With a run of 200, offset 250 shows the same picture as
  // 0, and the next step, 255, wraps to 5.
  if (offset_ > run_width_ + 50) offset_ %= run_width_ + 50;
  Invalidate();
}

// Draws one copy of the run from x and stops at the box's right edge. x may lie left of the box;
// the clip region set in Draw hides that part. Any change to a step here needs the same change in
// Measure, or the second copy will start in the wrong place.
void CBmpSongInfo::DrawRun(HDC dc, int x) const {
  const int right = box_.right;
  auto icon = [&](HBITMAP image, HBITMAP mask) {
    if (image == nullptr) return;
    const SIZE size = SizeOf(image);
    if (mask != nullptr) {
      DrawMaskedClipped(dc, x, box_.top, right, box_.bottom, image, mask);
    } else if (x < right) {
      DrawKeyed(dc, x, box_.top, std::min<int>(size.cx, right - x), std::min<int>(size.cy, box_.bottom - box_.top), image);
    }
  };
  auto text = [&](const std::u16string& s) {
    RECT r{x, box_.top, right, box_.bottom};
    DrawText(dc, s.c_str(), static_cast<int>(s.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
  };
  icon(record_.title.get(), record_.title_mask.get());
  x += title_icon_w_ + 2;
  if (x < right) text(title_);
  x += title_w_ + 12;
  if (!artist_.empty()) {
    if (x >= right) return;
    icon(record_.artist.get(), record_.artist_mask.get());
    x += artist_icon_w_ + 2;
    if (x >= right) return;
    text(artist_);
    x += artist_w_ + 12;
  }
  if (!album_.empty() && x < right) {
    icon(record_.album.get(), record_.album_mask.get());
    x += album_icon_w_ + 2;
    if (x < right) text(album_);
  }
}

void CBmpSongInfo::Draw(HDC dc, const RECT& paint) {
  if (!Meets(box_, paint)) return;
  TextState state(dc, font_.get(), record_.clr);
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, box_.left, box_.top, box_.right, box_.bottom);
  // A repaint reaching left of the box also puts the scroll back to its start.
  if (offset_ < 1 || paint.left < box_.left) {
    offset_ = 0;
    DrawRun(dc, box_.left);
  } else {
    DrawRun(dc, box_.left - offset_);
    // Width left at the right for a second copy, 50 behind the first. With box 100, run 200 and
    // offset 180 the first copy ends at 20, and the gap of 30 starts the next at 70.
    const int gap = box_width() + offset_ - run_width_ - 50;
    if (gap > 0) DrawRun(dc, box_.right - gap);
  }
  RestoreDC(dc, saved);
}

// ---- layout -----------------------------------------------------------------------------------

CBmpLayout::~CBmpLayout() {
  for (auto& c : controls_) c->FreeGdi();
}

void CBmpLayout::Add(std::unique_ptr<CBmpBase> control) {
  // The first control becomes current so that a key press has a target before any pen press. The
  // raw pointer stays valid while the list grows, because the list holds pointers and not the
  // controls themselves.
  if (current_ == nullptr) current_ = control.get();
  controls_.push_back(std::move(control));
}

CBmpBase* CBmpLayout::Find(std::u16string_view name) const {
  for (const auto& c : controls_)
    if (c->name() == name) return c.get();
  return nullptr;
}

void CBmpLayout::DrawAll(HDC dc, const RECT& paint) const {
  for (const auto& c : controls_)
    if (c->visible()) c->Draw(dc, paint);
}

void CBmpLayout::KeyPress() {
  if (current_ != nullptr && current_->visible()) current_->KeyPress();
}

CBmpBase* CBmpLayout::HitUp(POINT p) {
  // Only the control that is current, usually the one that took the press, hears of the release. A
  // pen lifted over another control therefore triggers nothing there.
  if (current_ != nullptr && current_->visible() && current_->PenUp(p)) return current_;
  return nullptr;
}

CBmpBase* CBmpLayout::HitDown(POINT p) {
  // Later controls are drawn on top, so they are asked first. When none takes the press, the
  // earlier current control stays current.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if ((*it)->visible() && (*it)->PenDown(p)) {
      current_ = it->get();
      return current_;
    }
  }
  return nullptr;
}

CBmpBase* CBmpLayout::HitMove(POINT p) {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
    if ((*it)->visible() && (*it)->PenMove(p)) return it->get();
  return nullptr;
}

int ScreenOrientation() {
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  // 240 x 320 gives 1, 320 x 240 gives -1 and a square screen 0.
  return w < h ? 1 : w > h ? -1 : 0;
}

bool CBmpLayout::CheckOrientation(HWND window) {
  const int sign = ScreenOrientation();
  if (sign == orientation_) return false;
  // The controls get their geometry back before the window is invalidated, so the repaint already
  // uses it. TRUE is returned only when the orientation changed.
  for (auto& c : controls_) c->ResetGeometry();
  orientation_ = sign;
  if (window != nullptr) InvalidateRect(window, nullptr, FALSE);
  return true;
}

// ---- builder ----------------------------------------------------------------------------------

CBmpControlBuilder::CBmpControlBuilder() {
  char name[8];
  // Language 0x0409 becomes "L0409", the name of the child element that holds that language's font
  // settings.
  std::snprintf(name, sizeof name, "L%04X", static_cast<unsigned>(GetUserDefaultUILanguage()));
  language_ = platform::ToUtf16(name);
}

Bitmap CBmpControlBuilder::Image(const std::u16string& file) const {
  if (file.empty()) return Bitmap();
  // The parts are simply joined, so the folder must end with a separator. An image that does not
  // load gives an empty bitmap and does not stop the build.
  const std::u16string path = folder_ + file;
  return Bitmap(LoadSkinImage(path.c_str()));
}

bool CBmpControlBuilder::BuildControl(std::u16string_view folder, std::u16string_view file, CWnd* parent) {
  const std::u16string path = std::u16string(folder) + std::u16string(file);
  platform::DebugPrintf("Skin path = %s", Narrow(path).c_str());
  ComPtr<IXMLDOMDocument> doc;
  if (CoCreateInstance(CLSID_DOMDocument, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument, doc.vout()) != S_OK || !doc) {
    platform::DebugPrintf("Tunetile: cannot create the XML DOM document");
    return false;
  }
  // With asynchronous loading off, load() returns only when the document is parsed. The next two
  // settings keep the parser from validating it or fetching external parts.
  doc->put_async(VARIANT_FALSE);
  doc->put_validateOnParse(VARIANT_FALSE);
  doc->put_resolveExternals(VARIANT_FALSE);
  Bstr where(path);
  VARIANT_BOOL loaded = VARIANT_FALSE;
  if (doc->load(where.s, &loaded) != S_OK || loaded != VARIANT_TRUE) {
    platform::DebugPrintf("Tunetile: cannot load %s", Narrow(path).c_str());
    return false;
  }
  folder_ = folder;
  // An existing layout is kept, so loading another skin updates controls by name. Those the new
  // file does not mention stay as they were.
  if (!layout_) layout_ = std::make_unique<CBmpLayout>();
  ComPtr<IXMLDOMNode> root;
  Bstr root_path(u"/Tunetile");
  if (doc->selectSingleNode(root_path.s, root.out()) != S_OK || !root) {
    platform::DebugPrintf("Tunetile: %s has no Tunetile root", Narrow(path).c_str());
    return false;
  }
  // Groups are built in document order, which also fixes what is drawn on top. Groups with other
  // names are ignored.
  ForEachElement(root.p, [&](IXMLDOMNode* group, const std::u16string& name) {
    if (name == u"background") {
      BuildBackground(group, parent);
    } else if (name == u"text") {
      BuildStatic(group, parent);
    } else if (name == u"image") {
      BuildButton(group, parent);
    } else if (name == u"song_info") {
      BuildSongInfo(group, parent);
    }
  });
  return true;
}

namespace {

// Updates the control of this name when it is of kind T (a name held by another kind is skipped),
// else appends a new one.
template <typename T, typename Record, typename Update>
void Place(CBmpLayout* layout, CWnd* parent, const std::u16string& name, Record record, Update update) {
  if (CBmpBase* found = layout->Find(name)) {
    if (auto* same = dynamic_cast<T*>(found)) {
      // The control object itself stays, so pointers to it, such as the layout's current control,
      // remain valid, and so does any text it shows.
      same->FreeGdi();
      update(*same, std::move(record));
    } else {
      platform::DebugPrintf("Tunetile: skin control %s is of another kind; skipped", Narrow(name).c_str());
    }
    return;
  }
  layout->Add(std::make_unique<T>(parent, name, std::move(record)));
}

}  // namespace

void CBmpControlBuilder::BuildBackground(IXMLDOMNode* group, CWnd* parent) {
  ForEachElement(group, [&](IXMLDOMNode* e, const std::u16string& name) {
    BackgroundRecord r;
    r.img = Image(StrAttr(e, u"img"));
    r.mask = Image(StrAttr(e, u"img_mask"));
    // Colours are decimal numbers with red in the low byte: 255 is red and 16711935 is magenta.
    // Hexadecimal notation such as 0xFF would read as 0.
    r.transclr = static_cast<COLORREF>(IntAttr(e, u"transclr"));
    r.x = Coordinate(e, u"x");
    r.y = Coordinate(e, u"y");
    r.w = Extent(e, u"w");
    r.h = Extent(e, u"h");
    Place<CBmpBackground>(layout_.get(), parent, name, std::move(r),
                          [](CBmpBackground& c, BackgroundRecord rec) { c.Take(std::move(rec)); });
  });
}

void CBmpControlBuilder::BuildButton(IXMLDOMNode* group, CWnd* parent) {
  ForEachElement(group, [&](IXMLDOMNode* e, const std::u16string& name) {
    ButtonRecord r;
    r.img = Image(StrAttr(e, u"img"));
    r.img_mask = Image(StrAttr(e, u"img_mask"));
    r.pressed = Image(StrAttr(e, u"img_pressed"));
    r.pressed_mask = Image(StrAttr(e, u"img_pressed_mask"));
    r.disabled = Image(StrAttr(e, u"img_disable"));
    r.disabled_mask = Image(StrAttr(e, u"img_disable_mask"));
    r.transclr = static_cast<COLORREF>(IntAttr(e, u"transclr"));
    r.x = Coordinate(e, u"x");
    r.y = Coordinate(e, u"y");
    r.w = Extent(e, u"w");
    r.h = Extent(e, u"h");
    Place<CBmpButton>(layout_.get(), parent, name, std::move(r), [](CBmpButton& c, ButtonRecord rec) { c.Take(std::move(rec)); });
  });
}

void CBmpControlBuilder::BuildStatic(IXMLDOMNode* group, CWnd* parent) {
  ForEachElement(group, [&](IXMLDOMNode* e, const std::u16string& name) {
    StaticRecord r;
    r.x = Coordinate(e, u"x");
    r.y = Coordinate(e, u"y");
    r.w = Extent(e, u"w");
    r.h = Extent(e, u"h");
    r.fquality = IntAttr(e, u"fquality");
    r.clr = static_cast<COLORREF>(IntAttr(e, u"clr"));
    r.bgclr = static_cast<COLORREF>(IntAttr(e, u"bgclr"));
    ComPtr<IXMLDOMNode> lang = Child(e, language_);
    // `font` only borrows the node, so `lang` must live until the last read. The choice is all or
    // nothing: an attribute missing from the language element is not looked up in the element
    // around it.
    IXMLDOMNode* font = lang ? lang.p : e;
    r.fname = StrAttr(font, u"fname");
    r.fsize = std::clamp(IntAttr(font, u"fsize"), -1000, 1000);
    r.fweight = std::clamp(IntAttr(font, u"fweight"), 0, 1000);
    r.align = IntAttr(font, u"align");
    Place<CBmpStatic>(layout_.get(), parent, name, std::move(r), [](CBmpStatic& c, StaticRecord rec) { c.Take(std::move(rec)); });
  });
}

void CBmpControlBuilder::BuildSongInfo(IXMLDOMNode* group, CWnd* parent) {
  ForEachElement(group, [&](IXMLDOMNode* e, const std::u16string& name) {
    SongInfoRecord r;
    r.x = Coordinate(e, u"x");
    r.y = Coordinate(e, u"y");
    r.w = Extent(e, u"w");
    r.h = Extent(e, u"h");
    ComPtr<IXMLDOMNode> info = Child(e, u"text/INFORMATION");
    if (info) {
      ComPtr<IXMLDOMNode> lang = Child(info.p, language_);
      // Unlike in BuildStatic, quality and colour also come from the language element when there
      // is one.
      IXMLDOMNode* font = lang ? lang.p : info.p;
      r.fquality = IntAttr(font, u"fquality");
      r.clr = static_cast<COLORREF>(IntAttr(font, u"clr"));
      r.fname = StrAttr(font, u"fname");
      r.fsize = std::clamp(IntAttr(font, u"fsize"), -1000, 1000);
      r.fweight = std::clamp(IntAttr(font, u"fweight"), 0, 1000);
    }
    for (auto [which, image, mask] : {std::tuple{u"image/ARTIST", &r.artist, &r.artist_mask},
                                      std::tuple{u"image/ALBUM", &r.album, &r.album_mask},
                                      std::tuple{u"image/TITLE", &r.title, &r.title_mask}}) {
      ComPtr<IXMLDOMNode> icon = Child(e, which);
      // A missing icon leaves its bitmaps empty. Its width then counts as 0, though the spacing
      // around it stays.
      if (!icon) continue;
      *image = Image(StrAttr(icon.p, u"img"));
      *mask = Image(StrAttr(icon.p, u"img_mask"));
    }
    Place<CBmpSongInfo>(layout_.get(), parent, name, std::move(r),
                        [](CBmpSongInfo& c, SongInfoRecord rec) { c.ChangeInfo(std::move(rec)); });
  });
}

}  // namespace shell::tunetile
