// The line requests of the configuration module: self identities (api 24), registrar and
// registration settings (25), line parameters (35) and the line-settings query (28, answered
// by 30). Line id 255 stands for every line.
#include <algorithm>

#include "ims/call/call.h"
#include "ims/engine/es.h"
#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/report.h"
#include "ims/runtime/sdp.h"
#include "ims/signalling/cfg_network.h"
#include "ims/signalling/servers.h"
#include "ims/signalling/src/cfg_handlers.h"
#include "ims/signalling/src/shared_values.h"
#include "ims/signalling/ssa.h"
#include "ims/signalling/src/regm.h"

namespace {

// Range checks test for this value first, since 255 compared with Max_lines could otherwise be
// refused as an invalid line id.
constexpr ovx_u8 kAllLines = 255;
// Both validators refuse an action greater than kActionDelete, so delete has to stay the highest
// accepted code if actions are added.
constexpr ovx_u8 kActionAdd = 0, kActionModify = 1, kActionDelete = 2;
// Line values in seconds that are stored in milliseconds.
constexpr ovx_u32 kMaxSeconds = 4294967;

// Self-identity bits.
constexpr ovx_u8 kIdAction = 0x01, kIdAddress = 0x02, kIdPriority = 0x04, kIdName = 0x08, kIdDefaults = 0x10,
                 kIdKey = 0x20, kIdPassword = 0x40, kIdRealm = 0x80;
// Registration-settings bits.
constexpr ovx_u8 kRegMode = 0x01, kRegDuration = 0x02, kRegSecond = 0x04, kRegRefresh = 0x08;
// Line-parameter bits.
constexpr ovx_u16 kParSubscription = 0x001, kParQosSignalling = 0x020, kParQosMedia = 0x040, kParAudio = 0x400,
                  kParVideo = 0x800;
// Line-settings bits.
constexpr ovx_u32 kLsProxy = 0x001, kLsRegistrar = 0x002, kLsProxyMode = 0x004, kLsIdentity = 0x008,
                  kLsName = 0x010, kLsDefaults = 0x020, kLsKey = 0x040, kLsPassword = 0x080, kLsRegMode = 0x100,
                  kLsRegDuration = 0x200, kLsRegistrar2 = 0x400, kLsRouting = 0x8000000, kLsValid = 0x10000000;

// Cuts the text to OVX_MAX_STR_LEN characters; a shorter or empty one passes unchanged.
ovx_string_st counted(const std::string& text) {
  ovx_string_st s;
  s.text = text.substr(0, OVX_MAX_STR_LEN);
  return s;
}

// While a registration is in one of these states its outcome is open, so deleting the identity or
// the registrar behind it is refused.
bool in_progress(ovx_u8 state) {
  return state == OVX_RGM_01_AWT_REG_RESP || state == OVX_RGM_04_AWT_AUTH_RESP || state == OVX_RGM_05_AWT_DEREG_RESP;
}

// Gives nullptr both for an id outside the table and for a failed fetch, so callers can pass an
// unchecked id and need a single null test. An id that stands for all lines must be expanded
// before it gets here.
ovx_line_data_st* fetch_line(ovx_cfg_pdb_st* pdb, ovx_u8 id) {
  ovx_line_data_st* line = nullptr;
  ovx_u16 ecode = 0;
  if (id >= OVX_CFG_MAX_LINES || ovx_dbm_fetch_line_data(pdb->glb, id, &line, &ecode) != OVX_SUCCESS) return nullptr;
  return line;
}

// Equality is whatever ovx_dbm_compare_address decides, the same test that delete_line_user and
// contexts_of use, so the checks and the later changes agree on which entry is meant.
bool has_user(const ovx_line_data_st* line, const ovx_address_st& a) {
  return std::any_of(line->users.begin(), line->users.end(),
                     [&](const ovx_line_user_st& u) { return ovx_dbm_compare_address(u.user, a); });
}

// The registration contexts of the user on the line (the contexts whose line list has it).
std::vector<ovx_rgm_reg_st*> contexts_of(ovx_rgm_pdb_st* rp, const ovx_address_st& user, ovx_u8 line) {
  // Matches are collected before the caller acts on them: end_registration_on_line edits line
  // lists and de-registers contexts while it walks this vector, not regs itself. The pointers
  // refer to the entries inside regs.
  std::vector<ovx_rgm_reg_st*> out;
  if (rp->rgm == nullptr) return out;
  for (ovx_rgm_reg_st& r : rp->rgm->regs) {
    if (r.base == nullptr || !ovx_dbm_compare_address(r.base->user, user)) continue;
    if (std::find(r.lines.begin(), r.lines.end(), line) != r.lines.end()) out.push_back(&r);
  }
  return out;
}

// A registration of the user is awaiting a response, an authentication or its de-registration.
bool registration_ongoing(ovx_rgm_pdb_st* rp, const ovx_address_st& user) {
  // Unlike contexts_of this ignores the line list, so a registration in progress on one line also
  // blocks deleting the user from another.
  if (rp->rgm == nullptr) return false;
  return std::any_of(rp->rgm->regs.begin(), rp->rgm->regs.end(), [&](const ovx_rgm_reg_st& r) {
    return r.base != nullptr && ovx_dbm_compare_address(r.base->user, user) && in_progress(r.state);
  });
}

// The line leaves the context's line list; its applications hear that the registration no
// longer covers it (a failure with cause 59, so that the cause reaches them).
void remove_line_from_rgm(ovx_rgm_pdb_st* rp, ovx_rgm_reg_st* ctx, ovx_u8 line) {
  // The line must be out of the list before the copy in base is rebuilt below, or the copy would
  // still name it.
  ctx->lines.erase(std::remove(ctx->lines.begin(), ctx->lines.end(), line), ctx->lines.end());
  // The array in base takes at most 8 lines: with 10 lines left in the list, num_lines becomes 8
  // and the first eight are copied.
  ctx->base->num_lines = static_cast<ovx_u8>(std::min<std::size_t>(ctx->lines.size(), 8));
  std::copy_n(ctx->lines.begin(), ctx->base->num_lines, ctx->base->lines);
  ovx_rgm_report_st r;
  r.flags = 0x02 | 0x08;
  r.result = 0;
  r.cause = ovx_cause::kLineNotConfigured;
  r.line = line;
  rp->ctx = ctx;
  (void)ovx_rgm_report_to_apps(rp, ctx, r);
}

// Ends the user's registration on the line: a context that serves only this line is
// de-registered and released, otherwise the line leaves it.
void end_registration_on_line(ovx_rgm_pdb_st* rp, const ovx_address_st& user, ovx_u8 line, bool every_line) {
  // Calls of the user on the line are cleared while the context still covers it; only then is the
  // registration ended or narrowed.
  for (ovx_rgm_reg_st* ctx : contexts_of(rp, user, line)) {
    (void)ovx_cfg_clear_user_calls(rp->glb, user, line, true);
    if (every_line || ctx->lines.size() <= 1) {
      (void)ovx_rgm_force_deregister(rp, ctx);
    } else {
      remove_line_from_rgm(rp, ctx, line);
    }
  }
}

void add_line_user(ovx_cfg_pdb_st* pdb, ovx_line_data_st* line, const ovx_address_st& a) {
  ovx_u16 ecode = 0;
  // The flag is raised only when the database accepted the address; after a failed add reg_flags
  // stay as they were.
  if (ovx_dbm_add_user_to_line(pdb->glb, line->line_id, &a, &ecode) == OVX_SUCCESS) {
    ovx_cfg_trace(pdb, 330, {line->line_id});
    line->reg_flags |= OVX_LINE_USER;
  }
  if (pdb->cfg->ims_mode == 1) {
    // The start-up check reads pdb->line_id to see whether this line's servers are open, so it has
    // to be set before the call.
    pdb->line_id = line->line_id;
    ovx_cfg_global_init_check(pdb);
  }
}

void delete_line_user(ovx_cfg_pdb_st* pdb, ovx_line_data_st* line, const ovx_address_st& a) {
  const auto it = std::find_if(line->users.begin(), line->users.end(),
                               [&](const ovx_line_user_st& u) { return ovx_dbm_compare_address(u.user, a); });
  // A line without the user is left alone. A delete for every line needs this, as validation only
  // requires that at least one of them has the address.
  if (it == line->users.end()) return;
  // Traced before the deletion because the position is computed from an iterator into the list
  // that is about to shrink.
  ovx_cfg_trace(pdb, 330, {line->line_id, static_cast<ovx_u32>(it - line->users.begin())});
  ovx_u16 ecode = 0;
  (void)ovx_dbm_delete_user_from_line(pdb->glb, line->line_id, &a, &ecode);
  // The user flag follows the list, so that a line without users can be released.
  if (line->users.empty()) line->reg_flags &= static_cast<ovx_u8>(~OVX_LINE_USER);
}

// A line with neither proxy, users, registrar nor the keep flag is freed; authentication data
// alone does not keep it.
void release_line_if_unused(ovx_cfg_pdb_st* pdb, ovx_u8 id) {
  // The caller's pointer to this line may be dead after this call, so it must be the last step
  // done on a line.
  const ovx_line_data_st* line = fetch_line(pdb, id);
  constexpr ovx_u8 keep = OVX_LINE_PROXY | OVX_LINE_USER | OVX_LINE_REGISTRAR | OVX_LINE_KEEP;
  if (line == nullptr || (line->reg_flags & keep) != 0) return;
  // The line goes first, then everything that mirrors it: the adapter's credentials, the adapter's
  // proxy settings and the module's own table entry. A mirror left behind would describe a line
  // that no longer exists.
  ovx_u16 ecode = 0;
  (void)ovx_dbm_dealloc_line_data(pdb->glb, id, &ecode);
  if (ovx_ssa_glb_data_st* ssa = ovx_ssa_data(pdb->glb); ssa != nullptr && id < ssa->line_auth.size()) {
    ssa->line_auth[id] = ovx_ssa_line_auth_st{};
  }
  ovx_cfg_sync_line_proxy(pdb->glb, id, nullptr);
  pdb->lines[id] = nullptr;
  pdb->line_present[id] = 0;
  ovx_cfg_trace(pdb, 333, {id});
}

// The lines a request names: every present line for 255, otherwise the line when it exists.
std::vector<ovx_line_data_st*> target_lines(ovx_cfg_pdb_st* pdb, ovx_u8 id) {
  // An empty result means that no named line exists; the line-parameter handler relies on that to
  // refuse the request.
  std::vector<ovx_line_data_st*> out;
  if (id != kAllLines) {
    if (ovx_line_data_st* line = fetch_line(pdb, id)) out.push_back(line);
    return out;
  }
  // The scan stops at the smaller of the configured and the built-in limit, and gaps between
  // present lines are skipped.
  const ovx_u8 n = std::min<ovx_u8>(pdb->cfg->Max_lines, OVX_CFG_MAX_LINES);
  for (ovx_u8 i = 0; i < n; ++i) {
    if (ovx_line_data_st* line = fetch_line(pdb, i)) out.push_back(line);
  }
  return out;
}

// Gives ids whether or not the lines exist, unlike target_lines, so that an add can be checked
// against lines not yet created. Callers must test the fetched line for null.
std::vector<ovx_u8> line_ids(ovx_cfg_pdb_st* pdb, ovx_u8 id) {
  std::vector<ovx_u8> out;
  if (id != kAllLines) {
    out.push_back(id);
  } else {
    for (ovx_u8 i = 0; i < std::min<ovx_u8>(pdb->cfg->Max_lines, OVX_CFG_MAX_LINES); ++i) out.push_back(i);
  }
  return out;
}

// Self-identity and registration settings are taken in IMS mode only, and not while the
// network manager's network state (the first word of its data) is 2 or 3.
enum class Gate { kProcess, kConfirm, kRefuse };
Gate line_request_gate(ovx_cfg_pdb_st* pdb) {
  // The mode is tested first, so outside IMS mode the request is confirmed without a look at the
  // network manager.
  if (pdb->cfg->ims_mode != 1) return Gate::kConfirm;
  void* nm = nullptr;
  ovx_u16 ecode = 0;
  // When the network manager has no data the request is processed; only a known state of 2 or 3
  // refuses it.
  if (ovx_dbm_get_module_glb_data(pdb->glb, OVX_INT_MODULE_NM, &nm, &ecode) == OVX_SUCCESS && nm != nullptr) {
    const ovx_u32 state = *static_cast<const ovx_u32*>(nm);
    if (state == 2 || state == 3) return Gate::kRefuse;
  }
  return Gate::kProcess;
}

// Returns false for two different outcomes. A request that is merely confirmed leaves pdb->result
// untouched, while a refused one goes through ovx_cfg_refuse, so callers turn pdb->result into
// their return value instead of assuming failure.
bool gate_passes(ovx_cfg_pdb_st* pdb) {
  switch (line_request_gate(pdb)) {
    case Gate::kConfirm:
      return false;
    case Gate::kRefuse:
      ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
      return false;
    default:
      return true;
  }
}

// --- Self identities -------------------------------------------------------------------------

bool validate_self_id(ovx_cfg_pdb_st* pdb, const ovx_set_self_id_req_st& req, ovx_u8 action, ovx_address_st* a) {
  ovx_cfg_trace(pdb, 296, {req.bit_mask, req.line_id, action});
  const ovx_cfg_module_data_st* c = pdb->cfg;
  if (action > kActionDelete) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
    return false;
  }
  // Ids run from 0 to Max_lines - 1, with the every-line id let through as an exception.
  if (req.line_id != kAllLines && req.line_id >= c->Max_lines) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidLineId);
    return false;
  }
  // Without an address only the name, default settings or credentials can change, and these need
  // no checks on the user lists.
  if ((req.bit_mask & kIdAddress) == 0) return true;
  ovx_cfg_trace(pdb, 300, {a->address_type});
  if (ovx_cmn_validate_address(pdb->glb, a) != OVX_SUCCESS) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAddress);
    return false;
  }
  // The whole set of lines is checked before anything is changed, so one full line refuses an add
  // for every line and none of them ends up with the user.
  if (action == kActionAdd) {
    for (ovx_u8 id : line_ids(pdb, req.line_id)) {
      const ovx_line_data_st* line = fetch_line(pdb, id);
      // A line that does not exist yet has no users to clash with; the handler creates it after
      // validation.
      if (line == nullptr) continue;
      if (has_user(line, *a)) {
        // Adding an address that is already there makes sense only when the request also carries a
        // priority; otherwise it is refused as a plain duplicate.
        if ((req.bit_mask & kIdPriority) == 0) {
          ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
          return false;
        }
        continue;  // the line keeps its one copy
      }
      // With a limit of 4, a line with 3 users passes (3 + 1 = 4) and a line with 4 is refused (5
      // > 4). Lines that already have the user skipped this test above, as they do not grow.
      if (line->users.size() + 1 > c->max_users_per_line) {
        ovx_cfg_trace(pdb, 329, {id, static_cast<ovx_u32>(line->users.size())});
        ovx_cfg_refuse(pdb, ovx_cause::kMaxUsersExceeded);
        return false;
      }
    }
  } else if (action == kActionDelete) {
    // For the every-line id a single line with the address is enough; only when no line has it is
    // the delete refused.
    bool found = false;
    for (ovx_u8 id : line_ids(pdb, req.line_id)) {
      const ovx_line_data_st* line = fetch_line(pdb, id);
      found = found || (line != nullptr && has_user(line, *a));
    }
    if (!found) {
      ovx_cfg_refuse(pdb, ovx_cause::kUserNotFound);
      return false;
    }
    ovx_u16 rgm_ecode = 0;
    ovx_rgm_pdb_st rp = ovx_rgm_make_pdb(pdb->glb, pdb->msg, &rgm_ecode);
    // Checked before any line is touched, because the delete would otherwise end a registration
    // whose response is still to come.
    if (registration_ongoing(&rp, *a)) {
      ovx_cfg_trace(pdb, 318, {OVX_SET_SELF_ID_REQ, 0, ovx_cause::kRegistrationOngoing});
      ovx_cfg_refuse(pdb, ovx_cause::kRegistrationOngoing);
      return false;
    }
  }
  return true;
}

