// Dynamic WEP: per-session keys from the authenticator in IEEE 802.1X-2001 EAPOL-Key frames with
// the RC4 descriptor, signed with HMAC-MD5 and encrypted with RC4 under the master keys of the
// 802.1X authentication.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "wlan/supplicant/keys/key_bytes.h"
#include "wlan/supplicant/keys/key_observer.h"

class ybrelonSupplicantKeyWEP {
 public:
  static constexpr size_t kIvLength = 16;
  static constexpr size_t kMinimumFrame = 48;  // EAPOL header and the descriptor up to the key

  explicit ybrelonSupplicantKeyWEP(ybrelonSupplicantKeyObserver* observer) : observer_(observer) {}

  void SetMasterKeys(const uint8_t* encryption, size_t encryption_length, const uint8_t* signature,
                     size_t signature_length);
  // 1 accepted, 0 discarded.
  int ReceiveMessage(const uint8_t* frame, size_t length);
  void Reset();

  bool UnicastReceived() const { return unicast_; }
  bool BroadcastReceived() const { return broadcast_; }
  uint32_t LastKeyIndex() const { return key_index_; }

 private:
  bool Accept(const uint8_t* frame, size_t length);

  ybrelonSupplicantKeyObserver* observer_;
  ybKeyBytes encryption_;  // the 16-byte key IV, then the encryption key
  ybKeyBytes signature_;
  bool master_keys_ = false;
  bool unicast_ = false, broadcast_ = false;
  std::optional<uint64_t> replay_;  // of the last accepted frame
  uint32_t key_index_ = 0;
  ybKeyBytes key_;
};
