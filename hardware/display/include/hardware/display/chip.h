// The simulated display processor and its physical address space, one per process.
//
// Physical memory: the three register blocks of mdp_regs.h and kRamSize bytes of contiguous RAM
// at kRamBase that the pools hand out. Drivers reach registers only through Read32/Write32 on a
// virtual address from MapPhysical; writing a start register hands the job to the simulator
// thread, which runs it, raises its status bit and calls the interrupt handler.
//
// Switches let a test drop the next interrupts (the job completes, no bit is raised) or stall
// the engine (jobs never complete until the stall is lifted or the chip is reset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hwdisplay {

// One frame that DMA2 handed to the sink, as 8-8-8 RGB.
struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t config = 0;       // the DMA2 configuration word
  uint32_t mddi_client = 0;
  uint32_t window = 0;       // x | y << 16: the MDDI window, or the parallel LCD controller's
  uint32_t lcd_window_size = 0;  // parallel LCD: the controller's window, width | height << 16
  uint32_t param = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
};

struct RegWrite {
  uint32_t phys;
  uint32_t value;
};

// The virtual address of [phys, phys + size) (a register block or RAM), nullptr when the range
// is not all inside one of them.
void* MapPhysical(uint32_t phys, uint32_t size);
// A second view of RAM [phys, phys + size) (phys on a page) at an address of its own: writes
// through either view are the same bytes. nullptr when the range is not RAM. Release with
// UnmapViewOfFile.
void* MapRamAlias(uint32_t phys, uint32_t size);
// The same view below 4 GiB (for records that carry a view's address in 32 bits).
void* MapRamAliasLow(uint32_t phys, uint32_t size);
// The physical address of a virtual address of RAM, 0 when it is none.
uint32_t PhysicalOf(const void* virt);
// True when [phys, phys + size) lies inside RAM.
bool IsRamRange(uint32_t phys, uint64_t size);

// Register access through a virtual address from MapPhysical; other addresses read 0 and
// writes to them are dropped.
uint32_t Read32(const void* reg);
void Write32(void* reg, uint32_t value);

// RAM allocation for the pools: page-aligned blocks, 0 when none is left.
uint32_t AllocateRam(uint32_t size);
void FreeRam(uint32_t phys);
// Takes [phys, phys + size) out of what AllocateRam hands out (a fixed window such as the frame
// memory); false when a block already lies in it. FreeRam(phys) gives it back.
bool ReserveRam(uint32_t phys, uint32_t size);

// Test and harness controls.
void ResetChip();  // registers zero, RAM free, switches off, log and frames cleared
void SetInterruptHandler(std::function<void()> handler);
void DropInterrupts(uint32_t count);
void SetStalled(bool stalled);
// Every register write since the last reset (oldest first, at most 65536).
std::vector<RegWrite> WriteLog();
void ClearWriteLog();
std::vector<Frame> Frames();
void ClearFrames();
// Returns once every job handed to the simulator has been run (or is stalled).
void WaitIdle();
uint32_t PppPasses();

// Writes a frame as an 8-bit RGB PNG; false on failure.
bool WritePng(const Frame& frame, const std::string& path);

}  // namespace hwdisplay
