// The registration event package: the reg subscription of the registration manager, the four
// reginfo callbacks on the runtime's XML tag reader, the version rules of the documents and the
// contacts handed to the registration manager.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "ims/runtime/log.h"
#include "ims/runtime/xml.h"
#include "ims/signalling/cfg.h"
#include "ims/signalling/src/sic.h"

namespace {

// The tag reader passes its user pointer back untyped. ovx_sic_parse_reginfo sets it to a parser
// record on its own stack, so the four callbacks may only be registered with that record as user.
ovx_sic_reginfo_parser_st* parser(void* ctx) { return static_cast<ovx_sic_reginfo_parser_st*>(ctx); }

// "sip:" gives type 3, "tel:" type 5, any other scheme 0; the text is what follows the scheme.
bool split_scheme(std::string_view text, ovx_address_st* out) {
  // Only the first colon splits, so "sip:a@h:5060" keeps its port and gives the text "a@h:5060"
  // with type 3. Without any colon the whole text is kept and the type is 0.
  const std::size_t colon = text.find(':');
  std::string_view rest = colon == std::string_view::npos ? text : text.substr(colon + 1);
  const std::string_view scheme = colon == std::string_view::npos ? std::string_view{} : text.substr(0, colon);
  // The limit applies to the text after the scheme. On false, out is left as it was.
  if (rest.size() > OVX_SIC_REGINFO_MAX_TEXT) return false;
  out->address_type = scheme == "sip" ? 3 : scheme == "tel" ? 5 : 0;
  out->address.text.assign(rest);
  return true;
}

// Takes decimal digits only, with no sign, blank or empty text, and writes out only on success.
// 4294967295 passes, 4294967296 is refused.
bool read_u32(const char* text, ovx_u32* out) {
  std::uint64_t v = 0;
  std::size_t n = 0;
  for (; text[n] != '\0'; ++n) {
    // At most ten digits are taken, leading zeros included, so the 64-bit sum cannot overflow
    // before the range check after the loop.
    if (text[n] < '0' || text[n] > '9' || n >= 10) return false;
    v = v * 10 + static_cast<std::uint64_t>(text[n] - '0');
  }
  if (n == 0 || v > 0xFFFFFFFFu) return false;
  *out = static_cast<ovx_u32>(v);
  return true;
}

// Keeps a version within 0 to 2147483647. A negative number can therefore not come from a
// document, which leaves -1 free for the test on the version in ovx_sic_process_reginfo_notify.
bool read_version(const char* text, ovx_s32* out) {
  ovx_u32 v = 0;
  if (!read_u32(text, &v) || v > 0x7FFFFFFF) return false;
  *out = static_cast<ovx_s32>(v);
  return true;
}

// First occurrence only; a text longer than the record holds fails the parse.
bool set_once(std::string* field, bool* seen, const char* value) {
  // The length is checked even for a repeated attribute whose value is then ignored, so an
  // overlong duplicate still fails the whole parse.
  if (std::strlen(value) > OVX_SIC_REGINFO_MAX_TEXT) return false;
  if (seen == nullptr || !*seen) {
    *field = value;
    if (seen != nullptr) *seen = true;
  }
  return true;
}

// Gives the position in the table plus one, and 0 for an unknown word. ovx_sic_contact_events
// relies on the numbers: "shortened" is 4 and "probation" is 7, so the order of the table must not
// change.
ovx_u8 contact_event(std::string_view e) {
  static constexpr std::string_view kEvents[] = {"registered", "created",      "refreshed",   "shortened", "expired",
                                                 "deactivated", "probation", "unregistered", "rejected"};
  for (std::size_t i = 0; i < std::size(kEvents); ++i) {
    if (e == kEvents[i]) return static_cast<ovx_u8>(i + 1);
  }
  return 0;
}

// The host that contact URIs are compared with to tell this device's own contacts from others.
// Address type 1 uses the configured text as it stands; any other type is written as a dotted
// quad. Without configuration data the result is empty.
std::string reginfo_own_host(ovx_glb_pdb_st* glb) {
  const ovx_cfg_module_data_st* cfg = ovx_cfg_data(glb);
  if (cfg == nullptr) return {};
  if (cfg->self_addr_type == 1) return cfg->self_addr_text;
  char text[16];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", cfg->self_addr[0], cfg->self_addr[1], cfg->self_addr[2],
                cfg->self_addr[3]);
  return text;
}

