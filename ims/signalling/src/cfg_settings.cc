// The system-wide requests of the configuration module: the scale parameters (api 32, before
// init), the call parameters (23) and the system-settings query (27, answered by 29), with the
// header check and the cause names they share with the line and application requests.
#include <algorithm>
#include <cstring>

#include "ims/runtime/cmn.h"
#include "ims/runtime/log.h"
#include "ims/runtime/report.h"
#include "ims/signalling/src/cfg_handlers.h"
#include "ims/signalling/src/shared_values.h"

namespace {

// Upper limit for the stored block. Longer data is cut to its first 140 bytes before it is read,
// so a field that reaches past that point makes the record unreadable.
constexpr std::size_t kRoutingRecordSize = 140;

// System-settings bits.
constexpr ovx_u32 kSetDefault2 = 0x1, kSetNonImsAuth = 0x2, kSetDefault1 = 0x4, kSetMaxLines = 0x8,
                  kSetReserved = 0x1000, kSetSelfAddr = 0x4000, kSetAssocUris = 0x8000, kSetDeviceStrings = 0x10000,
                  kSetTransportMode = 0x20000, kSetSelfPort = 0x40000, kSetDefault0 = 0x80000, kSetConstant = 0x100000,
                  kSetQosMark = 0x200000, kSetValid = 0x8000000;

// Call-parameter bits.
constexpr ovx_u16 kCallDefaults = 0x0001, kCallQos = 0x0002, kCallCcTimer = 0x0800, kCallUserAgent = 0x1000,
                  kCallOptionsTimer = 0x2000;

// Reads a routing record as the application interface writes one: u8 kind; kind 1 an address
// with port; kind 2 a u8 and an address with port; kind 4 two u32. Big-endian.
class RecordReader {
 public:
  // Keeps a reference, not a copy, so the vector must outlive the reader.
  explicit RecordReader(const std::vector<ovx_u8>& b) : b_(b) {}
  // Every other read goes through this bound test or makes its own. A failed read does not move
  // the position.
  bool u8(ovx_u8* v) {
    if (pos_ + 1 > b_.size()) return false;
    *v = b_[pos_++];
    return true;
  }
  // The high byte comes first: 0x13 0xC4 gives 0x13C4, or 5060. A read that fails halfway has
  // already consumed a byte, so callers give up the whole record on the first false.
  bool u16(ovx_u16* v) {
    ovx_u8 hi = 0, lo = 0;
    if (!u8(&hi) || !u8(&lo)) return false;
    *v = static_cast<ovx_u16>(hi << 8 | lo);
    return true;
  }
  // The high half is widened before the shift so that no bits are lost: 00 01 00 02 gives 65538.
  bool u32(ovx_u32* v) {
    ovx_u16 hi = 0, lo = 0;
    if (!u16(&hi) || !u16(&lo)) return false;
    *v = static_cast<ovx_u32>(hi) << 16 | lo;
    return true;
  }
  // Reads the type, then a body that depends on it, then the port. A type other than host name or
  // IPv4 has no body, so its port follows the type byte directly.
  bool address(ovx_transport_addr_st* a) {
    if (!u8(&a->type)) return false;
    if (a->type == OVX_TRANSPORT_ADDR_HOST_NAME) {
      ovx_u16 n = 0;
      // The length must fit both the string limit and the bytes left in the block, and this has to
      // be settled before the text is taken straight from the buffer.
      if (!u16(&n) || n > OVX_MAX_STR_LEN || pos_ + n > b_.size()) return false;
      a->host_name.text.assign(reinterpret_cast<const char*>(b_.data() + pos_), n);
      pos_ += n;
    } else if (a->type == OVX_TRANSPORT_ADDR_IPV4) {
      for (ovx_u8& o : a->ipv4) {
        if (!u8(&o)) return false;
      }
    }
    return u16(&a->port);
  }

