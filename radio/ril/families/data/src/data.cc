/*
 * Serves packet data requests: contexts, quality of service, attach state, registration, class,
 * message bearer and data calls. Each row checks the input size, then a handler builds an AT
 * command and queues it, with a parser where the reply carries data, and returns the request id or
 * an error. Context activation and dialling go through the data mode queue, which is also told the
 * context. OnCompleted only traces successful results. OnCriticalError opens a time window in
 * which GetAttached answers without asking the modem.
 */
#include "radio/ril/families/data/data.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace ril {
namespace {

using data::kEInvalidArg;
constexpr uint32_t kHrFail = data::kEFail;

const std::string kKeyRil = "Software\\Microsoft\\RIL";
const std::string kKeyTetherd = "SOFTWARE\\OEM\\Tetherd";

// Does no bounds check: the row's input rule must guarantee offset + 4 bytes. Copying avoids an
// unaligned read from the client's buffer.
uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

// The cast is unchecked. It holds because these rows are handed out by DataFamily::Rows alone.
DataFamily& Data(Family& family) { return static_cast<DataFamily&>(family); }

using Handle = std::shared_ptr<ClientHandle>;
using ResponseParserFn = uint32_t (*)(const std::string&, std::string&);

// A command without input that a parser answers (or none).
template <uint32_t kApi, ResponseParserFn kParse>
uint32_t Query(FamilyContext& c, const Handle& h, const char* text) {
  uint32_t id = 0;
  // An id of 0 means that queueing failed, so it is replaced by an error code; the same convention
  // is used throughout these handlers.
  return c.QueueCmd(h, text, 0, kApi, kParse, std::nullopt, id) ? id : kHrFail;
}

uint32_t Queue(FamilyContext& c, const Handle& h, std::string text, uint32_t api) {
  uint32_t id = 0;
  return c.QueueCmd(h, std::move(text), 0, api, nullptr, std::nullopt, id) ? id : kHrFail;
}

// Binds the reply prefix, because a parser passed as a template argument can carry no extra data.
// The minimum variant differs only in its prefix.
uint32_t ParseRequestedQos(const std::string& text, std::string& blob) {
  return data::ParseQosList("+CGQREQ: ", text, blob);
}
uint32_t ParseMinimumQos(const std::string& text, std::string& blob) {
  return data::ParseQosList("+CGQMIN: ", text, blob);
}

template <uint32_t kApi>
uint32_t SetQos(FamilyContext& c, const Handle& h, const uint8_t* in, const char* command) {
  data::QosProfile profile;
  // Copies sizeof(QosProfile) bytes unchecked, relying on the 32 bytes demanded by both rows that
  // use it.
  std::memcpy(&profile, in, sizeof profile);
  std::string text;
  // An invalid profile ends here with the builder's error, so nothing is queued for it.
  if (uint32_t hr = data::SetQosText(command, profile, text)) return hr;
  return Queue(c, h, std::move(text), kApi);
}

std::string WithId(const char* head, uint32_t id) { return std::string(head) + std::to_string(id) + "\r"; }

using D = DataFamily;

// The size rules are the only guard for handlers that call Word directly. Handlers for input of
// variable length also pass the size on, so that the code behind them can check further.
constexpr DispatchRow kRows[] = {
    {116, "RIL_GetGPRSContextList", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Data(f).GetContextList(c, h); }},
    {117, "RIL_SetGPRSContext", InputRule::kAtLeast, 284,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
       return Data(f).SetContext(c, h, in, size);
     }},
    {118, "RIL_DeleteGPRSContext", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       // A context id with no further parameters makes +CGDCONT remove the definition: id 3 sends
       // "AT+CGDCONT=3". The two quality of service deletes below work the same way.
       return Queue(c, h, WithId("AT+CGDCONT=", Word(in, 0)), D::kApiDeleteContext);
     }},
    {119, "RIL_GetRequestedQualityOfServiceList", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Query<D::kApiGetRequestedQos, ParseRequestedQos>(c, h, "AT+CGQREQ?\r");
     }},
    {120, "RIL_SetRequestedQualityOfService", InputRule::kExact, 32,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return SetQos<D::kApiSetRequestedQos>(c, h, in, "+CGQREQ");
     }},
    {121, "RIL_DeleteRequestedQualityOfService", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Queue(c, h, WithId("AT+CGQREQ=", Word(in, 0)), D::kApiDeleteRequestedQos);
     }},
    {122, "RIL_GetMinimumQualityOfServiceList", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Query<D::kApiGetMinimumQos, ParseMinimumQos>(c, h, "AT+CGQMIN?\r");
     }},
    {123, "RIL_SetMinimumQualityOfService", InputRule::kExact, 32,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return SetQos<D::kApiSetMinimumQos>(c, h, in, "+CGQMIN");
     }},
    {124, "RIL_DeleteMinimumQualityOfService", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Queue(c, h, WithId("AT+CGQMIN=", Word(in, 0)), D::kApiDeleteMinimumQos);
     }},
    {125, "RIL_SetGPRSAttached", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Queue(c, h, Word(in, 0) ? "AT+CGATT=1\r" : "AT+CGATT=0\r", D::kApiSetAttached);
     }},
    {126, "RIL_GetGPRSAttached", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Data(f).GetAttached(c, h); }},
    {127, "RIL_SetGPRSContextActivated", InputRule::kExact, 8,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       // The first word is the context id and the second the switch, the reverse of the order in
       // the +CGACT command. Any nonzero switch counts as activate.
       return Data(f).SetContextActivated(c, h, Word(in, 0), Word(in, 4) != 0);
     }},
    {128, "RIL_GetGPRSContextActivatedList", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Data(f).GetActivatedList(c, h); }},
    {129, "RIL_EnterGPRSDataMode", InputRule::kNullOrAtLeast, 12,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
       return Data(f).EnterDataMode(c, h, in, size);
     }},
    {130, "RIL_GetGPRSAddress", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       uint32_t id = 0;
       return c.QueueCmd(h, WithId("AT+CGPADDR=", Word(in, 0)), 0, D::kApiGetAddress, data::ParseAddress,
                         std::nullopt, id)
                  ? id
                  : kHrFail;
     }},
    {131, "RIL_GPRSAnswer", InputRule::kAtLeast, 16,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
       std::string text;
       if (uint32_t hr = data::AnswerText(in, size, text)) return hr;
       return Queue(c, h, std::move(text), D::kApiAnswer);
     }},
    {132, "RIL_GetGPRSRegistrationStatus", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Query<D::kApiGetRegistration, data::ParseRegistration>(c, h, "AT+CGREG?\r");
     }},
    {133, "RIL_GetGPRSClass", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Query<D::kApiGetClass, data::ParseClass>(c, h, "AT+CGCLASS?\r");
     }},
    {134, "RIL_SetGPRSClass", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       const char* name = data::ClassText(Word(in, 0));
       // A null name means a class with no modem text; it must be caught before the string is
       // joined.
       if (!name) return kEInvalidArg;
       return Queue(c, h, std::string("AT+CGCLASS=\"") + name + "\"\r", D::kApiSetClass);
     }},
    {135, "RIL_GetMOSMSService", InputRule::kNone, 0,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Query<D::kApiGetSmsService, data::ParseSmsService>(c, h, "AT+CGSMS?\r");
     }},
    {136, "RIL_SetMOSMSService", InputRule::kExact, 4,
     [](Family&, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       const std::optional<uint32_t> bearer = data::SmsServiceValue(Word(in, 0));
       // Checked before the registry write, so a refused value is neither stored nor sent.
       if (!bearer) return kEInvalidArg;
       // Stores the converted modem value, the same number that goes into the command, and not the
       // client's constant.
       c.SetDword(Hive::kLocalMachine, kKeyRil, "Textroute", *bearer);
       return Queue(c, h, WithId("AT+CGSMS=", *bearer), D::kApiSetSmsService);
     }},
};

}  // namespace

