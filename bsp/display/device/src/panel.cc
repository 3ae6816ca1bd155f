/*
 * Switches the LCD panel, its bridge chip, the key light and the backlight. The panel type picks a
 * descriptor whose values LcdPowerOn writes to the bridge before StateChange runs the power
 * routine for that panel. BridgeUp and BridgeDown switch the bridge's supplies through the DEX
 * driver, and they have to succeed there before the bridge counts as powered. A panel of unknown
 * type has no descriptor, and its state changes are refused.
 */
#include "bsp/display/device/panel.h"

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace display {
namespace {

// Both descriptors start in kOn, so a first request for kOn returns true without running a
// power-on routine.
constexpr PanelDescriptor kToppoly{PanelState::kOn, 0x8501C, 224, 0x16E01, 0x70901, 0x9F8EF, 0,
                                   0x4B000, 0x4D082, 0, 1};
constexpr PanelDescriptor kSony{PanelState::kOn, 0x8501C, 96, 0x37701, 0x90103, 0x9F8EF, 0,
                                0x4B000, 0x4D082, 0, 1};
constexpr uint32_t kRetryMs = 1000;

void Print(const char* text) { platform::DebugPrintf("%s", text); }

}  // namespace

const char* PanelStateName(PanelState state) {
  switch (state) {
    case PanelState::kOff: return "PANEL_STATE_OFF";
    case PanelState::kOn: return "PANEL_STATE_ON";
    case PanelState::kStill: return "PANEL_STATE_STILLMODE";
    case PanelState::kMotion: return "PANEL_STATE_MOTIONMODE";
  }
  return "?";
}

const PanelDescriptor* DescriptorOf(uint32_t type) {
  if (type == kPanelToppoly) return &kToppoly;
  if (type == kPanelSony) return &kSony;
  return nullptr;
}

uint16_t BacklightCompare(uint32_t level) { return bsp::BacklightPwmValue(level); }

Panel::Panel(MddiHost& host, Waiter wait) : host_(host), wait_(std::move(wait)) {
  if (!wait_) wait_ = [](uint32_t ms) { platform::SleepMs(ms); };
}

Panel::~Panel() {
  if (dex_ != nullptr && dex_ != INVALID_HANDLE_VALUE) CloseHandle(dex_);
}

// Reads the type once and keeps it. The matching descriptor is copied because its state field
// changes while the program runs; for an unknown type there is none, and Descriptor returns null.
uint32_t Panel::Type() {
  if (!type_read_) {
    type_ = bsp::Load(bsp::Globals().PanelType);
    type_read_ = true;
    platform::DebugPrintf("g_CurrentPanelType=%d...\r\n", static_cast<int>(type_));
    if (const PanelDescriptor* d = DescriptorOf(type_)) {
      descriptor_ = *d;
      have_descriptor_ = true;
    }
  }
  return type_;
}

PanelDescriptor* Panel::Descriptor() {
  Type();
  return have_descriptor_ ? &descriptor_ : nullptr;
}

// Carries out changes between on and off. A request for the present state succeeds without
// touching the hardware, other changes are refused, and the stored state moves only when the power
// routine reports success.
bool Panel::StateChange(PanelState state) {
  Print("+Panel_StateChange...\r\n");
  PanelDescriptor* d = Descriptor();
  if (d == nullptr) {
    // No descriptor: no power routines either.
    platform::DebugPrintf("Main-panel keep in %s state!\r\n",
                          PanelStateName(state == PanelState::kOn ? PanelState::kOff : PanelState::kOn));
    return false;
  }
  if (d->state == state) return true;
  bool ok = false;
  if (d->state == PanelState::kOff && state == PanelState::kOn) {
    ok = type_ == kPanelToppoly ? ToppolyOn() : SonyOn();
  } else if (d->state == PanelState::kOn && state == PanelState::kOff) {
    ok = type_ == kPanelToppoly ? ToppolyOff() : SonyOff();
  } else {
    platform::DebugPrintf("Main-panel keep in %s state!\r\n", PanelStateName(d->state));
    return false;
  }
  if (ok) {
    platform::DebugPrintf("Main-panel change state from %s to %s!\r\n", PanelStateName(d->state), PanelStateName(state));
    d->state = state;
  } else {
    platform::DebugPrintf("Main-panel keep in %s state!\r\n", PanelStateName(d->state));
  }
  return ok;
}

void Panel::BridgeInit() {
  Print("+MDDI_Bridge_Init\r\n");
  const PanelDescriptor* d = Descriptor();
  const uint32_t clock = d ? d->bridge_clock : kToppoly.bridge_clock;
  const uint32_t enable = d ? d->clock_enable : kToppoly.clock_enable;
  Write(0x1E0000, 6000);
  Write(0x1E0010, 0x300000);
  Write(0x1E0004, clock);
  wait_(10);
  Write(0x1E000C, enable);
}

// The bridge gets its clock and the display values first, because the panel routine then builds on
// display_control and output_enable. If the panel is already on, the registers are still written
// but the routine is not run.
bool Panel::LcdPowerOn() {
  PanelDescriptor* d = Descriptor();
  if (d == nullptr) return StateChange(PanelState::kOn);
  BridgeInit();
  Write(kBridgeOutputEnable, d->output_enable);
  Write(0x180008, d->value2);
  Write(0x18000C, d->value3);
  Write(0x180010, d->value4);
  Write(0x180020, d->value5);
  Write(0x180030, d->value6);
  Write(0x180004, d->value1);
  Write(0x180000, d->display_control);
  return StateChange(PanelState::kOn);
}

bool Panel::LcdPowerOff() {
  if (Descriptor() == nullptr) return StateChange(PanelState::kOff);
  // 16 is the 0x10 that the power-on routines add to output_enable. It stays set until the off
  // routine writes 0 to the same register.
  Write(kBridgeOutputEnable, 16);
  return StateChange(PanelState::kOff);
}

void Panel::SetKeyLight(bool on) {
  key_light_ = on;
  Write(kBridgeOutputPort, on ? 32 : 0);
}

bool Panel::ToppolyOn() {
  Print("+ToppolyPowerOn\r\n");
  Write(0x1C0008, 2);
  Write(0x1C000C, 1);
  Write(0x1C0000, 24);
  // 32 is the key light's bit in this port, so 96 is 64 + 32 and the key light keeps its setting
  // during the sequence. ToppolyOff clears the whole port, but key_light_ remembers the setting
  // for the next power-on.
  Write(kBridgeOutputPort, key_light_ ? 96 : 64);
  Write(0x180000, descriptor_.display_control | 3);
  Write(kBridgeOutputEnable, descriptor_.output_enable | 0x10);
  Write(kBridgeOutputPort, key_light_ ? 32 : 0);
  wait_(2);
  Write(0x1C0008, 0);
  Write(0x1C0010, 4);
  Write(0x1C0010, 0);
  Write(0x1C0008, 2);
  wait_(170);
  return true;
}

// Control, output enable and the pauses between them follow a fixed order. Unlike the Toppoly
// routines, this one leaves the output port, and so the key light, alone.
bool Panel::SonyOn() {
  Print("+SonyPowerOn\r\n");
  Write(0x180000, descriptor_.display_control | 3);
  wait_(35);
  Write(kBridgeOutputEnable, descriptor_.output_enable | 0x10);
  wait_(70);
  return true;
}

bool Panel::ToppolyOff() {
  Write(kBridgeOutputPort, 64);
  wait_(75);
  Write(kBridgeOutputEnable, 0);
  wait_(2);
  Write(kBridgeOutputPort, 0);
  return true;
}

bool Panel::SonyOff() {
  Write(kBridgeOutputEnable, 0);
  wait_(20);
  return true;
}

// Opens the driver once and keeps the handle. A failure resets it to null, so the next call tries
// again and first prints the warning.
bool Panel::OpenDex() {
  if (dex_ != nullptr && dex_ != INVALID_HANDLE_VALUE) return true;
  if (dex_warned_) Print("WARNING: Still didn't open the DEX driver!\r\n");
  dex_warned_ = true;
  dex_ = CreateFile(u"DEX1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (dex_ == INVALID_HANDLE_VALUE || dex_ == nullptr) {
    dex_ = nullptr;
    Print("ERROR: Can't open the DEX driver!\r\n");
    return false;
  }
  return true;
}

bool Panel::SwitchVreg(bool on, uint32_t mask) {
  bsp::dex::DexVregSwitch request{on ? 1u : 0u, mask};
  DWORD returned = 0;
  return DeviceIoControl(dex_, bsp::dex::IOCTL_DEX_ONOFF_PMIC_VREG, &request, sizeof request, nullptr, 0,
                         &returned, nullptr) != FALSE;
}

// Switches on the two supplies, then the bridge, then GPIO 82, with 1 ms after the earlier steps.
// A failure of the first supply is only reported, while the second is retried every 1000 ms. If
// stopping_ ends the retries, the bridge stays marked as unpowered.
void Panel::BridgeUp() {
  if (bridge_powered_) return;
  if (!OpenDex()) return;
  Print("+S3CA460_PowerUp_Bridge\r\n");
  if (!SwitchVreg(true, 0x200)) Print("+S3CA460_PowerUp_Bridge fail on VDD285\r\n");
  wait_(1);
  while (!SwitchVreg(true, 0x800000)) {
    Print("+S3CA460_PowerUp_Bridge fail on VDD15\r\n");
    if (stopping_) return;
    wait_(kRetryMs);
    if (stopping_) return;
  }
  wait_(1);
  bsp::BridgeEnable(TRUE);
  wait_(1);
  bsp::GpioConfigure(82, bsp::kGpioOutput, 0, TRUE);
  bsp::GpioSetLevel(82, TRUE);
  bridge_powered_ = true;
}

void Panel::BridgeDown() {
  if (!bridge_powered_) return;
  Print("+S3CA460_PowerDown_Bridge\r\n");
  bsp::BridgeEnable(FALSE);
  // The mask 0x800200 joins the 0x800000 and 0x200 of BridgeUp, so one request switches off both
  // supplies. When stopping_ ends the retries, the steps below still run, unlike in BridgeUp.
  while (!SwitchVreg(false, 0x800200)) {
    Print("+S3CA460_PowerDown_Bridge fail on VDD2V85/VDD1V5\r\n");
    if (stopping_) break;
    wait_(kRetryMs);
    if (stopping_) break;
  }
  bsp::GpioSetLevel(82, FALSE);
  bridge_powered_ = false;
}

void Panel::BacklightPwm(bool on) {
  if (on) {
    bsp::BacklightPwmOn(bsp::Load(bsp::Globals().BacklightIndex));
  } else {
    bsp::BacklightPwmOff();
  }
}

}  // namespace display
