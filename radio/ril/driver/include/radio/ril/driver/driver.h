// The RIL driver object (one per loaded Radiolink) and its client handles.
//
// Threads:
// - the command thread is the only writer of AT commands; it sends one command at a time, waits
//   for its answer in the response queue, and completes it (parser, result to the owner,
//   notification to everyone);
// - the reader thread reads the modem port, cuts responses, broadcasts unsolicited results and
//   hands answers to the command thread;
// - the SIM-ready thread runs after the radio is turned on (sim_ready.cc): SIM state, message
//   indications, identity, cell broadcast, the emergency numbers and the phonebook;
// - the PIN-wait thread runs while commands are parked for a PIN entry;
// - retry threads put a failed command back after its retry delay;
// - client threads enter through IoControl and only queue commands or read their own handle.
// Results and notifications reach a client only through its handle's notification queue; the
// handle may be closed at any time: a command keeps a weak reference to its owner, so a result
// for a closed handle is dropped and never touches freed memory.
#pragma once

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "radio/ril/core/call_screening.h"
#include "radio/ril/core/command.h"
#include "radio/ril/core/response.h"
#include "radio/ril/driver/board.h"
#include "radio/ril/driver/data_port.h"
#include "radio/ril/driver/event.h"
#include "radio/ril/driver/event_report.h"
#include "radio/ril/driver/modem_port.h"
#include "radio/ril/driver/phone_info.h"
#include "radio/ril/driver/settings.h"
#include "radio/ril/driver/sim_security.h"
#include "radio/ril/driver/sim_files.h"
#include "radio/ril/families/sim/parse.h"
#include "radio/ril/driver/util.h"
#include "radio/ril/families/family/context_limit.h"
#include "radio/ril/families/family/family.h"

namespace ril {

// Driver state word bits.
enum DriverState : uint32_t {
  kStateInitialised = 0x1,
  kStateInitFailed = 0x2,
  kStateIndications = 0x4,
  kStatePhonebookStable = 0x8,
  kStateCommandPending = 0x10,
  kStateEmergency = 0x20,
  kStateSimReady = 0x40,
  kStateTimedOutBytes = 0x80,
};

// Ready-state bits broadcast as 0x00800001.
enum ReadyState : uint32_t {
  kReadyInitialised = 0x1,
  kReadySimAnswered = 0x2,
  kReadyIndications = 0x4,
  kReadyUnlocked = 0x8,
  kReadyPhonebook = 0x10,
};

// The last extended error (0x10000 +EXT, 0x20000 +CME, 0x30000 +CMS, each | code) after a
// command that timed out.
constexpr uint32_t kLastErrorTimedOut = 0x40000;

// Driver error values.
constexpr uint32_t kErrTimeout = 0x81000057;
constexpr uint32_t kErrCancelled = 0x81000058;
constexpr uint32_t kErrInitFailed = 0x8100005d;
constexpr uint32_t kErrRadioOff = 0x81000d60;
constexpr uint32_t kErrDataTimeout = 0x8100035b;
constexpr uint32_t kErrDataLinkLost = 0x8100006d;
constexpr uint32_t kHrInvalidArg = 0x80070057;
constexpr uint32_t kHrNotImpl = 0x80004001;
constexpr uint32_t kHrFail = 0x80004005;

// Option bits that the completion and the SIM-ready sequence decide on (command.h has the rest).
enum DriverOptions : uint32_t {
  kOptReinit = 0x4,
  kOptMayWaitForPin = 0x800,
  kOptDelayConnect = 0x8000,
  kOptUnlocks = 0x40000,
  kOptVerboseReport = 0x80000,  // the parser's event-report entries at level 4
  kOptPhonebookPoll = 0x200000,
  kOptSimAccessMode = 0x800000,
  kOptEccFile = 0x1000000,
  kOptRestartAfter = 0x10000000,
  kOptContextDeactivation = 0x2000000,
};

// The value of the disconnect notification (0x00010003) for a call that ended.
constexpr uint32_t kDisconnectNoCarrier = 2;
// The End key the driver presses when a data call drops, and how long it is held.
constexpr uint8_t kVirtualKeyEnd = 0x73;
constexpr uint32_t kEndKeyHoldMs = 50;

// At most this many configured cell-broadcast items are kept, whatever TotalItems says.
constexpr size_t kMaxCellBroadcastItems = 260;

// Pauses of the driver; the defaults are the driver's, tests shorten them.
struct Timing {
  uint32_t line_pause_ms = 50;       // between the lines of one command
  uint32_t escape_wait_ms = 5000;    // answer to "aT" after a time-out
  uint32_t ready_settle_ms = 500;    // after the SIM was unlocked
  uint32_t cpin_poll_ms = 2000;
  uint32_t indication_settle_ms = 1000;
  uint32_t indication_poll_ms = 10000;
  uint32_t phonebook_poll_ms = 3000;
  uint32_t thread_stop_ms = 10000;
};

class ClientHandle {
 public:
  // Queues a notification record {size, size needed, code, command id, data}.
  void Notify(uint32_t code, uint32_t command_id, std::string_view data);
  // 0x03000010: sets up the queue; returns the queue event's name.
  bool InitNotifications(const std::u16string& client_event, std::u16string& queue_event);
  // 0x03000014: copies the oldest record into `out` (at most `capacity` bytes: the smaller of
  // the caller's buffer-size word and the IOCTL's output length). Record too large: the size
  // needed is written and the record stays queued.
  bool GetNextNotification(uint8_t* out, uint32_t capacity, uint32_t& written);
  // Waits until a record is queued (the queue event) or the time runs out.
  bool WaitForNotification(uint32_t timeout_ms);
  bool NotificationsReady() const;
  size_t QueuedRecords() const;
  // Records dropped, oldest first, because the client let kMaxQueuedRecords pile up unread.
  uint64_t DroppedRecords() const;
  static constexpr size_t kMaxQueuedRecords = 1024;
  void SetClientEvent();
  bool ClientEventSet() const;
  // Called after each queued record and client-event set, outside the handle's lock: the
  // device layer signals the queue's kernel event with it for a client in another process.
  void SetQueueSignal(std::function<void()> signal);

