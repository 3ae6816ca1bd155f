// The call callbacks' way into the SIP interface controller's adapter side.
#include "ims/signalling/src/call_sic_link.h"

#include "ims/signalling/src/sic.h"
#include "ims/signalling/src/sic_adapter.h"

std::string ovx_ssa_subscription_package(ovx_ssa_pdb_st* pdb, const ovx_ssa_ctx_st* ctx) {
  if (ctx == nullptr || ctx->sic_ctx == nullptr) return {};
  // The context's sic_ctx serves only as a key: it is looked up in the controller's data, and a
  // key without a record gives the empty text, as does a context without one.
  ovx_sic_data_st* d = ovx_sic_data(pdb->glb);
  const ovx_sic_ctx_st* sic = d != nullptr ? ovx_sic_ctx_of(d, ctx->sic_ctx) : nullptr;
  return sic != nullptr ? sic->event_package.text : std::string();
}

ovx_return_t ovx_ssa_subscription_notify(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg,
                                         ovx_u16* answer) {
  return ovx_ssa_handle_notify(pdb, ctx, msg, answer);
}

ovx_return_t ovx_ssa_service_request(ovx_ssa_pdb_st* pdb, const sip::Ref<sip::SipMessage>& msg, ovx_u32 app_id,
                                     ovx_u16* answer) {
  // The peer's address is taken from the pdb, so peer_host and peer_port must already belong to
  // this request.
  return ovx_ssa_sic_request_received(pdb, msg, app_id, pdb->peer_host, pdb->peer_port, answer);
}

bool ovx_ssa_is_service_payload(ovx_ssa_pdb_st* pdb, const void* payload) {
  // The cast only satisfies the lookup's parameter type. The payload may be a different record, so
  // nothing may be read through it here.
  return ovx_sic_ctx_of(ovx_sic_data(pdb->glb), static_cast<const ovx_srvc_ctx_st*>(payload)) != nullptr;
}

void ovx_ssa_set_service_error_cause(ovx_ssa_pdb_st* pdb, const ovx_ssa_ctx_st* ctx, ovx_u32 cause) {
  if (ctx == nullptr || ctx->sic_ctx == nullptr) return;
  if (ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), ctx->sic_ctx)) sic->error_cause = cause;
}
