// The adapter's side of the SIP interface controller's requests: SUBSCRIBE, MESSAGE, PUBLISH
// and OPTIONS formed with the toolkit on a call object of the service context, the deletion of
// that call object, and the callbacks that turn a final response or a received NOTIFY into
// module 23's events.
#pragma once

#include "ims/signalling/ssa.h"
#include "ims/signalling/src/sic.h"

// Whether the internal request id is one of module 23's that the adapter handles here.
bool ovx_ssa_is_sic_request(ovx_u16 msg_id);
// Handles one of those requests (payload: the service context, or the deletion record).
ovx_return_t ovx_ssa_handle_sic_request(ovx_ssa_pdb_st* pdb);

// The adapter's context of a service context, or none.
ovx_ssa_ctx_st* ovx_ssa_sic_ctx_of(ovx_ssa_pdb_st* pdb, const ovx_srvc_ctx_st* srvc);

// A final response to a request of a service context, read as the response callback reads it
// and handed to module 23 at once (2264, 2341, 2345, 2349 or 2351); a request that is over has
// its call object released. Provisional responses give nothing.
ovx_return_t ovx_ssa_sic_response_received(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg);
// Releases the call object of a request of the SIP interface controller with its context;
// false when the context is not one of those.
bool ovx_ssa_release_sic_call(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx);
// A NOTIFY of a subscription (2342 to module 23, its content in the service context).
// Fails, with *answer the status the NOTIFY must get (400), when it has no readable
// Subscription-State; *answer 200 when the request was already ended.
ovx_return_t ovx_ssa_handle_notify(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg,
                                   ovx_u16* answer);
// A MESSAGE or OPTIONS received outside any dialog for the application: a service context
// taken for it (the sender, the bodies and the request kept for the answer), then 2346 or 2355
// (wanting SDP unless an Accept header leaves it out) to module 23, whose 2347 or 2357 answers
// it. Fails with *answer the status the request must get at once (400 no readable From, 503
// no free context).
ovx_return_t ovx_ssa_sic_request_received(ovx_ssa_pdb_st* pdb, const sip::Ref<sip::SipMessage>& msg, ovx_u32 app_id,
                                          const std::string& host, ovx_u16 port, ovx_u16* answer);
