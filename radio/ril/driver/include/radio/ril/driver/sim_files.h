// SIM data the driver builds or reads itself: the phonebook options and the channel and language lists of the cell-broadcast set-up. Pure: text
// and bytes in, values out; every function refuses malformed input instead of guessing. The SIM
// answers, file headers, emergency numbers and the USIM phonebook table are the SIM family's
// parsers (radio/ril/families/sim/parse.h), which the SIM-ready sequence uses too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ril {

// "+CPBS: "storage",used,total" as the 20-byte phonebook-options result {size 20, parameter mask
// 7, storage 0, used entries, total entries}.
std::optional<std::string> ParsePhonebookOptions(const std::string& text);

// "0,50,100-200": ranges of cell-broadcast channels for a buffer of `max` characters with its
// terminator; the list stops before the first item that would not fit.
std::string BuildRangeList(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, size_t max);
// The cell-broadcast data codings of a 21-bit mask as such a list, in bit order: bit 0 is 15,
// bits 1-15 are 0-14, bits 16-20 are 32-36 ("0,1,15"); all 21 bits are the empty list.
constexpr uint32_t kAllDataCodings = 0x1FFFFF;
std::string BuildClassList(uint32_t mask, size_t max);

}  // namespace ril
