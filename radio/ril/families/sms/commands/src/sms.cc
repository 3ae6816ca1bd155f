/*
 * Turns client requests for text-message work into AT commands, and turns the modem's message
 * notifications into decoded records for the clients. Requests come in through the dispatch table,
 * and each handler builds a command line and queues it with a parser that makes the result blob,
 * so the answer arrives later than the handler's return. OnCompleted watches finished commands for
 * the operator and the SIM identity, and the voicemail and automatic-answer rules depend on what
 * it stores. OnUnsolicited decodes notifications in place and decides whether they are broadcast,
 * changed or kept for the log. Configure loads the settings behind these rules, so they hold their
 * configured values only after it has run. Settings, network codes and the own number are shared
 * with a background reader thread and are guarded by mutex_.
 */
#include "radio/ril/families/sms/commands/sms.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel/clock.h"
#include "radio/ril/core/charset.h"
#include "radio/ril/core/notifications.h"
#include "radio/ril/families/registry/values.h"
#include "radio/ril/families/sms/commands/parse.h"

namespace ril {
namespace {

constexpr uint32_t kHrFail = sms::kEFail;
using sms::kEInvalidArg;
using sms::kOk;
using sms::RilMessage;

const std::string kKeyRil(registry::kKeyRil);
const std::string kKeyCallprefs = "Software\\OEM\\Callprefs";
// The carrier's home networks of the voicemail-indication router, a setting with these defaults.
constexpr const char* kDefaultVmiNetworks = "31026,31031,31016,31020,31021,31022";

// These ids travel with the queued commands and come back as api_id in OnCompleted. kApiAnswer,
// kApiHangup and kApiManageCalls are never queued here; they are only recognised there, to reset
// the ring counter.
constexpr uint32_t kApiGetServiceOptions = 51, kApiSetServiceOptions = 52, kApiGetConfig = 53, kApiSetConfig = 54,
                   kApiReadMsg = 57, kApiDeleteMsg = 58, kApiWriteMsg = 59, kApiSendMsg = 60, kApiSendStored = 61,
                   kApiAcknowledge = 62, kApiGetCellBroadcast = 121, kApiSetCellBroadcast = 122,
                   kApiSimRecord = 82, kApiAnswer = 26, kApiHangup = 27, kApiManageCalls = 31;
constexpr uint32_t kOptSendMsg = 0x400800;
constexpr uint32_t kOptSendStored = 0x800;
// The network code 00101 read as a decimal number, the form in which StoreHomeNetwork keeps the
// home network.
constexpr uint32_t kTestNetwork = 101;
constexpr uint8_t kTalkKey = 0x72;
// Bits of the shared call-state word: an incoming call rings; an accessory (car kit, headset)
// takes the call.
constexpr uint32_t kCallStateRinging = 0x20;
constexpr uint32_t kCallStateAccessory = 0x200;
constexpr size_t kHexLimit = 1024;

// Key down, a pause, key up: as a user's press of the phone's talk key.
void PressTalkKey(FamilyContext& context) {
  // The second argument is false for key down and true for key up, so both calls are needed or the
  // key would stay pressed.
  context.SendKey(kTalkKey, false);
  // This holds the calling thread for 100 ms, so PressTalkKey should not be called with mutex_
  // held.
  platform::SleepMs(100);
  context.SendKey(kTalkKey, true);
}

// Copying the bytes avoids a misaligned read, since a client's buffer need not be aligned for a
// 32-bit value. The word is taken in the machine's own byte order, and the caller must make sure
// that offset + 4 bytes exist.
uint32_t Word(const uint8_t* in, size_t offset) {
  uint32_t v;
  std::memcpy(&v, in + offset, 4);
  return v;
}

// The explicit length of 4 keeps zero bytes: the value 5 gives four bytes, not a string cut at its
// first zero.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Copies the record byte for byte, padding included, so T must be a plain structure without
// pointers or owning members.
template <typename T>
std::string Blob(const T& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

// The cast is unchecked. It holds because the rows below are handed out by SmsFamily::Rows, so the
// family passed back to them has to be an SmsFamily.
SmsFamily& Sms(Family& family) { return static_cast<SmsFamily&>(family); }

using Handle = std::shared_ptr<ClientHandle>;

// Each row ties a command number to its input rule, its input size and a small adapter. The
// adapters read the input without checking its length, so a row's size must cover what its handler
// reads: SendStoredMsg reads words at offsets 0 and 4 and therefore needs 8 bytes.
constexpr DispatchRow kRows[] = {
    {61, "RIL_GetMsgServiceOptions", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Sms(f).GetMsgServiceOptions(c, h);
     }},
    {62, "RIL_SetMsgServiceOptions", InputRule::kExact, sizeof(sms::RilMsgServiceInfo),
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sms(f).SetMsgServiceOptions(c, h, in);
     }},
    {63, "RIL_GetMsgConfig", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) { return Sms(f).GetMsgConfig(c, h); }},
    {64, "RIL_SetMsgConfig", InputRule::kExact, sizeof(sms::RilMsgConfig),
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sms(f).SetMsgConfig(c, h, in);
     }},
    {68, "RIL_ReadMsg", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sms(f).ReadMsg(c, h, Word(in, 0));
     }},
    {69, "RIL_DeleteMsg", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sms(f).DeleteMsg(c, h, Word(in, 0));
     }},
    {70, "RIL_WriteMsg", InputRule::kExact, SmsFamily::kWriteInputSize,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sms(f).WriteMsg(c, h, in);
     }},
    {71, "RIL_SendMsg", InputRule::kExact, SmsFamily::kWriteInputSize,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sms(f).SendMsg(c, h, in);
     }},
    {72, "RIL_SendStoredMsg", InputRule::kExact, 8,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sms(f).SendStoredMsg(c, h, Word(in, 0), Word(in, 4));
     }},
    {73, "RIL_SendMsgAcknowledgement", InputRule::kExact, 4,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t) {
       return Sms(f).SendMsgAcknowledgement(c, h, Word(in, 0));
     }},
    {138, "RIL_GetCellBroadcastMsgConfig", InputRule::kNone, 0,
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t*, uint32_t) {
       return Sms(f).GetCellBroadcastMsgConfig(c, h);
     }},
    {139, "RIL_SetCellBroadcastMsgConfig", InputRule::kNullOrAtLeast, sizeof(sms::RilCbMsgConfigHead),
     [](Family& f, FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
       return Sms(f).SetCellBroadcastMsgConfig(c, h, in, size);
     }},
};

