/*
 * Keeps a table of named devices and drives the display through it. Control codes pass from
 * DeviceTable to LcdControl or MdpControl, which turn them into calls on the MDDI host, the panel
 * and the display processor. Start registers both devices and brings them up in order: link,
 * processor, its tasks, then panel power. PowerOn and PowerOff reuse the indexes Start stored;
 * before it they are -1 and the table refuses them. Host and panel depend on each other: the panel
 * writes its registers through the host, which calls back for bridge supplies and clocks.
 */
#include "bsp/display/device/device.h"

#include <algorithm>
#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "bsp/modemcall/modemcall.h"
#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"

namespace display {
namespace {

constexpr uint32_t kPanelWidth = 240;
constexpr uint32_t kPanelHeight = 320;
// Local clocks of the clock-control block and their enable-bit pairs in its word 0x10.
constexpr uint32_t kLocalClocks[] = {9, 24, 46, 72};
constexpr uint32_t kClockEnables = 0x10;
constexpr uint32_t kTcxoMdpClock = 16;

}  // namespace

// A name of 32 bytes or more fills the array with no closing zero. Duplicates are not refused:
// each gets its own index, but Find answers the first.
int DeviceTable::Register(std::string_view name, DeviceControl control, DeviceOpen open, DeviceOpen close) {
  if (count_ == kMaxDevices) return -1;
  Device& d = devices_[count_];
  d.name.fill(0);
  std::memcpy(d.name.data(), name.data(), std::min<size_t>(name.size(), kNameBytes));
  d.control = std::move(control);
  d.open = std::move(open);
  d.close = std::move(close);
  return static_cast<int>(count_++);
}

// The key is cut and zero-padded just as Register does it, so whole arrays can be compared.
int DeviceTable::Find(std::string_view name) const {
  std::array<char, kNameBytes> key{};
  std::memcpy(key.data(), name.data(), std::min<size_t>(name.size(), kNameBytes));
  for (uint32_t i = 0; i < count_; ++i) {
    if (devices_[i].name == key) return static_cast<int>(i);
  }
  return -1;
}

// A device without an open routine opens successfully with 0, while Control on one without a
// control routine answers -1.
int DeviceTable::Open(int index) {
  if (index < 0 || static_cast<uint32_t>(index) >= count_) return -1;
  return devices_[index].open ? devices_[index].open() : 0;
}

int DeviceTable::Control(int index, uint32_t code, uintptr_t argument) {
  if (index < 0 || static_cast<uint32_t>(index) >= count_ || !devices_[index].control) return -1;
  return devices_[index].control(code, argument);
}

// The hooks capture `this` and use panel_, which is built after host_, so they must not run before
// this constructor has finished.
DeviceLayer::DeviceLayer(DeviceLayerOptions options)
    : options_(std::move(options)),
      host_(MddiHooks{[this] { panel_.BridgeUp(); }, [this] { panel_.BridgeDown(); },
                      [this](uint32_t clock, bool on) { SwitchClock(clock, on); }, 18}),
      panel_(host_, options_.wait) {}

// Stops while all members still exist: panel_ is destroyed before host_, yet powering the host
// down can call into panel_.
DeviceLayer::~DeviceLayer() { Stop(); }

void DeviceLayer::SwitchClock(uint32_t clock, bool on) {
  const auto* local = std::find(std::begin(kLocalClocks), std::end(kLocalClocks), clock);
  if (local == std::end(kLocalClocks)) {
    if (on) {
      clk_regime_sec_enable(clock);
    } else {
      clk_regime_sec_disable(clock);
    }
    return;
  }
  // Two enable bits per clock, placed by its position in kLocalClocks: clock 46 is at index 2,
  // giving 3 << 4 = 0x30.
  const uint32_t bits = 3u << (2 * (local - std::begin(kLocalClocks)));
  auto* block = static_cast<uint8_t*>(hwdisplay::MapPhysical(hwdisplay::kClockBase, hwdisplay::kClockSize));
  {
    // The word is shared by all local clocks, so the read and write-back must not be split by an
    // interrupt that changes it.
    rex::IntLock irq;
    const uint32_t word = hwdisplay::Read32(block + kClockEnables);
    hwdisplay::Write32(block + kClockEnables, on ? word | bits : word & ~bits);
  }
  if (clock == 9) bsp::TcxoVote(kTcxoMdpClock, on ? TRUE : FALSE);
}

int DeviceLayer::LcdControl(uint32_t code, uintptr_t argument) {
  switch (code) {
    case kCodePanelInfo:
      if (argument == 0) return -1;
      std::memcpy(reinterpret_cast<void*>(argument), &info_, sizeof info_);
      return 0;
    case kCodeOpen:
      // A failed power-up leaves the flag false, so a later open tries again; after a success the
      // link is not powered up here again.
      if (!interface_open_) {
        interface_open_ = host_.PowerUp();
        if (PanelDescriptor* d = panel_.Descriptor()) d->state = PanelState::kOn;
      }
      return interface_open_ ? 0 : -1;
    case kCodePowerOff: {
      // The panel goes first because its registers are written over the link. The link is powered
      // down even when the panel sequence fails.
      const bool ok = panel_.LcdPowerOff();
      host_.PowerDown();
      return ok ? 0 : -1;
    }
    case kCodePowerOn:
      // The reverse of power-off: without the link no panel register can be written.
      if (!host_.PowerUp()) return -1;
      return panel_.LcdPowerOn() ? 0 : -1;
    default:
      return -1;
  }
}

int DeviceLayer::MdpControl(uint32_t code, uintptr_t argument) {
  if (!mdp_) return -1;
  switch (code) {
    case kCodeOpen:
      hold_votes_ += argument != 0 ? 1 : 0;
      return 0;
    case kCodePowerOff:
      mdp_->SetDestinationEnabled(static_cast<uint32_t>(argument), false);
      return 0;
    case kCodePowerOn:
      mdp_->SetDestinationEnabled(static_cast<uint32_t>(argument), true);
      return 0;
    default:
      return -1;
  }
}

bool DeviceLayer::Start() {
  if (started_) return true;
  // The MDDI panel answers its size: it is the main panel.
  info_ = {};
  info_.width = kPanelWidth;
  info_.height = kPanelHeight;
  info_.dest_type = mdp::kDestMddiMain;
  info_.used_width = kPanelWidth;
  info_.used_height = kPanelHeight;
  lcd_ = table_.Register("/dev/lcd01", [this](uint32_t code, uintptr_t arg) { return LcdControl(code, arg); });
  // No open routine was registered, so this does nothing; the kCodeOpen control below powers up
  // the link.
  table_.Open(lcd_);
  table_.Control(lcd_, kCodeOpen, 0);

  mdp::DeviceHooks hooks;
  hooks.lcd_width = info_.used_width;
  hooks.lcd_height = info_.used_height;
  hooks.lcd_kind = info_.dest_type;
  hooks.wait_ms = options_.mdp_wait_ms;
  hooks.hold_vote = [this](bool on) { MdpControl(kCodeOpen, on ? 1 : 0); };
  hooks.lcd_window = [](uint32_t type, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t port = type == mdp::kDestLcdSecondary ? hwdisplay::bus::kLcdSecondaryOffset : 0;
    auto* bus = static_cast<uint8_t*>(hwdisplay::MapPhysical(hwdisplay::kBusBase, hwdisplay::kBusSize));
    // Each register packs two 16-bit values, the horizontal one low: a 240 by 320 window gives
    // size 0x014000F0.
    hwdisplay::Write32(bus + hwdisplay::bus::kLcdWindowOrigin + port, x | y << 16);
    hwdisplay::Write32(bus + hwdisplay::bus::kLcdWindowSize + port, w | h << 16);
  };
  // Has to exist before "/dev/mdp" is opened, since the open routine dereferences mdp_.
  mdp_ = std::make_unique<mdp::Mdp>(std::move(hooks));
  mdp_device_ = table_.Register(
      "/dev/mdp", [this](uint32_t code, uintptr_t arg) { return MdpControl(code, arg); },
      [this] { return mdp_->Startup() == 1 ? 0 : -1; });
  // Startup's 1 was turned into 0 by the open routine. On failure neither processor task is
  // started.
  if (table_.Open(mdp_device_) != 0) return false;
  mdp_->StartInterruptTask();
  mdp_->StartGraphTask();

  PanelInfo info{};
  table_.Control(lcd_, kCodePanelInfo, reinterpret_cast<uintptr_t>(&info));
  mdp_->SetupDestination(0, info.dest_type, info.used_width, info.used_height);
  // Destinations 2 and 3 are switched off and their buffers released; only destination 0 is set up
  // here.
  for (uint32_t dest : {2u, 3u}) {
    table_.Control(mdp_device_, kCodePowerOff, dest);
    mdp_->SendCommand(mdp::Command::kReleaseBuffers, {dest});
  }
  // The link is already up from the open, so this mainly runs the panel's power-on sequence,
  // before destination 0 is enabled.
  table_.Control(lcd_, kCodePowerOn, 0);
  table_.Control(mdp_device_, kCodePowerOn, 0);
  started_ = true;
  return true;
}

bool DeviceLayer::PowerOn() {
  const int lcd = table_.Control(lcd_, kCodePowerOn, 0);
  table_.Control(mdp_device_, kCodePowerOn, 0);
  return lcd == 0;
}

// Destination 0 is disabled before the panel and link go down. The result reports the panel alone.
bool DeviceLayer::PowerOff() {
  table_.Control(mdp_device_, kCodePowerOff, 0);
  return table_.Control(lcd_, kCodePowerOff, 0) == 0;
}

void DeviceLayer::Stop() {
  // Comes first so that regulator retry loops end and cannot hold up the power-down below.
  panel_.Stop();
  if (mdp_) mdp_->Stop();
  host_.PowerDown();
}

}  // namespace display
