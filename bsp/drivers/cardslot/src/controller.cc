/*
 * Runs a two-slot SD host controller by polling its registers. A bus request enters through the
 * callbacks in host_, is checked and carried out in BusRequest under lock_, and is complete when
 * that call returns. One thread per slot turns card-detect events into insertions and removals
 * reported to the bus, and another switches the controller off after an idle spell. lock_ covers
 * the slot records and the register sequences and has to be recursive, since a request may
 * re-insert its own card; state_mutex_ covers the enabled and idle flags that power-down waits on.
 * Start has to succeed before the callbacks are used.
 */
#include <algorithm>
#include <cstring>
#include <span>

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_client.h"
#include "bsp/bsplib/power_ioctl.h"
#include "bsp/cardslot/cardslot.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/memory_map.h"
#include "hardware/board/sd_card.h"
#include "platform/devices/devices.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/power/power.h"

namespace bsp::cardslot {
namespace sd = platform::sdbus;
namespace {

constexpr uint32_t kZone = 0x8;
constexpr uint32_t kLevelCommand = 0x4000000;
// Errors are traced at the information level, so a level setting shows or hides both kinds
// together.
constexpr uint32_t kLevelError = kLevelInfo;

// Register offsets from the controller's base.
constexpr uint32_t kPower = 0x00, kClock = 0x04, kArgument = 0x08, kCommand = 0x0C, kResponse = 0x14,
                   kDataTimer = 0x24, kDataLength = 0x28, kDataControl = 0x2C, kStatus = 0x34,
                   kClear = 0x38, kMask0 = 0x3C, kMask1 = 0x40, kFifo = 0x80;
constexpr uint32_t kClockEnabled = 0x1300, kClockWide = 0x800;
constexpr uint32_t kDataTimerValue = 7680000;
constexpr uint32_t kSdioBit = board::kSdcSdioInterrupt;
constexpr uint32_t kDone = board::kSdcCommandDone;
// 0x22A is 0x200 + 0x20 + 0x0A and 0x1A is 0x10 + 0x0A: a start-bit error or overrun ends a
// receive, an underrun ends a send, and the 0x0A bits end either.
constexpr uint32_t kRxErrors = 0x22A, kTxErrors = 0x1A;
constexpr uint32_t kTxUnderrun = 0x10, kRxOverrun = 0x20, kStartBitError = 0x200;
// Clock-controller words of this controller.
constexpr uint32_t kClockMd = 0xA8, kClockN = 0xAC, kClockReset = 0x214, kResetBit = 0x100;
constexpr uint32_t kSlotMux = 0x218;
constexpr uint32_t kVregSlot0 = 0x2000000, kVregSlot1a = 0x20000, kVregSlot1b = 0x200000;
// A number of register reads, not a time, so the real timeout depends on how fast the register can
// be read.
constexpr uint32_t kResponsePolls = 200000;
constexpr uint32_t kTransferPasses = 275000;
// The busy waits poll this many times without a pause and then sleep 1 ms between polls, so short
// waits end quickly and long ones give up the processor.
constexpr uint32_t kSpinPolls = 10000;
constexpr DWORD kTcxoIdleMs = 3000;
constexpr uint32_t kCheckReinits = 2;

// Commands that BusRequest refuses until the slot is ready. It differs from MovesData: 12 is
// listed although it carries no data, and 53 is absent, so SDIO transfers are let through while
// the card is still being set up.
bool IsDataCommand(uint32_t command) {
  return command == 12 || command == 17 || command == 18 || command == 24 || command == 25;
}
bool MovesData(uint32_t command) {
  return command == 17 || command == 18 || command == 24 || command == 25 || command == 53;
}
// The mask keeps bits 9 to 25 of a CMD52 argument, the register address, and 0xC00 >> 9 is 6, the
// SDIO I/O abort register. The function number and the read/write bit are not compared, so a read
// of register 6 matches too.
bool IsIoAbort(const Request& r) { return r.command == 52 && (r.argument & 0x3FFFE00) == 0xC00; }

bool TraceCommands() { return (Load(Globals().DebugSwitches1) & 0x10) != 0; }

}  // namespace

// The first row whose limit lies above the rate wins, so the rows must stay in ascending order.
// The limits are exclusive: 19000000 skips its own row and takes the 23000000 one, 25000000 takes
// the 32000000 row, and 48000000 or more falls through to the last pair.
ClockPair ClockPairFor(uint32_t rate_hz) {
  struct Row {
    uint32_t below;
    ClockPair pair;
  };
  static constexpr Row kRows[] = {
      {2000000, {0x3FF9B, 0xFF9E0B78}},  {4000000, {0x1FF3F, 0xFF400B69}},
      {8000000, {0x1FF9F, 0xFFA00B69}},  {12000000, {0x1FFCF, 0xFFD00B69}},
      {19000000, {0x1FFDF, 0xFFE00B69}}, {23000000, {0x1FFF5, 0xFFF60B79}},
      {24000000, {0x6FF9B, 0xFFA10B69}}, {32000000, {0x1FFEF, 0xFFF00B69}},
      {48000000, {0x1FFF3, 0xFFF40B69}},
  };
  for (const Row& row : kRows) {
    if (rate_hz < row.below) return row.pair;
  }
  return {0x1FFF7, 0xFFF80B69};
}

// Unpacks the response registers into bytes, lowest byte first. A long response reverses the word
// order, with words[3] in bytes 0 to 3 and words[0] in bytes 12 to 15, leaving byte 16 alone. A
// short one puts words[0] in bytes 1 to 4 and leaves byte 0 alone: 0x00000900 gives bytes[2] =
// 0x09. With no response the array keeps its old contents.
void PackResponse(ResponseType type, const uint32_t (&words)[4], uint8_t (&bytes)[17]) {
  auto put = [&](int at, uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(w >> (8 * i));
  };
  if (type == ResponseType::kNone) return;
  if (type == ResponseType::kR2) {
    for (int i = 0; i < 4; ++i) put(4 * i, words[3 - i]);
  } else {
    put(1, words[0]);
  }
}

// Touches no hardware. The callbacks capture this, so the object must stay at its address for as
// long as the bus can call them. The card_type numbers set here decide which failed probe
// BusRequest treats as a reason to start the card again.
Controller::Controller(sd::Bus& bus, uint32_t base_clock_hz) : bus_(bus), base_clock_hz_(base_clock_hz) {
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    slots_[i].index = i;
    slots_[i].card_type = i == 0 ? 1 : 2;
  }
  host_.name = "CARDSLOT";
  host_.slots = static_cast<uint32_t>(slots_.size());
  host_.initialize = [this] { return Initialize(); };
  host_.deinitialize = [this] { Deinitialize(); };
  host_.bus_request = [this](Request& r) { return BusRequest(r); };
  host_.cancel_request = [this](Request& r) { CancelRequest(r); };
  host_.slot_option = [this](uint32_t slot, uint32_t option, void* data, uint32_t size) {
    return SlotOption(slot, option, data, size);
  };
}

