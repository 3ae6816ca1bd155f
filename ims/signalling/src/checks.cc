// Checks of incoming requests and the routing of a request to its application.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ims/runtime/log.h"
#include "ims/signalling/sip_helpers.h"
#include "ims/sip/codec.h"
#include "ims/sip/fields.h"
#include "ims/sip/message.h"
#include "ims/sip/text.h"

namespace {

// An empty text stands for no message, a response or a missing start line. The callers that need a
// method treat it as a failure.
std::string request_method(const sip::SipMessage* msg) {
  return msg != nullptr && msg->kind == sip::SipMessageRequest && msg->startLine ? msg->startLine->text : std::string();
}

// Every header body of a type (the family types resolved).
std::vector<const sip::SipCommonHeader*> headers_of(const sip::SipMessage* msg, std::uint32_t type) {
  std::vector<const sip::SipCommonHeader*> out;
  for (std::uint32_t t : {type}) {
    // Types are compared by family, so one request type can gather headers from several slots. The
    // result is ordered by slot and then by position within it, which decides what list[0] is for
    // callers that use just the first header.
    const std::uint32_t family = sip::familyType(t);
    for (std::uint32_t k = 0; k < sip::kHeaderTypeCount; ++k) {
      if (sip::familyType(k) != family) continue;
      const auto& slot = msg->slots[k];
      for (std::size_t i = 0; i < slot.size(); ++i) {
        if (slot[i]) out.push_back(slot[i].get());
      }
    }
  }
  return out;
}

// Each header of the type as "Name: value".
std::vector<std::string> rendered(const sip::SipMessage* msg, std::uint32_t type, bool* failed) {
  std::vector<std::string> out;
  std::uint32_t count = 0;
  sip::Error err = 0;
  // A count that cannot be had looks like no headers at all and does not set failed.
  if (sip::sip_getHeaderCount(msg, type, &count, &err) == 0) return out;
  for (std::uint32_t i = 0; i < count; ++i) {
    char buf[1000];
    // A header that cannot be written into the 1000-byte buffer ends the listing. The headers
    // gathered so far are still returned, so callers must look at failed, which they have to set
    // to false beforehand.
    if (sip::sip_getHeaderAsString(msg, type, i, buf, sizeof(buf), &err) == 0) {
      *failed = true;
      return out;
    }
    out.emplace_back(buf);
  }
  return out;
}

// Cuts at the first colon, so colons within the value survive: "Subject: a:b" gives "a:b". Leading
// blanks and trailing line ends are dropped, and a line without a colon gives an empty value.
std::string value_part(const std::string& line) {
  const std::size_t colon = line.find(':');
  std::size_t i = colon == std::string::npos ? line.size() : colon + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  std::string v = line.substr(i);
  while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
  return v;
}

// A parameter without values is written as its bare name with no equals sign; several values are
// joined by commas, as in ";name=1,2".
void append_params(std::string* out, const sip::List<sip::SipParam>& params) {
  for (const auto& p : params) {
    if (!p) continue;
    *out += ";" + p->name;
    if (!p->values.empty()) {
      *out += "=";
      for (std::size_t i = 0; i < p->values.size(); ++i) {
        if (i > 0) *out += ",";
        *out += p->values[i];
      }
    }
  }
}

}  // namespace

