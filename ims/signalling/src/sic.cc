// The SIP interface controller's entry, its service contexts, timers and clear-all.
#include "ims/signalling/src/sic.h"

#include "ims/api/codec.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/port_string.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/ssa.h"

namespace {

// The MMI takes a capability request in its own record: the request goes over in that form.
ovx_return_t default_mmi(ovx_internal_msg_st* msg) {
  // The entry is looked up on every call, and a module without one makes the request fail here.
  ovx_module_entry_fn mmi = ovx_mrm_module_hooks(OVX_INT_MODULE_MMI).entry;
  if (mmi == nullptr) return OVX_FAILURE;
  if (msg->msg_id != OVX_MSG_MMI_MEDIA_CAPS_REQ || msg->payload == nullptr) return mmi(msg);
  ovx_mmi_media_capab_req_st req = ovx_sic_caps_req_for_mmi(*static_cast<const ovx_sic_media_caps_req_st*>(msg->payload));
  void* own = msg->payload;
  // The converted record lives on this stack frame, so the message carries it just for the length
  // of the call. The caller's own payload pointer goes back before returning, or the message would
  // be left pointing at a dead local.
  msg->payload = &req;
  const ovx_return_t r = mmi(msg);
  msg->payload = own;
  return r;
}
ovx_return_t always_open(ovx_glb_pdb_st*, ovx_u8) { return OVX_SUCCESS; }
ovx_return_t cfg_network_active(ovx_glb_pdb_st* glb) {
  const ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb);
  // Missing configuration data counts as an inactive network, not as an active one.
  return cfg != nullptr && cfg->network_suspended == 0 ? OVX_SUCCESS : OVX_FAILURE;
}
// One stream record per stream kind the application configured: bit n is stream id n + 1 of
// type n + 1.
ovx_return_t slot_streams(ovx_glb_pdb_st* glb, ovx_u32 app_id, std::vector<ovx_sic_stream_rec_st>* out) {
  const ovx_app_slot_st* slot = ovx_cfg_fetch_app_conf(glb, app_id);
  if (slot == nullptr) return OVX_FAILURE;
  // With `stream_kinds` 0x05, bits 0 and 2 are set and two records are appended: id 1 type 1, and
  // id 3 type 3. Records go behind whatever `out` holds already, and a slot without kinds succeeds
  // and adds none.
  for (ovx_u8 bit = 0; bit < 8; ++bit) {
    if ((slot->stream_kinds & (1u << bit)) == 0) continue;
    ovx_sic_stream_rec_st s;
    s.stream_id = static_cast<ovx_u8>(bit + 1);
    s.stream_type = static_cast<ovx_u8>(bit + 1);
    out->push_back(std::move(s));
  }
  return OVX_SUCCESS;
}

// The registration context of an address: this module names addresses without their scheme
// (a reginfo aor, a request's identity), the registration manager keeps a registered user and
// the associated URIs of a 2xx as URIs; either form finds the context.
ovx_return_t find_regm_ctx(ovx_rgm_pdb_st* pdb, const ovx_address_st& address, ovx_rgm_reg_st** ctx) {
  // The lookup must both succeed and give a context; a success with a null context moves on to the
  // second form.
  if (ovx_rgm_find_ctx_by_aor(pdb, address, ctx) == OVX_SUCCESS && *ctx != nullptr) return OVX_SUCCESS;
  const char* scheme = address.address_type == 3   ? "sip:"
                       : address.address_type == 6 ? "sips:"
                       : address.address_type == 5 ? "tel:"
                                                   : nullptr;
  // A second search makes sense just when the scheme adds something: an address of type 3 with
  // text "user@host" is tried again as "sip:user@host", while text that begins with "sip:" or an
  // address of another type fails here.
  if (scheme == nullptr || address.address.text.starts_with(scheme)) return OVX_FAILURE;
  ovx_address_st uri = address;
  uri.address.text = scheme + address.address.text;
  return ovx_rgm_find_ctx_by_aor(pdb, uri, ctx) == OVX_SUCCESS && *ctx != nullptr ? OVX_SUCCESS : OVX_FAILURE;
}

// Runs `f` on a registration manager's processing context made outside its entry and the
// context of the aor; failure without either.
template <class F>
ovx_return_t with_regm_ctx(ovx_glb_pdb_st* glb, const ovx_address_st& aor, F&& f) {
  // The message and the error cause are locals that the processing context may refer to, so `f`
  // must not keep the context pointer it is handed beyond its own call.
  ovx_internal_msg_st msg;
  msg.glb_pdb = glb;
  ovx_u16 ecode = 0;
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(glb, &msg, &ecode);
  ovx_rgm_reg_st* ctx = nullptr;
  if (pdb.rgm == nullptr || find_regm_ctx(&pdb, aor, &ctx) != OVX_SUCCESS) return OVX_FAILURE;
  return f(&pdb, ctx);
}

