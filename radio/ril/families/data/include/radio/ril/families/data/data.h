// The packet-data family of the driver, as far as the IMS service needs it: the context list
// (+CGDCONT?) and definition (+CGDCONT=), activation and its list (+CGACT), and the packet-data
// call that switches the modem port into data mode ("ATD*99***<id>#").
#pragma once

#include <cstdint>
#include <span>

#include "radio/ril/families/data/parse.h"
#include "radio/ril/families/family/family.h"

namespace ril {

class DataFamily : public Family {
 public:
  // API ids.
  static constexpr uint32_t kApiGetContextList = 100, kApiSetContext = 101, kApiSetActivated = 111,
                            kApiGetActivatedList = 112, kApiEnterDataMode = 113;
  // The core marks an active context as being deactivated and times the request.
  static constexpr uint32_t kOptContextDeactivation = 0x2000000;

  const char* Name() const override { return "packet data"; }
  void Configure(FamilyContext&) override {}
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}

  uint32_t GetContextList(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SetContext(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in,
                      uint32_t in_size);
  uint32_t SetContextActivated(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                               uint32_t context_id, bool activate);
  uint32_t GetActivatedList(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  // Request {u32 size; u32 number of contexts; u32 context ids...}, at least 12 bytes.
  uint32_t EnterDataMode(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in,
                         uint32_t in_size);
};

}  // namespace ril