// `id` is read after the queue call that fills it.
uint32_t Queued(bool ok, const uint32_t& id) { return ok ? id : kHrFail; }

// A result record's parser: fills `T` through `parse` and hands it out as the blob.
template <typename T, typename F>
ResponseParser RecordParser(F parse) {
  // The blob is written only on success, so a failed parse leaves the caller's blob as it was. The
  // record starts zeroed, which gives fields the parser does not set a defined value.
  return [parse](const std::string& text, std::string& blob) -> uint32_t {
    T record{};
    uint32_t hr = parse(text, record);
    if (hr == kOk) blob = Blob(record);
    return hr;
  };
}

// Empty items are dropped, so "31026,,31031," gives two entries. Spaces are not trimmed, and an
// entry with a space around it will not match a network code.
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // Equality is allowed because a trailing comma puts start exactly at the end; substr then
  // returns an empty item and the loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Used when a PDU cannot be decoded: the raw bytes and the extra notifications are dropped, so
// clients never get undecoded data under a code that promises a record.
void MarkLogOnly(Response& r) {
  r.flags = (r.flags & ~kResponseUnsolicited) | kResponseLogOnly;
  r.code = 0;
  r.data.clear();
  r.extra.clear();
}

// Each byte becomes one UTF-16 unit with no charset conversion, so this is right for ASCII text
// only.
std::u16string Widen(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

// The reader thread uses this object's members and must be joined before they go away; destroying
// a std::thread that is still joinable would also end the process.
SmsFamily::~SmsFamily() { StopReader(); }

void SmsFamily::Configure(FamilyContext& context) {
  std::lock_guard lock(mutex_);
  // A missing value counts as 1, so the time zone in messages is trusted unless the setting is
  // explicitly 0. The other switches read here are off when missing.
  trust_time_zone_ = context.GetDword(Hive::kLocalMachine, kKeyRil, "TrustTimeZoneField").value_or(1) != 0;
  reject_messages_ = registry::ReadDword(context, registry::kEnableKrvRejectMsg).value_or(0) != 0;
  vmi_router_ = context.GetDword(Hive::kLocalMachine, kKeyCallprefs, "EnableMerivanVMIRouter").value_or(0) == 1;
  vmi_networks_ = SplitList(
      context.GetString(Hive::kLocalMachine, kKeyCallprefs, "MerivanVMIHomeNetworks").value_or(kDefaultVmiNetworks));
  // Answering calls by itself opens the microphone: a SIM of the test network alone never turns
  // it on, the device must be set up for conformance testing.
  test_network_answer_ =
      context.GetDword(Hive::kLocalMachine, kKeyRil, "EnableTestNetworkAutoAnswer").value_or(0) == 1;
  // The carrier's line-2 voicemail network: five digits, or no rule.
  line2_network_ = context.GetString(Hive::kLocalMachine, kKeyRil, "Line2VoicemailNetwork").value_or("");
  if (line2_network_.size() != 5 ||
      !std::all_of(line2_network_.begin(), line2_network_.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // An absent or empty setting is normal and is not traced; only a value that is present but
    // malformed is reported.
    if (!line2_network_.empty()) context.Trace("[RIL] Line2VoicemailNetwork is not a five-digit network code\r\n");
    // Empty means no rule. OnDeliveredMessage tests for it first, because every identity starts
    // with an empty prefix.
    line2_network_.clear();
  }
}

std::span<const DispatchRow> SmsFamily::Rows() const { return kRows; }

sms::DecodeOptions SmsFamily::Decoding(FamilyContext& context) {
  sms::DecodeOptions options;
  {
    // The lock covers only the copy of the setting and is released before the context is asked for
    // the time zone.
    std::lock_guard lock(mutex_);
    options.trust_time_zone = trust_time_zone_;
  }
  // Without the trusted zone octet the time stamps are read in the device's zone.
  if (!options.trust_time_zone) options.device_bias_minutes = context.TimeZoneBiasMinutes();
  return options;
}

sms::SpecialMessageIndication SmsFamily::LastIndication() const {
  std::lock_guard lock(mutex_);
  return indication_;
}

uint32_t SmsFamily::GetMsgServiceOptions(FamilyContext& c, const Handle& h) {
  uint32_t id = 0;
  // Both queries go out on one command line, so the parser gets the service and storage answers in
  // a single text.
  bool ok = c.QueueCmd(h, "AT+CSMS?;+CPMS?\r", 0, kApiGetServiceOptions,
                       RecordParser<sms::RilMsgServiceInfo>(sms::ParseGetMsgServiceOptions), std::nullopt, id);
  return Queued(ok, id);
}

uint32_t SmsFamily::SetMsgServiceOptions(FamilyContext& c, const Handle& h, const uint8_t* in) {
  sms::RilMsgServiceInfo info;
  std::memcpy(&info, in, sizeof info);
  std::string text;
  sms::RilMsgStorageInfo storages;
  bool storage_set = false;
  if (uint32_t hr = sms::BuildSetMsgServiceOptions(info, text, storages, storage_set); hr != kOk) return hr;
  std::optional<NotificationData> notification;
  // The notification carries the new storages and is attached to the command only when the request
  // really sets them; a change of service alone announces nothing.
  if (storage_set) notification = NotificationData{kNotifyStorageChanged, Blob(storages), false};
  uint32_t id = 0;
  // Queued takes id by reference because the order in which arguments are evaluated is not fixed.
  // By value, id could be copied as 0 before QueueCmd fills it.
  return Queued(c.QueueCmd(h, text, 0, kApiSetServiceOptions, nullptr, std::move(notification), id), id);
}

uint32_t SmsFamily::GetMsgConfig(FamilyContext& c, const Handle& h) {
  uint32_t id = 0;
  bool ok = c.QueueCmd(h, "AT+CSCA?\r", 0, kApiGetConfig, RecordParser<sms::RilMsgConfig>(sms::ParseGetMsgConfig),
                       std::nullopt, id);
  return Queued(ok, id);
}

uint32_t SmsFamily::SetMsgConfig(FamilyContext& c, const Handle& h, const uint8_t* in) {
  sms::RilMsgConfig config;
  std::memcpy(&config, in, sizeof config);
  std::string text;
  if (uint32_t hr = sms::BuildSetMsgConfig(config, text); hr != kOk) return hr;
  uint32_t id = 0;
  return Queued(c.QueueCmd(h, text, 0, kApiSetConfig, nullptr, std::nullopt, id), id);
}

uint32_t SmsFamily::GetCellBroadcastMsgConfig(FamilyContext& c, const Handle& h) {
  uint32_t id = 0;
  bool ok = c.QueueCmd(h, "AT+CSCB?\r", 0, kApiGetCellBroadcast,
                       [](const std::string& text, std::string& blob) {
                         return sms::ParseGetCellBroadcastMsgConfig(text, blob);
                       },
                       std::nullopt, id);
  return Queued(ok, id);
}

uint32_t SmsFamily::SetCellBroadcastMsgConfig(FamilyContext& c, const Handle& h, const uint8_t* in, uint32_t size) {
  // The row for this command lets a null input through, so it has to be turned away here before
  // the head is read.
  if (!in) return kHrFail;
  std::string text;
  if (uint32_t hr = sms::BuildSetCellBroadcastMsgConfig(in, size, text); hr != kOk) return hr;
  uint32_t id = 0;
  return Queued(c.QueueCmd(h, text, 0, kApiSetCellBroadcast, nullptr, std::nullopt, id), id);
}

uint32_t SmsFamily::ReadMsg(FamilyContext& c, const Handle& h, uint32_t index) {
  uint32_t id = 0;
  // The parser runs after ReadMsg has returned, so it captures a pointer to the context and this
  // object. Both must outlive the queued command.
  FamilyContext* context = &c;
  bool ok = c.QueueCmd(
      h, "AT+CMGR=" + std::to_string(index) + "\r", 0, kApiReadMsg,
      [this, context](const std::string& text, std::string& blob) -> uint32_t {
        auto info = std::make_unique<sms::RilMessageInfo>();
        // Decoding takes mutex_ itself, so it is called before the block below locks it.
        uint32_t hr = sms::ParseReadMsg(text, Decoding(*context), *info);
        if (hr != kOk) return hr;
        bool swallow = false;
        {
          std::lock_guard lock(mutex_);
          // This path goes by the network the phone is registered on, as kept by OnCompleted,
          // while OnDeliveredMessage goes by the SIM's identity. Only five digits are compared:
          // 310260 is cut to 31026 and matches the first default entry. Until a numeric operator
          // answer has come, the stored code is too short and nothing matches.
          swallow = vmi_router_ && registered_plmn_.size() >= 5 &&
                    std::find(vmi_networks_.begin(), vmi_networks_.end(), registered_plmn_.substr(0, 5)) !=
                        vmi_networks_.end();
        }
        if (swallow && sms::IsVoicemailIndication(info->message)) {
          context->Broadcast(kNotifyVoicemailIndication, Blob(info->message));
          // The read still succeeds and returns a record, but with status and params cleared,
          // because the indication has already gone out as a notification.
          info->status = 0;
          info->params = 0;
        }
        blob = Blob(*info);
        return kOk;
      },
      std::nullopt, id);
  return Queued(ok, id);
}

uint32_t SmsFamily::DeleteMsg(FamilyContext& c, const Handle& h, uint32_t index) {
  uint32_t id = 0;
  // The index is known before the command runs, so the notification can carry it from the start.
  // WriteMsg learns its index only from the answer.
  bool ok = c.QueueCmd(h, "AT+CMGD=" + std::to_string(index) + "\r", 0, kApiDeleteMsg, nullptr,
                       NotificationData{kNotifyMessageDeleted, Dword(index), false}, id);
  return Queued(ok, id);
}

uint32_t SmsFamily::WriteMsg(FamilyContext& c, const Handle& h, const uint8_t* in) {
  auto message = std::make_unique<RilMessage>();
  std::memcpy(static_cast<void*>(message.get()), in, sizeof(RilMessage));
  // The client's status word follows directly after the message record, which is why the row asks
  // for more than the size of RilMessage. SendMsg finds its options in the same place.
  uint32_t status = Word(in, sizeof(RilMessage));
  std::string hex;
  uint32_t tpdu = 0;
  if (uint32_t hr = sms::BuildHexPduMessage(*message, kHexLimit, hex, tpdu); hr != kOk) return hr;
  if (hex.empty()) return kHrFail;
  // Client values 1 to 4 map to the modem's 0 to 3. The check must come before the subtraction
  // below, where an unsigned 0 would wrap to a huge number. With a length of 20 and status 1 the
  // line is "AT+CMGW=20,0".
  if (status < 1 || status > 4) return kEInvalidArg;
  std::string text = "AT+CMGW=" + std::to_string(tpdu) + "," + std::to_string(status - 1) + "\r";
  uint32_t id = 0;
  // The command goes out in two parts: the line with the length first, then the hex PDU. The 0x1A
  // at its end is Ctrl-Z, which tells the modem that the PDU is complete.
  bool ok = c.QueueCmdWithPart2(
      h, text, hex + "\x1A", kOptTwoPart, kApiWriteMsg,
      [](const std::string& answer, std::string& blob) -> uint32_t {
        uint32_t index = 0;
        uint32_t hr = sms::ParseWriteMsg(answer, index);
        if (hr == kOk) blob = Dword(index);
        return hr;
      },
      NotificationData{kNotifyMessageWritten, {}, true}, id);
  return Queued(ok, id);
}

uint32_t SmsFamily::SendMsg(FamilyContext& c, const Handle& h, const uint8_t* in) {
  auto message = std::make_unique<RilMessage>();
  std::memcpy(static_cast<void*>(message.get()), in, sizeof(RilMessage));
  uint32_t options = Word(in, sizeof(RilMessage));
  const char* verb;
  // The message type selects the command: submitted and raw messages go out with CMGS, command
  // messages with CMGC. Other types are refused before anything is built.
  switch (message->type) {
    case sms::kMsgTypeOutSubmit:
    case sms::kMsgTypeOutRaw: verb = "CMGS"; break;
    case sms::kMsgTypeOutCommand: verb = "CMGC"; break;
    default: return kEInvalidArg;
  }
  std::string hex;
  uint32_t tpdu = 0;
  // Unlike WriteMsg, this passes pending_ along. The status-report branch of OnUnsolicited later
  // asks the same object how many parts were sent to a recipient.
  if (uint32_t hr = sms::BuildHexPduMessage(*message, kHexLimit, hex, tpdu, &pending_); hr != kOk) return hr;
  if (hex.empty()) return kHrFail;
  // Bit 0 of the options asks the modem to keep the link open for further messages. With that bit
  // and a length of 20 the line is "AT+CMMS=1;+CMGS=20"; without it, "AT+CMGS=20".
  std::string text = std::string(options & 0x1 ? "AT+CMMS=1;+" : "AT+") + verb + "=" + std::to_string(tpdu) + "\r";
  uint32_t id = 0;
  bool ok = c.QueueCmdWithPart2(
      h, text, hex + "\x1A", kOptSendMsg, kApiSendMsg,
      [](const std::string& answer, std::string& blob) -> uint32_t {
        uint32_t reference = 0;
        uint32_t hr = sms::ParseSendMsg(answer, reference);
        if (hr == kOk) blob = Dword(reference);
        return hr;
      },
      std::nullopt, id);
  return Queued(ok, id);
}

uint32_t SmsFamily::SendStoredMsg(FamilyContext& c, const Handle& h, uint32_t index, uint32_t options) {
  std::string text = std::string(options & 0x1 ? "AT+CMMS=1;+CMSS=" : "AT+CMSS=") + std::to_string(index) + "\r";
  uint32_t id = 0;
  bool ok = c.QueueCmd(
      h, text, kOptSendStored, kApiSendStored,
      [](const std::string& answer, std::string& blob) -> uint32_t {
        uint32_t reference = 0;
        uint32_t hr = sms::ParseSendStoredMsg(answer, reference);
        if (hr == kOk) blob = Dword(reference);
        return hr;
      },
      std::nullopt, id);
  return Queued(ok, id);
}

uint32_t SmsFamily::SendMsgAcknowledgement(FamilyContext& c, const Handle& h, uint32_t success) {
  uint32_t id = 0;
  // Any non-zero value acknowledges the message positively; zero reports a failure to the network.
  bool ok = c.QueueCmd(h, success ? "AT+CNMA=1\r" : "AT+CNMA=2\r", 0, kApiAcknowledge, nullptr, std::nullopt, id);
  return Queued(ok, id);
}

// Failed answers are ignored, so an error never clears the ring counter or replaces a stored
// network.
void SmsFamily::OnCompleted(FamilyContext& context, const CompletedCommand& command, Response& answer) {
  if (!answer.IsOk()) return;
  if (command.api_id == kApiAnswer || command.api_id == kApiHangup || command.api_id == kApiManageCalls) {
    context.SetPhoneInfo(registry::kPhoneInfoRingCount, 0);
  }
  // The network the phone is registered on, from any numeric operator answer.
  if (size_t at = answer.text.find("+COPS: "); at != std::string::npos) {
    size_t quote = answer.text.find('"', at);
    // The conditional keeps npos as it is: npos + 1 would wrap to 0 and start the search from the
    // front of the text.
    size_t end = quote == std::string::npos ? quote : answer.text.find('"', quote + 1);
    // "+COPS: " is 7 characters, so the mode is at offset 7, a comma at 8 and the format at 9. In
    // +COPS: 0,2,"310260" the format is 2, a numeric code, and 310260 is stored. An operator name
    // in another format leaves the stored code alone. The offset assumes a one-digit mode.
    bool numeric = at + 9 < answer.text.size() && answer.text[at + 9] == '2';
    if (end != std::string::npos && numeric) {
      std::lock_guard lock(mutex_);
      registered_plmn_ = answer.text.substr(quote + 1, end - quote - 1);
    }
  }
  // The answer only serves as the trigger here; the identity itself is taken from the context.
  if (command.text.rfind("AT+CIMI", 0) == 0) StoreHomeNetwork(context, context.CurrentImsi());
}

void SmsFamily::StoreHomeNetwork(FamilyContext& context, const std::string& imsi) {
  bool start = false;
  {
    std::lock_guard lock(mutex_);
    // A home network of 0 stands for no usable identity. An identity of unsuitable length sets it,
    // and so does a non-digit among the first five characters below.
    if (imsi.size() > 255 || imsi.size() < 5) {
      home_network_ = 0;
      return;
    }
    imsi_prefix_ = imsi.substr(0, 6);
    uint32_t network = 0;
    for (char ch : imsi.substr(0, 5)) {
      if (ch < '0' || ch > '9') {
        home_network_ = 0;
        return;
      }
      // Leading zeros vanish in the number: 00101 gives 0, 0, 1, 10, 101, which is kTestNetwork.
      // As exactly five digits are always read, two codes cannot give the same number.
      network = network * 10 + static_cast<uint32_t>(ch - '0');
    }
    home_network_ = network;
    // The own number serves the automatic answer only: without the device's switch it is not read.
    start = network == kTestNetwork && test_network_answer_ && !reader_.joinable();
    // A stop flag left from an earlier StopReader would make the new thread return at once, so it
    // is cleared before the start. A reader that has finished by itself stays joinable, so it is
    // not started again until StopReader has joined it.
    if (start) stop_ = false;
  }
  // The thread keeps a bare pointer to the context, which must therefore live until StopReader has
  // joined the thread.
  if (start) reader_ = std::thread([this, c = &context] { OwnNumberReader(c); });
}

// Runs on the reader thread in two stages: first it asks for the length of the own-number record,
// then it reads the record with that length. Answers arrive through the parsers, so the loops poll
// the members that those fill.
void SmsFamily::OwnNumberReader(FamilyContext* context) {
  // Sleeps for the given time but wakes early on a stop. The result is false when the thread must
  // end, so the callers return on it.
  auto wait = [&](uint32_t ms) {
    std::unique_lock lock(mutex_);
    platform::WaitUntil(lock, changed_, platform::DeadlineAfterMs(ms), [&] { return stop_; });
    return !stop_;
  };
  uint32_t timeout = context->Timeout(CoreTimeout::kApiDefault);
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      // Zero means not known yet. This stage has no limit on attempts and repeats every 1.5
      // seconds until a length arrives or the reader is stopped.
      if (own_record_length_) break;
    }
    context->QueueInternal(kApiSimRecord, "AT+CRSM=192,28480,0,0,0\r", kOptInternal, timeout,
                           [this](const std::string& text, std::string&) -> uint32_t {
                             uint32_t length = 0;
                             uint32_t hr = sms::ParseOwnNumberLength(text, length);
                             if (hr == kOk) {
                               std::lock_guard lock(mutex_);
                               own_record_length_ = length;
                             }
                             return hr;
                           });
    if (!wait(1500)) return;
  }
  uint32_t length;
  {
    std::lock_guard lock(mutex_);
    length = own_record_length_;
  }
  // At most 32 reads about 3 seconds apart, so the thread gives up after roughly 96 seconds.
  for (int attempt = 0; attempt < 32; ++attempt) {
    {
      std::lock_guard lock(mutex_);
      // The number may also have come through StoreOwnNumber in the meantime, which makes further
      // reads needless.
      if (stop_ || !own_number_.empty()) return;
    }
    context->QueueInternal(kApiSimRecord, "AT+CRSM=178,28480,1,4," + std::to_string(length) + "\r", kOptInternal,
                           timeout, [this](const std::string& text, std::string&) -> uint32_t {
                             std::string number;
                             uint32_t hr = sms::ParseOwnNumber(text, number);
                             if (hr == kOk) {
                               std::lock_guard lock(mutex_);
                               own_number_ = number.substr(0, 255);
                             }
                             return hr;
                           });
    if (!wait(3000)) return;
  }
}