// The adapter's copy of a line's credentials for requests other than REGISTER.
void sync_line_auth(ovx_cfg_pdb_st* pdb, ovx_u8 id, const ovx_line_data_st* line) {
  ovx_ssa_glb_data_st* ssa = ovx_ssa_data(pdb->glb);
  if (ssa == nullptr || id >= OVX_CFG_MAX_LINES) return;
  // The table grows on demand: id 5 on a table of 2 entries resizes it to 6, and the entries in
  // between are default ones.
  if (ssa->line_auth.size() <= id) ssa->line_auth.resize(id + 1u);
  ovx_ssa_line_auth_st& a = ssa->line_auth[id];
  // Cleared before filling, so that a credential removed from the line does not survive here. A
  // null line therefore leaves an empty record.
  a = ovx_ssa_line_auth_st{};
  if (line == nullptr) return;
  // Only the three credential bits are taken over; the proxy, user and registrar bits have no
  // meaning in this copy.
  a.flags = line->reg_flags & (OVX_LINE_AUTH_KEY | OVX_LINE_AUTH_PASSWORD | OVX_LINE_REALM);
  a.user = line->auth_key;
  a.password = line->auth_password;
  a.realm = line->realm;
}

void copy_text(std::string* to, const ovx_string_st& from) { *to = from.text.substr(0, OVX_MAX_STR_LEN); }

