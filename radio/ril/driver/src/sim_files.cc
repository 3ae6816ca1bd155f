/*
 * Turns a +CPBS answer into a fixed binary record and formats number lists for commands;
 * BuildClassList expands its mask into single-value ranges and leaves the text and its length
 * limit to BuildRangeList.
 */
#include "radio/ril/driver/sim_files.h"

#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"

namespace ril {

std::optional<std::string> ParsePhonebookOptions(const std::string& text) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  std::string storage;
  uint32_t used = 0, total = 0;
  if (!MatchStringBeginning(p, "+CPBS: ", p) || !ParseQuotedString(p, storage, 16, p) || *p++ != ',' ||
      !ParseUInt(p, true, used, p) || *p++ != ',' || !ParseUInt(p, true, total, p)) {
    return std::nullopt;
  }
  // Five 32-bit words, the first being the record's own size in bytes; the storage name is parsed
  // but not passed on.
  uint32_t rec[5] = {20, 0x7, 0, used, total};
  return std::string(reinterpret_cast<const char*>(rec), sizeof rec);
}

std::string BuildRangeList(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, size_t max) {
  std::string out;
  for (const auto& [first, last] : ranges) {
    // The ranges {0,0} and {5,7} give "0,5-7".
    std::string item = (out.empty() ? "" : ",") + std::to_string(first);
    if (last != first) item += "-" + std::to_string(last);
    // The list stops before an item that would not fit with its terminator.
    if (out.size() + item.size() + 1 > max) break;
    out += item;
  }
  return out;
}

std::string BuildClassList(uint32_t mask, size_t max) {
  if ((mask & kAllDataCodings) == kAllDataCodings) return {};
  std::vector<std::pair<uint32_t, uint32_t>> values;
  // Values follow bit order, not numeric order: bits 0, 1 and 16 give "15,0,32".
  for (uint32_t bit = 0; bit < 21; ++bit) {
    if (!(mask >> bit & 1)) continue;
    // Bit 0 is the unspecified language (15), bits 1-15 the codings 0-14, bits 16-20 32-36.
    uint32_t value = bit == 0 ? 15 : bit <= 15 ? bit - 1 : bit + 16;
    values.emplace_back(value, value);
  }
  return BuildRangeList(values, max);
}

}  // namespace ril