void SmsFamily::StopReader() {
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the lock so that the reader cannot miss it between testing the
    // condition and going to sleep.
    stop_ = true;
  }
  changed_.notify_all();
  // The join happens after the lock is released, since the reader needs mutex_ to see the flag and
  // finish.
  if (reader_.joinable()) reader_.join();
}

uint32_t SmsFamily::HomeNetwork() const {
  std::lock_guard lock(mutex_);
  return home_network_;
}

void SmsFamily::StoreOwnNumber(const std::string& number) {
  // An empty answer must not wipe a number that is already known.
  if (number.empty()) return;
  std::lock_guard lock(mutex_);
  own_number_ = number.substr(0, 255);
}

std::string SmsFamily::OwnNumber() const {
  std::lock_guard lock(mutex_);
  return own_number_;
}

// Both the SIM's network and its own number must match. Until the reader or StoreOwnNumber has
// supplied the number, the result is false and OnRing does not answer on this ground.
bool SmsFamily::OnTestNetwork() const {
  std::lock_guard lock(mutex_);
  return home_network_ == kTestNetwork && own_number_ == "99999999";
}

void SmsFamily::OnRing(FamilyContext& context) {
  // The ring counter is RingCount, which the call family also resets (answer, hang-up, the line
  // idle again after a missed call).
  const uint32_t counted = context.PhoneInfo(registry::kPhoneInfoRingCount);
  bool answer;
  {
    std::lock_guard lock(mutex_);
    // Copied in a block of its own, because OnTestNetwork below takes mutex_ again.
    answer = test_network_answer_;
  }
  context.ChangeCallState(0, kCallStateRinging);
  if (answer && OnTestNetwork()) {
    context.Trace("[RIL] Test network 001-01: answering the call automatically\r\n");
    PressTalkKey(context);
  }
  // The automatic pick-up answers on an accessory once the user's number of rings has gone by;
  // both settings are read at each ring, as the user may change them while it rings.
  if (registry::ReadDword(context, registry::kAutoPickUp).value_or(0) == 1 &&
      counted >= registry::ReadDword(context, registry::kAutoPickUpRing).value_or(0) &&
      (context.CallState() & kCallStateAccessory)) {
    // The count compared excludes the present ring: with a setting of 2, the first ring compares
    // 0, the second 1, and the third 2, which answers. A missing setting counts as 0 and answers
    // at the first ring.
    PressTalkKey(context);
  }
  context.SetPhoneInfo(registry::kPhoneInfoRingCount, counted + 1);
}

