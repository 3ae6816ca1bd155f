// Fixparams.dll: the two exports over the library's record; the record (and GPD0:) goes with
// the library.
#include <cstdint>

#include "gps/fixparams/fixparams.h"

extern "C" {

// `device` is the GPS handle of Fixmux (function 1's result).
DWORD GPSSetDeviceParam(HANDLE device, DWORD parameter, BYTE* data, DWORD size) {
  return gps::fixparams::ProcessRecord().SetParam(static_cast<DWORD>(reinterpret_cast<uintptr_t>(device)),
                                                  parameter, data, size);
}

DWORD GPSGetDeviceParam(HANDLE device, DWORD parameter, BYTE* data, DWORD* size) {
  return gps::fixparams::ProcessRecord().GetParam(static_cast<DWORD>(reinterpret_cast<uintptr_t>(device)),
                                                  parameter, data, size);
}
}
