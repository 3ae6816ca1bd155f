// The configuration module's registration requests and the registration manager's messages
// that reach module 7: OVX_REGISTER_REQ with its checks, the adapter's registration response,
// REGM's timers and the network loss; the runtime's registration checks that read REGM and the
// configuration.
#include <algorithm>

#include "ims/runtime/log.h"
#include "ims/runtime/report.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/src/regm.h"

namespace {

constexpr ovx_u16 kCauseVersion = 67, kCauseCallId = 68, kCauseDestination = 70, kCauseNoUsers = 75,
                  kCauseNoKey = 76, kCauseNoRegistrar = 78, kCauseNoApp = 88, kCauseNwInactive = 123,
                  kCauseInProgress = 74;
constexpr ovx_u8 kLineUsers = 0x02, kLineRegistrar = 0x04, kLineKey = 0x08;

bool line_has_users(const ovx_line_data_st* line) {
  return (line->reg_flags & kLineUsers) != 0 || !line->users.empty();
}

bool user_on_line(const ovx_line_data_st* line, const ovx_address_st& a) {
  for (const ovx_line_user_st& u : line->users) {
    if (ovx_dbm_compare_address(u.user, a)) return true;
    for (const auto& list : u.assoc) {
      if (std::any_of(list.begin(), list.end(), [&](const ovx_address_st& x) { return ovx_dbm_compare_address(x, a); })) {
        return true;
      }
    }
  }
  return false;
}

// The register-request checks, in order; each leaves its cause.
ovx_u16 check_request(ovx_rgm_pdb_st* pdb, const ovx_api_header_st& h, const ovx_register_req_st& req,
                      ovx_line_data_st** line_out) {
  if (h.version != 1) return kCauseVersion;
  if (h.call_id != 0xFFFF) return kCauseCallId;
  if (h.destination_id != OVX_MODULE_OVX) return kCauseDestination;
  if (req.line >= pdb->cfg->Max_lines) return OVX_CAUSE_INVALID_LINE;
  if (h.app_id != OVX_RGM_AUTO_APP_ID) {
    if (ovx_cfg_fetch_app_conf(pdb->glb, h.app_id) == nullptr) return kCauseNoApp;
    if (ovx_cmn_check_line_registered(pdb->glb, h.app_id) != OVX_SUCCESS) return kCauseNwInactive;
  }
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, req.line, &line, &ecode) != OVX_SUCCESS || line == nullptr) {
    return OVX_CAUSE_INVALID_LINE;
  }
  *line_out = line;
  if ((line->reg_flags & kLineRegistrar) == 0) return kCauseNoRegistrar;
  if (!line_has_users(line)) return kCauseNoUsers;
  if ((line->reg_flags & kLineKey) == 0) return kCauseNoKey;
  if ((req.bit_mask & 0x01) != 0 && !user_on_line(line, req.address)) return kCauseNoUsers;
  return 0;
}

ovx_rgm_register_req_st to_regm(const ovx_api_header_st& h, const ovx_register_req_st& req) {
  ovx_rgm_register_req_st r;
  r.app_id = h.app_id;
  r.line_id = req.line;
  r.has_expiry = (req.bit_mask & 0x04) != 0;
  r.expiry_s = req.expiry;
  r.has_target = (req.bit_mask & 0x01) != 0;
  r.target = req.address;
  r.headers = req.headers.headers;
  return r;
}

// The refusal of a register request, to the requesting application.
void refuse(ovx_rgm_pdb_st* pdb, const ovx_api_header_st& h, const ovx_register_req_st& req, ovx_u16 cause) {
  if (h.app_id == OVX_RGM_AUTO_APP_ID) return;
  ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_REGISTER_CFM, OVX_INT_MODULE_CFG, OVX_MODULE_PA, 0xFFFF, h.app_id);
  auto* p = std::get_if<ovx_register_cfm_st>(&msg.payload);
  if (p == nullptr) return;
  p->line = req.line;
  p->result = 0;
  p->bit_mask = 0x1;
  p->error_cause = pdb->cfg->network_suspended != 0 ? 272 : cause;
  if ((req.bit_mask & 0x01) != 0) {
    p->bit_mask |= 0x4;
    p->address = req.address;
  }
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = pdb->glb;
  m.payload = &msg.header;
  (void)ovx_cfg_send_to_app(&m);
}

