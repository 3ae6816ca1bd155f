// Screening of incoming calls by the maker's two optional hooks: the call firewall, which may
// reject a caller as busy, and the call-type classifier, which names the type of a voice call
// from its caller ID. Both work on complete responses of the reader (a response may be parsed
// more than once while its bytes arrive, so the parsers themselves keep no screening state).
//
// A ring is held back while its call still waits for the check of its caller ID; the caller ID
// that follows checks the call and releases the ring (or drops it when the call is rejected).
// The classified type of each call is kept in a ten-slot cache by call id, from which the
// call-progress records are completed. Nothing here does I/O: the hooks come in as functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/core/records.h"
#include "radio/ril/core/response.h"

namespace ril {

constexpr size_t kCallCacheSlots = 10;
constexpr uint32_t kHighestCallType = 6;

// The classifier's result as a call type: 0-6 as given, anything else 0.
constexpr uint32_t ClassifiedCallType(uint32_t result) { return result <= kHighestCallType ? result : 0; }
// The firewall's verdict: high word 1 and low word 2 reject the call as busy.
constexpr bool RejectsAsBusy(uint32_t result) { return (result >> 16) == 1 && (result & 0xFFFF) == 2; }

// True for a library name that may be loaded from \Windows: a bare file name of at most 128
// printable ASCII characters without path separators, drive or device colon, or "..".
bool IsBareLibraryName(std::string_view name);

struct CallHooks {
  // Each takes the caller's number; an empty function is a hook that is not loaded.
  std::function<uint32_t(std::u16string_view number)> reject;
  std::function<uint32_t(std::u16string_view number)> classify;
};

// What the reader does around a screened response besides delivering it.
struct ScreeningOutcome {
  std::optional<std::string> release_ring;  // ring record to broadcast before the response
  bool reject_busy = false;                 // queue the busy rejection of the incoming call
  std::vector<std::string> trace;
};

class CallScreening {
 public:
  explicit CallScreening(CallHooks hooks = {}) : hooks_(std::move(hooks)) {}

  bool Active() const { return hooks_.reject || hooks_.classify; }
  // Looks at one complete response (ring, caller ID, call waiting, call progress, call end);
  // may set its no_broadcast or rewrite its record.
  ScreeningOutcome Screen(Response& response);

  // The cached record of call `id` (tests and the call-list completion).
  std::optional<RilCallInfo> CachedCall(uint32_t id) const;

 private:
  struct Slot {
    RilCallInfo call;
    bool classified = false;
  };
  void Ring(Response& r, ScreeningOutcome& out);
  void CallerId(Response& r, ScreeningOutcome& out);
  void CallWaiting(Response& r, ScreeningOutcome& out);
  void CallProgress(Response& r);
  void CallEnded();
  // Applies the classified type to the ringing call's cache slot.
  void ClassifyIncoming(uint32_t type);

  CallHooks hooks_;
  std::optional<RilRingInfo> held_ring_;
  bool checked_ = false;                   // the firewall has seen the incoming call's caller ID
  bool rejected_ = false;                  // ... and rejected it: its rings and caller IDs stay quiet
  std::optional<std::u16string> waiting_checked_;  // number of the waiting call checked
  bool waiting_rejected_ = false;
  std::optional<uint32_t> incoming_type_;  // classified type of the ringing call
  std::optional<uint32_t> incoming_id_;    // call id of the ringing call, from call progress
  std::array<std::optional<Slot>, kCallCacheSlots> cache_;
};

}  // namespace ril
