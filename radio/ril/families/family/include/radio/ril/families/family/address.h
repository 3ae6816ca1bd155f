// Converters between the platform's address records and the text the modem speaks: a number
// with its type-of-address octet (27.007 "type", 129 national or unknown, 145 international).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "radio/ril/core/records.h"

namespace ril {

// RilAddress::params bits.
constexpr uint32_t kAddressType = 0x1;
constexpr uint32_t kAddressPlan = 0x2;
constexpr uint32_t kAddressText = 0x4;
// RilAddress::type values.
enum AddressType : uint32_t {
  kAddrUnknown = 0,
  kAddrInternational = 1,
  kAddrNational = 2,
  kAddrNetworkSpecific = 3,
  kAddrSubscriber = 4,
  kAddrAlphanumeric = 5,
  kAddrAbbreviated = 6,
};

// Number text and its type-of-address octet to an address record: the type from bits 4-6 (valid
// when 0 to 6), the numbering plan from the low nibble for the unknown, international and
// national types (valid when it is one of 0, 1, 3, 4, 8, 9, 10; stored as its index 0 to 6), the
// number widened, a leading "+" dropped for an international number, at most 255 characters.
bool StringToRilAddress(std::string_view number, uint32_t type_of_address, RilAddress& out);

// An address record to dial text and its type-of-address octet: E_INVALIDARG (0x80070057) unless
// type and text are marked and the type is below 7. "?" becomes "D"; only the dial characters
// are kept (digits, "*#+ABCD,TPp!Ww@", at most 256 examined); the octet is 0x80 | type << 4, with
// the plan identifier in the low nibble for the unknown, international and national types.
uint32_t RilAddressToString(const RilAddress& address, std::string& text, uint32_t& type_of_address);

// A subaddress record to ASCII text and its type octet (128 NSAP, 160 user specified): false when
// a character is not printable ASCII or the record marks no text.
bool RilSubaddressToString(const RilSubaddress& subaddress, std::string& text, uint32_t& type_octet);

}  // namespace ril
