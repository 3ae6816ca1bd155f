/*
 * Packs drawing calls into byte records and sends them over the remote display escape channel,
 * turning the integer answers into bool and last error. Large blits are cut into bands that fit
 * one escape buffer. The raw window works apart from the drawing calls: it is mapped and watched
 * once per process, and an escape filter then writes its address into the driver's frame-buffer
 * answers. The window pointer is shared state under a mutex, and the filter is installed after the
 * pointer is set and removed before it is cleared.
 */
#include "tools/displayhost/client.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "bsp/display/device/tasks.h"
#include "hardware/display/chip.h"
#include "hardware/display/raw_window.h"
#include "platform/display/surface.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/gdi/escape_channel.h"
#include "tools/displayhost/protocol.h"

namespace displayhost {
namespace {

constexpr int kSetScreenRotation = 6301;
constexpr int kGetGxInfo = 0x20000;
constexpr int kGetRawFrameBuffer = 0x20001;
constexpr size_t kFramePointerAt = 4;  // in both records
constexpr size_t kGxInfoBytes = 132;
constexpr size_t kRawInfoBytes = 24;

// No answer at all means no host, and the error is set here; for an answer other than 1 the last
// error is left as the channel call left it.
bool Send(int escape, std::span<const uint8_t> in) {
  const std::optional<int> answer = platform::ui::gdi::RemoteDisplayEscape(escape, in, {});
  if (!answer) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return false;
  }
  return *answer == 1;
}

// Sends the record's bytes as they lie in memory, so T must be a plain fixed-width struct or
// integer whose size matches what the receiver expects.
template <typename T>
bool SendRecord(int escape, const T& record) {
  return Send(escape, {reinterpret_cast<const uint8_t*>(&record), sizeof record});
}

struct RawState {
  std::mutex lock;
  uint8_t* window = nullptr;
};
RawState& TheRawState() {
  static RawState state;
  return state;
}

// Edits the answer in place after a successful escape; other escapes and short buffers pass
// untouched. The cast to 32 bits keeps the whole address only because the window is mapped low.
// RawWindow takes the state's lock, so this must not run while that lock is held.
void PointAtWindow(int escape, int answer, std::span<uint8_t> out) {
  if (answer != 1) return;
  if (!(escape == kGetRawFrameBuffer && out.size() >= kRawInfoBytes) &&
      !(escape == kGetGxInfo && out.size() >= kGxInfoBytes))
    return;
  const auto address = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(RawWindow()));
  std::memcpy(out.data() + kFramePointerAt, &address, sizeof address);
}

}  // namespace

bool Blit(int x, int y, int width, int height, const uint16_t* pixels, int stride) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || stride < width || pixels == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  const size_t row_bytes = static_cast<size_t>(width) * 2;
  // The buffer must hold the head and at least one row (up to 8192 bytes at kMaxSide), or the band
  // would be 0 and the loop would not advance. With a band of 100, 250 rows go as 100, 100 and 50.
  const int band = static_cast<int>((platform::ui::gdi::kMaxEscapeBuffer - sizeof(BlitHead)) / row_bytes);
  std::vector<uint8_t> request;
  for (int top = 0; top < height; top += band) {
    const int rows = std::min(band, height - top);
    const BlitHead head{x, y + top, width, rows};
    request.resize(sizeof head + row_bytes * static_cast<size_t>(rows));
    std::memcpy(request.data(), &head, sizeof head);
    // Rows are packed without the source's padding: at width 480 and stride 512, 960 bytes are
    // copied and the source advances 1024.
    for (int r = 0; r < rows; ++r)
      std::memcpy(request.data() + sizeof head + row_bytes * static_cast<size_t>(r),
                  pixels + static_cast<size_t>(top + r) * static_cast<size_t>(stride), row_bytes);
    // Bands already sent stay on the screen when a later one fails.
    if (!Send(kDrawBlit, request)) return false;
  }
  return true;
}

bool Line(int x0, int y0, int x1, int y1, uint16_t colour) {
  return SendRecord(kDrawLine, LineRecord{x0, y0, x1, y1, colour});
}

bool Fill(int left, int top, int right, int bottom, uint16_t colour) {
  return SendRecord(kDrawFill, FillRecord{left, top, right, bottom, colour});
}

bool SetPointerShape(int hot_x, int hot_y, int width, int height, std::span<const uint8_t> mask) {
  const PointerHead head{hot_x, hot_y, width, height};
  std::vector<uint8_t> request(sizeof head + mask.size());
  std::memcpy(request.data(), &head, sizeof head);
  if (!mask.empty()) std::memcpy(request.data() + sizeof head, mask.data(), mask.size());
  return Send(kDrawPointerShape, request);
}

bool HidePointer() { return SetPointerShape(0, 0, 0, 0, {}); }

bool MovePointer(int x, int y) { return SendRecord(kDrawMovePointer, PointRecord{x, y}); }

bool SetMode(int mode) { return SendRecord(kDrawSetMode, static_cast<int32_t>(mode)); }

bool Rotate(int angle) {
  if (angle < 0 || angle > 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  // The bytes themselves carry nothing: angle 2 goes out as two zero bytes. The array's size is
  // why the check above stops at 4.
  const uint8_t length[4] = {};  // the angle is the input's length
  const std::optional<int> answer =
      platform::ui::gdi::RemoteDisplayEscape(kSetScreenRotation, {length, static_cast<size_t>(angle)}, {});
  if (!answer) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return false;
  }
  // Success is 0 for this escape, not the 1 that Send looks for.
  return *answer == 0;
}

bool ComposeDeviceScreen() { return Send(kComposeDeviceScreen, {}); }

bool ShowScreen(const platform::display::Screen& screen) {
  const std::vector<uint16_t> pixels = screen.Pixels();
  return Blit(0, 0, screen.width(), screen.height(), pixels.data(), screen.width());
}

bool WritePanelPng(const std::string& name) {
  return Send(kWritePanelPng, {reinterpret_cast<const uint8_t*>(name.data()), name.size()});
}

bool UseRawWindow() {
  RawState& state = TheRawState();
  {
    std::lock_guard guard(state.lock);
    // A repeated call keeps the existing window and just installs the filter again.
    if (state.window == nullptr) {
      auto* window = static_cast<uint8_t*>(hwdisplay::MapRamAliasLow(display::kFramePhys, display::kFrameWindow));
      if (window == nullptr) return false;
      if (!hwdisplay::WatchRawWindow(window, display::kFrameWindow)) {
        UnmapViewOfFile(window);
        return false;
      }
      state.window = window;
    }
  }
  platform::ui::gdi::SetRemoteEscapeFilter(PointAtWindow);
  return true;
}

void ReleaseRawWindow() {
  // The filter goes first so that later answers keep the driver's own pointer; the watch then ends
  // before the memory it covers is unmapped.
  platform::ui::gdi::SetRemoteEscapeFilter({});
  RawState& state = TheRawState();
  std::lock_guard guard(state.lock);
  if (state.window == nullptr) return;
  hwdisplay::UnwatchRawWindow();
  UnmapViewOfFile(state.window);
  state.window = nullptr;
}

uint8_t* RawWindow() {
  RawState& state = TheRawState();
  std::lock_guard guard(state.lock);
  return state.window;
}

}  // namespace displayhost
