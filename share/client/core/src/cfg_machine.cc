// The configuration machine: application add, network activation, registration.
#include <cstring>

#include "share/client/core/port_util.h"
#include "share/client/core/port_window.h"
#include "share/client/core/src/core_state.h"

namespace {

using CfgState = vs_cfg_state;
using CfgEvent = vs_cfg_event;
using CfgMachine = vs_cfg_machine;

// Drives a client from application add through network activation to registration, and back down
// on exit. Each row picks the handler for one state and event; a pair with no row, such as any
// event in the starting state kNone, falls to Nothing. Handlers send a request, start the response
// timer and move to a waiting state, where the confirmation, timeout or exit row takes over. Many
// then call Run to feed the next event with the same ev, so one confirmation can carry the client
// several steps on. Config, timer and registration data are shared through the core state.
constexpr vs_cfg_table kCfgTable =
    vs_cfg_table("cfg",
                 {"NONE", "INIT_COMPLETE", "APP_ADD_RESP_AWAITED", "APP_ADD_COMPLETE",
                  "NW_ACT_RESP_AWAITED", "INITIALIZED", "REG_RESP_AWAITED", "REGISTERED",
                  "STATE_8", "DEREG_RESP_AWAITED"},
                 {"INT_REQ", "EXIT_REQ", "APP_ADD_CFM", "NW_ACTIVATE_CFM", "EVENT_IND",
                  "REGISTER_CFM", "REGISTER_STATUS_IND", "REGISTER", "TIMER_EXPIRED",
                  "CONF_PROFILE_REQ", "REFRESH_NW", "DEREGISTER"})
        .On(CfgState::INIT_COMPLETE, CfgEvent::kIntReq, &CfgMachine::AddApplication)
        .On(CfgState::INIT_COMPLETE, CfgEvent::kRegister, &CfgMachine::AddApplication)
        .On(CfgState::INIT_COMPLETE, CfgEvent::kExitReq, &CfgMachine::Nothing)
        .On(CfgState::APP_ADD_RESP_AWAITED, CfgEvent::kAppAddCfm, &CfgMachine::AppAddCfm)
        .On(CfgState::APP_ADD_RESP_AWAITED, CfgEvent::kTimerExpired, &CfgMachine::AppAddTimeout)
        .On(CfgState::APP_ADD_RESP_AWAITED, CfgEvent::kExitReq, &CfgMachine::StopTimerOnExit)
        .On(CfgState::APP_ADD_COMPLETE, CfgEvent::kIntReq, &CfgMachine::ActivateNetwork)
        .On(CfgState::APP_ADD_COMPLETE, CfgEvent::kRegister, &CfgMachine::ActivateNetwork)
        .On(CfgState::APP_ADD_COMPLETE, CfgEvent::kConfProfileReq, &CfgMachine::ActivateNetwork)
        .On(CfgState::APP_ADD_COMPLETE, CfgEvent::kRefreshNw, &CfgMachine::ActivateNetwork)
        .On(CfgState::APP_ADD_COMPLETE, CfgEvent::kExitReq, &CfgMachine::RemoveApplication)
        .On(CfgState::NW_ACT_RESP_AWAITED, CfgEvent::kNwActivateCfm, &CfgMachine::NwActivateCfm)
        .On(CfgState::NW_ACT_RESP_AWAITED, CfgEvent::kTimerExpired, &CfgMachine::NwActivateTimeout)
        .On(CfgState::NW_ACT_RESP_AWAITED, CfgEvent::kExitReq, &CfgMachine::ExitWhileActivating)
        .On(CfgState::INITIALIZED, CfgEvent::kRegister, &CfgMachine::Register)
        .On(CfgState::INITIALIZED, CfgEvent::kConfProfileReq, &CfgMachine::DeactivateNetwork)
        .On(CfgState::INITIALIZED, CfgEvent::kRefreshNw, &CfgMachine::DeactivateNetwork)
        .On(CfgState::INITIALIZED, CfgEvent::kExitReq, &CfgMachine::ExitInitialized)
        .On(CfgState::REG_RESP_AWAITED, CfgEvent::kRegisterCfm, &CfgMachine::RegisterCfm)
        .On(CfgState::REG_RESP_AWAITED, CfgEvent::kRegisterStatusInd, &CfgMachine::RegisterStatus)
        .On(CfgState::REG_RESP_AWAITED, CfgEvent::kTimerExpired, &CfgMachine::RegisterTimeout)
        .On(CfgState::REG_RESP_AWAITED, CfgEvent::kRefreshNw, &CfgMachine::DeactivateNetwork)
        .On(CfgState::REG_RESP_AWAITED, CfgEvent::kExitReq, &CfgMachine::ExitWhileRegistering)
        .On(CfgState::REGISTERED, CfgEvent::kRegisterStatusInd, &CfgMachine::RegisterStatus)
        .On(CfgState::REGISTERED, CfgEvent::kConfProfileReq, &CfgMachine::UpdateProfile)
        .On(CfgState::REGISTERED, CfgEvent::kRefreshNw, &CfgMachine::DeactivateNetwork)
        .On(CfgState::REGISTERED, CfgEvent::kDeregister, &CfgMachine::Deregister)
        .On(CfgState::REGISTERED, CfgEvent::kExitReq, &CfgMachine::ExitRegistered)
        .On(CfgState::DEREG_RESP_AWAITED, CfgEvent::kRegisterCfm, &CfgMachine::DeregisterCfm)
        .On(CfgState::DEREG_RESP_AWAITED, CfgEvent::kRegisterStatusInd, &CfgMachine::RegisterStatus)
        .Otherwise(&CfgMachine::Nothing);
static_assert(kCfgTable.Named());

vs_core_state_st& St(vs_cfg_event_ctx_st& ev) { return *vs_core_state(ev.core); }

// Yields null both when the event carries no API message and when that message holds another
// payload type. The confirmation handlers take null as a failure, while RegisterStatus ignores the
// event. The pointer refers into ev.api, so it must not be kept beyond it.
template <class T>
const T* Payload(const vs_cfg_event_ctx_st& ev) {
  return ev.api != nullptr ? std::get_if<T>(&ev.api->payload) : nullptr;
}

// Marks the request as failed without touching the state. Handlers built on this write nothing on
// success, so the caller must preset ev.result to its success value.
void Fail(vs_cfg_event_ctx_st& ev) { ev.result = 0; }

// Adds a name to the configuration's access-network names; room for five.
void AppendNetworkName(vs_config_data_st& c, const vs_counted_text_st& name) {
  // The old count is the slot index: with count 4 the name goes to slot 4 and count becomes 5, and
  // further names are silently dropped.
  if (c.networks.count >= 5) return;
  vs_set_text(c.networks.names[c.networks.count++], vs_text(name));
}

// Replaces the whole identity list rather than adding to it. The order matters, because the
// registration handlers compare answers with the first entry.
void TakePublicIds(vs_config_data_st& c, const ovx_network_record_st& record) {
  c.public_ids.clear();
  for (const ovx_user_st& u : record.users.users) {
    vs_identity_st id;
    vs_set_text(id.uri, u.user.address.text);
    id.type = u.user.address_type;
    c.public_ids.push_back(id);
  }
  // Records that the identities came from the network. NetworkRefresh discards the list only when
  // this flag is set, so identities from elsewhere survive a refresh.
  c.flags |= VS_CFG_PUBLIC_IDS;
}

// Maps the cause of a failed registration to the message number reported with the status. The
// numbers follow no common offset (81 gives 14, 67 gives 17), so each cause needs its own case; an
// unlisted cause such as 0 gives 33.
uint32_t RegistrationFailureMsgId(uint16_t cause) {
  switch (cause) {
    case 81: return 14;
    case 82: return 15;
    case 83: return 16;
    case 67: return 17;
    case 68: return 18;
    case 69: return 19;
    case 70: return 20;
    case 107: return 21;
    case 74: return 22;
    case 75: return 23;
    case 76: return 24;
    case 77: return 25;
    case 78: return 26;
    case 79: return 27;
    case 84: return 28;
    case 85: return 29;
    case 100: return 30;
    case 124: return 31;
    case 167: return 43;
    case 168: return 44;
    case 169: return 48;
    default: return 33;
  }
}

}  // namespace

