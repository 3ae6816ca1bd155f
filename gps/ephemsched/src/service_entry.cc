// The services host's entry points of the scheduler (prefix EPZ). Init starts the service thread
// for contexts 0 and 2 when none runs; every entry point succeeds; IOCTL_SERVICE_QUERY_CAN_DEINIT
// answers zeros (the service stays loaded).
#include <cstdio>
#include <cstring>
#include <memory>

#include "gps/ephemsched/service.h"
#include "platform/kernel/debug.h"

namespace {

std::unique_ptr<gps::ephemsched::Service>& Instance() {
  static std::unique_ptr<gps::ephemsched::Service> service;
  return service;
}

const char* CodeName(DWORD code) {
  switch (code) {
    case 0x1040004: return "IOCTL_SERVICE_START";
    case 0x1040008: return "IOCTL_SERVICE_STOP";
    case 0x104000C: return "IOCTL_SERVICE_REFRESH";
    case 0x1040010: return "IOCTL_SERVICE_INSTALL";
    case 0x1040014: return "IOCTL_SERVICE_UNINSTALL";
    case 0x104001C: return "IOCTL_SERVICE_CONTROL";
    case 0x1040020: return "IOCTL_SERVICE_STATUS";
    case 0x1040034: return "IOCTL_SERVICE_CONNECTION";
    case 0x1040038: return "IOCTL_SERVICE_STARTED";
    case 0x104003C: return "IOCTL_SERVICE_QUERY_CAN_DEINIT";
    default: return "default";
  }
}

void Log(const char* text) { platform::DebugWrite(std::string("(EPHEMSCHED) ") + text); }

}  // namespace

extern "C" {

DWORD_PTR EPZ_Init(DWORD_PTR context) {
  Log("EPZ_Init()");
  if ((context == 0 || context == 2) && !Instance()) Instance() = std::make_unique<gps::ephemsched::Service>();
  return TRUE;
}

BOOL EPZ_Deinit(DWORD_PTR /*context*/) {
  Log("EPZ_Deinit()");
  return TRUE;
}
DWORD_PTR EPZ_Open(DWORD_PTR /*context*/, DWORD /*access*/, DWORD /*share*/) {
  Log("EPZ_Open()");
  return TRUE;
}
BOOL EPZ_Close(DWORD_PTR /*context*/) {
  Log("EPZ_Close()");
  return TRUE;
}
DWORD EPZ_Read(DWORD_PTR /*context*/, LPVOID /*buffer*/, DWORD /*length*/) {
  Log("EPZ_Read()");
  return 0;
}
DWORD EPZ_Write(DWORD_PTR /*context*/, LPCVOID /*buffer*/, DWORD /*length*/) {
  Log("EPZ_Write()");
  return 0;
}
DWORD EPZ_Seek(DWORD_PTR /*context*/, LONG /*amount*/, DWORD /*method*/) {
  Log("EPZ_Seek()");
  return 0;
}

BOOL EPZ_IOControl(DWORD_PTR context, DWORD code, PBYTE /*in*/, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD /*actual_out*/) {
  char line[160];
  std::snprintf(line, sizeof line, "EPZ_IOControl() - %d , %d, %d, %d %s", static_cast<int>(context),
                static_cast<int>(code), static_cast<int>(in_length), static_cast<int>(out_length), CodeName(code));
  Log(line);
  if (code == 0x104003C && out != nullptr) std::memset(out, 0, out_length);
  return TRUE;
}

// Module unload: the window goes (its watch closed, its timers killed) and the thread ends.
void EPZ_Unload() { Instance().reset(); }
}
