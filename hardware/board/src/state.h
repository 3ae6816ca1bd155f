// The simulated board's state: one shared mapping of the device ("BoardSim.State"), mapped once
// per process and device.
#pragma once

#include <cstdint>

#include "hardware/board/bus.h"
#include "hardware/board/i2c.h"
#include "hardware/board/jack.h"
#include "hardware/board/memory_map.h"
#include "hardware/board/sd_card.h"

namespace board::internal {

struct IrqState {
  uint32_t tied;
  uint32_t masked;
  uint32_t pending;
  uint32_t reserved;
  uint64_t done;
  uint64_t raised;
};

struct I2cDevice {
  uint8_t present;
  uint8_t address;
  uint8_t pointer;
  uint8_t reserved;
  int32_t nak_after;  // bytes acknowledged per transaction; negative: all
  uint8_t registers[256];
};

inline constexpr uint32_t kI2cTrafficCapacity = 1024;

struct I2cState {
  I2cDevice devices[kMaxI2cDevices];
  uint8_t open;          // a transaction is open
  uint8_t device;        // its device (index into devices; kMaxI2cDevices: nobody answered)
  uint8_t reading;       // it reads
  uint8_t last_pending;  // the next received byte is the last
  uint32_t bytes;        // its bytes so far, the address included
  uint8_t nak;           // status bit 3 until the next START
  uint8_t read_buffer;   // byte waiting in the read buffer
  uint8_t read_full;
  uint64_t traffic_count;
  I2cByte traffic[kI2cTrafficCapacity];
};

inline constexpr uint32_t kJackGroups = 7;

// The accessory on the headset jack (jack.cc).
struct JackModel {
  uint32_t accessory;  // JackAccessory
  uint8_t registers[kJackGroups][256];
  uint8_t button_pressed;
  // The lines as last written.
  uint8_t clock, data, drive, mode, power;
  uint8_t present;  // the bit the accessory drives on the data line
  uint8_t read;
  uint8_t stopped;
  uint32_t phase;
  uint32_t bits;
  uint32_t value;
  uint16_t address;
  uint16_t sample;
  uint16_t next_sample;
  uint32_t pulse;
  uint32_t ack_at;
  uint32_t block;
  uint32_t end_bit_errors;
  uint32_t stop_in;  // 0: never stops; n: stops at the n-th clock pulse from now
  uint32_t power_ons;
  uint8_t ascr0;
  uint8_t open;
  uint64_t last_edge_tick;
  uint64_t transactions;
  uint64_t frames;
  JackTransaction current;
  uint64_t log_count;
  JackTransaction log[kJackTransactionCapacity];
};

struct SdCardState {
  uint8_t present;
  uint8_t kind;  // SdCardKind
  uint8_t state;  // 0 idle, 1 ready, 2 identification, 3 stand-by, 4 transfer
  uint8_t app_command;
  uint32_t rca;
  uint64_t blocks;
  uint64_t commands;
  uint32_t fault_command;
  uint32_t fault_count;
  uint8_t fault;  // SdFault
  char image[512];
};

struct SdcState {
  uint8_t registers[kSdcBytes];
  uint32_t status;
  uint8_t direction;  // 0 none, 1 from the card, 2 to the card
  uint8_t slot;
  uint8_t data_fault;  // SdFault of the transfer
  uint8_t reserved;
  uint32_t length;
  uint32_t position;
  uint64_t address;  // byte offset into the image
  SdCardState cards[2];
  uint8_t data[kSdcMaxTransfer];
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
  uint8_t i2c[kI2cBytes];
  uint8_t pwm[kPwmBytes];
  I2cState i2c_bus;
  JackModel jack;
  uint32_t gpio_external[4];  // bit n of word n/32: external level of GPIO n
  uint64_t counter_steps;
  uint64_t write_count;
  uint64_t ipi_count;
  BusWrite write_log[kWriteLogCapacity];
  IrqState irq[kMaxSysIntr];
  uint8_t log_ring[kLogRingBytes];
  SdcState sdc;
  uint32_t sim_door_open;  // the SIM door: 0 closed (the board starts so), 1 open
};

// The SD controller model behind the bus (sd_card.cc).
bool SdcOwns(uint32_t address);
uint32_t SdcRead(State& s, uint32_t address);
void SdcWrite(State& s, uint32_t address, uint32_t value);

// The I2C model behind the bus (i2c.cc): a write of the write-data register and the reads of
// the status and read-data registers.
void I2cWriteData(State& s, uint32_t value);
uint32_t I2cReadStatus(State& s);
uint32_t I2cReadData(State& s);

// The jack's accessory model: a write of CPLD group 1, 2 or 7, and the bus lines' read-back.
void JackCpldWrite(State& s);
uint16_t JackReadBack(State& s);
// Whether the GPIO's output is enabled and high.
bool GpioDrivenHigh(State& s, uint32_t gpio);

// This process's view of the current device's board state.
State& Board();

}  // namespace board::internal
