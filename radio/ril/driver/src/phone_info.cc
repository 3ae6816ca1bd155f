/*
 * Keeps a table of phone counters and states in memory and mirrors part of it into the current
 * user's settings. Construction and ResetAll write zeros there, while Set writes through only when
 * a value changes. One mutex guards the values and is held across the settings write, so both
 * change in the same order.
 */
#include "radio/ril/driver/phone_info.h"

namespace ril {
namespace {

// Indexed by item number; the assertion below checks the count but not the order.
constexpr const char* kNames[] = {
    "RingCount",     "VoiceCallCount", "VoiceInCallCount", "VoiceOutCallCount", "VoiceActiveCallCount",
    "VoiceCallOnHoldCount", "ActivatedCID", "VTCallCount", "VTInCallCount", "VTOutCallCount",
    "SignalQuality", "NetworkType", "PCDStatus", "Searching",
};
static_assert(std::size(kNames) == kPhoneInfoItems);

const std::string kKeyPhoneInfo = "ControlPanel\\Phone\\ZYLPhoneInfo";

bool Published(uint32_t index) { return index <= kVtOutCallCount; }

}  // namespace

PhoneInfoStore::PhoneInfoStore(std::shared_ptr<SettingsStore> settings) : settings_(std::move(settings)) {
  for (uint32_t i = 0; i < kPhoneInfoItems; ++i) {
    if (Published(i)) settings_->SetDword(Root::kCurrentUser, kKeyPhoneInfo, kNames[i], 0);
  }
}

const char* PhoneInfoStore::Name(uint32_t index) { return index < kPhoneInfoItems ? kNames[index] : ""; }

// True means the value changed and, for a published entry, was also stored; an unchanged value or
// an index out of range gives false.
bool PhoneInfoStore::Set(uint32_t index, uint32_t value) {
  if (index >= kPhoneInfoItems) return false;
  std::lock_guard lock(mutex_);
  if (values_[index] == value) return false;
  values_[index] = value;
  return !Published(index) || settings_->SetDword(Root::kCurrentUser, kKeyPhoneInfo, kNames[index], value);
}

uint32_t PhoneInfoStore::Get(uint32_t index) const {
  std::lock_guard lock(mutex_);
  return index < kPhoneInfoItems ? values_[index] : 0;
}

void PhoneInfoStore::ResetAll() {
  std::lock_guard lock(mutex_);
  for (uint32_t i = 0; i < kPhoneInfoItems; ++i) {
    values_[i] = 0;
    if (Published(i)) settings_->SetDword(Root::kCurrentUser, kKeyPhoneInfo, kNames[i], 0);
  }
}

}  // namespace ril
