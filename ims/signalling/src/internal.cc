// Requests of the other modules to the adapter and the installation of the signalling modules.
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/incoming.h"
#include "ims/signalling/modules.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/ssa.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/call_sic_link.h"
#include "ims/signalling/src/refer.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/src/sic.h"
#include "ims/signalling/src/sic_adapter.h"

namespace {

// The service context of a request of the SIP interface controller: the payload itself, or the
// field of the deletion's and the answers' records that names it.
const ovx_srvc_ctx_st* service_ctx_of(ovx_ssa_pdb_st* pdb, ovx_u16 id, const void* payload) {
  if (payload == nullptr) return nullptr;
  switch (id) {
    case OVX_MSG_SSA_SEND_REFER:
      // Call control's REFER carries its own record.
      return ovx_ssa_is_service_payload(pdb, payload) ? static_cast<const ovx_srvc_ctx_st*>(payload) : nullptr;
    case OVX_MSG_SSA_SEND_SUBSCRIBE:
    case OVX_MSG_SSA_SEND_MESSAGE:
    case OVX_MSG_SSA_SEND_OPTIONS:
    case OVX_MSG_SSA_SEND_PUBLISH:
      return static_cast<const ovx_srvc_ctx_st*>(payload);
    case OVX_MSG_SSA_DELETE_CALL_OBJ:
      return static_cast<const ovx_sic_delete_call_obj_st*>(payload)->ctx;
    case OVX_MSG_SSA_SEND_MESSAGE_RESP:
      return static_cast<const ovx_sic_notify_answer_st*>(payload)->ctx;
    case OVX_MSG_SSA_SEND_OPTIONS_RESP:
      return static_cast<const ovx_sic_options_answer_st*>(payload)->ctx;
    default:
      return nullptr;
  }
}

}  // namespace

ovx_return_t ovx_ssa_handle_internal_request(ovx_ssa_pdb_st* pdb) {
  const ovx_u16 id = pdb->msg->msg_id;
  ovx_ssa_ctx_st* ctx = nullptr;
  if (pdb->glb->current_call_ctx == nullptr) {
    // Without a call there is nothing to clear.
    if (id == OVX_INT_MSG_FORCED_CALL_CLEAR) return OVX_SUCCESS;
  } else {
    ovx_ssa_glb_data_st* g = pdb->glb_data;
    for (ovx_ssa_ctx_st* c : g->map) {
      if (c != nullptr && c->call_ctx == pdb->glb->current_call_ctx) {
        ctx = c;
        break;
      }
    }
  }
  if (ctx != nullptr &&
      (ctx->flags & (OVX_SSA_CTX_HELD_INVITE | OVX_SSA_CTX_HELD_REGISTER | OVX_SSA_CTX_HELD_SUBSCRIBE)) != 0 &&
      id != OVX_INT_MSG_FORCED_CALL_CLEAR && id != 2310) {
    ovx_port_print_log(
        "\n[SSA]:Error!!CallRelatedReq received while INVITE is                        yet to be sent to peer");
    return OVX_FAILURE;
  }
  // Servers per line: a request of a call, or of a service context, goes out from its line's own
  // address and port.
  if (pdb->cfg != nullptr && pdb->cfg->per_line_transport == 2) {
    ovx_u8 line = OVX_INVALID_LINE;
    ovx_ssa_ctx_st* line_ctx = ctx;
    if (const auto* call = static_cast<const ovx_call_ctx_st*>(pdb->glb->current_call_ctx); call != nullptr) {
      if (id != OVX_MSG_SSA_REGISTER && id != OVX_MSG_SSA_DROP_REGISTER && id != OVX_INT_MSG_OPEN_NW_SERVERS &&
          id != OVX_INT_MSG_CLOSE_NW_SERVERS) {
        line = call->line_id;
      }
    } else if (const ovx_srvc_ctx_st* srvc = service_ctx_of(pdb, id, pdb->msg->payload); srvc != nullptr) {
      line = srvc->line_id;
      line_ctx = ovx_ssa_sic_ctx_of(pdb, srvc);
    }
    if (line != OVX_INVALID_LINE && ovx_ssa_set_line_default_transport(pdb, line_ctx, line) != OVX_SUCCESS) {
      ovx_port_print_log("\n[SSA]:No own address of the request's line");
      return OVX_FAILURE;
    }
  }
  if (id == OVX_INT_MSG_OPEN_NW_SERVERS) return ovx_ssa_open_nw_servers(pdb);
  if (id == OVX_INT_MSG_CLOSE_NW_SERVERS) return ovx_ssa_close_nw_servers(pdb);
  if (id == OVX_MSG_SSA_REGISTER || id == OVX_MSG_SSA_DROP_REGISTER) return ovx_ssa_registration_request(pdb);
  if (ovx_return_t r = OVX_FAILURE; ovx_ssa_handle_refer_request(pdb, &r)) return r;
  if (ovx_ssa_is_sic_request(id)) return ovx_ssa_handle_sic_request(pdb);
  if (ovx_return_t r = OVX_FAILURE; ovx_ssa_handle_call_request(pdb, &r)) return r;
  // The handlers of the call, registration and out-of-call requests come with their modules.
  ovx_port_print_log("\n[SSA]:No handler for internal request %d", id);
  return id == OVX_INT_MSG_FORCED_CALL_CLEAR ? OVX_SUCCESS : OVX_FAILURE;
}

void ovx_signalling_install_modules() {
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_CFG, {ovx_cfg_module_init, ovx_cfg_module_deinit, ovx_cfg_process_mesg});
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_REGM, {ovx_rgm_init, ovx_rgm_deinit, nullptr});
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_SSA, {ovx_ssa_init, ovx_ssa_deinit, ovx_ssa_process_mesg});
  ovx_mrm_set_module_hooks(OVX_INT_MODULE_SIC, {ovx_sic_init_fsm, ovx_sic_deinit, ovx_sic_module_entry});
  ovx_cfg_install_routing_hooks();
}
