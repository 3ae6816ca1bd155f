/*
 * Switches the application clocks and reports which are on, and provides the byte-based spin lock
 * that guards them. Each clock id has a table row with its on and off steps and the register bit
 * that shows its state; Run carries the steps out in order. SetAppClock masks interrupts, takes
 * the spin lock in the modem page, reads the current state, runs the sequence, and updates the
 * TCXO need and the state word in the globals before it lets go.
 */
#include <vector>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/areas.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"

namespace bsp {

// Byte 0 of the word is the lock and byte 3 the owner. The exchange both tests and takes it: an
// old value of 1 means someone else holds it, and then the owner byte is left alone.
BOOL SpinLockTry(uint32_t* lock, uint8_t owner) {
  auto* bytes = reinterpret_cast<uint8_t*>(lock);
  if (__atomic_exchange_n(&bytes[0], uint8_t{1}, __ATOMIC_SEQ_CST) == 1) return FALSE;
  __atomic_store_n(&bytes[3], owner, __ATOMIC_SEQ_CST);
  return TRUE;
}

// Spins without a limit or a yield, so holders must keep the locked part short and a thread must
// not take the lock twice.
void SpinLockAcquire(uint32_t* lock, uint8_t owner) {
  auto* bytes = reinterpret_cast<uint8_t*>(lock);
  while (__atomic_exchange_n(&bytes[0], uint8_t{1}, __ATOMIC_SEQ_CST) == 1) {
  }
  __atomic_store_n(&bytes[3], owner, __ATOMIC_SEQ_CST);
}

// Does nothing unless the owner byte matches. The whole word is cleared in one exchange, so lock
// and owner vanish together.
void SpinLockRelease(uint32_t* lock, uint8_t owner) {
  if (SpinLockOwner(lock) == owner) __atomic_exchange_n(lock, 0u, __ATOMIC_SEQ_CST);
}

uint8_t SpinLockOwner(const uint32_t* lock) {
  return __atomic_load_n(reinterpret_cast<const uint8_t*>(lock) + 3, __ATOMIC_SEQ_CST);
}

namespace {

constexpr uint32_t kClock = board::kClockBase;
constexpr uint32_t kSwitch = board::kPowerSwitchBase;

enum class Op { kSet, kClear, kWrite, kWaitTicks, kPollSwitchStatus, kClearIfIdle };
// `bits` depends on the op: a mask for set, clear and poll, the full value for a write, a tick
// count for a wait, which ignores the address.
struct Step {
  Op op;
  uint32_t address;
  uint32_t bits;
};

// Register sequences per clock id, in the order the bits change.
struct ClockSequence {
  std::vector<Step> on;
  std::vector<Step> off;
  uint32_t status_register;
  uint32_t status_bit;
};

// The row position is the clock id, and the assertion below ties the row count to kMaxAppClock.
// There is no range check here, so callers must check the id first.
const ClockSequence& Sequence(uint32_t id) {
  using enum Op;
  static const ClockSequence kSequences[] = {
      {{{kSet, kClock + 0x00, 0x200}}, {{kClear, kClock + 0x00, 0x200}}, 0x00, 9},
      {{{kSet, kClock + 0xC0, 0x10}, {kSet, kClock + 0xC0, 0x20}},
       {{kClear, kClock + 0xC0, 0x20}, {kClear, kClock + 0xC0, 0x10}}, 0xC0, 4},
      {{{kSet, kClock + 0x00, 0x20000}, {kSet, kClock + 0xC0, 0x1000000},
        {kSet, kClock + 0xC0, 0x2000000}},
       {{kClear, kClock + 0xC0, 0x2000000}, {kClear, kClock + 0xC0, 0x1000000},
        {kClear, kClock + 0x00, 0x20000}},
       0x00, 17},
      {{{kSet, kClock + 0xC0, 0x10000}, {kSet, kClock + 0xC0, 0x20000}},
       {{kClear, kClock + 0xC0, 0x20000}, {kSet, kClock + 0xC0, 0x10000}}, 0xC0, 16},
      {{{kSet, kClock + 0xA4, 0x100}, {kSet, kClock + 0xA4, 0x800}, {kSet, kClock + 0xA4, 0x200},
        {kSet, kClock + 0x00, 0x80}},
       {{kClear, kClock + 0x00, 0x80}, {kClear, kClock + 0xA4, 0x200},
        {kClear, kClock + 0xA4, 0x800}, {kClear, kClock + 0xA4, 0x100}},
       0x00, 7},
      {{{kSet, kClock + 0xAC, 0x100}, {kSet, kClock + 0xAC, 0x800}, {kSet, kClock + 0xAC, 0x200},
        {kSet, kClock + 0x00, 0x100}},
       {{kClear, kClock + 0x00, 0x100}, {kClear, kClock + 0xAC, 0x200},
        {kClear, kClock + 0xAC, 0x800}, {kClear, kClock + 0xAC, 0x100}},
       0x00, 8},
      {{{kSet, kClock + 0x8C, 0x800}, {kSet, kClock + 0x8C, 0x200}},
       {{kClear, kClock + 0x8C, 0x200}, {kClear, kClock + 0x8C, 0x800}}, 0x8C, 11},
      {{{kSet, kClock + 0xC4, 0x2000}, {kSet, kClock + 0xC4, 0x800}, {kSet, kClock + 0xC4, 0x200}},
       {{kClear, kClock + 0xC4, 0x200}, {kClear, kClock + 0xC4, 0x800},
        {kClear, kClock + 0xC4, 0x2000}},
       0xC4, 13},
      // The display's power-switched clock: the switch is opened and closed around the clock.
      {{{kSet, kClock + 0x208, 0x20}, {kSet, kClock + 0x214, 0x20000}, {kWrite, kClock + 0x284, 0x11F},
        {kWaitTicks, 0, 38}, {kSet, kClock + 0x84, 0x800}, {kSet, kClock + 0x84, 0x80},
        {kSet, kClock + 0x84, 0x200}, {kSet, kClock + 0x00, 0x8}, {kClear, kClock + 0x290, 0x4},
        {kClear, kSwitch + 0x80, 0x1}, {kClear, kClock + 0x208, 0x20},
        {kClear, kClock + 0x214, 0x20000}, {kClear, kClock + 0x84, 0x80}},
       {{kSet, kClock + 0x84, 0x800}, {kSet, kClock + 0x84, 0x80}, {kSet, kClock + 0x84, 0x200},
        {kSet, kClock + 0x00, 0x8}, {kSet, kSwitch + 0x80, 0x1}, {kPollSwitchStatus, kSwitch + 0x84, 0x1},
        {kSet, kClock + 0x208, 0x20}, {kSet, kClock + 0x214, 0x20000}, {kClear, kClock + 0x84, 0x80},
        {kClear, kClock + 0x84, 0x200}, {kClear, kClock + 0x84, 0x800}, {kSet, kClock + 0x290, 0x4},
        {kWrite, kClock + 0x284, 0x1F}, {kClearIfIdle, kClock + 0x00, 0x8}},
       0x84, 11},
  };
  static_assert(std::size(kSequences) == kMaxAppClock + 1);
  return kSequences[id];
}

// Each call is its own read and write, so bits listed as separate steps reach the register one at
// a time, in table order.
void Change(uint32_t address, uint32_t bits, bool set) {
  const uint32_t value = board::Read32(address);
  board::Write32(address, set ? (value | bits) : (value & ~bits));
}

void Run(const std::vector<Step>& steps) {
  for (const Step& s : steps) {
    switch (s.op) {
      case Op::kSet:
        Change(s.address, s.bits, true);
        break;
      case Op::kClear:
        Change(s.address, s.bits, false);
        break;
      case Op::kWrite:
        board::Write32(s.address, s.bits);
        break;
      // Ticks are those of the 19.2 MHz counter, so the 38 in the table is about 2 us. The
      // unsigned difference tolerates a counter wrap.
      case Op::kWaitTicks: {
        const uint32_t start = board::Read32(board::kCounter19M2);
        while (board::Read32(board::kCounter19M2) - start < s.bits) {
        }
        break;
      }
      // Gives up after 100 reads and goes on with the next step, so a switch that never reports
      // cannot hang the caller, who holds the spin lock.
      case Op::kPollSwitchStatus:
        for (int i = 0; i < 100 && (board::Read32(s.address) & s.bits) == 0; ++i) {
        }
        break;
      // The clear is skipped while bit 0x100 of the register at 0x288 is set.
      case Op::kClearIfIdle:
        if ((board::Read32(kClock + 0x288) & 0x100) == 0) Change(s.address, s.bits, false);
        break;
    }
  }
}

// Bit 4 of the TCXO-need word: an SD or display clock that is on runs from TCXO (source 1).
void UpdateTcxoNeed(uint32_t state) {
  struct Source {
    uint32_t id;
    uint32_t reg;
  };
  // Clock ids paired with the register whose low three bits select their source. With state 0x10
  // and a value ending in binary 001 at 0xA4, clock 4 is on and needs TCXO.
  constexpr Source kSources[] = {{4, 0xA4}, {5, 0xAC}, {6, 0x8C}, {7, 0xC4}};
  bool need = false;
  for (const auto& s : kSources) {
    if ((state & (1u << s.id)) && (board::Read32(kClock + s.reg) & 7) == 1) need = true;
  }
  const uint32_t address = board::kModemPageAddress + board::kModemTcxoNeed;
  const uint32_t word = board::LoadAreaWord(address);
  // The other bits of the word are kept. This is a read followed by a write, so it relies on the
  // spin lock SetAppClock holds.
  board::StoreAreaWord(address, need ? (word | 0x10) : (word & ~0x10u));
}

}  // namespace

// Reads the hardware, not the saved state word. Bit n of the result is clock n: clocks 1 and 4 on
// give 0x12.
uint32_t GetAppClockState() {
  uint32_t state = 0;
  for (uint32_t id = 0; id <= kMaxAppClock; ++id) {
    const ClockSequence& s = Sequence(id);
    if ((board::Read32(kClock + s.status_register) >> s.status_bit) & 1) state |= 1u << id;
  }
  return state;
}

// Returns whether the clock was on before; an id out of range also returns FALSE. The sequence
// runs even if the clock already has the wanted state.
BOOL SetAppClock(uint32_t id, BOOL on) {
  if (id > kMaxAppClock) return FALSE;
  auto* lock = reinterpret_cast<uint32_t*>(
      board::MapArea(board::kModemPageAddress + board::kModemClockSpinLock, 4));
  BOOL previous = FALSE;
  {
    // Interrupts are masked before the spin lock is taken and restored after it is released, so
    // this thread holds the lock with the mask in place throughout.
    IrqMask irq;
    SpinLockAcquire(lock, kClockLockOwner);
    uint32_t state = GetAppClockState();
    previous = (state >> id) & 1 ? TRUE : FALSE;
    if (on) {
      state |= 1u << id;
      // The TCXO need is raised before the clock starts and, in the other branch, dropped after
      // the clock has stopped, so the clock does not run without its source being asked for.
      UpdateTcxoNeed(state);
      Run(Sequence(id).on);
    } else {
      Run(Sequence(id).off);
      state &= ~(1u << id);
      UpdateTcxoNeed(state);
    }
    Store(Globals().AppClockState, state);
    SpinLockRelease(lock, kClockLockOwner);
  }
  // Printed after the lock and mask are gone, so the trace does not lengthen the locked part. Bits
  // 24 and 25 of 0xC0 and bit 17 of 0x00 are those the sequence of clock 2 changes.
  if (id == 2) {
    const uint32_t c0 = board::Read32(kClock + 0xC0);
    const uint32_t c00 = board::Read32(kClock + 0x00);
    DebugPrint("[BTC](%d %d %d %d %d)\r\n", on ? 1 : 0, (c0 >> 18) & 7, (c0 >> 24) & 1,
               (c0 >> 25) & 1, (c00 >> 17) & 1);
  }
  return previous;
}

}  // namespace bsp