// The registration manager's side of the reg event: a registration in state 3 counts as
// registered; a contact event goes to the context of its aor.
ovx_return_t regm_registered(ovx_glb_pdb_st* glb, const ovx_address_st& aor) {
  return with_regm_ctx(glb, aor, [](ovx_rgm_pdb_st*, ovx_rgm_reg_st* ctx) {
    return ctx->state == 3 ? OVX_SUCCESS : OVX_FAILURE;
  });
}

ovx_return_t regm_contact_event(ovx_glb_pdb_st* glb, const ovx_address_st& aor, const ovx_sic_contact_event_st& ev) {
  // The event is copied field by field into the registration manager's own record, so a field
  // added to one structure has to be added to the other and here.
  return with_regm_ctx(glb, aor, [&](ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
    ovx_rgm_contact_event_st e;
    e.kind = ev.kind;
    e.app_id = ev.app_id;
    e.event = ev.event;
    e.wait_ms = ev.wait_ms;
    e.duration_ms = ev.duration_ms;
    return ovx_rgm_contact_event(pdb, ctx, e);
  });
}

ovx_return_t regm_reginfo_applied(ovx_glb_pdb_st* glb, const ovx_address_st& aor) {
  return with_regm_ctx(glb, aor, [](ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx) {
    return ovx_rgm_apply_reginfo_result(pdb, ctx);
  });
}

// The release concerns the manager as a whole and not one aor, so the processing context is built
// here without the search that `with_regm_ctx` makes.
ovx_return_t regm_reginfo_done(ovx_glb_pdb_st* glb) {
  ovx_internal_msg_st msg;
  msg.glb_pdb = glb;
  ovx_u16 ecode = 0;
  ovx_rgm_pdb_st pdb = ovx_rgm_make_pdb(glb, &msg, &ecode);
  if (pdb.rgm == nullptr) return OVX_FAILURE;
  return ovx_rgm_release_idle_ctxs(&pdb);
}

ovx_return_t regm_service_route(ovx_glb_pdb_st* glb, const ovx_address_st& identity,
                                std::vector<std::string>* routes) {
  // Emptied before the lookup, so that an identity without a registration context leaves an empty
  // list and not the routes of an earlier request.
  routes->clear();
  return with_regm_ctx(glb, identity, [&](ovx_rgm_pdb_st*, ovx_rgm_reg_st* ctx) {
    *routes = ctx->service_route;
    return OVX_SUCCESS;
  });
}

ovx_sic_env_st default_env() {
  ovx_sic_env_st e;
  e.regm_registered = regm_registered;
  e.regm_contact_event = regm_contact_event;
  e.regm_reginfo_applied = regm_reginfo_applied;
  e.regm_reginfo_done = regm_reginfo_done;
  e.ssa = ovx_ssa_process_mesg;
  e.app = ovx_adm_process_mesg;
  e.mmi = default_mmi;
  e.cfg = ovx_cfg_process_mesg;
  e.server_open = always_open;
  e.network_active = cfg_network_active;
  e.app_streams = slot_streams;
  e.service_route = regm_service_route;
  return e;
}

// One set of outward calls for the whole process: it is shared by every `glb_pdb`, and
// `ovx_sic_set_env` replaces it for all of them.
ovx_sic_env_st g_env = default_env();

ovx_dbm_data_st* dbm_of(ovx_glb_pdb_st* glb) {
  void* d = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_DBM, &d, &ecode) != OVX_SUCCESS) return nullptr;
  return static_cast<ovx_dbm_data_st*>(d);
}

// The slot of a database-manager record: its index in the pool.
ovx_sic_ctx_st* slot_of(ovx_glb_pdb_st* glb, ovx_sic_data_st* d, const ovx_srvc_ctx_st* srvc) {
  ovx_dbm_data_st* dbm = dbm_of(glb);
  if (dbm == nullptr || dbm->srvc_ctx == nullptr || srvc == nullptr) return nullptr;
  // The pool index is used unchanged in `d->ctx`, which is sized with the same constant, so one
  // range check covers both arrays.
  const std::ptrdiff_t index = srvc - dbm->srvc_ctx;
  if (index < 0 || index >= static_cast<std::ptrdiff_t>(OVX_DBM_NUM_SRVC_CTX)) return nullptr;
  return &d->ctx[static_cast<std::size_t>(index)];
}

// Assigning a fresh record releases the strings, lists and owned addresses of the old one, but the
// timer blocks are plain pointers and would just be forgotten. They have to be given back before a
// context in use is reset.
void reset_ctx(ovx_sic_ctx_st* c) { *c = ovx_sic_ctx_st{}; }

