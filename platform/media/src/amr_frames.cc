// The frames of AMR and AMR-WB storage streams (RFC 4867 section 5).
#include <cstring>

#include "platform/media/audio_readers.h"

namespace platform::media {

namespace {
constexpr char kMagicNb[] = "#!AMR\n";
// The array's size counts the closing NUL, hence the - 1 where it is compared.
constexpr char kMagicWb[] = "#!AMR-WB\n";
}  // namespace

// Sizes include the header byte; the mask keeps any type inside the tables.
uint32_t AmrStorageFrameSize(bool wide, unsigned frame_type) {
  static constexpr uint8_t kNb[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
  static constexpr uint8_t kWb[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};
  return (wide ? kWb : kNb)[frame_type & 15];
}

// Lists each frame's offset from the start of `data`, magic included. No magic gives nullopt; a
// magic alone gives an empty index.
std::optional<AmrIndex> IndexAmr(const uint8_t* data, size_t length) {
  AmrIndex index;
  size_t at = 0;
  if (length >= sizeof(kMagicWb) - 1 && std::memcmp(data, kMagicWb, sizeof(kMagicWb) - 1) == 0) {
    index.wide = true;
    at = sizeof(kMagicWb) - 1;
  } else if (length >= sizeof(kMagicNb) - 1 && std::memcmp(data, kMagicNb, sizeof(kMagicNb) - 1) == 0) {
    at = sizeof(kMagicNb) - 1;
  } else {
    return std::nullopt;
  }
  while (at < length) {
    uint32_t size = AmrStorageFrameSize(index.wide, (data[at] >> 3) & 15);
    // A last frame cut short is left out. Sizes are at least 1, so the walk always advances.
    if (size > length - at) break;
    index.frames.push_back(AmrFrame{at, size});
    at += size;
  }
  return index;
}

}  // namespace platform::media
