/*
 * Keeps the drawing surfaces and the RGB565 screen they are copied to. Callers fill an offscreen
 * surface through Lock, and Blt copies it to the one process-wide screen, which WritePng can save.
 * A primary surface has no pixels of its own and merely stands for that screen. Injected failures,
 * capabilities and the blit count sit in one mutex-guarded record shared by all devices, which the
 * creation and blit calls consult.
 */
#include "platform/display/surface.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace platform::display {
namespace {

constexpr int kScreenWidth = 240;
constexpr int kScreenHeight = 320;

struct Injections {
  std::mutex mutex;
  int primary_exists = 0;
  // Used only while blt_times is above 0, so Reset can leave it alone.
  int32_t blt_result = kOk;
  int blt_times = 0;
  uint32_t caps = kCapsVideoMemory;
  int blits = 0;
  // Weak references, so tracking a primary surface for InjectPrimaryLost does not keep it alive.
  std::vector<std::weak_ptr<Surface>> primaries;
};

Injections& Inject() {
  static Injections injections;
  return injections;
}

}  // namespace

Screen::Screen(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, 0) {}

std::vector<uint16_t> Screen::Pixels() const {
  std::lock_guard lock(mutex_);
  return pixels_;
}

// Coordinates outside the screen read as 0, the same value as black.
uint16_t Screen::Pixel(int x, int y) const {
  std::lock_guard lock(mutex_);
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  return pixels_[static_cast<size_t>(y) * width_ + x];
}

void Screen::Fill(uint16_t colour) {
  std::lock_guard lock(mutex_);
  std::fill(pixels_.begin(), pixels_.end(), colour);
}

// Clips pixel by pixel, so the position may be negative: at x = -2 with width 4, source columns 2
// and 3 land in screen columns 0 and 1. Clipped pixels are not read from src either.
void Screen::Put(int x, int y, int width, int height, const uint8_t* src, int pitch) {
  std::lock_guard lock(mutex_);
  for (int row = 0; row < height; ++row) {
    const int sy = y + row;
    if (sy < 0 || sy >= height_) continue;
    for (int col = 0; col < width; ++col) {
      const int sx = x + col;
      if (sx < 0 || sx >= width_) continue;
      uint16_t pixel;
      std::memcpy(&pixel, src + row * pitch + col * 2, 2);
      pixels_[static_cast<size_t>(sy) * width_ + sx] = pixel;
    }
  }
}

bool Screen::WritePng(const std::filesystem::path& path) const {
  // Works on a copy, so drawing is not blocked while the file is written.
  const auto pixels = Pixels();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // libpng reports errors by jumping back here, so a failure in the calls below ends in this
  // cleanup. The null test comes first because png_jmpbuf needs a valid png.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, width_, height_, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(static_cast<size_t>(width_) * 3);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const uint16_t p = pixels[static_cast<size_t>(y) * width_ + x];
      // Scales 5 and 6 bits to the full 8-bit range: 31 becomes 255 and 16 becomes 131; for green,
      // 63 becomes 255.
      row[x * 3] = static_cast<uint8_t>(((p >> 11) & 0x1F) * 255 / 31);
      row[x * 3 + 1] = static_cast<uint8_t>(((p >> 5) & 0x3F) * 255 / 63);
      row[x * 3 + 2] = static_cast<uint8_t>((p & 0x1F) * 255 / 31);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes buffered data, so a write that fails this late still yields false.
  return std::fclose(file) == 0;
}

Screen& DeviceScreen() {
  static Screen screen(kScreenWidth, kScreenHeight);
  return screen;
}

Surface::Surface(int width, int height, bool primary)
    : width_(width),
      height_(height),
      primary_(primary),
      bytes_(primary ? 0 : static_cast<size_t>(width) * height * 2) {}

// Hands out a pointer into bytes_, which is not resized after construction, so it stays valid as
// long as the surface. A second Lock without Unlock also succeeds.
int32_t Surface::Lock(uint8_t** bits, int* pitch) {
  if (bits == nullptr || pitch == nullptr || primary_) return kErrInvalidParams;
  if (lost_) return kErrSurfaceLost;
  locked_ = true;
  *bits = bytes_.data();
  *pitch = width_ * 2;
  return kOk;
}

int32_t Surface::Unlock() {
  locked_ = false;
  return kOk;
}

int32_t Surface::IsLost() const { return lost_ ? kErrSurfaceLost : kOk; }

// Clears the lost mark only; the pixels keep their content.
int32_t Surface::Restore() {
  lost_ = false;
  return kOk;
}