// The host leaves the bus first, while the object behind its callbacks is still whole; then the
// threads, which use the same object, are joined.
Controller::~Controller() {
  if (registered_) bus_.DeregisterHost(host_);
  Deinitialize();
}

Status Controller::Start() {
  AddressWindow table[] = {{&regs_, board::kSdcBase, board::kSdcBytes},
                           {&clocks_, board::kClockBase, 0x300},
                           {&gpio_, board::kGpioBlockD, board::kGpioBlockDBytes},
                           {nullptr, 0, 0}};
  // The register windows come first because the steps below write through them.
  if (!AssignSharedAddress(table)) return sd::kInitFailed;
  // The multiplexer and current_slot_ must start in agreement, because SelectSlot returns early on
  // current_slot_ alone and would leave a wrong setting in place.
  gpio_.Write32(kSlotMux, 0);
  current_slot_ = 0;
  dex_.reset(CreateFile(u"DEX1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  // A failed open is traced but does not stop the start; Vreg then finds no handle and leaves the
  // regulators as they are.
  if (!dex_) BSP_TRACE(kZone, kLevelError, ("Error opening device(%u).\r\n", static_cast<unsigned>(GetLastError())));
  // Switching both slots off puts their pins and powered flags in a known state. Registration
  // follows last, so the callbacks find the windows and the regulator handle already set up.
  for (Slot& slot : slots_) PowerSlot(slot, false);
  const Status status = bus_.RegisterHost(host_);
  registered_ = status == sd::kSuccess;
  return status;
}

// Creates all the events before it starts a thread, so the failure paths have no running thread of
// this call to stop. In those returns the comma operator runs Deinitialize first and then yields
// the error code.
Status Controller::Initialize() {
  Disable();
  for (Slot& slot : slots_) {
    slot.detect_event.reset(CreateEvent(nullptr, FALSE, FALSE, nullptr));
    if (!slot.detect_event) return Deinitialize(), sd::kInitFailed;
    BSP_TRACE(kZone, kLevelInfo, ("[SD]Slot:%u m_hCardDetectEvent: 0x%p\r\n", slot.index, slot.detect_event.get()));
    // Slot 0 alone is tied to an interrupt. The event of slot 1 is set by software: by its own
    // loop and by Deinitialize.
    if (slot.index == 0 && !InterruptInitialize(kCardDetectSysIntr, slot.detect_event.get(), nullptr, 0)) {
      BSP_TRACE(kZone, kLevelError, ("Slot:%u init failed\r\n", slot.index));
      return Deinitialize(), sd::kInitFailed;
    }
  }
  tcxo_event_.reset(CreateEvent(nullptr, FALSE, FALSE, nullptr));
  if (!tcxo_event_) return Deinitialize(), sd::kInitFailed;
  // Must be cleared before the threads start, since both loops leave as soon as they see it set.
  shutdown_ = false;
  initialized_ = true;
  // Capturing slot by reference binds to the array element, not to the loop variable, so the
  // thread's reference stays good after the loop has moved on.
  for (Slot& slot : slots_) slot.detect_thread = std::thread([this, &slot] { CardDetectLoop(slot); });
  tcxo_thread_ = std::thread([this] { TcxoLoop(); });
  return sd::kSuccess;
}

// Copes with a half-finished Initialize by testing each event and thread before using it.
// shutdown_ is set before the events, so that a woken thread sees it at its next check. Do not
// call this with lock_ held: a thread being joined may itself be waiting for lock_.
void Controller::Deinitialize() {
  shutdown_ = true;
  for (Slot& slot : slots_) {
    if (slot.detect_event) SetEvent(slot.detect_event.get());
    if (slot.detect_thread.joinable()) slot.detect_thread.join();
  }
  if (initialized_) InterruptDisable(kCardDetectSysIntr);
  if (tcxo_event_) SetEvent(tcxo_event_.get());
  if (tcxo_thread_.joinable()) tcxo_thread_.join();
  initialized_ = false;
}

// ---- controller ----------------------------------------------------------------------------

void Controller::MarkEnabled(bool enabled) {
  {
    std::lock_guard lock(state_mutex_);
    enabled_ = enabled;
  }
  // Notifying after the mutex is released lets a woken waiter take it at once.
  state_changed_.notify_all();
}

// Pulses the block's reset bit for 1000 microseconds, sets a rate, starts the application clock
// and then loads the register defaults. The caller holds lock_. Enabled() turns true at the very
// end, once the registers are set.
void Controller::Enable() {
  BSP_TRACE(kZone, kLevelInfo, ("+EnableController \r\n"));
  clocks_.Write32(kClockReset, clocks_.Read32(kClockReset) | kResetBit);
  DelayMicroseconds(1000);
  clocks_.Write32(kClockReset, clocks_.Read32(kClockReset) & ~kResetBit);
  SetClockRate(19000000);
  SetAppClock(kAppClockId, TRUE);
  regs_.Write32(kPower, 3);
  regs_.Write32(kClock, kClockEnabled);
  regs_.Write32(kCommand, 0);
  regs_.Write32(kDataControl, 0);
  regs_.Write32(kClear, kDone);
  regs_.Write32(kClear, kSdioBit);
  // Both masks start at zero because commands and data are polled; the SDIO bit is what SlotOption
  // opens later on request.
  regs_.Write32(kMask0, 0);
  regs_.Write32(kMask1, 0);
  regs_.Write32(kDataTimer, kDataTimerValue);
  MarkEnabled(true);
  BSP_TRACE(kZone, kLevelInfo, ("-EnableController \r\n"));
}

// Writes the registers before switching off the application clock. The TCXO vote is left to the
// callers, which withdraw it after this call, the reverse of WakeController.
void Controller::Disable() {
  BSP_TRACE(kZone, kLevelInfo, ("+DisableController \r\n"));
  regs_.Write32(kPower, 0);
  regs_.Write32(kClock, 0);
  SetAppClock(kAppClockId, FALSE);
  MarkEnabled(false);
}

// Call with lock_ held. tcxo_voted_ keeps the votes paired, so many requests in a row cast a
// single one, and the vote comes before Enable. Enabled() takes state_mutex_ itself, so that mutex
// must not be held here until the test is over.
void Controller::WakeController() {
  if (!tcxo_voted_) {
    TcxoVote(kTcxoSdHost, TRUE);
    tcxo_voted_ = true;
  }
  if (!Enabled()) Enable();
  {
    std::lock_guard lock(state_mutex_);
    idle_ = false;
  }
  state_changed_.notify_all();
}

// The slot records are not changed. Enable leaves the controller at 19000000, and the next Execute
// brings back the slot's own rate.
void Controller::Reset() {
  BSP_TRACE(kZone, kLevelInfo, ("ResetController\r\n"));
  Disable();
  Enable();
}

void Controller::SetClockRate(uint32_t rate_hz) {
  if (rate_hz == clock_rate_) return;
  // The application clock is stopped around the change when the rate moves to or from the
  // identification clock; other changes rewrite the two words without touching the gate.
  const bool gate = rate_hz == kIdentifyClockHz || clock_rate_ == kIdentifyClockHz;
  if (gate) SetAppClock(kAppClockId, FALSE);
  const ClockPair pair = ClockPairFor(rate_hz);
  clocks_.Write32(kClockMd, pair.md);
  clocks_.Write32(kClockN, pair.n);
  if (gate) SetAppClock(kAppClockId, TRUE);
  clock_rate_ = rate_hz;
}

uint32_t Controller::ClockRate() const {
  std::lock_guard lock(lock_);
  return clock_rate_;
}

bool Controller::Enabled() const {
  std::lock_guard lock(state_mutex_);
  return enabled_;
}

// An index out of range gives 0, which looks the same as a slot without errors.
uint32_t Controller::ErrorCount(uint32_t slot) const {
  std::lock_guard lock(lock_);
  return slot < slots_.size() ? slots_[slot].errors : 0;
}

uint32_t Controller::DetectHandled(uint32_t slot) const {
  std::lock_guard lock(lock_);
  return slot < slots_.size() ? slots_[slot].detect_handled : 0;
}

// ---- slots -----------------------------------------------------------------------------------

void Controller::SetPins(const Slot& slot) {
  // Reads slot.powered and current_slot_, so callers must update both before calling. An unpowered
  // slot has its pins driven low, the powered and selected slot hands them to the controller, and
  // a powered slot that is not selected leaves them as inputs. The last pin of each group, 67 and
  // 93, is the one WaitD0High polls.
  static constexpr uint32_t kPins0[] = {62, 63, 64, 65, 66, 67};
  static constexpr uint32_t kPins1[] = {88, 89, 93};
  const bool first = slot.index == 0;
  const auto pins = first ? std::span<const uint32_t>(kPins0) : std::span<const uint32_t>(kPins1);
  const char* group = first ? "62~67" : "88,89,93";
  if (!slot.powered) {
    BSP_TRACE(kZone, kLevelInfo, ("Config GPIO %s to GPIO output low \r\n", group));
    for (uint32_t pin : pins) GpioConfigure(pin, kGpioOutput, 0, FALSE);
  } else if (current_slot_ == slot.index) {
    BSP_TRACE(kZone, kLevelInfo, ("Config GPIO %s to %s  \r\n", group, first ? "ALT2" : "ALT1"));
    for (uint32_t pin : pins) GpioConfigure(pin, kGpioOutput, first ? 72 : 68, FALSE);
  } else {
    BSP_TRACE(kZone, kLevelInfo, ("Config GPIO %s to GPIO input \r\n", group));
    for (uint32_t pin : pins) GpioConfigure(pin, kGpioInput, pin == pins.front() ? 1 : 3, FALSE);
  }
}

// current_slot_ changes first because SetPins depends on it. Going from 0 to 1 with both slots
// powered, pins 62 to 67 become inputs, the multiplexer is written with 1, and then pins 88, 89
// and 93 go to the controller, so the two cards are not connected at the same time.
void Controller::SelectSlot(uint32_t slot) {
  if (slot == current_slot_) return;
  const uint32_t old = current_slot_;
  current_slot_ = slot;
  // An unpowered slot already has its pins low from PowerSlot and needs no change.
  if (slots_[old].powered) SetPins(slots_[old]);
  gpio_.Write32(kSlotMux, slot == 1 ? 1 : 0);
  SetPins(slots_[slot]);
}

// Failures are traced and not returned, so slot.powered records what was asked for, not a
// confirmed supply.
void Controller::Vreg(bool on, uint32_t mask) {
  if (!dex_) {
    BSP_TRACE(kZone, kLevelError, ("s_hDexPowerControl INVALID_HANDLE_VALUE\r\n"));
    return;
  }
  dex::DexVregSwitch request{on ? 1u : 0u, mask};
  if (!DeviceIoControl(dex_.get(), dex::IOCTL_DEX_ONOFF_PMIC_VREG, &request, sizeof request, nullptr, 0,
                       nullptr, nullptr)) {
    BSP_TRACE(kZone, kLevelError, ("IOCTL_DEX_ONOFF_PMIC_VREG ERROR !!!\r\n"));
  }
}

void Controller::PowerSlot(Slot& slot, bool on) {
  const char* word = on ? "on" : "off";
  const char* name = slot.index == 0 ? "SD" : "RuraZIZ";
  BSP_TRACE(kZone, kLevelInfo, ("%s power %s+\r\n", name, word));
  if (slot.index == 0) {
    Vreg(on, kVregSlot0);
  } else {
    // Slot 1 needs two regulators with a CPLD bit switched between them; the order is the same for
    // on and off.
    Vreg(on, kVregSlot1a);
    CpldGroup1Bit0(on ? TRUE : FALSE);
    Vreg(on, kVregSlot1b);
  }
  slot.powered = on;
  // Switching off drives the pins low whichever slot is selected. Switching on a slot that is not
  // selected leaves its pins alone until SelectSlot reaches it.
  if (!on || current_slot_ == slot.index) SetPins(slot);
  BSP_TRACE(kZone, kLevelInfo, ("%s power %s-\r\n", name, word));
}

// The detect line of slot 0 reads low with a card in place. Slot 1 has no detect line here and
// counts as occupied.
bool Controller::CardPresent(const Slot& slot) const {
  return slot.index == 0 ? !GpioIsHigh(board::kSdCardDetectGpio) : true;
}

// Resets what was learned about the previous card, powers the slot and then tells the bus. present
// is set before the bus hears of the card, because BusRequest refuses commands without it.
// check_reinits is deliberately not among the fields reset: clearing it here would let a card that
// fails its check restart without end.
void Controller::InsertSlot(Slot& slot, bool from_detect_thread) {
  std::lock_guard lock(lock_);
  slot.four_bit = false;
  slot.clock_hz = kIdentifyClockHz;
  slot.ready = false;
  slot.sdio = false;
  slot.sdio_interrupts = false;
  // Makes SendCommand put a CMD0 in front of the first command to the newly powered card.
  slot.first_command = true;
  slot.card_address = 0;
  slot.errors = 0;
  slot.present = true;
  PowerSlot(slot, true);
  bus_.IndicateSlotStateChange(host_, slot.index, sd::SlotEvent::kDeviceInserted);
  slot.in_use_written = from_detect_thread && slot.card_type == 1;
}

// Works in the opposite order to InsertSlot: the bus hears of the ejection while the slot still
// has power and still counts as present.
void Controller::RemoveSlot(Slot& slot) {
  std::lock_guard lock(lock_);
  bus_.IndicateSlotStateChange(host_, slot.index, sd::SlotEvent::kDeviceEjected);
  PowerSlot(slot, false);
  slot.present = false;
  slot.ready = false;
  slot.in_use_written = false;
}

// An SDIO card is ejected and left off for a second, so the bus sees a removal before the new
// insertion. Other cards get the insertion notice alone.
void Controller::ReinsertSlot(Slot& slot) {
  if (slot.sdio) {
    RequestKeepAwake(80, 15000);
    RemoveSlot(slot);
    platform::SleepMs(1000);
  }
  InsertSlot(slot, false);
}

// Clearing ready makes BusRequest refuse data commands until the bus has set the card up again.
// BusRequest calls this with lock_ held, and InsertSlot takes the same lock again.
void Controller::ReinitCard(Slot& slot) {
  slot.ready = false;
  PowerSlot(slot, false);
  DelayMicroseconds(1000);
  ReinsertSlot(slot);
}

// ---- requests --------------------------------------------------------------------------------

Status Controller::BusRequest(Request& request) {
  if (request.slot >= slots_.size()) return sd::kUnsuccessful;
  Slot& slot = slots_[request.slot];
  // Read once per request, so the opening and closing traces go to the same output even if the
  // switch changes in between.
  const bool traced = TraceCommands();
  auto trace_edge = [&](char edge) {
    if (traced) {
      DebugPrint("Slot:%u cmd:%u arg:0x%08x %c\r\n", request.slot, request.command, request.argument, edge);
    } else {
      BSP_TRACE(kZone, kLevelCommand, ("Slot:%u cmd:%u arg:0x%08x %c\r\n", request.slot, request.command,
                                       request.argument, edge));
    }
  };
  Status result;
  {
    std::lock_guard lock(lock_);
    trace_edge('+');
    const bool command_only = request.transfer == sd::Transfer::kCommand;
    const int32_t inserting = host_.inserting_slot;
    // The tests run from the cheapest refusal to real work: no card, another slot being inserted
    // (a negative inserting_slot means none), a data command before the card is ready, and too
    // many failed transfers in a row. A request that passes them all reaches Execute.
    if (!slot.present) {
      result = sd::kNoCard;
    } else if (inserting >= 0 && static_cast<uint32_t>(inserting) != slot.index) {
      BSP_TRACE(kZone, kLevelError, ("Slot:%u cmd:%u abort because other slot is in HandleInsertion\r\n",
                                     slot.index, request.command));
      result = sd::kUnsuccessful;
    } else if (!slot.ready && IsDataCommand(request.command)) {
      BSP_TRACE(kZone, kLevelError, ("[SD] DATA I/O CMD during SD CARD re-Init controller:%u slot:%u\r\n", 1u,
                                     slot.index));
      result = sd::kUnsuccessful;
    } else if (!command_only && slot.errors >= kErrorLimit) {
      BSP_TRACE(kZone, kLevelError, ("Slot:%u many errors, re-init card\r\n", slot.index));
      // InsertSlot sets errors back to zero, so the next transfer is not refused for the same
      // count. The present request still fails and has to be issued again.
      ReinitCard(slot);
      result = sd::kUnsuccessful;
    } else {
      result = Execute(slot, request);
      if (slot.inserting) {
        // During an insertion, an answer or silence that does not fit the slot's card_type
        // restarts the card: an answer to CMD5 for a non-zero type, a CMD55 timeout for type 1, a
        // CMD1 timeout for types 2 and 3.
        const char* check = nullptr;
        if (request.command == 5 && result == sd::kSuccess && slot.card_type != 0) {
          check = "Storage card get SDIO response. Slot:%u\r\n";
          // Execute has just set this flag because CMD5 succeeded. Left set, it would send
          // ReinsertSlot down the SDIO path with its ejection and one-second pause.
          slot.sdio = false;
        } else if (request.command == 55 && result == sd::kResponseTimeout && slot.card_type == 1) {
          check = "Storage card CMD55 timeout. Slot:%u\r\n";
        } else if (request.command == 1 && result == sd::kResponseTimeout &&
                   (slot.card_type == 2 || slot.card_type == 3)) {
          check = "Storage card CMD1 timeout. Slot:%u\r\n";
        }
        if (check != nullptr) {
          BSP_TRACE(kZone, kLevelError, (check, slot.index));
          // A card that keeps failing the same check is re-initialised twice, not forever.
          if (slot.check_reinits < kCheckReinits) {
            ++slot.check_reinits;
            ReinitCard(slot);
          }
          result = sd::kUnsuccessful;
        }
      }
    }
    if (!command_only) {
      // errors counts failures in a row, for requests with data. Success or one of the two refusal
      // codes ends the run; a timeout, CRC error or incomplete transfer adds one and restarts the
      // controller.
      if (result == sd::kSuccess || result == sd::kUnsuccessful || result == sd::kNoCard) {
        slot.errors = 0;
      } else {
        // last_slot_ and last_command_ are updated further down, so this names the request before
        // the failed one.
        BSP_TRACE(kZone, kLevelError, ("Last Slot:%u cmd:%u \r\n", last_slot_, last_command_));
        ++slot.errors;
        Reset();
      }
    }
    last_slot_ = request.slot;
    last_command_ = request.command;
  }
  // The pause slows a caller that retries at once. It comes after the guard's scope so that this
  // call's own hold on lock_ does not stall the other slot.
  if (result == sd::kUnsuccessful) platform::SleepMs(1000);
  trace_edge('-');
  return result;
}

void Controller::CancelRequest(Request& request) {
  // Requests complete inside BusRequest, so there is never one in flight to cancel here; the
  // critical section is entered before the request is touched and left by its guard.
  std::lock_guard lock(lock_);
  BSP_TRACE(kZone, kLevelError, ("CancelIoHandler: should not be reached\r\n"));
  request.status = sd::kCancelled;
}

// Runs with lock_ held. The controller must be awake before the clock, pins and registers are set,
// and the rate and the slot are set for each request because both slots share one controller.
Status Controller::Execute(Slot& slot, Request& request) {
  WakeController();
  // Makes TcxoLoop start its idle countdown again.
  SetEvent(tcxo_event_.get());
  SetClockRate(slot.clock_hz);
  SelectSlot(slot.index);
  const bool data = request.transfer != sd::Transfer::kCommand;
  uint32_t length = 0;
  if (data) {
    // The product is formed in 64 bits: 2048 bytes times 2097152 blocks is 4294967296, which would
    // wrap to 0 in 32 bits and hide an oversized transfer.
    const uint64_t total = uint64_t{request.block_length} * request.block_count;
    if (request.buffer == nullptr || request.block_length == 0 || request.block_length > 2048 || total == 0 ||
        total > board::kSdcMaxTransfer) {
      return sd::kUnsuccessful;
    }
    length = static_cast<uint32_t>(total);
    regs_.Write32(kDataLength, length);
    // The slots share this register, so the bus width is set again for each transfer.
    regs_.Write32(kClock, slot.four_bit ? kClockEnabled | kClockWide : kClockEnabled);
    // A read arms the data path before the command, because the card may send as soon as it has
    // answered. A write sets just the block size, 512 << 4 = 0x2000 for example, and gets its
    // enable bit after the response.
    regs_.Write32(kDataControl, request.transfer == sd::Transfer::kRead
                                    ? (request.block_length << 4) | board::kSdcDataEnable | board::kSdcDataFromCard
                                    : request.block_length << 4);
  }
  Status s = SendCommand(slot, request);
  if (s == sd::kSuccess) s = WaitResponse(slot, request.command);
  if (s != sd::kSuccess) return s;
  if (request.response != ResponseType::kNone) {
    uint32_t words[4];
    for (uint32_t i = 0; i < 4; ++i) words[i] = regs_.Read32(kResponse + 4 * i);
    PackResponse(request.response, words, request.response_bytes);
  }
  // For these commands the response is not the end: the card may still be busy, and data or the
  // next command must wait for that to finish.
  if (request.response == ResponseType::kR1b || IsIoAbort(request)) s = WaitBusyBit(slot, request.command);
  if (s == sd::kSuccess && request.transfer == sd::Transfer::kRead) {
    s = ReceiveData(slot, request.buffer, length);
  } else if (s == sd::kSuccess && request.transfer == sd::Transfer::kWrite) {
    regs_.Write32(kDataControl, (request.block_length << 4) | board::kSdcDataEnable);
    s = SendData(slot, request.buffer, length);
    // After a single-block write the card is asked for its state until it is back in the transfer
    // state. CMD25 is not waited for, since its transfer stays open until it is stopped. Other
    // writes, such as CMD53, wait for the data line to be released.
    if (s == sd::kSuccess && request.command == 24) {
      s = WaitTransferState(slot, request.command);
    } else if (s == sd::kSuccess && request.command != 25) {
      s = WaitD0High(slot);
      if (s != sd::kSuccess) {
        BSP_TRACE(kZone, kLevelError, ("Slot:%u Cmd:%u WaitD0High failed\r\n", slot.index, request.command));
      }
    }
  }
  // BusRequest clears this again if the slot was meant to hold a storage card.
  if (s == sd::kSuccess && request.command == 5) slot.sdio = true;
  return s;
}

// Starts the command and returns success without waiting; WaitResponse finds out how it went.
Status Controller::SendCommand(Slot& slot, const Request& request) {
  if (slot.first_command) {
    slot.first_command = false;
    regs_.Write32(kClear, board::kSdcCmdSent);
    regs_.Write32(kArgument, 0);
    // The enable bit on its own is command index 0 without a response. The loop below waits up to
    // 800 times 5 ms, about 4 seconds, for it to be sent, and carries on either way.
    regs_.Write32(kCommand, board::kSdcCmdEnable);
    for (int i = 0; i < 800 && !(regs_.Read32(kStatus) & board::kSdcCmdSent); ++i) platform::SleepMs(5);
  }
  // Completion bits left from the previous command would make WaitResponse return at once with an
  // old result, so they are cleared until they read back as zero, at most 1000 times.
  for (int i = 0; i < 1000 && (regs_.Read32(kStatus) & kDone); ++i) regs_.Write32(kClear, kDone);
  uint32_t word = request.command | board::kSdcCmdEnable;
  if (request.response != ResponseType::kNone) word |= board::kSdcCmdResponse;
  if (request.response == ResponseType::kR2) word |= board::kSdcCmdLong;
  if (request.response == ResponseType::kR1b) word |= board::kSdcCmdBusy;
  // Stop and I/O abort commands carry the busy flag even when the request does not name an R1b
  // response.
  if (request.command == 12 || IsIoAbort(request)) word |= 0x2000 | board::kSdcCmdBusy;
  if (MovesData(request.command)) word |= board::kSdcCmdData;
  // The argument must be in place before the command word, which carries the enable bit.
  regs_.Write32(kArgument, request.argument);
  regs_.Write32(kCommand, word);
  return sd::kSuccess;
}

Status Controller::WaitResponse(const Slot& slot, uint32_t command) {
  uint32_t status = 0;
  // Keeps the last status read, so the tests below judge the same value that ended the loop.
  for (uint32_t i = 0; i < kResponsePolls && !(status & kDone); ++i) status = regs_.Read32(kStatus);
  if (!(status & kDone)) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u Cmd:%u poll status reg timeout \r\n", slot.index, command));
    return sd::kResponseTimeout;
  }
  if (status & board::kSdcCmdTimeout) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u Cmd:%u CMD_TIMEOUT \r\n", slot.index, command));
    return sd::kResponseTimeout;
  }
  // The answers to commands 1, 5 and 41 carry no valid CRC, so the failure flag is expected there
  // and ignored.
  if ((status & board::kSdcCmdCrcFail) && command != 1 && command != 5 && command != 41) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u Cmd:%u CMD_CRC_FAIL \r\n", slot.index, command));
    return sd::kCrcError;
  }
  return sd::kSuccess;
}

