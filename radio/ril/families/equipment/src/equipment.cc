/*
 * Turns a client's equipment, phonebook and SIM access requests into AT command text and queues
 * each one, with a parser where the answer carries data. The table at the end binds a request
 * number to an input rule and a handler; the handler returns the queued command's id or a failure
 * code, and the record itself comes later, when the parser runs on the modem's answer. Setting the
 * state, choosing a storage and writing or deleting an entry also queue a prepared notification.
 * Setting the state goes further: it writes settings and looks at the SIM door before it picks its
 * command.
 */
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

// Copies the bytes instead of casting the pointer, since the input buffer need not be aligned for
// a 32-bit read. There is no bounds check: the row's exact input size has to cover offset + 4, as
// the 8 bytes of row 88 cover offsets 0 and 4.
uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

// The value is fixed when the command is queued, so it repeats what the client asked for and not
// what the modem answered.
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
  // Skipping a whole run of breaks means a blank line is never returned:
  // "\r\nZyl\r\n\r\nZ-100\r\n" gives "Zyl" and then "Z-100".
  size_t start = rest.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return false;
  size_t end = rest.find('\r', start);
  if (end == std::string_view::npos) return false;
  line = rest.substr(start, end - start);
  // The carriage return stays at the front of the rest, where the next call skips it with the
  // other breaks.
  rest.remove_prefix(end);
  return true;
}

// Cuts the text to N - 1 characters and writes no NUL itself, so the field must be zero-filled
// beforehand. A 200-character line leaves 127 characters in a 128-byte field.
template <size_t N>
void Put(char (&field)[N], std::string_view text) {
  size_t n = std::min(text.size(), N - 1);
  std::memcpy(field, text.data(), n);
}

}  // namespace

// Reads the lines by position, in the order the queued command asks for them, and uses the radio
// version's prefix as the check that they have not shifted. The blob is emptied first and filled
// last, so a failure leaves it empty. Whatever follows the fifth line, such as the final OK, is
// not looked at.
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
  // The 17-digit "49015420323751899" becomes "490154203237518"; a number of 15 digits or fewer
  // stays whole.
  if (short_serial && serial.size() > kShortSerialLength) serial = serial.substr(0, kShortSerialLength);
  RilEquipmentInfo info;
  info.params = kParamManufacturer | kParamModel | kParamRevision | kParamSerialNumber;
  Put(info.manufacturer, manufacturer);
  Put(info.model, model);
  // The radio version goes first although it arrives after the firmware version: "2.03" and "RV1"
  // give "RV1_2.03". When the pair is too long, it is the end of the firmware version that Put
  // cuts off.
  Put(info.revision, std::string(radio) + "_" + std::string(version));
  Put(info.serial_number, serial);
  blob = AsBlob(info);
  return kHrOk;
}

// Builds the same five-word record for the answer to a query and for the notification of a change,
// so both stay in one layout. The first word is the record's own size, 5 * 4 = 20 bytes. State 0
// means an unrecognised level and gives support 0; full function with ready state 1 gives {20, 7,
// 2, 2, 1}.
std::string EquipmentStateRecord(uint32_t state, uint32_t ready_state) {
  uint32_t support = state == 0 ? 0 : state == kStateFull ? kRadioSupportOn : kRadioSupportOff;
  const uint32_t record[5] = {20, 0x7, support, state, ready_state};
  // The length is passed explicitly because the words contain zero bytes, at which a plain C
  // string would end.
  return std::string(reinterpret_cast<const char*>(record), sizeof record);
}

// The ready state does not come from the answer: the caller supplies it and it goes into the
// record unchanged.
uint32_t ParseEquipmentState(const std::string& text, uint32_t ready_state, std::string& blob) {
  blob.clear();
  std::string_view p = text;
  while (!p.empty() && (p.front() == '\r' || p.front() == '\n')) p.remove_prefix(1);
  if (p.substr(0, 7) != "+CFUN: ") return kHrFail;
  p.remove_prefix(7);
  size_t digits = 0;
  uint32_t level = 0;
  // Nine digits at the most keep the level at or below 999999999, which fits 32 bits. Further
  // digits are ignored, so "99999999999" reads as 999999999 and ends up as an unknown level.
  while (digits < p.size() && digits < 9 && p[digits] >= '0' && p[digits] <= '9') {
    level = level * 10 + static_cast<uint32_t>(p[digits++] - '0');
  }
  if (digits == 0) return kHrFail;
  // States are the modem's levels plus one: level 0 is state 1 and level 4 is state 5. A higher
  // level is still a successful answer, reported as state 0.
  blob = EquipmentStateRecord(level <= 4 ? level + 1 : 0, ready_state);
  return kHrOk;
}

}  // namespace equipment

