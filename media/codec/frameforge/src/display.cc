// Video displays: child windows, the surface drawing backend, slots, mute image and icons.
#include <algorithm>
#include <cstring>

#include "media/codec/frameforge/src/internal.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/device.h"
#include "platform/display/imaging.h"
#include "platform/kernel/kernel.h"
#include "platform/media/imaging.h"
#include "platform/kernel/text.h"

namespace frameforge {
namespace {

namespace pd = platform::display;

// Blit flags: wait for the device, use the raster operation of the effects record.
constexpr uint32_t kBltFlags = 0x01020001;
constexpr uint32_t kSrcCopy = 0x00CC0020;
// With 150 ms between tries, an existing primary surface is waited for up to 7.5 seconds.
constexpr int kPrimaryRetries = 50;
constexpr uint32_t kPrimaryRetryMs = 150;

// State shared by the displays of the process. Producers put pictures into a slot with StoreSlot,
// and the drawing threads show them through DrawSlot and the display's backend. The lock guards
// slots, areas, icons and backends; it is recursive because exports call one another while holding
// it, as VT_SetDisplayArea does with VT_ShowHideDisplay. Mute is a single flag, not one per
// display. users counts the backends sharing the drawing objects, and the last one to leave frees
// them.
struct Displays {
  std::recursive_mutex lock;
  LiveSet live;
  std::atomic<bool> mute{false};
  // The drawing objects shared by every backend of the process.
  std::unique_ptr<pd::DrawDevice> device;
  std::shared_ptr<pd::Surface> primary;
  std::shared_ptr<pd::Clipper> clipper;
  int users = 0;
};

Displays& State() {
  static Displays displays;
  return displays;
}

// Packs 5 bits of red, 6 of green and 5 of blue, built as a high and a low byte. For 255, 128, 0
// the high byte is 0xF8 | 4 = 0xFC and the low byte 0, giving 0xFC00.
uint16_t Rgb565(uint8_t r, uint8_t g, uint8_t b) {
  const uint8_t high = static_cast<uint8_t>((r & 0xF8) | (g >> 5));
  const uint8_t low = static_cast<uint8_t>((((g >> 2) << 5) & 0xFF) | (b >> 3));
  return static_cast<uint16_t>(high << 8 | low);
}

// Turns a QCIF picture in YUV 4:2:0 into RGB565 in memory, adds the icons, copies the result to
// its own offscreen surface and blits that to the shared primary surface. Create, DrawSlot and
// VT_DestroyVideoDisplay call it under the display lock, which also guards the shared objects.
class CDirectDraw : public CDrawArea {
 public:
  ~CDirectDraw() override { Deinit(); }

  bool Init(HWND w) override {
    window = w;
    Displays& d = State();
    if (d.device != nullptr) {
      Trace("Direct Draw Already Init");
    } else if (!InitDevice(d)) {
      Trace("AV:Direct Init Fail");
      return false;
    }
    // Counted before the offscreen surface is made, with initialised_ set alongside, so that
    // Deinit balances the count even when the rest of Init fails.
    ++d.users;
    initialised_ = true;
    if (!MakeOffscreen(width, height)) {
      Trace("Create 2nd Surface error!");
      return false;
    }
    bits_per_pixel_ = d.device->BitsPerPixel();
    preview_.assign(static_cast<size_t>(width) * height * 2, 0);
    temp_.assign(static_cast<size_t>(width) * height * 2, 0);
    return true;
  }

  // May run twice, since initialised_ lets the count drop only once. VT_DestroyVideoDisplay calls
  // it under the lock, so the destructor, which runs later outside the lock, has no shared object
  // left to release.
  void Deinit() override {
    offscreen_.reset();
    preview_.clear();
    temp_.clear();
    if (!initialised_) return;
    initialised_ = false;
    // The shared objects go with the last backend, so that one display's end does not stop
    // the other's drawing.
    Displays& d = State();
    if (--d.users == 0) {
      d.clipper.reset();
      d.primary.reset();
      d.device.reset();
    }
  }

