// The display device layer: the table of named display devices ("/dev/mdp", the display
// processor; "/dev/lcd01", the main panel) with their open and control routines, and its
// start-up, which builds the MDDI host, the panel glue and the display processor layer and fills
// the engine's device hooks.
//
// Threads: the start-up runs on display_MDPThread; controls are called from that thread and the
// power thread (which hold the refresh lock around panel power).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "bsp/display/device/mddi.h"
#include "bsp/display/device/panel.h"
#include "bsp/display/mdp/mdp.h"

namespace display {

inline constexpr uint32_t kMaxDevices = 32;
inline constexpr uint32_t kNameBytes = 32;

// Device codes.
inline constexpr uint32_t kCodePanelInfo = 0;
inline constexpr uint32_t kCodeOpen = 1;       // /dev/mdp: the hold vote
inline constexpr uint32_t kCodePowerOff = 10;  // /dev/mdp: disable a destination
inline constexpr uint32_t kCodePowerOn = 11;   // /dev/mdp: enable a destination

using DeviceControl = std::function<int(uint32_t code, uintptr_t argument)>;
using DeviceOpen = std::function<int()>;

class DeviceTable {
 public:
  // The index of the new device; -1 when the table is full.
  int Register(std::string_view name, DeviceControl control, DeviceOpen open = {}, DeviceOpen close = {});
  // Names are compared over their first 32 bytes; -1 when none matches.
  int Find(std::string_view name) const;
  int Open(int index);
  int Control(int index, uint32_t code, uintptr_t argument);
  uint32_t Count() const { return count_; }

 private:
  struct Device {
    std::array<char, kNameBytes> name{};
    uint32_t spare[2] = {};
    DeviceControl control;
    DeviceOpen open;
    DeviceOpen close;
  };
  std::array<Device, kMaxDevices> devices_;
  uint32_t count_ = 0;
};

// Panel information record (28 bytes).
struct [[gnu::packed]] PanelInfo {
  uint16_t width;
  uint16_t height;
  uint8_t format[16];   // the panel's format and capability bytes
  uint32_t dest_type;  // word 5
  uint16_t used_width;   // offset 24
  uint16_t used_height;  // offset 26
};
static_assert(sizeof(PanelInfo) == 28);
static_assert(offsetof(PanelInfo, dest_type) == 20 && offsetof(PanelInfo, used_width) == 24);

struct DeviceLayerOptions {
  Waiter wait;                // the panel's delays (platform::SleepMs when empty)
  uint32_t mdp_wait_ms = 500;
};

class DeviceLayer {
 public:
  explicit DeviceLayer(DeviceLayerOptions options = {});
  ~DeviceLayer();
  DeviceLayer(const DeviceLayer&) = delete;
  DeviceLayer& operator=(const DeviceLayer&) = delete;

  // The start-up of the device layer; false when the display processor did not start.
  bool Start();
  // Panel power through code 11 / 10 of "/dev/lcd01" and "/dev/mdp" (destination 0).
  bool PowerOn();
  bool PowerOff();
  // Ends the graph and interrupt tasks, powers the link down.
  void Stop();

  DeviceTable& Devices() { return table_; }
  MddiHost& Host() { return host_; }
  Panel& ThePanel() { return panel_; }
  mdp::Mdp* Mdp() { return mdp_.get(); }
  PanelInfo Info() const { return info_; }
  uint32_t HoldVotes() const { return hold_votes_; }

 private:
  int LcdControl(uint32_t code, uintptr_t argument);
  int MdpControl(uint32_t code, uintptr_t argument);
  void SwitchClock(uint32_t clock, bool on);

  DeviceLayerOptions options_;
  DeviceTable table_;
  MddiHost host_;
  Panel panel_;
  std::unique_ptr<mdp::Mdp> mdp_;
  PanelInfo info_{};
  bool interface_open_ = false;
  bool started_ = false;
  std::atomic<uint32_t> hold_votes_{0};
  int lcd_ = -1;
  int mdp_device_ = -1;
};

}  // namespace display
