// The share call machine: the voice call, the capability exchange by OPTIONS, the network status,
// outgoing and incoming shares with the clip check, media control and the clearing of a share.
#include <cctype>
#include <cstring>

#include "share/client/core/media_records.h"
#include "share/client/core/port_util.h"
#include "share/client/core/src/core_state.h"

namespace {

using CallState = vs_call_state;
using CallMachine = vs_call_machine;

// The index is the event number that MapEvent returns, so the order must match its return values:
// entry 5 is START_SHARE and MapEvent returns 5 for bridge event 3. A new event needs its name at
// its own number and a larger array size.
constexpr std::array<const char*, 33> kEventNames = {
    "NONE", "CS_CALL_CONNECTED", "CS_CALL_RELEASED", "TIMER", "OPTIONS_RESP", "START_SHARE",
    "START_SHARE_WITH_RECORDING", "START_SHARE_CLIP", "REMOTE_ALERTED", "CONNECT_IND", "UNUSED_10",
    "CANCEL_OR_STOP", "TERMINATE_IND", "INCOMING_CALL_IND", "INC_SHARE_ANSWER",
    "REFRESH_CAPABILITY", "INC_OPTIONS_IND", "CONNECT_RESP", "CALL_MODIFY_IND", "MEDIA_CONTROL",
    "NETWORK_STATUS", "RECORD_ERR_IND", "GET_STATISTICS", "STATS_RESP", "STOP_PLAY_IND",
    "CS_CALL_HOLD", "CS_CALL_MULTIPARTY", "CS_CALL_RESUMED", "MM_ERROR_IND", "RECORD_RESP",
    "CHECK_VIDEO_FORMAT", "CHECK_FORMAT_RESP", "MEDIA_DEVICE_RESP"};

// Each row pairs one or more states with an event number and the handler to run; a pair without a
// row, such as event 9 in VS_CALL_READY, ends in Invalid. The same event may have different
// handlers by state: event 19 runs MediaControl in VS_CALL_CONNECTED and CameraSourceOutside in
// the other five states. Handlers change the state themselves, so the table does not show where a
// row leads.
constexpr vs_call_table kCallTable =
    vs_call_table("call",
                  {"VS_CALL_IDLE", "VS_CALL_OPTIONS_SENT", "VS_CALL_READY", "VS_CALL_INVITING",
                   "VS_CALL_CONNECTED", "VS_CALL_INVITED"},
                  kEventNames)
        .On(CallState::VS_CALL_IDLE, vs_ce(1), &CallMachine::CsCallUp)
        .On(CallState::VS_CALL_IDLE, vs_ce(2), &CallMachine::CsCallReleasedIdle)
        .On(CallState::VS_CALL_IDLE, vs_ce(3), &CallMachine::Nothing)
        .On({CallState::VS_CALL_IDLE, CallState::VS_CALL_OPTIONS_SENT, CallState::VS_CALL_READY, CallState::VS_CALL_INVITING,
             CallState::VS_CALL_CONNECTED, CallState::VS_CALL_INVITED},
            vs_ce(16), &CallMachine::RemoteOptions)
        .On({CallState::VS_CALL_IDLE, CallState::VS_CALL_OPTIONS_SENT, CallState::VS_CALL_READY, CallState::VS_CALL_INVITING,
             CallState::VS_CALL_CONNECTED, CallState::VS_CALL_INVITED},
            vs_ce(20), &CallMachine::NetworkStatus)
        .On({CallState::VS_CALL_OPTIONS_SENT, CallState::VS_CALL_READY}, vs_ce(2), &CallMachine::CsCallReleased)
        .On(CallState::VS_CALL_OPTIONS_SENT, vs_ce(4), &CallMachine::CapabilityAnswer)
        .On(CallState::VS_CALL_READY, vs_ce(15), &CallMachine::RefreshCapability)
        .On(CallState::VS_CALL_READY, vs_ce(25), &CallMachine::HoldReady)
        .On(CallState::VS_CALL_READY, vs_ce(26), &CallMachine::MultipartyReady)
        .On(CallState::VS_CALL_READY, vs_ce(27), &CallMachine::ResumedReady)
        .On({CallState::VS_CALL_INVITING, CallState::VS_CALL_CONNECTED}, vs_ce(1), &CallMachine::CsCallUpInShare)
        .On({CallState::VS_CALL_INVITING, CallState::VS_CALL_CONNECTED}, vs_ce(2), &CallMachine::CsCallReleasedInShare)
        .On(CallState::VS_CALL_INVITING, vs_ce(8), &CallMachine::RemoteAlerted)
        .On({CallState::VS_CALL_INVITING, CallState::VS_CALL_CONNECTED}, vs_ce(11), &CallMachine::CancelShare)
        .On({CallState::VS_CALL_INVITING, CallState::VS_CALL_CONNECTED, CallState::VS_CALL_INVITED}, vs_ce(12),
            &CallMachine::RemoteTerminated)
        .On({CallState::VS_CALL_INVITING, CallState::VS_CALL_CONNECTED, CallState::VS_CALL_INVITED}, vs_ce(13),
            &CallMachine::SecondIncoming)
        .On({CallState::VS_CALL_INVITING, CallState::VS_CALL_CONNECTED, CallState::VS_CALL_INVITED}, vs_ce(18),
            &CallMachine::ModifyOffered)
        .On({CallState::VS_CALL_INVITING, CallState::VS_CALL_CONNECTED}, vs_ce(25), &CallMachine::HoldInShare)
        .On({CallState::VS_CALL_INVITING, CallState::VS_CALL_CONNECTED}, vs_ce(26), &CallMachine::MultipartyInShare)
        .On({CallState::VS_CALL_CONNECTED, CallState::VS_CALL_INVITED}, vs_ce(4), &CallMachine::LateCapabilityAnswer)
        .On(CallState::VS_CALL_IDLE, vs_ce(5), &CallMachine::StartShareIdle)
        .On(CallState::VS_CALL_IDLE, vs_ce(6), &CallMachine::StartShareIdle)
        .On(CallState::VS_CALL_IDLE, vs_ce(7), &CallMachine::StartShareIdle)
        .On(CallState::VS_CALL_READY, vs_ce(5), &CallMachine::StartShareReady)
        .On(CallState::VS_CALL_READY, vs_ce(6), &CallMachine::StartShareReady)
        .On(CallState::VS_CALL_READY, vs_ce(7), &CallMachine::StartShareReady)
        .On(CallState::VS_CALL_INVITING, vs_ce(9), &CallMachine::ShareConnected)
        .On(CallState::VS_CALL_IDLE, vs_ce(13), &CallMachine::IncomingIdle)
        .On(CallState::VS_CALL_OPTIONS_SENT, vs_ce(13), &CallMachine::IncomingQuerying)
        .On(CallState::VS_CALL_READY, vs_ce(13), &CallMachine::IncomingReady)
        .On({CallState::VS_CALL_IDLE, CallState::VS_CALL_OPTIONS_SENT, CallState::VS_CALL_READY, CallState::VS_CALL_INVITING,
             CallState::VS_CALL_INVITED},
            vs_ce(19), &CallMachine::CameraSourceOutside)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(19), &CallMachine::MediaControl)
        .On({CallState::VS_CALL_IDLE, CallState::VS_CALL_OPTIONS_SENT, CallState::VS_CALL_READY, CallState::VS_CALL_INVITING,
             CallState::VS_CALL_CONNECTED, CallState::VS_CALL_INVITED},
            vs_ce(30), &CallMachine::CheckClip)
        .On({CallState::VS_CALL_IDLE, CallState::VS_CALL_OPTIONS_SENT, CallState::VS_CALL_READY, CallState::VS_CALL_INVITING,
             CallState::VS_CALL_CONNECTED, CallState::VS_CALL_INVITED},
            vs_ce(31), &CallMachine::ClipFormatAnswer)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(17), &CallMachine::IncomingConnected)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(21), &CallMachine::RecordError)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(22), &CallMachine::GetStatistics)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(23), &CallMachine::StatisticsAnswer)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(24), &CallMachine::ClipEnded)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(28), &CallMachine::MediaManagerError)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(29), &CallMachine::RecordAnswer)
        .On(CallState::VS_CALL_CONNECTED, vs_ce(32), &CallMachine::DisplayAnswer)
        .On(CallState::VS_CALL_INVITED, vs_ce(14), &CallMachine::UserAnswer)
        .On(CallState::VS_CALL_INVITED, vs_ce(1), &CallMachine::CsCallUpInvited)
        .On(CallState::VS_CALL_INVITED, vs_ce(2), &CallMachine::CsCallReleasedInvited)
        .On(CallState::VS_CALL_INVITED, vs_ce(25), &CallMachine::HoldInvited)
        .On(CallState::VS_CALL_INVITED, vs_ce(26), &CallMachine::MultipartyInvited)
        .Otherwise(&CallMachine::Invalid);
static_assert(kCallTable.Named());

// Dereferences without a check: the core must have its state before a method of the machine runs.
// The reference is to the shared state, so what one handler writes is seen by the next.
vs_core_state_st& St(vs_core_handle_st* core) { return *vs_core_state(core); }

// Events of the bridge's media-control requests.
bool IsMediaControl(uint32_t e) {
  // The ids are the same as the cases of MediaControl. An id added there but not here would be
  // mapped to event 0, and Process would drop it before the table is asked.
  switch (e) {
    case 15: case 16: case 17: case 18: case 21: case 22: case 23: case 24: case 25: case 26:
    case 33: case 34: case 35: case 36: case 38: case 39: case 40: case 41: case 42:
      return true;
    default:
      return false;
  }
}

