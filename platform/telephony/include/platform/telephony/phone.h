// The phone library's make-call function (PhoneMakeCall): a voice call to a number, placed through
// the RIL proxy (RIL_Dial on a handle of its own, voice, no options). Every request is recorded
// in the process (PhoneMakeCallRequests) before it is placed, so a program's dial can be checked
// without a radio.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/types.h"

#define PMCF_DEFAULT 0x00000001u
#define PMCF_PROMPTBEFORECALLING 0x00000002u

// The caller's request; cbSize is its size (24 on the phone, whose pointers are 4 bytes, or this
// host's sizeof).
struct PHONEMAKECALLINFO {
  DWORD cbSize;
  DWORD dwFlags;
  LPCWSTR pszDestAddress;
  LPCWSTR pszAppName;
  LPCWSTR pszCalledParty;
  LPCWSTR pszComment;
};

// S_OK once the dial was handed to the RIL. E_INVALIDARG for a null request, a size that is
// neither, no number or a number that is not ASCII (at most 255 characters); E_FAIL when the RIL
// cannot be reached or refuses the dial.
HRESULT PhoneMakeCall(const PHONEMAKECALLINFO* request);

namespace platform::telephony {

struct MakeCallRecord {
  DWORD size = 0;
  DWORD flags = 0;
  std::u16string number;
  bool app_name = false, called_party = false, comment = false;  // whether each was given
};
std::vector<MakeCallRecord> PhoneMakeCallRequests();
void ClearPhoneMakeCallRequests();

}  // namespace platform::telephony
