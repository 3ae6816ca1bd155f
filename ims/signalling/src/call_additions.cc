// What the outgoing messages of a call carry beyond the toolkit's forming: the application's
// header, tag and body lists, the request's own Supported and Accept values, the route set of
// an IMS INVITE from the registration's Service-Route, the Contact of a 302 and the Contact a
// 100 is answered from.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ims/runtime/dbm.h"
#include "ims/runtime/log.h"
#include "ims/signalling/src/call_out.h"
#include "ims/signalling/src/regm.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "ims/sip_toolkit/compare.h"
#include "ims/sip_toolkit/form.h"
#include "ims/sip_toolkit/hooks.h"
#include "ims/sip_toolkit/profile.h"

namespace {

// Text of nothing but white space gives an empty string, as the second loop stops at b. The casts
// matter: isspace is undefined for negative char values.
std::string trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The URL of a header's address, or none.
sip::SipUrl* url_of(sip::SipCommonHeader* h) {
  if (h == nullptr || !h->addrSpec || h->addrSpec->kind == sip::SipAddrOther) return nullptr;
  return h->addrSpec->url.get();
}

// Header types whose address may receive URI parameters or URI headers from a tag. The Contact
// variants are not listed, because apply_tag_to_hdr maps them to SipHdrTypeContact first.
bool takes_uri_params(std::uint32_t type) {
  switch (type) {
    case sip::SipHdrTypeContact: case sip::SipHdrTypeFrom: case sip::SipHdrTypeRecordRoute:
    case sip::SipHdrTypeReferTo: case sip::SipHdrTypeRoute: case sip::SipHdrTypeTo:
      return true;
    default:
      return false;
  }
}

// Joins with '&' after the first entry: "a=1" followed by "b=2" gives "a=1&b=2".
void append_uri_headers(sip::SipUrl* url, const std::string& value) {
  url->headers = url->headers.empty() ? value : url->headers + "&" + value;
}

// Changes the first header of the named type: tag type 1 adds URI parameters, 2 URI headers and 4
// a header parameter. A header the message does not carry counts as success, so a tag never
// creates one. An unknown header name is a failure, an unknown tag type is ignored.
ovx_return_t apply_tag_to_hdr(const ovx_tag_st& tag, sip::SipMessage* msg) {
  std::uint32_t type = sip::SipHdrTypeNone;
  sip::Error e = 0;
  if (sip::sip_getHeaderTypeFromString(tag.header_name.text + ":", &type, &e) == 0) {
    trace("\nFailed to append tag to header");
    return OVX_FAILURE;
  }
  // The parser tells the forms of Contact apart, but the message slot used here is the one for
  // SipHdrTypeContact.
  if (type == sip::SipHdrTypeContactAddress || type == sip::SipHdrTypeContactStar) type = sip::SipHdrTypeContact;
  auto& slot = msg->slots[type];
  if (slot.empty() || !slot[0]) return OVX_SUCCESS;
  // The message's header may be the profile's or the dialog's own (the default Contact): the tag
  // goes on this message's copy, never on the header the next message is formed from.
  auto own = sip::make<sip::SipCommonHeader>();
  sip::Error clone_error = 0;
  if (sip::sip_cloneSipCommonHeader(own.get(), slot[0].get(), &clone_error) == 0) return OVX_FAILURE;
  // The swap waits for a successful clone, so a failed one leaves the message's header in place. h
  // has to be read after the swap, or the edits below would land on the shared header.
  slot[0] = own;
  sip::SipCommonHeader* h = slot[0].get();
  const std::string& value = tag.value.text;
  switch (tag.type) {
    case 1: {
      if (!takes_uri_params(type)) {
        trace("\n[SSA]: SIP_URI paramter Ignored\n");
        return OVX_FAILURE;
      }
      sip::SipUrl* url = url_of(h);
      // An address without a URL, such as one of kind SipAddrOther, has nothing to extend and is
      // no error.
      if (url == nullptr) return OVX_SUCCESS;
      if (ovx_ssa_add_uri_params_from_tag(value, h->addrSpec.get()) != OVX_SUCCESS) return OVX_FAILURE;
      // Runs after the merge so that it also covers the parameters just added.
      ovx_ssa_filter_uri_params(url, type);
      return OVX_SUCCESS;
    }
    case 2: {
      // Must come before the takes_uri_params test, which lets From and To through. Success is
      // returned so that the remaining tags are still applied.
      if (type == sip::SipHdrTypeFrom || type == sip::SipHdrTypeTo) {
        trace("\n[OVX_ALARM]");
        trace(" :[SSA]: SIP_URI header parameter, not allowed in To/From");
        return OVX_SUCCESS;
      }
      if (!takes_uri_params(type)) {
        trace("\n[SSA]: SIP_URI header parameter, Ignored\n");
        return OVX_FAILURE;
      }
      if (sip::SipUrl* url = url_of(h)) append_uri_headers(url, value);
      return OVX_SUCCESS;
    }
    case 4: {
      // Splits at the first '=', so "x=a=b" gives name "x" and value "a=b". Text without '=' is a
      // name with no value, and "=b" fails because its name is empty.
      const std::size_t eq = value.find('=');
      const std::string name = trim(value.substr(0, eq));
      std::vector<std::string> values;
      if (eq != std::string::npos) values.push_back(trim(value.substr(eq + 1)));
      // Shares the reference in the slot, so the parameter lands on the message's own copy. The
      // index params.size() appends it after the existing ones.
      sip::SipHeader header{type, slot[0]};
      sip::Uak_st_error err;
      if (name.empty() ||
          sip::uak_ivk_uaInsertHeaderParam(&header, name.c_str(), &values,
                                           static_cast<std::uint32_t>(h->params.size()), &err) == 0) {
        return OVX_FAILURE;
      }
      return OVX_SUCCESS;
    }
    default:
      trace("\n[SSA]: Ignoring Invalid Tag Type\n");
      return OVX_SUCCESS;
  }
}

// The bodies already in the message (the SDP the toolkit set) followed by the application's.
ovx_return_t add_api_bodies(const ovx_msg_body_list_st& list, sip::SipMessage* msg) {
  // ovx_ssa_fill_msg_bodies clears the message's bodies, so the SDP has to be written back to text
  // here and passed in again with the others. It goes first, ahead of the application's bodies.
  std::vector<ovx_ssa_api_body_st> bodies;
  for (const auto& b : msg->bodies) {
    if (!b || b->kind != sip::SipBodySdp || !b->sdp) continue;
    // The encoded SDP has to fit in 8192 bytes. An overflow returns before anything in the message
    // has changed, and the resize below cuts off the unused rest of the buffer.
    std::string text(8192, '\0');
    sip::TextWriter w(text.data(), text.size());
    sip::sdp_encodeMessage(w, *b->sdp);
    if (w.overflowed()) return OVX_FAILURE;
    text.resize(w.size());
    ovx_ssa_api_body_st sdp;
    sdp.content_type = "application/sdp";
    sdp.bytes = std::move(text);
    sdp.sdp = true;
    bodies.push_back(std::move(sdp));
  }
  for (const ovx_msg_body_st& b : list.bodies) {
    ovx_ssa_api_body_st body;
    body.content_type = b.content_type.text;
    for (const ovx_header_st& h : b.headers.headers) body.headers.emplace_back(h.name.text, h.value.text);
    body.bytes = b.value;
    bodies.push_back(std::move(body));
  }
  // One body speaks for itself, so its own type beats the list's. Several use the list's type or,
  // if that is empty, the default with its boundary: SDP plus text/plain without a list type gives
  // multipart/mixed. A type still empty is passed as null, which leaves the choice to
  // ovx_ssa_fill_msg_bodies.
  std::string type = list.content_type.text;
  if (bodies.size() == 1) type = bodies[0].content_type;
  if (type.empty() && bodies.size() > 1) type = "multipart/mixed;boundary=ovx-call-part";
  sip::Error e = 0;
  return ovx_ssa_fill_msg_bodies(bodies, msg, type.empty() ? nullptr : type.c_str(), &e);
}

// The values of a header text split at commas.
void split_values(const std::string& text, std::vector<std::string>* out) {
  std::size_t from = 0;
  // from may equal the size after a trailing comma; find then returns npos, the piece is empty and
  // the loop ends.
  while (from <= text.size()) {
    const std::size_t comma = text.find(',', from);
    const std::string v = trim(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (!v.empty()) out->push_back(v);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Applies the tags in list order and stops at the first failure, leaving earlier ones in the
// message. The name "req-uri" is no header: it stands for the address in the request line and is
// handled here, the rest in apply_tag_to_hdr.
ovx_return_t ovx_ssa_apply_tags(ovx_ssa_pdb_st*, const ovx_tag_list_st& tags, sip::SipMessage* msg) {
  if (msg == nullptr) return OVX_FAILURE;
  for (const ovx_tag_st& tag : tags.tags) {
    if (!sip::equalsNoCase(tag.header_name.text, "req-uri")) {
      if (apply_tag_to_hdr(tag, msg) != OVX_SUCCESS) {
        trace("\nFailed to append tag to header");
        return OVX_FAILURE;
      }
      continue;
    }
    // Only a request has a Request-URI. For a response the null line turns each case below into a
    // no-op that still counts as success.
    sip::SipCommonHeader* line = msg->kind == sip::SipMessageRequest ? msg->startLine.get() : nullptr;
    switch (tag.type) {
      case 1:
        if (line != nullptr && line->addrSpec &&
            ovx_ssa_add_uri_params_from_tag(tag.value.text, line->addrSpec.get()) != OVX_SUCCESS) {
          return OVX_FAILURE;
        }
        break;
      case 2:
        if (sip::SipUrl* url = url_of(line)) append_uri_headers(url, tag.value.text);
        break;
      // A Request-URI is not a header and has no header parameters, so the tag is skipped without
      // failing the list.
      case 4:
        ovx_port_print_log("\n[SSA]: Ignoring Tag-Value=%s,Tag-Type=HDR_PARAM in req-uri\n", tag.value.text.c_str());
        break;
      default:
        trace("\n[SSA]: Ignoring Invalid Tag-Type\n");
        break;
    }
  }
  return OVX_SUCCESS;
}

// Ask this before ovx_ssa_apply_call_api_additions, which empties the list.
bool ovx_ssa_call_has_api_bodies(const ovx_cc_call_st* call) {
  return call != nullptr && !call->ssa_api_bodies.bodies.empty();
}

// Uses up the call's header list, so it serves one message only. A header that cannot be inserted
// does not stop the others; it only turns the result into failure.
ovx_return_t ovx_ssa_insert_call_api_headers(ovx_ssa_pdb_st* pdb, ovx_cc_call_st* call, sip::SipMessage* msg) {
  if (call == nullptr || msg == nullptr) return OVX_FAILURE;
  ovx_return_t result = OVX_SUCCESS;
  // Each header goes before the unknown headers already there: the last one first keeps the
  // application's order.
  const auto& headers = call->ssa_api_headers.headers;
  // With headers A and B, B goes in first and A is then placed before it, giving A, B.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (ovx_ssa_insert_named_hdr(pdb, it->name.text, it->value.text, msg) != OVX_SUCCESS) result = OVX_FAILURE;
  }
  // Keeps the list just used in ssa_last_headers. An empty list leaves the previous one there
  // untouched.
  if (!headers.empty()) {
    call->ssa_last_headers = std::move(call->ssa_api_headers);
    // A moved-from vector has no guaranteed content, so it is cleared explicitly; otherwise old
    // headers could show up in the next message.
    call->ssa_api_headers.headers.clear();
  }
  return result;
}

// Each step runs even if an earlier one failed, and the lists are emptied in any case, so nothing
// meant for this message reaches the next. Tags follow the headers and so act on a message that
// already has the application's own. With null arguments nothing is consumed.
ovx_return_t ovx_ssa_apply_call_api_additions(ovx_ssa_pdb_st* pdb, ovx_cc_call_st* call, sip::SipMessage* msg) {
  if (call == nullptr || msg == nullptr) return OVX_FAILURE;
  ovx_return_t result = ovx_ssa_insert_call_api_headers(pdb, call, msg);
  if (ovx_ssa_apply_tags(pdb, call->ssa_api_tags, msg) != OVX_SUCCESS) result = OVX_FAILURE;
  call->ssa_api_tags.tags.clear();
  // The emptiness test matters: without application bodies the message's existing bodies and
  // Content-Type stay exactly as they were.
  if (!call->ssa_api_bodies.bodies.empty() && add_api_bodies(call->ssa_api_bodies, msg) != OVX_SUCCESS) {
    trace("\n[SSA]:Failure in adding the application's bodies");
    result = OVX_FAILURE;
  }
  call->ssa_api_bodies = ovx_msg_body_list_st{};
  return result;
}

// Moves the application's Supported and Accept values out of the header list into the two vectors.
// It has to run before ovx_ssa_insert_call_api_headers, which would otherwise insert them as
// headers and empty the list. "k" is the compact form of Supported.
void ovx_ssa_take_api_supported_accept(ovx_cc_call_st* call, std::vector<std::string>* supported,
                                       std::vector<std::string>* accept) {
  if (call == nullptr) return;
  auto& headers = call->ssa_api_headers.headers;
  for (auto it = headers.begin(); it != headers.end();) {
    const std::string name = lower(trim(it->name.text));
    if (name == "supported" || name == "k") {
      split_values(it->value.text, supported);
    } else if (name == "accept") {
      split_values(it->value.text, accept);
    } else {
      ++it;
      continue;
    }
    // erase returns the element after the removed one, so the iterator advances here or through
    // ++it above, not both.
    it = headers.erase(it);
  }
}

namespace {
// The same text, or two names (or addresses) that resolve to the same address.
bool same_host(const std::string& a, const std::string& b) {
  // Equal text settles it without a name lookup. Otherwise both names must resolve, and a failed
  // lookup counts as different hosts.
  if (strcasecmp(a.c_str(), b.c_str()) == 0) return true;
  std::string ra, rb;
  sip::Uak_st_error err;
  return sip::uak_cbk_uaResolveHostName(a.c_str(), &ra, &err) != 0 &&
         sip::uak_cbk_uaResolveHostName(b.c_str(), &rb, &err) != 0 && ra == rb;
}
}  // namespace

// Builds the preloaded routes as the proxy followed by the Service-Route entries in their order.
// With proxy p and entries s1, s2 the result is p, s1, s2; if s1 already is the proxy, it is s1,
// s2. An identity without a registration fails, but an empty Service-Route does not: the proxy
// alone may then be the route.
ovx_return_t ovx_ssa_set_route_set_to_init_data(ovx_ssa_pdb_st* pdb, const ovx_address_st& identity, ovx_u8 line_id,
                                                sip::Uak_st_initData* profile) {
  if (profile == nullptr) return OVX_FAILURE;
  const std::vector<std::string>* service_route = nullptr;
  if (ovx_rgm_get_service_route(pdb->glb, identity, &service_route) != OVX_SUCCESS || service_route == nullptr) {
    trace("\n[SSA]:No registration of the call's identity for its route set");
    return OVX_FAILURE;
  }
  const ovx_ssa_proxy_st proxy = ovx_ssa_line_proxy(pdb, line_id);
  std::vector<sip::SipHeader> routes;
  // The routes are collected locally first, so the profile is not touched until the proxy question
  // is settled. A value that does not parse is skipped and the rest are still used.
  for (const std::string& value : *service_route) {
    sip::SipHeader h;
    sip::Error e = 0;
    if (sip::sip_parseHeaderFromString("Route: " + value, sip::SipHdrTypeRoute, &h, &e) == 0 || !h.body) {
      trace("\n[SSA]:Failure in hdr retrieval,going for                             next");
      continue;
    }
    routes.push_back(std::move(h));
  }
  if (routes.empty()) trace("\n[SSA]:No header in Service route header list");
  bool first_is_proxy = false;
  if (!routes.empty() && proxy.configured) {
    const sip::SipUrl* url = url_of(routes.front().body.get());
    if (url != nullptr) {
      // A route without a port means 5060, the SIP default, so it matches a proxy configured with
      // port 5060.
      first_is_proxy = url->port.value_or(5060) == proxy.port && same_host(url->host, proxy.host);
    } else {
      const std::string& uri = routes.front().body->addrSpec ? routes.front().body->addrSpec->uri : std::string();
      const std::size_t colon = uri.find(':');
      first_is_proxy = uri.rfind(proxy.host, 0) == 0 && colon != std::string::npos &&
                       std::strtoul(uri.c_str() + colon + 1, nullptr, 10) == proxy.port;
    }
    if (first_is_proxy) trace("\n[SSA]:Proxy Address matched with Service-Route's First entry");
  }
  sip::Uak_st_error err;
  // A number the To forming already sends through the proxy has it as first route.
  if (!first_is_proxy && proxy.configured && profile->preloadedRoutes.empty() &&
      sip::uak_ivk_uaAddDefaultPreLoadedRoute(profile, nullptr, proxy.host.c_str(), proxy.port == 5060 ? 0 : proxy.port,
                                              "lr", "sip", &err) == 0) {
    return OVX_FAILURE;
  }
  for (sip::SipHeader& h : routes) profile->preloadedRoutes.push_back(std::move(h));
  trace("\n[SSA]: ovx_ssa_set_RouteHeaderListToInitData");
  return OVX_SUCCESS;
}

// The output has a plain string for the name, so has_name is what separates a missing display name
// from an empty one.
ovx_diversion_data_st ovx_ssa_diversion_of_call(const ovx_cc_diversion_st& d) {
  ovx_diversion_data_st out;
  out.counter = d.counter;
  for (const ovx_cc_diversion_entry_st& e : d.entries) {
    ovx_diversion_entry_st entry;
    entry.has_name = e.display_name.has_value();
    entry.display_name = e.display_name.value_or("");
    entry.address = e.address;
    entry.kind = e.kind;
    out.entries.push_back(std::move(entry));
  }
  return out;
}

// Turns a diversion target into a Contact and appends it only when every step has succeeded. Kind
// 3 is user@host with an optional port, kind 4 a user at this device's own host, kind 5 a tel
// number. The flag tel is set as soon as the kind is known, so it means nothing after a failure.
ovx_return_t ovx_ssa_redirect_contact(ovx_ssa_pdb_st* pdb, const ovx_cc_diversion_entry_st& target,
                                      std::vector<sip::SipHeader>* contacts, bool* tel) {
  *tel = false;
  const std::string& text = target.address;
  const std::size_t semi = text.find(';');
  const std::string address = text.substr(0, semi);
  const std::string params = semi == std::string::npos ? std::string() : text.substr(semi + 1);
  std::string uri;
  switch (target.kind) {
    case 3: {
      const std::size_t at = address.find('@');
      // Both sides of the '@' must be non-empty, so "@example.com" and "bob@" are refused.
      if (at == std::string::npos || at == 0 || at + 1 >= address.size()) {
        trace("\n[SSA]:InvalidContactAddress in OTG redirection");
        return OVX_FAILURE;
      }
      std::string host = address.substr(at + 1);
      ovx_u32 port = 5060;
      const std::size_t colon = host.find(':');
      if (colon != std::string::npos) {
        char* end = nullptr;
        port = static_cast<ovx_u32>(std::strtoul(host.c_str() + colon + 1, &end, 10));
        // Refuses a port with no digits ("host:"), with trailing text ("host:50a"), of 0 or above
        // 65535.
        if (end == host.c_str() + colon + 1 || *end != '\0' || port == 0 || port > 65535) {
          trace("\n[SSA]:InvalidContactAddress in OTG redirection");
          return OVX_FAILURE;
        }
        host.resize(colon);
      }
      // Catches input such as "bob@:5060", which passes the '@' test but has no host once the port
      // is cut off.
      if (host.empty()) {
        trace("\n[SSA]:InvalidContactAddress in OTG redirection");
        return OVX_FAILURE;
      }
      uri = "sip:" + address.substr(0, at) + "@" + host + ":" + std::to_string(port);
      break;
    }
    case 4: {
      // An own address of all zeros counts as not configured, unless the device is known by host
      // name, in which case those four bytes are not looked at.
      if (pdb->cfg == nullptr ||
          (pdb->cfg->self_addr_type != OVX_TRANSPORT_ADDR_HOST_NAME && pdb->cfg->self_addr[0] == 0 &&
           pdb->cfg->self_addr[1] == 0 && pdb->cfg->self_addr[2] == 0 && pdb->cfg->self_addr[3] == 0)) {
        trace("\n[SSA]:LineData Not Configured");
        return OVX_FAILURE;
      }
      trace("\n[SSA]:Success in AddressConversion from Self");
      uri = "sip:" + address + "@" + ovx_ssa_self_host(pdb->cfg) + ":5060";
      break;
    }
    case 5:
      uri = "tel:" + address;
      *tel = true;
      break;
    default:
      trace("\n[SSA]:NoValidContactAddressType!!");
      return OVX_FAILURE;
  }
  // The angle brackets mark where the URI ends; without them SIP reads parameters after it as
  // belonging to the Contact header.
  std::string value = "<" + uri + ">";
  if (target.display_name && !target.display_name->empty()) value = "\"" + *target.display_name + "\" " + value;
  sip::SipHeader h;
  sip::Error e = 0;
  if (sip::sip_parseHeaderFromString("Contact: " + value, sip::SipHdrTypeContactAddress, &h, &e) == 0 || !h.body) {
    trace("\n[SSA]:InvalidContactAddress in OTG redirection");
    return OVX_FAILURE;
  }
  // Parameters are added to the parsed address, which makes them URI parameters. They apply to the
  // sip kinds only; a tel target goes without them.
  if (!params.empty() && target.kind != 5 && h.body->addrSpec &&
      ovx_ssa_add_uri_params_from_tag(params, h.body->addrSpec.get()) != OVX_SUCCESS) {
    return OVX_FAILURE;
  }
  contacts->push_back(std::move(h));
  return OVX_SUCCESS;
}

// Replaces the contacts in the call's profile with one built from the line's identity. In IMS mode
// that is the line's associated URI, otherwise the line's first user; with neither the call fails
// before the profile is touched.
ovx_return_t ovx_ssa_rebuild_contact(ovx_ssa_pdb_st* pdb, sip::Uak_st_callObject* co, ovx_u8 line_id,
                                     const std::string& display) {
  if (co == nullptr || pdb->cfg == nullptr) return OVX_FAILURE;
  ovx_address_st identity;
  ovx_u16 ecode = 0;
  if (pdb->cfg->ims_mode == 1) {
    const ovx_address_st* assoc = nullptr;
    if (ovx_dbm_get_line_assoc_uri(pdb->glb, line_id, &assoc, &ecode) != OVX_SUCCESS || assoc == nullptr) {
      trace("\n[SSA]:Failure in getting default uri on line.");
      return OVX_FAILURE;
    }
    identity = *assoc;
  } else {
    ovx_line_data_st* line = nullptr;
    if (ovx_dbm_fetch_line_data(pdb->glb, line_id, &line, &ecode) != OVX_SUCCESS || line == nullptr ||
        line->users.empty()) {
      trace("\n[SSA]:Failure in getting default uri on line.");
      return OVX_FAILURE;
    }
    identity = line->users.front().user;
  }
  const std::string text = ovx_ssa_address_text(identity);
  std::string user;
  // Reduces the identity to its user part: types 3 and 6 lose everything from the '@', type 5
  // loses a leading '+' ("+4930123" becomes "4930123"), and other types are used whole.
  switch (identity.address_type) {
    case 3: case 6: user = text.substr(0, text.find('@')); break;
    case 5: user = !text.empty() && text[0] == '+' ? text.substr(1) : text; break;
    default: user = text; break;
  }
  // With servers per line the line's own address and port, else the configuration's.
  std::string host = ovx_ssa_self_host(pdb->cfg);
  ovx_u16 port = pdb->cfg->self_port;
  // The line's address replaces host and port together, and only if its port is set. A line that
  // cannot be fetched is no error here: the configuration's values stay.
  if (pdb->cfg->per_line_transport == 2) {
    ovx_line_data_st* line = nullptr;
    if (ovx_dbm_fetch_line_data(pdb->glb, line_id, &line, &ecode) == OVX_SUCCESS && line != nullptr &&
        line->self_addr.port != 0) {
      const ovx_transport_addr_st& a = line->self_addr;
      if (a.type == OVX_TRANSPORT_ADDR_IPV4) {
        char t[16];
        std::snprintf(t, sizeof t, "%u.%u.%u.%u", a.ipv4[0], a.ipv4[1], a.ipv4[2], a.ipv4[3]);
        host = t;
      } else {
        host = a.host_name.text;
      }
      port = a.port;
    }
  }
  const std::string address = user + "@" + host;
  // No TLS port is configured here: a sips identity keeps the own port.
  const char* scheme = identity.address_type == 6 ? "sips" : "sip";
  sip::Uak_st_error err;
  // A call without a profile gets its own, filled from the global defaults, so the new Contact
  // does not change the profile other calls start from. It is attached to the call only after the
  // defaults have been copied. An existing profile is kept and only its contacts change.
  if (!co->initData) {
    sip::Ref<sip::Uak_st_initData> profile;
    if (sip::uak_ivk_uaInitInitData(&profile, &err) == 0 || pdb->glb_data == nullptr ||
        ovx_ssa_clone_profile_defaults(profile.get(), pdb->glb_data->profile.get()) != OVX_SUCCESS ||
        sip::uak_ivk_uaSetInitDataInCallObject(co, profile, &err) == 0) {
      return OVX_FAILURE;
    }
  }
  // Cleared first, so the rebuilt Contact replaces the old ones instead of joining them.
  co->initData->contacts.clear();
  if (sip::uak_ivk_uaAddDefaultContact(co->initData.get(), display.empty() ? nullptr : display.c_str(),
                                       address.c_str(), port, scheme, &err) == 0) {
    trace("\n[SSA]:Failure in adding DefaultContact");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}
