/*
 * Takes a wireless link from port up through authentication and key exchange to open, and reports
 * each step to the host. In ybrelonSuppLink a call notes an event or a frame and then runs Pass,
 * which ages the timers and runs one handler for the current state. ybSuppLinkImp turns the link's
 * reports into callback records. The synchronous link drives this on the caller's thread; the
 * asynchronous one stores requests under a lock and lets Thread replay them in a fixed order. Most
 * host calls are refused until Initialize.
 */
#include "wlan/supplicant/api/link.h"

#include <algorithm>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/kgl/exception.h"

namespace {

constexpr uint8_t kEapolPacket = 0;
constexpr uint8_t kEapolKey = 3;
constexpr size_t kEapolHeader = 4;

// Puts an object into an owning slot. The new reference is taken before the old one is dropped, so
// storing the object already there is harmless; storing null just releases.
template <class T>
void Hold(T*& slot, T* object) {
  if (object != nullptr) object->AddRef();
  if (slot != nullptr) slot->Release();
  slot = object;
}

}  // namespace

// ---- supplicant link ------------------------------------------------------------------------

namespace {

constexpr const char* kLinkStateNames[] = {"none",          "idle",     "(unused)",       "authenticating",
                                           "reconnecting",  "key wait", "open",           "PSK key wait",
                                           "open without 802.1X", "open without authenticator"};
// Enter indexes the names by state without a range test, so a new state needs a name here and a
// handler in RunStateMachine.
static_assert(std::size(kLinkStateNames) == ybrelonSuppLink::kOpenNoAuthenticator + 1);

// Stops at zero instead of wrapping: a timer of 500 with 700 elapsed gives 0, not a huge unsigned
// value.
uint32_t Saturate(uint32_t timer, uint32_t elapsed) { return timer > elapsed ? timer - elapsed : 0; }

}  // namespace

ybrelonSuppLink::ybrelonSuppLink(ybrelonSuppLinkObserver* observer, ybrelonSuppAuthObserver* port_owner,
                                 ybKeyHost* keys)
    : observer_(observer), port_(port_owner), keys_(keys), preauth_(this), interface_(observer),
      last_tick_(GetTickCount()) {}

ybrelonSuppLink::~ybrelonSuppLink() { Hold(info_, static_cast<ybrelonSuppNetworkInfo*>(nullptr)); }

void ybrelonSuppLink::SetNetworkInfo(ybrelonSuppNetworkInfo* info) {
  if (info == nullptr) {
    // A new object starts with one reference and Hold adds another; the Release that follows drops
    // the creator's, leaving the link as the owner.
    info = new ybrelonSuppNetworkInfo;
    Hold(info_, info);
    info->Release();
    return;
  }
  Hold(info_, info);
}

void ybrelonSuppLink::SetIdentity(ybrelonSuppIdentity* identity) {
  port_.SetIdentity(identity);
  preauth_.SetIdentity(identity);
}

void ybrelonSuppLink::SetSessionResumptionTimeout(uint32_t timeout) {
  port_.SetSessionResumptionTimeout(timeout);
  preauth_.SetSessionResumptionTimeout(timeout);
}

void ybrelonSuppLink::SetRoamTimeout(uint32_t ms) {
  roam_timeout_ms_ = ms;
  interface_.SetHoldAfterPortUp(ms);
}

void ybrelonSuppLink::Initialize() {
  initialized_ = true;
  Pass();
}

void ybrelonSuppLink::PortUp() {
  // PortUpProcedure reads info_ without a test, so a link that was given no network gets an empty
  // one.
  if (info_ == nullptr) SetNetworkInfo(nullptr);
  events_ |= kEventPortUp;
  Pass();
}

void ybrelonSuppLink::PortDown() {
  // Assigned, not or-ed: a port up or restart still waiting is dropped. Such events can gather
  // before Initialize, when Pass does not handle them yet.
  events_ = kEventPortDown;
  Pass();
}

void ybrelonSuppLink::Reauthenticate() {
  port_.Reauthenticate();
  Pass();
}

void ybrelonSuppLink::Terminate() {
  // The flag makes Pass return the machine to idle and hold it there; the port is then shut and
  // its session released.
  terminating_ = true;
  Pass();
  port_.SetPortEnabled(false);
  port_.ReleaseSession();
}

void ybrelonSuppLink::ReceiveEapol(const uint8_t* frame, size_t length) {
  // The frame is borrowed from the caller for one pass. It is cleared afterwards so that a frame
  // no handler took is not read once the caller's buffer is gone.
  pending_frame_ = frame;
  pending_length_ = length;
  Pass();
  pending_frame_ = nullptr;
  pending_length_ = 0;
}

void ybrelonSuppLink::ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, size_t length) {
  if (source == nullptr) return;
  preauth_.ReceiveEapol(source, frame, length);
  Pass();
}

uint32_t ybrelonSuppLink::Process() {
  Pass();
  uint32_t timeout = kMaxTimeout;
  port_.GetNextTimeout(&timeout);
  preauth_.NextTimeout(&timeout);
  interface_.NextTimeout(&timeout);
  // Zero means that a timer is not running, so it must not shorten the wait: with 0 and 400 the
  // result is at most 400.
  for (uint32_t timer : {key_wait_, report_timer_}) {
    if (timer != 0 && timer < timeout) timeout = timer;
  }
  return timeout;
}

void ybrelonSuppLink::Pass() {
  const DWORD now = GetTickCount();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives 32
  // ms.
  const uint32_t elapsed = now - last_tick_;
  last_tick_ = now;
  // Timers are aged before the state machine runs, so a wait that has run out is acted on in this
  // same pass.
  key_wait_ = Saturate(key_wait_, elapsed);
  report_timer_ = Saturate(report_timer_, elapsed);
  port_.ElapseTimers(elapsed);
  preauth_.Elapse(elapsed);
  interface_.Elapse(elapsed);
  RunStateMachine();
  interface_.Tick();
  preauth_.Run();
  // Time spent inside the pass is not counted against the waits.
  const uint32_t spent = GetTickCount() - now;
  if (spent != 0) {
    // The next pass counts from the start of this one, so the time is added back: 30 ms spent
    // turns 1000 into 1030, and the next pass takes the 30 off. A timer at zero has run out and
    // must not be revived.
    if (report_timer_ != 0) report_timer_ += spent;
    port_.ExtendAuthWhile(spent);
    preauth_.Extend(spent);
    interface_.Elapse(spent);
  }
}

