/*
 * Turns addresses into offsets from the base of the display chip's RAM and back, with 0 standing
 * for no address in both directions.
 */
#include "bsp/physmem/pmx.h"

#include "hardware/display/chip.h"
#include "hardware/display/mdp_regs.h"

namespace bsp::physmem {

uint32_t ToWire(const void* address) {
  const uint32_t physical = address ? hwdisplay::PhysicalOf(address) : 0;
  return physical == 0 ? 0 : physical - hwdisplay::kRamBase;
}

void* FromWire(uint32_t offset, uint32_t size) {
  if (offset == 0 || offset >= hwdisplay::kRamSize) return nullptr;
  return hwdisplay::MapPhysical(hwdisplay::kRamBase + offset, size == 0 ? 1 : size);
}

}  // namespace bsp::physmem
