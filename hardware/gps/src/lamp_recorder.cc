// Lamprec.dll: a recording LED1: for tests.
#include <cstring>
#include <mutex>
#include <vector>

#include "hardware/gps/lamp_recorder.h"
#include "platform/kernel/types.h"

namespace {

// Two words per request, IOCTL code then led_code; `lock` guards them.
struct Records {
  std::mutex lock;
  std::vector<uint32_t> words;
};

Records& Log() {
  static Records records;
  return records;
}

constexpr DWORD kSetLed = 0x80020004;
constexpr DWORD kSetVibrator = 0x8002000C;
// Smallest input accepted; only its first four bytes are recorded.
constexpr DWORD kRecordSize = 20;

}  // namespace

extern "C" {

// All opens share the one log, so the handles are plain nonzero constants.
DWORD_PTR LED_Init(LPCWSTR, LPCVOID) { return 1; }
BOOL LED_Deinit(DWORD_PTR) { return TRUE; }
DWORD_PTR LED_Open(DWORD_PTR, DWORD, DWORD) { return 1; }
BOOL LED_Close(DWORD_PTR) { return TRUE; }

BOOL LED_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_size, PBYTE out, DWORD out_size,
                   PDWORD returned) {
  auto& log = Log();
  std::lock_guard guard(log.lock);
  if (code == kSetLed || code == kSetVibrator) {
    if (in == nullptr || in_size < kRecordSize) return FALSE;
    uint32_t led_code;
    // Copied bytewise because `in` need not be aligned for a 32-bit read.
    std::memcpy(&led_code, in, sizeof led_code);
    log.words.push_back(code);
    log.words.push_back(led_code);
    return TRUE;
  }
  if (code == hardware::gps::IOCTL_LAMPREC_READ) {
    const DWORD bytes = static_cast<DWORD>(log.words.size() * 4);
    // A buffer that is too small gets nothing rather than a part: two requests need 16 bytes.
    // Reading leaves the log in place.
    if (out == nullptr || out_size < bytes) return FALSE;
    if (bytes != 0) std::memcpy(out, log.words.data(), bytes);
    if (returned != nullptr) *returned = bytes;
    return TRUE;
  }
  if (code == hardware::gps::IOCTL_LAMPREC_CLEAR) {
    log.words.clear();
    return TRUE;
  }
  return FALSE;
}

}  // extern "C"
