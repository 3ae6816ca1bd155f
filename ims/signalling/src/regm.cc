// Registration manager: global data, contexts and application entries, the handler table and
// its handlers, sending, the REGISTER queue, durations, timers and the reports to applications.
#include "ims/signalling/src/regm.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/port_string.h"
#include "ims/runtime/report.h"
#include "ims/signalling/cfg_network.h"
#include "ims/signalling/src/cfg_handlers.h"
#include "ims/signalling/src/sic.h"

namespace {

// Replaces the route to other modules: send_to_module uses it when it is set and falls back to
// default_sender while it is null. It is one value for the whole process, not one per global data
// block, so setting it redirects the sends of every instance.
ovx_rgm_module_sender_fn g_sender = nullptr;

// Causes reported to applications.
constexpr ovx_u16 kCauseEnded = 59;
constexpr ovx_u16 kCauseNoEntry = 63;
constexpr ovx_u16 kCauseChallenge = 81;
constexpr ovx_u16 kCauseNoResponse = 82;
constexpr ovx_u16 kCauseCleared = 83;
constexpr ovx_u16 kCauseNotOwnUser = 84;
constexpr ovx_u16 kCauseReattempt = 90;
constexpr ovx_u16 kCauseLines = 100;
constexpr ovx_u16 kCauseNotRegistered = 124;
constexpr ovx_u16 kCauseOtherLine = 129;
constexpr ovx_u16 kCauseWaitingRetry = 130;
constexpr ovx_u16 kCauseSuspended = 272;
constexpr ovx_u16 kCauseSsaRefused = 238;

// Error ids.
constexpr ovx_u16 kErrNoContext = 31;
// credentials_failed raises this when preparing credentials left no cause; with a cause, the
// applications get a report that carries it instead.
constexpr ovx_u16 kErrNoAuthInfo = 236;
constexpr ovx_u16 kErrBadResponse = 237;
// raise_error tests for this id and the next by number to attach registration data in IMS mode, so
// a value changed here must be changed there as well.
constexpr ovx_u16 kErrSendRegister = 238;
constexpr ovx_u16 kErrSendDeregister = 239;

// Report flags.
constexpr ovx_u16 kRepCfm = 0x01, kRepStatus = 0x02, kRepUserReq = 0x04, kRepUserCtx = 0x08, kRepAssoc = 0x10,
                  kRepOneApp = 0x20, kRepWarning = 0x40, kRepRespHeaders = 0x80;

// 3600000 ms is one hour. Outside IMS mode it serves both as the context's default and as the
// duration of an entry whose request gave no usable expiry.
constexpr ovx_u32 kDefaultDurationNonIms = 3600000;
// 10800000 ms is three hours. It is stored per entry only; the context's own duration comes from
// the configured default in IMS mode.
constexpr ovx_u32 kEntryDurationIms = 10800000;

// The values of one report on its way from a handler through report_to_apps to send_reg_api. It is
// passed by value, so the loop over the applications can set id, line and flags per application
// and leave the caller's copy alone.
struct Report {
  ovx_u32 app_id = 0;
  ovx_u16 flags = 0;
  // 1 is success and 0 is failure; the cause enters the message only with 0.
  ovx_u8 result = 0;
  ovx_u16 cause = 0;
  // Goes out in the message's value field. In the handlers' own reports 1, 2 and 3 tell that a
  // REGISTER, an answered challenge or a de-REGISTER is still under way, and 4 that the
  // application's own de-registration was accepted.
  ovx_u8 request_type = 0;
  ovx_u8 line = 0;
};

// Only the value 1 counts as IMS mode. The mode decides much here: with it, one REGISTER is
// outstanding at a time and others queue, a context covers the configured lines, associated URIs
// match users, and unanswered REGISTERs are repeated.
bool ims(const ovx_rgm_pdb_st* pdb) { return pdb->cfg->ims_mode == 1; }

std::string registrar_text(const ovx_transport_addr_st& a) {
  if (a.type != OVX_TRANSPORT_ADDR_IPV4) return a.host_name.text;
  char text[16];
  std::snprintf(text, sizeof text, "%d%c%d%c%d%c%d", a.ipv4[0], '.', a.ipv4[1], '.', a.ipv4[2], '.', a.ipv4[3]);
  return text;
}

// The registration data of traces and errors: up to four of the context's line ids, its user
// and the registrar of its last line (traces) or of its first (errors).
ovx_trace_data_st reg_data(ovx_rgm_pdb_st* pdb, const ovx_rgm_reg_st* ctx, bool first_line) {
  // The context's base is read without a check, so callers test ctx->base first; a released
  // context has none. A line that cannot be fetched just leaves the registrar out.
  ovx_trace_data_st d;
  for (std::size_t i = 0; i < ctx->lines.size() && i < 4; ++i) ovx_trace_data_set_int(&d, static_cast<ovx_u8>(i), ctx->lines[i]);
  ovx_trace_data_set_str(&d, 0, ctx->base->user.address.text.c_str());
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (!ctx->lines.empty() &&
      ovx_dbm_fetch_line_data(pdb->glb, first_line ? ctx->lines.front() : ctx->lines.back(), &line, &ecode) ==
          OVX_SUCCESS &&
      line != nullptr) {
    ovx_trace_data_set_str(&d, 1, registrar_text(line->registrar).c_str());
  }
  return d;
}

// REGM's traces and errors are module 6's, also where the configuration module's entry runs it.
void rgm_trace(ovx_rgm_pdb_st* pdb, ovx_u16 id) {
  ovx_module_scope scope(pdb->glb, OVX_INT_MODULE_REGM);
  // Ids outside this list are raised bare, among them 356, which lies between two that carry data.
  // Listed ids also go out bare when there is no live context to describe.
  const bool with_data = (id >= 175 && id <= 179) || id == 355 || (id >= 357 && id <= 361);
  if (!with_data || pdb->ctx == nullptr || pdb->ctx->base == nullptr) {
    ovx_cmn_raise_trace(pdb->glb, id, nullptr);
    return;
  }
  const ovx_trace_data_st d = reg_data(pdb, pdb->ctx, false);
  ovx_cmn_raise_trace(pdb->glb, id, &d);
}

void raise_error(ovx_rgm_pdb_st* pdb, ovx_u16 id) {
  ovx_module_scope scope(pdb->glb, OVX_INT_MODULE_REGM);
  ovx_u16 scratch = 0;
  // The caller may have given no place for the error code, so a local one takes it then.
  ovx_u16* ecode = pdb->ecode != nullptr ? pdb->ecode : &scratch;
  if ((id != 238 && id != 239) || !ims(pdb)) {
    ovx_cmn_raise_error(pdb->glb, ecode, id, nullptr);
    return;
  }
  ovx_trace_data_st d;
  if (pdb->ctx != nullptr && pdb->ctx->base != nullptr) {
    d = reg_data(pdb, pdb->ctx, true);
  } else {
    // With no live context, the target of the request being handled stands in for the user, and a
    // fixed text stands in where there is no target either.
    const bool target = pdb->req != nullptr && pdb->req->has_target;
    ovx_trace_data_set_str(&d, 0, target ? pdb->req->target.address.text.c_str() : "Default URI");
    ovx_trace_data_set_str(&d, 1, "Dummy Registrar");
  }
  ovx_cmn_raise_error(pdb->glb, ecode, id, &d);
}

// The normal route: it looks up the module's registered entry function and calls it directly. A
// module without an entry counts as a failed send.
ovx_return_t default_sender(ovx_u8 module, ovx_internal_msg_st* msg) {
  const ovx_module_hooks_st hooks = ovx_mrm_module_hooks(module);
  return hooks.entry != nullptr ? hooks.entry(msg) : OVX_FAILURE;
}

// The message sits on this stack frame and carries the payload as a bare pointer, so the receiver
// knows the payload's type only from msg_id. Each new message id must be paired with the type its
// receiver casts to.
ovx_return_t send_to_module(ovx_rgm_pdb_st* pdb, ovx_u8 module, ovx_u16 msg_id, void* payload) {
  ovx_internal_msg_st m;
  m.msg_id = msg_id;
  m.glb_pdb = pdb->glb;
  m.payload = payload;
  return (g_sender != nullptr ? g_sender : default_sender)(module, &m);
}

// Also finds entries marked OVX_RGM_APP_REMOVED, since they still occupy their slot. Code that
// wants entries that count for the registration must test entry_active as well.
ovx_rgm_app_entry_st* find_entry(ovx_rgm_reg_st* ctx, ovx_u32 app_id) {
  for (ovx_rgm_app_entry_st& e : ctx->apps) {
    if (e.in_use == 1 && e.app_id == app_id) return &e;
  }
  return nullptr;
}

// An entry on probation stays in use but is marked removed; it gets no reports from the loop in
// report_to_apps and adds nothing to the duration until reevaluate clears the mark.
bool entry_active(const ovx_rgm_app_entry_st& e) { return e.in_use == 1 && (e.status & OVX_RGM_APP_REMOVED) == 0; }

// --- Reports -------------------------------------------------------------------------------

ovx_return_t send_reg_api(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, Report r, ovx_rgm_app_entry_st* entry) {
  // The automatic registration has no application behind it, so there is nobody to tell and that
  // counts as success. Handlers can therefore report without asking first who made the request.
  if (r.app_id == OVX_RGM_AUTO_APP_ID) return OVX_SUCCESS;
  bool cfm = (r.flags & kRepCfm) != 0;
  // On a context flagged as taken, even a requested confirmation goes out as a status indication.
  if (ctx != nullptr && (ctx->flags & OVX_RGM_CTX_TAKEN) != 0) cfm = false;
  std::vector<ovx_header_st> warning;
  if ((r.flags & kRepWarning) != 0) {
    const ovx_app_slot_st* slot = ovx_cfg_fetch_app_conf(pdb->glb, r.app_id);
    if (slot == nullptr) return OVX_FAILURE;
    // The Warning text is sent only to an application that lists this header among those it wants;
    // the others get the same report without it.
    if (std::find(slot->wanted_headers.begin(), slot->wanted_headers.end(), "Warning") != slot->wanted_headers.end() &&
        ctx != nullptr) {
      ovx_header_st h;
      h.name.text = "Warning";
      h.value.text = ctx->warning;
      warning.push_back(h);
    }
  }
  ovx_api_msg_st msg = ovx_clib_make_api_msg(cfm ? OVX_REGISTER_CFM : OVX_REGISTER_STATUS_IND, OVX_INT_MODULE_CFG,
                                             OVX_MODULE_PA, 0xFFFF, r.app_id);
  // One generic lambda fills both payload types, as they share these fields. bit_mask tells the
  // receiver which optional parts are present: 0x1 the cause, 0x2 the users with associated URIs,
  // 0x4 the address and 0x4000000 the headers.
  auto fill = [&](auto* p) {
    p->result = r.result;
    p->value = r.request_type;
    if (r.result == 0) {
      p->bit_mask |= 0x1;
      // While the network is suspended, each failure goes out with cause 272, whatever cause the
      // handler chose.
      p->error_cause = pdb->cfg->network_suspended != 0 ? kCauseSuspended : r.cause;
    }
    const ovx_address_st* user = nullptr;
    if ((r.flags & kRepUserReq) != 0 && pdb->req != nullptr && pdb->req->has_target) user = &pdb->req->target;
    if (cfm) {
      p->line = entry != nullptr ? entry->line_id : r.line;
      // In an IMS confirmation the context's user wins over the target named in the request. The
      // status branch below works the other way round and takes the context's user only when no
      // target was chosen.
      if (ims(pdb) && ctx != nullptr && ctx->base != nullptr && !ctx->base->user.address.text.empty()) {
        user = &ctx->base->user;
      }
    } else {
      p->line = r.line;
      if (user == nullptr && (r.flags & kRepUserCtx) != 0 && ctx != nullptr && ctx->base != nullptr) {
        user = &ctx->base->user;
      }
    }
    if (user != nullptr) {
      p->bit_mask |= 0x4;
      p->address = *user;
    }
    if (ims(pdb) && (r.flags & kRepAssoc) != 0 && ctx != nullptr && ctx->base != nullptr) {
      // After a move, the user and associated URIs are read from the context that took the
      // registration over, while the report still belongs to this one.
      const ovx_rgm_reg_st* from = (ctx->flags & OVX_RGM_CTX_MOVED) != 0 && ctx->moved_to != nullptr ? ctx->moved_to : ctx;
      ovx_user_st u;
      u.user = from->base != nullptr ? from->base->user : ctx->base->user;
      u.associated.addresses = from->assoc_uris;
      p->users.users.push_back(u);
      p->bit_mask |= 0x2;
    }
    std::vector<ovx_header_st> headers = warning;
    if ((r.flags & kRepRespHeaders) != 0 && entry != nullptr) {
      headers.insert(headers.end(), entry->resp_headers.begin(), entry->resp_headers.end());
    }
    if (!headers.empty()) {
      p->headers.headers = headers;
      p->bit_mask |= 0x4000000;
    }
  };
  if (cfm) {
    auto* p = std::get_if<ovx_register_cfm_st>(&msg.payload);
    if (p == nullptr) return OVX_FAILURE;
    fill(p);
  } else {
    auto* p = std::get_if<ovx_register_status_ind_st>(&msg.payload);
    if (p == nullptr) return OVX_FAILURE;
    fill(p);
    // The first status indication uses up the taken mark, so later confirmations go out as such
    // again. The count is lowered only above zero, which keeps it from wrapping.
    if (ctx != nullptr && (ctx->flags & OVX_RGM_CTX_TAKEN) != 0) {
      ctx->flags &= ~OVX_RGM_CTX_TAKEN;
      if (pdb->rgm->taken_contexts > 0) --pdb->rgm->taken_contexts;
    }
  }
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = pdb->glb;
  // The payload points into the local msg, which ends with this call, so nothing may keep the
  // pointer beyond it.
  m.payload = &msg.header;
  return ovx_cfg_send_to_app(&m);
}

ovx_return_t report_to_apps(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, Report r) {
  if ((r.flags & kRepOneApp) != 0) {
    // A report to one application must ask for exactly one of confirmation and status. The two
    // tests are equal when both or neither are set, and both cases are refused.
    if (((r.flags & kRepCfm) != 0) == ((r.flags & kRepStatus) != 0)) return OVX_FAILURE;
    ovx_rgm_app_entry_st* e = ctx != nullptr ? find_entry(ctx, r.app_id) : nullptr;
    // Marked before sending: the next loop over all applications then gives this one a status
    // indication instead of a second confirmation.
    if (e != nullptr && (r.flags & kRepCfm) != 0) e->status |= OVX_RGM_APP_CONFIRMED;
    // An application without an entry, such as one refused before it got a slot, is answered with
    // the line it named in its request.
    if (pdb->req != nullptr && e == nullptr) r.line = pdb->req->line_id;
    return send_reg_api(pdb, ctx, r, e);
  }
  r.flags |= kRepUserCtx;
  for (ovx_rgm_app_entry_st& e : ctx->apps) {
    if (!entry_active(e)) continue;
    Report one = r;
    one.app_id = e.app_id;
    one.line = e.line_id;
    one.flags = static_cast<ovx_u16>(one.flags & ~(kRepCfm | kRepStatus));
    // Each application gets one confirmation and status indications after that. Example: a new
    // entry hears of a failure by OVX_REGISTER_CFM and is marked; the next failure reaches it as
    // OVX_REGISTER_STATUS_IND.
    if ((e.status & OVX_RGM_APP_CONFIRMED) == 0 && (ctx->flags & OVX_RGM_CTX_TAKEN) == 0) {
      one.flags |= kRepCfm;
      e.status |= OVX_RGM_APP_CONFIRMED;
    } else {
      one.flags |= kRepStatus;
    }
    // The first failed send ends the loop, so applications later in the table hear nothing of this
    // report.
    if (send_reg_api(pdb, ctx, one, &e) != OVX_SUCCESS) return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t report_all(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, ovx_u16 flags, ovx_u8 result, ovx_u16 cause) {
  Report r;
  r.flags = flags;
  r.result = result;
  r.cause = cause;
  return report_to_apps(pdb, ctx, r);
}

// A report to the requesting application of the register request being handled.
ovx_return_t report_requester(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, ovx_u16 flags, ovx_u8 result, ovx_u16 cause,
                              ovx_u8 request_type) {
  // Works only while ovx_rgm_register_request has a request in hand; it sets pdb->req for the
  // handler and clears it afterwards.
  if (pdb->req == nullptr) return OVX_FAILURE;
  Report r;
  r.app_id = pdb->req->app_id;
  r.flags = flags;
  r.result = result;
  r.cause = cause;
  r.request_type = request_type;
  r.line = pdb->req->line_id;
  return report_to_apps(pdb, ctx, r);
}

// --- Timers --------------------------------------------------------------------------------

ovx_return_t stop_timer(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  // Id 0 means that no timer runs, which makes the call harmless to repeat. Senders and the
  // release path rely on this and call it without asking first.
  if (ctx->timer_id == 0) return OVX_SUCCESS;
  ovx_port_print_log("\n[REGM]: Stopping timer with timer-id = %ld\n", static_cast<long>(ctx->timer_id));
  ovx_u16 ecode = 0;
  // If stopping fails, the id and block stay in the context, because the timer may still expire
  // and hand the block to ovx_rgm_timer_expiry.
  if (ovx_cmn_stop_timer(pdb->glb, ctx->timer_id, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
  (void)ovx_dbm_free_timer_block(pdb->glb, ctx->timer, &ecode);
  ctx->timer_id = 0;
  ctx->timer = nullptr;
  return OVX_SUCCESS;
}

ovx_return_t start_timer(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, ovx_u8 type, ovx_u32 ms, ovx_u32* id,
                         ovx_timer_data_st** block) {
  ovx_u16 ecode = 0;
  ovx_timer_data_st* t = nullptr;
  if (ovx_dbm_get_timer_block(pdb->glb, &t, &ecode) != OVX_SUCCESS || t == nullptr) return OVX_FAILURE;
  t->timer_kind = type;
  t->owner_module = OVX_INT_MODULE_CFG;
  // ovx_rgm_timer_expiry casts this back to the context record. The records must therefore keep
  // their addresses while a timer runs.
  t->timer_ctx = ctx;
  t->glb_pdb = pdb->glb;
  // The wakeup is set 1.5 s ahead of the expiry: for 600000 ms it is asked for at 598500 ms. The
  // test also keeps the unsigned subtraction from wrapping for short timers.
  if (ms > 1500) (void)ovx_port_set_wakeup_time(pdb->glb, ms - 1500, OVX_RGM_WAKEUP_VALUE);
  if (ovx_cmn_start_timer(pdb->glb, t, ms, id, &ecode) != OVX_SUCCESS) {
    (void)ovx_dbm_free_timer_block(pdb->glb, t, &ecode);
    return OVX_FAILURE;
  }
  *block = t;
  return OVX_SUCCESS;
}

ovx_return_t start_expire_timer(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, ovx_u32 granted) {
  // Turns the granted time into the time to wait before refreshing. With 3600000 ms granted, the
  // timer runs for 3000000 ms.
  const ovx_u32 run = ovx_rgm_refresh_run(ims(pdb), granted);
  ovx_port_print_log("[REGM] Register Expire duration Calculated as %d ms\n", static_cast<int>(run));
  if (start_timer(pdb, ctx, OVX_RGM_TIMER_EXPIRE, run, &ctx->timer_id, &ctx->timer) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  ovx_port_print_log("\n[REGM]: Regn Expire Timer Started timer-type = %d oftimer-id = %ld and duration = %ld ms\n",
                     OVX_RGM_TIMER_EXPIRE, static_cast<long>(ctx->timer_id), static_cast<long>(run));
  return OVX_SUCCESS;
}

// The retry timer runs the configured retry time in both modes: a retry after 0 ms would send
// REGISTER after REGISTER to a registrar that refuses them.
ovx_return_t start_retry_timer(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  const ovx_u32 ms = pdb->cfg->registration_retry_timer;
  if (start_timer(pdb, ctx, OVX_RGM_TIMER_RETRY, ms, &ctx->timer_id, &ctx->timer) != OVX_SUCCESS) return OVX_FAILURE;
  ovx_port_print_log("\n[REGM]: Started timer-type = %d oftimer-id = %ld and duration = %ld ms\n",
                     OVX_RGM_TIMER_RETRY, static_cast<long>(ctx->timer_id), static_cast<long>(ms));
  return OVX_SUCCESS;
}

// --- Queue ---------------------------------------------------------------------------------

ovx_u8 max_contexts(const ovx_rgm_pdb_st* pdb) {
  // Queue numbers are bytes that run from 1 to this limit, and 0 means not queued. The clamp gives
  // at least 1 while the records are not yet sized and at most 255 for larger pools.
  return static_cast<ovx_u8>(std::clamp<std::size_t>(pdb->rgm->regs.size(), 1, 255));
}

// Steps round the ring of numbers without touching 0. With five contexts, 4 is followed by 5 and 5
// by 1.
ovx_u8 next_number(const ovx_rgm_pdb_st* pdb, ovx_u8 n) { return n >= max_contexts(pdb) ? 1 : static_cast<ovx_u8>(n + 1); }
ovx_u8 prev_number(const ovx_rgm_pdb_st* pdb, ovx_u8 n) { return n <= 1 ? max_contexts(pdb) : static_cast<ovx_u8>(n - 1); }

// Records without a base are free slots and are skipped. A null result means that no context holds
// this number.
ovx_rgm_reg_st* queued_with(ovx_rgm_pdb_st* pdb, ovx_u8 number) {
  for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
    if (r.base != nullptr && r.queue_number == number) return &r;
  }
  return nullptr;
}

// Runs after an answer to let the next waiting context send. Example with five contexts, A holding
// 1, B holding 2 and the last number 2: an answer to a context without a number sends A, A's
// answer then sends B, and B's answer empties the queue.
void serve_queue(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* answered) {
  // A context keeps its number while its own request is outstanding, since that number tells here
  // who comes next. It must be read before it is cleared.
  const ovx_u8 number = answered != nullptr ? answered->queue_number : 0;
  if (answered != nullptr) {
    answered->queue_number = 0;
    answered->flags &= ~OVX_RGM_CTX_QUEUED;
  }
  ovx_rgm_glb_data_st* g = pdb->rgm;
  // A last number of 0 means that nobody waits. If the answered context held the last number it
  // was the end of the line, and numbering starts again from 1.
  if (g->last_queue_number == 0 || number == g->last_queue_number) {
    g->last_queue_number = 0;
    return;
  }
  // The handler of the answer may have sent a new REGISTER already, for example with credentials
  // after a challenge. The waiting contexts then stay in line until that one is answered.
  if (g->register_outstanding != 0) return;
  // The next context in line: the one after the answered number, or the oldest queued one
  // when the answered context never held a number.
  ovx_rgm_reg_st* next = nullptr;
  if (number != 0) {
    next = queued_with(pdb, next_number(pdb, number));
  } else {
    // The search starts just behind the last number given and goes once round the ring, so it
    // meets the oldest number first. With five contexts, the last number 2 and the numbers 5, 1
    // and 2 in use, it tries 3 and 4 and then finds 5.
    for (ovx_u8 n = next_number(pdb, g->last_queue_number), i = 0; i < max_contexts(pdb) && next == nullptr;
         n = next_number(pdb, n), ++i) {
      next = queued_with(pdb, n);
    }
  }
  if (next == nullptr) return;
  // The send helpers raise errors and traces about pdb->ctx, so it names the next context during
  // the send and is put back for the caller.
  ovx_rgm_reg_st* saved = pdb->ctx;
  pdb->ctx = next;
  // Only the flag goes; the number stays until this context's own answer arrives.
  next->flags &= ~OVX_RGM_CTX_QUEUED;
  // A waiting context does not record which request it wanted. Duration 0 marks a de-registration,
  // which is why ovx_rgm_send_deregister sets it before queueing.
  if (next->duration_ms != 0) {
    (void)ovx_rgm_send_register(pdb, next);
  } else {
    (void)ovx_rgm_send_deregister(pdb, next);
  }
  pdb->ctx = saved;
}

// A queued context leaves the queue: the ones after it move up by one so that the numbers stay
// without a gap.
void leave_queue(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  ovx_rgm_glb_data_st* g = pdb->rgm;
  if (ctx->queue_number == 0) return;
  const ovx_u8 gone = ctx->queue_number;
  ctx->queue_number = 0;
  ctx->flags &= ~OVX_RGM_CTX_QUEUED;
  if (g->last_queue_number == 0) return;
  // Walks from the freed number to the last one and hands each number to the context after it.
  // When 2 leaves the numbers 1 to 4, the context with 3 gets 2 and the one with 4 gets 3.
  for (ovx_u8 n = gone; n != g->last_queue_number;) {
    const ovx_u8 after = next_number(pdb, n);
    if (ovx_rgm_reg_st* r = queued_with(pdb, after)) r->queue_number = n;
    n = after;
  }
  g->last_queue_number = g->last_queue_number == gone ? 0 : prev_number(pdb, g->last_queue_number);
  if (std::none_of(g->regs.begin(), g->regs.end(), [](const ovx_rgm_reg_st& r) { return r.queue_number != 0; })) {
    g->last_queue_number = 0;
  }
}

// --- Contexts ------------------------------------------------------------------------------

void clear_credentials(ovx_rgm_reg_st* ctx) {
  // Assigning empty structures drops the credentials and the stored challenge together, so that
  // the next preparation starts without the old challenge.
  ctx->cred = ovx_rgm_auth_data_st{};
  ctx->challenge = ovx_rgm_auth_data_st{};
}

ovx_return_t drop_call_object(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  ovx_ssa_drop_register_call(ctx);
  ovx_internal_msg_st* saved = pdb->msg;
  const ovx_return_t r = send_to_module(pdb, OVX_INT_MODULE_SSA, OVX_MSG_SSA_DROP_REGISTER, ctx);
  pdb->msg = saved;
  return r;
}

// The reg subscription's versions and flags are module 23's; REGM's record only says that it
// asked for one (`reg_event_ctx` names REGM's global data then).
ovx_return_t send_reg_event_subscribe(ovx_rgm_pdb_st* pdb) {
  ovx_sic_req_st req;
  if (ovx_sic_reg_event_request(pdb->glb, &req) != OVX_SUCCESS) return OVX_SUCCESS;  // no associated URI
  const ovx_return_t r = send_to_module(pdb, OVX_INT_MODULE_SIC, OVX_MSG_SIC_REG_SUBSCRIBE, &req);
  // The mark is set only after a successful send. While it is null, the next successful
  // registration tries the subscription again.
  if (r == OVX_SUCCESS) pdb->rgm->reg_event_ctx = pdb->rgm;
  return r;
}

void clear_reg_event_subscription(ovx_rgm_pdb_st* pdb) {
  if (pdb->rgm->reg_event_ctx == nullptr) return;
  // The mark goes before the message, so that a call that comes back here during the send finds
  // nothing left to clear.
  pdb->rgm->reg_event_ctx = nullptr;
  ovx_sic_clear_subs_st req;
  req.event_package.text = "reg";
  req.call_id = OVX_SIC_REG_CALL_ID;
  req.app_id = OVX_SIC_REG_APP_ID;
  (void)send_to_module(pdb, OVX_INT_MODULE_SIC, OVX_MSG_SIC_CLEAR_SUBS, &req);
  ovx_port_print_log("\n[ovx_rgm_send_clear_subs_on_dereg]: Reg Event Subs CTX Cleared!! \n");
}

ovx_return_t alloc_ctx(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st** out) {
  ovx_rgm_ctx_st* base = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_alloc_rgm_ctx(pdb->glb, &base, &ecode) != OVX_SUCCESS || base == nullptr) {
    raise_error(pdb, kErrNoContext);
    return OVX_FAILURE;
  }
  // The pool block and the record in regs are two halves of one context, joined by index. If the
  // record cannot be found, the block goes back to the pool at once and does not leak.
  ovx_rgm_reg_st* r = ovx_rgm_reg_of(pdb->glb, base);
  if (r == nullptr) {
    (void)ovx_dbm_dealloc_rgm_ctx(pdb->glb, base, &ecode);
    raise_error(pdb, kErrNoContext);
    return OVX_FAILURE;
  }
  *r = ovx_rgm_reg_st{};
  r->base = base;
  // All entry slots are created here and are not added later. update_ctx_from_req therefore
  // refuses an application once each slot is in use.
  r->apps.resize(std::max<std::size_t>(pdb->cfg->apps.size(), pdb->cfg->max_apps));
  *out = r;
  return OVX_SUCCESS;
}

void fill_entry(ovx_rgm_pdb_st* pdb, ovx_rgm_app_entry_st* e, const ovx_rgm_register_req_st& req) {
  e->app_id = req.app_id;
  e->line_id = req.line_id;
  e->duration_ms = ovx_rgm_entry_duration(pdb, req);
  e->headers = req.headers;
  e->tags = req.tags;
  // The bits tell which lists are filled: 0x4000000 for headers, the same bit that reports use for
  // them, and 0x8000000 for tags.
  e->list_bits = (req.headers.empty() ? 0 : 0x4000000) | (req.tags.tags.empty() ? 0 : 0x8000000);
  if (req.has_target) e->target = req.target;
  e->in_use = 1;
}

// Merges a request into a context. Once the context has left the idle state, only the
// application's entry and its line are added; an idle context also gets its user, lines and
// registrar. The only cause set here is the one for a full table, so callers must expect 0 after
// other failures.
ovx_return_t update_ctx_from_req(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const ovx_rgm_register_req_st& req) {
  if (ctx->state != OVX_RGM_00_IDLE) {
    if (req.app_id != OVX_RGM_AUTO_APP_ID) {
      ovx_rgm_app_entry_st* e = find_entry(ctx, req.app_id);
      // A repeated request from the same application overwrites its entry. This also clears the
      // confirmed mark, so the application is confirmed afresh when the registration succeeds.
      if (e == nullptr) {
        auto free = std::find_if(ctx->apps.begin(), ctx->apps.end(), [](const auto& a) { return a.in_use == 0; });
        if (free == ctx->apps.end()) {
          pdb->cause = kCauseNoEntry;
          return OVX_FAILURE;
        }
        e = &*free;
      }
      *e = ovx_rgm_app_entry_st{};
      fill_entry(pdb, e, req);
    }
    if (std::find(ctx->lines.begin(), ctx->lines.end(), req.line_id) == ctx->lines.end()) {
      ctx->lines.push_back(req.line_id);
    }
    return OVX_SUCCESS;
  }
  if (req.has_target) ctx->base->user = req.target;
  ctx->lines.clear();
  if (ims(pdb)) {
    // An IMS context covers the configured lines from 0 upward, whichever line the request named.
    // With Max_lines 2 the list is 0, 1.
    for (ovx_u8 i = 0; i < pdb->cfg->Max_lines; ++i) ctx->lines.push_back(i);
  } else {
    ctx->lines.push_back(req.line_id);
  }
  // With Max_lines 0 the list would be empty, and front() below needs at least one element.
  if (ctx->lines.empty()) ctx->lines.push_back(req.line_id);
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  // The first line supplies the registrar for the whole context. An address type outside 1 to 3 is
  // refused here, before anything is sent.
  if (ovx_dbm_fetch_line_data(pdb->glb, ctx->lines.front(), &line, &ecode) != OVX_SUCCESS || line == nullptr ||
      line->registrar.type < 1 || line->registrar.type > 3) {
    return OVX_FAILURE;
  }
  ctx->registrar = line->registrar;
  // The base record takes at most 8 line ids, while ctx->lines may hold more. The copy below uses
  // the same bound and so stays inside its array.
  ctx->base->num_lines = static_cast<ovx_u8>(std::min<std::size_t>(ctx->lines.size(), 8));
  std::copy_n(ctx->lines.begin(), ctx->base->num_lines, ctx->base->lines);
  if (req.app_id != OVX_RGM_AUTO_APP_ID && !ctx->apps.empty() && ctx->apps.front().in_use == 0) {
    fill_entry(pdb, &ctx->apps.front(), req);
  }
  return OVX_SUCCESS;
}

// Zero means that a line has no duration of its own, and such lines are skipped. With 0, 60000 and
// 30000 the result is 30000; if no line has one it is 0. *ok is written only on failure, so the
// caller sets it to true first.
ovx_u32 smallest_line_duration(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, bool* ok) {
  ovx_u32 best = 0;
  for (ovx_u8 id : ctx->lines) {
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_line_data(pdb->glb, id, &line, &ecode) != OVX_SUCCESS || line == nullptr) {
      *ok = false;
      return 0;
    }
    if (line->reg_duration_ms != 0 && (best == 0 || line->reg_duration_ms < best)) best = line->reg_duration_ms;
  }
  return best;
}

// Preparing the credentials failed: the cause goes to every application, or error 236 when
// there is none; the context is released.
void credentials_failed(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  if (pdb->cause != 0) {
    (void)report_all(pdb, ctx, kRepUserCtx, 0, pdb->cause);
  } else {
    raise_error(pdb, kErrNoAuthInfo);
  }
  (void)ovx_rgm_dealloc_ctx(pdb, ctx);
}

// After a failure report: an automatic context waits for its retry timer, another is released.
void after_failure(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  if (ctx->automatic == 1) {
    // State and flag belong together: retry_timer_expiry does nothing unless it finds this state,
    // the flag and an automatic context.
    ctx->state = OVX_RGM_02_UNREGISTERED;
    ctx->flags |= OVX_RGM_CTX_RETRY_TIMER;
    // If the timer cannot be started, nothing would wake the context again, so it falls through to
    // the release.
    if (start_retry_timer(pdb, ctx) == OVX_SUCCESS) return;
  }
  (void)ovx_rgm_dealloc_ctx(pdb, ctx);
}

// Re-evaluation after a success and at the end of a de-registration; *kept tells whether the
// context was released (false) or has a REGISTER sent or queued (true).
ovx_return_t reevaluate(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, bool* released, bool* sent) {
  *released = false;
  *sent = false;
  // Without the mark the call changes nothing and reports neither a release nor a send. dereg_resp
  // takes that as the sign to release the context itself.
  const bool pending = (ctx->flags & OVX_RGM_CTX_REEVALUATE) != 0;
  if (pending) {
    for (ovx_rgm_app_entry_st& e : ctx->apps) {
      // Applications held back on probation count again from here. Their confirmed mark goes too,
      // so that they receive a new confirmation.
      if ((e.status & OVX_RGM_APP_REMOVED) != 0) e.status &= ~(OVX_RGM_APP_REMOVED | OVX_RGM_APP_CONFIRMED);
    }
    if (std::none_of(ctx->apps.begin(), ctx->apps.end(), [](const auto& e) { return e.in_use == 1; }) &&
        ctx->automatic == 0) {
      (void)ovx_rgm_dealloc_ctx(pdb, ctx);
      *released = true;
      return OVX_SUCCESS;
    }
  }
  // Cleared before the send, so that the answer to that REGISTER does not start another round.
  ctx->flags &= ~OVX_RGM_CTX_REEVALUATE;
  if (!pending) return OVX_SUCCESS;
  if (ovx_rgm_compute_duration(pdb, ctx) != OVX_SUCCESS) return OVX_FAILURE;
  if (ctx->duration_ms == 0) {
    // No active application and no automatic registration: there is nothing to register, and the
    // caller decides what becomes of the context.
    if (ctx->automatic == 0) return OVX_SUCCESS;
    ctx->duration_ms = ovx_rgm_default_duration(pdb);
  }
  *sent = true;
  return ovx_rgm_send_register(pdb, ctx);
}

// --- Handlers ------------------------------------------------------------------------------

ovx_return_t unexpected_event(ovx_rgm_pdb_st* pdb) {
  // Each table cell without a handler of its own leads here. An event that does not fit the state
  // leaves a trace and returns success with the context unchanged.
  rgm_trace(pdb, 174);
  return OVX_SUCCESS;
}

ovx_return_t request_pending_as(ovx_rgm_pdb_st* pdb, ovx_u8 type) {
  // A new request is not queued behind the one under way: the application is told that it is in
  // progress, its data is not stored, and it has to ask again.
  return report_requester(pdb, pdb->ctx, kRepCfm | kRepUserCtx | kRepAssoc | kRepOneApp, 0, OVX_CAUSE_IN_PROGRESS, type);
}
ovx_return_t request_pending(ovx_rgm_pdb_st* pdb) { return request_pending_as(pdb, 1); }
ovx_return_t request_while_auth(ovx_rgm_pdb_st* pdb) { return request_pending_as(pdb, 2); }
ovx_return_t request_while_dereg(ovx_rgm_pdb_st* pdb) { return request_pending_as(pdb, 3); }

constexpr ovx_u16 kRepRequester = kRepCfm | kRepUserReq | kRepOneApp;  // 0x25

ovx_return_t register_req_00(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  const ovx_rgm_register_req_st& req = *pdb->req;
  // A queued context can still be in the idle state, because a queued REGISTER does not change the
  // state. A second request then gets the same answer as while waiting for a response.
  if (ims(pdb) && ctx->queue_number != 0) return request_pending(pdb);
  // Reports first and releases second, since the report still reads the context. Callers must not
  // touch ctx after this.
  auto refuse = [&](ovx_u16 cause) {
    (void)report_requester(pdb, ctx, kRepRequester, 0, cause, 0);
    (void)ovx_rgm_dealloc_ctx(pdb, ctx);
    return OVX_FAILURE;
  };
  // Expiry 0 asks for a de-registration, and an idle context has nothing registered to end.
  if (req.has_expiry && req.expiry_s == 0) return refuse(kCauseNotRegistered);
  if (req.has_target && req.target.address_type == 3 && req.target.address.text.find('@') == std::string::npos) {
    return refuse(kCauseNotRegistered);
  }
  // A full entry table leaves its own cause; the other failures concern the line data and leave 0,
  // which becomes the cause for lines.
  if (update_ctx_from_req(pdb, ctx, req) != OVX_SUCCESS) return refuse(pdb->cause != 0 ? pdb->cause : kCauseLines);
  pdb->cause = 0;
  if (ovx_rgm_prepare_credentials(pdb) != OVX_SUCCESS) {
    if (pdb->cause == 0) raise_error(pdb, kErrNoAuthInfo);
    return refuse(pdb->cause);
  }
  if (req.app_id == OVX_RGM_AUTO_APP_ID) {
    if (pdb->cfg->auto_register != 1) {
      (void)ovx_rgm_dealloc_ctx(pdb, ctx);
      return OVX_SUCCESS;
    }
    // The automatic mark keeps the context alive without applications: after a failure it waits
    // for the retry timer, and reevaluate does not release it.
    ctx->automatic = 1;
    ctx->duration_ms = ovx_rgm_default_duration(pdb);
    return ovx_rgm_send_register(pdb, ctx);
  }
  if (ovx_rgm_compute_duration(pdb, ctx) != OVX_SUCCESS) return refuse(pdb->cause);
  if (ctx->duration_ms == 0) return OVX_SUCCESS;
  return ovx_rgm_send_register(pdb, ctx);
}

ovx_return_t remove_app_entry(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, ovx_u32 app_id) {
  // The user's calls are cleared while the entry is still there, and only if the application
  // really has one.
  if (ims(pdb) && find_entry(ctx, app_id) != nullptr) (void)ovx_cfg_clear_rgm_user_calls(pdb->glb, ctx);
  bool removed = false;
  for (ovx_rgm_app_entry_st& e : ctx->apps) {
    if (e.in_use == 1 && e.app_id == app_id) {
      e = ovx_rgm_app_entry_st{};
      removed = true;
    }
  }
  const bool removed_left = std::any_of(ctx->apps.begin(), ctx->apps.end(), [](const auto& e) {
    return e.in_use == 1 && (e.status & OVX_RGM_APP_REMOVED) != 0;
  });
  // The probation mark is kept while something still waits for the probation timer: an entry
  // marked removed, an automatic registration, or one whose last contact event was probation (4).
  if (!removed_left && ctx->automatic == 0 && ctx->auto_reginfo_event != 4) ctx->flags &= ~OVX_RGM_CTX_PROBATION;
  return removed ? OVX_SUCCESS : OVX_FAILURE;
}

ovx_return_t register_req_02(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  const ovx_rgm_register_req_st& req = *pdb->req;
  // No REGISTER is sent for new requests in this state. An application may only withdraw, and
  // others are told that the context is waiting for its retry.
  if (!(req.has_expiry && req.expiry_s == 0)) return report_requester(pdb, ctx, kRepRequester, 0, kCauseWaitingRetry, 0);
  ovx_rgm_app_entry_st* e = find_entry(ctx, req.app_id);
  if (e == nullptr) return report_requester(pdb, ctx, kRepRequester, 0, kCauseNotRegistered, 0);
  if (e->line_id != req.line_id) return report_requester(pdb, ctx, kRepRequester, 0, kCauseOtherLine, 0);
  (void)report_requester(pdb, ctx, kRepRequester, 1, 0, 4);
  (void)remove_app_entry(pdb, ctx, req.app_id);
  return OVX_SUCCESS;
}

ovx_return_t deregister_app(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  const ovx_rgm_register_req_st& req = *pdb->req;
  ovx_rgm_app_entry_st* e = find_entry(ctx, req.app_id);
  if (e == nullptr || e->line_id != req.line_id) {
    return report_requester(pdb, ctx, kRepRequester, 0, kCauseNotRegistered, 0);
  }
  (void)report_requester(pdb, ctx, kRepRequester, 1, 0, 4);
  (void)remove_app_entry(pdb, ctx, req.app_id);
  // The duration is worked out again without the removed entry. A value other than 0 means that
  // others still need the registration, so it is refreshed instead of ended.
  if (ovx_rgm_compute_duration(pdb, ctx) != OVX_SUCCESS) return OVX_FAILURE;
  if (ctx->duration_ms != 0) return ovx_rgm_send_register(pdb, ctx);
  // Entries on probation keep the context. It stops refreshing and rests as unregistered until the
  // probation timer expires.
  if ((ctx->flags & OVX_RGM_CTX_PROBATION) != 0) {
    (void)stop_timer(pdb, ctx);
    ctx->state = OVX_RGM_02_UNREGISTERED;
    return OVX_SUCCESS;
  }
  if (!ims(pdb) || pdb->cfg->auto_register != 1) {
    (void)stop_timer(pdb, ctx);
    (void)ovx_rgm_prepare_credentials(pdb);
    return ovx_rgm_send_deregister(pdb, ctx);
  }
  // The last application has gone, but IMS mode with automatic registration keeps the user
  // registered, so the context carries on as the automatic one.
  ctx->automatic = 1;
  ctx->duration_ms = ovx_rgm_default_duration(pdb);
  return ovx_rgm_send_register(pdb, ctx);
}

// Matches the registered user or one of its associated URIs, so a request for another identity of
// the same registration finds this context instead of opening a second one.
bool user_in_ctx(const ovx_rgm_reg_st* ctx, const ovx_address_st& a) {
  if (ctx->base != nullptr && ovx_dbm_compare_address(ctx->base->user, a)) return true;
  return std::any_of(ctx->assoc_uris.begin(), ctx->assoc_uris.end(),
                     [&](const ovx_address_st& u) { return ovx_dbm_compare_address(u, a); });
}

ovx_return_t register_req_03(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  const ovx_rgm_register_req_st& req = *pdb->req;
  if (req.app_id == OVX_RGM_AUTO_APP_ID) return OVX_SUCCESS;
  if (req.has_expiry && req.expiry_s == 0) return deregister_app(pdb);
  // A registered IMS context serves only its own user and associated URIs. The check comes before
  // update_ctx_from_req, so a refused request leaves no entry behind.
  if (ims(pdb) && req.has_target && !user_in_ctx(ctx, req.target)) {
    return report_requester(pdb, ctx, kRepCfm | kRepUserCtx | kRepAssoc | kRepOneApp, 0, kCauseNotOwnUser, 0);
  }
  if (update_ctx_from_req(pdb, ctx, req) != OVX_SUCCESS) {
    // In this state the only failure is a full entry table, which has set the cause.
    return report_requester(pdb, ctx, kRepCfm | kRepUserCtx | kRepAssoc | kRepOneApp, 0, pdb->cause, 0);
  }
  pdb->cause = 0;
  if (ovx_rgm_prepare_credentials(pdb) != OVX_SUCCESS || ovx_rgm_compute_duration(pdb, ctx) != OVX_SUCCESS) {
    if (pdb->cause != 0) (void)report_requester(pdb, ctx, kRepCfm | kRepOneApp, 0, pdb->cause, 0);
    return OVX_FAILURE;
  }
  if (ctx->duration_ms != 0) return ovx_rgm_send_register(pdb, ctx);
  if ((ctx->flags & OVX_RGM_CTX_PROBATION) != 0) {
    (void)stop_timer(pdb, ctx);
    ctx->state = OVX_RGM_02_UNREGISTERED;
  }
  return OVX_SUCCESS;
}

ovx_return_t copy_line_settings(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  if (ctx->lines.empty()) return OVX_FAILURE;
  ovx_line_data_st* auth = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, ctx->lines.back(), &auth, &ecode) != OVX_SUCCESS || auth == nullptr) {
    return OVX_FAILURE;
  }
  for (ovx_u8 id : ctx->lines) {
    ovx_line_data_st* line = nullptr;
    if (ovx_dbm_fetch_line_data(pdb->glb, id, &line, &ecode) != OVX_SUCCESS || line == nullptr) return OVX_FAILURE;
    // Each line of the context gets the time the registrar granted. It can be used later as the
    // smallest line duration.
    line->reg_duration_ms = pdb->granted_ms;
    // The key and password of the context's last line are copied to all its lines, each only if
    // its flag (0x08 or 0x10) says it is present. The flag is set together with the value.
    if ((auth->reg_flags & 0x08) != 0) {
      line->auth_key = auth->auth_key;
      line->reg_flags |= 0x08;
    }
    if ((auth->reg_flags & 0x10) != 0) {
      line->auth_password = auth->auth_password;
      line->reg_flags |= 0x10;
    }
  }
  return OVX_SUCCESS;
}

ovx_return_t success_resp(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  // Done before the state changes: if a line cannot be fetched, the success is turned into a
  // failure for the applications and the context is released.
  if (copy_line_settings(pdb, ctx) != OVX_SUCCESS) {
    (void)report_all(pdb, ctx, kRepUserCtx | kRepAssoc, 0, kCauseLines);
    raise_error(pdb, kErrSendRegister);
    (void)ovx_rgm_dealloc_ctx(pdb, ctx);
    return OVX_FAILURE;
  }
  ctx->challenge_count = 0;
  ctx->state = OVX_RGM_03_REGISTERED;
  if (ims(pdb)) ctx->timeout_count = 0;
  if (ims(pdb) && pdb->rgm->reg_event_ctx == nullptr) (void)send_reg_event_subscribe(pdb);
  Report r;
  r.flags = kRepCfm | kRepUserCtx | kRepAssoc | kRepOneApp | kRepRespHeaders;  // 0xB9
  r.result = 1;
  bool any = false;
  for (ovx_rgm_app_entry_st& e : ctx->apps) {
    if (!entry_active(e)) continue;
    any = true;
    // Set on each success, also for applications confirmed earlier. ovx_rgm_dealloc_ctx sets it
    // back to 0 when the context goes.
    if (ovx_app_slot_st* slot = ovx_cfg_fetch_app_conf(pdb->glb, e.app_id)) slot->registration_done = 1;
    // A refresh also ends here; applications that were confirmed before are not told again.
    if ((e.status & OVX_RGM_APP_CONFIRMED) != 0) continue;
    e.status |= OVX_RGM_APP_CONFIRMED;
    r.app_id = e.app_id;
    r.line = e.line_id;
    (void)send_reg_api(pdb, ctx, r, &e);
  }
  if (!any && pdb->cfg->auto_register == 1) ovx_port_print_log("\n Auto Register Succeeded!! \n");
  ctx->flags |= OVX_RGM_CTX_REGISTERED_BEFORE;
  (void)start_expire_timer(pdb, ctx, pdb->granted_ms);
  bool released = false, sent = false;
  // Comes after the timer start: if a new REGISTER is sent, ovx_rgm_send_register stops the timer
  // just started. In the other order a refresh timer would run beside an outstanding REGISTER.
  return reevaluate(pdb, ctx, &released, &sent);
}

// Acts on the marks that contact_event left while the contacts of a document were handled one by
// one. Doing it once at the end gives one timer with the longest wait and one REGISTER, however
// many contacts were named.
ovx_return_t apply_reginfo_result(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  pdb->ctx = ctx;
  if ((ctx->flags & OVX_RGM_CTX_PROBATION) != 0) {
    ovx_u16 ecode = 0;
    // A further document restarts the wait from the beginning. The block is freed only once the
    // timer has stopped, as an expiry would free it itself.
    if (ctx->probation_timer_id != 0 && ovx_cmn_stop_timer(pdb->glb, ctx->probation_timer_id, &ecode) == OVX_SUCCESS) {
      (void)ovx_dbm_free_timer_block(pdb->glb, ctx->probation_timer, &ecode);
    }
    ctx->probation_timer_id = 0;
    ctx->probation_timer = nullptr;
    if (start_timer(pdb, ctx, OVX_RGM_TIMER_PROBATION, ctx->probation_ms, &ctx->probation_timer_id,
                    &ctx->probation_timer) == OVX_SUCCESS) {
      ovx_port_print_log("\n[REGM]: Started timer-type = %d of                     timer-id = %ld and duration = %ld ms\n",
                         OVX_RGM_TIMER_PROBATION, static_cast<long>(ctx->probation_timer_id),
                         static_cast<long>(ctx->probation_ms));
      const bool app_left = std::any_of(ctx->apps.begin(), ctx->apps.end(), [](const auto& e) {
        return e.in_use == 1 && (e.status & OVX_RGM_APP_REMOVED) == 0;
      });
      // When the automatic registration itself was put on probation and no active application
      // remains, nothing needs the refresh, so the context waits as unregistered.
      if (ctx->automatic == 0 && ctx->auto_reginfo_event == 4 && !app_left && ctx->state == OVX_RGM_03_REGISTERED) {
        (void)stop_timer(pdb, ctx);
        ctx->state = OVX_RGM_02_UNREGISTERED;
      }
    }
  }
  if ((ctx->flags & OVX_RGM_CTX_DEACTIVATED) != 0) {
    // Cleared once acted on, so that a later document does not register the context again.
    ctx->flags &= ~OVX_RGM_CTX_DEACTIVATED;
    if (ovx_rgm_compute_duration(pdb, ctx) != OVX_SUCCESS) return OVX_FAILURE;
    if (ctx->duration_ms != 0) return ovx_rgm_send_register(pdb, ctx);
  }
  return OVX_SUCCESS;
}

ovx_return_t failure_resp(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  (void)report_all(pdb, ctx, 0, 0, kCauseReattempt);
  after_failure(pdb, ctx);
  return OVX_SUCCESS;
}

ovx_return_t failure_no_reattempt(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  // probation_timer_expiry leaves an unregistered context with this mark alone, so the end of a
  // probation does not register again after a final failure.
  ctx->flags |= OVX_RGM_CTX_FAILURE_REPORTED;
  ovx_u16 cause = 170;
  // Maps the failure type that ovx_rgm_process_reg_resp stored to the cause for applications: 6
  // becomes 160, 8 becomes 167, and a value not listed keeps 170.
  switch (pdb->cause) {
    case 6: cause = 160; break;
    case 7: cause = kCauseChallenge; break;
    case 8: cause = 167; break;
    case 9: cause = 168; break;
    case 10: cause = 169; break;
    case 11: cause = 171; break;
    default: break;
  }
  ovx_u16 flags = 0;
  // The mark is used once, so a later failure does not repeat an old Warning text.
  if ((ctx->flags & OVX_RGM_CTX_WARNING) != 0) {
    ctx->flags &= ~OVX_RGM_CTX_WARNING;
    flags |= kRepWarning;
  }
  (void)report_all(pdb, ctx, flags, 0, cause);
  after_failure(pdb, ctx);
  return OVX_SUCCESS;
}

ovx_return_t answer_challenge(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  pdb->cause = 0;
  // credentials_failed releases the context, so nothing after it may use ctx.
  if (ovx_rgm_prepare_credentials(pdb) != OVX_SUCCESS) {
    credentials_failed(pdb, ctx);
    return OVX_FAILURE;
  }
  return ovx_rgm_send_register(pdb, ctx);
}

ovx_return_t auth_required(ovx_rgm_pdb_st* pdb) { return answer_challenge(pdb); }

ovx_return_t auth_required_again(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  // Counts challenges to a REGISTER that already carried credentials. The first is answered once
  // more, for example with a new nonce; the second in a row ends the registration with cause 81. A
  // success sets the count back to 0.
  ++ctx->challenge_count;
  if (ctx->challenge_count == 1) return answer_challenge(pdb);
  (void)report_all(pdb, ctx, 0, 0, kCauseChallenge);
  (void)ovx_rgm_dealloc_ctx(pdb, ctx);
  return OVX_SUCCESS;
}

ovx_return_t dereg_auth_required(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  ++ctx->challenge_count;
  // One challenge to the de-REGISTER is answered; after the second the context is released without
  // further attempts.
  if (ctx->challenge_count > 1) return ovx_rgm_dealloc_ctx(pdb, ctx);
  if (ovx_rgm_prepare_credentials(pdb) != OVX_SUCCESS || ovx_rgm_send_deregister(pdb, ctx) != OVX_SUCCESS) {
    raise_error(pdb, kErrNoAuthInfo);
    // A failed send has already released the context, while failed credentials have not. The base
    // pointer tells the two apart.
    if (ctx->base != nullptr) (void)ovx_rgm_dealloc_ctx(pdb, ctx);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t duration_short(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  if ((ctx->flags & OVX_RGM_CTX_MIN_EXPIRES) != 0) {
    // With this mark, duration_ms holds the registrar's minimum in seconds, put there by
    // ovx_rgm_process_reg_resp. An answer of 1800 becomes 1800000 ms here, and the cap is applied
    // before the multiplication so that the product stays bounded.
    ctx->duration_ms = ctx->duration_ms >= OVX_RGM_MAX_EXPIRY_S ? OVX_RGM_MAX_EXPIRY_S * 1000u : ctx->duration_ms * 1000u;
    ctx->flags &= ~OVX_RGM_CTX_MIN_EXPIRES;
  } else {
    ctx->duration_ms = ovx_rgm_default_duration(pdb);
  }
  return ovx_rgm_send_register(pdb, ctx);
}

ovx_return_t dereg_resp(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  bool released = false, sent = false;
  if (reevaluate(pdb, ctx, &released, &sent) != OVX_SUCCESS) return OVX_FAILURE;
  // Releases the context only if reevaluate has not already done so and has no new REGISTER under
  // way for it.
  if (!released && !sent) (void)ovx_rgm_dealloc_ctx(pdb, ctx);
  return OVX_SUCCESS;
}

ovx_return_t no_response(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  // In IMS mode the first four missing answers (old count 0 to 3) each drop the call object and
  // credentials and send the REGISTER again. The fifth reports the failure, as the first does
  // outside IMS mode.
  if (ims(pdb)) {
    const ovx_u8 old = ctx->timeout_count;
    if (ctx->timeout_count < 255) ++ctx->timeout_count;
    if (old <= 3) {
      const ovx_return_t dropped = drop_call_object(pdb, ctx);
      if ((ctx->flags & OVX_RGM_CTX_REGISTERED_BEFORE) != 0) {
        clear_reg_event_subscription(pdb);
        (void)ovx_cfg_clear_rgm_user_calls(pdb->glb, ctx);
      }
      // The repeated REGISTER starts a new exchange, so the old challenge must not be answered
      // again.
      clear_credentials(ctx);
      pdb->cause = 0;
      if (ovx_rgm_prepare_credentials(pdb) != OVX_SUCCESS) {
        credentials_failed(pdb, ctx);
        return OVX_FAILURE;
      }
      return dropped == OVX_SUCCESS ? ovx_rgm_send_register(pdb, ctx) : OVX_SUCCESS;
    }
  }
  (void)report_all(pdb, ctx, 0, 0, kCauseNoResponse);
  raise_error(pdb, kErrSendRegister);
  after_failure(pdb, ctx);
  return OVX_SUCCESS;
}

ovx_return_t dereg_no_response(ovx_rgm_pdb_st* pdb) { return ovx_rgm_dealloc_ctx(pdb, pdb->ctx); }

ovx_return_t nw_lost(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  if (!ims(pdb)) return OVX_SUCCESS;
  (void)drop_call_object(pdb, ctx);
  // No answer will come once the network is gone. If this stayed set, each later REGISTER would be
  // queued behind a request that has ended.
  pdb->rgm->register_outstanding = 0;
  clear_reg_event_subscription(pdb);
  clear_credentials(ctx);
  ctx->timeout_count = 0;
  ctx->challenge_count = 0;
  (void)stop_timer(pdb, ctx);
  // Also removes the context from the line, so that a later answer cannot pick it while the
  // network is down.
  leave_queue(pdb, ctx);
  // nw_back acts only on contexts with this mark, which separates them from those that are
  // unregistered for a retry or on probation.
  ctx->flags |= OVX_RGM_CTX_NW_LOST;
  ctx->state = OVX_RGM_02_UNREGISTERED;
  return OVX_SUCCESS;
}

ovx_return_t nw_back(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  if ((ctx->flags & OVX_RGM_CTX_NW_LOST) == 0) return OVX_SUCCESS;
  ctx->flags &= ~OVX_RGM_CTX_NW_LOST;
  pdb->cause = 0;
  ovx_return_t r = ovx_rgm_prepare_credentials(pdb);
  if (r == OVX_SUCCESS) {
    // With automatic registration the context registers again at once for the default time.
    // Otherwise the remaining applications decide, and a context with none is de-registered unless
    // it is on probation.
    if (pdb->cfg->auto_register == 1) {
      ctx->duration_ms = ovx_rgm_default_duration(pdb);
      r = ovx_rgm_send_register(pdb, ctx);
    } else if ((r = ovx_rgm_compute_duration(pdb, ctx)) == OVX_SUCCESS) {
      if (ctx->duration_ms != 0) {
        r = ovx_rgm_send_register(pdb, ctx);
      } else if ((ctx->flags & OVX_RGM_CTX_PROBATION) != 0) {
        (void)stop_timer(pdb, ctx);
      } else {
        r = ovx_rgm_send_deregister(pdb, ctx);
      }
    }
  }
  // Sending may have released the context, so it is checked before the report reads it.
  if (r != OVX_SUCCESS && pdb->cause != 0 && ctx->base != nullptr) (void)report_all(pdb, ctx, 0, 0, pdb->cause);
  return r;
}

ovx_return_t refresh_timer_expiry(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  ovx_port_print_log("\n[REGM]: Recd expiry of timer-type = %d of timer-id = %ld\n", OVX_RGM_TIMER_EXPIRE,
                     static_cast<long>(ctx->timer_id));
  rgm_trace(pdb, 176);
  return ovx_rgm_send_register(pdb, ctx);
}

ovx_return_t retry_timer_expiry(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  // An expiry in the unregistered state counts only for an automatic context that is marked as
  // waiting for it; any other one is ignored.
  if (ctx->state != OVX_RGM_02_UNREGISTERED || ctx->automatic != 1 || (ctx->flags & OVX_RGM_CTX_RETRY_TIMER) == 0) {
    return OVX_SUCCESS;
  }
  ctx->flags &= ~OVX_RGM_CTX_RETRY_TIMER;
  rgm_trace(pdb, 177);
  // The retry is a fresh attempt, with the full number of challenges and missing answers allowed
  // again.
  ctx->challenge_count = 0;
  if (ims(pdb)) ctx->timeout_count = 0;
  return ovx_rgm_send_register(pdb, ctx);
}

ovx_return_t reginfo_shortened(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  (void)stop_timer(pdb, ctx);
  // The refresh time follows the shortened duration: 600000 ms leads to a refresh after 300000 ms.
  // Only if the timer cannot start does the code below register again right away, as nothing else
  // would refresh the binding.
  if (start_expire_timer(pdb, ctx, pdb->contact.duration_ms) == OVX_SUCCESS) return OVX_SUCCESS;
  pdb->cause = 0;
  if (ovx_rgm_prepare_credentials(pdb) == OVX_SUCCESS && ovx_rgm_compute_duration(pdb, ctx) == OVX_SUCCESS) {
    if (ctx->duration_ms != 0) return ovx_rgm_send_register(pdb, ctx);
    if ((ctx->flags & OVX_RGM_CTX_PROBATION) != 0) ctx->state = OVX_RGM_02_UNREGISTERED;
    return OVX_SUCCESS;
  }
  if (pdb->cause != 0) {
    (void)report_all(pdb, ctx, kRepUserCtx | kRepAssoc, 0, pdb->cause);
    raise_error(pdb, kErrSendRegister);
    (void)ovx_rgm_dealloc_ctx(pdb, ctx);
  }
  return OVX_FAILURE;
}

// The contact events of a terminated contact (expired, deactivated, probation, unregistered,
// rejected) for an application or the automatic registration.
ovx_return_t contact_event(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  const ovx_rgm_contact_event_st& ev = pdb->contact;
  struct Row {
    ovx_u8 event;
    ovx_u16 cause;
    ovx_u8 auto_event;
  };
  // Each row gives the event, the cause for the application and the value kept for the automatic
  // registration. Event 7 is probation, for example: cause 132 and stored value 4, which later
  // code tests for.
  static constexpr Row kRows[] = {{5, 133, 1}, {6, 130, 3}, {7, 132, 4}, {8, 135, 5}, {9, 134, 2}};
  const Row* row = nullptr;
  for (const Row& r : kRows) {
    if (r.event == ev.event) row = &r;
  }
  if (row == nullptr) return OVX_FAILURE;
  if (ev.app_id == OVX_RGM_AUTO_APP_ID) {
    if (pdb->cfg->auto_register != 1 || ctx->automatic != 1) return OVX_SUCCESS;
    ctx->auto_reginfo_event = row->auto_event;
    // A deactivated contact (6) leaves the registration automatic, so that it is registered again;
    // the other events end that.
    if (ev.event != 6) ctx->automatic = 0;
    if (ev.event == 7) ctx->flags |= OVX_RGM_CTX_PROBATION;
  } else {
    ovx_rgm_app_entry_st* e = find_entry(ctx, ev.app_id);
    if (e == nullptr) return OVX_SUCCESS;
    Report r;
    r.app_id = e->app_id;
    r.flags = kRepStatus | kRepUserCtx;
    r.result = 0;
    r.cause = row->cause;
    r.line = e->line_id;
    (void)send_reg_api(pdb, ctx, r, e);
    if (ev.event == 6) {
      // The entry stays but loses its confirmed mark, so the application gets a new confirmation
      // after the next registration.
      e->status &= ~OVX_RGM_APP_CONFIRMED;
    } else if (ev.event == 7) {
      // The entry is kept and only marked, so that reevaluate can bring it back when the probation
      // timer expires. The events outside this and deactivation clear the entry for good.
      e->status |= OVX_RGM_APP_REMOVED;
      ctx->flags |= OVX_RGM_CTX_PROBATION;
    } else {
      (void)remove_app_entry(pdb, ctx, ev.app_id);
    }
  }
  if (ev.event == 6) ctx->flags |= OVX_RGM_CTX_DEACTIVATED;
  // Several contacts on probation share one timer, and the longest wait wins: 5000 followed by
  // 3000 stays 5000.
  if (ev.event == 7) ctx->probation_ms = std::max(ctx->probation_ms, ev.wait_ms);
  return OVX_SUCCESS;
}

ovx_return_t reginfo_terminated(ovx_rgm_pdb_st* pdb) {
  ovx_rgm_reg_st* ctx = pdb->ctx;
  if (!ims(pdb)) return OVX_SUCCESS;
  // A contact with an application id concerns that entry alone. Without one the whole registration
  // is over, and the applications are told before the context is released.
  if (pdb->contact.app_id != OVX_RGM_NO_APP_ID) return contact_event(pdb);
  (void)stop_timer(pdb, ctx);
  (void)report_all(pdb, ctx, kRepUserCtx | kRepAssoc, 0, kCauseCleared);
  return ovx_rgm_dealloc_ctx(pdb, ctx);
}

void init_table(ovx_rgm_glb_data_st* g) {
  // Filled completely first, so that no cell is null and ovx_rgm_raise_event can call through the
  // table without a check.
  for (auto& row : g->table) {
    for (auto& h : row) h = unexpected_event;
  }
  auto& t = g->table;
  t[0][OVX_RGM_REGISTER_REQ] = register_req_00;
  // Both states wait for the answer to a REGISTER, with or without credentials, and share their
  // handlers. They differ only in how a challenge and a new request are treated, which is set
  // below.
  for (ovx_u8 s : {OVX_RGM_01_AWT_REG_RESP, OVX_RGM_04_AWT_AUTH_RESP}) {
    t[s][OVX_RGM_SUCCESS_RESP] = success_resp;
    t[s][OVX_RGM_FAILURE_REATTEMPT_RESP] = failure_resp;
    t[s][OVX_RGM_FAILURE_NO_REATTEMPT_RESP] = failure_no_reattempt;
    t[s][OVX_RGM_DURATION_SHORT_RESP] = duration_short;
    t[s][OVX_RGM_NW_DEACTIVATED] = nw_lost;
    t[s][OVX_RGM_NO_RESPONSE] = no_response;
  }
  t[1][OVX_RGM_AUTH_REQUIRED_RESP] = auth_required;
  t[1][OVX_RGM_REGISTER_REQ] = request_pending;
  t[4][OVX_RGM_AUTH_REQUIRED_RESP] = auth_required_again;
  t[4][OVX_RGM_REGISTER_REQ] = request_while_auth;
  t[2][OVX_RGM_REGISTER_REQ] = register_req_02;
  t[2][OVX_RGM_NW_ACTIVATED] = nw_back;
  t[2][OVX_RGM_TIMER_EXPIRY] = retry_timer_expiry;
  t[3][OVX_RGM_REGISTER_REQ] = register_req_03;
  t[3][OVX_RGM_REGINFO_SHORTENED] = reginfo_shortened;
  t[3][OVX_RGM_REGINFO_CONTACT_TERMINATED] = reginfo_terminated;
  t[3][OVX_RGM_NW_DEACTIVATED] = nw_lost;
  t[3][OVX_RGM_TIMER_EXPIRY] = refresh_timer_expiry;
  // While waiting for the de-REGISTER's answer, success and refusal lead to the same end, since
  // the registration is being given up either way.
  for (ovx_u8 e : {OVX_RGM_SUCCESS_RESP, OVX_RGM_FAILURE_REATTEMPT_RESP, OVX_RGM_FAILURE_NO_REATTEMPT_RESP,
                   OVX_RGM_DURATION_SHORT_RESP}) {
    t[5][e] = dereg_resp;
  }
  t[5][OVX_RGM_AUTH_REQUIRED_RESP] = dereg_auth_required;
  t[5][OVX_RGM_REGISTER_REQ] = request_while_dereg;
  t[5][OVX_RGM_NW_DEACTIVATED] = nw_lost;
  t[5][OVX_RGM_NO_RESPONSE] = dereg_no_response;
}

}  // namespace

ovx_return_t ovx_rgm_apply_reginfo_result(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  if (ctx == nullptr || ctx->base == nullptr) return OVX_FAILURE;
  const ovx_return_t r = apply_reginfo_result(pdb, ctx);
  // Runs after the handling whatever its result, as the context may have changed state or been
  // released.
  ovx_cfg_update_line_registered(pdb->glb);
  return r;
}

void ovx_rgm_set_module_sender(ovx_rgm_module_sender_fn sender) { g_sender = sender; }

ovx_return_t ovx_rgm_init(ovx_glb_pdb_st*, void** data, ovx_u16*) {
  // Ownership passes to the caller through *data, and ovx_rgm_deinit deletes it. The context
  // records are not created here but in ovx_rgm_reg_of.
  auto* g = new (std::nothrow) ovx_rgm_glb_data_st{};
  if (g == nullptr) return OVX_FAILURE;
  init_table(g);
  *data = g;
  return OVX_SUCCESS;
}

void ovx_rgm_deinit(ovx_glb_pdb_st*, void* data) { delete static_cast<ovx_rgm_glb_data_st*>(data); }

ovx_rgm_glb_data_st* ovx_rgm_data(ovx_glb_pdb_st* glb) {
  void* d = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_REGM, &d, &ecode) != OVX_SUCCESS) return nullptr;
  return static_cast<ovx_rgm_glb_data_st*>(d);
}

