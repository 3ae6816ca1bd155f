/*
 * Drives a cellular modem over one AT command port for many client handles. Commands from clients
 * and from the driver itself wait in one queue; the command thread takes one at a time, writes its
 * text and waits on responses_. The reader thread splits the modem's bytes into responses and
 * gives each one to the waiting command, the clients or the event log, with the pending bit of
 * state_ telling it whether a command waits. StartInit must come first: it reads the settings,
 * starts both threads and queues the init chain. Stop cancels the queues before it joins the
 * threads.
 */
#include "radio/ril/driver/driver.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/kernel.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/parse.h"
#include "radio/ril/core/records.h"
#include "radio/ril/driver/api_ids.h"
#include "radio/ril/driver/util.h"
#include "radio/ril/driver/src/family_context.h"
#include "radio/ril/driver/src/init_chain.h"
#include "radio/ril/families/table/families.h"

namespace ril {
namespace {

// API ids from 140 up have no cached entry; GetApiInfo answers them with its preset.
constexpr size_t kApiSlots = 140;
constexpr uint32_t kStageOneAudioGain = 200;
// Exchange spends these attempts on commands that expect a CONNECT, so 2 allows three sends in
// total.
constexpr int kInitChainExtraAttempts = 2;
// The queued commands that the data-mode watcher looks at.
constexpr uint32_t kDataWatchOptions = kOptPriority8 | kOptDataCall | kOptAnswerCall;

}  // namespace

// ---------------------------------------------------------------- client handle

void ClientHandle::Notify(uint32_t code, uint32_t command_id, std::string_view data) {
  // A record is a 16-byte header followed by the payload, with the total size in both of its first
  // two words. A 4-byte payload gives 20.
  uint32_t size = static_cast<uint32_t>(16 + data.size());
  std::string record(16, '\0');
  uint32_t header[4] = {size, size, code, command_id};
  std::memcpy(record.data(), header, 16);
  record.append(data);
  std::function<void()> signal;
  {
    std::lock_guard lock(mutex_);
    if (!initialised_) return;
    // A client that stops reading must not make the queue grow without limit, so the oldest record
    // gives way to the newest. The message is printed at the first drop alone; dropped_ keeps
    // counting.
    if (records_.size() >= kMaxQueuedRecords) {
      if (dropped_++ == 0) platform::DebugPrintf("RIL: a client reads no records: dropping the oldest");
      records_.pop_front();
    }
    records_.push_back(std::move(record));
    cv_.notify_all();
    // The signal is copied under the lock and called after it, so the callback may call back into
    // this handle without blocking on mutex_.
    signal = signal_;
  }
  if (signal) signal();
}

// A Notify that has already copied the previous signal may still call it after this returns, so
// whatever the old callback refers to must outlive that call.
void ClientHandle::SetQueueSignal(std::function<void()> signal) {
  std::lock_guard lock(mutex_);
  signal_ = std::move(signal);
}

// Succeeds once per handle, and not with an empty event name. Until it has succeeded, Notify
// throws records away.
bool ClientHandle::InitNotifications(const std::u16string& client_event, std::u16string& queue_event) {
  std::lock_guard lock(mutex_);
  if (initialised_ || client_event.empty()) return false;
  initialised_ = true;
  static std::atomic<uint32_t> sequence{0};
  char name[64];
  // The sequence number is added to the tick count so that two handles initialised within the same
  // tick get different names: at tick 0x1000, numbers 0 and 1 give suffixes 1000 and 1001.
  std::snprintf(name, sizeof name, "CUnboundedQueue_%x",
                static_cast<unsigned>(platform::TickCount()) + sequence.fetch_add(1));
  queue_event_.assign(name, name + std::strlen(name));
  queue_event = queue_event_;
  return true;
}

// Copies the oldest record to the caller and removes it. The size word is written at offset 4
// before capacity is looked at, so the buffer needs at least 8 bytes whatever capacity says.
bool ClientHandle::GetNextNotification(uint8_t* out, uint32_t capacity, uint32_t& written) {
  std::lock_guard lock(mutex_);
  if (records_.empty()) return false;
  const std::string& rec = records_.front();
  uint32_t needed = static_cast<uint32_t>(rec.size());
  std::memcpy(out + 4, &needed, 4);
  // The record stays at the front of the queue. The caller learns the needed size from offset 4
  // and can call again with a larger buffer.
  if (needed > capacity) {
    written = 16;
    return true;
  }
  std::memcpy(out + 8, rec.data() + 8, needed - 8);
  written = needed;
  records_.pop_front();
  return true;
}

// A set client event ends the wait early, but the result is true only when a record is there. This
// is how Close and Stop release a waiting client.
bool ClientHandle::WaitForNotification(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  return platform::WaitUntil(lock, cv_, platform::DeadlineAfterMs(timeout_ms),
                             [&] { return !records_.empty() || client_event_set_; }) &&
         !records_.empty();
}

bool ClientHandle::NotificationsReady() const {
  std::lock_guard lock(mutex_);
  return initialised_;
}

size_t ClientHandle::QueuedRecords() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

uint64_t ClientHandle::DroppedRecords() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void ClientHandle::SetClientEvent() {
  std::function<void()> signal;
  {
    std::lock_guard lock(mutex_);
    client_event_set_ = true;
    cv_.notify_all();
    signal = signal_;
  }
  if (signal) signal();
}

bool ClientHandle::ClientEventSet() const {
  std::lock_guard lock(mutex_);
  return client_event_set_;
}

// ---------------------------------------------------------------- driver object

RilDriver::RilDriver(std::shared_ptr<SettingsStore> settings, std::unique_ptr<ModemPort> port, Timing timing)
    : settings_(std::move(settings)),
      phone_info_(settings_),
      port_(std::move(port)),
      data_port_(std::make_shared<DataPort>(port_)),
      timing_(timing),
      family_context_(std::make_unique<DriverFamilyContext>(*this)),
      families_(MakeFamilies()),
      api_info_(kApiSlots) {}

// Stop returns at once when the driver was never started or has already been stopped, so an
// explicit Stop before destruction does no harm.
RilDriver::~RilDriver() { Stop(); }

// A second call returns true without doing anything. The settings are read and the families
// configured before the threads exist, so neither thread sees a half-filled configuration.
bool RilDriver::StartInit() {
  std::lock_guard lock(start_mutex_);
  if (started_) return true;
  auto dword = [&](const char* name, uint32_t def) {
    return settings_->GetDword(Root::kLocalMachine, kKeyRil, name).value_or(def);
  };
  config_.last_clip = dword("LastCLIP", 1);
  config_.last_clir = dword("LastCLIR", 0);
  config_.timeout_cmd_init = dword("TimeoutCmdInit", 20000);
  config_.timeout_cmd_noop = dword("TimeoutCmdNoOp", 10000);
  config_.timeout_api_default = dword("TimeoutAPIDefault", 10000);
  auto builtin = [&](const char* name) {
    return settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, name).value_or(0);
  };
  config_.vmail_from_registry = builtin("EnableGetVmailFromRegistry") != 0;
  config_.disallow_sca_modify = builtin("DisallowSCAModify") != 0;
  config_.clear_vmi_when_no_sim = builtin("EnableClearVMIWhenNoSIM") != 0;
  // Exactly 1 turns this on, while the neighbouring switches accept any nonzero value.
  family_flags_.deactivate_in_suspend = builtin("EnableDeactivatePDP") == 1;
  {
    std::lock_guard board(board_mutex_);
    board_.radio = 1;
    // The registry bits are added to those already set; a missing value adds none.
    board_.debug_flags |= builtin("RadioFlags");
    Trace("RIL_Init dwRadioDebugFlags=%x\r\n", board_.debug_flags);
  }
  config_.override_vmail_alpha = builtin("EnableOverrideVmailAlphaIdFromSIM") != 0;
  if (config_.override_vmail_alpha) {
    Trace(settings_->Delete(Root::kLocalMachine, "Security\\ResOver", "0")
              ? "CRilHandle::StartInit() : deleted Security\\ResOver\\0 value\r\n"
              : "CRilHandle::StartInit() : did NOT delete Security\\ResOver\\0 value\r\n");
  }
  // Values the driver publishes at its start for the programs that read them.
  settings_->SetDword(Root::kLocalMachine, "System\\State\\Phone", "MultiLine Capabilities", 0);
  settings_->SetDword(Root::kLocalMachine, kKeyCallprefs, "Last_SMS_Tick", 0);
  settings_->SetDword(Root::kLocalMachine, "SOFTWARE\\OEM\\Tetherd", "ChannelID", 0);
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "CurrentAddressId", 0xFFFFFFFF);
  Trace(builtin("EnableRecordCFUState") != 0 ? "<RECORD_CFU_STATE> RIL_Init(): EnableRecordCFUState workaround enable.\r\n"
                                 : "<RECORD_CFU_STATE> RIL_Init(): EnableRecordCFUState workaround disable.\r\n");
  if (config_.vmail_from_registry) Trace("CRilHandle::StartInit() : Get VMail from registry.\r\n");
  settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "SIMChanged", 0);
  settings_->SetString(Root::kLocalMachine, "SOFTWARE\\Drivers\\RIL", "DriverVersion", "06062200");

  // Either of the two values is enough to turn the switch on.
  parser_state_.cli_validity_switch =
      settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, "EnablePXNFeatures").value_or(0) != 0 ||
      settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, "EnableCauseNoCLIKW").value_or(0) != 0;
  parser_state_.disable_terminate_ussd =
      settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, "DisableMSFTTerminateUSSD").value_or(0) != 0;
  auto builtin_switch = [&](const char* name) {
    return settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, name).value_or(0) != 0;
  };
  parser_state_.restart_skip_switch = builtin_switch("EnableRestartSkipSearchingFunction");
  parser_state_.attach_rejected_switch = builtin_switch("PXNGPRSAttachRejected");
  parser_state_.attached_icon_switch = builtin_switch("EnableIMSIAttachedIcon");
  parser_state_.skip_cgreg_switch = builtin_switch("EnableSkipCGREG");
  parser_state_.order_switch =
      settings_->GetDword(Root::kLocalMachine, "Comm\\Cellular\\RIL", "DeactPDPwithOrder").value_or(0) != 0;
  // The comparison is with an optional: a missing value is not equal to 1 and leaves the routing
  // off.
  parser_state_.cell_broadcast_routing =
      settings_->GetDword(Root::kCurrentUser, "ControlPanel\\PhoneExtendFunction", "CellBroadCastMessageRoute") == 1u;
  ReadDataModeSettings();
  LoadCallScreening();
  for (const auto& family : families_) family->Configure(*family_context_);
  // Set before the threads start, so that Stop does its whole cleanup even when a later step here
  // fails.
  started_ = true;
  // Both threads count the latch once they run; the chain is queued only when both do. The
  // latch lives as long as the driver: a thread may still be leaving Signal when Wait returns.
  start_latch_.Init(2);
  command_thread_ = std::thread([this] {
    start_latch_.Signal();
    CommandThread();
  });
  reader_thread_ = std::thread([this] {
    start_latch_.Signal();
    ReaderThread();
  });
  if (!start_latch_.Wait(timing_.thread_stop_ms)) return false;
  if (board_services_) {
    // The watch starts after both threads run, since a power broadcast can make the families queue
    // commands.
    power_watch_ = board_services_->WatchPower([this](uint32_t message, uint32_t flags) {
      OnPowerBroadcast(message, flags);
    });
    if (!power_watch_) Trace("[RIL] PowerMonitor: no power notifications\r\n");
  }
  Trace("[RIL] SendComInitString(COM_INIT_INDEX)\r\n");
  return SendComInitString(0);
}

