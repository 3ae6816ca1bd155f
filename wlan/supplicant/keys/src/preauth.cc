/*
 * Authenticates ahead of roaming with one candidate access point at a time through an 802.1X port
 * of its own. Run closes a finished candidate and pulls the next from the observer; Start opens
 * the port for it, and ReceiveEapol and Elapse feed it frames and time. The PMK leaves through
 * AuthenticationSucceeded. state_, candidate_ and timer_ tie these together: a frame counts only
 * while state_ is kAuthenticating and its source equals candidate_.
 */
#include "wlan/supplicant/keys/preauth.h"

#include <algorithm>
#include <cstring>

#include "wlan/supplicant/api/secure.h"
#include "wlan/supplicant/api/trace.h"

#define PREAUTH_TRACE(level, ...) YB_TRACE(level, kTraceAuthentication, nullptr, 0, __VA_ARGS__)

namespace {
constexpr size_t kEapolHeader = 4;
}  // namespace

ybrelonSuppPreauthenticator::ybrelonSuppPreauthenticator(ybrelonSuppPreauthenticatorObserver* observer)
    : ybPortRecordOwner({}), observer_(observer), port_(this) {
  SetPreauthAddress(candidate_);
  ybPaeConstants constants;
  constants.start_period = 3000;
  constants.first_start_delay = 20;
  port_.SetConstants(constants);
}

// Disabling clears the timer but leaves state_ and the port alone; closing a running
// authentication is left to the next Run.
void ybrelonSuppPreauthenticator::Enable(bool on) {
  enabled_ = on;
  if (!on) timer_ = 0;
}

void ybrelonSuppPreauthenticator::Reset() {
  const bool was = enabled_;
  Enable(false);
  // With enabled_ false, Run neither steps the port nor asks for another candidate, so this call
  // can only wind down the current one. The caller's setting is put back afterwards.
  Run();
  enabled_ = was;
}

void ybrelonSuppPreauthenticator::Start(const uint8_t bssid[6]) {
  std::memcpy(candidate_, bssid, 6);
  PREAUTH_TRACE(kTraceProgress, "Pre-authenticating with %02X%02X%02X%02X%02X%02X\n", bssid[0], bssid[1], bssid[2],
                bssid[3], bssid[4], bssid[5]);
  timer_ = kCandidateTime;
  // Cleared before port_.Step below, because AuthenticationSucceeded sets it again.
  done_ = false;
  port_.SetEapolVersion(2);
  port_.SetPortEnabled(true);
  port_.SetInitialize(false);
  state_ = kAuthenticating;
  port_.Step();
}

void ybrelonSuppPreauthenticator::End() {
  // The port's last records still carry the candidate's address; it is cleared after them.
  port_.SetPortEnabled(false);
  port_.ReleaseSession();
  timer_ = 0;
  port_.SetInitialize(true);
  std::memset(candidate_, 0, sizeof candidate_);
  state_ = kIdle;
}

void ybrelonSuppPreauthenticator::Run() {
  if (state_ == kNone) state_ = kIdle;
  if (state_ == kAuthenticating) {
    if (enabled_) port_.Step();
    if (Waiting()) return;
    End();
  }
  uint8_t bssid[6];
  // A loop, since a candidate may be over as soon as Start returns; the next one is then tried in
  // the same call.
  while (enabled_ && observer_->NextCandidate(bssid)) {
    Start(bssid);
    if (Waiting()) return;
    End();
  }
}

void ybrelonSuppPreauthenticator::ReceiveEapol(const uint8_t* source, const uint8_t* frame, size_t length) {
  PREAUTH_TRACE(kTraceProgress, "Received EAPOL packet, BSSID = %02X%02X%02X%02X%02X%02X\n", source[0], source[1],
                source[2], source[3], source[4], source[5]);
  if (state_ != kAuthenticating || std::memcmp(source, candidate_, 6) != 0) {
    PREAUTH_TRACE(kTraceError, "Discarding EAPOL packet: unexpected BSSID\n");
    return;
  }
  if (frame == nullptr || length < kEapolHeader) {
    PREAUTH_TRACE(kTraceError, "Discarding EAPOL packet: too small to contain EAPOL header\n");
    return;
  }
  // The body length is big-endian: 01 2C gives 300, so the frame needs at least 304 bytes. Surplus
  // bytes are tolerated but not passed on.
  const size_t body = static_cast<size_t>(frame[2]) << 8 | frame[3];
  if (length < kEapolHeader + body) {
    PREAUTH_TRACE(kTraceError, "Discarding EAPOL packet: length requires longer message\n");
    return;
  }
  if (frame[1] != 0) {
    PREAUTH_TRACE(kTraceError, "Discarding EAPOL packet: unexpected packet type %u\n", frame[1]);
    return;
  }
  // Answers use the sender's version, capped at 2: a 1 stays 1, a 3 becomes 2.
  port_.SetEapolVersion(std::min<uint32_t>(2, frame[0]));
  port_.ReceiveEap(frame + kEapolHeader, body);
  port_.Step();
}

void ybrelonSuppPreauthenticator::AuthenticationSucceeded() {
  // Set before the keys are fetched, so a method without session keys also counts as done.
  done_ = true;
  uint8_t keys[64];
  bool short_key = false;
  if (!port_.GetMasterKeys(keys, &short_key)) {
    PREAUTH_TRACE(kTraceError,
                  "Cannot get PMK from preauthentication: authentication not complete or method does not support "
                  "session keys\n");
    return;
  }
  const size_t length = short_key ? 16 : 32;
  // The length only: key bytes never go to the trace.
  PREAUTH_TRACE(kTraceDetail, "Preauth PMK: %zu bytes\n", length);
  observer_->PreauthPmk(candidate_, keys, length);
  ybWipe(keys, sizeof keys);
}

void ybrelonSuppPreauthenticator::Elapse(uint32_t ms) {
  port_.ElapseTimers(ms);
  // Stops at zero instead of wrapping: 50 ms left and 80 elapsed gives 0.
  timer_ = timer_ > ms ? timer_ - ms : 0;
}

void ybrelonSuppPreauthenticator::Extend(uint32_t ms) {
  port_.ExtendAuthWhile(ms);
  // Zero means not running, so an expired timer is not revived.
  if (timer_ != 0) timer_ += ms;
}

// Leaves *timeout_ms untouched unless authenticating, so the caller must set it beforehand.
void ybrelonSuppPreauthenticator::NextTimeout(uint32_t* timeout_ms) const {
  if (state_ != kAuthenticating) return;
  port_.GetNextTimeout(timeout_ms);
  if (timer_ != 0 && timer_ < *timeout_ms) *timeout_ms = timer_;
}
