/*
 * Adapts a narrow interface to one RilDriver, mostly by forwarding with some arguments fixed.
 * Command requests with an owner end in the driver's QueueCmd, and ownerless ones in
 * QueueInternalCmd; ExecuteSync instead runs a command through SyncCommandContext and returns its
 * result to the calling thread. Requests that need the board services first check that there are
 * any, and each has its own answer for when there are none. Shared state sits outside this class:
 * flags in the driver, read and cleared atomically, and a call-state word in the driver globals
 * that other drivers also change. ExecuteSync is refused on the driver's own thread.
 */
#include "radio/ril/driver/src/family_context.h"

#include <string>

#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "radio/ril/driver/board.h"
#include "radio/ril/driver/sync_command.h"

namespace ril {
namespace {

// Two-way mapping: a hive other than kCurrentUser lands in the local machine root.
Root RootOf(Hive hive) { return hive == Hive::kCurrentUser ? Root::kCurrentUser : Root::kLocalMachine; }

// The call-state word of the driver-globals block shared with the board drivers; read and
// written one byte at a time, as the block gives no alignment.
constexpr size_t kCallStateOffset = 0x164;

// Builds the word with the lowest address as the lowest byte, whatever the CPU's byte order: bytes
// 00 02 20 00 give 0x00200200. Each byte load is atomic, but the four together are not, so a
// change made between two loads can show up in part.
uint32_t ReadCallState() {
  auto* bytes = static_cast<uint8_t*>(platform::DriverGlobals()) + kCallStateOffset;
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(__atomic_load_n(bytes + i, __ATOMIC_SEQ_CST)) << (8 * i);
  return word;
}

// Only the bits asked for change, a byte at a time and each byte atomically: the headset driver
// changes its own bits of the same word (0x200, 0x200000) at any moment.
void ChangeCallStateBits(uint32_t clear, uint32_t set) {
  auto* bytes = static_cast<uint8_t*>(platform::DriverGlobals()) + kCallStateOffset;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<uint8_t>(clear >> (8 * i));
    const auto s = static_cast<uint8_t>(set >> (8 * i));
    // A byte with nothing to change is not written at all. Clearing 0x200, for example, touches
    // byte 1 alone, with c = 0x02.
    if (c == 0 && s == 0) continue;
    uint8_t old = __atomic_load_n(bytes + i, __ATOMIC_SEQ_CST);
    // A failed exchange reloads old with the byte's current value, so the next try is computed
    // from what another writer just stored and its bits survive. Set is applied after clear, so a
    // bit in both masks ends up set: old 0x03 with c 0x01 and s 0x04 gives 0x06.
    while (!__atomic_compare_exchange_n(bytes + i, &old, static_cast<uint8_t>((old & ~c) | s), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    }
  }
}

}  // namespace

bool DriverFamilyContext::QueueCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                                   uint32_t api_id, ResponseParser parse,
                                   std::optional<NotificationData> notification, uint32_t& id) {
  return driver_.QueueCmd(owner, std::move(text), options, api_id, std::move(parse), std::move(notification), id);
}

// Has neither an owner nor a notification, and no id comes back; the reply can reach the caller
// only through parse.
bool DriverFamilyContext::QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                                        ResponseParser parse) {
  return driver_.QueueInternalCmd(api_id, std::move(text), options, timeout_ms, std::move(parse), std::nullopt, 0, 0,
                                  0);
}

// Same driver call as QueueCmd, but context_id is the last parameter, so the ones before it must
// be spelled out: no timeout value (0), no second part and another 0.
bool DriverFamilyContext::QueueDataModeCmd(const std::shared_ptr<ClientHandle>& owner, std::string text,
                                           uint32_t options, uint32_t api_id, ResponseParser parse,
                                           std::optional<NotificationData> notification, uint32_t context_id,
                                           uint32_t& id) {
  return driver_.QueueCmd(owner, std::move(text), options, api_id, std::move(parse), std::move(notification), id, 0,
                          {}, 0, context_id);
}