void apply_line_texts(ovx_cfg_pdb_st* pdb, const ovx_set_self_id_req_st& req, ovx_u8 action, ovx_line_data_st* l) {
  // With the modify action neither flag is set, so a modify request changes only the default
  // settings; the name and credentials react to add and delete alone.
  const bool add = action == kActionAdd, del = action == kActionDelete;
  if ((req.bit_mask & kIdName) != 0 && (add || del)) {
    if (add) copy_text(&l->self_name, req.display_name);
    else l->self_name.clear();
    // A deleted name leaves call control an empty one, not the old.
    ovx_cc_set_line_display_name(pdb->glb, l->line_id, counted(l->self_name));
    ovx_cfg_trace(pdb, 331, {l->line_id});
  }
  if ((req.bit_mask & kIdDefaults) != 0) {
    // Only bit 0 is replaced: stored 0x06 with a requested 1 becomes 0x07, and 0x07 with any other
    // requested value goes back to 0x06.
    l->self_default_settings = static_cast<ovx_u8>((l->self_default_settings & ~0x01) | (req.default_settings == 1));
    ovx_cfg_trace(pdb, 332, {l->line_id, l->self_default_settings});
  }
  // Stores or clears one credential together with its flag. With needs_text an added empty text
  // drops the flag, so an empty password counts as none, whereas an empty key or realm is still
  // flagged as set. A delete ignores the text in the request.
  auto set = [&](ovx_u8 bit, std::string* field, const ovx_string_st& value, ovx_u8 flag, bool needs_text) {
    if ((req.bit_mask & bit) == 0 || !(add || del)) return;
    if (add) {
      copy_text(field, value);
      if (!needs_text || !field->empty()) l->reg_flags |= flag;
      else l->reg_flags &= static_cast<ovx_u8>(~flag);
    } else {
      field->clear();
      l->reg_flags &= static_cast<ovx_u8>(~flag);
    }
  };
  set(kIdKey, &l->auth_key, req.text_20, OVX_LINE_AUTH_KEY, false);
  set(kIdPassword, &l->auth_password, req.text_40, OVX_LINE_AUTH_PASSWORD, true);
  set(kIdRealm, &l->realm, req.text_80, OVX_LINE_REALM, false);
  // Done once, after all three fields and their flags are settled, so that the adapter does not
  // receive a half-changed set.
  if ((req.bit_mask & (kIdKey | kIdPassword | kIdRealm)) != 0) sync_line_auth(pdb, l->line_id, l);
}

}  // namespace

