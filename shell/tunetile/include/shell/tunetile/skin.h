// The skin builder and its bitmap controls: an XML skin file (read through the platform's XML DOM
// class) becomes, or updates by name, an ordered list of drawn controls: backgrounds, text lines,
// three-state image buttons and a scrolling run of song information.
//
// Skin format: root `Tunetile`; groups `background`, `text`, `image`, `song_info`, each child
// element a control named by its element name (see docs/today.md for the attributes).
//
// Threading: the window thread of the control's parent.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/ui/gdi/draw.h"
#include "platform/window/window.h"

class IXMLDOMNode;

namespace shell::tunetile {

// A GDI object owned by one holder.
template <typename H>
class Gdi {
 public:
  Gdi() = default;
  explicit Gdi(H h) : h_(h) {}
  ~Gdi() { reset(); }
  Gdi(Gdi&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Gdi& operator=(Gdi&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  void reset(H h = nullptr) {
    if (h_ != nullptr) DeleteObject(h_);
    h_ = h;
  }
  H get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  H h_ = nullptr;
};
using Bitmap = Gdi<HBITMAP>;
using Font = Gdi<HFONT>;

// The item window as the controls' parent.
class CWnd {
 public:
  explicit CWnd(HWND hwnd) : hwnd_(hwnd) {}
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_;
};

enum ControlKind : DWORD { kBackground = 0, kText = 1, kSongInfo = 2, kButton = 3 };
enum ButtonState : DWORD { kNormal = 0, kPressed = 1, kDisabled = 2 };

class CBmpBase {
 public:
  CBmpBase(CWnd* parent, std::u16string name, ControlKind kind) : parent_(parent), name_(std::move(name)), kind_(kind) {}
  virtual ~CBmpBase() = default;
  CBmpBase(const CBmpBase&) = delete;
  CBmpBase& operator=(const CBmpBase&) = delete;

  virtual void FreeGdi() {}
  virtual void ResetGeometry() {}
  virtual void Invalidate();
  virtual void Draw(HDC, const RECT&) {}
  virtual BOOL KeyRelease() { return FALSE; }
  virtual BOOL KeyPress() { return FALSE; }
  virtual BOOL PenUp(POINT) { return FALSE; }
  virtual BOOL PenDown(POINT) { return FALSE; }
  virtual BOOL PenMove(POINT) { return FALSE; }
  virtual BOOL GetRect(RECT*) { return FALSE; }
  virtual BOOL SetRect(const RECT&) { return FALSE; }
  virtual void SetFocus(BOOL focus) { focus_ = focus; }

  bool visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  const std::u16string& name() const { return name_; }
  ControlKind kind() const { return kind_; }
  CWnd* parent() const { return parent_; }

 protected:
  void InvalidateBox(const RECT& box);

 private:
  bool visible_ = true;
  CWnd* parent_;
  std::u16string name_;
  ControlKind kind_;
  BOOL focus_ = FALSE;
};

struct BackgroundRecord {
  int x = 0, y = 0, w = 0, h = 0;
  COLORREF transclr = 0;
  Bitmap img, mask;
};

class CBmpBackground final : public CBmpBase {
 public:
  CBmpBackground(CWnd* parent, std::u16string name, BackgroundRecord record);
  void FreeGdi() override;
  void ResetGeometry() override { box_ = {record_.x, record_.y, record_.x + record_.w, record_.y + record_.h}; }
  void Take(BackgroundRecord record);
  HBITMAP image() const { return record_.img.get(); }
  HBITMAP mask() const { return record_.mask.get(); }

 private:
  BackgroundRecord record_;
  RECT box_{};
};

struct ButtonRecord {
  int x = 0, y = 0, w = 0, h = 0;
  COLORREF transclr = 0;
  Bitmap img, img_mask, pressed, pressed_mask, disabled, disabled_mask;
};

class CBmpButton final : public CBmpBase {
 public:
  CBmpButton(CWnd* parent, std::u16string name, ButtonRecord record);
  void FreeGdi() override;
  void ResetGeometry() override { box_ = {record_.x, record_.y, record_.x + record_.w, record_.y + record_.h}; }
  void Invalidate() override { InvalidateBox(box_); }
  void Draw(HDC dc, const RECT& paint) override;
  BOOL KeyPress() override;
  BOOL PenUp(POINT p) override;
  BOOL PenDown(POINT p) override;
  BOOL GetRect(RECT* rect) override;
  BOOL SetRect(const RECT& rect) override;
  void SetFocus(BOOL focus) override;
  // 0 only lifts the disabled state; 1 and 2 always apply.
  void SetState(ButtonState state);
  ButtonState state() const { return state_; }
  void Take(ButtonRecord record);
  // The image (and mask) the button draws now.
  HBITMAP CurrentImage(HBITMAP* mask = nullptr) const;

 private:
  ButtonRecord record_;
  RECT box_{};
  ButtonState state_ = kNormal;
};

struct StaticRecord {
  int x = 0, y = 0, w = 0, h = 0;
  int align = 0;
  std::u16string fname;
  int fsize = 0, fweight = 0;
  COLORREF clr = 0;
  int fquality = 0;
  COLORREF bgclr = 0;
};

// A logical font of the record's face, height and weight (ClearType for quality 1).
HFONT CreateSkinFont(const std::u16string& face, int size, int weight, int quality);

class CBmpStatic final : public CBmpBase {
 public:
  CBmpStatic(CWnd* parent, std::u16string name, StaticRecord record);
  void FreeGdi() override { font_.reset(); }
  void ResetGeometry() override { box_ = {record_.x, record_.y, record_.x + record_.w, record_.y + record_.h}; }
  void Invalidate() override {
    if (visible()) InvalidateBox(box_);
  }
  void Draw(HDC dc, const RECT& paint) override;
  BOOL GetRect(RECT* rect) override;
  BOOL SetRect(const RECT& rect) override;
  void SetText(std::u16string_view text);
  void SetColor(COLORREF color) { record_.clr = color; }
  void Take(StaticRecord record);
  const std::u16string& text() const { return text_; }
  int text_width() const { return text_width_; }
  HFONT font() const { return font_.get(); }
  const StaticRecord& record() const { return record_; }

 private:
  void Measure();
  StaticRecord record_;
  RECT box_{};
  std::u16string text_;
  Font font_;
  int text_width_ = 0;
};

struct SongInfoRecord {
  int x = 0, y = 0, w = 0, h = 0;
  std::u16string fname;
  int fsize = 0, fweight = 0;
  COLORREF clr = 0;
  int fquality = 0;
  Bitmap artist, artist_mask, album, album_mask, title, title_mask;
};

class CBmpSongInfo final : public CBmpBase {
 public:
  CBmpSongInfo(CWnd* parent, std::u16string name, SongInfoRecord record);
  void FreeGdi() override;
  void ResetGeometry() override { box_ = {record_.x, record_.y, record_.x + record_.w, record_.y + record_.h}; }
  void Invalidate() override {
    if (visible()) InvalidateBox(box_);
  }
  void Draw(HDC dc, const RECT& paint) override;
  void SetInfo(std::u16string_view artist, std::u16string_view album, std::u16string_view title);
  void SetColor(COLORREF color) { record_.clr = color; }
  // The update-from-skin path.
  void ChangeInfo(SongInfoRecord record);
  // One scroll step: 5 pixels, wrapping past the run's width + 50.
  void Roll();
  int run_width() const { return run_width_; }
  int offset() const { return offset_; }
  int box_width() const { return box_.right - box_.left; }

 private:
  void Measure();
  void DrawRun(HDC dc, int x) const;
  SongInfoRecord record_;
  RECT box_{};
  std::u16string artist_, album_, title_;
  Font font_;
  int offset_ = 0;
  int artist_w_ = 0, album_w_ = 0, title_w_ = 0;
  int run_width_ = 0;
  int artist_icon_w_ = 0, album_icon_w_ = 0, title_icon_w_ = 0;
};

class CBmpLayout {
 public:
  void Add(std::unique_ptr<CBmpBase> control);
  CBmpBase* Find(std::u16string_view name) const;
  template <typename T>
  T* FindAs(std::u16string_view name) const {
    return dynamic_cast<T*>(Find(name));
  }
  void DrawAll(HDC dc, const RECT& paint) const;
  void KeyPress();
  CBmpBase* HitUp(POINT p);
  CBmpBase* HitDown(POINT p);
  CBmpBase* HitMove(POINT p);
  // Every control resets its geometry when the orientation changed; true then.
  bool CheckOrientation(HWND window);
  CBmpBase* current() const { return current_; }
  int orientation() const { return orientation_; }
  std::size_t size() const { return controls_.size(); }
  const std::vector<std::unique_ptr<CBmpBase>>& controls() const { return controls_; }
  ~CBmpLayout();

 private:
  CBmpBase* current_ = nullptr;
  std::vector<std::unique_ptr<CBmpBase>> controls_;
  int orientation_ = 1;
};

// 1 portrait, -1 landscape, 0 square, from the screen size.
int ScreenOrientation();

class CBmpControlBuilder {
 public:
  CBmpControlBuilder();
  // Builds or updates the control list from folder + file. False when the DOM cannot be created,
  // the file not loaded or its root is not `Tunetile`; the list is then left as it was.
  bool BuildControl(std::u16string_view folder, std::u16string_view file, CWnd* parent);
  CBmpLayout* layout() const { return layout_.get(); }
  const std::u16string& language_element() const { return language_; }

 private:
  void BuildBackground(IXMLDOMNode* group, CWnd* parent);
  void BuildStatic(IXMLDOMNode* group, CWnd* parent);
  void BuildButton(IXMLDOMNode* group, CWnd* parent);
  void BuildSongInfo(IXMLDOMNode* group, CWnd* parent);
  Bitmap Image(const std::u16string& file) const;

  std::unique_ptr<CBmpLayout> layout_;
  std::u16string language_;
  std::u16string folder_;
};

}  // namespace shell::tunetile