// The order matters: the sources of new commands end first, then the waits are cancelled, then the
// threads are joined, and the handles are closed last. start_mutex_ is held just long enough to
// clear started_, which makes a second call return.
void RilDriver::Stop() {
  {
    std::lock_guard lock(start_mutex_);
    if (!started_) return;
    started_ = false;
  }
  // The power monitor's thread ends first: its procedures queue commands.
  power_watch_.reset();
  // Must be set before the queues are cancelled: Exchange takes a cancelled wait for a shutdown
  // only when exit_ is already true, and would otherwise go on to report a time-out.
  exit_ = true;
  exit_event_.Set();
  commands_.Cancel();
  responses_.Cancel();
  port_->Interrupt();
  data_port_->Close();
  data_command_event_.Set();
  // Queued commands end before the SIM-ready thread is joined: a family's synchronous SIM-file
  // read on that thread waits for its command, which the cancelled queue no longer runs.
  commands_.TakeAll();
  StopSimReady();
  init_done_.Set();
  if (command_thread_.joinable()) command_thread_.join();
  if (reader_thread_.joinable()) reader_thread_.join();
  JoinHelpers();
  {
    std::unique_lock lock(park_mutex_);
    // The threads are moved out and joined without the lock, so one that needs park_mutex_ to
    // finish can still take it.
    std::vector<std::thread> pin_waits = std::move(pin_wait_threads_);
    lock.unlock();
    for (std::thread& t : pin_waits) t.join();
    lock.lock();
    parked_.clear();
  }
  {
    std::lock_guard lock(retry_mutex_);
    // These threads wait on exit_event_, set above, so they end without sitting out their delay.
    // The command thread, which starts them from Requeue, has been joined, so the list no longer
    // grows.
    for (auto& t : retry_threads_) t.join();
    retry_threads_.clear();
  }
  // Commands still queued end here; a synchronous caller waiting for one is released.
  commands_.TakeAll();
  // The families' own threads end before the driver's members they reach through the context.
  for (const auto& family : families_) family->OnStop(*family_context_);
  std::lock_guard lock(handles_mutex_);
  for (auto& h : handles_) {
    // A handle is marked closed before its event is set, so a client that wakes finds it closed.
    h->open = false;
    h->SetClientEvent();
  }
  handles_.clear();
}

// Ids run from 1 to INT32_MAX and then start again at 1: after 2147483647 comes 1. Zero is kept
// out because QueueCmd gives it to commands without an owner and Broadcast uses it for
// notifications that answer no command.
uint32_t RilDriver::NextCommandId() {
  std::lock_guard lock(id_mutex_);
  if (next_id_ <= 0) next_id_ = 1;
  int32_t id = next_id_;
  next_id_ = id == INT32_MAX ? 1 : id + 1;
  return static_cast<uint32_t>(id);
}

// Returns the execution time and the time-out of an API. The settings are read at the first
// request for an id and cached, so a later change to them has no effect while this driver object
// lives.
std::pair<uint32_t, uint32_t> RilDriver::GetApiInfo(uint32_t api_id) {
  std::pair<uint32_t, uint32_t> preset{25, config_.timeout_api_default};
  if (api_id >= kApiSlots) return preset;
  std::lock_guard lock(api_mutex_);
  auto& slot = api_info_[api_id];
  if (!slot) {
    std::string key = kKeyRil + "\\APIInfo\\" + std::to_string(api_id);
    uint32_t exec = settings_->GetDword(Root::kLocalMachine, key, "ExecutionTime").value_or(25);
    uint32_t timeout = settings_->GetDword(Root::kLocalMachine, key, "Timeout").value_or(config_.timeout_api_default);
    // A stored 0 becomes the largest value, so that it does not reach the response wait as a
    // time-out of 0. With no value stored, the default (10000 unless configured) applies.
    if (timeout == 0) timeout = 0xFFFFFFFF;
    slot = std::make_pair(exec, timeout);
  }
  return *slot;
}