// Rebuilds the adapter's proxy settings for one line from scratch. Passing a null line, as
// release_line_if_unused does, resets them to no proxy.
void ovx_cfg_sync_line_proxy(ovx_glb_pdb_st* glb, ovx_u8 id, const ovx_line_data_st* line) {
  ovx_ssa_glb_data_st* ssa = ovx_ssa_data(glb);
  if (ssa == nullptr || id >= OVX_CFG_MAX_LINES) return;
  if (ssa->line_calls.size() <= id) ssa->line_calls.resize(id + 1u);
  ovx_ssa_line_call_settings_st& l = ssa->line_calls[id];
  l.proxy_configured = false;
  l.proxy_host.clear();
  // 5060 is the standard SIP port; it stays in force when the proxy's own port is 0.
  l.proxy_port = 5060;
  if (line == nullptr || (line->reg_flags & OVX_LINE_PROXY) == 0) return;
  // The host name is in place before the address conversion, whose status is ignored. Whatever
  // text stands there afterwards decides whether the proxy counts as configured.
  l.proxy_host = line->proxy.host_name.text;
  (void)ovx_ssa_convert_from_IP_addr(line->proxy, &l.proxy_host);
  l.proxy_configured = !l.proxy_host.empty();
  if (line->proxy.port != 0) l.proxy_port = line->proxy.port;
}

// One user on one line is enough, and the full table is scanned up to OVX_CFG_MAX_LINES, whatever
// Max_lines says.
bool ovx_cfg_check_lines_ready(ovx_cfg_pdb_st* pdb) {
  for (ovx_u8 i = 0; i < OVX_CFG_MAX_LINES; ++i) {
    const ovx_line_data_st* line = fetch_line(pdb, i);
    if (line != nullptr && !line->users.empty()) return true;
  }
  return false;
}

// Ready means that the first byte of the media manager's data is 1; a module without data counts
// as not ready.
bool ovx_cfg_media_manager_ready(ovx_glb_pdb_st* glb) {
  void* data = nullptr;
  ovx_u16 ecode = 0;
  if (ovx_dbm_get_module_glb_data(glb, OVX_INT_MODULE_MMI, &data, &ecode) != OVX_SUCCESS || data == nullptr) {
    return false;
  }
  return *static_cast<const ovx_u8*>(data) == 1;
}

void ovx_cfg_global_init_check(ovx_cfg_pdb_st* pdb) {
  ovx_u16 ecode = 0;
  ovx_glb_data_st* g = pdb->glb->glb_data;
  // Each added identity leads here in IMS mode, so once initialisation is complete the call must
  // do nothing.
  if (g->init_complete != 0) return;
  if (!ovx_cfg_check_lines_ready(pdb)) {
    ovx_cmn_raise_error(pdb->glb, &ecode, OVX_ERR_INIT_CONDITIONS, nullptr);
    return;
  }
  // The flag stays 0 while the media manager is not ready, which is what lets a later identity
  // pass the early return above and try again.
  g->init_complete = ovx_cfg_media_manager_ready(pdb->glb) ? 1 : 0;
  ovx_cfg_trace(pdb, 68, {pdb->cfg->config_data_init_complete, g->init_complete});
  // While the media manager is not ready the check runs again with the next identity: servers
  // that are already open stay as they are (opening them again would leak the open sockets).
  const ovx_u16* slots = pdb->cfg->per_mode_transport;
  bool open = std::any_of(slots, slots + 3, [](ovx_u16 s) { return s < OVX_SSA_NO_SERVER; });
  // With per-line transport the shared slots say nothing about this line, so its own servers_open
  // mark replaces the result.
  if (pdb->cfg->per_line_transport == 2) {
    const ovx_line_data_st* line = fetch_line(pdb, pdb->line_id);
    open = line != nullptr && line->servers_open == 1;
  }
  if (!open && ovx_cfg_open_nw_servers(pdb, pdb->cfg->self_transport_mode) != OVX_SUCCESS) {
    ovx_cmn_raise_error(pdb->glb, &ecode, OVX_ERR_OPEN_SERVERS, nullptr);
  }
  ovx_port_context_st* port = nullptr;
  if (ovx_dbm_get_port_data(pdb->glb, &port) != OVX_SUCCESS || port == nullptr) {
    ovx_cmn_raise_error(pdb->glb, &ecode, OVX_ERR_NO_PORT_DATA, nullptr);
    return;
  }
  if (ovx_es_init_completed(port, &ecode) != OVX_SUCCESS) {
    ovx_cmn_raise_error(pdb->glb, &ecode, OVX_ERR_INIT_COMPLETION, nullptr);
    return;
  }
  // Reached only when the port data was found and the engine accepted the completion step; either
  // failure returns earlier.
  ovx_cfg_engine_ready(pdb->glb);
}

