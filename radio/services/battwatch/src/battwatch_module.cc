// \Windows\Battwatch.dll: the battery service as a service of the services host (prefix "AP1",
// key "Services\Power"). The host layer and the shell are those of the loading process. The
// DLL's entry counts its runs under HKLM "SOFTWARE\OEM\_Log_" (when the key exists) and hands the
// module to the service, whose icons and strings it holds.
#include "platform/kernel/kernel.h"
#include "radio/services/battwatch/battwatch.h"

namespace battwatch {
namespace {

CMyService g_service;

}  // namespace
}  // namespace battwatch

SERVICES_FRAMEWORK_EXPORTS(AP1, battwatch::g_service)

SERVICES_EXPORT BOOL DllMain(HMODULE module, DWORD reason, LPVOID /*reserved*/) {
  using services::HAL_CServiceEx;
  if (reason == DLL_PROCESS_ATTACH) {
    HAL_CServiceEx::IncrementRunCounter(u"Battwatch", u"StartCount");
    HAL_CServiceEx::IncrementRunCounter(u"Battwatch", u"RunningCount");
    OutputDebugString(u"Battwatch: DLL attach\r\n");
    battwatch::g_service.SetModule(module);
  } else if (reason == DLL_PROCESS_DETACH) {
    OutputDebugString(u"Battwatch: DLL detach\r\n");
    HAL_CServiceEx::IncrementRunCounter(u"Battwatch", u"EndCount");
  }
  return TRUE;
}
