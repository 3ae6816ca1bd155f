/*
 * Receives WEP keys in 802.1X RC4 key frames. ReceiveMessage makes sure the master keys are there,
 * Accept checks the frame and recovers the key, and the observer is then asked to install it. The
 * signature is checked before the replay counter, and key_, key_index_ and replay_ change only
 * after the last check, so a rejected frame cannot move the counter.
 */
#include "wlan/supplicant/keys/wep.h"

#include <openssl/crypto.h>

#include <cstring>

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/crypto/hmac.h"
#include "wlan/supplicant/crypto/rc4.h"

#define KEY_TRACE(level, ...) YB_TRACE(level, kTraceKeys, nullptr, 0, __VA_ARGS__)

void ybrelonSupplicantKeyWEP::SetMasterKeys(const uint8_t* encryption, size_t encryption_length,
                                            const uint8_t* signature, size_t signature_length) {
  KEY_TRACE(kTraceDetail, "Setting WEP encryption key: %zu bytes\n", encryption_length);
  KEY_TRACE(kTraceDetail, "Setting WEP signature key: %zu bytes\n", signature_length);
  // Leaves room for the IV in front of the key. Accept writes each frame's IV there, which makes
  // the whole buffer the RC4 key.
  encryption_.assign(kIvLength, 0);
  encryption_.insert(encryption_.end(), encryption, encryption + encryption_length);
  signature_.assign(signature, signature + signature_length);
  master_keys_ = true;
}

void ybrelonSupplicantKeyWEP::Reset() {
  encryption_.clear();
  signature_.clear();
  key_.clear();
  master_keys_ = unicast_ = broadcast_ = false;
  // Lets a new session start from a low counter.
  replay_.reset();
  key_index_ = 0;
}

bool ybrelonSupplicantKeyWEP::Accept(const uint8_t* frame, size_t length) {
  if (frame == nullptr || length < 4) return false;
  const size_t body = (size_t{frame[2]} << 8) | frame[3];
  const size_t total = body + 4;
  if (total < kMinimumFrame || total > length || frame[4] != 1) return false;
  ybKeyBytes copy(frame, frame + total);
  // The sender signed the frame with its signature field zeroed, so the same is done here, on a
  // copy.
  std::memset(copy.data() + 32, 0, 16);
  uint8_t signature[16];
  supplicant::HmacMd5(signature_.data(), signature_.size(), copy.data(), copy.size(), signature);
  if (CRYPTO_memcmp(signature, frame + 32, 16) != 0) return false;
  uint64_t replay = 0;
  for (int i = 0; i < 8; ++i) replay = (replay << 8) | frame[7 + i];
  // 802.1X-2001 counters only grow: a frame not above the last accepted one is a replay.
  if (replay_.has_value() && replay <= *replay_) {
    KEY_TRACE(kTraceError, "WEP key frame replay counter not above the last accepted one\n");
    return false;
  }
  const size_t key_length = (size_t{frame[5]} << 8) | frame[6];
  std::memcpy(encryption_.data(), frame + 15, kIvLength);
  ybKeyBytes key;
  // A body of 44 bytes carries no key data: the key is then the start of the master encryption key
  // itself.
  if (body == 44) {
    if (key_length > encryption_.size() - kIvLength) return false;
    key.assign(encryption_.begin() + kIvLength, encryption_.begin() + kIvLength + key_length);
  } else {
    if (key_length > total - kMinimumFrame) return false;
    key.resize(key_length);
    if (key_length > 0) {
      supplicant::Rc4Key state;
      supplicant::Rc4SetKey(state, encryption_.data(), encryption_.size());
      supplicant::Rc4(state, key_length, frame + kMinimumFrame, key.data());
      OPENSSL_cleanse(&state, sizeof state);
    }
  }
  // The low seven bits are the index, the top bit marks the transmit key: 0x83 gives index 3 with
  // kTransmitKey.
  key_index_ = frame[31] & 0x7F;
  if ((frame[31] & 0x80) != 0) key_index_ |= ybrelonSupplicantKeyObserver::kTransmitKey;
  replay_ = replay;
  key_ = std::move(key);
  return true;
}

int ybrelonSupplicantKeyWEP::ReceiveMessage(const uint8_t* frame, size_t length) {
  KEY_TRACE(kTraceProgress, "ybrelonSupplicantKeyWEP::ReceiveMessage +++\n");
  if (!master_keys_) observer_->MasterKeysNeeded();
  // Asked again because the observer may supply the keys from within MasterKeysNeeded.
  if (!master_keys_) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: master keys not available\n");
    return 0;
  }
  KEY_TRACE(kTraceProgress, "ybrelonSupplicantKeyWEP::Pass 1\n");
  if (!Accept(frame, length)) {
    KEY_TRACE(kTraceError, "EAPOL-Key message discarded: parsing or validation error\n");
    return 0;
  }
  KEY_TRACE(kTraceProgress, "ybrelonSupplicantKeyWEP::Pass 2\n");
  // A frame with key length 0 is still accepted and advances the replay counter, but installs
  // nothing.
  if (!key_.empty()) {
    observer_->RequestWepKeyInstall(key_.data(), key_.size(), key_index_);
    if ((key_index_ & ybrelonSupplicantKeyObserver::kTransmitKey) != 0) {
      unicast_ = true;
    } else {
      broadcast_ = true;
    }
  }
  KEY_TRACE(kTraceProgress, "ybrelonSupplicantKeyWEP::Pass 3\n");
  KEY_TRACE(kTraceProgress, "ybrelonSupplicantKeyWEP::ReceiveMessage ---\n");
  return 1;
}
