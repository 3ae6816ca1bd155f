/*
 * Reads and writes settings in the registry, with lookups by id on top of small typed helpers.
 * NumberSetting, StringSetting and FolderSetting use the id as an index into a table and reject an
 * id that is out of range or differs from the one in its row. Two voicemail settings use a key
 * built from the class name, which is itself a string setting. Failures come back as a fallback,
 * an empty string or 0 rather than as error codes.
 */
#include <algorithm>
#include <vector>

#include "messaging/voicemail/framework/files.h"
#include "messaging/voicemail/framework/settings.h"

namespace messaging::voicemail {
namespace {

constexpr std::u16string_view kMsgTypesKey = u"\\Software\\Microsoft\\Inbox\\MsgTypes\\IPM\\";
constexpr std::u16string_view kUiKey = u"\\SOFTWARE\\Quillux\\Quillux MMS UA\\Config\\UI";

// Owns one registry handle and closes it at the end of its scope. A failed open leaves get() null,
// so users test it first. The bool of the second constructor only selects that overload; its value
// isn't used.
class Key {
 public:
  // Opens `path` under `root`, creating it when missing.
  Key(HKEY root, std::u16string_view path) {
    const std::u16string p(path);
    DWORD disposition = 0;
    if (RegCreateKeyEx(root, p.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                       &key_, &disposition) != ERROR_SUCCESS) {
      key_ = nullptr;
    }
  }
  // Opens an existing key only.
  Key(HKEY root, std::u16string_view path, bool) {
    const std::u16string p(path);
    if (RegOpenKeyEx(root, p.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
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

// Accepts only a REG_DWORD of exactly 4 bytes. On failure the output is left alone, so a caller's
// default survives.
bool ReadDword(HKEY key, std::u16string_view name, DWORD* value) {
  const std::u16string n(name);
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (RegQueryValueEx(key, n.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof(data)) {
    return false;
  }
  *value = data;
  return true;
}

// The buffer has one character more than allowed, which is how a value that is too long is
// noticed. With max_chars 4, five characters without a terminator give length 5 and an empty
// result; a value too big for the buffer fails in the query itself.
std::u16string ReadString(HKEY key, std::u16string_view name, size_t max_chars) {
  if (key == nullptr) return {};
  const std::u16string n(name);
  std::vector<char16_t> buffer(max_chars + 1, u'\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
  if (RegQueryValueEx(key, n.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return {};
  }
  // A value without its terminator is taken whole; one that fills the buffer without a NUL is
  // longer than allowed.
  const size_t chars = size / sizeof(char16_t);
  const auto end = std::find(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(chars), u'\0');
  const size_t length = static_cast<size_t>(end - buffer.begin());
  if (length > max_chars) return {};
  return std::u16string(buffer.data(), length);
}

// The voicemail class name without its "IPM." prefix; empty when shorter.
std::u16string VoiceMailTypeKey() {
  // The first four characters are dropped without being compared. This lookup uses a different id
  // from the one that calls back here, so StringSetting nests only once.
  const std::u16string name = StringSetting(kVoiceMailClassName);
  if (name.size() <= 4) return {};
  return std::u16string(kMsgTypesKey) + name.substr(4);
}

bool InRange(int id, int count) { return id >= 0 && id < count; }

}  // namespace

uint32_t NumberSetting(int id) {
  if (!InRange(id, kNumberSettingCount)) return 0;
  const NumberSettingRow& row = NumberSettingTable()[static_cast<size_t>(id)];
  if (row.id != id) return 0;
  // Worked out rather than stored: 1 if the class has its key under the current user, otherwise 0.
  if (id == kVoiceMailTypeRegistered) {
    const std::u16string key = VoiceMailTypeKey();
    return key.empty() ? 0 : static_cast<uint32_t>(KeyHasSubkey(HKEY_CURRENT_USER, key));
  }
  return ReadDwordValue(row.root, row.key, row.name, static_cast<DWORD>(row.fallback));
}

std::u16string StringSetting(int id) {
  if (!InRange(id, kStringSettingCount)) return {};
  const StringSettingRow& row = StringSettingTable()[static_cast<size_t>(id)];
  if (row.id != id) return {};
  if (id == kVoiceMailTypeName) {
    const std::u16string key = VoiceMailTypeKey();
    return key.empty() ? std::u16string() : ReadStringValue(row.root, key, row.name, kSettingMaxChars);
  }
  return ReadStringValue(row.root, row.key, row.name, kSettingMaxChars);
}

// Besides reading the path, this prepares it. An absent or empty value is replaced by the path in
// the table row, and for rows marked as folders the folder is created if missing and the result
// ends in a backslash, so a file name can be appended directly. The path is returned whether or
// not the creation worked.
std::u16string FolderSetting(int id) {
  if (!InRange(id, kFolderSettingCount)) return {};
  const FolderSettingRow& row = FolderSettingTable()[static_cast<size_t>(id)];
  if (row.id != id) return {};
  std::u16string path = ReadStringValue(HKEY_LOCAL_MACHINE, FolderSettingKey(id), row.name, kSettingMaxChars);
  if (path.empty()) path = row.path;
  if (row.folder_flag == 1) {
    if (!FileExists(path)) CreatePath(path);
    if (path.back() != u'\\') path += u'\\';
  }
  return path;
}

int WriteDwordValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD value, bool flush) {
  const Key k(root, key);
  if (k.get() == nullptr) return 0;
  const std::u16string n(name);
  if (RegSetValueEx(k.get(), n.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) !=
      ERROR_SUCCESS) {
    return 0;
  }
  // A failed flush isn't reported; the value counts as written once RegSetValueEx succeeds.
  if (flush) RegFlushKey(k.get());
  return 1;
}

// Opens the key with the creating constructor, as the other value readers do, so reading from an
// absent key adds an empty one. The fallback covers a missing value and one of another type.
DWORD ReadDwordValue(HKEY root, std::u16string_view key, std::u16string_view name, DWORD fallback) {
  const Key k(root, key);
  DWORD value = 0;
  return k.get() != nullptr && ReadDword(k.get(), name, &value) ? value : fallback;
}

// On entry size holds the buffer's capacity in bytes, and on return the length of the data. The
// value type is dropped, so the caller has to know what it asked for.
int ReadRawValue(HKEY root, std::u16string_view key, std::u16string_view name, void* buffer, DWORD* size) {
  const Key k(root, key);
  if (k.get() == nullptr || size == nullptr) return 0;
  const std::u16string n(name);
  DWORD type = 0;
  return RegQueryValueEx(k.get(), n.c_str(), nullptr, &type, static_cast<BYTE*>(buffer), size) == ERROR_SUCCESS ? 1 : 0;
}

std::u16string ReadStringValue(HKEY root, std::u16string_view key, std::u16string_view name, size_t max_chars) {
  const Key k(root, key);
  return ReadString(k.get(), name, max_chars);
}

// Splits the path at its last backslash and looks for the final part among the subkeys of the
// rest. The parent is opened with the constructor that never creates, so asking doesn't change the
// registry. Names must match exactly, including case.
int KeyHasSubkey(HKEY root, std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  if (path.empty() || slash == std::u16string_view::npos) return 0;
  const std::u16string_view wanted = path.substr(slash + 1);
  const Key k(root, path.substr(0, slash), true);
  if (k.get() == nullptr) return 0;
  for (DWORD index = 0;; ++index) {
    char16_t name[kSettingMaxChars + 1] = {};
    // Reset on every pass, because RegEnumKeyEx overwrites it with the length of the name it
    // found.
    DWORD chars = kSettingMaxChars + 1;
    const LONG result = RegEnumKeyEx(k.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;  // longer than any name looked for
    if (result != ERROR_SUCCESS) return 0;
    if (std::u16string_view(name, chars) == wanted) return 1;
  }
}

void WriteForwardMarker() { WriteDwordValue(HKEY_LOCAL_MACHINE, kUiKey, u"Quillux_IPC_Name", 4096, true); }

// The upper limit is applied last and so wins over the minimum. A setting of 500 with a maximum of
// 5000 gives 2000; 700000 with a maximum of 900000 gives 600000; with a maximum of 1000 the result
// is 1000 whatever the setting is.
uint32_t DefaultSlideDuration() {
  const uint32_t cap = std::min<uint32_t>(NumberSetting(kMaxDuration), 600000);
  return std::min(std::max<uint32_t>(NumberSetting(kSlideDuration), 2000), cap);
}

}  // namespace messaging::voicemail
