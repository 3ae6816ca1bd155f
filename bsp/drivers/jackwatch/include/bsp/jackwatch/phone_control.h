// What the earphone button and the remote-control keys do to the phone: the dialer's worker
// window, the RIL, key events, named events, programs and the media players' windows. The key
// logic (headset.h) reaches all of it through PhoneControl; SystemPhoneControl is the device's.
#pragma once

#include <cstdint>

namespace bsp::jackwatch {

// Dialer verbs: message 1326 (0x52E) to the dialer's worker window, the verb in wParam.
inline constexpr uint32_t kDialerVerbMessage = 0x52E;
inline constexpr uint32_t kDialerQueryMessage = 0x52F;  // wParam 8 before the VT mute state is read
inline constexpr uint32_t kVerbTalk = 0;
inline constexpr uint32_t kVerbHold = 3;
inline constexpr uint32_t kVerbUnhold = 4;
inline constexpr uint32_t kVerbSwap = 5;
inline constexpr uint32_t kVerbMute = 8;
inline constexpr uint32_t kVerbUnmute = 9;

// Virtual keys sent down (silent) then up.
inline constexpr uint8_t kVkTalk = 114;
inline constexpr uint8_t kVkEnd = 115;
inline constexpr uint8_t kVkVolumeUp = 117;
inline constexpr uint8_t kVkVolumeDown = 118;

// "\System\State\Phone" "Status" bits.
inline constexpr uint32_t kStatusIncoming = 0x10000;
inline constexpr uint32_t kStatusOnHold = 0x4000;

// Player message indexes: "Play Pause", "Forward", "Backward", "Forward Search" / "Fast
// Forward", "Backward Search" / "Fast Backward", "Vol Up", "Vol Down".
inline constexpr int kPlayerMessages = 7;

class PhoneControl {
 public:
  virtual ~PhoneControl() = default;
  // The shell's API sets 21, 16 and 17 are all ready.
  virtual bool ApiReady() = 0;
  // "\System\State\Phone" "Status".
  virtual uint32_t PhoneStatus() = 0;
  // "System\State" "Lock".
  virtual bool DeviceLocked() = 0;
  // "VoiceActiveCallCount" and "VoiceCallOnHoldCount" both nonzero.
  virtual bool ActiveAndHeldCalls() = 0;
  virtual void PassSendKeyToOS() = 0;
  virtual void SendKey(uint8_t vk) = 0;
  virtual void SendEndKey() = 0;
  virtual void LaunchVRAP() = 0;
  virtual void LaunchRedial() = 0;
  virtual void LaunchPhone() = 0;
  virtual void LaunchPlayer() = 0;
  // A player window exists.
  virtual bool PlayerRunning() = 0;
  // The registered message of `index` to the first player found: 0 none (or a bad index), 1
  // sent, 2 sent to the FM radio (whose searches repeat).
  virtual int SendPlayerCommand(int index) = 0;
  // Posts message 1326 with `verb`; false without the dialer's worker window.
  virtual bool PostDialerVerb(uint32_t verb) = 0;
  virtual bool IsVTMute() = 0;
  virtual void RilSetAudioMuting(bool mute) = 0;
  virtual void WakeDisplay() = 0;
  virtual void SetSystemIdle() = 0;
  virtual void ShowDesktop() = 0;
  // WAV1: message 166 (headset audio path on or off).
  virtual void SwitchAudioPath(bool headset) = 0;
  virtual void Sleep(uint32_t ms) = 0;
  virtual uint32_t TickMs() = 0;
};

}  // namespace bsp::jackwatch
