/*
 * Drives the board's common hardware for the drivers: mapped windows, the interrupt mask, the TCXO
 * vote, CPLD groups, GPIO pins, a busy-wait delay and the backlight PWM. The vote word and the
 * CPLD and GPIO shadows live in the DriverGlobals area that Globals() maps. The vote, the CPLD
 * writes and the GPIO setters hold an IrqMask across their read-change-write steps, so two callers
 * cannot lose each other's bits. CPLD changes are merged into a shadow first and then written out,
 * while GPIO calls look up the bank of the pin and refuse a number that has none.
 */
#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/kernel.h"

namespace bsp {

DriverGlobals& Globals() {
  return *reinterpret_cast<DriverGlobals*>(
      board::MapArea(board::kDriverGlobalsAddress, board::kDriverGlobalsBytes));
}

// ---- windows ---------------------------------------------------------------------------------

uint32_t MappedWindow::Read32(uint32_t offset) const {
  // The sum is widened to 64 bits so that an offset near the top of the range cannot wrap past the
  // check: 0xFFFFFFFE + 4 stays above any size. An unmapped window or an out-of-range offset reads
  // as 0.
  if (!mapped || uint64_t{offset} + 4 > size) return 0;
  if (memory != nullptr) {
    return __atomic_load_n(reinterpret_cast<uint32_t*>(memory + offset), __ATOMIC_SEQ_CST);
  }
  return board::Read32(address + offset);
}

void MappedWindow::Write32(uint32_t offset, uint32_t value) const {
  if (!mapped || uint64_t{offset} + 4 > size) return;
  // Windows over a memory area are accessed atomically in place; a register window has no memory
  // pointer and goes through the bus by absolute address.
  if (memory != nullptr) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(memory + offset), value, __ATOMIC_SEQ_CST);
    return;
  }
  board::Write32(address + offset, value);
}

namespace {

uint32_t PageStart(uint32_t address) { return address & ~0xFFFu; }
// Gives the first address after the last page touched. 0xB51FC100 with size 4 ends at byte
// 0xB51FC103, so the result is 0xB51FD000. Size 0 counts as one byte, which keeps the end above
// the start.
uint32_t PageEnd(uint32_t address, uint32_t size) {
  return ((address + (size ? size : 1) - 1) & ~0xFFFu) + 0x1000;
}

// Resets the target before any check, so a failed entry leaves an unmapped window instead of a
// stale one. An address with no memory area is accepted when both its first and last byte are
// registers.
bool MapOne(const AddressWindow& entry) {
  MappedWindow& w = *entry.target;
  w = MappedWindow{};
  if (entry.size == 0) return false;
  w.address = entry.address;
  w.size = entry.size;
  w.memory = board::MapArea(entry.address, entry.size);
  if (w.memory == nullptr &&
      !(board::IsRegister(entry.address) && board::IsRegister(entry.address + entry.size - 1))) {
    return false;
  }
  w.mapped = true;
  return true;
}

}  // namespace

// Adds whole pages per entry, so two windows in the same page count twice. The table ends at the
// entry with a null target; a null table gives 0.
uint32_t GetMappedWindowSize(const AddressWindow* table) {
  uint32_t total = 0;
  for (const AddressWindow* e = table; e && e->target; ++e) {
    total += PageEnd(e->address, e->size) - PageStart(e->address);
  }
  return total;
}

// Stops at the first entry that fails: windows before it stay mapped and those after it are not
// touched.
BOOL AssignAddress(const AddressWindow* table) {
  for (const AddressWindow* e = table; e && e->target; ++e) {
    const uint32_t start = PageStart(e->address);
    const uint32_t end = PageEnd(e->address, e->size);
    DebugPrint("dwStart4KAddr=0x%x, dwEnd4KAddr=0x%x, dwReturnSize=0x%x\r\n", start, end,
               end - start);
    if (!MapOne(*e)) {
      DebugPrint("VirtualCopy ERROR in AssignAddress, pcbAddress=0x%x, dwSize=0x%x\r\n",
                 e->address, e->size);
      return FALSE;
    }
  }
  return TRUE;
}

// Goes on after a failure, so the caller has to look at each window's `mapped` flag to learn which
// ones work.
BOOL AssignSharedAddress(const AddressWindow* table) {
  BOOL all = TRUE;
  for (const AddressWindow* e = table; e && e->target; ++e) {
    if (!MapOne(*e)) all = FALSE;
  }
  return all;
}

// ---- interrupt mask, TCXO --------------------------------------------------------------------

namespace {
// Whether this thread holds the interrupt lock; being per thread, it lets a nested mask request
// skip a second Lock().
thread_local bool t_masked = false;
}  // namespace

// Returns the state before the call. Requests are not counted: one enable undoes any number of
// disables, so nested code must restore the returned state rather than enable blindly.
BOOL SetInterruptsEnabled(BOOL enable) {
  const BOOL was_enabled = t_masked ? FALSE : TRUE;
  if (!enable && !t_masked) {
    platform::InterruptLock::Lock();
    t_masked = true;
  } else if (enable && t_masked) {
    t_masked = false;
    platform::InterruptLock::Unlock();
  }
  return was_enabled;
}

