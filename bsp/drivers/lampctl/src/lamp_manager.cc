/*
 * Turns LED requests into writes to CPLD register group 0 and vibrator requests into calls on
 * DEX1:. IoControl checks the code and the record, takes the lock and dispatches. Normal LED
 * requests go through Apply, which updates the two tables and then drives the LEDs by code,
 * selection and controller; forced and manufacturing requests start at the selection and leave the
 * tables alone. The private methods take no lock themselves and rely on the caller holding the
 * non-recursive `mutex_`. PowerDown saves the active priority codes as mask bits, from which
 * PowerUp refills the table.
 */
#include "bsp/lampctl/lamp_manager.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "bsp/boardkit/dex.h"
#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "platform/devices/devices.h"
#include "platform/kernel/kernel.h"

namespace bsp::lampctl {
namespace {

#define LED_TRACE(...) BSP_TRACE(0, ::bsp::kLevelAlways, (__VA_ARGS__))

// LED selections of the CPLD.
constexpr uint32_t kLed0 = 0x00000000;
constexpr uint32_t kLed01 = 0x01000000;
constexpr uint32_t kLed012 = 0x01200000;
constexpr uint32_t kLedAll = 0x01230000;
constexpr uint32_t kLed1 = 0x10000000;
constexpr uint32_t kLed2 = 0x20000000;
constexpr uint32_t kLed23 = 0x23000000;
constexpr uint32_t kLed3 = 0x30000000;

// The order is the priority, highest first, and the position is also the index into `priority_`;
// reordering changes which LED shows.
constexpr uint32_t kPriorityClasses[4] = {0x0002, 0x0004, 0x0022, 0x0008};
constexpr uint32_t kConcurrentClasses[3] = {0x0020, 0x0040, 0x0080};
constexpr uint32_t kConcurrentSelections[3] = {kLed2, kLed3, kLed23};

// Bits of LedRestoreMask, one per priority-table code.
constexpr uint32_t kRestoreCodes[7] = {0x00020001, 0x00220001, 0x00220002, 0x00040004,
                                       0x00040008, 0x00080001, 0x00080002};

constexpr uint32_t kCpldLedGroup = 0;
constexpr uint32_t kController1Enable = 0x80;

// The upper half of a code is its class, the lower half its behaviour: 0x00220002 is class 0x0022
// with behaviour 2.
uint32_t ClassOf(uint32_t code) { return code >> 16; }

template <size_t N>
int SlotOf(const uint32_t (&classes)[N], uint32_t cls) {
  for (size_t i = 0; i < N; ++i) {
    if (classes[i] == cls) return static_cast<int>(i);
  }
  return -1;
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

// Lists only codes that switch something on; codes with behaviour 0 are not found here and are
// handled by class in Apply. Every class used must also appear in the matching class array,
// because Apply indexes with SlotOf without checking for -1.
const LampManager::Known* LampManager::Find(uint32_t code) {
  static constexpr Known kKnown[] = {
      {0x00020001, Table::kPriority, kLed01, true},
      {0x00220001, Table::kPriority, kLed01, false},
      {0x00220002, Table::kPriority, kLed1, false},
      {0x00040004, Table::kPriority, kLed0, true},
      {0x00040008, Table::kPriority, kLed012, true},
      {0x00080001, Table::kPriority, kLed1, true},
      {0x00080002, Table::kPriority, kLed1, true},
      {0x00200001, Table::kConcurrent, kLed2, true},
      {0x00400001, Table::kConcurrent, kLed3, true},
      {0x00800001, Table::kConcurrent, kLed23, true},
  };
  for (const auto& known : kKnown) {
    if (known.code == code) return &known;
  }
  return nullptr;
}

LampManager::LampManager() {
  std::lock_guard lock(mutex_);
  // Resets only the recorded vibrator state; no motor request is sent.
  Store(Globals().VibratorState, 0u);
  SelectionOff(kLedAll);
}

// The behaviour goes into bits 4-6, so 6 becomes 0x60 under the mask 0x70. The enable bit is
// written only when the shadow shows it clear, and it stays set when behaviour 0 switches the LEDs
// off.
void LampManager::Controller1(uint32_t behaviour) {
  if (behaviour > 6) {
    LED_TRACE("No this System Led Behavior [%x]\r\n", behaviour);
    return;
  }
  if ((Load(Globals().CpldShadow[kCpldLedGroup]) & kController1Enable) == 0) {
    CpldWriteGroup(kCpldLedGroup, kController1Enable, kController1Enable);
  }
  CpldWriteGroup(kCpldLedGroup, 0x70, behaviour << 4);
}

// Operations come in threes for LED2 (bit 0), LED3 (bit 1) and the pair (bit 2): clear the bit,
// show it alone, or add it. Bit 3 marks "alone", and adding to such a state starts afresh. From 9,
// operation 6 gives 2; operation 3 then gives 3, which is pattern 4.
void LampManager::Controller2(uint32_t operation) {
  uint32_t& s = led2_status_;
  switch (operation) {
    case 1: s &= ~1u; break;
    case 2: s = 9; break;
    case 3: s = (s & 8) ? 1 : (s | 1); break;
    case 4: s &= ~2u; break;
    case 5: s = 10; break;
    case 6: s = (s & 8) ? 2 : (s | 2); break;
    case 7: s &= ~4u; break;
    case 8: s = 12; break;
    case 9: s = (s & 8) ? 4 : (s | 4); break;
    default: break;
  }
  uint32_t pattern = 0;
  // Operation 0 writes pattern 0 without touching the status word. It is reached only through
  // kLedAll in the constructor, where the word is still 0.
  if (operation != 0) {
    switch (s) {
      case 1: pattern = 1; break;
      case 2: pattern = 2; break;
      case 3: pattern = 4; LED_TRACE("turn on BT/Wlan\r\n"); break;
      case 4: pattern = 3; LED_TRACE("turn on AMBER\r\n"); break;
      case 5: pattern = 6; break;
      case 6: pattern = 5; break;
      case 7: pattern = 7; break;
      case 9: pattern = 9; break;
      case 10: pattern = 10; break;
      case 12: pattern = 11; break;
      // Also reached when nothing is left to show: clearing bit 0 of 9 leaves 8, and clearing the
      // last added bit leaves 0. Both write pattern 0.
      default: LED_TRACE("No this System Led2 Behavior [%x]\r\n", s); break;
    }
  }
  CpldWriteGroup(kCpldLedGroup, 0x0F, pattern);
  LED_TRACE("CpldSetSystemLED2 [%x],gdwLED2Status=%x.\r\n", operation, s);
}

// For controller 2 the variant also decides whether LEDs can be combined: the variant operations
// 3, 6 and 9 add to what is shown, while 2, 5 and 8 replace it.
void LampManager::SelectionOn(uint32_t selection, bool v) {
  switch (selection) {
    case kLed0: Controller1(v ? 5 : 2); break;
    case kLed01: case kLed012: Controller1(v ? 6 : 3); break;
    case kLed1: Controller1(v ? 4 : 1); break;
    case kLed2: Controller2(v ? 3 : 2); break;
    case kLed23: Controller2(v ? 9 : 8); break;
    case kLed3: Controller2(v ? 6 : 5); break;
    default: break;  // "all" has no on
  }
}

// LED0, LED1 and their combinations share controller 1, which holds one behaviour at a time, so
// switching off any of them darkens them all.
void LampManager::SelectionOff(uint32_t selection) {
  switch (selection) {
    case kLed0: case kLed01: case kLed012: case kLed1: Controller1(0); break;
    case kLedAll: Controller1(0); Controller2(0); break;
    case kLed2: Controller2(1); break;
    case kLed23: Controller2(7); break;
    case kLed3: Controller2(4); break;
    default: break;
  }
}

void LampManager::SelectionForceOn(uint32_t selection, bool v) {
  // These two selections cannot be forced; such a request is ignored without an error.
  if (selection == kLed012 || selection == kLedAll) return;
  SelectionOn(selection, v);
}

void LampManager::SwitchOn(uint32_t code) {
  if (const Known* known = Find(code)) SelectionOn(known->selection, known->variant);
}

void LampManager::SwitchOff(uint32_t code) {
  if (const Known* known = Find(code)) SelectionOff(known->selection);
}

// Returns the first slot with a nonzero behaviour, or 0 when the table is empty; SwitchOn and
// SwitchOff do nothing for 0.
uint32_t LampManager::Winner() const {
  for (uint32_t slot : priority_) {
    if (slot & 0xFFFF) return slot;
  }
  return 0;
}

void LampManager::ConcurrentAllOff() {
  LED_TRACE("Turn off All led(s) first\r\n");
  for (uint32_t selection : kConcurrentSelections) SelectionOff(selection);
}

// Relies on the variant operations adding up: with classes 0x0020 and 0x0040 active, operation 3
// gives status 1 and operation 6 then gives 3, so both LEDs show.
void LampManager::ConcurrentActiveOn(const char* trace) {
  LED_TRACE("%s\r\n", trace);
  for (uint32_t slot : concurrent_) {
    if (slot & 0xFFFF) SwitchOn(slot);
  }
}

// The caller must hold `mutex_`. An unknown behaviour or an inactive class changes nothing and
// still answers TRUE.
BOOL LampManager::Apply(uint32_t code) {
  if (test_mode_) return Fail(ERROR_ACCESS_DENIED);
  const uint32_t cls = ClassOf(code);
  if (code & 0xFFFF) {
    LED_TRACE("Want to turn on LED: %08x\r\n", code);
    const Known* known = Find(code);
    if (known == nullptr) return TRUE;
    if (known->table == Table::kPriority) {
      // The code is stored even if a higher class hides it. With 0x00020001 showing, a request for
      // 0x00080001 only fills its slot, and it appears once the higher classes are switched off.
      priority_[SlotOf(kPriorityClasses, cls)] = code;
      const uint32_t winner = Winner();
      // The old LED is switched off only when the winner changes, so an unchanged winner is not
      // blanked before it is written again.
      if (winner != current_ && current_ != 0) SwitchOff(current_);
      LED_TRACE("Turn on LED: %08x\r\n", winner);
      SwitchOn(winner);
      current_ = winner;
      LED_TRACE("Current LED: %08x\r\n", current_);
    } else {
      uint32_t& slot = concurrent_[SlotOf(kConcurrentClasses, cls)];
      // The class is already showing, so the LEDs are not cleared and redrawn.
      if (slot & 0xFFFF) return TRUE;
      ConcurrentAllOff();
      slot = code;
      LED_TRACE("Add %08x to ClassTable\r\n", code);
      ConcurrentActiveOn("Turn on all active led(s) in ClassTable");
    }
    return TRUE;
  }
  LED_TRACE("Want to turn off LED Class: %08x\r\n", cls);
  if (const int index = SlotOf(kPriorityClasses, cls); index >= 0 && (priority_[index] & 0xFFFF)) {
    // A hidden code is removed without touching the LEDs; switching it off could darken the
    // winner, which shares controller 1.
    if (priority_[index] == current_) SwitchOff(current_);
    // Cleared before Winner runs, or the class just switched off could win again. If 0x00220001
    // goes off while 0x00080002 is active, 0x00080002 takes over.
    priority_[index] = 0;
    current_ = Winner();
    if (current_ != 0) SwitchOn(current_);
  } else if (const int slot = SlotOf(kConcurrentClasses, cls);
             slot >= 0 && (concurrent_[slot] & 0xFFFF)) {
    SwitchOff(concurrent_[slot]);
    concurrent_[slot] = 0;
    bool any = false;
    for (uint32_t other : concurrent_) any = any || (other & 0xFFFF) != 0;
    if (any) ConcurrentActiveOn("Turn on all active led(s) in ClassTable-2");
  }
  return TRUE;
}

bool LampManager::Vibrator(bool on) {
  HANDLE dex = CreateFile(u"DEX1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
  if (dex == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    LED_TRACE("Error opening device(%d).\r\n", static_cast<int>(error));
    // Sets the error again, since the trace in between may have changed it.
    SetLastError(error);
    return false;
  }
  uint32_t input = on ? 1 : 0;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(dex, dex::IOCTL_DEX_ONOFF_VIBRATOR_MOTOR, &input, sizeof input,
                                  nullptr, 0, &returned, nullptr);
  // Saved before the trace and CloseHandle, either of which may overwrite the last error.
  const DWORD error = ok ? 0 : GetLastError();
  if (!ok) LED_TRACE("READ ERROR IoControl\r\n");
  if (!CloseHandle(dex)) LED_TRACE("Error close device(%d).\r\n", static_cast<int>(GetLastError()));
  if (!ok) {
    SetLastError(error);
    return false;
  }
  // Reached only after DEX1: accepted the request, so a failed switch leaves the recorded state as
  // it was.
  Store(Globals().VibratorState, on ? 1u : 0u);
  return true;
}

BOOL LampManager::IoControl(DWORD code, BYTE* in, DWORD in_length) {
  static constexpr DWORD kCodes[] = {IOCTL_LAMPCTL_SETLED,    IOCTL_LAMPCTL_FORCE_SETLED,
                                     IOCTL_LAMPCTL_SETVIBRATOR, IOCTL_LAMPCTL_GET_STATUS,
                                     IOCTL_MFG_LEDTESTINIT,   IOCTL_MFG_LEDTESTDEINIT,
                                     IOCTL_MFG_SETLED};
  bool served = false;
  for (DWORD candidate : kCodes) served = served || candidate == code;
  // The code is checked before the record, so an unknown code answers ERROR_NOT_SUPPORTED even
  // with a null buffer.
  if (!served) return Fail(ERROR_NOT_SUPPORTED);
  const DWORD needed = code == IOCTL_MFG_SETLED ? sizeof(MfgLedRequest) : sizeof(LampctlRequest);
  if (in == nullptr || in_length < needed) return Fail(ERROR_INVALID_PARAMETER);
  LampctlRequest request{};
  // A manufacturing record may be only 8 bytes long, so no more than the caller supplied is copied
  // and the remaining fields stay 0; longer buffers are cut at 20 bytes.
  std::memcpy(&request, in, std::min<DWORD>(in_length, sizeof request));

  std::lock_guard lock(mutex_);
  switch (code) {
    case IOCTL_LAMPCTL_SETLED:
      return Apply(request.led_code);
    case IOCTL_LAMPCTL_FORCE_SETLED: {
      static constexpr uint32_t kForced[4] = {kLed0, kLed1, kLed2, kLed3};
      if (request.force_led < 4) {
        // Forced LEDs show the steady variant.
        if (request.force_state != 0) {
          SelectionForceOn(kForced[request.force_led], false);
        } else {
          SelectionOff(kForced[request.force_led]);
        }
      }
      // Any forced request takes the LEDs away from normal clients, even one with `force_led`
      // above 3 or one that switches an LED off. Apply then refuses until IOCTL_MFG_LEDTESTDEINIT;
      // vibrator requests are still served.
      test_mode_ = true;
      return TRUE;
    }
    case IOCTL_LAMPCTL_SETVIBRATOR:
      if (request.led_code != kVibratorOn && request.led_code != kVibratorOff) {
        LED_TRACE("HandleVIBRATORRequest : Invalid Request !\r\n");
        return Fail(ERROR_NOT_SUPPORTED);
      }
      return Vibrator(request.led_code == kVibratorOn) ? TRUE : FALSE;
    case IOCTL_LAMPCTL_GET_STATUS:
      request.status = kLampStatus;
      // The answer goes back through the input buffer, into the second word of the caller's
      // record.
      std::memcpy(in + offsetof(LampctlRequest, status), &request.status, 4);
      return TRUE;
    case IOCTL_MFG_LEDTESTINIT:
      test_mode_ = true;
      return TRUE;
    case IOCTL_MFG_LEDTESTDEINIT:
      test_mode_ = false;
      return TRUE;
    case IOCTL_MFG_SETLED: {
      MfgLedRequest mfg{};
      std::memcpy(&mfg, in, sizeof mfg);
      LED_TRACE("MFG_SET:LedNum:%d,LedState:%d\r\n", static_cast<int>(mfg.led),
                static_cast<int>(mfg.state));
      // Indexed by the LED number of the request, so 4 selects LED0 with LED1 and 5 LED2 with
      // LED3; higher numbers are ignored.
      static constexpr uint32_t kMfg[6] = {kLed0, kLed1, kLed2, kLed3, kLed01, kLed23};
      if (mfg.led < 6) {
        if (mfg.state == 1 || mfg.state == 2) {
          SelectionForceOn(kMfg[mfg.led], mfg.state == 2);
        } else {
          SelectionOff(kMfg[mfg.led]);
        }
      }
      return TRUE;
    }
  }
  return Fail(ERROR_NOT_SUPPORTED);
}

void LampManager::PowerDown() {
  std::lock_guard lock(mutex_);
  DriverGlobals& g = Globals();
  // Keeps the upper byte of the mask and rebuilds the lower one. Slots holding 0x00020001 and
  // 0x00040008 set bits 0 and 4, which gives 0x11.
  uint16_t mask = static_cast<uint16_t>(Load(g.LedRestoreMask) & 0xFF00);
  for (size_t bit = 0; bit < 7; ++bit) {
    for (uint32_t slot : priority_) {
      if (slot == kRestoreCodes[bit]) mask = static_cast<uint16_t>(mask | (1u << bit));
    }
  }
  Store(g.LedRestoreMask, mask);
  // Switches off class 0x0040 through the normal path; Apply is called directly because the lock
  // is already held. While the manufacturing test holds the LEDs it changes nothing.
  Apply(0x00400000);
}

// Rebuilds the priority table and `current_` from the mask without writing to the LEDs; the
// concurrent table is left as it was. A mask of 0x11 refills slots 0 and 1, and 0x00020001 becomes
// current.
void LampManager::PowerUp() {
  std::lock_guard lock(mutex_);
  current_ = 0;
  for (uint32_t& slot : priority_) slot = 0;
  const uint16_t mask = Load(Globals().LedRestoreMask);
  for (size_t bit = 0; bit < 7; ++bit) {
    if ((mask & (1u << bit)) == 0) continue;
    const uint32_t code = kRestoreCodes[bit];
    LED_TRACE("Restore %x to driver level\r\n", code);
    priority_[SlotOf(kPriorityClasses, ClassOf(code))] = code;
  }
  current_ = Winner();
}

// Takes the lock itself, as the two readers below do, so none of them may be called from a method
// that already holds it.
uint32_t LampManager::CurrentCode() {
  std::lock_guard lock(mutex_);
  return current_;
}

uint32_t LampManager::Led2Status() {
  std::lock_guard lock(mutex_);
  return led2_status_;
}

bool LampManager::TestMode() {
  std::lock_guard lock(mutex_);
  return test_mode_;
}

}  // namespace bsp::lampctl