 private:
  const std::vector<ovx_u8>& b_;
  std::size_t pos_ = 0;
};

// Fills a local record and copies it out at the end, so a short block or unknown kind leaves the
// caller's record as it was. Bytes after the last field are ignored. A kind 4 record needs nine
// bytes: the kind and two values of four.
bool read_routing_record(const std::vector<ovx_u8>& block, ovx_routing_info_st* out) {
  RecordReader r(block);
  ovx_routing_info_st info;
  if (!r.u8(&info.kind)) return false;
  switch (info.kind) {
    case 1:
      if (!r.address(&info.address)) return false;
      break;
    case 2:
      if (!r.u8(&info.value) || !r.address(&info.address)) return false;
      break;
    case 4:
      if (!r.u32(&info.value1) || !r.u32(&info.value2)) return false;
      break;
    default:
      return false;
  }
  *out = info;
  return true;
}

}  // namespace

void ovx_cfg_replace_routing_record(ovx_cfg_module_data_st* c, const std::vector<ovx_u8>& data) {
  // The raw bytes are replaced in any case. If they cannot be read, app_routing and
  // has_routing_record keep their earlier values, so the block and the decoded record need not
  // describe the same data.
  const std::size_t n = std::min(data.size(), kRoutingRecordSize);
  c->app_routing_block.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  ovx_routing_info_st info;
  if (read_routing_record(c->app_routing_block, &info)) {
    c->app_routing = info;
    c->has_routing_record = true;
  }
}

namespace {

// The associated URIs of every line's users that have some (their first list).
ovx_user_list_st assoc_uris(ovx_cfg_pdb_st* pdb) {
  ovx_user_list_st out;
  // The scan fills line_present and lines, which the loop reads. If it fails the list stays empty,
  // and fill_settings then leaves the associated-URI bit out of the answer.
  if (ovx_cfg_scan_lines(pdb, 0) != OVX_SUCCESS) return out;
  for (ovx_u8 i = 0; i < OVX_CFG_MAX_LINES; ++i) {
    if (pdb->line_present[i] == 0 || pdb->lines[i] == nullptr) continue;
    for (const ovx_line_user_st& u : pdb->lines[i]->users) {
      if (u.assoc[0].empty()) continue;
      ovx_user_st e;
      e.user = u.user;
      e.associated.addresses = u.assoc[0];
      out.users.push_back(e);
    }
  }
  return out;
}

// The type decides which field is filled; for a type that is neither IPv4 nor host name only type
// and port are set. The host name is cut to the length limit.
ovx_transport_addr_st self_address(const ovx_cfg_module_data_st* c) {
  ovx_transport_addr_st a;
  a.type = c->self_addr_type;
  if (a.type == OVX_TRANSPORT_ADDR_IPV4) {
    std::copy(std::begin(c->self_addr), std::end(c->self_addr), a.ipv4.begin());
  } else if (a.type == OVX_TRANSPORT_ADDR_HOST_NAME) {
    a.host_name.text = c->self_addr_text.substr(0, OVX_MAX_STR_LEN);
  }
  a.port = c->self_port;
  return a;
}

// Copies the wanted settings into the response and records in value1 which ones were given, so the
// reader must test a bit before using its field. Wanting 0x18 yields the line maximum and the
// setup timer, and value1 becomes 0x8000018.
void fill_settings(ovx_cfg_pdb_st* pdb, ovx_u32 wanted, ovx_get_system_settings_resp_st* r) {
  const ovx_cfg_module_data_st* c = pdb->cfg;
  // The low byte holds the default call settings as ovx_cfg_set_call_params stores them; its three
  // lowest bits are handed out one by one below.
  const ovx_u8 ds = static_cast<ovx_u8>(c->security_flags & 0xFF);
  ovx_u32 mask = kSetValid;
  // Tests a bit and marks it as given in one step, so a field cannot be filled through it without
  // being announced. Bits that nobody asks for here are not echoed.
  auto give = [&](ovx_u32 bit) {
    if ((wanted & bit) == 0) return false;
    mask |= bit;
    return true;
  };
  if (give(kSetDefault2)) r->value2 = (ds & 0x04) != 0 ? 1 : 0;
  if (give(kSetNonImsAuth)) r->value3 = c->non_ims_auth;
  if (give(kSetDefault1)) r->value4 = (ds & 0x02) != 0 ? 1 : 0;
  if (give(kSetMaxLines)) r->value5 = c->Max_lines;
  // The position in this array is the timer's bit: entry 0 answers to 0x10 and entry 7 to 0x800,
  // which fills the gap between the line maximum at 0x8 and the reserved setting at 0x1000.
  // Reordering it would change what a bit returns.
  const ovx_u32 timers[8] = {c->setup_timer,          c->alerting_timer,          c->release_timer,
                             c->modify_media_timer,   c->registration_resp_timer, c->registration_retry_timer,
                             c->settings_timers[0],   c->settings_timers[1]};
  for (int i = 0; i < 8; ++i) {
    if (give(0x10u << i)) r->values[i] = timers[i];
  }
  if (give(kSetReserved)) r->value6 = c->reserved_setting;
  if (give(kSetSelfAddr)) r->address = self_address(c);
  // This does not use give because the bit is announced only when there is something to list.
  // Outside IMS mode, or with no associated URIs, it stays clear although it was asked for.
  if ((wanted & kSetAssocUris) != 0 && c->ims_mode == 1) {
    r->users = assoc_uris(pdb);
    if (!r->users.users.empty()) mask |= kSetAssocUris;
  }
  if (give(kSetDeviceStrings)) {
    for (const std::string& s : c->device_strings) {
      ovx_string_st t;
      t.text = s.substr(0, OVX_MAX_STR_LEN);
      r->strings.strings.push_back(t);
    }
  }
  if (give(kSetTransportMode)) r->value8 = c->self_transport_mode;
  if (give(kSetSelfPort)) r->value9 = c->self_port;
  if (give(kSetDefault0)) r->value10 = (ds & 0x01) != 0 ? 1 : 0;
  // The answer is 1 whatever the configuration holds.
  if (give(kSetConstant)) r->value11 = 1;
  if (give(kSetQosMark)) r->value12 = c->qos_mark;
  r->value1 = mask;
}

}  // namespace

