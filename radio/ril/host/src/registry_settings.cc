/*
 * Reads and writes the driver's settings through the registry API, converting names and strings
 * between UTF-8 and UTF-16 on the way. Each value access opens its key for that one call: reads
 * and value deletions need an existing key, while writes create a missing one. Reads give nullopt
 * for whatever does not fit the expected type or size. Sealing is separate from storage: it only
 * turns clear text into protected hex text and back, and the caller stores the result.
 */
#include "radio/ril/host/registry_settings.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "radio/ril/core/charset.h"

namespace ril {
namespace {

// The longest string value the driver reads (init strings, addresses, IMSI).
constexpr DWORD kMaxStringBytes = 8192;

// Any root other than kCurrentUser maps to the local machine.
HKEY RootKey(Root root) { return root == Root::kCurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

// An open key, closed when it goes.
class Key {
 public:
  // With create set, a missing key is made and opened for full access; otherwise it is opened for
  // reading only. Callers must test the object before they use get().
  Key(Root root, const std::string& path, bool create) {
    std::u16string wide = platform::ToUtf16(path);
    LONG r = create ? RegCreateKeyEx(RootKey(root), wide.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     nullptr, &key_, nullptr)
                    : RegOpenKeyEx(RootKey(root), wide.c_str(), 0, KEY_READ, &key_);
    // Null is the one mark of failure, which both the bool test and the destructor rely on.
    if (r != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  // A copy would close the same handle twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return key_ != nullptr; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::optional<uint32_t> RegistrySettings::GetDword(Root root, const std::string& key, const std::string& name) {
  Key k(root, key, false);
  if (!k) return std::nullopt;
  std::u16string value = platform::ToUtf16(name);
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  // Size goes in as 4 and comes back as the stored length. A longer value fails the query, and a
  // shorter one is caught by the size test.
  if (RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof data) {
    return std::nullopt;
  }
  return data;
}

// Asks for the type and size first, then fetches the data into a buffer of that size. A value that
// grows between the two queries no longer fits, so it reads as absent.
std::optional<std::string> RegistrySettings::GetString(Root root, const std::string& key, const std::string& name) {
  Key k(root, key, false);
  if (!k) return std::nullopt;
  std::u16string value = platform::ToUtf16(name);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxStringBytes) {
    return std::nullopt;
  }
  // The extra unit also covers an odd byte count: 7 bytes need 7 / 2 + 1 = 4 units.
  std::vector<char16_t> text(size / 2 + 1, u'\0');
  DWORD got = size;
  if (RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::u16string_view view(text.data(), got / 2);
  // The stored size usually counts the ending NUL, which must not enter the result. "AT" stored as
  // 6 bytes gives 3 units, cut to 2.
  if (auto nul = view.find(u'\0'); nul != std::u16string_view::npos) view = view.substr(0, nul);
  return platform::ToUtf8(view);
}

bool RegistrySettings::SetDword(Root root, const std::string& key, const std::string& name, uint32_t value) {
  Key k(root, key, true);
  if (!k) return false;
  std::u16string wide = platform::ToUtf16(name);
  return RegSetValueEx(k.get(), wide.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

bool RegistrySettings::SetString(Root root, const std::string& key, const std::string& name, const std::string& value) {
  Key k(root, key, true);
  if (!k) return false;
  std::u16string wide = platform::ToUtf16(name);
  std::u16string text = platform::ToUtf16(value);
  // The size counts the terminator: "AT" is written as (2 + 1) * 2 = 6 bytes.
  return RegSetValueEx(k.get(), wide.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

// Returns the list as one string with embedded NULs, so callers must go by its size. An empty list
// is a single NUL, which differs from the nullopt of an absent value.
std::optional<std::string> RegistrySettings::GetMultiString(Root root, const std::string& key,
                                                           const std::string& name) {
  Key k(root, key, false);
  if (!k) return std::nullopt;
  std::u16string value = platform::ToUtf16(name);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ || size > kMaxStringBytes) {
    return std::nullopt;
  }
  std::vector<char16_t> text(size / 2 + 2, u'\0');
  DWORD got = size;
  if (RegQueryValueEx(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &got) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Entries up to the empty one (or the end of the data), each NUL-ended, then the final NUL.
  std::string out;
  std::u16string_view view(text.data(), got / 2);
  for (size_t pos = 0; pos < view.size() && view[pos] != u'\0';) {
    // Without a further NUL, find gives npos and min turns it into the end of the data. The last
    // entry is then kept and the loop ends.
    size_t nul = std::min(view.find(u'\0', pos), view.size());
    out += platform::ToUtf8(view.substr(pos, nul - pos));
    out += '\0';
    pos = nul + 1;
  }
  out += '\0';
  return out;
}

bool RegistrySettings::SetMultiString(Root root, const std::string& key, const std::string& name,
                                      const std::string& value) {
  Key k(root, key, true);
  if (!k) return false;
  std::u16string wide = platform::ToUtf16(name);
  std::u16string text;
  // Stops at the first empty entry, and an unended last entry gets its NUL. "a", NUL, "b" becomes
  // five units, 10 bytes, with the final NUL.
  for (size_t pos = 0; pos < value.size() && value[pos] != '\0';) {
    size_t nul = std::min(value.find('\0', pos), value.size());
    text += platform::ToUtf16(value.substr(pos, nul - pos));
    text += u'\0';
    pos = nul + 1;
  }
  text += u'\0';
  return RegSetValueEx(k.get(), wide.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(text.data()),
                       static_cast<DWORD>(text.size() * sizeof(char16_t))) == ERROR_SUCCESS;
}

// A missing key or value gives false, whereas DeleteKey counts a missing key as success.
bool RegistrySettings::Delete(Root root, const std::string& key, const std::string& name) {
  Key k(root, key, false);
  if (!k) return false;
  std::u16string wide = platform::ToUtf16(name);
  return RegDeleteValue(k.get(), wide.c_str()) == ERROR_SUCCESS;
}

bool RegistrySettings::DeleteKey(Root root, const std::string& key) {
  std::u16string wide = platform::ToUtf16(key);
  LONG r = RegDeleteKey(RootKey(root), wide.c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}

// Sealed with the device's protection key and kept as hex text, so that a string value holds it.
std::optional<std::string> RegistrySettings::Seal(const std::string& clear) {
  DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
  DATA_BLOB out{};
  // The flag makes the call fail instead of showing a prompt.
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) return std::nullopt;
  // Hex doubles the length. GetString takes at most 4096 units with the terminator, so a protected
  // blob above 2047 bytes could not be read back through it.
  std::string hex = BytesToHex(std::string_view(reinterpret_cast<const char*>(out.pbData), out.cbData));
  // The API allocated this buffer, so it is freed here once the hex copy exists.
  LocalFree(out.pbData);
  return hex;
}

std::optional<std::string> RegistrySettings::Unseal(const std::string& sealed) {
  // Only whole hex pairs are decoded, so a setting stored as ordinary text is normally turned away
  // here.
  if (sealed.empty() || !IsHexText(sealed) || sealed.size() % 2) return std::nullopt;
  std::string bytes = HexToBytes(sealed);
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return std::nullopt;
  }
  std::string clear(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return clear;
}

}  // namespace ril
