/*
 * Plays the audio part of one voicemail message through an engine supplied by the caller. Open
 * finds the part and its duration; Play loads the file if the engine is empty, starts it and marks
 * the message as read. Stop and Reset(true) unload the file. The power request for the backlight
 * is taken in Play and given back by Open, Stop and Reset.
 */
#include "messaging/voicemail/program/player.h"

#include "messaging/voicemail/content/content.h"
#include "messaging/voicemail/framework/settings.h"
#include "messaging/voicemail/framework/window.h"
#include "platform/power/power.h"

#include <utility>

namespace messaging::voicemail {

namespace {
constexpr size_t kPathChars = 259;
constexpr uint32_t kReadFlag = 1;  // message flags bit 0
}  // namespace

VoicemailPlayer::~VoicemailPlayer() {
  Reset(true);
  notify_ = nullptr;
}

void VoicemailPlayer::ReleaseBacklight() {
  if (backlight_ == nullptr) return;
  ReleasePowerRequirement(backlight_);
  backlight_ = nullptr;
}

int VoicemailPlayer::Open(MessageHolder* message, VKD_AudioEngine* engine) {
  if (message == nullptr || engine == nullptr) return -1;
  WaitCursor wait;
  ReleaseBacklight();
  message_ = nullptr;
  state_ = kPlayerIdle;
  engine_ = engine;
  message_ = message;
  MessageContent* content = message->GetContent();
  if (content == nullptr) return -1;
  const MessagePart* audio = nullptr;
  // The first audio part wins; later ones are ignored.
  for (const auto& part : content->parts) {
    if (MediaClass(part->media_code) == kMediaClassAudio) {
      audio = part.get();
      break;
    }
  }
  if (audio == nullptr) return -1;
  std::u16string path = content->part_directory + audio->file_name;
  const int duration = engine->GetFileDuration(path.c_str());
  if (duration == -1) return -1;
  if (path.size() > kPathChars) path.resize(kPathChars);
  path_ = std::move(path);
  duration_ = duration;
  SetSpeaker(NumberSetting(186) != 0);
  return duration;
}

void VoicemailPlayer::Play() {
  if (engine_ == nullptr) return;
  if (state_ == kPlayerIdle) {
    if (path_.empty()) return;
    if (engine_->GetState() == kEngineEmpty) {
      WaitCursor wait;
      // A file the engine cannot load leaves the player idle.
      if (engine_->LoadFile(path_.c_str(), notify_, 0) == -1) return;
    }
    state_ = kPlayerPlaying;
  }
  SetSpeaker(speaker_);
  const int engine_state = engine_->GetState();
  if (engine_state == kEngineStopped || engine_state == kEnginePaused) {
    const int started = engine_->PlayFromStart(-1);
    // The message counts as read only if the start returned nonzero. Flags of 0x10 are stored as
    // 0x11; a message already read is neither written nor repainted.
    if (started != 0 && message_ != nullptr) {
      StoreMessage* stored = message_->OpenMessage();
      const uint32_t flags = stored->FlagsWord();
      if ((flags & kReadFlag) == 0) {
        stored->SetLong(PR_MESSAGE_FLAGS, static_cast<LONG>(flags | kReadFlag));
        if (list_ != nullptr) InvalidateRect(list_, nullptr, FALSE);
      }
    }
  }
  // Held through Pause. A second request would overwrite the handle, and the first could then no
  // longer be released.
  if (backlight_ == nullptr) backlight_ = SetPowerRequirement(u"BKL1:", D0, POWER_NAME, nullptr, 0);
}

void VoicemailPlayer::Pause() {
  if (engine_ == nullptr || engine_->GetState() != kEnginePlaying) return;
  state_ = kPlayerPaused;
  engine_->Pause();
}

// path_ is kept, so a later Play can load the same file again.
void VoicemailPlayer::Stop() {
  state_ = kPlayerIdle;
  if (engine_ != nullptr) {
    engine_->Stop();
    engine_->UnloadFile();
  }
  // Stopped (by the user or at the end of the file), the backlight is no longer needed.
  ReleaseBacklight();
}

// The choice is stored before the engine check, and Play applies it again before starting the
// engine.
void VoicemailPlayer::SetSpeaker(bool on) {
  speaker_ = on;
  if (engine_ == nullptr) return;
  engine_->SetRender(1);
  engine_->SetSpeaker(on ? 1 : 0);
}

// With release false the engine and its loaded file stay in place; the message, the state and the
// backlight are cleared either way.
void VoicemailPlayer::Reset(bool release) {
  message_ = nullptr;
  state_ = kPlayerIdle;
  if (release && engine_ != nullptr) {
    if (engine_->GetState() != kEngineEmpty) engine_->UnloadFile();
    engine_ = nullptr;
  }
  ReleaseBacklight();
}

}  // namespace messaging::voicemail
