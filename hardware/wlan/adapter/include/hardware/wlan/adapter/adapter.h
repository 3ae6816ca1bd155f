// The simulated WLAN adapter of a device: radio, power, power mode and association, kept in the
// device folder (wlan/adapter) so that the test or scenario that sets it and the program that
// reads it through TiwlnapiCE.dll (tiwlnapi.h) or the board's power controls may be different
// processes. One named mutex orders the readers and writers of the device.
//
// Threading: any thread of any process of the device.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "hardware/wlan/adapter/tiwlnapi.h"
#include "platform/kernel/kernel_io.h"

namespace wlan_sim {

// Board kernel I/O controls of the WLAN power: set takes a u32 state (non-zero: on), no output;
// get gives a u32 (non-zero: powered).
inline constexpr DWORD IOCTL_WLAN_SET_POWER = 0x01012680;
inline constexpr DWORD IOCTL_WLAN_GET_POWER = 0x01012684;

// Methods a test makes fail (bits of AdapterState::failing).
enum FailBits : uint32_t {
  kFailCreate = 1u << 0,       // IDTIWLNAPICreate answers non-zero
  kFailSession = 1u << 1,      // method 3
  kFailRadioState = 1u << 2,   // method 49
  kFailBssInfo = 1u << 3,      // method 24
  kFailTxRate = 1u << 4,       // method 62
  kFailPowerMode = 1u << 5,    // method 9
  kFailPowerControl = 1u << 6, // both kernel I/O controls
};

struct Association {
  std::array<uint8_t, kBssSsidMax> ssid{};
  uint32_t ssid_length = 0;
  std::array<uint8_t, 6> bssid{};
  std::array<uint8_t, 6> station_mac{};
  uint32_t channel = 0;
  uint32_t mode = 0;
  uint32_t rate = 0;
  int32_t signal = kNoSignal;
  uint32_t state = 1;
};

struct AdapterState {
  uint32_t powered = 1;    // the board's WLAN power (IOCTL_WLAN_GET_POWER)
  uint32_t radio_on = 1;   // the vendor radio state (method 49)
  uint32_t power_mode = 0;
  uint32_t power_mode_sets = 0;  // method 9 calls that succeeded
  uint32_t power_sets = 0;       // IOCTL_WLAN_SET_POWER calls that succeeded
  uint32_t failing = 0;          // FailBits
  uint32_t open_sessions = 0;    // opened by method 3 and not yet closed by method 4
  uint32_t sessions_opened = 0;
  uint32_t tx_rate = 0;
  Association association;
  // When set, method 24 answers `raw_bss` as it stands instead of the association's block.
  uint32_t use_raw_bss = 0;
  std::array<uint8_t, kBssBlockSize> raw_bss{};
};

// The device's adapter (defaults when never written or unreadable).
AdapterState ReadAdapter();
void WriteAdapter(const AdapterState& state);
// Reads, changes and writes the state under the device's lock; returns what was written.
AdapterState UpdateAdapter(const std::function<void(AdapterState&)>& change);

// An association with `ssid` (at most 32 bytes are kept) in state 3.
Association Associated(std::string_view ssid, int32_t signal, uint32_t channel = 6, uint32_t rate = 108);

// The 296-byte block method 24 answers for `state`.
std::array<uint8_t, kBssBlockSize> BssBlock(const AdapterState& state);

// The handlers of the two power controls, rows of the board's table (IOCTL_WLAN_SET_POWER: input
// 4, no output; IOCTL_WLAN_GET_POWER: no input, output 4). Setting the power on also switches the
// vendor radio on; off switches both off.
BOOL SetPowerControl(LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned);
BOOL GetPowerControl(LPVOID in, DWORD in_size, LPVOID out, DWORD out_size, LPDWORD returned);

}  // namespace wlan_sim
