// The network family of the driver: subscriber numbers (+CNUM), the operator list (+COPS=?), the
// preferred operators (+CPOL), the current operator (+COPS?) with the operator name shown, the
// registration on and off a network and its status (+CREG), the built-in operator table's list,
// signal quality (+CSQ), advice of charge (+CAOC, +CACM, +CAMM, +CPUC), the cell tower, the
// switches of the registration reports (0x03002800/0x03002804), the fixed USSD request of the
// maker IOCTL 0x030001C8, the network time and zone ("+ZYLCTZV: ") and the network's names
// ("+ZYLCNIV: "), and the 60-second push of the device's time to the modem.
//
// The registered network and location area are kept once, in the SIM family's operator inputs,
// which this family feeds from its answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/kernel/handle.h"
#include "radio/ril/families/family/context_limit.h"
#include "radio/ril/families/family/family.h"
#include "radio/ril/families/network/names.h"
#include "radio/ril/families/network/parse.h"

namespace ril {

class SimFamily;
class SmsFamily;

class NetworkFamily : public Family {
 public:
  // API ids.
  static constexpr uint32_t kApiSubscriberNumbers = 0, kApiOperatorList = 1, kApiPreferredList = 2,
                            kApiAddPreferred = 3, kApiRemovePreferred = 4, kApiCurrentOperator = 5,
                            kApiRegister = 6, kApiUnregister = 7, kApiRegistrationStatus = 8, kApiGetCost = 89,
                            kApiSetCost = 90, kApiSignal = 91, kApiCellTower = 92, kApiUssd = 23,
                            kApiAllOperators = 129;
  static constexpr uint32_t kOptLogCategory2 = 0x80000;
  static constexpr uint32_t kNotifyAct = 0x80000014, kNotifyCapability = 0x00040007;

  // Either family may be absent (tests); without the SIM family no SIM names are chosen.
  explicit NetworkFamily(SimFamily* sim = nullptr, SmsFamily* sms = nullptr) : sim_(sim), sms_(sms) {}
  ~NetworkFamily() override;

  const char* Name() const override { return "network"; }
  void Configure(FamilyContext& context) override;
  std::span<const DispatchRow> Rows() const override;
  // The packet-data registration status answer (API 116, the data family's "AT+CGREG?") is the
  // packet status that tells EDGE from GSM, like the unsolicited +CGREG.
  void OnCompleted(FamilyContext&, const CompletedCommand& command, Response& answer) override;
  void OnUnsolicited(FamilyContext& context, Response& result) override;
  std::optional<uint32_t> MakerIoctl(FamilyContext& context, uint32_t code) override;
  void OnStop(FamilyContext& context) override;

  using Handle = std::shared_ptr<ClientHandle>;
  uint32_t GetSubscriberNumbers(FamilyContext& c, const Handle& h);
  uint32_t GetOperatorList(FamilyContext& c, const Handle& h);
  uint32_t GetPreferredOperatorList(FamilyContext& c, const Handle& h, uint32_t format);
  uint32_t AddPreferredOperator(FamilyContext& c, const Handle& h, uint32_t index, const network::OperatorNames& names);
  uint32_t RemovePreferredOperator(FamilyContext& c, const Handle& h, uint32_t index);
  uint32_t GetCurrentOperator(FamilyContext& c, const Handle& h, uint32_t format);
  uint32_t RegisterOnNetwork(FamilyContext& c, const Handle& h, uint32_t mode, const network::OperatorNames* names);
  uint32_t UnregisterFromNetwork(FamilyContext& c, const Handle& h);
  uint32_t GetRegistrationStatus(FamilyContext& c, const Handle& h);
  uint32_t GetAllOperatorsList(FamilyContext& c, const Handle& h);
  uint32_t GetSignalQuality(FamilyContext& c, const Handle& h);
  uint32_t GetCostInfo(FamilyContext& c, const Handle& h);
  uint32_t SetCostInfo(FamilyContext& c, const Handle& h, const network::CostInfo& info,
                       std::optional<std::string_view> password);
  uint32_t GetCellTowerInfo(FamilyContext& c, const Handle& h);
  // #337# for -1, else #337*<digit>#.
  uint32_t SendNetworkServiceUssd(FamilyContext& c, const Handle& h, int32_t digit);