// After 10000 polls without a pause come 9999 polls with a 1 ms sleep each, so it gives up after
// roughly 10 seconds or more.
Status Controller::WaitBusyBit(const Slot& slot, uint32_t command) {
  for (uint32_t i = 0; i < 19999; ++i) {
    if (regs_.Read32(kStatus) & board::kSdcBusyEnd) return sd::kSuccess;
    if (i >= kSpinPolls) platform::SleepMs(1);
  }
  BSP_TRACE(kZone, kLevelError, ("Slot:%u Cmd:%u poll MCI_CMD_PROG_ENA_BMSK timeout \r\n", slot.index, command));
  return sd::kBusyWaitFailed;
}

// Sends CMD13 directly through SendCommand, since Execute, its caller, has already set the clock,
// pins and lock.
Status Controller::WaitTransferState(Slot& slot, uint32_t command) {
  Request status;
  status.slot = slot.index;
  status.command = 13;
  // The card address belongs in the upper half of the argument: 0x1234 becomes 0x12340000.
  status.argument = slot.card_address << 16;
  status.response = ResponseType::kR1;
  for (uint32_t i = 0; i < 20000; ++i) {
    SendCommand(slot, status);
    if (WaitResponse(slot, 13) != sd::kSuccess) return sd::kBusyWaitFailed;
    // Bits 9 to 12 of the status hold the card's state, and 4 is the transfer state. A response of
    // 0x900 gives 4 and ends the wait; 0xE00 gives 7, still programming, and polls again.
    if (((regs_.Read32(kResponse) >> 9) & 0xF) == 4) return sd::kSuccess;
    if (i >= kSpinPolls) platform::SleepMs(1);
  }
  BSP_TRACE(kZone, kLevelError,
            ("Slot:%u Cmd:%u wait SD_STATUS_CURRENT_STATE_TRAN timeout \r\n", slot.index, command));
  return sd::kBusyWaitFailed;
}

