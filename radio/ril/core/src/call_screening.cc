/*
 * Delays the ring of an incoming call until the caller's number is known, so that one hook can
 * refuse the call and another can set its call type before clients hear of it. Screen edits each
 * parsed response in place and returns what else is to be done: reject as busy, send the released
 * ring, write trace lines. Ring stores the first ring, CallerId runs the hooks and releases it,
 * and CallProgress carries the type into the cached call records. This state spans responses until
 * CallEnded clears it.
 */
#include "radio/ril/core/call_screening.h"

#include "radio/ril/core/notifications.h"

namespace ril {
namespace {

constexpr uint32_t kCallIncoming = 1;
constexpr uint32_t kStatusNewIncoming = 2;
constexpr uint32_t kStatusDisconnected = 4;
constexpr uint32_t kCallTypeVoice = 1;
constexpr size_t kMaxLibraryName = 128;

// An address that fills the whole array has no NUL; find then gives npos and the full array is
// taken.
std::u16string Number(const RilAddress& address) {
  std::u16string_view all(address.address, std::size(address.address));
  return std::u16string(all.substr(0, all.find(u'\0')));
}

}  // namespace

bool IsBareLibraryName(std::string_view name) {
  if (name.empty() || name.size() > kMaxLibraryName) return false;
  if (name.find("..") != std::string_view::npos) return false;
  // The test above already refused two dots in a row, so what this one catches is the name ".".
  if (name.find_first_not_of('.') == std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F || c == '\\' || c == '/' || c == ':') return false;
  }
  return true;
}

ScreeningOutcome CallScreening::Screen(Response& r) {
  ScreeningOutcome out;
  if (!Active()) return out;
  switch (r.code) {
    case kNotifyRing: Ring(r, out); break;
    case kNotifyCallerId: CallerId(r, out); break;
    case kNotifyCallWaiting: CallWaiting(r, out); break;
    case kNotifyCallProgress: CallProgress(r); break;
    case kResultNoCarrier: CallEnded(); break;
    default: break;
  }
  return out;
}

std::optional<RilCallInfo> CallScreening::CachedCall(uint32_t id) const {
  if (id >= kCallCacheSlots || !cache_[id]) return std::nullopt;
  return cache_[id]->call;
}

// A ring passes once the number has been checked and the type is known, each only if its hook is
// set. After a refusal, further rings are hidden until the call ends.
void CallScreening::Ring(Response& r, ScreeningOutcome& out) {
  // A video call's ring carries no record and is not screened.
  if (r.data.size() != sizeof(RilRingInfo)) return;
  if (rejected_) {
    r.no_broadcast = true;
    return;
  }
  RilRingInfo ring = FromBlob<RilRingInfo>(r.data);
  bool voice = ring.call_type == kCallTypeVoice;
  bool wait_check = hooks_.reject && !checked_;
  bool wait_type = hooks_.classify && voice && !incoming_type_;
  if (!wait_check && !wait_type) {
    if (hooks_.classify && voice && incoming_type_) {
      ring.call_type = *incoming_type_;
      r.data = AsBlob(ring);
    }
    return;
  }
  if (held_ring_) {
    // The ring held before got no caller ID (the network or the modem withholds it): the call
    // cannot be checked, and holding every ring would hide it altogether.
    held_ring_.reset();
    // Marking the check as done lets the following rings through too, and a caller ID that comes
    // late is not put to the reject hook.
    checked_ = true;
    if (wait_type) incoming_type_ = kCallTypeVoice;
    out.trace.push_back("[RIL] No caller ID after the held ring: ringing without the check\r\n");
    return;
  }
  held_ring_ = ring;
  r.no_broadcast = true;
  if (wait_check) out.trace.push_back("@@+CRING => Skip until parsing CLIP\r\n");
}

void CallScreening::CallerId(Response& r, ScreeningOutcome& out) {
  if (r.data.size() != sizeof(RilRemotePartyInfo)) return;
  if (rejected_) {
    r.no_broadcast = true;
    return;
  }
  RilRemotePartyInfo info = FromBlob<RilRemotePartyInfo>(r.data);
  std::u16string number = Number(info.address);
  // The hook is asked once per call: a repeated caller ID finds checked_ set, and after a refusal
  // it is hidden without asking for a second busy rejection.
  if (hooks_.reject && !checked_) {
    checked_ = true;
    if (RejectsAsBusy(hooks_.reject(number))) {
      rejected_ = true;
      held_ring_.reset();
      r.no_broadcast = true;
      out.reject_busy = true;
      out.trace.push_back("[RIL] Incoming call rejected as busy by the call firewall\r\n");
      return;
    }
  }
  if (hooks_.classify && !incoming_type_) {
    incoming_type_ = ClassifiedCallType(hooks_.classify(number));
    ClassifyIncoming(*incoming_type_);
  }
  if (held_ring_) {
    RilRingInfo ring = *held_ring_;
    held_ring_.reset();
    if (hooks_.classify && ring.call_type == kCallTypeVoice) {
      ring = RilRingInfo{};
      ring.params = 0x1;
      // The type is set by now, since the block above fills it whenever the classify hook exists.
      ring.call_type = *incoming_type_;
    }
    out.release_ring = AsBlob(ring);
  }
}

