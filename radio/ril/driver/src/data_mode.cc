// Data mode on the driver's threads. The reader hands a CONNECT that answers the command in hand
// to the command thread and stops reading; the command thread then runs the data-mode loop: it
// watches the carrier and, when commands are queued and the traffic leaves room in a quantum,
// interrupts the connection ("+++"), exchanges the commands that fit and goes back online with
// "ATO". A failed escape leaves the connection alone: no command and no "ATO" is written into the
// user data.
#include "platform/kernel/clock.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/driver.h"

namespace ril {
namespace {

uint32_t Tick() { return platform::TickCount(); }

// "ATO" is tried this many times before the connection counts as lost.
constexpr int kOnlineAttempts = 3;
constexpr uint32_t kOnlineExecutionMs = 25;

}  // namespace

void RilDriver::ReadDataModeSettings() {
  auto dword = [&](const char* name, uint32_t def) {
    return settings_->GetDword(Root::kLocalMachine, kKeyRil, name).value_or(def);
  };
  config_.data_mode_cmd_delay = dword("DataModeCmdDelay", 3000);
  config_.max_data_mode_time_without_cmd = dword("MaxDataModeTimeWithoutCmd", 30000);
  config_.timeout_dtr_drop = dword("TimeoutDTRDrop", 5000);
  config_.timeout_cmd_online = dword("TimeoutCmdOnline", 10000);
  DataPort::Config port;
  port.baud = dword("BaudRate", port.baud);
  port.quantum_ms = dword("DataModeInteruptionQuantum", port.quantum_ms);
  port.max_timeouts = dword("MaxTimeouts", port.max_timeouts);
  data_port_->Configure(port);
}

bool RilDriver::EntersDataMode(const Response& r) {
  return r.code == kNotifyConnect && (r.flags & kResponseUnsolicited) && !(r.flags & kResponseLogOnly) &&
         (state_ & kStateCommandPending) && !InFaxPhase();
}

bool RilDriver::InFaxPhase() {
  if (!(state_ & kStateCommandPending)) return false;
  std::lock_guard lock(current_mutex_);
  return current_options_ & kOptFaxPhase;
}

void RilDriver::EnterDataModeOnConnect(std::vector<Response>& responses, size_t index) {
  Response connect = std::move(responses[index]);
  // Whatever followed the CONNECT is user data, not responses.
  std::string user_data;
  for (size_t j = index + 1; j < responses.size(); ++j) user_data += responses[j].text;
  user_data += splitter_.TakePending();
  // The CONNECT of a new connection is news for the clients; the one that answers "ATO" is not.
  if (!connect.no_broadcast && !data_port_->InDataMode()) Broadcast(connect.code, connect.data);
  data_port_->EnterDataMode(user_data);
  // The connection is the context's that the data call named: active while it lasts.
  uint32_t context = 0;
  {
    std::lock_guard lock(current_mutex_);
    context = current_context_;
  }
  if (context >= 1 && context <= 3) {
    parser_state_.data_context_state[context] = 3;
    connected_context_ = context;
  }
  state_ &= ~kStateCommandPending;
  responses_.Put(std::move(connect));
}

void RilDriver::ConnectedContextEnded() {
  const uint32_t context = connected_context_.exchange(0);
  if (context < 1 || context > 3) return;
  uint32_t active = 3;
  if (parser_state_.data_context_state[context].compare_exchange_strong(active, 0) || active != 4) return;
  // The context went with the call while its deactivation was on its way: that is the end the
  // deactivation waits for, and no report of it will come.
  parser_state_.data_context_state[context] = 0;
  if (deactivation_held_[context].exchange(false)) {
    Response ended;
    ended.code = kNotifyContextDeactivated;
    responses_.Put(std::move(ended));
  }
}

void RilDriver::DataModeEnded(bool gate_held) {
  // No user may be reading the port while the reader takes it back.
  bool held = gate_held || data_port_->Interrupt(nullptr);
  data_port_->LeaveDataMode();
  ConnectedContextEnded();
  if (held && !gate_held) data_port_->Resume();
  Broadcast(kNotifyCallStateChanged, {});
}

void RilDriver::RunDataModeLoop() {
  uint32_t last_command = Tick();
  data_command_event_.Reset();
  while (!exit_ && data_port_->InDataMode()) {
    // A command with option 0x8 queued before the reset above must not wait out the delay.
    if (!commands_.HeadHasOptions(kOptPriority8)) data_command_event_.Wait(config_.data_mode_cmd_delay);
    if (exit_) break;
    if (!commands_.Empty()) {
      if (RunCommandsInDataMode()) last_command = Tick();
    } else if (Tick() - last_command > config_.max_data_mode_time_without_cmd) {
      QueueInternalCmd(kNoApiId, "AT\r", 0, config_.timeout_cmd_noop, nullptr, std::nullopt, 0, 0, 0);
      RunCommandsInDataMode();
      last_command = Tick();
    }
    if (exit_ || !data_port_->InDataMode()) break;
    uint32_t status = 0;
    bool carrier_off = data_port_->ModemStatus(status) && !(status & kModemStatusCarrier);
    if (carrier_off || data_port_->Lost()) {
      DataModeEnded(false);
      break;
    }
  }
}

bool RilDriver::RunCommandsInDataMode() {
  uint32_t status = 0;
  // A port without a modem status counts as connected.
  const bool carrier = !data_port_->ModemStatus(status) || (status & kModemStatusCarrier);
  if (!carrier) {
    // The modem dropped the carrier: the connection has ended, and its context with it. The
    // commands run once data mode has ended: a context's deactivation run here would wait for an
    // end that only this thread notices.
    DataModeEnded(false);
    return false;
  }
  // Answered without the modem: no need to leave the connection for them. A signal query gets
  // the last signal answer again.
  while (true) {
    std::string replay;
    if (commands_.HeadHasApi(kApiSignalQuality)) {
      std::lock_guard lock(signal_mutex_);
      replay = last_signal_answer_;
    }
    if (!commands_.HeadHasOptions(kOptNoOp) && replay.empty()) break;
    const uint64_t generation = port_generation_;
    CommandPtr command;
    if (commands_.Get(command, 0) != QueueStatus::kOk) return false;
    if (replay.empty()) {
      Exchange(std::move(command), generation);
      continue;
    }
    Response answer;
    answer.code = kResultOk;
    answer.text = std::move(replay);
    Complete(std::move(command), std::move(answer));
  }
  uint32_t budget = data_port_->Budget();
  if (!commands_.HeadFits(budget)) return false;

  ModemPort& port = data_port_->port();
  uint32_t saved_mask = 0, actual = 0;
  bool mask_saved = port.IoControl(kSerialGetWaitMask, nullptr, 0, &saved_mask, 4, actual) && actual == 4;
  auto end_waits = [&port] {
    uint32_t none = 0, ignored = 0;
    port.IoControl(kSerialSetWaitMask, &none, 4, nullptr, 0, ignored);
  };
  if (!data_port_->Interrupt(end_waits)) return false;
  uint32_t start = Tick();
  data_port_->UseCommandSettings();
  LogAtTraffic("+++", false);
  const bool written = port.Write("+++");
  const bool escaped = written && data_port_->ReadEscapeAnswer(config_.timeout_dtr_drop);
  port.IoControl(kSerialSetDtr, nullptr, 0, nullptr, 0, actual);
  if (data_port_->CountTimeout(!escaped)) SignalCriticalError(0xA007);
  // A port that takes no bytes has lost its modem: the connection ends, so that the reader takes
  // the port back, sees it lost and opens it again once the modem is back.
  if (!written) DataModeEnded(true);
  if (escaped) {
    data_port_->SetCommandMode();
    bool ended = false;
    while (!exit_) {
      const uint64_t generation = port_generation_;
      CommandPtr command;
      if (commands_.Get(command, 0) != QueueStatus::kOk) break;
      Exchange(std::move(command), generation);
      if (!data_port_->InDataMode()) {
        ended = true;
        break;
      }
      // Only what fits into the rest of the quantum; the others wait for the next interruption.
      uint32_t used = Tick() - start;
      if (!commands_.HeadFits(used < budget ? budget - used : 0)) break;
    }
    if (!ended && !exit_) ReturnToConnection();
  }
  if (data_port_->InDataMode()) data_port_->UseDataSettings();
  if (mask_saved) port.IoControl(kSerialSetWaitMask, &saved_mask, 4, nullptr, 0, actual);
  data_port_->Resume();
  return escaped && !exit_;
}

void RilDriver::ReturnToConnection() {
  for (int i = 0; i < kOnlineAttempts && !exit_; ++i) {
    auto online = std::make_unique<Command>();
    online->text = "ATO\r";
    online->options = kOptInternal | kOptExpectConnect;
    online->execution_ms = kOnlineExecutionMs;
    online->timeout_ms = config_.timeout_cmd_online;
    Exchange(std::move(online), port_generation_);
    if (!data_port_->InDataMode()) return;
    // Its CONNECT put the reader back into data mode.
    if (data_port_->Online()) return;
  }
  if (!exit_) DataModeEnded(true);
}

}  // namespace ril