std::span<const DispatchRow> DataFamily::Rows() const { return kRows; }

namespace {

// The modem's text as a trace shows it: bytes outside printable ASCII become '.'.
std::string PrintableAddressText(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Both tests together cover bytes above 0x7F on either kind of char: as signed they are
    // negative and fall below 0x20, as unsigned they exceed 0x7E.
    if (c < 0x20 || c > 0x7E) c = '.';
  }
  return out;
}

}  // namespace

// Reads the finished command and its answer only to write a trace line; the answer itself is not
// changed. Failed commands are not traced.
void DataFamily::OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) {
  if (!answer.IsOk()) return;
  char line[320];
  // An empty line means there is nothing to trace. Each branch that has something to report fills
  // it, and the end of the method tests it.
  line[0] = '\0';
  unsigned on = 0, id = 0;
  if (command.api_id == kApiSetActivated &&
      std::sscanf(std::string(command.text).c_str(), "AT+CGACT=%u,%u", &on, &id) == 2) {
    std::snprintf(line, sizeof line, "[RIL]Packet context %u %s\r\n", id, on ? "activated" : "deactivated");
  } else if (command.api_id == kApiGetActivatedList) {
    std::string list;
    constexpr size_t kRecord = sizeof(data::GprsActivated);
    // Walks the packed records that ParseActivatedList produced. The bound skips an incomplete
    // record at the end rather than reading past the data.
    for (size_t at = 0; at + kRecord <= answer.data.size(); at += kRecord) {
      data::GprsActivated rec;
      std::memcpy(&rec, answer.data.data() + at, sizeof rec);
      list += " " + std::to_string(rec.context_id) + (rec.activated ? " on" : " off");
    }
    // A long list is cut to fit the buffer; snprintf still terminates it.
    std::snprintf(line, sizeof line, "[RIL]Packet contexts:%s\r\n", list.empty() ? " none" : list.c_str());
  } else if (command.api_id == kApiGetAttached && answer.data.size() == 4) {
    uint32_t attached = 0;
    std::memcpy(&attached, answer.data.data(), 4);
    std::snprintf(line, sizeof line, "[RIL]Packet attach: %s\r\n", attached ? "attached" : "detached");
  } else if (command.api_id == kApiGetAddress) {
    std::string_view text = answer.text;
    size_t at = text.find("+CGPADDR: ");
    // Needs a line end after the address; without one nothing is traced. If the prefix was not
    // found, npos is passed on to the same test.
    size_t end = at == std::string_view::npos ? at : text.find_first_of("\r\n", at);
    if (end != std::string_view::npos) {
      // The prefix is 10 characters long and holds no line break, so end is at least at + 10 and
      // the subtraction cannot wrap. The cap of 255 leaves room in the 320 byte line for the fixed
      // text.
      std::string shown = PrintableAddressText(text.substr(at + 10, std::min<size_t>(end - at - 10, 255)));
      std::snprintf(line, sizeof line, "[RIL]Packet context address: %s\r\n", shown.c_str());
    }
  }
  if (line[0]) context.Trace(line);
}

