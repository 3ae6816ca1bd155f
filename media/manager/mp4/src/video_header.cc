/*
 * Extracts picture size, bit rate and coding flags from the headers at the start of an MPEG-4
 * visual or H.263 stream. ParseVideoConfig puts a BitReader over the caller's bytes and passes it
 * to ParseVideoHeader, which walks the headers in stream order and stores fields in
 * VideoHeaderInfo as it meets them. The reader hands out bits from a small cache, highest bit
 * first, and serves zeros once the data is used up, so the parsers check field values rather than
 * the remaining length. BitReader_Reset must come before BitReader_Init, which sets neither the
 * refill function nor zero_bytes_served.
 */
#include "media/manager/mp4/video_header.h"

#include <algorithm>
#include <cstring>

namespace {

// 32 needs its own branch because shifting a 32-bit value by 32 is undefined.
uint32_t Mask(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

// The first byte ends up highest and the result is right-aligned: 01 02 03 gives 0x010203, which
// matches the 24 in bits_left for a 3-byte tail. The count must not exceed 4.
uint32_t LoadBytes(const uint8_t* bytes, uint32_t count) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i) v = v << 8 | bytes[i];
  return v;
}

// Moves the next word, or the tail, into the cache, refilling when the data is used up. A refill
// that brings nothing is followed by the zero refill, so this always makes progress.
void LoadUnit(BitReader* r) {
  for (int attempt = 0;; ++attempt) {
    if (r->next_word < r->word_count) {
      r->cache = LoadBytes(r->words + 4 * r->next_word, 4);
      ++r->next_word;
      r->bits_left = 32;
      return;
    }
    if (r->tail_bytes != 0) {
      r->cache = LoadBytes(r->words + 4 * r->word_count, r->tail_bytes);
      r->bits_left = 8 * r->tail_bytes;
      r->tail_bytes = 0;
      return;
    }
    // The reader's own refill gets one try per call. Unless it leaves new words or tail bytes
    // behind, the next pass takes zeros.
    if (attempt == 0 && r->refill != nullptr) {
      r->refill(r);
    } else {
      BitReader_ZeroRefill(r);
    }
  }
}

}  // namespace

void BitReader_Reset(BitReader* reader) {
  *reader = BitReader{};
  reader->refill = BitReader_ZeroRefill;
}

void BitReader_SetData(BitReader* reader, const uint8_t* buffer, uint32_t length) {
  reader->words = buffer;
  reader->next_word = 0;
  reader->word_count = buffer == nullptr ? 0 : length / 4;
  reader->tail_bytes = buffer == nullptr ? 0 : length % 4;
}

void BitReader_Init(BitReader* reader, const uint8_t* buffer, uint32_t length) {
  reader->cache = 0;
  reader->bits_left = 0;
  if (buffer == nullptr || length == 0) {
    BitReader_SetData(reader, nullptr, 0);
    return;
  }
  const auto misalign = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(buffer) % 4);
  if (misalign == 0) {
    BitReader_SetData(reader, buffer, length);
    LoadUnit(reader);
    return;
  }
  // An address with remainder 3 gives a head of 1 byte, so that the words start on a 4-byte
  // boundary. The head goes straight into the cache, and the minimum keeps a very short buffer in
  // bounds.
  const uint32_t head = std::min(4 - misalign, length);
  reader->cache = LoadBytes(buffer, head);
  reader->bits_left = 8 * head;
  BitReader_SetData(reader, buffer + head, length - head);
}

// Takes bits from the top of what the cache still holds and joins them across loads: with 4 bits
// left, a read of 8 takes those 4, loads the next unit and takes 4 more. Requests above 32 are cut
// to 32.
uint32_t BitReader_Read(BitReader* reader, uint32_t n) {
  n = std::min<uint32_t>(n, 32);
  // 64 bits wide because a full-word read shifts this by 32.
  uint64_t value = 0;
  while (n > 0) {
    if (reader->bits_left == 0) LoadUnit(reader);
    const uint32_t take = std::min(n, reader->bits_left);
    const uint32_t bits = reader->cache >> (reader->bits_left - take) & Mask(take);
    reader->bits_left -= take;
    reader->cache &= Mask(reader->bits_left);
    value = value << take | bits;
    n -= take;
  }
  return static_cast<uint32_t>(value);
}