ovx_rgm_reg_st* ovx_rgm_reg_of(ovx_glb_pdb_st* glb, const ovx_rgm_ctx_st* ctx) {
  ovx_rgm_glb_data_st* g = ovx_rgm_data(glb);
  const ovx_dbm_pool_desc_st* pool = ovx_dbm_get_pool_desc(glb, OVX_DBM_RGM_POOL);
  if (g == nullptr || pool == nullptr || pool->blocks == nullptr || ctx == nullptr) return nullptr;
  const auto* first = reinterpret_cast<const ovx_rgm_ctx_st*>(pool->blocks);
  // Only a pointer into the pool gives a valid index. Block n of the pool belongs to record n in
  // regs.
  if (ctx < first || ctx >= first + pool->count) return nullptr;
  // Sized once, on the first use after the pools exist, so that the records never move.
  if (g->regs.empty()) g->regs.resize(pool->count);
  return &g->regs[static_cast<std::size_t>(ctx - first)];
}

// Bundles what one call needs. cfg and rgm come from lookups, and rgm is null if the module has no
// data, so entry points that can run that early test it.
ovx_rgm_pdb_st ovx_rgm_make_pdb(ovx_glb_pdb_st* glb, ovx_internal_msg_st* msg, ovx_u16* ecode) {
  ovx_rgm_pdb_st pdb;
  pdb.glb = glb;
  pdb.msg = msg;
  pdb.cfg = ovx_cfg_data(glb);
  pdb.rgm = ovx_rgm_data(glb);
  pdb.ecode = ecode;
  return pdb;
}