// Passes no parser, so the caller gets no look at the response text; the result says only how the
// queueing went.
bool DriverFamilyContext::QueueInternalDataModeCmd(uint32_t api_id, std::string text, uint32_t options,
                                                   uint32_t timeout_ms, uint32_t context_id) {
  return driver_.QueueInternalCmd(api_id, std::move(text), options, timeout_ms, nullptr, std::nullopt, 0, 0, 0,
                                  context_id);
}

uint32_t DriverFamilyContext::DataContextState(uint32_t context_id) { return driver_.DataContextState(context_id); }

void DriverFamilyContext::Broadcast(uint32_t code, std::string_view data) { driver_.Broadcast(code, data); }

std::optional<uint32_t> DriverFamilyContext::GetDword(Hive hive, const std::string& key, const std::string& name) {
  return driver_.Settings().GetDword(RootOf(hive), key, name);
}

std::optional<std::string> DriverFamilyContext::GetString(Hive hive, const std::string& key, const std::string& name) {
  return driver_.Settings().GetString(RootOf(hive), key, name);
}

bool DriverFamilyContext::SetDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) {
  return driver_.Settings().SetDword(RootOf(hive), key, name, value);
}

void DriverFamilyContext::Trace(std::string_view line) { driver_.TraceLine(line); }

uint32_t DriverFamilyContext::Now() { return platform::TickCount(); }

std::string DriverFamilyContext::CurrentImsi() { return driver_.CurrentImsi(); }

bool DriverFamilyContext::ImsiMatched() { return driver_.ImsiMatched(); }

void DriverFamilyContext::SetNamedEvent(const std::u16string& name) {
  // Creates the event, or opens it if the name already exists. A new one is auto-reset and starts
  // unsignalled. Closing the handle right after the signal is harmless for a listener holding its
  // own handle; if nobody holds one, the event vanishes together with its signal.
  if (HANDLE event = CreateEvent(nullptr, FALSE, FALSE, name.c_str())) {
    SetEvent(event);
    CloseHandle(event);
  }
}

bool DriverFamilyContext::QueueCmdWithTimeout(const std::shared_ptr<ClientHandle>& owner, std::string text,
                                              uint32_t options, uint32_t api_id, ResponseParser parse,
                                              std::optional<NotificationData> notification, uint32_t timeout_ms,
                                              uint32_t& id) {
  return driver_.QueueCmd(owner, std::move(text), options, api_id, std::move(parse), std::move(notification), id,
                          timeout_ms);
}

// Answers a client without queueing a command: the result is sent under a fresh command id, and
// that id is returned just as for a queued command. Notify runs before the caller has the id. With
// no owner, or one that is no longer open, no id is used up and 0 is returned.
uint32_t DriverFamilyContext::AnswerAtOnce(const std::shared_ptr<ClientHandle>& owner, std::string_view data) {
  if (!owner || !owner->open) return 0;
  uint32_t id = driver_.NextCommandId();
  owner->Notify(kResultOk, id, data);
  return id;
}

bool DriverFamilyContext::IsEmergencyClient(const std::shared_ptr<ClientHandle>& owner) {
  return owner && owner->emergency;
}

uint32_t DriverFamilyContext::PhoneInfo(uint32_t item) { return driver_.PhoneInfo().Get(item); }

void DriverFamilyContext::SetPhoneInfo(uint32_t item, uint32_t value) { driver_.PhoneInfo().Set(item, value); }

// Reads and clears the switch in one atomic step, so a switch set once is seen as true by a single
// caller even when two ask together.
bool DriverFamilyContext::TakeSwitch(CoreSwitch which) {
  FamilyFlags& flags = driver_.Flags();
  switch (which) {
    case CoreSwitch::kToolkitDial: return flags.toolkit_dial.exchange(false);
    case CoreSwitch::kToolkitHangup: return flags.quick_hangup.exchange(false);
    case CoreSwitch::kMakerUssd: return flags.cancel_ussd.exchange(false);
  }
  return false;
}

void DriverFamilyContext::ChangeCallState(uint32_t clear, uint32_t set) {
  // Keeps two changes made through this object from interleaving when their masks span several
  // bytes. Other drivers do not take this mutex; against them the per-byte exchange does the work,
  // and CallState reads without it.
  std::lock_guard lock(call_state_mutex_);
  ChangeCallStateBits(clear, set);
}

