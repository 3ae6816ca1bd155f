/*
 * Checks the raw text of a SIP message against configurable limits and builds the replies and log
 * text for messages that are turned down. The limits are built-in defaults overlaid with registry
 * values. The scan walks the header section with line_at, stops at the first line or header count
 * over its limit, and notes the method, the Call-ID, the To tag and the first missing mandatory
 * header. The response builder walks the request with the same helpers to copy back the headers a
 * reply needs, and keeps no state between calls.
 */
#include "ims/engine/sip_limits.h"

#include <cstdio>
#include <functional>

#include "platform/registry/registry.h"

namespace {

// Folds ASCII letters only, so the result does not depend on the locale; other bytes have to match
// exactly.
bool equals_no_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result is a view into the caller's text and must not outlive it. Text of blanks alone comes
// out empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The mandatory headers of a request in the order they are looked for, with compact forms.
struct mandatory_header {
  const char* name;
  const char* compact;
};
// The positions are used as plain numbers further down: 1 is To, 3 is Call-ID, and 0 to 4 go back
// in a response. An entry added in the middle would shift them.
constexpr mandatory_header kMandatory[] = {
    {"Via", "v"}, {"To", "t"}, {"From", "f"}, {"Call-ID", "i"}, {"CSeq", nullptr}, {"Max-Forwards", nullptr},
};
constexpr std::size_t kMandatoryCount = sizeof(kMandatory) / sizeof(kMandatory[0]);

// Gives the position in kMandatory, or -1 for a header not in it: "i" and "call-id" both give 3.
int mandatory_index(std::string_view name) {
  for (std::size_t i = 0; i < kMandatoryCount; ++i) {
    if (equals_no_case(name, kMandatory[i].name) ||
        (kMandatory[i].compact != nullptr && equals_no_case(name, kMandatory[i].compact))) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// One logical line of the header section: [start, end) without its CR LF; folds (a next line
// starting with a blank) belong to it. `next` is where the following line starts, npos when
// the line has not ended in the text.
struct logical_line {
  std::size_t start = 0, end = 0, next = std::string_view::npos;
};

// Example: "To: a", CR LF, " b", CR LF, "X". The first pass finds the LF at 6 and the blank at 7,
// so it goes on; the second finds the LF at 10 and the X at 11, which gives start 0, end 9 and
// next 11.
logical_line line_at(std::string_view text, std::size_t start) {
  logical_line l;
  l.start = start;
  std::size_t at = start;
  for (;;) {
    const std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      l.end = text.size();
      return l;
    }
    // lf > at keeps the look back within the current physical line; for a text that begins with a
    // bare LF, lf - 1 would wrap around.
    const std::size_t content_end = lf > at && text[lf - 1] == '\r' ? lf - 1 : lf;
    const std::size_t after = lf + 1;
    // The empty line ends the header section; no fold follows it.
    if (content_end == start) {
      l.end = content_end;
      l.next = after;
      return l;
    }
    // Whether a fold follows is not known until the next line's first byte is there.
    if (after >= text.size()) {
      l.end = text.size();
      return l;
    }
    // A next line that starts with a blank is a fold of this one.
    if (text[after] == ' ' || text[after] == '\t') {
      at = after;
      continue;
    }
    l.end = content_end;
    l.next = after;
    return l;
  }
}

// "METHOD SP Request-URI SP SIP/2.0", the method a token. Anything else (a status line, or text
// that is no SIP at all) is left to the decoder.
bool is_request_line(std::string_view line) {
  // "OPTIONS sip:x SIP/2.0" gives 7 and 13. With a single blank, as in "BYE SIP/2.0", both are
  // equal and there is no URI between them.
  const std::size_t first = line.find(' ');
  const std::size_t last = line.rfind(' ');
  if (first == 0 || first == std::string_view::npos || last == first) return false;
  if (!equals_no_case(line.substr(last + 1), "SIP/2.0")) return false;
  for (const char c : line.substr(0, first)) {
    const bool token = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
    if (!token) return false;
  }
  return true;
}

// A name-addr's or addr-spec's "tag" parameter: after the URI (past any '>').
bool has_tag(std::string_view value) {
  const std::size_t close = value.find('>');
  std::string_view params = close == std::string_view::npos ? value : value.substr(close + 1);
  for (std::size_t semi = params.find(';'); semi != std::string_view::npos; semi = params.find(';', semi + 1)) {
    // For ";tag=9" the name has 4 - 0 - 1 = 3 characters. If neither ';' nor '=' follows, npos
    // makes the length huge and substr takes the rest.
    const std::string_view name = trim(params.substr(semi + 1, params.find_first_of(";=", semi + 1) - semi - 1));
    if (equals_no_case(name, "tag")) return true;
  }
  return false;
}

// Returns 0 for a value that is absent, of another type or of another size. The caller reads 0 as
// not configured, so a stored 0 keeps the default and cannot turn a limit off.
DWORD read_dword(HKEY key, const char16_t* name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size) != 0 || type != REG_DWORD ||
      size != sizeof(value)) {
    return 0;
  }
  return value;
}

}  // namespace

