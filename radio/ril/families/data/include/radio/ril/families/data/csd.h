// The circuit-data settings of the driver: HSCSD (+CHST, +CHSN, +CHSU, +CHSC), the bearer service
// (+CBST), the radio link protocol (+CRLP), V.42bis compression (+DS) and error correction (+ES):
// the records the platform exchanges, their parsers and command builders (pure), and the family
// that serves them. Its rows answer a refused handle with E_FAIL, as most families do.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "radio/ril/families/family/family.h"

namespace ril {
namespace csd {

struct HscsdInfo {  // RILHSCSDINFO
  uint32_t size;
  uint32_t params;
  uint32_t transparent_rx;
  uint32_t transparent_codings;
  uint32_t nontransparent_rx;
  uint32_t nontransparent_codings;
  uint32_t air_rate;
  uint32_t rx_limit;
  uint32_t auto_upgrade;
};
static_assert(sizeof(HscsdInfo) == 36);

struct CallHscsdInfo {  // RILCALLHSCSDINFO
  uint32_t size;
  uint32_t params;
  uint32_t rx;
  uint32_t tx;
  uint32_t air_rate;
  uint32_t coding;
};
static_assert(sizeof(CallHscsdInfo) == 24);

struct BearerInfo {  // RILBEARERSVCINFO
  uint32_t size;
  uint32_t params;
  uint32_t speed;
  uint32_t name;
  uint32_t element;
};
static_assert(sizeof(BearerInfo) == 20);

struct RlpInfo {  // RILRLPINFO
  uint32_t size;
  uint32_t params;
  uint32_t iws;
  uint32_t mws;
  uint32_t t1;
  uint32_t n2;
  uint32_t version;
  uint32_t t4;
};
static_assert(sizeof(RlpInfo) == 32);

struct CompressionInfo {  // RILDATACOMPINFO
  uint32_t size;
  uint32_t params;
  uint32_t direction;
  uint32_t negotiation;
  uint32_t max_dictionary;
  uint32_t max_string;
};
static_assert(sizeof(CompressionInfo) == 24);

struct ErrorCorrectionInfo {  // RILERRORCORRECTIONINFO
  uint32_t size;
  uint32_t params;
  uint32_t original_request;
  uint32_t original_fallback;
  uint32_t answerer_fallback;
};
static_assert(sizeof(ErrorCorrectionInfo) == 20);

// Capabilities of "+DS=?" and "+ES=?".
struct CompressionCaps {
  uint32_t size;
  uint32_t params;  // 0xF
  uint32_t directions;
  uint32_t negotiations;
  uint32_t min_dictionary, max_dictionary;
  uint32_t min_string, max_string;
};
static_assert(sizeof(CompressionCaps) == 32);
struct ErrorCorrectionCaps {
  uint32_t size;
  uint32_t params;  // 0x7
  uint32_t original_requests;
  uint32_t original_fallbacks;
  uint32_t answerer_fallbacks;
};
static_assert(sizeof(ErrorCorrectionCaps) == 20);

uint32_t ParseHscsd(const std::string& text, std::string& blob);
uint32_t ParseCallHscsd(const std::string& text, std::string& blob);
uint32_t ParseBearer(const std::string& text, std::string& blob);
uint32_t ParseRlp(const std::string& text, std::string& blob);
uint32_t ParseCompression(const std::string& text, std::string& blob);
uint32_t ParseErrorCorrection(const std::string& text, std::string& blob);
uint32_t ParseCompressionCaps(const std::string& text, std::string& blob);
uint32_t ParseErrorCorrectionCaps(const std::string& text, std::string& blob);

// Command texts; E_INVALIDARG for a present value that has no modem value.
uint32_t HscsdText(const HscsdInfo& info, std::string& text);
uint32_t BearerText(const BearerInfo& info, std::string& text);
uint32_t RlpText(const RlpInfo& info, std::string& text);
uint32_t CompressionText(const CompressionInfo& info, std::string& text);
uint32_t ErrorCorrectionText(const ErrorCorrectionInfo& info, std::string& text);

}  // namespace csd

class CsdFamily : public Family {
 public:
  const char* Name() const override { return "circuit data"; }
  void Configure(FamilyContext&) override {}
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
};

}  // namespace ril
