// Applications of the configuration module: OVX_APP_ADD_REQ (api 1) and OVX_APP_REMOVE_REQ
// (api 3), the application slots they keep, and the filter lists and expressions by which the
// adapter routes incoming requests to an application.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "ims/runtime/log.h"
#include "ims/signalling/src/cfg_net.h"
#include "ims/signalling/src/regm.h"

namespace {

// These are the only method names an application may list as allowed; one name outside the table
// refuses the whole add request. The comparison ignores case, so "invite" passes.
constexpr const char* kMethods[] = {"INVITE", "MESSAGE", "NOTIFY", "REFER", "INFO",
                                    "OPTIONS", "CANCEL", "BYE", "ACK", "UPDATE"};

bool equal_no_case(const std::string& a, const char* b) {
  const std::size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    // The casts matter: toupper is undefined for a negative char, which a byte above 127 can be.
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Every comma-separated value of every entry becomes its own entry (spaces around it removed).
std::vector<std::string> split_values(const ovx_string_list_st& list) {
  std::vector<std::string> out;
  for (const ovx_string_st& s : list.strings) {
    std::size_t start = 0;
    for (;;) {
      const std::size_t comma = s.text.find(',', start);
      std::string v = s.text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      const auto b = v.find_first_not_of(" \t");
      const auto e = v.find_last_not_of(" \t");
      // A piece made only of spaces or tabs is dropped, so "INVITE, ,BYE" yields two entries and
      // an empty string yields none.
      if (b != std::string::npos) out.push_back(v.substr(b, e - b + 1));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

// Types 1 to 4 map to bits 0 to 3, so a list with types 1 and 3 gives 1 | 4 = 5. Any other type
// sets all eight bits, and since later entries are only ORed in, the result then stays 255. An
// empty list gives 0.
ovx_u8 stream_kind_bits(const ovx_stream_capab_list_st& list) {
  ovx_u8 bits = 0;
  for (const ovx_stream_capab_st& s : list.streams) {
    if (s.stream_type >= 1 && s.stream_type <= 4) {
      bits |= static_cast<ovx_u8>(1u << (s.stream_type - 1));
    } else {
      bits = 255;
    }
  }
  return bits;
}

// Only slots in use are considered and the name must match exactly, case included. Returns null
// when no application has that name.
ovx_app_slot_st* slot_by_name(ovx_cfg_module_data_st* c, const std::string& name) {
  for (ovx_app_slot_st& s : c->apps) {
    if (s.in_use == 1 && s.name == name) return &s;
  }
  return nullptr;
}

// Resets the whole slot to its defaults, id and name included, so whatever is still needed from it
// must be read first.
void free_slot(ovx_app_slot_st* slot) { *slot = ovx_app_slot_st{}; }

// The registration manager lets the application's registrations go.
void remove_registrations(ovx_cfg_pdb_st* pdb, ovx_u32 app_id) {
  ovx_u16 ecode = 0;
  ovx_rgm_pdb_st rp = ovx_rgm_make_pdb(pdb->glb, pdb->msg, &ecode);
  if (rp.rgm != nullptr) (void)ovx_rgm_remove_app(&rp, app_id);
}

// The application goes without an answer: registrations, calls, network, slot.
void remove_app(ovx_cfg_pdb_st* pdb, ovx_app_slot_st* slot) {
  const ovx_u32 id = slot->app_id;
  remove_registrations(pdb, id);
  (void)ovx_cfg_clear_app_calls(pdb, id);
  ovx_cfg_leave_network(pdb, id, false);
  free_slot(slot);
}

// Works in three stages: collect a refusal cause, find or take a slot, then fill the slot from the
// request. A cause set at any stage leads to the cleanup and the refusing confirmation at the end.
// The slot is written before the method names are checked, so that cleanup is what undoes a
// half-accepted request.
void app_add_hdlr(ovx_cfg_pdb_st* pdb) {
  ovx_cfg_trace(pdb, 423);
  pdb->cfm_due = 0;
  ovx_api_header_st* h = pdb->glb->current_api_msg;
  auto* api = reinterpret_cast<ovx_api_msg_st*>(h);
  const auto* req = std::get_if<ovx_app_add_req_st>(&api->payload);
  ovx_cfg_module_data_st* c = pdb->cfg;
  // Points into the request and not into a slot, so it is still valid for the refusing
  // confirmation after the slot has been freed.
  const ovx_routing_info_st* routing = req != nullptr && req->routing ? &*req->routing : nullptr;
  void* dbm = nullptr;
  ovx_u16 ecode = 0;
  ovx_u16 cause = 0;
  if (req == nullptr || ovx_dbm_get_module_glb_data(pdb->glb, OVX_INT_MODULE_DBM, &dbm, &ecode) != OVX_SUCCESS ||
      dbm == nullptr) {
    cause = OVX_CAUSE_DATA_NOT_AVAILABLE;
  }
  // The checks run in sequence and a later one overwrites the cause of an earlier one: an empty
  // method list is reported even when the header was also refused.
  if (const ovx_u16 hc = ovx_cfg_header_cause(*h); hc != 0) cause = hc;
  if (req != nullptr && req->lists[0].strings.empty()) cause = OVX_CAUSE_NO_METHODS;
  ovx_cfg_trace(pdb, 69, {cause});

  ovx_app_slot_st* slot = nullptr;
  bool old_slot = false;
  bool new_slot = false;
  if (req != nullptr && cause == 0) {
    slot = slot_by_name(c, req->app_name.text);
    if (slot != nullptr) {
      // The application adds itself again: its calls end and it keeps its slot and id.
      old_slot = true;
      (void)ovx_cfg_clear_app_calls(pdb, slot->app_id);
      ovx_cfg_http_app_change(pdb, slot->app_id, 2);
    } else {
      // The search stops at the smaller of the table size and the configured maximum, so slots
      // beyond max_apps are never handed out here.
      const std::size_t n = std::min<std::size_t>(c->apps.size(), c->max_apps);
      for (std::size_t i = 0; i < n && slot == nullptr; ++i) {
        if (c->apps[i].in_use == 0) {
          slot = &c->apps[i];
          free_slot(slot);
          slot->in_use = 1;
          // The id is the slot index plus one: with slots 0 and 1 taken, the next application gets
          // slot 2 and id 3. Id 0 is therefore never assigned to a slot.
          slot->app_id = static_cast<ovx_u32>(i + 1);
          slot->name = req->app_name.text;
          new_slot = true;
        }
      }
      if (slot == nullptr) cause = OVX_CAUSE_MAX_APPS_EXCEEDED;
    }
  } else if (req != nullptr) {
    // A refused request of an application known by its name removes it.
    slot = slot_by_name(c, req->app_name.text);
    if (slot != nullptr) {
      old_slot = true;
      (void)ovx_cfg_clear_app_calls(pdb, slot->app_id);
      ovx_cfg_http_app_change(pdb, slot->app_id, 2);
    }
  }

  // A slot is only ever found or taken when req is not null, so the request is used below without
  // another check.
  if (slot != nullptr && cause == 0) {
    ovx_app_filter_list_st filters;
    bool has_filters = false;
    // The filters are built in a local list and moved into the slot only on success; on failure
    // the call has set the cause and the rest of the request is not copied.
    if (ovx_cfg_build_filter_list(req->app_list, &filters, &has_filters, &cause) == OVX_SUCCESS) {
      slot->filters = std::move(filters);
      slot->has_filters = has_filters;
      slot->routing_length = req->routing_info_size;
      if (routing != nullptr) slot->routing = *routing;
      slot->module_id = h->source_id;
      slot->wanted_headers.clear();
      for (const ovx_string_st& s : req->header_names.strings) slot->wanted_headers.push_back(s.text);
      slot->takes_calls = std::any_of(req->lists[0].strings.begin(), req->lists[0].strings.end(),
                                      [](const ovx_string_st& s) { return s.text == "INVITE"; })
                              ? 1
                              : 0;
      slot->allow = split_values(req->lists[0]);
      slot->supported = split_values(req->lists[1]);
      slot->accept = split_values(req->lists[2]);
      // Also applies when the list held nothing but blanks, because split_values drops those.
      if (slot->accept.empty()) slot->accept = {"multipart/mixed"};
      slot->accept_encoding = split_values(req->lists[3]);
      slot->accept_language = split_values(req->lists[4]);
      // Runs on the split values, so "INVITE, BYE" in one string is checked as two methods.
      for (const std::string& m : slot->allow) {
        if (std::none_of(std::begin(kMethods), std::end(kMethods), [&](const char* k) { return equal_no_case(m, k); })) {
          cause = OVX_CAUSE_INVALID_METHOD;
        }
      }
    }
    if (cause == 0) {
      if ((req->bit_mask & 0x01) != 0 && !req->streams.streams.empty()) {
        slot->streams = req->streams.streams;
        slot->stream_kinds = stream_kind_bits(req->streams);
      }
      // The two settings are read differently: a value of 2 turns option1 on but leaves option2
      // off, which needs exactly 1.
      slot->option1 = req->settings[1] != 0 ? 1 : 0;
      slot->option2 = req->settings[2] == 1 ? 1 : 0;
    }
  }

  pdb->cause = cause;
  pdb->result = cause == 0 ? 1 : 0;
  if (cause == 0) {
    (void)ovx_cfg_send_nw_cfm(pdb, OVX_APP_ADD_CFM, slot->app_id, h->call_id);
    return;
  }
  if (slot != nullptr) {
    slot->streams.clear();
    // An application refused on its old slot is removed; a slot taken for the refused new
    // application is given back at once, so failed adds cannot use up the slots.
    if (old_slot) remove_app(pdb, slot);
    if (new_slot) free_slot(slot);
  }
  (void)ovx_cfg_send_nw_cfm(pdb, OVX_APP_ADD_CFM, 0xFFFF, h->call_id, routing, h->source_id);
}

// The slot is freed last, so it still counts as in use while registrations, calls and network are
// cleared and the confirmation goes out.
void app_remove_hdlr(ovx_cfg_pdb_st* pdb) {
  pdb->cfm_due = 0;
  ovx_api_header_st* h = pdb->glb->current_api_msg;
  // Reads result and cause from the pdb when called, so both must be set beforehand.
  auto send_cfm = [&](ovx_u32 app_id) {
    ovx_api_msg_st msg = ovx_clib_make_api_msg(OVX_APP_REMOVE_CFM, OVX_INT_MODULE_CFG, OVX_MODULE_PA, h->call_id, app_id);
    auto* p = std::get_if<ovx_app_remove_cfm_st>(&msg.payload);
    if (p == nullptr) return;
    p->result = pdb->result;
    p->error_cause = pdb->cause;
    ovx_internal_msg_st m;
    m.msg_id = OVX_INT_MSG_API;
    m.glb_pdb = pdb->glb;
    // The payload points into the local msg, which exists only until this lambda returns.
    m.payload = &msg.header;
    (void)ovx_cfg_send_to_app(&m);
  };
  if (const ovx_u16 hc = ovx_cfg_header_cause(*h); hc != 0) {
    pdb->result = 0;
    pdb->cause = hc;
    send_cfm(h->app_id);
    return;
  }
  ovx_cfg_trace(pdb, 424, {h->app_id});
  ovx_app_slot_st* slot = ovx_cfg_fetch_app_conf(pdb->glb, h->app_id);
  if (slot == nullptr) return;
  const ovx_u32 id = slot->app_id;
  remove_registrations(pdb, id);
  (void)ovx_cfg_clear_app_calls(pdb, id);
  ovx_cfg_http_app_change(pdb, id, 0);
  ovx_cfg_leave_network(pdb, id, true);
  pdb->result = 1;
  pdb->cause = 0;
  send_cfm(id);
  free_slot(slot);
}

}  // namespace

// Accepts one or more non-empty quoted strings joined by a single kind of connector, with white
// space allowed around each. "a" & "b" gives the values a and b with the flag 1; "a" | "b", or one
// string alone, gives 0. On failure the values are cleared and the flag is 0, so no partial result
// is left.
ovx_return_t ovx_cfg_parse_filter_expr(const std::string& text, std::vector<std::string>* values, ovx_u8* and_flag) {
  values->clear();
  *and_flag = 0;
  char connector = 0;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  auto fail = [&] {
    values->clear();
    *and_flag = 0;
    return OVX_FAILURE;
  };
  for (;;) {
    skip();
    // Each round must begin with an opening quote, which also refuses an empty text and a
    // connector at the end.
    if (i >= text.size() || text[i] != '"') return fail();
    ++i;
    std::string value;
    for (;;) {
      if (i >= text.size()) return fail();
      if (text[i] == '"') {
        // A doubled quote inside a string stands for one quote character and does not end it:
        // "a""b" is the single value a"b.
        if (i + 1 < text.size() && text[i + 1] == '"') {
          value += '"';
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      value += text[i++];
    }
    if (value.empty()) return fail();
    values->push_back(std::move(value));
    skip();
    if (i >= text.size()) break;
    const char c = text[i];
    // connector stays 0 until the first one is read; after that a different one fails, so & and |
    // cannot be mixed.
    if ((c != '&' && c != '|') || (connector != 0 && c != connector)) return fail();
    connector = c;
    ++i;
  }
  *and_flag = connector == '&' ? 1 : 0;
  return OVX_SUCCESS;
}

// All or nothing: one bad entry refuses the list, and out stays empty because the rules are
// gathered locally until every entry has passed. An empty request succeeds with has_filters false.
// The cause is written only on failure.
ovx_return_t ovx_cfg_build_filter_list(const ovx_app_add_list_st& request, ovx_app_filter_list_st* out,
                                       bool* has_filters, ovx_u16* cause) {
  *out = ovx_app_filter_list_st{};
  *has_filters = false;
  if (request.entries.empty()) return OVX_SUCCESS;
  ovx_app_filter_list_st list;
  list.combination = request.value;
  for (const ovx_app_add_entry_st& f : request.entries) {
    const ovx_u8 field = f.value1, match = f.value2;
    bool ok = match == 1 || match == 2;
    // Fields 1 and 3 take match type 1 only, field 2 also needs a header name, and field 4 takes
    // either match type. Any other field is refused.
    switch (field) {
      case 1:
      case 3: ok = ok && match == 1; break;
      case 2: ok = ok && !f.first.text.empty(); break;
      case 4: break;
      default: ok = false;
    }
    ovx_app_filter_rule_st rule;
    rule.field_type = field;
    rule.match_type = match;
    if (field == 2) rule.header_name = f.first.text;
    ok = ok && ovx_cfg_parse_filter_expr(f.second.text, &rule.values, &rule.and_flag) == OVX_SUCCESS;
    // Strings joined by "&" only make sense where one value can contain several of them.
    if (ok && rule.and_flag == 1 && !((field == 2 || field == 4) && match == 2)) ok = false;
    if (!ok) {
      *cause = OVX_CAUSE_INVALID_FILTER;
      return OVX_FAILURE;
    }
    list.rules.push_back(std::move(rule));
  }
  *out = std::move(list);
  *has_filters = true;
  return OVX_SUCCESS;
}

// Returns true when the request was one of the two handled here, even if it was refused; the
// outcome is in the pdb and the confirmation. False leaves the message untouched for another
// handler.
bool ovx_cfg_apps_dispatch(ovx_cfg_pdb_st* pdb) {
  switch (pdb->glb->current_api_msg->api_id) {
    case OVX_APP_ADD_REQ:
      app_add_hdlr(pdb);
      return true;
    case OVX_APP_REMOVE_REQ:
      app_remove_hdlr(pdb);
      return true;
    default:
      return false;
  }
}
