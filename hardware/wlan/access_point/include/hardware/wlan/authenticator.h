// The access-point model's 802.1X side: an authenticator that relays the station's EAP to a RADIUS
// server (RFC 3579) and back, one station at a time, synchronously: each EAPOL frame handed in
// returns the frames to send to the station once the server has answered. An Access-Accept's
// MS-MPPE keys give the MSK, whose first 32 bytes are the PMK of the key handshakes
// (`AccessPoint`). A second instance with another BSSID serves pre-authentication.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hardware/wlan/access_point.h"
#include "hardware/wlan/radius.h"

namespace hardware::wlan {

struct AuthenticatorConfig {
  RadiusServer server;
  Address bssid{0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
  Address station{0x02, 0x00, 0x00, 0x00, 0x05, 0x01};
  std::string ssid = "enterprise";
  std::string nas_identifier = "wlan-model";
  uint8_t eapol_version = 2;
  uint16_t framed_mtu = 1400;
};

class Authenticator {
 public:
  enum class Result { kIdle, kRunning, kAccepted, kRejected, kNoAnswer };

  explicit Authenticator(AuthenticatorConfig config);

  // Starts an authentication: the EAP-Request/Identity in an EAPOL frame (also the answer to an
  // EAPOL-Start).
  Bytes Start();
  // One EAPOL frame from the station; the EAPOL frames to send it. A frame that is cut, not an EAP
  // response to the request outstanding, or comes when no authentication runs gives none, with
  // `Error()` saying why; so does a server that never answers (`kNoAnswer`).
  std::vector<Bytes> Receive(const uint8_t* frame, size_t length);

  Result result() const { return result_; }
  // MS-MPPE-Recv-Key ‖ MS-MPPE-Send-Key of the Access-Accept (64 bytes), and its first 32.
  const Bytes& Msk() const { return msk_; }
  Bytes Pmk() const;
  const std::string& Identity() const { return identity_; }
  const std::string& Error() const { return error_; }
  const RadiusClient& Radius() const { return radius_; }
  // Access-Requests sent in this authentication.
  size_t Requests() const { return requests_; }

 private:
  Bytes Frame(const Bytes& eap) const;
  std::vector<RadiusAttribute> Attributes(const uint8_t* eap, size_t length) const;
  void Reset();

  AuthenticatorConfig config_;
  RadiusClient radius_;
  Result result_ = Result::kIdle;  // until Start, and after a logoff
  uint8_t request_id_ = 0;
  Bytes state_, msk_;
  std::string identity_, error_;
  size_t requests_ = 0;
};

// "02-00-00-00-0A-01", the station identifiers' form.
std::string RadiusStationId(const Address& address);

}  // namespace hardware::wlan
