// The profile of a call object (From, default Contact, capability headers, transport) and the
// To of an outgoing INVITE with the place its request goes.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ims/runtime/log.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/codec.h"
#include "ims/sip_toolkit/profile.h"

namespace {

// Only the text is lowered, so the prefix must be given in lower case: "SIP:100" matches "sip:",
// but no text matches a prefix "SIP:".
bool ieq_prefix(const std::string& text, const char* prefix) {
  const std::size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Null means the type has no scheme. ovx_ssa_form_init_data hands that null on for the From but
// falls back to "sip" for the Contact.
const char* scheme_of_type(ovx_u8 type) {
  switch (type) {
    case 3: case 4: return "sip";
    case 5: return "tel";
    case 6: return "sips";
    default: return nullptr;
  }
}

// Used to decide whether the port can be left out of the From and Contact. An unknown type gives
// 0, so a configured nonzero port is then written out.
ovx_u16 default_port_of_type(ovx_u8 type) {
  switch (type) {
    case 3: case 4: case 5: return 5060;
    case 6: return 5061;
    default: return 0;
  }
}

}  // namespace

// Whatever stands before the first semicolon is skipped and the first match wins. For
// "sip:a@b;lr;Transport=TCP" the loop passes "lr", matches the next parameter whatever its case,
// and returns "TCP" as written. No match gives an empty string.
std::string ovx_ssa_uri_transport_param(const std::string& text) {
  std::size_t semi = text.find(';');
  while (semi != std::string::npos) {
    const std::size_t end = text.find(';', semi + 1);
    const std::string p = text.substr(semi + 1, end == std::string::npos ? std::string::npos : end - semi - 1);
    if (ieq_prefix(p, "transport=")) return p.substr(10);
    semi = end;
  }
  return {};
}

// Reduces an address to its bare user and host. "Bob <sips:bob@host;lr>" becomes
// "sips:bob@host;lr", then "bob@host;lr", then "bob@host". Text without brackets, scheme or
// parameters comes back unchanged, and a missing closing bracket means the rest of the text is
// taken.
std::string ovx_ssa_address_text(const ovx_address_st& address) {
  std::string text = address.address.text;
  const std::size_t lt = text.find('<');
  if (lt != std::string::npos) {
    const std::size_t gt = text.find('>', lt);
    text = text.substr(lt + 1, gt == std::string::npos ? std::string::npos : gt - lt - 1);
  }
  for (const char* s : {"sips:", "sip:", "tel:"}) {
    if (ieq_prefix(text, s)) {
      text.erase(0, std::strlen(s));
      break;
    }
  }
  return text.substr(0, text.find(';'));
}

std::string ovx_ssa_self_host(const ovx_cfg_module_data_st* cfg) {
  if (cfg->self_addr_type == OVX_TRANSPORT_ADDR_HOST_NAME) return cfg->self_addr_text;
  // Four octets of up to 255 need at most 15 characters, and the last place is for the terminating
  // zero.
  char t[16];
  std::snprintf(t, sizeof t, "%u.%u.%u.%u", cfg->self_addr[0], cfg->self_addr[1], cfg->self_addr[2],
                cfg->self_addr[3]);
  return t;
}

// A missing configuration or a line beyond the table gives the default proxy record, so callers
// must test configured before they use the host. A proxy marked as configured but without a host
// does not count, and a port of 0 becomes 5060.
ovx_ssa_proxy_st ovx_ssa_line_proxy(const ovx_ssa_pdb_st* pdb, ovx_u8 line_id) {
  ovx_ssa_proxy_st proxy;
  if (pdb->glb_data == nullptr || line_id >= pdb->glb_data->line_calls.size()) return proxy;
  const ovx_ssa_line_call_settings_st& l = pdb->glb_data->line_calls[line_id];
  proxy.configured = l.proxy_configured && !l.proxy_host.empty();
  proxy.host = l.proxy_host;
  proxy.port = l.proxy_port != 0 ? l.proxy_port : 5060;
  return proxy;
}

ovx_return_t ovx_ssa_add_contact_transport_params(ovx_ssa_pdb_st* pdb, sip::Uak_st_initData* profile) {
  const char* text = nullptr;
  switch (pdb->cfg->self_transport_mode) {
    case 0: text = "udp"; break;
    case 3: text = "tls"; break;
    // In these modes the context decides: a nonzero transport gives "tcp", while zero or no
    // context at all gives "udp". Modes not listed add no parameter and still succeed.
    case 1: case 2: text = pdb->ctx != nullptr && pdb->ctx->transport != 0 ? "tcp" : "udp"; break;
    default: return OVX_SUCCESS;
  }
  return ovx_ssa_add_contact_param(&profile->contacts, std::string("transport=") + text);
}

ovx_return_t ovx_ssa_form_init_data(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, const ovx_ssa_identity_st& id) {
  if (co == nullptr || pdb->cfg == nullptr || pdb->glb_data == nullptr) return OVX_FAILURE;
  // A profile that already has a From is kept as it is, so a repeated call changes nothing, even
  // with another identity.
  if (co->initData && co->initData->from.body) return OVX_SUCCESS;
  const ovx_u8 type = id.address.address_type;
  const char* scheme = scheme_of_type(type);
  const ovx_u16 default_port = default_port_of_type(type);
  const std::string self = ovx_ssa_self_host(pdb->cfg);
  const std::string identity = ovx_ssa_address_text(id.address);
  // A type 4 address has no host of its own, so ours is added: "100" with the host "gateway"
  // becomes "100@gateway". The Contact then uses the same text.
  const std::string from = type == 4 ? identity + "@" + self : identity;
  ovx_address_st bare = id.address;
  bare.address.text = identity;
  const std::string contact_address = type == 4 ? from : ovx_ssa_contact_address(bare, self);
  sip::Ref<sip::Uak_st_initData> profile;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaInitInitData(&profile, &err) == 0) return OVX_FAILURE;
  // The adapter's default headers and transport, with the application's capability lists.
  pdb->app = ovx_cfg_fetch_app_conf(pdb->glb, id.app_id);
  if (pdb->app == nullptr) {
    trace("\n[SSA]:Failure in fetching application configuration");
    return OVX_FAILURE;
  }
  const ovx_app_slot_st* app = pdb->app;
  ovx_app_slot_st own;
  // The identity's own lists go into a copy, which leaves the shared application configuration
  // unchanged. If either list is given, both are replaced, so an empty one also displaces the
  // application's. The copy is declared outside this block because app may point to it further
  // down.
  if (!id.own_supported.empty() || !id.own_accept.empty()) {
    own = *pdb->app;
    own.supported = id.own_supported;
    own.accept = id.own_accept;
    app = &own;
  }
  if (ovx_ssa_add_app_capabilities(profile.get(), pdb->glb_data->profile.get(), app) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  // A sips identity has no TLS port here: TLS is never configured, so the transport refuses it
  // before the profile is formed.
  const ovx_u16 port = pdb->cfg->self_port;
  // The port is left out, as 0, when it is the default for the address type. For type 3, 5060 is
  // passed as 0 and 5070 is passed as it is.
  const ovx_u16 from_port = port == default_port ? 0 : port;
  const char* display = id.display.empty() ? nullptr : id.display.c_str();
  if (sip::uak_ivk_uaSetDefaultFrom(profile.get(), display, from.c_str(), from_port, scheme, &err) == 0) {
    return OVX_FAILURE;
  }
  // The Contact is "sips" only for a sips identity. A tel identity and one without a scheme both
  // get "sip".
  if (sip::uak_ivk_uaAddDefaultContact(profile.get(), display, contact_address.c_str(), from_port,
                                       scheme != nullptr && std::strcmp(scheme, "sips") == 0 ? "sips" : "sip",
                                       &err) == 0) {
    return OVX_FAILURE;
  }
  // A transport already in the profile is kept; this fills one in only where there is none.
  if (!profile->transport) {
    if (sip::uak_ivk_uaSetDefaultTransport(profile.get(), self.c_str(), port != 0 ? port : 5060, &err) == 0) {
      return OVX_FAILURE;
    }
  }
  // This has to follow the default Contact, because the parameter is added to the profile's
  // contact list.
  if (pdb->transport_param_needed == 1 && pdb->ctx != nullptr && pdb->ctx->transport != 2 &&
      ovx_ssa_add_contact_transport_params(pdb, profile.get()) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  // The profile is attached as the last step, so an earlier failure leaves the call object as it
  // was.
  return sip::uak_ivk_uaSetInitDataInCallObject(co, profile, &err) != 0 ? OVX_SUCCESS : OVX_FAILURE;
}

ovx_return_t ovx_ssa_set_to_for_invite(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, const ovx_address_st& remote,
                                       const std::string& display, ovx_call_ctx_st* call) {
  // Without a call there is no line to look up, so the invalid line number stands in. A failure
  // then also has nowhere to record its cause.
  const ovx_u8 line = call != nullptr ? call->line_id : OVX_INVALID_LINE;
  const ovx_ssa_proxy_st proxy = ovx_ssa_line_proxy(pdb, line);
  const bool per_line = (pdb->cfg->cfg_flags & OVX_CFG_FLAG_PER_LINE) != 0;
  const ovx_u8 type = remote.address_type;
  // Address types 4 and 5, and every call under the per-line setting, need the line's proxy.
  // Stopping here records the cause before any part of the To is built.
  if ((type == 4 || type == 5 || per_line) && !proxy.configured) {
    if (call != nullptr) call->cause = OVX_CAUSE_NO_PROXY;
    trace("\n[SSA]:Proxy not configured for the call's line");
    return OVX_FAILURE;
  }
  ovx_address_st target = remote;
  const std::string full = remote.address.text;
  // The address is stripped to user and host, and the parameters are then put back for the target
  // step: "sip:100@host;user=phone" becomes "100@host;user=phone".
  target.address.text = ovx_ssa_address_text(remote);
  const std::size_t semi = full.find(';');
  if (semi != std::string::npos) target.address.text += full.substr(semi);
  ovx_ssa_target_st to;
  if (ovx_ssa_form_to_target(target, proxy, per_line, true, &to) != OVX_SUCCESS) {
    if (!proxy.configured && call != nullptr) call->cause = OVX_CAUSE_NO_PROXY;
    return OVX_FAILURE;
  }
  // Without a host of its own the number carries no port: the proxy's is in the route.
  const bool hostless = type == 4 && to.user_host.find('@') == std::string::npos;
  if (hostless) to.port = 0;
  sip::Uak_st_error err;
  if (sip::uak_ivk_uaSetTo(co, display.empty() ? nullptr : display.c_str(), to.user_host.c_str(), to.port,
                           to.scheme.c_str(), &err) == 0) {
    return OVX_FAILURE;
  }
  sip::SipAddrSpec* addr = co->commonInfo ? co->commonInfo->to.body ? co->commonInfo->to.body->addrSpec.get() : nullptr
                                          : nullptr;
  if (addr != nullptr) {
    std::string params;
    // The parameters are rebuilt from the original text as one list, such as "user=phone;lr",
    // where a name without a value gets no equals sign. One name or value over the limit fails the
    // whole call, and nothing is cut short.
    for (const auto& [name, value] : ovx_ssa_uri_params_of(full)) {
      if (name.size() > OVX_SSA_URI_PARAM_MAX || value.size() > OVX_SSA_URI_PARAM_MAX) return OVX_FAILURE;
      params += (params.empty() ? "" : ";") + name + (value.empty() ? "" : "=" + value);
    }
    // The context's transport is added after the address's own parameters. Values other than 0, 1
    // and 3 add nothing.
    if (pdb->transport_param_needed == 1 && pdb->ctx != nullptr) {
      const char* t = pdb->ctx->transport == 0 ? "udp" : pdb->ctx->transport == 1 ? "tcp"
                    : pdb->ctx->transport == 3 ? "tls" : nullptr;
      if (t != nullptr) params += std::string(params.empty() ? "" : ";") + "transport=" + t;
    }
    if (!params.empty() && ovx_ssa_add_uri_params_from_tag(params, addr) != OVX_SUCCESS) return OVX_FAILURE;
  }
  // A number kept without a host (phone-context) is reached through the proxy as first hop.
  if (hostless && co->initData &&
      sip::uak_ivk_uaAddDefaultPreLoadedRoute(co->initData.get(), nullptr, proxy.host.c_str(),
                                              proxy.port == 5060 ? 0 : proxy.port, "lr", "sip", &err) == 0) {
    return OVX_FAILURE;
  }
  // The peer is kept in the processing context, so it is cleared when the target names no host.
  // Otherwise the destination of an earlier request would remain there.
  if (!to.dest_host.empty()) {
    pdb->peer_host = to.dest_host;
    pdb->peer_port = to.dest_port != 0 ? to.dest_port : 5060;
  } else {
    pdb->peer_host.clear();
    pdb->peer_port = 0;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_add_local_contact(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, const ovx_ssa_identity_st& id) {
  if (co == nullptr || pdb->cfg == nullptr || pdb->glb_data == nullptr) return OVX_FAILURE;
  sip::Uak_st_error err;
  // A call object without a profile gets one made from the shared defaults, and no From is set
  // here. An existing profile is kept and only gains the Contact.
  if (!co->initData) {
    sip::Ref<sip::Uak_st_initData> profile;
    if (sip::uak_ivk_uaInitInitData(&profile, &err) == 0 ||
        ovx_ssa_clone_profile_defaults(profile.get(), pdb->glb_data->profile.get()) != OVX_SUCCESS ||
        sip::uak_ivk_uaSetInitDataInCallObject(co, profile, &err) == 0) {
      return OVX_FAILURE;
    }
  }
  const std::string self = ovx_ssa_self_host(pdb->cfg);
  ovx_address_st bare = id.address;
  bare.address.text = ovx_ssa_address_text(id.address);
  // A type 4 number gets our host here too, as in ovx_ssa_form_init_data. The port differs: below
  // it is passed as configured, even when it is the default.
  const std::string address =
      id.address.address_type == 4 ? bare.address.text + "@" + self : ovx_ssa_contact_address(bare, self);
  const bool sips = id.address.address_type == 6;
  const char* display = id.display.empty() ? nullptr : id.display.c_str();
  if (sip::uak_ivk_uaAddDefaultContact(co->initData.get(), display, address.c_str(), pdb->cfg->self_port,
                                       sips ? "sips" : "sip", &err) == 0) {
    // On failure the call object is left without a profile, so a caller must not rely on initData
    // after an error.
    sip::uak_ivk_uaFreeInitData(&co->initData);
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}
