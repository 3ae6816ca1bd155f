// I2C1: loaded by an in-process device manager over the simulated board's I2C controller.
//
// Covered: the IOCTL table (result, last error, bytes on the bus and output of every code, short
// and missing buffers), the controller set-up (clock gate, pins, clock control 0x72D), a read
// at 0xC4 that goes over the bus, the two-byte write to 0x90, the lock held by one handle
// (others refused, only the holder unlocks, closing the holder's handle unlocks and resets), a
// device that acknowledges only some bytes, and power down and up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bsp/boardkit/i2c.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "hardware/board/bus.h"
#include "hardware/board/i2c.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/device_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"
#include "platform/testing/testing.h"

namespace {

using namespace bsp::i2c;

constexpr uint8_t kCharger = 0x12;   // an ordinary device
constexpr uint8_t kCommand = 0x90;   // takes a command byte alone
constexpr uint8_t kC4 = 0xC4;

// Puts three devices on the simulated bus, loads the driver and opens one handle, bus_. Tests
// check the driver from both sides: the result of the call, and the bytes or register writes that
// the simulated board recorded.
class I2cTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::reg::ImportError error;
    ASSERT_EQ(platform::reg::ImportFile(BOARDKIT_REG, &error), ERROR_SUCCESS) << error.message;
    // An address that is not added here does not acknowledge, which the row that reads from 0x44
    // relies on.
    for (uint8_t device : {kCharger, kCommand, kC4}) ASSERT_TRUE(board::AddI2cDevice(device));
    manager_ = std::make_unique<platform::devices::DeviceManager>();
    manager_->InstallInProcess();
    ASSERT_GE(manager_->LoadAll(), 1u);
    bus_ = Open();
    ASSERT_NE(bus_, INVALID_HANDLE_VALUE);
    // Loading the driver sets up the controller. Both records are emptied afterwards, so that a
    // test sees only what its own calls cause.
    board::ClearI2cTraffic();
    board::ClearWriteLog();
  }
  void TearDown() override {
    if (bus_ != INVALID_HANDLE_VALUE) CloseHandle(bus_);
    manager_.reset();
    platform::reg::CloseStore();
  }

  // Every call gives a separate handle. The lock test needs this, since the driver ties the lock
  // to a handle and not to the process.
  static HANDLE Open() {
    return CreateFile(u"I2C1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                      nullptr);
  }

  struct Call {
    BOOL ok;
    DWORD error;
  };
  static Call Ioctl(HANDLE h, DWORD code, const void* in, DWORD in_length, void* out = nullptr,
                    DWORD out_length = 0) {
    SetLastError(0);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), in_length, out, out_length,
                                    &returned, nullptr);
    return {ok, ok ? 0 : GetLastError()};
  }
  // The bytes on the bus: value, START, STOP, acknowledged.
  static std::vector<std::string> Traffic() {
    std::vector<std::string> out;
    for (const auto& b : board::I2cTraffic()) {
      char text[24];
      // A byte becomes two hex digits, with S in front for START, P behind for STOP and ! for a
      // missing acknowledge. "S44!" is thus an address byte that nobody answered, and "3CP" a last
      // byte of 3C.
      std::snprintf(text, sizeof text, "%s%02X%s%s", b.start ? "S" : "", b.value,
                    b.stop ? "P" : "", b.acked ? "" : "!");
      out.emplace_back(text);
    }
    return out;
  }

  platform::testing::TestDevice device_;
  std::unique_ptr<platform::devices::DeviceManager> manager_;
  HANDLE bus_ = INVALID_HANDLE_VALUE;
};

using Bytes = std::vector<std::string>;

// Whether a captured trace line (after its date stamp) is the driver's `text`.
bool Traced(const std::vector<std::string>& lines, const std::string& text) {
  const std::string tail = "[D :: I2C] " + text;
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // The size is compared first: for a line shorter than the tail the subtraction would wrap
    // round and compare() would throw.
    return line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
  });
}