// The context a timer expiry names, when the block is one of this module's.
ovx_sic_ctx_st* ctx_of_block(ovx_sic_data_st* d, const ovx_timer_data_st* block) {
  for (ovx_sic_ctx_st& c : d->ctx) {
    // The block's context pointer is compared with the known records and not followed. A record
    // that has been freed has a null `srvc`, so a late expiry for it finds nothing.
    if (&c == block->timer_ctx && c.srvc != nullptr) return &c;
  }
  return nullptr;
}

void free_block(ovx_glb_pdb_st* glb, ovx_timer_data_st* block) {
  ovx_u16 ecode = 0;
  // Null is accepted, which lets the callers pass a context's block without testing whether a
  // timer was running.
  if (block != nullptr) ovx_dbm_free_timer_block(glb, block, &ecode);
}

// Clear-subscription (2353): the context of the call id at byte 130 of the request.
ovx_return_t clear_subscription(ovx_sic_pdb_st* pdb) {
  const auto* req = static_cast<const ovx_sic_clear_subs_st*>(pdb->payload);
  if (req == nullptr) return OVX_FAILURE;
  const bool reg = req->call_id == OVX_SIC_REG_CALL_ID && req->event_package.text == "reg";
  // The NOTIFY whose document is being applied still uses the reg context. The clear is noted and
  // reported as done, and `ovx_sic_process_mesg` carries it out once the flag is down.
  if (reg && pdb->data->applying_reginfo) {
    pdb->data->reg_clear_pending = true;
    return OVX_SUCCESS;
  }
  // This puts the last document version back to -1 along with the flags, even when no context is
  // found below.
  if (reg) pdb->data->reg = ovx_sic_reg_event_st{};
  pdb->ctx = ovx_sic_find_ctx(pdb->data, req->call_id);
  // Clearing a subscription that no longer exists is a success, so the request can be repeated.
  if (pdb->ctx == nullptr) return OVX_SUCCESS;
  ovx_sic_stop_timer(pdb);
  // The adapter's object goes before the context is freed: the request to delete it needs the
  // context's `srvc` and `adapter_link`, and freeing resets both.
  ovx_sic_delete_call_obj(pdb, 0);
  ovx_sic_free_ctx(pdb, pdb->ctx);
  return OVX_SUCCESS;
}

ovx_return_t run_machines(ovx_sic_pdb_st* pdb) {
  ovx_internal_msg_st* msg = pdb->msg;
  // The OPTIONS machine is asked first. Events 0 to 6 are its own, 7 hands the message on to the
  // steps below, and a higher value ends it as a failure.
  const ovx_u8 opt_event = ovx_sic_get_options_event(pdb);
  if (opt_event > OVX_SIC_OPT_EV_NONE) return OVX_FAILURE;  // no context to be had
  if (opt_event < OVX_SIC_OPT_EV_NONE) {
    // State 3 with event 4 gives 90 + 3 x 7 + 4 = 115. The highest pair, state 3 with event 6,
    // gives 117, the last of the 118 slots; the state is checked before the table is read.
    const std::size_t slot = OVX_SIC_OPT_BASE + pdb->ctx->state * OVX_SIC_OPT_EVENTS + opt_event;
    if (pdb->ctx->state >= OVX_SIC_OPT_STATES || pdb->data->table[slot] == nullptr) return OVX_FAILURE;
    pdb->event = opt_event;
    return pdb->data->table[slot](pdb);
  }
  if (msg->msg_id == OVX_INT_MSG_FORCED_CALL_CLEAR) {
    ovx_sic_clear_all(pdb);
    return OVX_FAILURE;
  }
  ovx_sic_get_subs_event(pdb);
  // A message that means nothing to the subscription machine is no error.
  if (pdb->event == OVX_SIC_EV_NONE) return OVX_SUCCESS;
  if (ovx_sic_prepare_subs_ctx(pdb) != OVX_SUCCESS) {
    // The refusal is sent just when the preparation left a context behind.
    if (pdb->ctx != nullptr) ovx_sic_send_subs_refused(pdb);
    return OVX_FAILURE;
  }
  // `dispatch` starts at 1; a preparation that changes it, or that leaves no context, ends the
  // message here with success and no handler runs.
  if (pdb->dispatch != 1 || pdb->ctx == nullptr) return OVX_SUCCESS;
  if (pdb->ctx->state >= OVX_SIC_SUBS_STATES) return OVX_FAILURE;
  // State 2 with event 11 gives slot 2 x 15 + 11 = 41. The six states fill slots 0 to 89, right
  // below the OPTIONS part. An empty slot here counts as success, whereas in the OPTIONS machine
  // it is a failure.
  const ovx_sic_handler h = pdb->data->table[pdb->ctx->state * OVX_SIC_SUBS_EVENTS + pdb->event];
  return h != nullptr ? h(pdb) : OVX_SUCCESS;
}

}  // namespace

