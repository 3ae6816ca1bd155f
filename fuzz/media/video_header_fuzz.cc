// The MPEG-4/H.263 header parser over arbitrary bytes: it must end, never read outside the
// buffer, and report what it found consistently.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/manager/mp4/video_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly `size` bytes, so that any read past the end is seen by the sanitizer.
  std::vector<uint8_t> copy(data, data + size);
  VideoHeaderInfo info{};
  const int rc = ParseVideoConfig(copy.empty() ? nullptr : copy.data(), static_cast<uint32_t>(copy.size()), &info);
  if (rc == 0 && info.stream_kind == kVideoStreamUnknown) std::abort();
  if (rc == 0 && info.stream_kind == kVideoStreamMpeg4 && info.aligned_width % 16 != 0) std::abort();
  return 0;
}
