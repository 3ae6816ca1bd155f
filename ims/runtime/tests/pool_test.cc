// Pool library: best fit across a class, exhaustion, release checks, reuse order, deletion.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ims/runtime/pool.h"
#include "ims/runtime/port_context.h"

namespace {

// Tests here share the pool library's global tables, so the fixture resets them around each test.
// Handles then count from 1 and class ids down from 999, which several tests assert as literal
// numbers. Pools a test leaves behind, even with blocks still taken, are dropped by the reset in
// TearDown.
class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override { ovx_port_init_pool_tables(); }
  void TearDown() override { ovx_port_init_pool_tables(); }

  // A class of kind 1 with the given (size, count) pools, created in the given order.
  ovx_u16 MakeClass(const std::vector<std::pair<ovx_u32, ovx_u32>>& pools) {
    // The same handle struct is passed to each create call, and the class id is read from it after
    // the last one. That works because pools of one kind join one class. The list must hold at
    // least one pool, since nothing else fills in the id.
    ovx_pool_class_handle_st h;
    for (auto [size, count] : pools) {
      ovx_u16 ecode = 0;
      // EXPECT rather than ASSERT: the ASSERT macros return without a value, which does not
      // compile in a function returning ovx_u16.
      EXPECT_EQ(ovx_port_create_class_pool(1, &h, count, size, &ecode), OVX_SUCCESS);
    }
    return h.class_id;
  }
};

// Class ids belong to kinds, handles to pools: the third create repeats kind 1 and gets 999 again,
// while handles keep counting 1, 2 across classes.
TEST_F(PoolTest, FirstKindTakesTheHighestClassAndASecondKindTheNext) {
  ovx_pool_class_handle_st a, b, c;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_class_pool(1, &a, 1, 8, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_port_create_class_pool(2, &b, 1, 8, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_port_create_class_pool(1, &c, 1, 16, &ecode), OVX_SUCCESS);
  EXPECT_EQ(a.class_id, 999);
  EXPECT_EQ(b.class_id, 998);
  EXPECT_EQ(c.class_id, 999);
  EXPECT_EQ(a.pool_handle, 1);
  EXPECT_EQ(b.pool_handle, 2);
}

TEST_F(PoolTest, BestFitWalksUpTheSizesAsPoolsRunOut) {
  // Created out of order: the chain must still be ascending.
  const ovx_u16 cls = MakeClass({{32, 1}, {8, 1}, {16, 1}});
  ovx_u16 ecode = 0;
  // Nine bytes do not fit the 8-byte pool, so the first get lands in the 16-byte pool. That pool's
  // single block is then gone and the second get moves up to 32.
  void* a = ovx_port_pool_get_best_fit(1, {0, cls}, 9, &ecode);
  void* b = ovx_port_pool_get_best_fit(1, {0, cls}, 9, &ecode);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(ovx_port_block_size_of(a), 16u);
  EXPECT_EQ(ovx_port_block_size_of(b), 32u);
  EXPECT_EQ(ovx_port_pool_get_best_fit(1, {0, cls}, 9, &ecode), nullptr);
  // EXHAUSTED means a pool with large enough blocks exists but has none free. The 33-byte request
  // below exceeds the largest block size and gets NO_SLOT instead.
  EXPECT_EQ(ecode, OVX_POOL_ERR_EXHAUSTED);
  // An 8-byte request still fits the 8-byte pool.
  EXPECT_NE(ovx_port_pool_get_best_fit(1, {0, cls}, 8, &ecode), nullptr);
  // Cleared so that the code checked below must come from this call and not from the earlier
  // exhausted one.
  ecode = 0;
  EXPECT_EQ(ovx_port_pool_get_best_fit(1, {0, cls}, 33, &ecode), nullptr);
  EXPECT_EQ(ecode, OVX_POOL_ERR_NO_SLOT);
}

TEST_F(PoolTest, BlockSizesRoundUpToEightAndBlocksAreAligned) {
  ovx_pool_handle_t h = 0;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_pool(5, 2, 10, &h, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_port_pool_block_size(h), 16u);
  void* a = ovx_port_pool_get(h, &ecode);
  void* b = ovx_port_pool_get(h, &ecode);
  // A fresh pool hands out neighbours, so the distance is the stride: 10 bytes round up to 16,
  // plus the 8-byte prefix in front of each block, gives 24.
  EXPECT_EQ(static_cast<char*>(b) - static_cast<char*>(a), 24);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 8, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 8, 0u);
}