ovx_return_t ovx_rgm_raise_event(ovx_rgm_pdb_st* pdb, ovx_u8 event) {
  // State and event index the table directly, so both are checked against its size. The handler
  // may release the context; callers look at ctx->base before using it again.
  if (pdb->ctx == nullptr || pdb->rgm == nullptr || event >= OVX_RGM_NUM_EVENTS ||
      pdb->ctx->state >= OVX_RGM_NUM_STATES) {
    return OVX_FAILURE;
  }
  return pdb->rgm->table[pdb->ctx->state][event](pdb);
}

ovx_return_t ovx_rgm_contact_event(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const ovx_rgm_contact_event_st& ev) {
  if (ctx == nullptr || ctx->base == nullptr ||
      (ev.kind != OVX_RGM_REGINFO_SHORTENED && ev.kind != OVX_RGM_REGINFO_CONTACT_TERMINATED)) {
    return OVX_FAILURE;
  }
  pdb->ctx = ctx;
  pdb->contact = ev;
  // Must come before the event, since the handler may remove the entry or release the context
  // whose calls are meant.
  if (ev.kind == OVX_RGM_REGINFO_CONTACT_TERMINATED && ims(pdb) && ctx->state == OVX_RGM_03_REGISTERED) {
    (void)ovx_cfg_clear_rgm_user_calls(pdb->glb, ctx);
  }
  const ovx_return_t r = ovx_rgm_raise_event(pdb, ev.kind);
  ovx_cfg_update_line_registered(pdb->glb);
  return r;
}

