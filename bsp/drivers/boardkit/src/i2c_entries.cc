// Boardkit's I2C device: the stream entry points over the one I2cDriver of the module. Each
// Open hands out its own context, so that the bus lock knows the handle that took it.
#include <atomic>
#include <memory>
#include <mutex>

#include "bsp/boardkit/i2c_driver.h"
#include "bsp/bsplib/bsplib.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace {

#define I2C_TRACE(...) BSP_TRACE(0x40, ::bsp::kLevelAlways, (__VA_ARGS__))

constexpr DWORD_PTR kI2cContext = 0x12C0;

// Guards g_i2c_driver itself, not the transfers: it is released before a call into the driver
// begins.
std::mutex g_i2c_mutex;
std::shared_ptr<bsp::i2c::I2cDriver> g_i2c_driver;
// Starts one above kI2cContext, so the first Open returns 0x12C1, the next 0x12C2, and neither
// equals the value Init gave out.
std::atomic<DWORD_PTR> g_next_open{kI2cContext + 1};

// The copy made under the lock keeps the driver alive for the caller: an I2C_Deinit during a
// transfer drops the global reference, and the object goes when the last such copy does.
std::shared_ptr<bsp::i2c::I2cDriver> Driver() {
  std::lock_guard lock(g_i2c_mutex);
  return g_i2c_driver;
}

}  // namespace

extern "C" {

DWORD_PTR I2C_Init(LPCWSTR, LPCVOID) {
  I2C_TRACE("+I2C_Init\r\n");
  std::lock_guard lock(g_i2c_mutex);
  // A repeated Init keeps the existing driver and whatever state it holds.
  if (!g_i2c_driver) g_i2c_driver = std::make_shared<bsp::i2c::I2cDriver>();
  I2C_TRACE("-I2C_Init, success\r\n");
  return kI2cContext;
}

BOOL I2C_Deinit(DWORD_PTR) {
  I2C_TRACE("+I2C_Deinit\r\n");
  std::lock_guard lock(g_i2c_mutex);
  g_i2c_driver.reset();
  I2C_TRACE("-I2C_Deinit\r\n");
  return TRUE;
}

DWORD_PTR I2C_Open(DWORD_PTR, DWORD, DWORD) { return g_next_open++; }

BOOL I2C_Close(DWORD_PTR open) {
  // After Deinit there is no driver left to tell, and Close still succeeds.
  if (auto driver = Driver()) driver->Close(open);
  return TRUE;
}

DWORD I2C_Read(DWORD_PTR, LPVOID, DWORD) { return 1; }
DWORD I2C_Write(DWORD_PTR, LPCVOID, DWORD) { return 0; }
DWORD I2C_Seek(DWORD_PTR, LONG, DWORD) { return 0; }

void I2C_PowerUp(DWORD_PTR) {
  if (auto driver = Driver()) driver->Power(true);
}

void I2C_PowerDown(DWORD_PTR) {
  if (auto driver = Driver()) driver->Power(false);
}

BOOL I2C_IOControl(DWORD_PTR open, DWORD code, PBYTE in, DWORD in_length, PBYTE out,
                   DWORD out_length, PDWORD actual_out) {
  // Answered before the driver is looked up, so it succeeds even when the driver is gone.
  if (code == IOCTL_PSL_NOTIFY) return TRUE;
  auto driver = Driver();
  if (!driver) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return driver->IoControl(open, code, in, in_length, out, out_length, actual_out);
}

}  // extern "C"