uint32_t DriverFamilyContext::CallState() { return ReadCallState(); }

uint32_t DriverFamilyContext::Timeout(CoreTimeout which) {
  struct Row {
    const char* name;
    uint32_t fallback;
  };
  // Indexed by the numeric value of CoreTimeout, so the rows must stay in the enum's order and a
  // new enumerator needs its row here.
  static constexpr Row kRows[] = {
      {"TimeoutCmdInit", 20000}, {"TimeoutCmdNoOp", 10000}, {"TimeoutCmdOnline", 10000}, {"TimeoutAPIDefault", 10000}};
  const Row& row = kRows[static_cast<size_t>(which)];
  // The fallback applies only when no value is read; a stored 0 is returned as 0.
  return driver_.Settings().GetDword(Root::kLocalMachine, kKeyRil, row.name).value_or(row.fallback);
}

bool DriverFamilyContext::SetString(Hive hive, const std::string& key, const std::string& name,
                                    const std::string& value) {
  return driver_.Settings().SetString(RootOf(hive), key, name, value);
}

bool DriverFamilyContext::DeleteKey(Hive hive, const std::string& key) {
  return driver_.Settings().DeleteKey(RootOf(hive), key);
}

bool DriverFamilyContext::DeleteValue(Hive hive, const std::string& key, const std::string& name) {
  return driver_.Settings().Delete(RootOf(hive), key, name);
}

bool DriverFamilyContext::QueueInternalWithNotification(uint32_t api_id, std::string text, uint32_t options,
                                                        uint32_t timeout_ms, ResponseParser parse,
                                                        NotificationData notification) {
  return driver_.QueueInternalCmd(api_id, std::move(text), options, timeout_ms, std::move(parse),
                                  std::move(notification), 0, 0, 0);
}

uint32_t DriverFamilyContext::RestartSession() { return driver_.RestartSession(); }

bool DriverFamilyContext::RadioOff() { return driver_.RadioOff(); }

bool DriverFamilyContext::ResetRadio() {
  BoardServices* board = driver_.BoardHost();
  // Preset so that the trace line below has a defined number when there is no board to ask; it
  // then reports error 50.
  uint32_t error = 50;
  if (board && board->ResetRadio(error)) return true;
  driver_.TraceLine("[RIL]Radio reset request failed, error " + std::to_string(error) + "\r\n");
  return false;
}

std::optional<std::string> DriverFamilyContext::KeptPin() { return driver_.CachedPin(); }

// Adds kOptTwoPart itself, so callers need not set it, and the flag always travels with the second
// text. The 0 before that text is the timeout argument.
bool DriverFamilyContext::QueueCmdWithPart2(const std::shared_ptr<ClientHandle>& owner, std::string text,
                                            std::string second_part, uint32_t options, uint32_t api_id,
                                            ResponseParser parse, std::optional<NotificationData> notification,
                                            uint32_t& id) {
  return driver_.QueueCmd(owner, std::move(text), options | kOptTwoPart, api_id, std::move(parse),
                          std::move(notification), id, 0, std::move(second_part));
}

bool DriverFamilyContext::SimDoorOpen() {
  // The local shared_ptr keeps the board services alive until the call is over, even if the driver
  // drops its own reference meanwhile. Without board services the door counts as closed.
  std::shared_ptr<BoardServices> board = driver_.board_services_;
  bool open = board && board->SimDoorOpen();
  driver_.Trace("<RIL>SIM door %s\r\n", open ? "open" : "closed");
  return open;
}

bool DriverFamilyContext::EnableSimDoorDetection() {
  std::shared_ptr<BoardServices> board = driver_.board_services_;
  driver_.Trace("<RIL>SIM door detection on\r\n");
  return board && board->SetSimDoorDetection(true);
}

