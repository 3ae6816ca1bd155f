// Packet-data networks of the configuration module: OVX_NETWORK_ACTIVATE_REQ (api 6, and the
// engine's own activation 2324), OVX_NETWORK_DEACTIVATE_REQ (api 8), their answers, the
// platform's network events (2378), the loss (2312), the retry timer, the event indications,
// the clearing of calls and the adapter's SIP servers.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "ims/call/call.h"
#include "ims/engine/es.h"
#include "ims/engine/mrm.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/modules.h"
#include "ims/runtime/report.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/src/cfg_handlers.h"
#include "ims/signalling/src/cfg_net.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/signalling/src/sic.h"

namespace {

// Default for g_direct. The error code ends in a local and is dropped, so the caller learns only
// success or failure from the return value.
ovx_return_t direct_send(ovx_glb_pdb_st* glb, const ovx_api_msg_st* msg, const ovx_routing_info_st* routing) {
  ovx_u16 ecode = 0;
  return ovx_es_send_to_pa(glb, msg, routing, &ecode);
}
// Sender used by ovx_cfg_send_nw_cfm when its caller supplies routing. It is never null, because
// ovx_cfg_set_direct_sender puts direct_send back when it is given null.
ovx_cfg_direct_sender_fn g_direct = direct_send;

bool ims(const ovx_cfg_pdb_st* pdb) { return pdb->cfg->ims_mode == 1; }

// The lookup result is ignored on purpose of the signature: nm starts as null, so a lookup that
// writes nothing yields null in the request that carries it.
void* nm_data(ovx_cfg_pdb_st* pdb) {
  void* nm = nullptr;
  ovx_u16 ecode = 0;
  (void)ovx_dbm_get_module_glb_data(pdb->glb, OVX_INT_MODULE_NM, &nm, &ecode);
  return nm;
}

// A module counts as installed when it has an entry hook, the same test ovx_cfg_call_module makes
// before it calls.
bool nm_installed() { return ovx_mrm_module_hooks(OVX_INT_MODULE_NM).entry != nullptr; }

// A missing network manager counts as a failure here. Most notifications to other modules in this
// code pass OVX_SUCCESS instead, so their absence does not stop the caller.
ovx_return_t nm_call(ovx_cfg_pdb_st* pdb, ovx_u16 msg_id, void* payload) {
  return ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_NM, msg_id, payload, OVX_FAILURE);
}

// The platform events and the retry timer carry no network of their own and work on slot 0. The
// slot is returned whatever its in_use and state say, so callers must check the state themselves.
ovx_nw_info_st* first_entry(ovx_cfg_pdb_st* pdb) {
  return pdb->cfg->networks.empty() ? nullptr : &pdb->cfg->networks.front();
}

// Resets the slots in place and keeps their number, because apps.size() is the limit of
// applications per network that activate_hdlr checks.
void clear_app_entries(ovx_nw_info_st* e) {
  for (ovx_nw_app_entry_st& a : e->apps) a = ovx_nw_app_entry_st{};
}

// The in_use test matters for application 0: a cleared slot may hold the same id, and without the
// test it could pass for that application's entry.
ovx_nw_app_entry_st* app_entry(ovx_nw_info_st* e, ovx_u32 app_id) {
  for (ovx_nw_app_entry_st& a : e->apps) {
    if (a.in_use == 1 && a.app_id == app_id) return &a;
  }
  return nullptr;
}

// The engine's own id is left out, so an engine slot neither counts as a user of the network nor
// receives event indications.
std::vector<ovx_u32> entry_apps(const ovx_nw_info_st& e) {
  std::vector<ovx_u32> out;
  for (const ovx_nw_app_entry_st& a : e.apps) {
    if (a.in_use == 1 && a.app_id != OVX_ENGINE_APP_ID) out.push_back(a.app_id);
  }
  return out;
}

// Unlike entry_apps, this takes the applications from the configuration's own table, whether or
// not they joined a network. Suspension and resumption are announced to this wider list.
std::vector<ovx_u32> slot_apps(ovx_cfg_pdb_st* pdb) {
  std::vector<ovx_u32> out;
  for (const ovx_app_slot_st& s : pdb->cfg->apps) {
    if (s.in_use == 1) out.push_back(s.app_id);
  }
  return out;
}

// The media manager interface's network-status hook takes the record and does nothing more in
// this system: the status is logged.
void nw_status(ovx_cfg_pdb_st*, ovx_u8 status) {
  // Callers pass 0 after a reactivation, 1 after a loss, 2 on a suspension and 3 on a resumption.
  ovx_port_print_log("[CFG] Sending network status to MM\n");
  ovx_port_print_log("[CFG] network status %d\n", status);
}

void update_mm_self_ip(ovx_cfg_pdb_st* pdb) {
  ovx_port_print_log("[CFG]: Entering Function: ovx_cfg_update_mm_self_ip called\n");
  (void)ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_MMI, OVX_MSG_MMI_SET_SELF_IP, nullptr, OVX_SUCCESS);
}

// Only the field that fits the address type is written and the other keeps its former value, so
// readers must look at self_addr_type first. The new address is in place before call control and
// the media manager interface are told.
void set_self_address(ovx_cfg_pdb_st* pdb, const ovx_transport_addr_st& a) {
  ovx_cfg_module_data_st* c = pdb->cfg;
  c->self_addr_type = a.type;
  if (a.type == OVX_TRANSPORT_ADDR_IPV4) {
    std::copy(a.ipv4.begin(), a.ipv4.end(), c->self_addr);
  } else {
    c->self_addr_text = a.host_name.text;
  }
  ovx_cfg_give_engine_values_to_cc(pdb->glb);
  update_mm_self_ip(pdb);
}

// Picks the access point name in a fixed order: the name in the activation request when
// payload_apn is 1, then the given entry's name, then that of slot 0, and an empty string when
// there are no slots.
std::string apn_for_request(ovx_cfg_pdb_st* pdb, const ovx_nw_info_st* e) {
  if (pdb->payload_apn == 1 && pdb->glb->current_api_msg != nullptr) {
    // The cast needs the header to sit at the start of an ovx_api_msg_st, which is how messages
    // are passed around here: as a pointer to their header.
    const auto* api = reinterpret_cast<const ovx_api_msg_st*>(pdb->glb->current_api_msg);
    if (const auto* r = std::get_if<ovx_network_activate_req_st>(&api->payload)) return r->name.text;
  }
  if (e != nullptr) return e->apn;
  const ovx_nw_info_st* first = first_entry(pdb);
  return first != nullptr ? first->apn : std::string();
}

ovx_return_t req_pdp_activate(ovx_cfg_pdb_st* pdb, const ovx_nw_info_st* e) {
  ovx_nm_pdp_activate_req_st r;
  r.nm_data = nm_data(pdb);
  r.apn = apn_for_request(pdb, e);
  return nm_call(pdb, OVX_MSG_NM_PDP_ACTIVATE, &r);
}

ovx_return_t req_pdp_info(ovx_cfg_pdb_st* pdb, const ovx_nw_info_st* e, ovx_nm_pdp_info_st* out) {
  ovx_nm_pdp_info_req_st r;
  r.nm_data = nm_data(pdb);
  r.apn = apn_for_request(pdb, e);
  r.out = out;
  return nm_call(pdb, OVX_MSG_NM_PDP_INFO, &r);
}

ovx_return_t req_device_params(ovx_cfg_pdb_st* pdb, ovx_nm_device_params_st* out) {
  ovx_nm_device_params_req_st r;
  r.nm_data = nm_data(pdb);
  r.out = out;
  return nm_call(pdb, OVX_MSG_NM_DEVICE_PARAMS, &r);
}

