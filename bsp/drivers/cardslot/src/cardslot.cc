// Cardslot's SDH1:: the stream entry points over the module's one controller and its SD bus.
#include <memory>
#include <mutex>

#include "bsp/bsplib/bsplib.h"
#include "bsp/cardslot/cardslot.h"
#include "platform/devices/devices.h"
#include "platform/devices/sd_bus.h"
#include "platform/kernel/kernel.h"

namespace {

// Exposes one controller through the stream driver entry points. SDH_Init reads the registry,
// builds the driver and publishes it in g_driver only once it has started; SDH_IOControl forwards
// to it and SDH_Deinit takes it away. The context is a fixed non-zero token that is not looked up,
// and the power entry points only print.
constexpr DWORD_PTR kContext = 0x5D401;
constexpr char16_t kKey[] = u"Drivers\\BuiltIn\\Cardslot";
constexpr char16_t kPowerManagedClass[] = u"{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}";
// Only the chip's second controller (index 1) has slots on this board.
constexpr DWORD kSlottedController = 1;

// The bus must stay declared before the controller, which takes a reference to it: it is then
// built first and destroyed last.
struct Driver {
  explicit Driver(uint32_t base_clock) : controller(bus, base_clock) {}
  platform::sdbus::Bus bus;
  bsp::cardslot::Controller controller;
};

std::mutex g_mutex;
std::unique_ptr<Driver> g_driver;

}  // namespace

extern "C" {

DWORD_PTR SDH_Init(LPCWSTR, LPCVOID) {
  std::lock_guard lock(g_mutex);
  if (g_driver) return kContext;
  char16_t iclass[64] = {};
  bsp::RegGetString(HKEY_LOCAL_MACHINE, kKey, u"IClass", iclass, 64);
  // The comparison is case-sensitive, and its result only feeds the debug line.
  const bool managed = std::u16string_view(iclass) == kPowerManagedClass;
  bsp::DebugPrint("g_bIsPowerManagable = %d \n", managed ? 1 : 0);
  DWORD controllers = 2;
  bsp::RegGetDword(HKEY_LOCAL_MACHINE, kKey, u"ControllerNum", &controllers);
  controllers = std::min<DWORD>(controllers, 4);
  // A count of 1 covers index 0 alone, so loading fails; 2 or more goes on.
  if (controllers <= kSlottedController) {
    bsp::DebugPrint("Slot number of SD-controller%u is 0 \r\n", static_cast<unsigned>(controllers));
    return 0;
  }
  DWORD base_clock = bsp::cardslot::kDefaultBaseClock;
  bsp::RegGetDword(HKEY_LOCAL_MACHINE, kKey, u"BaseClockFrequency", &base_clock);
  auto driver = std::make_unique<Driver>(base_clock);
  // Runs with g_mutex held, which is not recursive, so nothing Start waits for may call
  // SDH_IOControl.
  if (driver->controller.Start() != platform::sdbus::kSuccess) {
    bsp::DebugPrint("InitializeHardware fail! \r\n");
    return 0;
  }
  g_driver = std::move(driver);
  return kContext;
}

BOOL SDH_Deinit(DWORD_PTR) {
  std::unique_ptr<Driver> driver;
  {
    std::lock_guard lock(g_mutex);
    driver = std::move(g_driver);
  }
  // Destroyed after the lock is released, so the controller's shutdown does not run under g_mutex.
  driver.reset();
  return TRUE;
}

DWORD_PTR SDH_Open(DWORD_PTR context, DWORD, DWORD) { return context; }
BOOL SDH_Close(DWORD_PTR) { return TRUE; }
void SDH_PowerUp(DWORD_PTR) { bsp::DebugPrint("SDH_PowerUp\r\n"); }
void SDH_PowerDown(DWORD_PTR) { bsp::DebugPrint("SDH_PowerDown\r\n"); }

BOOL SDH_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual_out) {
  // Held for the whole call, so SDH_Deinit cannot take the driver away midway.
  std::lock_guard lock(g_mutex);
  if (!g_driver) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return g_driver->controller.PowerIoctl(code, in, in_length, out, out_length, actual_out);
}

}  // extern "C"
