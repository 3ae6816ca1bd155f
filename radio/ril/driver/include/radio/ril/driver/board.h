// The board and the shell as the driver reaches them: the LED device, the phone's programs and
// message boxes. The driver carries out the side effects of parsed results through this; the host
// form (board_host.cc) uses the device files, CreateProcess and MessageBox of the host layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "radio/ril/core/records.h"

namespace ril {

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
};

// The host's board: device files, processes and windows.
std::shared_ptr<BoardServices> HostBoardServices();

// The IOCTL that carries the LED request to "LED1:".
constexpr uint32_t kIoctlLedRequest = 0x00220004;

}  // namespace ril