// Each row gives a request with the exact bytes expected on the bus. A rejected buffer or code
// must leave the bus empty, while a missing device is noticed only after its address byte has gone
// out.
TEST_F(I2cTest, IoctlTable) {
  // Three registers in a row show how far a read goes. Reading a byte at 0x05 clocks in A7 and
  // also 3C, which is dropped; 0x55 must never appear.
  board::SetI2cRegister(kCharger, 0x05, 0xA7);
  board::SetI2cRegister(kCharger, 0x06, 0x3C);
  board::SetI2cRegister(kCharger, 0x07, 0x55);
  board::SetI2cRegister(kC4, 0x01, 0x42);
  struct Row {
    const char* legend;
    DWORD code;
    I2cRequest request;
    DWORD in_length;
    DWORD out_length;
    BOOL ok;
    DWORD error;
    // A word read joins 12 bits, the first byte and the high half of the second: (0xA7 << 4) |
    // (0x3C >> 4) = 0xA73.
    uint32_t output;  // read byte or word
    // The read address is the device address with bit 0 set, so 0x12 is read as 13. A byte read
    // sends STOP after the register number, "05P"; a word read goes on to the second START without
    // one.
    Bytes bus;
  } rows[] = {
      {"read byte", IOCTL_I2C_READ_BYTE, {kCharger, 0x05, 0}, 3, 1, TRUE, 0, 0xA7,
       {"S12", "05P", "S13", "A7", "3CP"}},
      {"read byte at 0xC4 goes over the bus", IOCTL_I2C_READ_BYTE, {kC4, 0x01, 0}, 3, 1, TRUE, 0,
       0x42, {"SC4", "01P", "SC5", "42", "00P"}},
      {"read word: 12 bits", IOCTL_I2C_READ_WORD, {kCharger, 0x05, 0}, 3, 2, TRUE, 0, 0xA73,
       {"S12", "05", "S13", "A7", "3CP"}},
      {"write byte: three bytes", IOCTL_I2C_WRITE_BYTE, {kCharger, 0x20, 0x99}, 3, 0, TRUE, 0, 0,
       {"S12", "20", "99P"}},
      {"write byte to 0x90: two bytes", IOCTL_I2C_WRITE_BYTE, {kCommand, 0x31, 0x99}, 3, 0, TRUE,
       0, 0, {"S90", "31P"}},
      {"write word: nothing to write with", IOCTL_I2C_WRITE_WORD, {kCharger, 0x20, 1}, 3, 0,
       FALSE, ERROR_NOT_SUPPORTED, 0, {}},
      {"reset", IOCTL_I2C_RESET, {}, 0, 0, TRUE, 0, 0, {}},
      {"unknown code", 0x80100024, {}, 0, 0, FALSE, ERROR_NOT_SUPPORTED, 0, {}},
      {"read byte, short input", IOCTL_I2C_READ_BYTE, {kCharger, 0x05, 0}, 1, 1, FALSE,
       ERROR_INVALID_PARAMETER, 0, {}},
      {"read byte, no output", IOCTL_I2C_READ_BYTE, {kCharger, 0x05, 0}, 3, 0, FALSE,
       ERROR_INVALID_PARAMETER, 0, {}},
      {"read word, one-byte output", IOCTL_I2C_READ_WORD, {kCharger, 0x05, 0}, 3, 1, FALSE,
       ERROR_INVALID_PARAMETER, 0, {}},
      {"write byte, two-byte input", IOCTL_I2C_WRITE_BYTE, {kCharger, 0x20, 0x99}, 2, 0, FALSE,
       ERROR_INVALID_PARAMETER, 0, {}},
      {"read from nobody", IOCTL_I2C_READ_BYTE, {0x44, 0x05, 0}, 3, 1, FALSE, ERROR_GEN_FAILURE,
       0, {"S44!"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.legend);
    board::ClearI2cTraffic();
    uint8_t out[2] = {0xEE, 0xEE};
    // A length of 0 also means a null pointer, so rows without input or output test the missing
    // buffer and not merely an empty one.
    const Call call = Ioctl(bus_, row.code, row.in_length ? &row.request : nullptr, row.in_length,
                            row.out_length ? out : nullptr, row.out_length);
    EXPECT_EQ(call.ok, row.ok);
    EXPECT_EQ(call.error, row.error);
    EXPECT_EQ(Traffic(), row.bus);
    // The output is compared only after success, as a failed call promises nothing about the
    // buffer.
    if (row.ok && row.out_length == 1) {
      EXPECT_EQ(out[0], row.output);
    }
    if (row.ok && row.out_length == 2) {
      uint16_t word;
      std::memcpy(&word, out, 2);
      EXPECT_EQ(word, row.output);
    }
  }
  uint8_t stored = 0;
  ASSERT_TRUE(board::GetI2cRegister(kCharger, 0x20, &stored));
  EXPECT_EQ(stored, 0x99);
  ASSERT_TRUE(board::GetI2cRegister(kCommand, 0x31, &stored));
  EXPECT_EQ(stored, 0x00);  // the data byte never went out
}

TEST_F(I2cTest, ControllerSetUp) {
  EXPECT_EQ(ClockControlWord(19200), 0x72Du);
  EXPECT_EQ(ClockControlWord(400), 0x7FFu);   // unsigned wrap clamps both dividers high
  EXPECT_EQ(ClockControlWord(960000), 0x7FFu);
  // Loading the driver has left the controller with the same word that ClockControlWord gives for
  // 19200.
  EXPECT_EQ(board::Read32(board::kI2cClockControl), 0x72Du);
  // 0xA00 covers two bits, 0x800 and 0x200. Comparing with the full mask requires both to be on.
  EXPECT_EQ(board::Read32(board::kI2cClockGate) & 0xA00, 0xA00u);
  for (uint32_t gpio : {60u, 61u}) {
    EXPECT_EQ(bsp::Globals().GpioConfigShadow[gpio], 4u) << gpio;
  }
}

// The lock stops transfers for everybody, its holder included, until that holder unlocks or closes
// its handle. A refused caller gets ERROR_BUSY, or ERROR_NOT_OWNER when it tries to unlock.
TEST_F(I2cTest, LockBelongsToItsHandle) {
  platform::DebugCapture capture;
  HANDLE other = Open();
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  const I2cRequest read{kCharger, 0x05, 0};
  uint8_t out = 0;
  EXPECT_TRUE(Ioctl(bus_, IOCTL_I2C_LOCK, nullptr, 0).ok);
  EXPECT_EQ(Ioctl(other, IOCTL_I2C_LOCK, nullptr, 0).error, static_cast<DWORD>(ERROR_BUSY));
  // The holder is refused as well: to read, it must give up the lock first.
  for (HANDLE h : {bus_, other}) {
    const Call call = Ioctl(h, IOCTL_I2C_READ_BYTE, &read, 3, &out, 1);
    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.error, static_cast<DWORD>(ERROR_BUSY));
  }
  EXPECT_EQ(Ioctl(other, IOCTL_I2C_HW_RESET, nullptr, 0).error, static_cast<DWORD>(ERROR_BUSY));
  EXPECT_TRUE(Traffic().empty());
  // Another client cannot take the bus back from the holder.
  const Call stolen = Ioctl(other, IOCTL_I2C_UNLOCK, nullptr, 0);
  EXPECT_FALSE(stolen.ok);
  EXPECT_EQ(stolen.error, static_cast<DWORD>(ERROR_NOT_OWNER));
  // The failed unlock must have changed nothing, so the bus is still locked.
  EXPECT_FALSE(Ioctl(other, IOCTL_I2C_READ_BYTE, &read, 3, &out, 1).ok);

  board::ClearWriteLog();
  EXPECT_TRUE(Ioctl(bus_, IOCTL_I2C_UNLOCK, nullptr, 0).ok);
  // The unlock resets the bus: clock gate off, then on again, and the clock control rewritten.
  std::vector<uint32_t> gate;
  for (const auto& w : board::WriteLog()) {
    // Other bits of the gate register are masked out, so the list holds just the states of the two
    // I2C bits in the order written.
    if (w.address == board::kI2cClockGate) gate.push_back(w.value & 0xA00);
  }
  EXPECT_EQ(gate, (std::vector<uint32_t>{0, 0xA00}));
  EXPECT_TRUE(Ioctl(other, IOCTL_I2C_READ_BYTE, &read, 3, &out, 1).ok);

  // A holder that goes away leaves no locked bus behind.
  EXPECT_TRUE(Ioctl(other, IOCTL_I2C_LOCK, nullptr, 0).ok);
  CloseHandle(other);
  // This succeeds only if closing the other handle released its lock, since no unlock was sent.
  EXPECT_TRUE(Ioctl(bus_, IOCTL_I2C_READ_BYTE, &read, 3, &out, 1).ok);
  const auto lines = capture.Lines();
  EXPECT_TRUE(Traced(lines, "I2C[R Byte] Lock!"));
  EXPECT_TRUE(Traced(lines, "I2C:IOCTL_Lock!"));
}

