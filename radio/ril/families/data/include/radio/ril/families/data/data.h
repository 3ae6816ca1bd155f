// The packet-data family of the driver: contexts (+CGDCONT) and their requested and minimum QoS
// (+CGQREQ, +CGQMIN), attach (+CGATT), activation and its list (+CGACT), the packet-data call that
// switches the modem port into data mode ("ATD*99***<id>#"), the context address (+CGPADDR), the
// answer to a network-requested context (+CGANS), the packet registration status (+CGREG), the
// mobile class (+CGCLASS) and the bearer of outgoing messages (+CGSMS).
#pragma once

#include <cstdint>
#include <span>

#include "radio/ril/families/data/parse.h"
#include "radio/ril/families/family/family.h"
#include "radio/ril/families/family/reset_window.h"

namespace ril {

class DataFamily : public Family {
 public:
  // API ids.
  static constexpr uint32_t kApiGetContextList = 100, kApiSetContext = 101, kApiDeleteContext = 102,
                            kApiGetRequestedQos = 103, kApiSetRequestedQos = 104, kApiDeleteRequestedQos = 105,
                            kApiGetMinimumQos = 106, kApiSetMinimumQos = 107, kApiDeleteMinimumQos = 108,
                            kApiSetAttached = 109, kApiGetAttached = 110, kApiSetActivated = 111,
                            kApiGetActivatedList = 112, kApiEnterDataMode = 113, kApiGetAddress = 114,
                            kApiAnswer = 115, kApiGetRegistration = 116, kApiGetClass = 117, kApiSetClass = 118,
                            kApiGetSmsService = 119, kApiSetSmsService = 120;
  // The core marks an active context as being deactivated and times the request.
  static constexpr uint32_t kOptContextDeactivation = 0x2000000;

  const char* Name() const override { return "packet data"; }
  void Configure(FamilyContext&) override {}
  std::span<const DispatchRow> Rows() const override;
  // The packet-data rows answer a refused handle with E_INVALIDARG.
  uint32_t RefusedHandleResult() const override { return data::kEInvalidArg; }
  // Traces the packet-data steps that the device's log shows: a context activated or ended,
  // the activated list, the attach state and a context's address, as the modem answered them.
  void OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) override;
  // 0xA009 (the radio restarted) opens the window in which the attach state reads 0.
  void OnCriticalError(FamilyContext& context, uint32_t id) override;

  uint32_t GetContextList(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  uint32_t SetContext(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in,
                      uint32_t in_size);
  uint32_t SetContextActivated(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                               uint32_t context_id, bool activate);
  uint32_t GetActivatedList(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  // Request {u32 size; u32 number of contexts; u32 context ids...}, at least 12 bytes.
  uint32_t EnterDataMode(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, const uint8_t* in,
                         uint32_t in_size);
  // The attach state: 0 at once within ten seconds of a radio restart, else "AT+CGATT?".
  uint32_t GetAttached(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle);
  bool RadioResetPending(uint32_t now_ms) { return reset_window_.Pending(now_ms); }

 private:
  RadioResetWindow reset_window_;
};

}  // namespace ril