TEST_F(PoolTest, ReleaseRefusesForeignMiddleAndDoubleReleases) {
  ovx_pool_handle_t h = 0, other = 0;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_pool(5, 4, 16, &h, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_port_create_pool(5, 4, 16, &other, &ecode), OVX_SUCCESS);
  auto* block = static_cast<char*>(ovx_port_pool_get(h, &ecode));
  ASSERT_NE(block, nullptr);
  int outside = 0;
  // When any is true the row goes through ovx_port_pool_release_any, which takes no handle, so
  // pool is left 0 in those rows.
  struct Row {
    const char* legend;
    ovx_pool_handle_t pool;
    void* block;
    bool any;
    ovx_u16 expected;
  };
  // Only one block of h is taken. With 16-byte blocks and an 8-byte prefix the next block starts
  // at offset 24, a valid address that was never handed out, hence NOT_IN_USE. Offsets 4 and 8 lie
  // inside the taken block and are no block start, hence INVALID_BLOCK.
  const Row rows[] = {
      {"middle of a block", h, block + 4, false, OVX_POOL_ERR_INVALID_BLOCK},
      {"block of another pool", other, block, false, OVX_POOL_ERR_INVALID_BLOCK},
      {"stack address, by prefix", 0, &outside, true, OVX_POOL_ERR_INVALID_BLOCK},
      {"middle of a block, by prefix", 0, block + 8, true, OVX_POOL_ERR_INVALID_BLOCK},
      {"free block", h, static_cast<char*>(block) + 24, false, OVX_POOL_ERR_NOT_IN_USE},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.legend);
    ecode = 0;
    const ovx_return_t rc = r.any ? ovx_port_pool_release_any(r.block, &ecode)
                                  : ovx_port_pool_release(r.pool, r.block, &ecode);
    EXPECT_EQ(rc, OVX_FAILURE);
    EXPECT_EQ(ecode, r.expected);
  }
  // The refused releases must not have touched the count: the one taken block is still in use.
  EXPECT_EQ(ovx_port_pool_blocks_in_use(h), 1u);
  EXPECT_EQ(ovx_port_pool_release_any(block, &ecode), OVX_SUCCESS);
  ecode = 0;
  // The second release of the same block must fail and leave the count at 0 instead of taking it
  // below.
  EXPECT_EQ(ovx_port_pool_release(h, block, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_POOL_ERR_NOT_IN_USE);
  EXPECT_EQ(ovx_port_pool_blocks_in_use(h), 0u);
}

