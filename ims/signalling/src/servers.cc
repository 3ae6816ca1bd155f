// The SIP servers (internal messages 2318 and 2319): the UDP and TCP listeners of the own
// address, the default transport and headers of the adapter's profile, the purge timer.
#include <cstdio>
#include <string>

#include "ims/engine/net.h"
#include "ims/runtime/log.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/signalling/ssa.h"
#include "ims/sip_toolkit/profile.h"

namespace {

// An own address as text: text kinds as stored, IPv4 dotted; other kinds give none.
std::string address_text(ovx_u8 type, const ovx_u8* ipv4, const std::string& stored) {
  if (type == OVX_TRANSPORT_ADDR_IPV4) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%d.%d.%d.%d", ipv4[0], ipv4[1], ipv4[2], ipv4[3]);
    return buf;
  }
  return type == 1 || type == 3 ? stored : std::string();
}

// The address the servers open on: the own address, and for "0.0.0.0" the device's.
bool own_address(ovx_ssa_pdb_st* pdb, ovx_u8 type, const ovx_u8* ipv4, const std::string& stored, std::string* text) {
  *text = address_text(type, ipv4, stored);
  // Any other address is used as it stands, and an empty one means there is nothing to open on.
  if (*text != "0.0.0.0") return !text->empty();
  ovx_transport_addr_st device;
  return ovx_ssa_get_host_ip(pdb, &device, text) == OVX_SUCCESS && *text != "0.0.0.0";
}

// Where the servers of a 2318 or 2319 live: the line's record with servers per line, else the
// configuration's. False for an unknown line.
struct server_home {
  // The ipv4, slots and line pointers refer into the configuration or the line record, so writing
  // through slots updates the stored state directly. A null line tells the callers that the
  // servers belong to the configuration.
  ovx_u8 type = 0;
  const ovx_u8* ipv4 = nullptr;
  std::string text;
  ovx_u16 port = 0;
  ovx_u16* slots = nullptr;
  ovx_line_data_st* line = nullptr;
};

bool home_of(ovx_ssa_pdb_st* pdb, ovx_u8 line_id, server_home* home) {
  ovx_cfg_module_data_st* cfg = pdb->cfg;
  // Only the value 2 selects servers per line; otherwise line_id is ignored and all lines share
  // one set of slots.
  if (cfg->per_line_transport != 2) {
    home->type = cfg->self_addr_type;
    home->ipv4 = cfg->self_addr;
    home->text = cfg->self_addr_text;
    home->port = cfg->self_port;
    home->slots = cfg->per_mode_transport;
    return true;
  }
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, line_id, &home->line, &ecode) != OVX_SUCCESS || home->line == nullptr) {
    return false;
  }
  const ovx_transport_addr_st& a = home->line->self_addr;
  home->type = a.type;
  home->ipv4 = a.ipv4.data();
  home->text = a.host_name.text;
  home->port = a.port;
  home->slots = home->line->server_slots;
  return true;
}

void close_slots(ovx_port_context_st* port, ovx_u16* slots) {
  for (int i = 0; i < 3; ++i) {
    // Values from OVX_SSA_NO_SERVER up mean that nothing is open. Resetting each slot after the
    // close makes a second call harmless.
    if (slots[i] < OVX_SSA_NO_SERVER) (void)ovx_es_close_nw_servers(port, slots[i]);
    slots[i] = OVX_SSA_NO_SERVER;
  }
}

}  // namespace