  std::atomic<bool> emergency{false};
  std::atomic<bool> open{true};

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> records_;
  uint64_t dropped_ = 0;
  bool initialised_ = false;
  bool client_event_set_ = false;
  std::u16string queue_event_;
  std::function<void()> signal_;
};

struct IoctlResult {
  bool ok = false;
  uint32_t actual = 0;
};

// Flags and values that the core sets (the maker's IOCTLs, command completion) and the command
// families consume.
struct FamilyFlags {
  std::atomic<bool> toolkit_dial{false};   // 0x03000310: the next dial also sends "AT+GTKD=1"
  std::atomic<bool> cancel_ussd{false};    // 0x0300032C: cleared by the next USSD cancel
  std::atomic<bool> quick_hangup{false};   // 0x03000344: the next hang-up is queued at once
  std::atomic<uint32_t> current_plmn{0};   // numeric PLMN kept by the network family (0x03000334)
  // The audio gains kept by the audio family, 0..250; the receive gain is the speaker level that
  // the audio path (0x0300034C) sends. The stage-1 chain sets both to 200.
  std::atomic<uint32_t> rx_gain{0};
  std::atomic<uint32_t> tx_gain{0};
  // EnableOverrideVmailAlphaIdFromSIM: the mailbox line (1 or 2) whose alpha id a client set, and
  // whether that override still waits for the message parser.
  std::atomic<uint32_t> vmail_override_line{0};
  std::atomic<bool> vmail_override_pending{false};
  // An extended error with the maker's code 154 was read: bit 0x1 +CME, 0x2 +CMS, 0x4 +EXT. The
  // family that acts on it clears it.
  std::atomic<uint32_t> maker_error_154{0};
  // The last SIM lock state, the driver's one copy: the SIM family's "+CPIN: " answers (0 for a
  // text it does not know), 1 ready (OK to API 68 with option 0x20000), 3 PUK required (+CME
  // ERROR: 12), 8 PUK2 required (+CME ERROR: 18).
  std::atomic<uint32_t> cached_lock_state{0};
  // The SIM-state indicator: 1 at load, 2 once a lock-state answer said SIM PUK.
  std::atomic<uint32_t> sim_state_indicator{1};
  // The audio family's downlink level (0..255); rx_gain is its mapped value, tx_gain the uplink.
  std::atomic<uint32_t> downlink_level{0};
  // The radio access technology (2 UMTS, 4 HSDPA; from "+PSRABHS: ") and the value of the last
  // "@ZYLDIS: " report, which device-specific code 59 answers once.
  std::atomic<uint32_t> access_technology{0};
  std::atomic<uint32_t> disconnect_report{0};
  // "EnableDeactivatePDP" (1): the packet contexts are deactivated when the system suspends;
  // followed live by the network family's settings watcher.
  std::atomic<bool> deactivate_in_suspend{false};