// The structure is copied, so the caller's may go away afterwards, but it replaces the whole set:
// an entry left null in it does not fall back to its default.
void ovx_sic_set_env(const ovx_sic_env_st* env) { g_env = env != nullptr ? *env : default_env(); }
const ovx_sic_env_st& ovx_sic_env() { return g_env; }

ovx_return_t ovx_sic_init_fsm(ovx_glb_pdb_st*, void** data, ovx_u16*) {
  if (data == nullptr) return OVX_FAILURE;
  // Both machines write their handlers into the one table. Ownership passes to the caller through
  // `*data`, and `ovx_sic_deinit` is the counterpart that deletes it.
  auto d = std::make_unique<ovx_sic_data_st>();
  ovx_sic_fill_subs_table(&d->table);
  ovx_sic_fill_options_table(&d->table);
  *data = d.release();
  return OVX_SUCCESS;
}

void ovx_sic_deinit(ovx_glb_pdb_st* glb, void* data) {
  auto* d = static_cast<ovx_sic_data_st*>(data);
  if (d == nullptr) return;
  // The blocks belong to the database manager's pool and the records hold plain pointers to them,
  // so deleting the data alone would not return them.
  for (ovx_sic_ctx_st& c : d->ctx) {
    free_block(glb, c.timer_block);
    free_block(glb, c.options_timer_block);
  }
  delete d;
}

ovx_sic_data_st* ovx_sic_data(ovx_glb_pdb_st* glb) {
  void* d = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_SIC, &d, &ecode) != OVX_SUCCESS) return nullptr;
  return static_cast<ovx_sic_data_st*>(d);
}

ovx_sic_ctx_st* ovx_sic_find_ctx(ovx_sic_data_st* d, ovx_u16 call_id) {
  // A free record has the invalid id as its default, so this id can name no context.
  if (d == nullptr || call_id == OVX_INVALID_CALL_ID) return nullptr;
  for (ovx_sic_ctx_st& c : d->ctx) {
    if (c.srvc != nullptr && c.call_id == call_id) return &c;
  }
  return nullptr;
}

ovx_sic_ctx_st* ovx_sic_ctx_of(ovx_sic_data_st* d, const ovx_srvc_ctx_st* srvc) {
  if (d == nullptr || srvc == nullptr) return nullptr;
  for (ovx_sic_ctx_st& c : d->ctx) {
    if (c.srvc == srvc) return &c;
  }
  return nullptr;
}

ovx_sic_ctx_st* ovx_sic_adopt_ctx(ovx_glb_pdb_st* glb, ovx_srvc_ctx_st* srvc) {
  ovx_sic_data_st* d = ovx_sic_data(glb);
  if (d == nullptr || srvc == nullptr || srvc->call_id == OVX_INVALID_CALL_ID) return nullptr;
  // A record seen before keeps its state, timers and stored data; just a new one is reset below.
  if (ovx_sic_ctx_st* c = ovx_sic_ctx_of(d, srvc)) return c;
  ovx_sic_ctx_st* c = slot_of(glb, d, srvc);
  if (c == nullptr) return nullptr;
  reset_ctx(c);
  c->srvc = srvc;
  c->call_id = srvc->call_id;
  return c;
}

ovx_sic_ctx_st* ovx_sic_alloc_ctx(ovx_sic_pdb_st* pdb, ovx_u16 call_id) {
  // The id goes in as the request and comes back as the one the pool settled on, so the context
  // takes `id` and not `call_id`.
  ovx_u16 id = call_id;
  ovx_srvc_ctx_st* srvc = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_alloc_srvc_ctx(pdb->glb, &id, &srvc, &ecode) != OVX_SUCCESS) return nullptr;
  ovx_sic_ctx_st* c = slot_of(pdb->glb, pdb->data, srvc);
  if (c == nullptr) {
    // Without a slot of this module the pool's record would stay taken with nobody to free it.
    ovx_dbm_dealloc_srvc_ctx(pdb->glb, id, &ecode);
    return nullptr;
  }
  reset_ctx(c);
  c->srvc = srvc;
  c->call_id = id;
  return c;
}

