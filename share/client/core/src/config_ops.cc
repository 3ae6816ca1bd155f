// Applying, checking and changing the profile of the configuration.
#include <cstring>

#include "share/client/core/port_util.h"
#include "share/client/core/src/core_state.h"

namespace {

// The copy goes through vs_text and vs_set_text, so the destination is rewritten from the source's
// text rather than by assigning the struct.
void Take(vs_counted_text_st& to, const vs_counted_text_st& from) { vs_set_text(to, vs_text(from)); }

// The comparison looks at the text that vs_text returns, so it uses the same view of a field that
// Take copies. After a Take, vs_cfg_update_profile can rely on this to tell a changed value from a
// repeated one.
bool Differs(const vs_counted_text_st& a, const vs_counted_text_st& b) {
  return vs_text(a) != vs_text(b);
}

// The profile's public identity is read up to its terminator; its length is not read.
std::string UriText(const vs_counted_text_st& field) {
  // strnlen stops at the size of the array, so a field with no terminator is read to its end and
  // not past it.
  return std::string(field.text, strnlen(field.text, sizeof(field.text)));
}

}  // namespace

// Stores the fields whose bit is set in bit_mask and leaves the others alone. Nothing is compared
// and no request is sent, unlike vs_cfg_update_profile; callers send the requests themselves. The
// result is 0 without a state or when the public identity can't be parsed.
int vs_cfg_apply_profile(vs_core_handle_st* core, const vs_conf_profile_st& p) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  vs_config_data_st& c = s->config;
  if (p.bit_mask & VS_PROFILE_PRIVACY) c.privacy_reqd = p.privacy_reqd;
  if (p.bit_mask & VS_PROFILE_DIRECT_ROUTED) c.direct_routed_call = p.direct_routed_call;
  if (p.bit_mask & VS_PROFILE_PROXY) Take(c.proxy_address, p.proxy_address);
  if (p.bit_mask & VS_PROFILE_PASSWORD) Take(c.private_password, p.private_password);
  if (p.bit_mask & VS_PROFILE_PRIVATE_USERID) Take(c.private_userid, p.private_userid);
  if (p.bit_mask & VS_PROFILE_REGISTRAR) Take(c.registrar, p.registrar);
  if (p.bit_mask & VS_PROFILE_PUBLIC_USERID) {
    std::string address;
    uint8_t type = 0;
    // The address and type are parsed into locals first, so a refused identity leaves the stored
    // pair untouched. Fields handled above this point are already stored by then, while the
    // username, APN and codec values below are not reached.
    if (vs_parse_uri(UriText(p.public_userid), &address, &type) != 1) {
      vs_msg_error_ind(core, 67, 0);
      return 0;
    }
    vs_set_text(c.public_userid, address);
    c.public_userid_type = type;
  }
  if (p.bit_mask & VS_PROFILE_PUBLIC_USERNAME) Take(c.public_username, p.public_username);
  if (p.bit_mask & VS_PROFILE_APN) Take(c.apn_name, p.apn_name);
  if (p.bit_mask & VS_PROFILE_CODECS) {
    c.codec_choosed = p.codec_choosed;
    c.frames_per_second = p.frames_per_second;
    c.bit_rate = p.bit_rate;
    c.default_codec = p.default_codec;
    c.spare = p.spare;
  }
  return 1;
}

// Reads the profile from config.profile_path into a heap copy that is freed on return, then stores
// it by the same mask rules as a profile that arrives in a message. A failed fetch returns 0
// before the configuration is touched.
int vs_cfg_load_profile(vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  auto profile = std::make_unique<vs_conf_profile_st>();
  uint16_t error = 0;
  vs_port_print(core, "[VSB] vs_fetch_config_profile()");
  if (vs_fetch_config_profile(profile.get(), s->config.profile_path, &error) != 1) return 0;
  return vs_cfg_apply_profile(core, *profile);
}

// Tells whether the configuration is complete enough to go on. With bit 2 of operation_mode set it
// also sends the three set requests, and the first one that doesn't return 1 makes the whole check
// fail.
int vs_cfg_check_config(vs_core_handle_st* core) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  const vs_config_data_st& c = s->config;
  const bool manual = (c.operation_mode & 2) != 0;
  if (manual) {
    // The account fields are required only in this mode: a single empty one ends the check before
    // any request goes out.
    for (const vs_counted_text_st* f : {&c.registrar, &c.proxy_address, &c.private_userid,
                                        &c.private_password, &c.public_userid, &c.public_username}) {
      if (vs_text(*f).empty()) return 0;
    }
  }
  // An empty network list accepts every APN name. Once the list has entries, the configured name
  // must equal one of them exactly.
  if (!s->networks.empty()) {
    bool found = false;
    for (const auto& n : s->networks) found = found || vs_text(n) == vs_text(c.apn_name);
    if (!found) return 0;
  }
  if (manual) {
    if (vs_msg_set_self_id_req(core, 0) != 1) return 0;
    if (vs_msg_set_transport_req(core, 0) != 1) return 0;
    if (vs_msg_set_registration_req(core, 0) != 1) return 0;
  }
  return 1;
}