void ybrelonSuppLink::RunStateMachine() {
  // This state is left once, after Initialize. The pass then goes on, so a port up noted earlier
  // is handled at once.
  if (state_ == kNoState) {
    if (!initialized_) return;
    ResetToIdle();
    if (terminating_) return;
  }
  // After Terminate the machine rests in idle, and neither events nor frames are handled any more.
  if (initialized_ && terminating_) {
    if (state_ != kReset) ResetToIdle();
    return;
  }
  if (events_ != 0) HandleEvents();
  // The table is indexed by state_ after the events have been handled, so the handler belongs to
  // the new state. The null entry stands where the name table says unused; that state must not be
  // entered.
  static constexpr Handler kHandlers[] = {
      &ybrelonSuppLink::OnIdle,          &ybrelonSuppLink::OnIdle,    nullptr,
      &ybrelonSuppLink::OnAuthenticating, &ybrelonSuppLink::OnReconnecting, &ybrelonSuppLink::OnKeyWait,
      &ybrelonSuppLink::OnOpen,          &ybrelonSuppLink::OnPskKeyWait, &ybrelonSuppLink::OnOpenWithout8021X,
      &ybrelonSuppLink::OnOpenNoAuthenticator};
  static_assert(std::size(kHandlers) == kOpenNoAuthenticator + 1);
  (this->*kHandlers[state_])();
}

// The two numbers differ: one is the internal state, the other the code the host sees. Waiting for
// a PSK key and reconnecting are two states, for example, but both are reported as 5.
void ybrelonSuppLink::Enter(uint32_t next, uint32_t reported) {
  YB_TRACE(kTraceProgress, kTraceInterface, nullptr, 0, "Link state from %s to %s\n", kLinkStateNames[state_],
           kLinkStateNames[next]);
  state_ = next;
  observer_->InterfaceStateChanged(reported);
}

void ybrelonSuppLink::HandleEvents() {
  port_.ReleaseSession();
  keys_.ClearKeysPending();
  // A port up alone goes straight to its procedure, with no idle state reported in between. A port
  // down followed by a port up leaves both bits set, and the link passes through idle first.
  if ((events_ & (kEventRestart | kEventPortDown)) != 0 || (events_ & kEventPortUp) == 0) {
    ResetToIdle();
    // RunStateMachine has already turned away a terminating link, so the flag can be set here if
    // the host called Terminate from the state callback during the reset.
    if (terminating_) return;
  }
  if ((events_ & kEventPortUp) != 0) PortUpProcedure();
}

void ybrelonSuppLink::ResetToIdle() {
  preauth_.Enable(false);
  port_.SetPortEnabled(false);
  port_.SetInitialize(true);
  key_wait_ = report_timer_ = 0;
  report_pending_ = success_report_pending_ = false;
  Enter(kReset, 1);
  interface_.Event(ybrelonSuppInterfaceSM::kRestart);
  // The port-up bit is kept, because HandleEvents still has to act on it after the reset.
  events_ &= ~(kEventRestart | kEventPortDown);
}

void ybrelonSuppLink::PortUpProcedure() {
  events_ &= ~kEventPortUp;
  const ybrelonSuppNetworkInfo& info = *info_;
  const uint8_t* b = info.bssid;
  YB_TRACE(kTraceProgress, kTraceInterface, nullptr, 0, "Port is up, BSSID = %02X%02X%02X%02X%02X%02X, SSID = %.*s\n",
           b[0], b[1], b[2], b[3], b[4], b[5], static_cast<int>(info.ssid.size()),
           reinterpret_cast<const char*>(info.ssid.data()));
  port_.SetEapolVersion(1);
  // For another SSID or network type the interface machine is restarted before it hears of the
  // port, so nothing from the former network carries over. A roam within the same network skips
  // this.
  if (info.ssid != saved_ssid_ || info.network_type != saved_network_type_) {
    saved_ssid_ = info.ssid;
    saved_network_type_ = info.network_type;
    interface_.Event(ybrelonSuppInterfaceSM::kRestart);
  }
  interface_.Event(ybrelonSuppInterfaceSM::kPortUp);
  phase_ = 0;
  key_wait_reported_ = false;
  preauth_.Enable(false);
  port_.SetUserLogoff(false);
  port_.SetPortEnabled(true);
  // Network type 1 has its key installed directly and needs no authentication or key exchange, so
  // the link opens at once.
  if (info.network_type == 1) {
    keys_.InstallAdHocKey(info);
    EnterOpenWithout8021X();
    return;
  }
  keys_.PortUp(info);
  if (info.ieee8021x_enabled == 1) {
    success_report_pending_ = true;
    // If the keys accept the CCKM answer in the association elements, the link opens without an
    // EAP exchange and reports 8 instead of 4.
    if (KeyedAssociation() && keys_.AcceptsCckmResponse(info.association_ies)) {
      EnterOpen(8);
      return;
    }
    Start8021X();
    return;
  }
  // Keyed but without 802.1X: the key handshake is all that is left to wait for.
  if (KeyedAssociation()) {
    success_report_pending_ = true;
    keys_.ClearKeysPending();
    key_wait_ = kKeyWaitMs;
    Enter(kPskKeyWait, 5);
    return;
  }
  EnterOpenWithout8021X();
}

void ybrelonSuppLink::Start8021X() {
  report_timer_ = kReportWaitMs;
  // phase_ follows a reconnect from a cached key. 1 waits for a match, CachedPmkidMatched makes it
  // 2 and CachedPmksaConfirmed makes it 3. AuthenticationStarted turns 1 back to 0, since a full
  // authentication is then under way.
  phase_ = 1;
  report_pending_ = true;
  port_.SetInitialize(true);
  // ResetToIdle leaves initialize set, which holds the port's machine; it has to end up false here
  // for the authentication to run.
  port_.SetInitialize(false);
  preauth_.Enable(false);
  Enter(kAuthenticating, 2);
}

