// Message routing manager: the engine thread's main loop. Each turn runs the expired timers, then
// takes the queued messages, then waits (at most 1000 ms) for the network; each message's header
// is checked, the handling module chosen and its entry function called with an internal message.
//
// Module entry functions are those installed with ovx_mrm_set_module_hooks; a module without an
// entry is never chosen (its messages are refused as invalid).
#pragma once

#include "ims/api/codec.h"
#include "ims/runtime/glb.h"
#include "ims/runtime/port_context.h"
#include "ims/runtime/types.h"

inline constexpr ovx_u32 OVX_MRM_WAIT_MS = 1000;
inline constexpr ovx_u16 OVX_ERR_INVALID_HEADER = 8;

// What the routing manager and the application delivery read of the configuration module:
// an application configuration in use (its module id and routing information) and the default
// application's routing information (application id 0). Until the configuration module exists
// these are installed with ovx_mrm_set_cfg_hooks; without them no application is known.
struct ovx_app_conf_view_st {
  ovx_u8 module_id = 0;
  const ovx_routing_info_st* routing = nullptr;
};
struct ovx_mrm_cfg_hooks_st {
  bool (*fetch_app_conf)(ovx_glb_pdb_st* glb, ovx_u32 app_id, ovx_app_conf_view_st* out) = nullptr;
  const ovx_routing_info_st* (*default_app_routing)(ovx_glb_pdb_st* glb) = nullptr;
};
void ovx_mrm_set_cfg_hooks(const ovx_mrm_cfg_hooks_st& hooks);

// 1 with the destination module when the header is valid; media-manager ids get their header's
// source and destination rewritten.
ovx_return_t ovx_mrm_check_header(ovx_glb_pdb_st* glb, ovx_api_header_st* msg, ovx_u8* destination);

// Fills `head` (the pending list's head node, slot empty) with the next message: timers first,
// then the ES queue, then one network wait of at most timeout_ms. 1 with a message or after a
// wait that produced none; 0 only when the port context is missing.
ovx_return_t ovx_mrm_get_next_msg(ovx_glb_pdb_st* glb, ovx_msg_node_st* head, ovx_u32 timeout_ms,
                                  ovx_u16* ecode);
// Routes and releases every message of the pending list, head first.
void ovx_mrm_dispatch_pending(ovx_glb_pdb_st* glb);
// The main loop; returns when the port context is missing or after ovx_mrm_request_stop.
ovx_return_t ovx_mrm_process_msg(ovx_glb_pdb_st* glb);
// Ends the main loop after its current turn, or the next loop before its first turn (any
// thread; used at shutdown).
void ovx_mrm_request_stop();

// Out-of-call requests: the current API message (44 to 48, 95, 96) converted into the
// controller's request record (ims/engine/sic.h), any other id as an ordinary API message; the
// controller's result.
ovx_return_t ovx_mrm_send_to_sic(ovx_internal_msg_st* msg);

// Application delivery (module 13): sends the payload, an outgoing ovx_api_msg_st, to its
// application (the configuration of its application id; the default application for id 0) with
// source 6 and version 1. Without routing information the message is only logged. 1 when sent
// or dropped, 0 when the database manager's data (or the message) is missing.
ovx_return_t ovx_adm_process_mesg(ovx_internal_msg_st* msg);

// Entry of module 1: the timer messages, routed by the owning module of their timer data.
ovx_return_t ovx_mrm_ovx_process_msg(ovx_internal_msg_st* msg);
void ovx_mrm_error_to_modules(ovx_internal_msg_st* msg, ovx_u8 failed_module);
// Timer-list callback: queues an OVX_TIMER_MSG for the expired timer's owner.
void ovx_mrm_timer_expiry_cbk(void* timer_data);
