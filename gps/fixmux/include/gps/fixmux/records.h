// The GPS device's interface records are the platform's location interface
// (platform/location/gps_device.h); the driver uses them under its own namespace.
#pragma once

#include "platform/location/gps_device.h"

namespace gps::fixmux {
using namespace platform::location;
}  // namespace gps::fixmux
