// The configuration module's registration requests and the registration manager's messages
// that reach module 7: OVX_REGISTER_REQ with its checks, the adapter's registration response,
// REGM's timers and the network loss; the runtime's registration checks that read REGM and the
// configuration.
#include <algorithm>

#include "ims/runtime/log.h"
#include "ims/runtime/report.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/src/cfg_handlers.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/src/shared_values.h"

namespace {

// These causes go into the report sent back to the requester. kCauseNoUsers differs from the
// others: check_request may still turn it into a success, by adding the named user to the line or,
// outside IMS mode, by dropping it.
constexpr ovx_u16 kCauseVersion = 67, kCauseCallId = 68, kCauseDestination = 70, kCauseNoUsers = 75,
                  kCauseNoKey = 76, kCauseNoRegistrar = 78, kCauseNoApp = 88, kCauseNwInactive = 123;
// Report flags of the registration manager: confirmation, the request's user, associated
// URIs, to the requester only.
constexpr ovx_u16 kRepFailure = 0x25, kRepFirstUser = 0x35;
constexpr ovx_u8 kRequestAllUsers = 5;

// Either sign is enough. The flag can be set while the list is empty; the checks then pass, but a
// request for all users finds nobody to register.
bool line_has_users(const ovx_line_data_st* line) {
  return (line->reg_flags & OVX_LINE_USER) != 0 || !line->users.empty();
}

// A user counts as present under its own address or under any address in its associated lists, so
// naming an associated URI does not lead to a second user being added.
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

// The first failing test wins, so a wrong version hides a wrong destination; ovx_cfg_header_cause
// ranks those two the other way round and does not look at the call id, which must be 0xFFFF here.
ovx_u16 check_api_header(const ovx_api_header_st& h) {
  if (h.version != 1) return kCauseVersion;
  if (h.call_id != 0xFFFF) return kCauseCallId;
  if (h.destination_id != OVX_MODULE_OVX) return kCauseDestination;
  return 0;
}

// The automatic application id skips both tests. ovx_cmn_check_line_registered is given the
// application id, not a line, and judges the networks that application is listed on.
ovx_u16 check_app(ovx_rgm_pdb_st* pdb, ovx_u32 app_id) {
  if (app_id == OVX_RGM_AUTO_APP_ID) return 0;
  if (ovx_cfg_fetch_app_conf(pdb->glb, app_id) == nullptr) return kCauseNoApp;
  if (ovx_cmn_check_line_registered(pdb->glb, app_id) != OVX_SUCCESS) return kCauseNwInactive;
  return 0;
}

// check_request depends on this order: kCauseNoUsers can come back before the key has been looked
// at, and the same cause also stands for a named user who is missing from the line.
ovx_u16 check_line_config(const ovx_line_data_st* line, const ovx_register_req_st& req) {
  if ((line->reg_flags & OVX_LINE_REGISTRAR) == 0) return kCauseNoRegistrar;
  if (!line_has_users(line)) return kCauseNoUsers;
  if ((line->reg_flags & OVX_LINE_AUTH_KEY) == 0) return kCauseNoKey;
  if ((req.bit_mask & 0x01) != 0 && !user_on_line(line, req.address)) return kCauseNoUsers;
  return 0;
}

// The register-request checks, in order; each leaves its cause. A named user that is not on
// the line is added to it in IMS mode when the line has room for another user.
ovx_u16 check_request(ovx_rgm_pdb_st* pdb, const ovx_api_header_st& h, const ovx_register_req_st& req,
                      ovx_line_data_st** line_out) {
  // The line number has not been range-checked yet. A line that cannot be fetched is judged by the
  // shared transport slots, so a bad line number can be answered with the transport cause when
  // those are closed.
  if (ovx_cmn_check_transport_server_open(pdb->glb, req.line) != OVX_SUCCESS) return ovx_cause::kTransportNotAvailable;
  if (const ovx_u16 c = check_api_header(h); c != 0) return c;
  if (req.line >= pdb->cfg->Max_lines) return OVX_CAUSE_INVALID_LINE;
  if (const ovx_u16 c = check_app(pdb, h.app_id); c != 0) return c;
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, req.line, &line, &ecode) != OVX_SUCCESS || line == nullptr) {
    return OVX_CAUSE_INVALID_LINE;
  }
  *line_out = line;
  if (pdb->cfg->per_line_transport == 2 && line->servers_open == 0) return ovx_cause::kLineNotConfigured;
  const ovx_u16 cause = check_line_config(line, req);
  // Success and every other cause leave here; only a user problem goes on to the steps below.
  if (cause != kCauseNoUsers) return cause;
  if (pdb->cfg->ims_mode != 1) return 0;
  // The key has to be tested again because check_line_config may have returned before reaching it.
  // With a limit of one user, the value the scale request demands, an empty list takes the new
  // user and a list of one keeps cause 75.
  if ((req.bit_mask & 0x01) == 0 || line->users.size() >= pdb->cfg->max_users_per_line ||
      (line->reg_flags & OVX_LINE_REGISTRAR) == 0 || (line->reg_flags & OVX_LINE_AUTH_KEY) == 0) {
    return cause;
  }
  if (ovx_dbm_add_user_to_line(pdb->glb, req.line, &req.address, &ecode) != OVX_SUCCESS) return cause;
  // Using back() relies on ovx_dbm_add_user_to_line having appended the new user at the end of
  // this same list.
  line->users.back().flags |= 0x02;
  line->reg_flags |= OVX_LINE_USER;
  return 0;
}

