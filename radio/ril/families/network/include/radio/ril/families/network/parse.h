// Pure parsers and builders of the network family: the answers of +CNUM, +COPS (list and current
// operator), +CPOL, +CREG, +CSQ and the advice-of-charge queries, the network-time and
// network-name reports, the quoted hexadecimal numbers and the USSD text conversions. None of
// them touches the driver; the family applies what they return.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "radio/ril/core/records.h"
#include "radio/ril/families/network/operators.h"

namespace ril::network {

constexpr uint32_t kSOk = 0;
constexpr uint32_t kEFail = 0x80004005;
constexpr uint32_t kEInvalidArg = 0x80070057;
constexpr uint32_t kENotImpl = 0x80004001;
// "+COPS: mode" without an operator: no network selected.
constexpr uint32_t kErrNoOperator = 0x8100065A;

// RILSUBSCRIBERINFO (1064 bytes).
#pragma pack(push, 1)
struct SubscriberInfo {
  uint32_t size = 1064;
  uint32_t params = 0;  // 0x1 address, 0x2 description, 0x4 speed, 0x8 service, 0x10 ITC, 0x20 id
  RilAddress address;
  char16_t description[256] = {};
  uint32_t speed = 0;
  uint32_t service = 0;
  uint32_t itc = 0;
  uint32_t address_id = 0;
};
// RILCOSTINFO (536 bytes).
struct CostInfo {
  uint32_t size = 536;
  uint32_t params = 0;  // 0x1 CCM, 0x2 ACM, 0x4 maximum ACM, 0x8 price per unit, 0x10 currency
  uint32_t ccm = 0;
  uint32_t acm = 0;
  uint32_t max_acm = 0;
  uint32_t cost_per_unit = 0;  // 16.16 fixed point
  char16_t currency[256] = {};
};
// RILCELLTOWERINFO (140 bytes): the first four members are the ones this driver fills.
struct CellTowerInfo {
  uint32_t size = 140;
  uint32_t params = 0;
  uint32_t mcc = 0;
  uint32_t mnc = 0;
  uint32_t lac = 0;
  uint32_t cell = 0;
  uint8_t rest[116] = {};
};
#pragma pack(pop)
static_assert(sizeof(SubscriberInfo) == 1064);
static_assert(sizeof(CostInfo) == 536);
static_assert(sizeof(CellTowerInfo) == 140);

// ---- +CNUM ----
struct SubscriberNumber {
  SubscriberInfo info;
  std::string number;  // for the own-number store
};
// One entry a line; malformed lines are dropped. E_FAIL without the final line end.
uint32_t ParseSubscriberNumbers(std::string_view text, std::vector<SubscriberNumber>& out);

// ---- +COPS=? ----
// The list: entries "(stat,"long","short","numeric"[,AcT])". Each entry is completed with
// `complete`; an entry whose numeric name repeats one of the first 30 is dropped, and with
// `show_rat` the earlier entry's long name gets " (2G/3G)". E_FAIL for a list without its prefix,
// a non-number AcT or a missing line end. At most 100 entries are kept.
uint32_t ParseOperatorList(std::string_view text, bool show_rat, const std::function<void(OperatorNames&)>& complete,
                           std::vector<OperatorInfo>& out);

// ---- +CPOL ----
// "+CPOL: index,format,"oper"[,gsm,compact,utran]" lines; E_FAIL when a line has an unknown format.
uint32_t ParsePreferredOperators(std::string_view text, const std::function<void(OperatorNames&)>& complete,
                                 std::vector<OperatorInfo>& out);

// ---- +COPS? ----
struct CurrentOperator {
  OperatorNames names;
  uint32_t mode = 0;
  std::optional<uint32_t> act;  // the access technology when the answer has one
  std::string numeric;          // the numeric code as reported (format 2), leading zeros kept
};
// kErrNoOperator for a mode alone, E_FAIL for a malformed answer.
uint32_t ParseCurrentOperator(std::string_view text, CurrentOperator& out);
// The access-technology bit of an operator record for AcT (0, 3, 16, 19 GSM; 1 compact; 2 UTRAN).
uint32_t ActNameBit(uint32_t act);
// System type, capability word and status-icon value of an AcT; `packet_registered` decides EDGE.
struct SystemType {
  uint32_t type;
  uint32_t capability;
  uint32_t icon;
};
SystemType SystemTypeOfAct(uint32_t act, bool packet_registered);

// ---- +CREG ----
struct Registration {
  uint32_t status = 0;  // RIL_REGSTAT_*: 0 unknown, 1 unregistered, 2 home, 3 attempting, 4 denied, 5 roaming
  std::optional<uint32_t> lac;
  std::optional<uint32_t> cell;
};
// The 27.007 stat as RIL_REGSTAT_* (6 and above unknown).
uint32_t RegistrationStatusOf(uint32_t stat);
// "+CREG: n,stat[,"lac","ci"]"; E_FAIL for a malformed line.
uint32_t ParseRegistration(std::string_view text, Registration& out);

// ---- +CSQ ----
// rssi (below 100), ber into the signal record (the core's conversion).
uint32_t ParseSignalQuality(std::string_view text, RilSignalQuality& out);

// ---- advice of charge ----
// "+CAOC: "hex"", "+CACM: "hex"", "+CAMM: "hex"", "+CPUC: "currency","price"" in this order.
uint32_t ParseCostInfo(std::string_view text, CostInfo& out);
// The set text ("AT+CACM=...;+CAMM=...;+CPUC=...\r"), or E_INVALIDARG for a record that sets
// nothing, a currency or password that is not plain printable text without quotes.
uint32_t BuildSetCostInfo(const CostInfo& info, std::optional<std::string_view> password, std::string& text);

// ---- cell tower ----
// MCC and MNC of a numeric code: 100000 and above MCC x 1000 + MNC, else MCC x 100 + MNC.
CellTowerInfo CellTowerOf(uint32_t plmn, uint32_t lac, uint32_t cell);

// ---- quoted hexadecimal numbers ----
// '"' hex digits '"'; without `leading_zero` a 0 followed by more digits fails.
bool ParseQuotedHexUInt(const char* text, bool leading_zero, uint32_t& value, const char*& cursor);

// ---- USSD text conversions ----
// Four hex digits per character, most significant first; a text shorter than 2 gives "".
std::u16string DecodeUcs2HexText(std::string_view hex);
// The escape pairs "1B" of a class-1 text, the pair after an escape skipped; 0 for other classes.
uint32_t CountUssdBlockMarkers(uint32_t coding_class, std::string_view hex);
// GSM default-alphabet octets as hex text to UTF-16 (0x1B takes the next octet through the
// extension table); false for text that is not hex or an output limit reached.
bool DecodeGsmHexToUnicode(std::string_view hex, std::u16string& out, size_t limit = 1024);

// ---- network time and names ----
struct NetworkTimeReport {
  uint32_t year = 0;  // 2000 + yy
  uint32_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int32_t zone_quarters = 0;       // signed quarter hours
  std::optional<uint32_t> daylight;  // hours
};
// "+ZYLCTZV: " text after the prefix: "yy/MM/dd,hh:mm:ss(+|-)zz[,dst]" in quotes; nothing for an
// impossible date or time, a zone beyond 14 hours or a daylight adjustment above 2 hours.
std::optional<NetworkTimeReport> ParseNetworkTime(std::string_view text);
struct NetworkNameReport {
  std::string long_name, short_name, numeric;
};
// "+ZYLCNIV: " text after the prefix: three quoted strings (31, 15 and 15 characters at most).
std::optional<NetworkNameReport> ParseNetworkNames(std::string_view text);

}  // namespace ril::network
