// The proxy's network functions: registration, operators, signal, charge and the cell tower.
#include <cstring>
#include <vector>

#include "platform/telephony/ril.h"
#include "platform/telephony/src/call_driver.h"

namespace platform {
namespace {

// The callers pass these records as untyped pointers, so these byte counts alone decide how much
// of their memory is read.
constexpr uint32_t kNamesSize = 80, kCostSize = 536, kPasswordSize = 260;

// Sends 84 bytes: the word, then the 80-byte names record. A null `names` leaves the record zeroed
// and the length unchanged, so the driver cannot tell from the size whether names were given.
RilHresult WithNames(HRIL ril, uint32_t index, uint32_t word, const void* names) {
  uint8_t request[4 + kNamesSize] = {};
  std::memcpy(request, &word, 4);
  if (names) std::memcpy(request + 4, names, kNamesSize);
  return CallDriver(ril, index, request, sizeof request);
}

RilHresult Word(HRIL ril, uint32_t index, uint32_t word) { return CallDriver(ril, index, &word, 4); }

}  // namespace

RilHresult RIL_GetSubscriberNumbers(HRIL ril) { return CallDriver(ril, 7, nullptr, 0); }
RilHresult RIL_GetOperatorList(HRIL ril) { return CallDriver(ril, 8, nullptr, 0); }
RilHresult RIL_GetPreferredOperatorList(HRIL ril, uint32_t format) { return Word(ril, 9, format); }
// Names are required here, while RIL_RegisterOnNetwork accepts null and sends a zeroed record.
RilHresult RIL_AddPreferredOperator(HRIL ril, uint32_t index, const void* names) {
  if (!names) return kRilEInvalidArg;
  return WithNames(ril, 10, index, names);
}
RilHresult RIL_RemovePreferredOperator(HRIL ril, uint32_t index) { return Word(ril, 11, index); }
RilHresult RIL_GetCurrentOperator(HRIL ril, uint32_t format) { return Word(ril, 12, format); }
RilHresult RIL_RegisterOnNetwork(HRIL ril, uint32_t mode, const void* names) { return WithNames(ril, 13, mode, names); }
RilHresult RIL_UnregisterFromNetwork(HRIL ril) { return CallDriver(ril, 14, nullptr, 0); }
RilHresult RIL_GetRegistrationStatus(HRIL ril) { return CallDriver(ril, 15, nullptr, 0); }
RilHresult RIL_GetAllOperatorsList(HRIL ril) { return CallDriver(ril, 154, nullptr, 0); }
RilHresult RIL_GetSignalQuality(HRIL ril) { return CallDriver(ril, 103, nullptr, 0); }
RilHresult RIL_GetCostInfo(HRIL ril) { return CallDriver(ril, 101, nullptr, 0); }
// The request is always 796 bytes: the 536-byte cost record, then a 260-byte password field that
// stays zeroed when `password` is null.
RilHresult RIL_SetCostInfo(HRIL ril, const void* cost, const char* password) {
  if (!cost) return kRilEInvalidArg;
  std::vector<uint8_t> request(kCostSize + kPasswordSize, 0);
  std::memcpy(request.data(), cost, kCostSize);
  if (password) {
    size_t n = strnlen(password, kPasswordSize);
    // A password of 260 or more characters is refused, so at most 259 are copied and the zeroed
    // field keeps a terminator.
    if (n == kPasswordSize) return kRilEInvalidArg;
    std::memcpy(request.data() + kCostSize, password, n);
  }
  return CallDriver(ril, 102, request.data(), static_cast<uint32_t>(request.size()));
}
RilHresult RIL_GetCellTowerInfo(HRIL ril) { return CallDriver(ril, 104, nullptr, 0); }
// The signed digit travels with its bits unchanged: -1 reaches the driver as 0xFFFFFFFF.
RilHresult RIL_SendNetworkServiceUssd2(HRIL ril, int32_t digit) {
  return Word(ril, 114, static_cast<uint32_t>(digit));
}

}  // namespace platform