ovx_return_t req_pdp_deactivate(ovx_cfg_pdb_st* pdb, ovx_u32 context_id) {
  ovx_nm_pdp_deactivate_req_st r;
  r.nm_data = nm_data(pdb);
  r.context_id = context_id;
  return nm_call(pdb, OVX_MSG_NM_PDP_DEACTIVATE, &r);
}

// The context's data into the entry, the own address and (IMS mode) every line's proxy and
// own address.
void take_context(ovx_cfg_pdb_st* pdb, ovx_nw_info_st* e, const ovx_nm_pdp_info_st& info) {
  e->context_id = info.context_id;
  e->address = info.address;
  // The entry holds the address without a port. Each line gets its own copy below, with the
  // configured port.
  e->address.port = 0;
  // With the IMS bit added below the mask becomes 0x23; outside IMS mode it stays 0x03.
  e->valid = 0x01 | 0x02;
  if (ims(pdb)) {
    // One proxy is kept per network, so the count is reduced to 0 or 1: a context that reports
    // three proxies is stored with a count of 1.
    e->proxy_count = info.proxy_count > 0 ? 1 : 0;
    e->proxy = info.proxy;
    e->valid |= 0x20;
  }
  // This is the step that takes an entry from OVX_NW_REQUESTED to active, before the device
  // parameters have been read.
  e->state = OVX_NW_ACTIVE;
  set_self_address(pdb, e->address);
  // Outside IMS mode the lines keep their proxy and own address. A failed scan also ends here,
  // with the entry and the engine's own address already updated.
  if (!ims(pdb) || ovx_cfg_scan_lines(pdb, 1) != OVX_SUCCESS) return;
  for (ovx_u8 i = 0; i < OVX_CFG_MAX_LINES; ++i) {
    ovx_line_data_st* line = pdb->lines[i];
    if (pdb->line_present[i] == 0 || line == nullptr) continue;
    line->proxy = e->proxy;
    line->proxy.port = pdb->cfg->proxy_port;
    line->transport_mode = pdb->cfg->self_transport_mode;
    line->reg_flags |= OVX_LINE_PROXY;
    ovx_cfg_sync_line_proxy(pdb->glb, i, line);
    // The line's own address (servers per line): the context's, on the configuration's port.
    line->self_addr = e->address;
    line->self_addr.port = pdb->cfg->self_port;
  }
}

// A public identity as a line user: "sip:" and "tel:" (any case) lose the prefix and give
// types 3 and 5; any other text is type 0.
ovx_address_st classify_identity(const std::string& id) {
  // For example, "SIP:100@home" gives the text "100@home" with type 3, "tel:100" gives "100" with
  // type 5, and "100@home" is kept whole with type 0.
  ovx_address_st a;
  auto prefixed = [&](const char* p) {
    // Guards the indexing below, which reads the first four characters.
    if (id.size() < 4) return false;
    for (int i = 0; i < 4; ++i) {
      // tolower is undefined for negative values other than EOF, so the character goes through
      // unsigned char first; identities can hold bytes above 127.
      if (std::tolower(static_cast<unsigned char>(id[i])) != p[i]) return false;
    }
    return true;
  };
  if (id.find(':') != std::string::npos && prefixed("sip:")) {
    a.address.text = id.substr(4);
    a.address_type = 3;
  } else if (id.find(':') != std::string::npos && prefixed("tel:")) {
    a.address.text = id.substr(4);
    a.address_type = 5;
  } else {
    a.address.text = id;
    a.address_type = 0;
  }
  return a;
}

// The device parameters into every present line: registrar (IMS mode, with a home domain),
// password (non-IMS authentication), authentication key and public identities (IMS mode).
void take_device_params(ovx_cfg_pdb_st* pdb, const ovx_nm_device_params_st& d, ovx_u8 reg_mode) {
  ovx_cfg_module_data_st* c = pdb->cfg;
  // The system-settings query reports the device's first string list (its access points).
  c->device_strings = d.access_points;
  (void)ovx_cfg_scan_lines(pdb, 0);
  ovx_u16 ecode = 0;
  // The flags are only added in this loop. A parameter the device does not report leaves the
  // line's earlier value and flag as they were.
  for (ovx_u8 i = 0; i < OVX_CFG_MAX_LINES; ++i) {
    ovx_line_data_st* line = pdb->lines[i];
    if (pdb->line_present[i] == 0 || line == nullptr) continue;
    if (ims(pdb) && !d.home_domain.empty()) {
      // Starts from an empty address so that nothing of a former registrar, such as an IPv4
      // address, stays beside the host name.
      line->registrar = ovx_transport_addr_st{};
      line->registrar.type = OVX_TRANSPORT_ADDR_HOST_NAME;
      line->registrar.host_name.text = d.home_domain;
      line->registrar.port = c->proxy_port;
      line->registration_mode = reg_mode;
      line->reg_flags |= OVX_LINE_REGISTRAR;
    }
    if (c->non_ims_auth == 1) {
      line->auth_password = c->auth_password;
      // An empty password is copied too, but it does not set the flag that marks the line as
      // having one.
      if (!c->auth_password.empty()) line->reg_flags |= OVX_LINE_AUTH_PASSWORD;
    }
    if (!ims(pdb)) continue;
    if (d.has_private_id == 1) {
      line->auth_key = d.private_id;
      line->reg_flags |= OVX_LINE_AUTH_KEY;
    }
    for (const std::string& id : d.public_ids) {
      const ovx_address_st a = classify_identity(id);
      // An identity that cannot be added is passed over and the next one is tried; one success is
      // enough to set the user flag.
      if (ovx_dbm_add_user_to_line(pdb->glb, i, &a, &ecode) == OVX_SUCCESS) line->reg_flags |= OVX_LINE_USER;
    }
  }
}

// The automatic registration of line 0 after an application's activation.
void auto_register_after_activate(ovx_cfg_pdb_st* pdb) {
  // Runs a registration as if an application had sent it, by putting a locally built message in
  // place of the current one while the request dispatcher works. It is called after the activation
  // answer has gone out, so the application sees that answer first.
  ovx_api_header_st* current = pdb->glb->current_api_msg;
  ovx_cfg_module_data_st* c = pdb->cfg;
  // The default application and the engine itself do not trigger a registration, nor does an
  // activation without a current message.
  if (current == nullptr || current->app_id == 0 || current->app_id == OVX_ENGINE_APP_ID) return;
  if (c->auto_register != 1 || c->auto_activate == 1) return;
  ovx_api_msg_st reg = ovx_clib_make_api_msg(OVX_REGISTER_REQ, 254, OVX_MODULE_OVX, 0xFFFF, OVX_ENGINE_APP_ID);
  reg.header.api_length = 320;
  // The dispatched registration works on the same pdb and may overwrite these three fields, so the
  // activation's outcome is kept aside and put back afterwards.
  const ovx_u8 cfm_due = pdb->cfm_due, result = pdb->result;
  const ovx_u16 cause = pdb->cause;
  pdb->glb->current_api_msg = &reg.header;
  (void)ovx_cfg_requests_dispatch(pdb);
  // reg lives on this stack frame, so the global pointer must go back to the real message before
  // the function returns.
  pdb->glb->current_api_msg = current;
  pdb->cfm_due = cfm_due;
  pdb->result = result;
  pdb->cause = cause;
}

