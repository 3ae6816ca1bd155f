// A host for the tests: records every callback record it receives (copied, with the status
// texts and transmitted frames) and answers the questions it was given answers for.
#pragma once

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "wlan/supplicant/api/toolkit.h"

struct SeenRecord {
  uint32_t type = 0;
  void* object = nullptr;
  std::vector<uint8_t> frame;  // type 8: the EAPOL frame
  uint32_t state = 0, status_code = 0, authorized = 0;
  bool texts_null = false;  // type 2: all three texts null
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
    if (record->type == 8) {
      auto* t = reinterpret_cast<YbRecordTransmit*>(record);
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
  size_t Count(uint32_t type) const {
    size_t n = 0;
    for (const auto& r : records) n += r.type == type;
    return n;
  }
};