// Queues a client's command. The id is written before the command goes into the queue, so it is
// filled in even when the queue refuses the command and the result is false.
bool RilDriver::QueueCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                         uint32_t api_id, ResponseParser parse, std::optional<NotificationData> notification,
                         uint32_t& id, uint32_t timeout_ms, std::string second_part, int extra_attempts,
                         uint32_t context_id) {
  auto info = GetApiInfo(api_id);
  auto command = std::make_unique<Command>();
  command->owner = owner;
  command->has_owner = owner != nullptr;
  command->text = std::move(text);
  command->second_part = std::move(second_part);
  command->options = options;
  command->api_id = api_id;
  command->parse = std::move(parse);
  command->notification = std::move(notification);
  command->execution_ms = info.first;
  // A nonzero time-out from the caller wins over the one configured for the API.
  command->timeout_ms = timeout_ms ? timeout_ms : info.second;
  command->extra_attempts = extra_attempts;
  command->context_id = context_id;
  command->id = owner ? NextCommandId() : 0;
  id = command->id;
  if (commands_.Put(command) != QueueStatus::kOk) return false;
  // In data mode such a command interrupts the connection at once, not at the next check.
  if ((options & kOptPriority8) && data_port_->InDataMode()) data_command_event_.Set();
  // The command thread may be sitting in Exchange waiting for a data call's answer, so the
  // caller's thread does the check.
  if (options & kDataWatchOptions) WatchDataCommandHead();
  return true;
}

// Queues a command of the driver's own: it has no owner, and its time-out is used as given,
// without the per-API lookup of QueueCmd. The caller must therefore pass a usable value.
bool RilDriver::QueueInternalCmd(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                                 ResponseParser parse, std::optional<NotificationData> notification,
                                 int extra_attempts, int retries, uint32_t retry_delay_ms, uint32_t context_id) {
  auto command = std::make_unique<Command>();
  command->context_id = context_id;
  command->text = std::move(text);
  command->options = options | kOptInternal;
  command->api_id = api_id;
  command->timeout_ms = timeout_ms;
  command->parse = std::move(parse);
  command->notification = std::move(notification);
  command->extra_attempts = extra_attempts;
  command->retries = retries;
  command->retry_delay_ms = retry_delay_ms;
  if (commands_.Put(command) != QueueStatus::kOk) return false;
  if (options & kDataWatchOptions) WatchDataCommandHead();
  return true;
}

// Has an effect only while Exchange waits for the answer to a data or answer-call command. It runs
// on whichever thread queued the new command, or on the command thread when the wait begins.
void RilDriver::WatchDataCommandHead() {
  if (!data_watch_) return;
  // With a call already being set up, further data and answer commands at the head end with NO
  // CARRIER and are not sent. The loop goes on until another kind of command, or none, is at the
  // head.
  while (CommandPtr other = commands_.TakeHeadWithAny(kOptDataCall | kOptAnswerCall)) {
    Response answer;
    answer.code = kResultNoCarrier;
    Deliver(*other, answer);
  }
  if (commands_.HeadHasOptions(kOptPriority8)) {
    // Exchange reads this flag when the call's answer comes and reports the call as aborted. The
    // event is reported once per watched call; Exchange clears data_watch_logged_ for the next
    // one.
    data_interrupted_ = true;
    if (!data_watch_logged_.exchange(true)) events_.Report(1, kEventCommandText, "AT\r");
  }
}

// Builds the command chain of one init stage and queues it line by line. A stage out of range, or
// a line the queue refuses, raises critical error 0xA008 and gives false; lines queued before the
// refused one stay queued.
bool RilDriver::SendComInitString(uint32_t stage) {
  if (stage >= kInitStages) {
    SignalCriticalError(0xA008);
    return false;
  }
  std::string tmp_init;
  InitChainInputs inputs{.debug_flags = Board().debug_flags, .last_clip = config_.last_clip,
                         .last_clir = config_.last_clir};
  if (stage == 0) {
    // TmpInitString is used once.
    if (auto tmp = settings_->GetString(Root::kLocalMachine, kKeyRil, "TmpInitString")) {
      tmp_init = *tmp;
      settings_->Delete(Root::kLocalMachine, kKeyRil, "TmpInitString");
    }
    // Goes back to 1 in ApplyPostAnswerRules when API 65 succeeds.
    settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "SIMState", 0);
  }
  std::vector<std::string> trace;
  std::string chain = BuildInitChain(*settings_, stage, inputs, tmp_init, trace);
  for (const std::string& line : trace) Trace("%s", line.c_str());
  for (ChainLine& line : SplitInitChain(chain)) {
    if (!QueueInternalCmd(kNoApiId, std::move(line.text), line.options, config_.timeout_cmd_init, nullptr,
                          std::nullopt, kInitChainExtraAttempts, line.retries, line.retry_delay_ms)) {
      SignalCriticalError(0xA008);
      return false;
    }
  }
  // Stage 1 sets the audio levels and ends here, so the follow-up commands below do not go out a
  // second time.
  if (stage == 1) {
    family_flags_.rx_gain = kStageOneAudioGain;
    family_flags_.tx_gain = kStageOneAudioGain;
    family_flags_.downlink_level = kStageOneAudioGain;
    return true;
  }
  trace.clear();
  std::vector<std::string> follow_ups = StageZeroFollowUps(*settings_, trace);
  for (const std::string& line : trace) Trace("%s", line.c_str());
  for (std::string& text : follow_ups) {
    // The result is not looked at: a refused follow-up does not make the stage fail.
    QueueInternalCmd(kNoApiId, std::move(text), kOptUrgent, config_.timeout_cmd_init, nullptr, std::nullopt, 0, 0, 0);
  }
  return true;
}

// 0 clears the ready state, other bits are added. Clients hear the ready state every time, also
// when nothing changed; the observer only on a change.
void RilDriver::SetReadyState(uint32_t bits) {
  // Both operations return the earlier state and change it in one step, so of two threads adding
  // the same bit just one sees it as new. With old 1 and bits 2, now is 3; with bits 0 it is 0.
  uint32_t old = bits ? ready_state_.fetch_or(bits) : ready_state_.exchange(0);
  uint32_t now = bits ? old | bits : 0;
  if ((bits & kReadyUnlocked) && !(old & kReadyUnlocked)) {
    // The time is stored before the flag, because the command thread reads the time as soon as it
    // sees the flag.
    ready_time_ = platform::TickCount();
    ready_stamp_pending_ = true;
  }
  RilReadyStateRecord rec;
  rec.ready_state = now;
  Broadcast(kNotifyRadioEquipmentStateChanged, AsBlob(rec));
  if (ready_observer_ && now != old) ready_observer_(now);
  // The state changed outside this mutex. Taking it before the notify closes the gap in which a
  // waiter has tested the old state but does not sleep yet; without it the wake-up could be lost.
  std::lock_guard lock(ready_mutex_);
  ready_cv_.notify_all();
}

void RilDriver::ResetReadyState() { SetReadyState(0); }

// Waits until all of the given bits are set at the same time; a part of them is not enough.
bool RilDriver::WaitForReadyState(uint32_t bits, uint32_t timeout_ms) {
  std::unique_lock lock(ready_mutex_);
  return platform::WaitUntil(lock, ready_cv_, platform::DeadlineAfterMs(timeout_ms),
                             [&] { return (ready_state_.load() & bits) == bits; });
}

