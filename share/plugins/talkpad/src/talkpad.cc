// The push-to-talk plug-in: two call records driven by the wrapper's events and the dialer's verbs.

#include <memory>

#include "platform/kernel/kernel.h"
#include "share/plugins/common.h"
#include "share/plugins/talkpad/src/plugin.h"

namespace share::plugins::talkpad {
namespace {

// Turns the wrapper's call events and the dialer's verbs into changes of two call records, and
// reports the results as numbered messages to the dialer's window. Begin registers a worker window
// with the wrapper; each event arrives there and passes through OnPPGPTTNotify to a handler.
// Record 0 takes the first call, record 1 a second one, which Promote moves down when the first
// ends. Voice calls are not tracked here, so code whose outcome depends on them asks the dialer
// for a status block. Begin must run before the other exports, because it puts the records into
// the idle state.
constexpr WPARAM HN_REJECTED = 2025;
constexpr WPARAM HN_INCOMING_ENDED = 2026;
constexpr WPARAM HN_USER_ENDED = 2027;
constexpr WPARAM HN_ENDED = 2028;
constexpr WPARAM HN_OUTGOING_ENDED = 2029;
constexpr WPARAM HN_FIRST_OUTGOING = 2031;
constexpr WPARAM HN_OUTGOING_CONNECTED = 2032;
constexpr WPARAM HN_OFFERED = 2033;
constexpr WPARAM HN_INCOMING_CONNECTED = 2034;
constexpr WPARAM HN_HELD = 2035;
constexpr WPARAM HN_RESUMED = 2036;
constexpr WPARAM HN_SECOND_OUTGOING = 2042;
constexpr WPARAM HN_HELD_ENDED = 2043;
constexpr WPARAM HN_HELD_FIRST_ENDED_DIALING = 2044;
constexpr WPARAM HN_FIRST_ENDED_INCOMING = 2045;
constexpr WPARAM HN_CONNECTED_ENDED = 2046;
constexpr WPARAM HN_SECOND_DIALING_ENDED = 2047;
constexpr WPARAM HN_OFFERED_QUIET = 2048;
constexpr WPARAM HN_SWAPPED = 2049;
constexpr WPARAM HN_CONNECTED_AGAIN = 2050;
constexpr WPARAM HN_CONNECTED_REFRESHED = 2051;
constexpr WPARAM HN_DIALING_REFRESHED = 2052;
constexpr WPARAM HN_HOLD_VOICE = 2129;
constexpr WPARAM HN_AFTER_VOICE_HELD = 2131;
constexpr WPARAM HN_VERB_DONE = 2251;
constexpr WPARAM HN_STATE = 2252;

PTTCallData& R0() { return State().calls[0]; }
PTTCallData& R1() { return State().calls[1]; }

void Log(std::string_view text) { DebugLine("PHONEAPP PTT_Plugin_APP: ", text); }

// SendMessage returns only after the dialer has handled the message, so callers may pass pointers
// to blocks on their own stack, and CallStatus can read its block right after the call. Until
// Begin has stored a window, nothing is sent and the result is 0.
LRESULT Host(WPARAM code, LPARAM value = 0) {
  const auto& plugin = State();
  if (plugin.host_window == nullptr) return 0;
  return SendMessage(plugin.host_window, plugin.host_message, code, value);
}
template <typename T>
LRESULT Host(WPARAM code, T* record) {
  return Host(code, reinterpret_cast<LPARAM>(record));
}

// A zeroed record is not an idle one: IsBusy compares with PTT_IDLE, which is 1, so a Callstate of
// 0 would count as a call. The zeroed Callid matters too, because handlers test it against 0 to
// see whether a record is in use.
void Reset(PTTCallData& call) {
  call = PTTCallData{};
  call.Callstate = PTT_IDLE;
}

// The second call keeps its state, id and flags when it moves. The copy must come before the
// reset, which wipes its source.
void Promote() {
  R0() = R1();
  Reset(R1());
}

// Leaves Callstate alone, so each caller sets the state itself. An mo other than 1 is stored as 0,
// so DoCmd can test bMO for either value.
void Fill(PTTCallData& call, const PTTCallStateInfo& info) {
  call.Callid = info.hCall;
  CopyField(call.szNumber, FieldText(info.szPhoneNo));
  CopyField(call.szName, FieldText(info.szName));
  CopyField(call.szIncoming, FieldText(info.szIncoming));
  call.bMO = info.mo == 1 ? 1 : 0;
  call.flags = info.flags;
}

void HostParty(WPARAM code, const PTTCallData& call) {
  RemotePartyBlock party{};
  CopyField(party.szNumber, FieldText(call.szNumber));
  CopyField(party.szName, FieldText(call.szName));
  Host(code, &party);
}

// The block starts zeroed, so if the dialer does not fill it, the counts and flags read as 0 and
// the code acts as if there were no voice call.
CallStatusBlock CallStatus() {
  CallStatusBlock status{};
  Host(HN_CALL_STATUS, &status);
  return status;
}

bool VoiceAndPtt(const CallStatusBlock& status) {
  return status.Word(kCsVoiceCount) == 1 && status.Word(kCsPttCount) == 1;
}

// fnGetGSMCallStatus: 1 conference, 2 one call, 3 two calls, 4 one call and one dialing or
// incoming, 0 otherwise.
uint32_t VoiceSummary(const CallStatusBlock& status) {
  const uint32_t count = status.Word(kCsVoiceCount);
  const bool active = status.Word(kCsVoiceActive) == 1, held = status.Word(kCsVoiceHeld) == 1;
  const bool dialing = status.Word(kCsVoiceDialing) == 1, incoming = status.Word(kCsVoiceIncoming) == 1;
  // The conference test comes first, so a conference with count 2 gives 1, not 3. Without one, a
  // single active call gives 2, the same call with the incoming flag set gives 4, and a call that
  // is only dialing gives 0.
  if (count > 0 && status.Word(kCsConference) != 0) return 1;
  if (count == 1) {
    if ((active || held) && !dialing && !incoming) return 2;
    if (active || held) return 4;
    return 0;
  }
  return count == 2 && held && active ? 3 : 0;
}

// Callers may pass their ErrInfo without checking it, since flag 0 means there is nothing to show.
void ShowError(const ErrInfo& err) {
  if (err.flag == 0) return;
  MessageRecord message{};
  CopyField(message.szTitle, FieldText(err.szCaption));
  CopyField(message.szText, FieldText(err.szText));
  message.kind = MSG_NOTICE;
  message.duration = 4000;
  Host(HN_MESSAGE, &message);
}

// A function that could not be bound counts as a refusal, so callers handle both in one branch.
bool Wrap(BOOL (*fn)(DWORD), DWORD call) { return fn != nullptr && fn(call) != FALSE; }

bool Hold(DWORD call, bool hold) {
  const auto& w = State().wrapper;
  return w.HoldPTTCall != nullptr && w.HoldPTTCall(call, hold ? TRUE : FALSE) != FALSE;
}

// Must run before Reset, which zeroes the Callid passed here. Clearing the flag first keeps
// ShowError silent when the wrapper function is not bound.
void HangUp(PTTCallData& call, ErrInfo* err) {
  err->flag = 0;
  const auto& w = State().wrapper;
  if (w.HangUpPTTCall != nullptr) w.HangUpPTTCall(call.Callid, err);
}

bool IsBusy(const PTTCallData& call) { return call.Callstate != PTT_IDLE; }
bool Connected(const PTTCallData& call) { return call.Callstate == PTT_CONNECTED; }
bool Held(const PTTCallData& call) { return call.Callstate == PTT_HELD; }
bool ConnectedOrDialing(const PTTCallData& call) {
  return call.Callstate == PTT_CONNECTED || call.Callstate == PTT_RINGING;
}

void OnOffering(const PTTCallStateInfo& info) {
  if (!IsBusy(R0())) {
    R0().Callstate = PTT_ANSWER;
    Fill(R0(), info);
    // Only the log uses the summary, but asking for it still sends a status request to the dialer
    // ahead of the offer notification.
    Log("voice summary " + std::to_string(VoiceSummary(CallStatus())));
    if (info.bIncomingCallMsg != 0) {
      HostParty(HN_OFFERED, R0());
    } else {
      Host(HN_OFFERED_QUIET);
    }
    return;
  }
  R1().Callstate = PTT_ANSWER;
  Fill(R1(), info);
  // Unlike a first call, a second one without the message flag is recorded silently, with no 2048.
  if (info.bIncomingCallMsg != 0) HostParty(HN_OFFERED, R1());
}

void SecondOutgoing(const PTTCallStateInfo& info) {
  R1().Callstate = PTT_RINGING;
  Fill(R1(), info);
  Host(HN_STATE);
  HostParty(HN_SECOND_OUTGOING, R1());
}

// The state of record 0 decides where the call goes: idle puts it in record 0, connected or held
// puts it in record 1, and ringing or waiting drops the event. An event without a number is
// dropped as well.
void OnDialing(const PTTCallStateInfo& info) {
  if (FieldText(info.szPhoneNo).empty()) return;
  switch (R0().Callstate) {
    case PTT_CONNECTED:
      if (R1().Callid != 0) return;
      // The first call is marked held without asking the wrapper. OnConnected accepts the second
      // call's connection only while record 0 is held. The dialer gets 2035, 2252 and 2042, in
      // this order.
      R0().Callstate = PTT_HELD;
      Fill(R1(), info);
      Host(HN_HELD);
      SecondOutgoing(info);
      return;
    case PTT_HELD:
      // A second call already in record 1 is kept: a third dial would overwrite it and lose it.
      if (R1().Callid != 0) return;
      SecondOutgoing(info);
      return;
    case PTT_IDLE: {
      const CallStatusBlock status = CallStatus();
      const uint32_t summary = VoiceSummary(status);
      // Asks the dialer to hold its only voice call before the new call is announced. Outside a
      // conference, a dialing or incoming voice call beside the active one makes the summary 4,
      // and then nothing is asked.
      if ((summary == 1 || summary == 2) && status.Word(kCsVoiceActive) != 0 && status.Word(kCsVoiceCount) == 1 &&
          status.Word(kCsHoldFlag) != 0) {
        auto hold = std::make_unique<HoldRequestBlock>();
        hold->words[0] = 4;
        Host(HN_HOLD_VOICE, hold.get());
      }
      R0().Callstate = PTT_RINGING;
      Fill(R0(), info);
      Host(HN_STATE);
      HostParty(HN_FIRST_OUTGOING, R0());
      return;
    }
    default:
      return;
  }
}

void OnConnected(const PTTCallStateInfo& info) {
  if (!IsBusy(R1())) {
    if (info.hCall != R0().Callid) return;
    struct Step {
      uint32_t from;
      WPARAM code;
      bool party;
    };
    // The state before the event picks the notification: ringing gives 2032, waiting gives 2034,
    // and held gives 2036 without a party block. A lone call taken by PPG_PTT_DoVerbAccept is
    // already connected when its event arrives, so it gives 2050. An idle record matches no row
    // and the event is dropped.
    static constexpr Step kSteps[] = {{PTT_RINGING, HN_OUTGOING_CONNECTED, true},
                                      {PTT_CONNECTED, HN_CONNECTED_AGAIN, true},
                                      {PTT_HELD, HN_RESUMED, false},
                                      {PTT_ANSWER, HN_INCOMING_CONNECTED, true}};
    for (const auto& step : kSteps) {
      if (R0().Callstate != step.from) continue;
      Fill(R0(), info);
      R0().Callstate = PTT_CONNECTED;
      // Sent after the state change, so a dialer that calls PPG_PTT_GetCallState while handling it
      // sees the new state.
      Host(HN_STATE);
      if (step.party) {
        HostParty(step.code, R0());
      } else {
        Host(step.code);
      }
      return;
    }
    return;
  }
  if (Held(R0()) && (R1().Callstate == PTT_ANSWER || R1().Callstate == PTT_RINGING) && info.hCall == R1().Callid) {
    // Read before the state is overwritten, because it decides between 2034 and 2032.
    const bool was_incoming = R1().Callstate == PTT_ANSWER;
    R1().Callstate = PTT_CONNECTED;
    Fill(R1(), info);
    Host(HN_STATE);
    HostParty(was_incoming ? HN_INCOMING_CONNECTED : HN_OUTGOING_CONNECTED, R1());
  } else if (Held(R0()) && Connected(R1()) && info.hCall == R1().Callid) {
    // Both calls already have their states, for instance after a swap, so only the texts and flags
    // are refreshed and the dialer is not told.
    Fill(R1(), info);
  } else if (Connected(R0()) && Held(R1()) && info.hCall == R0().Callid) {
    Fill(R0(), info);
  }
}

void OnOnHold(const PTTCallStateInfo& info) {
  if (!IsBusy(R1())) {
    if (info.hCall != R0().Callid) return;
    Fill(R0(), info);
    DWORD state = 0;
    const auto& w = State().wrapper;
    if (w.GetPTTCallState == nullptr || !w.GetPTTCallState(R0().Callid, &state)) return;
    // Keeps a repeated event from repeating 2035. The first event finds the record connected,
    // marks it held and notifies; a later one finds the wrapper at 1024 and the record already
    // held, and only refreshes it. If the wrapper cannot report a state, the line above leaves
    // Callstate unchanged.
    if (state == PTTCALLSTATE_ONHOLD && Held(R0())) {
      Fill(R0(), info);
      return;
    }
    R0().Callstate = PTT_HELD;
    Host(HN_STATE);
    Host(HN_HELD);
    return;
  }
  const CallStatusBlock status = CallStatus();
  // With a second call on record, the first becomes held only if the dialer also reports a held
  // voice call.
  if (Connected(R0()) && status.Word(kCsVoiceHeld) == 1 && info.hCall == R0().Callid) {
    R0().Callstate = PTT_HELD;
    Fill(R0(), info);
    Host(HN_HELD);
  }
}

void OnDisconnected(const PTTCallStateInfo& info) {
  if (R0().Callid == 0 || (info.hCall != R0().Callid && info.hCall != R1().Callid)) return;
  const CallStatusBlock status = CallStatus();
  const bool first = info.hCall == R0().Callid;
  if (VoiceAndPtt(status)) {
    if (!first) return;
    Reset(R0());
    Host(HN_ENDED);
    Host(HN_VERB_DONE);
  } else if (!IsBusy(R1())) {
    if (!first) return;
    // Saved because Reset wipes it, and the code depends on it: ringing gives 2029, waiting 2026,
    // connected or held 2028.
    const uint32_t state = R0().Callstate;
    if (state == PTT_IDLE) return;
    Reset(R0());
    if (state == PTT_RINGING) Host(HN_OUTGOING_ENDED);
    if (state == PTT_ANSWER) Host(HN_INCOMING_ENDED);
    if (state == PTT_CONNECTED || state == PTT_HELD) Host(HN_ENDED);
  } else if (R1().Callid != 0) {
    // The code is chosen from both states before either record changes. With call 41 held in
    // record 0 and call 42 ringing in record 1, the end of 41 gives 2044, and Promote moves 42,
    // still ringing, to record 0. A pair of states not listed leaves the code at 0, and then the
    // records stay as they are and nothing is sent.
    WPARAM code = 0;
    if (!first) {
      if (R1().Callstate == PTT_ANSWER) code = HN_INCOMING_ENDED;
      else if (R1().Callstate == PTT_RINGING) code = HN_SECOND_DIALING_ENDED;
      else if (Held(R0()) && Connected(R1())) code = HN_CONNECTED_ENDED;
      else if (Held(R1()) && Connected(R0())) code = HN_HELD_ENDED;
      if (code == 0) return;
      Reset(R1());
    } else {
      if (Held(R0()) && Connected(R1())) code = HN_HELD_ENDED;
      else if (Held(R0()) && R1().Callstate == PTT_RINGING) code = HN_HELD_FIRST_ENDED_DIALING;
      else if (Held(R0()) && R1().Callstate == PTT_ANSWER) code = HN_FIRST_ENDED_INCOMING;
      else if (Connected(R0()) && R1().Callstate == PTT_ANSWER) code = HN_FIRST_ENDED_INCOMING;
      else if (Connected(R0()) && Held(R1())) code = HN_CONNECTED_ENDED;
      if (code == 0) return;
      Promote();
    }
    Host(HN_STATE);
    Host(code);
  } else {
    return;
  }
  // Reached only when a call was ended, so the error text follows the notifications.
  ShowError(info.err);
}

// Takes the event only for a lone call in the expected state, so a late refresh cannot change the
// state or disturb the display of two calls.
void OnRefresh(const PTTCallStateInfo& info, uint32_t state, WPARAM code) {
  if (info.hCall != R0().Callid || R0().Callstate != state || R1().Callid != 0) return;
  Fill(R0(), info);
  HostParty(code, R0());
}

// fnGetCallStatusShowHide: 0 shows the call status, 1 hides it.
uint32_t CallStatusShowHide() {
  const CallStatusBlock status = CallStatus();
  if (VoiceAndPtt(status)) return ConnectedOrDialing(R0()) ? 0 : 1;
  // With two calls, connected plus waiting is shown, and so is a held call beside a ringing or
  // connected one. A held first call with a waiting second one is hidden.
  if (R0().Callid != 0 && R1().Callid != 0) {
    if (Connected(R0()) && R1().Callstate == PTT_ANSWER) return 0;
    if (ConnectedOrDialing(R1())) return Held(R0()) ? 0 : 1;
    return ConnectedOrDialing(R0()) && Held(R1()) ? 0 : 1;
  }
  if (R0().Callid != 0) return ConnectedOrDialing(R0()) ? 0 : 1;
  return 1;
}

HRESULT Swap() {
  const CallStatusBlock status = CallStatus();
  if (IsBusy(R0()) && IsBusy(R1()) && status.Word(kCsPttCount) == 2) {
    PTTCallData* held = Held(R0()) ? &R0() : Held(R1()) ? &R1() : nullptr;
    PTTCallData* connected = Connected(R0()) ? &R0() : Connected(R1()) ? &R1() : nullptr;
    if (held == nullptr || connected == nullptr) return kFail;
    const auto& w = State().wrapper;
    if (w.Swap2PTTCalls != nullptr && w.Swap2PTTCalls(held->Callid, connected->Callid)) {
      // The records keep their places and only the states trade, so record 0 may end up connected
      // with record 1 held. Code for two calls therefore has to expect both arrangements. If the
      // wrapper refuses, the states stay.
      std::swap(held->Callstate, connected->Callstate);
      Host(HN_SWAPPED);
    }
    return 0;
  }
  if (VoiceAndPtt(status)) {
    // Beside a voice call, a swap toggles the hold of the push-to-talk call: connected asks for a
    // hold, held asks for a resume. The record is not changed here.
    Hold(R0().Callid, !(R0().Callstate == PTT_IDLE || Held(R0())));
    Host(HN_VERB_DONE);
  }
  return kNotImpl;
}

LRESULT WorkerProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_PTT_NOTIFY) {
    // The posted record belongs to this window from here on. It is freed after the handler
    // returns, also for event codes that are ignored.
    std::unique_ptr<PTTCallStateInfo> info(reinterpret_cast<PTTCallStateInfo*>(lparam));
    if (info) OnPPGPTTNotify(static_cast<uint32_t>(wparam), *info);
    return 0;
  }
  if (message == WM_CREATE || message == WM_DESTROY) return 0;
  return DefWindowProc(hwnd, message, wparam, lparam);
}

