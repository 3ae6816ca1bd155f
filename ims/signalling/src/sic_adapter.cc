/*
 * Turns the service contexts' requests into SIP toolkit transactions and hands what comes back to
 * the module behind ovx_sic_process_mesg. Outgoing work enters at ovx_ssa_handle_sic_request,
 * which either builds and sends a request or answers one received earlier; responses, NOTIFYs and
 * new MESSAGE or OPTIONS requests enter through the functions further down. A service context's
 * ovx_sic_ctx_st and its ovx_ssa_ctx_st point at each other through adapter_link and sic_ctx,
 * while the toolkit call object is owned by the global sic_call_objects list. release_link takes
 * that set apart but leaves adapter_link alone, so whoever calls it must clear that pointer as
 * well.
 */
#include "ims/signalling/src/sic_adapter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "ims/runtime/log.h"
#include "ims/runtime/port_context.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/out_responses.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip_toolkit/call_state.h"
#include "ims/sip_toolkit/call_txn.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/makers.h"
#include "ims/sip_toolkit/profile.h"

namespace {

// The text goes in as an argument to "%s", so a percent sign in it is printed and not read as a
// format.
void sic_log(const char* text) { ovx_port_print_log("%s", text); }

// Ids that send no request give null, which ovx_ssa_handle_sic_request turns into a failure.
const char* method_name(ovx_u16 id) {
  switch (id) {
    case OVX_MSG_SSA_SEND_SUBSCRIBE: return "SUBSCRIBE";
    case OVX_MSG_SSA_SEND_MESSAGE: return "MESSAGE";
    case OVX_MSG_SSA_SEND_PUBLISH: return "PUBLISH";
    case OVX_MSG_SSA_SEND_OPTIONS: return "OPTIONS";
    case OVX_MSG_SSA_SEND_REFER: return "REFER";
    default: return nullptr;
  }
}

// Address type 1 is already text; for other types the four bytes are joined with dots.
std::string self_host(const ovx_cfg_module_data_st* cfg) {
  if (cfg->self_addr_type == 1) return cfg->self_addr_text;
  return std::to_string(cfg->self_addr[0]) + "." + std::to_string(cfg->self_addr[1]) + "." +
         std::to_string(cfg->self_addr[2]) + "." + std::to_string(cfg->self_addr[3]);
}

// "sip" for a sip address (type 3), "sips" for type 6, "tel" for 5; none for other kinds.
const char* scheme_of(const ovx_address_st& a) {
  switch (a.address_type) {
    case 3: return "sip";
    case 5: return "tel";
    case 6: return "sips";
    default: return nullptr;
  }
}

// The transport text by the line's proxy transport mode: 1 and 2 "TCP", 3 "TLS", else "UDP".
const char* transport_text(ovx_u8 mode) {
  if (mode == 1 || mode == 2) return "TCP";
  if (mode == 3) return "TLS";
  return "UDP";
}

// The host and port of an address "user@host[:port]".
void host_port_of(const std::string& address, std::string* host, ovx_u16* port) {
  // Without an '@' the whole text counts as the host part. Parameters are cut off before the colon
  // is looked for, so "user@host:5070;a=b" gives "host" and 5070.
  std::string rest = address.substr(address.find('@') == std::string::npos ? 0 : address.find('@') + 1);
  rest = rest.substr(0, rest.find(';'));
  const std::size_t colon = rest.find(':');
  *host = rest.substr(0, colon);
  *port = 5060;
  // A port that cannot be used is no error here: an empty one, one with other characters, 0 and
  // 70000 all leave the default 5060.
  if (colon != std::string::npos) {
    const std::string digits = rest.substr(colon + 1);
    // The digit and length checks come before std::stoul, which throws on text that is no number
    // or is too large.
    if (!digits.empty() && digits.size() <= 5 && std::all_of(digits.begin(), digits.end(), ::isdigit)) {
      const unsigned long p = std::stoul(digits);
      if (p > 0 && p <= 0xFFFF) *port = static_cast<ovx_u16>(p);
    }
  }
}

// The address without the port of its host part ("user@host:port" gives "user@host" and the
// port), for the toolkit's To, which takes the port apart; 0 when the address names none.
std::string without_port(const std::string& address, ovx_u16* port) {
  *port = 0;
  const std::size_t at = address.find('@');
  const std::size_t host = at == std::string::npos ? 0 : at + 1;
  // The host part ends at its first ';' or at the end of the text, so a colon inside a parameter
  // is not taken for the port's.
  const std::size_t end = std::min(address.find(';', host), address.size());
  const std::size_t colon = address.rfind(':', end);
  // A ']' after the last colon means that the colon belongs to a bracketed host. "user@[a:b]"
  // therefore comes back whole with port 0, while "user@[a:b]:5070" gives "user@[a:b]" and 5070.
  if (colon == std::string::npos || colon < host || address.find(']', colon) < end) return address;
  const std::string digits = address.substr(colon + 1, end - colon - 1);
  if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return address;
  const unsigned long p = std::stoul(digits);
  // An unusable port leaves the address as it was, with the port text still in it, and *port at 0.
  if (p == 0 || p > 0xFFFF) return address;
  *port = static_cast<ovx_u16>(p);
  // The parameters are kept: "user@host:5070;a=b" becomes "user@host;a=b".
  return address.substr(0, colon) + address.substr(end);
}

// The toolkit reports success as nonzero; this maps it to the module's return codes.
ovx_return_t insert_line(sip::SipMessage* msg, std::uint32_t type, const std::string& line) {
  sip::Error e = 0;
  return sip::sip_insertHeaderFromString(msg, type, line, 0, &e) != 0 ? OVX_SUCCESS : OVX_FAILURE;
}

// The destination's URI parameters (other than transport, which the line's mode decides) into
// the To URI, as a call's To takes them.
ovx_return_t add_to_params(sip::Uak_st_callObject* co, const std::string& destination) {
  // The parameters go into the To that uak_ivk_uaSetTo made, so that call has to come first. A
  // missing To matters only when there are parameters to add.
  sip::SipAddrSpec* addr = co->commonInfo && co->commonInfo->to.body ? co->commonInfo->to.body->addrSpec.get() : nullptr;
  std::string params;
  for (const auto& [name, value] : ovx_ssa_uri_params_of(destination)) {
    // A name or value over the limit fails the whole request; nothing is shortened.
    if (name.size() > OVX_SSA_URI_PARAM_MAX || value.size() > OVX_SSA_URI_PARAM_MAX) return OVX_FAILURE;
    // The pieces are joined as they stand in a URI: a with value 1 and b without a value give
    // "a=1;b".
    params += (params.empty() ? "" : ";") + name + (value.empty() ? "" : "=" + value);
  }
  if (params.empty()) return OVX_SUCCESS;
  return addr != nullptr ? ovx_ssa_add_uri_params_from_tag(params, addr) : OVX_FAILURE;
}

// The host and port of a route value ("<sip:host:port;lr>").
void route_host_port(const std::string& route, std::string* host, ovx_u16* port) {
  // For "<sip:host:5062;lr>" the text is cut after '<', then after the scheme's colon, then at the
  // ';', which leaves "host:5062" for host_port_of.
  std::string text = route.substr(route.find('<') == std::string::npos ? 0 : route.find('<') + 1);
  const std::size_t colon = text.find(':');
  // The first colon is the scheme's only when the text begins with "sip", which covers "sips" too;
  // otherwise it is the port's and has to stay.
  if (colon != std::string::npos && text.compare(0, 3, "sip") == 0) text = text.substr(colon + 1);
  text = text.substr(0, text.find_first_of(";>"));
  host_port_of(text, host, port);
}

// In IMS mode a new dialog goes the way the registration of its identity was given: the line's
// proxy first unless the Service-Route begins there, then every Service-Route entry in order.
// *hop is the first route's host and port (empty without routes).
ovx_return_t add_service_route(ovx_ssa_pdb_st* pdb, const ovx_sic_ctx_st* sic, sip::SipMessage* msg,
                               std::string* hop_host, ovx_u16* hop_port) {
  // Emptied first, so each early return leaves send_request with the destination's own host.
  hop_host->clear();
  const ovx_sic_env_st& env = ovx_sic_env();
  std::vector<std::string> routes;
  // Having no identity, no lookup function or no stored route is not an error: the request then
  // goes out without a Route header.
  if (pdb->cfg->ims_mode != 1 || !sic->identity || env.service_route == nullptr ||
      env.service_route(pdb->glb, *sic->identity, &routes) != OVX_SUCCESS || routes.empty()) {
    if (pdb->cfg->ims_mode == 1) sic_log("\n[SSA]:No header in Service route header list");
    return OVX_SUCCESS;
  }
  std::string first_host;
  ovx_u16 first_port = 0;
  route_host_port(routes.front(), &first_host, &first_port);
  const ovx_ssa_proxy_st proxy = ovx_ssa_line_proxy(pdb, sic->line_id);
  // Host and port are compared as given, without a name lookup. A proxy named by another text than
  // the first route's is put in front as a hop of its own.
  if (proxy.configured && (first_host != proxy.host || first_port != proxy.port)) {
    // Port 5060 is left out of the text, and route_host_port reads a missing port as 5060 again.
    // With proxy P and the routes S1 and S2, the request carries P, S1, S2 and *hop is P.
    routes.insert(routes.begin(), "<sip:" + proxy.host + (proxy.port == 5060 ? "" : ":" + std::to_string(proxy.port)) +
                                      ";lr>");
  } else if (proxy.configured) {
    sic_log("\n[SSA]:Proxy Address matched with Service-Route's First entry");
  }
  // Each line goes in ahead of those before it: the list is put in from its end.
  for (auto r = routes.rbegin(); r != routes.rend(); ++r) {
    // A CR or LF would end the Route line early and start another header, so such a route fails
    // the request.
    if (r->find_first_of("\r\n") != std::string::npos ||
        insert_line(msg, sip::SipHdrTypeRoute, "Route: " + *r) != OVX_SUCCESS) {
      sic_log("\n[SSA]:Failure to insert Route header");
      return OVX_FAILURE;
    }
  }
  // Read after the insertion above, so the hop is the proxy when the proxy was put in front.
  route_host_port(routes.front(), hop_host, hop_port);
  return OVX_SUCCESS;
}

// The message is a local and is handled by a direct call. The payloads passed in here also belong
// to their caller's locals, so they are gone once that caller returns.
ovx_return_t to_sic(ovx_ssa_pdb_st* pdb, ovx_u16 msg_id, void* payload) {
  ovx_internal_msg_st m;
  m.msg_id = msg_id;
  m.glb_pdb = pdb->glb;
  m.payload = payload;
  return ovx_sic_process_mesg(&m);
}

// The service-context record and the adapter's context and call object that go with it.
struct link_st {
  ovx_ssa_ctx_st* ctx = nullptr;
  ovx_sic_ctx_st* sic = nullptr;
};

// Clears the places that hold the context's pointer before the context is deleted: the Call-ID
// map, the call object's application data, pdb->ctx and the connection nodes. After this call ctx
// must not be used.
void release_link(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  ovx_ssa_glb_data_st* g = pdb->glb_data;
  ovx_ssa_remove_from_map(g, ctx);
  auto& cos = g->sic_call_objects;
  for (auto it = cos.begin(); it != cos.end(); ++it) {
    if (it->get() == ctx->call_object) {
      // Others may still hold a reference to the call object after it leaves the list; with the
      // data cleared they cannot reach the deleted context.
      if ((*it)->appData) (*it)->appData->data = nullptr;
      cos.erase(it);
      break;
    }
  }
  if (pdb->ctx == ctx) pdb->ctx = nullptr;
  // The connection entries themselves stay; they only stop naming this context.
  for (ovx_ssa_conn_node_st& n : g->nodes) {
    if (n.ctx == ctx) n.ctx = nullptr;
  }
  // The toolkit's transactions may still run timers of this context.
  ovx_ssa_detach_timers(ctx);
  delete ctx;
}

// A new adapter context with a call object for the service context, in the Call-ID map.
ovx_ssa_ctx_st* new_link(ovx_ssa_pdb_st* pdb, ovx_sic_ctx_st* sic) {
  // On success the new context is reachable from the service context, from the call object and
  // through the Call-ID map. On failure null comes back and sic->adapter_link is unchanged.
  auto* ctx = new ovx_ssa_ctx_st;
  ovx_ssa_init_ctx(pdb, ctx);
  sip::Ref<sip::Uak_st_callObject> co;
  sip::Uak_st_error err;
  if (ovx_ssa_get_new_call_obj(pdb, &co) != OVX_SUCCESS || sip::uak_ivk_uaInitAppData(&co->appData, &err) == 0 ||
      ovx_ssa_add_callid_callobj_map(pdb, ctx) != OVX_SUCCESS) {
    // Neither the call object nor sic points at the context yet, so release_link is not needed.
    // pdb->ctx is cleared so that it cannot go on naming the deleted context.
    delete ctx;
    pdb->ctx = nullptr;
    return nullptr;
  }
  co->appData->data = ctx;
  // A plain pointer: the reference pushed onto sic_call_objects below is what keeps the call
  // object alive once the local one goes.
  ctx->call_object = co.get();
  ctx->sic_ctx = sic->srvc;
  ctx->line_id = sic->line_id;
  // ctx->pdb is set only while a message is being processed, because the processing context ends
  // before this one does.
  ctx->pdb = nullptr;
  pdb->glb_data->sic_call_objects.push_back(co);
  sic->adapter_link = ctx;
  return ctx;
}

// The profile of the request: From the identity, Contact and transport the own address.
ovx_return_t form_profile(ovx_ssa_pdb_st* pdb, ovx_sic_ctx_st* sic, sip::Uak_st_callObject* co) {
  const ovx_address_st* id = sic->identity ? sic->identity.get() : nullptr;
  // The identity becomes the From address, so it has to be of a kind that has a URI scheme.
  if (id == nullptr || scheme_of(*id) == nullptr) return OVX_FAILURE;
  const std::string host = self_host(pdb->cfg);
  const ovx_u16 port = pdb->cfg->self_port != 0 ? pdb->cfg->self_port : 5060;
  // The Contact joins the identity's user to the own host. With identity "alice@home:5070", own
  // host H and no self_port, From is "alice@home" with port 5070 and Contact is "alice@H" with
  // port 5060.
  const std::string user = id->address.text.substr(0, id->address.text.find('@'));
  // An identity "user@host:port" gives the toolkit's From its port apart, as the To does.
  ovx_u16 from_port = 0;
  const std::string from = without_port(id->address.text.substr(0, id->address.text.find(';')), &from_port);
  sip::Ref<sip::Uak_st_initData> profile;
  sip::Uak_st_error err;
  // The reg subscription's dialog takes the reg event's NOTIFYs and reginfo bodies: its
  // capabilities are the package's own. (An application's lists are not applied: a list that
  // leaves NOTIFY out would make the toolkit drop the subscription's NOTIFYs as unknown.)
  if (sip::uak_ivk_uaInitInitData(&profile, &err) == 0 ||
      (sic->app_id == OVX_SIC_REG_APP_ID &&
       ovx_ssa_add_reg_event_capabilities(profile.get(), pdb->glb_data->profile.get()) != OVX_SUCCESS) ||
      sip::uak_ivk_uaSetDefaultFrom(profile.get(), nullptr, from.c_str(), from_port, scheme_of(*id), &err) == 0 ||
      sip::uak_ivk_uaAddDefaultContact(profile.get(), nullptr, (user + "@" + host).c_str(), port, "sip", &err) == 0 ||
      sip::uak_ivk_uaSetDefaultTransport(profile.get(), host.c_str(), port, &err) == 0 ||
      sip::uak_ivk_uaSetInitDataInCallObject(co, profile, &err) == 0) {
    sic_log("\n[SSA]:FailureInFormingInitData");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// The Refer-To URI of an address: a URI text (kind 1) as it stands when it has a scheme, a sip
// address (3) or a user at the request's next hop (4) with "sip:", a telephone number (5) with
// "tel:".
ovx_return_t refer_target(const ovx_address_st& a, const std::string& next_hop, std::string* out) {
  const std::string& text = a.address.text;
  // The result is placed between angle brackets on a header line, so characters that would close
  // the brackets or the line are refused.
  if (text.empty() || text.find_first_of("<>\r\n") != std::string::npos) return OVX_FAILURE;
  switch (a.address_type) {
    case 1:
      if (text.find(':') == std::string::npos) return OVX_FAILURE;
      *out = text;
      return OVX_SUCCESS;
    case 3: *out = "sip:" + text; return OVX_SUCCESS;
    case 4:
      // The user alone makes no URI. "bob" with the next hop "host" gives "sip:bob@host", and
      // without a hop the address cannot be used.
      if (next_hop.empty()) return OVX_FAILURE;
      *out = "sip:" + text + "@" + next_hop;
      return OVX_SUCCESS;
    case 5: *out = "tel:" + text; return OVX_SUCCESS;
    case 6: *out = "sips:" + text; return OVX_SUCCESS;
    default: return OVX_FAILURE;
  }
}

// The method's own headers, the identity, the application's headers, tags and bodies.
ovx_return_t add_headers(ovx_ssa_pdb_st* pdb, ovx_sic_ctx_st* sic, const char* method, sip::SipMessage* msg) {
  const bool subscribe = std::strcmp(method, "SUBSCRIBE") == 0;
  const bool publish = std::strcmp(method, "PUBLISH") == 0;
  // A PUBLISH always carries Expires; a SUBSCRIBE leaves it out when the context has
  // OVX_SIC_FLAG_NO_EXPIRES.
  if ((subscribe && (sic->flags & OVX_SIC_FLAG_NO_EXPIRES) == 0) || publish) {
    if (insert_line(msg, sip::SipHdrTypeExpires, "Expires: " + std::to_string(sic->duration)) != OVX_SUCCESS) {
      return OVX_FAILURE;
    }
  }
  if (subscribe && insert_line(msg, sip::SipHdrTypeEvent, "Event: " + sic->event_package.text) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  if (std::strcmp(method, "REFER") == 0) {
    std::string target, host;
    ovx_u16 port = 0;
    // Only the host is used, as the completion of a kind 4 address; the port that comes with it is
    // dropped.
    host_port_of(sic->destination.address.text, &host, &port);
    if (refer_target(sic->refer_to, host, &target) != OVX_SUCCESS ||
        insert_line(msg, sip::SipHdrTypeReferTo, "Refer-To: <" + target + ">") != OVX_SUCCESS) {
      sic_log("\n[SSA]:Failure in forming the Refer-To header");
      return OVX_FAILURE;
    }
  }
  if (publish) {
    // "o" is the compact name of the Event header, used here when the configuration asks for
    // compact headers.
    const char* name = pdb->cfg->sip_compact_headers == 1 ? "o" : "Event";
    if (ovx_ssa_insert_named_hdr(pdb, name, sic->event_package.text, msg) != OVX_SUCCESS) return OVX_FAILURE;
  }
  if (sic->requested_identity && ovx_ssa_add_ppi_hdr(pdb, sic->requested_identity.get(), msg) != OVX_SUCCESS) {
    sic_log("\nFailed to insert unknown header (P-Preferred-Identity)");
    return OVX_FAILURE;
  }
  for (const ovx_header_st& h : sic->headers.headers) {
    if (ovx_ssa_insert_named_hdr(pdb, h.name.text, h.value.text, msg) != OVX_SUCCESS) return OVX_FAILURE;
  }
  // The service context outlives this request, so headers left in the list would go out again with
  // its next one. They are cleared only after all of them went in.
  sic->headers.headers.clear();
  // The application's tags; a SUBSCRIBE keeps them for its refreshes.
  if (ovx_ssa_apply_tags(pdb, sic->tags, msg) != OVX_SUCCESS) return OVX_FAILURE;
  if (!subscribe) sic->tags.tags.clear();
  std::vector<ovx_ssa_api_body_st> bodies;
  if (std::strcmp(method, "OPTIONS") == 0) {
    // Every OPTIONS carries the fixed capability SDP, before the application's bodies.
    const ovx_address_st* id = sic->identity ? sic->identity.get() : nullptr;
    ovx_ssa_api_body_st sdp;
    // The SDP is built from the identity's address, so an OPTIONS without an identity fails.
    if (id == nullptr || ovx_ssa_options_request_sdp(pdb, id->address.text, &sdp.bytes) != OVX_SUCCESS) {
      return OVX_FAILURE;
    }
    sdp.content_type = "application/sdp";
    sdp.sdp = true;
    bodies.push_back(std::move(sdp));
  }
  for (const ovx_msg_body_st& b : sic->bodies.bodies) {
    ovx_ssa_api_body_st body;
    body.content_type = b.content_type.text;
    for (const ovx_header_st& h : b.headers.headers) body.headers.emplace_back(h.name.text, h.value.text);
    body.bytes = b.value;
    bodies.push_back(std::move(body));
  }
  if (!bodies.empty()) {
    sip::Error e = 0;
    // The list's own type describes a message of several bodies, while a single body gives its own
    // type. An OPTIONS without application bodies is therefore sent as "application/sdp", and one
    // with a further body takes the list's type.
    std::string type = sic->bodies.content_type.text;
    if (bodies.size() == 1) type = bodies[0].content_type;
    if (ovx_ssa_fill_msg_bodies(bodies, msg, type.empty() ? nullptr : type.c_str(), &e) != OVX_SUCCESS) {
      return OVX_FAILURE;
    }
  }
  // Emptied for the same reason as the headers: a refresh of the subscription must not repeat the
  // bodies.
  sic->bodies.bodies.clear();
  return OVX_SUCCESS;
}

ovx_return_t send_request(ovx_ssa_pdb_st* pdb, const char* method) {
  // The order is fixed: line and transport first, then the context, profile and To, then the
  // transaction and its headers, then the next hop, and the send last. A failure before the
  // context is chosen leaves the existing dialog untouched.
  auto* srvc = static_cast<ovx_srvc_ctx_st*>(pdb->msg->payload);
  ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), srvc);
  if (sic == nullptr) return OVX_FAILURE;
  const bool subscribe = std::strcmp(method, "SUBSCRIBE") == 0;
  const char* scheme = scheme_of(sic->destination);
  if (scheme == nullptr || sic->destination.address.text.empty()) return OVX_FAILURE;
  // The request's line gives its transport.
  if (pdb->line == nullptr && sic->line_id != OVX_INVALID_LINE) {
    ovx_u16 ecode = 0;
    if (ovx_dbm_fetch_line_data(pdb->glb, sic->line_id, &pdb->line, &ecode) != OVX_SUCCESS || pdb->line == nullptr) {
      // The fetch may fail or succeed without a line; either way the pointer is reset so that
      // nothing later reads it.
      pdb->line = nullptr;
      sic_log("\n[SSA]:Failed to get line data from DBM");
      return OVX_FAILURE;
    }
  }
  // Without a line the mode is 0, which transport_text reads as UDP.
  const ovx_u8 mode = pdb->line != nullptr ? pdb->line->transport_mode : 0;
  const char* transport = transport_text(mode);
  // A sips destination needs TLS, and TLS a sips destination.
  if ((std::strcmp(method, "MESSAGE") == 0 || std::strcmp(method, "OPTIONS") == 0) &&
      ((sic->destination.address_type == 6) != (std::strcmp(transport, "TLS") == 0))) {
    sic_log("\n[SSA]:Transport does not suit the destination's scheme");
    return OVX_FAILURE;
  }
  // This holds for every method, whereas the scheme check above covers MESSAGE and OPTIONS only.
  if (std::strcmp(transport, "TLS") == 0 && !pdb->cfg->tls_configured) return OVX_FAILURE;
  ovx_ssa_ctx_st* ctx = static_cast<ovx_ssa_ctx_st*>(sic->adapter_link);
  // Only a SUBSCRIBE goes on in the dialog it has; every other request opens its own.
  if (ctx != nullptr && !subscribe) {
    release_link(pdb, ctx);
    sic->adapter_link = nullptr;
    ctx = nullptr;
  }
  // Decides what follows: only a new dialog gets a profile, a To and the Service-Route, and only a
  // new dialog's context is released on failure. A refresh that fails keeps the dialog it had.
  const bool new_dialog = ctx == nullptr;
  if (new_dialog && (ctx = new_link(pdb, sic)) == nullptr) return OVX_FAILURE;
  pdb->ctx = ctx;
  // Both directions are linked while the request is built and sent; the back pointer is cleared
  // below on success and failure alike.
  ctx->pdb = pdb;
  sip::Uak_st_callObject* co = ctx->call_object;
  sip::Uak_st_error err;
  const bool stream = std::strcmp(transport, "UDP") != 0;
  const std::string& destination = sic->destination.address.text;
  if (new_dialog) {
    ovx_u16 to_port = 0;
    // Port and parameters are taken off the text. The port goes to uak_ivk_uaSetTo as a number,
    // and add_to_params puts the parameters back once the To exists.
    const std::string to = without_port(destination.substr(0, destination.find(';')), &to_port);
    if (form_profile(pdb, sic, co) != OVX_SUCCESS ||
        sip::uak_ivk_uaSetTo(co, nullptr, to.c_str(), to_port, scheme, &err) == 0 ||
        add_to_params(co, destination) != OVX_SUCCESS) {
      release_link(pdb, ctx);
      sic->adapter_link = nullptr;
      return OVX_FAILURE;
    }
    // 0 stands for UDP, 1 for TCP and 3 for TLS, so the line's modes 1 and 2 both end as 1.
    ctx->transport = !stream ? 0 : std::strcmp(transport, "TLS") == 0 ? 3 : 1;
    if (stream) ctx->flags |= std::strcmp(transport, "TLS") == 0 ? OVX_SSA_CTX_TLS : OVX_SSA_CTX_TCP;
  }
  // 1 is UDP and 2 covers both stream transports. It is set on every send, so a refresh follows
  // the mode the line has now.
  co->commonInfo->transportScheme = std::strcmp(transport, "UDP") == 0 ? 1 : 2;
  sip::Ref<sip::Uak_st_overlapTransInfo> txn;
  // Each step runs only when those before it succeeded. That keeps the later ones from using a
  // transaction or a message that was never made.
  bool ok = sip::uak_ivk_uaInitOverlapTransInfo(&txn, &err) != 0 &&
            sip::uak_ivk_uaMakeTransaction(method, co, txn.get(), &err) != 0 && txn->lastMessage;
  ok = ok && add_headers(pdb, sic, method, txn->lastMessage.get()) == OVX_SUCCESS;
  std::string hop_host;
  ovx_u16 hop_port = 0;
  // A refresh skips this, which leaves hop_host empty and the destination as the peer.
  ok = ok && (!new_dialog || add_service_route(pdb, sic, txn->lastMessage.get(), &hop_host, &hop_port) == OVX_SUCCESS);
  if (ok) {
    // The peer is settled in steps, the later ones winning. Destination "user@host:5070" gives
    // host and 5070; a proxy_port of 5080 changes only the port; a route hop "p:5062" replaces
    // both.
    host_port_of(destination, &pdb->peer_host, &pdb->peer_port);
    if (pdb->cfg->proxy_port != 0) pdb->peer_port = pdb->cfg->proxy_port;
    if (!hop_host.empty()) {
      pdb->peer_host = hop_host;
      pdb->peer_port = hop_port;
    }
    std::string address;
    // A failed lookup is no error: the peer stays the name as written.
    if (ovx_ssa_env().resolve != nullptr && ovx_ssa_env().resolve(pdb->peer_host.c_str(), &address) == OVX_SUCCESS) {
      pdb->peer_host = address;
    }
    // The toolkit's transaction gets the same destination as pdb, so that both agree on where the
    // request goes.
    if (co->uacTransaction) {
      if (!co->uacTransaction->destInfo) co->uacTransaction->destInfo = sip::make<sip::Uak_st_transportInfo>();
      co->uacTransaction->destInfo->address = pdb->peer_host;
      co->uacTransaction->destInfo->port = pdb->peer_port;
    }
    // A new destination over a stream is connected to first; a refresh in the dialog goes on
    // the dialog's connection while it is open, and connects again once it closed.
    if (stream && (new_dialog || !ovx_ssa_keep_dialog_conn(pdb, ctx))) ctx->flags |= OVX_SSA_CTX_CONNECT_FIRST;
    // The transaction is recorded before the send; if recording fails, nothing goes out.
    ok = ovx_ssa_track_request(co, txn, method) == OVX_SUCCESS &&
         SSASendToPeer(pdb, co, txn->lastMessage.get()) == OVX_SUCCESS;
  }
  // Has to come before the release below, which deletes ctx.
  ctx->pdb = nullptr;
  if (!ok) {
    ovx_port_print_log("\n[SSA]:Failure in sending %s", method);
    if (new_dialog) {
      release_link(pdb, ctx);
      sic->adapter_link = nullptr;
    }
    return OVX_FAILURE;
  }
  // Marked only after a successful send; for the other methods the flags stay as they are.
  ctx->flags |= subscribe ? OVX_SSA_CTX_HELD_SUBSCRIBE : 0;
  return OVX_SUCCESS;
}

// The SSA context's mark of an ended request: its time-outs give no event (the call half's
// OVX_SSA_CTX_NO_TIMEOUT_EVENT).
constexpr ovx_u32 kEndedRequest = 0x2000;

// The context's toolkit timers that run now, each stopped and its expiry handled at once, in a
// processing context of its own. Timers the expiries start are not expired again: they go with
// the call object. Stops at the first failure.
void expire_timers(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  // A copy, because the expiry handling changes ctx->timers while the loop runs. Each entry is
  // then looked up again in the live list, since an earlier expiry may have ended it.
  const std::vector<ovx_ssa_timer_entry_st> running = ctx->timers;
  for (const ovx_ssa_timer_entry_st& t : running) {
    const auto& now = ctx->timers;
    if (std::none_of(now.begin(), now.end(), [&](const ovx_ssa_timer_entry_st& n) { return n.timer_id == t.timer_id; })) {
      continue;  // ended by an earlier expiry
    }
    ovx_u16 ecode = 0;
    // The timer is stopped before its expiry is handled, so that it cannot run out a second time.
    if (ovx_ssa_env().stop_timer == nullptr || ovx_ssa_env().stop_timer(pdb->glb, t.timer_id, &ecode) != OVX_SUCCESS) {
      sic_log("\n[SSA]:Failure in stopping a timer of the ended request");
      return;
    }
    // Stands in for the message that the timer would have given had it run out by itself.
    ovx_internal_msg_st m;
    m.msg_id = OVX_MSG_SSA_TIMER;
    m.glb_pdb = pdb->glb;
    m.payload = t.block;
    ovx_ssa_pdb_st local;
    if (ovx_ssa_init_process_ctx(pdb->glb, &m, &local) != OVX_SUCCESS ||
        ovx_ssa_process_timer_expiry(&local, t.block) != OVX_SUCCESS) {
      return;
    }
    // local ends with this round of the loop, so the context must not keep pointing at it.
    ctx->pdb = nullptr;
  }
}

ovx_return_t delete_call_obj(ovx_ssa_pdb_st* pdb) {
  auto* d = static_cast<ovx_sic_delete_call_obj_st*>(pdb->msg->payload);
  if (d == nullptr) return OVX_FAILURE;
  ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), d->ctx);
  if (sic == nullptr || sic->adapter_link == nullptr) return OVX_FAILURE;
  auto* ctx = static_cast<ovx_ssa_ctx_st*>(sic->adapter_link);
  // Cut before the timers are expired, so that nothing they set off can reach the ending context
  // through the service context.
  sic->adapter_link = nullptr;
  // The application's request is over: what its transactions still give reaches nobody.
  ctx->flags |= kEndedRequest;
  ctx->sic_ctx = nullptr;
  // With the value 1 the running timers take their effect now; with other values release_link only
  // detaches them.
  if (d->value == 1) expire_timers(pdb, ctx);
  release_link(pdb, ctx);
  return OVX_SUCCESS;
}