// Translates a SIM state or an error code into the status sent to clients: 0x8100010a gives 0,
// 0x8100010b gives 8, 0x81000209 gives 2. A value not listed sends nothing.
void RilDriver::ReportSimStatus(uint32_t value) {
  uint32_t status;
  switch (value) {
    case 1: case 2: case 4: case 5: case 7: case 9: case 11: case 13: case 15:
    case 0x81000106: case 0x81000107: case 0x8100010a: case 0x8100011d: case 0x8100011f:
    case 0x81000121: case 0x81000123: case kErrRadioOff:
      status = 0;
      break;
    case 3: case 6: case 10: case 12: case 14: case 16:
    case 0x81000108: case 0x8100010b: case 0x8100011e: case 0x81000120: case 0x81000122: case 0x81000124:
      status = 8;
      break;
    case 0x81000209: status = 2; break;
    case 0x8100020e: status = 4; break;
    case 0x81000912: status = 1; break;
    default: return;
  }
  // The notification travels on an empty no-op command, which Exchange completes with OK without
  // writing to the port. The no-op test there comes before the radio-off test, so this also works
  // just after the radio went off.
  QueueInternalCmd(kNoApiId, "", kOptNoOp | kOptUrgent, config_.timeout_cmd_init, nullptr,
                   NotificationData{kNotifySimStatusChanged, Dword(status), false}, 0, 0, 0);
}

// Records an error, reports it at a limited rate per id, and runs the reactions to it. The limit
// covers the trace and the event report alone: the reset steps and the families' handlers below
// run for every call.
void RilDriver::SignalCriticalError(uint32_t id) {
  bool report = false;
  uint32_t suppressed = 0;
  {
    std::lock_guard lock(errors_mutex_);
    CriticalCount& count = critical_counts_[id];
    const uint64_t now = platform::MonotonicMs();
    // A reported count of 0 marks an entry the map has just created. When a window has run out,
    // the suppressed count is taken before the entry is replaced, so the repeats can still be
    // traced.
    if (count.reported == 0 || now - count.window_start >= kCriticalWindowMs) {
      suppressed = count.suppressed;
      count = CriticalCount{now, 0, 0};
    }
    report = count.reported < kCriticalBurst;
    if (report) {
      ++count.reported;
    } else {
      ++count.suppressed;
    }
    // The list is bounded, and the oldest id makes room.
    if (critical_errors_.size() >= kMaxCriticalErrors) critical_errors_.erase(critical_errors_.begin());
    critical_errors_.push_back(id);
  }
  if (suppressed) Trace("SignalCriticalError : dwEventId=%u repeated %u more times\r\n", id, suppressed);
  if (report) {
    Trace("SignalCriticalError : dwEventId=%u, dwLineNum=%d, lpszFileName=%s\r\n", id, 0, "rilhand");
    events_.Report(kLevelCritical, id);
  }
  if (id == 0x8018) ResetAfterModemRestart();
  if (id == 0xA009) {
    // Opens, or opens again, the window that ModemResetInProgress measures. The tick is stored
    // before the flag, so a reader that sees the flag finds a valid tick.
    reset_started_tick_ = platform::TickCount();
    reset_started_ = true;
  }
  for (const auto& family : families_) family->OnCriticalError(*family_context_, id);
}

void RilDriver::ResetAfterModemRestart() {
  {
    // Whatever the modem had begun to answer before the banner was taken with it (the banner is
    // recognised anywhere in a response's text).
    std::lock_guard port_lock(port_switch_mutex_);
    // The command thread holds this lock while it checks and writes a command's first text but not
    // while it waits, so the lock is free here when a command is waiting. The made-up answer ends
    // that wait without its time-out.
    if (state_ & kStateCommandPending) {
      Trace("<RIL>Modem restarted while a command waited: it ends now\r\n");
      Response lost;
      lost.SetError(kErrCancelled);
      state_ &= ~kStateCommandPending;
      responses_.Put(std::move(lost));
    }
  }
  commands_.Wake();
}

bool RilDriver::ModemResetInProgress() const {
  if (!reset_started_) return false;
  // The unsigned subtraction survives a wrap of the tick counter: a start at 0xFFFFFF00 and now at
  // 0x100 give 0x200, that is 512 ms.
  return static_cast<int32_t>(platform::TickCount() - reset_started_tick_.load()) < static_cast<int32_t>(kResetWindowMs);
}

// Answers the commands still in the queue after a modem restart. The command in hand is no longer
// in the queue, so HandleResponse ends it separately.
void RilDriver::CleanQueueAfterRestart() {
  Trace("[RIL-Rsp] 2\r\n");
  Trace("RIL:: Clean CmdQ when get AT-Command Interpreter ready\r\n");
  for (CommandPtr& c : commands_.TakeAll()) {
    Response answer;
    if (c->api_id == kApiOkOnRestart) {
      answer.code = kResultOk;
      answer.data = Dword(0);
    } else {
      answer.SetError(kErrDataLinkLost);
    }
    Deliver(*c, answer);
  }
}

void RilDriver::OnPowerBroadcast(uint32_t message, uint32_t flags) {
  constexpr uint32_t kTransition = 1, kResume = 2, kStatusChange = 4, kInfoChange = 8;
  constexpr uint32_t kOn = 0x00010000, kSuspend = 0x00200000, kPasswordOn = 0x10010000;
  if (message == kResume || message == kStatusChange || message == kInfoChange) return;
  if (message != kTransition) {
    Trace("[RIL] PowerMonitor: unknown message %u\r\n", message);
    return;
  }
  // Keeps the on, suspend and password bits. Flags 0x10010000 match kPasswordOn and mean a
  // wake-up; 0x00210000 matches no known state and is traced.
  uint32_t state = flags & 0x10210000;
  PowerTransition transition;
  if (state == kSuspend) {
    // Repeated suspend messages extend the keep-awake time once, until a wake-up clears the flag.
    // The families hear of each one.
    if (!suspend_seen_) {
      suspend_seen_ = true;
      ExtendKeepAwake(kKeepAwakePowerMonitor, 2000);
    }
    transition = PowerTransition::kSuspend;
  } else if (state == kPasswordOn || (state == kOn && suspend_seen_)) {
    // The host's power manager has no password state: its ON after a suspend is the wake-up.
    suspend_seen_ = false;
    transition = PowerTransition::kWake;
  } else if (state == 0 || state == kOn) {
    return;
  } else {
    Trace("[RIL] PowerMonitor: transition flags %x\r\n", flags);
    return;
  }
  for (const auto& family : families_) family->OnPowerTransition(*family_context_, transition);
}

uint32_t RilDriver::RestartSession() {
  // The reset clears the bits, so they are read first; the caller gets back what was ready before
  // the restart.
  uint32_t old = ready_state_.load();
  ResetReadyState();
  SendComInitString(0);
  // The restarted modem holds no packet-data context: none is active or being deactivated.
  for (uint32_t id = 0; id < 4; ++id) {
    parser_state_.data_context_state[id] = 0;
    context_stamp_[id] = 0;
    deactivation_held_[id] = false;
  }
  return old;
}

std::vector<uint32_t> RilDriver::CriticalErrors() const {
  std::lock_guard lock(errors_mutex_);
  return critical_errors_;
}

// KeepPin: the PIN is kept only sealed (the device's protection key through the settings
// store), at most 256 bytes of sealed data; an empty PIN or one that cannot be sealed keeps
// nothing.
void RilDriver::StoreCachedPin(const std::string& pin) {
  std::optional<std::string> sealed = pin.empty() ? std::nullopt : settings_->Seal(pin);
  std::lock_guard lock(pin_mutex_);
  // The earlier PIN is dropped first, so a new one that cannot be kept leaves nothing behind, not
  // the old PIN.
  kept_pin_.clear();
  if (sealed && sealed->size() <= 2 * kMaxKeptPinBytes) kept_pin_ = std::move(*sealed);
}

// GetKeptPin: the PIN unsealed, or nothing when none is kept or it cannot be unsealed.
std::optional<std::string> RilDriver::CachedPin() {
  std::string sealed;
  {
    std::lock_guard lock(pin_mutex_);
    // Copied under the lock and unsealed after it, so that pin_mutex_ is not held during the call
    // into the settings store.
    sealed = kept_pin_;
  }
  if (sealed.empty()) return std::nullopt;
  std::optional<std::string> pin = settings_->Unseal(sealed);
  if (!pin || pin->empty()) return std::nullopt;
  return pin;
}

