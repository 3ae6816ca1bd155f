// The equipment identity of the modem:
//
//   83  RIL_GetEquipmentInfo  "AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN\r", API 72, options 0x1000: the
//                             520-byte RilEquipmentInfo. With `EnableShortIMEI` (HKLM
//                             Drivers\BuiltIn\RIL, read at each request) a serial number longer
//                             than 15 characters is cut to its first 15.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "radio/ril/families/family/family.h"

namespace ril {

namespace equipment {

constexpr uint32_t kApiGetEquipmentInfo = 72;
constexpr uint32_t kParamManufacturer = 0x1, kParamModel = 0x2, kParamRevision = 0x4, kParamSerialNumber = 0x8;
// The length of the serial number (the IMEI) with `EnableShortIMEI`.
constexpr size_t kShortSerialLength = 15;

// The five answer lines: manufacturer, model, the "@v" version, "+RADIOVER: " with the radio
// version, the serial number. The revision is "<radio version>_<@v version>". Each text is cut
// to 127 characters so that it keeps its terminating NUL. E_FAIL when a line or the
// "+RADIOVER: " prefix is missing.
uint32_t ParseEquipmentInfo(const std::string& text, bool short_serial, std::string& blob);

}  // namespace equipment

class EquipmentFamily : public Family {
 public:
  const char* Name() const override { return "equipment"; }
  void Configure(FamilyContext&) override {}
  std::span<const DispatchRow> Rows() const override;
  void OnCompleted(FamilyContext&, const CompletedCommand&, Response&) override {}
};

}  // namespace ril
