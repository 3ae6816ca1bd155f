/*
 * Keeps the engine's configuration: it creates the shared data, fills it from the start-up
 * parameters and answers configuration requests. Messages enter through ovx_cfg_process_mesg,
 * which builds a block (pdb) for that one message; handlers leave their outcome in its result and
 * cause, and api_dispatch turns these into a confirmation sent through the replaceable application
 * sender. ovx_cfg_module_init has to run before messages can be handled, and the init message
 * before most requests, since it sizes the database and creates the application slots and lines.
 * Outside readers reach the same data through the lookups and hooks defined here.
 */
#include "ims/signalling/cfg.h"
#include "ims/signalling/cfg_network.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "ims/call/call.h"
#include "ims/call/mph.h"
#include "ims/engine/init.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/port_string.h"
#include "ims/runtime/report.h"
#include "ims/signalling/src/cfg_handlers.h"
#include "ims/signalling/src/shared_values.h"

namespace {

// One sender serves the whole process, not one engine. It is never null, because the setter puts
// the default back for a null argument, so it is called unchecked.
ovx_cfg_app_sender_fn g_app_sender = ovx_adm_process_mesg;

// A value outside the range is not moved to the nearest bound but replaced by the fallback: with
// range 1 to 64 and fallback 2, both 0 and 65 give 2, while 64 stays.
ovx_u32 clamp_or(ovx_u32 value, ovx_u32 low, ovx_u32 high, ovx_u32 fallback) {
  return value < low || value > high ? fallback : value;
}

void cfg_trace(ovx_cfg_pdb_st* pdb, ovx_u16 id, std::initializer_list<ovx_u32> values) {
  ovx_trace_data_st data;
  ovx_u8 n = 0;
  for (ovx_u32 v : values) {
    // Values past the fourth are dropped, so a longer list loses its tail without notice.
    if (n == 4) break;
    data.int_values[n++] = v;
  }
  data.int_count = n;
  ovx_cmn_raise_trace(pdb->glb, id, &data);
}

// Calls another module's installed entry with an internal message; a module that is not
// installed is reported as `missing`.
ovx_return_t call_module(ovx_glb_pdb_st* glb, ovx_u8 module, ovx_u16 msg_id, void* payload, ovx_return_t missing) {
  const ovx_module_hooks_st hooks = ovx_mrm_module_hooks(module);
  if (hooks.entry == nullptr) return missing;
  ovx_internal_msg_st m;
  m.msg_id = msg_id;
  m.glb_pdb = glb;
  m.payload = payload;
  // Only the entry's return value comes back. A caller that needs the message's status or ecode
  // has to call the entry itself, as api_dispatch does for the HTTP credentials.
  return hooks.entry(&m);
}

// Call control's view of an application's configuration record: known or not (the slots hold
// no line-0 byte or media profile).
bool cc_app_conf(ovx_glb_pdb_st* glb, ovx_u32 app_id, ovx_cc_app_conf_st* out) {
  *out = ovx_cc_app_conf_st{};
  return ovx_cfg_fetch_app_conf(glb, app_id) != nullptr;
}

// The HTTP handler's view: the application is configured.
bool mph_app_known(ovx_glb_pdb_st* glb, ovx_u32 app_id) { return ovx_cfg_fetch_app_conf(glb, app_id) != nullptr; }

// The init step (internal message 2320).
ovx_return_t init_complete(ovx_cfg_pdb_st* pdb, const ovx_init_param_st* p) {
  // The order of the steps matters: the limits come first, then the database sized from them, then
  // the other modules, and last the lines, which take their proxy port, transport and password
  // from values stored earlier.
  ovx_cfg_module_data_st* c = pdb->cfg;
  if (p == nullptr) return OVX_FAILURE;
  // Both callbacks look the application up afresh on each call, so they can be installed before
  // the slots exist; until then they answer that the application is not known.
  ovx_cc_set_app_conf_source(pdb->glb, cc_app_conf);
  ovx_mph_set_app_check(pdb->glb, mph_app_known);
  c->auto_scale = p->auto_scale;
  c->auto_activate = p->auto_activate;
  c->auto_register = p->auto_register;
  // This is a plain yes or no, so a mode other than 1 becomes 0, while operating_mode keeps the
  // number as given.
  c->ims_mode = p->mode_of_operation == 1 ? 1 : 0;
  c->operating_mode = p->mode_of_operation;
  c->self_transport_mode = 0;
  if ((p->flags & OVX_INIT_ACCESS_NET) != 0) {
    c->access_network_type = p->access_net_type;
    if ((p->flags & OVX_INIT_APN) != 0) {
      // The copy ends at the first zero byte, the stated length or OVX_MAX_STR_LEN, whichever
      // comes first, so the text needs no terminator within its stated length.
      c->apn.assign(p->apn, strnlen(p->apn, std::min<std::size_t>(p->apn_length, OVX_MAX_STR_LEN)));
    } else {
      ovx_port_print_log("[OVX_CFG_INTERNAL_INIT]: apn string not present \n");
    }
  }
  if ((p->flags & OVX_INIT_TRANSPORT) != 0) c->self_transport_mode = p->transport_mode;
  const bool ims = c->operating_mode == 1;
  if (ims) {
    // The engine's parameters carry no password of their own: the switch alone is taken.
    c->non_ims_auth = (p->flags & OVX_INIT_NON_IMS_AUTH) != 0 ? 1 : 0;
    // 5060 is SIP's standard port and stands in when the parameters give none. In the other modes
    // the proxy port is 0.
    c->proxy_port = (p->flags & OVX_INIT_PROXY_PORT) != 0 ? p->def_sip_proxy_port : 5060;
  } else {
    c->non_ims_auth = 1;
    c->proxy_port = 0;
  }
  c->self_port = (p->flags & OVX_INIT_SERVER_PORT) != 0 ? p->def_sip_server_port : 5060;
  c->sip_compact_headers = (p->flags & OVX_INIT_COMPACT) != 0 ? 1 : 0;
  if ((p->flags & OVX_INIT_CNONCE) != 0) {
    c->cnonce.assign(p->c_nonce, strnlen(p->c_nonce, std::min<std::size_t>(p->c_nonce_length, OVX_MAX_STR_LEN)));
  }
  // A routing record that is already present wins over the one in the parameters. The record is
  // copied, so the caller's need not outlive this call.
  if (!c->has_routing_record && p->app_interface_addr != nullptr) {
    c->app_routing = *p->app_interface_addr;
    c->has_routing_record = true;
  }
  // Zero counts as not given and becomes 6000, while the attempts on the next line are taken as
  // they are, zero included.
  c->nw_retry_duration = p->net_act_retry_duration == 0 ? 6000 : p->net_act_retry_duration;
  c->nw_retry_attempts = p->net_act_retry_attempts;

  // These fixed limits equal the fallbacks used for the scale record below, so a record full of
  // zeros gives the same set: 24 lines and calls, 5 users, 2 applications, 1 network and factor 1.
  if (c->auto_scale == 1 || p->resource_block == nullptr) {
    c->Max_lines = c->max_audio_calls = c->max_video_calls = c->max_service_calls = c->num_of_calls_to_log = 24;
    c->max_users_per_line = 5;
    c->max_apps = 2;
    c->max_networks = 1;
    pdb->glb->scale_factor = 1;
  } else {
    // The scale record: max lines, applications, networks, users per line, video calls, audio
    // calls, calls to log, service calls, then the scale factor.
    const ovx_resource_block_st& s = *p->resource_block;
    // Narrowing to one byte loses nothing here and below, because clamp_or has already brought the
    // value into a range that ends at 64 or lower.
    c->Max_lines = static_cast<ovx_u8>(clamp_or(s.words[0], 1, 24, 24));
    c->max_service_calls = static_cast<ovx_u8>(clamp_or(s.words[7], 1, 24, 24));
    c->max_apps = static_cast<ovx_u8>(clamp_or(s.words[1], 1, 64, 2));
    c->max_audio_calls = static_cast<ovx_u8>(clamp_or(s.words[5], 1, 24, 24));
    c->max_video_calls = static_cast<ovx_u8>(clamp_or(s.words[4], 1, 24, 24));
    // Both bounds and the fallback are 1, so there is one network whatever the record asks for.
    c->max_networks = static_cast<ovx_u8>(clamp_or(s.words[2], 1, 1, 1));
    c->max_users_per_line = static_cast<ovx_u8>(clamp_or(s.words[3], 1, 10, 5));
    c->num_of_calls_to_log = static_cast<ovx_u8>(clamp_or(s.words[6], 1, 24, 24));
    pdb->glb->scale_factor = static_cast<ovx_u8>(clamp_or(s.resource_limit, 1, 4, 1));
  }
  c->num_lines = c->Max_lines;

  ovx_dbm_sizing_st sizing;
  sizing.num_lines = c->Max_lines;
  // Audio and video calls share one pool: the default limits give 24 + 24 = 48. The sum is formed
  // from two values of at most 24, so it fits easily.
  sizing.max_calls = static_cast<ovx_u16>(c->max_audio_calls + c->max_video_calls);
  sizing.max_registrations = c->max_service_calls;
  sizing.service_count = c->max_video_calls;
  sizing.max_apps = c->max_apps;
  c->nw_trace = (p->flags & OVX_INIT_NW_TRACE) != 0 ? 1 : 0;
  c->init_flag_1000 = (p->flags & OVX_INIT_FLAG_1000) != 0 ? 1 : 0;
  ovx_u16 ecode = 0;
  // Returning here leaves config_data_init_complete untouched. The flag that api_dispatch tests is
  // set only after both the database and the network manager step have succeeded.
  if (ovx_dbm_init(pdb->glb, &sizing, &ecode) != OVX_SUCCESS) {
    pdb->cause = OVX_CAUSE_INSUFFICIENT_RESOURCES;
    pdb->result = 0;
    return OVX_FAILURE;
  }
  // Without a network manager (not installed in this build) the start-up goes on.
  if (call_module(pdb->glb, OVX_INT_MODULE_NM, OVX_MSG_NM_STARTUP, nullptr, OVX_SUCCESS) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  // The HTTP handler is told in mode 1 alone, and its result is ignored, so a failure there does
  // not stop the start-up.
  if (ims) (void)call_module(pdb->glb, OVX_INT_MODULE_MPH, OVX_MSG_MPH_INIT_COMPLETE, nullptr, OVX_SUCCESS);
  c->configured = 1;
  c->config_data_init_complete = 1;
  c->init_complete_pending = 0;

  // The assignment replaces the whole vector, so earlier application records are gone and pointers
  // into the old slots must no longer be used.
  c->apps.assign(c->max_apps, ovx_app_slot_st{});
  ovx_nw_info_st network;
  // Each network has one application entry more than there are slots: 3 entries for the default
  // limit of 2.
  network.apps.assign(c->max_apps + 1u, ovx_nw_app_entry_st{});
  c->networks.assign(c->max_networks, network);
  if (ovx_cfg_scan_lines(pdb, 1) != OVX_SUCCESS) return OVX_FAILURE;
  for (ovx_u8 i = 0; i < OVX_CFG_MAX_LINES; ++i) {
    if (pdb->line_present[i] == 0 || pdb->lines[i] == nullptr) continue;
    // Proxy and registrar start cleared, on the proxy port and the own transport.
    ovx_line_data_st* l = pdb->lines[i];
    l->proxy = ovx_transport_addr_st{};
    l->proxy.port = c->proxy_port;
    l->registrar = ovx_transport_addr_st{};
    l->registrar.port = c->proxy_port;
    // The two flags go together with the addresses cleared above; left set, they would announce a
    // proxy and a registrar that the line no longer has. The sync follows so that it works on the
    // cleared line.
    l->reg_flags &= static_cast<ovx_u8>(~(OVX_LINE_PROXY | OVX_LINE_REGISTRAR));
    ovx_cfg_sync_line_proxy(pdb->glb, i, l);
    l->transport_mode = c->self_transport_mode;
    l->registration_mode = c->self_transport_mode;
    if (c->non_ims_auth == 1) {
      // The password and its flag are kept in step: an empty text clears the flag and any other
      // text sets it.
      l->auth_password = c->auth_password;
      if (l->auth_password.empty()) l->reg_flags &= static_cast<ovx_u8>(~OVX_LINE_AUTH_PASSWORD);
      else l->reg_flags |= OVX_LINE_AUTH_PASSWORD;
    }
  }
  c->init_flag_2000 = (p->flags & OVX_INIT_FLAG_2000) != 0 ? 1 : 0;
  cfg_trace(pdb, 319, {c->Max_lines, c->max_users_per_line, c->num_of_calls_to_log});
  cfg_trace(pdb, 320, {c->max_audio_calls, c->max_video_calls, c->max_service_calls});
  cfg_trace(pdb, 68, {c->config_data_init_complete, pdb->glb->glb_data->init_complete});
  // This comes last, when the limits, the lines and the init flags have their final values.
  ovx_cfg_give_engine_values_to_cc(pdb->glb);
  return OVX_SUCCESS;
}

// The first branch that matches decides the answer, so their order is part of the behaviour: the
// HTTP credentials come before the network manager check, and that check comes before the start-up
// check. A branch that leaves result and cause alone is confirmed with the values the pdb started
// with.
void api_dispatch(ovx_cfg_pdb_st* pdb) {
  ovx_api_header_st* req = pdb->glb->current_api_msg;
  if (req == nullptr) {
    // Without a request there is no api_id, call or application to address a confirmation to, so
    // none is due.
    pdb->result = 0;
    pdb->cfm_due = 0;
    return;
  }
  const ovx_u16 api = req->api_id;
  void* nm = nullptr;
  ovx_u16 ecode = 0;
  if (api == OVX_HTTP_SET_AUTH_INFO_REQ) {
    // The HTTP handler's credentials (no network needed): its result and cause come back in
    // the message.
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = pdb->glb;
    m.payload = req;
    const ovx_module_entry_fn mph = ovx_mrm_module_hooks(OVX_INT_MODULE_MPH).entry;
    if (pdb->cfg->config_data_init_complete == 0) {
      pdb->result = 0;
      pdb->cause = OVX_CAUSE_INIT_NOT_COMPLETE;
    } else if (mph == nullptr || pdb->cfg->ims_mode == 0) {
      pdb->result = 0;
      pdb->cause = OVX_CAUSE_INVALID_ACTION;
    } else {
      (void)mph(&m);
      pdb->result = static_cast<ovx_u8>(m.status);
      pdb->cause = m.ecode;
    }
  } else if (ovx_dbm_get_module_glb_data(pdb->glb, OVX_INT_MODULE_NM, &nm, &ecode) != OVX_SUCCESS || nm == nullptr) {
    // Nothing is processed without the network manager; the answer says so instead of
    // confirming success.
    if (api == 2126 || api == 2128 || api == 2129) {
      // For these three requests no confirmation is sent at all: the early return also skips the
      // sending at the end.
      pdb->cfm_due = 0;
      return;
    }
    pdb->result = 0;
    pdb->cause = OVX_CAUSE_INVALID_ACTION;
    ovx_port_print_log("[CFG]: network manager data missing, request %d not processed\n", api);
  } else if (pdb->cfg->config_data_init_complete == 0 && api != OVX_SET_SCALE_PARAMS_REQ_ID) {
    // The scale request is exempt from this check because it belongs before the start-up; the next
    // branch refuses it once the flag is 1.
    pdb->result = 0;
    pdb->cause = OVX_CAUSE_INIT_NOT_COMPLETE;
    ovx_cmn_raise_error(pdb->glb, &ecode, OVX_ERR_INIT_CONDITIONS, nullptr);
  } else if (api == OVX_SET_SCALE_PARAMS_REQ_ID) {
    cfg_trace(pdb, 68, {pdb->cfg->config_data_init_complete, pdb->glb->glb_data->init_complete});
    if (pdb->cfg->config_data_init_complete == 1) {
      pdb->result = 0;
      pdb->cause = OVX_CAUSE_INIT_ALREADY_COMPLETE;
    } else {
      (void)ovx_cfg_set_scale_params(pdb);
    }
  } else if (api == OVX_SET_TRANSPORT_REQ) {
    if (pdb->cfg->operating_mode == 1) {
      pdb->result = 0;
      pdb->cause = OVX_CAUSE_INVALID_ACTION;
    }
  } else if (ovx_cfg_apps_dispatch(pdb) || ovx_cfg_network_dispatch(pdb)) {
  } else if (!ovx_cfg_requests_dispatch(pdb)) {
    // The requests of the later configuration work (applications, networks, settings, lines,
    // registration) are answered as invalid actions until their handlers exist.
    cfg_trace(pdb, 374, {pdb->msg->msg_id, api});
    pdb->result = 0;
    pdb->cause = OVX_CAUSE_INVALID_ACTION;
  }
  // A handler holds the confirmation back by giving cfm_due another value than 1. Whether the
  // sending worked is ignored, so the message's outcome remains pdb.result.
  if (pdb->cfm_due == 1) {
    (void)ovx_cfg_send_configure_cfm(pdb->glb, *req, pdb->result, pdb->cause);
  }
}

// The view's routing points into the slot itself and is good only while the slot vector stays as
// it is. For an unknown application the view is left unwritten.
bool fetch_view(ovx_glb_pdb_st* glb, ovx_u32 app_id, ovx_app_conf_view_st* out) {
  const ovx_app_slot_st* slot = ovx_cfg_fetch_app_conf(glb, app_id);
  if (slot == nullptr) return false;
  out->module_id = slot->module_id;
  out->routing = &slot->routing;
  return true;
}

const ovx_routing_info_st* default_routing(ovx_glb_pdb_st* glb) {
  const ovx_cfg_module_data_st* c = ovx_cfg_data(glb);
  return c != nullptr && c->has_routing_record ? &c->app_routing : nullptr;
}

}  // namespace

// Builds one larger record around the runtime's base record: the base is created, its fields are
// copied over, and it is given back. The slot then owns a single object, which
// ovx_cfg_module_deinit deletes.
ovx_return_t ovx_cfg_module_init(ovx_glb_pdb_st* glb, void** data, ovx_u16* ecode) {
  // The runtime's record gives the initial values of the shared fields.
  void* base = nullptr;
  if (ovx_cfg_init(glb, &base, ecode) != OVX_SUCCESS) return OVX_FAILURE;
  auto* c = new (std::nothrow) ovx_cfg_module_data_st{};
  if (c == nullptr) {
    // The base record has no other owner at this point, so it must be given back before leaving.
    ovx_cfg_deinit(glb, base, ecode);
    return OVX_FAILURE;
  }
  static_cast<ovx_cfg_data_st&>(*c) = *static_cast<ovx_cfg_data_st*>(base);
  // The copy above duplicated this pointer. Clearing it leaves the base record as its sole holder
  // when that record is released below.
  c->attached_buffer = nullptr;
  // Not ready until the network comes up or the start-up completes (ovx_cfg_engine_ready).
  c->not_ready = 1;
  ovx_cfg_deinit(glb, base, ecode);
  // The slot holds the base record's address, as the runtime's readers expect.
  *data = static_cast<ovx_cfg_data_st*>(c);
  return OVX_SUCCESS;
}

void ovx_cfg_module_deinit(ovx_glb_pdb_st*, void* data) {
  // The slot was filled with the base's address, so the pointer goes back to the base type first
  // and only then to the full type. A direct cast from void would ignore an offset between the
  // two, and the delete needs the full type to destroy its members.
  delete static_cast<ovx_cfg_module_data_st*>(static_cast<ovx_cfg_data_st*>(data));
}

// Gives null for a missing engine, missing engine data or an empty module slot, so callers test
// the result before using it.
ovx_cfg_module_data_st* ovx_cfg_data(ovx_glb_pdb_st* glb) {
  if (glb == nullptr || glb->glb_data == nullptr) return nullptr;
  void* slot = glb->glb_data->module_data[OVX_INT_MODULE_CFG];
  return slot == nullptr ? nullptr : static_cast<ovx_cfg_module_data_st*>(static_cast<ovx_cfg_data_st*>(slot));
}

// Searches no further than the smaller of the vector's size and max_apps, so before the slots are
// created it finds nothing. The result points into the vector and ends with the next assignment of
// it.
ovx_app_slot_st* ovx_cfg_fetch_app_conf(ovx_glb_pdb_st* glb, ovx_u32 app_id) {
  ovx_cfg_module_data_st* c = ovx_cfg_data(glb);
  if (c == nullptr) return nullptr;
  const std::size_t n = std::min<std::size_t>(c->apps.size(), c->max_apps);
  for (std::size_t i = 0; i < n; ++i) {
    // The in_use test keeps an id left behind in a free slot from matching.
    if (c->apps[i].in_use == 1 && c->apps[i].app_id == app_id) return &c->apps[i];
  }
  return nullptr;
}

ovx_return_t ovx_cfg_send_to_app(ovx_internal_msg_st* msg) { return g_app_sender(msg); }

void ovx_cfg_set_app_sender(ovx_cfg_app_sender_fn sender) {
  g_app_sender = sender != nullptr ? sender : ovx_adm_process_mesg;
}

ovx_return_t ovx_cfg_send_configure_cfm(ovx_glb_pdb_st* glb, const ovx_api_header_st& request, ovx_u8 result,
                                        ovx_u16 cause) {
  ovx_api_msg_st cfm = ovx_clib_make_api_msg(OVX_CONFIGURE_CFM, OVX_INT_MODULE_CFG, OVX_MODULE_PA, request.call_id,
                                             request.app_id);
  // The payload is a variant; null means that the message built for this id does not hold a
  // configure confirmation, and then nothing is sent.
  auto* p = std::get_if<ovx_configure_cfm_st>(&cfm.payload);
  if (p == nullptr) return OVX_FAILURE;
  p->api_id = request.api_id;
  p->result = result;
  p->error_cause = cause;
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = glb;
  // The confirmation is a local object passed by the address of its header, so the pointer is
  // valid only until the sender returns.
  m.payload = &cfm.header;
  ovx_trace_data_st data;
  data.int_values[0] = request.api_id;
  data.int_values[1] = result;
  data.int_values[2] = cause;
  data.int_count = 3;
  // Success is traced with the three values gathered above, a failed sending without them.
  if (g_app_sender(&m) != OVX_SUCCESS) {
    ovx_cmn_raise_trace(glb, 375, nullptr);
    return OVX_FAILURE;
  }
  ovx_cmn_raise_trace(glb, 318, &data);
  return OVX_SUCCESS;
}

ovx_return_t ovx_cfg_scan_lines(ovx_cfg_pdb_st* pdb, ovx_u8 create) {
  ovx_cfg_module_data_st* c = pdb->cfg;
  // Only the presence marks are reset, not the pointers, so lines[i] may be used only where
  // line_present[i] is set.
  std::fill(std::begin(pdb->line_present), std::end(pdb->line_present), 0);
  bool any = false;
  ovx_u16 ecode = 0;
  const ovx_u8 n = std::min<ovx_u8>(c->Max_lines, OVX_CFG_MAX_LINES);
  for (ovx_u8 i = 0; i < n; ++i) {
    ovx_line_data_st* line = nullptr;
    if (ovx_dbm_fetch_line_data(pdb->glb, i, &line, &ecode) == OVX_SUCCESS && line != nullptr) {
      pdb->lines[i] = line;
      pdb->line_present[i] = 1;
      any = true;
    }
  }
  if (any || create != 1) return any ? OVX_SUCCESS : OVX_FAILURE;
  for (ovx_u8 i = 0; i < n; ++i) {
    ovx_line_data_st* line = nullptr;
    ovx_u8 created = 0;
    if (ovx_dbm_alloc_line_data(pdb->glb, i, &line, &created, &ecode) != OVX_SUCCESS || line == nullptr) {
      for (ovx_u8 k = 0; k < i; ++k) {
        (void)ovx_dbm_dealloc_line_data(pdb->glb, k, &ecode);
        pdb->line_present[k] = 0;
        pdb->lines[k] = nullptr;
        cfg_trace(pdb, 333, {k});
      }
      pdb->cause = OVX_CAUSE_INSUFFICIENT_RESOURCES;
      pdb->result = 0;
      return OVX_FAILURE;
    }
    line->line_id = i;
    line->transport_mode = 2;
    ovx_cfg_init_line_data(c, line);
    // Call control gets the line only after its id, transport mode and initial values are in
    // place.
    ovx_cfg_give_line_to_cc(pdb->glb, *line);
    pdb->lines[i] = line;
    pdb->line_present[i] = 1;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_cfg_get_line(ovx_cfg_pdb_st* pdb, ovx_u8 line_id, ovx_u8 create) {
  ovx_u16 ecode = 0;
  ovx_line_data_st* line = nullptr;
  ovx_return_t r = OVX_FAILURE;
  if (create == 1) {
    ovx_u8 created = 0;
    r = ovx_dbm_alloc_line_data(pdb->glb, line_id, &line, &created, &ecode);
    // Only a line made by this very call gets initial values; one that already existed keeps its
    // settings.
    if (r == OVX_SUCCESS && created == 1) {
      line->line_id = line_id;
      line->transport_mode = 2;
      ovx_cfg_init_line_data(pdb->cfg, line);
      ovx_cfg_give_line_to_cc(pdb->glb, *line);
    }
  } else {
    r = ovx_dbm_fetch_line_data(pdb->glb, line_id, &line, &ecode);
  }
  if (r != OVX_SUCCESS || line == nullptr) {
    // Only an id out of range sets cause and result here. After other failures both are as the
    // caller left them, so it has to choose the answer itself.
    if (ecode == OVX_DBM_LINE_OUT_OF_RANGE) {
      pdb->cause = OVX_CAUSE_INVALID_LINE;
      pdb->result = 0;
    }
    return OVX_FAILURE;
  }
  if (line_id < OVX_CFG_MAX_LINES) {
    pdb->lines[line_id] = line;
    pdb->line_present[line_id] = 1;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_cfg_process_mesg(ovx_internal_msg_st* msg) {
  if (msg == nullptr || msg->glb_pdb == nullptr) return OVX_FAILURE;
  ovx_glb_pdb_st* glb = msg->glb_pdb;
  ovx_module_scope scope(glb, OVX_INT_MODULE_CFG);
  ovx_cfg_pdb_st pdb;
  pdb.glb = glb;
  pdb.msg = msg;
  pdb.cfg = ovx_cfg_data(glb);
  if (pdb.cfg == nullptr) return OVX_FAILURE;
  // Whatever the message changed of the registrations reaches call control's line bytes.
  struct RegisteredSync {
    ovx_glb_pdb_st* glb;
    // As a destructor this runs on each return of the switch below, failures included, so a new
    // case needs no call of its own.
    ~RegisteredSync() { ovx_cfg_update_line_registered(glb); }
  } sync{glb};
  cfg_trace(&pdb, 81, {msg->msg_id, glb->current_api_msg != nullptr ? glb->current_api_msg->api_id : 0u});
  switch (msg->msg_id) {
    case OVX_INT_MSG_API:
      if (glb->current_api_msg != nullptr && glb->current_api_msg->api_id == OVX_TIMER_MSG_ID) {
        // The module's own retry timer (kind 7) has no effect; the others are the registration
        // manager's.
        ovx_timer_data_st* block = reinterpret_cast<ovx_timer_msg_st*>(glb->current_api_msg)->timer_data;
        if (block != nullptr && block->timer_kind == OVX_CFG_TIMER_NW_RETRY) return ovx_cfg_nw_retry_expired(&pdb, block);
        // A timer message without a data block also goes this way, as the kind can be tested only
        // when there is one.
        return ovx_cfg_regm_timer(&pdb, block);
      }
      api_dispatch(&pdb);
      return pdb.result == 1 ? OVX_SUCCESS : OVX_FAILURE;
    case OVX_INT_MSG_CFG_INIT:
      return init_complete(&pdb, static_cast<const ovx_init_param_st*>(msg->payload));
    case OVX_MSG_GLOBAL_INIT_CHECK:
      // The engine is reported ready once: later checks find the flag set and do nothing. If the
      // lines are not ready yet, the check still returns success and a later one may complete the
      // start-up.
      if (glb->glb_data->init_complete == 0 && ovx_cfg_check_lines_ready(&pdb)) {
        glb->glb_data->init_complete = 1;
        ovx_cfg_engine_ready(glb);
        ovx_port_print_log("[CFG]: Global data init completed");
      }
      return OVX_SUCCESS;
    case OVX_MSG_REG_SUBS_RESULT:
      return OVX_SUCCESS;
    case OVX_MSG_REG_RESP:
      return ovx_cfg_regm_message(&pdb);
    case OVX_MSG_NW_LOST:
      return ovx_cfg_nw_lost_hdlr(&pdb);
    case OVX_INT_MSG_NETWORK_ACTIVATE:
      return ovx_cfg_auto_activate_hdlr(&pdb);
    case OVX_MSG_PLATFORM_EVENT:
      return ovx_cfg_platform_event_hdlr(&pdb);
    case OVX_INT_MSG_STARTUP_REGISTER:
      // This path goes straight to the request handlers, without api_dispatch's network manager
      // and start-up checks and without its confirmation.
      if (glb->current_api_msg == nullptr) return OVX_FAILURE;
      (void)ovx_cfg_requests_dispatch(&pdb);
      return pdb.result == 1 ? OVX_SUCCESS : OVX_FAILURE;
    default:
      // An unknown message is traced and counts as success, so its sender does not see it as an
      // error.
      cfg_trace(&pdb, 373, {msg->msg_id});
      return OVX_SUCCESS;
  }
}

// Both hooks look the data up at each call, so they can be installed before the module has any;
// until then they report no application and no default routing.
void ovx_cfg_install_routing_hooks() {
  ovx_mrm_cfg_hooks_st hooks;
  hooks.fetch_app_conf = fetch_view;
  hooks.default_app_routing = default_routing;
  ovx_mrm_set_cfg_hooks(hooks);
}

// Two conditions must hold: the database module has its data, and a slot in use carries the id.
ovx_return_t ovx_cmn_check_app_conf(ovx_glb_pdb_st* glb, ovx_u32 app_id) {
  void* dbm = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_DBM, &dbm, &ecode) != OVX_SUCCESS || dbm == nullptr) {
    return OVX_FAILURE;
  }
  return ovx_cfg_fetch_app_conf(glb, app_id) != nullptr ? OVX_SUCCESS : OVX_FAILURE;
}

ovx_return_t ovx_dbm_compare_self_addr(ovx_glb_pdb_st* glb, const ovx_transport_addr_st& address) {
  const ovx_cfg_module_data_st* c = ovx_cfg_data(glb);
  // The types must agree before values are compared, so a host name never equals an IPv4 address,
  // even one it would resolve to.
  if (c == nullptr || address.type != c->self_addr_type) return OVX_FAILURE;
  if (address.type == OVX_TRANSPORT_ADDR_HOST_NAME) {
    return address.host_name.text == c->self_addr_text ? OVX_SUCCESS : OVX_FAILURE;
  }
  if (address.type == OVX_TRANSPORT_ADDR_IPV4) {
    return std::equal(address.ipv4.begin(), address.ipv4.end(), c->self_addr) ? OVX_SUCCESS : OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_dbm_check_own_domain(ovx_glb_pdb_st* glb, const ovx_address_st& address) {
  const std::string& text = address.address.text;
  const std::size_t at = text.find('@');
  // The text is cut after the first @, so user@host gives host, while a text without one is taken
  // whole.
  const std::string domain = at == std::string::npos ? text : text.substr(at + 1);
  ovx_transport_addr_st a;
  // Only a domain that converts to an IPv4 address reaches the comparison; a host name fails at
  // this point.
  if (ovx_port_str_to_ipv4(domain.c_str(), &a) != OVX_SUCCESS) return OVX_FAILURE;
  return ovx_dbm_compare_self_addr(glb, a);
}