  void Draw(DisplayHandle* display, const uint8_t* picture, uint32_t length) override {
    // An unfinished Init or a Deinit leaves the preview buffer empty. The picture is read as full
    // QCIF, so a shorter one is refused.
    if (!visible || picture == nullptr || preview_.empty() || length < kQcifPicture) return;
    // The width is rounded up to a multiple of 4 and the height, for the YUV stage, to an even
    // number: 173x143 is worked on as 176x144, of which 143 rows are blitted.
    const int w = (width + 3) & ~3;
    const int h = height;
    const int h_even = (h + 1) & ~1;
    if (w <= 0 || h <= 0) return;
    const size_t need = static_cast<size_t>(w) * h_even * 2;
    // Two bytes per pixel suit RGB565 and exceed the 1.5 that the scaled YUV needs. The buffers
    // grow here on demand, so a larger display area needs no new Init.
    if (preview_.size() < need) preview_.assign(need, 0);
    if (temp_.size() < need) temp_.assign(need, 0);
    namespace pm = platform::media;
    uint8_t* source = const_cast<uint8_t*>(picture);
    bool converted = false;
    // An unmirrored display of exactly QCIF size is converted directly; otherwise the picture is
    // scaled in YUV first and converted afterwards.
    if (mirror == 0 && w == static_cast<int>(kQcifWidth) && h == static_cast<int>(kQcifHeight)) {
      converted = pm::Yuv420ToRgb565(pm::ContiguousYuv(source, kQcifWidth, kQcifHeight),
                                     preview_.data());
    } else {
      if (mirror != 0) {
        MirrorInto(picture, preview_.data());
        source = preview_.data();
      }
      const auto scaled = pm::ContiguousYuv(temp_.data(), static_cast<uint16_t>(w),
                                            static_cast<uint16_t>(h_even));
      converted = pm::Scale(pm::ContiguousYuv(source, kQcifWidth, kQcifHeight), scaled) &&
                  pm::Yuv420ToRgb565(scaled, preview_.data());
    }
    if (!converted) {
      Trace("DrawVideo: conversion failed");
      return;
    }
    // Composed anew for each draw, because blinking and timed hiding advance there.
    ComposeIcons(display);
    BlendIcons(display, preview_.data(), w, h);
    Blit(w, h);
  }

 private:
  // Creates the shared objects together or leaves none behind, so a non-null device means the
  // primary surface and the clipper exist too.
  static bool InitDevice(Displays& d) {
    if (pd::DrawDevice::Create(&d.device) != pd::kOk) return false;
    int32_t result = d.device->CreatePrimary(&d.primary);
    for (int tries = 0; result == pd::kErrPrimaryExists && tries < kPrimaryRetries; ++tries) {
      platform::SleepMs(kPrimaryRetryMs);
      result = d.device->CreatePrimary(&d.primary);
    }
    if (result != pd::kOk || d.device->CreateClipper(&d.clipper) != pd::kOk) {
      d.clipper.reset();
      d.primary.reset();
      d.device.reset();
      return false;
    }
    return true;
  }

  // Prefers video memory and falls back to system memory. The short lock shows that the surface
  // can be mapped and yields its pitch.
  bool MakeOffscreen(int w, int h) {
    Displays& d = State();
    offscreen_.reset();
    const bool video = (d.device->Caps() & pd::kCapsVideoMemory) != 0;
    int32_t result = d.device->CreateOffscreen(
        w, h, video ? pd::kSurfaceVideoMemory : pd::kSurfaceSystemMemory, &offscreen_);
    if (result != pd::kOk && video) {
      result = d.device->CreateOffscreen(w, h, pd::kSurfaceSystemMemory, &offscreen_);
    }
    if (result != pd::kOk) return false;
    uint8_t* bits = nullptr;
    if (offscreen_->Lock(&bits, &pitch_) != pd::kOk) return false;
    offscreen_->Unlock();
    return true;
  }

  // Reverses each row of the three planes, which start at 0, 25344 and 31680. In a 176-wide luma
  // row, column 0 takes source column 175. Source and target must not overlap.
  static void MirrorInto(const uint8_t* picture, uint8_t* out) {
    const int planes[3][3] = {{0, static_cast<int>(kQcifWidth), static_cast<int>(kQcifHeight)},
                              {static_cast<int>(kQcifWidth * kQcifHeight), 88, 72},
                              {static_cast<int>(kQcifWidth * kQcifHeight * 5 / 4), 88, 72}};
    for (const auto& plane : planes) {
      const uint8_t* src = picture + plane[0];
      uint8_t* dst = out + plane[0];
      for (int row = 0; row < plane[2]; ++row) {
        for (int col = 0; col < plane[1]; ++col) {
          dst[row * plane[1] + col] = src[row * plane[1] + plane[1] - 1 - col];
        }
      }
    }
  }

