// Blinkdrv: the platform's notification-LED driver with two LEDs, the notification LED (0) and
// the vibrator (1), each request turned into an LED1: request. "MuteVibrate" holds the vibrator
// off for two seconds (another event within them restarts the period).
//
// Entry points without a prefix; Init needs the event "SYSTEM/NLedAPIsReady" to exist and sets it.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "bsp/lampctl/lampctl.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

using namespace bsp::lampctl;

constexpr DWORD IOCTL_NLED_GETDEVICEINFO = 0x1050400;
constexpr DWORD IOCTL_NLED_SETDEVICE = 0x1050404;
// Init answers this value because 0 means failure there. The other entry points do not check it;
// they work on `g_led`.
constexpr DWORD_PTR kContext = 0xB11C;

// The layout is the caller's, read by memcpy. SetDevice uses only `led` and `off_on_blink`: any
// nonzero `off_on_blink` means on, and the cycle times are ignored.
struct NledSettings {  // NLED_SETTINGS_INFO
  uint32_t led;
  int32_t off_on_blink;
  int32_t total_cycle_time, on_time, off_time, meta_cycle_on, meta_cycle_off;
};
struct NledSupports {  // NLED_SUPPORTS_INFO
  uint32_t led;
  int32_t cycle_adjust;
  int32_t adjust_total, adjust_on, adjust_off, meta_on, meta_off;
};
// Seven 4-byte fields make 28 bytes. Callers' lengths are compared with these sizes exactly, so a
// changed field would reject every existing caller.
static_assert(sizeof(NledSettings) == 28 && sizeof(NledSupports) == 28);

// Owns the mute event handle it is given. `section_` covers both the IOCTLs and the mute thread's
// reactions, so `requested_`, `muted_` and the vibrator requests sent from them stay in step.
class NotificationLed {
 public:
  // The thread starts in the body, after the initialisers, because it uses both events at once.
  NotificationLed(HANDLE mute) : mute_(mute), stop_(CreateEvent(nullptr, TRUE, FALSE, nullptr)) {
    thread_ = std::thread([this] { MuteThread(); });
  }
  // The thread waits on both handles, so it is stopped and joined before they are closed.
  ~NotificationLed() {
    SetEvent(stop_);
    thread_.join();
    CloseHandle(stop_);
    CloseHandle(mute_);
  }
  NotificationLed(const NotificationLed&) = delete;
  NotificationLed& operator=(const NotificationLed&) = delete;

  BOOL IoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length) {
    std::lock_guard lock(section_);
    if (code == IOCTL_NLED_GETDEVICEINFO) return DeviceInfo(in, in_length, out, out_length);
    if (code == IOCTL_NLED_SETDEVICE) return SetDevice(in, in_length);
    return Fail(ERROR_NOT_SUPPORTED);
  }

 private:
  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }

  // The input word selects the query: 0 answers the number of LEDs, 1 the abilities of one LED,
  // and anything else fails with ERROR_GEN_FAILURE.
  BOOL DeviceInfo(const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length) {
    if (in == nullptr || in_length != 4 || out == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    uint32_t id = 0;
    std::memcpy(&id, in, 4);
    if (id == 0) {
      if (out_length != 4) return Fail(ERROR_INVALID_PARAMETER);
      const uint32_t count = 2;
      std::memcpy(out, &count, 4);
      return TRUE;
    }
    if (out_length != sizeof(NledSupports)) return Fail(ERROR_INVALID_PARAMETER);
    if (id != 1) return Fail(ERROR_GEN_FAILURE);
    NledSupports supports;
    // The output buffer is also an input: the caller puts the LED number in it. Only
    // `cycle_adjust` is changed, and the other fields go back as they came.
    std::memcpy(&supports, out, sizeof supports);
    if (supports.led == 0) supports.cycle_adjust = 0;
    if (supports.led == 1) supports.cycle_adjust = -1;
    std::memcpy(out, &supports, sizeof supports);
    return TRUE;
  }

  BOOL SetDevice(const BYTE* in, DWORD in_length) {
    if (in == nullptr || in_length != sizeof(NledSettings)) return Fail(ERROR_INVALID_PARAMETER);
    NledSettings settings;
    std::memcpy(&settings, in, sizeof settings);
    if (settings.led == 0) return LampctlSend(settings.off_on_blink ? 0x00020001 : 0x00020000);
    if (settings.led != 1) return Fail(ERROR_GEN_FAILURE);
    // Recorded even while muted, so that the mute thread can bring the vibrator back to the latest
    // request when the period ends.
    requested_ = settings.off_on_blink != 0;
    if (!muted_) LampctlSend(requested_ ? kVibratorOn : kVibratorOff);
    return TRUE;
  }

  void MuteThread() {
    const HANDLE waits[] = {stop_, mute_};
    DWORD timeout = INFINITE;
    for (;;) {
      // With the timeout at 2000 ms, an event at 0 ms and another at 1500 ms end the mute at 3500
      // ms. The stop event is first in the array, so it wins when both are signalled.
      const DWORD r = WaitForMultipleObjects(2, waits, FALSE, timeout);
      if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
      std::lock_guard lock(section_);
      if (r == WAIT_OBJECT_0 + 1) {
        timeout = 2000;
        muted_ = true;
        if (requested_) LampctlSend(kVibratorOff);
      } else {
        timeout = INFINITE;
        muted_ = false;
        // A vibrator switched off during the mute has cleared `requested_` and stays off.
        if (requested_) LampctlSend(kVibratorOn);
      }
    }
  }

  std::mutex section_;
  std::atomic<bool> requested_{false};
  std::atomic<bool> muted_{false};
  HANDLE mute_;
  HANDLE stop_;
  std::thread thread_;
};

std::mutex g_mutex;
// Shared so that an IOControl in progress keeps the instance alive when Deinit drops this
// reference.
std::shared_ptr<NotificationLed> g_led;

}  // namespace

extern "C" {

DWORD_PTR Init(LPCWSTR, LPCVOID) {
  std::lock_guard lock(g_mutex);
  if (g_led) return 0;  // one instance only
  // Only opens the event: without its creator, Init fails and leaves nothing behind.
  HANDLE ready = OpenEvent(EVENT_ALL_ACCESS, FALSE, u"SYSTEM/NLedAPIsReady");
  if (ready == nullptr) return 0;
  HANDLE mute = CreateEvent(nullptr, FALSE, FALSE, u"MuteVibrate");
  if (mute == nullptr) {
    CloseHandle(ready);
    return 0;
  }
  g_led = std::make_shared<NotificationLed>(mute);
  SetEvent(ready);
  CloseHandle(ready);
  return kContext;
}

BOOL Deinit(DWORD_PTR) {
  std::shared_ptr<NotificationLed> led;
  {
    std::lock_guard lock(g_mutex);
    // Moved out under the lock but destroyed after it is released, so that joining the mute thread
    // does not hold up other callers on `g_mutex`.
    led = std::move(g_led);
  }
  return TRUE;
}

DWORD_PTR Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL Close(DWORD_PTR) { return TRUE; }
void PowerUp(DWORD_PTR) {}
void PowerDown(DWORD_PTR) {}

BOOL IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
               PDWORD) {
  std::shared_ptr<NotificationLed> led;
  {
    std::lock_guard lock(g_mutex);
    led = g_led;
  }
  if (led == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return led->IoControl(code, in, in_length, out, out_length);
}

}  // extern "C"