ovx_return_t ovx_rgm_find_ctx_by_aor(ovx_rgm_pdb_st* pdb, const ovx_address_st& address, ovx_rgm_reg_st** ctx) {
  for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
    if (r.base == nullptr) continue;
    // Outside IMS mode only the registered user is compared; in IMS mode the associated URIs match
    // too. The first match in record order is returned.
    if (ovx_dbm_compare_address(r.base->user, address) || (ims(pdb) && user_in_ctx(&r, address))) {
      *ctx = &r;
      return OVX_SUCCESS;
    }
  }
  ovx_port_print_log("\nERROR: Failed to get context for user = %s\n", address.address.text.c_str());
  return OVX_FAILURE;
}

ovx_return_t ovx_rgm_get_ctx_state_by_user(ovx_rgm_pdb_st* pdb, const ovx_address_st& address, ovx_u8* state) {
  ovx_rgm_reg_st* r = nullptr;
  if (ovx_rgm_find_ctx_by_aor(pdb, address, &r) != OVX_SUCCESS) return OVX_FAILURE;
  *state = r->state;
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_register_request(ovx_rgm_pdb_st* pdb, const ovx_rgm_register_req_st& req) {
  // The request is kept by address only, so it is valid just for this call and is cleared once the
  // handler returns.
  pdb->req = &req;
  ovx_rgm_reg_st* ctx = nullptr;
  if (ims(pdb) && req.has_target) {
    for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
      if (r.base != nullptr && user_in_ctx(&r, req.target)) {
        ctx = &r;
        break;
      }
    }
  }
  // An IMS request whose target matches a context joins it; any other request gets a new one.
  if (ctx == nullptr && alloc_ctx(pdb, &ctx) != OVX_SUCCESS) return OVX_FAILURE;
  pdb->ctx = ctx;
  const ovx_return_t r = ovx_rgm_raise_event(pdb, OVX_RGM_REGISTER_REQ);
  pdb->req = nullptr;
  return r;
}