void Surface::MarkLost() { lost_ = true; }

int32_t DrawDevice::Create(std::unique_ptr<DrawDevice>* out) {
  if (out == nullptr) return kErrInvalidParams;
  out->reset(new DrawDevice());
  return kOk;
}

DrawDevice::~DrawDevice() = default;

uint32_t DrawDevice::Caps() const {
  std::lock_guard lock(Inject().mutex);
  return Inject().caps;
}

int32_t DrawDevice::CreatePrimary(std::shared_ptr<Surface>* out) {
  if (out == nullptr) return kErrInvalidParams;
  auto& inject = Inject();
  std::lock_guard lock(inject.mutex);
  // An injected failure uses up one count and leaves the caller's pointer unchanged.
  if (inject.primary_exists > 0) {
    --inject.primary_exists;
    return kErrPrimaryExists;
  }
  *out = std::make_shared<Surface>(DeviceScreen().width(), DeviceScreen().height(), true);
  inject.primaries.push_back(*out);
  has_primary_ = true;
  return kOk;
}

int32_t DrawDevice::CreateOffscreen(int width, int height, uint32_t memory,
                                    std::shared_ptr<Surface>* out) {
  if (out == nullptr || width <= 0 || height <= 0) return kErrInvalidParams;
  // Caps takes the injection mutex itself, so this function must not hold it here. The kinds are
  // compared as whole values, so both flags together, 384, are refused below.
  if (memory == kSurfaceVideoMemory && (Caps() & kCapsVideoMemory) == 0) return kErrUnsupported;
  if (memory != kSurfaceVideoMemory && memory != kSurfaceSystemMemory) return kErrInvalidParams;
  *out = std::make_shared<Surface>(width, height, false);
  return kOk;
}

int32_t DrawDevice::CreateClipper(std::shared_ptr<Clipper>* out) {
  if (out == nullptr) return kErrInvalidParams;
  *out = std::make_shared<Clipper>();
  return kOk;
}

// An injected failure is answered before the arguments are looked at, so even an invalid call uses
// one up. The inner block releases the mutex before the copy; it is not recursive, and the lock
// taken for counting below would deadlock.
int32_t DrawDevice::Blt(Surface& primary, const Rect& dest, Surface& src, uint32_t /*flags*/) {
  {
    auto& inject = Inject();
    std::lock_guard lock(inject.mutex);
    if (inject.blt_times > 0) {
      --inject.blt_times;
      return inject.blt_result;
    }
  }
  if (!primary.primary() || src.primary()) return kErrInvalidParams;
  if (primary.IsLost() != kOk || src.IsLost() != kOk) return kErrSurfaceLost;
  // There is no scaling, so the sizes must match exactly. The rectangle may still hang over the
  // screen's edge, where Put clips it.
  if (dest.right - dest.left != src.width() || dest.bottom - dest.top != src.height()) {
    return kErrInvalidParams;
  }
  DeviceScreen().Put(dest.left, dest.top, src.width(), src.height(), src.bytes().data(),
                     src.width() * 2);
  std::lock_guard lock(Inject().mutex);
  // Refused and injected calls return earlier, so only completed blits count.
  ++Inject().blits;
  return kOk;
}

namespace testing {

void InjectPrimaryExists(int times) {
  std::lock_guard lock(Inject().mutex);
  Inject().primary_exists = times;
}

// Marks the living primary surfaces of every device; those created later are not affected.
void InjectPrimaryLost() {
  std::lock_guard lock(Inject().mutex);
  for (auto& weak : Inject().primaries) {
    if (auto surface = weak.lock()) surface->MarkLost();
  }
}

void InjectBltFailure(int32_t result, int times) {
  std::lock_guard lock(Inject().mutex);
  Inject().blt_result = result;
  Inject().blt_times = times;
}

void SetCaps(uint32_t caps) {
  std::lock_guard lock(Inject().mutex);
  Inject().caps = caps;
}

void Reset() {
  {
    std::lock_guard lock(Inject().mutex);
    Inject().primary_exists = 0;
    Inject().blt_times = 0;
    Inject().caps = kCapsVideoMemory;
    Inject().blits = 0;
    // Forgets the surfaces without restoring them: one marked lost stays lost, and a later
    // InjectPrimaryLost no longer reaches it.
    Inject().primaries.clear();
  }
  DeviceScreen().Fill(0);
}

int BlitCount() {
  std::lock_guard lock(Inject().mutex);
  return Inject().blits;
}

}  // namespace testing
}  // namespace platform::display