void send_activate_cfm(ovx_cfg_pdb_st* pdb, ovx_u32 app_id) {
  if (app_id == OVX_ENGINE_APP_ID) return;  // the engine's own activation is not answered
  const ovx_api_header_st* h = pdb->glb->current_api_msg;
  // The call id is echoed only when the current message is the activation request itself. An
  // answer triggered by a platform event has no such request at hand and uses 0xFFFF.
  const ovx_u16 call_id = h != nullptr && h->api_id == OVX_NETWORK_ACTIVATE_REQ ? h->call_id : 0xFFFF;
  (void)ovx_cfg_send_nw_cfm(pdb, OVX_NETWORK_ACTIVATE_CFM, app_id, call_id);
}

// The default application (id 0) replaces the configuration's application routing record with
// the one its request carries (bit 0), once the request passed its checks.
void replace_default_routing(ovx_cfg_pdb_st* pdb, ovx_u32 app, ovx_u32 bit_mask, const ovx_octets_st& record) {
  if (app == 0 && (bit_mask & 0x01) != 0 && !record.data.empty()) ovx_cfg_replace_routing_record(pdb->cfg, record.data);
}

void free_entry(ovx_nw_info_st* e) {
  // The slot table is moved out before the reset and put back after it, so the entry keeps its
  // number of application slots whatever a fresh entry would bring. The slots themselves are then
  // emptied.
  std::vector<ovx_nw_app_entry_st> apps = std::move(e->apps);
  *e = ovx_nw_info_st{};
  e->apps = std::move(apps);
  clear_app_entries(e);
}

// Tries four outcomes in order: refuse a bad request, answer an application that already sits on
// an active network, join an entry with the same name, or claim a free slot and bring the context
// up. cfm_due is cleared because the answers are sent from here. The current message must not be
// null.
void activate_hdlr(ovx_cfg_pdb_st* pdb) {
  pdb->cfm_due = 0;
  ovx_api_header_st* h = pdb->glb->current_api_msg;
  const auto* api = reinterpret_cast<const ovx_api_msg_st*>(h);
  const auto* req = std::get_if<ovx_network_activate_req_st>(&api->payload);
  ovx_cfg_module_data_st* c = pdb->cfg;
  const ovx_u32 app = h->app_id;
  auto fail = [&](ovx_u16 cause) {
    pdb->result = 0;
    pdb->cause = cause;
    send_activate_cfm(pdb, app);
  };
  if (req == nullptr) {
    fail(OVX_CAUSE_INSUFFICIENT_RESOURCES);
    return;
  }
  // The checks run one after another and each failure overwrites the cause, so the last one wins:
  // a request with a wrong access type and an empty name is refused with
  // OVX_CAUSE_APN_NOT_PRESENT.
  ovx_u16 cause = ovx_cfg_header_cause(*h);
  if (req->value != 1) cause = OVX_CAUSE_INVALID_ACCESS_TYPE;
  if (req->name.text.empty()) cause = OVX_CAUSE_APN_NOT_PRESENT;
  // The record is judged by its first byte, which must be 1. An empty record passes even when the
  // mask announces one.
  if ((req->bit_mask & 0x01) != 0 && !req->data.data.empty() && req->data.data[0] != 1) {
    cause = OVX_CAUSE_INVALID_ROUTING_INFO;
  }
  // Application 0 and the engine have no registration to look up, so they are exempt.
  if (app != 0 && app != OVX_ENGINE_APP_ID && ovx_cfg_fetch_app_conf(pdb->glb, app) == nullptr) {
    cause = OVX_CAUSE_APP_NOT_REGISTERED;
  }
  ovx_cfg_trace(pdb, 69, {cause});
  if (cause != 0) {
    fail(cause);
    return;
  }
  replace_default_routing(pdb, app, req->bit_mask, req->data);
  ovx_cfg_trace(pdb, 421, {app});
  // An application that is on an active network cannot take a second one. Asking for the same name
  // again succeeds, with the cause telling that it was already active; asking for another name is
  // refused.
  for (ovx_nw_info_st& e : c->networks) {
    if (e.in_use == 1 && e.state == OVX_NW_ACTIVE && app_entry(&e, app) != nullptr) {
      if (e.apn == req->name.text) {
        pdb->result = 1;
        pdb->cause = OVX_CAUSE_NETWORK_ALREADY_ACTIVE;
        send_activate_cfm(pdb, app);
      } else {
        fail(OVX_CAUSE_APN_MISMATCH);
      }
      return;
    }
  }
  for (ovx_nw_info_st& e : c->networks) {
    if (e.in_use != 1 || e.apn != req->name.text) continue;
    if (e.state != OVX_NW_REQUESTED && e.state != OVX_NW_ACTIVE && e.state != OVX_NW_LOST) return;
    // The engine's slot is not counted. With four slots, four applications fill the entry, while
    // three applications and the engine leave room for one more, which then takes over the
    // engine's slot in the loop below.
    if (entry_apps(e).size() >= e.apps.size()) {
      fail(OVX_CAUSE_MAX_NW_APPS_EXCEEDED);
      return;
    }
    if (app_entry(&e, app) == nullptr) {
      for (ovx_nw_app_entry_st& a : e.apps) {
        if (a.in_use == 0 || a.app_id == OVX_ENGINE_APP_ID) {
          a.in_use = 1;
          a.app_id = app;
          break;
        }
      }
    }
    // The context is already up, so the newcomer is answered at once and nothing is asked of the
    // network manager.
    if (e.state == OVX_NW_ACTIVE) {
      pdb->result = 1;
      pdb->cause = 0;
      c->network_suspended = 0;
      send_activate_cfm(pdb, app);
      auto_register_after_activate(pdb);
    } else if (e.state == OVX_NW_LOST) {
      fail(OVX_CAUSE_NETWORK_NOT_AVAILABLE);
    }
    return;
  }
  ovx_nw_info_st* e = nullptr;
  // An entry lost through nw_deactivated_hdlr has in_use 0 as well, so a new activation may claim
  // it.
  for (ovx_nw_info_st& n : c->networks) {
    if (n.in_use == 0) {
      e = &n;
      break;
    }
  }
  if (e == nullptr) {
    fail(OVX_CAUSE_MAX_NETWORKS_EXCEEDED);
    return;
  }
  // The claimed slot can still hold the name, address and applications of a lost network, so it is
  // wiped before use.
  free_entry(e);
  e->in_use = 1;
  // An entry the engine activates gets no application slot, only the mark that
  // platform_activate_cfm and ovx_cfg_leave_network look at. The flag is used up here so that a
  // later request through the same pdb is not taken for the engine's.
  if (pdb->auto_activation == 1) {
    e->auto_activated = 1;
    pdb->auto_activation = 0;
  } else if (!e->apps.empty()) {
    e->apps[0] = {1, app};
  }
  // The name must be stored before the request below, because apn_for_request reads it from the
  // entry when payload_apn is not 1.
  e->apn = req->name.text;
  e->access_type = req->value;
  e->state = OVX_NW_REQUESTED;
  // Bringing the context up takes three requests in this order: activate, read the context, read
  // the device parameters. If one of them fails, the entry is freed and the application gets
  // OVX_CAUSE_NETWORK_ACTIVATION_FAILED.
  if (req_pdp_activate(pdb, e) != OVX_SUCCESS) {
    free_entry(e);
    fail(OVX_CAUSE_NETWORK_ACTIVATION_FAILED);
    return;
  }
  c->network_suspended = 0;
  ovx_nm_pdp_info_st info;
  ovx_nm_device_params_st params;
  if (req_pdp_info(pdb, e, &info) != OVX_SUCCESS) {
    free_entry(e);
    fail(OVX_CAUSE_NETWORK_ACTIVATION_FAILED);
    return;
  }
  take_context(pdb, e, info);
  if (req_device_params(pdb, &params) != OVX_SUCCESS) {
    free_entry(e);
    fail(OVX_CAUSE_NETWORK_ACTIVATION_FAILED);
    return;
  }
  take_device_params(pdb, params, c->self_transport_mode);
  ovx_cfg_global_init_check(pdb);
  pdb->result = 1;
  pdb->cause = 0;
  c->network_suspended = 0;
  send_activate_cfm(pdb, app);
  auto_register_after_activate(pdb);
}