bool ybrelonSuppLink::KeyedAssociation() const {
  // Both parts are needed: mode 3 with key_management 0 counts as unkeyed.
  return (info_->association_mode == 3 || info_->association_mode == 4) && info_->key_management != 0;
}

void ybrelonSuppLink::EnterOpen(uint32_t reported) {
  Enter(kOpen, reported);
  interface_.Event(ybrelonSuppInterfaceSM::kAuthenticated);
  preauth_.Enable(true);
  // The report asks the port for the current EAP type, so it is made before the session is
  // released.
  SuccessReport();
  port_.ReleaseSession();
  keys_.ClearKeysPending();
}

void ybrelonSuppLink::EnterOpenWithout8021X() {
  Enter(kOpenWithout8021X, 6);
  interface_.Event(ybrelonSuppInterfaceSM::kAuthenticated);
  SuccessReport();
}

// Goes back to authenticating without the steps of Start8021X: no report timer is started and
// phase_ is left alone. success_report_pending_ is not set again either, so a network already
// reported is not reported twice for one port up.
void ybrelonSuppLink::LoseAuthorization() {
  port_.ReleaseSession();
  keys_.ClearKeysPending();
  report_pending_ = false;
  interface_.Event(ybrelonSuppInterfaceSM::kRestart);
  preauth_.Enable(false);
  Enter(kAuthenticating, 2);
}

void ybrelonSuppLink::KeyWaitSpent() {
  YB_TRACE(kTraceError, kTraceKeys, nullptr, 0, "Timeout waiting for key\n");
  observer_->LinkError(1);
  // The restart is only noted here. Events are handled at the start of a state machine run, so the
  // reset happens in the next pass.
  events_ |= kEventRestart;
}

void ybrelonSuppLink::RunFrame() {
  port_.Step();
  // A null frame with a length still goes on to Dispatch, which traces and drops it; this returns
  // only when no frame was given.
  if (pending_frame_ == nullptr && pending_length_ == 0) return;
  // The frame is taken out before it is handled, so a callback that enters Pass again cannot
  // process it twice.
  const uint8_t* frame = std::exchange(pending_frame_, nullptr);
  const size_t length = std::exchange(pending_length_, 0);
  Dispatch(frame, length);
  port_.Step();
}

void ybrelonSuppLink::Dispatch(const uint8_t* frame, size_t length) {
  if (frame == nullptr || length < kEapolHeader) {
    YB_TRACE(kTraceError, kTraceFraming, nullptr, 0, "Discarding EAPOL packet: too small to contain EAPOL header\n");
    return;
  }
  // The body length is big-endian in bytes 2 and 3: 01 02 means 258, so the frame needs at least
  // 262 bytes. Anything after the body, such as padding, is not passed on.
  const size_t body = static_cast<size_t>(frame[2]) << 8 | frame[3];
  if (length < kEapolHeader + body) {
    YB_TRACE(kTraceError, kTraceFraming, frame, static_cast<uint32_t>(length),
             "Discarding EAPOL packet: length requires longer message\n");
    return;
  }
  switch (frame[1]) {
    case kEapolPacket:
      // The link answers in the version of the received frame, but no higher than 2: a frame of
      // version 3 gives 2.
      port_.SetEapolVersion(std::min<uint32_t>(2, frame[0]));
      port_.ReceiveEap(frame + kEapolHeader, body);
      break;
    case kEapolKey:
      YB_TRACE(kTraceProgress, kTraceFraming, nullptr, 0, "Processing EAPOL-Key message, nEapolSize = %d\n",
               static_cast<int>(length));
      // Key frames are handed on with their header, unlike EAP packets, and are dropped when no
      // key kind is in use.
      if (keys_.Kind() != 0) keys_.ReceiveKeyFrame(frame, kEapolHeader + body);
      break;
    default:
      YB_TRACE(kTraceError, kTraceFraming, nullptr, 0, "Discarding EAPOL packet: unknown packet type %u\n", frame[1]);
      break;
  }
}

bool ybrelonSuppLink::KeysComplete() const { return keys_.Kind() != 0 && keys_.Keyed(); }

void ybrelonSuppLink::OnAuthenticating() {
  RunFrame();
  // Handling a frame can raise callbacks, and the host may move the link to another state from one
  // of them; the rest applies to this state alone.
  if (state_ != kAuthenticating) return;
  if (phase_ == 2 || phase_ == 3) {
    keys_.ClearKeysPending();
    key_wait_ = kKeyWaitMs;
    // A cached key makes EAP needless, so the port's machine is held while the key handshake runs.
    // OnReconnecting lets it go again.
    port_.SetInitialize(true);
    Enter(kReconnecting, 5);
    return;
  }
  if (!Authorized()) {
    // The host is told once, with reason 2, that authentication is taking long; the attempt itself
    // goes on.
    if (report_pending_ && report_timer_ == 0) {
      report_pending_ = false;
      AuthenticationReport(2);
    }
    return;
  }
  report_pending_ = false;
  phase_ = 0;
  // The port can be authorized because no authenticator answered. No key exchange can follow then,
  // so the key wait is skipped.
  if (port_.Machine().noAuthenticator) {
    Enter(kOpenNoAuthenticator, 7);
    interface_.Event(ybrelonSuppInterfaceSM::kAuthenticated);
    return;
  }
  const uint32_t km = info_->key_management, mode = info_->association_mode;
  // Key management 1 brings keys only in modes 3 and 4, and any other nonzero value always does: 1
  // in mode 2 opens at once, 2 in mode 2 waits.
  if (km == 0 || (km == 1 && mode != 3 && mode != 4)) {
    EnterOpen(4);
    return;
  }
  key_wait_ = kKeyWaitMs;
  Enter(kKeyWait, 3);
}

void ybrelonSuppLink::OnReconnecting() {
  RunFrame();
  // The confirmation is tested before the timer, so a handshake that ends in the very pass in
  // which the wait runs out still succeeds.
  if (phase_ == 3) {
    phase_ = 0;
    port_.SetInitialize(false);
    EnterOpen(4);
  } else if (key_wait_ == 0) {
    phase_ = 0;
    KeyWaitSpent();
  }
}

