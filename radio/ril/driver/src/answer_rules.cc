// What the reader does with a final result before it goes to the command thread: the rules that
// depend on the command in hand, and the disconnect that a NO CARRIER means when no command
// waits for it.
#include <cstring>

#include "platform/kernel/clock.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/driver.h"

namespace ril {
namespace {

std::string DisconnectValue(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

}  // namespace

void RilDriver::EndDataCallWithKey() {
  if (!data_call_up_.exchange(false)) return;
  std::shared_ptr<BoardServices> board = board_services_;
  if (!board) return;
  uint32_t error = 0;
  if (!board->SendKey(kVirtualKeyEnd, false, error)) {
    Trace("<RIL>End key failed, error %u\r\n", static_cast<unsigned>(error));
    return;
  }
  platform::SleepMs(kEndKeyHoldMs);
  board->SendKey(kVirtualKeyEnd, true, error);
}

void RilDriver::NoCarrierWithoutCommand() {
  // The connection that a data-mode interruption left waiting is gone, and its context with it.
  if (data_port_->InDataMode()) ConnectedContextEnded();
  Broadcast(kNotifyDisconnect, DisconnectValue(kDisconnectNoCarrier));
  EndDataCallWithKey();
}

uint32_t RilDriver::DataContextState(uint32_t id) const {
  return id >= 1 && id <= 3 ? parser_state_.data_context_state[id].load() : 0;
}

void RilDriver::MarkDeactivationSent(const Command& command) {
  const uint32_t id = command.context_id;
  if (!(command.options & kOptContextDeactivation) || id < 1 || id > 3) return;
  uint32_t active = 3;
  if (parser_state_.data_context_state[id].compare_exchange_strong(active, 4)) {
    context_stamp_[id] = static_cast<uint32_t>(platform::MonotonicMs());
  }
}

// The context whose end a response reports as a deactivation's answer (0 none).
uint32_t RilDriver::EndedContext(const Response& r) {
  if (r.code != kNotifyContextDeactivated || (r.flags & kResponseUnsolicited)) return 0;
  for (const ExtraNotification& n : r.extra) {
    uint32_t id = 0;
    if (n.code == kNotifyPacketContextState && n.data.size() == 8) std::memcpy(&id, n.data.data(), 4);
    if (id >= 1 && id <= 3) return id;
  }
  return 0;
}

namespace {
// How long a deactivation's own answer waits behind the context's end report.
constexpr uint32_t kDeactivationWindowMs = 59000;
}  // namespace

bool RilDriver::ApplyAnswerRules(Response& r, uint32_t options, uint32_t api_id, uint32_t context_id) {
  if ((options & kOptPin) && !r.IsOk()) StoreCachedPin({});
  if ((options & kOptPin) && r.IsOk()) {
    if (std::optional<std::string> follow_up = family_flags_.TakeFollowUp(FamilyFlags::kFollowUpAfterPin)) {
      QueueInternalCmd(kNoApiId, std::move(*follow_up), kOptUrgent, config_.timeout_cmd_init, nullptr, std::nullopt,
                       0, 0, 0);
    }
  }
  if (r.IsOk() && api_id == kApiUnlock && (options & kOptSecret)) family_flags_.cached_lock_state = 1;
  if (r.Error() == kErrDataLinkLost) {
    if (data_port_->InDataMode()) DataModeEnded(false);
    Broadcast(kNotifyDisconnect, DisconnectValue(kDisconnectNoCarrier));
  }
  if (r.IsOk() && (options & kOptDataCall)) data_call_up_ = true;
  if ((options & kOptContextDeactivation) && r.code == kNotifyContextDeactivated) {
    if (context_id >= 1 && context_id <= 3) deactivation_held_[context_id] = false;
    r.code = kResultOk;
    r.data.clear();
    Broadcast(kNotifyDisconnect, DisconnectValue(kDisconnectNoCarrier));
  } else if ((options & kOptContextDeactivation) && r.IsOk() && context_id >= 1 && context_id <= 3 &&
             (DataContextState(context_id) == 4 || context_end_queued_[context_id]) &&
             static_cast<uint32_t>(platform::MonotonicMs()) - context_stamp_[context_id] < kDeactivationWindowMs) {
    // The modem answered before the context went (or in the same read as its end, which then
    // follows): the command waits for the context's end, unless the context went meanwhile with
    // its data call (DataModeEnded).
    deactivation_held_[context_id] = true;
    if (!context_end_queued_[context_id] && DataContextState(context_id) != 4 &&
        deactivation_held_[context_id].exchange(false)) {
      // The end came before the hold: its report found no deactivation waiting for it, so the
      // disconnect that the report would have brought goes out here.
      Broadcast(kNotifyDisconnect, DisconnectValue(kDisconnectNoCarrier));
      return true;
    }
    Trace("<RIL>Context %u deactivation answered early: waiting for its end\r\n", static_cast<unsigned>(context_id));
    return false;
  } else if ((options & kOptContextDeactivation) && !r.IsOk() && context_id >= 1 && context_id <= 3) {
    // The deactivation failed: the context is still active.
    uint32_t sent = 4;
    parser_state_.data_context_state[context_id].compare_exchange_strong(sent, 3);
  }
  if (r.code != kResultNoCarrier) return true;
  // A command that waits for CONNECT (ATO back to the connection) counts NO CARRIER among its
  // answers: the command thread gives up on the connection after it, and its context went.
  if (options & kOptExpectConnect) ConnectedContextEnded();
  if ((options & (kOptDataCall | kOptExpectConnect)) || api_id == kApiSendUssd) return true;
  Broadcast(kNotifyDisconnect, DisconnectValue(kDisconnectNoCarrier));
  // The fax call ended under its page exchange: NO CARRIER is the phase command's final result.
  if (options & kOptFaxPhase) return true;
  if (!(options & kOptAnswerCall)) {
    // The connection waiting in command mode is gone, and its context with it.
    ConnectedContextEnded();
    EndDataCallWithKey();
    // The call ended under a command that was not placing or answering it: that command still
    // waits for its own final result.
    Trace("<RIL>NO CARRIER during a command: disconnect broadcast, answer dropped\r\n");
    return false;
  }
  r.code = kResultOk;
  r.data.clear();
  r.text = "0\r";
  return true;
}

}  // namespace ril
