// The board and the shell as the driver reaches them: the LED device, the phone's programs and
// message boxes. The driver carries out the side effects of parsed results through this; the host
// form (board_host.cc) uses the device files, CreateProcess and MessageBox of the host layer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "radio/ril/core/records.h"

namespace ril {

// The wave device's message record, sent as input and output of kIoctlWaveMessage: messages
// 104 (volume, parameter 1 the volume) and 100 (transmit path, parameter 1 = 1 when a transmit
// device is set).
struct WaveMessage {
  uint32_t device = 0;
  uint32_t message = 0;
  uint32_t user = 0;
  uint32_t parameter1 = 0;
  uint32_t parameter2 = 0;
};
static_assert(sizeof(WaveMessage) == 20);
constexpr uint32_t kIoctlWaveMessage = 0x001D000C;

class BoardServices {
 public:
  virtual ~BoardServices() = default;
  // Passes the request to "LED1:"; false with the host's error when the device is missing or
  // refuses it.
  virtual bool SendLedRequest(const LedRequest& request, uint32_t& error) = 0;
  // Starts a program of \Windows with its arguments (without the program name); false with the
  // host's error when it cannot be started.
  virtual bool StartProgram(const std::u16string& program, const std::u16string& arguments, uint32_t& error) = 0;
  // A modal box: returns when the box is answered.
  virtual void ShowMessageBox(const std::u16string& text, const std::u16string& caption) = 0;
  // A key event as the keyboard would give it; false with the host's error when the host cannot
  // inject key events.
  virtual bool SendKey(uint8_t virtual_key, bool key_up, uint32_t& error) = 0;
  // Passes the message record to "WAV1:" (input and output); false with the host's error when
  // the device is missing or refuses it.
  virtual bool SendWaveMessage(WaveMessage& message, uint32_t& error) {
    (void)message;
    error = 50;
    return false;
  }
  // `pointer` when [pointer, pointer + length) lies in the caller's memory of the IOCTL in
  // progress on this thread, else null. Without a host call context every pointer is the
  // driver's own process's and is returned as it stands.
  virtual const void* MapCallerMemory(const void* pointer, uint32_t length) {
    (void)length;
    return pointer;
  }
  // A power-policy notification to the power manager.
  virtual void NotifyPowerPolicy(uint32_t message, uint32_t data) {
    (void)message;
    (void)data;
  }
  // The power manager's system state is "on".
  virtual bool SystemPowerOn() { return true; }
  // User activity: the system idle timer starts again.
  virtual void ResetIdleTimer() {}
  // Asks the board's reset service to restart the modem (KSR1:'s radio reset, which only the
  // device manager's process may ask for); false with the host's error when it cannot be asked.
  virtual bool ResetRadio(uint32_t& error) {
    error = 50;
    return false;
  }
  // The SIM-door switch (GPIO 92) reads 0: the door is open. A board without the switch reads
  // the door closed.
  virtual bool SimDoorOpen() { return false; }
  // Sets (or clears) the SIM-door detection, CPLD group 2 bit 0, with its shadow word; answers
  // the bit as it was before.
  virtual bool SetSimDoorDetection(bool on) {
    (void)on;
    return false;
  }
  // The window manager, the shell and GDI are up (their API sets are ready).
  virtual bool ShellReady() { return true; }
  // A push message to the platform's push router: its result, 0x8000FFFF when none runs.
  virtual uint32_t SubmitPush(const std::string& header, const std::string& body, const std::u16string& source) {
    (void)header;
    (void)body;
    (void)source;
    return 0x8000FFFF;
  }
  // Power broadcasts (message, flags: PBT_TRANSITION 1 with the new state's flags, PBT_RESUME 2,
  // ...) go to `on_broadcast` on a thread of the returned watch until it is destroyed; null when
  // the power manager's notifications cannot be had.
  class PowerWatch {
   public:
    virtual ~PowerWatch() = default;
  };
  virtual std::unique_ptr<PowerWatch> WatchPower(std::function<void(uint32_t message, uint32_t flags)> on_broadcast) {
    (void)on_broadcast;
    return nullptr;
  }
  // A provisioning document (UTF-16) to the configuration manager's COM object: the answer
  // document, nothing when the object cannot be had or refuses the document.
  virtual std::optional<std::u16string> ProcessConfigDocument(const std::u16string& document) {
    (void)document;
    return std::nullopt;
  }
};

// The host's board: device files, processes and windows.
std::shared_ptr<BoardServices> HostBoardServices();

// The LED manager's requests that carry an indicator code to "LED1:".
constexpr uint32_t kIoctlSetLed = 0x80020004;
constexpr uint32_t kIoctlSetVibrator = 0x8002000C;
// The request that forwards indicator `code`: SETVIBRATOR for 0x2000000 and 0x2000001, SETLED for
// the other codes the LED manager follows (0x20000, 0x20001, 0x40000, 0x40004, 0x40008,
// 0x80000-0x80002, 0x200000, 0x200001, 0x220000-0x220002, 0x400000, 0x400001, 0x800000,
// 0x800001); nothing for any other code, which is not sent.
std::optional<uint32_t> IndicatorIoctl(uint32_t code);

}  // namespace ril
