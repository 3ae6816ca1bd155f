/*
 * Starts the display over one mapped frame memory, hands out surfaces from it and turns finished
 * drawing into refreshes. Blits and lines go to the emulated routines of the base library; when
 * one completes on the visible surface, a refresh is scheduled and the display threads take over.
 * The cursor is a separate image of the display processor, known by its handle and replaced when
 * it moves. Mode and rotation both work from the saved unrotated size. Construction is ordered:
 * memory is mapped first, the mode record comes before the surfaces, and ready_ is set last.
 */
#include "bsp/display/screenpath/display.h"

#include <cstring>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/physalloc/pmem.h"
#include "platform/com/com.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kernel_io.h"
#include "platform/registry/registry.h"

namespace screenpath {
namespace {

constexpr DWORD kOemHalControl = 0x01013ED8;
// Marks the cursor's transparent pixels. Opaque ones are written as 0 or 0xFFFF, so they cannot
// match it by accident.
constexpr uint32_t kCursorKey = 0xFBFF;
// The cursor sits one layer above the frame it is composed with: the display processor draws an
// update request above the images of the request's own layer.
constexpr uint32_t kCursorLayer = 8;
// Room from the cursor's offset to the end of the frame window; SetPointerShape refuses a shape
// that needs more.
constexpr uint32_t kCursorBytes = display::kFrameWindow - display::kCursorOffset;

template <typename T>
void Write(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace

const GUID kDisplayPowerClass = {0xEB91C7C9, 0x8BF6, 0x4a2d, {0x9A, 0xB8, 0x69, 0x72, 0x4E, 0xED, 0x97, 0xD1}};

// Starts from the default and replaces it only once the value has been read, is a string and
// parses, so a failure at any step leaves the default.
GUID ReadPowerClass() {
  GUID result = kDisplayPowerClass;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"System\\GDI\\Drivers", 0, 0, &key) != ERROR_SUCCESS) return result;
  char16_t text[260] = {};
  DWORD type = 0, bytes = sizeof text - sizeof(char16_t);  // 520 bytes at most, always terminated
  if (RegQueryValueEx(key, u"DisplayPowerClass", nullptr, &type, reinterpret_cast<LPBYTE>(text), &bytes) ==
          ERROR_SUCCESS &&
      type == REG_SZ) {
    GUID parsed{};
    if (IIDFromString(text, &parsed) == S_OK) result = parsed;
  }
  RegCloseKey(key);
  return result;
}

// The signed fields are checked before they are cast, because a negative crop edge or position
// would become a huge unsigned one. Crop edges are inclusive, so crop_right must stay below the
// width: with width 176 the last valid edge is 175.
std::optional<mdp::MdpImage> OverlayImage(const OverlayRequest& r) {
  if (r.layer > 1 || r.width == 0 || r.crop_left < 0 || r.crop_top < 0 || r.crop_right < r.crop_left ||
      r.crop_bottom < r.crop_top || static_cast<uint32_t>(r.crop_right) >= r.width || r.x < 0 || r.y < 0)
    return std::nullopt;
  mdp::MdpImage image{};
  image.dest = 0;
  image.type = r.type;
  image.plane0 = r.plane0;
  image.plane1 = r.plane1;
  image.line_length = r.width;
  image.crop_left = static_cast<uint32_t>(r.crop_left);
  image.crop_right = static_cast<uint32_t>(r.crop_right);
  image.crop_top = static_cast<uint32_t>(r.crop_top);
  image.crop_bottom = static_cast<uint32_t>(r.crop_bottom);
  image.x = static_cast<uint32_t>(r.x);
  image.y = static_cast<uint32_t>(r.y);
  image.flags = r.flags | mdp::kFlagOverlay;
  image.key = r.key;
  image.layer = r.layer;
  image.scaled_w = r.scaled_w;
  image.scaled_h = r.scaled_h;
  // The checks on type, planes and scaling are left to ValidateImage. It sees the finished image,
  // with kFlagOverlay already added to the caller's flags.
  if (!mdp::ValidateImage(image)) return std::nullopt;
  return image;
}

MdpSurface::MdpSurface(int width, int height, gpe::EGPEFormat format, uint8_t* pixels, int stride,
                       uint32_t physical, bool owned)
    : DDGPESurf(width, height, format, pixels, stride), owned_(owned), physical_(physical) {
  SetInVideoMemory(true);
}

// Only pmem blocks are freed. The primary and video surfaces point into the mapped frame memory,
// which does not come from that allocator.
MdpSurface::~MdpSurface() {
  if (owned_ && Buffer() != nullptr) pmem_free(Buffer());
}

// There are two early exits, and both leave ready_ false, which makes DrvEscape return 0. If
// mapping fails, tasks_ is still null; if the primary surface fails, the tasks and the request
// thread already exist and the destructor takes them down.
MdpDisplay::MdpDisplay(DisplayOptions options) : options_(std::move(options)) {
  rex_init_crit_sect(&overlay_lock_);
  rex_init_crit_sect(&request_lock_);
  DWORD hal[2] = {1, 1};
  KernelIoControl(kOemHalControl, hal, sizeof hal, nullptr, 0, nullptr);
  if (!frames_.Map()) return;
  // The request and completion events reset themselves, so one signal releases one wait. The stop
  // event is manual-reset and stays set once signalled.
  request_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  complete_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  stop_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);

