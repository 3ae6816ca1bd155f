/*
 * Answers the device-specific requests of RIL clients by turning a binary record into one AT
 * command line for the modem. A request enters through the dispatch rows; the first 32-bit word of
 * its record is a code, which DevSpecific offers to General, then Sim, then the tone handler and
 * the field test table. Each branch checks the record's size before reading it, and most then
 * queue a command with a parser that later turns the modem's answer into the result blob. The
 * return value is the queued command's id, or an error code when the request is refused.
 */
#include "radio/ril/families/devspecific/devspecific.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "radio/ril/core/charset.h"
#include "radio/ril/core/secret.h"
#include "radio/ril/families/calls/calls.h"
#include "radio/ril/families/devspecific/parse.h"
#include "radio/ril/families/fieldtest/fieldtest.h"
#include "radio/ril/families/family/keys.h"

namespace ril {
namespace {

using devspecific::kEInvalidArg;
using devspecific::kENotImpl;
using devspecific::kOk;
using devspecific::SimCommand;
// Also returned when a record is too short for its code and when QueueCmd does not accept a
// command.
constexpr uint32_t kFail = devspecific::kEFail;

const std::string kKeyOemRil = "Software\\OEM\\RIL";
const std::string kKeyExtend = "ControlPanel\\PhoneExtendFunction";

constexpr uint32_t kCodeContinuousDtmf = 4247;
constexpr uint32_t kCodeBtFir = 3026;
constexpr uint32_t kCodeBarringPassword = 4245;
constexpr uint32_t kPhoneInfoItems = 14;
// Host records of the pointer-carrying codes: each caller pointer is an 8-byte slot.
constexpr uint32_t kBtFirRecordSize = 20;           // {3026, a, n, ptr bytes}
// One 4-byte code and three 8-byte slots: 4 + 3 * 8 = 28.
constexpr uint32_t kBarringPasswordRecordSize = 28;  // {4245, ptr old, ptr new, ptr new again}
constexpr uint32_t kMaxBtFirBytes = 129;
// Format writes into a buffer of this size, and codes 88 and 122 hold the command lines they build
// themselves to the same limit.
constexpr size_t kCommandBuffer = 260;

// Copies instead of casting because the record carries no alignment guarantee. There is no bounds
// check: the caller must have made sure that offset + 4 lies within the record.
uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

// The slots start at offsets such as 4 and 12, which are not multiples of 8, so the value is
// copied out bytewise.
uint64_t Pointer(const uint8_t* in, size_t offset) {
  uint64_t v;
  std::memcpy(&v, in + offset, 8);
  return v;
}

// The four bytes keep the machine's own byte order, including zero bytes, so the result must be
// handled by length and not as C text.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The NUL-terminated text at `offset`, bounded by the record: a text without its terminator ends
// with the record.
std::string_view RecordText(const uint8_t* in, uint32_t in_size, uint32_t offset) {
  // The subtraction is unsigned, so offset must not exceed in_size. Callers ask for at least one
  // byte after the offset first, for example 5 bytes for a text at offset 4.
  const char* p = reinterpret_cast<const char*>(in + offset);
  return std::string_view(p, strnlen(p, in_size - offset));
}

// An empty text is refused too, so a missing password or PIN2 does not turn into an empty pair of
// quotes.
bool IsDigits(std::string_view text, size_t maximum) {
  return !text.empty() && text.size() <= maximum &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsHex(std::string_view text) { return !text.empty() && HexToBytesAnyCase(text).has_value(); }

// The arguments pass through C varargs: strings must be given as c_str(), and a percent sign meant
// for the modem is written twice. Text beyond 259 characters is cut off, so a caller with
// variable-length text has to bound it first.
std::string Format(const char* format, auto... args) {
  char text[kCommandBuffer];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

// The cast is unchecked. It holds because the rows that use it are handed out by
// DevSpecificFamily::Rows and must be called with that same family.
DevSpecificFamily& DevSpecific(Family& family) { return static_cast<DevSpecificFamily&>(family); }

// A null input is passed on with size 0, and DevSpecific makes its own null and size checks.
constexpr DispatchRow kRows[] = {
    {105, "RIL_DevSpecific", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t* in, uint32_t size) {
       // The IOCTL input is the caller's writable record (code 113 answers in it).
       return DevSpecific(f).DevSpecific(c, h, const_cast<uint8_t*>(in), in ? size : 0);
     }},
    {146, "RIL_GetCurrentSystemType", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const std::shared_ptr<ClientHandle>& h, const uint8_t*, uint32_t) {
       return DevSpecific(f).GetCurrentSystemType(c, h);
     }},
    {165, "RIL_ReservedIoctl165", InputRule::kNone, 0,
     [](Family&, FamilyContext&, const std::shared_ptr<ClientHandle>&, const uint8_t*, uint32_t) {
       // The number is taken in the table but refused without looking at the input.
       return kENotImpl;
     }},
};

}  // namespace

void DevSpecificFamily::Configure(FamilyContext&) {}

// The span points at a constant with static lifetime, so the caller may keep it.
std::span<const DispatchRow> DevSpecificFamily::Rows() const { return kRows; }

// The modem's text is not used: a bare AT is queued, and once it is answered the parser works out
// the type from the access technology known at that moment. The context is captured by reference
// and so has to outlive the queued command.
uint32_t DevSpecificFamily::GetCurrentSystemType(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle) {
  uint32_t id = 0;
  auto parse = [&context](const std::string&, std::string& blob) {
    blob = Dword(devspecific::SystemTypeOf(context.AccessTechnology()));
    return kOk;
  };
  return context.QueueCmd(handle, "AT\r", 0, kApiSystemType, parse, std::nullopt, id) ? id : kFail;
}

// A null record gives kFail, while one too short to hold a code gives kENotImpl, the same answer
// as for a code that nobody serves.
uint32_t DevSpecificFamily::DevSpecific(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                        uint8_t* in, uint32_t in_size) {
  if (!in) return kFail;
  if (in_size < 4) return kENotImpl;
  uint32_t code = Word(in, 0);
  bool served = false;
  // A refusal still counts as served: the short record {17} ends here with kFail and is not tried
  // as a SIM or field test code.
  uint32_t result = General(context, handle, code, in, in_size, served);
  if (served) return result;
  result = Sim(context, handle, code, in, in_size, served);
  if (served) return result;
  // The calls family is optional here; without it the tone request fails.
  if (code == kCodeContinuousDtmf) return calls_ ? calls_->ContinuousDtmf(context, handle, in, in_size) : kFail;
  if (const fieldtest::Record* record = fieldtest::FindRecord(code)) {
    uint32_t id = 0;
    // The parser keeps the pointer to the table record until the answer arrives, so the field test
    // records must stay in place that long.
    auto parse = [record](const std::string& text, std::string& blob) { return fieldtest::ParseRecord(*record, text, blob); };
    return context.QueueCmd(handle, fieldtest::QueryText(*record), 0, kApiDevSpecific, parse, std::nullopt, id) ? id : kFail;
  }
  return kENotImpl;
}

// A missing EnableACI value counts as 0 and refuses the request; a missing DisableACI value also
// counts as 0 and blocks nothing. Both are asked for at each request.
uint32_t DevSpecificFamily::RawAt(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                  const uint8_t* in, uint32_t in_size) {
  // Raw AT text reaches the modem with the driver's rights: only when the device enables the AT
  // tool and does not disable it, and only one command line that carries no secret.
  if (context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EnableACI").value_or(0) != 1 ||
      context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "DisableACI").value_or(0) != 0) {
    return kFail;
  }
  // The first carriage return must be the last character, which rules out a second command line as
  // well as a missing end. AT+CSQ and its carriage return make 7 characters with the return at
  // index 6, so they pass; the shortest text accepted is AT with its return.
  std::string_view text = RecordText(in, in_size, 4);
  if (text.size() < 3 || text.size() > 259 || strncasecmp(text.data(), "AT", 2) != 0 ||
      text.find('\r') != text.size() - 1 || text.find('\n') != std::string_view::npos || CarriesSecret(text)) {
    return kEInvalidArg;
  }
  uint32_t options = context.GetDword(Hive::kLocalMachine, kKeyBuiltIn, "EATCmdToolWhenRadioOFF").value_or(0) != 0
                         ? uint32_t{kOptRadioOff}
                         : 0u;
  uint32_t id = 0;
  auto parse = [](const std::string& answer, std::string& blob) {
    // The answer goes back unparsed, with a terminating zero added so that the client can read it
    // as C text.
    blob = answer;
    blob.push_back('\0');
    return kOk;
  };
  return context.QueueCmd(handle, std::string(text), options, kApiDevSpecific, parse, std::nullopt, id) ? id : kFail;
}

