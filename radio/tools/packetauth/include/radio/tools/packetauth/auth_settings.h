// The packet-data authentication choice: `PacketauthMethod` (1 PAP, 2 CHAP) under
// HKEY_CURRENT_USER ControlPanel\PhoneExtendFunction, which the RIL driver reads into its modem
// initialisation, and the device-specific request {4, method} that applies it at once.
#pragma once

#include <cstdint>

#include "platform/telephony/ril.h"

namespace packetauth {

inline constexpr uint32_t kMethodPap = 1;
inline constexpr uint32_t kMethodChap = 2;
inline constexpr uint32_t kSetGprsAuth = 4;

// The page's opening: true when PAP is checked (a stored 1, or nothing stored, in which case the
// key is made); any other stored value checks CHAP.
bool OpenPageIsPap();
// Apply: writes the method and sends {4, method} on `ril` (not waited for). The request's
// command id or error.
platform::RilHresult ApplyMethod(bool pap, platform::HRIL ril);

}  // namespace packetauth
