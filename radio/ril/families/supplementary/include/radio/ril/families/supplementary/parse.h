// Parsers and text builders of the supplementary-service family, pure over their input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ril::supplementary {

constexpr uint32_t kOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;

// RILCALLERIDSETTINGS, RILHIDEIDSETTINGS, RILDIALEDIDSETTINGS {size 16, params (0x1 status, 0x2
// provisioning), status, provisioning}.
struct IdSettings {
  uint32_t size = 16;
  uint32_t params = 0;
  uint32_t status = 0;
  uint32_t provisioning = 0;
};
// RILCLOSEDGROUPSETTINGS {size 20, params (0x1 status, 0x2 index, 0x4 info), status, index, info}.
struct ClosedGroup {
  uint32_t size = 20;
  uint32_t params = 0;
  uint32_t status = 0;
  uint32_t index = 0;
  uint32_t info = 0;
};
static_assert(sizeof(IdSettings) == 16 && sizeof(ClosedGroup) == 20);

enum class IdKind { kClip, kClir, kColp };

// "+CLIP: n,m", "+CLIR: n,m", "+COLP: n,m"; `raw` is n as the modem gave it.
uint32_t ParseIdSettings(IdKind kind, const std::string& text, IdSettings& out, uint32_t& raw);
// "+CCUG: n,index,info" (index below 11; 10 is no index).
uint32_t ParseClosedGroup(const std::string& text, ClosedGroup& out);
// "+CCWA: status,class" lines: the info classes of every active line; class 89 (line 2) is voice.
// Lines that do not parse are skipped.
uint32_t ParseCallWaiting(const std::string& text, uint32_t& classes);

// The RIL info classes and the modem's class bits are the same eight bits.
uint32_t ModemClasses(uint32_t info_classes);

// "AT+CUSD=1,\"<request in the GSM default alphabet as hex>\",15\r"; nullopt when the text does
// not fit the 260-byte command buffer with five bytes to spare.
std::optional<std::string> UssdRequestText(std::u16string_view request);

// The call-waiting text (without its "\r") for a set request: `mmi` is the dialer's MMI string
// when present, `cw_translate` and `cbcw_no_vt` the two switches.
std::string CallWaitingSetText(uint32_t info_classes, uint32_t mode, const std::optional<std::string>& mmi,
                               bool cw_translate, bool cbcw_no_vt);

}  // namespace ril::supplementary