BOOL TcxoVote(uint32_t client, BOOL needed) {
  // A client is a bit number in a 32-bit word, and a shift by 32 or more would be undefined.
  if (client > 31) return FALSE;
  IrqMask mask;
  DriverGlobals& g = Globals();
  const uint32_t word = Load(g.TcxoVoteWord);
  const uint32_t bit = 1u << client;
  Store(g.TcxoVoteWord, needed ? (word | bit) : (word & ~bit));
  return (word & bit) ? TRUE : FALSE;
}

// ---- CPLD ------------------------------------------------------------------------------------

namespace {

// The register offset of a writable group and its shadow; null for a refused group.
uint32_t* CpldShadowOf(uint32_t group, uint32_t* offset) {
  DriverGlobals& g = Globals();
  switch (group) {
    // These registers lie two bytes apart, so group 7 is at offset 0x0E.
    case 0: case 1: case 2: case 3: case 4: case 7:
      *offset = group * 2;
      return &g.CpldShadow[group];
    // Group 8 breaks the spacing (0x12, not 0x10) and keeps its shadow in a field of its own.
    case 8:
      *offset = 0x12;
      return &g.CpldShadow8;
    default:
      return nullptr;
  }
}

// Reads the old bit from the shadow, then lets CpldWriteGroup do the change. The group must be one
// that CpldShadowOf knows, as the shadow is used unchecked; the callers here pass 1 and 2.
BOOL CpldBit(uint32_t group, uint32_t bit, BOOL on) {
  IrqMask mask;
  uint32_t offset = 0;
  const uint32_t* shadow = CpldShadowOf(group, &offset);
  const BOOL previous = (Load(*shadow) & bit) ? TRUE : FALSE;
  CpldWriteGroup(group, bit, on ? bit : 0);
  return previous;
}

}  // namespace

void CpldWriteGroup(uint32_t group, uint32_t mask, uint32_t value) {
  IrqMask irq;
  uint32_t offset = 0;
  uint32_t* shadow = CpldShadowOf(group, &offset);
  if (shadow == nullptr) {
    DebugPrint("No this CPLD group [%x]\r\n", group);
    return;
  }
  // Bits outside the mask come from the shadow, not from the register. Shadow 0x1234 with mask
  // 0x00F0 and value 0xFFA0 gives 0x12A4.
  const uint32_t next = (value & mask) | (Load(*shadow) & ~mask);
  Store(*shadow, next);
  board::Write16(board::kCpldBase + offset, static_cast<uint16_t>(next));
}

BOOL CpldGroup2Bit7(BOOL on) { return CpldBit(2, 0x80, on); }
BOOL CpldGroup2Bit6(BOOL on) { return CpldBit(2, 0x40, on); }
BOOL CpldGroup2Bit0(BOOL on) { return CpldBit(2, 0x01, on); }
BOOL CpldGroup1Bit7(BOOL on) { return CpldBit(1, 0x80, on); }
BOOL CpldGroup1Bit6(BOOL on) { return CpldBit(1, 0x40, on); }
BOOL CpldGroup1Bit0(BOOL on) { return CpldBit(1, 0x01, on); }
BOOL BridgeEnable(BOOL on) { return CpldBit(2, 0x10, on); }

// The mode occupies bits 6 and 7, written one after the other, so going from mode 2 to mode 1
// passes through 3. A mode above 3 just reports the current one.
uint32_t CpldSetGroup1Mode(uint32_t mode) {
  IrqMask irq;
  const uint32_t previous = (Load(Globals().CpldShadow[1]) >> 6) & 3;
  if (mode > 3) return previous;
  CpldGroup1Bit6((mode & 1) ? TRUE : FALSE);
  CpldGroup1Bit7((mode & 2) ? TRUE : FALSE);
  return previous;
}

// ---- GPIO ------------------------------------------------------------------------------------

namespace {

struct GpioBank {
  uint32_t first;
  uint32_t last;
  uint32_t output;
  uint32_t input;
  uint32_t enable;
  uint32_t select;
  uint32_t config;
};
// The ranges join without gaps from 0 to 106. Four banks share one select/config register pair;
// pins 16 to 42 have their own.
constexpr GpioBank kBanks[] = {
    {0, 15, 0xB2B00800, 0xB2B00834, 0xB2B00810, 0xB2D00020, 0xB2D00024},
    {16, 42, 0xB2A00C00, 0xB2A00C20, 0xB2A00C08, 0xB2C00410, 0xB2C00414},
    {43, 67, 0xB2B00804, 0xB2B00838, 0xB2B00814, 0xB2D00020, 0xB2D00024},
    {68, 94, 0xB2B00808, 0xB2B0083C, 0xB2B00818, 0xB2D00020, 0xB2D00024},
    {95, 106, 0xB2B0080C, 0xB2B00840, 0xB2B0081C, 0xB2D00020, 0xB2D00024},
};

const GpioBank* BankOf(uint32_t gpio) {
  for (const auto& bank : kBanks) {
    if (gpio >= bank.first && gpio <= bank.last) return &bank;
  }
  return nullptr;
}

void ChangeBit(uint32_t address, uint32_t bit, bool set) {
  const uint32_t value = board::Read32(address);
  board::Write32(address, set ? (value | bit) : (value & ~bit));
}

}  // namespace

