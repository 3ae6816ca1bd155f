// Completion of every command that has an answer, from the modem or made up by the command
// thread: the start-up state, the SIM-ready thread's events, parking for a PIN, re-initialising
// the modem, the identity check, the forwarding-state restore, the result to the owner and the
// command's notification to every client. Runs on the command thread.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "api_ids.h"
#include "driver.h"
#include "notifications.h"

namespace ril {
namespace {

constexpr uint32_t kErrSimNotAnswering = 0x81000056;
constexpr uint32_t kErrSimFailure = 0x81000209;
constexpr uint32_t kErrNoSuchFile = 0x8100020C;
constexpr uint32_t kApiHideId = 12;
constexpr uint32_t kApiUssd = 24;
constexpr uint32_t kApiSimRecordStatus = 82;
constexpr uint32_t kMaxConnectDelayMs = 10000;

std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The reason a PIN or PUK error gives for parking a command: 8 for the PIN or PUK of the SIM,
// 0x10 for the phone's own locks; 0 for any other error.
uint32_t ParkReason(uint32_t error) {
  switch (error) {
    case 0x81000106: case 0x81000107: case 0x81000108: case 0x8100010A: case 0x8100010B: case 0x81000209:
    case 0x8100020C:
      return 8;
    case 0x81000110: case 0x81000111:
      return 0x10;
    default:
      return 0;
  }
}

bool AllDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void RilDriver::Trace(const char* format, ...) {
  if (!trace_) return;
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  trace_(line);
}

void RilDriver::InitDone(bool ok) {
  state_ |= ok ? kStateInitialised : kStateInitFailed;
  init_done_.Set();
  commands_.Wake();
  SetReadyState(kReadyInitialised);
}

void RilDriver::OnChainEnd(const Command& command, bool ok) {
  if (command.options & kOptChain) InitDone(ok);
  if (command.options & kOptIndications) {
    // The message set-up ran again although it was done: the modem has started afresh.
    if (state_ & kStateIndications) SignalCriticalError(0xA009);
    if (ok) state_ |= kStateIndications;
  }
}

void RilDriver::ResetInitState() {
  init_done_.Reset();
  state_ &= ~(kStateInitialised | kStateInitFailed | kStateIndications | kStatePhonebookStable);
  last_phonebook_used_ = -1;
  ResetReadyState();
}

bool RilDriver::ParkCommand(CommandPtr& command, uint32_t reason) {
  if (command->options & kOptDataCall) return false;
  std::lock_guard lock(park_mutex_);
  // Without the platform's SIM security prompt nobody can enter the PIN: the error goes to the
  // client as usual.
  if (!pin_wait_ || parked_.size() >= 10 || exit_) return false;
  command->options &= ~kOptMayWaitForPin;
  parked_.push_back(std::move(command));
  if (!pin_wait_running_) {
    pin_wait_running_ = true;
    pin_wait_threads_.emplace_back([this, reason] { PinWaitThread(reason); });
  }
  return true;
}

void RilDriver::PinWaitThread(uint32_t reason) {
  pin_wait_(reason);
  std::deque<CommandPtr> parked;
  {
    std::lock_guard lock(park_mutex_);
    pin_wait_running_ = false;
    parked.swap(parked_);
  }
  // Back into the queue without a time limit; a cancelled queue (driver stop) destroys them.
  for (CommandPtr& c : parked) commands_.Put(c);
}

void RilDriver::CheckImsi(const std::string& imsi) {
  current_imsi_ = imsi;
  if (imsi_checked_) return;
  imsi_checked_ = true;
  // The stored identity is only compared: it is kept sealed, never in the clear. A value that
  // an earlier build stored in the clear still compares, and is sealed now.
  std::optional<std::string> stored;
  bool sealed = false;
  if (auto value = settings_->GetString(Root::kLocalMachine, kKeyBuiltIn, "StoredIMSI")) {
    stored = settings_->Unseal(*value);
    sealed = stored.has_value();
    if (!stored && AllDigits(*value)) stored = *value;
  }
  auto store = [&] {
    if (auto s = settings_->Seal(imsi)) settings_->SetString(Root::kLocalMachine, kKeyBuiltIn, "StoredIMSI", *s);
  };
  if (!stored) {
    Trace("<CHECK_SIM_CHANGE> no stored IMSI.\r\n");
    store();
    return;
  }
  imsi_matched_ = *stored == imsi;
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "SIMChanged", imsi_matched_ ? 0 : 1);
  if (imsi_matched_) {
    Trace("<CHECK_SIM_CHANGE> IMSI is matched, SIM is not changed.\r\n");
    if (!sealed) store();
  } else {
    Trace("<CHECK_SIM_CHANGE> IMSI is not matched, SIM is changed.\r\n");
    store();
  }
}

// A status read of a forwarding file that the SIM refused: with a stored forwarding state for
// this SIM (same identity) the driver answers it from that state, and from then on the command
// thread answers the forwarding files itself.
void RilDriver::RestoreForwardingState(const Command& command, Response& answer) {
  if (!config_.record_cfu_state || command.api_id != kApiSimRecordStatus) return;
  std::lock_guard lock(forwarding_mutex_);
  if (!forwarding_.status_pending) return;
  forwarding_.status_pending = false;
  if (forwarding_.query_started || answer.code != kResultError) return;
  forwarding_.query_started = true;
  auto state = settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, "CFU_State");
  if (!state) {
    Trace("<RECORD_CFU_STATE> no stored CFU state\r\n");
  } else if (*state > 3) {
    Trace("<RECORD_CFU_STATE> Get stored CFU state failed: %d\r\n", static_cast<int>(*state));
  }
  if (!state || *state > 3 || !imsi_matched_) {
    Trace("<RECORD_CFU_STATE> Query CFU START\r\n");
    return;
  }
  Trace("<RECORD_CFU_STATE> IMSI matched, use stored CFU: %d\r\n", static_cast<int>(*state));
  static constexpr uint8_t kCphsFlags[4] = {0x55, 0x5A, 0xA5, 0xAA};
  forwarding_.cphs = kCphsFlags[*state];
  forwarding_.line1 = *state & 1;
  forwarding_.line2 = *state >> 1 & 1;
  forwarding_.in_use = true;
  Trace("<RECORD_CFU_STATE> CPHS 0x%02x, line 1 %u, line 2 %u\r\n", forwarding_.cphs, forwarding_.line1,
        forwarding_.line2);
  uint32_t record[5] = {20, 5, 1, 0, 1};
  if (forwarding_.pending_3g) {
    record[1] = 7;
    record[2] = 3;
    record[3] = 1;
    record[4] = 16;
  }
  answer = Response();
  answer.code = kResultOk;
  answer.data.assign(reinterpret_cast<const char*>(record), sizeof record);
}