// Expiry and address are copied even when their mask bits, 0x04 and 0x01, are clear, so readers
// must test has_expiry and has_target first.
ovx_rgm_register_req_st to_regm(const ovx_api_header_st& h, const ovx_register_req_st& req) {
  ovx_rgm_register_req_st r;
  r.app_id = h.app_id;
  r.line_id = req.line;
  r.has_expiry = (req.bit_mask & 0x04) != 0;
  r.expiry_s = req.expiry;
  r.has_target = (req.bit_mask & 0x01) != 0;
  r.target = req.address;
  r.headers = req.headers.headers;
  r.tags = req.tags;
  return r;
}

// A failure report to the requesting application (none to the engine itself).
void report_failure(ovx_rgm_pdb_st* pdb, const ovx_rgm_register_req_st& r, ovx_u16 cause) {
  ovx_rgm_report_st rep;
  rep.app_id = r.app_id;
  rep.flags = kRepFailure;
  rep.result = 0;
  rep.cause = cause;
  rep.line = r.line_id;
  // The request belongs to the caller, so pdb points to it just while the report is made.
  pdb->req = &r;
  (void)ovx_rgm_report_to_apps(pdb, nullptr, rep);
  pdb->req = nullptr;
}

// Request and context reach the state machine through pdb rather than as arguments. The request
// pointer is cleared on return because the caller may reuse or destroy r; the context pointer
// stays set.
ovx_return_t raise_register(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const ovx_rgm_register_req_st& r) {
  pdb->req = &r;
  pdb->ctx = ctx;
  const ovx_return_t rc = ovx_rgm_raise_event(pdb, OVX_RGM_REGISTER_REQ);
  pdb->req = nullptr;
  return rc;
}

