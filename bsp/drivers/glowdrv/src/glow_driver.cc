/*
 * Turns brightness levels, power states and cable changes into a modulator index, and switches two
 * key lights from events. Requests enter through IoControl and are decoded by Handle; four threads
 * started by the constructor wait on the cable, key-light and awake events. ApplyIndex records the
 * index and programs the modulator only while the display-on flag is set. A non-zero override_
 * keeps stored levels from being shown until it is cleared. IOCTL callers and threads share the
 * members, so the destructor joins the threads before it closes their events.
 */
#include "bsp/glowdrv/glow_driver.h"

#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/devices.h"
#include "platform/kernel/api_sets.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"
#include "platform/registry/registry.h"

namespace bsp::glowdrv {
namespace {

#define BKL_TRACE(...) BSP_TRACE(0x100, ::bsp::kLevelInfo, (__VA_ARGS__))
#define BKL_ALWAYS(...) BSP_TRACE(0x100, ::bsp::kLevelAlways, (__VA_ARGS__))

constexpr char16_t kBacklightKey[] = u"ControlPanel\\Backlight";
constexpr uint32_t kCpldKeyLightGroup = 1;
constexpr uint32_t kExtKeyLightBit = 0x04;
// Groups lie two bytes apart, so group 5 is read at the base plus 10.
constexpr uint32_t kCpldGroup5ReadBack = board::kCpldBase + 5 * 2;

// Levels stay in 1..kMaxLevel: 0 becomes 1 and, with a maximum of 10, 25 becomes 10. The percent
// request does not pass through here and can reach index 0.
uint32_t Clamp(uint32_t level) { return level == 0 ? 1 : (level > kMaxLevel ? kMaxLevel : level); }

// Clearing comes before setting, so a bit named in both masks ends up set: 0x0F with clear 0x3 and
// set 0x1 gives 0x0D.
void ChangeBits(uint32_t address, uint32_t clear, uint32_t set) {
  board::Write32(address, (board::Read32(address) & ~clear) | set);
}

}  // namespace

GlowDriver::GlowDriver() {
  // Manual reset, so one SetEvent releases all the threads; an auto-reset event would wake just
  // one of them.
  stop_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  // The named events are shared with whoever creates the same name, and auto reset lets each
  // signal release one wait.
  notify_ = CreateEvent(nullptr, FALSE, FALSE, u"BackLightNotifyEvent");
  cable_ = CreateEvent(nullptr, FALSE, FALSE, u"CableChangeNotifyBacklight");
  ext_on_ = CreateEvent(nullptr, FALSE, FALSE, u"ExtKeyLightEvent");
  ext_off_ = CreateEvent(nullptr, FALSE, FALSE, u"ExtKeyLightOffEvent");
  key_on_ = CreateEvent(nullptr, FALSE, FALSE, u"KeyLightEvent");
  key_off_ = CreateEvent(nullptr, FALSE, FALSE, u"KeyLightOffEvent");
  all_awake_ = CreateEvent(nullptr, TRUE, FALSE, u"All_Awake");
  // The light sensor's line and the modulator's enable.
  GpioConfigure(1, kGpioInput, 0, FALSE);
  ChangeBits(board::kPwmRegisterB, 0, 1u << 8);
  DWORD value = 0;
  if (RegGetDword(HKEY_CURRENT_USER, kBacklightKey, u"Brightness", &value)) battery_level_ = Clamp(value);
  if (RegGetDword(HKEY_CURRENT_USER, kBacklightKey, u"ACBrightness", &value)) {
    external_level_ = Clamp(value);
  }
  if (RegGetDword(HKEY_CURRENT_USER, kBacklightKey, u"AutoSensor", &value)) auto_sensor_ = value;
  // A missing time-out keeps 10 s (not 10000 s).
  if (RegGetDword(HKEY_CURRENT_USER, kBacklightKey, u"QKeyLedTimeout", &value) && value > 0 &&
      value <= 0xFFFFFFFFu / 1000) {
    // The bound above keeps the product within 32 bits: the largest accepted value, 4294967 s,
    // gives 4294967000 ms, still below INFINITE.
    key_light_timeout_ms_ = value * 1000;
  }
  if (override_ == 0) ApplyPresent();
  // The threads start last because they use the events, levels and time-out set up above.
  threads_.emplace_back([this] { CableThread(); });
  threads_.emplace_back([this] { KeyLightLoop(ext_on_, ext_off_, &GlowDriver::SetExtKeyLight); });
  threads_.emplace_back([this] { KeyLightThread(); });
  threads_.emplace_back([this] { AwakeThread(); });
}

GlowDriver::~GlowDriver() {
  // Stop, join, release, close: once the threads are joined, AwakeThread can no longer take the
  // display requirement after its release, and nobody waits on a closed handle.
  SetEvent(stop_);
  for (auto& t : threads_) t.join();
  DisplayPowerRequest(false);
  for (HANDLE h : {stop_, notify_, cable_, ext_on_, ext_off_, key_on_, key_off_, all_awake_}) CloseHandle(h);
}

// Type two counts only with its qualifier, while type one is enough alone: flag 1 with qualifier 0
// still means battery.
bool GlowDriver::ExternalPower() {
  const DriverGlobals& g = Globals();
  return (Load(g.CableTypeTwoFlag) != 0 && Load(g.CableTypeTwoQualifier) != 0) ||
         Load(g.CableTypeOneFlag) != 0;
}

uint32_t GlowDriver::PresentLevel() const {
  return ExternalPower() ? external_level_.load() : battery_level_.load();
}

void GlowDriver::ProgramPwm(uint32_t index) { BacklightPwmOn(index); }

void GlowDriver::ApplyIndex(uint32_t index) {
  // Held over both the record and the register writes, so two callers cannot leave BacklightIndex
  // naming one level and the modulator showing another.
  std::lock_guard lock(pwm_);
  Store(Globals().BacklightIndex, static_cast<uint8_t>(index));
  // Index 0 or 1 counts as dark, so both key-light loops are told to switch off as well.
  if (index <= 1) {
    SetEvent(key_off_);
    SetEvent(ext_off_);
  }
  if (Load(Globals().DisplayOnFlag) != 0) ProgramPwm(index);
}

void GlowDriver::SetBacklightPower(bool on) {
  if (on) {
    // A lock level of 1 skips the whole switch-on: no level, no notification, no key-light event.
    // Switching off is not held back by it.
    if (lock_level_ == 1) return;
    if (override_ == 0) ApplyPresent();
    SetEvent(notify_);
    // Going through the event rather than calling SetExtKeyLight keeps the loop's sensor check and
    // time-out in force.
    if (board::Read16(kCpldGroup5ReadBack) & 0x20) SetEvent(ext_on_);
  } else {
    if (override_ == 0) ApplyIndex(1);
    SetEvent(notify_);
  }
}

// Calls from the event loops are unforced and are dropped while the key-light mode is non-zero;
// IOCTLs force their way past it.
void GlowDriver::SetKeyLight(bool on, bool forced) {
  if (!forced && key_light_mode_ != 0) return;
  BKL_TRACE("SetKeyLight(%d)\r\n", on ? 1 : 0);
  key_light_ = on;
}

void GlowDriver::SetExtKeyLight(bool on, bool forced) {
  if (!forced && key_light_mode_ != 0) return;
  BKL_TRACE("SetExtKeyLight(%d)\r\n", on ? 1 : 0);
  CpldWriteGroup(kCpldKeyLightGroup, kExtKeyLightBit, on ? kExtKeyLightBit : 0);
  ext_key_light_ = on;
}

// Holds at most one requirement at a time. DisplayPowerLockCount moves only when a requirement is
// really gained or released, so repeated or failed calls leave it unchanged.
void GlowDriver::DisplayPowerRequest(bool lock) {
  std::lock_guard guard(display_);
  DriverGlobals& g = Globals();
  if (lock) {
    if (display_requirement_ != nullptr) {
      BKL_TRACE("Try to lock the display power state twice!\r\n");
      return;
    }
    display_requirement_ = SetPowerRequirement(kDisplayPowerDevice, 0, POWER_NAME, nullptr, 0);
    if (display_requirement_ == nullptr) {
      BKL_TRACE("Screenpath_PowerRequest: Lock display power state fail!(0x%x)\r\n",
                static_cast<unsigned>(GetLastError()));
      return;
    }
    BKL_TRACE("Screenpath_PowerRequest: s_hDispPowerReq=0x%x\r\n", 1u);
    __atomic_add_fetch(&g.DisplayPowerLockCount, 1u, __ATOMIC_SEQ_CST);
    return;
  }
  if (display_requirement_ == nullptr) {
    BKL_TRACE("Try to unlock the display power state twice!\r\n");
    return;
  }
  // On failure the handle and the count are kept, so a later unlock can try again.
  if (ReleasePowerRequirement(display_requirement_) != ERROR_SUCCESS) {
    BKL_TRACE("Screenpath_PowerRequest: Unlock display power state fail!(0x%x)\r\n",
              static_cast<unsigned>(GetLastError()));
    return;
  }
  BKL_TRACE("Screenpath_PowerRequest: Unlock display power state!\r\n");
  display_requirement_ = nullptr;
  __atomic_sub_fetch(&g.DisplayPowerLockCount, 1u, __ATOMIC_SEQ_CST);
}

bool GlowDriver::DisplayRequirementHeld() {
  std::lock_guard guard(display_);
  return display_requirement_ != nullptr;
}

// The level in memory changes first, so it takes effect even if the registry key cannot be opened.
void GlowDriver::StoreLevel(bool external, uint32_t level) {
  level = Clamp(level);
  (external ? external_level_ : battery_level_) = level;
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_CURRENT_USER, kBacklightKey, 0, nullptr, 0, 0, nullptr, &key,
                     &disposition) == ERROR_SUCCESS) {
    RegSetDword(key, nullptr, external ? u"ACBrightness" : u"Brightness", level);
    RegFlushKey(key);
    RegCloseKey(key);
  }
  // Reapplies the level of the present power source, which need not be the one just stored.
  if (override_ == 0) ApplyPresent();
}