void ybrelonSuppLink::OnKeyWait() {
  RunFrame();
  if (!Authorized()) {
    LoseAuthorization();
    return;
  }
  const bool wep_key = keys_.Kind() == 1 && keys_.AnyWepKey();
  if (KeysComplete()) {
    EnterOpen(4);
  } else if (key_wait_ != 0) {
    // Some WEP key is there but the set is not complete, so the wait is cut short. Taking the
    // minimum lets the timer run on; a plain assignment would refill it at every pass.
    if (wep_key) key_wait_ = std::min(key_wait_, kWepKeyWaitMs);
  } else if (wep_key) {
    // For WEP, the end of the wait opens the link with the keys that came; for other kinds it is
    // an error.
    EnterOpen(4);
  } else {
    KeyWaitSpent();
  }
}

void ybrelonSuppLink::OnOpen() {
  RunFrame();
  if (!Authorized()) {
    LoseAuthorization();
  } else if (port_.Machine().noAuthenticator) {
    Enter(kOpenNoAuthenticator, 7);
    interface_.Event(ybrelonSuppInterfaceSM::kAuthenticated);
  }
}

void ybrelonSuppLink::OnPskKeyWait() {
  RunFrame();
  if (KeysComplete()) {
    EnterOpenWithout8021X();
  } else if (key_wait_ == 0 && !key_wait_reported_) {
    // Once per port up: the link stays here until the keys come or the host acts.
    key_wait_reported_ = true;
    YB_TRACE(kTraceError, kTraceKeys, nullptr, 0, "Timeout waiting for key\n");
    observer_->LinkError(1);
  }
}

void ybrelonSuppLink::OnOpenWithout8021X() {
  // With keys in use, later key frames must still be processed while the link is open. Without
  // them, frames have no meaning here and are dropped.
  if (KeyedAssociation()) {
    RunFrame();
  } else {
    pending_frame_ = nullptr;
    pending_length_ = 0;
  }
}

void ybrelonSuppLink::OnOpenNoAuthenticator() {
  RunFrame();
  if (!Authorized()) {
    LoseAuthorization();
  } else if (!port_.Machine().noAuthenticator) {
    // An authenticator has answered after all, so the link moves to the ordinary open state.
    EnterOpen(4);
  }
}

uint32_t ybrelonSuppLink::CurrentEapType() const {
  uint8_t type = 0;
  return port_.GetCurrentEapType(&type) ? type : 0;
}

void ybrelonSuppLink::AuthenticationReport(uint32_t reason) {
  std::string nas;
  port_.GetIdentityHint("nasid", &nas);
  observer_->ReportAuthenticationResult(CurrentEapType(), reason, info_ != nullptr ? info_->bssid : nullptr, nas);
}

void ybrelonSuppLink::SuccessReport() {
  // Reports once per port up, since the flag is set only in PortUpProcedure. That also ensures
  // that info_ is not null below.
  if (!std::exchange(success_report_pending_, false)) return;
  const uint32_t type = CurrentEapType();
  observer_->ReportAuthenticatedNetwork(type, info_->ssid.data(), info_->ssid.size(), info_->bssid);
  observer_->ReportAuthenticatedBssid(type, info_->bssid);
}

void ybrelonSuppLink::AuthenticationStarted() {
  if (phase_ == 1) phase_ = 0;
  keys_.AuthenticationStarted();
}

void ybrelonSuppLink::AuthenticationFailed(uint32_t status) {
  // The mask ignores the low 12 bits and everything above bit 23: 0x9012 is reported as 4, 0x8012
  // as 3.
  AuthenticationReport((status & 0xFFF000) == 0x9000 ? 4 : 3);
}

void ybrelonSuppLink::KeyFailure(uint32_t reason) {
  events_ |= kEventRestart;
  observer_->LinkError(reason);
}

void ybrelonSuppLink::CachedPmkidMatched() {
  if (phase_ == 1) phase_ = 2;
}

void ybrelonSuppLink::CachedPmksaConfirmed() {
  // A confirmation counts only after a match; without one it is ignored and the normal
  // authentication continues.
  if (phase_ != 2) return;
  phase_ = 3;
  port_.AuthenticateWithoutEap("RSN reconnect");
}

void ybrelonSuppLink::ApplyConstants(const YBSTK_AUTH_SM_CONSTANTS& record) {
  ybPaeConstants c;
  c.auth_period = record.auth_period;
  c.held_period = record.held_period;
  c.start_period = record.start_period;
  c.first_start_delay = record.first_start_delay;
  c.max_start = record.max_start;
  c.open_after_max_start = record.open_after_max_start != 0;
  port_.SetConstants(c);
}

void ybrelonSuppLink::HandAuthenticationFlags(uint32_t flags) {
  authentication_flags_ |= flags;
  keys_.ReceiveAuthenticationFlags(flags);
}

void ybrelonSuppLink::SetPmkidCandidates(const std::vector<ybPmkidCandidate>& candidates) {
  candidates_ = candidates;
  std::vector<supplicant::PreauthCandidateEntry> entries(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    std::memcpy(entries[i].address, candidates[i].bssid, 6);
    entries[i].flags = candidates[i].preauth;
    entries[i].used = 0;
  }
  keys_.ReceivePmkidCandidates(entries.data(), entries.size());
  Pass();
}

void ybrelonSuppLink::StartCckmReassociation(const uint8_t timestamp[8], const uint8_t address[6]) {
  keys_.StartCckmReassociation(timestamp, address);
}

void ybrelonSuppLink::FlushCachedSecurityAssociations() {
  YB_TRACE(kTraceProgress, kTraceKeys, nullptr, 0, "Flushing cached security associations\n");
  keys_.FlushCachedSecurityAssociations();
  // Pre-authentication has results of its own, so it is reset along with the key cache.
  preauth_.Reset();
}

void ybrelonSuppLink::PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) {
  keys_.PrecomputeWpaPsk(passphrase, ssid, ssid_length);
}

// ---- link implementation --------------------------------------------------------------------