// Takes the application off its network and brings the context down when nobody else uses it. As
// in activate_hdlr, the answers are sent from here, with cfm_due cleared, and the last failing
// check decides the cause.
void deactivate_hdlr(ovx_cfg_pdb_st* pdb) {
  pdb->cfm_due = 0;
  ovx_api_header_st* h = pdb->glb->current_api_msg;
  const auto* api = reinterpret_cast<const ovx_api_msg_st*>(h);
  const auto* req = std::get_if<ovx_network_deactivate_req_st>(&api->payload);
  ovx_cfg_module_data_st* c = pdb->cfg;
  const ovx_u32 app = h->app_id;
  auto answer = [&](ovx_u8 result, ovx_u16 cause) {
    pdb->result = result;
    pdb->cause = cause;
    (void)ovx_cfg_send_nw_cfm(pdb, OVX_NETWORK_DEACTIVATE_CFM, app, h->call_id);
  };
  if (req == nullptr) {
    answer(0, OVX_CAUSE_INSUFFICIENT_RESOURCES);
    return;
  }
  ovx_u16 cause = ovx_cfg_header_cause(*h);
  // This test accepts an in-use entry in whatever state. The search further down also wants the
  // network active or lost, so a known context can still end in OVX_CAUSE_APP_NOT_ON_NETWORK.
  if (std::none_of(c->networks.begin(), c->networks.end(),
                   [&](const ovx_nw_info_st& e) { return e.in_use == 1 && e.context_id == req->context_id; })) {
    cause = OVX_CAUSE_INVALID_CONTEXT_ID;
  }
  if ((req->bit_mask & 0x01) != 0 && !req->data.data.empty() && req->data.data[0] != 1) {
    cause = OVX_CAUSE_INVALID_ROUTING_INFO;
  }
  if (app != 0 && ovx_cfg_fetch_app_conf(pdb->glb, app) == nullptr) cause = OVX_CAUSE_APP_NOT_REGISTERED;
  ovx_cfg_trace(pdb, 69, {cause});
  if (cause != 0) {
    answer(0, cause);
    return;
  }
  replace_default_routing(pdb, app, req->bit_mask, req->data);
  ovx_cfg_trace(pdb, 422, {app});
  ovx_nw_info_st* e = nullptr;
  ovx_nw_app_entry_st* mine = nullptr;
  for (ovx_nw_info_st& n : c->networks) {
    if (n.in_use == 1 && (n.state == OVX_NW_ACTIVE || n.state == OVX_NW_LOST) && n.context_id == req->context_id) {
      e = &n;
      mine = app_entry(&n, app);
      break;
    }
  }
  // Knowing the context id is not enough: the application must hold a slot on that network, or it
  // could take down a network that others use.
  if (e == nullptr || mine == nullptr) {
    answer(0, OVX_CAUSE_APP_NOT_ON_NETWORK);
    return;
  }
  {
    // The registrations, calls and HTTP state of the application go first, before the context is
    // asked to close, so their clearing starts while an active network is still up.
    ovx_u16 ecode = 0;
    ovx_rgm_pdb_st rp = ovx_rgm_make_pdb(pdb->glb, pdb->msg, &ecode);
    if (rp.rgm != nullptr) (void)ovx_rgm_remove_app(&rp, app);
  }
  (void)ovx_cfg_clear_app_calls(pdb, app);
  ovx_cfg_http_app_change(pdb, app, 1);
  // Only the last application brings the context down. A lost network has no context left to close
  // and takes the path below.
  if (entry_apps(*e).size() == 1 && e->state != OVX_NW_LOST) {
    if (req_pdp_deactivate(pdb, e->context_id) != OVX_SUCCESS) {
      // The application keeps its slot on this path, so it can send the request again.
      answer(0, OVX_CAUSE_NETWORK_DEACTIVATION_FAILED);
      return;
    }
    free_entry(e);
    (void)ovx_cfg_close_nw_servers(pdb);
    answer(1, 0);
    return;
  }
  *mine = ovx_nw_app_entry_st{};
  // The slot is already free at this point in both cases. On a network that others still use the
  // answer carries result 0 and OVX_CAUSE_NETWORK_IN_USE: the application has left, but the
  // context stays up.
  if (e->state == OVX_NW_LOST) {
    answer(1, 0);
  } else {
    answer(0, OVX_CAUSE_NETWORK_IN_USE);
  }
}

// --- Platform events -----------------------------------------------------------------------

ovx_rgm_pdb_st regm_pdb(ovx_cfg_pdb_st* pdb) {
  ovx_u16 ecode = 0;
  return ovx_rgm_make_pdb(pdb->glb, pdb->msg, &ecode);
}

// Marks the network lost, then clears what depended on it. The name and the application slots stay
// in the entry, because a later reactivation needs them. A repeated loss event stops at the state
// check, so calls are not cleared and applications not told twice.
void nw_deactivated_hdlr(ovx_cfg_pdb_st* pdb) {
  ovx_nw_info_st* e = first_entry(pdb);
  if (e == nullptr || e->state == OVX_NW_LOST) return;
  e->state = OVX_NW_LOST;
  e->in_use = 0;
  (void)ovx_cfg_clear_all_calls(pdb);
  nw_status(pdb, 1);
  if (ims(pdb)) (void)ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_MPH, OVX_MSG_HTTP_NW_LOST, nullptr, OVX_SUCCESS);
  (void)ovx_cfg_close_nw_servers(pdb);
  const std::vector<ovx_u32> apps = entry_apps(*e);
  ovx_rgm_pdb_st rp = regm_pdb(pdb);
  if (rp.rgm != nullptr) (void)ovx_rgm_nw_deactivated(&rp);
  if (!apps.empty()) (void)ovx_cfg_send_event_ind(pdb, apps, OVX_EVENT_NW_DEACTIVATED);
}

// Works only on a lost entry; an active or suspended one returns success untouched, which lets the
// platform event handler call it for all three states.
ovx_return_t nw_reactivated_hdlr(ovx_cfg_pdb_st* pdb) {
  ovx_nw_info_st* e = first_entry(pdb);
  if (e == nullptr || e->state != OVX_NW_LOST) return OVX_SUCCESS;
  // The current message is not an activation request for this network, so the name must come from
  // the entry.
  pdb->payload_apn = 0;
  if (req_pdp_activate(pdb, e) != OVX_SUCCESS) return OVX_FAILURE;
  e->in_use = 1;
  e->state = OVX_NW_ACTIVE;
  ovx_nm_pdp_info_st info;
  if (req_pdp_info(pdb, e, &info) != OVX_SUCCESS) return OVX_FAILURE;
  take_context(pdb, e, info);
  ovx_nm_device_params_st params;
  if (req_device_params(pdb, &params) != OVX_SUCCESS) return OVX_FAILURE;
  take_device_params(pdb, params, 0);
  nw_status(pdb, 0);
  pdb->cfg->network_suspended = 0;
  // The servers open after take_context, because the lines' own addresses are set there.
  // Registrations resume and applications are told only once the servers are open.
  if (ovx_cfg_open_nw_servers(pdb, pdb->cfg->self_transport_mode) != OVX_SUCCESS) {
    ovx_u16 ecode = 0;
    ovx_cmn_raise_error(pdb->glb, &ecode, OVX_ERR_OPEN_SERVERS, nullptr);
    return OVX_FAILURE;
  }
  const std::vector<ovx_u32> apps = entry_apps(*e);
  ovx_rgm_pdb_st rp = regm_pdb(pdb);
  if (rp.rgm != nullptr) (void)ovx_rgm_nw_activated(&rp);
  if (!apps.empty()) (void)ovx_cfg_send_event_ind(pdb, apps, OVX_EVENT_NW_RESUMED);
  return OVX_SUCCESS;
}

