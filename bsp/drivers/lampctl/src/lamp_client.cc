/*
 * Sends one LED or vibrator code to LED1:, opening and closing the device for each call. Codes are
 * checked against a fixed list first, so a code outside it never reaches the driver.
 */
#include "bsp/lampctl/lampctl.h"

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace bsp::lampctl {

bool IsLampctlClientCode(uint32_t code) {
  struct Range {
    uint32_t first, last;
  };
  // Both ends are included. The 0x0004 class needs three single-value entries, since the codes
  // between 0x00040000, 0x00040004 and 0x00040008 are not accepted.
  static constexpr Range kRanges[] = {
      {0x00020000, 0x00020001}, {0x00040000, 0x00040000}, {0x00040004, 0x00040004},
      {0x00040008, 0x00040008}, {0x00080000, 0x00080002}, {0x00200000, 0x00200001},
      {0x00220000, 0x00220002}, {0x00400000, 0x00400001}, {0x00800000, 0x00800001},
      {kVibratorOff, kVibratorOn},
  };
  for (const auto& range : kRanges) {
    if (code >= range.first && code <= range.last) return true;
  }
  return false;
}

BOOL LampctlSend(uint32_t code) {
  if (!IsLampctlClientCode(code)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HANDLE led = CreateFile(u"LED1:", GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (led == INVALID_HANDLE_VALUE) return FALSE;
  LampctlRequest request{};
  request.led_code = code;
  const DWORD ioctl = (code == kVibratorOn || code == kVibratorOff) ? IOCTL_LAMPCTL_SETVIBRATOR
                                                                    : IOCTL_LAMPCTL_SETLED;
  DWORD returned = 0;
  const BOOL ok =
      DeviceIoControl(led, ioctl, &request, sizeof request, nullptr, 0, &returned, nullptr);
  // Read before CloseHandle, which may change the last error; it is put back only on failure.
  const DWORD error = GetLastError();
  CloseHandle(led);
  if (!ok) SetLastError(error);
  return ok;
}

}  // namespace bsp::lampctl
