// Any bytes as what a web server sends back: the head found in them is either refused or read
// into a status of three digits and fields whose names and values hold no line break, with a
// content length only when it is a number below 2^63.
#include <cstdint>
#include <cstdlib>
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
  return 0;
}
