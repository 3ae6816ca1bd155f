// KSR's KSR1:: the stream entry points over the one SystemServices of the module.
#include <memory>
#include <mutex>

#include "bsp/bsplib/bsplib.h"
#include "bsp/drivers/ksr/src/services.h"
#include "bsp/ksr/ksr.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

std::mutex g_mutex;
std::shared_ptr<bsp::ksr::SystemServices> g_services;

std::shared_ptr<bsp::ksr::SystemServices> Services() {
  std::lock_guard lock(g_mutex);
  return g_services;
}

}  // namespace

extern "C" {

// The key presser presses nothing in the device manager: the host layer it exports to drivers
// has no keyboard input.
DWORD_PTR KSR_Init(LPCWSTR, LPCVOID) {
  std::lock_guard lock(g_mutex);
  if (!g_services) g_services = std::make_shared<bsp::ksr::SystemServices>(bsp::ksr::KeySink{});
  return bsp::ksr::kContext;
}

BOOL KSR_Deinit(DWORD_PTR) {
  std::shared_ptr<bsp::ksr::SystemServices> services;
  {
    std::lock_guard lock(g_mutex);
    services = std::move(g_services);
  }
  services.reset();
  return TRUE;
}

DWORD_PTR KSR_Open(DWORD_PTR, DWORD, DWORD) {
  bsp::DebugPrint("+KSR_Open\r\n");
  return bsp::ksr::kContext;
}
BOOL KSR_Close(DWORD_PTR) { return TRUE; }
DWORD KSR_Read(DWORD_PTR, LPVOID, DWORD) { return static_cast<DWORD>(-1); }
DWORD KSR_Write(DWORD_PTR, LPCVOID, DWORD) { return static_cast<DWORD>(-1); }
DWORD KSR_Seek(DWORD_PTR, LONG, DWORD) { return static_cast<DWORD>(-1); }
void KSR_PowerUp(DWORD_PTR) {}
void KSR_PowerDown(DWORD_PTR) {}

BOOL KSR_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual_out) {
  if (code == IOCTL_PSL_NOTIFY) return TRUE;
  auto services = Services();
  if (!services) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return services->IoControl(code, in, in_length, out, out_length, actual_out);
}

}  // extern "C"