void ovx_cfg_init_line_data(const ovx_cfg_module_data_st* cfg, ovx_line_data_st* line) {
  // A missing configuration is treated like a non-IMS one, which leaves the duration and all
  // timers at 0.
  const bool ims = cfg != nullptr && cfg->ims_mode == 1;
  line->registration_mode = 2;
  // The duration is in milliseconds, as modify_registration copies it into duration_ms: 600000000
  // ms is 600000 seconds.
  line->registration_duration = ims ? 600000000 : 0;
  line->sip_t1_ms = ims ? 2000 : 0;
  line->sip_t2_ms = ims ? 16000 : 0;
  // In IMS mode 128000 is 64 times the 2000 ms T1 above, the usual SIP transaction timeout.
  line->txn_timeout_ms[0] = line->txn_timeout_ms[1] = ims ? 128000 : 0;
}

ovx_return_t ovx_cfg_set_self_id(ovx_cfg_pdb_st* pdb) {
  // Outside IMS mode this ends with success although nothing was stored, because pdb->result is
  // then left as it came in.
  if (!gate_passes(pdb)) return pdb->result == 1 ? OVX_SUCCESS : OVX_FAILURE;
  const auto* req = ovx_cfg_request_payload<ovx_set_self_id_req_st>(pdb);
  if (req == nullptr) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
    return OVX_FAILURE;
  }
  // A request that does not carry an action counts as an add.
  const ovx_u8 action = (req->bit_mask & kIdAction) != 0 ? req->action : kActionAdd;
  // The validator takes the address by non-const pointer, so it works on a copy; that same copy is
  // then the one stored, compared and deleted below.
  ovx_address_st address = req->public_address;
  if (!validate_self_id(pdb, *req, action, &address)) return OVX_FAILURE;

  std::vector<ovx_u8> affected;
  if ((req->bit_mask & kIdAddress) != 0) {
    ovx_u16 rgm_ecode = 0;
    ovx_rgm_pdb_st rp = ovx_rgm_make_pdb(pdb->glb, pdb->msg, &rgm_ecode);
    if (req->line_id == kAllLines) {
      // Only an add depends on this scan succeeding; a delete carries on with the lines that
      // target_lines can find.
      if (ovx_cfg_scan_lines(pdb, action == kActionAdd ? 1 : 0) != OVX_SUCCESS && action == kActionAdd) {
        // A cause already set by the scan is more precise and is kept.
        if (pdb->cause == 0) pdb->cause = ovx_cause::kInsufficientResources;
        pdb->result = 0;
        return OVX_FAILURE;
      }
      for (ovx_line_data_st* line : target_lines(pdb, kAllLines)) {
        if (action == kActionAdd) {
          add_line_user(pdb, line, address);
        } else if (action == kActionDelete) {
          end_registration_on_line(&rp, address, line->line_id, true);
          delete_line_user(pdb, line, address);
          affected.push_back(line->line_id);
        }
      }
    } else if (action == kActionAdd) {
      if (ovx_cfg_get_line(pdb, req->line_id, 1) != OVX_SUCCESS) {
        ovx_cfg_refuse(pdb, ovx_cause::kInsufficientResources);
        return OVX_FAILURE;
      }
      add_line_user(pdb, fetch_line(pdb, req->line_id), address);
    } else if (action == kActionDelete) {
      if (ovx_line_data_st* line = fetch_line(pdb, req->line_id)) {
        // The registration ends while the line still lists the user; the list entry is removed
        // afterwards.
        end_registration_on_line(&rp, address, req->line_id, false);
        delete_line_user(pdb, line, address);
        // The id is remembered, not the pointer, as the release at the end fetches the line again
        // and may free it.
        affected.push_back(req->line_id);
      }
    }
  }
  if ((req->bit_mask & kIdName) != 0) ovx_cfg_trace(pdb, 346, {action});
  // Comes after the address step so that lines just created by an add also get their name and
  // credentials, and before the release so that the pointers used here are still valid.
  for (ovx_line_data_st* line : target_lines(pdb, req->line_id)) apply_line_texts(pdb, *req, action, line);
  for (ovx_u8 id : affected) release_line_if_unused(pdb, id);
  return OVX_SUCCESS;
}

// --- Registrar and registration settings -----------------------------------------------------