ovx_return_t ovx_rgm_process_reg_resp(ovx_rgm_pdb_st* pdb, const ovx_rgm_reg_resp_st& resp) {
  ovx_rgm_reg_st* ctx = resp.ctx;
  if (ctx == nullptr || ctx->base == nullptr) return OVX_FAILURE;
  pdb->ctx = ctx;
  // Cleared before the handler runs. The handler can then send its own next REGISTER at once, for
  // instance an answer to a challenge, and does not queue behind the one just answered.
  if (ims(pdb)) pdb->rgm->register_outstanding = 0;
  // Taken now, as the handler changes the state, and needed only to choose the trace.
  const bool dereg = ctx->state == OVX_RGM_05_AWT_DEREG_RESP;
  ovx_return_t r = OVX_FAILURE;
  bool raised = true;
  ovx_u8 event = 0;
  if (resp.result == 1) {
    rgm_trace(pdb, dereg ? 357 : 355);
    pdb->granted_ms = resp.value;
    event = OVX_RGM_SUCCESS_RESP;
  } else if (resp.result == 0) {
    switch (resp.failure_type) {
      case 1: rgm_trace(pdb, dereg ? 356 : 357); event = OVX_RGM_FAILURE_REATTEMPT_RESP; break;
      case 2: rgm_trace(pdb, dereg ? 358 : 359); event = OVX_RGM_FAILURE_NO_REATTEMPT_RESP; break;
      case 3: rgm_trace(pdb, 360); event = OVX_RGM_AUTH_REQUIRED_RESP; break;
      case 4:
        rgm_trace(pdb, 361);
        // The value is in seconds here, unlike elsewhere in this field; duration_short converts it
        // to milliseconds and clears the mark.
        if ((ctx->flags & OVX_RGM_CTX_MIN_EXPIRES) != 0) ctx->duration_ms = resp.value;
        event = OVX_RGM_DURATION_SHORT_RESP;
        break;
      case 5: rgm_trace(pdb, dereg ? 356 : 357); event = OVX_RGM_NO_RESPONSE; break;
      case 6: case 7: pdb->cause = resp.failure_type; event = OVX_RGM_FAILURE_NO_REATTEMPT_RESP; break;
      case 8: case 9: case 10: case 11:
        rgm_trace(pdb, dereg ? 358 : 359);
        // failure_no_reattempt turns this type into the cause for the applications.
        pdb->cause = resp.failure_type;
        event = OVX_RGM_FAILURE_NO_REATTEMPT_RESP;
        break;
      default: raise_error(pdb, kErrBadResponse); raised = false; break;
    }
  } else {
    raised = false;
  }
  if (raised) {
    rgm_trace(pdb, 166);
    r = ovx_rgm_raise_event(pdb, event);
  }
  if (ctx->base != nullptr) {
    for (ovx_rgm_app_entry_st& e : ctx->apps) {
      // The headers belong to this answer alone. They are cleared after the handler has had the
      // chance to pass them on, so that a later confirmation does not repeat them.
      if (e.in_use == 1) e.resp_headers.clear();
    }
  }
  // The handler may have released the context, and its record is empty then. Passing null still
  // lets the queue move on.
  if (ims(pdb)) serve_queue(pdb, ctx->base != nullptr ? ctx : nullptr);
  return r;
}

