/*
 * Serves loads and stores to the board's physical registers from memory in the shared board state.
 * A 32-bit read first tries the registers with live values (counter, SD controller, I2C, GPIO
 * inputs, power switch, CPLD), then falls back to the stored word of the block holding the
 * address. A write is logged first, then stored or handed to the SD model; side effects, such as
 * the IPI event the data-exchange responder waits on, follow the store. Reads and writes hold the
 * interrupt guard from lookup to side effect.
 */
#include "hardware/board/bus.h"

#include <cstring>

#include "hardware/board/jack.h"
#include "hardware/board/memory_map.h"
#include "hardware/board/sd_card.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "hardware/board/src/state.h"

namespace board {
namespace {

using internal::Board;
using internal::State;

struct Block {
  uint32_t base;
  uint32_t bytes;
  // A function rather than a pointer, since Board() may return another mapping after the current
  // device changes.
  uint8_t* (*memory)(State&);
};

const Block kBlocks[] = {
    {kCpldBase, kCpldBytes, [](State& s) { return s.cpld_write; }},
    {kGpioBlockA, kGpioBlockABytes, [](State& s) { return s.gpio_a; }},
    {kGpioBlockB, kGpioBlockBBytes, [](State& s) { return s.gpio_b; }},
    {kGpioBlockC, kGpioBlockCBytes, [](State& s) { return s.gpio_c; }},
    {kGpioBlockD, kGpioBlockDBytes, [](State& s) { return s.gpio_d; }},
    {kClockBase, kClockBytes, [](State& s) { return s.clock; }},
    {kTimerBase, kTimerBytes, [](State& s) { return s.timer; }},
    {kPowerSwitchBase, kPowerSwitchBytes, [](State& s) { return s.power_switch; }},
    {kI2cBase, kI2cBytes, [](State& s) { return s.i2c; }},
    {kPwmBase, kPwmBytes, [](State& s) { return s.pwm; }},
};

// The register memory of [address, address + width) or null.
uint8_t* Locate(State& s, uint32_t address, uint32_t width) {
  // The end is computed in 64 bits, so an address near 0xFFFFFFFF cannot wrap into a block. An
  // access that straddles a block's end matches nothing: 4 bytes starting 2 bytes before the end
  // give null.
  for (const auto& block : kBlocks) {
    if (address >= block.base && uint64_t{address} + width <= uint64_t{block.base} + block.bytes) {
      return block.memory(s) + (address - block.base);
    }
  }
  return nullptr;
}

uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A GPIO bank's input register and the registers it is made of.
struct InputBank {
  uint32_t input;
  uint32_t output;
  uint32_t enable;
  // GPIO number of bit 0: bit n of all three registers is GPIO first + n, so GPIO 44 is bit 1 of
  // the bank that starts at 43.
  uint32_t first;
  uint32_t count;
};
// The banks cover GPIO 0 to 106 without gap or overlap. Output and enable registers must lie
// inside kBlocks, because their Locate result is used unchecked.
const InputBank kInputBanks[] = {
    {0xB2B00834, 0xB2B00800, 0xB2B00810, 0, 16},
    {0xB2A00C20, 0xB2A00C00, 0xB2A00C08, 16, 27},
    {0xB2B00838, 0xB2B00804, 0xB2B00814, 43, 25},
    {0xB2B0083C, 0xB2B00808, 0xB2B00818, 68, 27},
    {0xB2B00840, 0xB2B0080C, 0xB2B0081C, 95, 12},
};

uint32_t ReadInput(State& s, const InputBank& bank) {
  const uint32_t output = Get32(Locate(s, bank.output, 4));
  const uint32_t enable = Get32(Locate(s, bank.enable, 4));
  uint32_t external = 0;
  for (uint32_t bit = 0; bit < bank.count; ++bit) {
    const uint32_t gpio = bank.first + bit;
    // The jack's detect input follows the accessory model: 0 while something is plugged in; the
    // card-detect line is low while a card sits in the removable slot.
    bool level = (s.gpio_external[gpio / 32] & (1u << (gpio % 32))) != 0;
    // These three lines come from their own models and override whatever SetGpioInput stored for
    // them.
    if (gpio == kJackDetectGpio) level = s.jack.accessory == 0;
    if (gpio == kSdCardDetectGpio) level = s.sdc.cards[0].present == 0;
    if (gpio == kSimDoorGpio) level = s.sim_door_open == 0;
    if (level) external |= 1u << bit;
  }
  // An enabled bit reads back its output latch, the others the outside level. With output 0101,
  // enable 0011 and external 1110 the result is 0001 | 1100 = 1101.
  return (output & enable) | (external & ~enable);
}

// 19.2 ticks per microsecond of the host clock, plus one tick per read.
uint32_t ReadCounter(State& s) {
  // 96 / 5 is 19.2, so 1000 us give 19200 ticks. The extra step per read keeps the counter moving
  // while the host clock stands still, so a loop polling for a later tick still ends. The 32-bit
  // result wraps about every 224 s.
  const uint64_t ticks = platform::MonotonicUs() * 96 / 5 + ++s.counter_steps;
  return static_cast<uint32_t>(ticks);
}

void Log(State& s, uint32_t address, uint32_t value, uint8_t width, bool unmapped) {
  // write_count is a running total; its remainder picks the slot, so a full log overwrites its
  // oldest entry.
  s.write_log[s.write_count % kWriteLogCapacity] =
      BusWrite{address, value, width, static_cast<uint8_t>(unmapped ? 1 : 0)};
  ++s.write_count;
}

void RaiseIpi(State& s) {
  ++s.ipi_count;
  // Opening by name reaches the event a listener already holds. With no other holder the event
  // disappears at CloseHandle, and the signal with it.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, kIpiEventName);
  if (event != nullptr) {
    SetEvent(event);
    CloseHandle(event);
  }
}

// The jack's bus lines are two bits of their read-back register; the others read as stored.
uint32_t WithJackLines(State& s, uint32_t stored) {
  constexpr uint32_t kLines = kJackClockIn | kJackDataIn;
  return (stored & ~kLines) | internal::JackReadBack(s);
}

}  // namespace

namespace internal {

// True only when the pin is both enabled as output and latched high; a GPIO outside the banks
// gives false.
bool GpioDrivenHigh(State& s, uint32_t gpio) {
  for (const auto& bank : kInputBanks) {
    if (gpio < bank.first || gpio >= bank.first + bank.count) continue;
    const uint32_t bit = 1u << (gpio - bank.first);
    return (Get32(Locate(s, bank.output, 4)) & Get32(Locate(s, bank.enable, 4)) & bit) != 0;
  }
  return false;
}

}  // namespace internal

bool IsRegister(uint32_t address) {
  // The SD controller is asked with the word-aligned address, so each byte of one of its words
  // counts as a register.
  return internal::SdcOwns(address & ~3u) || Locate(Board(), address, 1) != nullptr;
}

uint32_t Read32(uint32_t address) {
  platform::InterruptGuard guard;
  State& s = Board();
  if (address == kCounter19M2) return ReadCounter(s);
  if (internal::SdcOwns(address)) return internal::SdcRead(s, address);
  if (address == kI2cStatus) return internal::I2cReadStatus(s);
  if (address == kI2cReadData) return internal::I2cReadData(s);
  for (const auto& bank : kInputBanks) {
    if (address == bank.input) return ReadInput(s, bank);
  }
  if (address == kPowerSwitchStatus) {
    // Status bit 0 mirrors control bit 0 at once, the rest reads as stored: stored 6 with control
    // 1 reads 7.
    const uint32_t stored = Get32(Locate(s, kPowerSwitchStatus, 4));
    return (stored & ~1u) | (Get32(Locate(s, kPowerSwitchControl, 4)) & 1u);
  }
  if (address >= kCpldBase && address + 4 <= kCpldBase + kCpldBytes) {
    const uint32_t stored = Get32(s.cpld_read + (address - kCpldBase));
    return address == kCpldBase + kJackReadBackOffset ? WithJackLines(s, stored) : stored;
  }
  const uint8_t* p = Locate(s, address, 4);
  return p ? Get32(p) : 0;
}

void Write32(uint32_t address, uint32_t value) {
  platform::InterruptGuard guard;
  State& s = Board();
  if (internal::SdcOwns(address)) {
    Log(s, address, value, 4, false);
    internal::SdcWrite(s, address, value);
    return;
  }
  uint8_t* p = Locate(s, address, 4);
  // Logged before the null test, so a write to an unmapped address changes nothing yet still shows
  // in the log with its flag set.
  Log(s, address, value, 4, p == nullptr);
  if (p == nullptr) return;
  std::memcpy(p, &value, 4);
  if (address == kIpiRegister && value == 1) RaiseIpi(s);
  if (address == kI2cWriteData) internal::I2cWriteData(s, value);
}

uint16_t Read16(uint32_t address) {
  platform::InterruptGuard guard;
  State& s = Board();
  if (address >= kCpldBase && address + 2 <= kCpldBase + kCpldBytes) {
    uint16_t v;
    std::memcpy(&v, s.cpld_read + (address - kCpldBase), 2);
    return address == kCpldBase + kJackReadBackOffset ? static_cast<uint16_t>(WithJackLines(s, v)) : v;
  }
  const uint8_t* p = Locate(s, address, 2);
  if (p == nullptr) return 0;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void Write16(uint32_t address, uint16_t value) {
  platform::InterruptGuard guard;
  State& s = Board();
  uint8_t* p = Locate(s, address, 2);
  Log(s, address, value, 2, p == nullptr);
  if (p == nullptr) return;
  std::memcpy(p, &value, 2);
  const uint32_t offset = address - kCpldBase;
  // The jack model receives only the state, not the value, so the halfword has to be stored before
  // this call.
  if (address >= kCpldBase && (offset == 0x02 || offset == 0x04 || offset == 0x0E)) internal::JackCpldWrite(s);
}

void SetGpioInput(uint32_t gpio, bool high) {
  // Keeps the word index within 0 to 3; GPIO 40 is bit 8 of word 1.
  if (gpio >= 128) return;
  platform::InterruptGuard guard;
  uint32_t& word = Board().gpio_external[gpio / 32];
  if (high) {
    word |= 1u << (gpio % 32);
  } else {
    word &= ~(1u << (gpio % 32));
  }
}

void SetSimDoor(bool open) {
  platform::InterruptGuard guard;
  Board().sim_door_open = open ? 1 : 0;
}

void SetCpldReadBack(uint32_t offset, uint16_t value) {
  if (offset + 2 > kCpldBytes) return;
  platform::InterruptGuard guard;
  std::memcpy(Board().cpld_read + offset, &value, 2);
}

std::vector<BusWrite> WriteLog() {
  platform::InterruptGuard guard;
  const State& s = Board();
  std::vector<BusWrite> out;
  // Oldest entry still held, so the result is in write order. If the capacity were 4, six writes
  // would give first = 2 and slots 2, 3, 0, 1.
  const uint64_t first = s.write_count > kWriteLogCapacity ? s.write_count - kWriteLogCapacity : 0;
  for (uint64_t i = first; i < s.write_count; ++i) out.push_back(s.write_log[i % kWriteLogCapacity]);
  return out;
}

uint64_t WriteCount() {
  platform::InterruptGuard guard;
  return Board().write_count;
}

void ClearWriteLog() {
  platform::InterruptGuard guard;
  // Resetting the total empties the log and also restarts WriteCount() at 0; the IPI count is
  // kept.
  Board().write_count = 0;
}

uint64_t IpiCount() {
  platform::InterruptGuard guard;
  return Board().ipi_count;
}

}  // namespace board