// Looks at the sources in a fixed order: voice call status, bridge event, API message; with none
// of them set the event is the timer's. Result 0 means there is nothing to do. The flags are
// written while mapping, so they change even when Process drops the event afterwards, for example
// because the client is not registered.
uint32_t MapEvent(vs_call_event_ctx_st& ev, vs_core_state_st& s) {
  if (ev.status != nullptr) {
    // Hold (4) and multiparty (5) clear cs_call_active, the other three known values set it.
    // StartShareReady and the incoming-share handlers read the flag to refuse shares while the
    // voice call is not active.
    switch (ev.status->cs_call_status) {
      case 1:
        s.config.cs_call_active = 1;
        s.cs_call.incoming = ev.status->is_inc_call;
        return 1;
      case 2: s.config.cs_call_active = 1; return 27;
      case 3: s.config.cs_call_active = 1; return 2;
      case 4: s.config.cs_call_active = 0; return 25;
      case 5: s.config.cs_call_active = 0; return 26;
      default: return 0;
    }
  }
  if (ev.gui_event != nullptr) {
    switch (const uint32_t e = ev.gui_event->event_triggered) {
      case 3: return 5;
      case 4: return 6;
      case 30: return 7;
      case 5: case 6: return 11;
      // Accept (8) and refuse (9) become the same event 14. UserAnswer tells them apart by
      // event_triggered, while rejected_by_user is kept for Reject, which takes the clear reason
      // from it.
      case 8: s.call_values.rejected_by_user = 0; return 14;
      case 9: s.call_values.rejected_by_user = 1; return 14;
      case 2: return 15;
      case 31: return 22;
      case 43: return 30;
      default: return IsMediaControl(e) ? 19 : 0;
    }
  }
  if (ev.api != nullptr) {
    switch (ev.api->header.api_id) {
      case 64: return 4;
      case 50: return 8;
      case 54: return 9;
      // SecondIncoming sets busy_reject, and while it is 1 Reject sends the busy reason. A
      // terminate from the remote side ends that period.
      case 51: s.call_values.busy_reject = 0; return 12;
      case 49: return 13;
      case 66: return 16;
      case 77: return 17;
      case 55: return 18;
      case 10: return 20;
      case 1079: return 21;
      case 1034: return 23;
      case 1039: return 24;
      case 1082: return 28;
      case 1054: return 29;
      case 1084: return 31;
      case 1052: return 32;
      default: return 0;
    }
  }
  return 3;  // the call machine's timer
}

std::string Cut(const std::string& address) { return address.substr(0, address.find('@')); }