  // The PIN handlers' saved follow-up command: a command line kept with a mark. With mark
  // kFollowUpAfterPin the reader queues it (urgent, internal) once a PIN command is answered OK.
  static constexpr uint32_t kFollowUpAfterPin = 3;
  void SaveFollowUp(std::string text, uint32_t mark) {
    std::lock_guard lock(follow_up_mutex_);
    follow_up_ = std::move(text);
    follow_up_mark_ = mark;
  }
  // The saved text when it carries `mark`; the mark is cleared.
  std::optional<std::string> TakeFollowUp(uint32_t mark) {
    std::lock_guard lock(follow_up_mutex_);
    if (follow_up_mark_ != mark) return std::nullopt;
    follow_up_mark_ = 0;
    return follow_up_;
  }

 private:
  std::mutex follow_up_mutex_;
  std::string follow_up_;
  uint32_t follow_up_mark_ = 0;
};

class RilDriver {
 public:
  RilDriver(std::shared_ptr<SettingsStore> settings, std::unique_ptr<ModemPort> port, Timing timing = {});
  ~RilDriver();
  RilDriver(const RilDriver&) = delete;
  RilDriver& operator=(const RilDriver&) = delete;

  // Reads the settings, starts the threads and queues the stage-0 chain.
  bool StartInit();
  void Stop();

  // Stream interface.
  std::shared_ptr<ClientHandle> Open();
  void Close(const std::shared_ptr<ClientHandle>& handle);
  IoctlResult IoControl(const std::shared_ptr<ClientHandle>& handle, uint32_t code, const uint8_t* in,
                        uint32_t in_size, uint8_t* out, uint32_t out_size);

  // Command queueing (the families' QueueCmd and QueueInternalCmd).
  bool QueueCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options, uint32_t api_id,
                ResponseParser parse, std::optional<NotificationData> notification, uint32_t& id,
                uint32_t timeout_ms = 0, std::string second_part = {}, int extra_attempts = 0,
                uint32_t context_id = 0);
  bool QueueInternalCmd(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                        ResponseParser parse, std::optional<NotificationData> notification, int extra_attempts,
                        int retries, uint32_t retry_delay_ms, uint32_t context_id = 0);
  // The state of packet-data context `id` (3 active, 4 deactivation sent, 0 idle or outside 1-3).
  uint32_t DataContextState(uint32_t id) const;
  bool SendComInitString(uint32_t stage);

  void Broadcast(uint32_t code, std::string_view data);
  void SetReadyState(uint32_t bits);
  void ResetReadyState();
  uint32_t ReadyState() const { return ready_state_.load(); }
  // Called with the new ready state after each change, on the thread that made it. Set before
  // StartInit.
  void OnReadyState(std::function<void(uint32_t ready_state)> observer) { ready_observer_ = std::move(observer); }
  uint32_t State() const { return state_.load(); }
  uint32_t NextCommandId();
  void SetNextCommandIdForTest(int32_t next) { next_id_ = next; }
  // Called on the command thread with each command it has taken, before it is sent. Set before
  // StartInit.
  void OnCommandTakenForTest(std::function<void(const std::string& text)> hook) {
    command_taken_hook_ = std::move(hook);
  }
  // Timing of an API id: {execution time, timeout}; cached per id.
  std::pair<uint32_t, uint32_t> GetApiInfo(uint32_t api_id);

