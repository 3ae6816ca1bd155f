/*
 * Displays an SVG document in a child window by drawing through a player library that is bound at
 * run time. Open gets a player and a document, builds a 24-bit pixel buffer and registers Fill and
 * Update with the player; Play creates the window on first use and starts playback. Fill writes
 * pixels into the buffer, Update copies the buffer to the window, and Notify forwards
 * notifications to the parent window. Mouse and key messages go to the player as events, or become
 * pan steps in pan mode. Close releases the document, window and buffer but keeps the player,
 * which the destructor destroys.
 */
#include "messaging/voicemail/text/svg_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/framework/settings.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/dialog/dialog.h"

namespace messaging::voicemail {
namespace {

// Selects the folder setting that LibraryPath joins directly to the file name, so the setting must
// already end with a separator.
constexpr int kSvgDecPath = 15;

// A null address stays null through the cast, which is why each wrapper tests the result before
// calling. Nothing checks Fn against the real export, so the signature written in each wrapper
// must match the library.
template <class Fn>
Fn Lookup(void* function) {
  return reinterpret_cast<Fn>(function);
}

}  // namespace

// ---- the player binding ------------------------------------------------------------------

std::u16string SvgPlayerBinding::LibraryPath() { return FolderSetting(kSvgDecPath) + u"SvgPlayer.dll"; }

// The library is loaded on first use and its handle is kept in the global object, so later calls
// only look up the name. A failed load leaves the handle null and is tried again on the next call.
void* SvgPlayerBinding::Function(const char* name) {
  VKD_Global* global = VKD_Global::GetGlobal();
  if (global == nullptr) return nullptr;
  if (global->svg_player == nullptr) global->svg_player = LoadLibrary(LibraryPath().c_str());
  return global->svg_player == nullptr ? nullptr : reinterpret_cast<void*>(GetProcAddress(global->svg_player, name));
}

void* SvgPlayerBinding::CreatePlayer() {
  auto fn = Lookup<void* (*)()>(Function("ZV_CreatePlayer"));
  return fn == nullptr ? nullptr : fn();
}
void* SvgPlayerBinding::OpenFile(void* player, const char16_t* path) {
  auto fn = Lookup<void* (*)(void*, const char16_t*)>(Function("ZV_OpenFile"));
  return fn == nullptr ? nullptr : fn(player, path);
}
// The integer wrappers return -1 when the function can't be found, so callers that treat any
// nonzero result as failure also cover a library that did not load.
int32_t SvgPlayerBinding::CloseFile(void* player, void* document) {
  auto fn = Lookup<int32_t (*)(void*, void*)>(Function("ZV_CloseFile"));
  return fn == nullptr ? -1 : fn(player, document);
}
int32_t SvgPlayerBinding::GetSvgInfo(void* player, ZvSvgInfo* info) {
  auto fn = Lookup<int32_t (*)(void*, ZvSvgInfo*)>(Function("ZV_GetSVGInfo"));
  return fn == nullptr ? -1 : fn(player, info);
}
int32_t SvgPlayerBinding::SetDisplayParam(void* player, const ZvDisplayParam* param) {
  auto fn = Lookup<int32_t (*)(void*, const ZvDisplayParam*)>(Function("ZV_SetDisplayParam"));
  return fn == nullptr ? -1 : fn(player, param);
}
int32_t SvgPlayerBinding::SetCallback(void* player, int32_t type, ZvNotifyCallback callback, void* context) {
  auto fn = Lookup<int32_t (*)(void*, int32_t, ZvNotifyCallback, void*)>(Function("ZV_SetCallback"));
  return fn == nullptr ? -1 : fn(player, type, callback, context);
}
int32_t SvgPlayerBinding::Play(void* player) {
  auto fn = Lookup<int32_t (*)(void*)>(Function("ZV_Play"));
  return fn == nullptr ? -1 : fn(player);
}
int32_t SvgPlayerBinding::Pause(void* player) {
  auto fn = Lookup<int32_t (*)(void*)>(Function("ZV_Pause"));
  return fn == nullptr ? -1 : fn(player);
}
int32_t SvgPlayerBinding::Pan(void* player, int32_t dx, int32_t dy) {
  auto fn = Lookup<int32_t (*)(void*, int32_t, int32_t)>(Function("ZV_Pan"));
  return fn == nullptr ? -1 : fn(player, dx, dy);
}
int32_t SvgPlayerBinding::SetEvent(void* player, int32_t event, int32_t p1, int32_t p2) {
  auto fn = Lookup<int32_t (*)(void*, int32_t, int32_t, int32_t)>(Function("ZV_SetEvent"));
  return fn == nullptr ? -1 : fn(player, event, p1, p2);
}
int32_t SvgPlayerBinding::DestroyPlayer(void* player) {
  auto fn = Lookup<int32_t (*)(void*)>(Function("ZV_DestroyPlayer"));
  return fn == nullptr ? -1 : fn(player);
}

// ---- the view ----------------------------------------------------------------------------

struct SvgViewMap {
  static const MessageMapEntry kEntries[];
};
// Handlers must sit between the head and end entries. kMap links this table to the base window's
// map.
const MessageMapEntry SvgViewMap::kEntries[] = {
    {MapKind::kHead, 0, nullptr, 0},
    {MapKind::kMessage, 0x14, &MapThunk<SvgView, &SvgView::OnEraseBackground>, 0},
    {MapKind::kMessage, 0x201, &MapThunk<SvgView, &SvgView::OnButtonDown>, 0},
    {MapKind::kMessage, 0x202, &MapThunk<SvgView, &SvgView::OnButtonUp>, 0},
    {MapKind::kMessage, 0x200, &MapThunk<SvgView, &SvgView::OnPointerMove>, 0},
    {MapKind::kMessage, 0x101, &MapThunk<SvgView, &SvgView::OnKeyUp>, 0},
    {MapKind::kMessage, 0x05, &MapThunk<SvgView, &SvgView::OnSize>, 0},
    {MapKind::kEnd, 0, nullptr, 0},
};
const MessageMap SvgView::kMap = {&WndBase::kMessageMap, SvgViewMap::kEntries};
const MessageMap* SvgView::GetMessageMap() const { return &kMap; }

SvgView::SvgView(HWND parent, const RECT& rect, COLORREF background)
    : parent_(parent), rect_(rect), background_(background) {}

// The document is closed first, because CloseFile needs a player that still exists.
SvgView::~SvgView() {
  Close();
  if (player_ != nullptr) binding_.DestroyPlayer(player_);
}

// Rebuilds the buffer and both records that describe it from rect_. Assigning pixels_ can move its
// storage, so frame_buffer_ must be refreshed with it, and SetDisplay must follow to give the
// player the new size.
void SvgView::AllocateFrameBuffer() {
  const uint32_t width = static_cast<uint32_t>(std::max<LONG>(rect_.right - rect_.left, 0));
  const uint32_t height = static_cast<uint32_t>(std::max<LONG>(rect_.bottom - rect_.top, 0));
  // Rows are padded to a multiple of four bytes, as Windows bitmaps require: a width of 101 needs
  // 303 bytes and gets 304.
  const uint32_t stride = (width * 3 + 3) & ~3u;
  pixels_.assign(static_cast<size_t>(stride) * height, 0);
  frame_buffer_ = ZvFrameBuffer{pixels_.data(), stride * height, {0, 0}, width, height, 24, stride, 0};
  context_ = CallbackContext{this, {0, 0}, width, height, parent_, background_};
}

// Option bit 0 skips registering Notify, and bit 1 is passed on as a flag in the display
// parameters. The player receives the addresses of context_ and frame_buffer_, so the view must
// stay at the same address while they are in use.
int SvgView::SetDisplay() {
  if ((options_ & 1) == 0 && binding_.SetCallback(player_, 2, &SvgView::Notify, &context_) != 0) return -1;
  const ZvDisplayParam param{&SvgView::Fill,
                             &SvgView::Update,
                             &context_,
                             &frame_buffer_,
                             {0, 0},
                             frame_buffer_.width,
                             frame_buffer_.height,
                             0,
                             (options_ & 2) ? 1u : 0u,
                             option_word_};
  return binding_.SetDisplayParam(player_, &param) == 0 ? 0 : -1;
}

// Returns 0 on success and -1 on failure. A failure after the file was opened closes the document
// again and leaves the state closed, while the player is kept for another attempt.
int SvgView::Open(const std::u16string& path, uint32_t option_flags) {
  if (path.empty()) return -1;
  if (state_ != kClosed) Close();
  options_ = option_flags;
  path_ = path;
  if (player_ == nullptr) {
    player_ = binding_.CreatePlayer();
    if (player_ == nullptr) return -1;
  }
  document_ = binding_.OpenFile(player_, path.c_str());
  if (document_ == nullptr) return -1;
  AllocateFrameBuffer();
  ZvSvgInfo info{{4, 0, 0, 0, 0}};
  if (SetDisplay() == 0 && binding_.GetSvgInfo(player_, &info) == 0) {
    // Update compares this count with the buffer's last field; zero turns that comparison off.
    frames_ = info.words[3];
    state_ = kOpen;
    return 0;
  }
  binding_.CloseFile(player_, document_);
  document_ = nullptr;
  return -1;
}

int SvgView::Play() {
  // A closed view reopens the path remembered from the last Open. Option value 2 leaves bit 0
  // clear, so notifications and mouse input are active. With no remembered path, Open fails and so
  // does Play.
  if ((state_ == kClosed || player_ == nullptr) && Open(path_, 2) != 0) return -1;
  if (state_ != kPaused && hwnd_ == nullptr &&
      !Create(u"SVGViewWndClass", u"", WS_CHILD | WS_VISIBLE, rect_.left, rect_.top, rect_.right - rect_.left,
              rect_.bottom - rect_.top, nullptr, parent_, nullptr, nullptr)) {
    return -1;
  }
  if (binding_.Play(player_) != 0) return -1;
  state_ = kPlaying;
  return 0;
}

int SvgView::Pause() {
  if (state_ != kPlaying || binding_.Pause(player_) != 0) return -1;
  state_ = kPaused;
  return 0;
}

// Can be called repeatedly, since each resource is checked before release. The path and options
// survive, which lets Play reopen the same document.
void SvgView::Close() {
  state_ = kClosed;
  last_ = POINT{0, 0};
  pan_x_ = pan_y_ = 0;
  mouse_ = kButtonUp;
  // The document goes before the pixel buffer, whose description was handed to the player.
  if (document_ != nullptr) binding_.CloseFile(player_, document_);
  document_ = nullptr;
  if (hwnd_ != nullptr) {
    HWND window = hwnd_;
    // Cleared before the window is destroyed, so an Update arriving during destruction returns
    // early.
    hwnd_ = nullptr;
    SetWindowLongPtr(window, GWL_USERDATA, 0);
    DestroyWindow(window);
  }
  pixels_.clear();
  pixels_.shrink_to_fit();
  frame_buffer_ = ZvFrameBuffer{};
}

void SvgView::Fill(void* context, const ZvRect* rect, uint32_t colour) {
  SvgView* view = static_cast<CallbackContext*>(context)->view;
  const ZvFrameBuffer& fb = view->frame_buffer_;
  if (rect == nullptr || fb.buffer == nullptr) return;
  // Clamping keeps writes inside the buffer: with a width of 100, a span from -5 to 120 becomes 0
  // to 100. A reversed or fully outside rectangle gives an empty loop.
  const int32_t left = std::clamp<int32_t>(rect->left, 0, static_cast<int32_t>(fb.width));
  const int32_t right = std::clamp<int32_t>(rect->right, 0, static_cast<int32_t>(fb.width));
  const int32_t top = std::clamp<int32_t>(rect->top, 0, static_cast<int32_t>(fb.height));
  const int32_t bottom = std::clamp<int32_t>(rect->bottom, 0, static_cast<int32_t>(fb.height));
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = fb.buffer + static_cast<size_t>(y) * fb.stride + static_cast<size_t>(left) * 3;
    for (int32_t x = left; x < right; ++x, p += 3) {
      // The low byte is stored first, and a 24-bit bitmap shows it as blue. This is the reverse of
      // COLORREF, where the low byte is red.
      p[0] = static_cast<uint8_t>(colour);
      p[1] = static_cast<uint8_t>(colour >> 8);
      p[2] = static_cast<uint8_t>(colour >> 16);
    }
  }
}