// A card holds its D0 line low while it is busy. The pin is taken from the controller and read as
// a plain input, so SetPins has to give it back on success and on timeout alike; do not add an
// early return in between.
Status Controller::WaitD0High(const Slot& slot) {
  const uint32_t d0 = slot.index == 0 ? 67 : 93;
  BSP_TRACE(kZone, kLevelInfo, ("SDHW_WaitD0High+\r\n"));
  GpioConfigure(d0, kGpioInput, 0, FALSE);
  Status result = sd::kBusyWaitFailed;
  uint32_t i = 0;
  for (; i < 20000; ++i) {
    if (GpioIsHigh(d0)) {
      result = sd::kSuccess;
      break;
    }
    if (i >= kSpinPolls) platform::SleepMs(1);
  }
  BSP_TRACE(kZone, kLevelInfo, ("SDHW_WaitD0High loopcount %u \r\n", i));
  if (result != sd::kSuccess) BSP_TRACE(kZone, kLevelError, ("Slot:%u SDHW_WaitD0High timeout \r\n", slot.index));
  SetPins(slot);
  BSP_TRACE(kZone, kLevelInfo, ("SDHW_WaitD0High-\r\n"));
  return result;
}

Status Controller::ReceiveData(const Slot& slot, uint8_t* buffer, uint32_t length) {
  BSP_TRACE(kZone, kLevelInfo, ("StartRxData - dwLen %u \r\n", length));
  // Whole words are copied in one go when the buffer and length are multiples of four. Otherwise
  // bytes are stored one by one, lowest first, so an odd address is not accessed as a word.
  const bool aligned = reinterpret_cast<uintptr_t>(buffer) % 4 == 0 && length % 4 == 0;
  uint32_t done = 0;
  uint32_t status = 0;
  uint32_t pass = 0;
  for (; pass < kTransferPasses; ++pass) {
    status = regs_.Read32(kStatus);
    if (status & kRxErrors) break;
    // The fullest FIFO state decides how many words can be read without running it empty: 16, 8, 1
    // or none.
    const uint32_t words = status & board::kSdcRxFull       ? 16
                           : status & board::kSdcRxHalfFull ? 8
                           : status & board::kSdcRxAvailable ? 1
                                                             : 0;
    // The end of data counts once the FIFO is empty; leaving earlier would lose the words still in
    // it.
    if (words == 0 && (status & board::kSdcDataEnd)) break;
    for (uint32_t w = 0; w < words; ++w) {
      const uint32_t word = regs_.Read32(kFifo);
      // A card that sends more than asked for never writes past the buffer.
      const uint32_t take = std::min<uint32_t>(4, length - done);
      if (aligned && take == 4) {
        std::memcpy(buffer + done, &word, 4);
      } else {
        for (uint32_t b = 0; b < take; ++b) buffer[done + b] = static_cast<uint8_t>(word >> (8 * b));
      }
      done += take;
    }
  }
  // The loop reaches this count when it ran out of passes; either break leaves pass lower. Passes
  // that find nothing to read count as well.
  if (pass == kTransferPasses) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u RxData not complete \r\n", slot.index));
    BSP_TRACE(kZone, kLevelError, ("Slot:%u RemainingBytes = %u \r\n", slot.index, length - done));
    BSP_TRACE(kZone, kLevelError, ("Slot:%u MCI_STATUS = 0x%x \r\n", slot.index, status));
    return sd::kDataIncomplete;
  }
  if (status & board::kSdcDataTimeout) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u FifoRxData: DATA_TIMEOUT \r\n", slot.index));
    return sd::kDataTimeout;
  }
  if (status & board::kSdcDataCrcFail) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u FifoRxData: DATA_CRC_FAIL \r\n", slot.index));
    return sd::kCrcError;
  }
  if (status & kRxOverrun) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u FifoRxData: RX_OVERRUN \r\n", slot.index));
    return sd::kDataIncomplete;
  }
  if (status & kStartBitError) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u FifoRxData: START_BIT_ERR \r\n", slot.index));
    return sd::kDataIncomplete;
  }
  // Catches a transfer that ended without an error flag but brought too few bytes.
  if (done != length) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u read data count is %u, dwLen %u \r\n", slot.index, done, length));
    return sd::kDataIncomplete;
  }
  return sd::kSuccess;
}

