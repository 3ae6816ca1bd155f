// The world outside the accessory driver, recorded: every action the key logic takes on the
// phone (dialer verbs, keys, events, programs, player messages, audio path) as a line, with the
// phone's state (status, lock, player present) set by the test. Sleeps advance the test's clock.
#pragma once

#include <string>
#include <vector>

#include "bsp/jackwatch/phone_control.h"
#include "platform/kernel/clock.h"

namespace bsp::jackwatch::testing {

class RecordingPhone : public PhoneControl {
 public:
  explicit RecordingPhone(platform::ManualClock& clock) : clock_(clock) {}

  bool ApiReady() override { return api_ready; }
  uint32_t PhoneStatus() override { return status; }
  bool DeviceLocked() override { return locked; }
  bool ActiveAndHeldCalls() override { return active_and_held; }
  void PassSendKeyToOS() override { Add("PassSendKeyToOS"); }
  void SendKey(uint8_t vk) override { Add("key " + std::to_string(vk)); }
  void SendEndKey() override { Add("key 115"); }
  void LaunchVRAP() override { Add("VoiceCommand"); }
  void LaunchRedial() override { Add("Redial.exe"); }
  void LaunchPhone() override { Add("cprog.exe"); }
  void LaunchPlayer() override { Add("launch player"); }
  bool PlayerRunning() override { return player != 0; }
  int SendPlayerCommand(int index) override {
    if (player == 0 || index < 0 || index >= kPlayerMessages) return 0;
    Add("player " + std::to_string(index));
    return player;
  }
  bool PostDialerVerb(uint32_t verb) override {
    if (!dialer) return false;
    Add("verb " + std::to_string(verb));
    return true;
  }
  bool IsVTMute() override { return vt_muted; }
  void RilSetAudioMuting(bool mute) override { Add(mute ? "RIL mute" : "RIL unmute"); }
  void WakeDisplay() override { Add("wake display"); }
  void SetSystemIdle() override { Add("idle"); }
  void ShowDesktop() override { Add("desktop"); }
  void SwitchAudioPath(bool headset) override { Add(headset ? "audio headset" : "audio off"); }
  void Sleep(uint32_t ms) override { clock_.Advance(ms); }
  uint32_t TickMs() override { return platform::TickCount(); }

  std::vector<std::string> Take() {
    auto out = std::move(actions);
    actions.clear();
    return out;
  }

  bool api_ready = true;
  uint32_t status = 0;
  bool locked = false;
  bool active_and_held = false;
  int player = 0;  // 0 none, 1 a player, 2 the FM radio
  bool dialer = true;
  bool vt_muted = false;
  std::vector<std::string> actions;

 private:
  void Add(std::string action) { actions.push_back(std::move(action)); }
  platform::ManualClock& clock_;
};

}  // namespace bsp::jackwatch::testing
