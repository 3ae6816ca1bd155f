// A program of the device that draws on the screen the way a game does: it asks the display
// driver for the raw frame buffer (ExtEscape GETRAWFRAMEBUFFER, carried to displayhost) and
// writes RawPattern straight into the window it points at. It exits with 0 when the window was
// mapped here, below 4 GiB, without access until its first write, which opened it; else with the
// step that failed.
//
// However slowly the frame is written, it all reaches the panel: what was written before the
// driver closes the windows again (in its burst of refreshes) goes with the burst's later
// refreshes, and a write after that faults again and starts another burst.
#include <chrono>
#include <cstring>
#include <thread>

#include "hardware/board/interrupts.h"
#include "hardware/display/raw_window.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/gdi/draw.h"
#include "tools/displayhost/client.h"
#include "tools/displayhost/tests/raw_pattern.h"

namespace {

constexpr int kGetRawFrameBuffer = 0x20001;

enum Step { kMapped = 10, kAnswered, kUntouched, kHere, kOpened };

// The window goes before the process ends, once the driver has been told of both faults.
struct Release {
  uint64_t raised_before = board::InterruptRaiseCount(hwdisplay::kFrameBufferSysIntr);
  ~Release() {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (hwdisplay::RawWindowFaults() > board::InterruptRaiseCount(hwdisplay::kFrameBufferSysIntr) - raised_before &&
           std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    displayhost::ReleaseRawWindow();
  }
};

uint32_t Field(const uint8_t* record, size_t at) {
  uint32_t v;
  std::memcpy(&v, record + at, 4);
  return v;
}

}  // namespace

int main() {
  const Release release;
  if (!displayhost::UseRawWindow()) return kMapped;
  HDC dc = CreateCompatibleDC(nullptr);
  uint8_t info[24] = {};
  const int answer = ExtEscape(dc, kGetRawFrameBuffer, 0, nullptr, sizeof info, reinterpret_cast<LPSTR>(info));
  DeleteDC(dc);
  if (answer != 1) return kAnswered;
  if (hwdisplay::RawWindowFaults() != 0) return kUntouched;
  auto* frame = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(Field(info, 4)));
  if (frame == nullptr || frame != displayhost::RawWindow()) return kHere;
  const uint32_t pixel_bytes = Field(info, 8), stride = Field(info, 12);
  const int width = static_cast<int>(Field(info, 16)), height = static_cast<int>(Field(info, 20));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint16_t v = displayhost::testing::RawPattern(x, y);
      std::memcpy(frame + y * stride + x * pixel_bytes, &v, sizeof v);
    }
  }
  if (hwdisplay::RawWindowFaults() < 1) return kOpened;
  return 0;
}
