/*
 * Runs the threads that keep the display up to date. A direct write to the frame buffer raises an
 * interrupt that goes through AbortThread to UpdateThread, which schedules refreshes; the refresh
 * timer then hands the full-screen image to DisplayUpdateRequest, and MdpThread passes it to the
 * display processor. PowerThread switches the panel on request. refresh_lock keeps refreshes,
 * source changes and power changes apart, and update_lock lets one request at a time reach
 * MdpThread. Init has to run before any request, and the event stop_ ends the threads.
 */
#include "bsp/display/device/tasks.h"

#include <chrono>
#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/interrupts.h"
#include "hardware/display/chip.h"
#include "hardware/display/raw_window.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"

namespace display {
namespace {

constexpr DWORD kRequestWaitMs = 600000;
constexpr uint32_t kMdpWorkTimeoutMs = 15;
constexpr uint32_t kFastRefreshMs = 25;
constexpr uint32_t kSlowRefreshMs = 300;
constexpr uint32_t kIdleRefreshMs = 100;
constexpr DWORD kBurstTimeoutMs = 30;
constexpr uint32_t kBurstRounds = 5;
constexpr uint32_t kPowerOnSettleMs = 60;

void TaskPrint(const char* text) { platform::DebugPrintf("%s", text); }

// Creates the event or opens the one that exists under this name. The signal outlives CloseHandle
// only if someone else already holds the event open.
void SetEventByName(const char16_t* name) {
  if (HANDLE event = CreateEvent(nullptr, FALSE, FALSE, name)) {
    SetEvent(event);
    CloseHandle(event);
  }
}

}  // namespace

// Maps the frame memory twice, as base_ for normal access and as raw_ for the watched window.
// Failure to map raw_ is reported but tolerated: the result depends on base_ alone, and the watch
// and the record are then skipped.
bool FrameMemory::Map() {
  if (!hwdisplay::ReserveRam(kFramePhys, kFrameWindow)) {
    TaskPrint("Fail to map the other frame buffer to physical address!\r\n");
    return false;
  }
  reserved_ = true;
  base_ = static_cast<uint8_t*>(hwdisplay::MapPhysical(kFramePhys, kFrameWindow));
  raw_ = static_cast<uint8_t*>(hwdisplay::MapRamAlias(kFramePhys, kFrameWindow));
  if (raw_ == nullptr) TaskPrint("Failed to set other frame-buffer to write-through!!\r\n");
  bsp::Store(bsp::Globals().DisplayOnTick, static_cast<uint32_t>(GetTickCount()));
  bsp::Store(bsp::Globals().DisplayOnFlag, uint8_t{1});
  if (raw_ != nullptr) {
    watched_ = hwdisplay::WatchRawWindow(raw_, kFrameWindow);
    // The window for the abort handler: 8 zero bytes, start and end (the address's low 32 bits
    // on this 64-bit host), then the mapping attributes.
    uint8_t record[20] = {};
    const auto start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(raw_));
    const uint32_t end = start + kFrameWindow;
    std::memcpy(record + 8, &start, 4);
    std::memcpy(record + 12, &end, 4);
    const uint8_t attributes[4] = {14, 12, 0, 16};
    std::memcpy(record + 16, attributes, 4);
    bsp::IrqMask irq;
    for (size_t i = 0; i < sizeof record; ++i) bsp::Store(bsp::Globals().FrameBufferRecord[i], record[i]);
  }
  return base_ != nullptr;
}

// Closes the window again so that the next direct write is noticed. Until this is done, further
// writes after the first raise nothing new.
void FrameMemory::CloseRaw() {
  bsp::IrqMask irq;
  hwdisplay::CloseRawWindow();
}

FrameMemory::~FrameMemory() {
  if (watched_) hwdisplay::UnwatchRawWindow();
  if (raw_ != nullptr) UnmapViewOfFile(raw_);
  if (reserved_) hwdisplay::FreeRam(kFramePhys);
}

