// The board's shared memory areas as the simulated board serves them: the driver-globals page
// (the kernel's block, platform::DriverGlobals()), the page shared with the modem processor, the
// data-exchange slot table, the kernel's debug-log ring and the fault capture areas. Every area
// is one named shared mapping of the device, so all processes of a device see the same bytes
// (each at its own address).
#pragma once

#include <cstdint>

namespace board {

// The memory of [address, address + size) when that range lies inside one shared area; null
// otherwise. Valid for the life of the process's current device.
uint8_t* MapArea(uint32_t address, uint32_t size);

// Little-endian u32 access to a shared area word at a kernel address, atomic against every
// other process. The address must lie inside an area (checked: an address outside reads 0 and a
// write there is dropped).
uint32_t LoadAreaWord(uint32_t address);
void StoreAreaWord(uint32_t address, uint32_t value);

// Sets the slot table up as the kernel does before the data-exchange driver loads: `slots` slots
// (at most kMaxDexSlots), all on the free list, no pending or done slot, none posted.
inline constexpr uint32_t kMaxDexSlots = 140;
void ResetDexSlotTable(uint32_t slots);

}  // namespace board