// Runs fn on each open handle with handles_mutex_ held. fn, and any queue signal that a Notify
// inside it calls, must therefore not call Open, Close or Broadcast, which take the same lock.
void RilDriver::ForEachHandle(const std::function<void(ClientHandle&)>& fn) {
  std::lock_guard lock(handles_mutex_);
  for (auto& h : handles_) {
    if (h->open) fn(*h);
  }
}

void RilDriver::Broadcast(uint32_t code, std::string_view data) {
  ForEachHandle([&](ClientHandle& h) { h.Notify(code, 0, data); });
}

// ---------------------------------------------------------------- AT log

void RilDriver::LogAtTraffic(std::string_view bytes, bool is_response) {
  std::shared_ptr<ClientHandle> target;
  {
    std::lock_guard lock(at_log_mutex_);
    target = at_log_handle_.lock();
  }
  // Nothing is logged unless a client that asked for the AT log still has its handle open and has
  // set up its notifications.
  if (!target || !target->open || !target->NotificationsReady()) return;
  bool sensitive;
  {
    std::lock_guard lock(current_mutex_);
    // The current command decides for both directions, so the answer to a secret command is hidden
    // as well. Exchange fills these fields before it writes and clears them when the exchange
    // ends.
    sensitive = (current_options_ & kOptSecret) || CarriesSecret(current_text_);
  }
  // A sensitive command is logged as its name: up to its first '=', or up to where its secret
  // starts when that comes first (a dial string has no '='). One with no name before either
  // shows as "<Suppressed>", as a sensitive response does.
  size_t shown = bytes.size();
  bool suppressed = sensitive && is_response;
  if (sensitive && !is_response) {
    // For a text such as AT+CPIN="..." the '=' is at index 7, so AT+CPIN is logged. When neither a
    // '=' nor a secret's start is found, the whole text is hidden.
    shown = std::min(bytes.find('='), SecretStart(bytes).value_or(std::string_view::npos));
    suppressed = shown == 0 || shown == std::string_view::npos;
  }
  std::string text;
  if (suppressed) text = "<Suppressed>";
  for (char ch : suppressed ? std::string_view() : bytes.substr(0, shown)) {
    // At most 250 characters are there when another is added, and the longest addition is 4, so
    // the text ends at 254 or less and a marker such as <cr> is not cut in half.
    if (text.size() >= 251) break;
    if (ch == '\r') text += "<cr>";
    else if (ch == '\n') text += "<lf>";
    else text.push_back(ch);
  }
  if (text.size() > 255) text.resize(255);
  RilAtLogRecord rec;
  rec.length = static_cast<uint32_t>(text.size());
  std::memcpy(rec.text, text.data(), text.size());
  target->Notify(kNotifyAtLog, 0, AsBlob(rec));
}

// ---------------------------------------------------------------- command thread

bool RilDriver::WaitForSendableCommand() {
  commands_.WaitForHead(kOptUrgent, [&] { return exit_.load() || init_done_.IsSet(); });
  return !exit_;
}

// Sends the text one line at a time, each up to and including its '\r', with a pause between lines
// but not after the last. "AT+A\rAT+B\r" makes two writes and one pause. False means that a write
// failed, possibly after earlier lines had gone.
bool RilDriver::WriteCommandText(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t cr = text.find('\r', pos);
    size_t end = cr == std::string::npos ? text.size() : cr + 1;
    std::string_view piece(text.data() + pos, end - pos);
    LogAtTraffic(piece, false);
    if (!port_->Write(piece)) return false;
    pos = end;
    if (pos < text.size() && timing_.line_pause_ms) platform::SleepMs(timing_.line_pause_ms);
  }
  return true;
}

// The maker's audio-table dump command wakes the tool that collects the dump, when the device
// enables it.
void RilDriver::SignalAudioTableDump(const Command& command) {
  if (command.api_id != kApiDevSpecific || command.text.find("AT@AC\r") == std::string::npos) return;
  if (settings_->GetDword(Root::kLocalMachine, kKeyBuiltIn, "AUDIOTABLEDUMP").value_or(0) == 0) return;
  // An auto-reset event with a fixed name: if the tool has already created it, this opens the same
  // one. Without another holder the event vanishes at CloseHandle, and the signal with it.
  HANDLE event = CreateEvent(nullptr, FALSE, FALSE, u"AUDIOTABLEDUMP");
  if (event == nullptr) return;
  SetEvent(event);
  CloseHandle(event);
  Trace("RIL: audio table dump requested\r\n");
}

void RilDriver::CommandThread() {
  while (!exit_) {
    // Read before a command is taken. If the port is reopened between here and the write, Exchange
    // sees a different number and knows the command was taken for the lost modem; read later, the
    // number would already look current.
    const uint64_t generation = port_generation_;
    if (!WaitForSendableCommand()) break;
    CommandPtr command;
    if (commands_.Get(command, std::nullopt) != QueueStatus::kOk) break;
    if (command_taken_hook_) command_taken_hook_(command->text);
    // After a failed init, commands that are not urgent are answered with an error at once and do
    // not wait for a modem that was never set up.
    if ((state_ & kStateInitFailed) && !(command->options & kOptUrgent)) {
      Response answer;
      answer.SetError(kErrInitFailed);
      Deliver(*command, answer);
      continue;
    }
    // The SIM was unlocked a moment ago: give it half a second before the next command.
    if (ready_stamp_pending_.exchange(false)) {
      uint32_t since = platform::TickCount() - ready_time_;
      // With a settle time of 500 ms and the unlock 120 ms ago, the wait is 380 ms.
      if (since < timing_.ready_settle_ms) platform::SleepMs(timing_.ready_settle_ms - since);
    }
    SignalAudioTableDump(*command);
    if (MadeUpAnswer(command)) continue;
    if (!radio_off_) ExtendKeepAwake(kKeepAwakeCommandThread, 1000);
    Exchange(std::move(command), generation);
    // The data-mode loop runs on this thread, so the next command is not taken before it returns.
    if (data_port_->InDataMode()) RunDataModeLoop();
  }
  events_.Report(1, kEventCommandThreadEnd);
}

