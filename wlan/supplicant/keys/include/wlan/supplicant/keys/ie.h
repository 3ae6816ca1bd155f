// 802.11 information elements as the key handlers read them: the authenticator's beacon or
// probe-response elements, the supplicant's own association-request element, the association
// response and the key data of EAPOL-Key frames. `yb80211InformationElementParser` walks a byte
// string once and keeps, per element kind it knows, the raw element and its decoded fields;
// unknown elements are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wlan/supplicant/crypto/key_utils.h"

struct ybRSNDefs {
  static constexpr uint32_t kSuiteGroupDefault = 0x000FAC04;  // CCMP
  static constexpr uint32_t kAkm8021X = 0x000FAC01;
  static constexpr uint32_t kAkmPsk = 0x000FAC02;
  static constexpr uint32_t kFamily = 0x000FAC00;
  static constexpr uint32_t kGtkKeyData = 0x000FAC01;
  static constexpr uint32_t kPmkidKeyData = 0x000FAC04;
};
struct ybWPADefs {
  static constexpr uint32_t kElement = 0x0050F201;
  static constexpr uint32_t kSuiteDefault = 0x0050F202;  // TKIP
  static constexpr uint32_t kAkmDefault = 0x0050F201;
  static constexpr uint32_t kFamily = 0x0050F200;
};
struct yb80211Defs {
  static constexpr uint8_t kIdSsid = 0, kIdRates = 1, kIdDs = 3, kIdRsn = 48, kIdCckm = 156, kIdVendor = 221;
};
struct ybCCXDefs {
  static constexpr uint32_t kCckm = 0x00409600;       // the CCKM element and AKM suite
  static constexpr uint32_t kAceDetails = 0x000B85FA;
};
struct ybVEERDefs {
  static constexpr uint32_t kOui = 0x003DA700;
  static constexpr uint32_t kAdvertisement = kOui | 1, kElement2 = kOui | 2, kMkcid = kOui | 3, kElement4 = kOui | 4,
                            kUpdate = kOui | 5, kReinstantiationRequest = kOui | 6,
                            kReinstantiationResponse = kOui | 7, kRekeyRequest = kOui | 8, kRekeyResponse = kOui | 9,
                            kPriorPmksa = kOui | 0xA, kContinuation = kOui | 0xB;
};

// A big-endian suite selector (OUI then type) from 4 bytes.
uint32_t ybReadSuite(const uint8_t* p);

class ybIE_Base {
 public:
  virtual ~ybIE_Base() = default;
  // The element with its header; returns whether the holder's own check passed.
  virtual bool Parse(const uint8_t* raw, size_t length) = 0;

  std::vector<uint8_t> raw;
  bool present = false;
  bool valid = false;
};

// Valid when header + minimum <= element length <= header + maximum; the data follow the header.
class ybIE_Blob : public ybIE_Base {
 public:
  ybIE_Blob(size_t header, size_t minimum, size_t maximum) : header_(header), minimum_(minimum), maximum_(maximum) {}
  bool Parse(const uint8_t* raw, size_t length) override;
  const uint8_t* Data() const { return raw.data() + header_; }
  size_t DataLength() const { return raw.size() > header_ ? raw.size() - header_ : 0; }

 private:
  size_t header_, minimum_, maximum_;
};

// A fixed structure kept raw: valid when the element reaches the structure's minimum length.
class ybIE_Struct : public ybIE_Base {
 public:
  explicit ybIE_Struct(size_t minimum) : minimum_(minimum) {}
  bool Parse(const uint8_t*, size_t length) override { return length >= minimum_; }

 private:
  size_t minimum_;
};

// A VEER request or response: always valid; continuation elements extend its raw bytes.
class ybIE_VeerExtensible : public ybIE_Base {
 public:
  bool Parse(const uint8_t*, size_t) override { return true; }
  void Append(const uint8_t* data, size_t length) { raw.insert(raw.end(), data, data + length); }
};

class ybIE_RSNorWPA : public ybIE_Base {
 public:
  uint16_t version = 0;
  uint32_t group_suite = 0;
  std::vector<uint32_t> pairwise_suites;
  std::vector<uint32_t> akm_suites;
  uint16_t capabilities = 0;

