// Call forwarding: the four "+CCFC" functions (query, register, erase, status) with the second
// line of the alternate line service reached by class 89, the parser of their query and of the
// driver's own unconditional query, and the forwarding indicator they keep: the CPHS flag byte
// and line flags (CfuState), "CFU_State" and "RIL_CFU_UPDATE_EVENT".
//
// Also the forwarding state of SIMs that cannot read their forwarding files
// (EnableRecordCFUState): when the SIM refuses the status read of a forwarding file and its
// identity is the stored one, the state comes from CFU_State (0-3) and from then on this family
// answers the forwarding files (6FCB, 6F13) itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

#include "radio/ril/families/family/family.h"
#include "radio/ril/families/forwarding/cfu.h"

namespace ril {

class ForwardingFamily : public Family {
 public:
  static constexpr uint32_t kApiSimFile = 81;
  static constexpr uint32_t kApiSimRecordStatus = 82;
  static constexpr uint32_t kApiImsi = 63;
  static constexpr uint32_t kApiGetForwarding = 17;
  static constexpr uint32_t kApiAddForwarding = 18;
  static constexpr uint32_t kApiRemoveForwarding = 19;
  static constexpr uint32_t kApiSetForwardingStatus = 20;
  // The current line of the alternate line service: true while the second line is selected.
  using SecondLineSelected = std::function<bool()>;

  explicit ForwardingFamily(SecondLineSelected second_line = [] { return false; })
      : second_line_(std::move(second_line)) {}
  ~ForwardingFamily() override;
  ForwardingFamily(const ForwardingFamily&) = delete;
  ForwardingFamily& operator=(const ForwardingFamily&) = delete;

  // The CFU query worker: after the identity check found a changed SIM it waits until the
  // driver's last registration report says registered (home or roaming), looking at most
  // kRegistrationPolls times kRegistrationPollMs apart, then resets the indicator and queues the
  // unconditional query. One worker per identity check; the family's end stops it.
  static constexpr int kRegistrationPolls = 600;
  static constexpr uint32_t kRegistrationPollMs = 100;
  void StartCfuQuery(FamilyContext& context);
  // Waits until the worker has ended (tests); false when it has not within `ms`.
  bool WaitCfuQueryDone(uint32_t ms);

  const char* Name() const override { return "forwarding"; }
  void Configure(FamilyContext& context) override;
  std::optional<std::string> AnswerWithoutModem(FamilyContext& context, const CompletedCommand& command) override;
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  std::span<const DispatchRow> Rows() const override;

  bool InUse() const;
  // The second line is the current line of the alternate line service.
  bool SecondLine() const { return second_line_(); }

  uint32_t GetSettings(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t reason,
                       uint32_t classes);
  uint32_t Add(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t reason,
               const forwarding::ForwardingSettings& settings);
  uint32_t Remove(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t reason,
                  uint32_t classes);
  uint32_t SetStatus(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t reason,
                     uint32_t classes, uint32_t status);
  // The driver's own unconditional query ("AT+CCFC=0,2"): the indicator from the network, then
  // written to the SIM's forwarding file.
  bool QueueUnconditionalQuery(FamilyContext& context);
  uint32_t ParseClientQuery(FamilyContext& context, const std::string& text, std::string& blob);
  uint32_t ParseUnconditionalQuery(FamilyContext& context, const std::string& text, std::string& blob);

  // The indicator state, shared with the SIM family's forwarding-file rules; hold the lock.
  std::mutex& CfuMutex() { return cfu_mutex_; }
  forwarding::CfuState& Cfu() { return cfu_; }
  forwarding::CfuState CfuSnapshot() const;
  // Delivers a CFU state: kept for the core with EnableQueryCFUStatus, else "CFU_State" and the
  // update event. Call with the lock held.
  void DeliverCfuState(FamilyContext& context, uint32_t state);

 private:
  // The dialer's MMI string, read and deleted.
  std::optional<std::string> TakeDialerMmi(FamilyContext& context);
  uint32_t Queue(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const std::string& text,
                 uint32_t api, ResponseParser parse);

  void CfuQueryWorker(FamilyContext& context);
  void FollowForwardingChange(FamilyContext& context, const CompletedCommand& command, const Response& answer);

  SecondLineSelected second_line_;
  std::mutex worker_mutex_;
  std::condition_variable worker_cv_;
  bool worker_stop_ = false;
  bool worker_done_ = true;
  std::thread worker_;
  bool merivane_ = false;
  bool query_cfu_status_ = false;
  std::atomic<bool> cfu_query_after_change_{false};  // the query that follows a change is out
  mutable std::mutex cfu_mutex_;
  forwarding::CfuState cfu_;
  bool enabled_ = false;
  mutable std::mutex mutex_;
  bool in_use_ = false;
  bool status_pending_ = false;
  bool pending_3g_ = false;
  bool query_started_ = false;
  uint8_t cphs_ = 0;
  uint8_t line1_ = 0;
  uint8_t line2_ = 0;
};

}  // namespace ril
