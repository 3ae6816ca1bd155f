// Lampctl's LED1:: the stream entry points over the one LampManager of the module.
#include <memory>
#include <mutex>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/lampctl/lamp_manager.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr DWORD_PTR kContext = 0x1ED0;

std::mutex g_mutex;
// Null until LED_Init and again after LED_Deinit; read it through Manager(), which takes the lock.
std::shared_ptr<bsp::lampctl::LampManager> g_manager;

// Hands out a counted reference, so a call already running keeps its manager alive if LED_Deinit
// resets the global meanwhile. g_mutex is released on return and does not serialize the manager's
// own methods.
std::shared_ptr<bsp::lampctl::LampManager> Manager() {
  std::lock_guard lock(g_mutex);
  return g_manager;
}

}  // namespace

extern "C" {

DWORD_PTR LED_Init(LPCWSTR, LPCVOID) {
  std::lock_guard lock(g_mutex);
  if (!g_manager) g_manager = std::make_shared<bsp::lampctl::LampManager>();
  return kContext;
}

BOOL LED_Deinit(DWORD_PTR) {
  std::lock_guard lock(g_mutex);
  // Without a call in progress this destroys the manager while g_mutex is held, so its destructor
  // must not reach Manager().
  g_manager.reset();
  return TRUE;
}

DWORD_PTR LED_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL LED_Close(DWORD_PTR) { return TRUE; }
DWORD LED_Read(DWORD_PTR, LPVOID, DWORD) { return 0; }
DWORD LED_Write(DWORD_PTR, LPCVOID, DWORD) { return 0; }
DWORD LED_Seek(DWORD_PTR, LONG, DWORD) { return 0; }

void LED_PowerDown(DWORD_PTR) {
  if (auto manager = Manager()) manager->PowerDown();
}

void LED_PowerUp(DWORD_PTR) {
  if (auto manager = Manager()) manager->PowerUp();
}

BOOL LED_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE, DWORD, PDWORD) {
  // Answered before the lookup, so it succeeds even with no manager.
  if (code == IOCTL_PSL_NOTIFY) return TRUE;
  auto manager = Manager();
  if (!manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // No output buffer is passed on: IOCTL_LAMPCTL_GET_STATUS writes its answer into the input
  // record.
  return manager->IoControl(code, in, in_length);
}

}  // extern "C"