DisplayTasks::DisplayTasks(FrameMemory& frames, DisplayTasksOptions options)
    : frames_(frames), options_(std::move(options)) {
  refresh_timer_ = std::make_unique<OneShot>([this] { RefreshTimer(0); }, options_.start_timer);
  if (!options_.device.wait) options_.device.wait = [](uint32_t ms) { platform::SleepMs(ms); };
  devices_ = std::make_unique<DeviceLayer>(options_.device);
  rex_init_crit_sect(&power_lock_);
  // A manual-reset event: once set, it stays set and so reaches all the threads that wait on it.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
}

// Stop joins the threads before the handles they wait on are closed.
DisplayTasks::~DisplayTasks() {
  Stop();
  for (HANDLE h : {update_event_, semaphore_, callstack_event_, stop_, shared_.power_notify, shared_.power_finish}) {
    if (h) CloseHandle(h);
  }
}

// Prepares the locks, events and shared fields before it starts the threads that use them, then
// blocks until MdpThread has started the devices. PowerThread is started only if both of its
// events exist.
void DisplayTasks::Init() {
  rex_init_crit_sect(&shared_.update_lock);
  rex_init_crit_sect(&shared_.spare_lock);
  rex_init_crit_sect(&shared_.refresh_lock);
  shared_.pending = nullptr;
  shared_.pending_mode = 0;
  shared_.last_result = 0;
  shared_.failures = 0;
  shared_.copy_virt = frames_.Copy();
  semaphore_ = CreateSemaphore(nullptr, 0, 1, u"{47F908CD-043B-4eac-B91F-A463F0D423E2}");
  update_event_ = CreateEvent(nullptr, FALSE, FALSE, u"{9925697E-8F64-469a-8A2F-9C047B6B62AF}");
  callstack_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (callstack_event_ == nullptr) TaskPrint("ERROR: Create g_hFBCallStackCheckEvent fail!\r\n");
  rex_def_task(&mdp_tcb_, 4096, 153, false, [this] { MdpThread(); });
  mdp_started_ = true;
  shared_.power_notify = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (shared_.power_notify == nullptr) TaskPrint("ERROR: Create g_hEvPowerChangeNotify fail!\r\n");
  shared_.power_finish = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (shared_.power_finish == nullptr) TaskPrint("ERROR: Create g_hEvPowerChangeFinish fail!\r\n");
  if (shared_.power_notify && shared_.power_finish) {
    rex_def_task(&power_tcb_, 4096, 154, false, [this] { PowerThread(); });
    power_started_ = true;
  }
  WaitForSingleObject(semaphore_, INFINITE);
}

void DisplayTasks::StartFrameBufferThreads() {
  if (!abort_thread_.joinable()) abort_thread_ = std::thread([this] { AbortThread(); });
}

void DisplayTasks::Stop() {
  if (stopping_.exchange(true)) return;
  // The timer is cancelled while MdpThread still runs, because a refresh already under way waits
  // for that thread to answer.
  refresh_timer_->Cancel();
  SetEvent(stop_);
  // AbortThread joins UpdateThread before it ends, so this join covers both.
  if (abort_thread_.joinable()) abort_thread_.join();
  if (power_started_) rex_join_task(&power_tcb_);
  if (mdp_started_) rex_join_task(&mdp_tcb_);
  if (watchdog_thread_.joinable()) watchdog_thread_.join();
  {
    rex::CritSect guard(&shared_.refresh_lock);
    shared_.timer_pending = false;
  }
  devices_->Stop();
}

// Passes one request to MdpThread and waits until it has been handled. The image is not copied, so
// it must stay valid until the return. Null gives 0. last_result is not touched when DoWork
// returns early, so the value may then be that of an earlier update.
uintptr_t DisplayTasks::DisplayUpdateRequest(const mdp::MdpImage* request, uint32_t mode) {
  if (request == nullptr) return 0;
  rex::CritSect guard(&shared_.update_lock);
  shared_.pending = request;
  shared_.pending_mode = mode;
  if (update_event_ == nullptr) {
    update_event_ = CreateEvent(nullptr, FALSE, FALSE, u"{9925697E-8F64-469a-8A2F-9C047B6B62AF}");
  }
  if (callstack_event_) {
    // Cleared before the event is set, so that the watchdog doesn't take the previous request's
    // completion for this one's.
    completed_ = false;
    SetEvent(callstack_event_);
  }
  SetEvent(update_event_);
  if (semaphore_ == nullptr) semaphore_ = CreateSemaphore(nullptr, 0, 1, u"{47F908CD-043B-4eac-B91F-A463F0D423E2}");
  const DWORD result = WaitForSingleObject(semaphore_, kRequestWaitMs);
  if (result != WAIT_OBJECT_0) platform::DebugPrintf("WARNING: Wait display_Semaphore fail(0x%x)!\r\n", result);
  return shared_.last_result;
}