void DataFamily::OnCriticalError(FamilyContext& context, uint32_t id) {
  // Other error ids leave the window as it is. GetAttached compares it with the same clock,
  // context.Now().
  if (id == 0xA009) reset_window_.Open(context.Now());
}

uint32_t DataFamily::GetAttached(FamilyContext& context, const Handle& handle) {
  // Within the restart window the modem's answer would be stale: detached, at once.
  if (reset_window_.Pending(context.Now())) {
    // Four zero bytes have the form of a normal attach answer with the value 0, so the client
    // needs no special case. The request still gets an id like a queued one.
    const uint32_t id = context.AnswerAtOnce(handle, std::string(4, '\0'));
    return id ? id : kHrFail;
  }
  return Query<kApiGetAttached, data::ParseAttached>(context, handle, "AT+CGATT?\r");
}

uint32_t DataFamily::GetContextList(FamilyContext& context, const Handle& handle) {
  uint32_t id = 0;
  return context.QueueCmd(handle, "AT+CGDCONT?\r", 0, kApiGetContextList, data::ParseContextList, std::nullopt, id)
             ? id
             : kHrFail;
}

uint32_t DataFamily::SetContext(FamilyContext& context, const Handle& handle, const uint8_t* in, uint32_t in_size) {
  std::string text;
  // The text builder gets the real size because the row sets only a minimum of 284 bytes.
  if (uint32_t hr = data::SetContextText(in, in_size, text)) return hr;
  uint32_t id = 0;
  return context.QueueCmd(handle, std::move(text), 0, kApiSetContext, nullptr, std::nullopt, id) ? id : kHrFail;
}

