// The SIM manager interface over the platform's SIM manager (platform/telephony/sim_manager.h):
// what the program opens on the device. A connection is one platform session; its notifications
// come on the RIL proxy's notification thread.
#pragma once

#include "radio/apps/cardkeeper/sim_manager.h"

namespace cardkeeper {

class PlatformSimManager : public SimManager {
 public:
  uint32_t Open(SimNotify notify, std::unique_ptr<SimConnection>& out) override;
};

}  // namespace cardkeeper
