// VoicemailPlayer: plays the audio part of one message through the playback engine, holding the
// backlight on ("BKL1:" at D0) while a message is being played.
#pragma once

#include <string>

#include "messaging/voicemail/framework/global.h"
#include "messaging/voicemail/store/message.h"
#include "platform/kernel/types.h"

namespace messaging::voicemail {

// Player states.
inline constexpr int kPlayerIdle = 0;
inline constexpr int kPlayerPaused = 1;
inline constexpr int kPlayerPlaying = 2;

// Engine states as Audio_GetState answers them.
inline constexpr int kEngineEmpty = 1;
inline constexpr int kEngineStopped = 2;
inline constexpr int kEnginePlaying = 3;
inline constexpr int kEnginePaused = 4;

class VoicemailPlayer {
 public:
  // `notify` receives the engine's progress messages (the play bar); `list` is redrawn when a
  // message is marked read.
  VoicemailPlayer(HWND notify, HWND list) : notify_(notify), list_(list) {}
  virtual ~VoicemailPlayer();
  VoicemailPlayer(const VoicemailPlayer&) = delete;
  VoicemailPlayer& operator=(const VoicemailPlayer&) = delete;

  // The duration of the message's first audio part, or -1 (no message or engine, no audio part,
  // the engine cannot read the file).
  int Open(MessageHolder* message, VKD_AudioEngine* engine);
  void Play();
  void Pause();
  void Stop();
  void SetSpeaker(bool on);
  // Forgets the message (state 0); with `release` also unloads the engine's file and forgets the
  // engine. The backlight is given back in every case.
  void Reset(bool release);

  void set_notify(HWND notify) { notify_ = notify; }
  int state() const { return state_; }
  int duration() const { return duration_; }
  const std::u16string& path() const { return path_; }
  bool holds_backlight() const { return backlight_ != nullptr; }

 private:
  void ReleaseBacklight();

  MessageHolder* message_ = nullptr;
  int duration_ = 0;
  int state_ = kPlayerIdle;
  VKD_AudioEngine* engine_ = nullptr;
  bool speaker_ = true;
  std::u16string path_;
  HWND notify_;
  HWND list_;
  HANDLE backlight_ = nullptr;
};

}  // namespace messaging::voicemail