// Headers are kept in slots by family, and the first entry of the slot is the one used here.
const sip::SipCommonHeader* first_of(const sip::SipMessage* m, std::uint32_t type) {
  const auto& slot = m->slots[sip::familyType(type)];
  return slot.empty() ? nullptr : slot[0].get();
}


// Sends the answer to the held request of the service context's adapter context and lets
// the call object go.
ovx_return_t answer_request(ovx_ssa_pdb_st* pdb, ovx_srvc_ctx_st* srvc, ovx_u16 code,
                            const ovx_header_list_st* headers, const ovx_msg_body_list_st* bodies,
                            std::vector<ovx_ssa_api_body_st> list = {}, const ovx_app_slot_st* accepts = nullptr) {
  ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), srvc);
  if (sic == nullptr || sic->adapter_link == nullptr) return OVX_FAILURE;
  auto* ctx = static_cast<ovx_ssa_ctx_st*>(sic->adapter_link);
  // Cleared before anything can fail: a request is answered at most once, and a second attempt
  // ends at the check above.
  sic->adapter_link = nullptr;
  // Releases the context on every return below, failures included, so an answer that failed cannot
  // be tried again.
  struct release_after {
    ovx_ssa_pdb_st* pdb;
    ovx_ssa_ctx_st* ctx;
    ~release_after() { release_link(pdb, ctx); }
  } release{pdb, ctx};
  // held_txn holds the received request and the place its answer goes to, both filled in by
  // ovx_ssa_sic_request_received.
  if (!ctx->held_txn || !ctx->held_txn->lastMessage || !ctx->held_txn->destInfo) return OVX_FAILURE;
  sip::Ref<sip::SipMessage> resp;
  sip::Uak_st_error err;
  // The response is formed from the held request and the global profile; the context's call object
  // takes no part in it.
  if (sip::uak_ivk_uaFormResponseMessage(pdb->glb_data->profile.get(), ctx->held_txn->lastMessage.get(), &resp, code,
                                         &err) == 0 || !resp) {
    return OVX_FAILURE;
  }
  // Given only by options_answer, and there only for a 200.
  if (accepts != nullptr) {
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"Accept", &accepts->accept}, {"Accept-Encoding", &accepts->accept_encoding},
        {"Accept-Language", &accepts->accept_language}};
    // Each header goes in ahead of those before it: the lists are put in from their ends.
    for (auto l = std::rbegin(lists); l != std::rend(lists); ++l) {
      for (auto v = l->second->rbegin(); v != l->second->rend(); ++v) {
        if (ovx_ssa_insert_named_hdr(pdb, l->first, *v, resp.get()) != OVX_SUCCESS) return OVX_FAILURE;
      }
    }
  }
  if (headers != nullptr) {
    for (const ovx_header_st& h : headers->headers) {
      if (ovx_ssa_insert_named_hdr(pdb, h.name.text, h.value.text, resp.get()) != OVX_SUCCESS) return OVX_FAILURE;
    }
  }
  std::string type;
  if (bodies != nullptr) {
    // These go in after any body the caller passed in list, so a capability SDP stays first.
    for (const ovx_msg_body_st& b : bodies->bodies) {
      ovx_ssa_api_body_st body;
      body.content_type = b.content_type.text;
      body.bytes = b.value;
      list.push_back(std::move(body));
    }
    type = bodies->content_type.text;
  }
  if (!list.empty()) {
    sip::Error e = 0;
    // A single body is sent under its own type, as in add_headers.
    if (list.size() == 1) type = list[0].content_type;
    if (ovx_ssa_fill_msg_bodies(list, resp.get(), type.empty() ? nullptr : type.c_str(), &e) != OVX_SUCCESS) {
      return OVX_FAILURE;
    }
  }
  char buf[sip::kMaxMessageText];
  std::size_t len = 0;
  sip::Error e = 0;
  if (sip::sip_encodeMessage(resp.get(), sip::kEncodeFullNames | sip::kEncodeContentLength, buf, sizeof(buf), &len,
                             &e) == 0) {
    return OVX_FAILURE;
  }
  // Refers into the context, which is still alive here: the release runs only after the dispatch
  // has returned.
  const sip::Uak_st_transportInfo& to = *ctx->held_txn->destInfo;
  return ovx_ssa_dispatch_pdu_to_es(pdb->glb, ctx, to.address.c_str(), static_cast<ovx_u16>(to.port), 0, 1, buf, len);
}