// Returns the first body of the reginfo type, or null. The pointer refers into the list, so it
// lives only as long as the notification does.
const ovx_msg_body_st* reginfo_body(const ovx_msg_body_list_st& list) {
  constexpr std::string_view kType = "application/reginfo+xml";
  for (const ovx_msg_body_st& b : list.bodies) {
    // A body without its own content type takes the type of the list, but only when it is the sole
    // body; among several parts the list's type would not describe a single part.
    const std::string& type = b.content_type.text.empty() && list.bodies.size() == 1 ? list.content_type.text
                                                                                      : b.content_type.text;
    if (type == kType) return &b;
  }
  return nullptr;
}

// Seconds to milliseconds, held at the 32-bit maximum instead of wrapping: 4294967 gives
// 4294967000, while 4294968 gives 0xFFFFFFFF.
std::uint32_t times_1000(ovx_u32 seconds) {
  const std::uint64_t ms = std::uint64_t{seconds} * 1000;
  return ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(ms);
}

}  // namespace

// Opens a record for each registration and contact and sets its nesting bit; the end tag callback
// stores the record and clears the bit. An element opened inside one of its own kind, or a contact
// outside a registration, fails the parse. Elements with other names are passed over.
ovx_return_t ovx_rgm_reginfo_start_tag_cbk(void* ctx, const char* name, ovx_u16*) {
  ovx_sic_reginfo_parser_st* p = parser(ctx);
  ovx_port_print_log("\n\nPARSING START FOR NODE: %s \t0x%x\n", name, static_cast<unsigned>(p->nesting));
  const std::string_view n(name);
  if (n == "reginfo") {
    if ((p->nesting & OVX_SIC_REGINFO_INSIDE_REGINFO) != 0) return OVX_FAILURE;
    p->nesting |= OVX_SIC_REGINFO_INSIDE_REGINFO;
  } else if (n == "registration") {
    if ((p->nesting & OVX_SIC_REGINFO_INSIDE_REGISTRATION) != 0) return OVX_FAILURE;
    // The limits are checked before a record is made, so a long document fails here instead of
    // growing the lists.
    if (p->doc.registrations.size() >= OVX_SIC_REGINFO_MAX_REGISTRATIONS) return OVX_FAILURE;
    p->nesting |= OVX_SIC_REGINFO_INSIDE_REGISTRATION;
    p->registration = std::make_unique<ovx_sic_reginfo_reg_rec_st>();
  } else if (n == "contact") {
    if ((p->nesting & OVX_SIC_REGINFO_INSIDE_CONTACT) != 0 || p->registration == nullptr) return OVX_FAILURE;
    if (p->registration->contacts.size() >= OVX_SIC_REGINFO_MAX_CONTACTS) return OVX_FAILURE;
    p->nesting |= OVX_SIC_REGINFO_INSIDE_CONTACT;
    p->contact = std::make_unique<ovx_sic_reginfo_contact_rec_st>();
  } else if (n == "uri") {
    // has_uri stays set after the uri element closes, so a second uri in the same contact is
    // refused even when it follows the first.
    if (p->contact == nullptr || (p->nesting & OVX_SIC_REGINFO_INSIDE_URI) != 0 || p->contact->has_uri) {
      return OVX_FAILURE;
    }
    p->nesting |= OVX_SIC_REGINFO_INSIDE_URI;
    p->contact->has_uri = true;
  }
  return OVX_SUCCESS;
}

