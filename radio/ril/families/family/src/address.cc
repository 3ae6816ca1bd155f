/*
 * Translates between address records and the modem's pair of text and type octet. The two number
 * converters share the plan table and the type test: one stores a plan as its table index, the
 * other looks the identifier up by that index. The converters keep no state between calls, and
 * those that produce text clear it before they check the record.
 */
#include "radio/ril/families/family/address.h"

#include <algorithm>
#include <iterator>

namespace ril {
namespace {

// Numbering-plan identifiers (the low nibble of the octet) by their index in the record.
constexpr uint32_t kPlanIds[] = {0, 1, 3, 4, 8, 9, 10};

bool HasPlan(uint32_t type) { return type == kAddrUnknown || type == kAddrInternational || type == kAddrNational; }

bool IsDialChar(char c) {
  return (c >= '0' && c <= '9') || std::string_view("*#+ABCD,TPp!Ww@").find(c) != std::string_view::npos;
}

}  // namespace

// Octet 145 (0x91) gives type 1 and plan identifier 1, stored as index 1; identifier 8 would be
// stored as 4. Type 7 stays unmarked, so RilAddressToString refuses such a record.
bool StringToRilAddress(std::string_view number, uint32_t type_of_address, RilAddress& out) {
  out = RilAddress();
  uint32_t type = (type_of_address >> 4) & 0x7;
  if (type <= kAddrAbbreviated) {
    out.type = type;
    out.params |= kAddressType;
  }
  if (HasPlan(type)) {
    const uint32_t* plan = std::find(std::begin(kPlanIds), std::end(kPlanIds), type_of_address & 0xF);
    if (plan != std::end(kPlanIds)) {
      out.plan = static_cast<uint32_t>(plan - std::begin(kPlanIds));
      out.params |= kAddressPlan;
    }
  }
  if (type == kAddrInternational && !number.empty() && number.front() == '+') number.remove_prefix(1);
  size_t count = std::min<size_t>(number.size(), 255);
  for (size_t i = 0; i < count; ++i) out.address[i] = static_cast<unsigned char>(number[i]);
  out.params |= kAddressText;
  return true;
}

uint32_t RilAddressToString(const RilAddress& address, std::string& text, uint32_t& type_of_address) {
  constexpr uint32_t kInvalidArg = 0x80070057;
  text.clear();
  if ((address.params & (kAddressType | kAddressText)) != (kAddressType | kAddressText) || address.type >= 7) {
    return kInvalidArg;
  }
  for (size_t i = 0; i < 256 && address.address[i]; ++i) {
    char16_t ch = address.address[i];
    if (ch == u'?') ch = u'D';
    // The range test must precede the narrowing, or U+0141 would be cut to 0x41 and pass as "A".
    if (ch < 0x80 && IsDialChar(static_cast<char>(ch))) text.push_back(static_cast<char>(ch));
  }
  if (text.size() > 255) text.resize(255);
  type_of_address = 0x80 | (address.type << 4);
  if (HasPlan(address.type) && (address.params & kAddressPlan) && address.plan < std::size(kPlanIds)) {
    type_of_address |= kPlanIds[address.plan];
  }
  return 0;
}

bool RilSubaddressToString(const RilSubaddress& subaddress, std::string& text, uint32_t& type_octet) {
  text.clear();
  if (!(subaddress.params & 0x2) || !subaddress.subaddress[0]) return false;
  for (size_t i = 0; i < 256 && subaddress.subaddress[i]; ++i) {
    char16_t ch = subaddress.subaddress[i];
    // A refusal here leaves the characters before it in `text`, so the text counts only when the
    // result is true.
    if (ch < 0x20 || ch > 0x7E || ch == u'"') return false;
    text.push_back(static_cast<char>(ch));
  }
  type_octet = (subaddress.params & 0x1) && subaddress.type == 2 ? 160 : 128;
  return true;
}

}  // namespace ril