void CallScreening::CallWaiting(Response& r, ScreeningOutcome& out) {
  if (r.data.size() != sizeof(RilCallWaitingInfo)) return;
  RilCallWaitingInfo info = FromBlob<RilCallWaitingInfo>(r.data);
  std::u16string number = Number(info.caller.address);
  if (hooks_.reject) {
    // A repeated report of the same number reuses the stored verdict. The stored number is
    // optional, so even an empty number is checked the first time.
    if (waiting_checked_ != number) {
      waiting_checked_ = number;
      waiting_rejected_ = RejectsAsBusy(hooks_.reject(number));
      if (waiting_rejected_) {
        out.reject_busy = true;
        out.trace.push_back("[RIL] Waiting call rejected as busy by the call firewall\r\n");
      }
    }
    if (waiting_rejected_) {
      r.no_broadcast = true;
      return;
    }
  }
  if (!hooks_.classify) return;
  uint32_t type = ClassifiedCallType(hooks_.classify(number));
  // Type 0 from the classifier gives way to a type already fixed for the cached incoming call; if
  // that is missing too, the record goes out unchanged.
  if (type == 0 && incoming_id_ && cache_[*incoming_id_] && cache_[*incoming_id_]->classified) {
    type = cache_[*incoming_id_]->call.call_type;
  }
  if (type == 0) return;
  incoming_type_ = type;
  ClassifyIncoming(type);
  info.call_type = type;
  r.data = AsBlob(info);
}

void CallScreening::CallProgress(Response& r) {
  if (r.data.size() != sizeof(RilCallInfo)) return;
  RilCallInfo call = FromBlob<RilCallInfo>(r.data);
  if (call.call_id >= kCallCacheSlots) return;
  bool ended = (call.params & 0x80) && call.status == kStatusDisconnected;
  if (hooks_.classify) {
    std::optional<Slot>& slot = cache_[call.call_id];
    // A slot whose call was disconnected, or ran in the other direction, belongs to an earlier use
    // of the id and passes nothing on.
    bool same_call = slot && slot->call.status != kStatusDisconnected && slot->call.direction == call.direction;
    bool classified = false;
    if (same_call) {
      // Bit 0x20 goes with the address: a report without it inherits the address seen earlier in
      // the call.
      if (!(call.params & 0x20) && (slot->call.params & 0x20)) {
        call.address = slot->call.address;
        call.params |= 0x20;
      }
      if (slot->classified) {
        call.call_type = slot->call.call_type;
        classified = true;
      }
    }
    if (call.direction == kCallIncoming && call.status == kStatusNewIncoming) {
      // Another call comes in (a waiting call): the type of the one that rang before is not its.
      if (incoming_id_ && *incoming_id_ != call.call_id) incoming_type_.reset();
      incoming_id_ = call.call_id;
      if (incoming_type_) {
        call.call_type = *incoming_type_;
        classified = true;
      }
    }
    slot = Slot{call, classified};
    r.data = AsBlob(call);
  }
  // The end of another call must not wipe the state of the incoming one; with no incoming id
  // known, any ended call clears it.
  if (ended && (!incoming_id_ || *incoming_id_ == call.call_id)) CallEnded();
}

// Does nothing before the call's first progress report; CallProgress then takes the type from
// incoming_type_ instead.
void CallScreening::ClassifyIncoming(uint32_t type) {
  if (!incoming_id_ || !cache_[*incoming_id_]) return;
  cache_[*incoming_id_]->call.call_type = type;
  cache_[*incoming_id_]->classified = true;
}

// Without this reset the next call would inherit the refusal and its rings would stay hidden. The
// cached call records are kept.
void CallScreening::CallEnded() {
  held_ring_.reset();
  checked_ = false;
  rejected_ = false;
  waiting_checked_.reset();
  waiting_rejected_ = false;
  incoming_type_.reset();
  incoming_id_.reset();
}

}  // namespace ril