ovx_return_t message_answer(ovx_ssa_pdb_st* pdb) {
  // A MESSAGE answer uses the same payload type as a NOTIFY answer and carries a status only.
  const auto* a = static_cast<const ovx_sic_notify_answer_st*>(pdb->msg->payload);
  return answer_request(pdb, a->ctx, a->status, nullptr, nullptr);
}

// The media streams of the application as the capability SDP's streams.
std::vector<ovx_ssa_media_stream_st> cap_streams(const std::vector<ovx_sic_stream_rec_st>& streams) {
  // The result can be empty, in which case options_answer sends no SDP at all.
  std::vector<ovx_ssa_media_stream_st> out;
  for (const ovx_sic_stream_rec_st& s : streams) {
    // A stream without a numbered codec has no media line to offer.
    if (std::none_of(s.codecs.codecs.begin(), s.codecs.codecs.end(),
                     [](const ovx_codec_attrib_st& k) { return (k.bit_mask & OVX_CODEC_NUMBER) != 0; })) {
      continue;
    }
    ovx_ssa_media_stream_st c;
    c.stream_id = s.stream_id;
    c.stream_type = s.stream_type;
    c.sdp.codecs = s.codecs;
    c.sdp.rtp.type = OVX_TRANSPORT_ADDR_IPV4;
    c.sdp.rtp.ipv4 = s.rtp_ip;
    c.sdp.rtp.port = s.rtp_port;
    c.sdp.stream_value = OVX_TRANSPORT_RTP_AVP;
    if (!s.attribs.lines.empty()) {
      c.sdp.attribs = s.attribs;
      // The bit says that the attributes are filled in, so it is set only when there are lines.
      c.sdp.bit_mask |= OVX_SDP_ATTRIBS;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// The answer to the NOTIFY of a subscription (or of a REFER) waiting in the service
// context's call object.
ovx_return_t notify_answer(ovx_ssa_pdb_st* pdb) {
  const auto* a = static_cast<const ovx_sic_notify_answer_st*>(pdb->msg->payload);
  ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), a->ctx);
  // Unlike answer_request, this leaves adapter_link and the context in place, because the
  // subscription goes on after the answer.
  auto* ctx = sic != nullptr ? static_cast<ovx_ssa_ctx_st*>(sic->adapter_link) : nullptr;
  sip::Uak_st_callObject* co = ctx != nullptr ? ctx->call_object : nullptr;
  sip::Uak_st_overlapTransInfo* record = co != nullptr ? sip::uak_fn_uaFindOverlapTransInfo(co, sip::kMethodNotifyNo)
                                                       : nullptr;
  // The record must still hold the request. Forming the response puts it into the same
  // lastMessage, so a NOTIFY that was already answered is refused here.
  if (record == nullptr || !record->lastMessage || record->lastMessage->kind != sip::SipMessageRequest) {
    sic_log("\n[SSA}:FailureInTransactionRetreivalForNOTIFY-RESP");
    return OVX_FAILURE;
  }
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaFormResponse(a->status, "NOTIFY", co, record, 0, &err) == 0 || !record->lastMessage) {
    sic_log("\n[SSA]:Failure in forming the NOTIFY response");
    return OVX_FAILURE;
  }
  sip::SipMessage* resp = record->lastMessage.get();
  if (!pdb->glb_data->user_agent.empty() &&
      ovx_ssa_insert_named_hdr(pdb, "User-Agent", pdb->glb_data->user_agent, resp) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  // Goes out through the call object's usual send path, whereas answer_request encodes and
  // dispatches its text itself.
  return SSASendToPeer(pdb, co, resp);
}

ovx_return_t options_answer(ovx_ssa_pdb_st* pdb) {
  const auto* a = static_cast<const ovx_sic_options_answer_st*>(pdb->msg->payload);
  ovx_u16 code = 200;
  // Without a cause the answer is 200; a cause that maps to no response code becomes 500.
  if ((a->bit_mask & OVX_SIC_ANS_CAUSE) != 0 &&
      ovx_ssa_map_cause_to_resp_code(static_cast<ovx_u16>(a->error_cause), &code) != OVX_SUCCESS) {
    code = 500;
  }
  std::vector<ovx_ssa_api_body_st> sdp_body;
  const ovx_app_slot_st* app = nullptr;
  // Only a 200 carries the application's Accept lists and the capability SDP.
  if (code == 200) {
    ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), a->ctx);
    if (sic != nullptr) app = ovx_cfg_fetch_app_conf(pdb->glb, sic->app_id);
    const std::vector<ovx_ssa_media_stream_st> streams =
        (a->bit_mask & OVX_SIC_ANS_STREAMS) != 0 ? cap_streams(a->streams) : std::vector<ovx_ssa_media_stream_st>{};
    if (!streams.empty()) {
      std::string sdp;
      if (ovx_ssa_capability_sdp(pdb, streams, &sdp) != OVX_SUCCESS) {
        sic_log("\n[SSA]:Failure in forming the capability SDP");
        // A failed SDP turns the answer into a 500, and the Accept lists are dropped with it.
        code = 500;
        app = nullptr;
      } else {
        ovx_ssa_api_body_st body;
        body.content_type = "application/sdp";
        body.bytes = std::move(sdp);
        body.sdp = true;
        sdp_body.push_back(std::move(body));
      }
    }
  }
  // The mask alone decides whether the application's headers and bodies go along, whatever the
  // code has become.
  return answer_request(pdb, a->ctx, code, (a->bit_mask & OVX_SIC_ANS_HEADERS) != 0 ? &a->headers : nullptr,
                        (a->bit_mask & OVX_SIC_ANS_BODIES) != 0 ? &a->bodies : nullptr, std::move(sdp_body), app);
}

}  // namespace

