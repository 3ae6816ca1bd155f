#include "radio/ril/families/equipment/equipment.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/telephony/ril_records.h"

namespace ril {
namespace {

constexpr uint32_t kHrOk = 0;
constexpr uint32_t kHrFail = 0x80004005;
constexpr uint32_t kHrInvalidArg = 0x80070057;

uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

NotificationData Notify(uint32_t code, uint32_t value) { return NotificationData{code, DwordBlob(value), false}; }

// Queues a client's command: its id, or E_FAIL when it cannot be queued.
uint32_t Queue(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, std::string text, uint32_t options,
               uint32_t api, ResponseParser parse, std::optional<NotificationData> notification = std::nullopt) {
  uint32_t id = 0;
  return c.QueueCmd(h, std::move(text), options, api, std::move(parse), std::move(notification), id) ? id : kHrFail;
}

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
    {86, "RIL_GetPhonebookOptions", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Queue(c, h, "AT+CPBS?\r", 0, equipment::kApiGetPhonebookOptions, equipment::ParsePhonebookOptions);
     }},
    {87, "RIL_SetPhonebookOptions", InputRule::kExact, sizeof(RilPhonebookInfo),
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       RilPhonebookInfo info;
       std::memcpy(&info, in, sizeof info);
       const char* name = equipment::StorageName(info.storage);
       if (!(info.params & equipment::kPhonebookStorage) || !name) return kHrInvalidArg;
       return Queue(c, h, std::string("AT+CPBS=\"") + name + "\"\r", 0, equipment::kApiSetPhonebookOptions, nullptr,
                    Notify(equipment::kNotifyPhonebookStorageChanged, info.storage));
     }},
    {88, "RIL_ReadPhonebookEntries", InputRule::kExact, 8,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Queue(c, h, "AT+CPBR=" + std::to_string(Word(in, 0)) + "," + std::to_string(Word(in, 4)) + "\r", 0,
                    equipment::kApiReadPhonebook, equipment::ParsePhonebookEntries);
     }},
    {89, "RIL_WritePhonebookEntry", InputRule::kExact, sizeof(RilPhonebookEntry),
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       RilPhonebookEntry entry;
       std::memcpy(&entry, in, sizeof entry);
       std::string text;
       if (uint32_t hr = equipment::PhonebookWriteText(entry, text); hr != kHrOk) return hr;
       return Queue(c, h, std::move(text), 0, equipment::kApiWritePhonebook, nullptr,
                    Notify(equipment::kNotifyPhonebookStored, entry.index));
     }},
    {90, "RIL_DeletePhonebookEntry", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return Queue(c, h, "AT+CPBW=" + std::to_string(Word(in, 0)) + "\r", 0, equipment::kApiDeletePhonebook, nullptr,
                    Notify(equipment::kNotifyPhonebookDeleted, Word(in, 0)));
     }},
    {92, "RIL_SendSimCmd", InputRule::kAny, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t size) {
       if (!in || size == 0) return kHrFail;
       // The APDU may be a VERIFY with the PIN: the command stays out of the AT log and trace.
       return Queue(c, h, equipment::SimCommandText(std::string_view(reinterpret_cast<const char*>(in), size)),
                    kOptSecret, equipment::kApiSendSimCmd, equipment::ParseSimCommandAnswer);
     }},
    {162, "RIL_GetATR", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return Queue(c, h, "AT@ATR\r", equipment::kAtrOptions, equipment::kApiGetAtr, equipment::ParseAtr);
     }},
};

}  // namespace

std::span<const DispatchRow> EquipmentFamily::Rows() const { return kRows; }

}  // namespace ril
