// The first-fit heap (split, merge by later allocations, the rover, the reset once empty, frees
// of anything that is no block) and the pool allocator over the display chip's contiguous RAM
// as the driver globals describe it (pool ids, the reserved first block, physical addresses).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/physmem/physmem.h"
#include "bsp/rex/rex.h"
#include "hardware/display/chip.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::physmem;

TEST(PhysmemHeap, FirstFitSplitMergeAndReset) {
  alignas(16) static uint8_t area[4096 + 16];
  Heap heap;
  heap.Init(area + 3, 4096);  // aligned up to 16: 4080 bytes in one chunk
  EXPECT_EQ(heap.total_bytes(), 4080u);
  EXPECT_EQ(heap.chunk_count(), 1u);
  EXPECT_EQ(heap.Allocate(0), nullptr);
  EXPECT_EQ(heap.Allocate(5000), nullptr);

  uint8_t* a = heap.Allocate(100);  // need (100 + 23) & ~15 = 112
  uint8_t* b = heap.Allocate(1);    // 16
  uint8_t* c = heap.Allocate(200);  // 208
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 8u);
  EXPECT_EQ(b, a + 112);
  EXPECT_EQ(c, b + 16);
  EXPECT_EQ(heap.ChunkSize(a), 112u);
  EXPECT_EQ(heap.chunk_count(), 4u);
  EXPECT_EQ(heap.bytes_in_use(), 301u);
  EXPECT_EQ(heap.largest_request(), 200u);

  // Frees of what is no block change nothing.
  heap.Free(a + 16);
  heap.Free(area);
  heap.Free(nullptr);
  EXPECT_EQ(heap.bytes_in_use(), 301u);

  heap.Free(a);
  heap.Free(a);  // twice: ignored
  heap.Free(b);
  EXPECT_EQ(heap.bytes_in_use(), 200u);
  EXPECT_EQ(heap.chunk_count(), 4u) << "freed chunks merge only when a later allocation needs it";
  // The search goes on from the rover (after c): 120 bytes (a 128-byte chunk) come from the
  // rest, and 3600 bytes take the rest's last 3616 exactly; then the walk wraps to the first
  // chunk.
  uint8_t* d = heap.Allocate(120);
  EXPECT_EQ(d, c + 208);
  uint8_t* f = heap.Allocate(3600);
  EXPECT_EQ(f, d + 128);
  EXPECT_EQ(heap.Allocate(100), a);
  EXPECT_EQ(heap.Allocate(1), b);
  EXPECT_EQ(heap.chunk_count(), 5u);
  EXPECT_EQ(heap.peak_bytes(), 4021u);

  for (uint8_t* p : {a, b, c, d, f}) heap.Free(p);
  EXPECT_EQ(heap.bytes_in_use(), 0u);
  EXPECT_EQ(heap.chunk_count(), 1u) << "an empty heap is one chunk again";
  EXPECT_EQ(heap.Allocate(4072), a) << "the whole area: 4072 + 8 bytes";
}

TEST(PhysmemHeap, MergesFreeNeighboursForALargerRequest) {
  alignas(16) static uint8_t area[1024];
  Heap heap;
  heap.Init(area, sizeof area);
  uint8_t* a = heap.Allocate(40);   // 48
  uint8_t* b = heap.Allocate(40);   // 48
  uint8_t* rest = heap.Allocate(1024 - 96 - 8);
  ASSERT_TRUE(a && b && rest);
  EXPECT_EQ(heap.Allocate(1), nullptr) << "full";
  heap.Free(a);
  heap.Free(b);
  uint8_t* both = heap.Allocate(80);  // 96: a and b merged
  EXPECT_EQ(both, a);
  EXPECT_EQ(heap.chunk_count(), 2u);
}

class PhysmemPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = hwdisplay::AllocateRam(kPoolBytes);
    ASSERT_NE(base_, 0u);
    bsp::Store(bsp::Globals().PhysPoolBase, base_);
    bsp::Store(bsp::Globals().PhysPoolSize, kPoolBytes);
  }
  void TearDown() override {
    bsp::Store(bsp::Globals().PhysPoolBase, 0u);
    bsp::Store(bsp::Globals().PhysPoolSize, 0u);
    hwdisplay::FreeRam(base_);
  }
  static constexpr uint32_t kPoolBytes = 1u << 20;
  platform::testing::TestDevice device_;
  uint32_t base_ = 0;
};

TEST_F(PhysmemPoolTest, AllocationsAndPhysicalAddresses) {
  PoolAllocator pool;
  auto* block = static_cast<uint8_t*>(pool.Malloc(1000, 0));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(pool.heap(), nullptr);
  // Request ((1000 + 1048) & ~1023) - 16 = 2032 takes a 2048-byte chunk; the address is 16
  // bytes into it.
  EXPECT_EQ(pool.heap()->ChunkSize(block - 8), 2048u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
  const uint32_t phys = pool.PhysicalAddress(block);
  ASSERT_NE(phys, 0u);
  EXPECT_TRUE(RexIsPhysicalMemory(phys, 1000));
  EXPECT_EQ(static_cast<uint8_t*>(RexGetVirtualAddress(phys, 1000)), block);
  EXPECT_EQ(phys, base_ + static_cast<uint32_t>(block - static_cast<uint8_t*>(
                                                            RexGetVirtualAddress(base_, 4))));

  for (uint32_t id : {11u, 12u, 13u, 0xFFFFFFFFu}) EXPECT_EQ(pool.Malloc(1, id), nullptr) << id;
  EXPECT_NE(pool.Malloc(1, 10), nullptr);
  EXPECT_EQ(pool.Malloc(kPoolBytes, 0), nullptr);
  EXPECT_EQ(pool.PhysicalAddress(&phys), 0u);

  // The reserved first block keeps bytes in use above 0 when every block is freed.
  const size_t reserved = pool.heap()->bytes_in_use() - 2032 - 1008;
  EXPECT_EQ(reserved, 1000u);
  pool.Free(block);
  EXPECT_EQ(pool.heap()->bytes_in_use(), 1000u + 1008u);
  int outside = 0;
  pool.Free(&outside);
  EXPECT_EQ(pool.heap()->bytes_in_use(), 1000u + 1008u);
}

TEST_F(PhysmemPoolTest, NoPoolInTheDriverGlobalsGivesNothing) {
  bsp::Store(bsp::Globals().PhysPoolSize, 0u);
  PoolAllocator pool;
  EXPECT_EQ(pool.Malloc(16, 0), nullptr);
  EXPECT_FALSE(pool.SetUp());
  // Set up once the globals name the pool.
  bsp::Store(bsp::Globals().PhysPoolSize, kPoolBytes);
  EXPECT_NE(pool.Malloc(16, 0), nullptr);
  // The exports run on the process's allocator.
  void* block = zvn_pmem_malloc(64, 3);
  ASSERT_NE(block, nullptr);
  EXPECT_NE(zvn_pmem_get_phys_addr(block), 0u);
  zvn_pmem_free(block);
}

}  // namespace