// Works on a copy, so neither the position nor zero_bytes_served of the real reader changes. A
// loop has to skip or read to notice the end of the data.
uint32_t BitReader_Peek(const BitReader* reader, uint32_t n) {
  BitReader copy = *reader;
  // The zero refill points the copy at its own zero area, which goes away with it.
  return BitReader_Read(&copy, n);
}

void BitReader_Skip(BitReader* reader, uint32_t n) {
  while (n > 0) {
    const uint32_t step = std::min<uint32_t>(n, 32);
    BitReader_Read(reader, step);
    n -= step;
  }
}

// Leaves the reader pointing into its own zeros array. The count rises when zeros are taken up, so
// with this as the refill a non-zero count means that a read went past the data.
void BitReader_ZeroRefill(BitReader* reader) {
  std::memset(reader->zeros, 0, sizeof reader->zeros);
  BitReader_SetData(reader, reader->zeros, sizeof reader->zeros);
  reader->zero_bytes_served += sizeof reader->zeros;
}

// Units are loaded in whole bytes, so bits_left % 8 is the distance to the next byte boundary. The
// padding there must be a 0 followed by ones: with 3 bits to go, 011 equals Mask(2).
int BitReader_NextStartCode(BitReader* reader) {
  const uint32_t in_byte = reader->bits_left % 8;
  if (in_byte != 0) {
    return BitReader_Read(reader, in_byte) == Mask(in_byte - 1) ? 0 : -1;
  }
  // On a boundary the padding can be one whole byte, 0x7F. It is dropped only when two zero bytes
  // follow, as at the start of a prefix.
  if (BitReader_Peek(reader, 24) == 0x7F0000) BitReader_Skip(reader, 8);
  return 0;
}