// Byte 0 of the payload selects UDP (0), TCP (1) or both (2), and byte 1 is the line. Address,
// profile and free slots are settled before a socket is opened, and the slots are recorded last.
ovx_return_t ovx_ssa_open_nw_servers(ovx_ssa_pdb_st* pdb) {
  const auto* payload = static_cast<const ovx_u8*>(pdb->msg->payload);
  if (payload == nullptr || payload[0] > 2) return OVX_FAILURE;
  const ovx_u8 kind = payload[0];
  const ovx_u8 bits = kind == 0 ? OVX_SERVER_UDP : kind == 1 ? OVX_SERVER_TCP : OVX_SERVER_UDP | OVX_SERVER_TCP;
  const ovx_u32 sockets = kind == 2 ? 2 : 1;
  ovx_cfg_module_data_st* cfg = pdb->cfg;
  ovx_ssa_glb_data_st* g = pdb->glb_data;
  server_home home;
  if (!home_of(pdb, payload[1], &home)) {
    trace("\n[SSA]:No line to open the SIP servers for");
    return OVX_FAILURE;
  }
  std::string address;
  if (!own_address(pdb, home.type, home.ipv4, home.text, &address)) {
    trace("\n[SSA]:No own address to open the SIP servers on");
    return OVX_FAILURE;
  }
  if (!cfg->user_agent.empty()) g->user_agent = cfg->user_agent;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaSetDefaultTransport(g->profile.get(), address.c_str(), home.port, &err) == 0) {
    return OVX_FAILURE;
  }
  // The headers are added to the profile once; the flag keeps later openings, for other lines for
  // example, from adding them again.
  if ((g->flags & OVX_SSA_FLAG_DEFAULT_HDRS) == 0) {
    bool ok = g->user_agent.empty() ||
              sip::uak_ivk_uaAddDefaultHeader(g->profile.get(), "User-Agent", g->user_agent.c_str(), 0, &err) == 1;
    for (const char* v : {"100rel", "replaces"}) {
      // Once one addition has failed, the && skips the remaining calls and ok stays false.
      ok = ok && sip::uak_ivk_uaAddDefaultHeader(g->profile.get(), "Supported", v, 0, &err) == 1;
    }
    for (const char* v : {"INVITE", "BYE", "CANCEL", "ACK", "INFO", "PRACK", "OPTIONS", "NOTIFY", "REFER", "UPDATE"}) {
      ok = ok && sip::uak_ivk_uaAddDefaultHeader(g->profile.get(), "Allow", v, 0, &err) == 1;
    }
    if (!ok) {
      sip::uak_ivk_uaFreeInitData(&g->profile);
      return OVX_FAILURE;
    }
    g->flags |= OVX_SSA_FLAG_DEFAULT_HDRS;
  }
  ovx_port_context_st* port = pdb->glb->glb_data->port_ctx;
  ovx_u32 open = 0;
  for (const ovx_server_slot_st& s : port->server_slots) open += s.fd != 0 ? 1 : 0;
  // Both sockets of kind 2 must fit: with a single slot free, kinds 0 and 1 pass but kind 2 is
  // refused with error 164 before anything is opened.
  if (open + sockets > OVX_MAX_SERVER_SLOTS) {
    if (pdb->ecode != nullptr) *pdb->ecode = 164;
    return OVX_FAILURE;
  }
  ovx_server_req_st req;
  req.flags = bits;
  req.port = home.port;
  // Preset to no server, so that after a failed opening close_slots closes only the slots that
  // were filled in.
  req.udp_slot = OVX_SSA_NO_SERVER;
  req.tcp_slot = OVX_SSA_NO_SERVER;
  ovx_u16 ecode = 0;
  const ovx_return_t r = ovx_es_open_nw_port(port, &req, address.c_str(), &ecode);
  // Index 0 is UDP and index 1 TCP; the third entry stays without a server.
  ovx_u16 slots[3] = {req.udp_slot, req.tcp_slot, OVX_SSA_NO_SERVER};
  if (r != OVX_SUCCESS) {
    close_slots(port, slots);
    if (pdb->ecode != nullptr && ecode != 0) *pdb->ecode = ecode;
    return OVX_FAILURE;
  }
  // The purge timer is needed for TCP only, and one serves all servers: a purge_block already
  // present means it is not started again. If the start fails, the new sockets are closed.
  if ((bits & OVX_SERVER_TCP) != 0 && g->purge_block == nullptr && ovx_ssa_start_purge_timer(pdb) != OVX_SUCCESS) {
    close_slots(port, slots);
    return OVX_FAILURE;
  }
  // Reached only when every step has succeeded, so a failure above leaves the recorded slots
  // unchanged.
  for (int i = 0; i < 3; ++i) home.slots[i] = slots[i];
  if (home.line != nullptr) home.line->servers_open = 1;
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_close_nw_servers(ovx_ssa_pdb_st* pdb) {
  const auto* payload = static_cast<const ovx_u8*>(pdb->msg->payload);
  server_home home;
  if (!home_of(pdb, payload != nullptr ? payload[0] : 0, &home)) return OVX_SUCCESS;
  close_slots(pdb->glb->glb_data->port_ctx, home.slots);
  if (home.line != nullptr) home.line->servers_open = 0;
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_set_line_default_transport(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, ovx_u8 line_id) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_fetch_line_data(pdb->glb, line_id, &line, &ecode) != OVX_SUCCESS || line == nullptr) return OVX_FAILURE;
  const ovx_transport_addr_st& a = line->self_addr;
  const std::string text = address_text(a.type, a.ipv4.data(), a.host_name.text);
  if (text.empty() || text == "0.0.0.0") return OVX_FAILURE;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaSetDefaultTransport(pdb->glb_data->profile.get(), text.c_str(), a.port, &err) == 0) {
    return OVX_FAILURE;
  }
  // The context and its call object are optional. The shared profile has been set by now, and a
  // call with initData of its own needs the same address there too.
  sip::Uak_st_callObject* co = ctx != nullptr ? ctx->call_object : nullptr;
  if (co != nullptr && co->initData &&
      sip::uak_ivk_uaSetDefaultTransport(co->initData.get(), text.c_str(), a.port, &err) == 0) {
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}
