// The SIM toolkit transport: the RIL functions that carry the toolkit service's answers to the
// modem's vendor commands. The proactive commands themselves arrive as unsolicited results that
// the core parses ("+GTKI: ", "+GTKN: ", "+GTKA:").
//
//   95  RIL_GetSimToolkitProfile        E_NOTIMPL (handle checked)
//   96  RIL_SetSimToolkitProfile        S_OK with a profile, E_FAIL without; nothing sent
//   97  RIL_SendSimToolkitEnvelopeCmd   "AT+GTKE=<hex>\r", API 85; the SIM's answer bytes
//   99  RIL_SendSimToolkitCmdResponse   "AT+GTKR=<hex>\r", API 87: the terminal response built
//                                       from the 32-byte RILSIMTOOLKITRSP record and its objects
//   100 RIL_TerminateSimToolkitSession  "AT+GTKT=<cause-1>\r", API 88; causes 1..3
//   163 RIL_SendSimToolkitEventDownload "AT%SATE=D60702028281190<e>\r", API 134
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "radio/ril/families/family/family.h"

namespace ril {

namespace toolkit {

constexpr uint32_t kApiEnvelope = 85;
constexpr uint32_t kApiResponse = 87;
constexpr uint32_t kApiTerminate = 88;
constexpr uint32_t kApiEventDownload = 134;
constexpr uint32_t kRecordSize = 32;
// The record's parameter bits.
constexpr uint32_t kParamId = 0x1, kParamTag = 0x2, kParamType = 0x4, kParamQualifier = 0x8, kParamResponse = 0x10,
                   kParamAdditional = 0x20;

// The TERMINAL RESPONSE octets for a record (shorter than 32 bytes: none, every field unmarked)
// and the objects after it, passed through unchanged.
std::string TerminalResponse(std::span<const uint8_t> in);
// D6 07 02 02 82 81 19 01 e.
std::string EventDownloadEnvelope(uint8_t event);
// "+GTKE: <hex>": the bytes of the hex pairs (an odd last digit is dropped); E_FAIL without the
// prefix or with a non-hex character.
uint32_t ParseEnvelopeAnswer(std::string_view text, std::string& blob);

}  // namespace toolkit

class ToolkitFamily : public Family {
 public:
  const char* Name() const override { return "toolkit"; }
  void Configure(FamilyContext&) override {}
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
};

}  // namespace ril
