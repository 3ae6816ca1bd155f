// The call callbacks' way into the SIP interface controller's adapter side, apart from the call
// records (the two share event names with other meanings).
#pragma once

#include <string>

#include "ims/signalling/ssa.h"
#include "ims/sip/model.h"

// The event package of the controller's subscription on the context ("" none).
std::string ovx_ssa_subscription_package(ovx_ssa_pdb_st* pdb, const ovx_ssa_ctx_st* ctx);
// A NOTIFY of that subscription to the controller; *answer the status it gets.
ovx_return_t ovx_ssa_subscription_notify(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg,
                                         ovx_u16* answer);
// A MESSAGE or OPTIONS for the application to the controller; *answer the status it gets at once
// when it fails.
ovx_return_t ovx_ssa_service_request(ovx_ssa_pdb_st* pdb, const sip::Ref<sip::SipMessage>& msg, ovx_u32 app_id,
                                     ovx_u16* answer);
// Whether an internal request's payload is one of the controller's service contexts (its REFER
// outside a call) rather than call control's request record (a transfer inside a call). Only
// the pointer is compared.
bool ovx_ssa_is_service_payload(ovx_ssa_pdb_st* pdb, const void* payload);
// Writes the error cause into the controller's record of the context's service context (none:
// nothing).
void ovx_ssa_set_service_error_cause(ovx_ssa_pdb_st* pdb, const ovx_ssa_ctx_st* ctx, ovx_u32 cause);