// A trace record takes four values here; further ones are dropped without notice.
void ovx_cfg_trace(ovx_cfg_pdb_st* pdb, ovx_u16 id, std::initializer_list<ovx_u32> values) {
  ovx_trace_data_st data;
  ovx_u8 n = 0;
  for (ovx_u32 v : values) {
    if (n == 4) break;
    data.int_values[n++] = v;
  }
  data.int_count = n;
  ovx_cmn_raise_trace(pdb->glb, id, &data);
}

// Marks the request as refused but does not stop the caller, which must return or test validity
// itself. When it is called more than once for a request, the last cause stays.
void ovx_cfg_refuse(ovx_cfg_pdb_st* pdb, ovx_u16 cause) {
  pdb->validity = 0;
  pdb->result = 0;
  pdb->cause = cause;
  ovx_cfg_trace(pdb, 69, {cause});
}

// A cause without an entry reads "No Error", and so does 0, so the text cannot be used to decide
// whether a request failed. The strings are literals and must not be freed.
const char* ovx_cfg_get_cause_name(ovx_u16 cause) {
  switch (cause) {
    case 17: return "OVX_ERROR_SOCKET_BIND";
    case 58: return "OVX_CAUSE_MAX_CALLS_TO_LOG_OUT_OF_RANGE";
    case 59: return "OVX_CAUSE_LINE_NOT_CONFIGURED";
    case 60: return "OVX_CAUSE_SELF_ADDR_DOMAIN_NAME_NOT_HANDLED";
    case 61: return "OVX_CAUSE_INVALID_TIMER_VALUE";
    case 62: return "OVX_CAUSE_ACTION_NOT_ALLWD_DURING_REG_ONG";
    case 100: return "OVX_CAUSE_INSUFFICIENT_RESOURCES";
    case 104: return "OVX_CAUSE_IP_PORT_OUT_OF_RANGE";
    case 106: return "OVX_CAUSE_MAX_LINES_OUT_OF_RANGE";
    case 107: return "OVX_CAUSE_INVALID_LINE_ID";
    case 108: return "OVX_CAUSE_MAX_REGISTRATION_CALLS_EXCEEDED";
    case 109: return "OVX_CAUSE_MAX_USERS_PER_LINE_EXCEEDED";
    case 110: return "OVX_CAUSE_INVALID_ADDRESS_RECEIVED";
    case 111: return "OVX_CAUSE_MAX_AUDIO_CALLS_OUT_OF_RANGE";
    case 112: return "OVX_CAUSE_MAX_REGISTRATION_CALLS_OUT_OF_RANGE";
    case 113: return "OVX_CAUSE_MAX_USERS_PER_LINE_OUT_OF_RANGE";
    case 114: return "OVX_ERROR_CAUSE_URI_NOT_DEREGISTERED";
    case 144: return "OVX_CAUSE_SCALE_PARAMS_ALREADY_CONFIGURED";
    case 210: return "OVX_CAUSE_INVALID_ACTION";
    default: return "No Error";
  }
}

