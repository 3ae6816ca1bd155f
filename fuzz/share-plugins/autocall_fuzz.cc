// The hand-over record's reader (VSAutoCallData, 1544 bytes) over any registry values: the input
// is cut into five values (a type byte, a length byte, then the data) written as VS_TYPE,
// VS_SOURCE, VS_CONTACTNAME, VS_PHONENUMBER and VS_FILEPATH; every string read back is
// terminated inside its field and at most 128 characters long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/registry/registry.h"
#include "platform/testing/testing.h"
#include "share/plugins/sharepadres.h"
#include "share/plugins/sharepadres/src/vsdata.h"

namespace {

constexpr DWORD kTypes[] = {REG_DWORD, REG_SZ, REG_BINARY, REG_MULTI_SZ};

size_t Terminated(const char16_t* field, size_t chars) {
  for (size_t i = 0; i < chars; ++i) {
    if (field[i] == u'\0') return i;
  }
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* device = new platform::testing::TestDevice();
  (void)device;
  HKEY key = nullptr;
  if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, share::plugins::kVSDataKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    std::abort();
  }
  static const char16_t* kNames[] = {u"VS_TYPE", u"VS_SOURCE", u"VS_CONTACTNAME", u"VS_PHONENUMBER", u"VS_FILEPATH"};
  size_t at = 0;
  for (const char16_t* name : kNames) {
    RegDeleteValue(key, name);
    if (at + 2 > size) continue;
    const DWORD type = kTypes[data[at] % 4];
    const size_t length = std::min<size_t>(size_t{data[at + 1]} * 2, size - at - 2);
    RegSetValueEx(key, name, 0, type, data + at + 2, static_cast<DWORD>(length));
    at += 2 + length;
  }
  RegCloseKey(key);
  share::plugins::VSAutoCallData record;
  std::memset(&record, 0x41, sizeof record);
  share::plugins::ReadAutoCallData(&record);
  if (Terminated(record.szContactName, 256) > 128 || Terminated(record.szPhoneNumber, 256) > 128 ||
      Terminated(record.szFilePath, 256) > 128) {
    std::abort();
  }
  return 0;
}