  display::DisplayTasksOptions tasks_options = options_.tasks;
  tasks_options.overlay_work = [this] { return OverlayWork(); };
  tasks_ = std::make_unique<display::DisplayTasks>(frames_, std::move(tasks_options));
  tasks_->Init();
  if (request_event_ && complete_event_ && stop_event_) request_thread_ = std::thread([this] { RequestThread(); });

  const display::PanelInfo info = tasks_->Devices().Info();
  const int width = info.width ? info.width : 240, height = info.height ? info.height : 320;
  // AllocMdp compares a requested format with mode_, so this record must exist before the first
  // surface is allocated.
  MakeModeRecord(width, height);
  m_nScreenWidth = m_nScreenWidthSave = width;
  m_nScreenHeight = m_nScreenHeightSave = height;

  if (AllocMdp(&primary_, width, height, mode_.modeInfo.format, gpe::GPE_REQUIRE_VIDEO_MEMORY) != S_OK) return;
  primary_->SetRotation(gpe::kAngle0);
  m_pPrimarySurface = primary_.get();
  // The refresh source set below is the copy, so unless bit 0 of the hold flags is set the copy
  // first takes over what the primary frame shows.
  if (!(bsp::Load(bsp::Globals().DisplayHoldFlags) & 1u))
    std::memcpy(frames_.Copy(), frames_.Primary(), display::kFrameBytes);
  tasks_->Shared().copy_virt = frames_.Copy();
  tasks_->SetRefreshSource(display::kFramePhys + display::kCopyOffset);

  visible_ = primary_.get();
  cursor_pixels_ = frames_.Primary() + display::kCursorOffset;
  cursor_physical_ = display::kFramePhys + display::kCursorOffset;
  cursor_x_ = width / 2;
  cursor_y_ = height / 2;

  // Claims the fixed video area now, so a later 176 x 220 request is served from pmem. A failure
  // is tolerated: video_ stays null and start-up goes on.
  if (AllocMdp(&video_, 176, 220, mode_.modeInfo.format, gpe::GPE_REQUIRE_VIDEO_MEMORY) == S_OK)
    std::memset(video_->Buffer(), 0, video_->Bytes());
  tasks_->StartFrameBufferThreads();
  ready_ = true;
}

// The request thread must end before tasks_ goes, because CarryOut reaches the display processor
// through it. The events are closed last, when that thread no longer waits on them.
MdpDisplay::~MdpDisplay() {
  if (stop_event_) SetEvent(stop_event_);
  if (request_thread_.joinable()) request_thread_.join();
  tasks_.reset();
  for (HANDLE h : {request_event_, complete_event_, stop_event_})
    if (h) CloseHandle(h);
}