// The destination test runs last and overwrites the version cause, so a header with both faults
// reports the destination.
ovx_u16 ovx_cfg_header_cause(const ovx_api_header_st& h) {
  ovx_u16 cause = 0;
  if (h.version != 1) cause = ovx_cause::kInvalidApiVersion;
  if (h.destination_id != OVX_MODULE_OVX) cause = ovx_cause::kInvalidDestination;
  return cause;
}

// Works in three stages: check the request, size the database, then store the values. The
// configuration is written only after ovx_dbm_init has succeeded, so a failure at an earlier stage
// leaves the old limits in place.
ovx_return_t ovx_cfg_set_scale_params(ovx_cfg_pdb_st* pdb) {
  // The routing manager hands an application's message as the payload itself: that is no
  // scale record.
  const void* payload = pdb->msg->payload;
  const auto* req = payload != pdb->glb->current_api_msg ? static_cast<const ovx_set_scale_params_req_st*>(payload)
                                                         : nullptr;
  if (req == nullptr) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
    return OVX_FAILURE;
  }
  ovx_cfg_trace(pdb, 285, {req->Max_lines, req->max_audio_calls, req->max_video_calls});
  ovx_cfg_trace(pdb, 286, {req->max_service_calls, req->max_users_per_line, req->num_of_calls_to_log});
  // The chain stops at the first bad value, so one cause is recorded. The line maximum runs from 1
  // to OVX_CFG_MAX_LINES, at least one audio call is required, and users per line must be exactly
  // 1.
  if (req->Max_lines < 1 || req->Max_lines > OVX_CFG_MAX_LINES) {
    ovx_cfg_refuse(pdb, ovx_cause::kMaxLinesOutOfRange);
  } else if (req->max_audio_calls < 1) {
    ovx_cfg_refuse(pdb, ovx_cause::kMaxAudioCalls);
  } else if (req->max_users_per_line != 1) {
    ovx_cfg_refuse(pdb, ovx_cause::kMaxUsersOutOfRange);
  } else if (req->num_of_calls_to_log > OVX_CFG_MAX_LINES) {
    ovx_cfg_refuse(pdb, ovx_cause::kMaxCallsToLog);
  }
  // Relies on validity being 1 on entry; a refusal above has set it to 0.
  if (pdb->validity != 1) return OVX_FAILURE;
  ovx_cfg_module_data_st* c = pdb->cfg;
  // The configuration keeps the call maxima in a byte each: larger requests are held at 255.
  const auto byte = [](ovx_u16 v) { return static_cast<ovx_u8>(std::min<ovx_u16>(v, 255)); };
  ovx_dbm_sizing_st sizing;
  sizing.num_lines = req->Max_lines;
  // Each maximum is held at 255 before adding, so the sum matches what is stored later: 300 video
  // and 10 audio calls give 255 + 10 = 265. The largest sum, 510, needs the 16-bit field.
  sizing.max_calls = static_cast<ovx_u16>(byte(req->max_video_calls) + byte(req->max_audio_calls));
  sizing.max_registrations = req->max_service_calls;
  sizing.num_lines_again = req->Max_lines;
  sizing.service_count = byte(req->max_video_calls);
  sizing.max_apps = c->max_apps;
  ovx_u16 ecode = 0;
  if (ovx_dbm_init(pdb->glb, &sizing, &ecode) != OVX_SUCCESS) {
    pdb->cause = ovx_cause::kInsufficientResources;
    pdb->result = 0;
    return OVX_FAILURE;
  }
  c->Max_lines = req->Max_lines;
  c->max_video_calls = byte(req->max_video_calls);
  c->max_audio_calls = byte(req->max_audio_calls);
  c->max_service_calls = req->max_service_calls;
  c->max_users_per_line = req->max_users_per_line;
  c->num_of_calls_to_log = req->num_of_calls_to_log;
  c->num_lines = req->Max_lines;
  // Set after the limits have been stored, so the flag does not announce values that are not there
  // yet.
  c->config_data_init_complete = 1;
  ovx_cfg_trace(pdb, 319, {c->Max_lines, c->max_users_per_line, c->num_of_calls_to_log});
  ovx_cfg_trace(pdb, 320, {c->max_audio_calls, c->max_video_calls, c->max_service_calls});
  ovx_cfg_trace(pdb, 68, {c->config_data_init_complete, pdb->glb->glb_data->init_complete});
  return OVX_SUCCESS;
}

