// Boardkit's data-exchange device DEX1:: the stream entry points over the one DexDriver of the
// module. Init answers the constant context 100, which Open hands back.
#include <memory>
#include <mutex>

#include "bsp/bsplib/bsplib.h"
#include "bsp/boardkit/dex_driver.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/registry/registry.h"

namespace {

constexpr DWORD_PTR kContext = 100;

// The driver of this module; the entry points are its only users.
std::mutex g_mutex;
std::unique_ptr<bsp::dex::DexDriver> g_driver;

// With no key, or one that cannot be opened, the defaults of DexSettings stand. A PollLimit of 0
// is ignored too: the loop in DexDriver::Execute would end before its first poll and each command
// would time out. RemoteRawCommands counts only when it is exactly 1, so 2 reads as off.
bsp::dex::DexSettings ReadSettings(LPCWSTR active_key) {
  bsp::dex::DexSettings settings;
  HKEY key = active_key ? OpenDeviceKey(active_key) : nullptr;
  if (key == nullptr) return settings;
  DWORD value = 0;
  if (bsp::RegGetDword(key, nullptr, u"PollLimit", &value) && value > 0) settings.poll_limit = value;
  if (bsp::RegGetDword(key, nullptr, u"RemoteRawCommands", &value)) {
    settings.remote_raw_commands = value == 1;
  }
  RegCloseKey(key);
  return settings;
}

// The inner parentheses hand the format and its values to BSP_TRACE as one macro argument.
#define DEX_TRACE(...) BSP_TRACE(0, ::bsp::kLevelAlways, (__VA_ARGS__))

}  // namespace

extern "C" {

DWORD_PTR DEX_Init(LPCWSTR active_key, LPCVOID) {
  DEX_TRACE("+DEX_Init\r\n");
  std::lock_guard lock(g_mutex);
  // A second Init keeps the running driver and does not read the settings again.
  if (g_driver) return kContext;
  auto driver = std::make_unique<bsp::dex::DexDriver>(ReadSettings(active_key));
  if (!driver->Start()) {
    DEX_TRACE("DEX_Init_fcn failed\r\n");
    DEX_TRACE("-DEX_Init, failed\r\n");
    return 0;
  }
  // Published only after Start succeeded; on the failure path above, the local pointer destroys
  // the driver.
  g_driver = std::move(driver);
  DEX_TRACE("-DEX_Init, success\r\n");
  return kContext;
}

BOOL DEX_Deinit(DWORD_PTR) {
  DEX_TRACE("+DEX_Deinit\r\n");
  // Moved out under the lock but destroyed after it: the destructor joins the interrupt thread,
  // and g_mutex would otherwise be held for that long.
  std::unique_ptr<bsp::dex::DexDriver> driver;
  {
    std::lock_guard lock(g_mutex);
    driver = std::move(g_driver);
  }
  driver.reset();
  DEX_TRACE("-DEX_Deinit\r\n");
  return TRUE;
}

DWORD_PTR DEX_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL DEX_Close(DWORD_PTR) { return TRUE; }
DWORD DEX_Read(DWORD_PTR, LPVOID, DWORD) { return 1; }
DWORD DEX_Write(DWORD_PTR, LPCVOID, DWORD) { return 0; }
DWORD DEX_Seek(DWORD_PTR, LONG, DWORD) { return 0; }
void DEX_PowerUp(DWORD_PTR) {}
void DEX_PowerDown(DWORD_PTR) {}

BOOL DEX_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual_out) {
  bsp::dex::DexDriver* driver = nullptr;
  {
    std::lock_guard lock(g_mutex);
    driver = g_driver.get();
  }
  if (driver == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Answered here, so the notification takes neither the driver's section nor a clock vote.
  if (code == IOCTL_PSL_NOTIFY) return TRUE;
  return driver->IoControl(code, in, in_length, out, out_length, actual_out);
}

}  // extern "C"