void MdpDisplay::MakeModeRecord(int width, int height) {
  const uint32_t bpp = 16;  // the panel's depth
  mode_ = {};
  mode_.modeInfo = {0, width, height, static_cast<int32_t>(bpp), 60, gpe::FormatOfBpp(bpp)};
  mode_.ePixelFormat = gpe::kPixelRgb565;
  mode_.lPitch = static_cast<int32_t>(gpe::StrideOf(static_cast<uint32_t>(width), bpp));
  mode_.dwRBitMask = 0xF800;
  mode_.dwGBitMask = 0x07E0;
  mode_.dwBBitMask = 0x001F;
}

// Null when the frame memory could not be mapped, as tasks_ does not exist then. Callers test the
// result before using it.
mdp::Mdp* MdpDisplay::Engine() { return tasks_ ? tasks_->Devices().Mdp() : nullptr; }

// Drawing on any other surface changes nothing on the panel, so it costs no refresh.
void MdpDisplay::ScheduleIfVisible(const gpe::GPESurf* surface) {
  if (surface != nullptr && surface == visible_) Refresh();
}

HRESULT MdpDisplay::BltPrepare(gpe::GPEBltParms& parms) {
  parms.pBlt = &GPE::EmulatedBlt;
  return S_OK;
}

HRESULT MdpDisplay::BltComplete(gpe::GPEBltParms& parms) {
  ScheduleIfVisible(parms.pDst);
  return S_OK;
}

// The completing phase comes after the pixels are drawn, so the refresh is scheduled there; other
// phases just choose the emulated routine.
HRESULT MdpDisplay::Line(gpe::GPELineParms& parms, gpe::LinePhase phase) {
  if (phase == gpe::LinePhase::kComplete) ScheduleIfVisible(parms.pDst);
  else parms.pLine = &GPE::EmulatedLine;
  return S_OK;
}

// The 240 x 320 and 176 x 220 areas of the frame memory are given out once each; everything else
// comes from pmem and belongs to its surface. The taken flags are not cleared when a surface dies,
// so a second 240 x 320 surface is a pmem block.
HRESULT MdpDisplay::AllocMdp(std::unique_ptr<MdpSurface>* surface, int width, int height,
                             gpe::EGPEFormat format, uint32_t flags) {
  surface->reset();
  const uint32_t bpp = gpe::BitsPerPixel(format);
  if ((flags & (gpe::GPE_REQUIRE_VIDEO_MEMORY | gpe::GPE_PREFER_VIDEO_MEMORY)) && format == mode_.modeInfo.format &&
      width > 0 && height > 0 && width <= 4096 && height <= 4096 && frames_.Primary() != nullptr) {
    // The limit of 4096 on both sides keeps the size well inside 32 bits: at 16 bits a pixel the
    // largest surface is about 8192 * 4096 bytes, or 32 MB.
    const uint32_t stride = gpe::StrideOf(static_cast<uint32_t>(width), bpp);
    uint8_t* pixels = nullptr;
    uint32_t physical = 0;
    bool owned = false;
    if (width == 240 && height == 320 && !primary_taken_) {
      primary_taken_ = true;
      pixels = frames_.Primary();
      physical = display::kFramePhys;
    } else if (width == 176 && height == 220 && !video_taken_) {
      video_taken_ = true;
      pixels = frames_.Primary() + display::kVideoOffset;
      physical = display::kFramePhys + display::kVideoOffset;
    } else {
      pixels = static_cast<uint8_t*>(pmem_malloc(stride * static_cast<uint32_t>(height), 3));
      physical = pixels ? pmem_get_phys_addr(pixels) : 0;
      owned = true;
    }
    if (pixels != nullptr) {
      *surface = std::make_unique<MdpSurface>(width, height, format, pixels, static_cast<int>(stride), physical, owned);
      return S_OK;
    }
  }
  // Reached for a wrong format or size as well as for exhausted pmem; the caller sees the same
  // error.
  SetLastError(ERROR_OUTOFMEMORY);
  return E_OUTOFMEMORY;
}

HRESULT MdpDisplay::AllocSurface(std::unique_ptr<gpe::GPESurf>* surface, int width, int height,
                                 gpe::EGPEFormat format, uint32_t flags) {
  std::unique_ptr<gpe::DDGPESurf> dd;
  const HRESULT hr = AllocSurface(&dd, width, height, format, gpe::kPixelRgb565, flags);
  *surface = std::move(dd);
  return hr;
}

