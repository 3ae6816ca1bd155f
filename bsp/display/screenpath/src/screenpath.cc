// Screenpath.dll: the display driver's entry points over the one MdpDisplay of the process.
#include <memory>
#include <mutex>

#include "bsp/display/screenpath/display.h"
#include "platform/gpe/gpe.h"
#include "platform/power/power.h"

namespace {

// The entry points share one display that is built on first use: GetGPE, HALInit and the power
// callback reach it through Display(), so whichever runs first constructs it. Enabling the driver
// fills the engine's table and then registers the power device, whose requests come back through
// OnPower. HALInit describes the same display's frame memory to DirectDraw.
std::once_flag g_once;
std::unique_ptr<screenpath::MdpDisplay> g_display;
std::unique_ptr<platform::power::PowerDevice> g_power;

screenpath::MdpDisplay* Display() {
  std::call_once(g_once, [] { g_display = std::make_unique<screenpath::MdpDisplay>(); });
  return g_display.get();
}

bool OnPower(DWORD code, int* state) { return Display()->PowerRequest(code, state); }

HRESULT NotAvailable(uint32_t, void*) { return gpe::DDERR_CURRENTLYNOTAVAIL; }

}  // namespace

extern "C" {

gpe::GPE* GetGPE() { return Display(); }

// AdvertisePowerClass is part of enabling: the power interface of the display's class.
BOOL DrvEnableDriver(ULONG engine_version, ULONG size, gpe::DriverTable* table, const gpe::EngineCallbacks* callbacks) {
  if (!gpe::GPEEnableDriver(engine_version, size, table, callbacks)) return FALSE;
  // Registered after the engine has accepted the table, and kept across later calls, so enabling
  // twice does not register the class twice.
  if (!g_power) g_power = std::make_unique<platform::power::PowerDevice>(screenpath::ReadPowerClass(), u"screenpath", OnPower);
  return TRUE;
}

BOOL DisplayInit(LPCWSTR, DWORD) { return TRUE; }

BOOL HALInit(gpe::DDHALINFO* info, BOOL, DWORD) {
  if (info == nullptr) return FALSE;
  static uintptr_t memory = 0;
  static uint32_t memory_size = 0;
  // A nonzero address marks both values as known; later calls reuse them without asking the
  // display.
  if (memory == 0) Display()->GetPhysicalVideoMemory(&memory, &memory_size);
  *info = {};
  info->dwSize = gpe::kHalInfoSize;
  info->lpDDCallbacks = gpe::DDCallbacks();
  info->lpDDSurfaceCallbacks = gpe::DDSurfaceCallbacks();
  info->lpDDPaletteCallbacks = gpe::DDPaletteCallbacks();
  info->GetDriverInfo = NotAvailable;
  info->fpPrimary = memory;
  info->dwVideoMemory = memory_size;
  info->dwCaps = 0x1000;
  info->dwCaps2 = 0x1;
  info->dwCKeyCaps = 0x80010000;
  info->more.dwSize = gpe::kHalMoreCapsSize;
  info->more.caps[0] = 0x1000;
  info->more.caps[1] = 0x1;
  info->more.caps[2] = 0x80010000;
  info->more.values[0] = 192;
  info->more.values[1] = 3;
  info->more.values[2] = 512;
  info->more.values[3] = 137;
  return TRUE;
}

}  // extern "C"