// Cuts a three-byte write short at each of its bytes. With 0 acknowledged bytes the address fails,
// with 1 the register number and with 2 the data. The driver must stop at the refused byte and
// report ERROR_GEN_FAILURE; the data byte, as the last one, carries its STOP even when refused.
TEST_F(I2cTest, DeviceThatStopsAcknowledging) {
  platform::DebugCapture capture;
  const I2cRequest write{kCharger, 0x20, 0x99};
  struct Row {
    int acked;
    Bytes bus;
  } rows[] = {
      {0, {"S12!"}},
      {1, {"S12", "20!"}},
      {2, {"S12", "20", "99P!"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.acked);
    board::SetI2cNakAfter(kCharger, row.acked);
    // The record is emptied for each row, or the bytes of the row before would be compared too.
    board::ClearI2cTraffic();
    const Call call = Ioctl(bus_, IOCTL_I2C_WRITE_BYTE, &write, 3);
    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.error, static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_EQ(Traffic(), row.bus);
  }
  const auto lines = capture.Lines();
  EXPECT_TRUE(Traced(lines, "I2C ERR[W NAK]:0x8, retry:0, ID:0x12"));
  // The next transaction starts clean.
  board::SetI2cNakAfter(kCharger, -1);
  EXPECT_TRUE(Ioctl(bus_, IOCTL_I2C_WRITE_BYTE, &write, 3).ok);
}

// Power down must shut both clock gate bits and set the pin's configuration to 0; power up must
// open the gate again.
TEST_F(I2cTest, PowerDownAndUp) {
  platform::devices::SetPowerState(false);
  EXPECT_EQ(board::Read32(board::kI2cClockGate) & 0xA00, 0u);
  EXPECT_EQ(bsp::Globals().GpioConfigShadow[60], 0u);
  platform::devices::SetPowerState(true);
  EXPECT_EQ(board::Read32(board::kI2cClockGate) & 0xA00, 0xA00u);
  const I2cRequest read{kCharger, 0x05, 0};
  uint8_t out = 0;
  // The handle opened before the power cycle still works, so clients need not reopen the device.
  EXPECT_TRUE(Ioctl(bus_, IOCTL_I2C_READ_BYTE, &read, 3, &out, 1).ok);
}

}  // namespace