  void Blit(int w, int h) {
    Displays& d = State();
    if (d.device == nullptr || d.primary == nullptr) return;
    if (offscreen_ == nullptr || offscreen_->width() * offscreen_->height() != w * h) {
      if (!MakeOffscreen(w, h)) {
        Trace("ReCreate 2nd Surface fail [%d]", w * h);
        return;
      }
    }
    uint8_t* bits = nullptr;
    int pitch = 0;
    if (offscreen_->Lock(&bits, &pitch) == pd::kOk) {
      if (offscreen_->width() * offscreen_->height() == w * h) {
        std::memcpy(bits, preview_.data(), static_cast<size_t>(w) * h * 2);
      }
      offscreen_->Unlock();
    }
    // A lost surface cannot be drawn until it is restored, so this is checked before the blit.
    if (d.primary->IsLost() == pd::kErrSurfaceLost) {
      d.primary->Restore();
      if (offscreen_->IsLost() == pd::kErrSurfaceLost) offscreen_->Restore();
    }
    const pd::Rect dest{x, y, x + w, y + h};
    // The clipper is shared, so another display's draw may have left its own window set.
    if (d.clipper->window() != window) d.clipper->SetWindow(window);
    const int32_t result = d.device->Blt(*d.primary, dest, *offscreen_, kBltFlags);
    // A device that is still drawing is only busy, so that result is not traced.
    if (result != pd::kOk && result != pd::kErrStillDrawing) {
      Trace("DDraw Blt Fail [%x]", static_cast<unsigned>(result));
    }
  }