uint32_t DataFamily::SetContextActivated(FamilyContext& context, const Handle& handle, uint32_t context_id,
                                         bool activate) {
  char text[40];
  // The largest id, 4294967295, gives 22 characters plus the terminator, well within the buffer.
  std::snprintf(text, sizeof text, "AT+CGACT=%u,%u\r", activate ? 1u : 0u, context_id);
  // Activation succeeds without the modem: the data call activates the context.
  const uint32_t options = activate ? uint32_t{kOptNoOp} : kOptContextDeactivation;
  uint32_t id = 0;
  // The context id is passed separately as well as in the text, so the queue knows the context
  // without parsing the command.
  return context.QueueDataModeCmd(handle, text, options, kApiSetActivated, nullptr, std::nullopt, context_id, id)
             ? id
             : kHrFail;
}

uint32_t DataFamily::GetActivatedList(FamilyContext& context, const Handle& handle) {
  uint32_t id = 0;
  // The parser's blob is the array of GprsActivated records that OnCompleted later walks for its
  // trace.
  return context.QueueCmd(handle, "AT+CGACT?\r", 0, kApiGetActivatedList, data::ParseActivatedList, std::nullopt, id)
             ? id
             : kHrFail;
}

uint32_t DataFamily::EnterDataMode(FamilyContext& context, const Handle& handle, const uint8_t* in,
                                   uint32_t in_size) {
  // The row allows null input, so it is refused here. Twelve bytes are needed because the words at
  // offsets 4 and 8 are read below.
  if (!in || in_size < 12) return kEInvalidArg;
  const uint32_t count = Word(in, 4);
  // The first context, when the request names one (0 none).
  const uint32_t first = count >= 1 ? Word(in, 8) : 0;
  // The context that the phone-as-modem program uses: its data call is not dialled here.
  const uint32_t channel = context.GetDword(Hive::kLocalMachine, kKeyTetherd, "ChannelID").value_or(0);
  // An active context that is not the phone-as-modem program's is deactivated before the call.
  if (context.DataContextState(first) == 3 && first != channel) {
    char deactivate[40];
    std::snprintf(deactivate, sizeof deactivate, "AT+CGACT=0,%u\r", first);
    // Queued ahead of the dial command, as an internal command with no client handle, so the
    // client sees only the id of the call. Its result is not checked here, and the dial is queued
    // either way.
    context.QueueInternalDataModeCmd(kNoApiId, deactivate, kOptContextDeactivation, 60000, first);
  }
  context.SetString(Hive::kLocalMachine, kKeyRil, "DataPort", "SMD1:");
  std::string text = "ATD*99***";
  // With context 1 the text becomes "ATD*99***1#". Without one the number is left out, giving
  // "ATD*99***#".
  if (count >= 1) text += std::to_string(first);
  text += "#\r";
  uint32_t id = 0;
  bool ok = false;
  // Any nonzero channel takes this path, whatever context was requested. The command is queued as
  // a no-op, and its parser returns failure for any text.
  if (channel != 0) {
    ok = context.QueueDataModeCmd(handle, std::move(text), kOptNoOp, kApiEnterDataMode,
                                  [](const std::string&, std::string&) { return kHrFail; }, std::nullopt, first, id);
  } else {
    ok = context.QueueDataModeCmd(handle, std::move(text), 0, kApiEnterDataMode, nullptr, std::nullopt, first, id);
  }
  return ok ? id : kHrFail;
}

}  // namespace ril