Status Controller::SendData(const Slot& slot, const uint8_t* buffer, uint32_t length) {
  BSP_TRACE(kZone, kLevelInfo, ("StartTxData - dwLen %u \r\n", length));
  const bool aligned = reinterpret_cast<uintptr_t>(buffer) % 4 == 0 && length % 4 == 0;
  uint32_t done = 0;
  uint32_t status = 0;
  uint32_t pass = 0;
  for (; pass < kTransferPasses; ++pass) {
    status = regs_.Read32(kStatus);
    // Once all bytes are in the FIFO the loop keeps polling, because the transfer is over when the
    // controller reports the end or an error, not when the last word is written.
    if (status & (kTxErrors | board::kSdcDataEnd)) break;
    if ((status & board::kSdcTxEmpty) && done < length) {
      // An empty FIFO takes up to 16 words at a time, so 512 bytes need 8 rounds.
      for (uint32_t w = 0; w < 16 && done < length; ++w) {
        uint32_t word = 0;
        const uint32_t take = std::min<uint32_t>(4, length - done);
        if (aligned && take == 4) {
          std::memcpy(&word, buffer + done, 4);
        } else {
          // A final piece shorter than four bytes fills the low bytes of the word, and the rest
          // stay zero.
          for (uint32_t b = 0; b < take; ++b) word |= static_cast<uint32_t>(buffer[done + b]) << (8 * b);
        }
        regs_.Write32(kFifo, word);
        done += take;
      }
    }
    platform::SleepMs(0);
  }
  if (pass == kTransferPasses) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u TxData not complete \r\n", slot.index));
    BSP_TRACE(kZone, kLevelError, ("Slot:%u RemainingBytes = %u \r\n", slot.index, length - done));
    BSP_TRACE(kZone, kLevelError, ("Slot:%u MCI_STATUS = 0x%x \r\n", slot.index, status));
    return sd::kDataIncomplete;
  }
  if (status & board::kSdcDataTimeout) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u FifoTxData: DATA_TIMEOUT \r\n", slot.index));
    return sd::kDataTimeout;
  }
  if (status & board::kSdcDataCrcFail) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u FifoTxData: DATA_CRC_FAIL \r\n", slot.index));
    return sd::kCrcError;
  }
  if (status & kTxUnderrun) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u FifoTxData: TX_UNDERRUN \r\n", slot.index));
    return sd::kDataIncomplete;
  }
  if (done != length) {
    BSP_TRACE(kZone, kLevelError, ("Slot:%u write data count is %u, dwLen %u \r\n", slot.index, done, length));
    return sd::kDataIncomplete;
  }
  return sd::kSuccess;
}

