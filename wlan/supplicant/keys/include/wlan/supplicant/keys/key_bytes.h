// Byte strings for key material: their memory is wiped before it is given back, whether the
// string shrinks, grows or goes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "wlan/supplicant/api/secure.h"

template <class T>
struct ybWipingAllocator {
  using value_type = T;
  ybWipingAllocator() = default;
  template <class U>
  ybWipingAllocator(const ybWipingAllocator<U>&) {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) {
    ybWipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const ybWipingAllocator<U>&) const { return true; }
};

using ybKeyBytes = std::vector<uint8_t, ybWipingAllocator<uint8_t>>;
