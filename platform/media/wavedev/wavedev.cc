// \Windows\WaveDev.dll: the audio driver's device WAV1:. It answers the wave-message control
// code with the status of the earphone (message 123) and of the Bluetooth voice-tag connection
// (message 140), read from its registry key's values "EarPhone" and "BtVoiceTag" (0 or 1) so
// that a test or the shell can plug the earphone in.
#include <cstring>
#include <string>

#include "platform/registry/registry.h"
#include "platform/kernel/types.h"

namespace {

constexpr DWORD kWaveMessage = 0x1D000C;
constexpr DWORD kEarPhoneStatus = 123;
constexpr DWORD kBtVoiceTagStatus = 140;

#pragma pack(push, 1)
struct WaveMessage {
  DWORD device;
  DWORD message;
  DWORD user;
  DWORD parameter1;
  DWORD parameter2;
};
#pragma pack(pop)
static_assert(sizeof(WaveMessage) == 20);

struct Context {
  std::u16string key;
};

DWORD ReadStatus(const Context& c, const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, c.key.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return 0;
  }
  DWORD value = 0;
  DWORD type = 0;
  DWORD size = sizeof value;
  const bool ok = RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                  &size) == ERROR_SUCCESS &&
                  type == REG_DWORD;
  RegCloseKey(key);
  return ok && value != 0 ? 1 : 0;
}

}  // namespace

extern "C" {

DWORD_PTR WAV_Init(LPCWSTR active_key, LPCVOID /*param*/) {
  auto* c = new Context;
  // The driver's own key: the active key names it in its "Key" value.
  HKEY active = nullptr;
  if (active_key != nullptr &&
      RegOpenKeyEx(HKEY_LOCAL_MACHINE, active_key, 0, KEY_READ, &active) == ERROR_SUCCESS) {
    char16_t name[260] = {};
    DWORD type = 0;
    DWORD size = sizeof name - sizeof(char16_t);
    if (RegQueryValueEx(active, u"Key", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
      c->key = name;
    }
    RegCloseKey(active);
  }
  return reinterpret_cast<DWORD_PTR>(c);
}

BOOL WAV_Deinit(DWORD_PTR device) {
  delete reinterpret_cast<Context*>(device);
  return TRUE;
}

DWORD_PTR WAV_Open(DWORD_PTR device, DWORD /*access*/, DWORD /*share*/) { return device; }

BOOL WAV_Close(DWORD_PTR /*open*/) { return TRUE; }

BOOL WAV_IOControl(DWORD_PTR open, DWORD code, PBYTE in, DWORD in_length, PBYTE out,
                   DWORD out_length, PDWORD actual_out) {
  if (code != kWaveMessage || in == nullptr || in_length < sizeof(WaveMessage) ||
      out == nullptr || out_length < sizeof(DWORD)) {
    return FALSE;
  }
  WaveMessage message;
  std::memcpy(&message, in, sizeof message);
  const auto& c = *reinterpret_cast<Context*>(open);
  DWORD status = 0;
  if (message.message == kEarPhoneStatus) {
    status = ReadStatus(c, u"EarPhone");
  } else if (message.message == kBtVoiceTagStatus) {
    status = ReadStatus(c, u"BtVoiceTag");
  } else {
    return FALSE;
  }
  std::memcpy(out, &status, sizeof status);
  if (actual_out != nullptr) *actual_out = sizeof status;
  return TRUE;
}

}  // extern "C"
