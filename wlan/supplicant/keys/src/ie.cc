/*
 * Sorts the information elements of a buffer into typed records. Parse on the base class calls
 * Begin and hands the parser to the shared walker; Dispatch takes one element, asks Holder which
 * record fits its id and four-byte selector, keeps the raw bytes there and lets that record's own
 * Parse decide validity. A continuation element has no record: its payload joins the extensible
 * record filled just before it, so element order matters.
 */
#include "wlan/supplicant/keys/ie.h"

#include <cstring>

// Big-endian: bytes 00 0F AC 04 give 0x000FAC04. Widening before the shift keeps a high first byte
// out of the sign bit of an int.
uint32_t ybReadSuite(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

namespace {

// Little-endian, unlike the suites: bytes 02 00 read as 2.
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

// Both bounds are inclusive and apply to the whole element, so header_ is added to each; the
// content is not examined.
bool ybIE_Blob::Parse(const uint8_t*, size_t length) {
  return header_ + minimum_ <= length && length <= header_ + maximum_;
}

bool ybIE_RSNorWPA::ParseFields(const uint8_t* raw, size_t length, size_t at, uint32_t defaults, uint32_t default_akm,
                                std::vector<std::vector<uint8_t>>* pmkids) {
  // Defaults go in first because an element may stop after its version and must still report
  // usable suites.
  group_suite = defaults;
  pairwise_suites.assign(1, defaults);
  akm_suites.assign(1, default_akm);
  capabilities = 0;
  if (pmkids != nullptr) pmkids->clear();
  // Each field is optional from the end: no bytes left means it and all after it keep defaults.
  auto list = [&](std::vector<uint32_t>& out) {
    if (at == length) return true;
    if (length - at < 2) return false;
    const size_t count = ReadLe16(raw + at);
    at += 2;
    // The count is checked before the list is cleared, so an oversized one leaves the defaults in
    // place. A count of 2 needs 8 more bytes; a count of 0 passes and leaves the list empty.
    if (count * 4 > length - at) return false;
    out.clear();
    for (size_t i = 0; i < count; ++i, at += 4) out.push_back(ybReadSuite(raw + at));
    return true;
  };
  if (at == length) return true;
  if (length - at < 4) return false;
  group_suite = ybReadSuite(raw + at);
  at += 4;
  if (!list(pairwise_suites)) return false;
  if (at == length) return true;
  if (!list(akm_suites)) return false;
  if (at == length) return true;
  if (length - at < 2) return false;
  capabilities = ReadLe16(raw + at);
  at += 2;
  // Without a pmkids list, whatever follows the capabilities is ignored, not rejected.
  if (pmkids == nullptr || at == length) return true;
  if (length - at < 2) return false;
  const size_t count = ReadLe16(raw + at);
  at += 2;
  if (count * 16 > length - at) return false;
  for (size_t i = 0; i < count; ++i, at += 16) pmkids->emplace_back(raw + at, raw + at + 16);
  return true;
}

bool ybIE_RSN::Parse(const uint8_t* raw, size_t length) {
  if (length < 4 || size_t{raw[1]} + 2 > length) return false;
  version = ReadLe16(raw + 2);
  // The end comes from the element's own length byte plus two header bytes, so 20 there gives 22
  // even in a longer buffer.
  return ParseFields(raw, size_t{raw[1]} + 2, 4, ybRSNDefs::kSuiteGroupDefault, ybRSNDefs::kAkm8021X, &pmkids);
}

bool ybIE_WPA::Parse(const uint8_t* raw, size_t length) {
  if (length < 8 || size_t{raw[1]} + 2 > length || ybReadSuite(raw + 2) != ybWPADefs::kElement) return false;
  version = ReadLe16(raw + 6);
  return ParseFields(raw, size_t{raw[1]} + 2, 8, ybWPADefs::kSuiteDefault, ybWPADefs::kAkmDefault, nullptr);
}

bool ybIE_GTK::Parse(const uint8_t* raw, size_t length) {
  // Cleared before the length check, so a failed parse cannot leave an earlier key behind. Exactly
  // 8 bytes parse as an empty key.
  key.clear();
  if (length < 8) return false;
  key_id = raw[6];
  key.assign(raw + 8, raw + length);
  return true;
}

bool ybIE_PMKID::Parse(const uint8_t* raw, size_t length) {
  // Six bytes of id, length and selector, then the 16-byte PMKID.
  if (length < 22) return false;
  std::memcpy(pmkid, raw + 6, 16);
  return true;
}

const uint8_t* yb80211InformationElementParserBase::Parse(const uint8_t* data, size_t length) {
  Begin();
  if (data == nullptr || length == 0) return nullptr;
  return supplicant::WalkInformationElements(*this, data, length);
}

yb80211InformationElementParser::yb80211InformationElementParser() = default;

yb80211InformationElementParser::yb80211InformationElementParser(const uint8_t* data, size_t length) {
  Parse(data, length);
}

std::vector<uint8_t> yb80211InformationElementParser::MobilityGroup() const {
  if (!ace.valid) return {};
  return {ace.raw.begin() + 7, ace.raw.begin() + 15};
}

ybIE_Base* yb80211InformationElementParser::Holder(const uint8_t* element, size_t length) {
  const uint8_t id = element[0];
  switch (id) {
    case kIdSsid: return &ssid;
    case kIdRates: return &rates;
    case kIdDs: return &ds;
    // Taking an RSN slot advances rsn_seen, so Holder must run once per element; a third RSN
    // element gets no record.
    case kIdRsn: return rsn_seen < 2 ? &rsn[rsn_seen++] : nullptr;
    case kIdCckm:
    case kIdVendor: break;
    default: return nullptr;
  }
  if (length < 6) return nullptr;
  const uint32_t kind = ybReadSuite(element + 2);
  if (id == kIdCckm) return kind == kCckm ? &cckm : nullptr;
  switch (kind) {
    case ybWPADefs::kElement: return &wpa;
    case kGtkKeyData: return &gtk;
    case kPmkidKeyData: return &pmkid;
    case kAceDetails: return &ace;
    case kAdvertisement: return &veer_advertisement;
    case kElement2: return &veer_element2;
    case kMkcid: return &veer_mkcid;
    case kElement4: return &veer_element4;
    case kUpdate: return &veer_update;
    case kReinstantiationRequest: return &veer_reinstantiation_request;
    case kReinstantiationResponse: return &veer_reinstantiation_response;
    case kRekeyRequest: return &veer_rekey_request;
    case kRekeyResponse: return &veer_rekey_response;
    case kPriorPmksa: return &veer_prior_pmksa;
    default: return nullptr;
  }
}

void yb80211InformationElementParser::Dispatch(const uint8_t* element, size_t length) {
  // The open record is taken and closed up front: any element other than a continuation ends the
  // chain, and a continuation with no open record is dropped.
  ybIE_VeerExtensible* extending = extensible_;
  extensible_ = nullptr;
  if (element[0] == kIdVendor && length >= 6 && ybReadSuite(element + 2) == kContinuation) {
    if (extending != nullptr) {
      extending->Append(element + 6, length - 6);
      extensible_ = extending;
    }
    return;
  }
  ybIE_Base* holder = Holder(element, length);
  if (holder == nullptr) return;
  holder->raw.assign(element, element + length);
  // Set even if Parse then fails, which lets callers tell a malformed element from an absent one.
  holder->present = true;
  holder->valid = holder->Parse(element, length);
  if (holder == &veer_reinstantiation_request || holder == &veer_reinstantiation_response ||
      holder == &veer_rekey_request || holder == &veer_rekey_response) {
    extensible_ = static_cast<ybIE_VeerExtensible*>(holder);
  }
}
