// The panel behind the S3CA460 bridge: panel types and descriptors, the panel state machine,
// the power sequences with their delays, the bridge's supplies over DEX1:, the key light and the
// backlight PWM.
//
// Bridge registers are written through the MDDI host's register write (each write waits for its
// batch, so a delay counts from a write the bridge has taken). Delays go through `Waiter`
// (platform::SleepMs by default). Threads: the power thread and the MDDI host's power path; the
// panel is not locked itself (its callers hold the refresh lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "bsp/display/device/mddi.h"
#include "platform/kernel/types.h"

namespace display {

using Waiter = std::function<void(uint32_t ms)>;

enum class PanelState : uint32_t { kOff = 0, kOn = 1, kStill = 2, kMotion = 3 };
const char* PanelStateName(PanelState state);

inline constexpr uint32_t kPanelToppoly = 2;
inline constexpr uint32_t kPanelSony = 3;

struct PanelDescriptor {
  PanelState state = PanelState::kOn;
  uint32_t display_control, value1, value2, value3, value4, value5, value6;
  uint32_t bridge_clock, output_enable, clock_enable;
};
// The descriptor of a panel type; nullptr for a type without one.
const PanelDescriptor* DescriptorOf(uint32_t type);

// Bridge registers.
inline constexpr uint32_t kBridgeOutputPort = 0x1D0004;  // bit 5 key light, bit 6 panel control
inline constexpr uint32_t kBridgeOutputEnable = 0x1E0018;

// The backlight modulator's compare value of a brightness level (0 counts as 1, above 10 as 10).
uint16_t BacklightCompare(uint32_t level);

class Panel {
 public:
  Panel(MddiHost& host, Waiter wait);
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  // The panel type of the driver globals, read once and printed.
  uint32_t Type();
  // The current descriptor; nullptr for a type without one.
  PanelDescriptor* Descriptor();

  bool StateChange(PanelState state);
  void BridgeInit();
  // The LCD device's power codes: 11 on, 10 off.
  bool LcdPowerOn();
  bool LcdPowerOff();
  // The key-light escape: 0x1D0004 := 32 or 0; the power-on sequence follows the recorded state.
  void SetKeyLight(bool on);
  // Records the key-light state for the next power-on without writing the bridge (LCD off).
  void RecordKeyLight(bool on) { key_light_ = on; }

  // S3CA460_PowerUp_Bridge / S3CA460_PowerDown_Bridge.
  void BridgeUp();
  void BridgeDown();
  bool BridgePowered() const { return bridge_powered_; }
  // Ends the regulator retry loops (shutdown).
  void Stop() { stopping_ = true; }

  void BacklightPwm(bool on);

 private:
  bool Write(uint32_t reg, uint32_t value) { return host_.RegisterWrite(reg, value, true); }
  bool ToppolyOn();
  bool SonyOn();
  bool ToppolyOff();
  bool SonyOff();
  bool OpenDex();
  bool SwitchVreg(bool on, uint32_t mask);

  MddiHost& host_;
  Waiter wait_;
  bool type_read_ = false;
  uint32_t type_ = 0;
  PanelDescriptor descriptor_{};
  bool have_descriptor_ = false;
  bool key_light_ = false;
  HANDLE dex_ = nullptr;
  bool dex_warned_ = false;
  bool bridge_powered_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace display