TEST_F(PoolTest, ReleasedBlocksAreReusedInReleaseOrder) {
  ovx_pool_handle_t h = 0;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_pool(5, 3, 8, &h, &ecode), OVX_SUCCESS);
  void* a = ovx_port_pool_get(h, &ecode);
  void* b = ovx_port_pool_get(h, &ecode);
  void* c = ovx_port_pool_get(h, &ecode);
  // All three blocks are taken before any release, so the free queue afterwards holds just the
  // released ones, in the order b, a, c. A last-in first-out list would return c first.
  EXPECT_EQ(ovx_port_pool_get(h, &ecode), nullptr);
  EXPECT_EQ(ecode, OVX_POOL_ERR_EXHAUSTED);
  ASSERT_EQ(ovx_port_pool_release(h, b, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_port_pool_release(h, a, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_port_pool_release(h, c, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_port_pool_get(h, &ecode), b);
  EXPECT_EQ(ovx_port_pool_get(h, &ecode), a);
  EXPECT_EQ(ovx_port_pool_get(h, &ecode), c);
}

// After a burst has used every block, the pages of the free ones leave memory, the blocks still
// in use keep their content, and a block taken again carries its pool's slot in its prefix.
TEST_F(PoolTest, ABurstsFreeBlocksGiveTheirPagesBack) {
  // Blocks of 1000 bytes plus the 8-byte prefix put 1008 bytes between starts, so 1024 blocks
  // cover about 1 MB, or some 252 pages of 4096 bytes. The pool has to span many pages for the
  // resident count to mean anything.
  constexpr ovx_u32 kCount = 1024;
  constexpr ovx_u32 kSize = 1000;
  ovx_pool_handle_t h = 0;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_pool(5, kCount, kSize, &h, &ecode), OVX_SUCCESS);
  std::vector<char*> blocks;
  for (ovx_u32 i = 0; i < kCount; ++i) {
    blocks.push_back(static_cast<char*>(ovx_port_pool_get(h, &ecode)));
    ASSERT_NE(blocks.back(), nullptr);
    // Writing the whole block makes its pages resident and leaves a pattern to check after the
    // give-back.
    std::memset(blocks.back(), 0x5A, kSize);
  }
  // Every 32nd block stays in use through the give-back.
  for (ovx_u32 i = 0; i < kCount; ++i) {
    // The 32 blocks kept are 32 * 1008 = 32256 bytes apart, so between two of them lie whole pages
    // without a used block.
    if (i % 32 != 0) ASSERT_EQ(ovx_port_pool_release(h, blocks[i], &ecode), OVX_SUCCESS);
  }
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // mincore needs a page-aligned start. The mask rounds down correctly because page sizes are
  // powers of two.
  const auto first = reinterpret_cast<std::uintptr_t>(blocks.front()) & ~(page - 1);
  const auto last = reinterpret_cast<std::uintptr_t>(blocks.back()) + kSize;
  // mincore writes one byte per page, so the length is rounded up to whole pages.
  std::vector<unsigned char> resident((last - first + page - 1) / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(first), last - first, resident.data()), 0);
  std::size_t kept = 0;
  // Only the lowest bit of each byte says whether the page is resident; the others carry no
  // defined meaning.
  for (unsigned char r : resident) kept += r & 1;
  // A kept block touches at most two 4096-byte pages, so 32 of them need 64 of about 252. Half
  // leaves room for pages that are shared or kept for other reasons.
  EXPECT_LT(kept, resident.size() / 2) << kept << " of " << resident.size() << " pages resident";
  for (ovx_u32 i = 0; i < kCount; i += 32) {
    // First and last byte are both checked because a block can straddle two pages, and losing
    // either page would wipe only one end.
    EXPECT_EQ(blocks[i][0], 0x5A) << i;
    EXPECT_EQ(blocks[i][kSize - 1], 0x5A) << i;
  }
  // The kept blocks go back too, so that the loop below can take all 1024 again.
  for (ovx_u32 i = 0; i < kCount; i += 32) ASSERT_EQ(ovx_port_pool_release(h, blocks[i], &ecode), OVX_SUCCESS);
  for (ovx_u32 i = 0; i < kCount; ++i) {
    char* again = static_cast<char*>(ovx_port_pool_get(h, &ecode));
    ASSERT_NE(again, nullptr);
    ovx_u16 slot = 0;
    // The slot is stored at the start of the 8-byte prefix. Handles count from 1 and slots from 0,
    // so handle h belongs to slot h - 1.
    std::memcpy(&slot, again - 8, sizeof slot);
    EXPECT_EQ(slot, h - 1);
  }
}

