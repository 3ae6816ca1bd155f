// Any bytes as the restored LEAP list: every record reads within its fields (names at most 32
// bytes, identities at most 66, passwords at most 64 units), the dialog's texts come out of it,
// and a record written back from a profile reads as that profile.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hardware/wlan/adapter/leap_format.h"
#include "radio/tools/wifiprefs/leap_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<uint8_t, wlan_sim::kLeapStoredSize> list{};
  if (size > 0) std::memcpy(list.data(), data, size < list.size() ? size : list.size());
  wlan_sim::LeapScramble(list);
  for (size_t i = 0; i < wlan_sim::kLeapMaxProfiles; ++i) {
    const auto record = std::span<const uint8_t, wlan_sim::kLeapRecordSize>(list.data() + i * wlan_sim::kLeapRecordSize,
                                                                            wlan_sim::kLeapRecordSize);
    const wlan_sim::LeapProfile p = wlan_sim::DecodeLeapRecord(record);
    if (p.name.size() > 32 || p.identity.size() > 66 || p.password.size() > 64) std::abort();
    const wifiprefs::LeapDialogFields f = wifiprefs::DialogFromProfile(p);
    if (f.option_a != 0 && f.option_a != 128) std::abort();
    std::array<uint8_t, wlan_sim::kLeapRecordSize> again{};
    wlan_sim::EncodeLeapRecord(p, again);
    const wlan_sim::LeapProfile back = wlan_sim::DecodeLeapRecord(again);
    if (back.name != p.name || back.password != p.password || back.option_a != p.option_a) std::abort();
    if (p.identity.size() < 66 && back.identity != p.identity) std::abort();
  }
  return 0;
}