// Checks before sleeping, so a shell that is ready costs no delay. With max_steps 3 there are four
// checks and three sleeps of 2000 ms, then false; with 0 there is a single check. Without board
// services there is nothing to wait for and the answer is true.
bool DriverFamilyContext::WaitForShell(uint32_t max_steps) {
  std::shared_ptr<BoardServices> board = driver_.board_services_;
  for (uint32_t step = 0; board && !board->ShellReady(); ++step) {
    if (step == max_steps) return false;
    platform::SleepMs(2000);
  }
  return true;
}

bool DriverFamilyContext::StartProgram(const std::u16string& program, const std::u16string& arguments) {
  return driver_.StartProgram(program, arguments);
}

bool DriverFamilyContext::SendKey(uint8_t virtual_key, bool key_up) {
  std::shared_ptr<BoardServices> board = driver_.board_services_;
  uint32_t error = 0;
  // The error code is dropped; callers learn only success or failure.
  return board && board->SendKey(virtual_key, key_up, error);
}

std::optional<std::string> DriverFamilyContext::GetMultiString(Hive hive, const std::string& key,
                                                               const std::string& name) {
  return driver_.Settings().GetMultiString(RootOf(hive), key, name);
}

bool DriverFamilyContext::SetMultiString(Hive hive, const std::string& key, const std::string& name,
                                         const std::string& value) {
  return driver_.Settings().SetMultiString(RootOf(hive), key, name, value);
}

// 1 (a SIM) until the SIM type has been read.
uint32_t DriverFamilyContext::SimType() { return driver_.SimType() ? driver_.SimType() : 1; }

uint32_t DriverFamilyContext::AccessTechnology() { return driver_.Flags().access_technology.load(); }

// Fetches the value and resets it to 0 in one step, so a report stored between the two cannot be
// lost and none is handed out twice.
uint32_t DriverFamilyContext::TakeDisconnectReport() { return driver_.Flags().disconnect_report.exchange(0); }

// Caller pointers are checked against the caller's memory of the IOCTL in progress before a byte
// is read (the host's call context, through the board services).
namespace {
// Null means the range cannot be used. A null pointer is turned away before the board is asked.
const void* MapCaller(RilDriver& driver, uint64_t pointer, uint32_t length) {
  const void* p = reinterpret_cast<const void*>(static_cast<uintptr_t>(pointer));
  if (!p) return nullptr;
  BoardServices* board = driver.BoardHost();
  return board ? board->MapCallerMemory(p, length) : p;
}
}  // namespace

std::optional<std::string> DriverFamilyContext::CallerBytes(uint64_t pointer, uint32_t length) {
  // Zero length succeeds without looking at the pointer, so even a null one yields an empty
  // string. Failure is nullopt, which callers can tell apart from empty.
  if (length == 0) return std::string();
  const void* mapped = MapCaller(driver_, pointer, length);
  if (!mapped) return std::nullopt;
  return std::string(static_cast<const char*>(mapped), length);
}

// Copies a zero-terminated text of unknown length. The range grows one byte at a time, so text
// that ends just before the caller's memory does is still accepted, and only the newest byte needs
// testing. The limit includes the terminator: with limit 4, "abc" is returned at n = 4, while
// "abcd" gives nullopt.
std::optional<std::string> DriverFamilyContext::CallerText(uint64_t pointer, uint32_t limit) {
  for (uint32_t n = 1; n <= limit; ++n) {
    const auto* mapped = static_cast<const char*>(MapCaller(driver_, pointer, n));
    if (!mapped) return std::nullopt;
    if (mapped[n - 1] == '\0') return std::string(mapped, n - 1);
  }
  return std::nullopt;
}

bool DriverFamilyContext::WaveMessage(uint32_t message, uint32_t parameter) {
  BoardServices* board = driver_.BoardHost();
  if (!board) return false;
  // The ril:: prefix is required: inside this method the plain name finds the method, not the
  // record type.
  ril::WaveMessage record;
  record.message = message;
  record.parameter1 = parameter;
  uint32_t error = 0;
  if (board->SendWaveMessage(record, error)) return true;
  driver_.TraceLine("<RIL>WAV1: message " + std::to_string(message) + " failed, error " + std::to_string(error) +
                    "\r\n");
  return false;
}