void SmsFamily::OnDeliveredMessage(FamilyContext& context, const RilMessage& m, std::string_view pdu, Response& r) {
  // The trace shows the sender and the text as decoded, on one line.
  std::string line = "[RIL] Message from ";
  // The address ends at a zero or at the end of its array, so a completely filled array needs no
  // terminator. Characters outside printable ASCII are shown as a question mark.
  for (char16_t ch : m.deliver.orig_address.address) {
    if (!ch) break;
    line.push_back(ch >= 0x20 && ch < 0x7F ? static_cast<char>(ch) : '?');
  }
  line += ": ";
  // Control characters such as line breaks become spaces. The cast to unsigned char keeps bytes
  // from 0x80 upwards, which could be negative as plain char, from being replaced too.
  for (char ch : sms::MessageText(m, 160)) line.push_back(static_cast<unsigned char>(ch) < 0x20 ? ' ' : ch);
  context.Trace(line + "\r\n");
  // The carrier's e-mail notification goes to the push router as well; its result is not used.
  if (auto body = sms::EmailNotificationPushBody(pdu)) {
    std::u16string source;
    for (char16_t ch : m.deliver.orig_address.address) {
      if (!ch) break;
      source.push_back(ch);
    }
    context.SubmitPush(sms::kEmailNotificationPushHeader, *body, source);
    context.Trace("<RIL>PushRouter_SubmitPush()\r\n");
  }
  // A voicemail indication on one of the carrier's home networks (the SIM's, from its identity)
  // goes out as the maker's voicemail notification in place of the message notification.
  bool vmi_network = false;
  {
    std::lock_guard lock(mutex_);
    if (vmi_router_) {
      std::string imsi = context.CurrentImsi();
      vmi_network = imsi.size() >= 5 &&
                    std::find(vmi_networks_.begin(), vmi_networks_.end(), imsi.substr(0, 5)) != vmi_networks_.end();
    }
  }
  if (vmi_network && sms::IsVoicemailIndication(m)) {
    context.Trace("[RIL] Incoming message: voicemail indication (0x80000034)\r\n");
    // Only the code changes; the data stays the decoded record, so receivers of the voicemail
    // notification get the whole message.
    r.code = kNotifyVoicemailIndication;
  }
  // This must come before the line-2 checks, which return early for most messages and would
  // otherwise skip it.
  PushToTalkMessage(context, m);
  // The second line's voicemail message on the carrier that sends it (the line-2 voicemail
  // network, a carrier setting) is kept from the clients while the SIM offers the second line.
  std::string line2_network;
  {
    std::lock_guard lock(mutex_);
    line2_network = line2_network_;
  }
  if (line2_network.empty() || !sms::IsLineTwoVoicemailSender(m.deliver.orig_address)) return;
  // The setting is read for each such message, so a change takes effect without another Configure.
  if (registry::ReadDword(context, registry::kAlsService).value_or(0) != 1) return;
  if (!context.CurrentImsi().starts_with(line2_network)) return;
  context.Trace("[RIL] Incoming message: line 2 voicemail message, not broadcast\r\n");
  r.no_broadcast = true;
}

