/*
 * Rewrites engine records, given as raw bytes, into the output layouts and translates engine codes
 * into error, source and mode values. The bool functions check the pointer and the least length
 * before they read a record and return false if either fails; lengths found inside a record are
 * cut to the room of the output field. ConvertType2 gets no length, so its caller must pass a
 * whole record. A position passes through FillReport, where MapPositionSource and MapTableC supply
 * the source and the error, and the error alone decides `valid`.
 */
#include "gps/fixmux/engine_convert.h"

#include <algorithm>
#include <cstring>

namespace gps::engine {
namespace {

// A record comes as a plain byte pointer with no promised alignment, so the word is copied instead
// of read through a cast. The byte order is the host's.
uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A NUL-terminated text of at most `max` bytes; the copy is terminated within `max` + 1.
void CopyText(uint8_t* out, const uint8_t* in, size_t max) {
  size_t n = 0;
  while (n < max && in[n] != 0) ++n;
  std::memcpy(out, in, n);
  out[n] = 0;
}

constexpr uint32_t kErrInvalidParameter = 87;
constexpr uint32_t kErrGenFailure = 31;

}  // namespace

uint32_t MapTableA(uint32_t code) {
  switch (code) {
    case 0: return 0;
    case 1: return 14;
    case 3: case 4: return 5;
    case 5: return 170;
    default: return kErrInvalidParameter;
  }
}

uint32_t MapTableB(uint32_t code) {
  switch (code) {
    case 0: return 0;
    case 14: case 23: return 170;
    case 15: case 16: case 17: case 18: return 5;
    case 20: return 14;
    case 21: return 31;
    case 25: return 1244;
    default: return kErrInvalidParameter;
  }
}

// End status 0 is the engine's normal end of a fix and maps to success: mapped to 5 (access
// denied), as the engine's table had it, every fix would reach the caller as a failure.
uint32_t MapTableC(uint32_t end_status) {
  switch (end_status) {
    case 5: case 6: case 12: case 13: return 5;
    case 1: case 2: case 16: return 1236;
    case 3: case 14: return 0x20000000;
    case 4: case 19: case 20: return 170;
    case 7: return 1231;
    case 8: return 31;
    case 9: case 24: return 1223;
    case 10: case 17: return 1235;
    case 11: return 1460;
    case 15: case 18: return 58;
    case 21: case 22: case 23: return 1244;
    // An end status missing from the table counts as success too, whereas MapTableA and MapTableB
    // turn an unknown code into kErrInvalidParameter.
    default: return 0;
  }
}

uint32_t MapPositionSource(uint32_t v) {
  switch (v) {
    case 1: return 3;
    case 2: return 2;
    case 3: return 1;
    case 7: return 7;
    case 8: return 257;
    case 9: return 258;
    case 10: return 259;
    case 11: return 260;
    default: return 0;
  }
}

// Undoes MapPositionSource for its results 1 to 3 and 257 to 260: 8 becomes 257 there, and 257
// becomes 8 here. Mode 3 gets its 1 from the default, as does any unlisted mode.
uint32_t MapOperationMode(uint32_t mode) {
  switch (mode) {
    case 1: return 3;
    case 2: return 2;
    case 4: return 4;
    case 5: return 5;
    case 6: return 6;
    case 257: return 8;
    case 258: return 9;
    case 259: return 10;
    case 260: return 11;
    default: return 1;
  }
}

bool ConvertEngineState(const uint8_t* in, size_t length, uint8_t (&out)[kEngineStateOutBytes]) {
  if (in == nullptr || length < kEngineStateBytes) return false;
  std::memset(out, 0, sizeof out);
  Store32(out + 4, Load32(in));
  const uint8_t flags = in[4];
  out[8] = flags;
  if (flags & 0x01) {
    std::memcpy(out + 268, in + 264, 4);
    // With a full 258 bytes of text the terminator lands at 9 + 258 = 267, just below the word at
    // 268.
    CopyText(out + 9, in + 5, 258);
    // Capped at 63, the bytes from 621 end at 683 at the latest and stay clear of the second copy
    // of the length at 684.
    const uint8_t n = std::min<uint8_t>(in[646], 63);
    out[620] = n;
    std::memcpy(out + 621, in + 647, n);
    out[684] = n;
  }
  if (flags & 0x02) {
    const uint8_t n = std::min<uint8_t>(in[288], 20);
    std::memcpy(out + 272, in + 268, n);
    Store32(out + 292, n);
  }
  // The branches fill the same region in different shapes: the byte at 312 stands alone with the
  // flag set and starts a 12-byte run with it clear. The second branch needs no flag, so these
  // fields are copied even when `flags` is 0.
  if (flags & 0x04) {
    out[312] = in[308];
    std::memcpy(out + 296, in + 292, 4);
  } else {
    std::memcpy(out + 312, in + 308, 12);
    out[300] = in[296];
    std::memcpy(out + 304, in + 300, 8);
    std::memcpy(out + 324, in + 320, 4);
  }
  if (flags & 0x08) CopyText(out + 328, in + 324, 254);
  if (flags & 0x10) {
    out[585] = in[580];
    out[584] = in[579];
  }
  if (flags & 0x20) {
    out[586] = in[581];
    const uint8_t n = std::min<uint8_t>(in[645], 32);
    out[619] = n;
    std::memcpy(out + 587, in + 582, n);
  }
  if (flags & 0x40) {
    out[685] = in[711];
    const uint8_t n = std::min<uint8_t>(in[732], 20);
    // This word spans 704 to 707, while 20 bytes copied to 686 reach 705. It has to be cleared
    // before that copy, before the length at 706 and before the byte at 707.
    Store32(out + 704, 0);
    std::memcpy(out + 686, in + 712, n);
    out[706] = n;
  }
  if (flags & 0x80) out[707] = in[733];
  return true;
}

bool ConvertEngineState2(const uint8_t* in, size_t length, uint8_t (&out)[kEngineState2OutBytes]) {
  if (in == nullptr || length < kEngineState2Bytes) return false;
  std::memset(out, 0, sizeof out);
  Store32(out, 1);
  std::memcpy(out + 4, in, 4);
  out[8] = in[4];
  std::memcpy(out + 12, in + 8, 16);
  const uint8_t n = std::min<uint8_t>(in[24], 51);
  out[28] = n;
  std::memcpy(out + 29, in + 25, n);
  std::memcpy(out + 80, in + 76, 4);
  return true;
}

bool ConvertSatellites(const uint8_t* in, size_t length, SatelliteOut* out) {
  if (in == nullptr || out == nullptr || length < sizeof(EngineSatellites)) return false;
  EngineSatellites head;
  std::memcpy(&head, in, sizeof head);
  *out = SatelliteOut{};
  out->first = head.first;
  out->word0 = head.word0;
  out->word4 = head.word4;
  // The length check above keeps the subtraction from wrapping. An incomplete last pair is
  // dropped: 20 bytes after the header give 2 pairs, even if the header's count says 10.
  const size_t available = (length - sizeof head) / 8;
  const size_t pairs = std::min<size_t>(head.count, available);
  size_t kept = 0;
  for (size_t i = 0; i < pairs && kept < kSatellitePairsMax; ++i) {
    const uint32_t a = Load32(in + sizeof head + 8 * i);
    const uint32_t b = Load32(in + sizeof head + 8 * i + 4);
    // A pair of two zeros takes no output slot, so later pairs close up, and the limit in the loop
    // counts kept pairs, not pairs read.
    if (a == 0 && b == 0) continue;
    out->first_words[kept] = a;
    out->second_words[kept] = b;
    ++kept;
  }
  return true;
}

// On success `*out_size` tells how many bytes were written; on false neither output is touched.
// `out` carries no size of its own, so the caller must offer room for the largest result.
bool ConvertAssistance(uint32_t sub_event, const uint8_t* in, size_t length, uint8_t* out,
                       size_t* out_size) {
  if (in == nullptr || out == nullptr) return false;
  switch (sub_event) {
    case 1:
    case 8: {
      if (length < sizeof(EngineAssistance)) return false;
      EngineAssistance a;
      std::memcpy(&a, in, sizeof a);
      if (sub_event == 1) {
        AssistanceOut r{};
        r.type = 1;
        for (int i = 0; i < 3; ++i)
          CopyText(reinterpret_cast<uint8_t*>(r.texts[i]), reinterpret_cast<const uint8_t*>(a.texts[i]),
                   kEngineTextBytes);
        r.word772 = a.word772;
        r.word776 = a.word776;
        std::memcpy(out, &r, sizeof r);
        *out_size = sizeof r;
      } else {
        TimeInjectionOut r{};
        r.word0 = a.word0;
        for (int i = 0; i < 3; ++i)
          CopyText(reinterpret_cast<uint8_t*>(r.texts[i]), reinterpret_cast<const uint8_t*>(a.texts[i]),
                   kEngineTextBytes);
        std::memcpy(out, &r, sizeof r);
        *out_size = sizeof r;
      }
      return true;
    }
    case 2: {
      if (length < 4) return false;
      AssistanceOut r{};
      r.type = 2;
      r.word780 = Load32(in);
      std::memcpy(out, &r, sizeof r);
      *out_size = sizeof r;
      return true;
    }
    case 4: {
      if (length < 6) return false;
      // Three 16-bit values are widened to 32 bits, so 6 input bytes become 12.
      for (int i = 0; i < 3; ++i) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        Store32(out + 4 * i, v);
      }
      *out_size = kValidityOutBytes;
      return true;
    }
    default:
      return false;
  }
}