void register_req_hdlr(ovx_cfg_pdb_st* cpdb) {
  ovx_api_header_st* h = cpdb->glb->current_api_msg;
  cpdb->cfm_due = 0;
  auto* api = reinterpret_cast<ovx_api_msg_st*>(h);
  const auto* req = std::get_if<ovx_register_req_st>(&api->payload);
  ovx_u16 ecode = 0;
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(cpdb->glb, cpdb->msg, &ecode);
  if (req == nullptr || pdb.rgm == nullptr || pdb.cfg == nullptr) {
    cpdb->result = 0;
    return;
  }
  ovx_line_data_st* line = nullptr;
  const ovx_u16 cause = check_request(&pdb, *h, *req, &line);
  if (cause != 0) {
    cpdb->result = 0;
    refuse(&pdb, *h, *req, cause);
    return;
  }
  if ((req->bit_mask & 0x01) != 0) {
    const ovx_rgm_register_req_st r = to_regm(*h, *req);
    if (ovx_rgm_register_request(&pdb, r) != OVX_SUCCESS) cpdb->result = 0;
    return;
  }
  // No user named: every user of the line registers; only one such request of an application
  // may be pending at a time.
  if (pdb.rgm->taken_contexts != 0) {
    cpdb->result = 0;
    refuse(&pdb, *h, *req, kCauseInProgress);
    return;
  }
  const std::vector<ovx_line_user_st> users = line->users;
  for (const ovx_line_user_st& u : users) {
    ovx_rgm_register_req_st r = to_regm(*h, *req);
    r.has_target = true;
    r.target = u.user;
    (void)ovx_rgm_register_request(&pdb, r);
  }
}

}  // namespace

bool ovx_cfg_requests_dispatch(ovx_cfg_pdb_st* pdb) {
  const ovx_api_header_st* h = pdb->glb->current_api_msg;
  if (h == nullptr) return false;
  switch (h->api_id) {
    case OVX_REGISTER_REQ:
      register_req_hdlr(pdb);
      return true;
    default:
      return false;
  }
}

ovx_return_t ovx_cfg_regm_timer(ovx_cfg_pdb_st* cpdb, ovx_timer_data_st* block) {
  if (block == nullptr || block->timer_kind == OVX_CFG_TIMER_NW_RETRY) return OVX_SUCCESS;
  ovx_u16 ecode = 0;
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(cpdb->glb, cpdb->msg, &ecode);
  if (pdb.rgm == nullptr) return OVX_FAILURE;
  return ovx_rgm_timer_expiry(&pdb, block);
}

ovx_return_t ovx_cfg_regm_message(ovx_cfg_pdb_st* cpdb) {
  ovx_u16 ecode = 0;
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(cpdb->glb, cpdb->msg, &ecode);
  if (pdb.rgm == nullptr) return OVX_FAILURE;
  switch (cpdb->msg->msg_id) {
    case OVX_MSG_REG_RESP: {
      const auto* resp = static_cast<const ovx_rgm_reg_resp_st*>(cpdb->msg->payload);
      return resp != nullptr ? ovx_rgm_process_reg_resp(&pdb, *resp) : OVX_FAILURE;
    }
    case OVX_MSG_NW_LOST:
      return ovx_rgm_clear_all_registrations(&pdb);
    default:
      return OVX_SUCCESS;
  }
}

// Without network contexts of their own yet, an application's network counts as active while
// the configuration's network-suspended flag is clear.
ovx_return_t ovx_cmn_check_line_registered(ovx_glb_pdb_st* glb, ovx_u32 app_id) {
  const ovx_cfg_module_data_st* c = ovx_cfg_data(glb);
  if (c == nullptr) return OVX_FAILURE;
  if (app_id != OVX_RGM_AUTO_APP_ID && ovx_cfg_fetch_app_conf(glb, app_id) == nullptr) return OVX_FAILURE;
  return c->network_suspended == 0 ? OVX_SUCCESS : OVX_FAILURE;
}

ovx_return_t ovx_dbm_check_line_users_registered(ovx_glb_pdb_st* glb, ovx_u8 line_id, ovx_u16* ecode) {
  auto* call = static_cast<ovx_call_ctx_st*>(glb->current_call_ctx);
  const ovx_app_slot_st* app = call != nullptr ? ovx_cfg_fetch_app_conf(glb, call->app_id) : nullptr;
  if (app == nullptr) return OVX_FAILURE;
  if (app->registration_done == 1) return OVX_SUCCESS;
  ovx_line_data_st* line = nullptr;
  if (ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) != OVX_SUCCESS || line == nullptr) {
    call->cause = 25;
    return OVX_FAILURE;
  }
  for (const ovx_call_ctx_st* c : line->calls) {
    if (c == nullptr) continue;
    const bool idle = c->state_byte != 0 && (c->state_byte == 1 || (c->flags & 0x1) != 0) &&
                      (c->call_kind != 7 || (c->flags & 0x200000) != 0);
    if (!idle && (c->marker & 0x2) == 0) return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}
