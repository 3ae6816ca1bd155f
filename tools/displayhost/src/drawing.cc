/*
 * Carries out drawing requests on the driver's primary surface and, if asked, keeps the screen and
 * a PNG of the panel up to date from a background thread. Handle checks a request's length and
 * ranges, copies its pixels into a temporary surface where needed, and calls the driver table.
 * ScreenKeeper's thread enters through ComposeIfChanged, which takes the same lock as Handle, so
 * its compositions and the socket's requests take turns. The last composed image is remembered so
 * that an unchanged screen is not copied again.
 */
#include "tools/displayhost/src/drawing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hardware/display/mddi.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/probe/probe.h"
#include "tools/displayhost/protocol.h"

namespace displayhost {
namespace {

// The length must match exactly, so a longer record is refused too. Copying avoids reading the
// fields through a pointer that may not be aligned for them.
template <typename T>
bool Take(std::span<const uint8_t> in, T* record) {
  if (in.size() != sizeof *record) return false;
  std::memcpy(record, in.data(), sizeof *record);
  return true;
}

// A person looks at the panel's image: a few a second at most.
constexpr DWORD kPanelPngMs = 250;

int Refused() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

int Done(BOOL ok) { return ok ? 1 : Refused(); }

// Keeps the top 5, 6 and 5 bits of red, green and blue: 0xFF8040 gives 31, 32 and 8, packed as
// 0xFC08.
uint16_t Rgb565(uint32_t rgb) {
  return static_cast<uint16_t>(((rgb >> 19) & 0x1F) << 11 | ((rgb >> 10) & 0x3F) << 5 | ((rgb >> 3) & 0x1F));
}

}  // namespace

std::optional<int> DrawingServer::Handle(int escape, std::span<const uint8_t> in) {
  // An empty result tells the caller that the code is not a drawing request, so it can pass it on
  // to the driver; 0 would mean refused.
  if (!IsDrawRequest(escape)) return std::nullopt;
  std::lock_guard guard(lock_);
  switch (escape) {
    case kDrawBlit:
      return Blit(in);
    case kDrawLine: {
      LineRecord r;
      if (!Take(in, &r)) return Refused();
      return Done(table_.StrokePath(primary_, r.x0, r.y0, r.x1, r.y1, r.colour & 0xFFFF));
    }
    case kDrawFill: {
      FillRecord r;
      // Equal edges are let through as an empty rectangle; only reversed ones are refused.
      if (!Take(in, &r) || r.right < r.left || r.bottom < r.top) return Refused();
      const gpe::GPERect rect{r.left, r.top, r.right, r.bottom};
      return Done(table_.FillPath(primary_, &rect, r.colour & 0xFFFF));
    }
    case kDrawPointerShape:
      return PointerShape(in);
    case kDrawMovePointer: {
      PointRecord r;
      if (!Take(in, &r)) return Refused();
      return Done(table_.MovePointer(r.x, r.y));
    }
    case kDrawSetMode: {
      int32_t mode = 0;
      if (!Take(in, &mode)) return Refused();
      const HRESULT hr = display_->SetMode(mode, nullptr);
      if (hr != S_OK) return Refused();
      return 1;
    }
    case kComposeDeviceScreen:
      return in.empty() ? Compose(false) : Refused();
    case kWritePanelPng:
      return PanelPng(in);
    default:
      return Refused();
  }
}

int DrawingServer::Blit(std::span<const uint8_t> in) {
  BlitHead head;
  if (in.size() < sizeof head) return Refused();
  std::memcpy(&head, in.data(), sizeof head);
  // The sides are bounded before they are multiplied, so the size below stays within 32 MiB plus
  // the head.
  if (head.width <= 0 || head.height <= 0 || head.width > kMaxSide || head.height > kMaxSide) return Refused();
  const size_t row_bytes = static_cast<size_t>(head.width) * 2;
  // A 480 x 2 blit must be exactly 16 + 960 * 2 = 1936 bytes; this is what keeps the row copies
  // inside the input. They go row by row because the surface has a stride of its own.
  if (in.size() != sizeof head + row_bytes * static_cast<size_t>(head.height)) return Refused();
  const Surface dib = Make(head.width, head.height, gpe::gpe16Bpp);
  if (!dib) return Refused();
  for (int y = 0; y < head.height; ++y)
    std::memcpy(dib->Buffer() + static_cast<size_t>(y) * dib->Stride(), in.data() + sizeof head + row_bytes * y,
                row_bytes);
  const gpe::GPERect at{head.x, head.y, head.x + head.width, head.y + head.height};
  return Done(table_.CopyBits(primary_, dib.get(), &at, nullptr));
}

int DrawingServer::PointerShape(std::span<const uint8_t> in) {
  PointerHead head;
  if (in.size() < sizeof head) return Refused();
  std::memcpy(&head, in.data(), sizeof head);
  // Only a bare head with width 0 hides the pointer; width 0 with mask bytes is refused by the
  // next check.
  if (head.width == 0 && in.size() == sizeof head) return Done(table_.SetPointerShape(nullptr, 0, 0, 0, 0));
  if (head.width <= 0 || head.height <= 0 || head.width > kMaxSide || head.height > kMaxSide) return Refused();
  const size_t row_bytes = (static_cast<size_t>(head.width) + 7) / 8;
  const size_t rows = 2 * static_cast<size_t>(head.height);
  if (in.size() != sizeof head + row_bytes * rows) return Refused();
  // One surface holds both masks, AND rows above XOR rows, hence twice the height: a 32 x 32
  // pointer has 64 rows of 4 bytes, 272 bytes with the head.
  const Surface mask = Make(head.width, 2 * head.height, gpe::gpe1Bpp);
  if (!mask) return Refused();
  for (size_t y = 0; y < rows; ++y)
    std::memcpy(mask->Buffer() + y * static_cast<size_t>(mask->Stride()), in.data() + sizeof head + row_bytes * y,
                row_bytes);
  // The driver refuses a cursor it cannot hold with its own last error.
  return table_.SetPointerShape(mask.get(), head.hot_x, head.hot_y, head.width, head.height) ? 1 : 0;
}

void DrawingServer::ComposeIfChanged() {
  std::lock_guard guard(lock_);
  Compose(true);
}

// Expects lock_ to be held, as both Handle and ComposeIfChanged do. With only_if_changed false the
// screen is copied even when it equals the last one, which restores it after other drawing
// requests have painted over it.
int DrawingServer::Compose(bool only_if_changed) {
  int width = 0, height = 0;
  std::vector<uint32_t> screen = platform::ui::DeviceScreenImage(&width, &height, nullptr);
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return Refused();
  if (only_if_changed && screen == last_screen_) return 1;
  const Surface dib = Make(width, height, gpe::gpe16Bpp);
  if (!dib) return Refused();
  for (int y = 0; y < height; ++y) {
    uint8_t* row = dib->Buffer() + static_cast<size_t>(y) * dib->Stride();
    for (int x = 0; x < width; ++x) {
      const uint16_t v = Rgb565(screen[static_cast<size_t>(y) * width + x]);
      std::memcpy(row + x * 2, &v, 2);
    }
  }
  const gpe::GPERect at{0, 0, width, height};
  if (!table_.CopyBits(primary_, dib.get(), &at, nullptr)) return Refused();
  // Remembered only after the copy succeeded, so a failed one is tried again at the next tick.
  last_screen_ = std::move(screen);
  return 1;
}

int DrawingServer::PanelPng(std::span<const uint8_t> in) {
  const std::string name(in.begin(), in.end());
  // A plain file name of the device folder.
  if (name.empty() || name.size() > 255 || name.find('/') != std::string::npos || name == "." || name == ".." ||
      name.find('\0') != std::string::npos)
    return Refused();
  return Done(hwdisplay::WritePanelPng((platform::Device::Current().Folder() / name).string()));
}

ScreenKeeper::ScreenKeeper(DrawingServer& drawing, uint32_t compose_ms, std::string png_name)
    : drawing_(drawing), compose_ms_(compose_ms), png_name_(std::move(png_name)) {
  // With neither job asked for there is no event and no thread, and the destructor finds stop_
  // null.
  if (compose_ms_ == 0 && png_name_.empty()) return;
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (stop_ != nullptr) thread_ = std::thread([this] { Run(); });
}

ScreenKeeper::~ScreenKeeper() {
  if (stop_ == nullptr) return;
  // The event wakes the thread out of its wait; the handle is closed after the join because the
  // thread waits on it until then.
  SetEvent(stop_);
  if (thread_.joinable()) thread_.join();
  CloseHandle(stop_);
}

void ScreenKeeper::Run() {
  // Wakes often enough for the quicker job: 40 ms composes on a 40 ms tick, 1000 ms on a 250 ms
  // tick at about every fourth wake.
  const DWORD tick = compose_ms_ != 0 ? std::min<DWORD>(compose_ms_, kPanelPngMs) : kPanelPngMs;
  const std::string png = png_name_.empty() ? std::string() : (platform::Device::Current().Folder() / png_name_).string();
  const std::string partial = png + ".part";
  // Set back by one period so that both jobs are due at the first tick. The unsigned differences
  // stay right when the tick count wraps.
  DWORD last_compose = GetTickCount() - compose_ms_, last_png = GetTickCount() - kPanelPngMs;
  std::vector<uint8_t> shown;
  while (WaitForSingleObject(stop_, tick) == WAIT_TIMEOUT) {
    const DWORD now = GetTickCount();
    if (compose_ms_ != 0 && now - last_compose >= compose_ms_) {
      last_compose = now;
      drawing_.ComposeIfChanged();
    }
    if (!png.empty() && now - last_png >= kPanelPngMs) {
      last_png = now;
      // The image is compared with the last one published, and shown changes only after the rename
      // succeeds, so a failed write is retried at a later tick.
      const hwdisplay::Frame frame = hwdisplay::PanelImage();
      // Written aside, then renamed: a reader never sees half a file.
      if (!frame.rgb.empty() && frame.rgb != shown && hwdisplay::WritePanelPng(partial) &&
          std::rename(partial.c_str(), png.c_str()) == 0)
        shown = frame.rgb;
    }
  }
}

}  // namespace displayhost