void RilDriver::UpdateBarringCache(const Command& command, Response& answer) {
  constexpr uint32_t kApiGetBarring = 69;
  constexpr uint32_t kApiSetBarring = 70;
  constexpr uint32_t kErrNotAllowed = 0x81000704;
  static constexpr const char* kFacilities[5] = {"AO", "OI", "OX", "AI", "IR"};
  // Setting a facility on clears the others of its group: outgoing AO, OI, OX; incoming AI, IR.
  static constexpr std::array<bool, 5> kOutgoing = {true, true, true, false, false};
  if (!config_.barring_cache) return;
  const std::string& text = command.text;
  auto set = [&](size_t f, bool on) {
    if (barring_[f] == on) return;
    barring_[f] = on;
    Trace("ZYL_RIL [Call Barring]: %s %s\r\n", kFacilities[f], on ? "enabled" : "disabled");
  };
  if (command.api_id == kApiGetBarring && answer.IsOk()) {
    uint32_t status = 0;
    if (answer.data.size() >= 4) std::memcpy(&status, answer.data.data(), 4);
    for (size_t f = 0; f < 5; ++f) {
      if (text.find(std::string("AT+CLCK=\"") + kFacilities[f] + "\",2,\r") != std::string::npos) set(f, status == 2);
    }
  }
  if (command.api_id != kApiSetBarring) return;
  if (answer.IsOk()) {
    for (size_t f = 0; f < 5; ++f) {
      std::string head = std::string("AT+CLCK=\"") + kFacilities[f] + "\",";
      if (text.find(head + "0,") != std::string::npos) set(f, false);
      if (text.find(head + "1,") != std::string::npos) {
        for (size_t g = 0; g < 5; ++g) {
          if (kOutgoing[g] == kOutgoing[f]) set(g, g == f);
        }
      }
    }
    return;
  }
  if (!config_.barring_cancel_fix || answer.Error() != kErrNotAllowed) return;
  bool network = std::any_of(barring_cancel_networks_.begin(), barring_cancel_networks_.end(),
                             [&](const std::string& code) { return current_imsi_.compare(0, 5, code) == 0; });
  if (!network) return;
  bool incoming_clear = !barring_[3] && !barring_[4];
  bool outgoing_clear = !barring_[0] && !barring_[1] && !barring_[2];
  if ((text.find("AT+CLCK=\"AC\",0,") != std::string::npos && incoming_clear) ||
      (text.find("AT+CLCK=\"AG\",0,") != std::string::npos && outgoing_clear)) {
    answer = Response();
    answer.code = kResultOk;
  }
}

