// The data-exchange driver: IOCTL handlers, the command-slot protocol with the modem and the
// restart handshake, run by the interrupt thread.
//
// Threading: IoControl runs on the device manager's threads, one at a time (the driver's
// section); the interrupt thread sends the restart command outside that section. The slot
// table and the exchange block are changed only with interrupts masked (bsp::IrqMask).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/bsplib.h"
#include "platform/kernel/types.h"

namespace bsp::dex {

struct DexSettings {
  uint32_t poll_limit = kDefaultPollLimit;
  bool remote_raw_commands = false;
};

class DexDriver {
 public:
  explicit DexDriver(DexSettings settings);
  ~DexDriver();  // stops the interrupt thread
  DexDriver(const DexDriver&) = delete;
  DexDriver& operator=(const DexDriver&) = delete;

  // False when the interrupt thread could not start.
  bool Start();
  BOOL IoControl(DWORD code, BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                 DWORD* actual_out);
  // One command through the slot table; `response` is 0 unless the modem sent one.
  DexResult Execute(const DexCommandWord& word, uint32_t* response);

 private:
  BOOL Handle(DWORD code, BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
              DWORD* actual_out);
  BOOL OnOff(const BYTE* in, uint8_t on_command, const char* what);
  BOOL StatusWord(DWORD cache, uint8_t command, BYTE* out, DWORD out_length, DWORD* actual_out);
  BOOL ReportedWord(uint8_t command, BYTE* out, DWORD out_length, DWORD* actual_out);
  BOOL WordCommand(const BYTE* in, DWORD in_length, uint8_t command, const char* name);
  BOOL Restart();
  BOOL SendCommand(BYTE* in, DWORD in_length);
  void InterruptThread();

  // Slot table (words at kernel address 0xAC090000) and exchange block.
  uint32_t Slot(uint32_t index, uint32_t field) const;
  void SetSlot(uint32_t index, uint32_t field, uint32_t value) const;
  uint32_t Header(uint32_t which) const;
  void SetHeader(uint32_t which, uint32_t value) const;
  bool ValidIndex(uint32_t index) const;
  void Unlink(uint32_t index) const;
  void PushHead(uint32_t list, uint32_t index) const;
  void AppendTail(uint32_t list, uint32_t index) const;
  void Pump() const;
  void FreeSlot(uint32_t index) const;

  DexSettings settings_;
  std::recursive_mutex section_;
  MappedWindow globals_, exchange_, slots_, gpio_d_, gpio_c_, gpio_b_, gpio_a_;
  uint32_t cached_[5] = {};
  uint32_t power_state_ = 0;
  HANDLE interrupt_event_ = nullptr;
  HANDLE stop_event_ = nullptr;
  std::thread thread_;
};

}  // namespace bsp::dex
