// The steps of the incoming road that belong to the toolkit's receive path (matching a request
// to a new call object and raising its callback, matching in-dialog requests and responses to
// their transactions). Until the toolkit offers them the adapter runs without: responses are
// dropped as strays, requests naming an unknown dialog are answered 481, and a request that an
// application would take is refused with the rejection code (500 when nothing more specific is
// known). The toolkit binds its steps here.
#pragma once

#include "ims/signalling/ssa.h"

struct ovx_ssa_rx_hooks_st {
  // uak_ivk_uaHandleCall: a new request outside any dialog; 1 when a callback took it, 0 with the
  // toolkit error otherwise.
  ovx_return_t (*handle_call)(ovx_ssa_pdb_st* pdb, sip::SipMessage* request, ovx_u32* toolkit_error) = nullptr;
  // uak_ivk_uaUpdateCallDetails: a request of a known dialog.
  ovx_return_t (*update_call)(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* dialog, sip::SipMessage* request) = nullptr;
  // A received response (transaction matching).
  ovx_return_t (*response)(ovx_ssa_pdb_st* pdb, sip::SipMessage* response) = nullptr;
};
void ovx_ssa_set_rx_hooks(const ovx_ssa_rx_hooks_st* hooks);

// Forms the final response `code` to a received request from the adapter's profile, adds the
// User-Agent text and sends it back the way the request came.
ovx_return_t ovx_ssa_send_auto_response(ovx_ssa_pdb_st* pdb, const sip::SipMessage* request, ovx_u16 code,
                                        bool stream, ovx_ssa_conn_node_st* node, const ovx_nw_interface_info_st* info);

// Internal requests of the other modules (message ids other than 2300 and 2272).
ovx_return_t ovx_ssa_handle_internal_request(ovx_ssa_pdb_st* pdb);
