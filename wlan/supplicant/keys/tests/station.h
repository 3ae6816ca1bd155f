// The station side of the key-handler tests: a key observer that keeps every frame, install
// request and report, and the trace lines with their data blocks.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "wlan/supplicant/api/trace.h"
#include "wlan/supplicant/keys/key_observer.h"

namespace keys_test {

using Bytes = std::vector<uint8_t>;

// Records what a key handler reports to its observer so that tests can assert on it afterwards.
// Station copies the bytes it is handed into its own vectors, so the records do not depend on the
// caller's buffers. TakeFrame consumes the frames, while the other records stay for the object's
// lifetime. TraceLines hooks the trace callback and gathers text and data in static lists, so two
// live instances would share their records and the first one destroyed would switch tracing off
// for both.
struct Install {
  uint32_t suite;
  Bytes key;
  uint32_t index;
  Bytes peer;
  uint32_t rsc_low, rsc_high;
};

class Station : public ybrelonSupplicantKeyObserver {
 public:
  void TransmitKeyFrame(const uint8_t* frame, size_t length) override { frames.emplace_back(frame, frame + length); }
  void RequestKeyInstall(uint32_t suite, const uint8_t* key, size_t length, uint32_t index, const uint8_t* peer,
                         uint32_t rsc_low, uint32_t rsc_high) override {
    // A null peer is stored as an empty vector, which keeps "no address" distinct from an all-zero
    // one; otherwise exactly six bytes are read.
    installs.push_back({suite, Bytes(key, key + length), index, peer ? Bytes(peer, peer + 6) : Bytes{}, rsc_low,
                        rsc_high});
  }
  void RequestWepKeyInstall(const uint8_t* key, size_t length, uint32_t index) override {
    wep.push_back({0, Bytes(key, key + length), index, {}, 0, 0});
  }
  void RequestKeyRemoval(uint32_t, const uint8_t*) override {}
  void ReauthenticateRequested(const uint8_t*) override { ++reauthenticate; }
  void SetCckmRequestElement(bool present, const uint8_t* element, size_t length) override {
    cckm_present = present;
    cckm_request.assign(element, element + length);
  }
  void CckmHandoffResult(uint32_t result) override { cckm_results.push_back(result); }
  void KeyFailure(uint32_t reason) override { failures.push_back(reason); }
  void MasterKeysNeeded() override {
    ++master_keys_needed;
    // The hook runs inside the handler's own call, after the counter has moved, so it already sees
    // this request counted.
    if (on_master_keys) on_master_keys();
  }
  void CachedPmkidMatched() override { ++matched; }
  void CachedPmksaConfirmed() override { ++confirmed; }
  void PublishPmkidList(uint32_t count, const uint8_t* items) override {
    // Items are 22 bytes each and are kept as one flat block: a count of 2 copies 44 bytes.
    maps.emplace_back(items, items + count * 22);
  }
  void KeyEvent(uint32_t, uint32_t) override {}
  void ForceAuthenticated() override {}

  Bytes TakeFrame() {
    // Frames come out oldest first. An empty result means that nothing was sent, and it avoids
    // calling front() on an empty vector.
    if (frames.empty()) return {};
    Bytes f = frames.front();
    frames.erase(frames.begin());
    return f;
  }

  std::vector<Bytes> frames;
  std::vector<Install> installs, wep;
  std::vector<uint32_t> failures, cckm_results;
  std::vector<Bytes> maps;
  bool cckm_present = false;
  Bytes cckm_request;
  int master_keys_needed = 0, matched = 0, confirmed = 0, reauthenticate = 0;
  std::function<void()> on_master_keys;
};

// Every trace line of the key category while it lives, at level 4.
class TraceLines {
 public:
  TraceLines() {
    // The lists outlive each instance, so what an earlier test left is dropped before the callback
    // is registered.
    Lines().clear();
    Data().clear();
    ybSetTraceCallbackA(&Record);
    ybSetTraceLevel(4);
  }
  ~TraceLines() {
    ybSetTraceCallbackA(nullptr);
    ybSetTraceLevel(0);
  }
  bool Has(const std::string& text) const {
    return std::any_of(Lines().begin(), Lines().end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  // No line's text or data block holds these bytes (or their hex digits).
  bool Free(const Bytes& secret) const {
    // Only the first 8 bytes are searched for; a shorter secret is not searched for at all and
    // gives true.
    if (secret.size() < 8) return true;
    const std::string needle(secret.begin(), secret.begin() + 8);
    char hex[17];
    // Each step writes two digits and a terminator that the next step overwrites. The last one, at
    // i = 7, ends at index 16, hence 17 characters.
    for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", secret[i]);
    for (const auto& l : Lines()) {
      if (l.find(needle) != std::string::npos || l.find(hex) != std::string::npos) return false;
    }
    for (const auto& d : Data()) {
      if (std::search(d.begin(), d.end(), secret.begin(), secret.begin() + 8) != d.end()) return false;
    }
    return true;
  }
  void Clear() const { Lines().clear(); }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::vector<Bytes>& Data() {
    static std::vector<Bytes> data;
    return data;
  }

 private:
  static void Record(uint32_t, uint32_t, const char* text, const void* data, uint32_t length) {
    Lines().emplace_back(text);
    const auto* p = static_cast<const uint8_t*>(data);
    // A line without data adds no entry here, so the indexes of Lines() and Data() do not
    // correspond.
    if (p != nullptr) Data().emplace_back(p, p + length);
  }
};

}  // namespace keys_test
