// The safe radio reboot of critical error 0xA007 (the modem no longer answers): unless
// "DisableRILRestartRadio" (HKLM Drivers\BuiltIn\RIL) is set, a worker of the family creates the
// auto-reset event "EndSafeResetRadioEvent", asks the board's reset service to restart the modem,
// raises critical error 0xA009 (the modem restarted: the restart family replays the session, the
// families open their restart windows) and waits up to 10 s for the event, which a marker queued
// behind the replay sets when its turn comes. A reboot that does not end in time leaves the
// driver going on; nothing is retried. Critical errors while a reboot waits start no second one.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/kernel/handle.h"
#include "radio/ril/families/family/family.h"

namespace ril {

class SafeRebootFamily : public Family {
 public:
  static constexpr uint32_t kModemGone = 0xA007;
  static constexpr uint32_t kEndWaitMs = 10000;

  static constexpr uint32_t kModemRestarted = 0xA009;

  ~SafeRebootFamily() override;

  const char* Name() const override { return "safe-reboot"; }
  void Configure(FamilyContext&) override {}
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
  void OnCriticalError(FamilyContext& context, uint32_t id) override;
  void OnStop(FamilyContext& context) override;

  // A reboot is under way (its end event not yet come or timed out).
  bool Pending() const { return pending_; }
  // Reboots that were started, and those that ended by the event (not by the time-out).
  uint32_t Started() const { return started_; }
  uint32_t EndedInTime() const { return ended_in_time_; }

 private:
  void Reboot(FamilyContext& context);
  void Join();

  std::mutex mutex_;
  platform::UniqueHandle end_event_;  // while a reboot waits
  std::thread worker_;
  std::atomic<bool> pending_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<uint32_t> started_{0};
  std::atomic<uint32_t> ended_in_time_{0};
};

}  // namespace ril