// The changed rectangle is ignored and the whole buffer is copied. The frames message is posted
// rather than sent, so drawing does not wait for it, and it is repeated on each update while the
// condition holds.
void SvgView::Update(void* context, const ZvRect*) {
  SvgView* view = static_cast<CallbackContext*>(context)->view;
  if (view->hwnd_ == nullptr || view->frame_buffer_.buffer == nullptr) return;
  if (view->frames_ > 0 && view->frames_ < view->frame_buffer_.last) PostMessage(view->hwnd_, kSvgViewFrames, 0, 0);
  HDC dc = GetDC(view->hwnd_);
  view->CopyToWindow(dc);
  ReleaseDC(view->hwnd_, dc);
}

// The frame buffer as a 24-bit top-down bitmap onto the window, when their sizes agree.
void SvgView::CopyToWindow(HDC dc) const {
  const ZvFrameBuffer& fb = frame_buffer_;
  RECT client{};
  ClientRect(&client);
  if (fb.buffer == nullptr || static_cast<uint32_t>(client.right - client.left) != fb.width ||
      static_cast<uint32_t>(client.bottom - client.top) != fb.height) {
    return;
  }
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = static_cast<LONG>(fb.width);
  // A negative height makes the bitmap top-down, so the first buffer row is the top of the window.
  info.bmiHeader.biHeight = -static_cast<LONG>(fb.height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap != nullptr && bits != nullptr) {
    // One copy is enough because the buffer's stride matches the bitmap's own row padding.
    std::memcpy(bits, fb.buffer, fb.size);
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(dc, 0, 0, static_cast<int>(fb.width), static_cast<int>(fb.height), memory, 0, 0, SRCCOPY);
    // The bitmap has to be deselected before it can be deleted.
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
}

bool SvgView::OnPaint(HDC dc, const PAINTSTRUCT&) {
  if (dc != nullptr) CopyToWindow(dc);
  return true;
}

// SendMessage returns only after the parent has handled the notification, so the player's callback
// waits for it. The parent receives the view's address in lParam.
void SvgView::Notify(void* context, int32_t notification) {
  auto* record = static_cast<CallbackContext*>(context);
  SendMessage(record->parent, kSvgViewNotify, static_cast<WPARAM>(notification),
              reinterpret_cast<LPARAM>(record->view));
}

bool SvgView::Inert() const { return state_ == kClosed || player_ == nullptr || (options_ & 1) != 0; }

LRESULT SvgView::OnEraseBackground(WPARAM wParam, LPARAM) {
  RECT client{};
  ClientRect(&client);
  HBRUSH brush = CreateSolidBrush(background_);
  FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
  DeleteObject(brush);
  return 1;
}

// The parent gets the click before the Inert test, so it sees clicks even on a view that ignores
// input. Coordinates stay relative to this window.
LRESULT SvgView::OnButtonDown(WPARAM wParam, LPARAM lParam) {
  PostMessage(parent_, 0x201, wParam, lParam);
  if (Inert()) return 0;
  mouse_ = kButtonDown;
  // The signed cast keeps positions left of or above the window negative: 0xFFFF becomes -1, not
  // 65535.
  const int32_t x = static_cast<int16_t>(LOWORD(lParam));
  const int32_t y = static_cast<int16_t>(HIWORD(lParam));
  if (state_ == kPlaying && !pan_mode_) {
    binding_.SetEvent(player_, kZvEventButtonDown, x, y);
  } else {
    last_ = POINT{x, y};
  }
  return 0;
}

LRESULT SvgView::OnButtonUp(WPARAM, LPARAM lParam) {
  if (Inert()) return 0;
  mouse_ = kButtonUp;
  if (state_ == kPlaying && !pan_mode_) {
    binding_.SetEvent(player_, kZvEventButtonUp, static_cast<int16_t>(LOWORD(lParam)),
                      static_cast<int16_t>(HIWORD(lParam)));
  }
  return 0;
}

LRESULT SvgView::OnPointerMove(WPARAM, LPARAM lParam) {
  if (Inert()) return 0;
  const int32_t x = static_cast<int16_t>(LOWORD(lParam));
  const int32_t y = static_cast<int16_t>(HIWORD(lParam));
  if (pan_mode_) {
    if (mouse_ == kButtonDown || mouse_ == kDragging) {
      mouse_ = kDragging;
      const int32_t dx = x - last_.x;
      const int32_t dy = y - last_.y;
      // A step that would take either axis past the limit is dropped whole, and last_ stays at the
      // last accepted point. If 5 units remain and the pointer moves 10, nothing pans; moving back
      // to 3 from that point pans by 3.
      if (std::abs(pan_x_ + dx) <= kSvgPanLimit && std::abs(pan_y_ + dy) <= kSvgPanLimit) {
        binding_.Pan(player_, dx, dy);
        pan_x_ += dx;
        pan_y_ += dy;
        last_ = POINT{x, y};
      }
    } else {
      mouse_ = kMoved;
    }
  } else if (state_ == kPlaying) {
    binding_.SetEvent(player_, kZvEventPointerMoved, x, y);
  }
  return 0;
}

// Left and Up are both sent as 38, Right and Down both as 40; Tab and Enter keep their own codes,
// and other keys are ignored.
LRESULT SvgView::OnKeyUp(WPARAM wParam, LPARAM) {
  if (state_ != kPlaying) return 0;
  int32_t code = 0;
  switch (wParam) {
    case 0x09: code = 9; break;
    case 0x0D: code = 13; break;
    case 0x25: case 0x26: code = 38; break;
    case 0x27: case 0x28: code = 40; break;
    default: return 0;
  }
  binding_.SetEvent(player_, kZvEventKey, code, 0);
  return 0;
}

// Zero sizes and sizes equal to the current one are ignored, so the size message from creating the
// window does not trigger a rebuild.
LRESULT SvgView::OnSize(WPARAM, LPARAM lParam) {
  const LONG width = LOWORD(lParam);
  const LONG height = HIWORD(lParam);
  if (width == 0 || height == 0 || state_ == kClosed ||
      (width == rect_.right - rect_.left && height == rect_.bottom - rect_.top)) {
    return 0;
  }
  rect_.right = rect_.left + width;
  rect_.bottom = rect_.top + height;
  // Playback is paused before the buffer is replaced. The Play and Pause that follow the rebuild
  // leave the view paused, even if it was playing before the resize.
  Pause();
  AllocateFrameBuffer();
  SetDisplay();
  Play();
  Pause();
  return 0;
}

}  // namespace messaging::voicemail
