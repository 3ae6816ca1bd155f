/*
 * Maps the page's two-way choice to the stored DWORD and the radio request. The registry path and
 * access helpers are shared with bearerpick, and the value name comes from the RIL driver's own
 * table.
 */
#include "radio/tools/packetauth/auth_settings.h"

#include "platform/kernel/text.h"
#include "radio/ril/families/registry/values.h"
#include "radio/tools/bearerpick/bearer_settings.h"

namespace packetauth {
namespace {

std::u16string MethodName() { return platform::ToUtf16(ril::registry::kPacketAuthMethod.name); }

}  // namespace

bool OpenPageIsPap() {
  const std::u16string key = bearerpick::ExtendKey();
  auto stored = bearerpick::ReadDword(HKEY_CURRENT_USER, key, MethodName());
  if (!stored) {
    HKEY k = nullptr;
    DWORD disposition = 0;
    // Makes only the key, not the value, so PAP stays a default until Apply.
    if (RegCreateKeyEx(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition) ==
        ERROR_SUCCESS) {
      RegCloseKey(k);
    }
    return true;
  }
  return *stored == kMethodPap;
}

platform::RilHresult ApplyMethod(bool pap, platform::HRIL ril) {
  const uint32_t method = pap ? kMethodPap : kMethodChap;
  bearerpick::WriteUserDword(bearerpick::ExtendKey(), MethodName(), method);
  // Checked after the write: without a radio the choice is still stored, though the caller gets an
  // error.
  if (ril == nullptr) return platform::kRilEFail;
  const uint32_t request[2] = {kSetGprsAuth, method};
  return platform::RIL_DevSpecific(ril, request, sizeof request);
}

}  // namespace packetauth
