// The device-specific family: RIL_DevSpecific (IOCTL index 105), the maker's private command
// channel. The first u32 of the request record is a code; the handler turns it into one AT command
// for the caller, a change of driver state, or an answer from state the driver holds. Also the
// system-type query (index 146) and the reserved index 165.
//
// Codes served: the general codes (1, 2, 4, 17, 18, 24-27, 37, 39, 51-53, 55-59, 103-107, 109,
// 110, 113, 125-127, 130, 131, 162, 163, 200, 201, 3026, 4245), the SIM, ISIM, phonebook and
// toolkit codes (88-91, 97, 112, 120-123, 128, 129, 161), the field-test status records
// (132-159, radio/ril/families/fieldtest) and continuous DTMF (4247, through the call family).
// The fax codes (60-79) and the card-reader codes are served by their own families before this
// one sees them. Every other code answers E_NOTIMPL and queues nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "radio/ril/families/family/family.h"

namespace ril {

class CallFamily;

class DevSpecificFamily : public Family {
 public:
  static constexpr uint32_t kApiDevSpecific = 93;
  static constexpr uint32_t kApiSimRecord = 81;
  static constexpr uint32_t kApiSystemType = 128;

  // `calls` serves code 4247 and learns of code 58; without it 4247 answers E_FAIL.
  explicit DevSpecificFamily(CallFamily* calls = nullptr) : calls_(calls) {}

  const char* Name() const override { return "devspecific"; }
  void Configure(FamilyContext& context) override;
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}

  // RILDrv_DevSpecific: a command id, an HRESULT, or 0 (code 113, and a continuous tone that
  // sends nothing). `in` is the caller's record: code 113 answers in it.
  uint32_t DevSpecific(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint8_t* in,
                       uint32_t in_size);
  uint32_t GetCurrentSystemType(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);

  bool CellBroadcastRoute() const { return cb_route_; }
  bool HomeZoneReports() const { return home_zone_; }

 private:
  uint32_t General(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t code,
                   uint8_t* in, uint32_t in_size, bool& served);
  uint32_t Sim(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t code,
               const uint8_t* in, uint32_t in_size, bool& served);
  uint32_t RawAt(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in,
                 uint32_t in_size);

  CallFamily* calls_;
  std::atomic<bool> cb_route_{false};
  std::atomic<bool> home_zone_{true};
};

}  // namespace ril