// Has to name the same ids as ovx_ssa_handle_sic_request serves, those of method_name included; a
// new id belongs in both places.
bool ovx_ssa_is_sic_request(ovx_u16 id) {
  return id == OVX_MSG_SSA_SEND_SUBSCRIBE || id == OVX_MSG_SSA_SEND_MESSAGE || id == OVX_MSG_SSA_SEND_PUBLISH ||
         id == OVX_MSG_SSA_SEND_OPTIONS || id == OVX_MSG_SSA_DELETE_CALL_OBJ || id == OVX_MSG_SSA_SEND_MESSAGE_RESP ||
         id == OVX_MSG_SSA_SEND_OPTIONS_RESP || id == OVX_MSG_SSA_SEND_REFER || id == OVX_MSG_SSA_SEND_NOTIFY_RESP;
}

ovx_return_t ovx_ssa_handle_sic_request(ovx_ssa_pdb_st* pdb) {
  // The handlers for the MESSAGE, OPTIONS and NOTIFY answers read the payload without a check of
  // their own and rely on this one.
  if (pdb->msg == nullptr || pdb->msg->payload == nullptr) return OVX_FAILURE;
  const ovx_u16 id = pdb->msg->msg_id;
  if (id == OVX_MSG_SSA_DELETE_CALL_OBJ) return delete_call_obj(pdb);
  if (id == OVX_MSG_SSA_SEND_MESSAGE_RESP) return message_answer(pdb);
  if (id == OVX_MSG_SSA_SEND_OPTIONS_RESP) return options_answer(pdb);
  if (id == OVX_MSG_SSA_SEND_NOTIFY_RESP) return notify_answer(pdb);
  const char* method = method_name(id);
  return method != nullptr ? send_request(pdb, method) : OVX_FAILURE;
}

