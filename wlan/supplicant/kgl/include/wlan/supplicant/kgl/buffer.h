// Growable buffers of bytes, wide characters and pointer-sized values. Users read and write the
// first `size` elements of `data` directly and set `size` themselves after a Reserve. Growth
// doubles the capacity, so appending one element at a time costs amortised constant time.
//
// A request above a buffer's element limit, or memory running out, raises
// kglOutOfMemoryException and leaves the buffer as it was: a Reserve never returns without the
// room it was asked for.
#pragma once

#include <cstdint>
#include <memory>

template <class T, uint32_t MaxElements>
class kglBuffer {
 public:
  static constexpr uint32_t kMaxElements = MaxElements;

  kglBuffer() = default;
  kglBuffer(const kglBuffer&) = delete;
  kglBuffer& operator=(const kglBuffer&) = delete;
  kglBuffer(kglBuffer&&) noexcept = default;
  kglBuffer& operator=(kglBuffer&&) noexcept = default;
  ~kglBuffer() = default;

  // Nothing when capacity >= n. Otherwise the capacity becomes n when it was 0, else it doubles
  // until it is at least n; the `size` elements in use are kept, `size` is not changed.
  void Reserve(uint32_t n);
  // size = 0, then the `length` elements copied in; size = length.
  void Assign(const T* source, uint32_t length);
  // Copies `length` elements behind those in use and returns where they were put.
  T* Append(const T* source, uint32_t length);
  // Cuts `size` to n, or grows it to n with the new elements set to `fill`.
  void Resize(uint32_t n, T fill);
  // Frees the array; data null, size and capacity 0.
  void Free();

  std::unique_ptr<T[]> data;
  uint32_t size = 0;
  uint32_t capacity = 0;
};

using kglByteBuffer = kglBuffer<uint8_t, 0x7FFFFFFFu>;
using kglWideBuffer = kglBuffer<char16_t, 0x7FFFFFFFu>;
using kglPtrBuffer = kglBuffer<uintptr_t, 0x3FFFFFFFu>;

// The byte string's append: grows the storage to at least size + length and copies the data
// behind the contents.
inline uint8_t* kglByteStringAppend(kglByteBuffer& buffer, const uint8_t* data, uint32_t length) {
  return buffer.Append(data, length);
}

extern template class kglBuffer<uint8_t, 0x7FFFFFFFu>;
extern template class kglBuffer<char16_t, 0x7FFFFFFFu>;
extern template class kglBuffer<uintptr_t, 0x3FFFFFFFu>;
