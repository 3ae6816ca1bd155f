// The device's PhoneControl: the dialer's worker window (class and title from
// "SOFTWARE\ZYL\PHONE"), the players' windows and their registered messages, the key events,
// the named event "PassSendKeyToOS", the programs, the registry's phone state, the power
// manager and the headset path message 166 to WAV1:.
#pragma once

#include <mutex>

#include "bsp/jackwatch/phone_control.h"
#include "platform/kernel/types.h"
#include "platform/window/window.h"

namespace bsp::jackwatch {

class SystemPhoneControl : public PhoneControl {
 public:
  SystemPhoneControl();
  ~SystemPhoneControl() override;
  SystemPhoneControl(const SystemPhoneControl&) = delete;
  SystemPhoneControl& operator=(const SystemPhoneControl&) = delete;

  bool ApiReady() override;
  uint32_t PhoneStatus() override;
  bool DeviceLocked() override;
  bool ActiveAndHeldCalls() override;
  void PassSendKeyToOS() override;
  void SendKey(uint8_t vk) override;
  void SendEndKey() override;
  void LaunchVRAP() override;
  void LaunchRedial() override;
  void LaunchPhone() override;
  void LaunchPlayer() override;
  bool PlayerRunning() override;
  int SendPlayerCommand(int index) override;
  bool PostDialerVerb(uint32_t verb) override;
  bool IsVTMute() override;
  void RilSetAudioMuting(bool mute) override;
  void WakeDisplay() override;
  void SetSystemIdle() override;
  void ShowDesktop() override;
  void SwitchAudioPath(bool headset) override;
  void Sleep(uint32_t ms) override;
  uint32_t TickMs() override;

 private:
  HWND PhoneWorker();
  // The first player window found and its kind (1 FM radio, 2 audio manager, 3 media player).
  HWND FindPlayer(int* kind);
  UINT PlayerMessage(int kind, int index);
  void Key(uint8_t vk, bool up);

  std::mutex mutex_;
  HANDLE pass_send_key_ = nullptr;
  HANDLE wave_ = nullptr;
  UINT radio_messages_[kPlayerMessages] = {};
  UINT deck_messages_[kPlayerMessages] = {};
};

}  // namespace bsp::jackwatch
