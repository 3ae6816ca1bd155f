/*
 * Carries out the VqxLines operations on the real board: outputs become CPLD group writes, both
 * inputs come from one read-back register, and waits go to the board library's delay or to a
 * thread sleep.
 */
#include "bsp/jackwatch/board_lines.h"

#include "bsp/bsplib/bsplib.h"
#include "hardware/board/bus.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/jack.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/clock.h"

namespace bsp::jackwatch {

void BoardVqxLines::SetClock(bool high) { CpldWriteGroup(1, 0x10, high ? 0x10 : 0); }
void BoardVqxLines::SetData(bool high) { CpldWriteGroup(1, 0x08, high ? 0x08 : 0); }
void BoardVqxLines::DriveData(bool drive) { CpldGroup2Bit6(drive ? TRUE : FALSE); }
void BoardVqxLines::SetBusMode(bool on) { CpldGroup2Bit7(on ? TRUE : FALSE); }

bool BoardVqxLines::DataIn() {
  return (board::Read16(board::kCpldBase + board::kJackReadBackOffset) & board::kJackDataIn) != 0;
}

bool BoardVqxLines::ClockIn() {
  return (board::Read16(board::kCpldBase + board::kJackReadBackOffset) & board::kJackClockIn) != 0;
}

// The bus moves the same data line whose edges raise the jack's data interrupt, so an unmasked
// transaction could report its own bits as button events.
void BoardVqxLines::MaskInterrupts(bool masked) {
  InterruptMask(board::kJackDetectIrq, masked ? TRUE : FALSE);
  InterruptMask(board::kJackDataIrq, masked ? TRUE : FALSE);
}

void BoardVqxLines::WaitUs(uint32_t us) { DelayMicroseconds(us); }

void BoardVqxLines::SleepMs(uint32_t ms) {
  // Calling an empty std::function would throw, hence the test.
  if (sleep_) {
    sleep_(ms);
  } else {
    platform::SleepMs(ms);
  }
}

uint32_t BoardVqxLines::TickMs() { return platform::TickCount(); }

void VqxPower(bool on) { CpldWriteGroup(7, 0x80, on ? 0x80 : 0); }

}  // namespace bsp::jackwatch