void register_req_hdlr(ovx_cfg_pdb_st* cpdb) {
  ovx_api_header_st* h = cpdb->glb->current_api_msg;
  cpdb->cfm_due = 0;
  const auto* req = ovx_cfg_request_payload<ovx_register_req_st>(cpdb);
  ovx_u16 ecode = 0;
  // Calls that are given pdb alone can leave a cause in ecode through this pointer. The resource
  // failures below read it and fall back on OVX_CAUSE_INSUFFICIENT_RESOURCES when it is still 0.
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(cpdb->glb, cpdb->msg, &ecode);
  if (req == nullptr || pdb.rgm == nullptr || pdb.cfg == nullptr) {
    cpdb->result = 0;
    return;
  }
  ovx_module_scope scope(cpdb->glb, OVX_INT_MODULE_REGM);
  ovx_line_data_st* line = nullptr;
  // Built before the checks because a refusal is reported from this converted form.
  ovx_rgm_register_req_st r = to_regm(*h, *req);
  const ovx_u16 cause = check_request(&pdb, *h, *req, &line);
  if (cause != 0) {
    cpdb->result = 0;
    report_failure(&pdb, r, cause);
    return;
  }
  if (r.has_target) {
    ovx_rgm_reg_st* ctx = nullptr;
    if (ovx_rgm_find_or_alloc_ctx(&pdb, r.target, &ctx) != OVX_SUCCESS) {
      cpdb->result = 0;
      report_failure(&pdb, r, ecode != 0 ? ecode : OVX_CAUSE_INSUFFICIENT_RESOURCES);
      return;
    }
    // A failed event lowers the result, but no report is sent from here.
    if (raise_register(&pdb, ctx, r) != OVX_SUCCESS) cpdb->result = 0;
    return;
  }
  // No user named: every user of the line registers; only one such request of an application
  // may be pending at a time.
  if (pdb.rgm->taken_contexts != 0) {
    // The counter is one for the whole manager, so a request pending for one application also
    // holds back another's request for all users. Requests that name a user have already returned
    // above.
    cpdb->result = 0;
    report_failure(&pdb, r, OVX_CAUSE_IN_PROGRESS);
    return;
  }
  // The loop walks a copy, so it stays valid even if a report or event changes the line's own
  // list.
  const std::vector<ovx_line_user_st> users = line->users;
  bool any = false;
  for (const ovx_line_user_st& u : users) {
    ovx_rgm_reg_st* ctx = nullptr;
    // A user without a context is skipped and the rest still register, so "first" below means the
    // first user who obtained one.
    if (ovx_rgm_find_or_alloc_ctx(&pdb, u.user, &ctx) != OVX_SUCCESS) continue;
    if (!any) {
      // The first user's context reports the request once; no confirmation follows it.
      ctx->lines.assign(1, r.line_id);
      ovx_rgm_register_req_st first = r;
      first.target = u.user;
      first.has_target = true;
      ovx_rgm_report_st rep;
      rep.app_id = r.app_id;
      rep.flags = kRepFirstUser;
      rep.result = 1;
      rep.request_type = kRequestAllUsers;
      rep.line = r.line_id;
      pdb.req = &first;
      pdb.ctx = ctx;
      (void)ovx_rgm_report_to_apps(&pdb, ctx, rep);
      pdb.req = nullptr;
      // The flag test keeps a context from being counted twice. The count is what refuses the next
      // request for all users.
      if (r.app_id != OVX_RGM_AUTO_APP_ID && (ctx->flags & OVX_RGM_CTX_TAKEN) == 0) {
        ctx->flags |= OVX_RGM_CTX_TAKEN;
        ++pdb.rgm->taken_contexts;
      }
    }
    any = true;
    r.has_target = true;
    r.target = u.user;
    (void)raise_register(&pdb, ctx, r);
  }
  if (!any) {
    // Reached when no user obtained a context, which includes a line whose user flag is set but
    // whose list is empty.
    cpdb->result = 0;
    r.has_target = false;
    report_failure(&pdb, r, ecode != 0 ? ecode : OVX_CAUSE_INSUFFICIENT_RESOURCES);
  }
}

// Mode 0 UDP, 1 TCP, 3 TLS: that kind's slot; mode 2 both UDP and TCP.
bool slots_open(const ovx_u16* slots, ovx_u8 mode) {
  const auto open = [&](int kind) { return slots[kind] < OVX_SSA_NO_SERVER; };
  switch (mode) {
    case 0: return open(0);
    case 1: return open(1);
    case 2: return open(0) && open(1);
    // Mode and slot numbers part here: mode 3 reads slot 2, since mode 2 stands for a pair and has
    // no slot of its own.
    case 3: return open(2);
    default: return false;
  }
}

}  // namespace

// With per-line transport the line's own servers_open decides, even if the shared slots say
// otherwise. The shared slots serve the other settings and a line that cannot be fetched.
ovx_return_t ovx_cmn_check_transport_server_open(ovx_glb_pdb_st* glb, ovx_u8 line_id) {
  const ovx_cfg_module_data_st* c = ovx_cfg_data(glb);
  if (c == nullptr) return OVX_FAILURE;
  if (c->per_line_transport == 2) {
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_line_data(glb, line_id, &line, &ecode) == OVX_SUCCESS && line != nullptr) {
      return line->servers_open == 1 ? OVX_SUCCESS : OVX_FAILURE;
    }
  }
  return slots_open(c->per_mode_transport, c->self_transport_mode) ? OVX_SUCCESS : OVX_FAILURE;
}

