// Headers written for the IMS services and read back, URI parameters, To and Contact forming
// and the profile's default headers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ims/runtime/log.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/signalling/src/sic.h"
#include "ims/sip/clone.h"
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"
#include "platform/kernel/kernel.h"

namespace {

// Writes and reads the SIP headers that the stack holds as extension headers, a name and a value
// as plain text, and shapes URIs and profile defaults around them. The writers go through
// insert_unknown, which puts a header at index 0 or behind the existing extension headers; the
// readers collect matches with unknown_named and, for addresses, hand the text to the stack's
// parser under a known header type. URI parameters are split by one shared scanner that moves a
// caller's position along. Default headers live in a profile's extraHeaders list, where capability
// functions first clone the defaults and then merge values in.
ovx_return_t insert_unknown(sip::SipMessage* msg, const std::string& name, const std::string& value, bool at_end) {
  sip::Error err = 0;
  std::uint32_t index = 0;
  // The current count is the index just behind the last extension header; without it the place is
  // unknown, so the insert is given up.
  if (at_end && sip::sip_getHeaderCount(msg, sip::SipHdrTypeExtension, &index, &err) == 0) return OVX_FAILURE;
  sip::SipHeader h;
  h.type = sip::SipHdrTypeExtension;
  h.body = sip::make<sip::SipCommonHeader>();
  h.body->text = name;
  h.body->text2 = value;
  return sip::sip_insertHeaderAtIndex(msg, &h, index, &err) != 0 ? OVX_SUCCESS : OVX_FAILURE;
}

// Unknown headers of the message with that name.
std::vector<sip::Ref<sip::SipCommonHeader>> unknown_named(const sip::SipMessage* msg, std::string_view name,
                                                          bool any_case) {
  std::vector<sip::Ref<sip::SipCommonHeader>> out;
  const auto& slot = msg->slots[sip::SipHdrTypeExtension];
  for (std::size_t i = 0; i < slot.size(); ++i) {
    // Empty slots are skipped, and matches keep the order they have in the message, which the
    // Diversion and named address readers rely on.
    if (!slot[i]) continue;
    if (any_case ? sip::equalsNoCase(slot[i]->text, name) : slot[i]->text == name) out.push_back(slot[i]);
  }
  return out;
}

// Strips spaces and tabs only; text made of nothing else becomes empty.
std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// Inserts at index 0, ahead of the extension headers already there. An empty value raises the
// alarm trace and is refused before the message is looked at.
ovx_return_t ovx_ssa_insert_named_hdr(ovx_ssa_pdb_st*, const std::string& name, const std::string& value,
                                      sip::SipMessage* msg) {
  if (value.empty()) {
    trace("\n[OVX_ALARM]");
    trace(" :[SSA]: Invalid Value in unknown header\n");
    return OVX_FAILURE;
  }
  if (msg == nullptr || name.empty()) return OVX_FAILURE;
  if (insert_unknown(msg, name, value, false) != OVX_SUCCESS) {
    trace("\nFailed to Set Header at index in SIP header");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_add_privacy_hdr(ovx_ssa_pdb_st*, sip::SipMessage* msg) {
  if (msg == nullptr || insert_unknown(msg, "Privacy", "id", true) != OVX_SUCCESS) {
    trace("\n[SSA]:Failure Privacy Hdr List Append");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Splits each Privacy value at semicolons and blanks and compares whole tokens, so \"user;id\"
// matches but \"identity\" does not. The token comparison is case sensitive, although the header
// name is not.
int ovx_ssa_has_privacy_id(const sip::SipMessage* msg) {
  if (msg == nullptr) return 0;
  for (const auto& h : unknown_named(msg, "Privacy", true)) {
    std::string part;
    // The added semicolon closes the last token, which would otherwise never be compared.
    for (char c : h->text2 + ";") {
      if (c == ' ' || c == ';' || c == '\t') {
        if (part == "id") return 1;
        part.clear();
      } else {
        part.push_back(c);
      }
    }
  }
  return 0;
}

ovx_return_t ovx_ssa_add_request_disposition_hdr(ovx_ssa_pdb_st* pdb, sip::SipMessage* msg) {
  // \"d\" is the compact form of Request-Disposition. A missing pdb or configuration gives the
  // long name.
  const bool compact = pdb != nullptr && pdb->cfg != nullptr && pdb->cfg->sip_compact_headers == 1;
  if (ovx_ssa_insert_named_hdr(pdb, compact ? "d" : "Request-Disposition", "no-fork", msg) != OVX_SUCCESS) {
    trace("\nFailed to insert unknown header (Request-Disposition)");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_add_ppi_hdr(ovx_ssa_pdb_st* pdb, const ovx_address_st* identity, sip::SipMessage* msg) {
  if (identity == nullptr || identity->address.text.empty()) return OVX_SUCCESS;
  // An identity given as a URI ("sip:...", as an application may name it) names its scheme once.
  const std::string text = ovx_sic_without_scheme(*identity).address.text;
  std::string value;
  if (identity->address_type == 3) value = "<sip:" + text + ">";
  else if (identity->address_type == 5) value = "tel:" + text;
  else value = text;
  return ovx_ssa_insert_named_hdr(pdb, "P-Preferred-Identity", value, msg);
}

// Writes one Diversion header per entry, in list order, with the counter falling by one each time:
// counter 3 with two entries gives 3 and then 2. Headers inserted before a failing entry stay in
// the message, so on failure the message may be partly filled.
ovx_return_t ovx_ssa_add_diversion_hdrs(ovx_ssa_pdb_st*, const ovx_diversion_data_st& data,
                                        const std::string& self_host, sip::SipMessage* msg) {
  int counter = data.counter;
  for (const ovx_diversion_entry_st& e : data.entries) {
    std::string value;
    if (e.has_name) value = e.display_name;
    switch (e.kind) {
      case 4:
        // Type 4 holds an address without a host, so the own address must supply one; the wildcard
        // address would be no use to the receiver.
        if (self_host.empty() || self_host == "0.0.0.0") {
          trace("\n[SSA]:Self IP not configured");
          return OVX_FAILURE;
        }
        value += "<sip:" + e.address + "@" + self_host;
        break;
      case 3: {
        const std::size_t at = e.address.find('@');
        if (at == std::string::npos || at + 1 >= e.address.size()) {
          trace("\n[SSA]:InvalidDivertedFromAddress");
          return OVX_FAILURE;
        }
        std::string host = e.address.substr(at + 1);
        host = host.substr(0, host.find(':'));
        value += "<sip:" + e.address.substr(0, at) + "@" + host;
        break;
      }
      case 5:
        value += "<tel:" + e.address;
        break;
      default:
        trace("\n[SSA]:Invalid Address type for DiversionInfo");
        return OVX_FAILURE;
    }
    char tail[32];
    std::snprintf(tail, sizeof(tail), ">;counter= %d", counter);
    value += tail;
    // The extra one leaves room for a terminating zero within the limit.
    if (value.size() + 1 > OVX_SSA_DIVERSION_MAX) {
      trace("\n[SSA]:max diversion str size exceeded!!");
      return OVX_FAILURE;
    }
    if (insert_unknown(msg, "Diversion", value, true) != OVX_SUCCESS) {
      trace("\n[SSA]:Failure Diversion Header List Append");
      return OVX_FAILURE;
    }
    --counter;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_parse_diversion_hdrs(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg,
                                          ovx_diversion_data_st* out, bool* present) {
  *present = false;
  // Entries are gathered in a local, so the caller's data is replaced only once all headers have
  // parsed. Without any Diversion header the result is success with present left false.
  ovx_diversion_data_st data;
  const auto headers = unknown_named(msg, "Diversion", false);
  for (std::size_t i = 0; i < headers.size(); ++i) {
    sip::SipHeader h;
    sip::Error err = 0;
    // A Diversion value has the same shape as a Route entry, an optional name, an address and
    // parameters, so the Route parser is borrowed for it.
    if (sip::sip_parseHeaderByType(headers[i]->text2, sip::SipHdrTypeRoute, &h, &err) == 0 || !h.body ||
        !h.body->addrSpec) {
      trace("\n[SSA]: Failure in Init of Sip Route Header");
      return OVX_FAILURE;
    }
    ovx_diversion_entry_st e;
    const std::string display = trim(h.body->text);
    if (!display.empty()) {
      e.has_name = true;
      e.display_name = display.substr(0, OVX_MAX_STR_LEN);
    }
    const sip::SipAddrSpec* a = h.body->addrSpec.get();
    // For a URI that is not SIP, the address is what follows the scheme, up to a further colon:
    // \"tel:1234\" gives \"1234\". Text without a colon is taken from its start.
    if (a->kind == sip::SipAddrOther) {
      const std::string& uri = a->uri;
      const std::size_t colon = uri.find(':');
      std::string part = colon == std::string::npos ? uri : uri.substr(colon + 1);
      part = part.substr(0, part.find(':'));
      // A blank after the scheme is tolerated, and the address then ends at the next blank: \"tel:
      // 123 45\" gives \"123\".
      if (!part.empty() && part.front() == ' ') {
        const std::string t = trim(part);
        part = t.substr(0, t.find(' '));
      }
      e.kind = 5;
      e.address = part;
    } else {
      const sip::SipUrl* u = a->url.get();
      if (u == nullptr) return OVX_FAILURE;
      e.kind = 3;
      e.address = u->user + "@" + u->host;
      // The port is kept here, but ovx_ssa_add_diversion_hdrs drops it if the entry is written out
      // again.
      if (u->port) e.address += ":" + std::to_string(*u->port);
    }
    // One address over 128 characters rejects the whole set, not just its entry.
    if (e.address.size() > 128) return OVX_FAILURE;
    // The first header alone decides the counter, matching the writer, which gives the first entry
    // the highest one. The configured default, or 1 without a configuration, holds unless a
    // counter parameter is found.
    if (i == 0) {
      data.counter = pdb != nullptr && pdb->cfg != nullptr ? pdb->cfg->default_diversion_counter : 1;
      for (const auto& p : h.body->params) {
        if (p && p->name == "counter" && !p->values.empty()) {
          const std::string& v = p->values[0];
          // At most three digits are accepted, so std::stoi cannot overflow, and the cap makes the
          // value fit eight bits: 999 becomes 255.
          if (v.empty() || v.size() > 3 || !std::all_of(v.begin(), v.end(), ::isdigit)) return OVX_FAILURE;
          data.counter = static_cast<ovx_u8>(std::min(255, std::stoi(v)));
          break;
        }
      }
    }
    data.entries.push_back(std::move(e));
  }
  if (data.entries.empty()) return OVX_SUCCESS;
  *out = std::move(data);
  *present = true;
  return OVX_SUCCESS;
}

// When the header occurs several times, the last one is used. Its value is parsed as a From header
// to get the name and address; the outputs are untouched on failure.
ovx_return_t ovx_ssa_parse_named_addr_hdr(const sip::SipMessage* msg, const std::string& name,
                                          sip::Ref<sip::SipAddrSpec>* addr, std::string* display_name) {
  const auto headers = unknown_named(msg, name, true);
  if (headers.empty()) return OVX_FAILURE;
  sip::SipHeader h;
  sip::Error err = 0;
  if (sip::sip_parseHeaderByType(headers.back()->text2, sip::SipHdrTypeFrom, &h, &err) == 0 || !h.body ||
      !h.body->addrSpec) {
    return OVX_FAILURE;
  }
  *addr = h.body->addrSpec;
  *display_name = trim(h.body->text);
  return OVX_SUCCESS;
}

// Forms the Authorization header for a request sent before any challenge has arrived: nonce and
// response are present but empty, while user, realm and uri already identify the subscriber.
ovx_return_t ovx_ssa_add_initial_auth_hdr(ovx_ssa_pdb_st*, const std::string& user, const std::string& realm,
                                          const std::string& uri, sip::SipMessage* msg) {
  const std::string q = "\"";
  const std::string value = "Digest username=" + q + user + q + ",realm=" + q + realm + q + ",nonce=" + q + q +
                            ",uri=" + q + uri + q + ",response=" + q + q;
  if (msg == nullptr || insert_unknown(msg, "Authorization", value, false) != OVX_SUCCESS) {
    trace("\nFailed to initialize Auth Header");
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Digest wants the count as exactly eight hexadecimal digits, so 1 becomes \"00000001\" and 10
// becomes \"0000000a\".
std::string ovx_ssa_format_nonce_count(std::uint32_t count) {
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%08x", count);
  return buf;
}

std::string ovx_ssa_make_cnonce(bool aka) {
  unsigned char bytes[16] = {};
  (void)CeGenRandom(sizeof(bytes), bytes);
  if (aka) {
    // Sixteen bytes encode to 24 base64 characters, which fit in 32; the length is taken from the
    // encoder, not from a terminator.
    char out[32];
    const std::size_t n = sip::sip_base64Encode(bytes, sizeof(bytes), out, sizeof(out));
    return std::string(out, n);
  }
  std::string hex;
  // Two hexadecimal digits and the terminator; the loop over 16 bytes gives 32 characters.
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof(two), "%02x", b);
    hex += two;
  }
  return hex;
}

// Removes URI parameters that the given header type may not carry: ttl from From, To and the
// contact types, and maddr, lr and transport from From and To alone. For other header types the
// list stays as it is.
void ovx_ssa_filter_uri_params(sip::SipUrl* url, std::uint32_t type) {
  if (url == nullptr) return;
  const bool from_to = type == sip::SipHdrTypeFrom || type == sip::SipHdrTypeTo;
  // The range test depends on the contact types lying next to each other in the header type
  // enumeration.
  const bool contact = type >= sip::SipHdrTypeContactAddress && type <= sip::SipHdrTypeContact;
  auto& params = url->params;
  params.erase(std::remove_if(params.begin(), params.end(),
                              [&](const sip::Ref<sip::SipParam>& p) {
                                // Empty references are left in place, as they have no name to
                                // judge.
                                if (!p) return false;
                                if (p->name == "ttl" && (from_to || contact)) {
                                  trace("\n[OVX_ALARM]");
                                  trace(" :[SSA]: ttl not allowed in From/To/Contact Headers\n");
                                  return true;
                                }
                                if (from_to && (p->name == "maddr" || p->name == "lr" || p->name == "transport")) {
                                  trace("\n[OVX_ALARM]");
                                  ovx_port_print_log(" :[SSA]: %s not allowed in From/To Headers\n", p->name.c_str());
                                  return true;
                                }
                                return false;
                              }),
               params.end());
}

// Reads one \"name=value\" or bare name and moves *pos behind the following semicolon. For
// \"user=phone;lr\" from 0, the first call gives user and phone with *pos 11, the second gives lr
// with an empty value and *pos 13. False means either the end, with *pos unchanged, or an overlong
// part, with *pos already moved on; callers tell them apart by checking *pos first.
bool ovx_ssa_next_uri_param(const std::string& text, std::size_t* pos, std::string* name, std::string* value) {
  name->clear();
  value->clear();
  std::size_t i = *pos;
  if (i >= text.size()) return false;
  while (i < text.size() && text[i] != '=' && text[i] != ';') name->push_back(text[i++]);
  if (i < text.size() && text[i] == '=') {
    ++i;
    while (i < text.size() && text[i] != ';') value->push_back(text[i++]);
  }
  if (i < text.size() && text[i] == ';') ++i;
  *pos = i;
  // Names and values are held in 20 bytes: longer ones from outside are refused.
  return name->size() <= OVX_SSA_URI_PARAM_MAX && value->size() <= OVX_SSA_URI_PARAM_MAX;
}

// Addresses without a SIP URL are passed over as success. Parameters added before an overlong one
// stay in the URL even though the call then fails.
ovx_return_t ovx_ssa_add_uri_params_from_tag(const std::string& tag, sip::SipAddrSpec* addr) {
  if (addr == nullptr || addr->kind == sip::SipAddrOther || !addr->url) return OVX_SUCCESS;
  std::size_t pos = 0;
  std::string name, value;
  while (pos < tag.size()) {
    // The loop condition rules out the end of the text, so a false result here means a name or
    // value that is too long.
    if (!ovx_ssa_next_uri_param(tag, &pos, &name, &value)) {
      ovx_port_print_log("\n[SSA]: Tag-Value: %s,Parsing Failed\n", tag.c_str());
      return OVX_FAILURE;
    }
    // Doubled or leading semicolons give empty names, which are ignored.
    if (name.empty()) continue;
    auto p = sip::make<sip::SipParam>();
    p->name = name;
    if (!value.empty()) p->values.emplace_back(value);
    addr->url->params.push_back(std::move(p));
  }
  return OVX_SUCCESS;
}

// Adds the parameter to each header that has a SIP URL and passes over the rest, succeeding even
// if none fits. Text without an equals sign becomes a bare name.
ovx_return_t ovx_ssa_add_contact_param(std::vector<sip::SipHeader>* headers, const std::string& param) {
  const std::size_t eq = param.find('=');
  const std::string name = param.substr(0, eq);
  const std::string value = eq == std::string::npos ? std::string() : param.substr(eq + 1);
  for (sip::SipHeader& h : *headers) {
    if (!h.body || !h.body->addrSpec || h.body->addrSpec->kind == sip::SipAddrOther || !h.body->addrSpec->url) continue;
    // A new object is made per header, so a later change to one contact's parameter does not show
    // in another.
    auto p = sip::make<sip::SipParam>();
    p->name = name;
    if (!value.empty()) p->values.emplace_back(value);
    h.body->addrSpec->url->params.push_back(std::move(p));
  }
  return OVX_SUCCESS;
}

// --- To and Contact ---

ovx_return_t ovx_ssa_form_to_target(const ovx_address_st& target, const ovx_ssa_proxy_st& proxy, bool per_line,
                                    bool invite, ovx_ssa_target_st* out) {
  *out = ovx_ssa_target_st{};
  // Parameters are cut off before the port and host are looked for, since a colon or at sign
  // inside them would mislead the search.
  std::string text = target.address.text;
  const std::size_t semi = text.find(';');
  const std::string params = semi == std::string::npos ? std::string() : text.substr(semi + 1);
  if (semi != std::string::npos) text.resize(semi);
  const ovx_u8 type = target.address_type;
  out->scheme = type == 5 ? "tel" : type == 6 ? "sips" : "sip";
  const ovx_u16 default_port = type == 6 ? 5061 : 5060;
  if (type == 3 || type == 6) {
    ovx_u16 port = default_port;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find('@') < colon) {
      port = static_cast<ovx_u16>(std::atoi(text.c_str() + colon + 1));
      text.resize(colon);
    }
    // The target keeps its own host in the URI, while the request itself is sent to the proxy.
    if (per_line) {
      if (!proxy.configured) return OVX_FAILURE;
      out->user_host = text;
      // Port 0 marks the scheme's default, 5060 or 5061 for type 6, so it need not be written in
      // the URI; dest_port holds the real number.
      out->port = port == default_port ? 0 : port;
      out->dest_host = proxy.host;
      out->dest_port = proxy.port;
      return OVX_SUCCESS;
    }
    const std::size_t at = text.find('@');
    if (at == std::string::npos) return OVX_FAILURE;
    const std::string host = text.substr(at + 1);
    if (!host.empty() && std::atoi(host.c_str()) != 0) {
      out->user_host = text;
      out->port = port == default_port ? 0 : port;
      out->dest_host = host;
      out->dest_port = port;
      return OVX_SUCCESS;
    }
    if (!proxy.configured) return OVX_FAILURE;
    out->user_host = text.substr(0, at) + "@" + proxy.host;
    out->port = proxy.port == default_port ? 0 : proxy.port;
    out->dest_host = proxy.host;
    out->dest_port = proxy.port;
    return OVX_SUCCESS;
  }
  if (type == 4 || type == 5) {
    if (!proxy.configured) return OVX_FAILURE;
    out->user_host = text;
    const bool phone_context = params.find("phone-context") != std::string::npos;
    // A type 4 number needs a host to form a SIP URI, except in an INVITE with a phone-context.
    // Type 5 is a tel URI and gets no host, though it too is sent to the proxy.
    if (type == 4 && !(invite && phone_context)) out->user_host += "@" + proxy.host;
    out->port = proxy.port == 5060 ? 0 : proxy.port;
    out->dest_host = proxy.host;
    out->dest_port = proxy.port;
    return OVX_SUCCESS;
  }
  // Other types pass through with an empty destination and do not need a proxy.
  out->user_host = text;
  return OVX_SUCCESS;
}

// Collects the parameters behind the first semicolon, leaving out transport. From
// \"bob@h;transport=tcp;user=phone\" only user and phone remain.
std::vector<std::pair<std::string, std::string>> ovx_ssa_uri_params_of(const std::string& address) {
  std::vector<std::pair<std::string, std::string>> out;
  const std::size_t semi = address.find(';');
  if (semi == std::string::npos) return out;
  const std::string text = address.substr(semi + 1);
  std::size_t pos = 0;
  std::string name, value;
  while (pos < text.size()) {
    const bool ok = ovx_ssa_next_uri_param(text, &pos, &name, &value);
    // Overlong parameters are skipped rather than failing the call; the scanner has already moved
    // past them, so the loop still ends.
    if (!ok || name.empty() || name == "transport") continue;
    out.emplace_back(name, value);
  }
  return out;
}

std::string ovx_ssa_contact_address(const ovx_address_st& identity, const std::string& self_host) {
  const std::string& text = identity.address.text;
  switch (identity.address_type) {
    case 3:
    case 6:
      return text.substr(0, text.find('@')) + "@" + self_host;
    case 4:
      return text + "@" + self_host;
    case 5:
      return self_host;
    default:
      return text;
  }
}

// Takes both bracketed and bare forms. \"Bob <sip:bob@h>;expires=60\" gives Bob, sip and
// \"bob@h\", as text after the closing bracket is dropped. An opening bracket without a closing
// one fails.
ovx_return_t ovx_ssa_parse_contact_text(const std::string& text, std::string* display, std::string* address,
                                        std::string* scheme) {
  display->clear();
  std::string part = text;
  const std::size_t lt = text.find('<');
  if (lt != std::string::npos) {
    const std::size_t gt = text.find('>', lt);
    if (gt == std::string::npos) return OVX_FAILURE;
    *display = trim(text.substr(0, lt));
    part = text.substr(lt + 1, gt - lt - 1);
  }
  const std::size_t colon = part.find(':');
  // The first colon may belong to a port instead. In \"bob@h:5060\" the text before it is no known
  // scheme, so the whole text stays the address and the scheme defaults to sip.
  if (colon != std::string::npos) {
    const std::string s = part.substr(0, colon);
    if (sip::equalsNoCase(s, "sip") || sip::equalsNoCase(s, "sips") || sip::equalsNoCase(s, "tel")) {
      std::string lower;
      for (char c : s) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      *scheme = lower;
      *address = part.substr(colon + 1);
      return OVX_SUCCESS;
    }
  }
  *scheme = "sip";
  *address = part;
  return OVX_SUCCESS;
}

// --- Default headers ---

ovx_return_t ovx_ssa_add_default_hdr(sip::Uak_st_initData* profile, const std::string& name, const std::string& value,
                                     bool merge, sip::Uak_st_error* err) {
  // Refused values report 2015 and a finished call reports 2016; a null profile returns failure
  // without setting a code.
  if (value.empty()) {
    if (err != nullptr) err->code = 2015;
    trace("\n[OVX_ALARM]");
    trace(" :[SSA]: Invalid Value in default header\n");
    return OVX_FAILURE;
  }
  if (profile == nullptr) return OVX_FAILURE;
  bool matched = false;
  for (auto& h : profile->extraHeaders) {
    if (!h.param) {
      if (err != nullptr) err->code = 2015;
      return OVX_FAILURE;
    }
    // The search continues after a match, so every entry of that name receives the value, unless
    // it already holds it in any letter case.
    if (!sip::equalsNoCase(h.param->name, name)) continue;
    matched = true;
    bool present = false;
    for (std::size_t i = 0; i < h.param->values.size(); ++i)
      present = present || sip::equalsNoCase(h.param->values[i], value);
    if (!present) h.param->values.emplace_back(value);
  }
  if (!matched) {
    sip::Uak_st_configExtraHeaders h;
    h.param = sip::make<sip::SipParam>();
    h.param->name = name;
    h.param->values.emplace_back(value);
    // The flag is set only on an entry created here; an existing entry keeps its own, whatever
    // merge says.
    if (merge) h.flag = "yes";
    profile->extraHeaders.push_back(std::move(h));
  }
  if (err != nullptr) err->code = 2016;
  return OVX_SUCCESS;
}

// Removes all entries of that name, ignoring case. Finding none is still success.
ovx_return_t ovx_ssa_delete_default_hdr(sip::Uak_st_initData* profile, const std::string& name) {
  if (profile == nullptr) return OVX_FAILURE;
  auto& list = profile->extraHeaders;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const sip::Uak_st_configExtraHeaders& h) {
                              return h.param && sip::equalsNoCase(h.param->name, name);
                            }),
             list.end());
  return OVX_SUCCESS;
}

// Values of several entries with the same name are joined into one list in profile order. A null
// profile gives an empty list.
std::vector<std::string> ovx_ssa_default_hdr_values(const sip::Uak_st_initData* profile, const std::string& name) {
  std::vector<std::string> out;
  if (profile == nullptr) return out;
  for (const auto& h : profile->extraHeaders) {
    if (!h.param || !sip::equalsNoCase(h.param->name, name)) continue;
    for (std::size_t i = 0; i < h.param->values.size(); ++i) out.push_back(h.param->values[i]);
  }
  return out;
}

// Replaces dst's default headers entirely, but its transport only when src has one.
ovx_return_t ovx_ssa_clone_profile_defaults(sip::Uak_st_initData* dst, const sip::Uak_st_initData* src) {
  if (dst == nullptr || src == nullptr) return OVX_FAILURE;
  if (src->transport) {
    dst->transport = sip::make<sip::Uak_st_transportInfo>();
    dst->transport->address = src->transport->address;
    dst->transport->port = src->transport->port;
    dst->transport->scheme = src->transport->scheme;
  }
  dst->extraHeaders.clear();
  for (const auto& h : src->extraHeaders) {
    sip::Uak_st_configExtraHeaders copy;
    // Each parameter is cloned because ovx_ssa_add_default_hdr appends to it in place; a shared
    // reference would let additions for one profile reach the defaults.
    copy.param = h.param ? sip::cloneOf(h.param.get()) : sip::Ref<sip::SipParam>();
    copy.flag = h.flag;
    dst->extraHeaders.push_back(std::move(copy));
  }
  return OVX_SUCCESS;
}

namespace {
// Stops at the first refused value, such as an empty string, leaving the earlier ones in the
// profile.
ovx_return_t add_list(sip::Uak_st_initData* profile, const char* name, const std::vector<std::string>& values) {
  sip::Uak_st_error err;
  for (const std::string& v : values) {
    if (ovx_ssa_add_default_hdr(profile, name, v, true, &err) != OVX_SUCCESS) return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}
}  // namespace

// The clone must come first, since it clears the profile's headers and would wipe out capabilities
// added before it. Without an application the profile holds just the defaults.
ovx_return_t ovx_ssa_add_app_capabilities(sip::Uak_st_initData* profile, const sip::Uak_st_initData* defaults,
                                          const ovx_app_slot_st* app) {
  if (ovx_ssa_clone_profile_defaults(profile, defaults) != OVX_SUCCESS) return OVX_FAILURE;
  if (app == nullptr) return OVX_SUCCESS;
  return add_list(profile, "Allow", app->allow) == OVX_SUCCESS &&
                 add_list(profile, "Supported", app->supported) == OVX_SUCCESS &&
                 add_list(profile, "Accept", app->accept) == OVX_SUCCESS &&
                 add_list(profile, "Accept-Encoding", app->accept_encoding) == OVX_SUCCESS &&
                 add_list(profile, "Accept-Language", app->accept_language) == OVX_SUCCESS
             ? OVX_SUCCESS
             : OVX_FAILURE;
}

// Prepares a profile for the registration event package: it accepts NOTIFY requests with reginfo
// bodies, alone or inside multipart ones.
ovx_return_t ovx_ssa_add_reg_event_capabilities(sip::Uak_st_initData* profile, const sip::Uak_st_initData* defaults) {
  if (ovx_ssa_clone_profile_defaults(profile, defaults) != OVX_SUCCESS) return OVX_FAILURE;
  sip::Uak_st_error err;
  const std::pair<const char*, const char*> values[] = {{"Supported", "reg"},
                                                        {"Allow", "NOTIFY"},
                                                        {"Accept", "application/reginfo+xml"},
                                                        {"Accept", "multipart/mixed"},
                                                        {"Accept", "multipart/related"}};
  // The three Accept values end up together: the first creates the entry if the defaults have
  // none, and the next two are appended to it.
  for (const auto& [n, v] : values) {
    if (ovx_ssa_add_default_hdr(profile, n, v, true, &err) != OVX_SUCCESS) return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}
