// What the status and IP pages show of the adapter, from the BSS block and the queries' results:
// bytes alone, so that every block (of any content) maps to texts and string ids here, and the
// pages only put them into their controls.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "radio/tools/wifiprefs/resource.h"
#include "radio/tools/wifiprefs/wlan_adapter.h"

namespace wifiprefs {

// The fields of the block the pages read.
struct BssFields {
  uint32_t rate = 0;
  uint32_t channel = 0;
  uint8_t station_mac[6] = {};
  std::string ssid;  // the first SSID-length bytes (at most 32)
  uint32_t mode = 0;
  int32_t signal = 0;
  uint32_t state = 0;
  uint8_t bssid[6] = {};
};
BssFields ReadBssFields(const BssBlock& block);

// Bars 0-5 of a signal value (negative dBm, -200 none, non-negative a quality scale).
int SignalBars(int32_t signal);
// The string of a rate code (units of 500 kbit/s); any other code: IDS_RATE_UNKNOWN.
unsigned RateStringId(uint32_t rate);
// The string of a network mode; 0 for a mode that shows nothing.
unsigned ModeStringId(uint32_t mode);
// The IP page's connection state.
unsigned ConnectionStateStringId(uint32_t state, int32_t signal);
// "%02.2X-..." of six bytes.
std::u16string MacText(const uint8_t (&mac)[6]);

// The status page's data controls; ids are 0 where a field stays empty.
struct StatusView {
  bool connected = false;
  std::u16string network_name;
  unsigned mode_id = 0;
  std::u16string access_point;
  unsigned rate_id = 0;
  unsigned tx_rate_id = 0;
  std::u16string channel;
  int bars = 0;
};
// `tx_rate` is asked only when the rate is shown; it answers false when the query fails.
template <typename TxRate>
StatusView MakeStatusView(bool connected, const BssBlock& block, TxRate tx_rate);

// The IP page's texts (without the address, which the IP helper gives).
struct IpView {
  bool connected = false;
  unsigned state_id = 0;
  std::u16string mac;
};
IpView MakeIpView(bool connected, const BssBlock& block);

// State 3 with a signal value that is neither 0 nor -200: the rates are shown.
bool RatesShown(const BssFields& f);

template <typename TxRate>
StatusView MakeStatusView(bool connected, const BssBlock& block, TxRate tx_rate) {
  StatusView v;
  v.connected = connected;
  if (!connected) return v;
  const BssFields f = ReadBssFields(block);
  for (char c : f.ssid) v.network_name.push_back(static_cast<unsigned char>(c));
  v.mode_id = ModeStringId(f.mode);
  if (f.state == 2 || f.state == 3) v.access_point = MacText(f.bssid);
  if (RatesShown(f)) {
    v.rate_id = RateStringId(f.rate);
    uint32_t rate = 0;
    if (tx_rate(&rate)) v.tx_rate_id = RateStringId(rate);
  }
  if (f.channel != 0) {
    for (char c : std::to_string(static_cast<int32_t>(f.channel))) v.channel.push_back(static_cast<char16_t>(c));
  }
  v.bars = SignalBars(f.signal);
  return v;
}

}  // namespace wifiprefs
