/*
 * Serves the device manager's HKLM access, with no state kept between calls. Failed reads come
 * back as an empty list or nullopt, so callers handle a missing key and a malformed value alike.
 * WriteActiveKey records in an active key the path of the device key it came from, and
 * OpenDeviceKey follows that path back.
 */
#include "platform/devices/src/registry_access.h"

#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace platform::devices::reg {
namespace {

// Owns the opened handle, null when the open failed. Copying is deleted because two owners would
// close the same handle twice.
class Key {
 public:
  explicit Key(const std::u16string& path) {
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, 0, &key_) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::vector<std::u16string> SubKeys(const std::u16string& path) {
  std::vector<std::u16string> names;
  Key key(path);
  if (key.get() == nullptr) return names;
  for (DWORD i = 0;; ++i) {
    char16_t name[kRegMaxKeyNameChars + 1];
    // The call overwrites this capacity with the name's length, without the terminator, so it must
    // be reset for every index.
    DWORD chars = kRegMaxKeyNameChars + 1;
    if (RegEnumKeyEx(key.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    names.emplace_back(name, chars);
  }
  return names;
}

std::optional<DWORD> Dword(const std::u16string& key_path, const char16_t* name) {
  Key key(key_path);
  if (key.get() == nullptr) return std::nullopt;
  DWORD type = 0;
  DWORD value = 0;
  DWORD bytes = sizeof value;
  // A longer value fails the call for lack of room; a shorter one or another type is caught by the
  // checks after it.
  if (RegQueryValueEx(key.get(), name, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                      &bytes) != ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof value)
    return std::nullopt;
  return value;
}

std::optional<std::u16string> String(const std::u16string& key_path, const char16_t* name) {
  // Passed as the default, this marker tells an absent value from one that is present but empty.
  constexpr char16_t kAbsent[] = u"\x1F";
  std::u16string value = platform::reg::ReadString(HKEY_LOCAL_MACHINE, key_path, name, kAbsent,
                                                   MAX_PATH);
  if (value == kAbsent) return std::nullopt;
  return value;
}

bool WriteActiveKey(const std::u16string& active_key, const std::u16string& device_key,
                    const std::u16string& name) {
  // A driver without a prefix has no device name.
  return platform::reg::WriteString(HKEY_LOCAL_MACHINE, active_key, u"Key", device_key) ==
             ERROR_SUCCESS &&
         (name.empty() ||
          platform::reg::WriteString(HKEY_LOCAL_MACHINE, active_key, u"Name", name) == ERROR_SUCCESS);
}

void DeleteKey(const std::u16string& path) { RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str()); }

bool KeyExists(const std::u16string& path) { return Key(path).get() != nullptr; }

}  // namespace platform::devices::reg

// The caller owns the returned key and must close it with RegCloseKey.
HKEY OpenDeviceKey(LPCWSTR active_key) {
  if (active_key == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::u16string key = platform::reg::ReadString(HKEY_LOCAL_MACHINE, active_key, u"Key", u"");
  HKEY opened = nullptr;
  if (key.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &opened) != ERROR_SUCCESS) return nullptr;
  return opened;
}
