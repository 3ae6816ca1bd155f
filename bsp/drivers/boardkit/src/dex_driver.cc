/*
 * Carries commands to the modem processor through a shared exchange block, with one command posted
 * at a time. An IOCTL is checked and turned into a command word, queued in a slot of a shared
 * table and polled to its end by the calling thread, whose polls also move other slots along.
 * IOCTLs run one at a time under section_, but the interrupt thread sends its restart command
 * without it, so the slot table and the exchange words are guarded by IrqMask instead. Start comes
 * before any IOCTL, since it maps the windows that all of this works on.
 */
#include "bsp/boardkit/dex_driver.h"

#include <cstring>

#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_ioctl.h"
#include "hardware/board/areas.h"
#include "hardware/board/bus.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/memory_map.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace bsp::dex {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kSysIntr = board::kSysIntrDataExchanger;
// 21 checks with 200 ms after each: Restart waits about 4.2 seconds before it gives up.
constexpr uint32_t kRestartWaits = 21;
constexpr uint32_t kRestartPollMs = 200;
constexpr uint32_t kRestartRetryMs = 5000;

// Exchange block words.
constexpr uint32_t kPosted = 0x00;
constexpr uint32_t kStatus = 0x04;
constexpr uint32_t kRequest = 0x08;
constexpr uint32_t kCompletion = 0x0C;
constexpr uint32_t kArgument = 0x20;
constexpr uint32_t kResponse = 0x24;
constexpr uint32_t kVoltage = 0x30;

// Slot record fields.
enum Field : uint32_t { kState, kPrevious, kNext, kWord, kSlotStatus, kSlotArgument, kSlotResponse };
// The first three values are also the number of the header word that holds the list's head: a slot
// in state 1 is on the list that header 1 starts. kStatePosted lies outside that range because a
// posted slot is on no list; header 3 names it instead.
constexpr uint32_t kStateFree = 0, kStatePending = 1, kStateDone = 2, kStatePosted = kNone;
constexpr uint32_t kHeaderCurrent = 3;

constexpr uint32_t kStatusHasResponse = 0x100;
constexpr uint32_t kStatusRefused = 0x200;

#define DEX_TRACE(...) BSP_TRACE(0, ::bsp::kLevelAlways, (__VA_ARGS__))