// The lengths are compared first, so the loop can index both texts with one counter.
bool SameDomain(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The cast is needed because tolower is undefined for negative values, which a plain char
    // above 127 can be.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Two addresses name the same party when their user parts are equal and, where both carry a
// domain, their domains are equal too (in any case): a number or bare user name of the voice call
// matches any domain, but "bob@evil.example" is not "bob@ims.example".
bool SameAddress(const std::string& a, const std::string& b) {
  const std::size_t at_a = a.find('@');
  const std::size_t at_b = b.find('@');
  // An empty user part matches nothing, so two addresses that are both empty do not count as the
  // same party. The user part is compared with case, unlike the domain: "Bob" is not "bob".
  if (Cut(a).empty() || Cut(a) != Cut(b)) return false;
  if (at_a == std::string::npos || at_b == std::string::npos) return true;
  return SameDomain(std::string_view(a).substr(at_a + 1), std::string_view(b).substr(at_b + 1));
}

bool Contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

// The trace callback copies each line into a string because a string_view need not end with a
// terminator, which the %s format requires. It captures the core handle by value and so does not
// depend on the machine object.
vs_call_machine::vs_call_machine(vs_core_handle_st* core)
    : core_(core),
      fsm_(kCallTable, *this, CallState::VS_CALL_IDLE, [core](std::string_view line) {
        vs_port_print(core, "%s\n", std::string(line).c_str());
      }) {}

vs_call_state vs_call_machine::state() const { return fsm_.state(); }

// The state is held twice, in the table machine and in the call context, and this keeps both
// equal. Code that has just released the context calls fsm_.SetState directly, as there is no
// second copy left to update.
void vs_call_machine::SetState(vs_call_state next) {
  fsm_.SetState(next);
  if (auto& call = St(core_).call) call->state = next;
}

// The counter runs through 0..4095 and bit 0x2000 is added, so ids lie in 0x2000..0x2FFF. A
// counter of 5 gives 6 and the id 0x2006; a counter of 4095 wraps to 0 and gives 0x2000. Ids
// repeat after 4096 calls.
uint16_t vs_call_machine::FreshLocalId() {
  vs_core_state_st& s = St(core_);
  s.call_id_counter = static_cast<uint16_t>((s.call_id_counter + 1) % 4096);
  return static_cast<uint16_t>(s.call_id_counter | 0x2000);
}

// The engine's id wins while it is below OVX_NO_CALL_ID, otherwise the local id is used. Handlers
// therefore send their terminate or reject before they clear engine_call_id or the context;
// afterwards this would name another call.
uint16_t vs_call_machine::ShareId() const {
  const auto& call = St(core_).call;
  if (call == nullptr) return OVX_NO_CALL_ID;
  return call->engine_call_id < OVX_NO_CALL_ID ? call->engine_call_id : call->local_call_id;
}

// Entry for every event of the machine: it maps the event, drops what cannot apply now, makes sure
// a call context exists where the handler needs one, and dispatches. An event dropped on the way
// gives result 1; otherwise the result is what the handler left in the event.
int vs_call_machine::Process(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  // The engine's answer to a terminate is handled before mapping and needs no context, because the
  // handler that sent the terminate may already have released it.
  if (ev.api != nullptr && ev.api->header.api_id == OVX_REMOTE_USER_TERMINATE_CALL_RESP) {
    // An answer to a reject that was marked as in progress stays silent and resets both reject
    // flags. Any other answer tells the bridge that the share ended, with cause 46 when
    // MediaManagerError ended it and 36 otherwise. The media error mark is used up in both cases.
    if (s.call_values.reject_in_progress == 1) {
      s.call_values.reject_in_progress = 0;
      s.call_values.rejected_by_user = 0;
    } else {
      vs_msg_share_event(core_, 1, 14, s.media_error == 1 ? 46 : 36);
    }
    s.media_error = 0;
    return 1;
  }
  ev.event = MapEvent(ev, s);
  if (ev.event == 0) return 1;
  vs_port_trace(core_, 5, "%u\n", ev.event);
  const bool registered = s.registered.registered == 1;
  const bool voice_call = s.cs_call.present == 1;
  const uint32_t e = ev.event;
  // These requests are answered at once, before a context would be created for them: under tight
  // coupling without a voice call, or while not registered.
  if (e == 16 && ((s.config.vs_cs_tight_coupling == 1 && !voice_call) || !registered)) {
    return vs_msg_options_cfm(core_, ev.api->header.call_id, 0, true);
  }
  // The timer has a meaning only during a voice call.
  if (e == 3 && !voice_call) return 1;
  // Voice call start, share start, incoming share and remote OPTIONS are ignored without
  // registration. For event 1 this means that the party is not stored, so the voice call does not
  // count as present later.
  if ((e == 1 || e == 5 || e == 6 || e == 7 || e == 13 || e == 16) && !registered) return 1;
  // Only these events may create a context. The others, such as a cancel or an OPTIONS answer,
  // refer to something already running and are dropped below when there is no context.
  const bool needs_context = e == 1 || e == 5 || e == 6 || e == 7 || e == 13 || e == 16 ||
                             e == 19 || e == 20 || e == 30;
  const bool fresh_id = e == 1 || e == 5 || e == 6 || e == 7;
  if (needs_context) {
    if (s.call != nullptr) {
      // A context that holds a share keeps its id: the share's own terminate or reject goes
      // out under it, and the handlers that end it take the fresh id themselves.
      const bool share = state() == CallState::VS_CALL_INVITING || state() == CallState::VS_CALL_CONNECTED ||
                         state() == CallState::VS_CALL_INVITED;
      if (fresh_id && !share) s.call->local_call_id = FreshLocalId();
    } else {
      // A new context starts in idle, whatever state the table machine was left in.
      s.call = std::make_unique<vs_call_ctx_st>();
      fsm_.SetState(CallState::VS_CALL_IDLE);
      // Events started on this side get a local id. The remaining ones here (13, 16 and 20) come
      // from the engine and take the id in the message header. Events 19 and 30 get a fresh id
      // only with a new context; an existing one keeps its id.
      if (fresh_id || e == 19 || e == 30) {
        s.call->local_call_id = FreshLocalId();
      } else if (ev.api != nullptr) {
        s.call->engine_call_id = ev.api->header.call_id;
      }
    }
  }
  // The handlers dereference s.call without asking, so nothing is dispatched without a context.
  if (s.call == nullptr) return 1;
  // Outside a share the context takes over the id of the incoming call, and the handlers reject or
  // offer it under that id. During a share the id is left alone, since it names the running share;
  // SecondIncoming reads the new call's id from the header instead.
  if (e == 13 && state() != CallState::VS_CALL_INVITING && state() != CallState::VS_CALL_CONNECTED &&
      state() != CallState::VS_CALL_INVITED) {
    s.call->engine_call_id = ev.api->header.call_id;
  }
  fsm_.Dispatch(vs_ce(e), ev);
  return ev.result;
}

void vs_call_machine::Invalid(vs_call_event_ctx_st&) { vs_port_print(core_, "invalid event\n"); }

// Gives the timer event a row in idle, so that it is not traced as invalid.
void vs_call_machine::Nothing(vs_call_event_ctx_st&) {}

// Bit 1 is the SIP address (type 3), bit 2 the number (type 5); with both set the SIP address is
// taken. The number is also kept in call_values, where ResumedReady compares it. With neither bit
// the result becomes 0 and the voice call is not marked present, so callers must stop on false.
bool vs_call_machine::StoreParty(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const vs_cs_call_status_st* st = ev.status;
  if (st != nullptr && (st->bit_mask & 1)) {
    vs_set_text(s.cs_call.address, vs_text(st->remote_sip_address));
    s.cs_call.address_type = 3;
  } else if (st != nullptr && (st->bit_mask & 2)) {
    vs_set_text(s.cs_call.address, vs_text(st->remote_user_msisdn_num));
    s.cs_call.address_type = 5;
    vs_set_text(s.call_values.msisdn, vs_text(st->remote_user_msisdn_num));
  } else {
    vs_port_print(core_, "Remote User USER_MSISDN_NUM or REMOTE_USER_SIP_ADDRESS is not received 1\n");
    ev.result = 0;
    return false;
  }
  s.cs_call.present = 1;
  vs_port_trace(core_, 9, "%s\n", vs_text(s.cs_call.address).c_str());
  return true;
}

// The state moves to options sent only when the request went out. On failure error 32 is reported
// and the state stays as it was, which leaves the next step to the caller.
bool vs_call_machine::CapabilityQuery() {
  vs_core_state_st& s = St(core_);
  vs_port_trace(core_, 12, "\n");
  if (vs_msg_options_req(core_, s.call->local_call_id) == 1) {
    SetState(CallState::VS_CALL_OPTIONS_SENT);
    return true;
  }
  vs_msg_error_ind(core_, 32, 0);
  return false;
}

// Reports the stored capability, or VS_CAP_RESET when asked to or when there is no context. The
// stored value is not changed by a reset, so ResumedReady can report it again after a hold.
bool vs_call_machine::CapabilityReport(bool reset) {
  vs_core_state_st& s = St(core_);
  if (reset) vs_port_print(core_, "With RESET Flag ON");
  const uint8_t value = reset || s.call == nullptr ? VS_CAP_RESET : s.call->capability;
  return vs_msg_capability_ind(core_, value) == 1;
}

// Needs the party stored by StoreParty and a context. There are three ways on: a cache hit goes
// straight to ready, an incoming voice call may wait for the remote side's query, and otherwise
// the query is sent now.
void vs_call_machine::CapabilityStart(vs_call_event_ctx_st&, bool leave_idle_on_failure) {
  vs_core_state_st& s = St(core_);
  // Operation 2 looks the party up, and result 1 counts as capable without asking the remote side.
  // CapabilityAnswer is the counterpart that uses operation 1 after a capable answer.
  if (s.config.cache_required == 1 &&
      vs_core_cache_op(core_, 2, vs_text(s.cs_call.address), s.cs_call.address_type) == 1) {
    s.call->capability = VS_CAP_CAPABLE;
    if (CapabilityReport(false)) {
      SetState(CallState::VS_CALL_READY);
    } else {
      vs_msg_error_ind(core_, 32, 0);
      SetState(CallState::VS_CALL_IDLE);
    }
    return;
  }
  // Without parallel queries the called side waits in idle. RemoteOptions sees deferred_query,
  // answers the caller's OPTIONS and only then sends its own query.
  if (s.config.parallel_options == 0 && s.cs_call.incoming == 1) {
    s.call->deferred_query = 1;
    SetState(CallState::VS_CALL_IDLE);
    return;
  }
  // When the query could not be sent, CsCallUp passes false and the machine goes to ready all the
  // same. RestartForNewCall passes true and stays in the idle state that ResetContext has set.
  if (!CapabilityQuery() && !leave_idle_on_failure) SetState(CallState::VS_CALL_READY);
}

// Forgets the call context, the party and what was learned about it. It must come last in a
// handler: ShareId, the share events and the test for a present voice call all need the values
// cleared here. The forbidden mark is not touched.
void vs_call_machine::ClearVoiceCall() {
  vs_core_state_st& s = St(core_);
  s.call.reset();
  fsm_.SetState(CallState::VS_CALL_IDLE);
  s.call_values.multiparty_seen = 0;
  s.call_values.hold_seen = 0;
  s.call_values.remote_codecs = 0;
  s.call_values.capability_known = 0;
  s.call_values.msisdn = {};
  s.cs_call = {};
}

// The clip path is released whether or not the request could be sent, so the caller must not use
// it afterwards. The result tells only about the sending; some callers keep the share when it is
// false, others go on regardless.
bool vs_call_machine::Terminate(uint8_t reason, uint16_t call_id) {
  vs_port_trace(core_, 25, "\n");
  const bool sent = vs_msg_terminate_call_req(core_, call_id, reason) == 1;
  FreeClipPath();
  return sent;
}

// A reject leaves the saved clip path alone: a clip share waiting for its format check in
// ready goes on after an incoming share was refused.
bool vs_call_machine::Reject(uint16_t call_id) {
  vs_core_state_st& s = St(core_);
  // A refusal by the user or a second call during a share gives clear reason 20; all other rejects
  // give 40. For example, a caller who is not the voice call's party is rejected with 40 while
  // both flags are 0.
  const bool busy = s.call_values.rejected_by_user == 1 || s.call_values.busy_reject == 1;
  vs_port_print(core_, busy ? "\nCALL_CLEAR_REASON_USER_BUSY\n" : "\nCALL_CLEAR_APP_REJECT\n");
  vs_port_trace(core_, 25, "\n");
  return vs_msg_terminate_call_req(core_, call_id, busy ? 20 : 40) == 1;
}

// StartShare and StartShareReady copy a path only when none is held, so a path that stayed behind
// after a share would be played in place of the next clip.
void vs_call_machine::FreeClipPath() {
  vs_call_values_st& v = St(core_).call_values;
  if (v.clip_path.empty()) return;
  vs_port_print(core_, "Pre Recorded file path %s is deleted\n", v.clip_path.c_str());
  v.clip_path.clear();
}

// With a voice call the context survives and only the share's engine id is removed; without one
// the whole context goes. Messages that use ShareId must be sent before this. The id is cleared
// after the state change because BackToCallState does not touch it.
void vs_call_machine::BackToStandby() {
  vs_core_state_st& s = St(core_);
  if (s.cs_call.present == 1) {
    BackToCallState();
    s.call->engine_call_id = OVX_NO_CALL_ID;
  } else {
    s.call.reset();
    fsm_.SetState(CallState::VS_CALL_IDLE);
  }
}

// Blanks the context in place, so a context must exist. It then takes a fresh local id, which
// keeps the next query apart from the share that has just been ended.
void vs_call_machine::ResetContext() {
  vs_core_state_st& s = St(core_);
  *s.call = {};
  s.call->local_call_id = FreshLocalId();
  SetState(CallState::VS_CALL_IDLE);
}

// Turns an OPTIONS answer into a capability value and, as a side effect, notes the remote video
// codecs and the forbidden mark. A success needs a 2xx code, a known video codec and the voice
// feature tag in a Contact header to count as capable.
uint8_t vs_call_machine::EvaluateAnswer(const ovx_options_resp_st& r) {
  vs_core_state_st& s = St(core_);
  const uint32_t code = (r.bit_mask & 1) ? r.value_01 : 0;
  if (r.value == 1) {
    // A success without a code (taken as 0), with a code outside 200..299 or without a stream list
    // says nothing usable: code 200 with bit 4 missing gives VS_CAP_UNKNOWN.
    if (code < 200 || code > 299 || !(r.bit_mask & 4)) return VS_CAP_UNKNOWN;
    bool codec = false;
    for (const auto& stream : r.streams.streams) {
      if (stream.stream_type != OVX_STREAM_TYPE_VIDEO) continue;
      for (const auto& c : stream.codecs.codecs) {
        // This is a substring test, so "H263-2000" counts as H263 too. H263 sets bit 1 and MP4V-ES
        // bit 2; an answer with both leaves 3. The bits are only added here, and ClipFormatAnswer
        // later checks a clip's codec against them.
        if (Contains(c.name.text, "H263")) {
          s.call_values.remote_codecs |= 1;
          codec = true;
        }
        if (Contains(c.name.text, "MP4V-ES")) {
          s.call_values.remote_codecs |= 2;
          codec = true;
        }
      }
    }
    for (const auto& h : r.headers.headers) {
      // The header name must match exactly. With the tag the codec decides; without it the answer
      // is not capable, even if a codec was found.
      if (h.name.text == "Contact" && Contains(h.value.text, "+g.3gpp.cs-voice")) {
        return codec ? VS_CAP_CAPABLE : VS_CAP_NOT_CAPABLE;
      }
    }
    return VS_CAP_NOT_CAPABLE;
  }
  const uint16_t cause = (r.bit_mask & 2) ? r.value_02 : 0;
  // The cause is checked before the code: cause 91 together with code 480 gives no answer, not
  // unavailable.
  if (cause == 91 || cause == 282) return VS_CAP_NO_ANSWER;
  if (code == 480) return VS_CAP_UNAVAILABLE;
  if (code == 403) {
    // This outlives the voice call. While it is 1, CsCallUp and both share starts refuse with
    // error 75, and no method of this class sets it back.
    s.forbidden = 1;
    return VS_CAP_FORBIDDEN;
  }
  return VS_CAP_UNKNOWN;
}

void vs_call_machine::CsCallUp(vs_call_event_ctx_st& ev) {
  if (St(core_).forbidden == 1) {
    vs_msg_error_ind(core_, 75, 41);
    SetState(CallState::VS_CALL_IDLE);
    return;
  }
  if (!StoreParty(ev)) return;
  // StoreParty has to come first, because the cache lookup uses the address it stores. With false,
  // a query that cannot be sent still leads to ready.
  CapabilityStart(ev, false);
}

void vs_call_machine::CsCallReleasedIdle(vs_call_event_ctx_st&) {
  vs_core_state_st& s = St(core_);
  if (s.call != nullptr) {
    CapabilityReport(true);
    ClearVoiceCall();
  }
  s.cs_call = {};
}

// Answers the remote side's OPTIONS in any state. During a voice call without parallel queries it
// may also refine the party's address and send the query that CapabilityStart put off.
void vs_call_machine::RemoteOptions(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const bool voice_call = s.cs_call.present == 1;
  // After a hold or a multiparty call the answer is sent with a different last argument, and the
  // sender's address is not taken over.
  const bool seen = s.call_values.multiparty_seen == 1 || s.call_values.hold_seen == 1;
  if (voice_call) {
    vs_msg_options_cfm(core_, ev.api->header.call_id, 1, !seen);
  } else {
    vs_msg_options_cfm(core_, ev.api->header.call_id, state() == CallState::VS_CALL_IDLE ? 1 : 0, false);
  }
  if (s.config.parallel_options == 0 && voice_call) {
    const auto* ind = std::get_if<ovx_inc_options_ind_st>(&ev.api->payload);
    std::string from;
    uint8_t type = 0;
    if (ind != nullptr && !seen) {
      for (const auto& h : ind->headers.headers) {
        // There is no break, so with several From headers the last one counts.
        if (h.name.text == "From") from = h.value.text;
      }
    }
    // The sender's URI replaces the voice call's party only when it names that party: another
    // sender must not become the target of the next share.
    std::string address;
    if (!from.empty() && vs_parse_uri(from, &address, &type) == 1 && type != 0 &&
        SameAddress(address, vs_text(s.cs_call.address))) {
      vs_set_text(s.cs_call.address, address);
      s.cs_call.address_type = type;
    }
  }
  // The flag is cleared before the query so that further OPTIONS requests do not repeat it. The
  // query follows the address update above and so goes out for the refined party.
  if (s.config.parallel_options == 0 && voice_call && state() == CallState::VS_CALL_IDLE &&
      s.call->deferred_query == 1) {
    s.call->deferred_query = 0;
    CapabilityQuery();
  }
  // Without a voice call, a context in idle was needed only for this one answer; it is released so
  // that nothing of the request stays behind.
  if (!voice_call && state() == CallState::VS_CALL_IDLE) {
    s.call.reset();
    fsm_.SetState(CallState::VS_CALL_IDLE);
  }
}

// Passes the network status on to the bridge and, when the network is lost, ends whatever query or
// share is running.
void vs_call_machine::NetworkStatus(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const auto* ind = std::get_if<ovx_event_indication_st>(&ev.api->payload);
  const uint32_t raw = ind != nullptr ? ind->value : 0;
  // Translates the engine's values to those of the bridge: 1 to 2, 2 to 1, 8 to 5, 16 to 4 and 32
  // to 3. Anything else, including a message with another payload, becomes 0.
  const uint16_t mapped = raw == 1 ? 2 : raw == 2 ? 1 : raw == 8 ? 5 : raw == 16 ? 4 : raw == 32 ? 3 : 0;
  vs_port_print(core_, "\n NETWORK STATUS IS %d\n", mapped);
  vs_msg_network_status_ind(core_, mapped);
  const bool registered = s.registered.registered == 1;
  // The values 0, 2 and 4 count as network up, so an unknown status does not end a share. That
  // leaves 1, 3 and 5, the engine's 2, 32 and 8, as network down.
  if (mapped == 0 || mapped == 2 || mapped == 4) {
    s.config.network_up = 1;
    if (registered) vs_msg_registration_status(core_, 4, VS_REG_REGISTERED);
    return;
  }
  s.config.network_up = 0;
  vs_port_print(core_, "\n NETWORK STATUS IN CONFIG DATA %d\n", s.config.network_up);
  // Each state ends what it has under way: a query is reported as reset, an outgoing or connected
  // share is terminated, an offered one is rejected. Ready and idle have nothing to end and keep
  // their state.
  switch (state()) {
    case CallState::VS_CALL_OPTIONS_SENT:
      CapabilityReport(true);
      SetState(CallState::VS_CALL_IDLE);
      break;
    case CallState::VS_CALL_INVITING:
    case CallState::VS_CALL_CONNECTED:
      Terminate(1, ShareId());
      BackToStandby();
      break;
    case CallState::VS_CALL_INVITED:
      Reject(ShareId());
      BackToStandby();
      break;
    default:
      break;
  }
  // BackToStandby may have released the context, hence the test. A context that Process made for
  // this event carries the id of the status message, which must not be taken for a share's id.
  if (s.call != nullptr) s.call->engine_call_id = OVX_NO_CALL_ID;
  // Status 3 is passed on above but is not reported as a lost registration.
  if (registered && mapped != 3) vs_msg_registration_status(core_, 45, VS_REG_LOST);
}

void vs_call_machine::CsCallReleased(vs_call_event_ctx_st&) {
  CapabilityReport(true);
  ClearVoiceCall();
}

// Leads to ready whatever the answer was; ready means that the capability is known, not that it is
// good. An unexpected payload counts as unknown.
void vs_call_machine::CapabilityAnswer(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const auto* resp = std::get_if<ovx_options_resp_st>(&ev.api->payload);
  s.call->capability = resp != nullptr ? EvaluateAnswer(*resp) : VS_CAP_UNKNOWN;
  // From now on BackToCallState returns to ready after a share instead of waiting for an answer
  // that has already come.
  s.call_values.capability_known = 1;
  // Only a capable answer is stored, so a party that could not share is asked again in its next
  // call.
  if (s.call->capability == VS_CAP_CAPABLE && s.config.cache_required == 1) {
    vs_core_cache_op(core_, 1, vs_text(s.cs_call.address), s.cs_call.address_type);
  }
  vs_port_trace(core_, 20, "%d\n", s.call->capability);
  if (!CapabilityReport(false)) vs_msg_error_ind(core_, 32, 0);
  SetState(CallState::VS_CALL_READY);
}

void vs_call_machine::RefreshCapability(vs_call_event_ctx_st&) {
  vs_core_state_st& s = St(core_);
  // A refresh is sent only with parallel queries enabled and an active voice call; otherwise the
  // request passes without an error. Sending it moves the machine back to options sent until the
  // answer arrives.
  if (s.config.parallel_options == 1 && s.cs_call.present == 1 && s.config.cs_call_active == 1) {
    CapabilityQuery();
  }
}

// The machine stays in ready with its stored capability, so that ResumedReady can report it again.
// The mark also changes the answers of RemoteOptions and the reason with which IncomingReady
// rejects.
void vs_call_machine::HoldReady(vs_call_event_ctx_st&) {
  CapabilityReport(true);
  St(core_).call_values.hold_seen = 1;
}

void vs_call_machine::MultipartyReady(vs_call_event_ctx_st&) {
  CapabilityReport(true);
  St(core_).call_values.multiparty_seen = 1;
}

void vs_call_machine::ResumedReady(vs_call_event_ctx_st& ev) {
  vs_call_values_st& v = St(core_).call_values;
  // Only the number is compared. A resumed call with another number does not bring the capability
  // back: the hold mark then stays set, while the multiparty mark is cleared in either case.
  const bool same = ev.status != nullptr &&
                    vs_text(ev.status->remote_user_msisdn_num) == vs_text(v.msisdn);
  if (v.multiparty_seen == 1 && same) CapabilityReport(false);
  if (v.hold_seen == 1 && same) {
    CapabilityReport(false);
    v.hold_seen = 0;
  }
  v.multiparty_seen = 0;
}

// The terminate goes first because RestartForNewCall blanks the context and with it the id that
// ShareId returns.
void vs_call_machine::CsCallUpInShare(vs_call_event_ctx_st& ev) {
  Terminate(1, ShareId());
  RestartForNewCall(ev);
}

void vs_call_machine::CsCallReleasedInShare(vs_call_event_ctx_st&) {
  Terminate(1, ShareId());
  VoiceCallEndedAfterShare();
}

void vs_call_machine::HoldInShare(vs_call_event_ctx_st& ev) {
  EndShareForCallChange(ev, St(core_).call_values.hold_seen);
}

void vs_call_machine::MultipartyInShare(vs_call_event_ctx_st& ev) {
  EndShareForCallChange(ev, St(core_).call_values.multiparty_seen);
}

// Shared by hold and multiparty; `seen` refers to the matching mark in call_values. The mark is
// set before the terminate, so it holds even when the request cannot be sent. In that case the
// share keeps its state and id, error 34 is reported and the result is 0.
void vs_call_machine::EndShareForCallChange(vs_call_event_ctx_st& ev, uint8_t& seen) {
  vs_core_state_st& s = St(core_);
  CapabilityReport(true);
  seen = 1;
  if (!Terminate(1, ShareId())) {
    vs_msg_error_ind(core_, 34, 0);
    ev.result = 0;
    return;
  }
  BackToCallState();
  s.call->engine_call_id = OVX_NO_CALL_ID;
}

// Starts over for a voice call that replaces the current one. If the new status names no party,
// the machine stays in idle with the blank context.
void vs_call_machine::RestartForNewCall(vs_call_event_ctx_st& ev) {
  CapabilityReport(true);
  ResetContext();
  if (!StoreParty(ev)) return;
  CapabilityStart(ev, true);
}

void vs_call_machine::VoiceCallEndedAfterShare() {
  // This must come before ClearVoiceCall, which clears the present mark that is tested here.
  if (St(core_).cs_call.present == 1) vs_msg_share_event(core_, 1, 11, 11);
  CapabilityReport(true);
  ClearVoiceCall();
}

void vs_call_machine::BackToCallState() {
  // A share can be offered and accepted while the OPTIONS query is still open, as in
  // IncomingQuerying. When it ends before the answer came, the machine goes back to waiting for
  // that answer.
  SetState(St(core_).call_values.capability_known == 1 ? CallState::VS_CALL_READY : CallState::VS_CALL_OPTIONS_SENT);
}

// Takes an OPTIONS answer that arrives while a share is offered or connected. It does the work of
// CapabilityAnswer but leaves the state alone, so the share goes on. A repeated answer, or one
// after the voice call is gone, is ignored.
void vs_call_machine::LateCapabilityAnswer(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  if (s.cs_call.present != 1 || s.call_values.capability_known == 1) return;
  s.call_values.capability_known = 1;
  const auto* resp = std::get_if<ovx_options_resp_st>(&ev.api->payload);
  s.call->capability = resp != nullptr ? EvaluateAnswer(*resp) : VS_CAP_UNKNOWN;
  if (s.call->capability == VS_CAP_CAPABLE && s.config.cache_required == 1) {
    vs_core_cache_op(core_, 1, vs_text(s.cs_call.address), s.cs_call.address_type);
  }
  if (!CapabilityReport(false)) vs_msg_error_ind(core_, 32, 0);
}

void vs_call_machine::CsCallUpInvited(vs_call_event_ctx_st& ev) {
  Reject(ShareId());
  RestartForNewCall(ev);
}

void vs_call_machine::CsCallReleasedInvited(vs_call_event_ctx_st&) {
  Reject(ShareId());
  VoiceCallEndedAfterShare();
}

void vs_call_machine::HoldInvited(vs_call_event_ctx_st&) {
  vs_core_state_st& s = St(core_);
  // The reject needs the ids, so they are cleared after it. With the engine id gone and the local
  // id 0, ShareId gives 0 until Process assigns a fresh local id for the next voice call or share
  // start.
  Reject(ShareId());
  s.call->local_call_id = 0;
  s.call->engine_call_id = OVX_NO_CALL_ID;
  BackToCallState();
}

void vs_call_machine::MultipartyInvited(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  Reject(ShareId());
  CapabilityReport(true);
  s.call_values.multiparty_seen = 1;
  s.call->local_call_id = 0;
  s.call->engine_call_id = OVX_NO_CALL_ID;
  BackToCallState();
  (void)ev;
}

void vs_call_machine::CancelShare(vs_call_event_ctx_st& ev) {
  // If the terminate cannot be sent, the share keeps its state and id, so a later cancel can still
  // reach it.
  if (!Terminate(1, ShareId())) {
    vs_msg_error_ind(core_, 34, 0);
    ev.result = 0;
    return;
  }
  BackToStandby();
}

// The answer to the engine is sent first, under the id that BackToStandby removes at the end.
void vs_call_machine::RemoteTerminated(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  vs_msg_local_user_terminate_resp(core_, ShareId());
  const auto* ind = std::get_if<ovx_terminate_call_ind_st>(&ev.api->payload);
  const uint8_t reason = ind != nullptr ? ind->reason : 0;
  // Decides how the end is shown: a lost network or one of the listed reasons gives event 14 with
  // cause 47, everything else event 10 with cause 10. Reason 24 gives the first, reason 20 with
  // the network up the second.
  bool local_end = s.config.network_up == 0;
  for (uint8_t r : {16, 18, 19, 22, 24, 25, 26, 28, 29, 31, 32, 38, 39, 48, 49}) {
    local_end = local_end || reason == r;
  }
  if (local_end) {
    vs_port_print(core_, "Call Clear Reason is %d, NW Status %d\n", reason, s.config.network_up);
    vs_msg_share_event(core_, 1, 14, 47);
  } else {
    vs_port_print(core_, "Call Clear Reason is %d \n", reason);
    vs_msg_share_event(core_, 1, 10, 10);
  }
  // No terminate request is sent on this path, and so the clip path has to be released here.
  FreeClipPath();
  BackToStandby();
}

// The reject uses the id in the message header, not ShareId, which would end the running share.
// With busy_reject set the reason is 20. The in-progress mark is what keeps Process from reporting
// the engine's answer as the end of the running share.
void vs_call_machine::SecondIncoming(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  s.call_values.busy_reject = 1;
  vs_port_print(core_, "Incoming Call Rejected Reason User Busy\n");
  Reject(ev.api->header.call_id);
  s.call_values.reject_in_progress = 1;
}

void vs_call_machine::ModifyOffered(vs_call_event_ctx_st&) {
  vs_msg_call_modify_cfm(core_, ShareId());
}

void vs_call_machine::RemoteAlerted(vs_call_event_ctx_st&) {
  vs_port_trace(core_, 23, "\n");
  vs_msg_share_event(core_, 1, 12, 8);
}

// Common last part of both share starts, for live shares and, from idle, clips as well. The checks
// on network, registration and party are done by the callers. The state changes only when the call
// request was sent.
void vs_call_machine::StartShare(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  vs_call_ctx_st& call = *s.call;
  const vs_event_req_st& req = *ev.gui_event;
  // The length is bounded by the array, because the name may fill it without a terminator.
  const std::string file(req.file_name, strnlen(req.file_name, sizeof(req.file_name)));
  const bool has_file = (req.bit_mask & 2) != 0 && !file.empty();
  // Event 3 is a live share, 4 a live share with recording, and the remaining one (30) a recorded
  // clip. A path already held is not overwritten.
  switch (req.event_triggered) {
    case 3:
      call.live = 1;
      call.record = 0;
      break;
    case 4:
      call.live = 1;
      call.record = 1;
      if (has_file && call.recording_path.empty()) call.recording_path = file;
      break;
    default:
      call.live = 0;
      call.record = 0;
      if (has_file && s.call_values.clip_path.empty()) {
        s.call_values.clip_path = file;
        vs_port_print(core_, "Pre Recorded file path %s is copied\n", file.c_str());
      }
      break;
  }
  // The display settings are kept in the configuration, so a later request without bit 4 uses the
  // last ones.
  if (req.bit_mask & 4) {
    s.config.display = req.display;
    s.config.flags |= VS_CFG_DISPLAY;
  }
  vs_port_trace(core_, 18, "\n");
  vs_msg_display_req(core_, OVX_CFG_SET_PREVIEW_VIDEO_DISPLAY_REQ, call.local_call_id);
  // Without a window no call is made: mask bit 4 must be set and the window not 0. The display
  // request has already been sent by then.
  if (!(s.config.display.mask & 4) || s.config.display.window == 0) {
    vs_msg_error_ind(core_, 61, 0);
    return;
  }
  vs_port_trace(core_, 19, "\n");
  if (vs_msg_create_call_req(core_, call.local_call_id,
                             call.live == 1 ? "" : s.call_values.clip_path) == 1) {
    SetState(CallState::VS_CALL_INVITING);
  } else {
    vs_msg_error_ind(core_, 33, 0);
  }
}

// The checks run from general to specific, and the first that fails decides the error the bridge
// sees. Only a share without a voice call gets through; one within a voice call starts from ready.
void vs_call_machine::StartShareIdle(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  if (s.forbidden == 1) {
    vs_msg_error_ind(core_, 75, 41);
    SetState(CallState::VS_CALL_IDLE);
    return;
  }
  if (s.config.network_up != 1) {
    vs_msg_error_ind(core_, 73, 26);
    return;
  }
  if (s.cs_call.present == 1) {
    vs_msg_error_ind(core_, 59, 39);
    return;
  }
  if (s.config.vs_cs_tight_coupling == 1) {
    vs_msg_error_ind(core_, 46, 13);
    // Under tight coupling a share needs a voice call, so the context that Process prepared for
    // this request is released again.
    s.call.reset();
    fsm_.SetState(CallState::VS_CALL_IDLE);
    return;
  }
  const vs_event_req_st& req = *ev.gui_event;
  if (!(req.bit_mask & 1) || vs_text(req.remote_user_sip_address).empty()) {
    vs_msg_error_ind(core_, 36, 0);
    return;
  }
  // The target is stored in the voice call's party record, but `present` stays 0. That is why
  // BackToStandby releases the context when such a share ends.
  vs_set_text(s.cs_call.address, vs_text(req.remote_user_sip_address));
  s.cs_call.address_type = req.address_type;
  StartShare(ev);
}

void vs_call_machine::StartShareReady(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  if (s.forbidden == 1) {
    vs_msg_error_ind(core_, 75, 41);
    return;
  }
  const bool active = s.config.cs_call_active == 1;
  const bool registered = s.registered.registered == 1;
  if (s.config.network_up == 1 && active && registered) {
    const vs_event_req_st& req = *ev.gui_event;
    // Live shares start at once. A clip only gets as far as a format request here, and the machine
    // stays in ready until ClipFormatAnswer decides.
    if (req.event_triggered != 30) {
      StartShare(ev);
      return;
    }
    // A recorded clip is checked first; the share goes on with the format answer (I).
    vs_call_ctx_st& call = *s.call;
    call.live = 0;
    call.record = 0;
    // Tells ClipFormatAnswer that the coming answer is to start a share. Without the mark the same
    // answer is only reported, as for the plain check by CheckClip.
    s.call_values.clip_check_pending = 1;
    const std::string file(req.file_name, strnlen(req.file_name, sizeof(req.file_name)));
    if ((req.bit_mask & 2) != 0 && !file.empty() && s.call_values.clip_path.empty()) {
      s.call_values.clip_path = file;
      vs_port_print(core_, "Pre Recorded file path %s is copied\n", file.c_str());
    }
    if (req.bit_mask & 4) {
      s.config.display = req.display;
      s.config.flags |= VS_CFG_DISPLAY;
    }
    vs_msg_check_media_file_format_req(core_, ShareId(), (req.bit_mask & 2) ? file : "");
  } else if (active && registered) {
    vs_msg_error_ind(core_, 73, 26);
  } else if (active) {
    vs_msg_error_ind(core_, 51, 5);
  } else {
    vs_msg_error_ind(core_, 46, 38);
  }
}

void vs_call_machine::ShareConnected(vs_call_event_ctx_st&) {
  vs_core_state_st& s = St(core_);
  vs_port_trace(core_, 24, "\n");
  // If the bridge cannot be told that the share is connected, the share is ended before any media
  // is started.
  if (vs_msg_share_event(core_, 1, 13, 9) != 1) {
    Terminate(1, ShareId());
    SetState(CallState::VS_CALL_READY);
    vs_msg_error_ind(core_, 33, 0);
    return;
  }
  SetState(CallState::VS_CALL_CONNECTED);
  vs_call_ctx_st& call = *s.call;
  if (call.live == 1) {
    if (vs_msg_connect_media_device_req(core_, ShareId(), true, true) != 1) {
      vs_msg_error_ind(core_, 35, 0);
    }
    if (call.record == 1) {
      if (vs_msg_media_record_req(core_, ShareId(), call.recording_path) != 1) {
        vs_msg_error_ind(core_, 44, 0);
      }
      // StartShare fills the path only when it is empty, so it is cleared once the request has
      // been made, successful or not.
      call.recording_path.clear();
    }
  } else {
    if (vs_msg_connect_media_device_req(core_, ShareId(), true, false) != 1) {
      vs_msg_error_ind(core_, 35, 0);
    }
    // This is a reference to the stored path, not a copy. Terminate clears that path, so `clip`
    // must not be read after the call below.
    const std::string& clip = s.call_values.clip_path;
    bool played = false;
    if (clip.empty()) {
      vs_port_print(core_, "Pre Recorded file path is NULL Return failure\n");
    } else {
      vs_port_print(core_, "Pre Recorded file path is %s\n", clip.c_str());
      played = vs_msg_play_media_req(core_, ShareId(), clip) == 1;
    }
    // A clip share without a playable clip has nothing to send. It is ended with error 47, both
    // for an empty path and for a request that failed.
    if (!played) {
      vs_msg_error_ind(core_, 47, 0);
      Terminate(1, ShareId());
      SetState(CallState::VS_CALL_READY);
    }
  }
  if (s.config.send_video_statistics == 1) vs_msg_send_stats_req(core_, ShareId(), 0);
}

// ---- incoming shares ----

bool vs_call_machine::CallerIdentity(const ovx_incoming_call_ind_st& ind, bool calling_party,
                                     std::string* address, uint8_t* type) {
  // The calling-party field is used only when the caller of this method allows it, which
  // IncomingIdle does; the other two handlers rely on the From header.
  if (calling_party && (ind.bit_mask & 0x08) && !ind.calling_party.address.text.empty()) {
    *address = ind.calling_party.address.text;
    // Types 3 to 6 are kept, others become 0. StoreParty stores type 3 or 5, so a caller with type
    // 0 does not pass SameParty.
    const uint8_t t = ind.calling_party.address_type;
    *type = t == 3 || t == 4 || t == 5 || t == 6 ? t : 0;
    return true;
  }
  for (const auto& h : ind.headers.headers) {
    // The first From header decides; if it cannot be parsed, the result is false and no later
    // header is tried.
    if (h.name.text == "From") return vs_parse_uri(h.value.text, address, type) == 1;
  }
  return false;
}

// An anonymous caller is never taken for the voice call's party: its identity cannot be
// checked against the voice call's, whatever its own Privacy header says.
bool vs_call_machine::SameParty(const std::string& address, uint8_t type) {
  const vs_core_state_st& s = St(core_);
  if (Cut(address) == "anonymous") {
    vs_port_print(core_, "Anonymous caller is not the CS Call User\n");
    return false;
  }
  return type == s.cs_call.address_type && SameAddress(address, vs_text(s.cs_call.address));
}

// With strict_direction 0 every offer passes. Otherwise one stream with setting 2 is enough,
// whatever its type; an offer without streams fails.
bool vs_call_machine::SendOnlyPasses(const ovx_incoming_call_ind_st& ind) {
  if (St(core_).config.strict_direction == 0) return true;
  for (const auto& stream : ind.streams.streams) {
    if ((stream.bit_mask & OVX_CAPAB_SETTING) && stream.setting == 2) return true;
  }
  return false;
}

// Needs engine_call_id to be the incoming call's id, as set by Process. The engine is told that
// the user is alerted only after the bridge has taken the call. On failure the call is already
// rejected, but the state and id are left for the caller to clean up.
bool vs_call_machine::Offer(const ovx_incoming_call_ind_st& ind) {
  vs_core_state_st& s = St(core_);
  if (vs_msg_new_inc_call_ind(core_, ind) != 1) {
    vs_port_print(core_, "Failure Occurred in sending incoming call request to GUI\n");
    Reject(s.call->engine_call_id);
    return false;
  }
  vs_msg_local_user_alerted_req(core_, s.call->engine_call_id);
  SetState(CallState::VS_CALL_INVITED);
  return true;
}

// The id is cleared only after the reject has used it. The in-progress mark makes Process take the
// engine's answer silently; without it the bridge would be told that a share ended which it never
// saw.
void vs_call_machine::RejectIncoming(bool in_progress) {
  vs_core_state_st& s = St(core_);
  Reject(s.call->engine_call_id);
  s.call->engine_call_id = OVX_NO_CALL_ID;
  if (in_progress) s.call_values.reject_in_progress = 1;
}

void vs_call_machine::IncomingIdle(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const auto* ind = std::get_if<ovx_incoming_call_ind_st>(&ev.api->payload);
  if (ind == nullptr) {
    ev.result = 0;
    return;
  }
  const bool voice_call = s.cs_call.present == 1;
  const bool registered = s.registered.registered == 1;
  // Releases the context. Each reject must come before it, since the id is read from the context;
  // reject_in_progress lies outside the context and may be set afterwards.
  const auto drop = [&] {
    s.call.reset();
    fsm_.SetState(CallState::VS_CALL_IDLE);
  };
  if ((s.config.vs_cs_tight_coupling == 1 && !voice_call) || !registered) {
    vs_port_print(core_, "Tight Coupling %d, CS Call %d, Registered %d\n",
                  s.config.vs_cs_tight_coupling, s.cs_call.present, s.registered.registered);
    Reject(s.call->engine_call_id);
    drop();
    s.call_values.reject_in_progress = 1;
    return;
  }
  // A voice call on hold or in a multiparty call takes no shares.
  if (voice_call && s.config.cs_call_active != 1) {
    Reject(s.call->engine_call_id);
    drop();
    return;
  }
  std::string caller;
  uint8_t type = 0;
  if (!CallerIdentity(*ind, true, &caller, &type)) {
    vs_port_print(core_, "Failure Occurred in extracting public URI from incoming call\n");
    Reject(s.call->engine_call_id);
    drop();
    return;
  }
  // Without a voice call there is no party to compare with, so any caller whose identity can be
  // read may offer a share.
  if (!voice_call) {
    // An offer that fails the send-only check is refused here as in ready, rather than left
    // unanswered at the engine.
    if (!SendOnlyPasses(*ind)) {
      vs_port_print(core_, "Incoming Call mode is not SendOnly\n");
      RejectIncoming(true);
      drop();
    } else if (!Offer(*ind)) {
      drop();
    }
    return;
  }
  // The order matters: the query sets options sent and the offer then sets invited. The other way
  // round the query would overwrite the invited state. The answer to the query arrives during the
  // offer or the share and goes to LateCapabilityAnswer.
  if (SameParty(caller, type)) {
    s.call->deferred_query = 0;
    CapabilityQuery();
    Offer(*ind);
    return;
  }
  vs_port_print(core_, "Incoming call user is different from the CS Call User\n");
  Reject(s.call->engine_call_id);
  s.call_values.reject_in_progress = 1;
}

void vs_call_machine::IncomingQuerying(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const auto* ind = std::get_if<ovx_incoming_call_ind_st>(&ev.api->payload);
  if (ind == nullptr) {
    ev.result = 0;
    return;
  }
  const bool voice_call = s.cs_call.present == 1;
  if ((s.config.vs_cs_tight_coupling == 1 && !voice_call) || s.registered.registered != 1) {
    RejectIncoming(true);
    return;
  }
  std::string caller;
  uint8_t type = 0;
  const bool same = CallerIdentity(*ind, false, &caller, &type) && SameParty(caller, type);
  // With parallel queries the direction of the offer is checked first; without them it is offered
  // directly. In both cases a failed offer leaves the machine in options sent, still waiting for
  // its answer.
  if (same && s.config.parallel_options == 1) {
    if (!SendOnlyPasses(*ind)) {
      vs_port_print(core_, "Incoming Call mode is not SendOnly\n");
      RejectIncoming(true);
    } else if (!Offer(*ind)) {
      s.call->engine_call_id = OVX_NO_CALL_ID;
      s.call_values.reject_in_progress = 1;
    }
    return;
  }
  if (same && s.config.parallel_options == 0) {
    if (!Offer(*ind)) s.call->engine_call_id = OVX_NO_CALL_ID;
    return;
  }
  vs_port_print(core_, "Parallel Options: %d\n", s.config.parallel_options);
  RejectIncoming(true);
}

void vs_call_machine::IncomingReady(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const auto* ind = std::get_if<ovx_incoming_call_ind_st>(&ev.api->payload);
  if (ind == nullptr) {
    ev.result = 0;
    return;
  }
  const bool voice_call = s.cs_call.present == 1;
  if (!((s.config.vs_cs_tight_coupling != 1 || voice_call) && s.registered.registered == 1 &&
        s.config.cs_call_active == 1)) {
    // The mark makes Reject send the busy reason 20 instead of 40, as if the user had refused.
    // Process clears it with the engine's answer to this reject.
    if (s.call_values.multiparty_seen == 1 || s.call_values.hold_seen == 1) {
      s.call_values.rejected_by_user = 1;
    }
    vs_port_print(core_, "CS Call is in Hold/Multiparty Call\n");
    RejectIncoming(true);
    return;
  }
  std::string caller;
  uint8_t type = 0;
  const bool found = CallerIdentity(*ind, false, &caller, &type);
  vs_port_print(core_, "Public URI extraction: %d\n", found ? 1 : 0);
  // Within a voice call only its own party may offer a share; an unreadable identity is treated
  // like a different caller.
  if (found && SameParty(caller, type)) {
    if (!SendOnlyPasses(*ind)) {
      vs_port_print(core_, "Incoming Call mode is not SendOnly\n");
      RejectIncoming(true);
    } else if (!Offer(*ind)) {
      s.call->engine_call_id = OVX_NO_CALL_ID;
      s.call_values.reject_in_progress = 1;
    }
    return;
  }
  vs_port_print(core_, "Incoming user %s/%d, CS Call user %s/%d\n", caller.c_str(), type,
                vs_text(s.cs_call.address).c_str(), s.cs_call.address_type);
  RejectIncoming(true);
}

// Handles accept and refuse. The display settings are taken over and requested first, because an
// accepted share needs a window for the remote video.
void vs_call_machine::UserAnswer(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const vs_event_req_st& req = *ev.gui_event;
  bool accepted = req.event_triggered == 8;
  if (req.bit_mask & 4) {
    s.config.display = req.display;
    s.config.flags |= VS_CFG_DISPLAY;
  }
  vs_msg_display_req(core_, OVX_CFG_SET_REMOTE_VIDEO_DISPLAY_REQ, s.call->engine_call_id);
  if (!(s.config.display.mask & 4) || s.config.display.window == 0) {
    // Accepting without a window turns into a refusal: error 61 is reported and the call is
    // rejected like one the user refused.
    accepted = false;
    vs_msg_error_ind(core_, 61, 0);
  }
  if (accepted) {
    vs_msg_connect_req(core_, s.call->engine_call_id);
    // The state is already connected although the engine has not confirmed. The media start later,
    // in IncomingConnected, with the engine's connect response.
    SetState(CallState::VS_CALL_CONNECTED);
    return;
  }
  Reject(s.call->engine_call_id);
  // With a voice call the context stays for it and loses only its ids; without one it is released.
  if (s.cs_call.present == 1) {
    s.call->local_call_id = 0;
    s.call->engine_call_id = OVX_NO_CALL_ID;
    BackToCallState();
  } else {
    s.call.reset();
    fsm_.SetState(CallState::VS_CALL_IDLE);
  }
}

void vs_call_machine::IncomingConnected(vs_call_event_ctx_st&) {
  vs_core_state_st& s = St(core_);
  vs_msg_share_event(core_, 1, 13, 9);
  if (vs_msg_connect_media_device_req(core_, ShareId(), true, false) != 1) {
    vs_msg_error_ind(core_, 35, 0);
  }
  // The last argument is 1 for an incoming share; ShareConnected passes 0 for an outgoing one.
  if (s.config.send_video_statistics == 1) vs_msg_send_stats_req(core_, ShareId(), 1);
}

// ---- media control ----

void vs_call_machine::CameraSourceOutside(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const vs_event_req_st& req = *ev.gui_event;
  // Outside a connected share only the camera source can be changed; the other media controls are
  // ignored without an error. There is no share to name, so the request goes out with
  // OVX_NO_CALL_ID, and the stored source stays for later use.
  if (req.event_triggered != 38) return;
  if (req.bit_mask & 8) s.config.camera_source = req.camera_source;
  if (vs_msg_connect_media_device_req(core_, OVX_NO_CALL_ID, false, true) != 1) {
    vs_msg_error_ind(core_, 56, 0);
  }
}

// Each case picks its error code and notes in `sent` whether the request went out; the last line
// reports that error for all of them. A new case must set both, and its id must be added to
// IsMediaControl.
void vs_call_machine::MediaControl(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const vs_event_req_st& req = *ev.gui_event;
  const uint16_t id = ShareId();
  const std::string file(req.file_name, strnlen(req.file_name, sizeof(req.file_name)));
  const bool has_file = (req.bit_mask & 2) != 0 && !file.empty();
  uint16_t error = 0;
  bool sent = false;
  switch (req.event_triggered) {
    case 15: error = 37; sent = vs_msg_pause_media_req(core_, id, true) == 1; break;
    case 16: error = 38; sent = vs_msg_pause_media_req(core_, id, false) == 1; break;
    case 17: error = 35; sent = vs_msg_connect_media_device_req(core_, id, true, true) == 1; break;
    case 18: error = 35; sent = vs_msg_connect_media_device_req(core_, id, true, false) == 1; break;
    case 21: error = 42; sent = vs_msg_playback_device_req(core_, id, 2) == 1; break;
    case 22: error = 43; sent = vs_msg_playback_device_req(core_, id, 1) == 1; break;
    case 23:
    case 24:
    case 33:
      error = 39;
      if (req.bit_mask & 4) {
        s.config.display = req.display;
        s.config.flags |= VS_CFG_DISPLAY;
      }
      sent = vs_msg_display_req(core_,
                                s.call->engine_call_id < OVX_NO_CALL_ID
                                    ? OVX_CFG_SET_REMOTE_VIDEO_DISPLAY_REQ
                                    : OVX_CFG_SET_PREVIEW_VIDEO_DISPLAY_REQ,
                                id) == 1;
      break;
    case 25:
      error = 44;
      // The path is held only for the length of the request. Without a file name nothing is sent,
      // `sent` stays false and error 44 is reported.
      if (s.call->recording_path.empty() && has_file) {
        s.call->recording_path = file;
        sent = vs_msg_media_record_req(core_, id, s.call->recording_path) == 1;
        s.call->recording_path.clear();
      }
      break;
    case 26: error = 45; sent = vs_msg_stop_media_record_req(core_, id) == 1; break;
    case 34:
      error = 48;
      sent = vs_msg_stop_media_play_req(core_, id, has_file ? file : "") == 1;
      break;
    case 35:
      error = 49;
      sent = vs_msg_video_display_req(core_, OVX_ENABLE_VIDEO_DISPLAY_REQ, id) == 1;
      break;
    case 36:
      error = 50;
      sent = vs_msg_video_display_req(core_, OVX_DISABLE_VIDEO_DISPLAY_REQ, id) == 1;
      break;
    case 38:
      error = 56;
      if (req.bit_mask & 8) s.config.camera_source = req.camera_source;
      sent = vs_msg_connect_media_device_req(core_, id, false, true) == 1;
      break;
    case 39:
      error = 55;
      // The level is stored before the request and is kept even if that fails. Without bit 0x10
      // the request goes out with attribute mask 0; brightness works the same way with bit 0x20
      // and mask 1.
      if (req.bit_mask & 0x10) s.config.zoom = req.zoom_level;
      sent = vs_msg_video_attrib_req(core_, id, (req.bit_mask & 0x10) ? 8 : 0, req.zoom_level) == 1;
      break;
    case 40:
      error = 54;
      if (req.bit_mask & 0x20) s.config.brightness = req.brightness_level;
      sent = vs_msg_video_attrib_req(core_, id, (req.bit_mask & 0x20) ? 1 : 0,
                                     req.brightness_level) == 1;
      break;
    // Answers from the stored value without asking the engine, so it gives the level last
    // requested through event 39; event 42 does the same for brightness.
    case 41: error = 58; sent = vs_msg_camera_value_ind(core_, 44, s.config.zoom) == 1; break;
    case 42: error = 57; sent = vs_msg_camera_value_ind(core_, 45, s.config.brightness) == 1; break;
    default: return;
  }
  if (!sent) vs_msg_error_ind(core_, error, 0);
}

void vs_call_machine::RecordError(vs_call_event_ctx_st& ev) {
  const auto* raw = std::get_if<ovx_raw_payload_st>(&ev.api->payload);
  vs_media_error_ind_st ind;
  // The payload is raw bytes, so its length is checked before copying; a short one gives result 0.
  // Copying into a local record avoids reading the bytes through a pointer that may not be
  // aligned.
  if (raw == nullptr || raw->bytes.size() < sizeof(ind)) {
    ev.result = 0;
    return;
  }
  std::memcpy(&ind, raw->bytes.data(), sizeof(ind));
  // Cause 502 becomes event 48 with cause 49, and 520 becomes event 29 with cause 30. Other causes
  // are only traced; the share itself goes on in every case.
  if (ind.error_cause == 502) {
    vs_port_print(core_, "OVX_MM_CAUSE_INTERNAL_ERROR\n");
    vs_port_print(core_, "EVENT NAME %d\n", 48);
    vs_msg_share_event(core_, 3, 48, 49);
  } else if (ind.error_cause == 520) {
    vs_port_print(core_, "OVX_MM_CAUSE_MEMORY_FULL\n");
    vs_port_print(core_, "EVENT NAME %d\n", 29);
    vs_msg_share_event(core_, 3, 29, 30);
  } else {
    vs_port_print(core_, "ERROR CAUSE %d\n", ind.error_cause);
  }
}

void vs_call_machine::GetStatistics(vs_call_event_ctx_st&) {
  const auto& call = St(core_).call;
  // The last argument is true when the share has an engine id, the same test by which MediaControl
  // chooses the remote display.
  vs_msg_get_stats_req(core_, ShareId(), call->engine_call_id < OVX_NO_CALL_ID);
}

void vs_call_machine::StatisticsAnswer(vs_call_event_ctx_st& ev) {
  const auto* raw = std::get_if<ovx_raw_payload_st>(&ev.api->payload);
  vs_get_stats_resp_st resp;
  if (raw == nullptr || raw->bytes.size() < sizeof(resp)) {
    ev.result = 0;
    return;
  }
  std::memcpy(&resp, raw->bytes.data(), sizeof(resp));
  vs_msg_stats_ind(core_, resp);
}

// Puts the machine back after a share ended by its media; the terminate has to be sent before, as
// the ids are lost here. With a voice call it goes straight to ready.
void vs_call_machine::ClipEndedOrFailed() {
  vs_core_state_st& s = St(core_);
  if (s.cs_call.present == 1) {
    SetState(CallState::VS_CALL_READY);
    s.call->engine_call_id = OVX_NO_CALL_ID;
  } else {
    s.call.reset();
    fsm_.SetState(CallState::VS_CALL_IDLE);
  }
}

void vs_call_machine::ClipEnded(vs_call_event_ctx_st&) {
  Terminate(1, ShareId());
  ClipEndedOrFailed();
}

void vs_call_machine::MediaManagerError(vs_call_event_ctx_st& ev) {
  const auto* raw = std::get_if<ovx_raw_payload_st>(&ev.api->payload);
  vs_media_error_ind_st ind;
  if (raw == nullptr || raw->bytes.size() < sizeof(ind)) {
    ev.result = 0;
    return;
  }
  std::memcpy(&ind, raw->bytes.data(), sizeof(ind));
  // Only cause 521 ends the share; the others are ignored.
  if (ind.error_cause != 521) return;
  if (!Terminate(1, ShareId())) {
    vs_msg_error_ind(core_, 34, 0);
    ev.result = 0;
    return;
  }
  // Set only after the terminate was sent. When the engine answers it, Process reports cause 46
  // instead of 36 and clears the mark.
  St(core_).media_error = 1;
  ClipEndedOrFailed();
}

void vs_call_machine::RecordAnswer(vs_call_event_ctx_st& ev) {
  const auto* raw = std::get_if<ovx_raw_payload_st>(&ev.api->payload);
  if (raw == nullptr || raw->bytes.empty()) {
    ev.result = 0;
    return;
  }
  // The first byte is the result: 0 means that recording failed and is reported with the same
  // event and cause as full memory in RecordError.
  if (raw->bytes[0] == 0) {
    vs_port_print(core_, "EVENT NAME %d\n", 29);
    vs_msg_share_event(core_, 3, 29, 30);
  }
}

void vs_call_machine::DisplayAnswer(vs_call_event_ctx_st& ev) {
  const auto* raw = std::get_if<ovx_raw_payload_st>(&ev.api->payload);
  vs_connect_media_device_resp_st resp;
  if (raw == nullptr || raw->bytes.size() < sizeof(resp)) {
    ev.result = 0;
    return;
  }
  std::memcpy(&resp, raw->bytes.data(), sizeof(resp));
  // A result other than 0 passes the window on, with bit 1 of `presence` telling whether it is
  // there. Result 0 ends the share; unlike CancelShare, the machine goes back even when the
  // terminate could not be sent.
  if (resp.result != 0) {
    vs_msg_display_window_ind(core_, (resp.presence & 1) != 0, resp.window);
    return;
  }
  vs_port_print(core_, "Error cause %d", resp.error_cause);
  if (!Terminate(1, ShareId())) vs_msg_error_ind(core_, 34, 0);
  ClipEndedOrFailed();
}

// ---- recorded clips ----

void vs_call_machine::CheckClip(vs_call_event_ctx_st& ev) {
  const vs_event_req_st& req = *ev.gui_event;
  const std::string file(req.file_name, strnlen(req.file_name, sizeof(req.file_name)));
  // Either bit marks the file name as given; otherwise an empty name is sent. The pending mark is
  // not set, so the answer is reported without starting a share.
  vs_msg_check_media_file_format_req(core_, ShareId(), (req.bit_mask & (2 | 0x40)) ? file : "");
}

// Both limits are inclusive: with frame rate limits of 5 and 15, a clip of 15 passes and one of 16
// does not. A value missing from the answer counts as 0 and passes only when the lower limit is 0.
bool vs_call_machine::ClipWithinLimits(const ovx_check_media_file_format_resp_st& r) {
  const vs_config_data_st& c = St(core_).config;
  const uint16_t bit_rate = (r.bit_mask & 0x08) ? r.value_08 : 0;
  const uint8_t frame_rate = (r.bit_mask & 0x02) ? r.value_02 : 0;
  return bit_rate >= c.clip_bit_rate_lower && bit_rate <= c.clip_bit_rate_upper &&
         frame_rate >= c.clip_frame_rate_lower && frame_rate <= c.clip_frame_rate_upper;
}

// Handles three cases: the answer that a clip share in ready is waiting for, a plain check in
// ready, and a check in any other state. Only the first can start a share; all of them release the
// stored clip path when the clip is refused.
void vs_call_machine::ClipFormatAnswer(vs_call_event_ctx_st& ev) {
  vs_core_state_st& s = St(core_);
  const auto* resp = std::get_if<ovx_check_media_file_format_resp_st>(&ev.api->payload);
  if (resp == nullptr) {
    ev.result = 0;
    return;
  }
  uint8_t supported = resp->result;
  const bool has_codec = (resp->bit_mask & 0x20) != 0;
  const uint8_t remote = s.call_values.remote_codecs;
  // The clip's codec must be one the remote side named in its OPTIONS answer: codec 1 needs bit 1,
  // codec 2 needs bit 2. With remote codecs 2 and a clip of codec 1 this is false.
  const bool remote_codec =
      has_codec && ((resp->value_20 == 1 && (remote & 1)) || (resp->value_20 == 2 && (remote & 2)));
  const bool within = ClipWithinLimits(*resp);
  const auto unsupported = [&] {
    vs_msg_error_ind(core_, 52, 40);
    FreeClipPath();
  };
  if (state() == CallState::VS_CALL_READY && s.call_values.clip_check_pending == 1) {
    // Cleared before anything else, so that one answer starts at most one share and the next one
    // is treated as a plain check.
    s.call_values.clip_check_pending = 0;
    if (has_codec && supported == 1 && remote_codec) {
      if (within) {
        vs_msg_display_req(core_, OVX_CFG_SET_PREVIEW_VIDEO_DISPLAY_REQ, s.call->local_call_id);
        // The same window rule as in StartShare, which clip shares from ready do not pass through.
        if (!(s.config.display.mask & 4) || s.config.display.window == 0) {
          vs_msg_error_ind(core_, 61, 0);
        } else if (vs_msg_create_call_req(core_, s.call->local_call_id,
                                          s.call_values.clip_path) == 1) {
          SetState(CallState::VS_CALL_INVITING);
        } else {
          vs_msg_error_ind(core_, 33, 0);
        }
        return;
      }
      // The codec fits but the bit rate or frame rate does not: the bridge is told that the clip
      // is unsupported and, since it had asked for a share, also that this share has ended with
      // cause 40.
      supported = 0;
      vs_msg_error_ind(core_, 52, 40);
      vs_msg_clip_format_ind(core_, *resp, supported);
      vs_msg_share_event(core_, 1, 14, 40);
      FreeClipPath();
      return;
    }
    // With a codec the remote side knows, the file itself is the problem (52 with 40); otherwise
    // the codec is (60 with 42). An answer without a codec falls under the second.
    vs_msg_error_ind(core_, remote_codec ? 52 : 60, remote_codec ? 40 : 42);
    vs_msg_clip_format_ind(core_, *resp, supported);
    FreeClipPath();
    return;
  }
  if (state() == CallState::VS_CALL_READY) {
    // A plain check in ready compares with the remote codecs too, but a mismatch only adds error
    // 60; the indication still carries the engine's own result.
    if (supported != 1 || !within || !has_codec) {
      unsupported();
    } else if (!remote_codec) {
      vs_msg_error_ind(core_, 60, 42);
      FreeClipPath();
    }
    vs_msg_clip_format_ind(core_, *resp, supported);
    return;
  }
  // Outside ready the remote codecs are not considered, only the file and the limits. A clip
  // outside the limits is reported as unsupported even if the engine could play it.
  if (!(within && supported == 1)) {
    supported = 0;
    unsupported();
  }
  vs_msg_clip_format_ind(core_, *resp, supported);
}
