// Toolkit callbacks of the call half.
#include "ims/signalling/src/calls.h"
#include "ims/sip_toolkit/hooks.h"

void ovx_ssa_session_timer_decision(std::uint32_t call_state, std::uint32_t* act, std::uint32_t* use_update) {
  const bool confirmed = call_state == OVX_SSA_CALL_STATE_CONFIRMED;
  *act = confirmed ? 1 : 0;
  *use_update = confirmed ? 1 : 0;
}

namespace sip {

int uak_cbk_uaHandleSTTimeout(Uak_st_callObject* callObject, std::uint32_t* act, std::uint32_t* useUpdate,
                              Uak_st_error* err) {
  if (act == nullptr || useUpdate == nullptr) return 0;
  *act = 0;
  *useUpdate = 0;
  if (callObject == nullptr || !callObject->callInfo) return 1;
  ovx_ssa_session_timer_decision(callObject->callInfo->callState, act, useUpdate);
  if (err != nullptr) err->code = kErrNone;
  return 1;
}

}  // namespace sip