namespace {

const std::string kKeyRil = "Software\\Microsoft\\RIL";
const std::string kKeyBuiltInRil = "Drivers\\BuiltIn\\RIL";

// RILDrv_SetEquipmentState: the radio's function level, full function only with the SIM door
// closed.
uint32_t SetEquipmentState(FamilyContext& c, const std::shared_ptr<ClientHandle>& h, uint32_t state) {
  // Checked before anything is written or queued, so a refused state leaves the settings as they
  // were. It also keeps the table index below within 0 to 4.
  if (state == 0 || state > 5) return kHrInvalidArg;
  // Stores the state the client asked for, even when an open SIM door makes the command sent below
  // a different one.
  c.SetDword(Hive::kLocalMachine, kKeyRil, "LastEquipmentState", state);
  uint32_t id = 0;
  // The shown state is separate from the requested one because the open door path sends another
  // level than the client asked for. A timeout of 0 selects the plain QueueCmd call. The lambda
  // holds references to locals, so it may only be called within this function.
  auto queue = [&](const char* text, uint32_t options, uint32_t shown_state, uint32_t timeout_ms) {
    // Radio off: the record's ready state is 0.
    uint32_t ready = shown_state == equipment::kStateFull ? c.ReadyState() : 0;
    NotificationData notification{equipment::kNotifyEquipmentState,
                                  equipment::EquipmentStateRecord(shown_state, ready), false};
    bool queued = timeout_ms ? c.QueueCmdWithTimeout(h, text, options, equipment::kApiSetEquipmentState, nullptr,
                                                     std::move(notification), timeout_ms, id)
                             : c.QueueCmd(h, text, options, equipment::kApiSetEquipmentState, nullptr,
                                          std::move(notification), id);
    return queued ? id : kHrFail;
  };
  if (state == equipment::kStateFull) {
    if (c.SimDoorOpen()) {
      // The radio stays off and the user is told, once the shell can show the message.
      if (!c.WaitForShell(equipment::kShellWaitSteps)) {
        c.Trace("<RIL>SIM door open: the shell is not up, telling anyway\r\n");
      }
      c.StartProgram(u"ZYLMessage.exe", u"6");
      // The notification says state 1, matching the command really sent, though the client asked
      // for full function. The client gets a normal command id here, not a refusal.
      return queue("AT+CFUN=0\r", kOptRadioOff, 1, 0);
    }
    c.EnableSimDoorDetection();
    // Queued ahead of the radio command and as the driver's own: it has no client, no API id and
    // no parser.
    c.QueueInternal(kNoApiId, "AT+GTKC=2\r", kOptRadioOff, c.Timeout(CoreTimeout::kCmdNoOp), nullptr);
    return queue("AT+CFUN=1\r", kOptRadioOff | kOptRadioOn, state, 0);
  }
  // Reached for states 1, 3, 4 and 5 only; both full function paths have returned and leave this
  // value alone.
  c.SetDword(Hive::kLocalMachine, kKeyBuiltInRil, "SIMState", 0);
  // Indexed by state - 1, so state 3 picks "AT+CFUN=2\r". The null slot belongs to state 2, which
  // never gets this far.
  static const char* const kLevels[] = {"AT+CFUN=0\r", nullptr, "AT+CFUN=2\r", "AT+CFUN=3\r", "AT+CFUN=4\r"};
  return queue(kLevels[state - 1], kOptRadioOff, state, equipment::kEquipmentStateTimeoutMs);
}

// Handlers with an exact input size read the input without checking it themselves, so that rule
// has to be applied before they are called.
constexpr DispatchRow kRows[] = {
    {83, "RIL_GetEquipmentInfo", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) -> uint32_t {
       // Read anew for each request and captured by value, because the parser runs after this
       // handler has returned. A changed setting therefore counts from the next request on.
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
    {84, "RIL_GetEquipmentState", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       // The context is captured by reference, so the ready state is the one at the time the
       // answer is parsed. The context must outlive the queued command.
       return Queue(c, h, "AT+CFUN?\r", kOptRadioOff, equipment::kApiGetEquipmentState,
                    [&c](const std::string& text, std::string& blob) {
                      return equipment::ParseEquipmentState(text, c.ReadyState(), blob);
                    });
     }},
    {85, "RIL_SetEquipmentState", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       return SetEquipmentState(c, h, Word(in, 0));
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
       // Both the storage bit and a known location are needed, and the null name is refused before
       // the text is built. Location 5 gives AT+CPBS="SM", location 6 an invalid argument.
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
       // The builder's own code is passed on, so the client can tell a bad argument from a command
       // that could not be queued.
       if (uint32_t hr = equipment::PhonebookWriteText(entry, text); hr != kHrOk) return hr;
       return Queue(c, h, std::move(text), 0, equipment::kApiWritePhonebook, nullptr,
                    Notify(equipment::kNotifyPhonebookStored, entry.index));
     }},
    {90, "RIL_DeletePhonebookEntry", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t) {
       // An index with no number or text after it is how +CPBW erases an entry.
       return Queue(c, h, "AT+CPBW=" + std::to_string(Word(in, 0)) + "\r", 0, equipment::kApiDeletePhonebook, nullptr,
                    Notify(equipment::kNotifyPhonebookDeleted, Word(in, 0)));
     }},
    {92, "RIL_SendSimCmd", InputRule::kAny, 0,
     [](Family&, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t size) {
       // The input rule sets no size here, so an absent or empty command has to be refused by the
       // handler.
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

// The rows are a constant with static lifetime, so the span stays valid for as long as the program
// runs.
std::span<const DispatchRow> EquipmentFamily::Rows() const { return kRows; }

}  // namespace ril