  bool initialised_ = false;
  std::vector<uint8_t> preview_;  // RGB565 output (and mirror scratch)
  std::vector<uint8_t> temp_;     // scaled YUV
  std::shared_ptr<pd::Surface> offscreen_;
  int pitch_ = 0;
  int bits_per_pixel_ = 0;
  [[maybe_unused]] uint32_t raster_operation_ = kSrcCopy;
};

// Accepts a caller's handle only if its address is in the live set; the pointer is not read before
// that.
DisplayHandle* Live(void* handle) {
  auto* display = static_cast<DisplayHandle*>(handle);
  return State().live.Has(display) ? display : nullptr;
}

LRESULT DisplayWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  return DefWindowProc(hwnd, msg, wparam, lparam);
}

// Builds a display, with or without its own child window, and publishes it last. If the window
// cannot be made, the record is freed and *out stays unwritten.
tagErrorID Create(void** out, tagDisplayMode mode, void* parent, bool with_window) {
  if (out == nullptr) {
    Trace("MIDDISP: Display Handle is NULL");
    return VT_INVALID_PARAM;
  }
  auto display = std::make_unique<DisplayHandle>();
  display->parent = static_cast<HWND>(parent);
  if (with_window) {
    const char16_t* name = mode == DISP_NEAR ? u"NearDispWindow1" : u"FarDispWindow1";
    WNDCLASS wc{};
    wc.style = 0x0203;
    wc.lpfnWndProc = DisplayWindowProc;
    wc.lpszClassName = name;
    // For a second display of the same mode this fails because the name is taken, and the window
    // is created from the class already registered.
    RegisterClass(&wc);
    // The size is provisional; VT_SetDisplayArea moves the window to its real place.
    display->window = CreateWindowEx(0, name, u"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                     display->parent, nullptr, nullptr, nullptr);
    if (display->window == nullptr) return VT_FAILED;
  }
  std::lock_guard lock(State().lock);
  display->backend = MakeDirectDraw();
  display->backend->Init(display->window);
  display->mode = mode;
  display->video.bytes.assign(kSlotBytes, 0);
  display->fps = 10;
  State().live.Add(display.get());
  *out = display.release();
  return VT_SUCCESS;
}

// Takes three bytes per pixel for colour and one for the mask: 176x144 needs 76032 and 25344. The
// buffers do not shrink here, so canvas_width and canvas_height tell which part is in use and how
// long a row is.
void ReallocCanvases(DisplayHandle* display) {
  const size_t pixels = static_cast<size_t>(display->area.width) * display->area.height;
  if (display->rgb_canvas.size() < pixels * 3) display->rgb_canvas.resize(pixels * 3);
  if (display->mask_canvas.size() < pixels) display->mask_canvas.resize(pixels);
  display->canvas_width = display->area.width;
  display->canvas_height = display->area.height;
}

}  // namespace

std::unique_ptr<CDrawArea> MakeDirectDraw() { return std::make_unique<CDirectDraw>(); }

std::recursive_mutex& DisplayLock() { return State().lock; }

DisplayHandle* LiveDisplay(void* handle) { return Live(handle); }

bool MuteVideoOn() { return State().mute.load(); }

// Used for the near display; the far drawing thread asks for the video slot whether mute is on or
// not.
SlotKind CurrentSlot() { return MuteVideoOn() ? SlotKind::kMute : SlotKind::kVideo; }

// Copies the bytes, so the caller can reuse its buffer at once. A null or empty video picture
// empties the slot, and DrawSlot then draws nothing. For the mute slot, null means the current
// video picture, which freezes the last frame.
void StoreSlot(DisplayHandle* display, const uint8_t* bytes, uint32_t length, SlotKind kind) {
  std::lock_guard lock(State().lock);
  if (Live(display) == nullptr) {
    Trace("MIDDISP: Display Handle is NULL");
    return;
  }
  if (kind == SlotKind::kVideo) {
    Slot& slot = display->video;
    if (bytes == nullptr || length < 1) {
      slot.length = 0;
      return;
    }
    // The buffer only grows, so its size can exceed the picture; readers must go by slot.length.
    if (slot.bytes.size() < length) slot.bytes.assign(length, 0);
    std::memcpy(slot.bytes.data(), bytes, length);
    slot.length = length;
    return;
  }
  Slot& slot = display->mute;
  const uint8_t* from = bytes != nullptr ? bytes : display->video.bytes.data();
  uint32_t n = bytes != nullptr ? length : display->video.length;
  if (slot.bytes.size() < std::max(n, kSlotBytes)) slot.bytes.assign(std::max(n, kSlotBytes), 0);
  if (n > 0) std::memcpy(slot.bytes.data(), from, n);
  slot.length = n;
}

// Copies at most capacity bytes and returns the number copied, cutting a larger picture without
// notice. 0 stands for a dead display, a null buffer or an empty slot.
uint32_t CopySlot(DisplayHandle* display, uint8_t* out, uint32_t capacity, SlotKind kind) {
  std::lock_guard lock(State().lock);
  if (Live(display) == nullptr || out == nullptr) return 0;
  const Slot& slot = kind == SlotKind::kVideo ? display->video : display->mute;
  const uint32_t n = std::min(slot.length, capacity);
  if (n > 0) std::memcpy(out, slot.bytes.data(), n);
  return n;
}

// The lock is held through the whole draw, so the slot cannot be overwritten and the display
// cannot be taken down in the middle.
void DrawSlot(DisplayHandle* display, SlotKind kind) {
  std::lock_guard lock(State().lock);
  if (Live(display) == nullptr) {
    Trace("MIDDISP: Display Handle is NULL");
    return;
  }
  const Slot& slot = kind == SlotKind::kVideo ? display->video : display->mute;
  if (display->backend != nullptr && !slot.bytes.empty() && slot.length > 0) {
    display->backend->Draw(display, slot.bytes.data(), slot.length);
  }
}

// Draws the shown icons onto a cleared canvas in index order; where two overlap, the later one
// replaces both colour and mask. It also moves the blink counts and stay times on, so its effect
// depends on how often it is called.
void ComposeIcons(DisplayHandle* display) {
  const int cw = display->canvas_width;
  const int ch = display->canvas_height;
  if (display->rgb_canvas.size() < static_cast<size_t>(cw) * ch * 3 ||
      display->mask_canvas.size() < static_cast<size_t>(cw) * ch) {
    return;
  }
  std::fill_n(display->rgb_canvas.begin(), static_cast<size_t>(cw) * ch * 3, 0);
  std::fill_n(display->mask_canvas.begin(), static_cast<size_t>(cw) * ch, 0);
  const uint32_t now = platform::TickCount();
  for (uint32_t i = 0; i < display->icon_count && i < display->icons.size(); ++i) {
    IconEntry& icon = display->icons[i];
    if (!icon.show) continue;
    if (icon.blink) {
      // Counts draws, not time: the icon shows for counts 1 to 20, hides for 21 to 40, and at 41
      // the count returns to 0 and it shows again. At 10 draws a second each phase lasts about two
      // seconds.
      ++icon.blink_counter;
      if (icon.blink_counter > 40) {
        icon.blink_counter = 0;
      } else if (icon.blink_counter > 20) {
        continue;
      }
    }
    if (icon.stay_ms > 0) {
      // 0 means the time has not started, so a tick of exactly 0 is stored as 1. The stay time
      // runs from the first draw, not from the call that set it.
      if (icon.shown_since == 0) icon.shown_since = now == 0 ? 1 : now;
      // The signed difference stays right when the tick counter wraps. An expired icon loses its
      // limit, so once VT_SetIconShow brings it back it stays.
      if (static_cast<int32_t>(now - icon.shown_since) > icon.stay_ms) {
        icon.shown_since = 0;
        icon.stay_ms = 0;
        icon.show = false;
        continue;
      }
    }
    // Positive rows move up by one, so y 1 and y 0 both start at canvas row 0.
    const int top = icon.y > 0 ? icon.y - 1 : 0;
    for (int k = 0; k < icon.height && top + k < ch; ++k) {
      for (int l = 0; l < icon.width && icon.x + l < cw; ++l) {
        // An icon may lie partly left of the canvas; only the pixels outside are skipped.
        if (icon.x + l < 0 || top + k < 0) continue;
        const size_t c = static_cast<size_t>(top + k) * cw + icon.x + l;
        const size_t img = static_cast<size_t>(k) * icon.image_stride + l * 3;
        const size_t msk = static_cast<size_t>(k) * icon.mask_stride + l;
        if (img + 2 >= icon.image.size() || msk >= icon.mask.size()) continue;
        std::memcpy(&display->rgb_canvas[c * 3], &icon.image[img], 3);
        display->mask_canvas[c] = icon.mask[msk];
      }
    }
  }
}

// Nothing is mixed: a mask byte of 0 keeps the video pixel and any other value replaces it. Canvas
// and picture can differ in width, as after the rounding in Draw, so each is indexed with its own
// row length.
void BlendIcons(const DisplayHandle* display, uint8_t* rgb565, int width, int height) {
  const int cw = display->canvas_width;
  const int ch = display->canvas_height;
  if (display->mask_canvas.size() < static_cast<size_t>(cw) * ch) return;
  for (int row = 0; row < std::min(ch, height); ++row) {
    for (int col = 0; col < std::min(cw, width); ++col) {
      const size_t c = static_cast<size_t>(row) * cw + col;
      if (display->mask_canvas[c] == 0) continue;
      const uint8_t* p = &display->rgb_canvas[c * 3];
      const uint16_t pixel = Rgb565(p[0], p[1], p[2]);
      std::memcpy(rgb565 + (static_cast<size_t>(row) * width + col) * 2, &pixel, 2);
    }
  }
}

}  // namespace frameforge

