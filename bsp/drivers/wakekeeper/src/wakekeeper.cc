// Wakekeeper's device SPM1:: the stream entry points over the module's one SpmDriver. Init
// answers the constant context 100, which Open hands back.
#include <memory>
#include <mutex>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "bsp/wakekeeper/spm_driver.h"

namespace {

// Non-zero, because SPM_Init uses 0 to report failure. It identifies nothing: SPM_Deinit and
// SPM_IOControl ignore it and go to g_driver.
constexpr DWORD_PTR kContext = 100;

std::mutex g_mutex;
std::unique_ptr<bsp::spm::SpmDriver> g_driver;

}  // namespace

extern "C" {

DWORD_PTR SPM_Init(LPCWSTR, LPCVOID) {
  std::lock_guard lock(g_mutex);
  // A repeated Init keeps the running driver and answers the same context, so a single Deinit ends
  // it.
  if (g_driver) return kContext;
  auto driver = std::make_unique<bsp::spm::SpmDriver>();
  // g_driver is set only after a successful start, so a failed Init leaves it empty and a later
  // one tries afresh.
  if (!driver->Start()) return 0;
  g_driver = std::move(driver);
  return kContext;
}

BOOL SPM_Deinit(DWORD_PTR) {
  // Declared outside the locked block so that the driver is destroyed after g_mutex is released.
  std::unique_ptr<bsp::spm::SpmDriver> driver;
  {
    std::lock_guard lock(g_mutex);
    driver = std::move(g_driver);
  }
  return TRUE;
}

DWORD_PTR SPM_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL SPM_Close(DWORD_PTR) { return TRUE; }
DWORD SPM_Read(DWORD_PTR, LPVOID, DWORD) { return 0; }
DWORD SPM_Write(DWORD_PTR, LPCVOID, DWORD) { return 0; }
DWORD SPM_Seek(DWORD_PTR, LONG, DWORD) { return 0; }
void SPM_PowerUp(DWORD_PTR) {}
void SPM_PowerDown(DWORD_PTR) {}

BOOL SPM_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual_out) {
  bsp::spm::SpmDriver* driver = nullptr;
  {
    std::lock_guard lock(g_mutex);
    driver = g_driver.get();
  }
  // Empty before a successful Init and again after Deinit.
  if (driver == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return driver->IoControl(code, in, in_length, out, out_length, actual_out);
}

}  // extern "C"