namespace {
// The probation wait is over: the automatic registration put on probation is automatic again,
// and the context is re-evaluated at once, or marked for it while a REGISTER is under way;
// an unregistered context that failed or waits with a Min-Expires stays as it is.
ovx_return_t probation_timer_expiry(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, ovx_timer_data_st* block) {
  ovx_u16 ecode = 0;
  (void)ovx_dbm_free_timer_block(pdb->glb, block, &ecode);
  ctx->probation_timer = nullptr;
  ctx->probation_timer_id = 0;
  // Cleared first, as reevaluate may send, and the context must count as an ordinary one from here
  // on.
  ctx->flags &= ~OVX_RGM_CTX_PROBATION;
  if (pdb->cfg->auto_register == 1 && ctx->auto_reginfo_event == 4) ctx->automatic = 1;
  switch (ctx->state) {
    case OVX_RGM_01_AWT_REG_RESP:
    case OVX_RGM_04_AWT_AUTH_RESP:
    case OVX_RGM_05_AWT_DEREG_RESP:
      // A REGISTER is already under way, so only the mark is set; the handler of its answer calls
      // reevaluate, which finds it.
      ctx->flags |= OVX_RGM_CTX_REEVALUATE;
      return OVX_SUCCESS;
    case OVX_RGM_02_UNREGISTERED:
      if ((ctx->flags & (OVX_RGM_CTX_FAILURE_REPORTED | OVX_RGM_CTX_MIN_EXPIRES)) != 0) return OVX_SUCCESS;
      break;
    default:
      break;
  }
  ctx->flags |= OVX_RGM_CTX_REEVALUATE;
  bool released = false;
  bool sent = false;
  return reevaluate(pdb, ctx, &released, &sent);
}
}  // namespace


