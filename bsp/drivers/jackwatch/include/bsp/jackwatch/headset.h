// The earphone's call button (Headset) and the remote control's keys (RemoteControl): state
// machines that the accessory driver's main thread runs with event 1 for a data interrupt (a
// line edge) and event 2 for the expiry of the time-out the previous call returned. Each call
// returns the next time-out in milliseconds: kNoTimeout for none, and from the remote control
// kRedetect to give up and detect the accessory again.
#pragma once

#include <cstdint>

#include "bsp/jackwatch/phone_control.h"
#include "bsp/jackwatch/vqx_bus.h"

namespace bsp::jackwatch {

inline constexpr int kNoTimeout = -1;
inline constexpr int kRedetect = -2;
inline constexpr int kEventEdge = 1;
inline constexpr int kEventTimeout = 2;
inline constexpr int kTcxoHoldMs = 5000;

// CallStateFlags of the driver-globals block. The accessory driver changes only its own bits,
// one byte at a time, as the RIL driver writes the word.
uint32_t CallState();
void SetCallStateBits(uint32_t bits, bool on);
bool CallRinging();
bool CallActive();

class Headset {
 public:
  Headset(PhoneControl& phone, VqxLines& lines) : phone_(phone), lines_(lines) {}
  int PlugIn() { return 200; }
  // Clears the button state, keeps the mode (2 earphone with button, 1 plain), marks the headset
  // attached, unmasks the data interrupt when `unmask`, and switches the audio to the headset.
  void Mode(uint32_t mode, bool unmask);
  void Unplug();
  int BtnPress(int event);
  void set_mic_muted(bool muted) { mic_muted_ = muted; }
  bool mic_muted() const { return mic_muted_; }

 private:
  enum : int { kIdle, kPressDebounce, kPressed, kReleaseDebounce };
  enum : int { kKindNone, kKindShort, kKindFirst, kKindLong };
  bool Released() { return lines_.DataIn(); }
  void ShortPressInCall();

  PhoneControl& phone_;
  VqxLines& lines_;
  int state_ = kIdle;
  int kind_ = kKindNone;
  bool first_pending_ = false;
  uint32_t first_tick_ = 0;
  uint32_t mode_ = 0;
  bool mic_muted_ = false;
};

class RemoteControl {
 public:
  RemoteControl(PhoneControl& phone, VqxBus& bus, Headset& headset);
  // From the main thread: marks it plugged, runs the headset plug-in, call mode on during a
  // call; the time-out is 200 ms.
  int PlugIn();
  // The start-up check of the remote-control start state; false when not plugged.
  bool StartUp();
  void Unplug();
  int BtnPress(int event);
  // The call events ("InCallEvent", "OutCallEvent").
  void OnInCall();
  void OnOutCall();
  bool tcxo_held() const { return tcxo_held_; }
  bool call_mode() const { return call_mode_; }

 private:
  int Debounced();
  int LongPress();
  void VolumeUp();
  void VolumeDown();
  void PhoneCall(bool on);
  void MuteMic(bool on);
  void RemoteMuteMic(bool on);
  bool IsMicMuted();
  void HoldCall();
  void PassSendKeyWithRepeat();
  void ReleaseTcxo();
  bool InCall() { return CallRinging() || Incoming() || CallActive(); }
  bool Incoming() { return (phone_.PhoneStatus() & kStatusIncoming) != 0; }

  PhoneControl& phone_;
  VqxBus& bus_;
  Headset& headset_;
  bool plugged_ = false;
  bool debouncing_ = false;
  int pending_ = -1;
  int last_key_ = -1;
  bool switch_closed_ = false;
  bool call_mode_ = false;
  bool action_done_ = false;
  int previous_timeout_ = kNoTimeout;
  bool launched_phone_ = false;
  bool call_ended_ = false;
  uint32_t call_end_tick_ = 0;
  bool tcxo_held_ = false;
};

}  // namespace bsp::jackwatch