vs_cfg_machine::vs_cfg_machine(vs_core_handle_st* core)
    : core_(core),
      fsm_(kCfgTable, *this, CfgState::kNone, [core](std::string_view line) {
        // The string_view need not end in a null byte, which %s requires, hence the copy into a
        // std::string. The lambda keeps the core pointer, so the core must outlive this machine.
        vs_port_print(core, "%s\n", std::string(line).c_str());
      }) {}

void vs_cfg_machine::Dispatch(vs_cfg_event event, vs_cfg_event_ctx_st& ev) {
  fsm_.Dispatch(event, ev);
}

// Forces the state before dispatching, so the row used is that of the given state and not of the
// one the handler was called in. Handlers use it to chain steps.
void vs_cfg_machine::Run(vs_cfg_state state, vs_cfg_event event, vs_cfg_event_ctx_st& ev) {
  fsm_.SetState(state);
  fsm_.Dispatch(event, ev);
}

// The duration comes from ev.timer_ms. Because Run passes the same ev along, a confirmation event
// needs a usable duration too: AppAddCfm can lead straight into ActivateNetwork, which starts the
// timer again.
bool vs_cfg_machine::StartTimer(vs_cfg_event_ctx_st& ev) {
  vs_core_state_st& s = St(ev);
  s.cfg_timer_rec = {VS_TIMER_CFG_MACHINE, 0, core_};
  uint16_t error = 0;
  if (vs_port_start_timer(ev.timer_ms, &s.cfg_timer_id, &error) != 1) {
    vs_port_trace(core_, 62, "timer not started\n");
    core_->ctx->cfg_timer = nullptr;
    return false;
  }
  // Published only after the start succeeded. The context points into the core state, so the
  // record must stay in place while the timer runs.
  core_->ctx->cfg_timer = &s.cfg_timer_rec;
  s.cfg_timer_running = 1;
  vs_port_print(core_, "\n Timer Duaration %d\n", static_cast<int>(ev.timer_ms));
  return true;
}

