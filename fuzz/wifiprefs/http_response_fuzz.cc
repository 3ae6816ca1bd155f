// Any bytes as what a web server sends back: the head found in them is either refused or read
// into a status of three digits and fields whose names and values hold no line break, with a
// content length only when it is a number below 2^63 and never beside chunks; a chunked body
// after the head is decoded into no more data than it took, and nothing more is taken once it
// ended or failed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/net/http_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view received(reinterpret_cast<const char*>(data), size);
  const size_t end = platform::net::HttpHeadLength(received);
  if (end > received.size()) std::abort();
  const auto head = platform::net::ParseHttpHead(end == 0 ? received : received.substr(0, end));
  if (!head) return 0;
  if (head->status < 100 || head->status > 999) std::abort();
  if (head->content_length && *head->content_length >= (uint64_t{1} << 63)) std::abort();
  for (const auto& [name, value] : head->fields) {
    if (name.empty() || name.find_first_of(":\r\n") != std::string_view::npos || value.find('\n') != std::string_view::npos) {
      std::abort();
    }
  }
  if (!head->chunked) return 0;
  if (head->content_length) std::abort();
  std::string_view body = received.substr(end == 0 ? received.size() : end);
  platform::net::ChunkedDecoder decoder;
  std::string decoded;
  // In two parts, as it may come off the wire.
  const size_t half = body.size() / 2;
  size_t taken = decoder.Feed(body.substr(0, half), &decoded);
  if (taken > half) std::abort();
  if (taken == half) taken += decoder.Feed(body.substr(half), &decoded);
  if (taken > body.size() || decoded.size() > taken) std::abort();
  if ((decoder.done() || decoder.failed()) && decoder.Feed(body, &decoded) != 0) std::abort();
  if (decoder.done() && decoder.failed()) std::abort();
  return 0;
}