// Changes a running configuration: a field is taken only if its mask bit is set and its value
// differs, and the flags remember which kind of request the change calls for. A profile that
// repeats the stored values therefore sends nothing and returns 1.
int vs_cfg_update_profile(vs_core_handle_st* core, const vs_conf_profile_st& p) {
  vs_core_state_st* s = vs_core_state(core);
  if (s == nullptr) return 0;
  vs_config_data_st& c = s->config;
  bool network = false, self_id = false, transport = false, registration = false;
  if ((p.bit_mask & VS_PROFILE_DIRECT_ROUTED) && c.direct_routed_call != p.direct_routed_call) {
    c.direct_routed_call = p.direct_routed_call;
  }
  if ((p.bit_mask & VS_PROFILE_APN) && Differs(c.apn_name, p.apn_name)) {
    Take(c.apn_name, p.apn_name);
    network = true;
  }
  // Codec values are copied without comparison and raise no flag, so a profile that carries only
  // these ends with 1 and no refresh.
  if (p.bit_mask & VS_PROFILE_CODECS) {
    c.codec_choosed = p.codec_choosed;
    c.frames_per_second = p.frames_per_second;
    c.bit_rate = p.bit_rate;
    c.default_codec = p.default_codec;
    c.spare = p.spare;
  }
  if ((p.bit_mask & VS_PROFILE_PRIVACY) && c.privacy_reqd != p.privacy_reqd) {
    c.privacy_reqd = p.privacy_reqd;
  }
  // Account, proxy and registrar fields count only when bit 2 is set. With operation_mode 1, a
  // profile that brings a new APN and a new proxy stores the APN alone and raises just network;
  // with 3, both are stored and transport is raised too.
  if (c.operation_mode & 2) {
    if ((p.bit_mask & VS_PROFILE_PRIVATE_USERID) && Differs(c.private_userid, p.private_userid)) {
      Take(c.private_userid, p.private_userid);
      self_id = true;
    }
    if ((p.bit_mask & VS_PROFILE_PASSWORD) && Differs(c.private_password, p.private_password)) {
      Take(c.private_password, p.private_password);
      self_id = true;
    }
    if (p.bit_mask & VS_PROFILE_PUBLIC_USERID) {
      std::string address;
      uint8_t type = 0;
      if (vs_parse_uri(UriText(p.public_userid), &address, &type) != 1) return 0;
      if (address != vs_text(c.public_userid) || type != c.public_userid_type) {
        vs_set_text(c.public_userid, address);
        c.public_userid_type = type;
        self_id = true;
      }
    }
    if ((p.bit_mask & VS_PROFILE_PUBLIC_USERNAME) &&
        Differs(c.public_username, p.public_username)) {
      Take(c.public_username, p.public_username);
      self_id = true;
    }
    if ((p.bit_mask & VS_PROFILE_PROXY) && Differs(c.proxy_address, p.proxy_address)) {
      Take(c.proxy_address, p.proxy_address);
      transport = true;
    }
    if ((p.bit_mask & VS_PROFILE_REGISTRAR) && Differs(c.registrar, p.registrar)) {
      Take(c.registrar, p.registrar);
      registration = true;
    }
  }
  for (int pass = 0; pass < 2; ++pass) {
    if (self_id && vs_msg_set_self_id_req(core, 2) != 1) return 0;
    if (transport && vs_msg_set_transport_req(core, 2) != 1) return 0;
    if (registration && vs_msg_set_registration_req(core, 2) != 1) return 0;
  }
  // One refresh covers all the changes, however many flags are up, and the caller gets the result
  // the state machine leaves in ev. An APN change reaches this point without any set request
  // before it.
  if (network || self_id || transport || registration) {
    vs_cfg_event_ctx_st ev;
    ev.core = core;
    s->cfg.Dispatch(vs_cfg_event::kRefreshNw, ev);
    return ev.result;
  }
  return 1;
}