// The return value tells whether the request id was recognised, not whether the request succeeded;
// handlers leave their outcome in pdb. The null test matters to handlers that read the header
// without testing it again.
bool ovx_cfg_requests_dispatch(ovx_cfg_pdb_st* pdb) {
  const ovx_api_header_st* h = pdb->glb->current_api_msg;
  if (h == nullptr) return false;
  switch (h->api_id) {
    case OVX_SET_CALL_PARAM_REQ:
      (void)ovx_cfg_set_call_params(pdb);
      return true;
    case OVX_SET_SELF_ID_REQ:
      (void)ovx_cfg_set_self_id(pdb);
      return true;
    case OVX_SET_REGISTRATION_REQ:
      (void)ovx_cfg_set_registration_hdlr(pdb);
      return true;
    case OVX_GET_SYSTEM_SETTINGS_REQ:
      (void)ovx_cfg_get_system_settings_hdlr(pdb);
      return true;
    case OVX_GET_LINE_SETTINGS_REQ:
      (void)ovx_cfg_get_line_settings_hdlr(pdb);
      return true;
    case OVX_SET_LINE_PARAM_REQ:
      (void)ovx_cfg_set_line_param_hdlr(pdb);
      return true;
    case OVX_REGISTER_REQ:
      register_req_hdlr(pdb);
      return true;
    default:
      return false;
  }
}

ovx_return_t ovx_cfg_regm_timer(ovx_cfg_pdb_st* cpdb, ovx_timer_data_st* block) {
  // A network retry timer is not the registration manager's, so it ends here as a success, as does
  // a missing block.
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
    // The message id alone decides how the payload is read, so a sender of this id must supply an
    // ovx_rgm_reg_resp_st.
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
  for (const ovx_nw_info_st& n : c->networks) {
    // A suspended network counts as well as an active one, so suspension alone does not refuse an
    // application.
    if (n.in_use != 1 || (n.state != OVX_NW_ACTIVE && n.state != OVX_NW_SUSPENDED)) continue;
    if (app_id == OVX_RGM_AUTO_APP_ID) return OVX_SUCCESS;
    if (std::any_of(n.apps.begin(), n.apps.end(),
                    [&](const ovx_nw_app_entry_st& a) { return a.in_use == 1 && a.app_id == app_id; })) {
      return OVX_SUCCESS;
    }
  }
  return OVX_FAILURE;
}

// An application whose registration is done passes at once. Otherwise each call on the line must
// be idle or carry marker bit 0x2; a line without calls passes.
ovx_return_t ovx_dbm_check_line_users_registered(ovx_glb_pdb_st* glb, ovx_u8 line_id, ovx_u16* ecode) {
  auto* call = static_cast<ovx_call_ctx_st*>(glb->current_call_ctx);
  const ovx_app_slot_st* app = call != nullptr ? ovx_cfg_fetch_app_conf(glb, call->app_id) : nullptr;
  if (app == nullptr) return OVX_FAILURE;
  if (app->registration_done == 1) return OVX_SUCCESS;
  ovx_line_data_st* line = nullptr;
  if (ovx_dbm_fetch_line_data(glb, line_id, &line, ecode) != OVX_SUCCESS || line == nullptr) {
    // call cannot be null here, because app was looked up through it.
    call->cause = 25;
    return OVX_FAILURE;
  }
  for (const ovx_call_ctx_st* c : line->calls) {
    if (c == nullptr) continue;
    // For example, state 1 with kind 7 is idle only if flag 0x200000 is set, while state 0 is not
    // idle whatever the flags say.
    const bool idle = c->state_byte != 0 && (c->state_byte == 1 || (c->flags & 0x1) != 0) &&
                      (c->call_kind != 7 || (c->flags & 0x200000) != 0);
    if (!idle && (c->marker & 0x2) == 0) return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}