void DriverFamilyContext::PowerPolicyNotify(uint32_t message, uint32_t data) {
  if (BoardServices* board = driver_.BoardHost()) board->NotifyPowerPolicy(message, data);
}

void DriverFamilyContext::ResetIdleTimer() {
  if (BoardServices* board = driver_.BoardHost()) board->ResetIdleTimer();
}

// Without board services the system is taken to be powered on.
bool DriverFamilyContext::SystemPowerOn() {
  BoardServices* board = driver_.BoardHost();
  return !board || board->SystemPowerOn();
}

std::optional<std::string> DriverFamilyContext::ProcessConfigDocument(const std::string& document) {
  BoardServices* board = driver_.BoardHost();
  if (!board) return std::nullopt;
  // The documents are plain ASCII; an answer's other characters matter to no caller.
  auto answer = board->ProcessConfigDocument(std::u16string(document.begin(), document.end()));
  if (!answer) return std::nullopt;
  std::string narrow;
  narrow.reserve(answer->size());
  // One output character per UTF-16 unit, so the length is kept; a character stored as a surrogate
  // pair becomes two question marks.
  for (char16_t ch : *answer) narrow.push_back(ch < 0x80 ? static_cast<char>(ch) : '?');
  return narrow;
}

uint32_t DriverFamilyContext::SubmitPush(const std::string& header, const std::string& body,
                                         const std::u16string& source) {
  BoardServices* board = driver_.BoardHost();
  return board ? board->SubmitPush(header, body, source) : 0x8000FFFF;
}

FamilyContext::AudioLevels DriverFamilyContext::GetAudioLevels() {
  FamilyFlags& flags = driver_.Flags();
  // Three separate loads in the field order of AudioLevels, not one snapshot: a level change
  // running at the same time may be seen half done.
  return {flags.tx_gain.load(), flags.downlink_level.load(), flags.rx_gain.load()};
}

// Keeps the level as requested and its mapped counterpart; the caller does the mapping, and both
// must be passed together to stay in step.
void DriverFamilyContext::SetDownlinkLevel(uint32_t level, uint32_t mapped) {
  driver_.Flags().downlink_level = level;
  driver_.Flags().rx_gain = mapped;
}

void DriverFamilyContext::SetUplinkLevel(uint32_t level) { driver_.Flags().tx_gain = level; }

namespace {

// Lets a plain function serve as the response parser of a synchronous command: the base class
// calls Parse, and its value is the function's.
class FunctionCommand : public SyncCommandContext {
 public:
  explicit FunctionCommand(const std::function<uint32_t(const std::string&)>& parse) : parse_(parse) {}

 protected:
  uint32_t Parse(const std::string& response) override { return parse_(response); }

 private:
  // A reference, not a copy: the function must outlive the command. ExecuteSync meets this, as its
  // command is a local that ends before the parameter does.
  const std::function<uint32_t(const std::string&)>& parse_;
};

}  // namespace

// Minutes to add to local time to get UTC, including the seasonal part now in force: Bias 480 with
// DaylightBias -60 gives 420 in summer. A zone without seasonal change uses Bias alone, and a
// failed query gives 0.
int32_t DriverFamilyContext::TimeZoneBiasMinutes() {
  TIME_ZONE_INFORMATION zone{};
  DWORD id = GetTimeZoneInformation(&zone);
  if (id == TIME_ZONE_ID_DAYLIGHT) return zone.Bias + zone.DaylightBias;
  if (id == TIME_ZONE_ID_STANDARD) return zone.Bias + zone.StandardBias;
  return id == TIME_ZONE_ID_UNKNOWN ? zone.Bias : 0;
}

uint32_t DriverFamilyContext::ExecuteSync(const std::string& text,
                                          const std::function<uint32_t(const std::string&)>& parse) {
  // Refused before the command is built, so on the driver's thread neither is the text sent nor
  // parse called.
  if (driver_.OnDriverThread()) return kHrFail;
  FunctionCommand command(parse);
  // A SIM-ready pass gives up its read when told to end: the command thread may be joining it.
  return command.Execute(driver_, text, [this] { return driver_.SimReadyPassEnding(); });
}

}  // namespace ril