// Kind 0 refreshes at once on the caller's thread; other kinds arm the timer. While a timer is
// pending further calls do nothing, so a run of writes ends in one refresh. RefreshTimer takes
// refresh_lock again while it is held here, so the lock must allow nested entry by its holder.
void DisplayTasks::RefreshSchedule(uint32_t kind) {
  rex::CritSect guard(&shared_.refresh_lock);
  if (stopping_) return;
  if (kind == 0) {
    shared_.timer_mode = 0;
    RefreshTimer(kForceMarker);
    return;
  }
  if (shared_.timer_pending || (bsp::Load(bsp::Globals().DisplayHoldFlags) & 0x2)) return;
  shared_.timer_pending = true;
  shared_.timer_mode = 1;
  uint32_t delay = shared_.refresh_interval;
  if (bsp::Load(bsp::Globals().DisplaySlowRefresh) != 0) {
    delay = kSlowRefreshMs;
    shared_.refresh_interval = kSlowRefreshMs;
  }
  // The power lock count wins over the slow setting, but for this timer only: with both set the
  // delay is 25 ms while refresh_interval stays at 300.
  if (bsp::Load(bsp::Globals().DisplayPowerLockCount) != 0) delay = kFastRefreshMs;
  // If no timer can be had, the refresh is done right away; otherwise timer_pending would stay set
  // and block later ones.
  if (!refresh_timer_->Arm(delay, shared_.timer_resolution)) RefreshTimer(0);
}

// A call from the timer counts only while one is pending. A forced call leaves timer_pending
// alone, so a timer armed earlier still brings its own refresh. The crop edges are inclusive: a
// rect_width of 240 gives a crop_right of 239.
void DisplayTasks::RefreshTimer(uint32_t marker) {
  rex::CritSect guard(&shared_.refresh_lock);
  if (stopping_) return;
  if (!shared_.timer_pending && marker != kForceMarker) return;
  mdp::MdpImage& image = shared_.full_screen;
  image.crop_left = shared_.rect_x;
  image.crop_right = shared_.rect_width - 1;
  image.crop_top = shared_.rect_y;
  image.crop_bottom = shared_.rect_height - 1;
  image.x = shared_.rect_x;
  image.y = shared_.rect_y;
  if (marker != kForceMarker) shared_.timer_pending = false;
  // This waits for MdpThread with refresh_lock held, so DoWork and the overlay_work hook must not
  // take that lock.
  if (bsp::Load(bsp::Globals().DisplayOnFlag) != 0) DisplayUpdateRequest(&image, shared_.timer_mode);
}

void DisplayTasks::SetRefreshSource(uint32_t source) {
  rex::CritSect guard(&shared_.refresh_lock);
  // The old source is shown one last time before it is replaced. The lock keeps a timer refresh
  // from coming between the two steps.
  if (shared_.source != 0) RefreshSchedule(0);
  shared_.source = source;
  shared_.full_screen.plane0 = source;
}