// All timers are checked before anything is written, so a refused request changes no setting.
ovx_return_t ovx_cfg_set_call_params(ovx_cfg_pdb_st* pdb) {
  const auto* req = ovx_cfg_request_payload<ovx_set_call_param_req_st>(pdb);
  if (req == nullptr) {
    ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
    return OVX_FAILURE;
  }
  const ovx_u32 timers[6] = {req->setup_timer,        req->alerting_timer,     req->release_timer,
                             req->modify_media_timer, req->reg_response_timer, req->reg_retry_timer};
  for (int i = 0; i < 6; ++i) {
    // Bit 0x4 shifted by the index selects the timer: 0x10 is index 2, the release timer. A zero
    // is refused only when its bit asks for it to be stored.
    if ((req->bit_mask & (0x4u << i)) != 0 && timers[i] == 0) {
      ovx_cfg_refuse(pdb, ovx_cause::kInvalidTimer);
      return OVX_FAILURE;
    }
  }
  ovx_cfg_trace(pdb, 292, {req->bit_mask});
  ovx_cfg_module_data_st* c = pdb->cfg;
  // The user agent can be set once. Later requests that carry one are accepted, but this part has
  // no effect; even an empty text uses up the chance.
  if ((req->bit_mask & kCallUserAgent) != 0 && !c->user_agent_stored && c->user_agent.empty()) {
    c->user_agent = req->text_1000.text.substr(0, OVX_MAX_STR_LEN);
    c->user_agent_stored = true;
  }
  if ((req->bit_mask & kCallDefaults) != 0) {
    // Replaces the low byte and keeps the bits above it: 0x1234 with settings 0x08 becomes 0x1208,
    // and bit 0x08 also turns the compact flag on.
    c->security_flags = (c->security_flags & ~0xFFu) | req->default_call_settings;
    c->compact_flag = (req->default_call_settings & 0x08) != 0 ? 1 : 0;
  }
  // Bits are added to the stored mark, so this request cannot clear one that was set before.
  if ((req->bit_mask & kCallQos) != 0) c->qos_mark |= req->further_settings;
  ovx_cfg_trace(pdb, 294, {c->qos_mark});
  ovx_cfg_trace(pdb, 295, {c->security_flags & 0xFF});
  // Must keep the same order as the timers array above, because one index and one mask bit serve
  // both.
  ovx_u32* stored[6] = {&c->setup_timer,        &c->alerting_timer,          &c->release_timer,
                        &c->modify_media_timer, &c->registration_resp_timer, &c->registration_retry_timer};
  for (int i = 0; i < 6; ++i) {
    if ((req->bit_mask & (0x4u << i)) != 0) *stored[i] = timers[i];
  }
  ovx_cfg_trace(pdb, 327, {c->setup_timer, c->alerting_timer, c->release_timer, c->modify_media_timer});
  if ((req->bit_mask & kCallCcTimer) != 0) c->next_timer = req->value_0800;
  if ((req->bit_mask & kCallOptionsTimer) != 0) c->options_timer = req->value_2000;
  // Written on every accepted request, whatever the mask says, so leaving config_flag at another
  // value than 1 switches the option off.
  c->call_param_option = req->config_flag == 1 ? 1 : 0;
  // Has to follow the stores above: it is handed just the global data and could not see the new
  // values otherwise.
  ovx_cfg_give_engine_values_to_cc(pdb->glb);
  ovx_cfg_trace(pdb, 328, {c->registration_resp_timer, c->registration_retry_timer, c->call_param_option});
  return OVX_SUCCESS;
}