using namespace frameforge;

tagErrorID VT_CreateVideoDisplayEx(void** display, tagDisplayMode mode, unsigned long /*reserved*/,
                                   void* parent) {
  return Create(display, mode, parent, true);
}

tagErrorID VT_CreateVideoDisplay(void** display, tagDisplayMode mode, unsigned long /*reserved*/) {
  return Create(display, mode, nullptr, false);
}

// Takes the display out of use step by step and frees it on return. The handle leaves the live set
// under the lock, so a draw or store that comes later is turned away.
tagErrorID VT_DestroyVideoDisplay(void* handle) {
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("Display Handle Is NULL");
    return VT_INVALID_PARAM;
  }
  // The camera and the far drawing thread stop using it first.
  ForgetNearDisplay(display);
  // This call and the one before may join a thread that needs the display lock, so the lock is
  // taken only afterwards.
  ForgetFarDisplay(display);
  std::unique_ptr<DisplayHandle> owned(display);
  {
    std::lock_guard lock(State().lock);
    State().live.Remove(display);
    if (display->backend != nullptr) display->backend->Deinit();
    // Mute is shared, so destroying one display turns it off for the others too.
    State().mute = false;
  }
  if (display->window != nullptr) DestroyWindow(display->window);
  return VT_SUCCESS;
}

// A hidden display draws nothing, but pictures are still stored in its slots, so showing it again
// continues with the latest one.
tagErrorID VT_ShowHideDisplay(void* handle, int show) {
  std::lock_guard lock(State().lock);
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("MIDDISP: Display Handle is NULL");
    return VT_INVALID_PARAM;
  }
  Trace("Set Video Show/Hide[%d]", show);
  if (display->window != nullptr) ShowWindow(display->window, show != 0 ? SW_SHOW : SW_HIDE);
  if (display->backend != nullptr) display->backend->visible = show != 0;
  display->shown = show != 0;
  display->area.bShow = show != 0 ? 1 : 0;
  return VT_SUCCESS;
}

