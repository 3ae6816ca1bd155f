// The driver object through which Fixmux reaches a GPS source (serial, file replay or the modem's
// engine). The worker owns the current one; the driver selection that makes it is installed with
// Fixmux::SetDriverFactory.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/registry/registry.h"
#include "platform/kernel/types.h"

namespace gps::fixmux {

struct EnginePositionReport;

// Engine callback registered with Control (codes 10 to 27): the record and its size.
using EngineCallback = void (*)(void* context, DWORD code, const void* record, DWORD size);
// The input of Control for a callback code.
struct EngineCallbackRegistration {
  EngineCallback callback;
  void* context;
};
inline constexpr DWORD kEngineCallbackCodes[] = {10, 11, 12, 13, 14, 15, 24, 23, 27};

class CGPSDriver {
 public:
  virtual ~CGPSDriver() = default;
  // Raw NMEA from a stream driver; TRUE with *read bytes (0: nothing now).
  virtual BOOL ReadData(void* buffer, DWORD size, DWORD* read) = 0;
  // 0 when the device runs, else a Win32 error (the worker retries).
  virtual DWORD StartDriver() = 0;
  virtual void DeInitDriver() = 0;
  virtual BOOL Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                       DWORD* returned) = 0;
  virtual BOOL IsNmeaStream() const = 0;
  virtual void ReleasePosition() = 0;
  // 0 on success.
  virtual DWORD CancelGetPosition() = 0;
  // 0 on success with *written; any other value is the error.
  virtual DWORD WriteData(const void* bytes, DWORD size, DWORD* written) = 0;
  virtual std::u16string GetDriverName() const = 0;
  virtual std::u16string FriendlyName() const = 0;
  // Applies the driver key's settings again (service refresh).
  virtual void Configure(HKEY driver_key) { (void)driver_key; }
  virtual DWORD RetryWaitOnError() const { return 10000; }
  virtual DWORD OutputBufferSize() const { return 4096; }
  virtual DWORD SleepOnNoData() const { return 100; }
  // An engine driver's position request into `report` (0 on success); `caller_lock` is held by
  // the caller and left while the driver waits. Stream drivers answer 0 and fill nothing.
  virtual DWORD GetPosition(EnginePositionReport* report, std::recursive_mutex* caller_lock) {
    (void)report;
    (void)caller_lock;
    return 0;
  }
  virtual DWORD RequestNextFix() { return 0; }
  // The engine's NMEA port (SMD7:) that the worker opened, or null.
  virtual void SetNmeaPort(HANDLE port) { (void)port; }
};

}  // namespace gps::fixmux
