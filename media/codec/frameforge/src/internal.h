// Frameforge's process-wide state and the pieces its exports share.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hardware/camera/camera_library.h"
#include "media/codec/frameforge/frameforge.h"
#include "platform/display/surface.h"
#include "platform/media/video_codecs.h"
#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace frameforge {

// ---- trace ------------------------------------------------------------------------------------
[[gnu::format(printf, 1, 2)]] void Trace(const char* format, ...);
class TraceScope {
 public:
  explicit TraceScope(const char* name);
  ~TraceScope();

 private:
  const char* name_;
};

// ---- picture sizes ----------------------------------------------------------------------------
inline constexpr uint32_t kQcifWidth = 176;
inline constexpr uint32_t kQcifHeight = 144;
inline constexpr uint32_t kQcifPicture = kQcifWidth * kQcifHeight * 3 / 2;  // 38,016
inline constexpr uint32_t kSlotBytes = kQcifWidth * kQcifHeight * 2;        // 50,688

// ---- settings (SOFTWARE\ZYL\Frameforge) -------------------------------------------------------
enum Setting : int {
  kCamDrvSrcWidth, kCamDrvSrcHeight, kEncSrcWidth, kEncSrcHeight, kDisableMainSensor,
  kDisableInnerSensor, kMainCamSrcWidth, kMainCamSrcHeight, kInnerCamSrcWidth,
  kInnerCamSrcHeight, kIsInnerCamHorizontal, kIsMainCamHorizontal, kCropZ1W, kCropZ1H,
  kCropZ2W, kCropZ2H, kCropZ3W, kCropZ3H, kMainRotPortrait, kInnerRotPortrait,
  kMainRotLandscapeL, kInnerRotLandscapeL, kMainRotLandscapeR, kInnerRotLandscapeR,
  kSettingCount
};
struct CameraRegSetting {
  uint32_t value[kSettingCount];
};
// Defaults, then the registry's values; booleans read as 0 or 1.
CameraRegSetting ReadSettings();

// ---- frame path -------------------------------------------------------------------------------
// NV21 chroma (after the Y plane) to I420 in place, through `scratch` of width x height / 2.
void Nv21ToI420InPlace(uint8_t* frame, int width, int height, uint8_t* scratch);
// One plane rotated by `code` (0 none, 1 quarter turn counter-clockwise, 2 half turn, 3 quarter
// turn clockwise); other codes leave `dst` untouched.
void RotatePlane(const uint8_t* src, int width, int height, int code, uint8_t* dst);
// The three planes of an I420 picture, each with the same code.
void RotateI420(const uint8_t* src, int width, int height, int code, uint8_t* dst);

// ---- displays ---------------------------------------------------------------------------------
struct DisplayHandle;

class CDrawArea {
 public:
  virtual ~CDrawArea() = default;
  virtual bool Init(HWND window) = 0;
  virtual void Deinit() = 0;
  virtual void Draw(DisplayHandle* display, const uint8_t* picture, uint32_t length) = 0;
  virtual void Reserved1() {}
  virtual void Reserved2() {}
  virtual void Get(int* flag, int* mirror) const {
    *flag = companion;
    *mirror = this->mirror;
  }
  virtual bool IsVisible() const { return visible; }

  int width = kQcifWidth;
  int height = kQcifHeight;
  int x = 0;
  int y = 0;
  HWND window = nullptr;
  int companion = 0;
  int mirror = 0;
  int orientation = 0;
  int one = 1;
  bool visible = true;
};

struct Slot {
  std::vector<uint8_t> bytes;
  uint32_t length = 0;
};
enum class SlotKind { kVideo, kMute };

struct IconEntry {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> image;
  int32_t image_stride = 0;
  std::vector<uint8_t> mask;
  int32_t mask_stride = 0;
  int32_t x = 0;
  int32_t y = 0;
  bool blink = false;
  uint32_t blink_counter = 0;
  int32_t stay_ms = -1;
  uint32_t shown_since = 0;
  bool show = false;
};

struct DisplayHandle {
  std::unique_ptr<CDrawArea> backend;
  tagDisplayMode mode = DISP_FAR;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t x = 0;
  uint16_t y = 0;
  bool shown = false;
  Slot video;
  Slot mute;
  std::atomic<uint32_t> fps{10};
  std::u16string mute_path;
  tagDisplayArea area{};
  int32_t orientation = 0;
  bool mirror = false;
  uint32_t icon_count = 0;
  std::vector<IconEntry> icons;
  std::vector<uint8_t> rgb_canvas;
  std::vector<uint8_t> mask_canvas;
  int canvas_width = 0;
  int canvas_height = 0;
  HWND parent = nullptr;
  HWND window = nullptr;
};