namespace {

// Port 0 does not count as a system port: in an add it means that the configured proxy_port is to
// be used.
bool system_port(ovx_u16 port) { return port >= 1 && port <= 1023; }

// The add check; it applies only with per-line transport to a line that exists.
void validate_registrar_add(ovx_cfg_pdb_st* pdb, const ovx_set_registration_req_st& req, ovx_u8 id) {
  const ovx_line_data_st* line = fetch_line(pdb, id);
  if (pdb->cfg->per_line_transport != 2 || line == nullptr) return;
  if (system_port(req.registrar.port) || ((req.bit_mask & kRegSecond) != 0 && system_port(req.address_04.port))) {
    ovx_cfg_refuse(pdb, ovx_cause::kPortOutOfRange);
  } else {
    // The mode that will apply after the add is checked: the requested one, or the line's present
    // one if the request has none.
    const ovx_u8 mode = (req.bit_mask & kRegMode) != 0 ? req.registration_mode : line->registration_mode;
    // Line transport 2 or 3 accepts every mode, and mode 2 fits every transport. Otherwise both
    // must be equal: transport 0 with mode 1 is refused, transport 1 with mode 1 passes.
    if (line->transport_mode != 2 && line->transport_mode != 3 && mode != 2 && mode != line->transport_mode) {
      ovx_cfg_refuse(pdb, ovx_cause::kTransportMismatch);
      return;
    }
  }
  // A line that has a registrar must lose it by a delete, or be changed by a modify, before
  // another add is accepted.
  if ((line->reg_flags & OVX_LINE_REGISTRAR) != 0) ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
}

void validate_registrar_delete(ovx_cfg_pdb_st* pdb, ovx_u8 id, bool named) {
  const ovx_line_data_st* line = fetch_line(pdb, id);
  if (line == nullptr) {
    ovx_cfg_refuse(pdb, ovx_cause::kLineNotConfigured);
    return;
  }
  // Only a delete that names the line requires a registrar on it; in a delete for every line,
  // those without one must not spoil the request.
  if (named && (line->reg_flags & OVX_LINE_REGISTRAR) == 0) ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
  ovx_u16 rgm_ecode = 0;
  ovx_rgm_pdb_st rp = ovx_rgm_make_pdb(pdb->glb, pdb->msg, &rgm_ecode);
  for (const ovx_line_user_st& u : line->users) {
    // Only registrations that cover this line matter here, so one in progress elsewhere does not
    // block the delete.
    for (ovx_rgm_reg_st* ctx : contexts_of(&rp, u.user, id)) {
      if (in_progress(ctx->state)) {
        ovx_cfg_trace(pdb, 318, {OVX_SET_REGISTRATION_REQ, 0, ovx_cause::kRegistrationOngoing});
        ovx_cfg_refuse(pdb, ovx_cause::kRegistrationOngoing);
      }
    }
  }
}

bool validate_registration(ovx_cfg_pdb_st* pdb, const ovx_set_registration_req_st& req) {
  ovx_cfg_trace(pdb, 303, {req.line_id, req.action, req.bit_mask});
  const ovx_cfg_module_data_st* c = pdb->cfg;
  if (req.action > kActionDelete) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
    return false;
  }
  // Refresh times are kept in milliseconds.
  if ((req.bit_mask & kRegRefresh) != 0 && req.value_08 > kMaxSeconds) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidTimer);
    return false;
  }
  if (req.line_id == kAllLines) {
    const ovx_u8 n = std::min<ovx_u8>(c->Max_lines, OVX_CFG_MAX_LINES);
    // The line checks return nothing and report through pdb->validity; the loop stops at the first
    // refusal, so later lines are not examined.
    for (ovx_u8 i = 0; i < n && pdb->validity == 1; ++i) {
      if (req.action == kActionAdd) validate_registrar_add(pdb, req, i);
      // Absent lines are skipped here because the delete check itself refuses a line that does not
      // exist.
      if (req.action == kActionDelete && fetch_line(pdb, i) != nullptr) validate_registrar_delete(pdb, i, false);
    }
    ovx_cfg_trace(pdb, 305, {pdb->validity});
    return pdb->validity == 1;
  }
  // The range test comes first. An add may name a line that does not exist yet, since the handler
  // creates it, while modify and delete need an existing one.
  if (req.line_id >= c->Max_lines) ovx_cfg_refuse(pdb, ovx_cause::kInvalidLineId);
  else if (req.action == kActionAdd) validate_registrar_add(pdb, req, req.line_id);
  else if (req.action == kActionDelete) validate_registrar_delete(pdb, req.line_id, true);
  else if (fetch_line(pdb, req.line_id) == nullptr) ovx_cfg_refuse(pdb, ovx_cause::kLineNotConfigured);
  ovx_cfg_trace(pdb, 306, {pdb->validity, pdb->cause});
  return pdb->validity == 1;
}

// Serves both the modify action and the optional part of an add. Each field changes only when its
// bit is set, so the others keep their values.
void modify_registration(ovx_cfg_pdb_st* pdb, const ovx_set_registration_req_st& req, ovx_line_data_st* line) {
  // Validation has capped the value at 4294967, so the product is at most 4294967000 and fits 32
  // bits; 4294968 seconds would already wrap.
  if ((req.bit_mask & kRegRefresh) != 0) line->refresh_time_ms = req.value_08 * 1000;
  if ((req.bit_mask & kRegDuration) != 0) line->registration_duration = req.registration_duration;
  if ((req.bit_mask & kRegMode) != 0) line->registration_mode = req.registration_mode;
  if ((req.bit_mask & kRegSecond) != 0) {
    line->registrar2 = req.address_04;
    if (line->registrar2.port == 0) line->registrar2.port = pdb->cfg->proxy_port;
    line->reg_flags |= OVX_LINE_REGISTRAR2;
  }
  ovx_cfg_trace(pdb, 336, {line->line_id, line->registration_mode, line->registration_duration});
  if ((req.bit_mask & kRegDuration) == 0) return;
  // Standing registrations of the line's users take a new duration at once.
  ovx_u16 rgm_ecode = 0;
  ovx_rgm_pdb_st rp = ovx_rgm_make_pdb(pdb->glb, pdb->msg, &rgm_ecode);
  for (const ovx_line_user_st& u : line->users) {
    for (ovx_rgm_reg_st* ctx : contexts_of(&rp, u.user, line->line_id)) {
      // Contexts that are not in the registered state, or already have this duration, are passed
      // over. When one context covers several lines of an every-line request, the first line
      // updates it and the next finds the duration equal, so no second REGISTER follows for the
      // same change.
      if (ctx->state != OVX_RGM_03_REGISTERED || ctx->duration_ms == line->registration_duration) continue;
      ctx->duration_ms = line->registration_duration;
      rp.ctx = ctx;
      (void)ovx_rgm_send_register(&rp, ctx);
    }
  }
}