namespace {

constexpr uint32_t kStartCodePrefix = 0x000001;

// User data runs to the next start code prefix; the walk stops at the end of the data, so a
// buffer without another start code cannot keep it reading zeros for ever.
void SkipUserData(BitReader* r) {
  while (BitReader_Peek(r, 32) == 0x000001B2) {
    BitReader_Skip(r, 32);
    while (BitReader_Peek(r, 24) != kStartCodePrefix && r->zero_bytes_served == 0) {
      BitReader_Skip(r, 8);
    }
    if (r->zero_bytes_served != 0) return;
  }
}

int ParseVosHeader(BitReader* r, VideoHeaderInfo* info) {
  if (BitReader_Read(r, 24) != kStartCodePrefix || BitReader_Read(r, 8) != 0xB0) return -1;
  const uint32_t profile_level = BitReader_Read(r, 8);
  if (!((profile_level >= 1 && profile_level <= 5) || profile_level == 8 || profile_level == 9)) {
    return -1;
  }
  info->profile_level_source = 1;
  // 9 becomes 11, 8 becomes 0, and 1 to 5 stay as they are.
  info->level = profile_level == 9 ? 11 : profile_level & 7;
  SkipUserData(r);
  return 0;
}

int ParseVoHeader(BitReader* r) {
  if (BitReader_Read(r, 24) != kStartCodePrefix || BitReader_Read(r, 8) != 0xB5) return -1;
  if (BitReader_Read(r, 1) != 0) {
    const uint32_t id = BitReader_Read(r, 7);
    // The 7 bits are a 4-bit version and a 3-bit priority, and a priority of 0 is refused.
    const uint32_t verid = id >> 3;
    if ((verid != 1 && verid != 2) || (id & 7) == 0) return -1;
  }
  if (BitReader_Read(r, 4) != 1) return -1;
  if (BitReader_Read(r, 1) != 0) {
    const uint32_t signal = BitReader_Read(r, 5);
    // The 5 bits are a 3-bit format, a range bit and a colour bit; 27 is format 6 with both bits
    // set, so this refuses format 7. The colour bit announces 24 more bits.
    if (signal > 27) return -1;
    if ((signal & 1) != 0) BitReader_Skip(r, 24);
  }
  if (BitReader_NextStartCode(r) != 0) return -1;
  SkipUserData(r);
  if (BitReader_Read(r, 24) != kStartCodePrefix || BitReader_Read(r, 8) > 0x1F) return -1;
  return 0;
}

// The flag values are not used, but reading them moves the reader on to the resync bits that
// ParseVolHeader needs next. A group of flags is present only when the bit before it is 0.
int ParseComplexityEstimation(BitReader* r) {
  if (BitReader_Read(r, 2) != 0) return 0;
  if (BitReader_Read(r, 1) != 1) return -1;
  uint32_t flags = 0;
  if (BitReader_Read(r, 1) == 0) flags |= BitReader_Read(r, 4);
  if (BitReader_Read(r, 1) != 1) return -1;
  if (BitReader_Read(r, 1) == 0) flags |= BitReader_Read(r, 4) << 4;
  if (BitReader_Read(r, 1) == 0) flags |= BitReader_Read(r, 6) << 8;
  (void)flags;
  return BitReader_Read(r, 1) == 1 ? 0 : -1;
}

// Width of the field that can hold the value: a resolution of 30 passes 29 and gets 5 bits. A
// resolution of 1 passes 0 and still gets 1 bit.
uint32_t BitsFor(uint32_t value) {
  uint32_t bits = 0;
  while (value != 0) {
    ++bits;
    value >>= 1;
  }
  return std::clamp<uint32_t>(bits, 1, 16);
}

int ParseVolHeader(BitReader* r, VideoHeaderInfo* info) {
  const uint32_t code = BitReader_Peek(r, 32);
  if (code < 0x120 || code > 0x12F) {
    // These tests only peek, so ParseH263PictureHeader can read the picture start code again from
    // its first bit.
    if (BitReader_Peek(r, 22) == 0x20 || BitReader_Peek(r, 24) == 0) {
      info->stream_kind = kVideoStreamH263;
      return 0;
    }
    info->stream_kind = kVideoStreamUnknown;
    return -1;
  }
  info->stream_kind = kVideoStreamMpeg4;
  BitReader_Skip(r, 32);
  uint32_t verid = 1;
  if ((BitReader_Read(r, 10) & 1) != 0) verid = BitReader_Read(r, 7) >> 3;
  if (BitReader_Read(r, 4) == 15) {
    const uint32_t par_width = BitReader_Read(r, 8);
    const uint32_t par_height = BitReader_Read(r, 8);
    if (par_width == 0 || par_height == 0) return -1;
  }
  if (BitReader_Read(r, 1) != 0) {
    const uint32_t control = BitReader_Read(r, 4);
    if (control >> 2 != 1) return -1;
    if ((control & 1) != 0) {
      const uint32_t rate = BitReader_Read(r, 31);
      // Two 15-bit halves with a marker bit between them; the shifts close the gap. Halves 1 and 0
      // read as 0x10000 and give 32768. ParseVideoHeader later multiplies by 400.
      info->bit_rate = (rate >> 16) << 15 | (rate & 0x7FFF);
      BitReader_Skip(r, 20);
      BitReader_Skip(r, 28);
    }
  }
  // From the top: 2 shape bits that must be 0, a marker, the 16-bit time resolution, a marker, and
  // a flag for a fixed time increment.
  const uint32_t timing = BitReader_Read(r, 21);
  const uint32_t resolution = timing >> 2 & 0xFFFF;
  if (timing >> 19 != 0 || (timing >> 18 & 1) != 1 || (timing >> 1 & 1) != 1 || resolution == 0) {
    return -1;
  }
  if ((timing & 1) != 0 && BitReader_Read(r, BitsFor(resolution - 1)) == 0) return -1;
  // Width and height are 13 bits each, with a marker bit before, between and after them.
  const uint32_t size = BitReader_Read(r, 29);
  if ((size >> 28 & 1) != 1 || (size >> 14 & 1) != 1 || (size & 1) != 1) return -1;
  info->width = static_cast<uint16_t>(size >> 15 & 0x1FFF);
  info->height = static_cast<uint16_t>(size >> 1 & 0x1FFF);
  BitReader_Skip(r, 2);
  if (BitReader_Read(r, verid == 1 ? 1 : 2) != 0) return -1;
  if (BitReader_Read(r, 2) != 0) return -1;
  if (verid != 1 && BitReader_Read(r, 1) != 0) return -1;
  if (BitReader_Read(r, 1) == 0) (void)ParseComplexityEstimation(r);
  const uint32_t resync = BitReader_Read(r, 2);
  info->resync_marker_disabled = resync >> 1;
  info->data_partitioned = resync & 1;
  if (info->data_partitioned != 0) info->reversible_vlc = BitReader_Read(r, 1);
  return 0;
}

int ParseH263PictureHeader(BitReader* r, VideoHeaderInfo* info) {
  static constexpr uint16_t kFormats[][2] = {
      {0, 0}, {128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
  if (BitReader_Read(r, 22) != 0x20) return -1;
  // From the top: 8 bits of time reference, 13 of picture type, a 5-bit quantizer that must not be
  // 0, and a final bit that must be 0.
  const uint32_t header = BitReader_Read(r, 27);
  if ((header >> 18 & 1) != 1 || (header >> 17 & 1) != 0) return -1;
  const uint32_t format = header >> 11 & 7;
  if (format < 1 || format > 5) return -1;
  if ((header >> 6 & 0xF) != 0) return -1;  // UMV, SAC, advanced prediction, PB frames
  if ((header >> 1 & 0x1F) == 0 || (header & 1) != 0) return -1;
  while (BitReader_Read(r, 1) == 1 && r->zero_bytes_served == 0) BitReader_Skip(r, 8);
  // The sizes in the table are multiples of 16, so the aligned size is the same.
  info->width = info->aligned_width = kFormats[format][0];
  info->height = info->aligned_height = kFormats[format][1];
  info->bit_rate = 0;
  info->level = 0;
  info->profile_level_source = 2;
  return 0;
}

// Callers must go by the return value: when a field inside the video object layer is refused,
// stream_kind stays kVideoStreamMpeg4 and some fields may already be filled.
int ParseVideoHeader(BitReader* r, VideoHeaderInfo* info) {
  info->resync_marker_disabled = 1;
  info->bit_rate = info->profile_level_source = info->level = 0;
  info->data_partitioned = info->reversible_vlc = info->spare = 0;
  const uint32_t code = BitReader_Peek(r, 32);
  if (code >> 8 == kStartCodePrefix) {
    if (code == 0x1B0) {
      if (ParseVosHeader(r, info) != 0 || ParseVoHeader(r) != 0) {
        info->stream_kind = kVideoStreamUnknown;
        return -1;
      }
    } else if (code >= 0x100 && code <= 0x11F) {
      BitReader_Skip(r, 32);
    }
  }
  if (ParseVolHeader(r, info) != 0) return -1;
  info->bit_rate *= 400;
  if (info->stream_kind == kVideoStreamMpeg4) {
    // Rounds up to a multiple of 16: 180 becomes 192, while 176 stays.
    info->aligned_width = static_cast<uint16_t>((info->width + 15) & 0xFFF0);
    info->aligned_height = static_cast<uint16_t>((info->height + 15) & 0xFFF0);
    return 0;
  }
  if (ParseH263PictureHeader(r, info) != 0) {
    info->stream_kind = kVideoStreamUnknown;
    return -1;
  }
  return 0;
}

}  // namespace

int ParseVideoConfig(const uint8_t* buffer, uint32_t length, VideoHeaderInfo* info) {
  if (buffer == nullptr || length == 0 || info == nullptr) return -1;
  BitReader reader;
  BitReader_Reset(&reader);
  BitReader_Init(&reader, buffer, length);
  return ParseVideoHeader(&reader, info);
}
