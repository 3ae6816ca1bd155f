// A byte buffer that grows by at least its growth step.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace gps::fixmux {

class GrowBuffer {
 public:
  explicit GrowBuffer(uint32_t growth_step) : step_(growth_step) {}

  // Makes room for more than `n` further bytes; false (buffer unchanged) when memory runs out.
  bool Reserve(uint32_t n);
  // Appends n bytes (n below 0xFFFFFFFF), keeping one spare byte after them.
  bool Append(const void* bytes, uint32_t n);
  void Clear() { used_ = 0; }
  // Drops the first n bytes (all when n is Used() or more).
  void DropFront(uint32_t n);
  void Release();

  const uint8_t* Data() const { return data_.get(); }
  uint32_t Capacity() const { return capacity_; }
  uint32_t Used() const { return used_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
  uint32_t step_;
};

}  // namespace gps::fixmux