void add_registrar(ovx_cfg_pdb_st* pdb, const ovx_set_registration_req_st& req, ovx_line_data_st* line) {
  line->registrar = req.registrar;
  // A registrar given without a port takes the configured proxy port, so the stored address need
  // not be completed later.
  if (line->registrar.port == 0) line->registrar.port = pdb->cfg->proxy_port;
  ovx_cfg_trace(pdb, 335, {line->line_id, line->registrar.type, line->registrar.port});
  line->reg_flags |= OVX_LINE_REGISTRAR;
  modify_registration(pdb, req, line);
}

void delete_registrar(ovx_cfg_pdb_st* pdb, ovx_line_data_st* line, bool every_line) {
  ovx_u16 rgm_ecode = 0;
  ovx_rgm_pdb_st rp = ovx_rgm_make_pdb(pdb->glb, pdb->msg, &rgm_ecode);
  // The loop runs on a copy, so it does not depend on the line's user list staying unchanged while
  // registrations are being ended.
  const std::vector<ovx_line_user_st> users = line->users;
  // Registrations end before the registrar addresses are wiped below, so the line still holds them
  // during the de-registration.
  for (const ovx_line_user_st& u : users) end_registration_on_line(&rp, u.user, line->line_id, every_line);
  line->registrar = ovx_transport_addr_st{};
  line->registrar2 = ovx_transport_addr_st{};
  ovx_cfg_trace(pdb, 335, {line->line_id, 0, 0});
  ovx_cfg_trace(pdb, 336, {line->line_id, 0, 0});
  line->reg_flags &= static_cast<ovx_u8>(~(OVX_LINE_REGISTRAR | OVX_LINE_REGISTRAR2));
  // Back to the value ovx_cfg_init_line_data gives a new line, the mode that fits every transport.
  line->registration_mode = 2;
  // Must stay last: without proxy, users or keep flag the line is freed here and the pointer may
  // no longer be used.
  release_line_if_unused(pdb, line->line_id);
}

}  // namespace

ovx_return_t ovx_cfg_set_registration_hdlr(ovx_cfg_pdb_st* pdb) {
  if (!gate_passes(pdb)) return pdb->result == 1 ? OVX_SUCCESS : OVX_FAILURE;
  ovx_cfg_trace(pdb, 68, {pdb->cfg->config_data_init_complete, pdb->glb->glb_data->init_complete});
  const auto* req = ovx_cfg_request_payload<ovx_set_registration_req_st>(pdb);
  if (req == nullptr) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
    return OVX_FAILURE;
  }
  // All named lines are validated before the first one changes, so a refused request leaves every
  // line as it was.
  if (!validate_registration(pdb, *req)) return OVX_FAILURE;
  // Only an add may create lines; modify and delete work on those that are present.
  if (req->action == kActionAdd) {
    if (req->line_id == kAllLines) {
      if (ovx_cfg_scan_lines(pdb, 1) != OVX_SUCCESS) {
        if (pdb->cause == 0) pdb->cause = ovx_cause::kInsufficientResources;
        pdb->result = 0;
        return OVX_FAILURE;
      }
    } else if (ovx_cfg_get_line(pdb, req->line_id, 1) != OVX_SUCCESS) {
      ovx_cfg_refuse(pdb, ovx_cause::kInsufficientResources);
      return OVX_FAILURE;
    }
  }
  // Collected after the creation step so that new lines are included. A delete may free a line,
  // which is harmless to the loop because each pointer is used in one pass only.
  for (ovx_line_data_st* line : target_lines(pdb, req->line_id)) {
    if (req->action == kActionAdd) add_registrar(pdb, *req, line);
    else if (req->action == kActionModify) modify_registration(pdb, *req, line);
    else delete_registrar(pdb, line, req->line_id == kAllLines);
  }
  return OVX_SUCCESS;
}

// --- Line parameters and the line query ------------------------------------------------------

ovx_return_t ovx_cfg_set_line_param_hdlr(ovx_cfg_pdb_st* pdb) {
  const auto* req = ovx_cfg_request_payload<ovx_set_line_param_req_st>(pdb);
  if (req == nullptr) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
    return OVX_FAILURE;
  }
  const ovx_u8 id = req->value;
  const std::vector<ovx_line_data_st*> lines = target_lines(pdb, id);
  // An every-line request is refused too when no line exists at all, rather than succeeding
  // without effect.
  if ((id != kAllLines && id >= pdb->cfg->Max_lines) || lines.empty()) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidLineId);
    return OVX_FAILURE;
  }
  // Bits 1 to 4 of the mask match values[1] to values[4], and a zero timer is refused. All are
  // tested before any line is written, so a bad one cannot leave some lines changed.
  for (int i = 1; i <= 4; ++i) {
    if ((req->bit_mask & (1u << i)) != 0 && req->values[i] == 0) {
      ovx_cfg_refuse(pdb, ovx_cause::kInvalidTimer);
      return OVX_FAILURE;
    }
  }
  // The subscription duration is kept in milliseconds.
  if ((req->bit_mask & kParSubscription) != 0 && req->values[0] > kMaxSeconds) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidTimer);
    return OVX_FAILURE;
  }
  for (ovx_line_data_st* line : lines) {
    if ((req->bit_mask & kParSubscription) != 0) line->subscription_duration_ms = req->values[0] * 1000;
    // The order of this table fixes which timer a bit sets: bit 0x02 puts values[1] into
    // sip_t1_ms, and bit 0x10 puts values[4] into txn_timeout_ms[1].
    ovx_u32* timers[4] = {&line->sip_t1_ms, &line->sip_t2_ms, &line->txn_timeout_ms[0], &line->txn_timeout_ms[1]};
    for (int i = 1; i <= 4; ++i) {
      if ((req->bit_mask & (1u << i)) != 0) *timers[i - 1] = req->values[i];
    }
    if ((req->bit_mask & kParQosSignalling) != 0) line->signalling_qos_mark = req->value_0020;
    if ((req->bit_mask & kParQosMedia) != 0) line->media_qos_mark = req->value_0040;
    if ((req->bit_mask & kParAudio) != 0) (void)ovx_cmn_clone_codec_list(pdb->glb, &line->audio_codecs, &req->audio_codecs);
    if ((req->bit_mask & kParVideo) != 0) (void)ovx_cmn_clone_codec_list(pdb->glb, &line->video_codecs, &req->video_codecs);
    // Call control is given the line once all requested fields are in place.
    ovx_cfg_give_line_to_cc(pdb->glb, *line);
  }
  return OVX_SUCCESS;
}

