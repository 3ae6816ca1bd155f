// Call barring: the cache of the five barring facilities the network last reported or was set
// to (AO, OI, OX, AI, IR), kept with EnableBRASKCallBarring or EnableMervoDECallBarring, and the
// cancel workaround of the latter: on the networks of BarringCancelNetworks a cancel of all
// barring ("AC", "AG") that the network refuses with "operation not allowed" while nothing of
// its group is barred ends OK.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "radio/ril/families/family/family.h"

namespace ril {

class BarringFamily : public Family {
 public:
  enum Facility { kAo, kOi, kOx, kAi, kIr, kFacilities };
  static constexpr uint32_t kApiGetBarring = 69;
  static constexpr uint32_t kApiSetBarring = 70;

  const char* Name() const override { return "barring"; }
  void Configure(FamilyContext& context) override;
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;

  bool Barred(Facility facility) const { return barred_[facility]; }

 private:
  void Set(FamilyContext& context, size_t facility, bool on);

  bool cache_ = false;
  bool cancel_fix_ = false;
  std::vector<std::string> cancel_networks_;
  // Used on the command thread only.
  std::array<bool, kFacilities> barred_{};
};

}  // namespace ril