// Takes one command from its write to its final answer. The loop may send the text several times;
// it is left with got_answer set, or without it after a time-out, a failed write or a cancelled
// wait, and the code below then makes up the error.
void RilDriver::Exchange(CommandPtr command, uint64_t generation) {
  Response answer;
  if (command->options & kOptNoOp) {
    answer.code = kResultOk;
    Complete(std::move(command), std::move(answer));
    return;
  }
  // While the radio is off, only commands marked urgent or radio-off go to the modem; the others
  // get an error at once.
  if (radio_off_ && !(command->options & (kOptUrgent | kOptRadioOff))) {
    answer.SetError(kErrRadioOff);
    Complete(std::move(command), std::move(answer));
    return;
  }
  if (command->api_id == kApiEquipmentState) radio_off_ = !(command->options & kOptRadioOn);

  int extra = command->extra_attempts;
  bool got_answer = false;
  bool failed_wait = false;
  bool sent = false;
  while (true) {
    std::unique_lock port_lock(port_switch_mutex_);
    // Checked with the lock held and kept through the write, so ReopenLostPort cannot change the
    // port between the check and the write.
    if (port_generation_ != generation) {
      port_lock.unlock();
      if (sent) {
        failed_wait = true;  // it went to the lost modem
        break;
      }
      // Taken for the lost modem and not sent: it goes to the new one after its chain.
      Trace("<RIL>Modem port reopened before the command went: queued again\r\n");
      // Once the queue has accepted the command it belongs to the queue and must not be touched
      // here. If the queue refuses, the command is still ours and must be answered.
      if (commands_.PutBack(command) == QueueStatus::kOk) return;
      answer.SetError(kErrCancelled);
      Deliver(*command, answer);
      return;
    }
    sent = true;
    // Set before the write: a fast modem may answer before WriteCommandText returns, and without
    // the bit the reader would treat that answer as unexpected.
    state_ |= kStateCommandPending;
    {
      std::lock_guard lock(current_mutex_);
      current_options_ = command->options;
      current_text_ = command->text;
      current_api_ = command->api_id;
      current_context_ = command->context_id;
    }
    MarkDeactivationSent(*command);
    // A late answer to an earlier command could still be in the queue and would be taken for this
    // one's.
    responses_.Clear();
    ReportCommand(*command, kEventCommandApi, kEventCommandText);
    if (!WriteCommandText(command->text)) {
      failed_wait = true;
      break;
    }
    // The reader needs this lock to reopen the port or to end the command after a restart. Waiting
    // with it held would block exactly the thread that delivers the answer.
    port_lock.unlock();
    if (command->options & (kOptDataCall | kOptAnswerCall)) {
      // The flags are cleared before the watch opens, so an interruption that arrives right after
      // is not lost. The call that follows catches commands queued before the watch was open.
      data_interrupted_ = false;
      data_watch_logged_ = false;
      data_watch_ = true;
      WatchDataCommandHead();
    }
    QueueStatus st = responses_.Get(answer, command->timeout_ms);
    if (st == QueueStatus::kOk && (command->options & kOptTwoPart) && answer.code == kResultOk &&
        !command->second_part.empty()) {
      // The reader cleared the bit when it handed over the first answer, so it is set again before
      // the second text goes. The second wait has the full time-out of its own.
      state_ |= kStateCommandPending;
      if (!WriteCommandText(command->second_part)) {
        failed_wait = true;
        break;
      }
      st = responses_.Get(answer, command->timeout_ms);
    }
    if (st == QueueStatus::kCancelled) {
      failed_wait = true;
      break;
    }
    if (st == QueueStatus::kTimeout) {
      ReportCommand(*command, kEventTimeoutApi, kEventTimeoutText);
      // Wake the modem with a bare "aT"; an unanswered escape means the modem is gone.
      state_ |= kStateCommandPending;
      // A command with a second part may have left the modem at its text prompt, which ESC (0x1B)
      // cancels; any other gets a plain AT line.
      port_->Write(command->second_part.empty() ? "aT\r" : "\x1b\r");
      Response escape;
      QueueStatus es = responses_.Get(escape, timing_.escape_wait_ms);
      state_ &= ~kStateCommandPending;
      if (es == QueueStatus::kCancelled) {
        failed_wait = true;
        break;
      }
      // Tells the reader that the splitter may still hold part of the late answer, so that the
      // next response may begin with those bytes.
      state_ |= kStateTimedOutBytes;
      if (es != QueueStatus::kOk) {
        SignalCriticalError(0xA007);
        break;
      }
      // These two are not sent again after a time-out.
      if (command->api_id == kApiSendUssd || command->api_id == 25) break;
      // Counts time-outs in a row across commands; any answer sets it back to 0. Time-outs one to
      // five send the text again, the sixth raises 0xA007 and gives up.
      if (consecutive_timeouts_++ < 5) continue;
      SignalCriticalError(0xA007);
      break;
    }
    consecutive_timeouts_ = 0;
    state_ &= ~kStateCommandPending;
    data_watch_ = false;
    // extra is counted down only when an expected CONNECT did not come; with 2 extra attempts the
    // text goes out at most three times, and then the last answer stands.
    if ((command->options & kOptExpectConnect) && answer.code != kNotifyConnect && extra-- > 0) continue;
    // A priority command came while the call was being set up, so whatever the modem answered, the
    // client hears that the call was aborted.
    if ((command->options & (kOptDataCall | kOptAnswerCall)) && data_interrupted_.exchange(false)) {
      answer = Response();
      answer.code = kResultCallAborted;
    }
    got_answer = true;
    break;
  }
  // Needed for the ways out of the loop that did not come from an answer: they leave the watch and
  // the pending bit set, and a later response would be taken for this command's.
  data_watch_ = false;
  state_ &= ~kStateCommandPending;
  {
    std::lock_guard lock(current_mutex_);
    current_options_ = 0;
    current_text_.clear();
    current_api_ = kNoApiId;
    current_context_ = 0;
  }
  // At shutdown the command is delivered as cancelled straight away, without the rules, retries
  // and state changes below.
  if (failed_wait && exit_) {
    answer = Response();
    answer.SetError(kErrCancelled);
    Deliver(*command, answer);
    return;
  }
  if (!got_answer) {
    answer = Response();
    answer.SetError((command->options & kOptDataCall) ? kErrDataTimeout : kErrTimeout);
    last_extended_error_ = kLastErrorTimedOut;
  }

  // Rules after the answer. A radio-on that the SIM refuses (PIN, PUK, no SIM, wrong SIM)
  // still turned the radio on: the client learns the SIM state from the SIM-status notification.
  if (command->api_id == kApiEquipmentState && answer.code == kResultError) {
    // The radio came back and the SIM asks for its PIN again: enter the kept PIN once. The
    // command carries the secret option, so neither the AT log nor a trace shows the PIN.
    if ((command->options & kOptRadioOn) && answer.Error() == 0x8100010a &&
        (ready_state_ & kReadyUnlocked) && pin_reentry_armed_.exchange(false)) {
      if (auto pin = CachedPin()) {
        QueueInternalCmd(kApiUnlock, "AT+CPIN=\"" + *pin + "\"\r", kOptUrgent | kOptSecret | kOptPin,
                         config_.timeout_cmd_init, nullptr, std::nullopt, 0, 0, 0);
      }
    }
    switch (uint32_t error = answer.Error()) {
      case 0x8100010a: case 0x8100010b: case 0x8100020e: case 0x81000209: case 0x8100020d: case 0x8100020c:
        ReportSimStatus(error);
        // This must happen before the rules and the IsOk test below: with the answer turned into
        // OK they treat the radio as on and start the SIM-ready work.
        answer = Response();
        answer.code = kResultOk;
        break;
      default:
        break;
    }
  }
  ApplyPostAnswerRules(*command, answer);
  if (command->api_id == kApiEquipmentState && answer.IsOk()) {
    bool on = command->options & kOptRadioOn;
    radio_off_ = !on;
    {
      std::lock_guard lock(board_mutex_);
      board_.radio = on ? 1 : 0;
    }
    if (on) {
      StartSimReady();
    } else {
      // The SIM-ready work is stopped before the ready state is cleared, so that nothing it still
      // does can follow the reset.
      StopSimReady();
      ResetReadyState();
      ReportSimStatus(kErrRadioOff);
      phone_info_.ResetAll();
    }
  }
  // Requeue makes its own copy and must run before Complete takes the command away. This attempt's
  // error still goes to Complete.
  if (answer.code == kResultError && command->retries > 0) Requeue(*command);
  Complete(std::move(command), std::move(answer));
}

// A command on the event-report channel: by its text, or by its API id when it carries a secret.
void RilDriver::ReportCommand(const Command& command, uint32_t api_entry, uint32_t text_entry) {
  uint32_t level = (command.options & kOptVerboseReport) ? 4 : 1;
  if ((command.options & kOptSecret) || CarriesSecret(command.text)) {
    // The four raw bytes of the id in the host's byte order; the explicit length keeps zero bytes
    // in the string.
    events_.Report(level, api_entry, std::string(reinterpret_cast<const char*>(&command.api_id), 4));
  } else {
    events_.Report(level, text_entry, MakePrintableLogText(command.text, false));
  }
}