void SmsFamily::PushToTalkMessage(FamilyContext& context, const RilMessage& m) {
  // The push-to-talk service's wake-up message: the device is kept awake for it. Whatever the
  // message, the service's pending mark ends with it.
  auto tag1 = registry::ReadString(context, registry::kPttTag1);
  auto tag2 = registry::ReadString(context, registry::kPttTag2);
  if (tag1 || tag2) {
    // One missing tag is only traced; the test still runs with whichever tag was read.
    if (!tag1 || !tag2) context.Trace("<RIL_PTT>a wake-up tag cannot be read\r\n");
    if (sms::PushToTalkTagTest(sms::MessageText(m), tag1, tag2)) {
      context.Trace("<RIL_PTT>Got PTT SMS!!!!\r\n");
      // The idle timer needs a reset only when the system is not already in its full power state.
      if (!context.SystemPowerOn()) {
        context.Trace("<RIL_PTT>reset timer\r\n");
        context.ResetIdleTimer();
      }
    }
  }
  ptt_pending_ = false;
}

// Rewrites the response in place: r.data goes from raw bytes to a record, and the flags, code and
// extra notifications may change as well. Codes without a case pass through untouched.
void SmsFamily::OnUnsolicited(FamilyContext& context, Response& r) {
  switch (r.code) {
    case kNotifyMessage: {
      auto m = std::make_unique<RilMessage>();
      sms::DecodeOptions options = Decoding(context);
      // Only a message with a header writes the indication: a count no octet can give tells
      // whether this one did.
      constexpr uint32_t kUntouched = 0xFFFFFFFF;
      sms::SpecialMessageIndication indication{true, kUntouched};
      options.indication = &indication;
      // A copy is needed because r.data is replaced by the decoded record below, while
      // OnDeliveredMessage still needs the raw PDU.
      const std::string pdu = r.data;
      std::string hex = BytesToHex(pdu);
      // The two attempts differ only in the third argument, and the message is given up only when
      // both fail.
      if (sms::ParseHexPduMessage(hex, true, true, *m, options) != kOk &&
          sms::ParseHexPduMessage(hex, true, false, *m, options) != kOk) {
        context.Trace("[RIL] Incoming message: the PDU does not decode\r\n");
        MarkLogOnly(r);
        return;
      }
      // Both starting values still in place means that the message said nothing about voicemail,
      // so the stored state is kept. When an indication says there is none, only the flag is
      // cleared and the last count stays.
      if (!(indication.voicemail && indication.count == kUntouched)) {
        {
          std::lock_guard lock(mutex_);
          indication_.voicemail = indication.voicemail;
          if (indication.voicemail) indication_.count = indication.count;
        }
        // The sink is called after the lock is released, so it may call back into methods such as
        // LastIndication.
        if (indication.voicemail && special_sink_) special_sink_(indication.count);
      }
      r.data = Blob(*m);
      // Delivered-message extras must carry the same decoded record as the main notification, not
      // the raw bytes.
      for (auto& extra : r.extra) {
        if (extra.code == kNotifyDeliveredMessage) extra.data = r.data;
      }
      // The class rule: protocol index 27 (TP-PID 0x40, short message type 0) is not for clients.
      r.no_broadcast = m->deliver.protocol_id == 27;
      // This comes after the protocol rule has set no_broadcast. OnDeliveredMessage can only raise
      // that flag, so a message barred by the rule stays barred.
      if (m->type == sms::kMsgTypeInDeliver) OnDeliveredMessage(context, *m, pdu, r);
      return;
    }
    case kNotifyStatusMessage: {
      auto m = std::make_unique<RilMessage>();
      std::string hex = BytesToHex(r.data);
      sms::DecodeOptions options = Decoding(context);
      if (sms::ParseHexPduMessage(hex, true, true, *m, options) != kOk &&
          sms::ParseHexPduMessage(hex, true, false, *m, options) != kOk) {
        context.Trace("[RIL] Status report: the PDU does not decode\r\n");
        MarkLogOnly(r);
        return;
      }
      r.data = Blob(*m);
      std::u16string recipient;
      for (char16_t ch : m->status.recipient_address.address) {
        if (!ch) break;
        recipient.push_back(ch);
      }
      // One report for a concatenated message stands for all its parts: a copy for each
      // earlier part's reference, then the report itself.
      if (auto parts = pending_.Take(recipient)) {
        uint32_t last = m->status.target_msg_reference;
        // With 3 parts and a last reference of 1, k runs 2, 1 and gives (1 + 256 - 2) % 256 = 255
        // and then 0; the report itself covers 1. Adding 256 keeps the subtraction from going
        // below zero. One part gives no copies, and a count of 0 wraps to a huge k that the k <
        // 256 test stops.
        for (uint32_t k = *parts - 1u; k >= 1 && k < 256; --k) {
          auto copy = std::make_unique<RilMessage>(*m);
          copy->status.target_msg_reference = (last + 256 - k) % 256;
          r.extra.push_back({kNotifyStatusMessage, Blob(*copy)});
        }
      }
      return;
    }
    case kNotifyBcMessage:
    case kNotifyRoutedBcMessage: {
      auto m = std::make_unique<RilMessage>();
      if (sms::ParseCellBroadcastPdu(BytesToHex(r.data), *m) != kOk) {
        MarkLogOnly(r);
        return;
      }
      r.data = Blob(*m);
      return;
    }
    case kNotifyNetworkReject: {
      // The type and the cause take 4 bytes each; shorter data is passed on unchanged.
      if (r.data.size() < 8) return;
      uint32_t type = 0, cause = 0;
      std::memcpy(&type, r.data.data(), 4);
      std::memcpy(&cause, r.data.data() + 4, 4);
      bool reject_messages;
      {
        std::lock_guard lock(mutex_);
        reject_messages = reject_messages_;
      }
      sms::RejectAction action = sms::RejectRule(type, cause, reject_messages);
      // The message program is started only when the rule supplies an argument for it,
      // independently of whether the reject is also broadcast.
      if (action.program_argument) context.StartProgram(u"ZYLMessage.exe", Widen(*action.program_argument));
      r.no_broadcast = !action.broadcast;
      return;
    }
    case kNotifyRing: OnRing(context); return;
    default: return;
  }
}

}  // namespace ril
