// CStkDevice: Proactorui's client of the service's device "AP15:". Each operation is one
// DeviceIoControl on the open handle and answers whether it succeeded; the codes and records are
// the service's (radio/services/proactord/protocol.h).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace proactorui {

class CStkDevice {
 public:
  CStkDevice() = default;
  ~CStkDevice() { Close(); }
  CStkDevice(const CStkDevice&) = delete;
  CStkDevice& operator=(const CStkDevice&) = delete;

  // Opens "AP15:" (read and write, not shared, existing only) and registers `window`.
  bool Open(HWND window);
  // Unregisters (window 0) and closes; nothing when not open.
  void Close();
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // The host's window handles are 64 bits: the 8-byte form of IOCTL_STK_SET_UI_WINDOW.
  bool SetUiWindow(HWND window);

  bool GetMenuSize(uint32_t& size);
  bool GetMenuItemNextAction(uint8_t index, uint8_t& action);
  // A record of `size` bytes fetched with `code` (one of the IOCTL_STK_GET_ codes) into `out`.
  bool Fetch(DWORD code, uint32_t size, std::vector<uint8_t>& out);

  bool SelectItem(uint8_t index, uint8_t action);
  bool SendGetInputResponse(uint8_t result, std::u16string_view text);
  bool SendDisplayTextResponse(uint8_t answer);
  // The 4-byte answers: IOCTL_STK_SETUPCALL_RESPONSE, GETINKEY_RESPONSE, PLAYTONE_RESPONSE,
  // LAUNCHBROWSER_RESPONSE, UI_EVENT, UI_DONE.
  bool SendValue(DWORD code, uint32_t value);

 private:
  bool Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace proactorui
