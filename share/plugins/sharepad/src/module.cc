// The entry point of \Windows\Sharepad.dll: the resource module is loaded by name at process
// attach and freed at detach.

#include "platform/kernel/kernel.h"
#include "share/plugins/sharepad.h"

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HMODULE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) share::plugins::AttachSharepad();
  if (reason == DLL_PROCESS_DETACH) share::plugins::DetachSharepad();
  return TRUE;
}
