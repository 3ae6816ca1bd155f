#include "radio/ril/driver/sim_files.h"

#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"

namespace ril {
namespace {

uint8_t Byte(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

constexpr char kBcdDigits[] = "0123456789*#abc";

char BcdDigit(uint8_t nibble) { return nibble < 15 ? kBcdDigits[nibble] : '\0'; }

}  // namespace

std::optional<std::string> EncodeDialNumber(std::string_view number) {
  bool international = !number.empty() && number[0] == '+';
  if (international) number.remove_prefix(1);
  if (number.empty() || number.size() > 20) return std::nullopt;
  std::string tail(kDialNumberBytes, '\xFF');
  for (size_t i = 0; i < number.size(); ++i) {
    const char* at = std::strchr(kBcdDigits, number[i]);
    if (!at || !*at || at - kBcdDigits > 11) return std::nullopt;
    uint8_t digit = static_cast<uint8_t>(at - kBcdDigits);
    uint8_t& b = reinterpret_cast<uint8_t&>(tail[2 + i / 2]);
    b = i % 2 ? static_cast<uint8_t>((b & 0x0F) | digit << 4) : static_cast<uint8_t>(0xF0 | digit);
  }
  tail[0] = static_cast<char>(1 + (number.size() + 1) / 2);
  tail[1] = static_cast<char>(international ? 0x91 : 0x81);
  return tail;
}

std::optional<std::string> DecodeDialNumber(std::string_view tail) {
  if (tail.size() < kDialNumberBytes) return std::nullopt;
  size_t length = Byte(tail, 0);
  if (length < 2 || length > 11) return std::nullopt;
  std::string number = (Byte(tail, 1) & 0xF0) == 0x80 ? "" : "+";
  for (size_t i = 0; i < (length - 1) * 2; ++i) {
    uint8_t b = Byte(tail, 2 + i / 2);
    char digit = BcdDigit(i % 2 ? b >> 4 : b & 0xF);
    if (!digit) break;
    number.push_back(digit);
  }
  return number;
}

std::optional<std::string> ParsePhonebookOptions(const std::string& text) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  std::string storage;
  uint32_t used = 0, total = 0;
  if (!MatchStringBeginning(p, "+CPBS: ", p) || !ParseQuotedString(p, storage, 16, p) || *p++ != ',' ||
      !ParseUInt(p, true, used, p) || *p++ != ',' || !ParseUInt(p, true, total, p)) {
    return std::nullopt;
  }
  uint32_t rec[5] = {20, 0x7, 0, used, total};
  return std::string(reinterpret_cast<const char*>(rec), sizeof rec);
}

std::string BuildRangeList(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, size_t max) {
  std::string out;
  for (const auto& [first, last] : ranges) {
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
  for (uint32_t bit = 0; bit < 21; ++bit) {
    if (!(mask >> bit & 1)) continue;
    // Bit 0 is the unspecified language (15), bits 1-15 the codings 0-14, bits 16-20 32-36.
    uint32_t value = bit == 0 ? 15 : bit <= 15 ? bit - 1 : bit + 16;
    values.emplace_back(value, value);
  }
  return BuildRangeList(values, max);
}

}  // namespace ril
