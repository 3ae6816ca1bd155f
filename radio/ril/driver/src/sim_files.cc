#include "radio/ril/driver/sim_files.h"

#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/parse.h"

namespace ril {
namespace {

uint8_t Byte(std::string_view bytes, size_t i) { return static_cast<uint8_t>(bytes[i]); }

// The value of a BER-TLV tag inside `bytes` (one-byte tags and lengths below 0x80).
std::optional<std::string_view> FindTag(std::string_view bytes, uint8_t tag) {
  size_t i = 0;
  while (i + 2 <= bytes.size()) {
    uint8_t t = Byte(bytes, i);
    size_t len = Byte(bytes, i + 1);
    if (len >= 0x80 || i + 2 + len > bytes.size()) return std::nullopt;
    if (t == tag) return bytes.substr(i + 2, len);
    i += 2 + len;
  }
  return std::nullopt;
}

constexpr char kBcdDigits[] = "0123456789*#abc";

char BcdDigit(uint8_t nibble) { return nibble < 15 ? kBcdDigits[nibble] : '\0'; }

}  // namespace

std::optional<SimFileHeader> ParseFileHeader(std::string_view bytes) {
  SimFileHeader h;
  if (!bytes.empty() && Byte(bytes, 0) == 0x62) {
    if (bytes.size() < 2 || Byte(bytes, 1) + 2u > bytes.size()) return std::nullopt;
    std::string_view fcp = bytes.substr(2, Byte(bytes, 1));
    auto descriptor = FindTag(fcp, 0x82);
    if (!descriptor || descriptor->empty()) return std::nullopt;
    uint8_t kind = Byte(*descriptor, 0) & 0x07;
    if (kind == 1) {
      auto size = FindTag(fcp, 0x80);
      if (!size || size->size() < 2) return std::nullopt;
      h.structure = SimFileHeader::kTransparent;
      h.count = 1;
      h.length = Byte(*size, 0) << 8 | Byte(*size, 1);
      return h;
    }
    if ((kind == 2 || kind == 6) && descriptor->size() >= 5) {
      h.structure = SimFileHeader::kRecords;
      h.length = Byte(*descriptor, 2) << 8 | Byte(*descriptor, 3);
      h.count = Byte(*descriptor, 4);
      return h.length ? std::optional(h) : std::nullopt;
    }
    return std::nullopt;
  }
  if (bytes.size() < 15) return std::nullopt;
  uint32_t size = Byte(bytes, 2) << 8 | Byte(bytes, 3);
  switch (Byte(bytes, 13)) {
    case 0:
      h.structure = SimFileHeader::kTransparent;
      h.count = 1;
      h.length = size;
      return h;
    case 1:
    case 3:
      if (Byte(bytes, 14) == 0) return std::nullopt;
      h.structure = SimFileHeader::kRecords;
      h.length = Byte(bytes, 14);
      h.count = size / h.length;
      return h;
    default:
      return std::nullopt;
  }
}

std::optional<SimAnswer> ParseSimAnswer(const std::string& text, std::string_view prefix) {
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  std::string head(prefix);
  SimAnswer a;
  if (!MatchStringBeginning(p, head.c_str(), p) || !ParseUInt(p, true, a.sw1, p) || *p != ',') return std::nullopt;
  ++p;
  if (!ParseUInt(p, true, a.sw2, p)) return std::nullopt;
  if (*p == ',') {
    ++p;
    const char* end = std::strchr(p, '\r');
    if (!end) return std::nullopt;
    std::string_view hex(p, static_cast<size_t>(end - p));
    if (!hex.empty() && !IsHexText(hex.substr(0, hex.size() & ~size_t{1}))) return std::nullopt;
    a.data = HexToBytes(hex);
    p = end;
  }
  if (p[0] != '\r' || p[1] != '\n') return std::nullopt;
  return a;
}

std::string SimAnswerRecord(const SimAnswer& answer) {
  uint32_t head[4] = {static_cast<uint32_t>(16 + answer.data.size()), answer.data.empty() ? 3u : 7u, answer.sw1,
                      answer.sw2};
  std::string record(reinterpret_cast<const char*>(head), sizeof head);
  return record + answer.data;
}

std::vector<std::string> DecodeEmergencyNumbers(std::string_view bytes) {
  std::vector<std::string> numbers;
  for (size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    std::string number;
    for (size_t k = 0; k < 3; ++k) {
      uint8_t b = Byte(bytes, i + k);
      char lo = BcdDigit(b & 0xF), hi = BcdDigit(b >> 4);
      if (!lo) break;
      number.push_back(lo);
      if (!hi) break;
      number.push_back(hi);
    }
    if (!number.empty()) numbers.push_back(number);
  }
  return numbers;
}

std::vector<PhonebookFile> ParsePhonebookReference(std::string_view record) {
  std::vector<PhonebookFile> files;
  size_t i = 0;
  while (i + 2 <= record.size()) {
    uint8_t group = Byte(record, i);
    size_t len = Byte(record, i + 1);
    if (group == 0xFF || len >= 0x80 || i + 2 + len > record.size()) break;
    if (group == 0xA8 || group == 0xA9 || group == 0xAA) {
      std::string_view inner = record.substr(i + 2, len);
      size_t k = 0;
      while (k + 2 <= inner.size()) {
        uint8_t tag = Byte(inner, k);
        size_t n = Byte(inner, k + 1);
        if (k + 2 + n > inner.size()) break;
        if (n >= 2) files.push_back({group, tag, static_cast<uint16_t>(Byte(inner, k + 2) << 8 | Byte(inner, k + 3))});
        k += 2 + n;
      }
    }
    i += 2 + len;
  }
  return files;
}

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
