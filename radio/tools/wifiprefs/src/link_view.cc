/*
 * Translates the raw block that the adapter reports for the current network into values and string
 * ids the pages can show. ReadBssFields unpacks the block by fixed offsets, and the small mapping
 * functions turn its numbers into bars, resource ids and text. Nothing here keeps state or touches
 * a window.
 */
#include "radio/tools/wifiprefs/link_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace wifiprefs {
namespace {

uint32_t U32At(const BssBlock& b, size_t offset) {
  uint32_t v = 0;
  // Copying bytes avoids any alignment demand on the offset.
  std::memcpy(&v, b.data() + offset, 4);
  return v;
}

}  // namespace

BssFields ReadBssFields(const BssBlock& block) {
  BssFields f;
  f.rate = U32At(block, wlan_sim::kBssRate);
  f.channel = U32At(block, wlan_sim::kBssChannel);
  std::memcpy(f.station_mac, block.data() + wlan_sim::kBssStationMac, 6);
  // The reported length is capped at the field size, so an oversized value cannot read past the
  // SSID.
  const size_t length = std::min<size_t>(U32At(block, wlan_sim::kBssSsidLength), wlan_sim::kBssSsidMax);
  f.ssid.assign(reinterpret_cast<const char*>(block.data() + wlan_sim::kBssSsid), length);
  f.mode = U32At(block, wlan_sim::kBssMode);
  f.signal = static_cast<int32_t>(U32At(block, wlan_sim::kBssSignal));
  f.state = U32At(block, wlan_sim::kBssState);
  std::memcpy(f.bssid, block.data() + wlan_sim::kBssBssid, 6);
  return f;
}

int SignalBars(int32_t v) {
  // Negative and non-negative readings use separate scales, both rising to 5: -65 passes the -70
  // test and stops at -60, giving 2, and 100 lies above 70 but not 105, also giving 2.
  if (v < 0) {
    if (v <= -80) return 0;
    if (v <= -70) return 1;
    if (v <= -60) return 2;
    if (v <= -50) return 3;
    if (v <= -40) return 4;
    return 5;
  }
  if (v > 185) return 5;
  if (v > 130) return 4;
  if (v > 105) return 3;
  if (v > 70) return 2;
  if (v > 60) return 1;
  return 0;
}

unsigned RateStringId(uint32_t rate) {
  // The codes are twice the rate in Mbit/s: 11 is 5.5 and 108 is 54.
  switch (rate) {
    case 2: return IDS_RATE_1M;
    case 4: return IDS_RATE_2M;
    case 11: return IDS_RATE_5M5;
    case 12: return IDS_RATE_6M;
    case 18: return IDS_RATE_9M;
    case 22: return IDS_RATE_11M;
    case 24: return IDS_RATE_12M;
    case 36: return IDS_RATE_18M;
    case 44: return IDS_RATE_22M;
    case 48: return IDS_RATE_24M;
    case 72: return IDS_RATE_36M;
    case 96: return IDS_RATE_48M;
    case 108: return IDS_RATE_54M;
    default: return IDS_RATE_UNKNOWN;
  }
}

unsigned ModeStringId(uint32_t mode) {
  switch (mode) {
    case 0: return IDS_MODE_0;
    case 1: return IDS_MODE_1;
    case 3: return IDS_MODE_3;
    // Zero means there is no text; the status page then leaves the field blank.
    default: return 0;
  }
}

unsigned ConnectionStateStringId(uint32_t state, int32_t signal) {
  switch (state) {
    case 1000: return IDS_STATE_1000;
    case 1: return IDS_STATE_1;
    case 2: return IDS_STATE_2;
    // State 3 counts only with a real signal reading; zero or kNoSignal shows as no connection.
    case 3: return (signal != 0 && signal != wlan_sim::kNoSignal) ? IDS_STATE_3 : IDS_STATE_NONE;
    case 4: return IDS_STATE_4;
    default: return IDS_STATE_NONE;
  }
}

std::u16string MacText(const uint8_t (&mac)[6]) {
  // Six hex pairs and five dashes make 17 characters, plus the terminator.
  char text[18] = {};
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return std::u16string(text, text + std::strlen(text));
}

bool RatesShown(const BssFields& f) { return f.state == 3 && f.signal != 0 && f.signal != wlan_sim::kNoSignal; }

IpView MakeIpView(bool connected, const BssBlock& block) {
  IpView v;
  v.connected = connected;
  if (!connected) return v;
  const BssFields f = ReadBssFields(block);
  v.state_id = ConnectionStateStringId(f.state, f.signal);
  v.mac = MacText(f.station_mac);
  return v;
}

}  // namespace wifiprefs