  uint32_t FirstPairwise() const { return pairwise_suites.empty() ? family_ : pairwise_suites.front(); }
  uint32_t FirstAkm() const { return akm_suites.empty() ? family_ : akm_suites.front(); }

 protected:
  explicit ybIE_RSNorWPA(uint32_t family) : family_(family) {}
  // Reads the fields from `at` on; `pmkids` is null for WPA. False when a list does not fit.
  bool ParseFields(const uint8_t* raw, size_t length, size_t at, uint32_t defaults, uint32_t default_akm,
                   std::vector<std::vector<uint8_t>>* pmkids);

 private:
  uint32_t family_;
};

class ybIE_RSN : public ybIE_RSNorWPA {
 public:
  ybIE_RSN() : ybIE_RSNorWPA(ybRSNDefs::kFamily) {}
  bool Parse(const uint8_t* raw, size_t length) override;
  std::vector<std::vector<uint8_t>> pmkids;
};

class ybIE_WPA : public ybIE_RSNorWPA {
 public:
  ybIE_WPA() : ybIE_RSNorWPA(ybWPADefs::kFamily) {}
  bool Parse(const uint8_t* raw, size_t length) override;
};

// GTK key data: key id byte (bits 0-1 id, bit 2 transmit), reserved byte, the GTK.
class ybIE_GTK : public ybIE_Base {
 public:
  bool Parse(const uint8_t* raw, size_t length) override;
  uint8_t key_id = 0;
  std::vector<uint8_t> key;
};

class ybIE_PMKID : public ybIE_Base {
 public:
  bool Parse(const uint8_t* raw, size_t length) override;
  uint8_t pmkid[16] = {};
};

class yb80211InformationElementParserBase : public supplicant::InformationElementVisitor {
 public:
  virtual ~yb80211InformationElementParserBase() = default;
  // Walks the string; returns where an incomplete trailing element starts, or null.
  const uint8_t* Parse(const uint8_t* data, size_t length);

 protected:
  virtual void Begin() {}
  virtual void Dispatch(const uint8_t* element, size_t length) = 0;

 private:
  void Visit(const uint8_t* element, size_t length) override { Dispatch(element, length); }
};

class yb80211InformationElementParser : public yb80211InformationElementParserBase,
                                        public ybRSNDefs,
                                        public yb80211Defs,
                                        public ybWPADefs,
                                        public ybCCXDefs,
                                        public ybVEERDefs {
 public:
  static constexpr size_t kAceMinimum = 19, kVeerAdvertisementMinimum = 12, kVeerUpdateMinimum = 30,
                          kVeerPriorPmksaMinimum = 29;

  yb80211InformationElementParser();
  yb80211InformationElementParser(const uint8_t* data, size_t length);

  ybIE_Blob ssid{2, 0, 32}, rates{2, 0, 255}, ds{2, 1, 255};
  ybIE_RSN rsn[2];
  ybIE_Blob cckm{6, 0, 255};
  ybIE_WPA wpa;
  ybIE_GTK gtk;
  ybIE_PMKID pmkid;
  ybIE_Struct ace{kAceMinimum}, veer_advertisement{kVeerAdvertisementMinimum};
  ybIE_Blob veer_element2{6, 1, 255}, veer_mkcid{6, 1, 255}, veer_element4{6, 16, 255};
  ybIE_Struct veer_update{kVeerUpdateMinimum};
  ybIE_VeerExtensible veer_reinstantiation_request, veer_reinstantiation_response, veer_rekey_request,
      veer_rekey_response;
  ybIE_Struct veer_prior_pmksa{kVeerPriorPmksaMinimum};
  size_t rsn_seen = 0;

  // The 8-byte mobility group identifier of valid ACE AP details (bytes 7..14), or empty.
  std::vector<uint8_t> MobilityGroup() const;

 protected:
  void Begin() override { extensible_ = nullptr; }
  void Dispatch(const uint8_t* element, size_t length) override;

 private:
  ybIE_Base* Holder(const uint8_t* element, size_t length);
  ybIE_VeerExtensible* extensible_ = nullptr;  // the element a continuation may extend
};
