// The first bytes of a media file: content sniffing, the ID3 size, the metadata text decoding,
// and the AMR storage, ADTS and QCP framing, on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/codec/clipsource/id3map.h"
#include "media/codec/clipsource/reader.h"
#include "platform/media/audio_readers.h"

// Runs each parser over the same bytes and aborts when a result contradicts itself or points
// outside the input. The parsers are independent, except that the ID3 size chooses where ADTS
// indexing starts. An empty optional means the format was not recognised, and its checks are
// skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  clipsource::SniffResult sniff = clipsource::SniffContent(data, size);
  if (sniff.kind == clipsource::SniffResult::kType && sniff.type == 0) std::abort();
  clipsource::DecodeContentText(data, static_cast<long>(size));
  std::optional<platform::media::AmrIndex> index = platform::media::IndexAmr(data, size);
  if (index) {
    // Holds where the previous frame stopped, so gaps are allowed but overlaps are not: after 13
    // bytes at offset 6, the next frame must start at 19 or later.
    uint64_t end = 0;
    for (const platform::media::AmrFrame& frame : index->frames) {
      if (frame.offset < end || frame.offset + frame.size > size || frame.size == 0) std::abort();
      end = frame.offset + frame.size;
    }
  }
  size_t tag = platform::media::Id3TagBytes(data, size);
  // A tag size reaching the input's end or beyond falls back to offset 0.
  std::optional<platform::media::AdtsIndex> adts = platform::media::IndexAdts(data, size, tag < size ? tag : 0);
  if (adts) {
    for (const platform::media::AdtsFrame& frame : adts->frames) {
      if (frame.offset + frame.size > size || frame.size < 7) std::abort();
    }
  }
  std::optional<platform::media::QcpIndex> qcp = platform::media::IndexQcp(data, size);
  if (qcp) {
    for (const platform::media::AmrFrame& packet : qcp->packets) {
      if (packet.offset + packet.size > size || packet.size == 0) std::abort();
    }
  }
  return 0;
}
