// \Windows\ril.dll: the RIL proxy as a module. The proxy's functions are exported by their C
// names; this adds the table of those that callers take by ordinal.
#include "platform/kernel/exports.h"
#include "platform/telephony/ril.h"

PHONE_EXPORT_ORDINALS({platform::kRilRadioPresenceOrdinal, "RIL_GetRadioPresence"})
