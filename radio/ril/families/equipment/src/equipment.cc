#include "radio/ril/families/equipment/equipment.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/telephony/ril_records.h"

namespace ril {
namespace {

constexpr uint32_t kHrOk = 0;
constexpr uint32_t kHrFail = 0x80004005;

}  // namespace

namespace equipment {
namespace {

// The next answer line: line breaks before it are skipped; false when no carriage return ends it.
bool NextLine(std::string_view& rest, std::string_view& line) {
  size_t start = rest.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return false;
  size_t end = rest.find('\r', start);
  if (end == std::string_view::npos) return false;
  line = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return true;
}

template <size_t N>
void Put(char (&field)[N], std::string_view text) {
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
}

}  // namespace

uint32_t ParseEquipmentInfo(const std::string& text, bool short_serial, std::string& blob) {
  blob.clear();
  std::string_view rest(text);
  std::string_view manufacturer, model, version, radio, serial;
  constexpr std::string_view kRadioPrefix = "+RADIOVER: ";
  if (!NextLine(rest, manufacturer) || !NextLine(rest, model) || !NextLine(rest, version) ||
      !NextLine(rest, radio) || !radio.starts_with(kRadioPrefix) || !NextLine(rest, serial)) {
    return kHrFail;
  }
  radio.remove_prefix(kRadioPrefix.size());
  if (short_serial && serial.size() > kShortSerialLength) serial = serial.substr(0, kShortSerialLength);
  RilEquipmentInfo info;
  info.params = kParamManufacturer | kParamModel | kParamRevision | kParamSerialNumber;
  Put(info.manufacturer, manufacturer);
  Put(info.model, model);
  Put(info.revision, std::string(radio) + "_" + std::string(version));
  Put(info.serial_number, serial);
  blob = AsBlob(info);
  return kHrOk;
}

}  // namespace equipment

namespace {

constexpr DispatchRow kRows[] = {
    {83, "RIL_GetEquipmentInfo", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) -> uint32_t {
       bool short_serial = c.GetDword(Hive::kLocalMachine, "Drivers\\BuiltIn\\RIL", "EnableShortIMEI").value_or(0) != 0;
       uint32_t id = 0;
       bool queued = c.QueueCmd(
           h, "AT+CGMI;+CGMM;@v;+RADIOVER;+CGSN\r", kOptRadioOff, equipment::kApiGetEquipmentInfo,
           [short_serial](const std::string& text, std::string& blob) {
             return equipment::ParseEquipmentInfo(text, short_serial, blob);
           },
           std::nullopt, id);
       return queued ? id : kHrFail;
     }},
};

}  // namespace

std::span<const DispatchRow> EquipmentFamily::Rows() const { return kRows; }

}  // namespace ril
