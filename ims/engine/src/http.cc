/*
 * Builds HTTP/1.1 requests and takes responses apart: status code, header values, the way the body
 * is delimited, and the body itself. The helpers read the caller's null-terminated text through
 * string views and keep no state between calls. Body handling starts from body_type, which chooses
 * the delimiting from the status code and the headers; the check and the extraction then follow
 * that choice through content_length or walk_chunks. New strings come from the port's memory pool,
 * while a Content-Length body is returned as a pointer into the caller's message.
 */
#include "ims/engine/http.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ims/runtime/log.h"

namespace {

constexpr std::string_view kVersion = "HTTP/1.1";

// The block is one byte longer than the text for the terminator, so an empty text still gives a
// non-null string. Null means the pool gave no block.
char* pool_copy(ovx_port_context_st* ctx, std::string_view text, ovx_u16* ecode) {
  auto* out = static_cast<char*>(ovx_port_memget(ctx, text.size() + 1, OVX_POOL_TYPE_GENERAL, ecode));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

bool starts_with_version(std::string_view text) { return text.substr(0, kVersion.size()) == kVersion; }

bool iequal(char a, char b) {
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// Position of the first case-insensitive occurrence of `pattern` in `text` at or after `from`.
std::size_t ifind(std::string_view text, std::string_view pattern, std::size_t from) {
  if (pattern.empty() || text.size() < pattern.size()) return std::string_view::npos;
  for (std::size_t i = from; i + pattern.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < pattern.size() && iequal(text[i + k], pattern[k])) ++k;
    if (k == pattern.size()) return i;
  }
  return std::string_view::npos;
}

// Offset just behind the header section (the first "\n\n" or "\r\n\r\n"), npos when absent.
std::size_t header_end(std::string_view text) {
  const std::size_t lf = text.find("\n\n");
  const std::size_t crlf = text.find("\r\n\r\n");
  if (lf == std::string_view::npos && crlf == std::string_view::npos) return std::string_view::npos;
  // Both kinds of blank line can occur, for instance one of them inside the body, so the earlier
  // one counts. The result lies behind the whole separator.
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) return crlf + 4;
  return lf + 2;
}

// Values of header `name`, without allocating: up to five views into the message.
struct header_values {
  std::string_view values[OVX_HTTP_MAX_HDR_VALUES];
  int count = 0;
};

// The pattern is a line feed, the name and a colon, so a name matches at the start of a line, not
// in the first line and not as the tail of a longer name. Without a header end the whole text is
// searched. The views point into msg and must not outlive it.
header_values find_header(std::string_view msg, std::string_view name) {
  header_values out;
  const std::size_t end = header_end(msg);
  const std::string_view head = msg.substr(0, end == std::string_view::npos ? msg.size() : end);
  std::string pattern = "\n";
  pattern.append(name);
  pattern.push_back(':');
  std::size_t pos = 0;
  while (out.count < OVX_HTTP_MAX_HDR_VALUES) {
    pos = ifind(head, pattern, pos);
    if (pos == std::string_view::npos) break;
    std::size_t v = pos + pattern.size();
    while (v < head.size() && (head[v] == ' ' || head[v] == '\t')) ++v;
    std::size_t e = v;
    // A line end followed by a blank continues the value; the folding characters stay in it.
    while (e < head.size()) {
      if (head[e] == '\n' && !(e + 1 < head.size() && (head[e + 1] == ' ' || head[e + 1] == '\t'))) break;
      ++e;
    }
    std::size_t value_end = e;
    if (value_end > v && head[value_end - 1] == '\r') --value_end;
    out.values[out.count++] = head.substr(v, value_end - v);
    // The search resumes on the line feed that ended this value, because the same character opens
    // the pattern for the next line; one step further would miss a repeated header directly below.
    pos = e;
  }
  return out;
}

// A decimal Content-Length; false for anything but digits or a value above 2^31.
bool parse_length(std::string_view text, unsigned long* out) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > 10) return false;
  unsigned long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
  }
  if (value > 0x7FFFFFFFul) return false;
  *out = value;
  return true;
}

// False covers both a missing header and a value that does not parse. body_type tests just the
// presence of the header, so callers still have to check this result afterwards.
bool content_length(std::string_view msg, unsigned long* out) {
  const header_values cl = find_header(msg, "Content-Length");
  return cl.count > 0 && parse_length(cl.values[0], out);
}

