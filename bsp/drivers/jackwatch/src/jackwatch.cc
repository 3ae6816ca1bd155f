// \Windows\Jackwatch.dll: the stream entry points (prefix VQX) over the one JackwatchDriver of
// the module. The medical accessory's samples are read from the open device.
#include <memory>
#include <mutex>

#include "bsp/jackwatch/jackwatch.h"
#include "bsp/jackwatch/system_phone.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

// A fixed nonzero handle. The entry points do not look it up, and 0 from VQX_Open is what tells
// the caller of failure.
constexpr DWORD_PTR kContext = 0x7A3C;

std::mutex g_mutex;
// Entry points work on their own copy taken under g_mutex, so a driver in use outlives a
// concurrent VQX_Deinit.
std::shared_ptr<bsp::jackwatch::JackwatchDriver> g_driver;

std::shared_ptr<bsp::jackwatch::JackwatchDriver> Driver() {
  std::lock_guard lock(g_mutex);
  return g_driver;
}

}  // namespace

extern "C" {

DWORD_PTR VQX_Init(LPCWSTR, LPCVOID) {
  std::lock_guard lock(g_mutex);
  // A repeated init keeps the running driver and returns the same context.
  if (!g_driver) {
    g_driver = std::make_shared<bsp::jackwatch::JackwatchDriver>(std::make_unique<bsp::jackwatch::SystemPhoneControl>());
    g_driver->Start();
  }
  return kContext;
}

BOOL VQX_Deinit(DWORD_PTR) {
  std::shared_ptr<bsp::jackwatch::JackwatchDriver> driver;
  {
    std::lock_guard lock(g_mutex);
    driver = std::move(g_driver);
  }
  // Released outside g_mutex because the destructor joins the worker threads. Calls arriving
  // meanwhile find no driver instead of blocking. If another call still holds a copy, the driver
  // is destroyed when that copy goes.
  driver.reset();
  return TRUE;
}

DWORD_PTR VQX_Open(DWORD_PTR context, DWORD, DWORD) {
  auto driver = Driver();
  if (!driver) return 0;
  driver->Open();
  return context;
}

BOOL VQX_Close(DWORD_PTR) {
  if (auto driver = Driver()) driver->Close();
  return TRUE;
}

DWORD VQX_Read(DWORD_PTR, LPVOID buffer, DWORD length) {
  auto driver = Driver();
  return driver ? driver->Read(static_cast<uint8_t*>(buffer), length) : 0;
}

DWORD VQX_Write(DWORD_PTR, LPCVOID, DWORD) { return 0; }
DWORD VQX_Seek(DWORD_PTR, LONG, DWORD) { return 0; }
void VQX_PowerUp(DWORD_PTR) {}
void VQX_PowerDown(DWORD_PTR) {}

BOOL VQX_IOControl(DWORD_PTR, DWORD code, PBYTE in, DWORD in_length, PBYTE out, DWORD out_length,
                   PDWORD actual_out) {
  // Answered before the driver lookup, so it succeeds even when no driver exists.
  if (code == IOCTL_PSL_NOTIFY) return TRUE;
  auto driver = Driver();
  if (!driver) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return driver->IoControl(code, in, in_length, out, out_length, actual_out);
}

}  // extern "C"