void vs_cfg_machine::StopTimer() {
  vs_core_state_st& s = *vs_core_state(core_);
  uint16_t error = 0;
  vs_port_stop_timer(VS_CFG_RESPONSE_TIMER_ID, &error);
  // Puts the fixed id back, so the next StartTimer passes that id in again.
  s.cfg_timer_id = VS_CFG_RESPONSE_TIMER_ID;
  s.cfg_timer_running = 0;
  core_->ctx->cfg_timer = nullptr;
}

void vs_cfg_machine::Nothing(vs_cfg_event_ctx_st&) {}

// The timer starts before the request goes out, so a timer failure sends nothing and a send
// failure has to stop the timer. Either way the state stays INIT_COMPLETE and the step can be
// tried again.
void vs_cfg_machine::AddApplication(vs_cfg_event_ctx_st& ev) {
  if (!StartTimer(ev)) return Fail(ev);
  vs_port_trace(core_, 56, "\n");
  if (vs_msg_app_add_req(core_) != 1) {
    StopTimer();
    return Fail(ev);
  }
  SetState(CfgState::APP_ADD_RESP_AWAITED);
}

void vs_cfg_machine::StopTimerOnExit(vs_cfg_event_ctx_st&) {
  StopTimer();
  SetState(CfgState::INIT_COMPLETE);
}

void vs_cfg_machine::AppAddTimeout(vs_cfg_event_ctx_st&) {
  vs_port_trace(core_, 69, "\n");
  vs_msg_error_ind(core_, 83, 2);
  SetState(CfgState::INIT_COMPLETE);
}