namespace {

// The requested fields of the line. The password goes only to a configured application: the
// default application (id 0) has no slot that vouches for it.
void fill_line_settings(ovx_cfg_pdb_st* pdb, ovx_u32 wanted, const ovx_line_data_st& l,
                        ovx_get_line_settings_resp_st* r) {
  const ovx_u32 app_id = pdb->glb->current_api_msg->app_id;
  // The mask collects what was really filled in and is returned in value1, so the application can
  // tell an absent field from an empty one.
  ovx_u32 mask = kLsValid;
  auto give = [&](ovx_u32 bit) {
    if ((wanted & bit) == 0) return false;
    mask |= bit;
    return true;
  };
  if (give(kLsProxy)) r->address1 = l.proxy;
  if (give(kLsRegistrar)) r->address2 = l.registrar;
  if (give(kLsProxyMode)) r->value2 = l.transport_mode;
  // The identity bit is given only when the line has a user, and the first user stands for the
  // line. Asking for 0x018 on a line without users therefore yields 0x10000010: valid and name,
  // but no identity.
  if ((wanted & kLsIdentity) != 0 && !l.users.empty()) {
    mask |= kLsIdentity;
    r->public_address = l.users.front().user;
  }
  if (give(kLsName)) r->text1 = counted(l.self_name);
  if (give(kLsDefaults)) r->value3 = l.self_default_settings;
  if (give(kLsKey)) r->text2 = counted(l.auth_key);
  if ((wanted & kLsPassword) != 0 && app_id != 0 && ovx_cfg_fetch_app_conf(pdb->glb, app_id) != nullptr) {
    mask |= kLsPassword;
    r->text3 = counted(l.auth_password);
  }
  if (give(kLsRegMode)) r->value4 = l.registration_mode;
  if (give(kLsRegDuration)) r->value5 = l.registration_duration;
  if (give(kLsRegistrar2)) r->address3 = l.registrar2;
  r->value1 = mask;
}

}  // namespace

ovx_return_t ovx_cfg_get_line_settings_hdlr(ovx_cfg_pdb_st* pdb) {
  // No separate confirmation is due, because this handler sends its own response below.
  pdb->cfm_due = 0;
  const ovx_api_header_st* h = pdb->glb->current_api_msg;
  const auto* req = ovx_cfg_request_payload<ovx_get_line_settings_req_st>(pdb);
  ovx_cfg_trace(pdb, 426, {req != nullptr ? req->value1 : 0u, req != nullptr ? req->value2 : 0u});
  // The checks do not return early: a refused query still goes on to send a response, just without
  // line settings in it.
  if (const ovx_u16 hc = ovx_cfg_header_cause(*h); hc != 0) ovx_cfg_refuse(pdb, hc);
  if (h->app_id != 0 && ovx_cmn_check_app_conf(pdb->glb, h->app_id) != OVX_SUCCESS) {
    ovx_cfg_refuse(pdb, ovx_cause::kAppNotRegistered);
  }
  if (req == nullptr) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
  } else if (ovx_cfg_scan_lines(pdb, 0) != OVX_SUCCESS) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidLineId);
  }
  const ovx_line_data_st* line = nullptr;
  // Past this test the payload is known to be present, since a null one was refused above; the
  // later uses of req and line depend on validity in the same way.
  if (pdb->validity == 1) {
    line = req->value2 < pdb->cfg->Max_lines ? fetch_line(pdb, req->value2) : nullptr;
    if (line == nullptr) {
      // An unknown line is marked directly, without ovx_cfg_refuse, so pdb->cause keeps the value
      // it had.
      pdb->validity = 0;
      pdb->result = 0;
    }
  }
  ovx_cfg_trace(pdb, 69, {pdb->validity, pdb->cause});
  // The default application's routing record is replaced only by a request that passed.
  if (pdb->validity == 1 && h->app_id == 0 && (req->value1 & kLsRouting) != 0 && !req->data.data.empty()) {
    ovx_cfg_replace_routing_record(pdb->cfg, req->data.data);
  }
  ovx_api_msg_st resp = ovx_clib_make_api_msg(OVX_GET_LINE_SETTINGS_RESP, OVX_INT_MODULE_CFG, OVX_MODULE_PA,
                                              h->call_id, h->app_id);
  // The payload is a variant; if the new message does not hold the line-settings response there is
  // nothing to fill, and the handler fails without sending.
  auto* r = std::get_if<ovx_get_line_settings_resp_st>(&resp.payload);
  if (r == nullptr) {
    pdb->result = 0;
    return OVX_FAILURE;
  }
  if (pdb->validity == 1) fill_line_settings(pdb, req->value1, *line, r);
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = pdb->glb;
  // The message points into the local resp, so it is valid only until this handler returns.
  m.payload = &resp.header;
  if (ovx_cfg_send_to_app(&m) != OVX_SUCCESS) {
    pdb->result = 0;
    return OVX_FAILURE;
  }
  ovx_cfg_trace(pdb, 318, {OVX_GET_LINE_SETTINGS_RESP, pdb->result, pdb->cause});
  // A refused query returns failure even though its response was delivered.
  return pdb->result == 1 ? OVX_SUCCESS : OVX_FAILURE;
}
