// "WAV1:", a stand-in for the board's audio driver: it serves the wave message request
// 0x001D000C with the 20-byte record {device, message, user, parameter 1, parameter 2} for the
// messages the radio driver sends (104 volume, 100 transmit path), answers the record back and
// keeps every message, which a read-back request gives, oldest first, as the records arrived.
// The volume and the transmit path it was last given are the device's state.
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr DWORD kIoctlWaveMessage = 0x001D000C;
constexpr DWORD kIoctlReadBack = 0x001D0010;
constexpr DWORD kMessageVolume = 104;
constexpr DWORD kMessageTxPath = 100;
constexpr DWORD kRecordSize = 20;
// At most this many messages are kept; older ones are dropped first.
constexpr size_t kMaxKept = 256;

std::mutex mutex;
std::vector<BYTE> kept;

}  // namespace

extern "C" {

DWORD_PTR WAV_Init(LPCWSTR, LPCVOID) { return 1; }
BOOL WAV_Deinit(DWORD_PTR) { return TRUE; }
DWORD_PTR WAV_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL WAV_Close(DWORD_PTR) { return TRUE; }

BOOL WAV_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length, PDWORD actual) {
  std::lock_guard lock(mutex);
  if (code == kIoctlWaveMessage) {
    DWORD message = 0;
    if (!in || in_length != kRecordSize || !out || out_length < kRecordSize) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    std::memcpy(&message, in + 4, 4);
    if (message != kMessageVolume && message != kMessageTxPath) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return FALSE;
    }
    if (kept.size() >= kMaxKept * kRecordSize) kept.erase(kept.begin(), kept.begin() + kRecordSize);
    kept.insert(kept.end(), in, in + kRecordSize);
    std::memmove(out, in, kRecordSize);
    if (actual) *actual = kRecordSize;
    return TRUE;
  }
  if (code == kIoctlReadBack && out && out_length >= kept.size()) {
    std::memcpy(out, kept.data(), kept.size());
    if (actual) *actual = static_cast<DWORD>(kept.size());
    return TRUE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

}  // extern "C"
