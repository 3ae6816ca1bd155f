#include "bsp/physalloc/pmem.h"

#include "hardware/display/chip.h"

void* pmem_malloc(uint32_t size, uint32_t) {
  const uint32_t phys = hwdisplay::AllocateRam(size);
  return phys == 0 ? nullptr : hwdisplay::MapPhysical(phys, size);
}

void pmem_free(void* virt) {
  if (virt == nullptr) return;
  hwdisplay::FreeRam(hwdisplay::PhysicalOf(virt));
}

uint32_t pmem_get_phys_addr(const void* virt) {
  return virt == nullptr ? 0 : hwdisplay::PhysicalOf(virt);
}