// Null when the service context is unknown or has no adapter context at the moment.
ovx_ssa_ctx_st* ovx_ssa_sic_ctx_of(ovx_ssa_pdb_st* pdb, const ovx_srvc_ctx_st* srvc) {
  ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), srvc);
  return sic != nullptr ? static_cast<ovx_ssa_ctx_st*>(sic->adapter_link) : nullptr;
}

// Lets ovx_ssa_read_out_response turn the response into an event, then delivers the event and does
// the release it asks for.
ovx_return_t ovx_ssa_sic_response_received(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg) {
  if (ctx == nullptr || msg == nullptr) return OVX_FAILURE;
  ovx_ssa_out_event_st ev;
  pdb->ctx = ctx;
  const ovx_return_t r = ovx_ssa_read_out_response(pdb, ctx, ctx->call_object, nullptr, msg, &ev);
  pdb->ctx = nullptr;
  ovx_return_t delivered = OVX_SUCCESS;
  // A msg_id of 0 means there is no event, and events for other destinations are not delivered
  // here. Delivery does not depend on r, but a failed read still makes the function fail.
  if (ev.msg_id != 0 && ev.dest == OVX_INT_MODULE_SIC) delivered = to_sic(pdb, ev.msg_id, ev.payload.get());
  if (ev.release_call) (void)ovx_ssa_release_sic_call(pdb, ctx);
  return r == OVX_SUCCESS ? delivered : OVX_FAILURE;
}