// A pointer that is already set is kept, so functions installed beforehand win over the module's.
// A name the module does not export leaves null, which callers must test.
template <typename Fn>
void Bind(HMODULE module, const char* name, Fn*& fn) {
  if (fn == nullptr) fn = reinterpret_cast<Fn*>(GetProcAddress(module, name));
}

void LoadWrapper() {
  auto& plugin = State();
  // AddListener stands for the whole table: once it is set, nothing more is loaded or bound.
  if (plugin.wrapper.AddListener != nullptr) return;
  if (plugin.wrapper_module == nullptr) plugin.wrapper_module = LoadLibrary(u"PTTServiceWrapper.dll");
  const HMODULE m = plugin.wrapper_module;
  if (m == nullptr) {
    Log("PTTServiceWrapper.dll not loaded");
    return;
  }
  auto& w = plugin.wrapper;
  Bind(m, "PTTWrapper_AddListener", w.AddListener);
  Bind(m, "PTTWrapper_RemoveListener", w.RemoveListener);
  Bind(m, "PTTWrapper_HoldPTTCall", w.HoldPTTCall);
  Bind(m, "PTTWrapper_AnswerPTTCall", w.AnswerPTTCall);
  Bind(m, "PTTWrapper_HangUpPTTCall", w.HangUpPTTCall);
  Bind(m, "PTTWrapper_GetPTTCallState", w.GetPTTCallState);
  Bind(m, "PTTWrapper_Swap2PTTCalls", w.Swap2PTTCalls);
  Bind(m, "PTTWrapper_Join2Conference", w.Join2Conference);
  Bind(m, "PTTWrapper_Upgrade2Conference", w.Upgrade2Conference);
  Bind(m, "PTTWrapper_QueryUIState", w.QueryUIState);
  Bind(m, "PTTWrapper_PhoneAppDoVerb", w.PhoneAppDoVerb);
  Bind(m, "PTTWrapper_NotifyPhoneAppDoVerb", w.NotifyPhoneAppDoVerb);
}

}  // namespace