void RilDriver::Complete(CommandPtr command, Response answer) {
  uint32_t options = command->options;
  if (!command->parse && !(options & kOptNoOp)) {
    uint32_t level = (options & 0x80000) ? 4 : 1;
    if (answer.IsOk()) events_.Report(level, kEventCommandOk);
    else if (answer.Error() == kHrFail) events_.Report(level, kEventCommandFailed);
  }
  if (options & kOptChainEnd) OnChainEnd(*command, answer.IsOk());
  if ((options & kOptUnlocks) && answer.IsOk()) SetReadyState(kReadyUnlocked);
  if ((options & kOptMayWaitForPin) && answer.code == kResultError) {
    uint32_t reason = ParkReason(answer.Error());
    // A parked command's answer is dropped: its client gets the answer of the second run.
    if (reason && ParkCommand(command, reason)) return;
  }
  if ((options & kOptReinit) && answer.IsOk()) {
    ResetInitState();
    Trace("[RIL] Reinit\r\n");
    if (!SendComInitString(1)) {
      Trace("[RIL] Reinit, fail!\r\n");
      return;
    }
  }
  // A call set-up that ends in NO CARRIER has ended well: the call is gone, as asked.
  if ((options & kOptPriority8) && answer.code == kResultNoCarrier) {
    answer = Response();
    answer.code = kResultOk;
  }
  bool connect = answer.code == kNotifyConnect;
  if (connect) {
    answer.code = kResultOk;
    answer.flags &= ~kResponseUnsolicited;
    if (options & kOptDelayConnect) {
      // The pause holds the command thread: a registry value cannot stop the queue for long.
      if (auto delay = settings_->GetDword(Root::kLocalMachine, kKeyRil, "ConnectResponseDelay")) {
        platform::SleepMs(std::min<uint32_t>(*delay, kMaxConnectDelayMs));
      }
    }
  }
  if ((answer.IsOk() || (options & kOptParseAlways)) && command->parse) {
    std::string blob;
    uint32_t hr = command->parse(answer.text, blob);
    if (hr != 0) answer.SetError(hr);
    else answer.data = std::move(blob);
  }
  if (command->api_id == kApiImsi && (options & kOptInternal) && answer.IsOk()) {
    CheckImsi(std::string(answer.data.c_str()));
  }

  // The SIM-ready thread's own commands: they set its events and deliver nothing.
  if (options & kOptSimState) {
    // The answer of a pass that was told to quit (radio off, driver stop) is stale: the SIM
    // state it reports is no longer the radio's.
    if (sim_quit_) {
      sim_state_event_.Set();
      return;
    }
    if (answer.Error() == kErrSimFailure) SignalSimReadyQuit();
    if (answer.Error() != kErrSimNotAnswering) state_ |= kStateSimReady;
    else state_ &= ~kStateSimReady;
    Trace("[RIL-CPIN?] rsp:0x%x, m_fSimReady:%d\r\n", answer.Error(), (state_ & kStateSimReady) ? 1 : 0);
    if (state_ & kStateSimReady) {
      uint32_t lock = 0;
      if (answer.IsOk() && answer.data.size() >= 4) std::memcpy(&lock, answer.data.data(), 4);
      SetReadyState(lock == 1 ? (kReadySimAnswered | kReadyUnlocked) : kReadySimAnswered);
    }
    sim_state_event_.Set();
    return;
  }
  if ((options & kOptEccFile) && !answer.IsOk()) {
    ecc_read_flag_ = false;
    ecc_event_.Set();
    return;
  }
  if (options & kOptIndications) {
    if (answer.IsOk()) state_ |= kStateIndications;
    indication_event_.Set();
    return;
  }
  if (options & kOptPhonebookPoll) {
    if (auto record = answer.IsOk() ? ParsePhonebookOptions(answer.text) : std::nullopt) {
      int32_t used = 0;
      std::memcpy(&used, record->data() + 12, 4);
      if (used == last_phonebook_used_) state_ |= kStatePhonebookStable;
      last_phonebook_used_ = used;
    }
    phonebook_event_.Set();
    return;
  }

  if (command->notification && answer.IsOk() && !connect) {
    NotificationData& n = *command->notification;
    Broadcast(n.code, n.from_result ? std::string_view(answer.data) : std::string_view(n.data));
  }
  uint32_t error = answer.Error();
  if (error == kErrSimFailure || error == kErrNoSuchFile) Broadcast(kNotifySimNotAccessible, {});
  if ((error & 0xFF00) == 0x200) ReportSimStatus(error);
  UpdateBarringCache(*command, answer);
  RestoreForwardingState(*command, answer);
  if (command->api_id == kApiHideId && !answer.IsOk()) {
    config_.last_clir = 0;
    settings_->SetDword(Root::kLocalMachine, kKeyRil, "LastCLIR", 0);
  }
  if (command->api_id == kApiUssd && answer.IsOk() && command->text.find("AT+CUSD=2\r") != std::string::npos) {
    Broadcast(kNotifyUssdEnded, {});
  }
  if (command->api_id == kApiDevSpecific && answer.IsOk() && (options & kOptSimAccessMode)) {
    Trace("[SAP]Enter CR Mode...radio not preset...\r\n");
    sim_access_mode_ = true;
    Trace("[SAP-@CR ok]g_bRadioOff=%d\r\n", radio_off_ ? 1 : 0);
    Broadcast(kNotifyRadioPresenceChanged, Dword(0));
  }
  Deliver(*command, answer);
}

void RilDriver::Deliver(Command& command, const Response& answer) {
  if (!command.has_owner) return;
  std::shared_ptr<ClientHandle> owner = command.owner.lock();
  if (!owner || !owner->open) return;
  owner->Notify(answer.code, command.id, answer.data);
}

}  // namespace ril
