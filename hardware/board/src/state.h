// The simulated board's state: one shared mapping of the device ("BoardSim.State"), mapped once
// per process and device.
#pragma once

#include <cstdint>

#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"

namespace board::internal {

struct IrqState {
  uint32_t tied;
  uint32_t masked;
  uint32_t pending;
  uint32_t reserved;
  uint64_t done;
  uint64_t raised;
};

struct State {
  uint8_t modem_page[kModemPageBytes];
  uint8_t slot_table[kDexSlotTableBytes];
  uint8_t fault_thread[kFaultThreadBytes];
  uint8_t fault_stack[kFaultStackBytes];
  uint8_t cpld_write[kCpldBytes];
  uint8_t cpld_read[kCpldBytes];
  uint8_t gpio_a[kGpioBlockABytes];
  uint8_t gpio_b[kGpioBlockBBytes];
  uint8_t gpio_c[kGpioBlockCBytes];
  uint8_t gpio_d[kGpioBlockDBytes];
  uint8_t clock[kClockBytes];
  uint8_t timer[kTimerBytes];
  uint8_t power_switch[kPowerSwitchBytes];
  uint32_t gpio_external[4];  // bit n of word n/32: external level of GPIO n
  uint64_t counter_steps;
  uint64_t write_count;
  uint64_t ipi_count;
  BusWrite write_log[kWriteLogCapacity];
  IrqState irq[kMaxSysIntr];
  uint8_t log_ring[kLogRingBytes];
};

// This process's view of the current device's board state.
State& Board();

}  // namespace board::internal
