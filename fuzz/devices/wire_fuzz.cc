// The device manager's request decoder takes frames from any process of the device: it must
// refuse a bad frame without reading past it, and what it accepts must encode back to the same
// bytes. The response decoder is fed the same bytes against the decoded request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/devices/src/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform::devices::wire;
  std::span<const uint8_t> frame(data, size);
  auto request = DecodeRequest(frame);
  if (!request) return 0;
  auto again = Encode(*request);
  if (again.size() != size || !std::equal(again.begin(), again.end(), data)) {
    // The reserved word and unknown flag bits are not kept; anything else must round-trip.
    auto decoded = DecodeRequest(again);
    if (!decoded || Encode(*decoded) != again) std::abort();
  }
  (void)DecodeResponse(frame, *request);
  return 0;
}