ybSuppLinkImp::ybSuppLinkImp(bool wide)
    : ybPortRecordOwner({nullptr, 0, static_cast<ybSuppLink*>(this), wide}), wide_(wide), link_(this, this, this) {
  // Starting from the link's own values means that a host which later sends a shorter record keeps
  // the defaults for the rest.
  const ybPaeConstants c = link_.Constants();
  constants_ = {sizeof(YBSTK_AUTH_SM_CONSTANTS), c.auth_period, c.held_period,  c.start_period,
                c.first_start_delay,             c.max_start,   c.open_after_max_start ? 1u : 0u};
}

int32_t ybSuppLinkImp::StoreCallback(YBSTK_CALLBACK callback, uintptr_t context) {
  // The callback can be set only before Initialize; later the call is refused.
  if (initialised_) return -1;
  SetTarget({callback, context, static_cast<ybSuppLink*>(this), wide_});
  link_.SetCallbackTarget(Target());
  return 0;
}

int32_t ybSuppLinkImp::CopyConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) {
  if (!initialised_ || constants == nullptr) return -1;
  // The caller's length decides how many leading fields are taken, up to the size known here. The
  // copy also overwrites the stored length, which is why it is set again.
  std::memcpy(&constants_, constants, std::min<size_t>(constants->length, sizeof constants_));
  constants_.length = sizeof constants_;
  return 0;
}

int32_t ybSuppLinkImp::CopyOutConstants(YBSTK_AUTH_SM_CONSTANTS** out) {
  if (out == nullptr) return -1;
  *out = nullptr;
  if (!initialised_) return -1;
  // The host receives its own copy from the C heap and has to free it.
  auto* copy = static_cast<YBSTK_AUTH_SM_CONSTANTS*>(std::malloc(sizeof constants_));
  if (copy == nullptr) return -1;
  *copy = constants_;
  *out = copy;
  return 0;
}

std::vector<ybPmkidCandidate> ybSuppLinkImp::Candidates(const YBSTK_PMKID_CANDIDATE_LIST* list) {
  std::vector<ybPmkidCandidate> out;
  const size_t count = std::min<size_t>(list->count, ybrelonSuppLink::kMaxCandidates);
  const auto* entries = reinterpret_cast<const uint8_t*>(list) + offsetof(YBSTK_PMKID_CANDIDATE_LIST, candidates);
  for (size_t i = 0; i < count; ++i) {
    YBSTK_PMKID_CANDIDATE entry;
    // Entries are copied out byte by byte, so the list needs no particular alignment.
    std::memcpy(&entry, entries + i * sizeof entry, sizeof entry);
    ybPmkidCandidate c{};
    std::memcpy(c.bssid, entry.bssid, 6);
    // Only the lowest flag bit counts: 3 gives 1, 2 gives 0.
    c.preauth = (entry.flags & 1) != 0 ? 1 : 0;
    out.push_back(c);
  }
  return out;
}

void ybSuppLinkImp::InstallKey(uint32_t suite, uint32_t key_index, const uint8_t* key, size_t length,
                               const uint8_t* peer, uint32_t rsc_low, uint32_t rsc_high) {
  // No peer (the ad-hoc key) goes out as the broadcast address.
  ybRaiseKeyRecord(Target(), suite, key_index, key, length, peer, rsc_low, rsc_high);
}

void ybSuppLinkImp::AuthenticationStarted() {
  link_.AuthenticationStarted();
  ybPortRecordOwner::AuthenticationStarted();
}

void ybSuppLinkImp::CckmResult(uint32_t result) {
  // On result 0 the port is authorized first, so the link already stands so when the host hears of
  // it.
  if (result == 0) link_.Port().AuthenticateWithoutEap("CCKM");
  ybRaiseCckmResultRecord(Target(), result);
}

void ybSuppLinkImp::RaiseHeader(uint32_t type) {
  ybCallbackRecord record(Target(), type, sizeof(YbSuppCallbackRecord));
  record.Raise();
}

void ybSuppLinkImp::InterfaceStateChanged(uint32_t state) {
  ybCallbackRecord record(Target(), 1, sizeof(YbRecordInterfaceState));
  record.Put<uint32_t>(offsetof(YbRecordInterfaceState, state), state);
  record.Raise();
}

void ybSuppLinkImp::ReportAuthenticationResult(uint32_t eap_type, uint32_t reason, const uint8_t bssid[6],
                                               std::string_view nas_identifier) {
  ybCallbackRecord record(Target(), 9, sizeof(YbRecordAuthenticationResult));
  record.Put<uint32_t>(offsetof(YbRecordAuthenticationResult, eap_type), eap_type);
  record.Put<uint16_t>(offsetof(YbRecordAuthenticationResult, result), static_cast<uint16_t>(reason));
  auto* bytes = reinterpret_cast<uint8_t*>(record.Header());
  if (bssid != nullptr) std::memcpy(bytes + offsetof(YbRecordAuthenticationResult, bssid), bssid, 6);
  // A longer name is cut to the field. The record starts zeroed, so a shorter one is followed by
  // zeros.
  const size_t n = std::min<size_t>(nas_identifier.size(), sizeof YbRecordAuthenticationResult::nas_identifier);
  std::memcpy(bytes + offsetof(YbRecordAuthenticationResult, nas_identifier), nas_identifier.data(), n);
  record.Raise();
}

void ybSuppLinkImp::ReportAuthenticatedBssid(uint32_t eap_type, const uint8_t bssid[6]) {
  ybCallbackRecord record(Target(), 10, sizeof(YbRecordAuthenticatedBssid));
  record.Put<uint32_t>(offsetof(YbRecordAuthenticatedBssid, eap_type), eap_type);
  std::memcpy(reinterpret_cast<uint8_t*>(record.Header()) + offsetof(YbRecordAuthenticatedBssid, bssid), bssid, 6);
  record.Raise();
}