// Looks on the first line for a space followed by three digits: in "HTTP/1.1 200 OK" the space is
// at index 8, and the digits at 9 to 11 give 2 * 100 + 0 * 10 + 0 = 200. A space without three
// digits behind it sets the error code, and the scan goes on to the next space.
int status_code(std::string_view msg, ovx_u16* ecode) {
  if (!starts_with_version(msg)) return -1;
  const std::size_t eol = msg.find('\n');
  const std::string_view line = msg.substr(0, eol);
  for (std::size_t i = kVersion.size(); i < line.size(); ++i) {
    if (line[i] != ' ') continue;
    const auto digit = [&line](std::size_t k) {
      return std::isdigit(static_cast<unsigned char>(line[k])) != 0;
    };
    if (i + 3 < line.size() && digit(i + 1) && digit(i + 2) && digit(i + 3)) {
      return (line[i + 1] - '0') * 100 + (line[i + 2] - '0') * 10 + (line[i + 3] - '0');
    }
    ovx_set_ecode(ecode, OVX_HTTP_ERR_STATUS_LINE);
  }
  return -1;
}

// The order of the tests is the precedence: status codes without a body come before the headers,
// and Transfer-Encoding comes before Content-Length. With neither header the body is
// OVX_HTTP_BODY_UNDELIMITED, which the message check and the body getter both refuse.
int body_type(std::string_view msg, ovx_u16* ecode) {
  const int code = status_code(msg, ecode);
  if (code < 0) return OVX_HTTP_BODY_NOT_HTTP11;
  if (code < 200 || code == 204 || code == 304) return OVX_HTTP_BODY_NONE;
  const bool has_length = find_header(msg, "Content-Length").count > 0;
  const header_values te = find_header(msg, "Transfer-Encoding");
  if (te.count > 0) {
    bool identity = false;
    bool chunked = false;
    for (int i = 0; i < te.count; ++i) {
      identity = identity || ifind(te.values[i], "identity", 0) != std::string_view::npos;
      chunked = chunked || ifind(te.values[i], "chunked", 0) != std::string_view::npos;
    }
    // An encoding that does not mention identity counts as chunked too, so "gzip" alone gives
    // OVX_HTTP_BODY_CHUNKED. Identity without chunked leaves the decision to Content-Length.
    if (!identity || chunked) return OVX_HTTP_BODY_CHUNKED;
    return has_length ? OVX_HTTP_BODY_CONTENT_LENGTH : OVX_HTTP_BODY_NONE;
  }
  return has_length ? OVX_HTTP_BODY_CONTENT_LENGTH : OVX_HTTP_BODY_UNDELIMITED;
}

// Offset behind the line end at or after `pos`, npos when the text ends first.
std::size_t next_line(std::string_view text, std::size_t pos) {
  const std::size_t lf = text.find('\n', pos);
  return lf == std::string_view::npos ? lf : lf + 1;
}

// Returns -1 without a leading hex digit or when the digits run into an unexpected character.
// "1A;x" gives 1 * 16 + 10 = 26, and "1G" gives -1.
long chunk_size(std::string_view line) {
  long value = 0;
  std::size_t digits = 0;
  while (digits < line.size() && std::isxdigit(static_cast<unsigned char>(line[digits])) != 0) {
    // Seven hex digits reach at most 0xFFFFFFF, or 268435455, which fits a 32-bit long. Leading
    // zeros count as digits.
    if (digits == 7) return -1;  // beyond any body the pools could hold
    const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[digits])));
    value = value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    ++digits;
  }
  if (digits == 0) return -1;
  const char rest = digits < line.size() ? line[digits] : '\n';
  if (rest != ';' && rest != ' ' && rest != '\t' && rest != '\r' && rest != '\n') return -1;
  return value;
}

enum class walk { complete, incomplete, malformed };

