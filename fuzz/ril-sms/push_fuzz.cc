// Records of the push router's queue (any process may write them) through the router's decoder,
// and a decoded push's header look-up: none may crash or read past the record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/push/push_router.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto push = platform::push::DecodeSubmission(data, static_cast<DWORD>(size));
  if (!push) return 0;
  if (12 + push->header.size() + push->body.size() + 2 * push->source.size() != size) std::abort();
  (void)push->HeaderValue("X-Wap-Application-Id");
  (void)push->HeaderValue("Content-Type");
  return 0;
}