BOOL GlowDriver::IoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out,
                           DWORD out_length, DWORD* actual_out) {
  const DWORD error = Handle(code, in, in_length, out, out_length, actual_out);
  // Set on success too, so the caller reads 0 and not an older error.
  SetLastError(error);
  return error == 0 ? TRUE : FALSE;
}

DWORD GlowDriver::Handle(DWORD code, const BYTE* in, DWORD in_length, BYTE* out,
                         DWORD out_length, DWORD* actual_out) {
  // With `exact` the input must be 4 bytes; without it a longer buffer is accepted and its first 4
  // bytes are used. Copying avoids any alignment demand on the caller's buffer.
  auto word_in = [&](bool exact, uint32_t* value) {
    if (in == nullptr || in_length < 4 || (exact && in_length != 4)) return false;
    std::memcpy(value, in, 4);
    return true;
  };
  auto word_out = [&](uint32_t value) -> DWORD {
    if (out == nullptr || out_length < 4) return ERROR_INVALID_PARAMETER;
    std::memcpy(out, &value, 4);
    if (actual_out) *actual_out = 4;
    return 0;
  };
  uint32_t value = 0;
  switch (code) {
    case IOCTL_POWER_CAPABILITIES: {
      if (out == nullptr || out_length < 48) return ERROR_INVALID_PARAMETER;
      std::memset(out, 0, 48);
      // Bits 0 and 4 match the two states that IOCTL_POWER_SET settles on.
      out[0] = 0x11;
      if (actual_out) *actual_out = 48;
      return 0;
    }
    case IOCTL_POWER_GET:
      return word_out(power_state_);
    case IOCTL_POWER_SET: {
      if (out == nullptr || out_length < 4) return ERROR_INVALID_PARAMETER;
      // The requested state arrives in the output buffer, which also takes the answer.
      std::memcpy(&value, out, 4);
      if (value > 4) return ERROR_INVALID_PARAMETER;
      // States 1 to 4 all become 4, so a request for 2 is answered with 4.
      const uint32_t state = value == 0 ? 0 : 4;
      power_state_ = state;
      if (state == 0) {
        DisplayPowerRequest(true);
        SetBacklightPower(true);
      } else {
        DisplayPowerRequest(false);
        SetBacklightPower(false);
      }
      return word_out(state);
    }
    case IOCTL_POWER_QUERY:
      if (out == nullptr || out_length < 4) return ERROR_INVALID_PARAMETER;
      std::memcpy(&value, out, 4);
      return value < 5 ? 0 : ERROR_INVALID_PARAMETER;
    case IOCTL_BACKLIGHT_GET_LEVEL:
      // Outside state 0 the answer is 1, the index applied at switch-off, not the stored level.
      return word_out(power_state_ == 0 ? PresentLevel() : 1);
    case IOCTL_BACKLIGHT_GET_MAX_LEVEL:
      return word_out(kMaxLevel);
    case IOCTL_BACKLIGHT_SET_BATT_BRIGHT:
    case IOCTL_BACKLIGHT_SET_EXT_BRIGHT: {
      if (!word_in(false, &value)) return ERROR_INVALID_PARAMETER;
      const bool external = code == IOCTL_BACKLIGHT_SET_EXT_BRIGHT;
      BKL_ALWAYS(external ? "[BKL]:IOCTL_BACKLIGHT_SET_EXT_BRIGHT=0x%x\r\n"
                          : "[BKL]:IOCTL_BACKLIGHT_SET_BATT_BRIGHT=0x%x\r\n",
                 value);
      StoreLevel(external, value);
      return 0;
    }
    case IOCTL_BACKLIGHT_SET_OVERRIDE:
      if (!word_in(true, &value)) return ERROR_INVALID_PARAMETER;
      // Only a change acts, so setting the same override again does not disturb a percentage
      // already shown. Clearing it goes back to the stored level, or to 1 when powered down.
      if (value != override_) {
        override_ = value;
        if (value == 0) ApplyIndex(power_state_ == 0 ? PresentLevel() : 1);
      }
      return 0;
    case IOCTL_BACKLIGHT_SET_PERCENT:
      if (!word_in(true, &value) || override_ == 0) return ERROR_INVALID_PARAMETER;
      // Integer division gives one index per ten percent: 55 gives 5, 9 gives 0, and 250 gives 25,
      // which is cut to the maximum.
      ApplyIndex(value / 10 > kMaxLevel ? kMaxLevel : value / 10);
      if (actual_out) *actual_out = 4;
      return 0;
    case IOCTL_BACKLIGHT_SET_KEYLIGHT_MODE:
      if (!word_in(true, &value)) return ERROR_INVALID_PARAMETER;
      key_light_mode_ = value;
      if (value == 1) {
        // Forced, because the mode stored just above would otherwise block these calls.
        SetExtKeyLight(false, true);
        SetKeyLight(false, true);
      }
      return 0;
    case IOCTL_BACKLIGHT_SET_KEYLIGHT:
      if (!word_in(true, &value)) return ERROR_INVALID_PARAMETER;
      // Only the value 1 means on; 4, for instance, switches the light off.
      SetKeyLight(value == 1, true);
      return 0;
    default:
      BKL_TRACE("Unsupported IOCTL code %u\r\n", static_cast<unsigned>(code));
      return ERROR_NOT_SUPPORTED;
  }
}

