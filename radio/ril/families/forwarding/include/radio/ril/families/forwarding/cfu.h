// The call-forwarding records and the unconditional-forwarding (CFU) indicator state that the
// forwarding handlers, their parsers and the SIM family's forwarding-file rules share, with the
// pure parts: the "+CCFC: " line parser, the MMI-string tests and the state computations.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/core/records.h"

namespace ril::forwarding {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;

#pragma pack(push, 1)
// RILCALLFORWARDINGSETTINGS.
struct ForwardingSettings {
  uint32_t size = sizeof(ForwardingSettings);
  uint32_t params = 0;  // 0x1 status, 0x2 classes, 0x4 address, 0x8 subaddress, 0x10 delay
  uint32_t status = 0;  // 1 disabled, 2 enabled
  uint32_t info_classes = 0;
  RilAddress address;
  RilSubaddress subaddress;
  uint32_t delay = 0;
};
#pragma pack(pop)
static_assert(sizeof(ForwardingSettings) == 1072);

constexpr uint32_t kParamStatus = 0x1, kParamClasses = 0x2, kParamAddress = 0x4, kParamSubaddress = 0x8,
                   kParamDelay = 0x10;

// What the forwarding-line word says the last request was for.
enum ForwardingLine : uint32_t {
  kLineExplicit = 0,  // the caller's own classes
  kLineSecond = 1,    // class 89 (or all classes 255)
  kLineFirstNoClass = 2,
  kLineAfterQuery = 5,
};

// The indicator state: the CPHS flag byte (low nibble line 1, high nibble line 2; 0xA on, 0x5
// off), the line flags, and the words the handlers and the SIM's forwarding-file rules share.
struct CfuState {
  uint8_t cphs = 0x55;
  bool line1 = false;
  bool line2 = false;
  uint32_t forwarding_line = kLineExplicit;
  bool query_pending = false;   // a client's unconditional query is outstanding
  bool usim_cfis = false;       // the SIM holds EF_CFIS: the state comes from the line flags
  bool second_record = false;   // EF_CFIS has a second record (line 2)
  bool alternate_lines = false; // the SIM's service profile offers a second line
  uint8_t cfis_line1 = 0;       // the status octets of the EF_CFIS records
  uint8_t cfis_line2 = 0;
  uint8_t cff = 0x55;           // the last CPHS flag byte of the SIM
  uint32_t state = 0;           // the CFU state last delivered

  void Reset() {
    cphs = 0x55;
    line1 = line2 = false;
  }
};

// 0 none, 1 line 1, 2 line 2, 3 both.
constexpr uint32_t StateFromFlags(bool line1, bool line2) { return (line1 ? 1u : 0u) | (line2 ? 2u : 0u); }
constexpr uint32_t StateFromCphs(uint8_t cphs) {
  return cphs == 0x5A ? 1 : cphs == 0xA5 ? 2 : cphs == 0xAA ? 3 : 0;
}

// RIL forwarding reasons 1-6 to the modem's reasons 0-5.
std::optional<uint32_t> ModemReason(uint32_t reason);
// Request classes (bits 0x01-0x80) to the modem's class value and back.
uint32_t ModemClasses(uint32_t info_classes);

// The lines of a "+CCFC" answer as forwarding records. `on_line` sees status and class of every
// line whose class was read (the indicator update); `second_line_selected` keeps the class-89
// records as voice, else they are dropped. E_FAIL when a line has no CR LF.
uint32_t ParseForwardingLines(const std::string& text, bool second_line_selected,
                              const std::function<void(uint32_t status, uint32_t cls)>& on_line,
                              std::vector<ForwardingSettings>& records);

// Applies one answer line to the indicator: enabled with class 89 sets line 2, enabled with a
// voice class line 1; `others_disable` counts any other status as disabled (the core's query).
void UpdateIndicator(CfuState& state, uint32_t status, uint32_t cls, bool others_disable);

// The MMI-string rules of the dialer string.
bool HasPrefix(std::string_view mmi, std::initializer_list<std::string_view> prefixes);
// The second-line test of a request without classes: the string names the reason and ends in
// the class field "*89#"/"*89*". `lead` is the leading characters allowed ("*", "#" or "*#").
bool SecondLineRequested(std::string_view mmi, uint32_t reason, std::string_view lead);

}  // namespace ril::forwarding