// ---- slot options ----------------------------------------------------------------------------

Status Controller::SlotOption(uint32_t index, uint32_t option, void* data, uint32_t size) {
  // Each case that touches data first checks through fits that the pointer is set and the size is
  // large enough. The settings of a slot are stored here and reach the hardware with its next
  // request.
  if (index >= slots_.size()) return sd::kUnsuccessful;
  std::lock_guard lock(lock_);
  Slot& slot = slots_[index];
  auto fits = [&](uint32_t need) { return data != nullptr && size >= need; };
  switch (option) {
    case sd::kSetSlotPower:
    case sd::kWakeOnSdioInterrupts:
      BSP_TRACE(kZone, kLevelInfo, ("Slot:%u option %u\r\n", index, option));
      return sd::kSuccess;
    case sd::kSetSlotInterface: {
      if (!fits(sizeof(sd::SlotInterface))) return sd::kUnsuccessful;
      const auto& face = *static_cast<const sd::SlotInterface*>(data);
      slot.four_bit = face.four_bit;
      slot.clock_hz = face.clock_hz;
      // A rate above the identification clock means the bus has finished identifying the card.
      // This opens data commands in BusRequest, satisfies the insertion check in CardDetectLoop
      // and gives the card its full number of restarts again.
      slot.ready = face.clock_hz > kIdentifyClockHz;
      if (slot.ready) {
        slot.card_address = face.card_address;
        slot.check_reinits = 0;
      }
      return sd::kSuccess;
    }
    case sd::kEnableSdioInterrupts:
      slot.sdio_interrupts = true;
      // The pending bit is cleared before the mask is opened, so an old event does not raise an
      // interrupt straight away.
      regs_.Write32(kClear, kSdioBit);
      regs_.Write32(kMask0, regs_.Read32(kMask0) | kSdioBit);
      return sd::kSuccess;
    case sd::kDisableSdioInterrupts:
      slot.sdio_interrupts = false;
      regs_.Write32(kMask0, regs_.Read32(kMask0) & ~kSdioBit);
      return sd::kSuccess;
    case sd::kAckSdioInterrupt:
      regs_.Write32(kClear, kSdioBit);
      regs_.Write32(kMask0, regs_.Read32(kMask0) | kSdioBit);
      return sd::kSuccess;
    case sd::kGetWriteProtect:
      if (!fits(sizeof(BOOL))) return sd::kUnsuccessful;
      *static_cast<BOOL*>(data) = FALSE;
      return sd::kSuccess;
    case sd::kQueryBlockCapability: {
      if (!fits(sizeof(sd::BlockCapability))) return sd::kUnsuccessful;
      auto& caps = *static_cast<sd::BlockCapability*>(data);
      // Keeps both lengths within what Execute accepts for a block: 4096 becomes 2048 and 0
      // becomes 1.
      caps.read_length = std::clamp<uint32_t>(caps.read_length, 1, 2048);
      caps.write_length = std::clamp<uint32_t>(caps.write_length, 1, 2048);
      return sd::kSuccess;
    }
    case sd::kSetSlotPowerState:
      if (!fits(4)) return sd::kUnsuccessful;
      // One value serves the whole controller, so a state stored through one slot is read back
      // through the other.
      std::memcpy(&slot_power_state_, data, 4);
      return sd::kSuccess;
    case sd::kGetSlotPowerState:
      if (!fits(4)) return sd::kUnsuccessful;
      std::memcpy(data, &slot_power_state_, 4);
      return sd::kSuccess;
    case sd::kGetSlotInfo: {
      if (!fits(sizeof(sd::SlotInfo))) return sd::kUnsuccessful;
      const sd::SlotInfo info{0x2C, 0xC0000, 0x100000, base_clock_hz_, 100, 0};
      std::memcpy(data, &info, sizeof info);
      return sd::kSuccess;
    }
    case sd::kCardType:
      if (!fits(4)) return sd::kUnsuccessful;
      std::memcpy(data, &slot.card_type, 4);
      return sd::kSuccess;
    case sd::kInsertionBegins:
    case sd::kInsertionEnds:
      // Between these two options BusRequest applies its storage-card checks to the slot.
      slot.inserting = option == sd::kInsertionBegins;
      return sd::kSuccess;
    default:
      return sd::kNotSupported;
  }
}

