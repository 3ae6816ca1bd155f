// The proxy's one IOCTL to the driver, for the function groups kept in their own sources: a
// positive command id (the result follows through the callback) or an HRESULT.
#pragma once

#include <cstdint>

#include "platform/telephony/ril.h"

namespace platform {

RilHresult CallDriver(HRIL ril, uint32_t index, const void* in, uint32_t in_size);

}  // namespace platform
