// Fixparams: the device-parameter calls of the GPS API (functions 5 and 6 of IOCTL 3000 on
// GPD0:) for applications that hold a GPS handle of Fixmux (the result of function 1). The
// library keeps one record of the device: GPD0: is opened on the first call and kept until the
// library goes; a failed open answers its error and is tried again on the next call. Calls from
// several threads share the handle that was installed first (a later opener closes its own).
#pragma once

#include <atomic>

#include "platform/kernel/types.h"

namespace gps::fixparams {

class DeviceRecord {
 public:
  DeviceRecord() = default;
  ~DeviceRecord();
  DeviceRecord(const DeviceRecord&) = delete;
  DeviceRecord& operator=(const DeviceRecord&) = delete;

  // The open's or the IOCTL's error, else the result word (0: Fixmux does not write it).
  DWORD SetParam(DWORD gps_handle, DWORD parameter, BYTE* data, DWORD size);
  DWORD GetParam(DWORD gps_handle, DWORD parameter, BYTE* data, DWORD* size);
  bool opened() const;

 private:
  DWORD Open(HANDLE* device);
  DWORD Send(void* record, DWORD size, const DWORD& result);

  std::atomic<HANDLE> handle_{INVALID_HANDLE_VALUE};
};

// The record of this process (of the loaded library).
DeviceRecord& ProcessRecord();

}  // namespace gps::fixparams