ovx_return_t ovx_rgm_release_idle_ctxs(ovx_rgm_pdb_st* pdb) {
  if (pdb->rgm == nullptr) return OVX_FAILURE;
  for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
    // Contexts for the automatic registration are kept, also while it is deactivated (3) or on
    // probation (4), because it will come back.
    if (r.base == nullptr || r.automatic != 0 || r.auto_reginfo_event == 4 || r.auto_reginfo_event == 3) continue;
    if (std::any_of(r.apps.begin(), r.apps.end(), [](const auto& e) { return e.in_use == 1; })) continue;
    pdb->ctx = &r;
    (void)stop_timer(pdb, &r);
    (void)ovx_rgm_dealloc_ctx(pdb, &r);
  }
  ovx_cfg_update_line_registered(pdb->glb);
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_timer_expiry(ovx_rgm_pdb_st* pdb, ovx_timer_data_st* block) {
  if (block == nullptr || block->timer_ctx == nullptr) return OVX_FAILURE;
  auto* ctx = static_cast<ovx_rgm_reg_st*>(block->timer_ctx);
  if (ctx->base == nullptr) return OVX_FAILURE;
  pdb->ctx = ctx;
  ovx_u16 ecode = 0;
  // The probation timer has its own id and block and is handled apart, as it can run next to the
  // refresh timer and its effect depends on more than the state table.
  if (block->timer_kind == OVX_RGM_TIMER_PROBATION) return probation_timer_expiry(pdb, ctx, block);
  // The expired timer is gone: its block is returned before the handler runs.
  if (ctx->timer == block) {
    ctx->timer = nullptr;
    ctx->timer_id = 0;
  }
  (void)ovx_dbm_free_timer_block(pdb->glb, block, &ecode);
  return ovx_rgm_raise_event(pdb, OVX_RGM_TIMER_EXPIRY);
}