// A refused request is still answered, so the tests record their cause and carry on instead of
// returning. The header is read without a null test; ovx_cfg_requests_dispatch has made that test.
ovx_return_t ovx_cfg_get_system_settings_hdlr(ovx_cfg_pdb_st* pdb) {
  pdb->cfm_due = 0;
  const ovx_api_header_st* h = pdb->glb->current_api_msg;
  const auto* req = ovx_cfg_request_payload<ovx_get_system_settings_req_st>(pdb);
  ovx_cfg_trace(pdb, 425, {req != nullptr ? req->value : 0u});
  const ovx_u32 wanted = req != nullptr ? req->value : 0;
  if (const ovx_u16 hc = ovx_cfg_header_cause(*h); hc != 0) ovx_cfg_refuse(pdb, hc);
  // Application id 0 stands for the default application and needs no configured entry.
  if (h->app_id != 0 && ovx_cmn_check_app_conf(pdb->glb, h->app_id) != OVX_SUCCESS) {
    ovx_cfg_refuse(pdb, ovx_cause::kAppNotRegistered);
  }
  // Runs last of the tests, so an absent payload overrides any cause found before it.
  if (req == nullptr) ovx_cfg_refuse(pdb, ovx_cause::kInvalidAction);
  ovx_cfg_trace(pdb, 69, {pdb->validity, pdb->cause});
  if (pdb->validity != 1) pdb->result = 0;
  // The default application's routing record is replaced only by a request that passed.
  if (pdb->validity == 1 && h->app_id == 0 && (wanted & kSetValid) != 0 && !req->data.data.empty()) {
    ovx_cfg_replace_routing_record(pdb->cfg, req->data.data);
  }

  // Call id and application id are taken from the request, which is how the answer finds its way
  // back.
  ovx_api_msg_st resp = ovx_clib_make_api_msg(OVX_GET_SYSTEM_SETTINGS_RESP, OVX_INT_MODULE_CFG, OVX_MODULE_PA,
                                              h->call_id, h->app_id);
  auto* r = std::get_if<ovx_get_system_settings_resp_st>(&resp.payload);
  if (r == nullptr) {
    pdb->result = 0;
    return OVX_FAILURE;
  }
  // After a refusal the response goes out without any settings filled in.
  if (pdb->result == 1) fill_settings(pdb, wanted, r);
  ovx_internal_msg_st m;
  m.msg_id = OVX_INT_MSG_API;
  m.glb_pdb = pdb->glb;
  // Points into the local response, so the message is good only until this function returns.
  m.payload = &resp.header;
  if (ovx_cfg_send_to_app(&m) != OVX_SUCCESS) {
    pdb->result = 0;
    return OVX_FAILURE;
  }
  ovx_cfg_trace(pdb, 318, {OVX_GET_SYSTEM_SETTINGS_RESP, pdb->result, pdb->cause});
  // Sending the answer is not enough for success: a refused request returns failure although its
  // response went out.
  return pdb->result == 1 ? OVX_SUCCESS : OVX_FAILURE;
}
