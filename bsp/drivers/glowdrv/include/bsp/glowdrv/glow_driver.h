// The backlight driver: levels, the modulator, power states, the display power requirement and
// the key lights with their threads (cable changes, the two key lights' events and time-outs, the
// display held at D0 from "All_Awake" on).
//
// Threading: IoControl runs on the device manager's threads; the modulator's register sequence
// runs under one lock from every path (IOCTLs and threads), so two sequences never interleave.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "bsp/glowdrv/glowdrv.h"
#include "platform/kernel/types.h"

namespace bsp::glowdrv {

class GlowDriver {
 public:
  // Reads the levels and key-light settings, applies the present level, starts the threads.
  GlowDriver();
  ~GlowDriver();  // stops the threads, releases the display requirement
  GlowDriver(const GlowDriver&) = delete;
  GlowDriver& operator=(const GlowDriver&) = delete;

  BOOL IoControl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                 DWORD* actual_out);
  // The display power requirement: held at D0 or released.
  void DisplayPowerRequest(bool lock);

  bool KeyLight() const { return key_light_; }
  bool DisplayRequirementHeld();

 private:
  DWORD Handle(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
               DWORD* actual_out);
  static bool ExternalPower();
  uint32_t PresentLevel() const;
  void ApplyIndex(uint32_t index);
  void ApplyPresent() { ApplyIndex(PresentLevel()); }
  void ProgramPwm(uint32_t index);
  void SetBacklightPower(bool on);
  void SetKeyLight(bool on, bool forced);
  void SetExtKeyLight(bool on, bool forced);
  void StoreLevel(bool external, uint32_t level);
  void CableThread();
  // A key light's events: on (with the time-out, unless the light sensor vetoes it) and off.
  void KeyLightLoop(HANDLE on, HANDLE off, void (GlowDriver::*set)(bool, bool));
  // The keypad's key light, once the shell's API set 21 is ready.
  void KeyLightThread();
  // At boot the display is held at D0 once "All_Awake" comes.
  void AwakeThread();

  std::atomic<uint32_t> battery_level_{kDefaultLevel};
  std::atomic<uint32_t> external_level_{kDefaultLevel};
  std::atomic<uint32_t> override_{0};
  std::atomic<uint32_t> power_state_{0};
  std::atomic<uint32_t> lock_level_{0};
  std::atomic<uint32_t> key_light_mode_{0};
  std::atomic<uint32_t> key_light_timeout_ms_{10000};
  std::atomic<uint32_t> auto_sensor_{0};
  std::atomic<bool> key_light_{false};
  std::atomic<bool> ext_key_light_{false};
  std::mutex pwm_;
  std::mutex display_;
  HANDLE display_requirement_ = nullptr;
  HANDLE stop_ = nullptr;
  HANDLE notify_ = nullptr, cable_ = nullptr, ext_on_ = nullptr, ext_off_ = nullptr;
  HANDLE key_on_ = nullptr, key_off_ = nullptr, all_awake_ = nullptr;
  std::vector<std::thread> threads_;
};

}  // namespace bsp::glowdrv
