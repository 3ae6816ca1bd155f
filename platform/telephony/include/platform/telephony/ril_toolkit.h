// The RIL proxy's SIM toolkit functions: what the toolkit service sends back to the SIM. Each
// returns a command id (its result comes through the result callback) or an HRESULT.
#pragma once

#include <cstdint>

#include "platform/telephony/ril.h"

namespace platform {

// The terminal profile: the driver keeps none (E_NOTIMPL) and takes any given one (S_OK).
RilHresult RIL_GetSimToolkitProfile(HRIL ril);
RilHresult RIL_SetSimToolkitProfile(HRIL ril, const void* profile, uint32_t size);
// An ENVELOPE's bytes (menu selection, event download ...); the result holds the SIM's answer.
RilHresult RIL_SendSimToolkitEnvelopeCmd(HRIL ril, const void* envelope, uint32_t size);
// A TERMINAL RESPONSE: `response` is the 32-byte RILSIMTOOLKITRSP record followed by further
// data objects (`size` counts both); null (with size 0) sends the response of an empty record.
RilHresult RIL_SendSimToolkitCmdResponse(HRIL ril, const void* response, uint32_t size);
// Causes 1 to 3 reach the modem as "AT+GTKT=0" to "AT+GTKT=2".
RilHresult RIL_TerminateSimToolkitSession(HRIL ril, uint32_t cause);
// The event-download envelope of `event`; `data` is carried to the driver, which does not use it.
RilHresult RIL_SendSimToolkitEventDownload(HRIL ril, uint32_t event, const void* data, uint32_t size);

}  // namespace platform
