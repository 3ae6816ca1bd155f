// The display class of the Screenpath driver: `MdpDisplay` over the display-driver base library,
// drawing in memory and bringing frames to the panel through the display threads and the display
// processor; its surfaces (`MdpSurface`), cursor, mode and rotation, the escapes of applications
// and the power manager, and the overlay layers with their request thread.
//
// Threads: the window system's threads call the drawing entries (serialised by the base
// library); escapes run on the caller's thread; the overlay request thread carries out overlay
// requests; display_MDPThread composes overlay mode (through `OverlayWork`). Lock order: the
// overlay lock, then the update-request lock, then the request lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "bsp/display/device/tasks.h"
#include "bsp/display/mdp/image.h"
#include "bsp/display/mdp/mdp.h"
#include "platform/com/unknown.h"
#include "platform/gpe/gpe.h"
#include "platform/kernel/types.h"

namespace screenpath {

// Escape codes.
inline constexpr ULONG QUERYESCSUPPORT = 8;
inline constexpr ULONG GETVFRAMEPHYSICAL = 6144;
inline constexpr ULONG GETVFRAMELEN = 6145;
inline constexpr ULONG SETPOWERMANAGEMENT = 6147;
inline constexpr ULONG GETPOWERMANAGEMENT = 6148;
inline constexpr ULONG DRVESC_SETSCREENROTATION = 6301;
inline constexpr ULONG DRVESC_GETSCREENROTATION = 6302;
inline constexpr ULONG DRVESC_SET_FLAG_100004 = 100004;
inline constexpr ULONG DRVESC_OVERLAY_ENABLE = 100010;
inline constexpr ULONG DRVESC_OVERLAY_UPDATE = 100011;
inline constexpr ULONG DRVESC_OVERLAY_DISABLE = 100012;
inline constexpr ULONG IOCTL_AUTO_ADJUST_FPS = 100013;
inline constexpr ULONG DRVESC_REFRESH_100014 = 100014;
inline constexpr ULONG GETGXINFO = 0x20000;
inline constexpr ULONG GETRAWFRAMEBUFFER = 0x20001;
inline constexpr ULONG DRVESC_SET_KEYLIGHT = 0x1C210C;
inline constexpr ULONG IOCTL_POWER_CAPABILITIES = 0x321000;
inline constexpr ULONG IOCTL_POWER_GET = 0x321004;
inline constexpr ULONG IOCTL_POWER_SET = 0x321008;
inline constexpr ULONG IOCTL_POWER_QUERY = 0x32100C;

// The default power class of the display ("{EB91C7C9-8BF6-4a2d-9AB8-69724EED97D1}").
extern const GUID kDisplayPowerClass;
// The power class under System\GDI\Drivers\DisplayPowerClass, or the default when the value is
// missing or not a GUID text.
GUID ReadPowerClass();

// The overlay description of escapes 100010 to 100012 (72 bytes, little-endian).
struct OverlayRequest {
  uint32_t unused0;
  uint32_t type;
  uint32_t plane0, plane1;
  uint32_t width;
  int32_t crop_left, crop_right, crop_top, crop_bottom;
  int32_t x, y;
  uint32_t flags;
  uint32_t key;
  uint32_t unused52;
  uint32_t layer;
  uint32_t unused60;
  uint32_t scaled_w, scaled_h;
};
static_assert(sizeof(OverlayRequest) == 72);
static_assert(offsetof(OverlayRequest, layer) == 56 && offsetof(OverlayRequest, scaled_h) == 68);

// The layer request of an overlay description; nothing for a description the display processor
// could not show (layer, crop, planes outside physical memory, scaling).
std::optional<mdp::MdpImage> OverlayImage(const OverlayRequest& request);

class MdpSurface : public gpe::DDGPESurf {
 public:
  MdpSurface(int width, int height, gpe::EGPEFormat format, uint8_t* pixels, int stride, uint32_t physical,
             bool owned);
  ~MdpSurface() override;
  bool Owned() const { return owned_; }
  uint32_t Physical() const { return physical_; }

 private:
  bool owned_;
  uint32_t physical_;
};

struct DisplayOptions {
  display::DisplayTasksOptions tasks;
  uint32_t overlay_wait_ms = 600000;  // WaitRequestComplete's limit
  // Called on the overlay request thread before each request is carried out.
  std::function<void(uint32_t code)> on_request;
};

class MdpDisplay : public gpe::DDGPE {
 public:
  explicit MdpDisplay(DisplayOptions options = {});
  ~MdpDisplay() override;

  // Whether the start-up found its frame memory and display threads.
  bool Ready() const { return ready_; }

