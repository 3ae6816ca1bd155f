// Fax class 2.0 (ITU-T T.32) for a fax application: the device-specific codes 60-79 each send one
// class-2.0 (or class-1 data) command, and the modem's fax reports (+FCI, +FIS, +FCS, +FHS, +FET,
// +FPS, +FTI, +FPI) become device-specific notifications with fixed little-endian records.
//
// The phase commands (+FDR, +FDT, +FTM, +FRM, +FTH, +FRH) stay current through their page or HDLC
// exchange: a CONNECT does not complete them (kOptFaxPhase), the final result that ends the
// exchange does, within 300000 ms. The driver carries no page data: the exchange itself is the
// modem's and the far end's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "radio/ril/families/family/family.h"

namespace ril::fax {

constexpr uint32_t kFirstCode = 60;
constexpr uint32_t kLastCode = 79;
constexpr uint32_t kApiDevSpecific = 93;
constexpr uint32_t kPhaseTimeoutMs = 300000;
constexpr uint32_t kTextRecordSize = 264;     // {264, 260 bytes of text}: codes 60, 62 and the id reports
constexpr uint32_t kSessionRecordSize = 44;   // {44, 0x1FF, nine values}
constexpr uint32_t kPageRecordSize = 28;      // {28, 0x1F, five values}
constexpr size_t kLocalIdChars = 260;         // the UTF-16 identifier of code 72

// One fax code: what it sends. An empty text is a refusal (`refusal`: E_FAIL or E_INVALIDARG).
struct Request {
  std::string text;
  bool phase = false;         // a fax phase command (kOptFaxPhase, 300000 ms)
  bool text_result = false;   // codes 60 and 62 answer a text record
  uint32_t refusal = 0;
};

// The request of a fax code's record (the code and its fields, little-endian u32 unless said);
// nothing for a code outside 60-79.
std::optional<Request> BuildRequest(const uint8_t* in, uint32_t in_size);

// The parameter list of +FCC, +FIS (n = 9) and +FNR (n = 4): position i holds value i in decimal
// when mask bit i is set; every position but the last keeps its comma.
std::string ParameterList(uint32_t mask, const uint32_t* values, size_t n);

// Code 60's answer line as it stands, code 62's after "+FCC:" (blanks after the colon kept
// out), in the 264-byte text record. kOk or E_FAIL (no line, or no "+FCC:").
uint32_t ParseClasses(std::string_view answer, std::string& blob);
uint32_t ParseCapabilities(std::string_view answer, std::string& blob);

// A fax report line (with or without the line break in front): the notification code and its
// record, or nothing when the line is no fax report or does not parse (more or fewer numbers
// than the record, a missing quote).
struct Report {
  uint32_t code;
  std::string record;
};
std::optional<Report> ParseReport(std::string_view line);

constexpr uint32_t kNotifyCalledId = 0x80000022;       // +FCI:
constexpr uint32_t kNotifySessionParams = 0x80000023;  // +FIS:
constexpr uint32_t kNotifySessionResults = 0x80000024; // +FCS:
constexpr uint32_t kNotifyHangup = 0x80000025;         // +FHS:
constexpr uint32_t kNotifyPostPage = 0x80000026;       // +FET:
constexpr uint32_t kNotifyPageStatus = 0x80000027;     // +FPS:
constexpr uint32_t kNotifyTransmitId = 0x80000028;     // +FTI:
constexpr uint32_t kNotifyPollingId = 0x80000029;      // +FPI:

}  // namespace ril::fax

namespace ril {

// The family: serves the fax codes in place of the device-specific family and turns the reports
// the core hands on (unsolicited, not broadcast as they stand) into their notifications.
class FaxFamily : public Family {
 public:
  const char* Name() const override { return "fax"; }
  void Configure(FamilyContext&) override {}
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
  void OnUnsolicited(FamilyContext& context, Response& result) override;
  bool ServesDevSpecificCode(uint32_t code) const override {
    return code >= fax::kFirstCode && code <= fax::kLastCode;
  }
  uint32_t ServeDevSpecific(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t code,
                            const uint8_t* in, uint32_t in_size) override;
};

}  // namespace ril
