/*
 * Holds settings in memory in two maps, one for numbers and one for strings, under a key made of
 * root, lower-cased path and lower-cased name. A name has one type at a time, since storing either
 * type removes the other. The calls that touch the maps take the same mutex, while Seal and Unseal
 * work on their arguments alone.
 */
#include "radio/ril/driver/settings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace ril {

MemorySettings::Key MemorySettings::MakeKey(Root root, const std::string& key, const std::string& name) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  return {root, lower(key), lower(name)};
}

std::optional<uint32_t> MemorySettings::GetDword(Root root, const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = dwords_.find(MakeKey(root, key, name));
  if (it == dwords_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> MemorySettings::GetString(Root root, const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  auto it = strings_.find(MakeKey(root, key, name));
  if (it == strings_.end()) return std::nullopt;
  return it->second;
}

bool MemorySettings::SetDword(Root root, const std::string& key, const std::string& name, uint32_t value) {
  std::lock_guard lock(mutex_);
  strings_.erase(MakeKey(root, key, name));
  dwords_[MakeKey(root, key, name)] = value;
  return true;
}

bool MemorySettings::SetString(Root root, const std::string& key, const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  dwords_.erase(MakeKey(root, key, name));
  strings_[MakeKey(root, key, name)] = value;
  return true;
}

bool MemorySettings::Delete(Root root, const std::string& key, const std::string& name) {
  std::lock_guard lock(mutex_);
  // Both erases run, and the sum tells whether either map held the value.
  return dwords_.erase(MakeKey(root, key, name)) + strings_.erase(MakeKey(root, key, name)) > 0;
}

bool MemorySettings::DeleteKey(Root root, const std::string& key) {
  std::lock_guard lock(mutex_);
  const std::string path = std::get<1>(MakeKey(root, key, ""));
  // Matches the key itself and its subkeys. The backslash test keeps siblings out: deleting "a\b"
  // takes "a\b\c" but leaves "a\bc".
  auto below = [&](const Key& k) {
    const std::string& p = std::get<1>(k);
    return std::get<0>(k) == root && (p == path || (p.size() > path.size() && p.compare(0, path.size(), path) == 0 &&
                                                    p[path.size()] == '\\'));
  };
  std::erase_if(dwords_, [&](const auto& v) { return below(v.first); });
  std::erase_if(strings_, [&](const auto& v) { return below(v.first); });
  return true;
}

namespace {
constexpr char kMemorySealTag[] = "memseal:";
constexpr char kDigits[] = "0123456789abcdef";
}  // namespace

// Each byte is XORed with 0xA5 and written as two lower-case hex digits after the tag: "A" (0x41)
// becomes 0xE4, giving "memseal:e4".
std::optional<std::string> MemorySettings::Seal(const std::string& clear) {
  std::string out = kMemorySealTag;
  for (unsigned char c : clear) {
    unsigned char v = c ^ 0xA5;
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xF]);
  }
  return out;
}

std::optional<std::string> MemorySettings::Unseal(const std::string& sealed) {
  std::string_view tag = kMemorySealTag;
  // Text shorter than the tag fails the comparison first, so the subtraction cannot wrap; an odd
  // number of digits is refused as well.
  if (sealed.compare(0, tag.size(), tag) != 0 || (sealed.size() - tag.size()) % 2) return std::nullopt;
  std::string out;
  for (size_t i = tag.size(); i < sealed.size(); i += 2) {
    const char* hi = std::strchr(kDigits, sealed[i]);
    const char* lo = std::strchr(kDigits, sealed[i + 1]);
    // strchr also finds the terminator when given a zero byte, so the character pointed to is
    // checked too. Upper-case digits are refused.
    if (!hi || !lo || !*hi || !*lo) return std::nullopt;
    out.push_back(static_cast<char>(((hi - kDigits) << 4 | (lo - kDigits)) ^ 0xA5));
  }
  return out;
}

}  // namespace ril
