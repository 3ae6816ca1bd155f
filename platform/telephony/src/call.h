// The proxy's one IOCTL of a RIL function (index), shared by the proxy's source files.
#pragma once

#include <cstdint>

#include "platform/telephony/ril.h"

namespace platform {

// Sends the request to the driver: the command id or the HRESULT it answered.
RilHresult CallRilDriver(HRIL ril, uint32_t index, const void* in, uint32_t in_size);

}  // namespace platform
