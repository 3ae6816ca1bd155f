// The proxy's packet-data functions.
#include <cstring>

#include "platform/telephony/ril.h"
#include "platform/telephony/src/call_driver.h"

namespace platform {

RilHresult RIL_GetGPRSContextList(HRIL ril) { return CallDriver(ril, 116, nullptr, 0); }

RilHresult RIL_SetGPRSContext(HRIL ril, const RilGprsContext* context) {
  if (!context) return kRilEInvalidArg;
  return CallDriver(ril, 117, context, sizeof *context);
}

RilHresult RIL_SetGPRSContextActivated(HRIL ril, uint32_t context_id, bool activate) {
  const uint32_t request[2] = {context_id, activate ? 1u : 0u};
  return CallDriver(ril, 127, request, sizeof request);
}

RilHresult RIL_GetGPRSContextActivatedList(HRIL ril) { return CallDriver(ril, 128, nullptr, 0); }

RilHresult RIL_EnterGPRSDataMode(HRIL ril, uint32_t context_id) {
  const uint32_t request[3] = {12, 1, context_id};
  return CallDriver(ril, 129, request, sizeof request);
}

}  // namespace platform
