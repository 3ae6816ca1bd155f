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
  int minor_version = 0;                                  // HTTP/1.<minor_version>
  int status = 0;                                         // 100-999
  std::vector<std::pair<std::string, std::string>> fields;  // in order, values without outer blanks
  std::optional<uint64_t> content_length;
  bool chunked = false;  // "Transfer-Encoding: chunked"
  bool close = false;    // "close" among the Connection field's options


  // The first field of that name (case-insensitive).
  const std::string* Field(std::string_view name) const;
};

// Length of the head in `received` with its blank line ("\r\n\r\n", or "\n\n"); 0 while the
// blank line has not arrived.
size_t HttpHeadLength(std::string_view received);

// The head (status line and fields, the blank line optional). nullopt for anything else: no
// "HTTP/1.<digit> <three digits>" status line, a field line without a name and colon, a
// Content-Length that is not a decimal number below 2^63 or that disagrees with another one,
// a Transfer-Encoding other than "chunked" alone (no other coding is decoded) or beside a
// Content-Length (the two disagree on where the answer ends), a NUL anywhere.
std::optional<HttpHead> ParseHttpHead(std::string_view head);

// The longest line of a chunked body (a chunk's size with its extensions, a trailer field) and
// the most bytes of trailer fields taken.
inline constexpr size_t kMaxChunkLine = 4096;
inline constexpr size_t kMaxChunkTrailer = kMaxHttpHead;

// A chunked body as it arrives: each chunk's size line (hexadecimal, at most 15 digits, with
// extensions that are skipped), its data and its line break, up to the chunk of size 0 and the
// trailer fields (skipped) with their blank line. Lines end with "\r\n" or "\n".
class ChunkedDecoder {
 public:
  // Takes bytes of `in` as far as the body goes and appends the data they carry to `out`;
  // returns how many it took. Once done(), the rest of `in` is not the body's.
  size_t Feed(std::string_view in, std::string* out);
  bool done() const { return phase_ == Phase::kDone; }
  // A size line that is no hexadecimal number, a chunk not followed by its line break, or a line
  // or a trailer longer than the bounds above: nothing more is taken.
  bool failed() const { return phase_ == Phase::kFailed; }

 private:
  enum class Phase { kSize, kData, kDataEnd, kTrailer, kDone, kFailed };
  bool EndLine();
  Phase phase_ = Phase::kSize;
  uint64_t left_ = 0;  // data bytes of the current chunk still to come
  std::string line_;
  size_t trailer_ = 0;
};

}  // namespace platform::net