// A second suspension while one is in force reports failure and announces nothing. Only an active
// entry changes its state and raises network_suspended, which gprs_resume_hdlr needs to see.
ovx_return_t gprs_suspend_hdlr(ovx_cfg_pdb_st* pdb) {
  ovx_port_print_log("ovx_cfg_gprs_suspend_hdlr called\n");
  ovx_cfg_module_data_st* c = pdb->cfg;
  if (c->network_suspended == 1) return OVX_FAILURE;
  ovx_nw_info_st* e = first_entry(pdb);
  if (e != nullptr && e->state == OVX_NW_ACTIVE) {
    e->state = OVX_NW_SUSPENDED;
    c->network_suspended = 1;
  }
  const std::vector<ovx_u32> apps = slot_apps(pdb);
  // cfm_due works as a permit for one announcement: the platform event handler sets it and the
  // sender uses it up.
  if (!apps.empty() && pdb->cfm_due == 1) {
    pdb->cfm_due = 0;
    (void)ovx_cfg_send_event_ind(pdb, apps, OVX_EVENT_NW_SUSPENDED);
  }
  nw_status(pdb, 2);
  return OVX_SUCCESS;
}

ovx_return_t gprs_resume_hdlr(ovx_cfg_pdb_st* pdb) {
  ovx_cfg_module_data_st* c = pdb->cfg;
  // After a successful reactivation the flag is already 0, so the resume that follows it stops
  // here and the applications get OVX_EVENT_NW_RESUMED once, not twice.
  if (c->network_suspended != 1) return OVX_SUCCESS;
  c->network_suspended = 0;
  if (ovx_nw_info_st* e = first_entry(pdb)) e->state = OVX_NW_ACTIVE;
  const std::vector<ovx_u32> apps = slot_apps(pdb);
  if (!apps.empty() && pdb->cfm_due == 1) {
    pdb->cfm_due = 0;
    (void)ovx_cfg_send_event_ind(pdb, apps, OVX_EVENT_NW_RESUMED);
  }
  nw_status(pdb, 3);
  return OVX_SUCCESS;
}

// The activation answer of a network the platform reports on, to its first application.
void platform_activate_cfm(ovx_cfg_pdb_st* pdb, ovx_nw_info_st* e) {
  // activate_hdlr puts the application that asked for a new network in slot 0, so that is who gets
  // the answer. Nobody waits when the engine activated the network. The caller must have set
  // result and cause.
  if (e->auto_activated == 1 || e->apps.empty() || e->apps[0].in_use == 0) return;
  pdb->cfm_due = 0;
  send_activate_cfm(pdb, e->apps[0].app_id);
}

}  // namespace

// --- Shared steps ----------------------------------------------------------------------------

ovx_return_t ovx_cfg_call_module(ovx_glb_pdb_st* glb, ovx_u8 module, ovx_u16 msg_id, void* payload,
                                 ovx_return_t missing) {
  // The call is direct and the message lives on this stack frame, as many of the payloads do on
  // the caller's. The return value is the module's own, or the caller's choice when the module has
  // no entry hook.
  const ovx_module_hooks_st hooks = ovx_mrm_module_hooks(module);
  if (hooks.entry == nullptr) return missing;
  ovx_internal_msg_st m;
  m.msg_id = msg_id;
  m.glb_pdb = glb;
  m.payload = payload;
  return hooks.entry(&m);
}

ovx_return_t ovx_cfg_send_nw_cfm(ovx_cfg_pdb_st* pdb, ovx_u16 api_id, ovx_u32 app_id, ovx_u16 call_id,
                                 const ovx_routing_info_st* direct, ovx_u8 direct_dest) {
  // Builds the activation and deactivation answers alike from pdb->result and pdb->cause, then
  // adds the networks in use and the access points the device knows. An api id whose message has
  // another payload type is refused with a failure.
  ovx_api_msg_st msg = ovx_clib_make_api_msg(api_id, OVX_INT_MODULE_CFG, OVX_MODULE_PA, call_id, app_id);
  auto* p = std::get_if<ovx_network_cfm_st>(&msg.payload);
  if (p == nullptr) return OVX_FAILURE;
  p->result = pdb->result;
  p->error_cause = pdb->cause;
  // The mask marks the cause as present only for a failure. OVX_CAUSE_NETWORK_ALREADY_ACTIVE goes
  // with result 1, so it is filled in without the bit.
  if (pdb->result == 0) p->bit_mask |= 0x01;
  const bool im = ims(pdb);
  // Gathered once, since the same users go into the record of each network.
  const std::vector<ovx_user_st> assoc = im ? ovx_cfg_get_assoc_uris(pdb->glb) : std::vector<ovx_user_st>{};
  for (const ovx_nw_info_st& e : pdb->cfg->networks) {
    if (e.in_use != 1 || p->records.size() == OVX_MAX_NETWORK_RECORDS) continue;
    ovx_network_record_st r;
    // The mask grows with the content: 0x0F outside IMS mode, 0x2F in IMS mode, and 0x3F when line
    // users were found as well.
    r.bit_mask = 0x0F;
    r.context_id = e.context_id;
    r.own_address = e.address;
    r.value = e.access_type;
    r.text.text = e.apn;
    if (im) {
      r.bit_mask |= 0x20;
      if (e.proxy_count > 0) r.addresses.addresses.push_back(e.proxy);
      if (!assoc.empty()) {
        r.bit_mask |= 0x10;
        r.users.users = assoc;
      }
    }
    p->records.push_back(std::move(r));
  }
  ovx_nm_device_params_st params;
  // Without a network manager, or when the query fails, the answer still goes out with the
  // networks in use alone.
  if (nm_installed() && req_device_params(pdb, &params) == OVX_SUCCESS) {
    for (const std::string& apn : params.access_points) {
      if (p->records.size() == OVX_MAX_NETWORK_RECORDS) break;
      // Compares with the records already present, including those added by this loop. With "ims"
      // active and a device list of "ims", "internet", "internet", the answer holds two records:
      // the full one for "ims" and a name-only one for "internet".
      if (std::any_of(p->records.begin(), p->records.end(), [&](const ovx_network_record_st& r) { return r.text.text == apn; })) {
        continue;
      }
      ovx_network_record_st r;
      r.bit_mask = 0x08;
      r.text.text = apn;
      p->records.push_back(std::move(r));
    }
  }
  if (!p->records.empty()) p->bit_mask |= 0x06;
  msg.header.api_length = static_cast<ovx_u16>(ovx_clib_get_api_payload_size(api_id));
  // With routing given, the answer bypasses the delivery to applications and goes through the
  // replaceable sender, under a header that names the given destination.
  if (direct != nullptr) {
    msg.header.version = 1;
    msg.header.source_id = OVX_MODULE_OVX;
    msg.header.destination_id = direct_dest;
    return g_direct(pdb->glb, &msg, direct);
  }
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = pdb->glb;
  m.payload = &msg.header;
  return ovx_cfg_send_to_app(&m);
}

