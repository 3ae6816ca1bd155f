// A host for the tests: records every callback record it receives (copied, with the status
// texts and transmitted frames) and answers the questions it was given answers for.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wlan/supplicant/api/toolkit.h"
#include "wlan/supplicant/eap/packet.h"

// An EAPOL frame whose body length may lie by `lie` bytes.
inline std::vector<uint8_t> Eapol(uint8_t type, const std::vector<uint8_t>& body, int lie = 0, uint8_t version = 2) {
  std::vector<uint8_t> f(4 + body.size());
  f[0] = version;
  f[1] = type;
  f[2] = static_cast<uint8_t>((body.size() + lie) >> 8);
  f[3] = static_cast<uint8_t>(body.size() + lie);
  std::copy(body.begin(), body.end(), f.begin() + 4);
  return f;
}

inline std::vector<uint8_t> Eap(uint8_t code, uint8_t id, int type = -1, std::vector<uint8_t> data = {}) {
  eap::PacketBuilder b;
  b.Start(code, id, type);
  b.Append(data.data(), data.size());
  return b.Finish();
}

struct SeenRecord {
  uint32_t type = 0;
  void* object = nullptr;
  std::vector<uint8_t> frame;  // type 8: the EAPOL frame
  uint32_t state = 0, status_code = 0, authorized = 0;
  bool texts_null = false;  // type 2: all three texts null
  uint32_t value = 0;       // type 1: the link state; 16: the reason; 9: the result
  std::vector<uint8_t> preauth;  // the pre-authentication target's address, when the header has one
};

struct RecordingHost {
  std::vector<SeenRecord> records;
  std::optional<std::string> password;  // answers type 11 (link) and type 2 (method)
  std::function<void(YbSuppCallbackRecord*)> extra;

  static void Callback(uintptr_t context, YbSuppCallbackRecord* record) {
    auto& host = *reinterpret_cast<RecordingHost*>(context);
    SeenRecord seen;
    seen.type = record->type;
    seen.object = record->object;
    // A link's type 2 is its status; a single-method object's type 2 is a string question.
    if (record->type == 2 && record->length == sizeof(YbRecordStatus)) {
      auto* s = reinterpret_cast<YbRecordStatus*>(record);
      seen.state = s->state;
      seen.status_code = s->status_code;
      seen.authorized = s->authorized;
      seen.texts_null = s->method_description == nullptr && s->identity_request == nullptr && s->notification == nullptr;
    }
    if (record->type == 1 && record->length == sizeof(YbRecordMethodStatus)) seen.status_code = reinterpret_cast<YbRecordMethodStatus*>(record)->status_code;
    if (record->type == 1 && record->length == sizeof(YbRecordInterfaceState)) {
      seen.value = reinterpret_cast<YbRecordInterfaceState*>(record)->state;
    }
    if (record->type == 16) seen.value = reinterpret_cast<YbRecordReason*>(record)->reason;
    if (record->type == 9) seen.value = reinterpret_cast<YbRecordAuthenticationResult*>(record)->result;
    if (record->preauth_address != nullptr) seen.preauth.assign(record->preauth_address, record->preauth_address + 6);
    if (record->type == 8 || record->type == 25) {
      auto* t = reinterpret_cast<YbRecordTransmit*>(record);  // also 25, a pre-authentication's
      seen.frame.assign(t->frame, t->frame + t->length);
    }
    host.records.push_back(seen);
    if (host.extra) host.extra(record);
  }

  std::vector<std::vector<uint8_t>> Frames() const {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& r : records) {
      if (r.type == 8) out.push_back(r.frame);
    }
    return out;
  }
  const SeenRecord* First(uint32_t type) const {
    for (const auto& r : records) {
      if (r.type == type) return &r;
    }
    return nullptr;
  }
  // The values of the records of one type in order (the link's type 1: its states).
  std::vector<uint32_t> Values(uint32_t type) const {
    std::vector<uint32_t> out;
    for (const auto& r : records) {
      if (r.type == type) out.push_back(r.value);
    }
    return out;
  }
  // The record types in order, without the status and transmit records (of either kind).
  std::vector<uint32_t> Types() const {
    std::vector<uint32_t> out;
    for (const auto& r : records) {
      if (r.type != 2 && r.type != 8 && r.type != 24 && r.type != 25) out.push_back(r.type);
    }
    return out;
  }
  // Types() after the first `*seen` of them; moves `*seen` to the end.
  std::vector<uint32_t> TypesSince(size_t* seen) const {
    const std::vector<uint32_t> all = Types();
    std::vector<uint32_t> fresh(all.begin() + static_cast<long>(*seen), all.end());
    *seen = all.size();
    return fresh;
  }
  size_t Count(uint32_t type) const {
    size_t n = 0;
    for (const auto& r : records) n += r.type == type;
    return n;
  }
};