  // The parsers with their effects on the driver (public for the tests).
  uint32_t ParseCurrentOperatorAnswer(FamilyContext& c, const std::string& text, std::string& blob);
  uint32_t ParseRegistrationAnswer(FamilyContext& c, const std::string& text, std::string& blob);
  // The name-choice inputs of the registered network, from the SIM family and the registry.
  network::NameInputs NameInputsFor(FamilyContext& c, const network::OperatorNames& names);
  // Network time: the zone and the clock; true when the report was applied.
  bool ApplyNetworkTime(FamilyContext& c, const network::NetworkTimeReport& report);
  bool ApplyNetworkNames(FamilyContext& c, const network::NetworkNameReport& report);
  uint32_t RegistrationStatus() const { return reg_status_.load(); }
  // One pass of the system-time worker: the device's local time to the modem, and "NITZEnable"
  // when it changed since it was last sent.
  void PushSystemTime(FamilyContext& c);
  void PushNitzSwitch(FamilyContext& c);
  // A change under the driver's key: "NITZEnable" to the modem, "RadioFlags" into the driver's
  // debug flags, "EnableDeactivatePDP" (1) into the suspend switch.
  void OnSettingsChanged(FamilyContext& c);

 private:
  uint32_t Queue(FamilyContext& c, const Handle& h, std::string text, uint32_t options, uint32_t api,
                 ResponseParser parse);
  void ApplySystemType(FamilyContext& c, uint32_t act);
  // The fixed-zone customisation ("NITZCUSTOMIZE"): nothing when it is off, else whether the
  // report was applied with it.
  std::optional<bool> ApplyCustomZone(FamilyContext& c, const network::NetworkTimeReport& report,
                                      const SYSTEMTIME& kept_local);
  void AdjustLongName(FamilyContext& c, network::OperatorNames& names, uint32_t act);
  void WantContexts(FamilyContext& c, const std::string& numeric, uint32_t act);
  // The wanted count against the published `setting` and the active contexts: a later answer
  // cancels a pending lowering, a lowering below the active contexts starts the context-timeout
  // worker, any other change is published at once (context_limit.cc).
  void LimitContexts(FamilyContext& c, uint32_t wanted, uint32_t setting);
  void ContextWorker(FamilyContext* c, ContextLimit* limit, uint64_t grace_end);
  void StopContextWorker();
  void TimeWorker(FamilyContext* c, HANDLE stop);
  void StopWorker();
  std::function<void(network::OperatorNames&)> Completer(FamilyContext& c);

  SimFamily* sim_;
  SmsFamily* sms_;
  bool prefix_3g_ = false;
  std::string long_name_prefix_;
  bool pxn_features_ = false;
  std::atomic<uint32_t> reg_status_{0};
  std::atomic<uint32_t> packet_status_{0};
  std::atomic<uint32_t> last_nitz_sent_{0};
  std::atomic<uint32_t> hangup_tick_{0};
  bool hangup_seen_ = false;

  std::atomic<uint32_t> cell_{0};  // the location area is the SIM family's operator inputs'

  // "NetworkAcailable" (auto-reset; the name as the forwarding state's waiters know it): set by a
  // registration answer that says home or roaming. Made at Configure.
  platform::UniqueHandle network_available_;

  std::mutex worker_mutex_;
  platform::UniqueHandle worker_stop_;
  std::thread worker_;

  // The context-timeout worker: "DeactPDPTimeout" and "DeactPDPwithOrder" as read at start.
  uint32_t deactivate_timeout_ms_ = 30000;
  bool deactivate_by_order_ = false;
  std::mutex context_worker_mutex_;
  std::thread context_worker_;
  std::atomic<ContextLimit*> context_limit_{nullptr};
  bool context_stop_ = false;     // under the limit's lock
  bool context_running_ = false;  // under the limit's lock: set at the start, cleared at the end
};

}  // namespace ril
