// Tracesink's LOG1:: the stream entry points over the one LogDriver of the module.
#include <memory>
#include <mutex>

#include "bsp/drivers/tracesink/src/log_driver.h"
#include "bsp/tracesink/tracesink.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

std::mutex g_mutex;
std::shared_ptr<bsp::tracesink::LogDriver> g_driver;

// Returns a shared owner, so a driver in use by an IOCTL outlives a LOG_Deinit on another thread.
std::shared_ptr<bsp::tracesink::LogDriver> Driver() {
  std::lock_guard lock(g_mutex);
  return g_driver;
}

}  // namespace

extern "C" {

DWORD_PTR LOG_Init(LPCWSTR, LPCVOID) {
  std::lock_guard lock(g_mutex);
  // A repeated init keeps the running driver and its writer.
  if (!g_driver) g_driver = std::make_shared<bsp::tracesink::LogDriver>();
  return bsp::tracesink::kContext;
}

BOOL LOG_Deinit(DWORD_PTR) {
  std::shared_ptr<bsp::tracesink::LogDriver> driver;
  {
    std::lock_guard lock(g_mutex);
    // Only the pointer is taken under the lock. The driver's destructor may join the writer
    // thread, and holding g_mutex meanwhile would block the other entry points.
    driver = std::move(g_driver);
  }
  driver.reset();
  return TRUE;
}

DWORD_PTR LOG_Open(DWORD_PTR, DWORD, DWORD) { return bsp::tracesink::kContext; }
BOOL LOG_Close(DWORD_PTR) { return TRUE; }
DWORD LOG_Read(DWORD_PTR, LPVOID, DWORD) { return static_cast<DWORD>(-1); }
DWORD LOG_Write(DWORD_PTR, LPCVOID, DWORD) { return static_cast<DWORD>(-1); }
DWORD LOG_Seek(DWORD_PTR, LONG, DWORD) { return static_cast<DWORD>(-1); }
void LOG_PowerUp(DWORD_PTR) {}
void LOG_PowerDown(DWORD_PTR) {}

BOOL LOG_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual_out) {
  // Answered before the driver is looked up, so it succeeds even with no driver loaded.
  if (code == IOCTL_PSL_NOTIFY) return TRUE;
  auto driver = Driver();
  if (!driver) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return driver->IoControl(code, in, in_length, out, out_length, actual_out);
}

}  // extern "C"
