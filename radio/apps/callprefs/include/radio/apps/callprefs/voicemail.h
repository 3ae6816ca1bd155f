// The Voice Mail page's two operations over the pages' RIL state: every call forwarding removed
// (reasons 1, 6, 3, 4, 2 for voice), and the conditional cases forwarded to the voice-mail
// number. Both keep the platform's forwarding values (HKCU "ControlPanel\PhoneCallFwd") in step
// once the radio took every request; a failed or timed-out request ends the operation there.
#pragma once

#include <string>

#include "platform/kernel/types.h"
#include "radio/apps/callprefs/ril_state.h"

namespace callprefs {

bool RemoveAllForwarding(RilState& ril);
// `type` is VoiceMail_AddressType (1 international, 2 national, else not given). An empty
// number is refused before any request: forwarding to nothing would leave the calls unanswered
// and every forwarding removed.
bool EnableVoiceMailForwarding(RilState& ril, const std::u16string& number, DWORD type);

}  // namespace callprefs
