/*
 * Lets drivers follow power state changes and keep the system awake. A caller registers an event
 * with the SPM1: device, or a callback, for which a thread waits on a private event and calls back
 * at every wake-up. Keep-awake requests share one deadline and one requester in the driver
 * globals, and the small queries read those globals.
 */
#include "bsp/bsplib/power_client.h"

#include <memory>

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "platform/kernel/debug.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace bsp {
namespace {

struct PowerStateCallbackRecord {
  PowerStateCallback callback;
  uint32_t user_value;
  HANDLE event;
};

// Takes ownership of the record, which is freed when the thread returns.
DWORD PowerStateCallbackThread(LPVOID parameter) {
  std::unique_ptr<PowerStateCallbackRecord> record(
      static_cast<PowerStateCallbackRecord*>(parameter));
  for (;;) {
    const DWORD result = WaitForSingleObject(record->event, INFINITE);
    if (result == WAIT_OBJECT_0) {
      if (record->callback) record->callback(record->user_value);
    } else if (result == WAIT_FAILED) {
      // The event is gone (the device went away): waiting again would spin.
      return 0;
    }
  }
}

// Compares ticks by signed difference so the order survives a wrap: 0x10 is after 0xFFFFFFF0
// because the difference is 0x20. Both values must lie within 2^31 ms of each other.
bool AtOrAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

}  // namespace

BOOL RegisterPowerStateChangeEvent(HANDLE event) {
  if (event == nullptr) {
    platform::DebugWrite("Error: RegisterPowerStateChangeEvent failed 1");
    return FALSE;
  }
  HANDLE device = CreateFile(u"SPM1:", 0, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE || device == nullptr) {
    platform::DebugWrite("Error: RegisterPowerStateChangeEvent failed 2");
    return FALSE;
  }
  // The input buffer is the handle value itself, passed by address. The device is needed just for
  // this call and is closed whether or not it succeeds.
  const BOOL ok = DeviceIoControl(device, kIoctlSpmRegisterStateChange, &event, sizeof event,
                                  nullptr, 0, nullptr, nullptr);
  CloseHandle(device);
  if (!ok) {
    platform::DebugWrite("Error: RegisterPowerStateChangeEvent failed 3");
    return FALSE;
  }
  return TRUE;
}

BOOL RegisterPowerStateChangeCallback(uint32_t priority, PowerStateCallback callback,
                                      uint32_t user_value) {
  if (callback == nullptr) {
    platform::DebugWrite("Error: RegisterPowerStateChangeCallback failed 1");
    return FALSE;
  }
  auto record = std::make_unique<PowerStateCallbackRecord>();
  // An auto-reset event, so several changes signalled while the callback is still running lead to
  // a single further call.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) {
    platform::DebugWrite("Error: RegisterPowerStateChangeCallback failed 3");
    return FALSE;
  }
  if (RegisterPowerStateChangeEvent(event)) {
    *record = PowerStateCallbackRecord{callback, user_value, event};
    HANDLE thread = CreateThread(nullptr, 0, PowerStateCallbackThread, record.get(), 0, nullptr);
    if (thread != nullptr) {
      // Ownership moves after the thread exists; if creation fails, the unique_ptr still frees the
      // record.
      record.release();  // the thread owns it now
      CeSetThreadPriority(thread, static_cast<int>(priority));
      CloseHandle(thread);
      return TRUE;
    }
  }
  platform::DebugWrite("Error: RegisterPowerStateChangeCallback failed 4");
  CloseHandle(event);
  return FALSE;
}

// The deadline can move later but not earlier. With 5000 stored, a request that ends at 3000
// returns 5000 and leaves the requester as it was; an equal deadline replaces the requester.
uint32_t RequestKeepAwake(uint32_t requester, uint32_t ms) {
  if (ms > kMaxKeepAwakeMs) ms = kMaxKeepAwakeMs;
  const uint32_t wanted = GetTickCount() + ms;
  IrqMask irq;
  DriverGlobals& g = Globals();
  const uint32_t stored = Load(g.KeepAwakeDeadline);
  if (!AtOrAfter(wanted, stored)) return stored;
  Store(g.KeepAwakeDeadline, wanted);
  Store(g.KeepAwakeRequester, requester);
  return wanted;
}

uint32_t GetPowerStateFlags() { return Load(Globals().PowerStateFlags); }
uint32_t TestPowerStateFlags(uint32_t mask) { return GetPowerStateFlags() & mask; }
BOOL IsSystemPowerOn() { return TestPowerStateFlags(kPowerStateOnMask) != 0 ? TRUE : FALSE; }
uint32_t GetKeepAwakeDeadline() { return Load(Globals().KeepAwakeDeadline); }
// The deadline tick itself already counts as expired.
BOOL IsKeepAwakeExpired() { return AtOrAfter(GetTickCount(), GetKeepAwakeDeadline()) ? TRUE : FALSE; }

}  // namespace bsp
