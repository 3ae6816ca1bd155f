// What the key handlers ask of the supplicant link: frames to send, keys to install, failures,
// PMKID maps and the CCKM requests. The link implements it; the handlers never own it.
#pragma once

#include <cstddef>
#include <cstdint>

class ybrelonSupplicantKeyObserver {
 public:
  // Key-index bits in the NDIS 802.11 layout the host uses.
  static constexpr uint32_t kTransmitKey = 0x80000000, kPairwiseKey = 0x40000000, kRscPresent = 0x20000000;
  // Failure reasons of KeyFailure.
  static constexpr uint32_t kElementMismatch = 2, kGroupKeyBad = 3, kDecryptFailed = 4, kCckmRejected = 6;

  virtual void TransmitKeyFrame(const uint8_t* frame, size_t length) = 0;
  // `peer` is the authenticator address (6 bytes); the RSC is the frame's, little-endian halves.
  virtual void RequestKeyInstall(uint32_t suite, const uint8_t* key, size_t length, uint32_t key_index,
                                 const uint8_t* peer, uint32_t rsc_low, uint32_t rsc_high) = 0;
  virtual void RequestWepKeyInstall(const uint8_t* key, size_t length, uint32_t key_index) = 0;
  virtual void RequestKeyRemoval(uint32_t key_index, const uint8_t* peer) = 0;
  virtual void ReauthenticateRequested(const uint8_t* authenticator) = 0;
  virtual void SetCckmRequestElement(bool present, const uint8_t* element, size_t length) = 0;
  virtual void CckmHandoffResult(uint32_t result) = 0;
  virtual void KeyFailure(uint32_t reason) = 0;
  virtual void MasterKeysNeeded() = 0;
  virtual void CachedPmkidMatched() = 0;
  virtual void CachedPmksaConfirmed() = 0;
  // `items`: `count` records of BSSID (6) and PMKID (16).
  virtual void PublishPmkidList(uint32_t count, const uint8_t* items) = 0;
  virtual void KeyEvent(uint32_t first, uint32_t second) = 0;
  virtual void ForceAuthenticated() = 0;

 protected:
  ~ybrelonSupplicantKeyObserver() = default;
};