void DisplayTasks::MdpThread() {
  TaskPrint("display_MDPThread...\r\n");
  mdp_thread_id_ = GetCurrentThreadId();
  devices_->Start();
  {
    rex::CritSect guard(&shared_.refresh_lock);
    mdp::MdpImage& image = shared_.full_screen;
    image = {};
    image.dest = 0;
    image.type = mdp::kTypeRgb565;
    image.plane0 = shared_.source;
    image.line_length = devices_->Info().used_width;
    image.layer = 9;
    shared_.rect_width = devices_->Info().used_width;
    shared_.rect_height = devices_->Info().used_height;
  }
  if (callstack_event_) {
    watchdog_ = std::make_unique<StackWatchdog>(callstack_event_, stop_, [this] { return completed_.load(); },
                                                pthread_self());
    watchdog_thread_ = std::thread([this] { watchdog_->Run(); });
  }
  // Lets Init return; from here on, each release answers a request.
  ReleaseSemaphore(semaphore_, 1, nullptr);
  DWORD timeout = INFINITE;
  const HANDLE handles[2] = {update_event_, stop_};
  for (;;) {
    // If an update and stop_ are both signalled, the update is handled first, as it has the lower
    // index.
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (result == WAIT_OBJECT_0 + 1) break;
    if (result == WAIT_OBJECT_0) {
      bsp::TcxoVote(kTcxoDisplay, TRUE);
      // The clock vote is held for 15 ms after a request. Another request within that time keeps
      // it; a quiet 15 ms drops it, and the thread then waits without a limit.
      timeout = kMdpWorkTimeoutMs;
    } else if (result == WAIT_TIMEOUT) {
      bsp::TcxoVote(kTcxoDisplay, FALSE);
      timeout = INFINITE;
      continue;
    } else {
      platform::DebugPrintf("WARNING: display_MDPThread got unhandle return code=0x%x\r\n", result);
    }
    DoWork();
    completed_ = true;
    ReleaseSemaphore(semaphore_, 1, nullptr);
  }
  bsp::TcxoVote(kTcxoDisplay, FALSE);
}

// Handles the pending request on MdpThread. Setting the heartbeat tells UpdateThread that this
// thread still works, and it happens even when the request is then held back.
void DisplayTasks::DoWork() {
  heartbeat_ = kHeartbeat;
  const uint32_t flags = bsp::Load(bsp::Globals().DisplayHoldFlags);
  if (flags & 0x1) {
    // Bit 0 of the hold flags suspends updates. Past the limit on the tick count the bit is
    // cleared, but this request is still skipped and the next one goes through.
    if (GetTickCount() > kAnimationLimitMs) {
      TaskPrint("ERROR: display_MDPThread keep in the animation mode more than 10 min...\r\n");
      bsp::IrqMask irq;
      bsp::Store(bsp::Globals().DisplayHoldFlags, bsp::Load(bsp::Globals().DisplayHoldFlags) & ~1u);
    }
    return;
  }
  if (options_.overlay_work && options_.overlay_work()) return;
  const mdp::MdpImage* request = shared_.pending;
  if (request == nullptr) return;
  mdp::Mdp* engine = devices_->Mdp();
  // The primary buffer is copied only when no hold flag is set; with a flag such as 0x2 the update
  // shows the copy as it stands.
  if (flags == 0 && frames_.Primary() != nullptr) {
    // The display processor may still be reading the copy of the last refresh; a chip that
    // does not finish within the synchronous update's time is not waited for longer.
    const uint64_t until = platform::MonotonicMs() + mdp::kSyncTimeoutMs;
    while (engine != nullptr && (update_outstanding_ || !engine->DmaIdle()) && !stopping_ &&
           platform::MonotonicMs() < until) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::memcpy(frames_.Copy(), frames_.Primary(), kFrameBytes);
  }
  uintptr_t result = 0;
  if (engine != nullptr) {
    if (shared_.pending_mode == 1) {
      // Set before the call, because UpdateStarted may clear it before Update returns. If the
      // update was refused, it is taken back here, or the next copy would wait for its full time
      // limit.
      update_outstanding_ = true;
      result = engine->Update(*request, &DisplayTasks::UpdateStarted, this) ? 1 : 0;
      if (result != 1) update_outstanding_ = false;
    } else {
      result = engine->UpdateSync(*request);
    }
  }
  shared_.last_result = result;
  ++updates_;
  if (result != 1) {
    const uint32_t failures = ++shared_.failures;
    platform::DebugPrintf("\n\r[%d]ERROR: mdp_disp_update was not successful!\r\n", static_cast<int>(failures));
  }
  shared_.pending = nullptr;
}

