// RIL notification codes: the ones clients see are the telephony interface's
// (platform/telephony/ril_codes.h); the driver's internal markers are here.
#pragma once

#include <cstdint>

#include "platform/telephony/ril_codes.h"

namespace ril {

// Not a client notification: tells the reader that the SIM message store is full.
constexpr uint32_t kNotifyStorageFullInternal = 0xFFFF0001;

}  // namespace ril
