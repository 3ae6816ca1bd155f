/*
 * Turns edges of the earphone button and key codes of the remote control into phone and player
 * actions. Headset times the button line itself, while RemoteControl reads a code over the bus,
 * waits for it to settle and acts on the press, the release or a long hold. The time-out each
 * BtnPress returns is part of its state: its expiry must come back as the next time-out event.
 * RemoteControl uses Headset to switch the audio path and must be plugged in before StartUp
 * succeeds. Neither class locks its own fields, so callers have to serialise the calls.
 */
#include "bsp/jackwatch/headset.h"

#include "bsp/bsplib/driver_globals.h"
#include "bsp/drivers/jackwatch/src/trace.h"
#include "hardware/board/interrupts.h"
#include "hardware/board/jack.h"
#include "bsp/bsplib/power_client.h"

namespace bsp::jackwatch {

namespace {

uint8_t* CallStateBytes() { return reinterpret_cast<uint8_t*>(&Globals().CallStateFlags); }

bool SystemOn() { return IsSystemPowerOn() != FALSE; }

}  // namespace

uint32_t CallState() {
  const uint8_t* bytes = CallStateBytes();
  uint32_t word = 0;
  // Each byte is loaded atomically, but the four loads are separate, so the word can mix bytes
  // from before and after a concurrent change. Byte i supplies bits 8*i to 8*i+7.
  for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(__atomic_load_n(bytes + i, __ATOMIC_SEQ_CST)) << (8 * i);
  return word;
}

void SetCallStateBits(uint32_t bits, bool on) {
  uint8_t* bytes = CallStateBytes();
  IrqMask mask;
  for (int i = 0; i < 4; ++i) {
    const auto byte_bits = static_cast<uint8_t>(bits >> (8 * i));
    // A byte without requested bits is not touched: bits 0x00000100 change byte 1 only, leaving
    // the other three to their writers.
    if (byte_bits == 0) continue;
    if (on) {
      __atomic_fetch_or(bytes + i, byte_bits, __ATOMIC_SEQ_CST);
    } else {
      __atomic_fetch_and(bytes + i, static_cast<uint8_t>(~byte_bits), __ATOMIC_SEQ_CST);
    }
  }
}

bool CallRinging() { return (CallState() & (kCallRinging | kCallRingingAlt)) != 0; }
bool CallActive() { return (CallState() & (kCallActive | kCallActiveVideo)) != 0; }

// ---- Headset ---------------------------------------------------------------------------------

void Headset::Mode(uint32_t mode, bool unmask) {
  state_ = kIdle;
  kind_ = kKindNone;
  first_pending_ = false;
  // Unplug reads this value again: only mode 2 makes it mask the data interrupt.
  mode_ = mode;
  SetCallStateBits(kCallHeadsetAttached, true);
  if (unmask) InterruptMask(board::kJackDataIrq, FALSE);
  phone_.SwitchAudioPath(true);
}

void Headset::Unplug() {
  state_ = kIdle;
  kind_ = kKindNone;
  first_pending_ = false;
  const DriverGlobals& g = Globals();
  if (!SystemOn() && Load(g.PlaybackState) == 1) {
    phone_.Sleep(500);
    // An age below 500 ms after a 500 ms sleep means the playback tick moved during the sleep. The
    // player then gets message 0 and another 500 ms before the audio path is switched away. The
    // unsigned difference stays right when the tick counter wraps.
    if (phone_.TickMs() - Load(g.PlaybackTick) < 500) {
      phone_.SendPlayerCommand(0);
      phone_.Sleep(500);
    }
  }
  if (mode_ == 2) InterruptMask(board::kJackDataIrq, TRUE);
  SetCallStateBits(kCallHeadsetAttached, false);
  phone_.SwitchAudioPath(false);
  mode_ = 0;
}

void Headset::ShortPressInCall() {
  const bool was_on = SystemOn();
  // The status has to be taken before the key goes out, as it is the reference for detecting that
  // nothing changed. With the system on it is not needed, so 0 stands in.
  const uint32_t status = was_on ? 0 : phone_.PhoneStatus();
  phone_.PassSendKeyToOS();
  if (!was_on) {
    // The first key may only wake the phone: send it again when the call did not change.
    phone_.Sleep(20);
    if (phone_.PhoneStatus() == status) phone_.PassSendKeyToOS();
  }
}

int Headset::BtnPress(int event) {
  if (!phone_.ApiReady()) return kNoTimeout;
  int wait = kNoTimeout;
  switch (state_) {
    case kIdle:
      // The edge replaces the running double-press time-out, but first_pending_ and first_tick_
      // survive, so the release of this press can still count as the second one.
      if (event == kEventEdge) {
        state_ = kPressDebounce;
        wait = 10;
      } else if (kind_ == kKindFirst) {
        kind_ = kKindNone;
        first_pending_ = false;
      }
      break;
    case kPressDebounce:
      // Each further edge restarts the 10 ms, so the level is judged only after the line has been
      // quiet that long.
      if (event == kEventEdge) {
        wait = 10;
      } else if (Released()) {
        state_ = kIdle;
      } else {
        kind_ = kKindShort;
        state_ = kPressed;
        wait = 1000;
      }
      break;
    case kPressed:
      if (event == kEventEdge) {
        state_ = kReleaseDebounce;
        wait = 10;
      } else {
        // The button was held for 1000 ms. The action runs now, while it is still down, and the
        // long kind makes the later release do nothing.
        kind_ = kKindLong;
        if (CallRinging() || (phone_.PhoneStatus() & kStatusIncoming) || CallActive()) {
          phone_.SendEndKey();
        } else {
          phone_.LaunchVRAP();
        }
        first_pending_ = false;
      }
      break;
    case kReleaseDebounce:
      if (event == kEventEdge) {
        wait = 10;
      } else if (!Released()) {
        state_ = kPressed;
        wait = 1000;
      } else {
        state_ = kIdle;
        if (kind_ != kKindShort) break;
        if (CallRinging() || (phone_.PhoneStatus() & kStatusIncoming)) {
          phone_.PassSendKeyToOS();
        } else if (CallActive()) {
          ShortPressInCall();
        } else if (!first_pending_) {
          first_tick_ = phone_.TickMs();
          first_pending_ = true;
          kind_ = kKindFirst;
          wait = 1000;
        } else {
          // The tick is checked because a glitch can cancel the idle time-out and leave an old
          // first press pending. With the first release at 5000, a second at 5600 redials, while
          // one at 6100 does nothing; both clear the pending press.
          if (phone_.TickMs() - first_tick_ < 999) phone_.LaunchRedial();
          first_pending_ = false;
          kind_ = kKindNone;
        }
      }
      break;
  }
  VQX_TRACE("CHeadset::VQXBtnPress evnt=%x,pressCount=%x,PressTime=%x,WaitingTime = %x,%x", event, kind_,
            first_tick_, wait, state_);
  return wait;
}

// ---- RemoteControl ---------------------------------------------------------------------------

RemoteControl::RemoteControl(PhoneControl& phone, VqxBus& bus, Headset& headset)
    : phone_(phone), bus_(bus), headset_(headset) {
  SetCallStateBits(kCallMicMuted, false);
}

int RemoteControl::PlugIn() {
  plugged_ = true;
  headset_.PlugIn();
  // A call may already be running when the remote is plugged in, and no call event would then
  // follow to switch its call mode on.
  if (InCall()) PhoneCall(true);
  return 200;
}

bool RemoteControl::StartUp() {
  if (!plugged_) {
    InterruptMask(board::kJackDataIrq, TRUE);
    VQX_ALWAYS("REMOCTRL: Plugin Init Fail.");
    return false;
  }
  if (SystemOn() || Load(Globals().PlaybackState) != 3) {
    // The interrupt stays masked here, as it is unmasked below for both branches.
    headset_.Mode(2, false);
    VQX_TRACE("REMOCTRL: SetAudioPath True");
  }
  InterruptMask(board::kJackDataIrq, FALSE);
  VQX_TRACE("REMOCTRL: Plugin Init Success.");
  // 0xFF marks that no wake key is stored; BtnPress then reads the key from the bus.
  Store(Globals().RemoteWakeKey, uint8_t{0xFF});
  return true;
}

void RemoteControl::Unplug() {
  debouncing_ = false;
  pending_ = -1;
  last_key_ = -1;
  switch_closed_ = false;
  if (plugged_) {
    plugged_ = false;
    headset_.Unplug();
    VQX_TRACE("REMOCTRL: SetAudioPath False");
    // Cleared without a bus write, so the next plug-in during a call writes the register again.
    call_mode_ = false;
    RemoteMuteMic(false);
  }
  // Outside the plugged test, so a held vote is given back on every unplug.
  ReleaseTcxo();
  VQX_TRACE("REMOCTRL: Unplug.");
}

void RemoteControl::OnInCall() {
  if (plugged_) PhoneCall(true);
  launched_phone_ = false;
}

void RemoteControl::OnOutCall() {
  SetCallStateBits(kCallMicMuted, false);
  if (plugged_) {
    RemoteMuteMic(false);
    PhoneCall(false);
  }
  // The end time lets a talk key on a locked device dial directly for the next 10 seconds.
  call_ended_ = true;
  call_end_tick_ = phone_.TickMs();
  launched_phone_ = false;
}

void RemoteControl::ReleaseTcxo() {
  if (!tcxo_held_) return;
  TcxoVote(kTcxoAccessory, FALSE);
  tcxo_held_ = false;
  VQX_TRACE("REMOCTRL: UnLock TCXO %d", phone_.TickMs());
}

void RemoteControl::PhoneCall(bool on) {
  if (call_mode_ == on) return;
  VQX_TRACE(on ? "REMOCTRL: PhoneCall(TRUE)." : "REMOCTRL: PhoneCall(FALSE).");
  bus_.Open();
  const bool written = bus_.WriteByte(kVqxAscr0, on ? 0x16 : 0x12);
  bus_.Close();
  // The mode changes only on an acknowledged write. After a failure the early return above does
  // not apply, and the next call tries again.
  if (written) call_mode_ = on;
  VQX_TRACE("REMOCTRL: PhoneCall(%d).", on ? 1 : 0);
}

void RemoteControl::MuteMic(bool on) {
  if (phone_.PostDialerVerb(on ? kVerbMute : kVerbUnmute)) {
    VQX_TRACE(on ? "PostMessage PPG_PH_VERB_MUTE" : "PostMessage PPG_PH_VERB_UNMUTE");
    return;
  }
  VQX_TRACE("No ZYL Phone dialer, call RIL_SetAudioMuting directly %d", on ? 1 : 0);
  phone_.RilSetAudioMuting(on);
}

void RemoteControl::RemoteMuteMic(bool on) {
  VQX_TRACE("REMOCTRL: MuteMic %d.", on ? 1 : 0);
  MuteMic(on);
  bus_.Open();
  const bool written = bus_.WriteByte(kVqxLed0, on ? 2 : 0);
  bus_.Close();
  if (!written) VQX_ALWAYS(on ? "REMOCTRL: Light LED Fail!!!." : "REMOCTRL: Close LED Fail!!!.");
  // The headset's copy follows the request even when the LED write failed.
  headset_.set_mic_muted(on);
}

bool RemoteControl::IsMicMuted() {
  // A video call asks the dialer's state; otherwise the shared flag decides, not the copy kept in
  // the headset.
  if (CallState() & kCallActiveVideo) return phone_.IsVTMute();
  return (CallState() & kCallMicMuted) != 0;
}

void RemoteControl::HoldCall() {
  const uint32_t verb = (phone_.PhoneStatus() & kStatusOnHold) ? kVerbUnhold : kVerbHold;
  if (!phone_.PostDialerVerb(verb)) VQX_TRACE("No ZYL Phone dialer, ignore hold command");
}

void RemoteControl::PassSendKeyWithRepeat() {
  const bool was_on = SystemOn();
  // As in Headset::ShortPressInCall, the status before the key shows whether the first key had an
  // effect.
  const uint32_t status = was_on ? 0 : phone_.PhoneStatus();
  phone_.PassSendKeyToOS();
  if (!was_on) {
    phone_.Sleep(20);
    if (phone_.PhoneStatus() == status) phone_.PassSendKeyToOS();
  }
}

void RemoteControl::VolumeUp() {
  if (CallRinging() || Incoming()) return;
  if (CallActive()) {
    phone_.SendKey(kVkVolumeUp);
  } else if (phone_.SendPlayerCommand(5) == 0) {
    phone_.LaunchPlayer();
  }
}

void RemoteControl::VolumeDown() {
  if (CallRinging() || Incoming()) return;
  if (CallActive()) {
    phone_.SendKey(kVkVolumeDown);
  } else if (phone_.SendPlayerCommand(6) == 0) {
    phone_.LaunchPlayer();
  }
}

// Runs when a time-out expires with no debounce pending. The first call comes 1000 ms after a
// confirmed press; returning 300 repeats the action, while kTcxoHoldMs ends the repeats and lets
// the next time-out drop the clock vote.
int RemoteControl::LongPress() {
  // No key yet, or the last code was a release (bit 7 set), so nothing is being held.
  if (last_key_ < 0 || (last_key_ & 0x80)) return kTcxoHoldMs;
  const int key = last_key_ & 0x7F;
  if (key == 3) {
    VolumeUp();
    return 300;
  }
  if (key == 4) {
    VolumeDown();
    return 300;
  }
  if (InCall()) return kTcxoHoldMs;
  switch (key) {
    case 1:
    case 2: {
      const int answer = phone_.SendPlayerCommand(key == 1 ? 3 : 4);
      // Makes the release of this key skip its short-press action.
      action_done_ = true;
      // Only the FM radio, answer 2, has its search repeated while the key stays down.
      return answer == 2 ? 300 : kTcxoHoldMs;
    }
    case 5:
      if (!SystemOn()) phone_.WakeDisplay();
      phone_.LaunchRedial();
      action_done_ = true;
      break;
    case 6:
      phone_.LaunchVRAP();
      action_done_ = true;
      break;
    default:
      break;
  }
  return kTcxoHoldMs;
}

int RemoteControl::Debounced() {
  // Bit 7 set means release and the low seven bits are the key: 0x03 is key 3 pressed, 0x83 the
  // same key released.
  const int code = pending_;
  const bool pressed = (code & 0x80) == 0;
  const int key = code & 0x7F;
  VQX_TRACE("REMOCTRL: PRESS_DEBOUNCING OK isKeyDown %x keyname %x g_isLongPressed %x", pressed ? 1 : 0, key,
            action_done_ ? 1 : 0);
  pending_ = -1;
  debouncing_ = false;
  int wait = kTcxoHoldMs;
  // Both states are sampled before any action, as the actions below can change them. Key 6 relies
  // on this: it shows the desktop only if no call existed before the end key was sent.
  const bool in_call = InCall();
  const bool locked = phone_.DeviceLocked();
  if (pressed) {
    switch (key) {
      case 1:
      case 2:
        // Without a player the wait stays at 5000 ms, whose expiry releases the vote instead of
        // reaching LongPress.
        if (phone_.PlayerRunning()) wait = 1000;
        break;
      case 3:
        VolumeUp();
        wait = 1000;
        break;
      case 4:
        VolumeDown();
        wait = 1000;
        break;
      case 5:
      case 6:
        wait = 1000;
        break;
      case 8:
        switch_closed_ = true;
        if (in_call) PhoneCall(true);
        break;
      default:
        break;
    }
    return wait;
  }
  if (key == 8) {
    switch_closed_ = false;
    // Releasing key 8 leaves call mode even while a call is running.
    PhoneCall(false);
  } else if (!action_done_) {
    switch (key) {
      case 0:
        if (in_call) break;
        if (!SystemOn()) {
          phone_.SetSystemIdle();
          phone_.Sleep(100);
        }
        if (phone_.SendPlayerCommand(0) == 0) phone_.LaunchPlayer();
        break;
      case 1:
      case 2:
        if (!in_call && phone_.SendPlayerCommand(key) == 0) phone_.LaunchPlayer();
        break;
      case 5:
        if (CallRinging() || Incoming()) {
          VQX_TRACE("REMOCTRL: IN_RING SignalSendKeyEvent");
          phone_.PassSendKeyToOS();
        } else if (CallActive()) {
          if (!locked) {
            // Unlocked, the system handles the send key. Locked, the dialer is told directly to
            // swap or hold, and a video call is left alone.
            PassSendKeyWithRepeat();
          } else if ((CallState() & kCallActiveVideo) == 0) {
            if (phone_.ActiveAndHeldCalls()) {
              if (!phone_.PostDialerVerb(kVerbSwap)) VQX_TRACE("No ZYL Phone dialer, ignore SWAP command");
            } else {
              HoldCall();
            }
          }
        } else {
          if (!SystemOn()) {
            phone_.WakeDisplay();
            if (locked) phone_.Sleep(1000);
          }
          if (!locked) {
            VQX_TRACE("REMOCTRL: VK_TTALK");
            phone_.SendKey(kVkTalk);
          } else if ((call_ended_ && phone_.TickMs() - call_end_tick_ < 10000) || launched_phone_) {
            if (!phone_.PostDialerVerb(kVerbTalk)) VQX_TRACE("No ZYL Phone dialer, ignore DialPhone command");
          } else {
            phone_.LaunchPhone();
            launched_phone_ = true;
          }
        }
        break;
      case 6:
        if (!SystemOn()) {
          phone_.WakeDisplay();
          if (locked) phone_.Sleep(1000);
        }
        phone_.SendEndKey();
        if (locked && !in_call) phone_.ShowDesktop();
        break;
      case 7:
        VQX_TRACE("REMOCTRL: SHORT PRESS MUTE");
        if (CallRinging()) {
          phone_.SendKey(kVkVolumeUp);
        } else if (CallActive()) {
          RemoteMuteMic(!IsMicMuted());
        }
        break;
      default:
        break;
    }
  }
  // Reached on releases only, since the press path returned earlier; the next key starts with its
  // short action enabled.
  action_done_ = false;
  return wait;
}

int RemoteControl::BtnPress(int event) {
  if (!phone_.ApiReady()) {
    ReleaseTcxo();
    return kNoTimeout;
  }
  // The value 5000 doubles as a marker: whichever path returned it, its expiry means the keys were
  // idle that long, so the vote is dropped and no further time-out is set.
  if (event == kEventTimeout && previous_timeout_ == kTcxoHoldMs) {
    ReleaseTcxo();
    previous_timeout_ = kNoTimeout;
    return kNoTimeout;
  }
  if (!tcxo_held_) {
    TcxoVote(kTcxoAccessory, TRUE);
    tcxo_held_ = true;
    VQX_TRACE("REMOCTRL: Lock TCXO %d", phone_.TickMs());
  }
  int wait = kTcxoHoldMs;
  if (!debouncing_ && event == kEventEdge) {
    int code;
    DriverGlobals& g = Globals();
    const uint8_t wake = Load(g.RemoteWakeKey);
    // A stored wake key replaces the bus read and is consumed once.
    if (wake != 0xFF) {
      VQX_TRACE("REMOCTRL: FnKey wakeup");
      code = wake;
      Store(g.RemoteWakeKey, uint8_t{0xFF});
    } else {
      bus_.Open();
      code = bus_.ReadByte(kVqxFnKey);
      bus_.Close();
      VQX_TRACE("REMOCTRL: Get FnKey %x", code);
      if (code < 0) {
        VQX_ALWAYS("REMOCTRL: VQX_GetFnKey NO ACK");
        return previous_timeout_ = kRedetect;
      }
    }
    const int key = code & 0x7F;
    if (key > 8) {
      VQX_ALWAYS("REMOCTRL: Invalid keyname %x", code);
      return previous_timeout_ = kRedetect;
    }
    // While switch 8 is closed outside call mode, other keys are ignored; key 8 itself must pass,
    // or the switch could never be opened again.
    if (key == 8 || !switch_closed_ || call_mode_) {
      // A release for another key than the last one means its press was missed. If key 5 was held
      // long (last 0x05) and 0x81 arrives, clearing the flag lets key 1 still do its short action.
      if ((code & 0x80) && last_key_ >= 0 && key != (last_key_ & 0x7F)) {
        VQX_TRACE("REMOCTRL: Only get upkey %x", code);
        action_done_ = false;
      }
      pending_ = code;
      last_key_ = code;
      debouncing_ = true;
      wait = 5;
    } else {
      VQX_TRACE("REMOCTRL is holded, invalid key %x", code);
      pending_ = -1;
      wait = 254;
    }
  } else if (!debouncing_) {
    wait = LongPress();
  } else if (event == kEventEdge) {
    VQX_TRACE("REMOCTRL: BtnPress Debouncing canceled,%x", pending_);
    pending_ = -1;
    debouncing_ = false;
  } else {
    wait = Debounced();
  }
  VQX_TRACE("REMOCTRL: BtnPress key=%x,last=%x,wait=%x,stat=%x,%d", pending_, last_key_, wait, debouncing_ ? 1 : 0,
            phone_.TickMs());
  return previous_timeout_ = wait;
}

}  // namespace bsp::jackwatch
