// The proxy's packet-data functions.
#include <cstring>

#include "platform/telephony/ril.h"
#include "platform/telephony/src/call_driver.h"

namespace platform {

RilHresult RIL_GetGPRSContextList(HRIL ril) { return CallDriver(ril, 116, nullptr, 0); }

// The record goes out exactly as it lies in memory, so a change to the layout of RilGprsContext
// changes what the driver receives.
RilHresult RIL_SetGPRSContext(HRIL ril, const RilGprsContext* context) {
  if (!context) return kRilEInvalidArg;
  return CallDriver(ril, 117, context, sizeof *context);
}

RilHresult RIL_SetGPRSContextActivated(HRIL ril, uint32_t context_id, bool activate) {
  // The bool is widened to a 32-bit 0 or 1, making an 8-byte request with the context id first.
  const uint32_t request[2] = {context_id, activate ? 1u : 0u};
  return CallDriver(ril, 127, request, sizeof request);
}

RilHresult RIL_GetGPRSContextActivatedList(HRIL ril) { return CallDriver(ril, 128, nullptr, 0); }

RilHresult RIL_EnterGPRSDataMode(HRIL ril, uint32_t context_id) {
  // The request is three words, 12 bytes in all. Only the last depends on the caller; the first
  // two are the same for every context.
  const uint32_t request[3] = {12, 1, context_id};
  return CallDriver(ril, 129, request, sizeof request);
}

}  // namespace platform

namespace platform {
namespace {

// Passing the address of the by-value parameter works because the driver reads the request before
// CallDriver returns; the pointer must not be kept beyond that.
RilHresult WithWord(HRIL ril, uint32_t index, uint32_t value) { return CallDriver(ril, index, &value, sizeof value); }

}  // namespace

RilHresult RIL_DeleteGPRSContext(HRIL ril, uint32_t context_id) { return WithWord(ril, 118, context_id); }

RilHresult RIL_GetRequestedQualityOfServiceList(HRIL ril) { return CallDriver(ril, 119, nullptr, 0); }

// The requested and the minimum profile use the same record type and differ only in the function
// index, 120 here and 123 for the minimum. The compiler would not notice if the two were swapped.
RilHresult RIL_SetRequestedQualityOfService(HRIL ril, const RilGprsQosProfile* profile) {
  if (!profile) return kRilEInvalidArg;
  return CallDriver(ril, 120, profile, sizeof *profile);
}

RilHresult RIL_DeleteRequestedQualityOfService(HRIL ril, uint32_t context_id) {
  return WithWord(ril, 121, context_id);
}

RilHresult RIL_GetMinimumQualityOfServiceList(HRIL ril) { return CallDriver(ril, 122, nullptr, 0); }

RilHresult RIL_SetMinimumQualityOfService(HRIL ril, const RilGprsQosProfile* profile) {
  if (!profile) return kRilEInvalidArg;
  return CallDriver(ril, 123, profile, sizeof *profile);
}

RilHresult RIL_DeleteMinimumQualityOfService(HRIL ril, uint32_t context_id) { return WithWord(ril, 124, context_id); }

// The driver expects a whole word, so the bool is widened to 0 or 1 instead of being sent as one
// byte.
RilHresult RIL_SetGPRSAttached(HRIL ril, bool attach) { return WithWord(ril, 125, attach ? 1 : 0); }

RilHresult RIL_GetGPRSAttached(HRIL ril) { return CallDriver(ril, 126, nullptr, 0); }

RilHresult RIL_GetGPRSAddress(HRIL ril, uint32_t context_id) { return WithWord(ril, 130, context_id); }

// Unlike the fixed-size records, the answer has a length chosen by the caller. It must be at least
// 16 bytes, and `size` bytes must be readable at `answer`, since all of them are passed on.
RilHresult RIL_GPRSAnswer(HRIL ril, const void* answer, uint32_t size) {
  if (!answer || size < 16) return kRilEInvalidArg;
  return CallDriver(ril, 131, answer, size);
}

RilHresult RIL_GetGPRSRegistrationStatus(HRIL ril) { return CallDriver(ril, 132, nullptr, 0); }

RilHresult RIL_GetGPRSClass(HRIL ril) { return CallDriver(ril, 133, nullptr, 0); }

RilHresult RIL_SetGPRSClass(HRIL ril, uint32_t mobile_class) { return WithWord(ril, 134, mobile_class); }

RilHresult RIL_GetMOSMSService(HRIL ril) { return CallDriver(ril, 135, nullptr, 0); }

RilHresult RIL_SetMOSMSService(HRIL ril, uint32_t bearer) { return WithWord(ril, 136, bearer); }

}  // namespace platform

namespace platform {
namespace {

// For setters whose record has no type here: `size` is the fixed length sent for that function,
// and the caller's memory must hold at least that many bytes. Null is refused before the driver is
// called, with kRilEInvalidArg.
RilHresult WithRecord(HRIL ril, uint32_t index, const void* record, uint32_t size) {
  if (!record) return kRilEInvalidArg;
  return CallDriver(ril, index, record, size);
}

}  // namespace

RilHresult RIL_GetHSCSDOptions(HRIL ril) { return CallDriver(ril, 50, nullptr, 0); }
// The number at the end of this and the following setters is the record's length in bytes. It has
// to be kept in step with the record by hand, because a void pointer gives the compiler nothing to
// check.
RilHresult RIL_SetHSCSDOptions(HRIL ril, const void* options) { return WithRecord(ril, 51, options, 36); }
RilHresult RIL_GetHSCSDCallSettings(HRIL ril) { return CallDriver(ril, 52, nullptr, 0); }
RilHresult RIL_GetDataCompression(HRIL ril) { return CallDriver(ril, 53, nullptr, 0); }
RilHresult RIL_SetDataCompression(HRIL ril, const void* compression) { return WithRecord(ril, 54, compression, 24); }
RilHresult RIL_GetErrorCorrection(HRIL ril) { return CallDriver(ril, 55, nullptr, 0); }
RilHresult RIL_SetErrorCorrection(HRIL ril, const void* correction) { return WithRecord(ril, 56, correction, 20); }
RilHresult RIL_GetBearerServiceOptions(HRIL ril) { return CallDriver(ril, 57, nullptr, 0); }
RilHresult RIL_SetBearerServiceOptions(HRIL ril, const void* bearer) { return WithRecord(ril, 58, bearer, 20); }
RilHresult RIL_GetRLPOptions(HRIL ril) { return CallDriver(ril, 59, nullptr, 0); }
RilHresult RIL_SetRLPOptions(HRIL ril, const void* rlp) { return WithRecord(ril, 60, rlp, 32); }

}  // namespace platform

namespace platform {

// Only the type word is sent; as with the other getters, the return value is a command id and the
// capabilities come through the result callback.
RilHresult RIL_GetDevCaps(HRIL ril, uint32_t type) { return CallDriver(ril, 106, &type, sizeof type); }

}  // namespace platform
