/*
 * Converts addresses and signal readings between the modem's numeric codes and the driver's
 * records. The two address functions mirror each other: one splits the type byte into type and
 * plan and marks in params which fields are valid, and the other needs those marks to rebuild the
 * byte.
 */
#include "radio/ril/core/records.h"

#include <algorithm>
#include <cstring>

namespace ril {
namespace {
// RilAddress::plan holds an index into this table, not the modem's value: 8 is stored as 4 and
// turned back into 8 by AddressToModem.
constexpr uint32_t kPlanValues[] = {0, 1, 3, 4, 8, 9, 10};
constexpr char kAllowed[] = "*#+ABCD,TPp!Ww@";
}  // namespace

// The type byte carries the type in bits 4 to 6 and the plan in bits 0 to 3, so 0x91 gives type 1
// and plan value 1.
RilAddress AddressFromModem(std::string_view number, uint32_t type_of_address) {
  RilAddress a;
  uint32_t ton = (type_of_address >> 4) & 7;
  uint32_t npi = type_of_address & 0xF;
  if (ton <= 6) {
    a.type = ton;
    a.params |= 0x1;
  }
  if (ton <= 2) {
    for (uint32_t i = 0; i < std::size(kPlanValues); ++i) {
      if (kPlanValues[i] == npi) {
        a.plan = i;
        a.params |= 0x2;
      }
    }
  }
  if (a.type == 1 && !number.empty() && number[0] == '+') number.remove_prefix(1);
  // A plus sign overrides the type byte: "+123" with 0x81 is stored as "123" with type 1 and plan
  // 1.
  if (a.type != 5 && !number.empty() && number[0] == '+') {
    number.remove_prefix(1);
    a.type = 1;
    a.plan = 1;
    a.params |= 0x3;
  }
  size_t n = std::min<size_t>(number.size(), 255);
  for (size_t i = 0; i < n; ++i) a.address[i] = static_cast<uint8_t>(number[i]);
  a.params |= 0x4;
  return a;
}

bool AddressToModem(const RilAddress& address, std::string& number, uint8_t& type_of_address) {
  if ((address.params & 0x5) != 0x5 || address.type >= 7) return false;
  number.clear();
  for (size_t i = 0; i < 256 && address.address[i]; ++i) {
    char16_t ch = address.address[i] == u'?' ? u'D' : address.address[i];
    // The ch < 0x80 test comes before the cast, which could otherwise turn a wide character into
    // an allowed one. Characters outside the set are dropped without an error.
    if ((ch >= u'0' && ch <= u'9') || (ch < 0x80 && std::strchr(kAllowed, static_cast<char>(ch)))) {
      number.push_back(static_cast<char>(ch));
    }
  }
  type_of_address = static_cast<uint8_t>(0x80 | (address.type << 4));
  if (address.type <= 2 && (address.params & 0x2) && address.plan < std::size(kPlanValues)) {
    type_of_address |= static_cast<uint8_t>(kPlanValues[address.plan]);
  }
  return true;
}

// An rssi above 31 leaves the record's initial signal strength, and a ber of 8 or more yields
// 0xFFFFFFFF.
RilSignalQuality SignalFromModem(uint32_t rssi, uint32_t ber) {
  static constexpr uint32_t kBer[] = {14, 28, 57, 113, 226, 453, 905, 1810};
  RilSignalQuality quality;
  if (rssi <= 2) {
    quality.signal_strength = 2 * static_cast<int32_t>(rssi) - 113;
  } else if (rssi <= 31) {
    int32_t dbm = 2 * static_cast<int32_t>(rssi) - 99;
    quality.signal_strength = dbm < quality.max_signal_strength ? dbm : quality.max_signal_strength;
  }
  quality.bit_error_rate = ber < 8 ? kBer[ber] : 0xFFFFFFFF;
  return quality;
}

}  // namespace ril
