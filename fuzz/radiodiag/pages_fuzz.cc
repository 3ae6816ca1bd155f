#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "radio/tools/radiodiag/pages.h"

// The first byte picks the page; the rest is split into the page's records (and read as a
// signal-quality answer). Every row must have its value, none read outside its record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int page = data[0] % radiodiag::kPageCount;
  std::span<const uint8_t> rest(data + 1, size - 1);
  std::vector<std::span<const uint8_t>> records;
  const size_t parts = radiodiag::Page(page).codes.size();
  const size_t each = rest.size() / parts;
  for (size_t i = 0; i < parts; ++i) records.push_back(rest.subspan(i * each, i + 1 == parts ? rest.size() - i * each : each));
  const radiodiag::SignalInfo signal = radiodiag::ParseSignalQuality(rest.data(), static_cast<uint32_t>(rest.size()));
  const auto values = radiodiag::RowValues(page, records, signal);
  if (values.size() != radiodiag::RowNames(page).size()) __builtin_trap();
  for (const auto& v : values) {
    if (v.size() > 300) __builtin_trap();
  }
  return 0;
}
