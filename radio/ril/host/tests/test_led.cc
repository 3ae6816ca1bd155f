// A stand-in for the board's LED device in tests: "LED1:" keeps every SETLED and SETVIBRATOR
// request passed to it, each as its IOCTL code and its 20 bytes, and gives them back, oldest first,
// on a read-back IOCTL.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "radio/ril/driver/board.h"

namespace {

// Answers the requests kept so far, as they arrived back to back.
constexpr DWORD kIoctlReadBack = 0x00220008;

std::mutex requests_mutex;
std::vector<BYTE> requests;

}  // namespace

extern "C" {

DWORD_PTR LED_Init(LPCWSTR, LPCVOID) { return 1; }
BOOL LED_Deinit(DWORD_PTR) { return TRUE; }
DWORD_PTR LED_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL LED_Close(DWORD_PTR) { return TRUE; }

BOOL LED_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length, PDWORD actual) {
  std::lock_guard lock(requests_mutex);
  if ((code == ril::kIoctlSetLed || code == ril::kIoctlSetVibrator) && in && in_length == sizeof(ril::LedRequest)) {
    const auto* code_bytes = reinterpret_cast<const BYTE*>(&code);
    requests.insert(requests.end(), code_bytes, code_bytes + sizeof code);
    requests.insert(requests.end(), in, in + in_length);
    return TRUE;
  }
  if (code == kIoctlReadBack && out && out_length >= requests.size()) {
    std::memcpy(out, requests.data(), requests.size());
    if (actual) *actual = static_cast<DWORD>(requests.size());
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
