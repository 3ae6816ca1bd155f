// \Windows\Clipdec.dll: the library's process detach.
#include "bsp/clipdec/clipdec.h"
#include "platform/kernel/kernel.h"

extern "C" BOOL DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_DETACH) bsp::clipdec::DetachProcess();
  return TRUE;
}