void RilDriver::ApplyPostAnswerRules(const Command& command, const Response& answer) {
  constexpr uint32_t kNotifyCallerIdSettings = 0x80000030;
  uint32_t api = command.api_id;
  if (answer.IsOk() && (api == 18 || api == 19 || api == 20)) Broadcast(kNotifyCallerIdSettings, Dword(1));
  // The unread count is cleared when the SIM state query answers 0x81000209 or when the radio was
  // switched off successfully. Only counts that are not already 0 are written, so a missing value
  // is not created.
  if (config_.clear_vmi_when_no_sim &&
      ((api == kApiSimState && answer.Error() == 0x81000209) ||
       (api == kApiEquipmentState && !(command.options & kOptRadioOn) && answer.IsOk()))) {
    for (int line = 1; line <= 2; ++line) {
      std::string key = "System\\State\\Messages\\vmail\\Line" + std::to_string(line) + "\\Unread";
      if (settings_->GetDword(Root::kCurrentUser, key, "Count").value_or(0) != 0) {
        settings_->SetDword(Root::kCurrentUser, key, "Count", 0);
        Trace("@Clear Line%d VMI - SIM not instered / Radio off\r\n", line);
      }
    }
  }
  if (api == 65 && answer.IsOk()) settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "SIMState", 1);
}

uint32_t RilDriver::ExtendKeepAwake(uint32_t requester, uint32_t ms) {
  std::lock_guard lock(board_mutex_);
  // The ril:: prefix is needed: inside the class the plain name means this method and would hide
  // the free function.
  return ril::ExtendKeepAwake(board_.keep_awake, requester, ms, platform::TickCount());
}

// Returns a copy, so callers read a consistent set of values without holding the lock.
RilDriver::BoardGlobals RilDriver::Board() {
  std::lock_guard lock(board_mutex_);
  return board_;
}

// Puts a copy of a failed command back into the queue after its delay, with one retry less: 2
// becomes 1, and at 0 Exchange no longer calls this. A client's command gets a new id for the new
// attempt.
void RilDriver::Requeue(const Command& command) {
  auto copy = std::make_unique<Command>(command);
  copy->retries = command.retries - 1;
  if (copy->has_owner) copy->id = NextCommandId();
  std::lock_guard lock(retry_mutex_);
  retry_threads_.emplace_back([this, c = std::move(copy)]() mutable {
    // Stop sets the event; the wait then ends early and the copy is destroyed with the thread's
    // function, not queued.
    if (!exit_event_.Wait(c->retry_delay_ms)) commands_.Put(c);
  });
}

// ---------------------------------------------------------------- reader thread

void RilDriver::ReaderThread() {
  std::string bytes;
  while (!exit_) {
    parser_state_.toolkit_delivery = toolkit_delivery_;
    bytes.clear();
    if (data_port_->Online()) {
      // The port carries user data: the escape answer's reader hands over what follows it.
      if (!data_port_->WaitForCommandMode(kReaderWaitMs)) break;
      bytes = data_port_->TakeReaderBytes();
    } else if (!port_->Read(bytes, 200)) {
      if (exit_) break;
      // A failed read means that the port is lost. ReopenLostPort limits its own tries, and the
      // short sleep keeps this loop from spinning between them.
      if (!ReopenLostPort()) platform::SleepMs(50);
      continue;
    }
    if (bytes.empty()) continue;
    parser_state_.command_pending = state_ & kStateCommandPending;
    // Bytes left over from a timed-out answer: the next response may begin with them.
    if (state_.fetch_and(~kStateTimedOutBytes) & kStateTimedOutBytes) {
      if (splitter_.PendingSize()) splitter_.MarkAfterTimeout();
    }
    std::vector<Response> responses = splitter_.Feed(bytes, parser_state_);
    // In these parser fields 0 means that nothing new came with this batch, so a value is copied
    // out only when it is nonzero and is then cleared for the next one.
    if (parser_state_.last_extended_error) last_extended_error_ = parser_state_.last_extended_error;
    parser_state_.last_extended_error = 0;
    if (parser_state_.maker_error_154) family_flags_.maker_error_154 |= parser_state_.maker_error_154;
    parser_state_.maker_error_154 = 0;
    if (parser_state_.cached_lock_state) family_flags_.cached_lock_state = parser_state_.cached_lock_state;
    parser_state_.cached_lock_state = 0;
    for (const Response& r : responses) {
      // All context ends in the batch are marked before the first response is handled, so code
      // that runs for an earlier response can see that an end is already on its way. Each mark
      // goes when its response is reached.
      if (uint32_t id = EndedContext(r)) context_end_queued_[id] = true;
    }
    for (size_t i = 0; i < responses.size(); ++i) {
      Response& r = responses[i];
      if (uint32_t id = EndedContext(r)) context_end_queued_[id] = false;
      // Logging, event reports and screening read the response here because HandleResponse takes
      // it over by move below.
      LogAtTraffic(r.text, true);
      // Toolkit commands kept until a client enabled their delivery go out before the response
      // that follows them.
      if (toolkit_delivery_) {
        for (const Response& kept : parser_state_.deferred_toolkit) Broadcast(kept.code, kept.data);
        parser_state_.deferred_toolkit.clear();
      }
      if (r.event_type) events_.Report(1, r.event_type, MakePrintableLogText(r.text, false));
      for (const std::string& line : r.trace) Trace("%s", line.c_str());
      // The platform's power policy has no radio-activity hook on this host: the line stays.
      if (r.power_activity) Trace("PPN:RIL\r\n");
      ScreenCall(r);
      if (EntersDataMode(r)) {
        // The responses after the CONNECT go along with the batch and its index, so this loop must
        // not handle them as well.
        EnterDataModeOnConnect(responses, i);
        break;
      }
      HandleResponse(std::move(r));
    }
    // Leaving the loop at a CONNECT can leave marks for responses that were not reached.
    std::fill(std::begin(context_end_queued_), std::end(context_end_queued_), false);
    if (parser_state_.ringing_line >= 0) {
      settings_->SetDword(Root::kLocalMachine, kKeyBuiltIn, "RingingAddressId",
                          static_cast<uint32_t>(parser_state_.ringing_line));
      parser_state_.ringing_line = -1;
    }
    if (parser_state_.ready_bits_added) {
      // Done after the batch has been handled, so clients get the notifications of the responses
      // before the new ready state.
      SetReadyState(parser_state_.ready_bits_added);
      parser_state_.ready_bits_added = 0;
    }
  }
}

bool RilDriver::ReopenLostPort() {
  uint64_t now = platform::MonotonicMs();
  // Tries are at least kReopenIntervalMs apart, whether or not the last one succeeded.
  if (now < next_reopen_ms_) return false;
  next_reopen_ms_ = now + kReopenIntervalMs;
  {
    std::lock_guard port_lock(port_switch_mutex_);
    if (!port_->Reopen()) return false;
    // Raised under the lock that Exchange holds during its check and write, so a command taken
    // before this point is recognised as meant for the lost modem.
    ++port_generation_;
    Trace("<RIL>Modem port reopened: initialising the modem again\r\n");
    // What the lost modem had begun to send belongs to no answer of the new one, and the command
    // in hand went to the lost modem: it ends now, not after its time-out.
    splitter_.Clear();
    if (state_ & kStateCommandPending) {
      Response lost;
      lost.SetError(kErrCancelled);
      state_ &= ~kStateCommandPending;
      responses_.Put(std::move(lost));
    }
    // Only the new chain's commands may go from here on; the ready state's broadcast (which
    // reaches clients) comes after the lock.
    init_done_.Reset();
  }
  ResetInitState();
  SendComInitString(0);
  return true;
}

