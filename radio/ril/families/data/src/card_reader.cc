/*
 * Turns the SIM-access client's device-specific codes into modem commands or immediate answers,
 * and decodes the hexadecimal replies. ServeDevSpecific is the entry point: simple codes queue one
 * command with its parser, while entering and leaving run longer sequences whose order matters.
 * Leaving clears the core's SIM-access mode before it calls Restore, which reads that mode to
 * decide how much of the session to bring back. The radio-ready flag is independent of the queue:
 * unsolicited results set it, critical errors clear it and one code reports it.
 */
#include "radio/ril/families/data/card_reader.h"

#include <cstring>

#include "platform/kernel/kernel.h"
#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/core/parse.h"
#include "radio/ril/families/data/data.h"
#include "radio/ril/families/data/parse.h"

namespace ril {
namespace card_reader {
namespace {

// Gives -1 for a character that is not a hexadecimal digit, so callers must test the sign before
// they shift the value.
int Nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The text after `prefix` up to the line end, when the answer holds the prefix.
std::optional<std::string_view> Field(const std::string& text, const char* prefix) {
  // The view returned below points into the caller's text and is valid only while that string
  // lives unchanged.
  Cursor p;
  SkipRspPrefix(text.c_str(), p);
  if (!MatchStringBeginning(p, prefix, p)) return std::nullopt;
  const char* end = p;
  while (*end && *end != '\r' && *end != '\n') ++end;
  return std::string_view(p, static_cast<size_t>(end - p));
}

}  // namespace

// A missing or short record gives E_FAIL, a bad length inside a complete record E_INVALIDARG. With
// a length of 5, bytes 4 to 8 of the record become ten hexadecimal digits after "AT@APDU=".
uint32_t ApduText(const uint8_t* in, uint32_t in_size, std::string& text) {
  if (!in || in_size < kApduRecord) return data::kEFail;
  uint32_t length;
  std::memcpy(&length, in + 4 + kApduArea, 4);
  // The area holds 260 bytes: a longer length would read past the record.
  if (length == 0 || length > kApduArea) return data::kEInvalidArg;
  text = "AT@APDU=" + BytesToHex(std::string_view(reinterpret_cast<const char*>(in + 4), length)) + "\r";
  return data::kOk;
}

// Decodes two digits per byte: "9000" gives the bytes 0x90 and 0x00, and "900" gives 0x90 alone.
// Empty text is E_INVALIDARG, unlike the other refusals. After a bad digit the blob may hold the
// pairs decoded before it, so only the result tells whether it counts.
uint32_t ParseApdu(const std::string& text, std::string& blob) {
  if (text.empty()) return data::kEInvalidArg;
  std::optional<std::string_view> hex = Field(text, "@APDU: ");
  if (!hex || hex->size() < 2) return data::kEFail;
  blob.clear();
  for (size_t i = 0; i + 1 < hex->size(); i += 2) {
    const int hi = Nibble((*hex)[i]), lo = Nibble((*hex)[i + 1]);
    if (hi < 0 || lo < 0) return data::kEFail;
    blob.push_back(static_cast<char>(hi << 4 | lo));
  }
  return data::kOk;
}

uint32_t ParseReaderStatus(const std::string& text, std::string& blob) {
  std::optional<std::string_view> hex = Field(text, "@CRS: ");
  // Eight digits fill 32 bits exactly, so the shifts below cannot lose a leading digit. "1F"
  // becomes 1 and then 1 << 4 | 15 = 31.
  if (!hex || hex->empty() || hex->size() > 8) return data::kEFail;
  uint32_t value = 0;
  for (char c : *hex) {
    const int n = Nibble(c);
    if (n < 0) return data::kEFail;
    value = value << 4 | static_cast<uint32_t>(n);
  }
  blob.assign(reinterpret_cast<const char*>(&value), 4);
  return data::kOk;
}

}  // namespace card_reader

namespace {

constexpr uint32_t kCardReaderFail = data::kEFail;
constexpr uint32_t kApiDevSpecific = 93;
constexpr uint32_t kApiSimApdu = 80;
constexpr uint32_t kApiEquipmentState = 74;
constexpr uint32_t kOptCardReaderEntry = 0x800000;  // the core's card-reader flag follows its OK
constexpr uint32_t kOptRestoreRadioOn = 0x3006;     // urgent, radio-off allowed, re-initialises
constexpr uint32_t kReadyUnlocked = 0x8;

enum Code : uint32_t {
  kEnter = 41,
  kLeave = 42,
  kApdu = 43,
  kSimOff = 45,
  kSimOn = 46,
  kResetSim = 47,
  kReaderStatus = 49,
  kRadioReady = 101,
};

// Packs each value as its four bytes in memory order, so one word makes a 4-byte answer.
std::string Words(std::initializer_list<uint32_t> words) {
  std::string out;
  for (uint32_t w : words) out.append(reinterpret_cast<const char*>(&w), 4);
  return out;
}

}  // namespace

// Keep this list in step with the switch in ServeDevSpecific: a code accepted here without a case
// there is answered with 0x80004001 (E_NOTIMPL).
bool CardReaderFamily::ServesDevSpecificCode(uint32_t code) const {
  switch (code) {
    case kEnter:
    case kLeave:
    case kApdu:
    case kSimOff:
    case kSimOn:
    case kResetSim:
    case kReaderStatus:
    case kRadioReady:
      return true;
    default:
      return false;
  }
}

uint32_t CardReaderFamily::ServeDevSpecific(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                            uint32_t code, const uint8_t* in, uint32_t in_size) {
  uint32_t id = 0;
  // The request id and the failure code share one return value: the id when the command was
  // queued, E_FAIL otherwise.
  auto queue = [&](std::string text, ResponseParser parse, uint32_t api) {
    return context.QueueCmd(handle, std::move(text), 0, api, std::move(parse), std::nullopt, id) ? id : kCardReaderFail;
  };
  switch (code) {
    case kEnter:
      return Enter(context, handle);
    case kLeave:
      return Leave(context, handle);
    case kApdu: {
      std::string text;
      // A refused record returns its error here, before anything is queued for the modem.
      if (uint32_t hr = card_reader::ApduText(in, in_size, text)) return hr;
      return queue(std::move(text), card_reader::ParseApdu, kApiSimApdu);
    }
    case kSimOff:
      return queue("AT@SIMOFF\r", nullptr, kApiDevSpecific);
    case kSimOn:
      return queue("AT@SIMON\r", nullptr, kApiDevSpecific);
    case kResetSim:
      return queue("AT@RSIM\r", nullptr, kApiDevSpecific);
    case kReaderStatus:
      return queue("AT@CRS\r", card_reader::ParseReaderStatus, kApiDevSpecific);
    case kRadioReady: {
      // An id of 0 means that no answer could be given, and becomes E_FAIL.
      const uint32_t answer = context.AnswerAtOnce(handle, Words({radio_ready_ ? 1u : 0u}));
      return answer ? answer : kCardReaderFail;
    }
    default:
      return 0x80004001;
  }
}

uint32_t CardReaderFamily::Enter(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  const uint32_t timeout = context.Timeout(CoreTimeout::kApiDefault);
  // The radio leaves the network: no registration reports, no packet contexts, then off.
  if (!context.QueueInternal(kNoApiId, "AT+CREG=0\r", kOptRadioOff, timeout, nullptr) ||
      !context.QueueInternal(kNoApiId, "AT+CGREG=0\r", kOptRadioOff, timeout, nullptr) ||
      !context.QueueInternal(kNoApiId, "AT+CGACT=0\r", kOptRadioOff | DataFamily::kOptContextDeactivation, timeout, nullptr)) {
    return kCardReaderFail;
  }
  // The pause lies between stopping the reports and contexts and switching the radio off, and
  // blocks the calling thread throughout.
  Sleep(kEntryPauseMs);
  if (!context.QueueInternal(kNoApiId, "AT+CFUN=0\r", kOptRadioOff, timeout, nullptr)) return kCardReaderFail;
  uint32_t id = 0;
  if (!context.QueueCmd(handle, "AT@CR\r", kOptCardReaderEntry | kOptRadioOff, kApiDevSpecific, nullptr,
                        std::nullopt, id)) {
    return kCardReaderFail;
  }
  context.Trace("[SAP]Enter card-reader mode\r\n");
  return id;
}

uint32_t CardReaderFamily::Leave(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  // Leaving is refused with E_FAIL, and nothing is sent, unless the card-reader mode is set.
  if (!context.SimAccessMode()) return kCardReaderFail;
  context.SetRadioOff(false);
  uint32_t id = 0;
  if (!context.QueueCmd(handle, "AT@CR=0\r", kOptUrgent | kOptRadioOff, kApiDevSpecific, nullptr, std::nullopt,
                        id)) {
    return kCardReaderFail;
  }
  // The SIM is back with the modem once "AT@CR=0" has gone: the restore behind it brings the
  // radio back ("+CRREADY" only tells that the modem is ready again).
  context.SetSimAccessMode(false);
  Restore(context);
  context.Broadcast(kNotifyRadioPresenceChanged, Words({1}));
  // The caller gets the id of this immediate, empty answer, not the id of the queued "AT@CR=0".
  const uint32_t answer = context.AnswerAtOnce(handle, {});
  return answer ? answer : kCardReaderFail;
}

void CardReaderFamily::Restore(FamilyContext& context) {
  const uint32_t init = context.Timeout(CoreTimeout::kCmdInit);
  // Read once, so that the whole restore follows one state. While the SIM is lent, only the PIN
  // and the phonebook storage are sent.
  const bool lent = context.SimAccessMode();
  if (!lent) {
    context.QueueInternal(kNoApiId, "AT+GTKC=2\r", kOptUrgent, init, nullptr);
    context.QueueInternal(kNoApiId, "AT+CREG=2\r", kOptUrgent, init, nullptr);
    context.QueueInternal(kNoApiId, "AT+CGREG=1\r", kOptUrgent, init, nullptr);
    context.QueueInternalWithNotification(
        kApiEquipmentState, "AT+CFUN=1\r", kOptRestoreRadioOn, context.Timeout(CoreTimeout::kApiDefault), nullptr,
        NotificationData{kNotifyRadioEquipmentStateChanged, Words({20, 7, 2, 2, 0}), false});
  }
  // The card was reset while it was lent: the PIN that unlocked it goes in again.
  if (context.ReadyState() & kReadyUnlocked) {
    if (std::optional<std::string> pin = context.KeptPin()) {
      context.QueueInternal(kNoApiId, "AT+CPIN=\"" + *pin + "\"\r", kOptUrgent | kOptSecret, init, nullptr);
      // Overwrites this copy of the PIN with zeros of the same length before the string is
      // released.
      pin->assign(pin->size(), '\0');
    }
  }
  // Without a callback the saved commands count as empty; calling an empty std::function would
  // throw.
  const SavedCommands saved = saved_ ? saved_() : SavedCommands{};
  if (!saved.network_selection.empty() && !lent) {
    context.QueueInternal(kNoApiId, saved.network_selection, kOptUrgent, init, nullptr);
  }
  if (!saved.phonebook_storage.empty()) context.QueueInternal(kNoApiId, saved.phonebook_storage, kOptUrgent, init, nullptr);
}

void CardReaderFamily::OnUnsolicited(FamilyContext& context, Response& result) {
  // The marker may stand anywhere in the result. The mode is cleared here too, so it also ends
  // when the modem reports ready without a preceding Leave.
  if (result.text.find("+CRREADY") == std::string::npos) return;
  context.SetSimAccessMode(false);
  radio_ready_ = true;
  context.Trace("[SAP]+CRREADY: the modem is back\r\n");
}

void CardReaderFamily::OnCriticalError(FamilyContext&, uint32_t id) {
  // The modem reported its restart (0x8018) or restarted by itself (0xA009): it has not been
  // back from card-reader mode since.
  if (id == 0x8018 || id == 0xA009) radio_ready_ = false;
}

}  // namespace ril
