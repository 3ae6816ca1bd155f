/*
 * Implements the growth, copying and release behind the buffer types. Assign, Append and Resize
 * get their room from Reserve, which fills a new array before replacing the old one, so a failed
 * allocation there changes nothing. Growth invalidates pointers into the old array.
 */
#include "wlan/supplicant/kgl/buffer.h"

#include <algorithm>
#include <new>

#include "wlan/supplicant/kgl/exception.h"

namespace {

[[noreturn]] void OutOfMemory(uint32_t line) {
  kglRaise(kglOutOfMemoryException("kglBuffer: allocation failed"), line, "kglBuffer");
}

}  // namespace

template <class T, uint32_t MaxElements>
void kglBuffer<T, MaxElements>::Reserve(uint32_t n) {
  if (capacity >= n) return;
  if (n > MaxElements) OutOfMemory(__LINE__);
  // Starts at n for an empty buffer, since doubling 0 would never end. Capacity 4 with n = 10 goes
  // to 8, then 16. The 64-bit type keeps the doubling from wrapping.
  uint64_t grown = capacity == 0 ? n : capacity;
  while (grown < n) grown *= 2;
  // Doubling may pass the limit that n itself respects: then exactly n.
  if (grown > MaxElements) grown = n;
  std::unique_ptr<T[]> array(new (std::nothrow) T[grown]);
  if (!array) OutOfMemory(__LINE__);
  if (size > 0) std::copy(data.get(), data.get() + size, array.get());
  data = std::move(array);
  capacity = static_cast<uint32_t>(grown);
}

template <class T, uint32_t MaxElements>
void kglBuffer<T, MaxElements>::Assign(const T* source, uint32_t length) {
  // With size at 0, a growing Reserve does not copy the old elements.
  size = 0;
  if (length != 0) {
    Reserve(length);
    std::copy(source, source + length, data.get());
  }
  size = length;
}

template <class T, uint32_t MaxElements>
T* kglBuffer<T, MaxElements>::Append(const T* source, uint32_t length) {
  // Summed in 64 bits, because a wrapped 32-bit sum could pass the limit check.
  if (uint64_t{size} + length > MaxElements) OutOfMemory(__LINE__);
  Reserve(size + length);
  T* at = data.get() + size;
  if (length != 0) std::copy(source, source + length, at);
  size += length;
  return at;
}

template <class T, uint32_t MaxElements>
void kglBuffer<T, MaxElements>::Resize(uint32_t n, T fill) {
  if (n <= size) {
    size = n;
    return;
  }
  Reserve(n);
  std::fill(data.get() + size, data.get() + n, fill);
  size = n;
}

template <class T, uint32_t MaxElements>
void kglBuffer<T, MaxElements>::Free() {
  data.reset();
  size = 0;
  capacity = 0;
}

template class kglBuffer<uint8_t, 0x7FFFFFFFu>;
template class kglBuffer<char16_t, 0x7FFFFFFFu>;
template class kglBuffer<uintptr_t, 0x3FFFFFFFu>;
