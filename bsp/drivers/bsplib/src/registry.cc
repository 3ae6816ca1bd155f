/*
 * Reads and writes single registry values for the drivers. Each helper opens its key through the
 * Key class, does its work and lets the destructor close the handle, so early returns leak
 * nothing. Except for RegSetStringExisting, the helpers create a missing subkey, even when they
 * only read.
 */
#include "bsp/bsplib/bsplib.h"

#include <vector>

namespace bsp {
namespace {

// Owns one open key. A failed open leaves the handle null, which callers test through get();
// copying is disabled because two owners would close the handle twice.
class Key {
 public:
  Key(HKEY root, LPCWSTR subkey, bool existing_only) {
    const LONG result = existing_only
                            ? RegOpenKeyEx(root, subkey, 0, KEY_ALL_ACCESS, &key_)
                            : RegCreateKeyEx(root, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                             &key_, nullptr);
    if (result != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

size_t Length(LPCWSTR text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

}  // namespace

BOOL RegGetDword(HKEY root, LPCWSTR subkey, LPCWSTR name, DWORD* value) {
  Key key(root, subkey, false);
  if (!key.get() || value == nullptr) return FALSE;
  DWORD data = 0;
  DWORD type = 0;
  DWORD bytes = sizeof data;
  // The size decides whether the value fits: the string "Boardkit" takes 18 bytes with its
  // terminator and is refused. On failure *value is left untouched.
  if (RegQueryValueEx(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes) !=
          ERROR_SUCCESS ||
      bytes != sizeof data) {
    return FALSE;
  }
  *value = data;
  return TRUE;
}

BOOL RegSetDword(HKEY root, LPCWSTR subkey, LPCWSTR name, DWORD value) {
  Key key(root, subkey, false);
  return key.get() && RegSetValueEx(key.get(), name, 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&value),
                                    sizeof value) == ERROR_SUCCESS;
}

BOOL RegGetString(HKEY root, LPCWSTR subkey, LPCWSTR name, LPWSTR buffer, DWORD count) {
  if (buffer == nullptr || count == 0) return FALSE;
  Key key(root, subkey, false);
  if (!key.get()) return FALSE;
  // A value longer than the buffer is cut rather than refused: read it whole, keep the head.
  DWORD bytes = 0;
  DWORD type = 0;
  if (RegQueryValueEx(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return FALSE;
  }
  // One zero element more than the value needs, so the text is terminated even if it was stored
  // without a terminator.
  std::vector<WCHAR> data(bytes / 2 + 1, 0);
  DWORD got = static_cast<DWORD>(data.size() * 2);
  if (RegQueryValueEx(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                      &got) != ERROR_SUCCESS) {
    return FALSE;
  }
  // The rest of the buffer is filled with zeros, and the last element is then forced to 0. With
  // count 5, "Boardkit" becomes "Boar".
  for (DWORD i = 0; i < count; ++i) buffer[i] = i < data.size() ? data[i] : 0;
  buffer[count - 1] = 0;
  return TRUE;
}

BOOL RegSetString(HKEY root, LPCWSTR subkey, LPCWSTR name, LPCWSTR text) {
  if (text == nullptr) return FALSE;
  Key key(root, subkey, false);
  // Counts the terminator and two bytes per character: "Boardkit" gives (8 + 1) * 2 = 18.
  const auto bytes = static_cast<DWORD>((Length(text) + 1) * 2);
  return key.get() && RegSetValueEx(key.get(), name, 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

// Fails if the key is absent instead of creating it. `bytes` is stored as given, so it must cover
// the terminator and stay within the text's memory: 6 for "ab".
BOOL RegSetStringExisting(HKEY root, LPCWSTR subkey, LPCWSTR name, LPCWSTR text, DWORD bytes) {
  if (text == nullptr) return FALSE;
  Key key(root, subkey, true);
  return key.get() && RegSetValueEx(key.get(), name, 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

}  // namespace bsp