bool ConvertLink(const uint8_t* in, size_t length, uint8_t (&out)[28]) {
  if (in == nullptr || length < 6) return false;
  std::memset(out, 0, sizeof out);
  std::memcpy(out, in, 5);
  // With in[5] = 30 and length = 16 the result is 10, the bytes really present. The cap of 22
  // comes from the output: 6 + 22 = 28.
  const size_t n = std::min<size_t>({in[5], 22, length - 6});
  out[5] = static_cast<uint8_t>(n);
  std::memcpy(out + 6, in + 6, n);
  return true;
}

void ConvertType2(const uint8_t* in, uint8_t* out) {
  const uint32_t kind = Load32(in);
  // A kind above 2 leaves the first word of `out` as the caller had it, while a selector above 2
  // is replaced by all ones.
  if (kind <= 2) Store32(out, kind);
  out[4] = in[4];
  out[8] = in[8];
  std::memcpy(out + 12, in + 12, 20);
  const uint32_t selector = Load32(in + 32);
  Store32(out + 32, selector <= 2 ? selector : 0xFFFFFFFFu);
  if (in[4] & 0x08) CopyText(out + 36, in + 36, kType2RecordBytes - 37);
}

void FailReport(gps::fixmux::EnginePositionReport* report, uint32_t error) {
  report->valid = 0;
  report->error = error;
}