// ---- threads ---------------------------------------------------------------------------------

void Controller::CardDetectLoop(Slot& slot) {
  {
    // The slot's own event ends the wait too, so that a shutdown does not wait for the shell; a
    // card event meanwhile is taken up by the check of the line below.
    platform::UniqueHandle ready(CreateEvent(nullptr, TRUE, FALSE, kShellReadyEvent));
    if (ready) {
      const HANDLE events[] = {ready.get(), slot.detect_event.get()};
      WaitForMultipleObjects(2, events, FALSE, 60000);
    }
  }
  if (shutdown_) return;
  // A card already in place at start raises no event of its own, so one is set here and the card
  // takes the same path as a later insertion.
  if (CardPresent(slot)) SetEvent(slot.detect_event.get());
  const bool removable = slot.index == 0;
  // The wait time carries the loop's state. INFINITE means nothing is pending, 50 or 1000 ms lets
  // the detect line settle, and 10000 ms with checking set gives a new card time to become ready.
  // A timeout therefore means that the line is steady or that the check is due.
  DWORD wait = INFINITE;
  bool checking = false;
  uint32_t retries = 0;
  for (;;) {
    const DWORD r = WaitForSingleObject(slot.detect_event.get(), wait);
    if (shutdown_) return;
    if (r == WAIT_OBJECT_0) {
      PowerPolicyNotify(6, 0);
      BSP_TRACE(kZone, kLevelInfo, ("Slot:%u Receive card-detect int event. Turn on backlight.\r\n", slot.index));
      // Acknowledged before the settling wait, so that further bounces set the event again and
      // restart that wait.
      if (removable) InterruptDone(kCardDetectSysIntr);
      bool in;
      {
        std::lock_guard lock(lock_);
        in = slot.present;
      }
      // An empty slot gets the longer time to settle, a full second against 50 ms. Each new event
      // starts it afresh.
      wait = in ? 50 : 1000;
      checking = false;
      continue;
    }
    if (r != WAIT_TIMEOUT) {
      BSP_TRACE(kZone, kLevelError,
                ("CardDetectIstThreadImpl: warning, unexpected m_dwSlot: %u, dwWaitStatus: 0x%x\r\n", slot.index,
                 static_cast<unsigned>(r)));
      // Setting the event sends the loop through the normal event path again, so the infinite wait
      // ends at once.
      SetEvent(slot.detect_event.get());
      wait = INFINITE;
      continue;
    }
    // Reached for slot 1 alone, whose card cannot be pulled out. The thread ends when the card is
    // ready, or after the first insertion and two more have failed, at the third check about 30
    // seconds on.
    if (checking) {
      bool ready;
      {
        std::lock_guard lock(lock_);
        ready = slot.ready;
      }
      if (ready) return;
      if (retries == 2) {
        BSP_TRACE(kZone, kLevelError, ("Slot:%u RetryCardInsert %u times failed \r\n", slot.index, retries));
        return;
      }
      ++retries;
      BSP_TRACE(kZone, kLevelError, ("Slot:%u Card is NOT initialized successfully \r\n", slot.index));
      RemoveSlot(slot);
      InsertSlot(slot, true);
      wait = 10000;
      continue;
    }
    // The line is read now that it is steady; the event says that something changed, not what.
    const bool present = CardPresent(slot);
    bool in;
    {
      std::lock_guard lock(lock_);
      in = slot.present;
      ++slot.detect_handled;
    }
    // The card may have been swapped between two events, and the line cannot show it, so a card
    // believed to be in is ejected and inserted anew.
    if (present && in) {
      BSP_TRACE(kZone, kLevelInfo, ("Slot:%u Card is already in! \r\n", slot.index));
      RemoveSlot(slot);
      platform::SleepMs(100);
      InsertSlot(slot, true);
    } else if (present) {
      BSP_TRACE(kZone, kLevelInfo, ("Slot:%u HandleCardDetectInterrupt - Card inserted!\r\n", slot.index));
      InsertSlot(slot, true);
    } else if (in) {
      BSP_TRACE(kZone, kLevelInfo, ("Slot:%u HandleCardDetectInterrupt - Card removed!\r\n", slot.index));
      RemoveSlot(slot);
      platform::SleepMs(100);
    } else {
      BSP_TRACE(kZone, kLevelInfo, ("Previous card insert fail!\r\n"));
    }
    if (removable) {
      wait = INFINITE;
    } else {
      checking = true;
      wait = 10000;
    }
  }
}

