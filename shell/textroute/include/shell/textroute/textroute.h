// Textroute: selects the bearer of outgoing text messages (packet, circuit, or one of them
// preferred) through the RIL's MO SMS service, in a dialog laid out for the screen's orientation.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace textroute {

inline constexpr char16_t kClassName[] = u"Textroute";
inline constexpr char16_t kEventName[] = u"_ZYL_TEXTROUTE_RIL_EVENT";
// The language resource file: strings 104 to 111 and dialogs 102 (portrait) and 103 (landscape).
inline constexpr char16_t kResourceFile[] = u"TextrouteRes.dll";
inline constexpr uint32_t kRilWaitMs = 3000;

// The MO SMS service value of choice item `index` (packet, circuit, packet preferred, circuit
// preferred), and the item of a value (any other value: item 1).
uint32_t ValueOfItem(int index);
int ItemOfValue(uint32_t value);

// The program's start with its language resources in `resources`: 1 when another instance was
// brought forward, -1 when the radio is off or the current bearer cannot be read, else 0.
int Run(HINSTANCE resources);

}  // namespace textroute