ovx_return_t ovx_rgm_nw_deactivated(ovx_rgm_pdb_st* pdb) {
  for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
    if (r.base == nullptr) continue;
    pdb->ctx = &r;
    (void)ovx_rgm_raise_event(pdb, OVX_RGM_NW_DEACTIVATED);
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_nw_activated(ovx_rgm_pdb_st* pdb) {
  for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
    if (r.base == nullptr) continue;
    // In IMS mode the first context to register sends at once, and those after it find a REGISTER
    // outstanding and queue up.
    pdb->ctx = &r;
    (void)ovx_rgm_raise_event(pdb, OVX_RGM_NW_ACTIVATED);
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_send_register(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  (void)stop_timer(pdb, ctx);
  if (ims(pdb) && pdb->rgm->register_outstanding != 0) {
    ctx->flags |= OVX_RGM_CTX_QUEUED;
    // A context that already has a number keeps its place, so asking twice does not move it back.
    // The first to queue gets 1, the next 2, and the state stays as it was until the request is
    // really sent.
    if (ctx->queue_number == 0) {
      pdb->rgm->last_queue_number = next_number(pdb, pdb->rgm->last_queue_number);
      ctx->queue_number = pdb->rgm->last_queue_number;
    }
    return OVX_SUCCESS;
  }
  if (send_to_module(pdb, OVX_INT_MODULE_SSA, OVX_MSG_SSA_REGISTER, ctx) != OVX_SUCCESS) {
    ctx->flags |= OVX_RGM_CTX_FAILURE_REPORTED;
    raise_error(pdb, kErrSendRegister);
    // The context stays after a failure that could be reported and is released only if the report
    // fails too. Callers must therefore check ctx->base after a failed send.
    if (report_all(pdb, ctx, kRepStatus | kRepUserCtx, 0, kCauseSsaRefused) != OVX_SUCCESS) {
      (void)ovx_rgm_dealloc_ctx(pdb, ctx);
    }
    return OVX_FAILURE;
  }
  // Reads the old state before the next line replaces it. Prepared credentials lead to state 04
  // only when the context was already waiting for an answer; a refresh from the registered state
  // starts in 01 again.
  const bool with_cred = (ctx->flags & OVX_RGM_CTX_CRED_READY) != 0 &&
                         (ctx->state == OVX_RGM_01_AWT_REG_RESP || ctx->state == OVX_RGM_04_AWT_AUTH_RESP);
  ctx->state = with_cred ? OVX_RGM_04_AWT_AUTH_RESP : OVX_RGM_01_AWT_REG_RESP;
  if (ims(pdb)) pdb->rgm->register_outstanding = 1;
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_send_deregister(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  // Set before the queue check, because serve_queue sends a de-REGISTER for a waiting context
  // exactly when its duration is 0. A running timer is not stopped here; deregister_app and
  // ovx_rgm_remove_app do that first.
  ctx->duration_ms = 0;
  if (ims(pdb) && pdb->rgm->register_outstanding != 0) {
    ctx->flags |= OVX_RGM_CTX_QUEUED;
    if (ctx->queue_number == 0) {
      pdb->rgm->last_queue_number = next_number(pdb, pdb->rgm->last_queue_number);
      ctx->queue_number = pdb->rgm->last_queue_number;
    }
    return OVX_SUCCESS;
  }
  if (send_to_module(pdb, OVX_INT_MODULE_SSA, OVX_MSG_SSA_REGISTER, ctx) != OVX_SUCCESS) {
    raise_error(pdb, kErrSendDeregister);
    (void)ovx_rgm_dealloc_ctx(pdb, ctx);
    return OVX_FAILURE;
  }
  ctx->state = OVX_RGM_05_AWT_DEREG_RESP;
  if (ims(pdb)) pdb->rgm->register_outstanding = 1;
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_dealloc_ctx(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  // A released record has no base, so a second release fails without doing harm. This matters
  // because several failure paths may already have released the context.
  if (ctx == nullptr || ctx->base == nullptr) return OVX_FAILURE;
  (void)stop_timer(pdb, ctx);
  if (ims(pdb)) {
    // A user that only the register request put on a line leaves it with the registration.
    for (ovx_u8 line : ctx->lines) {
      ovx_line_user_st* entry = nullptr;
      ovx_u16 ecode = 0;
      // Only entries with flag 0x02 are deleted from the line; a user without it stays.
      if (ovx_dbm_find_user_in_line(pdb->glb, line, &ctx->base->user, 1, &entry, &ecode) == OVX_SUCCESS &&
          entry != nullptr && (entry->flags & 0x02) != 0) {
        const ovx_address_st user = ctx->base->user;
        (void)ovx_dbm_delete_user_from_line(pdb->glb, line, &user, &ecode);
      }
    }
    (void)ovx_cfg_clear_user_calls(pdb->glb, ctx->base->user, ctx->lines.empty() ? 0 : ctx->lines.front(), false);
  }
  if (ctx->probation_timer_id != 0) {
    ovx_u16 ecode = 0;
    if (ovx_cmn_stop_timer(pdb->glb, ctx->probation_timer_id, &ecode) == OVX_SUCCESS) {
      (void)ovx_dbm_free_timer_block(pdb->glb, ctx->probation_timer, &ecode);
    }
  }
  (void)drop_call_object(pdb, ctx);
  // A context released while its REGISTER is outstanding would leave the queue waiting for
  // an answer that no context takes any more.
  const bool outstanding = ctx->state == OVX_RGM_01_AWT_REG_RESP || ctx->state == OVX_RGM_04_AWT_AUTH_RESP ||
                           ctx->state == OVX_RGM_05_AWT_DEREG_RESP;
  // Must run before the record is emptied, as it needs the number to close the gap.
  leave_queue(pdb, ctx);
  for (const ovx_rgm_app_entry_st& e : ctx->apps) {
    // Only entries in use name an application whose slot has to be set back.
    ovx_app_slot_st* slot = e.in_use == 1 ? ovx_cfg_fetch_app_conf(pdb->glb, e.app_id) : nullptr;
    if (slot != nullptr) slot->registration_done = 0;
  }
  // The record is emptied before the pool block goes back, so the pointer is saved first. An empty
  // record has a null base, which marks it as free throughout this code.
  ovx_rgm_ctx_st* base = ctx->base;
  *ctx = ovx_rgm_reg_st{};
  ovx_u16 ecode = 0;
  (void)ovx_dbm_dealloc_rgm_ctx(pdb->glb, base, &ecode);
  ovx_port_print_log("\n[REGM]: Registration Context Deallocated\n");
  // The subscription is shared by the contexts, so it ends only with the last of them.
  if (ims(pdb) &&
      std::none_of(pdb->rgm->regs.begin(), pdb->rgm->regs.end(), [](const auto& r) { return r.base != nullptr; })) {
    clear_reg_event_subscription(pdb);
  }
  // Done last, when the record is already empty, so that the search for the next context cannot
  // find this one.
  if (ims(pdb) && outstanding && pdb->rgm->register_outstanding != 0) {
    pdb->rgm->register_outstanding = 0;
    serve_queue(pdb, nullptr);
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_clear_all_registrations(ovx_rgm_pdb_st* pdb) {
  for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
    if (r.base == nullptr) continue;
    pdb->ctx = &r;
    (void)stop_timer(pdb, &r);
    // Only a registered context has a binding to remove. Its applications are told before the
    // duration is set to 0 and the REGISTER goes out.
    if (r.state == OVX_RGM_03_REGISTERED) {
      (void)report_all(pdb, &r, 0, 0, kCauseCleared);
      r.duration_ms = 0;
      // Every context goes: nothing waits in the queue for this de-REGISTER's answer.
      (void)send_to_module(pdb, OVX_INT_MODULE_SSA, OVX_MSG_SSA_REGISTER, &r);
      r.state = OVX_RGM_05_AWT_DEREG_RESP;
    }
    // A context waiting for a de-REGISTER's answer is kept, so that the answer still finds it and
    // releases it. The others go at once.
    if (r.state != OVX_RGM_05_AWT_DEREG_RESP) (void)ovx_rgm_dealloc_ctx(pdb, &r);
  }
  pdb->rgm->register_outstanding = 0;
  return OVX_SUCCESS;
}

ovx_u32 ovx_rgm_default_duration(const ovx_rgm_pdb_st* pdb) {
  return ims(pdb) ? pdb->cfg->default_reg_duration : kDefaultDurationNonIms;
}

ovx_u32 ovx_rgm_entry_duration(const ovx_rgm_pdb_st* pdb, const ovx_rgm_register_req_st& req) {
  // 600 s becomes 600000 ms. An expiry at or above the maximum is not cut down to it: it raises an
  // alarm and gets the mode's default, like a request without an expiry.
  if (req.has_expiry && req.expiry_s < OVX_RGM_MAX_EXPIRY_S) return req.expiry_s * 1000u;
  if (req.has_expiry) {
    ovx_port_print_log("\n[OVX_ALARM]");
    ovx_port_print_log("[REGM] Expiry duration exceded Max duration %ld", static_cast<long>(OVX_RGM_MAX_EXPIRY_S));
  }
  return ims(pdb) ? kEntryDurationIms : kDefaultDurationNonIms;
}

// Works out how long to register for. With no active entry the result is 0, which callers read as
// nothing left to register. Entries marked removed do not count.
ovx_return_t ovx_rgm_compute_duration(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  const ovx_u32 def = ovx_rgm_default_duration(pdb);
  bool active = false;
  ovx_u32 last = 0;
  for (const ovx_rgm_app_entry_st& e : ctx->apps) {
    if (!entry_active(e)) continue;
    active = true;
    last = e.duration_ms;
  }
  ovx_u32 d = 0;
  if (active) {
    // In IMS mode the configured default is used whatever the applications asked for. Outside it,
    // the last active entry in table order decides.
    d = ims(pdb) ? def : last;
    if (d == 0) {
      bool ok = true;
      d = smallest_line_duration(pdb, ctx, &ok);
      if (!ok) return OVX_FAILURE;
    }
    // Durations below one second are replaced by the default: outside IMS mode 500 becomes
    // 3600000.
    if (d < 1000) {
      ovx_port_print_log("\n[OVX_ALARM]");
      ovx_port_print_log("[REGM] Smallest duration %d ms is not interm of seconds,Default Duration set as %d ms",
                         static_cast<int>(d), static_cast<int>(def));
      d = def;
    }
  }
  ctx->duration_ms = d;
  return OVX_SUCCESS;
}

// The refresh goes out before the binding lapses in both modes: at half the granted time up to
// 20 minutes, 10 minutes before its end above that.
ovx_u32 ovx_rgm_refresh_run(bool, ovx_u32 granted_ms) {
  // The two branches meet at the limit: 1200000 gives 600000 and 1200001 gives 600001. Above it
  // the refresh keeps a fixed margin, so 3600000 gives 3000000.
  return granted_ms <= 1200000 ? granted_ms / 2 : granted_ms - 600000;
}

ovx_return_t ovx_rgm_report_to_apps(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const ovx_rgm_report_st& report) {
  // A report to all applications walks the context's entries and needs a context; a report to one
  // application can do without.
  if (ctx == nullptr && (report.flags & kRepOneApp) == 0) return OVX_FAILURE;
  Report r;
  r.app_id = report.app_id;
  r.flags = report.flags;
  r.result = report.result;
  r.cause = report.cause;
  r.request_type = report.request_type;
  r.line = report.line;
  return report_to_apps(pdb, ctx, r);
}

ovx_return_t ovx_rgm_force_deregister(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
  if (ctx == nullptr || ctx->base == nullptr) return OVX_FAILURE;
  pdb->ctx = ctx;
  // A failed send releases the context itself.
  if (ovx_rgm_send_deregister(pdb, ctx) != OVX_SUCCESS) return OVX_FAILURE;
  (void)report_all(pdb, ctx, kRepStatus | kRepUserCtx, 1, kCauseEnded);
  // Does not wait for the de-REGISTER's answer. If that request is still outstanding, the release
  // frees the queue for the next context.
  return ovx_rgm_dealloc_ctx(pdb, ctx);
}

ovx_return_t ovx_rgm_find_or_alloc_ctx(ovx_rgm_pdb_st* pdb, const ovx_address_st& user, ovx_rgm_reg_st** ctx) {
  if (ims(pdb)) {
    for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
      if (r.base != nullptr && user_in_ctx(&r, user)) {
        *ctx = &r;
        return OVX_SUCCESS;
      }
    }
  }
  // The new context is idle and has no user yet; update_ctx_from_req fills it in when a request is
  // handled.
  return alloc_ctx(pdb, ctx);
}

// Takes an application out of the first context that holds it and then registers, rests or
// de-registers that context by what is left. No report goes to the application, and finding no
// entry for it counts as success.
ovx_return_t ovx_rgm_remove_app(ovx_rgm_pdb_st* pdb, ovx_u32 app_id) {
  if (pdb->rgm == nullptr) return OVX_FAILURE;
  for (ovx_rgm_reg_st& r : pdb->rgm->regs) {
    if (r.base == nullptr || remove_app_entry(pdb, &r, app_id) != OVX_SUCCESS) continue;
    ovx_rgm_reg_st* ctx = &r;
    pdb->ctx = ctx;
    if (ovx_rgm_compute_duration(pdb, ctx) != OVX_SUCCESS) return OVX_FAILURE;
    if (ctx->duration_ms == 0) {
      // Entries or an automatic registration on probation still need the context, so it rests
      // without a refresh timer until the probation ends.
      if ((ctx->flags & OVX_RGM_CTX_PROBATION) != 0) {
        (void)stop_timer(pdb, ctx);
        ctx->state = OVX_RGM_02_UNREGISTERED;
        return OVX_SUCCESS;
      }
      if (pdb->cfg->auto_register != 1) {
        (void)stop_timer(pdb, ctx);
        (void)ovx_rgm_prepare_credentials(pdb);
        return ovx_rgm_send_deregister(pdb, ctx);
      }
      ctx->automatic = 1;
      ctx->duration_ms = ovx_rgm_default_duration(pdb);
    }
    // In other states the new duration is only stored; sending at once is left to a context that
    // is registered.
    if (ctx->state != OVX_RGM_03_REGISTERED) return OVX_SUCCESS;
    (void)stop_timer(pdb, ctx);
    return ovx_rgm_send_register(pdb, ctx);
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_get_service_route(ovx_glb_pdb_st* glb, const ovx_address_st& identity,
                                       const std::vector<std::string>** route) {
  ovx_u16 ecode = 0;
  // The local pdb serves only the search and is gone on return. The route handed out points into
  // the context's record, not into a copy, and releasing the context empties it.
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(glb, nullptr, &ecode);
  ovx_rgm_reg_st* ctx = nullptr;
  if (pdb.rgm == nullptr || pdb.cfg == nullptr || ovx_rgm_find_ctx_by_aor(&pdb, identity, &ctx) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  *route = &ctx->service_route;
  return OVX_SUCCESS;
}