void DisplayTasks::UpdateStarted(void* self, uintptr_t) {
  static_cast<DisplayTasks*>(self)->update_outstanding_ = false;
}

// Values 0 and 1 ask for on and 4 for off; other values leave power_state_ as it was, so the last
// request is repeated. The caller then waits without a time limit until PowerThread has finished
// or stop_ is set.
void DisplayTasks::SetDisplayPower(uint32_t value) {
  rex::CritSect guard(&power_lock_);
  if (value <= 1) {
    power_state_ = 0;
  } else if (value == 4) {
    power_state_ = 2;
  }
  platform::DebugPrintf("Trigger g_hEvPowerChangeNotify(0x%x)!\r\n",
                        static_cast<unsigned>(reinterpret_cast<uintptr_t>(shared_.power_notify)));
  SetEvent(shared_.power_notify);
  const HANDLE handles[2] = {shared_.power_finish, stop_};
  const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  if (result == WAIT_OBJECT_0) {
    platform::DebugPrintf("Receive g_hEvPowerChangeFinish(0x%x)!\r\n",
                          static_cast<unsigned>(reinterpret_cast<uintptr_t>(shared_.power_finish)));
  } else {
    platform::DebugPrintf("SetDisplayPower: Turn-off the display fail(0x%x)!\r\n", GetLastError());
  }
}

void DisplayTasks::PowerThread() {
  TaskPrint("display_PowerOnOffThread...\r\n");
  const HANDLE handles[2] = {shared_.power_notify, stop_};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1) return;
    if (result != WAIT_OBJECT_0) {
      platform::DebugPrintf("display_PowerOnOffThread: Unhandle return=0x%x LastError=0x%x...\r\n", result,
                            GetLastError());
      continue;
    }
    if (power_state_ == 0) {
      if (!panel_on_) {
        PanelPower(true);
      } else {
        TaskPrint("Try to turn-on the display again!\r\n");
      }
      panel_on_ = true;
    } else if (power_state_ == 2) {
      if (panel_on_) {
        PanelPower(false);
      } else {
        TaskPrint("Try to turn-off the display again!\r\n");
      }
      panel_on_ = false;
    }
    // Signalled even if there was nothing to switch, since SetDisplayPower waits for it in either
    // case.
    SetEvent(shared_.power_finish);
  }
}

// Holds refresh_lock throughout, so no timer refresh runs while the panel is being switched.
void DisplayTasks::PanelPower(bool on) {
  rex::CritSect guard(&shared_.refresh_lock);
  bsp::TcxoVote(kTcxoDisplay, TRUE);
  if (on) {
    devices_->PowerOn();
    bsp::Store(bsp::Globals().DisplayOnTick, static_cast<uint32_t>(GetTickCount()));
    // RefreshTimer sends nothing while this flag is 0, so it must be set before the refresh below.
    // The backlight comes on last, 60 ms after the frame was sent. When switching off, the flag is
    // cleared first.
    bsp::Store(bsp::Globals().DisplayOnFlag, uint8_t{1});
    RefreshSchedule(0);
    frames_.CloseRaw();
    options_.device.wait(kPowerOnSettleMs);
    devices_->ThePanel().BacklightPwm(true);
    SetEventByName(u"ZYL Check Rotation Event");
    TaskPrint("FireCheckRotationEvent!!!\r\n");
    SetEventByName(u"TouchNotifyEvent");
  } else {
    bsp::CpldWriteGroup(7, 0x10, 0x10);
    bsp::Store(bsp::Globals().DisplayOnFlag, uint8_t{0});
    devices_->ThePanel().BacklightPwm(false);
    devices_->PowerOff();
  }
  bsp::TcxoVote(kTcxoDisplay, FALSE);
}