bool ovx_ssa_release_sic_call(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx) {
  if (ctx == nullptr || ctx->call_object == nullptr) return false;
  const auto& cos = pdb->glb_data->sic_call_objects;
  // Only call objects in this list belong here. For a context of another kind the answer is false
  // and nothing is released.
  if (std::none_of(cos.begin(), cos.end(), [ctx](const auto& co) { return co.get() == ctx->call_object; })) {
    return false;
  }
  if (ctx->sic_ctx != nullptr) {
    ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), ctx->sic_ctx);
    // The service context may already be linked to a newer adapter context, and that link must
    // survive.
    if (sic != nullptr && sic->adapter_link == ctx) sic->adapter_link = nullptr;
  }
  release_link(pdb, ctx);
  return true;
}

// *answer starts at 200 and becomes 400 only when Subscription-State is missing or cannot be
// classified. The other failures return with 200 still in it.
ovx_return_t ovx_ssa_handle_notify(ovx_ssa_pdb_st* pdb, ovx_ssa_ctx_st* ctx, const sip::SipMessage* msg,
                                   ovx_u16* answer) {
  *answer = 200;
  if (ctx == nullptr || ctx->sic_ctx == nullptr || msg == nullptr) return OVX_FAILURE;
  ovx_sic_ctx_st* sic = ovx_sic_ctx_of(ovx_sic_data(pdb->glb), ctx->sic_ctx);
  if (sic == nullptr) return OVX_FAILURE;
  const sip::SipCommonHeader* state = first_of(msg, sip::SipHdrTypeSubscriptionState);
  ovx_sic_notify_result_st r;
  std::string value;
  if (state != nullptr) {
    // The header is put together again as text for the classifier, taking the first value of each
    // parameter: "active" with expires 3600 becomes "active;expires=3600".
    value = state->text;
    for (const auto& p : state->params) {
      if (!p) continue;
      value += ";" + p->name;
      if (!p->values.empty()) value += "=" + p->values[0];
    }
  }
  if (state == nullptr || ovx_sic_classify_subscription_state(value, false, &r) != OVX_SUCCESS) {
    sic_log("\nNOTIFY received without Subscription-State header\n");
    *answer = 400;
    return OVX_FAILURE;
  }
  // The content: the NOTIFY's bodies with their types, bounded as an application's list.
  sic->bodies = ovx_msg_body_list_st{};
  const sip::SipCommonHeader* type = first_of(msg, sip::SipHdrTypeContentType);
  if (type != nullptr) sic->bodies.content_type.text = type->text.substr(0, 127);
  for (const auto& b : msg->bodies) {
    // Bodies beyond the list's limit are left out without failing the NOTIFY.
    if (!b || !b->raw || sic->bodies.bodies.size() >= OVX_MAX_LIST_ENTRIES) continue;
    ovx_msg_body_st body;
    // Each body gets the message's Content-Type, as types of single parts are not read here.
    body.content_type = sic->bodies.content_type;
    // A longer body is cut at the limit, not refused.
    const std::size_t n = std::min<std::size_t>(b->raw->buffer.size(), OVX_MAX_BODY_VALUE);
    body.value.assign(b->raw->buffer.begin(), b->raw->buffer.begin() + static_cast<std::ptrdiff_t>(n));
    sic->bodies.bodies.push_back(std::move(body));
  }
  r.ctx = ctx->sic_ctx;
  return to_sic(pdb, OVX_MSG_NOTIFY_RECEIVED, &r);
}

