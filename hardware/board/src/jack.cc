/*
 * Models the accessory plugged into the jack as the phone sees it through its CPLD lines.
 * JackCpldWrite compares the new line levels with the stored ones, detects starts and clock edges,
 * and drives a phase machine in ClockRise, which decodes the address, moves register or sample
 * bits and leaves the accessory's next bit in present. JackReadBack returns that bit, or a
 * detection pattern outside two-wire traffic. Transactions are kept in a ring log, and the public
 * functions change or read the same model under platform::InterruptGuard.
 */
#include "hardware/board/jack.h"

#include <cstring>

#include "hardware/board/interrupts.h"
#include "hardware/board/src/state.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"

namespace board {
namespace internal {
namespace {

enum Phase : uint32_t {
  kIdle,
  kLead,
  kAddress,
  kDirection,
  kAddressAck,
  kReadBits,
  kWriteBits,
  kDataAck,
  kMedicalBits,
  kMedicalAck,
  kMedicalEnd,
  kMedicalResend,
  kDone,
};

constexpr uint32_t kGroup1 = 0x02;
constexpr uint32_t kGroup2 = 0x04;
constexpr uint32_t kGroup7 = 0x0E;
constexpr uint16_t kMedInData = 0x0602;

uint16_t Cpld(const State& s, uint32_t offset) {
  uint16_t v;
  std::memcpy(&v, s.cpld_write + offset, 2);
  return v;
}

// 19.2 ticks per microsecond: 5 us give 96 ticks. Multiplying before dividing keeps the fraction,
// and counter_steps shifts the result further.
uint64_t Tick(const State& s) { return platform::MonotonicUs() * 96 / 5 + s.counter_steps; }

bool TwoWire(uint32_t accessory) {
  const auto a = static_cast<JackAccessory>(accessory);
  return a == JackAccessory::kRemote || a == JackAccessory::kPellan || a == JackAccessory::kSilent;
}

// The high byte picks the group, wrapped to kJackGroups, and the low byte the register, so 0x0601
// is registers[6][1].
uint8_t& Register(JackModel& m, uint16_t address) {
  return m.registers[(address >> 8) % kJackGroups][address & 0xFF];
}

void ResetRegisters(JackModel& m) {
  std::memset(m.registers, 0, sizeof m.registers);
  switch (static_cast<JackAccessory>(m.accessory)) {
    case JackAccessory::kRemote:
      Register(m, 0x0000) = 0x05;  // acc 1, audio present
      Register(m, 0x0001) = 0x02;
      Register(m, 0x0100) = 0x04;
      Register(m, 0x0101) = 0xFF;
      Register(m, 0x0102) = 0xFF;
      Register(m, 0x0103) = 0xFF;
      Register(m, 0x0104) = 0x01;
      Register(m, 0x0200) = 0x01;
      Register(m, 0x0201) = 0x02;
      break;
    case JackAccessory::kPellan:
      Register(m, 0x0000) = 0x02;
      Register(m, 0x0001) = 0x06;
      Register(m, 0x0600) = 0x03;
      Register(m, 0x0601) = 0x00;
      Register(m, 0x0603) = 0x64;  // 10-bit blocks, 24 per frame
      break;
    default:
      break;
  }
}

// Does nothing without an open transaction, so several paths may call it for the same end. The
// ring overwrites its oldest entry once full, while log_count keeps growing.
void Finish(JackModel& m, uint64_t tick) {
  if (!m.open) return;
  m.current.end_tick = m.last_edge_tick != 0 ? m.last_edge_tick : tick;
  m.log[m.log_count % kJackTransactionCapacity] = m.current;
  ++m.log_count;
  m.open = 0;
}

// Whether the accessory acknowledges on this pulse of an acknowledge phase.
bool Acks(const JackModel& m) {
  // ack_at 0 counts as 1. With ack_at 3 the first two pulses stay unanswered; above 6 the phase
  // machine gives up first.
  return !m.stopped && static_cast<JackAccessory>(m.accessory) != JackAccessory::kSilent &&
         m.pulse == (m.ack_at == 0 ? 1 : m.ack_at);
}

// Bits 2 to 4 of register 0x0603 select the block size and bits 5 to 7 the blocks per frame: 0x64
// gives codes 1 and 3, thus 10 bits and 24 blocks. Zero marks an unsupported code.
uint32_t BlockBits(const JackModel& m) {
  const uint32_t code = (m.registers[6][3] >> 2) & 7;
  return code == 0 ? 8 : (code == 1 ? 10 : 0);
}
uint32_t CycleBlocks(const JackModel& m) {
  static constexpr uint32_t kCycles[] = {4, 8, 16, 24};
  const uint32_t code = (m.registers[6][3] >> 5) & 7;
  return code < 4 ? kCycles[code] : 0;
}

void WriteRegister(JackModel& m, uint16_t address, uint8_t value) {
  Register(m, address) = value;
  if (address == 0x0002) m.ascr0 = value;
}

void AfterAddress(JackModel& m) {
  m.bits = 0;
  m.value = 0;
  m.current.acked = 1;
  // A medical read with an unsupported block or frame format falls through to an ordinary register
  // read, so a stream does not start with a zero size.
  if (!m.read) {
    m.phase = kWriteBits;
  } else if (m.address == kMedInData && static_cast<JackAccessory>(m.accessory) == JackAccessory::kPellan &&
             BlockBits(m) != 0 && CycleBlocks(m) != 0) {
    m.phase = kMedicalBits;
    m.block = 0;
    m.sample = m.next_sample;
  } else {
    m.phase = kReadBits;
    // The value is latched here, so a register changed during the eight data bits does not alter
    // this read.
    m.value = Register(m, m.address);
  }
}

// A rising clock edge inside a transaction: the phone samples after it, so the accessory
// presents its bit now.
void ClockRise(JackModel& m, bool data) {
  if (m.stop_in > 0 && --m.stop_in == 0) m.stopped = 1;
  m.present = 0;
  switch (m.phase) {
    // One pulse after the start carries no data. With an acknowledgement on the first pulse a
    // register access takes 1 + 13 + 1 + 1 + 8 + 1 = 25 rising edges.
    case kLead:
      m.phase = kAddress;
      m.bits = 0;
      m.address = 0;
      break;
    case kAddress:
      m.address = static_cast<uint16_t>(((m.address << 1) | (data ? 1 : 0)) & 0x1FFF);
      if (++m.bits == 13) m.phase = kDirection;
      break;
    case kDirection:
      m.read = data ? 1 : 0;
      m.current.address = m.address;
      m.current.read = m.read;
      m.phase = kAddressAck;
      m.pulse = 0;
      break;
    case kAddressAck:
      ++m.pulse;
      if (Acks(m)) {
        m.present = 1;
        AfterAddress(m);
      } else if (m.pulse >= 6) {
        m.phase = kIdle;
      }
      break;
    case kReadBits:
      m.present = (m.value >> (7 - m.bits)) & 1;
      if (++m.bits == 8) {
        m.phase = kDataAck;
        m.pulse = 0;
      }
      break;
    case kWriteBits:
      m.value = ((m.value << 1) | (data ? 1 : 0)) & 0xFF;
      if (++m.bits == 8) {
        m.phase = kDataAck;
        m.pulse = 0;
      }
      break;
    case kDataAck:
      ++m.pulse;
      if (Acks(m)) {
        m.present = 1;
        m.current.value = static_cast<uint8_t>(m.value);
        m.current.complete = 1;
        // The register changes only with the acknowledgement, so a write that is never
        // acknowledged has no effect on it.
        if (!m.read) WriteRegister(m, m.address, static_cast<uint8_t>(m.value));
        m.phase = kDone;
      } else if (m.pulse >= 6) {
        m.phase = kIdle;
      }
      break;
    case kMedicalBits: {
      const uint32_t bits = BlockBits(m);
      m.present = m.stopped ? 0 : (m.sample >> (bits - 1 - m.bits)) & 1;
      if (++m.bits == bits) m.phase = kMedicalAck;
      break;
    }
    case kMedicalAck:
      // This pulse is not repeated: a later ack_at leaves it unanswered, yet the stream moves on
      // to the end bit.
      m.pulse = 1;
      m.present = Acks(m) ? 1 : 0;
      m.phase = kMedicalEnd;
      break;
    case kMedicalEnd:
      ++m.current.blocks;
      if (m.stopped) {
        m.phase = kIdle;
      } else if (m.end_bit_errors > 0) {
        // An end bit of 1 reports an error; the same sample is sent again after one extra pulse,
        // and blocks counts both tries.
        --m.end_bit_errors;
        m.present = 1;
        m.phase = kMedicalResend;
      } else {
        const uint32_t mask = (1u << BlockBits(m)) - 1;
        // Samples wrap at the block size, for 10 bits from 1023 to 0, and next_sample carries the
        // sequence into the next transaction.
        m.sample = static_cast<uint16_t>((m.sample + 1) & mask);
        m.next_sample = m.sample;
        m.bits = 0;
        if (++m.block == CycleBlocks(m)) {
          m.current.complete = 1;
          ++m.frames;
          m.phase = kDone;
        } else {
          m.phase = kMedicalBits;
        }
      }
      break;
    case kMedicalResend:
      m.bits = 0;
      m.phase = kMedicalBits;
      break;
    default:
      break;
  }
  if (m.stopped) m.present = 0;
}

void Edge(JackModel& m, uint64_t tick) {
  if (m.open && m.last_edge_tick != 0) {
    const uint64_t gap = tick - m.last_edge_tick;
    if (m.current.min_gap_ticks == 0 || gap < m.current.min_gap_ticks) m.current.min_gap_ticks = gap;
  }
  m.last_edge_tick = tick;
}

}  // namespace

void JackCpldWrite(State& s) {
  JackModel& m = s.jack;
  const uint16_t g1 = Cpld(s, kGroup1), g2 = Cpld(s, kGroup2), g7 = Cpld(s, kGroup7);
  const bool clock = g1 & 0x10, data = g1 & 0x08, drive = g2 & 0x40, mode = g2 & 0x80, power = g7 & 0x80;
  const uint64_t tick = Tick(s);
  const bool two_wire = TwoWire(m.accessory);
  if (power != static_cast<bool>(m.power)) {
    m.power = power;
    // A power change drops the running transaction and also lifts a stop set by
    // StopJackAfterPulses.
    Finish(m, tick);
    m.phase = kIdle;
    m.present = 0;
    m.stopped = 0;
    m.stop_in = 0;
    if (power && two_wire) ++m.power_ons;
  }
  if (!mode && m.mode) {
    Finish(m, tick);
    m.phase = kIdle;
    m.present = 0;
  }
  const bool active = two_wire && m.power && mode;
  // A start is data falling while the clock is high before and after the write, with the phone
  // driving the line. One in the middle of a transaction closes the old entry and opens a new one.
  if (active && drive && clock && m.clock && data != static_cast<bool>(m.data) && !data) {
    Finish(m, tick);
    m.open = 1;
    m.current = JackTransaction{};
    m.current.start_tick = tick;
    m.last_edge_tick = 0;
    m.phase = kLead;
    ++m.transactions;
  }
  if (active && clock != static_cast<bool>(m.clock)) {
    Edge(m, tick);
    if (clock && m.phase != kIdle) {
      ClockRise(m, drive && data);
      // A transaction ends with its last acknowledgement, or when the phone gives up waiting.
      if (m.phase == kIdle || m.phase == kDone) Finish(m, tick);
    }
  }
  // Stored last, since the tests above need the previous levels.
  m.clock = clock;
  m.data = data;
  m.drive = drive;
  m.mode = mode;
}

uint16_t JackReadBack(State& s) {
  const JackModel& m = s.jack;
  if (TwoWire(m.accessory) && m.mode) {
    // While the phone drives the line it reads its own level back; once released, the accessory's
    // bit shows, provided power is on.
    const bool data = m.drive ? m.data : (m.power && m.present);
    return static_cast<uint16_t>((m.clock ? kJackClockIn : 0) | (data ? kJackDataIn : 0));
  }
  // Detection samples: 1 with both GPIOs released, 2 with GPIO 83 driven high, 3 with GPIO 49.
  const int sample = GpioDrivenHigh(s, kJackDetectGpio) ? 1 : (GpioDrivenHigh(s, kJackSenseGpio) ? 2 : 0);
  struct Pattern {
    bool c[3];
    bool d[3];
  };
  Pattern p{};
  switch (static_cast<JackAccessory>(m.accessory)) {
    case JackAccessory::kButtonEarphone:
      p = {{false, false, false}, {true, true, true}};
      // A held button reads 0 in all samples, the same as the default pattern.
      if (m.button_pressed) p.d[0] = p.d[1] = p.d[2] = false;
      break;
    case JackAccessory::kCradle:
      p = {{false, true, true}, {false, true, true}};
      break;
    case JackAccessory::kDebugBoard:
      p = {{false, true, false}, {true, true, true}};
      break;
    case JackAccessory::kRemote:
    case JackAccessory::kPellan:
    case JackAccessory::kSilent:
      p = {{false, true, false}, {false, false, true}};
      break;
    default:
      break;
  }
  return static_cast<uint16_t>((p.c[sample] ? kJackClockIn : 0) | (p.d[sample] ? kJackDataIn : 0));
}

}  // namespace internal

using internal::Board;

void PlugJack(JackAccessory accessory) {
  {
    platform::InterruptGuard guard;
    internal::State& s = Board();
    internal::JackModel& m = s.jack;
    if (m.accessory == static_cast<uint32_t>(accessory)) return;
    // These levels are the phone's outputs, so they outlive the accessory; resetting them would
    // make the next JackCpldWrite see edges that never happened. The log and the counters start
    // anew.
    const uint8_t clock = m.clock, data = m.data, drive = m.drive, mode = m.mode, power = m.power;
    m = internal::JackModel{};
    m.clock = clock;
    m.data = data;
    m.drive = drive;
    m.mode = mode;
    m.power = power;
    m.accessory = static_cast<uint32_t>(accessory);
    m.ack_at = 1;
    internal::ResetRegisters(m);
  }
  // Raised outside the guard because SetInterruptEvent takes it itself.
  SetInterruptEvent(kJackDetectIrq);
}

JackAccessory PluggedJack() {
  platform::InterruptGuard guard;
  return static_cast<JackAccessory>(Board().jack.accessory);
}

void SetJackRegister(uint16_t address, uint8_t value) {
  platform::InterruptGuard guard;
  internal::Register(Board().jack, address) = value;
}

uint8_t JackRegister(uint16_t address) {
  platform::InterruptGuard guard;
  return internal::Register(Board().jack, address);
}

void PressJackButton(bool pressed) {
  {
    platform::InterruptGuard guard;
    Board().jack.button_pressed = pressed ? 1 : 0;
  }
  SetInterruptEvent(kJackDataIrq);
}

void PressRemoteKey(uint8_t code) {
  SetJackRegister(0x0103, code);
  SetInterruptEvent(kJackDataIrq);
}

void PellanFrameReady() { SetInterruptEvent(kJackDataIrq); }

void SetPellanNextSample(uint16_t sample) {
  platform::InterruptGuard guard;
  Board().jack.next_sample = sample;
}

void SetPellanEndBitErrors(uint32_t count) {
  platform::InterruptGuard guard;
  Board().jack.end_bit_errors = count;
}

void StopJackAfterPulses(int32_t pulses) {
  platform::InterruptGuard guard;
  internal::JackModel& m = Board().jack;
  m.stopped = pulses == 0 ? 1 : 0;
  // The extra 1 lets that many pulses pass: for 2, stop_in starts at 3 and the third rising edge
  // stops the accessory. Zero stops it at once, and a negative count cancels the stop.
  m.stop_in = pulses > 0 ? static_cast<uint32_t>(pulses) + 1 : 0;
}

void SetJackAckPulse(uint32_t pulse) {
  platform::InterruptGuard guard;
  Board().jack.ack_at = pulse;
}

JackStatus JackState() {
  platform::InterruptGuard guard;
  const internal::JackModel& m = Board().jack;
  return JackStatus{static_cast<JackAccessory>(m.accessory), m.power != 0, m.power_ons, m.ascr0,
                    m.registers[2][1], m.registers[6][1], m.transactions, m.frames};
}

std::vector<JackTransaction> JackTransactions() {
  platform::InterruptGuard guard;
  const internal::JackModel& m = Board().jack;
  std::vector<JackTransaction> out;
  // Oldest first: with three entries past the capacity, reading starts at index 3. A transaction
  // still open comes last.
  const uint64_t first = m.log_count > kJackTransactionCapacity ? m.log_count - kJackTransactionCapacity : 0;
  for (uint64_t i = first; i < m.log_count; ++i) out.push_back(m.log[i % kJackTransactionCapacity]);
  if (m.open) out.push_back(m.current);
  return out;
}

void ClearJackTransactions() {
  platform::InterruptGuard guard;
  Board().jack.log_count = 0;
}

}  // namespace board