Plugin& State() {
  static Plugin plugin;
  return plugin;
}

void OnPPGPTTNotify(uint32_t event, const PTTCallStateInfo& info) {
  switch (event) {
    case PTTCALLSTATE_OFFERING: OnOffering(info); break;
    case PTTCALLSTATE_DIALING: OnDialing(info); break;
    case PTTCALLSTATE_CONNECTED: OnConnected(info); break;
    case PTTCALLSTATE_ONHOLD: OnOnHold(info); break;
    case PTTCALLSTATE_DISCONNECTED: OnDisconnected(info); break;
    case PTTCALLSTATE_DIALING_FLUSH: OnRefresh(info, PTT_RINGING, HN_DIALING_REFRESHED); break;
    case PTTCALLSTATE_CONNECTEDVMReflush: OnRefresh(info, PTT_CONNECTED, HN_CONNECTED_REFRESHED); break;
    default: break;
  }
}

// Exported bodies (below) share these.
HRESULT HoldVerb(bool hold) {
  // Works on record 0 only. State and flag change after the wrapper has agreed, so a refusal
  // returns kFail with the record as it was.
  if (R0().Callid == 0) return kNotImpl;
  if (!Hold(R0().Callid, hold)) return kFail;
  R0().Callstate = hold ? PTT_HELD : PTT_CONNECTED;
  R0().flags.bCallStatusString = hold ? 1 : 0;
  Host(HN_STATE);
  Host(hold ? HN_HELD : HN_RESUMED);
  return 0;
}

