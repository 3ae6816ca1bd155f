/*
 * Packs a parameter call into a record on the stack and sends it to GPD0: through a handle that is
 * opened when first needed. SetParam and GetParam differ in the record they fill; both go through
 * Send, which gets the handle from Open and chooses between an error and the driver's result word.
 * The handle sits in one atomic, so threads share it without a lock, and it is closed when the
 * record is destroyed.
 */
#include "gps/fixparams/fixparams.h"

#include <cstdint>

#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"
#include "platform/location/gps_device.h"

namespace gps::fixparams {

using namespace platform::location;

DeviceRecord::~DeviceRecord() {
  const HANDLE device = handle_.exchange(INVALID_HANDLE_VALUE);
  if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
}

bool DeviceRecord::opened() const { return handle_.load() != INVALID_HANDLE_VALUE; }

// On an error handle_ is left as it was, which is why the next call tries to open again.
DWORD DeviceRecord::Open(HANDLE* device) {
  *device = handle_.load();
  if (*device != INVALID_HANDLE_VALUE) return ERROR_SUCCESS;
  HANDLE mine = CreateFile(u"GPD0:", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  if (mine == INVALID_HANDLE_VALUE || mine == nullptr) {
    const DWORD error = GetLastError();
    // A failure with last error 0 would read as success to the caller, so it becomes
    // ERROR_GEN_FAILURE.
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  }
  HANDLE expected = INVALID_HANDLE_VALUE;
  // Of two threads that both opened, one finds the invalid value and installs its handle. For the
  // other the exchange fails and puts the winner's handle into `expected`, which it uses after
  // closing its own.
  if (handle_.compare_exchange_strong(expected, mine)) {
    *device = mine;
  } else {
    CloseHandle(mine);
    *device = expected;
  }
  return ERROR_SUCCESS;
}

// `result` is a reference to the caller's local whose address is in the record. It is read after
// the IOCTL; a copy taken at the call would still be 0.
DWORD DeviceRecord::Send(void* record, DWORD size, const DWORD& result) {
  HANDLE device;
  if (const DWORD error = Open(&device); error != ERROR_SUCCESS) return error;
  if (!DeviceIoControl(device, IOCTL_GPS_API_CALL, record, size, nullptr, 0, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? ERROR_GEN_FAILURE : error;
  }
  return result;
}

DWORD DeviceRecord::SetParam(DWORD gps_handle, DWORD parameter, BYTE* data, DWORD size) {
  DWORD result = 0;
  GpsSetParamCall call{};
  call.header.function = kGpsSetParam;
  call.handle = gps_handle;
  call.parameter = parameter;
  call.data = reinterpret_cast<uintptr_t>(data);
  call.data_size = size;
  call.result = reinterpret_cast<uintptr_t>(&result);
  return Send(&call, sizeof call, result);
}

DWORD DeviceRecord::GetParam(DWORD gps_handle, DWORD parameter, BYTE* data, DWORD* size) {
  DWORD result = 0;
  GpsGetParamCall call{};
  call.header.function = kGpsGetParam;
  call.handle = gps_handle;
  call.parameter = parameter;
  call.data = reinterpret_cast<uintptr_t>(data);
  // The size goes by address, so the driver can read the room in `data` and write back the length.
  call.size = reinterpret_cast<uintptr_t>(size);
  call.result = reinterpret_cast<uintptr_t>(&result);
  return Send(&call, sizeof call, result);
}

DeviceRecord& ProcessRecord() {
  static DeviceRecord record;
  return record;
}

}  // namespace gps::fixparams