TEST_F(PoolTest, DeleteRefusedWhileBlocksAreInUse) {
  ovx_pool_handle_t h = 0;
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_pool(5, 1, 8, &h, &ecode), OVX_SUCCESS);
  void* a = ovx_port_pool_get(h, &ecode);
  EXPECT_EQ(ovx_port_delete_pool(h, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_POOL_ERR_BLOCKS_IN_USE);
  ASSERT_EQ(ovx_port_pool_release(h, a, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_port_delete_pool(h, &ecode), OVX_SUCCESS);
  // The handle of a deleted pool yields null.
  EXPECT_EQ(ovx_port_pool_get(h, &ecode), nullptr);
}

TEST_F(PoolTest, SlotsRunOutAtOneThousand) {
  ovx_u16 ecode = 0;
  ovx_pool_handle_t h = 0;
  // Each create takes one table slot whatever the pool's size, so tiny one-block pools fill the
  // table. One more create then fails with NO_SLOT, the code that best fit also uses for an
  // oversized request.
  for (int i = 0; i < OVX_MAX_POOLS; ++i) {
    ASSERT_EQ(ovx_port_create_pool(5, 1, 4, &h, &ecode), OVX_SUCCESS);
  }
  EXPECT_EQ(ovx_port_create_pool(5, 1, 4, &h, &ecode), OVX_FAILURE);
  EXPECT_EQ(ecode, OVX_POOL_ERR_NO_SLOT);
}

// The client wrappers: zero fill, typed pools, missing types, null frees.
TEST_F(PoolTest, ClientMemgetZeroFillsAndRoutesByType) {
  ovx_port_context_st ctx;
  ovx_pool_config_st general;
  general.count = 2;
  // Entries are block size, block count and type; type 0 marks the general pools.
  general.entries[0] = {16, 2, 0};
  general.entries[1] = {64, 1, 0};
  ovx_pool_config_st typed;
  typed.count = 1;
  typed.entries[0] = {sizeof(ovx_timer_data_st), 1, OVX_POOL_TYPE_TIMER};
  ovx_u16 ecode = 0;
  ASSERT_EQ(ovx_port_create_general_pools(&ctx, &general, &ecode), OVX_SUCCESS);
  ASSERT_EQ(ovx_port_create_typed_pools(&ctx, &typed, &ecode), OVX_SUCCESS);

  auto* a = static_cast<unsigned char*>(ovx_port_memget(&ctx, 16, 0, &ecode));
  ASSERT_NE(a, nullptr);
  for (int i = 0; i < 16; ++i) a[i] = 0xAB;
  ASSERT_EQ(ovx_port_memfree(&ctx, a, 0, &ecode), OVX_SUCCESS);
  auto* again = static_cast<unsigned char*>(ovx_port_memget(&ctx, 16, 0, &ecode));
  // The 16-byte pool has two blocks and reuses them in release order, so again is the untouched
  // second block and b is the one filled with 0xAB above. Reading zeros from b shows that memget
  // clears recycled memory.
  auto* b = static_cast<unsigned char*>(ovx_port_memget(&ctx, 16, 0, &ecode));
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0) << i;
  EXPECT_EQ(ovx_port_block_size_of(again), 16u);

  void* t = ovx_port_memget(&ctx, sizeof(ovx_timer_data_st), OVX_POOL_TYPE_TIMER, &ecode);
  EXPECT_NE(t, nullptr);
  // A type without a pool of its own is reported as EXHAUSTED, not as NO_SLOT, and does not fall
  // back to the general pools.
  EXPECT_EQ(ovx_port_memget(&ctx, 8, 5, &ecode), nullptr);
  EXPECT_EQ(ecode, OVX_POOL_ERR_EXHAUSTED);
  EXPECT_EQ(ovx_port_memfree(&ctx, nullptr, 0, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_port_memfree(&ctx, t, OVX_POOL_TYPE_TIMER, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_port_memfree(&ctx, again, 0, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ovx_port_memfree(&ctx, b, 0, &ecode), OVX_SUCCESS);
  // The blocks were all given back above, because a pool with blocks in use refuses deletion.
  // Afterwards the context's handle is 0, which no created pool has.
  EXPECT_EQ(ovx_es_deinit_pools(&ctx, &ecode), OVX_SUCCESS);
  EXPECT_EQ(ctx.pool_slots[OVX_POOL_TYPE_TIMER].pool_handle, 0);
}

}  // namespace
