/*
 * Simulates an I2C controller and its register devices byte by byte, in the shared board state.
 * The bus code passes data-register writes to I2cWriteData and reads to I2cReadStatus and
 * I2cReadData, under its interrupt guard. A start byte selects a device, the next byte written
 * sets its register pointer, and further bytes go to consecutive registers; a start with the read
 * bit streams registers back. The functions outside the internal namespace set devices up and
 * return the traffic log.
 */
#include "hardware/board/i2c.h"

#include <cstring>

#include "platform/kernel/kernel.h"
#include "hardware/board/src/state.h"

namespace board {
namespace internal {
namespace {

constexpr uint32_t kStart = 0x100;
constexpr uint32_t kLast = 0x200;
constexpr uint32_t kStatusReadFull = 0x2;
constexpr uint32_t kStatusNak = 0x8;

I2cDevice* Find(State& s, uint8_t address) {
  for (auto& device : s.i2c_bus.devices) {
    // Bit 0 is the read flag, not part of the address: 0xA1 finds the device at 0xA0.
    if (device.present && device.address == (address & 0xFE)) return &device;
  }
  return nullptr;
}

void Record(I2cState& bus, uint8_t value, bool start, bool stop, bool acked) {
  bus.traffic[bus.traffic_count % kI2cTrafficCapacity] = I2cByte{value, start, stop, acked};
  ++bus.traffic_count;
}

// Whether the open transaction's device acknowledges its next byte (counted already).
bool Acknowledges(State& s) {
  I2cState& bus = s.i2c_bus;
  // kMaxI2cDevices marks a start that matched no device, so its address byte is refused.
  if (bus.device >= kMaxI2cDevices) return false;
  const int32_t limit = bus.devices[bus.device].nak_after;
  // The count includes the address byte. With nak_after 1 the address is accepted (1 <= 1) and the
  // next byte refused (2 <= 1 fails); a negative limit accepts everything.
  return limit < 0 || bus.bytes <= static_cast<uint32_t>(limit);
}

// Leaves nak and read_full alone, so the status can still be read after the transaction ends.
void Close(I2cState& bus) {
  bus.open = 0;
  bus.last_pending = 0;
}

// The device sends its next register byte into the read buffer.
void Receive(State& s, bool last) {
  I2cState& bus = s.i2c_bus;
  I2cDevice& device = bus.devices[bus.device];
  bus.read_buffer = device.registers[device.pointer++];
  bus.read_full = 1;
  Record(bus, bus.read_buffer, false, last, true);
  if (last) Close(bus);
}

}  // namespace

void I2cWriteData(State& s, uint32_t value) {
  I2cState& bus = s.i2c_bus;
  const uint8_t byte = static_cast<uint8_t>(value);
  // During a read, a bare stop flag carries no data; it marks the next byte fetched as the last.
  // While writing, the same value is a zero data byte with stop and is handled below.
  if (value == kLast && bus.open && bus.reading) {
    bus.last_pending = 1;
    return;
  }
  const bool start = (value & kStart) != 0;
  const bool stop = (value & kLast) != 0;
  // Also accepts a repeated start. The device keeps its register pointer, which lets a read begin
  // at the register chosen by the write before it.
  if (start) {
    I2cDevice* device = Find(s, byte);
    bus.open = 1;
    bus.device = device ? static_cast<uint8_t>(device - bus.devices) : kMaxI2cDevices;
    bus.reading = byte & 1;
    bus.last_pending = 0;
    bus.bytes = 0;
    bus.nak = 0;
    bus.read_full = 0;
  }
  // After a refusal the remaining bytes are logged as not acknowledged and dropped until the next
  // start.
  if (!bus.open || bus.nak) {
    Record(bus, byte, start, stop, false);
    return;
  }
  ++bus.bytes;
  const bool acked = Acknowledges(s);
  Record(bus, byte, start, stop, acked);
  if (!acked) {
    bus.nak = 1;
    Close(bus);
    return;
  }
  I2cDevice& device = bus.devices[bus.device];
  if (start) {
    if (bus.reading) Receive(s, false);
  } else if (bus.bytes == 2) {
    device.pointer = byte;
  } else {
    device.registers[device.pointer++] = byte;
  }
  if (stop && !bus.reading) Close(bus);
}

uint32_t I2cReadStatus(State& s) {
  const I2cState& bus = s.i2c_bus;
  return (bus.read_full ? kStatusReadFull : 0) | (bus.nak ? kStatusNak : 0);
}

uint32_t I2cReadData(State& s) {
  I2cState& bus = s.i2c_bus;
  const uint8_t value = bus.read_buffer;
  if (bus.open && bus.reading && !bus.nak) {
    // Returns the buffered byte and fetches the next at once, so the last flag must be written
    // before the read that precedes the final byte. For two bytes: start, 0x200, read, read.
    Receive(s, bus.last_pending != 0);
  } else {
    bus.read_full = 0;
  }
  return value;
}

}  // namespace internal

using internal::Board;

bool AddI2cDevice(uint8_t address) {
  platform::InterruptGuard guard;
  internal::State& s = Board();
  // An existing device keeps its registers and counts as success; false means that no slot is
  // free.
  if (internal::Find(s, address) != nullptr) return true;
  for (auto& device : s.i2c_bus.devices) {
    if (device.present) continue;
    device = internal::I2cDevice{};
    device.present = 1;
    device.address = address & 0xFE;
    // The zeroed value would refuse even the address byte.
    device.nak_after = -1;
    return true;
  }
  return false;
}

void ResetI2cBus() {
  platform::InterruptGuard guard;
  internal::State& s = Board();
  // Removes the devices as well, so they have to be added again.
  std::memset(&s.i2c_bus, 0, sizeof s.i2c_bus);
  std::memset(s.i2c, 0, sizeof s.i2c);
}

bool SetI2cRegister(uint8_t address, uint8_t reg, uint8_t value) {
  platform::InterruptGuard guard;
  internal::I2cDevice* device = internal::Find(Board(), address);
  if (device == nullptr) return false;
  device->registers[reg] = value;
  return true;
}

bool GetI2cRegister(uint8_t address, uint8_t reg, uint8_t* value) {
  platform::InterruptGuard guard;
  internal::I2cDevice* device = internal::Find(Board(), address);
  if (device == nullptr) return false;
  *value = device->registers[reg];
  return true;
}

bool SetI2cNakAfter(uint8_t address, int bytes) {
  platform::InterruptGuard guard;
  internal::I2cDevice* device = internal::Find(Board(), address);
  if (device == nullptr) return false;
  device->nak_after = bytes;
  return true;
}

std::vector<I2cByte> I2cTraffic() {
  platform::InterruptGuard guard;
  const internal::I2cState& bus = Board().i2c_bus;
  std::vector<I2cByte> out;
  const uint64_t count = bus.traffic_count;
  const uint64_t first = count > internal::kI2cTrafficCapacity ? count - internal::kI2cTrafficCapacity : 0;
  for (uint64_t i = first; i < count; ++i) out.push_back(bus.traffic[i % internal::kI2cTrafficCapacity]);
  return out;
}

void ClearI2cTraffic() {
  platform::InterruptGuard guard;
  // Only the log is emptied; an open transaction carries on.
  Board().i2c_bus.traffic_count = 0;
}

}  // namespace board
