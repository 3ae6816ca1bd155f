// The display threads: the frame memory, the shared block, display_MDPThread and its update
// requests, the coalescing refresh scheduler on one-shot multimedia timers, the power requests
// and their thread, and the frame-buffer abort and update threads that turn direct writes into
// refreshes (with the direct path to the panel when the MDP thread is stuck).
//
// Threads: display_MDPThread (executive task 153) and the power thread (executive task 154);
// FrameBufferDataAbortThread (120), FrameBufferUpdateThread (121) and FBCallStackDumpThread
// (130) are plain threads; timer
// procedures run on the multimedia timer thread. Lock order: the update-request lock is taken
// inside the refresh lock (the timer procedure) and never the other way round; the power thread
// holds the refresh lock while it switches the panel.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "bsp/display/device/device.h"
#include "bsp/display/device/one_shot.h"
#include "bsp/display/device/watchdog.h"
#include "bsp/display/mdp/image.h"
#include "bsp/rex/rex.h"
#include "platform/kernel/mmsystem.h"
#include "platform/kernel/types.h"

namespace display {

inline constexpr uint32_t kFramePhys = 0x10000000;
inline constexpr uint32_t kFrameWindow = 0x100000;  // the mapped megabyte
inline constexpr uint32_t kFrameBytes = 153600;     // 240 x 320 at 16 bits
inline constexpr uint32_t kCopyOffset = 0x25800;
inline constexpr uint32_t kVideoOffset = 0x5B000;
inline constexpr uint32_t kCursorOffset = 0xDC000;
inline constexpr uint32_t kForceMarker = 0x55AAAA55;
inline constexpr uint32_t kHeartbeat = 90;
inline constexpr uint32_t kAnimationLimitMs = 600000;
inline constexpr uint32_t kFrameBufferIrq = 54;
inline constexpr uint32_t kTcxoDisplay = 9;

// The frame memory: the first megabyte at physical 0x10000000, kept out of the pools.
class FrameMemory {
 public:
  // FrameBufferMap: reserves and maps the window; records the power-on tick, sets the LCD-on flag
  // and publishes the raw window in the driver globals. False when the window is taken.
  bool Map();
  ~FrameMemory();
  uint8_t* Primary() const { return base_; }
  uint8_t* Copy() const { return base_ ? base_ + kCopyOffset : nullptr; }
  // The raw frame-buffer window: the same frame memory at an address of its own, kept without
  // access until a write faults (the board's handler then opens it and raises interrupt 54).
  uint8_t* Raw() const { return raw_; }
  // UnmapRawFrameBuffer: closes the window again so that the next direct write is seen.
  void CloseRaw();

 private:
  uint8_t* base_ = nullptr;
  uint8_t* raw_ = nullptr;
  bool reserved_ = false;
  bool watched_ = false;
};

// The driver's state shared by its threads (and, on the device, by every process that maps it).
struct DisplaySharedBlock {
  HANDLE power_finish = nullptr;  // g_hEvPowerChangeFinish
  HANDLE power_notify = nullptr;  // g_hEvPowerChangeNotify
  std::atomic<uint32_t> failures{0};
  std::atomic<uintptr_t> last_result{0};
  uint32_t pending_mode = 0;
  const mdp::MdpImage* pending = nullptr;
  uint32_t timer_resolution = 2;
  std::atomic<uint32_t> refresh_interval{100};
  uint32_t source = 0;
  uint32_t rect_x = 0, rect_y = 0, rect_width = 240, rect_height = 320;
  rex_crit_sect_type update_lock, spare_lock, refresh_lock;
  bool timer_pending = false;
  uint32_t timer_mode = 0;
  uint8_t* copy_virt = nullptr;
  mdp::MdpImage full_screen{};
};

struct DisplayTasksOptions {
  DeviceLayerOptions device;
  // Starts the refresh timer (timeSetEvent by default); 0 when it cannot.
  OneShot::Starter start_timer;
  // The display object's overlay-mode work on display_MDPThread; true when it has composed the
  // frame, so that the full-screen path is skipped.
  std::function<bool()> overlay_work;
};

class DisplayTasks {
 public:
  DisplayTasks(FrameMemory& frames, DisplayTasksOptions options = {});
  ~DisplayTasks();  // Stop()
  DisplayTasks(const DisplayTasks&) = delete;
  DisplayTasks& operator=(const DisplayTasks&) = delete;

  // DisplayTasksInit: returns once display_MDPThread is ready.
  void Init();
  // Starts FrameBufferDataAbortThread (the display object does at the end of its construction).
  void StartFrameBufferThreads();
  void Stop();

  uintptr_t DisplayUpdateRequest(const mdp::MdpImage* request, uint32_t mode);
  void RefreshSchedule(uint32_t kind);
  void SetRefreshSource(uint32_t source);
  void SetDisplayPower(uint32_t value);

  DisplaySharedBlock& Shared() { return shared_; }
  DeviceLayer& Devices() { return *devices_; }
  uint32_t Heartbeat() const { return heartbeat_; }
  void SetHeartbeat(uint32_t value) { heartbeat_ = value; }
  bool PanelOn() const { return panel_on_; }
  uint32_t PowerState() const { return power_state_; }  // 0 D0, 2 D2
  uint32_t Updates() const { return updates_; }         // full-screen updates the MDP thread ran
  uint32_t DirectFrames() const { return direct_frames_; }  // frames sent by the stuck path
  uint32_t FrameCounter() const { return frame_counter_; }
  StackWatchdog* Watchdog() { return watchdog_.get(); }
  // FrameBufferDataAbortThread has tied interrupt 54 and closed the raw window.
  bool FrameBufferReady() const { return fb_ready_; }
  DWORD MdpThreadId() const { return mdp_thread_id_; }
  DWORD UpdateThreadId() const { return update_thread_id_; }

 private:
  void RefreshTimer(uint32_t marker);
  void MdpThread();
  void DoWork();
  static void UpdateStarted(void* self, uintptr_t result);
  void PowerThread();
  void PanelPower(bool on);
  void AbortThread();
  void UpdateThread(HANDLE update);

  FrameMemory& frames_;
  DisplayTasksOptions options_;
  DisplaySharedBlock shared_;
  std::unique_ptr<DeviceLayer> devices_;
  HANDLE update_event_ = nullptr;
  HANDLE semaphore_ = nullptr;
  HANDLE callstack_event_ = nullptr;
  HANDLE stop_ = nullptr;
  rex_crit_sect_type power_lock_;
  rex_tcb_type mdp_tcb_, power_tcb_;
  bool mdp_started_ = false, power_started_ = false;
  std::thread abort_thread_, update_thread_, watchdog_thread_;
  std::unique_ptr<StackWatchdog> watchdog_;
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> heartbeat_{kHeartbeat};
  std::atomic<bool> completed_{true};
  std::atomic<bool> panel_on_{true};
  std::atomic<uint32_t> power_state_{0};  // 0 D0, 2 D2
  std::atomic<uint32_t> updates_{0};
  std::atomic<bool> update_outstanding_{false};  // an asynchronous update not yet started
  std::atomic<uint32_t> direct_frames_{0};
  std::atomic<uint32_t> frame_counter_{0};
  std::atomic<bool> fb_ready_{false};
  std::atomic<DWORD> mdp_thread_id_{0};
  std::atomic<DWORD> update_thread_id_{0};
  std::unique_ptr<OneShot> refresh_timer_;
};

}  // namespace display
