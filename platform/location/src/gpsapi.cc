/*
 * Turns each GPS API call into one record sent to GPD0: through DeviceIoControl. GPSOpenDevice
 * opens the file, receives the client handle through a pointer in the record and stores both in a
 * process-wide table; the caller's HANDLE is only the key of that entry. The other calls that take
 * a handle look the pair up, fill a zeroed record and send it on the stored file. Pointers travel
 * inside the records as integers. GPSGetDeviceState bypasses the table and opens a file for its
 * single call.
 */
#include "platform/location/gpsapi.h"

#include <map>
#include <mutex>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/location/gps_device.h"

namespace {

using namespace platform::location;

struct Session {
  HANDLE file;
  DWORD gps_handle;
};

// The open devices of this process, by the handle GPSOpenDevice gave out.
struct Sessions {
  // Guards both members below. It is held for table work only, not while an IOCTL runs, so a slow
  // device call does not block other sessions.
  std::mutex lock;
  std::map<uintptr_t, Session> open;
  // Counts up and is not wound back on close, so a stale handle is not found instead of reaching a
  // newer session. The nonzero start keeps keys apart from the null that reports failure.
  uintptr_t next = 0x6750;
};

Sessions& Table() {
  static Sessions sessions;
  return sessions;
}

HANDLE OpenGpd() {
  HANDLE file = CreateFile(u"GPD0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
  // CreateFile fails with INVALID_HANDLE_VALUE, not null; mapping it lets callers test for null
  // alone.
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

// There is no output buffer: results come back through the addresses held in the record. A failure
// that left no last error becomes ERROR_GEN_FAILURE, so it cannot be read as success.
DWORD Send(HANDLE file, void* record, DWORD size) {
  if (DeviceIoControl(file, IOCTL_GPS_API_CALL, record, size, nullptr, 0, nullptr, nullptr)) return ERROR_SUCCESS;
  const DWORD error = GetLastError();
  return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
}

// Copies the entry out under the lock, so the caller can use it after the lock is released.
bool Find(HANDLE device, Session* session) {
  auto& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.open.find(reinterpret_cast<uintptr_t>(device));
  if (it == table.open.end()) return false;
  *session = it->second;
  return true;
}

}  // namespace

HANDLE GPSOpenDevice(HANDLE new_location_data, HANDLE device_state_change, LPCWSTR device_name,
                     DWORD flags) {
  HANDLE file = OpenGpd();
  if (file == nullptr) return nullptr;
  DWORD gps_handle = 0;
  GpsOpenCall call{};
  call.header.function = kGpsOpen;
  call.new_location_event = reinterpret_cast<uintptr_t>(new_location_data);
  call.device_state_event = reinterpret_cast<uintptr_t>(device_state_change);
  call.device_name = reinterpret_cast<uintptr_t>(device_name);
  call.flags = flags;
  call.result = reinterpret_cast<uintptr_t>(&gps_handle);
  if (const DWORD error = Send(file, &call, sizeof call); error != ERROR_SUCCESS) {
    CloseHandle(file);
    // Set again after CloseHandle, which may itself change the last error.
    SetLastError(error);
    return nullptr;
  }
  auto& table = Table();
  std::lock_guard guard(table.lock);
  const uintptr_t key = table.next++;
  table.open[key] = Session{file, gps_handle};
  return reinterpret_cast<HANDLE>(key);
}

DWORD GPSCloseDevice(HANDLE device) {
  Session session;
  {
    auto& table = Table();
    std::lock_guard guard(table.lock);
    auto it = table.open.find(reinterpret_cast<uintptr_t>(device));
    if (it == table.open.end()) return ERROR_INVALID_HANDLE;
    session = it->second;
    // Erased under the same lock as the lookup, so of two closes of one handle the second gets
    // ERROR_INVALID_HANDLE.
    table.open.erase(it);
  }
  GpsCloseCall call{};
  call.header.function = kGpsClose;
  call.handle = session.gps_handle;
  const DWORD error = Send(session.file, &call, sizeof call);
  // Closed even when the device refused the call, because the table entry is already gone and the
  // caller cannot retry.
  CloseHandle(session.file);
  return error;
}

DWORD GPSGetPosition(HANDLE device, GPS_POSITION* position, DWORD maximum_age_ms, DWORD flags) {
  Session session;
  if (!Find(device, &session)) return ERROR_INVALID_HANDLE;
  GpsGetPositionCall call{};
  call.header.function = kGpsGetPosition;
  call.handle = session.gps_handle;
  call.position = reinterpret_cast<uintptr_t>(position);
  call.maximum_age_ms = maximum_age_ms;
  call.flags = flags;
  return Send(session.file, &call, sizeof call);
}

DWORD GPSGetDeviceState(GPS_DEVICE* device) {
  HANDLE file = OpenGpd();
  if (file == nullptr) return GetLastError();
  GpsGetDeviceStateCall call{};
  call.header.function = kGpsGetDeviceState;
  call.device = reinterpret_cast<uintptr_t>(device);
  const DWORD error = Send(file, &call, sizeof call);
  CloseHandle(file);
  return error;
}

DWORD GPSSetDeviceParam(HANDLE device, DWORD parameter, BYTE* data, DWORD size) {
  Session session;
  if (!Find(device, &session)) return ERROR_INVALID_HANDLE;
  DWORD result = 0;
  GpsSetParamCall call{};
  call.header.function = kGpsSetParam;
  call.handle = session.gps_handle;
  call.parameter = parameter;
  call.data = reinterpret_cast<uintptr_t>(data);
  call.data_size = size;
  call.result = reinterpret_cast<uintptr_t>(&result);
  return Send(session.file, &call, sizeof call);
}

DWORD GPSGetDeviceParam(HANDLE device, DWORD parameter, BYTE* data, DWORD* size) {
  Session session;
  if (!Find(device, &session)) return ERROR_INVALID_HANDLE;
  DWORD result = 0;
  GpsGetParamCall call{};
  call.header.function = kGpsGetParam;
  call.handle = session.gps_handle;
  call.parameter = parameter;
  call.data = reinterpret_cast<uintptr_t>(data);
  // Passes the address of the caller's size, where the set call carries the size by value.
  call.size = reinterpret_cast<uintptr_t>(size);
  call.result = reinterpret_cast<uintptr_t>(&result);
  return Send(session.file, &call, sizeof call);
}