void vs_cfg_machine::AppAddCfm(vs_cfg_event_ctx_st& ev) {
  vs_core_state_st& s = St(ev);
  vs_config_data_st& c = s.config;
  const auto* cfm = Payload<ovx_network_cfm_st>(ev);
  if (s.cfg_timer_running == 1) StopTimer();
  // Mask bit 2 announces records, so a confirmation with that bit and an empty list counts as a
  // failure even when its result is nonzero.
  if (cfm == nullptr || cfm->result == 0 || ((cfm->bit_mask & 2) && cfm->records.empty())) {
    vs_port_print(core_, "Failure\n");
    SetState(CfgState::INIT_COMPLETE);
    vs_msg_error_ind(core_, 83, 2);
    return;
  }
  vs_port_print(core_, "Success\n");
  const ovx_network_record_st* taken = nullptr;
  if ((cfm->bit_mask & 4) && (cfm->bit_mask & 2)) {
    // Walks from last to first and pushes to the front, so the names end up in the confirmation's
    // order. With masks 8, 8, 8 the list becomes all three in order and taken is the first record.
    // With masks 8, 13, 8 the third is pushed, then the second clears the list, stands alone and
    // ends the walk. A record with mask 9 matches neither test and is skipped.
    for (auto it = cfm->records.rbegin(); it != cfm->records.rend(); ++it) {
      const uint8_t f = it->bit_mask;
      vs_counted_text_st name;
      vs_set_text(name, it->text.text);
      if ((f & 1) && (f & 4) && (f & 8)) {
        s.networks.clear();
        s.networks.push_front(name);
        c.network_id = it->context_id;
        taken = &*it;
        break;
      }
      if ((f & 8) && !(f & 1)) {
        s.networks.push_front(name);
        taken = &*it;
      }
    }
  }
  for (const auto& name : s.networks) AppendNetworkName(c, name);
  if (taken != nullptr && (taken->bit_mask & 16)) TakePublicIds(c, *taken);
  vs_msg_set_default_profile_ind(core_);
  // ev.api cannot be null here, since cfm was read out of it.
  c.application_id = ev.api->header.app_id;
  vs_msg_codec_info_req(core_, nullptr, 0, false, OVX_NO_CALL_ID);
  vs_msg_port_range_req(core_);
  vs_msg_display_req(core_, OVX_CFG_SET_REMOTE_VIDEO_DISPLAY_REQ, OVX_NO_CALL_ID);
  const int preview = vs_msg_display_req(core_, OVX_CFG_SET_PREVIEW_VIDEO_DISPLAY_REQ, OVX_NO_CALL_ID);
  // No usable network record: the exit event in APP_ADD_COMPLETE leads to RemoveApplication, which
  // undoes the add.
  if (taken == nullptr) {
    vs_port_print(core_, "APP_ADD_COMPLETE\n");
    Run(CfgState::APP_ADD_COMPLETE, CfgEvent::kExitReq, ev);
    return;
  }
  // With an incomplete configuration the machine rests in APP_ADD_COMPLETE and asks for a profile;
  // a later kConfProfileReq then starts the activation.
  if (vs_cfg_check_config(core_) != 1) {
    SetState(CfgState::APP_ADD_COMPLETE);
    vs_msg_provide_conf_profile_ind(core_);
    return;
  }
  // Only the preview request's result decides here: 1 goes on to ActivateNetwork, anything else
  // removes the application again.
  Run(CfgState::APP_ADD_COMPLETE, preview == 1 ? CfgEvent::kIntReq : CfgEvent::kExitReq, ev);
}

// A timer failure leaves the application added, but a refused request also removes it through the
// exit event. Fail comes after Run so that the result is 0 even if the removal was sent.
void vs_cfg_machine::ActivateNetwork(vs_cfg_event_ctx_st& ev) {
  if (!StartTimer(ev)) return Fail(ev);
  vs_port_trace(core_, 58, "\n");
  if (vs_msg_network_activate_req(core_) != 1) {
    StopTimer();
    Run(CfgState::APP_ADD_COMPLETE, CfgEvent::kExitReq, ev);
    return Fail(ev);
  }
  SetState(CfgState::NW_ACT_RESP_AWAITED);
}

