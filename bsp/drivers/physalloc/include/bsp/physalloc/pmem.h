// Physically contiguous memory from the pools of the physical-memory driver. On this host every
// pool draws from the simulated chip's RAM (hardware/display/chip.h); the pool number is kept
// for the caller's sake only.
#pragma once

#include <cstdint>

// The virtual address of a new block of `size` bytes, nullptr when none is left.
void* pmem_malloc(uint32_t size, uint32_t pool);
void pmem_free(void* virt);
// The block's physical address; 0 for nullptr or memory that is no block.
uint32_t pmem_get_phys_addr(const void* virt);
