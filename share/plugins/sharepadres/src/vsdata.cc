/*
 * Reads and writes the values under kVSDataKey in HKEY_LOCAL_MACHINE. The free functions build a
 * VSDataKey on the stack, test it as a bool and go through its typed getters and setters, and the
 * handle closes when they return. The two functions that write create a missing key, while the
 * reader does not, so a missing key leaves the caller's record alone.
 */
#include "share/plugins/sharepadres/src/vsdata.h"

#include <algorithm>

#include "share/plugins/common.h"

namespace share::plugins {

VSDataKey::VSDataKey(bool create) {
  const LONG result = create ? RegCreateKeyEx(HKEY_LOCAL_MACHINE, kVSDataKey, 0, nullptr, 0, 0, nullptr, &key_, nullptr)
                             : RegOpenKeyEx(HKEY_LOCAL_MACHINE, kVSDataKey, 0, 0, &key_);
  // A null key_ is the sole sign of failure: operator bool and the destructor both go by it.
  if (result != ERROR_SUCCESS) key_ = nullptr;
}

VSDataKey::~VSDataKey() {
  if (key_ != nullptr) RegCloseKey(key_);
}

std::optional<DWORD> VSDataKey::Dword(const char16_t* name) const {
  DWORD type = 0, data = 0, size = sizeof data;
  // size comes back as the stored length, so a shorter value is refused although the query
  // succeeded.
  if (RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
      size != sizeof data || (type != REG_DWORD && type != REG_BINARY)) {
    return std::nullopt;
  }
  return data;
}

std::u16string VSDataKey::String(const char16_t* name) const {
  char16_t buffer[260] = {};
  // A byte count: 128 characters with their terminator take 258 and fit, 129 take 260 and the
  // query fails.
  DWORD type = 0, size = 259;
  if (RegQueryValueEx(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  // A value stored without its terminator fits 129 characters into the limit: still too long.
  const auto text = FieldText(buffer, std::min<size_t>(size / 2, 259));
  return text.size() <= 128 ? std::u16string(text) : std::u16string();
}

void VSDataKey::SetDword(const char16_t* name, DWORD data) const {
  RegSetValueEx(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

void VSDataKey::SetString(const char16_t* name, std::u16string_view text) const {
  // The view may lack a terminator; the copy supplies one, and size() + 1 stores it too.
  const std::u16string value(text);
  RegSetValueEx(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                static_cast<DWORD>((value.size() + 1) * 2));
}

void VSDataKey::Delete(const char16_t* name) const { RegDeleteValue(key_, name); }

bool SetAutoState(DWORD state, bool reset_message_flag) {
  VSDataKey key(true);
  if (!key) return false;
  const DWORD current = key.Dword(u"VS_AUTOMAKEVSCALL").value_or(PPG_VSA_NONE);
  // From 0 a request for 2 is refused and 1 accepted; from 2 a request for 1 is refused and 0
  // accepted.
  if (state == current || (state == PPG_VSA_STORED && current != PPG_VSA_NONE) ||
      (state == PPG_VSA_ARMED && current != PPG_VSA_STORED)) {
    return false;
  }
  key.SetDword(u"VS_AUTOMAKEVSCALL", state);
  if (state == PPG_VSA_ARMED && reset_message_flag) key.SetDword(u"VS_AutoVSMsg", 0);
  return true;
}

void ReadAutoCallData(VSAutoCallData* data) {
  if (data == nullptr) return;
  VSDataKey key(false);
  if (!key) return;
  data->VS_TYPE = key.Dword(u"VS_TYPE").value_or(0);
  data->VS_SOURCE = key.Dword(u"VS_SOURCE").value_or(0);
  CopyField(data->szContactName, key.String(u"VS_CONTACTNAME"));
  CopyField(data->szPhoneNumber, key.String(u"VS_PHONENUMBER"));
  CopyField(data->szFilePath, key.String(u"VS_FILEPATH"));
}

void WriteAutoCallData(const VSAutoCallData& data) {
  VSDataKey key(true);
  if (!key) return;
  key.SetDword(u"VS_TYPE", data.VS_TYPE);
  key.SetDword(u"VS_SOURCE", data.VS_SOURCE);
  key.SetString(u"VS_CONTACTNAME", FieldText(data.szContactName));
  key.SetString(u"VS_PHONENUMBER", FieldText(data.szPhoneNumber));
  key.SetString(u"VS_FILEPATH", FieldText(data.szFilePath));
}

}  // namespace share::plugins