  // The modem restarted by itself: the ready state goes to 0 (the old one is returned) and the
  // stage-0 initialisation is queued again.
  uint32_t RestartSession();
  bool RadioOff() const { return radio_off_.load(); }
  void SetRadioOff(bool off) { radio_off_ = off; }
  // SignalCriticalError for the families.
  void RaiseCriticalError(uint32_t id) { SignalCriticalError(id); }
  // Clients asked for the location updates of the registration reports.
  bool LocationReports() const { return parser_state_.location_reports; }
  // The power monitor (started with the driver when the board can watch the power manager): a
  // power broadcast as the board's watch hands it over.
  void OnPowerBroadcast(uint32_t message, uint32_t flags);
  // The power monitor's requester code for the keep-awake extension of a suspend.
  static constexpr uint32_t kKeepAwakePowerMonitor = 128;
  // The SIM is lent to a SIM-access client ("AT@CR" succeeded).
  bool SimAccessMode() const { return sim_access_mode_.load(); }
  void SetSimAccessMode(bool on) { sim_access_mode_ = on; }
  bool Registered() const { return registered_.load(); }
  // The calling thread is the command or the reader thread, which must never wait for a command.
  bool OnDriverThread() const {
    auto self = std::this_thread::get_id();
    return self == command_thread_.get_id() || self == reader_thread_.get_id();
  }
  // The calling thread is a SIM-ready pass that has been told to end (a new pass or the stop).
  bool SimReadyPassEnding() const;
  // The kept PIN (KeepPin/GetKeptPin): sealed with the device's protection key, unsealed only to be
  // sent again; an empty PIN (a failed PIN answer) keeps nothing.
  void StoreCachedPin(const std::string& pin);
  std::optional<std::string> CachedPin();

  // Queues the SIM-status notification (0x00400010) for a lock state or a SIM error, behind
  // every command queued before it.
  void ReportSimStatus(uint32_t lock_or_error);
  PhoneInfoStore& PhoneInfo() { return phone_info_; }

  // The PIN-wait thread's unlock: the platform's SIM security prompt. Set before StartInit;
  // without one a parked command runs again at once (the user has nothing to enter a PIN with).
  // Without one the PIN-wait thread loads the platform's SIM security prompt (sim_security.h)
  // for each wait; the library's name is `simsec.dll` unless set before StartInit.
  void OnPinWait(std::function<void(uint32_t reason)> unlock) { pin_wait_ = std::move(unlock); }
  void SetSimSecurityLibrary(std::u16string library) { sim_security_library_ = std::move(library); }
  // The board and shell that parsed results act on (LED, programs, message boxes). Set before
  // StartInit; without one those side effects are not carried out.
  void SetBoard(std::shared_ptr<BoardServices> board);
  BoardServices* BoardHost() const { return board_services_.get(); }
  // The platform's API entry check made at the start of every IOControl: a negative result
  // refuses the call. Set before StartInit; without one every call passes.
  void OnEntryCheck(std::function<int32_t()> check) { entry_check_ = std::move(check); }
  FamilyFlags& Flags() { return family_flags_; }
  // The packet-context limit: the context reports keep its counts (reader thread).
  ContextLimit& ContextLimiter() { return context_limit_; }
  // Adds a family after those of the families table (before StartInit).
  void AddFamily(std::unique_ptr<Family> family) { families_.push_back(std::move(family)); }
  // Debug lines of the driver ("[RIL]SimReadyPhase2" ...). Set before StartInit.
  void OnTrace(std::function<void(std::string_view line)> trace) { trace_ = std::move(trace); }

  // What the SIM-ready sequence read from the SIM.
  std::vector<std::string> EmergencyNumbers() const;
  sim::PhonebookTable UsimPhonebookFiles() const;
  uint32_t SimType() const { return sim_type_.load(); }
  EventReport& Events() { return events_; }
  // The modem port's data side, which the virtual data port serves.
  std::shared_ptr<DataPort> GetDataPort() const { return data_port_; }

