// The remind time's parser on any text (byte pairs as UTF-16 units): a text it takes is 14
// digits and formats back to itself; AddTime on what it took keeps every field in range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gps/ephemsched/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u16string text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  const auto parsed = gps::ephemsched::ParseRemindTime(text);
  if (!parsed) return 0;
  if (gps::ephemsched::FormatRemindTime(*parsed) != text) std::abort();
  const uint32_t days = size > 0 ? data[0] * 1000u : 0;
  const SYSTEMTIME later = gps::ephemsched::AddTime(*parsed, 59, 59, 23, days);
  if (gps::ephemsched::IsSet(*parsed) &&
      (later.wMonth < 1 || later.wMonth > 12 || later.wDay < 1 || later.wDay > 31 || later.wHour > 23 ||
       later.wMinute > 59 || later.wSecond > 59 || later.wDayOfWeek > 6)) {
    std::abort();
  }
  return 0;
}
