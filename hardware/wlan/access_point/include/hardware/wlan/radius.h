// The access-point model's RADIUS client (RFC 2865, EAP over RADIUS per RFC 3579): Access-Requests
// carrying EAP-Message and Message-Authenticator over UDP to one server, retransmitted until an
// answer whose Response Authenticator and Message-Authenticator check out arrives; the MS-MPPE
// keys of an Access-Accept decrypted per RFC 2548. MD5 and HMAC-MD5 come from OpenSSL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hardware::wlan {

using RadiusBytes = std::vector<uint8_t>;

namespace radius {
inline constexpr uint8_t kAccessRequest = 1, kAccessAccept = 2, kAccessReject = 3, kAccessChallenge = 11;
inline constexpr uint8_t kUserName = 1, kFramedMtu = 12, kState = 24, kVendorSpecific = 26,
                         kCalledStationId = 30, kCallingStationId = 31, kNasIdentifier = 32, kNasPortType = 61,
                         kEapMessage = 79, kMessageAuthenticator = 80;
inline constexpr uint32_t kMicrosoft = 311;
inline constexpr uint8_t kMppeSendKey = 16, kMppeRecvKey = 17;
}  // namespace radius

struct RadiusAttribute {
  uint8_t type = 0;
  RadiusBytes value;
};

// A decoded answer. `attributes` in the order received.
struct RadiusAnswer {
  uint8_t code = 0;
  std::vector<RadiusAttribute> attributes;

  // The concatenated values of every attribute of `type` (EAP-Message is split over several).
  RadiusBytes Joined(uint8_t type) const;
  const RadiusBytes* Find(uint8_t type) const;
};

struct RadiusServer {
  std::string address = "127.0.0.1";  // IPv4
  uint16_t port = 1812;
  std::string secret;
  // Each try waits this long for a valid answer; the request goes out `tries` times in all.
  int retransmit_ms = 2000;
  int tries = 10;
};

class RadiusClient {
 public:
  explicit RadiusClient(RadiusServer server);
  ~RadiusClient();
  RadiusClient(const RadiusClient&) = delete;
  RadiusClient& operator=(const RadiusClient&) = delete;

  // Sends an Access-Request with `attributes` (Message-Authenticator added last) and waits for its
  // answer. Datagrams that are not a valid answer to it are dropped and counted; nothing after the
  // last try gives no answer, with `Error()` saying why (empty after an answer).
  std::optional<RadiusAnswer> Exchange(const std::vector<RadiusAttribute>& attributes);

  // MS-MPPE-Send-Key or -Recv-Key of the last answer, decrypted with its request's authenticator;
  // empty when absent or malformed.
  RadiusBytes MppeKey(const RadiusAnswer& answer, uint8_t vendor_type) const;

  const std::string& Error() const { return error_; }
  // Datagrams refused since the client was made (forged, cut, for another request).
  size_t Dropped() const { return dropped_; }
  // The last request sent, as it went on the wire.
  const RadiusBytes& LastRequest() const { return request_; }

 private:
  std::optional<RadiusAnswer> Check(const uint8_t* data, size_t length);

  RadiusServer server_;
  int socket_ = -1;
  uint8_t identifier_ = 0;
  RadiusBytes request_;
  std::string error_;
  size_t dropped_ = 0;
};

// Attribute helpers.
RadiusAttribute RadiusText(uint8_t type, const std::string& text);
RadiusAttribute RadiusInteger(uint8_t type, uint32_t value);
// EAP-Message attributes of at most 253 bytes each.
std::vector<RadiusAttribute> RadiusEapMessages(const uint8_t* eap, size_t length);

}  // namespace hardware::wlan