// Keeps the controller on while requests arrive and switches it off after kTcxoIdleMs without one.
// It reports through idle_, which PowerDown waits for.
void Controller::TcxoLoop() {
  DWORD wait = INFINITE;
  auto set_idle = [this](bool idle) {
    {
      std::lock_guard lock(state_mutex_);
      idle_ = idle;
    }
    state_changed_.notify_all();
  };
  for (;;) {
    const DWORD r = WaitForSingleObject(tcxo_event_.get(), wait);
    if (shutdown_) return;
    // PowerIoctl stores the new state before PowerDown sets the event, so this pass sees D4 and
    // reports idle without touching the controller.
    if (power_state_ == kD4) {
      set_idle(true);
      wait = INFINITE;
      continue;
    }
    if (r == WAIT_OBJECT_0) {
      bool down;
      {
        std::lock_guard lock(lock_);
        // A power-down since the check above disabled the controller under this lock: it stays
        // off until the return to D0.
        down = power_state_ == kD4;
        if (!down) WakeController();
      }
      if (down) {
        set_idle(true);
        wait = INFINITE;
        continue;
      }
      wait = kTcxoIdleMs;
    } else if (r == WAIT_TIMEOUT) {
      // A request may run while this waits for lock_. Its event is then still set, and the next
      // pass wakes the controller again.
      std::lock_guard lock(lock_);
      if (tcxo_voted_) {
        // A card that signals through SDIO interrupts needs the controller to stay enabled; the
        // TCXO vote is withdrawn all the same.
        const bool sdio = slots_[0].sdio_interrupts || slots_[1].sdio_interrupts;
        if (sdio) {
          BSP_TRACE(kZone, kLevelInfo, ("SDIO interrupts enabled: skip DisableController\r\n"));
        } else {
          Disable();
        }
        TcxoVote(kTcxoSdHost, FALSE);
        tcxo_voted_ = false;
      }
      set_idle(true);
      wait = INFINITE;
    } else {
      set_idle(true);
      SetEvent(tcxo_event_.get());
      wait = INFINITE;
    }
  }
}

// ---- system power ----------------------------------------------------------------------------

void Controller::PowerDown() {
  // Waits up to 10 seconds for the bus's lock and goes on without it if need be, so held decides
  // whether it is unlocked afterwards.
  const bool held = host_.second_lock.try_lock_for(std::chrono::milliseconds(10000));
  {
    std::lock_guard lock(lock_);
    Disable();
    TcxoVote(kTcxoSdHost, FALSE);
    tcxo_voted_ = false;
  }
  if (held) host_.second_lock.unlock();
  // Wakes TcxoLoop to confirm that it is idle. lock_ has been released by now, because that thread
  // may need it first. The wait below gives up after 10 seconds and power-down continues.
  SetEvent(tcxo_event_.get());
  {
    std::unique_lock lock(state_mutex_);
    platform::WaitUntil(lock, state_changed_, platform::DeadlineAfterMs(10000), [this] { return idle_; });
  }
  std::lock_guard lock(lock_);
  Slot& removable = slots_[0];
  // Slot 0 alone loses its supply here. The mark lets PowerUp bring the card back, and clearing
  // ready holds off data commands until it has been set up again.
  if (removable.present) {
    PowerSlot(removable, false);
    removable.reinsert_at_resume = true;
    removable.ready = false;
  }
}

// A card taken out during the sleep is not inserted again, since its presence is checked first.
// lock_ is left to the functions called, so it is not held through the one-second pause of an SDIO
// card.
void Controller::PowerUp() {
  for (Slot& slot : slots_) {
    if (!slot.reinsert_at_resume) continue;
    slot.reinsert_at_resume = false;
    if (CardPresent(slot)) ReinsertSlot(slot);
  }
}

BOOL Controller::PowerIoctl(DWORD code, const BYTE* in, DWORD in_length, BYTE* out, DWORD out_length,
                            DWORD* actual_out) {
  BSP_TRACE(kZone, kLevelInfo, ("SDH_IOControl: dwCode=%u dwLenIn=%u dwLenOut=%u\n", static_cast<unsigned>(code),
                                static_cast<unsigned>(in_length), static_cast<unsigned>(out_length)));
  // Starts from the current state, and a new value is stored only after a successful
  // IOCTL_POWER_SET.
  DWORD state = power_state_;
  BOOL result = FALSE;
  if (!AnswerPowerIoctl(code, in, in_length, out, out_length, actual_out, &state, &result)) {
    BSP_TRACE(kZone, kLevelError, ("Unsupported IOCTL code %u\r\n", static_cast<unsigned>(code)));
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (code == IOCTL_POWER_SET && result) {
    const DWORD before = power_state_;
    // Must be stored before PowerDown, because TcxoLoop reads it to tell a power-down from a new
    // request.
    power_state_ = state;
    // Acts on changes alone, so a second D4 in a row does nothing. Going to D0 from a state other
    // than D4 does call PowerUp, which finds no slot marked unless a power-down came before.
    if (state == kD4 && before != kD4) {
      BSP_TRACE(kZone, kLevelInfo, ("Power state = D4 \r\n"));
      PowerDown();
    } else if (state == kD0 && before != kD0) {
      BSP_TRACE(kZone, kLevelInfo, ("Power state = Do \r\n"));
      PowerUp();
    }
  }
  return result;
}

}  // namespace bsp::cardslot
