// The contract of PMX1:, the physical-memory device, between Chipdrv and its client Physalloc.
//
// Addresses on the wire. The IOCTL records carry a block's virtual address in 32 bits. Every
// process of the device maps the contiguous RAM (one shared mapping) at an address of its own,
// and a 64-bit address does not fit a u32, so the records carry the address's offset in that RAM
// instead: each side turns an offset into its own pointer (FromWire) and a pointer into the
// offset (ToWire). Offset 0 is never a block (the pool's first block and the camera area lie
// further in) and stands for "none".
//
// IOCTL_PMEM_FREE and IOCTL_PMEM_GET_PHY_ADDR take the offset as a 4-byte input (on the device
// the address itself was passed as the input pointer).
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

namespace bsp::physmem {

inline constexpr DWORD kIoctlPmemMalloc = 0x52004;      // in {u32 size; u32 pool id}, out u32 offset
inline constexpr DWORD kIoctlPmemFree = 0x52008;        // in u32 offset
inline constexpr DWORD kIoctlPmemGetPhyAddr = 0x5200C;  // in u32 offset, out u32 physical address

#pragma pack(push, 1)
struct PmemMallocInput {
  uint32_t size;
  uint32_t pool_id;
};
#pragma pack(pop)
static_assert(sizeof(PmemMallocInput) == 8);

// The offset of `address` in the contiguous RAM, 0 when it lies outside it.
uint32_t ToWire(const void* address);
// This process's pointer to [offset, offset + size) of the contiguous RAM; null for offset 0 or
// a range that is not all RAM.
void* FromWire(uint32_t offset, uint32_t size);

}  // namespace bsp::physmem