void ovx_sic_free_ctx(ovx_sic_pdb_st* pdb, ovx_sic_ctx_st* ctx) {
  // A reset context has a null `srvc`, which makes a second release of it harmless.
  if (ctx == nullptr || ctx->srvc == nullptr) return;
  // A timer left running would expire on a context that another request has taken.
  ovx_u16 ecode = 0;
  if (ctx->timer_id != 0) ovx_cmn_stop_timer(pdb->glb, ctx->timer_id, &ecode);
  if (ctx->options_timer_id != 0) ovx_cmn_stop_timer(pdb->glb, ctx->options_timer_id, &ecode);
  free_block(pdb->glb, ctx->timer_block);
  free_block(pdb->glb, ctx->options_timer_block);
  // Saved first, because the reset puts the invalid id in its place and the pool needs the real
  // one.
  const ovx_u16 call_id = ctx->call_id;
  reset_ctx(ctx);
  ovx_dbm_dealloc_srvc_ctx(pdb->glb, call_id, &ecode);
  // The processing record must not go on pointing at a released context; when another context is
  // freed, its own stays.
  if (pdb->ctx == ctx) pdb->ctx = nullptr;
}

// The caller sets `timer_kind` beforehand, as it selects the duration. A timer still running has
// to be stopped first, since its id and block are overwritten here, and the kind must be set after
// that stop, which clears it.
ovx_return_t ovx_sic_start_timer(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_u32 duration = 0;
  switch (c->timer_kind) {
    case OVX_TIMER_TYPE_SUBS_RESP: duration = pdb->data->subs_resp_time; break;
    case OVX_TIMER_TYPE_SUBS_REFRESH: {
      duration = pdb->timer_duration;
      // The line's subscription time (the line-parameter request's, in ms).
      ovx_line_data_st* line = nullptr;
      ovx_u16 line_ecode = 0;
      const ovx_u32 line_time =
          c->line_id != OVX_INVALID_LINE && ovx_dbm_fetch_line_data(pdb->glb, c->line_id, &line, &line_ecode) == OVX_SUCCESS &&
                  line != nullptr
              ? line->subscription_duration_ms
              : 0;
      // With a duration of 300000 and a line time of 100000, the timer runs 600000 - 100000 =
      // 500000 ms. A line time of 600000 or more leaves the duration as it was, which also keeps
      // the unsigned subtraction from wrapping.
      if (line_time != 0 && line_time < 2 * duration) duration = 2 * duration - line_time;
      break;
    }
    case OVX_TIMER_TYPE_SUBS_RETRY: duration = pdb->timer_duration; break;
    case OVX_TIMER_TYPE_SUBS_END: duration = OVX_SIC_END_TIME_MS; break;
    default: return OVX_FAILURE;
  }
  // The wake-up is asked for 1500 ms ahead of the expiry: 128000 gives 126500. Durations of 1500
  // or less give 0, as the unsigned difference would wrap.
  ovx_port_set_wakeup_time(pdb->glb, duration > 1500 ? duration - 1500 : 0, OVX_SIC_END_TIME_MS);
  ovx_timer_data_st* block = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_timer_block(pdb->glb, &block, &ecode) != OVX_SUCCESS || block == nullptr) {
    c->timer_kind = 0;
    c->timer_id = 0;
    return OVX_FAILURE;
  }
  block->timer_kind = c->timer_kind;
  // The expiry is recognised by these fields: `ovx_sic_process_mesg` drops blocks of other owners,
  // and `ctx_of_block` finds the context through `timer_ctx`.
  block->owner_module = OVX_INT_MODULE_SIC;
  block->timer_ctx = c;
  block->glb_pdb = pdb->glb;
  ovx_u32 id = 0;
  // A zero duration is treated like a failed start: the block goes back to the pool and the
  // context shows no timer.
  if (duration == 0 || ovx_cmn_start_timer(pdb->glb, block, duration, &id, &ecode) != OVX_SUCCESS) {
    free_block(pdb->glb, block);
    c->timer_kind = 0;
    c->timer_id = 0;
    return OVX_FAILURE;
  }
  // Stored after the start has succeeded, so the context does not keep a block that was given back
  // above.
  c->timer_block = block;
  c->timer_id = id;
  return OVX_SUCCESS;
}

void ovx_sic_stop_timer(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  if (c == nullptr) return;
  ovx_u16 ecode = 0;
  // The timer is stopped while its block is still held; returned first, the block could be handed
  // out again with the old timer still referring to it.
  if (c->timer_id != 0) ovx_cmn_stop_timer(pdb->glb, c->timer_id, &ecode);
  free_block(pdb->glb, c->timer_block);
  c->timer_block = nullptr;
  c->timer_id = 0;
  c->timer_kind = 0;
}