BOOL GpioConfigure(uint32_t gpio, uint32_t direction, uint32_t config, BOOL level) {
  const GpioBank* bank = BankOf(gpio);
  if (bank == nullptr) {
    DebugPrint("Config GPIO error, GPIO number is %d\n", gpio);
    return FALSE;
  }
  // The select register names the pin that the following config write applies to, so the pair must
  // not be interleaved with another caller's.
  IrqMask irq;
  const uint32_t bit = 1u << (gpio - bank->first);
  if (direction == kGpioOutput) {
    board::Write32(bank->select, gpio);
    board::Write32(bank->config, config);
    // The level is set before the output is enabled, so the pin does not briefly drive an old
    // level.
    GpioSetLevel(gpio, level);
    ChangeBit(bank->enable, bit, true);
  } else if (direction == kGpioInput) {
    board::Write32(bank->select, gpio);
    board::Write32(bank->config, config);
    ChangeBit(bank->enable, bit, false);
  }
  // Recorded even for a direction that is neither output nor input, which touches no register.
  Store(Globals().GpioConfigShadow[gpio], config);
  return TRUE;
}

BOOL GpioSetLevel(uint32_t gpio, BOOL high) {
  const GpioBank* bank = BankOf(gpio);
  if (bank == nullptr) {
    DebugPrint("Set GPIO error, GPIO number is %d\n", gpio);
    return FALSE;
  }
  IrqMask irq;
  ChangeBit(bank->output, 1u << (gpio - bank->first), high != FALSE);
  return TRUE;
}

BOOL GpioGetLevel(uint32_t gpio, BOOL* high) {
  const GpioBank* bank = BankOf(gpio);
  if (bank == nullptr) {
    DebugPrint("Get GPIO error, GPIO number is %d\r\n", gpio);
    // A refused pin still gives the caller a defined level, low.
    if (high) *high = FALSE;
    return FALSE;
  }
  const BOOL level = (board::Read32(bank->input) >> (gpio - bank->first)) & 1 ? TRUE : FALSE;
  if (high) *high = level;
  return TRUE;
}

BOOL GpioIsHigh(uint32_t gpio) {
  BOOL high = FALSE;
  return GpioGetLevel(gpio, &high) && high;
}

// The counter runs at 19.2 ticks per microsecond, hence 96/5: 10 us is 192 ticks. The product is
// formed in 64 bits, and the unsigned difference from the start stays right when the counter
// wraps.
void DelayMicroseconds(uint32_t us) {
  const uint32_t ticks = static_cast<uint32_t>(uint64_t{us} * 96 / 5);
  const uint32_t start = board::Read32(board::kCounter19M2);
  while (board::Read32(board::kCounter19M2) - start < ticks) {
  }
}

namespace {
void ChangeBits(uint32_t address, uint32_t clear, uint32_t set) {
  board::Write32(address, (board::Read32(address) & ~clear) | set);
}
}  // namespace

// Configures the pin first, then changes the registers field by field. The low 12 bits of register
// B end as 0xB60 and its bits 12 to 15 keep their values.
void BacklightPwmOn(uint32_t level) {
  GpioConfigure(27, kGpioOutput, 4, TRUE);
  ChangeBits(board::kPwmRegisterA, 0xFFFF, BacklightPwmValue(level));
  ChangeBits(board::kPwmRegisterA, 0xFFFF0000u, 0x00030000u);
  const uint32_t b = board::kPwmRegisterB;
  ChangeBits(b, 0xFFFF0000u, 0xF8FA0000u);
  ChangeBits(b, 0x7, 0);
  ChangeBits(b, 0x18, 0);
  ChangeBits(b, 0x80, 0);
  ChangeBits(b, 0, 0x60);
  ChangeBits(b, 0, 0x100);
  ChangeBits(b, 0, 0x200);
  ChangeBits(b, 0x400, 0);
  ChangeBits(b, 0, 0x800);
}

// Stops the PWM registers before the pin is given config 0 and driven low.
void BacklightPwmOff() {
  board::Write32(board::kPwmRegisterA, 0);
  const uint32_t b = board::kPwmRegisterB;
  ChangeBits(b, 0xFFFF0000u, 0);
  ChangeBits(b, 0, 0x80);
  ChangeBits(b, 0x100 | 0x200 | 0x800, 0);
  GpioConfigure(27, kGpioOutput, 0, FALSE);
}

}  // namespace bsp
