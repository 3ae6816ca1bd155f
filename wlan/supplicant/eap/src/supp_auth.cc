/*
 * Runs the client side of 802.1X port authentication, with a state machine driven by flags and
 * timers and a port object that acts as its observer. Received EAP packets and control calls set
 * flags; stepping the machine turns them into state changes, which call back to send frames,
 * create or release the EAP session and report status to the owner. The callbacks run inside the
 * transition and can raise a failure flag that the machine tests as soon as they return. Receiving
 * a packet, elapsing timers and requesting reauthentication only record the change, so the caller
 * must step the machine afterwards.
 */
#include "wlan/supplicant/eap/supp_auth.h"

#include <algorithm>
#include <cstdio>

#include "wlan/supplicant/api/trace.h"

using namespace eap;

namespace {

constexpr uint8_t kEapolPacket = 0, kEapolStart = 1, kEapolLogoff = 2;
// A step that keeps acting (a start period of 0, say) still ends.
constexpr int kMaxActionsPerStep = 256;
// Given by ValidateServerChain when no verdict on the certificates can be had.
constexpr uint32_t kOtherFailure = 8;

// Splits at runs of `separator`, skipping leading and trailing ones.
std::vector<std::string> SplitRuns(const std::string& text, char separator) {
  // Yields no empty pieces: ",,a,,b," split at ',' gives "a" and "b", and a text of separators
  // alone gives an empty list.
  std::vector<std::string> pieces;
  size_t position = 0;
  while (position < text.size()) {
    while (position < text.size() && text[position] == separator) ++position;
    if (position >= text.size()) break;
    // `find` returns npos for the last piece, and the minimum turns that into the end of the text.
    const size_t end = std::min(text.find(separator, position), text.size());
    pieces.push_back(text.substr(position, end - position));
    position = end;
  }
  return pieces;
}

}  // namespace

