// \Windows\Chipdrv.dll: the stream entries of PMX1: over PmxDriver.
#include <memory>
#include <mutex>
#include <map>

#include "bsp/physmem/chipdrv.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

constexpr uint32_t kDeviceTag = 0x5A766E44;  // 'ZvnD'
constexpr uint32_t kOpenTag = 0x5A766E49;    // 'ZvnI'

struct PmxDevice {
  // The opens point back at the device by raw pointer, so it has to outlive every entry of
  // g_pmx_opens.
  uint32_t tag = kDeviceTag;
  uint32_t opens = 0;
  bsp::physmem::PmxDriver driver;
};
struct PmxOpen {
  uint32_t tag = kOpenTag;
  PmxDevice* device = nullptr;
};

std::mutex g_pmx_mutex;
std::unique_ptr<PmxDevice> g_pmx_device;
// Keyed by the address of the PmxOpen itself, which is the context PMX_Open hands out. g_pmx_mutex
// guards this map and g_pmx_device.
std::map<DWORD_PTR, std::unique_ptr<PmxOpen>> g_pmx_opens;

// Compares the context with the live device before reading its tag, so a stale value is never
// dereferenced. The caller holds g_pmx_mutex.
PmxDevice* DeviceOf(DWORD_PTR context) {
  auto* device = reinterpret_cast<PmxDevice*>(context);
  return device && device == g_pmx_device.get() && device->tag == kDeviceTag ? device : nullptr;
}

// Looks the context up as a key instead of casting it: a closed or unknown value gives null.
PmxOpen* OpenOf(DWORD_PTR context) {
  const auto it = g_pmx_opens.find(context);
  return it != g_pmx_opens.end() && it->second->tag == kOpenTag ? it->second.get() : nullptr;
}

}  // namespace

extern "C" {

DWORD_PTR PMX_Init(LPCWSTR, LPCVOID) {
  std::lock_guard lock(g_pmx_mutex);
  // One device at a time: a second call gets 0 until PMX_Deinit has run.
  if (g_pmx_device) return 0;
  auto device = std::make_unique<PmxDevice>();
  if (!device->driver.Started()) return 0;
  g_pmx_device = std::move(device);
  return reinterpret_cast<DWORD_PTR>(g_pmx_device.get());
}

// The worker is stopped and the device released: the module may be unloaded after this.
BOOL PMX_Deinit(DWORD_PTR context) {
  // Declared outside the locked block, so the driver is destroyed after g_pmx_mutex is released.
  std::unique_ptr<PmxDevice> device;
  {
    std::lock_guard lock(g_pmx_mutex);
    if (!DeviceOf(context)) return FALSE;
    // Contexts still open become unknown here, and a later PMX_Close on one returns FALSE.
    g_pmx_opens.clear();
    device = std::move(g_pmx_device);
  }
  return TRUE;
}

DWORD_PTR PMX_Open(DWORD_PTR context, DWORD, DWORD) {
  std::lock_guard lock(g_pmx_mutex);
  PmxDevice* device = DeviceOf(context);
  if (!device) return 0;
  auto open = std::make_unique<PmxOpen>();
  open->device = device;
  ++device->opens;
  // Taken before the move, which leaves open null.
  const auto key = reinterpret_cast<DWORD_PTR>(open.get());
  g_pmx_opens.emplace(key, std::move(open));
  return key;
}

BOOL PMX_Close(DWORD_PTR context) {
  std::lock_guard lock(g_pmx_mutex);
  PmxOpen* open = OpenOf(context);
  if (!open) return FALSE;
  // The count goes down first, because the erase frees open.
  --open->device->opens;
  g_pmx_opens.erase(context);
  return TRUE;
}

DWORD PMX_Read(DWORD_PTR, LPVOID, DWORD) { return 0xFFFFFFFFu; }
DWORD PMX_Write(DWORD_PTR, LPCVOID, DWORD) { return 0xFFFFFFFFu; }
DWORD PMX_Seek(DWORD_PTR, LONG, DWORD) { return 0xFFFFFFFFu; }
void PMX_PowerUp(DWORD_PTR) {}
void PMX_PowerDown(DWORD_PTR) {}

BOOL PMX_IOControl(DWORD_PTR context, DWORD code, PBYTE in, DWORD in_length, PBYTE out,
                   DWORD out_length, PDWORD returned) {
  PmxDevice* device;
  {
    std::lock_guard lock(g_pmx_mutex);
    PmxOpen* open = OpenOf(context);
    device = open ? open->device : nullptr;
  }
  // A device context from PMX_Init ends here too, since only opens are looked up.
  if (!device) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return device->driver.IoControl(code, in, in_length, out, out_length, returned,
                                  GetCallerProcessId(), IsCallerTrusted() != FALSE);
}

}  // extern "C"
