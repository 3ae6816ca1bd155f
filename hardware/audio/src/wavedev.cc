// \Windows\Wavedev.dll: the audio device WAV1:, a stand-in for the board's audio driver. It
// serves the wave message request 0x001D000C with the 20-byte record {device, message, user,
// parameter 1, parameter 2}:
//   104 volume, 100 transmit path (the radio driver), 166 headset audio path (parameter 1: 1 on,
//       0 off; the accessory driver sends it without output): the record is answered back
//       (out >= 20 bytes) when there is an output;
//   135 set TTY mode (parameter 1: 1 on, 0 off): answered back likewise; the mode is kept;
//       refused (ERROR_GEN_FAILURE) while the value "RefuseTtyMode" of the driver's key is 1;
//   136 get TTY mode: the mode as a u32 (out >= 4), at first the value "TtyMode" of the driver's
//       key (0 when missing; kept as it is, so a test can start the mode at an odd value);
//   123 earphone status, 140 Bluetooth voice-tag connection status: 0 or 1 as a u32 (out >= 4),
//       from the values "EarPhone" and "BtVoiceTag" of the driver's registry key, so that a test
//       or the shell can plug the earphone in.
// Every accepted message is kept; the read-back request 0x001D0010 gives them, oldest first.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace {

constexpr DWORD kIoctlWaveMessage = 0x001D000C;
constexpr DWORD kIoctlReadBack = 0x001D0010;
constexpr DWORD kMessageTxPath = 100;
constexpr DWORD kMessageVolume = 104;
constexpr DWORD kMessageEarPhone = 123;
constexpr DWORD kMessageSetTtyMode = 135;
constexpr DWORD kMessageGetTtyMode = 136;
constexpr DWORD kMessageBtVoiceTag = 140;
constexpr DWORD kMessage166 = 166;
constexpr DWORD kRecordSize = 20;
// At most this many messages are kept; older ones are dropped first.
constexpr size_t kMaxKept = 256;

struct Device {
  std::u16string key;  // the driver's registry key
  std::mutex mutex;
  std::vector<BYTE> kept;
  DWORD tty_mode = 0;
};

DWORD ReadStatus(const Device& d, const char16_t* name) {
  return platform::reg::ReadDword(HKEY_LOCAL_MACHINE, d.key, name, 0) != 0 ? 1 : 0;
}

BOOL Refuse(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" {

DWORD_PTR WAV_Init(LPCWSTR active_key, LPCVOID) {
  auto* d = new Device;
  if (active_key != nullptr) d->key = platform::reg::ReadString(HKEY_LOCAL_MACHINE, active_key, u"Key", u"", MAX_PATH);
  d->tty_mode = platform::reg::ReadDword(HKEY_LOCAL_MACHINE, d->key, u"TtyMode", 0);
  return reinterpret_cast<DWORD_PTR>(d);
}

BOOL WAV_Deinit(DWORD_PTR context) {
  delete reinterpret_cast<Device*>(context);
  return TRUE;
}

DWORD_PTR WAV_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL WAV_Close(DWORD_PTR) { return TRUE; }

BOOL WAV_IOControl(DWORD_PTR open, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual) {
  auto& d = *reinterpret_cast<Device*>(open);
  std::lock_guard lock(d.mutex);
  if (code == kIoctlReadBack) {
    if (out == nullptr || out_length < d.kept.size()) return Refuse(ERROR_INSUFFICIENT_BUFFER);
    if (!d.kept.empty()) std::memcpy(out, d.kept.data(), d.kept.size());
    if (actual) *actual = static_cast<DWORD>(d.kept.size());
    return TRUE;
  }
  if (code != kIoctlWaveMessage) return Refuse(ERROR_INVALID_PARAMETER);
  if (in == nullptr || in_length != kRecordSize) return Refuse(ERROR_INVALID_PARAMETER);
  DWORD message = 0, parameter1 = 0;
  std::memcpy(&message, in + 4, 4);
  std::memcpy(&parameter1, in + 12, 4);
  if (message == kMessage166 && out == nullptr) {
    // The headset path switch of the accessory driver, sent without an output buffer.
    if (d.kept.size() >= kMaxKept * kRecordSize) d.kept.erase(d.kept.begin(), d.kept.begin() + kRecordSize);
    d.kept.insert(d.kept.end(), in, in + kRecordSize);
    if (actual) *actual = 0;
    return TRUE;
  }
  if (out == nullptr) return Refuse(ERROR_INVALID_PARAMETER);
  DWORD status = 0;
  bool answer_record = false;
  switch (message) {
    case kMessageVolume:
    case kMessageTxPath:
    case kMessage166:
      answer_record = true;
      break;
    case kMessageSetTtyMode:
      if (out_length < kRecordSize) return Refuse(ERROR_INVALID_PARAMETER);
      if (ReadStatus(d, u"RefuseTtyMode") != 0) return Refuse(ERROR_GEN_FAILURE);
      d.tty_mode = parameter1 != 0 ? 1 : 0;
      answer_record = true;
      break;
    case kMessageGetTtyMode:
      status = d.tty_mode;
      break;
    case kMessageEarPhone:
      status = ReadStatus(d, u"EarPhone");
      break;
    case kMessageBtVoiceTag:
      status = ReadStatus(d, u"BtVoiceTag");
      break;
    default:
      return Refuse(ERROR_NOT_SUPPORTED);
  }
  if (out_length < (answer_record ? kRecordSize : sizeof status)) return Refuse(ERROR_INVALID_PARAMETER);
  if (d.kept.size() >= kMaxKept * kRecordSize) d.kept.erase(d.kept.begin(), d.kept.begin() + kRecordSize);
  d.kept.insert(d.kept.end(), in, in + kRecordSize);
  if (answer_record) {
    std::memmove(out, in, kRecordSize);
    if (actual) *actual = kRecordSize;
  } else {
    std::memcpy(out, &status, sizeof status);
    if (actual) *actual = sizeof status;
  }
  return TRUE;
}

}  // extern "C"
