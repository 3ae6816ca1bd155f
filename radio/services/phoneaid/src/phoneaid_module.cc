// \Windows\Phoneaid.dll: the phone-application service as a service of the services host (prefix
// "KQP", key "Services\ZYLAP"). The host layer and the shell are those of the loading process.
// Unloading the module ends the jobs' threads before the code goes.
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "radio/services/phoneaid/phoneaid.h"

#define PHONEAID_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct ModuleState {
  std::mutex mutex;
  HMODULE module = nullptr;
  std::unique_ptr<phoneaid::CPhoneAid> service;
};

ModuleState& State() {
  static ModuleState state;
  return state;
}

phoneaid::CPhoneAid& Service() {
  ModuleState& s = State();
  std::lock_guard lock(s.mutex);
  if (!s.service) s.service = std::make_unique<phoneaid::CPhoneAid>(s.module);
  return *s.service;
}

}  // namespace

PHONEAID_EXPORT BOOL DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/) {
  ModuleState& s = State();
  if (reason == DLL_PROCESS_ATTACH) {
    std::lock_guard lock(s.mutex);
    s.module = module;
  } else if (reason == DLL_PROCESS_DETACH) {
    std::unique_ptr<phoneaid::CPhoneAid> service;
    {
      std::lock_guard lock(s.mutex);
      service.swap(s.service);
    }
    service.reset();
  }
  return TRUE;
}

PHONEAID_EXPORT DWORD_PTR KQP_Init(DWORD_PTR /*context*/) { return Service().Init(); }
PHONEAID_EXPORT BOOL KQP_Deinit(DWORD_PTR /*context*/) { return TRUE; }
PHONEAID_EXPORT DWORD_PTR KQP_Open(DWORD_PTR /*context*/, DWORD /*access*/, DWORD /*share*/) { return 1; }
PHONEAID_EXPORT BOOL KQP_Close(DWORD_PTR /*handle*/) { return TRUE; }
PHONEAID_EXPORT DWORD KQP_Read(DWORD_PTR /*handle*/, void* /*buffer*/, DWORD /*length*/) { return 1; }
PHONEAID_EXPORT DWORD KQP_Write(DWORD_PTR /*handle*/, const void* /*buffer*/, DWORD /*length*/) { return 1; }
PHONEAID_EXPORT DWORD KQP_Seek(DWORD_PTR /*handle*/, LONG /*position*/, DWORD /*type*/) { return 1; }
PHONEAID_EXPORT void KQP_PowerUp(DWORD_PTR /*context*/) {}
PHONEAID_EXPORT void KQP_PowerDown(DWORD_PTR /*context*/) {}
PHONEAID_EXPORT BOOL KQP_IOControl(DWORD_PTR /*handle*/, DWORD code, BYTE* /*in*/, DWORD /*in_size*/, BYTE* out,
                                   DWORD out_size, DWORD* /*actual*/) {
  return Service().IoControl(code, out, out_size);
}
