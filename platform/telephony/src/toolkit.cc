// The proxy's SIM toolkit functions (IOCTL indexes 95, 96, 97, 99, 100, 163).
#include <cstring>
#include <vector>

#include "platform/telephony/ril_toolkit.h"
#include "platform/telephony/src/call_driver.h"

namespace platform {

namespace {
// The upper limit for a caller's data, not counting the event word that an event download puts in
// front.
constexpr uint32_t kMaxToolkitData = 4096;
}  // namespace

RilHresult RIL_GetSimToolkitProfile(HRIL ril) { return CallDriver(ril, 95, nullptr, 0); }

RilHresult RIL_SetSimToolkitProfile(HRIL ril, const void* profile, uint32_t size) {
  if (!profile || size == 0 || size > kMaxToolkitData) return kRilEInvalidArg;
  return CallDriver(ril, 96, profile, size);
}

RilHresult RIL_SendSimToolkitEnvelopeCmd(HRIL ril, const void* envelope, uint32_t size) {
  if (!envelope || size == 0 || size > kMaxToolkitData) return kRilEInvalidArg;
  return CallDriver(ril, 97, envelope, size);
}

RilHresult RIL_SendSimToolkitCmdResponse(HRIL ril, const void* response, uint32_t size) {
  // Unlike a profile or an envelope, a response may be empty; a null pointer is refused only when
  // a size comes with it.
  if ((size && !response) || size > kMaxToolkitData) return kRilEInvalidArg;
  // An empty response is passed as null, whatever pointer the caller gave.
  return CallDriver(ril, 99, size ? response : nullptr, size);
}

RilHresult RIL_TerminateSimToolkitSession(HRIL ril, uint32_t cause) { return CallDriver(ril, 100, &cause, 4); }

RilHresult RIL_SendSimToolkitEventDownload(HRIL ril, uint32_t event, const void* data, uint32_t size) {
  // The limit also keeps 4 + size below from wrapping.
  if ((size && !data) || size > kMaxToolkitData) return kRilEInvalidArg;
  // The event is at 0 and its data from 4 on, so an event without data is sent as 4 bytes.
  std::vector<uint8_t> in(4 + size);
  std::memcpy(in.data(), &event, 4);
  if (size) std::memcpy(in.data() + 4, data, size);
  return CallDriver(ril, 163, in.data(), static_cast<uint32_t>(in.size()));
}

}  // namespace platform