  HRESULT BltPrepare(gpe::GPEBltParms& parms) override;
  HRESULT BltComplete(gpe::GPEBltParms& parms) override;
  HRESULT Line(gpe::GPELineParms& parms, gpe::LinePhase phase) override;
  HRESULT AllocSurface(std::unique_ptr<gpe::GPESurf>* surface, int width, int height, gpe::EGPEFormat format,
                       uint32_t flags) override;
  HRESULT AllocSurface(std::unique_ptr<gpe::DDGPESurf>* surface, int width, int height, gpe::EGPEFormat format,
                       uint32_t pixel_format, uint32_t flags) override;
  HRESULT SetPointerShape(gpe::GPESurf* mask, gpe::GPESurf* colour, int hot_x, int hot_y, int cx, int cy) override;
  HRESULT MovePointer(int x, int y) override;
  HRESULT GetModeInfo(gpe::GPEMode* mode, int mode_number) override;
  HRESULT GetModeInfoEx(gpe::GPEModeEx* mode, int mode_number) override;
  int NumModes() override { return 1; }
  HRESULT SetMode(int mode_number, void** palette) override;
  int InVBlank() override;
  ULONG DrvEscape(ULONG code, ULONG cj_in, const void* in, ULONG cj_out, void* out) override;
  void GetPhysicalVideoMemory(uintptr_t* address, uint32_t* size) override;

  // The power manager's calls on the advertised power interface (IOCTL_POWER_GET fills *state,
  // IOCTL_POWER_SET takes *state and writes the state taken): the power IOCTLs of the escapes.
  bool PowerRequest(DWORD code, int* state);

  // Rotation to 0, 1, 2 or 4; false for another angle.
  bool SetRotation(int angle);

  display::DisplayTasks& Tasks() { return *tasks_; }
  display::FrameMemory& Frames() { return frames_; }
  gpe::GPESurf* Visible() const { return visible_; }
  MdpSurface* VideoSurface() const { return video_.get(); }
  bool CursorHidden() const { return cursor_hidden_; }
  mdp::ImageHandle CursorHandle() const { return cursor_handle_; }
  const mdp::MdpImage& CursorImage() const { return cursor_image_; }
  bool OverlayMode() const { return overlay_mode_; }
  bool LayerEnabled(uint32_t layer) const { return layer < 2 && layers_[layer].enabled; }
  mdp::ImageHandle LayerHandle(uint32_t layer) const { return layer < 2 ? layers_[layer].handle.load() : 0; }
  bool KeyLight() const { return key_light_; }
  // Whether a completion is signalled that no request waits for (takes it; for tests).
  bool TakeStaleCompletion();

 private:
  struct Layer {
    mdp::MdpImage image{};
    std::atomic<bool> enabled{false};
    std::atomic<bool> changed{false};
    std::atomic<mdp::ImageHandle> handle{0};
  };

  mdp::Mdp* Engine();
  void ScheduleIfVisible(const gpe::GPESurf* surface);
  void Refresh() { tasks_->RefreshSchedule(1); }
  void MakeModeRecord(int width, int height);

  ULONG Escape(ULONG code, ULONG cj_in, const uint8_t* in, ULONG cj_out, uint8_t* out);
  ULONG SetPowerManagement(ULONG cj_in, const uint8_t* in);
  ULONG GetPowerManagement(ULONG cj_out, uint8_t* out);
  ULONG GxInfo(ULONG cj_out, uint8_t* out);
  ULONG RawFrameBuffer(ULONG cj_out, uint8_t* out);
  ULONG AutoAdjustFps(ULONG cj_in, const uint8_t* in);
  ULONG PowerIoctl(ULONG code, ULONG cj_out, uint8_t* out);
  ULONG SetKeyLight(bool on);

  BOOL OverlayEnable(const OverlayRequest& request);
  ULONG OverlayUpdate(const OverlayRequest& request);
  BOOL OverlayDisable(const OverlayRequest* request);
  BOOL Post(uint32_t code);
  BOOL WaitRequestComplete(uint32_t code);
  void RequestThread();
  void CarryOut(uint32_t code);
  bool RegisterBase();
  bool OverlayWork();

  DisplayOptions options_;
  display::FrameMemory frames_;
  std::unique_ptr<display::DisplayTasks> tasks_;
  bool ready_ = false;

  gpe::GPEModeEx mode_{};
  HRESULT AllocMdp(std::unique_ptr<MdpSurface>* surface, int width, int height, gpe::EGPEFormat format,
                   uint32_t flags);
  std::unique_ptr<MdpSurface> primary_;
  gpe::GPESurf* visible_ = nullptr;
  std::unique_ptr<MdpSurface> video_;
  bool primary_taken_ = false, video_taken_ = false;
  int vblank_ = 0;

  uint8_t* cursor_pixels_ = nullptr;
  uint32_t cursor_physical_ = 0;
  int cursor_x_ = 0, cursor_y_ = 0, hot_x_ = 0, hot_y_ = 0, cursor_cx_ = 0, cursor_cy_ = 0;
  bool cursor_hidden_ = true;
  mdp::MdpImage cursor_image_{};
  mdp::ImageHandle cursor_handle_ = 0;

  std::atomic<bool> key_light_{false};

  // Overlays.
  rex_crit_sect_type overlay_lock_, request_lock_;
  HANDLE request_event_ = nullptr, complete_event_ = nullptr, stop_event_ = nullptr;
  std::atomic<uint32_t> request_code_{0};
  bool late_ = false;
  Layer layers_[2];
  std::mutex layer_mu_;  // the layer and base requests, between the escapes and display_MDPThread
  mdp::MdpImage base_image_{};
  std::atomic<mdp::ImageHandle> base_handle_{0};
  std::atomic<bool> overlay_mode_{false};
  std::thread request_thread_;
};

// The process's display object (GetGPE builds it on the first call with the default options).
MdpDisplay* TheDisplay();

}  // namespace screenpath
