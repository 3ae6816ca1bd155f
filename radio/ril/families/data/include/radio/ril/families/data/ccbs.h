// The call-completion (CCBS) status request, `RIL_GetCCBSStatus` (index 113): the network's
// entries interrogated with the supplementary-service string "*#37#" (all) or "*#37*n#" (entry n,
// 0-9) sent as a USSD request. With "EnableUssdHook" (HKLM Software\OEM\RIL, low byte) a request
// for all entries takes the network's USSD answer as its result data (the text narrowed to one
// byte a character, NUL-terminated) instead of leaving it to the USSD notification.
//
// The modem gives the network's answer as a "+CUSD: " result, which the reader takes as an
// unsolicited result: the family holds it back from the clients while a hooked request waits and
// puts it into that request's answer when its OK comes. An answer that comes after the OK goes to
// the clients as usual.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "radio/ril/families/family/family.h"

namespace ril {

namespace ccbs {

// The request's command line: E_INVALIDARG for an entry index other than 0-9 or 0xFFFFFFFF.
uint32_t RequestText(uint32_t index, std::string& text);

struct HookedAnswer {
  uint32_t status = 0;  // the platform's USSD status (the modem's status + 1)
  std::string text;     // narrowed to one byte a character, NUL-terminated
};
// A "+CUSD: " result as the hook takes it: nothing for a missing prefix, a status of 6 or more, a
// data coding above 15 that is not a UCS2 form, or a text that cannot be converted.
std::optional<HookedAnswer> ParseHookedAnswer(const std::string& text);

}  // namespace ccbs

class CcbsFamily : public Family {
 public:
  static constexpr uint32_t kApiSupServiceData = 23;

  const char* Name() const override { return "ccbs"; }
  void Configure(FamilyContext&) override {}
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  void OnUnsolicited(FamilyContext& context, Response& result) override;

  uint32_t GetStatus(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t index);

 private:
  // Set by a hooked request, cleared when its answer has come.
  std::atomic<bool> hook_{false};
  std::mutex mutex_;
  bool held_seen_ = false;                   // a USSD answer came for the hooked request
  std::optional<ccbs::HookedAnswer> held_;  // that answer, when it parsed
};

}  // namespace ril