// Puts the 4-byte EAPOL header before the body, with the length high byte first: 300 is written as
// 01 2C. A null body is allowed when the length is 0. The length must fit in 16 bits.
std::vector<uint8_t> ybBuildEapolFrame(uint8_t version, uint8_t packet_type, const uint8_t* body, size_t length) {
  std::vector<uint8_t> frame;
  frame.reserve(std::max<size_t>(256, 4 + length));
  frame = {version, packet_type, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  if (length != 0) frame.insert(frame.end(), body, body + length);
  return frame;
}

// ---- state machine --------------------------------------------------------------------------

void ybrelonSupplicantPAEStateMachine::Step() {
  // One action often enables the next, as when leaving Disconnected leads on to Connecting, so
  // steps repeat until one reports nothing to do.
  for (int i = 0; i < kMaxActionsPerStep && StepOnce(); ++i) {
  }
}

void ybrelonSupplicantPAEStateMachine::SendStart() {
  ++startCount;
  startWhen = constants.start_period;
  observer->txStart();
}

// Performs at most one action and returns true if it did, which makes Step call again. The order
// of the tests is the priority: port down, user logoff, initialize, failure, success, and then the
// rules of the current state.
bool ybrelonSupplicantPAEStateMachine::StepOnce() {
  auto go = [this](uint32_t next) {
    Enter(next);
    return true;
  };
  // Already being in Disconnected returns false; entering it again each time would keep Step
  // looping.
  if (!portEnabled) return state != kPaeDisconnected && go(kPaeDisconnected);
  if (!logoffSent && userLogoff) return go(kPaeLogoff);
  // After a logoff, initialize and the EAP results are ignored until userLogoff is withdrawn and
  // Disconnected clears logoffSent.
  if (!logoffSent) {
    if (initialize) return state != kPaeDisconnected && go(kPaeDisconnected);
    if (eapFail) return go(kPaeHeld);
    if (eapSuccess) {
      // Success came from an EAP exchange or was forced, so the port must not be reported as open
      // for want of an authenticator.
      noAuthenticator = false;
      return go(kPaeAuthenticated);
    }
  }
  switch (state) {
    case kPaeLogoff:
      return !userLogoff && go(kPaeDisconnected);
    case kPaeDisconnected:
      if (initialize) return false;
      // Makes the coming entry to Connecting wait first_start_delay instead of sending a Start at
      // once.
      firstStartPending = true;
      return go(kPaeConnecting);
    case kPaeConnecting:
      if (reqId) return go(kPaeAcquired);
      if (startWhen != 0) return false;
      // startCount includes a Start sent on entry. With max_start 3, three are sent, and the
      // expiry after the third takes the path below.
      if (startCount < constants.max_start) {
        SendStart();
        return true;
      }
      if (!constants.open_after_max_start) {
        // The count begins again and false ends this step, so another series of Starts follows
        // once start_period has run.
        observer->StartsExhausted();
        startCount = 0;
        startWhen = constants.start_period;
        return false;
      }
      // Nobody answered, so the port opens without authentication. The flag tells StateChanged not
      // to expect a session.
      noAuthenticator = true;
      return go(kPaeAuthenticated);
    case kPaeAcquired:
    case kPaeAuthenticating:
      // A fresh identity request starts the exchange over, even in the middle of a method. When
      // authWhile runs out with no request waiting, the machine goes back to Connecting.
      if (reqId) return go(kPaeAcquired);
      if (reqAuth) return go(kPaeAuthenticating);
      return authWhile == 0 && go(kPaeConnecting);
    case kPaeHeld:
      // An identity request ends the hold early; otherwise the full held period must pass.
      if (reqId) return go(kPaeAcquired);
      return heldWhile == 0 && go(kPaeConnecting);
    case kPaeAuthenticated:
      if (reqId) return go(kPaeAcquired);
      // The flag stays set during the new attempt and is cleared on the next entry to
      // Authenticated, so one request causes one rerun.
      return reauthenticate && go(kPaeConnecting);
    default:
      return go(kPaeDisconnected);
  }
}

// Each case sets its variables before calling the observer and tests eapFail or eapSuccess
// afterwards, because the callbacks can set them. Clearing a flag after the callback would lose
// such a result. A raised result is followed at once by a nested Enter.
void ybrelonSupplicantPAEStateMachine::Enter(uint32_t next) {
  auto report = [this](uint32_t s) {
    state = s;
    observer->StateChanged(s);
  };
  switch (next) {
    case kPaeLogoff:
      logoffSent = true;
      suppStatus = noAuthenticator = false;
      report(kPaeLogoff);
      observer->txLogoff();
      break;
    case kPaeDisconnected:
      eapSuccess = eapFail = logoffSent = suppStatus = noAuthenticator = false;
      startCount = 0;
      // Identifiers are 8 bits wide, so 256 matches none and the first request cannot be taken for
      // a repeat.
      previousId = 256;
      report(kPaeDisconnected);
      break;
    case kPaeConnecting:
      startCount = 0;
      reqId = false;
      report(kPaeConnecting);
      if (eapFail) {
        Enter(kPaeHeld);
        break;
      }
      if (firstStartPending) {
        firstStartPending = false;
        startWhen = constants.first_start_delay;
      } else {
        SendStart();
      }
      break;
    case kPaeAcquired: {
      authWhile = constants.auth_period;
      // previousId is updated before the response is sent, so the old value is saved here and
      // passed along for comparison.
      const uint32_t old = previousId;
      previousId = receivedId;
      startCount = 0;
      reqId = reqAuth = false;
      report(kPaeAcquired);
      observer->txRspId(receivedId, old);
      // txRspId sets eapFail when there is no identity to answer with.
      if (eapFail) Enter(kPaeHeld);
      break;
    }
    case kPaeAuthenticating: {
      authWhile = constants.auth_period;
      const uint32_t old = previousId;
      previousId = receivedId;
      reqAuth = false;
      report(kPaeAuthenticating);
      observer->txRspAuth(receivedId, old);
      // Processing the request can fail the exchange or complete it, and failure is tested first
      // so that it wins.
      if (eapFail) {
        Enter(kPaeHeld);
      } else if (eapSuccess) {
        noAuthenticator = false;
        Enter(kPaeAuthenticated);
      }
      break;
    }
    case kPaeHeld:
      heldWhile = constants.held_period;
      // eapFail has done its work; left set, it would make StepOnce enter Held again and again.
      eapFail = eapSuccess = suppStatus = noAuthenticator = false;
      report(kPaeHeld);
      // After the hold, Connecting sends its Start at once instead of waiting the first delay.
      firstStartPending = false;
      break;
    case kPaeAuthenticated:
      // The old flags are cleared first because StateChanged sets eapFail again if the session did
      // not really succeed. suppStatus is set before the report because StateChanged copies it
      // into the published status; Held takes it back.
      eapSuccess = eapFail = reauthenticate = false;
      suppStatus = true;
      report(kPaeAuthenticated);
      if (eapFail) Enter(kPaeHeld);
      break;
  }
}

// ---- port object ----------------------------------------------------------------------------

ybrelonSuppAuth::ybrelonSuppAuth(ybrelonSuppAuthObserver* owner) : owner_(owner), machine_(this) {}

// The session was created with the identity pointer, so it is released before the identity.
ybrelonSuppAuth::~ybrelonSuppAuth() {
  ReleaseSession();
  SetIdentity(nullptr);
}

// The new reference is taken before the old one is dropped, so setting the same object again
// cannot destroy it. Null clears the identity.
void ybrelonSuppAuth::SetIdentity(ybrelonSuppIdentity* identity) {
  if (identity != nullptr) identity->AddRef();
  if (identity_ != nullptr) identity_->Release();
  identity_ = identity;
}

void ybrelonSuppAuth::SetPortEnabled(bool on) {
  machine_.portEnabled = on;
  Step();
}

void ybrelonSuppAuth::SetInitialize(bool on) {
  machine_.initialize = on;
  Step();
}

void ybrelonSuppAuth::SetUserLogoff(bool on) {
  machine_.userLogoff = on;
  Step();
}

// Shortens long waits to at most 1000 ms without stepping the machine. A timer at 30000 becomes
// 1000, while 400 and 0 stay as they are.
void ybrelonSuppAuth::Reauthenticate() {
  machine_.authWhile = std::min<uint32_t>(machine_.authWhile, 1000);
  machine_.heldWhile = std::min<uint32_t>(machine_.heldWhile, 1000);
  machine_.startWhen = std::min<uint32_t>(machine_.startWhen, 1000);
  machine_.reauthenticate = true;
}

// Opens the port with no EAP session. `initialize` must be cleared because StepOnce tests it
// before eapSuccess. The reason is held only while Step runs; StateChanged copies it into the
// status, and resetting it keeps later successes from being taken as forced.
void ybrelonSuppAuth::AuthenticateWithoutEap(const char* reason) {
  forced_reason_ = reason;
  machine_.eapSuccess = true;
  machine_.initialize = false;
  Step();
  forced_reason_ = nullptr;
}

// For use when there is other evidence that the authenticator accepted us. The made-up success
// still goes through StateChanged, which checks the session's own verdict, so an unfinished method
// ends in Held and the result is false.
bool ybrelonSuppAuth::ConfirmAuthorized() {
  if (machine_.state == kPaeAuthenticating) {
    YB_TRACE(kTraceProgress, kTraceAuthentication, nullptr, 0,
             "EAP-Success apparently dropped; creating synthetic EAP-Success\n");
    machine_.eapSuccess = true;
    Step();
  }
  return machine_.suppStatus;
}

// Timers stop at 0 instead of wrapping: 30 ms left with 50 elapsed gives 0. The expiry takes
// effect at the next Step.
void ybrelonSuppAuth::ElapseTimers(uint32_t elapsed_ms) {
  for (uint32_t* timer : {&machine_.authWhile, &machine_.heldWhile, &machine_.startWhen}) {
    *timer = *timer > elapsed_ms ? *timer - elapsed_ms : 0;
  }
}

// Only a running timer is extended; adding to 0 would revive one that has expired.
void ybrelonSuppAuth::ExtendAuthWhile(uint32_t ms) {
  if (ms != 0 && machine_.authWhile != 0) machine_.authWhile += ms;
}

// `timeout_ms` is input as well as output: the caller presets its longest wait, and a running
// timer can only lower it. Timers at 0 are skipped, or they would force a wait of zero.
void ybrelonSuppAuth::GetNextTimeout(uint32_t* timeout_ms) const {
  for (uint32_t timer : {machine_.authWhile, machine_.heldWhile, machine_.startWhen}) {
    if (timer != 0 && timer < *timeout_ms) *timeout_ms = timer;
  }
}

// The method is released through the session, so its hook has to run before the session's own
// reference goes. Calling this with no session does nothing.
void ybrelonSuppAuth::ReleaseSession() {
  if (session_ == nullptr) return;
  if (auto* method = session_->Method()) method->ReleaseHook();
  session_->Release();
  session_ = nullptr;
}

void ybrelonSuppAuth::TransmitFrame(uint8_t packet_type, const uint8_t* body, size_t length, const char* message) {
  const auto frame = ybBuildEapolFrame(static_cast<uint8_t>(eapol_version_), packet_type, body, length);
  YB_TRACE(kTraceProgress, kTraceAuthentication, frame.data(), static_cast<uint32_t>(frame.size()), "%s", message);
  owner_->TransmitEapol(frame.data(), frame.size());
}

void ybrelonSuppAuth::txLogoff() {
  YB_TRACE(kTraceDetail, kTraceAuthentication, nullptr, 0, "Supplicant state machine: txLogoff\n");
  TransmitFrame(kEapolLogoff, nullptr, 0, "Transmitting EAPOL-Logoff\n");
}

void ybrelonSuppAuth::txStart() {
  YB_TRACE(kTraceDetail, kTraceAuthentication, nullptr, 0, "Supplicant state machine: txStart\n");
  TransmitFrame(kEapolStart, nullptr, 0, "Transmitting EAPOL-Start\n");
}

void ybrelonSuppAuth::TransmitEapResponse(const uint8_t* packet, size_t length) {
  TransmitFrame(kEapolPacket, packet, length, "Transmitting EAP-Response\n");
}

void ybrelonSuppAuth::txRspId(uint32_t received_id, uint32_t previous_id) {
  YB_TRACE(kTraceDetail, kTraceAuthentication, nullptr, 0, "Supplicant state machine: txRspId, id = %d, prev = %d\n",
           static_cast<int>(received_id), static_cast<int>(previous_id));
  if (identity_ == nullptr) {
    // Enter tests this flag as soon as the callback returns and moves to Held.
    machine_.eapFail = true;
    return;
  }
  // Each identity request gets a new session, so no method state carries over from an earlier
  // exchange.
  auto* session = new ybrelonSupplicantEapSession(this, resumption_timeout_, identity_);
  ReleaseSession();
  session_ = session;
  session_->SetIdentityRequestText(identity_request_text_);
  session_->SendIdentityResponse(static_cast<uint8_t>(received_id));
}

void ybrelonSuppAuth::txRspAuth(uint32_t received_id, uint32_t previous_id) {
  YB_TRACE(kTraceDetail, kTraceAuthentication, nullptr, 0, "Supplicant state machine: txRspAuth, id = %d, prev = %d\n",
           static_cast<int>(received_id), static_cast<int>(previous_id));
  if (session_ == nullptr) return;
  // Both the identifier and the bytes must match for a request to count as a repeat; a reused
  // identifier with new content is still processed.
  if (received_id == previous_id && pending_ == session_->LastRequest()) return;
  if (session_->ProcessRequest(pending_.data(), pending_.size()) != 0) machine_.eapFail = true;
}

void ybrelonSuppAuth::ResetStatus(uint32_t state) {
  status_.state = state;
  status_.authorized = status_.no_authenticator = false;
  status_.status_code = 0;
  status_.method_description.clear();
  status_.identity_request_text.clear();
  status_.notification_text.clear();
}

// Call after ResetStatus, which would wipe the texts filled in here. Without a session only the
// code and the texts are set. A cipher suite of -1 means that the method has none to report.
void ybrelonSuppAuth::FillStatus(uint32_t code) {
  status_.status_code = code;
  status_.identity_request_text = identity_request_text_;
  status_.notification_text = notification_text_;
  if (session_ == nullptr) return;
  status_.method_description = session_->MethodNames();
  uint16_t suite = 0;
  auto* method = session_->Method();
  status_.cipher_suite = method != nullptr && method->GetCipherSuite(&suite) ? suite : -1;
}

// Needs a session; both callers check for one first. Conclude comes before Status so that the
// final code is read.
uint32_t ybrelonSuppAuth::ConcludeSession() {
  session_->Conclude();
  return session_->Status();
}

// Called from within Enter, after the machine's variables are set. Cases that break publish the
// status at the end. The early returns leave it unpublished and rely on Enter to go to Held, which
// publishes the failure.
void ybrelonSuppAuth::StateChanged(uint32_t state) {
  switch (state) {
    case kPaeLogoff:
    case kPaeDisconnected:
      ReleaseSession();
      ResetStatus(state);
      break;
    case kPaeConnecting:
      ReleaseSession();
      status_.state = state;
      break;
    case kPaeAcquired:
      ReleaseSession();
      status_.state = state;
      notification_text_.clear();
      owner_->AuthenticationStarted();
      break;
    case kPaeAuthenticating:
      if (restart_count_ != 0) --restart_count_;
      status_.state = state;
      break;
    case kPaeHeld:
      if (session_ != nullptr) {
        uint32_t code = ConcludeSession();
        // The attempt has failed at this point, so a session code that says success or not
        // completed is replaced by a rejection.
        if ((code & kClassMask) == kSuccess || (code & kClassMask) == kNotCompleted) code = kRejected;
        if (auto* method = session_->Method()) method->EndTlsSession(false);
        ResetStatus(state);
        FillStatus(code);
        owner_->AuthenticationFailed(code);
      } else {
        // No session was created, so there is no code to conclude and AuthenticationFailed is not
        // called; the owner learns of it through StatusChanged.
        ResetStatus(state);
        status_.status_code = kNoCredentials;
        status_.identity_request_text = identity_request_text_;
        status_.notification_text = notification_text_;
      }
      break;
    case kPaeAuthenticated:
      // The order matters: a forced success and an open port have no session to judge, so they
      // must be handled before the branch that requires one.
      if (forced_reason_ != nullptr) {
        ResetStatus(state);
        status_.method_description = forced_reason_;
        status_.status_code = kSuccess;
      } else if (machine_.suppStatus && machine_.noAuthenticator) {
        ResetStatus(state);
        status_.no_authenticator = true;
      } else {
        if (session_ == nullptr) {
          machine_.eapFail = true;
          return;
        }
        const uint32_t code = ConcludeSession();
        // EAP-Success from the network is not enough; the session must also have reached success,
        // or eapFail sends the machine to Held.
        if (!IsSuccess(code)) {
          machine_.eapFail = true;
          return;
        }
        if (auto* method = session_->Method()) method->EndTlsSession(true);
        ResetStatus(state);
        FillStatus(code);
      }
      owner_->AuthenticationSucceeded();
      break;
  }
  status_.authorized = machine_.suppStatus;
  owner_->StatusChanged(status_);
}

// Only records what arrived by setting machine flags; the caller steps the machine. Success and
// Failure consist of the header alone, so only requests and responses are parsed further.
void ybrelonSuppAuth::ReceiveEap(const uint8_t* bytes, size_t length) {
  Packet p;
  if (!ParseHeader(bytes, length, p) || ((p.code == kRequest || p.code == kResponse) && !ParsePacket(bytes, length, p))) {
    YB_TRACE(kTraceError, kTraceAuthentication, bytes, static_cast<uint32_t>(length),
             "Discarding EAPOL packet: error parsing EAP payload\n");
    return;
  }
  const unsigned code = p.code, id = p.identifier, len = p.length;
  // Keeps a copy for txRspAuth to process. Only the declared EAP length is copied, which drops
  // link padding after the packet. reqId is cleared so that the latest request decides the next
  // state.
  auto make_pending = [&] {
    pending_.assign(bytes, bytes + p.length);
    machine_.reqAuth = true;
    machine_.reqId = false;
    machine_.receivedId = p.identifier;
  };
  // Some methods handle responses, successes and failures themselves, and for them these packets
  // are queued like requests.
  const bool method_takes_all =
      session_ != nullptr && session_->Method() != nullptr && session_->Method()->TakesNonRequests();
  switch (p.code) {
    case kRequest:
      if (p.type == kTypeIdentity) {
        YB_TRACE(kTraceProgress, kTraceAuthentication, nullptr, 0,
                 "Processing EAP-Request/Identity: code = %u, id = %u, length = %u\n", code, id, len);
        // Displayable text: zero bytes trimmed at both ends, other control and 8-bit bytes as '.'.
        size_t begin = 0, end = p.data.size();
        while (begin < end && p.data[begin] == 0) ++begin;
        while (end > begin && p.data[end - 1] == 0) --end;
        // Bytes 00 41 0A 42 00 become "A.B".
        identity_request_text_.clear();
        for (size_t i = begin; i < end; ++i) {
          const uint8_t c = p.data[i];
          identity_request_text_.push_back(c < 0x20 || c >= 0x80 ? '.' : static_cast<char>(c));
        }
        machine_.reqId = true;
        machine_.reqAuth = false;
        machine_.receivedId = p.identifier;
      } else {
        if (p.type == kTypeNotification) {
          YB_TRACE(kTraceProgress, kTraceAuthentication, nullptr, 0,
                   "Processing EAP-Request/Notification: code = %u, id = %u, length = %u\n", code, id, len);
        } else {
          YB_TRACE(kTraceProgress, kTraceAuthentication, nullptr, 0,
                   "Processing EAP-Request/%u: code = %u, id = %u, length = %u\n", unsigned{p.type}, code, id, len);
        }
        make_pending();
      }
      break;
    case kResponse:
      YB_TRACE(kTraceProgress, kTraceAuthentication, nullptr, 0,
               "Processing EAP-Response/%u: code = %u, id = %u, length = %u\n", unsigned{p.type}, code, id, len);
      if (method_takes_all) make_pending();
      break;
    case kSuccessCode:
      YB_TRACE(kTraceProgress, kTraceAuthentication, nullptr, 0,
               "Processing EAP-Success: code = %u, id = %u, length = %u\n", code, id, len);
      // With no session there is no exchange that could have succeeded, so the packet is ignored.
      if (session_ == nullptr) break;
      if (method_takes_all) {
        make_pending();
      } else {
        restart_count_ = 0;
        machine_.eapSuccess = true;
      }
      break;
    case kFailure:
      YB_TRACE(kTraceProgress, kTraceAuthentication, nullptr, 0,
               "Processing EAP-Failure: code = %u, id = %u, length = %u\n", code, id, len);
      if (method_takes_all) {
        make_pending();
      } else if (session_ != nullptr && session_->Method() != nullptr && session_->Method()->RestartAfterFailure() &&
                 session_->GetStatus() == 0 && restart_count_ < 2) {
        // The method may ask for another try after a failure, at most while the count is below 2.
        // The count goes down on each entry to Authenticating and is reset by a final result.
        // Zeroed timers let the next step leave Authenticating for Connecting at once.
        ++restart_count_;
        machine_.authWhile = machine_.heldWhile = machine_.startWhen = 0;
        machine_.reauthenticate = true;
      } else {
        restart_count_ = 0;
        machine_.eapFail = true;
      }
      break;
    default:
      YB_TRACE(kTraceError, kTraceAuthentication, nullptr, 0,
               "Discarding EAP message: code unknown: code = %u, id = %u, length = %u\n", code, id, len);
      break;
  }
}

// Reads comma-separated name=value pairs from the identity request text. For "a=1,b=2", asking for
// "b" gives "2". A name without a value returns true with an empty string, and the first match
// wins.
bool ybrelonSuppAuth::GetIdentityHint(const char* name, std::string* value) const {
  value->clear();
  for (const auto& piece : SplitRuns(identity_request_text_, ',')) {
    const auto parts = SplitRuns(piece, '=');
    if (parts.empty() || parts[0] != name) continue;
    if (parts.size() > 1) *value = parts[1];
    return true;
  }
  return false;
}

bool ybrelonSuppAuth::GetCurrentEapType(uint8_t* type) const {
  if (session_ == nullptr) return false;
  *type = session_->CurrentType();
  return true;
}

// Keys are given out only if the session status is 0 and the method can supply them. `short_key`
// is written only on success.
bool ybrelonSuppAuth::GetMasterKeys(uint8_t out[64], bool* short_key) {
  if (session_ == nullptr || session_->GetStatus() != 0 || session_->Method() == nullptr) return false;
  if (!session_->Method()->GetKeyMaterial(out)) return false;
  *short_key = session_->Method()->TakesNonRequests();
  return true;
}

// Messages add up, one per line, until the next entry to Acquired clears them.
void ybrelonSuppAuth::NotificationText(std::string_view text) {
  if (!notification_text_.empty()) notification_text_ += "\n";
  notification_text_.append(text);
}

void ybrelonSuppAuth::SimNotificationCode(uint32_t code) {
  char text[96];
  if (code == 1026) {
    NotificationText("User has been temporarily denied access to the requested service");
  } else if (code == 1031) {
    NotificationText("User has not subscribed to the requested service");
  } else {
    std::snprintf(text, sizeof text, "Unknown EAP-SIM notification code %d received", static_cast<int>(code));
    NotificationText(text);
  }
}

// A missing identity, an identity without a context and an owner that returns no value all give
// kOtherFailure, so the caller receives a code in each case.
uint32_t ybrelonSuppAuth::ValidateServerChain(const std::vector<std::vector<uint8_t>>& certificates) {
  if (identity_ == nullptr || identity_->Context() == nullptr) return kOtherFailure;
  return owner_->ValidateServerCertificate(identity_->Context(), certificates).value_or(kOtherFailure);
}
