// One RIL function as one IOCTL to the driver (index: code = 0x03000000 + 4 x index): the command
// id the driver answered, registered with the handle, or the driver's HRESULT. For the proxy's
// source files beyond ril_proxy.cc.
#pragma once

#include <cstdint>

#include "platform/telephony/ril.h"

namespace platform::proxy {

RilHresult CallDriver(HRIL ril, uint32_t index, const void* in, uint32_t in_size);

}  // namespace platform::proxy
