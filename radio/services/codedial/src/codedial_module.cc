// \Windows\Codedial.dll: the USSD service as a service of the services host (prefix "APP") and
// the dialer's PreprocessDialRequest. The host layer, the shell, the dialogs and the sound calls
// are those of the loading process; the RIL proxy is the module's own, over that process's device
// files. Unloading the module ends the service (its windows, threads and RIL registration).
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "platform/telephony/ril.h"
#include "radio/services/codedial/codedial.h"

#define CODEDIAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct ModuleState {
  std::mutex mutex;
  HMODULE module = nullptr;
  std::unique_ptr<codedial::CUssdService> service;
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

// The service object, made at the first export the host or the dialer calls.
codedial::CUssdService& Service() {
  ModuleState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.service) s.service = std::make_unique<codedial::CUssdService>(platform::MakeDeviceFileRilIo(), s.module);
  return *s.service;
}

void Line(const char* entry) { platform::DebugPrintf("Codedial: %s", entry); }

}  // namespace

// The exported class of the module: no members in use.
class __attribute__((visibility("default"))) CCodedial {
 public:
  CCodedial();
};
CCodedial::CCodedial() = default;

CODEDIAL_EXPORT int nCodedial = 0;
CODEDIAL_EXPORT int fnCodedial() { return 42; }

CODEDIAL_EXPORT BOOL DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/) {
  ModuleState& s = State();
  if (reason == DLL_PROCESS_ATTACH) {
    std::lock_guard lock(s.mutex);
    s.module = module;
  } else if (reason == DLL_PROCESS_DETACH) {
    std::unique_ptr<codedial::CUssdService> service;
    {
      std::lock_guard lock(s.mutex);
      service.swap(s.service);
    }
    service.reset();
  }
  return TRUE;
}

CODEDIAL_EXPORT DWORD_PTR APP_Init(DWORD_PTR /*context*/) { return Service().Init(); }
CODEDIAL_EXPORT BOOL APP_Deinit(DWORD_PTR /*context*/) {
  Line("APP_Deinit");
  return TRUE;
}
CODEDIAL_EXPORT DWORD_PTR APP_Open(DWORD_PTR /*context*/, DWORD /*access*/, DWORD /*share*/) {
  Line("APP_Open");
  return TRUE;
}
CODEDIAL_EXPORT BOOL APP_Close(DWORD_PTR /*handle*/) {
  Line("APP_Close");
  return TRUE;
}
CODEDIAL_EXPORT DWORD APP_Read(DWORD_PTR /*handle*/, void* /*buffer*/, DWORD /*length*/) {
  Line("APP_Read");
  return TRUE;
}
CODEDIAL_EXPORT DWORD APP_Write(DWORD_PTR /*handle*/, const void* /*buffer*/, DWORD /*length*/) {
  Line("APP_Write");
  return TRUE;
}
CODEDIAL_EXPORT DWORD APP_Seek(DWORD_PTR /*handle*/, LONG /*position*/, DWORD /*type*/) {
  Line("APP_Seek");
  return TRUE;
}
CODEDIAL_EXPORT void APP_PowerUp(DWORD_PTR /*context*/) { Line("APP_PowerUp"); }
CODEDIAL_EXPORT void APP_PowerDown(DWORD_PTR /*context*/) { Line("APP_PowerDown"); }
CODEDIAL_EXPORT BOOL APP_IOControl(DWORD_PTR /*handle*/, DWORD code, BYTE* in, DWORD in_size, BYTE* out,
                                   DWORD out_size, DWORD* /*actual*/) {
  return Service().IoControl(code, in, in_size, out, out_size);
}

// The dialer's call before it dials (the first argument is not used).
CODEDIAL_EXPORT BOOL PreprocessDialRequest(DWORD /*unused*/, const char16_t* dial) {
  return Service().PreprocessDialRequest(dial);
}