HRESULT DoCmd(uint32_t verb) {
  const auto& w = State().wrapper;
  switch (verb) {
    case PPG_PH_VERB_HOLD: return HoldVerb(true);
    case PPG_PH_VERB_UNHOLD: return HoldVerb(false);
    case PPG_PH_VERB_SWAP: return Swap();
    case 8: case 9: case 13: case 14:
      if (!Wrap(w.PhoneAppDoVerb, verb)) return kFail;
      Host(HN_VERB_DONE);
      return 0;
    case 77:
      for (auto* call : {&R0(), &R1()}) {
        if (!Connected(*call)) continue;
        // Only a connected outgoing call is upgraded; a connected incoming one ends the search. A
        // refusal is logged and does not change the result.
        if (call->bMO == 0) break;
        if (!Wrap(w.Upgrade2Conference, call->Callid)) Log("upgrade to conference failed");
      }
      return 0;
    case 78:
      for (auto* call : {&R0(), &R1()}) {
        if (!Connected(*call)) continue;
        // The reverse of verb 77: only a connected incoming call is joined.
        if (call->bMO == 1) break;
        if (!Wrap(w.Join2Conference, call->Callid)) Log("join to conference failed");
      }
      return kNotImpl;
    case 79: case 80:
      return Wrap(w.PhoneAppDoVerb, verb) ? 0 : kFail;
    default:
      return kNotImpl;
  }
}