void DisplayTasks::AbortThread() {
  TaskPrint("FrameBufferDataAbortThread...\r\n");
  HANDLE abort = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE update = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (abort == nullptr || update == nullptr) {
    if (abort) CloseHandle(abort);
    if (update) CloseHandle(update);
    return;
  }
  // The refreshing is left to a second thread because RefreshSchedule can block; this thread stays
  // free to acknowledge interrupts.
  update_thread_ = std::thread([this, update] { UpdateThread(update); });
  InterruptInitialize(kFrameBufferIrq, abort, nullptr, 0);
  // The window is closed only after the interrupt has been attached, so that the first direct
  // write has a receiver.
  frames_.CloseRaw();
  fb_ready_ = true;
  const HANDLE handles[2] = {abort, stop_};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result == WAIT_OBJECT_0 + 1) break;
    if (result == WAIT_OBJECT_0) {
      InterruptDone(kFrameBufferIrq);
      SetEvent(update);
    } else if (result == WAIT_TIMEOUT) {
      platform::DebugPrintf("FrameBufferDataAbortThread: Got WAIT_TIMEOUT error(Error code=0x%x)!!!\r\n", GetLastError());
    } else if (result == WAIT_FAILED) {
      platform::DebugPrintf("FrameBufferDataAbortThread: Got WAIT_FAILED error(Error code=0x%x)!!!\r\n", GetLastError());
    } else {
      platform::DebugPrintf("FrameBufferDataAbortThread: Got unknow error(Return value=0x%x Error code=0x%x)!!!\r\n",
                            result, GetLastError());
    }
  }
  InterruptDisable(kFrameBufferIrq);
  // UpdateThread waits on the update event, so it has to end before the handle is closed.
  update_thread_.join();
  CloseHandle(abort);
  CloseHandle(update);
}

// Turns a write into a burst of five rounds: one at once, with counter going from 5 to 4, and four
// more at 30 ms timeouts. The first timeout takes counter to 3 and closes the raw window again;
// the last finds it at 1, so the thread sleeps until the next write and refresh_interval goes back
// to 100. While the display is off, events are ignored.
void DisplayTasks::UpdateThread(HANDLE update) {
  TaskPrint("FrameBufferUpdateThread...\r\n");
  update_thread_id_ = GetCurrentThreadId();
  DWORD timeout = INFINITE;
  uint32_t counter = 0;
  const HANDLE handles[2] = {update, stop_};
  for (;;) {
    frame_counter_ = counter;
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, timeout);
    if (result == WAIT_OBJECT_0 + 1) return;
    if (bsp::Load(bsp::Globals().DisplayOnFlag) == 0) {
      timeout = INFINITE;
      continue;
    }
    if (result == WAIT_OBJECT_0) {
      shared_.refresh_interval = kFastRefreshMs;
      timeout = kBurstTimeoutMs;
      counter = kBurstRounds;
    } else if (result == WAIT_TIMEOUT) {
      if (counter == 1) timeout = INFINITE;
      if (heartbeat_ != 0) --heartbeat_;
    } else {
      timeout = INFINITE;
      platform::DebugPrintf("FrameBufferUpdateThread: Got WAIT_FAILED error(Error code=0x%x dwFrameCounter=%d)!!!\r\n",
                            GetLastError(), static_cast<int>(counter));
    }
    // Each timeout lowers the heartbeat and DoWork restores it. At zero MdpThread has stopped
    // answering, so the 240 x 320 frame is sent straight over the link, with its top line painted
    // red.
    if (heartbeat_ != 0) {
      RefreshSchedule(1);
    } else if (uint8_t* primary = frames_.Primary()) {
      TaskPrint("ERROR: Use mddi_queue_image to update FB!\r\n");
      auto* line = reinterpret_cast<uint16_t*>(primary);
      for (uint32_t x = 0; x < 240; ++x) line[x] = 0xF800;
      devices_->Host().QueueImage(primary, 16, 3, false, 240, 0, 0, 320, 240, 0, 0);
      ++direct_frames_;
    }
    // Testing for 0 first keeps the unsigned counter from wrapping when a failed wait comes
    // outside a burst.
    if (counter == 0 || --counter == 0) {
      shared_.refresh_interval = kIdleRefreshMs;
    } else if (counter == 3) {
      frames_.CloseRaw();  // further direct writes are seen
    }
  }
}

}  // namespace display
