// The driver as its command families see it (radio/ril/families/family/family.h).
#pragma once

#include <mutex>

#include "radio/ril/driver/driver.h"
#include "radio/ril/families/family/family.h"

namespace ril {

// Gives the command families one narrow way to reach the driver, so that they need not know
// RilDriver itself. The methods with a body here either forward to a driver method or read and
// write a single word in the driver's flags. Those flags are shared state: IoControl hands some of
// the same words to clients, and a value set by one family is seen by the others. The driver is
// held by reference and is not owned, so it must outlive this object.
class DriverFamilyContext : public FamilyContext {
 public:
  // Only binds the reference and calls nothing on the driver, so it does not depend on how far the
  // driver has been set up.
  explicit DriverFamilyContext(RilDriver& driver) : driver_(driver) {}
  // The bool tells whether the command was queued and `id` names it. The driver's own handlers use
  // `id` only after true and answer kHrFail otherwise.
  bool QueueCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options, uint32_t api_id,
                ResponseParser parse, std::optional<NotificationData> notification, uint32_t& id) override;
  bool QueueDataModeCmd(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                        uint32_t api_id, ResponseParser parse, std::optional<NotificationData> notification,
                        uint32_t context_id, uint32_t& id) override;
  bool QueueInternalDataModeCmd(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                                uint32_t context_id) override;
  uint32_t DataContextState(uint32_t context_id) override;
  // There is no owner and no id here, so the caller learns only whether the call succeeded and has
  // no number for the command.
  bool QueueInternal(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                     ResponseParser parse) override;
  void Broadcast(uint32_t code, std::string_view data) override;
  // The optional lets a missing value be told from a stored 0, which matters wherever a default
  // other than 0 applies.
  std::optional<uint32_t> GetDword(Hive hive, const std::string& key, const std::string& name) override;
  std::optional<std::string> GetString(Hive hive, const std::string& key, const std::string& name) override;
  bool SetDword(Hive hive, const std::string& key, const std::string& name, uint32_t value) override;
  void Trace(std::string_view line) override;
  uint32_t Now() override;
  std::string CurrentImsi() override;
  bool ImsiMatched() override;
  void SetNamedEvent(const std::u16string& name) override;
  bool QueueCmdWithTimeout(const std::shared_ptr<ClientHandle>& owner, std::string text, uint32_t options,
                           uint32_t api_id, ResponseParser parse, std::optional<NotificationData> notification,
                           uint32_t timeout_ms, uint32_t& id) override;
  uint32_t AnswerAtOnce(const std::shared_ptr<ClientHandle>& owner, std::string_view data) override;
  bool IsEmergencyClient(const std::shared_ptr<ClientHandle>& owner) override;
  uint32_t PhoneInfo(uint32_t item) override;
  void SetPhoneInfo(uint32_t item, uint32_t value) override;
  bool TakeSwitch(CoreSwitch which) override;
  void ChangeCallState(uint32_t clear, uint32_t set) override;
  uint32_t CallState() override;
  uint32_t Timeout(CoreTimeout which) override;
  bool SetString(Hive hive, const std::string& key, const std::string& name, const std::string& value) override;
  bool DeleteValue(Hive hive, const std::string& key, const std::string& name) override;
  bool DeleteKey(Hive hive, const std::string& key) override;
  // Takes a NotificationData itself, not an optional as QueueCmd does, so the caller must supply
  // one.
  bool QueueInternalWithNotification(uint32_t api_id, std::string text, uint32_t options, uint32_t timeout_ms,
                                     ResponseParser parse, NotificationData notification) override;
  uint32_t RestartSession() override;
  bool RadioOff() override;
  std::optional<std::string> KeptPin() override;
  bool QueueCmdWithPart2(const std::shared_ptr<ClientHandle>& owner, std::string text, std::string second_part,
                         uint32_t options, uint32_t api_id, ResponseParser parse,
                         std::optional<NotificationData> notification, uint32_t& id) override;
  bool SimDoorOpen() override;
  bool EnableSimDoorDetection() override;
  bool WaitForShell(uint32_t max_steps) override;
  bool StartProgram(const std::u16string& program, const std::u16string& arguments) override;
  bool SendKey(uint8_t virtual_key, bool key_up) override;
  // Fills the same store as the driver's own unlock handler, which keeps a PIN only when no new
  // PIN came with it.
  void KeepPin(const std::string& pin) override { driver_.StoreCachedPin(pin); }
  bool Registered() override { return driver_.Registered(); }
  uint32_t ReadyState() override { return driver_.ReadyState(); }
  // This is the word that IoControl returns for kIoctlCurrentPlmn, so a change here is what
  // clients read next.
  void SetCurrentPlmn(uint32_t plmn) override { driver_.Flags().current_plmn = plmn; }
  void SetAccessTechnology(uint32_t act) override { driver_.Flags().access_technology = act; }
  void AddDebugFlags(uint32_t bits) override { driver_.AddDebugFlags(bits); }
  void KeepSignalAnswer(const std::string& text) override { driver_.KeepSignalAnswer(text); }
  // The address of an object that the driver holds: the pointer is not null, must not be deleted
  // and is good only as long as the driver lives.
  ContextLimit* ContextLimiter() override { return &driver_.ContextLimiter(); }
  // Writes the flag that DeactivateInSuspend reads back; nothing else happens at the time of the
  // call.
  void SetDeactivateInSuspend(bool on) override { driver_.Flags().deactivate_in_suspend = on; }
  bool SimAccessMode() override { return driver_.SimAccessMode(); }
  void SetSimAccessMode(bool on) override { driver_.SetSimAccessMode(on); }
  void SetRadioOff(bool off) override { driver_.SetRadioOff(off); }
  bool ResetRadio() override;
  void RaiseCriticalError(uint32_t id) override { driver_.RaiseCriticalError(id); }
  std::optional<std::string> GetMultiString(Hive hive, const std::string& key, const std::string& name) override;
  bool SetMultiString(Hive hive, const std::string& key, const std::string& name, const std::string& value) override;
  uint32_t SimType() override;
  uint32_t AccessTechnology() override;
  uint32_t TakeDisconnectReport() override;
  std::optional<std::string> CallerBytes(uint64_t pointer, uint32_t length) override;
  std::optional<std::string> CallerText(uint64_t pointer, uint32_t limit) override;
  bool WaveMessage(uint32_t message, uint32_t parameter) override;
  void PowerPolicyNotify(uint32_t message, uint32_t data) override;
  void ResetIdleTimer() override;
  bool SystemPowerOn() override;
  uint32_t SubmitPush(const std::string& header, const std::string& body, const std::u16string& source) override;
  AudioLevels GetAudioLevels() override;
  void SetDownlinkLevel(uint32_t level, uint32_t mapped) override;
  void SetUplinkLevel(uint32_t level) override;
  // Goes through the driver's SIM status report. SetLockState, in contrast, only stores the cached
  // word and tells nobody.
  void ReportLockState(uint32_t state) override { driver_.ReportSimStatus(state); }
  // Reads the cached word and sends nothing to the modem, so the answer is as old as the last
  // write.
  uint32_t LockState() override { return driver_.Flags().cached_lock_state; }
  void SetLockState(uint32_t state) override { driver_.Flags().cached_lock_state = state; }
  uint32_t SimStateIndicator() override { return driver_.Flags().sim_state_indicator; }
  void SetSimStateIndicator(uint32_t value) override { driver_.Flags().sim_state_indicator = value; }
  int32_t TimeZoneBiasMinutes() override;
  // The callback gets one string and returns a code. Unlike the ResponseParser of the queueing
  // calls it has no blob to fill, so what it extracts must leave through its captures.
  uint32_t ExecuteSync(const std::string& text, const std::function<uint32_t(const std::string&)>& parse) override;
  bool DeactivateInSuspend() override { return driver_.Flags().deactivate_in_suspend; }
  // Reads back what SetCurrentPlmn stored.
  uint32_t CurrentPlmn() override { return driver_.Flags().current_plmn; }
  bool LocationReports() override { return driver_.LocationReports(); }
  std::optional<std::string> ProcessConfigDocument(const std::string& document) override;

 private:
  // Being a reference it cannot be rebound, and together with the mutex it keeps this class from
  // being copied or assigned.
  RilDriver& driver_;
  // The word is written by several client threads; the board drivers write it without a lock.
  std::mutex call_state_mutex_;
};

}  // namespace ril
