// The driver's side of call screening: the hooks from the registry, the held-back ring's release
// and the busy rejection of a call the firewall refuses.
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/call_hooks.h"
#include "radio/ril/driver/driver.h"

namespace ril {

void RilDriver::LoadCallScreening() {
  screening_ = CallScreening(LoadCallHooks(*settings_, [this](const std::string& line) { Trace("%s", line.c_str()); }));
}

void RilDriver::ScreenCall(Response& response) {
  ScreeningOutcome outcome = screening_.Screen(response);
  for (const std::string& line : outcome.trace) Trace("%s", line.c_str());
  if (outcome.release_ring) {
    // The platform's power policy has no radio-activity hook on this host: the line stays.
    Trace("PPN:RIL\r\n");
    Broadcast(kNotifyRing, *outcome.release_ring);
  }
  if (outcome.reject_busy) {
    QueueInternalCmd(kNoApiId, "AT+CHLD=0\r", 0, config_.timeout_api_default, nullptr, std::nullopt, 0, 0, 0);
  }
}

}  // namespace ril
