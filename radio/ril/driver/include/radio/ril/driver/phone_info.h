// The phone-info store: call counters and radio indicators that other programs read. Items 0-9
// are published as DWORDs under HKCU ControlPanel\Phone\ZYLPhoneInfo on every change; items
// 10-13 stay in memory. An unchanged value is not written again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

#include "radio/ril/driver/settings.h"

namespace ril {

enum PhoneInfoItem : uint32_t {
  kRingCount = 0,
  kVoiceCallCount,
  kVoiceInCallCount,
  kVoiceOutCallCount,
  kVoiceActiveCallCount,
  kVoiceCallOnHoldCount,
  kActivatedCid,
  kVtCallCount,
  kVtInCallCount,
  kVtOutCallCount,
  kSignalQuality,
  kNetworkType,
  kPcdStatus,
  kSearching,
  kPhoneInfoItems,
};

class PhoneInfoStore {
 public:
  explicit PhoneInfoStore(std::shared_ptr<SettingsStore> settings);
  // False when the value did not change (nothing written) or the write failed.
  bool Set(uint32_t index, uint32_t value);
  uint32_t Get(uint32_t index) const;
  void ResetAll();
  static const char* Name(uint32_t index);

 private:
  std::shared_ptr<SettingsStore> settings_;
  mutable std::mutex mutex_;
  std::array<uint32_t, kPhoneInfoItems> values_{};
};

}  // namespace ril