// Copied bytewise, because a caller's buffer need not be aligned for a 32-bit read.
uint32_t Word(const BYTE* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

DexDriver::DexDriver(DexSettings settings) : settings_(settings) {}

// The thread goes first, since it waits on both events and calls InterruptDone. If Start failed at
// the events there is no thread to join, and whichever event was created is still closed.
DexDriver::~DexDriver() {
  if (thread_.joinable()) {
    SetEvent(stop_event_);
    thread_.join();
  }
  InterruptDisable(kSysIntr);
  if (interrupt_event_) CloseHandle(interrupt_event_);
  if (stop_event_) CloseHandle(stop_event_);
}

bool DexDriver::Start() {
  // The empty last entry ends the list. The exchange window is 0x34 bytes long so that it just
  // covers its highest word, kVoltage at 0x30.
  const AddressWindow windows[] = {
      {&globals_, board::kDriverGlobalsAddress, 4},
      {&exchange_, board::kModemPageAddress + board::kModemExchangeBlock, 0x34},
      {&gpio_d_, board::kGpioBlockD, 620},
      {&gpio_c_, board::kGpioBlockC, 1288},
      {&gpio_b_, board::kGpioBlockB, 2224},
      {&gpio_a_, board::kGpioBlockA, 3188},
      {&slots_, board::kDexSlotTableAddress, board::kDexSlotTableBytes},
      {nullptr, 0, 0},
  };
  DEX_TRACE("dwTotalSize=0x%x\r\n", GetMappedWindowSize(windows));
  if (!AssignAddress(windows)) DEX_TRACE("AssignAddress ERROR\r\n");
  DEX_TRACE("[D:DEX] pDriverGlobals=0x%x\r\n", globals_.address);
  DEX_TRACE("[D:DEX] pDataExchanger=0x%x\r\n", exchange_.address);

  DEX_TRACE("+DEX_Init_fcn\r\n");
  // Zeroing makes kRequest and kCompletion equal, which Pump reads as nothing outstanding. The
  // slot table is not written here; its lists are used as they stand.
  for (uint32_t offset : {kPosted, kStatus, kRequest, kCompletion, kArgument, kResponse}) {
    exchange_.Write32(offset, 0);
  }
  interrupt_event_ = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  // Manual reset, so a stop request stays visible to both waits of InterruptThread. The interrupt
  // event resets itself with each wake.
  stop_event_ = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (interrupt_event_ == nullptr || stop_event_ == nullptr) return false;
  if (!InterruptInitialize(kSysIntr, interrupt_event_, nullptr, 0)) {
    DEX_TRACE("InterruptInitialize Failed: SYSINTR_DATA_EXCHANGER %d(%x)\r\n", kSysIntr, 0);
  }
  thread_ = std::thread([this] { InterruptThread(); });
  std::memset(cached_, 0, sizeof cached_);
  DEX_TRACE("-DEX_Init_fcn\r\n");
  return true;
}

// ---- slot table ------------------------------------------------------------------------------

uint32_t DexDriver::Header(uint32_t which) const { return slots_.Read32(4 * which); }
void DexDriver::SetHeader(uint32_t which, uint32_t value) const { slots_.Write32(4 * which, value); }
// The table is four header words followed by seven words for each slot, in the order of Field.
// Field kWord (3) of slot 2 is word 4 + 14 + 3 = 21, at byte offset 84.
uint32_t DexDriver::Slot(uint32_t index, uint32_t field) const {
  return slots_.Read32(4 * (4 + 7 * index + field));
}
void DexDriver::SetSlot(uint32_t index, uint32_t field, uint32_t value) const {
  slots_.Write32(4 * (4 + 7 * index + field), value);
}
// A slot number read from the shared table is used only when it names a slot of the table.
bool DexDriver::ValidIndex(uint32_t index) const { return index < board::kMaxDexSlots; }

// Joins the neighbours of a slot and clears its own links: with 3, 7, 9 on a list, taking out 7
// makes 9 the next of 3 and 3 the previous of 9. kState keeps its old value, so the caller must
// set it, or push the slot onto a list, under the same IrqMask.
void DexDriver::Unlink(uint32_t index) const {
  const uint32_t list = Slot(index, kState);
  const uint32_t previous = Slot(index, kPrevious);
  const uint32_t next = Slot(index, kNext);
  if (ValidIndex(previous)) {
    SetSlot(previous, kNext, next);
  } else if (list <= kStateDone && Header(list) == index) {
    SetHeader(list, next);
  }
  if (ValidIndex(next)) SetSlot(next, kPrevious, previous);
  SetSlot(index, kPrevious, kNone);
  SetSlot(index, kNext, kNone);
}

// The slot must be on no list, because its links are overwritten without being followed. A header
// that names no valid slot counts as an empty list.
void DexDriver::PushHead(uint32_t list, uint32_t index) const {
  const uint32_t head = Header(list);
  SetSlot(index, kState, list);
  SetSlot(index, kPrevious, kNone);
  SetSlot(index, kNext, ValidIndex(head) ? head : kNone);
  if (ValidIndex(head)) SetSlot(head, kPrevious, index);
  SetHeader(list, index);
}

// Execute queues at the tail and Pump takes from the head, so commands are posted in the order
// they came.
void DexDriver::AppendTail(uint32_t list, uint32_t index) const {
  uint32_t tail = Header(list);
  if (!ValidIndex(tail)) {
    PushHead(list, index);
    return;
  }
  // The walk is bounded so that a corrupt table cannot hold the driver in a loop.
  for (uint32_t steps = 0; steps < board::kMaxDexSlots && ValidIndex(Slot(tail, kNext)); ++steps) {
    tail = Slot(tail, kNext);
  }
  SetSlot(tail, kNext, index);
  SetSlot(index, kState, list);
  SetSlot(index, kPrevious, tail);
  SetSlot(index, kNext, kNone);
}

// One step of the exchange: collects a finished command, then posts the next one if none is in
// flight, so a single call can do both. kRequest counts posts, and a command is finished when
// kCompletion has caught up: after a post moves kRequest from 4 to 5, the slot stays current until
// kCompletion reads 5. Only equality is tested, so the counter's wrap to 0 needs no special case.
// Execute calls this with an IrqMask already held, so the masks have to nest.
void DexDriver::Pump() const {
  IrqMask irq;
  const uint32_t current = Header(kHeaderCurrent);
  if (ValidIndex(current) && exchange_.Read32(kCompletion) == exchange_.Read32(kRequest)) {
    SetSlot(current, kSlotStatus, exchange_.Read32(kStatus));
    SetSlot(current, kSlotResponse, exchange_.Read32(kResponse));
    // Cleared after the copy, so that the next command does not start with this one's status and
    // response.
    exchange_.Write32(kStatus, 0);
    exchange_.Write32(kResponse, 0);
    PushHead(kStateDone, current);
    SetHeader(kHeaderCurrent, kNone);
  }
  const uint32_t pending = Header(kStatePending);
  if (!ValidIndex(Header(kHeaderCurrent)) && ValidIndex(pending)) {
    Unlink(pending);
    SetSlot(pending, kState, kStatePosted);
    SetHeader(kHeaderCurrent, pending);
    // The word and its argument are in place before the counter moves, and the counter moves
    // before the interrupt is raised; otherwise the modem could act on a half-written command.
    exchange_.Write32(kPosted, Slot(pending, kWord));
    exchange_.Write32(kArgument, Slot(pending, kSlotArgument));
    exchange_.Write32(kRequest, exchange_.Read32(kRequest) + 1);
    board::Write32(board::kIpiRegister, 1);
  }
}

// Takes a slot back from whatever stage it reached, since Execute may give up while it is still
// pending or posted. For the posted slot the current header is cleared too; otherwise Pump would
// go on waiting for it and post nothing else.
void DexDriver::FreeSlot(uint32_t index) const {
  IrqMask irq;
  if (Header(kHeaderCurrent) == index) SetHeader(kHeaderCurrent, kNone);
  const uint32_t state = Slot(index, kState);
  if (state <= kStateDone) {
    Unlink(index);
  } else {
    SetSlot(index, kPrevious, kNone);
    SetSlot(index, kNext, kNone);
  }
  PushHead(kStateFree, index);
}

// Queues one command and polls it to its end. Only kCompleted can leave a value other than 0 in
// *response. Pump posts from the head of the queue, so commands queued earlier must finish or be
// given up before this one goes out.
DexResult DexDriver::Execute(const DexCommandWord& word, uint32_t* response) {
  *response = 0;
  DriverGlobals& g = Globals();
  if (word.command == TASK_PMIC_VREG_ON || word.command == TASK_PMIC_VREG_OFF) {
    IrqMask irq;
    // The mask follows what was asked for, before the outcome is known: from 0x5, switching on 0x2
    // gives 0x7, and switching off 0x4 then gives 0x3. IrqMask keeps the load and the store
    // together.
    const uint32_t mask = Load(g.DexVregOnMask);
    Store(g.DexVregOnMask, word.command == TASK_PMIC_VREG_ON ? (mask | word.argument)
                                                             : (mask & ~word.argument));
  }
  // During a restart only the restart command itself gets through; InterruptThread sends it while
  // the flag is still 1.
  if (Load(g.DexRestartPending) == 1 && word.command != TASK_ARM11_RESTART_ARM9) {
    DEX_TRACE("ERROR : DEXCMD_STATUS_COMMAND_ERROR due to ARM9 reset\r\n");
    return DexResult::kCommandError;
  }
  uint32_t slot = kNone;
  {
    IrqMask irq;
    slot = Header(kStateFree);
    if (!ValidIndex(slot)) {
      DEX_TRACE("ERROR : DEXCMD_STATUS_NO_EMPTY_SLOT\r\n");
      return DexResult::kNoSlot;
    }
    Unlink(slot);
    SetSlot(slot, kWord, PostedWord(word));
    SetSlot(slot, kSlotArgument, word.argument);
    SetSlot(slot, kSlotStatus, 0);
    SetSlot(slot, kSlotResponse, 0);
    AppendTail(kStatePending, slot);
  }
  DexResult result = DexResult::kTimeout;
  uint32_t polls = 0;
  // The limit counts polls, not time. The mask lasts for one turn of the loop, so the interrupt
  // thread can queue and pump between two polls.
  while (polls < settings_.poll_limit) {
    ++polls;
    IrqMask irq;
    Pump();
    if (Slot(slot, kState) == kStateDone) {
      const uint32_t status = Slot(slot, kSlotStatus);
      if (status & kStatusRefused) {
        result = DexResult::kCommandError;
      } else {
        result = DexResult::kCompleted;
        // Without the response bit the slot's response word is ignored and the caller sees 0.
        if (status & kStatusHasResponse) *response = Slot(slot, kSlotResponse);
      }
      break;
    }
  }
  switch (result) {
    case DexResult::kCompleted:
      DEX_TRACE("DEX_CMD_STATUS_COMPLETE\r\n");
      break;
    case DexResult::kCommandError:
      DEX_TRACE("ERROR : DEXCMD_STATUS_COMMAND_ERROR\r\n");
      break;
    case DexResult::kTimeout:
      DEX_TRACE("ERROR : DEXCMD_STATUS_TIMEOUT\r\n");
      break;
    case DexResult::kNoSlot:
      break;
  }
  // A time-out ends here as well; without this the slot would never return to the free list.
  FreeSlot(slot);
  DEX_TRACE("DEXCORE:loop=%d\r\n", polls);
  return result;
}

// ---- IOCTLs ----------------------------------------------------------------------------------

BOOL DexDriver::IoControl(DWORD code, BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                          DWORD* actual_out) {
  DEX_TRACE("+DEX_IOControl\r\n");
  const BOOL previous_mode = SetKMode(TRUE);
  BOOL result = FALSE;
  {
    std::lock_guard lock(section_);
    // Both votes are cast inside the section. Outside it, one caller's FALSE could fall in the
    // middle of another caller's command.
    TcxoVote(kTcxoDataExchange, TRUE);
    result = Handle(code, in, in_length, out, out_length, actual_out);
    TcxoVote(kTcxoDataExchange, FALSE);
  }
  SetKMode(previous_mode);
  DEX_TRACE("-DEX_IOControl\r\n");
  return result;
}

namespace {

struct OnOffRow {
  DWORD code;
  uint8_t on_command;  // off is on_command + 1
  const char* what;
};
// The motor row has no name; the null makes OnOff use the motor's own trace texts.
constexpr OnOffRow kOnOff[] = {
    {IOCTL_DEX_ONOFF_PMIC_WLAN, 2, "PMIC- WLAN"},
    {IOCTL_DEX_ONOFF_PMIC_VIBRATOR, 4, "PMIC- Vibrator"},
    {IOCTL_DEX_ONOFF_PMIC_SIR, 6, "PMIC- SIR"},
    {IOCTL_DEX_ONOFF_PMIC_MAIN_CAMERA, 8, "PMIC- Main Camera"},
    {IOCTL_DEX_ONOFF_PMIC_2ND_CAMERA, 10, "PMIC- 2nd Camera"},
    {IOCTL_DEX_ONOFF_PMIC_MICROSD, 12, "PMIC- MicroSD"},
    {IOCTL_DEX_ONOFF_PMIC_LCM, 14, "PMIC- LCM"},
    {IOCTL_DEX_ONOFF_PMIC_MDDI, 16, "PMIC- MDDI"},
    {IOCTL_DEX_ONOFF_PMIC_BT, 18, "PMIC- BT"},
    {IOCTL_DEX_ONOFF_VIBRATOR_MOTOR, 23, nullptr},
};

struct StatusRow {
  DWORD code;
  uint8_t command;
  uint32_t cache;  // index of the cached word, or 5: no cache (the failure is reported)
};
constexpr StatusRow kStatusWords[] = {
    {IOCTL_DEX_GET_MODEM_WORD1, 133, 0}, {IOCTL_DEX_GET_MODEM_WORD2, 134, 1},
    {IOCTL_DEX_GET_MODEM_WORD3, 135, 2}, {IOCTL_DEX_GET_MODEM_WORD4, 136, 3},
    {IOCTL_DEX_GET_MODEM_WORD5, 137, 4}, {IOCTL_DEX_GET_MODEM_WORD6, 144, 5},
    {IOCTL_DEX_GET_MODEM_WORD7, 161, 5},
};

struct WordRow {
  DWORD code;
  uint8_t command;
  const char* name;
};
constexpr WordRow kWordCommands[] = {
    {IOCTL_DEX_SET_AUDIO_PATH, TASK_SET_AUDIO_PATH, "Set Audio Path"},
    {IOCTL_DEX_SET_USB_DPLUS, 27, "Set USB DPlus"},
    {IOCTL_DEX_UPDATE_AUDIO_SETTING, 28, "Update Audio Setting"},
    {IOCTL_DEX_REGISTER_VOCODER_PCM, TASK_REGISTER_VOCODER_PCM, "TASK_REGISTER_VOCODER_PCM"},
    {IOCTL_DEX_DEREGISTER_VOCODER_PCM, TASK_DEREGISTER_VOCODER_PCM, "TASK_DEREGISTER_VOCODER_PCM"},
    {IOCTL_DEX_SET_CLOCK_ON, TASK_SET_CLOCK_ON, "TASK_SET_CLOCK_ON"},
    {IOCTL_DEX_SET_CLOCK_OFF, TASK_SET_CLOCK_OFF, "TASK_SET_CLOCK_OFF"},
};

// Only a time-out is told apart; a refused command and a full slot table both become
// ERROR_GEN_FAILURE.
DWORD ErrorOf(DexResult result) {
  return result == DexResult::kTimeout ? ERROR_TIMEOUT : ERROR_GEN_FAILURE;
}

}  // namespace

// Runs with section_ held. The tables are searched first, then the switch; a code found in neither
// is offered to the shared power IOCTLs before it is refused.
BOOL DexDriver::Handle(DWORD code, BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                       DWORD* actual_out) {
  for (const auto& row : kOnOff) {
    if (row.code == code) return OnOff(in, row.on_command, row.what);
  }
  for (const auto& row : kStatusWords) {
    if (row.code != code) continue;
    if (row.cache < 5) return StatusWord(row.cache, row.command, out, out_length, actual_out);
    return ReportedWord(row.command, out, out_length, actual_out);
  }
  for (const auto& row : kWordCommands) {
    if (row.code == code) return WordCommand(in, in_length, row.command, row.name);
  }
  switch (code) {
    case IOCTL_DEX_ONOFF_PMIC_VREG: {
      if (in == nullptr || in_length < sizeof(DexVregSwitch)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      DexVregSwitch request;
      std::memcpy(&request, in, sizeof request);
      DEX_TRACE(request.on ? "Turn on PMIC VREG[0x%x].\r\n" : "Turn off PMIC VREG[0x%x].\r\n",
                request.vreg_mask);
      uint32_t response = 0;
      const DexResult result = Execute(
          {static_cast<uint8_t>(request.on ? TASK_PMIC_VREG_ON : TASK_PMIC_VREG_OFF), 1, 0,
           request.vreg_mask},
          &response);
      if (result != DexResult::kCompleted) {
        SetLastError(ErrorOf(result));
        return FALSE;
      }
      return TRUE;
    }
    case IOCTL_DEX_SET_PMIC_VREG_VOLTAGE: {
      if (in == nullptr || in_length < sizeof(DexVregVoltage)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      DexVregVoltage request;
      std::memcpy(&request, in, sizeof request);
      {
        // The command's argument names only the regulator, so the voltage travels in an exchange
        // word of its own and must be there before Execute posts the command. section_ keeps
        // another IOCTL from replacing it in between.
        IrqMask irq;
        exchange_.Write32(kVoltage, request.millivolts);
      }
      DEX_TRACE("Set PMIC VREG[0x%x] to Voltage=%d.\r\n", request.vreg, request.millivolts);
      uint32_t response = 0;
      const DexResult result = Execute({TASK_SET_PMIC_VREG_VOLTAGE, 1, 0, request.vreg}, &response);
      if (result != DexResult::kCompleted) {
        SetLastError(ErrorOf(result));
        return FALSE;
      }
      return TRUE;
    }
    case IOCTL_DEX_RESTART_ARM9:
      return Restart();
    case IOCTL_DEX_SEND_COMMAND:
      return SendCommand(in, in_length);
    default: {
      BOOL result = FALSE;
      if (AnswerPowerIoctl(code, in, in_length, out, out_length, actual_out, &power_state_,
                           &result)) {
        return result;
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
}

// The first input byte picks the command: in the WLAN row, whose on_command is 2, a byte other
// than 0 sends 2 and a 0 sends 3.
BOOL DexDriver::OnOff(const BYTE* in, uint8_t on_command, const char* what) {
  if (in == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool on = in[0] != 0;
  if (what != nullptr) {
    DEX_TRACE("%s %s.\r\n", what, on ? "ON" : "OFF");
  } else {
    DEX_TRACE(on ? "Turn on Vibrator Motor.\r\n" : "Turn off Vibrator Motor.\r\n");
  }
  uint32_t response = 0;
  const DexResult result =
      Execute({static_cast<uint8_t>(on ? on_command : on_command + 1), 0, 0, 0}, &response);
  if (result != DexResult::kCompleted) {
    SetLastError(ErrorOf(result));
    return FALSE;
  }
  return TRUE;
}

// A failed command is not reported: the caller gets TRUE and the last value that arrived, or 0 if
// none has since Start cleared the cache. `cache` must be below 5, which Handle checks.
BOOL DexDriver::StatusWord(DWORD cache, uint8_t command, BYTE* out, DWORD out_length,
                           DWORD* actual_out) {
  if (out == nullptr || out_length < 4) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  uint32_t response = 0;
  if (Execute({command, 0, 0, 0}, &response) == DexResult::kCompleted) cached_[cache] = response;
  std::memcpy(out, &cached_[cache], 4);
  if (actual_out) *actual_out = 4;
  return TRUE;
}

// For words without a cache: a failure reaches the caller, and the output stays untouched.
BOOL DexDriver::ReportedWord(uint8_t command, BYTE* out, DWORD out_length, DWORD* actual_out) {
  if (out == nullptr || out_length < 4) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  uint32_t response = 0;
  const DexResult result = Execute({command, 0, 0, 0}, &response);
  if (result != DexResult::kCompleted) {
    SetLastError(ErrorOf(result));
    return FALSE;
  }
  std::memcpy(out, &response, 4);
  if (actual_out) *actual_out = 4;
  return TRUE;
}

BOOL DexDriver::WordCommand(const BYTE* in, DWORD in_length, uint8_t command, const char* name) {
  if (in == nullptr || in_length != 4) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const uint32_t argument = Word(in);
  uint32_t response = 0;
  const DexResult result = Execute({command, 1, 0, argument}, &response);
  if (result != DexResult::kCompleted) {
    DEX_TRACE("%s = [0x%x] FAILED\r\n", name, argument);
    SetLastError(ErrorOf(result));
    return FALSE;
  }
  DEX_TRACE("%s = [0x%x]\r\n", name, argument);
  return TRUE;
}

// The buffer is input and output at once. After the command has been tried the call answers TRUE
// even if it failed, so the caller has to look at `done`, which is 1 only after completion.
// `response` keeps the caller's value unless want_response is set.
BOOL DexDriver::SendCommand(BYTE* in, DWORD in_length) {
  if (in == nullptr || in_length != sizeof(DexCommandRequest)) {
    DEX_TRACE("ERROR:Invalid DEXCOMMAND buffer\r\n");
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Any modem command can be sent this way, so only the board's own drivers may unless the
  // device is set up to allow other processes.
  if (!settings_.remote_raw_commands && GetCallerProcessId() != GetCurrentProcessId()) {
    DEX_TRACE("ERROR:DEXCOMMAND refused for process %u\r\n", GetCallerProcessId());
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DexCommandRequest request;
  std::memcpy(&request, in, sizeof request);
  request.done = 0;
  // The command word holds eight bits of command, so 0x105 would be cut to 0x05 and run as a
  // different one. The record still goes back, with `done` at 0.
  if (request.command >= 256) {
    DEX_TRACE("ERROR:Invalid DEXCOMMAND command(%x)\r\n", request.command);
    std::memcpy(in, &request, sizeof request);
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DexCommandWord word{static_cast<uint8_t>(request.command),
                            static_cast<uint8_t>(request.has_argument ? 1 : 0), 0,
                            request.argument};
  if (word.has_argument) {
    DEX_TRACE("DexCmd(%x,%x)\r\n", request.command, request.argument);
  } else {
    DEX_TRACE("DexCmd(%x)\r\n", request.command);
  }
  uint32_t response = 0;
  if (Execute(word, &response) != DexResult::kCompleted) {
    DEX_TRACE("ERROR:DexCmdFail(%x)\r\n", request.command);
  } else {
    request.done = 1;
    if (request.want_response) {
      request.response = response;
      DEX_TRACE("DexCmdResp(%x,%x)\r\n", request.command, response);
    } else {
      DEX_TRACE("DexCmdResp(%x)\r\n", request.command);
    }
  }
  std::memcpy(in, &request, sizeof request);
  return TRUE;
}

// ---- restart ---------------------------------------------------------------------------------

BOOL DexDriver::Restart() {
  DEX_TRACE("Driver request to restart ARM9...\r\n");
  DriverGlobals& g = Globals();
  // Both words are stored before the thread is woken: a flag stored later could overwrite the 0
  // that ends a quick restart and keep commands shut out. The wait below runs with section_ held,
  // so other IOCTLs queue behind it.
  Store(g.DexRestartState, 1u);
  Store(g.DexRestartPending, 1u);
  SetInterruptEvent(kSysIntr);
  for (uint32_t wait = 0; wait < kRestartWaits; ++wait) {
    if (Load(g.DexRestartPending) == 0) return TRUE;
    Sleep(kRestartPollMs);
  }
  // The flag may have been cleared during the last sleep.
  if (Load(g.DexRestartPending) == 0) return TRUE;
  SetLastError(ERROR_TIMEOUT);
  return FALSE;
}

// Moves a restart along by DexRestartState: 1 asks for it, 2 means the modem took the command, and
// 3, which this class reads but does not store, ends it. The thread must not take section_,
// because Restart holds it while it waits for DexRestartPending to clear.
void DexDriver::InterruptThread() {
  HANDLE notify[4] = {};
  HANDLE ready[4] = {};
  for (int i = 0; i < 4; ++i) {
    notify[i] = CreateEvent(nullptr, FALSE, FALSE, kRestartNotifyEvents[i]);
    ready[i] = CreateEvent(nullptr, FALSE, FALSE, kRestartReadyEvents[i]);
  }
  DriverGlobals& g = Globals();
  const HANDLE waits[] = {stop_event_, interrupt_event_};
  for (;;) {
    // The stop event comes first in the array, so it wins when both are signalled.
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) break;
    if (woke != WAIT_OBJECT_0 + 1) {
      DEX_TRACE("DEX IntEvent wait error. Break DEX IST\r\n");
      break;
    }
    // Acknowledged before the state is read, so an interrupt that arrives during the handling can
    // signal the event again.
    InterruptDone(kSysIntr);
    const uint32_t state = Load(g.DexRestartState);
    if (state == 1) {
      for (HANDLE e : notify) SetEvent(e);
      bool stopping = false;
      for (;;) {
        uint32_t response = 0;
        if (Execute({TASK_ARM11_RESTART_ARM9, 0, 0, 0}, &response) == DexResult::kCompleted) {
          DEX_TRACE("TASK_ARM11_RESTART_ARM9 proceeding\r\n");
          break;
        }
        DEX_TRACE("TASK_ARM11_RESTART_ARM9 failed\r\n");
        // The pause between attempts waits on the stop event, so the destructor's join need not
        // sit out the five seconds.
        if (WaitForSingleObject(stop_event_, kRestartRetryMs) == WAIT_OBJECT_0) {
          stopping = true;
          break;
        }
      }
      if (stopping) break;
      Store(g.DexRestartState, 2u);
    } else if (state == 3) {
      // The flag is cleared before the ready events are set; a listener that sent a command at
      // once would otherwise be refused by Execute.
      Store(g.DexRestartState, 0u);
      Store(g.DexRestartPending, 0u);
      for (HANDLE e : ready) SetEvent(e);
    }
  }
  for (int i = 0; i < 4; ++i) {
    CloseHandle(notify[i]);
    CloseHandle(ready[i]);
  }
}

}  // namespace bsp::dex
