// `\Windows\animation.dll`: the boot display's frame buffer and the snapshots of it.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/display/boot_animation.h"
#include "platform/display/surface.h"
#include "platform/kernel/device.h"
#include "platform/kernel/kernel.h"

namespace {

using platform::display::kBootAnimationHeight;
using platform::display::kBootAnimationWidth;
constexpr size_t kPixels = size_t{kBootAnimationWidth} * kBootAnimationHeight;

// The process's single boot display. frame owns the memory handed to the caller as a raw pointer,
// so it must not be resized while drawing goes on.
struct BootDisplay {
  std::mutex mutex;
  std::vector<uint16_t> frame;
  std::vector<uint16_t> snapshot;
  DWORD snapshots = 0;
  HANDLE update = nullptr;
  HANDLE thread = nullptr;
  std::atomic<bool> stopping{false};
};

BootDisplay& Display() {
  static BootDisplay display;
  return display;
}

void TakeSnapshot(BootDisplay& d) {
  std::lock_guard lock(d.mutex);
  d.snapshot = d.frame;
  ++d.snapshots;
}

// stopping is tested after each wake and before the snapshot, so the wake-up sent by StopThread
// adds no picture.
DWORD SnapshotThread(LPVOID) {
  BootDisplay& d = Display();
  while (WaitForSingleObject(d.update, INFINITE) == WAIT_OBJECT_0 && !d.stopping) TakeSnapshot(d);
  return 0;
}

// Does nothing without a thread. Callers must not hold the mutex: the thread may need it for a
// last snapshot, and the wait would never end.
void StopThread(BootDisplay& d) {
  if (d.thread == nullptr) return;
  // Set before the event; otherwise the thread could wake, see false and go back to waiting for
  // good.
  d.stopping = true;
  SetEvent(d.update);
  WaitForSingleObject(d.thread, INFINITE);
  CloseHandle(d.thread);
  d.thread = nullptr;
}

}  // namespace

extern "C" {

BOOL InitStartupAnimation(platform::display::BootDisplayParam* param) {
  if (param == nullptr) return FALSE;
  BootDisplay& d = Display();
  // A repeated call ends the running thread before the frame and counter are reset.
  StopThread(d);
  {
    std::lock_guard lock(d.mutex);
    d.frame.assign(kPixels, 0);
    d.snapshot.clear();
    d.snapshots = 0;
  }
  if (d.update == nullptr) {
    // Auto-reset and initially unset: one wake uses up the signal, and signals that arrive before
    // the thread wakes merge into one.
    d.update = CreateEvent(nullptr, FALSE, FALSE, platform::display::kBootAnimationUpdateEvent);
    if (d.update == nullptr) return FALSE;
  }
  param->dwFrameBufBase = d.frame.data();
  param->wWidth = kBootAnimationWidth;
  param->wHeight = kBootAnimationHeight;
  std::memset(param->reserved, 0, sizeof param->reserved);
  return TRUE;
}

BOOL StartAnimation() {
  BootDisplay& d = Display();
  if (d.update == nullptr || d.thread != nullptr) return FALSE;
  // An earlier StopThread left this true, which would end the new thread at its first update.
  d.stopping = false;
  d.thread = CreateThread(nullptr, 0, SnapshotThread, nullptr, 0, nullptr);
  return d.thread != nullptr;
}

// Also works if the animation was never started, but needs the frame from InitStartupAnimation.
// The thread ends first, so the snapshot taken here is the last.
BOOL StopAnimation() {
  BootDisplay& d = Display();
  StopThread(d);
  if (d.frame.empty()) return FALSE;
  TakeSnapshot(d);
  platform::display::Screen screen(kBootAnimationWidth, kBootAnimationHeight);
  screen.Put(0, 0, kBootAnimationWidth, kBootAnimationHeight, reinterpret_cast<const uint8_t*>(d.snapshot.data()),
             kBootAnimationWidth * 2);
  return screen.WritePng(platform::Device::Current().Folder() / "boot-animation.png");
}

BOOL DeInitStartupAnimation() {
  BootDisplay& d = Display();
  // The thread waits on the event, so it must be gone before the handle closes. The last snapshot
  // and the count stay readable until the next InitStartupAnimation.
  StopThread(d);
  if (d.update != nullptr) CloseHandle(d.update);
  d.update = nullptr;
  std::lock_guard lock(d.mutex);
  d.frame.clear();
  return TRUE;
}

DWORD BootAnimationSnapshotCount() {
  BootDisplay& d = Display();
  std::lock_guard lock(d.mutex);
  return d.snapshots;
}

BOOL BootAnimationCopySnapshot(uint16_t* pixels, DWORD count) {
  BootDisplay& d = Display();
  std::lock_guard lock(d.mutex);
  // No partial copies: count must be exactly 76800, which is 240 x 320.
  if (pixels == nullptr || count != d.snapshot.size() || d.snapshot.empty()) return FALSE;
  std::memcpy(pixels, d.snapshot.data(), count * sizeof(uint16_t));
  return TRUE;
}

}  // extern "C"
