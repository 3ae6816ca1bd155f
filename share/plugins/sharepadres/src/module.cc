// The entry point of \Windows\Sharepadres.dll: keeps the module instance for the resources.

#include "platform/kernel/kernel.h"
#include "share/plugins/sharepadres/src/instance.h"

namespace share::plugins {
namespace {

HMODULE g_instance = nullptr;

}  // namespace

HINSTANCE ResourceInstance() {
  return g_instance != nullptr ? g_instance : GetModuleHandle(u"Sharepadres.dll");
}

}  // namespace share::plugins

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HMODULE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) share::plugins::g_instance = module;
  if (reason == DLL_PROCESS_DETACH) share::plugins::g_instance = nullptr;
  return TRUE;
}