// A refusal is told through reject while the return value is still success, so callers need both.
// Failure means that no application or no method was there to judge.
ovx_return_t ovx_ssa_check_app_takes_calls(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_u8* reject) {
  *reject = 0;
  if (pdb->app == nullptr) return OVX_FAILURE;
  const std::string m = request_method(msg);
  if (m.empty()) return OVX_FAILURE;
  // Methods outside this list are let through even for an application that takes no calls.
  if ((m == "INVITE" || m == "CANCEL" || m == "ACK" || m == "BYE" || m == "OPTIONS") && pdb->app->takes_calls != 1) {
    *reject = 1;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_check_expires(const sip::SipMessage* msg, ovx_u8* expired) {
  *expired = 0;
  const auto list = headers_of(msg, sip::SipHdrTypeExpires);
  if (list.empty()) return OVX_SUCCESS;
  // Only a first Expires header given as a number of seconds equal to 0 counts as expired. A
  // missing header or one in another form passes, so a date is not compared with the clock.
  if (list[0]->number == sip::kFormDelta && list[0]->extra == 0) {
    *expired = 1;
    return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

// Without a handling parameter the type decides, just as with "required". A type of "render" is
// therefore refused on its own but accepted with handling=optional.
ovx_return_t ovx_ssa_check_content_disposition(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg) {
  const auto list = headers_of(msg, sip::SipHdrTypeContentDisposition);
  if (list.empty()) return OVX_SUCCESS;
  const sip::SipCommonHeader* h = list[0];
  // Accepts only "session" and marks it in pdb. For another type the rejection is noted on the
  // context if there is one, and the failure is returned either way.
  auto by_type = [&]() {
    if (sip::equalsNoCase(h->text, "session")) {
      pdb->flags |= OVX_SSA_PDB_SESSION_DISPOSITION;
      return OVX_SUCCESS;
    }
    if (pdb->ctx != nullptr) pdb->ctx->rejection |= OVX_SSA_REJ_DISPOSITION;
    return OVX_FAILURE;
  };
  for (const auto& p : h->params) {
    if (!p || p->name != "handling") continue;
    if (!p->values.empty() && p->values[0] == "required") return by_type();
    // Any other handling value makes the body optional, so its type is not looked at and the
    // session flag stays unset even for "session".
    return OVX_SUCCESS;
  }
  return by_type();
}

// "100rel" depends on the configuration flag, while "precondition" is refused whatever the
// configuration says. Other option tags are not judged here.
ovx_return_t ovx_ssa_check_require(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg) {
  for (const sip::SipCommonHeader* h : headers_of(msg, sip::SipHdrTypeRequire)) {
    if (h->text == "100rel" && (pdb->cfg->cfg_flags & OVX_CFG_FLAG_100REL) == 0) return OVX_FAILURE;
    if (h->text == "precondition") return OVX_FAILURE;
  }
  return OVX_SUCCESS;
}

ovx_return_t ovx_ssa_check_supported_100rel(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, bool* supports) {
  *supports = false;
  for (const sip::SipCommonHeader* h : headers_of(msg, sip::SipHdrTypeSupported)) {
    if (h->text == "100rel") *supports = true;
  }
  // The finding is also kept on the current call as flag 0x400, for code that no longer has the
  // message. Nothing here clears the flag when a later message lacks the tag.
  if (*supports && pdb->glb->current_call_ctx != nullptr) {
    static_cast<ovx_call_ctx_st*>(pdb->glb->current_call_ctx)->flags |= 0x400;
  }
  return OVX_SUCCESS;
}

// Without a Replaces header both outputs stay untouched, so the caller must initialise them. With
// one, the named call must be known; bit 0x1 in options tells that replaced_call_id has been
// filled.
ovx_return_t ovx_ssa_check_replaces(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_u8* options,
                                    ovx_u16* replaced_call_id) {
  const auto list = headers_of(msg, sip::SipHdrTypeReplaces);
  if (list.empty()) return OVX_SUCCESS;
  ovx_ssa_ctx_st* found = nullptr;
  ovx_u32 index = 0;
  if (ovx_ssa_find_ctx_by_callid(pdb, list[0]->text, &found, &index) != OVX_SUCCESS) {
    if (pdb->ctx != nullptr) pdb->ctx->rejection |= OVX_SSA_REJ_REPLACES;
    return OVX_FAILURE;
  }
  *options |= 0x1;
  *replaced_call_id = found->call_ctx != nullptr ? found->call_ctx->call_id : 0xFFFF;
  return OVX_SUCCESS;
}

// Type 1 asks for equality and type 2 for the pattern anywhere in the text, both case-sensitive.
// Another type matches nothing.
bool ovx_ssa_match_text(const std::string& text, const std::string& pattern, ovx_u8 match_type) {
  if (match_type == 1) return text == pattern;
  if (match_type == 2) return text.find(pattern) != std::string::npos;
  return false;
}

// An application that allows INVITE also gets the CANCEL, ACK and BYE belonging to such calls.
// OPTIONS and other methods need their own entry. The answer is in match; failure means that the
// message has no method.
ovx_return_t ovx_ssa_match_app_methods(const sip::SipMessage* msg, const ovx_app_slot_st* app, bool* match) {
  *match = false;
  const std::string m = request_method(msg);
  if (m.empty()) return OVX_FAILURE;
  const bool call_method = m == "INVITE" || m == "CANCEL" || m == "ACK" || m == "BYE";
  for (const std::string& a : app->allow) {
    if (sip::equalsNoCase(a, m) || (call_method && sip::equalsNoCase(a, "INVITE"))) {
      *match = true;
      break;
    }
  }
  return OVX_SUCCESS;
}

// A missing message or a response gives success with an empty text, so callers that need a URI
// must also test for emptiness. A parsed URL is put together again from its parts; any other kind
// is returned as received.
ovx_return_t ovx_ssa_get_req_uri_text(const sip::SipMessage* msg, std::string* out) {
  out->clear();
  if (msg == nullptr || msg->kind != sip::SipMessageRequest) return OVX_SUCCESS;
  if (!msg->startLine || !msg->startLine->addrSpec) return OVX_FAILURE;
  const sip::SipAddrSpec* a = msg->startLine->addrSpec.get();
  if (a->kind == sip::SipAddrOther) {
    *out = a->uri;
    return OVX_SUCCESS;
  }
  const sip::SipUrl* u = a->url.get();
  if (u == nullptr) return OVX_FAILURE;
  std::string t = "sip:";
  if (!u->user.empty()) {
    t += u->user;
    // The password is written only together with a user, since it sits between the user and the
    // "@".
    if (!u->password.empty()) t += ":" + u->password;
    t += "@";
  }
  t += u->host;
  if (u->port) t += ":" + std::to_string(*u->port);
  append_params(&t, u->params);
  if (!u->headers.empty()) t += "?" + u->headers;
  *out = t;
  return OVX_SUCCESS;
}

namespace {

ovx_return_t match_rule(const sip::SipMessage* msg, const ovx_app_filter_rule_st& rule, bool* match) {
  *match = false;
  // Goes through the rule's values and stops once the outcome is settled; the last value tested
  // gives the result. With and_flag 1 the first mismatch ends it as false, with 0 the first match
  // ends it as true. A rule without values does not match.
  auto values_loop = [&](auto&& one) -> ovx_return_t {
    bool result = false;
    for (const std::string& v : rule.values) {
      bool r = false;
      if (one(v, &r) != OVX_SUCCESS) return OVX_FAILURE;
      result = r;
      if (static_cast<ovx_u8>(r) != rule.and_flag) break;
    }
    *match = result;
    return OVX_SUCCESS;
  };
  switch (rule.field_type) {
    // Here the values are header names. The name at the front of each rendered line is compared
    // too, because headers of unknown name share one type.
    case 1:
      return values_loop([&](const std::string& v, bool* r) {
        std::uint32_t compact = 0;
        const std::uint32_t type = sip::sip_getHeaderTypeFromName(v, &compact);
        bool failed = false;
        for (const std::string& line : rendered(msg, type, &failed)) {
          const std::size_t colon = line.find(':');
          if (colon == std::string::npos) return OVX_FAILURE;
          if (ovx_ssa_match_text(line.substr(0, colon), v, rule.match_type)) {
            *r = true;
            break;
          }
        }
        // A rendering failure outweighs a match already found in the lines before it.
        return failed ? OVX_FAILURE : OVX_SUCCESS;
      });
    // Here the values are compared with the contents of the header named in the rule. That name
    // must agree exactly, including case, with the name as rendered.
    case 2:
      return values_loop([&](const std::string& v, bool* r) {
        std::uint32_t compact = 0;
        const std::uint32_t type = sip::sip_getHeaderTypeFromName(rule.header_name, &compact);
        bool failed = false;
        for (const std::string& line : rendered(msg, type, &failed)) {
          const std::size_t colon = line.find(':');
          if (colon == std::string::npos) return OVX_FAILURE;
          if (line.substr(0, colon) != rule.header_name) continue;
          if (ovx_ssa_match_text(value_part(line), v, rule.match_type)) {
            *r = true;
            break;
          }
        }
        return failed ? OVX_FAILURE : OVX_SUCCESS;
      });
    // Compares the method with the first value only; further values and and_flag play no part.
    case 3:
      *match = !rule.values.empty() && ovx_ssa_match_text(request_method(msg), rule.values[0], rule.match_type);
      return OVX_SUCCESS;
    // The URI text is built once and then compared with each value.
    case 4: {
      std::string uri;
      if (ovx_ssa_get_req_uri_text(msg, &uri) != OVX_SUCCESS) return OVX_FAILURE;
      return values_loop([&](const std::string& v, bool* r) {
        *r = ovx_ssa_match_text(uri, v, rule.match_type);
        return OVX_SUCCESS;
      });
    }
    // An unknown field type counts as a rule that does not match, not as an error.
    default:
      return OVX_SUCCESS;
  }
}

// The application id a Request-URI user part carries as "_<digits>"; 0 when none.
ovx_u32 candidate_id(const sip::SipMessage* msg) {
  if (!msg->startLine || !msg->startLine->addrSpec) return 0;
  const sip::SipAddrSpec* a = msg->startLine->addrSpec.get();
  std::string user;
  if (a->kind == sip::SipAddrOther) {
    const std::size_t at = a->uri.find('@');
    if (at == std::string::npos) return 0;
    user = a->uri.substr(0, at);
  } else if (a->url) {
    user = a->url->user;
  }
  const std::size_t us = user.rfind('_');
  // Needs at least one character before the last underscore and one to nine digits after it.
  // "bob_17" gives 17. The limit of nine keeps the number at 999,999,999 or below, which fits 32
  // bits.
  if (us == std::string::npos || us == 0 || us + 1 >= user.size() || us + 10 < user.size()) return 0;
  for (std::size_t i = us + 1; i < user.size(); ++i) {
    // The cast is needed because isdigit is undefined for negative char values.
    if (!std::isdigit(static_cast<unsigned char>(user[i]))) return 0;
  }
  return static_cast<ovx_u32>(std::stoul(user.substr(us + 1)));
}

}  // namespace

ovx_return_t ovx_ssa_match_app_rules(ovx_ssa_pdb_st*, const sip::SipMessage* msg, const ovx_app_slot_st* app,
                                     bool* match) {
  *match = true;
  // An application without filters matches here without its methods being consulted;
  // ovx_ssa_select_app asks for those itself when it looks for a fallback.
  if (!app->has_filters) return OVX_SUCCESS;
  bool last = false;
  for (const ovx_app_filter_rule_st& rule : app->filters.rules) {
    // match still holds its initial true at this point, so after a failure callers must not read
    // it.
    if (match_rule(msg, rule, &last) != OVX_SUCCESS) return OVX_FAILURE;
    // The rules are joined like the values within a rule: with combination 1 the first mismatch
    // decides, with 0 the first match. An empty rule list ends as no match.
    if (static_cast<ovx_u8>(last) != app->filters.combination) break;
  }
  *match = last;
  if (!*match) return OVX_SUCCESS;
  return ovx_ssa_match_app_methods(msg, app, match);
}

// An id carried in the Request-URI is tried first, then the applications with filters in slot
// order, then the first one without filters that allows the method. If nobody fits, the result is
// success with 0xFFFF. A failed match ends the whole search.
ovx_return_t ovx_ssa_select_app(ovx_ssa_pdb_st* pdb, const sip::SipMessage* msg, ovx_u32* app_id) {
  *app_id = 0xFFFF;
  if (msg == nullptr || msg->kind != sip::SipMessageRequest) return OVX_FAILURE;
  const ovx_u32 candidate = candidate_id(msg);
  auto& apps = pdb->cfg->apps;
  const std::size_t n = std::min<std::size_t>(apps.size(), pdb->cfg->max_apps);
  if (candidate != 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (apps[i].in_use != 1 || apps[i].app_id != candidate) continue;
      bool match = false;
      if (ovx_ssa_match_app_rules(pdb, msg, &apps[i], &match) != OVX_SUCCESS) return OVX_FAILURE;
      if (match) {
        *app_id = candidate;
        return OVX_SUCCESS;
      }
      // The named application did not match, so the search goes on among all of them.
      break;
    }
  }
  ovx_u32 fallback = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    if (apps[i].in_use != 1) continue;
    bool match = false;
    if (apps[i].has_filters) {
      if (ovx_ssa_match_app_rules(pdb, msg, &apps[i], &match) != OVX_SUCCESS) return OVX_FAILURE;
      if (match) {
        *app_id = apps[i].app_id;
        return OVX_SUCCESS;
      }
    } else if (fallback == 0xFFFF) {
      if (ovx_ssa_match_app_methods(msg, &apps[i], &match) != OVX_SUCCESS) return OVX_FAILURE;
      if (match) fallback = apps[i].app_id;
    }
  }
  *app_id = fallback;
  return OVX_SUCCESS;
}

// Appends to out without clearing it, and after a failure the entries already added remain. Names
// and values taken from headers are cut to 126 characters.
ovx_return_t ovx_ssa_copy_app_hdrs(const sip::SipMessage* msg, const ovx_app_slot_st* app,
                                   std::vector<std::pair<std::string, std::string>>* out) {
  if (app == nullptr) return OVX_SUCCESS;
  for (const std::string& wanted : app->wanted_headers) {
    // "req-uri" is not a header but asks for the Request-URI. If that cannot be built it is left
    // out without failing the call.
    if (sip::equalsNoCase(wanted, "req-uri")) {
      std::string uri;
      if (ovx_ssa_get_req_uri_text(msg, &uri) == OVX_SUCCESS && !uri.empty()) {
        out->emplace_back(wanted, uri.substr(0, 126));
      }
      continue;
    }
    std::uint32_t compact = 0;
    const std::uint32_t type = sip::sip_getHeaderTypeFromName(wanted, &compact);
    bool failed = false;
    const auto lines = rendered(msg, type, &failed);
    if (failed) return OVX_FAILURE;
    for (const std::string& line : lines) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      const std::string name = line.substr(0, colon);
      // Headers of unknown name share the extension type, so the listing also holds ones that were
      // not asked for; the name sorts them out.
      if (type == sip::SipHdrTypeExtension && !sip::equalsNoCase(name, wanted)) continue;
      out->emplace_back(name.substr(0, 126), value_part(line).substr(0, 126));
    }
  }
  return OVX_SUCCESS;
}
