/*
 * Board-level helpers: vote bits kept in one word of the driver globals, requests to the LED1:
 * device, and a one-shot registry read. The vote word is touched only under an InterruptGuard, so
 * its read-modify-write is not interleaved. SetGpsLed merely picks a code; SendLampRequest opens
 * and closes the device for each request.
 */
#include "gps/fixmux/board.h"

#include <cstring>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace gps::fixmux {

// Returns whether the bit was set before the call: with the word at 0x1, voting on with id 3
// leaves 0x9 and returns false. Ids above 31 would shift past the word, so they change nothing.
bool TcxoVote(DWORD id, bool on) {
  if (id > 31) return false;
  platform::InterruptGuard masked;
  auto* word = static_cast<uint8_t*>(platform::DriverGlobals()) + kTcxoVoteWordOffset;
  DWORD value;
  std::memcpy(&value, word, sizeof value);
  const DWORD bit = 1u << id;
  const bool before = (value & bit) != 0;
  value = on ? (value | bit) : (value & ~bit);
  std::memcpy(word, &value, sizeof value);
  return before;
}

DWORD TcxoVoteWord() {
  platform::InterruptGuard masked;
  DWORD value;
  std::memcpy(&value, static_cast<uint8_t*>(platform::DriverGlobals()) + kTcxoVoteWordOffset,
              sizeof value);
  return value;
}

bool SendLampRequest(const LampctlRequest& request) {
  HANDLE led = CreateFile(u"LED1:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, 0, nullptr);
  if (led == nullptr || led == INVALID_HANDLE_VALUE) return false;
  const DWORD code = request.led_code == 0x2000000 || request.led_code == 0x2000001
                         ? IOCTL_LAMPCTL_SETVIBRATOR
                         : IOCTL_LAMPCTL_SETLED;
  LampctlRequest copy = request;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(led, code, &copy, sizeof copy, nullptr, 0, &returned, nullptr);
  CloseHandle(led);
  return ok != FALSE;
}

bool SetGpsLed(bool on) {
  LampctlRequest request{};
  request.led_code = on ? kLedGpsOn : kLedGpsOff;
  return SendLampRequest(request);
}

bool ReadRegistryDword(HKEY root, LPCWSTR path, LPCWSTR value, DWORD* out) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(root, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD data = 0;
  DWORD size = sizeof data;
  const LONG result = RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
  RegCloseKey(key);
  // `*out` is written only after a successful read of exactly four bytes, so a default stored
  // there by the caller survives a failure.
  if (result != ERROR_SUCCESS || size != sizeof data) return false;
  *out = data;
  return true;
}

}  // namespace gps::fixmux
