/*
 * Runs I2C transfers by polling the controller's registers: each word is written to the data
 * register and the status is watched until the controller has taken it or a poll limit runs out.
 * Requests enter under section_, pass the checks of the bus lock and the buffer sizes, and only
 * then reach the transfer routines. The bus lock is a separate thing from section_: it outlives a
 * single call and belongs to a client until that client unlocks or closes. The pins, the clock
 * gate and enabled_ change together, and a transfer enables the controller itself if it is off.
 */
#include "bsp/boardkit/i2c_driver.h"

#include <algorithm>
#include <cstring>

#include "bsp/bsplib/bsplib.h"
#include "hardware/board/bus.h"
#include "hardware/board/memory_map.h"
#include "platform/kernel/kernel.h"

namespace bsp::i2c {
namespace {

#define I2C_TRACE(...) BSP_TRACE(0x40, ::bsp::kLevelAlways, (__VA_ARGS__))

constexpr uint32_t kStart = 0x100;
constexpr uint32_t kLast = 0x200;
constexpr uint32_t kWriteFull = 0x1;
constexpr uint32_t kReadFull = 0x2;
// Three bits, 0x80, 0x40 and 0x08; any one of them fails a write, while a status of 0x02 alone
// passes.
constexpr uint32_t kFailed = 0xC8;
constexpr uint32_t kClockBits = 0xA00;
// With a pause of one microsecond between polls, a wait gives up after roughly 5 ms.
constexpr uint32_t kPolls = 5000;
constexpr uint32_t kSclGpio = 60;
constexpr uint32_t kSdaGpio = 61;

uint32_t Status() { return board::Read32(board::kI2cStatus); }

// Stops at the first pin that refuses. SCL goes first, so a failure at SDA leaves the two pins in
// different modes.
bool PinsTo(bool i2c_function) {
  for (uint32_t gpio : {kSclGpio, kSdaGpio}) {
    const BOOL ok = i2c_function ? GpioConfigure(gpio, kGpioOutput, 4, TRUE)
                                 : GpioConfigure(gpio, kGpioInput, 0, FALSE);
    if (!ok) return false;
  }
  return true;
}

// Touches only the two clock bits: 0xA05 becomes 0x005 when switched off.
void ClockGate(bool on) {
  const uint32_t value = board::Read32(board::kI2cClockGate);
  board::Write32(board::kI2cClockGate, on ? (value | kClockBits) : (value & ~kClockBits));
}

// The failure of a request: the last error and FALSE.
BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

I2cDriver::I2cDriver() {
  I2C_TRACE("+I2C_Init_fcn_7500\r\n");
  std::lock_guard lock(section_);
  Enable();
  I2C_TRACE("-I2C_Init_fcn_7500\r\n");
}

// Does nothing when the controller is already on, so each transfer can call it first. A transfer
// after a power-down therefore brings the controller back.
bool I2cDriver::Enable() {
  if (enabled_) return true;
  I2C_TRACE("+EnableI2CController: %d\r\n", 1);
  clock_khz_ = kInputClockKhz;
  PinsTo(true);
  DelayMicroseconds(50);
  board::Write32(board::kI2cClockGate, kClockBits);
  DelayMicroseconds(50);
  board::Write32(board::kI2cClockControl, ClockControlWord(clock_khz_));
  enabled_ = true;
  return true;
}

void I2cDriver::Disable() {
  if (!enabled_) {
    I2C_TRACE("I2C controller alreayd deactive\r\n");
    return;
  }
  I2C_TRACE("Diable I2C clock.\r\n");
  // If the pins cannot be released, the clock stays on and enabled_ stays true, so a later call
  // tries again.
  if (!PinsTo(false)) {
    I2C_TRACE("Change to GPI error\r\n");
    return;
  }
  ClockGate(false);
  enabled_ = false;
}

void I2cDriver::Power(bool on) {
  std::lock_guard lock(section_);
  I2C_TRACE("+I2C_HWPower_7500: %d\r\n", on ? 1 : 0);
  if (on) {
    Enable();
  } else {
    Disable();
  }
  I2C_TRACE("-I2C_HWPower_7500: %d\r\n", on ? 1 : 0);
}

// Does not look at enabled_ and leaves the controller on, even after a power-down. The pins are
// taken away before the clock stops, and the clock control word is written again once the gate is
// back on.
bool I2cDriver::HardwareReset() {
  I2C_TRACE("+I2C_HWReset_fcn_7500\r\n");
  if (!PinsTo(false)) {
    I2C_TRACE("Change to GPI error\r\n");
    return false;
  }
  ClockGate(false);
  DelayMicroseconds(50);
  if (!PinsTo(true)) {
    I2C_TRACE("Change to ALT Func error\r\n");
    return false;
  }
  DelayMicroseconds(50);
  ClockGate(true);
  DelayMicroseconds(50);
  board::Write32(board::kI2cClockControl, ClockControlWord(clock_khz_));
  enabled_ = true;
  I2C_TRACE("-I2C_HWReset_fcn_7500\r\n");
  return true;
}

// The failure bits are judged only once the write-full bit has cleared, on the same status value
// that ended the loop.
bool I2cDriver::WaitWrite(uint8_t device) {
  uint32_t polls = 0;
  uint32_t status = Status();
  while (status & kWriteFull) {
    if (++polls >= kPolls) {
      I2C_TRACE("I2C ERR[W1]:0x%x, ID:0x%x\r\n", status, device);
      return false;
    }
    DelayMicroseconds(1);
    status = Status();
  }
  if (status & kFailed) {
    I2C_TRACE("I2C ERR[W NAK]:0x%x, retry:%d, ID:0x%x\r\n", status, polls, device);
    return false;
  }
  return true;
}

bool I2cDriver::Send(uint32_t word, uint8_t device) {
  board::Write32(board::kI2cWriteData, word);
  return WaitWrite(device);
}

bool I2cDriver::WaitRead() {
  for (uint32_t polls = 0; polls < kPolls; ++polls) {
    if (Status() & kReadFull) return true;
    DelayMicroseconds(1);
  }
  return false;
}

// Addresses the device for writing to name the register, then starts again with bit 0 set to read.
// For device 0x90 and register 0x05 the words are 0x190, 0x205 and 0x191. A failure of the last
// wait comes after *value is set, so the result counts only when this answers true.
bool I2cDriver::ReadByte(const I2cRequest& request, uint8_t* value) {
  const uint8_t device = request.device;
  if (Status() & kReadFull) I2C_TRACE("I2C[E0]:0x%x, ID=0x%x\r\n", Status(), device);
  if (!Send(kStart | (device & 0xFE), device) || !Send(kLast | request.reg, device) ||
      !Send(kStart | device | 1, device)) {
    return false;
  }
  if (!WaitRead()) {
    I2C_TRACE("I2C Read Failed, status: 0x%x, ID = 0x%x\r\n", Status(), device);
    return false;
  }
  board::Write32(board::kI2cWriteData, kLast);
  *value = static_cast<uint8_t>(board::Read32(board::kI2cReadData));
  if (!WaitRead()) {
    I2C_TRACE("I2C ReStatus ERROR[R5]: 0x%x, ID = 0x%x\r\n", Status(), device);
    return false;
  }
  return true;
}

// Here the register word goes out without kLast, unlike in ReadByte. The two bytes arrive high
// first and give a 12-bit value, dropping the low nibble of the second: 0x12 and 0x30 give 0x123.
bool I2cDriver::ReadWord(const I2cRequest& request, uint16_t* value) {
  const uint8_t device = request.device;
  if (Status() & kReadFull) I2C_TRACE("I2C Status [WE0]: 0x%x, ID = 0x%x\r\n", Status(), device);
  if (!Send(kStart | (device & 0xFE), device) || !Send(request.reg, device) ||
      !Send(kStart | device | 1, device)) {
    return false;
  }
  if (!WaitRead()) {
    I2C_TRACE("I2C ReadWORD Failed, status: 0x%x, ID = 0x%x\r\n", Status(), device);
    return false;
  }
  board::Write32(board::kI2cWriteData, kLast);
  const uint32_t high = board::Read32(board::kI2cReadData) & 0xFF;
  if (!WaitRead()) {
    I2C_TRACE("I2C ReStatus ERROR[WR3]: 0x%x, ID = 0x%x\r\n", Status(), device);
    return false;
  }
  const uint32_t low = board::Read32(board::kI2cReadData) & 0xFF;
  *value = static_cast<uint16_t>((high << 4) | (low >> 4));
  return true;
}

// For device 0x48, register 0x05 and data 0x7F the words are 0x148, 0x005 and 0x27F. A leftover
// status is only traced and does not stop the write.
bool I2cDriver::WriteByte(const I2cRequest& request) {
  const uint8_t device = request.device;
  const uint32_t status = Status();
  if (status & 0xFF) {
    I2C_TRACE("I2C_Status:0x%x,tmp=0x%x, ID=0x%x\r\n", status, status & 0xFF, device);
  }
  if (!Send(kStart | (device & 0xFE), device)) return false;
  // The device at 0x90 takes a register byte alone (its command byte).
  if (device == 0x90) return Send(kLast | request.reg, device);
  return Send(request.reg, device) && Send(kLast | request.data, device);
}

BOOL I2cDriver::IoControl(uintptr_t client, DWORD code, const BYTE* in, DWORD in_length,
                          BYTE* out, DWORD out_length, DWORD* actual_out) {
  I2C_TRACE("+I2C_IOControl\r\n");
  BOOL result;
  {
    std::lock_guard lock(section_);
    TcxoVote(kTcxoI2c, TRUE);
    result = Handle(client, code, in, in_length, out, out_length, actual_out);
    TcxoVote(kTcxoI2c, FALSE);
  }
  I2C_TRACE("-I2C_IOControl\r\n");
  return result;
}

BOOL I2cDriver::Handle(uintptr_t client, DWORD code, const BYTE* in, DWORD in_length, BYTE* out,
                       DWORD out_length, DWORD* actual_out) {
  struct Operation {
    DWORD code;
    const char* lock_trace;
    DWORD in_bytes;  // request bytes the operation needs
    DWORD out_bytes;
  };
  static constexpr Operation kData[] = {
      {IOCTL_I2C_READ_BYTE, "I2C[R Byte] Lock!\r\n", 2, 1},
      {IOCTL_I2C_READ_WORD, "I2C[R Word] Lock!\r\n", 2, 2},
      {IOCTL_I2C_WRITE_BYTE, "I2C[W Byte] Lock!\r\n", 3, 0},
      {IOCTL_I2C_WRITE_WORD, "I2C[W Word] Lock!\r\n", 0, 0},
      {IOCTL_I2C_RESET, "I2C[Reset] Lock!\r\n", 0, 0},
      {IOCTL_I2C_HW_RESET, "I2C[HWReset] Lock!\r\n", 0, 0},
  };
  if (code == IOCTL_I2C_LOCK) {
    // The holder may lock again, but nothing is counted: one unlock frees the bus. `client` must
    // not be 0, which stands for unlocked.
    if (lock_owner_ != 0 && lock_owner_ != client) return Fail(ERROR_BUSY);
    lock_owner_ = client;
    I2C_TRACE("I2C:IOCTL_Lock!\r\n");
    return TRUE;
  }
  if (code == IOCTL_I2C_UNLOCK) {
    // Unlocking a bus that nobody holds succeeds too, and still resets it.
    if (lock_owner_ != 0 && lock_owner_ != client) return Fail(ERROR_NOT_OWNER);
    lock_owner_ = 0;
    I2C_TRACE("I2C:IOCTL_UnLock!\r\n");
    HardwareReset();
    return TRUE;
  }
  const Operation* op = nullptr;
  for (const auto& candidate : kData) {
    if (candidate.code == code) op = &candidate;
  }
  if (op == nullptr) {
    I2C_TRACE("I2C:Unknown IOCTL!\r\n");
    return Fail(ERROR_NOT_SUPPORTED);
  }
  // The check does not look at `client`: while the lock is held, these operations answer
  // ERROR_BUSY to the holder as well.
  if (lock_owner_ != 0) {
    I2C_TRACE("%s", op->lock_trace);
    return Fail(ERROR_BUSY);
  }
  if ((op->in_bytes > 0 && (in == nullptr || in_length < op->in_bytes)) ||
      (op->out_bytes > 0 && (out == nullptr || out_length < op->out_bytes))) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  I2cRequest request{};
  // Only the bytes the operation needs are taken; the rest of the record stays 0, even if the
  // caller passed more.
  if (op->in_bytes > 0) std::memcpy(&request, in, std::min<DWORD>(op->in_bytes, sizeof request));
  bool ok = true;
  switch (code) {
    case IOCTL_I2C_READ_BYTE: {
      uint8_t value = 0;
      ok = Enable() && ReadByte(request, &value);
      if (ok) out[0] = value;
      break;
    }
    case IOCTL_I2C_READ_WORD: {
      uint16_t value = 0;
      ok = Enable() && ReadWord(request, &value);
      if (ok) std::memcpy(out, &value, 2);
      break;
    }
    case IOCTL_I2C_WRITE_BYTE:
      ok = Enable() && WriteByte(request);
      break;
    case IOCTL_I2C_WRITE_WORD:
      // The request record has no room for a word: nothing can be written.
      I2C_TRACE("+I2C_WriteWord_fcn_7500\r\n");
      I2C_TRACE("-I2C_WriteWord_fcn_7500\r\n");
      return Fail(ERROR_NOT_SUPPORTED);
    case IOCTL_I2C_RESET:
      // Accepted without touching the controller; IOCTL_I2C_HW_RESET is the one that resets it.
      return TRUE;
    case IOCTL_I2C_HW_RESET:
      return HardwareReset() ? TRUE : Fail(ERROR_GEN_FAILURE);
  }
  if (!ok) return Fail(ERROR_GEN_FAILURE);
  // Reached only after a successful transfer; the lock and reset codes return earlier and leave
  // *actual_out alone.
  if (actual_out != nullptr) *actual_out = op->out_bytes;
  return TRUE;
}

void I2cDriver::Close(uintptr_t client) {
  std::lock_guard lock(section_);
  // A handle that does not hold the lock must not reset the bus under the one that does.
  if (lock_owner_ != client) return;
  lock_owner_ = 0;
  I2C_TRACE("I2C:IOCTL_UnLock!\r\n");
  HardwareReset();
}

}  // namespace bsp::i2c
