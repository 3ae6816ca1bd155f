/*
 * Allocates, frees and translates blocks by physical address in the simulated chip's RAM, taking 0
 * as no block; the pool id is ignored.
 */
#include "bsp/physalloc/pmem.h"

#include "hardware/display/chip.h"

void* pmem_malloc(uint32_t size, uint32_t) {
  const uint32_t phys = hwdisplay::AllocateRam(size);
  return phys == 0 ? nullptr : hwdisplay::MapPhysical(phys, size);
}

int pmem_free(void* virt) {
  const uint32_t phys = virt == nullptr ? 0 : hwdisplay::PhysicalOf(virt);
  if (phys == 0) return 0;
  hwdisplay::FreeRam(phys);
  return 1;
}

uint32_t pmem_get_phys_addr(const void* virt) {
  return virt == nullptr ? 0 : hwdisplay::PhysicalOf(virt);
}