// First applies what the response changes (families, phone state, settings, extra notifications),
// then routes it: to the log, to the clients, to the restart steps, or to the waiting command. The
// first part runs for every response, also for one that turns out to be an answer.
void RilDriver::HandleResponse(Response r) {
  if (r.flags & kResponseUnsolicited) {
    for (const auto& family : families_) family->OnUnsolicited(*family_context_, r);
  }
  if (r.code == kNotifyRegStatusChanged && r.data.size() == 4) {
    uint32_t status;
    std::memcpy(&status, r.data.data(), 4);
    phone_info_.Set(kSearching, status == 2 || status == 5 ? 0 : 1);
  }
  phone_info_.Set(kPcdStatus, parser_state_.active_context_mask);
  // What the device-specific family answers from: the access technology and the last "@ZYLDIS: ".
  for (const ExtraNotification& n : r.extra) {
    if (n.code == kNotifyPacketContextState && n.data.size() == 8) {
      // The second of the two 32-bit words is the status; the size test before keeps the copy
      // within the record.
      uint32_t status;
      std::memcpy(&status, n.data.data() + 4, 4);
      context_limit_.OnContextChange(status == 0, parser_state_.active_context_count, parser_state_.activation_order,
                                     parser_state_.order_switch);
    }
    if (n.code == kNotifySystemChanged && n.data.size() == 4) {
      uint32_t system;
      std::memcpy(&system, n.data.data(), 4);
      family_flags_.access_technology = system == 0x200 ? 4 : 2;  // 0x200 HSPA, 0x100 UMTS
    }
  }
  if (r.code == kNotifyDisplayStatusAnswer && r.data.size() == 4) {
    uint32_t value;
    std::memcpy(&value, r.data.data(), 4);
    family_flags_.disconnect_report = value;
  }
  if (r.effects & kEffectRadioGone) radio_off_ = true;
  if (r.effects & kEffectStoreSmsTick) {
    settings_->SetDword(Root::kLocalMachine, kKeyCallprefs, "Last_SMS_Tick", platform::TickCount());
  }
  for (const StateWrite& w : r.writes) {
    std::optional<uint32_t> old = settings_->GetDword(Root::kLocalMachine, w.key, w.name);
    uint32_t value = w.value;
    switch (w.op) {
      case StateWrite::Op::kSet: break;
      case StateWrite::Op::kSetBits: value = old.value_or(0) | w.value; break;
      case StateWrite::Op::kClearBits: value = old.value_or(0) & ~w.value; break;
      case StateWrite::Op::kClearIfEqual:
        // A missing value is not equal to w.value either, and the continue moves on to the next
        // write. For the bit operations a missing value counts as 0: old 5 with bits 2 set gives
        // 7, old 5 with bits 4 cleared gives 1.
        if (old != w.value) continue;
        value = 0;
        break;
    }
    settings_->SetDword(Root::kLocalMachine, w.key, w.name, value);
  }
  ApplyBoardActions(r);
  for (const ExtraNotification& n : r.extra) {
    if (n.code == kNotifyStorageFullInternal) {
      // This code is internal: it starts the message program and is not passed on to the clients.
      StartProgram(u"ZYLMessage.exe", u"");
    } else {
      Broadcast(n.code, n.data);
    }
  }
  if (r.flags & kResponseLogOnly) {
    events_.Report(1, kEventLoggedResponse, MakePrintableLogText(r.text, false));
    return;
  }
  bool awaiting = state_ & kStateCommandPending;
  if (r.flags & kResponseUnsolicited) {
    if (r.code == kResultBusy) {
      bool data_call;
      {
        std::lock_guard lock(current_mutex_);
        data_call = current_options_ & kOptDataCall;
      }
      // A BUSY during a data call is that call's answer, although it was parsed as unsolicited.
      // Otherwise the clients hear it as a disconnect.
      if (awaiting && data_call) {
        r.flags &= ~kResponseUnsolicited;
        state_ &= ~kStateCommandPending;
        responses_.Put(std::move(r));
      } else {
        Broadcast(kNotifyDisconnect, Dword(4));
      }
      return;
    }
    // The CONNECT of a fax phase opens the command's page exchange: not news for the clients.
    if (r.code != 0 && !r.no_broadcast &&
        !(r.code == kNotifyConnect && (data_port_->InDataMode() || (awaiting && InFaxPhase())))) {
      Broadcast(r.code, r.data);
    }
    return;
  }
  if (r.modem_restarted && r.code == 0 && ModemResetInProgress()) {
    // The restart the driver is restoring from happened again: what was queued for the modem
    // that went is answered now, the restore starts afresh, and the command in hand (if any)
    // ends with the lost link as its answer.
    CleanQueueAfterRestart();
    // Opens the reset window afresh. With modem_restarted cleared, the response skips the next
    // branch and goes on as an ordinary error answer.
    SignalCriticalError(0xA009);
    r.modem_restarted = false;
    r.SetError(kErrDataLinkLost);
  }
  if (r.modem_restarted) {
    // The modem reports that it started afresh: the families drop what it no longer holds.
    if (r.code == 0) SignalCriticalError(0x8018);
    // Done only when the driver had finished its init; a restart during the init does not start
    // the program.
    if (r.code == 0 && (state_ & kStateInitialised) && !StartProgram(u"rs.exe", u"")) SignalCriticalError(0xA007);
    return;
  }
  if (awaiting) {
    uint32_t options, api_id, context_id;
    {
      std::lock_guard lock(current_mutex_);
      options = current_options_;
      api_id = current_api_;
      context_id = current_context_;
    }
    // False means the response was dealt with but is not the final answer: the pending bit stays
    // set and the command goes on waiting.
    if (!ApplyAnswerRules(r, options, api_id, context_id)) return;
    // Cleared before the Put, because the command thread may wake at once and set the bit again
    // for its next text; cleared afterwards, that new bit would be lost.
    state_ &= ~kStateCommandPending;
    responses_.Put(std::move(r));
    return;
  }
  if (r.code == kResultNoCarrier) {
    NoCarrierWithoutCommand();
    return;
  }
  events_.Report(1, kEventUnexpectedAnswer, MakePrintableLogText(r.text, false));
}

// ---------------------------------------------------------------- handles

std::shared_ptr<ClientHandle> RilDriver::Open() {
  std::lock_guard state_lock(state_mutex_);
  if (state_ & kStateEmergency) return nullptr;
  auto handle = std::make_shared<ClientHandle>();
  std::lock_guard lock(handles_mutex_);
  handles_.push_front(handle);
  return handle;
}

void RilDriver::Close(const std::shared_ptr<ClientHandle>& handle) {
  if (!handle) return;
  // A client that goes away in emergency mode must take the mode with it, or Open would refuse
  // handles from then on. This runs before handles_mutex_ is taken, since the broadcast inside
  // needs that lock.
  if (handle->emergency) {
    bool ok = false;
    SetEmergencyMode(false, handle, ok);
  }
  handle->open = false;
  handle->SetClientEvent();
  {
    std::lock_guard lock(handles_mutex_);
    handles_.remove(handle);
  }
  // The AT log must never outlive the handle that asked for it.
  std::lock_guard lock(at_log_mutex_);
  if (at_log_handle_.lock() == handle) at_log_handle_.reset();
}

void RilDriver::SetEmergencyMode(bool on, const std::shared_ptr<ClientHandle>& handle, bool& ok) {
  std::lock_guard lock(state_mutex_);
  // One handle at a time can enter the mode; a second request is refused through ok and changes
  // nothing.
  if (on && (state_ & kStateEmergency)) {
    ok = false;
    return;
  }
  if (on) {
    state_ |= kStateEmergency;
    handle->emergency = true;
    // Commands still queued end as cancelled. The one already with the modem is not in the queue
    // and runs on to its answer.
    for (CommandPtr& c : commands_.TakeAll()) {
      Response answer;
      answer.SetError(kErrCancelled);
      Deliver(*c, answer);
    }
    Broadcast(kNotifyEmergencyModeEntered, {});
  } else {
    state_ &= ~kStateEmergency;
    handle->emergency = false;
    Broadcast(kNotifyEmergencyModeExited, {});
  }
  ok = true;
}

}  // namespace ril
