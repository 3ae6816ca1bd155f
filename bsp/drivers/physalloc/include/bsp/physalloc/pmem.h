// Physically contiguous memory from the pools of the physical-memory device. Two libraries
// implement these calls: `physalloc_client` (and \Windows\Physalloc.dll), the client of PMX1:
// (Chipdrv); and `physalloc`, the display layer's stand-in that draws every pool from the
// simulated chip's RAM (hardware/display/chip.h) in the calling process.
#pragma once

#include <cstdint>

extern "C" {
// The virtual address of a new block of `size` bytes, nullptr when none is left.
void* pmem_malloc(uint32_t size, uint32_t pool);
// Non-zero when the block was freed.
int pmem_free(void* virt);
// The block's physical address; 0 for nullptr or memory that is no block.
uint32_t pmem_get_phys_addr(const void* virt);
}