ovx_return_t ovx_sic_start_options_timer(ovx_sic_pdb_st* pdb) {
  // The OPTIONS timer has its own id and block, so it can run beside the subscription timer. When
  // the start fails, these two fields keep their earlier values.
  ovx_sic_ctx_st* c = pdb->ctx;
  ovx_timer_data_st* block = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_timer_block(pdb->glb, &block, &ecode) != OVX_SUCCESS || block == nullptr) {
    ovx_port_print_log("\n[SIC]:FailureInAllocatingTimerBlockForOptionsTimer\n");
    return OVX_FAILURE;
  }
  const ovx_cfg_module_data_st* cfg = ovx_cfg_data(pdb->glb);
  if (cfg == nullptr) {
    ovx_port_print_log("\n[SIC]:Unable to get CFG data");
    free_block(pdb->glb, block);
    return OVX_FAILURE;
  }
  // A configured value of 0 means the default of 120000 ms.
  const ovx_u32 duration = cfg->options_timer != 0 ? cfg->options_timer : OVX_SIC_DEFAULT_OPTIONS_TIME_MS;
  block->timer_kind = OVX_TIMER_TYPE_OPTIONS;
  block->owner_module = OVX_INT_MODULE_SIC;
  block->timer_ctx = c;
  block->glb_pdb = pdb->glb;
  ovx_u32 id = 0;
  if (ovx_cmn_start_timer(pdb->glb, block, duration, &id, &ecode) != OVX_SUCCESS) {
    ovx_port_print_log("\n[SIC]:Failure!! InStartingOptionsTimer");
    free_block(pdb->glb, block);
    return OVX_FAILURE;
  }
  c->options_timer_block = block;
  c->options_timer_id = id;
  return OVX_SUCCESS;
}

void ovx_sic_stop_options_timer(ovx_sic_pdb_st* pdb) {
  ovx_sic_ctx_st* c = pdb->ctx;
  if (c == nullptr) return;
  ovx_u16 ecode = 0;
  if (c->options_timer_id != 0) ovx_cmn_stop_timer(pdb->glb, c->options_timer_id, &ecode);
  free_block(pdb->glb, c->options_timer_block);
  c->options_timer_block = nullptr;
  c->options_timer_id = 0;
}

ovx_return_t ovx_sic_clear_all(ovx_sic_pdb_st* pdb) {
  for (ovx_sic_ctx_st& c : pdb->data->ctx) {
    if (c.srvc == nullptr || c.call_id == OVX_INVALID_CALL_ID) continue;
    // The steps below work on the processing record's context, not on the loop variable. The
    // OPTIONS timer is not stopped here, but by `ovx_sic_free_ctx`.
    pdb->ctx = &c;
    ovx_sic_stop_timer(pdb);
    // If the adapter refuses, the loop ends: this context and those after it stay allocated, and
    // this one has already lost its subscription timer.
    if (ovx_sic_delete_call_obj(pdb, 1) != OVX_SUCCESS) return OVX_FAILURE;
    ovx_sic_free_ctx(pdb, &c);
  }
  pdb->ctx = nullptr;
  return OVX_SUCCESS;
}

ovx_return_t ovx_sic_to_ssa(ovx_sic_pdb_st* pdb, ovx_u16 msg_id, void* payload, ovx_u16* cause) {
  if (g_env.ssa == nullptr) return OVX_FAILURE;
  // The adapter takes the request's line (its transport, its credentials) from the pool's record.
  if (pdb->ctx != nullptr && pdb->ctx->srvc != nullptr) pdb->ctx->srvc->line_id = pdb->ctx->line_id;
  ovx_internal_msg_st m;
  m.msg_id = msg_id;
  m.glb_pdb = pdb->glb;
  m.payload = payload;
  const ovx_return_t r = g_env.ssa(&m);
  // The adapter's cause is passed on just for a failure. When no adapter entry is bound, the
  // function has returned earlier and `*cause` is untouched.
  if (cause != nullptr) *cause = r == OVX_SUCCESS ? 0 : m.ecode;
  return r;
}

ovx_return_t ovx_sic_delete_call_obj(ovx_sic_pdb_st* pdb, ovx_u8 value) {
  // No link means the adapter holds nothing for this context, so there is nothing to ask for.
  if (pdb->ctx == nullptr || pdb->ctx->adapter_link == nullptr) return OVX_SUCCESS;
  ovx_sic_delete_call_obj_st req;
  req.value = value;
  req.ctx = pdb->ctx->srvc;
  const ovx_return_t r = ovx_sic_to_ssa(pdb, OVX_MSG_SSA_DELETE_CALL_OBJ, &req);
  // The link is kept after a failure, so a later call sends the request again.
  if (r == OVX_SUCCESS) pdb->ctx->adapter_link = nullptr;
  return r;
}