// A notice only: outside IMS mode it does nothing, and the outcome of the call is dropped so that
// it cannot fail the request that caused it.
void ovx_cfg_http_app_change(ovx_cfg_pdb_st* pdb, ovx_u32 app_id, ovx_u8 kind) {
  if (!ims(pdb)) return;
  ovx_cfg_http_app_change_st change{app_id, kind};
  (void)ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_MPH, OVX_MSG_HTTP_APP_CHANGE, &change, OVX_SUCCESS);
}

// Takes an application off each network it is on, without sending it an answer. With keep_auto, a
// network the engine activated stays up even when its last application leaves.
void ovx_cfg_leave_network(ovx_cfg_pdb_st* pdb, ovx_u32 app_id, bool keep_auto) {
  for (ovx_nw_info_st& e : pdb->cfg->networks) {
    ovx_nw_app_entry_st* mine = app_entry(&e, app_id);
    if (mine == nullptr) continue;
    // With two applications on the entry, one leaving just frees its slot; the context is closed
    // only for the last one.
    if (entry_apps(e).size() > 1 || (keep_auto && e.auto_activated == 1)) {
      *mine = ovx_nw_app_entry_st{};
    } else if (e.in_use == 1 && e.state == OVX_NW_ACTIVE) {
      if (req_pdp_deactivate(pdb, e.context_id) == OVX_SUCCESS) {
        free_entry(&e);
        (void)ovx_cfg_close_nw_servers(pdb);
      }
      // After free_entry the slot is already empty and nothing is found. The lookup matters when
      // the deactivation failed: the application must leave the entry even then.
      if (ovx_nw_app_entry_st* still = app_entry(&e, app_id)) *still = ovx_nw_app_entry_st{};
    } else if (e.state == OVX_NW_LOST) {
      *mine = ovx_nw_app_entry_st{};
    }
  }
}

// Null restores the default sender.
void ovx_cfg_set_direct_sender(ovx_cfg_direct_sender_fn sender) { g_direct = sender != nullptr ? sender : direct_send; }

// --- Handlers --------------------------------------------------------------------------------

bool ovx_cfg_network_dispatch(ovx_cfg_pdb_st* pdb) {
  // The return value tells only whether the request belongs here. A refused request also gives
  // true, because its refusal has already been sent as an answer.
  switch (pdb->glb->current_api_msg->api_id) {
    case OVX_NETWORK_ACTIVATE_REQ:
      activate_hdlr(pdb);
      return true;
    case OVX_NETWORK_DEACTIVATE_REQ:
      deactivate_hdlr(pdb);
      return true;
    default:
      return false;
  }
}

ovx_return_t ovx_cfg_auto_activate_hdlr(ovx_cfg_pdb_st* pdb) {
  if (pdb->glb->current_api_msg == nullptr) return OVX_FAILURE;
  if (!nm_installed()) {
    // No network manager in this build: the engine starts without a packet-data network.
    ovx_port_print_log("[CFG]: no network manager, the engine's network activation is skipped\n");
    return OVX_SUCCESS;
  }
  // activate_hdlr consumes this flag when it claims a new slot, and marks the entry as the
  // engine's.
  pdb->auto_activation = 1;
  activate_hdlr(pdb);
  // activate_hdlr returns nothing, so its outcome is read from the pdb. A network that was already
  // active counts as success.
  return pdb->result == 1 ? OVX_SUCCESS : OVX_FAILURE;
}

ovx_return_t ovx_cfg_platform_event_hdlr(ovx_cfg_pdb_st* pdb) {
  const auto* value = static_cast<const ovx_u32*>(pdb->msg->payload);
  ovx_nw_info_st* e = first_entry(pdb);
  // A missing value, a configuration without network slots and values above 18 are ignored and
  // reported as success.
  if (value == nullptr || e == nullptr || *value > 18) return OVX_SUCCESS;
  // Gives the handlers below the permit for one announcement or answer, which they clear when they
  // use it.
  pdb->cfm_due = 1;
  switch (*value) {
    // The timer is restarted even when the entry was already lost and the handler did nothing.
    case 0: case 3: case 4: case 7: case 11: case 12:
      nw_deactivated_hdlr(pdb);
      return ovx_cfg_start_nw_retry_timer(pdb);
    case 1: case 5: case 18: {
      ovx_cfg_engine_ready(pdb->glb);
      // Read before the handlers run, because they change the state. A lost entry is reactivated;
      // a suspended one falls through to gprs_resume_hdlr; any other, such as a requested one,
      // gets its activation answer.
      const bool reactivate = e->state == OVX_NW_ACTIVE || e->state == OVX_NW_LOST || e->state == OVX_NW_SUSPENDED;
      if (reactivate) (void)nw_reactivated_hdlr(pdb);
      (void)ovx_cfg_stop_nw_retry_timer(pdb);
      if (!reactivate) {
        pdb->result = 1;
        pdb->cause = 0;
        platform_activate_cfm(pdb, e);
      }
      return gprs_resume_hdlr(pdb);
    }
    case 6: case 17:
      (void)gprs_suspend_hdlr(pdb);
      return OVX_SUCCESS;
    // These values answer a pending activation with a failure. An active network is first treated
    // as lost; its application slots survive that, so the answer still finds slot 0. The retry
    // timer is not started here.
    case 8: case 9: case 10: case 13:
      if (e->state == OVX_NW_ACTIVE) nw_deactivated_hdlr(pdb);
      pdb->cause = OVX_CAUSE_NETWORK_ACTIVATION_FAILED;
      pdb->result = 0;
      platform_activate_cfm(pdb, e);
      return OVX_SUCCESS;
    default:
      return OVX_SUCCESS;
  }
}

// Clears the calls and tells the HTTP module before the same message goes on to the registration
// manager, whose result is returned. The network entries are not touched.
ovx_return_t ovx_cfg_nw_lost_hdlr(ovx_cfg_pdb_st* pdb) {
  (void)ovx_cfg_clear_all_calls(pdb);
  if (ims(pdb)) (void)ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_MPH, OVX_MSG_HTTP_NW_LOST, nullptr, OVX_SUCCESS);
  return ovx_cfg_regm_message(pdb);
}

// Builds one message and changes only the application id for each receiver. At most 64
// applications are served, an empty list is a success, and the return value is that of the last
// delivery, so an earlier failure does not show.
ovx_return_t ovx_cfg_send_event_ind(ovx_cfg_pdb_st* pdb, const std::vector<ovx_u32>& apps, ovx_u32 event) {
  ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_EVENT_INDICATION, OVX_INT_MODULE_CFG, OVX_MODULE_PA, 0xFFFF, 0);
  auto* p = std::get_if<ovx_event_indication_st>(&msg.payload);
  if (p == nullptr) return OVX_FAILURE;
  p->value = event;
  msg.header.api_length = 28;
  ovx_return_t r = OVX_SUCCESS;
  for (std::size_t i = 0; i < apps.size() && i < 64; ++i) {
    msg.header.app_id = apps[i];
    ovx_port_print_log("[CFG] OVX_EVENT_INDICATION is sent to APP_ID %d\n", static_cast<int>(apps[i]));
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = pdb->glb;
    m.payload = &msg.header;
    r = ovx_cfg_send_to_app(&m);
  }
  return r;
}

