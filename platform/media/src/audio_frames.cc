// The frames of AMR and AMR-WB storage streams (RFC 4867 section 5) and of ADTS AAC streams
// (ISO/IEC 14496-3 1.A.2), and the size of an ID3v2 tag.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/media/audio_readers.h"

namespace platform::media {

namespace {
constexpr char kMagicNb[] = "#!AMR\n";
constexpr char kMagicWb[] = "#!AMR-WB\n";
}  // namespace

// Gives the whole frame in bytes, header byte included, so IndexAmr can step from one header to
// the next by it.
uint32_t AmrStorageFrameSize(bool wide, unsigned frame_type) {
  static constexpr uint8_t kNb[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
  static constexpr uint8_t kWb[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 1, 1, 1, 1, 1, 1};
  return (wide ? kWb : kNb)[frame_type & 15];
}

// The magic decides which size table applies. The type is then taken from bits 3 to 6 of each
// header byte: 0x3C holds type 7, a narrowband frame of 32 bytes.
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

// Returns 0 for the indices without a rate, which IndexAdts takes as a bad header.
uint32_t AdtsSampleRate(uint32_t index) {
  static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  return index < 13 ? kRates[index] : 0;
}

// The tag's size with its 10-byte header, or 0 when there is no tag. The size field has 7 bits per
// byte: 00 00 02 01 is 2 x 128 + 1 = 257, so the result is 267. It isn't held to `length` and may
// point past the data.
size_t Id3TagBytes(const uint8_t* data, size_t length) {
  if (length < 10 || std::memcmp(data, "ID3", 3) != 0) return 0;
  // A size byte with its top bit set isn't in the 7-bit form.
  if (((data[6] | data[7] | data[8] | data[9]) & 0x80) != 0) return 0;
  return 10 + ((size_t{data[6]} << 21) | (size_t{data[7]} << 14) | (size_t{data[8]} << 7) | size_t{data[9]});
}

// Walks the frames from `start` until the data ends or a header doesn't fit, and keeps those found
// before. A `start` past the end gives nullopt, as does finding no frame.
std::optional<AdtsIndex> IndexAdts(const uint8_t* data, size_t length, size_t start) {
  AdtsIndex index;
  size_t at = start;
  while (at < length && length - at >= 7) {
    const uint8_t* h = data + at;
    // Tests the 12 sync bits and the two layer bits, which must be 0. The version and protection
    // bits are masked out, so a second byte of F0, F1, F8 or F9 passes.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
    // A 13-bit size over three bytes that counts the header too. Low bits 0 of h[3], then 0x2E and
    // 0x60, give 46 x 8 + 3 = 371.
    uint32_t size = (uint32_t{h[3] & 0x03u} << 11) | (uint32_t{h[4]} << 3) | (h[5] >> 5);
    // Without the protection-absent bit a 2-byte CRC follows the 7-byte header.
    uint32_t header = (h[1] & 0x01) != 0 ? 7 : 9;
    uint32_t rate_index = (h[2] >> 2) & 0x0F;
    // Refusing sizes below the header also keeps the walk from standing still on a size of 0.
    if (size < header || size > length - at || AdtsSampleRate(rate_index) == 0) break;
    // The stream's parameters come from the first frame; later frames aren't compared with it.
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

namespace platform::media {

namespace {

uint32_t LE32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// The codec GUIDs as they are stored (first three fields little-endian).
constexpr uint8_t kQcelpGuid1[16] = {0x41, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                                     0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
constexpr uint8_t kQcelpGuid2[16] = {0x42, 0x6D, 0x7F, 0x5E, 0x15, 0xB1, 0xD0, 0x11,
                                     0xBA, 0x91, 0x00, 0x80, 0x5F, 0xB4, 0xB9, 0x7E};
constexpr uint8_t kEvrcGuid[16] = {0x8D, 0xD4, 0x89, 0xE6, 0x76, 0x90, 0xB5, 0x46,
                                   0x91, 0xEF, 0x73, 0x6A, 0x51, 0x00, 0xCE, 0xB4};
// Offsets in the "fmt " chunk's body.
constexpr size_t kFmtGuid = 2;
constexpr size_t kFmtRateCount = 110;
constexpr size_t kFmtRateMap = 114;
// The least body accepted. Eight rate pairs from offset 114 end at 130, so the reads in IndexQcp
// stay within it.
constexpr size_t kFmtBytes = 150;

}  // namespace

// Goes through the RIFF chunks to the first "data" one, which must come after "fmt ". Packet
// offsets count from the start of the file and packet sizes include the leading rate byte.
std::optional<QcpIndex> IndexQcp(const uint8_t* data, size_t length) {
  if (length < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "QLCM", 4) != 0) return std::nullopt;
  QcpIndex index;
  // Payload bytes by rate byte; -1 marks a rate the format chunk doesn't declare.
  int rate_size[256];
  std::fill(std::begin(rate_size), std::end(rate_size), -1);
  bool have_format = false;
  size_t at = 12;
  while (length - at >= 8) {
    const uint8_t* chunk = data + at;
    const size_t size = LE32(chunk + 4);
    if (size > length - at - 8) return std::nullopt;
    const uint8_t* body = chunk + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < kFmtBytes) return std::nullopt;
      if (std::memcmp(body + kFmtGuid, kQcelpGuid1, 16) == 0 || std::memcmp(body + kFmtGuid, kQcelpGuid2, 16) == 0) {
        index.codec_id = kDrCodecQcelp;
      } else if (std::memcmp(body + kFmtGuid, kEvrcGuid, 16) == 0) {
        index.codec_id = kDrCodecEvrc;
      }
      const uint32_t rates = std::min<uint32_t>(LE32(body + kFmtRateCount), 8);
      // Each pair is size, then rate: 34, 4 says that rate 4 has 34 bytes of payload, a packet of
      // 35.
      for (uint32_t r = 0; r < rates; ++r) rate_size[body[kFmtRateMap + 2 * r + 1]] = body[kFmtRateMap + 2 * r];
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return std::nullopt;
      size_t p = 0;
      while (p < size) {
        const int payload = rate_size[body[p]];
        // An undeclared rate or a packet cut short ends the list; the packets before it are kept.
        if (payload < 0 || static_cast<size_t>(payload) + 1 > size - p) break;
        index.packets.push_back(AmrFrame{at + 8 + p, static_cast<uint32_t>(payload) + 1});
        p += static_cast<size_t>(payload) + 1;
      }
      return index;
    }
    // Chunks of odd size are followed by a pad byte.
    at += 8 + size + (size & 1);
    // The pad byte can put `at` one past the end, where `length - at` in the loop's test would
    // wrap.
    if (at > length) break;
  }
  return std::nullopt;
}

}  // namespace platform::media

namespace platform::media {

// Works through callbacks shaped like fseek, fread and ftell; 2 and 0 are seeks from the end and
// the start. The size is checked before memory is taken, and an empty file succeeds without a
// read.
bool ReadWholeFile(void* handle, int (*seek)(void*, long, int), size_t (*read)(void*, size_t, size_t, void*),
                   long (*tell)(void*), std::vector<uint8_t>* out) {
  if (seek(handle, 0, 2) != 0) return false;
  const long size = tell(handle);
  if (size < 0 || size > kMaxReadBytes || seek(handle, 0, 0) != 0) return false;
  out->resize(static_cast<size_t>(size));
  return size == 0 || read(out->data(), 1, out->size(), handle) == out->size();
}

}  // namespace platform::media
