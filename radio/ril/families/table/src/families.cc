#include "radio/ril/families/table/families.h"

#include "radio/ril/families/barring/barring.h"
#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/data/data.h"
#include "radio/ril/families/forwarding/forwarding.h"
#include "radio/ril/families/restart/restart.h"
#include "radio/ril/families/supplementary/supplementary.h"

namespace ril {

std::vector<std::unique_ptr<Family>> MakeFamilies() {
  std::vector<std::unique_ptr<Family>> families;
  families.push_back(std::make_unique<BarringFamily>());
  families.push_back(std::make_unique<ForwardingFamily>());
  families.push_back(std::make_unique<CallFamily>());
  families.push_back(std::make_unique<SupplementaryFamily>());
  families.push_back(std::make_unique<RestartFamily>());
  families.push_back(std::make_unique<DataFamily>());
  return families;
}

}  // namespace ril
