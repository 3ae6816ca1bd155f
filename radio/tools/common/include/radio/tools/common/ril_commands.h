// One command class per RIL function that the radio tools call (see ril_client.h). Each
// `Execute` returns, with a time-out, the result code (1 for OK) or 0 when none came in time;
// with time-out 0 the command id, the result coming later.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "radio/tools/common/ril_client.h"

namespace radio::tools {

// The platform's RILBEARERSVCINFO.
struct RilBearerSvcInfo {
  uint32_t size = 20;
  uint32_t params = 0;  // 0x1 speed, 0x2 name, 0x4 connection element
  uint32_t speed = 0;
  uint32_t name = 0;
  uint32_t connection_element = 0;
};
static_assert(sizeof(RilBearerSvcInfo) == 20);

inline constexpr uint32_t kCallTypeData = 2;
inline constexpr uint32_t kRilCallInfoSize = 1072;
inline constexpr uint32_t kInfoClassVoice = 0x1;
inline constexpr uint32_t kSvcStatusDisabled = 1;
inline constexpr uint32_t kSvcStatusEnabled = 2;

class RilDialCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(const std::string& address, uint32_t call_type, uint32_t options, DWORD timeout_ms);
};

class RilHangupCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(DWORD timeout_ms);
};

class RilCallListCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(DWORD timeout_ms);
  // Whether the last list held a call of type data.
  bool HasDataCall() const { return has_data_call_; }

 protected:
  void OnData(const uint8_t* data, uint32_t size) override;

 private:
  std::atomic<bool> has_data_call_{false};
};

class RilCallWaitingQueryCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(uint32_t info_classes, DWORD timeout_ms);
  // The enabled classes of the last answer (its first word).
  uint32_t Value() const;
};

class RilCallWaitingSetCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(uint32_t info_classes, uint32_t status, DWORD timeout_ms);
};

class RilContextSetCmd : public BB_CRilCmd {
 public:
  explicit RilContextSetCmd(BB_CRil& client);
  // `context` null sends the command's own record.
  platform::RilHresult Execute(const platform::RilGprsContext* context, DWORD timeout_ms);
  platform::RilGprsContext& Own() { return own_; }

 private:
  platform::RilGprsContext own_{};
};

class RilContextActivationCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(uint32_t context_id, bool activate, DWORD timeout_ms);
};

class RilActivatedContextListCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(DWORD timeout_ms);
  // Whether the last list had an activated context (16-byte records, the fourth word the flag).
  bool AnyActivated() const { return any_activated_; }
  // Called on the result thread with AnyActivated of each list that comes (under the client's
  // lock: it must not issue RIL calls that wait).
  void SetListener(std::function<void(bool any_activated)> listener) { listener_ = std::move(listener); }

 protected:
  void OnData(const uint8_t* data, uint32_t size) override;

 private:
  std::atomic<bool> any_activated_{false};
  std::function<void(bool)> listener_;
};

class RilEquipmentStateCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(DWORD timeout_ms);
};

class RilBearerSetCmd : public BB_CRilCmd {
 public:
  explicit RilBearerSetCmd(BB_CRil& client);
  // `bearer` null sends the command's own default record.
  platform::RilHresult Execute(const RilBearerSvcInfo* bearer, DWORD timeout_ms);
  RilBearerSvcInfo& Own() { return own_; }

 private:
  RilBearerSvcInfo own_{};
};

class RilDevSpecificCmd : public BB_CRilCmd {
 public:
  using BB_CRilCmd::BB_CRilCmd;
  platform::RilHresult Execute(const void* bytes, uint32_t size, DWORD timeout_ms);
  // RIL_DEVSPECIFICPARAM_SET_TETHER_MODE: {3027, value}.
  platform::RilHresult SetTetherMode(uint32_t value, DWORD timeout_ms);
  platform::RilHresult GetSignalQuality(DWORD timeout_ms);
};

}  // namespace radio::tools
