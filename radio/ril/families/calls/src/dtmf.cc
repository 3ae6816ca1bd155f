// Continuous DTMF tones (device-specific code 4247) and muting the microphone while DTMF tones
// play, with the thread that unmutes it 2000 ms after the last tone activity.
#include <cstdio>
#include <cstring>

#include "platform/kernel/clock.h"
#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

// Tone requests arrive as byte records, change the tone state under dtmf_mutex_ and go out as
// AT$VTS commands, while a separate thread lifts the microphone mute. The two sides meet in
// release_signals_, which release_mutex_ guards and release_cv_ announces. A tone start also adds
// one to swallow_count_, and SwallowDtmfEcho takes these back one by one. StartMuteRelease has to
// run before tones can mute, because it sets mute_switch_.
constexpr uint32_t kReleaseDelayMs = 2000;
constexpr uint32_t kModeStart = 1;

// Copies the bytes instead of casting the pointer, so the offset needs no alignment. The caller
// checks the size first.
uint32_t DtmfWord(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

bool IsToneChar(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

}  // namespace

// The stop flag is set under the mutex so that the thread cannot miss it between testing its
// condition and going to sleep. The join must finish before the members the thread uses are
// destroyed.
CallFamily::~CallFamily() {
  {
    std::lock_guard lock(release_mutex_);
    release_stop_ = true;
  }
  release_cv_.notify_all();
  if (release_thread_.joinable()) release_thread_.join();
}

// The thread keeps a reference to the context, which must therefore outlive it. A repeated call
// leaves the running thread alone.
void CallFamily::StartMuteRelease(FamilyContext& context) {
  if (release_thread_.joinable()) return;
  release_thread_ = std::thread([this, &context] { MuteReleaseThread(context); });
  mute_switch_ = true;
}

void CallFamily::SignalRelease(uint32_t signal) {
  {
    std::lock_guard lock(release_mutex_);
    release_signals_ = signal;  // the latest activity decides
  }
  release_cv_.notify_all();
}

void CallFamily::MuteReleaseThread(FamilyContext& context) {
  std::unique_lock lock(release_mutex_);
  uint64_t deadline = platform::kNoDeadline;
  while (true) {
    bool signalled = platform::WaitUntil(lock, release_cv_, deadline, [&] { return release_stop_ || release_signals_; });
    if (release_stop_) return;
    if (signalled) {
      // A held tone keeps the microphone muted; its stop, or tones sent, start the count again.
      deadline = release_signals_ == kToneStarted ? platform::kNoDeadline : platform::DeadlineAfterMs(kReleaseDelayMs);
      release_signals_ = 0;
      continue;
    }
    deadline = platform::kNoDeadline;
    if (muted_by_user_ == 0) {
      // The word first: a tone request after the unmute is queued mutes again.
      muted_ = 0;
      // Unlocked while queueing, so that SignalRelease is not held up by the context.
      lock.unlock();
      context.QueueInternal(kNoApiId, "AT+CMUT=0\r", 0, context.Timeout(CoreTimeout::kCmdNoOp), nullptr);
      lock.lock();
    }
  }
}

uint32_t CallFamily::SwallowCount() const {
  std::lock_guard lock(dtmf_mutex_);
  return swallow_count_;
}

bool CallFamily::ToneRunning() const {
  std::lock_guard lock(dtmf_mutex_);
  return tone_running_;
}

uint32_t CallFamily::RunningCharacter() const {
  std::lock_guard lock(dtmf_mutex_);
  return running_char_;
}

// Two starts let two calls return true; the third returns false.
bool CallFamily::SwallowDtmfEcho() {
  if (!dtmf_support_) return false;
  std::lock_guard lock(dtmf_mutex_);
  if (swallow_count_ == 0) return false;
  --swallow_count_;
  return true;
}

void CallFamily::StopToneBeforeDial(FamilyContext& context) {
  std::lock_guard lock(dtmf_mutex_);
  // Cleared even when no tone is running, so echoes still owed from before the dial are no longer
  // swallowed.
  swallow_count_ = 0;
  if (!dtmf_support_ || !tone_running_) return;
  char text[32];
  std::snprintf(text, sizeof text, "AT$VTS=%c,0\r", static_cast<char>(running_char_));
  context.QueueInternal(kApiDtmf, text, kOptUrgent, context.Timeout(CoreTimeout::kApiDefault), nullptr);
  tone_running_ = false;
  running_char_ = kNoTone;
}

uint32_t CallFamily::ContinuousDtmf(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                    const uint8_t* in, uint32_t in_size) {
  if (!dtmf_support_ || in_size < 12) return calls::kEFail;
  char tone = static_cast<char>(DtmfWord(in, 4) & 0xFF);
  uint32_t mode = DtmfWord(in, 8);
  bool start = mode == kModeStart;
  // Modes 0 and 4 both stop the tone; other values fail before any state changes.
  if (!start && mode != 0 && mode != 4) return calls::kEFail;
  bool mute = false;
  {
    std::lock_guard lock(dtmf_mutex_);
    if (start) {
      tone_running_ = true;
      ++swallow_count_;
      if (mute_switch_) {
        // Tested before muted_ is set, so a second start while muted queues no further AT+CMUT=1.
        mute = muted_ == 0 && muted_by_user_ == 0;
        muted_ = 1;
      }
    } else {
      tone_running_ = false;
      running_char_ = kNoTone;
    }
  }
  if (mute) context.QueueInternal(kNoApiId, "AT+CMUT=1\r", 0, context.Timeout(CoreTimeout::kCmdNoOp), nullptr);
  if (mute_switch_) {
    if (start) SignalRelease(kToneStarted);
    else if (muted_ == 1) SignalRelease(kToneStopped);
  }
  // For other characters the tone state and the mute have already changed, but no command is sent.
  if (!IsToneChar(tone)) return 0;
  if (start) {
    std::lock_guard lock(dtmf_mutex_);
    running_char_ = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(tone)));
  }
  char text[32];
  std::snprintf(text, sizeof text, "AT$VTS=%c,%u\r", tone, start ? 1u : 0u);
  uint32_t id = 0;
  if (!context.QueueCmd(handle, text, 0, kApiDtmf, nullptr, std::nullopt, id)) return calls::kEFail;
  return id;
}

}  // namespace ril
