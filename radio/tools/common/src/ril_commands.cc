/*
 * Wraps individual RIL driver calls as commands. Each Execute hands Run a lambda that makes the
 * call, so the time-out and return value follow Run's rules. Answers come back through the base
 * class, either as raw bytes from Data() or digested in an OnData override, which runs on the
 * thread delivering the result before the waiter is woken.
 */
#include "radio/tools/common/ril_commands.h"

#include <cstring>

namespace radio::tools {

using platform::HRIL;
using platform::RilHresult;

RilHresult RilDialCmd::Execute(const std::string& address, uint32_t call_type, uint32_t options, DWORD timeout_ms) {
  // Capturing by reference works because Run invokes the lambda before it returns, even with a
  // time-out of 0.
  return Run([&](HRIL ril) { return platform::RIL_Dial(ril, address.c_str(), call_type, options); }, timeout_ms);
}

RilHresult RilHangupCmd::Execute(DWORD timeout_ms) {
  return Run([](HRIL ril) { return platform::RIL_Hangup(ril); }, timeout_ms);
}

RilHresult RilCallListCmd::Execute(DWORD timeout_ms) {
  // Reset first, because OnData runs only for an OK result; a failed or timed-out query then
  // doesn't show the previous answer.
  has_data_call_ = false;
  return Run([](HRIL ril) { return platform::RIL_GetCallList(ril); }, timeout_ms);
}

void RilCallListCmd::OnData(const uint8_t* data, uint32_t size) {
  bool data_call = false;
  // Steps through whole records only and ignores a partial one at the end. The size test keeps the
  // subtraction from wrapping on a short or empty answer.
  for (uint32_t offset = 0; size >= kRilCallInfoSize && offset <= size - kRilCallInfoSize;
       offset += kRilCallInfoSize) {
    if (RilWord(data, size, offset + 20) == kCallTypeData) data_call = true;
  }
  has_data_call_ = data_call;
}

RilHresult RilCallWaitingQueryCmd::Execute(uint32_t info_classes, DWORD timeout_ms) {
  return Run([&](HRIL ril) { return platform::RIL_GetCallWaitingSettings(ril, info_classes); }, timeout_ms);
}

// Yields 0 when fewer than four bytes arrived, so check the result code to tell that from a real
// 0.
uint32_t RilCallWaitingQueryCmd::Value() const {
  std::vector<uint8_t> data = Data();
  return RilWord(data.data(), static_cast<uint32_t>(data.size()), 0);
}

RilHresult RilCallWaitingSetCmd::Execute(uint32_t info_classes, uint32_t status, DWORD timeout_ms) {
  return Run([&](HRIL ril) { return platform::RIL_SetCallWaitingStatus(ril, info_classes, status); }, timeout_ms);
}

RilContextSetCmd::RilContextSetCmd(BB_CRil& client) : BB_CRilCmd(client) {
  own_.size = sizeof own_;
  own_.params = 0x3F;
  own_.context_id = 1;
  own_.protocol = 2;
  const char16_t apn[] = u"internet";
  // sizeof apn includes the terminator, so nine char16_t units are copied.
  std::memcpy(own_.access_point, apn, sizeof apn);
  own_.data_compression = 1;
  own_.header_compression = 1;
}

RilHresult RilContextSetCmd::Execute(const platform::RilGprsContext* context, DWORD timeout_ms) {
  // A null context selects the built-in record filled by the constructor; a given one is passed on
  // as is, with no defaults merged in.
  const platform::RilGprsContext* record = context != nullptr ? context : &own_;
  return Run([record](HRIL ril) { return platform::RIL_SetGPRSContext(ril, record); }, timeout_ms);
}

RilHresult RilContextActivationCmd::Execute(uint32_t context_id, bool activate, DWORD timeout_ms) {
  return Run([&](HRIL ril) { return platform::RIL_SetGPRSContextActivated(ril, context_id, activate); }, timeout_ms);
}

RilHresult RilActivatedContextListCmd::Execute(DWORD timeout_ms) {
  any_activated_ = false;
  return Run([](HRIL ril) { return platform::RIL_GetGPRSContextActivatedList(ril); }, timeout_ms);
}

void RilActivatedContextListCmd::OnData(const uint8_t* data, uint32_t size) {
  bool any = false;
  // Records are 16 bytes, with the state word at offset 12. For size 40 the loop reads offsets 0
  // and 16, then stops as 32 exceeds 24, leaving the last 8 bytes unread.
  for (uint32_t offset = 0; size >= 16 && offset <= size - 16; offset += 16) {
    if (RilWord(data, size, offset + 12) != 0) any = true;
  }
  any_activated_ = any;
  // The listener runs with the client's lock_ held, so it must not wait for another command's
  // result: delivering that needs the same lock.
  if (listener_) listener_(any);
}

RilHresult RilEquipmentStateCmd::Execute(DWORD timeout_ms) {
  return Run([](HRIL ril) { return platform::RIL_GetEquipmentState(ril); }, timeout_ms);
}

RilBearerSetCmd::RilBearerSetCmd(BB_CRil& client) : BB_CRilCmd(client) {
  own_.params = 7;
  own_.speed = 15;
  own_.name = 1;
  own_.connection_element = 2;
}

RilHresult RilBearerSetCmd::Execute(const RilBearerSvcInfo* bearer, DWORD timeout_ms) {
  // As with the context record, null selects the defaults set in the constructor.
  const RilBearerSvcInfo* record = bearer != nullptr ? bearer : &own_;
  return Run([record](HRIL ril) { return platform::RIL_SetBearerServiceOptions(ril, record); }, timeout_ms);
}

RilHresult RilDevSpecificCmd::Execute(const void* bytes, uint32_t size, DWORD timeout_ms) {
  return Run([&](HRIL ril) { return platform::RIL_DevSpecific(ril, bytes, size); }, timeout_ms);
}

RilHresult RilDevSpecificCmd::SetTetherMode(uint32_t value, DWORD timeout_ms) {
  // The record is two 32-bit words, 8 bytes in all, with the value second.
  const uint32_t record[2] = {3027, value};
  return Execute(record, sizeof record, timeout_ms);
}

RilHresult RilDevSpecificCmd::GetSignalQuality(DWORD timeout_ms) {
  // Uses its own driver call instead of a device-specific record, but the answer still lands in
  // this command's Data().
  return Run([](HRIL ril) { return platform::RIL_GetSignalQuality(ril); }, timeout_ms);
}

}  // namespace radio::tools