  // The words of the board's driver-globals block that the driver writes: the radio byte, the
  // radio debug flags (RadioFlags is ORed in at start) and the keep-awake deadline. The block's
  // layout is the board support's; until a board maps it the driver keeps its own copy.
  // Bit of the radio debug flags that lets a fatal modem debug line show the "Radio Fatal" box.
  static constexpr uint32_t kDebugFatalBox = 0x1;
  struct BoardGlobals {
    uint8_t radio = 0;
    uint32_t debug_flags = 0;
    KeepAwake keep_awake;
  };
  BoardGlobals Board();
  // The last signal-quality answer (at most 127 characters), which signal queries get in data mode.
  void KeepSignalAnswer(const std::string& text) {
    std::lock_guard lock(signal_mutex_);
    last_signal_answer_ = text.substr(0, 127);
  }
  // ORs bits into the radio debug flags (a change of "RadioFlags").
  void AddDebugFlags(uint32_t bits) {
    std::lock_guard lock(board_mutex_);
    board_.debug_flags |= bits;
  }
  // Moves the keep-awake deadline to now + ms (at most 60000) unless it is already later;
  // returns the deadline in force.
  uint32_t ExtendKeepAwake(uint32_t requester, uint32_t ms);
  static constexpr uint32_t kKeepAwakeCommandThread = 128;

  // The radio trace: a file that takes the driver's time-stamped radio events while it is open
  // (closed at start: the writes then do nothing). Appends to `path`; false when it cannot.
  bool OpenRadioTrace(const std::string& path);
  // "h:m:s " of the device's local time, then `text` as it stands.
  void WriteTimestampedLog();
  void WriteRadioTraceLine(std::string_view text);

  std::vector<uint32_t> CriticalErrors() const;
  bool WaitForReadyState(uint32_t bits, uint32_t timeout_ms);
  SettingsStore& Settings() { return *settings_; }
  // A line of the driver's trace, as it stands.
  void TraceLine(std::string_view line) {
    if (trace_) trace_(line);
  }
  // The identity the driver last read; on the command thread only.
  std::string CurrentImsi() const { return current_imsi_; }
  bool ImsiMatched() const { return imsi_matched_; }
  const Timing& timing() const { return timing_; }

 private:
  friend class ClientHandle;
  friend class DriverFamilyContext;
  struct Config {
    uint32_t timeout_cmd_init = 20000;
    uint32_t timeout_api_default = 10000;
    uint32_t timeout_cmd_noop = 10000;
    uint32_t last_clip = 1;
    uint32_t last_clir = 0;
    bool vmail_from_registry = false;
    bool disallow_sca_modify = false;
    bool clear_vmi_when_no_sim = false;
    uint32_t data_mode_cmd_delay = 3000;
    uint32_t max_data_mode_time_without_cmd = 30000;
    uint32_t timeout_dtr_drop = 5000;
    uint32_t timeout_cmd_online = 10000;
    bool override_vmail_alpha = false;
  };

