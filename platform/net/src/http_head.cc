/*
 * Finds and parses the head of an HTTP/1.x answer and decodes a chunked body, refusing forms that
 * would leave the end of the answer in doubt. HttpHeadLength tells when enough bytes have arrived
 * for ParseHttpHead, whose chunked flag says that the bytes after the head are for a
 * ChunkedDecoder. The parser keeps nothing between calls; the decoder keeps its phase and its
 * unfinished line, so a body may be cut at any byte.
 */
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

// Whether the comma-separated list `options` holds `token` (case-insensitive).
bool ListHolds(std::string_view options, std::string_view token) {
  // For "keep-alive, close" the first pass compares "keep-alive" and drops 11 characters, comma
  // included; the second compares "close" after trimming. Without a comma substr takes the whole
  // rest, and the list is then emptied.
  while (!options.empty()) {
    const size_t comma = options.find(',');
    if (SameNameIgnoringCase(TrimBlanks(options.substr(0, comma)), token)) return true;
    options.remove_prefix(comma == std::string_view::npos ? options.size() : comma + 1);
  }
  return false;
}

}  // namespace

// The result points into fields, so it holds only while this head exists and its fields stay
// unchanged.
const std::string* HttpHead::Field(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (SameNameIgnoringCase(key, name)) return &value;
  }
  return nullptr;
}

// Looks for a line feed followed by "\n" or "\r\n", so mixed line ends are accepted. "A\r\n\r\n"
// matches at index 2 and gives 5. Input ending in "\n\r" still gives 0, so the next call needs the
// earlier bytes again.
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
      parsed.minor_version = line[7] - '0';
      parsed.status = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
      first = false;
      continue;
    }
    if (line.empty()) break;  // the blank line ends the head
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = line.substr(0, colon);
    // This also refuses a blank before the colon and a line that starts with a blank to continue
    // the field above.
    if (!std::all_of(name.begin(), name.end(), TokenChar)) return std::nullopt;
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (SameNameIgnoringCase(name, "Content-Length")) {
      const auto length = DecimalLength(value);
      // Repeated fields are compared as numbers: "5" and "05" agree, "5" and "6" refuse the head.
      if (!length || (parsed.content_length && *parsed.content_length != *length)) return std::nullopt;
      parsed.content_length = length;
    } else if (SameNameIgnoringCase(name, "Transfer-Encoding")) {
      if (parsed.chunked || !SameNameIgnoringCase(value, "chunked")) return std::nullopt;
      parsed.chunked = true;
    } else if (SameNameIgnoringCase(name, "Connection")) {
      parsed.close = parsed.close || ListHolds(value, "close");
    }
    parsed.fields.emplace_back(name, value);
  }
  // Checked after the loop because the two fields may come in either order; first is still true
  // when the head was empty.
  if (first || (parsed.chunked && parsed.content_length)) return std::nullopt;
  return parsed;
}

// Judges the finished line in line_ by the current phase and moves to the next phase. On false,
// Feed sets kFailed.
bool ChunkedDecoder::EndLine() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  switch (phase_) {
    case Phase::kSize: {
      // "<hex digits>[ blanks][;extensions]"
      size_t digits = 0;
      uint64_t size = 0;
      for (; digits < line_.size(); ++digits) {
        const char c = line_[digits];
        int value = -1;
        if (c >= '0' && c <= '9') value = c - '0';
        else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
        if (value < 0) break;
        size = size * 16 + static_cast<uint64_t>(value);
      }
      // Fifteen digits fill 60 bits, so an accepted size has not overflowed; a longer run may have
      // wrapped above but is refused here. Leading zeros count as digits. "1A;x" gives 1 * 16 + 10
      // = 26.
      if (digits == 0 || digits > 15) return false;
      const std::string_view rest = TrimBlanks(std::string_view(line_).substr(digits));
      if (!rest.empty() && rest.front() != ';') return false;
      left_ = size;
      phase_ = size == 0 ? Phase::kTrailer : Phase::kData;
      return true;
    }
    case Phase::kDataEnd:
      if (!line_.empty()) return false;
      phase_ = Phase::kSize;
      return true;
    case Phase::kTrailer:
      if (line_.empty()) phase_ = Phase::kDone;
      return true;
    default:
      return false;
  }
}

// For "3\r\nabc\r\n0\r\n\r\n" the phases run kSize, kData with left_ 3, kDataEnd, kSize, kTrailer,
// kDone. On failure the offending byte counts as taken, and data decoded before it stays in out.
size_t ChunkedDecoder::Feed(std::string_view in, std::string* out) {
  size_t taken = 0;
  while (taken < in.size() && phase_ != Phase::kDone && phase_ != Phase::kFailed) {
    if (phase_ == Phase::kData) {
      // The minimum is taken in 64 bits, so a large left_ is not cut down before the comparison
      // where size_t is narrower.
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left_, in.size() - taken));
      out->append(in.substr(taken, n));
      taken += n;
      left_ -= n;
      if (left_ == 0) phase_ = Phase::kDataEnd;
      continue;
    }
    const char c = in[taken++];
    // The count includes line breaks and runs over all trailer lines and calls, so many short
    // fields cannot pass the bound.
    if (phase_ == Phase::kTrailer && ++trailer_ > kMaxChunkTrailer) {
      phase_ = Phase::kFailed;
      break;
    }
    // Chunk data was handled above, so a NUL is refused only in size lines, line breaks and
    // trailers.
    if (c == '\0') {
      phase_ = Phase::kFailed;
      break;
    }
    if (c != '\n') {
      if (line_.size() >= kMaxChunkLine) {
        phase_ = Phase::kFailed;
        break;
      }
      line_.push_back(c);
      continue;
    }
    const bool good = EndLine();
    line_.clear();
    if (!good) phase_ = Phase::kFailed;
  }
  return taken;
}

}  // namespace platform::net