// Applies position, size, orientation and visibility together; the arguments are checked before
// anything changes. The backend only receives the new numbers here, and its buffers and surface
// follow with the next draw.
tagErrorID VT_SetDisplayArea(void* handle, tagDisplayArea* area) {
  std::lock_guard lock(State().lock);
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("MIDDISP: SetDisplayArea Display HANDLE is NULL");
    return VT_INVALID_PARAM;
  }
  if (area == nullptr) {
    Trace("MIDDISP: SetDisplayArea pDispArea is NULL");
    return VT_INVALID_PARAM;
  }
  if (area->width == 0 || area->height == 0) {
    Trace("MIDDISP: Bad display position");
    return VT_INVALID_PARAM;
  }
  if (display->backend == nullptr) {
    Trace("Display Object Optiont is NULL");
    return VT_FAILED;
  }
  Trace("SetDisplayArea: x=%d, y=%d, w=%d, h=%d", area->x, area->y, area->width, area->height);
  Trace("SetDisplayArea: Orientation:%d bShow:%d", area->orientation, area->bShow);
  if (display->window != nullptr) {
    RECT parent{};
    if (display->parent != nullptr && GetWindowRect(display->parent, &parent)) {
      Trace("Parent Window Pos x[%d] y[%d] r[%d] b[%d] hWnd[%x]", static_cast<int>(parent.left),
            static_cast<int>(parent.top), static_cast<int>(parent.right),
            static_cast<int>(parent.bottom),
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(display->parent)));
    }
    // The area is in screen coordinates, while a child window is placed relative to its parent: x
    // 100 with the parent at 20 gives 80. Without a parent the rectangle stays zero and the values
    // pass unchanged.
    MoveWindow(display->window, area->x - parent.left, area->y - parent.top, area->width,
               area->height, TRUE);
    Trace("VideoDISPWin Pos set to[%d, %d]", static_cast<int>(area->x - parent.left),
          static_cast<int>(area->y - parent.top));
  }
  display->area = *area;
  VT_ShowHideDisplay(display, area->bShow);
  CDrawArea& backend = *display->backend;
  if (area->orientation != display->orientation) {
    display->orientation = area->orientation;
    backend.orientation = area->orientation;
  }
  if (area->width != display->width || area->height != display->height) {
    display->width = area->width;
    display->height = area->height;
    backend.width = area->width;
    backend.height = area->height;
    // The canvas row length is the display width, so a new size needs a new layout and the icons
    // drawn again.
    if (display->icon_count > 0) {
      ReallocCanvases(display);
      ComposeIcons(display);
    }
  }
  if (area->x != display->x || area->y != display->y) {
    display->x = area->x;
    display->y = area->y;
    // The backend keeps screen coordinates, because it blits to the primary surface and not into
    // the window.
    backend.x = area->x;
    backend.y = area->y;
  }
  return VT_SUCCESS;
}

tagErrorID VT_GetDisplayArea(void* handle, tagDisplayArea* area) {
  std::lock_guard lock(State().lock);
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("MIDDISP: _GetDisplayArea Display HANDLE is NULL");
    return VT_INVALID_PARAM;
  }
  if (area == nullptr) {
    Trace("MIDDISP: GetDisplayArea pDispArea is NULL");
    return VT_INVALID_PARAM;
  }
  *area = tagDisplayArea{display->width, display->height, display->x, display->y,
                         display->orientation, display->shown ? 1 : 0};
  return VT_SUCCESS;
}

// Mirrors only the picture on screen; the stored slot is not changed. It takes a near display, a
// running capture with a camera other than 1, and mute off.
tagErrorID VT_SetMirrorDisplay(void* handle, int on) {
  Trace("Set Display Mirror[%d]", on);
  Library& lib = Lib();
  // Library mutex first, then display lock, as in VT_BeginCamera; the reverse order could
  // deadlock.
  std::lock_guard camera_lock(lib.mutex);
  std::lock_guard lock(State().lock);
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("MIDDISP: [Error]VT_SetMirrorDisplay Display HANDLE is NULL");
    return VT_INVALID_PARAM;
  }
  if (display->mode != DISP_NEAR) {
    Trace("MIDDISP: [Error]VT_SetMirrorDisplay Display HANDLE is DISP_FAR");
    return VT_INVALID_PARAM;
  }
  if (lib.camera == nullptr) {
    Trace("MIDDISP: [Error]Camera Info Dose not exist");
    return VT_FAILED;
  }
  if (!lib.camera->begun.load()) {
    Trace("MIDDISP: [Error]Camera dose not begin");
    return VT_FAILED;
  }
  if (lib.camera->camera == 1) {
    Trace("MIDDISP: [Error]Main Camera dose not support Mirror");
    return VT_FAILED;
  }
  if (MuteVideoOn()) {
    Trace("MIDDISP: [Error]Mute Video Mode dose not support Mirror");
    return VT_FAILED;
  }
  display->mirror = on != 0;
  if (display->backend != nullptr) {
    display->backend->mirror = on != 0 ? 1 : 0;
    display->backend->companion = 0;
  }
  return VT_SUCCESS;
}