  void CommandThread();
  void ReaderThread();
  void SimReadyThread();
  bool WaitForSendableCommand();
  // `generation` is the port's generation from before the command was taken from the queue.
  void Exchange(CommandPtr command, uint64_t generation);
  void Complete(CommandPtr command, Response answer);
  void Deliver(Command& command, const Response& answer);
  void ReportParse(const Command& command, const Response& answer, uint32_t hr);
  void HandleResponse(Response response);
  // Answer rules (answer_rules.cc): false when the answer is dropped instead of delivered.
  bool ApplyAnswerRules(Response& answer, uint32_t options, uint32_t api_id, uint32_t context_id = 0);
  // A deactivation (option 0x2000000) going out: its active context becomes "deactivation sent".
  void MarkDeactivationSent(const Command& command);
  static uint32_t EndedContext(const Response& r);
  // The data connection's context went with the connection: idle, and a deactivation of it that
  // waits for its end answered.
  void ConnectedContextEnded();
  void NoCarrierWithoutCommand();
  // Clears the data-call mark; when it was set, presses the End key (down, a pause, up).
  void EndDataCallWithKey();
  // Call screening (call_screen.cc): loads the call hooks, and applies them to a complete
  // response before it is delivered.
  void LoadCallScreening();
  void ScreenCall(Response& response);
  // Side effects on the board and the shell (board_effects.cc).
  void ApplyBoardActions(const Response& response);
  // The device indicators' handler: the LED request with `code` (0x80001 registered, 0x80000 not).
  void SendIndicator(uint32_t code);
  // False (traced) when the program cannot be started; true without a board.
  bool StartProgram(const std::u16string& program, const std::u16string& arguments);
  void StartProgramLater(std::u16string program, std::u16string arguments, uint32_t delay_ms);
  void ShowFatalBox(const std::string& line);
  void JoinHelpers();
  // The reader's answer to a lost modem port: at most once per kReopenIntervalMs it opens the
  // port again; once it is back, the modem behind it starts afresh and is initialised again.
  bool ReopenLostPort();
  // The modem reported that it is ready again after a restart (critical error 0x8018): the
  // command in hand went to the modem before it restarted, so it ends now instead of after its
  // time-out, and the command thread goes on with the next one.
  void ResetAfterModemRestart();
  // The modem announced its restart within kResetWindowMs of a restart the driver is restoring
  // from (critical error 0xA009): every queued command is stale and answered now, and the
  // restore starts again.
  bool ModemResetInProgress() const;
  void CleanQueueAfterRestart();
  // While a data command waits for its answer: another data command at the head of the queue
  // is answered NO CARRIER unsent, and a call set-up there marks the data command interrupted
  // (it is answered CALLABORTED).
  void WatchDataCommandHead();
  static constexpr uint32_t kReopenIntervalMs = 1000;
  // The longest the reader waits for command mode before it looks at the port and `exit_` again.
  static constexpr uint32_t kReaderWaitMs = 200;
  // Data mode (data_mode.cc).
  void ReadDataModeSettings();
  // responses[index] is a CONNECT that answers the command in hand: the port goes into data
  // mode, what came after it (the later responses, the splitter's pending bytes) heads the data,
  // the answer goes to the command thread.
  void EnterDataModeOnConnect(std::vector<Response>& responses, size_t index);
  bool EntersDataMode(const Response& response);
  // The command in hand is a fax phase command (kOptFaxPhase): its CONNECT opens a page exchange.
  bool InFaxPhase();
  void RunDataModeLoop();
  bool RunCommandsInDataMode();
  void ReturnToConnection();
  // Data mode is over (ATO failed, the carrier dropped): the reader takes the port back.
  void DataModeEnded(bool gate_held);
  void LogAtTraffic(std::string_view bytes, bool is_response);
  bool WriteCommandText(const std::string& text);
  void SignalCriticalError(uint32_t id);
  void OnChainEnd(const Command& command, bool ok);
  void InitDone(bool ok);
  void ResetInitState();
  bool ParkCommand(CommandPtr& command, uint32_t reason);
  // Runs the PIN wait through the callback, or else through the SIM security prompt.
  void PinWaitThread(uint32_t reason, std::unique_ptr<SimSecurityPrompt> prompt);
  // Answers that the command thread gives itself, without the modem: true when it answered.
  bool MadeUpAnswer(CommandPtr& command);
  void SignalAudioTableDump(const Command& command);
  void AnswerWith(CommandPtr command, std::string_view text);
  void CheckImsi(const std::string& imsi);
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));
  std::optional<sim::FileHeader> ReadSimFileHeader(const std::string& text, const char* prefix, uint32_t options,
                                                   uint32_t api, std::optional<sim::FileHeader>& slot, Event& answered,
                                                   uint32_t timeout);
  void ReadEmergencyNumbers();
  void SetUpCellBroadcast();
  void ReadUsimPhonebookLayout();
  void Requeue(const Command& command);
  void ReportCommand(const Command& command, uint32_t api_entry, uint32_t text_entry);
  void ApplyPostAnswerRules(const Command& command, const Response& answer);
  void StartSimReady();
  void StopSimReady();
  // Ends every wait of the SIM-ready thread without waiting for it (from the command thread).
  void SignalSimReadyQuit();
  bool SimWait(Event& event, uint32_t timeout_ms);
  bool SimSleep(uint32_t ms);
  void ForEachHandle(const std::function<void(ClientHandle&)>& fn);
  void SetEmergencyMode(bool on, const std::shared_ptr<ClientHandle>& handle, bool& ok);
  bool PassesEmergencyCheck(const ClientHandle& handle);
  std::u16string DataPortName(uint32_t port_type);
  // 0x0300034C: queues "AT@AUDIOSET" for the path with the gain step of the receive gain.
  void QueueAudioPath(uint32_t path);
  // The family row that serves a dispatch index, or null.
  std::pair<Family*, const DispatchRow*> FamilyRow(uint32_t index) const;
  uint32_t DispatchHandler(const std::shared_ptr<ClientHandle>& handle, uint32_t index, const uint8_t* in,
                           uint32_t in_size, bool& known);

  std::shared_ptr<SettingsStore> settings_;
  PhoneInfoStore phone_info_;
  std::shared_ptr<ModemPort> port_;
  std::shared_ptr<DataPort> data_port_;
  Event data_command_event_{false};  // a command that must interrupt data mode was queued
  Timing timing_;
  Config config_;

  std::atomic<uint32_t> state_{0};
  std::atomic<uint32_t> ready_state_{0};
  std::function<void(uint32_t)> ready_observer_;
  std::atomic<bool> exit_{false};
  Event exit_event_{true};
  std::atomic<bool> radio_off_{false};
  std::atomic<bool> toolkit_delivery_{false};  // IOCTL 0x03000330; the reader passes it to the parser
  std::atomic<bool> pin_reentry_armed_{false};
  bool started_ = false;
  std::mutex start_mutex_;

  Event init_done_{true};
  CommandQueue commands_;
  ResponseQueue responses_;

  std::thread command_thread_;
  std::thread reader_thread_;
  std::thread sim_thread_;
  std::mutex sim_mutex_;
  std::atomic<bool> sim_quit_{false};
  Event sim_state_event_{false};
  Event indication_event_{false};
  Event phonebook_event_{false};
  Event sim_quit_event_{true};
  std::atomic<int32_t> last_phonebook_used_{-1};
  std::atomic<uint32_t> sim_type_{0};
  std::atomic<bool> sim_access_mode_{false};

  // Emergency-number file 6FB7 and the USIM phonebook reference file, read by the SIM-ready
  // thread; the header parsers set the events.
  Event ecc_event_{false};
  std::atomic<bool> ecc_read_flag_{false};
  Event pbr_event_{false};
  mutable std::mutex sim_files_mutex_;
  std::optional<sim::FileHeader> ecc_header_;
  std::optional<sim::FileHeader> pbr_header_;
  std::vector<std::string> emergency_numbers_;
  sim::PhonebookTable usim_phonebook_;
  // Configured cell-broadcast items; entries that a later reading cannot read keep their values.
  std::array<uint32_t, kMaxCellBroadcastItems> cb_channel_{};
  std::array<uint32_t, kMaxCellBroadcastItems> cb_checked_{};

  // Commands parked for a PIN entry and the thread that waits for it.
  std::mutex park_mutex_;
  std::deque<CommandPtr> parked_;
  bool pin_wait_running_ = false;
  // Joined at stop only: an ended PIN-wait thread may still be putting its commands back into
  // the queue, which waits for the command thread that starts the next one.
  std::vector<std::thread> pin_wait_threads_;
  std::function<void(uint32_t)> pin_wait_;
  std::u16string sim_security_library_ = kSimSecurityLibrary;
  static constexpr size_t kMaxParkedCommands = 10;
  std::function<void(std::string_view)> trace_;
  std::function<int32_t()> entry_check_;
  FamilyFlags family_flags_;
  EventReport events_;
  StartLatch start_latch_;
  std::shared_ptr<BoardServices> board_services_;
  std::unique_ptr<BoardServices::PowerWatch> power_watch_;
  bool suspend_seen_ = false;  // the power monitor's thread only
  struct Helper {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex helpers_mutex_;
  std::list<Helper> helpers_;
  std::shared_ptr<std::atomic<bool>> fatal_box_open_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex board_mutex_;
  BoardGlobals board_;
  ContextLimit context_limit_;
  std::mutex signal_mutex_;
  std::string last_signal_answer_;
  std::mutex radio_trace_mutex_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> radio_trace_{nullptr, &std::fclose};


  // The command families (radio/ril/families/table), built at start; the context is their view
  // of the driver.
  std::unique_ptr<FamilyContext> family_context_;
  std::vector<std::unique_ptr<Family>> families_;

  std::mutex id_mutex_;
  int32_t next_id_ = 1;

  std::mutex api_mutex_;
  std::vector<std::optional<std::pair<uint32_t, uint32_t>>> api_info_;

  mutable std::mutex handles_mutex_;
  std::list<std::shared_ptr<ClientHandle>> handles_;
  std::mutex at_log_mutex_;
  std::weak_ptr<ClientHandle> at_log_handle_;
  std::mutex state_mutex_;

  // The command in hand (set by the command thread before it writes, read by the reader).
  std::mutex current_mutex_;
  uint32_t current_options_ = 0;
  std::string current_text_;
  uint32_t current_api_ = kNoApiId;
  uint32_t current_context_ = 0;  // the packet-data context of the command in hand
  // When the deactivation of each context 1-3 was sent (host clock, ms), and the context of the
  // data connection (0 none).
  std::atomic<uint32_t> context_stamp_[4] = {};
  // A context's deactivation whose OK is held for the context's end (claimed by exchange: by the
  // end's report, or by the data call's end when the context went with the call).
  std::atomic<bool> deactivation_held_[4] = {};
  // The reader's: a context's end parsed in the read in hand and not yet handled. The parse of a
  // read changes the context table before its responses are handled, so a deactivation's OK that
  // came in the same read as the context's end finds the context already gone.
  bool context_end_queued_[4] = {};
  std::atomic<uint32_t> connected_context_{0};
  // A data call that a command with option 0x10 placed is up: its NO CARRIER presses End.
  std::atomic<bool> data_call_up_{false};

  uint64_t next_reopen_ms_ = 0;  // the reader's
  // Counts the reopenings of the port. A command's first write and a reopening exclude each
  // other, so a command taken for the lost modem never reaches the new one before its
  // initialisation chain.
  std::mutex port_switch_mutex_;
  std::atomic<uint64_t> port_generation_{0};
  std::function<void(const std::string& text)> command_taken_hook_;
  ResponseSplitter splitter_;
  // The tick count of the last critical error 0xA009, and whether one was raised at all.
  std::atomic<uint32_t> reset_started_tick_{0};
  std::atomic<bool> reset_started_{false};
  static constexpr uint32_t kResetWindowMs = 10000;
  std::atomic<bool> data_watch_{false};       // a data command (0x10, 0x20) is in hand
  std::atomic<bool> data_interrupted_{false};  // a call set-up came while it was
  std::atomic<bool> data_watch_logged_{false};
  ParserState parser_state_;  // the reader's; switches are set before the threads start
  std::atomic<bool> registered_{false};  // the last circuit registration: home or roaming
  CallScreening screening_;   // the reader's; its hooks are loaded before the threads start
  std::atomic<uint32_t> last_extended_error_{0};
  int consecutive_timeouts_ = 0;

  std::mutex pin_mutex_;
  std::string kept_pin_;  // sealed
  static constexpr size_t kMaxKeptPinBytes = 256;

  std::mutex retry_mutex_;
  std::vector<std::thread> retry_threads_;

  // Critical errors: each id is traced and reported at most kCriticalBurst times per
  // kCriticalWindowMs of the host clock; the record keeps the newest kMaxCriticalErrors.
  static constexpr uint32_t kCriticalBurst = 5;
  static constexpr uint64_t kCriticalWindowMs = 10000;
  static constexpr size_t kMaxCriticalErrors = 256;
  struct CriticalCount {
    uint64_t window_start = 0;
    uint32_t reported = 0;
    uint32_t suppressed = 0;
  };
  mutable std::mutex errors_mutex_;
  std::vector<uint32_t> critical_errors_;
  std::map<uint32_t, CriticalCount> critical_counts_;
  std::mutex ready_mutex_;
  std::condition_variable ready_cv_;

  bool imsi_checked_ = false;
  bool imsi_matched_ = false;
  std::string current_imsi_;
  std::atomic<uint32_t> ready_time_{0};
  std::atomic<bool> ready_stamp_pending_{false};
};

}  // namespace ril
