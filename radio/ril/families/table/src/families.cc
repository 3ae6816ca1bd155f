#include "radio/ril/families/table/families.h"

#include "radio/ril/families/barring/barring.h"
#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/devspecific/devspecific.h"
#include "radio/ril/families/forwarding/forwarding.h"
#include "radio/ril/families/restart/restart.h"
#include "radio/ril/families/supplementary/supplementary.h"

namespace ril {

std::vector<std::unique_ptr<Family>> MakeFamilies() {
  std::vector<std::unique_ptr<Family>> families;
  families.push_back(std::make_unique<BarringFamily>());
  families.push_back(std::make_unique<ForwardingFamily>());
  auto calls = std::make_unique<CallFamily>();
  CallFamily* call_family = calls.get();
  families.push_back(std::move(calls));
  families.push_back(std::make_unique<SupplementaryFamily>());
  families.push_back(std::make_unique<RestartFamily>());
  // Continuous DTMF and the video-call bearer reach the call family's state.
  families.push_back(std::make_unique<DevSpecificFamily>(call_family));
  return families;
}

}  // namespace ril