// The one lock of every display's slots, icons and drawing.
std::recursive_mutex& DisplayLock();
// The display when it is live, else null.
DisplayHandle* LiveDisplay(void* handle);
void StoreSlot(DisplayHandle* display, const uint8_t* bytes, uint32_t length, SlotKind kind);
// Copies at most `capacity` bytes of the slot; returns the slot's length copied (0 when empty).
uint32_t CopySlot(DisplayHandle* display, uint8_t* out, uint32_t capacity, SlotKind kind);
void DrawSlot(DisplayHandle* display, SlotKind kind);
// The slot the encoder and the near drawing thread read: mute when mute video is on.
SlotKind CurrentSlot();
bool MuteVideoOn();
// Icon composition and blending into an RGB565 picture of width x height.
void ComposeIcons(DisplayHandle* display);
void BlendIcons(const DisplayHandle* display, uint8_t* rgb565, int width, int height);
std::unique_ptr<CDrawArea> MakeDirectDraw();
// A display that goes away: the camera ends capture when it is the near display, the decoder's
// drawing thread stops when it is the far display.
void ForgetNearDisplay(DisplayHandle* display);
void ForgetFarDisplay(DisplayHandle* display);

// ---- camera -----------------------------------------------------------------------------------
struct CameraState {
  DisplayHandle* near_display = nullptr;
  uint32_t camera = 0;
  bool initialised = false;
  std::atomic<bool> begun{false};
  std::atomic<uint32_t> zoom{0};
  uint16_t attributes[6] = {};
  uint16_t attributes_at_begin[6] = {};
  std::vector<uint8_t> yuv;      // rotated picture, 50,688 bytes
  std::vector<uint8_t> scaled;   // cropped and scaled picture, 38,016 bytes
  std::vector<uint8_t> scratch;  // chroma scratch of the source size
  uint32_t drawn_frames = 0;
  std::thread near_draw;
};

struct Library {
  std::mutex mutex;                 // settings, camera record, camera library
  std::condition_variable wake;     // ends the camera threads' waits
  std::unique_ptr<CameraRegSetting> settings;
  HMODULE camera_module = nullptr;
  CameraInitFn camera_init = nullptr;
  CameraBeginFn camera_begin = nullptr;
  CameraEndFn camera_end = nullptr;
  CameraDeinitFn camera_deinit = nullptr;
  CameraGetPropertyFn camera_get = nullptr;
  CameraSetPropertyFn camera_set = nullptr;
  std::unique_ptr<CameraState> camera;
  bool aec = false;
  // Serialises the frame callback against VT_DeInitCamera freeing what it uses.
  std::mutex callback_mutex;
};
Library& Lib();

// ---- decoder ----------------------------------------------------------------------------------
inline constexpr uint32_t kPictureBytes = 153600;  // a 320 x 240 picture at 2 bytes per pixel
inline constexpr uint32_t kRingBytes = 16384;

struct VideoDecoderHandle {
  std::vector<uint8_t> picture;
  VideoDecoderObject* instance = nullptr;
  VideoPictureDescriptor descriptor{};
  uint32_t codec = 0;
  std::vector<uint8_t> ring;
  uint32_t head = 0;
  uint32_t fill = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  DisplayHandle* far = nullptr;
  uint32_t pictures = 0;
  uint32_t stat_pictures = 0;
  uint64_t stat_bytes = 0;
  uint32_t stat_time = 0;

  ~VideoDecoderHandle() {
    if (instance != nullptr) instance->release(instance);
  }
  void PointDescriptor() {
    const uint32_t luma = width * height;
    descriptor = VideoPictureDescriptor{picture.data(), picture.data() + luma,
                                        picture.data() + luma + (width / 2) * (height / 2),
                                        static_cast<uint16_t>(width),
                                        static_cast<uint16_t>(height)};
  }
  void PaintBlack() {
    const uint32_t luma = width * height;
    std::fill_n(picture.begin(), luma, 0);
    std::fill_n(picture.begin() + luma, luma / 2, 128);
  }
};

// Frame callback of the camera library.
void CameraPreviewCallback(uint8_t* frame, uint32_t length);

// Registration of live handles (displays, encoders, decoders).
class LiveSet {
 public:
  void Add(const void* p);
  void Remove(const void* p);
  bool Has(const void* p) const;

 private:
  mutable std::mutex mutex_;
  std::set<const void*> live_;
};

}  // namespace frameforge
