// The adapter's reading of a REGISTER response into the registration response indication
// (2307): result, failure type and duration; on a 2xx the granted expiry, Service-Route,
// P-Associated-URI and registered contacts; on 401/407 the challenge stored in the context; the
// Warning and Min-Expires of failures.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "ims/runtime/log.h"
#include "ims/signalling/src/regm.h"
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"

namespace {

std::string unquote(std::string_view v) {
  // The size check keeps a lone quote from counting as both the opening and the closing one. "abc"
  // in quotes gives abc; a value quoted at one end only comes back unchanged.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return std::string(s);
}

// "sip:user@host" (or sips:, or the URI text of another scheme) of an address.
std::string uri_text(const sip::SipAddrSpec* a) {
  if (a == nullptr) return {};
  if (a->kind == sip::SipAddrSip || a->kind == sip::SipAddrSips) {
    // Empty text marks an address that cannot be written out; parse_address treats it as a
    // failure.
    if (!a->url) return {};
    std::string t = a->kind == sip::SipAddrSips ? "sips:" : "sip:";
    if (!a->url->user.empty()) t += a->url->user + "@";
    return t + a->url->host;
  }
  return a->uri;
}

std::string host_of(const sip::SipAddrSpec* a) {
  // Other schemes and addresses without a url give empty text, so they cannot match a non-empty
  // own host in process_2xx.
  return a != nullptr && (a->kind == sip::SipAddrSip || a->kind == sip::SipAddrSips) && a->url ? a->url->host : "";
}

// The expires parameter of a Contact (the last one wins); false without one.
bool contact_expires(const sip::SipCommonHeader* contact, std::uint32_t* seconds) {
  bool found = false;
  for (std::size_t i = 0; i < contact->params.size(); ++i) {
    const sip::SipParam* p = contact->params[i].get();
    if (p == nullptr || !sip::equalsNoCase(p->name, "expires") || p->values.empty()) continue;
    const std::string& v = p->values[0];
    // With one to ten digits and nothing else, std::stoull can neither throw nor overflow. A
    // malformed value is skipped, so an earlier good one still counts.
    if (v.empty() || v.size() > 10 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // Ten digits can still exceed 32 bits: 9999999999 is held at 4294967295, while 3600 passes
    // unchanged.
    const unsigned long long n = std::stoull(v);
    *seconds = n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
    found = true;
  }
  return found;
}

// Our own address as the Contact's host carries it.
std::string contact_host(const ovx_cfg_module_data_st* c) {
  if (c->self_addr_type == OVX_TRANSPORT_ADDR_HOST_NAME) return c->self_addr_text;
  return std::to_string(c->self_addr[0]) + "." + std::to_string(c->self_addr[1]) + "." +
         std::to_string(c->self_addr[2]) + "." + std::to_string(c->self_addr[3]);
}

// The bodies of the headers of a type, in order (Contact 4, Expires 14 resolve from their
// families).
std::vector<sip::Ref<sip::SipCommonHeader>> headers_of(const sip::SipMessage* m, std::uint32_t type) {
  std::vector<sip::Ref<sip::SipCommonHeader>> out;
  sip::Error err = 0;
  std::uint32_t count = 0;
  if (sip::sip_getHeaderCount(m, type, &count, &err) == 0) return out;
  for (std::uint32_t i = 0; i < count; ++i) {
    sip::SipHeader h;
    // The body and type checks let callers use each entry without testing it for null or for
    // another type of the same family.
    if (sip::sip_getHeaderAtIndex(m, type, &h, i, &err) != 0 && h.body && h.type == type) out.push_back(h.body);
  }
  return out;
}

std::vector<std::string> extension_values(const sip::SipMessage* m, std::string_view name) {
  std::vector<std::string> out;
  for (const auto& h : headers_of(m, sip::SipHdrTypeExtension)) {
    // Extension headers share one type and carry their name in text and their value in text2, so
    // they are told apart by name here, ignoring case.
    if (sip::equalsNoCase(h->text, name)) out.push_back(trim(h->text2));
  }
  return out;
}

// A name-addr or addr-spec value ("<sip:a@b>;x" or "sip:a@b") as an address.
bool parse_address(const std::string& value, ovx_address_st* out) {
  std::string_view v = value;
  const std::size_t lt = v.find('<');
  if (lt != std::string_view::npos) {
    // The search starts at the '<', so a '>' before it is not taken. For "<sip:a@b>;x" lt is 0 and
    // gt is 8, which leaves the 7 characters "sip:a@b".
    const std::size_t gt = v.find('>', lt);
    if (gt == std::string_view::npos) return false;
    v = v.substr(lt + 1, gt - lt - 1);
  } else {
    // Without angle brackets, whatever follows the first ';' belongs to the header and not to the
    // URI, so it is cut off before parsing.
    v = v.substr(0, v.find(';'));
  }
  sip::Ref<sip::SipAddrSpec> a;
  sip::Error err = 0;
  if (sip::sip_parseAddrSpec(trim(v), &a, &err) == 0 || !a) return false;
  const std::string text = uri_text(a.get());
  // The output is written only past this check, so a false return leaves it as it was.
  if (text.empty() || text.size() > 128) return false;
  out->address.text = text;
  out->address_type = a->kind == sip::SipAddrSip ? 3 : a->kind == sip::SipAddrSips ? 6 : 5;
  return true;
}

// Reads the first challenge only and reports through failure_type: 1 without a challenge header, 7
// for one that cannot be parsed or has no nonce, 6 for Basic, 3 when a new challenge is stored in
// the context.
void read_challenge(ovx_rgm_reg_st* ctx, const sip::SipMessage* m, std::uint32_t code, ovx_rgm_reg_resp_st* out) {
  const auto challenges = headers_of(m, code == 401 ? sip::SipHdrTypeWwwAuthenticate : sip::SipHdrTypeProxyAuthenticate);
  out->failure_type = 1;
  if (challenges.empty()) return;
  sip::SipHeader h;
  h.type = code == 401 ? sip::SipHdrTypeWwwAuthenticate : sip::SipHdrTypeProxyAuthenticate;
  h.body = challenges.front();
  sip::Ref<sip::SipAuthScheme> scheme;
  sip::Error err = 0;
  if (sip::sip_getChallengeFromAuthenticateHdr(&h, &scheme, &err) == 0 || !scheme) {
    out->failure_type = 7;
    return;
  }
  if (sip::equalsNoCase(scheme->scheme, "Basic")) {
    out->failure_type = 6;
    return;
  }
  // Collected in a local first, so a challenge that is turned down further on leaves the one
  // already in the context untouched.
  ovx_rgm_auth_data_st c;
  c.scheme = scheme->scheme;
  c.flags = OVX_RGM_AUTH_SCHEME;
  for (std::size_t i = 0; i < scheme->params.size(); ++i) {
    const sip::SipParam* p = scheme->params[i].get();
    if (p == nullptr || p->values.empty()) continue;
    const std::string v = unquote(trim(p->values[0]));
    // An overlong value is dropped together with its flag. For a nonce this means the missing flag
    // ends in failure type 7 below.
    if (v.size() > 1024) continue;
    if (sip::equalsNoCase(p->name, "realm")) {
      c.realm = v;
      c.flags |= OVX_RGM_AUTH_REALM;
    } else if (sip::equalsNoCase(p->name, "nonce")) {
      c.nonce = v;
      c.flags |= OVX_RGM_AUTH_NONCE;
    } else if (sip::equalsNoCase(p->name, "algorithm")) {
      c.algorithm = v;
      c.flags |= OVX_RGM_AUTH_ALGORITHM;
    } else if (sip::equalsNoCase(p->name, "opaque")) {
      c.opaque = v;
      c.flags |= OVX_RGM_AUTH_OPAQUE;
    } else if (sip::equalsNoCase(p->name, "qop")) {
      // The values of a quoted list ("auth,auth-int") may arrive split at the commas.
      std::string all = v;
      for (std::size_t k = 1; k < p->values.size(); ++k) all += "," + unquote(trim(p->values[k]));
      c.qop = all.find("auth") != std::string::npos ? "auth" : unquote(all);
      c.flags |= OVX_RGM_AUTH_QOP_OFFERED;
    }
  }
  // A digest answer cannot be computed without the server's nonce, while the other parameters may
  // be absent and are then just not flagged.
  if ((c.flags & OVX_RGM_AUTH_NONCE) == 0) {
    out->failure_type = 7;
    return;
  }
  ctx->challenge = c;
  ctx->flags |= OVX_RGM_CTX_NEW_CHALLENGE;
  out->failure_type = 3;
}

// The associated URIs of the registered user on every line of the registration (last to
// first): cleared, then (with `uris`) the given list.
void set_line_assoc(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const std::vector<ovx_address_st>* uris) {
  // Without a base there is no user to look up on the lines, so nothing is cleared or set.
  if (ctx->base == nullptr) return;
  for (auto it = ctx->lines.rbegin(); it != ctx->lines.rend(); ++it) {
    ovx_u16 ecode = 0;
    (void)ovx_dbm_clear_user_assoc_lists(pdb->glb, *it, &ctx->base->user, 2 | 4, &ecode);
    ovx_line_user_st* entry = nullptr;
    if (uris != nullptr &&
        ovx_dbm_find_user_in_line(pdb->glb, *it, &ctx->base->user, 1, &entry, &ecode) == OVX_SUCCESS && entry != nullptr) {
      // The list is assigned per line, and a line on which the user is not found is passed over
      // without failing the others.
      entry->assoc[0] = *uris;
    }
  }
}

// Settles the granted time first and touches the context's route, URIs and contacts only once the
// registration is accepted. A 2xx can therefore still be reported as result 0, with the reason in
// failure_type.
void process_2xx(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const sip::SipMessage* m, ovx_rgm_reg_resp_st* out) {
  const auto contacts = headers_of(m, sip::SipHdrTypeContactAddress);
  if (contacts.empty()) {
    ovx_port_print_log("\n[SSA]: No Contact header in Register Response\n");
    out->result = 0;
    out->failure_type = 2;
    return;
  }
  // Granted expiry: our own binding's expires parameter, as the registrar lists every binding
  // of the address (other devices' too); else the Expires header; else the first Contact's.
  const std::string own = contact_host(pdb->cfg);
  bool found = false;
  std::uint32_t expiry = 0;
  for (const auto& c : contacts) {
    // A Contact with our host but no usable expires parameter does not end the search; a later one
    // with the same host may still supply it.
    if (host_of(c->addrSpec.get()) == own && contact_expires(c.get(), &expiry)) {
      found = true;
      break;
    }
  }
  if (!found) {
    const auto expires = headers_of(m, sip::SipHdrTypeExpiresDelta);
    if (!expires.empty()) {
      expiry = expires.front()->extra;
      found = true;
    } else {
      found = contact_expires(contacts.front().get(), &expiry);
    }
  }
  // Kept from the request, in milliseconds; 0 means the request was a de-registration.
  const ovx_u32 requested = ctx->duration_ms;
  // Failure is the preset outcome, so each early return below reports result 0 and type 2 unless
  // it sets something else.
  out->result = 0;
  out->failure_type = 2;
  if (!found) return;
  // The lines lose their old associated URIs as soon as an expiry is known, before it is judged.
  // Only the accepted path at the end fills them again.
  set_line_assoc(pdb, ctx, nullptr);
  // A de-registration succeeds only if the registrar confirms an expiry of 0; with time left on
  // the binding the preset failure stands.
  if (requested == 0) {
    if (expiry == 0) {
      out->result = 1;
      out->value = 0;
      out->failure_type = 0;
    }
    return;
  }
  // An expiry of 0 in answer to a real registration means that no binding was granted.
  if (expiry == 0) return;
  // Computed in 64 bits because seconds times 1000 can pass 32 bits: 4294968 s is already
  // 4294968000 ms.
  const std::uint64_t granted = static_cast<std::uint64_t>(expiry) * 1000u;
  if (granted > requested) {
    out->value = 0;
    // More time than asked for is not accepted. In this mode the context takes over the longer
    // duration and type 5 reports it: with 600000 ms requested and 3600 s granted, duration_ms
    // becomes 3600000. In other modes type 2 stays.
    if (pdb->cfg->ims_mode == 1) {
      out->failure_type = 5;
      ctx->duration_ms = granted > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<ovx_u32>(granted);
    }
    return;
  }
  out->result = 1;
  out->failure_type = 0;
  // The cast loses nothing, since granted is at most the 32-bit requested value here.
  out->value = static_cast<ovx_u32>(granted);

  ctx->assoc_uris.clear();
  if (pdb->cfg->ims_mode == 1) {
    ctx->service_route = extension_values(m, "Service-Route");
    for (const std::string& v : extension_values(m, "P-Associated-URI")) {
      ovx_address_st a;
      if (parse_address(v, &a)) ctx->assoc_uris.push_back(a);
    }
    // If the response names no usable associated URI, the registered user's own address stands in,
    // so the lines do not get an empty list while a base exists.
    if (ctx->assoc_uris.empty() && ctx->base != nullptr) ctx->assoc_uris.push_back(ctx->base->user);
    set_line_assoc(pdb, ctx, &ctx->assoc_uris);
  }
  ctx->contacts.clear();
  for (const auto& c : contacts) {
    const std::string text = uri_text(c->addrSpec.get());
    // With a host name as own address, only contacts on that host are kept. With an IPv4 address
    // the check is skipped and the other devices' bindings are stored too.
    if (pdb->cfg->self_addr_type == OVX_TRANSPORT_ADDR_HOST_NAME && host_of(c->addrSpec.get()) != own) {
      ovx_port_print_log("[SSA] Contact %s ignored:host_name not with self_ip\n", text.c_str());
      continue;
    }
    ctx->contacts.push_back(text);
  }
}

}  // namespace

ovx_return_t ovx_ssa_read_register_response(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const sip::SipMessage* m,
                                            ovx_rgm_reg_resp_st* out) {
  *out = ovx_rgm_reg_resp_st{};
  // Set before the checks, so the indication names its context even when the message is rejected.
  out->ctx = ctx;
  if (m == nullptr || ctx == nullptr || m->kind != sip::SipMessageResponse || !m->startLine) return OVX_FAILURE;
  sip::Error err = 0;
  std::uint32_t code = 0;
  if (sip::sip_getCodeNumFromStatusLine(m->startLine.get(), &code, &err) == 0) return OVX_FAILURE;
  if (code >= 200 && code <= 299) {
    process_2xx(pdb, ctx, m, out);
    return OVX_SUCCESS;
  }
  out->result = 0;
  switch (code) {
    case 302:
    case 491:
      out->failure_type = 1;
      break;
    case 400: case 403: case 404: case 481: case 500: case 502: case 503:
      // 503, 500 and 403 get types of their own (9, 10 and 11); the other codes of this group
      // share type 2.
      out->failure_type = code == 503 ? 9 : code == 500 ? 10 : code == 403 ? 11 : 2;
      for (const std::string& w : extension_values(m, "Warning")) {
        // Each Warning overwrites the one before, so the last is kept, cut to 128 characters.
        ctx->warning = w.substr(0, 128);
        ctx->flags |= OVX_RGM_CTX_WARNING;
      }
      break;
    case 401:
    case 407:
      read_challenge(ctx, m, code, out);
      break;
    case 423: {
      // Type 4 is given only together with a Min-Expires to retry with; without the header the
      // response counts as a plain failure of type 2.
      const auto min = headers_of(m, sip::SipHdrTypeMinExpires);
      if (!min.empty()) {
        out->failure_type = 4;
        ctx->flags |= OVX_RGM_CTX_MIN_EXPIRES;
        // The number is passed on as parsed, whereas the value of an accepted registration is in
        // milliseconds.
        out->value = min.front()->number;
      } else {
        out->failure_type = 2;
      }
      break;
    }
    case 480:
      out->failure_type = 8;
      break;
    default:
      // Remaining 3xx codes are grouped with 302 as type 1; everything else, such as 408 or 603,
      // becomes type 2.
      out->failure_type = code >= 300 && code <= 399 ? 1 : 2;
      break;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_read_register_response_text(ovx_rgm_pdb_st* pdb, ovx_rgm_reg_st* ctx, const std::string& text,
                                                 ovx_rgm_reg_resp_st* out) {
  // The decoder gets a pointer to modifiable characters, so it works on a copy and the caller's
  // text stays as it is.
  std::string buffer = text;
  sip::Ref<sip::SipMessage> msg;
  std::uint32_t options = 0;
  std::string leftover;
  sip::Error err = 0;
  *out = ovx_rgm_reg_resp_st{};
  // The indication was reset just above, so after a decoding failure it holds defaults and, unlike
  // after a rejected message, no context.
  if (sip::sip_decodeMessage(buffer.data(), &msg, &options, buffer.size(), &leftover, &err) == 0 || !msg) {
    return OVX_FAILURE;
  }
  return ovx_ssa_read_register_response(pdb, ctx, msg.get(), out);
}
