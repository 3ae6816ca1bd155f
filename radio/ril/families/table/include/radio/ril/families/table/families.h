// The command families of the driver, in the order the driver offers them each completed command
// and each IOCTL index (the first family with a row for an index serves it).
#pragma once

#include <memory>
#include <vector>

#include "radio/ril/families/family/family.h"

namespace ril {

std::vector<std::unique_ptr<Family>> MakeFamilies();

}  // namespace ril
