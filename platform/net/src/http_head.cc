#include "platform/net/http_head.h"

#include <algorithm>

namespace platform::net {

namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool TokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::optional<uint64_t> DecimalLength(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;  // 18 digits stay below 2^63
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

const std::string* HttpHead::Field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (SameNameIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

size_t HttpHeadLength(std::string_view received) {
  for (size_t i = 0; i < received.size(); ++i) {
    if (received[i] != '\n') continue;
    if (i + 1 < received.size() && received[i + 1] == '\n') return i + 2;
    if (i + 2 < received.size() && received[i + 1] == '\r' && received[i + 2] == '\n') return i + 3;
  }
  return 0;
}

std::optional<HttpHead> ParseHttpHead(std::string_view head) {
  if (head.find('\0') != std::string_view::npos) return std::nullopt;
  HttpHead parsed;
  bool first = true;
  while (!head.empty()) {
    size_t end = head.find('\n');
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end == std::string_view::npos ? head.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      // "HTTP/1.x SSS[ reason]"
      if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || line[7] < '0' || line[7] > '9' || line[8] != ' ') {
        return std::nullopt;
      }
      const std::string_view code = line.substr(9, 3);
      if (code[0] < '1' || code[0] > '9' || code[1] < '0' || code[1] > '9' || code[2] < '0' || code[2] > '9' ||
          (line.size() > 12 && line[12] != ' ')) {
        return std::nullopt;
      }
      parsed.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      first = false;
      continue;
    }
    if (line.empty()) break;  // the blank line ends the head
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), TokenChar)) return std::nullopt;
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (SameNameIgnoringCase(name, "Content-Length")) {
      const auto length = DecimalLength(value);
      if (!length || (parsed.content_length && *parsed.content_length != *length)) return std::nullopt;
      parsed.content_length = length;
    }
    parsed.fields.emplace_back(name, value);
  }
  if (first) return std::nullopt;
  return parsed;
}

}  // namespace platform::net