// Walks the chunks behind the header section. Each chunk's data must be followed by its line end
// inside the text; `sink` receives the data of each chunk.
template <typename Sink>
walk walk_chunks(std::string_view msg, Sink&& sink) {
  std::size_t pos = header_end(msg);
  if (pos == std::string_view::npos) return walk::incomplete;
  // Each round starts with pos on a size line. For "5\r\nhello\r\n0\r\n", counted from the end of
  // the headers, data is 3, the chunk covers 3 to 7, its line end is at 8 and 9, and pos becomes
  // 10, where size 0 ends the walk.
  for (;;) {
    const std::size_t data = next_line(msg, pos);
    if (data == std::string_view::npos) return walk::incomplete;
    const long size = chunk_size(msg.substr(pos, data - pos));
    if (size < 0) return walk::malformed;
    // Trailer lines or other text behind the zero chunk are not looked at.
    if (size == 0) return walk::complete;
    const auto n = static_cast<std::size_t>(size);
    if (msg.size() - data < n) return walk::incomplete;
    if (!sink(msg.substr(data, n))) return walk::malformed;
    std::size_t after = data + n;
    if (after < msg.size() && msg[after] == '\r') ++after;
    if (after >= msg.size()) return walk::incomplete;
    if (msg[after] != '\n') return walk::malformed;
    pos = after + 1;
  }
}

}  // namespace

// Header lines come out in a fixed order: the caller's list, then Authorization, then
// Content-Length. After success out_text is a pool block that belongs to the caller.
ovx_return_t ovx_port_form_http_request(ovx_port_context_st* ctx, const char* method,
                                        const char* request_uri, const char* www_authenticate,
                                        const char* authorization,
                                        const ovx_header_list_st* headers, ovx_u32 body_length,
                                        const char* body, char** out_text, ovx_u16* ecode) {
  if (out_text == nullptr) return OVX_FAILURE;
  *out_text = nullptr;
  if (method == nullptr || request_uri == nullptr) return OVX_FAILURE;
  // A request carries only the credentials; the challenge is the server's header.
  (void)www_authenticate;
  std::string text;
  text.append(method).append(" ").append(request_uri).append(" ").append(kVersion).append("\r\n");
  if (headers != nullptr) {
    for (const ovx_header_st& h : headers->headers) {
      text.append(h.name.text).append(": ").append(h.value.text).append("\r\n");
    }
  }
  if (authorization != nullptr) text.append("Authorization: ").append(authorization).append("\r\n");
  if (body_length != 0) text.append("Content-Length: ").append(std::to_string(body_length)).append("\r\n");
  text.append("\r\n");
  // Added by length, not as a C string, so null bytes inside the body are copied as well.
  if (body_length != 0 && body != nullptr) text.append(body, body_length);
  *out_text = pool_copy(ctx, text, ecode);
  return *out_text != nullptr ? OVX_SUCCESS : OVX_FAILURE;
}

ovx_return_t ovx_port_get_http_status_code(ovx_port_context_st*, int* code, const char* message,
                                           ovx_u16* ecode) {
  if (code == nullptr) return OVX_FAILURE;
  *code = 0;
  if (message == nullptr) return OVX_FAILURE;
  const int value = status_code(message, ecode);
  if (value < 0) return OVX_FAILURE;
  *code = value;
  return OVX_SUCCESS;
}

// Joins the values of a repeated header in message order: lines with "a" and "b" give "a,b". A
// header that is present but blank succeeds with an empty string, whereas a missing one fails.
ovx_return_t ovx_port_get_http_hdr_value(ovx_port_context_st* ctx, const char* message,
                                         const char* name, char** out_value, ovx_u16* ecode) {
  if (out_value == nullptr) return OVX_FAILURE;
  *out_value = nullptr;
  if (message == nullptr || name == nullptr || *name == '\0') return OVX_FAILURE;
  const header_values found = find_header(message, name);
  if (found.count == 0) return OVX_FAILURE;
  std::string joined;
  for (int i = 0; i < found.count; ++i) {
    if (i > 0) joined.push_back(',');
    joined.append(found.values[i]);
  }
  *out_value = pool_copy(ctx, joined, ecode);
  return *out_value != nullptr ? OVX_SUCCESS : OVX_FAILURE;
}

int ovx_port_get_http_body_type(ovx_port_context_st*, const char* message, ovx_u16* ecode) {
  if (message == nullptr) return OVX_HTTP_BODY_NOT_HTTP11;
  return body_type(message, ecode);
}

