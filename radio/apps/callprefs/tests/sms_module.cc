// The SMS library as the More page finds it by name ("sms.dll"): SmsSetBroadcastMsgRanges
// records each record it is given (the size its first word names) under HKLM
// "Software\CallprefsTest\Sms" as "Record<n>", and their number as "Count".
#include <cstring>
#include <string>

#include "platform/kernel/text.h"
#include "platform/kernel/types.h"
#include "platform/registry/registry.h"

namespace {
constexpr char16_t kKey[] = u"Software\\CallprefsTest\\Sms";
constexpr uint32_t kMaxRecord = 20 + 8 * 1000;
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT SmsSetBroadcastMsgRanges(const void* ranges) {
  if (ranges == nullptr) return E_INVALIDARG;
  uint32_t size = 0;
  std::memcpy(&size, ranges, 4);
  if (size < 4 || size > kMaxRecord) return E_INVALIDARG;
  const DWORD count = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, kKey, u"Count", 0);
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return E_FAIL;
  }
  const std::u16string name = u"Record" + platform::ToUtf16(std::to_string(count));
  RegSetValueEx(key, name.c_str(), 0, REG_BINARY, static_cast<const BYTE*>(ranges), size);
  RegCloseKey(key);
  platform::reg::WriteDword(HKEY_LOCAL_MACHINE, kKey, u"Count", count + 1);
  return S_OK;
}
