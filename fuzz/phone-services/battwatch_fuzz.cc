// The battery service's power-record reader fed arbitrary bytes: nothing may be read past the
// record, and a record it accepts is a power-information record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "radio/services/battwatch/battwatch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact copy, so that the sanitizer sees any read past the end.
  std::vector<uint8_t> record(data, data + size);
  auto info = battwatch::ReadPowerRecord(record.empty() ? nullptr : record.data(), static_cast<DWORD>(record.size()));
  if (info && (record.size() < 35 || record[0] != battwatch::kPowerInfoChange)) std::abort();
  return 0;
}