ovx_return_t ovx_port_check_http_msg(ovx_port_context_st*, const char* text, ovx_u16* ecode) {
  if (text == nullptr) return OVX_FAILURE;
  const std::string_view msg(text);
  if (!starts_with_version(msg)) return OVX_FAILURE;
  const std::size_t end = header_end(msg);
  switch (body_type(msg, ecode)) {
    case OVX_HTTP_BODY_NONE:
      // Without a body the text has to end right behind the blank line; one more character makes
      // the check fail.
      return end != std::string_view::npos && end == msg.size() ? OVX_SUCCESS : OVX_FAILURE;
    case OVX_HTTP_BODY_CONTENT_LENGTH: {
      unsigned long length = 0;
      if (!content_length(msg, &length)) return OVX_FAILURE;
      if (end == std::string_view::npos) return OVX_FAILURE;
      if (length == 0) return OVX_SUCCESS;
      const std::size_t received = msg.size() - end;
      // Surplus text behind the announced length is accepted here; ovx_port_get_http_body cuts it
      // off.
      if (received >= length) return OVX_SUCCESS;
      ovx_port_print_log("[PORT]: Content-Length mismatch...!!!!!\n");
      ovx_port_print_log("[PORT]: Recieved Content Length = %d \n", static_cast<int>(received));
      ovx_port_print_log("[PORT]: Content-Length Header Value = %d\n", static_cast<int>(length));
      ovx_port_print_log("[PORT]: Change the Content-Length header Value to %d\n",
                         static_cast<int>(received));
      return OVX_FAILURE;
    }
    case OVX_HTTP_BODY_CHUNKED:
      return walk_chunks(msg, [](std::string_view) { return true; }) == walk::complete
                 ? OVX_SUCCESS
                 : OVX_FAILURE;
    default:
      return OVX_FAILURE;
  }
}

// A malformed line gives -1, while a null pointer gives 0, the same value as the closing chunk.
long ovx_port_parse_chunk_size(const char* line) {
  if (line == nullptr) return 0;
  const std::string_view text(line);
  return chunk_size(text.substr(0, text.find('\n')));
}

// The data is gathered first and copied to the pool once the walk has reached the zero chunk, so a
// message that is cut short gives null and not a partial body. A chunked body without data gives
// an empty string.
char* ovx_port_dechunk(ovx_port_context_st* ctx, const char* message, ovx_u16* ecode) {
  if (message == nullptr) return nullptr;
  std::string body;
  if (walk_chunks(std::string_view(message), [&body](std::string_view data) {
        body.append(data);
        return true;
      }) != walk::complete) {
    return nullptr;
  }
  return pool_copy(ctx, body, ecode);
}

// out_owned tells the caller how to treat the body: 1 marks a pool block of its own, 0 a pointer
// that lives as long as message. Success with a null body means there is none, as for status 204
// or Content-Length 0. A chunked message without data returns an owned empty string with length 0
// instead.
ovx_return_t ovx_port_get_http_body(ovx_port_context_st* ctx, char* message, ovx_u32* out_length,
                                    char** out_body, int* out_owned, ovx_u16* ecode) {
  if (out_length == nullptr || out_body == nullptr || out_owned == nullptr) return OVX_FAILURE;
  *out_length = 0;
  *out_body = nullptr;
  *out_owned = 0;
  if (message == nullptr) return OVX_FAILURE;
  const std::string_view msg(message);
  switch (body_type(msg, ecode)) {
    case OVX_HTTP_BODY_NONE:
      return OVX_SUCCESS;
    case OVX_HTTP_BODY_CHUNKED: {
      char* body = ovx_port_dechunk(ctx, message, ecode);
      if (body == nullptr) return OVX_FAILURE;
      *out_body = body;
      *out_owned = 1;
      *out_length = static_cast<ovx_u32>(std::strlen(body));
      return OVX_SUCCESS;
    }
    case OVX_HTTP_BODY_CONTENT_LENGTH: {
      unsigned long length = 0;
      const std::size_t end = header_end(msg);
      if (!content_length(msg, &length) || end == std::string_view::npos) return OVX_FAILURE;
      if (length == 0) return OVX_SUCCESS;
      if (msg.size() - end < length) return OVX_FAILURE;
      // Ends the body in place, which changes the caller's message. The size test above keeps end
      // + length within the text, so the furthest position written is the existing terminator.
      // With the headers ending at 40 and a length of 10, index 50 becomes null.
      message[end + length] = '\0';
      *out_body = message + end;
      *out_length = static_cast<ovx_u32>(length);
      return OVX_SUCCESS;
    }
    default:
      return OVX_FAILURE;
  }
}
