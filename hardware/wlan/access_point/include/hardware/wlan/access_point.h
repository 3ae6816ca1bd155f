// The authenticator side of the WPA and RSN key exchanges for the supplicant's tests: it
// advertises an RSN or WPA element, runs the 4-way and group handshakes from a PMK (given, or
// from a passphrase), sends 802.1X-2001 WEP key descriptors and answers CCKM reassociations.
// Every derivation, MIC and key-data encryption goes through OpenSSL, so the supplicant's own
// code is not checking itself. Scripted faults change the next frames it builds.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hardware::wlan {

using Bytes = std::vector<uint8_t>;
using Address = std::array<uint8_t, 6>;

struct AccessPointConfig {
  bool rsn = true;
  uint8_t descriptor_version = 2;  // 1: HMAC-MD5 and RC4; 2: HMAC-SHA-1 and AES key wrap
  uint32_t pairwise = 0x000FAC04;
  uint32_t group = 0x000FAC04;
  uint32_t akm = 0x000FAC02;
  Address bssid{0x02, 0x00, 0x00, 0x00, 0x0A, 0x01};
  Address station{0x02, 0x00, 0x00, 0x00, 0x05, 0x01};
  Bytes pmk;                  // 32 bytes
  uint8_t gtk_key_id = 1;
  bool gtk_transmit = false;
  Bytes gtk;                  // 32 bytes for TKIP, 16 for CCMP; random when empty
  std::optional<std::array<uint8_t, 16>> pmkid;  // PMKID key data in message 1
  Bytes extra_key_data;       // more elements after the GTK in message 3 (VEER update)
};

// The faults the next frames carry; each stays until cleared.
struct AccessPointFaults {
  std::optional<uint64_t> replay;     // replay counter of the next frame built
  bool wrong_mic = false;
  bool element_differs = false;       // message 3's element differs by one byte from the beacon's
  bool group_unencrypted = false;     // RSN group message without the Encrypted Key Data bit
  std::optional<uint16_t> key_length;
  bool clear_secure = false;
  bool corrupt_key_data = false;      // a key-data byte changed before the MIC is computed
};

class AccessPoint {
 public:
  explicit AccessPoint(AccessPointConfig config);
  ~AccessPoint();
  AccessPoint(const AccessPoint&) = delete;
  AccessPoint& operator=(const AccessPoint&) = delete;

  static Bytes PmkFromPassphrase(const std::string& passphrase, const std::string& ssid);
  static Bytes Element(bool rsn, uint32_t group, uint32_t pairwise, uint32_t akm);
  // HMAC-SHA1-128(PMK, "PMK Name" ‖ BSSID ‖ station): the PMKID message 1 names a cached PMKSA by.
  static std::array<uint8_t, 16> Pmkid(const Bytes& pmk, const Address& bssid, const Address& station);
  // The element the beacon advertises.
  Bytes Beacon() const;

  Bytes Message1(bool new_anonce = true);
  // Checks message 2's MIC and element and derives the PTK; false on any mismatch.
  bool ReceiveMessage2(const uint8_t* frame, size_t length, const Bytes& station_element);
  Bytes Message3();
  bool ReceiveMessage4(const uint8_t* frame, size_t length);
  Bytes GroupMessage();
  bool ReceiveGroupAck(const uint8_t* frame, size_t length);
  // Checks a received frame's MIC with the current PTK.
  bool MicValid(const uint8_t* frame, size_t length) const;

  // An 802.1X-2001 key frame with the RC4 descriptor: the key encrypted with IV ‖ encryption key
  // and signed with HMAC-MD5 under the signature key; without `key`, the 44-byte body.
  static Bytes WepKeyFrame(const Bytes& encryption_key, const Bytes& signature_key, uint8_t index, uint64_t replay,
                           const Bytes* key, uint16_t key_length);

  // CCKM: the base keys from the last 4-way handshake, the check of a reassociation request
  // element and the response element for it; `bad_mic` spoils the response's MIC.
  bool CheckCckmRequest(const uint8_t* element, size_t length, const Address& new_bssid, const Bytes& station_element);
  Bytes CckmResponse(const Address& new_bssid, bool bad_mic);

  AccessPointFaults& Faults() { return faults_; }
  AccessPointConfig& Config() { return config_; }
  const Bytes& Ptk() const { return ptk_; }
  const Bytes& Gtk() const { return config_.gtk; }
  const Bytes& SNonce() const { return snonce_; }
  const Bytes& ANonce() const { return anonce_; }
  uint64_t Replay() const { return replay_; }
  const Bytes& BaseKeys() const { return krk_btk_; }  // CCKM: KRK then BTK
  uint16_t PairwiseKeyLength() const;

 private:
  Bytes Frame(uint16_t info, uint16_t key_length, const uint8_t* nonce, const uint8_t* iv, const Bytes& data,
              const Bytes* mic_key);
  Bytes EncryptKeyData(const Bytes& plain, uint8_t iv[16]) const;
  Bytes GtkElement() const;
  bool MicValid(const uint8_t* frame, size_t length, const Bytes& key) const;

  AccessPointConfig config_;
  AccessPointFaults faults_;
  uint64_t replay_ = 0;
  Bytes anonce_, snonce_, ptk_, krk_btk_;
  uint32_t rn_ = 1;
};

// The 802.11i pseudo-random function through OpenSSL's HMAC-SHA-1; a null label drops the label
// and its zero byte (CCKM).
Bytes Prf(const Bytes& key, const char* label, const Bytes& data, size_t length);
Bytes HmacMd5(const Bytes& key, const Bytes& data);
Bytes Rc4(const Bytes& key, const Bytes& data, size_t discard);

}  // namespace hardware::wlan