// Fills the record that the start tag callback opened, so it depends on the start tag being
// reported before its attributes. Unknown attributes are ignored; a malformed number or an
// overlong text fails the document.
ovx_return_t ovx_rgm_reginfo_attrib_cbk(void* ctx, const char* element, const char* name, const char* value,
                                        ovx_u16*) {
  ovx_sic_reginfo_parser_st* p = parser(ctx);
  ovx_port_print_log("\t\t%s=%s\n", name, value);
  const std::string_view e(element), a(name), v(value);
  if (e == "reginfo" && (p->nesting & OVX_SIC_REGINFO_INSIDE_REGINFO) != 0 && p->registration == nullptr) {
    if (a == "version") return read_version(value, &p->doc.version) ? OVX_SUCCESS : OVX_FAILURE;
    // An unknown state becomes 0, which does not fail the parse but makes
    // ovx_sic_process_reginfo_notify refuse the document.
    if (a == "state") p->doc.state = v == "full" ? 1 : v == "partial" ? 2 : 0;
    return OVX_SUCCESS;
  }
  if (e == "registration" && p->registration != nullptr && p->contact == nullptr) {
    ovx_sic_reginfo_reg_rec_st& r = *p->registration;
    if (a == "aor") {
      // The eight extra characters leave room for the scheme; split_scheme then holds the
      // remaining text to the real limit.
      if (std::strlen(value) > OVX_SIC_REGINFO_MAX_TEXT + 8) return OVX_FAILURE;
      if (!r.has_aor) {
        if (!split_scheme(v, &r.aor)) return OVX_FAILURE;
        r.has_aor = true;
      }
    } else if (a == "id") {
      return set_once(&r.id, &r.has_id, value) ? OVX_SUCCESS : OVX_FAILURE;
    } else if (a == "state") {
      r.state = v == "init" ? 1 : v == "active" ? 2 : v == "terminated" ? 3 : 0;
    }
    return OVX_SUCCESS;
  }
  if (e == "contact" && p->contact != nullptr && p->registration != nullptr) {
    ovx_sic_reginfo_contact_rec_st& c = *p->contact;
    // Numbers and texts treat repeats differently: a repeated number overwrites the earlier one,
    // while text keeps the first. Both set the presence bit, by which later code tells a missing
    // value from a zero one.
    auto number = [&](ovx_u32* field, ovx_u8 bit) {
      if (!read_u32(value, field)) return OVX_FAILURE;
      c.presence |= bit;
      return OVX_SUCCESS;
    };
    auto text = [&](std::string* field, ovx_u8 bit) {
      // The presence bit serves as the seen flag. It is copied into a local bool because set_once
      // needs a bool to point to, and the bit itself is set afterwards.
      bool seen = (c.presence & bit) != 0;
      if (!set_once(field, &seen, value)) return OVX_FAILURE;
      c.presence |= bit;
      return OVX_SUCCESS;
    };
    if (a == "id") {
      // The id has no presence bit, so a non-empty id counts as seen. A contact whose id stays
      // empty is skipped by ovx_sic_contact_events.
      bool seen = !c.id.empty();
      return set_once(&c.id, &seen, value) ? OVX_SUCCESS : OVX_FAILURE;
    }
    if (a == "state") c.state = v == "active" ? 1 : v == "terminated" ? 2 : 0;
    if (a == "event") c.event = contact_event(v);
    if (a == "expires") return number(&c.expires, 0x4);
    if (a == "duration-registered") return number(&c.duration_registered, 0x10);
    if (a == "retry-after") return number(&c.retry_after, 0x8);
    if (a == "cseq") return number(&c.cseq, 0x80);
    if (a == "q") return text(&c.q, 0x20);
    if (a == "callid") return text(&c.callid, 0x40);
    if (a == "display-name") return text(&c.display_name, 0x1);
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_rgm_reginfo_tag_data_cbk(void* ctx, const char* element, const char* text) {
  ovx_sic_reginfo_parser_st* p = parser(ctx);
  ovx_port_print_log("TagData:%s\n", text);
  if (std::string_view(element) == "uri" && (p->nesting & OVX_SIC_REGINFO_INSIDE_URI) != 0 && p->contact != nullptr) {
    // Blanks and line breaks around the URI are cut first. Otherwise a URI on an indented line of
    // its own would carry the blanks into its scheme, "sip" would not match and the type would be
    // 0.
    std::string_view t(text);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
    if (!split_scheme(t, &p->contact->uri)) return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Moves a finished contact into its registration and a finished registration into the document. A
// registration closed while its contact is still open leaves that contact behind, and
// ovx_sic_parse_reginfo then refuses the document.
ovx_return_t ovx_rgm_reginfo_end_tag_cbk(void* ctx, const char* name, ovx_u16*) {
  ovx_sic_reginfo_parser_st* p = parser(ctx);
  const std::string_view n(name);
  if (n == "reginfo") {
    p->nesting &= static_cast<ovx_u16>(~OVX_SIC_REGINFO_INSIDE_REGINFO);
  } else if (n == "registration" && p->registration != nullptr) {
    p->doc.registrations.push_back(std::move(*p->registration));
    p->registration.reset();
    p->nesting &= static_cast<ovx_u16>(~OVX_SIC_REGINFO_INSIDE_REGISTRATION);
  } else if (n == "contact" && p->contact != nullptr && p->registration != nullptr) {
    p->registration->contacts.push_back(std::move(*p->contact));
    p->contact.reset();
    p->nesting &= static_cast<ovx_u16>(~OVX_SIC_REGINFO_INSIDE_CONTACT);
  } else if (n == "uri") {
    p->nesting &= static_cast<ovx_u16>(~OVX_SIC_REGINFO_INSIDE_URI);
  }
  ovx_port_print_log("\nPARSING END FOR NODE: /%s> \t0x%x\n", name, static_cast<unsigned>(p->nesting));
  return OVX_SUCCESS;
}

namespace {

// The body with every empty-element tag "<name .../>" written as "<name ...></name>", which
// the tag reader takes (a registration without contacts, as a registrar writes a terminated
// one). Quoted attribute values are passed over; the text stops at a zero byte as the reader
// does. False for a document that grows past the limit.
bool expand_empty_elements(const std::string& body, std::string* out) {
  constexpr std::size_t kLimit = 65536;
  out->clear();
  // Without a zero byte find gives npos, the largest value, so min falls back to the body's size.
  const std::size_t end = std::min(body.size(), body.find('\0'));
  std::size_t i = 0;
  while (i < end) {
    const char c = body[i];
    // Text, end tags, declarations and comments are copied one character at a time; only a start
    // tag goes through the scan below.
    if (c != '<' || i + 1 >= end || body[i + 1] == '/' || body[i + 1] == '!' || body[i + 1] == '?') {
      out->push_back(c);
      ++i;
      continue;
    }
    // A start tag: its name, then up to its '>' outside quotes.
    std::size_t j = i + 1;
    while (j < end && body[j] != '>' && body[j] != '/' && std::isspace(static_cast<unsigned char>(body[j])) == 0) ++j;
    const std::string name = body.substr(i + 1, j - i - 1);
    char quote = 0;
    // A '>' inside quotes does not end the tag, and a quote is closed only by the character that
    // opened it, so a value such as "it's" is passed over whole.
    for (; j < end; ++j) {
      if (quote != 0) {
        if (body[j] == quote) quote = 0;
      } else if (body[j] == '"' || body[j] == '\'') {
        quote = body[j];
      } else if (body[j] == '>') {
        break;
      }
    }
    if (j >= end) {  // a cut tag: left for the reader to refuse
      out->append(body, i, end - i);
      break;
    }
    // For <contact id="1"/> the copy stops before the slash, and "></contact>" is added, giving
    // <contact id="1"></contact>. The test on j keeps body[j - 1] from being the opening bracket.
    if (j > i + 1 && body[j - 1] == '/' && quote == 0) {
      out->append(body, i, j - 1 - i);
      out->append("></").append(name).push_back('>');
    } else {
      out->append(body, i, j + 1 - i);
    }
    i = j + 1;
    // Checked after each tag so that expansion stops early; the check at the end also covers text
    // after the last tag.
    if (out->size() > kLimit) return false;
  }
  return out->size() <= kLimit;
}

}  // namespace

// Expands the empty elements, runs the reader with the four callbacks and hands over the document
// only when every element was closed. After a failed read doc is empty, not half filled; when the
// expansion itself fails, doc is left untouched.
ovx_return_t ovx_sic_parse_reginfo(ovx_glb_pdb_st* glb, const std::string& raw, ovx_sic_reginfo_doc_st* doc) {
  if (doc == nullptr) return OVX_FAILURE;
  std::string body;
  if (!expand_empty_elements(raw, &body)) return OVX_FAILURE;
  *doc = ovx_sic_reginfo_doc_st{};
  ovx_sic_reginfo_parser_st p;
  p.glb = glb;
  ovx_xml_context_st x;
  x.cbks.start_tag = ovx_rgm_reginfo_start_tag_cbk;
  x.cbks.attrib = ovx_rgm_reginfo_attrib_cbk;
  x.cbks.tag_data = ovx_rgm_reginfo_tag_data_cbk;
  x.cbks.end_tag = ovx_rgm_reginfo_end_tag_cbk;
  x.user = &p;
  ovx_u16 ecode = 0;
  // The reader stops at a zero byte: the body is read up to its length or the first zero.
  if (ovx_cmn_xml_parse_tags(body.c_str(), body.size(), &x, &ecode) != OVX_SUCCESS) return OVX_FAILURE;
  // An element left open means a cut document.
  if (p.nesting != 0 || p.registration != nullptr || p.contact != nullptr) return OVX_FAILURE;
  *doc = std::move(p.doc);
  return OVX_SUCCESS;
}

ovx_return_t ovx_sic_parse_contact_uri(const std::string& own_host, const std::string& uri, ovx_u32* app_id) {
  std::string_view text(uri);
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return OVX_FAILURE;
  const std::string_view user = text.substr(0, at);
  std::string_view host = text.substr(at + 1);
  // Cuts off a port, URI parameters or a closing bracket so that only the bare host is compared.
  host = host.substr(0, host.find_first_of(":;>"));
  const std::size_t underscore = user.find('_');
  if (underscore == std::string_view::npos) return OVX_FAILURE;
  std::uint64_t id = 0;
  std::size_t n = underscore + 1;
  for (; n < user.size() && user[n] >= '0' && user[n] <= '9'; ++n) {
    id = id * 10 + static_cast<std::uint64_t>(user[n] - '0');
    // Checked after each digit, so the 64-bit sum cannot wrap however long the digits run.
    if (id > 0xFFFFFFFFu) return OVX_FAILURE;
  }
  if (n == underscore + 1) return OVX_FAILURE;
  *app_id = host == own_host ? static_cast<ovx_u32>(id) : 0xFFFF;
  return OVX_SUCCESS;
}

// Turns the contacts of one registration into events for the registration manager. Contacts
// without URI or id, on another host, or in a state that calls for no action yield nothing, so the
// result may be empty for a registration that has contacts.
std::vector<ovx_sic_contact_event_st> ovx_sic_contact_events(const std::string& host,
                                                             const ovx_sic_reginfo_reg_rec_st& reg) {
  std::vector<ovx_sic_contact_event_st> out;
  for (const ovx_sic_reginfo_contact_rec_st& c : reg.contacts) {
    if (!c.has_uri || c.id.empty()) continue;
    ovx_u32 app = 0xFFFF;
    if (ovx_sic_parse_contact_uri(host, c.uri.address.text, &app) != OVX_SUCCESS || app == 0xFFFF) continue;
    ovx_sic_contact_event_st e;
    e.app_id = app;
    e.event = c.event;
    if (c.state == 1) {
      // Only a shortened registration with its new expiry counts among active contacts.
      if (c.event != 4 || (c.presence & 0x4) == 0) continue;
      e.kind = OVX_SIC_REGINFO_SHORTENED;
      e.duration_ms = times_1000(c.expires);
    } else if (c.state == 2) {
      // A terminated contact needs a known event, and probation (7) also needs a retry-after,
      // since the wait before registering again comes from it.
      if (c.event == 0 || (c.event == 7 && (c.presence & 0x8) == 0)) continue;
      e.kind = OVX_SIC_REGINFO_TERMINATED;
      if ((c.presence & 0x8) != 0) e.wait_ms = times_1000(c.retry_after);
    } else {
      continue;
    }
    out.push_back(e);
  }
  return out;
}

ovx_return_t ovx_sic_reg_event_request(ovx_glb_pdb_st* glb, ovx_sic_req_st* req) {
  const ovx_address_st* uri = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_line_assoc_uri(glb, 0, &uri, &ecode) != OVX_SUCCESS || uri == nullptr) return OVX_FAILURE;
  *req = ovx_sic_req_st{};
  req->event_package.text = "reg";
  req->duration = OVX_SIC_REG_DURATION;
  req->call_id = OVX_SIC_REG_CALL_ID;
  req->app_id = OVX_SIC_REG_APP_ID;
  // The registration manager keeps the associated URIs of a 2xx with their scheme; the
  // requests' addresses name it by their type.
  req->destination = ovx_sic_without_scheme(*uri);
  req->preferred_identity = req->destination;
  req->line = 0;
  return OVX_SUCCESS;
}

// All three fields must match, so a request from an application that only shares the package name
// is not taken for the manager's own.
bool ovx_sic_is_reg_request(const ovx_sic_req_st& req) {
  return req.call_id == OVX_SIC_REG_CALL_ID && req.app_id == OVX_SIC_REG_APP_ID && req.event_package.text == "reg";
}

ovx_return_t ovx_sic_reg_event_subscribe(ovx_glb_pdb_st* glb) {
  if (ovx_sic_data(glb) == nullptr) return OVX_FAILURE;
  ovx_sic_req_st req;
  // With no associated URI there is nobody to subscribe for, and that is reported as success, not
  // as an error.
  if (ovx_sic_reg_event_request(glb, &req) != OVX_SUCCESS) return OVX_SUCCESS;
  ovx_internal_msg_st m;
  m.msg_id = OVX_MSG_PA_SUBSCRIBE_REQ;
  m.glb_pdb = glb;
  // The payload is a local, so the message must be handled within the call to
  // ovx_sic_process_mesg.
  m.payload = &req;
  return ovx_sic_process_mesg(&m);
}

// Clears the subscription by the same package, call id and application id under which it was
// requested. The outcome of the clearing is not passed on: once the module has its data, the
// result is success.
ovx_return_t ovx_sic_reg_event_clear(ovx_glb_pdb_st* glb) {
  if (ovx_sic_data(glb) == nullptr) return OVX_FAILURE;
  ovx_sic_clear_subs_st req;
  req.event_package.text = "reg";
  req.call_id = OVX_SIC_REG_CALL_ID;
  req.app_id = OVX_SIC_REG_APP_ID;
  ovx_internal_msg_st m;
  m.msg_id = OVX_MSG_CLEAR_SUBSCRIPTION;
  m.glb_pdb = glb;
  m.payload = &req;
  ovx_sic_process_mesg(&m);
  ovx_port_print_log("\n[ovx_rgm_send_clear_subs_on_dereg]: Reg Event Subs CTX Cleared!! \n");
  return OVX_SUCCESS;
}

// Parses the document, applies it if its version and state allow, and records its version. A
// missing body, a document that does not parse or an absent subscription ends with success before
// the version record is touched.
ovx_return_t ovx_sic_process_reginfo_notify(ovx_sic_pdb_st* pdb, const ovx_sic_notify_st& notify) {
  const ovx_msg_body_st* body = reginfo_body(notify.bodies);
  if (body == nullptr || body->value.empty()) return OVX_SUCCESS;
  ovx_sic_reginfo_doc_st doc;
  if (ovx_sic_parse_reginfo(pdb->glb, body->value, &doc) != OVX_SUCCESS) {
    ovx_port_print_log("\n[SIC]: reginfo document dropped: it does not parse");
    return OVX_SUCCESS;
  }
  ovx_sic_reg_event_st& reg = pdb->data->reg;
  if (!reg.present) return OVX_SUCCESS;
  const bool seen_init = (reg.flags & OVX_SIC_REG_SEEN_INIT) != 0;
  // Until a registration has been recognised only version 0 is taken; after that the version must
  // rise. With 3 as the last version, 4 is accepted and another 3 is refused.
  const bool accepted = doc.version != -1 && (doc.state == 1 || doc.state == 2) &&
                        ((!seen_init && doc.version == 0) || (seen_init && doc.version > reg.last_version));
  if (accepted) {
    // Raised for the whole run of callbacks into the registration manager and lowered only after
    // the last one, so an early return added in between would leave it set.
    pdb->data->applying_reginfo = true;
    const std::string host = reginfo_own_host(pdb->glb);
    const auto& env = ovx_sic_env();
    for (const ovx_sic_reginfo_reg_rec_st& r : doc.registrations) {
      if (!r.has_aor || !r.has_id || r.state == 0) continue;
      // Read again for each registration, because an earlier one in the same document may just
      // have set the flag.
      bool seen = (reg.flags & OVX_SIC_REG_SEEN_INIT) != 0;
      // The first document shows the registration of a registered context in state init or, as
      // a registrar with bound contacts gives it (RFC 3680), active: either starts the
      // subscription's full processing; an active one is applied at once.
      if (!seen && r.state != 3 && env.regm_registered != nullptr &&
          env.regm_registered(pdb->glb, r.aor) == OVX_SUCCESS) {
        reg.flags |= OVX_SIC_REG_SEEN_INIT;
        seen = true;
      }
      if (r.state == 1) continue;
      if (!seen || env.regm_contact_event == nullptr) continue;
      // A terminated registration sends one event for the whole address of record, and its
      // contacts are not looked at one by one.
      if (r.state == 3) {
        ovx_sic_contact_event_st e;
        e.kind = OVX_SIC_REGINFO_TERMINATED;
        env.regm_contact_event(pdb->glb, r.aor, e);
        continue;
      }
      for (const ovx_sic_contact_event_st& e : ovx_sic_contact_events(host, r)) env.regm_contact_event(pdb->glb, r.aor, e);
      // The manager is told that the registration was applied when at least one contact had a URI
      // and an id, even if none of them led to an event.
      const bool looked_at = std::any_of(r.contacts.begin(), r.contacts.end(),
                                         [](const auto& c) { return c.has_uri && !c.id.empty(); });
      if (looked_at && env.regm_reginfo_applied != nullptr) env.regm_reginfo_applied(pdb->glb, r.aor);
    }
    if (env.regm_reginfo_done != nullptr) env.regm_reginfo_done(pdb->glb);
    pdb->data->applying_reginfo = false;
  } else {
    ovx_port_print_log("\n[SIC]: reginfo document refused (version %d)", static_cast<int>(doc.version));
  }
  const ovx_s32 previous = reg.last_version;
  reg.last_version = doc.version;
  // A jump of more than one means documents were missed: after 3, version 5 asks for a new
  // subscription and 4 does not. The 64-bit sum keeps previous + 1 from overflowing at 2147483647.
  if (static_cast<std::int64_t>(doc.version) > static_cast<std::int64_t>(previous) + 1) pdb->data->reg_resubscribe = true;
  return OVX_SUCCESS;
}
