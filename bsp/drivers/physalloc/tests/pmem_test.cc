// Pool memory: blocks are contiguous RAM with a physical address, freed blocks are reused, and
// NULL or foreign memory has no physical address.
#include <gtest/gtest.h>

#include "bsp/physalloc/pmem.h"
#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"

TEST(PmemTest, BlocksHavePhysicalAddressesAndAreReused) {
  hwdisplay::ResetChip();
  void* a = pmem_malloc(128 * 1024, 6);
  ASSERT_NE(a, nullptr);
  const uint32_t phys = pmem_get_phys_addr(a);
  EXPECT_GE(phys, hwdisplay::kRamBase);
  EXPECT_EQ(hwdisplay::MapPhysical(phys, 128 * 1024), a);
  pmem_free(a);
  EXPECT_EQ(pmem_get_phys_addr(pmem_malloc(4096, 6)), phys);
  int local = 0;
  EXPECT_EQ(pmem_get_phys_addr(nullptr), 0u);
  EXPECT_EQ(pmem_get_phys_addr(&local), 0u);
  EXPECT_EQ(pmem_malloc(hwdisplay::kRamSize + 1, 6), nullptr);
  pmem_free(nullptr);
}
