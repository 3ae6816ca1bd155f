// Call-forwarding state of SIMs that cannot read their forwarding files (EnableRecordCFUState):
// when the SIM refuses the status read of a forwarding file and its identity is the stored one,
// the state comes from CFU_State (0-3) and from then on this family answers the forwarding files
// (6FCB, 6F13) itself.
#pragma once

#include <cstdint>
#include <mutex>

#include "radio/ril/families/family/family.h"

namespace ril {

class ForwardingFamily : public Family {
 public:
  static constexpr uint32_t kApiSimFile = 81;
  static constexpr uint32_t kApiSimRecordStatus = 82;

  const char* Name() const override { return "forwarding"; }
  void Configure(FamilyContext& context) override;
  std::optional<std::string> AnswerWithoutModem(FamilyContext& context, const CompletedCommand& command) override;
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;

  bool InUse() const;

 private:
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
