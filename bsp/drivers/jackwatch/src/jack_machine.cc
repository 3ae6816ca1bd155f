/*
 * Works out which accessory sits in the jack and follows it until it is pulled out. The driver's
 * main thread feeds in detect edges, data edges and expired waits through OnDetect, OnData and
 * OnTimeout, holding its accessory lock. Each handler returns the next wait in milliseconds, or
 * kWaitForever for none, or kKeepWaiting to leave the running deadline alone. A detect edge starts
 * a debounce, after which the line levels are sampled and classified. Two-wire devices are then
 * powered and asked over the bus what they are, while earphones are settled by the line pattern
 * alone.
 */
#include "bsp/jackwatch/jack_machine.h"

#include "bsp/bsplib/bsplib.h"
#include "bsp/bsplib/driver_globals.h"
#include "bsp/bsplib/power_client.h"
#include "bsp/drivers/jackwatch/src/trace.h"
#include "bsp/jackwatch/board_lines.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/jack.h"

namespace bsp::jackwatch {

namespace {

constexpr uint32_t kDebounceMs = 150;
constexpr uint32_t kIdentifyMs = 200;
constexpr uint32_t kEarphoneCheckMs = 50;
constexpr uint32_t kPellanSilenceMs = 1000;
// Counts repeats after the first attempt: retry_ runs 0, 1, 2, 3, so a silent device is asked four
// times before the machine goes idle.
constexpr uint32_t kIdentifyRetries = 3;
constexpr uint32_t kPowerOnPauseMs = 500;

}  // namespace

void SetAccessoryType(uint32_t type) { Store(Globals().AccessoryType, type); }
uint32_t AccessoryType() { return Load(Globals().AccessoryType); }

// The samples are three clock and data pairs, with s[0] as the highest bit. For example
// 0,0,1,0,0,1 gives 0b001001, a two-wire device. A combination not listed is kWrong, so one
// differing sample is enough to reject a pattern.
LinePattern ClassifyPattern(const bool (&s)[6]) {
  const unsigned bits = (s[0] << 5) | (s[1] << 4) | (s[2] << 3) | (s[3] << 2) | (s[4] << 1) | s[5];
  switch (bits) {
    case 0b010101: return LinePattern::kButtonEarphone;
    case 0b000000: return LinePattern::kEarphone;
    case 0b001111: return LinePattern::kCradle;
    case 0b011101: return LinePattern::kDebugBoard;
    case 0b001001: return LinePattern::kTwoWire;
    default: return LinePattern::kWrong;
  }
}

// Samples clock and data three times: with the pins as found, with the detect pin driven, and with
// the sense pin driven. Each driven pin goes back to input before the next step, so the two are
// not driven together. The call blocks for at least 20 ms.
LinePattern JackMachine::HsDetect() {
  lines_.DriveData(false);
  lines_.SetBusMode(false);
  samples_[0] = lines_.ClockIn();
  samples_[1] = lines_.DataIn();
  // The probe drives the detect pin itself, so its interrupt stays masked until the pin is an
  // input again.
  InterruptMask(board::kJackDetectIrq, TRUE);
  GpioConfigure(board::kJackDetectGpio, kGpioOutput, 0, TRUE);
  GpioConfigure(board::kJackSenseGpio, kGpioInput, 0, FALSE);
  lines_.SleepMs(10);
  samples_[2] = lines_.ClockIn();
  samples_[3] = lines_.DataIn();
  GpioConfigure(board::kJackDetectGpio, kGpioInput, 0, FALSE);
  GpioConfigure(board::kJackSenseGpio, kGpioOutput, 0, TRUE);
  lines_.SleepMs(10);
  samples_[4] = lines_.ClockIn();
  samples_[5] = lines_.DataIn();
  GpioConfigure(board::kJackSenseGpio, kGpioInput, 0, FALSE);
  InterruptMask(board::kJackDetectIrq, FALSE);
  VQX_TRACE("HSDetect: %x,%x,%x,%x,%x,%x", samples_[0], samples_[1], samples_[2], samples_[3], samples_[4],
            samples_[5]);
  return ClassifyPattern(samples_);
}

bool JackMachine::bus_powered() const { return (Load(Globals().CpldShadow[7]) & 0x80) != 0; }

void JackMachine::PowerOn() { VqxPower(true); }

// Does nothing when the power bit is already clear, so handlers can call it without tracking
// whether the bus was on.
void JackMachine::PowerOff() {
  if (bus_powered()) VqxPower(false);
}

// Passes the timeout straight through, so a handler sets the new state and its wait in one return
// statement.
uint32_t JackMachine::Enter(JackState state, uint32_t timeout) {
  state_ = state;
  return timeout;
}

// The accessory type picks which handler is told of the removal, so it must be cleared only at the
// end. Detection is left unmasked for the next plug-in, while data interrupts stay masked.
void JackMachine::Removal() {
  InterruptMask(board::kJackDataIrq, TRUE);
  InterruptMask(board::kJackDetectIrq, FALSE);
  switch (AccessoryType()) {
    case kAccessoryButtonEarphone:
    case kAccessoryEarphone:
    case 3:
      headset_.Unplug();
      break;
    case kAccessoryRemote:
      remote_.Unplug();
      break;
    case kAccessoryPellan:
      pellan_.PlugOut();
      break;
    default:
      break;
  }
  VQX_TRACE("VQX_SetToInput");
  lines_.SetBusMode(false);
  lines_.DriveData(false);
  SetAccessoryType(kAccessoryNone);
}

uint32_t JackMachine::OnDetect() {
  // Edges that arrive while the device is being identified are dropped, and the identify deadline
  // keeps running.
  if (state_ == JackState::kIdentify) return kKeepWaiting;
  PowerOff();
  retry_ = 0;
  // Another edge during the debounce starts the 150 ms again, so the lines are probed only after
  // the detect pin has been quiet that long.
  return Enter(JackState::kDebounce, kDebounceMs);
}

uint32_t JackMachine::Debounced() {
  // A high detect pin means the jack is empty. States that notice a removal by other means also
  // come here through the debounce, so Removal has this one caller.
  if (GpioIsHigh(board::kJackDetectGpio)) {
    Removal();
    VQX_TRACE("HSDetect: Device Pull Out.");
    return Enter(JackState::kIdle, kWaitForever);
  }
  switch (HsDetect()) {
    case LinePattern::kButtonEarphone:
      VQX_TRACE("HSDetect: ZYL Earphone.");
      headset_.PlugIn();
      SetAccessoryType(kAccessoryButtonEarphone);
      headset_.Mode(2, true);
      return Enter(JackState::kButtonEarphone, kWaitForever);
    case LinePattern::kEarphone:
      VQX_TRACE("HSDetect: Normal Earphone Extended Connector.");
      headset_.PlugIn();
      // The type is not set yet. It is stored only when 50 ms pass without a data edge, in
      // OnTimeout.
      return Enter(JackState::kEarphoneCheck, kEarphoneCheckMs);
    case LinePattern::kCradle:
      VQX_TRACE("HSDetect: USB Cardle.");
      return Enter(JackState::kIdle, kWaitForever);
    case LinePattern::kDebugBoard:
      VQX_TRACE("HSDetect: Debug Board.");
      return Enter(JackState::kIdle, kWaitForever);
    case LinePattern::kTwoWire: {
      VQX_TRACE("HSDetect: ZYL Two Wire Device.");
      PowerOn();
      // The pause grows by 500 ms with every retry.
      const uint32_t pause = retry_ * kPowerOnPauseMs;
      VQX_TRACE("VQX_POWERON SLEEP(%d)", pause);
      // Zero on the first attempt, then 500, 1000 and 1500 ms. The main thread sleeps here with
      // the accessory lock held, so data and call events wait as well.
      lines_.SleepMs(pause);
      return Enter(JackState::kIdentify, kIdentifyMs);
    }
    case LinePattern::kWrong:
      break;
  }
  VQX_TRACE("HSDetect: Wrong Detection.");
  return Enter(JackState::kIdle, kWaitForever);
}

uint32_t JackMachine::Identify() {
  VqxAccessoryInfo info;
  // An answer is sorted by maxgp: 2 is the remote, 6 is Pellan, and other values leave the machine
  // idle. No answer cuts the power and goes back to the debounce, so the line pattern is checked
  // again before the next attempt.
  if (bus_.Identify(info, PellanLink::Speed())) {
    if (info.maxgp == 2) {
      VQX_TRACE("VQXMainThread: Remote Control is detected.");
      SetAccessoryType(kAccessoryRemote);
      return Enter(JackState::kRemoteStart, Timeout(remote_.PlugIn()));
    }
    if (info.maxgp == 6) {
      VQX_TRACE("VQXMainThread: Pellan is detected.");
      SetAccessoryType(kAccessoryPellan);
      pellan_.PlugIn(info);
      return Enter(JackState::kPellan, kPellanSilenceMs);
    }
    return Enter(JackState::kIdle, kWaitForever);
  }
  VQX_ALWAYS("Remote Control VQX_Retry_Count %d %d", retry_, kIdentifyRetries);
  PowerOff();
  if (retry_ >= kIdentifyRetries) {
    retry_ = 0;
    return Enter(JackState::kIdle, kWaitForever);
  }
  ++retry_;
  return Enter(JackState::kDebounce, kDebounceMs);
}

uint32_t JackMachine::OnData() {
  switch (state_) {
    case JackState::kEarphoneCheck:
      // Each data edge restarts the 50 ms window, so the earphone is accepted only once the data
      // line is quiet.
      return kEarphoneCheckMs;
    case JackState::kButtonEarphone:
      return Timeout(headset_.BtnPress(kEventEdge));
    case JackState::kEarphone:
      // A data edge on a plain earphone means the pattern may have changed, so the data interrupt
      // is masked and the lines are probed afresh.
      InterruptMask(board::kJackDataIrq, TRUE);
      return Enter(JackState::kDebounce, kDebounceMs);
    case JackState::kRemote: {
      const int wait = remote_.BtnPress(kEventEdge);
      // The detect pin is checked as well as the key result, because pulling the plug can look
      // like a key press. The debounce then finds the pin high and does the removal.
      if (wait == kRedetect || GpioIsHigh(board::kJackDetectGpio)) {
        VQX_ALWAYS("VQXMainThread: Remote Control Invalid Key %d", wait);
        PowerOff();
        return Enter(JackState::kDebounce, kDebounceMs);
      }
      return Timeout(wait);
    }
    case JackState::kPellan:
      RequestKeepAwake(kRequesterAccessory, 60000);
      // Each data interrupt pushes the silence deadline another 1000 ms ahead.
      return kPellanSilenceMs;
    case JackState::kIdle:
      return kWaitForever;
    default:
      // Stray data edges must not disturb the debounce, identify or remote start timers.
      return kKeepWaiting;
  }
}

uint32_t JackMachine::OnTimeout() {
  switch (state_) {
    case JackState::kDebounce:
      return Debounced();
    case JackState::kIdentify:
      return Identify();
    case JackState::kEarphoneCheck:
      SetAccessoryType(kAccessoryEarphone);
      headset_.Mode(1, false);
      VQX_TRACE("HSDetect: Normal Earphone Extended Connector w/o MIC.");
      return Enter(JackState::kEarphone, kWaitForever);
    case JackState::kRemoteStart:
      // If StartUp fails the state stays kRemoteStart with no deadline, and since data edges are
      // ignored there, only a detect edge moves it on.
      return remote_.StartUp() ? Enter(JackState::kRemote, kWaitForever) : kWaitForever;
    case JackState::kButtonEarphone:
      return Timeout(headset_.BtnPress(kEventTimeout));
    case JackState::kRemote: {
      const int wait = remote_.BtnPress(kEventTimeout);
      if (wait == kRedetect || GpioIsHigh(board::kJackDetectGpio)) {
        VQX_ALWAYS("VQXMainThread: Remote Control Invalid Key %d", wait);
        PowerOff();
        return Enter(JackState::kDebounce, kDebounceMs);
      }
      return Timeout(wait);
    }
    case JackState::kPellan:
      // With the bus unpowered, as after the reader closes, silence is expected and the watch is
      // simply renewed. With power on, a second without data restarts detection from the debounce.
      if (!bus_powered()) return kPellanSilenceMs;
      VQX_ALWAYS("PELLAN: Data Timeout");
      VQX_ALWAYS("PELLAN: Re-detect VQX accessory");
      PowerOff();
      return Enter(JackState::kDebounce, kDebounceMs);
    default:
      return kWaitForever;
  }
}

}  // namespace bsp::jackwatch