ovx_sip_limits_st ovx_sip_read_limits() {
  ovx_sip_limits_st limits;
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, u"Software\\ZYL\\IMS", 0, KEY_READ, &key) != 0) return limits;
  // The registry can only lower this limit; the ones below can also be raised.
  if (const DWORD v = read_dword(key, u"SipMaxMessageSize"); v != 0 && v < limits.max_message) limits.max_message = v;
  if (const DWORD v = read_dword(key, u"SipMaxHeaderLine"); v != 0) limits.max_header_line = v;
  if (const DWORD v = read_dword(key, u"SipMaxHeaders"); v != 0) limits.max_headers = v;
  if (const DWORD v = read_dword(key, u"SipMaxTransactions"); v != 0) limits.max_transactions = v;
  if (const DWORD v = read_dword(key, u"SipMaxPendingInvites"); v != 0) limits.max_pending_invites = v;
  if (const DWORD v = read_dword(key, u"SipMaxCallsPerLine"); v != 0) limits.max_calls_per_line = v;
  // Held to one hour: 7200 becomes 3600.
  if (const DWORD v = read_dword(key, u"SipRetryAfter"); v != 0) limits.retry_after_s = v < 3600 ? v : 3600;
  RegCloseKey(key);
  return limits;
}

ovx_sip_scan_st ovx_sip_scan_message(std::string_view text, const ovx_sip_limits_st& limits) {
  ovx_sip_scan_st scan;
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == '\r' || text[pos] == '\n')) ++pos;
  bool present[kMandatoryCount] = {};
  bool ended = false;
  bool first = true;
  while (pos < text.size()) {
    const logical_line l = line_at(text, pos);
    const std::size_t length = l.end - l.start;
    if (length > scan.longest_line) scan.longest_line = length;
    // Tested before the unfinished-line case, so a line already past its limit is refused without
    // waiting for its end.
    if (length > limits.max_header_line) {
      scan.verdict = OVX_SIP_SCAN_LINE_TOO_LONG;
      return scan;
    }
    if (l.next == std::string_view::npos) break;
    const std::string_view line = text.substr(l.start, length);
    pos = l.next;
    if (line.empty()) {
      ended = true;
      break;
    }
    // The start line is not counted as a header, though its length was checked above.
    if (first) {
      first = false;
      scan.request = is_request_line(line);
      if (scan.request) scan.method = std::string(line.substr(0, line.find(' ')));
      continue;
    }
    // A count equal to the limit passes: with a limit of 2 the third line fails. Lines without a
    // colon count too.
    if (++scan.headers > limits.max_headers) {
      scan.verdict = OVX_SIP_SCAN_TOO_MANY_HEADERS;
      return scan;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const int index = mandatory_index(trim(line.substr(0, colon)));
    if (index < 0) continue;
    present[index] = true;
    const std::string_view value = trim(line.substr(colon + 1));
    if (index == 1) scan.to_tag = has_tag(value);
    if (index == 3) scan.call_id = std::string(value);
  }
  // Comes before the completeness test, so a text over the size limit is refused even if its
  // header section has not ended.
  if (text.size() > limits.max_message) {
    scan.verdict = OVX_SIP_SCAN_TOO_LARGE;
    return scan;
  }
  if (!ended) {
    scan.verdict = OVX_SIP_SCAN_INCOMPLETE;
    return scan;
  }
  // A missing header leaves the verdict alone and shows only in scan.missing. If several are
  // missing, the table order decides which is named.
  if (scan.request) {
    for (std::size_t i = 0; i < kMandatoryCount; ++i) {
      if (!present[i]) {
        scan.missing = kMandatory[i].name;
        break;
      }
    }
  }
  return scan;
}