ovx_return_t ovx_cfg_start_nw_retry_timer(ovx_cfg_pdb_st* pdb) {
  ovx_cfg_module_data_st* c = pdb->cfg;
  ovx_nw_info_st* e = first_entry(pdb);
  if (e == nullptr) return OVX_FAILURE;
  (void)ovx_cfg_stop_nw_retry_timer(pdb);
  c->nw_retry_record.app_id = e->apps.empty() ? 0 : e->apps[0].app_id;
  c->nw_retry_record.apn = e->apn;
  c->nw_retry_record.access_type = e->access_type;
  ovx_u16 ecode = 0;
  ovx_timer_data_st* t = nullptr;
  if (ovx_dbm_get_timer_block(pdb->glb, &t, &ecode) != OVX_SUCCESS || t == nullptr) return OVX_FAILURE;
  t->timer_kind = OVX_CFG_TIMER_NW_RETRY;
  t->owner_module = OVX_INT_MODULE_CFG;
  // The timer points at the record inside the configuration data rather than at a copy, so the
  // record must outlive the timer.
  t->timer_ctx = &c->nw_retry_record;
  t->glb_pdb = pdb->glb;
  ovx_u32 id = 0;
  // The id and the block are stored only after a successful start. On failure the block goes back
  // here, and a later stop finds nothing to free again.
  if (ovx_cmn_start_timer(pdb->glb, t, c->nw_retry_duration, &id, &ecode) != OVX_SUCCESS) {
    (void)ovx_dbm_free_timer_block(pdb->glb, t, &ecode);
    return OVX_FAILURE;
  }
  c->nw_retry_timer_id = id;
  c->nw_retry_block = t;
  return OVX_SUCCESS;
}

// May be called with nothing running: an id of 0 and a null block are each skipped. The fields are
// reset afterwards so that a second call does not free the same block.
ovx_return_t ovx_cfg_stop_nw_retry_timer(ovx_cfg_pdb_st* pdb) {
  ovx_cfg_module_data_st* c = pdb->cfg;
  ovx_u16 ecode = 0;
  if (c->nw_retry_timer_id != 0) (void)ovx_cmn_stop_timer(pdb->glb, c->nw_retry_timer_id, &ecode);
  if (c->nw_retry_block != nullptr) (void)ovx_dbm_free_timer_block(pdb->glb, c->nw_retry_block, &ecode);
  c->nw_retry_timer_id = 0;
  c->nw_retry_block = nullptr;
  c->nw_retry_record = ovx_nw_retry_record_st{};
  c->retry_state = 0;
  return OVX_SUCCESS;
}

// The retry timer ran out: its block goes back, nothing else happens.
ovx_return_t ovx_cfg_nw_retry_expired(ovx_cfg_pdb_st* pdb, ovx_timer_data_st* block) {
  ovx_cfg_module_data_st* c = pdb->cfg;
  ovx_u16 ecode = 0;
  // Only the block now held is accepted. One that was replaced or stopped has already been given
  // back, and freeing it here would do so twice.
  if (block != c->nw_retry_block) return OVX_SUCCESS;
  (void)ovx_dbm_free_timer_block(pdb->glb, block, &ecode);
  c->nw_retry_timer_id = 0;
  c->nw_retry_block = nullptr;
  return OVX_SUCCESS;
}

// --- Clearing --------------------------------------------------------------------------------

namespace {

// The modules find the call through the global call context, since the payload is null. The media
// side goes first because call control frees the call. The pointer is cleared at the end so that
// it does not refer to a freed call.
void clear_call(ovx_cfg_pdb_st* pdb, ovx_call_ctx_st* call) {
  pdb->glb->current_call_ctx = call;
  (void)ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_MMI, OVX_MSG_CLEAR_CALL, nullptr, OVX_SUCCESS);
  (void)ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_CM, OVX_MSG_CLEAR_CALL, nullptr, OVX_SUCCESS);
  pdb->glb->current_call_ctx = nullptr;
}

}  // namespace

// Asks for the first call each time instead of counting up: when call 1 of 3 is freed, the former
// second becomes the first, and a rising index would skip it.
ovx_return_t ovx_cfg_clear_all_calls(ovx_cfg_pdb_st* pdb) {
  // Call control frees each cleared call; one that stays in use ends the loop instead of being
  // cleared again and again.
  ovx_call_ctx_st* previous = nullptr;
  for (ovx_call_ctx_st* call = nullptr; ovx_dbm_get_nth_call_ctx(pdb->glb, 1, &call) == OVX_SUCCESS;) {
    if (call == previous) break;
    previous = call;
    clear_call(pdb, call);
  }
  (void)ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_SIC, OVX_MSG_CLEAR_CALL, nullptr, OVX_SUCCESS);
  return OVX_SUCCESS;
}

// Collects the application's calls first and clears them afterwards, because clearing frees calls
// and would shift the numbering that the search relies on. Subscriptions are then handled in the
// same two steps.
ovx_return_t ovx_cfg_clear_app_calls(ovx_cfg_pdb_st* pdb, ovx_u32 app_id) {
  std::vector<ovx_call_ctx_st*> calls;
  ovx_call_ctx_st* call = nullptr;
  for (ovx_u16 n = 1; ovx_dbm_get_nth_call_ctx(pdb->glb, n, &call) == OVX_SUCCESS; ++n) {
    if (call->app_id == app_id) calls.push_back(call);
  }
  for (ovx_call_ctx_st* c : calls) clear_call(pdb, c);
  ovx_sic_data_st* sic = ovx_sic_data(pdb->glb);
  if (sic == nullptr) return OVX_SUCCESS;
  std::vector<ovx_sic_clear_subs_st> requests;
  for (const ovx_sic_ctx_st& s : sic->ctx) {
    // The matching subscriptions are copied into requests, so the loop over the contexts is
    // finished before the handler can change them.
    if (s.srvc == nullptr || s.app_id != app_id) continue;
    ovx_sic_clear_subs_st r;
    r.event_package = s.event_package;
    r.call_id = s.call_id;
    r.app_id = app_id;
    requests.push_back(r);
  }
  for (ovx_sic_clear_subs_st& r : requests) {
    (void)ovx_cfg_call_module(pdb->glb, OVX_INT_MODULE_SIC, OVX_MSG_SIC_CLEAR_REQUEST, &r, OVX_SUCCESS);
  }
  return OVX_SUCCESS;
}

namespace {

bool same_user(const ovx_address_st& a, const std::vector<ovx_address_st>& identities) {
  return std::any_of(identities.begin(), identities.end(),
                     [&](const ovx_address_st& x) { return ovx_dbm_compare_address(a, x); });
}

}  // namespace

