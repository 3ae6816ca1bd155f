// The frames of AMR and AMR-WB storage streams (RFC 4867 section 5) and of ADTS AAC streams
// (ISO/IEC 14496-3 1.A.2), and the size of an ID3v2 tag.
#include <cstring>

#include "platform/media/audio_readers.h"

namespace platform::media {

namespace {
constexpr char kMagicNb[] = "#!AMR\n";
constexpr char kMagicWb[] = "#!AMR-WB\n";
}  // namespace

uint32_t AmrStorageFrameSize(bool wide, unsigned frame_type) {
  static constexpr uint8_t kNb[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
  static constexpr uint8_t kWb[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};
  return (wide ? kWb : kNb)[frame_type & 15];
}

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
    if (size > length - at) break;
    index.frames.push_back(AmrFrame{at, size});
    at += size;
  }
  return index;
}

}  // namespace platform::media

namespace platform::media {

uint32_t AdtsSampleRate(uint32_t index) {
  static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  return index < 13 ? kRates[index] : 0;
}

size_t Id3TagBytes(const uint8_t* data, size_t length) {
  if (length < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
  if (((data[6] | data[7] | data[8] | data[9]) & 0x80) != 0) return 0;
  return 10 + ((size_t{data[6]} << 21) | (size_t{data[7]} << 14) | (size_t{data[8]} << 7) | size_t{data[9]});
}

std::optional<AdtsIndex> IndexAdts(const uint8_t* data, size_t length, size_t start) {
  AdtsIndex index;
  size_t at = start;
  while (at < length && length - at >= 7) {
    const uint8_t* h = data + at;
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
    uint32_t size = (uint32_t{h[3] & 0x03u} << 11) | (uint32_t{h[4]} << 3) | (h[5] >> 5);
    uint32_t header = (h[1] & 0x01) != 0 ? 7 : 9;
    uint32_t rate_index = (h[2] >> 2) & 0x0F;
    if (size < header || size > length - at || AdtsSampleRate(rate_index) == 0) break;
    if (index.frames.empty()) {
      index.object_type = ((h[2] >> 6) & 0x03) + 1;
      index.sample_rate_index = rate_index;
      index.channel_config = ((h[2] & 0x01) << 2) | (h[3] >> 6);
    }
    index.frames.push_back(AdtsFrame{at, size});
    at += size;
  }
  if (index.frames.empty()) return std::nullopt;
  return index;
}

}  // namespace platform::media
