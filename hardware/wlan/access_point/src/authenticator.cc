/*
 * Relays an EAP login between a station's EAPOL frames and a RADIUS server. Start opens a run with
 * an identity request; an EAP response that Receive accepts goes out in an Access-Request, and the
 * server's answer comes back as the next EAPOL frame. A challenge keeps the run open, while an
 * accept, a reject or silence ends it. request_id_ ties a response to the request outstanding, and
 * state_ carries the server's State into the next round. Receive blocks while the server is being
 * asked.
 */
#include "hardware/wlan/authenticator.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstdio>

namespace hardware::wlan {

namespace {

constexpr uint8_t kEapRequest = 1, kEapResponse = 2, kEapSuccess = 3, kEapFailure = 4;
constexpr uint8_t kEapolEap = 0, kEapolStart = 1, kEapolLogoff = 2, kEapolKey = 3;
constexpr uint32_t kWireless80211 = 19;

}  // namespace

std::string RadiusStationId(const Address& a) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
  return text;
}

// radius_ is built from config_ because the parameter has been moved from by then; config_ must
// therefore be declared before radius_.
Authenticator::Authenticator(AuthenticatorConfig config) : config_(std::move(config)), radius_(config_.server) {
  RAND_bytes(&request_id_, 1);
}

void Authenticator::Reset() {
  // Wiped before clear(), which only sets the size to zero and would leave the key bytes in
  // memory.
  OPENSSL_cleanse(msk_.data(), msk_.size());
  msk_.clear();
  state_.clear();
  identity_.clear();
  requests_ = 0;
}

Bytes Authenticator::Pmk() const { return msk_.size() < 32 ? Bytes{} : Bytes(msk_.begin(), msk_.begin() + 32); }

Bytes Authenticator::Frame(const Bytes& eap) const {
  // The length is big-endian and leaves out this 4-byte header: a 5-byte EAP packet gives 0, 5 and
  // a 9-byte frame.
  Bytes f = {config_.eapol_version, kEapolEap, static_cast<uint8_t>(eap.size() >> 8), static_cast<uint8_t>(eap.size())};
  f.insert(f.end(), eap.begin(), eap.end());
  return f;
}

Bytes Authenticator::Start() {
  Reset();
  result_ = Result::kRunning;
  // The new identifier makes a late response to the previous request fail the check in Receive.
  ++request_id_;
  return Frame({kEapRequest, request_id_, 0, 5, 1});
}

std::vector<RadiusAttribute> Authenticator::Attributes(const uint8_t* eap, size_t length) const {
  std::vector<RadiusAttribute> a = {
      RadiusText(radius::kUserName, identity_),
      RadiusText(radius::kNasIdentifier, config_.nas_identifier),
      RadiusText(radius::kCalledStationId, RadiusStationId(config_.bssid) + ":" + config_.ssid),
      RadiusText(radius::kCallingStationId, RadiusStationId(config_.station)),
      RadiusInteger(radius::kFramedMtu, config_.framed_mtu),
      RadiusInteger(radius::kNasPortType, kWireless80211),
  };
  for (auto& m : RadiusEapMessages(eap, length)) a.push_back(std::move(m));
  if (!state_.empty()) a.push_back({radius::kState, state_});
  return a;
}

std::vector<Bytes> Authenticator::Receive(const uint8_t* frame, size_t length) {
  if (length < 4) {
    error_ = "EAPOL frame shorter than its header";
    return {};
  }
  const size_t body = static_cast<size_t>(frame[2]) << 8 | frame[3];
  if (body > length - 4) {
    error_ = "EAPOL body longer than the frame";
    return {};
  }
  switch (frame[1]) {
    case kEapolStart:
      return {Start()};
    case kEapolLogoff:
      Reset();
      result_ = Result::kIdle;
      return {};
    case kEapolKey:
      error_ = "EAPOL-Key frames belong to the key handshakes";
      return {};
    case kEapolEap:
      break;
    default:
      error_ = "EAPOL packet type " + std::to_string(frame[1]);
      return {};
  }
  const uint8_t* eap = frame + 4;
  const size_t eap_length = body >= 4 ? static_cast<size_t>(eap[2]) << 8 | eap[3] : 0;
  // Five bytes are code, identifier, two length bytes and type. eap_length may be smaller than
  // body; the rest is then not relayed.
  if (body < 5 || eap_length < 5 || eap_length > body || eap[0] != kEapResponse) {
    error_ = "not an EAP response";
    return {};
  }
  if (result_ != Result::kRunning) {
    error_ = "EAP response without an authentication running";
    return {};
  }
  if (eap[1] != request_id_) {
    error_ = "EAP response to another request";
    return {};
  }
  // Kept for the whole run, since later rounds carry other EAP types but still send the User-Name.
  if (eap[4] == 1) identity_.assign(reinterpret_cast<const char*>(eap + 5), eap_length - 5);

  ++requests_;
  const auto answer = radius_.Exchange(Attributes(eap, eap_length));
  if (!answer) {
    error_ = radius_.Error();
    result_ = Result::kNoAnswer;
    return {};
  }
  Bytes relayed = answer->Joined(radius::kEapMessage);
  const size_t relayed_length = relayed.size() >= 4 ? static_cast<size_t>(relayed[2]) << 8 | relayed[3] : 0;
  const bool eap_valid = relayed_length >= 4 && relayed_length <= relayed.size();
  if (eap_valid) relayed.resize(relayed_length);
  switch (answer->code) {
    case radius::kAccessChallenge:
      // eap_valid comes first because relayed may be empty.
      if (!eap_valid || relayed[0] != kEapRequest || relayed_length < 5) {
        error_ = "Access-Challenge without an EAP request";
        result_ = Result::kRejected;
        return {};
      }
      if (const RadiusBytes* s = answer->Find(radius::kState)) state_ = *s;
      // The server picks the identifiers from here on, so the next response has to match this one.
      request_id_ = relayed[1];
      return {Frame(relayed)};
    case radius::kAccessAccept: {
      result_ = Result::kAccepted;
      const Bytes recv = radius_.MppeKey(*answer, radius::kMppeRecvKey), send = radius_.MppeKey(*answer, radius::kMppeSendKey);
      msk_ = recv;
      // Recv key first, then Send key: two 32-byte keys make 64 bytes, and Pmk takes the first 32.
      msk_.insert(msk_.end(), send.begin(), send.end());
      if (recv.size() < 32) error_ = "Access-Accept without an MS-MPPE-Recv-Key of 32 bytes";
      if (!eap_valid || relayed[0] != kEapSuccess) relayed = {kEapSuccess, request_id_, 0, 4};
      return {Frame(relayed)};
    }
    default:
      // Only Access-Reject gets here, because RadiusClient::Check passes no other code.
      result_ = Result::kRejected;
      if (!eap_valid || relayed[0] != kEapFailure) relayed = {kEapFailure, request_id_, 0, 4};
      return {Frame(relayed)};
  }
}

}  // namespace hardware::wlan