// Refuses the waiting call, looking at record 0 before record 1. It also serves
// PPG_PTT_DoVerbAccept when answering fails, and DoVerbEnd when a second call is waiting.
void DoVerbReject() {
  if (R0().Callid == 0) return;
  ErrInfo err{};
  if (R0().Callstate == PTT_ANSWER) {
    HangUp(R0(), &err);
    Reset(R0());
  } else if (R1().Callstate == PTT_ANSWER) {
    HangUp(R1(), &err);
    Reset(R1());
    Host(HN_STATE);
  } else {
    return;
  }
  Host(HN_REJECTED);
  ShowError(err);
}

HRESULT DoVerbEnd() {
  if (R0().Callid == 0 || !IsBusy(R0())) return 0;
  ErrInfo err{};
  if (!IsBusy(R1())) {
    const CallStatusBlock status = CallStatus();
    const uint32_t state = R0().Callstate;
    if (VoiceAndPtt(status)) {
      // With the voice call held, the push-to-talk call is hung up and 2131 follows its end code.
      // With the voice call active and the push-to-talk call held, the latter is asked to resume
      // instead of being ended.
      if (status.Word(kCsVoiceHeld) == 1) {
        if (state == PTT_RINGING || state == PTT_CONNECTED) {
          HangUp(R0(), &err);
          Reset(R0());
          Host(state == PTT_RINGING ? HN_OUTGOING_ENDED : HN_USER_ENDED);
          Host(HN_AFTER_VOICE_HELD);
        }
      } else if (status.Word(kCsVoiceActive) == 1 && state == PTT_HELD) {
        Hold(R0().Callid, false);
        return kNotImpl;
      }
    } else if (state == PTT_ANSWER || state == PTT_RINGING || state == PTT_HELD || state == PTT_CONNECTED) {
      HangUp(R0(), &err);
      Reset(R0());
      Host(state == PTT_ANSWER ? HN_REJECTED : state == PTT_RINGING ? HN_OUTGOING_ENDED : HN_USER_ENDED);
    }
  } else if (Held(R0()) && R1().Callstate == PTT_ANSWER) {
    // Only the waiting second call is refused; the held first call is not touched.
    DoVerbReject();
  } else if (Held(R0())) {
    const uint32_t second = R1().Callstate;
    HangUp(R1(), &err);
    Reset(R1());
    // Passed by address with 2029: 0 tells the dialer that the first call was resumed, 1 that it
    // was not.
    uint32_t not_resumed = 1;
    if (Hold(R0().Callid, false)) {
      R0().Callstate = PTT_CONNECTED;
      not_resumed = 0;
    }
    if (second == PTT_RINGING) {
      Host(HN_STATE);
      Host(HN_OUTGOING_ENDED, &not_resumed);
    } else if (second == PTT_CONNECTED) {
      Host(HN_USER_ENDED);
    }
  } else if (Connected(R0()) && R1().Callstate == PTT_ANSWER) {
    DoVerbReject();
  } else if (Held(R1())) {
    const bool was_connected = Connected(R0());
    HangUp(R0(), &err);
    // The second call is resumed while still in record 1. If that fails, it moves to record 0 as a
    // held call.
    if (Hold(R1().Callid, false)) R1().Callstate = PTT_CONNECTED;
    if (was_connected) Host(HN_USER_ENDED);
    Promote();
  }
  // Where DoVerbReject did the work, it has shown its own error and this flag is still 0.
  ShowError(err);
  return 0;
}

}  // namespace share::plugins::talkpad

