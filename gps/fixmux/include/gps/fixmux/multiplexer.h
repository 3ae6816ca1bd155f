// The NMEA multiplexer's ring: one buffer for every reader of the virtual port, each reader
// keeping only its read offset. Used under the driver lock; the blocking, the activation of the
// port and the reader table belong to Fixmux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "gps/fixmux/clients.h"
#include "gps/fixmux/ptr_list.h"
#include "platform/kernel/types.h"

namespace gps::fixmux {

// The 369 characters of five no-fix sentences, three times, and a terminating zero byte.
extern const char kNoFixBlock[kNoFixBlockSize];

// DriverInterface: "COM" or "GPD" (any case), 1 to 10 decimal digits and a ':' ("COM8:" gives
// prefix COM, index 8). "GPD0:" names the GPS device itself and activates nothing.
bool ParseDriverInterface(std::u16string_view text, std::u16string* prefix, DWORD* index);

class CGPSMultiplexer {
 public:
  static constexpr DWORD kDefaultRingSize = 16384;

  // `ring_size` 0 means the default.
  explicit CGPSMultiplexer(DWORD ring_size);

  // New engine bytes. Dropped when no reader exists; the ring is allocated on first use (false
  // when that fails: the batch is lost). Only the last ring-size bytes of a larger batch are
  // kept. Readers overrun by the write resume at the oldest byte still held.
  bool AddData(PtrList<NmeaReader>& readers, const uint8_t* bytes, DWORD count);
  // Readers that have caught up get their idle flag; every waiting reader is woken.
  void MarkIdleReaders(PtrList<NmeaReader>& readers);
  // Bytes a reader has not read yet.
  DWORD Available(const NmeaReader& reader) const;
  // Copies min(available, length) bytes and moves the reader on; answers the count.
  DWORD CopyOut(NmeaReader& reader, uint8_t* buffer, DWORD length);
  // Frees the ring; the write offset goes back to 0.
  void Reset();

  DWORD WriteOffset() const { return write_offset_; }
  DWORD RingSize() const { return ring_size_; }
  bool HasRing() const { return ring_ != nullptr; }

 private:
  std::unique_ptr<uint8_t[]> ring_;
  DWORD ring_size_;
  DWORD write_offset_ = 0;
};

}  // namespace gps::fixmux