void GlowDriver::CableThread() {
  const HANDLE waits[] = {stop_, cable_};
  // stop_ comes first because the lowest signalled index is reported, so a stop wins over a
  // pending cable change. A failed wait also ends the loop.
  while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
    if (lock_level_ != 1 && override_ == 0) ApplyPresent();
  }
}

// Shared by both key lights, with `set` choosing which one. It starts from off, and a time-out
// takes the same branch as the off event.
void GlowDriver::KeyLightLoop(HANDLE on, HANDLE off, void (GlowDriver::*set)(bool, bool)) {
  const HANDLE waits[] = {stop_, on, off};
  (this->*set)(false, false);
  DWORD timeout = INFINITE;
  for (;;) {
    const DWORD r = WaitForMultipleObjects(3, waits, FALSE, timeout);
    if (r == WAIT_OBJECT_0 || r == WAIT_FAILED) return;
    if (r == WAIT_OBJECT_0 + 1) {
      // A bright room (the light sensor reads 1) vetoes the key light when AutoSensor is on.
      if (auto_sensor_ != 0 && GpioIsHigh(1)) continue;
      (this->*set)(true, false);
      // A further on event starts the full wait again: with 10 s, events at 0 s and 8 s put the
      // light out at 18 s.
      timeout = key_light_timeout_ms_;
    } else {
      (this->*set)(false, false);
      timeout = INFINITE;
    }
  }
}

void GlowDriver::KeyLightThread() {
  constexpr DWORD kShellApis = 21;
  while (!IsAPIReady(kShellApis)) {
    // Waiting on stop_ serves as the one-second pause between polls, so shutdown is not delayed. A
    // KeyLightEvent raised meanwhile stays signalled for the loop.
    if (WaitForSingleObject(stop_, 1000) == WAIT_OBJECT_0) return;
  }
  KeyLightLoop(key_on_, key_off_, &GlowDriver::SetKeyLight);
}

// Runs once and ends. The event is manual-reset, so a loop here would spin as long as it stayed
// signalled.
void GlowDriver::AwakeThread() {
  const HANDLE waits[] = {stop_, all_awake_};
  if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) DisplayPowerRequest(true);
}

}  // namespace bsp::glowdrv
