// The backlight driver: levels, the modulator, power states, the display power requirement and
// the key lights with their threads (cable changes, the external key light's events and time-out).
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
  void ExtKeyLightThread();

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
  HANDLE key_on_ = nullptr, key_off_ = nullptr;
  std::vector<std::thread> threads_;
};

}  // namespace bsp::glowdrv
