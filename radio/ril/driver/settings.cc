/*
 * Keeps registry-style values in memory in two maps, one for numbers and one for text, under a
 * shared mutex. Each access goes through MakeKey, so lookups ignore case. The setters keep a name
 * in at most one map, so a getter of the other type finds nothing instead of converting.
 */
#include "settings.h"

#include <algorithm>
#include <cctype>

namespace ril {

MemorySettings::Key MemorySettings::MakeKey(Root root, const std::string& key, const std::string& name) {
  auto lower = [](std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
    // above 0x7F become where char is signed.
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
  // A new number replaces text of the same name; without this, GetString would still return the
  // old text.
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
  // The sum, unlike ||, always runs both erases; 0 + 0 means the name was absent and gives false.
  return dwords_.erase(MakeKey(root, key, name)) + strings_.erase(MakeKey(root, key, name)) > 0;
}

}  // namespace ril
