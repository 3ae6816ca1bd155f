// The application processor's I2C controller on the simulated board and the devices on its bus.
//
// Registers (memory_map.h): write data (bits 0-7 the byte, 0x100 START before it, 0x200 last
// byte; 0x200 alone marks the next received byte as the last), clock control, status (bit 0 write
// buffer full, bit 1 read buffer full, bit 3 NAK) and read data. Transfers complete at once: the
// write buffer is never full when the driver looks.
//
// A byte with START is an address (8-bit form, bit 0 = read). A write transaction's first data
// byte sets the device's register pointer, the following bytes are stored there (the pointer
// advancing). A read transaction fills the read buffer from the pointer; each read of the
// read-data register takes the byte and loads the next. An address no device answers, or a
// device's injected NAK, sets status bit 3 until the next START.
//
// Devices and registers are the outside world: tests set them here. State is device-wide.
#pragma once

#include <cstdint>
#include <vector>

namespace board {

inline constexpr uint32_t kMaxI2cDevices = 8;

// Puts a device (8-bit write address) on the bus with all its registers 0; false when the bus
// already holds kMaxI2cDevices others.
bool AddI2cDevice(uint8_t address);
// Takes every device off the bus and clears the controller's state.
void ResetI2cBus();
// The device's register; false when no device has that address.
bool SetI2cRegister(uint8_t address, uint8_t reg, uint8_t value);
bool GetI2cRegister(uint8_t address, uint8_t reg, uint8_t* value);
// The device acknowledges the first `bytes` bytes of every transaction (the address counts) and
// not the next; 0 answers nothing, a negative count acknowledges everything (the default).
bool SetI2cNakAfter(uint8_t address, int bytes);

// One byte on the bus as the devices saw it.
struct I2cByte {
  uint8_t value;
  bool start;
  bool stop;
  bool acked;
};
std::vector<I2cByte> I2cTraffic();
void ClearI2cTraffic();

}  // namespace board
