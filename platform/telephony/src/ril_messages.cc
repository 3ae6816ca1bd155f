// The message functions of the proxy: each sends its record as the driver's row expects it.
#include <cstring>
#include <vector>

#include "platform/telephony/ril.h"
#include "platform/telephony/src/call_driver.h"

namespace platform {
namespace {

// Byte lengths of records that arrive as untyped pointers; the caller's memory must hold at least
// this much.
constexpr uint32_t kMessageSize = 2756;
constexpr uint32_t kServiceInfoSize = 52;
constexpr uint32_t kConfigSize = 536;
// A broadcast configuration's head and the most ranges a client may send.
constexpr uint32_t kBroadcastHead = 16;
// 16 + 8 x 1024 gives 8208 bytes, the largest configuration accepted.
constexpr uint32_t kBroadcastMax = kBroadcastHead + 8 * 1024;

// Joins the record and one trailing word into a single request, because the driver takes one input
// buffer: a 2756-byte message becomes 2760 bytes with the word at offset 2756. Null gives
// kRilEFail here, not kRilEInvalidArg.
RilHresult WithWord(HRIL ril, uint32_t index, const void* record, uint32_t size, uint32_t word) {
  if (!record) return kRilEFail;
  std::vector<uint8_t> in(size + 4);
  std::memcpy(in.data(), record, size);
  std::memcpy(in.data() + size, &word, 4);
  return CallDriver(ril, index, in.data(), static_cast<uint32_t>(in.size()));
}

}  // namespace

RilHresult RIL_GetMsgServiceOptions(HRIL ril) { return CallDriver(ril, 61, nullptr, 0); }

RilHresult RIL_SetMsgServiceOptions(HRIL ril, const void* info) {
  if (!info) return kRilEFail;
  return CallDriver(ril, 62, info, kServiceInfoSize);
}

RilHresult RIL_GetMsgConfig(HRIL ril) { return CallDriver(ril, 63, nullptr, 0); }

RilHresult RIL_SetMsgConfig(HRIL ril, const void* config) {
  if (!config) return kRilEFail;
  return CallDriver(ril, 64, config, kConfigSize);
}

RilHresult RIL_GetCellBroadcastMsgConfig(HRIL ril) { return CallDriver(ril, 138, nullptr, 0); }

// Null is a valid argument and sends an empty request. Otherwise the first word of the record
// gives its total length in bytes, so at least four bytes must be readable.
RilHresult RIL_SetCellBroadcastMsgConfig(HRIL ril, const void* broadcast) {
  if (!broadcast) return CallDriver(ril, 139, nullptr, 0);
  uint32_t size;
  std::memcpy(&size, broadcast, 4);
  // Checked before the length is used to read the caller's memory: 16 (a head alone) and 8208
  // pass, 15 and 8209 do not.
  if (size < kBroadcastHead || size > kBroadcastMax) return kRilEInvalidArg;
  return CallDriver(ril, 139, broadcast, size);
}

RilHresult RIL_ReadMsg(HRIL ril, uint32_t index) { return CallDriver(ril, 68, &index, 4); }

RilHresult RIL_DeleteMsg(HRIL ril, uint32_t index) { return CallDriver(ril, 69, &index, 4); }

// Shares its layout with RIL_SendMsg; only the index and the meaning of the last word differ, a
// status here and options there.
RilHresult RIL_WriteMsg(HRIL ril, const void* message, uint32_t status) {
  return WithWord(ril, 70, message, kMessageSize, status);
}

RilHresult RIL_SendMsg(HRIL ril, const void* message, uint32_t options) {
  return WithWord(ril, 71, message, kMessageSize, options);
}

// The message is named by its index, so no record is copied and the request is just two words.
RilHresult RIL_SendStoredMsg(HRIL ril, uint32_t index, uint32_t options) {
  uint32_t in[2] = {index, options};
  return CallDriver(ril, 72, in, sizeof in);
}

RilHresult RIL_SendMsgAcknowledgement(HRIL ril, bool success) {
  uint32_t in = success ? 1 : 0;
  return CallDriver(ril, 73, &in, 4);
}

}  // namespace platform
