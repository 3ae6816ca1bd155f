// \Windows\Ephemsched.dll: the scheduler as a service of the services host (prefix EPZ). The
// module's unload ends the service (its window, timers, watch and RIL session) before the code
// goes.
#include "gps/ephemsched/service.h"
#include "platform/kernel/kernel.h"

extern "C" BOOL DllMain(HMODULE /*module*/, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_DETACH) EPZ_Unload();
  return TRUE;
}