// A refused removal only shows in the result; the state returns to INIT_COMPLETE regardless, where
// the exit event does nothing and the exit chain ends.
void vs_cfg_machine::RemoveApplication(vs_cfg_event_ctx_st& ev) {
  if (vs_msg_app_remove_req(core_) != 1) ev.result = 0;
  Run(CfgState::INIT_COMPLETE, CfgEvent::kExitReq, ev);
}

void vs_cfg_machine::NwActivateCfm(vs_cfg_event_ctx_st& ev) {
  vs_core_state_st& s = St(ev);
  vs_config_data_st& c = s.config;
  const auto* cfm = Payload<ovx_network_cfm_st>(ev);
  if (s.cfg_timer_running == 1) StopTimer();
  // Stricter than AppAddCfm: the result must be exactly 1, so a 2 would pass there and fail here.
  if (cfm == nullptr || cfm->result != 1) {
    vs_port_print(core_, "VS_CFG_TRACE_NW_ACTIVATE_CFM");
    SetState(CfgState::APP_ADD_COMPLETE);
    vs_msg_error_ind(core_, 83, 2);
    Run(CfgState::APP_ADD_COMPLETE, CfgEvent::kExitReq, ev);
    return;
  }
  vs_port_print(core_, "Success \n");
  SetState(CfgState::INITIALIZED);
  c.network_up = 1;
  if ((cfm->bit_mask & 4) && (cfm->bit_mask & 2)) {
    const ovx_network_record_st* chosen = nullptr;
    // There is no break, so the walk from the back leaves the earliest record with bit 1 as the
    // choice. If the first and third of three have it, the third is chosen and then replaced by
    // the first.
    for (auto it = cfm->records.rbegin(); it != cfm->records.rend(); ++it) {
      if (it->bit_mask & 1) {
        c.network_id = it->context_id;
        chosen = &*it;
      }
    }
    // Identities already held are kept; the record's own are taken only to fill an empty list.
    if (chosen != nullptr && c.public_ids.empty() && (chosen->bit_mask & 16)) {
      TakePublicIds(c, *chosen);
    }
  }
  // Registration follows activation at once, without a separate request from outside.
  Run(CfgState::INITIALIZED, CfgEvent::kRegister, ev);
}

// Unlike a failed confirmation, a timeout keeps the application added, so a later kRegister or
// kIntReq retries the activation alone.
void vs_cfg_machine::NwActivateTimeout(vs_cfg_event_ctx_st&) {
  vs_msg_error_ind(core_, 83, 2);
  SetState(CfgState::APP_ADD_COMPLETE);
}

void vs_cfg_machine::ExitWhileActivating(vs_cfg_event_ctx_st& ev) {
  StopTimer();
  Run(CfgState::APP_ADD_COMPLETE, CfgEvent::kExitReq, ev);
}

void vs_cfg_machine::Register(vs_cfg_event_ctx_st& ev) {
  SetState(CfgState::REG_RESP_AWAITED);
  if (!StartTimer(ev)) return Fail(ev);
  vs_port_trace(core_, 60, "\n");
  if (vs_msg_register_req(core_, false) != 1) {
    StopTimer();
    return Fail(ev);
  }
  vs_msg_registration_status(core_, 3, VS_REG_SENT);
}

// Sends the request only; state and timer stay as they are.
void vs_cfg_machine::DeactivateNetwork(vs_cfg_event_ctx_st& ev) {
  vs_port_trace(core_, 71, "\n");
  if (vs_msg_network_deactivate_req(core_) != 1) ev.result = 0;
}

// Exits unwind step by step: from REG_RESP_AWAITED through INITIALIZED and APP_ADD_COMPLETE, where
// the application is removed, to INIT_COMPLETE.
void vs_cfg_machine::ExitInitialized(vs_cfg_event_ctx_st& ev) {
  Run(CfgState::APP_ADD_COMPLETE, CfgEvent::kExitReq, ev);
}

