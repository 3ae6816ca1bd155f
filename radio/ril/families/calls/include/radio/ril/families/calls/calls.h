// The call-control family: dial, answer, hang up, DTMF, the call list, managing and transferring
// calls, the line status and the current line (ALS), with the call state they keep for the rest
// of the driver: the cached call list, the call-present flags, the call counters of ZYLPhoneInfo,
// the dial-allowed switch and the bits 0x20, 0x20000 and 0x80000 of the shared call-state word.
//
// Every handler follows the same contract: the core has checked the input size and the handle;
// the handler checks its parameters (E_FAIL for a missing one, E_INVALIDARG for a bad one),
// builds "AT...\r", queues it with its API id, parser and success notification, and returns the
// command id or E_FAIL when the queue refuses it. Answers that need no modem come at once with a
// new command id (AnswerAtOnce).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <thread>

#include "radio/ril/families/calls/parse.h"
#include "radio/ril/families/family/family.h"
#include "radio/ril/families/family/reset_window.h"

namespace ril {

class CallFamily : public Family {
 public:
  // API ids (timing and logging of the core).
  static constexpr uint32_t kApiDial = 25;
  static constexpr uint32_t kApiAnswer = 26;
  static constexpr uint32_t kApiHangup = 27;
  static constexpr uint32_t kApiDtmf = 28;
  static constexpr uint32_t kApiCallList = 30;
  static constexpr uint32_t kApiManageCalls = 31;
  static constexpr uint32_t kApiTransfer = 32;
  static constexpr uint32_t kApiLineStatus = 33;
  static constexpr uint32_t kApiGetLine = 123;
  static constexpr uint32_t kApiSetLine = 124;
  static constexpr uint32_t kApiEquipmentState = 74;

  // Bits of the shared call-state word that this family sets and clears.
  static constexpr uint32_t kStateRinging = 0x20;
  static constexpr uint32_t kStateCallBit17 = 0x20000;
  static constexpr uint32_t kStateDialMarked = 0x80000;

  // IOCTL input records (little-endian, packed), as the proxy sends them.
  static constexpr uint32_t kDialInputSize = 264;      // char address[256]; u32 type; u32 options
  static constexpr uint32_t kDtmfInputSize = 260;      // char tones[256]; u32 duration
  static constexpr uint32_t kTransferInputSize = 1056; // RilAddress; u32 has subaddress; RilSubaddress

  // Audio (audio.cc): API ids, the bit of the call-state word that mirrors the last muting
  // request, the 16-byte gain and device records {size, params, transmit, receive}.
  static constexpr uint32_t kApiGetAudioGain = 34;
  static constexpr uint32_t kApiSetAudioGain = 35;
  static constexpr uint32_t kApiSetAudioDevices = 37;
  static constexpr uint32_t kApiGetAudioMuting = 38;
  static constexpr uint32_t kApiSetAudioMuting = 39;
  static constexpr uint32_t kStateMuted = 0x200000;
  static constexpr uint32_t kWaveVolume = 104;
  static constexpr uint32_t kWaveTxPath = 100;
  // The running-character word while no continuous tone runs.
  static constexpr uint32_t kNoTone = 0x2D31;

  CallFamily() = default;
  ~CallFamily() override;
  CallFamily(const CallFamily&) = delete;
  CallFamily& operator=(const CallFamily&) = delete;

