// A call-hook library for the tests: the firewall rejects numbers that begin with "666" as busy
// (and answers a near miss for "667"), the classifier names the type by the number's last digit.
#include <cstdint>

namespace {

bool StartsWith(const char16_t* number, const char16_t* prefix) {
  for (; *prefix; ++number, ++prefix) {
    if (*number != *prefix) return false;
  }
  return true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t RejectIncomingCall(const char16_t* number) {
  if (StartsWith(number, u"666")) return 0x00010002;
  if (StartsWith(number, u"667")) return 0x00020002;
  return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t ClassifyCaller(const char16_t* number) {
  const char16_t* last = number;
  while (*number) last = number++;
  return *last >= u'0' && *last <= u'9' ? static_cast<uint32_t>(*last - u'0') : 0;
}
