/*
 * Keeps bytes in a block that grows by reallocation, and checks NMEA sentences. Append makes room
 * through Reserve and then copies; DropFront moves the rest to the front, while the capacity stays
 * until Release. NmeaChecksumOk changes the caller's text: it cuts off the trailer with a NUL.
 */
#include "gps/fixmux/grow_buffer.h"

#include <algorithm>
#include <cstring>

#include "gps/fixmux/nmea_checksum.h"

namespace gps::fixmux {

bool GrowBuffer::Reserve(uint32_t n) {
  if (capacity_ - used_ > n) return true;
  const uint64_t grow = std::max(step_, n);
  const uint64_t wanted = data_ ? uint64_t{capacity_} + grow : grow;
  if (wanted > UINT32_MAX) return false;
  auto* p = static_cast<uint8_t*>(std::realloc(data_.get(), wanted));
  if (p == nullptr) return false;
  (void)data_.release();
  data_.reset(p);
  capacity_ = static_cast<uint32_t>(wanted);
  return true;
}

bool GrowBuffer::Append(const void* bytes, uint32_t n) {
  // The extra byte keeps one spare byte behind the data; for n = 0xFFFFFFFF the sum would wrap to
  // 0.
  if (n == 0xFFFFFFFF || !Reserve(n + 1)) return false;
  if (n != 0) std::memcpy(data_.get() + used_, bytes, n);
  used_ += n;
  return true;
}

void GrowBuffer::DropFront(uint32_t n) {
  if (n >= used_) {
    used_ = 0;
    return;
  }
  std::memmove(data_.get(), data_.get() + n, used_ - n);
  used_ -= n;
}

void GrowBuffer::Release() {
  data_.reset();
  capacity_ = 0;
  used_ = 0;
}

bool NmeaChecksumOk(char* sentence, size_t length) {
  if (sentence == nullptr || length < 2) return false;
  // The length counts two bytes after the hex digits: "$A*41\r\n" has length 7, its star at 2 and
  // the sum 0x41.
  if (length >= 5 && sentence[length - 5] == '*') {
    const size_t star = length - 5;
    unsigned value = 0;
    for (size_t i = star + 1; i < length; ++i) {
      const char c = sentence[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else break;
      value = (value << 4) | static_cast<unsigned>(digit);
    }
    uint8_t sum = 0;
    for (size_t i = 1; i < star; ++i) sum ^= static_cast<uint8_t>(sentence[i]);
    if ((value & 0xFF) != sum) return false;
    sentence[star] = '\0';
    return true;
  }
  sentence[length - 2] = '\0';
  return true;
}

}  // namespace gps::fixmux
