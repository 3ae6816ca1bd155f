// The head of an HTTP/1.x answer as the internet library reads it off the wire: where it ends in
// the bytes received, and its status line and fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::net {

// The longest head accepted: a server that sends more before its blank line is not answering.
inline constexpr size_t kMaxHttpHead = 32 * 1024;

struct HttpHead {
  int status = 0;                                         // 100-999
  std::vector<std::pair<std::string, std::string>> fields;  // in order, values without outer blanks
  std::optional<uint64_t> content_length;

  // The first field of that name (case-insensitive).
  const std::string* Field(std::string_view name) const;
};

// Length of the head in `received` with its blank line ("\r\n\r\n", or "\n\n"); 0 while the
// blank line has not arrived.
size_t HttpHeadLength(std::string_view received);

// The head (status line and fields, the blank line optional). nullopt for anything else: no
// "HTTP/1.<digit> <three digits>" status line, a field line without a name and colon, a
// Content-Length that is not a decimal number below 2^63 or that disagrees with another one,
// a NUL anywhere.
std::optional<HttpHead> ParseHttpHead(std::string_view head);

}  // namespace platform::net
