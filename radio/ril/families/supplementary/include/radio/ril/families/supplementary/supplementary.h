// The supplementary-service settings of the driver: caller-id presentation (+CLIP), restriction
// (+CLIR), connected-line presentation (+COLP), the closed user group (+CCUG), call waiting
// (+CCWA) with the dialer's MMI string, and the USSD requests (+CUSD). No handler raises a
// notification; USSD answers arrive as unsolicited +CUSD results that the core broadcasts.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "radio/ril/families/family/family.h"
#include "radio/ril/families/supplementary/parse.h"

namespace ril {

class SupplementaryFamily : public Family {
 public:
  static constexpr uint32_t kErrClirNotProvisioned = 0x8100064B;

  const char* Name() const override { return "supplementary"; }
  void Configure(FamilyContext& context) override;
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
  // The presentation switches of the caller's and the dialled number ("+CLIP", "+COLP") stay
  // open during an emergency call: they change only what the phone shows.
  bool ChecksEmergency(uint32_t index) const override { return index != 18 && index != 22; }

  uint32_t GetIdSettings(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                         supplementary::IdKind kind);
  uint32_t SetIdStatus(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                       supplementary::IdKind kind, uint32_t status);
  uint32_t GetClosedGroup(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SetClosedGroup(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                          const supplementary::ClosedGroup& settings);
  uint32_t GetCallWaiting(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t classes);
  uint32_t SetCallWaiting(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t classes,
                          uint32_t status);
  uint32_t SendUssd(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in,
                    uint32_t in_size);
  uint32_t CancelUssd(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);

  bool ClirAllowed() const { return clir_allowed_; }

 private:
  // Reads and deletes the dialer's MMI string.
  std::optional<std::string> TakeDialerMmi(FamilyContext& context);

  bool cbcw_no_vt_ = false;
  std::atomic<bool> clir_allowed_{true};
};

}  // namespace ril
