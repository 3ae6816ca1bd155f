// The session timer of a call object: the Session-Expires, Min-SE, Require and Supported headers
// of the INVITEs and UPDATEs formed here, the refresher, and the timer on the adapter's timers
// that refreshes the session or ends the call when it runs out.
#pragma once

#include <cstdint>

#include "ims/sip/error.h"
#include "ims/sip/model.h"
#include "ims/sip_toolkit/call_object.h"

namespace sip {

inline constexpr Error kErrCallbackFailed = 2075;
inline constexpr Error kErrInvalidRefresher = 2094;
inline constexpr Error kErrSessionParamAccess = 2047;

// Session-timer timers are adapter timers of this type.
inline constexpr std::uint32_t kSessionTimerType = 2;

// 1 when the message's Supported holds "timer" or "*" (any case).
[[nodiscard]] int uak_fn_uaIsSupportedSessionTimer(const Uak_st_callObject* co, const SipMessage* msg,
                                                   std::uint32_t* out, Uak_st_error* err);
// A peer that does not support the timer cannot be the refresher.
void uak_fn_uaNegotiateRefresher(Uak_st_callObject* co);
// Headers of an INVITE or UPDATE (request or response) being formed; other methods untouched.
[[nodiscard]] int uak_fn_uaAddSessionTimerSpecificHeader(Uak_st_callObject* co, SipMessage* msg, std::uint32_t method,
                                                         Uak_st_error* err);
// Seconds the timer runs after a 2xx (0: no timer, refresher none); `afterRefresh` 1 for the
// timer this side starts with its own refresh.
std::uint32_t uak_fn_uaSessionTimerDuration(const Uak_st_sessionTimerInfo* info, std::uint32_t afterRefresh);
// Starts the call object's timer of `seconds` (at least 1); the timer holds the call object.
// The refresh re-INVITE: a new INVITE of the call whose SDP offers the current session again
// (remembered as the last offer made); no current session 2036.
[[nodiscard]] int uak_ivk_uaFormRefresh(Uak_st_callObject* co, Uak_st_error* err);
[[nodiscard]] int uak_fn_uaStartSessionTimer(Uak_st_callObject* co, std::uint32_t seconds, Uak_st_error* err);
// Stops the running timer (2015 without one) and clears the slot.
[[nodiscard]] int uak_fn_uaStopSessionTimer(Uak_st_callObject* co, Uak_st_error* err);
// The timer's expiry: asks the adapter and forms the refresh (re-INVITE or UPDATE, then the next
// timer) or the BYE into the call object. The adapter sends what was formed.
int uak_fn_uaSessionTimerExpire(void* timerData);

}  // namespace sip
