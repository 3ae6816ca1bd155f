// A command family as the driver core sees it, and the narrow view of the driver that a family
// gets. A family owns its dispatch rows (IOCTL index, name, input rule, handler), its parsers and
// its state; the core owns the queue, the port, the threads and the handles.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "radio/ril/core/command.h"
#include "radio/ril/core/response.h"

namespace ril {

class ClientHandle;
struct ContextLimit;

enum class Hive { kLocalMachine, kCurrentUser };

// How the IOCTL input of a dispatch row is checked before its handler runs.
enum class InputRule { kNone, kExact, kAny, kAtLeast, kNullOrAtLeast };

bool InputPasses(InputRule rule, uint32_t size, const uint8_t* in, uint32_t in_size);

// The driver's registry-backed time-outs that the families pass with their internal commands.
enum class CoreTimeout { kCmdInit, kCmdNoOp, kCmdOnline, kApiDefault };

// Switches that the core's maker IOCTLs arm and a family takes: 0x03000310 (the next dial goes
// through the toolkit), 0x03000344 (so does the next hang-up), 0x0300032C (a USSD session of the
// USSD service is under way; the USSD cancel clears it).
enum class CoreSwitch { kToolkitDial, kToolkitHangup, kMakerUssd };

// The driver as a family reaches it.
class FamilyContext {
 public:
  virtual ~FamilyContext() = default;
  // Queues a command of a client; its result goes to that client. False when it cannot be queued.
  virtual bool QueueCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                        uint32_t api_id, ResponseParser parse, std::optional<NotificationData> notification,
                        uint32_t& id) = 0;
  // Queues a command of the driver itself (no owner).
  virtual bool QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                             ResponseParser parse) = 0;
  // A notification to every client.
  virtual void Broadcast(uint32_t code, std::string_view data) = 0;
  virtual std::optional<uint32_t> GetDword(Hive hive, const std::string& key, const std::string& name) = 0;
  virtual std::optional<std::string> GetString(Hive hive, const std::string& key, const std::string& name) = 0;
  virtual bool SetDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) = 0;
  // A line of the driver's trace.
  virtual void Trace(std::string_view line) = 0;
  // Milliseconds on the host clock.
  virtual uint32_t Now() = 0;
  // The SIM's identity (IMSI) as the driver last read it; empty before the first read.
  virtual std::string CurrentImsi() = 0;
  // The identity check found the stored identity: the SIM is the one of the last start.
  virtual bool ImsiMatched() = 0;
  // Sets the named auto-reset event that programs of the system wait on.
  virtual void SetNamedEvent(const std::u16string& name) = 0;

  // The entry points below have defaults so that a context made for one family's tests needs
  // only what that family uses.

  // QueueCmd with the time-out given in milliseconds instead of the API's.
  virtual bool QueueCmdWithTimeout(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                                   uint32_t api_id, ResponseParser parse,
                                   std::optional<NotificationData> notification, uint32_t timeout_ms, uint32_t& id) {
    (void)timeout_ms;
    return QueueCmd(owner, std::move(text), options, api_id, std::move(parse), std::move(notification), id);
  }
  // Answers a request at once: takes the owner's next command id and queues the OK result with
  // `data` to that owner; returns the id, 0 when it could not.
  virtual uint32_t AnswerAtOnce(const std::shared_ptr<ClientHandle>& owner, std::string_view data) {
    (void)owner;
    (void)data;
    return 0;
  }
  // The handle is the emergency client's (marked by the emergency-handle IOCTL).
  virtual bool IsEmergencyClient(const std::shared_ptr<ClientHandle>& owner) {
    (void)owner;
    return false;
  }
  // The phone-information items (ZYLPhoneInfo): read and publish one.
  virtual uint32_t PhoneInfo(uint32_t item) {
    (void)item;
    return 0;
  }
  virtual void SetPhoneInfo(uint32_t item, uint32_t value) {
    (void)item;
    (void)value;
  }
  // Clears and then takes a one-shot switch: true when it was armed.
  virtual bool TakeSwitch(CoreSwitch which) {
    (void)which;
    return false;
  }
  // The call-state word shared with the board drivers: clears `clear`, then sets `set`.
  virtual void ChangeCallState(uint32_t clear, uint32_t set) {
    (void)clear;
    (void)set;
  }
  virtual uint32_t CallState() { return 0; }
  virtual uint32_t Timeout(CoreTimeout which) {
    return which == CoreTimeout::kCmdInit ? 20000 : 10000;
  }
  // QueueInternal with a notification broadcast when the command succeeds.
  virtual bool QueueInternalWithNotification(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                                             ResponseParser parse, NotificationData notification) {
    (void)notification;
    return QueueInternal(api_id, std::move(text), options, timeout_ms, std::move(parse));
  }
  // The modem restarted by itself: clears the ready state (returning the one before) and queues
  // the stage-0 initialisation again.
  virtual uint32_t RestartSession() { return 0; }
  // The radio was switched off by a client (or never on).
  virtual bool RadioOff() { return true; }
  // The PIN of the last successful entry, which the core keeps in memory only.
  virtual std::optional<std::string> KeptPin() { return std::nullopt; }
  // Deletes a registry value; true when it was deleted.
  virtual bool DeleteValue(Hive hive, const std::string& key, const std::string& name) {
    (void)hive;
    (void)key;
    (void)name;
    return false;
  }
  // Deletes a key with its subkeys and values; true when it is gone (also when it was missing).
  virtual bool DeleteKey(Hive hive, const std::string& key) {
    (void)hive;
    (void)key;
    return false;
  }
  virtual bool SetString(Hive hive, const std::string& key, const std::string& name, const std::string& value) {
    (void)hive;
    (void)key;
    (void)name;
    (void)value;
    return false;
  }  // QueueCmd of a command in two parts: `text` first, then, once the modem has prompted ("> "),
  // `second_part` (the command carries kOptTwoPart). False when it cannot be queued.
  virtual bool QueueCmdWithPart2(const std::shared_ptr<ClientHandle>& owner, std::string text,
                                 std::string second_part, uint32_t options, uint32_t api_id, ResponseParser parse,
                                 std::optional<NotificationData> notification, uint32_t& id) {
    (void)owner;
    (void)text;
    (void)second_part;
    (void)options;
    (void)api_id;
    (void)parse;
    (void)notification;
    (void)id;
    return false;
  }
  // Starts a program of the device's \Windows folder without waiting for it; false when it
  // could not be started.
  virtual bool StartProgram(const std::u16string& program, const std::u16string& arguments) {
    (void)program;
    (void)arguments;
    return false;
  }
  // Presses (or releases) a key as the keyboard would.
  virtual bool SendKey(uint8_t virtual_key, bool key_up) {
    (void)virtual_key;
    (void)key_up;
    return false;
  }
  // Hands the PIN that a command makes valid to the core's PIN keeper, which enters it again
  // after a modem restart; an empty text empties the keeper.
  virtual void KeepPin(const std::string& pin) { (void)pin; }
  // The last circuit registration report said registered (home or roaming).
  virtual bool Registered() { return false; }
  // Multi-string values: each entry ended by a NUL, then a final NUL.
  virtual std::optional<std::string> GetMultiString(Hive hive, const std::string& key, const std::string& name) {
    return GetString(hive, key, name);
  }
  virtual bool SetMultiString(Hive hive, const std::string& key, const std::string& name, const std::string& value) {
    return SetString(hive, key, name, value);
  }
  // The SIM type recorded at SIM start (1 or 3 a SIM, 2 a USIM).
  virtual uint32_t SimType() { return 1; }
  // The radio access technology last reported by the modem (2 UMTS, 4 HSDPA; 0 none yet).
  virtual uint32_t AccessTechnology() { return 0; }
  // The value of the last "@ZYLDIS: " report, which is then cleared (0: none since).
  virtual uint32_t TakeDisconnectReport() { return 0; }
  // The bytes a caller pointer of the current IOCTL points to, when they lie in the caller's
  // memory; nothing otherwise.
  virtual std::optional<std::string> CallerBytes(uint64_t pointer, uint32_t length) {
    (void)pointer;
    (void)length;
    return std::nullopt;
  }
  // A NUL-terminated text a caller pointer points to (at most `limit` bytes with its NUL).
  virtual std::optional<std::string> CallerText(uint64_t pointer, uint32_t limit) {
    (void)pointer;
    (void)limit;
    return std::nullopt;
  }
  // The message request 0x001D000C to "WAV1:" with {0, message, 0, parameter, 0}; false when the
  // device is missing or refuses it.
  virtual bool WaveMessage(uint32_t message, uint32_t parameter) {
    (void)message;
    (void)parameter;
    return false;
  }
  // A power-policy notification to the power manager (6: a button was pressed).
  virtual void PowerPolicyNotify(uint32_t message, uint32_t data) {
    (void)message;
    (void)data;
  }
  // The audio levels (0..255) that the driver keeps for the audio family: the uplink level, the
  // downlink level and the mapped downlink value that the maker's audio path sends. The core sets
  // both levels to 200 with its second initialisation set.
  struct AudioLevels {
    uint32_t uplink = 0;
    uint32_t downlink = 0;
    uint32_t mapped_downlink = 0;
  };
  virtual AudioLevels GetAudioLevels() { return {}; }
  virtual void SetDownlinkLevel(uint32_t level, uint32_t mapped) {
    (void)level;
    (void)mapped;
  }
  virtual void SetUplinkLevel(uint32_t level) { (void)level; }
  // The USIM phonebook files read from the phonebook reference file at SIM start: {file
  // identifier, the modem's file number} pairs in the order read.
  virtual std::vector<std::pair<uint16_t, uint16_t>> UsimPhonebookTable() { return {}; }
  // Runs a command of the driver itself and blocks the calling thread until `parse` has run (on
  // the command thread) with the answer's text, also an error answer; returns what `parse`
  // returned, E_FAIL when the command cannot be queued, 0x81000058 when it was dropped unanswered.
  // The wait is bounded by the command's time-out. Never on the command or reader thread.
  // Reports a recognised SIM lock state to the core's PIN-state notification (0x00400010: 0
  // for READY, SIM PIN and SIM PIN2, 8 for SIM PUK, nothing for the others), behind the commands
  // queued before it.
  virtual void ReportLockState(uint32_t state) { (void)state; }
  // The device's time-zone bias in minutes, daylight saving included: UTC = local time + bias.
  virtual int32_t TimeZoneBiasMinutes() { return 0; }
  // The last SIM lock state, one copy for the driver: the SIM family's "+CPIN: " answers write
  // it (0 for a text it does not know), the core's PIN answers (1) and PUK errors (3, 8) too.
  virtual uint32_t LockState() { return 0; }
  virtual void SetLockState(uint32_t state) { (void)state; }
  // The driver's SIM-state indicator: 1 from the driver's load, 2 once a lock-state answer has
  // said SIM PUK (the SIM is blocked).
  virtual uint32_t SimStateIndicator() { return 1; }
  virtual void SetSimStateIndicator(uint32_t value) { (void)value; }
  // The system power state is "on" (POWER_STATE_ON in the power manager's flags).
  virtual bool SystemPowerOn() { return true; }
  // Counts as user activity for the system's idle timer.
  virtual void ResetIdleTimer() {}
  // Hands a push message (its header lines, body and source address) to the platform's push
  // router: the router's result, 0x8000FFFF when no router is registered.
  virtual uint32_t SubmitPush(const std::string& header, const std::string& body, const std::u16string& source) {
    (void)header;
    (void)body;
    (void)source;
    return 0x8000FFFF;
  }
  // The board's SIM door (GPIO 92) is open; a board without one reads it closed.
  virtual bool SimDoorOpen() { return false; }
  // Arms the board's SIM-door detection (CPLD group 2 bit 0); the bit as it was before.
  virtual bool EnableSimDoorDetection() { return false; }
  // Waits in 2-second steps until the window manager, the shell and GDI are up, at most
  // `max_steps` steps; false when they were not up by then.
  virtual bool WaitForShell(uint32_t max_steps) {
    (void)max_steps;
    return true;
  }
  // The driver's ready-state bits (0x8: the SIM is unlocked).
  virtual uint32_t ReadyState() { return 0; }
  // The registered network's numeric code that IOCTL 0x03000334 answers (0: none).
  virtual void SetCurrentPlmn(uint32_t plmn) { (void)plmn; }
  // The access technology that the device-specific codes answer (2 UMTS, 4 HSDPA, 0 another).
  virtual void SetAccessTechnology(uint32_t act) { (void)act; }
  // The driver's packet-context limit (context_limit.h); null where there is none.
  virtual ContextLimit* ContextLimiter() { return nullptr; }
  // The text of the last signal-quality answer that parsed (at most 127 characters): the driver
  // answers signal queries with it while the port carries user data.
  virtual void KeepSignalAnswer(const std::string& text) { (void)text; }
  // ORs bits into the driver's radio debug flags ("RadioFlags").
  virtual void AddDebugFlags(uint32_t bits) { (void)bits; }
  // The switch that deactivates the packet contexts when the system suspends
  // ("EnableDeactivatePDP"), followed live.
  virtual void SetDeactivateInSuspend(bool on) { (void)on; }
  // QueueCmd of a data-mode command that records the packet-data context it is for, so that the
  // core can relate the command, a later data connection and the context's state.
  virtual bool QueueDataModeCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                                uint32_t api_id, ResponseParser parse, std::optional<NotificationData> notification,
                                uint32_t context_id, uint32_t& id) {
    (void)context_id;
    return QueueCmd(owner, std::move(text), options, api_id, std::move(parse), std::move(notification), id);
  }
  // The driver's own data-mode command (no owner).
  virtual bool QueueInternalDataModeCmd(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                                        uint32_t context_id) {
    (void)context_id;
    return QueueInternal(api_id, std::move(text), options, timeout_ms, nullptr);
  }
  // The core's state of a packet-data context: 3 active, 4 deactivation sent, 0 idle (also for an
  // id outside the table).
  virtual uint32_t DataContextState(uint32_t context_id) {
    (void)context_id;
    return 0;
  }
  // The core's card-reader mode flag: set when "AT@CR" succeeded (the SIM is lent to a
  // SIM-access client), cleared when the SIM is given back.
  virtual bool SimAccessMode() { return false; }
  virtual void SetSimAccessMode(bool on) { (void)on; }
  // Asks the board's reset service to restart the modem; false when it could not be asked.
  virtual bool ResetRadio() { return false; }
  // Raises a critical error of the driver, as the core does (every family hears it).
  virtual void RaiseCriticalError(uint32_t id) { (void)id; }
  // Sets or clears the core's radio-off flag.
  virtual void SetRadioOff(bool off) { (void)off; }
  virtual uint32_t ExecuteSync(const std::string& text, const std::function<uint32_t(const std::string&)>& parse) {
    (void)text;
    (void)parse;
    return 0x80004005;
  }
  // The suspend switch ("EnableDeactivatePDP" is 1), as the settings watcher last set it.
  virtual bool DeactivateInSuspend() { return false; }
  // The registered network's numeric code (MCC x 100 + MNC or MCC x 1000 + MNC; 0: none).
  virtual uint32_t CurrentPlmn() { return 0; }
  // Clients asked for the location updates (0x00040008) of the registration reports.
  virtual bool LocationReports() { return false; }
  // Hands a provisioning document to the platform's configuration manager: its answer document,
  // nothing when the manager cannot be reached or refuses the document.
  virtual std::optional<std::string> ProcessConfigDocument(const std::string& document) {
    (void)document;
    return std::nullopt;
  }
};