namespace {

// The image as the mute picture: thumbnail, RGB565, then YUV 4:2:0 into the mute slot.
void LoadMuteImage(DisplayHandle* display, const std::u16string& path) {
  const uint64_t start = platform::MonotonicMs();
  pd::Bitmap24 bitmap;
  if (!pd::LoadImageThumbnail(path, kQcifWidth, kQcifHeight, &bitmap)) {
    Trace("ZYLLoadImageFile() Failed.");
    return;
  }
  Trace("LoadMuteImg: (%dx%d)", bitmap.width, bitmap.height);
  std::vector<uint8_t> rgb(static_cast<size_t>(bitmap.width) * bitmap.height * 2);
  for (int row = 0; row < bitmap.height; ++row) {
    const uint8_t* src = bitmap.bits.data() +
                         static_cast<size_t>(bitmap.height - 1 - row) * bitmap.stride;
    for (int col = 0; col < bitmap.width; ++col) {
      const uint16_t pixel = Rgb565(src[col * 3 + 2], src[col * 3 + 1], src[col * 3]);
      std::memcpy(&rgb[(static_cast<size_t>(row) * bitmap.width + col) * 2], &pixel, 2);
    }
  }
  std::vector<uint8_t> yuv(static_cast<size_t>(bitmap.width) * bitmap.height * 2, 0);
  if (!platform::media::Rgb565ToYuv420(
          rgb.data(), platform::media::ContiguousYuv(yuv.data(), static_cast<uint16_t>(bitmap.width),
                                                     static_cast<uint16_t>(bitmap.height)))) {
    Trace("DISP: Create Mute Buffer is Fail");
    return;
  }
  // A load that failed has returned earlier and leaves the mute slot as it was.
  StoreSlot(display, yuv.data(), static_cast<uint32_t>(yuv.size()), SlotKind::kMute);
  Trace("LoadImage [%s] need [%d]ms", platform::ToUtf8(path).c_str(),
        static_cast<int>(platform::MonotonicMs() - start));
}

}  // namespace

tagErrorID VT_SetMuteVideo(void* handle, int on, const char16_t* path) {
  std::lock_guard lock(State().lock);
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("MIDDISP: Set Mute Video Display Handle is NULL");
    return VT_FAILED;
  }
  if (on != 0) {
    // Without a path the current video frame becomes the mute picture. Clearing mute_path makes a
    // later call with a file load it, even if it was the last one used.
    if (path == nullptr) {
      StoreSlot(display, nullptr, 0, SlotKind::kMute);
      display->mute_path.clear();
    } else {
      std::u16string wanted(path, std::char_traits<char16_t>::length(path));
      if (wanted.size() > 255) wanted.resize(255);
      // Naming the same file again does not load it a second time.
      if (wanted != display->mute_path) {
        const auto host = platform::Device::Current().MapPath(wanted);
        if (host && std::filesystem::is_regular_file(*host)) {
          State().mute = false;
          display->mute_path = wanted;
          LoadMuteImage(display, wanted);
        } else {
          Trace("MIDDISP: Mute File %s Open failed", platform::ToUtf8(wanted).c_str());
          // A file that cannot be opened falls back to the frozen video frame and is tried again
          // on the next call.
          display->mute_path.clear();
          StoreSlot(display, nullptr, 0, SlotKind::kMute);
        }
      }
    }
  }
  State().mute = true;
  return VT_SUCCESS;
}

// Sets how many icon entries are in use, from 0 to 256. The array only grows, so a lower count
// keeps the entries beyond it and a higher one brings them back. Missing canvases are made in the
// size of the current display area.
tagErrorID VT_CommitIconArray(void* handle, int count) {
  std::lock_guard lock(State().lock);
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("VT_CommitIconArra : Display Handle Is NULL");
    return VT_FAILED;
  }
  if (count < 0 || count > 256) {
    Trace("Create Icon Array Fail");
    display->rgb_canvas.clear();
    display->mask_canvas.clear();
    return VT_FAILED;
  }
  if (display->rgb_canvas.empty() || display->mask_canvas.empty()) ReallocCanvases(display);
  if (display->icons.size() < static_cast<size_t>(count)) display->icons.resize(count);
  display->icon_count = static_cast<uint32_t>(count);
  return VT_SUCCESS;
}

