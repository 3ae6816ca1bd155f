// The I2C driver: the controller master over the board's registers (hardware/board/i2c.h on
// the simulated board), the bus lock and the hardware reset.
//
// Threading: every IOCTL and the power callbacks take one section (the power callbacks of the
// device manager run on its threads too, so a power-down never cuts a transfer in half).
#pragma once

#include <cstdint>
#include <mutex>

#include "bsp/boardkit/i2c.h"
#include "platform/kernel/types.h"

namespace bsp::i2c {

class I2cDriver {
 public:
  // Enables the controller (clock gate, pins, clock control).
  I2cDriver();
  I2cDriver(const I2cDriver&) = delete;
  I2cDriver& operator=(const I2cDriver&) = delete;

  // `client` names the open handle the request came through.
  BOOL IoControl(uintptr_t client, DWORD code, const BYTE* in, DWORD in_length, BYTE* out,
                 DWORD out_length, DWORD* actual_out);
  // The handle is gone: a lock it held is released (and the bus reset).
  void Close(uintptr_t client);
  void Power(bool on);

 private:
  BOOL Handle(uintptr_t client, DWORD code, const BYTE* in, DWORD in_length, BYTE* out,
              DWORD out_length, DWORD* actual_out);
  bool Enable();
  void Disable();
  bool HardwareReset();
  bool WaitWrite(uint8_t device);
  bool Send(uint32_t word, uint8_t device);
  bool WaitRead();
  bool ReadByte(const I2cRequest& request, uint8_t* value);
  bool ReadWord(const I2cRequest& request, uint16_t* value);
  bool WriteByte(const I2cRequest& request);

  std::mutex section_;
  uintptr_t lock_owner_ = 0;  // 0: unlocked
  bool enabled_ = false;
  uint32_t clock_khz_ = kInputClockKhz;
};

}  // namespace bsp::i2c