// Sets served before the switch and clears it in the default branch, so an early return from a
// known code needs no extra care. A new code must check its length with need() before it calls
// Word, because Word does not.
uint32_t DevSpecificFamily::General(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle,
                                    uint32_t code, uint8_t* in, uint32_t in_size, bool& served) {
  served = true;
  uint32_t id = 0;
  auto queue = [&](std::string text, uint32_t options, ResponseParser parse = nullptr) {
    return context.QueueCmd(handle, std::move(text), options, kApiDevSpecific, std::move(parse), std::nullopt, id)
               ? id
               : kFail;
  };
  // Answered from driver state at the command's turn in the queue.
  auto at_once = [&](ResponseParser parse) { return queue("AT\r", kOptNoOp, std::move(parse)); };
  // The prefix is captured as a bare pointer and used when the answer arrives, after this call has
  // returned. Pass string literals here and to single, not the c_str() of a local string.
  auto numbers = [](const char* prefix, size_t count) -> ResponseParser {
    return [prefix, count](const std::string& text, std::string& blob) { return devspecific::ParseNumbers(text, prefix, count, blob); };
  };
  auto single = [](const char* prefix) -> ResponseParser {
    return [prefix](const std::string& text, std::string& blob) { return devspecific::ParseSingleValue(text, prefix, blob); };
  };
  auto need = [&](uint32_t size) { return in_size >= size; };
  switch (code) {
    case 1:
      return queue("AT$V0\r", 0, [](const std::string& text, std::string& blob) { return devspecific::ParseFirstLine(text, blob); });
    case 2:
      return queue("AT%A0\r", kOptRadioOff | kOptSecret,
                   [](const std::string& text, std::string& blob) { return devspecific::ParseHexAfterToken(text, "ADC 1 =", blob); });
    case 4:
      if (!need(8)) return kFail;
      // The caller's number is raised by one: 0 is sent as 1, and 0xFFFFFFFF wraps to 0.
      return queue(Format("AT+CPPP=%u\r", Word(in, 4) + 1), 0);
    case 17:
      if (!need(8)) return kFail;
      return queue(Format("AT@talk?%u\r", Word(in, 4)), 0,
                   [](const std::string& text, std::string& blob) { return devspecific::ParseHexAfterToken(text, "@TALK: ", blob); });
    case 18:
      if (!need(12)) return kFail;
      return queue(Format("AT+BANDSEL=%u,%u\r", Word(in, 4), Word(in, 8)), 0);
    case 24:
    case 25: {
      // The flag and its registry value are set right away, while the request's own answer waits
      // for its turn in the queue.
      bool on = code == 24;
      cb_route_ = on;
      context.SetDword(Hive::kCurrentUser, kKeyExtend, "CellBroadCastMessageRoute", on ? 1 : 0);
      return at_once(nullptr);
    }
    case 26:
    case 27:
      // Changes the driver's flag alone; codes 109 and 110 set the same flag and also send a
      // command to the modem.
      home_zone_ = code == 26;
      return at_once(nullptr);
    case 37:
      if (!need(8)) return kFail;
      // The doubled percent sign reaches the modem as a single one.
      return queue(Format("AT%%AUDIOTEST=%u\r", Word(in, 4)), 0);
    case 39:
      return queue("AT%DPRAMTEST=1\r", 0);
    case 51:
      if (!need(5)) return kFail;
      return RawAt(context, handle, in, in_size);
    case 52:
      if (!need(16)) return kFail;
      return queue(Format("AT+CGAATT=%u,%u,%u\r", Word(in, 4), Word(in, 8), Word(in, 12)), 0);
    case 53:
      return queue("AT+CGAATT?\r", 0, numbers("+CGAATT: ", 3));
    case 55:
      // Reading inside the parser gives the value at the command's turn in the queue, which may
      // differ from the value at the time of the request.
      return at_once([&context](const std::string&, std::string& blob) {
        blob = Dword(context.AccessTechnology());
        return kOk;
      });
    case 56:
      return queue("AT+ESA=0,,,,0,0,255\r", 0);
    case 57:
      return queue("AT+ES=6,,8\r", 0);
    case 58: {
      // The video call is armed after the command has been queued, so a failed request leaves the
      // calls family untouched.
      uint32_t result = queue("AT+CBST=134,1,0\r", 0);
      if (result != kFail && calls_) calls_->ArmVideoCall();
      return result;
    }
    case 59:
      return at_once([&context](const std::string&, std::string& blob) {
        // The report is taken in the parser, at the command's turn, and not while the request is
        // being accepted.
        blob = Dword(context.TakeDisconnectReport());
        return kOk;
      });
    case 103:
      if (!need(12)) return kFail;
      return queue(Format("AT@AudioTune?%u,%u\r", Word(in, 4), Word(in, 8)), 0,
                   [](const std::string& text, std::string& blob) { return devspecific::ParseAudioTune(text, blob); });
    case 104: {
      // Five words and at least one byte of text: 5 * 4 + 1 = 21.
      if (!need(21)) return kFail;
      std::string_view tune = RecordText(in, in_size, 20);
      // The text goes into the command line: no line breaks or further commands.
      if (std::any_of(tune.begin(), tune.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == ';'; })) {
        return kEInvalidArg;
      }
      // The tuning text can be longer than Format allows, so this case has its own buffer and
      // refuses a line that does not fit instead of sending a shortened one.
      char text[512];
      // The text may lack a terminator, hence the explicit length. Words 1, 2, 3, 4 with the text
      // 0A0B give AT@AudioTune=1,2,3,4,0A0B.
      int n = std::snprintf(text, sizeof text, "AT@AudioTune=%u,%u,%u,%u,%.*s\r", Word(in, 4), Word(in, 8),
                            Word(in, 12), Word(in, 16), static_cast<int>(tune.size()), tune.data());
      if (n < 0 || static_cast<size_t>(n) >= sizeof text) return kEInvalidArg;
      return queue(text, 0);
    }
    case 105:
      return queue("AT@AudioTuneSave\r", 0);
    case 106:
      if (!need(8)) return kFail;
      return queue(Format("AT+BANDSET=%u\r", Word(in, 4)), 0);
    case 107:
      return queue("AT+BANDSET?\r", 0, numbers("+BANDSET: ", 1));
    case 109:
    case 110:
      home_zone_ = code == 109;
      return queue(code == 109 ? "AT+CHZ=1\r" : "AT+CHZ=0\r", 0);
    case 113: {
      // The layout is code, requested count, 14 items from offset 8 and the delivered count at
      // offset 64, together 68 bytes. Item 13 ends at 8 + 4 * 14 = 64, just before the delivered
      // count.
      if (!need(68)) return kFail;
      // A request for 20 items is cut to 14, which keeps the writes below off the count field.
      uint32_t count = std::min(Word(in, 4), kPhoneInfoItems);
      std::memcpy(in + 64, &count, 4);
      for (uint32_t i = 0; i < count; ++i) {
        uint32_t value = context.PhoneInfo(i);
        std::memcpy(in + 8 + 4 * i, &value, 4);
      }
      // Nothing is queued: the values are already in the caller's record, and 0 takes the place of
      // a command id.
      return 0;
    }
    case 125:
      if (!need(8)) return kFail;
      return queue(Format("AT+TTYMODE=%u\r", Word(in, 4)), 0);
    case 126: {
      if (!need(8)) return kFail;
      uint32_t on = Word(in, 4);
      uint32_t result = queue(Format("AT+HSDPA=%u\r", on), 0);
      // The registry value has the opposite sense of the request, so switching off with 0 stores
      // 1. It is written after the command has been queued, so a failed request leaves it as it
      // was.
      if (result != kFail) context.SetDword(Hive::kLocalMachine, kKeyOemRil, "DisH", on == 0 ? 1 : 0);
      return result;
    }
    case 127:
      return queue("AT+HSDPA?\r", 0, single("+HSDPA: "));
    case 130:
      if (!need(8)) return kFail;
      // The length of the record decides the form: 12 bytes or more send two values, 8 to 11 bytes
      // send one.
      return queue(need(12) ? Format("AT$FTM=%u,%u\r", Word(in, 4), Word(in, 8)) : Format("AT$FTM=%u\r", Word(in, 4)), 0);
    case 131:
      return queue("AT$FTM?\r", 0, numbers("$FTM: ", 1));
    case 162:
      if (!need(8)) return kFail;
      // The word is sent as a signed number, so 0xFFFFFFFF goes out as -1.
      return queue(Format("AT+QBANDCAP=%d\r", static_cast<int32_t>(Word(in, 4))), 0,
                   [](const std::string& text, std::string& blob) { return devspecific::ParseBandCapability(text, blob); });
    case 163:
      return queue("AT+QBANDCAP=?\r", 0,
                   [](const std::string& text, std::string& blob) { return devspecific::ParseBandRange(text, blob); });
    case 200: {
      if (!need(8)) return kFail;
      uint32_t mode = Word(in, 4);
      // The mode is judged before the longer length, so {200, 3} is an invalid argument and not a
      // short record.
      if (mode > 2) return kEInvalidArg;
      if (mode == 1 && !need(16)) return kFail;
      std::string text = "AT@SDLOG";
      if (mode == 0) text += "=0";
      if (mode == 2) text += "?";
      if (mode == 1) {
        // A zero ends the list. The values 3 and 0 give =1,3; with a first value of 0 the second
        // is dropped too, since it would otherwise slide into the first one's place.
        uint32_t a = Word(in, 8), b = Word(in, 12);
        text += "=1";
        if (a) text += "," + std::to_string(a);
        if (a && b) text += "," + std::to_string(b);
      }
      // Only the query answers with a value.
      return queue(text + "\r", 0, mode == 2 ? single("@SDLOG: ") : nullptr);
    }
    case 201: {
      if (!need(8)) return kFail;
      uint32_t mode = Word(in, 4);
      if (mode == 2) return queue("AT@UARTSWITCH?\r", kOptRadioOff, single("@UART: "));
      // Modes above 2 get kFail here, unlike code 200, which answers kEInvalidArg for them.
      if (mode > 1) return kFail;
      return queue(Format("AT@UARTSWITCH=%u\r", mode), kOptRadioOff);
    }
    case kCodeBtFir: {
      if (!need(kBtFirRecordSize)) return kFail;
      uint32_t n = Word(in, 8);
      // The count comes from the caller and is bounded before any memory is read with it.
      if (n > kMaxBtFirBytes) return kEInvalidArg;
      std::optional<std::string> bytes = context.CallerBytes(Pointer(in, 12), n);
      if (!bytes) return kEInvalidArg;
      // The second number counts hexadecimal digits, not bytes: 0A FF with a first value of 9
      // gives AT@ZYL_BTFIR=9,4,0AFF.
      return queue(Format("AT@ZYL_BTFIR=%u,%u,%s\r", Word(in, 4), 2 * n, BytesToHex(*bytes).c_str()), 0);
    }
    case kCodeBarringPassword: {
      if (!need(kBarringPasswordRecordSize)) return kFail;
      std::string passwords[3];
      for (int i = 0; i < 3; ++i) {
        // The slots lie at offsets 4, 12 and 20. Old password, new password and its repetition are
        // checked alike, and the first bad one ends the request before anything is queued.
        std::optional<std::string> text = context.CallerText(Pointer(in, 4 + 8 * i), 256);
        // The passwords go into the command line: digits only.
        if (!text || !IsDigits(*text, 16)) return kEInvalidArg;
        passwords[i] = std::move(*text);
      }
      return queue(Format("AT+CPWD=\"AB\",\"%s\",\"%s\",\"%s\"\r", passwords[0].c_str(), passwords[1].c_str(),
                          passwords[2].c_str()),
                   kOptSecret);
    }
    default:
      // Tells DevSpecific to go on with the SIM codes.
      served = false;
      return kENotImpl;
  }
}

