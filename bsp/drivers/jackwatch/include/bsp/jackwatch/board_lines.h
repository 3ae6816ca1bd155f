// The two-wire bus lines of the board's headset jack, through the CPLD (clock out group 1 bit
// 4, data out group 1 bit 3, data direction group 2 bit 6, bus mode group 2 bit 7) and its
// read-back register, with the board-support library's microsecond wait.
#pragma once

#include <functional>

#include "bsp/jackwatch/vqx_bus.h"

namespace bsp::jackwatch {

class BoardVqxLines : public VqxLines {
 public:
  // `sleep` stands for the thread sleep (platform::SleepMs when empty).
  explicit BoardVqxLines(std::function<void(uint32_t)> sleep = {}) : sleep_(std::move(sleep)) {}
  void SetClock(bool high) override;
  void SetData(bool high) override;
  void DriveData(bool drive) override;
  void SetBusMode(bool on) override;
  bool DataIn() override;
  bool ClockIn() override;
  void MaskInterrupts(bool masked) override;
  void WaitUs(uint32_t us) override;
  void SleepMs(uint32_t ms) override;
  uint32_t TickMs() override;

 private:
  std::function<void(uint32_t)> sleep_;
};

// Bus power: CPLD group 7 bit 7.
void VqxPower(bool on);

}  // namespace bsp::jackwatch