void vs_cfg_machine::RegisterCfm(vs_cfg_event_ctx_st& ev) {
  vs_core_state_st& s = St(ev);
  if (s.cfg_timer_running == 1) StopTimer();
  const auto* cfm = Payload<ovx_register_cfm_st>(ev);
  if (cfm != nullptr && cfm->result != 0) {
    // The IMS engine confirms a successful first registration with the identity it registered
    // and sends no status indication after it: that confirmation completes the registration.
    const vs_config_data_st& c = s.config;
    // Without an identity to compare (bit 4 marks the address), or during a deregistration by the
    // user, the confirmation settles nothing and the state stays put for RegisterStatus to decide.
    if (c.public_ids.empty() || !(cfm->bit_mask & 4) || c.deregistered_by_user == 1) return;
    const vs_identity_st& first = c.public_ids.front();
    if (cfm->address.address.text == vs_text(first.uri) && cfm->address.address_type == first.type) Registered(first);
    return;
  }
  vs_port_print(core_, "Failure \n ");
  vs_msg_registration_status(core_, 0, VS_REG_NOT_REGISTERED);
  SetState(CfgState::INITIALIZED);
}

// Serves three states, and the meaning depends on the result and on deregistered_by_user, not on
// the state alone. A nonzero result means deregistered if the flag is 1, otherwise registered; a
// zero result means the deregistration failed if the flag is 1, otherwise that registration failed
// or was lost.
void vs_cfg_machine::RegisterStatus(vs_cfg_event_ctx_st& ev) {
  vs_core_state_st& s = St(ev);
  vs_config_data_st& c = s.config;
  const auto* ind = Payload<ovx_register_status_ind_st>(ev);
  if (ind == nullptr) return;
  if (s.cfg_timer_running == 1 && state() == CfgState::REG_RESP_AWAITED) StopTimer();
  if (ind->result != 0) {
    if (c.public_ids.empty() || !(ind->bit_mask & 4)) return;
    const vs_identity_st& first = c.public_ids.front();
    // Indications for an identity other than the first one leave the state unchanged.
    if (ind->address.address.text != vs_text(first.uri) || ind->address.address_type != first.type) {
      return;
    }
    if (c.deregistered_by_user == 1) {
      c.deregistered_by_user = 0;
      s.registered.registered = 0;
      vs_port_print(core_, "DeRegisterated by User \n ");
      vs_msg_registration_status(core_, 5, VS_REG_DEREGISTERED_BY_USER);
      SetState(CfgState::INITIALIZED);
      return;
    }
    Registered(first);
    return;
  }
  if (c.deregistered_by_user == 1) {
    c.deregistered_by_user = 0;
    vs_port_print(core_, "DeRegisteration Failure \n ");
    vs_msg_registration_status(core_, 4, VS_REG_REGISTERED);
    SetState(CfgState::REGISTERED);
    return;
  }
  s.registered.registered = 0;
  vs_port_print(core_, "Failure \n ");
  // Must be read before SetState below. For example, cause 81 in REGISTERED reports message 14
  // with VS_REG_LOST, while in REG_RESP_AWAITED it reports 14 with VS_REG_NOT_REGISTERED.
  const uint16_t reg_state = state() == CfgState::REGISTERED ? VS_REG_LOST : VS_REG_NOT_REGISTERED;
  vs_msg_registration_status(core_, RegistrationFailureMsgId(ind->error_cause), reg_state);
  SetState(CfgState::INITIALIZED);
}

// Shared end of RegisterCfm and RegisterStatus. It may run again while already registered, and
// then reports the status once more and rewrites the same record.
void vs_cfg_machine::Registered(const vs_identity_st& first) {
  vs_core_state_st& s = *vs_core_state(core_);
  vs_port_print(core_, "Success \n ");
  vs_msg_registration_status(core_, 4, VS_REG_REGISTERED);
  SetState(CfgState::REGISTERED);
  s.registered.uri = first.uri;
  s.registered.type = first.type;
  s.registered.registered = 1;
}

