// The audio-decode transform with the AMR-NB decoder on arbitrary samples. Input: pieces, each a
// control byte (bit 0 preroll, bit 1 flush first) and a length byte, then that many bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/codec/tonedecode/tonedecode.h"
#include "platform/kernel/kernel.h"
#include "platform/testing/testing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static platform::testing::TestDevice device;
  // Held for the whole run: the fuzzer keeps counters of the library, which must not unload.
  static HMODULE decoder_library = LoadLibrary(u"GSMAMRDLL.dll");
  (void)decoder_library;
  tonedecode::CAudioDecodeTransform filter;
  CMediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = tonedecode::MEDIASUBTYPE_AmrNb;
  type.formattype = FORMAT_WaveFormatEx;
  type.format.assign(18, 0);
  const uint32_t avg = 1525;
  std::memcpy(type.format.data() + 8, &avg, sizeof(avg));
  if (filter.CheckInputType(type) != S_OK) std::abort();
  std::vector<uint8_t> out(3 * filter.BlockBytes());
  size_t at = 0;
  REFERENCE_TIME start = 0;
  while (at + 2 <= size) {
    uint8_t control = data[at];
    size_t n = data[at + 1];
    at += 2;
    if (n > size - at) n = size - at;
    std::vector<uint8_t> piece(data + at, data + at + n);
    at += n;
    if (control & 2) filter.EndFlush();
    CMediaSample in{piece.data(), static_cast<long>(piece.size()), static_cast<long>(piece.size()), start,
                    start + 200000, true, (control & 1) != 0};
    CMediaSample sample{out.data(), static_cast<long>(out.size()), 0, in.start, in.stop, true, false};
    HRESULT result = filter.Transform(in, &sample);
    if (result == S_OK && (sample.actual < 0 || sample.actual > sample.size || sample.start < 0)) std::abort();
    if (filter.Fill() >= filter.BlockBytes()) std::abort();
    start += 200000;
  }
  return 0;
}