void ybSuppLinkImp::ReportAuthenticatedNetwork(uint32_t eap_type, const uint8_t* ssid, size_t length,
                                               const uint8_t bssid[6]) {
  ybCallbackRecord record(Target(), 17, sizeof(YbRecordAuthenticatedNetwork));
  // The stored length is the cut one, so it matches the bytes that are really in the record.
  length = std::min<size_t>(length, sizeof YbRecordAuthenticatedNetwork::ssid);
  record.Put<uint32_t>(offsetof(YbRecordAuthenticatedNetwork, eap_type), eap_type);
  record.Put<uint32_t>(offsetof(YbRecordAuthenticatedNetwork, ssid_length), static_cast<uint32_t>(length));
  auto* bytes = reinterpret_cast<uint8_t*>(record.Header());
  if (length > 0) std::memcpy(bytes + offsetof(YbRecordAuthenticatedNetwork, ssid), ssid, length);
  std::memcpy(bytes + offsetof(YbRecordAuthenticatedNetwork, bssid), bssid, 6);
  record.Raise();
}

void ybSuppLinkImp::LinkError(uint32_t reason) {
  ybCallbackRecord record(Target(), 16, sizeof(YbRecordReason));
  record.Put<uint32_t>(offsetof(YbRecordReason, reason), reason);
  record.Raise();
}

bool ybSuppLinkImp::MatchesNetwork(const YBSTK_AUTHENTICATION_EVENT* event, const ybrelonSuppNetworkInfo* info) const {
  // The network is matched by BSSID alone. The event must not be null; both callers test it first.
  return info != nullptr && std::memcmp(event->bssid, info->bssid, 6) == 0;
}

// ---- synchronous link -----------------------------------------------------------------------

ybSuppLinkSynchronous::~ybSuppLinkSynchronous() { Hold(info_, static_cast<ybrelonSuppNetworkInfo*>(nullptr)); }

int32_t ybSuppLinkSynchronous::Initialize() {
  if (initialised_) return -1;
  initialised_ = true;
  link_.Initialize();
  return 0;
}

int32_t ybSuppLinkSynchronous::SetAuthStateMachineConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) {
  if (CopyConstants(constants) != 0) return -1;
  ApplyConstants();
  return 0;
}

#define YB_REFUSE_UNLESS_INITIALISED() \
  do {                                 \
    if (!initialised_) return -1;      \
  } while (0)

int32_t ybSuppLinkSynchronous::SetRoamTimeoutMs(uint32_t ms) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.SetRoamTimeout(ms);
  return 0;
}

int32_t ybSuppLinkSynchronous::PortDown() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.PortDown();
  return 0;
}

int32_t ybSuppLinkSynchronous::SetNetworkInfo(ybrelonSuppNetworkInfo* info) {
  if (!initialised_ || info == nullptr) return -1;
  // The network is only kept here and reaches the link at the next PortUp. Authentication events,
  // though, are compared with it at once.
  Hold(info_, info);
  return 0;
}

int32_t ybSuppLinkSynchronous::SetIdentity(ybrelonSuppIdentity* identity) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.SetIdentity(identity);
  return 0;
}

int32_t ybSuppLinkSynchronous::SetSessionResumptionTimeout(uint32_t timeout) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.SetSessionResumptionTimeout(timeout);
  return 0;
}

int32_t ybSuppLinkSynchronous::PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) {
  link_.PrecomputeWpaPsk(passphrase, ssid, ssid_length);
  return 0;
}

int32_t ybSuppLinkSynchronous::PortUp() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.SetNetworkInfo(info_);
  link_.PortUp();
  return 0;
}

int32_t ybSuppLinkSynchronous::Reauthenticate() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.Reauthenticate();
  return 0;
}

int32_t ybSuppLinkSynchronous::ReceiveEapol(const uint8_t* frame, uint32_t length) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.ReceiveEapol(frame, length);
  return 0;
}

int32_t ybSuppLinkSynchronous::ReceiveAuthenticationEvent(const YBSTK_AUTHENTICATION_EVENT* event) {
  YB_REFUSE_UNLESS_INITIALISED();
  if (event != nullptr && MatchesNetwork(event, info_)) link_.HandAuthenticationFlags(event->flags);
  return 0;
}

int32_t ybSuppLinkSynchronous::ReceivePMKIDCandidateListEvent(const YBSTK_PMKID_CANDIDATE_LIST* list) {
  YB_REFUSE_UNLESS_INITIALISED();
  if (list != nullptr) link_.SetPmkidCandidates(Candidates(list));
  return 0;
}

int32_t ybSuppLinkSynchronous::ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, uint32_t length) {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.ReceivePreauthEapol(source, frame, length);
  return 0;
}

int32_t ybSuppLinkSynchronous::CCKM_StartReassociation(const uint8_t* record) {
  if (!initialised_ || record == nullptr) return -1;
  // The record is a timestamp of 8 bytes followed by an address of 6, so at least 14 bytes must be
  // readable.
  link_.StartCckmReassociation(record, record + 8);
  return 0;
}

int32_t ybSuppLinkSynchronous::FlushCachedSecurityAssociations() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.FlushCachedSecurityAssociations();
  return 0;
}

int32_t ybSuppLinkSynchronous::Terminate() {
  YB_REFUSE_UNLESS_INITIALISED();
  link_.Terminate();
  return 0;
}

int32_t ybSuppLinkSynchronous::Process(uint32_t* timeout_ms) {
  if (!initialised_ || timeout_ms == nullptr) return -1;
  *timeout_ms = link_.Process();
  return 0;
}

// ---- frame queue ----------------------------------------------------------------------------

bool ybFrameQueue::Append(const uint8_t* prefix, const uint8_t* frame, size_t length) {
  kglCriticalSectionLock hold(lock_);
  // When the ring is full the new frame is refused and the waiting ones keep their place.
  if (used_ == kSize) return false;
  // The free slot follows the newest entry, wrapping at the end: in a ring of 8 with oldest_ 6 and
  // used_ 3 it is slot 1.
  auto& entry = entries_[(oldest_ + used_) % kSize];
  entry.clear();
  // The six-byte source address travels in front of the frame as one entry; Thread splits them
  // again.
  if (prefix != nullptr) entry.insert(entry.end(), prefix, prefix + 6);
  if (frame != nullptr) entry.insert(entry.end(), frame, frame + length);
  ++used_;
  return true;
}