using namespace share::plugins;
using namespace share::plugins::talkpad;

extern "C" {

// Returns -1 on success, and -2 for a missing argument or when the worker window cannot be
// created. The records are reset in either case, and a worker window from an earlier Begin is
// reused.
int32_t PPG_PTT_Begin(HWND host_window, UINT host_message) {
  auto& plugin = State();
  for (auto& call : plugin.calls) Reset(call);
  if (host_window == nullptr || host_message == 0) return -2;
  if (plugin.worker == nullptr) plugin.worker = CreateWorkerWindow(kPttWorkerClass, u"PPG_PTTWorker", &WorkerProc);
  if (plugin.worker == nullptr) return -2;
  LoadWrapper();
  const auto& w = plugin.wrapper;
  // A missing or refusing wrapper does not fail Begin; it is logged and -1 is still returned.
  if (w.AddListener == nullptr || !w.AddListener(plugin.worker, WM_PTT_NOTIFY, 1, &plugin.cookie)) {
    Log("PTTWrapper_AddListener failed");
  }
  plugin.host_window = host_window;
  plugin.host_message = host_message;
  return -1;
}

uint32_t PPG_PTT_End() {
  auto& plugin = State();
  // The cookie is the one AddListener stored. The worker window and the bound functions stay in
  // place for a later Begin.
  if (plugin.wrapper.RemoveListener != nullptr) plugin.wrapper.RemoveListener(plugin.worker, 1, plugin.cookie);
  return 0;
}

HRESULT PPG_PTT_DoCmd(uint32_t verb) { return DoCmd(verb); }

uint32_t PPG_PTT_DoVerbAccept(const CallStatusBlock* status) {
  if (status == nullptr || R0().Callid == 0) return 0;
  const auto& w = State().wrapper;
  if (R1().Callstate == PTT_ANSWER) {
    // Must precede the answer, since OnConnected connects record 1 only while record 0 is held.
    // Record 1 stays in PTT_ANSWER until that event, which is how 2034 gets chosen.
    R0().Callstate = PTT_HELD;
    if (Wrap(w.AnswerPTTCall, R1().Callid)) {
      Host(HN_STATE);
    } else {
      DoVerbReject();
    }
    return 1;
  }
  if (R0().Callstate != PTT_ANSWER) return 0;
  // With one active and one held voice call, the waiting call is not answered and stays as it is.
  if (status->Word(kCsVoiceCount) == 2 && status->Word(kCsVoiceActive) == 1 && status->Word(kCsVoiceHeld) == 1) {
    return 0;
  }
  if (status->Word(kCsVoiceCount) == 1 && status->Word(kCsVoiceActive) == 1 && status->Word(kCsPttCount) == 0 &&
      status->Word(kCsHoldFlag) != 0) {
    auto hold = std::make_unique<HoldRequestBlock>();
    hold->words[0] = 4;
    Host(2129, hold.get());
  }
  if (Wrap(w.AnswerPTTCall, R0().Callid)) {
    R0().Callstate = PTT_CONNECTED;
  } else {
    DoVerbReject();
  }
  return 1;
}

void PPG_PTT_DoVerbReject() { DoVerbReject(); }

HRESULT PPG_PTT_DoVerbEnd() { return DoVerbEnd(); }

HRESULT PPG_PTT_HoldActiveCall(BOOL make_or_accept, BOOL second) {
  if (!Connected(R0()) || IsBusy(R1())) return kNotImpl;
  // With either argument set, the record is only marked held and the wrapper is not called. 2035
  // goes out only for make_or_accept.
  if (make_or_accept || second) {
    R0().Callstate = PTT_HELD;
    Host(2252);
    if (make_or_accept) Host(2035);
    return 0;
  }
  if (DoCmd(PPG_PH_VERB_HOLD) != 0) return kFail;
  R0().Callstate = PTT_HELD;
  R0().flags.bCallStatusString = 1;
  Host(2252);
  Host(2035);
  // Blocks the calling thread for 100 ms, so events posted to the worker window meanwhile are
  // handled afterwards.
  Sleep(100);
  return 0;
}

HRESULT PPG_PTT_UnholdActiveCall() {
  if (!Held(R0()) || IsBusy(R1())) return kNotImpl;
  if (DoCmd(PPG_PH_VERB_UNHOLD) != 0) return kFail;
  R0().Callstate = PTT_CONNECTED;
  R0().flags.bCallStatusString = 0;
  Host(2252);
  Host(2036);
  Sleep(100);
  return 0;
}

// The caller supplies eight words. Words 0 to 4 each cover both records, so idle can be set beside
// another state. A lone ringing call gives 0,0,0,1,1,1,0,0; a held first call with a connected
// second gives 1,1,0,0,0,2,0,0.
uint32_t PPG_PTT_GetCallState(uint32_t* state) {
  if (state == nullptr) return 0;
  const auto any = [](uint32_t s) { return R0().Callstate == s || R1().Callstate == s ? 1u : 0u; };
  state[0] = any(PTT_HELD);
  state[1] = any(PTT_CONNECTED);
  state[2] = any(PTT_ANSWER);
  state[3] = any(PTT_RINGING);
  state[4] = any(PTT_IDLE);
  if (!IsBusy(R0()) && !IsBusy(R1())) {
    state[5] = 0;
  } else if (R0().Callstate == PTT_RINGING || Connected(R0()) || Held(R0())) {
    state[5] = IsBusy(R1()) ? 2 : 1;
  }
  state[6] = state[7] = 0;
  return 0;
}

uint32_t PPG_PTT_GetActiveCallInfo(uint32_t* info) {
  if (info == nullptr) return 1;
  // A second call counts as active only while ringing or connected; a waiting or held one leaves
  // record 0 as the source. The caller supplies six words.
  const PTTCallData& call = R1().Callstate == PTT_RINGING || Connected(R1()) ? R1() : R0();
  const uint32_t flags[6] = {call.bMO, call.flags.bCallStatusString, call.flags.bTimerString,
                             call.flags.bOperationButton, call.flags.bLSK, call.flags.bRSK};
  std::copy(std::begin(flags), std::end(flags), info);
  // Replaces the record's own flag with the value worked out from both calls and the voice status.
  info[1] = CallStatusShowHide();
  return 1;
}

// The buffer must hold 256 characters. A waiting second call goes first, and with no waiting call
// the buffer is left untouched.
uint32_t PPG_PTT_GetIncomingString(char16_t* buffer) {
  if (buffer == nullptr) return 0;
  if (R1().Callstate == PTT_ANSWER) {
    CopyField(buffer, 256, FieldText(R1().szIncoming));
  } else if (R0().Callstate == PTT_ANSWER) {
    CopyField(buffer, 256, FieldText(R0().szIncoming));
  }
  return 0;
}

HRESULT PPG_PTT_QueryUI(uint32_t verb) {
  static constexpr uint32_t kWithCall[] = {1, 3, 4, 5, 8, 9, 13, 14, 77, 78};
  const bool with_call = std::find(std::begin(kWithCall), std::end(kWithCall), verb) != std::end(kWithCall);
  if (!(with_call && IsBusy(R0())) && verb != 79 && verb != 80) return kNotImpl;
  const auto& w = State().wrapper;
  // Starts at 2 so that an unbound QueryUIState gives kNotImpl. An answer of 0 returns 0, and 1
  // returns kFail.
  DWORD type = 2;
  if (w.QueryUIState != nullptr) w.QueryUIState(verb, &type, 2);
  if (type == 0) return 0;
  return type == 1 ? kFail : kNotImpl;
}

uint32_t PPG_PTT_BroadcastAction(DWORD a, DWORD b, DWORD c) {
  const auto& w = State().wrapper;
  if (w.NotifyPhoneAppDoVerb != nullptr) w.NotifyPhoneAppDoVerb(a, b, c);
  return 0;
}

}  // extern "C"
