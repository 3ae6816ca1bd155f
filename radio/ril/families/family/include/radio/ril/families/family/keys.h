// The driver's own registry key, read by the driver and by its command families.
#pragma once

#include <string>

namespace ril {

inline const std::string kKeyBuiltIn = "Drivers\\BuiltIn\\RIL";

}  // namespace ril