namespace {

// Where the answer to a received request goes when the road gave no source: its top Via's
// "received" (or sent-by) host and its "rport" (or sent-by) port.
bool via_source(const sip::SipMessage* msg, std::string* host, ovx_u16* port) {
  const sip::SipCommonHeader* via = first_of(msg, sip::SipHdrTypeVia);
  // A bracketed host is not taken apart here; the caller then answers 400.
  if (via == nullptr || via->text2.empty() || via->text2.front() == '[') return false;
  std::string sent_by = via->text2;
  const std::size_t colon = sent_by.find(':');
  ovx_u16 p = 5060;
  // Writes *out only for a port from 1 to 65535, so a bad number leaves the earlier value
  // standing.
  auto number = [](const std::string& digits, ovx_u16* out) {
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)) return false;
    const unsigned long v = std::stoul(digits);
    if (v == 0 || v > 0xFFFF) return false;
    *out = static_cast<ovx_u16>(v);
    return true;
  };
  // A bad port in the sent-by fails the lookup, while a bad "rport" below is merely passed over.
  if (colon != std::string::npos && !number(sent_by.substr(colon + 1), &p)) return false;
  std::string h = sent_by.substr(0, colon);
  for (const auto& param : via->params) {
    // An "rport" without a value is skipped, which leaves the sent-by port. Sent-by "h1:5070" with
    // received=h2 and rport=40000 gives h2 and 40000.
    if (!param || param->values.empty()) continue;
    if (param->name == "received" && !param->values[0].empty()) h = param->values[0];
    if (param->name == "rport") (void)number(param->values[0], &p);
  }
  if (h.empty() || h.size() > OVX_SSA_OUT_MAX_TEXT) return false;
  *host = h;
  *port = p;
  return true;
}

}  // namespace