ovx_return_t ovx_sic_send_app(ovx_sic_pdb_st* pdb, ovx_u16 api_id, ovx_u16 call_id, ovx_u32 app_id,
                              ovx_api_payload payload) {
  if (g_env.app == nullptr) return OVX_FAILURE;
  auto api = std::make_unique<ovx_api_msg_st>();
  api->header.api_id = api_id;
  api->header.call_id = call_id;
  api->header.app_id = app_id;
  api->header.api_length = static_cast<ovx_u16>(ovx_clib_get_api_payload_size(api_id));
  api->payload = std::move(payload);
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = pdb->glb;
  // The message stays owned here and is freed on return, so the dispatcher has it for the length
  // of the call.
  m.payload = api.get();
  return g_env.app(&m);
}

bool ovx_sic_network_active(ovx_sic_pdb_st* pdb) {
  // Without a bound check the network counts as active.
  return g_env.network_active == nullptr || g_env.network_active(pdb->glb) == OVX_SUCCESS;
}

void ovx_sic_alarm_timer_failure() {
  ovx_port_print_log("\n[OVX_ALARM]");
  ovx_port_print_log("[SIC]: Timer Failure");
}

ovx_mmi_media_capab_req_st ovx_sic_caps_req_for_mmi(const ovx_sic_media_caps_req_st& req) {
  ovx_mmi_media_capab_req_st out;
  out.call_id = req.call_id;
  out.app_id = req.app_id;
  // An empty list leaves `out.streams` as constructed, so no empty stream list is sent. Just the
  // id and type of each stream go over; its codecs, address and attributes stay behind.
  if (!req.streams.empty()) {
    ovx_stream_capab_list_st list;
    for (const ovx_sic_stream_rec_st& s : req.streams) {
      ovx_stream_capab_st c;
      c.stream_id = s.stream_id;
      c.stream_type = s.stream_type;
      list.streams.push_back(std::move(c));
    }
    out.streams = std::move(list);
  }
  return out;
}

ovx_sic_media_caps_resp_st ovx_sic_caps_resp_from_mmi(const ovx_mmi_media_capab_resp_st& resp) {
  ovx_sic_media_caps_resp_st out;
  out.call_id = resp.call_id;
  out.result = resp.result;
  out.cause = resp.error_cause;
  for (const ovx_mmi_capab_stream_st& s : resp.streams) {
    ovx_sic_stream_rec_st r;
    r.stream_id = s.stream_id;
    r.stream_type = s.stream_type;
    const ovx_sdp_stream_st& sdp = s.sdp.sdp;
    r.value = sdp.stream_value;
    if (!sdp.codecs.codecs.empty()) {
      r.codecs = sdp.codecs;
      r.bit_mask |= OVX_SIC_STREAM_CODECS;
    }
    // Another address type leaves the address fields at zero and the bit clear, so readers must go
    // by `bit_mask`. A stream with codecs and an IPv4 address but no attributes ends up with 0x1 +
    // 0x2 = 0x3.
    if (sdp.rtp.type == OVX_TRANSPORT_ADDR_IPV4) {
      r.rtp_ip = sdp.rtp.ipv4;
      r.rtp_port = sdp.rtp.port;
      r.bit_mask |= OVX_SIC_STREAM_RTP_ADDR;
    }
    if ((sdp.bit_mask & OVX_SDP_ATTRIBS) != 0 && !sdp.attribs.lines.empty()) {
      r.attribs = sdp.attribs;
      r.bit_mask |= OVX_SIC_STREAM_ATTRIBS;
    }
    out.streams.push_back(std::move(r));
  }
  return out;
}

ovx_return_t ovx_sic_module_entry(ovx_internal_msg_st* msg) {
  // Everything but a capability answer with a payload passes straight through, null included,
  // which `ovx_sic_process_mesg` refuses itself.
  if (msg == nullptr || msg->msg_id != OVX_MSG_MMI_MEDIA_CAPS_RESP || msg->payload == nullptr) {
    return ovx_sic_process_mesg(msg);
  }
  ovx_sic_media_caps_resp_st own =
      ovx_sic_caps_resp_from_mmi(*static_cast<const ovx_mmi_media_capab_resp_st*>(msg->payload));
  void* theirs = msg->payload;
  msg->payload = &own;
  const ovx_return_t r = ovx_sic_process_mesg(msg);
  // `own` ends with this function, so the message gets its former payload back.
  msg->payload = theirs;
  return r;
}

