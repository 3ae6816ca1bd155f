// Glowdrv's BKL1:: the stream entry points over the one GlowDriver of the module.
#include <memory>
#include <mutex>

#include "bsp/bsplib/bsplib.h"
#include "bsp/glowdrv/glow_driver.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace {

#define BKL_TRACE(...) BSP_TRACE(0x100, ::bsp::kLevelInfo, (__VA_ARGS__))

constexpr DWORD_PTR kContext = 0xB1C0;

// Guards the pointer only; calls into the driver run without it.
std::mutex g_mutex;
std::shared_ptr<bsp::glowdrv::GlowDriver> g_driver;

// Returns a copy, so the driver stays alive for a request still running when BKL_Deinit lets go of
// it.
std::shared_ptr<bsp::glowdrv::GlowDriver> Driver() {
  std::lock_guard lock(g_mutex);
  return g_driver;
}

}  // namespace

extern "C" {

DWORD_PTR BKL_Init(LPCWSTR active_key, LPCVOID) {
  HKEY key = nullptr;
  const LONG opened = active_key ? RegOpenKeyEx(HKEY_LOCAL_MACHINE, active_key, 0, 0, &key)
                                 : ERROR_INVALID_PARAMETER;
  if (opened != ERROR_SUCCESS) {
    BKL_TRACE("BKL_Init: OpenDeviceKey('%s') failed %d\r\n", "active", static_cast<int>(opened));
    return 0;
  }
  char16_t name[9] = {};
  // Sixteen bytes fill eight of the nine characters, so the last stays zero. A longer name fails
  // the query, and the load with it.
  DWORD type = 0, bytes = 16;
  const LONG r = RegQueryValueEx(key, u"Name", nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || type != REG_SZ) {
    BKL_TRACE("BKL_Init: RegQueryValueEx('%s') failed %u\r\n", "Name", static_cast<unsigned>(r));
    return 0;
  }
  std::lock_guard lock(g_mutex);
  // A repeated Init keeps the existing driver and returns the same context.
  if (!g_driver) g_driver = std::make_shared<bsp::glowdrv::GlowDriver>();
  return kContext;
}

BOOL BKL_Deinit(DWORD_PTR) {
  std::shared_ptr<bsp::glowdrv::GlowDriver> driver;
  {
    std::lock_guard lock(g_mutex);
    driver = std::move(g_driver);
  }
  // Done outside the lock, because the destructor joins threads and would hold up other callers.
  // If a request still has its copy, the driver is destroyed when that request ends.
  driver.reset();
  return TRUE;
}

// Every open shares the one context; no state is kept per handle.
DWORD_PTR BKL_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL BKL_Close(DWORD_PTR) { return TRUE; }
DWORD BKL_Read(DWORD_PTR, LPVOID, DWORD) { return 0; }
DWORD BKL_Write(DWORD_PTR, LPCVOID, DWORD) { return 0; }
DWORD BKL_Seek(DWORD_PTR, LONG, DWORD) { return 0; }
void BKL_PowerUp(DWORD_PTR) { BKL_TRACE("BKL_PowerUp\r\n"); }
void BKL_PowerDown(DWORD_PTR) { BKL_TRACE("BKL_PowerDown\r\n"); }

BOOL BKL_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual_out) {
  // Answered before the lookup, so it succeeds even when no driver exists.
  if (code == IOCTL_PSL_NOTIFY) return TRUE;
  auto driver = Driver();
  if (!driver) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return driver->IoControl(code, in, in_length, out, out_length, actual_out);
}

}  // extern "C"
