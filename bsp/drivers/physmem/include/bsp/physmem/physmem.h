// Physmem: the pool allocator over the physically contiguous region that the boot loader
// describes in the driver globals (PhysPoolBase, PhysPoolSize). A first-fit heap of 16-byte
// chunks with 8-byte headers runs on the mapped region; pool ids 0..10 draw from it (attribute
// 2), id 12 asks for attribute 4, which no pool has, and other ids are refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace bsp::physmem {

// The first-fit heap over [start, start + bytes): chunks of multiples of 16 bytes, 16-byte
// aligned, each with an 8-byte header {u32 size; u8 free 0xFF / 0; u8 last; u8 slack; u8 0xAA}.
class Heap {
 public:
  void Init(uint8_t* start, size_t bytes);
  // n bytes at a chunk + 8, or null (n 0, no heap, no room).
  uint8_t* Allocate(size_t n);
  // Frees a block Allocate gave; anything else (outside the heap, not a chunk in use) is
  // ignored.
  void Free(uint8_t* block);
  bool Contains(const uint8_t* p) const { return p >= begin_ && p < end_; }

  uint32_t chunk_count() const { return count_; }
  size_t bytes_in_use() const { return in_use_; }
  size_t peak_bytes() const { return peak_; }
  size_t largest_request() const { return largest_; }
  size_t total_bytes() const { return total_; }
  // The size of the chunk holding `block` (0 when it is none).
  uint32_t ChunkSize(const uint8_t* block) const;

 private:
  struct Chunk;
  Chunk* At(uint8_t* p) const;
  Chunk* Next(Chunk* c) const;
  Chunk* Find(const uint8_t* header) const;
  void Reset();

  uint8_t* begin_ = nullptr;
  uint8_t* end_ = nullptr;
  uint8_t* first_ = nullptr;
  uint8_t* rover_ = nullptr;
  uint32_t count_ = 0;
  size_t total_ = 0;
  size_t in_use_ = 0;
  size_t peak_ = 0;
  size_t largest_ = 0;
};

// The pool allocator of the process: set up on first use from the driver globals.
class PoolAllocator {
 public:
  // 0 for no pool; addresses are the mapped region's own.
  void* Malloc(uint32_t size, uint32_t pool_id);
  void Free(void* address);
  uint32_t PhysicalAddress(const void* address);
  bool SetUp();
  const Heap* heap() const { return pools_[0].size ? &pools_[0].heap : nullptr; }

 private:
  struct Region {
    uint32_t size = 0;
    uint32_t physical = 0;
    uint8_t* virtual_base = nullptr;
  };
  struct Pool {
    uint32_t attributes = 0;
    uint32_t size = 0;
    uint8_t* start = nullptr;
    uint8_t* end = nullptr;  // start + size - 1
    Heap heap;
    uint8_t* reserved = nullptr;
  };
  bool ready_ = false;
  std::array<Region, 16> regions_{};
  std::array<Pool, 16> pools_{};
};

// The attribute mask of a pool id, 0 for a refused id.
uint32_t PoolMask(uint32_t pool_id);

}  // namespace bsp::physmem

extern "C" {
void* zvn_pmem_malloc(uint32_t size, uint32_t pool_id);
void zvn_pmem_free(void* address);
uint32_t zvn_pmem_get_phys_addr(const void* address);
}