// Takes in a MESSAGE or OPTIONS from outside: it allocates a service context, holds the request in
// a new adapter context and passes it on. *answer is 400 for an unusable source or sender, 503
// when no context could be made, 500 for a missing start line or another method, and 0 once the
// request is handed over, its answer then coming through answer_request.
ovx_return_t ovx_ssa_sic_request_received(ovx_ssa_pdb_st* pdb, const sip::Ref<sip::SipMessage>& msg, ovx_u32 app_id,
                                          const std::string& given_host, ovx_u16 given_port, ovx_u16* answer) {
  *answer = 500;
  if (!msg || !msg->startLine) return OVX_FAILURE;
  std::string host = given_host;
  ovx_u16 port = given_port;
  // The Via is read only when no source host was given; a given host is used with its given port.
  if (host.empty() && !via_source(msg.get(), &host, &port)) {
    *answer = 400;
    return OVX_FAILURE;
  }
  const std::string& method = msg->startLine->text;
  const bool options = method == "OPTIONS";
  if (!options && method != "MESSAGE") return OVX_FAILURE;
  const sip::SipCommonHeader* from = first_of(msg.get(), sip::SipHdrTypeFrom);
  if (from == nullptr || !from->addrSpec) {
    *answer = 400;
    return OVX_FAILURE;
  }
  std::string sender;
  ovx_u8 sender_type = 1;
  // User and host together stay below 127, so with the '@' between them the sender has at most 127
  // characters.
  if (from->addrSpec->url && from->addrSpec->url->host.size() + from->addrSpec->url->user.size() < 127) {
    const auto& url = *from->addrSpec->url;
    sender = url.user.empty() ? url.host : url.user + "@" + url.host;
    sender_type = from->addrSpec->kind == sip::SipAddrSips ? 6 : 3;
  } else {
    *answer = 400;
    return OVX_FAILURE;
  }
  ovx_u16 call_id = OVX_INVALID_CALL_ID;
  ovx_srvc_ctx_st* srvc = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_alloc_srvc_ctx(pdb->glb, &call_id, &srvc, &ecode) != OVX_SUCCESS || srvc == nullptr) {
    *answer = 503;
    return OVX_FAILURE;
  }
  // From here on the service context is allocated, so each failure has to give it back.
  ovx_sic_ctx_st* sic = ovx_sic_adopt_ctx(pdb->glb, srvc);
  ovx_ssa_ctx_st* ctx = sic != nullptr ? new_link(pdb, sic) : nullptr;
  sip::Uak_st_error err;
  if (ctx == nullptr || sip::uak_ivk_uaInitTransaction(&ctx->held_txn, &err) == 0) {
    if (ctx != nullptr) {
      // The link can exist although the transaction could not be made. It is undone first, and the
      // service context is freed after it.
      sic->adapter_link = nullptr;
      release_link(pdb, ctx);
    }
    (void)ovx_dbm_dealloc_srvc_ctx(pdb->glb, call_id, &ecode);
    *answer = 503;
    return OVX_FAILURE;
  }
  ctx->pdb = nullptr;
  // The reference keeps the request alive until it is answered, since the response is formed from
  // it.
  ctx->held_txn->lastMessage = msg;
  ctx->held_txn->destInfo = sip::make<sip::Uak_st_transportInfo>();
  ctx->held_txn->destInfo->address = host;
  ctx->held_txn->destInfo->port = port;
  // options_answer looks up the application's Accept lists by this id.
  sic->app_id = app_id;
  // The sender is stored as the context's destination, with type 6 for a sips address and 3
  // otherwise.
  sic->destination.address.text = sender;
  sic->destination.address_type = sender_type;
  sic->bodies = ovx_msg_body_list_st{};
  const sip::SipCommonHeader* type = first_of(msg.get(), sip::SipHdrTypeContentType);
  if (type != nullptr) sic->bodies.content_type.text = type->text.substr(0, 127);
  for (const auto& b : msg->bodies) {
    // The same limits as for a NOTIFY: surplus bodies are left out and long ones are cut.
    if (!b || !b->raw || sic->bodies.bodies.size() >= OVX_MAX_LIST_ENTRIES) continue;
    ovx_msg_body_st body;
    body.content_type = sic->bodies.content_type;
    const std::size_t n = std::min<std::size_t>(b->raw->buffer.size(), OVX_MAX_BODY_VALUE);
    body.value.assign(b->raw->buffer.begin(), b->raw->buffer.begin() + static_cast<std::ptrdiff_t>(n));
    sic->bodies.bodies.push_back(std::move(body));
  }
  ovx_sic_ctx_msg_st m;
  m.ctx = srvc;
  if (options) {
    // The capabilities are wanted unless an Accept header leaves SDP out.
    m.value = 1;
    const auto& accept = msg->slots[sip::familyType(sip::SipHdrTypeAccept)];
    if (!accept.empty()) {
      // The value starts at 0 and one matching entry is enough to set it. No Accept header gives
      // 1, "text/plain" alone gives 0, and a further entry with "application/sdp" gives 1 again.
      m.value = 0;
      for (std::size_t i = 0; i < accept.size(); ++i) {
        if (accept[i] && accept[i]->text.find("application/sdp") != std::string::npos) m.value = 1;
      }
    }
  }
  *answer = 0;
  // m is a local and the service context goes with it. A failure in the receiving module is
  // returned with *answer still 0.
  return to_sic(pdb, options ? OVX_MSG_OPTIONS_RECEIVED : OVX_MSG_MESSAGE_RECEIVED, &m);
}