// Follows the same served protocol as General. Text from the record is limited to digits or
// hexadecimal before it is placed in a command line, or is converted to hexadecimal by
// SimCommandText.
uint32_t DevSpecificFamily::Sim(FamilyContext& context, const std::shared_ptr<ClientHandle>& handle, uint32_t code,
                                const uint8_t* in, uint32_t in_size, bool& served) {
  served = true;
  uint32_t id = 0;
  // The api argument is there for code 128, which reports its result as kApiSimRecord.
  auto queue = [&](std::string text, uint32_t options, ResponseParser parse, uint32_t api = kApiDevSpecific) {
    return context.QueueCmd(handle, std::move(text), options, api, std::move(parse), std::nullopt, id) ? id : kFail;
  };
  auto single = [](const char* prefix) -> ResponseParser {
    return [prefix](const std::string& text, std::string& blob) { return devspecific::ParseSingleValue(text, prefix, blob); };
  };
  // Needs a record of at least 28 bytes. The word at offset 8 is left out because codes 89 and 128
  // encode the command differently there.
  auto header = [&](SimCommand& command) {
    command.mask = Word(in, 4);
    command.file = Word(in, 12);
    command.p1 = Word(in, 16);
    command.p2 = Word(in, 20);
    command.p3 = Word(in, 24);
  };
  switch (code) {
    case 88: {
      if (in_size < 9) return kFail;
      uint32_t length = Word(in, 4);
      std::string_view hex = RecordText(in, in_size, 8);
      // The text goes between quotes of the command line: hexadecimal only, and it must fit.
      if (length == 0 || !IsHex(hex)) return kEInvalidArg;
      std::string text = "AT+ISIMA=" + std::to_string(length) + ",\"" + std::string(hex) + "\"\r";
      // The length goes out as the caller gave it, and a line of 260 characters or more is
      // refused.
      if (text.size() >= kCommandBuffer) return kEInvalidArg;
      return queue(std::move(text), 0,
                   [](const std::string& answer, std::string& blob) { return devspecific::ParseIsimAuthentication(answer, blob); });
    }
    case 89: {
      if (in_size < 32) return kFail;
      uint32_t length = Word(in, 28);
      // Comparing with in_size - 32 cannot wrap after the check above, whereas length + 32 could
      // for a huge length.
      if (length > in_size - 32) return kFail;
      SimCommand command;
      header(command);
      command.command = Word(in, 8);
      // Code 89 is narrower than code 128: 214, for example, can be sent through 128 but is
      // refused here.
      if (command.command != 176 && command.command != 178 && command.command != 192) return kEInvalidArg;
      // The view points into the caller's record. SimCommandText copies it into the command text
      // before this call returns, so the queued command does not depend on the record.
      command.data = std::string_view(reinterpret_cast<const char*>(in + 32), length);
      return queue(devspecific::SimCommandText("AT+ISIMR=", command), 0, [](const std::string& answer, std::string& blob) {
        return devspecific::ParseSimResponse(answer, "+ISIMR: ", blob);
      });
    }
    case 90:
      return queue("AT+ISIMS\r", 0, single("+ISIMS: "));
    case 91:
      return queue("AT+CPINC?\r", 0, [](const std::string& answer, std::string& blob) {
        return devspecific::ParsePinCounters(answer, blob);
      });
    case 97:
      return queue("AT\r", kOptNoOp, [&context](const std::string&, std::string& blob) {
        blob = Dword(context.SimType());
        return kOk;
      });
    case 112:
      return queue("AT+VKK_SIM_EXPIRED\r", 0, single("+VKK_SIM_EXPIRED: "));
    case 120: {
      if (in_size < 16) return kFail;
      // Two of the values are single bytes at offsets 8 and 9, widened to match the %u format;
      // offsets 10 and 11 are not read.
      return queue(Format("AT+GIMG=%u,%u,%u,%u\r", Word(in, 4), unsigned{in[8]}, unsigned{in[9]}, Word(in, 12)), 0,
                   [](const std::string& answer, std::string& blob) { return devspecific::ParseSimImage(answer, blob); });
    }
    case 121:
      return queue("AT+GEVL\r", 0, [](const std::string& answer, std::string& blob) { return devspecific::ParseEventList(answer, blob); });
    case 122: {
      if (in_size < 5) return kFail;
      std::string_view envelope = RecordText(in, in_size, 4);
      // The envelope goes into the command line as it stands: hexadecimal only, and it must fit.
      if (!IsHex(envelope) || envelope.size() + 10 > kCommandBuffer) return kEInvalidArg;
      return queue("AT+GTKE=" + std::string(envelope) + "\r", 0,
                   [](const std::string& answer, std::string& blob) { return devspecific::ParseEnvelope(answer, blob); });
    }
    case 123:
      if (in_size < 12) return kFail;
      return queue(Format("AT+GTKT=%u,%u\r", Word(in, 4), Word(in, 8)), 0, nullptr);
    case 128: {
      // Code 128 uses a fixed record of 32 header bytes and a 256-byte data area, so a length of
      // up to 256 stays inside it.
      if (in_size < 288) return kFail;
      SimCommand command;
      header(command);
      // The record holds an index from 1 to 6, not the command number itself; any other index
      // comes back as 0 and is refused below.
      command.command = devspecific::RecordCommandByte(Word(in, 8));
      uint32_t length = Word(in, 28);
      if (command.command == 0 || length > 256) return kEInvalidArg;
      command.data = std::string_view(reinterpret_cast<const char*>(in + 32), length);
      return queue(devspecific::SimCommandText("AT+PHSM=", command), 0,
                   [](const std::string& answer, std::string& blob) { return devspecific::ParseSimResponse(answer, "+PHSM: ", blob); },
                   kApiSimRecord);
    }
    case 129:
      return queue("AT+CPBC\r", 0, single("+CPBC: "));
    case 161: {
      if (in_size < 5) return kFail;
      std::string_view pin2 = RecordText(in, in_size, 4);
      // The PIN2 goes between quotes of the command line: digits only.
      if (!IsDigits(pin2, 16)) return kEInvalidArg;
      return queue("AT+CPIN2=\"" + std::string(pin2) + "\"\r", kOptSecret, nullptr);
    }
    default:
      served = false;
      return kENotImpl;
  }
}

}  // namespace ril
