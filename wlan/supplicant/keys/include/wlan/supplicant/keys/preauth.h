// RSN pre-authentication: while the link's port is open on an RSN network, a whole 802.1X/EAP
// authentication with each candidate access point the host listed as allowing it, through the
// associated access point. Its frames travel through the host (the link's second receive path,
// and transmit records 25 carrying the candidate's address); a success gives a PMK that becomes a
// PMKSA of the RSN handler, so a later association with the candidate needs only the 4-way
// handshake. Every event of its port reaches the host under the pre-authentication numbers.
//
//   idle(1) --candidate found--> authenticating(2) --success, failure, starts exhausted,
//   15000 ms spent, or disabled--> idle(1), then the next candidate in the same run
#pragma once

#include <cstddef>
#include <cstdint>

#include "wlan/supplicant/eap/port_records.h"
#include "wlan/supplicant/eap/supp_auth.h"

class ybrelonSuppPreauthenticatorObserver {
 public:
  // The next candidate of the host's list that allows pre-authentication and has no PMKSA.
  virtual bool NextCandidate(uint8_t out[6]) = 0;
  virtual void PreauthPmk(const uint8_t bssid[6], const uint8_t* pmk, size_t length) = 0;

 protected:
  ~ybrelonSuppPreauthenticatorObserver() = default;
};

class ybrelonSuppPreauthenticator : public ybPortRecordOwner {
 public:
  enum State : uint32_t { kNone = 0, kIdle = 1, kAuthenticating = 2 };
  static constexpr uint32_t kCandidateTime = 15000;

  explicit ybrelonSuppPreauthenticator(ybrelonSuppPreauthenticatorObserver* observer);

  // Disabling also stops the candidate timer, so the next run ends a running exchange.
  void Enable(bool on);
  // One turn, at the end of every link pass.
  void Run();
  // Ends any running exchange and keeps the enabled flag.
  void Reset();
  void ReceiveEapol(const uint8_t* source, const uint8_t* frame, size_t length);
  void Elapse(uint32_t ms);
  void Extend(uint32_t ms);
  void NextTimeout(uint32_t* timeout_ms) const;
  void SetIdentity(ybrelonSuppIdentity* identity) { port_.SetIdentity(identity); }
  void SetSessionResumptionTimeout(uint32_t timeout) { port_.SetSessionResumptionTimeout(timeout); }

  uint32_t state() const { return state_; }
  bool enabled() const { return enabled_; }
  const uint8_t* candidate() const { return candidate_; }
  const ybrelonSuppAuth& Port() const { return port_; }

  // The port's conclusions end the exchange; everything else goes to the host.
  void AuthenticationSucceeded() override;
  void AuthenticationFailed(uint32_t) override { done_ = true; }
  void StartsExhausted() override { done_ = true; }

 private:
  bool Waiting() const { return !done_ && timer_ != 0; }
  void Start(const uint8_t bssid[6]);
  void End();

  ybrelonSuppPreauthenticatorObserver* observer_;
  uint32_t state_ = kNone;
  uint8_t candidate_[6] = {};
  bool enabled_ = false, done_ = false;
  uint32_t timer_ = 0;
  ybrelonSuppAuth port_;
};
