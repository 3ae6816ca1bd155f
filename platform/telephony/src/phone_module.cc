// \Windows\PHONE.dll: the phone library's make-call entry for programs that load it by name and
// take it by ordinal 5. Each request is written to the device's debug log ("phone: make call
// NUMBER"), since the process's record of requests is out of another process's sight; the call is
// then placed through the RIL proxy as PhoneMakeCall does.
#include "platform/kernel/debug.h"
#include "platform/kernel/exports.h"
#include "platform/kernel/text.h"
#include "platform/telephony/phone.h"

extern "C" __attribute__((visibility("default"))) HRESULT PhoneMakeCallByOrdinal(const PHONEMAKECALLINFO* request) {
  if (request != nullptr && request->pszDestAddress != nullptr) {
    platform::DebugPrintf("phone: make call %s", platform::ToUtf8(platform::WideView(request->pszDestAddress)).c_str());
  }
  return PhoneMakeCall(request);
}

PHONE_EXPORT_ORDINALS({5, "PhoneMakeCallByOrdinal"})
