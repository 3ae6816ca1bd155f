/*
 * Tells a clip's type from its first bytes by testing signatures in a fixed order and returning at
 * the first match; an ID3 tag yields a distance to skip instead of a type.
 */
#include <cstring>

#include "media/codec/clipsource/reader.h"

namespace clipsource {

namespace {

bool At(const uint8_t* b, size_t offset, const char* text) { return std::memcmp(b + offset, text, std::strlen(text)) == 0; }

// The bytes 0xFF 0xF1 pass, while 0xFF 0xFB fail because bit 1 of the second byte is set.
bool AdtsSync(const uint8_t* b, size_t offset) {
  return b[offset] == 0xFF && (b[offset + 1] & 0xE1) == 0xE1 && (b[offset + 1] & 0xE2) != 0xE2;
}

}  // namespace

SniffResult SniffContent(const uint8_t* bytes, size_t length) {
  uint8_t b[kSniffBytes] = {};
  std::memcpy(b, bytes, std::min(length, kSniffBytes));
  SniffResult result;
  auto type = [&result](uint32_t kind) {
    result.kind = SniffResult::kType;
    result.type = kind;
    return result;
  };
  if (At(b, 4, "ftyp") || At(b, 4, "mdat")) return type(kFileMp4);
  if (At(b, 0, "RIFF") && At(b, 8, "QLCM")) return type(kFileQcp);
  if (At(b, 0, "#!AMR")) return type(kFileAmr);
  if (AdtsSync(b, 0)) return type(kFileAac);
  if (At(b, 0, "ID3")) {
    result.kind = SniffResult::kId3;
    // Each byte carries 7 bits, so 0, 0, 2, 1 gives 257. The tag's own 10 header bytes are not in
    // that size, so the next look starts 10 bytes early, which the sync test at offset 10 allows
    // for.
    result.next_offset = (uint32_t{b[6] & 0x7Fu} << 21) | (uint32_t{b[7] & 0x7Fu} << 14) |
                         (uint32_t{b[8] & 0x7Fu} << 7) | uint32_t{b[9] & 0x7Fu};
    return result;
  }
  // A start such as 0xFF 0xFB rules out the deeper sync tests.
  bool failed_sync = b[0] == 0xFF && (b[1] & 0xE1) == 0xE1;
  if (!failed_sync && (AdtsSync(b, 10) || AdtsSync(b, 20))) return type(kFileAac);
  if (At(b, 0, "RIFF") && At(b, 8, "AVI ")) return type(kFileAvi);
  if (At(b, 0, "MThd") || (At(b, 0, "RIFF") && At(b, 20, "MThd"))) return type(kFileMidi);
  if (At(b, 0, ".RMF") || (At(b, 0, ".ra") && b[3] == 0xFD)) return type(kFileRealMedia);
  return result;
}

}  // namespace clipsource
