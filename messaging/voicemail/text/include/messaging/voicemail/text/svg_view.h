// The SVG view: a child window that shows an SVG document through the SVG player library
// (SvgPlayer.dll in the SVGDecPath folder), with pointer and key events passed to the player
// and panning by drag in pan mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/voicemail/framework/window.h"
#include "platform/media/svgplayer.h"

namespace messaging::voicemail {

inline constexpr UINT kSvgViewNotify = 0x4E4;   // to the parent: (notification, view)
inline constexpr UINT kSvgViewFrames = 0x4C9;   // posted to the view itself
inline constexpr int32_t kSvgPanLimit = 10000;

// The player's functions, looked up by name in the module kept in VKD_Global (loaded from its
// path on first use). Without the module or a function: 0 for the first two, -1 for the others.
class SvgPlayerBinding {
 public:
  static std::u16string LibraryPath();
  void* CreatePlayer();
  void* OpenFile(void* player, const char16_t* path);
  int32_t CloseFile(void* player, void* document);
  int32_t GetSvgInfo(void* player, ZvSvgInfo* info);
  int32_t SetDisplayParam(void* player, const ZvDisplayParam* param);
  int32_t SetCallback(void* player, int32_t type, ZvNotifyCallback callback, void* context);
  int32_t Play(void* player);
  int32_t Pause(void* player);
  int32_t Pan(void* player, int32_t dx, int32_t dy);
  int32_t SetEvent(void* player, int32_t event, int32_t p1, int32_t p2);
  int32_t DestroyPlayer(void* player);

 private:
  static void* Function(const char* name);
};

class SvgView : public WndBase {
 public:
  enum State : int32_t { kOpen = 0, kClosed = 1, kPlaying = 3, kPaused = 4 };
  enum MouseState : int32_t { kButtonDown = 1, kButtonUp = 2, kMoved = 3, kDragging = 4 };

  // The view over `rect` of `parent` (the window is made by Play).
  SvgView(HWND parent, const RECT& rect, COLORREF background);
  // Closes the view and frees the player.
  ~SvgView() override;

  // -1 for an empty path or a document the player cannot open; 0 when open.
  int Open(const std::u16string& path, uint32_t option_flags);
  int Play();
  int Pause();
  void Close();
  void SetPanMode(bool on) { pan_mode_ = on; }

  State state() const { return state_; }
  int32_t pan_x() const { return pan_x_; }
  int32_t pan_y() const { return pan_y_; }
  const ZvFrameBuffer& frame_buffer() const { return frame_buffer_; }
  void* player() const { return player_; }

  const MessageMap* GetMessageMap() const override;
  bool OnPaint(HDC dc, const PAINTSTRUCT& paint) override;
  static const MessageMap kMap;

 private:
  friend struct SvgViewMap;
  struct CallbackContext {
    SvgView* view;
    uint32_t zero[2];
    uint32_t width;
    uint32_t height;
    HWND parent;
    COLORREF background;
  };
  static void Fill(void* context, const ZvRect* rect, uint32_t colour);
  static void Update(void* context, const ZvRect* rect);
  static void Notify(void* context, int32_t notification);

  void AllocateFrameBuffer();
  void CopyToWindow(HDC dc) const;
  int SetDisplay();
  LRESULT OnEraseBackground(WPARAM, LPARAM);
  LRESULT OnButtonDown(WPARAM, LPARAM);
  LRESULT OnButtonUp(WPARAM, LPARAM);
  LRESULT OnPointerMove(WPARAM, LPARAM);
  LRESULT OnKeyUp(WPARAM, LPARAM);
  LRESULT OnSize(WPARAM, LPARAM);
  bool Inert() const;

  SvgPlayerBinding binding_;
  HWND parent_ = nullptr;
  State state_ = kClosed;
  void* player_ = nullptr;
  void* document_ = nullptr;
  RECT rect_{};
  std::u16string path_;
  uint32_t option_word_ = 0;
  COLORREF background_ = 0;
  std::vector<uint8_t> pixels_;
  ZvFrameBuffer frame_buffer_{};
  POINT last_{};
  int32_t pan_x_ = 0;
  int32_t pan_y_ = 0;
  MouseState mouse_ = kButtonUp;
  bool pan_mode_ = false;
  uint32_t options_ = 0;  // bit 0: no input and no notifications; bit 1: passed to the player
  CallbackContext context_{};
  uint32_t frames_ = 0;  // the fourth word of the document's information
};

}  // namespace messaging::voicemail
