// The LEAP page's profile list apart from its controls: up to ten records in the WLAN driver's
// format (hardware/wlan/adapter/leap_format.h), loaded from and saved whole to the adapter key,
// and the profile dialog's texts and checks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hardware/wlan/adapter/leap_format.h"
#include "radio/tools/wifiprefs/wlan_adapter.h"

namespace wifiprefs {

using wlan_sim::LeapProfile;

// What the profile dialog holds: four texts and the two options (A: 0 or 128, B: 1 or 2).
struct LeapDialogFields {
  std::u16string name;
  std::u16string domain;
  std::u16string user;
  std::u16string password;
  uint32_t option_a = 0;
  uint32_t option_b = 1;
};

// The record of a dialog: identity "domain\user" (or the user alone), texts as single bytes.
LeapProfile ProfileFromDialog(const LeapDialogFields& fields);
// The dialog of a record: the identity split at its first backslash.
LeapDialogFields DialogFromProfile(const LeapProfile& profile);
// Text as single bytes (code page 1252; what does not map becomes '?').
std::string NarrowText(std::u16string_view text);
std::u16string WidenText(std::string_view text);

class CLeapProfileList {
 public:
  // Reads the count and the records from the key; unreadable values give count 0 and zero
  // records (an unreadable list with a stored count gives that many empty profiles).
  void Load(const std::u16string& settings_key);
  // Scrambles and writes the count and the ten records; true only when both were written.
  bool Save(const std::u16string& settings_key) const;

  size_t count() const { return count_; }
  bool full() const { return count_ >= wlan_sim::kLeapMaxProfiles; }
  LeapProfile Profile(size_t index) const;
  // The first of the list's profiles whose name is `name` byte for byte; -1 when none.
  int Find(std::string_view name) const;
  // False, changing nothing, when the list is full.
  bool Append(const LeapProfile& profile);
  void Replace(size_t index, const LeapProfile& profile);
  // Moves the later records up and clears the texts and lengths of the one left over.
  void Remove(size_t index);

  std::span<const uint8_t> records() const { return records_; }

 private:
  std::span<uint8_t, wlan_sim::kLeapRecordSize> Record(size_t index);
  std::span<const uint8_t, wlan_sim::kLeapRecordSize> Record(size_t index) const;

  uint32_t count_ = 0;
  std::array<uint8_t, wlan_sim::kLeapStoredSize> records_{};
};

// The message of the first check the dialog's OK fails (IDS_LEAP_NO_NAME, IDS_LEAP_NO_USER,
// IDS_LEAP_NO_PASSWORD, IDS_LEAP_NAME_TAKEN), 0 when all pass. In edit mode the profile at
// `editing` may keep its name.
unsigned CheckLeapDialog(const LeapDialogFields& fields, const CLeapProfileList& list, int editing);

}  // namespace wifiprefs
