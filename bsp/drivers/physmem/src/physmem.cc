/*
 * Hands out blocks of a contiguous memory pool named by the driver globals and translates
 * addresses in it to physical ones. The heap keeps its headers inside the pool memory, chained by
 * size, and resumes each search at a rover. The pool allocator sets itself up on the first call
 * that finds the globals filled, pads each request and passes it to the heap. The C exports share
 * one allocator and hold a mutex over each call, set-up included.
 */
#include "bsp/physmem/physmem.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/rex/rex.h"

namespace bsp::physmem {

// Sits in front of each block. The size includes these 8 bytes and is a multiple of 16; slack is
// the unrequested tail, from which Free recovers the requested size.
struct Heap::Chunk {
  uint32_t size;
  uint8_t free;
  uint8_t last;
  uint8_t slack;
  uint8_t guard;
};

namespace {
constexpr uint8_t kFree = 0xFF;
constexpr uint8_t kGuard = 0xAA;
}  // namespace

Heap::Chunk* Heap::At(uint8_t* p) const {
  static_assert(sizeof(Chunk) == 8);
  return reinterpret_cast<Chunk*>(p);
}

// Wraps from the last chunk to the first, so a search can start anywhere.
Heap::Chunk* Heap::Next(Chunk* c) const {
  if (c->last) return At(first_);
  return At(reinterpret_cast<uint8_t*>(c) + c->size);
}

void Heap::Init(uint8_t* start, size_t bytes) {
  begin_ = end_ = first_ = rover_ = nullptr;
  count_ = 0;
  total_ = in_use_ = peak_ = largest_ = 0;
  if (!start) return;
  const uintptr_t aligned = (reinterpret_cast<uintptr_t>(start) + 15) & ~uintptr_t{15};
  const size_t skip = aligned - reinterpret_cast<uintptr_t>(start);
  // With no room for one 16-byte chunk first_ stays null, and Allocate and Free do nothing.
  if (bytes < skip + 16) return;
  begin_ = reinterpret_cast<uint8_t*>(aligned);
  // Whole 16-byte units, capped to fit the 32-bit chunk size: 4096 bytes starting 3 past a
  // boundary lose 13 to alignment and leave 4080.
  total_ = std::min<size_t>((bytes - skip) & ~size_t{15}, 0xFFFFFFF0u);
  end_ = begin_ + total_;
  Reset();
}

void Heap::Reset() {
  first_ = rover_ = begin_;
  Chunk* c = At(first_);
  c->size = static_cast<uint32_t>(total_);
  c->free = kFree;
  c->last = 1;
  c->slack = 0;
  c->guard = kGuard;
  count_ = 1;
  in_use_ = 0;
}

uint8_t* Heap::Allocate(size_t n) {
  if (n == 0 || !first_ || n > total_) return nullptr;
  // Header plus n, rounded up to 16: 100 gives 112, 9 gives 32.
  const size_t need = (n + 23) & ~size_t{15};
  Chunk* c = At(rover_);
  for (uint32_t walked = 0, limit = count_; walked < limit; ++walked) {
    if (c->free == kFree) {
      // Free neighbours merge only here, forwards and not past the last chunk. The rover is at c
      // now, so no merge can swallow the header it points to.
      while (c->size < need && !c->last) {
        Chunk* next = At(reinterpret_cast<uint8_t*>(c) + c->size);
        if (next->free != kFree) break;
        c->size += next->size;
        c->last = next->last;
        --count_;
      }
      if (c->size >= need) {
        if (c->size > need + 8) {
          Chunk* rest = At(reinterpret_cast<uint8_t*>(c) + need);
          rest->size = static_cast<uint32_t>(c->size - need);
          rest->free = kFree;
          rest->last = c->last;
          rest->slack = 0;
          rest->guard = kGuard;
          ++count_;
          c->size = static_cast<uint32_t>(need);
          c->last = 0;
        }
        rover_ = reinterpret_cast<uint8_t*>(Next(c));
        c->free = 0;
        c->guard = kGuard;
        // At most 15, since any excess over need was split off: for n = 100, 112 - 100 - 8 = 4.
        c->slack = static_cast<uint8_t>((c->size - n - 8) & 0xFF);
        in_use_ += n;
        peak_ = std::max(peak_, in_use_);
        largest_ = std::max(largest_, n);
        return reinterpret_cast<uint8_t*>(c) + 8;
      }
    }
    c = Next(c);
    rover_ = reinterpret_cast<uint8_t*>(c);
  }
  return nullptr;
}

Heap::Chunk* Heap::Find(const uint8_t* header) const {
  // Only a header that a walk of the chunks reaches is a chunk (a pointer into a block is not).
  uint8_t* p = first_;
  for (uint32_t i = 0; i < count_ && p; ++i) {
    if (p == header) return At(p);
    Chunk* c = At(p);
    if (c->last) break;
    p += c->size;
  }
  return nullptr;
}

uint32_t Heap::ChunkSize(const uint8_t* block) const {
  if (!block || !Contains(block)) return 0;
  const Chunk* c = Find(block - 8);
  return c ? c->size : 0;
}

void Heap::Free(uint8_t* block) {
  if (!block || !first_ || block < begin_ + 8 || block >= end_) return;
  Chunk* c = Find(block - 8);
  if (!c || c->free == kFree) return;
  const size_t requested = c->size - 8 - c->slack;
  in_use_ -= std::min(in_use_, requested);
  c->free = kFree;
  // A rover on the following chunk steps back, so the next search starts at the freed chunk and
  // can merge it with what follows.
  if (reinterpret_cast<uint8_t*>(Next(c)) == rover_) rover_ = reinterpret_cast<uint8_t*>(c);
  // Each block counts at least 1 byte, so 0 means that none is left.
  if (in_use_ == 0) Reset();
}

// The one pool set up carries attribute 2 and serves ids 0 to 10. Id 12 needs attribute 4 and
// finds no pool; 0 refuses the other ids.
uint32_t PoolMask(uint32_t pool_id) {
  if (pool_id <= 10) return 2;
  if (pool_id == 12) return 4;
  return 0;
}

bool PoolAllocator::SetUp() {
  if (ready_) return true;
  regions_ = {};
  for (auto& p : pools_) p = Pool{};
  const uint32_t base = bsp::Load(bsp::Globals().PhysPoolBase);
  const uint32_t size = bsp::Load(bsp::Globals().PhysPoolSize);
  auto* view = size ? static_cast<uint8_t*>(RexGetVirtualAddress(base, size)) : nullptr;
  regions_[0] = {size, base, view};
  if (!size || !base || !view) return false;
  Pool& pool = pools_[0];
  pool.attributes = 2;
  pool.size = size;
  pool.start = view;
  pool.end = view + size - 1;
  pool.heap.Init(view, size);
  // While this block is held, bytes in use stay above 0 and frees of other blocks do not reset the
  // heap.
  pool.reserved = pool.heap.Allocate(1000);
  ready_ = pool.reserved != nullptr;
  return ready_;
}

void* PoolAllocator::Malloc(uint32_t size, uint32_t pool_id) {
  if (!SetUp()) return nullptr;
  const uint32_t mask = PoolMask(pool_id);
  if (!mask || size == 0 || size > 0xFFFFF000u) return nullptr;
  // Makes the heap's chunk a multiple of 1024: size 1000 gives 2048 - 16 = 2032, which the heap
  // rounds to 2048 with its header.
  const size_t request = ((size_t{size} + 1048) & ~size_t{0x3FF}) - 16;
  for (auto& pool : pools_) {
    if (!pool.size || (pool.attributes & mask) != mask) continue;
    // Heap blocks lie 8 past a 16-byte boundary; 8 more aligns the address to 16. Free takes them
    // off again.
    if (uint8_t* block = pool.heap.Allocate(request)) return block + 8;
  }
  return nullptr;
}

void PoolAllocator::Free(void* address) {
  if (!SetUp() || !address) return;
  auto* p = static_cast<uint8_t*>(address);
  for (auto& pool : pools_) {
    if (pool.size && p >= pool.start && p <= pool.end) {
      pool.heap.Free(p - 8);
      return;
    }
  }
}

uint32_t PoolAllocator::PhysicalAddress(const void* address) {
  if (!SetUp() || !address) return 0;
  const auto* p = static_cast<const uint8_t*>(address);
  for (const auto& r : regions_) {
    if (r.virtual_base && p >= r.virtual_base && p <= r.virtual_base + r.size) {
      return static_cast<uint32_t>(p - r.virtual_base) + r.physical;
    }
  }
  return 0;
}

}  // namespace bsp::physmem

namespace {

bsp::physmem::PoolAllocator& Allocator() {
  static bsp::physmem::PoolAllocator allocator;
  return allocator;
}
// The heap has no lock of its own; the process's allocator takes one for its callers.
std::mutex g_mutex;

}  // namespace

extern "C" {

void* zvn_pmem_malloc(uint32_t size, uint32_t pool_id) {
  std::lock_guard lock(g_mutex);
  return Allocator().Malloc(size, pool_id);
}

void zvn_pmem_free(void* address) {
  std::lock_guard lock(g_mutex);
  Allocator().Free(address);
}

uint32_t zvn_pmem_get_phys_addr(const void* address) {
  std::lock_guard lock(g_mutex);
  return Allocator().PhysicalAddress(address);
}

}  // extern "C"
