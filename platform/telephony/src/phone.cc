// PhoneMakeCall over the RIL proxy.

#include "platform/telephony/phone.h"

#include <mutex>

#include "platform/kernel/text.h"
#include "platform/telephony/ril.h"

namespace platform::telephony {
namespace {

// One list for the whole process, created on first use. The mutex guards `records`, so every
// access takes it first.
struct Requests {
  std::mutex mutex;
  std::vector<MakeCallRecord> records;
  static Requests& Get() {
    static Requests requests;
    return requests;
  }
};

// PhoneMakeCall reports only whether the dial request was accepted, so it has no use for later
// results or notifications.
void IgnoreResult(uint32_t, RilHresult, const void*, uint32_t, void*) {}
void IgnoreNotify(uint32_t, const void*, uint32_t, void*) {}

}  // namespace

// Returns a copy made under the lock, so the caller can walk it while other threads add requests.
std::vector<MakeCallRecord> PhoneMakeCallRequests() {
  auto& requests = Requests::Get();
  std::lock_guard lock(requests.mutex);
  return requests.records;
}

void ClearPhoneMakeCallRequests() {
  auto& requests = Requests::Get();
  std::lock_guard lock(requests.mutex);
  requests.records.clear();
}

}  // namespace platform::telephony

HRESULT PhoneMakeCall(const PHONEMAKECALLINFO* request) {
  using namespace platform::telephony;
  constexpr DWORD kPhoneSize = 24;
  // Two structure sizes are accepted, 24 bytes and the full PHONEMAKECALLINFO; a request of
  // another size is neither recorded nor dialled.
  if (request == nullptr || (request->cbSize != kPhoneSize && request->cbSize != sizeof(PHONEMAKECALLINFO))) {
    return E_INVALIDARG;
  }
  MakeCallRecord record;
  record.size = request->cbSize;
  record.flags = request->dwFlags;
  if (request->pszDestAddress != nullptr) record.number = platform::WideView(request->pszDestAddress);
  record.app_name = request->pszAppName != nullptr;
  record.called_party = request->pszCalledParty != nullptr;
  record.comment = request->pszComment != nullptr;
  {
    // Recorded before the number is checked, so a request with an empty or unusable number still
    // appears in the list.
    auto& requests = Requests::Get();
    std::lock_guard lock(requests.mutex);
    requests.records.push_back(record);
  }
  // 255 characters is the most that RIL_Dial's 256-byte address field holds with its terminator.
  if (record.number.empty() || record.number.size() > 255) return E_INVALIDARG;
  std::string digits;
  for (const char16_t c : record.number) {
    // Only printable ASCII passes, which makes the narrowing to char lossless: "+" (0x2B) is kept,
    // a tab (0x09) fails the whole call.
    if (c < 0x20 || c > 0x7E) return E_INVALIDARG;
    digits.push_back(static_cast<char>(c));
  }
  platform::HRIL ril = nullptr;
  if (platform::RIL_Initialize(1, IgnoreResult, IgnoreNotify, 0, nullptr, &ril) != 0 || ril == nullptr) return E_FAIL;
  const platform::RilHresult dialled = platform::RIL_Dial(ril, digits.c_str(), 1, 0);
  platform::RIL_Deinitialize(ril);
  // A positive value is the driver's command id, so S_OK means that the request was queued, not
  // that the call was connected.
  return dialled > 0 ? S_OK : E_FAIL;
}