bool ybFrameQueue::Take(std::vector<uint8_t>& out) {
  kglCriticalSectionLock hold(lock_);
  if (used_ == 0) return false;
  // Swapping hands the frame over without a copy and leaves the caller's old buffer in the slot
  // for reuse.
  out.swap(entries_[oldest_]);
  entries_[oldest_].clear();
  oldest_ = (oldest_ + 1) % kSize;
  --used_;
  return true;
}

void ybFrameQueue::Empty() {
  kglCriticalSectionLock hold(lock_);
  // Swapping with an empty vector frees the memory, which clear would keep.
  for (auto& entry : entries_) std::vector<uint8_t>().swap(entry);
  oldest_ = used_ = 0;
}

size_t ybFrameQueue::Count() {
  kglCriticalSectionLock hold(lock_);
  return used_;
}

// ---- asynchronous link ----------------------------------------------------------------------

ybSuppLinkAsynchronous::ybSuppLinkAsynchronous(bool wide)
    : ybSuppLinkImp(wide), gate_(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {
  if (gate_ == nullptr) {
    kglUnavailableResourceException e("failed to create a gate/event");
    kglRaise(e, __LINE__, "ybSuppLinkAsynchronous");
  }
}

ybSuppLinkAsynchronous::~ybSuppLinkAsynchronous() {
  Hold(pending_identity_, static_cast<ybrelonSuppIdentity*>(nullptr));
  Hold(info_, static_cast<ybrelonSuppNetworkInfo*>(nullptr));
  eapol_.Empty();
  preauth_.Empty();
  CloseHandle(gate_);
}

// Every deferred call goes through here: the work runs under the lock and is refused before
// Initialize or when it returns false. The gate is signalled after the lock is released, so the
// woken thread does not run straight into it.
template <class Work>
int32_t ybSuppLinkAsynchronous::Defer(Work&& work, bool signal) {
  {
    kglCriticalSectionLock hold(lock_);
    if (!initialised_) return -1;
    if (!work()) return -1;
  }
  if (signal) Signal();
  return 0;
}

int32_t ybSuppLinkAsynchronous::Initialize() {
  if (initialised_) return -1;
  {
    kglCriticalSectionLock hold(lock_);
    initialised_ = true;
  }
  Signal();
  return 0;
}

int32_t ybSuppLinkAsynchronous::SetAuthStateMachineConstants(const YBSTK_AUTH_SM_CONSTANTS* constants) {
  // The assignment is the second operand, so the flag is set only when the constants were
  // accepted.
  return Defer([&] { return CopyConstants(constants) == 0 && (constants_pending_ = true); });
}

int32_t ybSuppLinkAsynchronous::GetAuthStateMachineConstants(YBSTK_AUTH_SM_CONSTANTS** out) {
  kglCriticalSectionLock hold(lock_);
  return CopyOutConstants(out);
}

int32_t ybSuppLinkAsynchronous::SetRoamTimeoutMs(uint32_t ms) {
  return Defer([&] {
    roam_timeout_ = ms;
    // The roam timeout shares this flag with the constants: Thread applies both together.
    return constants_pending_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::PortDown() {
  return Defer([&] {
    // Waiting frames belong to the association that is ending. Clearing port_up_ also cancels an
    // earlier port up that has not run yet.
    eapol_.Empty();
    port_up_ = false;
    return port_down_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::SetNetworkInfo(ybrelonSuppNetworkInfo* info) {
  return Defer(
      [&] {
        if (info == nullptr) return false;
        Hold(info_, info);
        return true;
      },
      false);
}

int32_t ybSuppLinkAsynchronous::SetIdentity(ybrelonSuppIdentity* identity) {
  return Defer([&] {
    Hold(pending_identity_, identity);
    return identity_pending_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::SetSessionResumptionTimeout(uint32_t timeout) {
  return Defer(
      [&] {
        resumption_timeout_ = timeout;
        return true;
      },
      false);
}

int32_t ybSuppLinkAsynchronous::PrecomputeWpaPsk(const char* passphrase, const uint8_t* ssid, uint32_t ssid_length) {
  link_.PrecomputeWpaPsk(passphrase, ssid, ssid_length);
  return 0;
}

int32_t ybSuppLinkAsynchronous::PortUp() {
  return Defer([&] {
    // port_down_ is left alone on purpose: after a down and an up, Thread performs both, the down
    // first.
    eapol_.Empty();
    return port_up_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::Reauthenticate() {
  return Defer([&] { return reauthenticate_ = true; });
}

int32_t ybSuppLinkAsynchronous::ReceiveEapol(const uint8_t* frame, uint32_t length) {
  return Defer([&] {
    if (!eapol_.Append(nullptr, frame, length)) {
      YB_TRACE(kTraceError, kTraceFraming, nullptr, 0, "EAPOL queue full: frame of %u bytes dropped\n", length);
    }
    return true;
  });
}

int32_t ybSuppLinkAsynchronous::ReceiveAuthenticationEvent(const YBSTK_AUTHENTICATION_EVENT* event) {
  return Defer([&] {
    // Flags are gathered, so several events before the next pass arrive as one set.
    if (event != nullptr && MatchesNetwork(event, info_)) authentication_flags_ |= event->flags;
    return true;
  });
}

int32_t ybSuppLinkAsynchronous::ReceivePMKIDCandidateListEvent(const YBSTK_PMKID_CANDIDATE_LIST* list) {
  return Defer(
      [&] {
        if (list == nullptr) return true;
        // Only the first 16 candidates are ever read: a larger count copies no more.
        const auto* bytes = reinterpret_cast<const uint8_t*>(list);
        const size_t count = std::min<size_t>(list->count, ybrelonSuppLink::kMaxCandidates);
        // The host's list may be gone when Thread runs, so its bytes are copied. A newer list
        // replaces one still waiting.
        pending_candidates_.assign(bytes, bytes + offsetof(YBSTK_PMKID_CANDIDATE_LIST, candidates) +
                                              count * sizeof(YBSTK_PMKID_CANDIDATE));
        return true;
      },
      false);
}

int32_t ybSuppLinkAsynchronous::ReceivePreauthEapol(const uint8_t* source, const uint8_t* frame, uint32_t length) {
  return Defer([&] {
    if (source == nullptr || !preauth_.Append(source, frame, length)) {
      YB_TRACE(kTraceError, kTraceFraming, nullptr, 0, "Pre-authentication frame of %u bytes dropped\n", length);
    }
    return true;
  });
}

int32_t ybSuppLinkAsynchronous::CCKM_StartReassociation(const uint8_t* record) {
  return Defer([&] {
    if (record == nullptr) return false;
    std::memcpy(cckm_request_, record, 8);
    std::memcpy(cckm_address_, record + 8, 6);
    return cckm_ = true;
  });
}

int32_t ybSuppLinkAsynchronous::RefreshInterface() {
  // Does no work of its own; the signal alone makes Thread run a pass.
  return Defer([] { return true; });
}

int32_t ybSuppLinkAsynchronous::FlushCachedSecurityAssociations() {
  return Defer([&] { return flush_ = true; });
}

int32_t ybSuppLinkAsynchronous::Terminate() {
  return Defer([&] { return terminate_ = true; });
}

void ybSuppLinkAsynchronous::AuthenticationStarted() {
  // The base class reports first, outside the lock. An identity the host has set by then is still
  // used for this authentication.
  ybSuppLinkImp::AuthenticationStarted();
  kglCriticalSectionLock hold(lock_);
  // Only an identity the host set since the last pass replaces the one in force.
  if (identity_pending_) {
    link_.SetIdentity(pending_identity_);
    Hold(pending_identity_, static_cast<ybrelonSuppIdentity*>(nullptr));
    identity_pending_ = false;
  }
  link_.SetSessionResumptionTimeout(resumption_timeout_);
}

bool ybSuppLinkAsynchronous::PortChangePending() {
  kglCriticalSectionLock hold(lock_);
  return port_up_ || port_down_;
}

int32_t ybSuppLinkAsynchronous::Thread() {
  // The thread holds a reference of its own, so the object lasts until the loop has ended, even if
  // the host lets go earlier.
  AddRef();
  DWORD wait = INFINITE;
  for (;;) {
    // Wakes on a signal or when the nearest timer is due. Several signals can merge into one
    // wake-up, so each pass takes all requests gathered so far.
    WaitForSingleObject(gate_, wait);
    struct Snapshot {
      bool port_down = false, flush = false, port_up = false, reauthenticate = false, identity = false, cckm = false;
      ybrelonSuppNetworkInfo* info = nullptr;
      ybrelonSuppIdentity* identity_object = nullptr;
      uint32_t flags = 0;
      std::vector<uint8_t> candidates;
      uint8_t cckm_request[8] = {}, cckm_address[6] = {};
    } s;
    {
      kglCriticalSectionLock hold(lock_);
      // Termination is tested first, and whatever else is waiting is dropped with it.
      if (terminate_) break;
      if (!initialised_) continue;
      // Each request is read and cleared in one step under the lock, so one made after this point
      // is kept for the next pass.
      s.port_down = std::exchange(port_down_, false);
      s.flush = std::exchange(flush_, false);
      if (std::exchange(port_up_, false)) {
        s.port_up = true;
        // The link works outside the lock, where the host may replace info_; this reference keeps
        // the network alive until the pass ends.
        Hold(s.info, info_);
      }
      s.identity = std::exchange(identity_pending_, false);
      // The reference moves from the member to the snapshot without a change of count and is
      // released at the end of the pass.
      s.identity_object = std::exchange(pending_identity_, nullptr);
      s.reauthenticate = std::exchange(reauthenticate_, false);
      if (std::exchange(constants_pending_, false)) {
        ApplyConstants();
        link_.SetRoamTimeout(roam_timeout_);
      }
      link_.SetSessionResumptionTimeout(resumption_timeout_);
      s.flags = std::exchange(authentication_flags_, 0);
      s.candidates.swap(pending_candidates_);
      s.cckm = std::exchange(cckm_, false);
      std::memcpy(s.cckm_request, cckm_request_, 8);
      std::memcpy(s.cckm_address, cckm_address_, 6);
    }
    // The link is started here on the first pass, before any request is replayed to it.
    if (!std::exchange(link_started_, true)) link_.Initialize();
    // The order matters: a down comes before an up, and a new identity comes before the
    // reauthentication or port up that is to use it.
    if (s.port_down) link_.PortDown();
    if (s.flush) link_.FlushCachedSecurityAssociations();
    if (s.identity) link_.SetIdentity(s.identity_object);
    if (s.reauthenticate) link_.Reauthenticate();
    // A port up with no network set is passed over here, while the synchronous link would go on
    // with an empty one.
    if (s.port_up && s.info != nullptr) {
      link_.SetNetworkInfo(s.info);
      link_.PortUp();
    }
    if (s.flags != 0) link_.HandAuthenticationFlags(s.flags);
    // An empty buffer means that no list has come since the last pass.
    if (s.candidates.size() >= 8) {
      const auto* list = reinterpret_cast<const YBSTK_PMKID_CANDIDATE_LIST*>(s.candidates.data());
      link_.SetPmkidCandidates(Candidates(list));
    }
    if (s.cckm) link_.StartCckmReassociation(s.cckm_request, s.cckm_address);
    std::vector<uint8_t> frame;
    // A port up or down that came after the snapshot waits for the next pass, and so do the
    // frames given after it: they must reach the link after it, not before.
    while (!PortChangePending() && eapol_.Take(frame)) link_.ReceiveEapol(frame.data(), frame.size());
    while (!PortChangePending() && preauth_.Take(frame)) {
      // An entry of just six bytes is an address with no frame behind it and is skipped.
      if (frame.size() > 6) link_.ReceivePreauthEapol(frame.data(), frame.data() + 6, frame.size() - 6);
    }
    // A request made in the meantime has already signalled the gate, so the next wait returns at
    // once, whatever time is set here.
    wait = link_.Process();
    Hold(s.info, static_cast<ybrelonSuppNetworkInfo*>(nullptr));
    Hold(s.identity_object, static_cast<ybrelonSuppIdentity*>(nullptr));
  }
  link_.Terminate();
  // This may destroy the object, so no member may be touched after it.
  Release();
  return 0;
}