// The system power transitions a family follows: the system suspends, or it is back on after a
// suspend (the driver's power monitor tells each transition once).
enum class PowerTransition { kSuspend, kWake };

// A command that has its answer, as the completion shows it to the families.
struct CompletedCommand {
  uint32_t api_id = kNoApiId;
  uint32_t options = 0;
  std::string_view text;
};

// One RIL function a family serves: the IOCTL index (code 0x03000000 + 4 x index), its name for
// traces, the check of its input, and the handler, which returns the command id or an HRESULT.
struct DispatchRow {
  uint32_t index;
  const char* name;
  InputRule input;
  uint32_t size;
  uint32_t (*handle)(class Family& family, FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                     const uint8_t* in, uint32_t in_size);
};

class Family {
 public:
  virtual ~Family() = default;
  virtual const char* Name() const = 0;
  // Reads the family's switches; called once at driver start, before any command runs.
  virtual void Configure(FamilyContext& context) = 0;
  // The family's dispatch rows, ordered by index.
  virtual std::span<const DispatchRow> Rows() const { return {}; }
  // What the family's rows answer a handle that the emergency state refuses (E_FAIL by default).
  virtual uint32_t RefusedHandleResult() const { return 0x80004005; }
  // False for the rows (by index) that any handle may use while another holds the emergency state.
  virtual bool ChecksEmergency(uint32_t index) const {
    (void)index;
    return true;
  }
  // Runs on the command thread before a command goes to the modem: text to answer it with, as
  // the modem would have answered, or nothing to send it.
  virtual std::optional<std::string> AnswerWithoutModem(FamilyContext&, const CompletedCommand&) {
    return std::nullopt;
  }
  // Runs on the command thread for every completed command right after its parser, before the
  // command's notification goes out: the family may turn the answer into another one.
  virtual void OnAnswered(FamilyContext& context, const CompletedCommand& command, Response& answer) {
    (void)context;
    (void)command;
    (void)answer;
  }
  // Runs on the command thread for every completed command, after its parser and before the
  // result is delivered; the family may keep state from it or change the answer.
  virtual void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) = 0;
  // A critical error of the driver (0xA007 the modem no longer answers, 0xA009 it restarted by
  // itself), on the thread that raised it.
  virtual void OnCriticalError(FamilyContext& context, uint32_t id) {
    (void)context;
    (void)id;
  }
  // Runs on the SIM-ready thread once the SIM's identity read is queued; may block reading SIM
  // files (FamilyContext::ExecuteSync). The SIM start goes on when every family has returned.
  virtual void OnSimReady(FamilyContext& context) { (void)context; }
  // Runs on the reader thread for every unsolicited result before it is broadcast: the family may
  // change its data, add notifications or keep it from the clients (`no_broadcast`).
  virtual void OnUnsolicited(FamilyContext& context, Response& result) {
    (void)context;
    (void)result;
  }
  // A maker IOCTL without a dispatch index (0x03002800 and 0x03002804, the registration reports):
  // the HRESULT that the driver answers, or nothing when the family does not serve the code.
  virtual std::optional<uint32_t> MakerIoctl(FamilyContext& context, uint32_t code) {
    (void)context;
    (void)code;
    return std::nullopt;
  }
  // The device-specific codes (the first word of a RIL_DevSpecific record, index 105) that this
  // family serves in place of the device-specific family; `ServeDevSpecific` answers them (the
  // command id or an HRESULT), after the emergency check.
  virtual bool ServesDevSpecificCode(uint32_t code) const {
    (void)code;
    return false;
  }
  virtual uint32_t ServeDevSpecific(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t code,
                               const uint8_t* in, uint32_t in_size) {
    (void)context;
    (void)handle;
    (void)code;
    (void)in;
    (void)in_size;
    return 0x80004001;
  }
  // Runs once at driver stop, after the command queue was emptied and the command and reader
  // threads ended (a blocking read no longer waits): the family ends the threads it started,
  // so that none of them uses the context once this returns.
  virtual void OnStop(FamilyContext& context) { (void)context; }
  // A system power transition, on the driver's power-monitor thread.
  virtual void OnPowerTransition(FamilyContext& context, PowerTransition transition) {
    (void)context;
    (void)transition;
  }
};

}  // namespace ril
