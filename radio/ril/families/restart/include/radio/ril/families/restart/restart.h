// The radio restart: when the modem resets by itself (critical error 0xA009) the driver restores
// its session without a new start. In this order, ahead of the clients' waiting commands: the
// stage-0 initialisation, a disconnect of every call in the clients' view (0x00010003 with 2),
// the radio on again (unless a client had switched it off), the kept PIN (as a secret line)
// when the SIM had been unlocked, the last network selection (radio on only), the speaker level
// and the last phonebook storage. The family keeps the last successful "AT+COPS=", "AT+CLVL="
// and "AT+CPBS=" commands for that.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "radio/ril/families/family/family.h"

namespace ril {

class RestartFamily : public Family {
 public:
  static constexpr uint32_t kModemRestarted = 0xA009;

  const char* Name() const override { return "restart"; }
  void Configure(FamilyContext&) override {}
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  void OnCriticalError(FamilyContext& context, uint32_t id) override;
  // The last successful network selection and phonebook storage commands (empty: none yet),
  // which the card-reader family's restore sends again too.
  std::pair<std::string, std::string> SavedSession();

 private:
  std::mutex mutex_;
  std::string network_selection_;  // at most 40 bytes
  std::string phonebook_storage_;  // at most 20 bytes
  uint32_t speaker_level_ = 0;
};

}  // namespace ril
