/*
 * Reads, writes and deletes single registry values below a root key. A read opens an existing key
 * and accepts only a DWORD, while both writers go through one helper that creates the key if it is
 * absent, stores the value and flushes it. A failed write is dropped without telling the caller; a
 * failed read gives nullopt and a failed delete false.
 */
#include "radio/services/proactord/settings.h"

namespace proactord {
namespace {

HKEY CreateKey(HKEY root, const char16_t* key_name) {
  HKEY key = nullptr;
  DWORD disposition = 0;
  if (RegCreateKeyEx(root, key_name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition) != ERROR_SUCCESS) {
    return nullptr;
  }
  return key;
}

void Store(HKEY root, const char16_t* key_name, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = CreateKey(root, key_name);
  if (!key) return;
  RegSetValueEx(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegFlushKey(key);
  RegCloseKey(key);
}

}  // namespace

std::optional<DWORD> ReadSetting(HKEY root, const char16_t* key_name, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG r = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A short string could fit the four bytes too, so the type is checked as well as the size.
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof value) return std::nullopt;
  return value;
}

void WriteSetting(HKEY root, const char16_t* key, const char16_t* name, DWORD value) {
  Store(root, key, name, REG_DWORD, &value, sizeof value);
}

void WriteSetting(HKEY root, const char16_t* key, const char16_t* name, std::u16string_view text) {
  // The view need not end in a NUL. The copy does, and the stored size counts it: "ab" takes 6
  // bytes.
  std::u16string data(text);
  Store(root, key, name, REG_SZ, data.c_str(), static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
}

bool DeleteSetting(HKEY root, const char16_t* key_name, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, key_name, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  const bool deleted = RegDeleteValue(key, name) == ERROR_SUCCESS;
  if (deleted) RegFlushKey(key);
  RegCloseKey(key);
  return deleted;
}

}  // namespace proactord