// The network stays active, so the next kRegister in INITIALIZED sends only a new registration.
void vs_cfg_machine::RegisterTimeout(vs_cfg_event_ctx_st&) {
  vs_msg_error_ind(core_, 83, 33);
  SetState(CfgState::INITIALIZED);
}

void vs_cfg_machine::ExitWhileRegistering(vs_cfg_event_ctx_st& ev) {
  StopTimer();
  Run(CfgState::INITIALIZED, CfgEvent::kExitReq, ev);
}

void vs_cfg_machine::UpdateProfile(vs_cfg_event_ctx_st& ev) {
  // The buffer must hold the header and a complete profile, otherwise the copy below would read
  // past its end.
  if (ev.gui == nullptr || ev.gui_length < sizeof(vs_gui_msg_hdr_st) + sizeof(vs_conf_profile_st)) {
    return Fail(ev);
  }
  vs_conf_profile_st profile;
  // Copied out because a profile at this offset in a byte buffer need not be aligned for direct
  // access.
  std::memcpy(&profile, ev.gui + sizeof(vs_gui_msg_hdr_st), sizeof(profile));
  ev.result = vs_cfg_update_profile(core_, profile);
}

// Starts no timer, and DEREG_RESP_AWAITED has no timeout row; the answer arrives through
// DeregisterCfm or RegisterStatus. It does not set deregistered_by_user, which RegisterStatus
// relies on to recognise a finished deregistration.
void vs_cfg_machine::Deregister(vs_cfg_event_ctx_st& ev) {
  vs_core_state_st& s = St(ev);
  SetState(CfgState::DEREG_RESP_AWAITED);
  vs_port_trace(core_, 70, "\n");
  const int sent = vs_msg_register_req(core_, true);
  s.registered = {};
  if (sent != 1) return Fail(ev);
  vs_msg_registration_status(core_, 37, VS_REG_DEREG_SENT);
}

// Goes straight to removing the application, with no deregistration request first.
void vs_cfg_machine::ExitRegistered(vs_cfg_event_ctx_st& ev) {
  if (vs_msg_app_remove_req(core_) != 1) ev.result = 0;
  Run(CfgState::INIT_COMPLETE, CfgEvent::kExitReq, ev);
}

void vs_cfg_machine::DeregisterCfm(vs_cfg_event_ctx_st& ev) {
  vs_core_state_st& s = St(ev);
  const auto* cfm = Payload<ovx_register_cfm_st>(ev);
  // A positive confirmation changes nothing yet: RegisterStatus completes the deregistration. A
  // missing payload counts as a refusal.
  if (cfm != nullptr && cfm->result != 0) return;
  s.config.deregistered_by_user = 0;
  vs_port_print(core_, "DeRegisteration Failure \n ");
  vs_msg_registration_status(core_, 0, VS_REG_REGISTERED);
  SetState(CfgState::REGISTERED);
}

// Has no row in the table and is called directly. It goes back to APP_ADD_COMPLETE and activates
// the network again without adding the application anew.
void vs_cfg_machine::NetworkRefresh(vs_cfg_event_ctx_st& ev) {
  vs_core_state_st& s = St(ev);
  vs_config_data_st& c = s.config;
  // In these two states a response timer may be pending; it has to stop before ActivateNetwork
  // starts the next one.
  if (state() == CfgState::REG_RESP_AWAITED || state() == CfgState::NW_ACT_RESP_AWAITED) StopTimer();
  SetState(CfgState::APP_ADD_COMPLETE);
  if (!c.public_ids.empty() && (c.flags & VS_CFG_PUBLIC_IDS)) {
    c.flags = 0;
    // Emptying the list lets NwActivateCfm take the identities from the new activation, since it
    // does so only when none are held.
    c.public_ids.clear();
  }
  vs_msg_registration_status(core_, 5, VS_REG_NW_REFRESH);
  Run(CfgState::APP_ADD_COMPLETE, CfgEvent::kIntReq, ev);
  vs_msg_registration_status(core_, 3, VS_REG_SENT);
}