// Clears the calls and subscriptions of a user under its own identity and the associated ones.
// With per_line set, only those of line_id count; otherwise the line serves only to look up the
// associated identities.
ovx_return_t ovx_cfg_clear_user_calls(ovx_glb_pdb_st* glb, const ovx_address_st& user, ovx_u8 line_id, bool per_line) {
  std::vector<ovx_address_st> identities{user};
  ovx_line_user_st* entry = nullptr;
  ovx_u16 ecode = 0;
  // When the user is not found on the line, the search goes on with the given identity alone.
  if (ovx_dbm_find_user_in_line(glb, line_id, &user, 1, &entry, &ecode) == OVX_SUCCESS && entry != nullptr) {
    identities.insert(identities.end(), entry->assoc[0].begin(), entry->assoc[0].end());
  }
  std::vector<ovx_call_ctx_st*> calls;
  ovx_call_ctx_st* call = nullptr;
  for (ovx_u16 n = 1; ovx_dbm_get_nth_call_ctx(glb, n, &call) == OVX_SUCCESS; ++n) {
    if (per_line && call->line_id != line_id) continue;
    // The local identity is kept in call control's record, so a call without one cannot be matched
    // and is left alone.
    const ovx_cc_call_st* record = ovx_cc_find_call(glb, call->call_id);
    if (record != nullptr && same_user(record->local, identities)) calls.push_back(call);
  }
  // There is no pdb to pass on, so a minimal one is made. That is enough because clear_call reads
  // only glb; using another field there would break this caller.
  ovx_cfg_pdb_st pdb;
  pdb.glb = glb;
  pdb.cfg = ovx_cfg_data(glb);
  for (ovx_call_ctx_st* c : calls) clear_call(&pdb, c);
  ovx_sic_data_st* sic = ovx_sic_data(glb);
  if (sic == nullptr) return OVX_SUCCESS;
  std::vector<ovx_sic_clear_subs_st> requests;
  for (const ovx_sic_ctx_st& s : sic->ctx) {
    // Subscriptions to the "reg" package stay, although they may belong to the same user.
    if (s.srvc == nullptr || s.identity == nullptr || s.event_package.text == "reg") continue;
    if (per_line && s.line_id != line_id) continue;
    if (!same_user(*s.identity, identities)) continue;
    ovx_sic_clear_subs_st r;
    r.event_package = s.event_package;
    r.call_id = s.call_id;
    r.app_id = s.app_id;
    requests.push_back(r);
  }
  for (ovx_sic_clear_subs_st& r : requests) {
    (void)ovx_cfg_call_module(glb, OVX_INT_MODULE_SIC, OVX_MSG_SIC_CLEAR_REQUEST, &r, OVX_SUCCESS);
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_cfg_clear_rgm_user_calls(ovx_glb_pdb_st* glb, const ovx_rgm_reg_st* ctx) {
  if (ctx == nullptr || ctx->base == nullptr) return OVX_FAILURE;
  // A registration can span several lines, so the search is not limited to one. The first line, or
  // 0 when there is none, is used to find the associated identities.
  return ovx_cfg_clear_user_calls(glb, ctx->base->user, ctx->lines.empty() ? 0 : ctx->lines.front(), false);
}

std::vector<ovx_user_st> ovx_cfg_get_assoc_uris(ovx_glb_pdb_st* glb) {
  std::vector<ovx_user_st> out;
  const ovx_cfg_module_data_st* c = ovx_cfg_data(glb);
  if (c == nullptr) return out;
  const ovx_u8 lines = c->ims_mode == 1 ? 1 : std::min<ovx_u8>(c->Max_lines, OVX_CFG_MAX_LINES);
  for (ovx_u8 id = 0; id < lines; ++id) {
    ovx_line_data_st* line = nullptr;
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_line_data(glb, id, &line, &ecode) != OVX_SUCCESS || line == nullptr) continue;
    for (const ovx_line_user_st& u : line->users) {
      ovx_user_st user;
      user.user = u.user;
      user.associated.addresses = u.assoc[0];
      out.push_back(std::move(user));
    }
  }
  return out;
}

// --- Servers ---------------------------------------------------------------------------------

namespace {

bool per_line(const ovx_cfg_pdb_st* pdb) { return pdb->cfg->per_line_transport == 2; }

// Lines of the same own IPv4 address, port and transport share one line's servers.
bool same_home(const ovx_line_data_st& a, const ovx_line_data_st& b) {
  return a.self_addr.ipv4 == b.self_addr.ipv4 && a.self_addr.port == b.self_addr.port &&
         a.transport_mode == b.transport_mode;
}

// Turns a failed lookup into null, so callers have a single case to test.
ovx_line_data_st* line_of(ovx_cfg_pdb_st* pdb, ovx_u8 id) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  return ovx_dbm_fetch_line_data(pdb->glb, id, &line, &ecode) == OVX_SUCCESS ? line : nullptr;
}

// Every other line of the same own address, port and transport.
std::vector<ovx_line_data_st*> sharing_lines(ovx_cfg_pdb_st* pdb, const ovx_line_data_st& line) {
  std::vector<ovx_line_data_st*> out;
  for (ovx_u8 id = 0; id < OVX_CFG_MAX_LINES; ++id) {
    ovx_line_data_st* other = line_of(pdb, id);
    // The line itself is excluded by its address in memory, so the argument must be the stored
    // line from line_of and not a copy.
    if (other != nullptr && other != &line && same_home(*other, line)) out.push_back(other);
  }
  return out;
}

// Copies only the slot numbers; no server is opened. Afterwards both lines refer to the same
// servers, which is why closing has to look for other users first.
void share_servers(const ovx_line_data_st& from, ovx_line_data_st* to) {
  std::copy(std::begin(from.server_slots), std::end(from.server_slots), to->server_slots);
  to->servers_open = 1;
}

}  // namespace

// Opens one set of servers for the whole adapter, or in per-line mode one for the line in
// pdb->line_id. In that mode the line's own transport replaces the argument.
ovx_return_t ovx_cfg_open_nw_servers(ovx_cfg_pdb_st* pdb, ovx_u8 transport_mode) {
  ovx_u8 payload[2] = {transport_mode, 0};
  ovx_line_data_st* line = nullptr;
  if (per_line(pdb)) {
    line = line_of(pdb, pdb->line_id);
    if (line == nullptr) return OVX_FAILURE;
    for (const ovx_line_data_st* other : sharing_lines(pdb, *line)) {
      if (other->servers_open != 1) continue;
      share_servers(*other, line);
      return OVX_SUCCESS;
    }
    payload[0] = line->transport_mode;
    payload[1] = line->line_id;
  }
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_OPEN_NW_SERVERS;
  m.glb_pdb = pdb->glb;
  m.payload = payload;
  const ovx_return_t r = ovx_ssa_process_mesg(&m);
  if (r != OVX_SUCCESS) {
    // Hands the reason to the caller through the pdb, since the return value tells only that the
    // opening failed.
    pdb->cause = m.ecode;
    return r;
  }
  if (line != nullptr) {
    // Lines of the same address are marked open along with this one, so opening them later finds
    // the servers in place.
    for (ovx_line_data_st* other : sharing_lines(pdb, *line)) share_servers(*line, other);
  }
  return r;
}

// In per-line mode this acts on pdb->line_id only. The call context is cleared first, because the
// closing does not belong to a call.
ovx_return_t ovx_cfg_close_nw_servers(ovx_cfg_pdb_st* pdb) {
  pdb->glb->current_call_ctx = nullptr;
  ovx_u8 payload[1] = {0};
  if (per_line(pdb)) {
    ovx_line_data_st* line = line_of(pdb, pdb->line_id);
    if (line == nullptr) return OVX_FAILURE;
    // Another line that still uses the servers keeps them: only this line lets them go. The
    // last line of the address closes them (a line whose servers are closed holds none).
    for (ovx_line_data_st* other : sharing_lines(pdb, *line)) {
      if (other->servers_open != 1 || line->servers_open != 1) continue;
      share_servers(*line, other);
      // The slots are emptied so that this line no longer refers to servers that another line now
      // keeps.
      std::fill(std::begin(line->server_slots), std::end(line->server_slots), OVX_SSA_NO_SERVER);
      line->servers_open = 0;
      return OVX_SUCCESS;
    }
    payload[0] = line->line_id;
  }
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_CLOSE_NW_SERVERS;
  m.glb_pdb = pdb->glb;
  m.payload = payload;
  return ovx_ssa_process_mesg(&m);
}
