// Completion of every command that has an answer, from the modem or made up by the command
// thread: the start-up state, the SIM-ready thread's events, parking for a PIN, re-initialising
// the modem, the identity check, the families' rules, the result to the owner and the
// command's notification to every client. Runs on the command thread.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "radio/ril/core/notifications.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/driver.h"
#include "radio/ril/driver/util.h"

namespace ril {
namespace {

constexpr uint32_t kErrSimNotAnswering = 0x81000056;
constexpr uint32_t kErrSimFailure = 0x81000209;
constexpr uint32_t kErrNoSuchFile = 0x8100020C;
constexpr uint32_t kApiHideId = 12;
constexpr uint32_t kApiUssd = 24;
constexpr uint32_t kMaxConnectDelayMs = 10000;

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
  if (parked_.size() >= kMaxParkedCommands || exit_) return false;
  if (!pin_wait_running_) {
    // Without the platform's SIM security prompt nobody can enter the PIN: the error goes to the
    // client as usual.
    std::unique_ptr<SimSecurityPrompt> prompt;
    if (!pin_wait_) {
      prompt = SimSecurityPrompt::Load(sim_security_library_);
      if (!prompt) return false;
    }
    pin_wait_running_ = true;
    pin_wait_threads_.emplace_back(
        [this, reason, prompt = std::move(prompt)]() mutable { PinWaitThread(reason, std::move(prompt)); });
  }
  command->options &= ~kOptMayWaitForPin;
  parked_.push_back(std::move(command));
  return true;
}

void RilDriver::PinWaitThread(uint32_t reason, std::unique_ptr<SimSecurityPrompt> prompt) {
  if (prompt) {
    prompt->Ask(reason);
    prompt.reset();
  } else {
    pin_wait_(reason);
  }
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

// The parser's outcome on the event-report channel: a command that carries a secret by its API
// id only, others by the answer's text (and the HRESULT of a failure).
void RilDriver::ReportParse(const Command& command, const Response& answer, uint32_t hr) {
  bool secret = (command.options & kOptSecret) || CarriesSecret(command.text);
  std::string data = secret ? Dword(command.api_id) : MakePrintableLogText(answer.text, false);
  uint32_t level = (command.options & kOptVerboseReport) ? 4 : 1;
  if (hr != 0) {
    if (!secret) data += Dword(hr);
    events_.Report(level, secret ? kEventParseFailedApi : kEventParseFailedText, data);
    return;
  }
  events_.Report(level, secret ? kEventParsedApi : kEventParsedText, data);
}

void RilDriver::Complete(CommandPtr command, Response answer) {
  uint32_t options = command->options;
  if (!command->parse && !(options & kOptNoOp)) {
    uint32_t level = (options & kOptVerboseReport) ? 4 : 1;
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
  if (config_.override_vmail_alpha && answer.IsOk() &&
      (command->api_id == kApiMailboxAlphaLine1 || command->api_id == kApiMailboxAlphaLine2)) {
    family_flags_.vmail_override_line = command->api_id == kApiMailboxAlphaLine1 ? 1 : 2;
    family_flags_.vmail_override_pending = true;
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
    ReportParse(*command, answer, hr);
    if (hr != 0) answer.SetError(hr);
    else answer.data = std::move(blob);
  }
  if (command->api_id == kApiImsi && (options & kOptInternal) && answer.IsOk()) {
    CheckImsi(std::string(answer.data.c_str()));
  }
  for (const auto& family : families_) {
    family->OnAnswered(*family_context_, CompletedCommand{command->api_id, options, command->text}, answer);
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
  // The equipment-state query tells whether the radio is off: radio support 1 off, 2 on.
  if (command->api_id == kApiEquipmentStateGet && answer.IsOk() && answer.data.size() >= 12) {
    uint32_t support;
    std::memcpy(&support, answer.data.data() + 8, 4);
    if (support == kRadioSupportOff) radio_off_ = true;
    if (support == kRadioSupportOn) radio_off_ = false;
  }
  for (const auto& family : families_) {
    family->OnCompleted(*family_context_, CompletedCommand{command->api_id, options, command->text}, answer);
  }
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
