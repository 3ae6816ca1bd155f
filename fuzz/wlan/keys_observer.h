// The addresses and the key observer of the key-handler fuzz targets. The observer reads every
// buffer it is handed (so that ASan sees a bad one) and keeps nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wlan/supplicant/keys/key_observer.h"

// Gives the key handlers a fixed pair of addresses and a sink for their callbacks. Callbacks that
// carry key, frame or element bytes pass them to one summing loop, while the rest do nothing. Both
// addresses have the locally administered bit set and the group bit clear, so they are valid
// unicast addresses.
inline constexpr uint8_t kFuzzAuthenticator[6] = {2, 0, 0, 0, 0x0A, 1};
inline constexpr uint8_t kFuzzStation[6] = {2, 0, 0, 0, 5, 1};

class FuzzKeyObserver : public ybrelonSupplicantKeyObserver {
 public:
  void TransmitKeyFrame(const uint8_t* frame, size_t length) override { Touch(frame, length); }
  void RequestKeyInstall(uint32_t, const uint8_t* key, size_t length, uint32_t, const uint8_t* peer, uint32_t,
                         uint32_t) override {
    Touch(key, length);
    Touch(peer, 6);
    ++installs;
  }
  void RequestWepKeyInstall(const uint8_t* key, size_t length, uint32_t) override {
    Touch(key, length);
    ++installs;
  }
  void RequestKeyRemoval(uint32_t, const uint8_t*) override {}
  void ReauthenticateRequested(const uint8_t*) override {}
  void SetCckmRequestElement(bool, const uint8_t* element, size_t length) override { Touch(element, length); }
  void CckmHandoffResult(uint32_t) override {}
  void KeyFailure(uint32_t) override {}
  void MasterKeysNeeded() override {}
  void CachedPmkidMatched() override {}
  void CachedPmksaConfirmed() override {}
  // The count is widened before multiplying so a large one can't wrap in 32 bits; 3 items read 66
  // bytes.
  void PublishPmkidList(uint32_t count, const uint8_t* items) override { Touch(items, size_t{count} * 22); }
  void KeyEvent(uint32_t, uint32_t) override {}
  void ForceAuthenticated() override {}

  unsigned installs = 0;
  // Unsigned, so overflow wraps harmlessly; the value itself has no meaning.
  unsigned sum = 0;

 private:
  // A null pointer is skipped whatever its length.
  void Touch(const uint8_t* p, size_t n) {
    for (size_t i = 0; p != nullptr && i < n; ++i) sum += p[i];
  }
};
