// The radio's behaviour across the system's power states. When the system suspends, the family
// turns push mail into polling (the configuration manager's Sync settings, when
// "EnableDeactivatePDP" is on and a packet context is up), deactivates the active packet contexts,
// stops the signal and location reports ("AT+ENCSQ=0;+CREG=1"), holds back the network time
// reports ("AT+ZYLCTZR=2" with "NITZEnable") and enables the modem's fast dormancy
// ("FastDormancyRule" 1, or 2 on the networks of "PLMNForFD"). On the wake-up it reverses these
// steps (the contexts stay down) and refreshes the location ("AT+CREG?"). While the SIM is lent to
// a SIM-access client both do nothing. The procedures run on the driver's power-monitor thread
// only; they queue internal commands.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "radio/ril/families/family/family.h"

namespace ril {

namespace power_states {

inline constexpr uint32_t kApiContextDeactivation = 138;
inline constexpr uint32_t kReportsTimeoutMs = 10000;
inline constexpr uint32_t kDefaultSyncTime = 10;

// The query of the Sync settings, and the document that sets one push frequency.
std::string SyncQueryDocument();
std::string FrequencyDocument(const char* parameter, int32_t value);
// Which push kinds the configuration manager's answer shows running (value -1: push as mail
// arrives); none when the account has an empty server.
struct PushState {
  bool peak = false;
  bool off_peak = false;
};
PushState RunningPush(const std::string& answer);
// "PLMNForFD" (a multi-string, each entry a decimal number) holds `plmn`; an entry with another
// character than a digit fails the test at once.
bool PlmnListed(const std::string& multi_string, uint32_t plmn);

// The "+CREG: n,stat[,"lac","ci"]" answer of the wake-up's location refresh.
struct Location {
  bool located = false;
  uint32_t area = 0;
  uint32_t cell = 0;
};
uint32_t ParseLocation(const std::string& text, Location& location);

}  // namespace power_states

class PowerStateFamily : public Family {
 public:
  const char* Name() const override { return "power-states"; }
  void Configure(FamilyContext& context) override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
  void OnPowerTransition(FamilyContext& context, PowerTransition transition) override;

  // The procedures: 0, or E_FAIL when the registration-report command cannot be queued.
  uint32_t EnterSuspend(FamilyContext& context);
  uint32_t LeaveSuspend(FamilyContext& context);

  bool Suspended() const { return suspended_; }
  // The last location the wake-up's refresh read.
  power_states::Location LastLocation() const {
    std::lock_guard lock(location_mutex_);
    return location_;
  }

 private:
  void ChangePush(FamilyContext& context, bool entering);

  uint32_t fast_dormancy_rule_ = 0;
  bool suspended_ = false;
  bool peak_push_ = false;
  bool off_peak_push_ = false;
  mutable std::mutex location_mutex_;  // the parser writes on the command thread
  power_states::Location location_;
};

}  // namespace ril
