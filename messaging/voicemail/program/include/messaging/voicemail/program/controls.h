// The play bar's controls: ToolbarCtl, the owner of a common-control toolbar and of the child
// controls placed on it, and ProgressBarCtl ("TOOLBAR_PROGRESSBAR_CLASS"), a progress bar that
// draws itself with the elapsed and total times beside it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "messaging/voicemail/framework/window.h"
#include "platform/ui/commctrl/commctrl.h"

namespace messaging::voicemail {

inline constexpr char16_t kProgressBarClass[] = u"TOOLBAR_PROGRESSBAR_CLASS";

// Layout flags of the progress bar.
inline constexpr int kLabelsStacked = 1;    // two labels stacked right of the bar
inline constexpr int kLabelRight = 2;       // one label right of the bar
inline constexpr int kLabelsAround = 4;     // elapsed left of the bar, total right of it

// The two label texts ("%02d:%02d") of (position, total) in milliseconds: the total rounded to the
// nearest second (1 to 999 ms show as one second), the position cut to the total and truncated,
// except that at the total it shows as the total does.
std::pair<std::u16string, std::u16string> ProgressLabels(int position, int total);

class ProgressBarCtl : public WndBase {
 public:
  // The plain control: flags 1, margins scale(5, dpiX) and scale(8, dpiY), button-face background.
  ProgressBarCtl();
  ProgressBarCtl(int horizontal_margin, int vertical_margin, COLORREF background, int position, int flags);

  bool CreateHook() override;
  bool OnPaint(HDC dc, const PAINTSTRUCT& paint) override;
  const MessageMap* GetMessageMap() const override { return &kMap; }

  // Ignored when both are -1 or the control is disabled; true without redrawing when nothing
  // changed. The window text carries the two labels ("elapsed total") for the probe.
  virtual bool SetPosition(int position, int total);
  virtual void DrawLabels(HDC dc);
  virtual void LayOut();
  void SetFlags(int flags);
  void SetDisabled(bool disabled);

  int position() const { return position_; }
  int total() const { return total_; }
  const RECT& bar() const { return bar_; }
  const RECT& first_label() const { return first_label_; }
  const RECT& second_label() const { return second_label_; }
  bool clear_before_fill() const { return clear_before_fill_; }

 private:
  LRESULT OnEraseBackground(WPARAM, LPARAM) { return 1; }
  void Fill(HDC dc);

  RECT bar_{};
  RECT first_label_{};
  RECT second_label_{};
  int total_ = 0;
  int position_ = 0;
  int horizontal_margin_;
  int vertical_margin_;
  COLORREF background_;
  int flags_;
  bool disabled_ = false;
  bool clear_before_fill_ = false;

  static const MessageMapEntry kEntries[];
  static const MessageMap kMap;
};

class ToolbarCtl {
 public:
  ToolbarCtl() = default;
  virtual ~ToolbarCtl();
  ToolbarCtl(const ToolbarCtl&) = delete;
  ToolbarCtl& operator=(const ToolbarCtl&) = delete;

  // The toolbar with `count` buttons; it never keeps the focus (its parent takes it). False without
  // a parent or when the toolbar cannot be made. Bitmap `bitmap_id` of `module` gives the images
  // when the module has it.
  bool Create(HWND parent, DWORD style, int id, int bitmap_count, HINSTANCE module, UINT bitmap_id,
              const TBBUTTON* buttons, int count, int button_width, int button_height, int bitmap_width,
              int bitmap_height);
  // TB_SETTOOLTIPS; refused for no texts.
  bool SetTooltips(int count, const char16_t* const* texts);
  bool EnableButton(int command, bool on);
  // mask 1: the image only; 33: the image and the command.
  bool SetButton(int command, DWORD mask, int new_command, int image);
  int Height() const;
  // A progress bar child at (x, 0), `width` wide and as high as the toolbar: kind 4 is the play
  // bar's (margins scale(2, dpiX), scale(13, dpiY), labels around), any other the plain one.
  ProgressBarCtl* AddProgressBar(int x, int width, int kind);

  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
  HINSTANCE module_ = nullptr;
  ProgressBarCtl* last_ = nullptr;
  std::vector<std::unique_ptr<WndBase>> children_;
};

}  // namespace messaging::voicemail