bool FillReport(const uint8_t* in, size_t length, gps::fixmux::EnginePositionReport* report) {
  if (in == nullptr || length < sizeof(EngineReport)) {
    FailReport(report, kErrGenFailure);
    return false;
  }
  EngineReport r;
  std::memcpy(&r, in, sizeof r);
  const size_t text = std::min<size_t>(r.nmea_length, length - sizeof r);
  // The smallest of the claimed length, the bytes received, the caller's room and 65535 wins. No
  // terminator is added, so readers must go by nmea_length.
  const size_t copied = std::min<size_t>({text, report->nmea_capacity, 0xFFFF});
  auto* buffer = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(report->nmea));
  if (buffer != nullptr) {
    std::memcpy(buffer, in + sizeof r, copied);
    report->nmea_length = static_cast<uint32_t>(copied);
  } else {
    report->nmea_length = 0;
  }
  // The same 8 bytes hold either a double or a 64-bit integer. An integer is converted without
  // scaling, and `degrees` tells the caller which form arrived.
  if (r.double_flag != 0) {
    std::memcpy(&report->latitude, r.latitude, 8);
    std::memcpy(&report->longitude, r.longitude, 8);
  } else {
    int64_t lat, lon;
    std::memcpy(&lat, r.latitude, 8);
    std::memcpy(&lon, r.longitude, 8);
    report->latitude = static_cast<double>(lat);
    report->longitude = static_cast<double>(lon);
  }
  std::memcpy(report->engine_extra, r.words, sizeof r.words);
  report->source = MapPositionSource(r.source);
  std::memcpy(report->later, &r.word10, 4);
  const uint8_t extra = std::min<uint8_t>(r.extra_length, 23);
  report->later[20] = extra;
  std::memcpy(report->later + 21, r.extra, extra);
  report->error = MapTableC(r.end_status);
  report->degrees = r.double_flag != 0 ? 1 : 0;
  // The return value says that the record was long enough, not that the fix succeeded: end status
  // 4 maps to error 170, so `valid` is 0 and the function still returns true.
  report->valid = report->error == 0 ? 1 : 0;
  return true;
}

}  // namespace gps::engine