// The extra text must consist of whole header lines, each with its CR LF, because it goes straight
// in front of Content-Length.
std::string ovx_sip_stateless_response(std::string_view request, std::string_view status, std::string_view extra) {
  std::string out = "SIP/2.0 " + std::string(status) + "\r\n";
  std::size_t pos = 0;
  while (pos < request.size() && (request[pos] == '\r' || request[pos] == '\n')) ++pos;
  bool first = true;
  while (pos < request.size()) {
    const logical_line l = line_at(request, pos);
    const std::string_view line = request.substr(l.start, l.end - l.start);
    if (line.empty() || l.next == std::string_view::npos) break;
    pos = l.next;
    if (first) {
      first = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const int index = mandatory_index(trim(line.substr(0, colon)));
    if (index < 0 || index > 4) continue;  // Via, To, From, Call-ID and CSeq go back
    out.append(line);
    if (index == 1 && line.find(";tag=") == std::string_view::npos) {
      char tag[24];
      // Hashing the whole request gives a retransmission with the same bytes the same tag while
      // the process runs. The mask keeps it to eight hex digits, so 14 of the 24 bytes are used
      // with the terminator.
      std::snprintf(tag, sizeof tag, ";tag=%08zx", std::hash<std::string_view>{}(request) & 0xFFFFFFFFu);
      out.append(tag);
    }
    out.append("\r\n");
  }
  out.append(extra);
  out.append("Content-Length: 0\r\n\r\n");
  return out;
}

std::string ovx_sip_missing_header_response(std::string_view request, std::string_view missing) {
  return ovx_sip_stateless_response(request, "400 Missing " + std::string(missing) + " Header");
}

std::string ovx_sip_overload_response(std::string_view request, std::uint32_t seconds) {
  return ovx_sip_stateless_response(request, "503 Service Unavailable",
                                    "Retry-After: " + std::to_string(seconds) + "\r\n");
}

std::string ovx_sip_limit_log_line(const ovx_sip_scan_st& scan, std::size_t length, const ovx_sip_limits_st& limits) {
  char line[160];
  switch (scan.verdict) {
    case OVX_SIP_SCAN_TOO_LARGE:
      std::snprintf(line, sizeof line, "[SIP LIMIT]: message of %zu bytes exceeds the limit of %zu bytes", length,
                    limits.max_message);
      break;
    case OVX_SIP_SCAN_LINE_TOO_LONG:
      std::snprintf(line, sizeof line, "[SIP LIMIT]: header line of %zu bytes exceeds the limit of %zu bytes",
                    scan.longest_line, limits.max_header_line);
      break;
    case OVX_SIP_SCAN_TOO_MANY_HEADERS:
      // Only the limit is printed, since the scan stops at the first line above it and does not
      // learn the total.
      std::snprintf(line, sizeof line, "[SIP LIMIT]: more than %zu header lines", limits.max_headers);
      break;
    default:
      return {};
  }
  return line;
}