ovx_return_t ovx_sic_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr || msg->glb_pdb == nullptr) return OVX_FAILURE;
  ovx_module_scope scope(msg->glb_pdb, OVX_INT_MODULE_SIC);
  ovx_port_print_log("\n[SIC]: Entering ovx_sic_process_mesg (%d)", static_cast<int>(msg->msg_id));
  ovx_sic_pdb_st pdb;
  pdb.msg = msg;
  pdb.glb = msg->glb_pdb;
  // Points into the message itself, so a cause written by a handler reaches whoever sent it.
  pdb.ecode = &msg->ecode;
  // An API message is read through `current_api_msg` further down; handlers that cast `payload` to
  // an internal record must see null for it.
  pdb.payload = msg->msg_id == OVX_INT_MSG_API ? nullptr : msg->payload;
  pdb.data = ovx_sic_data(pdb.glb);
  if (pdb.data == nullptr) return OVX_FAILURE;
  // The requests handled in this switch return at once: they reach neither the two machines nor
  // the deferred reg steps at the end.
  switch (msg->msg_id) {
    case OVX_MSG_REFER_RESULT:
    case OVX_MSG_REFER_TIMEOUT: return ovx_sic_refer_resp(&pdb);
    case OVX_MSG_PA_REFER_REQ: return ovx_sic_refer_req(&pdb);
    case OVX_MSG_PA_MESSAGE_REQ: return ovx_sic_message_req(&pdb);
    case OVX_MSG_MESSAGE_TIMEOUT:
    case OVX_MSG_MESSAGE_RESULT: return ovx_sic_message_resp(&pdb);
    case OVX_MSG_MESSAGE_RECEIVED: return ovx_sic_inc_message(&pdb);
    case OVX_MSG_PA_PUBLISH_REQ: return ovx_sic_publish_req(&pdb);
    case OVX_MSG_PUBLISH_TIMEOUT:
    case OVX_MSG_PUBLISH_RESULT: return ovx_sic_publish_resp(&pdb);
    case OVX_MSG_PA_NOTIFY_CFM: return OVX_SUCCESS;
    case OVX_MSG_CLEAR_SUBSCRIPTION: return clear_subscription(&pdb);
    default: break;
  }
  if (msg->msg_id == OVX_INT_MSG_API) {
    // A timer expiry of this module; any other API message reaches no machine.
    auto* hdr = pdb.glb->current_api_msg;
    // The id is checked before the cast, because the header is the start of a timer message just
    // for this id.
    if (hdr != nullptr && hdr->api_id == OVX_TIMER_MSG_ID) {
      ovx_timer_data_st* block = reinterpret_cast<ovx_timer_msg_st*>(hdr)->timer_data;
      if (block != nullptr && block->owner_module == OVX_INT_MODULE_SIC) pdb.expired = block;
    }
  }
  if (msg->msg_id == OVX_MSG_PA_SUBSCRIBE_REQ && pdb.payload != nullptr &&
      ovx_sic_is_reg_request(*static_cast<const ovx_sic_req_st*>(pdb.payload))) {
    // A new reg subscription counts its documents afresh.
    pdb.data->reg = ovx_sic_reg_event_st{};
    pdb.data->reg.present = true;
  }
  const ovx_return_t result = run_machines(&pdb);
  // A message handled while a document is still being applied leaves the request pending for a
  // later pass.
  if (pdb.data->reg_clear_pending && !pdb.data->applying_reginfo) {
    // The registration manager's clear, asked while the document was applied.
    pdb.data->reg_clear_pending = false;
    // The clear wins over a wish to subscribe again, which would otherwise bring back the
    // subscription being removed.
    pdb.data->reg_resubscribe = false;
    ovx_sic_clear_subs_st clear;
    clear.event_package.text = "reg";
    clear.call_id = OVX_SIC_REG_CALL_ID;
    clear.app_id = OVX_SIC_REG_APP_ID;
    // `clear` is a local, which is sound because the processing record is not used after this
    // call. The result returned is that of the original message, not of the clear.
    pdb.payload = &clear;
    (void)clear_subscription(&pdb);
    return result;
  }
  if (pdb.data->reg_resubscribe) {
    // Lowered before the call, so that a message processed during the subscribe does not find it
    // set and subscribe once more.
    pdb.data->reg_resubscribe = false;
    ovx_sic_reg_event_subscribe(pdb.glb);
  }
  return result;
}

// Shared by both event derivations: the context of an expired block, or none; the block goes
// back to its pool when it is no longer the context's running one.
ovx_sic_ctx_st* ovx_sic_expired_ctx(ovx_sic_pdb_st* pdb) {
  if (pdb->expired == nullptr) return nullptr;
  // A match tells which context the block names, not that the block is its current one. Nothing is
  // freed or reset here, so the caller still has to compare and clean up.
  return ctx_of_block(pdb->data, pdb->expired);
}

void ovx_sic_free_timer_block(ovx_glb_pdb_st* glb, ovx_timer_data_st* block) { free_block(glb, block); }
