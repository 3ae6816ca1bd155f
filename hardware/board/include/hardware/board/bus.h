// The register bus of the simulated board. Every register access of the drivers goes through
// Read32/Write32 (or the 16-bit forms for the CPLD) with the register's kernel address; device
// models behind the bus give the registers their behaviour:
//   - CPLD: writes land in the write registers (and the write log); reads come from separate
//     read-back registers that the board (or a test) drives with SetCpldReadBack;
//   - GPIO banks: an input register reads the output level for pins whose output is enabled and
//     the external level (SetGpioInput) for the others, the SIM door's switch its model
//     (SetSimDoor); other registers read what was written;
//   - clock controller: status follows writes; power switch: the status bit 0x1 of register
//     0x84 follows bit 0x1 of register 0x80;
//   - the 19.2 MHz counter follows the host clock and advances by one tick on every read (the
//     time a read takes), so a busy wait on it ends under a manual clock too;
//   - the inter-processor interrupt register: a write of 1 raises the modem's interrupt (the
//     named event kIpiEventName, which the data-exchange responder waits on).
// An address outside every block reads 0; a write there is logged as unmapped and dropped.
// State lives in a shared mapping of the device: every process sees the same registers.
//
// Threading: any thread; each access is atomic against all others.
#pragma once

#include <cstdint>
#include <vector>

namespace board {

uint32_t Read32(uint32_t address);
void Write32(uint32_t address, uint32_t value);
uint16_t Read16(uint32_t address);
void Write16(uint32_t address, uint16_t value);

// True when the address lies in a register block of the bus.
bool IsRegister(uint32_t address);

// Levels that the outside world drives: GPIO inputs and the CPLD read-back registers.
void SetGpioInput(uint32_t gpio, bool high);
void SetCpldReadBack(uint32_t offset, uint16_t value);
// The SIM door's switch: GPIO 92 reads 0 while the door is open. The board starts with it closed.
inline constexpr uint32_t kSimDoorGpio = 92;
void SetSimDoor(bool open);

// The write log: every bus write in order, kept for tests (the last kWriteLogCapacity writes).
struct BusWrite {
  uint32_t address;
  uint32_t value;
  uint8_t width;     // 2 or 4
  uint8_t unmapped;  // 1: the address lies in no block
};
inline constexpr uint32_t kWriteLogCapacity = 4096;
std::vector<BusWrite> WriteLog();
// Writes made so far (also those that fell out of the log).
uint64_t WriteCount();
void ClearWriteLog();
// Times the inter-processor interrupt was raised.
uint64_t IpiCount();

// Name of the auto-reset event that a write of 1 to the IPI register sets.
inline constexpr char16_t kIpiEventName[] = u"BoardSim.Ipi";

}  // namespace board