  const char* Name() const override { return "calls"; }
  void Configure(FamilyContext& context) override;
  std::span<const DispatchRow> Rows() const override;
  void OnAnswered(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  // A modem restart (0xA009) opens the restart window.
  void OnCriticalError(FamilyContext& context, uint32_t id) override;

  uint32_t Dial(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in);
  uint32_t Answer(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t Hangup(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SendDtmf(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in);
  uint32_t GetCallList(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t ManageCalls(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t command,
                       uint32_t call_id);
  uint32_t TransferCall(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in);
  uint32_t GetLineStatus(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t GetCurrentAddressId(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SetCurrentAddressId(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t line);

  // Audio gain, muting and devices (audio.cc).
  uint32_t GetAudioGain(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SetAudioGain(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in);
  uint32_t SetAudioDevices(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in);
  uint32_t GetAudioMuting(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SetAudioMuting(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t mute);

  // Continuous DTMF, device-specific code 4247 (dtmf.cc): {4247, character, mode 1 start, 0 or 4
  // stop}. E_FAIL when the feature is off, for a short record or another mode; 0 (nothing sent)
  // for a character that is no digit, "*" or "#"; else the id of "AT$VTS=c,1|0".
  uint32_t ContinuousDtmf(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in,
                          uint32_t in_size);
  // Device-specific code 58 selected the video-call bearer: the next successful dial marks the
  // call in the call-state word.
  void ArmVideoCall() { video_call_ = true; }
  bool VideoCallArmed() const { return video_call_; }

  // Opens the ten-second window after a radio restart in which the call list and the line
  // status are answered without the modem (empty list, line ready).
  void MarkRadioReset(uint32_t now_ms);
  bool RadioResetPending(uint32_t now_ms);

  // State for tests and the rest of the driver.
  bool DialAllowed() const { return dial_allowed_; }
  bool CallPresent(uint32_t id) const;
  RilCallInfo CachedCall(uint32_t id) const;
  uint32_t CurrentLine() const { return current_line_; }
  uint32_t SwallowCount() const;
  bool ToneRunning() const;
  uint32_t RunningCharacter() const;
  bool Muted() const { return muted_ != 0; }
  bool MutedByUser() const { return muted_by_user_ != 0; }
  bool MuteWhileDtmf() const { return mute_switch_; }
  bool WaitingCallPresent() const { return waiting_present_; }

 private:
  // Applies a parsed call list: the cache, the flags, the counters; `client` for the list a
  // client asked for (the one the dial queues itself has fewer side effects).
  uint32_t ApplyCallList(FamilyContext& context, const std::string& text, std::string& blob, bool client);
  uint32_t ApplyLineStatus(FamilyContext& context, const std::string& text, std::string& blob);
  uint32_t ApplyAddressId(FamilyContext& context, const std::string& text, std::string& blob);
  void ResetRingCount(FamilyContext& context);

  bool pxn_features_ = false;
  std::atomic<bool> dial_allowed_{true};
  std::atomic<bool> waiting_present_{false};
  std::atomic<bool> line_restore_{true};
  std::atomic<uint32_t> current_line_{0};
  std::atomic<uint32_t> last_hangup_ms_{0};
  std::atomic<uint32_t> last_release_ms_{0};

  mutable std::mutex mutex_;  // the cache and the flags: parsers on the command thread, handlers on clients'
  std::array<RilCallInfo, calls::kCachedCalls> cache_{};
  std::array<bool, calls::kCachedCalls> present_{};
  RadioResetWindow reset_window_;

  // Continuous DTMF (dtmf.cc). The swallow count, the tone-running word and the running
  // character change under dtmf_mutex_; the switches are set once by Configure.
  enum ReleaseSignal : uint32_t { kToneStarted = 0x1, kToneStopped = 0x2, kTonesSent = 0x4 };
  void StartMuteRelease(FamilyContext& context);
  void MuteReleaseThread(FamilyContext& context);
  void SignalRelease(uint32_t signal);
  // RIL_SendDTMF: true when the request is an echo of a continuous tone (the count is lowered).
  bool SwallowDtmfEcho();
  // RIL_Dial: stops a running continuous tone ("AT$VTS=c,0") and clears the count.
  void StopToneBeforeDial(FamilyContext& context);
  bool dtmf_support_ = false;
  bool mute_switch_ = false;
  mutable std::mutex dtmf_mutex_;
  uint32_t swallow_count_ = 0;
  bool tone_running_ = false;
  uint32_t running_char_ = kNoTone;
  std::atomic<uint32_t> muted_{0};
  std::atomic<uint32_t> muted_by_user_{0};
  std::atomic<bool> video_call_{false};
  std::mutex release_mutex_;
  std::condition_variable release_cv_;
  uint32_t release_signals_ = 0;  // the last signal not yet taken by the thread
  bool release_stop_ = false;
  std::thread release_thread_;
};

}  // namespace ril