// Copies image and mask, so the caller may free its own afterwards. The index must lie below the
// count given to VT_CommitIconArray. The icon shows from the next draw, without blinking or time
// limit.
tagErrorID VT_SetIcon(void* handle, int index, tagIconData* data) {
  std::lock_guard lock(State().lock);
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("VT_SetIcon : Display Handle Is NULL");
    return VT_FAILED;
  }
  // Strides must cover a full row: an icon 16 wide needs at least 48 image bytes and 16 mask bytes
  // per row. The 4096 limits bound the copied image to 50331648 bytes.
  if (index < 0 || static_cast<uint32_t>(index) >= display->icon_count || data == nullptr ||
      data->width < 0 || data->height < 0 || data->image == nullptr || data->mask == nullptr ||
      data->image_stride < data->width * 3 || data->mask_stride < data->width ||
      data->height > 4096 || data->image_stride > 3 * 4096 || data->mask_stride > 4096) {
    return VT_FAILED;
  }
  IconEntry& icon = display->icons[index];
  icon.image.assign(data->image, data->image + static_cast<size_t>(data->image_stride) * data->height);
  icon.mask.assign(data->mask, data->mask + static_cast<size_t>(data->mask_stride) * data->height);
  icon.width = data->width;
  icon.height = data->height;
  icon.image_stride = data->image_stride;
  icon.mask_stride = data->mask_stride;
  icon.x = data->x;
  icon.y = data->y;
  icon.blink = false;
  icon.stay_ms = -1;
  icon.show = true;
  return VT_SUCCESS;
}

namespace {
// Shared frame of the icon setters: the change runs under the display lock and only for a live
// display and an index in use.
template <typename Change>
tagErrorID ChangeIcon(void* handle, int index, Change change) {
  std::lock_guard lock(State().lock);
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("VT_SetIcon : Display Handle Is NULL");
    return VT_FAILED;
  }
  if (index < 0 || static_cast<uint32_t>(index) >= display->icon_count) return VT_INVALID_PARAM;
  change(display->icons[index]);
  return VT_SUCCESS;
}
}  // namespace

tagErrorID VT_SetIconFlick(void* handle, int index, int on) {
  return ChangeIcon(handle, index, [&](IconEntry& icon) {
    icon.blink = on != 0;
    // Starting from 0 makes the icon begin with its visible phase.
    icon.blink_counter = 0;
  });
}

tagErrorID VT_SetIconStayTime(void* handle, int index, int seconds) {
  return ChangeIcon(handle, index, [&](IconEntry& icon) {
    // The cap of 2000000 seconds gives 2000000000 ms, which still fits in 32 bits. Zero or less is
    // stored as it is and means no limit.
    icon.stay_ms = seconds <= 0 ? seconds : static_cast<int32_t>(std::min(seconds, 2000000) * 1000);
    icon.shown_since = 0;
  });
}

// Changes only the flag; a stay time already running goes on while the icon is hidden.
tagErrorID VT_SetIconShow(void* handle, int index, int show) {
  return ChangeIcon(handle, index, [&](IconEntry& icon) { icon.show = show != 0; });
}

// Stores the rate without the display lock, as fps is atomic, and the camera's loops pick it up
// with their next frame. 0 is accepted here and treated there as 1.
tagErrorID MID_SetDisFPS(void* handle, uint32_t fps) {
  DisplayHandle* display = Live(handle);
  if (display == nullptr) {
    Trace("MIDDISP: MID_SetDisFPS Display HANDLE is NULL");
    return VT_INVALID_PARAM;
  }
  display->fps = fps;
  return VT_SUCCESS;
}

// Reports the rate that was set, not the one actually reached.
tagErrorID MID_GetDisFPS(void* handle, uint32_t* fps) {
  DisplayHandle* display = Live(handle);
  if (display == nullptr || fps == nullptr) {
    Trace("MIDDISP: MID_GetDisFPS Display HANDLE is NULL");
    return VT_INVALID_PARAM;
  }
  *fps = display->fps.load();
  return VT_SUCCESS;
}