HRESULT MdpDisplay::AllocSurface(std::unique_ptr<gpe::DDGPESurf>* surface, int width, int height,
                                 gpe::EGPEFormat format, uint32_t pixel_format, uint32_t flags) {
  surface->reset();
  // Preferring video memory is handled like requiring it: when AllocMdp fails, its error is
  // returned without a try in plain memory.
  if (flags & (gpe::GPE_REQUIRE_VIDEO_MEMORY | gpe::GPE_PREFER_VIDEO_MEMORY)) {
    std::unique_ptr<MdpSurface> mdp;
    const HRESULT hr = AllocMdp(&mdp, width, height, format, flags);
    if (hr == S_OK) mdp->SetPixelFormat(pixel_format);
    *surface = std::move(mdp);
    return hr;
  }
  auto plain = std::make_unique<gpe::DDGPESurf>(width, height, format);
  if (plain->Buffer() == nullptr) {
    SetLastError(ERROR_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  plain->SetPixelFormat(pixel_format);
  *surface = std::move(plain);
  return S_OK;
}

HRESULT MdpDisplay::SetPointerShape(gpe::GPESurf* mask, gpe::GPESurf*, int hot_x, int hot_y, int cx, int cy) {
  mdp::Mdp* engine = Engine();
  // The old image is removed before its pixels are overwritten, since successive shapes share the
  // same cursor memory.
  if (engine != nullptr && cursor_handle_ != 0) engine->RemoveImage(cursor_handle_);
  cursor_handle_ = 0;
  if (mask == nullptr) {
    cursor_hidden_ = true;
    ScheduleIfVisible(primary_.get());
    return S_OK;
  }
  // The mask holds the AND rows then the XOR rows, 8 pixels a byte.
  if (cx <= 0 || cy <= 0 || mask->Buffer() == nullptr || mask->Bpp() != 1 || mask->BufferWidth() < cx ||
      mask->BufferHeight() < 2 * cy || static_cast<uint64_t>(cx) * cy * 2 > kCursorBytes || cursor_pixels_ == nullptr) {
    // The size test above is done in 64 bits so that a large cx and cy cannot wrap under the
    // limit. The old cursor is already gone here, so a refused shape leaves none on the screen.
    cursor_hidden_ = true;
    return E_INVALIDARG;
  }
  const uint8_t* bits = mask->Buffer();
  const int stride = mask->Stride();
  for (int y = 0; y < cy; ++y) {
    for (int x = 0; x < cx; ++x) {
      // The leftmost pixel is the top bit: x = 10 is byte 1 with mask 0x80 >> 2 = 0x20. A set AND
      // bit gives the transparent key whatever the XOR bit says; otherwise XOR chooses white or
      // black.
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      uint16_t value = 0;
      if (bits[y * stride + x / 8] & bit) value = kCursorKey;
      else if (bits[(y + cy) * stride + x / 8] & bit) value = 0xFFFF;
      Write<uint16_t>(cursor_pixels_ + (static_cast<size_t>(y) * cx + x) * 2, value);
    }
  }
  hot_x_ = hot_x;
  hot_y_ = hot_y;
  cursor_cx_ = cx;
  cursor_cy_ = cy;
  cursor_image_ = {};
  cursor_image_.plane0 = cursor_physical_;
  // The pixels were packed without padding, cx to a row, so the line length is the cursor's own
  // width.
  cursor_image_.line_length = static_cast<uint32_t>(cx);
  cursor_image_.crop_right = static_cast<uint32_t>(cx - 1);
  cursor_image_.crop_bottom = static_cast<uint32_t>(cy - 1);
  cursor_image_.x = static_cast<uint32_t>(cursor_x_ - hot_x_);
  cursor_image_.y = static_cast<uint32_t>(cursor_y_ - hot_y_);
  cursor_image_.flags = mdp::kFlagKey;
  cursor_image_.key = kCursorKey;
  cursor_image_.layer = kCursorLayer;
  if (engine != nullptr) cursor_handle_ = engine->RegisterImage(cursor_image_);
  cursor_hidden_ = false;
  ScheduleIfVisible(primary_.get());
  return S_OK;
}

// A -1 in either coordinate hides the cursor but keeps its image, handle and last position, so the
// next real move can show it again.
HRESULT MdpDisplay::MovePointer(int x, int y) {
  mdp::Mdp* engine = Engine();
  if (x == -1 || y == -1) {
    if (!cursor_hidden_) {
      if (engine != nullptr && cursor_handle_ != 0) engine->EnableImage(cursor_handle_, 0);
      cursor_hidden_ = true;
    }
  } else {
    cursor_x_ = x;
    cursor_y_ = y;
    if (cursor_handle_ != 0 && engine != nullptr) {
      cursor_image_.x = static_cast<uint32_t>(x - hot_x_);
      cursor_image_.y = static_cast<uint32_t>(y - hot_y_);
      // The returned handle takes the old one's place and may be 0, which is why enabling is
      // guarded below.
      cursor_handle_ = engine->ReplaceImage(cursor_image_, cursor_handle_);
      // A move shows a cursor that (-1, -1) hid.
      if (cursor_handle_ != 0) engine->EnableImage(cursor_handle_, 1);
      cursor_hidden_ = false;
    }
  }
  ScheduleIfVisible(primary_.get());
  return S_OK;
}

HRESULT MdpDisplay::GetModeInfo(gpe::GPEMode* mode, int mode_number) {
  if (mode == nullptr || mode_number != 0) return E_INVALIDARG;
  *mode = mode_.modeInfo;
  return S_OK;
}

HRESULT MdpDisplay::GetModeInfoEx(gpe::GPEModeEx* mode, int mode_number) {
  if (mode == nullptr || mode_number != 0) return E_INVALIDARG;
  *mode = mode_;
  return S_OK;
}

// The size is derived from the saved unrotated one instead of by swapping the current values, so
// calling this twice at 90 degrees gives 320 x 240 both times for a 240 x 320 panel.
HRESULT MdpDisplay::SetMode(int mode_number, void** palette) {
  if (mode_number != 0) return E_INVALIDARG;
  const bool swapped = m_iRotate == gpe::kAngle90 || m_iRotate == gpe::kAngle270;
  m_nScreenWidth = swapped ? m_nScreenHeightSave : m_nScreenWidthSave;
  m_nScreenHeight = swapped ? m_nScreenWidthSave : m_nScreenHeightSave;
  mode_.modeInfo.width = m_nScreenWidth;
  mode_.modeInfo.height = m_nScreenHeight;
  if (primary_) primary_->SetRotation(m_iRotate);
  if (palette != nullptr)
    *palette = gpe::CreateBitFieldPalette(gpe::KeptCallbacks(), mode_.dwRBitMask, mode_.dwGBitMask, mode_.dwBBitMask);
  return S_OK;
}

bool MdpDisplay::SetRotation(int angle) {
  if (!gpe::ValidAngle(angle)) return false;
  if (angle == m_iRotate) return true;
  m_iRotate = angle;
  const bool swapped = angle == gpe::kAngle90 || angle == gpe::kAngle270;
  m_nScreenWidth = swapped ? m_nScreenHeightSave : m_nScreenWidthSave;
  m_nScreenHeight = swapped ? m_nScreenWidthSave : m_nScreenHeightSave;
  mode_.modeInfo.width = m_nScreenWidth;
  mode_.modeInfo.height = m_nScreenHeight;
  if (primary_) primary_->SetRotation(angle);
  return true;
}

// No hardware is read. The answer alternates, 1 on the first call, so a caller polling for either
// state gets it by the second call.
int MdpDisplay::InVBlank() {
  vblank_ ^= 1;
  return vblank_;
}

void MdpDisplay::GetPhysicalVideoMemory(uintptr_t* address, uint32_t* size) {
  if (address) *address = primary_ ? reinterpret_cast<uintptr_t>(primary_->Buffer()) : 0;
  if (size) *size = primary_ ? static_cast<uint32_t>(primary_->Bytes()) : 0;
}

}  // namespace screenpath
