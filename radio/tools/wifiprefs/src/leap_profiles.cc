/*
 * Keeps a fixed-size table of LEAP profiles in memory and moves it to and from the registry, and
 * converts single profiles between their stored form and the dialog's fields. The table is one
 * flat byte array of equal records plus a count; the records below count_ are the live ones and
 * stay contiguous. Load descrambles the array once, the other methods work on plain records, and
 * Save scrambles a copy. Changes stay in memory until Save is called.
 */
#include "radio/tools/wifiprefs/leap_profiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel/codepage.h"
#include "platform/registry/registry.h"
#include "radio/tools/wifiprefs/resource.h"

namespace wifiprefs {
namespace {

constexpr DWORD kLeapReadLimit = 4096;

}  // namespace

std::string NarrowText(std::u16string_view text) {
  if (text.empty()) return {};
  // Two bytes are reserved per UTF-16 unit, enough for a double-byte ANSI code page; the result is
  // then cut to the length really written, or to nothing if the conversion fails.
  std::string out(text.size() * 2, '\0');
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text.data()), static_cast<int>(text.size()),
                                    out.data(), static_cast<int>(out.size()), nullptr, nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::u16string WidenText(std::string_view text) {
  if (text.empty()) return {};
  std::u16string out(text.size(), u'\0');
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                    reinterpret_cast<LPWSTR>(out.data()), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

LeapProfile ProfileFromDialog(const LeapDialogFields& f) {
  LeapProfile p;
  p.name = NarrowText(f.name);
  p.identity = f.domain.empty() ? NarrowText(f.user) : NarrowText(f.domain + u"\\" + f.user);
  // The field size is in bytes and a UTF-16 unit takes two, hence the half.
  p.password = f.password.substr(0, wlan_sim::kLeapPasswordField / 2);
  p.option_a = f.option_a;
  p.option_b = f.option_b;
  return p;
}

LeapDialogFields DialogFromProfile(const LeapProfile& p) {
  LeapDialogFields f;
  f.name = WidenText(p.name);
  const std::u16string identity = WidenText(p.identity);
  // Splits at the first backslash, undoing the join in ProfileFromDialog: "LAB\anna" gives domain
  // "LAB" and user "anna". Without a backslash the whole identity is the user.
  const size_t slash = identity.find(u'\\');
  if (slash == std::u16string::npos) {
    f.user = identity;
  } else {
    f.domain = identity.substr(0, slash);
    f.user = identity.substr(slash + 1);
  }
  f.password = p.password;
  // Stored values other than 128 and 2 fall back to 0 and 1, so the dialog is handed one of its
  // two choices for each option.
  f.option_a = p.option_a == 128 ? 128 : 0;
  f.option_b = p.option_b == 2 ? 2 : 1;
  return f;
}

// Does no bounds check, so callers must keep index below kLeapMaxProfiles. The span points into
// records_, and writing through it changes the table.
std::span<uint8_t, wlan_sim::kLeapRecordSize> CLeapProfileList::Record(size_t index) {
  return std::span<uint8_t, wlan_sim::kLeapRecordSize>(records_.data() + index * wlan_sim::kLeapRecordSize,
                                                       wlan_sim::kLeapRecordSize);
}

std::span<const uint8_t, wlan_sim::kLeapRecordSize> CLeapProfileList::Record(size_t index) const {
  return std::span<const uint8_t, wlan_sim::kLeapRecordSize>(records_.data() + index * wlan_sim::kLeapRecordSize,
                                                             wlan_sim::kLeapRecordSize);
}

void CLeapProfileList::Load(const std::u16string& settings_key) {
  // Clearing first means that a key that cannot be opened leaves an empty list and not the
  // previous one.
  count_ = 0;
  records_.fill(0);
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, settings_key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  DWORD type = 0, value = 0, size = sizeof value;
  if (RegQueryValueEx(key, wlan_sim::kLeapCountValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
          ERROR_SUCCESS &&
      type == REG_DWORD && size == sizeof value) {
    // The clamp keeps each index below count_ inside records_, whatever number the registry holds.
    count_ = std::min<uint32_t>(value, wlan_sim::kLeapMaxProfiles);
  }
  std::vector<uint8_t> stored(kLeapReadLimit);
  size = kLeapReadLimit;
  // A longer value is accepted but only its first kLeapStoredSize bytes are used; a shorter one or
  // another type leaves the records zeroed.
  if (RegQueryValueEx(key, wlan_sim::kLeapListValue, nullptr, &type, stored.data(), &size) == ERROR_SUCCESS &&
      type == REG_BINARY && size >= wlan_sim::kLeapStoredSize) {
    std::memcpy(records_.data(), stored.data(), wlan_sim::kLeapStoredSize);
    wlan_sim::LeapScramble(records_);
  }
  RegCloseKey(key);
}

bool CLeapProfileList::Save(const std::u16string& settings_key) const {
  // Scrambles a copy, since the table in memory has to stay readable for Find and Profile.
  std::array<uint8_t, wlan_sim::kLeapStoredSize> stored = records_;
  wlan_sim::LeapScramble(stored);
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, settings_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                     &disposition) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD count = count_;
  // The count goes first, and if that write fails the list is not written.
  const bool written =
      RegSetValueEx(key, wlan_sim::kLeapCountValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count),
                    sizeof count) == ERROR_SUCCESS &&
      RegSetValueEx(key, wlan_sim::kLeapListValue, 0, REG_BINARY, stored.data(),
                    static_cast<DWORD>(stored.size())) == ERROR_SUCCESS;
  RegCloseKey(key);
  return written;
}

LeapProfile CLeapProfileList::Profile(size_t index) const {
  if (index >= wlan_sim::kLeapMaxProfiles) return {};
  return wlan_sim::DecodeLeapRecord(Record(index));
}

int CLeapProfileList::Find(std::string_view name) const {
  for (size_t i = 0; i < count_; ++i) {
    uint32_t length = 0;
    std::memcpy(&length, Record(i).data() + wlan_sim::kLeapNameLength, 4);
    // Comparing lengths first stops "lab" from matching "lab2"; the limit keeps memcmp inside the
    // record's name field.
    if (length == name.size() && length <= wlan_sim::kLeapNameMax &&
        std::memcmp(Record(i).data() + wlan_sim::kLeapName, name.data(), length) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool CLeapProfileList::Append(const LeapProfile& profile) {
  if (full()) return false;
  wlan_sim::EncodeLeapRecord(profile, Record(count_));
  ++count_;
  return true;
}

void CLeapProfileList::Replace(size_t index, const LeapProfile& profile) {
  if (index < count_) wlan_sim::EncodeLeapRecord(profile, Record(index));
}

void CLeapProfileList::Remove(size_t index) {
  if (index >= count_) return;
  // Closes the gap: removing index 1 of 4 copies record 2 to 1 and 3 to 2, which leaves slot 3 as
  // a duplicate.
  for (size_t i = index; i + 1 < count_; ++i) std::copy_n(Record(i + 1).begin(), wlan_sim::kLeapRecordSize, Record(i).begin());
  // Save writes the whole array, unused slots too, so the leftover slot is cleared before count_
  // drops.
  uint8_t* last = Record(count_ - 1).data();
  std::memset(last + wlan_sim::kLeapIdentity, 0, wlan_sim::kLeapIdentityField - 1);
  std::memset(last + wlan_sim::kLeapPassword, 0, wlan_sim::kLeapPasswordField);
  std::memset(last + wlan_sim::kLeapName, 0, wlan_sim::kLeapNameMax);
  std::memset(last + wlan_sim::kLeapPasswordLength, 0, 4);
  std::memset(last + wlan_sim::kLeapNameLength, 0, 4);
  --count_;
}

unsigned CheckLeapDialog(const LeapDialogFields& fields, const CLeapProfileList& list, int editing) {
  if (fields.name.empty()) return IDS_LEAP_NO_NAME;
  if (fields.user.empty()) return IDS_LEAP_NO_USER;
  if (fields.password.empty()) return IDS_LEAP_NO_PASSWORD;
  const int found = list.Find(NarrowText(fields.name));
  // An edited profile may keep its own name. In add mode editing is -1, which no found index
  // equals, so a match of any kind is refused.
  if (found >= 0 && found != editing) return IDS_LEAP_NAME_TAKEN;
  return 0;
}

}  // namespace wifiprefs
